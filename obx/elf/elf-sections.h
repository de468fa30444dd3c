// ELF special sections, the new-section hook of every ELF vector, and the
// small section helpers that the reader, the writer and the relocation
// tables share.
//
// A section made for output gets its ELF type and flags from its name
// through a table of well-known names; sections read from a file keep what
// their headers say.
#pragma once

#include <cstdint>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"

// One row of a special-section table; a table ends with a row whose prefix
// is null. suffix_length says what may follow the prefix: 0 nothing, -1
// anything, -2 nothing or a '.' and anything; a positive n asks the name to
// end with the n characters stored in prefix right after prefix_length.
struct elf_special_section {
  const char* prefix;
  int32_t prefix_length;
  int32_t suffix_length;
  uint32_t section_type;
  uint64_t attributes;
};

// The first row of the table that the name matches, or null. use_rela
// keeps a RELA section from claiming a ".rel" row by a name like ".relx".
const elf_special_section* _obx_elf_get_special_section(const char* name,
                                                        const elf_special_section* table,
                                                        bool use_rela);
// The back end's own rows first, then the generic ones.
const elf_special_section* _obx_elf_get_sec_type_attr(obx* aobx, obx_section* sec);
bool _obx_elf_new_section_hook(obx* aobx, obx_section* sec);

uint32_t obx_elf_get_default_section_type(uint32_t flags);
// The section's REL header when it has one, else its RELA header (or null).
elf_internal_section_header* _obx_elf_single_rel_hdr(obx_section* sec);
// Makes the ".rel" or ".rela" header of a section for the writer; its
// sh_name is the name's index in the section-name builder until the writer
// turns indices into offsets.
bool _obx_elf_init_reloc_shdr(obx* aobx, elf_reloc_header_record* reldata, obx_section* sec,
                              bool use_rela);

// Single symbols read by index, for link passes that look at one
// relocation at a time. Slot i % 32 holds index i.
constexpr unsigned elf_symbol_cache_slots = 32;
struct elf_symbol_cache {
  obx* cache_owner;
  // All ones for an empty slot.
  uint64_t cached_indices[elf_symbol_cache_slots];
  elf_internal_symbol cached_symbols[elf_symbol_cache_slots];
};
elf_internal_symbol* obx_sym_from_r_symndx(elf_symbol_cache* cache, obx* aobx,
                                           uint64_t r_symndx);

obx_reloc_result obx_elf_generic_reloc(obx* aobx, obx_reloc* reloc_entry, obx_symbol* symbol,
                                       void* data, obx_section* input_section, obx* output,
                                       char** error_message);

// A string table whose first entry is the empty string at offset 0.
obx_stringtab* _obx_elf_stringtab_init();
