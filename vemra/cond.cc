// Interim conditional assembly: nothing can be open yet.

#include "vemra/cond.h"

void cond_finish_check(int) {}
