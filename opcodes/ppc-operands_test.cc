// The insertion and extraction functions: their checks and messages, and
// that every split or mapped field decodes back to the value encoded.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "opcodes/ppc-forms.h"
#include "opcodes/ppc-operands.h"
#include "opcodes/ppc.h"

namespace {

using namespace ppc_operand_index;

// Checks operand encoding and decoding against hand-built instruction words. Two helpers pick a
// row of powerpc_operands by index, run it through ppc_encode_operand or ppc_decode_operand, and
// turn the message and invalid out parameters into plain values. The tests start from a base word,
// insert one operand and compare the resulting word, message or flag, and many then decode the
// word again. Where a check or a copy depends on another field, that field must already be in the
// base word, so registers are placed with with_rt and with_ra first.
struct inserted {
  uint64_t insn;
  // Empty when the insertion reported nothing.
  std::string msg;
};

// Returns the word even when there is a message, because several tests pin down what a rejected
// value leaves behind.
inserted insert(const uint8_t index, uint64_t insn, int64_t value, ppc_cpu_t cpu) {
  const char* msg = nullptr;
  const uint64_t out = ppc_encode_operand(insn, &powerpc_operands[index], value, cpu, &msg);
  return {out, msg != nullptr ? msg : ""};
}

// Pass no invalid pointer when just the value matters. The flag starts at 0, so a decoder that
// accepts the word need not touch it.
int64_t extract(const uint8_t index, uint64_t insn, ppc_cpu_t cpu, bool* invalid = nullptr) {
  int bad = 0;
  const int64_t v = ppc_decode_operand(insn, &powerpc_operands[index], cpu, &bad);
  if (invalid != nullptr) *invalid = bad != 0;
  return v;
}

// Primary opcode 16 in the top six bits. BO occupies bits 21-25 counted from the least significant
// bit, hence the shifts by 21 below.
constexpr uint64_t BC = 0x40000000;        // bc with every field 0
constexpr uint64_t BO16 = BC | (0x10ull << 21);  // bdnz
constexpr uint64_t BO_CR_TRUE = BC | (0x0cull << 21);
constexpr uint64_t BCCTR = 0x4c000420;
constexpr uint64_t MTCRF = 0x7c000120;
// MTCRF plus bit 20, which marks the form that moves a single CR field.
constexpr uint64_t MTOCRF = 0x7c100120;
constexpr uint64_t MFCR = 0x7c000026;
constexpr uint64_t RLWINM = 0x54000000;
// An SPR number is stored with its halves swapped: the low five bits at bit 16, the high five at
// bit 11. 256 is 8 * 32, so it contributes 8 << 11 = 0x4000 and leaves the low half free for the
// SPRG tests.
constexpr uint64_t MFSPRG = 0x7c0042a6;    // mfspr with SPR 256
constexpr uint64_t MTSPRG = 0x7c0043a6;    // mtspr with SPR 256
constexpr uint64_t E_ADDI = 0x18008000;
constexpr uint64_t SE_MR = 0x0100;
constexpr uint64_t MFTB = 0x7c0002e6;
constexpr uint64_t SYNC = 0x7c0004ac;

// These helpers OR the register in, so the field must be 0 beforehand.
uint64_t with_rt(uint64_t insn, uint64_t rt) { return insn | (rt << 21); }
uint64_t with_ra(uint64_t insn, uint64_t ra) { return insn | (ra << 16); }
uint64_t bo_of(uint64_t insn) { return (insn >> 21) & 0x1f; }

TEST(PpcOperands, BranchHintsIsa2UseTheAtBits) {
  // bdnz- forward on POWER4: BO 0x10 becomes 0x18, the displacement is kept.
  EXPECT_EQ(insert(BDM, BO16, 8, cpu_power4).insn, BC | (0x18ull << 21) | 8);
  // For bdnz the two hint bits are 0x08 and 0x01 of BO: "-" sets the first (0x10 to 0x18), "+"
  // sets both (0x10 to 0x19).
  EXPECT_EQ(insert(BDP, BO16, 8, cpu_power4).insn, BC | (0x19ull << 21) | 8);
  // bt-/bt+ on an ISA-2 processor of another family.
  EXPECT_EQ(bo_of(insert(BDM, BO_CR_TRUE, -8, cpu_e500mc).insn), 0x0eu);
  // For a branch on a CR bit the hint bits are the lowest two instead, so 0x0c becomes 0x0e for
  // "-" and 0x0f for "+".
  EXPECT_EQ(bo_of(insert(BDP, BO_CR_TRUE, -8, cpu_titan).insn), 0x0fu);
  // BO values without a hint slot stay as they are.
  EXPECT_EQ(bo_of(insert(BDP, BC | (0x14ull << 21), 8, cpu_power4).insn), 0x14u);
}

// The y bit reverses the default prediction, which is taken for a backward branch and not taken
// for a forward one. The hint therefore cannot be encoded without knowing the sign of the
// displacement.
TEST(PpcOperands, BranchHintsBeforeIsa2UseTheYBit) {
  // "-": y set for a backward target only; "+": for a forward one only.
  EXPECT_EQ(insert(BDM, BO16, -8, cpu_ppc).insn, BO16 | (1ull << 21) | 0xfff8);
  // A forward branch is already predicted not taken, so "-" leaves y clear.
  EXPECT_EQ(insert(BDM, BO16, 8, cpu_ppc).insn, BO16 | 8);
  EXPECT_EQ(insert(BDP, BO16, 8, cpu_ppc).insn, BO16 | (1ull << 21) | 8);
  EXPECT_EQ(insert(BDP, BO16, -8, cpu_ppc).insn, BO16 | 0xfff8);
  // A displacement of 0 counts as forward, so "+" sets y.
  EXPECT_EQ(insert(BDPA, BO16, 0, cpu_ppc).insn, BO16 | (1ull << 21));
}

// Decoding must reject a word whose hint differs from the operand's, so that the disassembler can
// tell the "+" and "-" forms apart.
TEST(PpcOperands, HintedDisplacementsDecodeOnlyWithTheirHint) {
  struct probe {
    uint8_t op;
    uint64_t insn;
    ppc_cpu_t cpu;
    bool invalid;
  };
  // The cpu_power4 rows are judged on the hint bits alone. The cpu_ppc rows weigh y against the
  // sign: BO 0x11 with displacement 8 is a forward branch with y set, hence "+", while the same BO
  // with 0xfff8 is "-".
  const probe probes[] = {
      {BDM, BC | (0x18ull << 21) | 8, cpu_power4, false},
      {BDP, BC | (0x18ull << 21) | 8, cpu_power4, true},
      {BDP, BC | (0x19ull << 21) | 8, cpu_power4, false},
      {BDM, BC | (0x0eull << 21) | 8, cpu_power4, false},
      {BDP, BC | (0x0full << 21) | 8, cpu_power4, false},
      {BDM, BO16 | 8, cpu_power4, true},  // no hint at all
      {BDM, BO16 | (1ull << 21) | 0xfff8, cpu_ppc, false},
      {BDM, BO16 | 8, cpu_ppc, false},
      {BDM, BO16 | (1ull << 21) | 8, cpu_ppc, true},
      {BDP, BO16 | (1ull << 21) | 8, cpu_ppc, false},
      {BDP, BO16 | 0xfff8, cpu_ppc, false},
      {BDP, BO16 | 8, cpu_ppc, true},
  };
  for (const probe& p : probes) {
    bool invalid;
    const int64_t v = extract(p.op, p.insn, p.cpu, &invalid);
    EXPECT_EQ(invalid, p.invalid) << std::hex << p.insn;
    // The displacement is decoded even when the hint does not match. Bit 0x8000 is its sign.
    EXPECT_EQ(v, (p.insn & 0x8000) ? -8 : 8);
  }
}

// The two rule sets disagree on which BO bits must be 0, so each value carries one verdict for
// processors before ISA 2 and one for those from ISA 2 on.
TEST(PpcOperands, BoValidity) {
  struct probe {
    int64_t bo;
    bool valid_old, valid_isa2;
  };
  // For example 0x01 is 00001: the last bit is y under the old rule but must be 0 under the new
  // one. 0x18 is 11000: bit 0x08 must be 0 under the old rule but is a hint bit under the new one.
  // 0x15 and 0x1c set a reserved bit under both.
  const probe probes[] = {
      {0x15, false, false}, {0x14, true, true}, {0x01, true, false}, {0x00, true, true},
      {0x06, false, true},  {0x04, true, true}, {0x18, false, true}, {0x10, true, true},
      {0x1c, false, false}, {0x0c, true, true}, {0x0d, true, true},
  };
  for (const probe& p : probes) {
    EXPECT_EQ(insert(BO, BC, p.bo, cpu_ppc).msg.empty(), p.valid_old) << p.bo;
    EXPECT_EQ(insert(BO, BC, p.bo, cpu_power4).msg.empty(), p.valid_isa2) << p.bo;
    if (!p.valid_old) EXPECT_EQ(insert(BO, BC, p.bo, cpu_ppc).msg, "invalid conditional option");
    // The field is set whatever the verdict.
    EXPECT_EQ(bo_of(insert(BO, BC, p.bo, cpu_ppc).insn), static_cast<uint64_t>(p.bo));
    // Decoding has to reach the same verdict as encoding for each processor.
    bool invalid;
    extract(BO, BC | (static_cast<uint64_t>(p.bo) << 21), cpu_ppc, &invalid);
    EXPECT_EQ(!invalid, p.valid_old) << p.bo;
    extract(BO, BC | (static_cast<uint64_t>(p.bo) << 21), cpu_power4, &invalid);
    EXPECT_EQ(!invalid, p.valid_isa2) << p.bo;
    // The catch-all dialect of the disassembler takes either rule.
    extract(BO, BC | (static_cast<uint64_t>(p.bo) << 21), ~cpu_any, &invalid);
    EXPECT_EQ(!invalid, p.valid_old || p.valid_isa2) << p.bo;
  }
}

// bcctr takes its target from the counter, so a BO that also decrements it is refused. Bit 0x04
// clear means decrement: 16 (10000) fails, while 20 (10100) and 12 (01100) pass.
TEST(PpcOperands, BoCounterAndHintChecks) {
  EXPECT_EQ(insert(BO, BCCTR, 16, cpu_ppc).msg, "invalid counter access");
  EXPECT_EQ(insert(BO, BCCTR, 20, cpu_ppc).msg, "");
  EXPECT_EQ(insert(BO, BCCTR, 12, cpu_ppc).msg, "");
  // bclr may decrement the counter.
  EXPECT_EQ(insert(BO, 0x4c000020, 16, cpu_ppc).msg, "");
  // 13 is 12 with the lowest bit set, and that bit belongs to the + or - modifier here.
  EXPECT_EQ(insert(BOE, BC, 13, cpu_ppc).msg, "attempt to set y bit when using + or - modifier");
  EXPECT_EQ(insert(BOE, BC, 12, cpu_ppc).msg, "");
  EXPECT_EQ(insert(BOE, BCCTR, 16, cpu_ppc).msg, "invalid counter access");
  // 0x15 has the lowest bit set too, so this also fixes which message wins: the invalid option,
  // not the y bit.
  EXPECT_EQ(insert(BOE, BC, 0x15, cpu_ppc).msg, "invalid conditional option");
  // The y bit is masked off on decoding: 0x0d becomes 0x0c.
  EXPECT_EQ(extract(BOE, BC | (0x0dull << 21), cpu_ppc), 0x0c);
}

TEST(PpcOperands, CrFieldMasks) {
  // mtcrf with one field becomes mtocrf on POWER4 only.
  EXPECT_EQ(insert(FXM, with_rt(MTCRF, 3), 0x80, cpu_power4).insn, with_rt(MTCRF, 3) | (1ull << 20) | (0x80ull << 12));
  // Without POWER4 the word keeps the plain mtcrf form, even for one field.
  EXPECT_EQ(insert(FXM, MTCRF, 0x80, cpu_ppc).insn, MTCRF | (0x80ull << 12));
  // 0x81 names two CR fields, which the one-field form cannot express.
  EXPECT_EQ(insert(FXM, MTCRF, 0x81, cpu_power4).insn, MTCRF | (0x81ull << 12));
  // mfcr under cpu_any with one field: the one-field form.
  EXPECT_EQ(insert(FXM4, MFCR, 0x20, cpu_any).insn, MFCR | (1ull << 20) | (0x20ull << 12));
  // A bad mask on mfcr is dropped, leaving the plain instruction that reads the whole register.
  const inserted bad_mfcr = insert(FXM4, MFCR, 0x81, cpu_power4);
  EXPECT_EQ(bad_mfcr.msg, "ignoring invalid mfcr mask");
  EXPECT_EQ(bad_mfcr.insn, MFCR);
  // mfcr with the mask left out.
  EXPECT_EQ(insert(FXM4, MFCR, 0, cpu_power4).insn, MFCR);
  // The one-field form needs exactly one mask bit: 0 has none, 3 and 0x81 have two. A rejected
  // mask leaves the word unchanged.
  for (int64_t v : {0, 3, 0x81}) {
    const inserted r = insert(FXM, MTOCRF, v, cpu_power4);
    EXPECT_EQ(r.msg, "invalid mask field") << v;
    EXPECT_EQ(r.insn, MTOCRF);
  }
  EXPECT_EQ(insert(FXM, MTOCRF, 0x10, cpu_power4).insn, MTOCRF | (0x10ull << 12));

  bool invalid;
  EXPECT_EQ(extract(FXM, MTOCRF | (0x10ull << 12), cpu_power4, &invalid), 0x10);
  EXPECT_FALSE(invalid);
  extract(FXM, MTOCRF | (0x11ull << 12), cpu_power4, &invalid);
  EXPECT_TRUE(invalid);
  // An empty mask in the one-field form is as invalid as one with two bits.
  extract(FXM, MTOCRF, cpu_power4, &invalid);
  EXPECT_TRUE(invalid);
  // Without bit 20 mfcr has no mask operand, so any mask bit there makes the word invalid.
  extract(FXM4, MFCR | (0x11ull << 12), cpu_power4, &invalid);
  EXPECT_TRUE(invalid);
  // Plain mtcrf accepts several fields, so the same mask is fine here.
  extract(FXM, MTCRF | (0x11ull << 12), cpu_power4, &invalid);
  EXPECT_FALSE(invalid);
}

// One 32-bit mask stands for the two fields MB and ME, the first and last set bit counted from the
// most significant end. That works just for a single run of ones, which may wrap around.
TEST(PpcOperands, RotateMaskAsOneValue) {
  struct probe {
    int64_t mask;
    uint64_t mb, me;
    bool ok;
  };
  // 0x0000ff00 runs from bit 16 to bit 23. 0xff0000ff starts at 24, wraps past 31 and ends at 7,
  // so MB exceeds ME. 0x0ff0ff00 has two runs and is refused. -1 is taken as 32 ones.
  const probe probes[] = {
      {0x0000ff00, 16, 23, true}, {0xff0000ff, 24, 7, true},  {0xffffffff, 0, 31, true},
      {0x80000000, 0, 0, true},   {0x00000001, 31, 31, true}, {0x0ff0ff00, 0, 0, false},
      {0x00ff00ff, 0, 0, false},  {-1, 0, 31, true},
  };
  for (const probe& p : probes) {
    const inserted r = insert(MBE, RLWINM, p.mask, cpu_ppc);
    if (!p.ok) {
      EXPECT_EQ(r.msg, "illegal bitmask") << std::hex << p.mask;
      // mb and me are placeholders in the rejected rows.
      continue;
    }
    EXPECT_EQ(r.msg, "") << std::hex << p.mask;
    EXPECT_EQ((r.insn >> 6) & 0x1f, p.mb) << std::hex << p.mask;
    EXPECT_EQ((r.insn >> 1) & 0x1f, p.me) << std::hex << p.mask;
    bool invalid;
    // Decoding yields an unsigned 32-bit mask, so the -1 row comes back as 0xffffffff.
    EXPECT_EQ(extract(MBE, r.insn, cpu_ppc, &invalid), p.mask & 0xffffffff);
    EXPECT_TRUE(invalid);  // the disassembler prints MB, ME instead
  }
  // An all-zero mask has no first or last set bit to encode.
  const inserted zero = insert(MBE, RLWINM, 0, cpu_ppc);
  EXPECT_EQ(zero.msg, "illegal bitmask");
  EXPECT_EQ(zero.insn, RLWINM);
}

// lswi fills one register per four bytes, rounded up, starting at rt and wrapping from r31 to r0.
// The address register must not be among them.
TEST(PpcOperands, LswiLoadRange) {
  const uint64_t lswi = 0x7c0004aa;
  struct probe {
    uint64_t rt, ra;
    int64_t nb;
    bool ok;
    uint64_t field;
  };
  // With rt 5 and 16 bytes, 16 / 4 = 4 registers are loaded, r5 to r8. A single byte still
  // occupies all of r5, so the last row fails.
  const probe probes[] = {
      {5, 4, 16, true, 16},   // r5-r8
      {5, 7, 16, false, 16},  // r5-r8 covers r7
      {5, 9, 16, true, 16},
      {5, 4, 0, true, 0},     // 32 bytes: r5-r12
      {0, 7, 0, false, 0},    // r0-r7
      {30, 1, 16, false, 16}, // r30, r31, r0, r1: wraps onto r1
      {30, 2, 16, true, 16},
      {5, 5, 1, false, 1},
  };
  for (const probe& p : probes) {
    const inserted r = insert(NBI, with_ra(with_rt(lswi, p.rt), p.ra), p.nb, cpu_ppc);
    EXPECT_EQ(r.msg.empty(), p.ok) << p.rt << "," << p.ra << "," << p.nb;
    if (!p.ok) EXPECT_EQ(r.msg, "address register in load range");
    // The count is stored despite the message, and 0 stays 0 rather than becoming 32.
    EXPECT_EQ((r.insn >> 11) & 0x1f, p.field);
  }
  // A stored count of 0 decodes as 32 through NBI.
  EXPECT_EQ(extract(NBI, lswi, cpu_ppc), 32);
  EXPECT_EQ(extract(NB, lswi | (7ull << 11), cpu_ppc), 7);
}

TEST(PpcOperands, RegisterConstraints) {
  const uint64_t rt3 = with_rt(0x84000000, 3);  // lwzu r3,...
  // A load with update writes both registers, so the address register may be neither 0 nor the
  // target.
  EXPECT_EQ(insert(RAL, rt3, 3, cpu_ppc).msg, "invalid register operand when updating");
  EXPECT_EQ(insert(RAL, rt3, 0, cpu_ppc).msg, "invalid register operand when updating");
  EXPECT_EQ(insert(RAL, rt3, 4, cpu_ppc).msg, "");
  EXPECT_EQ(insert(RAL, rt3, 4, cpu_ppc).insn, with_ra(rt3, 4));
  EXPECT_EQ(insert(RAS, rt3, 0, cpu_ppc).msg, "invalid register operand when updating");
  // RAS rejects register 0 but, unlike RAL, allows the same register in both places.
  EXPECT_EQ(insert(RAS, rt3, 3, cpu_ppc).msg, "");
  const uint64_t lmw5 = with_rt(0xb8000000, 5);
  EXPECT_EQ(insert(RAM, lmw5, 5, cpu_ppc).msg, "index register in load range");
  // lmw loads from its first register up to r31, so with r5 every register from 5 up is in range
  // and 4 is the highest one allowed.
  EXPECT_EQ(insert(RAM, lmw5, 6, cpu_ppc).msg, "index register in load range");
  EXPECT_EQ(insert(RAM, lmw5, 4, cpu_ppc).msg, "");
  EXPECT_EQ(insert(RAQ, rt3, 3, cpu_ppc).msg, "source and target register operands must be different");
  // RAQ, unlike RAL, accepts register 0.
  EXPECT_EQ(insert(RAQ, rt3, 0, cpu_ppc).msg, "");
  EXPECT_EQ(insert(RBX, rt3, 3, cpu_ppc).msg, "source and target register operands must be different");
  EXPECT_EQ(insert(RBX, rt3, 4, cpu_ppc).insn, rt3 | (4ull << 11));
}

TEST(PpcOperands, SprgNumbers) {
  const uint64_t rt3 = with_rt(MFSPRG, 3);
  // Reads of SPRG0-3 go to SPR 272-275, of SPRG4-7 to 260-263; writes to 272-279.
  EXPECT_EQ(insert(SPRG, rt3, 2, cpu_ppc).insn, rt3 | (0x12ull << 16));
  EXPECT_EQ(insert(SPRG, rt3, 5, cpu_ppc).msg, "invalid sprg number");
  // These processors have SPRG4-7, which others refuse above. A read of SPRG5 uses 256 + 5 = 261.
  for (ppc_cpu_t cpu : {cpu_booke, cpu_405, cpu_vle}) {
    const inserted r = insert(SPRG, rt3, 5, cpu);
    EXPECT_EQ(r.msg, "");
    EXPECT_EQ(r.insn, rt3 | (0x05ull << 16));
  }
  // The direction comes from the instruction word, so writing SPRG5 uses 256 + 0x15 = 277 instead
  // of 261.
  EXPECT_EQ(insert(SPRG, MTSPRG, 5, cpu_booke).insn, MTSPRG | (0x15ull << 16));
  EXPECT_EQ(insert(SPRG, rt3, 8, cpu_booke).msg, "invalid sprg number");
  EXPECT_EQ(insert(SPRG, rt3, -1, cpu_booke).msg, "invalid sprg number");

  struct probe {
    uint64_t insn;
    ppc_cpu_t cpu;
    bool invalid;
    int64_t value;
  };
  // The value is the low three bits of the field even when the word is invalid, so 0x18 gives 0. A
  // read through 0x14 (SPR 276) is accepted where SPRG4-7 exist, but 0x03 (SPR 259) is not, and
  // 0x05 is wrong for a write.
  const probe probes[] = {
      {MFSPRG | (0x12ull << 16), cpu_ppc, false, 2},
      {MFSPRG | (0x05ull << 16), cpu_ppc, true, 5},
      {MFSPRG | (0x05ull << 16), cpu_booke, false, 5},
      {MFSPRG | (0x14ull << 16), cpu_ppc, true, 4},
      {MFSPRG | (0x14ull << 16), cpu_booke, false, 4},
      {MFSPRG | (0x03ull << 16), cpu_booke, true, 3},
      {MFSPRG | (0x18ull << 16), cpu_booke, true, 0},
      {MTSPRG | (0x15ull << 16), cpu_booke, false, 5},
      {MTSPRG | (0x05ull << 16), cpu_booke, true, 5},
  };
  for (const probe& p : probes) {
    bool invalid;
    EXPECT_EQ(extract(SPRG, p.insn, p.cpu, &invalid), p.value) << std::hex << p.insn;
    EXPECT_EQ(invalid, p.invalid) << std::hex << p.insn;
  }
}

TEST(PpcOperands, TimeBaseDefault) {
  // 0 stands for an omitted operand and selects 268. Decoding maps 268 back to 0, whereas 269
  // stays explicit in both directions.
  EXPECT_EQ(insert(TBR, MFTB, 0, cpu_ppc).insn, MFTB | SPR_FIELD(268));
  EXPECT_EQ(insert(TBR, MFTB, 269, cpu_ppc).insn, MFTB | SPR_FIELD(269));
  EXPECT_EQ(extract(TBR, MFTB | SPR_FIELD(268), cpu_ppc), 0);
  EXPECT_EQ(extract(TBR, MFTB | SPR_FIELD(269), cpu_ppc), 269);
  EXPECT_EQ(insert(SPR, 0x7c0002a6, 8, cpu_ppc).insn, 0x7c0802a6u);  // mflr
  // The low half 0x0c sits at bit 16 and the high half 8 at bit 11: 8 * 32 + 12 = 268. The plain
  // SPR row does not turn 268 into 0.
  EXPECT_EQ(extract(SPR, 0x7c0c42a6, cpu_ppc), 268);
}

// An encodable value has one free byte, UI8, at the byte position given by SCL, and the other
// three bytes all 0x00 (F clear) or all 0xff (F set).
TEST(PpcOperands, VleScaledImmediates) {
  struct probe {
    int64_t value;
    uint64_t fields;  // F, SCL, UI8
  };
  // F is 0x400 and SCL starts at 0x100. So 0xffff12ff has byte 0x12 at position 1 among ones:
  // 0x400 + 0x100 + 0x12 = 0x512. -1 uses position 0 with byte 0xff, giving 0x4ff.
  const probe probes[] = {
      {0x00000012, 0x012}, {0xffffff80, 0x480}, {-128, 0x480},      {0x00001200, 0x112},
      {0xffff12ff, 0x512}, {0x00120000, 0x212}, {0xff12ffff, 0x612}, {0x12000000, 0x312},
      {0x12ffffff, 0x712}, {0, 0x000},          {-1, 0x4ff},
  };
  for (const probe& p : probes) {
    const inserted r = insert(SCLSCI8, E_ADDI, p.value, cpu_vle);
    EXPECT_EQ(r.msg, "") << std::hex << p.value;
    EXPECT_EQ(r.insn, E_ADDI | p.fields) << std::hex << p.value;
    // Compared as 32-bit values, since 0xffffff80 and -128 are different 64-bit inputs with the
    // same encoding.
    EXPECT_EQ(static_cast<uint32_t>(extract(SCLSCI8, r.insn, cpu_vle)), static_cast<uint32_t>(p.value));
    // The negating row must produce the same fields when given the negated value.
    const inserted n = insert(SCLSCI8N, E_ADDI, -p.value, cpu_vle);
    EXPECT_EQ(n.insn, E_ADDI | p.fields) << std::hex << p.value;
    EXPECT_EQ(static_cast<uint32_t>(extract(SCLSCI8N, n.insn, cpu_vle)), static_cast<uint32_t>(-p.value));
  }
  // Each of these has at least two bytes that differ from either possible filler.
  for (int64_t bad : {0x00120001ll, 0x00000101ll, 0x12340000ll, 0xfffe00ffll}) {
    const inserted r = insert(SCLSCI8, E_ADDI, bad, cpu_vle);
    EXPECT_EQ(r.msg, "illegal immediate value") << std::hex << bad;
    EXPECT_EQ(r.insn, E_ADDI);
  }
}

TEST(PpcOperands, VleRegisterMaps) {
  // RX and RY squeeze sixteen registers into four bits: r0-r7 keep their number and r24-r31 become
  // 8-15, so r24 is stored as 24 - 16 = 8.
  for (uint8_t op : {RX, RY}) {
    const int shift = op == RX ? 0 : 4;
    for (int64_t reg = 0; reg < 32; ++reg) {
      const inserted r = insert(op, SE_MR, reg, cpu_vle);
      const bool ok = reg < 8 || reg >= 24;
      EXPECT_EQ(r.msg, ok ? "" : "invalid register") << reg;
      if (!ok) {
        // A bad register returns 0 for the whole word, not the word passed in.
        EXPECT_EQ(r.insn, 0u) << reg;
        continue;
      }
      EXPECT_EQ(r.insn, SE_MR | (static_cast<uint64_t>(reg < 8 ? reg : reg - 16) << shift));
      EXPECT_EQ(extract(op, r.insn, cpu_vle), reg);
    }
  }
  // ARX and ARY cover the registers in between: r8-r23 are stored as 0-15.
  for (uint8_t op : {ARX, ARY}) {
    const int shift = op == ARX ? 0 : 4;
    for (int64_t reg = 0; reg < 32; ++reg) {
      const inserted r = insert(op, SE_MR, reg, cpu_vle);
      const bool ok = reg >= 8 && reg < 24;
      EXPECT_EQ(r.msg, ok ? "" : "invalid register") << reg;
      EXPECT_EQ(r.insn, ok ? SE_MR | (static_cast<uint64_t>(reg - 8) << shift) : 0) << reg;
      if (ok) EXPECT_EQ(extract(op, r.insn, cpu_vle), reg);
    }
  }
}

// Inserting this operand also adjusts the two-bit field at bit 21, so that field must be in the
// word first. From 2 it becomes 0 for a value of 0 or 2, and 1 for a value of 1.
TEST(PpcOperands, SyncEField) {
  const uint64_t l2 = SYNC | (2ull << 21);
  EXPECT_EQ(insert(ESYNC, l2, 0, cpu_e6500).insn, SYNC);
  // A field value of 1 is left alone when the operand is 0.
  EXPECT_EQ(insert(ESYNC, SYNC | (1ull << 21), 0, cpu_e6500).insn, SYNC | (1ull << 21));
  EXPECT_EQ(insert(ESYNC, l2, 1, cpu_e6500).insn, SYNC | (1ull << 16) | (1ull << 21));
  EXPECT_EQ(insert(ESYNC, l2, 2, cpu_e6500).insn, SYNC | (2ull << 16));
  // Only four bits are stored, so 0x1f is cut to 0xf.
  EXPECT_EQ(insert(ESYNC, SYNC, 0x1f, cpu_e6500).insn, SYNC | (0xfull << 16));
}

// One logical bit is stored twice, in bits 8 and 9, so 0 gives 00 and 1 gives 11.
TEST(PpcOperands, DoublewordSelect) {
  const uint64_t xxpermdi = 0xf0000050;
  EXPECT_EQ(insert(DMEX, xxpermdi, 0, cpu_vsx).insn, xxpermdi);
  EXPECT_EQ(insert(DMEX, xxpermdi, 1, cpu_vsx).insn, xxpermdi | 0x300);
  const inserted bad = insert(DMEX, xxpermdi, 2, cpu_vsx);
  EXPECT_EQ(bad.msg, "invalid constant");
  // A value of 2 draws a message but is still stored like 1.
  EXPECT_EQ(bad.insn, xxpermdi | 0x300);
  bool invalid;
  EXPECT_EQ(extract(DMEX, xxpermdi | 0x300, cpu_vsx, &invalid), 1);
  EXPECT_FALSE(invalid);
  EXPECT_EQ(extract(DMEX, xxpermdi, cpu_vsx, &invalid), 0);
  EXPECT_FALSE(invalid);
  // The two copies differ, so no value could have produced this word.
  extract(DMEX, xxpermdi | 0x100, cpu_vsx, &invalid);
  EXPECT_TRUE(invalid);
}

TEST(PpcOperands, NegatedImmediates) {
  EXPECT_EQ(insert(NSI, 0x38000000, 1, cpu_ppc).insn, 0x3800ffffu);
  // -32768 is the lowest 16-bit immediate, so 32768 is the largest value that can be subtracted.
  EXPECT_EQ(insert(NSI, 0x38000000, 32768, cpu_ppc).insn, 0x38008000u);
  // INT64_MIN has no positive counterpart. The low 16 bits of its negation modulo 2^64 are 0, so
  // the word does not change.
  EXPECT_EQ(insert(NSI, 0x38000000, INT64_MIN, cpu_ppc).insn, 0x38000000u);
  bool invalid;
  EXPECT_EQ(extract(NSI, 0x3800ffff, cpu_ppc, &invalid), 1);
  EXPECT_TRUE(invalid);  // the disassembler prints addi, not subi
  // -1 is 0xffff in 16 bits: the upper five go to bit 21 and the lower eleven stay in place.
  EXPECT_EQ(insert(VLENSIMM, 0, 1, cpu_vle).insn, (0x1full << 21) | 0x7ff);
  EXPECT_EQ(extract(VLENSIMM, (0x1full << 21) | 0x7ff, cpu_vle, &invalid), 1);
  EXPECT_TRUE(invalid);
}

// These operands ignore the value passed and duplicate a register field already in the word, so
// the source field has to be encoded first.
TEST(PpcOperands, FakeOperandsCopyFields) {
  const uint64_t crxor = 0x4c000182 | (5ull << 21);
  EXPECT_EQ(insert(BAT, crxor, 0, cpu_ppc).insn, crxor | (5ull << 16));
  const uint64_t cror = 0x4c000382 | (5ull << 16);
  EXPECT_EQ(insert(BBA, cror, 0, cpu_ppc).insn, cror | (5ull << 11));
  const uint64_t orx = 0x7c000378 | (9ull << 21);
  EXPECT_EQ(insert(RBS, orx, 0, cpu_ppc).insn, orx | (9ull << 11));
  // 45 is 32 + 13, so it exercises the extension bit, which is stored apart from the low five.
  const uint64_t xx = insert(XA6, 0xf0000000, 45, cpu_vsx).insn;
  EXPECT_EQ(insert(XB6S, xx, 0, cpu_vsx).insn, insert(XB6, xx, 45, cpu_vsx).insn);

  struct probe {
    uint8_t op;
    uint64_t same, different;
  };
  // Decoding accepts a word just when both copies agree. In the XB6S row 45 and 13 differ only in
  // the extension bit, so comparing the low five bits would miss the mismatch.
  const probe probes[] = {
      {BAT, crxor | (5ull << 16), crxor | (4ull << 16)},
      {BBA, cror | (5ull << 11), cror | (4ull << 11)},
      {RBS, orx | (9ull << 11), orx | (8ull << 11)},
      {XB6S, insert(XB6, xx, 45, cpu_vsx).insn, insert(XB6, xx, 13, cpu_vsx).insn},
  };
  for (const probe& p : probes) {
    bool invalid;
    extract(p.op, p.same, cpu_any, &invalid);
    EXPECT_FALSE(invalid) << int(p.op);
    extract(p.op, p.different, cpu_any, &invalid);
    EXPECT_TRUE(invalid) << int(p.op);
  }
}

// Split and biased fields: every value in range lands only in the field's
// bits and decodes back.
TEST(PpcOperands, SplitFieldsRoundTrip) {
  struct field_case {
    uint8_t op;
    int64_t lo, hi, step;
    // The instruction bits this operand may touch.
    uint64_t bits;
  };
  // The steps of 2 and 4 follow scaled fields whose lowest value bits are not stored. The steps of
  // 3 and 7 thin out wide ranges, and OIMM starts at 1 because its 32 values are stored less one.
  const field_case cases[] = {
      {SH6, 0, 63, 1, 0xf802},
      {MB6, 0, 63, 1, 0x07e0},
      {XT6, 0, 63, 1, 0x03e00001},
      {XA6, 0, 63, 1, 0x001f0004},
      {XB6, 0, 63, 1, 0x0000f802},
      {XC6, 0, 63, 1, 0x000007c8},
      {SPR, 0, 1023, 1, 0x001ff800},
      {LI20, -0x80000, 0x7ffff, 7, 0x001f7fff},
      {VLESIMM, -0x8000, 0x7fff, 3, 0x03e007ff},
      {VLEUIMM, 0, 0xffff, 3, 0x03e007ff},
      {VLEUIMML, 0, 0xffff, 3, 0x001f07ff},
      {OIMM, 1, 32, 1, 0x01f0},
      {SD4H, 0, 30, 2, 0x0f00},
      {SD4W, 0, 60, 4, 0x0f00},
      {B8, -256, 254, 2, 0x00ff},
  };
  for (const field_case& c : cases) {
    for (int64_t v = c.lo; v <= c.hi; v += c.step) {
      // Inserting into 0 means every set bit in the result comes from the operand.
      const inserted r = insert(c.op, 0, v, cpu_vle | cpu_vsx);
      // ASSERT ends the test at the first failure rather than repeating it for a whole range.
      ASSERT_EQ(r.msg, "") << int(c.op) << " " << v;
      ASSERT_EQ(r.insn & ~c.bits, 0u) << int(c.op) << " " << v;
      ASSERT_EQ(extract(c.op, r.insn, cpu_vle | cpu_vsx), v) << int(c.op);
    }
  }
  // e_li keeps value bits 0-10, moves 11-15 up to 16-20 and 16-19 down to 11-14.
  EXPECT_EQ(insert(LI20, 0, 0x00800, cpu_vle).insn, 0x10000u);
  EXPECT_EQ(insert(LI20, 0, 0x10000, cpu_vle).insn, 0x00800u);
  // The upper five value bits land at bit 16 here, where VLEUIMM has them at bit 21.
  EXPECT_EQ(insert(VLEUIMML, 0, 0xf800, cpu_vle).insn, 0x1f0000u);
}

}  // namespace
