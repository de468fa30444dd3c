// Relocation cursors and the discarding pass. The inputs are yaml2obj
// objects linked by the AmigaOS vector, without its relocation scan, up to
// the layout; the client runs the
// discarding pass after the mapping. A
// layout rule discards the sections called gone, so that the cursor's
// answers can be worked out from the fixture: which relocation names which
// symbol, and where that symbol lives.
#include "obx/link/reloc-cursors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/link.h"
#include "obx/link/eh-frame.h"
#include "obx/link/elf-link.h"
#include "obx/link/stabs-link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;
using obx_testing::scratch_dir;

std::string make_object(const scratch_dir& dir, const std::string& name, const std::string& yaml) {
  const std::string src = dir.file(name + ".yaml", yaml);
  const std::string obj = dir.path(name);
  const auto r = run_tool(llvm_tool("yaml2obj") + " " + src + " -o " + obj);
  EXPECT_EQ(r.status, 0) << r.err << yaml;
  return obj;
}

const obx_target* cursor_vec() { return link_client::powerpc_unscanned(); }

link_client::layout cursor_layout() {
  link_client::layout t;
  t.sections.push_back(
      {.name = ".text", .address = 0x10000, .rules = {{.sections = {".text", ".text.keep"}}}});
  t.sections.push_back({.name = ".rodata", .rules = {{.sections = {".rodata.str"}}}});
  t.sections.push_back({.name = ".data", .rules = {{.sections = {".data.tab"}}}});
  t.sections.push_back({.name = ".eh_frame", .rules = {{.sections = {".eh_frame"}, .keep = true}}});
  t.sections.push_back({.name = ".stab", .address = 0, .rules = {{.sections = {".stab"}}}});
  t.sections.push_back({.name = ".stabstr", .address = 0, .rules = {{.sections = {".stabstr"}}}});
  t.discard.push_back({.sections = {".text.gone"}});
  return t;
}

const char* const object_header = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text.keep
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: '4e800020'
  - Name: .text.gone
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: '4e8000204e800020'
)";

// One relocation per case in .data.tab, offsets increasing by 4. l_merge
// lives in a merged section that a test discards by hand; early is a
// global-binding symbol below the first global, which counts as the local
// symbol of its index; late a local-binding one past it, which adding
// passes over. The reader refuses an index beyond the symbol table, so the
// tests put one into the last relocation once it is read.
const std::string cursor_yaml = std::string(object_header) + R"(  - Name: .rodata.str
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_MERGE, SHF_STRINGS ]
    EntSize: 1
    Content: '61626300'
  - Name: .data.tab
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 40
  - Name: .rela.data.tab
    Type: SHT_RELA
    Info: .data.tab
    Relocations:
      - { Offset: 0, Type: R_PPC_ADDR32 }
      - { Offset: 4, Symbol: l_keep, Type: R_PPC_ADDR32 }
      - { Offset: 8, Symbol: l_gone, Type: R_PPC_ADDR32 }
      - { Offset: 12, Symbol: l_merge, Type: R_PPC_ADDR32 }
      - { Offset: 16, Symbol: g_gone, Type: R_PPC_ADDR32 }
      - { Offset: 20, Symbol: g_undef, Type: R_PPC_ADDR32 }
      - { Offset: 24, Symbol: early, Type: R_PPC_ADDR32 }
      - { Offset: 28, Symbol: late, Type: R_PPC_ADDR32 }
      - { Offset: 32, Symbol: l_keep, Type: R_PPC_ADDR32 }
  - Name: .symtab
    Type: SHT_SYMTAB
    Info: 5
Symbols:
  - { Name: l_keep, Section: .text.keep }
  - { Name: l_gone, Section: .text.gone }
  - { Name: l_merge, Section: .rodata.str }
  - { Name: early, Section: .text.gone, Binding: STB_GLOBAL }
  - { Name: g_gone, Section: .text.gone, Binding: STB_GLOBAL, Value: 4 }
  - { Name: g_undef, Binding: STB_GLOBAL }
  - { Name: late, Section: .text.gone }
)";

struct deleted_case {
  obx_vma offset;
  bool deleted;
  const char* what;
};

// In offset order, as the editing passes ask.
const std::vector<deleted_case> deleted_cases = {
    {0, true, "symbol index 0"},
    {4, false, "local symbol of a kept section"},
    {8, true, "local symbol of a discarded section"},
    {12, false, "local symbol of a merged section"},
    {16, true, "global defined in a discarded section"},
    {20, false, "undefined global"},
    {24, true, "global binding below the first global: its local symbol"},
    {28, false, "local binding past the first global: no link symbol"},
    {32, false, "index beyond the symbol table (made so by the test)"},
    {36, false, "no relocation there"},
};

class CursorTest : public testing::Test {
 protected:
  void SetUp() override {
    client_.add_input(make_object(dir_, "cur.o", cursor_yaml));
    ASSERT_TRUE(client_.prepare(cursor_layout(), dir_.path("out")))
        << testing::PrintToString(client_.events());
    input_ = client_.input("cur.o");
    ASSERT_NE(input_, nullptr);
    tab_ = obx_get_section_by_name(input_, ".data.tab");
    ASSERT_NE(tab_, nullptr);
    // The merge pass would leave the merged section so.
    obx_section* str = obx_get_section_by_name(input_, ".rodata.str");
    str->output_section = obx_abs_section_ptr;
    str->info_kind = 2;
  }

  // The relocation at 32 gets symbol index 99 of a table of 8.
  static void beyond_the_table(elf_reloc_cursor* c) {
    ASSERT_EQ(c->end - c->relocs, 9);
    ASSERT_EQ(c->relocs[8].r_offset, 32u);
    c->relocs[8].r_info = (uint64_t{99} << 8) | (c->relocs[8].r_info & 0xff);
  }

  scratch_dir dir_;
  LinkClient client_{cursor_vec(), output_kind::executable};
  obx* input_ = nullptr;
  obx_section* tab_ = nullptr;
};

TEST_F(CursorTest, SymbolHalfCountsAndCaching) {
  elf_file_data* tdata = elf_file_data_of(input_);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep_input_data" : "read for the cursor");
    client_.info().keep_input_data = keep;
    elf_reloc_cursor c;
    ASSERT_TRUE(init_reloc_cookie(&c, &client_.info(), input_));
    EXPECT_EQ(c.input, input_);
    EXPECT_EQ(c.local_symbol_count, 5u);
    EXPECT_EQ(c.global_offset, 5u);
    EXPECT_EQ(c.symbol_shift, 8);
    EXPECT_FALSE(c.mixed_symbol_table);
    EXPECT_EQ(c.symbol_links, tdata->symbol_hashes);
    ASSERT_NE(c.local_symbols, nullptr);
    EXPECT_EQ(c.local_symbols[2].st_shndx, 2u);
    EXPECT_EQ(elf_st_bind(c.local_symbols[4].st_info), STB_GLOBAL);
    EXPECT_EQ(tdata->symtab_header.contents == reinterpret_cast<uint8_t*>(c.local_symbols), keep);
    elf_internal_symbol* first = c.local_symbols;
    fini_reloc_cookie(&c, input_);
    if (keep) {
      // The cache serves the next cursor and is never freed by one.
      ASSERT_TRUE(init_reloc_cookie(&c, &client_.info(), input_));
      EXPECT_EQ(c.local_symbols, first);
      fini_reloc_cookie(&c, input_);
    }
  }

  // A mixed table counts every symbol as local by index.
  tdata->bad_symtab = true;
  elf_reloc_cursor c;
  ASSERT_TRUE(init_reloc_cookie(&c, &client_.info(), input_));
  EXPECT_EQ(c.local_symbol_count, 8u);
  EXPECT_EQ(c.global_offset, 0u);
  EXPECT_TRUE(c.mixed_symbol_table);
  fini_reloc_cookie(&c, input_);
  tdata->bad_symtab = false;
}

TEST_F(CursorTest, RelocationHalf) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep_input_data" : "read for the cursor");
    client_.info().keep_input_data = keep;
    elf_reloc_cursor c;
    ASSERT_TRUE(init_reloc_cookie_for_section(&c, &client_.info(), tab_));
    ASSERT_NE(c.relocs, nullptr);
    EXPECT_EQ(c.current, c.relocs);
    EXPECT_EQ(c.end - c.relocs, 9);
    EXPECT_EQ(c.relocs[3].r_offset, 12u);
    EXPECT_EQ(elf_section_info_of(tab_)->relocs == c.relocs, keep);
    fini_reloc_cookie_for_section(&c, tab_);
    EXPECT_EQ(c.relocs, nullptr);
  }
  // A section without relocations has an empty half.
  obx_section* text = obx_get_section_by_name(input_, ".text.keep");
  elf_reloc_cursor c;
  ASSERT_TRUE(init_reloc_cookie_for_section(&c, &client_.info(), text));
  EXPECT_EQ(c.relocs, nullptr);
  EXPECT_EQ(c.current, nullptr);
  EXPECT_EQ(c.end, nullptr);
  fini_reloc_cookie_for_section(&c, text);
}

TEST_F(CursorTest, UnreadableSymbolsAreReported) {
  elf_file_data* tdata = elf_file_data_of(input_);
  const file_ptr saved = tdata->symtab_header.sh_offset;
  tdata->symtab_header.sh_offset = file_ptr{1} << 40;
  elf_reloc_cursor c;
  EXPECT_FALSE(init_reloc_cookie(&c, &client_.info(), input_));
  EXPECT_FALSE(init_reloc_cookie_for_section(&c, &client_.info(), tab_));
  tdata->symtab_header.sh_offset = saved;
  ASSERT_FALSE(client_.events().empty());
  EXPECT_EQ(client_.events().back().rfind("einfo: link-client: can not read symbols: ", 0), 0u)
      << client_.events().back();
  EXPECT_TRUE(client_.failed());
}

TEST_F(CursorTest, DeletedSymbolTestWalksForward) {
  elf_reloc_cursor c;
  ASSERT_TRUE(init_reloc_cookie_for_section(&c, &client_.info(), tab_));
  beyond_the_table(&c);
  for (const deleted_case& k : deleted_cases)
    EXPECT_EQ(obx_elf_reloc_symbol_deleted_p(k.offset, &c), k.deleted) << k.what;
  // The cursor stays where the search ended: a smaller offset is behind it.
  EXPECT_FALSE(obx_elf_reloc_symbol_deleted_p(8, &c));
  fini_reloc_cookie_for_section(&c, tab_);

  // Asked again from the start, it finds the same relocation twice.
  ASSERT_TRUE(init_reloc_cookie_for_section(&c, &client_.info(), tab_));
  EXPECT_TRUE(obx_elf_reloc_symbol_deleted_p(8, &c));
  EXPECT_TRUE(obx_elf_reloc_symbol_deleted_p(8, &c));
  EXPECT_EQ(c.current->r_offset, 8u);
  fini_reloc_cookie_for_section(&c, tab_);
}

TEST_F(CursorTest, MixedTableRestartsEverySearch) {
  elf_file_data* tdata = elf_file_data_of(input_);
  // The link symbols of a mixed table cover every index.
  std::vector<elf_link_hash_symbol*> links(8, nullptr);
  for (const char* name : {"g_gone", "g_undef"}) {
    obx_link_hash_symbol* h = obx_link_hash_lookup(client_.info().hash, name, false, false, false);
    ASSERT_NE(h, nullptr) << name;
    links[std::strcmp(name, "g_gone") == 0 ? 5 : 6] = reinterpret_cast<elf_link_hash_symbol*>(h);
  }
  elf_link_hash_symbol** saved = tdata->symbol_hashes;
  tdata->bad_symtab = true;
  tdata->symbol_hashes = links.data();
  elf_reloc_cursor c;
  ASSERT_TRUE(init_reloc_cookie_for_section(&c, &client_.info(), tab_));
  beyond_the_table(&c);
  // Backwards, and each twice: every search starts from the first
  // relocation and does not stop at a larger offset.
  for (auto k = deleted_cases.rbegin(); k != deleted_cases.rend(); ++k) {
    bool expected = k->deleted;
    // In a mixed table early is global, and has no link symbol: adding
    // never saw it.
    if (k->offset == 24) expected = false;
    // late, local by binding, is the local symbol it is.
    if (k->offset == 28) expected = true;
    EXPECT_EQ(obx_elf_reloc_symbol_deleted_p(k->offset, &c), expected) << k->what;
    EXPECT_EQ(obx_elf_reloc_symbol_deleted_p(k->offset, &c), expected) << k->what;
  }
  fini_reloc_cookie_for_section(&c, tab_);
  tdata->bad_symtab = false;
  tdata->symbol_hashes = saved;
}

TEST_F(CursorTest, DiscardingNeedsAnElfTableAndTheModernFormat) {
  client_.info().traditional_format = 1;
  EXPECT_FALSE(obx_elf_discard_info(client_.output(), &client_.info()));
  client_.info().traditional_format = 0;
  obx_link_info other = client_.info();
  other.hash = nullptr;
  EXPECT_FALSE(obx_elf_discard_info(client_.output(), &other));
}

constexpr uint8_t N_SO_type = 0x64;

// Stabs of three functions: f_keep (global, kept), f_gone (local, in a
// discarded section) and f_late (local binding past the first global, in
// the discarded section too). The value of each N_FUN is relocated against
// its function.
std::string stab_entry(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08x%02x00%04x%08x", strx, type, desc, value);
  return buf;
}

std::string stabs_yaml() {
  const std::string strings = std::string("\0f.c\0f_keep:F1\0f_gone:f1\0f_late:f1\0", 35);
  std::string stab;
  stab += stab_entry(1, 0, 7, static_cast<uint32_t>(strings.size()));
  stab += stab_entry(1, N_SO_type, 0, 0);
  stab += stab_entry(5, N_FUN, 0, 0);
  stab += stab_entry(0, N_FUN, 0, 4);
  stab += stab_entry(15, N_FUN, 0, 0);
  stab += stab_entry(0, N_FUN, 0, 4);
  stab += stab_entry(25, N_FUN, 0, 0);
  stab += stab_entry(0, N_FUN, 0, 4);
  std::string hex_strings;
  for (char ch : strings) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(ch));
    hex_strings += b;
  }
  return std::string(object_header) + R"(  - Name: .eh_frame
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC ]
    AddressAlign: 4
    Content: '0000001000000000017a5200047c41011b0c01000000001000000018000000000000000400000000'
  - Name: .rela.eh_frame
    Type: SHT_RELA
    Info: .eh_frame
    Relocations:
      - { Offset: 28, Symbol: .text.keep, Type: R_PPC_REL32 }
  - Name: .stab
    Type: SHT_PROGBITS
    AddressAlign: 4
    EntSize: 12
    Content: ')" +
         stab + R"('
  - Name: .rela.stab
    Type: SHT_RELA
    Info: .stab
    Relocations:
      - { Offset: 32, Symbol: f_keep, Type: R_PPC_ADDR32 }
      - { Offset: 56, Symbol: f_gone, Type: R_PPC_ADDR32 }
      - { Offset: 80, Symbol: f_late, Type: R_PPC_ADDR32 }
  - Name: .stabstr
    Type: SHT_STRTAB
    Content: ')" +
         hex_strings + R"('
  - Name: .symtab
    Type: SHT_SYMTAB
    Info: 3
Symbols:
  - { Name: .text.keep, Type: STT_SECTION, Section: .text.keep }
  - { Name: f_gone, Section: .text.gone, Type: STT_FUNC }
  - { Name: f_keep, Section: .text.keep, Type: STT_FUNC, Binding: STB_GLOBAL }
  - { Name: f_late, Section: .text.gone, Type: STT_FUNC, Value: 4 }
)";
}

// Whether each stab of the fixture stayed.
std::vector<bool> stabs_kept(obx* input) {
  obx_section* stab = obx_get_section_by_name(input, ".stab");
  auto* rec = static_cast<stab_section_record*>(elf_section_info_of(stab)->sec_info);
  std::vector<bool> kept;
  if (rec == nullptr) return kept;
  for (int i = 0; i < 8; ++i) kept.push_back(rec->stridxs[i] != removed_stab);
  return kept;
}

TEST(DiscardInfo, StabsOfDiscardedFunctionsGo) {
  scratch_dir dir;
  for (output_kind kind : {output_kind::executable, output_kind::relocatable}) {
    const bool relocatable = kind == output_kind::relocatable;
    SCOPED_TRACE(relocatable ? "relocatable" : "executable");
    LinkClient client(cursor_vec(), kind);
    client.add_input(make_object(dir, "stabs.o", stabs_yaml()));
    ASSERT_TRUE(client.prepare(cursor_layout(), dir.path(relocatable ? "out.o" : "out")))
        << testing::PrintToString(client.events());
    obx* input = client.input("stabs.o");
    // f_gone and its end go; f_late has no link symbol and stays.
    EXPECT_EQ(stabs_kept(input),
              (std::vector<bool>{true, true, true, true, false, false, true, true}));
    // A relocatable link leaves .eh_frame as it is.
    obx_section* eh = obx_get_section_by_name(input, ".eh_frame");
    EXPECT_EQ(eh->info_kind, relocatable ? 0u : 3u);
    EXPECT_EQ(elf_section_info_of(eh)->sec_info == nullptr, relocatable);
    // The FDE's three trailing nops go, and its size rounds up again.
    EXPECT_EQ(eh->size, 40u);
    EXPECT_FALSE(client.failed()) << testing::PrintToString(client.events());
    // Once done, a second pass finds nothing more to drop.
    EXPECT_FALSE(obx_elf_discard_info(client.output(), &client.info()));
  }
}

TEST(DiscardInfo, StabsWithoutRelocationsAreLeftAlone) {
  scratch_dir dir;
  std::string yaml = stabs_yaml();
  const size_t from = yaml.find("  - Name: .rela.stab");
  const size_t to = yaml.find("  - Name: .stabstr");
  yaml.erase(from, to - from);
  LinkClient client(cursor_vec(), output_kind::executable);
  client.add_input(make_object(dir, "stabs.o", yaml));
  ASSERT_TRUE(client.prepare(cursor_layout(), dir.path("out")))
      << testing::PrintToString(client.events());
  EXPECT_EQ(stabs_kept(client.input("stabs.o")), std::vector<bool>(8, true));
}

TEST(DiscardInfo, SecondEhFrameAfterAnEmptyFirst) {
  scratch_dir dir;
  const std::string yaml = std::string(object_header) + R"(  - Name: .eh_frame
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC ]
    AddressAlign: 4
  - Name: '.eh_frame (1)'
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC ]
    AddressAlign: 4
    Content: '0000001000000000017a5200047c41011b0c01000000001000000018000000000000000400000000'
  - Name: .rela.eh_frame
    Type: SHT_RELA
    Info: '.eh_frame (1)'
    Relocations:
      - { Offset: 28, Symbol: .text.keep, Type: R_PPC_REL32 }
Symbols:
  - { Name: .text.keep, Type: STT_SECTION, Section: .text.keep }
)";
  LinkClient client(cursor_vec(), output_kind::executable);
  client.add_input(make_object(dir, "two.o", yaml));
  ASSERT_TRUE(client.prepare(cursor_layout(), dir.path("out")))
      << testing::PrintToString(client.events());
  obx* input = client.input("two.o");
  obx_section* first = obx_get_section_by_name(input, ".eh_frame");
  ASSERT_NE(first, nullptr);
  obx_section* second = obx_get_next_section_by_name(first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->size, 0u);
  EXPECT_EQ(first->info_kind, 0u);
  EXPECT_EQ(second->info_kind, 3u);
  ASSERT_NE(elf_section_info_of(second)->sec_info, nullptr);
  // Its CIE and FDE stay; the FDE without its trailing nops.
  auto* parsed = static_cast<eh_frame_section_info*>(elf_section_info_of(second)->sec_info);
  ASSERT_EQ(parsed->count, 2u);
  EXPECT_FALSE(parsed->entries[0].removed);
  EXPECT_FALSE(parsed->entries[1].removed);
  EXPECT_EQ(parsed->entries[1].size, 17u);
}

}  // namespace
