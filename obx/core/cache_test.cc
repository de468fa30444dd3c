/*
 * Tests the cache that limits how many host files the library holds open at once. Tests open
 * descriptors, read, seek or write through them, and then look at the cache's own state:
 * `open_files`, the most recently used descriptor in `obx_last_cache`, and each descriptor's
 * `stream`, which is null while its host file is closed. Input files carry a pattern computed from
 * file number and offset, so a read after an eviction proves that the right file was reopened at
 * the right place. The fixture empties the cache before each test, because the counts checked are
 * absolute.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "obx/archive/archive.h"
#include "obx/obx.h"
#include "obx/core/test-support.h"

namespace {

namespace fs = std::filesystem;

using obx_testing::read_file;

// File k holds bytes (i + k) mod 251, so a read shows both which file it
// came from and from where.
std::string contents_of(int k, size_t n) {
  std::string s(n, '\0');
  // 251 is prime and fits in a byte, so the pattern does not line up with power-of-two block
  // sizes. File 3 starts 3, 4, 5 and wraps to 0 at offset 248.
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i + k) % 251);
  return s;
}

bool came_from(const char* buf, size_t n, int k, size_t offset) {
  // The cast matters where char is signed: bytes from 128 up would otherwise compare as negative.
  // An empty range counts as a match.
  for (size_t i = 0; i < n; i++)
    if (static_cast<unsigned char>(buf[i]) != (offset + i + k) % 251) return false;
  return true;
}

// Holds the latest report and the number of reports so far. It is global because the error handler
// is a plain function with nowhere to pass a context.
struct Report {
  int count = 0;
  std::string format;
  const obx* aobx = nullptr;
  std::string message;
};
Report report;

// Reads exactly two arguments after the format, a descriptor and then a C string, which is the
// shape of "reopening %B: %s\n". A report with other arguments must not reach this handler, since
// va_arg cannot check types.
void capture_report(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ++report.count;
  report.format = fmt;
  report.aobx = va_arg(ap, obx*);
  report.message = va_arg(ap, const char*);
  va_end(ap);
}

// Each test starts from an empty ring, whatever earlier tests left open.
class Cache : public testing::Test {
 protected:
  void SetUp() override {
    // Keeps a value in the caller's environment from reaching the tests.
    unsetenv("OXELTARGET");
    obx_cache_close_all();
    ASSERT_EQ(open_files, 0);
    ASSERT_EQ(obx_last_cache, nullptr);
    report = Report{};
  }
  void TearDown() override {
    // The default handler goes back first, so that a report made while closing is not captured.
    // This runs before the fixture's members are destroyed, so the files and their names still
    // exist while descriptors close.
    obx_set_error_handler(_obx_default_error_handler);
    for (obx* aobx : opened) obx_close_all_done(aobx);
  }

  obx* open_numbered(int k) {
    names.push_back(
        std::make_unique<std::string>(dir.file("f" + std::to_string(k), contents_of(k, 200))));
    obx* aobx = obx_openr(names.back()->c_str(), nullptr);
    if (aobx != nullptr) opened.push_back(aobx);
    return aobx;
  }

  obx_testing::scratch_dir dir{"obx-cache"};
  // Each string has its own allocation, so the `c_str()` pointers handed to the library stay valid
  // when the vector grows.
  std::vector<std::unique_ptr<std::string>> names;
  // Descriptors that TearDown closes. A test that closes one itself must leave it out of this
  // list, or it would be closed twice.
  std::vector<obx*> opened;
};

TEST_F(Cache, EleventhFileEvictsTheLeastRecentlyUsed) {
  std::vector<obx*> f;
  for (int k = 0; k < 10; k++) f.push_back(open_numbered(k));
  ASSERT_EQ(open_files, 10);

  char buf[30];
  // Reading f[0] first and the others after it makes f[0] the least recently used, and 30 bytes
  // give it a position that a reopen at the start would get wrong.
  ASSERT_EQ(obx_bread(buf, 30, f[0]), 30);
  EXPECT_EQ(obx_last_cache, f[0]);
  for (int k = 1; k < 10; k++) ASSERT_EQ(obx_bread(buf, 1, f[k]), 1);
  EXPECT_EQ(obx_last_cache, f[9]);

  obx* eleventh = open_numbered(10);
  ASSERT_NE(eleventh, nullptr);
  EXPECT_EQ(open_files, 10);
  EXPECT_EQ(obx_last_cache, eleventh);
  EXPECT_EQ(f[0]->stream, nullptr);
  EXPECT_EQ(f[0]->position, 30u) << "the host position is kept";
  for (int k = 1; k < 10; k++) EXPECT_NE(f[k]->stream, nullptr) << k;

  // Touching the closed file reopens it where it was, and the next least
  // recently used file makes room.
  ASSERT_EQ(obx_bread(buf, 20, f[0]), 20);
  EXPECT_TRUE(came_from(buf, 20, 0, 30));
  EXPECT_EQ(obx_tell(f[0]), 50);
  EXPECT_EQ(open_files, 10);
  EXPECT_EQ(obx_last_cache, f[0]);
  EXPECT_EQ(f[1]->stream, nullptr);

  // f[1] was just evicted, so the seek has to reopen it, and f[2] is now the oldest and gives way.
  ASSERT_EQ(obx_seek(f[1], 100, SEEK_SET), 0);
  ASSERT_EQ(obx_bread(buf, 5, f[1]), 5);
  EXPECT_TRUE(came_from(buf, 5, 1, 100));
  EXPECT_EQ(f[2]->stream, nullptr);
  EXPECT_EQ(report.count, 0);
}

TEST_F(Cache, FilesFromStreamsAreNeverEvicted) {
  std::vector<obx*> streams;
  for (int k = 0; k < 10; k++) {
    names.push_back(std::make_unique<std::string>(dir.file("s" + std::to_string(k), "s")));
    FILE* f = fopen(names.back()->c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The descriptor takes over the stream: the test never calls fclose on it.
    obx* aobx = obx_openstreamr(names.back()->c_str(), nullptr, f);
    ASSERT_NE(aobx, nullptr);
    opened.push_back(aobx);
    streams.push_back(aobx);
  }
  ASSERT_EQ(open_files, 10);

  obx* named = open_numbered(10);
  ASSERT_NE(named, nullptr);
  // With no evictable file among the ten, the cache goes over its limit instead of failing the
  // open.
  EXPECT_EQ(open_files, 11);
  for (obx* aobx : streams) EXPECT_NE(aobx->stream, nullptr);

  // Only the one file with a name can make room for the next.
  obx* twelfth = open_numbered(11);
  ASSERT_NE(twelfth, nullptr);
  EXPECT_EQ(open_files, 11);
  EXPECT_EQ(named->stream, nullptr);
  for (obx* aobx : streams) EXPECT_NE(aobx->stream, nullptr);

  // Once closed, a file the cache did not open stays closed.
  obx_set_error_handler(capture_report);
  // An explicit close works on these files too; it is eviction that passes them over.
  ASSERT_TRUE(obx_cache_close(streams[0]));
  EXPECT_EQ(open_files, 10);
  char c;
  EXPECT_EQ(obx_bread(&c, 1, streams[0]), 0);
  EXPECT_EQ(streams[0]->stream, nullptr);
  EXPECT_EQ(open_files, 10);
  EXPECT_EQ(report.count, 1);
  EXPECT_EQ(report.aobx, streams[0]);
}

TEST_F(Cache, InheritedDescriptorsAreNeverEvicted) {
  for (int k = 0; k < 10; k++) {
    names.push_back(std::make_unique<std::string>(dir.file("d" + std::to_string(k), "d")));
    int fd = open(names.back()->c_str(), O_RDONLY);
    obx* aobx = obx_fdopenr(names.back()->c_str(), nullptr, fd);
    ASSERT_NE(aobx, nullptr);
    opened.push_back(aobx);
  }
  ASSERT_NE(open_numbered(10), nullptr);
  EXPECT_EQ(open_files, 11);
  // The first ten entries of `opened` are the inherited descriptors; the numbered file was added
  // after them.
  for (int k = 0; k < 10; k++) EXPECT_NE(opened[k]->stream, nullptr) << k;
}

TEST_F(Cache, ArchiveMemberReadsAfterItsArchiveWasEvicted) {
  obx* archive = open_numbered(0);
  ASSERT_NE(archive, nullptr);
  // Lives on the stack while the member points to it, so the member is closed before the test
  // returns. With origin 100 and size 60 the member covers archive bytes 100 to 159.
  obx_archive_member_data data{.parsed_size = 60};
  obx* member = _obx_new_obx_contained_in(archive);
  member->origin = 100;
  member->member_data = &data;

  char buf[60];
  ASSERT_EQ(obx_seek(member, 0, SEEK_SET), 0);
  ASSERT_EQ(obx_bread(buf, 10, member), 10);
  EXPECT_TRUE(came_from(buf, 10, 0, 100));
  EXPECT_EQ(obx_last_cache, archive) << "a member keeps its archive's file in use";

  // Ten more files after the archive make eleven, which pushes the archive out.
  for (int k = 1; k <= 10; k++) ASSERT_NE(open_numbered(k), nullptr);
  ASSERT_EQ(archive->stream, nullptr);

  ASSERT_EQ(obx_bread(buf, 10, member), 10) << "continues at the saved position";
  EXPECT_TRUE(came_from(buf, 10, 0, 110));
  // Positions are relative to the member: 20 here is archive offset 120.
  EXPECT_EQ(obx_tell(member), 20);

  ASSERT_TRUE(obx_cache_close(archive));
  ASSERT_EQ(obx_seek(member, 55, SEEK_SET), 0) << "an absolute seek reopens too";
  // The read stops at the member's end, not the archive's: 60 - 55 leaves 5 bytes, from archive
  // offset 155.
  EXPECT_EQ(obx_bread(buf, 60, member), 5);
  EXPECT_TRUE(came_from(buf, 5, 0, 155));
  EXPECT_TRUE(obx_close_all_done(member));
}

TEST_F(Cache, FailedReopenIsReportedForTheDescriptorAskedFor) {
  obx* archive = open_numbered(0);
  ASSERT_NE(archive, nullptr);
  obx_archive_member_data data{.parsed_size = 60};
  obx* member = _obx_new_obx_contained_in(archive);
  member->origin = 100;
  member->member_data = &data;

  // The file must be closed before it is unlinked, since an open stream would go on working
  // without the name.
  ASSERT_TRUE(obx_cache_close(archive));
  ASSERT_EQ(unlink(names[0]->c_str()), 0);
  obx_set_error_handler(capture_report);

  char buf[10];
  EXPECT_EQ(obx_bread(buf, 10, archive), 0);
  EXPECT_EQ(report.count, 1);
  EXPECT_EQ(report.format, "reopening %B: %s\n");
  EXPECT_EQ(report.aobx, archive);
  EXPECT_EQ(report.message, strerror(ENOENT));
  EXPECT_EQ(obx_get_error(), obx_error_system_call);

  // Offset 5 is not the current position, so the seek needs the host file and has to try reopening
  // it.
  EXPECT_NE(obx_seek(member, 5, SEEK_SET), 0);
  EXPECT_EQ(report.count, 2);
  EXPECT_EQ(report.aobx, member) << "the member, not its archive";
  struct stat st;
  EXPECT_EQ(obx_stat(member, &st), -1);
  EXPECT_EQ(report.count, 3);
  EXPECT_EQ(open_files, 0);
  EXPECT_TRUE(obx_close_all_done(member));
}

TEST_F(Cache, SeekToTheCurrentPositionTouchesNoFile) {
  obx* aobx = open_numbered(3);
  ASSERT_NE(aobx, nullptr);
  char buf[10];
  ASSERT_EQ(obx_bread(buf, 10, aobx), 10);
  ASSERT_TRUE(obx_cache_close(aobx));
  EXPECT_EQ(obx_seek(aobx, 10, SEEK_SET), 0);
  EXPECT_EQ(obx_seek(aobx, 0, SEEK_CUR), 0);
  EXPECT_EQ(aobx->stream, nullptr);
  EXPECT_EQ(obx_tell(aobx), 10) << "a closed file answers its saved position";
  EXPECT_EQ(aobx->stream, nullptr);

  // A different position does need the file: it reopens and yields bytes 3 to 6.
  ASSERT_EQ(obx_seek(aobx, 3, SEEK_SET), 0);
  EXPECT_NE(aobx->stream, nullptr);
  ASSERT_EQ(obx_bread(buf, 4, aobx), 4);
  EXPECT_TRUE(came_from(buf, 4, 3, 3));
}

// A file opened for reading is read through a window of its own: every
// read, wherever the position hops, forward or back, across the window's
// edges, past the end, and after the cache closed and reopened the file,
// gives the file's bytes and leaves the position where stdio would.
TEST_F(Cache, ReadsAnywhereGiveTheFilesBytes) {
  // The odd 13 bytes keep the end of the file off any power-of-two boundary.
  const size_t size = 300 * 1024 + 13;
  std::string bytes = contents_of(9, size);
  names.push_back(std::make_unique<std::string>(dir.file("big", bytes)));
  obx* aobx = obx_openr(names.back()->c_str(), nullptr);
  ASSERT_NE(aobx, nullptr);
  opened.push_back(aobx);

  // A fixed seed repeats the same steps on each run, so the step number in the trace is enough to
  // reproduce a failure.
  std::mt19937 random(17);
  std::vector<char> buf(100 * 1024);
  // The test's own model of where the descriptor should be, checked against `obx_tell` after each
  // step.
  uint64_t position = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    switch (random() % 4) {
      case 0:  // anywhere, also past the end
        position = random() % (size + 100);
        ASSERT_EQ(obx_seek(aobx, static_cast<file_ptr>(position), SEEK_SET), 0);
        break;
      case 1: {  // a little way on or back
        int64_t by = static_cast<int64_t>(random() % 200) - 100;
        // Steps run from -100 to 99. One that would land before the start becomes 0: at position
        // 40, a step of -70 stays at 40.
        if (static_cast<int64_t>(position) + by < 0) by = 0;
        ASSERT_EQ(obx_seek(aobx, by, SEEK_CUR), 0);
        position += static_cast<uint64_t>(by);
        break;
      }
      case 2:  // now and then the cache closes the file
        if (random() % 8 == 0) ASSERT_TRUE(obx_cache_close(aobx));
        break;
      default:
        break;
    }
    // About a third of the reads may be as long as 102399 bytes; the rest stay under 300.
    size_t want = random() % 3 == 0 ? random() % buf.size() : random() % 300;
    obx_set_error(obx_error_no_error);
    file_ptr got = obx_bread(buf.data(), static_cast<file_ptr>(want), aobx);
    // The first test guards the unsigned subtraction past the end. A read of 100 starting 30 bytes
    // before the end expects 30.
    size_t expect = position >= size ? 0 : std::min<uint64_t>(want, size - position);
    ASSERT_EQ(got, static_cast<file_ptr>(expect));
    ASSERT_TRUE(came_from(buf.data(), expect, 9, position));
    if (expect < want && want != 0) EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
    position += expect;
    ASSERT_EQ(obx_tell(aobx), static_cast<file_ptr>(position));
  }
}

// The status of a file opened for reading is taken once per opening, as its
// bytes are read: reopened, the file shows what it has become.
TEST_F(Cache, StatusIsTakenOncePerOpening) {
  obx* aobx = open_numbered(4);
  ASSERT_NE(aobx, nullptr);
  EXPECT_EQ(obx_get_size(aobx), 200u);
  FILE* f = fopen(names.back()->c_str(), "ab");
  ASSERT_NE(f, nullptr);
  fputs("grown", f);
  // Closing flushes the five bytes to disk, so the next size query could see them if it asked the
  // host again.
  fclose(f);
  EXPECT_EQ(obx_get_size(aobx), 200u);
  ASSERT_TRUE(obx_cache_close(aobx));
  EXPECT_EQ(obx_get_size(aobx), 205u);
}

TEST_F(Cache, CloseAllClosesEveryFileAndTheyReopenOnDemand) {
  std::vector<obx*> f;
  char buf[8];
  for (int k = 0; k < 3; k++) {
    f.push_back(open_numbered(k));
    ASSERT_EQ(obx_bread(buf, 8, f[k]), 8);
  }
  EXPECT_TRUE(obx_cache_close_all());
  EXPECT_EQ(open_files, 0);
  EXPECT_EQ(obx_last_cache, nullptr);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(f[k]->stream, nullptr);
    ASSERT_EQ(obx_bread(buf, 8, f[k]), 8) << k;
    // The first read took bytes 0 to 7, so the reopened file must continue at 8.
    EXPECT_TRUE(came_from(buf, 8, k, 8)) << k;
  }
  EXPECT_EQ(open_files, 3);
}

TEST_F(Cache, ReopenedOutputKeepsWhatWasWritten) {
  std::string name = dir.path("out.o");
  obx* out = obx_openw(name.c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->opened_once);
  EXPECT_TRUE(out->cacheable);
  ASSERT_EQ(obx_bwrite("hello", 5, out), 5);

  // With the output these make eleven, and the output is the oldest. Reopening it must not
  // truncate, or "hello" would be lost.
  for (int k = 0; k < 10; k++) ASSERT_NE(open_numbered(k), nullptr);
  ASSERT_EQ(out->stream, nullptr);

  ASSERT_EQ(obx_bwrite(" world", 6, out), 6);
  ASSERT_EQ(obx_seek(out, 0, SEEK_SET), 0);
  char buf[11];
  ASSERT_EQ(obx_bread(buf, 11, out), 11) << "reopened for reading and writing";
  EXPECT_EQ(std::string(buf, 11), "hello world");
  EXPECT_TRUE(obx_close_all_done(out));
  EXPECT_EQ(read_file(name), "hello world");
}

TEST_F(Cache, NewOutputReplacesOnlyNonEmptyFiles) {
  struct Case {
    const char* old_contents;
    bool replaced;
  } cases[] = {{"", false}, {"old contents", true}};
  for (const Case& c : cases) {
    std::string name = dir.file("out.o", c.old_contents);
    std::string link = dir.path("link.o");
    // The link left by the previous case has to go, because link() fails when the target name
    // exists.
    fs::remove(link);
    // A second name for the same inode shows whether the output was written in place or put in a
    // new file.
    ASSERT_EQ(::link(name.c_str(), link.c_str()), 0);

    obx* out = obx_openw(name.c_str(), nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(obx_bwrite("new", 3, out), 3);
    EXPECT_TRUE(obx_close_all_done(out));

    EXPECT_EQ(read_file(name), "new");
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    if (c.replaced) {
      EXPECT_EQ(st.st_nlink, 1u) << "a fresh file";
      EXPECT_EQ(read_file(link), c.old_contents) << "the other link keeps the old contents";
    } else {
      EXPECT_EQ(st.st_nlink, 2u) << "the empty file is reused";
      EXPECT_EQ(read_file(link), "new");
    }
  }
}

TEST_F(Cache, HostFilesAreCloseOnExec) {
  obx* aobx = open_numbered(0);
  ASSERT_NE(aobx, nullptr);
  int flags = fcntl(fileno(static_cast<FILE*>(aobx->stream)), F_GETFD);
  EXPECT_TRUE(flags & FD_CLOEXEC);
  // Null passes through, so the result of a failed open can be handed straight in.
  EXPECT_EQ(close_on_exec(nullptr), nullptr);
}

// With the host allowing 16 open files, thirty descriptors read in turn keep
// working: the cache never holds more than ten.
class CacheUnderFdLimit : public Cache {
 protected:
  // Runs in a child process and reports through its exit code: 0 for success, another number for
  // each step that can fail. `_exit` skips destructors, so the child does not run the fixture's
  // cleanup.
  [[noreturn]] void read_thirty_files() {
    for (int k = 0; k < 30; k++)
      names.push_back(
          std::make_unique<std::string>(dir.file("f" + std::to_string(k), contents_of(k, 200))));
    // Whatever the test runner left open is moved out of the way, so that,
    // as under "ulimit -n 16" in a shell, only the standard streams count.
    std::vector<int> inherited;
    // Numbers are collected before anything is closed, because the iterator uses a descriptor of
    // its own. That one is gone by the next loop, where the F_GETFD check skips it.
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
      inherited.push_back(std::stoi(e.path().filename().string()));
    for (int fd : inherited) {
      if (fd < 3 || fd >= 16 || fcntl(fd, F_GETFD) == -1) continue;
      // Must come before the limit is lowered, since duplicating to 64 or above would then fail.
      // The copy keeps the underlying file open.
      if (fcntl(fd, F_DUPFD, 64) == -1) _exit(8);
      close(fd);
    }
    // Descriptors 0 to 15 remain usable; the standard streams take three, leaving 13 for the
    // cache's ten.
    struct rlimit limit = {16, 16};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    std::vector<obx*> f;
    for (int k = 0; k < 30; k++) {
      obx* aobx = obx_openr(names[k]->c_str(), nullptr);
      if (aobx == nullptr) {
        fprintf(stderr, "open %d: %s\n", k, obx_errmsg(obx_get_error()));
        _exit(3);
      }
      f.push_back(aobx);
    }
    for (int round = 0; round < 5; round++) {
      // Between two reads of one file the 29 others are used, so by then it has been evicted and
      // must be reopened. Round 2 expects bytes from offset 20.
      for (int k = 0; k < 30; k++) {
        char buf[10];
        if (obx_bread(buf, 10, f[k]) != 10 || !came_from(buf, 10, k, round * 10u)) {
          fprintf(stderr, "read %d round %d: %s\n", k, round, obx_errmsg(obx_get_error()));
          _exit(4);
        }
        if (open_files > obx_cache_max_open) _exit(5);
      }
    }
    for (obx* aobx : f)
      if (!obx_close_all_done(aobx)) _exit(6);
    _exit(open_files == 0 ? 0 : 7);
  }
};

TEST_F(CacheUnderFdLimit, ThirtyFilesUnderAHostLimitOfSixteen) {
  // The child process keeps the lowered limit and the moved descriptors away from the other tests.
  EXPECT_EXIT(read_thirty_files(), testing::ExitedWithCode(0), "");
}

}  // namespace
