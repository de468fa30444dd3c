// Test helpers for whole assemblies: korvo run on a source in a scratch
// directory, and the object it wrote read back through llvm-readelf into
// plain rows (sections with their bytes, relocations, symbols), so that a
// test can check bytes exactly or compare with what llvm-mc makes of the
// same source.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vemra/korvo-test-support.h"

namespace write_test {

using korvo_test::llvm_tool;
using korvo_test::run_program;
using korvo_test::scratch_dir;

struct section_row {
  int index = 0;
  std::string name, type, flags;
  uint64_t size = 0;
  unsigned align = 0;
  std::string bytes;  // hex, two digits a byte
};

// An object as llvm-readelf shows it.
struct object_dump {
  bool ok = false;
  std::string error;
  std::vector<section_row> sections;
  // "SECTION OFFSET TYPE SYMBOL+ADDEND", TYPE the ELF number, in file order.
  std::vector<std::string> relocs;
  // "NAME VALUE SIZE TYPE BIND SECTION" without the null symbol.
  std::vector<std::string> symbols;

  const section_row* section(const std::string& name) const {
    for (const section_row& s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  std::string bytes(const std::string& name) const {
    const section_row* s = section(name);
    return s != nullptr ? s->bytes : "(no section " + name + ")";
  }
  std::string relocs_of(const std::string& name) const {
    std::string out;
    for (const std::string& r : relocs)
      if (r.compare(0, name.size() + 1, name + " ") == 0) out += r.substr(name.size() + 1) + "\n";
    return out;
  }
  bool has_symbol(const std::string& name) const {
    for (const std::string& s : symbols)
      if (s.compare(0, name.size() + 1, name + " ") == 0) return true;
    return false;
  }
  std::string symbol(const std::string& name) const {
    for (const std::string& s : symbols)
      if (s.compare(0, name.size() + 1, name + " ") == 0) return s;
    return "(no symbol " + name + ")";
  }
};

inline std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

inline object_dump read_object(const std::string& path) {
  object_dump dump;
  const korvo_test::run_result headers =
      run_program("/", llvm_tool("llvm-readelf"), {"-S", "-r", "-s", "-W", path});
  if (headers.status != 0) {
    dump.error = headers.err;
    return dump;
  }
  const std::regex section_line(R"(^\s*\[\s*(\d+)\]\s+(.*)$)");
  const std::regex reloc_title(R"(^Relocation section '([^']+)')");
  std::istringstream in(headers.out);
  std::string line;
  std::string reloc_section;
  bool in_symbols = false;
  std::map<int, std::string> names;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, section_line)) {
      std::vector<std::string> w = words_of(m[2]);
      // Name Type Address Off Size ES [Flg] Lk Inf Al; the null section has no name.
      if (w.size() < 9) continue;
      section_row row;
      row.index = std::stoi(m[1]);
      row.name = w[0];
      row.type = w[1];
      row.size = std::stoull(w[4], nullptr, 16);
      row.flags = w.size() >= 10 ? w[6] : "";
      row.align = static_cast<unsigned>(std::stoul(w.back()));
      names[row.index] = row.name;
      dump.sections.push_back(row);
      continue;
    }
    if (std::regex_search(line, m, reloc_title)) {
      reloc_section = std::string(m[1]).substr(5);  // ".rela" + section name
      in_symbols = false;
      continue;
    }
    if (line.rfind("Symbol table", 0) == 0) {
      in_symbols = true;
      reloc_section.clear();
      continue;
    }
    std::vector<std::string> w = words_of(line);
    if (!reloc_section.empty() && w.size() >= 4 && w[0].size() == 8 && w[1].size() == 8 &&
        w[0] != "Offset") {
      const unsigned type = static_cast<unsigned>(std::stoul(w[1], nullptr, 16) & 0xff);
      std::string target;
      if (w.size() >= 7)
        target = w[4] + w[5] + w[6];
      else
        target = w.back();
      dump.relocs.push_back(reloc_section + " " + w[0] + " " + std::to_string(type) + " " + target);
      continue;
    }
    if (in_symbols && w.size() >= 7 && w[0].back() == ':' && w[0] != "Num:") {
      if (w[0] == "0:") continue;
      std::string sec = w[6];
      if (std::all_of(sec.begin(), sec.end(), ::isdigit)) sec = names[std::stoi(sec)];
      const std::string name = w.size() >= 8 ? w[7] : "";
      dump.symbols.push_back(name + " " + w[1] + " " + w[2] + " " + w[3] + " " + w[4] + " " + sec);
    }
  }

  std::vector<std::string> args;
  for (const section_row& s : dump.sections)
    if (s.type != "NOBITS" && s.type != "NULL" && s.size != 0) args.push_back("--hex-dump=" + s.name);
  args.push_back(path);
  const korvo_test::run_result hex = run_program("/", llvm_tool("llvm-readelf"), args);
  std::istringstream hin(hex.out);
  const std::regex hex_title(R"(^Hex dump of section '([^']+)')");
  section_row* current = nullptr;
  while (std::getline(hin, line)) {
    std::smatch m;
    if (std::regex_search(line, m, hex_title)) {
      current = nullptr;
      for (section_row& s : dump.sections)
        if (s.name == m[1]) current = &s;
      continue;
    }
    if (current != nullptr && line.rfind("0x", 0) == 0 && line.size() > 11) {
      // "0xADDRESS " then four groups of up to 8 digits in 35 columns.
      const std::string groups = line.substr(11, 35);
      for (char c : groups)
        if (c != ' ') current->bytes += c;
    }
  }
  dump.ok = true;
  return dump;
}

// The parts of an object that another assembler can agree on: sections by
// name with type, flags, size and bytes (empty ones and the table sections
// left out), relocations, and symbols other than section symbols, as sorted
// sets.
inline std::string comparable(const object_dump& d) {
  std::vector<std::string> lines;
  for (const section_row& s : d.sections) {
    if (s.size == 0 || s.type == "RELA" || s.type == "SYMTAB" || s.type == "STRTAB") continue;
    lines.push_back("section " + s.name + " " + s.type + " " + s.flags + " " +
                    std::to_string(s.size) + " " + s.bytes);
  }
  for (const std::string& r : d.relocs) lines.push_back("reloc " + r);
  for (const std::string& s : d.symbols)
    if (s.find(" SECTION ") == std::string::npos) lines.push_back("symbol " + s);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

struct assembly {
  korvo_test::run_result run;
  object_dump object;
};

// korvo on source (written as t.s) with the arguments before it; the object
// is t.o in the directory.
inline assembly assemble(const scratch_dir& dir, const std::string& source,
                         std::vector<std::string> args = {}) {
  dir.write("t.s", source);
  args.push_back("t.s");
  args.push_back("-o");
  args.push_back("t.o");
  assembly a;
  a.run = korvo_test::run_korvo(dir.path(), args);
  if (dir.exists("t.o")) a.object = read_object(dir.file("t.o"));
  return a;
}

inline object_dump llvm_mc(const scratch_dir& dir, const std::string& source) {
  dir.write("l.s", source);
  const korvo_test::run_result r =
      run_program(dir.path(), llvm_tool("llvm-mc"),
                  {"-triple=powerpc-unknown-linux-gnu", "-filetype=obj", "l.s", "-o", "l.o"});
  object_dump d;
  if (r.status != 0) {
    d.error = r.err;
    return d;
  }
  return read_object(dir.file("l.o"));
}

}  // namespace write_test
