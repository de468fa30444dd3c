// The PowerPC target through the whole assembler: relocation suffixes in
// instructions and data as the written object shows them (llvm-readobj,
// and llvm-mc for the suffixes LLVM keeps), the base-relative relocations,
// fix-up application, code alignment, the APU note, target directives,
// option errors and header flags, and objects linked by ld.lld.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vemra/korvo-test-support.h"

namespace {

using korvo_test::llvm_tool;
using korvo_test::run_korvo;
using korvo_test::run_program;
using korvo_test::scratch_dir;

// What one run of the assembler left behind. The run's status and messages and the object are kept
// apart because the two do not follow from each other: a run may warn and still write its object,
// and the failure tests check that the path stayed empty.
struct assembled {
  korvo_test::run_result run;
  std::string object;  // path of the object, empty when none was written
};

// Writes the source as name.s in the scratch directory and assembles it to name.o there. Nothing
// is asserted here, so that callers can also examine runs meant to fail. Two sources assembled in
// one directory need different names if both objects are wanted later, as the link test does with
// "a" and "b".
assembled assemble(const scratch_dir& dir, const std::string& source,
                   std::vector<std::string> args = {}, const std::string& name = "t") {
  dir.write(name + ".s", source);
  args.insert(args.end(), {"-o", name + ".o", name + ".s"});
  assembled a;
  a.run = run_korvo(dir.path(), args);
  // The object is judged by its presence after the run, not by the exit status. A name.o left by
  // an earlier call in the same directory would therefore count as written by this one.
  if (dir.exists(name + ".o")) a.object = dir.file(name + ".o");
  return a;
}

// Only standard output comes back; the tool's exit status and error text are dropped. A tool that
// fails shows up as output lacking what the caller looks for, so tests that care about the status
// call run_program themselves.
std::string tool(const scratch_dir& dir, const char* name, const std::vector<std::string>& args) {
  return run_program(dir.path(), llvm_tool(name), args).out;
}

// Relocations as "section offset type symbol addend", one per line in file
// order; unknown types (the AmigaOS and VLE ones) keep their number.
std::vector<std::string> relocations(const scratch_dir& dir, const std::string& object) {
  // Expanded output puts each field of a relocation on a line of its own. The loop below is a
  // small state machine: a section header sets the section for the relocations after it, the
  // fields overwrite offset, type and symbol, and the addend completes the record.
  const std::string text = tool(dir, "llvm-readobj", {"-r", "--expand-relocs", object});
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line, section, offset, type, symbol;
  const std::regex section_re(R"(Section \(\d+\) (\S+) \{)");
  const std::regex field_re(R"(^\s*(Offset|Type|Symbol|Addend): (.*)$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, section_re)) {
      section = m[1];
    } else if (std::regex_match(line, m, field_re)) {
      const std::string key = m[1], value = m[2];
      if (key == "Offset") offset = value;
      if (key == "Type") {
        // "R_PPC_ADDR16_LO (4)" or "Unknown (210)": the number is enough.
        const size_t open = value.rfind('(');
        // The length leaves out both parentheses. In "R_PPC_ADDR16_LO (4)", 19 characters long,
        // the opening one is at 16, so this takes 19 - 16 - 2 = 1 character from position 17,
        // which is "4".
        type = value.substr(open + 1, value.size() - open - 2);
      }
      // The symbol's index in parentheses is cut off, since it depends on the layout of the symbol
      // table and would make expectations brittle. Without " (" the find gives npos and the whole
      // value stays.
      if (key == "Symbol") symbol = value.substr(0, value.find(" ("));
      // The addend is the last field of a record, so the other three are complete by now. A tool
      // that printed it earlier would pair it with the previous relocation's values.
      if (key == "Addend") out.push_back(section + " " + offset + " " + type + " " + symbol + " " + value);
    }
  }
  return out;
}

// Returns a section's bytes as lower-case hex without separators, in file order, so eight digits
// are one big-endian word. llvm-objcopy dumps the section to a side file and writes its copy of
// the object to a .tmp name, which leaves the object under test untouched. If no dump file
// appears, the stream does not open and the result is empty.
std::string section_hex(const scratch_dir& dir, const std::string& object, const char* section) {
  const std::string bin = object + section + ".bin";
  run_program(dir.path(), llvm_tool("llvm-objcopy"),
              {"--dump-section", std::string(section) + "=" + bin, object, object + ".tmp"});
  std::ifstream in(bin, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string hex;
  // The unsigned type matters: a negative char would be widened with leading ones, and the byte 80
  // would print as ffffff80, cut to "ff" by the three-byte buffer.
  for (unsigned char c : bytes) {
    char b[3];
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

// ---- Every 32-bit suffix, in the use it is made for ----

TEST(TcPpcObject, EverySuffixInItsNaturalUse) {
  // Offsets here count from the start of the statement itself. A 16-bit field is the low half of a
  // big-endian instruction word and so sits at 0x2, while relocations that cover the whole word
  // sit at 0x0. The test adds the statement's place in its section.
  const struct {
    const char* statement;
    const char* reloc;  // "offset type symbol addend" in .rela.text or .rela.data
  } cases[] = {
      {"lwz 3,x@l(4)", "0x2 4 x 0x0"},
      {"lis 3,x@h", "0x2 5 x 0x0"},
      {"lis 3,x@ha", "0x2 6 x 0x0"},
      {"beq 0,x@brtaken", "0x0 12 x 0x0"},
      {"beq 0,x@brntaken", "0x0 13 x 0x0"},
      {"lwz 3,x@got(30)", "0x2 14 x 0x0"},
      {"addi 3,3,x@got@l", "0x2 15 x 0x0"},
      {"addis 3,30,x@got@h", "0x2 16 x 0x0"},
      {"addis 3,30,x@got@ha", "0x2 17 x 0x0"},
      {"addi 3,3,x@plt@l", "0x2 29 x 0x0"},
      {"addis 3,30,x@plt@h", "0x2 30 x 0x0"},
      {"addis 3,30,x@plt@ha", "0x2 31 x 0x0"},
      {".long x@copy", "0x0 19 x 0x0"},
      {".long x@globdat", "0x0 20 x 0x0"},
      {"lwz 3,x@sectoff(4)", "0x2 33 x 0x0"},
      {"addi 3,3,x@sectoff@l", "0x2 34 x 0x0"},
      {"addis 3,3,x@sectoff@h", "0x2 35 x 0x0"},
      {"addis 3,3,x@sectoff@ha", "0x2 36 x 0x0"},
      {"add 3,3,x@tls", "0x0 67 x 0x0"},
      {".long x@dtpmod", "0x0 68 x 0x0"},
      {".long x@dtprel", "0x0 78 x 0x0"},
      {"addi 3,3,x@dtprel", "0x2 74 x 0x0"},
      {"addi 3,3,x@dtprel@l", "0x2 75 x 0x0"},
      {"addis 3,3,x@dtprel@h", "0x2 76 x 0x0"},
      {"addis 3,3,x@dtprel@ha", "0x2 77 x 0x0"},
      {".long x@tprel", "0x0 73 x 0x0"},
      {"addi 3,2,x@tprel", "0x2 69 x 0x0"},
      {"addi 3,3,x@tprel@l", "0x2 70 x 0x0"},
      {"addis 3,2,x@tprel@h", "0x2 71 x 0x0"},
      {"addis 3,2,x@tprel@ha", "0x2 72 x 0x0"},
      {"addi 3,30,x@got@tlsgd", "0x2 79 x 0x0"},
      {"addi 3,3,x@got@tlsgd@l", "0x2 80 x 0x0"},
      {"addis 3,30,x@got@tlsgd@h", "0x2 81 x 0x0"},
      {"addis 3,30,x@got@tlsgd@ha", "0x2 82 x 0x0"},
      {"addi 3,30,x@got@tlsld", "0x2 83 x 0x0"},
      {"addi 3,3,x@got@tlsld@l", "0x2 84 x 0x0"},
      {"addis 3,30,x@got@tlsld@h", "0x2 85 x 0x0"},
      {"addis 3,30,x@got@tlsld@ha", "0x2 86 x 0x0"},
      {"lwz 3,x@got@tprel(30)", "0x2 87 x 0x0"},
      {"lwz 3,x@got@tprel@l(3)", "0x2 88 x 0x0"},
      {"addis 3,30,x@got@tprel@h", "0x2 89 x 0x0"},
      {"addis 3,30,x@got@tprel@ha", "0x2 90 x 0x0"},
      {"lwz 3,x@got@dtprel(30)", "0x2 91 x 0x0"},
      {"lwz 3,x@got@dtprel@l(3)", "0x2 92 x 0x0"},
      {"addis 3,30,x@got@dtprel@h", "0x2 93 x 0x0"},
      {"addis 3,30,x@got@dtprel@ha", "0x2 94 x 0x0"},
      {".long x@fixup", "0x0 1 x 0x0"},
      {"bl x@plt", "0x0 18 x 0x0"},
      {"bl x@pltrel24", "0x0 18 x 0x0"},
      {"bl x@local24pc", "0x0 23 x 0x0"},
      {"bl x@local", "0x0 23 x 0x0"},
      {".long x@pltrel", "0x0 28 x 0x0"},
      {"lwz 3,x@sdarel(13)", "0x2 32 x 0x0"},
      {"addi 3,3,x@sdarel@l", "0x0 227 x 0x0"},
      {"addis 3,3,x@sdarel@h", "0x0 229 x 0x0"},
      {"addis 3,3,x@sdarel@ha", "0x0 231 x 0x0"},
      {".long x@naddr", "0x0 101 x 0x0"},
      {"li 3,x@naddr16", "0x2 102 x 0x0"},
      {"addi 3,3,x@naddr@l", "0x2 103 x 0x0"},
      {"addis 3,3,x@naddr@h", "0x2 104 x 0x0"},
      {"addis 3,3,x@naddr@ha", "0x2 105 x 0x0"},
      {"lwz 3,x@sdai16(0)", "0x2 106 x 0x0"},
      {"lwz 3,x@sda2rel(2)", "0x2 108 x 0x0"},
      {"lwz 3,x@sda2i16(0)", "0x2 107 x 0x0"},
      {"lwz 3,x@sda21(0)", "0x0 109 x 0x0"},
      {"addi 3,0,x@sda21@l", "0x0 226 x 0x0"},
      {"lwz 3,x@relsda(0)", "0x2 116 x 0x0"},
      {"lwz 3,x@xgot(30)", "0x2 255 x 0x0"},
      {".long x@brel", "0x0 210 x 0x0"},
      {"lwz 3,x@brel@l(13)", "0x2 211 x 0x0"},
      {"addis 3,13,x@brel@h", "0x2 212 x 0x0"},
      {"addis 3,13,x@brel@ha", "0x2 213 x 0x0"},
  };
  // The whole table goes through a single run: each statement is appended to one source, with its
  // section directive in front, and the expected line is built alongside. The symbol x is never
  // defined, so the assembler cannot resolve a reference and drop its relocation.
  scratch_dir dir;
  std::string source = "\t.globl x\n";
  std::vector<std::string> expected;
  uint64_t text = 0, data = 0;
  for (const auto& c : cases) {
    // A leading dot marks a data directive; the instructions in the table begin with a letter.
    const bool is_data = c.statement[0] == '.';
    source += std::string(is_data ? "\t.data\n\t" : "\t.text\n\t") + c.statement + "\n";
    // The two sections grow independently, so each has its own running offset. The reference lets
    // the code below use and advance the right one.
    uint64_t& at = is_data ? data : text;
    std::istringstream fields(c.reloc);
    std::string offset, rest;
    fields >> offset;
    // The rest keeps the space in front of the type number, which is why the format below has none
    // between the offset and the rest.
    std::getline(fields, rest);
    char line[160];
    // Upper-case hex digits match the tool's way of printing offsets, such as 0xA. For the second
    // row, "lis 3,x@h", the text offset is 4 and the field offset 2, which gives ".rela.text 0x6 5
    // x 0x0".
    snprintf(line, sizeof line, "%s 0x%llX%s", is_data ? ".rela.data" : ".rela.text",
             static_cast<unsigned long long>(at + std::stoull(offset, nullptr, 16)), rest.c_str());
    expected.push_back(line);
    // Holds because each row is one 4-byte instruction or one .long. A row of another size would
    // shift the expected offsets of the rows after it in the same section.
    at += 4;
  }
  const assembled a = assemble(dir, source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  std::vector<std::string> got = relocations(dir, a.object);
  // The table mixes text and data rows, while the tool lists relocations section by section.
  // Sorting both sides compares them as sets that still count duplicates.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// Suffixes without a method in elf32-amigaos are refused where written.
TEST(TcPpcObject, SuffixesTheFormatHasNoRelocationFor) {
  const struct {
    const char* statement;
    const char* message;
  } cases[] = {
      {"lwz 3,x@drel(4)", "reloc 441 not supported by object file format"},
      {".long x@drell", "reloc 442 not supported by object file format"},
      {".short x@drelh", "reloc 443 not supported by object file format"},
      {"addis 3,3,x@drelha", "reloc 444 not supported by object file format"},
      {".long x@mrkref", "reloc 434 not supported by object file format"},
      {"li 3,x@relsect", "reloc 435 not supported by object file format"},
      {".short x@bitfld", "reloc 439 not supported by object file format"},
      {".short x@brel", "R_PPC_AMIGAOS_BREL relocations do not fit in 2 bytes"},
      {".short x@dtpmod", "R_PPC_DTPMOD32 relocations do not fit in 2 bytes"},
  };
  for (const auto& c : cases) {
    // A new directory for each row keeps an object from one case from being taken for the output
    // of the next.
    scratch_dir dir;
    const assembled a = assemble(dir, std::string("\t") + c.statement + "\n");
    EXPECT_EQ(a.run.status, 1) << c.statement;
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << c.statement << ": " << a.run.err;
    EXPECT_TRUE(a.object.empty()) << c.statement;
  }
}

// LLVM keeps suffixes in instructions: the same relocations from llvm-mc.
TEST(TcPpcObject, InstructionSuffixesAsLlvmMcGivesThem) {
  // The text mixes undefined symbols, a branch to a label in the same section and a data label.
  // The .long 0 in front of local places it at offset 4, so a reference rewritten as section plus
  // addend shows a 4 there and not a zero that might hide a lost addend.
  const std::string source =
      "\tlwz 3,x@l(4)\n\tlis 3,x@h\n\tlis 3,x@ha\n\tlwz 3,x@got(30)\n\tbl f@plt\n"
      "\taddi 3,2,t@tprel\n\taddi 3,3,t@dtprel\n\taddi 3,30,t@got@tlsgd\n"
      "\tbl __tls_get_addr(t@tlsgd)\n\tlwz 3,x+8@l(4)\n\tlis 5,local@ha\n\taddi 5,5,local@l\n"
      "\tbl f\n\tb 1f\n1:\tblr\n\t.data\n\t.long 0\nlocal:\t.long 1\n";
  scratch_dir dir;
  const assembled a = assemble(dir, source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  dir.write("l.s", source);
  run_program(dir.path(), llvm_tool("llvm-mc"),
              {"-triple=powerpc-unknown-linux-gnu", "-filetype=obj", "l.s", "-o", "l.o"});
  // The status of llvm-mc is not looked at; a missing l.o is what stops the test before two empty
  // results could be compared.
  ASSERT_TRUE(dir.exists("l.o"));
  std::vector<std::string> ours = relocations(dir, a.object);
  std::vector<std::string> theirs = relocations(dir, dir.file("l.o"));
  // The order within a section is not part of the comparison, which matters for the __tls_get_addr
  // call, where two relocations belong to one instruction.
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(section_hex(dir, a.object, ".text"), section_hex(dir, dir.file("l.o"), ".text"));
}

// ---- Base-relative relocations ----

TEST(TcPpcObject, BaseRelativeFields) {
  scratch_dir dir;
  // The fields lie at 0x0 and 0x4 for the words and at 0x8, 0xA and 0xC for the halves. The .short
  // 0 fills 0xE, so that the last word starts at 0x10.
  const assembled a = assemble(dir,
                               "\t.data\n"
                               "\t.long s@brel\n"
                               "\t.long s@brel+8\n"
                               "\t.short s@brel@l\n"
                               "\t.short s@brel@h\n"
                               "\t.short s@brel@ha\n"
                               "\t.short 0\n"
                               "\t.long abs@brel\n"
                               "abs = 0x1234\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::vector<std::string> want = {
      ".rela.data 0x0 210 s 0x0",    ".rela.data 0x4 210 s 0x8",
      ".rela.data 0x8 211 s 0x0",    ".rela.data 0xA 212 s 0x0",
      ".rela.data 0xC 213 s 0x0",
      // Only the link knows the base: an absolute symbol is not folded.
      ".rela.data 0x10 210 abs 0x0",
  };
  // No sorting here: the relocations must also come out in the order the fields were written.
  EXPECT_EQ(relocations(dir, a.object), want);
  // The value goes into the whole field: 8 in the second word.
  EXPECT_EQ(section_hex(dir, a.object, ".data").substr(8, 8), "00000008");
}

TEST(TcPpcObject, BaseRelativeInInstructions) {
  scratch_dir dir;
  const assembled a = assemble(dir, "\taddis 3,13,s@brel@ha\n\tlwz 3,s@brel@l(3)\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(relocations(dir, a.object),
            (std::vector<std::string>{".rela.text 0x2 213 s 0x0", ".rela.text 0x6 211 s 0x0"}));
  // The instruction words carry only opcode and registers. Their low halves, at offsets 2 and 6
  // where the relocations point, stay zero for the linker to fill.
  EXPECT_EQ(section_hex(dir, a.object, ".text"), "3c6d000080630000");
}

// ---- Fix-ups applied by the target ----

// .rdata and .rodata select .rodata through the ELF layer's section change.
TEST(TcPpcObject, ReadOnlyDataDirectives) {
  scratch_dir dir;
  // The two words are written under different directives with code in between, yet must end up
  // next to each other in one section, the second appended to the first.
  const assembled a = assemble(dir, ".rdata\n.long 1\n.text\nnop\n.rodata\n.long 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(section_hex(dir, a.object, ".rodata"), "0000000100000002");
  EXPECT_EQ(section_hex(dir, a.object, ".text"), "60000000");
  EXPECT_NE(tool(dir, "llvm-readelf", {"-S", a.object}).find(".rodata           PROGBITS"),
            std::string::npos);
}

// In the first row bl stands at 4 and goes back to 0, a displacement of -4 that with the link bit
// gives 4bfffffd. The b at 8 reaches 12 with +4, and the beq at 12 goes back by 12, whose low half
// is fff4.
TEST(TcPpcObject, FixupApplication) {
  // In the row with @ha, 0x12348000 gives 0x1235 and not 0x1234: its low half, 0x8000, counts as
  // negative when added later, so the high half is rounded up. The low half of 0x18000 is 0x8000,
  // taken as it is.
  const struct {
    const char* source;
    const char* text_hex;  // null: not checked
    const char* message;   // null: none; else the run fails with it
  } cases[] = {
      // A branch to a label of the same section needs no relocation.
      {"0:\tnop\n\tbl 0b\n\tb 1f\n1:\tbeq 0,0b\n", "600000004bfffffd48000004 4182fff4", nullptr},
      {"\tli 3,ext\n", nullptr, "unsupported relocation against ext"},
      {"\tlwz 3,x@got(30)\nx = 0x100\n", nullptr,
       "cannot emit OBX_RELOC_16_GOTOFF relocation without a symbol"},
      {"\taddi 3,3,x@sdarel@l\nx = 4\n", nullptr,
       "cannot emit OBX_RELOC_PPC_VLE_SDAREL_LO16A relocation without a symbol"},
      // Thread-local codes always keep their symbol, which must then be one.
      {"\taddi 3,3,x@tprel\nx = 4\n", nullptr, "Accessing `x' as thread-local object"},
      {"\tli 3,1f-0f\n0:\tnop\n1:\tnop\n", "3860000460000000 60000000", nullptr},
      {"\tlis 3,(0x12348000)@ha\n\tli 3,(x)@l\nx = 0x18000\n", "3c601235 38608000", nullptr},
      {"\t.byte x-.\n", nullptr, "cannot emit PC relative OBX_RELOC_8 relocation against x"},
      // Instructions after an odd alignment, in a fragment of their own.
      {"\t.byte 1\n\t.p2align 1\n\tnop\n", nullptr, "instruction address is not a multiple of 4"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const assembled a = assemble(dir, c.source);
    if (c.message != nullptr) {
      EXPECT_EQ(a.run.status, 1) << c.source;
      EXPECT_NE(a.run.err.find(c.message), std::string::npos) << c.source << a.run.err;
      // Rows with a message have no expected bytes, and building a string from their null pointer
      // would be undefined behaviour.
      continue;
    }
    ASSERT_EQ(a.run.status, 0) << c.source << a.run.err;
    std::string want = c.text_hex;
    // The spaces in the table only separate instructions for the reader; section_hex gives none.
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    EXPECT_EQ(section_hex(dir, a.object, ".text"), want) << c.source;
  }
}

// @brtaken stays a relocation even to a label of its own section.
TEST(TcPpcObject, BranchHintsAlwaysRelocate) {
  scratch_dir dir;
  const assembled a = assemble(dir, "1:\tnop\n\tbeq 0,1b@brtaken\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // The local label is replaced by its section symbol, with the label's offset, here 0, as the
  // addend. Type 12 is the number the suffix table expects for @brtaken as well.
  EXPECT_EQ(relocations(dir, a.object), (std::vector<std::string>{".rela.text 0x4 12 .text 0x0"}));
}

// With -mrelocatable a plain address word in .data is refused and the same word marked @fixup is
// accepted. In .text even the marked word is refused, while a load through the GOT passes.
TEST(TcPpcObject, Relocatable) {
  const struct {
    const char* source;
    bool ok;
  } cases[] = {
      {"\t.data\n\t.long sym@fixup\n", true},
      {"\t.data\n\t.long sym\n", false},
      {"\t.text\n\t.long sym@fixup\n", false},
      {"\tlwz 3,sym@got(30)\n", true},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const assembled a = assemble(dir, c.source, {"-mrelocatable"});
    if (c.ok) {
      EXPECT_EQ(a.run.status, 0) << c.source << a.run.err;
    } else {
      EXPECT_EQ(a.run.status, 1) << c.source;
      EXPECT_NE(a.run.err.find("relocation cannot be done when using -mrelocatable"),
                std::string::npos)
          << c.source << a.run.err;
    }
  }
}

// ---- Directives ----

TEST(TcPpcObject, DataDirectives) {
  // Among the rules shown: a doubled quote inside a .byte string stands for one quote character, a
  // .long without operands emits nothing, and .tc drops its name and emits only the values, each
  // as a word.
  const struct {
    const char* source;
    const char* data_hex;  // null: not checked
    const char* message;   // null: no error
  } cases[] = {
      {"\t.byte \"a\"\"b\"\n", "612262", nullptr},
      {"\t.byte \"ab\", 1\n", nullptr, "junk at end of line"},
      {"\t.byte 1,2,255\n", "0102ff", nullptr},
      {"\t.long 5@l\n", nullptr, "junk at end of line, first unrecognized character is `@'"},
      {"\t.long\n\t.short 1\n", "0001", nullptr},
      {"\t.long 0x01020304\n\t.word 5\n\t.short -1\n\t.quad 1\n\t.llong 2\n",
       "010203040005ffff00000000000000010000000000000002", nullptr},
      {"\t.long sym@l\n", "00000000", nullptr},
      {"\t.short sym@got@tlsgd\n", "0000", nullptr},
      {"\t.tc sym[tc],5\n", "00000005", nullptr},
      {"\t.byte 1\n\t.tc x[TC],6,7\n", "000000000000000600000007", nullptr},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const assembled a = assemble(dir, std::string("\t.data\n") + c.source);
    if (c.message != nullptr) {
      EXPECT_EQ(a.run.status, 1) << c.source;
      EXPECT_NE(a.run.err.find(c.message), std::string::npos) << c.source << a.run.err;
      continue;
    }
    ASSERT_EQ(a.run.status, 0) << c.source << a.run.err;
    std::string want = c.data_hex;
    // The .tc row lists its first byte as 00; this turns it into the 01 that .byte 1 emits. The
    // full result is 01000000 00000006 00000007, where three bytes of padding bring the .tc values
    // to a word boundary.
    if (std::string(c.source).find(".byte 1\n\t.tc") != std::string::npos) want[1] = '1';
    EXPECT_EQ(section_hex(dir, a.object, ".data"), want) << c.source;
  }
  scratch_dir dir;
  // A 16-bit relocation in a .long applies to the low half of the big-endian word, hence offset
  // 0x2. In a .short it covers the whole field, which starts at 0x4.
  const assembled a = assemble(dir, "\t.data\n\t.long sym@l\n\t.short sym@got@tlsgd\n");
  EXPECT_EQ(relocations(dir, a.object),
            (std::vector<std::string>{".rela.data 0x2 4 sym 0x0", ".rela.data 0x4 79 sym 0x0"}));
}

TEST(TcPpcObject, Lcomm) {
  scratch_dir dir;
  // buf takes bytes 0 to 99. The alignment of 16 moves two from 100 (0x64) up to 0x70, and its 3
  // bytes end the section at 0x73. The section takes over the largest alignment, 16.
  const assembled a = assemble(dir, "\t.lcomm buf,100\n\t.lcomm two,3,16\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string syms = tool(dir, "llvm-readelf", {"-s", "-S", a.object});
  EXPECT_TRUE(std::regex_search(syms, std::regex(R"(00000000\s+100 \w+\s+LOCAL\s+DEFAULT\s+\d+ buf)")))
      << syms;
  EXPECT_TRUE(std::regex_search(syms, std::regex(R"(00000070\s+3 \w+\s+LOCAL\s+DEFAULT\s+\d+ two)")))
      << syms;
  EXPECT_TRUE(std::regex_search(syms, std::regex(R"(\.bss\s+NOBITS\s+0+ \w+ 000073 00\s+WA\s+0\s+0\s+16)")))
      << syms;
  const struct {
    const char* source;
    const char* message;
  } bad[] = {
      {"\t.lcomm buf 100\n", "expected comma after symbol-name: rest of line ignored."},
      {"\t.lcomm buf,100,3\n", "common alignment not a power of 2"},
      {"\t.lcomm buf,-1\n", ".COMMon length (-1.) <0! Ignored."},
      {"\t.lcomm buf,4,0\n", "ignoring bad alignment"},
      {"buf:\n\t.lcomm buf,4\n", "ignoring attempt to re-define symbol `buf'."},
      {"\t.lcomm buf,4\n\t.lcomm buf,8\n", "ignoring attempt to re-define symbol `buf'."},
  };
  // Only the message is checked for these rows, not the exit status or whether an object was
  // written.
  for (const auto& c : bad) {
    scratch_dir d;
    const assembled b = assemble(d, c.source);
    EXPECT_NE(b.run.err.find(c.message), std::string::npos) << c.source << b.run.err;
  }
}

// extldi works as a probe for the selected machine: it is unknown by default, accepted after
// .machine ppc64, and unknown again once pop has brought back the state saved by push.
TEST(TcPpcObject, Machine) {
  const struct {
    const char* source;
    const char* message;  // null: no error
  } cases[] = {
      {"\t.machine push\n\t.machine power4\n\tmfcr 3\n\t.machine pop\n\tmfcr 3\n", nullptr},
      {"\t.machine pop\n", ".machine stack underflow"},
      {"\t.machine \"E500\"\n\tevaddw 3,4,5\n", nullptr},
      {"\t.machine foo\n", "invalid machine `foo'"},
      {"\t.machine ppc64\n\textldi 3,4,8,4\n", nullptr},
      {"\textldi 3,4,8,4\n", "unrecognized opcode: `extldi'"},
      {"\t.machine push\n\t.machine ppc64\n\t.machine pop\n\textldi 3,4,8,4\n",
       "unrecognized opcode: `extldi'"},
      {"\t.machine altivec\n\tvaddubm 1,2,3\n", nullptr},
      {"\t.machine power4 x\n", "junk at end of line"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const assembled a = assemble(dir, c.source);
    if (c.message == nullptr) {
      EXPECT_EQ(a.run.status, 0) << c.source << a.run.err;
    } else {
      EXPECT_NE(a.run.err.find(c.message), std::string::npos) << c.source << a.run.err;
    }
  }
  std::string pushes;
  // One push more than the stack holds. Together with the check below for a single message, this
  // fixes the depth at 100: the first 100 pushes pass and only the last is refused.
  for (int i = 0; i < 101; i++) pushes += "\t.machine push\n";
  scratch_dir dir;
  const assembled a = assemble(dir, pushes);
  EXPECT_NE(a.run.err.find(".machine stack overflow"), std::string::npos) << a.run.err;
  // Searches again from just after the first hit, so a second report of the overflow would fail
  // the test.
  EXPECT_EQ(a.run.err.find("overflow", a.run.err.find("overflow") + 1), std::string::npos);
}

// ---- Code alignment ----

TEST(TcPpcObject, CodeAlignment) {
  // In the second row the gap runs from 4 to 0x20, 28 bytes. Its first word, 4800001c, is a branch
  // by 28 counted from itself, so it lands on the aligned blr. With 12 bytes in front the gap is
  // 20 and the branch becomes 48000014.
  const struct {
    // The processor option changes only the last word of the gap: 60420000 for -mpower7 and
    // 60210000 for -mpower6, also when a branch leads the gap or it is one word long. --nops=0x10
    // keeps the 28-byte gap free of the branch. Under -mvle the filler is two bytes wide, so a gap
    // of 6 takes three.
    std::vector<std::string> args;
    const char* source;
    const char* text_hex;
  } cases[] = {
      // Gaps of 12 and 16 bytes are no-ops; 20 takes a branch over them.
      {{}, "\tblr\n\t.p2align 4\n\tblr\n",
       "4e800020 60000000 60000000 60000000 4e800020"},
      {{}, "\tblr\n\t.p2align 5\n\tblr\n",
       "4e800020 4800001c 60000000 60000000 60000000 60000000 60000000 60000000 4e800020"},
      {{}, "\tblr\n\tblr\n\tblr\n\t.p2align 5\n\tblr\n",
       "4e800020 4e800020 4e800020 48000014 60000000 60000000 60000000 60000000 4e800020"},
      {{}, "\tblr\n\tblr\n\tblr\n\tblr\n\t.p2align 5\n\tblr\n",
       "4e800020 4e800020 4e800020 4e800020 60000000 60000000 60000000 60000000 4e800020"},
      {{"--nops=0x10"}, "\tblr\n\t.p2align 5\n\tblr\n",
       "4e800020 60000000 60000000 60000000 60000000 60000000 60000000 60000000 4e800020"},
      {{"-mpower7"}, "\tblr\n\t.p2align 4\n\tblr\n",
       "4e800020 60000000 60000000 60420000 4e800020"},
      {{"-mpower6"}, "\tblr\n\t.p2align 4\n\tblr\n",
       "4e800020 60000000 60000000 60210000 4e800020"},
      {{"-mpower7"}, "\tblr\n\t.p2align 3\n\tblr\n", "4e800020 60420000 4e800020"},
      {{"-me500mc64"}, "\tblr\n\t.p2align 4\n\tblr\n",
       "4e800020 60000000 60000000 60000000 4e800020"},
      {{"-mpower7"}, "\tblr\n\t.p2align 5\n\tblr\n",
       "4e800020 4800001c 60000000 60000000 60000000 60000000 60000000 60420000 4e800020"},
      {{"-mvle"}, "\tse_blr\n\t.p2align 3\n\tse_blr\n", "0004 4400 4400 4400 0004"},
      // Data in code leaves an odd gap to the zero fill.
      {{}, "\t.byte 1\n\t.p2align 2\n", "01000000"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const assembled a = assemble(dir, c.source, c.args);
    ASSERT_EQ(a.run.status, 0) << c.source << a.run.err;
    std::string want = c.text_hex;
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    EXPECT_EQ(section_hex(dir, a.object, ".text"), want) << c.source;
  }
}

// ---- The APU note ----

TEST(TcPpcObject, OneApuNoteForAllInputs) {
  scratch_dir dir;
  dir.write("a.s", "\tisel 3,4,5,2\n\t.data\n\t.long 1\n\t.text\n");
  dir.write("b.s", "\tevaddw 3,4,5\n\tisel 3,4,5,2\n\t.long 2\n");
  // The assembler is run directly because assemble passes one source only, and this test needs two
  // inputs feeding one object.
  const auto r = run_korvo(dir.path(), {"-me500", "-o", "t.o", "a.s", "b.s"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string notes = tool(dir, "llvm-readelf", {"-n", dir.file("t.o")});
  EXPECT_NE(notes.find("APUinfo"), std::string::npos) << notes;
  // The second search starts 7 characters on, the length of "APUinfo", so it finds only a further
  // note.
  EXPECT_EQ(notes.find("APUinfo", notes.find("APUinfo") + 7), std::string::npos) << notes;
  // One note, its records in first-use order over both inputs (evaddw is
  // a VLE row too).
  EXPECT_EQ(section_hex(dir, dir.file("t.o"), ".PPC.EMB.apuinfo"),
            "00000008" "0000000c" "00000002" "415055696e666f00" "00400001" "01000001" "01040001");
  // The code of both inputs follows without a gap: isel from a.s, then evaddw and isel from b.s,
  // and last the .long 2, which b.s writes without naming a data section.
  EXPECT_EQ(section_hex(dir, dir.file("t.o"), ".text"), "7c64289e10642a007c64289e00000002");
  EXPECT_EQ(section_hex(dir, dir.file("t.o"), ".data"), "00000001");
  // Without e500 instructions there is no note.
  dir.write("c.s", "\tnop\n");
  // The option is the same as before, so this shows that the note depends on the instructions used
  // and not on the chosen processor.
  const auto ppc = run_korvo(dir.path(), {"-me500", "-o", "p.o", "c.s"});
  ASSERT_EQ(ppc.status, 0) << ppc.err;
  EXPECT_EQ(tool(dir, "llvm-readelf", {"-S", dir.file("p.o")}).find("apuinfo"), std::string::npos);
}

// ---- An unterminated .byte string ----

TEST(TcPpcObject, ByteStringOpenAtTheEndOfTheText) {
  scratch_dir dir;
  const assembled a = assemble(dir, "#NO_APP\n\t.data\n\t.byte \"abc\n");
  EXPECT_NE(a.run.err.find("Warning: missing closing `\"'"), std::string::npos) << a.run.err;
  ASSERT_FALSE(a.object.empty()) << a.run.err;
  // The string runs on to the end of the text, so the newline after abc becomes part of the data
  // as 0a. The open quote costs only a warning, and the object is still written.
  EXPECT_EQ(section_hex(dir, a.object, ".data"), "6162630a");
}

// ---- Options, header flags and the processor's machine ----

TEST(TcPpcObject, HeaderFlagsAndVle) {
  // The expected text includes the tool's column padding. -K PIC sets the same flag as
  // -mrelocatable-lib, and -msolaris keeps the word at zero even when -mrelocatable is given.
  const struct {
    std::vector<std::string> args;
    const char* flags;
  } cases[] = {
      {{}, "Flags:                             0x0"},
      {{"-mrelocatable"}, "Flags:                             0x10000"},
      {{"-mrelocatable-lib"}, "Flags:                             0x8000"},
      {{"-memb"}, "Flags:                             0x80000000"},
      {{"-K", "PIC"}, "Flags:                             0x8000"},
      {{"-msolaris", "-mrelocatable"}, "Flags:                             0x0"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const assembled a = assemble(dir, "\tnop\n", c.args);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    const std::string header = tool(dir, "llvm-readelf", {"-h", a.object});
    EXPECT_NE(header.find(c.flags), std::string::npos) << c.flags << "\n" << header;
  }
  // Machine 84: code sections carry SHF_PPC_VLE.
  scratch_dir dir;
  const assembled a = assemble(dir, "\tse_blr\n", {"-mvle"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string sections = tool(dir, "llvm-readobj", {"-S", a.object});
  // The flag word is SHF_PPC_VLE, 0x10000000, combined with SHF_ALLOC, 2, and SHF_EXECINSTR, 4.
  EXPECT_NE(sections.find("0x10000006"), std::string::npos) << sections;
}

TEST(TcPpcObject, DuplicateRowsEndTheRun) {
  scratch_dir dir;
  // The first list names its type because the element type of the range is deduced from it; the
  // bare braces after it are then converted. Both runs share the directory and the file name, so
  // an object from either would show in the check at the end.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-mvle", "-m405"}, {"-Z", "-mvle", "-mpwr"}}) {
    const assembled a = assemble(dir, "\tnop\n", args);
    EXPECT_EQ(a.run.status, 1) << a.run.err;
    EXPECT_NE(a.run.err.find("duplicate instruction"), std::string::npos) << a.run.err;
    EXPECT_NE(a.run.err.find("Fatal error: opcode table has duplicates for the selected processor"),
              std::string::npos)
        << a.run.err;
    EXPECT_TRUE(a.object.empty());
  }
}

TEST(TcPpcObject, TooManyFixupsIsFatal) {
  scratch_dir dir;
  // Symbols stand in all five operands, and the __tls_get_addr(x@tlsgd) form needs a fix-up for
  // its argument besides. Together they take one instruction past the limit, which ends the run
  // without an object.
  const assembled a = assemble(dir, "\trlwinm __tls_get_addr(x@tlsgd),b,c,d,e\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_NE(a.run.err.find("Fatal error: too many fixups"), std::string::npos) << a.run.err;
  EXPECT_TRUE(a.object.empty());
}

// ---- Objects read and linked by the LLVM tools ----

TEST(TcPpcObject, ObjectsReadAndLinkCleanly) {
  scratch_dir dir;
  // This object takes value and helper from the other one and defines table itself. The link thus
  // has to fill address halves and calls across files as well as references to local data.
  const assembled a = assemble(dir,
                               "\t.text\n\t.globl _start\n_start:\n"
                               "\tlis 3,value@ha\n\tlwz 3,value@l(3)\n\tbl helper\n"
                               "\tlis 4,table@ha\n\taddi 4,4,table@l\n\tb _start\n"
                               "\t.data\ntable:\t.long helper, _start\n",
                               {}, "a");
  const assembled b = assemble(dir,
                               "\t.text\n\t.globl helper\nhelper:\n\tblr\n"
                               "\t.data\n\t.globl value\nvalue:\t.long 42\n",
                               {}, "b");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  ASSERT_EQ(b.run.status, 0) << b.run.err;
  for (const assembled* o : {&a, &b}) {
    const auto all = run_program(dir.path(), llvm_tool("llvm-readelf"), {"--all", o->object});
    EXPECT_EQ(all.status, 0) << all.err;
    // llvm-readelf can warn about a damaged structure and still exit with 0, so its error stream
    // must be empty too.
    EXPECT_EQ(all.err, "") << o->object;
  }
  const auto link = run_program(dir.path(), llvm_tool("ld.lld"),
                                {"-m", "elf32ppc", "-e", "0", "a.o", "b.o", "-o", "prog"});
  ASSERT_EQ(link.status, 0) << link.err;
  // The symbol table and the disassembly are fetched in one output, so the expected operands can
  // be computed from the addresses the linker chose and then looked up in the same text.
  const std::string disasm = tool(dir, "llvm-objdump", {"-d", "-t", dir.file("prog")});
  // Addresses of helper, value and table from the symbol table.
  auto address_of = [&](const char* name) {
    std::smatch m;
    const std::regex re(std::string("([0-9a-f]{8}) .* ") + name + "\n");
    return std::regex_search(disasm, m, re) ? std::stoul(m[1], nullptr, 16) : 0ul;
  };
  const unsigned long helper = address_of("helper"), value = address_of("value"),
                      start = address_of("_start");
  ASSERT_NE(helper, 0ul) << disasm;
  ASSERT_NE(value, 0ul) << disasm;
  char want[64];
  snprintf(want, sizeof want, "bl 0x%lx", helper);
  EXPECT_NE(disasm.find(want), std::string::npos) << disasm;
  // Adding 0x8000 makes up for lwz extending the sign of its offset. If value were at 0x10028004,
  // lis would load 0x1003, printed as 4099, and lwz would use -32764: 0x10030000 - 0x7ffc is
  // 0x10028004 again.
  snprintf(want, sizeof want, "lis 3, %lu", (value + 0x8000) >> 16);
  EXPECT_NE(disasm.find(want), std::string::npos) << disasm;
  // The cast to int16_t gives the signed form in which the disassembler prints the offset; a low
  // half of 0x8000 or more appears as a negative number.
  snprintf(want, sizeof want, "lwz 3, %ld(3)",
           static_cast<long>(static_cast<int16_t>(value & 0xffff)));
  EXPECT_NE(disasm.find(want), std::string::npos) << disasm;
  // The disassembler prints branch targets as absolute addresses, so the jump back to _start is
  // compared with the symbol's address and not with a displacement.
  snprintf(want, sizeof want, "b 0x%lx", start);
  EXPECT_NE(disasm.find(want), std::string::npos) << disasm;
}

}  // namespace
