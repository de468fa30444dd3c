// Writing ELF32 objects.
//
// Writing is split in time. The first contents write on an output lays the
// whole file out: every section gets its header and number, the symbols
// their order and numbers, group sections their contents and every part of
// the file its offset; the symbol string table is written right away. Each
// contents write then goes straight to its section's offset. Closing the
// output writes what is not section contents: relocations, the symbol
// table, the section-name table, the section header table and, last, the
// ELF header. A producer therefore hands over its symbols, relocations,
// section sizes and flags before its first contents write.
//
// File order of a relocatable object: ELF header, group sections, the other
// sections in number order, ".shstrtab", the section header table,
// ".symtab" (and ".symtab_shndx"), ".strtab", then the relocation sections.
// Every region starts at the next multiple of its alignment; the bytes
// skipped are never written and read as zeros in the new file.
#pragma once

#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

struct obx_link_info;
struct obx_stringtab;

inline const elf_class_info* elf_class_of(const obx* aobx) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  return bed != nullptr && bed->class_info != nullptr ? bed->class_info : &_obx_elf32_size_info;
}

// Whether a symbol is an elf_symbol_record: it belongs to an ELF file.
inline bool elf_symbol_with_data(const obx_symbol* sym) {
  return sym->owner != nullptr && sym->owner->target != nullptr &&
         sym->owner->target->flavour == obx_target_elf_flavour &&
         sym->owner->private_data != nullptr;
}

// Headers, numbering, groups and symbol order (elf-write.cc).

// The whole layout, once per output; true at once when it is done already.
// link is the link context, absent for the objects this library writes.
bool _obx_elf_compute_section_file_positions(obx* aobx, obx_link_info* link);

// What the section walkers share: a failure stops the remaining calls.
struct elf_fake_sections_state {
  bool failed;
  obx_link_info* link;
};

// Section walker; data is an elf_fake_sections_state.
void elf_fake_sections(obx* aobx, obx_section* sec, void* data);
bool assign_section_numbers(obx* aobx, obx_link_info* link);
// Section walker; data points to the failed flag.
void obx_elf_set_group_contents(obx* aobx, obx_section* sec, void* data);
bool elf_map_symbols(obx* aobx);
bool sym_is_global(obx* aobx, obx_symbol* sym);
bool ignore_section_sym(obx* aobx, obx_symbol* sym);

// alignment is a power of two.
file_ptr align_file_position(file_ptr offset, uint64_t alignment);
// Gives the header its offset and returns the next free one: the offset
// itself for SHT_NOBITS, which takes no bytes.
file_ptr _obx_elf_assign_file_position_for_section(elf_internal_section_header* hdr,
                                                   file_ptr offset, bool align);

// File layout, symbol table and headers (elf-layout.cc).

bool prep_headers(obx* aobx);
// Builds ".symtab" (and ".symtab_shndx") in memory; the new symbol string
// table goes to *sttp, which the caller writes and frees.
bool swap_out_syms(obx* aobx, obx_stringtab** sttp, bool relocatable);
bool assign_file_positions_except_relocs(obx* aobx, obx_link_info* link);
void _obx_elf_assign_file_positions_for_relocs(obx* aobx);
bool _obx_elf_write_object_contents(obx* aobx);
bool _obx_elf_write_corefile_contents(obx* aobx);
// The ELF index of a section in the library's 32-bit form; SHN_BAD (with
// error 14) for a section that has none.
uint32_t _obx_elf_section_from_obx_section(obx* aobx, obx_section* sec);
// The symbol's index in ".symtab", or -1 (reported, error 7).
int32_t _obx_elf_symbol_from_obx_symbol(obx* aobx, obx_symbol** asym_ptr_ptr);
bool write_zeros(obx* aobx, file_ptr pos, obx_size_type count);

// Target-vector entry points of the write path (elf-target-ops.cc).

bool _obx_elf_set_section_contents(obx* aobx, obx_section* section, const void* location,
                                   file_ptr offset, obx_size_type count);
obx_symbol* _obx_elf_make_empty_symbol(obx* aobx);
bool _obx_elf_close_and_cleanup(obx* aobx);
