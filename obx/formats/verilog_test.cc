// Verilog hex: the hand-checked dump of 20 bytes, blocks in address order,
// the range check, and srec_cat reading the dump of the test program.
#include "obx/formats/verilog.h"

#include <gtest/gtest.h>

#include <string>

#include "obx/formats/formats-test-support.h"

namespace {

using namespace plain_testing;

// Checks the writer by comparing whole output files with expected text, then has srec_cat convert
// a dump back to binary. The fixture gives each test its own scratch directory, and output is read
// only after close_output, which is when the blocks are written.
class VerilogWrite : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path("out.vmem"); }
  scratch_dir dir_{"obx-verilog"};
};

TEST_F(VerilogWrite, HandCheckedDump) {
  obx* out = new_output(path(), "verilog");
  ASSERT_NE(out, nullptr);
  obx_section* high = add_section(out, ".high", 0x200, "\xab");
  obx_section* low = add_section(out, ".low", 0x100, counting_bytes(20));
  // Without SEC_LOAD this section is accepted by write_section yet must not show up in the dump.
  obx_section* bss = add_section(out, ".nl", 0x300, "zz", SEC_ALLOC | SEC_HAS_CONTENTS);
  // The higher address goes in first, so the expected text also proves the reordering.
  ASSERT_TRUE(write_section(out, high, "\xab"));
  ASSERT_TRUE(write_section(out, low, counting_bytes(20)));
  ASSERT_TRUE(write_section(out, bss, "zz"));
  ASSERT_TRUE(close_output(out));
  EXPECT_EQ(read_file(path()),
            "@00000100\r\n"
            "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n"
            "10 11 12 13 \r\n"
            "@00000200\r\n"
            "AB \r\n");
}

TEST_F(VerilogWrite, AddressesBeyond32BitsFailTheClose) {
  // The first start is itself past 32 bits; the second crosses over after 16 of its 32 bytes. Both
  // report 0x100000000, the first address that does not fit.
  for (obx_vma where : {obx_vma{0x100000000}, obx_vma{0xfffffff0}}) {
    obx* out = new_output(path(), "verilog");
    ASSERT_NE(out, nullptr);
    obx_section* s = add_section(out, ".s", where, counting_bytes(32));
    ASSERT_TRUE(write_section(out, s, counting_bytes(32)));
    capture_reports reports;
    EXPECT_FALSE(close_output(out));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_EQ(reports.joined(),
              path() + ": address 0x0000000100000000 out of range for Verilog hex file|");
    // The file stays empty because the range check precedes all output.
    EXPECT_EQ(read_file(path()), "");
  }
}

TEST(VerilogVector, WritesOnly) {
  EXPECT_TRUE(verilog_vec.check_format[OBX_FORMAT_OBJECT] == _obx_dummy_target);
  scratch_dir dir("obx-verilog-v");
  obx* out = new_output(dir.path("v"), "verilog");
  ASSERT_NE(out, nullptr);
  // Starting from a PowerPC entry makes the reset to the default visible.
  out->arch_info = &obx_powerpc_archs[1];
  EXPECT_TRUE(out->target->set_arch_mach(out, obx_arch_unknown, 5));
  EXPECT_EQ(out->arch_info, &obx_default_arch_struct);
  EXPECT_TRUE(out->target->set_arch_mach(out, obx_arch_powerpc, 0));
  EXPECT_EQ(obx_get_arch(out), obx_arch_powerpc);
  EXPECT_TRUE(close_output(out));
  // With no blocks queued, not even an address line is written.
  EXPECT_EQ(read_file(dir.path("v")), "");
}

TEST(VerilogWithSrecCat, ObxWritesSrecCatReads) {
  PLAIN_NEED_PROG();
  const prog_files& p = prog();
  scratch_dir dir("obx-verilog-cat");
  obx_handle in = open_object(p.prog);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(copy_image(in.get(), dir.path("prog.vmem"), "verilog"));
  // The negative offset moves p.low to address zero, so the binary carries no leading gap and can
  // be compared directly.
  PLAIN_RUN_OK(dir.dir(),
               "srec_cat prog.vmem -VMem -offset -" + hex_text(p.low) + " -o out.bin -binary");
  EXPECT_EQ(read_file(dir.path("out.bin")), p.bin_bytes);
}

}  // namespace
