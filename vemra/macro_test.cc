// Macros and repeat blocks: end to end, one table of sources with their
// .data bytes per syntax mode (checked against llvm-mc where it takes the
// same source), the messages of bad definitions, calls and blocks, the
// nesting limit and the line numbers around expansions; then the layer's
// functions on prepared text: body collection, argument reading and the
// substitutions of each mode, the MRI qualifier, irp and irpc, and purging.
#include "vemra/macro.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vemra/core-test-support.h"
#include "vemra/macro-test-support.h"
#include "vemra/read.h"

namespace {

using macro_test::bytes_case;
using macro_test::line_source;
using macro_test::message_case;
using macro_test::text_of;

// Each row holds a name, a source, and the expected .data section in hexadecimal with the most
// significant byte of a .long first. In the join row, `cat 12` turns `0x\a\()0` into 0x120, since
// `\()` ends the parameter name and leaves no text of its own. In the recursion row, `r 3` calls
// `r 2` before its own .byte, so the innermost expansion writes first and the result is 00 01 02
// 03. In the nesting row, `\x\c` gives the decimal numbers 34 and 35, which are 22 and 23 in
// hexadecimal.
const bytes_case standard_cases[] = {
    {"defaults and keywords",
     ".data\n.macro m a, b=2\n.long \\a, \\b\n.endm\nm 1\nm b=5, a=3\nm 4,\n",
     "000000010000000200000003000000050000000400000002", true},
    {"a vararg formal takes the rest of the line",
     ".data\n.macro v first, rest:vararg\n.long \\first\n.long \\rest\n.endm\nv 1, 2, 3\n",
     "000000010000000200000003", true},
    {"a quoted argument gives its contents",
     ".data\n.macro str s\n.ascii \"\\s\"\n.endm\nstr \"hi there\"\n", "6869207468657265", true},
    {"bracketed arguments",
     ".data\n.macro p x, y=9\n.long \\x, \\y\n.endm\np (1 + 2)\np 4*(1 + 1), 5\n",
     "00000003000000090000000800000005", true},
    {"backslash and parentheses join a parameter to what follows",
     ".data\n.macro cat a\n.long 0x\\a\\()0\n.endm\ncat 12\n", "00000120", true},
    {"the invocation counter counts expansions of all macros",
     ".data\n.macro cnt\n.long \\@\n.endm\ncnt\ncnt\n.macro other\n.endm\nother\ncnt\n",
     "000000000000000100000003", true},
    {"a definition inside a body is made by the expansion",
     ".data\n.macro outer\n.macro inner v\n.long \\v\n.endm\n.endm\nouter\ninner 7\n", "00000007",
     true},
    {"purgem and redefinition",
     ".data\n.macro m\n.long 1\n.endm\nm\n.purgem m\n.macro m\n.long 2\n.endm\nm\n",
     "0000000100000002", true},
    {"a macro named with a dot", ".data\n.macro .mine\n.long 3\n.endm\n.mine\n", "00000003", true},
    {"macro names ignore case",
     ".data\n.macro MixedCase\n.long 1\n.endm\nmixedcase\nMIXEDCASE\n.purgem MIXEDcase\n",
     "0000000100000001", false},
    {"ampersand references", ".data\n.macro amp a\n.long 0x1&a&0, &a\n.endm\namp 2\n",
     "0000012000000002", false},
    {"recursion with a condition",
     ".data\n.macro r n\n.if \\n\nr \\n-1\n.endif\n.byte \\n\n.endm\nr 3\n", "00010203", true},
    {"exitm abandons the rest of the expansion",
     ".data\n.macro ex n\n.long 1\n.exitm\n.long 2\n.endm\nex\n.long 3\n", "0000000100000003",
     true},
    {"rept", ".data\n.rept 3\n.byte 7\n.endr\n.rept 0\n.byte 8\n.endr\n", "070707", true},
    {"rept of a negative count", ".data\n.rept -1\n.byte 8\n.endr\n.byte 9\n", "09", false},
    {"irp and irpc",
     ".data\n.irp r, 1, 2\n.byte \\r\n.endr\n.irpc c, abc\n.ascii \"\\c\"\n.endr\n", "0102616263",
     true},
    {"irp without values expands once", ".data\n.irp r\n.long 5\\r\n.endr\n", "00000005", false},
    {"irpc with a quoted run",
     ".data\n.irpc c, \"a b\"\n.ascii \"\\c\"\n.endr\n", "612062", false},
    {"repeat blocks of every kind nest",
     ".data\n.rept 2\n.irp x, 1, 2\n.byte \\x\n.endr\n.endr\n.rep 2\n.irep x,3\n.irepc c,45\n"
     ".byte \\x\\c\n.endr\n.endr\n.endr\n",
     "0102010222232223", false},
    {"a repeat block inside a macro body",
     ".data\n.macro m n\n.rept \\n\n.byte \\n\n.endr\n.endm\nm 2\nm 3\n", "0202030303", true},
};

class StandardMode : public ::testing::TestWithParam<bytes_case> {};

TEST_P(StandardMode, Bytes) { macro_test::check_bytes(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Sources, StandardMode, ::testing::ValuesIn(standard_cases),
                         macro_test::param_name<bytes_case>);

// The first row covers both evaluation and plain grouping: `%7*2` is computed before substitution
// and arrives as 14 (0e), while `<1 + 1>` arrives as text and .long adds it up. Its body uses `\x`
// rather than `x`, so the same macro still works after .noaltmacro. In the local label row the
// `.long lab` words are zero because the offset is carried by the relocation, not by the section
// contents.
const bytes_case alternate_cases[] = {
    {"percent arguments and angle brackets",
     ".data\n.altmacro\n.macro m x, y\n.long \\x, \\y\n.endm\nm %(1+2), 4\nm <5>, %7*2\n"
     "m <1 + 1>, 3\n.noaltmacro\nm 8, 9\n",
     "0000000300000004000000050000000e00000002000000030000000800000009", true},
    {"parameters need no backslash, also in strings",
     ".data\n.altmacro\n.macro m x, t\n.long x+1\n.ascii \"t\"\n.endm\nm 5, ab\n", "000000066162",
     false},
    {"quoted arguments keep a double quote",
     "#NO_APP\n.data\n.altmacro\n.macro s t\n.ascii t\n.endm\ns \"ab\"\ns 'cd'\n", "61626364",
     false},
    {"angle brackets nest and bang makes a character literal",
     ".data\n.altmacro\n.macro s t\n.ascii \"t\"\n.endm\ns <a!>b>\ns <x<y>z>\n", "613e62783c793e7a",
     false},
    {"ampersands join parameters", ".data\n.altmacro\n.macro j a\n.long 0x1&a&0\n.endm\nj 2\n",
     "00000120", false},
    {"local labels",
     ".data\n.altmacro\n.macro m\nLOCAL lab\nlab: .long 1\n.long lab\n.endm\nm\nm\n",
     "00000001000000000000000100000000", false},
};

class AlternateMode : public ::testing::TestWithParam<bytes_case> {};

TEST_P(AlternateMode, Bytes) { macro_test::check_bytes(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Sources, AlternateMode, ::testing::ValuesIn(alternate_cases),
                         macro_test::param_name<bytes_case>);

// The source has no .altmacro, so `%3*3` can only become 9 if the command line option set the mode
// before the first line was read.
TEST(AlternateMode, TheOptionStartsInIt) {
  macro_test::check_bytes(
      {"option", ".data\n.macro m x\n.long x\n.endm\nm %3*3\n", "00000009", false}, {"--alternate"});
}

// The -L option is there because the test looks up the generated .LL labels in the object's symbol
// table. Both expansions define `lab`, which would clash without the substitution. Each label sits
// on its own four-byte word, hence the offsets 0 and 4, and each word refers to itself through a
// relocation against .data plus that offset.
TEST(AlternateMode, LocalNamesAreNumberedAcrossExpansions) {
  korvo_test::scratch_dir dir;
  const write_test::assembly a = write_test::assemble(
      dir, ".data\n.altmacro\n.macro m\nLOCAL lab\nlab: .long lab\n.endm\nm\nm\n", {"-L"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.symbol(".LL0001"), ".LL0001 00000000 0 NOTYPE LOCAL .data");
  EXPECT_EQ(a.object.symbol(".LL0002"), ".LL0002 00000004 0 NOTYPE LOCAL .data");
  EXPECT_EQ(a.object.relocs_of(".data"), "00000000 1 .data+0\n00000004 1 .data+4\n");
}

// Arguments that were not given are empty text, so `\2+0` in the first row still parses: `m 7`
// yields `.long 1,7,+0`. In the row on blanks, `m 5 6` counts one argument, since the 6 already
// belongs to the comment. A single ampersand stays an operator: `1&2` is 0, while `&&a+1` with a =
// 4 becomes 5.
const bytes_case mri_cases[] = {
    {"numbered parameters and NARG",
     ".data\n.macro m a,b\n.long NARG,\\1,\\2+0\n.endm\nm 5,6\nm 7\n",
     "000000020000000500000006000000010000000700000000", false},
    {"unnamed formals for a macro without formals",
     ".data\n.macro u\n.long NARG,\\1,\\2\n.endm\nu 8,9\n", "000000020000000800000009", false},
    {"a blank after an argument starts the comment",
     ".data\n.macro m a,b\n.long NARG\n.endm\nm 5,6 this is a comment\nm 5 6\n",
     "0000000200000001", false},
    {"double equals tests for an argument",
     ".data\n.macro q a\n.long ==a\n.endm\nq 1\nq\n", "ffffffff00000000", false},
    {"double ampersand and bare names",
     ".data\n.macro m a\n.long &&a+1, a, 1&2\n.endm\nm 4\n", "000000050000000400000000", false},
    {"ifc and endc", ".data\n.ifc abc ,abc\n.long 1\n.endc\n.ifnc a,a\n.long 2\n.endc\n",
     "00000001", false},
};

class MriMode : public ::testing::TestWithParam<bytes_case> {};

// The whole table depends on -M; the sources themselves do not switch the mode.
TEST_P(MriMode, Bytes) { macro_test::check_bytes(GetParam(), {"-M"}); }

INSTANTIATE_TEST_SUITE_P(Sources, MriMode, ::testing::ValuesIn(mri_cases),
                         macro_test::param_name<bytes_case>);

// Runs without -M, so NARG and `\1` work only if .mri 1 takes effect before the definition that
// follows it.
TEST(MriMode, TheDirectiveSwitchesItOn) {
  macro_test::check_bytes(
      {"directive", ".data\n.mri 1\n.macro m a\n.long NARG,\\1\n.endm\nm 3\n", "0000000100000003",
       false});
}

// The leading `.long 0` moves the label m2 to offset 4, so the expected value 0 in ABS cannot be
// confused with its position in .data. The second macro takes its name from the label as well,
// with its formals in parentheses, and uses only the second of them, so `lm 1, 2` adds a 2.
TEST(Macros, ALabelNamesTheMacroAndBecomesAbsolute) {
  korvo_test::scratch_dir dir;
  const write_test::assembly a = write_test::assemble(
      dir, ".data\n.long 0\nm2: .macro a\n.long \\a\n.endm\nm2 6\nlm: .macro (x, y)\n.long \\y\n"
           ".endm\nlm 1, 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "000000000000000600000002");
  EXPECT_EQ(a.object.symbol("m2"), "m2 00000000 0 NOTYPE LOCAL ABS");
}

// The refused definition must still have its body consumed up to .endm. Otherwise `.long 9` would
// be assembled as an ordinary statement and its four bytes would stand before the 01.
TEST(Macros, ARedefinedDirectiveNameStillRunsTheDirective) {
  korvo_test::scratch_dir dir;
  const write_test::assembly a =
      write_test::assemble(dir, ".data\n.macro .byte\n.long 9\n.endm\n.byte 1\n");
  EXPECT_EQ(a.run.status, 0);
  EXPECT_EQ(a.run.err,
            "t.s: Assembler messages:\nt.s:2: Warning: attempt to redefine pseudo-op `.byte' "
            "ignored\n");
  EXPECT_EQ(a.object.bytes(".data"), "01");
}

TEST(Macros, ExpansionsAreNestedAtMost101Deep) {
  const std::string recursion = ".data\n.macro r n\n.if \\n\nr \\n-1\n.endif\n.endm\n";
  korvo_test::scratch_dir dir;
  write_test::assembly a = write_test::assemble(dir, recursion + "r 100\n.long 1\n");
  EXPECT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "00000001");

  a = write_test::assemble(dir, recursion + "r 101\n.long 1\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_EQ(a.run.err, "t.s: Assembler messages:\nt.s:7: Fatal error: macros nested too deeply\n");
  EXPECT_FALSE(dir.exists("t.o"));
}

TEST(Macros, ARepeatBeyondTheStringBufferLimitIsFatalAtOnce) {
  korvo_test::scratch_dir dir;
  const write_test::assembly a =
      write_test::assemble(dir, ".data\n.rept 0x4000000000000000\n.byte 1\n.endr\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_EQ(a.run.err, "t.s: Assembler messages:\nt.s:4: Fatal error: string buffer overflow\n");
}

TEST(Macros, LinesAfterBlocksAndInsideExpansionsKeepTheirNumbers) {
  korvo_test::scratch_dir dir;
  const write_test::assembly a = write_test::assemble(
      dir, ".rept 2\n.long 1\n.endr\n.err\n.macro m\n\n.err\n.endm\n.err\nm\n.irp x,1\n\n.endr\n"
           ".err\n");
  EXPECT_EQ(a.run.err,
            "t.s: Assembler messages:\nt.s:4: Error: .err encountered\n"
            "t.s:9: Error: .err encountered\nt.s:10: Error: .err encountered\n"
            "t.s:14: Error: .err encountered\n");
}

const message_case error_cases[] = {
    {"positional after keyword", ".macro m a, b\n.endm\nm b=5, 1\n", 1,
     "t.s:3: Error: can't mix positional and keyword arguments\n"},
    {"too many positional arguments", ".macro m a\n.endm\nm 1, 2\n", 1,
     "t.s:3: Error: too many positional arguments\n"},
    {"a keyword that is no name", ".macro m a\n.endm\nm 1=2\n", 1,
     "t.s:3: Error: confusion in formal parameters\n"},
    {"missing required value", ".macro m x:req, y\n.endm\nm y=1\n", 1,
     "t.s:3: Error: Missing value for required parameter `x' of macro `m'\n"},
    {"unknown keyword", ".macro m a\n.endm\nm zz=1\n", 1,
     "t.s:3: Error: Parameter named `zz' does not exist for macro `m'\n"},
    {"a keyword given twice", ".data\n.macro m a\n.long \\a\n.endm\nm a=1, a=2\n", 0,
     "t.s:5: Warning: Value for parameter `a' of macro `m' was already specified\n"},
    {"already defined", ".macro m\n.endm\n.macro M\n.endm\n", 1,
     "t.s:3: Error: Macro `m' was already defined\n"},
    {"trailing comma in the formals", ".macro m a,\n.endm\n", 1,
     "t.s:1: Error: Bad parameter list for macro `m'\n"},
    {"junk after the formals", ".macro m a b)\n.endm\n", 1,
     "t.s:1: Error: Bad parameter list for macro `m'\n"},
    {"no name", ".macro\n.endm\n", 1, "t.s:1: Error: Missing macro name\n"},
    {"end of file in a definition", ".macro m\n.long 1\n", 1,
     "t.s:1: Error: unexpected end of file in macro `m' definition\n"},
    {"parenthesised formals without their end", "m: .macro (a, b\n.endm\n", 1,
     "t.s:1: Error: missing `)' after formals in macro definition `m'\n"},
    {"bad qualifiers", ".macro m a:, b:opt, c:req=1\n.endm\n", 1,
     "t.s:1: Error: Missing parameter qualifier for `a' in macro `m'\n"
     "t.s:1: Error: `opt' is not a valid parameter qualifier for `b' in macro `m'\n"
     "t.s:1: Warning: Pointless default value for required parameter `c' in macro `m'\n"},
    {"a formal named twice", ".data\n.macro m a, a\n.long \\a\n.endm\nm 1, 2\n", 1,
     "t.s:2: Error: A parameter named `a' already exists for macro `m'\n"},
    {"a body without the end of its join", ".data\n.macro m\n.long 1\n.long 2 \\(3\n.endm\nm\n", 1,
     "t.s:4: Error: missing `)'\n"
     "t.s:6: Error: junk at end of line, first unrecognized character is `3'\n"},
    {"a LOCAL item that is no name",
     ".data\n.altmacro\n.macro m\nLOCAL 1x, y, 2\ny: .long y\n.endm\nm\n", 1,
     "t.s:4: Error: bad LOCAL name `1x' in macro `m'\n"
     "t.s:4: Error: bad LOCAL name `2' in macro `m'\n"},
    {"a LOCAL name that is a formal", ".altmacro\n.macro m a\n\nLOCAL b, a\n.endm\nm\n", 1,
     "t.s:4: Error: `a' was already used as parameter (or another local) name\n"},
    {"a percent argument that is no constant",
     ".data\n.altmacro\n.macro m x\n.long x\n.endm\nm %undefined_symbol\n", 1,
     "t.s:6: Error: % operator needs absolute expression\n"},
    {"irp without a model parameter", ".irp\n.endr\n.irpc ,a\n.endr\n", 1,
     "t.s:1: Error: missing model parameter\nt.s:3: Error: missing model parameter\n"},
    {"irp body without the end of its join", ".irp x, 1\n\\(\n.endr\n", 1,
     "t.s:1: Error: missing `)'\n"},
    {"irp without endr", ".irp x, 1\n.byte \\x\n", 1,
     "t.s:1: Error: unexpected end of file in irp or irpc\n"},
    {"rept without endr", ".rept 2\n.long 1\n", 1, "t.s:3: Error: REPT without ENDR\n"},
    {"end directives outside blocks, purge and exit outside macros",
     ".endm\n.endr\n.purgem Foo, bar\n.purgem\n.exitm\n", 0,
     "t.s:1: Warning: .endm encountered without preceding .macro\n"
     "t.s:2: Warning: .endr encountered without preceding .rept, .irp, or .irpc\n"
     "t.s:3: Warning: Attempt to purge non-existant macro `foo'\n"
     "t.s:3: Warning: Attempt to purge non-existant macro `bar'\n"
     "t.s:5: Warning: ignoring macro exit outside a macro definition.\n"},
    {"a purged macro is no longer called", ".macro m\n.endm\n.purgem m\n.purgem m\nm\n", 1,
     "t.s:4: Warning: Attempt to purge non-existant macro `m'\n"
     "t.s:5: Error: unrecognized opcode: `m'\n"},
};

class MacroErrors : public ::testing::TestWithParam<message_case> {};

TEST_P(MacroErrors, AreReportedWhereTheyArise) { macro_test::check_messages(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Sources, MacroErrors, ::testing::ValuesIn(error_cases),
                         macro_test::param_name<message_case>);

// Kept out of the table because it needs -M: only MRI mode adds a formal called NARG of its own,
// with which a declared one would collide.
TEST(MacroErrors, ReservedNargInMriMode) {
  macro_test::check_messages({"narg", ".macro m NARG\n.endm\n", 1,
                              "t.s:1: Error: Reserved word `NARG' used as parameter in macro `m'\n"},
                             {"-M"});
}

// Expressions for % arguments in the direct tests: a decimal number.
size_t decimal_expr(const char* message, size_t index, sb* text, int64_t* value) {
  char* end;
  // strtoll reads until it meets a character that is no digit, so it needs a terminator after the
  // last character of the buffer.
  sb_terminate(text);
  *value = strtoll(text->data + index, &end, 10);
  if (end == text->data + index) korvo_bad("%s", message);
  return static_cast<size_t>(end - text->data);
}

// The macro layer on prepared text, with the reader's character classes.
class MacroFixture : public core_test::core_fixture {
 protected:
  // The layer is initialized after the core fixture and shut down before it. The counter is set
  // separately so that `\@` starts from 0 in each test and, through reset, in each table row; the
  // expected texts contain that number.
  void SetUp() override {
    core_test::core_fixture::SetUp();
    macro_init(0, 0, 0, decimal_expr);
    macro_number = 0;
  }
  void TearDown() override {
    macro_init(0, 0, 0, nullptr);
    core_test::core_fixture::TearDown();
  }
  // A fresh start between the rows of a table.
  void reset() {
    // Rows reuse the macro name m, which would be refused as already defined without this. It also
    // returns to standard mode, so the tables for the other modes have to select their mode again
    // in every row.
    TearDown();
    SetUp();
  }

  // Defines a macro from its .macro operands and body lines (the end
  // directive is added); returns the error or null.
  const char* define(const std::string& operands, std::vector<std::string> body,
                     const char** name = nullptr) {
    // The empty first line stands for what is left of the .macro line once its operands are taken.
    // It adds a lone newline to the body, which is why the expected expansions begin with one. The
    // vector is passed by value, so the caller's lines are not changed.
    body.insert(body.begin(), "");
    body.push_back(".endm");
    line_source::set(body);
    sb line;
    sb_new(&line);
    sb_add_string(&line, operands.c_str());
    const char* ignored;
    const char* error =
        define_macro(0, &line, nullptr, line_source::get, "d.s", 10, name ? name : &ignored);
    sb_kill(&line);
    return error;
  }

  // Two channels are kept apart: error is the text that check_macro hands back for its caller to
  // report, while messages holds what was reported directly during the call.
  struct call_result {
    bool called = false;
    std::string expansion;
    std::string error;
    std::string messages;
  };

  call_result call(const std::string& statement) {
    call_result r;
    sb expansion;
    const char* error = nullptr;
    macro_def* macro = nullptr;
    r.messages = messages_of([&] {
      r.called = check_macro(statement.c_str(), &expansion, &error, &macro) != 0;
    });
    // The expansion buffer is not initialized here; check_macro fills it only when it returns 1.
    // Reading or releasing it after a 0 would use an indeterminate object. After a 1 it must be
    // released even if an error came with it.
    if (r.called) {
      r.expansion = text_of(expansion);
      if (error != nullptr) r.error = error;
      sb_kill(&expansion);
    }
    return r;
  }

  // Covers the path that must succeed: definition, call and no error. The checks are the non-fatal
  // kind, so one bad row does not stop the rest of a table.
  std::string expand(const std::string& definition, const std::vector<std::string>& body,
                     const std::string& statement) {
    const char* error = define(definition, body);
    EXPECT_EQ(error, nullptr) << definition;
    const call_result r = call(statement);
    EXPECT_TRUE(r.called) << statement;
    EXPECT_EQ(r.error, "") << statement;
    return r.expansion;
  }
};

// The end directive is matched without regard to case and only as a whole word, and each inner
// .macro needs an end of its own. Labels in front of the final .endm belong to the body, so `a:b :
// .endm` leaves `a:b :` without a newline, since the text is cut just before the directive. In `a:
// b: .endm` the blank after the first colon ends the label scan, so that line is ordinary text and
// the next .endm closes the body.
TEST_F(MacroFixture, BodiesStopAtTheMatchingEnd) {
  struct row {
    const char* name;
    std::vector<std::string> lines;
    int found;
    const char* body;
  } rows[] = {
      {"nested pairs", {"", " .macro in", " .endm", " .ENDM"}, 1, "\n .macro in\n .endm\n"},
      {"labels stay", {"", " nop", "a:b : .endm"}, 1, "\n nop\na:b :"},
      {"labels are not separated by blanks", {"", "a: b: .endm", ".endm"}, 1, "\na: b: .endm\n"},
      {"a name without a colon is no label", {"", "lab .endm", ".endm"}, 1, "\nlab .endm\n"},
      {"longer names are not the end", {"", ".endmx", ".endm.x", ".endm"}, 1, "\n.endmx\n.endm.x\n"},
      {"the end of the input", {"", ".macro", ".endm"}, 0, "\n.macro\n.endm\n"},
  };
  for (const row& r : rows) {
    line_source::set(r.lines);
    sb body;
    sb_new(&body);
    EXPECT_EQ(buffer_and_nest("MACRO", "ENDM", &body, line_source::get), r.found) << r.name;
    EXPECT_EQ(text_of(body), r.body) << r.name;
    sb_kill(&body);
  }
}

// A null opener name selects repeat blocks, where any of the repeat directives adds a level and
// every .endr removes one. Counting the block itself, the depth goes 1, 2, 3, 4 over the first
// three openers, is unchanged by .repx, and returns to 1 after three .endr. The .rept pair raises
// and lowers it once more, and the last .endr ends the body without being stored. The .byte line
// must not be collected.
TEST_F(MacroFixture, RepeatBodiesNestAnyRepeatOpener) {
  line_source::set({"", ".irpc c,ab", ".REP 2", ".irep x", ".repx", ".endr", ".endr", ".endr",
                    ".rept", ".endr", ".endr", ".byte 1"});
  sb body;
  sb_new(&body);
  EXPECT_EQ(buffer_and_nest(nullptr, "ENDR", &body, line_source::get), 1);
  EXPECT_EQ(text_of(body), "\n.irpc c,ab\n.REP 2\n.irep x\n.repx\n.endr\n.endr\n.endr\n.rept\n.endr\n");
  sb_kill(&body);
}

TEST_F(MacroFixture, MriBodiesNeedNoDot) {
  macro_mri_mode(1);
  line_source::set({"", " nop", " endm"});
  sb body;
  sb_new(&body);
  EXPECT_EQ(buffer_and_nest("MACRO", "ENDM", &body, line_source::get), 1);
  EXPECT_EQ(text_of(body), "\n nop\n");
  sb_kill(&body);
}

// Blanks separate arguments except inside parentheses, brackets or quotes, but a comma separates
// them even inside parentheses: `(a,b)` gives `(a` and `b)`. Outer quotes are removed and a
// doubled quote inside becomes one, while a backslash before a quote is kept. Quotes in the middle
// of an argument stay and protect its commas. In the body an unknown name keeps its backslash or
// ampersand, and an apostrophe directly after a substituted parameter vanishes as a joiner, so
// `\a'b` becomes `1b` but `\q'b` is unchanged.
TEST_F(MacroFixture, StandardSubstitutions) {
  struct row {
    const char* definition;
    std::vector<std::string> body;
    const char* statement;
    const char* expansion;
  } rows[] = {
      {"m a, b=2", {".long \\a, \\b"}, "m 1", "\n.long 1, 2\n"},
      {"m a", {"\\a"}, "m \"a b\"", "\na b\n"},
      {"m a", {"\\a"}, "m \"a\"\"b\"", "\na\"b\n"},
      {"m a", {"\\a"}, "m \"a\\\"b\"", "\na\\\"b\n"},
      {"m a", {"\\a"}, "m x\"a, b\"y", "\nx\"a, b\"y\n"},
      {"m a", {"\\a"}, "m x\"unclosed, b", "\nx\"unclosed, b\n"},
      {"m a, b", {"\\a|\\b"}, "m (a b) c", "\n(a b)|c\n"},
      {"m a, b", {"\\a|\\b"}, "m (a,b)", "\n(a|b)\n"},
      {"m a, b", {"\\a|\\b"}, "m [a (b] c) d, e", "\n[a (b] c) d|e\n"},
      {"m a, b", {"\\a|\\b"}, "m h'7f, d'9", "\nh'7f|d'9\n"},
      {"m a", {"0x\\a\\()0 \\(x y)"}, "m 12", "\n0x120 x y\n"},
      {"m a", {"\\@ \\& \\q \\a'b \\q'b \\"}, "m 1", "\n0 \\& \\q 1b \\q'b \\\n"},
      {"m a", {"&a &zz &a&x"}, "m 1", "\n1 &zz 1x\n"},
      {"m a, b=3", {"\\a\\b"}, "m b=7", "\n7\n"},
      {"v a, rest:vararg", {"\\rest"}, "v 1, 2 ,3", "\n2 ,3\n"},
      {"m a", {"a \"\\a\""}, "m 5", "\na \"5\"\n"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(expand(r.definition, r.body, r.statement), r.expansion) << r.statement;
    reset();
  }
}

// Either kind of quote is kept as a double quote, so `'a b'` arrives as `"a b"`, while angle
// brackets are dropped except for nested ones. A `!` disappears and makes the next character
// literal: `<a!>b>` yields `a>b`. At the end of the text it has nothing to protect and simply
// vanishes. The last row shows that LOCAL inside a string is not taken as the directive.
TEST_F(MacroFixture, AlternateSubstitutions) {
  struct row {
    const char* definition;
    std::vector<std::string> body;
    const char* statement;
    const char* expansion;
  } rows[] = {
      {"m a", {"a"}, "m %5", "\n5\n"},
      {"m a", {"a"}, "m \"a b\"", "\n\"a b\"\n"},
      {"m a", {"a"}, "m 'a b'", "\n\"a b\"\n"},
      {"m a", {"a"}, "m <a b>", "\na b\n"},
      {"m a", {"a"}, "m <a!>b>", "\na>b\n"},
      {"m a", {"a"}, "m <x<y>z>", "\nx<y>z\n"},
      {"m a", {"a"}, "m \"a!\"b\"", "\n\"a\"b\"\n"},
      {"m a", {"a"}, "m <unclosed", "\nunclosed\n"},
      {"m a", {"a"}, "m <ends!", "\nends\n"},
      {"m a", {".long a, \"a\", \\a, x&a&y, b"}, "m 1", "\n.long 1, \"1\", 1, x1y, b\n"},
      {"m a", {"a'b"}, "m 1", "\n1b\n"},
      {"m a, b", {"a|b"}, "m 1 2", "\n1|2\n"},
      {"m a", {"\"LOCAL x\""}, "m 1", "\n\"LOCAL x\"\n"},
  };
  for (const row& r : rows) {
    // Has to come before the definition in each row, since reset puts the mode back to standard.
    macro_set_alternate(1);
    EXPECT_EQ(expand(r.definition, r.body, r.statement), r.expansion) << r.statement;
    reset();
  }
}

TEST_F(MacroFixture, LocalNamesGetFreshLabelsInEachExpansion) {
  macro_set_alternate(1);
  ASSERT_EQ(define("m", {"LOCAL a, b", "a b"}), nullptr);
  const std::string first = call("m").expansion;
  const std::string second = call("m").expansion;
  // The LOCAL line leaves only its newline, so the text starts with two. The four hexadecimal
  // digits of the labels are then at offsets 5 and 13 of the 18 characters.
  ASSERT_EQ(first.size(), sizeof "\n\n.LL0000 .LL0000\n" - 1) << first;
  EXPECT_EQ(first.substr(0, 5), "\n\n.LL");
  const unsigned a1 = std::stoul(first.substr(5, 4), nullptr, 16);
  const unsigned b1 = std::stoul(first.substr(13, 4), nullptr, 16);
  const unsigned a2 = std::stoul(second.substr(5, 4), nullptr, 16);
  // Numbers are compared with the first one instead of with constants, because the label counter
  // may already have moved on in earlier tests. Each expansion takes two numbers, so the second
  // one starts two higher.
  EXPECT_EQ(b1, a1 + 1);
  EXPECT_EQ(a2, a1 + 2);
  // The names are gone from the formals after each expansion.
  macro_def* macro = static_cast<macro_def*>(hash_find(macro_hash, "m"));
  ASSERT_NE(macro, nullptr);
  // An entry left behind would make LOCAL in the next expansion collide with it, as a name already
  // used for a parameter or another local.
  EXPECT_EQ(hash_find(macro->formal_hash, "a"), nullptr);
}

// Calls macro_expand_body on a hand-made body, because define always ends a body with a newline
// and the list has to run into the very end here. The macro m only supplies the name, file and
// line for the message. After the valid name `a`, the text `; 3` up to the comma is reported as
// one bad name, and nothing after `x ` is output.
TEST_F(MacroFixture, ALocalListEndsAtTheEndOfTheBody) {
  macro_set_alternate(1);
  ASSERT_EQ(define("m", {}), nullptr);
  macro_def* macro = static_cast<macro_def*>(hash_find(macro_hash, "m"));
  sb body, out;
  sb_new(&body);
  sb_new(&out);
  sb_add_string(&body, "x LOCAL a; 3,");
  std::string messages = messages_of([&] {
    EXPECT_EQ(macro_expand_body(&body, &out, macro->formals, macro->formal_hash, macro), nullptr);
  });
  EXPECT_EQ(text_of(out), "x ");
  EXPECT_NE(messages.find("d.s:10: Error: bad LOCAL name `; 3' in macro `m'"), std::string::npos)
      << messages;
  sb_kill(&body);
  sb_kill(&out);
}

// A blank ends the argument list even after a comma, so `m 5, 6` has NARG 1 and an empty second
// argument. Numbered references beyond the given arguments, such as `\3` and `\A`, expand to
// nothing. The `==` test gives -1 for a given argument and 0 for an absent one, and is left as
// text when the name is no formal, as in `==b`. Unlike strings in the standard rows, `'a'` has its
// bare name replaced.
TEST_F(MacroFixture, MriSubstitutions) {
  struct row {
    const char* definition;
    std::vector<std::string> body;
    const char* statement;
    const char* expansion;
  } rows[] = {
      {"m a,b", {"\\1|\\2|\\3|NARG"}, "m 5,6", "\n5|6||2\n"},
      {"m a,b", {"a|b|NARG"}, "m 5, 6", "\n5||1\n"},
      {"m", {"\\1\\2\\A|NARG"}, "m x,y", "\nxy|2\n"},
      {"m a", {"==a ==b &&a & 'a'"}, "m 1", "\n-1 ==b 1 & '1'\n"},
      {"m a", {"==a"}, "m", "\n0\n"},
      {"m a", {"a"}, "m <x y>", "\nx y\n"},
  };
  for (const row& r : rows) {
    macro_mri_mode(1);
    EXPECT_EQ(expand(r.definition, r.body, r.statement), r.expansion) << r.statement;
    reset();
  }
}

// Passes the arguments to macro_expand directly, starting with the dot that would follow the macro
// name in a call. `.l 5` binds `\0` to l, a dot followed by a blank binds it to nothing, and
// without a dot it is empty too. NARG is 1 in all three rows, so the qualifier is not counted.
TEST_F(MacroFixture, MriQualifierIsParameterZero) {
  macro_mri_mode(1);
  ASSERT_EQ(define("m a", {"\\0|\\1|NARG"}), nullptr);
  macro_def* macro = static_cast<macro_def*>(hash_find(macro_hash, "m"));
  ASSERT_NE(macro, nullptr);
  const struct {
    const char* arguments;
    const char* expansion;
  } rows[] = {{".l 5", "\nl|5|1\n"}, {". 5", "\n|5|1\n"}, {"7", "\n|7|1\n"}};
  for (const auto& r : rows) {
    sb args, out;
    sb_new(&args);
    sb_new(&out);
    sb_add_string(&args, r.arguments);
    EXPECT_EQ(macro_expand(0, &args, macro, &out), nullptr);
    EXPECT_EQ(text_of(out), r.expansion) << r.arguments;
    sb_kill(&args);
    sb_kill(&out);
    // The qualifier and unnamed formals are dropped again.
    int count = 0;
    for (const macro_param* f = macro->formals; f != nullptr; f = f->next) count++;
    // The two that remain are a and NARG. Formals made for one call must not pile up, or they
    // would be seen as declared parameters by the next.
    EXPECT_EQ(count, 2);
  }
}

// A definition made in standard mode gets no NARG formal, so an expansion in MRI mode must cope
// without one. The bare `a` is still replaced, which shows that the mode at the time of the call
// decides about substitution, not the mode of the definition.
TEST_F(MacroFixture, MriExpansionOfAMacroDefinedOutsideIt) {
  ASSERT_EQ(define("m a", {"a"}), nullptr);
  macro_mri_mode(1);
  const call_result r = call("m 4");
  EXPECT_TRUE(r.called);
  EXPECT_EQ(r.expansion, "\n4\n");
}

// A dot is part of a name, so `some.x` is looked up as a whole and does not call some. The final
// count of 1 shows that the three rejected statements left the counter alone.
TEST_F(MacroFixture, CallsNeedADefinedName) {
  ASSERT_EQ(define("Some", {"x"}), nullptr);
  EXPECT_FALSE(call("1some").called);
  EXPECT_FALSE(call("other").called);
  EXPECT_FALSE(call("some.x").called);
  EXPECT_TRUE(call("SOME").called);
  EXPECT_EQ(macro_number, 1);
}

// A failed call still counts as recognized, so check_macro returns 1 with an error and an empty
// expansion. The next successful call must see `\@` as 0, not 1.
TEST_F(MacroFixture, AFailedExpansionIsNotCounted) {
  ASSERT_EQ(define("m a", {"\\@"}), nullptr);
  call_result r = call("m 1, 2");
  EXPECT_EQ(r.error, "too many positional arguments");
  EXPECT_EQ(r.expansion, "");
  EXPECT_EQ(macro_number, 0);
  r = call("m 1");
  EXPECT_EQ(r.expansion, "\n0\n");
  EXPECT_EQ(macro_number, 1);
}

TEST_F(MacroFixture, APurgedNameKeepsItsKeyForTheNextDefinition) {
  const char* first = nullptr;
  ASSERT_EQ(define("Mac", {"one"}), nullptr);
  // The refused definition returns its name for the message but leaves the first macro in force,
  // as the call below shows.
  ASSERT_EQ(define("mac", {"two"}, &first), std::string("Macro `%s' was already defined"));
  EXPECT_STREQ(first, "mac");
  EXPECT_EQ(call("mac").expansion, "\none\n");
  delete_macro("MAC");
  EXPECT_FALSE(call("mac").called);
  // hash_lookup returns the entry itself; hash_find gives a null value both for a purged name and
  // for one never defined, so it could not tell them apart.
  asm_hash_item* entry = hash_lookup(macro_hash, "mac", 3, nullptr, nullptr);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->value, nullptr);
  const char* second = nullptr;
  ASSERT_EQ(define("MAC", {"three"}, &second), nullptr);
  // Compares the pointers, not the characters: the new macro must use the very key string the
  // table still holds.
  EXPECT_EQ(second, entry->key);
  EXPECT_EQ(call("mac").expansion, "\nthree\n");
}

// The buffers are not terminated and most rows break off inside a quote, bracket or escape, so the
// reader has to stop by length alone. The returned index may equal the length but not pass it. An
// unclosed construct gives what was read so far; for `'a!` the closing double quote is added all
// the same. The lone `%` also reports an error, which messages_of collects without it being
// checked.
TEST_F(MacroFixture, ArgumentsEndAtTheEndOfTheirText) {
  struct row {
    int alternate;
    const char* text;
    const char* value;
  } rows[] = {
      {0, "b'1", "b'1"},        {0, "\"open", "open"},   {0, "x'open", "x'open"},
      {1, "<a!", "a"},          {1, "'a!", "\"a\""},     {0, "(a b", "(a b"},
      {0, "  ", ""},            {1, "%", "0"},           {0, "a,b", "a"},
  };
  for (const row& r : rows) {
    macro_set_alternate(r.alternate);
    sb in, out;
    sb_new(&in);
    sb_new(&out);
    sb_add_string(&in, r.text);
    std::string messages;
    messages = messages_of([&] { EXPECT_LE(get_any_string(0, &in, &out), in.len) << r.text; });
    EXPECT_EQ(text_of(out), r.value) << r.text;
    sb_kill(&in);
    sb_kill(&out);
  }
}

// The body is expanded once per value, each time with its own leading and final newline, and once
// with an empty value when there are none. For irpc, blanks between characters are skipped outside
// quotes but are values inside them, so `"a b"` gives three expansions. In `"a" b` the quote after
// a is followed by more text and becomes a value itself. A body error stops the loop: `\(r` with
// the values 1 and 2 leaves a single expansion.
TEST_F(MacroFixture, IrpAndIrpcBindEachValueInTurn) {
  struct row {
    int irpc;
    const char* line;
    std::vector<std::string> body;
    const char* expansion;
    const char* error;
  } rows[] = {
      {0, "r, 1, (2 3), 4", {"[\\r]"}, "\n[1]\n\n[(2 3)]\n\n[4]\n", nullptr},
      {0, "r", {"[\\r]"}, "\n[]\n", nullptr},
      {0, "r,", {"[\\r]"}, "\n[]\n", nullptr},
      {1, "c, a b", {"\\c"}, "\na\n\nb\n", nullptr},
      {1, "c, \"a b\"", {"\\c"}, "\na\n\n \n\nb\n", nullptr},
      {1, "c, \"a\" b", {"\\c"}, "\na\n\n\"\n\nb\n", nullptr},
      {0, "", {"x"}, "", "missing model parameter"},
      {0, "r, 1, 2", {"\\(r"}, "\nr\n", "missing `)'"},
  };
  for (const row& r : rows) {
    std::vector<std::string> lines = r.body;
    lines.insert(lines.begin(), "");
    lines.push_back(".endr");
    line_source::set(lines);
    sb in, out;
    sb_new(&in);
    sb_new(&out);
    sb_add_string(&in, r.line);
    const char* error = expand_irp(r.irpc, 0, &in, &out, line_source::get);
    EXPECT_EQ(text_of(out), r.expansion) << r.line;
    // Null becomes an empty text on both sides, so that success and failure rows go through the
    // same string comparison.
    EXPECT_EQ(error == nullptr ? "" : error, std::string(r.error == nullptr ? "" : r.error))
        << r.line;
    sb_kill(&in);
    sb_kill(&out);
  }
  // Without an .endr the input runs out while the body is collected, so the error comes back
  // before any value is bound.
  line_source::set({"", "x"});
  sb in, out;
  sb_new(&in);
  sb_new(&out);
  sb_add_string(&in, "r, 1");
  EXPECT_STREQ(expand_irp(0, 0, &in, &out, line_source::get),
               "unexpected end of file in irp or irpc");
  sb_kill(&in);
  sb_kill(&out);
}

}  // namespace
