// Intel hex against llvm-objcopy, both ways: the library reads what
// llvm-objcopy writes as llvm reads it back, and writes the same file from
// the same program, segment and start records included. The two differ
// where this format's rules differ from llvm's: a base-address record
// always ends a section here, and llvm 14 reads no type 3 record. Then the
// scan's messages, the lazy read of a file that changed, and the writer's
// range checks.
#include "obx/formats/ihex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "obx/formats/formats-test-support.h"

namespace {

using namespace plain_testing;

// One record, with its checksum as the format defines it.
std::string ihex_line(unsigned type, unsigned address, const std::string& data,
                      const char* eol = "\r\n") {
  char buf[16];
  snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string line = buf;
  unsigned sum = static_cast<unsigned>(data.size()) + address + (address >> 8) + type;
  for (unsigned char c : data) {
    snprintf(buf, sizeof buf, "%02X", c);
    line += buf;
    sum += c;
  }
  snprintf(buf, sizeof buf, "%02X", (0u - sum) & 0xff);
  return line + buf + eol;
}

const std::string end_record = ":00000001FF\r\n";

TEST(IhexWithLlvm, ObxReadsWhatLlvmWrites) {
  PLAIN_NEED_PROG();
  const prog_files& p = prog();
  obx_handle h = open_object(p.hex);
  ASSERT_NE(h, nullptr) << obx_errmsg(obx_get_error());
  EXPECT_EQ(h->target, &ihex_vec);
  EXPECT_EQ(h->start_address, p.entry);
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), p.ref_sections.size());
  for (size_t i = 0; i < secs.size(); ++i) {
    SCOPED_TRACE(p.ref_sections[i].name);
    EXPECT_EQ(secs[i].name, p.ref_sections[i].name);
    EXPECT_EQ(secs[i].vma, p.ref_sections[i].address);
    EXPECT_EQ(secs[i].lma, p.ref_sections[i].address);
    EXPECT_EQ(secs[i].size, p.ref_sections[i].size);
    EXPECT_EQ(secs[i].flags, SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC);
    EXPECT_EQ(secs[i].bytes, prog_bytes(secs[i].vma, secs[i].size));
  }
  EXPECT_EQ(h->target->get_symtab_upper_bound(h.get()), 0);
}

TEST(IhexWithLlvm, ObxWritesWhatLlvmWrites) {
  PLAIN_NEED_PROG();
  const prog_files& p = prog();
  scratch_dir dir("obx-ihex");
  obx_handle in = open_object(p.prog);
  ASSERT_NE(in, nullptr);
  const std::string out = dir.path("obx.hex");
  ASSERT_TRUE(copy_image(in.get(), out, "ihex")) << obx_errmsg(obx_get_error());
  EXPECT_EQ(read_file(out), read_file(p.hex));
  PLAIN_RUN_OK(dir.dir(), llvm("llvm-objcopy") + " -I ihex -O binary obx.hex out.bin");
  EXPECT_EQ(read_file(dir.path("out.bin")), p.bin_bytes);
}

// 40 bytes linked across 64 KiB with a start below 1 MiB (segment records
// and a type 3 start), and above it (linear records and a type 5 start).
TEST(IhexWithLlvm, SegmentAndStartRecords) {
  scratch_dir dir("obx-ihex-seg");
  dir.file("b40.bin", counting_bytes(40, 0x41));
  PLAIN_RUN_OK(dir.dir(), llvm("llvm-objcopy") + " -I binary -O elf32-powerpc b40.bin b40.o");
  struct row {
    const char* where;
    const char* start;
    std::vector<std::string> records;  // that the file must hold
  } rows[] = {
      {"0x1fff0",
       "0x12345",
       {":020000021000EC\r\n", ":020000022000DC\r\n", ":040000031000234581\r\n"}},
      {"0x123000", "0x123456", {":020000040012E8\r\n", ":04000005001234565B\r\n"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.where);
    PLAIN_RUN_OK(dir.dir(), llvm("ld.lld") + " -m elf32ppc --section-start=.data=" + r.where +
                                " -e " + r.start + " b40.o -o seg.elf");
    PLAIN_RUN_OK(dir.dir(), llvm("llvm-objcopy") + " -O ihex seg.elf llvm.hex");
    obx_handle in = open_object(dir.path("seg.elf"));
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(copy_image(in.get(), dir.path("obx.hex"), "ihex"));
    const std::string written = read_file(dir.path("obx.hex"));
    EXPECT_EQ(written, read_file(dir.path("llvm.hex")));
    for (const std::string& record : r.records)
      EXPECT_NE(written.find(record), std::string::npos) << record;
    // Read back, the start address and the bytes come again.
    obx_handle back = open_object(dir.path("obx.hex"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->start_address, std::stoull(r.start, nullptr, 16));
    std::string bytes;
    for (const section_image& s : sections_of(back.get())) bytes += s.bytes;
    EXPECT_EQ(bytes, counting_bytes(40, 0x41));
  }
}

// llvm joins data that go on across a base-address record into one
// section; here such a record always ends the section.
TEST(IhexWithLlvm, BaseRecordEndsTheSectionUnlikeLlvm) {
  scratch_dir dir("obx-ihex-join");
  dir.file("join.hex", ihex_line(0, 0, counting_bytes(16)) + ihex_line(4, 0, bytes_from({0, 0})) +
                           ihex_line(0, 0x10, counting_bytes(16, 16)) +
                           ihex_line(2, 0, bytes_from({0, 0})) +
                           ihex_line(0, 0x20, counting_bytes(16, 32)) + end_record);
  obx_handle h = open_object(dir.path("join.hex"));
  ASSERT_NE(h, nullptr);
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 3u);
  EXPECT_EQ(secs[1].vma, 0x10u);
  EXPECT_EQ(secs[2].vma, 0x20u);
  PLAIN_RUN_OK(dir.dir(), llvm("llvm-objcopy") + " -I ihex -O elf32-powerpc join.hex join.o");
  auto llvm_secs =
      parse_readelf_sections(run_in(dir.dir(), llvm("llvm-readelf") + " -S join.o").output);
  ASSERT_EQ(llvm_secs.size(), 1u);
  EXPECT_EQ(llvm_secs[0].size, 48u);
}

// llvm 14 refuses a type 3 record, which this writer makes for a start
// address below 1 MiB; the files llvm reads back here have none.
TEST(IhexWithLlvm, LlvmRefusesTypeThree) {
  scratch_dir dir("obx-ihex-t3");
  dir.file("t3.hex",
           ihex_line(0, 0, "ab") + ihex_line(3, 0, bytes_from({0x10, 0, 0x23, 0x45})) + end_record);
  obx_testing::command_result r =
      run_in(dir.dir(), llvm("llvm-objcopy") + " -I ihex -O binary t3.hex t3.bin");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("start address exceeds 20 bit"), std::string::npos) << r.output;
  obx_handle h = open_object(dir.path("t3.hex"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->start_address, 0x12345u);
}

class IhexRead : public ::testing::Test {
 protected:
  obx_handle open(const std::string& text) {
    obx_handle h = open_text(dir_, "in.hex", text, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }
  scratch_dir dir_{"obx-ihex-r"};
};

TEST_F(IhexRead, EdgeCases) {
  obx_handle h = open(":00000001FF\n");
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
  EXPECT_EQ(h->target, &ihex_vec);
  EXPECT_EQ(h->section_count, 0u);
  EXPECT_EQ(h->start_address, 0u);

  // Contiguous records are one section; a gap starts another.
  h = open(ihex_line(0, 0, counting_bytes(16)) + ihex_line(0, 0x10, counting_bytes(16, 16)) +
           ihex_line(0, 0x30, "x") + end_record);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
  auto secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 2u);
  EXPECT_EQ(secs[0].name, ".sec1");
  EXPECT_EQ(secs[0].bytes, counting_bytes(32));
  EXPECT_EQ(secs[1].name, ".sec2");
  EXPECT_EQ(secs[1].vma, 0x30u);
  EXPECT_EQ(h->sections->next->file_pos,
            static_cast<file_ptr>(2 * ihex_line(0, 0, counting_bytes(16)).size()));

  // A linear base of 0x0001 puts data at 0 at 0x10000; a segment of
  // 0x1000 at 0x10000 as well; the end record's address is the start when
  // no start record came before, and nothing after it is read.
  h = open(ihex_line(4, 0, bytes_from({0, 1})) + ihex_line(0, 0, "ab") +
           ihex_line(2, 0, bytes_from({0x10, 0})) + ihex_line(0, 0x8, "cd") +
           ":00123401B9\r\nrubbish");
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT)) << obx_errmsg(obx_get_error());
  secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 2u);
  EXPECT_EQ(secs[0].vma, 0x10000u);
  EXPECT_EQ(secs[1].vma, 0x20008u);
  EXPECT_EQ(secs[1].bytes, "cd");
  EXPECT_EQ(h->start_address, 0x1234u);

  // Start records: type 3 adds segment * 16 + offset; type 5 of 4 bytes
  // sets, of 2 bytes adds the upper half.
  h = open(ihex_line(3, 0, bytes_from({0x10, 0, 0x23, 0x45})) + end_record);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
  EXPECT_EQ(h->start_address, 0x12345u);
  h = open(ihex_line(5, 0, bytes_from({0x12, 0x34, 0x56, 0x78})) +
           ihex_line(5, 0, bytes_from({0, 1})) + end_record);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
  EXPECT_EQ(h->start_address, 0x12355678u);

  // Lower-case digits read like upper-case ones.
  std::string lower = ihex_line(0, 0xab, "\xfe\xdc") + end_record;
  for (char& c : lower)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  h = open(lower);
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
  secs = sections_of(h.get());
  ASSERT_EQ(secs.size(), 1u);
  EXPECT_EQ(secs[0].vma, 0xabu);
  EXPECT_EQ(secs[0].bytes, "\xfe\xdc");
}

// Every message and code of recognition and the scan; the descriptor
// comes back as it was.
TEST_F(IhexRead, MalformedInput) {
  const std::string ok = ihex_line(0, 0, "ab");
  struct row {
    const char* what;
    std::string text;
    obx_error code;
    std::string report;  // after "<path>:", empty: none
  } rows[] = {
      {"short", ":0000", obx_error_wrong_format, ""},
      {"no colon", "00000001FF\n", obx_error_wrong_format, ""},
      {"header digit", ":0G000001FF\n", obx_error_wrong_format, ""},
      {"first type above 5", ":00000006FA\n", obx_error_wrong_format, ""},
      {"stray character", ok + "\n\nx", obx_error_bad_value,
       "4: unexpected character `x' in Intel Hex file"},
      {"control character", ok + "\x7f", obx_error_bad_value,
       "2: unexpected character `\\177' in Intel Hex file"},
      {"header digit later", ok + ":02000G00616200\n", obx_error_bad_value,
       "2: unexpected character `G' in Intel Hex file"},
      {"data digit", ok + ":0200000061Z200\n", obx_error_bad_value,
       "2: unexpected character `Z' in Intel Hex file"},
      {"checksum", ok + ":0200000061629A\n", obx_error_bad_value,
       "2: bad checksum in Intel Hex file (expected 59, found 154)"},
      {"type 2 length", ok + ihex_line(2, 0, "a"), obx_error_bad_value,
       "2: bad extended address record length in Intel Hex file"},
      {"type 3 length", ok + ihex_line(3, 0, "ab"), obx_error_bad_value,
       "2: bad extended start address length in Intel Hex file"},
      {"type 4 length", ok + ihex_line(4, 0, "abc"), obx_error_bad_value,
       "2: bad extended linear address record length in Intel Hex file"},
      {"type 5 length", ok + ihex_line(5, 0, "abc"), obx_error_bad_value,
       "2: bad extended linear start address length in Intel Hex file"},
      {"unknown type", ok + ihex_line(6, 0, ""), obx_error_bad_value,
       "2: unrecognized ihex type 6 in Intel Hex file"},
      {"short header", ok + ":0200", obx_error_file_truncated, ""},
      {"short body", ok + ":0200000061", obx_error_file_truncated, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    obx_handle h = open(r.text);
    capture_reports reports;
    int marker;
    EXPECT_EQ(recognise_with(h.get(), &ihex_vec, &marker), nullptr);
    EXPECT_EQ(obx_get_error(), r.code) << obx_errmsg(obx_get_error());
    if (r.report.empty())
      EXPECT_TRUE(reports.reports().empty()) << reports.joined();
    else
      EXPECT_EQ(reports.joined(), dir_.path("in.hex") + ":" + r.report + "|");
    EXPECT_EQ(h->private_data, &marker);
    EXPECT_EQ(h->section_count, 0u);
    EXPECT_EQ(h->start_address, 0u);
    h->private_data = nullptr;
  }
}

// The scan counted each section's bytes; a file that no longer holds them
// gives an error, never more bytes than the section has.
TEST_F(IhexRead, FileChangedAfterTheScan) {
  const std::string original = ihex_line(0, 0, "abcd") + ihex_line(0, 4, "efgh") + end_record;
  const std::string bad_length = "changing.hex: bad section length in ihex_read_section|";
  const std::string internal = "changing.hex: internal error in ihex_read_section|";
  struct row {
    const char* what;
    std::string now;
    std::string report;
  } rows[] = {
      {"longer record", ihex_line(0, 0, "abcdefghij") + end_record, bad_length},
      {"longer second record", ihex_line(0, 0, "abcd") + ihex_line(0, 4, "efghij"), bad_length},
      {"shorter", ihex_line(0, 0, "abcd"), bad_length},
      {"cut inside a record", original.substr(0, original.size() / 2), bad_length},
      {"end record between", ihex_line(0, 0, "abcd") + end_record, internal},
      {"digits gone", ihex_line(0, 0, "abcd") + ":0400040065ZZ676800\r\n", internal},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    changing_file file{original};
    obx_handle h = file.open_descriptor("changing.hex");
    ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
    ASSERT_EQ(h->sections->size, 8u);
    file.bytes = r.now;
    capture_reports reports;
    char buf[8];
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(obx_get_section_contents(h.get(), h->sections, buf, 0, 8));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_EQ(reports.joined(), r.report);
    EXPECT_EQ(h->sections->format_data, nullptr);
    file.bytes = original;
    ASSERT_TRUE(obx_get_section_contents(h.get(), h->sections, buf, 0, 8));
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  }
  // A record that does not start with ':' is reported and read on.
  changing_file file{original};
  obx_handle h = file.open_descriptor("changing.hex");
  ASSERT_TRUE(obx_check_format(h.get(), OBX_FORMAT_OBJECT));
  file.bytes[0] = '?';
  capture_reports reports;
  char buf[8];
  ASSERT_TRUE(obx_get_section_contents(h.get(), h->sections, buf, 0, 8));
  EXPECT_EQ(reports.joined(), "assertion /amiga/Morlane/tarvik/repo/obx/ihex:567|");
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  // A range beyond the section.
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(h->target->get_section_contents(h.get(), h->sections, buf, 4, 5));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

class IhexWrite : public ::testing::Test {
 protected:
  std::string write(std::vector<std::pair<obx_vma, std::string>> blocks, obx_vma start = 0) {
    const std::string path = dir_.path("out.hex");
    obx* out = new_output(path, "ihex");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return "";
    names_.clear();
    for (size_t i = 0; i < blocks.size(); ++i) names_.push_back(".s" + std::to_string(i));
    std::vector<obx_section*> secs;
    for (size_t i = 0; i < blocks.size(); ++i)
      secs.push_back(add_section(out, names_[i].c_str(), blocks[i].first, blocks[i].second));
    obx_set_start_address(out, start);
    for (size_t i = 0; i < blocks.size(); ++i)
      EXPECT_TRUE(write_section(out, secs[i], blocks[i].second));
    if (!close_output(out)) return "";
    return read_file(path);
  }
  scratch_dir dir_{"obx-ihex-w"};
  std::vector<std::string> names_;
};

TEST_F(IhexWrite, RecordsAndOrder) {
  // Hand-checked: 0x02 + 0x01 + 0x00 + 0x00 + 0x61 + 0x62 = 0xc6, and
  // 0x100 - 0xc6 = 0x3a.
  EXPECT_EQ(write({{0x100, "ab"}}),
            ":020100006162"
            "3A\r\n" +
                end_record);
  // Blocks out of order come out in address order, in records of 16.
  EXPECT_EQ(write({{0x300, "z"}, {0x100, counting_bytes(20)}}),
            ihex_line(0, 0x100, counting_bytes(16)) + ihex_line(0, 0x110, counting_bytes(4, 16)) +
                ihex_line(0, 0x300, "z") + end_record);
  // Above 1 MiB after a segment: the segment is reset first.
  EXPECT_EQ(write({{0x1fff8, counting_bytes(4)}, {0x123456, "ab"}}),
            ihex_line(2, 0, bytes_from({0x10, 0})) + ihex_line(0, 0xfff8, counting_bytes(4)) +
                ihex_line(2, 0, bytes_from({0, 0})) + ihex_line(4, 0, bytes_from({0, 0x12})) +
                ihex_line(0, 0x3456, "ab") + end_record);
  // A record never crosses 64 KiB.
  EXPECT_EQ(write({{0x1fffc, counting_bytes(8)}}, 0x100),
            ihex_line(2, 0, bytes_from({0x10, 0})) + ihex_line(0, 0xfffc, counting_bytes(4)) +
                ihex_line(2, 0, bytes_from({0x20, 0})) + ihex_line(0, 0, counting_bytes(4, 4)) +
                ihex_line(3, 0, bytes_from({0, 0, 1, 0})) + end_record);
}

TEST_F(IhexWrite, AddressesBeyond32BitsFailTheClose) {
  struct row {
    const char* what;
    obx_vma address;
    obx_vma start;
    const char* reported;
  } rows[] = {
      {"data", 0x100000000, 0, "0000000100000000"},
      {"data crossing", 0xfffffff0, 0, "0000000100000000"},
      {"start", 0x10, 0x123456789, "0000000123456789"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    capture_reports reports;
    EXPECT_EQ(write({{r.address, counting_bytes(32)}}, r.start), "");
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_EQ(reports.joined(), dir_.path("out.hex") + ": address 0x" + r.reported +
                                    " out of range for Intel Hex file|");
    EXPECT_EQ(read_file(dir_.path("out.hex")), "");
  }
  // Up to 0xffffffff all fits.
  EXPECT_EQ(write({{0xfffffffe, "ab"}}, 0xffffffff),
            ihex_line(4, 0, bytes_from({0xff, 0xff})) + ihex_line(0, 0xfffe, "ab") +
                ihex_line(5, 0, bytes_from({0xff, 0xff, 0xff, 0xff})) + end_record);
}

TEST(IhexVector, ArchitectureAndSections) {
  scratch_dir dir("obx-ihex-arch");
  obx* out = new_output(dir.path("arch.hex"), "ihex");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->target->set_arch_mach(out, 0, 0));
  EXPECT_FALSE(out->target->set_arch_mach(out, 9999, 0));
  EXPECT_TRUE(out->target->set_arch_mach(out, obx_arch_powerpc, 0));
  // Sections without both the allocate and the load flag are not written.
  obx_section* a = add_section(out, ".a", 0x10, "ab", SEC_ALLOC | SEC_HAS_CONTENTS);
  EXPECT_TRUE(write_section(out, a, "ab"));
  EXPECT_TRUE(close_output(out));
  EXPECT_EQ(read_file(dir.path("arch.hex")), end_record);
}

}  // namespace
