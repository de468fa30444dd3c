// The ELF writer's rules one by one: section types and flags, numbering,
// the symbol table (order, bindings, common blocks, names), relocation
// sections, group contents, links between sections, the write path's
// failures and its messages. Files are read back with a reader of the
// tests' own and checked by LLVM's tools.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-write-test-support.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

using namespace elf_write_test;

ElfImage read_back(const std::string& path) {
  ElfImage img = parse_elf(read_file(path));
  EXPECT_TRUE(img.ok) << path;
  return img;
}

const ElfSymbol* find_symbol(const ElfImage& img, const std::string& name) {
  for (const ElfSymbol& s : img.symbols)
    if (s.name == name) return &s;
  return nullptr;
}

class ElfWriteRules : public testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.file(name); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// Type from the section flags, alignment from the alignment power, and
// the flag bits from the section flags on top of what the header had.
TEST_F(ElfWriteRules, SectionTypesFlagsAndAlignment) {
  const std::string file = path("types.o");
  {
    Output out(file);
    out.section(".bss", SEC_ALLOC, 16, 3);
    out.section("loaded", SEC_ALLOC | SEC_LOAD, 8, 0);
    out.section("note", SEC_READONLY | SEC_HAS_CONTENTS, 4, 1);
    obx_section* merged = out.section(".rodata.str", rodata_flags | SEC_MERGE | SEC_STRINGS, 6, 0);
    merged->entry_size = 1;
    out.section("gone", SEC_READONLY | SEC_HAS_CONTENTS | SEC_EXCLUDE, 4, 0);
    obx_section* vle = out.section("preset", text_flags, 4);
    elf_section_info_of(vle)->header.sh_flags = 0x10000000;
    out.section(".tdata", data_flags | SEC_THREAD_LOCAL, 4);
    out.section(".tags", SEC_ALLOC | SEC_READONLY | SEC_SORT_ENTRIES, 0, 0);
    ASSERT_TRUE(out.close());
  }
  ElfImage img = read_back(file);
  struct Want {
    const char* name;
    uint32_t type, flags, align, entsize;
  };
  const Want wants[] = {
      {".bss", 8, 3, 8, 0},
      {"loaded", 1, 3, 1, 0},
      {"note", 1, 0, 2, 0},
      {".rodata.str", 1, 0x32, 1, 1},
      {"gone", 1, 0x80000000, 1, 0},
      {"preset", 1, 0x10000006, 4, 0},
      {".tdata", 1, 0x403, 4, 0},
      {".tags", SHT_ORDERED, 2, 1, 0},
  };
  for (const Want& w : wants) {
    const ElfSection* s = img.find(w.name);
    ASSERT_NE(s, nullptr) << w.name;
    EXPECT_EQ(s->type, w.type) << w.name;
    EXPECT_EQ(s->flags, w.flags) << w.name;
    EXPECT_EQ(s->align, w.align) << w.name;
    EXPECT_EQ(s->entsize, w.entsize) << w.name;
  }
  // No symbols and no relocations: the file ends with ".shstrtab" and the
  // header table, at the next multiple of 4.
  EXPECT_EQ(img.find(".symtab"), nullptr);
  EXPECT_EQ(img.find(".strtab"), nullptr);
  EXPECT_EQ(img.sections.back().name, ".shstrtab");
  const ElfSection& names = img.sections.back();
  EXPECT_EQ(img.shoff, (names.offset + names.size + 3) / 4 * 4);
  EXPECT_EQ(img.file.size(), img.shoff + 40 * img.shnum);
  const std::string table(names.bytes.begin(), names.bytes.end());
  EXPECT_EQ(table.find(".symtab"), std::string::npos);
  EXPECT_EQ(table.find(".strtab"), std::string::npos);
  // The SHT_NOBITS ".bss" takes no bytes: the next section starts at its
  // own aligned offset.
  EXPECT_EQ(img.find(".bss")->offset, 56u);
  EXPECT_EQ(img.find("loaded")->offset, 56u);
  expect_llvm_accepts(dir(), file);
}

// A section whose header says SHT_NOBITS while its flags call for bytes
// is changed, with a warning; with a size it stays SHT_NOBITS whatever a
// back-end hook does.
TEST_F(ElfWriteRules, PresetNobits) {
  elf_backend_record bed = elf32_amigaos::elf32_bed;
  bed.fake_sections = [](obx*, elf_internal_section_header* hdr, obx_section*) {
    hdr->sh_type = SHT_PROGBITS;
    return true;
  };
  obx_target vec = obx_elf32_amigaos_vec;
  vec.backend_data = &bed;

  const std::string file = path("nobits.o");
  std::string warnings;
  {
    Output out(file);
    out.get()->target = &vec;
    obx_section* loaded = obx_make_section(out.get(), ".bss");
    ASSERT_EQ(elf_section_info_of(loaded)->header.sh_type, SHT_NOBITS);
    ASSERT_TRUE(obx_set_section_flags(out.get(), loaded, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS));
    ASSERT_TRUE(obx_set_section_size(out.get(), loaded, 4));
    obx_section* kept = out.section("kept", SEC_READONLY | SEC_HAS_CONTENTS, 8);
    elf_section_info_of(kept)->header.sh_type = SHT_NOBITS;
    testing::internal::CaptureStderr();
    const bool closed = out.close();
    warnings = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed);
  }
  EXPECT_EQ(warnings, "OBX: warning: section `.bss' type changed to PROGBITS\n");
  ElfImage img = read_back(file);
  EXPECT_EQ(img.find(".bss")->type, SHT_PROGBITS);
  EXPECT_EQ(img.find("kept")->type, SHT_NOBITS);
  expect_llvm_accepts(dir(), file);
}

// The symbol table: locals, then section symbols the producer left out,
// then globals; bindings and types; common blocks; shared names.
TEST_F(ElfWriteRules, SymbolTable) {
  const std::string file = path("symbols.o");
  {
    Output out(file);
    obx_section* text = out.section(".text", text_flags, 16);
    obx_section* data = out.section(".data", data_flags, 8);
    out.section(".bss", bss_flags, 4);
    obx_symbol* file_sym = out.symbol("t.s", obx_abs_section_ptr, 0, SYM_FILE | SYM_DEBUGGING);
    obx_symbol* local = out.symbol("loc", data, 4, SYM_LOCAL | SYM_OBJECT);
    obx_symbol* twin = out.symbol("main", data, 0, SYM_LOCAL);
    obx_symbol* main = out.symbol("main", text, 0, SYM_GLOBAL | SYM_FUNCTION);
    obx_symbol* weak = out.symbol("w", text, 8, SYM_WEAK);
    obx_symbol* und = out.symbol("ext", obx_und_section_ptr, 0, 0);
    obx_symbol* weak_und = out.symbol("wext", obx_und_section_ptr, 0, SYM_WEAK | SYM_FUNCTION);
    obx_symbol* c6 = out.symbol("c6", obx_com_section_ptr, 6, SYM_OBJECT);
    obx_symbol* c100 = out.symbol("c100", obx_com_section_ptr, 100, 0);
    obx_symbol* c1 = out.symbol("c1", obx_com_section_ptr, 1, 0);
    obx_symbol* c5 = out.symbol("c5", obx_com_section_ptr, 5, 0);
    elf_symbol_of(c5)->internal.st_value = 32;
    obx_symbol* tls = out.symbol("tls", obx_abs_section_ptr, 12, SYM_GLOBAL | SYM_THREAD_LOCAL);
    elf_symbol_of(main)->internal.st_size = 16;
    elf_symbol_of(main)->internal.st_other = STV_HIDDEN;
    // Globals first and the .data section symbol in the middle: the table
    // still has every local before every global.
    out.symtab({main, file_sym, data->symbol, local, weak, twin, und, weak_und, c6, c100, c1, c5,
                tls});
    ASSERT_TRUE(out.close());
  }

  ElfImage img = read_back(file);
  std::vector<std::string> names;
  for (const ElfSymbol& s : img.symbols) names.push_back(img.symbol_name(s));
  const std::vector<std::string> want = {"",     "t.s",  ".data", "loc", "main", ".text",
                                         ".bss", "main", "w",     "ext", "wext", "c6",
                                         "c100", "c1",   "c5",    "tls"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(img.find(".symtab")->info, 7u);

  struct Want {
    size_t index;
    uint32_t value, size;
    uint8_t info, other;
    uint32_t shndx;
  };
  const uint32_t text = static_cast<uint32_t>(img.index_of(".text"));
  const uint32_t data = static_cast<uint32_t>(img.index_of(".data"));
  const uint32_t bss = static_cast<uint32_t>(img.index_of(".bss"));
  const Want wants[] = {
      {1, 0, 0, 0x04, 0, 0xfff1},       // file symbol
      {2, 0, 0, 0x03, 0, data},         // section symbol, no name
      {3, 4, 0, 0x01, 0, data},         // local object
      {4, 0, 0, 0x00, 0, data},         // local "main"
      {5, 0, 0, 0x03, 0, text},         // added section symbols
      {6, 0, 0, 0x03, 0, bss},
      {7, 0, 16, 0x12, STV_HIDDEN, text},
      {8, 8, 0, 0x20, 0, text},         // weak
      {9, 0, 0, 0x10, 0, 0},            // undefined
      {10, 0, 0, 0x22, 0, 0},           // weak undefined function
      {11, 8, 6, 0x11, 0, 0xfff2},      // common blocks: alignment in the value
      {12, 16, 100, 0x10, 0, 0xfff2},
      {13, 1, 1, 0x10, 0, 0xfff2},
      {14, 32, 5, 0x10, 0, 0xfff2},     // stated alignment
      {15, 12, 0, 0x16, 0, 0xfff1},
  };
  for (const Want& w : wants) {
    ASSERT_LT(w.index, img.symbols.size());
    const ElfSymbol& s = img.symbols[w.index];
    EXPECT_EQ(s.value, w.value) << w.index;
    EXPECT_EQ(s.size, w.size) << w.index;
    EXPECT_EQ(s.info, w.info) << w.index;
    EXPECT_EQ(s.other, w.other) << w.index;
    EXPECT_EQ(s.shndx, w.shndx) << w.index;
  }
  // Section symbols are nameless; equal names share one string.
  EXPECT_EQ(img.symbols[2].name_offset, 0u);
  EXPECT_EQ(img.symbols[5].name_offset, 0u);
  EXPECT_EQ(img.symbols[4].name_offset, img.symbols[7].name_offset);
  const ElfSection* strtab = img.find(".strtab");
  EXPECT_EQ(std::string(strtab->bytes.begin(), strtab->bytes.end()),
            std::string("\0t.s\0loc\0main\0w\0ext\0wext\0c6\0c100\0c1\0c5\0tls\0", 43));
  expect_llvm_accepts(dir(), file);
}

// Relocation sections follow their sections, name the symbol table and
// their section, come last in the file, and are there even empty.
TEST_F(ElfWriteRules, RelocationSections) {
  const std::string file = path("relocs.o");
  {
    Output out(file);
    obx_section* text = out.section(".text", text_flags, 12);
    obx_section* data = out.section(".data", data_flags, 8);
    obx_section* empty = out.section(".rodata", rodata_flags, 4);
    empty->flags |= SEC_RELOC;
    obx_symbol* ext = out.symbol("ext", obx_und_section_ptr, 0, 0);
    out.symtab({ext});
    out.reloc(text, 2, ext, addr16_ha, 0x10);
    out.reloc(text, 6, ext, addr16_lo, 0x10);
    out.reloc(text, 8, ext, rel24);
    // Against section symbols: one the layout adds, and one the producer
    // made for itself and never handed over.
    out.reloc(data, 0, text->symbol, addr32, 8);
    obx_symbol* own = out.symbol(".data", data, 0, SYM_SECTION_SYM);
    out.reloc(data, 4, own, addr32, 4);
    // Only the absolute section's zero symbol is index 0.
    out.reloc(data, 4, obx_abs_section_ptr->symbol, addr32, 0x1234);
    ASSERT_TRUE(out.contents(text, words({0x3c600000, 0x38630000, 0x48000001})));
    ASSERT_TRUE(out.close());
  }
  ElfImage img = read_back(file);
  std::vector<std::string> order;
  for (const ElfSection& s : img.sections) order.push_back(s.name);
  EXPECT_EQ(order, (std::vector<std::string>{"", ".text", ".rela.text", ".data", ".rela.data",
                                             ".rodata", ".rela.rodata", ".shstrtab", ".symtab",
                                             ".strtab"}));
  for (const char* name : {".rela.text", ".rela.data", ".rela.rodata"}) {
    const ElfSection* s = img.find(name);
    EXPECT_EQ(s->type, SHT_RELA) << name;
    EXPECT_EQ(s->flags, 0u) << name;
    EXPECT_EQ(s->link, static_cast<uint32_t>(img.index_of(".symtab"))) << name;
    EXPECT_EQ(s->info, static_cast<uint32_t>(img.index_of(name + 5))) << name;
    EXPECT_EQ(s->align, 4u) << name;
    EXPECT_EQ(s->entsize, 12u) << name;
  }
  // After ".strtab", each at the next multiple of 4, in number order.
  const ElfSection* strtab = img.find(".strtab");
  const uint32_t first = (strtab->offset + strtab->size + 3) / 4 * 4;
  EXPECT_EQ(img.find(".rela.text")->offset, first);
  EXPECT_EQ(img.find(".rela.data")->offset, first + 36);
  EXPECT_EQ(img.find(".rela.rodata")->size, 0u);
  EXPECT_EQ(img.file.size(), first + 36 + 36);

  EXPECT_EQ(img.relocs_for(".text"), (std::vector<ElfReloc>{{2, addr16_ha, 0x10, "ext"},
                                                           {6, addr16_lo, 0x10, "ext"},
                                                           {8, rel24, 0, "ext"}}));
  EXPECT_EQ(img.relocs_for(".data"), (std::vector<ElfReloc>{{0, addr32, 8, ".text"},
                                                           {4, addr32, 4, ".data"},
                                                           {4, addr32, 0x1234, ""}}));
  const std::vector<uint8_t> raw = img.find(".rela.data")->bytes;
  EXPECT_EQ(raw[31], addr32);
  EXPECT_EQ(raw[28] | raw[29] | raw[30], 0);
  expect_llvm_accepts(dir(), file);
}

// Contents go straight to their section's offset, in pieces and again.
TEST_F(ElfWriteRules, ContentsWritesGoToTheirOffsets) {
  const std::string file = path("contents.o");
  {
    Output out(file);
    obx_section* text = out.section(".text", text_flags, 16);
    obx_section* data = out.section(".data", data_flags, 8, 3);
    obx_section* bss = out.section(".bss", bss_flags, 8);
    ASSERT_TRUE(out.contents(data, words({0x11111111}), 4));
    ASSERT_TRUE(out.contents(text, words({0x22222222, 0x33333333}), 4));
    ASSERT_TRUE(out.contents(text, words({0x44444444})));
    ASSERT_TRUE(out.contents(text, words({0x55555555}), 8));
    // Bytes for a section without file space are refused.
    ASSERT_FALSE(out.contents(bss, words({1})));
    EXPECT_EQ(obx_get_error(), obx_error_no_contents);
    ASSERT_TRUE(out.close());
  }
  ElfImage img = read_back(file);
  EXPECT_EQ(img.find(".text")->offset, 52u);
  EXPECT_EQ(img.find(".text")->bytes, words({0x44444444, 0x22222222, 0x55555555, 0}));
  EXPECT_EQ(img.find(".data")->offset, 72u);
  EXPECT_EQ(img.find(".data")->bytes, words({0, 0x11111111}));
  for (size_t i = 52 + 16; i < 72; ++i) EXPECT_EQ(img.file[i], 0) << i;
  expect_llvm_accepts(dir(), file);
}

// The header fields that come from the descriptor and the back end.
TEST_F(ElfWriteRules, ElfHeader) {
  const std::string file = path("header.o");
  {
    Output out(file);
    out.get()->start_address = 0x1234;
    elf_file_data_of(out.get())->header.e_flags = 0x8000;
    elf_file_data_of(out.get())->uses_os_extensions = true;
    ASSERT_TRUE(out.close());
  }
  ElfImage img = read_back(file);
  EXPECT_EQ(img.type, 1);
  EXPECT_EQ(img.machine, 20);
  EXPECT_EQ(img.flags, 0x8000u);
  EXPECT_EQ(img.get32(24), 0x1234u);
  EXPECT_EQ(img.file[7], 3) << "OS ABI";
  EXPECT_EQ(img.shnum, 2u);
  EXPECT_EQ(img.sections[1].name, ".shstrtab");
  EXPECT_EQ(img.sections[1].offset, 52u);
  EXPECT_EQ(img.shoff, 64u);
  expect_llvm_accepts(dir(), file);

  // Without an architecture the machine is left open.
  Output bare(path("bare.o"), false);
  ASSERT_TRUE(_obx_elf_compute_section_file_positions(bare.get(), nullptr));
  EXPECT_EQ(elf_file_data_of(bare.get())->header.e_machine, 0);
  EXPECT_EQ(elf_file_data_of(bare.get())->header.e_ident[EI_OSABI], 0);
}

// Links between sections by type and by SHF_LINK_ORDER.
TEST_F(ElfWriteRules, SectionLinks) {
  const std::string file = path("links.o");
  std::string messages;
  {
    Output out(file);
    obx_section* text = out.section(".text", text_flags, 4);
    out.section(".stab", SEC_READONLY | SEC_HAS_CONTENTS | SEC_DEBUGGING, 12);
    obx_section* stabstr = obx_make_section(out.get(), ".stabstr");
    ASSERT_TRUE(
        obx_set_section_flags(out.get(), stabstr, SEC_READONLY | SEC_HAS_CONTENTS | SEC_DEBUGGING));
    ASSERT_TRUE(obx_set_section_size(out.get(), stabstr, 1));
    obx_section* ordered = out.section("ordered", rodata_flags, 4);
    elf_section_info_of(ordered)->header.sh_flags = SHF_LINK_ORDER;
    elf_section_info_of(ordered)->linked_to = text;
    text->output_section = text;
    obx_section* unlinked = out.section("unlinked", SEC_READONLY | SEC_HAS_CONTENTS, 4);
    elf_section_info_of(unlinked)->header.sh_flags = SHF_LINK_ORDER;
    testing::internal::CaptureStderr();
    const bool closed = out.close();
    messages = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed);
  }
  EXPECT_EQ(messages, "OBX: " + file + ": warning: sh_link not set for section `unlinked'\n");
  ElfImage img = read_back(file);
  EXPECT_EQ(img.find(".stab")->link, static_cast<uint32_t>(img.index_of(".stabstr")));
  EXPECT_EQ(img.find(".stab")->entsize, 12u);
  EXPECT_EQ(img.find(".stabstr")->type, SHT_STRTAB);
  EXPECT_EQ(img.find("ordered")->link, static_cast<uint32_t>(img.index_of(".text")));
  EXPECT_EQ(img.find("ordered")->flags, SHF_LINK_ORDER | SHF_ALLOC);
  EXPECT_EQ(img.find("unlinked")->link, 0u);
  expect_llvm_accepts(dir(), file);
}

// A section with SHF_LINK_ORDER that names a section without an output
// section cannot be written.
TEST_F(ElfWriteRules, LinkOrderToRemovedSection) {
  const std::string file = path("removed.o");
  Output out(file);
  obx_section* text = out.section(".text", text_flags, 4);
  obx_section* ordered = out.section("ordered", rodata_flags, 4);
  elf_section_info_of(ordered)->header.sh_flags = SHF_LINK_ORDER;
  elf_section_info_of(ordered)->linked_to = text;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(out.contents(text, words({0})));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(messages, "OBX: " + file +
                          ": sh_link of section `ordered' points to removed section `.text' of `" +
                          file + "'\n");
  EXPECT_FALSE(out.get()->output_begun);
}

// In a link, a section that names a discarded one gets the kept section
// in its place; without one the layout fails.
TEST_F(ElfWriteRules, LinkOrderToDiscardedSectionInALink) {
  const std::string file = path("discarded.o");
  Output out(file);
  obx_section* text = out.section(".text", text_flags, 4);
  text->output_section = obx_abs_section_ptr;
  obx_section* ordered = out.section("ordered", rodata_flags, 4);
  elf_section_info_of(ordered)->header.sh_flags = SHF_LINK_ORDER;
  elf_section_info_of(ordered)->linked_to = text;
  obx_link_info link{};
  link.relocatable = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(_obx_elf_compute_section_file_positions(out.get(), &link));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(messages,
            "OBX: " + file +
                ": sh_link of section `ordered' points to discarded section `.text' of `" + file +
                "'\n");
}

class ElfWriteFaults : public ElfWriteRules {};

// A group section that has no room for its members, or more room than
// they fill, fails the layout with "Bad value"; nothing ends the process.
TEST_F(ElfWriteFaults, GroupOfTheWrongSizeFailsTheLayout) {
  for (obx_size_type size : {8u, 16u, 2u}) {
    SCOPED_TRACE(size);
    const std::string file = path("badgroup.o");
    Output out(file);
    obx_section* a = out.section(".text.a", text_flags, 4);
    obx_section* b = out.section(".text.b", text_flags, 4);
    obx_section* group = out.section(".group", SEC_GROUP | SEC_READONLY | SEC_HAS_CONTENTS, size);
    std::vector<uint8_t> bytes(size, 0xee);
    group->contents = bytes.data();
    elf_section_info_of(group)->next_in_group = a;
    elf_section_info_of(a)->next_in_group = b;
    elf_section_info_of(b)->next_in_group = a;
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(out.contents(a, words({0})));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_FALSE(out.get()->output_begun);
    // The words before the group's start were never touched.
    if (size == 8u) {
      EXPECT_EQ(bytes[0], 0xee);
      EXPECT_EQ(bytes[3], 0xee);
    }
    EXPECT_FALSE(out.close());
  }
}

// Contents made by the layout (a copy or a link) name the members' output
// sections and are written at close; the flag word stays 0 without
// SEC_LINK_ONCE.
TEST_F(ElfWriteRules, GroupContentsMadeByTheLayout) {
  const std::string file = path("copied-group.o");
  {
    Output out(file);
    obx_section* a = out.section(".text.a", text_flags, 4);
    obx_section* b = out.section(".data.b", data_flags, 4);
    obx_section* group = out.section(".group", SEC_GROUP | SEC_READONLY | SEC_HAS_CONTENTS, 12);
    elf_section_info_of(group)->next_in_group = a;
    elf_section_info_of(a)->next_in_group = b;
    elf_section_info_of(b)->next_in_group = a;
    for (obx_section* member : {a, b}) {
      member->output_section = member;
      elf_section_info_of(member)->group_name = "sig";
      elf_section_info_of(member)->group_section = group;
    }
    obx_symbol* sig = out.symbol("sig", obx_und_section_ptr, 0, 0);
    out.symtab({sig});
    ASSERT_TRUE(out.close());
  }
  ElfImage img = read_back(file);
  const ElfSection* group = img.find(".group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(img.index_of(".group"), 1);
  EXPECT_EQ(group->bytes, words({0, 3, 2}));
  // Without a signature symbol the group names its own section symbol.
  ASSERT_LT(group->info, img.symbols.size());
  EXPECT_EQ(img.symbol_name(img.symbols[group->info]), ".group");
  EXPECT_EQ(group->link, static_cast<uint32_t>(img.index_of(".symtab")));
  expect_llvm_accepts(dir(), file);
}

TEST_F(ElfWriteFaults, RelocationAgainstAMissingSymbol) {
  const std::string file = path("missing.o");
  Output out(file);
  obx_section* data = out.section(".data", data_flags, 4);
  obx_symbol* lost = out.symbol("lost", data, 0, SYM_GLOBAL);
  out.symtab({});
  out.reloc(data, 0, lost, addr32);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(out.close());
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(obx_get_error(), obx_error_no_symbols);
  EXPECT_EQ(messages, "OBX: " + file + ": symbol `lost' required but not present\n");
}

// A symbol of a section that belongs to another file takes the index of
// this file's section of the same name, or fails when there is none.
TEST_F(ElfWriteFaults, SymbolInAForeignSection) {
  Output other(path("other.o"));
  obx_section* foreign = other.section(".foreign", data_flags, 4);
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    const std::string file = path("foreign.o");
    Output out(file);
    if (present) out.section(".foreign", data_flags, 4);
    obx_symbol* sym = out.symbol("far", foreign, 0, SYM_GLOBAL);
    out.symtab({sym});
    testing::internal::CaptureStderr();
    const bool closed = out.close();
    const std::string messages = testing::internal::GetCapturedStderr();
    if (present) {
      EXPECT_TRUE(closed);
      ElfImage img = read_back(file);
      EXPECT_EQ(find_symbol(img, "far")->shndx, 1u);
      expect_llvm_accepts(dir(), file);
    } else {
      EXPECT_FALSE(closed);
      EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
      EXPECT_EQ(messages,
                "OBX: Unable to find equivalent output section for symbol 'far' from section "
                "'.foreign'\n");
    }
  }
}

TEST(ElfWriteIndices, SectionsAndSymbols) {
  TempDir dir;
  Output out(dir.file("indices.o"));
  obx* aobx = out.get();
  obx_section* text = out.section(".text", text_flags, 4);
  EXPECT_EQ(_obx_elf_section_from_obx_section(aobx, obx_abs_section_ptr), SHN_ABS);
  EXPECT_EQ(_obx_elf_section_from_obx_section(aobx, obx_com_section_ptr), SHN_COMMON);
  EXPECT_EQ(_obx_elf_section_from_obx_section(aobx, obx_und_section_ptr), SHN_UNDEF);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(_obx_elf_section_from_obx_section(aobx, text), SHN_BAD);
  EXPECT_EQ(obx_get_error(), obx_error_nonrepresentable_section);

  obx_symbol* sym = _obx_elf_make_empty_symbol(aobx);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->owner, aobx);
  EXPECT_EQ(elf_symbol_of(sym)->internal.st_shndx, 0u);

  out.symtab({sym});
  sym->section = text;
  sym->name = "s";
  ASSERT_TRUE(_obx_elf_compute_section_file_positions(aobx, nullptr));
  EXPECT_EQ(_obx_elf_section_from_obx_section(aobx, text), 1u);
  EXPECT_EQ(_obx_elf_symbol_from_obx_symbol(aobx, &sym), 1);
  obx_symbol* stand_in = out.symbol(".text", text, 0, SYM_SECTION_SYM);
  EXPECT_EQ(_obx_elf_symbol_from_obx_symbol(aobx, &stand_in), 2);
  EXPECT_TRUE(_obx_elf_compute_section_file_positions(aobx, nullptr)) << "runs once";
}

TEST(ElfWriteHelpers, Alignment) {
  EXPECT_EQ(align_file_position(0, 4), 0);
  EXPECT_EQ(align_file_position(113, 4), 116);
  EXPECT_EQ(align_file_position(116, 4), 116);
  EXPECT_EQ(align_file_position(9, 1), 9);

  elf_internal_section_header hdr{};
  hdr.sh_addralign = 8;
  hdr.sh_size = 5;
  EXPECT_EQ(_obx_elf_assign_file_position_for_section(&hdr, 9, true), 21);
  EXPECT_EQ(hdr.sh_offset, 16);
  EXPECT_EQ(_obx_elf_assign_file_position_for_section(&hdr, 9, false), 14);
  hdr.sh_type = SHT_NOBITS;
  EXPECT_EQ(_obx_elf_assign_file_position_for_section(&hdr, 9, true), 16);
}

TEST(ElfWritePpc, ObjectData) {
  TempDir dir;
  Output out(dir.file("ppc.o"));
  const elf_file_data* tdata = elf_file_data_of(out.get());
  ASSERT_NE(tdata, nullptr);
  EXPECT_EQ(tdata->object_id, PPC32_ELF_DATA);
  const elf_backend_record* bed = elf_backend_of(out.get());
  EXPECT_EQ(bed, &elf32_amigaos::elf32_bed);
  EXPECT_EQ(bed->e_machine_value, 20u);
  EXPECT_TRUE(bed->feature_bits.may_use_rela);
  EXPECT_TRUE(bed->feature_bits.rela_by_default);
  EXPECT_FALSE(bed->feature_bits.may_use_rel);
  obx_section* sec = out.section(".text", text_flags, 4);
  EXPECT_TRUE(sec->use_rela);
}

}  // namespace
