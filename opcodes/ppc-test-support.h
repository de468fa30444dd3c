// What the opcode-library tests share: picking rows and processor options,
// the inventory's bracket shorthand, the checks every part of the main table
// must pass, and running the LLVM tools on scratch files.
//
// Test code only (it reports through GoogleTest and runs the tools under
// LLVM_BIN), so it is a header: every .cc of this folder that is not a test
// goes into the library.

#ifndef OPCODES_PPC_TEST_SUPPORT_H
#define OPCODES_PPC_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "opcodes/ppc.h"

namespace ppc_test {

// ---- Rows and operands ----

inline unsigned primary(const powerpc_opcode& row) { return static_cast<unsigned>(row.opcode >> 26) & 0x3f; }

// The main-table rows of primary opcodes `first` to `last`, in table order.
inline std::vector<const powerpc_opcode*> rows_of_primary(unsigned first, unsigned last) {
  std::vector<const powerpc_opcode*> rows;
  for (int i = 0; i < powerpc_num_opcodes; ++i)
    if (primary(powerpc_opcodes[i]) >= first && primary(powerpc_opcodes[i]) <= last)
      rows.push_back(&powerpc_opcodes[i]);
  return rows;
}

// The VLE segment of a row: the six bits above bit 26 of a 32-bit pattern,
// or above bit 10 of a 16-bit one, halved.
inline unsigned vle_segment(const powerpc_opcode& row) {
  const uint64_t top = row.mask > 0xffff ? row.opcode >> 26 : row.opcode >> 10;
  return static_cast<unsigned>(top & 0x3f) / 2;
}

inline std::vector<uint8_t> operand_list(const powerpc_opcode& row) {
  std::vector<uint8_t> ops;
  for (uint8_t idx : row.operands) {
    if (idx == 0) break;
    ops.push_back(idx);
  }
  return ops;
}

inline bool is_fake(uint8_t idx) { return (powerpc_operands[idx].flags & PPC_OPERAND_FAKE) != 0; }
inline bool is_optional(uint8_t idx) { return (powerpc_operands[idx].flags & PPC_OPERAND_OPTIONAL) != 0; }

// The operands a statement writes: all but the fake ones.
inline int written_operand_count(const powerpc_opcode& row) {
  int count = 0;
  for (uint8_t idx : operand_list(row)) count += is_fake(idx) ? 0 : 1;
  return count;
}

// The statement for `row` with the values that ppc_encode takes (fewer values
// than written operands leave out every optional one), a value after a
// `parens` operand in parentheses: "lwz 6, -8(4)".
inline std::string statement_text(const powerpc_opcode& row, const std::vector<int64_t>& values) {
  std::vector<uint8_t> written;
  const bool skip_optional = values.size() < static_cast<size_t>(written_operand_count(row));
  for (uint8_t idx : operand_list(row))
    if (!is_fake(idx) && !(skip_optional && is_optional(idx))) written.push_back(idx);
  std::string text = row.name;
  for (size_t i = 0; i < values.size(); ++i) {
    text += i == 0 ? " " : ", ";
    text += std::to_string(values[i]);
    if (i < written.size() && (powerpc_operands[written[i]].flags & PPC_OPERAND_PARENS) != 0 &&
        i + 1 < values.size()) {
      ++i;
      text += "(" + std::to_string(values[i]) + ")";
    }
  }
  return text;
}

// ---- Processor options ----

// The flags that processor option `name` selects on its own.
inline ppc_cpu_t option_flags(const char* name) {
  ppc_cpu_t sticky = 0;
  const ppc_cpu_t flags = ppc_parse_cpu(0, &sticky, name);
  EXPECT_NE(flags, 0u) << name;
  return flags;
}

// Every option of ppc_opts with the flags it selects, except -many.
inline std::vector<std::pair<const char*, ppc_cpu_t>> single_processor_options() {
  std::vector<std::pair<const char*, ppc_cpu_t>> options;
  for (int i = 0; i < ppc_num_opts; ++i) {
    ppc_cpu_t sticky = 0;
    const ppc_cpu_t cpu = ppc_parse_cpu(0, &sticky, ppc_opts[i].opt);
    if ((cpu & cpu_any) == 0) options.emplace_back(ppc_opts[i].opt, cpu);
  }
  return options;
}

// ---- The inventory's shorthand ----

// "fadd[.]" stands for fadd and fadd., "bdnz[+-]" for bdnz, bdnz+ and bdnz-.
inline std::vector<std::string> expand(std::string_view list) {
  std::vector<std::string> out;
  std::istringstream in{std::string(list)};
  std::string word;
  while (in >> word) {
    const auto open = word.find('[');
    if (open == std::string::npos || word.back() != ']') {
      out.push_back(word);
      continue;
    }
    const std::string stem = word.substr(0, open);
    out.push_back(stem);
    for (size_t i = open + 1; i + 1 < word.size(); ++i) out.push_back(stem + word[i]);
  }
  return out;
}

// The names in order, each at its first appearance only.
inline std::vector<std::string> first_appearances(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& name : names)
    if (seen.insert(name).second) out.push_back(name);
  return out;
}

// ---- Checks over a part of the main table; each returns its problems ----

// A row's own soundness: pattern inside a 32-bit mask that fixes the primary
// opcode, processors named and none of them deprecated, operand fields that
// pass the table self-check.
inline std::vector<std::string> structural_problems(const powerpc_opcode& row) {
  std::vector<std::string> problems;
  const std::string name = row.name;
  if ((row.opcode & ~row.mask) != 0) problems.push_back(name + " has pattern bits outside its mask");
  if ((row.mask >> 32) != 0) problems.push_back(name + " has a mask wider than 32 bits");
  if ((row.mask & 0xfc000000u) != 0xfc000000u) problems.push_back(name + " leaves the primary opcode open");
  if (row.flags == 0) problems.push_back(name + " names no processor");
  if ((row.flags & cpu_any) != 0) problems.push_back(name + " carries cpu_any");
  if ((row.flags & row.deprecated) != 0) problems.push_back(name + " deprecates a processor of its own");
  for (const std::string& problem : insn_validate_row(row)) problems.push_back(problem);
  return problems;
}

// Rows of one mnemonic that a single processor option activates together,
// as the assembler's "duplicate instruction" would meet them.
inline std::vector<std::string> duplicates_for_some_option(const std::vector<const powerpc_opcode*>& rows) {
  std::vector<std::string> problems;
  for (const auto& [option, cpu] : single_processor_options()) {
    std::map<std::string, const powerpc_opcode*> active;
    for (const powerpc_opcode* row : rows) {
      if (!ppc_row_active(*row, cpu)) continue;
      const auto [it, fresh] = active.emplace(row->name, row);
      if (fresh) continue;
      char patterns[64];
      std::snprintf(patterns, sizeof patterns, " (0x%08llx and 0x%08llx)",
                    static_cast<unsigned long long>(it->second->opcode), static_cast<unsigned long long>(row->opcode));
      problems.push_back(std::string("-m") + option + ": duplicate instruction " + row->name + patterns);
    }
  }
  return problems;
}

// Every row of both opcode tables, main table first, as the mnemonic hash takes them.
inline std::vector<const powerpc_opcode*> all_rows() {
  std::vector<const powerpc_opcode*> rows;
  for (int i = 0; i < powerpc_num_opcodes; ++i) rows.push_back(&powerpc_opcodes[i]);
  for (int i = 0; i < vle_num_opcodes; ++i) rows.push_back(&vle_opcodes[i]);
  return rows;
}

// The disassembler takes the first matching row, so a row must not stand
// after a more general row that covers its words: for some processor option
// it must be the first active row that matches its own pattern.  A row with
// a fake operand covers only the words whose copied fields agree (xxspltd
// before xxmrghd), and one whose extraction refuses the later pattern does
// not cover it (mfsprg before mftb), so neither hides anything.
inline std::vector<const powerpc_opcode*> rows_after_a_more_general_row(const std::vector<const powerpc_opcode*>& rows) {
  std::vector<const powerpc_opcode*> hidden;
  const auto options = single_processor_options();
  auto covers = [](const powerpc_opcode& early, const powerpc_opcode& late, ppc_cpu_t cpu) {
    if ((early.mask & late.mask) != early.mask || early.mask == late.mask || (late.opcode & early.mask) != early.opcode)
      return false;
    for (uint8_t idx : operand_list(early)) {
      if (is_fake(idx)) return false;
      int invalid = 0;
      if (powerpc_operands[idx].extract != nullptr) powerpc_operands[idx].extract(late.opcode, cpu, &invalid);
      if (invalid != 0) return false;
    }
    return true;
  };
  for (size_t j = 0; j < rows.size(); ++j) {
    const powerpc_opcode& late = *rows[j];
    bool reachable = false;
    bool active_somewhere = false;
    for (const auto& [option, cpu] : options) {
      if (!ppc_row_active(late, cpu)) continue;
      active_somewhere = true;
      bool shadowed = false;
      for (size_t i = 0; i < j && !shadowed; ++i) {
        const powerpc_opcode& early = *rows[i];
        shadowed = ppc_row_active(early, cpu) && covers(early, late, cpu);
      }
      if (!shadowed) reachable = true;
    }
    if (active_somewhere && !reachable) hidden.push_back(&late);
  }
  return hidden;
}

// ---- Files and the LLVM tools ----

// A fresh temporary folder, removed with its contents when it goes out of scope.
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ppc-opcodes-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~scratch_dir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const std::string& line : lines) out << line << "\n";
}

// Runs a shell command and returns what it wrote to standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

inline std::string llvm_tool(const char* name) { return std::string(LLVM_BIN) + "/" + name; }

// What llvm-mc -show-encoding makes of assembly lines: per line the word, or
// nothing where llvm-mc rejects the line.  `lined_up` is false when its
// output does not give one word for every line it accepted (the words are
// then all empty).
struct llvm_mc_result {
  bool lined_up = false;
  std::vector<std::optional<uint64_t>> words;
};

inline llvm_mc_result assemble_with_llvm_mc(const std::vector<std::string>& lines, const std::string& options = "") {
  llvm_mc_result result;
  result.words.assign(lines.size(), std::nullopt);
  scratch_dir dir;
  if (!dir.ok()) return result;
  const std::string input = dir.file("in.s");
  const std::string errors = dir.file("err.txt");
  write_lines(input, lines);
  const std::string out_text = run_command(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -show-encoding " +
                                           options + " " + input + " 2>" + errors);
  const std::string err_text = read_file(errors);

  std::set<size_t> rejected;  // 0-based line numbers
  const std::regex error_line("in\\.s:(\\d+):\\d+: error");
  for (auto it = std::sregex_iterator(err_text.begin(), err_text.end(), error_line); it != std::sregex_iterator(); ++it)
    rejected.insert(std::stoul((*it)[1]) - 1);
  std::vector<uint64_t> encoded;
  const std::regex encoding("encoding: \\[0x([0-9a-f]{2}),0x([0-9a-f]{2}),0x([0-9a-f]{2}),0x([0-9a-f]{2})\\]");
  for (auto it = std::sregex_iterator(out_text.begin(), out_text.end(), encoding); it != std::sregex_iterator(); ++it) {
    uint64_t word = 0;
    for (int i = 1; i <= 4; ++i) word = (word << 8) | std::stoul((*it)[i], nullptr, 16);
    encoded.push_back(word);
  }
  if (!rejected.empty() && *rejected.rbegin() >= lines.size()) return result;
  if (encoded.size() + rejected.size() != lines.size()) return result;
  size_t next = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (rejected.count(i) == 0) result.words[i] = encoded[next++];
  result.lined_up = true;
  return result;
}

}  // namespace ppc_test

#endif
