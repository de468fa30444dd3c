// Interim expression layer.

#include "vemra/expr.h"

void expr_begin() {}
