// S-records: the scan that makes the sections, symbol lines and the start
// address; the lazy read of the contents, also after the file changed; the
// failures the scan reports; the writer's record types, record sizes,
// header, symbol block and range checks. srec_cat, an independent reader
// and writer that checks every checksum, reads what the library writes and
// writes what it reads.
#include "obx/formats/srec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "obx/formats/formats-test-support.h"

namespace {

using namespace plain_testing;

// One record with its count and checksum, as the format defines them.
std::string srec_line(int type, uint64_t address, const std::string& data, const char* eol = "\n") {
  const unsigned alen = type == 0 || type == 1 || type == 9 ? 2 : type == 2 || type == 8 ? 3 : 4;
  std::vector<unsigned> bytes;
  for (unsigned i = alen; i-- > 0;) bytes.push_back((address >> (8 * i)) & 0xff);
  for (unsigned char c : data) bytes.push_back(c);
  const unsigned count = static_cast<unsigned>(bytes.size()) + 1;
  unsigned sum = count;
  char buf[8];
  snprintf(buf, sizeof buf, "S%d%02X", type, count);
  std::string line = buf;
  for (unsigned b : bytes) {
    snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  snprintf(buf, sizeof buf, "%02X", 255 - (sum & 0xff));
  return line + buf + eol;
}

// Hand-checked: count 0x13, address 0, bytes 00 to 0F; 0x13 + 120 = 0x8b,
// so the checksum is 0xff - 0x8b = 0x74.
const std::string s1_sixteen = "S1130000000102030405060708090A0B0C0D0E0F74\n";

class SrecRead : public ::testing::Test {
 protected:
  obx_handle open(const std::string& text, const char* target = nullptr) {
    obx_handle h = open_text(dir_, "in.srec", text, target);
    EXPECT_NE(h, nullptr);
    return h;
  }
  scratch_dir dir_{"obx-srec"};
};

TEST_F(SrecRead, SixteenByteRecordIsOneSection) {
  obx_handle h = open(s1_sixteen);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
  EXPECT_EQ(h->target, &srec_vec);
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 1u);
  EXPECT_EQ(secs[0].name, ".sec1");
  EXPECT_EQ(secs[0].vma, 0u);
  EXPECT_EQ(secs[0].lma, 0u);
  EXPECT_EQ(secs[0].flags, SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC);
  EXPECT_EQ(secs[0].bytes, counting_bytes(16));
  EXPECT_EQ(h->sections->file_pos, 0);
  EXPECT_EQ(h->flags & OBX_HAS_SYMBOLS, 0u);
}

// What ends a section: a gap, a comment or symbol line, an S0 or S5
// record; S4, S6 and records of a type that is no digit do not, and the
// lazy read steps over them.
TEST_F(SrecRead, WhatEndsASection) {
  const std::string a = srec_line(1, 0x100, counting_bytes(8));
  const std::string b = srec_line(1, 0x108, counting_bytes(8, 8));
  struct row {
    const char* between;
    size_t sections;
  } rows[] = {
      {"", 1},
      {"S4030000FC\n", 1},
      {"S6030000FC\n", 1},
      {"SX030000FC\n", 1},
      {"\r\n\n", 1},
      {"$ a comment\n", 2},
      {"  sym $10\n", 2},
      {"S0030000FC\n", 2},
      {"S5030001FB\n", 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.between);
    obx_handle h = open(a + r.between + b);
    ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
    auto secs = sections_of(h.get());
    ASSERT_EQ(secs.size(), r.sections);
    if (r.sections == 1) {
      EXPECT_EQ(secs[0].vma, 0x100u);
      EXPECT_EQ(secs[0].bytes, counting_bytes(16));
    } else {
      EXPECT_EQ(secs[0].name, ".sec1");
      EXPECT_EQ(secs[1].name, ".sec2");
      EXPECT_EQ(secs[1].vma, 0x108u);
      EXPECT_EQ(secs[1].bytes, counting_bytes(8, 8));
    }
  }
  // A gap in the addresses.
  obx_handle h = open(a + srec_line(1, 0x109, "x"));
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
  EXPECT_EQ(h->section_count, 2u);
}

TEST_F(SrecRead, WiderRecordsAndTheStartAddress) {
  struct row {
    int data_type, end_type;
    uint64_t address, start;
  } rows[] = {{1, 9, 0x1234, 0x1240}, {2, 8, 0x123456, 0x123400}, {3, 7, 0x12345678, 0x9abcdef0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.data_type);
    // A terminator ends the scan: what follows it is never read.
    obx_handle h = open(srec_line(r.data_type, r.address, "abc") +
                        srec_line(r.end_type, r.start, "") + "anything at all\n");
    ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
    EXPECT_EQ(h->start_address, r.start);
    auto secs = sections_of(h.get());
    ASSERT_EQ(secs.size(), 1u);
    EXPECT_EQ(secs[0].vma, r.address);
    EXPECT_EQ(secs[0].bytes, "abc");
  }
  // No terminator is no error; lower-case digits and "\r\n" read alike.
  std::string lower = srec_line(1, 0, "abc", "\r\n") + srec_line(1, 0x10, "de", "\r\n");
  for (char& c : lower)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  obx_handle h = open(lower);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
  EXPECT_EQ(h->start_address, 0u);
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 2u);
  EXPECT_EQ(secs[1].vma, 0x10u);
  EXPECT_EQ(secs[1].bytes, "de");
}

TEST_F(SrecRead, SymbolBlock) {
  const std::string text = "$$ prog\r\n  _start $100\r\n  a $0\tb 7f  \r\n  _end\r\n$$ \r\n" +
                           srec_line(1, 0x100, "xyz");
  obx_handle h = open(text);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
  EXPECT_EQ(h->target, &symbolsrec_vec);
  EXPECT_NE(h->flags & OBX_HAS_SYMBOLS, 0u);
  ASSERT_EQ(h->target->get_symtab_upper_bound(h.get()), 5 * 8);
  obx_symbol* syms[5];
  ASSERT_EQ(h->target->canonicalize_symtab(h.get(), syms), 4);
  EXPECT_EQ(syms[4], nullptr);
  struct want {
    const char* name;
    obx_vma value;
  } wants[] = {{"_start", 0x100}, {"a", 0}, {"b", 0x7f}, {"_end", 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(syms[i]->name, wants[i].name);
    EXPECT_EQ(syms[i]->value, wants[i].value);
    EXPECT_EQ(syms[i]->flags, SYM_GLOBAL);
    EXPECT_EQ(syms[i]->section, obx_abs_section_ptr);
    EXPECT_EQ(syms[i]->owner, h.get());
  }
  // Asked again, the same symbols.
  obx_symbol* again[5];
  ASSERT_EQ(h->target->canonicalize_symtab(h.get(), again), 4);
  EXPECT_EQ(again[0], syms[0]);
  obx_symbol_info_record info{};
  h->target->get_symbol_info(h.get(), syms[0], &info);
  EXPECT_EQ(info.type, 'A');
  EXPECT_EQ(info.value, 0x100u);
  // The same file without its first "$$" is for "srec" only when it
  // starts with a record.
  h = open(text.substr(text.find("  _start")));
  EXPECT_FALSE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
}

TEST_F(SrecRead, PrintSymbol) {
  obx_handle h = open("$$ x\r\n  sym $1234\r\n$$ \r\n");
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
  EXPECT_EQ(printed(obx_print_symbol_all), "00001234 g       *ABS* sym");
  EXPECT_EQ(printed(obx_print_symbol_more), "00001234 g       *ABS* sym");
}

// Every message and code of the scan. The recogniser runs on its own, as
// recognition runs it, and gives the descriptor back as it was.
TEST_F(SrecRead, MalformedInput) {
  struct row {
    const char* what;
    const obx_target* vector;
    std::string text;
    obx_error code;
    std::string report;  // empty: none
  } rows[] = {
      {"not a record", &srec_vec, "S1G0000000\n", obx_error_wrong_format, ""},
      {"not S", &srec_vec, "X1130000\n", obx_error_wrong_format, ""},
      {"not $$", &symbolsrec_vec, "$ x\n", obx_error_wrong_format, ""},
      {"bad count digit", &srec_vec, "S11G\n", obx_error_wrong_format, ""},
      {"count digit", &srec_vec, "S1030000FC\nS1G3\n", obx_error_bad_value,
       "in.srec:2: Unexpected character `G' in S-record file\n"},
      {"control character", &srec_vec, "S1030000FC\n\x01", obx_error_bad_value,
       "in.srec:2: Unexpected character `\\001' in S-record file\n"},
      {"stray text", &srec_vec, "S1030000FC\n\nhello\n", obx_error_bad_value,
       "in.srec:3: Unexpected character `h' in S-record file\n"},
      {"checksum", &srec_vec, "S1130000000102030405060708090A0B0C0D0E0F75\n", obx_error_bad_value,
       "in.srec:1: Bad checksum in S-record file\n"},
      {"terminator checksum", &srec_vec, "S1030000FC\r\nS9030000FD\r\n", obx_error_bad_value,
       "in.srec:2: Bad checksum in S-record file\n"},
      {"data count below its address", &srec_vec, "S1020000FD\n", obx_error_bad_value,
       "in.srec:1: Bad record length in S-record file\n"},
      {"S3 count below its address", &srec_vec, "S1030000FC\nS30400000000FB\n", obx_error_bad_value,
       "in.srec:2: Bad record length in S-record file\n"},
      {"terminator count below its address", &srec_vec, "S1030000FC\nS802000000FD\n",
       obx_error_bad_value, "in.srec:2: Bad record length in S-record file\n"},
      {"short header", &srec_vec, "S1030000FC\nS1", obx_error_file_truncated, ""},
      {"short body", &srec_vec, "S1130000000102", obx_error_file_truncated, ""},
      {"end in a comment", &srec_vec, "S1030000FC\n$ no end", obx_error_file_truncated, ""},
      {"end in a symbol name", &srec_vec, "S1030000FC\n  name", obx_error_file_truncated, ""},
      {"end after a value", &srec_vec, "S1030000FC\n  name $12", obx_error_file_truncated, ""},
      {"bad character after a value", &srec_vec, "S1030000FC\n  name $12x\n", obx_error_bad_value,
       "in.srec:2: Unexpected character `x' in S-record file\n"},
      {"name that is only a form feed", &symbolsrec_vec, "$$ p\n  \f0\n", obx_error_bad_value,
       "in.srec:2: Unexpected character `\\014' in S-record file\n"},
      {"symbolsrec stray text", &symbolsrec_vec, "$$ p\n  a $1\n$$ \n*\n", obx_error_bad_value,
       "in.srec:4: Unexpected character `*' in S-record file\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    obx_handle h = open(r.text, r.vector->name);
    capture_reports reports;
    int marker;
    EXPECT_EQ(recognise_with(h.get(), r.vector, &marker), nullptr);
    EXPECT_EQ(obx_get_error(), r.code) << obx_errmsg(obx_get_error());
    if (r.report.empty())
      EXPECT_TRUE(reports.reports().empty()) << reports.joined();
    else
      EXPECT_EQ(reports.joined(), dir_.dir() + "/" + r.report + "|");
    EXPECT_EQ(h->private_data, &marker);
    EXPECT_EQ(h->section_count, 0u);
    EXPECT_EQ(h->sections, nullptr);
    EXPECT_EQ(h->symbol_count, 0u);
    h->private_data = nullptr;
  }
}

TEST_F(SrecRead, FailedScanKeepsTheDescriptor) {
  // Sections and symbols made before the failure go again.
  obx_handle h = open("$$ p\n  a $1\n$$ \nS1030000FC\nS1030100FC\nS1030200FF\n", "symbolsrec");
  obx_section* before = obx_make_section(h.get(), ".kept");
  ASSERT_NE(before, nullptr);
  h->symbol_count = 7;
  h->start_address = 0x55;
  int marker;
  capture_reports reports;
  EXPECT_EQ(recognise_with(h.get(), &symbolsrec_vec, &marker), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(h->private_data, &marker);
  EXPECT_EQ(h->sections, before);
  EXPECT_EQ(h->section_count, 1u);
  EXPECT_EQ(obx_get_section_by_name(h.get(), ".sec1"), nullptr);
  EXPECT_EQ(h->symbol_count, 7u);
  EXPECT_EQ(h->start_address, 0x55u);
  h->private_data = nullptr;
}

TEST_F(SrecRead, ContentsBeyondTheSection) {
  obx_handle h = open(s1_sixteen);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
  obx_section* s = h->sections;
  char buf[32];
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(h->target->get_section_contents(h.get(), s, buf, 8, 9));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_FALSE(h->target->get_section_contents(h.get(), s, buf, -1, 1));
  EXPECT_TRUE(h->target->get_section_contents(h.get(), s, buf, 16, 0));
  ASSERT_TRUE(h->target->get_section_contents(h.get(), s, buf, 4, 12));
  EXPECT_EQ(std::string(buf, 12), counting_bytes(12, 4));
}

// The contents are read on first use, from the file as it is then. A file
// that no longer holds what the scan counted gives an error and leaves
// nothing cached, never a section read in part.
TEST_F(SrecRead, FileChangedAfterTheScan) {
  const std::string original = srec_line(1, 0, "abcd") + srec_line(1, 4, "efgh");
  struct row {
    const char* what;
    std::string now;
  } rows[] = {
      {"shorter", srec_line(1, 0, "abcd")},
      {"longer record", srec_line(1, 0, "abcdefghij")},
      {"address moved", srec_line(1, 0, "abcd") + srec_line(1, 8, "efgh")},
      {"header between", srec_line(1, 0, "abcd") + srec_line(0, 0, "") + srec_line(1, 4, "efgh")},
      {"terminator between", srec_line(1, 0, "abcd") + srec_line(9, 0, "")},
      {"text between", srec_line(1, 0, "abcd") + "$ c\n" + srec_line(1, 4, "efgh")},
      {"count below the address", srec_line(1, 0, "abcd") + "S102000000\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    changing_file file{original};
    obx_handle h = file.open_descriptor("changing.srec");
    ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
    ASSERT_EQ(h->sections->size, 8u);
    file.bytes = r.now;
    char buf[8];
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(obx_get_section_contents(h.get(), h->sections, buf, 0, 8));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_EQ(h->sections->format_data, nullptr);
    // Put back, the same section reads whole.
    file.bytes = original;
    ASSERT_TRUE(obx_get_section_contents(h.get(), h->sections, buf, 0, 8));
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  }
}

class SrecWrite : public ::testing::Test {
 protected:
  // Writes the sections (name, load address, bytes) and the start address
  // as the vector; the file's text, or "" when the close failed.
  std::string write(const char* target, std::vector<std::pair<obx_vma, std::string>> blocks,
                    obx_vma start = 0, const std::string& name = "out.srec") {
    obx* out = new_output(dir_.path(name), target);
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return "";
    std::vector<obx_section*> secs;
    names_.clear();
    for (size_t i = 0; i < blocks.size(); ++i) names_.push_back(".s" + std::to_string(i));
    for (size_t i = 0; i < blocks.size(); ++i)
      secs.push_back(add_section(out, names_[i].c_str(), blocks[i].first, blocks[i].second));
    obx_set_start_address(out, start);
    for (size_t i = 0; i < blocks.size(); ++i)
      EXPECT_TRUE(write_section(out, secs[i], blocks[i].second));
    if (!close_output(out)) return "";
    return read_file(dir_.path(name));
  }
  scratch_dir dir_{"obx-srec-w"};
  std::vector<std::string> names_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(text.substr(at) + "<no end>");
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

TEST_F(SrecWrite, RecordTypesFollowTheHighestAddress) {
  ASSERT_EQ(srec_line(1, 0, counting_bytes(16)), s1_sixteen);
  struct row {
    obx_vma address;
    int data_type, end_type;
  } rows[] = {
      {0x1000, 1, 9},   {0xfffd, 1, 9},   {0xfffe, 2, 8},    {0x10000, 2, 8},
      {0xfffffd, 2, 8}, {0xfffffe, 3, 7}, {0x1000000, 3, 7},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(hex_text(r.address));
    std::vector<std::string> lines = lines_of(write("srec", {{r.address, "abc"}}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], srec_line(0, 0, dir_.path("out.srec").substr(0, 40), ""));
    EXPECT_EQ(lines[1], srec_line(r.data_type, r.address, "abc", ""));
    EXPECT_EQ(lines[2], srec_line(r.end_type, 0, "", ""));
  }
}

TEST_F(SrecWrite, HandCheckedFile) {
  // Sixteen bytes at 0: the record of the reader's fixture, and a header
  // of the name "x" (0x78): count 4, 0x04 + 0x78 = 0x7c, checksum 0x83;
  // the terminator: count 3, checksum 0xfc.
  // The header holds the name as given: write from the directory.
  const std::string here = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir_.dir().c_str()), 0);
  obx* out = new_output("x", "srec");
  ASSERT_NE(out, nullptr);
  obx_section* s = add_section(out, ".s", 0, counting_bytes(16));
  ASSERT_TRUE(write_section(out, s, counting_bytes(16)));
  EXPECT_TRUE(close_output(out));
  ASSERT_EQ(chdir(here.c_str()), 0);
  EXPECT_EQ(read_file(dir_.path("x")),
            "S004000078"
            "83\r\n"
            "S1130000000102030405060708090A0B0C0D0E0F74\r\n"
            "S9030000FC\r\n");
}

TEST_F(SrecWrite, ChunksAndOrder) {
  // 40 bytes as records of 16, 16 and 8, at consecutive addresses; blocks
  // handed over out of order come out in address order.
  std::vector<std::string> lines =
      lines_of(write("srec", {{0x2000, "zz"}, {0x100, counting_bytes(40)}, {0x180, "yy"}}));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], srec_line(1, 0x100, counting_bytes(16), ""));
  EXPECT_EQ(lines[2], srec_line(1, 0x110, counting_bytes(16, 16), ""));
  EXPECT_EQ(lines[3], srec_line(1, 0x120, counting_bytes(8, 32), ""));
  EXPECT_EQ(lines[4], srec_line(1, 0x180, "yy", ""));
  EXPECT_EQ(lines[5], srec_line(1, 0x2000, "zz", ""));
  EXPECT_EQ(lines[6], srec_line(9, 0, "", ""));
}

TEST_F(SrecWrite, ChunkIsLoweredForGood) {
  const unsigned saved = Chunk;
  Chunk = 0;
  std::vector<std::string> lines = lines_of(write("srec", {{0x10, "ab"}}));
  EXPECT_EQ(Chunk, 1u);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], srec_line(1, 0x10, "a", ""));
  EXPECT_EQ(lines[2], srec_line(1, 0x11, "b", ""));

  // At most 255 bytes counted: 250 data bytes for S3 records.
  Chunk = 1000;
  lines = lines_of(write("srec", {{0x1000000, counting_bytes(300)}}));
  EXPECT_EQ(Chunk, 250u);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].substr(0, 4), "S3FF");
  EXPECT_EQ(lines[1], srec_line(3, 0x1000000, counting_bytes(250), ""));
  EXPECT_EQ(lines[2], srec_line(3, 0x1000000 + 250, counting_bytes(50, 250), ""));
  // Lowered, it stays lowered for later files.
  lines = lines_of(write("srec", {{0, counting_bytes(300)}}));
  EXPECT_EQ(lines[1].size(), 4 + 4 + 2 * 250 + 2u);
  Chunk = saved;
}

TEST_F(SrecWrite, S3Forced) {
  S3Forced = true;
  std::vector<std::string> lines = lines_of(write("srec", {{0x10, "ab"}}));
  S3Forced = false;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], srec_line(3, 0x10, "ab", ""));
  EXPECT_EQ(lines[2], srec_line(7, 0, "", ""));
}

// The terminator has the width of the data records, so they widen until
// the start address fits too; it is never cut.
TEST_F(SrecWrite, StartAddressWidensTheRecords) {
  std::vector<std::string> lines = lines_of(write("srec", {{0x100, "ab"}}, 0x12345));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], srec_line(2, 0x100, "ab", ""));
  EXPECT_EQ(lines[2], srec_line(8, 0x12345, "", ""));
  lines = lines_of(write("srec", {{0x100, "ab"}}, 0x1234567));
  EXPECT_EQ(lines[1], srec_line(3, 0x100, "ab", ""));
  EXPECT_EQ(lines[2], srec_line(7, 0x1234567, "", ""));
  // Data wider than the start address keep their width.
  lines = lines_of(write("srec", {{0x1000000, "ab"}}, 0x10));
  EXPECT_EQ(lines[2], srec_line(7, 0x10, "", ""));
}

TEST_F(SrecWrite, AddressesBeyond32BitsFailTheClose) {
  struct row {
    const char* what;
    obx_vma address;
    std::string bytes;
    obx_vma start;
    const char* reported;
  } rows[] = {
      {"data", 0x100000000, "ab", 0, "0000000100000000"},
      {"data crossing", 0xfffffffe, "abcd", 0, "0000000100000000"},
      {"start", 0x10, "ab", 0x100000010, "0000000100000010"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    capture_reports reports;
    EXPECT_EQ(write("srec", {{r.address, r.bytes}}, r.start), "");
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_EQ(reports.joined(), dir_.path("out.srec") + ": address 0x" + r.reported +
                                    " out of range for S-record file|");
    // Nothing of the file was written.
    EXPECT_EQ(read_file(dir_.path("out.srec")), "");
  }
  // The last byte at 0xffffffff fits.
  std::vector<std::string> lines = lines_of(write("srec", {{0xfffffffe, "ab"}}));
  EXPECT_EQ(lines[1], srec_line(3, 0xfffffffe, "ab", ""));
}

TEST_F(SrecWrite, HeaderHoldsFortyCharactersOfTheName) {
  const std::string name = "a-name-of-more-than-forty-characters-for-the-header.srec";
  std::string text = write("srec", {{0, "x"}}, 0, name);
  const std::string path = dir_.path(name);
  ASSERT_GT(path.size(), 40u);
  EXPECT_EQ(lines_of(text)[0], srec_line(0, 0, path.substr(0, 40), ""));
}

TEST_F(SrecWrite, SectionsThatAreNotLoadedAreNotWritten) {
  obx* out = new_output(dir_.path("out.srec"), "srec");
  ASSERT_NE(out, nullptr);
  obx_section* a = add_section(out, ".a", 0x10, "ab", SEC_ALLOC | SEC_HAS_CONTENTS);
  obx_section* b = add_section(out, ".b", 0x20, "cd", SEC_LOAD | SEC_HAS_CONTENTS);
  obx_section* c = add_section(out, ".c", 0x30, "ef");
  EXPECT_TRUE(write_section(out, a, "ab"));
  EXPECT_TRUE(write_section(out, b, "cd"));
  EXPECT_TRUE(write_section(out, c, "ef"));
  EXPECT_TRUE(obx_set_section_contents(out, c, "ef", 0, 0));
  ASSERT_TRUE(close_output(out));
  std::vector<std::string> lines = lines_of(read_file(dir_.path("out.srec")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], srec_line(1, 0x30, "ef", ""));
}

// "symbolsrec" puts the symbols before the records; local labels and
// debugging symbols stay out, and a value is that of its output section.
TEST_F(SrecWrite, SymbolBlock) {
  const std::string path = dir_.path("out.sym");
  obx* out = new_output(path, "symbolsrec");
  ASSERT_NE(out, nullptr);
  obx_section* text = add_section(out, ".text", 0x1000, "code");
  obx_section* input = add_section(out, ".in", 0, "");
  input->output_section = text;
  input->output_offset = 0x20;
  obx_symbol syms[5] = {
      {out, "_start", 0x4, SYM_GLOBAL, text, {nullptr}},
      {out, ".Llocal", 0, SYM_NO_FLAGS, text, {nullptr}},
      {out, "dbg", 0, SYM_DEBUGGING | SYM_LOCAL, text, {nullptr}},
      {out, "in_input", 0x2, SYM_LOCAL, input, {nullptr}},
      {out, "zero", 0, SYM_GLOBAL, obx_abs_section_ptr, {nullptr}},
  };
  obx_symbol* table[6] = {&syms[0], &syms[1], &syms[2], &syms[3], &syms[4], nullptr};
  ASSERT_TRUE(obx_set_symtab(out, table, 5));
  ASSERT_TRUE(write_section(out, text, "code"));
  ASSERT_TRUE(close_output(out));
  const std::string written = read_file(path);
  EXPECT_EQ(written.substr(0, written.find("S0")),
            "$$ " + path + "\r\n  _start $1004\r\n  in_input $1022\r\n  zero $0\r\n$$ \r\n");
  // Read back, the block gives the symbols.
  obx_handle h = open_object(path);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->target, &symbolsrec_vec);
  EXPECT_EQ(h->symbol_count, 3u);
  // "srec" writes no symbols.
  out = new_output(dir_.path("out.srec"), "srec");
  text = add_section(out, ".text", 0x1000, "code");
  ASSERT_TRUE(obx_set_symtab(out, table, 5));
  ASSERT_TRUE(write_section(out, text, "code"));
  ASSERT_TRUE(close_output(out));
  EXPECT_EQ(read_file(dir_.path("out.srec")).substr(0, 2), "S0");
}

// srec_cat writes, the library reads.
TEST(SrecWithSrecCat, SrecCatWritesObxReads) {
  PLAIN_NEED_PROG();
  const prog_files& p = prog();
  scratch_dir dir("obx-srec-cat");
  PLAIN_RUN_OK(dir.dir(), "srec_cat '" + p.bin + "' -binary -offset " + hex_text(p.low) +
                              " -o prog.srec -motorola");
  obx_handle h = open_object(dir.path("prog.srec"));
  ASSERT_NE(h, nullptr) << obx_errmsg(obx_get_error());
  EXPECT_EQ(h->target, &srec_vec);
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 1u);
  EXPECT_EQ(secs[0].vma, p.low);
  EXPECT_EQ(secs[0].bytes, p.bin_bytes);
}

// The library writes, srec_cat reads (and checks every checksum).
TEST(SrecWithSrecCat, ObxWritesSrecCatReads) {
  PLAIN_NEED_PROG();
  const prog_files& p = prog();
  scratch_dir dir("obx-srec-cat");
  obx_handle in = open_object(p.prog);
  ASSERT_NE(in, nullptr);
  for (const char* target : {"srec", "symbolsrec"}) {
    SCOPED_TRACE(target);
    const std::string out = dir.path(std::string("obx.") + target);
    ASSERT_TRUE(copy_image(in.get(), out, target)) << obx_errmsg(obx_get_error());
    PLAIN_RUN_OK(dir.dir(), "srec_cat '" + out + "' -motorola -offset -" + hex_text(p.low) +
                                " -o out.bin -binary");
    EXPECT_EQ(read_file(dir.path("out.bin")), p.bin_bytes);
    // The start address is the program's entry, in an S7 terminator.
    const std::string text = read_file(out);
    char s7[32];
    snprintf(s7, sizeof s7, "S705%08llX", static_cast<unsigned long long>(p.entry));
    EXPECT_NE(text.find(s7), std::string::npos);
  }
}

}  // namespace
