// The ELF flavour's answers to three target-vector slots: carrying the
// header data that is not section or symbol data (e_flags, the gp value,
// object attributes) from one descriptor to another, printing a file's
// program headers, dynamic section and symbol versions for people, and
// printing one symbol in the library's three styles.
//
// The printed text is a fixed layout that tools and tests compare line by
// line, so every format string here is part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/obx.h"
#include "obx/symbol.h"
#include "obx/target.h"

// Names of the section types 0 to 11, by type.
constexpr size_t obx_elf_section_type_name_count = 12;
extern const char* const obx_elf_section_type_names[obx_elf_section_type_name_count];

// The short name of a program-header type ("LOAD", "RELRO"...); null for
// a type without one.
const char* get_segment_type(uint64_t p_type);

// True. When both descriptors are ELF ones with per-file data, the output
// takes the input's gp value, e_flags and object attributes and its flags
// count as set; flags set earlier to another value raise an internal
// assertion, after which the copy goes on.
bool _obx_elf_copy_private_obx_data(obx* iobx, obx* oobx);

// Prints program headers, dynamic entries and version records to the
// stream (a FILE*). False at the first part that cannot be read; what was
// printed before stays printed.
bool _obx_elf_print_private_obx_data(obx* aobx, void* farg);

// Prints a symbol of aobx to the stream (a FILE*) in the given style;
// nothing for a style outside the three.
void obx_elf_print_symbol(obx* aobx, void* filep, obx_symbol* symbol, obx_print_symbol_type how);
