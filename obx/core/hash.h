// Chained string hash tables and the simple string table for writing.
//
// One table type serves the whole library: section tables, link symbol
// tables, the DWARF reader's name tables and the ELF string-table builder.
// Callers derive their entries from obx_hash_entry and pass a constructor
// that allocates the derived record from the table's arena. The hash value,
// insertion at the bucket head and the growth order are observable (the
// order of sections and strings in written files depends on them), so this
// is deliberately not std::unordered_map.
#pragma once

#include <cstddef>
#include <cstdint>

struct obx;
struct objalloc;

struct obx_hash_entry {
  obx_hash_entry* next;
  const char* string;
  uint64_t hash;
};

struct obx_hash_table;

using obx_hash_newfunc_type = obx_hash_entry* (*)(obx_hash_entry*, obx_hash_table*,
                                                  const char*);

struct obx_hash_table {
  obx_hash_entry** table;
  obx_hash_newfunc_type newfunc;
  objalloc* memory;
  uint32_t size;
  uint32_t count;
  uint32_t entsize;
  unsigned frozen : 1;
};

extern uint32_t obx_default_hash_table_size;

bool obx_hash_table_init_n(obx_hash_table* table, obx_hash_newfunc_type newfunc,
                           uint32_t entsize, uint32_t size);
bool obx_hash_table_init(obx_hash_table* table, obx_hash_newfunc_type newfunc,
                         uint32_t entsize);
void obx_hash_table_free(obx_hash_table* table);
uint64_t obx_hash_hash(const char* string, uint32_t* lenp);
obx_hash_entry* obx_hash_lookup(obx_hash_table* table, const char* string, bool create,
                                bool copy);
obx_hash_entry* obx_hash_insert(obx_hash_table* table, const char* string, uint64_t hash);
void obx_hash_rename(obx_hash_table* table, const char* string, obx_hash_entry* ent);
void obx_hash_replace(obx_hash_table* table, obx_hash_entry* old, obx_hash_entry* nw);
void* obx_hash_allocate(obx_hash_table* table, uint64_t size);
obx_hash_entry* obx_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                 const char* string);
void obx_hash_traverse(obx_hash_table* table, bool (*func)(obx_hash_entry*, void*),
                       void* info);
uint32_t obx_hash_set_default_size(uint32_t hash_size);
uint64_t higher_prime_number(uint64_t n);

struct obx_stringtab_entry {
  obx_hash_entry root;
  uint64_t index;
  obx_stringtab_entry* next;
};

struct obx_stringtab {
  obx_hash_table table;
  uint64_t size;
  obx_stringtab_entry* first;
  obx_stringtab_entry* last;
  uint32_t length_prefix;
};

obx_hash_entry* strtab_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                    const char* string);
obx_stringtab* _obx_stringtab_init();
obx_stringtab* _obx_xcoff_stringtab_init();
void _obx_stringtab_free(obx_stringtab* tab);
uint64_t _obx_stringtab_add(obx_stringtab* tab, const char* str, bool hash, bool copy);
uint64_t _obx_stringtab_size(obx_stringtab* tab);
bool _obx_stringtab_emit(obx* aobx, obx_stringtab* tab);
