// Comparing the symbols two sections define: the cached symbol buffer, the
// comparison by name, binding, type and visibility, and the answer
// "different" for every failure, a symbol without a name included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"

namespace {

// One symbol of a generated object, with every field held as YAML text. The defaults describe a
// global function in .text.f, so a case spells out its arguments only up to the one it varies; a
// raw name offset therefore needs all the earlier arguments too.
struct sym {
  sym(const char* n, const char* t = "STT_FUNC", const char* b = "STB_GLOBAL",
      const char* s = ".text.f", const char* o = "", const char* raw = "")
      : name(n), type(t), binding(b), section(s), other(o), st_name(raw) {}
  std::string name;
  std::string type;
  std::string binding;
  std::string section;
  std::string other;    // a visibility, or empty
  std::string st_name;  // a raw name offset, or empty
};

// A PowerPC object with .text.f (of the given type) and .other, and the
// symbols in the order given (locals first, as ELF wants them).
std::string object_yaml(const std::string& type, const std::vector<sym>& syms) {
  // Both sections get a size but no content, so the same template serves SHT_PROGBITS and
  // SHT_NOBITS. The text ends with an open symbol list, which the loop below fills.
  std::string y = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text.f
    Type: )" + type +
                  R"(
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Size: 8
  - Name: .other
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC ]
    Size: 4
Symbols:
)";
  for (const sym& s : syms) {
    y += "  - Name: " + s.name + "\n    Type: " + s.type + "\n    Section: " + s.section +
         "\n    Binding: " + s.binding + "\n";
    // The optional keys are left out when empty. StName sets the name offset directly, so the
    // entry keeps its readable name here while the object's symbol points elsewhere in the string
    // table.
    if (!s.other.empty()) y += "    Other: [ " + s.other + " ]\n";
    if (!s.st_name.empty()) y += "    StName: " + s.st_name + "\n";
  }
  return y;
}

// One comparison: the type and symbols of .text.f in each of two objects, and the answer expected
// whichever section is passed first.
struct match_case {
  const char* what;
  std::string type1;
  std::vector<sym> syms1;
  std::string type2;
  std::vector<sym> syms2;
  bool match;
};

const std::vector<match_case>& cases() {
  // Two sections without symbols are "different", not equal: with buffers neither index has a
  // group, and without them the collected list is empty. In the last case both sides hold two
  // symbols, so the count check passes and it is the name lookup that fails.
  static const std::vector<match_case> c = {
      {"same symbols",
       "SHT_PROGBITS",
       {{"f"}, {"g", "STT_OBJECT"}},
       "SHT_PROGBITS",
       {{"f"}, {"g", "STT_OBJECT"}},
       true},
      {"same symbols in another order",
       "SHT_PROGBITS",
       {{"f"}, {"g"}, {"h"}},
       "SHT_PROGBITS",
       {{"h"}, {"f"}, {"g"}},
       true},
      {"symbols of other sections do not count",
       "SHT_PROGBITS",
       {{"f"}, {"o", "STT_OBJECT", "STB_GLOBAL", ".other"}},
       "SHT_PROGBITS",
       {{"f"}},
       true},
      {"different section types", "SHT_PROGBITS", {{"f"}}, "SHT_NOBITS", {{"f"}}, false},
      {"no symbols",
       "SHT_PROGBITS",
       {{"o", "STT_OBJECT", "STB_GLOBAL", ".other"}},
       "SHT_PROGBITS",
       {{"o", "STT_OBJECT", "STB_GLOBAL", ".other"}},
       false},
      {"global and local",
       "SHT_PROGBITS",
       {{"f"}},
       "SHT_PROGBITS",
       {{"f", "STT_FUNC", "STB_LOCAL"}},
       false},
      {"global and weak",
       "SHT_PROGBITS",
       {{"f"}},
       "SHT_PROGBITS",
       {{"f", "STT_FUNC", "STB_WEAK"}},
       false},
      {"function and object",
       "SHT_PROGBITS",
       {{"f"}},
       "SHT_PROGBITS",
       {{"f", "STT_OBJECT"}},
       false},
      {"hidden and default",
       "SHT_PROGBITS",
       {{"f", "STT_FUNC", "STB_GLOBAL", ".text.f", "STV_HIDDEN"}},
       "SHT_PROGBITS",
       {{"f"}},
       false},
      {"different names", "SHT_PROGBITS", {{"f"}}, "SHT_PROGBITS", {{"g"}}, false},
      {"different counts", "SHT_PROGBITS", {{"f"}, {"g"}}, "SHT_PROGBITS", {{"f"}}, false},
      // A name offset past the string table: no name, so no match.
      {"a name past the string table",
       "SHT_PROGBITS",
       {{"f", "STT_FUNC", "STB_GLOBAL", ".text.f", "", "0x1000"}},
       "SHT_PROGBITS",
       {{"f", "STT_FUNC", "STB_GLOBAL", ".text.f", "", "0x1000"}},
       false},
      {"a name past the string table on one side",
       "SHT_PROGBITS",
       {{"f"}, {"g"}},
       "SHT_PROGBITS",
       {{"f"}, {"g", "STT_FUNC", "STB_GLOBAL", ".text.f", "", "0x2000"}},
       false},
  };
  return c;
}

class ElfMatchSymbols : public elf_test::FilesSuite<ElfMatchSymbols>,
                        public testing::WithParamInterface<bool> {
 protected:
  // Runs once for the suite, so both parameter values read the same files. This function hides the
  // base class's set-up, which must therefore be called explicitly. Case k becomes ak.o and bk.o,
  // the names the test body builds again from the same index.
  static void SetUpTestSuite() {
    FilesSuite::SetUpTestSuite();
    for (size_t k = 0; k < cases().size(); ++k) {
      const match_case& c = cases()[k];
      yaml("a" + std::to_string(k) + ".o", object_yaml(c.type1, c.syms1));
      yaml("b" + std::to_string(k) + ".o", object_yaml(c.type2, c.syms2));
    }
  }
};

TEST_P(ElfMatchSymbols, Cases) {
  const bool reduce_memory = GetParam();
  obx_link_info info{};
  info.reduce_memory = reduce_memory;
  for (size_t k = 0; k < cases().size(); ++k) {
    const match_case& c = cases()[k];
    SCOPED_TRACE(c.what);
    // Both inputs are opened anew for each case, so the buffers checked below come from this
    // case's calls alone.
    elf_test::Opened a(path("a" + std::to_string(k) + ".o"), &obx_elf32_powerpc_vec);
    elf_test::Opened b(path("b" + std::to_string(k) + ".o"), &obx_elf32_powerpc_vec);
    ASSERT_TRUE(a.ok() && b.ok());
    obx_section* sa = obx_get_section_by_name(a.get(), ".text.f");
    obx_section* sb = obx_get_section_by_name(b.get(), ".text.f");
    ASSERT_TRUE(sa != nullptr && sb != nullptr);
    // With caching on, this first call builds both buffers, and the swapped call below then works
    // from them.
    EXPECT_EQ(obx_elf_match_symbols_in_sections(sa, sb, &info), c.match);
    EXPECT_EQ(obx_elf_match_symbols_in_sections(sb, sa, &info), c.match);
    // A second question gets the same answer, from the cache when there
    // is one.
    EXPECT_EQ(obx_elf_match_symbols_in_sections(sa, sb, &info), c.match);
    if (reduce_memory) {
      EXPECT_EQ(a.tdata()->symbol_buffer, nullptr);
      EXPECT_EQ(b.tdata()->symbol_buffer, nullptr);
    } else if (c.type1 == c.type2) {
      // Buffers are expected only for equal section types, because a type mismatch returns before
      // any symbol is read. Cases with a bad name offset still have them: a buffer stores offsets,
      // and names are looked up after it is attached.
      EXPECT_NE(a.tdata()->symbol_buffer, nullptr);
      EXPECT_NE(b.tdata()->symbol_buffer, nullptr);
    }
  }
}

// The parameter is reduce_memory: false takes the binary search over buffers, true the walk over
// the full symbol lists. Both must give the same answers.
INSTANTIATE_TEST_SUITE_P(Memory, ElfMatchSymbols, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "Reduced" : "Cached";
                         });

TEST(ElfSymbolBuffer, GroupsBySectionIndex) {
  std::vector<elf_internal_symbol> syms(6);
  // Symbol 0 is undefined and gets no entry. The other five form three groups: symbols 2 and 5 in
  // section 1, 1 and 3 in section 3, and 4 in SHN_ABS.
  const uint32_t shndx[] = {0, 3, 1, 3, SHN_ABS, 1};
  for (size_t k = 0; k < syms.size(); ++k) {
    syms[k].st_shndx = shndx[k];
    // Each field encodes the symbol's position, so a mixed-up copy shows: symbol 5 has name 50,
    // info 5 and other 105.
    syms[k].st_name = 10 * k;
    syms[k].st_info = static_cast<uint8_t>(k);
    syms[k].st_other = static_cast<uint8_t>(k + 100);
  }
  elf_symbuf_head* buf = elf_create_symbuf(syms.size(), syms.data());
  ASSERT_NE(buf, nullptr);
  // Element 0 is a header whose count is the number of groups, not of symbols; the groups start at
  // element 1.
  EXPECT_EQ(buf[0].ssym, nullptr);
  EXPECT_EQ(buf[0].st_shndx, 0u);
  ASSERT_EQ(buf[0].count, 3u);
  const uint32_t want_shndx[] = {1, 3, SHN_ABS};
  // Groups ascend by section index, as the binary search needs. Within a group the stable sort
  // keeps table order, hence 20 before 50.
  const std::vector<std::vector<uint64_t>> want_names = {{20, 50}, {10, 30}, {40}};
  for (size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(buf[g + 1].st_shndx, want_shndx[g]);
    ASSERT_EQ(buf[g + 1].count, want_names[g].size());
    for (size_t k = 0; k < buf[g + 1].count; ++k) {
      EXPECT_EQ(buf[g + 1].ssym[k].st_name, want_names[g][k]);
      EXPECT_EQ(buf[g + 1].ssym[k].st_info, want_names[g][k] / 10);
      EXPECT_EQ(buf[g + 1].ssym[k].st_other, want_names[g][k] / 10 + 100);
    }
  }
  // Heads and symbols share one allocation, so a single free releases both.
  std::free(buf);
}

class ElfMatchByType : public elf_test::FilesSuite<ElfMatchByType> {};

TEST_F(ElfMatchByType, SectionTypes) {
  const std::string p = yaml("p.o", object_yaml("SHT_PROGBITS", {{"f"}}));
  const std::string n = yaml("n.o", object_yaml("SHT_NOBITS", {{"f"}}));
  elf_test::Opened a(p, &obx_elf32_powerpc_vec);
  elf_test::Opened b(n, &obx_elf32_powerpc_vec);
  ASSERT_TRUE(a.ok() && b.ok());
  obx_section* text = obx_get_section_by_name(a.get(), ".text.f");
  obx_section* other = obx_get_section_by_name(a.get(), ".other");
  obx_section* bss = obx_get_section_by_name(b.get(), ".text.f");
  // Only the section type counts: these two differ in name, flags and size and still match.
  EXPECT_TRUE(_obx_elf_match_sections_by_type(a.get(), text, a.get(), other));
  // Same name and same symbols, but SHT_PROGBITS against SHT_NOBITS.
  EXPECT_FALSE(_obx_elf_match_sections_by_type(a.get(), text, b.get(), bss));
  // Nothing to compare: no objection.
  EXPECT_TRUE(_obx_elf_match_sections_by_type(a.get(), text, b.get(), nullptr));
  // The null section is tested first, so the null input beside it is never examined.
  EXPECT_TRUE(_obx_elf_match_sections_by_type(nullptr, nullptr, b.get(), bss));
}

}  // namespace
