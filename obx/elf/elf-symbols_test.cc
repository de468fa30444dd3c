// ELF symbols, relocations, versions and the small vector operations,
// checked against llvm-readelf on files that LLVM makes at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/link.h"

namespace {

using namespace elf_test;

// Builds a small set of PowerPC ELF files once for the suite and checks how the ELF reader turns
// them into canonical symbols, relocations and version tables. The agreement tests open a file,
// fetch its data through the target vector and compare it entry by entry with rows parsed from the
// text that llvm-readelf prints. Other tests describe odd inputs in YAML, or change header fields
// in memory after opening, so the shared files on disk stay usable for the tests that follow. The
// remaining tests cover the vector's smaller operations: synthetic PLT symbols, relocation
// validation, line lookup, OS ABI and header sizes, and rebuilding an image from process memory.
class ElfSymFiles : public FilesSuite<ElfSymFiles> {
 protected:
  // The base set-up runs first because dir_ is dereferenced right after it. The order of the
  // commands below matters too: objects come before the links that use them, and libext.so must
  // exist before lib.so is linked against it.
  static void SetUpTestSuite() {
    FilesSuite::SetUpTestSuite();
    const TempDir& d = *dir_;
    // The layout of this source is relied on by later tests. _start has five 4-byte instructions,
    // so it covers 0 to 20 of .text, helper starts at exactly 20, and ext follows at 24. The rest
    // adds one symbol of each awkward kind: an undefined weak one (wk), a common one of 16 bytes
    // aligned to 4 (cm), a thread-local one (tv) and a relocation with an addend (_start+8).
    d.write("a.s",
            "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\tlis 3, data@ha\n"
            "\taddi 3, 3, data@l\n\tbl helper\n\tbl ext\n\tblr\n\t.size _start, .-_start\n"
            "\t.type helper,@function\nhelper:\n\tblr\n\t.size helper, 4\n"
            "\t.data\n\t.globl data\n\t.type data,@object\ndata:\n\t.long _start+8\n\t.long wk\n"
            "\t.size data, 8\n\t.weak wk\n\t.comm cm,16,4\n"
            "\t.section .tdata,\"awT\",@progbits\n\t.type tv,@tls_object\ntv:\t.long 1\n"
            "\t.globl ext\n\t.type ext,@function\n\t.text\next:\tblr\n");
    run(llvm("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " + d.file("a.s") +
        " -o " + d.file("a.o"));
    // The same source in the other byte order, so that a difference between a.o and le.o in the
    // symbol test points at byte swapping.
    run(llvm("llvm-mc") + " -triple=powerpcle-unknown-linux-gnu -filetype=obj " + d.file("a.s") +
        " -o " + d.file("le.o"));
    d.write("dw.c", "static int helper(int x) { return x + 1; }\n"
                    "int twice(int x) { return 2 * helper(x); }\n");
    // The debug information here is what the line lookup test needs; a.o is assembled without any.
    // With -O0 the static helper stays a function of its own, which also gives the file a local
    // function symbol.
    run(llvm("clang") + " --target=powerpc-unknown-linux-gnu -O0 -gdwarf-4 -fno-addrsig -c " +
        d.file("dw.c") + " -o " + d.file("dw.o"));
    run(llvm("ld.lld") + " -m elf32ppc -e _start " + d.file("a.o") + " -o " + d.file("exe"));
    d.write("ext.c", "int ext_fn(int x) { return x * 2; }\n");
    d.write("ext.map", "EXT1 { global: ext_fn; local: *; };\n");
    run(llvm("clang") + " --target=powerpc-unknown-linux-gnu -fPIC -O1 -c " + d.file("ext.c") +
        " -o " + d.file("ext.o"));
    // The version script puts ext_fn in version EXT1 and the soname fixes the library's recorded
    // name. Together they make lib.so, which calls ext_fn, carry a version reference to EXT1 in
    // libext.so.
    run(llvm("ld.lld") + " -m elf32ppc -shared --version-script " + d.file("ext.map") +
        " -soname libext.so " + d.file("ext.o") + " -o " + d.file("libext.so"));
    d.write("lib.c",
            "int counter = 3;\nint get(void) { return counter; }\nint get_old(void) { return 1; }\n"
            "__asm__(\".symver get_old,get@V1\");\nextern int ext_fn(int);\n"
            "int call_ext(int x) { return ext_fn(x) + 1; }\n");
    // V2 follows V1, and get exists in both: get_old is exported as get@V1, the non-default
    // version, while the plain get belongs to V2. This gives the version test an entry with the
    // hidden bit set next to an ordinary one of the same name.
    d.write("v.map", "V1 { global: get_old; };\nV2 { global: get; counter; call_ext; local: *; } V1;\n");
    run(llvm("clang") + " --target=powerpc-unknown-linux-gnu -fPIC -O1 -c " + d.file("lib.c") +
        " -o " + d.file("lib.o"));
    run(llvm("ld.lld") + " -m elf32ppc -shared --version-script " + d.file("v.map") + " " +
        d.file("lib.o") + " " + d.file("libext.so") + " -o " + d.file("lib.so"));
  }
};

// Gives the spelling llvm-readelf uses in its type column. The result is compared with a
// std::string, so contents and not pointers are compared, and a type not listed here yields "?"
// and shows up as a mismatch.
const char* type_name(uint8_t type) {
  switch (type) {
    case STT_NOTYPE: return "NOTYPE";
    case STT_OBJECT: return "OBJECT";
    case STT_FUNC: return "FUNC";
    case STT_SECTION: return "SECTION";
    case STT_FILE: return "FILE";
    case STT_COMMON: return "COMMON";
    case STT_TLS: return "TLS";
    case STT_GNU_IFUNC: return "IFUNC";
    default: return "?";
  }
}

const char* bind_name(uint8_t bind) {
  switch (bind) {
    case STB_LOCAL: return "LOCAL";
    case STB_GLOBAL: return "GLOBAL";
    case STB_WEAK: return "WEAK";
    case STB_GNU_UNIQUE: return "UNIQUE";
    default: return "?";
  }
}

// Reserved section indices are turned into readelf's short words and the rest into decimal, so
// index 3 gives "3". The symbol check converts that decimal back with stoi.
std::string ndx_name(uint32_t shndx) {
  if (shndx == SHN_UNDEF) return "UND";
  if (shndx == SHN_ABS) return "ABS";
  if (shndx == SHN_COMMON) return "COM";
  return std::to_string(shndx);
}

// Cuts at the first '@', so "get@V1" and "get@@V2" both become "get", and a name without a version
// is returned whole. Versions are compared separately in VersionsAgreeWithLlvm.
std::string plain_name(std::string name) {
  auto at = name.find('@');
  return at == std::string::npos ? name : name.substr(0, at);
}

// The rows of one symbol table of llvm-readelf -s: value, size, type,
// binding, index, name.
using SymRow = std::tuple<uint64_t, uint64_t, std::string, std::string, std::string, std::string>;

// Picks the rows of a single table out of the readelf text. The heading line of each table
// switches in_table on or off, which matters for a shared library, where the output can hold both
// .dynsym and .symtab.
std::vector<SymRow> llvm_symbols(const std::string& file, bool dynamic) {
  std::vector<SymRow> rows;
  const std::string out = run(llvm("llvm-readelf") + (dynamic ? " --dyn-syms " : " -s ") + file);
  bool in_table = false;
  for (const std::string& line : lines(out)) {
    if (line.rfind("Symbol table", 0) == 0) {
      in_table = (line.find(dynamic ? "'.dynsym'" : "'.symtab'") != std::string::npos);
      continue;
    }
    std::vector<std::string> w = words(line);
    // A symbol row starts with its number and a colon, as in "5:", and has at least seven words.
    // The size is tested before w[0] is touched, so blank lines are skipped without reading past
    // an empty vector.
    if (!in_table || w.size() < 7 || w[0].back() != ':' || w[0] == "Num:") continue;
    // Entry 0 is the null symbol of the ELF format. The reader does not return it, so dropping it
    // here makes row i correspond to symbol i.
    if (w[0] == "0:") continue;
    // The words are number, value, size, type, binding, visibility, index and name; visibility
    // (w[5]) is not kept. The value is bare hexadecimal, while base 0 lets the size be decimal or
    // start with 0x. A row with only seven words has no name and gets an empty one.
    rows.emplace_back(std::stoull(w[1], nullptr, 16), std::stoull(w[2], nullptr, 0), w[3], w[4], w[6],
                      w.size() > 7 ? plain_name(w[7]) : "");
  }
  return rows;
}

// Relocations of llvm-readelf -r by section: offset, type, symbol, addend.
using RelRow = std::tuple<uint64_t, uint32_t, std::string, int64_t>;

// Collects relocation rows under the name of the relocation section they were printed for. The
// section heading sets current, and the rows after it go there until the next heading.
std::map<std::string, std::vector<RelRow>> llvm_relocs(const std::string& file) {
  std::map<std::string, std::vector<RelRow>> out;
  std::string current;
  bool rela = false;
  for (const std::string& line : lines(run(llvm("llvm-readelf") + " -r " + file))) {
    if (line.rfind("Relocation section '", 0) == 0) {
      // The literal prefix up to and including the opening quote is 20 characters, so the name
      // runs from position 20 to the next quote: "Relocation section '.rela.text' at ..." gives
      // ".rela.text".
      current = line.substr(20, line.find('\'', 20) - 20);
      rela = current.rfind(".rela", 0) == 0;
      continue;
    }
    std::vector<std::string> w = words(line);
    if (current.empty() || w.size() < 3 || w[0] == "Offset") continue;
    // In a 32-bit ELF file the info word holds the symbol index above the low 8 bits and the type
    // in those 8 bits. 0x00000501 therefore means symbol 5, type 1.
    const uint64_t info = std::stoull(w[1], nullptr, 16);
    std::string name;
    int64_t addend = 0;
    // With symbol index 0 readelf prints no value and no name, which moves the addend up to the
    // fourth word. With a symbol the words are offset, info, type, value, name, sign and addend,
    // so the sign has to be applied from its own word.
    if ((info >> 8) == 0) {
      if (rela && w.size() >= 4) addend = static_cast<int64_t>(std::stoull(w[3], nullptr, 16));
    } else {
      name = plain_name(w[4]);
      if (rela && w.size() >= 7)
        addend = (w[5] == "-" ? -1 : 1) * static_cast<int64_t>(std::stoull(w[6], nullptr, 16));
    }
    out[current].emplace_back(std::stoull(w[0], nullptr, 16), static_cast<uint32_t>(info & 0xff),
                              name, addend);
  }
  return out;
}

// Compares one symbol table with readelf's view, first the raw ELF fields and then the canonical
// symbol made from them. The ASSERT checks leave only this function, so a caller goes on with its
// next file after such a failure.
void expect_symbols_agree(Opened& f, const std::string& file, bool dynamic) {
  std::vector<obx_symbol*> syms = f.symbols(dynamic);
  std::vector<SymRow> rows = llvm_symbols(file, dynamic);
  ASSERT_FALSE(rows.empty()) << file;
  // The list ends with a null pointer, hence the one extra element.
  ASSERT_EQ(syms.size(), rows.size() + 1) << file;
  EXPECT_EQ(syms.back(), nullptr);
  // In executables and shared libraries st_value is an address, and the canonical value must have
  // the section's address taken off. In relocatable files st_value is already an offset into the
  // section. For example, 0x10020144 in a section at 0x10020140 becomes 4 in an executable.
  const bool section_relative = (f->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) != 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const elf_symbol_record* rec = elf_symbol_of(syms[i]);
    const auto& [value, size, type, bind, ndx, name] = rows[i];
    SCOPED_TRACE(file + " symbol " + name);
    EXPECT_EQ(rec->internal.st_value, value);
    EXPECT_EQ(rec->internal.st_size, size);
    EXPECT_EQ(type_name(elf_st_type(rec->internal.st_info)), type);
    EXPECT_EQ(bind_name(elf_st_bind(rec->internal.st_info)), bind);
    EXPECT_EQ(ndx_name(rec->internal.st_shndx), ndx);
    // Names of section symbols are left out of the comparison; the other fields of such symbols
    // are still checked.
    if (type != "SECTION") EXPECT_EQ(syms[i]->name, name);
    EXPECT_EQ(syms[i]->owner, f.get());

    // The canonical form of the same symbol.
    const obx_section* sec = syms[i]->section;
    if (ndx == "UND") EXPECT_EQ(sec, obx_und_section_ptr);
    if (ndx == "ABS") EXPECT_EQ(sec, obx_abs_section_ptr);
    // For a common symbol st_value holds the alignment, and the canonical value is the size
    // instead. For cm in a.o the raw value is 4 and the canonical value must be 16.
    if (ndx == "COM") {
      EXPECT_EQ(sec, obx_com_section_ptr);
      EXPECT_EQ(syms[i]->value, size);
    } else if (section_relative) {
      EXPECT_EQ(syms[i]->value, value - sec->vma);
    } else {
      EXPECT_EQ(syms[i]->value, value);
    }
    if (ndx != "UND" && ndx != "ABS" && ndx != "COM")
      EXPECT_EQ(elf_section_info_of(sec)->elf_index, std::stoi(ndx));
    // Builds the exact flag word from readelf's columns; since the whole word is compared, an
    // extra flag fails just as a missing one does. An undefined or common global gets no
    // SYM_GLOBAL, whereas a weak symbol gets SYM_WEAK even when undefined.
    uint32_t want = 0;
    if (bind == "LOCAL") want |= SYM_LOCAL;
    if (bind == "GLOBAL" && ndx != "UND" && ndx != "COM") want |= SYM_GLOBAL;
    if (bind == "WEAK") want |= SYM_WEAK;
    if (type == "FUNC") want |= SYM_FUNCTION;
    if (type == "OBJECT" || type == "COMMON") want |= SYM_OBJECT;
    if (type == "SECTION") want |= SYM_SECTION_SYM | SYM_DEBUGGING;
    if (type == "FILE") want |= SYM_FILE | SYM_DEBUGGING;
    if (type == "TLS") want |= SYM_THREAD_LOCAL;
    if (dynamic) want |= SYM_DYNAMIC;
    EXPECT_EQ(syms[i]->flags, want);
  }
  // The stored count leaves out both the null symbol and the terminating null pointer.
  EXPECT_EQ(dynamic ? f->dynamic_symbol_count : f->symbol_count, rows.size());
}

// Covers both byte orders, relocatable files, an executable and a shared library. lib.so is
// checked twice, once for its static table in the loop and once for its dynamic table.
TEST_F(ElfSymFiles, SymbolsAgreeWithLlvm) {
  const std::pair<const char*, const obx_target*> files[] = {
      {"a.o", &test_ppc_vec}, {"le.o", &powerpcle_vec}, {"dw.o", &test_ppc_vec},
      {"exe", &test_ppc_vec}, {"lib.so", &test_ppc_vec}};
  for (const auto& [file, vec] : files) {
    Opened f(path(file), vec);
    ASSERT_TRUE(f.ok()) << file;
    expect_symbols_agree(f, path(file), false);
  }
  Opened lib(path("lib.so"), &test_ppc_vec);
  ASSERT_TRUE(lib.ok());
  expect_symbols_agree(lib, path("lib.so"), true);
}

TEST_F(ElfSymFiles, RelocationsAgreeWithLlvm) {
  for (const char* file : {"a.o", "dw.o"}) {
    SCOPED_TRACE(file);
    Opened f(path(file), &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    std::vector<obx_symbol*> syms = f.symbols();
    auto expected = llvm_relocs(path(file));
    ASSERT_FALSE(expected.empty());
    for (const auto& [relname, rows] : expected) {
      // The relocated section's name is what remains after the prefix: ".rela.text" loses 5
      // characters and ".rel.text" would lose 4, and both give ".text".
      std::string target = relname.substr(relname.rfind(".rela", 0) == 0 ? 5 : 4);
      obx_section* sec = section_named(f.get(), target.c_str());
      ASSERT_NE(sec, nullptr) << relname;
      std::vector<obx_reloc*> rels = f.relocs(sec, syms.data());
      ASSERT_EQ(rels.size(), rows.size()) << relname;
      for (size_t i = 0; i < rows.size(); ++i) {
        const auto& [offset, type, name, addend] = rows[i];
        EXPECT_EQ(rels[i]->address, offset) << relname << " " << i;
        EXPECT_EQ(rels[i]->howto->type, type) << relname << " " << i;
        const obx_symbol* s = *rels[i]->sym_ptr;
        // A relocation without a symbol must refer to the absolute section's symbol, never to a
        // null pointer. Where the symbol is a section symbol its name is not compared, in line
        // with the symbol check above.
        if (name.empty())
          EXPECT_EQ(s, *obx_abs_section_ptr->symbol_ptr);
        else if ((s->flags & SYM_SECTION_SYM) == 0)
          EXPECT_EQ(s->name, name) << relname << " " << i;
        EXPECT_EQ(rels[i]->addend, addend) << relname << " " << i;
      }
      // Read once and kept.
      obx_reloc* first = sec->relocs_in;
      f.relocs(sec, syms.data());
      EXPECT_EQ(sec->relocs_in, first);
    }
  }
}

// The dynamic relocations come back as one flat list, while readelf groups them by section. Both
// sides are therefore put into multisets, which ignore the order but still notice a missing or
// doubled entry.
TEST_F(ElfSymFiles, DynamicRelocationsAgreeWithLlvm) {
  Opened f(path("lib.so"), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  std::vector<obx_symbol*> dynsyms = f.symbols(true);
  int64_t bound = f->target->get_dynamic_reloc_upper_bound(f.get());
  ASSERT_GT(bound, 0);
  // The bound is in bytes and includes room for the terminating null pointer, so dividing by the
  // pointer size gives the number of slots to allocate.
  std::vector<obx_reloc*> rels(static_cast<size_t>(bound) / sizeof(obx_reloc*));
  int64_t n = f->target->canonicalize_dynamic_reloc(f.get(), rels.data(), dynsyms.data());
  ASSERT_GE(n, 0);
  EXPECT_EQ(rels[static_cast<size_t>(n)], nullptr);
  std::multiset<RelRow> ours, theirs;
  for (int64_t i = 0; i < n; ++i) {
    const obx_symbol* s = *rels[i]->sym_ptr;
    // A reference to the absolute section's symbol is given an empty name, which is how
    // llvm_relocs records a relocation without a symbol.
    ours.emplace(rels[i]->address, rels[i]->howto->type,
                 s == *obx_abs_section_ptr->symbol_ptr ? "" : s->name, rels[i]->addend);
  }
  for (const auto& [name, rows] : llvm_relocs(path("lib.so")))
    for (const RelRow& r : rows) theirs.insert(r);
  EXPECT_EQ(ours, theirs);
  // Here the bound is exact: one slot for each relocation plus the terminator.
  EXPECT_EQ(static_cast<size_t>(bound) / sizeof(obx_reloc*), theirs.size() + 1);

  // Without dynamic symbols the dynamic operations are invalid.
  Opened obj(path("a.o"), &test_ppc_vec);
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ(obj->target->get_dynamic_reloc_upper_bound(obj.get()), -1);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_EQ(obj->target->get_dynamic_symtab_upper_bound(obj.get()), -1);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  // The list pointer is null, so the refusal has to come before anything is stored through it.
  EXPECT_EQ(obj->target->canonicalize_dynamic_symtab(obj.get(), nullptr), -1);
}

TEST_F(ElfSymFiles, VersionsAgreeWithLlvm) {
  Opened f(path("lib.so"), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  std::vector<obx_symbol*> syms = f.symbols(true);
  ASSERT_GT(syms.size(), 1u);
  const std::string out = run(llvm("llvm-readelf") + " -V " + path("lib.so"));

  std::vector<uint16_t> versym;
  std::map<int, std::string> defs;
  std::vector<std::tuple<std::string, std::string, int>> needs;
  std::string file;
  // Remembers which part of the output the lines belong to: 1 for the version symbols, 2 for the
  // definitions and 3 for the needs. It is needed because the same words, such as "Name:", occur
  // in more than one part.
  int part = 0;
  for (const std::string& line : lines(out)) {
    if (line.find("Version symbols section") != std::string::npos) part = 1;
    if (line.find("Version definition section") != std::string::npos) part = 2;
    if (line.find("Version needs section") != std::string::npos) part = 3;
    std::vector<std::string> w = words(line);
    // Rows of the version symbol part start with a three-digit position and a colon, such as
    // "000:", which is the four-character word tested here.
    if (part == 1 && !w.empty() && w[0].size() == 4 && w[0].back() == ':') {
      for (size_t i = 1; i < w.size(); ++i) {
        std::string v = w[i];
        // Words that do not start with a digit are version names in parentheses and are passed
        // over. A number joined to its name is cut at the parenthesis, and a trailing h marks a
        // hidden version: "2h(V1)" becomes "2h", then 2 with bit 0x8000, that is 0x8002.
        if (v.empty() || v[0] < '0' || v[0] > '9') continue;
        auto paren = v.find('(');
        if (paren != std::string::npos) v = v.substr(0, paren);
        const bool hidden = v.back() == 'h';
        if (hidden) v.pop_back();
        versym.push_back(static_cast<uint16_t>(std::stoi(v) | (hidden ? 0x8000 : 0)));
      }
    }
    if (part == 2) {
      auto idx = std::find(w.begin(), w.end(), "Index:");
      auto name = std::find(w.begin(), w.end(), "Name:");
      // A definition counts only where index and name stand on one line, which leaves out lines
      // that merely name a parent version.
      if (idx != w.end() && name != w.end()) defs[std::stoi(*(idx + 1))] = *(name + 1);
    }
    if (part == 3) {
      auto f_it = std::find(w.begin(), w.end(), "File:");
      // The library's name is printed ahead of its versions, so it is held in file until the
      // version lines below it are reached.
      if (f_it != w.end()) file = *(f_it + 1);
      auto name = std::find(w.begin(), w.end(), "Name:");
      auto ver = std::find(w.begin(), w.end(), "Version:");
      if (name != w.end() && ver != w.end()) needs.emplace_back(file, *(name + 1), std::stoi(*(ver + 1)));
    }
  }
  // The sizes agree for two different reasons: versym has an entry for the null symbol at the
  // front, and syms has a null pointer at the end. That is why symbol i is paired with versym[i +
  // 1].
  ASSERT_EQ(versym.size(), syms.size());
  for (size_t i = 0; i + 1 < syms.size(); ++i)
    EXPECT_EQ(elf_symbol_of(syms[i])->version_entry, versym[i + 1]) << syms[i]->name;

  const elf_file_data* t = f.tdata();
  ASSERT_FALSE(defs.empty());
  // The count must equal the highest version index in use, because the array is indexed by version
  // index minus 1. Index 2 is thus found in element 1.
  EXPECT_EQ(t->version_definition_count, defs.rbegin()->first);
  for (const auto& [index, name] : defs) {
    const elf_internal_verdef& d = t->version_definitions[index - 1];
    EXPECT_EQ(d.vd_ndx & VERSYM_VERSION, index);
    EXPECT_STREQ(d.vd_nodename, name.c_str());
    EXPECT_EQ(d.vd_owner, f.get());
    // The definitions are chained in index order and the last one ends the chain. With three of
    // them, index 1 points at element 1, index 2 at element 2, and index 3 at null.
    EXPECT_EQ(d.vd_nextdef, index < static_cast<int>(t->version_definition_count)
                                ? &t->version_definitions[index]
                                : nullptr);
  }
  ASSERT_EQ(needs.size(), 1u);
  ASSERT_EQ(t->version_reference_count, 1u);
  EXPECT_STREQ(t->version_references[0].vn_filename, std::get<0>(needs[0]).c_str());
  ASSERT_NE(t->version_references[0].vn_auxptr, nullptr);
  EXPECT_STREQ(t->version_references[0].vn_auxptr[0].vna_nodename, std::get<1>(needs[0]).c_str());
  EXPECT_EQ(t->version_references[0].vn_auxptr[0].vna_other, std::get<2>(needs[0]));

  // The default definition needs the link layer's DT_SONAME.
  EXPECT_FALSE(_obx_elf_slurp_version_tables(f.get(), true));
  EXPECT_EQ(f.tdata()->version_definitions, nullptr);
  EXPECT_EQ(f.tdata()->version_definition_count, 0u);
}

TEST_F(ElfSymFiles, SymbolEdgeCases) {
  const std::string head =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, Machine: EM_PPC}\n"
      "Sections:\n"
      "  - {Name: .text, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_EXECINSTR], "
      "Content: \"4e8000204e800020\"}\n";
  {
    Opened f(yaml("null.o", head + "Symbols: []\n"), &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    // Even an empty table needs room for one pointer, the terminator. The list below starts with a
    // non-null value so that the null found afterwards must have been written by the call.
    EXPECT_EQ(f->target->get_symtab_upper_bound(f.get()), static_cast<int64_t>(sizeof(obx_symbol*)));
    obx_symbol* list[1] = {reinterpret_cast<obx_symbol*>(1)};
    EXPECT_EQ(f->target->canonicalize_symtab(f.get(), list), 0);
    EXPECT_EQ(list[0], nullptr);
  }
  {
    // Index 0 and one past the last symbol both refer to the absolute
    // section's symbol; the second is reported.
    Opened f(yaml("rel.o", head +
                               "  - Name: .rela.text\n    Type: SHT_RELA\n    Info: .text\n"
                               "    Relocations:\n"
                               "      - {Offset: 0, Type: R_PPC_ADDR32}\n"
                               "      - {Offset: 4, Symbol: 3, Type: R_PPC_ADDR32}\n"
                               "      - {Offset: 4, Symbol: 2, Type: R_PPC_ADDR32}\n"
                               "Symbols:\n  - {Name: u, Binding: STB_GLOBAL}\n"
                               "  - {Name: w, Binding: STB_WEAK}\n"),
             &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    std::vector<obx_symbol*> syms = f.symbols();
    ASSERT_EQ(syms.size(), 3u);
    // An undefined global symbol has no flags at all in canonical form, while an undefined weak
    // one still carries SYM_WEAK.
    EXPECT_EQ(syms[0]->flags, 0u);
    EXPECT_EQ(syms[1]->flags, SYM_WEAK);
    obx_section* text = section_named(f.get(), ".text");
    std::vector<obx_reloc*> rels = f.relocs(text, syms.data());
    // The file's symbols are u at index 1 and w at index 2, so index 3 is the first invalid one.
    // The bad relocation is reported by its position, 1, but it is kept in the list, and index 2
    // still resolves to syms[1].
    ASSERT_EQ(rels.size(), 3u);
    EXPECT_EQ(*rels[0]->sym_ptr, *obx_abs_section_ptr->symbol_ptr);
    EXPECT_EQ(*rels[1]->sym_ptr, *obx_abs_section_ptr->symbol_ptr);
    EXPECT_EQ(*rels[2]->sym_ptr, syms[1]);
    EXPECT_TRUE(any_report_contains("(.text): relocation 1 has invalid symbol index 3"));
  }
  {
    // A symbol that escapes to an extended-index table the file lacks.
    Opened f(yaml("xindex.o", head + "Symbols:\n  - {Name: x, Index: SHN_XINDEX, Binding: STB_GLOBAL}\n"),
             &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    std::vector<obx_symbol*> list(4);
    EXPECT_EQ(f->target->canonicalize_symtab(f.get(), list.data()), -1);
    EXPECT_TRUE(any_report_contains("references nonexistent SHT_SYMTAB_SHNDX section"));
  }
  {
    // A symbol table larger than the file is refused before anything is
    // allocated for it.
    Opened f(path("a.o"), &test_ppc_vec);
    ASSERT_TRUE(f.ok());
    // Only the header in memory is changed. The size is a multiple of 16, the size of a 32-bit ELF
    // symbol, so it is the comparison with the file's length that has to refuse it.
    f.tdata()->symtab_header.sh_size = 0xfffffff0;
    EXPECT_EQ(f->target->get_symtab_upper_bound(f.get()), -1);
    EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
    EXPECT_EQ(f->target->canonicalize_symtab(f.get(), nullptr), -1);
  }
}

TEST_F(ElfSymFiles, ExecutableValuesAreSectionRelative) {
  Opened f(path("exe"), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  std::vector<obx_symbol*> syms = f.symbols();
  // The search stops one short of the end because the last element is the null terminator, and the
  // lambda reads the name through the pointer.
  auto start = std::find_if(syms.begin(), syms.end() - 1,
                            [](obx_symbol* s) { return std::string(s->name) == "_start"; });
  ASSERT_NE(start, syms.end() - 1);
  EXPECT_EQ((*start)->value, 0u);
  // Adding the section's address to the relative value must give back the entry point, which the
  // link set to _start.
  EXPECT_EQ((*start)->section->vma + (*start)->value, f->start_address);
  EXPECT_NE((*start)->flags & SYM_GLOBAL, 0u);
}

TEST_F(ElfSymFiles, SyntheticPltSymbols) {
  const std::string y =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_DYN, Machine: EM_PPC}\n"
      "Sections:\n"
      "  - {Name: .plt, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_EXECINSTR], Address: 0x1000, "
      "Size: 0x100}\n"
      "  - Name: .rela.plt\n    Type: SHT_RELA\n    Flags: [SHF_ALLOC]\n    Link: .dynsym\n"
      "    Relocations:\n"
      "      - {Offset: 0x2000, Symbol: foo, Type: R_PPC_JMP_SLOT}\n"
      "      - {Offset: 0x2004, Symbol: foo, Type: R_PPC_JMP_SLOT}\n"
      "      - {Offset: 0x2008, Symbol: bar, Type: R_PPC_JMP_SLOT, Addend: 0x10}\n"
      "      - {Offset: 0x200c, Symbol: bar, Type: R_PPC_JMP_SLOT, Addend: -16}\n"
      "DynamicSymbols:\n  - {Name: foo, Binding: STB_GLOBAL, Type: STT_FUNC}\n"
      "  - {Name: bar, Binding: STB_LOCAL}\n";
  Opened f(yaml("plt.so", y), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  std::vector<obx_symbol*> dyn = f.symbols(true);
  ASSERT_EQ(dyn.size(), 3u);
  obx_symbol* block = nullptr;
  int64_t n = f->target->get_synthetic_symtab(f.get(), 0, nullptr, 2, dyn.data(), &block);
  // Four relocations give three symbols: the second one for foo yields none, while the two for bar
  // differ in their addends and are both kept.
  ASSERT_EQ(n, 3);
  ASSERT_NE(block, nullptr);
  obx_section* plt = section_named(f.get(), ".plt");
  const struct {
    const char* name;
    obx_vma value;
    uint32_t flags;
  } expect[] = {
      {"foo@plt", 64, SYM_GLOBAL | SYM_FUNCTION | SYM_DYNAMIC | SYM_SYNTHETIC},
      {"bar+0x10@plt", 64 + 32, SYM_LOCAL | SYM_DYNAMIC | SYM_SYNTHETIC},
      {"bar+0xfffffff0@plt", 64 + 48, SYM_LOCAL | SYM_DYNAMIC | SYM_SYNTHETIC},
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(block[i].name, expect[i].name);
    EXPECT_EQ(block[i].value, expect[i].value);
    EXPECT_EQ(block[i].flags, expect[i].flags);
    EXPECT_EQ(block[i].section, plt);
  }
  // The caller owns the returned array and releases it with free, so its entries are examined
  // before this point.
  free(block);

  // Relocatable files have none.
  Opened obj(path("a.o"), &test_ppc_vec);
  ASSERT_TRUE(obj.ok());
  // block still holds the released pointer here, so the null check that follows shows that the
  // call resets its output even when it returns 0.
  EXPECT_EQ(obj->target->get_synthetic_symtab(obj.get(), 0, nullptr, 1, dyn.data(), &block), 0);
  EXPECT_EQ(block, nullptr);
}

// Kept outside the test because lookup_for_validation is a plain function without a context
// argument. The test fills the entries before it validates anything, and it recognises the chosen
// replacement by its address.
obx_howto replacement_howtos[3];

// Knows three relocation codes. The null result for the others is how a target says that it has no
// equivalent.
const obx_howto* lookup_for_validation(obx*, obx_reloc_code_real code) {
  switch (code) {
    case OBX_RELOC_32: return &replacement_howtos[0];
    case OBX_RELOC_32_PCREL: return &replacement_howtos[1];
    case OBX_RELOC_16: return &replacement_howtos[2];
    default: return nullptr;
  }
}

// A relocation whose symbol belongs to a file of another target must have its howto replaced by
// the output target's equivalent. The test uses a private copy of the vector, so the lookup
// function can be swapped without disturbing test_ppc_vec.
TEST_F(ElfSymFiles, RelocationsAgainstForeignSymbols) {
  replacement_howtos[0] = test_howtos()[1];
  replacement_howtos[1] = test_howtos()[26];
  replacement_howtos[1].pc_relative = 1;
  replacement_howtos[1].pcrel_offset = 1;
  replacement_howtos[2] = test_howtos()[3];
  obx_target vec = test_ppc_vec;
  vec.reloc_type_lookup = lookup_for_validation;
  const std::string name = path("a.o");
  obx* aobx = obx_openr(name.c_str(), nullptr);
  aobx->target = &vec;

  obx foreign{};
  foreign.target = &little_vec;
  obx_symbol sym{};
  sym.owner = &foreign;
  obx_symbol* symp = &sym;

  obx_howto pcrel = test_howtos()[10];
  pcrel.pc_relative = 1;
  pcrel.pcrel_offset = 0;
  // The incoming howto has pcrel_offset 0 and the replacement has it set to 1, so the two disagree
  // on whether the place is already counted in the addend. Validation makes up for that by adding
  // the address: 8 + 0x40 gives 72.
  obx_reloc r{&symp, 0x40, 8, &pcrel};
  EXPECT_TRUE(_obx_elf_validate_reloc(aobx, &r));
  EXPECT_EQ(r.howto, &replacement_howtos[1]);
  EXPECT_EQ(r.addend, 8 + 0x40);

  obx_howto abs16 = test_howtos()[5];
  abs16.bit_size = 16;
  obx_reloc r16{&symp, 0, 3, &abs16};
  EXPECT_TRUE(_obx_elf_validate_reloc(aobx, &r16));
  EXPECT_EQ(r16.howto, &replacement_howtos[2]);
  // An absolute relocation needs no such correction, so its addend stays 3.
  EXPECT_EQ(r16.addend, 3);

  CaptureReports capture;
  obx_howto odd = test_howtos()[7];
  // No relocation code fits a width of 20 bits, so validation fails and the report names the
  // original howto.
  odd.bit_size = 20;
  obx_reloc bad{&symp, 0, 0, &odd};
  EXPECT_FALSE(_obx_elf_validate_reloc(aobx, &bad));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_TRUE(any_report_contains("unsupported relocation type R_TEST_7"));

  // Symbols of this vector are left alone.
  foreign.target = &vec;
  // The same unsupported howto as before now passes, because the symbol's file has the same target
  // as the output and nothing has to be translated.
  obx_reloc own{&symp, 0, 0, &odd};
  EXPECT_TRUE(_obx_elf_validate_reloc(aobx, &own));
  EXPECT_EQ(own.howto, &odd);
  aobx->target = &test_ppc_vec;
  obx_close(aobx);
}

// The near misses matter as much as the matches: "_.L" lacks the final underscore of "_.L_9", a
// single dot is not enough where two are, and the L must be upper case.
TEST(ElfSym, LocalLabelNames) {
  const std::pair<const char*, bool> names[] = {
      {".L1", true}, {"..x", true}, {"_.L_9", true}, {"L1", false},
      {"_L1", false}, {".l1", false}, {"_.L", false}, {".", false},
  };
  for (const auto& [name, local] : names)
    EXPECT_EQ(_obx_elf_is_local_label_name(nullptr, name), local) << name;
}

TEST_F(ElfSymFiles, ArchitectureAndOsAbi) {
  Opened f(path("a.o"), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  // rs6000 is refused for this PowerPC target, and the refusal must leave the architecture that
  // was set before unchanged.
  EXPECT_FALSE(_obx_elf_set_arch_mach(f.get(), obx_arch_rs6000, 0));
  EXPECT_EQ(obx_get_arch(f.get()), obx_arch_powerpc);
  // The unknown architecture is not refused; the generic setter decides.
  const bool generic = obx_default_set_arch_mach(f.get(), obx_arch_unknown, 0);
  EXPECT_TRUE(_obx_elf_set_arch_mach(f.get(), obx_arch_powerpc, 0));
  EXPECT_EQ(_obx_elf_set_arch_mach(f.get(), obx_arch_unknown, 0), generic);
  EXPECT_EQ(obx_get_arch(f.get()), obx_arch_unknown);
  EXPECT_TRUE(_obx_elf_set_arch_mach(f.get(), obx_arch_powerpc, 603));
  EXPECT_STREQ(obx_printable_name(f.get()), "powerpc:603");

  _obx_elf_set_osabi(f.get(), nullptr);
  EXPECT_EQ(f.tdata()->header.e_ident[EI_OSABI], ELFOSABI_NONE);
  // Using OS extensions changes the value from none to GNU. The flag stays set when the target is
  // switched to FreeBSD below, which shows that the target's own OS ABI takes precedence.
  f.tdata()->uses_os_extensions = true;
  _obx_elf_set_osabi(f.get(), nullptr);
  EXPECT_EQ(f.tdata()->header.e_ident[EI_OSABI], ELFOSABI_GNU);
  f->target = &freebsd_vec;
  _obx_elf_set_osabi(f.get(), nullptr);
  EXPECT_EQ(f.tdata()->header.e_ident[EI_OSABI], ELFOSABI_FREEBSD);
  f->target = &test_ppc_vec;

  EXPECT_TRUE(_obx_elf_is_function_type(STT_FUNC));
  EXPECT_TRUE(_obx_elf_is_function_type(STT_GNU_IFUNC));
  EXPECT_FALSE(_obx_elf_is_function_type(STT_OBJECT));
  EXPECT_EQ(_obx_elf_reloc_type_class(nullptr, nullptr, nullptr), reloc_class_normal);
  obx_link_info relocatable{};
  relocatable.relocatable = 1;
  // A relocatable link needs no program headers, so only the 52 bytes of the 32-bit ELF header
  // remain. The other case adds three program headers of 32 bytes each: 52 + 96 = 148, and the 96
  // is also recorded in the file's data.
  EXPECT_EQ(_obx_elf_sizeof_headers(f.get(), &relocatable), 52);
  // Text, data and the one the AmigaOS back end always adds.
  EXPECT_EQ(_obx_elf_sizeof_headers(f.get(), nullptr), 52 + 3 * 32);
  EXPECT_EQ(f.tdata()->program_header_size, 3u * 32);
}

TEST_F(ElfSymFiles, EnclosingFunctionWithoutDebugInformation) {
  Opened f(path("a.o"), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  std::vector<obx_symbol*> syms = f.symbols();
  obx_section* text = section_named(f.get(), ".text");
  // The outputs start with junk values, so the checks below prove that a lookup answered from the
  // symbol table resets the file, line and discriminator it cannot know.
  const char* file = "x";
  const char* func = nullptr;
  unsigned line = 7, disc = 9;
  ASSERT_TRUE(f->target->find_nearest_line_discriminator(f.get(), text, syms.data(), 8, &file,
                                                          &func, &line, &disc));
  EXPECT_STREQ(func, "_start");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(line, 0u);
  EXPECT_EQ(disc, 0u);
  // Offset 20 is the first byte after _start and the first of helper, so this tests the boundary.
  // The last call passes no symbols, which leaves nothing to answer from, and must fail.
  ASSERT_TRUE(f->target->find_nearest_line(f.get(), text, syms.data(), 20, &file, &func, &line));
  EXPECT_STREQ(func, "helper");
  EXPECT_FALSE(f->target->find_nearest_line(f.get(), text, nullptr, 20, &file, &func, &line));
}

TEST_F(ElfSymFiles, FileSymbolsNameTheFunctionsAfterThem) {
  const std::string y =
      "--- !ELF\nFileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_REL, Machine: EM_PPC}\n"
      "Sections:\n"
      "  - {Name: .text, Type: SHT_PROGBITS, Flags: [SHF_ALLOC, SHF_EXECINSTR], Size: 0x20}\n"
      "Symbols:\n"
      "  - {Name: a.c, Type: STT_FILE, Index: SHN_ABS}\n"
      "  - {Name: f, Type: STT_FUNC, Section: .text, Value: 0, Size: 8}\n"
      "  - {Name: b.c, Type: STT_FILE, Index: SHN_ABS}\n"
      "  - {Name: h, Type: STT_FUNC, Section: .text, Value: 0x10, Size: 8}\n"
      "  - {Name: obj, Type: STT_OBJECT, Section: .text, Value: 0x18, Size: 8}\n"
      "  - {Name: g, Type: STT_FUNC, Section: .text, Value: 0x8, Size: 8, Binding: STB_GLOBAL}\n"
      "  - {Name: g2, Type: STT_FUNC, Section: .text, Value: 0x8, Size: 4, Binding: STB_GLOBAL}\n";
  Opened f(yaml("files.o", y), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  std::vector<obx_symbol*> syms = f.symbols();
  obx_section* text = section_named(f.get(), ".text");
  const struct {
    obx_vma offset;
    const char* func;
    const char* file;
  } cases[] = {{2, "f", "a.c"}, {0x11, "h", "b.c"}, {0x9, "g", nullptr}, {0x1a, "h", "b.c"}};
  for (const auto& c : cases) {
    // Starts as a non-null string so that the null expected for g must come from the call.
    const char* file = "unset";
    const char* func = nullptr;
    unsigned line = 1;
    ASSERT_TRUE(f->target->find_nearest_line(f.get(), text, syms.data(), c.offset, &file, &func,
                                             &line))
        << c.offset;
    EXPECT_STREQ(func, c.func) << c.offset;
    if (c.file == nullptr)
      EXPECT_EQ(file, nullptr) << c.offset;
    else
      EXPECT_STREQ(file, c.file) << c.offset;
  }
}

TEST_F(ElfSymFiles, DwarfAnswersComeBeforeTheSymbolTable) {
  Opened f(path("dw.o"), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  std::vector<obx_symbol*> syms = f.symbols();
  obx_section* text = section_named(f.get(), ".text");
  ASSERT_NE(text, nullptr);
  const std::string answer =
      run(llvm("llvm-addr2line") + " -f -e " + path("dw.o") + " 0x0");
  std::vector<std::string> l = lines(answer);
  ASSERT_GE(l.size(), 2u);
  const char* file = nullptr;
  const char* func = nullptr;
  unsigned line = 0;
  ASSERT_TRUE(f->target->find_nearest_line(f.get(), text, syms.data(), 0, &file, &func, &line));
  EXPECT_EQ(std::string(func), l[0]);
  EXPECT_NE(line, 0u);
  // addr2line's second line ends in ":" and the line number. Searching from the right finds that
  // colon even if the path contains another one.
  EXPECT_EQ(std::to_string(line), l[1].substr(l[1].rfind(':') + 1));
}

// Memory of a "process" in which the executable's segments are loaded at
// their addresses.
std::vector<uint8_t> remote_image;
// Kept at namespace scope because the reader callback is given only an address, a buffer and a
// length.
std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> remote_segments;  // vaddr, offset, size

// Copies byte by byte, so a request may cross from one segment into the next or into a gap. Bytes
// outside the segments, or beyond the end of the file image, read as zero and are not an error.
// The return value 0 means success.
int read_remote(obx_vma vma, uint8_t* buf, obx_size_type len) {
  for (obx_size_type i = 0; i < len; ++i) {
    buf[i] = 0;
    for (const auto& [vaddr, offset, size] : remote_segments)
      if (vma + i >= vaddr && vma + i < vaddr + size && offset + (vma + i - vaddr) < remote_image.size())
        buf[i] = remote_image[offset + (vma + i - vaddr)];
  }
  return 0;
}

// Returns a nonzero error number, which the test expects to find in errno afterwards.
int read_remote_fails(obx_vma, uint8_t*, obx_size_type) { return 5; }

TEST_F(ElfSymFiles, ImageFromProcessMemory) {
  Opened exe(path("exe"), &test_ppc_vec);
  ASSERT_TRUE(exe.ok());
  remote_image = read_file(path("exe"));
  remote_segments.clear();
  const elf_file_data* t = exe.tdata();
  obx_vma ehdr_vma = 0;
  for (uint32_t i = 0; i < t->header.e_phnum; ++i) {
    const elf_internal_program_header& p = t->program_headers[i];
    if (p.p_type != PT_LOAD) continue;
    // Segments are mapped in whole pages, so file offset and address are both rounded down to the
    // alignment and the size grows by the part cut off. With offset 0x134, address 0x10010134 and
    // alignment 0x10000, the mapping starts at offset 0 and address 0x10010000 and is 0x134 bytes
    // longer than the segment. The mask relies on the alignment being a power of two.
    uint64_t start = p.p_offset & ~(p.p_align - 1);
    uint64_t vstart = p.p_vaddr & ~(p.p_align - 1);
    remote_segments.emplace_back(vstart, start, p.p_offset - start + p.p_filesz);
    // The first mapping that starts at file offset 0 contains the ELF header, and its address is
    // where the reader has to begin.
    if (start == 0 && ehdr_vma == 0) ehdr_vma = vstart;
  }
  ASSERT_NE(ehdr_vma, 0u);

  // Starts at 1 so that the 0 checked later must have been stored by the call. It is 0 because the
  // segments are loaded at the addresses they were linked for.
  obx_vma loadbase = 1;
  obx* image = _obx_elf32_obx_from_remote_memory(exe.get(), ehdr_vma, &loadbase, read_remote);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(loadbase, 0u);
  EXPECT_STREQ(image->filename, "<in-memory>");
  EXPECT_NE(image->flags & OBX_IN_MEMORY, 0u);
  // The rebuilt image is given the test vector and then recognised like any other file. Its entry
  // point and number of program headers must match those of the executable it came from.
  image->target = &test_ppc_vec;
  ASSERT_NE(recognise(image), nullptr);
  EXPECT_EQ(elf_file_data_of(image)->header.e_phnum, t->header.e_phnum);
  EXPECT_EQ(image->start_address, exe->start_address);
  obx_close(image);

  EXPECT_EQ(_obx_elf32_obx_from_remote_memory(exe.get(), ehdr_vma, &loadbase, read_remote_fails),
            nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
  EXPECT_EQ(errno, 5);
  // A template whose back end has no reader.
  EXPECT_EQ(obx_elf_obx_from_remote_memory(exe.get(), ehdr_vma, &loadbase, read_remote), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

// For both version sections sh_info is the number of entries. Each count is inflated in memory in
// turn, and the failed read must leave no array behind.
TEST_F(ElfSymFiles, DamagedVersionTablesAreRefused) {
  Opened f(path("lib.so"), &test_ppc_vec);
  ASSERT_TRUE(f.ok());
  // A count that the section cannot hold.
  f.tdata()->dynverref_header.sh_info = 1000;
  EXPECT_FALSE(_obx_elf_slurp_version_tables(f.get(), false));
  EXPECT_EQ(f.tdata()->version_references, nullptr);
  EXPECT_EQ(f.tdata()->version_reference_count, 0u);
  // The reference count goes back to its real value, 1, so the next failure can only come from the
  // definitions.
  f.tdata()->dynverref_header.sh_info = 1;
  f.tdata()->dynverdef_header.sh_info = 0x7fffffff;
  EXPECT_FALSE(_obx_elf_slurp_version_tables(f.get(), false));
  EXPECT_EQ(f.tdata()->version_definitions, nullptr);
  // Reading the dynamic symbols also needs the version tables, so the damaged definition count
  // makes it fail before the null list is written to.
  EXPECT_EQ(f->target->canonicalize_dynamic_symtab(f.get(), nullptr), -1);
}

}  // namespace
