// Interim ELF object layer.

#include "vemra/config/obj-elf.h"

void elf_begin() {}
void elf_obj_read_begin_hook() {}
