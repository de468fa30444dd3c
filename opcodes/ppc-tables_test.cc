// Consistency of the opcode, operand and macro tables, and the processor
// options that select their rows.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "opcodes/ppc-operands.h"
#include "opcodes/ppc-test-support.h"
#include "opcodes/ppc.h"

namespace {

using namespace ppc_operand_index;

// Pins down the opcode, operand, macro and processor-option tables, partly by literal expected
// values and partly by running the lookup and encoding code over them. Table tests compare rows
// with fixed copies or with what the self-check reports. Encoding tests go through the helper
// encode, which turns a mnemonic and a processor selection into the active row and then into an
// instruction word. Option tests check the stored flag words first and then how ppc_parse_cpu
// combines them, with a sticky word that the caller owns and carries from one call to the next.
TEST(PpcTables, EveryRowPassesTheSelfCheck) {
  for (const std::string& problem : insn_validate()) ADD_FAILURE() << problem;
}

// Each row here carries one defect, and the whole returned vector is compared, so a second or
// differently worded message fails as well as a missing one.
TEST(PpcTables, SelfCheckFindsBrokenRows) {
  // Bit 0 is set in the opcode but clear in the mask: 0x7c000001 & ~0xfc000000 = 1. A masked word
  // could then never equal the opcode, so the row would match nothing.
  const powerpc_opcode trims = {"trims", 0x7c000001, 0xfc000000, cpu_ppc, 0, {}};
  // Operand numbers index a table of 148 rows, so 200 lies past its end.
  const powerpc_opcode bad_index = {"badindex", 0x7c000000, 0xfc000000, cpu_ppc, 0, {200}};
  // Both operands claim the five bits from bit 21 up (0x03e00000). The message gives the operand's
  // index in the table, not its position in the row.
  const powerpc_opcode overlap = {"overlap", 0x38000000, 0xfc000000, cpu_ppc, 0, {RT, RS}};
  // The mask already fixes bits 16 to 20 (0x001f0000), which is where RA goes. RT and SI lie
  // outside the mask, so only RA, index 63, is reported.
  const powerpc_opcode mask_overlap = {"maskover", 0x38000000, 0xfc1f0000, cpu_ppc, 0, {RT, RA, SI}};
  const powerpc_opcode split_overlap = {"splitover", 0xf0000000, 0xfc000001, cpu_vsx, 0, {XT6}};
  EXPECT_EQ(insn_validate_row(trims), std::vector<std::string>{"mask trims opcode bits for trims"});
  EXPECT_EQ(insn_validate_row(bad_index), std::vector<std::string>{"operand index error for badindex"});
  EXPECT_EQ(insn_validate_row(overlap), std::vector<std::string>{"operand 74 overlap in overlap"});
  EXPECT_EQ(insn_validate_row(mask_overlap), std::vector<std::string>{"operand 63 overlap in maskover"});
  // XT6 places bit 5 of the register in bit 0, which this mask claims.
  EXPECT_EQ(insn_validate_row(split_overlap), std::vector<std::string>{"operand 139 overlap in splitover"});
}

// Rows whose every column is fixed, as the tables must hold them.
TEST(PpcTables, KnownRowsArePresent) {
  // One expected row together with the table it must be found in.
  struct known {
    // True searches powerpc_opcodes, false searches vle_opcodes.
    bool main;
    powerpc_opcode row;
  };
  // Columns are name, opcode, mask, flags selecting the row, flags ruling it out, and operand
  // indices. The indices are plain numbers on purpose of the check: renumbering the operand table
  // without the opcode rows following shows up here. A name alone does not identify a row; sync
  // has three, told apart by mask and processor flags.
  const known rows[] = {
      {true, {"attn", 0x00000200, 0xfc0007ff, cpu_power4 | cpu_a2, cpu_476, {}}},
      {true, {"tdi", 0x08000000, 0xfc000000, cpu_64 | cpu_64_bridge, 0, {100, 63, 89}}},
      {true, {"cmpwi", 0x2c000000, 0xfc200000, cpu_ppc | cpu_common, 0, {13, 63, 89}}},
      {true, {"li", 0x38000000, 0xfc1f0000, cpu_ppc | cpu_common, 0, {74, 89}}},
      {true, {"addi", 0x38000000, 0xfc000000, cpu_ppc | cpu_common, 0, {74, 64, 89}}},
      {true, {"lis", 0x3c000000, 0xfc1f0000, cpu_ppc | cpu_common, 0, {74, 90}}},
      {true, {"bc+", 0x40000000, 0xfc000003, cpu_ppc | cpu_common, 0, {16, 1, 9}}},
      {true, {"bc", 0x40000000, 0xfc000003, cpu_ppc | cpu_power | cpu_common, 0, {15, 1, 5}}},
      {true, {"b", 0x48000000, 0xfc000003, cpu_ppc | cpu_power | cpu_common, 0, {53}}},
      {true, {"rlwinm", 0x54000000, 0xfc000001, cpu_ppc | cpu_common, 0, {63, 74, 86, 57, 56}}},
      {true, {"cmpw", 0x7c000000, 0xfc6007ff, cpu_ppc | cpu_common, 0, {13, 63, 70}}},
      {true, {"mfcr", 0x7c000026, 0xfc100fff, cpu_power4, 0, {74, 48}}},
      {true, {"mfcr", 0x7c000026, 0xfc1fffff, cpu_ppc | cpu_power | cpu_common | cpu_vle, cpu_power4, {74}}},
      {true, {"mtcrf", 0x7c000120, 0xfc100fff, cpu_ppc | cpu_power | cpu_common | cpu_vle, 0, {47, 74}}},
      {true, {"dcbt", 0x7c00022c, 0xfc0007ff, cpu_power4, 0, {64, 70, 30}}},
      {true, {"dcbt", 0x7c00022c, 0xfc0007ff, cpu_ppc | cpu_vle, cpu_power4, {30, 64, 70}}},
      {true, {"mftb", 0x7c0c42a6, 0xfc1fffff, cpu_booke | cpu_vle, 0, {74}}},
      {true, {"mftb", 0x7c0002e6, 0xfc0007ff, cpu_ppc | cpu_a2, cpu_booke | cpu_power7 | cpu_efs | cpu_paired_single | cpu_vle, {74, 99}}},
      {true, {"mr", 0x7c000378, 0xfc0007ff, cpu_ppc | cpu_power | cpu_common | cpu_vle, 0, {63, 74, 71}}},
      {true, {"lswi", 0x7c0004aa, 0xfc0007ff, cpu_ppc | cpu_common | cpu_vle, cpu_e500mc | cpu_e500, {74, 65, 61}}},
      {true, {"sync", 0x7c0004ac, 0xff90ffff, cpu_e6500, 0, {55, 97}}},
      {true, {"sync", 0x7c0004ac, 0xff9fffff, cpu_ppc | cpu_common | cpu_vle, cpu_booke | cpu_476, {55}}},
      {true, {"sync", 0x7c0004ac, 0xffffffff, cpu_booke | cpu_476, cpu_e6500, {}}},
      {true, {"eieio", 0x7c0006ac, 0xffffffff, cpu_ppc, cpu_booke | cpu_a2 | cpu_476, {}}},
      {true, {"eieio", 0x7c2006ac, 0xffffffff, cpu_e500, 0, {}}},
      {true, {"eieio", 0x7c0006ac, 0xffffffff, cpu_a2 | cpu_476, 0, {}}},
      {true, {"lwz", 0x80000000, 0xfc000000, cpu_ppc | cpu_common, 0, {74, 31, 64}}},
      {false, {"se_add", 0x00000400, 0x0000ff00, cpu_vle, 0, {77, 79}}},
      {false, {"e_addi", 0x18008000, 0xfc00f800, cpu_vle, 0, {74, 63, 81}}},
      {false, {"se_li", 0x00004800, 0x0000f800, cpu_vle, 0, {77, 104}}},
      {false, {"e_lis", 0x7000e000, 0xfc00f800, cpu_vle, 0, {74, 138}}},
      {false, {"e_li", 0x70000000, 0xfc008000, cpu_vle, 0, {74, 49}}},
      {false, {"e_b", 0x78000000, 0xfe000001, cpu_vle, 0, {24}}},
      {false, {"se_lwz", 0x0000c000, 0x0000f000, cpu_vle, 0, {79, 85, 77}}},
      {false, {"se_bc", 0x0000e000, 0x0000f800, cpu_vle, 0, {117, 19, 22}}},
  };
  for (const known& k : rows) {
    bool found = false;
    const powerpc_opcode* table = k.main ? powerpc_opcodes : vle_opcodes;
    const int count = k.main ? powerpc_num_opcodes : vle_num_opcodes;
    for (int i = 0; i < count && !found; ++i) {
      const powerpc_opcode& r = table[i];
      // All columns must agree in the same row. The memcmp covers the full operand array, and the
      // expected row's unused slots are zero, so a table row with an extra operand at the end does
      // not match.
      found = std::strcmp(r.name, k.row.name) == 0 && r.opcode == k.row.opcode && r.mask == k.row.mask &&
              r.flags == k.row.flags && r.deprecated == k.row.deprecated &&
              std::memcmp(r.operands, k.row.operands, sizeof r.operands) == 0;
    }
    // The opcode is printed because several expected rows share a mnemonic.
    EXPECT_TRUE(found) << k.row.name << " 0x" << std::hex << k.row.opcode;
  }
}

// Looks up the row active for cpu and encodes values in the row's operand order. A missing row is
// recorded as a failure and yields 0, but the calling test goes on, and msg then keeps its old
// content. Otherwise msg is overwritten on each call, with an empty string when there was no
// complaint, so one string can serve several calls.
uint64_t encode(const char* name, ppc_cpu_t cpu, const std::vector<int64_t>& values, std::string* msg = nullptr) {
  const powerpc_opcode* row = ppc_find_active_row(name, cpu);
  if (row == nullptr) {
    ADD_FAILURE() << name << " is not active";
    return 0;
  }
  const char* m = nullptr;
  const uint64_t insn = ppc_encode(*row, values, cpu, &m);
  if (msg != nullptr) *msg = m != nullptr ? m : "";
  return insn;
}

// The rows a processor selection picks, and how they encode.
TEST(PpcTables, ProcessorVariants) {
  ppc_cpu_t sticky = 0;
  const ppc_cpu_t e500 = ppc_parse_cpu(0, &sticky, "e500");
  // The e500 row differs from the general one in bit 21 (0x00200000). The general row lists
  // cpu_booke, cpu_a2 and cpu_476 as excluded, which leaves room for the other two eieio rows.
  EXPECT_EQ(encode("eieio", e500, {}), 0x7c2006acu);
  EXPECT_EQ(encode("eieio", cpu_ppc, {}), 0x7c0006acu);
  EXPECT_EQ(encode("eieio", cpu_a2, {}), 0x7c0006acu);
  // POWER4 and later take an optional field mask on mfcr.
  EXPECT_EQ(ppc_find_active_row("mfcr", cpu_ppc | cpu_power4)->operands[1], FXM4);
  // Index 0 fills the unused operand slots, so this row takes RT alone.
  EXPECT_EQ(ppc_find_active_row("mfcr", cpu_ppc)->operands[1], 0);
  // With the mask left out only RT is placed: 3 << 21 = 0x00600000.
  EXPECT_EQ(encode("mfcr", cpu_ppc | cpu_power4, {3}), 0x7c600026u);
  // Giving the mask adds 0x20 << 12 = 0x00020000 and also sets bit 20 (0x00100000), which marks
  // the one-field form.
  EXPECT_EQ(encode("mfcr", cpu_ppc | cpu_power4, {3, 0x20}), 0x7c720026u);
  // li and addi share a pattern; li fixes RA = 0.
  EXPECT_EQ(encode("li", cpu_ppc, {3, 1}), 0x38600001u);
  EXPECT_EQ(encode("addi", cpu_ppc, {3, 0, 1}), 0x38600001u);
  // 0xffff is accepted although a signed 16-bit field ends at 0x7fff; it goes into the low half
  // unchanged.
  EXPECT_EQ(encode("lis", cpu_ppc, {3, 0xffff}), 0x3c60ffffu);
  // sync: the e6500 form has an E operand, Book E knows no L.
  EXPECT_EQ(encode("sync", ppc_parse_cpu(0, &sticky, "e6500"), {0, 2}), 0x7c0204acu);
  // A mask of all ones fixes every bit, so this form has no room for an operand.
  EXPECT_EQ(ppc_find_active_row("sync", cpu_booke)->mask, 0xffffffffu);
  // mftb: Book E reads the time base through mfspr.
  EXPECT_EQ(encode("mftb", cpu_booke, {3}), 0x7c6c42a6u);
  // The second operand is left out and becomes time base register 268 (0x10c). Its two 5-bit
  // halves are stored swapped, giving 0x188, and 0x188 << 11 = 0x000c4000.
  EXPECT_EQ(encode("mftb", cpu_ppc, {3}), 0x7c6c42e6u);
}

// ppc_encode follows the assembler's rules for fake and left-out operands.
TEST(PpcTables, EncodeFillsFakeAndOptionalOperands) {
  // rlwinm with MB, ME or with one 32-bit mask gives the same word.
  EXPECT_EQ(encode("rlwinm", cpu_ppc, {3, 4, 0, 24, 31}), 0x5483063eu);
  // 0xff is a run of ones from bit 24 to bit 31 in big-endian numbering, so it becomes MB = 24 (24
  // << 6 = 0x600) and ME = 31 (31 << 1 = 0x3e). The row has five operand slots, and four values
  // select the mask form.
  EXPECT_EQ(encode("rlwinm", cpu_ppc, {3, 4, 0, 0xff}), 0x5483063eu);
  std::string msg;
  // MB and ME can describe only one run of ones, and this value has two. Only the message is
  // checked, not the returned word.
  encode("rlwinm", cpu_ppc, {3, 4, 0, 0x0ff0ff00}, &msg);
  EXPECT_EQ(msg, "illegal bitmask");
  // mr copies RS into RB.
  EXPECT_EQ(encode("mr", cpu_ppc, {3, 4}), 0x7c832378u);
  // cmpwi with and without the CR field.
  EXPECT_EQ(encode("cmpwi", cpu_ppc, {3, 5}), 0x2c030005u);
  // Three values fill the CR field too: 1 << 23 = 0x00800000. With two values, as above, the field
  // is 0.
  EXPECT_EQ(encode("cmpwi", cpu_ppc, {1, 3, 5}), 0x2c830005u);
  // Values follow assembly order, lwz 3,8(4): the displacement comes before the base register.
  EXPECT_EQ(encode("lwz", cpu_ppc, {3, 8, 4}), 0x80640008u);
  // A VLE row with a 16-bit mask is a 2-byte instruction, a wider mask 4 bytes.
  EXPECT_LE(encode("se_add", cpu_vle, {3, 4}), 0xffffu);
  // The second register goes into bits 4 to 7 and the first into bits 0 to 3: 0x0400 | 4 << 4 | 3.
  EXPECT_EQ(encode("se_add", cpu_vle, {3, 4}), 0x0443u);
  // The immediate must be one byte at a byte position. 0x00120000 is 0x12 shifted up by two bytes,
  // stored as 0x12 with a scale of 2 in bits 8 and 9, which gives 0x212.
  EXPECT_EQ(encode("e_addi", cpu_vle, {3, 4, 0x00120000}), 0x18648212u);
  // The short forms have 4-bit register fields that reach r0 to r7 and r24 to r31, so r8 has no
  // encoding.
  EXPECT_EQ(encode("se_mr", cpu_vle, {3, 8}, &msg), 0u);
  EXPECT_EQ(msg, "invalid register");
  EXPECT_EQ(encode("mftb", cpu_ppc, {3}, &msg), 0x7c6c42e6u);
}

// At most one row of a mnemonic enters the hash for any single processor
// option, so the assembler never meets "duplicate instruction".
TEST(PpcTables, NoOptionActivatesTwoRowsOfAMnemonic) {
  for (const std::string& problem : ppc_test::duplicates_for_some_option(ppc_test::all_rows()))
    ADD_FAILURE() << problem;
}

// The expansion check takes the character after each percent sign as a digit. The cast to unsigned
// makes characters below '0', including the end of the string, wrap to a huge number, so they fail
// the comparison just as a too-large digit does. With three operands, %0 to %2 pass.
TEST(PpcTables, MacrosHaveUniqueNamesAndKnownTargets) {
  // An ASSERT, so a wrong count ends the test before the loop. Adding a macro means changing this
  // number.
  ASSERT_EQ(powerpc_num_macros, 49);
  std::set<std::string> names;
  for (int i = 0; i < powerpc_num_macros; ++i) {
    const powerpc_macro& m = powerpc_macros[i];
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // is caught.
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    EXPECT_TRUE(m.operands == 3 || m.operands == 4) << m.name;
    // Every %N of the expansion names an operand the macro takes.
    for (const char* p = std::strchr(m.format, '%'); p != nullptr; p = std::strchr(p + 1, '%'))
      EXPECT_LT(static_cast<unsigned>(p[1] - '0'), m.operands) << m.name;
  }
}

TEST(PpcTables, OperandRowsKeepTheirIndices) {
  // Opcode rows refer to operands by position, so a row inserted in the middle shifts all later
  // indices. The count and the probes spread over the table catch that.
  ASSERT_EQ(num_powerpc_operands, 148);
  struct probe {
    uint8_t index;
    uint32_t bitm;
    // A positive shift moves the value left and a negative one right: B8, with 0x1fe and -1, puts
    // value bits 1 to 8 into instruction bits 0 to 7. PPC_OPSHIFT_INV means that no single shift
    // describes the field.
    int32_t shift;
    uint64_t flags;
  };
  const probe probes[] = {
      {BA, 0x1f, 16, PPC_OPERAND_CR_BIT},
      {BD, 0xfffc, 0, PPC_OPERAND_SIGNED | PPC_OPERAND_RELATIVE},
      {OBF, 0x7, 23, PPC_OPERAND_OPTIONAL | PPC_OPERAND_CR_REG},
      {B8, 0x1fe, -1, PPC_OPERAND_SIGNED | PPC_OPERAND_RELATIVE},
      {LI20, 0xfffff, PPC_OPSHIFT_INV, PPC_OPERAND_SIGNED},
      {MB, 0x1f, 6, PPC_OPERAND_OPTIONAL | PPC_OPERAND_NEXT},
      {MBE, 0xffffffff, 0, 0},
      {RA0, 0x1f, 16, PPC_OPERAND_GPR_0},
      {RS, 0x1f, 21, PPC_OPERAND_GPR},
      {SCLSCI8N, 0xffffffff, PPC_OPSHIFT_INV, PPC_OPERAND_SIGNED | PPC_OPERAND_NEGATIVE},
      {SISIGNOPT, 0xffff, 0, PPC_OPERAND_SIGNED | PPC_OPERAND_SIGNOPT},
      {TBR, 0x3ff, 11, PPC_OPERAND_OPTIONAL},
      {OIMM, 0x1f, PPC_OPSHIFT_INV, PPC_OPERAND_PLUS1},
      {VLENSIMM, 0xffff, PPC_OPSHIFT_INV, PPC_OPERAND_SIGNED | PPC_OPERAND_SIGNOPT | PPC_OPERAND_NEGATIVE},
      {XB6S, 0x3f, PPC_OPSHIFT_INV, PPC_OPERAND_FAKE},
      {ERAT_T, 0x7, 21, 0},
  };
  for (const probe& p : probes) {
    const powerpc_operand& op = powerpc_operands[p.index];
    // The cast makes the index print as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(op.bitm, p.bitm) << int(p.index);
    EXPECT_EQ(op.shift, p.shift) << int(p.index);
    EXPECT_EQ(op.flags, p.flags) << int(p.index);
  }
  // Rows without a plain field always have a function to place them.
  int with_insert = 0, insert_only = 0, extract_only = 0;
  for (int i = 0; i < num_powerpc_operands; ++i) {
    const powerpc_operand& op = powerpc_operands[i];
    if (op.shift == PPC_OPSHIFT_INV) EXPECT_NE(op.insert, nullptr) << i;
    if ((op.flags & PPC_OPERAND_FAKE) != 0) EXPECT_NE(op.insert, nullptr) << i;
    // The comparisons yield 0 or 1, so each sum counts the rows for which it holds.
    with_insert += op.insert != nullptr;
    insert_only += op.insert != nullptr && op.extract == nullptr;
    extract_only += op.insert == nullptr && op.extract != nullptr;
  }
  EXPECT_EQ(with_insert, 45);
  // The rows having both functions: 45 with insert less the 6 that have insert alone.
  EXPECT_EQ(with_insert - insert_only, 39);
  EXPECT_EQ(insert_only, 6);
  EXPECT_EQ(extract_only, 1);
  // Both operands must decode through the same function.
  EXPECT_EQ(powerpc_operands[NBI].extract, &extract_nb);
  EXPECT_EQ(powerpc_operands[NB].extract, &extract_nb);
}

// The selected flags of every option, as the options list gives them.
TEST(PpcOptions, TableValues) {
  // Pairs stand in the order of ppc_opts and are compared position by position, so a new option
  // needs its pair at the same place here. These are only the option's own flags; sticky bits are
  // a separate column, checked below.
  const std::pair<const char*, uint64_t> expected[] = {
      {"403", 0x201}, {"405", 0x8000201}, {"440", 0x108c01}, {"464", 0x108c01}, {"476", 0x40209801},
      {"601", 0x9}, {"603", 0x1}, {"604", 0x1}, {"620", 0x41}, {"7400", 0x101}, {"7410", 0x101},
      {"7450", 0x101}, {"7455", 0x101}, {"750cl", 0x2000001}, {"a2", 0x20289041}, {"altivec", 0x1},
      {"any", 0x0}, {"booke", 0x401}, {"booke32", 0x401}, {"cell", 0x1001141}, {"com", 0x10},
      {"e300", 0x400001}, {"e500", 0x1001fc401}, {"e500mc", 0x41c8401}, {"e500mc64", 0x4bca441},
      {"e5500", 0x4bcb441}, {"e6500", 0x604bcb541}, {"e500x2", 0x1001fc401}, {"efs", 0x10001},
      {"power4", 0x1041}, {"power5", 0x201041}, {"power6", 0xa01141}, {"power7", 0x10a0b141},
      {"ppc", 0x1}, {"ppc32", 0x1}, {"ppc64", 0x41}, {"ppc64bridge", 0x81}, {"ppcps", 0x2000001},
      {"pwr", 0x2}, {"pwr2", 0x6}, {"pwr4", 0x1041}, {"pwr5", 0x201041}, {"pwr5x", 0x201041},
      {"pwr6", 0xa01141}, {"pwr7", 0x10a0b141}, {"pwrx", 0x6}, {"spe", 0x10001}, {"titan", 0x80140401},
      {"vle", 0x1000008001}, {"vsx", 0x1},
  };
  // Must hold before the loop, which indexes the 50 expected pairs with the same counter.
  ASSERT_EQ(ppc_num_opts, 50);
  for (int i = 0; i < ppc_num_opts; ++i) {
    EXPECT_STREQ(ppc_opts[i].opt, expected[i].first);
    EXPECT_EQ(ppc_opts[i].cpu, expected[i].second) << ppc_opts[i].opt;
  }
  const std::pair<const char*, uint64_t> sticky[] = {
      {"altivec", 0x200000100}, {"any", 0x20}, {"spe", 0x4000}, {"vle", 0x1000000000}, {"vsx", 0x10000000}};
  for (int i = 0; i < ppc_num_opts; ++i) {
    // Zero is the expectation for an option not in the short list, so a sticky value added to any
    // other option fails too.
    uint64_t want = 0;
    for (const auto& [name, bits] : sticky)
      if (std::strcmp(name, ppc_opts[i].opt) == 0) want = bits;
    EXPECT_EQ(ppc_opts[i].sticky, want) << ppc_opts[i].opt;
  }
}

TEST(PpcOptions, ParseCpu) {
  // ppc_parse_cpu both reads and updates this word. Each case below sets it back to 0 first, or
  // bits from the previous case would leak into the result.
  ppc_cpu_t sticky = 0;
  // An extension after a processor keeps the processor and adds itself.
  ppc_cpu_t cpu = ppc_parse_cpu(0, &sticky, "7400");
  cpu = ppc_parse_cpu(cpu, &sticky, "altivec");
  EXPECT_EQ(cpu, cpu_ppc | cpu_altivec | cpu_altivec2);
  // Alone, it starts from its base processor.
  sticky = 0;
  EXPECT_EQ(ppc_parse_cpu(0, &sticky, "altivec"), cpu_ppc | cpu_altivec | cpu_altivec2);
  // A processor option replaces the earlier one.
  sticky = 0;
  // Nothing of power7 may remain: the expected flags are those of 405 alone, 0x8000201.
  cpu = ppc_parse_cpu(ppc_parse_cpu(0, &sticky, "power7"), &sticky, "405");
  EXPECT_EQ(cpu, cpu_ppc | cpu_403 | cpu_405);
  // Sticky bits survive a later processor option.
  sticky = 0;
  // vsx has the sticky bit 0x10000000, which is added to power4's own 0x1041 even though power4
  // came later.
  cpu = ppc_parse_cpu(ppc_parse_cpu(0, &sticky, "vsx"), &sticky, "power4");
  EXPECT_EQ(cpu, cpu_ppc | cpu_64 | cpu_power4 | cpu_vsx);
  sticky = 0;
  // The option has no processor flags of its own, so the result is its sticky bit alone.
  EXPECT_EQ(ppc_parse_cpu(0, &sticky, "any"), cpu_any);
  // Unknown and differently-cased names are not processors.
  sticky = 0;
  // An unknown name yields 0 even though a valid selection was passed in, so a caller has to keep
  // the old value until it has checked the result.
  EXPECT_EQ(ppc_parse_cpu(cpu_ppc, &sticky, "E500"), 0u);
  EXPECT_EQ(ppc_parse_cpu(cpu_ppc, &sticky, "foo"), 0u);
  // Failed lookups must leave the sticky word as it was.
  EXPECT_EQ(sticky, 0u);
}

}  // namespace
