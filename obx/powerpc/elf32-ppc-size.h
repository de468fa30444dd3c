// Dynamic symbol adjustment and the sizing of the linker-made sections of
// the PowerPC links.
//
// Scanning left counts; sizing turns them into offsets. A symbol that a
// shared object defines, or that is called through the PLT, is first told
// how it reaches the output (a PLT entry, a copy in .dynbss, its shared
// definition through dynamic relocations); then every GOT word, PLT slot,
// call stub and dynamic relocation gets its place, the GOT header goes
// where 16-bit offsets reach the most words, and the dynamic tags follow
// from what was kept.
//
// Both back ends size alike; the AmigaOS one ends the dynamic tags with its
// own tag.
#pragma once

#include <cstdint>

#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/powerpc/elf32-ppc-link.h"

// The AmigaOS tag that ends the dynamic tags of its outputs, and its value.
constexpr uint64_t DT_AMIGAOS_TAG = 0x6000000e;
constexpr uint64_t DT_AMIGAOS_TAG_VALUE = 2;
// The processor-specific tags: the GOT pointer the .glink resolver needs,
// and the presence of the optimised "__tls_get_addr" stub.
constexpr uint64_t DT_PPC_GOT = 0x70000000;
constexpr uint64_t DT_PPC_OPT = 0x70000001;

// Record slot 31: how a symbol that a shared object defines, or that needs
// a PLT entry, is provided in the output.
bool ppc_elf_adjust_dynamic_symbol(obx_link_info* info, elf_link_hash_symbol* h);

// Whether some dynamic relocation of the symbol lies in a read-only,
// allocated output section.
bool readonly_dynrelocs(elf_link_hash_symbol* h);

// The GOT offset of need new bytes, placing the GOT header once the words
// below it run out; see the comment at its definition.
uint64_t allocate_got(ppc_link_symbol_table* htab, uint32_t need);

// Walk steps over the link symbols (data: the obx_link_info); false ends
// the walk.
bool allocate_dynrelocs(obx_link_hash_symbol* entry, void* data);
bool maybe_set_textrel(obx_link_hash_symbol* entry, void* data);

// Names the call stub of a PLT use with a local symbol in .glink; false
// when the lookup fails.
bool add_stub_sym(ppc_plt_use* ent, elf_link_hash_symbol* h, obx_link_info* info);

// Record slot 33.
namespace elf32_amigaos {
bool ppc_elf_size_dynamic_sections(obx* output, obx_link_info* info);
}  // namespace elf32_amigaos

namespace elf32_ppc {
bool ppc_elf_size_dynamic_sections(obx* output, obx_link_info* info);
}  // namespace elf32_ppc
