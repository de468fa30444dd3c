// Relocation scanning of the PowerPC links and the garbage-collection
// hooks that go with it.
//
// While an input is added, its relocations are scanned once: every GOT
// entry, PLT call, small-data slot and dynamic relocation the input will
// need is counted on the link symbols and on the input's local-symbol
// block. Sizing later turns the counts into offsets; a section removed by
// garbage collection gives its counts back through the sweep hook first.
//
// The two back ends scan alike except for relocation types that neither
// knows: the AmigaOS scan passes over them, the generic one says so on the
// standard error stream.
#pragma once

#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"

// Reports that a relocation cannot go into a shared object (error: bad
// value); the callers then fail.
void bad_shared_reloc(obx* input, uint32_t type);

// The section a relocation keeps alive: none for the virtual-table
// relocations of global symbols, else the generic answer.
obx_section* ppc_elf_gc_mark_hook(obx_section* sec, obx_link_info* info, elf_internal_reloc* rel,
                                  elf_link_hash_symbol* h, elf_internal_symbol* sym);
// Takes back the counts that scanning a removed section made; always true.
bool ppc_elf_gc_sweep_hook(obx* input, obx_link_info* info, obx_section* sec,
                           const elf_internal_reloc* relocs);

namespace elf32_amigaos {
bool ppc_elf_check_relocs(obx* input, obx_link_info* info, obx_section* sec,
                          const elf_internal_reloc* relocs);
}  // namespace elf32_amigaos

namespace elf32_ppc {
bool ppc_elf_check_relocs(obx* input, obx_link_info* info, obx_section* sec,
                          const elf_internal_reloc* relocs);
}  // namespace elf32_ppc
