/*
 * Exercises seeking, reading, writing, telling and status calls over host files, nested archive
 * members, caller callbacks and in-memory images. Most file contents follow a numeric pattern, so
 * a read from the wrong place shows up as wrong bytes and not only as a wrong count. The callback
 * tests steer their stream by changing a struct they still hold, and the memory tests look through
 * the descriptor at the image behind it. Error codes and errno are checked right after the call
 * that sets them, since a later call may replace them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "obx/archive/archive.h"
#include "obx/obx.h"
#include "obx/core/test-support.h"

namespace {

namespace fs = std::filesystem;

// Byte i of the pattern is i mod 251, so every offset can be checked.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // A read that is off by a power of two still gives other bytes: offset 256 holds 5 while offset
  // 0 holds 0. Only a shift by a multiple of 251 would go unseen.
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i % 251);
  return s;
}

// The offset is the place in the host file, not in buf. With n of 0 nothing is read and the result
// is true, which lets the empty reads below use an unfilled buffer.
bool is_pattern_at(const char* buf, size_t n, size_t offset) {
  for (size_t i = 0; i < n; i++)
    if (static_cast<unsigned char>(buf[i]) != (offset + i) % 251) return false;
  return true;
}

TEST(MemberIo, ReadsStopAtTheMemberEnd) {
  obx_testing::scratch_dir dir{"obx-io"};
  std::string name = dir.file("lib.a", pattern(300));
  obx* archive = obx_openr(name.c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  // The file holds pattern bytes and no archive header, so the format is set by hand.
  archive->format = OBX_FORMAT_ARCHIVE;

  // obx_bread looks up parsed_size through member_data on each read, so this local must outlive
  // the reads on member.
  obx_archive_member_data data{.parsed_size = 50};
  obx* member = _obx_new_obx_contained_in(archive);
  // With a size of 50, the member covers host bytes 100 to 149.
  member->origin = 100;
  member->member_data = &data;

  // At 40 only 50 - 40 = 10 bytes remain, so 100 is clipped to 10. At 50 and 60 obx_bread returns
  // 0 before subtracting, since 50 - 60 would wrap in unsigned arithmetic. The seek to 60 itself
  // succeeds, because only reads are clipped.
  struct Case {
    file_ptr position;
    file_ptr count;
    file_ptr expected;
  } cases[] = {
      {0, 50, 50}, {40, 100, 10}, {49, 1, 1}, {50, 100, 0}, {60, 10, 0}, {10, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(obx_seek(member, c.position, SEEK_SET), 0) << c.position;
    char buf[100];
    EXPECT_EQ(obx_bread(buf, c.count, member), c.expected) << c.position << "+" << c.count;
    EXPECT_TRUE(is_pattern_at(buf, c.expected, 100 + c.position)) << c.position;
    EXPECT_EQ(member->position, static_cast<uint64_t>(c.position + c.expected));
  }

  // Positions are relative to the member, and to each enclosing member in
  // turn; the outermost file's own origin plays no part.
  archive->origin = 7;
  // The host offset is 5 + 100 = 105: the loop in obx_seek stops at the descriptor without a
  // container, so the 7 is not added.
  ASSERT_EQ(obx_seek(member, 5, SEEK_SET), 0);
  EXPECT_EQ(obx_tell(member), 5);
  // A relative seek passes its distance on unchanged; adding the origin again would count it
  // twice.
  ASSERT_EQ(obx_seek(member, 10, SEEK_CUR), 0);
  EXPECT_EQ(obx_tell(member), 15);

  obx_archive_member_data inner_data{.parsed_size = 20};
  obx* inner = _obx_new_obx_contained_in(member);
  // Both origins add up, so inner starts at host byte 20 + 100 = 120.
  inner->origin = 20;
  inner->member_data = &inner_data;
  char buf[30];
  ASSERT_EQ(obx_seek(inner, 0, SEEK_SET), 0);
  EXPECT_EQ(obx_bread(buf, 30, inner), 20);
  EXPECT_TRUE(is_pattern_at(buf, 20, 120));
  EXPECT_EQ(obx_tell(inner), 20);

  // Closed from the inside out, so that no descriptor outlives the container it points to.
  EXPECT_TRUE(obx_close_all_done(inner));
  EXPECT_TRUE(obx_close_all_done(member));
  EXPECT_TRUE(obx_close_all_done(archive));
}

TEST(HostIo, StatusSizeAndTime) {
  obx_testing::scratch_dir dir{"obx-io"};
  std::string name = dir.file("f.o", pattern(1234));
  obx* aobx = obx_openr(name.c_str(), nullptr);
  ASSERT_NE(aobx, nullptr);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(obx_get_size(aobx), 1234u);
  EXPECT_EQ(obx_get_mtime(aobx), st.st_mtime);
  // Once mtime_known is set, the stored time is returned without asking the host.
  aobx->mtime = 77;
  aobx->mtime_known = 1;
  EXPECT_EQ(obx_get_mtime(aobx), 77);
  EXPECT_EQ(obx_flush(aobx), 0);
  EXPECT_EQ(obx_mmap(aobx, nullptr, 10, 0, 0, 0, nullptr, nullptr), reinterpret_cast<void*>(-1));

  // A seek the host refuses as invalid is a truncated file; the position
  // follows the host's.
  ASSERT_EQ(obx_seek(aobx, 10, SEEK_SET), 0);
  // Starting from 10 and not 0 shows that the position was taken back from the host by obx_tell
  // and not merely reset.
  EXPECT_NE(obx_seek(aobx, -100, SEEK_SET), 0);
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  EXPECT_EQ(aobx->position, 10u);

  // Reading past the end gives what is there.
  ASSERT_EQ(obx_seek(aobx, 1230, SEEK_SET), 0);
  char buf[10];
  // 1234 - 1230 leaves 4 bytes. A short read returns its count and not -1, so a caller that needs
  // all bytes must compare the count.
  EXPECT_EQ(obx_bread(buf, 10, aobx), 4);
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  EXPECT_TRUE(is_pattern_at(buf, 4, 1230));
  EXPECT_TRUE(obx_close_all_done(aobx));

  // Without an I/O vector each call takes its fallback: obx_stat fails with an error, while the
  // others return 0, which looks the same as an empty file.
  obx bare{};
  EXPECT_EQ(obx_stat(&bare, &st), -1);
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  EXPECT_EQ(obx_get_size(&bare), 0u);
  EXPECT_EQ(obx_get_mtime(&bare), 0);
  EXPECT_EQ(obx_tell(&bare), 0);
  EXPECT_EQ(obx_bread(buf, 1, &bare), 0);
}

TEST(HostIo, LargeReadsArriveWhole) {
  obx_testing::scratch_dir dir{"obx-io"};
  const size_t size = 0x800000 * 2 + 77;  // three host reads
  std::string name = dir.file("big", pattern(size));
  obx* aobx = obx_openr(name.c_str(), nullptr);
  ASSERT_NE(aobx, nullptr);
  // The ten extra bytes make the read run into the end of the file, which is what sets the
  // truncation error checked below.
  std::string buf(size + 10, 'x');
  EXPECT_EQ(obx_bread(buf.data(), static_cast<file_ptr>(buf.size()), aobx),
            static_cast<file_ptr>(size));
  EXPECT_TRUE(is_pattern_at(buf.data(), size, 0));
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  EXPECT_EQ(obx_tell(aobx), static_cast<file_ptr>(size));
  EXPECT_TRUE(obx_close_all_done(aobx));
}

struct Callback {
  std::string data;
  bool fail_reads = false;
  // A negative value makes cb_stat fail.
  off_t stat_size = -1;
};

// The closure itself becomes the stream, so a test can change its Callback while the descriptor is
// open.
void* cb_open(obx*, void* closure) { return closure; }

file_ptr cb_pread(obx*, void* stream, void* buf, file_ptr nbytes, file_ptr offset) {
  auto* cb = static_cast<Callback*>(stream);
  // An offset equal to the size passes and yields 0 bytes; a larger one must be refused here, or
  // the subtraction below would wrap.
  if (cb->fail_reads || offset < 0 || static_cast<size_t>(offset) > cb->data.size()) return -1;
  size_t n = std::min(static_cast<size_t>(nbytes), cb->data.size() - offset);
  memcpy(buf, cb->data.data() + offset, n);
  return static_cast<file_ptr>(n);
}

int cb_stat(obx*, void* stream, struct stat* sb) {
  auto* cb = static_cast<Callback*>(stream);
  if (cb->stat_size < 0) return -1;
  sb->st_size = cb->stat_size;
  return 0;
}

TEST(CallbackIo, ReadSeekStat) {
  Callback cb{.data = "0123456789"};
  obx* aobx = obx_openr_iovec("cb", nullptr, cb_open, &cb, cb_pread, nullptr, cb_stat);
  ASSERT_NE(aobx, nullptr);
  char buf[10];
  EXPECT_EQ(obx_bread(buf, 4, aobx), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // The position goes from 4 to 6, so the next read of 10 gets the last 10 - 6 = 4 bytes.
  ASSERT_EQ(obx_seek(aobx, 2, SEEK_CUR), 0);
  EXPECT_EQ(obx_bread(buf, 10, aobx), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(obx_tell(aobx), 10);

  // The vector is called directly because obx_seek accepts only SEEK_SET and SEEK_CUR.
  EXPECT_EQ(aobx->iovec->bseek(aobx, 0, SEEK_END), -1) << "a callback stream has no end";
  EXPECT_EQ(obx_tell(aobx), 10);

  cb.fail_reads = true;
  EXPECT_EQ(obx_bread(buf, 1, aobx), -1);
  EXPECT_EQ(aobx->position, 10u) << "a failed read does not move";

  // A failed stat is reported as size 0.
  EXPECT_EQ(obx_get_size(aobx), 0u);
  cb.stat_size = 99;
  EXPECT_EQ(obx_get_size(aobx), 99u);
  EXPECT_EQ(obx_mmap(aobx, nullptr, 1, 0, 0, 0, nullptr, nullptr), reinterpret_cast<void*>(-1));
  EXPECT_TRUE(obx_close(aobx)) << "no close callback: nothing can fail";
}

// A short write is reported as "no space" only when the host gave no reason
// of its own; a real host error keeps its text.
TEST(Bwrite, HostErrorSurvivesShortWrites) {
  obx_testing::scratch_dir dir{"obx-io"};
  std::string name = dir.file("ro.o", "read only");
  obx* ro = obx_openr(name.c_str(), nullptr);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(obx_bwrite("x", 1, ro), -1);
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  EXPECT_EQ(errno, EBADF);
  EXPECT_STREQ(obx_errmsg(obx_get_error()), strerror(EBADF));
  EXPECT_EQ(ro->position, 0u);
  EXPECT_TRUE(obx_close_all_done(ro));

  Callback cb{.data = "abc"};
  obx* cobx = obx_openr_iovec("cb", nullptr, cb_open, &cb, cb_pread, nullptr, nullptr);
  ASSERT_NE(cobx, nullptr);
  errno = 0;
  // The callback vector refuses writes without setting errno, so obx_bwrite supplies ENOSPC.
  EXPECT_EQ(obx_bwrite("x", 1, cobx), -1);
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(obx_close(cobx));

  obx* mem = _obx_new_obx();
  ASSERT_TRUE(obx_make_writable(mem));
  // The failures above left an error behind, and a successful write does not clear it.
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_bwrite("full", 4, mem), 4);
  EXPECT_EQ(obx_get_error(), obx_error_no_error) << "a complete write sets no error";
  EXPECT_TRUE(obx_close_all_done(mem));
}

obx_memory_image* image_of(obx* aobx) { return static_cast<obx_memory_image*>(aobx->stream); }

// The whole capacity (size rounded up to 128) must be there and zero past
// the size; the sanitizer build catches a buffer that is too short.
void expect_zero_tail(const obx_memory_image* image) {
  // This rounds to a multiple of 128, while image_capacity rounds to a power of two, which is
  // never smaller: size 305 gives 384 here and 512 there. The loop therefore stays inside the
  // buffer.
  size_t capacity = (image->size + 127) / 128 * 128;
  for (size_t i = image->size; i < capacity; i++)
    ASSERT_EQ(image->buffer[i], 0) << "byte " << i << " of size " << image->size;
}

TEST(MemoryImage, SeekPastTheEndAndWriteZeroFills) {
  obx* aobx = _obx_new_obx();
  ASSERT_TRUE(obx_make_writable(aobx));
  // On a writable image the seek itself grows the size, before anything is written.
  ASSERT_EQ(obx_seek(aobx, 300, SEEK_SET), 0);
  EXPECT_EQ(image_of(aobx)->size, 300u);
  EXPECT_EQ(obx_bwrite("abcde", 5, aobx), 5);
  const obx_memory_image* image = image_of(aobx);
  ASSERT_EQ(image->size, 305u);
  for (int i = 0; i < 300; i++) ASSERT_EQ(image->buffer[i], 0) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->buffer) + 300, 5), "abcde");
  expect_zero_tail(image);

  struct stat st;
  EXPECT_EQ(obx_stat(aobx, &st), 0);
  EXPECT_EQ(st.st_size, 305);
  EXPECT_EQ(obx_tell(aobx), 305);
  EXPECT_TRUE(obx_close_all_done(aobx));
}

TEST(MemoryImage, GrowsInStepsOf128) {
  obx* aobx = _obx_new_obx();
  ASSERT_TRUE(obx_make_writable(aobx));
  // Growing replaces the buffer but not the image struct, so this pointer stays valid across the
  // writes.
  const obx_memory_image* image = image_of(aobx);

  ASSERT_EQ(obx_bwrite("a", 1, aobx), 1);
  const uint8_t* first = image->buffer;
  expect_zero_tail(image);
  std::string fill(127, 'b');
  ASSERT_EQ(obx_bwrite(fill.data(), 127, aobx), 127);
  EXPECT_EQ(image->buffer, first) << "128 bytes fit in the first step";
  EXPECT_EQ(image->size, 128u);

  ASSERT_EQ(obx_bwrite("c", 1, aobx), 1);
  EXPECT_EQ(image->size, 129u);
  expect_zero_tail(image);

  // Overwriting inside the image keeps its size.
  ASSERT_EQ(obx_seek(aobx, 1, SEEK_SET), 0);
  ASSERT_EQ(obx_bwrite("XY", 2, aobx), 2);
  EXPECT_EQ(image->size, 129u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->buffer), 4), "aXYb");
  EXPECT_EQ(image->buffer[128], 'c');
  EXPECT_TRUE(obx_close_all_done(aobx));
}

TEST(MemoryImage, ReadingIsBoundedByTheImage) {
  obx* aobx = _obx_new_obx();
  ASSERT_TRUE(obx_make_writable(aobx));
  ASSERT_EQ(obx_bwrite("0123456789", 10, aobx), 10);
  // On a writable descriptor the seek to 11 below would enlarge the image instead of failing.
  aobx->direction = OBX_DIR_READ;

  char buf[20];
  ASSERT_EQ(obx_seek(aobx, 4, SEEK_SET), 0);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_bread(buf, 20, aobx), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  EXPECT_EQ(obx_bread(buf, 1, aobx), 0);

  // A reader cannot seek past the end or before the start.
  EXPECT_NE(obx_seek(aobx, 11, SEEK_SET), 0);
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  EXPECT_EQ(aobx->position, 10u);
  EXPECT_EQ(image_of(aobx)->size, 10u);
  EXPECT_NE(obx_seek(aobx, -1, SEEK_SET), 0);
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  EXPECT_EQ(aobx->position, 0u);
  // The failed seek left the position at 0, so this one lands on 3.
  ASSERT_EQ(obx_seek(aobx, 3, SEEK_CUR), 0);
  EXPECT_EQ(obx_bread(buf, 2, aobx), 2);
  EXPECT_EQ(std::string(buf, 2), "34");
  EXPECT_TRUE(obx_close_all_done(aobx));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OBX_TEST_UNDER_ASAN 1
#endif
#endif

// Under the address sanitizer a hopeless allocation ends the process unless
// the sanitizer is told to return null; the option can only be given at
// start-up, so the current test is run again in a child that has it.
// Returns true when the caller is that child or needs no child.
bool runs_where_allocations_may_fail() {
#ifdef OBX_TEST_UNDER_ASAN
  // The variable marks the child; without it the child would fork again without end.
  if (getenv("OBX_TEST_ALLOCATOR_MAY_RETURN_NULL") != nullptr) return true;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  pid_t pid = fork();
  if (pid == 0) {
    const char* old = getenv("ASAN_OPTIONS");
    std::string options = std::string(old != nullptr ? old : "") + ":allocator_may_return_null=1";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    setenv("OBX_TEST_ALLOCATOR_MAY_RETURN_NULL", "1", 1);
    execl("/proc/self/exe", "obx_tests", filter.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; the nonzero status then fails the check in the parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return false;
#else
  return true;
#endif
}

// A failed resize has freed the old buffer; the image must forget it, or
// closing would free it a second time.
TEST(MemoryImage, FailedResizeLeavesAnEmptyImage) {
  if (!runs_where_allocations_may_fail()) return;
  // Rounding 2^62 up to a capacity does not wrap, so it is the allocator that refuses the request.
  const file_ptr hopeless = file_ptr{1} << 62;

  obx* aobx = _obx_new_obx();
  ASSERT_TRUE(obx_make_writable(aobx));
  ASSERT_EQ(obx_bwrite("data", 4, aobx), 4);
  // memory_bseek sets EINVAL when growing fails, which obx_seek turns into the truncation error;
  // the write below keeps ENOMEM instead.
  EXPECT_NE(obx_seek(aobx, hopeless, SEEK_SET), 0);
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  EXPECT_EQ(image_of(aobx)->buffer, nullptr);
  EXPECT_EQ(image_of(aobx)->size, 0u);
  EXPECT_TRUE(obx_close_all_done(aobx));

  aobx = _obx_new_obx();
  ASSERT_TRUE(obx_make_writable(aobx));
  ASSERT_EQ(obx_bwrite("data", 4, aobx), 4);
  // The count is never read from: the resize fails first.
  EXPECT_EQ(obx_bwrite("x", hopeless, aobx), 0);
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  EXPECT_EQ(errno, ENOMEM) << "the allocator's reason is kept";
  EXPECT_EQ(image_of(aobx)->buffer, nullptr);
  EXPECT_EQ(image_of(aobx)->size, 0u);
  EXPECT_TRUE(obx_close_all_done(aobx));
}

}  // namespace
