// The already-linked table: which link-once sections a link keeps.
//
// Compilers put one copy of an inline function, a template instance or a
// vtable into every object that needs it, in a link-once section or a
// COMDAT group named by a key. The link keeps the first copy of each key
// and discards the others, warning as the duplicate's kind asks. The table
// is one per process (one link at a time) and holds, per key, the sections
// kept so far, most recent first. Keys are not copied: section names and
// group signatures live as long as the link.
#pragma once

#include <cstdint>

#include "obx/core/hash.h"
#include "obx/obx.h"

struct obx_section;
struct obx_link_info;

struct obx_section_already_linked {
  obx_section_already_linked* next;
  obx_section* sec;
};
static_assert(sizeof(obx_section_already_linked) == 16, "an already-linked node is 16 bytes");

// One key of the table and the sections kept under it.
struct obx_section_already_linked_hash_entry {
  obx_hash_entry root;
  obx_section_already_linked* entry;
};
static_assert(sizeof(obx_section_already_linked_hash_entry) ==
                  sizeof(obx_hash_entry) + sizeof(void*),
              "an already-linked entry is a hash entry and one pointer");

// The table record; the library holds its single instance.
struct obx_section_already_linked_table {
  obx_hash_table table;
};

// The client makes the table before the first input section and frees it
// after the link.
bool obx_section_already_linked_table_init();
void obx_section_already_linked_table_free();
// Calls func for every key until it returns false.
void obx_section_already_linked_table_traverse(
    bool (*func)(obx_section_already_linked_hash_entry* entry, void* data), void* data);
// The key's entry, made with an empty list when absent; none when memory
// is exhausted.
obx_section_already_linked_hash_entry* obx_section_already_linked_table_lookup(const char* name);
// Puts the section at the head of the entry's list; false when memory is
// exhausted.
bool obx_section_already_linked_table_insert(obx_section_already_linked_hash_entry* entry,
                                             obx_section* sec);
// The table's entry constructor: a fresh entry with an empty list.
obx_hash_entry* already_linked_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                       const char* string);

// Decides about sec, a duplicate of the section that node l keeps, by
// sec's duplicate kind, and reports through the client's einfo. True when
// sec is discarded (its output section becomes the absolute section and
// its kept section l's); false when sec takes the place of a kept plug-in
// section instead.
bool _obx_handle_already_linked(obx_section* sec, obx_section_already_linked* l,
                                obx_link_info* info);
