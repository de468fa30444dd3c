// Branch trampolines of the PowerPC link.
//
// A relative branch reaches 32 MiB (24-bit field) or 32 KiB (14-bit
// field). When one cannot reach its target, a trampoline is appended to the
// end of the branch's own input section and the branch is sent there: the
// trampoline loads the full address into the count register and jumps
// through it. Appending to the section keeps the trampoline within reach
// of its branch whatever the layout does with other sections; the client
// lays out again and relaxes again until nothing changes.
//
// The branch's relocation is turned into one of the internal types below,
// sitting on the trampoline, so that relocating the section fills the
// trampoline's immediates with the target's address. A relocatable link
// turns them into the two halves an ordinary object would carry once the
// trampolines have settled.
#pragma once

#include <cstdint>

#include "obx/link.h"
#include "obx/obx.h"

// Internal relocation types between relaxation and relocation; no input
// may carry them.
constexpr uint32_t R_PPC_TRAMPOLINE = 48;           // to an ordinary target
constexpr uint32_t R_PPC_TRAMPOLINE_PLT = 49;       // to a PLT slot or .glink stub
constexpr uint32_t R_PPC_TRAMPOLINE_PLTREL24 = 50;  // the same, keeping a .got2 addend

// The trampoline templates; their 16-bit fields are filled by relocation.
constexpr uint32_t ppc_trampoline[] = {
    0x3d800000,  // lis 12,ha(target)
    0x398c0000,  // addi 12,12,lo(target)
    0x7d8903a6,  // mtctr 12
    0x4e800420,  // bctr
};
constexpr uint32_t ppc_shared_trampoline[] = {
    0x7c0802a6,  // mflr 0
    0x429f0005,  // bcl 20,31,.+4
    0x7d8802a6,  // mflr 12
    0x3d8c0000,  // addis 12,12,ha(target-here)
    0x398c0008,  // addi 12,12,lo(target-here)
    0x7c0803a6,  // mtlr 0
    0x7d8903a6,  // mtctr 12
    0x4e800420,  // bctr
};
static_assert(sizeof ppc_trampoline == 16 && sizeof ppc_shared_trampoline == 32);

// The relax-section slot of the PowerPC vectors. *again is true when
// trampolines were added; false means failure.
bool ppc_elf_relax_section(obx* input, obx_section* section, obx_link_info* info, bool* again);
