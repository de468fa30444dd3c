// The object writer end to end: what llvm-mc agrees on for data-only
// sources, the writer's own rules where LLVM differs or has no such
// directive, the options that change what is written (-L,
// --strip-local-absolute, -R), the error summaries and the stop before
// anything reaches the library, and relocation output with the .reloc
// requests merged in.
#include "vemra/write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemra/core-test-support.h"
#include "vemra/fixups.h"
#include "vemra/korvo-test-support.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::scratch_dir;
using write_test::assemble;
using write_test::comparable;
using write_test::llvm_mc;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct agreement_case {
  const char* name;
  const char* source;
};

// Sources LLVM accepts and assembles to the same sections, relocations and
// symbols (compared by name; this system writes a section symbol for every
// section and keeps empty sections, which the comparison leaves out).
const agreement_case agreement_cases[] = {
    {"alignment and fill",
     ".data\n.byte 1\n.p2align 3\n.byte 2\n.balign 4, 0x5a\n.short 3\n.balignw 8, 0x1234\n"
     ".balignl 16, 0x11223344\n.byte 4\n.p2align 2,,1\n.byte 5\n"},
    {"fill", ".data\n.fill 3, 2, 0x1234\n.fill 2, 4, 0x11223344\n.fill 1, 1\n.fill 0, 4, 9\n"},
    {"space", ".data\n.space 5\n.space 3, 0xab\n.skip 2\n.zero 4\n.byte 9\n"},
    {"subsections",
     ".text\n.long 1\n.text 2\n.long 3\n.text 1\n.long 2\n.data 1\n.long 5\n.data\n.long 4\n"
     ".text 2\n.long 33\n"},
    {"strings", ".data\n.ascii \"ab\\n\", \"c\"\n.asciz \"xyz\"\n.string \"q\\x41\\101\"\n"},
    {"uleb128 of a distance over 200 bytes",
     ".data\n.uleb128 .Lend-.Lstart\n.Lstart:\n.space 200\n.Lend:\n"
     ".uleb128 300, 127, 128\n.sleb128 -1, 63, 64, -64, -65\n"},
    {"label differences",
     ".data\na: .long 1\nb: .long b-a, a-b\n.short b-a\n.byte b-a\n.long .-a\n"},
    {"local labels become the section symbol plus an addend",
     ".data\n.long 0\n.Lx: .long 1\n.text\n.long .Lx\n.long .Lx+4\n.data\n.long .Lx-8\n"},
    {"global and undefined symbols keep their names",
     ".data\n.globl g\ng: .long h\n.long g+2\n.short h\n.text\n.long g\n"},
    {"org with fill", ".data\n.long 1\n.org 8, 0xaa\n.long 2\n.org 13\n.byte 3\n"},
    {"assignments", ".data\nx = 5\ny = x + 2\n.set z, y * 2\n.long x, y, z\n.byte z - x\n"},
};

class WriterAgreesWithLlvm : public ::testing::TestWithParam<agreement_case> {};

TEST_P(WriterAgreesWithLlvm, OnSectionsRelocationsAndSymbols) {
  scratch_dir dir;
  const write_test::assembly ours = assemble(dir, GetParam().source);
  ASSERT_EQ(ours.run.status, 0) << ours.run.err;
  EXPECT_EQ(ours.run.err, "");
  ASSERT_TRUE(ours.object.ok) << ours.object.error;
  const write_test::object_dump theirs = llvm_mc(dir, GetParam().source);
  ASSERT_TRUE(theirs.ok) << theirs.error;
  EXPECT_EQ(comparable(ours.object), comparable(theirs));
}

INSTANTIATE_TEST_SUITE_P(Sources, WriterAgreesWithLlvm, ::testing::ValuesIn(agreement_cases),
                         [](const ::testing::TestParamInfo<agreement_case>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p != '\0'; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(WriterAgreesWithLlvmDefsym, SymbolFromTheCommandLine) {
  scratch_dir dir;
  const char* source = ".data\n.long x\n.byte x+1\n";
  const write_test::assembly ours = assemble(dir, source, {"--defsym", "x=0x10"});
  ASSERT_EQ(ours.run.status, 0) << ours.run.err;
  dir.write("l.s", source);
  const korvo_test::run_result r = korvo_test::run_program(
      dir.path(), korvo_test::llvm_tool("llvm-mc"),
      {"-triple=powerpc-unknown-linux-gnu", "-filetype=obj", "--defsym", "x=0x10", "l.s", "-o", "l.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(comparable(ours.object), comparable(write_test::read_object(dir.file("l.o"))));
  EXPECT_EQ(ours.object.bytes(".data"), "0000001011");
}

// Worked out from the relaxation rules: the LEB128 of .L2-.L1 flips
// between 2 and 3 bytes (a longer number moves the block so that the
// alignment behind it shrinks), until the oscillation is seen and a fill of
// 2^2 bytes after the alignment settles it at 3.
TEST(Relaxation, Leb128OscillationEndsWithAFillAfterTheAlignment) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, ".data\n.short 0\n.uleb128 .L2-.L1\n.L1:\n.space 16383\n.balign 4\n.L2:\n.byte 0xee\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  const std::string bytes = a.object.bytes(".data");
  // L1 at 5, the block to 16388, no gap, the 4-byte fill: L2 at 16392.
  ASSERT_EQ(bytes.size(), 2u * 16393);
  EXPECT_EQ(bytes.substr(0, 10), "0000838001");
  EXPECT_EQ(bytes.substr(2 * 16388, 10), "00000000ee");
}

TEST(Relaxation, AlignmentSkipLimitAndOddPatternGap) {
  scratch_dir dir;
  // 3 bytes then an alignment to 8 that may skip 4: no gap; then 5 bytes
  // facing a 2-byte pattern: the gap of 3 is cut to 2 with an error.
  write_test::assembly a = assemble(dir, ".data\n.byte 1,2,3\n.balign 8,,4\n.byte 4\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "01020304");
  a = assemble(dir, ".data\n.byte 1,2,3,4,5\n.balignw 8, 0x1234\n.byte 9\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: alignment padding (3 bytes) not a multiple of 2"))
      << a.run.err;
  EXPECT_FALSE(dir.exists("t.o"));
}

TEST(Relaxation, OrgBackwardsIsAnErrorAndAShrinkingOrgIsNot) {
  scratch_dir dir;
  write_test::assembly a = assemble(dir, ".data\n.long 1, 2, 3\n.org 4\n.byte 1\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: attempt to move .org backwards")) << a.run.err;
  EXPECT_EQ(a.run.err.find("backwards"), a.run.err.rfind("backwards")) << "one message";

  // The LEB128 before the org grows to 2 bytes once the org is sized: the
  // org gives back the byte instead of failing.
  a = assemble(dir, ".data\n.uleb128 .Lb-.La\n.La:\n.org 0x100\n.Lb:\n.byte 7\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string bytes = a.object.bytes(".data");
  ASSERT_EQ(bytes.size(), 2u * 0x101);
  EXPECT_EQ(bytes.substr(0, 4), "fe01");
  EXPECT_EQ(bytes.substr(2 * 0x100), "07");
}

TEST(Relaxation, SpaceOfASymbolicSize) {
  scratch_dir dir;
  // .space takes a count known only later; .fill one that relaxation
  // decides (its undefined symbols count as zero).
  write_test::assembly a = assemble(
      dir, ".data\n.space n, 0x11\n.La: .byte 1, 2\n.balign 4\n.Lb: .fill .Lb-.La, 2, 0x2233\n"
           ".fill n, 1, 9\nn = 3\n.byte 4\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "11111101020000002233223322332233223304");
  EXPECT_TRUE(has(a.run.err, "t.s:6: Warning: symbol \"n\" undefined; zero assumed")) << a.run.err;
  a = assemble(dir, ".data\n.space n\n.byte 1\nn = -2\n");
  EXPECT_TRUE(has(a.run.err, "t.s:2: Warning: .space or .fill with negative value, ignored"))
      << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "01");
  a = assemble(dir, ".data\n.space u\n.byte 1\n");
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: .space specifies non-absolute value")) << a.run.err;
}

TEST(Writer, ErrorsWithoutZKeepNoObject) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".data\n.err\n.long 1\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: .err encountered")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "generating")) << a.run.err;
  EXPECT_FALSE(dir.exists("t.o"));
}

TEST(Writer, WithZOneErrorGivesTheSummaryAndStopsBeforeTheLibrary) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".data\n.err\n.long 1\n", {"-Z"});
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s: Warning: 1 error, 0 warnings, generating bad object file"))
      << a.run.err;
  // Kept, but nothing was laid out or written into it.
  ASSERT_TRUE(dir.exists("t.o"));
  EXPECT_EQ(dir.read("t.o"), "");
}

TEST(Writer, WithZAnErrorWhileWritingLeavesContentsWithoutHeaders) {
  scratch_dir dir;
  // The error comes from the relocation pass, after the layout: the
  // contents are written, the headers are not.
  const write_test::assembly a =
      assemble(dir, ".data\n.int 0x11223344\n.reloc 2, R_PPC_ADDR32, x\n.balign 8\n", {"-Z"});
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: reloc not within (fixed part of) section")) << a.run.err;
  ASSERT_TRUE(dir.exists("t.o"));
  const std::string bytes = dir.read("t.o");
  EXPECT_TRUE(has(bytes, "\x11\x22\x33\x44"));
  EXPECT_EQ(bytes.substr(0, 4), std::string(4, '\0')) << "no ELF header";
}

TEST(Writer, WithZWarningsAloneStillWriteTheObject) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".data\n.warning\n.warning \"w\"\n.long 1\n", {"-Z"});
  EXPECT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "Warning: 0 errors, 2 warnings, generating bad object file"))
      << a.run.err;
  ASSERT_TRUE(a.object.ok) << a.object.error;
  EXPECT_EQ(a.object.bytes(".data"), "00000001");
}

class WriterFixture : public core_test::core_fixture {};

TEST_F(WriterFixture, WithoutZTheSummaryIsFatal) {
  const korvo_test::run_result r = korvo_test::run_in_child([] {
    flag_always_generate_output = 0;
    error_count = 2;
    warning_count = 1;
    write_object_file();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Fatal error: 2 errors, 1 warning, no object file generated")) << r.err;
}

TEST(Writer, AnErrorFoundWhileWritingStopsIt) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".data\n.byte 1\n.byte x\nx = 256\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: value of 256 too large for field of 1 bytes at 1"))
      << a.run.err;
  EXPECT_FALSE(dir.exists("t.o"));
  const write_test::assembly fits = assemble(dir, ".data\n.byte x\nx = 200\n");
  ASSERT_EQ(fits.run.status, 0) << fits.run.err;
  EXPECT_EQ(fits.object.bytes(".data"), "c8");
}

TEST(Writer, KeepLocalsKeepsLocalLabels) {
  scratch_dir dir;
  const char* source = ".data\n.long 1\n.Ll: .long .Ll\nx: .long 0\n";
  write_test::assembly a = assemble(dir, source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_FALSE(a.object.has_symbol(".Ll"));
  EXPECT_TRUE(a.object.has_symbol("x"));
  EXPECT_EQ(a.object.relocs_of(".data"), "00000004 1 .data+4\n");
  a = assemble(dir, source, {"-L"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.symbol(".Ll"), ".Ll 00000004 0 NOTYPE LOCAL .data");
  EXPECT_EQ(a.object.relocs_of(".data"), "00000004 1 .data+4\n");
}

TEST(Writer, StripLocalAbsoluteDropsLocalConstants) {
  scratch_dir dir;
  const char* source = "x = 5\n.globl g\ng = 6\n.data\n.long x, g\n";
  write_test::assembly a = assemble(dir, source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.symbol("x"), "x 00000005 0 NOTYPE LOCAL ABS");
  EXPECT_TRUE(a.object.has_symbol("g"));
  a = assemble(dir, source, {"--strip-local-absolute"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_FALSE(a.object.has_symbol("x"));
  EXPECT_EQ(a.object.symbol("g"), "g 00000006 0 NOTYPE GLOBAL ABS");
  EXPECT_EQ(a.object.bytes(".data"), "0000000500000006");
  EXPECT_EQ(a.object.relocs_of(".data"), "");
}

TEST(Writer, ReadonlyDataInTextMovesTheDataBytes) {
  scratch_dir dir;
  const char* source = ".text\n.long 1\n.data\n.long 2\nd: .long d\n.text\n.long 3\n";
  const write_test::assembly a = assemble(dir, source, {"-R"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // .data is subsection 1000 of .text, after the text, and its labels
  // belong to .text.
  EXPECT_EQ(a.object.bytes(".text"), "00000001000000030000000200000000");
  EXPECT_EQ(a.object.section(".data")->size, 0u);
  EXPECT_EQ(a.object.relocs_of(".text"), "0000000c 1 .text+c\n");
}

TEST(Writer, ReadonlyDataInTextAppendsTheDataSection) {
  scratch_dir dir;
  // Bytes that .section put into .data itself are appended to .text; their
  // labels keep .data, and the relocations go with the bytes.
  const char* source = ".section .data\n.int 2\nd: .int d\n.text\n.int 1\n";
  const write_test::assembly a = assemble(dir, source, {"-R"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".text"), "000000010000000200000000");
  EXPECT_EQ(a.object.section(".data")->size, 0u);
  EXPECT_EQ(a.object.relocs_of(".text"), "00000008 1 .data+8\n");
  EXPECT_EQ(a.object.relocs_of(".data"), "");
}

TEST(Writer, EquatedUndefinedSymbolsAreNamedByTheirTarget) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".data\nalias = target + 4\n.long alias\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_FALSE(a.object.has_symbol("alias"));
  EXPECT_TRUE(a.object.has_symbol("target"));
  EXPECT_EQ(a.object.relocs_of(".data"), "00000000 1 target+4\n");
}

TEST(Writer, UndefinedLocalLabelIsReported) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".data\n.long 7f\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "Error: local label `\"7\" (instance number 1 of a fb label)' is not defined"))
      << a.run.err;
}

TEST(Writer, DifferenceAcrossSectionsCannotBeResolved) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".text\nt: .long 0\n.data\nd: .long d-t\n.long -t\n");
  EXPECT_EQ(a.run.status, 1);
  // The add symbol has become its section's symbol by then.
  EXPECT_TRUE(has(a.run.err, "t.s:4: Error: can't resolve `.data' {.data section} - `t' {.text section}"))
      << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:5: Error: can't resolve `0' {*ABS* section} - `t' {.text section}"))
      << a.run.err;
}

TEST(Relocations, RelocRequestsTakeTheirPlaceAmongFixups) {
  scratch_dir dir;
  // Each request waits for the first fix-up relocation with a higher
  // address; the requests keep their source order among themselves.
  const write_test::assembly a = assemble(
      dir,
      ".data\n.long a\n.reloc 8, R_PPC_ADDR32, b\n.long c\n.reloc 0, R_PPC_NONE\n.long e\n"
      ".long f\n.reloc 14, R_PPC_ADDR16, g+2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.relocs_of(".data"),
            "00000000 1 a+0\n"
            "00000004 1 c+0\n"
            "00000008 1 e+0\n"
            "00000008 1 b+0\n"
            "00000000 0 0\n"
            "0000000c 1 f+0\n"
            "0000000e 3 g+2\n");
}

TEST(Relocations, RelocAgainstALocalLabelUsesTheSectionSymbol) {
  scratch_dir dir;
  const write_test::assembly a =
      assemble(dir, ".data\n.long 0\n.Lt: .long 0\n.reloc 0, R_PPC_ADDR32, .Lt+1\n.reloc .Lt, R_PPC_REL32, 9\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.relocs_of(".data"), "00000000 1 .data+5\n00000004 26 9\n");
}

TEST(Relocations, RelocStraddlingTheEndOfAFixedPartIsSkipped) {
  scratch_dir dir;
  const write_test::assembly a =
      assemble(dir, ".data\n.long 1\n.reloc 2, R_PPC_ADDR32, x\n.balign 8\n.reloc 9, R_PPC_ADDR16, x\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: reloc not within (fixed part of) section")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:5: Error: reloc not within (fixed part of) section")) << a.run.err;
}

TEST(Relocations, RelocErrors) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, ".data\n.reloc\n.reloc 0\n.reloc 0, R_PPC_NO_SUCH\n.reloc 0, R_PPC_ADDR32, 0x123456789abcdef0123\n"
           ".long 0\n");
  EXPECT_EQ(a.run.status, 1);
  for (const char* m : {"t.s:2: Error: missing or bad offset expression", "t.s:3: Error: missing reloc type",
                        "t.s:4: Error: unrecognized reloc type", "t.s:5: Error: bad reloc expression"})
    EXPECT_TRUE(has(a.run.err, m)) << m << "\n" << a.run.err;
  // Found only by the writer, at the request's place.
  const write_test::assembly w =
      assemble(dir, ".data\n.long 0\n.reloc u, R_PPC_ADDR32\n");
  EXPECT_EQ(w.run.status, 1);
  EXPECT_TRUE(has(w.run.err, "t.s:3: Error: invalid offset expression")) << w.run.err;
}

TEST_F(WriterFixture, FixupOutsideItsFragmentIsSkippedAfterTheError) {
  const korvo_test::run_result r = korvo_test::run_in_child([] {
    subseg_set(data_section, 0);
    asm_frag* frag = frag_now;
    frag_more(4);
    // Two of its four bytes lie past the fragment's fixed part.
    fix_new(frag, 2, 4, symbol_find_or_make("ext"), 0, 0, OBX_RELOC_32);
    subsegs_finish();
    write_object_file();
    printf("relocs %u\n", data_section->reloc_count);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "t.s:3: Error: internal error: fixup not contained within frag")) << r.err;
  EXPECT_EQ(r.out, "relocs 0\n");
}

TEST_F(WriterFixture, FixupsBeforeAndAfterChainsJoinEndInTheSectionList) {
  subseg_set(data_section, 1);
  frag_more(4);
  asm_fixup* later_chain = fix_new(frag_now, 0, 4, nullptr, 1, 0, OBX_RELOC_32);
  subseg_set(data_section, 0);
  frag_more(4);
  asm_fixup* first_chain = fix_new(frag_now, 0, 4, nullptr, 2, 0, OBX_RELOC_32);
  subsegs_finish();
  chain_frchains_together(stdoutput, data_section, nullptr);
  asm_section_info* info = asm_section_info_of(data_section);
  EXPECT_EQ(info->fix_root, first_chain);
  EXPECT_EQ(first_chain->next, later_chain);
  subseg_change(data_section, 0);
  asm_fixup* after = fix_new(frag_now, 0, 4, nullptr, 4, 0, OBX_RELOC_32);
  EXPECT_EQ(later_chain->next, after);
  EXPECT_EQ(info->fix_tail, after);
  frags_chained = false;
}

}  // namespace
