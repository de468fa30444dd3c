// Output sections the linker client took out of the output (marked
// excluded and unlinked from the output's list) and the symbols defined in
// them.
#pragma once

#include "obx/link.h"
#include "obx/obx.h"

// A kept output section near a removed one, for a symbol at addr; the
// absolute section when none is left.
obx_section* _obx_nearby_section(obx* output, obx_section* sec, obx_vma addr);
// One step of the walk: data is the output.
bool fix_syms(obx_link_hash_symbol* h, void* data);
// Moves every symbol defined in a removed output section.
void _obx_fix_excluded_sec_syms(obx* output, obx_link_info* info);
