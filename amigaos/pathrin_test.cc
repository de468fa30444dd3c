/*
 * Checks the path conversion twice over: by calling Path2Amiga directly, and by running the
 * pathrin program and comparing what it prints. The direct calls share one static buffer, so a
 * result has to be compared or copied before the next call overwrites it.
 */
#include "amigaos/pathrin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "amigaos/scratch-test-support.h"

namespace {

TEST(Pathrin, ConvertsUnixPathsToAmigaDosForm) {
  struct row {
    const char* path;
    const char* amiga;
  };
  // In "x/a/../b" the ".." removes "a/..", which leaves "x//b"; the empty component then goes too,
  // giving "x/b".
  const row rows[] = {
      {"Work:/dir/file", "Work:dir/file"},
      {"dir/./file", "dir/file"},
      {"dir//file", "dir/file"},
      {"x/a/../b", "x/b"},
      {"Work:a/../b", "Work:b"},
      // "/.." undoes the whole component before it, also the first one.
      {"a/../b", "b"},
      {"/a/../b", "/b"},
      {":a/../b", ":b"},
      {"/../x", "/x"},
      {"a/b/..", "a/b/.."},
      {"/x", "/x"},
      {"a/b/../../c", "c"},
      {"x/a/b/../../c", "x/c"},
      {"Work:/a/./b//c/../d", "Work:a/b/d"},
      {"DH0:/", "DH0:"},
      {"a/./../b", "b"},
      {"file", "file"},
      {"/", "/"},
      {"a/.", "a/."},
  };
  for (const row& r : rows) {
    const char* converted = Path2Amiga(r.path);
    ASSERT_NE(converted, nullptr) << r.path;
    EXPECT_STREQ(converted, r.amiga) << r.path;
  }
}

TEST(Pathrin, EmptyNullAndOverlongPaths) {
  const char* empty = "";
  // EXPECT_EQ on two char pointers compares addresses, not text, so an equal copy would fail here.
  EXPECT_EQ(Path2Amiga(empty), empty) << "the caller's own string comes back";
  EXPECT_EQ(Path2Amiga(nullptr), nullptr);
  // 4095 characters and the terminator fill the 4096-byte buffer exactly.
  const std::string longest = std::string(4094, 'a') + "/";
  ASSERT_EQ(longest.size(), 4095u);
  EXPECT_EQ(std::string(Path2Amiga(longest.c_str())), longest);
  // 2 + 4089 + 4 characters make 4095. The limit applies to the path as given, however short its
  // converted form is.
  const std::string collapsing = "x/" + std::string(4089, 'b') + "/../";
  ASSERT_EQ(collapsing.size(), 4095u);
  EXPECT_STREQ(Path2Amiga(collapsing.c_str()), "x/");
  // One more character makes 4096, which leaves no room for the terminator.
  EXPECT_EQ(Path2Amiga((longest + "b").c_str()), nullptr);
}

TEST(Pathrin, EachConversionStartsFromAClearedBuffer) {
  const std::string long_path = "Work:/" + std::string(3000, 'l') + "/./end";
  const char* first = Path2Amiga(long_path.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first), "Work:" + std::string(3000, 'l') + "/end");
  const char* second = Path2Amiga("a//b");
  EXPECT_EQ(second, first) << "one static buffer";
  EXPECT_STREQ(second, "a/b");
  // The first result left thousands of characters in the buffer. Zeros from index 3 to the end
  // show that it was cleared, not just terminated after "a/b".
  for (size_t i = std::strlen(second); i < 4096; ++i) ASSERT_EQ(second[i], '\0') << i;
  EXPECT_STREQ(Path2Amiga("x/a/../b"), "x/b");
}

TEST(Pathrin, ProgramPrintsOneLinePerArgument) {
  using amigaos_test::run_program;
  amigaos_test::run_result usage = run_program(PATHRIN_PROGRAM, {});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.out, std::string("Usage ") + PATHRIN_PROGRAM +
                           " PATH\nTo see conversion from Unix style to Amiga\n");

  const std::string too_long(4096, 'p');
  // The empty argument prints as an empty result, and the overlong one gets its own message
  // without stopping the arguments after it.
  amigaos_test::run_result run =
      run_program(PATHRIN_PROGRAM, {"Work:/dir/./file", "", "x/a/../b", too_long, "/a/../b"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\"Work:/dir/./file\" => \"Work:dir/file\"\n"
                     "\"\" => \"\"\n"
                     "\"x/a/../b\" => \"x/b\"\n"
                     "\"" + too_long + "\" => (path too long)\n"
                     "\"/a/../b\" => \"/b\"\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
