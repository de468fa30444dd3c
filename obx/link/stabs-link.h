// Link-time merging of stabs.
//
// Every input brings its own .stab (12-byte entries) with the strings in
// its .stabstr. A link merges all strings into one linker-made ".stabstr",
// renumbers each entry's string index, and drops the entries of a header
// file that another input already contributed with the same contents: the
// repeated N_BINCL becomes an N_EXCL that names the header by the sum of
// its characters, and the debugger finds the entries in the first copy.
// Entries of functions and variables whose sections are discarded go too.
// What was dropped is recorded per input .stab, so that relocations and
// symbols of those sections can be moved to their entries' new offsets.
#pragma once

#include <cstdint>

#include "obx/core/hash.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"

// The stab entry: string index at 0, type at 4, other at 5, description at
// 6, value at 8.
constexpr obx_size_type stab_entry_size = 12;
constexpr uint32_t stab_string_offset = 0;
constexpr uint32_t stab_type_offset = 4;
constexpr uint32_t stab_description_offset = 6;
constexpr uint32_t stab_value_offset = 8;

// The types this merging looks at; type 0 is the header entry of one
// .stab section (value: the size of its strings, description: its entry
// count).
constexpr uint8_t N_FUN = 0x24;
constexpr uint8_t N_STSYM = 0x26;
constexpr uint8_t N_LCSYM = 0x28;
constexpr uint8_t N_BINCL = 0x82;
constexpr uint8_t N_EINCL = 0xa2;
constexpr uint8_t N_EXCL = 0xc2;

// The merged string index of a stab that is left out of the output, and
// the offset such a stab maps to.
constexpr uint64_t removed_stab = ~uint64_t{0};

// One contents seen under a header-file name; the characters are host
// memory, freed with the include-file table.
struct stab_include_contents {
  stab_include_contents* next;
  uint64_t sum_chars;
  uint64_t num_chars;
  char* chars;
};

// An entry of the include-file table, keyed by the header-file name.
struct stab_include_entry {
  obx_hash_entry root;
  stab_include_contents* contents;
};

// An N_BINCL whose value and type the writer patches.
struct stab_header_marker {
  stab_header_marker* next;
  obx_size_type offset;
  obx_vma value;
  uint8_t type;  // N_BINCL, or N_EXCL for a repeated header
};

// The merging record of one input .stab section (its section-information
// slot), from the input's arena. The section's raw size keeps its size
// before anything was removed.
struct stab_section_record {
  stab_header_marker* markers;
  // Null while nothing was removed; else per input stab the bytes removed
  // before it.
  obx_size_type* cumulative_skips;
  // Per input stab: its index in the merged strings, or removed_stab.
  uint64_t* stridxs;
};

// Whether the relocation at that offset of the .stab section refers to a
// discarded symbol.
using stab_symbol_deleted_fn = bool (*)(obx_vma offset, void* cookie);

obx_hash_entry* stab_link_includes_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                           const char* string);

// Merges the strings of one .stab section and drops its repeated headers.
// string_offset_in_out (or null) carries, across the .stab sections of one
// input, where the next one's strings begin in the shared .stabstr.
bool _obx_link_section_stabs(obx* input, stab_link_state* sinfo, obx_section* stabsec,
                             obx_section* stabstrsec, void** psecinfo,
                             obx_size_type* string_offset_in_out);

// Drops the stabs of discarded functions and variables; true when some
// went.
bool _obx_discard_section_stabs(obx* input, obx_section* stabsec, void* psecinfo,
                                stab_symbol_deleted_fn symbol_deleted, void* cookie);

// Writes one input .stab section, whose contents (of its raw size) are
// edited in place.
bool _obx_write_section_stabs(obx* output, stab_link_state* sinfo, obx_section* stabsec,
                              void** psecinfo, uint8_t* contents);

// Writes the merged strings into the output's .stabstr and frees the
// merging state.
bool _obx_write_stab_strings(obx* output, stab_link_state* sinfo);

// Frees what a link that never wrote its strings left in the state.
void _obx_stab_link_state_free(stab_link_state* sinfo);
