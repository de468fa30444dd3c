// Separate debug files: the CRC-32, the link section's layout, reading it
// back (malformed ones included), the three candidate places in order with
// the CRC check, and the whole-section reader with its compression states.
// The descriptors carry hand-made ".gnu_debuglink" sections over a fake
// vector; the debug files are real files in a scratch directory.
#include "obx/core/debuglink.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"
#include "obx/core/test-support.h"

namespace {

namespace fs = std::filesystem;

using obx_testing::obx_ptr;
using bytes = std::vector<uint8_t>;

// Runs the whole string through one call with a starting value of 0. Tests that take their
// expected CRC from here would still agree with a consistently wrong function, so the fixed values
// in KnownVectors are what pin the algorithm down.
uint32_t crc_of(const std::string& s) {
  return obx_calc_gnu_debuglink_crc32(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The empty row follows from the two complements: ~0 on entry is undone by ~ on exit when no byte
// is consumed. An empty file therefore has CRC 0, which is also the starting value.
TEST(DebugLinkCrc, KnownVectors) {
  const struct {
    const char* text;
    uint32_t crc;
  } rows[] = {
      {"", 0},
      {"a", 0xe8b7be43},
      {"abc", 0x352441c2},
      {"123456789", 0xcbf43926},
      {"The quick brown fox jumps over the lazy dog", 0x414fa339},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(crc_of(r.text), r.crc);
  }
}

// Chaining works because the function complements the CRC on entry as well as on exit, so a second
// call picks up the register where the first left it. The cuts at 0 and at the full size put an
// empty block first or last, and 8192 is the block size used when checksumming files.
TEST(DebugLinkCrc, RunsOnAcrossBlocks) {
  std::string data;
  // The i * 7 term repeats after 256 bytes; adding i >> 8 shifts each such run by one, so no two
  // runs are alike and a block that is skipped or swapped changes the CRC.
  for (int i = 0; i < 20000; ++i) data += static_cast<char>(i * 7 + (i >> 8));
  const uint32_t whole = crc_of(data);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{8192}, size_t{12345}, data.size()}) {
    SCOPED_TRACE(cut);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    uint32_t crc = obx_calc_gnu_debuglink_crc32(0, p, cut);
    crc = obx_calc_gnu_debuglink_crc32(crc, p + cut, data.size() - cut);
    EXPECT_EQ(crc, whole);
  }
}

// What the fake vector's writer was given.
bytes written;
// Starts at a value that a write at offset 0 cannot leave behind, so a writer that was never
// called is told apart from one called at the start of the section.
file_ptr written_offset = -1;

// The vector takes a plain function pointer, so the result has to go into globals. The bytes must
// be copied here: the fill function frees its buffer as soon as the write returns.
bool capture_contents(obx*, obx_section*, const void* location, file_ptr offset,
                      obx_size_type count) {
  const auto* p = static_cast<const uint8_t*>(location);
  written.assign(p, p + count);
  written_offset = offset;
  return true;
}

// Descriptors are locals of the test bodies and so go before the fixture's members, which lets
// them point at the vector and at the section blocks held here. Tests change the vector's byte
// order, or a section's fields, to steer the code under test.
class DebugLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vec = obx_testing::stub_vector("fake-link");
    vec.set_section_contents = capture_contents;
    // The capture globals outlive the fixture, so they are reset here; otherwise a test that
    // expects no write would see the bytes of an earlier one.
    written.clear();
    written_offset = -1;
    // A fatal failure in SetUp keeps the test body from running. With an empty directory, paths
    // such as dir + "/prog" would land in the file system root.
    ASSERT_FALSE(scratch.dir().empty());
    dir = scratch.dir();
  }

  // A null name gives a descriptor without a file name, which the search must refuse. A given
  // string has to outlive the descriptor, since descriptors do not own their file names.
  obx_ptr make(const std::string* name, obx_direction direction = OBX_DIR_READ) {
    obx_ptr aobx(
        obx_testing::new_fake_obx(&vec, direction, name != nullptr ? name->c_str() : nullptr));
    EXPECT_NE(aobx, nullptr);
    return aobx;
  }

  // A section held in a heap block of exactly its size, so that a read
  // past its end shows.
  obx_section* held_section(obx* aobx, const char* name, const bytes& contents) {
    // SEC_IN_MEMORY makes section reads come from sec->contents; without it they go to the fake
    // vector's reader, which fails.
    obx_section* sec = obx_make_section_with_flags(aobx, name, SEC_HAS_CONTENTS | SEC_IN_MEMORY);
    EXPECT_NE(sec, nullptr);
    // An empty section still gets a one-byte block, while its size stays 0. The copy is skipped
    // then, as an empty vector's data() may be null.
    blocks.emplace_back(new uint8_t[contents.size() + (contents.empty() ? 1 : 0)]);
    if (!contents.empty()) std::memcpy(blocks.back().get(), contents.data(), contents.size());
    // The section merely borrows the block; the fixture's list owns it and frees it after the test
    // body has ended.
    sec->contents = blocks.back().get();
    sec->size = contents.size();
    return sec;
  }

  // The contents of a link to name with the given CRC, in the vector's
  // byte order.
  bytes link_contents(const std::string& name, uint32_t crc) {
    // Builds the layout by appending, independently of the library's offset arithmetic. The first
    // NUL is unconditional, so a 12-character name grows to 13, is padded to 16 and ends at 20
    // with the CRC. An empty name gives four zero bytes and the CRC, 8 in total.
    bytes out(name.begin(), name.end());
    out.push_back(0);
    while (out.size() % 4 != 0) out.push_back(0);
    uint8_t word[4];
    // Uses whatever byte order the vector has at this moment, so a test that switches the order
    // must do so before calling.
    vec.data_put32(crc, word);
    out.insert(out.end(), word, word + 4);
    return out;
  }

  // Creates the parent directories first, because the ".debug" and global candidates lie in
  // directories that do not exist yet. The inner call is qualified since the bare name would find
  // this method again.
  void write_file(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    obx_testing::write_file(path, contents);
  }

  obx_target vec{};
  obx_testing::scratch_dir scratch{"obx-debuglink"};
  std::string dir;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
};

// The CRC offset is (length + 4) & ~3 and the section ends 4 bytes later: "abc" gives 4 and 8,
// "abcd" gives 8 and 12. The first row also shows that directories are dropped, as counting the
// whole 26-character path would give 32 instead of 16.
TEST_F(DebugLinkTest, CreatedSectionSizes) {
  const struct {
    const char* path;
    obx_size_type size;
  } rows[] = {
      {"/usr/lib/debug/eleven.char", 16},  // 11 characters: CRC at 12
      {"twelve.chars", 20},                 // 12 characters: CRC at 16
      {"a", 8},
      {"abc", 8},
      {"abcd", 12},
      {"", 8},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    // A fresh descriptor per row is needed because a second link section in the same one is
    // refused.
    obx_ptr aobx = make(nullptr, OBX_DIR_WRITE);
    obx_section* sec = obx_create_gnu_debuglink_section(aobx.get(), r.path);
    ASSERT_NE(sec, nullptr);
    EXPECT_STREQ(sec->name, ".gnu_debuglink");
    EXPECT_EQ(sec->size, r.size);
    EXPECT_EQ(sec->flags, SEC_HAS_CONTENTS | SEC_READONLY | SEC_DEBUGGING);
  }
}

// The error is cleared before each refused call, so that a leftover invalid_operation cannot
// satisfy the next check. The last call uses a different file name on purpose: what counts is that
// a link section exists, not which file it names.
TEST_F(DebugLinkTest, CreateRefusesTwiceAndMissingArguments) {
  obx_ptr aobx = make(nullptr, OBX_DIR_WRITE);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_create_gnu_debuglink_section(nullptr, "x"), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_create_gnu_debuglink_section(aobx.get(), nullptr), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  ASSERT_NE(obx_create_gnu_debuglink_section(aobx.get(), "x.debug"), nullptr);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_create_gnu_debuglink_section(aobx.get(), "y.debug"), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

TEST_F(DebugLinkTest, FillWritesNamePaddingAndCrc) {
  const std::string debug = dir + "/twelve.chars";
  write_file(debug, "the debug information");
  const uint32_t crc = crc_of("the debug information");
  for (obx_endian order : {OBX_BIG_ENDIAN, OBX_LITTLE_ENDIAN}) {
    SCOPED_TRACE(order);
    // Both functions are switched before the descriptor is made and before link_contents builds
    // the expected bytes, so writer, reader and expectation share one order.
    vec.data_put32 = order == OBX_BIG_ENDIAN ? obx_putb32 : obx_putl32;
    vec.data_get32 = order == OBX_BIG_ENDIAN ? obx_getb32 : obx_getl32;
    obx_ptr aobx = make(nullptr, OBX_DIR_WRITE);
    obx_section* sec = obx_create_gnu_debuglink_section(aobx.get(), debug.c_str());
    ASSERT_NE(sec, nullptr);
    // The full path is needed here to open and checksum the file, though just its base name is
    // stored.
    ASSERT_TRUE(obx_fill_in_gnu_debuglink_section(aobx.get(), sec, debug.c_str()));
    EXPECT_EQ(written_offset, 0);
    EXPECT_EQ(written, link_contents("twelve.chars", crc));
    // Checks the position with a fixed number: (12 + 4) & ~3 is 16.
    EXPECT_EQ(vec.data_get32(written.data() + 16), crc);

    // Read back, the link gives the same name and CRC.
    obx_ptr reader = make(&debug);
    held_section(reader.get(), ".gnu_debuglink", written);
    uint32_t got = 0;
    char* name = get_debug_link_info(reader.get(), &got);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "twelve.chars");
    EXPECT_EQ(got, crc);
    // The returned name is the start of the whole contents buffer, so freeing it releases the
    // padding and CRC too.
    std::free(name);
  }
}

TEST_F(DebugLinkTest, FillFailures) {
  obx_ptr aobx = make(nullptr, OBX_DIR_WRITE);
  // "ab" gives a section of 8 bytes: CRC offset 4 plus the CRC.
  obx_section* sec = obx_create_gnu_debuglink_section(aobx.get(), "ab");
  ASSERT_NE(sec, nullptr);
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_fill_in_gnu_debuglink_section(aobx.get(), nullptr, "ab"));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  obx_set_error(obx_error_no_error);
  // The file is checksummed before the room check, so a file that cannot be opened reports
  // system_call whatever the length of its name.
  EXPECT_FALSE(obx_fill_in_gnu_debuglink_section(aobx.get(), sec, (dir + "/missing").c_str()));
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  // A section sized for a shorter name has no room for a longer one.
  const std::string longer = dir + "/much-longer-name.debug";
  // The file must exist, or the call would stop at the open with system_call. Its 22-character
  // name puts the CRC at 24, beyond the 8 bytes available.
  write_file(longer, "x");
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_fill_in_gnu_debuglink_section(aobx.get(), sec, longer.c_str()));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_TRUE(written.empty());
}

// The rows fail at different checks. The first has no NUL at all. The next two are 11 bytes long
// with their CRC at 8, leaving 3 bytes. The lone NUL puts the CRC at 4 in a 1-byte section; that
// comparison must come before the subtraction, which is unsigned and would wrap.
TEST_F(DebugLinkTest, ReadingMalformedLinks) {
  const std::string obj = dir + "/prog";
  const struct {
    const char* what;
    bytes contents;
  } rows[] = {
      {"name without its NUL", bytes{'p', 'r', 'o', 'g', '.', 'd', 'b', 'g'}},
      {"no room for the CRC", bytes{'p', 'r', 'o', 'g', '.', 'd', 'b', 0, 1, 2, 3}},
      {"CRC cut by the padding", bytes{'a', 'b', 'c', 'd', 'e', 0, 0, 0, 1, 2, 3}},
      {"only a NUL", bytes{0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    obx_ptr aobx = make(&obj);
    held_section(aobx.get(), ".gnu_debuglink", r.contents);
    // A marker value shows that the output is left alone on failure: the CRC is stored after the
    // last check has passed.
    uint32_t crc = 0x5a5a5a5a;
    EXPECT_EQ(get_debug_link_info(aobx.get(), &crc), nullptr);
    EXPECT_EQ(crc, 0x5a5a5a5au);
    EXPECT_EQ(obx_follow_gnu_debuglink(aobx.get(), dir.c_str()), nullptr);
  }

  // Exactly enough room is enough.
  obx_ptr aobx = make(&obj);
  // The NUL at index 3 puts the CRC at 4, and 8 - 4 leaves exactly the 4 bytes required. The
  // expected 0x01020304 relies on the stub vector reading big-endian unless a test changes it.
  held_section(aobx.get(), ".gnu_debuglink", bytes{'a', 'b', 'c', 0, 1, 2, 3, 4});
  uint32_t crc = 0;
  char* name = get_debug_link_info(aobx.get(), &crc);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "abc");
  EXPECT_EQ(crc, 0x01020304u);
  std::free(name);

  // No section, or an empty one, is no link.
  obx_ptr bare = make(&obj);
  EXPECT_EQ(get_debug_link_info(bare.get(), &crc), nullptr);
  held_section(bare.get(), ".gnu_debuglink", bytes{});
  EXPECT_EQ(get_debug_link_info(bare.get(), &crc), nullptr);
}

// The file name is checked before the link is read, so a valid link does not help a nameless
// descriptor. An empty link name is well formed as a section and passes get_debug_link_info; the
// search itself rejects it, since the first candidate would otherwise be the object's directory.
TEST_F(DebugLinkTest, SearchNeedsAFileNameAndALinkName) {
  obx_ptr nameless = make(nullptr);
  held_section(nameless.get(), ".gnu_debuglink", link_contents("x.debug", 0));
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_follow_gnu_debuglink(nameless.get(), dir.c_str()), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);

  const std::string obj = dir + "/prog";
  obx_ptr empty = make(&obj);
  held_section(empty.get(), ".gnu_debuglink", link_contents("", 0));
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_follow_gnu_debuglink(empty.get(), dir.c_str()), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_no_debug_section);
}

TEST_F(DebugLinkTest, CandidatesInOrderWithTheirCrc) {
  const std::string obj = dir + "/prog";
  write_file(obj, "stripped");
  const std::string right = "debug info";
  const uint32_t crc = crc_of(right);
  const std::string beside = dir + "/prog.debug";
  const std::string dotdebug = dir + "/.debug/prog.debug";
  // The library appends the canonical directory here, so the expected path matches as long as the
  // scratch directory's own path is already canonical.
  const std::string global = dir + "/global";
  // The canonical directory is absolute: no '/' goes between.
  const std::string in_global = global + dir + "/prog.debug";

  // A null text means that candidate is absent, and a null found means the search must fail.
  // "stale" stands for a file that exists but has the wrong CRC.
  const struct {
    const char* what;
    const char* beside;
    const char* dotdebug;
    const char* in_global;
    const std::string* found;
  } rows[] = {
      {"beside wins", "debug info", "debug info", "debug info", &beside},
      {"wrong CRC beside", "stale", "debug info", "debug info", &dotdebug},
      {"only in .debug", nullptr, "debug info", nullptr, &dotdebug},
      {"global directory", "stale", "stale", "debug info", &in_global},
      {"none right", "stale", "stale", "stale", nullptr},
      {"none at all", nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::error_code ec;
    // Rows share the scratch directory, so files of the previous row are removed first. The
    // error_code overload keeps a missing file from throwing.
    for (const std::string* p : {&beside, &dotdebug, &in_global}) fs::remove(*p, ec);
    if (r.beside != nullptr) write_file(beside, r.beside);
    if (r.dotdebug != nullptr) write_file(dotdebug, r.dotdebug);
    if (r.in_global != nullptr) write_file(in_global, r.in_global);

    obx_ptr aobx = make(&obj);
    held_section(aobx.get(), ".gnu_debuglink", link_contents("prog.debug", crc));
    obx_set_error(obx_error_no_error);
    char* path = obx_follow_gnu_debuglink(aobx.get(), global.c_str());
    if (r.found == nullptr) {
      EXPECT_EQ(path, nullptr) << path;
      // A search that finds no match returns null without setting an error, so callers cannot use
      // the last error to recognise this case.
      EXPECT_EQ(obx_get_error(), obx_error_no_error);
    } else {
      ASSERT_NE(path, nullptr);
      EXPECT_EQ(path, *r.found);
    }
    std::free(path);
  }
}

TEST_F(DebugLinkTest, GlobalDirectoryWithARelativeObject) {
  // An object that does not exist keeps its relative directory as its
  // canonical one, so a '/' goes between unless the global directory ends
  // in one already or is a single character.
  const std::string rel = "w2-debuglink-no-such-dir/prog";
  const std::string target = dir + "/w2-debuglink-no-such-dir/prog.debug";
  write_file(target, "debug info");
  const uint32_t crc = crc_of("debug info");
  // Both spellings must give the same path. The first needs the '/' inserted between "…" and
  // "w2-"; the second already ends in one and must not get another. The first two candidates are
  // relative to the working directory and are absent there, so the search reaches the global one.
  for (const std::string& global : {dir, dir + "/"}) {
    SCOPED_TRACE(global);
    obx_ptr aobx = make(&rel);
    held_section(aobx.get(), ".gnu_debuglink", link_contents("prog.debug", crc));
    char* path = obx_follow_gnu_debuglink(aobx.get(), global.c_str());
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir + "/w2-debuglink-no-such-dir/prog.debug");
    std::free(path);
  }
}

TEST_F(DebugLinkTest, DefaultDirectoryAndFileChecks) {
  const std::string obj = dir + "/prog";
  write_file(obj, "stripped");
  write_file(dir + "/prog.debug", "debug info");
  obx_ptr aobx = make(&obj);
  held_section(aobx.get(), ".gnu_debuglink", link_contents("prog.debug", crc_of("debug info")));
  // A null directory is replaced by "." before its length is taken. The match beside the object is
  // found first, so "." itself is not searched here.
  char* path = obx_follow_gnu_debuglink(aobx.get(), nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), dir + "/prog.debug");
  std::free(path);

  write_file(dir + "/empty", "");
  EXPECT_TRUE(separate_debug_file_exists((dir + "/empty").c_str(), 0));
  EXPECT_FALSE(separate_debug_file_exists((dir + "/empty").c_str(), 1));
  // The missing file is asked for with CRC 0, the value an empty file matches, so a failed open
  // must be reported apart from the checksum.
  EXPECT_FALSE(separate_debug_file_exists((dir + "/missing").c_str(), 0));
  // Files longer than one checksum block.
  const std::string big(20000, 'z');
  write_file(dir + "/big", big);
  // 20000 bytes are read as 8192, 8192 and 3616, so the CRC has to be carried over two block
  // boundaries.
  EXPECT_TRUE(separate_debug_file_exists((dir + "/big").c_str(), crc_of(big)));
}

TEST_F(DebugLinkTest, FullContentsBySize) {
  const std::string obj = dir + "/prog";
  obx_ptr aobx = make(&obj);
  obx_section* empty = held_section(aobx.get(), ".empty", bytes{});
  uint8_t sentinel = 0;
  uint8_t* buf = &sentinel;
  // A section of size 0 succeeds without touching the pointer, whether the caller supplied a
  // buffer or null. Success with a null buffer is therefore possible.
  EXPECT_TRUE(obx_get_full_section_contents(aobx.get(), empty, &buf));
  EXPECT_EQ(buf, &sentinel);
  buf = nullptr;
  EXPECT_TRUE(obx_get_full_section_contents(aobx.get(), empty, &buf));
  EXPECT_EQ(buf, nullptr);

  obx_section* sec = held_section(aobx.get(), ".data", bytes{1, 2, 3, 4, 5, 6, 7, 8});
  buf = nullptr;
  ASSERT_TRUE(obx_get_full_section_contents(aobx.get(), sec, &buf));
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(bytes(buf, buf + 8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  std::free(buf);

  // A reader takes the size as read, a writer the current one.
  sec->raw_size = 4;
  // Large enough for either size. The 0xee filling shows where the copy stopped: after 4 bytes for
  // the reader, after 8 for the writer.
  uint8_t mine[8];
  std::memset(mine, 0xee, sizeof mine);
  buf = mine;
  ASSERT_TRUE(obx_get_full_section_contents(aobx.get(), sec, &buf));
  EXPECT_EQ(buf, mine);
  EXPECT_EQ(bytes(mine, mine + 8), (bytes{1, 2, 3, 4, 0xee, 0xee, 0xee, 0xee}));
  aobx->direction = OBX_DIR_WRITE;
  ASSERT_TRUE(obx_get_full_section_contents(aobx.get(), sec, &buf));
  EXPECT_EQ(bytes(mine, mine + 8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(DebugLinkTest, FullContentsReadFailure) {
  const std::string obj = dir + "/prog";
  obx_ptr aobx = make(&obj);
  // Not in memory: the fake vector's reader fails.
  obx_section* sec = obx_make_section_with_flags(aobx.get(), ".data", SEC_HAS_CONTENTS);
  sec->size = 16;
  uint8_t* buf = nullptr;
  // On failure the caller's pointer comes back as it was: no new buffer is left in a null one, and
  // a supplied one is kept.
  EXPECT_FALSE(obx_get_full_section_contents(aobx.get(), sec, &buf));
  EXPECT_EQ(buf, nullptr);
  uint8_t mine[16];
  buf = mine;
  EXPECT_FALSE(obx_get_full_section_contents(aobx.get(), sec, &buf));
  EXPECT_EQ(buf, mine);
  buf = &mine[0];
  // This function differs: it overwrites the pointer with null on failure, even one that was set.
  // get_debug_link_info depends on that, because it frees the pointer after a failed read.
  EXPECT_FALSE(obx_malloc_and_get_section(aobx.get(), sec, &buf));
  EXPECT_EQ(buf, nullptr);
}

TEST_F(DebugLinkTest, FullContentsByCompressionState) {
  const std::string obj = dir + "/prog";
  obx_ptr aobx = make(&obj);
  obx_section* sec = held_section(aobx.get(), ".debug_info", bytes{9, 8, 7, 6});
  // Held in full: copied from the contents without a read.
  sec->compress_status = COMPRESS_SECTION_DONE;
  // With the flag cleared, an ordinary read would go to the failing reader, so success proves that
  // the bytes came from sec->contents.
  sec->flags &= ~SEC_IN_MEMORY;
  uint8_t* buf = nullptr;
  ASSERT_TRUE(obx_get_full_section_contents(aobx.get(), sec, &buf));
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(bytes(buf, buf + 4), (bytes{9, 8, 7, 6}));
  std::free(buf);
  uint8_t mine[4] = {};
  buf = mine;
  ASSERT_TRUE(obx_get_full_section_contents(aobx.get(), sec, &buf));
  EXPECT_EQ(bytes(mine, mine + 4), (bytes{9, 8, 7, 6}));

  // Sized for decompression: there is no decompressor.
  sec->compress_status = DECOMPRESS_SECTION_SIZED;
  buf = nullptr;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_get_full_section_contents(aobx.get(), sec, &buf));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_EQ(buf, nullptr);
}

// Recognition needs 12 bytes beginning with "ZLIB": the header alone is enough and 11 bytes are
// not. The last two rows are also 12 bytes long, so they are turned down for their content, not
// their length.
TEST_F(DebugLinkTest, CompressedSectionsAreKnownButNotDecompressed) {
  const std::string obj = dir + "/prog";
  obx_ptr aobx = make(&obj);
  const struct {
    const char* what;
    bytes contents;
    bool compressed;
  } rows[] = {
      {"ZLIB header", bytes{'Z', 'L', 'I', 'B', 0, 0, 0, 0, 0, 0, 0, 32, 0x78, 0x9c}, true},
      {"exactly the header", bytes{'Z', 'L', 'I', 'B', 0, 0, 0, 0, 0, 0, 0, 32}, true},
      {"too short", bytes{'Z', 'L', 'I', 'B', 0, 0, 0, 0, 0, 0, 0}, false},
      {"other magic", bytes{'Z', 'L', 'I', 'X', 0, 0, 0, 0, 0, 0, 0, 32}, false},
      {"plain DWARF", bytes{0x2c, 0, 0, 0, 4, 0, 0, 0, 0, 0, 4, 1}, false},
  };
  const char* const names[] = {".debug_0", ".debug_1", ".debug_2", ".debug_3", ".debug_4"};
  // The loop indexes names by row, so a row added without a name must fail to build.
  static_assert(std::size(names) == std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    obx_section* sec = held_section(aobx.get(), names[i], rows[i].contents);
    EXPECT_EQ(obx_is_section_compressed(aobx.get(), sec), rows[i].compressed);
  }
  // Takes the section that was recognised as compressed, so the refusals below do not come from
  // failing to recognise it.
  obx_section* sec = obx_get_section_by_name(aobx.get(), ".debug_0");
  ASSERT_NE(sec, nullptr);
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_init_section_decompress_status(aobx.get(), sec));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_init_section_compress_status(aobx.get(), sec));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  obx_set_error(obx_error_no_error);
  uint8_t data[4] = {};
  EXPECT_FALSE(obx_compress_section_contents(aobx.get(), sec, data, sizeof data));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

}  // namespace
