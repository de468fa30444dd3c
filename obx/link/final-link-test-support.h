// What the final-link tests read back from a linked file, through the LLVM
// tools, to set our output beside ld.lld's.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "tests/link-client/link-client.h"

namespace final_link_testing {

// A section's bytes; tag keeps the dumps of several files apart.
inline std::string dump_section(const obx_testing::scratch_dir& dir, const std::string& file,
                                const std::string& name, const std::string& tag) {
  const std::string bin = dir.path(tag + name + ".bin");
  const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-objcopy") + " --dump-section " +
                                       name + "=" + bin + " " + file + " " +
                                       dir.path(tag + "-scratch"));
  EXPECT_EQ(r.status, 0) << r.err;
  return obx_testing::read_file(bin);
}

// "value type" of every defined symbol, by name.
inline std::map<std::string, std::string> defined_symbols(const std::string& file) {
  const auto r =
      link_client::run_tool(obx_testing::llvm_tool("llvm-nm") + " -n --defined-only " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  for (std::string value, type, name; in >> value >> type >> name;) out[name] = value + " " + type;
  return out;
}

inline std::string entry_of(const std::string& file) {
  const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") + " -h " + file);
  const size_t at = r.out.find("Entry point address:");
  if (at == std::string::npos) return "";
  std::istringstream in(r.out.substr(at + 20));
  std::string v;
  in >> v;
  return v;
}

inline void expect_readelf_clean(const std::string& file) {
  const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") + " --all -W " + file);
  EXPECT_EQ(r.status, 0) << file;
  EXPECT_EQ(r.err, "") << file;
}

// ld.lld's link of the inputs with the script into out, in dir.
inline std::string lld_link_inputs(const obx_testing::scratch_dir& dir, const std::string& script,
                                   const std::vector<std::string>& inputs, const std::string& out) {
  std::string cmd = obx_testing::llvm_tool("ld.lld") + " -m elf32ppc -T " + script;
  for (const std::string& in : inputs) cmd += " " + in;
  cmd += " -o " + dir.path(out);
  const auto r = link_client::run_tool(cmd);
  EXPECT_EQ(r.status, 0) << r.err;
  return dir.path(out);
}

// The (section, offset, type, symbol or section, addend) of every
// relocation, as llvm-readelf lists them.
inline std::multiset<std::string> normalised_relocations(const std::string& file) {
  const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") + " -r -W " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::multiset<std::string> out;
  std::istringstream in(r.out);
  std::string line, section;
  while (std::getline(in, line)) {
    const size_t at = line.find("Relocation section '");
    if (at != std::string::npos) {
      const size_t start = at + 20;
      section = line.substr(start, line.find('\'', start) - start);
      continue;
    }
    std::istringstream words(line);
    std::string offset, info, type, value;
    if (!(words >> offset >> info >> type) || type.rfind("R_PPC", 0) != 0) continue;
    words >> value;
    // "name + addend", or the addend alone for a symbol-less entry.
    std::string rest;
    std::getline(words >> std::ws, rest);
    out.insert(section + " " + std::to_string(std::stoull(offset, nullptr, 16)) + " " + type + " " +
               rest);
  }
  return out;
}

}  // namespace final_link_testing
