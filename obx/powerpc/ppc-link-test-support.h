// Fixtures of the PowerPC link tests, made in a scratch directory: objects
// from assembler, C or YAML text, and shared objects linked by ld.lld.
// Each names its output after name: name.o, or name itself for a shared
// object.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "obx/core/test-support.h"
#include "tests/link-client/link-client.h"

namespace ppc_link_testing {

inline void assemble(const obx_testing::scratch_dir& dir, const std::string& name,
                     const std::string& source) {
  const std::string s = dir.file(name + ".s", source);
  const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-mc") +
                                       " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s +
                                       " -o " + dir.path(name + ".o"));
  ASSERT_EQ(r.status, 0) << r.err;
}

inline void compile(const obx_testing::scratch_dir& dir, const std::string& name,
                    const std::string& source, const std::string& flags) {
  const std::string c = dir.file(name + ".c", source);
  const auto r = link_client::run_tool(
      obx_testing::llvm_tool("clang") + " --target=powerpc-unknown-linux-gnu -O1 " + flags +
      " -fno-addrsig -fno-asynchronous-unwind-tables -fno-unwind-tables -c " + c + " -o " +
      dir.path(name + ".o"));
  ASSERT_EQ(r.status, 0) << r.err;
}

// As compile(), with the flags as given (unwind tables, debug information,
// the optimisation level) and clang++ for a C++ source.
inline void compile_as_given(const obx_testing::scratch_dir& dir, const std::string& name,
                             const std::string& source, const std::string& flags,
                             bool cxx = false) {
  const std::string src = dir.file(name + (cxx ? ".cc" : ".c"), source);
  const auto r = link_client::run_tool(
      obx_testing::llvm_tool(cxx ? "clang++" : "clang") + " --target=powerpc-unknown-linux-gnu " +
      flags + " -fno-addrsig -c " + src + " -o " + dir.path(name + ".o"));
  ASSERT_EQ(r.status, 0) << r.err;
}

inline void link_shared(const obx_testing::scratch_dir& dir, const std::string& object,
                        const std::string& name) {
  const auto r = link_client::run_tool(obx_testing::llvm_tool("ld.lld") +
                                       " -m elf32ppc -shared -soname " + name + " " +
                                       dir.path(object + ".o") + " -o " + dir.path(name));
  ASSERT_EQ(r.status, 0) << r.err;
}

inline void yaml_object(const obx_testing::scratch_dir& dir, const std::string& name,
                        const std::string& text) {
  const std::string y = dir.file(name + ".yaml", text);
  const auto r = link_client::run_tool(obx_testing::llvm_tool("yaml2obj") + " " + y + " -o " +
                                       dir.path(name + ".o"));
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace ppc_link_testing
