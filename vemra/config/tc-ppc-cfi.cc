// The PowerPC call-frame rule every frame starts with.

#include "vemra/cfi.h"

// CFA = the stack pointer (r1) + 0.
void ppc_cfi_frame_initial_instructions() { cfi_add_CFA_def_cfa(1, 0); }
