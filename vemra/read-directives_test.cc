// The alignment, section, space, fill, org, structure and link-once
// directives, on the bytes and messages of whole assemblies.
#include <gtest/gtest.h>

#include <string>

#include "obx/section.h"
#include "vemra/core-test-support.h"
#include "vemra/korvo-test-support.h"
#include "vemra/read.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::scratch_dir;
using write_test::assemble;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct directive_case {
  const char* source;    // after ".data"
  const char* bytes;     // .data as hex
  const char* messages;  // "" for none
};

const directive_case directive_cases[] = {
    {".byte 1\n.align 3\n.byte 2", "010000000000000002", ""},
    {".byte 1\n.balign 8\n.byte 2", "010000000000000002", ""},
    {".byte 1\n.balign 12\n.byte 2", "0100000002", "t.s:3: Error: alignment not a power of 2"},
    {".align 40", "", "t.s:2: Warning: alignment too large: 31 assumed"},
    {".byte 1\n.balignw 4, 0x1234\n.byte 2", "0100123402",
     "t.s:3: Error: alignment padding (3 bytes) not a multiple of 2"},
    {".short 1\n.balignw 4, 0x1234\n.byte 2", "0001123402", ""},
    {".int 1\n.byte 1\n.balignl 8\n.byte 2", "000000010100000002",
     "t.s:4: Warning: expected fill pattern missing"},
    {".byte 1\n.p2alignl 3, 0xaabbccdd\n.byte 2", "010000000000000002",
     "t.s:3: Error: alignment padding (7 bytes) not a multiple of 4"},
    {".int 1\n.p2alignl 3, 0xaabbccdd\n.byte 2", "00000001aabbccdd02", ""},
    {".byte 1\n.balign 4,,2\n.byte 2\n.balign 4,,2\n.byte 3", "0102000003", ""},
    {".byte 1\n.balign 4, 0xff, 3\n.byte 2", "01ffffff02", ""},
    {".byte 1\n.align\n.byte 2", "0102", ""},
    {".fill 2, 8, 0x11223344", "11223344000000001122334400000000", ""},
    {".fill 1, 9, 1", "0000000100000000", "t.s:2: Warning: .fill size clamped to 8"},
    {".fill 1, -1, 1\n.byte 5", "05", "t.s:2: Warning: size negative; .fill ignored"},
    {".fill -1\n.byte 5", "05", "t.s:2: Warning: repeat < 0; .fill ignored"},
    {".fill 3\n.fill 2, 3, 0x123456", "000000123456123456", ""},
    {".space 4, 0x100", "00000000", "t.s:2: Warning: value 0x100 truncated to 0x0"},
    {".space 0\n.byte 1", "01", "t.s:2: Warning: .space repeat count is zero, ignored"},
    {".space 2, -1\n.ds.w 2\n.ds.l 1, 0\n.dcb.b 2, 7", "ffff0000000000000000" "0707", ""},
    {".ds.w 1, 0x102", "0102", ""},
    {".ds.x 1", "000000000000000000000000", ""},
    {".space 2, x\nx = 9", "0909", ""},
    {".space n, 0x100\nn = 2", "", "t.s:2: Error: unsupported variable size or fill value"},
    {".int 1\n.org 8, 0xaa\n.int 2", "00000001aaaaaaaa00000002", ""},
    {".int 1\n. = 6\n.byte 2", "00000001000002", ""},
    {".org u\n", "", "t.s:2: Warning: symbol \"u\" undefined; zero assumed"},
    {".text\nt:\n.data\n.org t+4\n", "", "t.s:5: Error: invalid segment \".text\""},
};

// The instantiated suite registers as Cases/GenericDirectives, so the plain TESTs further down can
// use the same name without sharing this fixture.
class GenericDirectives : public ::testing::TestWithParam<directive_case> {};

TEST_P(GenericDirectives, GiveTheseBytes) {
  scratch_dir dir;
  const directive_case& c = GetParam();
  const write_test::assembly a = assemble(dir, std::string(".data\n") + c.source + "\n");
  if (c.messages[0] == '\0')
    EXPECT_EQ(a.run.err, "");
  else
    EXPECT_TRUE(has(a.run.err, c.messages)) << a.run.err;
  // The branch follows the output, not the table: a warning alone must still give status 0 and the
  // listed bytes, while an error must give status 1.
  if (!has(a.run.err, "Error:")) {
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.object.bytes(".data"), c.bytes) << c.source;
  } else {
    EXPECT_EQ(a.run.status, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GenericDirectives, ::testing::ValuesIn(directive_cases),
                         [](const ::testing::TestParamInfo<directive_case>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(GenericDirectives, AlignmentIsRecordedForTheSection) {
  scratch_dir dir;
  // `.p2align` takes a power, so 4 means 16 bytes, while `.balign 2` means 2. The text section
  // gets no data, yet its alignment is recorded.
  const write_test::assembly a = assemble(dir, ".data\n.byte 1\n.p2align 4\n.text\n.balign 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.section(".data")->align, 16u);
  EXPECT_EQ(a.object.section(".text")->align, 2u);
}

TEST(GenericDirectives, StructureOffsetsInTheAbsoluteSection) {
  scratch_dir dir;
  // field1 is 8, field2 is 8 + 4 = 0x0c and field3 adds three 2-byte units for 0x12. After
  // `.offset 2`, the `.int 0` stores nothing but moves the offset by 4, so f4 is 6.
  const write_test::assembly a = assemble(
      dir, ".struct 8\nfield1: .space 4\nfield2: .ds.w 3\nfield3:\n.data\n.int field1, field2, field3\n"
           ".offset 2\n.int 0\nf4:\n.text\n.int f4\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "000000080000000c00000012");
  EXPECT_EQ(a.object.bytes(".text"), "00000006");
}

TEST(GenericDirectives, DataInTheAbsoluteSection) {
  scratch_dir dir;
  // The absolute section has no contents, so a nonzero number and a string are errors. The
  // alignment loses its fill with no more than a warning. The `.fill` and `.space` lines run too,
  // but no message of theirs is checked.
  const write_test::assembly a = assemble(
      dir, ".struct\n.int 1\n.ascii \"x\"\n.fill 1, 1, 1\n.space 1, x\n.balign 4, 1\n");
  EXPECT_EQ(a.run.status, 1);
  for (const char* m : {"t.s:2: Error: attempt to store value in absolute section",
                        "t.s:3: Error: strings must be placed into a section",
                        "t.s:6: Warning: ignoring fill value in absolute section"})
    EXPECT_TRUE(has(a.run.err, m)) << m << "\n" << a.run.err;
}

TEST(GenericDirectives, TextAndDataSubsections) {
  scratch_dir dir;
  // Subsections are laid out by number, not by order of appearance: 2, 0, 1 in the source becomes
  // 00 01 02. A plain `.data` means subsection 0, and `.text 3` alone leaves no gap before its
  // byte.
  const write_test::assembly a =
      assemble(dir, ".data 2\n.byte 2\n.data\n.byte 0\n.data 1\n.byte 1\n.text 3\n.byte 3\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "000102");
  EXPECT_EQ(a.object.bytes(".text"), "03");
}

// Calls handlers directly, without an assembler run, by pointing the reader's global pointers at a
// string of its own.
class DirectiveFixture : public core_test::core_fixture {
 protected:
  // Runs a handler on the operand text, as the reader would.
  std::string run(void (*handler)(int), int argument, const char* operands) {
    // The newline ends the statement, which the handlers look for. Both pointers are cleared
    // afterwards so that they do not outlive the text.
    text_ = std::string(operands) + "\n";
    input_line_pointer = text_.data();
    buffer_limit = text_.data() + text_.size();
    std::string m = messages_of([&] { handler(argument); });
    input_line_pointer = nullptr;
    buffer_limit = nullptr;
    return m;
  }
  std::string text_;
};

TEST_F(DirectiveFixture, LinkonceSetsTheKindOfDuplicates) {
  struct linkonce_case {
    const char* operands;
    uint32_t flags;
    const char* message;
  };
  const linkonce_case cases[] = {
      {"", 0x20000, ""},
      {"discard", 0x20000, ""},
      {"one_only", 0x60000, ""},
      {"SAME_SIZE", 0xa0000, ""},
      {"same_contents", 0xe0000, ""},
      {"sometimes", 0x20000, "Warning: unrecognized .linkonce type `sometimes'"},
  };
  // The ELF output has no link-once sections of its own (groups stand for
  // them): every use warns, and the flags are set all the same.
  for (const linkonce_case& c : cases) {
    subseg_set(data_section, 0);
    // The cases share one section. The mask covers the link-once bit 0x20000 and the two kind bits
    // 0xc0000; clearing them makes each row prove that the handler itself sets what is compared.
    obx_set_section_flags(stdoutput, data_section, data_section->flags & ~0xe0000u);
    const std::string m = run(s_linkonce, 0, c.operands);
    EXPECT_EQ(data_section->flags & 0xe0000u, c.flags) << c.operands;
    EXPECT_TRUE(has(m, "Warning: .linkonce is not supported for this object file format")) << m;
    if (c.message[0] != '\0') EXPECT_TRUE(has(m, c.message)) << m;
  }
}

TEST_F(DirectiveFixture, MriSectionsAreNotSupported) {
  // run() is not used here because it clears input_line_pointer, and the test needs to see where
  // the handler left it: at the start of the next line.
  text_ = "foo,x\n.int 1\n";
  input_line_pointer = text_.data();
  buffer_limit = text_.data() + text_.size();
  const std::string m = messages_of([] { s_mri_sect(nullptr); });
  EXPECT_TRUE(has(m, "Error: MRI mode not supported for this target")) << m;
  EXPECT_STREQ(input_line_pointer, ".int 1\n");
  input_line_pointer = nullptr;
  buffer_limit = nullptr;
}

}  // namespace
