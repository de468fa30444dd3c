// One piece of an output section: an input section to copy, a fill, or a
// relocation to emit. The relocated-contents readers build a single piece on
// the stack for one input section; the other kinds come from link code.
#pragma once

#include <cstdint>

#include "obx/obx.h"

enum obx_reloc_code_real : uint32_t;

enum obx_link_order_kind : uint32_t {
  obx_undefined_link_order = 0,
  obx_indirect_link_order = 1,
  obx_data_link_order = 2,
  obx_section_reloc_link_order = 3,
  obx_symbol_reloc_link_order = 4,
};

struct obx_link_order_reloc {
  obx_reloc_code_real code;
  union {
    obx_section* section;  // section relocations: the output section
    const char* name;      // symbol relocations: the symbol's name
  };
  obx_signed_vma addend;
};

struct obx_link_order {
  obx_link_order* next;
  obx_link_order_kind kind;
  // In address units of the output.
  obx_vma offset;
  obx_size_type size;
  union {
    obx_section* section;  // indirect
    struct {
      uint32_t fill_size;
      const uint8_t* fill;
    } data;
    obx_link_order_reloc* reloc;  // section and symbol relocations
  };
};

static_assert(sizeof(obx_link_order) == 48, "a link order is 48 bytes");

struct obx_link_info;

// A fresh piece of kind 0 at the end of the section's list, from the
// output's arena; null when memory runs out.
obx_link_order* obx_new_link_order(obx* output, obx_section* section);
// Copies an input section (kind 1) or writes a fill (kind 2).
bool _obx_default_link_order(obx* output, obx_link_info* info, obx_section* sec,
                             obx_link_order* link_order);
bool default_data_link_order(obx* output, obx_link_info* info, obx_section* sec,
                             obx_link_order* link_order);
// generic_linker: called by the generic final link, which keeps the input's
// symbols up to date itself.
bool default_indirect_link_order(obx* output, obx_link_info* info, obx_section* sec,
                                 obx_link_order* link_order, bool generic_linker);
// The relocation pieces of the list.
uint32_t _obx_count_link_order_relocs(obx_link_order* link_order);
