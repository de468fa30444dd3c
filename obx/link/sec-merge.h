// Merging of SEC_MERGE sections: input sections of fixed-size constants or
// of null-terminated strings that go to the same output section with the
// same entity size, alignment and kind form a group whose output keeps one
// copy of each distinct entity; a string that is the tail of a longer one
// shares the longer one's bytes.
//
// Each entity is keyed by its bytes, which stay in the copy of the section
// that first contributed it. Once a group is merged every input section of
// it knows the first entity its own merged output holds, and offsets into
// the original contents are mapped to offsets into that output (possibly
// of another section of the group, which holds the kept copy).
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/core/hash.h"
#include "obx/link.h"
#include "obx/obx.h"

struct merge_section;

// One distinct constant or string.
struct merge_entity {
  obx_hash_entry root;
  // Bytes with the terminator; 0 once a better aligned copy superseded it.
  uint32_t len;
  // The alignment it needs in the output; 0 once it is a suffix of another
  // entity or superseded.
  uint32_t alignment;
  union {
    // Its offset in its section's merged output.
    uint64_t position;
    // The entity whose tail it is, during suffix merging.
    merge_entity* suffix_of;
  } u;
  // The section whose merged output holds it.
  merge_section* secinfo;
  // Insertion order; kept entities only once merged.
  merge_entity* next;
};

// The table's entries are entities.
static_assert(offsetof(merge_entity, root) == 0);

// The entities of one group.
struct merge_table {
  obx_hash_table table;
  // Distinct entities, later the strings that suffix merging kept.
  uint64_t size;
  merge_entity* first;
  merge_entity* last;
  uint32_t entsize;
  uint32_t strings;
};

// One input section of a group, from the output's arena.
struct merge_section {
  merge_section* next;
  obx_section* sec;
  // The section-information slot that points here.
  void** psecinfo;
  merge_table* htab;
  // The first entity this section's merged output holds; none when it
  // keeps nothing.
  merge_entity* first_str;
  // The section's bytes, then for strings one zero entity, so that an
  // unterminated last string ends.
  uint8_t* contents;
};

// One group of compatible input sections, in host memory; the link
// table's merge_info is the newest.
struct merge_group {
  merge_group* next;
  // Circular, pointing at the newest record, while sections are added;
  // from merging on the first record of a null-terminated list.
  merge_section* chain;
  merge_table* htab;
};

constexpr uint32_t merge_table_buckets = 16699;

// The vectors' merge-sections slot is _obx_elf_merge_sections (obx/link.h).
void merge_sections_remove_hook(obx* output, obx_section* sec);
bool _obx_add_merge_section(obx* output, merge_group** groups, obx_section* sec, void** psecinfo);
bool _obx_merge_sections(obx* output, obx_link_info* info, merge_group* groups,
                         void (*remove_hook)(obx*, obx_section*));
bool _obx_write_merged_section(obx* output, obx_section* sec, void* psecinfo);
// Frees the groups and their tables; the section records stay in the
// output's arena.
void _obx_merge_sections_free(merge_group* groups);

merge_table* sec_merge_init(uint32_t entsize, bool strings);
obx_hash_entry* sec_merge_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                       const char* string);
merge_entity* sec_merge_hash_lookup(merge_table* table, const uint8_t* bytes, uint32_t alignment,
                                    bool create);
merge_entity* sec_merge_add(merge_table* table, const uint8_t* bytes, uint32_t alignment,
                            merge_section* secinfo);
bool sec_merge_emit(obx* output, merge_entity* entity);
bool record_section(merge_group* group, merge_section* secinfo);
void merge_strings(merge_group* group);
