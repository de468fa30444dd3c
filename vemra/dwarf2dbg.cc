// Interim DWARF line information.

#include "vemra/dwarf2dbg.h"

void dwarf2_init() {}
void dwarf2_finish() {}
