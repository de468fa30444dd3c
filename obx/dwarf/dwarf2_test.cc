// The lower layer of the DWARF 2-4 reader on hand-made sections: section
// loading and its offset checks, attribute forms with their truncations,
// abbreviation tables, line programs (every opcode, op_index arithmetic,
// header refusals), row insertion, sequence sorting and lookup, file names,
// ranges and abstract-instance names.
#include "obx/dwarf/dwarf2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "obx/dwarf/dwarf2-test-support.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

using dwarf2_testing::abbrev;
using dwarf2_testing::bytes;
using dwarf2_testing::held_object;
using dwarf2_testing::line_program;
using dwarf2_testing::reports;

// Adds nothing to the base fixture but a suite name. The tests below expect exact counts in
// reports, so they rely on the list being empty when each test starts.
class Dwarf2Sections : public dwarf2_testing::recording_test {};

// With no section under either name the call fails before it allocates anything: the buffer slot
// keeps its null, and the report uses the plain name from the row, not the compressed one.
TEST_F(Dwarf2Sections, MissingSectionIsReported) {
  held_object obj;
  uint8_t* buf = nullptr;
  uint64_t size = 0;
  EXPECT_FALSE(read_section(obj.get(), &dwarf_debug_sections[debug_str], nullptr, 0, &buf, &size));
  EXPECT_EQ(buf, nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: Can't find .debug_str section.");
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
}

// An offset is good when it is strictly below the section size. With 4 bytes of strings, offset 3
// passes while 4 and 9 are refused. The calls share buf and size, so the first one loads the
// section and the later ones just check the offset against the stored size.
TEST_F(Dwarf2Sections, CompressedNameAndOffsetChecks) {
  held_object obj;
  // These are plain bytes under the compressed name, so the size checked and reported is simply
  // the 4 bytes given here.
  obj.add(".zdebug_str", {'a', 0, 'b', 0});
  uint8_t* buf = nullptr;
  uint64_t size = 0;
  // Found under the compressed name in this call: the report names it.
  EXPECT_FALSE(read_section(obj.get(), &dwarf_debug_sections[debug_str], nullptr, 4, &buf, &size));
  // A refused offset does not undo the load. The buffer stays in the caller's slot, and that is
  // what lets the next call skip the search for the section.
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: Offset (4) greater than or equal to .zdebug_str size (4).");
  // Already loaded: the check alone, under the plain name.
  EXPECT_FALSE(read_section(obj.get(), &dwarf_debug_sections[debug_str], nullptr, 9, &buf, &size));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], "Dwarf Error: Offset (9) greater than or equal to .debug_str size (4).");
  EXPECT_TRUE(read_section(obj.get(), &dwarf_debug_sections[debug_str], nullptr, 3, &buf, &size));
  EXPECT_EQ(buf[2], 'b');
  // The buffer is a heap block owned by whoever holds the slot, also after calls that returned
  // false.
  free(buf);
}

// Zero is the one offset accepted although it is not below the size, so a reference to the start
// of an empty section succeeds. The buffer is still non-null there, which keeps "loaded but empty"
// apart from "not loaded yet". Offset 1 falls under the ordinary rule and is reported.
TEST_F(Dwarf2Sections, OffsetZeroOfAnEmptySectionIsAccepted) {
  held_object obj;
  obj.add(".debug_ranges", {});
  uint8_t* buf = nullptr;
  // Starts at a wrong value so that the later check for 0 proves the call stored the size.
  uint64_t size = 7;
  EXPECT_TRUE(
      read_section(obj.get(), &dwarf_debug_sections[debug_ranges], nullptr, 0, &buf, &size));
  EXPECT_NE(buf, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(
      read_section(obj.get(), &dwarf_debug_sections[debug_ranges], nullptr, 1, &buf, &size));
  EXPECT_TRUE(reports.size() == 1);
  free(buf);
}

// Walks to the terminating row and derives each compressed name from the plain one: adding 6 skips
// ".debug", so ".debug_str" leaves "_str" and must pair with ".zdebug_str". The count of 21 has to
// stay equal to debug_max.
TEST(Dwarf2SectionTable, RowsAndCompressedNames) {
  int rows = 0;
  for (const dwarf_debug_section* row = dwarf_debug_sections; row->uncompressed_name != nullptr;
       ++row, ++rows)
    EXPECT_EQ(std::string(".zdebug") + (row->uncompressed_name + 6), row->compressed_name);
  EXPECT_EQ(rows, 21);
  EXPECT_EQ(dwarf_debug_sections[rows].compressed_name, nullptr);
  // These checks tie the enum to the order of the table. Inserting or moving a row without
  // changing dwarf_debug_section_row would make the reader load the wrong section, and nothing in
  // the types would notice.
  EXPECT_STREQ(dwarf_debug_sections[debug_abbrev].uncompressed_name, ".debug_abbrev");
  EXPECT_STREQ(dwarf_debug_sections[debug_info].uncompressed_name, ".debug_info");
  EXPECT_STREQ(dwarf_debug_sections[debug_line].uncompressed_name, ".debug_line");
  EXPECT_STREQ(dwarf_debug_sections[debug_ranges].uncompressed_name, ".debug_ranges");
  EXPECT_STREQ(dwarf_debug_sections[debug_str].uncompressed_name, ".debug_str");
}

class Dwarf2Attributes : public dwarf2_testing::recording_test {};

// One form with its input and the expected outcome. Data may hold more bytes than consumed, to
// show that the reader stops where the form ends. A real_form of 0 means the form is expected to
// come back unchanged.
struct form_case {
  uint32_t form;
  std::vector<uint8_t> data;
  size_t consumed;
  uint64_t value;          // integer forms, or a block's size
  const char* text;        // string forms
  uint32_t real_form = 0;  // after DW_FORM_indirect
};

// Runs each listed form twice: once with enough bytes, checking the value, the bytes taken and the
// resolved form, and once with the last needed byte missing, checking that it is refused with a
// single report.
TEST_F(Dwarf2Attributes, EveryFormReadsItsBytes) {
  held_object obj;
  // String offsets in this section: 0 is "xx", 3 is "yyy", and 2 lands on the NUL between them.
  // The last gives an empty string, which the reader hands back as none.
  obj.add(".debug_str", {'x', 'x', 0, 'y', 'y', 'y', 0});
  dwarf2_comp_unit* unit = obj.bare_unit();
  // Fixed-size values are big-endian, so 0x12 0x34 is 0x1234. ULEB128 takes seven bits a byte,
  // lowest first: 0xac 0x02 is 44 + 2 * 128 = 300. In the signed form 0x7e has bit 6 set and so
  // means -2. DW_FORM_flag_present takes no bytes and yields 1, even with 0xff waiting.
  // DW_FORM_indirect first reads the form number, then the value in that form, so the byte count
  // covers both.
  const std::vector<form_case> cases = {
      {DW_FORM_addr, {0x10, 0x01, 0x02, 0x03, 0xff}, 4, 0x10010203, nullptr},
      // PowerPC addresses are not sign-extended.
      {DW_FORM_addr, {0xff, 0xff, 0xff, 0xf0}, 4, 0xfffffff0, nullptr},
      {DW_FORM_block2, {0x00, 0x02, 0xaa, 0xbb, 0xff}, 4, 2, nullptr},
      {DW_FORM_block4, {0, 0, 0, 1, 0xaa}, 5, 1, nullptr},
      {DW_FORM_data2, {0x12, 0x34}, 2, 0x1234, nullptr},
      {DW_FORM_data4, {0x12, 0x34, 0x56, 0x78}, 4, 0x12345678, nullptr},
      {DW_FORM_data8, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0x0102030405060708, nullptr},
      {DW_FORM_string, {'a', 'b', 0, 'c'}, 3, 0, "ab"},
      {DW_FORM_string, {0, 'c'}, 1, 0, nullptr},
      {DW_FORM_block, {0x03, 1, 2, 3}, 4, 3, nullptr},
      {DW_FORM_block1, {0x02, 1, 2}, 3, 2, nullptr},
      {DW_FORM_data1, {0x9c}, 1, 0x9c, nullptr},
      {DW_FORM_flag, {0x01}, 1, 1, nullptr},
      {DW_FORM_sdata, {0x7e}, 1, static_cast<uint64_t>(-2), nullptr},
      {DW_FORM_strp, {0, 0, 0, 3}, 4, 0, "yyy"},
      {DW_FORM_strp, {0, 0, 0, 2}, 4, 0, nullptr},
      {DW_FORM_udata, {0xac, 0x02}, 2, 300, nullptr},
      {DW_FORM_ref_addr, {0, 0, 1, 0}, 4, 0x100, nullptr},
      {DW_FORM_ref1, {0x05}, 1, 5, nullptr},
      {DW_FORM_ref2, {0x01, 0x05}, 2, 0x105, nullptr},
      {DW_FORM_ref4, {0, 1, 0, 5}, 4, 0x10005, nullptr},
      {DW_FORM_ref8, {0, 0, 0, 0, 0, 0, 1, 5}, 8, 0x105, nullptr},
      {DW_FORM_ref_udata, {0x81, 0x01}, 2, 129, nullptr},
      {DW_FORM_indirect, {DW_FORM_data2, 0xbe, 0xef}, 3, 0xbeef, nullptr, DW_FORM_data2},
      {DW_FORM_indirect, {DW_FORM_indirect, DW_FORM_data1, 7}, 3, 7, nullptr, DW_FORM_data1},
      {DW_FORM_sec_offset, {0, 0, 0x10, 0}, 4, 0x1000, nullptr},
      {DW_FORM_exprloc, {0x01, 0x9f}, 2, 1, nullptr},
      {DW_FORM_flag_present, {0xff}, 0, 1, nullptr},
      {DW_FORM_ref_sig8, {1, 1, 1, 1, 2, 2, 2, 2}, 8, 0x0101010102020202, nullptr},
  };
  for (const form_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "form 0x" << std::hex << c.form);
    dwarf2_attribute attr{};
    const uint8_t* start = c.data.data();
    const uint8_t* after = read_attribute_value(&attr, c.form, unit, start, start + c.data.size());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(static_cast<size_t>(after - start), c.consumed);
    // An indirect attribute must report the form it led to, because callers choose the union
    // member by it; left as DW_FORM_indirect, the value could not be interpreted.
    EXPECT_EQ(attr.form, c.real_form != 0 ? c.real_form : c.form);
    // Switches on the resolved form, so each case reads the union member that the reader filled.
    switch (attr.form) {
      case DW_FORM_string:
      case DW_FORM_strp:
        if (c.text == nullptr)
          EXPECT_EQ(attr.u.str, nullptr);
        else
          EXPECT_STREQ(attr.u.str, c.text);
        break;
      case DW_FORM_block:
      case DW_FORM_block1:
      case DW_FORM_block2:
      case DW_FORM_block4:
      case DW_FORM_exprloc:
        EXPECT_EQ(attr.u.blk->size, c.value);
        // The block's data must be the input itself, not a copy. For DW_FORM_block2 the reader
        // ends at start + 4 with size 2, so data has to be start + 2, just behind the two length
        // bytes.
        EXPECT_EQ(attr.u.blk->data, after - c.value);
        break;
      default:
        EXPECT_EQ(attr.u.val, c.value);
        break;
    }

    // One byte short of what the form needs: refused, nothing read beyond.
    if (c.consumed == 0) continue;
    // Reset both records, so that the error and the single report checked below can come from the
    // shortened read alone.
    reports.clear();
    obx_set_error(obx_error_no_error);
    // Drops the last byte the form needs along with any extra ones. The string 'a' 'b' 0 'c'
    // becomes 'a' 'b' and loses its NUL; a one-byte form is left with no input at all; an indirect
    // DW_FORM_data2 keeps its form number but has half its value.
    std::vector<uint8_t> cut(c.data.begin(), c.data.begin() + c.consumed - 1);
    // A heap block of exactly the cut size, so that ASan sees any overrun.
    std::unique_ptr<uint8_t[]> held(new uint8_t[cut.size() + 1]);
    std::copy(cut.begin(), cut.end(), held.get());
    dwarf2_attribute short_attr{};
    EXPECT_EQ(read_attribute_value(&short_attr, c.form, unit, held.get(), held.get() + cut.size()),
              nullptr);
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    // Exactly one report, also where one read sits inside another, as with an indirect form or a
    // string offset.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Dwarf Error: truncated .debug_info section.");
  }
}

// DW_FORM_ref_addr has the size of an address in DWARF 2 and the size of a section offset from
// DWARF 3 on. The sizes are chosen to differ: the version 2 unit takes 2 bytes for its address
// size, while the version 3 unit takes 8 for its offset size although its addresses have 4.
TEST_F(Dwarf2Attributes, ReferenceAddressFollowsTheVersion) {
  held_object obj;
  dwarf2_comp_unit* v2 = obj.bare_unit(2, 2);
  dwarf2_comp_unit* v3 = obj.bare_unit(4, 3);
  v3->offset_size = 8;
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  dwarf2_attribute attr{};
  EXPECT_EQ(read_attribute_value(&attr, DW_FORM_ref_addr, v2, data.data(), data.data() + 8),
            data.data() + 2);
  EXPECT_EQ(attr.u.val, 0x0102u);
  EXPECT_EQ(read_attribute_value(&attr, DW_FORM_ref_addr, v3, data.data(), data.data() + 8),
            data.data() + 8);
  EXPECT_EQ(attr.u.val, 0x0102030405060708u);
  // DW_FORM_sec_offset follows the offset size as well, so it takes all 8 bytes here.
  EXPECT_EQ(read_attribute_value(&attr, DW_FORM_sec_offset, v3, data.data(), data.data() + 8),
            data.data() + 8);
}

// Two outcomes are kept apart: reading the four offset bytes succeeds, so the caller can go on
// with the next attribute, while finding the string fails. Offset 2 equals the section size and is
// the first one refused.
TEST_F(Dwarf2Attributes, StrpOffsetPastTheStringsIsRefused) {
  held_object obj;
  obj.add(".debug_str", {'a', 0});
  dwarf2_comp_unit* unit = obj.bare_unit();
  const std::vector<uint8_t> data = {0, 0, 0, 2};
  dwarf2_attribute attr{};
  // The attribute itself is read; it just has no string.
  EXPECT_EQ(read_attribute_value(&attr, DW_FORM_strp, unit, data.data(), data.data() + 4),
            data.data() + 4);
  EXPECT_EQ(attr.u.str, nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: Offset (2) greater than or equal to .debug_str size (2).");
}

// Offset 1 lies inside the section, so the offset check passes, but "bc" runs to the end of the
// section without a NUL. The string is then none instead of being read past the buffer, and the
// attribute still counts as read.
TEST_F(Dwarf2Attributes, UnterminatedStringInStrIsNone) {
  held_object obj;
  obj.add(".debug_str", {'a', 'b', 'c'});
  dwarf2_comp_unit* unit = obj.bare_unit();
  const std::vector<uint8_t> data = {0, 0, 0, 1};
  dwarf2_attribute attr{};
  EXPECT_NE(read_attribute_value(&attr, DW_FORM_strp, unit, data.data(), data.data() + 4), nullptr);
  EXPECT_EQ(attr.u.str, nullptr);
}

// None of these numbers has a DW_FORM constant in the reader. The size of such a value is unknown,
// so the reader cannot skip it and has to give up on the entry. The report prints the number in
// decimal: 0x1f01 appears as 7937.
TEST_F(Dwarf2Attributes, UnknownFormsAreReported) {
  held_object obj;
  dwarf2_comp_unit* unit = obj.bare_unit();
  const std::vector<uint8_t> data = {0, 0, 0, 0};
  for (uint32_t form : {0x02u, 0x1au, 0x21u, 0x1f01u}) {
    // Cleared for each form, so the count of one below is per form.
    reports.clear();
    dwarf2_attribute attr{};
    EXPECT_EQ(read_attribute_value(&attr, form, unit, data.data(), data.data() + 4), nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "Dwarf Error: Invalid or unhandled FORM value: " + std::to_string(form) + ".");
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  }
}

// Each byte names yet another indirect form, 100000 levels in all. The chain has to be followed
// without using stack for each level, and it must end when the bytes do.
TEST_F(Dwarf2Attributes, LongRunsOfIndirectFormsEnd) {
  held_object obj;
  dwarf2_comp_unit* unit = obj.bare_unit();
  std::vector<uint8_t> data(100000, DW_FORM_indirect);
  dwarf2_attribute attr{};
  EXPECT_EQ(
      read_attribute_value(&attr, DW_FORM_indirect, unit, data.data(), data.data() + data.size()),
      nullptr);
  // Now the last byte names a real form. DW_FORM_flag_present needs no data of its own, so the
  // reader succeeds exactly at the end of the input.
  data.back() = DW_FORM_flag_present;
  EXPECT_EQ(
      read_attribute_value(&attr, DW_FORM_indirect, unit, data.data(), data.data() + data.size()),
      data.data() + data.size());
  EXPECT_EQ(attr.form, DW_FORM_flag_present);
}

// Tables are read into heap-backed hash tables that these tests free themselves with free_abbrevs.
class Dwarf2Abbrevs : public dwarf2_testing::recording_test {};

// Two tables lie back to back, and the first lacks its closing 0. The reader must take a code it
// already holds as the start of the next table: code 1 comes again at offset second, so the first
// table ends there with codes 1, 2 and 122.
TEST_F(Dwarf2Abbrevs, TablesAndTheirEnds) {
  held_object obj;
  bytes b;
  b = abbrev(b, 1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}});
  // Nine name and form pairs, each numbered by its place, so that the ninth, attrs[8], must have
  // name 9. This shows that the attribute array grows with no pair lost or moved.
  b = abbrev(b, 2, DW_TAG_subprogram, false,
             {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}});
  b = abbrev(b, 122, DW_TAG_variable, false, {});
  // No terminating 0: the next table starts with a code seen before.
  const size_t second = b.size();
  b = abbrev(b, 1, DW_TAG_subprogram, false, {{DW_AT_low_pc, DW_FORM_addr}});
  b = abbrev(b, 3, DW_TAG_variable, false, {});
  b.u8(0);
  obj.add(".debug_abbrev", b.v);
  obx_dwarf2_state* state = obj.bare_state();

  dwarf2_abbrev** first = read_abbrevs(obj.get(), 0, state);
  ASSERT_NE(first, nullptr);
  dwarf2_abbrev* a1 = lookup_abbrev(1, first);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->tag, DW_TAG_compile_unit);
  EXPECT_TRUE(a1->has_children);
  ASSERT_EQ(a1->attr_count, 1u);
  EXPECT_EQ(a1->attrs[0].name, DW_AT_name);
  EXPECT_EQ(a1->attrs[0].form, DW_FORM_string);
  dwarf2_abbrev* a2 = lookup_abbrev(2, first);
  ASSERT_NE(a2, nullptr);
  ASSERT_EQ(a2->attr_count, 9u);
  EXPECT_EQ(a2->attrs[8].name, 9u);
  // 122 shares bucket 1 with code 1.
  ASSERT_NE(lookup_abbrev(122, first), nullptr);
  EXPECT_EQ(lookup_abbrev(122, first)->tag, DW_TAG_variable);
  // Code 3 exists in the second table only. Finding it here would mean that the reader ran on past
  // the repeated code 1.
  EXPECT_EQ(lookup_abbrev(3, first), nullptr);

  dwarf2_abbrev** next = read_abbrevs(obj.get(), second, state);
  ASSERT_NE(next, nullptr);
  ASSERT_NE(lookup_abbrev(1, next), nullptr);
  // The same code means a compile unit in the first table and a subprogram in the second, so a
  // table must be looked up together with the offset it was read from.
  EXPECT_EQ(lookup_abbrev(1, next)->tag, DW_TAG_subprogram);
  EXPECT_NE(lookup_abbrev(3, next), nullptr);
  // A table that ends at a repeated code instead of a 0 is accepted silently.
  EXPECT_TRUE(reports.empty());
  free_abbrevs(first);
  free_abbrevs(next);
}

// The section stops after the attribute name DW_AT_low_pc, before its form. Half a pair cannot be
// used, so the whole table is refused, the complete first pair included.
TEST_F(Dwarf2Abbrevs, TruncatedAbbreviationIsRefused) {
  held_object obj;
  bytes b;
  b.uleb(1).uleb(DW_TAG_subprogram).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string).uleb(DW_AT_low_pc);
  obj.add(".debug_abbrev", b.v);
  EXPECT_EQ(read_abbrevs(obj.get(), 0, obj.bare_state()), nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: truncated .debug_abbrev section.");
}

// The six bytes are a well-formed table: code 1, tag, no children, the closing pair of zeros and
// the final 0. What fails is the offset alone, which equals the section size.
TEST_F(Dwarf2Abbrevs, OffsetPastTheSectionIsRefused) {
  held_object obj;
  obj.add(".debug_abbrev", {1, 0x11, 0, 0, 0, 0});
  EXPECT_EQ(read_abbrevs(obj.get(), 6, obj.bare_state()), nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: Offset (6) greater than or equal to .debug_abbrev size (6).");
}

// A value copy of a dwarf2_line_row, so that whole tables can be compared at once. Column and
// discriminator are not part of it; a test that cares about them has to check them through a
// lookup.
struct row {
  uint64_t address;
  unsigned op_index;
  unsigned line;
  std::string file;
  bool end;
  bool operator==(const row&) const = default;
};

// Lets gtest print readable rows when a comparison fails. The switch back to decimal is needed
// because std::hex stays set on the stream and would change the line numbers.
std::ostream& operator<<(std::ostream& os, const row& r) {
  return os << "{0x" << std::hex << r.address << std::dec << " op " << r.op_index << " line "
            << r.line << " " << r.file << (r.end ? " end" : "") << "}";
}

// Reads the finished form of a table, where sequences is an array and each sequence has its rows
// array, lowest address first. Both exist only once sort_line_sequences has run, which
// decode_line_info has done by the time it returns a table. A row without a file name gives an
// empty string.
std::vector<std::vector<row>> rows_of(const dwarf2_line_table* table) {
  std::vector<std::vector<row>> out;
  for (uint32_t s = 0; s < table->sequence_count; ++s) {
    std::vector<row> seq;
    const dwarf2_line_sequence& q = table->sequences[s];
    for (uint32_t i = 0; i < q.row_count; ++i) {
      const dwarf2_line_row* r = q.rows[i];
      seq.push_back({r->address, r->op_index, r->line, r->file_name ? r->file_name : "",
                     r->end_sequence != 0});
    }
    out.push_back(seq);
  }
  return out;
}

// Builds a section from a line_program, decodes it and keeps the unit, so that a test can also
// look at the ranges that decoding added to it.
class Dwarf2LinePrograms : public dwarf2_testing::recording_test {
 protected:
  // The section must be in the object and comp_dir in the unit before decoding starts, since the
  // names stored in the rows are already joined with the directory. Returns null when the program
  // is refused.
  dwarf2_line_table* decode(held_object& obj, const line_program& prog, const char* comp_dir) {
    obj.add(".debug_line", prog.build());
    unit = obj.bare_unit();
    unit->comp_dir = comp_dir;
    unit->has_line_info = 1;
    dwarf2_line_table* table = decode_line_info(unit, obj.bare_state());
    unit->line_table = table;
    return table;
  }
  dwarf2_comp_unit* unit = nullptr;
};

// One program that uses each opcode once or more, with the address after each step noted beside
// it. An address step is 4 bytes here, so special(2, 1) moves 0x1000 to 0x1008 and appends a row,
// while opcodes such as DW_LNS_advance_pc change the state without adding one.
TEST_F(Dwarf2LinePrograms, EveryStandardAndExtendedOpcode) {
  held_object obj;
  line_program p;
  p.dirs = {"sub"};
  p.files = {{"a.c", 0}, {"b.c", 1}};
  p.set_address(0x1000).op(DW_LNS_copy);                        // 0x1000 line 1 a.c
  p.advance_line(4).special(2, 1);                              // 0x1008 line 6
  p.op_uleb(DW_LNS_set_file, 2).op_uleb(DW_LNS_advance_pc, 3);  // 0x1014, b.c
  p.op_uleb(DW_LNS_set_column, 7).op(DW_LNS_negate_stmt).op(DW_LNS_set_basic_block);
  // The length 2 counts the sub-opcode and its one-byte operand. A discriminator belongs to the
  // next row alone: the row at 0x1014 gets 9 and the one after it is back at 0.
  p.body.u8(0).uleb(2).u8(DW_LNE_set_discriminator).uleb(9);
  p.op(DW_LNS_copy);                                          // 0x1014 line 6 disc 9
  // Moves on by the address step of special opcode 255 and adds no row: 0x1014 + 68 = 0x1058, an
  // address that appears in no expected row.
  p.op(DW_LNS_const_add_pc);                                  // + 17 * 4
  // The operand is a plain 16-bit number of bytes, not scaled by the instruction length: 0x1058 +
  // 0x10 = 0x1068.
  p.body.u8(DW_LNS_fixed_advance_pc).u16(0x10);               // 0x1068
  // Opcodes 10 to 12 have no constant in the reader. The operand 300 of opcode 12 takes two bytes,
  // which must be skipped with it, or they would be run as opcodes of their own.
  p.op(10).op_uleb(12, 300).op(11);                           // no effect
  // The length 4 covers the sub-opcode and three bytes of data. Sub-opcodes from DW_LNE_lo_user up
  // are skipped by that length, so the state is unchanged afterwards.
  p.body.u8(0).uleb(4).u8(DW_LNE_lo_user).u8(1).u8(2).u8(3);  // skipped
  p.advance_line(-2).op(DW_LNS_copy);                         // 0x1068 line 4
  p.op_uleb(DW_LNS_advance_pc, 1).end_sequence();             // end 0x106c
  dwarf2_line_table* table = decode(obj, p, "/w");
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(reports.empty());
  const std::vector<std::vector<row>> expected = {{
      {0x1000, 0, 1, "/w/a.c", false},
      {0x1008, 0, 6, "/w/a.c", false},
      {0x1014, 0, 6, "/w/sub/b.c", false},
      {0x1068, 0, 4, "/w/sub/b.c", false},
      {0x106c, 0, 4, "/w/sub/b.c", true},
  }};
  EXPECT_EQ(rows_of(table), expected);
  // The rows of one file share one copy of its name.
  EXPECT_EQ(table->sequences[0].rows[2]->file_name, table->sequences[0].rows[3]->file_name);

  struct probe {
    uint64_t addr;
    bool found;
    const char* file;
    unsigned line;
    unsigned discriminator;
  };
  // A row answers from its own address up to the next row, so 0x1007 still belongs to 0x1000. The
  // end row at 0x106c only closes the sequence: 0x106b is the last address known and 0x106c is not
  // found.
  for (const probe& q : std::vector<probe>{{0xfff, false, nullptr, 0, 0},
                                           {0x1000, true, "/w/a.c", 1, 0},
                                           {0x1007, true, "/w/a.c", 1, 0},
                                           {0x1008, true, "/w/a.c", 6, 0},
                                           {0x1014, true, "/w/sub/b.c", 6, 9},
                                           {0x1067, true, "/w/sub/b.c", 6, 9},
                                           {0x106b, true, "/w/sub/b.c", 4, 0},
                                           {0x106c, false, nullptr, 0, 0}}) {
    SCOPED_TRACE(q.addr);
    // Starts non-null, so the check in the not-found case proves that the lookup cleared it.
    const char* file = "x";
    unsigned line = 0;
    unsigned disc = 0;
    EXPECT_EQ(lookup_address_in_line_info_table(table, q.addr, &file, &line, &disc), q.found);
    if (q.found) {
      EXPECT_STREQ(file, q.file);
      EXPECT_EQ(line, q.line);
      EXPECT_EQ(disc, q.discriminator);
    } else {
      EXPECT_EQ(file, nullptr);
    }
  }
  // The sequence's extent went into the unit's ranges.
  EXPECT_EQ(unit->ranges.low, 0x1000u);
  EXPECT_EQ(unit->ranges.high, 0x106cu);
  EXPECT_EQ(unit->ranges.next, nullptr);
}

// An instruction may hold several operations here. An advance of n adds min_inst_length *
// ((op_index + n) / max_ops) to the address and leaves (op_index + n) % max_ops as the new
// op_index.
TEST_F(Dwarf2LinePrograms, OperationIndexArithmetic) {
  held_object obj;
  line_program p;
  p.min_inst_length = 8;
  p.max_ops = 3;
  p.line_base = -3;
  p.line_range = 12;
  p.opcode_base = 10;
  // (0 + 4) / 3 = 1 instruction of 8 bytes gives 0x2008, and the remainder 1 is the op_index.
  p.set_address(0x2000).special(4, 0);                              // 0x2008 op 1
  p.op_uleb(DW_LNS_advance_pc, 5).advance_line(1).op(DW_LNS_copy);  // 0x2018 op 0
  // From op_index 0 an advance of 2 stays within the instruction, so two rows share the address
  // 0x2018 and differ in op_index. Rows count as the same place only if both agree.
  p.op_uleb(DW_LNS_advance_pc, 2).advance_line(1).op(DW_LNS_copy);  // 0x2018 op 2
  // Special opcode 255 stands for (255 - 10) / 12 = 20 operations. From op_index 2 that makes 22,
  // so 7 instructions of 8 bytes lead from 0x2018 to 0x2050, with 1 left over.
  p.op(DW_LNS_const_add_pc);                                        // 20 ops: 0x2050 op 1
  p.special(0, 1);                                                  // 0x2050 op 1 line 4
  // The fixed advance adds its 4 bytes as they are and sets op_index back to 0, without the
  // division by max_ops.
  p.body.u8(DW_LNS_fixed_advance_pc).u16(4);                        // 0x2054 op 0
  p.advance_line(1).op(DW_LNS_copy);
  p.op_uleb(DW_LNS_advance_pc, 3).end_sequence();  // 0x205c
  dwarf2_line_table* table = decode(obj, p, nullptr);
  ASSERT_NE(table, nullptr);
  const std::vector<std::vector<row>> expected = {{
      {0x2008, 1, 1, "a.c", false},
      {0x2018, 0, 2, "a.c", false},
      {0x2018, 2, 3, "a.c", false},
      {0x2050, 1, 4, "a.c", false},
      {0x2054, 0, 5, "a.c", false},
      {0x205c, 0, 5, "a.c", true},
  }};
  EXPECT_EQ(rows_of(table), expected);
  const char* file;
  unsigned line;
  ASSERT_TRUE(lookup_address_in_line_info_table(table, 0x2018, &file, &line, nullptr));
  EXPECT_EQ(line, 3u);
}

// Decodes the same program under six headers. Versions 2 and 3 lack the field for operations per
// instruction that version 4 has, and the 64-bit form widens the length fields, so a misread
// header would shift the opcodes and change the rows. An opcode_base of 10 leaves the nine
// standard opcodes of DWARF 2.
TEST_F(Dwarf2LinePrograms, OlderHeadersAndTheSixtyFourBitLength) {
  for (uint16_t version : {2, 3, 4}) {
    for (bool dwarf64 : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << " dwarf64 " << dwarf64);
      held_object obj;
      line_program p;
      p.version = version;
      p.dwarf64 = dwarf64;
      p.opcode_base = 10;
      p.set_address(0x400).special(1, 2).op_uleb(DW_LNS_advance_pc, 1).end_sequence();
      dwarf2_line_table* table = decode(obj, p, "/c");
      ASSERT_NE(table, nullptr);
      const std::vector<std::vector<row>> expected = {
          {{0x404, 0, 3, "/c/a.c", false}, {0x408, 0, 3, "/c/a.c", true}}};
      EXPECT_EQ(rows_of(table), expected);
    }
  }
}

// Each case spoils a good program in one way and expects no table, one report and the bad-value
// error. A null report marks the case that has to be cut by hand after building.
TEST_F(Dwarf2LinePrograms, RefusedPrograms) {
  struct refusal {
    const char* what;
    void (*change)(line_program&);
    const char* report;
  };
  // Sub-opcode 0x05 lies between the known ones and DW_LNE_lo_user, so it is refused, whereas from
  // 0x80 up it would be skipped. The cut-off cases promise more than follows: 0x80 has its
  // continuation bit set with no next byte, an address of 4 bytes gets 2, and a vendor opcode of
  // length 9 gets 2.
  const std::vector<refusal> refusals = {
      {"version 5", [](line_program& p) { p.version = 5; },
       "Dwarf Error: Unhandled .debug_line version 5."},
      {"version 1", [](line_program& p) { p.version = 1; },
       "Dwarf Error: Unhandled .debug_line version 1."},
      {"no operations per instruction", [](line_program& p) { p.max_ops = 0; },
       "Dwarf Error: Invalid maximum operations per instruction."},
      {"unknown extended opcode", [](line_program& p) { p.body.u8(0).uleb(1).u8(0x05); },
       "Dwarf Error: mangled line number section."},
      {"special opcode with a line range of 0",
       [](line_program& p) {
         // A special opcode is split into its address and line steps by dividing by line_range, so
         // 0 must be caught before the division.
         p.line_range = 0;
         p.body.u8(20);
       },
       "Dwarf Error: mangled line number section."},
      {"constant add with a line range of 0",
       [](line_program& p) {
         // DW_LNS_const_add_pc makes the same division although it leaves the line alone, so it
         // needs its own check.
         p.line_range = 0;
         p.body.u8(DW_LNS_const_add_pc);
       },
       "Dwarf Error: mangled line number section."},
      {"operand cut off", [](line_program& p) { p.body.u8(DW_LNS_advance_pc).u8(0x80); },
       "Dwarf Error: truncated .debug_line section."},
      {"address cut off", [](line_program& p) { p.body.u8(0).uleb(5).u8(2).u16(0); },
       "Dwarf Error: truncated .debug_line section."},
      {"vendor opcode longer than the program",
       [](line_program& p) { p.body.u8(0).uleb(9).u8(DW_LNE_lo_user).u8(1); },
       "Dwarf Error: truncated .debug_line section."},
      {"file table without its end",
       [](line_program& p) {
         // With no opcodes in the body the file table is the last thing in the section, so
         // shortening the data cuts into the table.
         p.files = {{"x.c", 0}};
         p.opcode_base = 1;
         p.body.v.clear();
       },
       nullptr},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    reports.clear();
    obx_set_error(obx_error_no_error);
    held_object obj;
    line_program p;
    // The common start is valid, so a refusal comes from the change. Most changes append behind
    // it, and a row already recorded does not save the table.
    p.set_address(0x100).op(DW_LNS_copy);
    r.change(p);
    if (r.report == nullptr) {
      // Cut the program inside its file table.
      std::vector<uint8_t> data = p.build();
      // Takes away the closing 0 of the file table and the last byte of the entry before it.
      data.resize(data.size() - 2);
      // The length field is big-endian and does not count its own four bytes. Its low byte is set
      // to match the shortened data, so that the length check passes and the reader gets as far as
      // the table.
      data[3] = static_cast<uint8_t>(data.size() - 4);
      obj.add(".debug_line", data);
      unit = obj.bare_unit();
      unit->has_line_info = 1;
      EXPECT_EQ(decode_line_info(unit, obj.bare_state()), nullptr);
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0], "Dwarf Error: truncated .debug_line section.");
      continue;
    }
    EXPECT_EQ(decode(obj, p, nullptr), nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], r.report);
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  }
}

// Raising the low byte of the big-endian length by one makes the program claim a single byte more
// than the section holds. That is enough for a refusal, though the opcodes themselves are
// complete.
TEST_F(Dwarf2LinePrograms, LengthPastTheSectionIsRefused) {
  held_object obj;
  line_program p;
  p.set_address(0x100).op(DW_LNS_copy).end_sequence();
  std::vector<uint8_t> data = p.build();
  data[3] += 1;
  obj.add(".debug_line", data);
  dwarf2_comp_unit* u = obj.bare_unit();
  u->has_line_info = 1;
  EXPECT_EQ(decode_line_info(u, obj.bare_state()), nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: truncated .debug_line section.");
}

TEST_F(Dwarf2LinePrograms, OpenSequenceAtTheEnd) {
  held_object obj;
  line_program p;
  p.set_address(0x100).op(DW_LNS_copy).special(1, 1).special(1, 1);
  dwarf2_line_table* table = decode(obj, p, nullptr);
  ASSERT_NE(table, nullptr);
  const char* file;
  unsigned line;
  ASSERT_TRUE(lookup_address_in_line_info_table(table, 0x104, &file, &line, nullptr));
  EXPECT_EQ(line, 2u);
  // Nothing is known past the last row of a sequence that never ended.
  EXPECT_FALSE(lookup_address_in_line_info_table(table, 0x108, &file, &line, nullptr));
  // The unit's ranges grow when a sequence is closed. This one never was, so high is still 0,
  // which stands for no range at all.
  EXPECT_EQ(unit->ranges.high, 0u);
}

// File numbers start at 1. The header supplies 1 to 3, and each DW_LNE_define_file appends the
// next: d.c becomes file 4 and the nameless one file 5. Rows whose file has no usable name get
// "<unknown>" instead of being dropped, so their addresses and lines can still be found.
TEST_F(Dwarf2LinePrograms, FileNumbersAndDefinedFiles) {
  held_object obj;
  line_program p;
  p.files = {{"a.c", 0}, {"b.c", 0}, {"c.c", 0}};
  p.set_address(0x100).op_uleb(DW_LNS_set_file, 0).op(DW_LNS_copy);
  p.body.u8(0).uleb(6).u8(DW_LNE_define_file).str("d.c").uleb(0).uleb(0).uleb(0);
  p.op_uleb(DW_LNS_set_file, 4).special(1, 1);
  p.op_uleb(DW_LNS_set_file, 7).special(1, 1);
  p.body.u8(0).uleb(5).u8(DW_LNE_define_file).u8(0).uleb(0).uleb(0).uleb(0);
  p.op_uleb(DW_LNS_set_file, 5).special(1, 1);
  p.op_uleb(DW_LNS_advance_pc, 1).end_sequence();
  dwarf2_line_table* table = decode(obj, p, "/src");
  ASSERT_NE(table, nullptr);
  const std::vector<std::vector<row>> expected = {{
      {0x100, 0, 1, "<unknown>", false},
      {0x104, 0, 2, "/src/d.c", false},
      {0x108, 0, 3, "<unknown>", false},
      {0x10c, 0, 4, "<unknown>", false},
      {0x110, 0, 4, "<unknown>", true},
  }};
  EXPECT_EQ(rows_of(table), expected);
  // Only file 7 of 5 is a bad number; file 0 and a nameless file are not.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: mangled line number section (bad file number).");
  // A bad file number is reported but leaves the error code alone, since decoding goes on and
  // returns a table.
  EXPECT_EQ(obx_get_error(), obx_error_no_error);
  EXPECT_EQ(table->file_count, 5u);
}

// Checks how a file name, its directory entry and the compilation directory are joined, on a table
// made by hand with a single file.
TEST(Dwarf2FileNames, DirectoriesJoinAsTheCompilationDirectorySays) {
  struct name_case {
    const char* name;
    uint32_t dir;
    std::vector<const char*> dirs;
    const char* comp_dir;
    const char* expected;
  };
  // Directory numbers start at 1, and 0 or a number past the list means none. An absolute file
  // name stands alone, and an absolute directory drops the compilation directory. A leading
  // backslash or a drive letter such as "c:" counts as absolute too. Parts are joined with "/" and
  // not tidied up, so "./inc" stays in the result.
  const std::vector<name_case> cases = {
      {"n.c", 2, {"x", "sub"}, "/home/x", "/home/x/sub/n.c"},
      {"n.c", 1, {"/usr/inc"}, "/home/x", "/usr/inc/n.c"},
      {"n.c", 0, {}, nullptr, "n.c"},
      {"n.c", 1, {"sub"}, nullptr, "sub/n.c"},
      {"n.c", 1, {"/usr/inc"}, nullptr, "/usr/inc/n.c"},
      {"n.c", 0, {}, "/home/x", "/home/x/n.c"},
      {"n.c", 3, {"sub"}, "/home/x", "/home/x/n.c"},
      {"/abs/n.c", 1, {"sub"}, "/home/x", "/abs/n.c"},
      {"\\abs\\n.c", 0, {}, "/home/x", "\\abs\\n.c"},
      {"c:n.c", 0, {}, "/home/x", "c:n.c"},
      {"n.c", 1, {"d:\\inc"}, "/home/x", "d:\\inc/n.c"},
      {"n.c", 1, {"./inc"}, "/home/x", "/home/x/./inc/n.c"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.name);
    dwarf2_file_entry file = {c.name, c.dir, 0, 0};
    dwarf2_line_table table{};
    table.file_count = 1;
    table.files = &file;
    table.dir_count = static_cast<uint32_t>(c.dirs.size());
    // The table borrows the strings and the array from the case, which outlives it within this
    // loop pass.
    table.dirs = const_cast<const char**>(c.dirs.data());
    table.comp_dir = c.comp_dir;
    char* name = concat_filename(&table, 1);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.expected);
    // concat_filename returns a new heap string in each case, also when the name needed no
    // joining.
    free(name);
  }
}

class Dwarf2LineRows : public dwarf2_testing::recording_test {};

// Lists the rows of one sequence, lowest first, by following prev from the last row and inserting
// at the front. It needs no rows array, so unlike rows_of it also works before sorting.
std::vector<row> chain_of(const dwarf2_line_row* last) {
  std::vector<row> out;
  for (; last != nullptr; last = last->prev)
    out.insert(out.begin(), {last->address, last->op_index, last->line,
                             last->file_name ? last->file_name : "", last->end_sequence != 0});
  return out;
}

// Fits a table that has not been sorted: there each sequence is a heap block of its own, linked
// through prev_sequence. The link is read before its block is freed. The rows are not freed here,
// because they live in the arena of the owner.
void free_sequence_list(dwarf2_line_table& table) {
  while (table.sequences != nullptr) {
    dwarf2_line_sequence* prev = table.sequences->prev_sequence;
    free(table.sequences);
    table.sequences = prev;
  }
}

TEST_F(Dwarf2LineRows, RowsOfOnePlaceKeepTheLast) {
  held_object obj;
  dwarf2_line_table table{};
  table.owner = obj.get();
  ASSERT_TRUE(add_line_info(&table, 0x10, 0, "f.c", 1, 0, 0, 0));
  ASSERT_TRUE(add_line_info(&table, 0x10, 0, "f.c", 2, 0, 0, 0));
  ASSERT_TRUE(add_line_info(&table, 0x14, 0, "f.c", 3, 0, 0, 0));
  ASSERT_TRUE(add_line_info(&table, 0x14, 0, "g.c", 4, 0, 0, 0));
  // A row that ends the sequence at the same place is a different row.
  ASSERT_TRUE(add_line_info(&table, 0x14, 0, "g.c", 4, 0, 0, 1));
  ASSERT_EQ(table.sequence_count, 1u);
  // At an equal address and op_index the end row sorts before the ordinary one, so the ordinary
  // row is the last in the chain although it was added first.
  const std::vector<row> expected = {
      {0x10, 0, 2, "f.c", false}, {0x14, 0, 4, "g.c", true}, {0x14, 0, 4, "g.c", false}};
  EXPECT_EQ(chain_of(table.sequences->last_row), expected);
  free_sequence_list(table);
}

// Addresses may go backwards inside a sequence. Each row is put where its address belongs: 0x104
// and 0x106 go into the middle, and 0xf0 goes in front and also lowers low_address. An empty and a
// null file name are both accepted.
TEST_F(Dwarf2LineRows, RowsOutOfOrderAreInsertedInOrder) {
  held_object obj;
  dwarf2_line_table table{};
  table.owner = obj.get();
  for (auto [addr, line] : std::vector<std::pair<uint64_t, unsigned>>{
           {0x100, 1}, {0x110, 2}, {0x108, 3}, {0x104, 4}, {0x106, 5}, {0xf0, 6}})
    ASSERT_TRUE(add_line_info(&table, addr, 0, "", line, 0, 0, 0));
  ASSERT_TRUE(add_line_info(&table, 0x120, 0, nullptr, 7, 0, 0, 1));
  ASSERT_EQ(table.sequence_count, 1u);
  EXPECT_EQ(table.sequences->low_address, 0xf0u);
  const std::vector<row> expected = {{0xf0, 0, 6, "", false},  {0x100, 0, 1, "", false},
                                     {0x104, 0, 4, "", false}, {0x106, 0, 5, "", false},
                                     {0x108, 0, 3, "", false}, {0x110, 0, 2, "", false},
                                     {0x120, 0, 7, "", true}};
  EXPECT_EQ(chain_of(table.sequences->last_row), expected);
  // A lookup searches the rows and row_addresses arrays, which this call builds from the linked
  // list, so it has to come first.
  ASSERT_TRUE(sort_line_sequences(&table));
  const char* file;
  unsigned line;
  ASSERT_TRUE(lookup_address_in_line_info_table(&table, 0x107, &file, &line, nullptr));
  EXPECT_EQ(line, 5u);
  EXPECT_EQ(file, nullptr);
}

// Five overlapping sequences must become a sorted list without overlaps, as the binary search
// needs. [0x120, 0x150) lies within [0x100, 0x200) and [0x400, 0x480) within [0x400, 0x500), so
// both are dropped. [0x180, 0x300) overlaps partly and is cut to begin at 0x200.
TEST_F(Dwarf2LineRows, SequencesAreTrimmedAndNestedOnesDropped) {
  held_object obj;
  dwarf2_line_table table{};
  table.owner = obj.get();
  // Adds the rows and then an end row, which closes the sequence, so that the next call opens a
  // new one. The line numbers tell which sequence gave an answer.
  auto sequence = [&](std::vector<std::pair<uint64_t, unsigned>> rows, uint64_t end) {
    for (auto [addr, line] : rows)
      ASSERT_TRUE(add_line_info(&table, addr, 0, "s.c", line, 0, 0, 0));
    ASSERT_TRUE(add_line_info(&table, end, 0, "s.c", 0, 0, 0, 1));
  };
  sequence({{0x180, 20}, {0x250, 21}}, 0x300);
  sequence({{0x100, 10}, {0x1c0, 11}}, 0x200);
  sequence({{0x120, 30}}, 0x150);
  sequence({{0x400, 40}}, 0x500);
  sequence({{0x400, 50}}, 0x480);
  ASSERT_EQ(table.sequence_count, 5u);
  ASSERT_TRUE(sort_line_sequences(&table));
  ASSERT_EQ(table.sequence_count, 3u);
  EXPECT_EQ(table.sequences[0].low_address, 0x100u);
  EXPECT_EQ(table.sequences[1].low_address, 0x200u);
  EXPECT_EQ(table.sequences[2].low_address, 0x400u);
  struct probe {
    uint64_t addr;
    int line;  // -1: not found
  };
  // 0x130 gives 10 and 0x47f gives 40, not the 30 and 50 of the dropped sequences. 0x200 gives 20:
  // the trimmed sequence keeps its row at 0x180, which still covers addresses up to 0x250. 0x300
  // and 0x350 lie in the gap before 0x400.
  for (const probe& q : std::vector<probe>{{0xff, -1},
                                           {0x100, 10},
                                           {0x130, 10},
                                           {0x1ff, 11},
                                           {0x200, 20},
                                           {0x250, 21},
                                           {0x2ff, 21},
                                           {0x300, -1},
                                           {0x350, -1},
                                           {0x47f, 40},
                                           {0x4ff, 40},
                                           {0x500, -1}}) {
    SCOPED_TRACE(q.addr);
    const char* file;
    unsigned line = 0;
    EXPECT_EQ(lookup_address_in_line_info_table(&table, q.addr, &file, &line, nullptr),
              q.line >= 0);
    if (q.line >= 0) EXPECT_EQ(line, static_cast<unsigned>(q.line));
  }
}

// Sequences sort by low address, then by the place of their last row, furthest first: d, c, b, a.
// The op_index decides between b and c, which both end at 0x300. With the longest first, a nested
// sequence comes right after one that contains it, so a single pass can drop it.
TEST(Dwarf2LineSequenceOrder, LowAddressThenLongestFirst) {
  dwarf2_line_row r1{nullptr, 0x200, nullptr, 0, 0, 0, 0, 1};
  dwarf2_line_row r2{nullptr, 0x300, nullptr, 0, 0, 0, 0, 1};
  dwarf2_line_row r3{nullptr, 0x300, nullptr, 0, 0, 0, 2, 1};
  dwarf2_line_sequence a{0x100, nullptr, &r1, nullptr, nullptr, 0};
  dwarf2_line_sequence b{0x100, nullptr, &r2, nullptr, nullptr, 0};
  dwarf2_line_sequence c{0x100, nullptr, &r3, nullptr, nullptr, 0};
  dwarf2_line_sequence d{0x080, nullptr, &r1, nullptr, nullptr, 0};
  EXPECT_LT(compare_sequences(&d, &a), 0);
  EXPECT_GT(compare_sequences(&a, &b), 0);
  EXPECT_GT(compare_sequences(&b, &c), 0);
  EXPECT_LT(compare_sequences(&c, &b), 0);
  EXPECT_EQ(compare_sequences(&a, &a), 0);
}

class Dwarf2Ranges : public dwarf2_testing::recording_test {};

// The first node is embedded in its owner and cannot be null, so a high of 0 stands for an empty
// list. Nodes are returned in list order, which need not be address order.
std::vector<std::pair<uint64_t, uint64_t>> ranges_of(const dwarf2_range& first) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  if (first.high == 0) return out;
  for (const dwarf2_range* r = &first; r != nullptr; r = r->next) out.emplace_back(r->low, r->high);
  return out;
}

// A new range that touches a node on either side extends that node; otherwise it gets a node of
// its own directly behind the first. That is why [0x600, 0x700) ends up ahead of [0x400, 0x500),
// which was added earlier.
TEST_F(Dwarf2Ranges, AddingJoinsOnlyWithTheTouchedNode) {
  held_object obj;
  dwarf2_comp_unit* unit = obj.bare_unit();
  dwarf2_range first{};
  // An empty range is accepted and ignored, so the first node stays unused.
  ASSERT_TRUE(arange_add(unit, &first, 0x100, 0x100));
  EXPECT_TRUE(ranges_of(first).empty());
  ASSERT_TRUE(arange_add(unit, &first, 0x100, 0x200));
  ASSERT_TRUE(arange_add(unit, &first, 0x200, 0x300));
  using v = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ(ranges_of(first), (v{{0x100, 0x300}}));
  ASSERT_TRUE(arange_add(unit, &first, 0x50, 0x100));
  ASSERT_TRUE(arange_add(unit, &first, 0x400, 0x500));
  ASSERT_TRUE(arange_add(unit, &first, 0x600, 0x700));
  EXPECT_EQ(ranges_of(first), (v{{0x50, 0x300}, {0x600, 0x700}, {0x400, 0x500}}));
  // Joined with the first node it touches; the two are not merged further.
  ASSERT_TRUE(arange_add(unit, &first, 0x300, 0x400));
  EXPECT_EQ(ranges_of(first), (v{{0x50, 0x400}, {0x600, 0x700}, {0x400, 0x500}}));
}

// Offsets in a list are relative to a base, at first the unit's: 0x500 + 0x10 gives 0x510, and the
// next pair touches it and joins up to 0x530. A pair whose first half is all ones sets a new base,
// here 0x1000. The pair 0, 8 after it is a real range, since a list ends only where both halves
// are 0.
TEST_F(Dwarf2Ranges, ListsWithBaseSelectionAndTheirEnd) {
  held_object obj;
  bytes b;
  b.u32(0x10).u32(0x20).u32(0x20).u32(0x30);
  b.u32(0xffffffff).u32(0x1000).u32(0).u32(8);
  b.u32(0).u32(0);
  b.u32(0x99).u32(0x9a);  // after the end
  const size_t second = b.size();
  b.u32(0x40).u32(0x50).u32(0xffffffff).u32(0xffffffff).u32(0).u32(0);
  const size_t cut = b.size();
  b.u32(0x60).u32(0x70);
  obj.add(".debug_ranges", b.v);
  dwarf2_comp_unit* unit = obj.bare_unit();
  unit->base_address = 0x500;
  using v = std::vector<std::pair<uint64_t, uint64_t>>;

  dwarf2_range first{};
  ASSERT_TRUE(read_rangelist(unit, &first, 0));
  EXPECT_EQ(ranges_of(first), (v{{0x510, 0x530}, {0x1000, 0x1008}}));
  // All ones twice is no base selection: an empty range at the base.
  dwarf2_range other{};
  // Comes out at 0x540, not 0x1040: the base chosen in the first list ended with that list, and
  // this one starts again from the unit's base.
  ASSERT_TRUE(read_rangelist(unit, &other, second));
  EXPECT_EQ(ranges_of(other), (v{{0x540, 0x550}}));
  EXPECT_TRUE(reports.empty());

  dwarf2_range bad{};
  // The pair at cut can be read, but the section ends before a closing pair, so the list as a
  // whole fails.
  EXPECT_FALSE(read_rangelist(unit, &bad, cut));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: truncated .debug_ranges section.");
  EXPECT_FALSE(read_rangelist(unit, &bad, b.size()));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], "Dwarf Error: Offset (" + std::to_string(b.size()) +
                            ") greater than or equal to .debug_ranges size (" +
                            std::to_string(b.size()) + ").");
}

// The mark for a base selection is all ones in the unit's address size, so with 2-byte addresses
// it is 0xffff. Compared with a wider constant it would pass for an ordinary pair, and 0x10 would
// not become 0x7010.
TEST_F(Dwarf2Ranges, TwoByteAddresses) {
  held_object obj;
  bytes b;
  b.u16(0xffff).u16(0x7000).u16(0x10).u16(0x20).u16(0).u16(0);
  obj.add(".debug_ranges", b.v);
  dwarf2_comp_unit* unit = obj.bare_unit(2);
  dwarf2_range first{};
  ASSERT_TRUE(read_rangelist(unit, &first, 0));
  EXPECT_EQ(ranges_of(first), (std::vector<std::pair<uint64_t, uint64_t>>{{0x7010, 0x7020}}));
}

class Dwarf2AbstractNames : public dwarf2_testing::recording_test {};

// Follows references between hand-made entries, bypassing the unit parser. The abbreviations cover
// a plain name, a bare specification, a name with a linkage name, and a specification followed by
// a name.
TEST_F(Dwarf2AbstractNames, SpecificationsLinkageNamesAndBadReferences) {
  held_object obj;
  bytes ab;
  ab = abbrev(ab, 1, DW_TAG_subprogram, false, {{DW_AT_name, DW_FORM_string}});
  ab = abbrev(ab, 2, DW_TAG_subprogram, false, {{DW_AT_specification, DW_FORM_ref4}});
  ab = abbrev(ab, 3, DW_TAG_subprogram, false,
              {{DW_AT_name, DW_FORM_string}, {DW_AT_linkage_name, DW_FORM_string}});
  ab = abbrev(ab, 4, DW_TAG_subprogram, false,
              {{DW_AT_specification, DW_FORM_ref4}, {DW_AT_name, DW_FORM_string}});
  ab.u8(0);
  obj.add(".debug_abbrev", ab.v);
  dwarf2_comp_unit* unit = obj.bare_unit();
  unit->abbrevs = read_abbrevs(obj.get(), 0, obj.state());
  ASSERT_NE(unit->abbrevs, nullptr);

  // Offsets are relative to the unit, which starts 11 bytes in.
  bytes info;
  // The header fields take 4 + 2 + 4 + 1 = 11 bytes, so plain is 11, which is also its offset from
  // unit_start.
  info.u32(0).u16(4).u32(0).u8(4);
  const uint64_t plain = info.size();
  info.uleb(1).str("plain");
  const uint64_t loop = info.size();
  // This entry's specification points at the entry itself, offset 18.
  info.uleb(2).u32(loop);
  const uint64_t linkage = info.size();
  info.uleb(3).str("name").str("_Zlinkage");
  const uint64_t after_spec = info.size();
  info.uleb(4).u32(plain).str("ignored");
  const uint64_t unknown = info.size();
  info.uleb(77);
  const uint64_t zero = info.size();
  info.uleb(0);
  std::vector<uint8_t> data = info.v;
  // Unit and section start at the same byte, so DW_FORM_ref4, counted from the unit, and
  // DW_FORM_ref_addr, counted from the section, reach the same entry with one offset. The vector
  // must not be resized from here on, because these are pointers into it.
  unit->unit_start = data.data();
  unit->section_start = data.data();
  unit->end = data.data() + data.size();
  obj.state()->info_end = unit->end;

  auto name_at = [&](uint32_t form, uint64_t offset) -> std::string {
    dwarf2_attribute attr{};
    attr.name = DW_AT_abstract_origin;
    attr.form = form;
    attr.u.val = offset;
    const char* name = find_abstract_instance_name(unit, &attr);
    return name != nullptr ? name : "(none)";
  };
  EXPECT_EQ(name_at(DW_FORM_ref4, plain), "plain");
  EXPECT_EQ(name_at(DW_FORM_ref_addr, plain), "plain");
  // A linkage name wins over the plain name, though the plain one comes first in the entry.
  EXPECT_EQ(name_at(DW_FORM_ref4, linkage), "_Zlinkage");
  // The name found through the specification stays, and the entry's own "ignored" after it does
  // not replace it.
  EXPECT_EQ(name_at(DW_FORM_ref4, after_spec), "plain");
  // A reference that comes back to itself has to end without a name instead of being followed for
  // ever.
  EXPECT_EQ(name_at(DW_FORM_ref4, loop), "(none)");
  // Neither a null entry, the start of the header, the first byte past the data nor an offset far
  // beyond it gives a name, and none of them is reported. An abbreviation number missing from the
  // table, checked last, is.
  EXPECT_EQ(name_at(DW_FORM_ref4, zero), "(none)");
  EXPECT_EQ(name_at(DW_FORM_ref_addr, 0), "(none)");
  EXPECT_EQ(name_at(DW_FORM_ref4, data.size()), "(none)");
  EXPECT_EQ(name_at(DW_FORM_ref4, uint64_t{1} << 40), "(none)");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(name_at(DW_FORM_ref4, unknown), "(none)");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Dwarf Error: Could not find abbrev number 77.");
}

class Dwarf2FunctionTables : public dwarf2_testing::recording_test {};

// Covers both ways into the tables: by address, where the innermost function answers, and by
// symbol, where name, address and section have to agree.
TEST_F(Dwarf2FunctionTables, InnermostRangeWinsAndSymbolsMatchByName) {
  held_object obj;
  obx_section* text = obj.add(".text", std::vector<uint8_t>(0x100), 0x1000,
                              SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_IN_MEMORY);
  obx_section* data = obj.add(".data", std::vector<uint8_t>(0x10), 0x2000,
                              SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS | SEC_IN_MEMORY);
  dwarf2_comp_unit* unit = obj.bare_unit();
  // Puts each function at the head of the unit's list. The file name is a separate malloc block
  // because function file names are heap memory, while the function itself comes from the arena.
  auto function = [&](const char* name, uint64_t low, uint64_t high, int line) {
    auto* f = static_cast<dwarf2_function*>(obx_zalloc(obj.get(), sizeof(dwarf2_function)));
    f->name = name;
    f->ranges = {nullptr, low, high};
    f->line = line;
    f->file = static_cast<char*>(malloc(4));
    std::memcpy(f->file, "f.c", 4);
    f->next = unit->functions;
    unit->functions = f;
    return f;
  };
  dwarf2_function* outer = function("outer", 0x1000, 0x1080, 10);
  dwarf2_function* inner = function("inner", 0x1010, 0x1020, 20);
  function("other", 0x1000, 0x1004, 30);

  dwarf2_function* found = nullptr;
  const char* name = nullptr;
  // Both outer, 0x80 long, and inner, 0x10 long, hold 0x1014, and the shorter range wins. The
  // first lookup also builds the unit's index, so all functions must be in the list before it.
  ASSERT_TRUE(lookup_address_in_function_table(unit, 0x1014, &found, &name));
  EXPECT_EQ(found, inner);
  EXPECT_STREQ(name, "inner");
  ASSERT_TRUE(lookup_address_in_function_table(unit, 0x1040, &found, &name));
  EXPECT_EQ(found, outer);
  EXPECT_FALSE(lookup_address_in_function_table(unit, 0x1080, &found, &name));

  obx_symbol sym{};
  sym.name = "outer";
  sym.section = text;
  sym.flags = SYM_FUNCTION | SYM_GLOBAL;
  const char* file = nullptr;
  unsigned line = 0;
  // The name restricts the choice, so outer answers at 0x1014 although inner is the innermost
  // function there.
  ASSERT_TRUE(lookup_symbol_in_function_table(unit, &sym, 0x1014, &file, &line));
  EXPECT_STREQ(file, "f.c");
  EXPECT_EQ(line, 10u);
  EXPECT_EQ(outer->section, text);
  // Matched to .text once, the function no longer answers for .data.
  sym.section = data;
  EXPECT_FALSE(lookup_symbol_in_function_table(unit, &sym, 0x1014, &file, &line));

  auto* var = static_cast<dwarf2_variable*>(obx_zalloc(obj.get(), sizeof(dwarf2_variable)));
  var->name = "counter";
  var->address = 0x2004;
  var->file = static_cast<char*>(malloc(4));
  std::memcpy(var->file, "v.c", 4);
  var->line = 7;
  // A variable on the stack has no fixed address, so it must not match even though name and
  // address agree. Once the flag is cleared, the address has to be equal: 0x2008 misses the
  // variable at 0x2004.
  var->on_stack = 1;
  unit->variables = var;
  obx_symbol vsym{};
  vsym.name = "counter";
  vsym.section = data;
  EXPECT_FALSE(lookup_symbol_in_variable_table(unit, &vsym, 0x2004, &file, &line));
  var->on_stack = 0;
  EXPECT_FALSE(lookup_symbol_in_variable_table(unit, &vsym, 0x2008, &file, &line));
  ASSERT_TRUE(lookup_symbol_in_variable_table(unit, &vsym, 0x2004, &file, &line));
  EXPECT_STREQ(file, "v.c");
  EXPECT_EQ(line, 7u);
  EXPECT_EQ(var->section, data);
}

// A function split in pieces is measured by the piece that holds the
// address: inner's second piece [0x1044, 0x1048) is shorter than outer's
// second [0x1040, 0x1050), though inner's first [0x1000, 0x1030) is longer.
// The indexed unit and the walked one answer alike, and so does the
// symbol lookup among functions of one name.
TEST_F(Dwarf2FunctionTables, ShortestHoldingPieceWins) {
  held_object obj;
  obx_section* text = obj.add(".text", std::vector<uint8_t>(0x100), 0x1000,
                              SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_IN_MEMORY);
  dwarf2_comp_unit* indexed = obj.bare_unit();
  dwarf2_comp_unit* walked = obj.bare_unit();
  // State 2 means that there is no index, which makes lookups in this unit walk the list.
  walked->function_index_state = 2;
  auto function = [&](const char* name, std::vector<std::pair<uint64_t, uint64_t>> pieces,
                      int line) {
    auto* f = static_cast<dwarf2_function*>(obx_zalloc(obj.get(), sizeof(dwarf2_function)));
    f->name = name;
    for (const auto& [low, high] : pieces) EXPECT_TRUE(arange_add(indexed, &f->ranges, low, high));
    f->line = line;
    f->next = indexed->functions;
    indexed->functions = f;
    return f;
  };
  dwarf2_function* outer = function("f", {{0x1000, 0x1038}, {0x1040, 0x1050}}, 1);
  dwarf2_function* inner = function("f", {{0x1000, 0x1030}, {0x1044, 0x1048}}, 2);
  // Both units look at the very same functions, so the answers can be compared as pointers.
  walked->functions = indexed->functions;
  // At 0x1044 inner's piece of 4 bytes beats outer's of 16, and at 0x1010 inner's 0x30 beats
  // outer's 0x38. 0x1048 and 0x1034 lie past the ends of inner's pieces, which leaves outer.
  // 0x1038 is in the gap between outer's pieces.
  struct {
    uint64_t addr;
    dwarf2_function* want;
  } cases[] = {{0x1044, inner}, {0x1040, outer}, {0x1048, outer}, {0x1010, inner},
               {0x1034, outer}, {0x1038, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << c.addr);
    for (dwarf2_comp_unit* unit : {indexed, walked}) {
      dwarf2_function* found = nullptr;
      const char* name = nullptr;
      EXPECT_EQ(lookup_address_in_function_table(unit, c.addr, &found, &name), c.want != nullptr);
      EXPECT_EQ(found, c.want);
    }
    obx_symbol sym{};
    sym.name = "f";
    sym.section = text;
    sym.flags = SYM_FUNCTION | SYM_GLOBAL;
    const char* file = nullptr;
    unsigned line = 0;
    EXPECT_EQ(lookup_symbol_in_function_table(indexed, &sym, c.addr, &file, &line),
              c.want != nullptr);
    EXPECT_EQ(line, c.want != nullptr ? static_cast<unsigned>(c.want->line) : 0u);
  }
  EXPECT_EQ(indexed->function_index_state, 1);
  // Two units held one list; letting go of it here leaves it with a single owner.
  walked->functions = nullptr;
}

// The piece index answers exactly as the walk over every range would,
// ranges of several pieces and overlaps included.
TEST_F(Dwarf2FunctionTables, IndexAgreesWithTheWalk) {
  // Long ranges one in `long_one`: rare, or so many that most pieces lie
  // under dozens of ranges. Either way the index is built: its sweep costs
  // n log n however the ranges nest.
  for (uint64_t long_one : {40u, 2u}) {
    SCOPED_TRACE(long_one);
    held_object obj;
    dwarf2_comp_unit* indexed = obj.bare_unit();
    dwarf2_comp_unit* walked = obj.bare_unit();
    walked->function_index_state = 2;
    // A fixed seed makes each run produce the same ranges, so a mismatch can be repeated.
    uint64_t seed = 12345;
    auto next = [&](uint64_t n) {
      // A linear congruential generator that relies on unsigned arithmetic wrapping at 64 bits.
      // The shift keeps the high bits, as the low ones of such a generator repeat quickly.
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      return (seed >> 33) % n;
    };
    for (int f = 0; f < 300; ++f) {
      auto* func = static_cast<dwarf2_function*>(obx_zalloc(obj.get(), sizeof(dwarf2_function)));
      const uint64_t pieces = 1 + next(3);
      for (uint64_t k = 0; k < pieces; ++k) {
        const uint64_t low = next(0x4000);
        // A length of 0 can come up, and arange_add ignores it, so a function may have fewer
        // pieces than drawn, or none.
        const uint64_t len = next(long_one) == 0 ? next(0x1000) : next(0x40);
        ASSERT_TRUE(arange_add(indexed, &func->ranges, low, low + len));
      }
      func->next = indexed->functions;
      indexed->functions = func;
    }
    walked->functions = indexed->functions;
    // Ranges end below 0x5000, so the last part of this walk also checks addresses that no
    // function holds.
    for (uint64_t addr = 0; addr < 0x6000; addr += 3) {
      dwarf2_function* a = nullptr;
      dwarf2_function* b = nullptr;
      const char* name;
      const bool found = lookup_address_in_function_table(indexed, addr, &a, &name);
      EXPECT_EQ(found, lookup_address_in_function_table(walked, addr, &b, &name)) << addr;
      // Compares the function itself, not its name, so both ways must also settle ties between
      // ranges of equal length alike.
      EXPECT_EQ(a, b) << addr;
    }
    // Without this check the test could pass with both units walking the list, should the index
    // not have been built.
    EXPECT_EQ(indexed->function_index_state, 1);
    walked->functions = nullptr;
  }
}

class Dwarf2InfoHash : public dwarf2_testing::recording_test {};

// Entries of one key form a list, and an insert goes to its head: f gives c, then a. The table
// stores the info pointers without looking at them, so plain ints will do. The second insert under
// "f" asks for a copied key and must still find the entry made with an uncopied one.
TEST_F(Dwarf2InfoHash, ListsAreNewestFirst) {
  held_object obj;
  dwarf2_info_hash_table* table = create_info_hash_table(obj.get());
  ASSERT_NE(table, nullptr);
  int a = 1, b = 2, c = 3;
  ASSERT_TRUE(insert_info_hash_table(table, "f", &a, false));
  ASSERT_TRUE(insert_info_hash_table(table, "g", &b, false));
  ASSERT_TRUE(insert_info_hash_table(table, "f", &c, true));
  dwarf2_info_node* node = lookup_info_hash_table(table, "f");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->info, &c);
  ASSERT_NE(node->next, nullptr);
  EXPECT_EQ(node->next->info, &a);
  EXPECT_EQ(node->next->next, nullptr);
  EXPECT_EQ(lookup_info_hash_table(table, "h"), nullptr);
  obx_hash_table_free(&table->base);
}

}  // namespace
