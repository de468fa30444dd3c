// The already-linked table and the decision about a duplicate section.
#include "obx/core/already-linked.h"

#include <cstdlib>
#include <cstring>

#include "obx/link.h"
#include "obx/section.h"

namespace {

// Maps a key to a list of sections in one process-wide hash table, and settles what becomes of a
// section that duplicates a listed one. Lookup finds or makes the entry for a key, insert pushes a
// node onto that entry, and _obx_handle_already_linked takes such a node with the new section and
// either discards the section or swaps it into the node. Entries and nodes are both allocated from
// the table, so init has to run before lookup or insert.
obx_section_already_linked_table already_linked_table;

// Buckets of the table when it is made.
constexpr uint32_t already_linked_buckets = 42;

struct traverse_closure {
  bool (*func)(obx_section_already_linked_hash_entry*, void*);
  void* data;
};

bool traverse_step(obx_hash_entry* entry, void* data) {
  auto* closure = static_cast<traverse_closure*>(data);
  // The cast holds because root is the first member of the entry, so both pointers have one
  // address; lookup relies on the same layout.
  return closure->func(reinterpret_cast<obx_section_already_linked_hash_entry*>(entry),
                       closure->data);
}

bool from_plugin(const obx_section* sec) {
  // A section without an owner counts as not coming from a plug-in.
  return sec->owner != nullptr && (sec->owner->flags & OBX_PLUGIN) != 0;
}

// Whether both sections have the same bytes; a failed read is reported for
// the section that could not be read, the new one first.
void compare_contents(obx_section* sec, obx_section* kept, obx_link_info* info) {
  // Null from the start, so both frees below get a valid argument even though a failed first read
  // means the second is not tried.
  uint8_t* sec_contents = nullptr;
  uint8_t* kept_contents = nullptr;
  // The comparison spans sec->size bytes of both buffers, so the caller must have found the sizes
  // equal.
  if (!obx_malloc_and_get_section(sec->owner, sec, &sec_contents))
    info->callbacks->einfo(_obx_msg("%B: could not read contents of section `%A'\n"), sec->owner,
                           sec);
  else if (!obx_malloc_and_get_section(kept->owner, kept, &kept_contents))
    info->callbacks->einfo(_obx_msg("%B: could not read contents of section `%A'\n"), kept->owner,
                           kept);
  else if (std::memcmp(sec_contents, kept_contents, sec->size) != 0)
    info->callbacks->einfo(_obx_msg("%B: duplicate section `%A' has different contents\n"),
                           sec->owner, sec);
  std::free(sec_contents);
  std::free(kept_contents);
}

}  // namespace

obx_hash_entry* already_linked_newfunc(obx_hash_entry*, obx_hash_table* table, const char*) {
  // The entry passed in is ignored and root is not filled in here.
  auto* ret = static_cast<obx_section_already_linked_hash_entry*>(
      obx_hash_allocate(table, sizeof(obx_section_already_linked_hash_entry)));
  if (ret == nullptr) return nullptr;
  ret->entry = nullptr;
  return &ret->root;
}

bool obx_section_already_linked_table_init() {
  return obx_hash_table_init_n(&already_linked_table.table, already_linked_newfunc,
                               sizeof(obx_section_already_linked_hash_entry),
                               already_linked_buckets);
}

void obx_section_already_linked_table_free() { obx_hash_table_free(&already_linked_table.table); }

void obx_section_already_linked_table_traverse(bool (*func)(obx_section_already_linked_hash_entry*,
                                                            void*),
                                               void* data) {
  traverse_closure closure{func, data};
  obx_hash_traverse(&already_linked_table.table, traverse_step, &closure);
}

obx_section_already_linked_hash_entry* obx_section_already_linked_table_lookup(const char* name) {
  // The flags ask for a missing key to be created and for its string not to be copied.
  return reinterpret_cast<obx_section_already_linked_hash_entry*>(
      obx_hash_lookup(&already_linked_table.table, name, true, false));
}

bool obx_section_already_linked_table_insert(obx_section_already_linked_hash_entry* entry,
                                             obx_section* sec) {
  auto* l = static_cast<obx_section_already_linked*>(
      obx_hash_allocate(&already_linked_table.table, sizeof(obx_section_already_linked)));
  if (l == nullptr) return false;
  l->sec = sec;
  // The old head must be saved in next before it is overwritten, or the rest of the list is lost.
  l->next = entry->entry;
  entry->entry = l;
  return true;
}

bool _obx_handle_already_linked(obx_section* sec, obx_section_already_linked* l,
                                obx_link_info* info) {
  obx_section* kept = l->sec;
  // The new section's kind decides; the kept section's kind is not consulted.
  switch (sec->flags & SEC_LINK_DUPLICATES) {
    case SEC_LINK_DUPLICATES_DISCARD:
      // The real object that a plug-in input stood for takes its place.
      if (info->loading_plugin_outputs && from_plugin(kept)) {
        // Changing the node in place keeps its position in the list, and returning here leaves
        // sec's own fields untouched.
        l->sec = sec;
        return false;
      }
      break;

    case SEC_LINK_DUPLICATES_ONE_ONLY:
      info->callbacks->einfo(_obx_msg("%B: ignoring duplicate section `%A'\n"), sec->owner, sec);
      break;

    case SEC_LINK_DUPLICATES_SAME_SIZE:
      if (from_plugin(kept)) break;
      if (sec->size != kept->size)
        info->callbacks->einfo(_obx_msg("%B: duplicate section `%A' has different size\n"),
                               sec->owner, sec);
      break;

    case SEC_LINK_DUPLICATES_SAME_CONTENTS:
      if (from_plugin(kept)) break;
      if (sec->size != kept->size)
        info->callbacks->einfo(_obx_msg("%B: duplicate section `%A' has different size\n"),
                               sec->owner, sec);
      else if (sec->size != 0)
        compare_contents(sec, kept, info);
      break;
  }

  // Size and content mismatches arrive here too: a message does not save the section.
  sec->output_section = obx_abs_section_ptr;
  sec->kept_section = kept;
  return true;
}
