// Fixing symbol indices of output relocations, and sorting the combined
// dynamic relocation section, on hand-made relocation parts and pieces.
#include "obx/link/elf-reloc-sort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"

namespace {

using elf_test::any_report_contains;
using elf_test::reports;

constexpr uint32_t R_PPC_ADDR32 = 1;
constexpr uint32_t R_PPC_COPY = 19;
constexpr uint32_t R_PPC_JMP_SLOT = 21;
constexpr uint32_t R_PPC_RELATIVE = 22;

// The classes the PowerPC back end gives these types.
elf_reloc_type_class test_class(const obx_link_info*, const obx_section*,
                                const elf_internal_reloc* rela) {
  switch (rela->r_info & 0xff) {
    case R_PPC_RELATIVE:
      return reloc_class_relative;
    case R_PPC_JMP_SLOT:
      return reloc_class_plt;
    case R_PPC_COPY:
      return reloc_class_copy;
    default:
      return reloc_class_normal;
  }
}

struct entry {
  uint32_t offset;
  uint32_t symbol;
  uint32_t type;
  int32_t addend;
  bool operator==(const entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const entry& e) {
  return os << "{0x" << std::hex << e.offset << ", " << std::dec << e.symbol << ", " << e.type
            << ", " << e.addend << "}";
}

std::vector<uint8_t> encode(const std::vector<entry>& entries, bool rela) {
  std::vector<uint8_t> bytes;
  for (const entry& e : entries) {
    uint8_t w[12];
    obx_putb32(e.offset, w);
    obx_putb32(static_cast<uint32_t>(elf32_r_info(e.symbol, e.type)), w + 4);
    obx_putb32(static_cast<uint32_t>(e.addend), w + 8);
    bytes.insert(bytes.end(), w, w + (rela ? 12 : 8));
  }
  return bytes;
}

std::vector<entry> decode(const std::vector<uint8_t>& bytes, bool rela) {
  std::vector<entry> out;
  const size_t size = rela ? 12 : 8;
  for (size_t at = 0; at + size <= bytes.size(); at += size) {
    const uint32_t info = obx_getb32(bytes.data() + at + 4);
    out.push_back({static_cast<uint32_t>(obx_getb32(bytes.data() + at)), info >> 8, info & 0xff,
                   rela ? static_cast<int32_t>(obx_getb32(bytes.data() + at + 8)) : 0});
  }
  return out;
}

// An output of the PowerPC vector, with a back-end record that classes
// relocations as the PowerPC one does, and input pieces that hold their
// bytes in memory as the dynamic object's sections do.
class DynamicRelocSort : public ::testing::Test {
 protected:
  void SetUp() override {
    bed_ = *elf_backend_of_vec(&obx_elf32_amigaos_vec);
    bed_.reloc_type_class = test_class;
    vec_ = obx_elf32_amigaos_vec;
    vec_.backend_data = &bed_;
    path_ = dir_.path("out");
    reopen();
    callbacks_.warning = [](obx_link_info*, const char* text, const char*, obx*, obx_section*,
                            obx_vma) {
      reports().push_back(std::string("warning: ") + text);
      return true;
    };
    info_.callbacks = &callbacks_;
  }
  void TearDown() override { obx_close_all_done(out_); }

  // A fresh output without sections.
  void reopen() {
    if (out_ != nullptr) obx_close_all_done(out_);
    out_ = obx_openw(path_.c_str(), "elf32-amigaos");
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(obx_set_format(out_, OBX_FORMAT_OBJECT));
    out_->target = &vec_;
  }

  static const elf_backend_record* elf_backend_of_vec(const obx_target* vec) {
    return static_cast<const elf_backend_record*>(vec->backend_data);
  }

  // An output section of that name fed by one piece per list of bytes,
  // placed one after the other.
  obx_section* output_section(const char* name, const std::vector<std::vector<uint8_t>>& pieces) {
    obx_section* osec = obx_make_section_anyway_with_flags(
        out_, name, SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_HAS_CONTENTS);
    EXPECT_NE(osec, nullptr);
    obx_vma offset = 0;
    for (const std::vector<uint8_t>& bytes : pieces) {
      contents_.push_back(bytes);
      obx_section& isec = inputs_.emplace_back();
      isec.name = name;
      isec.size = bytes.size();
      isec.contents = contents_.back().data();
      isec.output_section = osec;
      isec.output_offset = offset;
      obx_link_order* lo = obx_new_link_order(out_, osec);
      EXPECT_NE(lo, nullptr);
      lo->kind = obx_indirect_link_order;
      lo->offset = offset;
      lo->size = bytes.size();
      lo->section = &isec;
      offset += bytes.size();
    }
    osec->size = offset;
    return osec;
  }

  // The entries of the output section as its pieces hold them, in order.
  std::vector<entry> entries_of(const obx_section* osec, bool rela) {
    std::vector<uint8_t> all;
    for (auto* lo = static_cast<obx_link_order*>(osec->map_head); lo != nullptr; lo = lo->next)
      all.insert(all.end(), lo->section->contents, lo->section->contents + lo->section->size);
    return decode(all, rela);
  }

  uint64_t sort(obx_section** sorted) { return elf_link_sort_relocs(out_, &info_, sorted); }

  obx_testing::scratch_dir dir_{"link-sort"};
  std::string path_;
  elf_backend_record bed_{};
  obx_target vec_{};
  obx* out_ = nullptr;
  obx_link_info info_{};
  obx_link_callbacks callbacks_{};
  std::deque<std::vector<uint8_t>> contents_;
  std::deque<obx_section> inputs_;
  elf_test::CaptureReports capture_;
};

// Relative relocations first, by offset; then the symbol groups in the
// order of their first relocation, each by offset. The sorted entries fill
// the slots in order across the pieces.
TEST_F(DynamicRelocSort, RelativeFirstThenGroupsBySymbol) {
  const std::vector<entry> first = {{0x200, 1, R_PPC_ADDR32, 4},
                                    {0x300, 0, R_PPC_RELATIVE, 0x1300},
                                    {0x180, 2, R_PPC_ADDR32, 8}};
  const std::vector<entry> second = {{0x100, 1, R_PPC_ADDR32, 12},
                                     {0x50, 0, R_PPC_RELATIVE, 0x1050}};
  obx_section* osec = output_section(".rela.dyn", {encode(first, true), encode(second, true)});
  obx_section* sorted = nullptr;
  EXPECT_EQ(sort(&sorted), 2u);
  EXPECT_EQ(sorted, osec);
  const std::vector<entry> want = {{0x50, 0, R_PPC_RELATIVE, 0x1050},
                                   {0x300, 0, R_PPC_RELATIVE, 0x1300},
                                   {0x100, 1, R_PPC_ADDR32, 12},
                                   {0x200, 1, R_PPC_ADDR32, 4},
                                   {0x180, 2, R_PPC_ADDR32, 8}};
  EXPECT_EQ(entries_of(osec, true), want);
  // The pieces keep their sizes: the first holds the first three slots.
  EXPECT_EQ(decode(contents_[0], true), std::vector<entry>(want.begin(), want.begin() + 3));
  EXPECT_TRUE(reports().empty());
}

// A group is placed by its first offset, not by its symbol index: the
// group of symbol 5 comes before that of symbol 3 when it starts lower.
TEST_F(DynamicRelocSort, GroupsPlacedByTheirFirstOffset) {
  const std::vector<entry> in = {{0x400, 3, R_PPC_ADDR32, 0},
                                 {0x10, 5, R_PPC_ADDR32, 0},
                                 {0x20, 3, R_PPC_ADDR32, 0},
                                 {0x900, 5, R_PPC_ADDR32, 0}};
  obx_section* osec = output_section(".rela.dyn", {encode(in, true)});
  obx_section* sorted = nullptr;
  EXPECT_EQ(sort(&sorted), 0u);
  EXPECT_EQ(sorted, osec) << "sorted even without relative relocations";
  const std::vector<entry> want = {{0x10, 5, R_PPC_ADDR32, 0},
                                   {0x900, 5, R_PPC_ADDR32, 0},
                                   {0x20, 3, R_PPC_ADDR32, 0},
                                   {0x400, 3, R_PPC_ADDR32, 0}};
  EXPECT_EQ(entries_of(osec, true), want);
}

// Within a symbol group: other relocations, then PLT, then copy
// relocations, whatever their offsets.
TEST_F(DynamicRelocSort, CopyAfterPltAfterOthersInAGroup) {
  const std::vector<entry> in = {{0x10, 4, R_PPC_COPY, 0},
                                 {0x20, 4, R_PPC_JMP_SLOT, 0},
                                 {0x30, 4, R_PPC_ADDR32, 0},
                                 {0x08, 0, R_PPC_RELATIVE, 0x99}};
  obx_section* osec = output_section(".rela.dyn", {encode(in, true)});
  obx_section* sorted = nullptr;
  EXPECT_EQ(sort(&sorted), 1u);
  const std::vector<entry> want = {{0x08, 0, R_PPC_RELATIVE, 0x99},
                                   {0x30, 4, R_PPC_ADDR32, 0},
                                   {0x20, 4, R_PPC_JMP_SLOT, 0},
                                   {0x10, 4, R_PPC_COPY, 0}};
  EXPECT_EQ(entries_of(osec, true), want);
}

// An output with only ".rel.dyn" is sorted with 8-byte entries.
TEST_F(DynamicRelocSort, RelOnly) {
  const std::vector<entry> in = {{0x40, 7, R_PPC_ADDR32, 0},
                                 {0x30, 0, R_PPC_RELATIVE, 0},
                                 {0x20, 0, R_PPC_RELATIVE, 0},
                                 {0x10, 6, R_PPC_ADDR32, 0}};
  obx_section* osec = output_section(".rel.dyn", {encode({in[0], in[1]}, false),
                                                  encode({in[2], in[3]}, false)});
  obx_section* sorted = nullptr;
  EXPECT_EQ(sort(&sorted), 2u);
  EXPECT_EQ(sorted, osec);
  const std::vector<entry> want = {{0x20, 0, R_PPC_RELATIVE, 0},
                                   {0x30, 0, R_PPC_RELATIVE, 0},
                                   {0x10, 6, R_PPC_ADDR32, 0},
                                   {0x40, 7, R_PPC_ADDR32, 0}};
  EXPECT_EQ(entries_of(osec, false), want);
}

// Both sections with pieces whose sizes say nothing (multiples of 24):
// RELA is chosen. A piece of REL size only makes it REL.
TEST_F(DynamicRelocSort, BothSectionsVoteOnTheEntrySize) {
  const std::vector<entry> a = {{0x80, 2, R_PPC_ADDR32, 0}, {0x40, 0, R_PPC_RELATIVE, 0}};
  obx_section* rela = output_section(".rela.dyn", {encode(a, true)});
  const std::vector<entry> three = {{0x10, 1, R_PPC_ADDR32, 0},
                                    {0x20, 0, R_PPC_RELATIVE, 0},
                                    {0x30, 0, R_PPC_RELATIVE, 0}};
  obx_section* rel = output_section(".rel.dyn", {encode(three, false)});
  ASSERT_EQ(rel->size, 24u);
  obx_section* sorted = nullptr;
  EXPECT_EQ(sort(&sorted), 1u);
  EXPECT_EQ(sorted, rela);
  EXPECT_EQ(entries_of(rela, true)[0], (entry{0x40, 0, R_PPC_RELATIVE, 0}));
  EXPECT_EQ(entries_of(rel, false), three) << "the other section is left alone";

  // Now a REL-only piece in .rel.dyn decides for it.
  contents_.push_back(encode({{0x50, 0, R_PPC_RELATIVE, 0}}, false));
  obx_section& extra = inputs_.emplace_back();
  extra.size = 8;
  extra.contents = contents_.back().data();
  obx_link_order* lo = obx_new_link_order(out_, rel);
  lo->kind = obx_indirect_link_order;
  lo->offset = 24;
  lo->size = 8;
  lo->section = &extra;
  rel->size = 32;
  sorted = nullptr;
  EXPECT_EQ(sort(&sorted), 3u);
  EXPECT_EQ(sorted, rel);
  EXPECT_EQ(entries_of(rel, false).back(), (entry{0x10, 1, R_PPC_ADDR32, 0}));
  EXPECT_TRUE(reports().empty());
}

// Sizes that cannot be sorted: a REL-only piece (16 bytes) in .rela.dyn
// and a RELA-only one (36 bytes) in .rel.dyn; a piece of 20 bytes, which
// is neither. Each reports, sets error 5 and sorts nothing.
TEST_F(DynamicRelocSort, UnsortableSizes) {
  struct size_case {
    uint64_t rela_piece;
    uint64_t rel_piece;
    const char* message;
  };
  const size_case cases[] = {
      {16, 36, "Unable to sort relocs - they are in more than one size"},
      {20, 24, "Unable to sort relocs - they are of an unknown size"},
      {24, 20, "Unable to sort relocs - they are of an unknown size"},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.message);
    reports().clear();
    reopen();
    std::vector<uint8_t> rela_bytes(c.rela_piece, 0x11);
    std::vector<uint8_t> rel_bytes(c.rel_piece, 0x22);
    output_section(".rela.dyn", {rela_bytes});
    output_section(".rel.dyn", {rel_bytes});
    obx_set_error(obx_error_no_error);
    obx_section* sorted = nullptr;
    EXPECT_EQ(sort(&sorted), 0u);
    EXPECT_EQ(sorted, nullptr);
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0], path_ + ": " + c.message);
    EXPECT_EQ(contents_[contents_.size() - 2], rela_bytes);
    EXPECT_EQ(contents_.back(), rel_bytes);
  }
}

// Nothing to sort: no section, an empty one, pieces that do not add up to
// the section, a piece without contents in memory, and a piece placed
// past the section's end. Nothing is written, and no error is set.
TEST_F(DynamicRelocSort, NothingSorted) {
  obx_set_error(obx_error_no_error);
  obx_section* sorted = nullptr;
  EXPECT_EQ(sort(&sorted), 0u);
  EXPECT_EQ(sorted, nullptr);

  output_section(".rela.dyn", {});
  EXPECT_EQ(sort(&sorted), 0u);
  EXPECT_EQ(sorted, nullptr);
  reopen();

  const std::vector<entry> in = {{0x40, 7, R_PPC_ADDR32, 0}, {0x30, 0, R_PPC_RELATIVE, 0}};
  const std::vector<uint8_t> bytes = encode(in, true);
  obx_section* osec = output_section(".rela.dyn", {bytes});
  osec->size = 36;
  EXPECT_EQ(sort(&sorted), 0u) << "pieces of 24 bytes in a section of 36";
  osec->size = 24;

  inputs_.back().contents = nullptr;
  EXPECT_EQ(sort(&sorted), 0u) << "no contents in memory";
  inputs_.back().contents = contents_.back().data();

  static_cast<obx_link_order*>(osec->map_head)->offset = 12;
  EXPECT_EQ(sort(&sorted), 0u) << "a piece reaching past the section";
  EXPECT_EQ(sorted, nullptr);
  EXPECT_EQ(contents_.back(), bytes);
  EXPECT_EQ(obx_get_error(), obx_error_no_error);
  EXPECT_TRUE(reports().empty());
}

// The symbol indices of relocations written against global symbols become
// the symbols' output indices; entries without a symbol keep theirs, and
// so does one whose symbol has no index (after the consistency report).
TEST(ElfLinkAdjustRelocs, OutputIndicesGoIntoInfo) {
  elf_test::CaptureReports capture;
  obx_testing::scratch_dir dir("link-adjust");
  const std::string path = dir.path("out");
  obx* out = obx_openw(path.c_str(), "elf32-amigaos");
  ASSERT_NE(out, nullptr);
  for (const bool rela : {true, false}) {
    SCOPED_TRACE(rela);
    reports().clear();
    std::vector<uint8_t> bytes = encode({{0x10, 0, R_PPC_ADDR32, 5},
                                         {0x20, 9, R_PPC_JMP_SLOT, 6},
                                         {0x30, 0, R_PPC_ADDR32, 7},
                                         {0x40, 0, R_PPC_COPY, 8}},
                                        rela);
    elf_internal_section_header hdr{};
    hdr.sh_type = rela ? SHT_RELA : SHT_REL;
    hdr.sh_entsize = rela ? 12 : 8;
    hdr.sh_size = bytes.size();
    hdr.contents = bytes.data();
    elf_link_hash_symbol a{};
    a.output_index = 0x123456;
    elf_link_hash_symbol b{};
    b.output_index = 3;
    elf_link_hash_symbol unindexed{};
    unindexed.output_index = -2;
    elf_link_hash_symbol* slots[] = {&a, nullptr, &b, &unindexed};
    elf_reloc_header_record part{&hdr, 4, 0, slots};
    elf_link_adjust_relocs(out, &part);
    const std::vector<entry> want = {{0x10, 0x123456, R_PPC_ADDR32, rela ? 5 : 0},
                                     {0x20, 9, R_PPC_JMP_SLOT, rela ? 6 : 0},
                                     {0x30, 3, R_PPC_ADDR32, rela ? 7 : 0},
                                     {0x40, 0, R_PPC_COPY, rela ? 8 : 0}};
    EXPECT_EQ(decode(bytes, rela), want);
    EXPECT_TRUE(any_report_contains("assertion"));

    // A count beyond the sized contents touches nothing past them.
    part.count = 6;
    hdr.sh_size = 2 * hdr.sh_entsize;
    a.output_index = 1;
    b.output_index = 2;
    elf_link_adjust_relocs(out, &part);
    EXPECT_EQ(decode(bytes, rela)[0].symbol, 1u);
    EXPECT_EQ(decode(bytes, rela)[2].symbol, 3u) << "past the sized part";
  }
  obx_close_all_done(out);
}

// An entry size that is neither REL nor RELA ends the process.
TEST(ElfLinkAdjustRelocsDeathTest, UnknownEntrySize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto adjust = [] {
    obx* out = obx_openw("/dev/null", "elf32-amigaos");
    std::vector<uint8_t> bytes(16);
    elf_internal_section_header hdr{};
    hdr.sh_entsize = 16;
    hdr.sh_size = 16;
    hdr.contents = bytes.data();
    elf_link_hash_symbol h{};
    elf_link_hash_symbol* slots[] = {&h};
    elf_reloc_header_record part{&hdr, 1, 0, slots};
    elf_link_adjust_relocs(out, &part);
  };
  EXPECT_EXIT(adjust(), ::testing::ExitedWithCode(1), "elf_link_adjust_relocs");
}

}  // namespace
