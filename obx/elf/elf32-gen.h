// The generic ELF back end behind "elf32-big" and "elf32-little": files of
// machines that no other vector claims. It can list their relocations but
// knows none of their methods, so such files never take part in a link.
#pragma once

#include "obx/elf/elf-backend.h"
#include "obx/obx.h"
#include "obx/section.h"

struct obx_link_info;

namespace elf32_gen {

// Constant but for the page sizes, which the page-size setters change for
// every descriptor of the vector.
extern elf_backend_record elf32_bed;

// A map_over_sections operation; data points at a bool that becomes true,
// with a report and error 3, when the section carries relocations.
void check_for_relocs(obx* aobx, obx_section* sec, void* failed);

// Refuses a file with relocations (one report per relocation-carrying
// section); any other file goes on to the ELF link layer.
bool elf32_generic_link_add_symbols(obx* aobx, obx_link_info* info);

}  // namespace elf32_gen
