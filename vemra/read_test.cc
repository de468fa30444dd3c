// The statement reader: labels, assignments, directive dispatch through the
// merged table, local and dollar labels, statements that end in an open
// string, APP blocks in unscrubbed files and .end; each through korvo's
// whole run, checked on its messages and the object it writes.
#include "vemra/read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vemra/core-test-support.h"
#include "vemra/korvo-test-support.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::scratch_dir;
using write_test::assemble;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Reader, LabelsBeforeStatementsOnOneLine) {
  scratch_dir dir;
  const write_test::assembly a =
      assemble(dir, ".data\nlab: .int 1\nlab2:.int 2\na: b: .int 3\nc:\n.int 4\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "00000001000000020000000300000004");
  EXPECT_EQ(a.object.symbol("lab"), "lab 00000000 0 NOTYPE LOCAL .data");
  EXPECT_EQ(a.object.symbol("lab2"), "lab2 00000004 0 NOTYPE LOCAL .data");
  EXPECT_EQ(a.object.symbol("a"), "a 00000008 0 NOTYPE LOCAL .data");
  EXPECT_EQ(a.object.symbol("b"), "b 00000008 0 NOTYPE LOCAL .data");
  EXPECT_EQ(a.object.symbol("c"), "c 0000000c 0 NOTYPE LOCAL .data");
}

TEST(Reader, AssignmentsMayBeRepeatedButEqvBindings) {
  scratch_dir dir;
  write_test::assembly a =
      assemble(dir, "x = 5\nx =6\nx=7\n.data\n.int x\ny == 8\ny==8\nz==9\n.int z\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:7: Error: symbol `y' is already defined")) << a.run.err;
  EXPECT_EQ(a.run.err.find("t.s:2:"), std::string::npos) << a.run.err;
  a = assemble(dir, "x = 5\nx =6\nx=7\n.data\n.int x\nw == 1\nv = w + 1\n.int v\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "0000000700000002");
  a = assemble(dir, "w == 1\nw = 2\n");
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: symbol `w' is already defined")) << a.run.err;
}

TEST(Reader, DirectiveNamesAreCaseInsensitive) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".DATA\n.Int 1\n.ASCII \"A\"\n.P2ALIGN 1\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "000000014100");
}

TEST(Reader, UnknownDirectivesAndRowsOfLayersNotBuilt) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".foo 1, 2\n.Bar\n.int 1\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:1: Error: unknown pseudo-op: `.foo'")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: unknown pseudo-op: `.bar'")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "t.s:3:")) << a.run.err;
}

class ReaderFixture : public core_test::core_fixture {};

// A row of a layer not built yet has no handler: the statement reads as an
// unknown directive, and the rest of the file goes on.
TEST_F(ReaderFixture, ARowWithoutHandlerCountsAsAbsent) {
  scratch_dir dir;
  dir.write("n.s", ".nullrow 1\n.err\n");
  const std::string path = dir.file("n.s");
  const korvo_test::run_result r = korvo_test::run_in_child([&] {
    static const pseudo_op_entry row = {"nullrow", nullptr, 0};
    hash_jam(po_hash, row.name, const_cast<pseudo_op_entry*>(&row));
    input_scrub_begin();
    read_a_source_file(path.c_str());
  });
  EXPECT_TRUE(has(r.err, "n.s:1: Error: unknown pseudo-op: `.nullrow'")) << r.err;
  EXPECT_TRUE(has(r.err, "n.s:2: Error: .err encountered")) << r.err;
}

TEST(Reader, InstructionsReachTheTargetInLowerCase) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, "NOSUCHINSN 1,2\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:1: Error: unrecognized opcode: `nosuchinsn")) << a.run.err;
}

TEST(Reader, LocalAndDollarLabels) {
  scratch_dir dir;
  write_test::assembly a = assemble(
      dir, ".data\n1: .int 1b\n1: .int 1b, 2f\n2: 1$: .int 1$\nx: 1$: .int 1$\n"
           "18446744073709551615: .int 18446744073709551615b\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // Every reference is to a label of this section: a relocation against
  // the section symbol with the label's offset.
  EXPECT_EQ(a.object.relocs_of(".data"),
            "00000000 1 .data+0\n00000004 1 .data+4\n00000008 1 .data+c\n0000000c 1 .data+c\n"
            "00000010 1 .data+10\n00000014 1 .data+14\n");
  EXPECT_TRUE(a.object.has_symbol("x"));
  EXPECT_EQ(a.object.symbols.size(), 4u) << "three section symbols and x";

  a = assemble(dir, ".data\n1$: .int 1\n1$: .int 2\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:3: Fatal error: label \"1$\" redefined")) << a.run.err;
}

TEST(Reader, JunkThatStartsNoStatement) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".data\n1 .int 2\n@x\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: junk at end of line, first unrecognized character is `1'"))
      << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: junk at end of line, first unrecognized character is `@'"))
      << a.run.err;
}

TEST(Reader, AStatementEndingInAnOpenString) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, "nosuch \"abc\n.foo \"x\n", {"-f"});
  EXPECT_TRUE(has(a.run.err, "t.s:1: Warning: missing closing `\"'")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: unknown pseudo-op: `.foo'")) << a.run.err;
}

TEST(Reader, AppBlocksAreScrubbedInAnUnscrubbedFile) {
  scratch_dir dir;
  // Without the scrubber the comment is junk; inside #APP it is removed.
  const write_test::assembly a = assemble(
      dir, "#NO_APP\n.data\n#APP\n  .int   1   # one\n#NO_APP\n.int 2\n.int 3 # three\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_FALSE(has(a.run.err, "t.s:4:")) << a.run.err;
  // The lines of the block itself are not counted, only the #APP line.
  EXPECT_TRUE(has(a.run.err, "t.s:6: Error: junk at end of line, first unrecognized character is `#'"))
      << a.run.err;
  const write_test::assembly open = assemble(dir, "#NO_APP\n.data\n#APP\n  .int   1   # one\n");
  ASSERT_EQ(open.run.status, 0) << open.run.err;
  EXPECT_EQ(open.object.bytes(".data"), "00000001");
}

TEST(Reader, EndStopsTheFileNotTheRun) {
  scratch_dir dir;
  dir.write("first.s", ".data\n.int 1\n.end\n.int 2\n");
  dir.write("second.s", ".int 3\n");
  const korvo_test::run_result run =
      korvo_test::run_korvo(dir.path(), {"-o", "t.o", "first.s", "second.s"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(write_test::read_object(dir.file("t.o")).bytes(".data"), "0000000100000003");
}

TEST(Reader, DirectiveTableHoldsTheStandardRows) {
  const korvo_test::run_result r = korvo_test::run_in_child([] {
    pobegin();
    int own = 0, hidden = 0;
    for (const pseudo_op_entry* p = potable; p->name != nullptr; p++) {
      const auto* row = static_cast<const pseudo_op_entry*>(hash_find(po_hash, p->name));
      if (row == p)
        own++;
      else if (row != nullptr && (row < potable || row >= potable + potable_rows))
        hidden++;  // an earlier table's row of that name
    }
    printf("%d", own + hidden);
  });
  // Every row is found, as itself or under an earlier table's row.
  EXPECT_EQ(r.out, "154") << r.err;
}

}  // namespace
