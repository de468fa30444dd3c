// DWARF 1 line lookup over hand-made ".debug" and ".line" sections of a
// descriptor that carries the ELF per-file data. No outside tool writes
// DWARF 1, so the expected answers are worked out from the format's rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "obx/dwarf/dwarf.h"
#include "obx/elf/elf-data.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

using bytes = std::vector<uint8_t>;

// A descriptor opened for reading whose sections live in memory.
class memory_object {
 public:
  // The default target is the big-endian one, matching the default of the writer and both
  // builders. A little-endian test has to change the target and the builders together.
  explicit memory_object(const obx_target* target = &obx_elf32_powerpc_vec) {
    aobx_ = _obx_new_obx();
    aobx_->target = target;
    aobx_->format = OBX_FORMAT_OBJECT;
    aobx_->direction = OBX_DIR_READ;
    aobx_->filename = "memory.o";
    // lookup() takes the address of dwarf1_state inside the per-file data, so this call has to
    // succeed before any query is made.
    EXPECT_TRUE(obx_elf_make_object(aobx_));
  }
  // The destructor body runs before the members are destroyed, so the descriptor goes away while
  // the bytes its sections point to still exist.
  ~memory_object() { _obx_delete_obx(aobx_); }
  memory_object(const memory_object&) = delete;
  memory_object& operator=(const memory_object&) = delete;

  obx* get() const { return aobx_; }

  obx_section* add(const char* name, bytes contents, obx_vma vma = 0) {
    obx_section* sec = obx_make_section_with_flags(aobx_, name, SEC_HAS_CONTENTS | SEC_IN_MEMORY);
    // The section borrows these bytes without owning them. Appending to a deque leaves its
    // existing elements in place, so pointers handed to earlier sections stay valid as more are
    // added.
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

// Writes fields in one byte order.
class writer {
 public:
  explicit writer(bool big = true) : big_(big) {}
  bytes& out() { return b_; }
  size_t pos() const { return b_.size(); }

  void u16(uint64_t v) { put(v, 2); }
  void u32(uint64_t v) { put(v, 4); }
  void str(const std::string& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    b_.push_back(0);
  }
  // Overwrites four bytes that were already written, in the writer's byte order. There is no
  // bounds check, so at + 4 must not exceed pos().
  void patch32(size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i)
      b_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i));
  }

 private:
  // Appends the low n bytes of v and drops any higher bits. For v = 0x0012 and n = 2, big-endian
  // shifts by 8 and then 0, giving 00 12; little-endian gives 12 00.
  void put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      b_.push_back(static_cast<uint8_t>(v >> (big_ ? 8 * (n - 1 - i) : 8 * i)));
  }
  bool big_;
  bytes b_;
};

constexpr uint16_t TAG_compile_unit = 0x11;
constexpr uint16_t TAG_global_subroutine = 0x06;
constexpr uint16_t TAG_subroutine = 0x14;
constexpr uint16_t TAG_inlined_subroutine = 0x1d;
constexpr uint16_t TAG_entry_point = 0x03;
constexpr uint16_t TAG_variable = 0x34;

// The low four bits of an attribute code give the form of its value, which tells a reader how many
// bytes to step over: 1 is an address, 2 a reference, 6 four bytes of data and 8 a NUL-terminated
// string.
constexpr uint16_t AT_sibling = 0x0012;
constexpr uint16_t AT_name = 0x0038;
constexpr uint16_t AT_stmt_list = 0x0106;
constexpr uint16_t AT_low_pc = 0x0111;
constexpr uint16_t AT_high_pc = 0x0121;

// Builds ".debug" entry by entry; sibling references are patched once the
// sibling's offset is known.
class debug_builder {
 public:
  explicit debug_builder(bool big = true) : w_(big) {}

  // Starts an entry; returns its offset.
  size_t begin(uint16_t tag) {
    // Only one start is remembered, so entries cannot be open at the same time. A child is written
    // after its parent's end(), and the tree is expressed by sibling offsets alone.
    start_ = w_.pos();
    // Placeholder for the length, which end() fills in.
    w_.u32(0);
    w_.u16(tag);
    return start_;
  }
  // A sibling attribute; returns where to patch it.
  size_t sibling() {
    w_.u16(AT_sibling);
    size_t at = w_.pos();
    // Stays zero until point() is called with the returned position. An entry that has a sibling
    // attribute needs that call before take().
    w_.u32(0);
    return at;
  }
  void name(const std::string& s) {
    w_.u16(AT_name);
    w_.str(s);
  }
  void pcs(uint64_t low, uint64_t high) {
    w_.u16(AT_low_pc);
    w_.u32(low);
    w_.u16(AT_high_pc);
    w_.u32(high);
  }
  void stmt_list(uint64_t offset) {
    w_.u16(AT_stmt_list);
    w_.u32(offset);
  }
  writer& raw() { return w_; }
  // The length counts its own four bytes. A unit with the name "last.c", both addresses and a
  // statement list takes 4 + 2 + 9 + 12 + 6 = 33 bytes.
  void end() { w_.patch32(start_, w_.pos() - start_); }
  // A padding entry of the given length (4 or 5).
  void padding(uint64_t length = 4) {
    size_t at = w_.pos();
    // The length is final at once, so end() must not follow. With length 5, the four length bytes
    // are followed by a single zero, too little for a tag.
    w_.u32(length);
    while (w_.pos() < at + length) w_.out().push_back(0);
  }
  // The target is an offset from the start of ".debug". Positions in the builder serve directly
  // because it holds the whole section.
  void point(size_t at, size_t target) { w_.patch32(at, target); }
  size_t pos() const { return w_.pos(); }
  bytes take() { return w_.out(); }

 private:
  writer w_;
  size_t start_ = 0;
};

struct line_row {
  uint32_t line;
  uint32_t offset;
};

bytes line_table(uint32_t base, const std::vector<line_row>& rows, bool big = true) {
  writer w(big);
  // The length covers the eight header bytes as well as ten bytes per row, so two rows give 28 and
  // five give 58.
  w.u32(8 + 10 * rows.size());
  w.u32(base);
  for (const line_row& r : rows) {
    w.u32(r.line);
    w.u16(0xffff);
    // Offsets are relative to base, not to the section or to the previous row.
    w.u32(r.offset);
  }
  return w.out();
}

struct answer {
  bool ok;
  std::string file;
  std::string function;
  unsigned line;
};

answer lookup(obx* aobx, obx_section* sec, obx_vma offset) {
  const char* file = "unset";
  const char* function = "unset";
  unsigned line = 12345;
  answer a;
  // Each query on one object passes the same state slot, so later queries run against whatever
  // earlier ones left there.
  a.ok = _obx_dwarf1_find_nearest_line(aobx, sec, nullptr, offset, &file, &function, &line,
                                        &elf_file_data_of(aobx)->dwarf1_state);
  // A std::string must not be built from a null pointer. The marker also keeps a missing name
  // distinct from an empty one.
  a.file = file != nullptr ? file : "(null)";
  a.function = function != nullptr ? function : "(null)";
  a.line = line;
  return a;
}

void expect_answer(const answer& got, const answer& want, const std::string& what) {
  EXPECT_EQ(got.ok, want.ok) << what;
  EXPECT_EQ(got.file, want.file) << what;
  EXPECT_EQ(got.function, want.function) << what;
  EXPECT_EQ(got.line, want.line) << what;
}

// One unit "x.c" over [0x1000, 0x1100) with two functions and five lines.
bytes one_unit_debug(bool big = true) {
  debug_builder d(big);
  d.begin(TAG_compile_unit);
  size_t unit_sibling = d.sibling();
  d.name("x.c");
  d.pcs(0x1000, 0x1100);
  d.stmt_list(0);
  d.end();

  d.begin(TAG_global_subroutine);
  size_t main_sibling = d.sibling();
  d.name("main");
  d.pcs(0x1000, 0x1040);
  d.end();
  // A child of main, skipped by the sibling chain.
  d.begin(TAG_variable);
  d.name("local");
  d.end();
  d.padding();
  // The sibling of main is helper, beyond both the variable and the padding that closes main's
  // children.
  d.point(main_sibling, d.pos());

  d.begin(TAG_subroutine);
  size_t helper_sibling = d.sibling();
  d.name("helper");
  d.pcs(0x1040, 0x1100);
  d.end();
  d.point(helper_sibling, d.pos());
  // The end of the unit's children.
  d.padding();
  // Nothing follows the unit, so its sibling offset equals the size of the section. That value
  // must be accepted as a regular end.
  d.point(unit_sibling, d.pos());
  return d.take();
}

bytes one_unit_lines(bool big = true) {
  return line_table(0x1000, {{10, 0}, {11, 0x10}, {20, 0x40}, {21, 0x60}, {99, 0xf0}}, big);
}

TEST(Dwarf1, WithoutDebugSectionEveryQueryFails) {
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x100), 0x1000);
  // The second query meets the state left by the first and must fail in the same way.
  for (int i = 0; i < 2; ++i)
    expect_answer(lookup(obj.get(), text, 0), {false, "(null)", "(null)", 0}, "query");
}

TEST(Dwarf1, FindsLinesAndFunctionsOfOneUnit) {
  for (bool big : {true, false}) {
    memory_object obj(big ? &obx_elf32_powerpc_vec : &obx_elf32_powerpcle_vec);
    obx_section* text = obj.add(".text", bytes(0x100), 0x1000);
    obj.add(".debug", one_unit_debug(big));
    obj.add(".line", one_unit_lines(big));

    struct {
      obx_vma offset;
      answer want;
    } cases[] = {
        {0x00, {true, "x.c", "main", 10}},
        {0x0f, {true, "x.c", "main", 10}},
        {0x18, {true, "x.c", "main", 11}},
        {0x40, {true, "x.c", "helper", 20}},
        {0x7c, {true, "x.c", "helper", 21}},
        // The last row starts no range: only the function is known.
        {0xf8, {true, "(null)", "helper", 0}},
        {0x100, {false, "(null)", "(null)", 0}},
    };
    for (const auto& c : cases)
      expect_answer(lookup(obj.get(), text, c.offset), c.want,
                    (big ? "big " : "little ") + std::to_string(c.offset));
  }
}

TEST(Dwarf1, ReadsUnitsOnDemandAndAnswersFromEarlierOnes) {
  debug_builder d;
  d.begin(TAG_compile_unit);
  size_t first = d.sibling();
  d.name("a.c");
  d.pcs(0x100, 0x200);
  d.stmt_list(0);
  d.end();
  d.begin(TAG_entry_point);
  size_t f1 = d.sibling();
  d.name("start");
  d.pcs(0x100, 0x200);
  d.end();
  d.point(f1, d.pos());
  d.padding();
  d.point(first, d.pos());
  // Padding between units is skipped.
  d.padding(5);
  d.begin(TAG_compile_unit);
  size_t second = d.sibling();
  d.name("b.c");
  d.pcs(0x200, 0x300);
  // The second table starts where the first ends, at 8 + 2 * 10 = 28. The assertion on
  // lines.size() guards this number.
  d.stmt_list(28);
  d.end();
  d.begin(TAG_inlined_subroutine);
  size_t f2 = d.sibling();
  d.name("inl");
  d.pcs(0x280, 0x290);
  d.end();
  d.point(f2, d.pos());
  d.padding();
  d.point(second, d.pos());

  bytes lines = line_table(0x100, {{1, 0}, {2, 0x100}});
  ASSERT_EQ(lines.size(), 28u);
  bytes more = line_table(0x200, {{7, 0}, {8, 0x80}, {9, 0x100}});
  lines.insert(lines.end(), more.begin(), more.end());

  memory_object obj;
  // With .text at address 0, the query offsets below are the addresses themselves.
  obx_section* text = obj.add(".text", bytes(0x300), 0);
  obj.add(".debug", d.take());
  obj.add(".line", lines);

  // Asking for the second unit first forces the reader past the first one, which the next query
  // must still be able to find.
  expect_answer(lookup(obj.get(), text, 0x284), {true, "b.c", "inl", 8}, "second unit first");
  expect_answer(lookup(obj.get(), text, 0x180), {true, "a.c", "start", 1}, "then the first");
  // Address 0x220 is in b.c but below inl, which starts at 0x280, so the line is known and the
  // function is not.
  expect_answer(lookup(obj.get(), text, 0x220), {true, "b.c", "(null)", 7}, "second again");
  expect_answer(lookup(obj.get(), text, 0x300), {false, "(null)", "(null)", 0}, "beyond all");
}

// A unit whose entry ends exactly at the end of ".debug" is read (a reading
// that stopped short of the last byte would lose it).
TEST(Dwarf1, ReadsTheEntryThatEndsTheSection) {
  debug_builder d;
  d.begin(TAG_compile_unit);
  d.name("last.c");
  d.pcs(0x10, 0x20);
  d.stmt_list(0);
  d.end();

  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x20), 0);
  obj.add(".debug", d.take());
  obj.add(".line", line_table(0x10, {{4, 0}, {5, 0x10}}));
  expect_answer(lookup(obj.get(), text, 0x14), {true, "last.c", "(null)", 4}, "last entry");
}

TEST(Dwarf1, UnitWithoutStatementListAnswersNothing) {
  debug_builder d;
  d.begin(TAG_compile_unit);
  d.name("nolines.c");
  d.pcs(0x10, 0x20);
  d.end();
  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x20), 0);
  obj.add(".debug", d.take());
  // The address lies inside the unit's range, so the missing statement list alone is what makes
  // the query fail.
  expect_answer(lookup(obj.get(), text, 0x14), {false, "(null)", "(null)", 0}, "no lines");
}

TEST(Dwarf1, LineTableProblems) {
  // Builds a unit and a function f that both cover [0x10, 0x20), so f shows whether functions are
  // still searched when the lines are unusable.
  auto unit_with_offset = [](uint64_t stmt) {
    debug_builder d;
    d.begin(TAG_compile_unit);
    size_t sib = d.sibling();
    d.name("u.c");
    d.pcs(0x10, 0x20);
    d.stmt_list(stmt);
    d.end();
    d.begin(TAG_global_subroutine);
    size_t fs = d.sibling();
    d.name("f");
    d.pcs(0x10, 0x20);
    d.end();
    d.point(fs, d.pos());
    d.padding();
    d.point(sib, d.pos());
    return d.take();
  };
  bytes good = line_table(0x10, {{3, 0}, {4, 8}});

  // A table offset beyond ".line" means no lines; the function still answers.
  {
    memory_object obj;
    obx_section* text = obj.add(".text", bytes(0x20), 0);
    obj.add(".debug", unit_with_offset(good.size()));
    obj.add(".line", good);
    expect_answer(lookup(obj.get(), text, 0x14), {true, "(null)", "f", 0}, "offset at end");
  }
  // Without ".line" the unit cannot be searched.
  {
    memory_object obj;
    obx_section* text = obj.add(".text", bytes(0x20), 0);
    obj.add(".debug", unit_with_offset(0));
    expect_answer(lookup(obj.get(), text, 0x14), {false, "(null)", "(null)", 0}, "no .line");
  }
  // Tables whose length runs past ".line", is below the header, or whose
  // header is cut off, are refused.
  bytes long_table = good;
  // Byte 3 is the low byte of the big-endian length, so the table claims 29 bytes where 28 exist.
  long_table[3] = static_cast<uint8_t>(good.size() + 1);
  bytes short_length = good;
  // One less than the eight bytes that the length and base fields take.
  short_length[3] = 7;
  // Six bytes hold the length and only half of the base address.
  bytes cut_header(good.begin(), good.begin() + 6);
  for (const bytes& lines : {long_table, short_length, cut_header}) {
    memory_object obj;
    obx_section* text = obj.add(".text", bytes(0x20), 0);
    obj.add(".debug", unit_with_offset(0));
    obj.add(".line", lines);
    // Unlike an offset at the end of ".line", a bad table fails the whole query, so not even f is
    // reported.
    expect_answer(lookup(obj.get(), text, 0x14), {false, "(null)", "(null)", 0}, "bad table");
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  }
}

// Malformed ".debug" contents are refused without reading outside the
// section and without walking in circles.
TEST(Dwarf1, RefusesMalformedEntries) {
  // Leaves the entry open, so each case can append its damaged attribute and then call end(). The
  // entry length is then correct and only the attribute is at fault.
  auto unit_prefix = [](debug_builder& d) {
    d.begin(TAG_compile_unit);
    d.pcs(0x10, 0x20);
  };
  std::vector<std::pair<std::string, bytes>> cases;
  {
    debug_builder d;
    d.raw().u32(0);
    cases.push_back({"length 0", d.take()});
  }
  {
    debug_builder d;
    unit_prefix(d);
    d.end();
    bytes b = d.take();
    // The entry is 4 + 2 + 12 = 18 bytes long and now claims 19.
    b[3] = static_cast<uint8_t>(b.size() + 1);
    cases.push_back({"length past the end", b});
  }
  {
    debug_builder d;
    d.raw().u16(0);
    cases.push_back({"length field cut off", d.take()});
  }
  {
    debug_builder d;
    unit_prefix(d);
    d.raw().u16(AT_name);
    d.raw().out().push_back('x');
    d.end();
    cases.push_back({"name without its NUL", d.take()});
  }
  {
    debug_builder d;
    unit_prefix(d);
    d.raw().u16(AT_stmt_list);
    d.raw().u16(0);
    d.end();
    cases.push_back({"data4 cut off", d.take()});
  }
  {
    debug_builder d;
    unit_prefix(d);
    d.raw().u16(0x0013);  // block with a 2-byte length
    d.raw().u16(100);
    d.end();
    cases.push_back({"block past the entry", d.take()});
  }
  {
    debug_builder d;
    unit_prefix(d);
    d.raw().u16(0x0014);  // block with a 4-byte length
    // Added to a position in 32 bits, this length would wrap round to a small value, so a bounds
    // check has to compare it with the bytes that remain.
    d.raw().u32(0xfffffff0);
    d.end();
    cases.push_back({"huge block", d.take()});
  }
  {
    debug_builder d;
    unit_prefix(d);
    d.raw().u16(0x0007);  // data8
    d.raw().u32(0);
    d.end();
    cases.push_back({"data8 cut off", d.take()});
  }
  {
    debug_builder d;
    unit_prefix(d);
    d.raw().out().push_back(0x01);
    d.end();
    cases.push_back({"attribute code cut off", d.take()});
  }
  {
    // A unit far from the address, then an entry whose sibling points back
    // at itself: a walk that followed it would never end.
    debug_builder d;
    d.begin(TAG_compile_unit);
    // This range does not contain 0x14, so the search has to go on to the looping entry.
    d.pcs(0x1000, 0x2000);
    d.end();
    size_t loop = d.begin(TAG_compile_unit);
    size_t s = d.sibling();
    d.end();
    d.point(s, loop);
    cases.push_back({"sibling to itself", d.take()});
  }
  {
    debug_builder d;
    d.begin(TAG_compile_unit);
    size_t s = d.sibling();
    d.end();
    // The section is only 12 bytes long: length, tag and one sibling attribute.
    d.point(s, 0x10000);
    cases.push_back({"sibling past the end", d.take()});
  }

  for (const auto& [what, contents] : cases) {
    memory_object obj;
    obx_section* text = obj.add(".text", bytes(0x20), 0);
    obj.add(".debug", contents);
    // The line table is valid and covers 0x14, so a failure can only come from ".debug".
    obj.add(".line", line_table(0x10, {{1, 0}, {2, 0x10}}));
    // Asking twice checks that a refused section stays refused and that no partly read unit
    // answers the second time.
    for (int i = 0; i < 2; ++i)
      expect_answer(lookup(obj.get(), text, 0x14), {false, "(null)", "(null)", 0}, what);
    EXPECT_EQ(obx_get_error(), obx_error_bad_value) << what;
  }
}

// Children whose sibling chain turns back are refused too.
TEST(Dwarf1, RefusesBackwardSiblingAmongFunctions) {
  debug_builder d;
  d.begin(TAG_compile_unit);
  size_t unit_sibling = d.sibling();
  d.name("x.c");
  d.pcs(0x10, 0x20);
  d.stmt_list(0);
  d.end();
  size_t child = d.begin(TAG_global_subroutine);
  size_t s = d.sibling();
  d.name("f");
  d.pcs(0x10, 0x20);
  d.end();
  // The sibling of f is f itself. Although f covers 0x14, the broken chain must make the whole
  // query fail, without a partial answer.
  d.point(s, child);
  d.padding();
  d.point(unit_sibling, d.pos());

  memory_object obj;
  obx_section* text = obj.add(".text", bytes(0x20), 0);
  obj.add(".debug", d.take());
  obj.add(".line", line_table(0x10, {{1, 0}, {2, 0x10}}));
  expect_answer(lookup(obj.get(), text, 0x14), {false, "(null)", "(null)", 0}, "loop");
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
}

TEST(Dwarf1, NonElfDescriptorHasNoAnswer) {
  // Built by hand because memory_object would attach ELF data. With no dwarf1_state to use, the
  // test passes a local null slot instead.
  obx* aobx = _obx_new_obx();
  aobx->target = &srec_vec;
  aobx->format = OBX_FORMAT_OBJECT;
  aobx->direction = OBX_DIR_READ;
  obx_section* text = obx_make_section(aobx, ".text");
  const char* file;
  const char* function;
  unsigned line;
  void* state = nullptr;
  EXPECT_FALSE(
      _obx_dwarf1_find_nearest_line(aobx, text, nullptr, 0, &file, &function, &line, &state));
  _obx_delete_obx(aobx);
}

}  // namespace
