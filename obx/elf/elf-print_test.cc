// Printing ELF-private data and symbols, and copying header data between
// descriptors: program headers, dynamic entries and version records are
// checked against llvm-readelf and llvm-readobj on files LLVM makes at test
// time; the exact layout and the odd values against small yaml2obj files.
#include "obx/elf/elf-print.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-write-test-support.h"
#include "obx/core/format.h"

namespace {

using namespace elf_test;

// What a printer wrote to a memory stream.
std::string printed(const std::function<void(FILE*)>& print) {
  // The stream sets buf and len and allocates the memory; the caller of open_memstream has to free
  // it.
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (f == nullptr) return {};
  print(f);
  // Closing flushes the stream, and only then are buf and len final, so the string is built
  // afterwards. It is built with the length, so a zero byte in the output would not cut it short.
  std::fclose(f);
  std::string text(buf, len);
  std::free(buf);
  return text;
}

// The result of the printer goes out through ok. If the memory stream cannot be opened, the
// printer never runs and ok keeps what the caller put there.
std::string print_private(obx* aobx, bool* ok) {
  return printed([&](FILE* f) { *ok = _obx_elf_print_private_obx_data(aobx, f); });
}

// The private-data printout of a file opened through "elf32-amigaos".
std::string print_file(const std::string& file, bool expect_ok = true) {
  Opened f(file, &amigaos_vec);
  EXPECT_TRUE(f.ok()) << file;
  // A function that returns a string cannot use the ASSERT macros, so the failure is recorded
  // above and the function leaves by hand.
  if (!f.ok()) return "";
  // Preset to the opposite of what is expected, so a printer that never ran fails the comparison
  // below.
  bool ok = !expect_ok;
  const std::string text = print_private(f.get(), &ok);
  EXPECT_EQ(ok, expect_ok) << text;
  return text;
}

std::string print_symbol(obx* aobx, obx_symbol* sym, obx_print_symbol_type how) {
  return printed([&](FILE* f) { obx_elf_print_symbol(aobx, f, sym, how); });
}

// The lines of one block of the printout: those after the heading, up to
// the next empty line.
std::vector<std::string> block(const std::string& text, const std::string& heading) {
  // A heading that does not occur gives an empty list, the same as a heading with no lines, so
  // callers that need content check for it themselves.
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : lines(text)) {
    if (line == heading) {
      in = true;
    } else if (in) {
      // Each part of the printout begins with an empty line before its heading, and that line ends
      // the block before it.
      if (line.empty()) break;
      out.push_back(line);
    }
  }
  return out;
}

// Overwrites four bytes in place, most significant first: 0x80000000 becomes 80 00 00 00. The
// vector must already reach at + 4.
void put_be32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Builds its input files once per suite, with clang, llvm-mc and lld for 32-bit big-endian
// PowerPC. The tests share these files, so one that needs damaged bytes writes them under another
// name or changes the opened descriptor in memory.
class ElfPrint : public FilesSuite<ElfPrint> {
 protected:
  static void SetUpTestSuite() {
    // The base set-up comes first, before dir_ is used for the sources and outputs below.
    FilesSuite::SetUpTestSuite();
    const TempDir& d = *dir_;
    const std::string clang = llvm("clang") + " --target=powerpc-unknown-linux-gnu -fPIC -O1 -c ";
    const std::string mc = llvm("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj ";
    const std::string lld = llvm("ld.lld") + " -m elf32ppc ";

    d.write("ext.c", "int ext_fn(int x) { return x * 2; }\n");
    // A version node in a second library makes whatever links against it carry a version reference
    // to EXT1.
    d.write("ext.map", "EXT1 { global: ext_fn; local: *; };\n");
    run(clang + d.file("ext.c") + " -o " + d.file("ext.o"));
    // Has to exist before lib.so and dynexe are linked, since both name it on their command lines.
    run(lld + "-shared --version-script " + d.file("ext.map") + " -soname libext.so " +
        d.file("ext.o") + " -o " + d.file("libext.so"));
    // counter is in no version node, so it gets the base version.
    d.write("lib.c",
            "int counter = 3;\nint get(void) { return counter; }\nint get_old(void) { return 1; }\n"
            "__asm__(\".symver get_old,get@V1\");\nextern int ext_fn(int);\n"
            "int call_ext(int x) { return ext_fn(x) + 1; }\n"
            "__attribute__((visibility(\"protected\"))) int prot(void) { return 2; }\n");
    // V2 inherits from V1, which gives its definition a predecessor and so the indented second
    // line in the printout. Together with the .symver line above, get exists twice: get@@V2 as the
    // default and get@V1 as a hidden version.
    d.write("v.map", "V1 { global: get_old; };\nV2 { global: get; call_ext; prot; } V1;\n");
    run(clang + d.file("lib.c") + " -o " + d.file("lib.o"));
    // The soname and the run path add string-valued entries to the dynamic section besides the
    // NEEDED one for libext.so.
    run(lld + "-shared --version-script " + d.file("v.map") + " -soname libv.so -rpath /opt/lib " +
        d.file("lib.o") + " " + d.file("libext.so") + " -o " + d.file("lib.so"));

    // The zero-fill thread-local section yields a TLS program header whose memory size is larger
    // than its file size, so the two columns cannot be swapped unnoticed.
    d.write("st.s",
            "\t.text\n\t.globl _start\n_start:\n\tblr\n\t.data\nd:\t.long 1\n"
            "\t.section .tbss,\"awT\",@nobits\n\t.space 8\n");
    run(mc + d.file("st.s") + " -o " + d.file("st.o"));
    run(lld + "-e _start " + d.file("st.o") + " -o " + d.file("static"));
    d.write("main.s",
            "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\tbl get\n"
            "\tbl call_ext\n\tblr\n\t.size _start, .-_start\n\t.data\nd:\t.long 1\n");
    run(mc + d.file("main.s") + " -o " + d.file("main.o"));
    // The interpreter adds an INTERP header, and immediate binding adds flag words to the dynamic
    // section.
    run(lld + "-e _start -z now --dynamic-linker /lib/ld.so.1 " + d.file("main.o") + " " +
        d.file("lib.so") + " " + d.file("libext.so") + " -o " + d.file("dynexe"));

    // One symbol of each kind the printer treats differently: file, local, global function and
    // object, the three non-default visibilities, a common symbol of 16 bytes aligned to 8, and an
    // undefined weak one.
    d.write("sym.s",
            "\t.file \"sym.s\"\n\t.text\n\t.type loc,@function\nloc:\n\tblr\n\t.size loc, 4\n"
            "\t.globl fn\n\t.type fn,@function\nfn:\n\tblr\n\tblr\n\t.size fn, 8\n"
            "\t.data\n\t.globl obj\n\t.type obj,@object\nobj:\t.long 1, 2, 3\n\t.size obj, 12\n"
            "\t.globl hid\n\t.hidden hid\nhid:\t.long 4\n\t.globl pro\n\t.protected pro\n"
            "pro:\t.long 5\n\t.globl itl\n\t.internal itl\nitl:\t.long 6\n"
            "\t.comm cm,16,8\n\t.weak wk\n\t.long wk\n");
    run(mc + d.file("sym.s") + " -o " + d.file("sym.o"));

    // Two integer attributes, tag 4 with value 1 and tag 8 with value 2, which the copy tests look
    // for in the output.
    d.write("attrs.s", "\t.gnu_attribute 4, 1\n\t.gnu_attribute 8, 2\n\t.text\n\tblr\n");
    run(mc + d.file("attrs.s") + " -o " + d.file("attrs.o"));
    // e_flags 0x80000000 at offset 36.
    std::vector<uint8_t> attrs = read_file(d.file("attrs.o"));
    put_be32(attrs, 36, 0x80000000);
    // Saved under a new name so that attrs.o keeps e_flags 0. The copy tests need both: the same
    // attributes with different flags.
    d.write("attrs-flags.o", attrs);
  }
};

// One program header as llvm-readelf -l shows it.
struct LlvmPhdr {
  std::string type;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
  std::string flags;
};

// Reads the table from the "Type" heading down to the next empty line. The numbers are parsed
// instead of compared as text, because the two tools pad them differently.
std::vector<LlvmPhdr> llvm_phdrs(const std::string& file) {
  std::vector<LlvmPhdr> out;
  bool in = false;
  for (const std::string& line : lines(run(llvm("llvm-readelf") + " -l " + file))) {
    std::vector<std::string> w = words(line);
    if (!w.empty() && w[0] == "Type") {
      in = true;
      continue;
    }
    if (!in) continue;
    if (w.empty()) break;
    // The interpreter's path is shown on a line of its own in brackets between the rows.
    if (w[0].rfind("[", 0) == 0) continue;
    // Type, five numbers, one to three flag letters, the alignment.
    if (w.size() < 8) continue;
    LlvmPhdr p;
    // llvm writes GNU_STACK where get_segment_type says STACK, so the prefix is dropped before
    // comparing.
    p.type = w[0].rfind("GNU_", 0) == 0 ? w[0].substr(4) : w[0];
    p.offset = std::stoull(w[1], nullptr, 16);
    p.vaddr = std::stoull(w[2], nullptr, 16);
    p.paddr = std::stoull(w[3], nullptr, 16);
    p.filesz = std::stoull(w[4], nullptr, 16);
    p.memsz = std::stoull(w[5], nullptr, 16);
    // The letters can be separated by a blank, as in "R E", and then count as two words.
    // Everything between the sixth column and the last word is joined, giving "RE".
    for (size_t i = 6; i + 1 < w.size(); ++i) p.flags += w[i];
    p.align = std::stoull(w.back(), nullptr, 16);
    out.push_back(p);
  }
  return out;
}

TEST_F(ElfPrint, ProgramHeadersAgreeWithLlvm) {
  const std::regex first(
      R"(^ *(\S+) off    0x([0-9a-f]{8}) vaddr 0x([0-9a-f]{8}) )"
      R"(paddr 0x([0-9a-f]{8}) align 2\*\*(\d+)$)");
  const std::regex second(
      R"(^         filesz 0x([0-9a-f]{8}) memsz 0x([0-9a-f]{8}) flags ([r-])([w-])([x-])$)");
  // The three files bring different sets of headers: the static one TLS, the dynamic executable
  // INTERP, the library neither of these.
  for (const char* file : {"static", "dynexe", "lib.so"}) {
    SCOPED_TRACE(file);
    const std::string text = print_file(path(file));
    EXPECT_EQ(text.rfind("\nProgram Header:\n", 0), 0u) << text;
    const std::vector<std::string> got = block(text, "Program Header:");
    const std::vector<LlvmPhdr> want = llvm_phdrs(path(file));
    // An empty list would make the loop below pass without comparing anything, for example if
    // llvm's layout were no longer understood.
    ASSERT_FALSE(want.empty());
    // Two printed lines per header, the first at 2 * i and the second right after it.
    ASSERT_EQ(got.size(), 2 * want.size()) << text;
    for (size_t i = 0; i < want.size(); ++i) {
      std::smatch a, b;
      ASSERT_TRUE(std::regex_match(got[2 * i], a, first)) << got[2 * i];
      ASSERT_TRUE(std::regex_match(got[2 * i + 1], b, second)) << got[2 * i + 1];
      // Leading blanks plus the length of the name must come to eight: "    LOAD" is four and
      // four. This holds for names of up to eight characters, which these files have.
      EXPECT_EQ(got[2 * i].substr(0, 8).find_first_not_of(' ') + a[1].length(), 8u)
          << "the type is right-aligned in eight columns";
      EXPECT_EQ(a[1], want[i].type);
      EXPECT_EQ(std::stoull(a[2], nullptr, 16), want[i].offset);
      EXPECT_EQ(std::stoull(a[3], nullptr, 16), want[i].vaddr);
      EXPECT_EQ(std::stoull(a[4], nullptr, 16), want[i].paddr);
      const unsigned log2 = std::stoul(a[5]);
      // The printed exponent must give back llvm's alignment exactly, 16 for 0x10000. A zero
      // alignment has no exponent, so it is only compared with itself.
      EXPECT_EQ(want[i].align == 0 ? 0 : uint64_t{1} << log2, want[i].align);
      EXPECT_EQ(std::stoull(b[1], nullptr, 16), want[i].filesz);
      EXPECT_EQ(std::stoull(b[2], nullptr, 16), want[i].memsz);
      const std::string letters = std::string(b[3]) + std::string(b[4]) + std::string(b[5]);
      std::string llvm_letters;
      llvm_letters += want[i].flags.find('R') != std::string::npos ? 'r' : '-';
      llvm_letters += want[i].flags.find('W') != std::string::npos ? 'w' : '-';
      // llvm marks executable segments with E, the printer with x.
      llvm_letters += want[i].flags.find('E') != std::string::npos ? 'x' : '-';
      EXPECT_EQ(letters, llvm_letters);
    }
  }
}

// One dynamic entry of llvm-readelf -d: tag, its name, and the value when
// llvm shows it as a number or a string.
struct LlvmDyn {
  uint64_t tag;
  std::string name;
  std::string value;
};

// Brings each value into the printer's form, so that the test can compare plain strings: text
// without its brackets, numbers as 0x and eight digits.
std::vector<LlvmDyn> llvm_dynamic(const std::string& file) {
  std::vector<LlvmDyn> out;
  const std::regex row(R"(^\s+0x([0-9a-f]+) \((\S+)\)\s+(.*?)\s*$)");
  const std::regex text_value(
      R"(^(?:Shared library|Library soname|Library runpath|Library rpath): \[(.*)\]$)");
  // Sizes and counts come in decimal, sizes with "(bytes)" behind them. A size of 24 bytes becomes
  // 0x00000018.
  const std::regex bytes_value(R"(^(\d+)(?: \(bytes\))?$)");
  for (const std::string& line : lines(run(llvm("llvm-readelf") + " -d " + file))) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    LlvmDyn d{std::stoull(m[1], nullptr, 16), m[2], m[3]};
    std::smatch v;
    const std::string value = m[3];
    if (std::regex_match(value, v, text_value)) {
      d.value = v[1];
    } else if (std::regex_match(value, v, bytes_value)) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%08llx", std::stoull(v[1]));
      d.value = hex;
    } else if (value.rfind("0x", 0) == 0) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%08llx", std::stoull(value, nullptr, 16));
      d.value = hex;
    } else if (value == "RELA" || value == "REL") {
      d.value = value == "RELA" ? "0x00000007" : "0x00000011";
    } else {
      // Flag words: compared by name only.
      d.value.clear();
    }
    // The printer stops at DT_NULL without a line for it, so keeping it here would make the counts
    // differ.
    if (d.tag != DT_NULL) out.push_back(d);
  }
  return out;
}

TEST_F(ElfPrint, DynamicEntriesAgreeWithLlvm) {
  for (const char* file : {"dynexe", "lib.so", "libext.so"}) {
    SCOPED_TRACE(file);
    const std::string text = print_file(path(file));
    const std::vector<std::string> got = block(text, "Dynamic Section:");
    const std::vector<LlvmDyn> want = llvm_dynamic(path(file));
    // Guards against a parse that found next to nothing and would leave too little to compare.
    ASSERT_GT(want.size(), 10u);
    ASSERT_EQ(got.size(), want.size()) << text;
    size_t values_checked = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(got[i]);
      // Two blanks, twenty columns for the name and one more blank make 23 characters before the
      // value, so the fixed offsets used below are valid.
      ASSERT_GE(got[i].size(), 23u);
      ASSERT_EQ(got[i].substr(0, 2), "  ");
      const std::string name = got[i].substr(2, got[i].find(' ', 2) - 2);
      // The name fills at least twenty columns and a blank follows.
      EXPECT_EQ(got[i][22], ' ');
      const std::string value = got[i].substr(23);
      char hex_tag[32];
      std::snprintf(hex_tag, sizeof hex_tag, "0x%llx",
                    static_cast<unsigned long long>(want[i].tag));
      // llvm knows names for PowerPC's own tags, whereas the printer shows their number in this
      // setting.
      if (want[i].tag >= DT_LOPROC && want[i].tag <= DT_HIPROC)
        EXPECT_EQ(name, hex_tag) << "processor tags have no names here";
      else
        EXPECT_EQ(name, want[i].name);
      if (!want[i].value.empty()) {
        EXPECT_EQ(value, want[i].value);
        ++values_checked;
      }
    }
    // Only entries shown as flag words may go unchecked, and there may be at most two of them. A
    // new kind of value that llvm_dynamic does not understand would show up here.
    EXPECT_GE(values_checked + 2, want.size());
  }
}

// Without a .dynamic section and version tables, neither heading may appear. A bare heading with
// nothing under it would already be a failure.
TEST_F(ElfPrint, StaticExecutableHasNoDynamicOrVersionPart) {
  const std::string text = print_file(path("static"));
  EXPECT_EQ(text.find("Dynamic Section:"), std::string::npos);
  EXPECT_EQ(text.find("Version"), std::string::npos);
}

// An object file has no program headers, dynamic section or version tables, so every part is
// skipped, and that still counts as success.
TEST_F(ElfPrint, RelocatableObjectPrintsNothing) {
  Opened f(path("main.o"), &amigaos_vec);
  ASSERT_TRUE(f.ok());
  bool ok = false;
  EXPECT_EQ(print_private(f.get(), &ok), "");
  EXPECT_TRUE(ok);
}

// Version records as llvm-readobj -V shows them, one text per record in the
// printer's own layout.
std::vector<std::string> llvm_versions(const std::string& file, bool definitions) {
  std::vector<std::string> out;
  std::map<std::string, std::string> field;
  std::vector<std::string> predecessors;
  std::string file_name;
  bool in = false;
  for (const std::string& line : lines(run(llvm("llvm-readobj") + " -V " + file))) {
    std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (w[0] == "VersionDefinitions" || w[0] == "VersionRequirements") {
      in = (w[0] == "VersionDefinitions") == definitions;
      continue;
    }
    if (!in) continue;
    // Only the bracket without indentation closes the outer list; the inner lists end in indented
    // ones.
    if (w[0] == "]" && line == "]") break;
    // The value stands in parentheses after the bracket, as in "Flags [ (0x1)". Cutting the first
    // and last character leaves 0x1.
    if (w[0] == "Flags" && w.size() >= 3) field["Flags"] = w[2].substr(1, w[2].size() - 2);
    if (w.size() == 2 && w[0].back() == ':') field[w[0].substr(0, w[0].size() - 1)] = w[1];
    if (w[0] == "Predecessors:") {
      for (size_t i = 1; i < w.size(); ++i) {
        std::string p = w[i];
        // Names arrive as "[V1," and "libv.so]", so brackets and commas are stripped. An empty
        // list shrinks to nothing and adds no name.
        p.erase(std::remove_if(p.begin(), p.end(),
                               [](char c) { return c == '[' || c == ']' || c == ','; }),
                p.end());
        if (!p.empty()) predecessors.push_back(p);
      }
    }
    char buf[200];
    // Braces close other levels too. Requiring an index means that only a brace that ends a filled
    // record writes a line, and clearing the fields afterwards keeps the next brace from repeating
    // it.
    if (definitions && w[0] == "}" && field.count("Index") != 0) {
      std::snprintf(buf, sizeof buf, "%s 0x%2.2x 0x%8.8llx %s", field["Index"].c_str(),
                    static_cast<unsigned>(std::stoul(field["Flags"], nullptr, 16)),
                    std::stoull(field["Hash"]), field["Name"].c_str());
      out.push_back(buf);
      if (!predecessors.empty()) {
        // Same form as the printer's second line: a tab, then each name with a blank after it,
        // including the last.
        std::string tail = "\t";
        for (const std::string& p : predecessors) tail += p + " ";
        out.push_back(tail);
      }
      field.clear();
      predecessors.clear();
    } else if (!definitions && w[0] == "FileName:") {
      // The file's name is written as soon as it is seen, because its entries follow inside the
      // same record.
      out.push_back("  required from " + w[1] + ":");
    } else if (!definitions && w[0] == "}" && field.count("Name") != 0 &&
               field.count("Hash") != 0) {
      std::snprintf(buf, sizeof buf, "    0x%8.8llx 0x%2.2x %2.2d %s", std::stoull(field["Hash"]),
                    static_cast<unsigned>(std::stoul(field["Flags"], nullptr, 16)),
                    std::stoi(field["Index"]), field["Name"].c_str());
      out.push_back(buf);
      // Name and hash are forgotten so that the brace closing the whole dependency does not write
      // the last entry again. Flags and index may stay, since the next entry overwrites them.
      field.erase("Name");
      field.erase("Hash");
    }
  }
  return out;
}

// Adds a hand-made library to the linked ones, for index values and name clashes that a linker
// would not produce.
class ElfPrintVersions : public ElfPrint {
 protected:
  // The version entries match the dynamic symbols one by one, the first belonging to the null
  // symbol. So local0 gets 0, base 1, one 2, hid the hidden form of 3, a1 4, b1 5, odd 6 and nover
  // 9, an index that no record defines.
  static std::string versioned_yaml() {
    return yaml(
        "v.so",
        "--- !ELF\n"
        "FileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_DYN, Machine: EM_PPC}\n"
        "Sections:\n"
        "  - Name: .gnu.version\n    Type: SHT_GNU_versym\n    Flags: [SHF_ALLOC]\n"
        "    Link: .dynsym\n    Entries: [0, 0, 1, 2, 0x8003, 4, 5, 6, 9]\n"
        "  - Name: .gnu.version_d\n    Type: SHT_GNU_verdef\n    Flags: [SHF_ALLOC]\n"
        "    AddressAlign: 4\n"
        "    Link: .dynstr\n    Entries:\n"
        "      - {Version: 1, Flags: 1, VersionNdx: 1, Hash: 12345, Names: [libv.so]}\n"
        "      - {Version: 1, Flags: 0, VersionNdx: 2, Hash: 0xabc, Names: [V1]}\n"
        "      - {Version: 1, Flags: 2, VersionNdx: 3, Hash: 0xabcdef01, "
        "Names: [LONGVERSION2, V1, libv.so]}\n"
        "  - Name: .gnu.version_r\n    Type: SHT_GNU_verneed\n    Flags: [SHF_ALLOC]\n"
        "    AddressAlign: 4\n"
        "    Link: .dynstr\n    Dependencies:\n"
        "      - Version: 1\n        File: liba.so\n        Entries:\n"
        "          - {Name: A1, Hash: 0x1234, Flags: 2, Other: 4}\n"
        "      - Version: 1\n        File: libb.so\n        Entries:\n"
        "          - {Name: B1, Hash: 0x99, Flags: 0, Other: 5}\n"
        "          - {Name: B2, Hash: 0x98, Flags: 0, Other: 4}\n"
        "          - {Name: B3, Hash: 0x97, Flags: 0, Other: 6}\n"
        "DynamicSymbols:\n"
        "  - {Name: local0, Binding: STB_GLOBAL, Section: .gnu.version}\n"
        "  - {Name: base, Binding: STB_GLOBAL, Section: .gnu.version}\n"
        "  - {Name: one, Binding: STB_GLOBAL, Section: .gnu.version, Size: 0x20}\n"
        "  - {Name: hid, Binding: STB_GLOBAL, Section: .gnu.version}\n"
        "  - {Name: a1, Binding: STB_GLOBAL}\n"
        "  - {Name: b1, Binding: STB_GLOBAL}\n"
        "  - {Name: odd, Binding: STB_GLOBAL, Other: [0x10]}\n"
        "  - {Name: nover, Binding: STB_WEAK}\n");
  }
};

// libext.so has no references and dynexe no definitions. There both sides give an empty list,
// which checks that the printer does not invent records.
TEST_F(ElfPrintVersions, RecordsAgreeWithLlvm) {
  for (const char* file : {"lib.so", "libext.so", "dynexe"}) {
    SCOPED_TRACE(file);
    const std::string text = print_file(path(file));
    EXPECT_EQ(block(text, "Version definitions:"), llvm_versions(path(file), true)) << text;
    EXPECT_EQ(block(text, "Version References:"), llvm_versions(path(file), false)) << text;
  }
}

// Fixes the text itself, including what the comparison with llvm cannot show: the order of the two
// parts, the empty lines before the headings and the blank after the last predecessor.
TEST_F(ElfPrintVersions, ExactLayoutWithSeveralNamesAndReferences) {
  const std::string file = versioned_yaml();
  const std::string text = print_file(file);
  EXPECT_NE(text.find("\nVersion definitions:\n"
                      "1 0x01 0x00003039 libv.so\n"
                      "2 0x00 0x00000abc V1\n"
                      "3 0x02 0xabcdef01 LONGVERSION2\n"
                      "\tV1 libv.so \n"
                      "\nVersion References:\n"
                      "  required from liba.so:\n"
                      "    0x00001234 0x02 04 A1\n"
                      "  required from libb.so:\n"
                      "    0x00000099 0x00 05 B1\n"
                      "    0x00000098 0x00 04 B2\n"
                      "    0x00000097 0x00 06 B3\n"),
            std::string::npos)
      << text;
  // Checks the llvm parser against records with several predecessors and several files, which the
  // linked libraries do not have.
  EXPECT_EQ(block(text, "Version definitions:"), llvm_versions(file, true));
  EXPECT_EQ(block(text, "Version References:"), llvm_versions(file, false));
}

TEST_F(ElfPrintVersions, SymbolVersionColumn) {
  Opened f(versioned_yaml(), &amigaos_vec);
  ASSERT_TRUE(f.ok());
  std::vector<obx_symbol*> syms = f.symbols(true);
  // Eight symbols and one null slot, which the loop below skips.
  ASSERT_EQ(syms.size(), 9u);
  // Index 4 is claimed by A1 and by B2: the later reference wins. Index 9
  // names nothing.
  const std::map<std::string, std::string> want = {
      {"local0", "00000000 g    D  .gnu.version\t00000000              local0"},
      {"base", "00000000 g    D  .gnu.version\t00000000  Base        base"},
      {"one", "00000000 g    D  .gnu.version\t00000020  V1          one"},
      {"hid", "00000000 g    D  .gnu.version\t00000000 (LONGVERSION2) hid"},
      {"a1", "00000000      D  *UND*\t00000000  B2          a1"},
      {"b1", "00000000      D  *UND*\t00000000  B1          b1"},
      {"odd", "00000000      D  *UND*\t00000000  B3          0x10 odd"},
      {"nover", "00000000  w   D  *UND*\t00000000              nover"},
  };
  size_t seen = 0;
  for (obx_symbol* s : syms) {
    if (s == nullptr) continue;
    // Each symbol is looked up by name, so the order of the table does not matter; an unexpected
    // symbol stops the test.
    auto it = want.find(s->name);
    ASSERT_NE(it, want.end()) << s->name;
    EXPECT_EQ(print_symbol(f.get(), s, obx_print_symbol_all), it->second);
    ++seen;
  }
  // Catches symbols missing from the list, which the loop alone would not notice.
  EXPECT_EQ(seen, want.size());
}

// A symbol as llvm-readelf -s or --dyn-syms shows it, with the name of its
// section.
struct LlvmSym {
  uint64_t value, size;
  std::string type, bind, vis, section, name, version;
  bool hidden_version = false;
};

// Keyed by name, with sections translated from llvm's numbers to the names the printer shows. The
// section headers are therefore read first, in a separate run.
std::map<std::string, LlvmSym> llvm_syms(const std::string& file, bool dynamic) {
  std::map<unsigned, std::string> section_names;
  const std::regex shdr(R"(^\s+\[\s*(\d+)\] (\S+) .*$)");
  for (const std::string& line : lines(run(llvm("llvm-readelf") + " -S " + file))) {
    std::smatch m;
    if (std::regex_match(line, m, shdr)) section_names[std::stoul(m[1])] = m[2];
  }
  std::map<std::string, LlvmSym> out;
  bool in = false;
  for (const std::string& line :
       lines(run(llvm("llvm-readelf") + (dynamic ? " --dyn-syms " : " -s ") + file))) {
    // One run can list both symbol tables, so reading is switched on and off at each table's
    // title.
    if (line.rfind("Symbol table", 0) == 0) {
      in = line.find(dynamic ? "'.dynsym'" : "'.symtab'") != std::string::npos;
      continue;
    }
    std::vector<std::string> w = words(line);
    // A symbol row has eight words and starts with its number and a colon. The null symbol has no
    // name and so too few words, and the column heading "Num:" ends in a colon as well and must be
    // excluded by name.
    if (!in || w.size() < 8 || w[0].back() != ':' || w[0] == "Num:") continue;
    LlvmSym s;
    s.value = std::stoull(w[1], nullptr, 16);
    // Base 0 accepts decimal sizes as well as ones written with 0x.
    s.size = std::stoull(w[2], nullptr, 0);
    s.type = w[3];
    s.bind = w[4];
    s.vis = w[5];
    s.section = w[6];
    s.name = w[7];
    if (s.section == "UND")
      s.section = "*UND*";
    else if (s.section == "ABS")
      s.section = "*ABS*";
    else if (s.section == "COM")
      s.section = "COMMON";
    else
      s.section = section_names[std::stoul(s.section)];
    if (const size_t at = s.name.find('@'); at != std::string::npos) {
      // A reference always shows one '@'; a definition shows two unless
      // its version is hidden.
      const bool one = s.name.compare(at, 2, "@@") != 0;
      s.hidden_version = one && s.section != "*UND*";
      s.version = s.name.substr(at + (one ? 1 : 2));
      s.name.erase(at);
      // Keeps the two versions of one name apart in the map: get@@V2 is filed as "get" and get@V1
      // as "get@V1". Otherwise the second would overwrite the first.
      if (s.hidden_version) s.name += "@" + s.version;
    }
    out[s.name] = s;
  }
  return out;
}

// Eight digits, the width in which the printer shows addresses of these 32-bit files.
std::string hex8(uint64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08llx", static_cast<unsigned long long>(v));
  return buf;
}

// The leading blank belongs to the result, so default visibility adds nothing at all to the
// expected line.
std::string visibility(const std::string& vis) {
  if (vis == "HIDDEN") return " .hidden";
  if (vis == "PROTECTED") return " .protected";
  if (vis == "INTERNAL") return " .internal";
  return "";
}

// The key under which llvm_syms files a symbol: hidden versions are part
// of the name there.
std::string llvm_key(obx* aobx, obx_symbol* s) {
  const uint16_t entry = elf_symbol_of(s)->version_entry;
  if ((entry & VERSYM_HIDDEN) == 0 || elf_file_data_of(aobx)->dynversym_index == 0) return s->name;
  const elf_file_data* tdata = elf_file_data_of(aobx);
  const unsigned index = entry & VERSYM_VERSION;
  // Position is index minus one, as in the printer: an entry of 0x8002 gives index 2 and so
  // version_definitions[1]. The base index and anything past the table keep the bare name.
  if (index >= 2 && index <= tdata->version_definition_count)
    return std::string(s->name) + "@" + tdata->version_definitions[index - 1].vd_nodename;
  return s->name;
}

// Each symbol goes through all three styles and through a value outside them, with the expected
// text put together from llvm's numbers.
TEST_F(ElfPrint, SymbolStylesOfAnObject) {
  Opened f(path("sym.o"), &amigaos_vec);
  ASSERT_TRUE(f.ok());
  const std::map<std::string, LlvmSym> want = llvm_syms(path("sym.o"), false);
  // The seven flag letters of each symbol.
  const std::map<std::string, std::string> flags = {
      {"sym.s", "l    df"}, {"loc", "l     F"}, {"fn", "g     F"},
      {"obj", "g     O"},   {"hid", "g      "}, {"pro", "g      "},
      {"itl", "g      "},   {"cm", "      O"},  {"wk", " w     "},
  };
  size_t seen = 0;
  for (obx_symbol* s : f.symbols()) {
    // Symbols not in the table, such as section symbols, are passed over. The final count makes
    // sure that none of the listed ones was.
    if (s == nullptr || flags.count(s->name) == 0) continue;
    SCOPED_TRACE(s->name);
    auto it = want.find(s->name);
    ASSERT_NE(it, want.end());
    const LlvmSym& l = it->second;
    EXPECT_EQ(print_symbol(f.get(), s, obx_print_symbol_name), s->name);
    char more[64];
    std::snprintf(more, sizeof more, "elf %s %lx", hex8(s->value).c_str(),
                  static_cast<unsigned long>(s->flags));
    EXPECT_EQ(print_symbol(f.get(), s, obx_print_symbol_more), more);
    // A common symbol shows its size as its value and its alignment in
    // the size column.
    const bool common = l.section == "COMMON";
    // For cm this swaps the two numbers: 16 in the value column and 8 in the size column. llvm
    // reports the alignment as the value and the size as the size.
    const std::string all = hex8(common ? l.size : l.value) + " " + flags.at(s->name) + " " +
                            (common ? "*COM*" : l.section) + "\t" +
                            hex8(common ? l.value : l.size) + visibility(l.vis) + " " + l.name;
    EXPECT_EQ(print_symbol(f.get(), s, obx_print_symbol_all), all);
    // Three lies outside the enumerators, and the printer must write nothing for it.
    EXPECT_EQ(print_symbol(f.get(), s, static_cast<obx_print_symbol_type>(3)), "");
    ++seen;
  }
  EXPECT_EQ(seen, flags.size());
}

TEST_F(ElfPrint, SymbolVersionsOfASharedObject) {
  Opened f(path("lib.so"), &amigaos_vec);
  ASSERT_TRUE(f.ok());
  const std::map<std::string, LlvmSym> want = llvm_syms(path("lib.so"), true);
  const std::map<std::string, std::string> flags = {
      {"ext_fn", "     DF"},   {"get", "g    DF"},  {"get@V1", "g    DF"},  {"get_old", "g    DF"},
      {"call_ext", "g    DF"}, {"prot", "g    DF"}, {"counter", "g    DO"},
  };
  size_t seen = 0;
  for (obx_symbol* s : f.symbols(true)) {
    if (s == nullptr) continue;
    // Two symbols share the name "get" here, so the name alone would not tell which row of llvm's
    // output belongs to this one.
    const std::string key = llvm_key(f.get(), s);
    SCOPED_TRACE(key);
    auto it = want.find(key);
    ASSERT_NE(it, want.end());
    ASSERT_EQ(flags.count(key), 1u);
    const LlvmSym& l = it->second;
    std::string version;
    if (l.hidden_version) {
      // Hidden versions stand in parentheses and are filled up to ten characters: V1 gets eight
      // blanks. From ten characters on there is no padding.
      version = " (" + l.version + ")" +
                std::string(l.version.size() < 10 ? 10 - l.version.size() : 0, ' ');
    } else {
      // llvm names no version for the base index.
      char buf[32];
      // A normal version is two blanks and eleven columns. The undefined ext_fn takes this form
      // too, with EXT1 from the reference to libext.so.
      std::snprintf(buf, sizeof buf, "  %-11s", l.version.empty() ? "Base" : l.version.c_str());
      version = buf;
    }
    const std::string all = hex8(l.value) + " " + flags.at(key) + " " + l.section + "\t" +
                            hex8(l.size) + version + visibility(l.vis) + " " + s->name;
    EXPECT_EQ(print_symbol(f.get(), s, obx_print_symbol_all), all);
    ++seen;
  }
  EXPECT_EQ(seen, flags.size());
}

// Program headers, a dynamic entry and symbols whose values have no names,
// in the printer's exact layout.
TEST_F(ElfPrint, UnnamedValuesAndOddFlags) {
  // The string table starts with a zero byte, so offset 1 is "libx.so" and offset 5 is ".so". The
  // dynamic entries mix a known tag, a processor tag, a string tag pointing into the middle of a
  // name, an unassigned number, and one entry after DT_NULL that must not show.
  const std::string base =
      yaml("odd.elf",
           "--- !ELF\n"
           "FileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_EXEC, Machine: EM_PPC}\n"
           "Sections:\n"
           "  - {Name: .dynstr, Type: SHT_STRTAB, Flags: [SHF_ALLOC], Address: 0x1000, "
           "Content: \"006c6962782e736f00\"}\n"
           "  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Flags: [SHF_ALLOC, SHF_WRITE]\n"
           "    Address: 0x2000\n    Link: .dynstr\n    Entries:\n"
           "      - {Tag: DT_NEEDED, Value: 1}\n      - {Tag: 0x70000001, Value: 0x5}\n"
           "      - {Tag: 0x6ffffefa, Value: 5}\n      - {Tag: 31, Value: 0x12345678}\n"
           "      - {Tag: DT_NULL, Value: 0}\n      - {Tag: DT_DEBUG, Value: 0}\n"
           "Symbols:\n"
           "  - {Name: h, Other: [STV_HIDDEN], Binding: STB_GLOBAL, Section: .dynamic}\n"
           "  - {Name: odd, Other: [0x10], Binding: STB_GLOBAL, Section: .dynamic, Value: 0x2004}\n"
           "ProgramHeaders:\n"
           "  - {Type: PT_LOAD, Flags: [PF_R, PF_W, PF_X], FirstSec: .dynstr, LastSec: .dynamic, "
           "Align: 0x10000}\n"
           "  - {Type: PT_LOAD, Flags: [PF_R, PF_X], Align: 0}\n"
           "  - {Type: PT_LOAD, Flags: [PF_R, PF_X], Align: 3}\n"
           "  - {Type: 0x60000000, Flags: [PF_R], Align: 4}\n"
           "  - {Type: PT_GNU_EH_FRAME, Flags: [PF_R], Align: 4}\n");
  // The flags of the third header become 0x10000005 and its alignment one
  // past 2**31.
  std::vector<uint8_t> bytes = read_file(base);
  // An ELF32 file header takes 52 bytes and a program header 32, with flags at 24 and alignment at
  // 28. The third header's flags are thus at 52 + 64 + 24 = 140.
  put_be32(bytes, 52 + 2 * 32 + 24, 0x10000005);
  // An alignment that is no power of two rounds up, so 0x80000001 must print as 2**32.
  put_be32(bytes, 52 + 2 * 32 + 28, 0x80000001);
  const std::string file = dir_->write("odd-patched.elf", bytes);

  Opened f(file, &amigaos_vec);
  ASSERT_TRUE(f.ok());
  bool ok = false;
  const std::string text = print_private(f.get(), &ok);
  EXPECT_TRUE(ok);
  // The whole text is compared, so spacing counts. The first segment begins at 0xd4, which is 52 +
  // 5 * 32, and covers the 9 bytes of the string table and six dynamic entries of 8 bytes, 57 or
  // 0x39 in all. Alignment 0 prints as 2**0.
  EXPECT_EQ(text,
            "\nProgram Header:\n"
            "    LOAD off    0x000000d4 vaddr 0x00000000 paddr 0x00000000 align 2**16\n"
            "         filesz 0x00000039 memsz 0x00000039 flags rwx\n"
            "    LOAD off    0x00000000 vaddr 0x00000000 paddr 0x00000000 align 2**0\n"
            "         filesz 0x00000000 memsz 0x00000000 flags r-x\n"
            "    LOAD off    0x00000000 vaddr 0x00000000 paddr 0x00000000 align 2**32\n"
            "         filesz 0x00000000 memsz 0x00000000 flags r-x 10000000\n"
            "0x60000000 off    0x00000000 vaddr 0x00000000 paddr 0x00000000 align 2**2\n"
            "         filesz 0x00000000 memsz 0x00000000 flags r--\n"
            "EH_FRAME off    0x00000000 vaddr 0x00000000 paddr 0x00000000 align 2**2\n"
            "         filesz 0x00000000 memsz 0x00000000 flags r--\n"
            "\nDynamic Section:\n"
            "  NEEDED               libx.so\n"
            "  0x70000001           0x00000005\n"
            "  CONFIG               .so\n"
            "  0x1f                 0x12345678\n");

  std::vector<obx_symbol*> syms = f.symbols();
  // Two symbols and a null slot at the end.
  ASSERT_EQ(syms.size(), 3u);
  EXPECT_EQ(print_symbol(f.get(), syms[0], obx_print_symbol_all),
            "00000000 g       .dynamic\t00000000 .hidden h");
  // 0x10 is not one of the visibilities, so the byte appears as a number in their place.
  EXPECT_EQ(print_symbol(f.get(), syms[1], obx_print_symbol_all),
            "00002004 g       .dynamic\t00000000 0x10 odd");
  // The middle style shows the value relative to the section, 0x2004 less 0x2000, and the
  // library's flag word in hexadecimal.
  EXPECT_EQ(print_symbol(f.get(), syms[1], obx_print_symbol_more), "elf 00000004 2");
}

// The last row has PT_LOAD's number in its low 32 bits and must still have no name, which shows
// that the type is not cut short on the way.
TEST_F(ElfPrint, TypeNames) {
  const std::pair<uint64_t, const char*> rows[] = {
      {PT_NULL, "NULL"},     {PT_LOAD, "LOAD"},     {PT_DYNAMIC, "DYNAMIC"},
      {PT_INTERP, "INTERP"}, {PT_NOTE, "NOTE"},     {PT_SHLIB, "SHLIB"},
      {PT_PHDR, "PHDR"},     {PT_TLS, "TLS"},       {0x6474e550, "EH_FRAME"},
      {0x6474e551, "STACK"}, {0x6474e552, "RELRO"}, {8, nullptr},
      {0x60000000, nullptr}, {0x6474e553, nullptr}, {0x100000001, nullptr},
  };
  for (const auto& [type, name] : rows) {
    const char* got = get_segment_type(type);
    if (name == nullptr)
      EXPECT_EQ(got, nullptr) << type;
    else
      EXPECT_STREQ(got, name) << type;
  }
  // The first name, one in the middle and the last, enough to notice a row missing from the array
  // or out of order.
  EXPECT_STREQ(obx_elf_section_type_names[SHT_NULL], "SHT_NULL");
  EXPECT_STREQ(obx_elf_section_type_names[SHT_NOBITS], "SHT_NOBITS");
  EXPECT_STREQ(obx_elf_section_type_names[SHT_DYNSYM], "SHT_DYNSYM");
}

// Damaged dynamic sections: every read stays inside the section and the
// string table, and an unreadable part answers false.
TEST_F(ElfPrint, DamagedDynamicSections) {
  // The shared beginning of each case: a string table in which offset 1 is "libx.so". Every case
  // appends its own .dynamic section.
  const std::string head =
      "--- !ELF\n"
      "FileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_DYN, Machine: EM_PPC}\n"
      "Sections:\n"
      "  - {Name: .dynstr, Type: SHT_STRTAB, Flags: [SHF_ALLOC], Content: "
      "\"006c6962782e736f00\"}\n";
  struct Case {
    const char* name;
    const char* dynamic;
    bool ok;
    const char* text;
  };
  // In the content strings each entry is eight bytes, a big-endian tag and then its value:
  // 00000015 00000000 is DEBUG with value 0, and 00000001 00000001 is NEEDED with the string at
  // offset 1.
  const Case cases[] = {
      // A string offset past the end of the string table.
      {"far-string",
       "  - {Name: .dynamic, Type: SHT_DYNAMIC, Flags: [SHF_ALLOC], Link: .dynstr, Content: "
       "\"0000001500000000000000010000fff0\"}\n",
       false, "\nDynamic Section:\n  DEBUG                0x00000000\n  NEEDED               "},
      // A last entry cut short, and no DT_NULL.
      {"short-tail",
       "  - {Name: .dynamic, Type: SHT_DYNAMIC, Flags: [SHF_ALLOC], Link: .dynstr, Content: "
       "\"00000001000000010000000e\"}\n",
       true, "\nDynamic Section:\n  NEEDED               libx.so\n"},
      {"no-null",
       "  - {Name: .dynamic, Type: SHT_DYNAMIC, Flags: [SHF_ALLOC], Link: .dynstr, Content: "
       "\"0000000100000001000000150000abcd\"}\n",
       true,
       "\nDynamic Section:\n  NEEDED               libx.so\n  DEBUG                0x0000abcd\n"},
      // A string table that is no section of the file (the reader refuses
      // such a link, so it is damaged in memory below).
      {"bad-link",
       "  - {Name: .dynamic, Type: SHT_DYNAMIC, Flags: [SHF_ALLOC], Link: .dynstr, Content: "
       "\"000000150000000700000001000000010000000000000000\"}\n",
       false, "\nDynamic Section:\n  DEBUG                0x00000007\n  NEEDED               "},
      {"empty",
       "  - {Name: .dynamic, Type: SHT_DYNAMIC, Flags: [SHF_ALLOC], Link: .dynstr, Size: 0}\n",
       true, "\nDynamic Section:\n"},
      {"nobits",
       "  - {Name: .dynamic, Type: SHT_NOBITS, Flags: [SHF_ALLOC], Link: .dynstr, Size: 0x10000}\n",
       true, "\nDynamic Section:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened f(yaml(c.name, head + c.dynamic), &amigaos_vec);
    ASSERT_TRUE(f.ok());
    // The link is changed only after opening, to a section number the file does not have.
    if (std::string(c.name) == "bad-link") {
      const int32_t index = elf_section_info_of(section_named(f.get(), ".dynamic"))->elf_index;
      f.tdata()->section_headers[index]->sh_link = 40;
    }
    // Starts as the wrong answer, so the check below proves that the printer set it.
    bool ok = !c.ok;
    // Messages from opening the file or from an earlier case must not satisfy the search below.
    reports().clear();
    // For the failing cases the expected text ends after the padded label: the entry before it is
    // complete, and the line that failed has neither value nor newline.
    EXPECT_EQ(print_private(f.get(), &ok), c.text);
    EXPECT_EQ(ok, c.ok);
    // 65520 is the 0xfff0 stored in the entry, so the message names the offset as it was read.
    if (std::string(c.name) == "far-string")
      EXPECT_TRUE(any_report_contains("invalid string offset 65520")) << reports().size();
  }
}

// A dynamic section whose size runs past the end of the file is refused
// before anything is allocated for it.
TEST_F(ElfPrint, DynamicSectionPastTheFile) {
  const std::string file =
      yaml("huge-dynamic",
           "--- !ELF\n"
           "FileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_DYN, Machine: EM_PPC}\n"
           "Sections:\n"
           "  - {Name: .dynstr, Type: SHT_STRTAB, Flags: [SHF_ALLOC], Content: \"00\"}\n"
           "  - {Name: .dynamic, Type: SHT_DYNAMIC, Flags: [SHF_ALLOC], Link: .dynstr, "
           "Content: \"0000000100000001\"}\n");
  Opened f(file, &amigaos_vec);
  ASSERT_TRUE(f.ok());
  obx_section* dynamic = section_named(f.get(), ".dynamic");
  ASSERT_NE(dynamic, nullptr);
  // The file itself is well formed with eight bytes of contents; only the size in memory is
  // raised, so opening succeeds and the printer meets the bad value.
  dynamic->size = 0xfffffff0;
  bool ok = true;
  // The heading is written before the size is examined and is all that appears.
  EXPECT_EQ(print_private(f.get(), &ok), "\nDynamic Section:\n");
  EXPECT_FALSE(ok);
  // The error code tells this refusal apart from the other ways the dynamic part can answer false.
  EXPECT_EQ(obx_get_error(), obx_error_file_truncated);
}

TEST_F(ElfPrintVersions, UnreadableVersionTableIsFalse) {
  // One definition whose auxiliary lies far outside the section.
  Opened f(
      yaml("bad-verdef",
           "--- !ELF\n"
           "FileHeader: {Class: ELFCLASS32, Data: ELFDATA2MSB, Type: ET_DYN, Machine: EM_PPC}\n"
           "Sections:\n"
           "  - {Name: .dynstr, Type: SHT_STRTAB, Flags: [SHF_ALLOC], Content: \"0061626300\"}\n"
           "  - {Name: .gnu.version_d, Type: SHT_GNU_verdef, Flags: [SHF_ALLOC], "
           "Link: .dynstr, Info: 1, AddressAlign: 4, "
           "Content: \"0001000100010001000000010000100000000000\"}\n"
           "ProgramHeaders:\n  - {Type: PT_LOAD, Flags: [PF_R], Align: 4}\n"),
      &amigaos_vec);
  // Opening succeeds although the definition is broken: its auxiliary offset is 0x1000 in a
  // section of 20 bytes. The failure comes when the printer asks for the version tables.
  ASSERT_TRUE(f.ok());
  bool ok = true;
  const std::string text = print_private(f.get(), &ok);
  EXPECT_FALSE(ok);
  // What came before the versions stays printed.
  EXPECT_EQ(text.rfind("\nProgram Header:\n", 0), 0u) << text;
  // The tables are read before any version heading is printed, so not even a heading may be left
  // behind.
  EXPECT_EQ(text.find("Version"), std::string::npos) << text;
}

class ElfCopy : public ElfPrint {
 protected:
  // Reads one integer attribute from the GNU set, the one that .gnu_attribute fills.
  static unsigned attr(obx* aobx, unsigned tag) {
    return obx_elf_get_obj_attr_int(aobx, OBJ_ATTR_GNU, tag);
  }
};

// Checks the copy twice: in the output descriptor's memory, and in the finished file as llvm reads
// it.
TEST_F(ElfCopy, FlagsGpAndAttributesCarriedOver) {
  Opened in(path("attrs-flags.o"), &amigaos_vec);
  Opened plain(path("attrs.o"), &amigaos_vec);
  ASSERT_TRUE(in.ok());
  ASSERT_TRUE(plain.ok());
  ASSERT_EQ(attr(in.get(), 4), 1u);
  // Set by hand so that the copied value can be told from one that was never touched.
  in.tdata()->gp_value = 0x8000;

  const std::string out_path = dir_->file("copy.o");
  {
    // The inner block ends the output's life before llvm reads the file.
    elf_write_test::Output out(out_path);
    obx* oobx = out.get();
    ASSERT_NE(oobx, nullptr);
    EXPECT_TRUE(_obx_elf_copy_private_obx_data(in.get(), oobx));
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(elf_file_data_of(oobx)->header.e_flags, 0x80000000u);
    EXPECT_EQ(elf_file_data_of(oobx)->gp_value, 0x8000u);
    EXPECT_TRUE(elf_file_data_of(oobx)->flags_set);
    EXPECT_EQ(attr(oobx, 4), 1u);
    EXPECT_EQ(attr(oobx, 8), 2u);

    // The same flags again: no complaint.
    EXPECT_TRUE(_obx_elf_copy_private_obx_data(in.get(), oobx));
    EXPECT_TRUE(reports().empty());

    // The output is written with what was copied.
    obx_section* text =
        out.section(".text", SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS | SEC_READONLY, 4);
    // The size comes from the attributes just copied, so the section can only be created after the
    // copy.
    const obx_size_type size = obx_elf_obj_attr_size(oobx);
    obx_section* attrs =
        out.section(".gnu.attributes", SEC_READONLY | SEC_DATA | SEC_HAS_CONTENTS, size, 0);
    // The section is given the attribute type explicitly, so that the written header carries it.
    elf_section_info_of(attrs)->header.sh_type = SHT_GNU_ATTRIBUTES;
    std::vector<uint8_t> bytes(size);
    // Fills the buffer with the encoded attributes; the buffer must have exactly the size asked
    // for above. The bytes are then stored like any other section contents.
    ASSERT_TRUE(obx_elf_set_obj_attr_contents(oobx, bytes.data(), size));
    ASSERT_TRUE(out.contents(text, {0x4e, 0x80, 0x00, 0x20}));
    ASSERT_TRUE(out.contents(attrs, bytes));
    // The file is complete only after a successful close, which is why the result is asserted
    // before llvm looks at it.
    ASSERT_TRUE(out.close());
  }
  EXPECT_NE(run(llvm("llvm-readelf") + " -h " + out_path)
                .find("Flags:                             0x80000000"),
            std::string::npos)
      << run(llvm("llvm-readelf") + " -h " + out_path);
  const std::string dump = " -s -j .gnu.attributes ";
  const std::string want = run(llvm("llvm-objdump") + dump + path("attrs.o"));
  const std::string got = run(llvm("llvm-objdump") + dump + out_path);
  // Without this line in the dump, find would give npos and the substr call below would throw
  // instead of reporting a failure.
  ASSERT_NE(want.find("Contents of section .gnu.attributes:"), std::string::npos) << want;
  // Compared from the section heading on, because the lines before it name the input file and
  // differ.
  EXPECT_EQ(got.substr(got.find("Contents of section")),
            want.substr(want.find("Contents of section")));
}

TEST_F(ElfCopy, DifferentFlagsAlreadySetAssertAndGoOn) {
  Opened in(path("attrs-flags.o"), &amigaos_vec);
  Opened plain(path("attrs.o"), &amigaos_vec);
  ASSERT_TRUE(in.ok());
  ASSERT_TRUE(plain.ok());
  elf_write_test::Output out(dir_->file("twice.o"));
  ASSERT_NE(out.get(), nullptr);
  // The first copy sets the flags to 0x80000000 and marks them as set, which arms the assertion
  // for the second.
  ASSERT_TRUE(_obx_elf_copy_private_obx_data(in.get(), out.get()));
  ASSERT_TRUE(reports().empty());
  EXPECT_TRUE(_obx_elf_copy_private_obx_data(plain.get(), out.get()));
  // One report for the second copy, whose flags are 0. The call still returns true, since a
  // mismatch is reported but does not stop the copy.
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_NE(reports()[0].find("assertion"), std::string::npos);
  EXPECT_NE(reports()[0].find("elf-print.cc"), std::string::npos) << reports()[0];
  // The later input wins: its value replaces the earlier one, and the flags still count as set.
  EXPECT_EQ(elf_file_data_of(out.get())->header.e_flags, 0u);
  EXPECT_TRUE(elf_file_data_of(out.get())->flags_set);
}

TEST_F(ElfCopy, OnlyBetweenElfDescriptors) {
  Opened in(path("attrs-flags.o"), &amigaos_vec);
  ASSERT_TRUE(in.ok());
  // A descriptor of another flavour, used first as the output and then as the input. Both
  // directions must return true without touching anything.
  obx* srec = obx_openw(dir_->file("x.srec").c_str(), "srec");
  ASSERT_NE(srec, nullptr);
  EXPECT_TRUE(_obx_elf_copy_private_obx_data(in.get(), srec));
  EXPECT_TRUE(_obx_elf_copy_private_obx_data(srec, in.get()));
  // The second call had the ELF descriptor as its output, so its flags would have changed if the
  // copy had gone ahead.
  EXPECT_EQ(in.tdata()->header.e_flags, 0x80000000u);
  EXPECT_TRUE(reports().empty());
  obx_close_all_done(srec);

  // An ELF descriptor whose format was never set has nothing to take.
  obx* bare = obx_openw(dir_->file("bare.o").c_str(), "elf32-amigaos");
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(_obx_elf_copy_private_obx_data(in.get(), bare));
  obx_close_all_done(bare);
}

}  // namespace
