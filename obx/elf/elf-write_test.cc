// The ELF writer, byte for byte: objects written through the library's API
// are compared with images worked out by hand from the writer's rules
// (numbering, name table, layout, symbol order), and every one of them is
// given to llvm-readelf and ld.lld.
#include "obx/elf/elf-write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-write-test-support.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

using namespace elf_write_test;

// A file image assembled from numbers, big-endian.
class Image {
 public:
  // Every byte starts as zero, and the expected images rely on that: padding, section header 0,
  // symbol 0, string terminators and header fields such as e_entry are left unwritten.
  explicit Image(size_t size) : bytes_(size, 0) {}
  // The bounds check of at() makes an offset past the declared size throw, so an expected image
  // cannot grow by accident.
  void put8(size_t at, uint8_t v) { bytes_.at(at) = v; }
  void put16(size_t at, uint16_t v) {
    put8(at, static_cast<uint8_t>(v >> 8));
    put8(at + 1, static_cast<uint8_t>(v));
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) put8(at + i, static_cast<uint8_t>(v >> (24 - 8 * i)));
  }
  void put(size_t at, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < b.size(); ++i) put8(at + i, b[i]);
  }
  // The terminating NUL is not copied; the zero fill supplies it.
  void put_string(size_t at, const char* s) {
    for (size_t i = 0; s[i] != '\0'; ++i) put8(at + i, static_cast<uint8_t>(s[i]));
  }
  // The ELF header of a relocatable big-endian PowerPC object.
  void elf_header(uint32_t shoff, uint16_t shnum, uint16_t shstrndx) {
    // The identification says ELF32, big-endian, version 1. The program header fields stay zero,
    // since a relocatable object here has none.
    put(0, {0x7f, 'E', 'L', 'F', 1, 2, 1, 0});
    put16(16, 1);
    put16(18, 20);
    put32(20, 1);
    put32(32, shoff);
    put16(40, 52);
    put16(46, 40);
    put16(48, shnum);
    put16(50, shstrndx);
  }
  // The members follow the word order of the file, because shdr() stores them in this order and
  // the tests fill them by position.
  struct Shdr {
    uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
  };
  void shdr(uint32_t shoff, uint32_t index, const Shdr& h) {
    const size_t at = shoff + 40 * size_t{index};
    const uint32_t fields[] = {h.name, h.type, h.flags, h.addr,  h.offset,
                               h.size, h.link, h.info,  h.align, h.entsize};
    for (size_t i = 0; i < 10; ++i) put32(at + 4 * i, fields[i]);
  }
  // Byte 13, st_other, is skipped and stays 0, the default visibility. In info the binding is the
  // high four bits and the type the low four: 0x12 is a global function, 0x03 a local section
  // symbol.
  void sym(size_t at, uint32_t name, uint32_t value, uint32_t size, uint8_t info, uint16_t shndx) {
    put32(at, name);
    put32(at + 4, value);
    put32(at + 8, size);
    put8(at + 12, info);
    put16(at + 14, shndx);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Where two images part, for a readable failure.
std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  const size_t n = got.size() < want.size() ? got.size() : want.size();
  // Only the common prefix is compared here; if it agrees, the two lengths are reported instead.
  // Offsets print in decimal, like those in the expected images.
  for (size_t i = 0; i < n; ++i)
    if (got[i] != want[i])
      return "offset " + std::to_string(i) + ": got " + std::to_string(got[i]) + ", want " +
             std::to_string(want[i]);
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
}

void expect_same_bytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  EXPECT_TRUE(got == want) << first_difference(got, want);
}

// Sections .text (8 bytes, one relocation), .data (4) and .bss (16), all
// aligned to 4; the three section symbols and a global function "main".
struct WorkedExample {
  // Returns void because the ASSERT macros need it. A failed one leaves only this function, so the
  // calling test still goes on to its comparison.
  static void write(const std::string& path, bool write_contents) {
    Output out(path);
    obx_section* text = out.section(".text", text_flags, 8);
    obx_section* data = out.section(".data", data_flags, 4);
    obx_section* bss = out.section(".bss", bss_flags, 16);
    obx_symbol* main = out.symbol("main", text, 0, SYM_GLOBAL | SYM_FUNCTION);
    out.symtab({text->symbol, data->symbol, bss->symbol, main});
    out.reloc(text, 4, main, addr32);
    if (write_contents) {
      ASSERT_TRUE(out.contents(text, words({0x38600001, 0})));
      ASSERT_TRUE(out.contents(data, words({0x12345678})));
    }
    ASSERT_TRUE(out.close());
  }

  static Image expected(bool with_contents) {
    // The layout behind the size: header to 52, .text to 60, .data to 64, section names to 113,
    // padding to 116, eight section headers to 436, symbols to 516, strings to 522, padding to
    // 524, one 12-byte relocation to 536.
    Image img(536);
    img.elf_header(116, 8, 5);
    // Without contents these 12 bytes stay zero, but nothing moves: the offsets depend on section
    // sizes, not on what was written.
    if (with_contents) {
      img.put(52, words({0x38600001, 0}));
      img.put(60, words({0x12345678}));
    }
    // .bss has size 16 but takes no file bytes, so the name table starts at the same offset, 64.
    const size_t shstrtab = 64;
    img.put_string(shstrtab + 1, ".symtab");
    img.put_string(shstrtab + 9, ".strtab");
    img.put_string(shstrtab + 17, ".shstrtab");
    img.put_string(shstrtab + 27, ".rela.text");
    img.put_string(shstrtab + 38, ".data");
    img.put_string(shstrtab + 44, ".bss");
    // ".text" has no entry of its own: it shares the tail of ".rela.text", which starts at 27, so
    // its name offset is 27 + 5 = 32.
    img.shdr(116, 1, {32, 1, 6, 0, 52, 8, 0, 0, 4, 0});
    // The relocation section is numbered right after .text, which pushes .data to 3 and .bss to 4.
    // Its link is the symbol table, 6, and its info the section it applies to, 1.
    img.shdr(116, 2, {27, 4, 0, 0, 524, 12, 6, 1, 4, 12});
    img.shdr(116, 3, {38, 1, 3, 0, 60, 4, 0, 0, 4, 0});
    img.shdr(116, 4, {44, 8, 3, 0, 64, 16, 0, 0, 4, 0});
    img.shdr(116, 5, {17, 3, 0, 0, 64, 49, 0, 0, 1, 0});
    // Info 4 is the index of the first non-local symbol: the null symbol and three section symbols
    // come before "main".
    img.shdr(116, 6, {1, 2, 0, 0, 436, 80, 7, 4, 4, 16});
    img.shdr(116, 7, {9, 3, 0, 0, 516, 6, 0, 0, 1, 0});
    img.sym(452, 0, 0, 0, 0x03, 1);
    img.sym(468, 0, 0, 0, 0x03, 3);
    img.sym(484, 0, 0, 0, 0x03, 4);
    img.sym(500, 1, 0, 0, 0x12, 1);
    img.put_string(517, "main");
    img.put32(524, 4);
    // Symbol index 4 in the upper bits and type 1 in the low byte: (4 << 8) + 1 = 0x401.
    img.put32(528, 0x401);
    img.put32(532, 0);
    return img;
  }
};

TEST(ElfWriteGolden, WorkedExample) {
  TempDir dir;
  const std::string path = dir.file("example.o");
  WorkedExample::write(path, true);
  expect_same_bytes(read_file(path), WorkedExample::expected(true).bytes());
  expect_llvm_accepts(dir, path);
}

// Closing lays the file out when no contents write did; the sections then
// read as zeros.
TEST(ElfWriteGolden, WorkedExampleWithoutContents) {
  TempDir dir;
  const std::string path = dir.file("empty.o");
  WorkedExample::write(path, false);
  expect_same_bytes(read_file(path), WorkedExample::expected(false).bytes());
  expect_llvm_accepts(dir, path);
}

// A COMDAT group ".group" with the members .text.f and .data.f, made last
// but numbered first, with the global function f as its signature.
TEST(ElfWriteGolden, SectionGroup) {
  TempDir dir;
  const std::string path = dir.file("group.o");
  {
    Output out(path);
    obx_section* text = out.section(".text.f", text_flags, 4);
    obx_section* data = out.section(".data.f", data_flags, 4);
    obx_section* group = out.section(
        ".group", SEC_GROUP | SEC_LINK_ONCE | SEC_READONLY | SEC_HAS_CONTENTS | SEC_IN_MEMORY, 12);
    obx_symbol* f = out.symbol("f", text, 0, SYM_GLOBAL | SYM_FUNCTION);

    // The filler makes a group body that the writer failed to fill visible, since the image
    // expects the words 1, 3, 2 there.
    std::vector<uint8_t> group_bytes(12, 0xee);
    group->contents = group_bytes.data();
    elf_section_info_of(group)->group_signature_symbol = f;
    elf_section_info_of(group)->next_in_group = text;
    for (obx_section* member : {text, data}) {
      elf_section_info_of(member)->group_name = "f";
      elf_section_info_of(member)->group_section = group;
    }
    // The members form a ring, .text.f to .data.f and back; the group section enters it at
    // .text.f.
    elf_section_info_of(text)->next_in_group = data;
    elf_section_info_of(data)->next_in_group = text;

    // The group's own section symbol is not listed, yet the image expects one, so the writer has
    // to add it.
    out.symtab({text->symbol, data->symbol, f});
    ASSERT_TRUE(out.contents(text, words({0x4e800020})));
    ASSERT_TRUE(out.contents(data, words({7})));
    ASSERT_TRUE(out.contents(group, group_bytes));
    ASSERT_TRUE(out.close());
  }

  Image img(487);
  img.elf_header(124, 7, 4);
  // The first word is GRP_COMDAT, then come the member indices, .data.f (3) before .text.f (2),
  // the reverse of the order in which the ring is entered.
  img.put(52, words({1, 3, 2}));
  img.put(64, words({0x4e800020}));
  img.put(68, words({7}));
  img.put_string(73, ".symtab");
  img.put_string(81, ".strtab");
  img.put_string(89, ".shstrtab");
  img.put_string(99, ".text.f");
  img.put_string(107, ".data.f");
  img.put_string(115, ".group");
  // Link 5 is the symbol table and info 4 is the index of f, the signature. The members below
  // carry SHF_GROUP, 0x200, in their flags.
  img.shdr(124, 1, {43, 17, 0, 0, 52, 12, 5, 4, 4, 4});
  img.shdr(124, 2, {27, 1, 0x206, 0, 64, 4, 0, 0, 4, 0});
  img.shdr(124, 3, {35, 1, 0x203, 0, 68, 4, 0, 0, 4, 0});
  img.shdr(124, 4, {17, 3, 0, 0, 72, 50, 0, 0, 1, 0});
  img.shdr(124, 5, {1, 2, 0, 0, 404, 80, 6, 4, 4, 16});
  img.shdr(124, 6, {9, 3, 0, 0, 484, 3, 0, 0, 1, 0});
  img.sym(420, 0, 0, 0, 0x03, 2);
  img.sym(436, 0, 0, 0, 0x03, 3);
  // The added symbol for .group, section 1, follows the listed section symbols and precedes f,
  // because locals must come before globals.
  img.sym(452, 0, 0, 0, 0x03, 1);
  img.sym(468, 1, 0, 0, 0x12, 2);
  img.put_string(485, "f");
  expect_same_bytes(read_file(path), img.bytes());
  expect_llvm_accepts(dir, path);

  RunResult groups = run_tool(dir, "llvm-readelf", {"-g", path});
  EXPECT_NE(groups.out.find("COMDAT group section [    1] `.group' [f] contains 2 sections:"),
            std::string::npos)
      << groups.out;
}

// The attributes section as the assembler makes it, in a file without
// symbols: neither ".symtab" nor ".strtab" is written, and their names
// take no bytes.
TEST(ElfWriteGolden, AttributesWithoutSymbols) {
  TempDir dir;
  const std::string path = dir.file("attrs.o");
  {
    Output out(path);
    obx_section* text = out.section(".text", text_flags, 4);
    ASSERT_NE(obx_elf_add_obj_attr_int(out.get(), OBJ_ATTR_GNU, 4, 1), nullptr);
    // The size is asked for after the attribute is added, as the section is created with it and
    // the buffer must match.
    const obx_size_type size = obx_elf_obj_attr_size(out.get());
    ASSERT_EQ(size, 16u);
    obx_section* attrs =
        out.section(".gnu.attributes", SEC_READONLY | SEC_DATA | SEC_HAS_CONTENTS, size, 0);
    // The type is set by hand before anything is written; the image expects it to survive as
    // 0x6ffffff5.
    elf_section_info_of(attrs)->header.sh_type = SHT_GNU_ATTRIBUTES;
    std::vector<uint8_t> bytes(size);
    obx_elf_set_obj_attr_contents(out.get(), bytes.data(), size);
    ASSERT_TRUE(out.contents(text, words({0x4e800020})));
    ASSERT_TRUE(out.contents(attrs, bytes));
    ASSERT_TRUE(out.close());
  }

  Image img(268);
  img.elf_header(108, 4, 3);
  img.put(52, words({0x4e800020}));
  // Both lengths count themselves: 7 is the tag byte 1, four length bytes and the pair 4, 1; 15 is
  // four length bytes, "gnu" with its NUL and those 7. The leading 'A' brings the total to 16.
  img.put(56, {'A', 0, 0, 0, 15, 'g', 'n', 'u', 0, 1, 0, 0, 0, 7, 4, 1});
  img.put_string(73, ".shstrtab");
  img.put_string(83, ".text");
  img.put_string(89, ".gnu.attributes");
  img.shdr(108, 1, {11, 1, 6, 0, 52, 4, 0, 0, 4, 0});
  img.shdr(108, 2, {17, 0x6ffffff5, 0, 0, 56, 16, 0, 0, 1, 0});
  img.shdr(108, 3, {1, 3, 0, 0, 72, 33, 0, 0, 1, 0});
  expect_same_bytes(read_file(path), img.bytes());
  expect_llvm_accepts(dir, path);
}

}  // namespace
