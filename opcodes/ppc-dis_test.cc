// The disassembler: printing, dialect selection, the options listing, the
// round trip over every table row, and agreement with llvm-objdump.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opcodes/ppc-dis.h"
#include "opcodes/ppc-test-support.h"
#include "opcodes/ppc.h"

namespace {

using namespace ppc_operand_index;

int print_into(void* stream, const char* format, ...);

// A context that reads from a byte buffer and prints into a string.
struct buffer_context {
  disassembly_context ctx{};
  std::vector<uint8_t> bytes;
  uint64_t base = 0;
  std::string text;
  int errors = 0;

  static buffer_context* of(disassembly_context* c) { return static_cast<buffer_context*>(c->stream); }

  buffer_context() {
    ctx.read_memory = [](uint64_t addr, uint8_t* buf, unsigned len, disassembly_context* c) {
      buffer_context* self = of(c);
      if (addr < self->base) return -1;
      const uint64_t pos = addr - self->base;
      if (pos > self->bytes.size() || len > self->bytes.size() - pos) return -1;
      std::memcpy(buf, self->bytes.data() + pos, len);
      return 0;
    };
    ctx.memory_error = [](int, uint64_t, disassembly_context* c) { ++of(c)->errors; };
    ctx.fprintf_func = print_into;
    ctx.stream = this;
    ctx.print_address = [](uint64_t addr, disassembly_context* c) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(addr));
      of(c)->text += buf;
    };
    ctx.arch = obx_arch_powerpc;
  }
  ~buffer_context() { disassemble_free_powerpc(&ctx); }
  buffer_context(const buffer_context&) = delete;
  buffer_context& operator=(const buffer_context&) = delete;

  void set_words_be(std::initializer_list<uint32_t> words) {
    bytes.clear();
    for (uint32_t w : words)
      for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(w >> s));
  }
  void init(uint64_t mach, const char* options = nullptr) {
    ctx.mach = mach;
    ctx.options = options;
    disassemble_init_powerpc(&ctx);
  }
  std::string one(uint64_t addr, int* len = nullptr) {
    text.clear();
    const int n = print_insn_big_powerpc(addr, &ctx);
    if (len != nullptr) *len = n;
    return text;
  }
};

int print_into(void* stream, const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  static_cast<buffer_context*>(stream)->text += buf;
  return n;
}

TEST(PpcDisassembler, PrintsFromTheFirstMatchingRow) {
  buffer_context b;
  b.set_words_be({0x38600001, 0x04000000});
  b.init(0);
  int len;
  // li precedes addi, so RA = 0 reads as li.
  EXPECT_EQ(b.one(0, &len), "li      r3,1");
  EXPECT_EQ(len, 4);
  // Primary opcode 1 has no rows.
  EXPECT_EQ(b.one(4, &len), ".long 0x4000000");
  EXPECT_EQ(len, 4);
}

TEST(PpcDisassembler, OperandSyntax) {
  struct probe {
    uint32_t word;
    const char* text;
  };
  const probe probes[] = {
      {0x80640008, "lwz     r3,8(r4)"},
      {0x80600008, "lwz     r3,8(0)"},      // RA 0 reads as the value 0
      {0x7c632214, "add     r3,r3,r4"},
      {0xfc22182a, "fadd    f1,f2,f3"},
      {0x10622080, "vadduwm v3,v2,v4"},
      {0x4e800020, "blr"},
      {0x7c0802a6, "mflr    r0"},
      {0x7c0c42e6, "mftb    r0"},           // the optional default TBR is left out
      {0x7c0e42e6, "mftb    r0,270"},
      {0x2c830005, "cmpwi   cr1,r3,5"},
      {0x2c030005, "cmpwi   r3,5"},         // optional cr0 left out
      {0x41860010, "beq-    cr1,0x110"},    // y clear and a forward target: the "-" hint
      {0x38a0fff8, "li      r5,-8"},
      {0x54632036, "rlwinm  r3,r3,4,0,27"},
      {0x7c8000a6, "mfmsr   r4"},
  };
  buffer_context b;
  b.init(0, "ppc,altivec");
  b.base = 0x100;
  for (const probe& p : probes) {
    b.set_words_be({p.word});
    EXPECT_EQ(b.one(0x100), p.text) << std::hex << p.word;
  }
}

TEST(PpcDisassembler, ReadFailures) {
  buffer_context b;
  b.set_words_be({0x38600001});
  b.init(0);
  int len;
  EXPECT_EQ(b.one(2, &len), "");
  EXPECT_EQ(len, -1);
  EXPECT_EQ(b.errors, 1);
  EXPECT_EQ(b.one(8, &len), "");
  EXPECT_EQ(len, -1);
}

TEST(PpcDisassembler, VleOnlyInVleSections) {
  buffer_context b;
  b.bytes = {0x04, 0x43, 0x04, 0x43};  // se_add r3,r4 twice
  b.init(84);
  EXPECT_NE(get_powerpc_dialect(&b.ctx) & cpu_ppc, 0u);
  EXPECT_EQ(get_powerpc_dialect(&b.ctx) & cpu_vle, 0u);
  b.ctx.section_in_ppc_elf = true;
  b.ctx.section_elf_flags = SHF_PPC_VLE;
  EXPECT_NE(get_powerpc_dialect(&b.ctx) & cpu_vle, 0u);
  int len;
  EXPECT_EQ(b.one(0, &len), "se_add  r3,r4");
  EXPECT_EQ(len, 2);
  // Only two bytes left: the short read still decodes a 16-bit instruction.
  EXPECT_EQ(b.one(2, &len), "se_add  r3,r4");
  EXPECT_EQ(len, 2);
  // A 32-bit VLE instruction: e_li r3,0x12345 ... e_addi r3,r4,0x120000.
  b.set_words_be({0x18648212});
  EXPECT_EQ(b.one(0, &len), "e_addi  r3,r4,1179648");
  EXPECT_EQ(len, 4);
  // Two bytes left that begin a 32-bit instruction are no instruction.
  b.bytes = {0x18, 0x64};
  EXPECT_EQ(b.one(0, &len), ".long 0x18640000");
  EXPECT_EQ(len, 4);
  // The flag belongs to PowerPC ELF sections only.
  b.ctx.section_in_ppc_elf = false;
  EXPECT_EQ(get_powerpc_dialect(&b.ctx) & cpu_vle, 0u);
}

TEST(PpcDisassembler, DialectFromMachineAndOptions) {
  struct probe {
    uint64_t mach;
    const char* options;
    ppc_cpu_t dialect;
  };
  const ppc_cpu_t power7 = 0x10a0b141;
  const probe probes[] = {
      {403, nullptr, 0x201},
      {4030, nullptr, 0x201},
      {405, nullptr, 0x8000201},
      {601, nullptr, 0x9},
      {35, nullptr, 0x6 | cpu_64},
      {642, nullptr, 0x6 | cpu_64},
      {500, nullptr, 0x1001fc401},
      {5001, nullptr, 0x41c8401},
      {5005, nullptr, 0x4bca441},
      {5006, nullptr, 0x4bcb441},
      {5007, nullptr, 0x604bcb541},
      {83, nullptr, 0x80140401},
      {84, nullptr, 0x1000008001},
      {0, nullptr, power7 | cpu_any},
      {32, nullptr, power7 | cpu_any},
      {0, "32", (power7 | cpu_any) & ~cpu_64},
      {601, "64", 0x9 | cpu_64},
      {0, "e500,64", 0x1001fc401 | cpu_64},
      {403, "altivec", 0x201 | cpu_altivec | cpu_altivec2},
  };
  for (const probe& p : probes) {
    buffer_context b;
    b.ctx.section_in_ppc_elf = true;
    b.ctx.section_elf_flags = SHF_PPC_VLE;
    b.init(p.mach, p.options);
    EXPECT_EQ(get_powerpc_dialect(&b.ctx), p.dialect) << p.mach << " " << (p.options ? p.options : "");
  }
  buffer_context b;
  testing::internal::CaptureStderr();
  b.init(0, "foo,ppc");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: ignoring unknown -Mfoo option\n");
  EXPECT_EQ(get_powerpc_dialect(&b.ctx), cpu_ppc);
}

TEST(PpcDisassembler, Rs6000UsesThePowerDialect) {
  buffer_context b;
  b.ctx.arch = obx_arch_rs6000;
  b.set_words_be({0x38600001});
  disassemble_init_powerpc(&b.ctx);
  EXPECT_EQ(b.ctx.private_data, nullptr);
  b.text.clear();
  EXPECT_EQ(print_insn_rs6000(0, &b.ctx), 4);
  EXPECT_EQ(b.text, "lil     r3,1");
}

TEST(PpcDisassembler, LittleEndianWords) {
  buffer_context b;
  b.bytes = {0x01, 0x00, 0x60, 0x38};
  b.init(0);
  EXPECT_EQ(print_insn_little_powerpc(0, &b.ctx), 4);
  EXPECT_EQ(b.text, "li      r3,1");
}

TEST(PpcDisassembler, OptionsListing) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  ASSERT_NE(f, nullptr);
  print_ppc_disassembler_options(f);
  std::fclose(f);
  const std::string text(buf, size);
  std::free(buf);
  EXPECT_EQ(text,
            "\nThe following PPC specific disassembler options are supported for use with\n"
            "the -M switch:\n"
            " 403, 405, 440, 464, 476, 601, 603, 604, 620, 7400, 7410, 7450, 7455,\n"
            " 750cl, a2, altivec, any, booke, booke32, cell, com, e300, e500, e500mc,\n"
            " e500mc64, e5500, e6500, e500x2, efs, power4, power5, power6, power7,\n"
            " ppc, ppc32, ppc64, ppc64bridge, ppcps, pwr, pwr2, pwr4, pwr5, pwr5x,\n"
            " pwr6, pwr7, pwrx, spe, titan, vle, vsx, 32, 64\n");
}

TEST(PpcDisassembler, IndicesCoverEveryPrimaryOpcode) {
  buffer_context b;
  b.init(0);
  EXPECT_EQ(powerpc_opcd_indices[0], 0);
  EXPECT_EQ(powerpc_opcd_indices[64], powerpc_num_opcodes);
  EXPECT_EQ(vle_opcd_indices[32], vle_num_opcodes);
  for (unsigned op = 0; op < 64; ++op) {
    ASSERT_LE(powerpc_opcd_indices[op], powerpc_opcd_indices[op + 1]);
    for (unsigned i = powerpc_opcd_indices[op]; i < powerpc_opcd_indices[op + 1]; ++i)
      EXPECT_EQ((powerpc_opcodes[i].opcode >> 26) & 0x3f, op) << powerpc_opcodes[i].name;
  }
}

// ---- Canonical words of the table rows ----

// A processor selection under which the row is active.
ppc_cpu_t dialect_of(const powerpc_opcode& row) { return row.flags & ~row.deprecated; }

// Operand values a programmer might write: distinct registers, aligned
// displacements, and the default for optional operands, so that the word is
// the row's own spelling.
std::vector<int64_t> canonical_values(const powerpc_opcode& row) {
  std::vector<int64_t> values;
  int k = 0;
  for (const uint8_t* idx = row.operands; idx < std::end(row.operands) && *idx != 0; ++idx) {
    const powerpc_operand& op = powerpc_operands[*idx];
    if (op.flags & PPC_OPERAND_FAKE) continue;
    ++k;
    const int64_t align = op.bitm & -static_cast<int64_t>(op.bitm);
    int64_t v = (k % 4 + 1) * align;
    switch (*idx) {
      case BO: v = 20; break;
      case BOE: v = 12; break;
      case FXM: v = (row.opcode & (1u << 20)) ? 0x10 : 0x81; break;
      case ARX:
      case ARY: v = 8 + k; break;
      case SPRG: v = 2; break;
      case SPR: v = 1; break;  // XER: every reader knows it
      case SCLSCI8: v = 0x300; break;
      case SCLSCI8N: v = -0x300; break;
      case DMEX: v = 1; break;
      case BD: case BDA: case BDM: case BDMA: case BDP: case BDPA: case B8: case B15: case B24: case LI: case LIA:
        v = 0x40; break;
      default: break;
    }
    if (op.flags & PPC_OPERAND_OPTIONAL) v = 0;
    values.push_back(v);
  }
  return values;
}

uint64_t canonical_word(const powerpc_opcode& row) {
  const char* msg = nullptr;
  return ppc_encode(row, canonical_values(row), dialect_of(row), &msg);
}

// Rows with a negated operand (subi, e_sub2is ...) are never the reading
// of a word: the disassembler prints the unnegated instruction instead.
bool never_printed(const powerpc_opcode& row, uint64_t word) {
  for (const uint8_t* idx = row.operands; idx < std::end(row.operands) && *idx != 0; ++idx) {
    const powerpc_operand& op = powerpc_operands[*idx];
    int invalid = 0;
    if ((op.flags & PPC_OPERAND_NEGATIVE) != 0 && op.extract != nullptr) op.extract(word, dialect_of(row), &invalid);
    if (invalid) return true;
  }
  return false;
}

void expect_reads_back(const powerpc_opcode& row, uint64_t word, const powerpc_opcode* got) {
  if (got == nullptr) {
    ADD_FAILURE() << row.name << " 0x" << std::hex << word << ": no row";
    return;
  }
  if (never_printed(row, word)) {
    EXPECT_NE(got, &row) << row.name;
    return;
  }
  EXPECT_LE(got, &row) << row.name << " 0x" << std::hex << word << " reads as the later row " << got->name;
}

// Every row's canonical word reads back as that row, or as an earlier row
// that the ordering rules put first because it is more specific.
TEST(PpcDisassembler, EveryRowRoundTrips) {
  buffer_context b;
  b.init(0);
  for (int i = 0; i < powerpc_num_opcodes; ++i) {
    const powerpc_opcode& row = powerpc_opcodes[i];
    const uint64_t word = canonical_word(row);
    ASSERT_EQ(word & row.mask, row.opcode) << row.name;
    expect_reads_back(row, word, lookup_powerpc(word, dialect_of(row)));
  }
  for (int i = 0; i < vle_num_opcodes; ++i) {
    const powerpc_opcode& row = vle_opcodes[i];
    const uint64_t word = canonical_word(row);
    ASSERT_EQ(word & row.mask, row.opcode) << row.name;
    expect_reads_back(row, word, lookup_vle(row.mask <= 0xffff ? word << 16 : word, dialect_of(row)));
  }
}

// ---- Agreement with llvm-objdump ----

struct llvm_line {
  std::string mnemonic;
  std::string operands;
};

// Disassembles the words with llvm-objdump; one entry per word, in order.
std::vector<llvm_line> llvm_disassemble(const std::vector<uint32_t>& words, const char* mcpu) {
  ppc_test::scratch_dir dir;
  if (!dir.ok()) return {};
  const std::string src = dir.file("w.s"), obj = dir.file("w.o");
  std::vector<std::string> lines_in;
  for (uint32_t w : words) {
    char line[24];
    std::snprintf(line, sizeof line, ".long 0x%x", static_cast<unsigned>(w));
    lines_in.push_back(line);
  }
  ppc_test::write_lines(src, lines_in);
  ppc_test::run_command(ppc_test::llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " + src +
                        " -o " + obj);
  const std::string text = ppc_test::run_command(ppc_test::llvm_tool("llvm-objdump") +
                                                 " -d --no-show-raw-insn --triple=powerpc-unknown-linux-gnu --mcpu=" +
                                                 mcpu + " " + obj);
  std::vector<llvm_line> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.find('<') < colon || line.find_first_not_of(" 0123456789abcdef") < colon)
      continue;
    std::string rest = line.substr(colon + 1);
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    rest = rest.substr(start);
    const auto gap = rest.find_first_of(" \t");
    llvm_line l;
    l.mnemonic = rest.substr(0, gap);
    if (gap != std::string::npos) l.operands = rest.substr(rest.find_first_not_of(" \t", gap));
    lines.push_back(l);
  }
  return lines;
}

// LLVM's operand text as values: registers without their prefix, CR bits as
// 4*crN+cond, memory operands d(r) as d then r, branch targets "0x... <...>"
// as addresses.  False when a token is not understood.
bool parse_llvm_operands(const std::string& text, std::vector<int64_t>* values, std::vector<bool>* is_address) {
  static const std::map<std::string, int> conds = {{"lt", 0}, {"gt", 1}, {"eq", 2}, {"un", 3}, {"so", 3}};
  std::string t;
  for (char c : text) t += (c == '(' || c == ')') ? ',' : c;
  std::istringstream in(t);
  std::string tok;
  while (std::getline(in, tok, ',')) {
    const auto b = tok.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    tok = tok.substr(b, tok.find_last_not_of(" \t") - b + 1);
    const auto lt = tok.find(" <");
    const bool address = lt != std::string::npos;
    if (address) tok = tok.substr(0, lt);
    int64_t v = 0;
    if (tok.rfind("4*cr", 0) == 0) {
      const auto plus = tok.find('+');
      if (plus == std::string::npos || !conds.count(tok.substr(plus + 1))) return false;
      v = 4 * std::stoll(tok.substr(4, plus - 4)) + conds.at(tok.substr(plus + 1));
    } else if (conds.count(tok)) {
      v = conds.at(tok);
    } else {
      size_t skip = 0;
      for (const char* prefix : {"cr", "vs", "r", "f", "v"})
        if (tok.rfind(prefix, 0) == 0 && tok.size() > std::strlen(prefix) && isdigit(tok[std::strlen(prefix)])) {
          skip = std::strlen(prefix);
          break;
        }
      char* end = nullptr;
      v = std::strtoll(tok.c_str() + skip, &end, 0);
      if (end == tok.c_str() + skip || *end != '\0') return false;
    }
    values->push_back(v);
    is_address->push_back(address);
  }
  return true;
}

// LLVM's reading is accepted when one of our rows of LLVM's mnemonic matches
// the word and, given LLVM's operands, encodes exactly the word.  Where the
// mnemonics differ this is one of the dialect differences: another extended
// mnemonic of the same instruction, an optional operand written out or left
// out, hint suffixes.
bool llvm_reading_agrees(const llvm_line& l, uint64_t word, uint64_t addr, ppc_cpu_t cpu) {
  std::vector<int64_t> values;
  std::vector<bool> is_address;
  // LLVM 14 prints evsel's CR field as the placeholder "crD" (and in the
  // wrong place); only its three registers can be compared.
  if (l.mnemonic == "evsel" && l.operands.rfind("crD,", 0) == 0) {
    if (!parse_llvm_operands(l.operands.substr(4), &values, &is_address)) return false;
    values.push_back(static_cast<int64_t>(word & 7));
    is_address.push_back(false);
  } else if (!parse_llvm_operands(l.operands, &values, &is_address)) {
    return false;
  }
  for (const powerpc_opcode* row : ppc_find_rows(l.mnemonic)) {
    if ((word & row->mask) != row->opcode) continue;
    std::vector<int64_t> v = values;
    size_t vi = 0;
    for (const uint8_t* idx = row->operands; idx < std::end(row->operands) && *idx != 0 && vi < v.size(); ++idx) {
      const powerpc_operand& op = powerpc_operands[*idx];
      if (op.flags & PPC_OPERAND_FAKE) continue;
      if ((op.flags & PPC_OPERAND_RELATIVE) && is_address[vi]) v[vi] -= static_cast<int64_t>(addr);
      ++vi;
    }
    const char* msg = nullptr;
    if (ppc_encode(*row, v, cpu, &msg) == word) return true;
  }
  return false;
}

// Each processor option is compared with the LLVM processor closest to it,
// on the canonical words of the rows that the option activates.
TEST(PpcDisassembler, AgreesWithLlvmObjdump) {
  const std::pair<const char*, const char*> pairs[] = {
      {"power7", "pwr7"}, {"power4", "pwr4"}, {"power6", "pwr6"}, {"ppc64", "ppc64"}, {"7400", "7400"},
      {"601", "601"},     {"e500", "e500"},   {"e500mc", "e500mc"}, {"e5500", "e5500"}, {"440", "440"},
      {"a2", "a2"}};
  ppc_cpu_t sticky7 = 0;
  const ppc_cpu_t power7 = ppc_parse_cpu(0, &sticky7, "power7");
  // LLVM 14 lacks these two and reads their words as the signed forms, which
  // its own encoder places one above (evfsctsf 0x297, evfsctsiz 0x29a).
  // It also reads any word of primary opcode 17 as sc, ignoring the SA bit
  // that POWER's svca sets.
  const std::set<std::pair<std::string, std::string>> llvm_errata = {
      {"evfsctuf", "evfsctsf"}, {"evfsctuiz", "evfsctsiz"}, {"svca", "sc"}};
  for (const auto& [option, mcpu] : pairs) {
    ppc_cpu_t sticky = 0;
    const ppc_cpu_t cpu = ppc_parse_cpu(0, &sticky, option);
    std::vector<uint32_t> words;
    std::vector<const powerpc_opcode*> rows;
    for (int i = 0; i < powerpc_num_opcodes; ++i) {
      if (!ppc_row_active(powerpc_opcodes[i], cpu)) continue;
      const char* msg = nullptr;
      words.push_back(static_cast<uint32_t>(ppc_encode(powerpc_opcodes[i], canonical_values(powerpc_opcodes[i]), cpu, &msg)));
      rows.push_back(&powerpc_opcodes[i]);
    }
    const std::vector<llvm_line> lines = llvm_disassemble(words, mcpu);
    ASSERT_EQ(lines.size(), words.size()) << mcpu;

    buffer_context b;
    b.init(0, option);
    int compared = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      const llvm_line& l = lines[i];
      if (l.mnemonic == "<unknown>") continue;
      // Outside the processors LLVM models, it may read a word as a newer
      // ISA's reuse of the encoding.
      if (ppc_find_rows(l.mnemonic).empty() && !ppc_row_active(*rows[i], power7)) continue;
      if (llvm_errata.count({rows[i]->name, l.mnemonic})) continue;
      ++compared;
      const uint64_t addr = 4 * i;
      if (!llvm_reading_agrees(l, words[i], addr, cpu)) {
        b.base = addr;
        b.set_words_be({words[i]});
        ADD_FAILURE() << "-m" << option << ": " << rows[i]->name << " 0x" << std::hex << words[i] << ": llvm \""
                      << l.mnemonic << " " << l.operands << "\", ours \"" << b.one(addr) << "\"";
      }
    }
    // Enough of the table is known to LLVM for the comparison to mean something.
    EXPECT_GT(compared, static_cast<int>(words.size()) / 2) << option;
    RecordProperty(std::string("compared_") + option, std::to_string(compared) + " of " + std::to_string(words.size()));
  }
}

}  // namespace
