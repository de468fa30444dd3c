// Instruction rewriters for PowerPC thread-local-storage code.
//
// Code that reaches a thread-local variable through the thread pointer is
// written with an indexed instruction ("add 3,3,2", "lwzx 3,4,2") or with a
// displacement instruction that names the pointer register. When the offset
// of the variable becomes known, the link layer turns such an instruction
// into one that carries the offset in its 16-bit displacement instead; the
// assembler asks the first rewriter (with register 0) whether an instruction
// may take a "@tls" operand at all.
//
// Each rewriter takes an instruction word and the register that holds the
// thread pointer, and gives the rewritten word with a zero displacement, or
// 0 when the instruction cannot be rewritten. The AmigaOS back end has its
// own copies under its own names; they behave exactly like the generic ones.
#pragma once

#include <cstdint>

// An X-form instruction that adds or indexes by `reg` becomes the matching
// D-form: add to addi, lwzx to lwz, ldux to ldu, lwax to lwa and so on.
// With `reg` 0 any RB is taken as the thread-pointer operand.
uint32_t _obx_elf_ppc_at_tls_transform(uint32_t insn, unsigned reg);

// A D-form instruction whose base register is `reg` loses that base; an
// ori/oris, xori/xoris or andi./andis. whose source is `reg` takes its
// target register as source instead.
uint32_t _obx_elf_ppc_at_tprel_transform(uint32_t insn, unsigned reg);

uint32_t _obx_elf_amigaos_ppc_at_tls_transform(uint32_t insn, unsigned reg);
uint32_t _obx_elf_amigaos_ppc_at_tprel_transform(uint32_t insn, unsigned reg);
