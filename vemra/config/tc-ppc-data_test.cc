// The target's side of data fix-ups: the values known when the object is
// written go into the bytes (@ha, @h, @l halves without an overflow error),
// the rest become relocations with the value as addend, and the
// pc-relative and -mrelocatable refusals.
#include <gtest/gtest.h>

#include <string>

#include "vemra/korvo-test-support.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::scratch_dir;
using write_test::assemble;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DataFixups, KnownHalvesGoIntoTheBytes) {
  scratch_dir dir;
  const write_test::assembly a =
      assemble(dir, ".data\n.short x@ha, x@h, x@l\n.short 0\nz: .long z@ha\nx = 0x12348000\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  EXPECT_EQ(a.object.bytes(".data"), "12351234800000000000" "0000");
  // A local label: the section symbol and the label's offset.
  EXPECT_EQ(a.object.relocs_of(".data"), "0000000a 6 .data+8\n");
}

TEST(DataFixups, UnknownValuesBecomeRelocationsWithTheirAddend) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, ".data\n.long y@l\n.long y@tprel\n.int y+4-.\n.byte 1\nz: .int z-.\n.int .-z\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.relocs_of(".data"),
            "00000002 4 y+0\n00000004 73 y+0\n00000008 26 y+4\n");
  // Thread-local by its use.
  EXPECT_TRUE(has(a.object.symbol("y"), " TLS GLOBAL UND")) << a.object.symbol("y");
  // Differences within the section are computed in place.
  EXPECT_EQ(a.object.bytes(".data").substr(2 * 12), "010000000000000004");
}

TEST(DataFixups, PcRelativeByteIsRefused) {
  scratch_dir dir;
  const write_test::assembly a = assemble(dir, ".data\n.byte y - .\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: cannot emit PC relative OBX_RELOC_8 relocation against y"))
      << a.run.err;
}

TEST(DataFixups, RelocatableAcceptsOnlyFixupsInWritableData) {
  scratch_dir dir;
  const write_test::assembly a = assemble(
      dir, ".data\n.long y\n.long y@fixup\n.text\n.long y@fixup\n", {"-mrelocatable"});
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:2: Error: relocation cannot be done when using -mrelocatable"))
      << a.run.err;
  EXPECT_FALSE(has(a.run.err, "t.s:3:")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:5: Error: relocation cannot be done when using -mrelocatable"))
      << a.run.err;
  const write_test::assembly ok = assemble(dir, ".data\n.long y@fixup\n", {"-mrelocatable"});
  ASSERT_EQ(ok.run.status, 0) << ok.run.err;
  EXPECT_EQ(ok.object.relocs_of(".data"), "00000000 1 y+0\n");
}

}  // namespace
