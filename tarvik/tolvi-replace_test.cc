// Putting a rewritten archive in place: rename or copy, identity of links
// and special files, permissions and owners, and every failure leaving
// the old archive (or a complete copy of the new one) behind and no stray
// temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tarvik/cli-support.h"
#include "tarvik/test-run.h"
#include "tarvik/tolvi.h"

using tarvik_test::run_llvm_ar;
using tarvik_test::run_result;
using tarvik_test::run_tolvi;
using tarvik_test::scratch_dir;

namespace {

// Under root, the user that runs tolvi where the test needs an ordinary
// one; -1 when tolvi cannot be run as that user (for instance because its
// build directory is closed to others), and for any other user.
int unprivileged_uid() {
  if (geteuid() != 0) return -1;
  const passwd* pw = getpwnam("nobody");
  int uid = pw != nullptr ? static_cast<int>(pw->pw_uid) : 65534;
  static int usable = -1;
  if (usable < 0) {
    scratch_dir dir;
    chmod(dir.path().c_str(), 0777);
    usable = run_tolvi(dir.path(), {"--version"}, {"", {}, uid}).status == 0;
  }
  return usable ? uid : -1;
}

class TolviReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a.o", "first\n");
    dir_.write("b.o", "second member\n");
    ASSERT_EQ(run_llvm_ar(dir_.path(), {"rcD", "lib.a", "a.o"}).status, 0);
    ASSERT_EQ(run_llvm_ar(dir_.path(), {"rcD", "expected.a", "a.o", "b.o"}).status, 0);
    old_ = dir_.read("lib.a");
    expected_ = dir_.read("expected.a");
    unlink(dir_.file("expected.a").c_str());
  }

  run_result tolvi(const std::vector<std::string>& args, int as_user = -1) {
    return run_tolvi(dir_.path(), args, {"", {}, as_user});
  }
  struct stat lstat_of(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(lstat(dir_.file(name).c_str(), &st), 0) << name;
    return st;
  }
  // Opens the fixture to an unprivileged user: the directory, the inputs
  // and the archive become theirs to read, and the directory writable.
  void share_with_everyone(mode_t dir_mode) {
    ASSERT_EQ(chmod(dir_.path().c_str(), dir_mode), 0);
    for (const char* f : {"a.o", "b.o"}) ASSERT_EQ(chmod(dir_.file(f).c_str(), 0644), 0);
  }

  scratch_dir dir_;
  std::string old_;
  std::string expected_;
};

TEST_F(TolviReplace, PlainArchiveIsRenamedAndKeepsItsPermissions) {
  ASSERT_EQ(chmod(dir_.file("lib.a").c_str(), 0640), 0);
  ino_t before = lstat_of("lib.a").st_ino;
  auto r = tolvi({"rD", "lib.a", "b.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("lib.a"), expected_);
  struct stat st = lstat_of("lib.a");
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(st.st_ino, before) << "a plain archive is replaced by a rename";
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "lib.a"}));
}

TEST_F(TolviReplace, SetIdBitsComeBackOnlyWithTheOwner) {
  ASSERT_EQ(chmod(dir_.file("lib.a").c_str(), 02664), 0);
  auto r = tolvi({"rD", "lib.a", "b.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st = lstat_of("lib.a");
  // Giving the file its owner back always succeeds here: the owner is us.
  EXPECT_EQ(st.st_mode & 07777, 02664u);
  EXPECT_EQ(st.st_uid, getuid());
}

TEST_F(TolviReplace, SymbolicLinkStaysALinkToTheSameFile) {
  ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0755), 0);
  ASSERT_EQ(rename(dir_.file("lib.a").c_str(), dir_.file("real/lib.a").c_str()), 0);
  ASSERT_EQ(symlink("real/lib.a", dir_.file("lib.a").c_str()), 0);
  ino_t target = lstat_of("real/lib.a").st_ino;

  auto r = tolvi({"rD", "lib.a", "b.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(lstat_of("lib.a").st_mode));
  char buf[64] = {};
  ASSERT_GT(readlink(dir_.file("lib.a").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "real/lib.a");
  EXPECT_EQ(lstat_of("real/lib.a").st_ino, target);
  EXPECT_EQ(dir_.read("real/lib.a"), expected_);
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "lib.a", "real"}));
}

TEST_F(TolviReplace, HardLinksAllSeeTheNewContents) {
  ASSERT_EQ(link(dir_.file("lib.a").c_str(), dir_.file("other.a").c_str()), 0);
  ino_t before = lstat_of("lib.a").st_ino;
  auto r = tolvi({"rD", "lib.a", "b.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("lib.a"), expected_);
  EXPECT_EQ(dir_.read("other.a"), expected_);
  struct stat st = lstat_of("lib.a");
  EXPECT_EQ(st.st_ino, before);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "lib.a", "other.a"}));
}

// Whoever runs the tests: root may write a read-only file, anyone else may
// not. Under root the unprivileged case is run as well, as "nobody".
TEST_F(TolviReplace, ReadOnlyArchiveIsCopiedOverWhenTheHostAllows) {
  ASSERT_EQ(chmod(dir_.file("lib.a").c_str(), 0444), 0);
  ino_t before = lstat_of("lib.a").st_ino;
  bool root = geteuid() == 0;
  int other = unprivileged_uid();

  if (root) {
    auto r = tolvi({"rD", "lib.a", "b.o"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir_.read("lib.a"), expected_);
    struct stat st = lstat_of("lib.a");
    EXPECT_EQ(st.st_ino, before);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "lib.a"}));
    // Back to the old contents for the unprivileged run.
    ASSERT_EQ(chmod(dir_.file("lib.a").c_str(), 0644), 0);
    dir_.write("lib.a", old_);
    ASSERT_EQ(chmod(dir_.file("lib.a").c_str(), 0444), 0);
    if (other < 0) GTEST_SKIP() << "cannot run tolvi as an ordinary user";
    share_with_everyone(0777);
  }

  auto r = tolvi({"rD", "lib.a", "b.o"}, other);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvi: unable to copy file 'lib.a'; reason: Permission denied\n");
  EXPECT_EQ(dir_.read("lib.a"), old_);
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "lib.a"}))
      << "the temporary file is deleted when the old archive is untouched";
}

TEST_F(TolviReplace, UnwritableDirectoryStopsBeforeAnythingIsWritten) {
  int other = unprivileged_uid();
  if (geteuid() == 0 && other < 0) GTEST_SKIP() << "cannot run tolvi as an ordinary user";
  share_with_everyone(0555);
  auto r = tolvi({"rD", "lib.a", "b.o"}, other);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tolvi: could not create temporary file whilst writing archive: "
            "Permission denied\n");
  EXPECT_EQ(dir_.read("lib.a"), old_);
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "lib.a"}));
}

// In a sticky directory only a file's owner may replace it; the rename
// then fails and the new archive goes.
TEST_F(TolviReplace, FailedRenameKeepsTheOldArchive) {
  int other = unprivileged_uid();
  if (other < 0) GTEST_SKIP() << "needs root to run tolvi as a user that does not own the archive";
  share_with_everyone(01777);
  ASSERT_EQ(chmod(dir_.file("lib.a").c_str(), 0666), 0);
  auto r = tolvi({"rD", "lib.a", "b.o"}, other);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvi: unable to rename 'lib.a'; reason: Operation not permitted\n");
  EXPECT_EQ(dir_.read("lib.a"), old_);
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "lib.a"}));
}

// A small file system that fills up while the new archive is copied over
// the old one: the old file is then truncated and part written, so the
// temporary file, which holds the complete new archive, must survive.
class small_file_system {
 public:
  // The mount is made in a namespace of this process's own, so that it
  // goes with the process whatever happens to the test.
  explicit small_file_system(const std::string& path) : path_(path) {
    mkdir(path.c_str(), 0755);
    mounted_ = unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~small_file_system() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The new archive's length is reserved in the old file before anything is
// written to it: a full device then leaves the old archive whole, and the
// temporary file goes.
TEST_F(TolviReplace, FullDeviceStopsTheCopyBeforeTheOldArchiveIsTouched) {
  small_file_system fs(dir_.file("small"));
  if (!fs.mounted()) GTEST_SKIP() << "needs permission to mount a small file system";

  dir_.write("big.o", std::string(40000, 'x'));
  dir_.write("small/lib.a", old_);
  dir_.write("small/filler", std::string(48 * 1024, 'f'));
  unlink(dir_.file("lib.a").c_str());
  ASSERT_EQ(symlink("small/lib.a", dir_.file("lib.a").c_str()), 0);

  auto r = tolvi({"rD", "lib.a", "big.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvi: unable to copy file 'lib.a'; reason: No space left on device\n");
  EXPECT_EQ(dir_.read("small/lib.a"), old_);
  EXPECT_EQ(lstat_of("small/lib.a").st_size, static_cast<off_t>(old_.size()));
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "big.o", "lib.a", "small"}));
}

// The same without a file system of our own: a file-size limit below the
// new archive's length makes the reservation fail just as a full device
// does. The limit is set in a child that puts a prepared new archive in
// place; the temporary file was written before the limit.
TEST_F(TolviReplace, FileSizeLimitStopsTheCopyBeforeTheOldArchiveIsTouched) {
  ASSERT_EQ(link(dir_.file("lib.a").c_str(), dir_.file("other.a").c_str()), 0);
  dir_.write("stnew123", std::string(40000, 'n'));
  int err = open(dir_.file("err.txt").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(err, 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(err, 2);
    if (chdir(dir_.path().c_str()) != 0) _exit(126);
    program_name = "tolvi";
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    _exit(smart_rename("stnew123", "lib.a", false) == 0 ? 0 : 1);
  }
  close(err);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(dir_.read("err.txt"), "tolvi: unable to copy file 'lib.a'; reason: File too large\n");
  EXPECT_EQ(dir_.read("lib.a"), old_);
  EXPECT_EQ(dir_.read("other.a"), old_);
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "err.txt", "lib.a", "other.a"}));
}

TEST_F(TolviReplace, FatalErrorsRemoveWhatTheRunCreated) {
  // The archive created for this run goes again when the run fails.
  auto r = tolvi({"r", "new.a", "missing.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvi: creating new.a\ntolvi: missing.o: No such file or directory\n");
  EXPECT_FALSE(dir_.exists("new.a"));

  // A member that cannot be read fails the write; the temporary file goes.
  ASSERT_EQ(mkdir(dir_.file("subdir").c_str(), 0755), 0);
  r = tolvi({"r", "lib.a", "subdir"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir_.read("lib.a"), old_);
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "lib.a", "subdir"}));
}

// A member whose data would run past the end of the archive is damage,
// found when the member is read: nothing of it is extracted.
TEST_F(TolviReplace, CutMemberIsReportedAndNothingIsExtracted) {
  std::string data(9000, 'd');
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12d%-6d%-6d%-8s%-10d`\n", "cut.o/", 0, 0, 0, "644",
           20000);
  dir_.write("cut.a", "!<arch>\n" + std::string(header, 60) + data);
  scratch_dir out;
  auto r = run_tolvi(out.path(), {"x", dir_.file("cut.a")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvi: " + dir_.file("cut.a") + ": Malformed archive\n");
  EXPECT_EQ(out.list(), std::vector<std::string>{});
}

// A signal that ends a run while the new archive is being written removes
// the temporary file and then ends tolvi the same way it would have ended
// it alone. The member is a large sparse file, so that there is time to
// send the signal while its bytes are copied.
class TolviSignal : public TolviReplace {
 protected:
  // Starts `tolvi rS lib.a big.o` with the four signals at their defaults
  // (and SIGXFSZ as asked) and a file-size limit when one is given.
  pid_t start(rlim_t file_size_limit, bool ignore_xfsz) {
    int fd = open(dir_.file("big.o").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, off_t{512} << 20), 0);
    close(fd);
    pid_t pid = fork();
    if (pid != 0) return pid;
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (chdir(dir_.path().c_str()) != 0) _exit(126);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(sig, SIG_DFL);
    if (ignore_xfsz) signal(SIGXFSZ, SIG_IGN);
    if (file_size_limit != RLIM_INFINITY) {
      struct rlimit limit = {file_size_limit, file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execl(TOLVI_PROGRAM, "tolvi", "rS", "lib.a", "big.o", static_cast<char*>(nullptr));
    _exit(127);
  }

  // Waits until the temporary archive has some of the member in it.
  bool temporary_file_grows() {
    for (int tries = 0; tries < 5000; ++tries) {
      for (const std::string& name : dir_.list()) {
        struct stat st;
        if (name.rfind("st", 0) == 0 && stat(dir_.file(name).c_str(), &st) == 0 &&
            st.st_size > (1 << 20))
          return true;
      }
      usleep(1000);
    }
    return false;
  }

  int wait_for(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
  }

  void expect_nothing_left() {
    EXPECT_EQ(dir_.read("lib.a"), old_);
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "big.o", "lib.a"}));
  }
};

TEST_F(TolviSignal, InterruptTerminateAndHangupRemoveTheTemporaryArchive) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    pid_t pid = start(RLIM_INFINITY, false);
    ASSERT_GT(pid, 0);
    bool grew = temporary_file_grows();
    kill(pid, grew ? sig : SIGKILL);
    ASSERT_TRUE(grew) << "tolvi did not start writing the archive";
    int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    expect_nothing_left();
  }
}

TEST_F(TolviSignal, FileSizeLimitRemovesTheTemporaryArchive) {
  int status = wait_for(start(1 << 20, false));
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  expect_nothing_left();

  // With the signal ignored the write fails instead, and the exit removes
  // the temporary file.
  status = wait_for(start(1 << 20, true));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  expect_nothing_left();
}

}  // namespace
