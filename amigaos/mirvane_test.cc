/*
 * Runs the mirvane program as a child process inside a scratch directory and compares its exit
 * status and printed text exactly. What a test creates there before the run decides how far the
 * program gets: no "PROGDIR:" stops it at the mount, and a missing or empty "books" gives the
 * enumeration message. A failing start needs a separate program, since no directory layout brings
 * it about.
 */
#include <gtest/gtest.h>

#include "amigaos/scratch-test-support.h"

namespace {

using amigaos_test::run_program;
using amigaos_test::scratch_dir;

// The installed library mounts "PROGDIR:" as a path relative to the
// working directory, so a directory of that name stands in for it.
amigaos_test::run_result run_in(const scratch_dir& dir, const char* program = MIRVANE_PROGRAM) {
  return run_program(program, {}, {.input = {}, .env = {}, .dir = dir.path()});
}

TEST(Mirvane, ListsTheBooksOfTheProgramDirectory) {
  scratch_dir dir;
  dir.mkdir("PROGDIR:");
  dir.mkdir("PROGDIR:/books");
  dir.write("PROGDIR:/books/a.txt", "a book");
  amigaos_test::run_result run = run_in(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "\n"
            "PHYSFS_init() success!\n"
            " * We've got [a.txt].\n"
            "PHYSFS_deinit() success!\n");
  EXPECT_EQ(run.err, "");
}

TEST(Mirvane, AnEmptyOrMissingBooksDirectoryIsReported) {
  for (bool make_books : {true, false}) {
    SCOPED_TRACE(make_books ? "empty" : "missing");
    scratch_dir dir;
    dir.mkdir("PROGDIR:");
    if (make_books) dir.mkdir("PROGDIR:/books");
    amigaos_test::run_result run = run_in(dir);
    EXPECT_EQ(run.status, 0);
    // Both cases print the same text, because the program handles a null list and an empty one in
    // a single branch.
    EXPECT_EQ(run.out,
              "\n"
              "PHYSFS_init() success!\n"
              "[PhysFS]: Error: Failed to enumerate filenames in directory 'books'\n"
              "PHYSFS_deinit() success!\n");
  }
}

TEST(Mirvane, WithoutTheProgramDirectoryItEndsWithStatusOne) {
  scratch_dir dir;
  amigaos_test::run_result run = run_in(dir);
  EXPECT_EQ(run.status, 1);
  // The expected text ends without a newline, as the program's mount message has none.
  EXPECT_EQ(run.out,
            "\n"
            "PHYSFS_init() success!\n"
            "[PhysFS]: unsuccessfully mounted base PROGDIR: folder. Error code: 11");
}

TEST(Mirvane, AFailedStartPrintsTheReason) {
  scratch_dir dir;
  amigaos_test::run_result run = run_in(dir, MIRVANE_FAIL_INIT_PROGRAM);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "\nPHYSFS_init() failed!\n  reason: (null).\n");
}

}  // namespace
