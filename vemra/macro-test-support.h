// Test helpers for conditional assembly and macros: table rows of a
// source with the .data bytes korvo must make of it (checked against
// llvm-mc too where it takes the same source), rows of a source with the
// exact messages it gives, and, for the tests that call the macro layer
// directly, a line source that hands out prepared lines as the input
// would.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "vemra/korvo-test-support.h"
#include "vemra/sb.h"
#include "vemra/write-test-support.h"

namespace macro_test {

struct bytes_case {
  const char* name;
  const char* source;
  const char* data;  // the .data section in hex
  bool llvm;         // llvm-mc assembles the source to the same object
};

struct message_case {
  const char* name;
  const char* source;
  int status;
  // What follows the heading "t.s: Assembler messages:".
  const char* messages;
};

inline std::string case_name(const char* name) {
  std::string n;
  for (const char* p = name; *p != '\0'; p++)
    n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

template <typename T>
std::string param_name(const ::testing::TestParamInfo<T>& info) {
  return case_name(info.param.name);
}

inline void check_bytes(const bytes_case& c, const std::vector<std::string>& args = {}) {
  korvo_test::scratch_dir dir;
  const write_test::assembly ours = write_test::assemble(dir, c.source, args);
  ASSERT_EQ(ours.run.status, 0) << ours.run.err;
  EXPECT_EQ(ours.run.err, "");
  ASSERT_TRUE(ours.object.ok) << ours.object.error;
  EXPECT_EQ(ours.object.bytes(".data"), c.data);
  if (!c.llvm) return;
  const write_test::object_dump theirs = write_test::llvm_mc(dir, c.source);
  ASSERT_TRUE(theirs.ok) << theirs.error;
  EXPECT_EQ(write_test::comparable(ours.object), write_test::comparable(theirs));
}

inline void check_messages(const message_case& c, const std::vector<std::string>& args = {}) {
  korvo_test::scratch_dir dir;
  const write_test::assembly a = write_test::assemble(dir, c.source, args);
  EXPECT_EQ(a.run.status, c.status);
  EXPECT_EQ(a.run.err, std::string("t.s: Assembler messages:\n") + c.messages);
}

// Lines handed out one per call, each ended by a newline, as the input
// layer's line reader does; 0 after the last one.
struct line_source {
  static std::vector<std::string> lines;
  static size_t next;

  static void set(std::vector<std::string> l) {
    lines = std::move(l);
    next = 0;
  }
  static size_t get(sb* line) {
    if (next >= lines.size()) return 0;
    sb_add_string(line, lines[next++].c_str());
    return '\n';
  }
};
inline std::vector<std::string> line_source::lines;
inline size_t line_source::next;

inline std::string text_of(const sb& s) { return std::string(s.data, s.len); }

}  // namespace macro_test
