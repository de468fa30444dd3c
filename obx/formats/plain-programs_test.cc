// The plain formats through the programs: sorvane recognises an Intel hex
// image by itself and raw binary when named; tolvi lists and extracts an
// archive whose first member is an Intel hex file. That archive's ELF
// recogniser matches only partially at first (its first member belongs to
// another vector) and is run again, taken as named, to set it up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "obx/archive/archive.h"
#include "obx/formats/formats-test-support.h"

namespace {

using namespace plain_testing;

// The programs are built beside this test binary's folder.
std::string program(const char* name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "tarvik" / name).string();
}

#define NEED_PROGRAM(name) \
  ASSERT_TRUE(std::filesystem::exists(program(name))) << program(name) << " is not built"

TEST(PlainPrograms, SorvaneRecognisesIntelHexAndNamedBinary) {
  PLAIN_NEED_PROG();
  NEED_PROGRAM("sorvane");
  const prog_files& p = prog();
  obx_testing::command_result r =
      run_in(p.dir.dir(), "'" + program("sorvane") + "' -e prog.hex " + hex_text(p.entry));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "??:0\n");
  r = run_in(p.dir.dir(), "'" + program("sorvane") + "' -b binary -e prog.bin 0x10");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "??:0\n");
  // Not named, raw binary is not recognised.
  r = run_in(p.dir.dir(), "'" + program("sorvane") + "' -e prog.bin 0x10");
  EXPECT_EQ(r.status, 1) << r.output;
}

class HexFirstArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.file("t.c", "int counter = 7;\nint add(int a, int b) { return a + b + counter; }\n");
    PLAIN_RUN_OK(dir_.dir(), llvm("clang") + " --target=powerpc-unknown-linux-gnu -O1 -c t.c");
    PLAIN_RUN_OK(dir_.dir(), llvm("llvm-objcopy") + " -O ihex t.o t.hex");
    PLAIN_RUN_OK(dir_.dir(), llvm("llvm-ar") + " rcs bad.a t.hex t.o");
  }
  scratch_dir dir_{"obx-hex-archive"};
};

TEST_F(HexFirstArchive, RecognisedAsAnAmigaosArchive) {
  obx_handle a(obx_openr(keep_name(dir_.path("bad.a")), nullptr));
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(obx_check_format(a.get(), OBX_FORMAT_ARCHIVE)) << obx_errmsg(obx_get_error());
  EXPECT_EQ(a->target, &obx_elf32_amigaos_vec);
  ASSERT_NE(obx_ardata(a.get()), nullptr);
  EXPECT_TRUE(a->has_index);
  EXPECT_TRUE(a->target_defaulted);
  obx* first = obx_openr_next_archived_file(a.get(), nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(obx_check_format(first, OBX_FORMAT_OBJECT));
  EXPECT_EQ(first->target, &ihex_vec);
  // Claimed, the member is the caller's to close.
  obx_close(first);
}

// The recogniser runs three times: defaulted, it finds the first member
// of another vector (a partial match); chosen, it is run again as it was;
// failing that way again, it is run taken as named, and then succeeds.
std::vector<bool> archive_runs;
const obx_target* recording_archive_p(obx* aobx) {
  archive_runs.push_back(aobx->target_defaulted);
  return obx_generic_archive_p(aobx);
}

TEST_F(HexFirstArchive, ChosenRecogniserRunsAgainTakenAsNamed) {
  obx_target amigaos = obx_elf32_amigaos_vec;
  amigaos.check_format[OBX_FORMAT_ARCHIVE] = recording_archive_p;
  const obx_target* vectors[] = {&amigaos, nullptr};
  const obx_target* associated[] = {nullptr};
  obx_handle a(obx_openr(keep_name(dir_.path("bad.a")), nullptr));
  ASSERT_NE(a, nullptr);
  a->target = &amigaos;
  archive_runs.clear();
  ASSERT_TRUE(_obx_check_format_matches_over(a.get(), OBX_FORMAT_ARCHIVE, nullptr,
                                             {vectors, &amigaos, associated}))
      << obx_errmsg(obx_get_error());
  EXPECT_EQ(archive_runs, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(a->target_defaulted);
  EXPECT_EQ(a->target, &amigaos);
  EXPECT_NE(obx_ardata(a.get()), nullptr);
  // Closed here, while the vector it points at still exists.
  a.reset();
}

TEST_F(HexFirstArchive, TolviListsAndExtractsBoth) {
  NEED_PROGRAM("tolvi");
  obx_testing::command_result t = run_in(dir_.dir(), "'" + program("tolvi") + "' t bad.a");
  EXPECT_EQ(t.status, 0) << t.output;
  obx_testing::command_result llvm_t = run_in(dir_.dir(), llvm("llvm-ar") + " t bad.a");
  EXPECT_EQ(t.output, llvm_t.output);
  EXPECT_EQ(t.output, "t.hex\nt.o\n");

  std::filesystem::create_directory(dir_.path("x"));
  obx_testing::command_result x = run_in(dir_.path("x"), "'" + program("tolvi") + "' x ../bad.a");
  EXPECT_EQ(x.status, 0) << x.output;
  PLAIN_RUN_OK(dir_.dir(), "cmp t.hex x/t.hex && cmp t.o x/t.o");
}

}  // namespace
