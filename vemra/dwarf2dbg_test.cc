// DWARF line information in korvo's objects: the line program and its
// relocations next to llvm-mc's (one code section, a row across an
// alignment), rows of -g, discriminators and statement flags, marked
// labels, code in two sections (.debug_ranges), the advance encodings, the
// directive errors, and llvm-dwarfdump --verify and llvm-addr2line on the
// result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vemra/korvo-test-support.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::llvm_tool;
using korvo_test::run_program;
using korvo_test::scratch_dir;
using write_test::assemble;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The row table llvm-dwarfdump shows for t.o: the lines after its heading.
std::string rows_of(const scratch_dir& dir, const char* object = "t.o") {
  // Expects the object to exist in dir already, so assemble or llvm_mc_dwarf2 must have run first.
  const korvo_test::run_result r =
      run_program(dir.path(), llvm_tool("llvm-dwarfdump"), {"--debug-line", object});
  // The dashed rule under the column titles marks the table. It is matched by its first column, 18
  // dashes and a space, and the rows begin after the next newline.
  const size_t start = r.out.find("------------------ ");
  // Without a table the tool's own output is returned, so a failed comparison shows what it
  // printed instead.
  if (start == std::string::npos) return "(no rows)\n" + r.out + r.err;
  std::string rows = r.out.substr(r.out.find('\n', start) + 1);
  while (!rows.empty() && rows.back() == '\n') rows.pop_back();
  return rows;
}

// Gives an empty string when the tool exits with 0 and also prints "No errors."; otherwise its
// output, so that comparing with "" puts the complaints in the test log.
std::string verify(const scratch_dir& dir) {
  const korvo_test::run_result r =
      run_program(dir.path(), llvm_tool("llvm-dwarfdump"), {"--verify", "t.o"});
  return r.status == 0 && has(r.out, "No errors.") ? "" : r.out + r.err;
}

write_test::object_dump llvm_mc_dwarf2(const scratch_dir& dir, const std::string& source) {
  dir.write("l.s", source);
  const korvo_test::run_result r =
      run_program(dir.path(), llvm_tool("llvm-mc"),
                  {"-triple=powerpc-unknown-linux-gnu", "-filetype=obj", "-dwarf-version=2", "l.s",
                   "-o", "l.o"});
  write_test::object_dump d;
  if (r.status != 0) {
    // A failed run is handed on in the error field; callers must check it before they use the
    // dump.
    d.error = r.err;
    return d;
  }
  return write_test::read_object(dir.file("l.o"));
}

TEST(DwarfLines, LineProgramAndRelocationsEqualLlvmMcs) {
  const char* sources[] = {
      // Special opcodes, line and file changes, a column, a row across an
      // alignment (a relaxed advance) and a last row before two instructions.
      ("\t.file 1 \"a.c\"\n\t.file 2 \"src/dir/b.c\"\n\t.text\n"
       "\t.loc 1 3 1\n\tli 3,0\n\t.loc 1 4 1\n\tli 4,1\n\t.loc 1 25 7\n\tnop\n"
       "\t.p2align 5\n\t.loc 2 6 2\n\tblr\n\t.loc 1 2 2\n\tnop\n\tnop\n"),
      // Large gaps: const_add_pc, advance_pc, negative line steps.
      ("\t.file 1 \"x.s\"\n\t.text\n\t.loc 1 10\n\tnop\n\t.space 68\n\t.loc 1 10\n\tnop\n"
       "\t.space 4000\n\t.loc 1 5\n\tnop\n\t.loc 1 500\n\tnop\n\t.loc 1 1\n\tnop\n"),
      // Several rows at one address; the end right after the last row.
      "\t.file 1 \"y.s\"\n\t.text\n\t.loc 1 1\n\t.loc 1 2\n\tnop\n\t.loc 1 3\n\tnop\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    scratch_dir dir;
    const write_test::assembly a = assemble(dir, source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.run.err, "");
    const write_test::object_dump reference = llvm_mc_dwarf2(dir, source);
    ASSERT_EQ(reference.error, "");
    EXPECT_EQ(a.object.bytes(".debug_line"), reference.bytes(".debug_line"));
    // Two objects without relocations would also compare equal, so this makes sure there is
    // something to compare.
    EXPECT_NE(reference.relocs_of(".debug_line"), "");
    EXPECT_EQ(a.object.relocs_of(".debug_line"), reference.relocs_of(".debug_line"));
    EXPECT_EQ(rows_of(dir), rows_of(dir, "l.o"));
    EXPECT_EQ(verify(dir), "");
  }
}

TEST(DwarfLines, AdvancesUseTheShortestForms) {
  scratch_dir dir;
  // The first row: set_address, copy. 4 bytes and one line: special
  // opcode 0x21; 72 bytes and no line: const_add_pc then 0x20; line +20:
  // advance_line, then the special opcode of one unit, or copy without
  // moving.
  const write_test::assembly a = assemble(
      dir,
      "\t.file 1 \"x.s\"\n\t.loc 1 1\n\tnop\n\t.loc 1 2\n\tnop\n\t.space 68\n\t.loc 1 2\n\tnop\n"
      "\t.loc 1 22\n\t.loc 1 42\n\tnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string line = a.object.bytes(".debug_line");
  // In the hex, 00 05 02 and four zero bytes are set_address, with the address left to the
  // relocation, and 01 is copy. The third row lies at 76, 72 bytes after the second at 4: 08
  // (const_add_pc) covers 68 of them and 20 the last 4. 03 14 advances the line by 0x14 = 20, once
  // with a 4-byte step (20) and once at the same address (01).
  EXPECT_TRUE(has(line, "0005020000000001" "21" "0820" "031420" "031401")) << line;
  // The last 4-byte instruction: advance_pc 1, end_sequence.
  EXPECT_EQ(line.substr(line.size() - 10), "0201000101");
}

TEST(DwarfLines, AssemblerLinesGiveOneRowPerNewLine) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, "nop\nnop; nop\n nop\n\tnop\n", {"-g"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string rows = rows_of(dir);
  EXPECT_TRUE(has(rows, "0x0000000000000000      1      0      1   0             0  is_stmt\n"
                        "0x0000000000000004      2      0      1   0             0  is_stmt\n"
                        "0x000000000000000c      3      0      1   0             0  is_stmt\n"
                        "0x0000000000000010      4      0      1   0             0  is_stmt\n"
                        "0x0000000000000014      4      0      1   0             0  is_stmt end_sequence"))
      << rows;
  EXPECT_EQ(verify(dir), "");
  const korvo_test::run_result lookup =
      run_program(dir.path(), llvm_tool("llvm-addr2line"), {"-e", "t.o", "0x8", "0x10"});
  EXPECT_EQ(lookup.out, dir.file("t.s") + ":2\n" + dir.file("t.s") + ":4\n");
  // A single code section: low and high address, no ranges.
  EXPECT_EQ(a.object.section(".debug_ranges"), nullptr);
  const korvo_test::run_result info =
      run_program(dir.path(), llvm_tool("llvm-dwarfdump"), {"--debug-info", "t.o"});
  EXPECT_TRUE(has(info.out, "DW_AT_high_pc\t(0x00000014)")) << info.out;
  // The whole producer string is matched, so a change of the version text has to be made here too.
  EXPECT_TRUE(has(info.out, "DW_AT_producer\t(\"Oxel KORVO 2.23.2\")")) << info.out;
  // DWARF's vendor code for assembler source, used for targets other than MIPS as well.
  EXPECT_TRUE(has(info.out, "DW_AT_language\t(DW_LANG_Mips_Assembler)")) << info.out;
}

TEST(DwarfLines, FileAndLocSwitchOffAssemblerRows) {
  scratch_dir dir;
  const write_test::assembly a =
      assemble(dir, "nop\n.file 2 \"c.c\"\n.loc 2 7\nnop\nnop\n", {"-g"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string rows = rows_of(dir);
  EXPECT_TRUE(has(rows, "0x0000000000000004      7      0      2   0             0  is_stmt\n"
                        "0x000000000000000c      7      0      2   0             0  is_stmt end_sequence"))
      << rows;
}

TEST(DwarfLines, SubWordsDiscriminatorsAndMarkedLabels) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir,
      "\t.file 1 \"a.c\"\n\t.loc 1 10 5 is_stmt 0 discriminator 3\n\tnop\n\t.loc 1 11\n\tnop\n"
      "\t.loc 1 12 5 is_stmt 1 prologue_end basic_block epilogue_begin isa 2\n\tnop\n"
      "\t.loc_mark_labels 1\n\t.loc 1 13\nlab:\tnop\n\t.data\n\t.loc 1 14\n\t.long 0\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  const std::string rows = rows_of(dir);
  EXPECT_TRUE(has(rows,
                  "0x0000000000000000     10      5      1   0             3 \n"
                  "0x0000000000000004     11      5      1   0             0 \n"
                  "0x0000000000000008     12      5      1   2             0  is_stmt basic_block prologue_end epilogue_begin\n"
                  "0x000000000000000c     13      5      1   2             0  is_stmt basic_block\n"
                  "0x0000000000000010     13      5      1   2             0  is_stmt end_sequence"))
      << rows;
  EXPECT_EQ(verify(dir), "");
}

TEST(DwarfLines, CodeInTwoSectionsGetsRanges) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, "\t.file 1 \"a.c\"\n\t.loc 1 1\n\tnop\n\t.section .init,\"ax\"\n\t.loc 1 2\n\tnop\n\tnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  ASSERT_NE(a.object.section(".debug_ranges"), nullptr);
  // The base-address entry, then each section's start and end.
  EXPECT_EQ(a.object.bytes(".debug_ranges"), "ffffffff" + std::string(56, '0'));
  EXPECT_EQ(a.object.relocs_of(".debug_ranges"),
            "00000008 1 .text+0\n0000000c 1 .text+4\n00000010 1 .init+0\n00000014 1 .init+8\n");
  const korvo_test::run_result info =
      run_program(dir.path(), llvm_tool("llvm-dwarfdump"), {"--debug-info", "t.o"});
  EXPECT_TRUE(has(info.out, "DW_AT_ranges")) << info.out;
  EXPECT_EQ(verify(dir), "");
  const korvo_test::run_result aranges =
      run_program(dir.path(), llvm_tool("llvm-dwarfdump"), {"--debug-aranges", "t.o"});
  // Both ranges start at 0 because the object is not linked; they differ by length, one
  // instruction in .text and two in .init.
  EXPECT_TRUE(has(aranges.out, "[0x00000000, 0x00000004)")) << aranges.out;
  EXPECT_TRUE(has(aranges.out, "[0x00000000, 0x00000008)")) << aranges.out;
}

TEST(DwarfLines, DirectiveErrors) {
  struct error_case {
    const char* source;
    const char* message;
  };
  // 4294967297 is 2^32 + 1 and would become the valid number 1 if cut to 32 bits, so the message
  // must show it in full. The last case expects no source line: the .loc itself is valid, and the
  // fault is the gap at number 1 in the file table.
  const error_case cases[] = {
      {".loc 1 10\nnop", "t.s:1: Error: unassigned file number 1"},
      {".file 1 \"a.c\"\n.file 1 \"a.c\"", "t.s:2: Error: file number 1 already allocated"},
      {".file 0 \"a.c\"", "t.s:1: Error: file number less than one"},
      {".file 1 \"a.c\"\n.loc 0 5", "t.s:2: Error: file number less than one"},
      {".file 1048576 \"a.c\"", "t.s:1: Error: file number 1048576 too large"},
      {".file 4294967297 \"a.c\"", "t.s:1: Error: file number 4294967297 too large"},
      {".file 1 \"a.c\"\n.loc 1 1 is_stmt 2", "t.s:2: Error: is_stmt value not 0 or 1"},
      {".file 1 \"a.c\"\n.loc 1 1 isa -1", "t.s:2: Error: isa number less than zero"},
      {".file 1 \"a.c\"\n.loc 1 1 discriminator -1", "t.s:2: Error: discriminator less than zero"},
      {".file 1 \"a.c\"\n.loc 1 1 view 2", "t.s:2: Error: unknown .loc sub-directive `view'"},
      {".loc_mark_labels 2", "t.s:1: Error: expected 0 or 1"},
      {".file 2 \"a.c\"\n.loc 2 1\nnop", "Error: unassigned file number 1"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.source);
    scratch_dir dir;
    // The sources above lack a final newline, so it is added here.
    const write_test::assembly a = assemble(dir, std::string(c.source) + "\n");
    EXPECT_EQ(a.run.status, 1);
    EXPECT_TRUE(has(a.run.err, c.message)) << a.run.err;
  }
}

TEST(DwarfLines, FileTableSplitsDirectories) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, ".file 1 \"a.c\"\n.file 2 \"src/dir/b.c\"\n.file 3 \"ab/c.s\"\n.file 4 \"src/dir/d.c\"\n"
           ".loc 4 1\nnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const korvo_test::run_result r =
      run_program(dir.path(), llvm_tool("llvm-dwarfdump"), {"--debug-line", "t.o"});
  // The directory entry is followed directly by the first file, so src/dir, used by files 2 and 4,
  // is listed once.
  EXPECT_TRUE(has(r.out, "include_directories[  1] = \"src/dir\"\n"
                         "file_names[  1]:\n           name: \"a.c\"\n      dir_index: 0"))
      << r.out;
  EXPECT_FALSE(has(r.out, "include_directories[  2]")) << r.out;
  EXPECT_TRUE(has(r.out, "name: \"b.c\"\n      dir_index: 1")) << r.out;
  // This name stays whole, with its directory part, under index 0.
  EXPECT_TRUE(has(r.out, "name: \"ab/c.s\"\n      dir_index: 0")) << r.out;
  EXPECT_TRUE(has(r.out, "name: \"d.c\"\n      dir_index: 1")) << r.out;
  EXPECT_TRUE(has(rows_of(dir), "      1      0      4   0")) << rows_of(dir);
}

TEST(DwarfLines, PlainFileDirectiveAndDataRowsGiveNoLineTable) {
  scratch_dir dir;
  // Neither form leads to debug sections: a .file without a number enters nothing in the line
  // table, and a .loc followed only by data produces no row.
  const write_test::assembly a =
      assemble(dir, ".file \"plain.s\"\n.data\n.file 1 \"a.c\"\n.loc 1 3\n.long 1\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.section(".debug_line"), nullptr);
  EXPECT_EQ(a.object.section(".debug_info"), nullptr);
}

TEST(DwarfLines, SameNamedGroupSectionsKeepTheirOwnRows) {
  scratch_dir dir;
  // The two sections differ only in their group, g1 or g2. Rows collected by section name would
  // run together into one sequence; here both start at 0 and have their own end, at 4 and at 8.
  const write_test::assembly a = assemble(
      dir, "\t.file 1 \"a.c\"\n\t.section .text.f,\"axG\",@progbits,g1,comdat\n\t.loc 1 1\n\tnop\n"
           "\t.section .text.f,\"axG\",@progbits,g2,comdat\n\t.loc 1 2\n\tnop\n\tnop\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(rows_of(dir),
            "0x0000000000000000      1      0      1   0             0  is_stmt\n"
            "0x0000000000000004      1      0      1   0             0  is_stmt end_sequence\n"
            "0x0000000000000000      2      0      1   0             0  is_stmt\n"
            "0x0000000000000008      2      0      1   0             0  is_stmt end_sequence");
  // Each sequence starts at its own section.
  const std::string relocs = a.object.relocs_of(".debug_line");
  // One line per relocation, so two lines mean one set_address for each of the two sequences.
  EXPECT_EQ(std::count(relocs.begin(), relocs.end(), '\n'), 2) << relocs;
  EXPECT_NE(a.object.section(".debug_ranges"), nullptr);
}

}  // namespace
