// Reading an input section's relocations, writing relocations into the
// output's relocation sections, and the per-section dynamic relocation
// sections that the back ends fill.
//
// An input section may have a REL and a RELA section; the link code reads
// both into one array of internal relocations, REL entries first, and may
// keep the array in the section's ELF data so that every later reader (the
// back end's scan, garbage collection, .eh_frame editing, the final link)
// gets it without touching the file again.
//
// The operations that fill back-end records and vector slots
// (_obx_elf_link_output_relocs, _obx_elf_default_got_elt_size,
// _obx_elf_copy_link_hash_symbol_type) are declared in obx/link.h.
#pragma once

#include <cstdint>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"

// Reads the relocation section described by rel_hdr (which applies to
// section) into internal: the external bytes go to external, which holds
// at least rel_hdr->sh_size bytes; internal has room for every entry.
bool elf_link_read_relocs_from_section(obx* input, obx_section* section,
                                       elf_internal_section_header* rel_hdr, void* external,
                                       elf_internal_reloc* internal);

// The relocations of an input section, REL entries first, then RELA ones;
// null for a section without relocations or on failure. external and
// internal are buffers of the caller, or null to have them allocated here;
// with keep the array comes from the input's arena and stays cached in the
// section's ELF data, else it is host memory that the caller frees (unless
// it passed internal itself).
elf_internal_reloc* _obx_elf_link_read_relocs(obx* input, obx_section* section, void* external,
                                              elf_internal_reloc* internal, bool keep);

// Sizes an output relocation section for its count and gives it zeroed
// contents, and the record its array of link-symbol pointers (host memory).
bool _obx_elf_link_size_reloc_section(obx* output, elf_reloc_header_record* data);

// Writes one relocation into the next free slot of a dynamic relocation
// section (its contents, counted by its reloc_count). An entry that does
// not fit the section's size is reported as a consistency failure, not
// written and not counted: false.
[[nodiscard]] bool elf_append_rela(obx* output, obx_section* section,
                                   const elf_internal_reloc* rel);
[[nodiscard]] bool elf_append_rel(obx* output, obx_section* section,
                                  const elf_internal_reloc* rel);

// ".rela" or ".rel" followed by the section's name, in owner's arena; null
// for a section without a name.
const char* get_dynamic_reloc_section_name(obx* owner, obx_section* section, bool rela);
// The dynamic relocation section recorded for the section, else the
// linker-made one of its name in owner (then recorded); null when none.
obx_section* _obx_elf_get_dynamic_reloc_section(obx* owner, obx_section* section, bool rela);
// The same, made in dynobj when it does not exist yet.
obx_section* _obx_elf_make_dynamic_reloc_section(obx_section* section, obx* dynobj,
                                                 uint32_t alignment_power, obx* owner, bool rela);
