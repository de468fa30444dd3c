// Conditional assembly end to end: which branches korvo assembles (the
// .data bytes, and llvm-mc's object where it takes the source), the
// errors with their "here is" follow-ups, conditionals left open at the end
// of the input or of a macro, and the test of a register symbol, which no
// source can make.
#include "vemra/cond.h"

#include <gtest/gtest.h>

#include <string>

#include "vemra/core-test-support.h"
#include "vemra/frags.h"
#include "vemra/macro-test-support.h"
#include "vemra/read.h"
#include "vemra/symbols.h"

namespace {

using macro_test::bytes_case;
using macro_test::message_case;

// Each case holds a name, a source, the expected .data bytes in hexadecimal and whether llvm-mc
// takes the source too. Branches emit different numbers, so the bytes tell which ones were
// assembled: one .long is eight digits, high byte first. Among the comparisons with zero, the odd
// numbers 1 to 11 stand in true branches, the even ones and 13 in false ones. In the exitm case,
// ex 0 leaves with two conditionals open and emits nothing; ex 5 and the last line then give 5 and
// 6, which shows that neither conditional was left behind.
const bytes_case branch_cases[] = {
    {"elseif after a false if", ".data\n.if 0\n.long 1\n.elseif 1\n.long 2\n.else\n.long 3\n.endif\n",
     "00000002", true},
    {"a taken if kills every later branch",
     ".data\n.if 1\n.long 4\n.elseif 1\n.long 5\n.else\n.long 6\n.endif\n", "00000004", true},
    {"the first true elseif of a chain",
     ".data\n.if 0\n.elseif 0\n.long 1\n.elseif 2\n.long 2\n.elseif 3\n.long 3\n.else\n.long 4\n"
     ".endif\n",
     "00000002", true},
    {"else after a false if and after a true one",
     ".data\n.if 0\n.long 1\n.else\n.long 2\n.endif\n.if 1\n.long 3\n.else\n.long 4\n.endif\n",
     "0000000200000003", true},
    {"a nested conditional inside a skipped branch keeps its own endif",
     ".data\n.if 0\n.if 1\n.long 6\n.endif\n.long 7\n.endif\n.long 8\n", "00000008", true},
    {"the else of a conditional in a skipped branch stays skipped",
     ".data\n.if 0\n.if 0\n.long 1\n.else\n.long 2\n.endif\n.else\n.long 3\n.endif\n",
     "00000003", true},
    {"an operand in a skipped branch is not evaluated",
     ".data\n.if 0\n.if undefined_symbol\n.endif\n.endif\n.if 1\n.long 9\n"
     ".elseif undefined_symbol\n.endif\n",
     "00000009", false},
    {"comparisons with zero",
     ".data\n.ifeq 0\n.long 1\n.endif\n.ifeq 1\n.long 2\n.endif\n.ifne 2\n.long 3\n.endif\n"
     ".ifne 0\n.long 4\n.endif\n.iflt -1\n.long 5\n.endif\n.iflt 0\n.long 6\n.endif\n"
     ".ifle 0\n.long 7\n.endif\n.ifle 1\n.long 8\n.endif\n.ifge 0\n.long 9\n.endif\n"
     ".ifge -1\n.long 10\n.endif\n.ifgt 1\n.long 11\n.endif\n.ifgt 0\n.long 12\n.endif\n"
     ".if 3-3\n.long 13\n.endif\n",
     "00000001000000030000000500000007000000090000000b", true},
    {"ifdef of symbols referenced, defined and assigned",
     ".data\n.long ref\n.ifdef ref\n.long 1\n.endif\n.ifndef ref\n.long 2\n.endif\n"
     "def:\n.ifdef def\n.long 3\n.endif\n.ifnotdef def\n.long 4\n.endif\n"
     "val = 5\n.ifdef val\n.long 5\n.endif\n.ifdef never_seen\n.long 6\n.endif\n",
     "00000000000000020000000300000005", true},
    {"ifdef of an equated symbol", ".data\nalias = other\n.ifdef alias\n.long 1\n.endif\n",
     "00000001", false},
    {"ifdef of a register name", ".data\n.ifdef r3\n.long 1\n.endif\n.ifndef r3\n.long 2\n.endif\n",
     "00000002", true},
    {"ifb and ifnb",
     ".data\n.ifb\n.long 1\n.endif\n.ifb x\n.long 2\n.endif\n.ifnb x\n.long 3\n.endif\n"
     ".ifnb\n.long 4\n.endif\n",
     "0000000100000003", true},
    {"ifb never looks at its operand", ".data\n.ifnb x y, z)\n.long 1\n.endif\n", "00000001",
     false},
    {"ifc drops blanks before the comma",
     ".data\n.ifc abc ,abc\n.long 1\n.endif\n.ifc a,b\n.long 2\n.endif\n.ifnc a,b\n.long 3\n"
     ".endif\n.ifnc abc,abc\n.long 4\n.endif\n",
     "0000000100000003", true},
    // Apostrophes are character constants to the scrubber, so the quoted
    // forms are read without it.
    {"ifc with quoted strings",
     "#NO_APP\n.data\n.ifc 'a b','a b'\n.long 1\n.endif\n.ifc 'x''y','x''y'\n.long 2\n.endif\n"
     ".ifc 'a b',a b\n.long 3\n.endif\n.ifc 'a b' ,'a b'\n.long 4\n.endif\n",
     "000000010000000200000004", false},
    {"ifeqs and ifnes",
     ".data\n.ifeqs \"x y\", \"x y\"\n.long 1\n.endif\n.ifeqs \"a\",\"b\"\n.long 2\n.endif\n"
     ".ifnes \"a\",\"b\"\n.long 3\n.endif\n.ifnes \"a\",\"a\"\n.long 4\n.endif\n",
     "0000000100000003", true},
    {"conditional directives run inside a skipped branch whatever their case",
     ".data\n.if 0\n.long 1\n.ENDIF\n.if 0\n.long 2\n.endc\n.IF 0\n.Else\n.long 3\n.EndIf\n",
     "00000003", false},
    {"an instruction in a skipped branch is not assembled",
     ".text\n.if 0\nnop\nli 3,1\n.endif\nli 4,2\n.data\n.long 1\n", "00000001", true},
    {"elsec ends a branch like else", ".data\n.if 0\n.long 1\n.elsec\n.long 2\n.endc\n",
     "00000002", false},
    {"exitm closes the conditionals of its expansion",
     ".data\n.macro ex n\n.if \\n == 0\n.if 1\n.exitm\n.endif\n.endif\n.long \\n\n.endm\n"
     "ex 0\nex 5\n.long 6\n",
     "0000000500000006", false},
};

// The instantiation prefix makes these tests run as Sources/Branches, so they do not clash with
// the plain tests below that use the suite name Branches without this fixture.
class Branches : public ::testing::TestWithParam<bytes_case> {};

TEST_P(Branches, AssembleTheTakenBranchOnly) { macro_test::check_bytes(GetParam()); }

// The last argument derives each test's name from its case; googletest needs these names to be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(Sources, Branches, ::testing::ValuesIn(branch_cases),
                         macro_test::param_name<bytes_case>);

TEST(Branches, SkippedInstructionsLeaveTheTextEmpty) {
  korvo_test::scratch_dir dir;
  // The unknown mnemonic would be an error if the skipped branch reached the instruction parser,
  // so a zero exit status already proves that it did not.
  const write_test::assembly a =
      write_test::assemble(dir, ".text\n.if 0\nnop\nbogus_mnemonic 1,2\n.endif\n.if 1\nnop\n.endif\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // 60000000 is the encoding of nop. Exactly one is expected, from the taken branch.
  EXPECT_EQ(a.object.bytes(".text"), "60000000");
}

// Each case holds a name, a source, the exit status and the expected messages. The follow-ups name
// the else before the if. At the end of the input the main message has no line number. A macro
// that ends inside a conditional is reported, but the conditional stays open, so the endif after
// the call closes it without a further error. Where a directive opens nothing, as with .ifdef 1x,
// the endif is reported as well.
const message_case error_cases[] = {
    {"duplicate else", ".if 1\n.else\n.else\n.endif\n", 1,
     "t.s:3: Error: duplicate \".else\"\n"
     "t.s:2: Error: here is the previous \".else\"\n"
     "t.s:1: Error: here is the previous \".if\"\n"},
    {"elseif after else", ".if 0\n.else\n.elseif 1\n.endif\n", 1,
     "t.s:3: Error: \".elseif\" after \".else\"\n"
     "t.s:2: Error: here is the previous \".else\"\n"
     "t.s:1: Error: here is the previous \".if\"\n"},
    {"unbalanced directives", ".else\n.elseif 1\n.endif\n.endc\n", 1,
     "t.s:1: Error: \".else\" without matching \".if\"\n"
     "t.s:2: Error: \".elseif\" without matching \".if\"\n"
     "t.s:3: Error: \".endif\" without \".if\"\n"
     "t.s:4: Error: \".endif\" without \".if\"\n"},
    {"file ending inside if", ".data\n.if 1\n.long 1\n", 1,
     "t.s: Error: end of file inside conditional\n"
     "t.s:2: Error: here is the start of the unterminated conditional\n"},
    {"file ending inside else", ".data\n\n.if 0\n.else\n.long 1\n", 1,
     "t.s: Error: end of file inside conditional\n"
     "t.s:3: Error: here is the start of the unterminated conditional\n"
     "t.s:4: Error: here is the \"else\" of the unterminated conditional\n"},
    {"only the innermost open conditional is reported", ".if 1\n.if 1\n", 1,
     "t.s: Error: end of file inside conditional\n"
     "t.s:2: Error: here is the start of the unterminated conditional\n"},
    {"macro ending inside if, closed after it", ".macro m\n.if 1\n.endm\n.data\nm\n.endif\n", 1,
     "t.s:5: Error: end of macro inside conditional\n"
     "t.s:5: Error: here is the start of the unterminated conditional\n"},
    {"non-constant conditions", ".if x\n.endif\n.if 0\n.elseif y\n.endif\n", 1,
     "t.s:1: Error: non-constant expression in \".if\" statement\n"
     "t.s:4: Error: non-constant expression in \".elseif\" statement\n"},
    {"ifdef of something that is no name", ".ifdef 1x\n.endif\n", 1,
     "t.s:1: Error: invalid identifier for \".ifdef\"\n"
     "t.s:2: Error: \".endif\" without \".if\"\n"},
    {"ifc without a comma still opens", ".ifc abc\n.endif\n", 1,
     "t.s:1: Error: bad format for ifc or ifnc\n"},
    {"ifeqs without a comma opens nothing", ".ifeqs \"a\" \"b\"\n.endif\n", 1,
     "t.s:1: Error: .ifeqs syntax error\n"
     "t.s:2: Error: \".endif\" without \".if\"\n"},
    {"ifeqs with its first string missing opens nothing", ".ifeqs a, \"b\"\n.endif\n", 1,
     "t.s:1: Error: missing string\n"
     "t.s:2: Error: \".endif\" without \".if\"\n"},
    {"ifeqs with its second string missing compares with nothing",
     ".data\n.ifeqs \"\", b\n.long 1\n.endif\n", 1, "t.s:2: Error: missing string\n"},
    {"junk after a condition", ".if 1 2\n.endif\n", 1,
     "t.s:1: Error: junk at end of line, first unrecognized character is `2'\n"},
};

class ConditionalErrors : public ::testing::TestWithParam<message_case> {};

TEST_P(ConditionalErrors, AreReportedWithTheirPlaces) { macro_test::check_messages(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Sources, ConditionalErrors, ::testing::ValuesIn(error_cases),
                         macro_test::param_name<message_case>);

TEST(ConditionalErrors, SecondStringMissingStillTakesTheBranch) {
  korvo_test::scratch_dir dir;
  const write_test::assembly a = write_test::assemble(
      dir, ".ifeqs \"\", b\n.print \"taken\"\n.endif\n.ifnes \"\", b\n.print \"not\"\n.endif\n");
  // The missing strings are errors, so the status is 1, yet assembly goes on and the printed text
  // shows which branch was read.
  EXPECT_EQ(a.run.status, 1);
  // The missing string counts as empty and equals "": the .ifeqs branch prints and the .ifnes
  // branch does not.
  EXPECT_EQ(a.run.out, "taken\n");
}

// In MRI mode odd-sized data leaves an alignment pending for the next
// data; a conditional directive between them does not take it, so a label
// on its line stays where it is.
TEST(Branches, MriConditionalsLeaveThePendingAlignmentToTheData) {
  korvo_test::scratch_dir dir;
  const write_test::assembly a = write_test::assemble(
      dir, ".data\n.byte 1\nx: .if 1\n.endif\ny: .ifdef x\n.endif\n.long 2\n", {"-M"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // The byte occupies offset 0, so both labels belong at 1. Had a conditional directive carried
  // out the alignment, its label would have moved to 2.
  EXPECT_EQ(a.object.symbol("x"), "x 00000001 0 NOTYPE LOCAL .data");
  EXPECT_EQ(a.object.symbol("y"), "y 00000001 0 NOTYPE LOCAL .data");
  // The byte 01 is followed by one byte of padding, and the word 00000002 starts at offset 2, so
  // the alignment was made by the .long.
  EXPECT_EQ(a.object.bytes(".data"), "010000000002");
}

// The core's own fixture: conditionals driven by their handlers on a text.
class CondFixture : public core_test::core_fixture {
 protected:
  void TearDown() override {
    // A failed ASSERT leaves a test early, with frames still open. Clearing the global keeps the
    // next test from starting inside them.
    current_cframe = nullptr;
    core_test::core_fixture::TearDown();
  }

  // Runs a handler on the operand text, as the reader calls it.
  void run(void (*handler)(int), int argument, const std::string& operands) {
    // The text is kept in a member because input_line_pointer still points into it after the
    // handler returns. The newline gives the handler its end of statement.
    text_ = operands + "\n";
    input_line_pointer = text_.data();
    buffer_limit = text_.data() + text_.size();
    handler(argument);
  }

 private:
  std::string text_;
};

TEST_F(CondFixture, RegisterSymbolsAreNotDefined) {
  // The symbol is entered in the table with the value 3, so the lookup succeeds and its section is
  // what makes s_ifdef treat it as undefined.
  symbol_table_insert(symbol_new("myreg", reg_section, 3, &zero_address_frag));
  run(s_ifdef, 0, "myreg");
  ASSERT_NE(current_cframe, nullptr);
  // defined is false and negate is 0, so ignoring is false == false, that is 1.
  EXPECT_EQ(current_cframe->ignoring, 1);
  // The frame has to go before the second half: a conditional opened inside this skipped branch
  // would be dead and skipped whatever its own test said.
  cond_exit_macro(0);
  run(s_ifdef, 1, "myreg");
  // With negate 1 the same lookup gives true == false, so the branch is taken.
  EXPECT_EQ(current_cframe->ignoring, 0);
  cond_exit_macro(0);
  EXPECT_EQ(current_cframe, nullptr);
}

TEST_F(CondFixture, ExitingAMacroDropsOnlyItsOwnConditionals) {
  run(s_if, OP_NE, "1");
  // Stands for being two expansions deep; the next two frames record this depth, while the first
  // one keeps 0.
  macro_nest = 2;
  run(s_if, OP_NE, "0");
  run(s_if, OP_NE, "1");
  ASSERT_NE(current_cframe, nullptr);
  // The condition 1 is true, but the frame was opened inside the skipped .if 0, so no branch of it
  // may be taken.
  EXPECT_EQ(current_cframe->dead_tree, 1);
  EXPECT_EQ(current_cframe->macro_nest, 2);
  // Drops the two frames of depth 2 and stops at the outer one, which must then be the only frame
  // left.
  cond_exit_macro(2);
  ASSERT_NE(current_cframe, nullptr);
  EXPECT_EQ(current_cframe->macro_nest, 0);
  EXPECT_EQ(current_cframe->previous, nullptr);
  // macro_nest is a global, so it is put back before the test ends.
  macro_nest = 0;
  cond_exit_macro(0);
  EXPECT_EQ(current_cframe, nullptr);
}

TEST_F(CondFixture, OnlyConditionalDirectivesRunInASkippedBranch) {
  // A false condition opens the skipped branch in which the rows below are tried.
  run(s_if, OP_NE, "0");
  struct row {
    const char* statement;  // as the reader sees it: cursor after the first character
    // The last two rows pin down the prefix match: .iffy and .elsewhere are no conditional
    // directives, yet they are let through because they begin like if and else.
    int skipped;
  } rows[] = {{".long 1", 1}, {".if 1", 0},    {".ifdef x", 0}, {".IFNB", 0},  {".else", 0},
              {".elseif", 0}, {".endif", 0},   {".ENDC", 0},    {".endm", 1},  {"nop", 1},
              {"1:", 1},      {".iffy", 0},    {".elsewhere", 0}};
  for (const row& r : rows) {
    std::string text = std::string("\n") + r.statement + "\n";
    // Index 0 holds the newline and index 1 the first character of the statement, so index 2 is
    // where the reader's cursor stands and s[-1] is the dot, or the n of nop.
    input_line_pointer = text.data() + 2;
    EXPECT_EQ(ignore_input(), r.skipped) << r.statement;
  }
  // With no conditional open, the .long that was skipped in the table must now be read.
  cond_exit_macro(0);
  std::string text = "\n.long 1\n";
  input_line_pointer = text.data() + 2;
  EXPECT_EQ(ignore_input(), 0);
}

}  // namespace
