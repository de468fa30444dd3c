// The ELF object layer of the assembler.
//
// Interim: the start-up hooks exist and do nothing.
#pragma once

void elf_begin();
void elf_obj_read_begin_hook();
