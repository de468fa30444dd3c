// Checks of the opcode rows for primary opcodes 0 to 30: table order,
// structural soundness, processor variants, and the instruction words,
// against llvm-mc where LLVM knows the mnemonic and against words worked out
// from the processor manuals where it does not.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opcodes/ppc-forms.h"
#include "opcodes/ppc-test-support.h"
#include "opcodes/ppc.h"

namespace {

using namespace ppc_operand_index;

using ppc_test::operand_list;
using ppc_test::option_flags;
using ppc_test::primary;

std::vector<const powerpc_opcode*> rows_0_to_30() { return ppc_test::rows_of_primary(0, 30); }

TEST(PpcOpcMainA, RowsOpenTheTableInAscendingPrimaryOrder) {
  const auto rows = rows_0_to_30();
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i], &powerpc_opcodes[i]) << rows[i]->name << " stands after a row of opcode 31 or above";
    if (i > 0) ASSERT_GE(primary(*rows[i]), primary(*rows[i - 1])) << rows[i]->name << " breaks the order";
  }
}

TEST(PpcOpcMainA, RowsAreStructurallySound) {
  for (const powerpc_opcode* row : rows_0_to_30())
    for (const std::string& problem : ppc_test::structural_problems(*row)) ADD_FAILURE() << problem;
}

// The rows that serve as examples of the columns' use, field by field.
TEST(PpcOpcMainA, ExampleRowsAreExact) {
  struct Example {
    const char* name;
    uint64_t opcode, mask;
    ppc_cpu_t flags, deprecated;
    std::vector<uint8_t> operands;
  };
  const Example examples[] = {
      {"attn", 0x00000200, 0xfc0007ff, cpu_power4 | cpu_a2, cpu_476, {}},
      {"tdi", 0x08000000, 0xfc000000, cpu_64 | cpu_64_bridge, 0, {100, 63, 89}},
      {"cmpwi", 0x2c000000, 0xfc200000, cpu_ppc | cpu_common, 0, {13, 63, 89}},
      {"li", 0x38000000, 0xfc1f0000, cpu_ppc | cpu_common, 0, {74, 89}},
      {"addi", 0x38000000, 0xfc000000, cpu_ppc | cpu_common, 0, {74, 64, 89}},
      {"lis", 0x3c000000, 0xfc1f0000, cpu_ppc | cpu_common, 0, {74, 90}},
      {"bc+", 0x40000000, 0xfc000003, cpu_ppc | cpu_common, 0, {16, 1, 9}},
      {"bc", 0x40000000, 0xfc000003, cpu_ppc | cpu_power | cpu_common, 0, {15, 1, 5}},
      {"b", 0x48000000, 0xfc000003, cpu_ppc | cpu_power | cpu_common, 0, {53}},
      {"rlwinm", 0x54000000, 0xfc000001, cpu_ppc | cpu_common, 0, {63, 74, 86, 57, 56}},
  };
  for (const Example& e : examples) {
    const auto rows = ppc_find_rows(e.name);
    ASSERT_EQ(rows.size(), 1u) << e.name;
    EXPECT_EQ(rows[0]->opcode, e.opcode) << e.name;
    EXPECT_EQ(rows[0]->mask, e.mask) << e.name;
    EXPECT_EQ(rows[0]->flags, e.flags) << e.name;
    EXPECT_EQ(rows[0]->deprecated, e.deprecated) << e.name;
    EXPECT_EQ(operand_list(*rows[0]), e.operands) << e.name;
  }
}

// At most one row of a mnemonic enters the hash for any processor option.
TEST(PpcOpcMainA, NoDuplicateForAnyProcessorOption) {
  for (const std::string& problem : ppc_test::duplicates_for_some_option(rows_0_to_30())) ADD_FAILURE() << problem;
}

// The disassembler takes the first matching row: no row stands after a more
// general one that covers its words.
TEST(PpcOpcMainA, SpecificRowsPrecedeTheGeneralOnes) {
  for (const powerpc_opcode* row : ppc_test::rows_after_a_more_general_row(rows_0_to_30()))
    ADD_FAILURE() << row->name << " stands after a more general row";
}

// Which form of a multi-row mnemonic a processor gets, as its pattern, or
// ~0 when no row is active.
uint64_t active_pattern(const char* name, const char* option) {
  const powerpc_opcode* row = ppc_find_active_row(name, option_flags(option));
  return row != nullptr ? row->opcode : ~uint64_t{0};
}

TEST(PpcOpcMainA, ProcessorVariants) {
  struct Case {
    const char* name;
    const char* option;
    uint64_t pattern;
  };
  constexpr uint64_t none = ~uint64_t{0};
  const Case cases[] = {
      // Hinted returns: the y bit before ISA 2, the at bits after.
      {"bgelr+", "603", 0x4ca00020}, {"bgelr+", "power4", 0x4ce00020}, {"bgelr+", "e500mc", 0x4ce00020},
      {"bgelr+", "titan", 0x4ce00020}, {"bgelr+", "e500", 0x4ca00020}, {"bgelr-", "power7", 0x4cc00020},
      {"bgelr-", "750cl", 0x4c800020}, {"bdnzlr+", "com", 0x4e200020}, {"bdnzlr+", "a2", 0x4f200020},
      {"beqctrl-", "e6500", 0x4dc20421}, {"beqctrl-", "7400", 0x4d820421}, {"bgelr+", "pwr", none},
      // No hint exists in ISA 2 for the decrement-and-test-bit forms.
      {"bdnzflr+", "601", 0x4c200020}, {"bdnzflr+", "power5", none}, {"bdnzf-", "power4", none},
      {"bdnzf", "power4", 0x40000000},
      // The POWER compares have no L operand; PowerPC's do.
      {"cmpli", "pwr", 0x28000000}, {"cmpli", "601", 0x28000000}, {"cmpi", "com", 0x2c000000},
      // Processor families.
      {"attn", "power4", 0x00000200}, {"attn", "476", none}, {"dozi", "601", 0x24000000},
      {"dozi", "ppc", none}, {"svca", "pwr", 0x44000002}, {"sc", "pwr", none}, {"rfsvc", "pwr2", 0x4c0000a4},
      {"evaddw", "e500", 0x10000200}, {"evaddw", "vle", 0x10000200}, {"evaddw", "7400", none},
      {"efdadd", "spe", 0x100002e0}, {"vaddubs", "e500", none}, {"vabsdub", "e6500", 0x10000403},
      {"vabsdub", "power7", none}, {"ps_add", "750cl", 0x1000002a}, {"mulhhw", "440", 0x10000050},
      {"mulhhw", "titan", 0x10000050}, {"udi3fcm.", "405", 0x100004c6}, {"udi3fcm.", "476", none},
      {"get", "405", 0x10000218}, {"get", "440", none}, {"rfdi", "e500mc", 0x4c00004e},
      {"rfci", "e300", 0x4c000066}, {"rfmci", "e500", 0x4c00004c}, {"hrfid", "cell", 0x4c000224},
      {"doze", "power7", 0x4c000324}, {"dnh", "e5500", 0x4c00018c}, {"rldicl", "ppc64bridge", 0x78000000},
      // Server-only returns and power saving stay off the embedded 64-bit cores.
      {"rfid", "power4", 0x4c000024}, {"rfid", "e5500", none}, {"rfid", "a2", none}, {"hrfid", "476", none},
      {"hrfid", "e6500", none}, {"doze", "e5500", none}, {"rvwinkle", "e500mc64", none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(active_pattern(c.name, c.option), c.pattern) << c.name << " with -m" << c.option;
}

// Canonical operand values: distinct registers and field values so that a
// field in the wrong place shows, valid for every row's own checks.
int64_t canonical_value(uint8_t idx) {
  switch (idx) {
    case RT: return 6;
    case RA: case RA0: case RAS: return 4;
    case RB: return 7;
    case FRT: return 1;
    case FRA: return 2;
    case FRB: return 3;
    case FRC: return 4;
    case VD: return 1;
    case VA: return 2;
    case VB: return 3;
    case VC: return 4;
    case BF: case OBF: return 1;
    case BFA: case CR: return 2;
    case CRFS: return 3;
    case BT: return 5;
    case BA: return 6;
    case BB: return 7;
    case BO: case BOE: return 12;
    case BH: return 1;
    case BD: case BDA: case BDM: case BDMA: case BDP: case BDPA: return 64;
    case LI: case LIA: return 0x100;
    case SI: return -8;
    case SISIGNOPT: case UI: return 0x1234;
    case NSI: return 8;
    case D: return -8;
    case TO: return 4;
    case L: return 1;
    case LEV: return 5;
    case LEVO: return 1;
    case FL1: return 9;
    case FL2: return 5;
    case SV: return 0x123;
    case DUI: return 0x123;
    case SH: return 5;
    case MB: case CRB: return 6;
    case ME: return 7;
    case SH6: return 37;
    case MB6: return 38;
    case UIMM: case UIMM3: case UIM: return 3;
    case SIMM: return -3;
    case SHB: return 5;
    case EVUIMM_2: return 6;
    case EVUIMM_4: return 12;
    case EVUIMM_8: return 24;
    case PSWM: return 1;
    case PSQM: return 5;
    case URT: return 1;
    case URA: return 2;
    case URB: return 3;
    case FSL: return 5;
    default: ADD_FAILURE() << "no canonical value for operand " << int{idx}; return 0;
  }
}

// Processors tried in turn for encoding a row: the ISA-2 ones first, whose
// branch hints are the ones llvm-mc writes.
const char* const encoding_options[] = {"power7", "e6500", "a2", "cell", "e500",  "440",  "405",
                                        "750cl",  "titan", "e300", "601", "pwr2", "com"};

struct Canonical {
  const powerpc_opcode* row;
  std::string key;   // the name, with "#n" for the n-th row of a name with several
  std::string text;  // assembler statement
  uint64_t word;     // what the table and the insertion functions give
  bool to_llvm;      // llvm-mc encodes it the same way (not an older-processor variant)
};

std::vector<Canonical> canonical_statements() {
  const auto rows = rows_0_to_30();
  std::map<std::string, int> count;
  for (const powerpc_opcode* row : rows) ++count[row->name];
  std::map<std::string, int> seen;
  std::vector<Canonical> all;
  for (const powerpc_opcode* row : rows) {
    std::vector<int64_t> values;
    for (uint8_t idx : operand_list(*row))
      if (!ppc_test::is_fake(idx)) values.push_back(canonical_value(idx));
    const std::string text = ppc_test::statement_text(*row, values);
    ppc_cpu_t cpu = 0;
    for (const char* option : encoding_options) {
      cpu = option_flags(option);
      if (ppc_row_active(*row, cpu)) break;
      cpu = 0;
    }
    EXPECT_NE(cpu, 0u) << row->name << " is active for none of the processors tried";
    const char* errmsg = nullptr;
    const uint64_t word = ppc_encode(*row, values, cpu, &errmsg);
    EXPECT_EQ(errmsg, nullptr) << text << ": " << (errmsg ? errmsg : "");
    std::string key = row->name;
    if (count[row->name] > 1) key += "#" + std::to_string(seen[row->name]++);
    // An older-processor row beside a newer one of the same name encodes
    // what llvm-mc, which follows ISA 2, does not.
    const bool older_variant = count[row->name] > 1 && row->deprecated != 0;
    all.push_back({row, key, text, word, !older_variant});
  }
  return all;
}

// What llvm-mc makes of the canonical statements, run once: the words of the
// statements it accepts and the keys of those it rejects.
struct LlvmResult {
  std::map<std::string, uint64_t> words;
  std::set<std::string> rejected;
  bool ran = false;
};

const LlvmResult& llvm_result() {
  static const LlvmResult result = [] {
    LlvmResult r;
    std::vector<Canonical> sent;
    std::vector<std::string> lines;
    for (const Canonical& c : canonical_statements())
      if (c.to_llvm) {
        sent.push_back(c);
        lines.push_back(c.text);
      }
    const ppc_test::llvm_mc_result llvm = ppc_test::assemble_with_llvm_mc(lines, "-mcpu=pwr7 -mattr=+altivec,+spe");
    if (!llvm.lined_up) return r;
    for (size_t n = 0; n < sent.size(); ++n) {
      if (llvm.words[n])
        r.words[sent[n].key] = *llvm.words[n];
      else
        r.rejected.insert(sent[n].key);
    }
    r.ran = true;
    return r;
  }();
  return result;
}

// Names llvm-mc does not know: POWER names, paired single, the 405/440
// multiply-accumulate, FSL and UDI instructions, the hinted bclr/bcctr and
// decrement-and-test-bit forms, and a few SPE, POWER6 and e500mc names.
const char* const unknown_to_llvm_list =
    "ai ai. andil. andiu. bbf bbfa bbfl bbfla bbfr bbfrl bbt bbta bbtl bbtla bbtr bbtrl bcc bccl bcctr+ "
    "bcctr- bcctrl+ bcctrl- bclr+ bclr- bclrl+ bclrl- bcr bcrl bdn bdna bdnl bdnla bdnzf+ bdnzf- bdnzfa+ "
    "bdnzfa- bdnzfl+ bdnzfl- bdnzfla+ bdnzfla- bdnzflr+ bdnzflr- bdnzflrl+ bdnzflrl- bdnzt+ bdnzt- bdnzta+ "
    "bdnzta- bdnztl+ bdnztl- bdnztla+ bdnztla- bdnztlr+ bdnztlr- bdnztlrl+ bdnztlrl- bdzf+ bdzf- bdzfa+ "
    "bdzfa- bdzfl+ bdzfl- bdzfla+ bdzfla- bdzflr+ bdzflr- bdzflrl+ bdzflrl- bdzt+ bdzt- bdzta+ bdzta- "
    "bdztl+ bdztl- bdztla+ bdztla- bdztlr+ bdztlr- bdztlrl+ bdztlrl- beqr beqrl bger bgerl bgtr bgtrl "
    "bler blerl bltr bltrl bner bnerl bngr bngrl bnlr bnlrl bnsr bnsrl br brl bsor bsorl cal cau cget "
    "cput dcbz_l dnh doze dozi evfsctuf evfsctuiz evmr evnot evsel evsubiw evsubw get ics lil liu macchw "
    "macchw. macchwo macchwo. macchws macchws. macchwso macchwso. macchwsu macchwsu. macchwsuo macchwsuo. "
    "macchwu macchwu. macchwuo macchwuo. machhw machhw. machhwo machhwo. machhws machhws. machhwso "
    "machhwso. machhwsu machhwsu. machhwsuo machhwsuo. machhwu machhwu. machhwuo machhwuo. maclhw maclhw. "
    "maclhwo maclhwo. maclhws maclhws. maclhwso maclhwso. maclhwsu maclhwsu. maclhwsuo maclhwsuo. maclhwu "
    "maclhwu. maclhwuo maclhwuo. mulchw mulchw. mulchwu mulchwu. mulhhw mulhhw. mulhhwu mulhhwu. muli "
    "mullhw mullhw. mullhwu mullhwu. ncget ncput nget nmacchw nmacchw. nmacchwo nmacchwo. nmacchws "
    "nmacchws. nmacchwso nmacchwso. nmachhw nmachhw. nmachhwo nmachhwo. nmachhws nmachhws. nmachhwso "
    "nmachhwso. nmaclhw nmaclhw. nmaclhwo nmaclhwo. nmaclhws nmaclhws. nmaclhwso nmaclhwso. nput oril "
    "oriu ps_abs ps_abs. ps_add ps_add. ps_cmpo0 ps_cmpo1 ps_cmpu0 ps_cmpu1 ps_div ps_div. ps_madd "
    "ps_madd. ps_madds0 ps_madds0. ps_madds1 ps_madds1. ps_merge00 ps_merge00. ps_merge01 ps_merge01. "
    "ps_merge10 ps_merge10. ps_merge11 ps_merge11. ps_mr ps_mr. ps_msub ps_msub. ps_mul ps_mul. ps_muls0 "
    "ps_muls0. ps_muls1 ps_muls1. ps_nabs ps_nabs. ps_neg ps_neg. ps_nmadd ps_nmadd. ps_nmsub ps_nmsub. "
    "ps_res ps_res. ps_rsqrte ps_rsqrte. ps_sel ps_sel. ps_sub ps_sub. ps_sum0 ps_sum0. ps_sum1 ps_sum1. "
    "psq_lux psq_lx psq_stux psq_stx put rfgi rfsvc rlimi rlimi. rlinm rlinm. rlmi rlmi. rlnm rlnm. "
    "rvwinkle sfi sleep svc svca svcl svcla teqi tgei tgti ti tlei tlgei tlgti tllei tllti tlngi tlnli "
    "tlti tnei tngi tnli udi0fcm udi0fcm. udi10fcm udi10fcm. udi11fcm udi11fcm. udi12fcm udi12fcm. "
    "udi13fcm udi13fcm. udi14fcm udi14fcm. udi15fcm udi15fcm. udi1fcm udi1fcm. udi2fcm udi2fcm. udi3fcm "
    "udi3fcm. udi4fcm udi4fcm. udi5fcm udi5fcm. udi6fcm udi6fcm. udi7fcm udi7fcm. udi8fcm udi8fcm. "
    "udi9fcm udi9fcm. vcfpsxws vcfpuxws vcsxwfp vcuxwfp xoril xoriu";

// llvm-mc 14 gives evfscfui the extended opcode 650 (0x28a); the SPE manual
// has 656 (0x290), in line with evfscfsi 657 and efscfui 720 which llvm-mc
// gets right.  Checked by WordsOfRowsLlvmDoesNotKnow.
const std::set<std::string> llvm_misencodes = {"evfscfui"};

TEST(PpcOpcMainA, WordsAgreeWithLlvmMc) {
  const LlvmResult& llvm = llvm_result();
  ASSERT_TRUE(llvm.ran) << "llvm-mc output did not line up with the statements";
  std::set<std::string> unknown;
  std::istringstream in(unknown_to_llvm_list);
  for (std::string key; in >> key;) unknown.insert(key);
  EXPECT_EQ(llvm.rejected, unknown);
  size_t compared = 0;
  for (const Canonical& c : canonical_statements()) {
    const auto it = llvm.words.find(c.key);
    if (it == llvm.words.end() || llvm_misencodes.count(c.key) != 0) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%08llx, llvm-mc 0x%08llx", static_cast<unsigned long long>(c.word),
                  static_cast<unsigned long long>(it->second));
    EXPECT_EQ(c.word, it->second) << c.text << ": table " << buf;
    ++compared;
  }
  EXPECT_GT(compared, 800u);
}

// Older processors hint with the y bit (BO bit 0x01): "+" sets it for a
// forward or register target, "-" leaves it clear.  The row of the same name
// without the suffix, which llvm-mc checked, gives the rest of the word.
TEST(PpcOpcMainA, OlderProcessorHintsSetTheYBit) {
  const LlvmResult& llvm = llvm_result();
  ASSERT_TRUE(llvm.ran);
  const std::vector<Canonical> all = canonical_statements();
  std::map<std::string, const Canonical*> by_key;
  for (const Canonical& c : all) by_key[c.key] = &c;
  int checked = 0;
  for (const Canonical& c : all) {
    const std::string name = c.row->name;
    const char hint = name.back();
    if ((hint != '+' && hint != '-') || (c.row->deprecated & cpu_isa2_group) == 0) continue;
    const std::string base = name.substr(0, name.size() - 1);
    const auto it = llvm.words.find(base);
    if (it == llvm.words.end() || by_key.count(base) == 0) {
      ADD_FAILURE() << base << " has no word from llvm-mc";
      continue;
    }
    EXPECT_EQ(c.text, name + by_key.at(base)->text.substr(base.size())) << name << ": operand order";
    EXPECT_EQ(c.word, it->second | (hint == '+' ? Y_MASK : 0)) << c.text;
    ++checked;
  }
  // 136 hinted returns of op 19 and 32 decrement-and-test-bit branches of op 16.
  EXPECT_EQ(checked, 168);
}

// Names that are another instruction's name on another processor or in an
// older manual: the same operands give the same word as the other name,
// which llvm-mc checked.
const std::map<std::string, std::string> same_as = {
    // POWER names of PowerPC instructions.
    {"ti", "twi"}, {"tlgti", "twlgti"}, {"tllti", "twllti"}, {"teqi", "tweqi"}, {"tlgei", "twlgei"},
    {"tlnli", "twlnli"}, {"tllei", "twllei"}, {"tlngi", "twlngi"}, {"tgti", "twgti"}, {"tgei", "twgei"},
    {"tnli", "twnli"}, {"tlti", "twlti"}, {"tlei", "twlei"}, {"tngi", "twngi"}, {"tnei", "twnei"},
    {"muli", "mulli"}, {"sfi", "subfic"}, {"ai", "addic"}, {"ai.", "addic."}, {"lil", "li"}, {"cal", "addi"},
    {"liu", "lis"}, {"cau", "addis"}, {"bdn", "bdnz"}, {"bdnl", "bdnzl"}, {"bdna", "bdnza"},
    {"bdnla", "bdnzla"}, {"bbf", "bf"}, {"bbfl", "bfl"}, {"bbfa", "bfa"}, {"bbfla", "bfla"}, {"bbt", "bt"},
    {"bbtl", "btl"}, {"bbta", "bta"}, {"bbtla", "btla"}, {"br", "blr"}, {"brl", "blrl"}, {"bger", "bgelr"},
    {"bnlr", "bnllr"}, {"bgerl", "bgelrl"}, {"bnlrl", "bnllrl"}, {"bler", "blelr"}, {"bngr", "bnglr"},
    {"blerl", "blelrl"}, {"bngrl", "bnglrl"}, {"bner", "bnelr"}, {"bnerl", "bnelrl"}, {"bnsr", "bnslr"},
    {"bnsrl", "bnslrl"}, {"bltr", "bltlr"}, {"bltrl", "bltlrl"}, {"bgtr", "bgtlr"}, {"bgtrl", "bgtlrl"},
    {"beqr", "beqlr"}, {"beqrl", "beqlrl"}, {"bsor", "bsolr"}, {"bsorl", "bsolrl"}, {"bbfr", "bflr"},
    {"bbfrl", "bflrl"}, {"bbtr", "btlr"}, {"bbtrl", "btlrl"}, {"ics", "isync"}, {"rlimi", "rlwimi"},
    {"rlimi.", "rlwimi."}, {"rlinm", "rlwinm"}, {"rlinm.", "rlwinm."}, {"rlnm", "rlwnm"}, {"rlnm.", "rlwnm."},
    {"oril", "ori"}, {"oriu", "oris"}, {"xoril", "xori"}, {"xoriu", "xoris"}, {"andil.", "andi."},
    {"andiu.", "andis."},
    // The AltiVec manual's older conversion names.
    {"vcuxwfp", "vcfux"}, {"vcsxwfp", "vcfsx"}, {"vcfpuxws", "vctuxs"}, {"vcfpsxws", "vctsxs"},
    // SPE subtract mnemonics with the operands of the reverse subtract swapped.
    {"evsubw", "evsubfw"}, {"evsubiw", "evsubifw"},
};

TEST(PpcOpcMainA, OtherNamesEncodeAsTheInstructionTheyName) {
  const LlvmResult& llvm = llvm_result();
  ASSERT_TRUE(llvm.ran);
  // Names whose operands stand in another order than the other name's.
  const std::map<std::string, std::string> reordered = {
      {"cal", "cal 6, -8(4)"}, {"evsubw", "evsubw 6, 7, 4"}, {"evsubiw", "evsubiw 6, 7, 3"}};
  std::map<std::string, const Canonical*> by_key;
  const std::vector<Canonical> all = canonical_statements();
  for (const Canonical& c : all) by_key[c.key] = &c;
  for (const auto& [name, other] : same_as) {
    ASSERT_EQ(by_key.count(name), 1u) << name;
    ASSERT_EQ(by_key.count(other), 1u) << other;
    const Canonical& alias = *by_key.at(name);
    const std::string other_text = by_key.at(other)->text;
    const auto order = reordered.find(name);
    EXPECT_EQ(alias.text, order != reordered.end() ? order->second : name + other_text.substr(other.size()))
        << name << ": operand order";
    const auto it = llvm.words.find(other);
    ASSERT_NE(it, llvm.words.end()) << other << " has no word from llvm-mc";
    EXPECT_EQ(alias.word, it->second) << name << " and " << other;
  }
}

// Words for the rest, worked out from the 440, 405, 750CL, SPE, POWER,
// POWER6 and e500mc manuals with the canonical operands above, written in
// the manuals' operand order.
struct ManualWord {
  const char* key;
  const char* operands;
  uint64_t word;
};

const ManualWord manual_words[] = {
    // 405/440 multiply and multiply-accumulate: RT 6, RA 4, RB 7, XO at 1 with OE at 10.
    {"macchw", "6, 4, 7", 0x10c43958}, {"macchw.", "6, 4, 7", 0x10c43959}, {"macchwo", "6, 4, 7", 0x10c43d58},
    {"macchwo.", "6, 4, 7", 0x10c43d59}, {"macchws", "6, 4, 7", 0x10c439d8},
    {"macchws.", "6, 4, 7", 0x10c439d9}, {"macchwso", "6, 4, 7", 0x10c43dd8},
    {"macchwso.", "6, 4, 7", 0x10c43dd9}, {"macchwsu", "6, 4, 7", 0x10c43998},
    {"macchwsu.", "6, 4, 7", 0x10c43999}, {"macchwsuo", "6, 4, 7", 0x10c43d98},
    {"macchwsuo.", "6, 4, 7", 0x10c43d99}, {"macchwu", "6, 4, 7", 0x10c43918},
    {"macchwu.", "6, 4, 7", 0x10c43919}, {"macchwuo", "6, 4, 7", 0x10c43d18},
    {"macchwuo.", "6, 4, 7", 0x10c43d19}, {"machhw", "6, 4, 7", 0x10c43858},
    {"machhw.", "6, 4, 7", 0x10c43859}, {"machhwo", "6, 4, 7", 0x10c43c58},
    {"machhwo.", "6, 4, 7", 0x10c43c59}, {"machhws", "6, 4, 7", 0x10c438d8},
    {"machhws.", "6, 4, 7", 0x10c438d9}, {"machhwso", "6, 4, 7", 0x10c43cd8},
    {"machhwso.", "6, 4, 7", 0x10c43cd9}, {"machhwsu", "6, 4, 7", 0x10c43898},
    {"machhwsu.", "6, 4, 7", 0x10c43899}, {"machhwsuo", "6, 4, 7", 0x10c43c98},
    {"machhwsuo.", "6, 4, 7", 0x10c43c99}, {"machhwu", "6, 4, 7", 0x10c43818},
    {"machhwu.", "6, 4, 7", 0x10c43819}, {"machhwuo", "6, 4, 7", 0x10c43c18},
    {"machhwuo.", "6, 4, 7", 0x10c43c19}, {"maclhw", "6, 4, 7", 0x10c43b58},
    {"maclhw.", "6, 4, 7", 0x10c43b59}, {"maclhwo", "6, 4, 7", 0x10c43f58},
    {"maclhwo.", "6, 4, 7", 0x10c43f59}, {"maclhws", "6, 4, 7", 0x10c43bd8},
    {"maclhws.", "6, 4, 7", 0x10c43bd9}, {"maclhwso", "6, 4, 7", 0x10c43fd8},
    {"maclhwso.", "6, 4, 7", 0x10c43fd9}, {"maclhwsu", "6, 4, 7", 0x10c43b98},
    {"maclhwsu.", "6, 4, 7", 0x10c43b99}, {"maclhwsuo", "6, 4, 7", 0x10c43f98},
    {"maclhwsuo.", "6, 4, 7", 0x10c43f99}, {"maclhwu", "6, 4, 7", 0x10c43b18},
    {"maclhwu.", "6, 4, 7", 0x10c43b19}, {"maclhwuo", "6, 4, 7", 0x10c43f18},
    {"maclhwuo.", "6, 4, 7", 0x10c43f19}, {"mulchw", "6, 4, 7", 0x10c43950},
    {"mulchw.", "6, 4, 7", 0x10c43951}, {"mulchwu", "6, 4, 7", 0x10c43910},
    {"mulchwu.", "6, 4, 7", 0x10c43911}, {"mulhhw", "6, 4, 7", 0x10c43850},
    {"mulhhw.", "6, 4, 7", 0x10c43851}, {"mulhhwu", "6, 4, 7", 0x10c43810},
    {"mulhhwu.", "6, 4, 7", 0x10c43811}, {"mullhw", "6, 4, 7", 0x10c43b50},
    {"mullhw.", "6, 4, 7", 0x10c43b51}, {"mullhwu", "6, 4, 7", 0x10c43b10},
    {"mullhwu.", "6, 4, 7", 0x10c43b11}, {"nmacchw", "6, 4, 7", 0x10c4395c},
    {"nmacchw.", "6, 4, 7", 0x10c4395d}, {"nmacchwo", "6, 4, 7", 0x10c43d5c},
    {"nmacchwo.", "6, 4, 7", 0x10c43d5d}, {"nmacchws", "6, 4, 7", 0x10c439dc},
    {"nmacchws.", "6, 4, 7", 0x10c439dd}, {"nmacchwso", "6, 4, 7", 0x10c43ddc},
    {"nmacchwso.", "6, 4, 7", 0x10c43ddd}, {"nmachhw", "6, 4, 7", 0x10c4385c},
    {"nmachhw.", "6, 4, 7", 0x10c4385d}, {"nmachhwo", "6, 4, 7", 0x10c43c5c},
    {"nmachhwo.", "6, 4, 7", 0x10c43c5d}, {"nmachhws", "6, 4, 7", 0x10c438dc},
    {"nmachhws.", "6, 4, 7", 0x10c438dd}, {"nmachhwso", "6, 4, 7", 0x10c43cdc},
    {"nmachhwso.", "6, 4, 7", 0x10c43cdd}, {"nmaclhw", "6, 4, 7", 0x10c43b5c},
    {"nmaclhw.", "6, 4, 7", 0x10c43b5d}, {"nmaclhwo", "6, 4, 7", 0x10c43f5c},
    {"nmaclhwo.", "6, 4, 7", 0x10c43f5d}, {"nmaclhws", "6, 4, 7", 0x10c43bdc},
    {"nmaclhws.", "6, 4, 7", 0x10c43bdd}, {"nmaclhwso", "6, 4, 7", 0x10c43fdc},
    {"nmaclhwso.", "6, 4, 7", 0x10c43fdd},
    // 750CL paired single: FRT 1, FRA 2, FRB 3, FRC 4; psq W 1 at 10, I 5 at 7.
    {"dcbz_l", "4, 7", 0x10043fec}, {"ps_abs", "1, 3", 0x10201a10}, {"ps_abs.", "1, 3", 0x10201a11},
    {"ps_add", "1, 2, 3", 0x1022182a}, {"ps_add.", "1, 2, 3", 0x1022182b},
    {"ps_cmpo0", "1, 2, 3", 0x10821840}, {"ps_cmpo1", "1, 2, 3", 0x108218c0},
    {"ps_cmpu0", "1, 2, 3", 0x10821800}, {"ps_cmpu1", "1, 2, 3", 0x10821880},
    {"ps_div", "1, 2, 3", 0x10221824}, {"ps_div.", "1, 2, 3", 0x10221825},
    {"ps_madd", "1, 2, 4, 3", 0x1022193a}, {"ps_madd.", "1, 2, 4, 3", 0x1022193b},
    {"ps_madds0", "1, 2, 4, 3", 0x1022191c}, {"ps_madds0.", "1, 2, 4, 3", 0x1022191d},
    {"ps_madds1", "1, 2, 4, 3", 0x1022191e}, {"ps_madds1.", "1, 2, 4, 3", 0x1022191f},
    {"ps_merge00", "1, 2, 3", 0x10221c20}, {"ps_merge00.", "1, 2, 3", 0x10221c21},
    {"ps_merge01", "1, 2, 3", 0x10221c60}, {"ps_merge01.", "1, 2, 3", 0x10221c61},
    {"ps_merge10", "1, 2, 3", 0x10221ca0}, {"ps_merge10.", "1, 2, 3", 0x10221ca1},
    {"ps_merge11", "1, 2, 3", 0x10221ce0}, {"ps_merge11.", "1, 2, 3", 0x10221ce1},
    {"ps_mr", "1, 3", 0x10201890}, {"ps_mr.", "1, 3", 0x10201891}, {"ps_msub", "1, 2, 4, 3", 0x10221938},
    {"ps_msub.", "1, 2, 4, 3", 0x10221939}, {"ps_mul", "1, 2, 4", 0x10220132},
    {"ps_mul.", "1, 2, 4", 0x10220133}, {"ps_muls0", "1, 2, 4", 0x10220118},
    {"ps_muls0.", "1, 2, 4", 0x10220119}, {"ps_muls1", "1, 2, 4", 0x1022011a},
    {"ps_muls1.", "1, 2, 4", 0x1022011b}, {"ps_nabs", "1, 3", 0x10201910}, {"ps_nabs.", "1, 3", 0x10201911},
    {"ps_neg", "1, 3", 0x10201850}, {"ps_neg.", "1, 3", 0x10201851}, {"ps_nmadd", "1, 2, 4, 3", 0x1022193e},
    {"ps_nmadd.", "1, 2, 4, 3", 0x1022193f}, {"ps_nmsub", "1, 2, 4, 3", 0x1022193c},
    {"ps_nmsub.", "1, 2, 4, 3", 0x1022193d}, {"ps_res", "1, 3", 0x10201830}, {"ps_res.", "1, 3", 0x10201831},
    {"ps_rsqrte", "1, 3", 0x10201834}, {"ps_rsqrte.", "1, 3", 0x10201835},
    {"ps_sel", "1, 2, 4, 3", 0x1022192e}, {"ps_sel.", "1, 2, 4, 3", 0x1022192f},
    {"ps_sub", "1, 2, 3", 0x10221828}, {"ps_sub.", "1, 2, 3", 0x10221829},
    {"ps_sum0", "1, 2, 4, 3", 0x10221914}, {"ps_sum0.", "1, 2, 4, 3", 0x10221915},
    {"ps_sum1", "1, 2, 4, 3", 0x10221916}, {"ps_sum1.", "1, 2, 4, 3", 0x10221917},
    {"psq_lux", "1, 4, 7, 1, 5", 0x10243ecc}, {"psq_lx", "1, 4, 7, 1, 5", 0x10243e8c},
    {"psq_stux", "1, 4, 7, 1, 5", 0x10243ece}, {"psq_stx", "1, 4, 7, 1, 5", 0x10243e8e},
    // 405 FSL: RT 6 or RA 4, channel 5 at 11.
    {"cget", "6, 5", 0x10c02a38}, {"cput", "4, 5", 0x10042ab8}, {"get", "6, 5", 0x10c02a18},
    {"ncget", "6, 5", 0x10c02a78}, {"ncput", "4, 5", 0x10042af8}, {"nget", "6, 5", 0x10c02a58},
    {"nput", "4, 5", 0x10042ad8}, {"put", "4, 5", 0x10042a98},
    // UDI: URT 1, URA 2, URB 3.
    {"udi0fcm", "1, 2, 3", 0x10221c04}, {"udi0fcm.", "1, 2, 3", 0x10221c06},
    {"udi10fcm", "1, 2, 3", 0x10221e84}, {"udi10fcm.", "1, 2, 3", 0x10221e86},
    {"udi11fcm", "1, 2, 3", 0x10221ec4}, {"udi11fcm.", "1, 2, 3", 0x10221ec6},
    {"udi12fcm", "1, 2, 3", 0x10221f04}, {"udi12fcm.", "1, 2, 3", 0x10221f06},
    {"udi13fcm", "1, 2, 3", 0x10221f44}, {"udi13fcm.", "1, 2, 3", 0x10221f46},
    {"udi14fcm", "1, 2, 3", 0x10221f84}, {"udi14fcm.", "1, 2, 3", 0x10221f86},
    {"udi15fcm", "1, 2, 3", 0x10221fc4}, {"udi15fcm.", "1, 2, 3", 0x10221fc6},
    {"udi1fcm", "1, 2, 3", 0x10221c44}, {"udi1fcm.", "1, 2, 3", 0x10221c46},
    {"udi2fcm", "1, 2, 3", 0x10221c84}, {"udi2fcm.", "1, 2, 3", 0x10221c86},
    {"udi3fcm", "1, 2, 3", 0x10221cc4}, {"udi3fcm.", "1, 2, 3", 0x10221cc6},
    {"udi4fcm", "1, 2, 3", 0x10221d04}, {"udi4fcm.", "1, 2, 3", 0x10221d06},
    {"udi5fcm", "1, 2, 3", 0x10221d44}, {"udi5fcm.", "1, 2, 3", 0x10221d46},
    {"udi6fcm", "1, 2, 3", 0x10221d84}, {"udi6fcm.", "1, 2, 3", 0x10221d86},
    {"udi7fcm", "1, 2, 3", 0x10221dc4}, {"udi7fcm.", "1, 2, 3", 0x10221dc6},
    {"udi8fcm", "1, 2, 3", 0x10221e04}, {"udi8fcm.", "1, 2, 3", 0x10221e06},
    {"udi9fcm", "1, 2, 3", 0x10221e44}, {"udi9fcm.", "1, 2, 3", 0x10221e46},
    // SPE forms llvm-mc lacks or misencodes: RS 6, RA 4, RB 7, CR field 3.
    {"evfscfui", "6, 7", 0x10c03a90}, {"evfsctuf", "6, 7", 0x10c03a96}, {"evfsctuiz", "6, 7", 0x10c03a98},
    {"evmr", "6, 4", 0x10c42217}, {"evnot", "6, 4", 0x10c42218}, {"evsel", "6, 4, 7, 3", 0x10c43a7b},
    // Op 19 without operands; dnh 4, 0x123; bclr/bcctr with BO 12, BI 6, the + forms with the y bit.
    {"bcc", "12, 6", 0x4d860420}, {"bccl", "12, 6", 0x4d860421}, {"bcctr+", "12, 6", 0x4da60420},
    {"bcctr-", "12, 6", 0x4d860420}, {"bcctrl+", "12, 6", 0x4da60421}, {"bcctrl-", "12, 6", 0x4d860421},
    {"bclr+", "12, 6", 0x4da60020}, {"bclr-", "12, 6", 0x4d860020}, {"bclrl+", "12, 6", 0x4da60021},
    {"bclrl-", "12, 6", 0x4d860021}, {"bcr", "12, 6", 0x4d860020}, {"bcrl", "12, 6", 0x4d860021},
    {"dnh", "4, 291", 0x4c89198c}, {"doze", "", 0x4c000324}, {"rfgi", "", 0x4c0000cc},
    {"rfsvc", "", 0x4c0000a4}, {"rvwinkle", "", 0x4c0003e4}, {"sleep", "", 0x4c0003a4},
    // POWER: dozi, rlmi (MB 6, ME 7), svc LEV 5 FL1 9 FL2 5, svca SV 0x123, compares without L.
    {"cmpi#1", "1, 4, -8", 0x2c84fff8}, {"cmpli#1", "1, 4, 4660", 0x28841234},
    {"dozi", "6, 4, -8", 0x24c4fff8}, {"rlmi", "4, 6, 7, 6, 7", 0x58c4398e},
    {"rlmi.", "4, 6, 7, 6, 7", 0x58c4398f}, {"svc", "5, 9, 5", 0x440090b4}, {"svca", "291", 0x4400048e},
    {"svcl", "5, 9, 5", 0x440090b5}, {"svcla", "291", 0x4400048f},
};

TEST(PpcOpcMainA, WordsOfRowsLlvmDoesNotKnow) {
  std::map<std::string, const Canonical*> by_key;
  const std::vector<Canonical> all = canonical_statements();
  for (const Canonical& c : all) by_key[c.key] = &c;
  for (const ManualWord& m : manual_words) {
    ASSERT_EQ(by_key.count(m.key), 1u) << m.key;
    const Canonical& c = *by_key.at(m.key);
    std::string text = c.row->name;
    if (*m.operands != '\0') text += std::string(" ") + m.operands;
    EXPECT_EQ(c.text, text) << m.key << ": operand order";
    EXPECT_EQ(c.word, m.word) << c.text << std::hex << ": table 0x" << c.word;
  }
}

// Every row's word is checked one way or another.
TEST(PpcOpcMainA, EveryRowIsChecked) {
  const LlvmResult& llvm = llvm_result();
  ASSERT_TRUE(llvm.ran);
  size_t unchecked = 0;
  for (const Canonical& c : canonical_statements()) {
    const std::string name = c.row->name;
    const bool by_llvm = llvm.words.count(c.key) != 0 && llvm_misencodes.count(c.key) == 0;
    const bool by_hint = (name.back() == '+' || name.back() == '-') && (c.row->deprecated & cpu_isa2_group) != 0;
    bool by_manual = false;
    for (const ManualWord& m : manual_words) by_manual = by_manual || c.key == m.key;
    const bool by_other_name = same_as.count(c.key) != 0;
    if (!by_llvm && !by_hint && !by_manual && !by_other_name) {
      ADD_FAILURE() << c.key << " is checked by no test";
      ++unchecked;
    }
  }
  EXPECT_EQ(unchecked, 0u);
}

// The hints of the conditional branches follow the processor: ISA-2
// processors use the at bits whatever the direction; older ones set the y
// bit when the hint goes against the static prediction (backward taken).
TEST(PpcOpcMainA, BranchHintsFollowTheProcessor) {
  const ppc_cpu_t old_ppc = option_flags("603");
  const ppc_cpu_t isa2 = option_flags("power4");
  auto word = [](const char* name, std::vector<int64_t> values, ppc_cpu_t cpu) {
    const char* errmsg = nullptr;
    for (const powerpc_opcode* row : ppc_find_rows(name))
      if (ppc_row_active(*row, cpu)) return ppc_encode(*row, values, cpu, &errmsg);
    ADD_FAILURE() << name << " has no active row";
    return uint64_t{0};
  };
  // bdnz- forward: BO 0x10 becomes 0x18 on ISA 2, stays 0x10 before.
  EXPECT_EQ(word("bdnz-", {64}, isa2), 0x43000040u);
  EXPECT_EQ(word("bdnz-", {64}, old_ppc), 0x42000040u);
  EXPECT_EQ(word("bdnz-", {-64}, old_ppc), 0x4220ffc0u);
  EXPECT_EQ(word("bdnz+", {64}, old_ppc), 0x42200040u);
  EXPECT_EQ(word("bdnz+", {-64}, old_ppc), 0x4200ffc0u);
  EXPECT_EQ(word("bdnz+", {-64}, isa2), 0x4320ffc0u);
  // CR branches: at bits 0x03 on ISA 2.
  EXPECT_EQ(word("beq-", {1, -8}, isa2), 0x41c6fff8u);
  EXPECT_EQ(word("beq+", {1, 8}, isa2), 0x41e60008u);
  EXPECT_EQ(word("beq+", {1, 8}, old_ppc), 0x41a60008u);
  EXPECT_EQ(word("bgea-", {0, 0x100}, old_ppc), 0x40800102u);
  EXPECT_EQ(word("bgela-", {0, 0x100}, old_ppc), 0x40800103u);
  // Explicit BO: counter access from bcctr, the y bit with a hint, BO validity.
  const char* errmsg = nullptr;
  ppc_encode(*ppc_find_rows("bcctr").at(0), {16, 0}, old_ppc, &errmsg);
  EXPECT_STREQ(errmsg, "invalid counter access");
  ppc_encode(*ppc_find_rows("bc+").at(0), {13, 2, 8}, old_ppc, &errmsg);
  EXPECT_STREQ(errmsg, "attempt to set y bit when using + or - modifier");
  ppc_encode(*ppc_find_rows("bc").at(0), {21, 2, 8}, isa2, &errmsg);
  EXPECT_STREQ(errmsg, "invalid conditional option");
  ppc_encode(*ppc_find_rows("bc").at(0), {1, 2, 8}, old_ppc, &errmsg);
  EXPECT_EQ(errmsg, nullptr);
  ppc_encode(*ppc_find_rows("bc").at(0), {1, 2, 8}, isa2, &errmsg);
  EXPECT_STREQ(errmsg, "invalid conditional option");
}

// rlwinm and its kin take MB and ME or one 32-bit mask in their place.
TEST(PpcOpcMainA, RotateMasksGivenWhole) {
  const char* errmsg = nullptr;
  const powerpc_opcode& rlwinm = *ppc_find_rows("rlwinm").at(0);
  EXPECT_EQ(ppc_encode(rlwinm, {3, 4, 0, 0x0000ff00}, PPCCOM, &errmsg), 0x5483042eu);
  EXPECT_EQ(errmsg, nullptr);
  EXPECT_EQ(ppc_encode(rlwinm, {3, 4, 0, 0xff0000ff}, PPCCOM, &errmsg), 0x5483060eu);
  EXPECT_EQ(ppc_encode(rlwinm, {3, 4, 0, 0xffffffff}, PPCCOM, &errmsg), 0x5483003eu);
  ppc_encode(rlwinm, {3, 4, 0, 0x0ff0ff00}, PPCCOM, &errmsg);
  EXPECT_STREQ(errmsg, "illegal bitmask");
  const powerpc_opcode& rlwnm_dot = *ppc_find_rows("rlwnm.").at(0);
  EXPECT_EQ(ppc_encode(rlwnm_dot, {3, 4, 5, 0x00ffff00}, PPCCOM, &errmsg), 0x5c832a2fu);
}

}  // namespace
