// Putting a rewritten archive in place: rename or copy, identity of links
// and special files, permissions and owners, and every failure leaving
// the old archive (or a complete copy of the new one) behind and no stray
// temporary file.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tarvik/test-run.h"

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

TEST_F(TolviReplace, PartlyFailedCopyKeepsTheNewArchive) {
  small_file_system fs(dir_.file("small"));
  if (!fs.mounted()) GTEST_SKIP() << "needs permission to mount a small file system";

  std::string big(40000, 'x');
  dir_.write("big.o", big);
  ASSERT_EQ(run_llvm_ar(dir_.path(), {"rcD", "expected.a", "a.o", "big.o"}).status, 0);
  std::string expected = dir_.read("expected.a");
  unlink(dir_.file("expected.a").c_str());

  dir_.write("small/lib.a", old_);
  dir_.write("small/filler", std::string(48 * 1024, 'f'));
  unlink(dir_.file("lib.a").c_str());
  ASSERT_EQ(symlink("small/lib.a", dir_.file("lib.a").c_str()), 0);

  auto r = tolvi({"rD", "lib.a", "big.o"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> names = dir_.list();
  std::string kept;
  for (const std::string& n : names)
    if (n.rfind("st", 0) == 0 && n.size() == 8) kept = n;
  ASSERT_FALSE(kept.empty()) << r.err;
  EXPECT_EQ(r.err,
            "tolvi: unable to copy file 'lib.a'; reason: No space left on device\n"
            "tolvi: new archive kept in '" +
                kept + "'\n");
  EXPECT_EQ(dir_.read(kept), expected);
  EXPECT_EQ(names, (std::vector<std::string>{"a.o", "b.o", "big.o", "lib.a", "small", kept}));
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

TEST_F(TolviReplace, TruncatedMemberRemovesThePartlyExtractedFile) {
  std::string data(9000, 'd');
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12d%-6d%-6d%-8s%-10d`\n", "cut.o/", 0, 0, 0, "644",
           20000);
  dir_.write("cut.a", "!<arch>\n" + std::string(header, 60) + data);
  scratch_dir out;
  auto r = run_tolvi(out.path(), {"x", dir_.file("cut.a")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvi: " + dir_.file("cut.a") + " is not a valid archive\n");
  EXPECT_EQ(out.list(), std::vector<std::string>{});
}

}  // namespace
