// The lookup tables over .dynsym: the System V .hash and the GNU .gnu.hash.
//
// Both are sized while the dynamic symbols are numbered. .hash gets its
// header here and every symbol keeps its System V hash in elf_hash_value;
// the final link fills the bucket and chain words as it writes each
// dynamic symbol. .gnu.hash is written whole here (header, Bloom filter,
// buckets, chains), and because its chains must be contiguous runs of
// .dynsym, the hashed symbols are renumbered to the end of .dynsym in
// bucket order.
//
// _obx_elf_hash_symbol, which fills back-end records, is declared in
// obx/link.h.
#pragma once

#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"

// The fixed .hash bucket counts, ended by 0.
extern const uint64_t elf_buckets[];

// The .hash walk: the System V hash of each dynamic symbol, in walk order.
struct sysv_hash_state {
  uint64_t* hash_codes;
  // Entries hash_codes has room for, and entries filled.
  uint64_t capacity;
  uint64_t count;
  bool error;
};

// The two .gnu.hash walks.
struct bloom_hash_state {
  obx* output;
  const elf_backend_record* bed;
  // Hashed symbols.
  uint64_t nsyms;
  uint64_t maskbits;
  // In collection order.
  uint64_t* hash_codes;
  // By the dynamic index the symbol had when it was collected.
  uint64_t* hash_values;
  // Both arrays hold dynamic_symbol_count entries.
  uint64_t capacity;
  // Per bucket: the next dynamic index to give, the symbols still to come.
  uint64_t* bucket_start;
  uint64_t* bucket_remaining;
  uint64_t* bloom;
  uint8_t* chain_area;
  int64_t min_dynamic_index;
  uint64_t bucket_count;
  uint64_t symindx;
  int64_t local_index;
  uint32_t shift1;
  uint32_t shift2;
  uint64_t mask;
  bool error;
};

// Walk steps (data: a sysv_hash_state, a bloom_hash_state).
bool elf_collect_hash_codes(obx_link_hash_symbol* h, void* data);
bool elf_collect_gnu_hash_codes(obx_link_hash_symbol* h, void* data);
bool elf_renumber_gnu_hash_syms(obx_link_hash_symbol* h, void* data);

// The bucket count for count hash codes: from elf_buckets, or with the
// link's optimize_link flag the cheapest count found by trying them. At
// least 1 (2 for .gnu.hash with any symbol); 0 only when memory ran out.
uint64_t compute_bucket_count(obx_link_info* info, const uint64_t* hash_codes, uint64_t count,
                              bool gnu_hash);

// Lay out the linker-made .hash (header only) and .gnu.hash (complete,
// renumbering .dynsym) of the link's dynamic object; false on failure with
// the library error set. For the dynamic sizing, after the dynamic symbols
// are numbered and before .dynstr is finalised.
bool _obx_elf_size_hash_section(obx* output, obx_link_info* info);
bool _obx_elf_size_gnu_hash_section(obx* output, obx_link_info* info);
