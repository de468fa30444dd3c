// The ELF string-table builder.
//
// Tail merging works on the referenced strings sorted by their reversed
// text: a string then stands right before the longer strings that end with
// it, and strings that share a tail stand together. Walking that order from
// its end lets a short string attach to the longest string ending with it,
// never to an intermediate one that is itself merged away.
//
// Misuse (touching a finalized table, indices out of range, references
// exhausted) is reported as an internal check and then refused, so that a
// confused caller cannot make the written table disagree with its size.
#include "obx/elf/elf-strtab.h"

#include <cstdlib>
#include <cstring>

#include "obx/core/hash.h"
#include "obx/obx.h"

namespace {

constexpr const char* strtab_source_name = "/amiga/Morlane/tarvik/repo/obx/elf-strtab";
constexpr uint64_t initial_capacity = 64;

bool check(bool cond, int line) {
  if (!cond) obx_assert(strtab_source_name, line);
  return cond;
}

#define STRTAB_CHECK(cond) check((cond), __LINE__)

bool finalized(const elf_strtab_hash* tab) { return tab->section_size != 0; }

// Orders by the reversed text, bytes unsigned; a string sorts before every
// longer string that ends with it. len is the length without NUL here.
int strrevcmp(const void* a, const void* b) {
  const elf_strtab_entry* A = *static_cast<elf_strtab_entry* const*>(a);
  const elf_strtab_entry* B = *static_cast<elf_strtab_entry* const*>(b);
  const auto* s = reinterpret_cast<const unsigned char*>(A->root.string);
  const auto* t = reinterpret_cast<const unsigned char*>(B->root.string);
  int32_t i = A->len;
  int32_t j = B->len;
  int32_t l = i < j ? i : j;
  while (l-- > 0) {
    --i;
    --j;
    if (s[i] != t[j]) return s[i] - t[j];
  }
  return A->len - B->len;
}

// True when B is a strict tail of A; both lengths count the NUL.
bool is_suffix(const elf_strtab_entry* A, const elf_strtab_entry* B) {
  if (A->len <= B->len) return false;
  return std::memcmp(A->root.string + (A->len - B->len), B->root.string, B->len - 1) == 0;
}

// Sorts the referenced entries and points every strict tail at its keeper.
// Without memory for the sort nothing is merged.
void merge_tails(elf_strtab_hash* tab) {
  auto** array =
      static_cast<elf_strtab_entry**>(obx_malloc2(tab->count, sizeof(elf_strtab_entry*)));
  if (array == nullptr) {
    for (uint64_t i = 1; i < tab->count; ++i)
      if (tab->entries[i]->refcount == 0) tab->entries[i]->len = 0;
    return;
  }

  size_t n = 0;
  for (uint64_t i = 1; i < tab->count; ++i) {
    elf_strtab_entry* e = tab->entries[i];
    if (e->refcount != 0) {
      array[n++] = e;
      e->len -= 1;
    } else {
      e->len = 0;
    }
  }

  if (n != 0) {
    std::qsort(array, n, sizeof(*array), strrevcmp);
    elf_strtab_entry* keeper = array[n - 1];
    keeper->len += 1;
    for (size_t a = n - 1; a-- > 0;) {
      elf_strtab_entry* cmp = array[a];
      cmp->len += 1;
      if (is_suffix(keeper, cmp)) {
        cmp->u.suffix = keeper;
        cmp->len = -cmp->len;
      } else {
        keeper = cmp;
      }
    }
  }
  free(array);
}

}  // namespace

obx_hash_entry* elf_strtab_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                        const char* string) {
  if (entry == nullptr) {
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(elf_strtab_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = obx_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto* ret = reinterpret_cast<elf_strtab_entry*>(entry);
    ret->u.index = ~uint64_t{0};
    ret->refcount = 0;
    ret->len = 0;
  }
  return entry;
}

elf_strtab_hash* _obx_elf_strtab_init() {
  auto* tab = static_cast<elf_strtab_hash*>(obx_malloc(sizeof(elf_strtab_hash)));
  if (tab == nullptr) return nullptr;
  if (!obx_hash_table_init(&tab->table, elf_strtab_hash_newfunc, sizeof(elf_strtab_entry))) {
    free(tab);
    return nullptr;
  }
  tab->section_size = 0;
  tab->count = 1;
  tab->capacity = initial_capacity;
  tab->entries =
      static_cast<elf_strtab_entry**>(obx_malloc2(initial_capacity, sizeof(*tab->entries)));
  if (tab->entries == nullptr) {
    obx_hash_table_free(&tab->table);
    free(tab);
    return nullptr;
  }
  tab->entries[0] = nullptr;
  return tab;
}

void _obx_elf_strtab_free(elf_strtab_hash* tab) {
  obx_hash_table_free(&tab->table);
  free(tab->entries);
  free(tab);
}

uint64_t _obx_elf_strtab_add(elf_strtab_hash* tab, const char* str, bool copy) {
  if (*str == '\0') return 0;
  if (!STRTAB_CHECK(!finalized(tab))) return elf_strtab_failed;

  auto* entry =
      reinterpret_cast<elf_strtab_entry*>(obx_hash_lookup(&tab->table, str, true, copy));
  if (entry == nullptr) return elf_strtab_failed;

  entry->refcount++;
  if (entry->len != 0) return entry->u.index;

  const size_t length = std::strlen(str);
  if (!STRTAB_CHECK(length < INT32_MAX)) {
    entry->refcount--;
    return elf_strtab_failed;
  }
  if (tab->count == tab->capacity) {
    // The old array stays when the new one cannot be had, so a failed add
    // leaves a table that still works.
    void* grown = obx_realloc2(tab->entries, tab->capacity * 2, sizeof(*tab->entries));
    if (grown == nullptr) {
      entry->refcount--;
      return elf_strtab_failed;
    }
    tab->entries = static_cast<elf_strtab_entry**>(grown);
    tab->capacity *= 2;
  }
  entry->len = static_cast<int32_t>(length + 1);
  entry->u.index = tab->count;
  tab->entries[tab->count++] = entry;
  return entry->u.index;
}

void _obx_elf_strtab_addref(elf_strtab_hash* tab, uint64_t idx) {
  if (idx == 0 || idx == elf_strtab_failed) return;
  if (!STRTAB_CHECK(!finalized(tab)) || !STRTAB_CHECK(idx < tab->count)) return;
  tab->entries[idx]->refcount++;
}

void _obx_elf_strtab_delref(elf_strtab_hash* tab, uint64_t idx) {
  if (idx == 0 || idx == elf_strtab_failed) return;
  if (!STRTAB_CHECK(!finalized(tab)) || !STRTAB_CHECK(idx < tab->count)) return;
  elf_strtab_entry* e = tab->entries[idx];
  if (!STRTAB_CHECK(e->refcount > 0)) return;
  e->refcount--;
}

uint32_t _obx_elf_strtab_refcount(elf_strtab_hash* tab, uint64_t idx) {
  if (idx == 0 || idx >= tab->count) return 0;
  return tab->entries[idx]->refcount;
}

void _obx_elf_strtab_clear_all_refs(elf_strtab_hash* tab) {
  for (uint64_t i = 1; i < tab->count; ++i) tab->entries[i]->refcount = 0;
}

void _obx_elf_strtab_restore_size(elf_strtab_hash* tab, uint64_t size) {
  if (!STRTAB_CHECK(!finalized(tab)) || !STRTAB_CHECK(size <= tab->count)) return;
  // Index 0 is the empty string and never goes.
  if (size == 0) size = 1;
  for (uint64_t i = size; i < tab->count; ++i) {
    tab->entries[i]->len = 0;
    tab->entries[i]->refcount = 0;
  }
  tab->count = size;
}

uint64_t _obx_elf_strtab_size(elf_strtab_hash* tab) {
  return tab->section_size != 0 ? tab->section_size : tab->count;
}

void _obx_elf_strtab_finalize(elf_strtab_hash* tab) {
  merge_tails(tab);

  // Offset 0 is the leading NUL; kept strings follow in index order.
  uint64_t size = 1;
  for (uint64_t i = 1; i < tab->count; ++i) {
    elf_strtab_entry* e = tab->entries[i];
    if (e->refcount != 0 && e->len > 0) {
      e->u.offset = size;
      size += static_cast<uint64_t>(e->len);
    }
  }
  tab->section_size = size;

  for (uint64_t i = 1; i < tab->count; ++i) {
    elf_strtab_entry* e = tab->entries[i];
    if (e->refcount != 0 && e->len < 0) {
      const elf_strtab_entry* keeper = e->u.suffix;
      e->u.offset = keeper->u.offset + static_cast<uint64_t>(keeper->len + e->len);
    }
  }
}

uint64_t _obx_elf_strtab_offset(elf_strtab_hash* tab, uint64_t idx) {
  if (idx == 0) return 0;
  if (!STRTAB_CHECK(idx < tab->count)) return 0;
  STRTAB_CHECK(finalized(tab));
  elf_strtab_entry* e = tab->entries[idx];
  if (STRTAB_CHECK(e->refcount > 0)) e->refcount--;
  return e->u.offset;
}

bool _obx_elf_strtab_emit(obx* aobx, elf_strtab_hash* tab) {
  if (obx_bwrite("", 1, aobx) != 1) return false;
  uint64_t written = 1;
  for (uint64_t i = 1; i < tab->count; ++i) {
    const elf_strtab_entry* e = tab->entries[i];
    STRTAB_CHECK(e->refcount == 0);
    if (e->len <= 0) continue;
    if (obx_bwrite(e->root.string, e->len, aobx) != e->len) return false;
    written += static_cast<uint64_t>(e->len);
  }
  STRTAB_CHECK(written == tab->section_size);
  return true;
}
