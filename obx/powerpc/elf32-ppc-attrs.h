// Merging what a PowerPC input says about its calling conventions into the
// output of a link: the "gnu" object attributes for the floating-point
// ABI, the vector ABI and the small-structure return convention, and the
// ELF header flags.
//
// The first input sets the output's attributes and flags. A later input
// whose conventions conflict gets a warning per attribute, and the link goes
// on with the output's value; header flags that conflict stop it. Both
// PowerPC back ends share these.
#pragma once

#include <cstdint>

#include "obx/obx.h"

// e_flags bits with a meaning of their own.
constexpr uint32_t EF_PPC_EMB = 0x80000000;
constexpr uint32_t EF_PPC_RELOCATABLE = 0x00010000;
constexpr uint32_t EF_PPC_RELOCATABLE_LIB = 0x00008000;
// The bits every input must have alike.
constexpr uint32_t EF_PPC_MUST_AGREE = ~(EF_PPC_EMB | EF_PPC_RELOCATABLE | EF_PPC_RELOCATABLE_LIB);
static_assert(EF_PPC_MUST_AGREE == 0x7ffe7fff);

// The gnu-vendor attribute tags merged here.
constexpr unsigned Tag_GNU_Power_ABI_FP = 4;
constexpr unsigned Tag_GNU_Power_ABI_Vector = 8;
constexpr unsigned Tag_GNU_Power_ABI_Struct_Return = 12;

// The merge-private-data slot of the PowerPC vectors: true when either file
// is not a PowerPC ELF file; false when the byte orders differ, or (with
// error 16) when the header flags cannot be combined.
bool ppc_elf_merge_private_obx_data(obx* input, obx* output);
// Always true: conflicts are warnings.
bool ppc_elf_merge_obj_attributes(obx* input, obx* output);
