// Round trips over llvm's bytes: the Intel hex file of llvm-objcopy, read
// by the library, written as S-records and as Tektronix hex, read back and
// written as raw binary, is llvm-objcopy's raw image of the same program.
#include <gtest/gtest.h>

#include <string>

#include "obx/formats/formats-test-support.h"

namespace {

using namespace plain_testing;

TEST(PlainRoundTrip, IntelHexThroughEachFormatToBinary) {
  PLAIN_NEED_PROG();
  const prog_files& p = prog();
  scratch_dir dir("obx-plain-trip");
  obx_handle hex = open_object(p.hex);
  ASSERT_NE(hex, nullptr);
  for (const char* target : {"srec", "tekhex"}) {
    SCOPED_TRACE(target);
    const std::string middle = dir.path(std::string("prog.") + target);
    ASSERT_TRUE(copy_image(hex.get(), middle, target)) << obx_errmsg(obx_get_error());
    obx_handle back = open_object(middle);
    ASSERT_NE(back, nullptr) << obx_errmsg(obx_get_error());
    EXPECT_STREQ(back->target->name, target);
    const std::string bin = dir.path(std::string("prog-") + target + ".bin");
    ASSERT_TRUE(copy_image(back.get(), bin, "binary")) << obx_errmsg(obx_get_error());
    EXPECT_EQ(read_file(bin), p.bin_bytes);
  }
}

}  // namespace
