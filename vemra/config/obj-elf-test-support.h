// Test helpers for the ELF object layer: the core fixture with the layer
// started, running one directive handler on a statement of text, and
// reading section headers and symbols of a written object back through
// llvm-readelf in the detail the whole-object dump leaves out (entity size,
// link and info, visibility).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/core-test-support.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo-test-support.h"
#include "vemra/write-test-support.h"

namespace obj_elf_test {

using korvo_test::llvm_tool;
using korvo_test::run_program;
using korvo_test::scratch_dir;

// What one handler did with one statement.
struct handled {
  std::string messages;
  std::string rest;  // the text the handler left unread
  int errors = 0;
  int warnings = 0;
};

class elf_fixture : public core_test::core_fixture {
 protected:
  void SetUp() override {
    core_test::core_fixture::SetUp();
    target_big_endian = 1;
    flag_size_check = 0;
    elf_begin();
  }
  void TearDown() override {
    release_elf_data();
    // Nothing may lead to this test's sections once they are gone.
    previous_section = nullptr;
    previous_subsection = 0;
    while (section_stack != nullptr) {
      section_stack_entry* next = section_stack->next;
      delete section_stack;
      section_stack = next;
    }
    comment_section = nullptr;
    core_test::core_fixture::TearDown();
    flag_size_check = 0;
    // Back to no file, as the other suites expect.
    new_logical_line_flags("", -1, 4);
  }

  // What the symbols' ELF records own; in korvo it lives to the end.
  static void release_elf_data() {
    std::set<asm_symbol*> symbols;
    for (asm_symbol* s = symbol_rootP; s != nullptr; s = s->next) symbols.insert(s);
    hash_traverse(sy_hash, [](const char*, void* value) {
      if (value != nullptr) held().insert(static_cast<asm_symbol*>(value));
    });
    symbols.insert(held().begin(), held().end());
    held().clear();
    for (asm_symbol* s : symbols) {
      if (s->flags.local_symbol) continue;
      free(s->obj.size);
      free(s->obj.versioned_name);
      s->obj.size = nullptr;
      s->obj.versioned_name = nullptr;
    }
  }
  static std::set<asm_symbol*>& held() {
    static std::set<asm_symbol*> set;
    return set;
  }

  // Runs handler(argument) on text, a statement without its end: the
  // buffer ends as the reader's do, with a newline and a NUL at its limit.
  handled run(void (*handler)(int), int argument, const std::string& text) {
    buffers_.push_back(text + "\n");
    std::string& buffer = buffers_.back();
    input_line_pointer = buffer.data();
    buffer_limit = buffer.data() + buffer.size();
    handled h;
    const int errors = error_count, warnings = warning_count;
    ::testing::internal::CaptureStderr();
    handler(argument);
    h.messages = ::testing::internal::GetCapturedStderr();
    h.errors = error_count - errors;
    h.warnings = warning_count - warnings;
    const char* end = buffer.data() + buffer.size();
    if (input_line_pointer >= buffer.data() && input_line_pointer <= end)
      h.rest = std::string(static_cast<const char*>(input_line_pointer), end);
    input_line_pointer = nullptr;
    buffer_limit = nullptr;
    return h;
  }

 private:
  // Kept to the end of the test: section and symbol names may point here.
  std::deque<std::string> buffers_;
};

struct header_row {
  std::string name, type, flags;
  uint64_t size = 0, entsize = 0;
  unsigned link = 0, info = 0, align = 0;
};

inline std::vector<std::string> words_of(const std::string& line) {
  return write_test::words_of(line);
}

// The section headers as llvm-readelf -S shows them, in file order; names
// with blanks are not read correctly, so tests keep to names without.
inline std::vector<header_row> section_headers(const std::string& path) {
  const korvo_test::run_result r = run_program("/", llvm_tool("llvm-readelf"), {"-S", "-W", path});
  std::vector<header_row> rows;
  const std::regex line_re(R"(^\s*\[\s*\d+\]\s+(.*)$)");
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, line_re)) continue;
    std::vector<std::string> w = words_of(m[1]);
    // Name Type Address Off Size ES [Flg] Lk Inf Al; the null section has
    // no name.
    if (w.size() != 9 && w.size() != 10) continue;
    header_row row;
    row.name = w[0];
    row.type = w[1];
    row.size = std::stoull(w[4], nullptr, 16);
    row.entsize = std::stoull(w[5], nullptr, 16);
    row.flags = w.size() == 10 ? w[6] : "";
    row.link = static_cast<unsigned>(std::stoul(w[w.size() - 3]));
    row.info = static_cast<unsigned>(std::stoul(w[w.size() - 2]));
    row.align = static_cast<unsigned>(std::stoul(w.back()));
    rows.push_back(row);
  }
  return rows;
}

// "TYPE FLAGS ES SIZE" of every section of that name, in file order,
// joined by "; ".
inline std::string headers_of(const std::vector<header_row>& rows, const std::string& name) {
  std::string out;
  for (const header_row& r : rows) {
    if (r.name != name) continue;
    if (!out.empty()) out += "; ";
    out += r.type + " " + (r.flags.empty() ? "-" : r.flags) + " " + std::to_string(r.entsize) +
           " " + std::to_string(r.size);
  }
  return out.empty() ? "(no section " + name + ")" : out;
}

// "VALUE SIZE TYPE BIND VIS SECTION" of each symbol of that name, joined by
// "; ", section indices given as names.
inline std::string symbol_rows(const std::string& path, const std::string& name) {
  const std::vector<header_row> sections = section_headers(path);
  const korvo_test::run_result r = run_program("/", llvm_tool("llvm-readelf"), {"-s", "-W", path});
  std::istringstream in(r.out);
  std::string line, out;
  while (std::getline(in, line)) {
    std::vector<std::string> w = words_of(line);
    if (w.size() < 8 || w[0].back() != ':' || w[7] != name) continue;
    std::string sec = w[6];
    if (std::all_of(sec.begin(), sec.end(), ::isdigit)) {
      const size_t index = std::stoul(sec);
      sec = index >= 1 && index <= sections.size() ? sections[index - 1].name : sec;
    }
    if (!out.empty()) out += "; ";
    out += w[1] + " " + w[2] + " " + w[3] + " " + w[4] + " " + w[5] + " " + sec;
  }
  return out.empty() ? "(no symbol " + name + ")" : out;
}

inline std::string readelf(const std::string& path, std::vector<std::string> args) {
  args.push_back(path);
  return run_program("/", llvm_tool("llvm-readelf"), args).out;
}

}  // namespace obj_elf_test
