// Two pieces of the ELF final link that work on the link-order lists of
// output sections: relocations that the linker client asks for directly
// (against an output section or a symbol name), and the ordering of
// SHF_LINK_ORDER input sections by the sections they are linked to, which
// unwind tables and similar metadata rely on to follow their code.
#pragma once

#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/obx.h"

// Turns a section-reloc or symbol-reloc piece into one relocation of the
// output section's REL (else RELA) part; with a REL-style method the
// addend goes into the contents first.
bool elf_reloc_link_order(obx* output, obx_link_info* info, obx_section* output_section,
                          obx_link_order* link_order);

// Puts the SHF_LINK_ORDER pieces of the output section in the order of
// their linked sections' addresses and gives them new offsets. An output
// section that mixes them with other pieces fails (error 16).
bool elf_fixup_link_order(obx* output, obx_section* output_section);

// The output address of the section that the indirect piece's input
// section is linked to; 0 (after a warning) when its link field is 0.
obx_vma elf_get_linked_section_vma(const obx_link_order* link_order);

// -1, 0 or 1 by the two pieces' linked-section addresses, ascending.
int compare_link_order(const obx_link_order* a, const obx_link_order* b);
