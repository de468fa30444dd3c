// The VxWorks record's own hooks: its special sections, the GOTT symbols
// written to the output, the final write of the unloaded PLT relocations,
// and the copying of relocations into a linked output.
//
// The VxWorks vector ("elf32-powerpc-vxworks") shares the generic PowerPC
// back end; its record differs in these slots and in those of
// elf32-ppc-link.h (table, add-symbol hook, dynamic sections and tags).
// The elf_vxworks_* hooks know nothing of PowerPC and would serve any
// VxWorks back end.
#pragma once

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"

struct obx_link_info;
struct elf_link_hash_symbol;
struct elf_special_section;

// A ".plt" is loaded on VxWorks: it takes the generic ELF row, every other
// name the PowerPC rows; none for a section without a name.
const elf_special_section* ppc_elf_vxworks_get_sec_type_attr(obx* aobx, obx_section* sec);

// An undefined weak GOTT symbol (weak only while linking) is written with
// global binding; always 1.
int elf_vxworks_link_output_symbol_hook(obx_link_info* info, const char* name,
                                        elf_internal_symbol* sym, obx_section* input_sec,
                                        elf_link_hash_symbol* h);

// The PowerPC final write, then the VxWorks one: the unloaded PLT
// relocations name the output's symbol table and its ".plt".
void ppc_elf_vxworks_final_write_processing(obx* aobx, bool linker_output);
void elf_vxworks_final_write_processing(obx* aobx, bool linker_output);

// In a linked executable or shared object, relocations against symbols
// that only a shared object defines are made against the output section
// that holds the definition (the VxWorks loader takes no undefined symbol
// with a stub's address); the relocations are then written as usual.
// Each rewritten entry's link-symbol pointer is cleared.
bool elf_vxworks_emit_relocs(obx* output, obx_section* input_section,
                             elf_internal_section_header* input_rel_hdr,
                             elf_internal_reloc* internal_relocs, elf_link_hash_symbol** rel_hash);
