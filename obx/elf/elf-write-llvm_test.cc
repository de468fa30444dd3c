// The ELF writer against LLVM: the same content written through the
// library and assembled by llvm-mc must agree section by section,
// relocation by relocation and symbol by symbol. The two layouts differ by
// design (section order, string tables, section symbols, where the header
// table sits), so nothing is compared by index or as a whole file. Also an
// object with 70,000 sections, read back by llvm-readelf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-write-test-support.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

using namespace elf_write_test;

using SymbolKey = std::tuple<std::string, uint32_t, uint32_t, int, int, std::string>;

// Every symbol but the null one and the section symbols, which only this
// library writes for every section.
std::set<SymbolKey> symbol_set(const ElfImage& img) {
  // The section goes into the key by name, because the same section has different numbers in the
  // two files. Being a set, it ignores symbol order and counts identical entries once.
  std::set<SymbolKey> out;
  for (size_t i = 1; i < img.symbols.size(); ++i) {
    const ElfSymbol& s = img.symbols[i];
    if (s.type() == STT_SECTION) continue;
    out.insert({s.name, s.value, s.size, s.type(), s.bind(), img.section_name_of(s)});
  }
  return out;
}

// Turns a group's member indices into sorted section names, so that groups from files with
// different numbering can be compared directly.
std::vector<std::string> group_members(const ElfImage& img, const ElfSection& group) {
  std::vector<std::string> names;
  // The first big-endian word holds the group's flags, so members start at byte 4. An 8-byte group
  // has one member, a 12-byte group two; a trailing partial word is left unread.
  for (size_t at = 4; at + 4 <= group.bytes.size(); at += 4) {
    const uint32_t index = uint32_t{group.bytes[at]} << 24 | uint32_t{group.bytes[at + 1]} << 16 |
                           uint32_t{group.bytes[at + 2]} << 8 | group.bytes[at + 3];
    // An index beyond the section table becomes a name that should match nothing, so the
    // comparison fails instead of reading out of bounds.
    names.push_back(index < img.sections.size() ? img.sections[index].name : "<bad>");
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Compares the sections present in both files, which must be the same set
// apart from the four tables each writer lays out its own way.
void expect_same_content(const ElfImage& ours, const ElfImage& theirs) {
  auto names = [](const ElfImage& img) {
    std::set<std::string> out;
    for (const ElfSection& s : img.sections)
      if (!s.name.empty() && s.name != ".symtab" && s.name != ".strtab" && s.name != ".shstrtab" &&
          s.name != ".symtab_shndx")
        out.insert(s.name);
    return out;
  };
  // A mismatch here does not stop the function: the sections that both files do have are still
  // compared below.
  EXPECT_EQ(names(ours), names(theirs));

  for (const ElfSection& mine : ours.sections) {
    // Sections are paired by name alone, so a test that uses this comparison should give its
    // sections distinct names.
    const ElfSection* other = theirs.find(mine.name);
    if (other == nullptr || mine.name.empty() || mine.name == ".symtab" || mine.name == ".strtab" ||
        mine.name == ".shstrtab")
      continue;
    SCOPED_TRACE(mine.name);
    EXPECT_EQ(mine.type, other->type);
    const bool relocs = mine.type == SHT_RELA || mine.type == SHT_REL;
    // On relocation sections LLVM may set SHF_INFO_LINK, and SHF_GROUP for those of group members,
    // while this library leaves both clear. Other sections keep the full mask and must agree in
    // every flag bit.
    const uint32_t mask = relocs ? ~static_cast<uint32_t>(SHF_INFO_LINK | SHF_GROUP) : ~0u;
    EXPECT_EQ(mine.flags & mask, other->flags & mask);
    EXPECT_EQ(mine.size, other->size);
    EXPECT_EQ(mine.align, other->align);
    if (mine.type == SHT_GROUP) {
      EXPECT_EQ(mine.bytes.at(0), other->bytes.at(0));
      // A group's sh_info is the index of its signature symbol, and that index depends on each
      // file's symbol order. Only the names behind the two indices can be compared.
      EXPECT_EQ(ours.symbol_name(ours.symbols.at(mine.info)),
                theirs.symbol_name(theirs.symbols.at(other->info)));
    } else if (relocs) {
      // The sh_info of a relocation section is the number of the section it applies to. It is
      // resolved through our own table, and the name then selects the entries in both files.
      const std::string target = ours.sections.at(mine.info).name;
      std::vector<ElfReloc> a = ours.relocs_for(target);
      std::vector<ElfReloc> b = theirs.relocs_for(target);
      // Entries carry symbol names instead of indices, so once sorted they compare across files
      // whatever order each writer used.
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b);
    } else if (mine.type != SHT_NOBITS) {
      // Group sections never get here because their bytes are section numbers, which differ by
      // layout. SHT_NOBITS sections have no bytes in the file, so for them the size check above
      // has to do.
      EXPECT_EQ(mine.bytes, other->bytes);
    }
  }
  for (const ElfSection& g : ours.sections) {
    if (g.type != SHT_GROUP) continue;
    const ElfSection* other = theirs.find(g.name);
    // A failed ASSERT leaves only this function, skipping the remaining groups and the symbol
    // comparison; the calling test goes on.
    ASSERT_NE(other, nullptr);
    // LLVM puts the members' relocation sections in the group too.
    std::vector<std::string> theirs_members;
    // rfind with position 0 is a prefix test: ".rela.text.f" is dropped, ".text.f" stays.
    // Filtering keeps the sorted order, so the result compares directly with our sorted list,
    // which is not filtered.
    for (const std::string& m : group_members(theirs, *other))
      if (m.rfind(".rela", 0) != 0) theirs_members.push_back(m);
    EXPECT_EQ(group_members(ours, g), theirs_members);
  }
  EXPECT_EQ(symbol_set(ours), symbol_set(theirs));
}

// The line of a tool's output that contains text; empty when none does.
std::string line_of(const std::string& output, const std::string& text) {
  std::istringstream in(output);
  std::string line;
  // The first matching line wins. For a missing row the callers search an empty string, get npos
  // and fail their expectation.
  while (std::getline(in, line))
    if (line.find(text) != std::string::npos) return line;
  return "";
}

// Runs llvm-mc on source and parses the object it makes. The file names are fixed, so a second
// call with the same directory overwrites the first result. The checks are EXPECTs because gtest's
// ASSERT macros need a function returning void; after a failure the caller still receives the
// image.
ElfImage assemble(const TempDir& dir, const std::string& source) {
  const std::string src = dir.file("llvm.s");
  const std::string obj = dir.file("llvm.o");
  write_text(src, source);
  RunResult mc = run_tool(dir, "llvm-mc",
                          {"-triple=powerpc-unknown-linux-gnu", "-filetype=obj", src, "-o", obj});
  EXPECT_EQ(mc.status, 0) << mc.err;
  ElfImage img = parse_elf(read_file(obj));
  EXPECT_TRUE(img.ok);
  return img;
}

// Each test builds an object through Output, closes it, and passes its path with equivalent
// assembly to compare. Every test gets a fixture of its own, and with it a separate directory.
class ElfWriteLlvm : public testing::Test {
 protected:
  // Checks our file and compares it with what llvm-mc makes of source.
  void compare(const std::string& ours, const std::string& source) {
    expect_llvm_accepts(dir_, ours);
    ElfImage mine = parse_elf(read_file(ours));
    ASSERT_TRUE(mine.ok);
    expect_same_content(mine, assemble(dir_, source));
  }
  TempDir dir_;
};

TEST_F(ElfWriteLlvm, TextDataBss) {
  const std::string file = dir_.file("tdb.o");
  {
    // The inner block ends the life of Output before compare opens the file.
    Output out(file);
    obx_section* text = out.section(".text", text_flags, 8);
    obx_section* data = out.section(".data", data_flags, 8);
    obx_section* bss = out.section(".bss", bss_flags, 16);
    obx_symbol* main = out.symbol("main", text, 0, SYM_GLOBAL | SYM_FUNCTION);
    obx_symbol* value = out.symbol("value", data, 4, SYM_LOCAL | SYM_OBJECT);
    obx_symbol* buffer = out.symbol("buffer", bss, 0, SYM_GLOBAL | SYM_OBJECT);
    // The symbol's size is set in its ELF part, matching the ".size buffer,16" below. The other
    // symbols have no .size line and keep size 0.
    elf_symbol_of(buffer)->internal.st_size = 16;
    out.symtab({text->symbol, data->symbol, bss->symbol, value, main, buffer});
    out.reloc(text, 4, main, addr32);
    // The assembler turns a reference to the local "value" into one to its section plus an offset.
    // As value sits at .data+4, the match is the section symbol with addend 4, whereas the global
    // main above is named directly.
    out.reloc(data, 0, data->symbol, addr32, 4);
    // The relocated word stays 0 because the addend lives in the relocation entry, not in the
    // section's bytes.
    ASSERT_TRUE(out.contents(text, words({0x38600001, 0})));
    ASSERT_TRUE(out.contents(data, words({0, 0x12345678})));
    ASSERT_TRUE(out.close());
  }
  compare(file, R"(
        .text
        .p2align 2
        .globl main
        .type main,@function
main:   li 3,1
        .long main
        .data
        .p2align 2
        .long value
        .type value,@object
value:  .long 0x12345678
        .bss
        .p2align 2
        .globl buffer
        .type buffer,@object
        .size buffer,16
buffer: .space 16
)");
}

TEST_F(ElfWriteLlvm, UndefinedWeakAndCommonSymbols) {
  const std::string file = dir_.file("syms.o");
  {
    Output out(file);
    obx_section* text = out.section(".text", text_flags, 16);
    obx_symbol* f = out.symbol("f", text, 0, SYM_GLOBAL | SYM_FUNCTION);
    obx_symbol* w = out.symbol("w", text, 12, SYM_WEAK | SYM_FUNCTION);
    // An undefined symbol without binding flags is written as a global one, just as the assembler
    // treats a name it never sees defined.
    obx_symbol* ext = out.symbol("ext", obx_und_section_ptr, 0, 0);
    obx_symbol* wext = out.symbol("wext", obx_und_section_ptr, 0, SYM_WEAK);
    // For a common symbol the value passed here is the size, and the alignment goes into st_value.
    // So blk has 6 bytes aligned to 8, as in ".comm blk,6,8".
    obx_symbol* blk = out.symbol("blk", obx_com_section_ptr, 6, SYM_OBJECT);
    elf_symbol_of(blk)->internal.st_value = 8;
    obx_symbol* big = out.symbol("big", obx_com_section_ptr, 100, SYM_OBJECT);
    elf_symbol_of(big)->internal.st_value = 16;
    out.symtab({text->symbol, f, w, ext, wext, blk, big});
    // The 16-bit relocations point at the immediate, the low half of a big-endian instruction: 0+2
    // for lis and 4+2 for addi. The branch relocation covers the word at 8 and uses its start.
    out.reloc(text, 2, ext, addr16_ha, 8);
    out.reloc(text, 6, ext, addr16_lo, 8);
    out.reloc(text, 8, wext, rel24);
    ASSERT_TRUE(out.contents(text, words({0x3c600000, 0x38630000, 0x48000001, 0x4e800020})));
    ASSERT_TRUE(out.close());
  }
  compare(file, R"(
        .text
        .p2align 2
        .globl f
        .type f,@function
f:      lis 3,(ext+8)@ha
        addi 3,3,(ext+8)@l
        bl wext
        .weak w
        .type w,@function
w:      blr
        .weak wext
        .comm blk,6,8
        .type blk,@object
        .comm big,100,16
        .type big,@object
)");
}

TEST_F(ElfWriteLlvm, ComdatGroup) {
  const std::string file = dir_.file("comdat.o");
  {
    Output out(file);
    obx_section* text = out.section(".text", text_flags, 4);
    obx_section* member = out.section(".text.f", text_flags, 8);
    // The size must be exact: 4 bytes for the flag word plus 4 for each member, so 8 for one.
    // SEC_LINK_ONCE is what makes the flag word mark a COMDAT group.
    obx_section* group = out.section(
        ".group", SEC_GROUP | SEC_LINK_ONCE | SEC_READONLY | SEC_HAS_CONTENTS | SEC_IN_MEMORY, 8);
    std::vector<uint8_t> group_bytes(8);
    // The layout fills this buffer with the flag word and the member's number; the test itself
    // never writes to it. It has to stay alive until the file is closed.
    group->contents = group_bytes.data();
    obx_symbol* f = out.symbol("f", member, 0, SYM_GLOBAL | SYM_FUNCTION);
    elf_section_info_of(group)->group_signature_symbol = f;
    // The group points to its first member and the members form a ring. With one member the ring
    // is that member pointing to itself.
    elf_section_info_of(group)->next_in_group = member;
    elf_section_info_of(member)->next_in_group = member;
    elf_section_info_of(member)->group_name = "f";
    elf_section_info_of(member)->group_section = group;
    obx_symbol* g = out.symbol("g", text, 0, SYM_GLOBAL | SYM_FUNCTION);
    out.symtab({text->symbol, member->symbol, f, g});
    out.reloc(text, 0, f, rel24);
    ASSERT_TRUE(out.contents(text, words({0x48000001})));
    ASSERT_TRUE(out.contents(member, words({0x38600002, 0x4e800020})));
    // The first contents call runs the layout, which fills group_bytes. Written before the others,
    // the group could go out with its zeros.
    ASSERT_TRUE(out.contents(group, group_bytes));
    ASSERT_TRUE(out.close());
  }
  compare(file, R"(
        .text
        .p2align 2
        .globl g
        .type g,@function
g:      bl f
        .section .text.f,"axG",@progbits,f,comdat
        .p2align 2
        .globl f
        .type f,@function
f:      li 3,2
        blr
)");
}

TEST_F(ElfWriteLlvm, Attributes) {
  const std::string file = dir_.file("attrs.o");
  {
    Output out(file);
    obx_section* text = out.section(".text", text_flags, 4);
    // The attribute has to be added before the size is asked for, since that size fixes both the
    // section and the buffer.
    obx_elf_add_obj_attr_int(out.get(), OBJ_ATTR_GNU, 4, 1);
    const obx_size_type size = obx_elf_obj_attr_size(out.get());
    obx_section* attrs =
        out.section(".gnu.attributes", SEC_READONLY | SEC_DATA | SEC_HAS_CONTENTS, size, 0);
    // These section flags alone would give SHT_PROGBITS, so the type is set in the header before
    // the layout runs.
    elf_section_info_of(attrs)->header.sh_type = SHT_GNU_ATTRIBUTES;
    std::vector<uint8_t> bytes(size);
    obx_elf_set_obj_attr_contents(out.get(), bytes.data(), size);
    ASSERT_TRUE(out.contents(text, words({0x4e800020})));
    ASSERT_TRUE(out.contents(attrs, bytes));
    ASSERT_TRUE(out.close());
  }
  compare(file, ".gnu_attribute 4,1\n.text\nblr\n");
}

// Sections whose contents were never written read as zeros, as llvm-mc's
// reserved space does.
TEST_F(ElfWriteLlvm, NoContentsWritten) {
  const std::string file = dir_.file("zeros.o");
  {
    Output out(file);
    out.section(".text", text_flags, 12);
    // Alignment power 0 means byte alignment, matching a .data without .p2align.
    out.section(".data", data_flags, 6, 0);
    // With no contents call before it, close itself has to run the layout.
    ASSERT_TRUE(out.close());
  }
  compare(file, ".text\n.p2align 2\n.space 12\n.data\n.space 6\n");
}

// More sections than the 16-bit fields can count: the header escapes its
// section count and name-table index into section header 0, symbols of the
// late sections take their index from ".symtab_shndx".
TEST(ElfWriteManySections, SeventyThousand) {
  constexpr uint32_t section_count = 70000;
  TempDir dir;
  const std::string file = dir.file("many.o");
  {
    Output out(file);
    // Sized up front, so the strings behind the c_str() pointers do not move as sections are
    // added.
    std::vector<std::string> names(section_count);
    obx_section* last = nullptr;
    for (uint32_t i = 0; i < section_count; ++i) {
      names[i] = "s" + std::to_string(i);
      last = out.section(names[i].c_str(), SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_HAS_CONTENTS,
                         i + 1 == section_count ? 4 : 0, 0);
    }
    obx_symbol* sym = out.symbol("last", last, 0, SYM_GLOBAL);
    // Only "last" is handed over. The layout adds the 70,000 section symbols before it, so symbol
    // i belongs to section i and "last" gets index 70001.
    out.symtab({sym});
    ASSERT_TRUE(out.contents(last, words({0xdeadbeef})));
    ASSERT_TRUE(out.close());
  }

  RunResult header = run_tool(dir, "llvm-readelf", {"-h", "-S", file});
  EXPECT_EQ(header.status, 0);
  // The tool can print warnings and still exit with 0, so its error output must be empty too.
  EXPECT_EQ(header.err, "");
  // Number 0 is the null section, 1 to 70000 are the test's own, and the four tables take 70001 to
  // 70004, which makes 70005.
  EXPECT_NE(header.out.find("Number of section headers:         0 (70005)"), std::string::npos);
  EXPECT_NE(header.out.find("Section header string table index: 65535 (70001)"), std::string::npos);
  EXPECT_NE(line_of(header.out, "[70000] s69999").find("PROGBITS"), std::string::npos);
  EXPECT_NE(line_of(header.out, "[70001] .shstrtab").find("STRTAB"), std::string::npos);
  EXPECT_NE(line_of(header.out, "[70002] .symtab ").find("SYMTAB"), std::string::npos);
  EXPECT_NE(line_of(header.out, "[70003] .symtab_shndx").find("SYMTAB SECTION INDICES"),
            std::string::npos);
  EXPECT_NE(line_of(header.out, "[70004] .strtab").find("STRTAB"), std::string::npos);

  ElfImage img = parse_elf(read_file(file));
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.shnum_field, 0u);
  EXPECT_EQ(img.shstrndx_field, 0xffffu);
  const ElfSection* shndx = img.find(".symtab_shndx");
  ASSERT_NE(shndx, nullptr);
  EXPECT_EQ(shndx->link, 70002u);
  // One 4-byte word per symbol: 70,002 symbols take 280,008 bytes.
  EXPECT_EQ(shndx->size, 4u * (section_count + 2));
  // The null symbol, 70,000 section symbols, then "last".
  ASSERT_EQ(img.symbols.size(), size_t{section_count} + 2);
  // Index 65279 (0xfeff) is the last that fits st_shndx, since ELF reserves values from 0xff00.
  // Section 65280 therefore stores the escape 0xffff there, with its real number in the extended
  // table. Symbols are 16 bytes long with st_shndx at offset 14.
  EXPECT_EQ(img.symbols[65279].shndx, 65279u);
  EXPECT_EQ(img.get16(img.find(".symtab")->offset + 16 * 65279 + 14), 65279u);
  EXPECT_EQ(img.symbols[65280].shndx, 65280u);
  EXPECT_EQ(img.get16(img.find(".symtab")->offset + 16 * 65280 + 14), 0xffffu);
  EXPECT_EQ(img.symbols.back().name, "last");
  EXPECT_EQ(img.symbols.back().shndx, 70000u);
  EXPECT_EQ(img.find("s69999")->bytes, words({0xdeadbeef}));

  RunResult symbols = run_tool(dir, "llvm-readelf", {"-s", file});
  EXPECT_EQ(symbols.err, "");
  EXPECT_NE(line_of(symbols.out, " last").find("NOTYPE  GLOBAL DEFAULT   70000 last"),
            std::string::npos);
  EXPECT_NE(line_of(symbols.out, " 65280: ").find("SECTION LOCAL  DEFAULT   65280"),
            std::string::npos);
  // A relocatable link makes a second reader work through the object; its output is discarded.
  RunResult lld = run_tool(dir, "ld.lld", {"-m", "elf32ppc", "-r", file, "-o", "/dev/null"});
  EXPECT_EQ(lld.status, 0) << lld.err;
}

// ".symtab_shndx" comes exactly when the numbers up to ".symtab" reach
// 65279, whether or not a symbol needs it, and then stands just before
// ".strtab".
TEST(ElfWriteManySections, ExtendedIndexTableBoundary) {
  // With 65275 sections ".symtab" is 65277 and ".strtab" 65278, so the count of 65279 still fits
  // the header field. One more section puts ".symtab" at 65278, the index table at 65279 and
  // ".strtab" at 65280; the count of 65281 no longer fits and the field becomes 0.
  for (uint32_t sections : {65275u, 65276u}) {
    SCOPED_TRACE(sections);
    TempDir dir;
    const std::string file = dir.file("edge.o");
    {
      Output out(file);
      std::vector<std::string> names(sections);
      obx_section* first = nullptr;
      for (uint32_t i = 0; i < sections; ++i) {
        names[i] = "s" + std::to_string(i);
        obx_section* sec = out.section(
            names[i].c_str(), SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_HAS_CONTENTS, 0, 0);
        if (first == nullptr) first = sec;
      }
      // The symbol is in section 1, so it never needs an extended index itself.
      out.symtab({out.symbol("first", first, 0, SYM_GLOBAL)});
      ASSERT_TRUE(out.close());
    }
    ElfImage img = parse_elf(read_file(file));
    ASSERT_TRUE(img.ok);
    const int symtab = img.index_of(".symtab");
    EXPECT_EQ(symtab, static_cast<int>(sections) + 2);
    const int shndx = img.index_of(".symtab_shndx");
    if (sections == 65275u) {
      EXPECT_EQ(shndx, -1);
      EXPECT_EQ(img.shnum_field, sections + 4);
    } else {
      EXPECT_EQ(shndx, symtab + 1);
      EXPECT_EQ(img.index_of(".strtab"), symtab + 2);
      EXPECT_EQ(img.shnum_field, 0u);
      EXPECT_EQ(img.shnum, sections + 5);
    }
    RunResult readelf = run_tool(dir, "llvm-readelf", {"-h", "-S", "-s", file});
    EXPECT_EQ(readelf.status, 0);
    EXPECT_EQ(readelf.err, "");
  }
}

}  // namespace
