// Sections of a descriptor and the four standard sections all share.
#pragma once

#include <cstdint>

#include "obx/obx.h"

struct obx_reloc;

constexpr uint32_t SEC_NO_FLAGS = 0x0;
constexpr uint32_t SEC_ALLOC = 0x1;
constexpr uint32_t SEC_LOAD = 0x2;
constexpr uint32_t SEC_RELOC = 0x4;
constexpr uint32_t SEC_READONLY = 0x8;
constexpr uint32_t SEC_CODE = 0x10;
constexpr uint32_t SEC_DATA = 0x20;
constexpr uint32_t SEC_CONSTRUCTOR = 0x80;
constexpr uint32_t SEC_HAS_CONTENTS = 0x100;
constexpr uint32_t SEC_NEVER_LOAD = 0x200;
constexpr uint32_t SEC_THREAD_LOCAL = 0x400;
constexpr uint32_t SEC_IS_COMMON = 0x1000;
constexpr uint32_t SEC_DEBUGGING = 0x2000;
constexpr uint32_t SEC_IN_MEMORY = 0x4000;
constexpr uint32_t SEC_EXCLUDE = 0x8000;
constexpr uint32_t SEC_SORT_ENTRIES = 0x10000;
constexpr uint32_t SEC_LINK_ONCE = 0x20000;
constexpr uint32_t SEC_LINK_DUPLICATES = 0xc0000;
constexpr uint32_t SEC_LINK_DUPLICATES_DISCARD = 0x0;
constexpr uint32_t SEC_LINK_DUPLICATES_ONE_ONLY = 0x40000;
constexpr uint32_t SEC_LINK_DUPLICATES_SAME_SIZE = 0x80000;
constexpr uint32_t SEC_LINK_DUPLICATES_SAME_CONTENTS = 0xc0000;
constexpr uint32_t SEC_LINKER_CREATED = 0x100000;
constexpr uint32_t SEC_KEEP = 0x200000;
constexpr uint32_t SEC_SMALL_DATA = 0x400000;
constexpr uint32_t SEC_MERGE = 0x800000;
constexpr uint32_t SEC_STRINGS = 0x1000000;
constexpr uint32_t SEC_GROUP = 0x2000000;
constexpr uint32_t SEC_FLAVOUR_SPECIAL = 0x4000000;

// compress_status values.
constexpr unsigned COMPRESS_SECTION_NONE = 0;
constexpr unsigned COMPRESS_SECTION_DONE = 1;
constexpr unsigned DECOMPRESS_SECTION_SIZED = 2;

struct obx_section {
  const char* name;
  int32_t id;
  int32_t index;
  obx_section* next;
  obx_section* prev;
  uint32_t flags;

  unsigned user_set_vma : 1;
  unsigned linker_mark : 1;
  unsigned linker_has_input : 1;
  unsigned gc_mark : 1;
  unsigned compress_status : 2;
  unsigned segment_mark : 1;
  unsigned info_kind : 3;
  unsigned use_rela : 1;
  // One-bit flags of the format back ends; the generic code never touches them.
  unsigned backend_bits : 21;

  obx_vma vma;
  obx_vma lma;
  obx_size_type size;
  obx_size_type raw_size;
  obx_vma output_offset;
  obx_section* output_section;
  uint32_t alignment_power;
  obx_reloc* relocs_in;
  obx_reloc** relocs_out;
  uint32_t reloc_count;
  file_ptr file_pos;
  file_ptr reloc_file_pos;
  file_ptr line_file_pos;
  void* user_data;
  uint8_t* contents;
  void* line_numbers;
  uint32_t line_number_count;
  uint32_t entry_size;
  obx_section* kept_section;
  file_ptr moving_line_file_pos;
  int32_t target_index;
  void* format_data;
  obx* owner;
  obx_symbol* symbol;
  obx_symbol** symbol_ptr;
  void* map_head;
  void* map_tail;
};

// A section lives right behind its hash entry in the owner's section table.
struct section_hash_entry {
  obx_hash_entry root;
  obx_section section;
};

// "*COM*", "*UND*", "*ABS*", "*IND*", in that order; recognised by address.
extern obx_section std_section[4];
inline obx_section* const obx_com_section_ptr = &std_section[0];
inline obx_section* const obx_und_section_ptr = &std_section[1];
inline obx_section* const obx_abs_section_ptr = &std_section[2];
inline obx_section* const obx_ind_section_ptr = &std_section[3];

inline bool obx_is_com_section(const obx_section* sec) { return (sec->flags & SEC_IS_COMMON) != 0; }
inline bool obx_is_und_section(const obx_section* sec) { return sec == obx_und_section_ptr; }
inline bool obx_is_abs_section(const obx_section* sec) { return sec == obx_abs_section_ptr; }
inline bool obx_is_ind_section(const obx_section* sec) { return sec == obx_ind_section_ptr; }

// Next id handed out by obx_section_init; 0 to 3 belong to the standard sections.
extern int32_t section_id;

obx_hash_entry* obx_section_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                         const char* string);
obx_section* obx_section_init(obx* aobx, obx_section* newsect);
bool _obx_generic_new_section_hook(obx* aobx, obx_section* newsect);
void obx_section_list_clear(obx* aobx);
// Called when a descriptor's memory is freed: standard sections that it
// attached format data or a section symbol to get their defaults back.
void _obx_section_forget_owner(obx* aobx);

obx_section* obx_make_section_old_way(obx* aobx, const char* name);
obx_section* obx_make_section_anyway_with_flags(obx* aobx, const char* name, uint32_t flags);
obx_section* obx_make_section_anyway(obx* aobx, const char* name);
obx_section* obx_make_section_with_flags(obx* aobx, const char* name, uint32_t flags);
obx_section* obx_make_section(obx* aobx, const char* name);

obx_section* obx_get_section_by_name(obx* aobx, const char* name);
obx_section* obx_get_next_section_by_name(obx_section* sec);
obx_section* obx_get_linker_section(obx* aobx, const char* name);
obx_section* obx_get_section_by_name_if(obx* aobx, const char* name,
                                        bool (*func)(obx*, obx_section*, void*), void* data);
char* obx_get_unique_section_name(obx* aobx, const char* templat, int* count);

bool obx_set_section_flags(obx* aobx, obx_section* sec, uint32_t flags);
bool obx_set_section_size(obx* aobx, obx_section* sec, obx_size_type val);
void obx_rename_section(obx* aobx, obx_section* sec, const char* newname);
void obx_map_over_sections(obx* aobx, void (*operation)(obx*, obx_section*, void*), void* data);
obx_section* obx_sections_find_if(obx* aobx, bool (*operation)(obx*, obx_section*, void*),
                                  void* data);

bool obx_set_section_contents(obx* aobx, obx_section* section, const void* location,
                              file_ptr offset, obx_size_type count);
bool obx_get_section_contents(obx* aobx, obx_section* section, void* location, file_ptr offset,
                              obx_size_type count);
bool obx_malloc_and_get_section(obx* aobx, obx_section* sec, uint8_t** buf);

bool obx_generic_is_group_section(obx* aobx, const obx_section* sec);
bool obx_generic_discard_group(obx* aobx, obx_section* group);

// The group a section belongs to, for messages; none outside a group. Each
// format answers for its own sections: ELF groups come from the ELF
// per-section data, the group of a COFF section is its comdat key.
const char* obx_section_group_name(const obx_section* sec);
// The format halves of obx_section_group_name.
const char* _obx_elf_section_group_name(const obx_section* sec);
const char* _obx_coff_section_group_name(const obx_section* sec);
