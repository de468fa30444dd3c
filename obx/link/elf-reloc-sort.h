// Two late steps of the ELF final link over relocation sections of the
// output: putting the final symbol indices into relocations that were
// written against global symbols before those had an output index, and
// sorting the combined dynamic relocation section so that the dynamic
// linker finds the relative relocations first (and can count them from
// DT_RELACOUNT or DT_RELCOUNT) and the others grouped by symbol, which
// keeps its symbol lookups warm.
#pragma once

#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"

// One element of the dynamic relocation sort. key holds the symbol mask
// for the first sort and the offset of the symbol group's first
// relocation for the second.
struct sorted_dynamic_reloc {
  uint64_t key;
  elf_reloc_type_class type;
  // relocs_per_external_reloc records of the class; never more than 3.
  elf_internal_reloc rela[3];
};

// For every entry of the output relocation part whose link-symbol slot is
// set, the symbol part of its info becomes that symbol's output_index.
void elf_link_adjust_relocs(obx* output, elf_reloc_header_record* relocation_data);

// Sorts ".rela.dyn" or ".rel.dyn" of the output in place (through the
// contents of its input pieces): relative relocations first, then grouped
// by symbol, each group at the place of its first relocation, with copy
// after PLT after other relocations inside a group. Returns the number of
// relative relocations and sets *section_out to the sorted section; 0
// means nothing was sorted.
uint64_t elf_link_sort_relocs(obx* output, obx_link_info* info, obx_section** section_out);

// -1, 0 or 1. The first sort: relative before others, then by symbol, then
// by offset.
int elf_link_sort_cmp1(const sorted_dynamic_reloc* a, const sorted_dynamic_reloc* b);
// The second sort, of the non-relative elements: by group offset, then
// copy after PLT after the others, then by offset.
int elf_link_sort_cmp2(const sorted_dynamic_reloc* a, const sorted_dynamic_reloc* b);
