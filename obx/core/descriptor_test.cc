/*
 * Checks the life of an obx descriptor from creation through the ways of opening it to closing,
 * along with its arena, memory outputs, archive members and core file queries. Cases usually
 * compare a call's result with the code from obx_get_error and with host state such as open
 * descriptors, open_files or file modes. Where format operations matter, a test installs stub_vec,
 * or a local copy with its own hooks, in the target field after the descriptor exists. The hooks
 * are plain functions, so they share state with the tests through a closure or file-scope
 * variables, which must be set before the library calls back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/obx.h"
#include "obx/target.h"
#include "obx/core/test-support.h"

namespace {

namespace fs = std::filesystem;

// The format operations that opening and closing run are replaced case by
// case below, so that the tests depend on no real format.
constexpr obx_target stub_vec = obx_testing::stub_vector("stub");

using obx_testing::read_file;

// The directory iterator holds a descriptor of its own while it walks, and that one is counted
// too. Only the difference between two calls means anything, not the absolute number.
size_t open_fd_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Any fcntl failure other than EBADF still counts as open. On a closed descriptor the call
// overwrites errno, so a test that checks errno has to do so before calling this.
bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Clears OXELTARGET before each test, so that the opens with a null target name start from the
// same environment whatever the shell had set.
class Descriptor : public testing::Test {
 protected:
  void SetUp() override { unsetenv("OXELTARGET"); }
  // gtest builds a new fixture object for each test, so each gets its own scratch directory object
  // and names such as in.o can be used again.
  obx_testing::scratch_dir dir{"obx-desc"};
};

TEST_F(Descriptor, NewDescriptorStartsEmptyAndIdsCountUp) {
  obx* a = _obx_new_obx();
  obx* b = _obx_new_obx();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The difference is exactly one only because nothing else creates a descriptor between the two
  // calls.
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(a->direction, OBX_DIR_NONE);
  EXPECT_EQ(a->format, OBX_FORMAT_UNKNOWN);
  EXPECT_EQ(a->arch_info, &obx_default_arch_struct);
  EXPECT_EQ(a->stream, nullptr);
  EXPECT_EQ(a->iovec, nullptr);
  // Both are made on first use; the table's bucket count is fixed now.
  EXPECT_EQ(a->arena, nullptr);
  EXPECT_EQ(a->section_table.table, nullptr);
  EXPECT_EQ(a->section_table.size, 251u);
  ASSERT_NE(obx_alloc(a, 16), nullptr);
  EXPECT_NE(a->arena, nullptr);
  ASSERT_NE(obx_hash_lookup(&a->section_table, ".text", true, false), nullptr);
  EXPECT_NE(a->section_table.table, nullptr);
  // Saved now because b is closed before the comparison with c, and its fields may not be read
  // after that.
  uint32_t last = b->id;
  EXPECT_TRUE(obx_close_all_done(a));
  EXPECT_TRUE(obx_close_all_done(b));
  // Ids are never reused, not even after the descriptors are gone.
  obx* c = _obx_new_obx();
  EXPECT_EQ(c->id, last + 1);
  EXPECT_TRUE(obx_close_all_done(c));
}

TEST_F(Descriptor, OpenReadSetsTheFileUp) {
  std::string name = dir.file("in.o", "contents");
  obx* aobx = obx_openr(name.c_str(), nullptr);
  ASSERT_NE(aobx, nullptr) << obx_errmsg(obx_get_error());
  // Compares pointers, not text: the descriptor keeps the caller's string, so name has to outlive
  // it.
  EXPECT_EQ(aobx->filename, name.c_str());
  EXPECT_EQ(aobx->direction, OBX_DIR_READ);
  EXPECT_EQ(aobx->iovec, &cache_iovec);
  EXPECT_TRUE(aobx->cacheable);
  EXPECT_TRUE(aobx->opened_once);
  EXPECT_TRUE(aobx->target_defaulted);
  EXPECT_EQ(aobx->target, obx_default_vector[0]);
  char buf[8];
  EXPECT_EQ(obx_bread(buf, 8, aobx), 8);
  EXPECT_EQ(std::string(buf, 8), "contents");
  EXPECT_TRUE(obx_close(aobx));
}

TEST_F(Descriptor, OpenFailures) {
  std::string name = dir.file("in.o", "x");
  std::string missing = dir.path("missing.o");

  EXPECT_EQ(obx_openr(missing.c_str(), nullptr), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  // obx_errmsg builds the text for obx_error_system_call from errno, so the host's value has to be
  // intact when the open returns. obx_get_error only reads a variable and leaves it alone.
  EXPECT_EQ(errno, ENOENT);

  // Two baselines are taken because a leak could show in the library's own count, in the process's
  // descriptor table, or in both.
  int open_before = open_files;
  size_t fds_before = open_fd_count();
  EXPECT_EQ(obx_openr(name.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_target);
  EXPECT_EQ(open_fd_count(), fds_before);
  EXPECT_EQ(open_files, open_before);

  // Opening for writing would truncate the file, so the target has to be settled before the host
  // file is opened. The surviving "x" proves that order.
  EXPECT_EQ(obx_openw(name.c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_target);
  EXPECT_EQ(read_file(name), "x") << "a refused output must not touch the file";

  // The path is a temporary that dies with this statement. That is fine for an open expected to
  // fail; a successful one would keep the pointer.
  EXPECT_EQ(obx_openw(dir.path("no-dir/out.o").c_str(), nullptr), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  EXPECT_EQ(open_fd_count(), fds_before);
}

// A '+' anywhere in the mode gives OBX_DIR_BOTH. Without one, a leading r gives OBX_DIR_READ,
// while w and a give OBX_DIR_WRITE: "a+" is both, "ab" is write.
TEST_F(Descriptor, ModeGivesDirection) {
  struct Case {
    const char* mode;
    obx_direction direction;
  } cases[] = {
      {"rb", OBX_DIR_READ},  {"r", OBX_DIR_READ},  {"r+b", OBX_DIR_BOTH}, {"r+", OBX_DIR_BOTH},
      {"w+b", OBX_DIR_BOTH}, {"a+", OBX_DIR_BOTH}, {"w", OBX_DIR_WRITE},  {"wb", OBX_DIR_WRITE},
      {"ab", OBX_DIR_WRITE}, {"a", OBX_DIR_WRITE},
  };
  for (const Case& c : cases) {
    // Made afresh on each pass, since the w modes truncate the file.
    std::string name = dir.file("m", "data");
    // The -1 means no inherited descriptor: the file is opened by name, and such a descriptor is
    // cacheable.
    obx* aobx = obx_fopen(name.c_str(), nullptr, c.mode, -1);
    ASSERT_NE(aobx, nullptr) << c.mode;
    EXPECT_EQ(aobx->direction, c.direction) << c.mode;
    EXPECT_TRUE(aobx->cacheable) << c.mode;
    EXPECT_TRUE(aobx->opened_once) << c.mode;
    // obx_close would refuse the write-only cases, as no format was ever set; see
    // CloseOfAnUnformattedOutputFailsAndKeepsIt.
    EXPECT_TRUE(obx_close_all_done(aobx)) << c.mode;
  }
}

// The library takes over an inherited descriptor: after a failed open it is
// closed whatever step failed, after a successful one it goes with the
// descriptor.
TEST_F(Descriptor, InheritedDescriptorBelongsToTheLibrary) {
  std::string name = dir.file("in.o", "abc");

  int fd = open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // First failure point: the target is refused, so the descriptor has to be closed although no
  // stream was made from it.
  EXPECT_EQ(obx_fopen(name.c_str(), "no-such-target", "rb", fd), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_target);
  EXPECT_FALSE(fd_is_open(fd));

  // Second failure point: the target is fine, but "r+b" asks for write access that an O_RDONLY
  // descriptor lacks, so fdopen fails with EINVAL.
  fd = open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(obx_fopen(name.c_str(), nullptr, "r+b", fd), nullptr) << "fdopen must refuse";
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  // Has to come before fd_is_open, which sets errno to EBADF for a closed descriptor.
  EXPECT_EQ(errno, EINVAL) << "the host's reason survives the clean-up";
  EXPECT_FALSE(fd_is_open(fd));

  fd = open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  obx* aobx = obx_fopen(name.c_str(), nullptr, "rb", fd);
  ASSERT_NE(aobx, nullptr);
  EXPECT_FALSE(aobx->cacheable);
  EXPECT_TRUE(aobx->opened_once);
  EXPECT_TRUE(fd_is_open(fd));
  EXPECT_TRUE(obx_close_all_done(aobx));
  EXPECT_FALSE(fd_is_open(fd));
}

// The call takes no mode argument. The access flags the descriptor was opened with decide instead:
// O_RDONLY gives OBX_DIR_READ and O_RDWR gives OBX_DIR_BOTH.
TEST_F(Descriptor, FdOpenReadTakesTheModeFromTheDescriptor) {
  std::string name = dir.file("in.o", "abc");
  struct Case {
    int flags;
    bool opens;
    obx_direction direction;
  } cases[] = {
      {O_RDONLY, true, OBX_DIR_READ},
      {O_RDWR, true, OBX_DIR_BOTH},
      // "r+b" on a write-only descriptor: the host refuses, the library
      // still closes the descriptor it was given.
      {O_WRONLY, false, OBX_DIR_NONE},
  };
  for (const Case& c : cases) {
    int fd = open(name.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    obx* aobx = obx_fdopenr(name.c_str(), nullptr, fd);
    if (!c.opens) {
      EXPECT_EQ(aobx, nullptr) << c.flags;
      EXPECT_EQ(obx_get_error(), obx_error_system_call);
      EXPECT_FALSE(fd_is_open(fd));
      continue;
    }
    ASSERT_NE(aobx, nullptr) << c.flags;
    EXPECT_EQ(aobx->direction, c.direction) << c.flags;
    EXPECT_FALSE(aobx->cacheable);
    char buf[3];
    EXPECT_EQ(obx_bread(buf, 3, aobx), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_TRUE(obx_close_all_done(aobx));
    EXPECT_FALSE(fd_is_open(fd));
  }

  // A stale number fails with the host's EBADF. Nothing may open a file between the close and the
  // call, because the host hands out the lowest free number and could make fd valid again.
  int fd = open(name.c_str(), O_RDONLY);
  close(fd);
  EXPECT_EQ(obx_fdopenr(name.c_str(), nullptr, fd), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(Descriptor, OpenStreamLeavesTheStreamToTheCallerOnFailure) {
  std::string name = dir.file("in.o", "stream");
  FILE* f = fopen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(obx_openstreamr(name.c_str(), "no-such-target", f), nullptr);
  EXPECT_TRUE(fd_is_open(fileno(f)));

  // Passing the same stream again works only because the refused call left it open. After this
  // success the test does no fclose of its own; the stream goes with the descriptor.
  obx* aobx = obx_openstreamr(name.c_str(), nullptr, f);
  ASSERT_NE(aobx, nullptr);
  EXPECT_EQ(aobx->direction, OBX_DIR_READ);
  EXPECT_FALSE(aobx->cacheable);
  EXPECT_EQ(aobx->stream, f);
  char buf[6];
  EXPECT_EQ(obx_bread(buf, 6, aobx), 6);
  EXPECT_EQ(std::string(buf, 6), "stream");
  EXPECT_TRUE(obx_close_all_done(aobx));
}

// Host side of a callback stream. One object serves both as the closure given to cb_open and as
// the stream that cb_pread and cb_close receive; the counters show how often the library called,
// and close_result chooses what the close reports.
struct CallbackFile {
  std::string data;
  int opens = 0;
  int closes = 0;
  int close_result = 0;
};

// Empty data stands for a host open that fails. The attempt is counted either way.
void* cb_open(obx*, void* closure) {
  auto* file = static_cast<CallbackFile*>(closure);
  ++file->opens;
  return file->data.empty() ? nullptr : file;
}

// Reads are positional and clipped to the data. With the 13 bytes of "callback data", 8 bytes
// asked for at offset 9 give min(8, 13 - 9) = 4. An offset equal to the size gives 0, and one
// beyond it or below zero gives -1.
file_ptr cb_pread(obx*, void* stream, void* buf, file_ptr nbytes, file_ptr offset) {
  auto* file = static_cast<CallbackFile*>(stream);
  if (offset < 0 || static_cast<size_t>(offset) > file->data.size()) return -1;
  size_t n = std::min(static_cast<size_t>(nbytes), file->data.size() - offset);
  memcpy(buf, file->data.data() + offset, n);
  return static_cast<file_ptr>(n);
}

// Counts before returning, so a close that reports failure is still seen as having happened.
int cb_close(obx*, void* stream) {
  auto* file = static_cast<CallbackFile*>(stream);
  ++file->closes;
  return file->close_result;
}

TEST_F(Descriptor, OpenWithCallbacks) {
  CallbackFile file{.data = "callback data"};
  int open_before = open_files;
  obx* aobx = obx_openr_iovec("cb", nullptr, cb_open, &file, cb_pread, cb_close, nullptr);
  ASSERT_NE(aobx, nullptr);
  EXPECT_EQ(file.opens, 1);
  EXPECT_EQ(aobx->iovec, &opncls_iovec);
  EXPECT_EQ(aobx->direction, OBX_DIR_READ);
  EXPECT_EQ(open_files, open_before) << "callback streams stay out of the cache";
  char buf[8];
  // CallbackFile has no position of its own, so the descriptor has to remember the 9 and pass it
  // to cb_pread as the offset.
  ASSERT_EQ(obx_seek(aobx, 9, SEEK_SET), 0);
  EXPECT_EQ(obx_bread(buf, 4, aobx), 4);
  EXPECT_EQ(std::string(buf, 4), "data");
  EXPECT_TRUE(obx_close(aobx));
  EXPECT_EQ(file.closes, 1);

  // A failing host close is the result, but the descriptor is gone anyway.
  file.close_result = -1;
  aobx = obx_openr_iovec("cb", nullptr, cb_open, &file, cb_pread, cb_close, nullptr);
  ASSERT_NE(aobx, nullptr);
  EXPECT_FALSE(obx_close(aobx));
  EXPECT_EQ(file.closes, 2);

  CallbackFile nothing;
  EXPECT_EQ(obx_openr_iovec("cb", nullptr, cb_open, &nothing, cb_pread, cb_close, nullptr),
            nullptr);
  EXPECT_EQ(nothing.opens, 1);
  // The open callback returned null, so there is no stream to close.
  EXPECT_EQ(nothing.closes, 0);
  EXPECT_EQ(obx_openr_iovec("cb", "no-such-target", cb_open, &file, cb_pread, cb_close, nullptr),
            nullptr);
  EXPECT_EQ(file.opens, 2) << "no open callback once the target is refused";
}

// Closing an output first writes its contents, which cannot be done while the format is unknown.
// The false returned here leaves the descriptor with the caller, who can set a format and close
// again. In OpenWithCallbacks false comes from the host close, and there the descriptor is already
// gone, so false alone does not tell whether it may still be used.
TEST_F(Descriptor, CloseOfAnUnformattedOutputFailsAndKeepsIt) {
  std::string name = dir.path("out.o");
  obx* aobx = obx_openw(name.c_str(), nullptr);
  ASSERT_NE(aobx, nullptr);
  aobx->target = &stub_vec;
  EXPECT_EQ(aobx->direction, OBX_DIR_WRITE);
  EXPECT_FALSE(obx_close(aobx));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);

  EXPECT_EQ(obx_bwrite("kept", 4, aobx), 4) << "the descriptor is still usable";
  aobx->format = OBX_FORMAT_OBJECT;
  EXPECT_TRUE(obx_close(aobx));
  EXPECT_EQ(read_file(name), "kept");
}

// File scope, because the close_and_cleanup hook is a plain function pointer and cannot capture a
// local. Each use has to clear it first.
std::vector<std::string> cleanup_log;

// A non-null user_data makes the cleanup fail, which lets a test pick the descriptor whose close
// goes wrong. The name is logged before that, so failed attempts show too.
bool logging_cleanup(obx* aobx) {
  cleanup_log.push_back(aobx->filename);
  return aobx->user_data == nullptr;
}

// Nested archives hang off nested_archives and are chained through next_member. They are closed in
// chain order before the outer archive's own cleanup runs, hence n1.a, n2.a, lib.a.
TEST_F(Descriptor, CloseRunsNestedArchivesFirstAndStopsOnCleanupFailure) {
  obx_target logging_vec = stub_vec;
  logging_vec.close_and_cleanup = logging_cleanup;
  cleanup_log.clear();

  obx* archive = _obx_new_obx();
  obx* first = _obx_new_obx();
  obx* second = _obx_new_obx();
  for (auto [aobx, name] :
       {std::pair{archive, "lib.a"}, std::pair{first, "n1.a"}, std::pair{second, "n2.a"}}) {
    aobx->target = &logging_vec;
    aobx->filename = name;
  }
  archive->nested_archives = first;
  first->next_member = second;

  // Its own address is just a handy non-null value. Only the outer cleanup fails; the nested ones
  // still have null user_data and succeed.
  archive->user_data = archive;
  EXPECT_FALSE(obx_close(archive));
  EXPECT_EQ(cleanup_log, (std::vector<std::string>{"n1.a", "n2.a", "lib.a"}));

  // The first attempt already closed both nested archives, so the pointer is stale. Left in place,
  // it would make the second close walk descriptors that are gone.
  archive->nested_archives = nullptr;
  archive->user_data = nullptr;
  cleanup_log.clear();
  EXPECT_TRUE(obx_close(archive)) << "a descriptor without host side counts as closed";
  EXPECT_EQ(cleanup_log, (std::vector<std::string>{"lib.a"}));
}

TEST_F(Descriptor, CloseAllDoneWritesNothing) {
  obx* bare = _obx_new_obx();
  EXPECT_TRUE(obx_close_all_done(bare)) << "never cached";

  std::string name = dir.path("scratch.o");
  obx* aobx = obx_openw(name.c_str(), nullptr);
  ASSERT_NE(aobx, nullptr);
  aobx->target = &stub_vec;  // write_contents would fail for format unknown
  // Sampled after the open, so the count includes this output and must fall by exactly one.
  int open_before = open_files;
  EXPECT_TRUE(obx_close_all_done(aobx));
  EXPECT_EQ(open_files, open_before - 1);
  EXPECT_TRUE(fs::exists(name));
}

// The expected modes follow from 0644 | (0111 & ~umask). Umask 022 masks no execute bit and gives
// 0755; 077 leaves only 0100 and gives 0744; 002 again gives 0755. OBX_EXECUTABLE and OBX_DYNAMIC
// both ask for this, while OBX_HAS_RELOCS alone leaves 0644.
TEST_F(Descriptor, ClosingAnExecutableAddsExecuteBitsAllowedByTheUmask) {
  struct Case {
    mode_t umask;
    uint32_t flags;
    mode_t expected;
  } cases[] = {
      {022, OBX_EXECUTABLE, 0755}, {077, OBX_EXECUTABLE, 0744}, {022, OBX_DYNAMIC, 0755},
      {002, OBX_DYNAMIC, 0755},    {022, OBX_HAS_RELOCS, 0644},
  };
  // The umask belongs to the whole process, so the old value is kept and put back at the end.
  mode_t saved = umask(022);
  for (const Case& c : cases) {
    std::string name = dir.path("exe");
    fs::remove(name);
    obx* aobx = obx_openw(name.c_str(), nullptr);
    ASSERT_NE(aobx, nullptr);
    // Fixes the starting mode whatever umask the file was created under. The case's umask is set
    // only afterwards, so that it affects nothing but the close.
    ASSERT_EQ(chmod(name.c_str(), 0644), 0);
    umask(c.umask);
    aobx->flags |= c.flags;
    EXPECT_TRUE(obx_close_all_done(aobx));
    umask(022);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.umask << " " << c.flags;
  }

  // Only regular files are touched.
  std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a fifo for writing would block until a reader came, so the descriptor is filled in by
  // hand and the mode step is called directly.
  obx* aobx = _obx_new_obx();
  aobx->filename = fifo.c_str();
  aobx->direction = OBX_DIR_WRITE;
  aobx->flags = OBX_EXECUTABLE;
  _maybe_make_executable(aobx);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  // With the umask at 022, a regular file of mode 0600 would have come out as 0711.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(obx_close_all_done(aobx));
  umask(saved);
}

TEST_F(Descriptor, CreateCopiesTheTemplateTarget) {
  // The template is a plain zeroed object that is never opened or closed; only its target is set.
  obx templ{};
  templ.target = &stub_vec;
  obx* aobx = obx_create("new.o", &templ);
  ASSERT_NE(aobx, nullptr);
  EXPECT_EQ(aobx->target, &stub_vec);
  EXPECT_STREQ(aobx->filename, "new.o");
  EXPECT_EQ(aobx->direction, OBX_DIR_NONE);
  EXPECT_EQ(aobx->format, OBX_FORMAT_OBJECT);
  EXPECT_EQ(aobx->stream, nullptr);
  EXPECT_TRUE(obx_close_all_done(aobx));

  // Without a template there is no target to copy, and the call is refused rather than falling
  // back to a default.
  EXPECT_EQ(obx_create("new.o", nullptr), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

// The direction moves one way, from none to write to read, and each conversion refuses a
// descriptor that is not in the state before it. The bytes written survive the last step, while
// the output's bookkeeping is reset.
TEST_F(Descriptor, MemoryOutputTurnsIntoAnInput) {
  obx templ{};
  templ.target = &stub_vec;
  obx* aobx = obx_create("mem.o", &templ);
  ASSERT_NE(aobx, nullptr);

  EXPECT_FALSE(obx_make_readable(aobx)) << "not an in-memory output yet";
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);

  ASSERT_TRUE(obx_make_writable(aobx));
  EXPECT_EQ(aobx->direction, OBX_DIR_WRITE);
  EXPECT_EQ(aobx->iovec, &_obx_memory_iovec);
  EXPECT_TRUE(aobx->flags & OBX_IN_MEMORY);
  EXPECT_FALSE(obx_make_writable(aobx)) << "only a direction-none descriptor";
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);

  EXPECT_EQ(obx_bwrite("in memory", 9, aobx), 9);
  // Set by hand so that the reset by obx_make_readable can be seen.
  aobx->output_begun = 1;
  ASSERT_TRUE(obx_make_readable(aobx));
  EXPECT_EQ(aobx->direction, OBX_DIR_READ);
  EXPECT_TRUE(aobx->flags & OBX_IN_MEMORY);
  EXPECT_TRUE(aobx->target_defaulted);
  EXPECT_FALSE(aobx->output_begun);
  EXPECT_EQ(aobx->sections, nullptr);
  EXPECT_EQ(aobx->section_count, 0u);

  char buf[9];
  // Seeks explicitly, so the read does not depend on where the conversion left the position.
  ASSERT_EQ(obx_seek(aobx, 0, SEEK_SET), 0);
  EXPECT_EQ(obx_bread(buf, 9, aobx), 9);
  EXPECT_EQ(std::string(buf, 9), "in memory");
  EXPECT_TRUE(obx_close_all_done(aobx)) << "frees the image (checked by the leak sanitizer)";
}

TEST_F(Descriptor, ArenaAllocation) {
  obx* aobx = _obx_new_obx();
  ASSERT_NE(aobx, nullptr);

  // Clears the code left by earlier calls, so that the check below sees one set by this
  // allocation.
  obx_set_error(obx_error_no_error);
  // 2^33 * 2^31 is 2^64, which wraps to 0 in 64 bits, as does 2^32 * 2^32 below. An unchecked
  // product would ask for no bytes and succeed.
  EXPECT_EQ(obx_alloc2(aobx, uint64_t{1} << 33, uint64_t{1} << 31), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_no_memory);
  EXPECT_EQ(obx_zalloc2(aobx, uint64_t{1} << 32, uint64_t{1} << 32), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_no_memory);

  // The product is 0 however large the size is, so an overflow check that looked at one factor
  // alone would wrongly refuse this.
  EXPECT_NE(obx_alloc2(aobx, 0, uint64_t{1} << 40), nullptr) << "count 0 is a valid block";

  auto* block = static_cast<uint8_t*>(obx_zalloc2(aobx, 100, 3));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 300; i++) ASSERT_EQ(block[i], 0) << i;
  // Dirties all 100 * 3 bytes, so that the zeros found after the block is handed out again must
  // come from obx_zalloc and not from untouched memory.
  memset(block, 0xaa, 300);
  // Gives the release a newer block to drop along with the first. The pointer is dead once block
  // is released.
  auto* later = static_cast<uint8_t*>(obx_alloc(aobx, 64));
  ASSERT_NE(later, nullptr);
  obx_release(aobx, block);
  // The released block and everything after it are handed out again.
  auto* again = static_cast<uint8_t*>(obx_zalloc(aobx, 300));
  ASSERT_EQ(again, block);
  for (int i = 0; i < 300; i++) ASSERT_EQ(again[i], 0) << i;

  // Points into the arena, so freeing the arena has to null the field as well or it would dangle.
  aobx->private_data = obx_alloc(aobx, 16);
  EXPECT_TRUE(_obx_free_cached_info(aobx));
  EXPECT_EQ(aobx->arena, nullptr);
  EXPECT_EQ(aobx->private_data, nullptr);
  // The descriptor stays usable: the next allocation starts a new arena,
  // which goes with the descriptor.
  EXPECT_NE(obx_alloc(aobx, 8), nullptr);
  EXPECT_NE(aobx->arena, nullptr);
  EXPECT_TRUE(_obx_free_cached_info(aobx));
  EXPECT_EQ(aobx->arena, nullptr);
  EXPECT_TRUE(obx_close_all_done(aobx));
}

// Covers both kinds of host side: a file in the cache, and a callback stream outside it. The
// archives also differ in how the target was chosen: "binary" is named explicitly and the member's
// target_defaulted is false, while the null name makes it true.
TEST_F(Descriptor, MemberInheritsFromItsContainer) {
  std::string name = dir.file("lib.a", "archive");
  obx* archive = obx_openr(name.c_str(), "binary");
  ASSERT_NE(archive, nullptr);
  obx* member = _obx_new_obx_contained_in(archive);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->target, archive->target);
  EXPECT_EQ(member->iovec, &cache_iovec);
  EXPECT_EQ(member->stream, nullptr) << "a cached member reads through its archive";
  EXPECT_EQ(member->containing_archive, archive);
  EXPECT_EQ(member->direction, OBX_DIR_READ);
  EXPECT_FALSE(member->target_defaulted);
  // Members are closed before their container in both halves, since a member depends on its
  // archive's stream.
  EXPECT_TRUE(obx_close_all_done(member));
  EXPECT_NE(archive->stream, nullptr) << "closing a member leaves its archive open";
  EXPECT_TRUE(obx_close_all_done(archive));

  CallbackFile file{.data = "0123456789"};
  archive = obx_openr_iovec("cb.a", nullptr, cb_open, &file, cb_pread, cb_close, nullptr);
  ASSERT_NE(archive, nullptr);
  member = _obx_new_obx_contained_in(archive);
  EXPECT_EQ(member->stream, archive->stream) << "callback streams are shared";
  EXPECT_TRUE(member->target_defaulted);
  EXPECT_TRUE(obx_close_all_done(member));
  EXPECT_EQ(file.closes, 0) << "only the container closes the caller's stream";
  EXPECT_TRUE(obx_close_all_done(archive));
  EXPECT_EQ(file.closes, 1);
}

const char* failing_command_text;
// The hook's type returns a non-const char*, hence the cast. The text is usually a string literal,
// so it must not be written through the result.
char* failing_command(obx*) { return const_cast<char*>(failing_command_text); }
int failing_signal(obx*) { return 11; }
int core_pid(obx*) { return 4242; }

TEST_F(Descriptor, CoreFileQueries) {
  obx_target core_vec = stub_vec;
  core_vec.core_file_failing_command = failing_command;
  core_vec.core_file_failing_signal = failing_signal;
  core_vec.core_file_pid = core_pid;
  core_vec.core_file_matches_executable_p = generic_core_file_matches_executable_p;
  obx core{};
  core.target = &core_vec;
  obx exec{};
  exec.target = &core_vec;
  exec.format = OBX_FORMAT_OBJECT;

  // Set before the format is right, so that the null below can only come from the format check and
  // not from the hook. The signal and pid queries work alike: their hooks would return 11 and
  // 4242, not 0.
  failing_command_text = "/bin/prog";
  EXPECT_EQ(obx_core_file_failing_command(&core), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  // The next query is expected to set the same code, so it is cleared in between to keep an old
  // value from passing.
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_core_file_failing_signal(&core), 0);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_core_file_pid(&core), 0);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_FALSE(core_file_matches_executable_p(&core, &exec));
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);

  core.format = OBX_FORMAT_CORE;
  EXPECT_STREQ(obx_core_file_failing_command(&core), "/bin/prog");
  EXPECT_EQ(obx_core_file_failing_signal(&core), 11);
  EXPECT_EQ(obx_core_file_pid(&core), 4242);
  // The core file itself stands in for the executable: its format is OBX_FORMAT_CORE, not
  // OBX_FORMAT_OBJECT, so the pair is refused before names are compared.
  EXPECT_FALSE(core_file_matches_executable_p(&core, &core));
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);

  // Only the part after the last slash counts, and case matters: "/bin/prog" matches
  // "/usr/local/bin/prog" but not "/bin/Prog". When either name is null there is nothing to
  // contradict the pair, so it counts as a match.
  struct Case {
    const char* command;
    const char* exec_name;
    bool matches;
  } cases[] = {
      {"/bin/prog", "prog", true},       {"/bin/prog", "/usr/local/bin/prog", true},
      {"prog", "/tmp/prog", true},       {"/bin/prog", "/bin/other", false},
      {"/bin/prog", "/bin/Prog", false}, {nullptr, "/bin/other", true},
      {"/bin/prog", nullptr, true},
  };
  for (const Case& c : cases) {
    failing_command_text = c.command;
    exec.filename = c.exec_name;
    EXPECT_EQ(core_file_matches_executable_p(&core, &exec), c.matches)
        << (c.command ? c.command : "(none)") << " vs " << (c.exec_name ? c.exec_name : "(none)");
  }
  // A null descriptor on either side is treated like a missing name and also gives a match.
  EXPECT_TRUE(generic_core_file_matches_executable_p(nullptr, &exec));
  EXPECT_TRUE(generic_core_file_matches_executable_p(&core, nullptr));
}

}  // namespace
