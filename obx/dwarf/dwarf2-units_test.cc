// Units and lookups of the DWARF 2-4 reader: hand-made .debug_info for the
// unit reader's refusals and skips, the unit formats, ranges, inlining
// chains, symbol lookups with the name hash tables and the temporary
// placement of relocatable sections; then programs compiled by clang for
// DWARF 2, 3 and 4 and linked by ld.lld, whose line tables are compared
// with llvm-dwarfdump and whose lookups with llvm-addr2line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "obx/dwarf/dwarf2.h"
#include "obx/dwarf/dwarf2-test-support.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

namespace fs = std::filesystem;
using dwarf2_testing::abbrev;
using dwarf2_testing::bytes;
using dwarf2_testing::held_object;
using dwarf2_testing::line_program;
using dwarf2_testing::reports;

// Link address of the hand-made .text. Tests speak in addresses from 0x1000 up, and at() subtracts
// this value to get the section offset a lookup takes.
constexpr uint32_t text_vma = 0x1000;

// Abbreviation codes of the hand-made units.
enum : uint32_t {
  A_CU = 1,          // name, stmt_list, low_pc, high_pc (length), comp_dir
  A_FUNC = 2,        // name, low_pc, high_pc (length), decl_file, decl_line
  A_CU_NO_PC = 3,    // name, stmt_list, comp_dir
  A_OUTER = 4,       // subprogram with children: name, low_pc, high_pc (address)
  A_INLINED = 5,     // inlined_subroutine with children
  A_ABSTRACT = 6,    // subprogram: name only
  A_VARIABLE = 7,    // variable: name, location, decl_file, decl_line, external
  A_CONCRETE = 8,    // subprogram: abstract_origin (ref_addr), low_pc, high_pc
  A_CU_WIDE = 9,     // as A_CU with sec_offset and strp for the 64-bit formats
  A_FUNC_STRP = 10,  // subprogram: name (strp), low_pc, high_pc
  A_CU_RANGES = 11,  // name, stmt_list, low_pc, ranges
  A_FUNC_RANGES = 12,  // subprogram: name, ranges
  A_FUNC_RANGES_DECL = 13,  // subprogram: name, ranges, decl_file, decl_line
};

// Builds the one abbreviation table shared by the hand-made units. A DIE in .debug_info is only
// its code followed by raw values, so each test body must write its values in exactly the order
// and widths listed here; a value of the wrong width shifts everything after it.
std::vector<uint8_t> abbrev_table() {
  bytes b;
  // DW_AT_high_pc has a constant form here, which makes it a length counted from low_pc, so units
  // write 0x10 and not 0x1010.
  b = abbrev(b, A_CU, DW_TAG_compile_unit, true,
             {{DW_AT_name, DW_FORM_string},
              {DW_AT_stmt_list, DW_FORM_data4},
              {DW_AT_low_pc, DW_FORM_addr},
              {DW_AT_high_pc, DW_FORM_data4},
              {DW_AT_comp_dir, DW_FORM_string}});
  b = abbrev(b, A_FUNC, DW_TAG_subprogram, false,
             {{DW_AT_name, DW_FORM_string},
              {DW_AT_low_pc, DW_FORM_addr},
              {DW_AT_high_pc, DW_FORM_data4},
              {DW_AT_decl_file, DW_FORM_data1},
              {DW_AT_decl_line, DW_FORM_data1}});
  b = abbrev(b, A_CU_NO_PC, DW_TAG_compile_unit, true,
             {{DW_AT_name, DW_FORM_string},
              {DW_AT_stmt_list, DW_FORM_data4},
              {DW_AT_comp_dir, DW_FORM_string}});
  // The one entry whose high_pc is an address: "outer" writes its end 0x1100 itself, where the
  // data4 entries write a length.
  b = abbrev(
      b, A_OUTER, DW_TAG_subprogram, true,
      {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr}});
  // The origin is a ref4, counted from the start of the unit. call_file and call_line give the
  // place in the caller, which becomes the line of the next frame outward.
  b = abbrev(b, A_INLINED, DW_TAG_inlined_subroutine, true,
             {{DW_AT_abstract_origin, DW_FORM_ref4},
              {DW_AT_low_pc, DW_FORM_addr},
              {DW_AT_high_pc, DW_FORM_data4},
              {DW_AT_call_file, DW_FORM_data1},
              {DW_AT_call_line, DW_FORM_data1}});
  b = abbrev(b, A_ABSTRACT, DW_TAG_subprogram, false, {{DW_AT_name, DW_FORM_string}});
  // The location is a ULEB length followed by that many expression bytes. DW_FORM_flag_present
  // takes no bytes at all, so bodies write nothing for DW_AT_external.
  b = abbrev(b, A_VARIABLE, DW_TAG_variable, false,
             {{DW_AT_name, DW_FORM_string},
              {DW_AT_location, DW_FORM_exprloc},
              {DW_AT_decl_file, DW_FORM_data1},
              {DW_AT_decl_line, DW_FORM_data1},
              {DW_AT_external, DW_FORM_flag_present}});
  // DW_FORM_ref_addr counts from the start of .debug_info rather than of the unit, unlike the ref4
  // of the inlined entries.
  b = abbrev(b, A_CONCRETE, DW_TAG_subprogram, false,
             {{DW_AT_abstract_origin, DW_FORM_ref_addr},
              {DW_AT_low_pc, DW_FORM_addr},
              {DW_AT_high_pc, DW_FORM_data4}});
  // sec_offset and strp take 4 bytes in a 32-bit unit and 8 in the two wide formats, while addr
  // and data4 stay at 4. Bodies using this entry must switch widths with the unit's format.
  b = abbrev(b, A_CU_WIDE, DW_TAG_compile_unit, true,
             {{DW_AT_name, DW_FORM_string},
              {DW_AT_stmt_list, DW_FORM_sec_offset},
              {DW_AT_low_pc, DW_FORM_addr},
              {DW_AT_high_pc, DW_FORM_data4},
              {DW_AT_comp_dir, DW_FORM_strp}});
  b = abbrev(
      b, A_FUNC_STRP, DW_TAG_subprogram, false,
      {{DW_AT_name, DW_FORM_strp}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_data4}});
  // The range list offset comes as a plain data4 here and as sec_offset in the function entries,
  // so both ways of writing it get read.
  b = abbrev(b, A_CU_RANGES, DW_TAG_compile_unit, true,
             {{DW_AT_name, DW_FORM_string},
              {DW_AT_stmt_list, DW_FORM_data4},
              {DW_AT_low_pc, DW_FORM_addr},
              {DW_AT_ranges, DW_FORM_data4}});
  b = abbrev(b, A_FUNC_RANGES, DW_TAG_subprogram, false,
             {{DW_AT_name, DW_FORM_string}, {DW_AT_ranges, DW_FORM_sec_offset}});
  b = abbrev(b, A_FUNC_RANGES_DECL, DW_TAG_subprogram, false,
             {{DW_AT_name, DW_FORM_string},
              {DW_AT_ranges, DW_FORM_sec_offset},
              {DW_AT_decl_file, DW_FORM_data1},
              {DW_AT_decl_line, DW_FORM_data1}});
  // A zero code ends the table; a search for an unknown number such as 99 stops here.
  b.u8(0);
  return b.v;
}

// A unit in one of the three length formats: 32 (plain), 64 (0xffffffff
// and an 8-byte length) or 0 (a zero word and a 4-byte length, 8-byte
// offsets).
struct unit_bytes {
  int format = 32;
  uint16_t version = 4;
  uint8_t addr_size = 4;
  uint64_t abbrev_offset = 0;
  // The DIEs that follow the header. Tests append to it directly, and build() can then compute the
  // length.
  bytes body;

  bool wide() const { return format != 32; }
  // Bytes before the first DIE: 4 + 2 + 4 + 1 = 11 for format 32, 12 + 2 + 8 + 1 = 23 for 64 and 8
  // + 2 + 8 + 1 = 19 for 0. Added to body.size(), it gives the unit-relative offset of the next
  // DIE, which is what references need.
  size_t header_size() const {
    return (format == 64 ? 12 : format == 0 ? 8 : 4) + 2 + (wide() ? 8 : 4) + 1;
  }
  std::vector<uint8_t> build() const {
    // Everything after the length field is assembled first, because the length counts those bytes
    // and not itself.
    bytes rest;
    rest.u16(version);
    if (wide())
      rest.u64(abbrev_offset);
    else
      rest.u32(abbrev_offset);
    rest.u8(addr_size).raw(body.v);
    bytes out;
    if (format == 64)
      out.u32(0xffffffff).u64(rest.size());
    else if (format == 0)
      out.u32(0).u32(rest.size());
    else
      out.u32(rest.size());
    return out.raw(rest.v).v;
  }
};

// Rows at low, low + 4, ... with lines 1, 2, ..., ending at low + 4 * rows.
line_program simple_lines(uint32_t low, unsigned rows, const char* file = "a.c") {
  line_program p;
  p.files = {{file, 0}};
  p.set_address(low).op(DW_LNS_copy);
  // Address advances are counted in instructions of 4 bytes, so each special opcode moves one line
  // and 4 bytes.
  for (unsigned i = 1; i < rows; ++i) p.special(1, 1);
  // The end row lies one instruction past the last row. Its address is exclusive: it closes the
  // sequence and describes no code.
  p.op_uleb(DW_LNS_advance_pc, 1).end_sequence();
  return p;
}

// A unit [low, low + len) holding one function of that extent.
unit_bytes unit_with_function(const char* name, uint32_t stmt, uint32_t low, uint32_t len,
                              const char* comp_dir = "/src") {
  unit_bytes u;
  // The unit is called "<name>.c" while simple_lines() names its file "a.c". Answers such as
  // "/src/a.c" therefore show that the file comes from the line table, joined to the compilation
  // directory.
  u.body.uleb(A_CU).str(std::string(name) + ".c").u32(stmt).u32(low).u32(len).str(comp_dir);
  u.body.uleb(A_FUNC).str(name).u32(low).u32(len).u8(1).u8(3);
  // A null entry ends the children of the compile unit; without it the sibling list would run into
  // the end of the unit.
  u.body.u8(0);
  return u;
}

// Fixture for one hand-made object. A test collects line programs and units in the two buffers,
// calls finish() once to turn them into sections, and only then looks addresses up. Extra sections
// such as .debug_ranges can still be added after finish(), as long as no lookup has been made.
class Dwarf2Units : public dwarf2_testing::recording_test {
 protected:
  held_object obj;
  obx_section* text = nullptr;
  bytes lines;
  std::vector<uint8_t> info;

  void SetUp() override {
    recording_test::SetUp();
    // 0x2000 bytes from 0x1000, so the section covers 0x1000 to 0x2fff. The contents do not
    // matter; only the address range is used.
    text = obj.add(".text", std::vector<uint8_t>(0x2000), text_vma,
                   SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_IN_MEMORY, 2);
  }

  // Appends a line program and returns the offset it starts at, which is the value the unit writes
  // as its DW_AT_stmt_list. The offset has to be taken before the bytes are added.
  uint32_t add_lines(const line_program& p) {
    const uint32_t offset = static_cast<uint32_t>(lines.size());
    lines.raw(p.build());
    return offset;
  }
  // Units lie end to end in the order they are added, and that is also the order in which the
  // reader meets them.
  void add_unit(const unit_bytes& u) {
    const std::vector<uint8_t> b = u.build();
    info.insert(info.end(), b.begin(), b.end());
  }
  // Copies the collected buffers into sections, so lines or units added to the fixture afterwards
  // do not reach the object. A .debug_str exists only when strings are given.
  void finish(const std::vector<uint8_t>& str = {}) {
    obj.add(".debug_abbrev", abbrev_table());
    obj.add(".debug_line", lines.v);
    obj.add(".debug_info", info);
    if (!str.empty()) obj.add(".debug_str", str);
  }
  held_object::answer at(uint32_t addr) { return obj.nearest(text, addr - text_vma); }
};

// One unit that cannot be read between two that can.
struct refused_case {
  const char* what;
  unit_bytes unit;
  // The exact text of the single report the unit must cause.
  std::string report;
};

// Every unit here carries a correct length, since build() computes it. That is what lets the
// reader step over a unit whose contents it refuses.
std::vector<refused_case> refused_units() {
  std::vector<refused_case> cases;
  auto add = [&](const char* what, unit_bytes u, std::string report) {
    cases.push_back({what, std::move(u), std::move(report)});
  };
  unit_bytes v5;
  v5.version = 5;
  // A DWARF 5 header: unit type, address size, abbreviation offset.
  v5.body.u8(0x01).u8(4).u32(0).uleb(A_CU).str("five.c");
  add("version 5", v5,
      "Dwarf Error: found dwarf version '5', this reader only handles version 2, 3 and 4 "
      "information.");
  // The address range 0x1080 to 0x1090 used by several of these units lies apart from the ranges
  // of the good units, so no lookup depends on the refused code.
  unit_bytes v1 = unit_with_function("one", 0, 0x1080, 0x10);
  v1.version = 1;
  add("version 1", v1,
      "Dwarf Error: found dwarf version '1', this reader only handles version 2, 3 and 4 "
      "information.");
  unit_bytes a1 = unit_with_function("one", 0, 0x1080, 0x10);
  // Too small and too large an address size give different messages, so 1 and 9 are separate
  // cases.
  a1.addr_size = 1;
  add("address size 1", a1,
      "Dwarf Error: found address size '1', this reader can only handle address sizes '2', '4' "
      "and '8'.");
  unit_bytes a9 = unit_with_function("one", 0, 0x1080, 0x10);
  a9.addr_size = 9;
  add("address size 9", a9,
      "Dwarf Error: found address size '9', this reader can not handle sizes greater than '8'.");
  unit_bytes far = unit_with_function("one", 0, 0x1080, 0x10);
  // 0x10000 is the 65536 of the message. The section size in it is taken from the table itself, so
  // adding an abbreviation does not break the expected text.
  far.abbrev_offset = 0x10000;
  add("abbreviations past their section", far,
      "Dwarf Error: Offset (65536) greater than or equal to .debug_abbrev size (" +
          std::to_string(abbrev_table().size()) + ").");
  unit_bytes zero;
  // Number 0 is the null entry, which cannot stand where the unit's own DIE is expected.
  zero.body.uleb(0).uleb(0);
  add("abbreviation number 0", zero, "Dwarf Error: Bad abbrev number: 0.");
  unit_bytes unknown;
  // The table ends at code 13, so 99 has the form of a valid number but no entry.
  unknown.body.uleb(99).uleb(0);
  add("unknown abbreviation", unknown, "Dwarf Error: Could not find abbrev number 99.");
  unit_bytes cut;
  // The name "ab" has no terminating zero before the unit ends. More .debug_info follows, since
  // another unit comes after this one, so the string must be limited by the unit's end and not by
  // the section's.
  cut.body.uleb(A_CU).u8('a').u8('b');
  add("attribute cut off by the unit's end", cut, "Dwarf Error: truncated .debug_info section.");
  return cases;
}

// Puts each refused unit between "first" and "last" and looks up an address of "last", which can
// be found only by getting past the refused unit.
TEST_F(Dwarf2Units, RefusedUnitIsSkippedByItsLength) {
  for (const refused_case& c : refused_units()) {
    SCOPED_TRACE(c.what);
    // A new object for each case, because the reader keeps its position and its units between
    // lookups. The fixture's own object is not used.
    held_object local;
    obx_section* sec =
        local.add(".text", std::vector<uint8_t>(0x2000), text_vma,
                  SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_IN_MEMORY);
    bytes l;
    l.raw(simple_lines(0x1000, 4).build());
    // Offset of the second line program in .debug_line; the first one starts at 0, which is why
    // "first" passes 0 as its stmt_list.
    const uint32_t second = static_cast<uint32_t>(l.size());
    l.raw(simple_lines(0x1100, 4).build());
    std::vector<uint8_t> d = unit_with_function("first", 0, 0x1000, 0x10).build();
    const std::vector<uint8_t> refused = c.unit.build();
    d.insert(d.end(), refused.begin(), refused.end());
    const std::vector<uint8_t> last = unit_with_function("last", second, 0x1100, 0x10).build();
    d.insert(d.end(), last.begin(), last.end());
    local.add(".debug_abbrev", abbrev_table());
    local.add(".debug_line", l.v);
    local.add(".debug_info", d);
    // The list of reports is shared by all cases, so it must be emptied before the counts below
    // mean anything.
    reports.clear();

    held_object::answer a = local.nearest(sec, 0x104);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.function, "last");
    EXPECT_EQ(a.file, "/src/a.c");
    EXPECT_EQ(a.line, 2u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], c.report);
    // The refused unit is behind the read position: never reported again.
    EXPECT_TRUE(local.nearest(sec, 0x108).found);
    // Address 0x1f00 belongs to no unit. The miss must come back without a second report.
    EXPECT_FALSE(local.nearest(sec, 0xf00).found);
    EXPECT_EQ(local.nearest(sec, 0x0).function, "first");
    EXPECT_EQ(reports.size(), 1u);
  }
}

// A unit whose length runs past the section leaves no place to go on from, so unlike a refused
// unit it ends all reading.
TEST_F(Dwarf2Units, LengthPastTheDataEndsUnitReading) {
  add_unit(unit_with_function("first", add_lines(simple_lines(0x1000, 4)), 0x1000, 0x10));
  unit_bytes big = unit_with_function("never", 0, 0x1100, 0x10);
  std::vector<uint8_t> b = big.build();
  // Index 3 is the last byte of the 4-byte length field. Raising it makes the unit claim more
  // bytes than .debug_info has left.
  b[3] += 1;
  info.insert(info.end(), b.begin(), b.end());
  finish();
  // The first unit answers this address, so the reader has no need to go on to the bad one. The
  // empty report list shows that units are read only as lookups need them.
  EXPECT_EQ(at(0x1004).function, "first");
  EXPECT_TRUE(reports.empty());
  // No unit read so far holds 0x1104, so the reader takes up the next one and meets the bad
  // length.
  EXPECT_FALSE(at(0x1104).found);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: truncated .debug_info section.");
  EXPECT_FALSE(at(0x1108).found);
  // Units read before the failure keep answering: 0x1008 is the third row.
  EXPECT_EQ(at(0x1008).line, 3u);
  EXPECT_EQ(reports.size(), 1u);
  // The read position has been moved to the end, which is how later lookups know that there is
  // nothing left to read.
  EXPECT_EQ(obj.state()->info_ptr, obj.state()->info_end);
}

// One unit in each length format, after an empty one. All three must give the same kind of answer,
// although their offsets have different widths.
TEST_F(Dwarf2Units, LengthFormatsAndEmptyUnits) {
  bytes str;
  // Offsets into .debug_str: "unused" with its zero takes 0 to 6, "/wide" starts at 7 and
  // "wide_func" at 13. These are the 7 and 13 written below.
  str.str("unused").str("/wide").str("wide_func");
  // Eight zero bytes: the 64-bit marker with a length of 0, skipped.
  info.resize(8, 0);
  const int formats[] = {64, 0, 32};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t low = 0x1000 + 0x100 * i;
    unit_bytes u;
    u.format = formats[i];
    const uint32_t stmt = add_lines(simple_lines(low, 4));
    u.body.uleb(A_CU_WIDE).str("w.c");
    // Only the stmt_list and strp values change width; the addresses and the length 0x10 are 4
    // bytes in every format.
    if (u.wide())
      u.body.u64(stmt).u32(low).u32(0x10).u64(7);
    else
      u.body.u32(stmt).u32(low).u32(0x10).u32(7);
    u.body.uleb(A_FUNC_STRP);
    if (u.wide())
      u.body.u64(13);
    else
      u.body.u32(13);
    u.body.u32(low).u32(0x10).u8(0);
    add_unit(u);
  }
  finish(str.v);
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(formats[i]);
    held_object::answer a = at(0x1000 + 0x100 * i + 4);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.function, "wide_func");
    EXPECT_EQ(a.file, "/wide/a.c");
    EXPECT_EQ(a.line, 2u);
  }
  EXPECT_TRUE(reports.empty());
  std::vector<int> offset_sizes;
  // New units go to the front of the list, so last_unit is the first one read, and following
  // prev_unit gives reading order: formats 64, 0 and 32 with offset sizes 8, 8 and 4. The empty
  // unit at the start leaves no entry.
  for (dwarf2_comp_unit* u = obj.state()->last_unit; u != nullptr; u = u->prev_unit)
    offset_sizes.push_back(u->offset_size);
  EXPECT_EQ(offset_sizes, (std::vector<int>{8, 8, 4}));
}

// A unit whose DIE has no low_pc, high_pc or ranges cannot be ruled out by address, so its
// functions and lines have to be consulted.
TEST_F(Dwarf2Units, UnitWithoutAddressesIsAskedForEveryAddress) {
  add_unit(unit_with_function("first", add_lines(simple_lines(0x1000, 4)), 0x1000, 0x10));
  unit_bytes open;
  open.body.uleb(A_CU_NO_PC).str("open.c").u32(add_lines(simple_lines(0x1200, 8))).str("/o");
  open.body.uleb(A_FUNC).str("anywhere").u32(0x1200).u32(0x20).u8(1).u8(9).u8(0);
  add_unit(open);
  finish();
  held_object::answer a = at(0x1204);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.function, "anywhere");
  EXPECT_EQ(a.file, "/o/a.c");
  // Asked again for an address nobody knows, and still without ranges.
  EXPECT_FALSE(at(0x1800).found);
  // all_units is the unit read last, here "open.c". 0x1220 is the end both of its function, 0x1200
  // + 0x20, and of its line table, 8 rows of 4 bytes from 0x1200.
  EXPECT_EQ(obj.state()->all_units->ranges.high, 0x1220u);
}

// The unit covers 0x1100 to 0x1140 and the function 0x1100 to 0x1120. Taken as addresses, the
// high_pc values 0x40 and 0x20 would lie below low_pc and nothing would be found.
TEST_F(Dwarf2Units, HighPcAsALength) {
  unit_bytes u;
  u.body.uleb(A_CU).str("h.c").u32(add_lines(simple_lines(0x1100, 0x10))).u32(0x1100).u32(0x40);
  u.body.str("/h");
  u.body.uleb(A_FUNC).str("short").u32(0x1100).u32(0x20).u8(1).u8(1).u8(0);
  add_unit(u);
  finish();
  // The last byte of the function: ends are exclusive, so 0x111f is inside and 0x1120 is not.
  EXPECT_EQ(at(0x111f).function, "short");
  // Past the function but inside the unit, the lookup still succeeds with a place and no function
  // name. 0x20 bytes are 8 rows, so the line is 9.
  held_object::answer past = at(0x1120);
  EXPECT_TRUE(past.found);
  EXPECT_EQ(past.function, "");
  EXPECT_EQ(past.line, 9u);
  EXPECT_FALSE(at(0x1140).found);
}

TEST_F(Dwarf2Units, CompilationDirectoryWithAHostPrefix) {
  // Only the first directory loses its prefix, because its colon follows a '.' and stands before a
  // '/'. The others each fail one part of this: nothing before the colon, no '.', or no '/' after
  // it, so they are kept whole.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"host.:/src/dir", "/src/dir/a.c"},
      {":/x", ":/x/a.c"},
      {"c:/x", "c:/x/a.c"},
      {"a.:b", "a.:b/a.c"},
  };
  // Each case has its own unit, 0x100 apart, so one object can hold them all and the address picks
  // the directory.
  uint32_t low = 0x1000;
  for (const auto& [dir, file] : cases) {
    add_unit(unit_with_function("f", add_lines(simple_lines(low, 2)), low, 8, dir));
    low += 0x100;
  }
  finish();
  low = 0x1000;
  for (const auto& [dir, file] : cases) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(at(low).file, file);
    low += 0x100;
  }
}

TEST_F(Dwarf2Units, RangeListsOfAUnitAndAFunction) {
  bytes ranges;
  // The unit's list at offset 0: 0x1100 to 0x1110 and 0x1300 to 0x1310 once the base is added. The
  // pair of zeros ends a list.
  ranges.u32(0x100).u32(0x110).u32(0x300).u32(0x310).u32(0).u32(0);
  const uint32_t split = static_cast<uint32_t>(ranges.size());
  // Relative to the unit's base address 0x1000.
  ranges.u32(0x108).u32(0x10c).u32(0x304).u32(0x308).u32(0).u32(0);
  unit_bytes u;
  line_program p = simple_lines(0x1100, 4);
  // A second sequence for the other range: one row at 0x1300, ended 4 instructions, or 16 bytes,
  // later at 0x1310.
  p.set_address(0x1300).op(DW_LNS_copy).op_uleb(DW_LNS_advance_pc, 4).end_sequence();
  // The unit's low_pc of 0x1000 is only the base for its range lists; no code of the unit starts
  // there.
  u.body.uleb(A_CU_RANGES).str("r.c").u32(add_lines(p)).u32(0x1000).u32(0);
  u.body.uleb(A_FUNC).str("low_part").u32(0x1100).u32(0x10).u8(1).u8(1);
  u.body.uleb(A_FUNC).str("high_part").u32(0x1300).u32(0x10).u8(1).u8(1);
  u.body.uleb(A_FUNC_RANGES).str("split").u32(split).u8(0);
  add_unit(u);
  finish();
  obj.add(".debug_ranges", ranges.v);
  EXPECT_EQ(at(0x1104).function, "low_part");
  // Both "low_part", 16 bytes long, and "split", with a piece of 4 bytes, hold 0x1108. The shorter
  // piece wins.
  EXPECT_EQ(at(0x1108).function, "split");
  EXPECT_EQ(at(0x1300).function, "high_part");
  EXPECT_EQ(at(0x1304).function, "split");
  EXPECT_EQ(at(0x130c).function, "high_part");
  // Lies between the unit's two ranges, so the unit must not be treated as one block from 0x1100
  // to 0x1310.
  EXPECT_FALSE(at(0x1200).found);
  EXPECT_TRUE(reports.empty());
}

// Two sections named .debug_info are read as one block, yet a DW_FORM_ref_addr counts from the
// start of the section it is written in. Without that adjustment the reference would land inside
// the first section's unit.
TEST_F(Dwarf2Units, ReferenceAddressesAreRelativeToTheirSection) {
  add_unit(unit_with_function("first", add_lines(simple_lines(0x1000, 4)), 0x1000, 0x10));
  unit_bytes u;
  u.body.uleb(A_CU).str("b.c").u32(add_lines(simple_lines(0x1100, 4))).u32(0x1100).u32(0x10);
  u.body.str("/b");
  // Offset of the abstract DIE, taken just before it is written. This unit starts its section, so
  // its unit-relative and section-relative offsets are the same.
  const uint64_t abstract = u.header_size() + u.body.size();
  u.body.uleb(A_ABSTRACT).str("from_origin");
  u.body.uleb(A_CONCRETE).u32(abstract).u32(0x1100).u32(0x10).u8(0);
  finish();
  // Added directly and not through add_unit(), which would have joined it to the first section's
  // bytes.
  obj.add(".debug_info", u.build());
  held_object::answer a = at(0x1104);
  EXPECT_EQ(a.function, "from_origin");
  EXPECT_EQ(a.file, "/b/a.c");
  EXPECT_EQ(at(0x1004).function, "first");
  EXPECT_TRUE(reports.empty());
  // The second section's bytes follow the first's in the joined buffer, so its start is the first
  // section's size into it.
  EXPECT_EQ(obj.state()->info_section_start, obj.state()->info_memory + info.size());
}

TEST_F(Dwarf2Units, InliningChainWalksOutward) {
  unit_bytes u;
  u.body.uleb(A_CU).str("i.c").u32(add_lines(simple_lines(0x1000, 0x40))).u32(0x1000);
  u.body.u32(0x100).str("/i");
  // Origins are unit-relative, so the offset of each abstract DIE is noted before it is appended
  // and used by the inlined entries further down.
  const uint64_t mid = u.header_size() + u.body.size();
  u.body.uleb(A_ABSTRACT).str("mid");
  const uint64_t leaf = u.header_size() + u.body.size();
  u.body.uleb(A_ABSTRACT).str("leaf");
  u.body.uleb(A_OUTER).str("outer").u32(0x1000).u32(0x1100);
  u.body.uleb(A_INLINED).u32(mid).u32(0x1020).u32(0x60).u8(1).u8(10);
  u.body.uleb(A_INLINED).u32(leaf).u32(0x1030).u32(0x10).u8(1).u8(20);
  // Four null entries close the children of "leaf", "mid", "outer" and the compile unit, in that
  // order.
  u.body.u8(0).u8(0).u8(0).u8(0);
  add_unit(u);
  finish();

  // Before any lookup there is no chain to walk.
  EXPECT_TRUE(obj.inliners().empty());
  held_object::answer a = at(0x1034);
  EXPECT_EQ(a.function, "leaf");
  // 0x34 bytes in is the 14th row. The innermost frame takes its line from the line table, the
  // outer ones from call_line.
  EXPECT_EQ(a.line, 14u);
  const std::vector<held_object::answer> chain = obj.inliners();
  ASSERT_EQ(chain.size(), 2u);
  // A caller's line is the place of the call inside it: "mid" gets the 20 stored with "leaf", and
  // "outer" the 10 stored with "mid".
  EXPECT_EQ(chain[0].function, "mid");
  EXPECT_EQ(chain[0].file, "/i/a.c");
  EXPECT_EQ(chain[0].line, 20u);
  EXPECT_EQ(chain[1].function, "outer");
  EXPECT_EQ(chain[1].line, 10u);
  // Walked to the end, it stays there.
  EXPECT_TRUE(obj.inliners().empty());

  // A new lookup starts a new chain: 0x1024 is in "mid" but before "leaf", and 0x1010 is in
  // "outer" before any inlined code.
  EXPECT_EQ(at(0x1024).function, "mid");
  ASSERT_EQ(obj.inliners().size(), 1u);
  EXPECT_EQ(at(0x1010).function, "outer");
  EXPECT_TRUE(obj.inliners().empty());
}

// Inlined code split in pieces: the function whose piece holding the
// address is the shortest wins, whichever of its pieces that is, and the
// chain of callers starts from it.
TEST_F(Dwarf2Units, SplitInlinedCodeNamesTheInnermostFunction) {
  const dwarf2_testing::split_inline_sections f = dwarf2_testing::split_inline_fixture();
  obj.add(".debug_abbrev", f.abbrev);
  obj.add(".debug_info", f.info);
  obj.add(".debug_line", f.line);
  obj.add(".debug_ranges", f.ranges);
  struct frame_of {
    std::string function;
    unsigned line;
  };
  // In this fixture the innermost line is the row number, (address - 0x1000) / 4 + 1: 0x1020 gives
  // 9 and 0x10f4 gives 62. The lines of the outer frames are call lines and do not depend on the
  // address within a piece.
  struct {
    uint32_t addr;
    std::vector<frame_of> frames;  // innermost first; its line from the line table
  } cases[] = {
      {0x1004, {{"split_outer", 2}}},
      {0x1020, {{"piece", 9}, {"split_outer", 10}}},
      {f.in_second_piece, {{"piece", 34}, {"split_outer", 10}}},
      {0x1088, {{"split_outer", 35}}},
      {0x10a0, {{"mid", 41}, {"nest_outer", 30}}},
      {0x10b0, {{"leaf", 45}, {"mid", 20}, {"nest_outer", 30}}},
      {0x10cc, {{"mid", 52}, {"nest_outer", 30}}},
      {f.nested_in_second_piece, {{"leaf", 58}, {"mid", 20}, {"nest_outer", 30}}},
      {0x10e8, {{"mid", 59}, {"nest_outer", 30}}},
      {0x10f4, {{"nest_outer", 62}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << c.addr);
    held_object::answer a = at(c.addr);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.file, "/src/split.c");
    EXPECT_EQ(a.function, c.frames[0].function);
    EXPECT_EQ(a.line, c.frames[0].line);
    const std::vector<held_object::answer> chain = obj.inliners();
    // The chain leaves out the innermost frame, which the lookup itself returned, so it is one
    // shorter than the expected list.
    ASSERT_EQ(chain.size(), c.frames.size() - 1);
    for (size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(chain[i].function, c.frames[i + 1].function);
      EXPECT_EQ(chain[i].file, "/src/split.c");
      EXPECT_EQ(chain[i].line, c.frames[i + 1].line);
    }
  }
  EXPECT_TRUE(reports.empty());
}

// Symbol lookups choose among functions of the symbol's name by the same
// rule, before and after the switch to the name hash tables: the newer
// "twin" holds 0x1084 in its second, shortest piece.
TEST_F(Dwarf2Units, SymbolLookupsTakeTheShortestHoldingPiece) {
  bytes ranges;
  // The older "twin": 0x1000 to 0x1060 and 0x1080 to 0x1090. The unit has no low_pc, so the
  // entries are written as full addresses.
  ranges.u32(0x1000).u32(0x1060).u32(0x1080).u32(0x1090).u32(0).u32(0);
  const uint32_t newer = static_cast<uint32_t>(ranges.size());
  // The newer "twin": 0x1010 to 0x1050 and 0x1084 to 0x1088, each piece inside one of the older
  // function's.
  ranges.u32(0x1010).u32(0x1050).u32(0x1084).u32(0x1088).u32(0).u32(0);
  unit_bytes u;
  u.body.uleb(A_CU_NO_PC).str("t.c").u32(add_lines(simple_lines(0x1000, 0x40))).str("/t");
  // Equal names and nested ranges leave the declaration line, 5 or 7, as the only way to tell
  // which function was chosen.
  u.body.uleb(A_FUNC_RANGES_DECL).str("twin").u32(0).u8(1).u8(5);
  u.body.uleb(A_FUNC_RANGES_DECL).str("twin").u32(newer).u8(1).u8(7);
  u.body.u8(0);
  add_unit(u);
  finish();
  obj.add(".debug_ranges", ranges.v);

  struct {
    uint32_t value;
    unsigned line;
  } cases[] = {{0x84, 7}, {0x20, 7}, {0x88, 5}, {0x04, 5}};
  std::vector<obx_symbol> symbols(std::size(cases));
  for (size_t i = 0; i < symbols.size(); ++i) {
    symbols[i].name = "twin";
    symbols[i].value = cases[i].value;
    symbols[i].flags = SYM_FUNCTION | SYM_GLOBAL;
    symbols[i].section = text;
  }
  // 30 rounds of 4 symbols make 120 lookups, enough to pass the switch to the hash tables, so the
  // same answers are checked on both paths.
  for (int round = 0; round < 30; ++round)
    for (size_t i = 0; i < symbols.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << " value 0x" << std::hex
                                      << cases[i].value);
      const char* file = nullptr;
      unsigned line = 0;
      ASSERT_TRUE(_obx_dwarf2_find_line(obj.get(), nullptr, &symbols[i], &file, &line, nullptr,
                                        0, &obj.state_slot));
      EXPECT_STREQ(file, "/t/a.c");
      EXPECT_EQ(line, cases[i].line);
    }
  EXPECT_EQ(obj.state()->hash_status, 1);
  // Outside every piece of both, neither table knows the symbol.
  obx_symbol outside = symbols[0];
  // Address 0x1070 lies in the gap between the two pieces of both functions; the matching name
  // alone is not enough.
  outside.value = 0x70;
  const char* file = nullptr;
  unsigned line = 0;
  EXPECT_FALSE(_obx_dwarf2_find_line(obj.get(), nullptr, &outside, &file, &line, nullptr, 0,
                                     &obj.state_slot));
  EXPECT_TRUE(reports.empty());
}

// Looks the same symbols up again and again, so that the plain search through the units and the
// hash tables must give identical answers, for functions and for variables.
TEST_F(Dwarf2Units, SymbolLookupsSwitchToTheNameHashTables) {
  obx_section* data = obj.add(".data", std::vector<uint8_t>(0x100), 0x3000,
                              SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS | SEC_IN_MEMORY);
  struct expect {
    const char* name;
    uint32_t value;
    bool function;
    bool found;
    unsigned line;
  };
  std::vector<expect> expected;
  for (uint32_t n = 0; n < 3; ++n) {
    const uint32_t low = 0x1000 + 0x100 * n;
    unit_bytes u;
    u.body.uleb(A_CU).str("u.c").u32(add_lines(simple_lines(low, 8))).u32(low).u32(0x20);
    u.body.str("/u");
    const std::string f1 = "f" + std::to_string(n);
    u.body.uleb(A_FUNC).str(f1).u32(low).u32(0x10).u8(1).u8(10 + n);
    // "shared" exists in all three units, in the second half of each, so the name finds three
    // candidates and the address has to choose.
    u.body.uleb(A_FUNC).str("shared").u32(low + 0x10).u32(0x10).u8(1).u8(20 + n);
    const std::string v = "v" + std::to_string(n);
    // The location is 5 bytes long: the DW_OP_addr opcode and a 4-byte address. The variables lie
    // 4 bytes apart from 0x3000.
    u.body.uleb(A_VARIABLE).str(v).uleb(5).u8(DW_OP_addr).u32(0x3000 + 4 * n).u8(1).u8(30 + n);
    u.body.u8(0);
    add_unit(u);
  }
  finish();
  // Symbols keep only a pointer to their name. The strings built in the loop above are gone by
  // then, so the names come from literals.
  static const char* const fnames[] = {"f0", "f1", "f2"};
  static const char* const vnames[] = {"v0", "v1", "v2"};
  for (uint32_t n = 0; n < 3; ++n) {
    expected.push_back({fnames[n], 0x100 * n, true, true, 10 + n});
    // 0x14 is 4 bytes into "shared": a function symbol matches anywhere in the function's range,
    // not just at its start.
    expected.push_back({"shared", 0x100 * n + 0x14, true, true, 20 + n});
    expected.push_back({vnames[n], 4 * n, false, true, 30 + n});
  }
  // A known name with an address that belongs to another unit's entry: 0x1000 is in "f0" and
  // 0x3000 is "v0". Both lookups must fail, before the switch and after it.
  expected.push_back({"f1", 0x0, true, false, 0});
  expected.push_back({"v1", 0x0, false, false, 0});

  std::vector<obx_symbol> symbols(expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    symbols[i].name = expected[i].name;
    symbols[i].value = expected[i].value;
    symbols[i].flags = expected[i].function ? SYM_FUNCTION | SYM_GLOBAL : SYM_OBJECT | SYM_GLOBAL;
    symbols[i].section = expected[i].function ? text : data;
  }
  int lookups = 0;
  // 12 rounds of 11 symbols make 132 lookups, which leaves rounds on either side of the switch
  // after the 100th.
  for (int round = 0; round < 12; ++round) {
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << " " << expected[i].name);
      const char* file = nullptr;
      // 99 can be no answer here, so the checks below show that line and discriminator are written
      // even when the symbol is not found.
      unsigned line = 99;
      unsigned disc = 99;
      EXPECT_EQ(_obx_dwarf2_find_line(obj.get(), nullptr, &symbols[i], &file, &line, &disc, 0,
                                      &obj.state_slot),
                expected[i].found);
      ++lookups;
      EXPECT_EQ(disc, 0u);
      if (expected[i].found) {
        EXPECT_STREQ(file, "/u/a.c");
        EXPECT_EQ(line, expected[i].line);
      } else {
        EXPECT_EQ(line, 0u);
      }
      // Pins the moment of the switch: lookups 1 to 100 run without the tables and the 101st is
      // the first to have them.
      EXPECT_EQ(obj.state()->hash_status, lookups > 100 ? 1 : 0);
    }
  }
  EXPECT_TRUE(stash_verify_info_hash_table(obj.state()));
  EXPECT_TRUE(reports.empty());
}

// Sections of a relocatable object all start at 0; a lookup sees them at
// distinct addresses and gives them back afterwards.
TEST_F(Dwarf2Units, RelocatableSectionsArePlacedForTheLookup) {
  held_object rel(OBX_HAS_RELOCS | OBX_HAS_SYMBOLS);
  const uint32_t code = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_IN_MEMORY;
  // An empty .text, which must take no place in the layout and no entry among the adjusted
  // sections.
  rel.add(".text", {}, 0, code, 2);
  obx_section* a = rel.add(".text.a", std::vector<uint8_t>(0x20), 0, code, 2);
  obx_section* d = rel.add(".data", std::vector<uint8_t>(3), 0, code & ~SEC_CODE, 0);
  obx_section* b = rel.add(".text.b", std::vector<uint8_t>(0x10), 0, code, 4);
  rel.add(".bss", {}, 0, SEC_ALLOC, 2)->size = 0x40;
  // Expected places: .text.a 0, .data 0x20, .text.b 0x30 (aligned to 16).
  const uint32_t stmt_b = add_lines(simple_lines(0x30, 4));
  add_unit(unit_with_function("in_a", add_lines(simple_lines(0, 8)), 0, 0x20));
  add_unit(unit_with_function("in_b", stmt_b, 0x30, 0x10));
  rel.add(".debug_abbrev", abbrev_table());
  rel.add(".debug_line", lines.v);
  obx_section* debug = rel.add(".debug_info", info);

  held_object::answer in_b = rel.nearest(b, 4);
  EXPECT_EQ(in_b.function, "in_b");
  EXPECT_EQ(in_b.line, 2u);
  held_object::answer in_a = rel.nearest(a, 8);
  EXPECT_EQ(in_a.function, "in_a");
  EXPECT_EQ(in_a.line, 3u);
  // Address 0x21 once .data is placed. No unit covers it, which it could not show if .data still
  // shared address 0 with .text.a.
  EXPECT_FALSE(rel.nearest(d, 1).found);
  // The placement is temporary: after the lookups every section is back at address 0.
  for (obx_section* s : {a, b, d, debug}) EXPECT_EQ(s->vma, 0u) << s->name;
  obx_dwarf2_state* state = rel.state();
  // The four are .text.a, .data, .text.b and .debug_info. The empty .text, the .bss without
  // SEC_LOAD, .debug_abbrev and .debug_line have no entry.
  ASSERT_EQ(state->adjusted_count, 4);
  EXPECT_EQ(state->adjusted_sections[0].section, a);
  EXPECT_EQ(state->adjusted_sections[1].address, 0x20u);
  EXPECT_EQ(state->adjusted_sections[2].address, 0x30u);
  EXPECT_EQ(state->adjusted_sections[3].section, debug);
}

// Each placed section follows the previous one by its size. Letting the
// running address grow by the section's address as well would double it
// per section, and a 4-byte DWARF address could not hold the fortieth.
TEST_F(Dwarf2Units, ManyRelocatableSectionsStayWithinThirtyTwoBits) {
  held_object rel(OBX_HAS_RELOCS | OBX_HAS_SYMBOLS);
  const uint32_t code = SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_IN_MEMORY;
  std::vector<obx_section*> secs;
  // Static, so that the names outlive the object that is given pointers to them.
  static std::vector<std::string> names;
  names.clear();
  // All names are made before the first c_str() is taken: a growing vector moves its strings, and
  // pointers taken earlier could be left dangling.
  for (int i = 0; i < 40; ++i) names.push_back(".text.f" + std::to_string(i));
  for (int i = 0; i < 40; ++i)
    secs.push_back(rel.add(names[i].c_str(), std::vector<uint8_t>(0x10), 0, code, 2));
  line_program p;
  // One sequence for each section. The line register starts again at 1 after every end_sequence,
  // so advancing by i gives line i + 1. The advance of 4 instructions covers the 16 bytes of the
  // section.
  for (uint32_t i = 0; i < 40; ++i)
    p.set_address(0x10 * i)
        .advance_line(i)
        .op(DW_LNS_copy)
        .op_uleb(DW_LNS_advance_pc, 4)
        .end_sequence();
  unit_bytes u;
  u.body.uleb(A_CU_NO_PC).str("many.c").u32(add_lines(p)).str("/m");
  for (uint32_t i = 0; i < 40; ++i)
    u.body.uleb(A_FUNC).str("f" + std::to_string(i)).u32(0x10 * i).u32(0x10).u8(1).u8(1);
  u.body.u8(0);
  add_unit(u);
  rel.add(".debug_abbrev", abbrev_table());
  rel.add(".debug_line", lines.v);
  rel.add(".debug_info", info);
  // The last section comes first, at 0x270, where an error summed over all earlier sections would
  // be greatest.
  for (int i : {39, 0, 20}) {
    SCOPED_TRACE(i);
    held_object::answer a = rel.nearest(secs[i], 8);
    EXPECT_EQ(a.function, "f" + std::to_string(i));
    EXPECT_EQ(a.line, static_cast<unsigned>(i + 1));
  }
}

TEST_F(Dwarf2Units, ObjectWithoutDebugInformation) {
  EXPECT_FALSE(at(0x1000).found);
  // The state is made even when there is nothing to read, and its null info_ptr records that
  // result for the next lookup.
  ASSERT_NE(obj.state(), nullptr);
  EXPECT_EQ(obj.state()->info_ptr, nullptr);
  EXPECT_FALSE(at(0x1004).found);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Dwarf2Units, UnitInErrorStaysInError) {
  // A unit whose line program is refused still lets the next unit answer.
  add_unit(unit_with_function("broken", 0x4000, 0x1000, 0x10));
  add_unit(unit_with_function("fine", add_lines(simple_lines(0x1000, 4)), 0x1000, 0x10));
  finish();
  held_object::answer a = at(0x1004);
  EXPECT_EQ(a.function, "fine");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: Offset (16384) greater than or equal to .debug_line size (" +
                            std::to_string(lines.size()) + ").");
  EXPECT_EQ(at(0x1008).function, "fine");
  EXPECT_EQ(reports.size(), 1u);
  // last_unit is the first unit read, the broken one. Its error mark keeps later lookups from
  // decoding and reporting it again.
  EXPECT_EQ(obj.state()->last_unit->error, 1);
}

// Programs compiled and linked by the LLVM tools.

struct sample_file {
  const char* name;
  const char* text;
};

// Small functions that can be inlined into each other, one of them from a header, so that the
// programs have inlining chains and a line table with more than one file. The volatile accesses
// must stay in the code, so the inlined bodies leave instructions to look up.
const sample_file sample_sources[] = {
    {"a.c",
     "volatile int sink;\n"
     "static int helper(int x) {\n"
     "  sink = x;\n"
     "  return sink + 1;\n"
     "}\n"
     "static inline int outer(int x) {\n"
     "  int r = helper(x);\n"
     "  sink = r;\n"
     "  return r * 2;\n"
     "}\n"
     "int global_var = 5;\n"
     "int compute(int a) {\n"
     "  int s = 0;\n"
     "  for (int i = 0; i < a; i++)\n"
     "    s += outer(i);\n"
     "  return s;\n"
     "}\n"},
    {"inc/util.h",
     "extern volatile int sink2;\n"
     "static inline int util_add(int a, int b) {\n"
     "  sink2 = a;\n"
     "  return a + b + sink2;\n"
     "}\n"},
    {"b.c",
     "#include \"inc/util.h\"\n"
     "extern int compute(int);\n"
     "volatile int sink2;\n"
     "static inline int twice(int v) { return v * 2 + sink2; }\n"
     "int other(int q) { return twice(q) + compute(q) + util_add(q, 3); }\n"
     "int main(void) { return other(3); }\n"},
    {"d.c",
     "int five(int x) {\n"
     "  return x + 5;\n"
     "}\n"},
};

// Returns what the command wrote to its standard output, or an empty string if it could not be
// started. The exit status is not looked at, so a failing tool shows up as missing lines in the
// caller's comparison.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// One frame of an answer: a function and the place in it.
struct frame {
  std::string function;
  std::string file;
  unsigned line;
  // Compares function, file and line together, so one EXPECT_EQ covers a whole list of frames.
  bool operator==(const frame&) const = default;
};

// Compiles the sample programs once for the whole suite into a temporary directory. Tests open
// them by path(), collect frames from the reader with ours() and from llvm-addr2line with
// oracle(), and compare the two lists.
class Dwarf2LlvmPrograms : public dwarf2_testing::recording_test {
 protected:
  static void SetUpTestSuite() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char templ[] = "/tmp/d1-dwarf2-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = new std::string(fs::canonical(templ).string());
    fs::create_directories(*dir + "/inc");
    // Each stream is a temporary, closed and flushed at the end of its statement, before the
    // compiler reads the file.
    for (const sample_file& f : sample_sources) std::ofstream(*dir + "/" + f.name) << f.text;
    const std::string llvm = LLVM_BIN;
    // All commands run in one subshell, so the directory change made here also holds for the
    // linker and objcopy commands after it, which use bare file names.
    const std::string cc = "cd " + *dir + " && " + llvm +
                           "/clang --target=powerpc-unknown-linux-gnu -O1 -fno-addrsig -c ";
    std::string script;
    for (int v : {2, 3, 4}) {
      const std::string s = std::to_string(v);
      script += cc + "-gdwarf-" + s + " a.c -o a" + s + ".o && ";
      // b.c gets one section for each function. This gives the relocatable test an object with
      // several code sections that all start at 0.
      script += cc + "-gdwarf-" + s + " -ffunction-sections b.c -o b" + s + ".o && ";
      script += llvm + "/ld.lld -m elf32ppc -e main a" + s + ".o b" + s + ".o -o p" + s + " && ";
    }
    script += cc + "-gdwarf-5 d.c -o d5.o && ";
    // The DWARF 5 object is linked between two DWARF 4 ones, so its unit has readable units on
    // both sides.
    script += llvm + "/ld.lld -m elf32ppc -e main a4.o d5.o b4.o -o mix && ";
    // A program whose debug information is in a separate file, the same
    // program without that file and with a file of the right name but the
    // wrong checksum, and one with compressed debug sections.
    const std::string objcopy = llvm + "/llvm-objcopy ";
    script += objcopy + "--only-keep-debug p4 p4.debug && ";
    // The link stores the name and a checksum of p4.debug, so that file has to exist before this
    // command runs.
    script += objcopy + "--strip-debug --add-gnu-debuglink=p4.debug p4 p4.stripped && ";
    script += "mkdir alone wrong && cp p4.stripped alone/ && cp p4.stripped wrong/ && ";
    // Debug information of another program under the expected name: the name matches and the
    // checksum does not.
    script += objcopy + "--only-keep-debug p3 wrong/p4.debug && ";
    script += objcopy + "--compress-debug-sections=zlib-gnu p4 p4.z";
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0) << script;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not fail the suite.
    fs::remove_all(*dir, ec);
    delete dir;
  }

  static std::string path(const std::string& name) { return *dir + "/" + name; }

  // llvm-addr2line's frames for each address, innermost first.
  static std::map<uint64_t, std::vector<frame>> oracle(const std::string& file,
                                                       const std::vector<uint64_t>& addrs) {
    std::ostringstream in;
    for (uint64_t a : addrs) in << "0x" << std::hex << a << "\n";
    const std::string list = path("addresses.txt");
    std::ofstream(list) << in.str();
    // -a prints each address before its frames, -f adds the function names and -i the callers of
    // inlined code. The addresses go through a file because there can be too many for a command
    // line.
    const std::string out = run_capture(std::string(LLVM_BIN) + "/llvm-addr2line -a -f -i -e " +
                                        path(file) + " < " + list);
    std::map<uint64_t, std::vector<frame>> result;
    std::istringstream lines(out);
    std::string function;
    std::string location;
    uint64_t current = 0;
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("0x", 0) == 0) {
        current = std::stoull(line, nullptr, 16);
        // Creates the entry even if no frame follows, so that at() in the tests does not throw for
        // an address that was asked for.
        result[current];
        continue;
      }
      // A frame is two lines, the function and then "file:line".
      std::string where;
      if (!std::getline(lines, where)) break;
      // The last colon separates the line number, so a colon inside the path does no harm. stoul
      // stops at the first character that is not a digit and ignores any note after the number.
      const size_t colon = where.rfind(':');
      frame f{line == "??" ? "" : line,
              where.substr(0, colon) == "??" ? "" : where.substr(0, colon),
              static_cast<unsigned>(std::stoul(where.substr(colon + 1)))};
      result[current].push_back(f);
    }
    return result;
  }

  template <typename object>
  static std::vector<frame> ours(object& obj, obx_section* sec, uint64_t offset) {
    std::vector<frame> frames;
    held_object::answer a = obj.nearest(sec, offset);
    if (!a.found) return frames;
    frames.push_back({a.function, a.file, a.line});
    for (const held_object::answer& c : obj.inliners())
      frames.push_back({c.function, c.file, c.line});
    return frames;
  }

  // addr2line's answer with its unknown-address form made empty.
  static std::vector<frame> known(const std::vector<frame>& frames) {
    // For an unknown address the tool prints one frame of question marks where the reader finds
    // nothing; both become an empty list. A frame with only its function missing is kept, since
    // that is a real answer.
    if (frames.size() == 1 && frames[0] == frame{"", "", 0}) return {};
    return frames;
  }

  static std::string* dir;
};

std::string* Dwarf2LlvmPrograms::dir = nullptr;

std::ostream& operator<<(std::ostream& os, const frame& f) {
  return os << "[" << f.function << " " << f.file << ":" << f.line << "]";
}

// Every instruction of .text, and a word on either side of it.
std::vector<uint64_t> text_addresses(obx_section* text) {
  std::vector<uint64_t> addrs;
  for (uint64_t a = text->vma - 4; a <= text->vma + text->size; a += 4) addrs.push_back(a);
  return addrs;
}

TEST_F(Dwarf2LlvmPrograms, LookupsAgreeWithAddr2line) {
  for (const char* file : {"p2", "p3", "p4"}) {
    SCOPED_TRACE(file);
    dwarf2_testing::opened_object obj(path(file));
    ASSERT_NE(obj.get(), nullptr);
    obx_section* text = obx_get_section_by_name(obj.get(), ".text");
    ASSERT_NE(text, nullptr);
    const std::vector<uint64_t> addrs = text_addresses(text);
    const auto expected = oracle(file, addrs);
    // Counts the addresses with more than one frame. Without the check at the end the test would
    // also pass if the compiler had inlined nothing.
    int inlined = 0;
    for (uint64_t addr : addrs) {
      SCOPED_TRACE(testing::Message() << "0x" << std::hex << addr);
      const std::vector<frame> got = ours(obj, text, addr - text->vma);
      EXPECT_EQ(got, known(expected.at(addr)));
      if (got.size() > 1) ++inlined;
    }
    EXPECT_GT(inlined, 4);
  }
  EXPECT_TRUE(reports.empty());
}

// llvm-addr2line reads DWARF 5; this reader refuses the DWARF 5 unit once
// and answers for the units after it.
TEST_F(Dwarf2LlvmPrograms, DwarfFiveUnitInTheMiddleIsSkipped) {
  dwarf2_testing::opened_object obj(path("mix"));
  ASSERT_NE(obj.get(), nullptr);
  obx_section* text = obx_get_section_by_name(obj.get(), ".text");
  ASSERT_NE(text, nullptr);
  const std::vector<uint64_t> addrs = text_addresses(text);
  const auto expected = oracle("mix", addrs);
  int refused = 0;
  // Addresses of the last unit first, so that the refused unit is met on
  // the way to them.
  for (auto it = addrs.rbegin(); it != addrs.rend(); ++it) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << *it);
    std::vector<frame> want = known(expected.at(*it));
    // The tool has an answer for d.c and this reader must have none, so the expected frames are
    // dropped for these addresses alone.
    if (!want.empty() && want[0].file.find("d.c") != std::string::npos) {
      want.clear();
      ++refused;
    }
    EXPECT_EQ(ours(obj, text, *it - text->vma), want);
  }
  // Makes sure that some addresses really belonged to the refused unit.
  EXPECT_GT(refused, 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "Dwarf Error: found dwarf version '5', this reader only handles version 2, 3 and 4 "
            "information.");
}

// Inlined code split in pieces, as yaml2obj writes it: every address of
// .text has llvm-addr2line's frames, among them the two whose innermost
// function holds the address in its second, shorter piece.
TEST_F(Dwarf2LlvmPrograms, SplitInlinedCodeAgreesWithAddr2line) {
  std::ofstream(path("split.yaml")) << dwarf2_testing::split_inline_yaml();
  ASSERT_EQ(std::system((std::string(LLVM_BIN) + "/yaml2obj " + path("split.yaml") + " -o " +
                         path("split"))
                            .c_str()),
            0);
  dwarf2_testing::opened_object obj(path("split"));
  ASSERT_NE(obj.get(), nullptr);
  obx_section* text = obx_get_section_by_name(obj.get(), ".text");
  ASSERT_NE(text, nullptr);
  const std::vector<uint64_t> addrs = text_addresses(text);
  const auto expected = oracle("split", addrs);
  for (uint64_t addr : addrs) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << addr);
    EXPECT_EQ(ours(obj, text, addr - text->vma), known(expected.at(addr)));
  }
  using fixture = dwarf2_testing::split_inline_sections;
  // Checks the tool's own answer at the two chosen addresses, so the comparison above is known to
  // have covered the nested and the simple split case.
  const std::vector<frame> nested = expected.at(fixture::nested_in_second_piece);
  ASSERT_EQ(nested.size(), 3u);
  EXPECT_EQ(nested[0].function, "leaf");
  ASSERT_EQ(expected.at(fixture::in_second_piece).size(), 2u);
  EXPECT_EQ(expected.at(fixture::in_second_piece)[0].function, "piece");
  EXPECT_TRUE(reports.empty());
}

// A .debug_str whose header claims 0xffffffff bytes is refused before a
// buffer of that size is made, at each attempt to read a string from it;
// the lines and the rest of the unit are still read.
TEST_F(Dwarf2LlvmPrograms, DebugSectionLargerThanTheFileIsRefused) {
  std::ofstream(path("oversized.yaml")) << dwarf2_testing::oversized_string_yaml();
  ASSERT_EQ(std::system((std::string(LLVM_BIN) + "/yaml2obj " + path("oversized.yaml") + " -o " +
                         path("oversized"))
                            .c_str()),
            0);
  dwarf2_testing::opened_object obj(path("oversized"));
  ASSERT_NE(obj.get(), nullptr);
  obx_section* text = obx_get_section_by_name(obj.get(), ".text");
  obx_section* str = obx_get_section_by_name(obj.get(), ".debug_str");
  obx_section* line = obx_get_section_by_name(obj.get(), ".debug_line");
  ASSERT_TRUE(text != nullptr && str != nullptr && line != nullptr);
  ASSERT_EQ(str->size, 0xffffffffu);

  // Measured against the file: its size, and where the section starts.
  const uint64_t file_size = fs::file_size(path("oversized"));
  ASSERT_GT(line->file_pos, 0);
  // Bytes from the section's start to the end of the file, the largest size that can fit. The
  // checks below try exactly this limit and one byte more.
  const uint64_t room = file_size - static_cast<uint64_t>(line->file_pos);
  EXPECT_TRUE(_obx_debug_section_fits_file(obj.get(), line, line->size));
  EXPECT_TRUE(_obx_debug_section_fits_file(obj.get(), line, room));
  EXPECT_FALSE(_obx_debug_section_fits_file(obj.get(), line, room + 1));
  EXPECT_FALSE(_obx_debug_section_fits_file(obj.get(), line, file_size + 1));
  EXPECT_FALSE(_obx_debug_section_fits_file(obj.get(), str, str->size));

  held_object::answer a = obj.nearest(text, 4);
  // The place comes from .debug_line and is complete; only the function's name, which needs
  // .debug_str, stays empty.
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.file, "/src/o.c");
  EXPECT_EQ(a.line, 2u);
  EXPECT_EQ(a.function, "");
  // The error code of the failed string read remains set although the lookup itself succeeded.
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  const std::vector<std::string> refused(2, "Dwarf Error: truncated .debug_str section.");
  EXPECT_EQ(reports, refused);
  EXPECT_EQ(obj.state()->str.buffer, nullptr);
  // The unit has been parsed by now, so a second lookup reads no strings and adds no reports.
  EXPECT_EQ(obj.nearest(text, 8).line, 3u);
  EXPECT_EQ(reports, refused);
}

// Function symbols of an object by section, each with the extent up to the
// next one.
struct function_extent {
  std::string name;
  obx_section* section;
  uint64_t value;
  // Exclusive end, as an offset in the section like value.
  uint64_t end;
};

// Symbols in sections of size 0 are left out. Each extent first runs to the end of its section and
// is then cut back. A null symbol table gives an empty list.
std::vector<function_extent> function_extents(obx_symbol** symbols) {
  std::vector<function_extent> out;
  for (obx_symbol** s = symbols; s != nullptr && *s != nullptr; ++s)
    if (((*s)->flags & SYM_FUNCTION) != 0 && (*s)->section->size != 0)
      out.push_back({(*s)->name, (*s)->section, (*s)->value, (*s)->section->size});
  // Lowers each end to the nearest later symbol of the same section. Functions at 0, 0x20 and 0x50
  // in a section of 0x80 bytes get the ends 0x20, 0x50 and 0x80. Only ends change and only values
  // are compared, so the order of the symbols does not matter.
  for (function_extent& f : out)
    for (const function_extent& g : out)
      if (g.section == f.section && g.value > f.value && g.value < f.end) f.end = g.value;
  return out;
}

// A relocatable object read relocated, its sections placed apart for the
// lookup, answers for each function as the linked program does for the
// same bytes. (Sections of a relocatable object all start at 0, so
// llvm-addr2line has no address for them; the program is the reference.)
TEST_F(Dwarf2LlvmPrograms, RelocatableObjectsAnswerAsTheirProgram) {
  for (const char* version : {"2", "3", "4"}) {
    dwarf2_testing::opened_object program(path(std::string("p") + version));
    ASSERT_NE(program.get(), nullptr);
    // Link address of each function by name, the bridge between an object's section offsets and
    // the program's addresses.
    std::map<std::string, uint64_t> linked;
    for (const function_extent& f : function_extents(program.symbols()))
      linked[f.name] = f.section->vma + f.value;
    for (const char* base : {"a", "b"}) {
      const std::string object = std::string(base) + version + ".o";
      SCOPED_TRACE(object);
      dwarf2_testing::opened_object obj(path(object));
      ASSERT_NE(obj.get(), nullptr);
      EXPECT_EQ(obj.get()->flags & (OBX_EXECUTABLE | OBX_DYNAMIC), 0u);
      std::vector<uint64_t> addrs;
      std::vector<std::pair<const function_extent*, uint64_t>> places;
      // places keeps pointers into this vector, so it must stay unchanged until the comparison is
      // done.
      const std::vector<function_extent> functions = function_extents(obj.symbols());
      for (const function_extent& f : functions) {
        ASSERT_EQ(linked.count(f.name), 1u) << f.name;
        for (uint64_t off = f.value; off < f.end; off += 4) {
          // The same instruction in the program: a function linked at 0x1000 with value 0x20 in
          // its section has offset 0x28 at 0x1008.
          addrs.push_back(linked[f.name] + off - f.value);
          places.emplace_back(&f, off);
        }
      }
      // Guards against an empty comparison. b.c must have at least the two functions "other" and
      // "main", a.c at least one.
      ASSERT_GE(functions.size(), object[0] == 'b' ? 2u : 1u);
      const auto expected = oracle(std::string("p") + version, addrs);
      for (size_t i = 0; i < addrs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << places[i].first->name << "+0x" << std::hex
                                        << places[i].second - places[i].first->value);
        EXPECT_EQ(ours(obj, places[i].first->section, places[i].second),
                  known(expected.at(addrs[i])));
      }
      // The places given to the sections for the lookups must have been taken back.
      for (obx_section* sec = obj.get()->sections; sec != nullptr; sec = sec->next)
        EXPECT_EQ(sec->vma, 0u) << sec->name;
    }
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(Dwarf2LlvmPrograms, SeparateDebugFileNamedByTheDebugLink) {
  dwarf2_testing::opened_object obj(path("p4.stripped"));
  ASSERT_NE(obj.get(), nullptr);
  // The stripped program has no debug sections of its own, so every answer below must come from
  // the linked file.
  ASSERT_EQ(obx_get_section_by_name(obj.get(), ".debug_info"), nullptr);
  obx_section* text = obx_get_section_by_name(obj.get(), ".text");
  ASSERT_NE(text, nullptr);
  const std::vector<uint64_t> addrs = text_addresses(text);
  // The expected frames come from the unstripped p4, whose code lies at the same addresses.
  const auto expected = oracle("p4", addrs);
  for (uint64_t addr : addrs) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << addr);
    EXPECT_EQ(ours(obj, text, addr - text->vma), known(expected.at(addr)));
  }
  ASSERT_NE(obj.state(), nullptr);
  // The state belongs to the program, but its sections were read from another object, the one
  // found through the link.
  EXPECT_NE(obj.state()->debug_owner, obj.get());
  EXPECT_EQ(std::string(obj.state()->debug_owner->filename), path("p4.debug"));
  EXPECT_TRUE(reports.empty());
}

TEST_F(Dwarf2LlvmPrograms, DebugLinkWithoutAUsableFile) {
  for (const char* where : {"alone", "wrong"}) {
    SCOPED_TRACE(where);
    dwarf2_testing::opened_object obj(path(std::string(where) + "/p4.stripped"));
    ASSERT_NE(obj.get(), nullptr);
    obx_section* text = obx_get_section_by_name(obj.get(), ".text");
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(obj.nearest(text, 0x40).found);
    ASSERT_NE(obj.state(), nullptr);
    EXPECT_EQ(obj.state()->info_ptr, nullptr);
    // The search is made once: a usable file that turns up later is not
    // looked for again.
    if (std::string(where) == "alone") fs::copy_file(path("p4.debug"), path("alone/p4.debug"));
    EXPECT_FALSE(obj.nearest(text, 0x44).found);
    // No file was accepted in either directory, neither the missing one nor the one with the wrong
    // checksum.
    EXPECT_EQ(obj.state()->debug_filename, nullptr);
  }
  EXPECT_TRUE(reports.empty());
}

// Compressed contents are not DWARF to this reader: the first unit's
// "length" runs past the data, which ends unit reading.
TEST_F(Dwarf2LlvmPrograms, CompressedDebugSectionsAreRefused) {
  dwarf2_testing::opened_object obj(path("p4.z"));
  ASSERT_NE(obj.get(), nullptr);
  obx_section* text = obx_get_section_by_name(obj.get(), ".text");
  ASSERT_NE(text, nullptr);
  // Every lookup fails, yet there is only one report: the first failure ends unit reading for
  // good.
  for (uint64_t off = 0; off < text->size; off += 4) EXPECT_FALSE(obj.nearest(text, off).found);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: truncated .debug_info section.");
}

// The ELF layer's nearest-line and inliner slots reach this reader.
TEST_F(Dwarf2LlvmPrograms, TargetSlotsUseTheReader) {
  dwarf2_testing::opened_object obj(path("p4"));
  ASSERT_NE(obj.get(), nullptr);
  obx_section* text = obx_get_section_by_name(obj.get(), ".text");
  ASSERT_NE(text, nullptr);
  int inlined = 0;
  for (uint64_t off = 0; off < text->size; off += 4) {
    SCOPED_TRACE(off);
    // ours() walks this chain to its end before the slots make their own lookup at the same
    // offset, so the two walks do not mix.
    const std::vector<frame> direct = known(ours(obj, text, off));
    const char* file = nullptr;
    const char* func = nullptr;
    unsigned line = 0;
    unsigned disc = 0;
    std::vector<frame> slots;
    if (obj.get()->target->find_nearest_line_discriminator(obj.get(), text, obj.symbols(), off,
                                                           &file, &func, &line, &disc)) {
      // Null names become empty strings, the form frames use for something unknown.
      slots.push_back({func ? func : "", file ? file : "", line});
      // Each call overwrites file, func and line with the next caller and returns false after the
      // outermost one.
      while (obj.get()->target->find_inliner_info(obj.get(), &file, &func, &line))
        slots.push_back({func ? func : "", file ? file : "", line});
    }
    // The ELF layer names the enclosing symbol where DWARF has no function.
    if (direct.empty() || direct[0].function.empty()) continue;
    EXPECT_EQ(slots, direct);
    if (slots.size() > 1) ++inlined;
  }
  EXPECT_GT(inlined, 0);
}

struct dump_row {
  uint64_t address;
  unsigned line;
  std::string file;
  // Marks the row that closes a sequence; its address is the first one past the code.
  bool end;
};

// The line tables of llvm-dwarfdump --debug-line, by offset, with each
// row's file name as the table names it.
std::map<uint64_t, std::vector<dump_row>> dwarfdump_lines(const std::string& file) {
  const std::string out =
      run_capture(std::string(LLVM_BIN) + "/llvm-dwarfdump --debug-line " + file);
  std::map<uint64_t, std::vector<dump_row>> tables;
  std::map<unsigned, std::string> names;
  // Points into the map, whose elements stay in place when further tables are inserted.
  std::vector<dump_row>* current = nullptr;
  unsigned file_index = 0;
  const std::regex table_re(R"(^debug_line\[0x([0-9a-f]+)\])");
  const std::regex file_re(R"(^file_names\[\s*(\d+)\]:)");
  const std::regex name_re(R"(^\s+name: \"(.*)\")");
  // The groups are address, line, column and file number; two more numbers are skipped and the
  // rest holds the flags. m[4] is therefore the file and m[3], the column, goes unused.
  const std::regex row_re(R"(^0x([0-9a-f]{16})\s+(\d+)\s+(\d+)\s+(\d+)\s+\d+\s+\d+\s*(.*)$)");
  std::istringstream in(out);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, table_re)) {
      current = &tables[std::stoull(m[1], nullptr, 16)];
      // File numbers start afresh in each table, so names from the previous one must not remain.
      names.clear();
    } else if (std::regex_search(line, m, file_re)) {
      file_index = static_cast<unsigned>(std::stoul(m[1]));
    } else if (std::regex_search(line, m, name_re)) {
      names[file_index] = m[1];
    } else if (current != nullptr && std::regex_search(line, m, row_re)) {
      current->push_back({std::stoull(m[1], nullptr, 16), static_cast<unsigned>(std::stoul(m[2])),
                          names[static_cast<unsigned>(std::stoul(m[4]))],
                          m[5].str().find("end_sequence") != std::string::npos});
    }
  }
  return tables;
}

TEST_F(Dwarf2LlvmPrograms, LineTablesAgreeWithDwarfdump) {
  for (const char* file : {"p2", "p3", "p4"}) {
    SCOPED_TRACE(file);
    dwarf2_testing::opened_object obj(path(file));
    ASSERT_NE(obj.get(), nullptr);
    obx_section* text = obx_get_section_by_name(obj.get(), ".text");
    // A lookup past everything reads every unit.
    EXPECT_FALSE(obj.nearest(text, text->size + 0x1000).found);
    const auto tables = dwarfdump_lines(path(file));
    int units = 0;
    for (dwarf2_comp_unit* unit = obj.state()->all_units; unit != nullptr;
         unit = unit->next_unit, ++units) {
      // The miss need not have decoded any line table, so each unit is asked to decode its own
      // here before the table is used.
      ASSERT_TRUE(comp_unit_maybe_decode_line_info(unit, obj.state()));
      ASSERT_EQ(tables.count(unit->line_offset), 1u);
      // Rows for one place collapse to the last of them.
      std::vector<dump_row> want;
      for (const dump_row& r : tables.at(unit->line_offset)) {
        if (!want.empty() && want.back().address == r.address && want.back().end == r.end)
          want.pop_back();
        want.push_back(r);
      }
      std::vector<dump_row> got;
      const dwarf2_line_table* table = unit->line_table;
      // Rows are compared by position, so the reader's sequences and rows must come in the order
      // of the dump.
      for (uint32_t s = 0; s < table->sequence_count; ++s)
        for (uint32_t i = 0; i < table->sequences[s].row_count; ++i) {
          const dwarf2_line_row* r = table->sequences[s].rows[i];
          got.push_back({r->address, r->line, r->file_name, r->end_sequence != 0});
        }
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].address, want[i].address);
        EXPECT_EQ(got[i].line, want[i].line);
        EXPECT_EQ(got[i].end, want[i].end);
        const std::string& name = want[i].file;
        // The reader gives a joined path and the dump the name as the table stores it, so only the
        // end of the path is compared.
        EXPECT_TRUE(got[i].file.size() >= name.size() &&
                    got[i].file.compare(got[i].file.size() - name.size(), name.size(), name) == 0)
            << got[i].file << " does not end in " << name;
      }
    }
    // One unit each for a.c and b.c. This also shows that the loop above ran and that no unit was
    // lost.
    EXPECT_EQ(units, 2);
  }
}

}  // namespace
