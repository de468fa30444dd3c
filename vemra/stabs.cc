// Interim stabs generators: nothing is emitted yet.

#include "vemra/stabs.h"

void stabs_generate_asm_file() {}
void stabs_generate_asm_lineno() {}
void stabs_generate_asm_func(const char*, const char*) {}
void stabs_generate_asm_endfunc(const char*, const char*) {}
