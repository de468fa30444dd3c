// Adding the symbols of an ELF object or shared object to a link.
//
// obx_elf_link_add_symbols (declared in obx/link.h, for the vectors) takes
// objects here and archives to the archive scan. An object's global
// symbols pass through the resolution rules and the generic add-one-symbol;
// a shared object's symbols are also renamed by their versions, and an
// as-needed shared object is added against a snapshot of the table that is
// put back when no regular object turns out to need it.
//
// _obx_elf_add_dynamic_entry is declared in obx/link.h too: the back ends
// add their tags through it.
#pragma once

#include <cstdint>

#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"

// The dyn_lib_class bits the client sets before a shared object is added.
constexpr uint32_t DYN_AS_NEEDED = 1;
constexpr uint32_t DYN_DT_NEEDED = 2;
constexpr uint32_t DYN_NO_NEEDED = 8;

// The special values of the notice callback (no symbol, no section) about
// an as-needed shared object.
constexpr obx_vma notice_as_needed = 0;
constexpr obx_vma notice_not_needed = 1;
constexpr obx_vma notice_needed = 2;

bool elf_link_add_object_symbols(obx* aobx, obx_link_info* info);

// Adds name to .dynstr and, when add is set, a DT_NEEDED entry for it: -1
// on failure, 1 when the output already has a DT_NEEDED entry of that
// name (nothing added), 0 otherwise.
int elf_add_dt_needed_tag(obx* aobx, obx_link_info* info, const char* name, bool add);

// Whether some node of the list has exactly this name.
bool on_needed_list(const char* name, const needed_list* list);

// The order of the weak-alias search: value, section id, size.
int elf_sort_symbol(const elf_link_hash_symbol* a, const elf_link_hash_symbol* b);
