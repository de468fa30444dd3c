// The ELF string-table builder: ".shstrtab" of every written file and
// ".dynstr" of a link.
//
// A string gets a small index the moment it is added, and users count their
// references to it. Finalizing drops unreferenced strings, lets a string that
// is the tail of a longer kept one share that string's bytes, and turns every
// index into a byte offset; afterwards each reference fetches its offset
// exactly once. The offsets end up in every object the library writes, so the
// order of the bytes is part of the format, not an implementation detail.
#pragma once

#include <cstdint>

#include "obx/core/hash.h"
#include "obx/obx.h"

struct elf_strtab_entry {
  obx_hash_entry root;
  // 0 for a fresh or forgotten entry, else the length with its NUL. After
  // finalization: positive when the string has bytes of its own, 0 when it
  // has no references, minus the length with NUL when it shares a tail.
  int32_t len;
  uint32_t refcount;
  union {
    // Before finalization.
    uint64_t index;
    // After it.
    uint64_t offset;
    // During it, for a string that shares the tail of this one.
    elf_strtab_entry* suffix;
  } u;
};

struct elf_strtab_hash {
  obx_hash_table table;
  // Indices in use, index 0 (the empty string) included.
  uint64_t count;
  uint64_t capacity;
  // Non-zero once finalized.
  obx_size_type section_size;
  // By index; slot 0 stands for the empty string and holds no entry.
  elf_strtab_entry** entries;
};

// Returned by _obx_elf_strtab_add on failure.
constexpr uint64_t elf_strtab_failed = ~uint64_t{0};

obx_hash_entry* elf_strtab_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                        const char* string);

// From the host allocator, never from a descriptor's arena; null on failure.
elf_strtab_hash* _obx_elf_strtab_init();
void _obx_elf_strtab_free(elf_strtab_hash* tab);
// The index of the string; 0 for "", elf_strtab_failed when memory runs out.
// Without copy the string must outlive the table.
uint64_t _obx_elf_strtab_add(elf_strtab_hash* tab, const char* str, bool copy);
void _obx_elf_strtab_addref(elf_strtab_hash* tab, uint64_t idx);
void _obx_elf_strtab_delref(elf_strtab_hash* tab, uint64_t idx);
uint32_t _obx_elf_strtab_refcount(elf_strtab_hash* tab, uint64_t idx);
void _obx_elf_strtab_clear_all_refs(elf_strtab_hash* tab);
// Takes back every index from size on; the texts stay known but a later add
// gives them fresh indices.
void _obx_elf_strtab_restore_size(elf_strtab_hash* tab, uint64_t size);
// The number of indices before finalization, the byte size after it.
uint64_t _obx_elf_strtab_size(elf_strtab_hash* tab);
void _obx_elf_strtab_finalize(elf_strtab_hash* tab);
// Each call uses up one reference of the string.
uint64_t _obx_elf_strtab_offset(elf_strtab_hash* tab, uint64_t idx);
// Writes the finished table at the descriptor's current position.
bool _obx_elf_strtab_emit(obx* aobx, elf_strtab_hash* tab);
