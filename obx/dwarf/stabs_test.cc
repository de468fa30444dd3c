// Stabs line lookup over hand-made ".stab" and ".stabstr" sections. No
// outside tool reads stabs, so the expected answers are worked out from the
// format's rules. The relocation cases run on a vector whose relocation
// slots hand out a table made here.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "obx/dwarf/dwarf.h"
#include "obx/elf/elf-data.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

using bytes = std::vector<uint8_t>;

// The ELF vectors of either byte order, with relocation slots that know
// no relocations: the hand-made sections come with none.
obx_target without_relocs(const obx_target& vec) {
  obx_target t = vec;
  t.get_reloc_upper_bound = _obx_norelocs_get_reloc_upper_bound;
  t.canonicalize_reloc = _obx_norelocs_canonicalize_reloc;
  return t;
}
const obx_target big_vec = without_relocs(obx_elf32_powerpc_vec);
const obx_target little_vec = without_relocs(obx_elf32_powerpcle_vec);

class memory_object {
 public:
  explicit memory_object(const obx_target* target = &big_vec) {
    aobx_ = _obx_new_obx();
    aobx_->target = target;
    aobx_->format = OBX_FORMAT_OBJECT;
    aobx_->direction = OBX_DIR_READ;
    aobx_->filename = "memory.o";
    EXPECT_TRUE(obx_elf_make_object(aobx_));
  }
  ~memory_object() { _obx_delete_obx(aobx_); }
  memory_object(const memory_object&) = delete;
  memory_object& operator=(const memory_object&) = delete;

  obx* get() const { return aobx_; }

  obx_section* add(const char* name, bytes contents, obx_vma vma = 0) {
    obx_section* sec = obx_make_section_with_flags(aobx_, name, SEC_HAS_CONTENTS | SEC_IN_MEMORY);
    keep_.push_back(std::move(contents));
    sec->contents = keep_.back().data();
    sec->size = keep_.back().size();
    sec->vma = vma;
    return sec;
  }

 private:
  obx* aobx_;
  std::deque<bytes> keep_;
};

constexpr uint8_t N_UNDF = 0x00;
constexpr uint8_t N_FUN = 0x24;
constexpr uint8_t N_SLINE = 0x44;
constexpr uint8_t N_DSLINE = 0x46;
constexpr uint8_t N_BSLINE = 0x48;
constexpr uint8_t N_SO = 0x64;
constexpr uint8_t N_SOL = 0x84;
constexpr uint8_t N_LSYM = 0x80;

// Builds the two sections: strings are added on demand, offsets count from
// the start of the current object's strings.
class stabs_builder {
 public:
  explicit stabs_builder(bool big = true) : big_(big) {}

  // Starts a new object: an N_UNDF header whose value, the size of the
  // object's strings, is filled in by the next header or by finish.
  void object() {
    close_object();
    header_ = stab_.size();
    object_base_ = strs_.size();
    // Each object's strings start with an empty string.
    strs_.push_back(0);
    record(0, N_UNDF, 0, 0);
  }
  void record(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    put32(strx);
    stab_.push_back(type);
    stab_.push_back(0);
    put16(desc);
    put32(value);
  }
  uint32_t string(const std::string& s) {
    if (s.empty()) return 0;
    auto offset = static_cast<uint32_t>(strs_.size() - object_base_);
    strs_.insert(strs_.end(), s.begin(), s.end());
    strs_.push_back(0);
    return offset;
  }
  void named(const std::string& name, uint8_t type, uint16_t desc, uint32_t value) {
    record(string(name), type, desc, value);
  }
  void finish() { close_object(); }
  bytes& stab() { return stab_; }
  bytes& strs() { return strs_; }

 private:
  void close_object() {
    if (header_ == npos) return;
    auto size = static_cast<uint32_t>(strs_.size() - object_base_);
    // The header's value is the size of its object's strings.
    for (int i = 0; i < 4; ++i)
      stab_[header_ + 8 + static_cast<size_t>(i)] =
          static_cast<uint8_t>(size >> (big_ ? 24 - 8 * i : 8 * i));
    header_ = npos;
  }
  void put16(uint32_t v) {
    for (int i = 0; i < 2; ++i)
      stab_.push_back(static_cast<uint8_t>(v >> (big_ ? 8 - 8 * i : 8 * i)));
  }
  void put32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      stab_.push_back(static_cast<uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i)));
  }

  static constexpr size_t npos = ~size_t{0};
  bool big_;
  size_t header_ = npos;
  size_t object_base_ = 0;
  bytes stab_;
  bytes strs_;
};

struct answer {
  bool ok;
  bool found;
  std::string file;
  std::string function;
  unsigned line;
};

class stabs_lookup {
 public:
  stabs_lookup(obx* aobx, obx_symbol** symbols = nullptr) : aobx_(aobx), symbols_(symbols) {}
  answer operator()(obx_section* sec, obx_vma offset) {
    bool found = true;
    const char* file = "unset";
    const char* function = "unset";
    unsigned line = 12345;
    answer a;
    a.ok = _obx_stab_section_find_nearest_line(aobx_, symbols_, sec, offset, &found, &file,
                                               &function, &line, &info_);
    a.found = found;
    a.file = file != nullptr ? file : "(null)";
    a.function = function != nullptr ? function : "(null)";
    a.line = line;
    return a;
  }
  void* info() const { return info_; }

 private:
  obx* aobx_;
  obx_symbol** symbols_;
  void* info_ = nullptr;
};

void expect_answer(const answer& got, const answer& want, const std::string& what) {
  EXPECT_EQ(got.ok, want.ok) << what;
  EXPECT_EQ(got.found, want.found) << what;
  EXPECT_EQ(got.file, want.file) << what;
  EXPECT_EQ(got.function, want.function) << what;
  EXPECT_EQ(got.line, want.line) << what;
}

const answer nothing{true, false, "memory.o", "(null)", 0};

// "/home/src/" "x.c" with main at 0x1000 and helper at 0x1040, the usual
// shape of a compiler's stabs: lines relative to their function.
stabs_builder two_functions(bool big = true) {
  stabs_builder s(big);
  s.object();
  s.named("/home/src/", N_SO, 0, 0x1000);
  s.named("x.c", N_SO, 0, 0x1000);
  s.named("int:t1=r1;0;1;", N_LSYM, 0, 0);
  s.named("main:F1", N_FUN, 0, 0x1000);
  s.record(0, N_SLINE, 5, 0);
  s.record(0, N_SLINE, 6, 0x10);
  s.record(0, N_DSLINE, 8, 0x20);
  s.named("helper:f1", N_FUN, 0, 0x1040);
  s.record(0, N_SLINE, 12, 0);
  s.record(0, N_BSLINE, 13, 0x8);
  s.record(0, N_SO, 0, 0x1080);
  s.finish();
  return s;
}

TEST(Stabs, WithoutStabSectionsNothingIsFound) {
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x100), 0x1000);
  stabs_lookup lookup(obj.get());
  expect_answer(lookup(text, 0), nothing, "first");
  ASSERT_NE(lookup.info(), nullptr);
  expect_answer(lookup(text, 0), nothing, "again");
}

TEST(Stabs, FindsFunctionsAndLines) {
  for (bool big : {true, false}) {
    memory_object obj(big ? &big_vec : &little_vec);
    obx_section* text = obj.add(".text", bytes(0x100), 0x1000);
    stabs_builder s = two_functions(big);
    obj.add(".stab", s.stab());
    obj.add(".stabstr", s.strs());
    stabs_lookup lookup(obj.get());

    struct {
      obx_vma offset;
      answer want;
    } cases[] = {
        {0x00, {true, true, "/home/src/x.c", "main", 5}},
        {0x14, {true, true, "/home/src/x.c", "main", 6}},
        // Within the cached range, then before it: both must be right.
        {0x18, {true, true, "/home/src/x.c", "main", 6}},
        {0x04, {true, true, "/home/src/x.c", "main", 5}},
        {0x30, {true, true, "/home/src/x.c", "main", 8}},
        {0x44, {true, true, "/home/src/x.c", "helper", 12}},
        {0x4c, {true, true, "/home/src/x.c", "helper", 13}},
        // The last function reaches up to the sentinel.
        {0x4000, {true, true, "/home/src/x.c", "helper", 13}},
        {0x14, {true, true, "/home/src/x.c", "main", 6}},
    };
    for (const auto& c : cases)
      expect_answer(lookup(text, c.offset), c.want,
                    (big ? "big " : "little ") + std::to_string(c.offset));

    // Below every entry, and at the sentinel's all-ones address.
    expect_answer(lookup(text, ~obx_vma{0} - 0x1000), nothing, "all ones");
    obx_section* low = obj.add(".low", bytes(0x10), 0x100);
    expect_answer(lookup(low, 0), nothing, "below");
  }
}

TEST(Stabs, FirstLineOfAFunctionCoversItsStart) {
  stabs_builder s;
  s.object();
  s.named("x.c", N_SO, 0, 0x1000);
  s.named("f:F1", N_FUN, 0, 0x1000);
  s.record(0, N_SLINE, 7, 0x8);
  s.record(0, N_SLINE, 9, 0x10);
  s.finish();
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x100), 0x1000);
  obj.add(".stab", s.stab());
  obj.add(".stabstr", s.strs());
  stabs_lookup lookup(obj.get());
  expect_answer(lookup(text, 0), {true, true, "x.c", "f", 7}, "before the first line");
  expect_answer(lookup(text, 0x0c), {true, true, "x.c", "f", 7}, "first line");
  expect_answer(lookup(text, 0x10), {true, true, "x.c", "f", 9}, "second line");
}

TEST(Stabs, FileWithoutFunctionsUsesAbsoluteLines) {
  stabs_builder s;
  s.object();
  s.named("a.c", N_SO, 0, 0x2000);
  s.record(0, N_SLINE, 3, 0x2000);
  s.record(0, N_SLINE, 4, 0x2010);
  s.record(0, N_SO, 0, 0x2020);
  s.named("/abs/dir/", N_SO, 0, 0x3000);
  s.named("/abs/b.c", N_SO, 0, 0x3000);
  s.named("g:F1", N_FUN, 0, 0x3000);
  s.record(0, N_SLINE, 40, 0);
  s.finish();
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x2000), 0x2000);
  obj.add(".stab", s.stab());
  obj.add(".stabstr", s.strs());
  stabs_lookup lookup(obj.get());
  expect_answer(lookup(text, 0x14), {true, true, "a.c", "(null)", 4}, "no functions");
  expect_answer(lookup(text, 0x04), {true, true, "a.c", "(null)", 3}, "first line");
  // An absolute file name is not joined to its directory.
  expect_answer(lookup(text, 0x1004), {true, true, "/abs/b.c", "g", 40}, "absolute name");
}

TEST(Stabs, IncludedFilesChangeTheFileName) {
  stabs_builder s;
  s.object();
  s.named("/src/", N_SO, 0, 0x1000);
  s.named("m.c", N_SO, 0, 0x1000);
  s.named("main:F1", N_FUN, 0, 0x1000);
  s.record(0, N_SLINE, 3, 0);
  s.named("/src/inc.h", N_SOL, 0, 0x1010);
  s.record(0, N_SLINE, 30, 0x10);
  s.named("sub/m.c", N_SOL, 0, 0x1020);
  s.record(0, N_SLINE, 4, 0x20);
  s.finish();
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x100), 0x1000);
  obj.add(".stab", s.stab());
  obj.add(".stabstr", s.strs());
  stabs_lookup lookup(obj.get());
  expect_answer(lookup(text, 0x04), {true, true, "/src/m.c", "main", 3}, "main file");
  expect_answer(lookup(text, 0x14), {true, true, "/src/inc.h", "main", 30}, "included");
  expect_answer(lookup(text, 0x24), {true, true, "/src/sub/m.c", "main", 4}, "back, relative");
  expect_answer(lookup(text, 0x04), {true, true, "/src/m.c", "main", 3}, "joined name redone");
}

// Each object's string offsets count from its own strings, which follow
// the previous object's.
TEST(Stabs, SeveralObjectsShareTheStringSection) {
  stabs_builder s;
  s.object();
  s.named("one.c", N_SO, 0, 0x100);
  s.named("first:F1", N_FUN, 0, 0x100);
  s.record(0, N_SLINE, 1, 0);
  s.record(0, N_SO, 0, 0x180);
  s.object();
  s.named("two.c", N_SO, 0, 0x200);
  s.named("second:F1", N_FUN, 0, 0x200);
  s.record(0, N_SLINE, 2, 0);
  s.record(0, N_SO, 0, 0x280);
  s.finish();
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x300), 0);
  obj.add(".stab", s.stab());
  obj.add(".stabstr", s.strs());
  stabs_lookup lookup(obj.get());
  expect_answer(lookup(text, 0x104), {true, true, "one.c", "first", 1}, "first object");
  expect_answer(lookup(text, 0x204), {true, true, "two.c", "second", 2}, "second object");
}

TEST(Stabs, FallsBackToGdbSectionNames) {
  stabs_builder s = two_functions();
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x100), 0x1000);
  obj.add("$GDB_SYMBOLS$", s.stab());
  obj.add("$GDB_STRINGS$", s.strs());
  stabs_lookup lookup(obj.get());
  expect_answer(lookup(text, 0x14), {true, true, "/home/src/x.c", "main", 6}, "gdb names");
}

// String offsets beyond ".stabstr" are not followed: such a function gets
// no entry, such a file name ends the file.
TEST(Stabs, StringOffsetsOutsideTheStringsAreIgnored) {
  stabs_builder s;
  s.object();
  s.named("x.c", N_SO, 0, 0x1000);
  s.named("main:F1", N_FUN, 0, 0x1000);
  s.record(0, N_SLINE, 5, 0);
  s.record(0x10000, N_SOL, 0, 0x1002);
  s.record(0, N_SLINE, 6, 4);
  s.record(0x7fffffff, N_FUN, 0, 0x1040);
  s.record(0, N_SLINE, 7, 0);
  s.record(0xfffffff0, N_SO, 0, 0x1080);
  s.finish();
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x100), 0x1000);
  obj.add(".stab", s.stab());
  obj.add(".stabstr", s.strs());
  stabs_lookup lookup(obj.get());
  expect_answer(lookup(text, 0x04), {true, true, "(null)", "main", 6}, "bad include name");
  expect_answer(lookup(text, 0x44), {true, true, "(null)", "main", 6}, "bad function name");
}

// A torn last record is not read.
TEST(Stabs, PartialLastRecordIsIgnored) {
  stabs_builder s;
  s.object();
  s.named("x.c", N_SO, 0, 0x1000);
  s.named("main:F1", N_FUN, 0, 0x1000);
  s.record(0, N_SLINE, 5, 0);
  s.finish();
  s.stab().insert(s.stab().end(), {0, 0, 0, 0, N_SLINE, 0, 0, 9});
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x100), 0x1000);
  obj.add(".stab", s.stab());
  obj.add(".stabstr", s.strs());
  stabs_lookup lookup(obj.get());
  expect_answer(lookup(text, 0x40), {true, true, "x.c", "main", 5}, "torn record");
}

TEST(Stabs, NoIndexEntriesMeansNothingFound) {
  stabs_builder s;
  s.object();
  s.record(0, N_SO, 0, 0x1000);
  s.record(0, N_SLINE, 5, 0x1000);
  s.finish();
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x100), 0x1000);
  obj.add(".stab", s.stab());
  obj.add(".stabstr", s.strs());
  stabs_lookup lookup(obj.get());
  expect_answer(lookup(text, 0), nothing, "empty index");
  expect_answer(lookup(text, 0), nothing, "again");
}

// An end-of-file N_SO without a name that does not follow a file name is
// not counted by the first pass, yet makes the second pass add an entry
// for the file before it; many of them must not overflow the index.
TEST(Stabs, UncountedFileEntriesDoNotOverflowTheIndex) {
  stabs_builder s;
  s.object();
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t base = 0x1000 + 0x100 * i;
    s.named("f.c", N_SO, 0, base);
    s.record(0, N_SLINE, static_cast<uint16_t>(100 + i), base);
    s.record(0, N_SO, 0, 0);
    s.named("fn:F1", N_FUN, 0, base + 0x80);
    s.record(0, N_SLINE, static_cast<uint16_t>(10 + i), 0);
  }
  s.finish();
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x1000), 0x1000);
  obj.add(".stab", s.stab());
  obj.add(".stabstr", s.strs());
  stabs_lookup lookup(obj.get());
  for (uint32_t i = 0; i < 8; ++i) {
    const obx_vma base = 0x100 * i;
    expect_answer(lookup(text, base + 4), {true, true, "f.c", "(null)", 100 + i}, "file");
    expect_answer(lookup(text, base + 0x84), {true, true, "(null)", "fn", 10 + i}, "function");
  }
}

// ---------------------------------------------------------------------------
// Relocations of ".stab" in a relocatable object.

struct reloc_fixture {
  std::vector<obx_reloc> relocs;
  bool fail = false;
};
reloc_fixture fixture;

int64_t fixture_upper_bound(obx*, obx_section*) {
  return static_cast<int64_t>((fixture.relocs.size() + 1) * sizeof(obx_reloc*));
}

int64_t fixture_canonicalize(obx*, obx_section*, obx_reloc** out, obx_symbol**) {
  if (fixture.fail) {
    obx_set_error(obx_error_file_truncated);
    return -1;
  }
  for (obx_reloc& r : fixture.relocs) *out++ = &r;
  *out = nullptr;
  return static_cast<int64_t>(fixture.relocs.size());
}

obx_target relocating_target() {
  obx_target t = obx_elf32_powerpc_vec;
  t.get_reloc_upper_bound = fixture_upper_bound;
  t.canonicalize_reloc = fixture_canonicalize;
  return t;
}
const obx_target relocating_vec = relocating_target();

constexpr obx_howto addr32 = {1,  0, 2, 32, 0, 0, obx_overflow_bitfield, nullptr, "ADDR32",
                              0, 0, 0xffffffff, 0};
constexpr obx_howto rel_addr32 = {1,  0, 2, 32, 0, 0, obx_overflow_bitfield, nullptr,
                                  "ADDR32", 1, 0xffffffff, 0xffffffff, 0};
constexpr obx_howto none = {0, 0, 3, 0, 0, 0, obx_overflow_none, nullptr, "NONE", 0, 0, 0, 0};
constexpr obx_howto rel32 = {26, 0, 2, 32, 1, 0, obx_overflow_signed, nullptr, "REL32",
                             0, 0, 0xffffffff, 1};
constexpr obx_howto addr16 = {3,  0, 1, 16, 0, 0, obx_overflow_bitfield, nullptr, "ADDR16",
                              0, 0, 0xffff, 0};

std::vector<std::string> reports;
void record_report(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[256];
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  reports.push_back(buf);
}

// In an object file the function and file values are section offsets
// that relocations against the text section's symbol complete.
struct relocatable_stabs {
  memory_object obj{&relocating_vec};
  obx_section* text;
  obx_symbol text_sym{};
  obx_symbol* symbols[2] = {&text_sym, nullptr};
  obx_symbol* sym_ptr = &text_sym;
  stabs_builder s;
  size_t fun_value;   // offset of main's value in .stab
  size_t so_value;    // offset of the file's value

  relocatable_stabs() {
    text = obj.add(".text", bytes(0x100), 0x4000);
    text_sym = {obj.get(), ".text", 0x10, SYM_SECTION_SYM | SYM_LOCAL, text, {nullptr}};
    s.object();
    so_value = s.stab().size() + 8;
    s.named("r.c", N_SO, 0, 0);
    fun_value = s.stab().size() + 8;
    s.named("main:F1", N_FUN, 0, 0x20);
    s.record(0, N_SLINE, 5, 0);
    s.record(0, N_SLINE, 6, 0x8);
    s.finish();
  }
  obx_reloc reloc(const obx_howto* howto, obx_size_type address, obx_signed_vma addend) {
    return {&sym_ptr, address, addend, howto};
  }
  void install() {
    obj.get()->flags |= OBX_HAS_RELOCS;
    obj.add(".stab", s.stab());
    obj.add(".stabstr", s.strs());
  }
};

TEST(Stabs, AppliesRelocationsInsideTheSection) {
  relocatable_stabs r;
  // main at 0x20 + symbol 0x10 + section 0x4000 + addend 4 = 0x4034; the
  // file starts at 0x4010 + addend 0; RELA style ignores the old contents.
  fixture.relocs = {r.reloc(&rel_addr32, r.fun_value, 4), r.reloc(&addr32, r.so_value, 0),
                    r.reloc(&none, 0, 99),
                    // Their four bytes would end past the section: not applied.
                    r.reloc(&addr32, r.s.stab().size() - 2, 0x1000),
                    r.reloc(&addr32, 0xfffffff0, 0x1000)};
  r.install();
  fixture.fail = false;
  stabs_lookup lookup(r.obj.get(), r.symbols);
  expect_answer(lookup(r.text, 0x34), {true, true, "r.c", "main", 5}, "function start");
  expect_answer(lookup(r.text, 0x3c), {true, true, "r.c", "main", 6}, "second line");
  // Unrelocated, main would start at 0x20 and hold this address.
  expect_answer(lookup(r.text, 0x30), nothing, "before main");
}

TEST(Stabs, RefusesUnsupportedRelocations) {
  for (const obx_howto* howto : {&rel32, &addr16}) {
    relocatable_stabs r;
    fixture.relocs = {r.reloc(howto, r.fun_value, 0)};
    fixture.fail = false;
    r.install();
    reports.clear();
    obx_error_handler_type old = obx_set_error_handler(record_report);
    stabs_lookup lookup(r.obj.get(), r.symbols);
    answer a = lookup(r.text, 0x34);
    obx_set_error_handler(old);
    EXPECT_FALSE(a.ok) << howto->name;
    EXPECT_FALSE(a.found) << howto->name;
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
    EXPECT_EQ(reports, std::vector<std::string>{"Unsupported .stab relocation"});
    // Nothing is kept, so the next query tries again.
    EXPECT_EQ(lookup.info(), nullptr);
  }
}

TEST(Stabs, RelocationReadFailureIsRetried) {
  relocatable_stabs r;
  fixture.relocs = {r.reloc(&addr32, r.fun_value, 0x24)};
  fixture.fail = true;
  r.install();
  stabs_lookup lookup(r.obj.get(), r.symbols);
  EXPECT_FALSE(lookup(r.text, 0x34).ok);
  EXPECT_EQ(lookup.info(), nullptr);
  fixture.fail = false;
  expect_answer(lookup(r.text, 0x34), {true, true, "r.c", "main", 5}, "second try");
}

}  // namespace
