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

obx_hash_entry* obx_section_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                         const char* string);
void obx_section_list_clear(obx* abfd);
