// The generic final link: the final link of the vectors that have none of
// their own (the generic ELF vectors, the plain image formats and the
// plug-in vector). It works on canonical symbols and relocations, builds
// the output's symbol array and relocation arrays in memory, and leaves the
// writing of them to the output format's writer.
#pragma once

#include <cstdint>

#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/obx.h"

// The output symbol array grows by doubling from this many entries.
constexpr uint32_t generic_output_symbols_first = 124;

// The state of the walk over the global symbols.
struct generic_write_global_symbol_info {
  obx_link_info* info;
  obx* output;
  uint32_t* psymalloc;
};

// The input's symbols that go into the output; *psymalloc is the
// allocated length of the output's symbol array.
bool _obx_generic_link_output_symbols(obx* output, obx* input, obx_link_info* info,
                                      uint32_t* psymalloc);
// One step of the walk over the link table; data is a
// generic_write_global_symbol_info.
bool _obx_generic_link_write_global_symbol(obx_link_hash_symbol* h, void* data);
// Appends a symbol, or stores the terminating null entry without counting
// it.
bool generic_add_output_symbol(obx* output, uint32_t* psymalloc, obx_symbol* sym);
// Makes a canonical symbol say what the link symbol says.
void set_symbol_from_hash(obx_symbol* sym, obx_link_hash_symbol* h);
// Emits a relocation piece of a relocatable link.
bool _obx_generic_reloc_link_order(obx* output, obx_link_info* info, obx_section* sec,
                                   obx_link_order* link_order);
