// The simple string table of written files.
//
// Strings get offsets in the order they are added and are written out in
// that order, so an offset handed out early stays valid however the table
// grows. With hashing, an equal string added again shares the first copy's
// offset.
#include <cstdlib>
#include <cstring>

#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/target.h"

// Stands for "no offset yet" in an entry. _obx_stringtab_add also returns it when memory runs out,
// so callers must compare the result with it before using it as an offset.
static constexpr uint64_t unplaced = ~uint64_t{0};

// Creation callback for the hash table. The index it sets is how _obx_stringtab_add tells an entry
// just created by a lookup from one placed earlier.
obx_hash_entry* strtab_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                    const char* string) {
  if (entry == nullptr)
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(obx_stringtab_entry)));
  if (entry == nullptr) return nullptr;
  entry = obx_hash_newfunc(entry, table, string);
  obx_stringtab_entry* ret = reinterpret_cast<obx_stringtab_entry*>(entry);
  ret->index = unplaced;
  ret->next = nullptr;
  return entry;
}

obx_stringtab* _obx_stringtab_init() {
  obx_stringtab* table = static_cast<obx_stringtab*>(obx_malloc(sizeof(obx_stringtab)));
  if (table == nullptr) return nullptr;
  if (!obx_hash_table_init(&table->table, strtab_hash_newfunc, sizeof(obx_stringtab_entry))) {
    free(table);
    return nullptr;
  }
  table->size = 0;
  table->first = nullptr;
  table->last = nullptr;
  table->length_prefix = 0;
  return table;
}

obx_stringtab* _obx_xcoff_stringtab_init() {
  obx_stringtab* table = _obx_stringtab_init();
  if (table != nullptr) table->length_prefix = 1;
  return table;
}

// Releases the hash table first because it is embedded in tab. A null tab is not accepted.
void _obx_stringtab_free(obx_stringtab* tab) {
  obx_hash_table_free(&tab->table);
  free(tab);
}

uint64_t _obx_stringtab_add(obx_stringtab* tab, const char* str, bool hash, bool copy) {
  obx_stringtab_entry* entry;
  if (hash) {
    entry = reinterpret_cast<obx_stringtab_entry*>(obx_hash_lookup(&tab->table, str, true, copy));
    if (entry == nullptr) return unplaced;
  } else {
    // The entry takes memory from the hash table but is not linked into it, so no later lookup
    // finds it. Without copy, only the pointer is kept, and the caller's text must stay unchanged
    // until the table has been emitted.
    entry = static_cast<obx_stringtab_entry*>(
        obx_hash_allocate(&tab->table, sizeof(obx_stringtab_entry)));
    if (entry == nullptr) return unplaced;
    if (copy) {
      size_t len = strlen(str) + 1;
      char* n = static_cast<char*>(obx_hash_allocate(&tab->table, len));
      if (n == nullptr) return unplaced;
      memcpy(n, str, len);
      str = n;
    }
    entry->root.next = nullptr;
    entry->root.string = str;
    entry->root.hash = 0;
    entry->index = unplaced;
    entry->next = nullptr;
  }

  if (entry->index == unplaced) {
    // In a plain table "abc" gets 0 and size becomes 4, then "de" gets 4 and size becomes 7. With
    // prefixes the offsets are 2 and 8, and size ends at 11.
    entry->index = tab->size;
    tab->size += strlen(str) + 1;
    // The offset points past the 2-byte length written before the text.
    if (tab->length_prefix) {
      entry->index += 2;
      tab->size += 2;
    }
    // This list, not the hash table, fixes the order of writing. Emit walks it, so the written
    // positions agree with the offsets handed out here.
    if (tab->first == nullptr)
      tab->first = entry;
    else
      tab->last->next = entry;
    tab->last = entry;
  }
  return entry->index;
}

uint64_t _obx_stringtab_size(obx_stringtab* tab) { return tab->size; }

bool _obx_stringtab_emit(obx* aobx, obx_stringtab* tab) {
  for (obx_stringtab_entry* entry = tab->first; entry != nullptr; entry = entry->next) {
    const char* str = entry->root.string;
    file_ptr len = static_cast<file_ptr>(strlen(str)) + 1;
    if (tab->length_prefix) {
      uint8_t buf[2];
      // The length counts the closing NUL, so "abc" is stored as 4, in the byte order of the
      // target's data.
      aobx->target->data_put16(static_cast<uint64_t>(len), buf);
      if (obx_bwrite(buf, 2, aobx) != 2) return false;
    }
    // A short write ends the whole emit; what was already written stays in the output.
    if (obx_bwrite(str, len, aobx) != len) return false;
  }
  return true;
}
