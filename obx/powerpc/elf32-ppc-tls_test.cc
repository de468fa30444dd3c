// The thread-pointer rewriters: their words against LLVM's assembler, whole
// opcode sweeps for what they accept, and the AmigaOS copies against the
// generic ones.
#include "obx/powerpc/elf32-ppc-tls.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// LLVM's assembler as the reference for instruction words.

struct scratch_dir {
  std::filesystem::path path;
  scratch_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "ppc-tls-XXXXXX").string();
    if (mkdtemp(templ.data()) != nullptr) path = templ;
  }
  ~scratch_dir() {
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

// The words of `statements`, one per statement, as llvm-mc encodes them
// (the 64-bit triple, for ld, std and lwa). Empty when llvm-mc fails or
// gives another number of words.
std::vector<uint32_t> llvm_words(const std::vector<std::string>& statements) {
  scratch_dir dir;
  EXPECT_FALSE(dir.path.empty());
  if (dir.path.empty()) return {};
  const std::filesystem::path source = dir.path / "in.s";
  {
    std::ofstream out(source);
    for (const std::string& s : statements) out << s << '\n';
  }
  const std::string command = std::string(LLVM_BIN) + "/llvm-mc -triple=powerpc64-unknown-linux-gnu -show-encoding " +
                              source.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return {};
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;

  std::vector<uint32_t> words;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find("encoding: [");
    if (at == std::string::npos) continue;
    unsigned b[4];
    if (std::sscanf(line.c_str() + at, "encoding: [0x%x,0x%x,0x%x,0x%x]", &b[0], &b[1], &b[2], &b[3]) != 4) {
      ADD_FAILURE() << "not a 4-byte encoding: " << line;
      return {};
    }
    words.push_back(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
  }
  EXPECT_EQ(words.size(), statements.size()) << output;
  if (words.size() != statements.size()) return {};
  return words;
}

// One rewrite: the instruction, the thread-pointer register, and the
// instruction expected in its place ("" when the rewrite must refuse).
struct rewrite_case {
  std::string input;
  unsigned reg;
  std::string expected;
};

// Assembles every input and expected statement in one llvm-mc run and
// checks `rewrite` on each case.
void check_against_llvm(const std::vector<rewrite_case>& cases, uint32_t (*rewrite)(uint32_t, unsigned)) {
  std::vector<std::string> statements;
  for (const rewrite_case& c : cases) {
    statements.push_back(c.input);
    if (!c.expected.empty()) statements.push_back(c.expected);
  }
  const std::vector<uint32_t> words = llvm_words(statements);
  ASSERT_EQ(words.size(), statements.size());
  size_t i = 0;
  for (const rewrite_case& c : cases) {
    const uint32_t input = words[i++];
    const uint32_t expected = c.expected.empty() ? 0 : words[i++];
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", input);
    EXPECT_EQ(rewrite(input, c.reg), expected)
        << c.input << " (" << hex << ") with r" << c.reg << " should give "
        << (c.expected.empty() ? "0" : c.expected);
  }
}

std::string reg_list(unsigned a, unsigned b, unsigned c) {
  return " " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
}

// ---------------------------------------------------------------------------
// @tls: X-form to D-form.

struct xform_pair {
  const char* xform;
  const char* dform;
};

// Every X-form the rewriter takes, with the form it becomes.
constexpr xform_pair xform_pairs[] = {
    {"add", "addi"},     {"lwzx", "lwz"},     {"lwzux", "lwzu"},   {"lbzx", "lbz"},   {"lbzux", "lbzu"},
    {"stwx", "stw"},     {"stwux", "stwu"},   {"stbx", "stb"},     {"stbux", "stbu"}, {"lhzx", "lhz"},
    {"lhzux", "lhzu"},   {"lhax", "lha"},     {"lhaux", "lhau"},   {"sthx", "sth"},   {"sthux", "sthu"},
    {"lfsx", "lfs"},     {"lfsux", "lfsu"},   {"lfdx", "lfd"},     {"lfdux", "lfdu"}, {"stfsx", "stfs"},
    {"stfsux", "stfsu"}, {"stfdx", "stfd"},   {"stfdux", "stfdu"}, {"ldx", "ld"},     {"ldux", "ldu"},
    {"stdx", "std"},     {"stdux", "stdu"},   {"lwax", "lwa"},
};

std::string dform_text(const xform_pair& p, unsigned rt, unsigned base) {
  if (std::string(p.dform) == "addi") return "addi " + std::to_string(rt) + "," + std::to_string(base) + ",0";
  return std::string(p.dform) + " " + std::to_string(rt) + ",0(" + std::to_string(base) + ")";
}

std::vector<rewrite_case> tls_cases() {
  std::vector<rewrite_case> cases;
  for (const xform_pair& p : xform_pairs) {
    const std::string x = p.xform;
    // The thread pointer as RB: RT and RA stay.
    cases.push_back({x + reg_list(3, 4, 2), 2, dform_text(p, 3, 4)});
    cases.push_back({x + reg_list(30, 31, 29), 29, dform_text(p, 30, 31)});
    // As RA: RB moves into the RA position.
    cases.push_back({x + reg_list(3, 2, 4), 2, dform_text(p, 3, 4)});
    cases.push_back({x + reg_list(30, 13, 31), 13, dform_text(p, 30, 31)});
    // As both: the RB match wins and RA stays.
    cases.push_back({x + reg_list(3, 2, 2), 2, dform_text(p, 3, 2)});
    // Register 0 takes any RB as the thread-pointer operand.
    cases.push_back({x + reg_list(3, 4, 5), 0, dform_text(p, 3, 4)});
    cases.push_back({x + reg_list(5, 0, 6), 0, dform_text(p, 5, 0)});
    // A register in neither field.
    cases.push_back({x + reg_list(3, 4, 5), 7, ""});
  }

  // Other opcodes, primary 31 or not, under any register.
  const char* const refused[] = {
      "addi 3,4,2",   "lwz 3,0(2)",   "ld 3,0(2)",     "ori 3,2,0",     "rlwinm 3,2,0,0,31", "subf 3,4,2",
      "subf 3,2,4",   "and 3,4,2",    "or 3,4,2",      "mullw 3,4,2",   "addc 3,4,2",        "adde 3,4,2",
      "lwaux 3,4,2",  "lwbrx 3,4,2",  "lhbrx 3,4,2",   "ldbrx 3,4,2",   "lwarx 3,4,2",       "ldarx 3,4,2",
      "stwcx. 3,4,2", "stdcx. 3,4,2", "stwbrx 3,4,2",  "lwepx 3,4,2",   "lfiwax 1,4,2",      "lfiwzx 1,4,2",
      "stfiwx 1,4,2", "lvx 3,4,2",    "stvx 3,4,2",    "dcbz 4,2",      "dcbt 4,2",          "lbzcix 3,4,2",
      "lfdepx 1,4,2", "stfdepx 1,4,2", "mfspr 3,256",   "cmpw 4,2",      "lhzcix 3,4,2",      "sldi 3,2,3",
  };
  for (const char* s : refused) {
    cases.push_back({s, 2, ""});
    cases.push_back({s, 0, ""});
  }
  return cases;
}

TEST(PpcAtTlsTransform, SpecimenAddWithR2) {
  // add 3,3,2 -> addi 3,3,0.
  EXPECT_EQ(_obx_elf_ppc_at_tls_transform(0x7c631214, 2), 0x38630000u);
  EXPECT_EQ(_obx_elf_ppc_at_tls_transform(0x7c631214, 0), 0x38630000u);
  EXPECT_EQ(_obx_elf_ppc_at_tls_transform(0x7c631214, 3), 0x38620000u);
  EXPECT_EQ(_obx_elf_ppc_at_tls_transform(0x7c631214, 4), 0u);
}

TEST(PpcAtTlsTransform, WordsMatchLlvm) { check_against_llvm(tls_cases(), _obx_elf_ppc_at_tls_transform); }

// The D-form primary opcode (and DS-form low bits) each accepted extended
// opcode turns into.
const std::map<unsigned, std::pair<unsigned, unsigned>>& tls_targets() {
  static const std::map<unsigned, std::pair<unsigned, unsigned>> targets = {
      {266, {14, 0}}, {23, {32, 0}},  {55, {33, 0}},  {87, {34, 0}},  {119, {35, 0}}, {151, {36, 0}},
      {183, {37, 0}}, {215, {38, 0}}, {247, {39, 0}}, {279, {40, 0}}, {311, {41, 0}}, {343, {42, 0}},
      {375, {43, 0}}, {407, {44, 0}}, {439, {45, 0}}, {535, {48, 0}}, {567, {49, 0}}, {599, {50, 0}},
      {631, {51, 0}}, {663, {52, 0}}, {695, {53, 0}}, {727, {54, 0}}, {759, {55, 0}}, {21, {58, 0}},
      {53, {58, 1}},  {149, {62, 0}}, {181, {62, 1}}, {341, {58, 2}},
  };
  return targets;
}

TEST(PpcAtTlsTransform, AcceptsExactlyTheListedExtendedOpcodes) {
  // Every extended opcode, with bit 0 clear and set, under register 0: the
  // listed ones give their D-form with RT and RA kept, nothing else passes.
  for (uint32_t low = 0; low < 0x800; ++low) {
    const uint32_t insn = 31u << 26 | 9u << 21 | 17u << 16 | 25u << 11 | low;
    const uint32_t got = _obx_elf_ppc_at_tls_transform(insn, 0);
    const auto it = tls_targets().find(low >> 1);
    if (it == tls_targets().end()) {
      EXPECT_EQ(got, 0u) << "extended opcode " << (low >> 1);
      continue;
    }
    const uint32_t want = it->second.first << 26 | 9u << 21 | 17u << 16 | it->second.second;
    EXPECT_EQ(got, want) << "extended opcode " << (low >> 1) << " bit 0 " << (low & 1);
  }
}

TEST(PpcAtTlsTransform, RefusesEveryOtherPrimaryOpcode) {
  // The add, lwzx and ldux patterns below any primary opcode but 31.
  const uint32_t lows[] = {0x1214, 0x102e, 0x106a, 0x12aa};
  for (uint32_t op = 0; op < 64; ++op) {
    if (op == 31) continue;
    for (uint32_t low : lows)
      for (unsigned reg : {0u, 2u}) {
        const uint32_t insn = op << 26 | 3u << 21 | 4u << 16 | low;
        EXPECT_EQ(_obx_elf_ppc_at_tls_transform(insn, reg), 0u) << "primary " << op;
      }
  }
}

TEST(PpcAtTlsTransform, RegisterFieldsNeverLeak) {
  // Whatever RT, RA and RB hold, the result carries RT and the base in their
  // fields and a zero displacement.
  for (unsigned rt = 0; rt < 32; ++rt)
    for (unsigned ra = 0; ra < 32; ++ra)
      for (unsigned rb : {0u, 1u, 2u, 13u, 31u}) {
        const uint32_t lwzx = 31u << 26 | rt << 21 | ra << 16 | rb << 11 | 23u << 1;
        for (unsigned reg : {2u, 13u}) {
          uint32_t want = 0;
          if (reg == rb)
            want = 32u << 26 | rt << 21 | ra << 16;
          else if (reg == ra)
            want = 32u << 26 | rt << 21 | rb << 16;
          EXPECT_EQ(_obx_elf_ppc_at_tls_transform(lwzx, reg), want) << rt << "," << ra << "," << rb << " r" << reg;
        }
      }
}

// ---------------------------------------------------------------------------
// @tprel: the thread-pointer base dropped.

struct dform_row {
  const char* mnemonic;
  bool arithmetic;  // "M RT,RA,imm" rather than "M RT,d(RA)"
};

// The forms whose RA is cleared.
constexpr dform_row plain_base_forms[] = {
    {"addi", true}, {"addis", true}, {"lwz", false},  {"lbz", false},  {"stw", false}, {"stb", false},
    {"lhz", false}, {"lha", false},  {"sth", false},  {"lmw", false},  {"stmw", false}, {"lfs", false},
    {"lfd", false}, {"stfs", false}, {"stfd", false}, {"ld", false},   {"lwa", false}, {"std", false},
};

// Forms with a base register that must be refused: update forms, lq/stq and
// other immediates.
constexpr dform_row other_base_forms[] = {
    {"ldu", false},   {"stdu", false},  {"lq", false},    {"stq", false},   {"lwzu", false},  {"lbzu", false},
    {"stwu", false},  {"stbu", false},  {"lhzu", false},  {"lhau", false},  {"sthu", false},  {"lfsu", false},
    {"lfdu", false},  {"stfsu", false}, {"stfdu", false}, {"addic", true},  {"addic.", true}, {"mulli", true},
    {"subfic", true},
};

std::string dform_statement(const dform_row& row, unsigned rt, unsigned ra, int imm) {
  const std::string head = std::string(row.mnemonic) + " " + std::to_string(rt) + ",";
  if (row.arithmetic) return head + std::to_string(ra) + "," + std::to_string(imm);
  return head + std::to_string(imm) + "(" + std::to_string(ra) + ")";
}

std::vector<rewrite_case> tprel_cases() {
  std::vector<rewrite_case> cases;
  // lq and stq want an even RT; the displacements suit the DS and DQ forms.
  for (const dform_row& row : plain_base_forms) {
    cases.push_back({dform_statement(row, 4, 2, 8), 2, dform_statement(row, 4, 0, 8)});
    cases.push_back({dform_statement(row, 30, 13, -32), 13, dform_statement(row, 30, 0, -32)});
    cases.push_back({dform_statement(row, 4, 3, 8), 2, ""});
    cases.push_back({dform_statement(row, 2, 4, 8), 2, ""});
  }
  for (const dform_row& row : other_base_forms) {
    cases.push_back({dform_statement(row, 4, 2, 16), 2, ""});
    cases.push_back({dform_statement(row, 30, 13, -32), 13, ""});
  }

  // ori and the rest write RA from RS: RS takes RA's number.
  const char* const logical[] = {"ori", "oris", "xori", "xoris", "andi.", "andis."};
  for (const char* m : logical) {
    const std::string s = m;
    cases.push_back({s + reg_list(3, 2, 0x1234), 2, s + reg_list(3, 3, 0x1234)});
    cases.push_back({s + reg_list(31, 13, 7), 13, s + reg_list(31, 31, 7)});
    // RA alone matching is no use to these.
    cases.push_back({s + reg_list(2, 4, 5), 2, ""});
    cases.push_back({s + reg_list(3, 4, 5), 2, ""});
  }

  const char* const refused[] = {
      "add 3,2,4", "or 3,2,2", "lwzx 3,2,4", "rlwinm 3,2,1,0,31", "cmpwi 2,5", "mtctr 2", "lwz 2,0(4)",
  };
  for (const char* s : refused) cases.push_back({s, 2, ""});
  return cases;
}

TEST(PpcAtTprelTransform, WordsMatchLlvm) { check_against_llvm(tprel_cases(), _obx_elf_ppc_at_tprel_transform); }

TEST(PpcAtTprelTransform, DsFormLowBits) {
  // Primary 58: ld (0) and lwa (2) and the unassigned 3 pass, ldu (1) does
  // not; primary 62: std (0) and 3 pass, stdu (1) and stq (2) do not.
  const bool pass58[] = {true, false, true, true};
  const bool pass62[] = {true, false, false, true};
  for (uint32_t low = 0; low < 4; ++low) {
    const uint32_t ld = 58u << 26 | 3u << 21 | 2u << 16 | 0x40 | low;
    const uint32_t std = 62u << 26 | 3u << 21 | 2u << 16 | 0x40 | low;
    EXPECT_EQ(_obx_elf_ppc_at_tprel_transform(ld, 2), pass58[low] ? ld & ~(31u << 16) : 0u) << low;
    EXPECT_EQ(_obx_elf_ppc_at_tprel_transform(std, 2), pass62[low] ? std & ~(31u << 16) : 0u) << low;
  }
}

TEST(PpcAtTprelTransform, PrimaryOpcodeSweep) {
  // RA and RS both the register, every primary opcode: the plain-base forms
  // lose RA, the logical immediates keep their word (RS becomes RA, equal),
  // everything else is refused.
  const std::vector<unsigned> plain = {14, 15, 32, 34, 36, 38, 40, 42, 44, 46, 47, 48, 50, 52, 54, 58, 62};
  for (uint32_t op = 0; op < 64; ++op) {
    const uint32_t insn = op << 26 | 2u << 21 | 2u << 16 | 0x1230;
    uint32_t want = 0;
    if (std::find(plain.begin(), plain.end(), op) != plain.end())
      want = insn & ~(31u << 16);
    else if (op >= 24 && op <= 29)
      want = insn;
    EXPECT_EQ(_obx_elf_ppc_at_tprel_transform(insn, 2), want) << "primary " << op;
    // With only RS matching, the logical immediates take RA's number.
    const uint32_t rs_only = op << 26 | 2u << 21 | 9u << 16 | 0x1230;
    const uint32_t want_rs = op >= 24 && op <= 29 ? (rs_only & ~(31u << 21)) | 9u << 21 : 0;
    EXPECT_EQ(_obx_elf_ppc_at_tprel_transform(rs_only, 2), want_rs) << "primary " << op;
  }
}

// ---------------------------------------------------------------------------
// The AmigaOS copies.

TEST(PpcTlsRewriters, AmigaosCopiesAgree) {
  // Every word of the tables above, and a sweep of primary opcodes, low
  // bits and register fields.
  std::vector<uint32_t> words;
  for (const std::vector<rewrite_case>& cases : {tls_cases(), tprel_cases()}) {
    std::vector<std::string> inputs;
    for (const rewrite_case& c : cases) inputs.push_back(c.input);
    const std::vector<uint32_t> w = llvm_words(inputs);
    ASSERT_EQ(w.size(), inputs.size());
    words.insert(words.end(), w.begin(), w.end());
  }
  for (uint32_t op = 0; op < 64; ++op)
    for (uint32_t low : {0x000u, 0x001u, 0x002u, 0x003u, 0x02eu, 0x06au, 0x12au, 0x16au, 0x214u, 0x2aau, 0x5eeu})
      for (uint32_t regs : {0x00000000u, 0x00620000u | 2u << 11, 0x03ff0000u | 31u << 11, 0x01a20000u | 5u << 11})
        words.push_back(op << 26 | regs | low);

  for (uint32_t insn : words)
    for (unsigned reg : {0u, 2u, 5u, 13u, 31u}) {
      EXPECT_EQ(_obx_elf_amigaos_ppc_at_tls_transform(insn, reg), _obx_elf_ppc_at_tls_transform(insn, reg))
          << std::hex << insn << " r" << std::dec << reg;
      EXPECT_EQ(_obx_elf_amigaos_ppc_at_tprel_transform(insn, reg), _obx_elf_ppc_at_tprel_transform(insn, reg))
          << std::hex << insn << " r" << std::dec << reg;
    }
}

}  // namespace
