/*
 * Checks the stub slots, section-contents operations and number helpers by calling them directly
 * and comparing results, the last error and text on stderr. For the contents tests, a
 * FakeDescriptor ties an obx to a target and to an I/O vector whose callbacks work on a FakeFile,
 * so a library read or write ends in a byte vector the test can inspect. FakeFile also counts
 * seeks, which shows whether a request was refused before any I/O. The last error outlives a call,
 * so tests that expect no error clear it first. The final LEB128 test instead runs the LLVM
 * assembler and decodes its output from a scratch directory.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A file held in memory behind a hand-made I/O vector, counting what the
// library asks of it.
struct FakeFile {
  std::vector<uint8_t> data;
  file_ptr pos = 0;
  // Counts calls to fake_bseek, failed ones included, so zero proves that an operation returned
  // before touching the file.
  int seeks = 0;
  // Bytes that may still be written over the life of the file, not per call; fake_bwrite lowers
  // it, and a small value forces a short write.
  file_ptr write_limit = INT64_MAX;
};

// The cast is unchecked: stream must point to a FakeFile, as the FakeDescriptor constructor
// arranges.
FakeFile* fake(obx* aobx) { return static_cast<FakeFile*>(aobx->stream); }

file_ptr fake_bread(obx* aobx, void* buf, file_ptr n) {
  FakeFile* f = fake(aobx);
  // Negative when the position lies past the end, as it does at the starting position of 1000 in a
  // 64-byte file; the count then becomes 0 instead of a negative length.
  file_ptr left = static_cast<file_ptr>(f->data.size()) - f->pos;
  if (n > left) n = left < 0 ? 0 : left;
  memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return n;
}

file_ptr fake_bwrite(obx* aobx, const void* buf, file_ptr n) {
  FakeFile* f = fake(aobx);
  // A write beyond the limit is cut short, not refused: with 2 bytes left, a request for 3 stores
  // 2 and returns 2.
  if (n > f->write_limit) n = f->write_limit;
  f->write_limit -= n;
  // Writing past the end grows the file, and the gap is filled with zeros: 3 bytes at position 6
  // of an empty file give a size of 9.
  if (f->data.size() < static_cast<size_t>(f->pos + n)) f->data.resize(f->pos + n);
  memcpy(f->data.data() + f->pos, buf, n);
  f->pos += n;
  return n;
}

file_ptr fake_btell(obx* aobx) { return fake(aobx)->pos; }

// Turns pos into an absolute position for the three whence values. Positions past the end are
// accepted, as in a real file; a negative one returns -1 and leaves the position alone.
int fake_bseek(obx* aobx, file_ptr pos, int whence) {
  FakeFile* f = fake(aobx);
  f->seeks++;
  if (whence == SEEK_CUR) pos += f->pos;
  if (whence == SEEK_END) pos += f->data.size();
  if (pos < 0) return -1;
  f->pos = pos;
  return 0;
}

// Nothing to release or flush here: the FakeFile belongs to its FakeDescriptor.
int fake_bclose(obx*) { return 0; }
int fake_bflush(obx*) { return 0; }
int fake_bstat(obx* aobx, struct stat* sb) {
  memset(sb, 0, sizeof *sb);
  sb->st_size = fake(aobx)->data.size();
  return 0;
}
// Returns the value of MAP_FAILED, so a caller sees a mapping that did not succeed.
void* fake_bmmap(obx*, void*, obx_size_type, int, int, file_ptr, void**, obx_size_type*) {
  return reinterpret_cast<void*>(-1);
}

// Initialised by position, so the order here must follow the member order of obx_iovec.
const obx_iovec fake_iovec = {fake_bread, fake_bwrite, fake_btell, fake_bseek,
                              fake_bclose, fake_bflush, fake_bstat, fake_bmmap};

// Zeroes the fields it does not set. An order other than little endian, the unknown one included,
// gets the big-endian 16-bit writer. The default leading character of 0 selects '.' as the local
// label prefix.
obx_target target_with(obx_endian order, char leading = 0) {
  obx_target t{};
  t.name = "fake";
  t.flavour = obx_target_elf_flavour;
  t.data_byte_order = order;
  t.header_byte_order = order;
  t.symbol_leading_char = leading;
  t.data_put16 = order == OBX_LITTLE_ENDIAN ? obx_putl16 : obx_putb16;
  return t;
}

// The obx holds pointers to the file and target members beside it, so a copy would still refer to
// the original object's members; tests build it in place.
struct FakeDescriptor {
  FakeFile file;
  obx_target target = target_with(OBX_BIG_ENDIAN);
  obx aobx{};

  explicit FakeDescriptor(obx_direction dir, size_t size = 64) {
    // Each byte equals its own index (modulo 256), so a value read back tells which file position
    // it came from.
    for (size_t i = 0; i < size; ++i) file.data.push_back(static_cast<uint8_t>(i));
    aobx.filename = "a.o";
    aobx.target = &target;
    aobx.iovec = &fake_iovec;
    aobx.stream = &file;
    aobx.direction = dir;
    // Away from every position a test reads, so no seek can be skipped.
    aobx.position = 1000;
    // Kept equal to aobx.position, so the descriptor's idea of the position and the file's own
    // agree at the start.
    file.pos = 1000;
  }
};

// Value-initialises the remaining fields, which leaves compress_status zero; a test of a
// compressed section sets it afterwards.
obx_section section_at(obx* owner, file_ptr file_pos, obx_size_type size,
                       obx_size_type raw_size) {
  obx_section sec{};
  sec.name = ".data";
  sec.owner = owner;
  sec.file_pos = file_pos;
  sec.size = size;
  sec.raw_size = raw_size;
  return sec;
}

// With a non-zero raw_size, the bound on a read depends on the direction; the same 15-byte request
// is refused against 10 and accepted against 20.
TEST(GenericSectionContents, RawSizeLimitsEveryDirectionButWrite) {
  struct Case {
    obx_direction dir;
    bool uses_raw;
  } cases[] = {
      {OBX_DIR_NONE, true},
      {OBX_DIR_READ, true},
      {OBX_DIR_BOTH, true},
      {OBX_DIR_WRITE, false},
  };
  for (const Case& c : cases) {
    FakeDescriptor d(c.dir);
    EXPECT_EQ(obx_reads_use_raw_size(&d.aobx), c.uses_raw) << c.dir;
    // size 20, raw_size 10: 15 bytes fit only when the size is used.
    obx_section sec = section_at(&d.aobx, 16, 20, 10);
    uint8_t buf[15] = {};
    // Cleared for each direction, so the error checked below must come from this call and not from
    // the previous round.
    obx_set_error(obx_error_no_error);
    bool ok = _obx_generic_get_section_contents(&d.aobx, &sec, buf, 0, 15);
    EXPECT_EQ(ok, !c.uses_raw) << c.dir;
    if (ok) {
      // The section starts at file position 16, so byte i of the section is 16 + i.
      for (int i = 0; i < 15; ++i) EXPECT_EQ(buf[i], 16 + i) << i;
    } else {
      EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
    }
    // A zero raw_size means the section has none: size applies.
    sec.raw_size = 0;
    // Offset 5 plus 15 bytes ends exactly at size 20, the largest read allowed from there; its
    // first byte is at 16 + 5 = 21.
    EXPECT_TRUE(_obx_generic_get_section_contents(&d.aobx, &sec, buf, 5, 15)) << c.dir;
    EXPECT_EQ(buf[0], 21);
  }
}

TEST(GenericSectionContents, ReadsAtFilePositionPlusOffset) {
  FakeDescriptor d(OBX_DIR_READ);
  obx_section sec = section_at(&d.aobx, 8, 32, 0);
  uint8_t buf[4];
  // Reads the last 4 of 32 bytes, from file position 8 + 28 = 36 through 39.
  ASSERT_TRUE(_obx_generic_get_section_contents(&d.aobx, &sec, buf, 28, 4));
  EXPECT_EQ(buf[0], 36);
  EXPECT_EQ(buf[3], 39);
}

TEST(GenericSectionContents, BoundsAndZeroCounts) {
  FakeDescriptor d(OBX_DIR_READ);
  obx_section sec = section_at(&d.aobx, 8, 32, 0);
  uint8_t buf[16];
  memset(buf, 0xee, sizeof buf);
  // One request per way to leave a 32-byte section: running over the end, starting past it, a
  // negative offset, a count that would wrap when added to the offset, and an offset near the
  // type's limit. For offset 27, only 5 bytes remain, so 10 is too many.
  struct Case {
    file_ptr offset;
    obx_size_type count;
  } refused[] = {
      {32 - 5, 10},
      {33, 1},
      {-1, 2},
      {1, ~obx_size_type{0}},
      {INT64_MAX, 2},
  };
  for (const Case& c : refused) {
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(_obx_generic_get_section_contents(&d.aobx, &sec, buf, c.offset, c.count))
        << c.offset;
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation) << c.offset;
  }
  // The bounds are tested before the seek, so a refused request leaves both the file position and
  // the caller's buffer as they were.
  EXPECT_EQ(d.file.seeks, 0);
  EXPECT_EQ(buf[0], 0xee);

  // A zero count succeeds before the offset is looked at, so even 40, past the 32-byte section, is
  // accepted without a seek.
  EXPECT_TRUE(_obx_generic_get_section_contents(&d.aobx, &sec, buf, 40, 0));
  EXPECT_TRUE(_obx_generic_set_section_contents(&d.aobx, &sec, buf, 40, 0));
  EXPECT_EQ(d.file.seeks, 0);
}

TEST(GenericSectionContents, ShortFileFails) {
  // The request fits the section, but the 20-byte file has only 4 bytes from position 16 on; the
  // short read must be reported as failure.
  FakeDescriptor d(OBX_DIR_READ, 20);
  obx_section sec = section_at(&d.aobx, 16, 8, 0);
  uint8_t buf[8];
  EXPECT_FALSE(_obx_generic_get_section_contents(&d.aobx, &sec, buf, 0, 8));
}

TEST(GenericSectionContents, CompressedSectionIsRefused) {
  FakeDescriptor d(OBX_DIR_READ);
  obx_section sec = section_at(&d.aobx, 8, 32, 0);
  sec.name = ".debug_info";
  // A status other than COMPRESS_SECTION_NONE is refused, because the raw bytes in the file are
  // not the contents the caller asked for.
  sec.compress_status = DECOMPRESS_SECTION_SIZED;
  uint8_t buf[4];
  CaptureStderr();
  EXPECT_FALSE(_obx_generic_get_section_contents(&d.aobx, &sec, buf, 0, 4));
  EXPECT_EQ(GetCapturedStderr(), "OBX: a.o: unable to get decompressed section .debug_info\n");
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_EQ(d.file.seeks, 0);
}

TEST(GenericSectionContents, WriteGoesToFilePositionPlusOffset) {
  FakeDescriptor d(OBX_DIR_WRITE, 0);
  obx_section sec = section_at(&d.aobx, 4, 8, 0);
  const uint8_t bytes[3] = {0xa, 0xb, 0xc};
  ASSERT_TRUE(_obx_generic_set_section_contents(&d.aobx, &sec, bytes, 2, 3));
  // The write starts at 4 + 2 = 6, so 3 bytes extend the empty file to 9.
  ASSERT_EQ(d.file.data.size(), 9u);
  EXPECT_EQ(d.file.data[6], 0xa);
  EXPECT_EQ(d.file.data[8], 0xc);

  // Leaves room for 2 of the next 3 bytes, so the partial write must turn into a false result.
  d.file.write_limit = 2;
  EXPECT_FALSE(_obx_generic_set_section_contents(&d.aobx, &sec, bytes, 0, 3));
}

TEST(GenericSectionContentsDeathTest, WindowsAreInternalErrors) {
  FakeDescriptor d(OBX_DIR_READ);
  obx_section sec = section_at(&d.aobx, 8, 32, 0);
  // The call ends the process, so gtest runs it in a child and matches the exit status and stderr
  // there.
  EXPECT_EXIT(_obx_generic_get_section_contents_in_window(&d.aobx, &sec, nullptr, 0, 1),
              testing::ExitedWithCode(1), "internal error, aborting at .*generic");
}

TEST(BigEndianInt, WritesFourBytes) {
  FakeDescriptor d(OBX_DIR_WRITE, 0);
  // The helper writes at the current position without seeking, so the file must be moved from 1000
  // to 0 for the result to be just these four bytes.
  d.file.pos = 0;
  ASSERT_TRUE(obx_write_bigendian_4byte_int(&d.aobx, 0x12345678));
  EXPECT_EQ(d.file.data, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
  d.file.write_limit = 3;
  EXPECT_FALSE(obx_write_bigendian_4byte_int(&d.aobx, 1));
}

TEST(GenericStubs, ResultsAndErrors) {
  obx aobx{};
  obx_section sec{};
  // Non-null markers, never dereferenced, so that the null terminator stored by the canonicalize
  // stub can be seen.
  obx_reloc* relocs[2] = {reinterpret_cast<obx_reloc*>(1), reinterpret_cast<obx_reloc*>(1)};
  struct Case {
    const char* what;
    // Returns true when the stub gave its expected result. The lambdas capture nothing, which lets
    // them convert to this plain function pointer.
    bool (*call)(obx*, obx_section*, obx_reloc**);
    obx_error error;
  } cases[] = {
      {"dummy_target", [](obx* a, obx_section*, obx_reloc**) { return !_obx_dummy_target(a); },
       obx_error_wrong_format},
      {"norelocs upper bound",
       [](obx* a, obx_section* s, obx_reloc**) {
         // Room for the terminating null pointer alone: one pointer, 8 bytes on a 64-bit host.
         return _obx_norelocs_get_reloc_upper_bound(a, s) == 8;
       },
       obx_error_no_error},
      {"norelocs canonicalize",
       [](obx* a, obx_section* s, obx_reloc** r) {
         return _obx_norelocs_canonicalize_reloc(a, s, r, nullptr) == 0 && r[0] == nullptr;
       },
       obx_error_no_error},
      {"find_line",
       [](obx* a, obx_section*, obx_reloc**) {
         return !_obx_generic_find_line(a, nullptr, nullptr, nullptr, nullptr);
       },
       obx_error_no_error},
      {"find_nearest_line_discriminator",
       [](obx* a, obx_section* s, obx_reloc**) {
         return !_obx_generic_find_nearest_line_discriminator(a, s, nullptr, 0, nullptr, nullptr,
                                                              nullptr, nullptr);
       },
       obx_error_no_error},
      {"init_private_section_data",
       [](obx* a, obx_section* s, obx_reloc**) {
         return _obx_generic_init_private_section_data(a, s, a, s, nullptr);
       },
       obx_error_no_error},
      {"nocore matches",
       [](obx* a, obx_section*, obx_reloc**) {
         return !_obx_nocore_core_file_matches_executable_p(a, a);
       },
       obx_error_invalid_operation},
      {"nocore command",
       [](obx* a, obx_section*, obx_reloc**) {
         return _obx_nocore_core_file_failing_command(a) == nullptr;
       },
       obx_error_invalid_operation},
      {"nocore signal",
       [](obx* a, obx_section*, obx_reloc**) {
         return _obx_nocore_core_file_failing_signal(a) == 0;
       },
       obx_error_invalid_operation},
      {"nocore pid",
       [](obx* a, obx_section*, obx_reloc**) { return _obx_nocore_core_file_pid(a) == 0; },
       obx_error_invalid_operation},
  };
  for (const Case& c : cases) {
    // Without this, a stub that sets no error would show the one left by the case before it.
    obx_set_error(obx_error_no_error);
    EXPECT_TRUE(c.call(&aobx, &sec, relocs)) << c.what;
    EXPECT_EQ(obx_get_error(), c.error) << c.what;
  }
}

// The result is the logarithm rounded up, so 4096 gives 12 and 4097 gives 13. Inputs of 0 and 1
// both give 0, and values above 2^63 give 64, where the loop stops before it would shift by 64.
TEST(Log2, SmallestPowerNotBelow) {
  struct Case {
    uint64_t x;
    unsigned want;
  } cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {4096, 12}, {4097, 13},
      {uint64_t{1} << 63, 63}, {(uint64_t{1} << 63) + 1, 64}, {~uint64_t{0}, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(obx_log2(c.x), c.want) << c.x;
}

TEST(LocalLabels, PrefixFollowsTheLeadingCharacter) {
  obx_target dot = target_with(OBX_BIG_ENDIAN, 0);
  obx_target underscore = target_with(OBX_BIG_ENDIAN, '_');
  obx a{};
  a.target = &dot;
  obx b{};
  b.target = &underscore;
  EXPECT_TRUE(obx_generic_is_local_label_name(&a, ".L1"));
  EXPECT_FALSE(obx_generic_is_local_label_name(&a, "L1"));
  // The first character of an empty name is the terminating NUL, which matches neither prefix.
  EXPECT_FALSE(obx_generic_is_local_label_name(&a, ""));
  EXPECT_TRUE(obx_generic_is_local_label_name(&b, "L1"));
  EXPECT_FALSE(obx_generic_is_local_label_name(&b, ".L1"));
}

// Orders conflict only when both are known and differ. The message names the input file and
// describes the input's order first, and a conflict also sets the wrong-format error.
TEST(EndianMatch, CompatibleOrdersAndMessages) {
  struct Case {
    obx_endian in, out;
    bool ok;
    const char* message;
  } cases[] = {
      {OBX_BIG_ENDIAN, OBX_BIG_ENDIAN, true, ""},
      {OBX_LITTLE_ENDIAN, OBX_LITTLE_ENDIAN, true, ""},
      {OBX_UNKNOWN_ENDIAN, OBX_BIG_ENDIAN, true, ""},
      {OBX_LITTLE_ENDIAN, OBX_UNKNOWN_ENDIAN, true, ""},
      {OBX_BIG_ENDIAN, OBX_LITTLE_ENDIAN, false,
       "OBX: in.o: compiled for a big endian system and target is little endian\n"},
      {OBX_LITTLE_ENDIAN, OBX_BIG_ENDIAN, false,
       "OBX: in.o: compiled for a little endian system and target is big endian\n"},
  };
  for (const Case& c : cases) {
    obx_target ti = target_with(c.in), to = target_with(c.out);
    obx in{}, out{};
    in.filename = "in.o";
    in.target = &ti;
    out.filename = "out.o";
    out.target = &to;
    obx_set_error(obx_error_no_error);
    CaptureStderr();
    EXPECT_EQ(_obx_generic_verify_endian_match(&in, &out), c.ok);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(obx_get_error(), c.ok ? obx_error_no_error : obx_error_wrong_format);
  }
}

TEST(Deprecated, EachFunctionWarnsOnce) {
  // Both calls must pass the same address, since warn_deprecated recognises a function by its
  // pointer and not by its text.
  static const char fn[] = "old_function";
  CaptureStderr();
  warn_deprecated("obx_old", "f.cc", 10, fn);
  warn_deprecated("obx_old", "f.cc", 11, fn);
  EXPECT_EQ(GetCapturedStderr(), "Deprecated obx_old called at f.cc line 10 in old_function\n");
  CaptureStderr();
  // A null function drops the place from the message. It must come last: its address of 0 sets
  // every bit of the mask, which silences later calls in the process.
  warn_deprecated("obx_older", nullptr, 0, nullptr);
  EXPECT_EQ(GetCapturedStderr(), "Deprecated obx_older called\n");
}

// Hand-written encodings around the edges of the readers.
TEST(Leb128, EdgeEncodings) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t end;  // bytes visible to the reader
    bool is_signed;
    // Signed results are held as their two's complement bits, so one column serves both readers.
    uint64_t value;
    unsigned count;
  } cases[] = {
      {{0x80, 0x01}, 2, false, 128, 2},
      {{0x7f}, 1, true, static_cast<uint64_t>(-1), 1},
      {{0x80, 0x7f}, 2, true, static_cast<uint64_t>(-128), 2},
      {{0x02, 0xff}, 2, false, 2, 1},
      // Cut off by the end: the bytes before it count, nothing past it.
      {{0x80, 0x81, 0x01}, 2, false, 128, 2},
      {{0xff, 0x01}, 1, true, 0x7f, 1},
      {{0x05}, 0, false, 0, 0},
      {{0x05}, 0, true, 0, 0},
      // Groups past bit 63 are dropped, without shifting by 64 or more.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 13, false, 0,
       13},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, 12, false,
       ~uint64_t{0}, 12},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, 12, true,
       ~uint64_t{0}, 12},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}, 9, true,
       static_cast<uint64_t>(-(int64_t{1} << 62)), 9},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, 10, true,
       static_cast<uint64_t>(INT64_MIN), 10},
  };
  for (const Case& c : cases) {
    // A value no case expects, so the empty inputs prove that a count of 0 is really stored.
    unsigned n = 99;
    const uint8_t* p = c.bytes.data();
    uint64_t v = c.is_signed ? static_cast<uint64_t>(read_signed_leb128(nullptr, p, &n, p + c.end))
                             : read_unsigned_leb128(nullptr, p, &n, p + c.end);
    EXPECT_EQ(v, c.value) << c.bytes.size() << " signed " << c.is_signed;
    EXPECT_EQ(n, c.count) << c.bytes.size() << " signed " << c.is_signed;
  }
}

// Owns a temporary directory for the life of the object and removes it with its contents, also
// when a failed ASSERT leaves the test early.
class Scratch {
 public:
  Scratch() {
    // A writable array, because mkdtemp replaces the trailing X characters in place.
    char templ[] = "/tmp/obx-leb128-XXXXXX";
    if (mkdtemp(templ) != nullptr) dir_ = templ;
  }
  ~Scratch() {
    // Passing an error code keeps remove_all from throwing out of the destructor on a file system
    // error.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  // Empty when the directory could not be created; the test checks this before building paths from
  // it.
  std::string dir_;
};

// Runs a shell command and returns its exit status, or -1 if it did not exit normally, so a
// comparison with 0 covers both kinds of failure.
int run(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The assembler's encoding of each value, decoded back in sequence.
TEST(Leb128, DecodesWhatLlvmMcWrites) {
  // Many values sit on either side of a 7-bit group boundary: 127 takes one byte and 128 two,
  // 16383 two and 16384 three.
  const uint64_t unsigned_values[] = {
      0, 1, 63, 64, 127, 128, 129, 255, 256, 16383, 16384, 624485, 0xffffffff, 0x100000000,
      0x7fffffffffffffff, 0xffffffffffffffff,
  };
  // One bit of the last group is the sign, so the one-byte range is -64 to 63; 64 and -65 are the
  // first to need two bytes.
  const int64_t signed_values[] = {
      0, 1, -1, 63, 64, -64, -65, 127, -128, 128, -123456, 0x7fffffffffffffff,
      -0x7fffffffffffffff - 1, -0x100000000,
  };
  Scratch scratch;
  ASSERT_FALSE(scratch.dir().empty());
  std::string src = scratch.dir() + "/leb.s";
  {
    // The inner scope closes the stream, so the source is flushed to disk before the assembler
    // reads it.
    std::ofstream s(src);
    s << "\t.text\n";
    for (uint64_t v : unsigned_values) s << "\t.uleb128 " << v << "\n";
    for (int64_t v : signed_values) {
      // The magnitude 2^63 does not fit a signed 64-bit integer, so the smallest value is written
      // as an expression.
      if (v == INT64_MIN)
        s << "\t.sleb128 -0x7fffffffffffffff-1\n";
      else
        s << "\t.sleb128 " << v << "\n";
    }
  }
  std::string obj = scratch.dir() + "/leb.o", bin = scratch.dir() + "/leb.bin";
  // LLVM_BIN must expand to the directory that holds llvm-mc and llvm-objcopy.
  std::string llvm = LLVM_BIN;
  ASSERT_EQ(run(llvm + "/llvm-mc -triple=powerpc-unknown-linux-gnu -filetype=obj -o " + obj +
                " " + src),
            0);
  // Extracts just the section's bytes, leaving the encodings back to back without object file
  // headers.
  ASSERT_EQ(run(llvm + "/llvm-objcopy -O binary --only-section=.text " + obj + " " + bin), 0);
  std::ifstream in(bin, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());

  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  // Decodes in the order the source was written, unsigned before signed. The reader sees
  // everything up to the end, so it must find each number's last byte by itself; a wrong count
  // would misplace all that follow.
  for (uint64_t v : unsigned_values) {
    unsigned n = 0;
    EXPECT_EQ(read_unsigned_leb128(nullptr, p, &n, end), v);
    // Guards the p[n - 1] access below, and the check after it confirms that the last byte
    // consumed has its continuation bit clear.
    ASSERT_GT(n, 0u);
    ASSERT_EQ(p[n - 1] & 0x80, 0) << v;
    p += n;
  }
  for (int64_t v : signed_values) {
    unsigned n = 0;
    EXPECT_EQ(read_signed_leb128(nullptr, p, &n, end), v);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(p[n - 1] & 0x80, 0) << v;
    p += n;
  }
  // All bytes must be used up, so no encoding was read short and nothing is left over.
  EXPECT_EQ(p, end);
}

}  // namespace
