// Rewriting thread-pointer instructions into their displacement forms.
//
// A "@tls" operand marks the register operand of an X-form instruction
// (add, or an indexed load or store) that holds the thread pointer; once the
// variable's offset is known, the instruction becomes the D-form (or DS-form)
// with the same operation, whose displacement field the relocation then
// fills. A "@tprel" relocation on a D-form whose base is the thread pointer
// works the other way: the base goes and the displacement carries the whole
// address. Both rewriters leave the displacement 0.
//
// Field positions, with bit 0 the least significant: RT/RS at 21, RA at 16,
// RB at 11, the X-form extended opcode in bits 1-10.
#include "obx/powerpc/elf32-ppc-tls.h"

#include <cstdint>

namespace {

constexpr uint32_t rt_mask = 0x1fu << 21;
constexpr uint32_t ra_mask = 0x1fu << 16;

constexpr unsigned primary_opcode(uint32_t insn) { return insn >> 26; }
constexpr unsigned field_rt(uint32_t insn) { return (insn >> 21) & 31; }
constexpr unsigned field_ra(uint32_t insn) { return (insn >> 16) & 31; }
constexpr unsigned field_rb(uint32_t insn) { return (insn >> 11) & 31; }
constexpr unsigned extended_opcode(uint32_t insn) { return (insn >> 1) & 0x3ff; }
constexpr uint32_t opcode_bits(unsigned op) { return static_cast<uint32_t>(op) << 26; }

constexpr uint32_t at_tls_transform(uint32_t insn, unsigned reg) {
  if (primary_opcode(insn) != 31) return 0;

  // The thread-pointer operand drops out; when it sat in RA, RB becomes the
  // base. Register 0 asks only whether the instruction could be rewritten.
  uint32_t regs;
  if (reg == 0 || reg == field_rb(insn))
    regs = insn & (rt_mask | ra_mask);
  else if (reg == field_ra(insn))
    regs = (insn & rt_mask) | (field_rb(insn) << 16);
  else
    return 0;

  const unsigned xo = extended_opcode(insn);
  const unsigned xo_low = xo & 31;
  const unsigned xo_high = xo >> 5;
  uint32_t op;
  if (xo == 266) {
    op = opcode_bits(14);  // add -> addi
  } else if (xo_low == 23 && (xo_high < 14 || (xo_high >= 16 && xo_high < 24))) {
    // lwzx to sthux and lfsx to stfdux line up with the D-forms 32-45 and
    // 48-55, update forms included.
    op = opcode_bits(32 + xo_high);
  } else if ((insn & 0x6be) == 0x2a) {
    // ldx, ldux, stdx, stdux: bit 8 tells a store, bit 6 an update form,
    // which the DS-form carries in its low bits (ldu, stdu).
    op = opcode_bits((insn & 0x100) != 0 ? 62 : 58) | ((insn >> 6) & 1);
  } else if (xo == 341) {
    op = opcode_bits(58) | 2;  // lwax -> lwa
  } else {
    return 0;
  }
  return op | regs;
}

// The D-forms and DS-forms whose RA is a plain base register; the update
// forms are left out, since an update form with RA 0 is invalid.
constexpr bool has_plain_base(uint32_t insn) {
  switch (primary_opcode(insn)) {
    case 14:  // addi
    case 15:  // addis
    case 32:  // lwz
    case 34:  // lbz
    case 36:  // stw
    case 38:  // stb
    case 40:  // lhz
    case 42:  // lha
    case 44:  // sth
    case 46:  // lmw
    case 47:  // stmw
    case 48:  // lfs
    case 50:  // lfd
    case 52:  // stfs
    case 54:  // stfd
      return true;
    case 58:  // ld and lwa, not ldu
      return (insn & 3) != 1;
    case 62:  // std, not stdu or stq
      return (insn & 3) == 0 || (insn & 3) == 3;
    default:
      return false;
  }
}

constexpr uint32_t at_tprel_transform(uint32_t insn, unsigned reg) {
  if (field_ra(insn) == reg && has_plain_base(insn)) return insn & ~ra_mask;

  // ori/oris, xori/xoris, andi./andis. (24-29) read RS and write RA.
  const unsigned op_pair = primary_opcode(insn) >> 1;
  if (field_rt(insn) == reg && op_pair >= 12 && op_pair <= 14)
    // xori/xoris stay as written too: only the source register is redirected.
    return (insn & ~rt_mask) | (field_ra(insn) << 21);
  return 0;
}

// add 3,3,2 with the thread pointer in r2 -> addi 3,3,0.
static_assert(at_tls_transform(0x7c631214, 2) == 0x38630000);
// lwzx 3,2,4 with r2 in RA -> lwz 3,0(4).
static_assert(at_tls_transform(0x7c62202e, 2) == 0x80640000);
// ldux 3,4,2 -> ldu 3,0(4).
static_assert(at_tls_transform(0x7c64106a, 2) == 0xe8640001);
// lwz 3,8(2) -> lwz 3,8(0).
static_assert(at_tprel_transform(0x80620008, 2) == 0x80600008);

}  // namespace

uint32_t _obx_elf_ppc_at_tls_transform(uint32_t insn, unsigned reg) { return at_tls_transform(insn, reg); }

uint32_t _obx_elf_ppc_at_tprel_transform(uint32_t insn, unsigned reg) { return at_tprel_transform(insn, reg); }

uint32_t _obx_elf_amigaos_ppc_at_tls_transform(uint32_t insn, unsigned reg) { return at_tls_transform(insn, reg); }

uint32_t _obx_elf_amigaos_ppc_at_tprel_transform(uint32_t insn, unsigned reg) {
  return at_tprel_transform(insn, reg);
}
