// Checks of the opcode rows for primary opcodes 32 to 63: table order and
// inventory, structural soundness, processor variants, and the instruction
// words, against llvm-mc where LLVM knows the mnemonic and against words
// worked out from the ISA books where it does not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opcodes/ppc-forms.h"
#include "opcodes/ppc-test-inventory.h"
#include "opcodes/ppc-test-support.h"
#include "opcodes/ppc.h"

namespace {

using namespace ppc_operand_index;

using ppc_test::operand_list;
using ppc_test::option_flags;
using ppc_test::primary;

std::vector<const powerpc_opcode*> rows_32_to_63() { return ppc_test::rows_of_primary(32, 63); }

TEST(PpcOpcMainC, MnemonicsFollowTheInventoryInOrder) {
  std::map<unsigned, std::vector<std::string>> seen;
  unsigned last = 0;
  for (const powerpc_opcode* row : rows_32_to_63()) {
    ASSERT_GE(primary(*row), last) << row->name << " breaks the primary-opcode order";
    last = primary(*row);
    auto& names = seen[primary(*row)];
    if (std::find(names.begin(), names.end(), row->name) == names.end()) names.push_back(row->name);
  }
  size_t groups = 0;
  for (const ppc_test::group_inventory& group : ppc_test::main_inventory) {
    if (group.key < 32) continue;
    EXPECT_EQ(seen[group.key], ppc_test::expand(group.names)) << "primary opcode " << group.key;
    ++groups;
  }
  EXPECT_EQ(seen.size(), groups);
}

TEST(PpcOpcMainC, ReferenceRowLwz) {
  const auto rows = ppc_find_rows("lwz");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->opcode, 0x80000000u);
  EXPECT_EQ(rows[0]->mask, 0xfc000000u);
  EXPECT_EQ(rows[0]->flags, cpu_ppc | cpu_common);
  EXPECT_EQ(rows[0]->deprecated, 0u);
  EXPECT_EQ(operand_list(*rows[0]), (std::vector<uint8_t>{74, 31, 64}));
}

TEST(PpcOpcMainC, RowsAreStructurallySound) {
  const auto rows = rows_32_to_63();
  ASSERT_FALSE(rows.empty());
  for (const powerpc_opcode* row : rows)
    for (const std::string& problem : ppc_test::structural_problems(*row)) ADD_FAILURE() << problem;
}

// A record form differs from its plain form in Rc alone: bit 0, or bit 10 in
// the VSX vector compares.
TEST(PpcOpcMainC, RecordFormsPairWithPlainForms) {
  const auto rows = rows_32_to_63();
  int pairs = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string name = rows[i]->name;
    if (name.back() != '.') continue;
    bool found = false;
    for (size_t j = 0; j < i && !found; ++j) {
      const powerpc_opcode& plain = *rows[j];
      if (name.substr(0, name.size() - 1) != plain.name || plain.mask != rows[i]->mask ||
          plain.flags != rows[i]->flags || plain.deprecated != rows[i]->deprecated ||
          operand_list(plain) != operand_list(*rows[i]))
        continue;
      const uint64_t diff = plain.opcode ^ rows[i]->opcode;
      const uint64_t rc = primary(plain) == 60 ? 0x400 : 0x1;
      found = diff == rc && (rows[i]->opcode & rc) != 0 && (rows[i]->mask & rc) != 0;
    }
    EXPECT_TRUE(found) << name << " has no plain form before it differing in Rc alone";
    pairs += found;
  }
  EXPECT_GT(pairs, 100);
}

// At most one row of a mnemonic enters the hash for any processor option.
TEST(PpcOpcMainC, NoDuplicateForAnyProcessorOption) {
  for (const std::string& problem : ppc_test::duplicates_for_some_option(rows_32_to_63())) ADD_FAILURE() << problem;
}

// The disassembler takes the first matching row: no row stands after a more
// general one that covers its words.
TEST(PpcOpcMainC, SpecificRowsPrecedeTheGeneralOnes) {
  for (const powerpc_opcode* row : ppc_test::rows_after_a_more_general_row(rows_32_to_63()))
    ADD_FAILURE() << row->name << " stands after a more general row";
}

// Which form of a multi-row mnemonic a processor gets: its written operand
// count, or -1 when no row is active.
int active_operand_count(const char* name, const char* option) {
  const powerpc_opcode* row = ppc_find_active_row(name, option_flags(option));
  return row != nullptr ? ppc_test::written_operand_count(*row) : -1;
}

TEST(PpcOpcMainC, ProcessorVariants) {
  struct Case {
    const char* name;
    const char* option;
    int operands;
  };
  const Case cases[] = {
      // ISA 2.06 reserves the FRA field of the estimates.
      {"fre", "power7", 2}, {"fre", "power5", 3}, {"fre", "a2", 3}, {"fre", "ppc", -1},
      {"fres", "power7", 2}, {"fres", "ppc", 3}, {"fres", "e500mc64", 2}, {"fres.", "power6", 3},
      {"frsqrte", "power7", 2}, {"frsqrte", "603", 3}, {"frsqrtes", "power5", 3}, {"frsqrtes", "7400", -1},
      // W and L of ISA 2.05.
      {"mtfsf", "power6", 4}, {"mtfsf", "a2", 4}, {"mtfsf", "ppc", 2}, {"mtfsf", "pwr", 2},
      {"mtfsf.", "476", 2}, {"mtfsfi", "power7", 3}, {"mtfsfi", "750cl", 2}, {"mtfsfi.", "e5500", 3},
      // No classic FPU on the e500.
      {"lfd", "e500", -1}, {"fadd", "e500", -1}, {"mffs", "spe", -1}, {"lfd", "e500mc", 3},
      // POWER and POWER2 names.
      {"fa", "pwr", 3}, {"fa", "ppc", -1}, {"fa", "601", 3}, {"fcir", "pwr2", 2}, {"fcir", "pwr", -1},
      {"fsqrt", "pwr", -1}, {"fsqrt", "pwr2", 2}, {"fsqrt", "ppc", 2}, {"lfq", "pwr2", 3},
      {"lfq", "power7", -1}, {"l", "com", 3}, {"lwz", "com", 3},
      // Quadword and pair loads and stores.
      {"lq", "power4", 3}, {"lq", "476", -1}, {"stq", "476", -1}, {"lfdp", "power6", 3},
      {"lfdp", "power7", -1}, {"psq_l", "750cl", 5}, {"psq_l", "ppc", -1},
      // 64-bit, DFP, VSX.
      {"ld", "ppc", -1}, {"ld", "ppc64", 3}, {"fcfid", "620", 2}, {"dadd", "power6", 3},
      {"dadd", "power5", -1}, {"xxpermdi", "vsx", 4}, {"xxpermdi", "power6", -1}, {"fcfids", "power7", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(active_operand_count(c.name, c.option), c.operands) << c.name << " with -m" << c.option;
}

// Canonical operand values: distinct registers so that a field in the wrong
// place shows, valid for every row's checks (RA below RT for lmw, RA not 0
// and not RT for the update forms, even registers for the pairs).
int64_t canonical_value(uint8_t idx) {
  switch (idx) {
    case RT: return 6;
    case RSQ: return 6;
    case RA: case RA0: case RAL: case RAM: case RAS: case RAQ: return 4;
    case D: return -8;
    case DS: return -16;
    case DQ: return -32;
    case PSD: return -8;
    case FRT: return 1;
    case FRA: return 2;
    case FRB: return 3;
    case FRC: return 4;
    case FRTp: return 2;
    case FRAp: return 4;
    case FRBp: return 6;
    case BF: return 1;
    case BFF: return 5;
    case BFA: return 2;
    case BT: return 5;
    case FL1: return 9;
    case A_L: return 1;
    case XFL_L: return 1;
    case FLM: return 0x35;
    case E: return 1;
    case PSQ: return 3;
    case RMC: return 2;
    case R: return 1;
    case SP: return 2;
    case S: return 1;
    case SH16: return 5;
    case SIMM: return -3;
    case XT6: return 33;
    case XA6: return 34;
    case XB6: return 35;
    case XC6: return 36;
    case DM: return 2;
    case DMEX: return 1;
    case UIM: return 3;
    default: ADD_FAILURE() << "no canonical value for operand " << int{idx}; return 0;
  }
}

struct Canonical {
  const powerpc_opcode* row;
  std::string text;  // assembler statement
  std::string key;   // name#operand-count, d(ra) counting as one
  uint64_t word;     // what the table and the insertion functions give
};

std::vector<Canonical> canonical_statements() {
  std::vector<Canonical> all;
  for (const powerpc_opcode* row : rows_32_to_63()) {
    std::vector<int64_t> values;
    for (uint8_t idx : operand_list(*row))
      if (!ppc_test::is_fake(idx)) values.push_back(canonical_value(idx));
    const std::string text = ppc_test::statement_text(*row, values);
    // The operands as written, d(ra) counting as one.
    size_t parts = values.empty() ? 0 : 1;
    for (size_t at = text.find(", "); at != std::string::npos; at = text.find(", ", at + 1)) ++parts;
    const char* errmsg = nullptr;
    const uint64_t word = ppc_encode(*row, values, row->flags & ~row->deprecated, &errmsg);
    EXPECT_EQ(errmsg, nullptr) << text << ": " << (errmsg ? errmsg : "");
    all.push_back({row, text, std::string(row->name) + "#" + std::to_string(parts), word});
  }
  return all;
}

// Rows that llvm-mc rejects: the POWER and POWER2 names, paired single, the
// double-pair forms, decimal floating point, the pre-2.06 estimate forms and
// the record forms of mtfsb0/mtfsb1.  Each is checked by manual_words below.
const std::set<std::string> unknown_to_llvm = [] {
  std::set<std::string> keys;
  std::istringstream in(
      "l#2 lu#2 st#2 stu#2 lm#2 stm#2 psq_l#4 lfq#2 lfdp#2 psq_lu#4 lfqu#2 dadd#3 dadd.#3 dqua#4 "
      "dqua.#4 fres#3 fres.#3 frsqrtes#3 frsqrtes.#3 dmul#3 dmul.#3 drrnd#4 drrnd.#4 dscli#3 "
      "dscli.#3 dquai#4 dquai.#4 dscri#3 dscri.#3 drintx#4 drintx.#4 dcmpo#3 dtstex#3 dtstdc#3 "
      "dtstdg#3 drintn#4 drintn.#4 dctdp#2 dctdp.#2 dctfix#2 dctfix.#2 ddedpd#3 ddedpd.#3 dxex#2 "
      "dxex.#2 dsub#3 dsub.#3 ddiv#3 ddiv.#3 dcmpu#3 dtstsf#3 drsp#2 drsp.#2 dcffix#2 dcffix.#2 "
      "denbcd#3 denbcd.#3 diex#3 diex.#3 psq_st#4 stfq#2 stfdp#2 psq_stu#4 stfqu#2 daddq#3 "
      "daddq.#3 dquaq#4 dquaq.#4 fcir#2 fcir.#2 fcirz#2 fcirz.#2 fd#3 fd.#3 fs#3 fs.#3 fa#3 fa.#3 "
      "fre#3 fre.#3 fm#3 fm.#3 frsqrte#3 frsqrte.#3 fms#4 fms.#4 fma#4 fma.#4 fnms#4 fnms.#4 "
      "fnma#4 fnma.#4 dmulq#3 dmulq.#3 drrndq#4 drrndq.#4 mtfsb1.#1 dscliq#3 dscliq.#3 dquaiq#4 "
      "dquaiq.#4 mtfsb0.#1 dscriq#3 dscriq.#3 drintxq#4 drintxq.#4 dcmpoq#3 dtstexq#3 dtstdcq#3 "
      "dtstdgq#3 drintnq#4 drintnq.#4 dctqpq#2 dctqpq.#2 dctfixq#2 dctfixq.#2 ddedpdq#3 "
      "ddedpdq.#3 dxexq#2 dxexq.#2 dsubq#3 dsubq.#3 ddivq#3 ddivq.#3 dcmpuq#3 dtstsfq#3 drdpq#2 "
      "drdpq.#2 dcffixq#2 dcffixq.#2 denbcdq#3 denbcdq.#3 diexq#3 diexq.#3");
  std::string key;
  while (in >> key) keys.insert(key);
  return keys;
}();

TEST(PpcOpcMainC, WordsAgreeWithLlvmMc) {
  const std::vector<Canonical> all = canonical_statements();
  std::vector<std::string> lines;
  for (const Canonical& c : all) lines.push_back(c.text);
  const ppc_test::llvm_mc_result llvm = ppc_test::assemble_with_llvm_mc(lines, "-mcpu=pwr7");
  ASSERT_TRUE(llvm.lined_up) << "llvm-mc output did not line up with the statements";

  std::set<std::string> rejected_keys;
  size_t compared = 0;
  for (size_t n = 0; n < all.size(); ++n) {
    if (!llvm.words[n]) {
      rejected_keys.insert(all[n].key);
      continue;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%08llx, llvm-mc 0x%08llx", static_cast<unsigned long long>(all[n].word),
                  static_cast<unsigned long long>(*llvm.words[n]));
    EXPECT_EQ(all[n].word, *llvm.words[n]) << all[n].text << ": table " << buf;
    ++compared;
  }
  EXPECT_EQ(rejected_keys, unknown_to_llvm);
  EXPECT_GT(compared, 250u);
}

// Words for the rows llvm-mc does not know, worked out from the POWER, POWER2,
// 750CL and ISA 2.05/2.06 descriptions with the canonical operands above.
TEST(PpcOpcMainC, WordsOfRowsLlvmDoesNotKnow) {
  const std::map<std::string, uint64_t> manual_words = {
      // D form: opcode, RT 6, RA 4, D -8.
      {"l#2", 0x80c4fff8}, {"lu#2", 0x84c4fff8}, {"st#2", 0x90c4fff8}, {"stu#2", 0x94c4fff8},
      {"lm#2", 0xb8c4fff8}, {"stm#2", 0xbcc4fff8},
      // POWER2 quad: FRT 1.
      {"lfq#2", 0xe024fff8}, {"lfqu#2", 0xe424fff8}, {"stfq#2", 0xf024fff8}, {"stfqu#2", 0xf424fff8},
      // psq: FRT 1, RA 4, W at 15, I 3 at 12, 12-bit displacement.
      {"psq_l#4", 0xe024bff8}, {"psq_lu#4", 0xe424bff8}, {"psq_st#4", 0xf024bff8}, {"psq_stu#4", 0xf424bff8},
      // DS form, FRTp 2, DS -16.
      {"lfdp#2", 0xe444fff0}, {"stfdp#2", 0xf444fff0},
      // Pre-2.06 estimates: FRT 1, FRB 3, the extra bit at 16.
      {"fres#3", 0xec211830}, {"fres.#3", 0xec211831}, {"frsqrtes#3", 0xec211834},
      {"fre#3", 0xfc211830}, {"frsqrte.#3", 0xfc211835},
      // POWER floating-point names.
      {"fd#3", 0xfc221824}, {"fs.#3", 0xfc221829}, {"fa#3", 0xfc22182a}, {"fm#3", 0xfc220132},
      {"fms#4", 0xfc221938}, {"fma.#4", 0xfc22193b}, {"fnms#4", 0xfc22193c}, {"fnma#4", 0xfc22193e},
      {"fcir#2", 0xfc20181c}, {"fcirz.#2", 0xfc20181f},
      {"mtfsb0.#1", 0xfca0008d}, {"mtfsb1.#1", 0xfca0004d},
      // Decimal floating point, X form: FRT 1, FRA 2, FRB 3.
      {"dadd#3", 0xec221804}, {"dmul.#3", 0xec221845}, {"dsub#3", 0xec221c04}, {"ddiv#3", 0xec221c44},
      {"diex#3", 0xec221ec4}, {"dctdp#2", 0xec201a04}, {"drsp.#2", 0xec201e05}, {"dcffix#2", 0xec201e44},
      {"dxex#2", 0xec201ac4}, {"dctfix#2", 0xec201a44},
      // Compares and tests: BF 1.
      {"dcmpo#3", 0xec821904}, {"dcmpu#3", 0xec821d04}, {"dtstex#3", 0xec821944}, {"dtstsf#3", 0xec821d44},
      // Z22: SH / DCM 5 at 10.
      {"dscli#3", 0xec221484}, {"dscri.#3", 0xec2214c5}, {"dtstdc#3", 0xec821584}, {"dtstdg#3", 0xec8215c4},
      // Z23: RMC 2 at 9; TE -3; R 1.
      {"dqua#4", 0xec221c06}, {"drrnd#4", 0xec221c46}, {"dquai#4", 0xec3d1c86}, {"drintx.#4", 0xec211cc7},
      {"drintn#4", 0xec211dc6},
      // SP 2 at 19, S 1 at 20.
      {"ddedpd#3", 0xec301a84}, {"denbcd#3", 0xec301e84},
      // Quad forms: pairs 2, 4, 6; FRA 2 and FRB 3 where a single register.
      {"daddq#3", 0xfc443004}, {"dmulq#3", 0xfc443044}, {"dsubq.#3", 0xfc443405}, {"ddivq#3", 0xfc443444},
      {"dquaq#4", 0xfc443406}, {"drrndq#4", 0xfc423446}, {"dquaiq#4", 0xfc5d3486}, {"drintxq#4", 0xfc4134c6},
      {"drintnq#4", 0xfc4135c6}, {"dscliq#3", 0xfc441484}, {"dscriq#3", 0xfc4414c4},
      {"dcmpoq#3", 0xfc843104}, {"dcmpuq#3", 0xfc843504}, {"dtstexq#3", 0xfc843144}, {"dtstsfq#3", 0xfc823544},
      {"dtstdcq#3", 0xfc841584}, {"dtstdgq#3", 0xfc8415c4}, {"dctqpq#2", 0xfc401a04}, {"dctfixq#2", 0xfc203244},
      {"ddedpdq#3", 0xfc503284}, {"dxexq#2", 0xfc2032c4}, {"drdpq#2", 0xfc403604}, {"dcffixq.#2", 0xfc401e45},
      {"denbcdq#3", 0xfc503684}, {"diexq#3", 0xfc4236c4},
  };
  std::map<std::string, uint64_t> table_words;
  for (const Canonical& c : canonical_statements()) table_words[c.key] = c.word;
  for (const auto& [key, word] : manual_words) {
    ASSERT_EQ(table_words.count(key), 1u) << key;
    EXPECT_EQ(table_words[key], word) << key << std::hex << ": table 0x" << table_words[key];
  }
}

// The fields of the forms that LLVM and the manual words above do not vary.
TEST(PpcOpcMainC, InsertionOfSplitAndCheckedOperands) {
  const char* errmsg = nullptr;
  auto row = [](const char* name) { return *ppc_find_rows(name).at(0); };
  // VSX register 63 sets both the 5-bit field and the extension bit.
  EXPECT_EQ(ppc_encode(row("xsadddp"), {63, 63, 63}, cpu_vsx, &errmsg), 0xf3fff907u);
  // xxspltd with DM 0 and 1 selects doubleword 0 or 1 (DM 0 or 3).
  EXPECT_EQ(ppc_encode(row("xxspltd"), {1, 2, 0}, cpu_vsx, &errmsg), 0xf0221050u);
  EXPECT_EQ(ppc_encode(row("xxspltd"), {1, 2, 1}, cpu_vsx, &errmsg), 0xf0221350u);
  // Load with update into RA, and lmw with RA in the range: refused.
  ppc_encode(row("lwzu"), {4, 8, 4}, PPCCOM, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  ppc_encode(row("lbzu"), {4, 8, 0}, PPCCOM, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  ppc_encode(row("stwu"), {4, 8, 0}, PPCCOM, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  ppc_encode(row("lmw"), {4, 8, 5}, PPCCOM, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  ppc_encode(row("lq"), {4, 16, 4}, cpu_power4, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  EXPECT_EQ(ppc_encode(row("stwu"), {1, -16, 1}, PPCCOM, &errmsg), 0x9421fff0u);
  EXPECT_EQ(errmsg, nullptr);
}

}  // namespace
