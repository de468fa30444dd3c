// Interim macro layer: no macro can be defined yet.

#include "vemra/macro.h"

void macro_init(int, int, int, macro_expr_fn) {}
