// Reading relocations for the link, the output relocation helpers, the
// per-section dynamic relocation sections and the small hooks of the
// records and vectors.
#include "obx/link/elf-relocs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf.h"
#include "obx/elf/elf32-gen.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/powerpc/elf32-ppc-vxworks.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"

namespace {

using elf_test::any_report_contains;
using elf_test::Opened;
using elf_test::reports;

// One relocation as llvm-readelf prints it: offset, info and addend.
struct listed_reloc {
  uint64_t offset;
  uint64_t info;
  int64_t addend;
};

// The entries of one relocation section, from llvm-readelf -r.
std::vector<listed_reloc> llvm_relocs(const std::string& file, const std::string& section) {
  const std::string out = elf_test::run(elf_test::llvm("llvm-readelf") + " -r " + file);
  std::vector<listed_reloc> rels;
  bool in = false;
  for (const std::string& line : elf_test::lines(out)) {
    if (line.rfind("Relocation section", 0) == 0) {
      in = line.find("'" + section + "'") != std::string::npos;
      continue;
    }
    const std::vector<std::string> w = elf_test::words(line);
    if (!in || w.size() < 3 || w[0] == "Offset") continue;
    listed_reloc r{std::stoull(w[0], nullptr, 16), std::stoull(w[1], nullptr, 16), 0};
    // A RELA line ends with "sym + addend" or "addend".
    if (section.rfind(".rela", 0) == 0) {
      const std::string& last = w.back();
      const bool minus = w.size() >= 2 && w[w.size() - 2] == "-";
      r.addend = static_cast<int64_t>(std::stoull(last, nullptr, 16));
      if (minus) r.addend = -r.addend;
    }
    rels.push_back(r);
  }
  return rels;
}

class ElfLinkReadRelocs : public elf_test::FilesSuite<ElfLinkReadRelocs> {
 protected:
  static void SetUpTestSuite() {
    FilesSuite::SetUpTestSuite();
    // .data with a REL and a RELA section, three symbols (four entries with
    // the null one).
    yaml("both.o", header() + R"(
  - Name: .rel.data
    Type: SHT_REL
    Info: .data
    Relocations:
      - Offset: 0x4
        Symbol: a
        Type: R_PPC_ADDR32
      - Offset: 0x8
        Symbol: b
        Type: R_PPC_ADDR16_LO
  - Name: .rela.data
    Type: SHT_RELA
    Info: .data
    Relocations:
      - Offset: 0x0
        Symbol: c
        Type: R_PPC_ADDR32
        Addend: 16
      - Offset: 0xc
        Symbol: a
        Type: R_PPC_REL24
        Addend: -4
      - Offset: 0x10
        Symbol: b
        Type: R_PPC_ADDR16_HA
        Addend: 0x1234
)" + symbols());
    for (int index : {3, 4}) {
      yaml("index" + std::to_string(index) + ".o", header() + R"(
  - Name: .rela.data
    Type: SHT_RELA
    Info: .data
    Relocations:
      - Offset: 0x0
        Symbol: a
        Type: R_PPC_ADDR32
      - Offset: 0x8
        Symbol: )" + std::to_string(index) + R"(
        Type: R_PPC_ADDR32
)" + symbols());
    }
    // No symbol table at all: the relocation section links to nothing.
    yaml("nosyms.o", header() + R"(
  - Name: .rel.data
    Type: SHT_REL
    Info: .data
    Link: 0
    Relocations:
      - Offset: 0x4
        Symbol: 0
        Type: R_PPC_ADDR32
      - Offset: 0x10
        Symbol: 0
        Type: R_PPC_ADDR32
  - Name: .rel.text
    Type: SHT_REL
    Info: .data
    Link: 0
    Relocations:
      - Offset: 0x4
        Symbol: 0
        Type: R_PPC_ADDR32
      - Offset: 0xc
        Symbol: 5
        Type: R_PPC_ADDR32
)");
  }

  static std::string header() {
    return R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Content: "0000000000000000000000000000000000000000"
  - Name: .comment
    Type: SHT_PROGBITS
    Content: "00"
)";
  }
  static std::string symbols() {
    return R"(Symbols:
  - Name: a
    Section: .data
    Binding: STB_GLOBAL
  - Name: b
    Section: .data
    Value: 4
    Binding: STB_GLOBAL
  - Name: c
    Binding: STB_GLOBAL
)";
  }

  // The header of the named section as the reader kept it.
  static elf_internal_section_header* header_named(obx* aobx, const char* name) {
    elf_file_data* tdata = elf_file_data_of(aobx);
    for (uint32_t i = 1; i < tdata->section_count; ++i) {
      elf_internal_section_header* h = tdata->section_headers[i];
      const char* n = obx_elf_string_from_elf_section(aobx, tdata->header.e_shstrndx, h->sh_name);
      if (n != nullptr && std::string(n) == name) return h;
    }
    return nullptr;
  }
};

// Both relocation sections of one section land in one array, REL first,
// as llvm-readelf lists them; with keep the array stays cached and a
// second read returns it without going back to the file.
TEST_F(ElfLinkReadRelocs, RelBeforeRelaAndCached) {
  Opened in(path("both.o"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(in.ok());
  obx_section* data = obx_get_section_by_name(in.get(), ".data");
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->reloc_count, 5u);

  std::vector<listed_reloc> expected = llvm_relocs(path("both.o"), ".rel.data");
  const std::vector<listed_reloc> rela = llvm_relocs(path("both.o"), ".rela.data");
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(rela.size(), 3u);
  expected.insert(expected.end(), rela.begin(), rela.end());

  elf_internal_reloc* rels = _obx_elf_link_read_relocs(in.get(), data, nullptr, nullptr, true);
  ASSERT_NE(rels, nullptr);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rels[i].r_offset, expected[i].offset);
    EXPECT_EQ(rels[i].r_info, expected[i].info);
    EXPECT_EQ(rels[i].r_addend, expected[i].addend);
  }
  EXPECT_EQ(rels[4].r_addend, 0x1234);
  EXPECT_EQ(elf_section_info_of(data)->relocs, rels);

  // Without keep: a fresh host copy of the same entries.
  elf_section_info* esd = elf_section_info_of(data);
  esd->relocs = nullptr;
  elf_internal_reloc* copy = _obx_elf_link_read_relocs(in.get(), data, nullptr, nullptr, false);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, rels);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(copy[i].r_info, rels[i].r_info);
  EXPECT_EQ(esd->relocs, nullptr);
  std::free(copy);
  esd->relocs = rels;

  // The cached array even when the file could no longer be read.
  const file_ptr saved = esd->rel.header->sh_offset;
  esd->rel.header->sh_offset = 0x7fffffff;
  EXPECT_EQ(_obx_elf_link_read_relocs(in.get(), data, nullptr, nullptr, true), rels);
  esd->rel.header->sh_offset = saved;

  // A section without relocations has none.
  EXPECT_EQ(_obx_elf_link_read_relocs(in.get(), obx_get_section_by_name(in.get(), ".comment"),
                                      nullptr, nullptr, true),
            nullptr);
  EXPECT_TRUE(reports().empty());
}

// Buffers of the caller are used as they are.
TEST_F(ElfLinkReadRelocs, CallerBuffers) {
  Opened in(path("both.o"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(in.ok());
  obx_section* data = obx_get_section_by_name(in.get(), ".data");
  std::vector<uint8_t> external(8 * 2 + 12 * 3);
  std::vector<elf_internal_reloc> internal(5);
  EXPECT_EQ(_obx_elf_link_read_relocs(in.get(), data, external.data(), internal.data(), false),
            internal.data());
  EXPECT_EQ(internal[2].r_addend, 16);
  EXPECT_EQ(elf32_r_sym(internal[2].r_info), 3u);
  // The REL part's bytes, then the RELA part's.
  EXPECT_EQ(obx_getb32(external.data()), 4u);
  EXPECT_EQ(obx_getb32(external.data() + 16 + 12 + 8), 0xfffffffcu);
}

// An index equal to the symbol count is refused, the one below accepted.
TEST_F(ElfLinkReadRelocs, SymbolIndexBounds) {
  struct index_case {
    const char* file;
    bool ok;
  };
  for (const index_case& c : {index_case{"index3.o", true}, index_case{"index4.o", false}}) {
    SCOPED_TRACE(c.file);
    reports().clear();
    obx_set_error(obx_error_no_error);
    Opened in(path(c.file), &obx_elf32_amigaos_vec);
    ASSERT_TRUE(in.ok());
    obx_section* data = obx_get_section_by_name(in.get(), ".data");
    elf_internal_reloc* rels = _obx_elf_link_read_relocs(in.get(), data, nullptr, nullptr, true);
    if (c.ok) {
      ASSERT_NE(rels, nullptr);
      EXPECT_EQ(elf32_r_sym(rels[1].r_info), 3u);
      EXPECT_TRUE(reports().empty());
      continue;
    }
    EXPECT_EQ(rels, nullptr);
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    // Nothing is cached after a failure.
    EXPECT_EQ(elf_section_info_of(data)->relocs, nullptr);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0], path(c.file) +
                                ": bad reloc symbol index (0x4 >= 0x4) for offset 0x8 in section"
                                " `.data'");
  }
}

// Without a symbol table only index 0 is valid; the message shows the
// offset of the bad entry.
TEST_F(ElfLinkReadRelocs, NoSymbolTable) {
  Opened in(path("nosyms.o"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in.tdata()->symtab_header.sh_size, 0u);
  obx_section* data = obx_get_section_by_name(in.get(), ".data");

  elf_internal_section_header* zeros = header_named(in.get(), ".rel.data");
  ASSERT_NE(zeros, nullptr);
  std::vector<uint8_t> external(zeros->sh_size);
  std::vector<elf_internal_reloc> internal(2);
  EXPECT_TRUE(
      elf_link_read_relocs_from_section(in.get(), data, zeros, external.data(), internal.data()));
  EXPECT_EQ(internal[1].r_offset, 0x10u);
  EXPECT_TRUE(reports().empty());

  elf_internal_section_header* five = header_named(in.get(), ".rel.text");
  ASSERT_NE(five, nullptr);
  EXPECT_FALSE(
      elf_link_read_relocs_from_section(in.get(), data, five, external.data(), internal.data()));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0], path("nosyms.o") +
                              ": non-zero symbol index (0x5) for offset 0xc in section `.data'"
                              " when the object file has no symbol table");
}

// Entry sizes that are neither REL nor RELA, read failures, and
// relocation sections holding more entries than the section counts.
TEST_F(ElfLinkReadRelocs, RefusedHeaders) {
  Opened in(path("both.o"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(in.ok());
  obx_section* data = obx_get_section_by_name(in.get(), ".data");
  elf_section_info* esd = elf_section_info_of(data);
  std::vector<uint8_t> external(64);
  std::vector<elf_internal_reloc> internal(8);

  elf_internal_section_header odd = *esd->rel.header;
  odd.sh_entsize = 16;
  EXPECT_FALSE(
      elf_link_read_relocs_from_section(in.get(), data, &odd, external.data(), internal.data()));
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);

  // A part entry at the end is no entry: nothing is written for it.
  elf_internal_section_header part = *esd->rel.header;
  part.sh_size = 12;
  internal[1].r_info = 0xabcdef;
  EXPECT_TRUE(
      elf_link_read_relocs_from_section(in.get(), data, &part, external.data(), internal.data()));
  EXPECT_EQ(internal[1].r_info, 0xabcdefu);

  // Past the end of the file.
  elf_internal_section_header far = *esd->rel.header;
  far.sh_offset = 1 << 20;
  EXPECT_FALSE(
      elf_link_read_relocs_from_section(in.get(), data, &far, external.data(), internal.data()));

  // The array is sized by the section's count; headers holding more
  // entries are refused before anything is read.
  data->reloc_count = 4;
  EXPECT_EQ(_obx_elf_link_read_relocs(in.get(), data, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  // A size the file cannot hold is refused before the buffer is made.
  data->reloc_count = 5;
  const uint64_t saved = esd->rela.header->sh_size;
  esd->rela.header->sh_size = uint64_t{1} << 40;
  esd->rela.header->sh_entsize = uint64_t{1} << 40;
  EXPECT_EQ(_obx_elf_link_read_relocs(in.get(), data, nullptr, nullptr, true), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
  esd->rela.header->sh_size = saved;
  esd->rela.header->sh_entsize = 12;
  EXPECT_EQ(esd->relocs, nullptr);
}

// An output descriptor with one section, whose relocation parts a test
// sets up itself.
class OutputRelocs : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path("out.o");
    out_ = obx_openw(path_.c_str(), "elf32-amigaos");
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(obx_set_format(out_, OBX_FORMAT_OBJECT));
    osec_ = obx_make_section_anyway_with_flags(out_, ".data", SEC_ALLOC | SEC_HAS_CONTENTS);
    ASSERT_NE(osec_, nullptr);
    in_ = obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_READ, "in.o");
    isec_.name = ".data";
    isec_.owner = in_;
    isec_.output_section = osec_;
  }
  void TearDown() override {
    elf_section_info* esd = elf_section_info_of(osec_);
    std::free(esd->rel.link_symbols);
    std::free(esd->rela.link_symbols);
    obx_close_all_done(out_);
    _obx_delete_obx(in_);
  }

  obx_testing::scratch_dir dir_{"link-relocs"};
  std::string path_;
  obx* out_ = nullptr;
  obx* in_ = nullptr;
  obx_section* osec_ = nullptr;
  obx_section isec_{};
  elf_test::CaptureReports capture_;
};

// An output part is sized for its count: zeroed contents, and one
// link-symbol slot per relocation.
TEST_F(OutputRelocs, SizedForTheCount) {
  elf_internal_section_header hdr{};
  hdr.sh_entsize = 12;
  elf_reloc_header_record part{&hdr, 3, 0, nullptr};
  ASSERT_TRUE(_obx_elf_link_size_reloc_section(out_, &part));
  EXPECT_EQ(hdr.sh_size, 36u);
  ASSERT_NE(hdr.contents, nullptr);
  for (size_t i = 0; i < 36; ++i) EXPECT_EQ(hdr.contents[i], 0);
  ASSERT_NE(part.link_symbols, nullptr);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(part.link_symbols[i], nullptr);
  std::free(part.link_symbols);

  elf_internal_section_header none{};
  none.sh_entsize = 8;
  elf_reloc_header_record empty{&none, 0, 0, nullptr};
  EXPECT_TRUE(_obx_elf_link_size_reloc_section(out_, &empty));
  EXPECT_EQ(none.sh_size, 0u);
  EXPECT_EQ(empty.link_symbols, nullptr);
}

// Relocations go to the part of the input's entry size, one call after the
// other; an output without such a part is a size mismatch.
TEST_F(OutputRelocs, CopiedIntoThePartOfTheirSize) {
  elf_section_info* esd = elf_section_info_of(osec_);
  elf_internal_section_header rel{};
  rel.sh_entsize = 8;
  esd->rel = {&rel, 0, 0, nullptr};
  elf_internal_section_header rela{};
  rela.sh_entsize = 12;
  esd->rela = {&rela, 3, 0, nullptr};
  ASSERT_TRUE(_obx_elf_link_size_reloc_section(out_, &esd->rela));
  esd->rela.count = 0;

  elf_internal_section_header input_hdr{};
  input_hdr.sh_entsize = 12;
  input_hdr.sh_size = 24;
  elf_internal_reloc relocs[] = {{0x10, elf32_r_info(2, 1), -8}, {0x20, elf32_r_info(5, 4), 0x44}};
  ASSERT_TRUE(_obx_elf_link_output_relocs(out_, &isec_, &input_hdr, relocs, nullptr));
  EXPECT_EQ(esd->rela.count, 2u);
  EXPECT_EQ(esd->rel.count, 0u);
  input_hdr.sh_size = 12;
  relocs[0] = {0x30, elf32_r_info(7, 10), 1};
  ASSERT_TRUE(_obx_elf_link_output_relocs(out_, &isec_, &input_hdr, relocs, nullptr));
  EXPECT_EQ(esd->rela.count, 3u);
  const uint32_t expected[] = {0x10, 0x201, 0xfffffff8, 0x20, 0x504, 0x44, 0x30, 0x70a, 1};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(obx_getb32(rela.contents + 4 * i), expected[i]) << i;

  // The part is full: nothing more is written past it.
  EXPECT_FALSE(_obx_elf_link_output_relocs(out_, &isec_, &input_hdr, relocs, nullptr));
  EXPECT_EQ(esd->rela.count, 3u);
  EXPECT_TRUE(any_report_contains("assertion"));
  reports().clear();

  // 12-byte entries into an output with only a REL part.
  std::free(esd->rela.link_symbols);
  esd->rela = {};
  EXPECT_FALSE(_obx_elf_link_output_relocs(out_, &isec_, &input_hdr, relocs, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0], path_ + ": relocation size mismatch in in.o section .data");
}

// Single dynamic relocations go to the next free slot; one that does not
// fit is reported and not written.
TEST_F(OutputRelocs, AppendedInTurn) {
  for (const bool rela : {true, false}) {
    SCOPED_TRACE(rela);
    const size_t size = rela ? 12 : 8;
    std::vector<uint8_t> bytes(2 * size + 4, 0xee);
    obx_section s{};
    s.name = rela ? ".rela.dyn" : ".rel.dyn";
    s.contents = bytes.data();
    s.size = 2 * size;
    const elf_internal_reloc r1{0x100, elf32_r_info(1, 22), 0x40};
    const elf_internal_reloc r2{0x104, elf32_r_info(0, 22), -1};
    auto append = rela ? elf_append_rela : elf_append_rel;
    EXPECT_TRUE(append(out_, &s, &r1));
    EXPECT_TRUE(append(out_, &s, &r2));
    EXPECT_EQ(s.reloc_count, 2u);
    EXPECT_EQ(obx_getb32(bytes.data()), 0x100u);
    EXPECT_EQ(obx_getb32(bytes.data() + 4), 0x116u);
    EXPECT_EQ(obx_getb32(bytes.data() + size), 0x104u);
    if (rela) EXPECT_EQ(obx_getb32(bytes.data() + 20), 0xffffffffu);
    reports().clear();
    EXPECT_FALSE(append(out_, &s, &r1));
    EXPECT_EQ(s.reloc_count, 2u);
    EXPECT_TRUE(any_report_contains("assertion"));
    for (size_t i = 2 * size; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xee) << i;
    // A section that sizing removed (no contents) takes nothing.
    obx_section removed{};
    removed.size = 2 * size;
    reports().clear();
    EXPECT_FALSE(append(out_, &removed, &r1));
    EXPECT_EQ(removed.reloc_count, 0u);
    EXPECT_TRUE(any_report_contains("assertion"));
  }
}

// ".rela" or ".rel" and the section's name; the section is made once,
// allocated and loaded only for an allocated section, and recorded.
TEST_F(ElfLinkReadRelocs, DynamicRelocSections) {
  Opened in(path("both.o"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(in.ok());
  obx* dynobj = in.get();
  obx_section* data = obx_get_section_by_name(dynobj, ".data");
  obx_section* comment = obx_get_section_by_name(dynobj, ".comment");

  EXPECT_STREQ(get_dynamic_reloc_section_name(dynobj, data, true), ".rela.data");
  EXPECT_STREQ(get_dynamic_reloc_section_name(dynobj, data, false), ".rel.data");
  EXPECT_EQ(_obx_elf_get_dynamic_reloc_section(dynobj, data, true), nullptr);

  const uint32_t count = dynobj->section_count;
  obx_section* s = _obx_elf_make_dynamic_reloc_section(data, dynobj, 2, dynobj, true);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, ".rela.data");
  EXPECT_EQ(s->flags, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_READONLY | SEC_IN_MEMORY |
                          SEC_LINKER_CREATED);
  EXPECT_EQ(s->alignment_power, 2u);
  EXPECT_EQ(dynobj->section_count, count + 1);
  EXPECT_EQ(elf_section_info_of(data)->dynamic_reloc_section, s);
  EXPECT_EQ(_obx_elf_make_dynamic_reloc_section(data, dynobj, 3, dynobj, true), s);
  EXPECT_EQ(_obx_elf_get_dynamic_reloc_section(dynobj, data, true), s);
  EXPECT_EQ(dynobj->section_count, count + 1);
  EXPECT_EQ(s->alignment_power, 2u);

  obx_section* n = _obx_elf_make_dynamic_reloc_section(comment, dynobj, 2, dynobj, true);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->name, ".rela.comment");
  EXPECT_EQ(n->flags, SEC_HAS_CONTENTS | SEC_READONLY | SEC_IN_MEMORY | SEC_LINKER_CREATED);

  // Another section of the same name finds the linker-made one by name and
  // records it; the input's own ".rela.data" is not linker-made.
  obx_section twin{};
  twin.name = ".data";
  elf_section_info twin_data{};
  twin.format_data = &twin_data;
  EXPECT_EQ(_obx_elf_get_dynamic_reloc_section(dynobj, &twin, true), s);
  EXPECT_EQ(twin_data.dynamic_reloc_section, s);
  obx_section nameless{};
  elf_section_info nameless_data{};
  nameless.format_data = &nameless_data;
  EXPECT_EQ(get_dynamic_reloc_section_name(dynobj, &nameless, true), nullptr);
  EXPECT_EQ(_obx_elf_make_dynamic_reloc_section(&nameless, dynobj, 2, dynobj, true), nullptr);
}

// The type copy works on ELF tables only, found through the output's
// table; every ELF vector holds it.
TEST(ElfLinkSymbolType, CopiedOnElfTablesOnly) {
  obx_testing::obx_ptr out(obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
  obx_link_hash_table* table = _obx_elf_link_hash_table_create(out.get());
  ASSERT_NE(table, nullptr);
  elf_link_hash_symbol src{};
  src.elf_type = STT_GNU_IFUNC;
  src.target_internal = 7;
  elf_link_hash_symbol dst{};
  dst.elf_type = STT_OBJECT;

  out->link_table = nullptr;
  _obx_elf_copy_link_hash_symbol_type(out.get(), &dst.root, &src.root);
  EXPECT_EQ(dst.elf_type, STT_OBJECT);
  table->kind = obx_generic_link_hash_table;
  out->link_table = table;
  _obx_elf_copy_link_hash_symbol_type(out.get(), &dst.root, &src.root);
  EXPECT_EQ(dst.elf_type, STT_OBJECT);
  EXPECT_EQ(dst.target_internal, 0);
  table->kind = obx_elf_link_hash_table;
  _obx_elf_copy_link_hash_symbol_type(out.get(), &dst.root, &src.root);
  EXPECT_EQ(dst.elf_type, STT_GNU_IFUNC);
  EXPECT_EQ(dst.target_internal, 7);
  out->link_table = nullptr;
  obx_elf32_amigaos_vec.link_hash_table_free(table);

  for (const obx_target* vec :
       {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec, &obx_elf32_powerpcle_vec,
        &obx_elf32_little_generic_vec, &obx_elf32_big_generic_vec, &obx_elf32_powerpc_freebsd_vec,
        &obx_elf32_powerpc_vxworks_vec}) {
    SCOPED_TRACE(vec->name);
    EXPECT_TRUE(vec->copy_link_hash_symbol_type == _obx_elf_copy_link_hash_symbol_type);
  }
}

// A GOT entry is one address in every record; all but VxWorks copy
// relocations with the generic writer, VxWorks with its own.
TEST(ElfLinkRecords, GotEntrySizeAndRelocationCopy) {
  struct record_case {
    const elf_backend_record* bed;
    bool emits;
  };
  const record_case cases[] = {{&elf32_amigaos::elf32_bed, true},
                               {&elf32_ppc::elf32_bed, true},
                               {&elf32_ppc::elf32_powerpc_fbsd_bed, true},
                               {&elf32_ppc::ppc_elf_vxworks_bed, false},
                               {&elf32_gen::elf32_bed, true}};
  obx_testing::obx_ptr out(obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
  for (const record_case& c : cases) {
    EXPECT_TRUE(c.bed->got_elt_size == _obx_elf_default_got_elt_size);
    EXPECT_EQ(c.bed->got_elt_size(out.get(), nullptr, nullptr, nullptr, 0), 4u);
    EXPECT_EQ(c.bed->emit_relocs == _obx_elf_link_output_relocs, c.emits);
    if (!c.emits) EXPECT_TRUE(c.bed->emit_relocs == elf_vxworks_emit_relocs);
  }
}

}  // namespace
