// Interim call-frame information.

#include "vemra/cfi.h"

void cfi_finish() {}
