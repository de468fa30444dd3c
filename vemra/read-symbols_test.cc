// The symbol, source-position, message, mode and attribute directives:
// commons, assignments, globals, weak references, .lsym, the logical file
// and line, the messages they give and the attribute section they fill.
#include <gtest/gtest.h>

#include <string>

#include "vemra/korvo-test-support.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::scratch_dir;
using write_test::assemble;

// A plain substring search, so an expected message may stand anywhere in the output, and a check
// that a prefix such as "t.s:9:" is absent covers each message given for that line.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(SymbolDirectives, CommonSizesKeepTheFirst) {
  scratch_dir dir;
  const write_test::assembly a =
      assemble(dir, ".comm x, 8\n.comm x, 4\n.xcom y, 2\n.comm z, 0\n.comm z, 6\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // The second size is refused with a warning, not an error, so the run still ends with status 0
  // and x keeps 8.
  EXPECT_TRUE(has(a.run.err, "t.s:2: Warning: size of \"x\" is already 8; not changing to 4"))
      << a.run.err;
  // A first size of 0 does not count as a size: the later 6 replaces it without the warning that x
  // got.
  EXPECT_FALSE(has(a.run.err, "\"z\"")) << a.run.err;
  // Sizes as written; the type is the ELF layer's business.
  for (const char* want : {"x 8 GLOBAL COM", "y 2 GLOBAL COM", "z 6 GLOBAL COM"}) {
    // The symbol is looked up by the first character of the wanted text. Its row splits into name,
    // value, size, type, binding and section; words 1 and 3, the value and the type, are left out
    // of the comparison.
    const std::vector<std::string> w = write_test::words_of(a.object.symbol(std::string(1, want[0])));
    ASSERT_EQ(w.size(), 6u) << want;
    EXPECT_EQ(w[0] + " " + w[2] + " " + w[4] + " " + w[5], want);
  }
}

TEST(SymbolDirectives, CommonErrors) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, ".comm\n.comm a\n.comm b, -1\n.comm c, 0x100000000\n.data\nd: .int 0\n.comm d, 4\n"
           "v = 1\n.comm v, 4\n.comm v, 4\n");
  EXPECT_EQ(a.run.status, 1);
  for (const char* m :
       {"t.s:1: Error: expected symbol name", "t.s:2: Error: missing size expression",
        "t.s:3: Warning: size (-1) out of range, ignored",
        "t.s:4: Warning: size (4294967296) out of range, ignored",
        "t.s:7: Error: symbol `d' is already defined"})
    EXPECT_TRUE(has(a.run.err, m)) << m << "\n" << a.run.err;
  // A volatile symbol is replaced by a common one.
  EXPECT_FALSE(has(a.run.err, "t.s:9:")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "t.s:10:")) << a.run.err;
}

TEST(SymbolDirectives, SetMayRepeatAndEquivMayNot) {
  scratch_dir dir;
  write_test::assembly a = assemble(dir, ".set x, 1\n.set x, 2\n.equ e, 3\n.data\n.int x, e\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // Both assignments to x come before its use, so the first word holds the last value, 2.
  EXPECT_EQ(a.object.bytes(".data"), "0000000200000003");
  a = assemble(dir, "y = 1\n.equiv y, 1\n.equiv q 1\n.set\n");
  EXPECT_EQ(a.run.status, 1);
  // .equiv refuses any symbol that already has a value, even when the new value is the same, as 1
  // is here.
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: symbol `y' is already defined")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: expected comma after \"q\"")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:4: Error: expected symbol name")) << a.run.err;
}

TEST(SymbolDirectives, EarlierUsesKeepTheEarlierValueOfAVolatileSymbol) {
  scratch_dir dir;
  const write_test::assembly a =
      assemble(dir, ".data\n.set v, 1\n.int v\n.set v, .\n.int v\n.set v, v + 3\n.int v\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // Only the first word holds a number, the absolute 1. The other two depend on a section address,
  // so the data stays zero and the addends stand in the relocations.
  EXPECT_EQ(a.object.bytes(".data"), "000000010000000000000000");
  // At offset 4 v is the current place, giving .data+4. Then v + 3 takes that earlier value, 4 + 3
  // = 7, and the use at offset 8 keeps it. A use that followed the symbol to its final value would
  // give 7 in all three places.
  EXPECT_EQ(a.object.relocs_of(".data"), "00000004 1 .data+4\n00000008 1 .data+7\n");
}

TEST(SymbolDirectives, GlobalsAndQuotedNames) {
  scratch_dir dir;
  const write_test::assembly a =
      assemble(dir, ".globl a, b ,c,\n.global \"odd name\"\n.xdef d\n.data\na: .int c\n");
  // Blanks around the commas and a comma with nothing after it are accepted without an error.
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.symbol("a"), "a 00000000 0 NOTYPE GLOBAL .data");
  // A symbol that is declared global but given no definition still reaches the symbol table, as
  // undefined. That holds for b and d too, which no data refers to.
  EXPECT_EQ(a.object.symbol("c"), "c 00000000 0 NOTYPE GLOBAL UND");
  EXPECT_EQ(a.object.symbol("b"), "b 00000000 0 NOTYPE GLOBAL UND");
  EXPECT_EQ(a.object.symbol("d"), "d 00000000 0 NOTYPE GLOBAL UND");
  const korvo_test::run_result syms = korvo_test::run_program(
      dir.path(), korvo_test::llvm_tool("llvm-readelf"), {"-s", "t.o"});
  EXPECT_TRUE(has(syms.out, "GLOBAL DEFAULT   UND odd name")) << syms.out;
  EXPECT_EQ(a.object.relocs_of(".data"), "00000000 1 c+0\n");
}

TEST(SymbolDirectives, WeakrefLoops) {
  scratch_dir dir;
  write_test::assembly a = assemble(dir, ".weakref a, b\n.weakref b, a\n");
  EXPECT_EQ(a.run.status, 1);
  // The first line made a point to b. Letting b point to a would lead from b to a and back to b,
  // and the message spells out that chain starting from the symbol being defined.
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: b: would close weakref loop: b => a => b")) << a.run.err;
  a = assemble(dir, ".weakref a, a\n");
  // A symbol that names itself is the shortest loop, and it is caught with no earlier .weakref.
  EXPECT_TRUE(has(a.run.err, "t.s:1: Error: a: would close weakref loop: a => a")) << a.run.err;
  a = assemble(dir, ".equiv d, 1\n.weakref d, e\n.weakref f e\nv = 1\n.weakref v, w\n");
  // .equiv gives d a fixed value, so it cannot become an alias, unlike v below, which was set with
  // "=".
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: symbol `d' is already defined")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: expected comma after \"f\"")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "t.s:5:")) << "a volatile alias is replaced";
}

TEST(SymbolDirectives, WeakrefAliasNamesItsTarget) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".weakref alias, target\n.data\n.int alias\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // The alias is only a name for use in the source: it leaves no entry of its own, and the
  // relocation below names the target.
  EXPECT_FALSE(a.object.has_symbol("alias"));
  // The target is reached through the alias alone, which makes the undefined reference weak and
  // not global.
  EXPECT_EQ(a.object.symbol("target"), "target 00000000 0 NOTYPE WEAK UND");
  EXPECT_EQ(a.object.relocs_of(".data"), "00000000 1 target+0\n");
}

TEST(SymbolDirectives, Lsym) {
  scratch_dir dir;
  write_test::assembly a = assemble(dir, ".globl g\n.lsym g, 5\n.data\n.int g\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // .globl mentions g without defining it, so .lsym may still give it a value, and g keeps its
  // global binding.
  EXPECT_EQ(a.object.symbol("g"), "g 00000005 0 NOTYPE GLOBAL ABS");
  a = assemble(dir, ".data\nl: .lsym l, 5\n.lsym m, u\n.lsym n\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: symbol `l' is already defined")) << a.run.err;
  // The symbol u has no value when .lsym reads it, and the directive needs one at once.
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: bad expression")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:4: Error: expected comma after \"n\"")) << a.run.err;
}

TEST(SymbolDirectives, LinefileSetsTheNextLine) {
  scratch_dir dir;
  write_test::assembly a = assemble(dir, ".data\n.linefile 10 \"f.s\" 1\n.err\n.err\n");
  EXPECT_TRUE(has(a.run.err, "f.s:10: Error: .err encountered")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "f.s:11: Error: .err encountered")) << a.run.err;

  // Entering and returning at once: the second flag warns and is dropped.
  a = assemble(dir, ".linefile 10 \"f.s\" 1 2\n.err\n.linefile 20 \"g.s\" 2 3 4 7\n.err\n");
  EXPECT_TRUE(has(a.run.err, "t.s:1: Warning: incompatible flag 2 in line directive")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "f.s:10: Error: .err encountered")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "f.s:11: Warning: unsupported flag 7 in line directive")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "g.s:20: Error: .err encountered")) << a.run.err;

  a = assemble(dir, ".appline -3\n.linefile 5 \"h.s\" x\n.err\n.linefile 2 \"k.s\"\n.appline 40\n.err\n"
                    ".linefile x\n");
  EXPECT_TRUE(has(a.run.err, "t.s:1: Warning: line numbers must be positive; line number -3 rejected"))
      << a.run.err;
  // Flags that do not reach the end of the statement drop the file name.
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: .err encountered")) << a.run.err;
  // .appline changes the line alone. The file stays k.s from the .linefile before it, and the next
  // line becomes 40.
  EXPECT_TRUE(has(a.run.err, "k.s:40: Error: .err encountered")) << a.run.err;
}

TEST(SymbolDirectives, AppFileNamesTheLogicalFile) {
  scratch_dir dir;
  // The name alone, without a line, leaves messages at the physical place.
  const write_test::assembly a = assemble(dir, ".file \"x.c\"\n.appfile \"y.c\"\n.file x\n.appfile\n");
  EXPECT_EQ(a.run.status, 1);
  // An unquoted name is treated like no operand at all, and both give the same message.
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: missing string")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:4: Error: missing string")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "t.s:1:")) << a.run.err;
}

TEST(SymbolDirectives, Messages) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, ".error \"bad thing\"\n.warning \"odd thing\"\n.error\n.warning\n.error bare\n"
           ".fail 499\n.fail 500\n.err\n.print \"to stdout\"\n.error \"a\\0b\"\n");
  EXPECT_EQ(a.run.status, 1);
  // .error and .warning without text fall back on a message of their own. For .fail the number
  // decides the severity: 499 is still an error, while 500 is already a warning.
  for (const char* m : {"t.s:1: Error: bad thing", "t.s:2: Warning: odd thing",
                        "t.s:3: Error: .error directive invoked in source file",
                        "t.s:4: Warning: .warning directive invoked in source file",
                        "t.s:5: Error: .error argument must be a string", "t.s:6: Error: .fail 499 encountered",
                        "t.s:7: Warning: .fail 500 encountered", "t.s:8: Error: .err encountered",
                        "t.s:10: Error: this string may not contain '\\0'"})
    EXPECT_TRUE(has(a.run.err, m)) << m << "\n" << a.run.err;
  // The messages go to standard error, so standard output must hold the .print text and nothing
  // else.
  EXPECT_EQ(a.run.out, "to stdout\n");
}

TEST(SymbolDirectives, AbortIsFatal) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".data\n.int 1\n.abort\n.int 2\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:3: Fatal error: .abort detected.  Abandoning ship.")) << a.run.err;
  EXPECT_FALSE(dir.exists("t.o"));
}

TEST(SymbolDirectives, GnuAttribute) {
  scratch_dir dir;
  write_test::assembly a = assemble(dir, ".gnu_attribute 4, 1\n.gnu_attribute 8, 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const write_test::section_row* s = a.object.section(".gnu.attributes");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, "ATTRIBUTES");
  // Version 'A', the "gnu" vendor block, a file-attributes block holding
  // tag 4 = 1 and tag 8 = 2.
  EXPECT_EQ(s->bytes, "4100000011676e750001000000090401" "0802");
  // The tag decides the kind of value: 4 takes a number, so x is refused, while 5 takes a quoted
  // string, so the number 1 is refused.
  a = assemble(dir, ".gnu_attribute foo, 1\n.gnu_attribute 4 1\n.gnu_attribute , 1\n"
                    ".gnu_attribute 4, x\n.gnu_attribute 5, 1\n.gnu_attribute 5, \"s\"\n");
  EXPECT_EQ(a.run.status, 1);
  for (const char* m : {"t.s:1: Error: Attribute name not recognised: foo",
                        "t.s:2: Error: expected <tag> , <value>", "t.s:3: Error: expected <tag> , <value>",
                        "t.s:4: Error: expected numeric constant", "t.s:5: Error: bad string constant"})
    EXPECT_TRUE(has(a.run.err, m)) << m << "\n" << a.run.err;
}

TEST(SymbolDirectives, FuncAndEndfunc) {
  scratch_dir dir;
  const write_test::assembly a =
      assemble(dir, ".func f\n.func g\n.endfunc\n.endfunc\n.func h, hlabel\n.endfunc\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: .endfunc missing for previous .func")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:4: Error: missing .func")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "t.s:5:")) << a.run.err;
}

TEST(SymbolDirectives, MriModeSwitches) {
  scratch_dir dir;
  // In MRI mode an odd byte count aligns the next data to 2.
  const write_test::assembly a =
      assemble(dir, ".data\n.mri 1\n.dc.b 1\n.dc.b 2, 3\n.int 4\n.mri 0\n.dc.b 5\n.int 6\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // The byte 1 leaves an alignment pending, but 2 and 3 are bytes too and follow directly. The
  // .int at offset 3 then gets one zero byte in front and starts at 4. With the mode off, 5 lies
  // at offset 8 and 6 starts unaligned at 9.
  EXPECT_EQ(a.object.bytes(".data"), "01020300000000040500000006");
}

}  // namespace
