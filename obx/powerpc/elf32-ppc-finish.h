// Finishing a PowerPC dynamic link: PLT slots and their relocations, call
// stubs, the branch table and lazy-binding resolver in .glink, the VxWorks
// PLT, copy relocations, the GOT header and the PowerPC .dynamic values.
#pragma once

#include <cstdint>

#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/powerpc/elf32-ppc-link.h"

// Writes the 16-byte call stub of the use's slot in plt_section (.plt or
// .iplt) at destination, in the output's byte order.
void write_glink_stub(ppc_plt_use* ent, obx_section* plt_section, uint8_t* destination,
                      obx_link_info* info);

// Record slots 36 and 37 of the two back ends.
namespace elf32_amigaos {
bool ppc_elf_finish_dynamic_symbol(obx* output, obx_link_info* info, elf_link_hash_symbol* h,
                                   elf_internal_symbol* sym);
bool ppc_elf_finish_dynamic_sections(obx* output, obx_link_info* info);
}  // namespace elf32_amigaos

namespace elf32_ppc {
bool ppc_elf_finish_dynamic_symbol(obx* output, obx_link_info* info, elf_link_hash_symbol* h,
                                   elf_internal_symbol* sym);
bool ppc_elf_finish_dynamic_sections(obx* output, obx_link_info* info);
}  // namespace elf32_ppc
