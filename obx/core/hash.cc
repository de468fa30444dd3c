// The library's chained string hash table.
//
// Entries are intrusive: every caller's entry record begins with an
// obx_hash_entry and is made by the table's constructor from the table's own
// arena, so freeing a table is one objalloc_free. Chains keep the most
// recent entry first, and growth moves runs of equal hashes together, which
// keeps namesakes (several sections of one name) in insertion order behind
// the first of them.
#include <cstdint>
#include <cstring>
#include <iterator>

extern "C" {
#include <libiberty/objalloc.h>
}

#include "obx/core/hash.h"
#include "obx/obx.h"

// Bucket counts of tables that grow; each is the largest prime below a power
// of two.
static constexpr uint32_t primes[] = {
    31,        61,        127,       251,        509,        1021,       2039,
    4093,      8191,      16381,     32749,      65521,      131071,     262139,
    524287,    1048573,   2097143,   4194301,    8388593,    16777213,   33554393,
    67108859,  134217689, 268435399, 536870909,  1073741789, 2147483647, 4294967291u,
};
static_assert(std::size(primes) == 28);

// The bucket counts a requested default size is rounded up to.
static constexpr uint32_t hash_size_primes[] = {
    31, 61, 127, 251, 509, 1021, 2039, 4091, 8191, 16381, 32749, 65537,
};

uint32_t obx_default_hash_table_size = 4051;

// Arena requests beyond this cannot be met and would wrap objalloc's
// rounding.
static constexpr uint64_t max_arena_request = uint64_t{1} << 62;

static void* arena_alloc(objalloc* memory, uint64_t size) {
  if (size > max_arena_request) return nullptr;
  return objalloc_alloc(memory, size);
}

// Neither the arena nor the bucket array exists before the table is first
// used: most descriptors never make a section, and a member of a large
// archive would otherwise carry both for nothing.
bool obx_hash_table_init_n(obx_hash_table* table, obx_hash_newfunc_type newfunc,
                           uint32_t entsize, uint32_t size) {
  uint64_t alloc;
  table->memory = nullptr;
  table->table = nullptr;
  // Without buckets every key's bucket number would be a division by zero.
  if (size == 0) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  if (obx_mul_overflows(size, sizeof(obx_hash_entry*), &alloc)) {
    obx_set_error(obx_error_no_memory);
    return false;
  }
  table->size = size;
  table->entsize = entsize;
  table->count = 0;
  table->frozen = 0;
  table->newfunc = newfunc;
  return true;
}

static bool ensure_memory(obx_hash_table* table) {
  if (table->memory == nullptr) table->memory = objalloc_create();
  return table->memory != nullptr;
}

// The zeroed bucket array, made on the first insertion.
static bool ensure_buckets(obx_hash_table* table) {
  if (table->table != nullptr) return true;
  uint64_t alloc = uint64_t{table->size} * sizeof(obx_hash_entry*);
  void* buckets = ensure_memory(table) ? arena_alloc(table->memory, alloc) : nullptr;
  if (buckets == nullptr) {
    obx_set_error(obx_error_no_memory);
    return false;
  }
  memset(buckets, 0, alloc);
  table->table = static_cast<obx_hash_entry**>(buckets);
  return true;
}

bool obx_hash_table_init(obx_hash_table* table, obx_hash_newfunc_type newfunc,
                         uint32_t entsize) {
  return obx_hash_table_init_n(table, newfunc, entsize, obx_default_hash_table_size);
}

void obx_hash_table_free(obx_hash_table* table) {
  if (table->memory != nullptr) objalloc_free(table->memory);
  table->memory = nullptr;
  table->table = nullptr;
}

uint64_t obx_hash_hash(const char* string, uint32_t* lenp) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(string);
  uint64_t hash = 0;
  uint32_t len = 0;
  for (; *s != '\0'; ++s, ++len) {
    uint32_t c = *s;
    hash += static_cast<uint32_t>(c + (c << 17));
    hash ^= hash >> 2;
  }
  hash += static_cast<uint32_t>(len + (len << 17));
  hash ^= hash >> 2;
  if (lenp != nullptr) *lenp = len;
  return hash;
}

obx_hash_entry* obx_hash_lookup(obx_hash_table* table, const char* string, bool create,
                                bool copy) {
  uint32_t len;
  uint64_t hash = obx_hash_hash(string, &len);
  if (table->table != nullptr)
    for (obx_hash_entry* h = table->table[hash % table->size]; h != nullptr; h = h->next)
      if (h->hash == hash && strcmp(h->string, string) == 0) return h;

  if (!create) return nullptr;
  if (copy) {
    char* key = static_cast<char*>(obx_hash_allocate(table, uint64_t{len} + 1));
    if (key == nullptr) return nullptr;
    memcpy(key, string, uint64_t{len} + 1);
    string = key;
  }
  return obx_hash_insert(table, string, hash);
}

// Moves every chain into a bucket array of the next prime size. A table that
// cannot grow is frozen and keeps its buckets; it only gets slower.
static void grow(obx_hash_table* table) {
  uint64_t newsize = higher_prime_number(table->size);
  uint64_t alloc;
  obx_hash_entry** newtable = nullptr;
  if (newsize != 0 && !obx_mul_overflows(newsize, sizeof(obx_hash_entry*), &alloc))
    newtable = static_cast<obx_hash_entry**>(arena_alloc(table->memory, alloc));
  if (newtable == nullptr) {
    table->frozen = 1;
    return;
  }
  memset(newtable, 0, alloc);

  for (uint32_t hi = 0; hi < table->size; ++hi) {
    while (table->table[hi] != nullptr) {
      obx_hash_entry* chain = table->table[hi];
      obx_hash_entry* chain_end = chain;
      while (chain_end->next != nullptr && chain_end->next->hash == chain->hash)
        chain_end = chain_end->next;
      table->table[hi] = chain_end->next;
      uint64_t index = chain->hash % newsize;
      chain_end->next = newtable[index];
      newtable[index] = chain;
    }
  }
  table->table = newtable;
  table->size = static_cast<uint32_t>(newsize);
}

obx_hash_entry* obx_hash_insert(obx_hash_table* table, const char* string, uint64_t hash) {
  if (!ensure_buckets(table)) return nullptr;
  obx_hash_entry* hashp = table->newfunc(nullptr, table, string);
  if (hashp == nullptr) return nullptr;
  hashp->string = string;
  hashp->hash = hash;
  uint64_t index = hash % table->size;
  hashp->next = table->table[index];
  table->table[index] = hashp;
  table->count++;

  // Three quarters of the bucket count, figured wide enough that the largest
  // tables do not wrap to a tiny threshold.
  if (!table->frozen && table->count > uint64_t{table->size} * 3 / 4) grow(table);
  return hashp;
}

void obx_hash_rename(obx_hash_table* table, const char* string, obx_hash_entry* ent) {
  if (table->table == nullptr) _obx_abort("/amiga/Morlane/tarvik/repo/obx/hash", 579, __func__);
  obx_hash_entry** pph = &table->table[ent->hash % table->size];
  while (*pph != ent) {
    if (*pph == nullptr) _obx_abort("/amiga/Morlane/tarvik/repo/obx/hash", 579, __func__);
    pph = &(*pph)->next;
  }
  *pph = ent->next;
  ent->string = string;
  ent->hash = obx_hash_hash(string, nullptr);
  uint64_t index = ent->hash % table->size;
  ent->next = table->table[index];
  table->table[index] = ent;
}

void obx_hash_replace(obx_hash_table* table, obx_hash_entry* old, obx_hash_entry* nw) {
  if (table->table != nullptr) {
    for (obx_hash_entry** pph = &table->table[old->hash % table->size]; *pph != nullptr;
         pph = &(*pph)->next) {
      if (*pph == old) {
        *pph = nw;
        return;
      }
    }
  }
  _obx_abort("/amiga/Morlane/tarvik/repo/obx/hash", 611, __func__);
}

void* obx_hash_allocate(obx_hash_table* table, uint64_t size) {
  if (!ensure_memory(table)) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  void* ret = arena_alloc(table->memory, size);
  if (ret == nullptr && size != 0) obx_set_error(obx_error_no_memory);
  return ret;
}

obx_hash_entry* obx_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table, const char*) {
  if (entry == nullptr)
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(obx_hash_entry)));
  return entry;
}

void obx_hash_traverse(obx_hash_table* table, bool (*func)(obx_hash_entry*, void*),
                       void* info) {
  table->frozen = 1;
  bool go_on = table->table != nullptr;
  for (uint32_t i = 0; go_on && i < table->size; ++i)
    for (obx_hash_entry* p = table->table[i]; go_on && p != nullptr; p = p->next)
      go_on = func(p, info);
  table->frozen = 0;
}

uint32_t obx_hash_set_default_size(uint32_t hash_size) {
  size_t i = 0;
  while (i < std::size(hash_size_primes) - 1 && hash_size > hash_size_primes[i]) ++i;
  obx_default_hash_table_size = hash_size_primes[i];
  return obx_default_hash_table_size;
}

uint64_t higher_prime_number(uint64_t n) {
  for (uint32_t p : primes)
    if (p > n) return p;
  return 0;
}
