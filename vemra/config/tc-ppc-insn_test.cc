// The PowerPC instruction assembler: register names, the range rules of
// operand insertion, statements to bytes and fix-ups (optional operands,
// macros, suffixes on constants, relocation choice, syntax errors, VLE
// lengths), and every mnemonic of the opcode tables assembled as the
// opcode library encodes its row and as llvm-mc encodes it.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opcodes/ppc-test-support.h"
#include "vemra/config/tc-ppc-test-support.h"
#include "vemra/config/tc-ppc.h"

namespace {

using namespace ppc_operand_index;
using tc_ppc_test::option_list;
using tc_ppc_test::ppc_fixture;

TEST(TcPpcInsn, RegisterNames) {
  ASSERT_EQ(ppc_register_count(), 431u);
  for (size_t i = 1; i < ppc_register_count(); i++)
    EXPECT_LT(strcmp(ppc_register_name(i - 1), ppc_register_name(i)), 0) << ppc_register_name(i);
  const struct {
    const char* name;
    int value;
  } cases[] = {
      {"r0", 0},    {"r31", 31},  {"r.17", 17}, {"R3", 3},     {"sp", 1},    {"r.sp", 1},
      {"rtoc", 2},  {"r.toc", 2}, {"f63", 63},  {"F.1", 1},    {"v31", 31},  {"vs63", 63},
      {"vs.0", 0},  {"cr7", 7},   {"cr.3", 3},  {"gqr.7", 7},  {"xer", 1},   {"lr", 8},
      {"ctr", 9},   {"dsisr", 18}, {"dar", 19}, {"dec", 22},   {"sdr1", 25}, {"srr0", 26},
      {"srr1", 27}, {"fpscr", 0}, {"pmr", 0},   {"r32", -1},   {"f64", -1},  {"cr8", -1},
      {"eq", -1},   {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ppc_register_value(c.name), c.value) << c.name;
}

// ppc_insert_operand with every range rule: signed, signopt, negative,
// plus1, alignment, and the 2^32 wrap of hand-extended constants.
class TcPpcInsert : public ppc_fixture {};

TEST_F(TcPpcInsert, RangeRules) {
  const struct {
    uint8_t operand;
    int64_t value;
    uint64_t word;        // placed into 0
    const char* message;  // or the error
  } cases[] = {
      {SI, 32767, 0x7fff, nullptr},
      {SI, -32768, 0x8000, nullptr},
      {SI, 32768, 0, "operand out of range (0x0000000000008000 is not between "
                     "0xffffffffffff8000 and 0x0000000000007fff)"},
      {SI, -32769, 0, "operand out of range (0xffffffffffff7fff is not between "
                      "0xffffffffffff8000 and 0x0000000000007fff)"},
      // Sign extended by hand to 32 bits only.
      {SI, 0xffff8000, 0x8000, nullptr},
      {SISIGNOPT, 0xffff, 0xffff, nullptr},
      {SISIGNOPT, -65536, 0, nullptr},
      {SISIGNOPT, 0x10000, 0, "operand out of range (0x0000000000010000 is not between "
                              "0xffffffffffff0000 and 0x000000000000ffff)"},
      {UI, 0xffff, 0xffff, nullptr},
      {UI, -1, 0, "operand out of range (0xffffffffffffffff is not between "
                  "0x0000000000000000 and 0x000000000000ffff)"},
      // ~(1<<15) for an unsigned 16-bit field is accepted as 32 bits.
      {UI, ~int64_t{0xffff}, 0, "operand out of range (0xffffffffffff0000 is not between "
                                "0x0000000000000000 and 0x000000000000ffff)"},
      // negative: subi's field takes -32767..32768 and stores the negation.
      {NSI, 32768, 0x8000, nullptr},
      {NSI, -32767, 0x7fff, nullptr},
      {NSI, -32768, 0, "operand out of range (0xffffffffffff8000 is not between "
                       "0xffffffffffff8001 and 0x0000000000008000)"},
      // plus1: a byte count 1..32 of lswi, 32 stored as 0.
      {NB, 32, 0, nullptr},
      {NB, 1, 1 << 11, nullptr},
      {NB, 33, 0, "operand out of range (33 is not between 0 and 32)"},
      // Alignment: DS displacements are multiples of 4.
      {DS, 8, 8, nullptr},
      {DS, 6, 0, "operand out of domain (6 is not a multiple of 4)"},
      {RA, 31, 31 << 16, nullptr},
      {RA, 32, 0, "operand out of range (32 is not between 0 and 31)"},
      {LI, -4, 0x3fffffc, nullptr},
      {LI, 0x1fffffc, 0x1fffffc, nullptr},
      {LI, 0x2000000, 0, "operand out of range (0x0000000002000000 is not between "
                         "0xfffffffffe000000 and 0x0000000001fffffc)"},
  };
  for (const auto& c : cases) {
    const auto r = korvo_test::run_in_child([&] {
      printf("%llx", static_cast<unsigned long long>(ppc_insert_operand(
                         0, &powerpc_operands[c.operand], c.value, cpu_ppc, nullptr, 0)));
    });
    if (c.message == nullptr) {
      EXPECT_EQ(r.err, "") << int{c.operand} << " " << c.value;
      EXPECT_EQ(r.out, (std::stringstream() << std::hex << c.word).str())
          << int{c.operand} << " " << c.value;
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos)
          << int{c.operand} << " " << c.value << ": " << r.err;
    }
  }
}

// An insertion function's message is reported at the given place.
TEST_F(TcPpcInsert, InsertionMessages) {
  const auto r = korvo_test::run_in_child([&] {
    // lwzu with RA equal to RT is refused, and still placed.
    const uint64_t insn = ppc_insert_operand(0x84000000 | (3 << 21), &powerpc_operands[RAL], 3,
                                             cpu_ppc, "u.s", 7);
    printf("%llx", static_cast<unsigned long long>(insn));
  });
  EXPECT_EQ(r.out, "84630000");
  EXPECT_NE(r.err.find("u.s:7: Error: "), std::string::npos) << r.err;
}

class TcPpcAssemble : public ppc_fixture {};

struct statement_case {
  option_list options;
  std::vector<std::string> lines;
  const char* hex;      // bytes of .text; null to leave unchecked
  const char* fixups;   // fix-up lines; null to leave unchecked
  const char* message;  // a message the lines must give; null for none
};

TEST_F(TcPpcAssemble, Statements) {
  const statement_case cases[] = {
      {{}, {"lwz 3,8(4)"}, "80640008", "", nullptr},
      {{{'m', "regnames"}}, {"lwz r3,8(r4)"}, "80640008", "", nullptr},
      {{}, {"lwz %r3,8(%r4)"}, "80640008", "", nullptr},
      // Without -mregnames, r3 is a symbol the operand cannot relocate.
      {{}, {"lwz r3,8(4)"}, "80040008", "@0/4 OBX_RELOC_UNUSED op74 r3+0\n", nullptr},
      {{}, {"addi 3,3,-32769"}, nullptr, nullptr, "operand out of range"},
      {{}, {"addis 3,3,0xffff"}, "3c63ffff", "", nullptr},
      {{}, {"subi 3,3,32768"}, "38638000", "", nullptr},
      {{}, {"li 3,0xffff8000"}, "38608000", "", nullptr},
      // Condition-register names without -mregnames.
      {{}, {"bne cr1,0x10"}, "40860010", "", nullptr},
      {{}, {"bt 4*cr1+eq,0x10"}, "41860010", "", nullptr},
      {{}, {"crand lt,gt,eq"}, "4c011202", "", nullptr},
      {{}, {"cmpw %cr7,3,4"}, "7f832000", "", nullptr},
      {{{'m', "regnames"}}, {"cmpw cr7,r3,r4"}, "7f832000", "", nullptr},
      // The optional field mask of mfcr is left out.
      {{{'m', "power4"}}, {"mfcr 3"}, "7c600026", "", nullptr},
      {{}, {"rlwinm 3,4,0,0xff"}, "5483063e", "", nullptr},
      {{}, {"rlwinm 3,4,0,24,31"}, "5483063e", "", nullptr},
      // Macros.
      {{}, {"extrwi 3,4,8,4"}, "5483663e", "", nullptr},
      {{}, {"extrwi 3,4,8"}, "", "", "wrong number of operands"},
      {{}, {"extldi 3,4,8,4"}, "", "", "unrecognized opcode: `extldi'"},
      {{{'m', "ppc64"}}, {"extldi 3,4,8,4"}, "788321c4", "", nullptr},
      // Suffixes on constants compute part of them.
      {{}, {"li 3,0x12348000@ha", "li 3,0x12348000@h", "li 3,0x12348000@l"},
       "386012353860123438608000", "", nullptr},
      {{}, {"ori 3,3,0x12348000@l"}, "60638000", "", nullptr},
      {{}, {"li 3,5@toc"}, nullptr, nullptr, "junk at end of line: `@toc'"},
      // Relocation choice.
      {{}, {"lwz 3,sym@l(4)"}, "80640000", "@2/2 OBX_RELOC_LO16 op31 sym+0\n", nullptr},
      {{}, {"lwz 3,sym(4)"}, "80640000", "@2/2 OBX_RELOC_16 op31 sym+0\n", nullptr},
      {{}, {"bl func"}, "48000001", "@0/4 OBX_RELOC_PPC_B26 pcrel op53 func+0\n", nullptr},
      {{}, {"ba func"}, "48000002", "@0/4 OBX_RELOC_PPC_BA26 op54 func+0\n", nullptr},
      {{}, {"beq 0,func"}, "41820000", "@0/4 OBX_RELOC_PPC_B16 pcrel op5 func+0\n", nullptr},
      {{}, {"lis 3,sym@ha"}, "3c600000", "@2/2 OBX_RELOC_HI16_S op90 sym+0\n", nullptr},
      {{}, {"addis 3,13,sym@brel@ha", "lwz 3,sym@brel@l(13)"}, "3c6d0000806d0000",
       "@2/2 OBX_RELOC_PPC_AMIGAOS_BREL_HA op90 sym+0\n"
       "@6/2 OBX_RELOC_PPC_AMIGAOS_BREL_LO op31 sym+0\n",
       nullptr},
      {{}, {"lwz 3,sym@got(30)"}, "807e0000", "@2/2 OBX_RELOC_16_GOTOFF op31 sym+0\n", nullptr},
      {{}, {"lwz 3,sym+4@got(30)"}, nullptr, nullptr,
       "identifier+constant@got means identifier@got+constant"},
      // The constant after the suffix is the intended form.
      {{}, {"lwz 3,sym@got+4(30)"}, "807e0000", "@2/2 OBX_RELOC_16_GOTOFF op31 sym+4\n", nullptr},
      {{}, {"lwz 3,sym+4@got@tlsgd(30)"}, nullptr, nullptr,
       "symbol+offset not supported for got tls"},
      {{}, {"lwz 3,sym@GOT@HA(30)"}, nullptr, "@2/2 OBX_RELOC_HI16_S_GOTOFF op31 sym+0\n",
       nullptr},
      {{}, {"lwz 3,sym@toc(30)"}, nullptr, nullptr, "syntax error; found `@', expected `('"},
      {{}, {"addi 3,3,sym@tprel"}, nullptr, "@2/2 OBX_RELOC_PPC_TPREL16 op89 sym+0\n", nullptr},
      {{}, {"bl __tls_get_addr(x@tlsgd)"}, "48000001",
       "@0/4 OBX_RELOC_PPC_TLSGD op53 x+0\n@0/4 OBX_RELOC_PPC_B26 pcrel op53 __tls_get_addr+0\n",
       nullptr},
      {{}, {"bl __tls_get_addr(x@tlsld)"}, nullptr,
       "@0/4 OBX_RELOC_PPC_TLSLD op53 x+0\n@0/4 OBX_RELOC_PPC_B26 pcrel op53 __tls_get_addr+0\n",
       nullptr},
      {{}, {"add 3,3,x@tls"}, "7c631214", "@0/4 OBX_RELOC_PPC_TLS op70 x+0\n", nullptr},
      {{}, {"addi 3,3,x@tls"}, nullptr, nullptr, "@tls may not be used with \"addi\" operands"},
      {{}, {"add 3,x@tls,3"}, nullptr, nullptr, "@tls may only be used in last operand"},
      // No method in elf32-amigaos: refused at the statement, no fix-up.
      {{}, {"lwz 3,sym@drel(4)"}, "80640000", "", "reloc 441 not supported by object file format"},
      {{}, {"li 3,sym"}, "38600000", "@0/4 OBX_RELOC_UNUSED op89 sym+0\n", nullptr},
      // Syntax.
      {{}, {"lwz 3,4(5) junk"}, "80650004", "", "junk at end of line: `junk'"},
      {{}, {"lwz 3,8 4"}, nullptr, nullptr, "syntax error; found `4', expected `('"},
      {{}, {"lwz 3,8"}, nullptr, nullptr, "syntax error; end of line, expected `('"},
      {{}, {"li 3"}, "38600000", "", "missing operand"},
      {{}, {"foo 3"}, "", "", "unrecognized opcode: `foo'"},
      // VLE lengths and the instruction alignment.
      {{{'m', "vle"}}, {"se_add 3,4", "e_add16i 3,4,5"}, "04431c640005", "", nullptr},
      {{{'m', "vle"}}, {"se_add 3,4", ".byte", "se_add 3,4"}, nullptr, nullptr,
       "instruction address is not a multiple of 2"},
      {{}, {"nop", ".byte", "nop"}, nullptr, nullptr, "instruction address is not a multiple of 4"},
      // A 4-byte method in a 2-byte VLE instruction would start before it.
      {{{'m', "vle"}}, {"se_b sym@brel"}, "e800", "",
       "R_PPC_AMIGAOS_BREL relocations do not fit in 2 bytes\n"},
      {{{'m', "vle"}}, {"e_or2i 3,sym@l", "e_add2i. 3,sym@ha"}, "7060c00070038800",
       nullptr, nullptr},
  };
  for (const statement_case& c : cases) {
    const auto r = assemble(c.options, c.lines);
    const std::string where = c.lines.front() + " -> " + r.out + r.err;
    ASSERT_EQ(r.status, 0) << where;
    const std::string hex = r.out.substr(0, r.out.find('\n'));
    const std::string fixups = r.out.substr(r.out.find('\n') + 1);
    if (c.hex != nullptr) EXPECT_EQ(hex, c.hex) << where;
    if (c.fixups != nullptr) EXPECT_EQ(fixups, c.fixups) << where;
    if (c.message != nullptr)
      EXPECT_NE(r.err.find(c.message), std::string::npos) << where;
    else
      EXPECT_EQ(r.err.find("Error"), std::string::npos) << where;
  }
}

// VLE relocations take the D or A form of the instruction's split field.
TEST_F(TcPpcAssemble, VleRelocationForms) {
  const auto r = assemble({{'m', "vle"}},
                          {"e_or2i 3,sym@l", "e_lis 3,sym@ha", "e_add2i. 3,sym@h",
                           "e_cmp16i 3,sym@l", "e_li 3,sym@sdarel@l", "e_or2is 3,sym@sdarel@ha",
                           "e_addi 3,4,sym@sda21", "e_b sym", "se_b sym", "e_bc 0,2,sym"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string fixups = r.out.substr(r.out.find('\n') + 1);
  for (const char* code :
       {"OBX_RELOC_PPC_VLE_LO16D", "OBX_RELOC_PPC_VLE_HA16D", "OBX_RELOC_PPC_VLE_HI16A",
        "OBX_RELOC_PPC_VLE_LO16A", "OBX_RELOC_PPC_VLE_SDAREL_HA16D", "OBX_RELOC_PPC_VLE_REL24",
        "OBX_RELOC_PPC_VLE_REL8", "OBX_RELOC_PPC_VLE_REL15"})
    EXPECT_NE(fixups.find(code), std::string::npos) << code << "\n" << fixups << r.err;
}

TEST_F(TcPpcAssemble, ApuRecordsInFirstUseOrder) {
  const auto r = korvo_test::run_in_child([] {
    md_parse_option('m', "e500");
    md_begin();
    for (const char* line : {"isel 3,4,5,2", "evaddw 3,4,5", "isel 3,4,5,2", "efsadd 3,4,5",
                             "rfmci", "add 3,4,5"}) {
      std::string text = line;
      md_assemble(text.data());
    }
    for (uint32_t word : ppc_apuinfo_list) printf("%08x ", word);
  });
  // efsadd and evaddw are VLE rows too, hence 0x104.
  EXPECT_EQ(r.out, "00400001 01000001 01040001 01010001 00420001 ") << r.err;
  // Without an e500, e500mc or VLE processor nothing is recorded.
  const auto none = korvo_test::run_in_child([] {
    md_parse_option('m', "440");
    md_begin();
    std::string text = "isel 3,4,5,2";
    md_assemble(text.data());
    printf("%zu", ppc_apuinfo_list.size());
  });
  EXPECT_EQ(none.out, "0") << none.err;
}

// ---- Every mnemonic ----

// Values for a statement of the row: distinct registers, aligned fields,
// optional operands written too. Tried in turn until the row's own
// insertion functions accept them.
std::vector<std::vector<int64_t>> value_sets(const powerpc_opcode& row) {
  std::vector<std::vector<int64_t>> sets;
  for (int variant = 0; variant < 4; variant++) {
    std::vector<int64_t> values;
    int k = 0;
    for (const uint8_t* idx = row.operands; idx < std::end(row.operands) && *idx != 0; ++idx) {
      const powerpc_operand& op = powerpc_operands[*idx];
      if ((op.flags & PPC_OPERAND_FAKE) != 0) continue;
      ++k;
      const int64_t align = op.bitm & -static_cast<int64_t>(op.bitm);
      int64_t v = ((k + variant) % 4 + 1) * align;
      switch (*idx) {
        case BO: v = 20; break;
        case BOE: v = 12; break;
        case FXM: case FXM4: v = (row.opcode & (1u << 20)) ? 0x10 : 0x81; break;
        case ARX: case ARY: v = 8 + k; break;
        case SPRG: v = 2; break;
        case SPR: v = 1; break;
        case SCLSCI8: v = 0x300; break;
        case SCLSCI8N: v = -0x300; break;
        case DMEX: v = 1; break;
        case RX: case RY: v = k + variant; break;
        case BD: case BDA: case BDM: case BDMA: case BDP: case BDPA: case B8: case B15:
        case B24: case LI: case LIA:
          v = 0x40;
          break;
        default: break;
      }
      // Inside the field's range, as the assembler checks it.
      int64_t max = op.bitm;
      if ((op.flags & PPC_OPERAND_SIGNED) != 0 && (op.flags & PPC_OPERAND_SIGNOPT) == 0)
        max = (max >> 1) & -align;
      if ((op.flags & PPC_OPERAND_PLUS1) != 0) ++max;
      if ((op.flags & PPC_OPERAND_NEGATIVE) == 0 && v > max) v = max;
      values.push_back(v);
    }
    sets.push_back(values);
  }
  return sets;
}

struct mnemonic_case {
  std::string option;
  std::string text;
  uint64_t word;  // ppc_encode of the active row
  unsigned length;
};

std::vector<std::pair<std::string, ppc_cpu_t>> option_rows() {
  std::vector<std::pair<std::string, ppc_cpu_t>> options;
  for (int i = 0; i < ppc_num_opts; i++) {
    ppc_cpu_t s = 0;
    options.emplace_back(ppc_opts[i].opt, ppc_parse_cpu(0, &s, ppc_opts[i].opt));
  }
  return options;
}

bool is_vle_row(const powerpc_opcode* row) {
  return row >= vle_opcodes && row < vle_opcodes + vle_num_opcodes;
}

// The statement of a row under an option, with the first value set the
// row's insertion functions accept; false when none is.
bool make_case(const powerpc_opcode& row, const std::string& option, ppc_cpu_t cpu,
               mnemonic_case* out) {
  for (const auto& values : value_sets(row)) {
    const char* msg = nullptr;
    const uint64_t word = ppc_encode(row, values, cpu, &msg);
    if (msg != nullptr) continue;
    const unsigned length = (option == "vle" && word <= 0xffff) ? 2 : 4;
    *out = {option, ppc_test::statement_text(row, values), word, length};
    return true;
  }
  return false;
}

// For each mnemonic the first option that admits it (-mvle for VLE rows),
// and each option under which a different row of a multi-row name is active.
std::vector<mnemonic_case> mnemonic_cases() {
  const auto options = option_rows();
  std::vector<mnemonic_case> cases;
  std::set<std::string> seen;
  for (const powerpc_opcode* first : ppc_test::all_rows()) {
    if (!seen.insert(first->name).second) continue;
    std::set<const powerpc_opcode*> done;
    for (const auto& [option, cpu] : options) {
      if (is_vle_row(first) && option != "vle") continue;
      if ((cpu & cpu_any) != 0) continue;
      const powerpc_opcode* row = ppc_find_active_row(first->name, cpu);
      if (row == nullptr || !done.insert(row).second) continue;
      mnemonic_case c;
      if (make_case(*row, option, cpu, &c)) cases.push_back(c);
    }
  }
  return cases;
}

// The cases llvm-mc is asked about, as the opcode library's own tests ask:
// one statement per name of the main table, under the first of these
// processors that admits it (the ISA-2 ones first, whose branch hints are
// llvm-mc's), leaving out older-processor rows beside newer ones.
std::vector<mnemonic_case> llvm_cases() {
  static const char* const encoding_options[] = {"power7", "e6500", "a2",    "cell", "e500",
                                                 "440",    "405",   "750cl", "titan", "e300",
                                                 "601",    "pwr2",  "com"};
  std::vector<mnemonic_case> cases;
  std::set<std::string> seen;
  for (int i = 0; i < powerpc_num_opcodes; i++) {
    const char* name = powerpc_opcodes[i].name;
    if (!seen.insert(name).second) continue;
    const size_t rows = ppc_find_rows(name).size();
    for (const char* option : encoding_options) {
      ppc_cpu_t s = 0;
      const ppc_cpu_t cpu = ppc_parse_cpu(0, &s, option);
      const powerpc_opcode* row = ppc_find_active_row(name, cpu);
      if (row == nullptr) continue;
      mnemonic_case c;
      if (!(rows > 1 && row->deprecated != 0) && make_case(*row, option, cpu, &c))
        cases.push_back(c);
      break;
    }
  }
  return cases;
}

// Assembles the cases, grouped by option, and gives each one's bytes.
std::vector<std::string> assemble_cases(ppc_fixture* fixture, const std::vector<mnemonic_case>& cases) {
  std::map<std::string, std::vector<size_t>> by_option;
  for (size_t i = 0; i < cases.size(); i++) by_option[cases[i].option].push_back(i);
  std::vector<std::string> words(cases.size());
  for (const auto& [option, list] : by_option) {
    std::vector<std::string> lines;
    for (size_t i : list) lines.push_back(cases[i].text);
    const auto r = fixture->assemble_lines({{'m', option.c_str()}}, lines);
    EXPECT_EQ(r.status, 0) << option << ": " << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << "-m" << option << ": " << r.err;
    const std::string hex = r.out.substr(0, r.out.find('\n'));
    size_t pos = 0;
    for (size_t i : list) {
      const size_t n = cases[i].length * 2;
      words[i] = pos + n <= hex.size() ? hex.substr(pos, n) : "";
      pos += n;
    }
  }
  return words;
}

std::string hex_word(uint64_t word, unsigned length) {
  char buf[16];
  snprintf(buf, sizeof buf, length == 2 ? "%04llx" : "%08llx",
           static_cast<unsigned long long>(word));
  return buf;
}

TEST_F(TcPpcAssemble, EveryMnemonicAsTheTableEncodesIt) {
  const std::vector<mnemonic_case> cases = mnemonic_cases();
  ASSERT_GT(cases.size(), 2500u);
  const std::vector<std::string> words = assemble_cases(this, cases);
  int failures = 0;
  for (size_t i = 0; i < cases.size() && failures < 20; i++) {
    if (words[i] == hex_word(cases[i].word, cases[i].length)) continue;
    ADD_FAILURE() << "-m" << cases[i].option << ": " << cases[i].text << " gives " << words[i]
                  << ", table " << hex_word(cases[i].word, cases[i].length);
    ++failures;
  }
}

// Where llvm-mc knows a statement it gives the same word, except where the
// opcode library's own tests show that LLVM 14 knows the name under another
// definition or encodes it wrongly.
TEST_F(TcPpcAssemble, EveryMnemonicAsLlvmMcEncodesIt) {
  const std::set<std::string> llvm_misencodes = {
      "evfscfui",
      // ISA 3.0 wait; Rc of icblq.; the 403 SPR numbers; SPRG4-7 read-only
      // numbers; the 440 tlbre/tlbwe without WS.
      "wait", "waitrsv", "waitimpl", "icblq.", "mfdear", "mfesr", "mftcr", "mtdear", "mtesr",
      "mttcr", "mfpid", "mtpid", "mtsprg4", "mtsprg5", "mtsprg6", "mtsprg7", "tlbre", "tlbwe",
      "mfdec", "mftb", "mftbl", "mftbu", "eieio", "lwsync"};
  const std::vector<mnemonic_case> cases = llvm_cases();
  std::vector<std::string> lines;
  for (const mnemonic_case& c : cases) lines.push_back(c.text);
  const ppc_test::llvm_mc_result llvm =
      ppc_test::assemble_with_llvm_mc(lines, "-mcpu=pwr7 -mattr=+altivec,+spe");
  ASSERT_TRUE(llvm.lined_up);
  const std::vector<std::string> words = assemble_cases(this, cases);
  size_t compared = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    const std::string name = cases[i].text.substr(0, cases[i].text.find(' '));
    if (!llvm.words[i] || llvm_misencodes.count(name) != 0) continue;
    EXPECT_EQ(words[i], hex_word(*llvm.words[i], 4)) << cases[i].text << " (-m" << cases[i].option << ")";
    ++compared;
  }
  EXPECT_GT(compared, 1400u);
}

}  // namespace
