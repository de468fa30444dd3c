// Tektronix extended hex: hand-checked records, the sparse image with its
// present flags, sections and symbols from type '3' records, the writer's
// blocks, numbers, names and type codes, and every way a record is refused.
// srec_cat writes data records the library reads and reads the data records
// the library writes, checking their checksums.
#include "obx/formats/tekhex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "obx/formats/formats-test-support.h"

namespace {

using namespace plain_testing;

// The character values of the checksum, as the format defines them.
unsigned char_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 40);
  switch (c) {
    case '$':
      return 36;
    case '%':
      return 37;
    case '.':
      return 38;
    case '_':
      return 39;
    default:
      return 0;
  }
}

std::string tek_record(char type, const std::string& payload) {
  char len[3];
  snprintf(len, sizeof len, "%02X", static_cast<unsigned>(payload.size() + 5));
  unsigned sum = char_value(len[0]) + char_value(len[1]) + char_value(type);
  for (char c : payload) sum += char_value(c);
  char check[3];
  snprintf(check, sizeof check, "%02X", sum & 0xff);
  return std::string("%") + len + type + check + payload + "\n";
}

const std::string terminator = "%0781010\n";

class TekhexRead : public ::testing::Test {
 protected:
  obx_handle open(const std::string& text) {
    obx_handle h = open_text(dir_, "in.tek", text, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }
  scratch_dir dir_{"obx-tekhex"};
};

TEST_F(TekhexRead, HandCheckedRecords) {
  // The terminator: length 7, type 8, checksum 0 + 7 + 8 + 1 + 0 = 0x10.
  EXPECT_EQ(tek_record('8', "10"), terminator);
  // Bytes AA BB at 0x1000: 9 payload characters, checksum 0x43.
  const std::string data = "%0E64341000AABB\n";
  EXPECT_EQ(tek_record('6', "41000AABB"), data);

  obx_handle h = open(terminator);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
  EXPECT_EQ(h->target, &tekhex_vec);
  EXPECT_EQ(h->section_count, 0u);
  EXPECT_EQ(h->symbol_count, 0u);

  // The data go into the image; a section record covering them (read
  // before or after the data) shows them, with zeros where the file gave
  // none.
  h = open(tek_record('3', "5.text14100041004") + data + terminator);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 1u);
  EXPECT_EQ(secs[0].name, ".text");
  EXPECT_EQ(secs[0].vma, 0x1000u);
  EXPECT_EQ(secs[0].lma, 0x1000u);
  EXPECT_EQ(secs[0].flags, SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC);
  EXPECT_EQ(secs[0].bytes, bytes_from({0xaa, 0xbb, 0, 0}));
  EXPECT_EQ(h->symbol_count, 0u);
  // With an offset, from vma + offset on.
  char buf[3];
  ASSERT_TRUE(obx_get_section_contents(h.get(), h->sections, buf, 1, 3));
  EXPECT_EQ(std::string(buf, 3), bytes_from({0xbb, 0, 0}));
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(h->target->get_section_contents(h.get(), h->sections, buf, 2, 3));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

TEST_F(TekhexRead, SectionsAndSymbols) {
  // A symbol read before its section's range is relative to 0; the ones
  // after it to the section's address. '0' to '4' are global, '6' to '8'
  // local. A count digit 0 stands for 16.
  const std::string text = tek_record('3',
                                      "4data"
                                      "3"
                                      "4glob"
                                      "210") +
                           tek_record('3',
                                      "4data"
                                      "1"
                                      "42000"
                                      "42010"
                                      "6"
                                      "8local_sy"
                                      "4200C") +
                           tek_record('3',
                                      "4data"
                                      "0"
                                      "0sixteen_characte"
                                      "4200F"
                                      "2"
                                      "4abs1"
                                      "42001") +
                           terminator;
  obx_handle h = open(text);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
  EXPECT_NE(h->flags & OBX_HAS_SYMBOLS, 0u);
  ASSERT_EQ(h->section_count, 1u);
  EXPECT_EQ(h->sections->vma, 0x2000u);
  EXPECT_EQ(h->sections->size, 0x10u);
  ASSERT_EQ(h->symbol_count, 4u);
  ASSERT_EQ(h->target->get_symtab_upper_bound(h.get()), 5 * 8);
  obx_symbol* syms[5];
  ASSERT_EQ(h->target->canonicalize_symtab(h.get(), syms), 4);
  EXPECT_EQ(syms[4], nullptr);
  EXPECT_STREQ(syms[0]->name, "glob");
  EXPECT_EQ(syms[0]->value, 0x10u);
  EXPECT_EQ(syms[0]->flags, SYM_GLOBAL);
  EXPECT_STREQ(syms[1]->name, "local_sy");
  EXPECT_EQ(syms[1]->value, 0xcu);
  EXPECT_EQ(syms[1]->flags, SYM_LOCAL);
  EXPECT_STREQ(syms[2]->name, "sixteen_characte");
  EXPECT_EQ(syms[2]->value, 0xfu);
  EXPECT_EQ(syms[2]->section, h->sections);
  EXPECT_STREQ(syms[3]->name, "abs1");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(syms[i]->owner, h.get());

  // Absolute symbols name the absolute section.
  h = open(tek_record('3',
                      "5*ABS*2"
                      "4five15") +
           terminator);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
  ASSERT_EQ(h->target->canonicalize_symtab(h.get(), syms), 1);
  EXPECT_EQ(syms[0]->section, obx_abs_section_ptr);
  EXPECT_EQ(syms[0]->value, 5u);
  EXPECT_EQ(h->section_count, 0u);

  // Only a range item: a section, no symbols. Other record types are
  // ignored.
  h = open(tek_record('3', "2.a11010") + tek_record('X', "anything") + terminator);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
  EXPECT_EQ(h->section_count, 1u);
  EXPECT_EQ(h->symbol_count, 0u);
  EXPECT_EQ(h->sections->size, 0u);
}

TEST_F(TekhexRead, PrintSymbol) {
  obx_handle h = open(tek_record('3',
                                 "2.a"
                                 "1"
                                 "10"
                                 "10"
                                 "4"
                                 "3sym"
                                 "234") +
                      terminator);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
  obx_symbol* syms[2];
  ASSERT_EQ(h->target->canonicalize_symtab(h.get(), syms), 1);
  auto printed = [&](obx_print_symbol_type how) {
    FILE* f = tmpfile();
    h->target->print_symbol(h.get(), f, syms[0], how);
    std::string s(256, '\0');
    rewind(f);
    s.resize(fread(s.data(), 1, s.size(), f));
    fclose(f);
    return s;
  };
  EXPECT_EQ(printed(obx_print_symbol_name), "sym");
  EXPECT_EQ(printed(obx_print_symbol_more), "");
  EXPECT_EQ(printed(obx_print_symbol_all), "00000034 g       .a    sym");
}

// Each record is refused whole, and nothing past its payload is read;
// the descriptor comes back as it was.
TEST_F(TekhexRead, MalformedInput) {
  struct row {
    const char* what;
    std::string text;
    obx_error code;
  } rows[] = {
      {"not a record", "%07G1010\n", obx_error_wrong_format},
      {"no percent", "0781010\n", obx_error_wrong_format},
      {"length below five", "%04810\n" + terminator, obx_error_wrong_format},
      {"short payload", "%0E643410", obx_error_file_truncated},
      {"short header", tek_record('3', "2.a11010") + "%0E", obx_error_file_truncated},
      {"item 5",
       tek_record('3',
                  "2.a5"
                  "4name10") +
           terminator,
       obx_error_wrong_format},
      {"unknown item", tek_record('3', "2.a9") + terminator, obx_error_wrong_format},
      {"range end below start", tek_record('3', "2.a12201110") + terminator,
       obx_error_wrong_format},
      {"number past the payload", tek_record('3', "2.a1810") + terminator, obx_error_wrong_format},
      {"count past the payload", tek_record('3', "2.a4") + terminator, obx_error_wrong_format},
      {"name past the payload", tek_record('3', "9.a") + terminator, obx_error_wrong_format},
      {"symbol name past the payload", tek_record('3', "2.a49ab") + terminator,
       obx_error_wrong_format},
      {"symbol without value", tek_record('3', "2.a42ab") + terminator, obx_error_wrong_format},
      {"no name", tek_record('3', "") + terminator, obx_error_wrong_format},
      {"number digit", tek_record('3', "2.a11G10") + terminator, obx_error_wrong_format},
      {"odd data", tek_record('6', "10AAB") + terminator, obx_error_wrong_format},
      {"data digit", tek_record('6', "10AAGB") + terminator, obx_error_wrong_format},
      {"data address digit", tek_record('6', "2G0AA") + terminator, obx_error_wrong_format},
      {"no data address", tek_record('6', "") + terminator, obx_error_wrong_format},
      {"standard section range", tek_record('3', "5*ABS*1010") + terminator,
       obx_error_wrong_format},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    obx_handle h = open(r.text);
    int marker;
    capture_reports reports;
    EXPECT_EQ(recognise_with(h.get(), &tekhex_vec, &marker), nullptr);
    EXPECT_EQ(obx_get_error(), r.code) << obx_errmsg(obx_get_error());
    EXPECT_TRUE(reports.reports().empty()) << reports.joined();
    EXPECT_EQ(h->private_data, &marker);
    EXPECT_EQ(h->section_count, 0u);
    EXPECT_EQ(h->symbol_count, 0u);
    EXPECT_EQ(h->flags & OBX_HAS_SYMBOLS, 0u);
    h->private_data = nullptr;
  }
  // A record whose length is no number ends the pass, and the file is
  // what came before it.
  obx_handle h = open(tek_record('3', "2.a11010") + "%G0AAAAA\n" + tek_record('3', "2.b11010"));
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
  EXPECT_EQ(h->section_count, 1u);
}

TEST(TekhexParts, NumbersAndNames) {
  struct number {
    obx_vma value;
    const char* text;
  } numbers[] = {{0, "10"},
                 {5, "15"},
                 {0x10, "210"},
                 {0x1000, "41000"},
                 {0xffffffff, "8FFFFFFFF"},
                 {0x123456789, "9123456789"},
                 {0xfedcba9876543210, "0FEDCBA9876543210"}};
  for (const number& n : numbers) {
    char buf[24];
    char* p = buf;
    tekhex::writevalue(&p, n.value);
    EXPECT_EQ(std::string(buf, p), n.text);
    const char* src = buf;
    obx_vma back = 1;
    ASSERT_TRUE(tekhex::getvalue(&src, p, &back));
    EXPECT_EQ(back, n.value);
    EXPECT_EQ(src, p);
  }
  struct name {
    const char* sym;
    const char* text;
  } names[] = {{nullptr, "1$"},
               {"", "1$"},
               {"a", "1a"},
               {"fifteen_chars_x", "Ffifteen_chars_x"},
               {"twenty_characters_ab", "0twenty_character"},
               {"sixteen_chars_xy", "0sixteen_chars_xy"}};
  for (const name& n : names) {
    char buf[24];
    char* p = buf;
    tekhex::writesym(&p, n.sym);
    EXPECT_EQ(std::string(buf, p), n.text);
  }
}

class TekhexWrite : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path("out.tek"); }
  scratch_dir dir_{"obx-tekhex-w"};
};

TEST_F(TekhexWrite, BlocksSectionsSymbolsAndTerminator) {
  obx* out = new_output(path(), "tekhex");
  ASSERT_NE(out, nullptr);
  // 40 bytes at 0x20 with zeros from 0x40 on: the block at 0x40 holds only
  // 0x40-0x47, all zero, so it is not written.
  std::string bytes = counting_bytes(32, 1) + std::string(8, '\0');
  obx_section* text =
      add_section(out, ".text", 0x20, bytes, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_CODE);
  obx_symbol syms[2] = {{out, "five", 5, SYM_GLOBAL, text, {nullptr}},
                        {out, "a_name_longer_than_sixteen", 0, SYM_LOCAL, text, {nullptr}}};
  obx_symbol* table[3] = {&syms[0], &syms[1], nullptr};
  ASSERT_TRUE(obx_set_symtab(out, table, 2));
  ASSERT_TRUE(write_section(out, text, bytes));
  ASSERT_TRUE(close_output(out));
  std::string data_payload = "220";
  for (unsigned char c : counting_bytes(32, 1)) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", c);
    data_payload += hex;
  }
  EXPECT_EQ(read_file(path()), tek_record('6', data_payload) + tek_record('3', "5.text1220248") +
                                   tek_record('3', "5.text34five225") +
                                   tek_record('3', "5.text70a_name_longer_th220") + terminator);

  // Read back: a value of 5 in a section at 0x20 was written as 0x25 and
  // reads as 5; the zeros read back as zeros.
  obx_handle h = open_object(path());
  ASSERT_NE(h, nullptr) << obx_errmsg(obx_get_error());
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 1u);
  EXPECT_EQ(secs[0].bytes, bytes);
  obx_symbol* back[3];
  ASSERT_EQ(h->target->canonicalize_symtab(h.get(), back), 2);
  EXPECT_STREQ(back[0]->name, "five");
  EXPECT_EQ(back[0]->value, 5u);
}

// The class letters without a code of their own get their binding's code
// and read back as symbols of their section; undefined and common symbols,
// weak ones included, cannot be written.
TEST_F(TekhexWrite, TypeCodes) {
  obx* out = new_output(path(), "tekhex");
  ASSERT_NE(out, nullptr);
  obx_section* data =
      add_section(out, ".data", 0x100, "abcd", SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_DATA);
  obx_section* rodata =
      add_section(out, ".rodata", 0x200, "ef",
                  SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_READONLY | SEC_DATA);
  obx_section* sdata =
      add_section(out, ".sdata", 0x300, "gh", SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_DATA);
  obx_section* code =
      add_section(out, ".text", 0x400, "ij", SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_CODE);
  struct row {
    obx_symbol sym;
    char code;
  } rows[] = {
      {{out, "abs_g", 1, SYM_GLOBAL, obx_abs_section_ptr, {nullptr}}, '2'},
      {{out, "abs_l", 2, SYM_LOCAL, obx_abs_section_ptr, {nullptr}}, '6'},
      {{out, "data_g", 1, SYM_GLOBAL, data, {nullptr}}, '4'},
      {{out, "data_l", 1, SYM_LOCAL, data, {nullptr}}, '8'},
      {{out, "text_g", 1, SYM_GLOBAL, code, {nullptr}}, '3'},
      {{out, "text_l", 1, SYM_LOCAL, code, {nullptr}}, '7'},
      {{out, "ro_g", 1, SYM_GLOBAL, rodata, {nullptr}}, '4'},
      {{out, "ro_l", 1, SYM_LOCAL, rodata, {nullptr}}, '8'},
      {{out, "small_g", 1, SYM_GLOBAL, sdata, {nullptr}}, '4'},
      {{out, "small_l", 1, SYM_LOCAL, sdata, {nullptr}}, '8'},
      {{out, "weak", 1, SYM_WEAK, data, {nullptr}}, '4'},
      {{out, "ifunc", 1, SYM_GLOBAL | SYM_INDIRECT_FUNCTION, code, {nullptr}}, '4'},
      {{out, "unique", 1, SYM_UNIQUE, data, {nullptr}}, '4'},
      {{out, "no_class", 1, SYM_NO_FLAGS, data, {nullptr}}, 0},
  };
  std::vector<obx_symbol*> table;
  for (row& r : rows) table.push_back(&r.sym);
  table.push_back(nullptr);
  ASSERT_TRUE(obx_set_symtab(out, table.data(), static_cast<uint32_t>(table.size() - 1)));
  for (obx_section* s : {data, rodata, sdata, code}) {
    const std::string b = s == data ? "abcd" : "xy";
    ASSERT_TRUE(write_section(out, s, b));
  }
  // The records each symbol must have, made while its section exists.
  std::vector<std::string> expected;
  for (const row& r : rows) {
    char payload[64];
    char* p = payload;
    tekhex::writesym(&p, r.sym.section->name);
    *p++ = r.code;
    tekhex::writesym(&p, r.sym.name);
    tekhex::writevalue(&p, r.sym.value + r.sym.section->vma);
    expected.push_back(r.code != 0 ? tek_record('3', std::string(payload, p)) : "");
  }
  ASSERT_TRUE(close_output(out));
  const std::string written = read_file(path());
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].sym.name);
    if (rows[i].code != 0)
      EXPECT_NE(written.find(expected[i]), std::string::npos);
    else
      EXPECT_EQ(written.find(rows[i].sym.name), std::string::npos);
  }
  // All read back, each in its section.
  obx_handle h = open_object(path());
  ASSERT_NE(h, nullptr) << obx_errmsg(obx_get_error());
  EXPECT_EQ(h->symbol_count, 13u);

  for (obx_symbol bad :
       {obx_symbol{out, "und", 0, SYM_GLOBAL, obx_und_section_ptr, {nullptr}},
        obx_symbol{out, "weak_und", 0, SYM_WEAK, obx_und_section_ptr, {nullptr}},
        obx_symbol{out, "weak_und_obj", 0, SYM_WEAK | SYM_OBJECT, obx_und_section_ptr, {nullptr}},
        obx_symbol{out, "common", 4, SYM_GLOBAL, obx_com_section_ptr, {nullptr}}}) {
    SCOPED_TRACE(bad.name);
    obx* o = new_output(path(), "tekhex");
    obx_symbol* t[2] = {&bad, nullptr};
    bad.owner = o;
    ASSERT_TRUE(obx_set_symtab(o, t, 1));
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(close_output(o));
    EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
  }
}

// Offsets are honoured when writing as when reading; a range beyond the
// section is refused; no write failure ends the process.
TEST_F(TekhexWrite, OffsetsRangesAndFailedWrites) {
  obx* out = new_output(path(), "tekhex");
  ASSERT_NE(out, nullptr);
  obx_section* s = add_section(out, ".d", 0x1ffe, "....");
  ASSERT_TRUE(obx_set_section_contents(out, s, "ab", 0, 2));
  ASSERT_TRUE(obx_set_section_contents(out, s, "cd", 2, 2));
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(out->target->set_section_contents(out, s, "ef", 3, 2));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  obx_section* other = obx_get_section_by_name(out, ".d");
  char back[4];
  ASSERT_TRUE(out->target->get_section_contents(out, other, back, 0, 4));
  EXPECT_EQ(std::string(back, 4), "abcd");
  ASSERT_TRUE(close_output(out));
  obx_handle h = open_object(path());
  ASSERT_NE(h, nullptr);
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 1u);
  EXPECT_EQ(secs[0].bytes, "abcd");

  // A full device: the close fails with the write's error.
  obx* full = obx_openw("/dev/full", "tekhex");
  ASSERT_NE(full, nullptr);
  ASSERT_TRUE(obx_set_format(full, OBX_FORMAT_OBJECT));
  // More than the host buffer holds, so that a record's own write fails.
  const std::string many = counting_bytes(100000, 1);
  obx_section* f = add_section(full, ".d", 0, many);
  ASSERT_TRUE(write_section(full, f, many));
  EXPECT_FALSE(close_output(full));
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
}

TEST(TekhexWithSrecCat, SrecCatWritesObxReads) {
  PLAIN_NEED_PROG();
  const prog_files& p = prog();
  scratch_dir dir("obx-tekhex-cat");
  PLAIN_RUN_OK(dir.dir(), "srec_cat '" + p.bin + "' -binary -offset " + hex_text(p.low) +
                              " -o prog.tek -Tektronix_Extended");
  // srec_cat writes no section records: one for [LOW, HIGH).
  std::string payload = "5image";
  char* q;
  char range[48];
  q = range;
  *q++ = '1';
  tekhex::writevalue(&q, p.low);
  tekhex::writevalue(&q, p.high);
  payload.append(range, q);
  const std::string text = read_file(dir.path("prog.tek")) + tek_record('3', payload);
  dir.file("prog.tek", text);
  obx_handle h = open_object(dir.path("prog.tek"));
  ASSERT_NE(h, nullptr) << obx_errmsg(obx_get_error());
  EXPECT_EQ(h->target, &tekhex_vec);
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 1u);
  EXPECT_EQ(secs[0].vma, p.low);
  EXPECT_EQ(secs[0].bytes, p.bin_bytes);
}

// srec_cat 1.64 refuses type '3' records, so they are dropped; the
// whole 32-byte blocks are cropped to the program.
TEST(TekhexWithSrecCat, ObxWritesSrecCatReads) {
  PLAIN_NEED_PROG();
  const prog_files& p = prog();
  scratch_dir dir("obx-tekhex-cat");
  obx_handle in = open_object(p.prog);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(copy_image(in.get(), dir.path("obx.tek"), "tekhex")) << obx_errmsg(obx_get_error());
  PLAIN_RUN_OK(dir.dir(), "grep -v '^%..3' obx.tek > obx-data.tek");
  PLAIN_RUN_OK(dir.dir(), "srec_cat obx-data.tek -Tektronix_Extended -crop " + hex_text(p.low) +
                              " " + hex_text(p.high) + " -offset -" + hex_text(p.low) +
                              " -o out.bin -binary");
  EXPECT_EQ(read_file(dir.path("out.bin")), p.bin_bytes);
}

}  // namespace
