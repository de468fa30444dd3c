// The assembler's string-keyed hash table: symbols, directives, opcodes,
// macros and the other name tables. A fixed number of buckets, chains with
// move-to-front on every hit, keys kept by pointer (never copied), items on
// the table's own object stack.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vemra/object-stack.h"

struct asm_hash_item {
  asm_hash_item* next;
  const char* key;
  uint64_t hash;
  void* value;
};

struct asm_hash_table {
  asm_hash_item** buckets;
  uint32_t size;
  struct obstack memory;
};

extern uint32_t vemra_hash_table_size;

void set_vemra_hash_table_size(uint32_t size);
asm_hash_table* hash_new_sized(uint32_t size);
asm_hash_table* hash_new();
void hash_die(asm_hash_table* table);
// The item whose key is the first len bytes of key, moved to the front of
// its chain; plist and phash, when given, receive the bucket and the hash.
asm_hash_item* hash_lookup(asm_hash_table* table, const char* key, size_t len,
                           asm_hash_item*** plist, uint64_t* phash);
// Null on success; "exists" (and no change) when the key is present.
const char* hash_insert(asm_hash_table* table, const char* key, void* value);
const char* hash_jam(asm_hash_table* table, const char* key, void* value);
void* hash_replace(asm_hash_table* table, const char* key, void* value);
void* hash_find(asm_hash_table* table, const char* key);
void* hash_find_n(asm_hash_table* table, const char* key, size_t len);
// With release set the item's memory goes back to the object stack, but
// only when it is the table's newest allocation (anything allocated after
// it is still in use).
void* hash_delete(asm_hash_table* table, const char* key, int release);
void hash_traverse(asm_hash_table* table, void (*pfn)(const char* key, void* value));
void hash_print_statistics(FILE* f, const char* name, asm_hash_table* table);
