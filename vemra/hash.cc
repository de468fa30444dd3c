// The assembler's hash table. Its hash agrees with the library's for 7-bit
// keys, so table sizes mean the same on both sides of --hash-size.

#include "vemra/hash.h"

#include <cstdlib>
#include <cstring>

#include <libiberty/libiberty.h>

#include "obx/core/hash.h"
#include "vemra/messages.h"

// Keeps names in a fixed array of chains that never grows. Lookups, insertions and deletions all
// go through hash_lookup, which finds the bucket and moves a hit to the front of its chain;
// insertion reuses the bucket and hash of the failed lookup, and deletion relies on the hit being
// first. Buckets and items live on the table's object stack and go together, while keys must
// outlive their items.
uint32_t vemra_hash_table_size = 65537;

// The library may choose another size than the one asked for, so its answer is what is kept.
// Tables that already exist keep their bucket count.
void set_vemra_hash_table_size(uint32_t size) {
  vemra_hash_table_size = obx_hash_set_default_size(size);
}

// The size must not be 0, because lookups take the hash modulo it.
asm_hash_table* hash_new_sized(uint32_t size) {
  auto* ret = static_cast<asm_hash_table*>(xmalloc(sizeof(asm_hash_table)));
  obstack_begin(&ret->memory, 0);
  const size_t alloc = size * sizeof(asm_hash_item*);
  ret->buckets = static_cast<asm_hash_item**>(obstack_alloc(&ret->memory, alloc));
  memset(ret->buckets, 0, alloc);
  ret->size = size;
  return ret;
}

asm_hash_table* hash_new() { return hash_new_sized(vemra_hash_table_size); }

void hash_die(asm_hash_table* table) {
  // Freeing to null gives back every chunk, buckets and items alike. The stack's own header lies
  // inside the table, so the table goes last.
  obstack_free(&table->memory, nullptr);
  free(table);
}

asm_hash_item* hash_lookup(asm_hash_table* table, const char* key, size_t len,
                           asm_hash_item*** plist, uint64_t* phash) {
  uint64_t hash = 0;
  for (size_t i = 0; i < len; i++) {
    // Bytes are sign-extended: 0x80 enters the sum as 0xffffff80, while 0x7f stays 0x7f.
    const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
    hash += static_cast<uint32_t>(c + (c << 17));
    hash ^= hash >> 2;
  }
  const uint64_t ulen = len;
  hash += ulen + (ulen << 17);
  hash ^= hash >> 2;

  asm_hash_item** list = table->buckets + hash % table->size;
  if (plist != nullptr) *plist = list;
  if (phash != nullptr) *phash = hash;

  asm_hash_item* prev = nullptr;
  for (asm_hash_item* p = *list; p != nullptr; p = p->next) {
    // Comparing len bytes alone would let "text" match a stored "textual"; the NUL check demands
    // that the stored key ends there.
    if (p->hash == hash && strncmp(p->key, key, len) == 0 && p->key[len] == '\0') {
      if (prev != nullptr) {
        prev->next = p->next;
        p->next = *list;
        *list = p;
      }
      return p;
    }
    prev = p;
  }
  return nullptr;
}

namespace {

void add_item(asm_hash_table* table, asm_hash_item** list, const char* key, uint64_t hash,
              void* value) {
  auto* p = static_cast<asm_hash_item*>(obstack_alloc(&table->memory, sizeof(asm_hash_item)));
  p->key = key;
  p->hash = hash;
  p->value = value;
  p->next = *list;
  *list = p;
}

}  // namespace

const char* hash_insert(asm_hash_table* table, const char* key, void* value) {
  asm_hash_item** list;
  uint64_t hash;
  // A miss still fills in the bucket and the hash, so the new item needs no second pass over the
  // key.
  if (hash_lookup(table, key, strlen(key), &list, &hash) != nullptr) return "exists";
  add_item(table, list, key, hash, value);
  return nullptr;
}

const char* hash_jam(asm_hash_table* table, const char* key, void* value) {
  asm_hash_item** list;
  uint64_t hash;
  asm_hash_item* p = hash_lookup(table, key, strlen(key), &list, &hash);
  if (p != nullptr)
    p->value = value;
  else
    add_item(table, list, key, hash, value);
  return nullptr;
}

void* hash_replace(asm_hash_table* table, const char* key, void* value) {
  // Nothing is added for an absent key. A null result can also mean that the old value was null.
  asm_hash_item* p = hash_lookup(table, key, strlen(key), nullptr, nullptr);
  if (p == nullptr) return nullptr;
  void* ret = p->value;
  p->value = value;
  return ret;
}

void* hash_find(asm_hash_table* table, const char* key) {
  asm_hash_item* p = hash_lookup(table, key, strlen(key), nullptr, nullptr);
  return p != nullptr ? p->value : nullptr;
}

void* hash_find_n(asm_hash_table* table, const char* key, size_t len) {
  asm_hash_item* p = hash_lookup(table, key, len, nullptr, nullptr);
  return p != nullptr ? p->value : nullptr;
}

void* hash_delete(asm_hash_table* table, const char* key, int release) {
  asm_hash_item** list;
  asm_hash_item* p = hash_lookup(table, key, strlen(key), &list, nullptr);
  if (p == nullptr) return nullptr;
  // The lookup has just moved the item to the front, so unlinking it only means advancing the
  // bucket's head.
  if (p != *list) korvo_abort(VEMRA_SOURCE_ROOT "hash", 340, "hash_delete");
  *list = p->next;
  void* value = p->value;
  // Freeing an object on an obstack frees everything allocated after it,
  // which would pull items and buckets still in use from under the table.
  if (release && obstack_next_free(&table->memory) == reinterpret_cast<char*>(p + 1))
    obstack_free(&table->memory, p);
  return value;
}

// The next pointer is read after the callback returns, so the callback must not free the item or
// look up keys in this table, which would reorder the chain.
void hash_traverse(asm_hash_table* table, void (*pfn)(const char* key, void* value)) {
  for (uint32_t i = 0; i < table->size; i++)
    for (asm_hash_item* p = table->buckets[i]; p != nullptr; p = p->next) pfn(p->key, p->value);
}

void hash_print_statistics(FILE*, const char*, asm_hash_table*) {}
