// Frame-advance shrinking of hand-written .eh_frame and .debug_frame data:
// constants, label differences in one fragment and across an alignment,
// the divided form for code alignment 4, and what is left alone (negative
// constants, --traditional-format, undivided differences with alignment 4).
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

// Code at .LFB0 (a nop), .LCFI0 8 bytes later, .LCFI1 after an alignment;
// a CIE with the given code alignment and augmentation, and an FDE whose
// instructions are the advances given.
std::string frame_source(const char* section, int code_align, const char* augmentation,
                         const char* aug_length, const std::string& advances) {
  const bool eh = std::string(section) == ".eh_frame";
  std::string s =
      "\t.text\n.LFB0:\tnop\n\tnop\n.LCFI0:\tnop\n\t.p2align 6\n.LCFI1:\tnop\n.LFE0:\n"
      "\t.section " + std::string(section) + ",\"" + (eh ? "a" : "") + "\",@progbits\n"
      ".Lframe1:\n\t.4byte .LECIE1-.LSCIE1\n.LSCIE1:\n\t.4byte " + (eh ? "0" : "0xffffffff") +
      "\n\t.byte 1\n\t.string \"" + augmentation + "\"\n\t.uleb128 " + std::to_string(code_align) +
      "\n\t.sleb128 -4\n\t.byte 65\n";
  if (augmentation[0] == 'z') s += "\t.uleb128 1\n\t.byte 0x1b\n";
  s += "\t.byte 0xc\n\t.uleb128 1\n\t.uleb128 0\n\t.p2align 2\n.LECIE1:\n"
       ".LSFDE1:\n\t.4byte .LEFDE1-.LASFDE1\n.LASFDE1:\n\t.4byte .LASFDE1-.Lframe1\n";
  s += eh ? "\t.4byte .LFB0-.\n" : "\t.4byte .LFB0\n";
  s += "\t.4byte .LFE0-.LFB0\n";
  s += aug_length;
  s += advances;
  s += "\t.p2align 2\n.LEFDE1:\n";
  return s;
}

// The FDE's instruction bytes: what follows the address range.
std::string fde_instructions(const write_test::assembly& a, const char* section, bool z) {
  const std::string bytes = a.object.bytes(section);
  if (bytes.size() < 8) return "(no CIE) " + bytes;
  // The CIE, then length, CIE pointer, start, range and (with "z") the
  // augmentation length.
  const size_t cie = 4 + std::stoul(bytes.substr(0, 8), nullptr, 16);
  const size_t at = 2 * (cie + 16) + (z ? 2 : 0);
  return at <= bytes.size() ? bytes.substr(at) : "(short) " + bytes;
}

struct shrink_case {
  const char* what;
  const char* section;
  int code_align;
  std::string advances;
  std::vector<std::string> args;
  const char* instructions;  // hex, with the padding
};

TEST(FrameShrinking, RewritesAdvancesIntoTheirShortestForms) {
  const shrink_case cases[] = {
      {"8 bytes, one fragment", ".eh_frame", 1, "\t.byte 0x4\n\t.4byte .LCFI0-.LFB0\n", {}, "480000"},
      {"a constant of 300", ".eh_frame", 1, "\t.byte 0x4\n\t.4byte 300\n", {}, "03012c"},
      {"a constant of 200", ".eh_frame", 1, "\t.byte 0x4\n\t.4byte 200\n", {}, "02c800"},
      {"a constant of 0x12345", ".eh_frame", 1, "\t.byte 0x4\n\t.4byte 0x12345\n", {}, "04000123450000"},
      {"a negative constant", ".eh_frame", 1, "\t.byte 0x4\n\t.4byte -4\n", {}, "04fffffffc0000"},
      {"56 bytes across an alignment", ".eh_frame", 1, "\t.byte 0x4\n\t.4byte .LCFI1-.LCFI0\n", {}, "780000"},
      {"divided, across an alignment", ".eh_frame", 4, "\t.byte 0x4\n\t.4byte (.LCFI1-.LCFI0)/4\n", {}, "4e0000"},
      {"shifted, across an alignment", ".eh_frame", 4, "\t.byte 0x4\n\t.4byte (.LCFI1-.LCFI0)>>2\n", {}, "4e0000"},
      {"undivided with alignment 4", ".eh_frame", 4, "\t.byte 0x4\n\t.4byte .LCFI1-.LCFI0\n", {}, "04000000380000"},
      {"traditional format", ".eh_frame", 1, "\t.byte 0x4\n\t.4byte .LCFI0-.LFB0\n", {"--traditional-format"}, "04000000080000"},
      {"in .debug_frame", ".debug_frame", 1, "\t.byte 0x4\n\t.4byte .LCFI0-.LFB0\n\t.byte 0x4\n\t.4byte 7\n", {}, "48470000"},
  };
  for (const shrink_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    const bool eh = std::string(c.section) == ".eh_frame";
    const std::string source =
        frame_source(c.section, c.code_align, eh ? "zR" : "", eh ? "\t.uleb128 0\n" : "", c.advances);
    const write_test::assembly a = assemble(dir, source, c.args);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_EQ(a.run.err, "");
    EXPECT_EQ(fde_instructions(a, c.section, eh), c.instructions) << a.object.bytes(c.section);
    const korvo_test::run_result v = run_program(
        dir.path(), llvm_tool("llvm-dwarfdump"), {"--verify", eh ? "--eh-frame" : "--debug-frame", "t.o"});
    EXPECT_EQ(v.status, 0) << v.out;
  }
}

TEST(FrameShrinking, SkipsTheAugmentationDataFirst) {
  // A byte-wise augmentation length of 2 and two bytes of data: an advance
  // byte among them is data, the one after them an advance.
  scratch_dir dir;
  const std::string source = frame_source(
      ".eh_frame", 1, "zR", "\t.byte 0x2\n\t.byte 0x4\n\t.byte 0x4\n",
      "\t.byte 0x4\n\t.4byte .LCFI0-.LFB0\n");
  const write_test::assembly a = assemble(dir, source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string bytes = a.object.bytes(".eh_frame");
  EXPECT_TRUE(has(bytes, "020404" "48")) << bytes;
  // Length bits at bit 64 and above are dropped (no shift that far): the
  // length reads as 0 and the advance after it is shrunk.
  const std::string wide = frame_source(
      ".eh_frame", 1, "zR",
      "\t.byte 0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x80,0x01\n",
      "\t.byte 0x4\n\t.4byte .LCFI0-.LFB0\n");
  const write_test::assembly b = assemble(dir, wide);
  ASSERT_EQ(b.run.status, 0) << b.run.err;
  EXPECT_TRUE(has(b.object.bytes(".eh_frame"), "80800148000000")) << b.object.bytes(".eh_frame");
}

TEST(FrameShrinking, LeavesTheCallFrameWritersOwnBytesAlone) {
  // In .debug_frame an escaped advance byte followed by a constant address
  // keeps its four bytes.
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, ".cfi_sections .debug_frame\n.text\n.cfi_startproc\nnop\n.cfi_escape 4\n"
           ".cfi_val_encoded_addr r3, 0, 5\n.cfi_endproc\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_TRUE(has(a.object.bytes(".debug_frame"), "41" "04" "160305" "0300000005")) << a.object.bytes(".debug_frame");
}

}  // namespace
