/*
 * Exercises vornel's functions directly, against real files, pipes and symlinks, and against a DOS
 * interface whose lock and name calls can be made to fail. The tests share three pieces of state:
 * the counting allocator, the recorded error codes and the DOS hooks, which the fixture resets
 * before each test. A test makes a call, then compares its result with the codes it reported and,
 * where blocks or locks are taken, with their counts. Codes pile up until they are cleared, so a
 * test that needs the codes of one call alone clears them just before it.
 */
#include "amigaos/vornel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "amigaos/host/dos.h"
#include "amigaos/scratch-test-support.h"
#include "amigaos/vornel-test-support.h"

using amigaos_test::scratch_dir;
using vornel_test::allocator_stats;
using vornel_test::last_error_code;

namespace {

// Gives each test fresh counters and turns a leaked block into a failure: whatever a test gets
// from vornel, it must close or free before it ends. An ASSERT that returns early past a close
// therefore also shows up here as blocks left behind.
class Vornel : public ::testing::Test {
 protected:
  void SetUp() override {
    vornel_test::reset_allocator();
    vornel_test::clear_error_codes();
    dos_reset_hooks();
  }
  void TearDown() override {
    dos_reset_hooks();
    EXPECT_EQ(allocator_stats().live(), 0) << "blocks left behind";
  }
};

// A handle over a descriptor that a test made itself, from the allocator as
// vornel's own are.
void* handle_for(int fd) {
  // The block has to come from the hooks, because __PHYSFS_platformClose and free_handle both give
  // it back through Free, and the live count must balance at teardown.
  void* block = __PHYSFS_AllocatorHooks.Malloc(sizeof(platform_file));
  return new (block) platform_file{.fd = fd};
}

// Releases a handle without closing its descriptor.
void free_handle(void* handle) { __PHYSFS_AllocatorHooks.Free(handle); }

// Cuts the path behind /proc/self/exe at its last slash, so /opt/t/vornel_test gives /opt/t. This
// is the directory the DOS interface is expected to report while no test has set another.
std::string running_program_dir() {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  return exe.substr(0, exe.rfind('/'));
}

TEST_F(Vornel, ErrnoMapGoesBySymbolicNames) {
  struct row {
    const char* name;
    int err;
    PHYSFS_ErrorCode code;
    // The number that the code must have in physfs.h, so a header that numbers its codes
    // differently is noticed as well.
    int code_value;
  };
  const row rows[] = {
      {"none", 0, PHYSFS_ERR_OK, 0},
      {"EPERM", EPERM, PHYSFS_ERR_PERMISSION, 21},
      {"EACCES", EACCES, PHYSFS_ERR_PERMISSION, 21},
      {"ENOENT", ENOENT, PHYSFS_ERR_NOT_FOUND, 11},
      {"ENOTDIR", ENOTDIR, PHYSFS_ERR_NOT_FOUND, 11},
      {"EIO", EIO, PHYSFS_ERR_IO, 20},
      {"ENOMEM", ENOMEM, PHYSFS_ERR_OUT_OF_MEMORY, 2},
      {"EBUSY", EBUSY, PHYSFS_ERR_BUSY, 24},
      {"ETXTBSY", ETXTBSY, PHYSFS_ERR_BUSY, 24},
      {"EISDIR", EISDIR, PHYSFS_ERR_NOT_A_FILE, 16},
      {"ENOSPC", ENOSPC, PHYSFS_ERR_NO_SPACE, 22},
      {"EMLINK", EMLINK, PHYSFS_ERR_NO_SPACE, 22},
      {"EDQUOT", EDQUOT, PHYSFS_ERR_NO_SPACE, 22},
      {"EROFS", EROFS, PHYSFS_ERR_READ_ONLY, 17},
      {"ELOOP", ELOOP, PHYSFS_ERR_SYMLINK_LOOP, 19},
      {"ENAMETOOLONG", ENAMETOOLONG, PHYSFS_ERR_BAD_FILENAME, 23},
      {"ENOTEMPTY", ENOTEMPTY, PHYSFS_ERR_DIR_NOT_EMPTY, 25},
      {"EINVAL (unlisted)", EINVAL, PHYSFS_ERR_OS_ERROR, 26},
      {"EEXIST (unlisted)", EEXIST, PHYSFS_ERR_OS_ERROR, 26},
      {"EBADF (unlisted)", EBADF, PHYSFS_ERR_OS_ERROR, 26},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(errcodeFromErrnoError(r.err), r.code);
    EXPECT_EQ(static_cast<int>(r.code), r.code_value);
    // Set right before the call, since errcodeFromErrno takes its input from errno and any library
    // call in between could change it.
    errno = r.err;
    EXPECT_EQ(errcodeFromErrno(), r.code);
  }
  // The numbers themselves decide nothing: 62 is newlib's ELOOP but
  // Linux's ETIME, and Linux's ELOOP is 40.
#ifdef __linux__
  EXPECT_EQ(errcodeFromErrnoError(62), PHYSFS_ERR_OS_ERROR);
  EXPECT_EQ(errcodeFromErrnoError(40), PHYSFS_ERR_SYMLINK_LOOP);
#endif
  // Both functions only translate. Reporting the code to physfs is left to their callers, so
  // nothing may have been recorded after all these rows.
  EXPECT_TRUE(vornel_test::error_codes().empty());
}

TEST_F(Vornel, InitAndDeinitHaveNothingToDo) {
  EXPECT_EQ(__PHYSFS_platformInit(), 1);
  __PHYSFS_platformDeinit();
  EXPECT_TRUE(vornel_test::error_codes().empty());
}

// Files.

TEST_F(Vornel, OpeningAMissingFileForReadingGivesNotFound) {
  scratch_dir dir;
  EXPECT_EQ(__PHYSFS_platformOpenRead(dir.file("missing").c_str()), nullptr);
  // Comparing the whole vector, not just the last code, also proves that the failure was reported
  // once only.
  EXPECT_EQ(vornel_test::error_codes(), std::vector<PHYSFS_ErrorCode>{PHYSFS_ERR_NOT_FOUND});
  // O_CREAT makes only the last component of a path, so a missing parent still fails with ENOENT
  // when opening for writing.
  EXPECT_EQ(__PHYSFS_platformOpenWrite(dir.file("no/such/dir").c_str()), nullptr);
  EXPECT_EQ(last_error_code(), PHYSFS_ERR_NOT_FOUND);
}

// Runs in a child that has a private mount namespace with a read-only tmpfs
// over dir; reports what vornel answered as "key=value" words, or
// "unavailable: why" when no namespace can be had.
std::string read_only_volume_report(const std::string& dir) {
  // The ids must be read before unshare: in the new user namespace they have no mapping yet, and
  // getuid would answer the overflow id instead.
  uid_t uid = getuid();
  gid_t gid = getgid();
  // The user namespace gives an ordinary user the right to mount inside the new mount namespace.
  // CLONE_NEWUSER is refused to a process with several threads, which a freshly forked child never
  // has.
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return std::string("unavailable: unshare: ") + std::strerror(errno);
  // Without privileges outside the namespace, the kernel accepts a gid_map only after setgroups
  // has been denied, so this write has to precede that one.
  amigaos_test::write_file("/proc/self/setgroups", "deny");
  // The three fields are the id inside, the id outside and the length of the range: "0 1000 1"
  // makes user 1000 outside root inside, and maps nobody else.
  amigaos_test::write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  amigaos_test::write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  // Takes every mount of the new namespace out of propagation, so the tmpfs mounted next stays
  // within this child's view.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("unavailable: private mounts: ") + std::strerror(errno);
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    return std::string("unavailable: tmpfs: ") + std::strerror(errno);

  std::string report;
  // Each word ends in a space, the last one too; the string that the parent compares with has to
  // end the same way.
  auto add = [&report](const char* key, long value) {
    report += std::string(key) + "=" + std::to_string(value) + " ";
  };
  // Cleared before each call, so that a code in the report can only come from the call it is named
  // after. The fork also copied whatever the parent had recorded.
  vornel_test::clear_error_codes();
  void* file = __PHYSFS_platformOpenWrite((dir + "/new").c_str());
  add("write_opened", file != nullptr);
  add("write_code", last_error_code());
  if (file != nullptr) __PHYSFS_platformClose(file);
  vornel_test::clear_error_codes();
  file = __PHYSFS_platformOpenAppend((dir + "/new").c_str());
  add("append_opened", file != nullptr);
  add("append_code", last_error_code());
  if (file != nullptr) __PHYSFS_platformClose(file);
  vornel_test::clear_error_codes();
  add("mkdir", __PHYSFS_platformMkDir((dir + "/sub").c_str()));
  add("mkdir_code", last_error_code());
  PHYSFS_Stat st{};
  add("stat", __PHYSFS_platformStat(dir.c_str(), &st, 1));
  add("readonly", st.readonly);
  add("type", st.filetype);
  return report;
}

// The work is done in a forked child because a process that has moved into new namespaces would
// keep them for all the tests after this one. The child sends its findings through a pipe, and the
// parent does the comparing.
TEST_F(Vornel, WritingOnAReadOnlyVolumeGivesReadOnly) {
  scratch_dir dir;
  dir.mkdir("ro");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::string report = read_only_volume_report(dir.file("ro"));
    ssize_t ignored = write(fds[1], report.data(), report.size());
    (void)ignored;
    // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent,
    // and keeps the child from running on into the rest of the test program.
    _exit(0);
  }
  // The parent's copy of the write end must go before the loop below: read answers 0 only once no
  // writer is left, so with this copy open the loop would never end.
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // Waits only after the pipe has been drained, so a child blocked on a full pipe cannot hold up
  // both sides.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The skip
  // also leaves the test, so the checks on a writable volume below are not run either.
  if (report.rfind("unavailable:", 0) == 0) GTEST_SKIP() << "no mount namespace here: " << report;
  // With 17 for PHYSFS_ERR_READ_ONLY the report begins "write_opened=0 write_code=17
  // append_opened=0". In its last word, type=1 is PHYSFS_FILETYPE_DIRECTORY, the mount point
  // itself.
  std::string want = "write_opened=0 write_code=" + std::to_string(PHYSFS_ERR_READ_ONLY) +
                     " append_opened=0 append_code=" + std::to_string(PHYSFS_ERR_READ_ONLY) +
                     " mkdir=0 mkdir_code=" + std::to_string(PHYSFS_ERR_READ_ONLY) +
                     " stat=1 readonly=1 type=1 ";
  EXPECT_EQ(report, want);

  // Elsewhere the volume is writable; as root even a file without write
  // permission passes access().
  dir.write("locked", "x");
  chmod(dir.file("locked").c_str(), 0444);
  PHYSFS_Stat st{};
  ASSERT_EQ(__PHYSFS_platformStat(dir.file("locked").c_str(), &st, 1), 1);
  EXPECT_EQ(st.readonly, geteuid() == 0 ? 0 : 1);
  ASSERT_EQ(__PHYSFS_platformStat(dir.path().c_str(), &st, 1), 1);
  EXPECT_EQ(st.readonly, 0);
}

TEST_F(Vornel, NewFilesAndDirectoriesGetOwnerOnlyPermissions) {
  scratch_dir dir;
  // With an empty mask the modes on disk are exactly those vornel asked for; a usual mask of 022
  // would hide group or other write bits requested by mistake.
  mode_t old_mask = umask(0);
  void* w = __PHYSFS_platformOpenWrite(dir.file("w").c_str());
  void* a = __PHYSFS_platformOpenAppend(dir.file("a").c_str());
  int made = __PHYSFS_platformMkDir(dir.file("d").c_str());
  // Put back before the first ASSERT, which may leave the test and would otherwise pass the empty
  // mask on to later tests.
  umask(old_mask);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(made, 1);
  __PHYSFS_platformClose(w);
  __PHYSFS_platformClose(a);
  struct row {
    const char* name;
    mode_t mode;
  };
  for (const row& r : {row{"w", S_IFREG | 0600}, row{"a", S_IFREG | 0600}, row{"d", S_IFDIR | 0700}}) {
    struct stat st;
    ASSERT_EQ(stat(dir.file(r.name).c_str(), &st), 0);
    // Compares the whole st_mode, file type and permissions together, so any bit for group or
    // others fails the row.
    EXPECT_EQ(st.st_mode, r.mode) << r.name;
  }
  EXPECT_TRUE(vornel_test::error_codes().empty());
}

TEST_F(Vornel, WriteTruncatesAndAppendWritesAtTheEnd) {
  scratch_dir dir;
  const std::string path = dir.file("f");
  dir.write("f", "old contents");
  void* w = __PHYSFS_platformOpenWrite(path.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(__PHYSFS_platformTell(w), 0);
  // The file held 12 characters, so a length of 0 before anything is written shows that the open
  // itself truncated it.
  EXPECT_EQ(__PHYSFS_platformFileLength(w), 0);
  EXPECT_EQ(__PHYSFS_platformWrite(w, "abc", 3), 3);
  EXPECT_EQ(__PHYSFS_platformFlush(w), 1);
  __PHYSFS_platformClose(w);

  void* a = __PHYSFS_platformOpenAppend(path.c_str());
  ASSERT_NE(a, nullptr);
  // The position is at the end as soon as the file is open, before any write: 3, after the "abc"
  // written above.
  EXPECT_EQ(__PHYSFS_platformTell(a), 3);
  EXPECT_EQ(__PHYSFS_platformWrite(a, "def", 3), 3);
  // Without O_APPEND a seek moves the next write, as newlib has it.
  EXPECT_EQ(__PHYSFS_platformSeek(a, 1), 1);
  EXPECT_EQ(__PHYSFS_platformWrite(a, "X", 1), 1);
  __PHYSFS_platformClose(a);
  // "abc" and the appended "def" make "abcdef"; the write after the seek to 1 then replaces the
  // "b".
  EXPECT_EQ(dir.read("f"), "aXcdef");

  void* r = __PHYSFS_platformOpenRead(path.c_str());
  ASSERT_NE(r, nullptr);
  // Writing to a descriptor opened for reading fails with EBADF, which the errno table does not
  // list, hence the general OS error.
  EXPECT_EQ(__PHYSFS_platformWrite(r, "no", 2), -1);
  EXPECT_EQ(last_error_code(), PHYSFS_ERR_OS_ERROR);
  __PHYSFS_platformClose(r);
}

TEST_F(Vornel, LengthsBeyond32BitsAreRefusedBeforeTheDescriptorIsTouched) {
  scratch_dir dir;
  dir.write("nine", "123456789");
  void* file = __PHYSFS_platformOpenRead(dir.file("nine").c_str());
  ASSERT_NE(file, nullptr);
  // Starts away from 0, so that the check of the position after each refused length would notice a
  // move in either direction.
  ASSERT_EQ(__PHYSFS_platformSeek(file, 2), 1);
  void* bad = handle_for(-1);  // any call on it would fail with EBADF
  // On the heap: the kernel refuses a count whose range would pass the top
  // of user space, where the stack may lie.
  std::vector<char> heap_buffer(16, '\0');
  char* buffer = heap_buffer.data();
  // Each value is above 0xFFFFFFFE, the largest length accepted. Cut to 32 bits, 0x100000005 would
  // become 5: the read would succeed with five of the seven remaining bytes and move the position
  // from 2 to 7.
  const PHYSFS_uint64 refused[] = {0xFFFFFFFFull, 0x100000000ull, 0x100000005ull,
                                   0xFFFFFFFFFFFFFFFFull};
  for (PHYSFS_uint64 len : refused) {
    SCOPED_TRACE(len);
    vornel_test::clear_error_codes();
    EXPECT_EQ(__PHYSFS_platformRead(file, buffer, len), -1);
    EXPECT_EQ(__PHYSFS_platformWrite(file, buffer, len), -1);
    EXPECT_EQ(__PHYSFS_platformRead(bad, buffer, len), -1);
    EXPECT_EQ(__PHYSFS_platformWrite(bad, buffer, len), -1);
    // Four calls, four times the same code. Had the length reached a descriptor, the writes to the
    // read-only file and both calls on the bad handle would have given PHYSFS_ERR_OS_ERROR
    // instead.
    EXPECT_EQ(vornel_test::error_codes(),
              std::vector<PHYSFS_ErrorCode>(4, PHYSFS_ERR_INVALID_ARGUMENT));
    EXPECT_EQ(__PHYSFS_platformTell(file), 2);
  }
  // The largest length newlib takes is passed on; the read is short.
  vornel_test::clear_error_codes();
  ASSERT_EQ(__PHYSFS_platformSeek(file, 0), 1);
  EXPECT_EQ(__PHYSFS_platformRead(file, buffer, 0xFFFFFFFEull), 9);
  // The buffer began as 16 zero bytes and the read fills 9, so the tenth still ends the string.
  EXPECT_STREQ(buffer, "123456789");
  EXPECT_EQ(__PHYSFS_platformRead(file, buffer, 0xFFFFFFFEull), 0);
  EXPECT_EQ(__PHYSFS_platformRead(bad, buffer, 0xFFFFFFFEull), -1);
  // One code for three reads: the short read and the 0 at the end of the file are no errors, and
  // only the bad descriptor is reported.
  EXPECT_EQ(vornel_test::error_codes(), std::vector<PHYSFS_ErrorCode>{PHYSFS_ERR_OS_ERROR});
  // There is no descriptor behind -1 to close, so only the block is given back.
  free_handle(bad);
  __PHYSFS_platformClose(file);
}

TEST_F(Vornel, ReadingADirectoryGivesNotAFile) {
  scratch_dir dir;
  void* handle = __PHYSFS_platformOpenRead(dir.path().c_str());
  // Opening a directory for reading succeeds on the host; only the read fails, with EISDIR.
  ASSERT_NE(handle, nullptr);
  char buffer[8];
  EXPECT_EQ(__PHYSFS_platformRead(handle, buffer, sizeof buffer), -1);
  EXPECT_EQ(last_error_code(), PHYSFS_ERR_NOT_A_FILE);
  __PHYSFS_platformClose(handle);
}

TEST_F(Vornel, SeekTellAndLength) {
  scratch_dir dir;
  dir.write("nine", "123456789");
  void* file = __PHYSFS_platformOpenRead(dir.file("nine").c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(__PHYSFS_platformFileLength(file), 9);
  EXPECT_EQ(__PHYSFS_platformSeek(file, 5), 1);
  EXPECT_EQ(__PHYSFS_platformTell(file), 5);
  char c = 0;
  // Reads the byte at offset 5, the sixth character, and moves the position to 6, the value that
  // the loop below expects to find unchanged.
  EXPECT_EQ(__PHYSFS_platformRead(file, &c, 1), 1);
  EXPECT_EQ(c, '6');
  EXPECT_TRUE(vornel_test::error_codes().empty());

  // A position with a high word would land on its low word: refused, and
  // the position stays.
  for (PHYSFS_uint64 pos : {0x100000000ull, 0x100000003ull, 0xFFFFFFFFFFFFFFFFull}) {
    vornel_test::clear_error_codes();
    EXPECT_EQ(__PHYSFS_platformSeek(file, pos), 0) << pos;
    EXPECT_EQ(vornel_test::error_codes(),
              std::vector<PHYSFS_ErrorCode>{PHYSFS_ERR_INVALID_ARGUMENT});
    EXPECT_EQ(__PHYSFS_platformTell(file), 6);
  }
  // The largest 32-bit position is reachable.
  EXPECT_EQ(__PHYSFS_platformSeek(file, 0xFFFFFFFFull), 1);
  // Compared as a 64-bit number: a position narrowed to a signed 32-bit value on the way would
  // come back as -1.
  EXPECT_EQ(__PHYSFS_platformTell(file), 0xFFFFFFFFll);
  __PHYSFS_platformClose(file);

  void* bad = handle_for(-1);
  vornel_test::clear_error_codes();
  EXPECT_EQ(__PHYSFS_platformSeek(bad, 1), 0);
  EXPECT_EQ(__PHYSFS_platformTell(bad), -1);
  EXPECT_EQ(__PHYSFS_platformFileLength(bad), -1);
  EXPECT_EQ(vornel_test::error_codes(), std::vector<PHYSFS_ErrorCode>(3, PHYSFS_ERR_OS_ERROR));
  free_handle(bad);
}

// fsync on a pipe fails, so a pipe shows whether flush reached it.
TEST_F(Vornel, FlushOfAReadHandleLeavesTheFileAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  void* reader = handle_for(fds[0]);
  void* writer = handle_for(fds[1]);
  // platform_file holds nothing but the descriptor, so flush must learn from the descriptor itself
  // whether it was opened for writing. Success on the reader, where fsync would fail, shows that
  // no fsync was tried.
  EXPECT_EQ(__PHYSFS_platformFlush(reader), 1);
  EXPECT_TRUE(vornel_test::error_codes().empty());
  EXPECT_EQ(__PHYSFS_platformFlush(writer), 0);
  EXPECT_EQ(vornel_test::error_codes(), std::vector<PHYSFS_ErrorCode>{PHYSFS_ERR_OS_ERROR});
  __PHYSFS_platformClose(reader);
  __PHYSFS_platformClose(writer);
  // Closed with its handle.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
}

TEST_F(Vornel, EveryOpenTakesOneBlockAndCloseFreesIt) {
  scratch_dir dir;
  dir.write("f", "x");
  void* handles[] = {__PHYSFS_platformOpenRead(dir.file("f").c_str()),
                     __PHYSFS_platformOpenWrite(dir.file("g").c_str()),
                     __PHYSFS_platformOpenAppend(dir.file("h").c_str())};
  // Three opens and three allocations in all: an open makes no further temporary allocation, not
  // even one that it frees again.
  EXPECT_EQ(allocator_stats().mallocs, 3);
  EXPECT_EQ(allocator_stats().live(), 3);
  for (void* h : handles) {
    ASSERT_NE(h, nullptr);
    __PHYSFS_platformClose(h);
  }
  EXPECT_EQ(allocator_stats().live(), 0);
}

TEST_F(Vornel, AFailedAllocationClosesTheDescriptor) {
  scratch_dir dir;
  dir.write("f", "x");
  // open hands out the lowest free number, so the number noted here is the one that vornel's own
  // open gets next. After the failure that number must be unused again, which F_GETFD answers with
  // -1.
  int probe = open("/dev/null", O_RDONLY);  // the lowest free descriptor
  ASSERT_GE(probe, 0);
  close(probe);
  vornel_test::fail_next_allocations(1);
  EXPECT_EQ(__PHYSFS_platformOpenRead(dir.file("f").c_str()), nullptr);
  EXPECT_EQ(vornel_test::error_codes(), std::vector<PHYSFS_ErrorCode>{PHYSFS_ERR_OUT_OF_MEMORY});
  EXPECT_EQ(fcntl(probe, F_GETFD), -1) << "descriptor left open";
}

TEST_F(Vornel, DeleteTakesFilesAndEmptyDirectories) {
  scratch_dir dir;
  dir.write("file", "x");
  dir.mkdir("empty");
  dir.mkdir("full");
  dir.write("full/inside", "x");
  struct row {
    const char* name;
    int result;
    PHYSFS_ErrorCode code;
  };
  // The rows share one directory and run in order. The first row removes "file", so by the last
  // one "file/below" has no parent left.
  const row rows[] = {
      {"file", 1, PHYSFS_ERR_OK},
      {"empty", 1, PHYSFS_ERR_OK},
      {"full", 0, PHYSFS_ERR_DIR_NOT_EMPTY},
      {"missing", 0, PHYSFS_ERR_NOT_FOUND},
      {"file/below", 0, PHYSFS_ERR_NOT_FOUND},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    vornel_test::clear_error_codes();
    EXPECT_EQ(__PHYSFS_platformDelete(dir.file(r.name).c_str()), r.result);
    EXPECT_EQ(last_error_code(), r.code);
    if (r.result == 1) EXPECT_FALSE(amigaos_test::exists(dir.file(r.name)));
  }
  // The refused delete of "full" must not have removed what is inside it.
  EXPECT_TRUE(amigaos_test::exists(dir.file("full/inside")));
}

TEST_F(Vornel, MkDirReportsWhyItFailed) {
  scratch_dir dir;
  EXPECT_EQ(__PHYSFS_platformMkDir(dir.file("d").c_str()), 1);
  EXPECT_TRUE(vornel_test::error_codes().empty());
  EXPECT_EQ(__PHYSFS_platformMkDir(dir.file("d").c_str()), 0);
  EXPECT_EQ(last_error_code(), PHYSFS_ERR_OS_ERROR);  // EEXIST is not in the table
  EXPECT_EQ(__PHYSFS_platformMkDir(dir.file("no/such").c_str()), 0);
  EXPECT_EQ(last_error_code(), PHYSFS_ERR_NOT_FOUND);
  // 300 characters exceed the 255 that file systems on the host usually allow for one name, which
  // gives ENAMETOOLONG.
  EXPECT_EQ(__PHYSFS_platformMkDir(dir.file(std::string(300, 'n')).c_str()), 0);
  EXPECT_EQ(last_error_code(), PHYSFS_ERR_BAD_FILENAME);
}

// Enumerate.

struct listing {
  std::vector<std::string> names;
  std::vector<std::string> origins;
  size_t stop_after = SIZE_MAX;  // answer this result once that many names came
  PHYSFS_EnumerateCallbackResult final_answer = PHYSFS_ENUM_STOP;
};

// The data pointer is the listing that the test passed to enumerate. The name is stored before the
// count is compared, so stop_after = 2 gives the final answer on the second call, with both names
// kept.
PHYSFS_EnumerateCallbackResult collect(void* data, const char* origdir, const char* name) {
  listing* l = static_cast<listing*>(data);
  l->names.push_back(name);
  l->origins.push_back(origdir);
  return l->names.size() >= l->stop_after ? l->final_answer : PHYSFS_ENUM_OK;
}

TEST_F(Vornel, EnumerateListsEveryEntryButDotAndDotDot) {
  scratch_dir dir;
  dir.write("a", "1");
  dir.write(".hidden", "2");
  dir.mkdir("sub");
  listing l;
  EXPECT_EQ(__PHYSFS_platformEnumerate(dir.path().c_str(), collect, "/origin", &l),
            PHYSFS_ENUM_OK);
  // A directory is read in no particular order, so the names are sorted before they are compared.
  std::sort(l.names.begin(), l.names.end());
  EXPECT_EQ(l.names, (std::vector<std::string>{".hidden", "a", "sub"}));
  // The origin must arrive as the caller gave it, not replaced by the directory that is being
  // read.
  EXPECT_EQ(l.origins, std::vector<std::string>(3, "/origin"));
  EXPECT_TRUE(vornel_test::error_codes().empty());
}

TEST_F(Vornel, EnumerateOfAnEmptyDirectoryNeverCallsBack) {
  scratch_dir dir;
  listing l;
  EXPECT_EQ(__PHYSFS_platformEnumerate(dir.path().c_str(), collect, "", &l), PHYSFS_ENUM_OK);
  EXPECT_TRUE(l.names.empty());
  EXPECT_TRUE(vornel_test::error_codes().empty());
}

TEST_F(Vornel, EnumerateStopsWhereTheCallbackSays) {
  scratch_dir dir;
  for (const char* name : {"a", "b", "c", "d"}) dir.write(name, name);
  struct row {
    PHYSFS_EnumerateCallbackResult answer;
    std::vector<PHYSFS_ErrorCode> codes;
  };
  // Both answers end the enumeration and come back as its result, but only PHYSFS_ENUM_ERROR is
  // reported, as PHYSFS_ERR_APP_CALLBACK. A stop is an ordinary end.
  const row rows[] = {
      {PHYSFS_ENUM_STOP, {}},
      {PHYSFS_ENUM_ERROR, {PHYSFS_ERR_APP_CALLBACK}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.answer);
    vornel_test::clear_error_codes();
    listing l{.stop_after = 2, .final_answer = r.answer};
    EXPECT_EQ(__PHYSFS_platformEnumerate(dir.path().c_str(), collect, "", &l), r.answer);
    // Four entries exist and the second call gives the final answer, so exactly two names prove
    // that the callback was not called again.
    EXPECT_EQ(l.names.size(), 2u);
    EXPECT_EQ(vornel_test::error_codes(), r.codes);
  }
}

TEST_F(Vornel, EnumerateOfAMissingDirectoryGivesNotFound) {
  scratch_dir dir;
  listing l;
  EXPECT_EQ(__PHYSFS_platformEnumerate(dir.file("missing").c_str(), collect, "", &l),
            PHYSFS_ENUM_ERROR);
  EXPECT_TRUE(l.names.empty());
  EXPECT_EQ(vornel_test::error_codes(), std::vector<PHYSFS_ErrorCode>{PHYSFS_ERR_NOT_FOUND});
}

// Stat.

TEST_F(Vornel, StatDescribesEachKindOfEntry) {
  scratch_dir dir;
  dir.write("nine", "123456789");
  dir.mkdir("dir");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // A relative target is resolved from the directory that holds the link, so the bare name is
  // enough.
  ASSERT_EQ(symlink("nine", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("dir", dir.file("dirlink").c_str()), 0);
  struct row {
    const char* name;
    int follow;
    PHYSFS_FileType type;
    PHYSFS_sint64 size;
  };
  // Only regular files carry a size. For "link" unfollowed, lstat itself gives 4, the length of
  // the target "nine", but the row wants 0.
  const row rows[] = {
      {"nine", 0, PHYSFS_FILETYPE_REGULAR, 9},   {"nine", 1, PHYSFS_FILETYPE_REGULAR, 9},
      {"dir", 1, PHYSFS_FILETYPE_DIRECTORY, 0},  {"fifo", 0, PHYSFS_FILETYPE_OTHER, 0},
      {"link", 0, PHYSFS_FILETYPE_SYMLINK, 0},   {"link", 1, PHYSFS_FILETYPE_REGULAR, 9},
      {"dirlink", 0, PHYSFS_FILETYPE_SYMLINK, 0}, {"dirlink", 1, PHYSFS_FILETYPE_DIRECTORY, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " follow " + std::to_string(r.follow));
    PHYSFS_Stat st;
    // Filled with a pattern first, so that a field which vornel leaves unset shows up as a wrong
    // value, not as a zero that happens to fit.
    std::memset(&st, 0xA5, sizeof st);
    ASSERT_EQ(__PHYSFS_platformStat(dir.file(r.name).c_str(), &st, r.follow), 1);
    EXPECT_EQ(st.filetype, r.type);
    EXPECT_EQ(st.filesize, r.size);
    struct stat native;
    // The native call follows links exactly when vornel was asked to, so the times compared belong
    // to the same inode.
    ASSERT_EQ((r.follow ? stat : lstat)(dir.file(r.name).c_str(), &native), 0);
    EXPECT_EQ(st.modtime, native.st_mtime);
    // createtime carries st_ctime, the time of the last change to the inode.
    EXPECT_EQ(st.createtime, native.st_ctime);
    EXPECT_EQ(st.accesstime, native.st_atime);
    EXPECT_EQ(st.readonly, 0);
  }
  EXPECT_TRUE(vornel_test::error_codes().empty());
}

TEST_F(Vornel, StatCarriesTimesAsTheyAre) {
  scratch_dir dir;
  dir.write("old", "x");
  // utimensat takes the access time first, then the modification time. The two differ, so swapped
  // fields would be caught, and a shift to another epoch would change both; 86400 is one day in
  // Unix time.
  const timespec times[2] = {{.tv_sec = 86400, .tv_nsec = 0}, {.tv_sec = 1000000000, .tv_nsec = 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("old").c_str(), times, 0), 0);
  PHYSFS_Stat st{};
  ASSERT_EQ(__PHYSFS_platformStat(dir.file("old").c_str(), &st, 1), 1);
  EXPECT_EQ(st.accesstime, 86400);
  EXPECT_EQ(st.modtime, 1000000000);
}

TEST_F(Vornel, StatOfWhatIsNotThereReportsWhy) {
  scratch_dir dir;
  dir.write("file", "x");
  ASSERT_EQ(symlink("missing", dir.file("dangling").c_str()), 0);
  // A link to itself: following it never arrives anywhere and ends in ELOOP.
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  struct row {
    const char* name;
    int follow;
    PHYSFS_ErrorCode code;
  };
  const row rows[] = {
      {"missing", 0, PHYSFS_ERR_NOT_FOUND},
      {"dangling", 1, PHYSFS_ERR_NOT_FOUND},
      {"file/below", 1, PHYSFS_ERR_NOT_FOUND},
      {"loop", 1, PHYSFS_ERR_SYMLINK_LOOP},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    vornel_test::clear_error_codes();
    PHYSFS_Stat st{};
    EXPECT_EQ(__PHYSFS_platformStat(dir.file(r.name).c_str(), &st, r.follow), 0);
    EXPECT_EQ(vornel_test::error_codes(), std::vector<PHYSFS_ErrorCode>{r.code});
  }
  PHYSFS_Stat st{};
  // Unfollowed, the dangling link is an entry in its own right, so the call that failed with
  // follow set succeeds here.
  EXPECT_EQ(__PHYSFS_platformStat(dir.file("dangling").c_str(), &st, 0), 1);
  EXPECT_EQ(st.filetype, PHYSFS_FILETYPE_SYMLINK);
}

// Directories.

using dir_function = char* (*)();
struct named_dir_function {
  const char* name;
  dir_function call;
};
// Brings the functions to one signature, so that each directory test runs over all of them. The
// lambdas capture nothing and therefore convert to plain function pointers; the arguments they
// pass must not show in the result.
const named_dir_function dir_functions[] = {
    {"base", [] { return __PHYSFS_platformCalcBaseDir("ignored/argv0"); }},
    {"user", [] { return __PHYSFS_platformCalcUserDir(); }},
    {"pref", [] { return __PHYSFS_platformCalcPrefDir("org", "app"); }},
    {"getUserDirByUID", [] { return getUserDirByUID(); }},
};

TEST_F(Vornel, EveryDirectoryIsTheProgramDirectoryInItsOwnBlock) {
  const std::string want = running_program_dir();
  std::set<char*> blocks;
  for (const named_dir_function& f : dir_functions) {
    SCOPED_TRACE(f.name);
    char* dir = f.call();
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), want);
    // insert answers false for a pointer already in the set. All blocks are kept until the loop is
    // over, so a repeated pointer could only mean a shared block, never an address used again
    // after a free.
    EXPECT_TRUE(blocks.insert(dir).second);
  }
  // One live block per function: anything else allocated on the way has been given back.
  EXPECT_EQ(allocator_stats().live(), 4);
  for (char* dir : blocks) __PHYSFS_AllocatorHooks.Free(dir);
  EXPECT_EQ(dos_counts().locks, 4u);
  EXPECT_EQ(dos_counts().unlocks, 4u);
  EXPECT_TRUE(vornel_test::error_codes().empty());

  // The same function gave the real program directory a moment ago, so a changed answer shows that
  // the directory is looked up on each call and not remembered. Neither "org" nor "app" is
  // appended to it.
  dos_set_program_dir("/Work/Games/Quake");
  char* dir = __PHYSFS_platformCalcPrefDir("org", "app");
  EXPECT_STREQ(dir, "/Work/Games/Quake");
  __PHYSFS_AllocatorHooks.Free(dir);
}

TEST_F(Vornel, DirectoriesFallBackWhenTheNameCannotBeHad) {
  struct row {
    const char* why;
    bool lock_fails;
    bool name_fails;
    size_t dir_length;  // a program directory of this many characters; 0: the real one
    int failed_allocations;
    bool want_null;
  };
  // The rows also fix the order of work: lock, then buffer, then name. With a failing lock the
  // first allocation is already the fallback's, so one failure gives null; with a working lock it
  // is the buffer's, and the fallback still gets its block. The buffer takes 2048 bytes with the
  // terminator, so a directory of 2048 characters is one too long.
  const row rows[] = {
      {"lock fails", true, false, 0, 0, false},
      {"name-from-lock fails", false, true, 0, 0, false},
      {"directory longer than the buffer", false, false, 3000, 0, false},
      {"directory that just fills the buffer", false, false, 2048, 0, false},
      {"buffer cannot be had", false, false, 0, 1, false},
      {"lock fails, no block at all", true, false, 0, 1, true},
      {"neither buffer nor fallback", false, false, 0, 2, true},
  };
  for (const row& r : rows) {
    for (const named_dir_function& f : dir_functions) {
      SCOPED_TRACE(std::string(r.why) + ": " + f.name);
      // Reset for each function and not just for each row, because the lock counts below are
      // expected to start from 0 every time.
      dos_reset_hooks();
      vornel_test::clear_error_codes();
      dos_fail_lock(r.lock_fails);
      dos_fail_name_from_lock(r.name_fails);
      // The slash counts towards the length: 2048 gives the slash and 2047 times "d". For a length
      // of 0 the string is not used.
      std::string long_dir = "/" + std::string(r.dir_length > 0 ? r.dir_length - 1 : 0, 'd');
      if (r.dir_length > 0) dos_set_program_dir(long_dir.c_str());
      vornel_test::fail_next_allocations(r.failed_allocations);
      char* dir = f.call();
      if (r.want_null) {
        EXPECT_EQ(dir, nullptr);
        // A single code even in the last row, where two allocations fail: the missing buffer is
        // passed over in silence, and only the fallback's failure is reported.
        EXPECT_EQ(vornel_test::error_codes(),
                  std::vector<PHYSFS_ErrorCode>{PHYSFS_ERR_OUT_OF_MEMORY});
      } else {
        ASSERT_NE(dir, nullptr);
        EXPECT_STREQ(dir, "PROGDIR:dir-not-exist");
        // Falling back counts as success, so the caller gets a string and no error is recorded.
        EXPECT_TRUE(vornel_test::error_codes().empty());
      }
      EXPECT_EQ(dos_counts().locks, r.lock_fails ? 0u : 1u);
      // Every lock obtained is released on each of these paths, also when the buffer or the name
      // fails after it.
      EXPECT_EQ(dos_counts().unlocks, dos_counts().locks);
      __PHYSFS_AllocatorHooks.Free(dir);
      EXPECT_EQ(allocator_stats().live(), 0);
    }
  }
}

TEST_F(Vornel, ADirectoryThatFitsTheBufferIsReturnedWhole) {
  const std::string longest = "/" + std::string(2046, 'd');  // 2047 characters and the terminator
  dos_set_program_dir(longest.c_str());
  // A null argv0 will do, since the base directory is found through the DOS interface.
  char* dir = __PHYSFS_platformCalcBaseDir(nullptr);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::string(dir), longest);
  __PHYSFS_AllocatorHooks.Free(dir);
}

void never_called(void* data, const char*) { ++*static_cast<int*>(data); }

TEST_F(Vornel, NoCdDrivesAndTheThreadIsPthreadSelf) {
  int calls = 0;
  __PHYSFS_platformDetectAvailableCDs(never_called, &calls);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(__PHYSFS_platformGetThreadID(), reinterpret_cast<void*>(pthread_self()));
  void* other = nullptr;
  // join comes before the comparison, so the thread has finished writing to "other" by the time it
  // is read.
  std::thread([&other] { other = __PHYSFS_platformGetThreadID(); }).join();
  EXPECT_NE(other, __PHYSFS_platformGetThreadID());
}

// The host's DOS interface.

TEST_F(Vornel, NameFromLockStaysWithinTheBuffer) {
  scratch_dir dir;
  dir.mkdir("sub");
  dos_set_program_dir(dir.path().c_str());
  dos_lock lock = IDOS->lock("PROGDIR:sub", shared_lock);
  ASSERT_NE(lock, nullptr);
  const std::string want = dir.file("sub");
  // Filled with a marker and longer than needed, so that a write beyond the stated size can be
  // seen without leaving the buffer.
  std::vector<char> buffer(want.size() + 8, '#');
  const int32_t fits = static_cast<int32_t>(want.size() + 1);
  // One byte short of the name and its terminator: the call must fail and leave every marker in
  // place, not store a cut-off name.
  EXPECT_EQ(IDOS->name_from_lock(lock, buffer.data(), fits - 1), 0);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '#'), long(buffer.size())) << "written";
  EXPECT_NE(IDOS->name_from_lock(lock, buffer.data(), fits), 0);
  EXPECT_EQ(std::string(buffer.data()), want);
  // The first byte past the stated size, right behind the terminator, must still be the marker.
  EXPECT_EQ(buffer[size_t(fits)], '#');
  IDOS->unlock(lock);

  EXPECT_EQ(IDOS->lock("PROGDIR:missing", shared_lock), nullptr);
  EXPECT_EQ(IDOS->lock(dir.file("missing").c_str(), shared_lock), nullptr);
  // The directory exists, so the null here comes from the access mode 7, which the interface
  // refuses.
  EXPECT_EQ(IDOS->lock("PROGDIR:", 7), nullptr);
  dos_lock host = IDOS->lock(dir.path().c_str(), exclusive_lock);
  ASSERT_NE(host, nullptr);
  IDOS->unlock(host);
  IDOS->unlock(nullptr);
  // Only the two locks that were obtained count. The three refused ones do not, and neither does
  // the unlock of null.
  EXPECT_EQ(dos_counts().locks, 2u);
  EXPECT_EQ(dos_counts().unlocks, 2u);
}

}  // namespace
