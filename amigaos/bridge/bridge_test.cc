// vornel under the installed physfs, through the bridge.
#include "amigaos/bridge/bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "amigaos/scratch-test-support.h"

using amigaos_test::scratch_dir;

namespace {

// Computes the same CRC-32 as Python's zlib.crc32, bit by bit from the low end. Empty data gives
// ~0xFFFFFFFF, which is 0, so an empty file shows as 00000000.
uint32_t crc32_of(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Keeps leading zeros, so that the text equals what the Python script prints with "%08x"; the
// ninth byte holds the terminator.
std::string hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Starts and stops the library around each test and checks for leaks at the end. A test must
// therefore close its files and destroy the Ios it opened itself before it returns.
class VornelBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Io counters run for the whole process and are never reset, so each test works with
    // differences from this snapshot.
    ios_before_ = vornel_io_stats();
    // The order matters: the library refuses a new allocator once it is initialised, and it
    // accepts an archiver only after that.
    ASSERT_NE(vornel_bridge_set_allocator(), 0);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ASSERT_NE(PHYSFS_init(self.c_str()), 0) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    ASSERT_NE(vornel_register_vdir(), 0);
  }
  void TearDown() override {
    // Deinit comes before the counts are checked, because the library holds blocks, and Ios of
    // archives still mounted, until it shuts down.
    EXPECT_NE(PHYSFS_deinit(), 0);
    EXPECT_EQ(vornel_bridge_live_blocks(), 0) << "blocks of the shared allocator left behind";
    vornel_io_counts ios = vornel_io_stats();
    EXPECT_EQ(ios.made - ios_before_.made, ios.destroyed - ios_before_.destroyed)
        << "an Io was not destroyed, or destroyed twice";
  }

  // Made and destroyed Ios since the test began.
  vornel_io_counts ios() const {
    // Unlike the allocator's count, which must come down to 0, these are totals that only grow;
    // equal differences mean that no Io is open.
    vornel_io_counts now = vornel_io_stats();
    return {now.made - ios_before_.made, now.destroyed - ios_before_.destroyed};
  }

 private:
  vornel_io_counts ios_before_{};
};

// Reads a whole file of the virtual tree in pieces of random sizes.
std::string read_in_pieces(const std::string& name, std::mt19937& random) {
  PHYSFS_File* file = PHYSFS_openRead(name.c_str());
  if (file == nullptr) {
    ADD_FAILURE() << name << ": " << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return {};
  }
  // The varying sizes make reads start and end at uneven offsets. The generator is the caller's
  // and has a fixed seed, so a failing run can be repeated.
  std::string data;
  std::uniform_int_distribution<int> piece(1, 9000);
  for (;;) {
    std::string buffer(size_t(piece(random)), '\0');
    PHYSFS_sint64 n = PHYSFS_readBytes(file, buffer.data(), buffer.size());
    EXPECT_GE(n, 0) << name;
    // Both the end of the file (0) and an error (-1) end the loop; an error has already failed the
    // expectation above, and the data read so far is still returned.
    if (n <= 0) break;
    data.append(buffer, 0, size_t(n));
  }
  EXPECT_NE(PHYSFS_eof(file), 0) << name;
  PHYSFS_close(file);
  return data;
}

// One line per entry below dir: path, type, size, and for files the CRC of
// what a read gives.
std::vector<std::string> walk(const std::string& dir, std::mt19937& random,
                              const std::string& prefix = "") {
  // A regular file gives a line such as "a.txt type=0 3000 " and its CRC, a directory "dir
  // type=1". Symbolic links get their type only: they are neither read nor entered.
  std::vector<std::string> lines;
  char** names = PHYSFS_enumerateFiles(dir.c_str());
  if (names == nullptr) {
    ADD_FAILURE() << "cannot list " << dir;
    return lines;
  }
  for (char** name = names; *name != nullptr; ++name) {
    const std::string path = dir + "/" + *name;
    const std::string shown = prefix + *name;
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path.c_str(), &st)) {
      // An entry that is listed but has no status stays in the result, so that a comparison of two
      // walks shows it.
      lines.push_back(shown + " (no status)");
      continue;
    }
    std::string line = shown + " type=" + std::to_string(st.filetype);
    if (st.filetype == PHYSFS_FILETYPE_REGULAR) {
      std::string data = read_in_pieces(path, random);
      line += " " + std::to_string(st.filesize) + " " + hex8(crc32_of(data));
      EXPECT_EQ(data.size(), size_t(st.filesize)) << path;
    }
    lines.push_back(line);
    if (st.filetype == PHYSFS_FILETYPE_DIRECTORY) {
      // The path grows for the library while the prefix grows for the output, which leaves the
      // mount point out of the lines. Walks of "/z" or of two different mount points can thus be
      // compared directly.
      std::vector<std::string> below = walk(path, random, shown + "/");
      lines.insert(lines.end(), below.begin(), below.end());
    }
  }
  PHYSFS_freeList(names);
  // Each level sorts again, since the lines of a subdirectory are appended after their parent; the
  // order in which the library lists names then has no effect.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Writes the archive named by its argument and prints name, size and CRC of each member. The seed
// and the time stamps are fixed. Stored, deflated and empty members are covered, and no directory
// has an entry of its own, so "dir" and "dir/deeper" exist only through the paths of their files.
const char make_zip[] = R"(
import random, sys, zipfile, zlib
rnd = random.Random(28)
members = [
    ("a.txt", b"alpha\n" * 500, zipfile.ZIP_DEFLATED),
    ("stored.bin", bytes(rnd.getrandbits(8) for _ in range(150000)), zipfile.ZIP_STORED),
    ("dir/inner.txt", b"inner text", zipfile.ZIP_DEFLATED),
    ("dir/deeper/x.dat", bytes(range(256)) * 40, zipfile.ZIP_DEFLATED),
    ("empty", b"", zipfile.ZIP_STORED),
]
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, data, method in members:
        z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), data, compress_type=method)
for name, data, _ in members:
    print(name, len(data), "%08x" % (zlib.crc32(data) & 0xffffffff))
)";

// Compares three views of one archive: through vornel, through the library's own file access, and
// as Python recorded the members when it wrote them.
TEST_F(VornelBridge, AZipReadThroughVornelMatchesTheLibrarysOwnAccess) {
  scratch_dir dir;
  const std::string zip = dir.file("sample.zip");
  amigaos_test::run_result made = amigaos_test::run_python(make_zip, {zip});
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<std::string> python_files;
  std::istringstream lines(made.out);
  // Puts Python's output into the form walk gives. Splitting at blanks works because no member
  // name contains one.
  for (std::string name, size, crc; lines >> name >> size >> crc;)
    python_files.push_back(name + " type=0 " + size + " " + crc);
  std::sort(python_files.begin(), python_files.end());
  ASSERT_EQ(python_files.size(), 5u);

  std::mt19937 random(28);
  // The path serves as the archive name too, and the unmount below must use that same name.
  ASSERT_NE(vornel_mount_io(zip.c_str(), zip.c_str(), "/z", 1), 0)
      << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
  EXPECT_GE(ios().made, 1);
  const std::vector<std::string> through_vornel = walk("/z", random);
  // The first mount has to go before the second: mounting a name that is already mounted succeeds
  // without doing anything, and the second walk would read through vornel again.
  ASSERT_NE(PHYSFS_unmount(zip.c_str()), 0);
  // The library may duplicate the Io for files it opens, so the number made is not fixed; what
  // must hold is that none remains.
  EXPECT_EQ(ios().made, ios().destroyed) << "unmounting destroys the Io and its copies";

  ASSERT_NE(PHYSFS_mount(zip.c_str(), "/z", 1), 0);
  const std::vector<std::string> by_path = walk("/z", random);
  EXPECT_EQ(through_vornel, by_path);

  std::vector<std::string> files;
  // Python lists files only, so the directories are left out here. The copy keeps the sorted
  // order, so the two lists can be compared as they are.
  std::copy_if(through_vornel.begin(), through_vornel.end(), std::back_inserter(files),
               [](const std::string& line) { return line.find(" type=0 ") != std::string::npos; });
  EXPECT_EQ(files, python_files);
  // The directory that has no entry in the archive must still appear in the tree.
  EXPECT_NE(std::find(through_vornel.begin(), through_vornel.end(), "dir/deeper type=1"),
            through_vornel.end());
}

// When no archiver claims the file, the library leaves the Io with its caller, and vornel_mount_io
// must destroy it exactly once.
TEST_F(VornelBridge, AFileThatIsNoArchiveIsRefusedAndItsIoDestroyedOnce) {
  scratch_dir dir;
  dir.write("plain.bin", std::string(5000, 'p'));
  const std::string path = dir.file("plain.bin");
  EXPECT_EQ(vornel_mount_io(path.c_str(), path.c_str(), "/p", 1), 0);
  EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_UNSUPPORTED);
  EXPECT_STREQ(PHYSFS_getErrorByCode(PHYSFS_ERR_UNSUPPORTED), "unsupported");
  EXPECT_EQ(ios().made, 1);
  EXPECT_EQ(ios().destroyed, 1);
  char** path_list = PHYSFS_getSearchPath();
  // The refused file must not stay in the search path, which is empty as nothing else was mounted.
  EXPECT_EQ(path_list[0], nullptr);
  PHYSFS_freeList(path_list);
}

TEST_F(VornelBridge, TheIoKeepsWithinItsFileAndDuplicatesAtItsPosition) {
  scratch_dir dir;
  dir.write("f", "0123456789");
  PHYSFS_Io* io = vornel_io_open(dir.file("f").c_str(), vornel_io_read);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->length(io), 10);
  // The file has 10 bytes: offset 10, its end, is a valid position, while 11 is the first to be
  // refused.
  EXPECT_EQ(io->seek(io, 11), 0);
  EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_PAST_EOF);
  // The low 32 bits of this offset are 4, which lies within the file, so the seek would succeed if
  // the offset were cut to 32 bits on the way.
  EXPECT_EQ(io->seek(io, 0x100000004ull), 0);
  // Refused seeks leave the position where it was.
  EXPECT_EQ(io->tell(io), 0);
  EXPECT_EQ(io->seek(io, 10), 1);
  EXPECT_EQ(io->seek(io, 4), 1);
  char buffer[4] = {};
  EXPECT_EQ(io->read(io, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "45");

  PHYSFS_Io* copy = io->duplicate(io);
  ASSERT_NE(copy, nullptr);
  // The seek to 4 and the read of 2 bytes put the original at 6, and the copy starts there.
  EXPECT_EQ(copy->tell(copy), 6);
  EXPECT_EQ(copy->read(copy, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // The copy has read to its end, yet the original stays at 6, because each has a file handle of
  // its own.
  EXPECT_EQ(io->tell(io), 6);
  EXPECT_EQ(io->flush(io), 1);
  copy->destroy(copy);
  // The original must still work after its copy is gone, which shows that they share neither
  // handle nor path.
  EXPECT_EQ(io->read(io, buffer, 1), 1);
  EXPECT_EQ(buffer[0], '6');
  io->destroy(io);

  EXPECT_EQ(vornel_io_open(dir.file("missing").c_str(), vornel_io_read), nullptr);
  EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_FOUND);
}

// A tree of native files, its marker, and the names to find in it.
struct tree_fixture {
  // dir has to be declared first: members are initialised in order of declaration, and the two
  // paths below are made from it.
  scratch_dir dir;
  std::string tree = dir.file("tree");
  std::string marker = dir.file("tree.vdir");

  tree_fixture() {
    dir.mkdir("tree");
    dir.mkdir("tree/sub");
    dir.mkdir("tree/sub/deep");
    dir.mkdir("tree/empty");
    dir.write("tree/a.txt", "alpha");
    dir.write("tree/b.txt", "bravo!");
    dir.write("tree/sub/c.txt", "charlie in sub");
    // At 70000 bytes this takes at least 8 reads of at most 9000 bytes each, so the position must
    // carry over between reads.
    dir.write("tree/sub/deep/d.txt", std::string(70000, 'd'));
    // The target is relative and is resolved in the link's own directory, so the link leads to
    // tree/a.txt.
    symlink("a.txt", dir.file("tree/link").c_str());
    // The marker is empty: the root comes from its name, which is that of the tree with ".vdir"
    // added.
    dir.write("tree.vdir", "");
  }
};

std::vector<std::string> listing(const char* dir) {
  std::vector<std::string> names;
  char** list = PHYSFS_enumerateFiles(dir);
  for (char** n = list; *n != nullptr; ++n) names.push_back(*n);
  PHYSFS_freeList(list);
  std::sort(names.begin(), names.end());
  return names;
}

struct callback_log {
  int calls = 0;
  PHYSFS_EnumerateCallbackResult answer;
};

// Gives the answer set in the log and counts the calls, so a count of 1 proves that the listing
// ended at the first entry.
PHYSFS_EnumerateCallbackResult answer_once(void* data, const char*, const char*) {
  callback_log* log = static_cast<callback_log*>(data);
  ++log->calls;
  return log->answer;
}

// What the tests below ask of a tree mounted at /v.
void check_mounted_tree(const tree_fixture& t) {
  std::mt19937 random(29);
  // The library hides symbolic links until they are permitted.
  EXPECT_EQ(listing("/v"), (std::vector<std::string>{"a.txt", "b.txt", "empty", "sub"}));
  // The setting belongs to the whole library, not to one mount, so it is switched back before the
  // checks that expect links to be hidden.
  PHYSFS_permitSymbolicLinks(1);
  EXPECT_EQ(listing("/v"), (std::vector<std::string>{"a.txt", "b.txt", "empty", "link", "sub"}));
  PHYSFS_Stat link;
  ASSERT_NE(PHYSFS_stat("/v/link", &link), 0);
  // The status is that of the link itself, while opening it for reading follows it to a.txt.
  EXPECT_EQ(link.filetype, PHYSFS_FILETYPE_SYMLINK);
  EXPECT_EQ(read_in_pieces("/v/link", random), "alpha");
  PHYSFS_permitSymbolicLinks(0);
  EXPECT_EQ(listing("/v/sub"), (std::vector<std::string>{"c.txt", "deep"}));
  EXPECT_TRUE(listing("/v/empty").empty());

  PHYSFS_Stat st;
  ASSERT_NE(PHYSFS_stat("/v/b.txt", &st), 0);
  EXPECT_EQ(st.filetype, PHYSFS_FILETYPE_REGULAR);
  EXPECT_EQ(st.filesize, 6);
  ASSERT_NE(PHYSFS_stat("/v/sub/deep", &st), 0);
  EXPECT_EQ(st.filetype, PHYSFS_FILETYPE_DIRECTORY);
  EXPECT_EQ(read_in_pieces("/v/sub/c.txt", random), "charlie in sub");
  EXPECT_EQ(read_in_pieces("/v/sub/deep/d.txt", random), std::string(70000, 'd'));

  callback_log stop{.calls = 0, .answer = PHYSFS_ENUM_STOP};
  // Stopping early counts as success, whereas an error from the callback makes the whole call fail
  // with PHYSFS_ERR_APP_CALLBACK.
  EXPECT_NE(PHYSFS_enumerate("/v", answer_once, &stop), 0);
  EXPECT_EQ(stop.calls, 1);
  callback_log fail{.calls = 0, .answer = PHYSFS_ENUM_ERROR};
  EXPECT_EQ(PHYSFS_enumerate("/v", answer_once, &fail), 0);
  EXPECT_EQ(fail.calls, 1);
  EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_APP_CALLBACK);

  EXPECT_EQ(PHYSFS_openRead("/v/missing.txt"), nullptr);
  EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_FOUND);

  // The same answers as the library's own access to the native tree.
  ASSERT_NE(PHYSFS_mount(t.tree.c_str(), "/native", 1), 0);
  for (int permit : {0, 1}) {
    SCOPED_TRACE(permit ? "symbolic links permitted" : "symbolic links forbidden");
    PHYSFS_permitSymbolicLinks(permit);
    // Equal seeds give both walks the same sequence of read sizes as long as the trees agree.
    std::mt19937 same_a(30), same_b(30);
    EXPECT_EQ(walk("/v", same_a), walk("/native", same_b));
    EXPECT_EQ(PHYSFS_exists("/v/link"), PHYSFS_exists("/native/link"));
  }
  PHYSFS_permitSymbolicLinks(0);
  // Removes only the native mount; the caller unmounts the marker, which it mounted itself.
  ASSERT_NE(PHYSFS_unmount(t.tree.c_str()), 0);
}

// Here the Io handed to the archiver is vornel's own; in the next test the library opens the
// marker itself. The tree must look the same either way.
TEST_F(VornelBridge, VdirMountedThroughAnIoServesTheTree) {
  tree_fixture t;
  ASSERT_NE(vornel_mount_io(t.marker.c_str(), t.marker.c_str(), "/v", 1), 0)
      << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
  check_mounted_tree(t);
  ASSERT_NE(PHYSFS_unmount(t.marker.c_str()), 0);
}

TEST_F(VornelBridge, VdirMountedByNameServesTheTree) {
  tree_fixture t;
  ASSERT_NE(PHYSFS_mount(t.marker.c_str(), "/v", 1), 0)
      << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
  check_mounted_tree(t);
  ASSERT_NE(PHYSFS_unmount(t.marker.c_str()), 0);
}

// Every row opens the same valid marker and varies only the archive name, so the name alone
// decides the outcome.
TEST_F(VornelBridge, VdirClaimsOnlyItsNamesAndRefusesBadRoots) {
  tree_fixture t;
  t.dir.write("file", "not a directory");
  struct row {
    std::string name;
    PHYSFS_ErrorCode code;
  };
  // The first name does not end in ".vdir" and is left unclaimed. The next three give the roots
  // "/", "" and "tree", which are not absolute directories below "/". The last two are well
  // formed, but their roots are missing or a plain file.
  const row rows[] = {
      {t.dir.file("tree.vdir.not"), PHYSFS_ERR_UNSUPPORTED},
      {"/.vdir", PHYSFS_ERR_BAD_FILENAME},
      {".vdir", PHYSFS_ERR_BAD_FILENAME},
      {"tree.vdir", PHYSFS_ERR_BAD_FILENAME},
      {t.dir.file("missing.vdir"), PHYSFS_ERR_NOT_FOUND},
      {t.dir.file("file.vdir"), PHYSFS_ERR_NOT_FOUND},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    vornel_io_counts before = ios();
    EXPECT_EQ(vornel_mount_io(t.marker.c_str(), r.name.c_str(), "/r", 1), 0);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), r.code);
    // A refused archive must not have taken over the Io: one is made and one destroyed for each
    // row.
    EXPECT_EQ(ios().made - before.made, 1);
    EXPECT_EQ(ios().destroyed - before.destroyed, 1);
  }
}

std::string random_bytes(size_t size, std::mt19937& random) {
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  return data;
}

// Runs through writing, appending, truncating, making and deleting by way of the library, and
// checks each result in the native tree.
TEST_F(VornelBridge, VdirAsTheWriteDirectoryWritesThroughVornel) {
  tree_fixture t;
  ASSERT_NE(PHYSFS_setWriteDir(t.marker.c_str()), 0)
      << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
  // The library reads only through its search path.
  ASSERT_NE(PHYSFS_mount(t.marker.c_str(), "/", 1), 0);
  // With this mask, files could be 0644 and directories 0755, so the stricter modes checked below
  // cannot come from the mask. It applies to the whole process and is put back after the checks.
  const mode_t old_mask = umask(022);

  PHYSFS_File* f = PHYSFS_openWrite("new.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(PHYSFS_writeBytes(f, "hello", 5), 5);
  EXPECT_NE(PHYSFS_flush(f), 0);
  // Read natively while the file is still open, so the flush alone must have brought the data out.
  EXPECT_EQ(t.dir.read("tree/new.txt"), "hello");
  EXPECT_NE(PHYSFS_close(f), 0);
  f = PHYSFS_openAppend("new.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(PHYSFS_writeBytes(f, " world", 6), 6);
  EXPECT_NE(PHYSFS_close(f), 0);
  EXPECT_EQ(t.dir.read("tree/new.txt"), "hello world");
  // Opening an existing file for writing empties it, even if nothing is written.
  f = PHYSFS_openWrite("a.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(PHYSFS_close(f), 0);
  EXPECT_EQ(t.dir.read("tree/a.txt"), "");

  // One call creates the missing parents x and x/y as well.
  EXPECT_NE(PHYSFS_mkdir("x/y/z"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(t.dir.file("tree/x/y/z")));

  // vornel's owner-only permissions, whatever the mask allows.
  struct stat st;
  ASSERT_EQ(stat(t.dir.file("tree/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(t.dir.file("tree/x/y/z").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  umask(old_mask);

  // Deleting takes only the last directory of the path, so x still holds y and cannot be deleted
  // afterwards.
  EXPECT_NE(PHYSFS_delete("x/y/z"), 0);
  EXPECT_FALSE(amigaos_test::exists(t.dir.file("tree/x/y/z")));
  EXPECT_TRUE(amigaos_test::exists(t.dir.file("tree/x/y")));
  EXPECT_EQ(PHYSFS_delete("x"), 0);
  EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_DIR_NOT_EMPTY);
  EXPECT_NE(PHYSFS_delete("new.txt"), 0);
  EXPECT_FALSE(amigaos_test::exists(t.dir.file("tree/new.txt")));

  // Several megabytes in random pieces, read back in other random pieces.
  std::mt19937 random(31);
  const std::string big = random_bytes(3 * 1024 * 1024 + 17, random);
  f = PHYSFS_openWrite("sub/big.bin");
  ASSERT_NE(f, nullptr);
  std::uniform_int_distribution<size_t> piece(1, 70000);
  for (size_t pos = 0; pos < big.size();) {
    // Limits the last piece to what is left; as n is at least 1, the loop comes to an end.
    size_t n = std::min(piece(random), big.size() - pos);
    ASSERT_EQ(PHYSFS_writeBytes(f, big.data() + pos, n), PHYSFS_sint64(n));
    pos += n;
  }
  EXPECT_NE(PHYSFS_close(f), 0);
  // The native read checks the writing by itself; the read through the library then checks both
  // directions.
  EXPECT_EQ(t.dir.read("tree/sub/big.bin"), big);
  EXPECT_EQ(read_in_pieces("sub/big.bin", random), big);
  EXPECT_NE(PHYSFS_setWriteDir(nullptr), 0);
}

}  // namespace
