// Stabs in korvo's objects, read back by llvm-readelf: the entries of
// .stabs, .stabn, .stabd and .xstabs with their relocations, string tables
// shared by several stabs sections, the header entry with its entry count
// and string-table size, the entries --gstabs and --gstabs+ generate (one
// line entry per new source line, function entries, file names with
// quotes and backslashes), and the directive messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "obx/section.h"
#include "vemra/config/tc-ppc-test-support.h"
#include "vemra/core-test-support.h"
#include "vemra/korvo-test-support.h"
#include "vemra/stabs.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::llvm_tool;
using korvo_test::run_program;
using korvo_test::scratch_dir;
using write_test::assemble;

// The messages korvo gives for t.s, one per line, after the heading.
std::string messages(const std::vector<std::string>& lines) {
  std::string out = "t.s: Assembler messages:\n";
  for (const std::string& l : lines) out += "t.s:" + l + "\n";
  return out;
}

// The hex of a string with its NUL, as the string section holds it.
std::string hex_of(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s + std::string(1, '\0')) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// llvm-readobj must read the whole object without a complaint.
std::string readobj_complaints(const scratch_dir& dir, const std::string& object) {
  const korvo_test::run_result r =
      run_program(dir.path(), llvm_tool("llvm-readobj"),
                  {"--sections", "--section-data", "--relocations", "--symbols", object});
  return r.status == 0 && r.err.empty() ? "" : r.err + " (status " + std::to_string(r.status) + ")";
}

// korvo on a source file of the given name, its object read back.
write_test::assembly assemble_file(const scratch_dir& dir, const std::string& name,
                                   const std::string& source, std::vector<std::string> args) {
  dir.write(name, source);
  args.insert(args.end(), {name, "-o", "t.o"});
  write_test::assembly a;
  a.run = korvo_test::run_korvo(dir.path(), args);
  if (dir.exists("t.o")) a.object = write_test::read_object(dir.file("t.o"));
  return a;
}

TEST(Stabs, DirectiveFormsWriteTheirEntries) {
  struct {
    const char* what;
    const char* source;
    // The entry after the header, and the relocation of its value.
    const char* entry;
    const char* reloc;
    const char* strings;  // the string section after "\0t.s\0"
  } const cases[] = {
      {"string, type, other, desc and a relocated value", "\t.stabs \"main:F1\",36,0,5,main\n",
       "00000005" "24000005" "00000000", "00000014 1 .text+0\n", "main:F1"},
      {"no string: offset 0", "\t.stabn 68,0,10,.L1\n", "00000000" "4400000a" "00000000",
       "00000014 1 .text+8\n", ""},
      {"the address of the statement", "\t.stabd 68,0,11\n", "00000000" "4400000b" "00000000",
       "00000014 1 .text+8\n", ""},
      {"a fourth operand reads .stabd as .stabn", "\t.stabd 68,0,11,main\n",
       "00000000" "4400000b" "00000000", "00000014 1 .text+0\n", ""},
      {"a constant value", "\t.stabs \"x:t2\",128,3,-2,0x12345678\n",
       "00000005" "8003fffe" "12345678", "", "x:t2"},
      {"escapes in the string", "\t.stabs \"a\\\"b\\\\c\\n\",1,2,3,4\n",
       "00000005" "01020003" "00000004", "", "a\"b\\c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    const write_test::assembly a =
        assemble(dir, std::string("\t.text\nmain:\tnop\n\tnop\n.L1:\n") + c.source + "\tnop\n");
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.run.err, "");
    // The header: the file name at 1, one entry, the string-table size.
    const std::string strings = hex_of("") + hex_of("t.s") + (*c.strings ? hex_of(c.strings) : "");
    char header[40];
    snprintf(header, sizeof header, "00000001" "00000001" "%08zx", strings.size() / 2);
    EXPECT_EQ(a.object.bytes(".stab"), header + std::string(c.entry));
    EXPECT_EQ(a.object.bytes(".stabstr"), strings);
    EXPECT_EQ(a.object.relocs_of(".stab"), c.reloc);
    // The statement left the code where it was.
    EXPECT_EQ(a.object.bytes(".text"), "600000006000000060000000");
    EXPECT_EQ(readobj_complaints(dir, "t.o"), "");
  }
}

TEST(Stabs, SectionsHaveTheirKindsAndFlags) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, "\t.stabs \"a\",1,0,0,x\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const write_test::section_row* stab = a.object.section(".stab");
  const write_test::section_row* stabstr = a.object.section(".stabstr");
  ASSERT_NE(stab, nullptr);
  ASSERT_NE(stabstr, nullptr);
  // Not loaded, word-aligned, relocated against the undefined symbol.
  EXPECT_EQ(stab->type, "PROGBITS");
  EXPECT_EQ(stab->flags, "");
  EXPECT_EQ(stab->align, 4u);
  EXPECT_EQ(stabstr->flags, "");
  EXPECT_EQ(a.object.relocs_of(".stab"), "00000014 1 x+0\n");
  EXPECT_NE(a.object.section(".rela.stab"), nullptr);
  EXPECT_EQ(readobj_complaints(dir, "t.o"), "");
}

TEST(Stabs, HeaderCountsEntriesAndStringBytes) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir,
      "\t.stabs \"one\",1,0,0,0\n\t.stabn 2,0,0,0\n\t.stabd 3,0,0\n\t.stabs \"two\",4,0,0,0\n"
      "\t.stabn 5,0,0,0\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string stab = a.object.bytes(".stab");
  ASSERT_EQ(stab.size(), 6u * 24);
  // 16 bits at offset 6: five entries; 32 bits at offset 8: the size of
  // "\0t.s\0one\0two\0".
  EXPECT_EQ(stab.substr(0, 24), "00000001" "00000005" "0000000d");
  EXPECT_EQ(a.object.section(".stabstr")->size, 13u);
  EXPECT_EQ(a.object.bytes(".stabstr"), hex_of("") + hex_of("t.s") + hex_of("one") + hex_of("two"));
}

TEST(Stabs, SectionsShareTheirStringTables) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir,
      "\t.stabs \"one\",1,0,0,0\n"
      "\t.xstabs \".stab.b\", \"two\",2,0,0,0\n"
      // .xstabs into .stab shares .stabstr with .stabs.
      "\t.xstabs \".stab\",\"three\",3,0,0,0\n"
      "\t.stabs \"\",4,0,0,0\n"
      "\t.xstabs \".stab.b\" , \"four\",5,0,0,0\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  EXPECT_EQ(a.object.bytes(".stab"),
            "00000001" "00000003" "0000000f"
            "00000005" "01000000" "00000000"
            "00000009" "03000000" "00000000"
            "00000000" "04000000" "00000000");
  EXPECT_EQ(a.object.bytes(".stabstr"),
            hex_of("") + hex_of("t.s") + hex_of("one") + hex_of("three"));
  EXPECT_EQ(a.object.bytes(".stab.b"),
            "00000001" "00000002" "0000000e"
            "00000005" "02000000" "00000000"
            "00000009" "05000000" "00000000");
  EXPECT_EQ(a.object.bytes(".stab.bstr"),
            hex_of("") + hex_of("t.s") + hex_of("two") + hex_of("four"));
  EXPECT_EQ(readobj_complaints(dir, "t.o"), "");
}

TEST(Stabs, SectionsNotNamedStabKeepAnEmptyHeader) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, "\t.xstabs \".mystab\", \"s\",100,0,0,0\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // Only ".stab…" sections get their counts.
  EXPECT_EQ(a.object.bytes(".mystab"), "00000001" "00000000" "00000000" "00000005" "64000000" "00000000");
  EXPECT_EQ(a.object.bytes(".mystabstr"), hex_of("") + hex_of("t.s") + hex_of("s"));
  EXPECT_EQ(a.object.section(".stab"), nullptr);
  EXPECT_EQ(a.object.section(".stabstr"), nullptr);
}

TEST(Stabs, StabSectionMadeBySectionIsLeftUnpatched) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, "\t.section .stab\n\t.long 1,2,3,4\n\t.section .stab.x\n\t.long 5,6,7\n\t.text\n\tnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  EXPECT_EQ(a.object.bytes(".stab"), "00000001" "00000002" "00000003" "00000004");
  EXPECT_EQ(a.object.bytes(".stab.x"), "00000005" "00000006" "00000007");
}

TEST(Stabs, DescriptionTooBigIsTruncatedWithAWarning) {
  const struct {
    const char* source;
    const char* entry;
    const char* message;
  } cases[] = {
      {"\t.stabn 68,0,70000,0\n", "00000000" "44001170" "00000000",
       "1: Warning: .stabn: description field '11170' too big, try a different debug format"},
      {"\t.stabs \"\",68,0,-32769,0\n", "00000000" "44007fff" "00000000",
       "1: Warning: .stabs: description field 'ffff7fff' too big, try a different debug format"},
      {"\t.stabd 68,0,0x10000\n", "00000000" "44000000" "00000000",
       "1: Warning: .stabd: description field '10000' too big, try a different debug format"},
      // The edges themselves fit.
      {"\t.stabn 68,0,0xffff,0\n\t.stabn 68,0,-0x8000,0\n",
       "00000000" "4400ffff" "00000000" "00000000" "44008000" "00000000", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    scratch_dir dir;
    const write_test::assembly a = assemble(dir, c.source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.run.err, c.message != nullptr ? messages({c.message}) : "");
    const std::string stab = a.object.bytes(".stab");
    ASSERT_GE(stab.size(), 24u);
    EXPECT_EQ(stab.substr(24), c.entry);
  }
}

TEST(Stabs, MissingCommaWarnsAndWritesNothing) {
  scratch_dir dir;
  // Each statement lacks one comma; the next statement is still read.
  const write_test::assembly a = assemble(
      dir,
      "\t.stabs \"x\" 1,2,3,4\n\tnop\n"
      "\t.stabs \"x\",1\n\tnop\n"
      "\t.stabn 68,0\n\tnop\n"
      "\t.stabn 68,0,1\n\tnop\n"
      "\t.stabs \"x\",1,2,3 4\n\tnop\n"
      "\t.stabd 68\n\tnop\n"
      "\t.stabd 68,0\n\tnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, messages({"1: Warning: .stabs: missing comma", "3: Warning: .stabs: missing comma",
                                 "5: Warning: .stabn: missing comma", "7: Warning: .stabn: missing comma",
                                 "9: Warning: .stabs: missing comma", "11: Warning: .stabd: missing comma",
                                 "13: Warning: .stabd: missing comma"}));
  EXPECT_EQ(a.object.section(".stab"), nullptr);
  std::string seven_nops;
  for (int i = 0; i < 7; i++) seven_nops += "60000000";
  EXPECT_EQ(a.object.bytes(".text"), seven_nops);
}

TEST(Stabs, EveryEntryIsTwelveBytes) {
  scratch_dir dir;
  // A missing value is a zero with a warning; the entries after it keep
  // their places.
  const write_test::assembly a =
      assemble(dir, "\t.stabn 68,0,1,\n\t.stabn 68,0,2,3\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, messages({"1: Warning: zero assumed for missing expression"}));
  EXPECT_EQ(a.object.bytes(".stab"),
            "00000001" "00000002" "00000005"
            "00000000" "44000001" "00000000"
            "00000000" "44000002" "00000003");
  // A second value would make a 16-byte entry: it is junk.
  const write_test::assembly b = assemble(dir, "\t.stabn 68,0,2,3,4\n");
  EXPECT_EQ(b.run.status, 1);
  EXPECT_EQ(b.run.err, messages({"1: Error: junk at end of line, first unrecognized character is `,'"}));
}

TEST(Stabs, DirectiveErrors) {
  const struct {
    const char* source;
    std::vector<std::string> messages;
  } cases[] = {
      {"\t.xstabs \".x\" 1,2,3,4\n\tnop\n", {"1: Error: comma missing in .xstabs"}},
      {"\t.xstabs .x, \"s\",1,2,3,4\n", {"1: Error: missing string"}},
      {"\t.stabs 1,2,3,4\n\tnop\n", {"1: Error: missing string"}},
      {"\t.stabs \"a\\0b\",1,2,3,4\n\tnop\n", {"1: Error: this string may not contain '\\0'"}},
      {"\t.stabd 68,0,5 junk\n", {"1: Error: junk at end of line, first unrecognized character is `j'"}},
      // One section cannot keep both the entries and the strings.
      {"\t.stabs \"a\",1,2,3,4\n\t.xstabs \".stabstr\", \"b\",1,2,3,4\n",
       {"2: Error: stab strings section `.stabstr' cannot also hold stab entries"}},
      {"\t.xstabs \".qstr\", \"a\",1,2,3,4\n\t.xstabs \".q\", \"b\",1,2,3,4\n",
       {"2: Error: stab entries section `.qstr' cannot also hold stab strings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    scratch_dir dir;
    const write_test::assembly a = assemble(dir, c.source);
    EXPECT_EQ(a.run.status, 1);
    EXPECT_EQ(a.run.err, messages(c.messages));
    EXPECT_FALSE(dir.exists("t.o"));
  }
}

TEST(Stabs, GeneratedLineAndFunctionEntries) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, "nop\nnop; nop\n nop\n.func f\nf: nop\nnop\n.endfunc\n", {"--gstabs"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  EXPECT_EQ(a.object.bytes(".stab"),
            "00000001" "00000009" "00000018"
            // The file, at the start of the code.
            "00000005" "64000000" "00000000"
            // One line entry per new line: two instructions on line 2 share one.
            "00000000" "44000001" "00000000"
            "00000000" "44000002" "00000000"
            "00000000" "44000003" "00000000"
            // The type of void, then the function at the line after .func.
            "00000009" "80000000" "00000000"
            "00000013" "24000005" "00000000"
            // Lines inside the function: offsets from its start.
            "00000000" "44000005" "00000000"
            "00000000" "44000006" "00000004"
            // The end: the function's size.
            "00000000" "24000000" "00000008");
  EXPECT_EQ(a.object.bytes(".stabstr"),
            hex_of("") + hex_of("t.s") + hex_of("t.s") + hex_of("void:t1=1") + hex_of("f:F1"));
  EXPECT_EQ(a.object.relocs_of(".stab"),
            "00000014 1 .text+0\n00000020 1 .text+0\n0000002c 1 .text+4\n00000038 1 .text+c\n"
            "00000050 1 .text+10\n");
  // The labels the entries refer to stay out of the symbol table.
  for (const std::string& s : a.object.symbols)
    EXPECT_TRUE(s.rfind("f ", 0) == 0 || s.find(" SECTION ") != std::string::npos) << s;
  EXPECT_EQ(readobj_complaints(dir, "t.o"), "");
}

TEST(Stabs, GeneratedEntriesFollowIncludedFiles) {
  scratch_dir dir;
  dir.write("inc.s", "nop\nnop\n");
  const write_test::assembly a =
      assemble(dir, "nop\n.include \"inc.s\"\nnop\n", {"--gstabs"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  // N_SOL when the file changes, then the line there.
  EXPECT_EQ(a.object.bytes(".stab"),
            "00000001" "00000007" "00000013"
            "00000005" "64000000" "00000000"
            "00000000" "44000001" "00000000"
            "00000009" "84000000" "00000000"
            "00000000" "44000001" "00000000"
            "00000000" "44000002" "00000000"
            "0000000f" "84000000" "00000000"
            "00000000" "44000003" "00000000");
  EXPECT_EQ(a.object.bytes(".stabstr"),
            hex_of("") + hex_of("t.s") + hex_of("t.s") + hex_of("inc.s") + hex_of("t.s"));
  EXPECT_EQ(a.object.relocs_of(".stab"),
            "00000014 1 .text+0\n00000020 1 .text+0\n0000002c 1 .text+4\n00000038 1 .text+4\n"
            "00000044 1 .text+8\n00000050 1 .text+c\n0000005c 1 .text+c\n");
}

TEST(Stabs, GeneratedFileNamesReadBackUnchanged) {
  // A newline would end the generated statement: it is written as \n.
  for (const std::string name : {"dir\\x.s", "q\"x.s", "b\\\"\\.s", "n\nl.s"}) {
    SCOPED_TRACE(name);
    scratch_dir dir;
    const write_test::assembly a = assemble_file(dir, name, "nop\n", {"--gstabs"});
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.run.err, "");
    // The header names the file at 1; the file entry repeats the name.
    char header[40];
    snprintf(header, sizeof header, "00000001" "00000002" "%08zx", 1 + 2 * (name.size() + 1));
    const std::string stab = a.object.bytes(".stab");
    ASSERT_EQ(stab.size(), 3u * 24);
    char entry[40];
    snprintf(entry, sizeof entry, "%08zx" "64000000" "00000000", name.size() + 2);
    EXPECT_EQ(stab, header + std::string(entry) + "00000000" "44000001" "00000000");
    EXPECT_EQ(a.object.bytes(".stabstr"), hex_of("") + hex_of(name) + hex_of(name));
  }
}

// No .func name the reader takes holds a quote or a backslash, so the
// generator is called directly.
class StabsGenerator : public core_test::core_fixture {};

TEST_F(StabsGenerator, FunctionNamesAreQuoted) {
  const korvo_test::run_result r = korvo_test::run_in_child([] {
    stabs_generate_asm_func("a\"b\\c", "start");
    // A section's open fragment counts once the section is current.
    for (const char* name : {".stabstr", ".stab"}) {
      obx_section* sec = obx_get_section_by_name(stdoutput, name);
      if (sec == nullptr) continue;
      subseg_set(sec, 0);
      printf("%s\n", tc_ppc_test::section_hex(sec).c_str());
    }
  });
  EXPECT_EQ(r.err, "");
  // The function's entry is at the line after the .func, here line 3.
  EXPECT_EQ(r.out, hex_of("") + hex_of("t.s") + hex_of("void:t1=1") + hex_of("a\"b\\c:F1") + "\n" +
                       "00000001" "00000000" "00000000"
                       "00000005" "80000000" "00000000"
                       "0000000f" "24000004" "00000000\n");
}

TEST(Stabs, ExtensionsAddTheWorkingDirectory) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, "nop\n", {"--gstabs+"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  const std::string cwd = std::filesystem::canonical(dir.path()).string() + "/";
  const std::string strings = hex_of("") + hex_of("t.s") + hex_of(cwd) + hex_of("t.s");
  EXPECT_EQ(a.object.bytes(".stabstr"), strings);
  char expected[200];
  snprintf(expected, sizeof expected,
           "00000001" "00000003" "%08zx"
           "00000005" "64000000" "00000000"
           "%08zx" "64000000" "00000000"
           "00000000" "44000001" "00000000",
           strings.size() / 2, 5 + cwd.size() + 1);
  EXPECT_EQ(a.object.bytes(".stab"), expected);
  EXPECT_EQ(a.object.relocs_of(".stab"),
            "00000014 1 .text+0\n00000020 1 .text+0\n0000002c 1 .text+0\n");
}

TEST(Stabs, NoEntriesWithoutTheOption) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, "nop\n.func f\nf: nop\n.endfunc\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.section(".stab"), nullptr);
  EXPECT_EQ(a.object.section(".stabstr"), nullptr);
}

}  // namespace
