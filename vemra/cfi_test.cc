// Call-frame information in korvo's objects: .eh_frame row tables and bytes
// next to llvm-mc's, the encodings of advances and offsets, CIE sharing,
// PowerPC register names, .debug_frame with its own ids and register
// numbers, personality and data-area augmentations, and the directive
// errors.
#include <gtest/gtest.h>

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

// The search resumes one character past the start of the last match, so overlapping matches count
// as well. An empty part would match at each position.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// llvm-dwarfdump's view of one frame section, without the file name line.
std::string frames(const scratch_dir& dir, const char* object, const char* option = "--eh-frame") {
  const korvo_test::run_result r = run_program(dir.path(), llvm_tool("llvm-dwarfdump"), {option, object});
  // The first line names the object file, so it would make the dumps of t.o and l.o differ even
  // when their frames agree.
  const size_t first_line = r.out.find('\n');
  // Output without a newline has no file line to drop; stderr is then added, so that a failing
  // expectation prints what the tool said.
  return first_line == std::string::npos ? r.out + r.err : r.out.substr(first_line + 1);
}

// Returns an empty string on success and the tool's whole output otherwise, so that comparing the
// result with "" shows the reason for a failure. The object name is fixed, so t.o must already
// have been assembled in dir.
std::string verify(const scratch_dir& dir) {
  const korvo_test::run_result r =
      run_program(dir.path(), llvm_tool("llvm-dwarfdump"), {"--verify", "--eh-frame", "t.o"});
  // Both the exit status and the closing message must agree before the frames count as well
  // formed.
  return r.status == 0 && has(r.out, "No errors.") ? "" : r.out + r.err;
}

TEST(CallFrames, EhFrameEqualsLlvmMcs) {
  // In f, 12 bytes of code precede the alignment; 4 bytes of padding and the nop make the next
  // advance 8 bytes, or 2 units of 4, known once the padding is fixed. In g, .cfi_rel_offset
  // counts from the CFA register: with the CFA at r1+8, the offset -4 becomes -4 - 8 = -12 from
  // the CFA. The .space follows the last rule, so it needs no advance and just lengthens the range
  // to 4 + 4 + 400 + 4 = 412 bytes.
  const char* source =
      "\t.text\n"
      "f:\t.cfi_startproc\n\tstwu 1,-32(1)\n\t.cfi_def_cfa_offset 32\n\tmflr 0\n\tstw 31,28(1)\n"
      "\t.cfi_offset 31, -4\n\t.cfi_offset lr, 4\n"
      // An advance across an alignment, sized after relaxation.
      "\t.p2align 4\n\tnop\n\t.cfi_restore 31\n\tblr\n\t.cfi_endproc\n"
      "g:\t.cfi_startproc\n\tnop\n\t.cfi_remember_state\n\t.cfi_adjust_cfa_offset 16\n\tnop\n"
      "\t.cfi_restore_state\n\t.cfi_register lr, r0\n\t.cfi_undefined r3\n\t.cfi_same_value r4\n"
      "\t.cfi_def_cfa r31, 8\n\t.cfi_def_cfa_register r1\n\t.cfi_offset cr2, -8\n"
      "\t.cfi_rel_offset r30, -4\n\t.cfi_escape 0x2e, 0x10\n\t.space 400\n\tblr\n\t.cfi_endproc\n";
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  dir.write("l.s", source);
  const korvo_test::run_result mc = run_program(
      dir.path(), llvm_tool("llvm-mc"), {"-triple=powerpc-unknown-linux-gnu", "-filetype=obj", "l.s", "-o", "l.o"});
  ASSERT_EQ(mc.status, 0) << mc.err;
  // The dumps compare the meaning of the frames. The bytes below also catch a different encoding
  // of the same rules, such as a long advance where a short one would fit.
  EXPECT_EQ(frames(dir, "t.o"), frames(dir, "l.o"));
  const write_test::object_dump reference = write_test::read_object(dir.file("l.o"));
  EXPECT_EQ(a.object.bytes(".eh_frame"), reference.bytes(".eh_frame"));
  // PowerPC relocations carry their addends themselves, so a wrong target can leave the section
  // bytes equal; the relocations need a comparison of their own.
  EXPECT_EQ(a.object.relocs_of(".eh_frame"), reference.relocs_of(".eh_frame"));
  EXPECT_EQ(a.object.section(".eh_frame")->flags, reference.section(".eh_frame")->flags);
  EXPECT_EQ(verify(dir), "");
}

TEST(CallFrames, AdvancesAndOffsetsTakeTheirShortForms) {
  scratch_dir dir;
  std::string source = ".text\n.cfi_startproc\n";
  // Five nops are 20 bytes. Advances count in units of 4, so this one is 5 and fits in the low six
  // bits of the opcode: 0x40 + 5 = 0x45.
  source += std::string("nop\n") + "nop\n" + "nop\n" + "nop\n" + "nop\n";
  source += ".cfi_offset r31, -4\n";
  // 100 units exceed 63, the largest advance the opcode itself can hold, so the count moves to a
  // byte of its own after DW_CFA_advance_loc1.
  for (int i = 0; i < 100; i++) source += "nop\n";
  // Offsets are divided by the data alignment factor -4. The first gives -4 / -4 = 1, which suits
  // the unsigned operand of the short form; this one gives 4 / -4 = -1 and needs the signed form,
  // where -1 is the LEB128 byte 0x7f.
  source += ".cfi_offset r31, 4\n.cfi_endproc\n";
  const write_test::assembly a = assemble(dir, source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string bytes = a.object.bytes(".eh_frame");
  // 5 instructions: 0x45; r31 at -4: 0x9f 0x01; 100 instructions: 0x02
  // 0x64; r31 at +4: offset_extended_sf 31, -1.
  EXPECT_TRUE(has(bytes, "459f010264111f7f")) << bytes;
}

TEST(CallFrames, FramesWithTheSameFirstRulesShareACie) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir,
      ".text\na: .cfi_startproc\nnop\n.cfi_def_cfa_offset 16\nnop\n.cfi_endproc\n"
      "b: .cfi_startproc\nnop\n.cfi_endproc\n"
      // Rules before the first instruction go into a CIE of their own.
      "c: .cfi_startproc\n.cfi_def_cfa_offset 16\n.cfi_offset lr, 4\nnop\n.cfi_endproc\n"
      "d: .cfi_startproc simple\nnop\n.cfi_endproc\n"
      "e: .cfi_startproc simple\nnop\n.cfi_endproc\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string f = frames(dir, "t.o");
  // The functions a and b share one CIE, c has its own because its rules come before any code, and
  // d and e share the third, which lacks the target's initial rule. Each function still has its
  // own FDE.
  EXPECT_EQ(count(f, " CIE\n"), 3u) << f;
  EXPECT_EQ(count(f, " FDE "), 5u) << f;
  // The text spans three lines of the dump, so it also checks the order: the target's initial rule
  // first, then c's rules as written.
  EXPECT_TRUE(has(f, "DW_CFA_def_cfa: R1 +0\n  DW_CFA_def_cfa_offset: +16\n  DW_CFA_offset_extended_sf: LR 4")) << f;
  EXPECT_EQ(verify(dir), "");
}

TEST(CallFrames, RegisterNames) {
  scratch_dir dir;
  // A different offset for each register ties each expected row to one spelling, so two names
  // mixed up cannot pass. No instruction precedes the rules, so they belong to the CIE.
  const write_test::assembly a = assemble(
      dir, ".text\n.cfi_startproc\n.cfi_offset vrsave, -4\n.cfi_offset v5, -8\n.cfi_offset cr2, -12\n"
           ".cfi_offset f.3, -16\n.cfi_offset r.7, -20\n.cfi_offset %r9, -24\n.cfi_offset 12, -28\n"
           "nop\n.cfi_endproc\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string f = frames(dir, "t.o");
  EXPECT_TRUE(has(f, "reg109=[CFA-4]")) << f;
  EXPECT_TRUE(has(f, "VF5=[CFA-8]")) << f;
  EXPECT_TRUE(has(f, "CR2=[CFA-12]")) << f;
  EXPECT_TRUE(has(f, "F3=[CFA-16]")) << f;
  EXPECT_TRUE(has(f, "R7=[CFA-20]")) << f;
  EXPECT_TRUE(has(f, "R9=[CFA-24]")) << f;
  EXPECT_TRUE(has(f, "R12=[CFA-28]")) << f;
  const write_test::assembly bad = assemble(dir, ".cfi_startproc\n.cfi_offset vs1, -4\n.cfi_endproc\n");
  EXPECT_TRUE(has(bad.run.err, "t.s:2: Error: bad register expression")) << bad.run.err;
}

TEST(CallFrames, DebugFrameHasItsOwnIdsAndRegisterNumbers) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, ".cfi_sections .eh_frame, .debug_frame\n.text\n.cfi_startproc\n.cfi_signal_frame\n"
           ".cfi_personality 0x9b, pers\nnop\n.cfi_offset cr2, -8\nnop\n.cfi_endproc\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string debug = frames(dir, "t.o", "--debug-frame");
  // A CIE in .debug_frame is marked by the id ffffffff, where .eh_frame uses 0. The length 0x10
  // leaves out the length word itself.
  EXPECT_TRUE(has(debug, "00000000 00000010 ffffffff CIE\n")) << debug;
  // The personality appears in the .eh_frame augmentation below but not here; the signal-frame
  // mark is kept in both.
  EXPECT_TRUE(has(debug, "Augmentation:          \"S\"\n")) << debug;
  // One .cfi_offset yields register 64 here and CR2 in .eh_frame, so the numbering depends on the
  // section being written. Register 64 does not fit in the six register bits of DW_CFA_offset,
  // hence the extended form.
  EXPECT_TRUE(has(debug, "DW_CFA_offset_extended: reg64 -8")) << debug;
  // The CIE takes 4 + 0x10 = 0x14 bytes, so the FDE starts at 0x14: its length is at 0x14, its CIE
  // pointer at 0x18 and its start address at 0x1c. The last two are the relocated words, both with
  // type 1, an absolute 32-bit address.
  EXPECT_EQ(a.object.relocs_of(".debug_frame"), "00000018 1 .debug_frame+0\n0000001c 1 .text+0\n");
  const std::string eh = frames(dir, "t.o");
  EXPECT_TRUE(has(eh, "Augmentation:          \"zPRS\"\n")) << eh;
  EXPECT_TRUE(has(eh, "CR2=[CFA-8]")) << eh;

  const write_test::assembly only = assemble(
      dir, ".cfi_sections .debug_frame\n.cfi_startproc\nnop\n.cfi_endproc\n");
  ASSERT_EQ(only.run.status, 0) << only.run.err;
  EXPECT_EQ(only.object.section(".eh_frame"), nullptr);
  EXPECT_NE(only.object.section(".debug_frame"), nullptr);
}

TEST(CallFrames, PersonalityAndDataAreaAugmentations) {
  scratch_dir dir;
  // The three functions need three different CIEs: f has a personality, g adds a data area, and h
  // withdraws its personality with the encoding 0xff, which means omitted.
  const write_test::assembly a = assemble(
      dir, ".text\nf: .cfi_startproc\n.cfi_personality 0x9b, pers\nnop\n.cfi_endproc\n"
           "g: .cfi_startproc\n.cfi_personality 0x9b, pers\n.cfi_lsda 0x1b, lsda\nnop\n.cfi_endproc\n"
           "h: .cfi_startproc\n.cfi_personality 0x9b, pers\n.cfi_personality 0xff\nnop\n.cfi_endproc\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string f = frames(dir, "t.o");
  EXPECT_TRUE(has(f, "Augmentation:          \"zPR\"\n")) << f;
  // The data follows the letters of the augmentation: for P the encoding 9B and a four-byte
  // pointer, zero here because the relocation supplies it, then for R the encoding 1B of the FDE
  // addresses.
  EXPECT_TRUE(has(f, "Augmentation data:     9B 00 00 00 00 1B\n")) << f;
  EXPECT_TRUE(has(f, "Augmentation:          \"zPLR\"\n")) << f;
  // The L in "zPLR" adds one byte, the data area's encoding, before that of R. The pointer to the
  // data area itself is stored in the FDE.
  EXPECT_TRUE(has(f, "Augmentation data:     9B 00 00 00 00 1B 1B\n")) << f;
  EXPECT_TRUE(has(f, "Augmentation:          \"zR\"\n")) << f;
  // The personality pointers and the data area are pc-relative references.
  const std::string relocs = a.object.relocs_of(".eh_frame");
  // One reference comes from f's CIE and one from g's; h contributes none.
  EXPECT_EQ(count(relocs, " 26 pers+0"), 2u) << relocs;
  EXPECT_EQ(count(relocs, " 26 lsda+0"), 1u) << relocs;
  EXPECT_EQ(verify(dir), "");
}

TEST(CallFrames, DirectiveErrors) {
  struct error_case {
    const char* source;
    const char* message;
  };
  // Messages are matched as part of the output, so an entry may leave out its tail. The offset -6
  // fails because it is no multiple of the data alignment 4, and the pc-relative encoding 0x10
  // refuses the plain constant 4. A frame still open at the end of the input has no line to name,
  // so that message is matched without one.
  const error_case cases[] = {
      {".cfi_def_cfa_offset 8", "t.s:1: Error: CFI instruction used without previous .cfi_startproc"},
      {".cfi_escape 1", "t.s:1: Error: CFI instruction used without previous .cfi_startproc"},
      {".cfi_personality 0, x", "t.s:1: Error: CFI instruction used without previous .cfi_startproc"},
      {".cfi_endproc", "t.s:1: Error: .cfi_endproc without corresponding .cfi_startproc"},
      {".cfi_startproc\n.cfi_startproc\n.cfi_endproc",
       "t.s:2: Error: previous CFI entry not closed (missing .cfi_endproc)"},
      {".cfi_startproc\nnop", "Error: open CFI at the end of file; missing .cfi_endproc directive"},
      {".cfi_startproc\n.cfi_offset r31, -6\n.cfi_endproc",
       "t.s:2: Error: register save offset not a multiple of 4"},
      {".cfi_startproc\n.cfi_restore_state\n.cfi_endproc",
       "t.s:2: Error: CFI state restore without previous remember"},
      {".cfi_startproc\n.cfi_offset r31 -4\n.cfi_endproc", "t.s:2: Error: missing separator"},
      {".cfi_startproc\n.cfi_personality 0x10, 4\n.cfi_endproc",
       "t.s:2: Error: wrong second argument to .cfi_personality"},
      {".cfi_startproc\n.cfi_personality 0x03\n.cfi_endproc",
       "t.s:2: Error: .cfi_personality requires encoding and symbol arguments"},
      {".cfi_startproc\n.cfi_personality 0x05, x\n.cfi_endproc",
       "t.s:2: Error: invalid or unsupported encoding in .cfi_personality"},
      {".cfi_startproc\n.cfi_lsda 0x20, x\n.cfi_endproc",
       "t.s:2: Error: invalid or unsupported encoding in .cfi_lsda"},
      {".cfi_startproc\n.cfi_lsda 0x1b, 1+x*2\n.cfi_endproc", "t.s:2: Error: wrong second argument to .cfi_lsda"},
      {".cfi_startproc\n.cfi_val_encoded_addr r3, 0x10, 4\n.cfi_endproc",
       "t.s:2: Error: wrong third argument to .cfi_val_encoded_addr"},
      {".cfi_startproc extra\n.cfi_endproc", "t.s:1: Error: junk at end of line"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.source);
    // A new directory for each case keeps files of an earlier case out of the next.
    scratch_dir dir;
    const write_test::assembly a = assemble(dir, std::string(c.source) + "\n");
    EXPECT_EQ(a.run.status, 1);
    // EXPECT rather than ASSERT lets the remaining cases run after a failure; the trace above
    // tells which source failed.
    EXPECT_TRUE(has(a.run.err, c.message)) << a.run.err;
  }
}

TEST(CallFrames, StartprocExtraStillOpensTheFrameWithItsRule) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".text\n.cfi_startproc extra\nnop\n.cfi_endproc\n");
  EXPECT_EQ(a.run.status, 1);
  // The junk is reported; the frame is open, so .cfi_endproc closes it.
  EXPECT_EQ(a.run.err, "t.s: Assembler messages:\nt.s:2: Error: junk at end of line, first unrecognized character is `e'\n");
  const write_test::assembly simple = assemble(dir, ".text\n.cfi_startproc simple\nnop\n.cfi_endproc\n");
  ASSERT_EQ(simple.run.status, 0) << simple.run.err;
  const std::string f = frames(dir, "t.o");
  // This text also begins DW_CFA_def_cfa_offset and DW_CFA_def_cfa_register, so its absence rules
  // those out too.
  EXPECT_FALSE(has(f, "DW_CFA_def_cfa")) << f;
}

TEST(CallFrames, ValEncodedAddrAndEscapes) {
  scratch_dir dir;
  // Encoding 0 stores an absolute address and 0x1b a pc-relative one, which is why sym must appear
  // below with relocation types 1 and 26.
  const write_test::assembly a = assemble(
      dir, ".text\n.cfi_startproc\nnop\n.cfi_val_encoded_addr r3, 0, sym\n"
           ".cfi_val_encoded_addr r4, 0x1b, sym\n.cfi_escape 0x0f, 0x01, 0x51\nnop\n.cfi_endproc\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string bytes = a.object.bytes(".eh_frame");
  // val_expression r3, 5 bytes: DW_OP_addr and the address; r4, 6 bytes:
  // the encoded-address operator, 0x1b and a pc-relative word.
  EXPECT_TRUE(has(bytes, "41" "160305" "0300000000" "160406" "f11b00000000" "0f0151")) << bytes;
  const std::string relocs = a.object.relocs_of(".eh_frame");
  EXPECT_TRUE(has(relocs, " 1 sym+0")) << relocs;
  EXPECT_TRUE(has(relocs, " 26 sym+0")) << relocs;
}

}  // namespace
