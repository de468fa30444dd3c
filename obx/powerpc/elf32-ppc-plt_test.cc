// Synthetic "@plt" symbols of PowerPC executables: files linked by ld.lld,
// with the expected stub addresses read from llvm-objdump's disassembly,
// and hand-made files for the layouts and the damage ld.lld never writes.
#include "obx/powerpc/elf32-ppc-plt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "obx/elf/elf-read-test-support.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/symbol.h"

namespace {

using namespace elf_test;

// One made symbol in a form that tests can write as a literal. The value is relative to its
// section, as in obx_symbol, so an address must have the section's base subtracted before it is
// compared.
struct Synthetic {
  std::string name;
  obx_vma value;
  std::string section;
};

// The answer of the PowerPC maker for an opened file.
struct Answer {
  // Keeps the maker's raw return value, so a failure stays visible here as -1.
  int64_t count = 0;
  // Freed with free(), as the maker's contract asks. The names lie in the same allocation as the
  // symbols, so one call releases both, and the name pointers die with the Answer.
  std::unique_ptr<obx_symbol, decltype(&free)> block{nullptr, free};

  // A count of 0 or -1 yields an empty vector without touching the block, which is null then. The
  // strings are copied, so the result may outlive the Answer.
  std::vector<Synthetic> symbols() const {
    std::vector<Synthetic> out;
    for (int64_t i = 0; i < count; ++i)
      out.push_back({block.get()[i].name, block.get()[i].value, block.get()[i].section->name});
    return out;
  }
};

// Runs a maker on an opened file with the file's own symbol tables. A dynsymcount overrides the
// real dynamic count, to reach the maker's early exits; another maker can be passed to go through
// a target vector or to compare with the generic ELF one.
Answer synthesize(Opened& f, std::optional<int64_t> dynsymcount = std::nullopt,
                  int64_t (*maker)(obx*, int64_t, obx_symbol**, int64_t, obx_symbol**,
                                   obx_symbol**) = elf32_amigaos::ppc_elf_get_synthetic_symtab) {
  std::vector<obx_symbol*> syms = f.symbols();
  std::vector<obx_symbol*> dyn = f.symbols(true);
  // The last element of the vector is not counted as a symbol. An empty vector has to give 0 here,
  // not -1.
  const int64_t ndyn = dyn.empty() ? 0 : static_cast<int64_t>(dyn.size()) - 1;
  Answer a;
  // The maker must set the result array even when it makes nothing.
  obx_symbol sentinel{};
  // The address of a local object is a value no maker can hand back, so it tells "not written"
  // apart from a null that was written.
  obx_symbol* block = &sentinel;
  a.count = maker(f.get(), syms.empty() ? 0 : static_cast<int64_t>(syms.size()) - 1,
                  syms.empty() ? nullptr : syms.data(), dynsymcount.value_or(ndyn),
                  dyn.empty() ? nullptr : dyn.data(), &block);
  if (block == &sentinel) {
    ADD_FAILURE() << "the result array was left as it was";
    // The sentinel lives on the stack; without this reset the Answer would pass it to free().
    block = nullptr;
  }
  a.block.reset(block);
  return a;
}

// Lets gtest compare whole vectors of Synthetic, so one EXPECT_EQ checks names, values, sections
// and order together.
bool operator==(const Synthetic& a, const Synthetic& b) {
  return a.name == b.name && a.value == b.value && a.section == b.section;
}

// Used by gtest when a comparison fails. The stream goes back to decimal after the value, so later
// numbers in the same message are not printed in hex.
std::ostream& operator<<(std::ostream& os, const Synthetic& s) {
  return os << "{" << s.name << ", 0x" << std::hex << s.value << std::dec << ", " << s.section
            << "}";
}

// One disassembled instruction of llvm-objdump --no-show-raw-insn.
struct Insn {
  obx_vma addr;
  std::string text;
};

// Reads lines of the form "10000100:<tab>lis 11, 4098" into address and text. Symbol headings such
// as "10000100 <_start>:" have no tab and are dropped.
std::vector<Insn> disassemble(const std::string& path) {
  std::vector<Insn> out;
  for (const std::string& l : lines(run(llvm("llvm-objdump") + " -d --no-show-raw-insn " + path))) {
    const size_t colon = l.find(':');
    const size_t tab = l.find('\t');
    if (colon == std::string::npos || tab == std::string::npos || tab < colon) continue;
    const std::string addr = l.substr(0, colon);
    // The heading that names the file also has a colon before a tab; its path is no hex number, so
    // this test drops it before stoull could misread or reject it.
    if (addr.find_first_not_of(" 0123456789abcdef") != std::string::npos) continue;
    // Trailing blanks are cut off as well, because nonpic_stubs compares "bctr" and "mtctr 11" as
    // whole strings.
    std::string text = l.substr(tab + 1);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.push_back({std::stoull(addr, nullptr, 16), text});
  }
  return out;
}

// Addresses of the non-PIC call stubs as the disassembler reads them.
std::vector<obx_vma> nonpic_stubs(const std::vector<Insn>& code) {
  std::vector<obx_vma> out;
  // Written as i + 3 < size rather than i < size - 3, which would wrap around for a listing of
  // fewer than four instructions.
  for (size_t i = 0; i + 3 < code.size(); ++i) {
    // The text alone is not enough: four neighbours in the listing may come from two sections. The
    // address test demands that they are contiguous, so a stub at 0x10000100 must have its bctr at
    // 0x1000010c.
    if (code[i].text.starts_with("lis 11, ") && code[i + 1].text.starts_with("lwz 11, ") &&
        code[i + 1].text.ends_with("(11)") && code[i + 2].text == "mtctr 11" &&
        code[i + 3].text == "bctr" && code[i + 3].addr == code[i].addr + 12)
      out.push_back(code[i].addr);
  }
  return out;
}

// The pointer leads into the caller's vector and is valid as long as that vector is left
// unchanged; null when no instruction starts at addr.
const Insn* insn_at(const std::vector<Insn>& code, obx_vma addr) {
  for (const Insn& i : code)
    if (i.addr == addr) return &i;
  return nullptr;
}

// The target of "b 0x..." as the disassembler prints it.
obx_vma branch_target(const Insn& insn) {
  // EXPECT rather than ASSERT, since a function that returns a value cannot use the fatal form.
  // Dropping the two characters "b " leaves "0x...", a prefix that stoull accepts in base 16.
  EXPECT_TRUE(insn.text.starts_with("b 0x")) << insn.text;
  return std::stoull(insn.text.substr(2), nullptr, 16);
}

// A section's address from llvm-readelf -S.
obx_vma section_address(const std::string& path, const std::string& name) {
  for (const std::string& l : lines(run(llvm("llvm-readelf") + " -S " + path))) {
    std::vector<std::string> w = words(l);
    // The columns are name, type, address, so the address stands two words after the name. The
    // name is searched for because the index in front of it, "[ 1]" or "[10]", splits into a
    // varying number of words.
    for (size_t i = 0; i + 2 < w.size(); ++i)
      if (w[i] == name) return std::stoull(w[i + 2], nullptr, 16);
  }
  ADD_FAILURE() << "no section " << name << " in " << path;
  return 0;
}

// The first word of a section from llvm-objdump -s.
uint32_t first_word(const std::string& path, const std::string& name) {
  for (const std::string& l : lines(run(llvm("llvm-objdump") + " -s -j " + name + " " + path))) {
    std::vector<std::string> w = words(l);
    // A data line starts with a blank, then the address, then the bytes in groups of four, so w[1]
    // is the first word. The dump shows bytes in file order; the number is right for big-endian
    // files, and the callers pass no others.
    if (w.size() >= 2 && l.starts_with(" "))
      return static_cast<uint32_t>(std::stoul(w[1], nullptr, 16));
  }
  ADD_FAILURE() << "no contents of " << name << " in " << path;
  return 0;
}

// ld.lld puts the text and the lazy-binding code into separate sections
// unless a script merges them.
constexpr const char* merge_script =
    "SECTIONS {\n  . = 0x10010000;\n  .text : { *(.text) *(.glink) }\n"
    "  .dynamic : { *(.dynamic) }\n  .got : { *(.got) }\n  .plt : { *(.plt) }\n}\n";

// Links its files once for the suite, since the tests only read them. Two layouts of an executable
// and two of a shared object come from the same sources.
class LinkedPlt : public FilesSuite<LinkedPlt> {
 protected:
  static void SetUpTestSuite() {
    // Has to come before the first use of dir_ just below.
    FilesSuite::SetUpTestSuite();
    const TempDir& d = *dir_;
    const std::string mc = llvm("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj ";
    const std::string ld = llvm("ld.lld") + " -m elf32ppc ";
    // The .type directive matters: it makes foo a function symbol, and the test of the copied
    // flags expects SYM_FUNCTION.
    d.write("lib.s", "\t.text\n\t.globl foo\n\t.type foo,@function\nfoo:\n\tblr\n\t.size foo, 4\n");
    // foo is defined in the shared library, so the linker must route this call through a PLT stub,
    // which gives exactly one relocation in .rela.plt.
    d.write("main.s",
            "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\tbl foo\n\tblr\n");
    // ext is left undefined, so the shared object needs a PLT entry for it. Compiled with -fPIC,
    // the call gets a stub that works through the GOT pointer.
    d.write("call.c", "extern int ext(int);\nint call(int x) { return ext(x) + 1; }\n");
    d.write("merge.lds", merge_script);
    run(mc + d.file("lib.s") + " -o " + d.file("lib.o"));
    run(ld + "-shared --soname=libfoo.so " + d.file("lib.o") + " -o " + d.file("libfoo.so"));
    run(mc + d.file("main.s") + " -o " + d.file("main.o"));
    run(ld + "-e _start " + d.file("main.o") + " " + d.file("libfoo.so") + " -o " + d.file("prog"));
    run(ld + "-e _start -T " + d.file("merge.lds") + " " + d.file("main.o") + " " +
        d.file("libfoo.so") + " -o " + d.file("merged"));
    run(llvm("clang") + " --target=powerpc-unknown-linux-gnu -fPIC -O1 -fno-addrsig -c " +
        d.file("call.c") + " -o " + d.file("call.o"));
    run(ld + "-shared " + d.file("call.o") + " -o " + d.file("libcall.so"));
    run(ld + "-shared -T " + d.file("merge.lds") + " " + d.file("call.o") + " -o " +
        d.file("libcall-merged.so"));
  }
};

TEST_F(LinkedPlt, NonPicStubsEndingAtTheLazyCodeAreNamed) {
  // "merged" keeps the stub and the lazy-binding code in .text; ld.lld's
  // own layout ("prog") ends .text with the stub and opens .glink with the
  // lazy code right after it.
  const std::pair<const char*, const char*> layouts[] = {{"merged", ".text"}, {"prog", ".glink"}};
  for (const auto& [file, lazy_section] : layouts) {
    SCOPED_TRACE(file);
    const std::string p = path(file);
    const std::vector<Insn> code = disassemble(p);
    const std::vector<obx_vma> stubs = nonpic_stubs(code);
    ASSERT_EQ(stubs.size(), 1u);
    // The lazy-binding code starts right after the one stub; .plt's word
    // points there too.
    const obx_vma glink = stubs[0] + 16;
    // Checks the premise with another tool: whichever of the two places the maker takes G from,
    // the expected address is the one the linker wrote.
    EXPECT_EQ(first_word(p, ".plt"), glink);
    const Insn* lazy = insn_at(code, glink);
    ASSERT_NE(lazy, nullptr);
    // Here the word at G is itself a branch, so the resolver comes from decoding its displacement
    // and not from skipping no-ops.
    const obx_vma resolver = branch_target(*lazy);
    const obx_vma text = section_address(p, ".text");
    const obx_vma lazy_base = section_address(p, lazy_section);

    for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec}) {
      SCOPED_TRACE(vec->name);
      Opened f(p, vec);
      ASSERT_TRUE(f.ok());
      // Through the vector, as a tool that lists symbols asks.
      Answer a = synthesize(f, std::nullopt, vec->get_synthetic_symtab);
      // One relocation plus the two markers.
      ASSERT_EQ(a.count, 3);
      EXPECT_EQ(a.symbols(),
                (std::vector<Synthetic>{{"foo@plt", stubs[0] - text, ".text"},
                                        {"__glink", glink - lazy_base, lazy_section},
                                        {"__glink_PLTresolve", resolver - lazy_base, lazy_section}}));
      const obx_symbol* foo = &a.block.get()[0];
      // The function and dynamic flags are carried over by copying the dynamic symbol; the maker
      // adds SYM_SYNTHETIC, and SYM_GLOBAL for a symbol that is not local.
      EXPECT_EQ(foo->flags, SYM_GLOBAL | SYM_FUNCTION | SYM_DYNAMIC | SYM_SYNTHETIC);
      EXPECT_EQ(foo->target_data.p, nullptr);
      // Compares the section object and not just its name. In "prog" the stub belongs to .text
      // while both markers belong to .glink, so the two must not be mixed up.
      EXPECT_EQ(foo->section, section_named(f.get(), ".text"));
      for (int i : {1, 2}) {
        // The markers are built from zeroed memory and not from a dynamic symbol, so they carry
        // neither SYM_FUNCTION nor SYM_DYNAMIC, and their owner has to be set explicitly.
        EXPECT_EQ(a.block.get()[i].flags, SYM_GLOBAL | SYM_SYNTHETIC);
        EXPECT_EQ(a.block.get()[i].owner, f.get());
      }
    }
  }
}

TEST_F(LinkedPlt, SharedObjectsWithPicStubsHaveNone) {
  for (const char* file : {"libcall.so", "libcall-merged.so"}) {
    SCOPED_TRACE(file);
    const std::string p = path(file);
    // This and the two checks below rule out the early exits for a file that is not dynamic or has
    // no .rela.plt; a result of 0 must then come from the layout itself.
    ASSERT_TRUE(nonpic_stubs(disassemble(p)).empty());
    Opened f(p, &obx_elf32_powerpc_vec);
    ASSERT_TRUE(f.ok());
    ASSERT_NE(f->flags & OBX_DYNAMIC, 0u);
    ASSERT_NE(section_named(f.get(), ".rela.plt"), nullptr);
    Answer a = synthesize(f);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.block, nullptr);
  }
}

TEST_F(LinkedPlt, ObjectsAndFilesWithoutDynamicSymbolsHaveNone) {
  Opened obj(path("main.o"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(obj.ok());
  // A count of 1 gets past the test for dynamic symbols, so the 0 is due to the file being neither
  // executable nor dynamic.
  EXPECT_EQ(synthesize(obj, 1).count, 0);

  Opened f(path("merged"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(f.ok());
  // The same file yields three symbols with its real count, so the overridden count alone decides
  // here. A negative count is treated like 0.
  EXPECT_EQ(synthesize(f, 0).count, 0);
  EXPECT_EQ(synthesize(f, -1).count, 0);
}

// Hand-made executables. The default describes two non-PIC stubs at
// 0x10000100 and 0x10000110, G at 0x10000120 where two no-ops pad the
// resolver at 0x10000128, a GOT whose second word is G, and a ".plt" whose
// first word would point elsewhere.
constexpr obx_vma glink_addr = 0x10000100;
constexpr obx_vma kG = 0x10000120;
constexpr obx_vma dynamic_addr = 0x10010000;
constexpr obx_vma got_addr = 0x10010100;
constexpr obx_vma plt_addr = 0x10020000;

// 0x1002 is the upper half of plt_addr. The lwz words in the fixture add 0 and 4, so the two stubs
// load from 0x10020000 and 0x10020004. Both low halves are below 0x8000, so the upper half needs
// no carry.
constexpr uint32_t LIS_11_PLT = 0x3d601002;  // lis r11,0x1002
constexpr uint32_t MTCTR_11 = 0x7d6903a6;
constexpr uint32_t BCTR = 0x4e800420;
constexpr uint32_t NOP = 0x60000000;
// Neither an I-form branch nor a no-op, so at G it stands for code in which no resolver can be
// found.
constexpr uint32_t BLR = 0x4e800020;
constexpr uint32_t LIS_12 = 0x3d800000;

struct Reloc {
  obx_vma offset;
  const char* symbol;
  int64_t addend;
};

// Describes one file. The defaults give a layout the maker recognises, and each test alters just
// the fields its case is about. yaml() turns the result into input for yaml2obj.
struct Fixture {
  bool little = false;
  const char* type = "ET_EXEC";
  // Words 0 to 3 and 4 to 7 are the stubs, 8 and 9 the padding at offset 0x20, and 10 the resolver
  // at 0x28. The section is 48 bytes long; tests that cut it with resize(8) keep just the stubs.
  std::vector<uint32_t> glink = {LIS_11_PLT, 0x816b0000, MTCTR_11, BCTR, LIS_11_PLT, 0x816b0004,
                                 MTCTR_11,   BCTR,       NOP,      NOP,  LIS_12,     BCTR};
  const char* glink_flags = "[ SHF_ALLOC, SHF_EXECINSTR ]";
  // Tag and value; no entries means no ".dynamic".
  std::vector<std::pair<uint64_t, uint64_t>> dynamic = {{0x70000000, got_addr}, {0, 0}};
  std::string dynamic_content;  // raw bytes instead of entries
  // Whole YAML lines, with indentation and newline, for the section header. Tests use them to
  // state an offset or size that does not match the file.
  std::string dynamic_keys;
  std::vector<uint32_t> got = {dynamic_addr, static_cast<uint32_t>(kG), 0};
  bool has_plt = true;
  // Taking G from here by mistake would be noticed: G would be the start of .glink, the stub
  // before it would lie at 0x100000f0, where no section is loaded, and the maker would return 0.
  std::vector<uint32_t> plt = {static_cast<uint32_t>(glink_addr),
                               static_cast<uint32_t>(glink_addr)};
  const char* plt_type = "SHT_PROGBITS";
  const char* plt_flags = "[ SHF_WRITE, SHF_ALLOC ]";
  const char* rela_name = ".rela.plt";
  const char* rela_type = "SHT_RELA";
  std::vector<Reloc> relocs = {{plt_addr, "foo", 0}, {plt_addr + 4, "bar", 16}};
  std::string rela_keys = "    EntSize: 12\n";
};

std::string hex_words(const std::vector<uint32_t>& words, bool little) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) {
      // Picks the bytes in file order. 0x3d601002 becomes "3d601002" in a big-endian file and
      // "0210603d" in a little-endian one.
      const unsigned byte = (w >> (little ? 8 * i : 24 - 8 * i)) & 0xff;
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

std::string hex(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string yaml(const Fixture& fx) {
  std::string y = "--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n  Data: ";
  y += fx.little ? "ELFDATA2LSB" : "ELFDATA2MSB";
  y += "\n  Type: " + std::string(fx.type) + "\n  Machine: EM_PPC\nSections:\n";
  y += "  - Name: " + std::string(fx.rela_name) + "\n    Type: " + fx.rela_type +
       "\n    Flags: [ SHF_ALLOC, SHF_INFO_LINK ]\n"
       "    Address: 0x10000080\n    Link: .dynsym\n" +
       fx.rela_keys;
  // The key refers to a section by name, so it must go when that section is not written.
  if (fx.has_plt) y += "    Info: .plt\n";
  y += "    Relocations:\n";
  for (const Reloc& r : fx.relocs) {
    y += "      - Offset: " + hex(r.offset) + "\n        Symbol: " + r.symbol +
         "\n        Type: R_PPC_JMP_SLOT\n";
    // Omitting a zero addend also allows a table of Rel entries, which have no room for one.
    if (r.addend != 0) y += "        Addend: " + std::to_string(r.addend) + "\n";
  }
  y += "  - Name: .glink\n    Type: SHT_PROGBITS\n    Flags: " + std::string(fx.glink_flags) +
       "\n    Address: " + hex(glink_addr) + "\n    AddressAlign: 4\n    Content: \"" +
       hex_words(fx.glink, fx.little) + "\"\n";
  if (!fx.dynamic.empty() || !fx.dynamic_content.empty()) {
    y += "  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Flags: [ SHF_WRITE, SHF_ALLOC ]\n"
         "    Address: " +
         hex(dynamic_addr) + "\n    Link: .dynstr\n    EntSize: 8\n" + fx.dynamic_keys;
    // Raw bytes win over the entries; they can describe a table that is cut off in the middle of
    // an entry.
    if (!fx.dynamic_content.empty()) {
      y += "    Content: \"" + fx.dynamic_content + "\"\n";
    } else {
      y += "    Entries:\n";
      for (const auto& [tag, value] : fx.dynamic)
        y += "      - Tag: " + hex(tag) + "\n        Value: " + hex(value) + "\n";
    }
  }
  if (!fx.got.empty())
    y += "  - Name: .got\n    Type: SHT_PROGBITS\n    Flags: [ SHF_WRITE, SHF_ALLOC ]\n"
         "    Address: " +
         hex(got_addr) + "\n    Content: \"" + hex_words(fx.got, fx.little) + "\"\n";
  if (fx.has_plt) {
    y += "  - Name: .plt\n    Type: " + std::string(fx.plt_type) + "\n    Flags: " + fx.plt_flags +
         "\n    Address: " + hex(plt_addr) + "\n";
    // A section without file contents has a size only, four bytes for each word in the list.
    if (std::string(fx.plt_type) == "SHT_NOBITS")
      y += "    Size: " + std::to_string(4 * fx.plt.size()) + "\n";
    else
      y += "    Content: \"" + hex_words(fx.plt, fx.little) + "\"\n";
  }
  // bar is weak so that a test can see what the maker does to the flags of a symbol that is
  // neither local nor global.
  y += "DynamicSymbols:\n"
       "  - Name: foo\n    Type: STT_FUNC\n    Binding: STB_GLOBAL\n"
       "  - Name: bar\n    Type: STT_FUNC\n    Binding: STB_WEAK\n";
  return y;
}

class MadePlt : public ::testing::Test {
 protected:
  // Writes the fixture as an ELF file in the scratch directory.
  std::string make(const Fixture& fx) {
    // The resolver test rebuilds the name of the latest file from counter_ - 1, so the scheme must
    // stay the same in both places.
    const std::string name = "f" + std::to_string(counter_++);
    dir_.write(name + ".yaml", yaml(fx));
    int status = 0;
    run(llvm("yaml2obj") + " " + dir_.file(name + ".yaml") + " -o " + dir_.file(name), &status);
    EXPECT_EQ(status, 0) << yaml(fx);
    return dir_.file(name);
  }
  static const obx_target* vec_of(const Fixture& fx) {
    return fx.little ? &obx_elf32_powerpcle_vec : &obx_elf32_amigaos_vec;
  }

  TempDir dir_;
  int counter_ = 0;
  CaptureReports capture_;
};

// Offsets from the start of .glink at 0x10000100: G is 0x20 in and the resolver 0x28. The addend
// 16 appears with eight digits, the width obx_sprintf_vma gives an address of a 32-bit file.
const std::vector<Synthetic> default_answer = {
    {"foo@plt", 0x0, ".glink"},
    {"bar+0x00000010@plt", 0x10, ".glink"},
    {"__glink", 0x20, ".glink"},
    {"__glink_PLTresolve", 0x28, ".glink"},
};

// Checks the default file with the LLVM tools, so that a failure elsewhere points at the maker and
// not at the YAML.
TEST_F(MadePlt, TheFixtureHoldsWhatItSays) {
  const std::string p = make(Fixture{});
  const std::vector<Insn> code = disassemble(p);
  EXPECT_EQ(nonpic_stubs(code), (std::vector<obx_vma>{glink_addr, glink_addr + 16}));
  bool tag = false;
  for (const std::string& l : lines(run(llvm("llvm-readelf") + " --dynamic " + p)))
    if (l.find("(PPC_GOT)") != std::string::npos) tag = l.find(hex(got_addr)) != std::string::npos;
  EXPECT_TRUE(tag);
  const std::string rel = run(llvm("llvm-readelf") + " -r " + p);
  EXPECT_NE(rel.find("R_PPC_JMP_SLOT"), std::string::npos) << rel;
  EXPECT_EQ(first_word(p, ".got"), dynamic_addr);
  EXPECT_EQ(section_address(p, ".glink"), glink_addr);
}

TEST_F(MadePlt, StubAreaFoundThroughTheGotOrThePlt) {
  // For cases in which the GOT header gives no G. The maker then falls back to the first word of
  // .plt, which must hold the right address for the default answer to come out.
  auto plt_points_at_g = [](Fixture fx) {
    fx.plt = {static_cast<uint32_t>(kG), static_cast<uint32_t>(kG)};
    return fx;
  };
  Fixture no_dynamic = plt_points_at_g({});
  no_dynamic.dynamic.clear();
  Fixture no_tag = plt_points_at_g({});
  no_tag.dynamic = {{1, 1}, {0, 0}};
  Fixture got_word_zero = plt_points_at_g({});
  // A zero word is read without error but counts as "no G", so .plt is asked next.
  got_word_zero.got = {dynamic_addr, 0, 0};
  Fixture got_word_outside = plt_points_at_g({});
  // The maker reads the word at the tag's address plus 4, here offset 12 of a 12-byte .got. That
  // is outside the section, which leads to the fallback and not to an error.
  got_word_outside.dynamic = {{0x70000000, got_addr + 8}, {0, 0}};
  Fixture no_got = plt_points_at_g({});
  no_got.got.clear();
  Fixture tag_after_null = plt_points_at_g({});
  tag_after_null.dynamic = {{0, 0}, {0x70000000, got_addr + 0x1000}};
  // A table without DT_NULL whose size is no multiple of the entry size.
  Fixture unterminated;
  // Twelve bytes: one whole 8-byte entry with the tag, then half an entry. The .plt words keep
  // their default here, so G can only have come from the GOT.
  unterminated.dynamic_content =
      hex_words({0x70000000, static_cast<uint32_t>(got_addr), 0x1}, false);
  Fixture little;
  little.little = true;

  const std::pair<const char*, Fixture> cases[] = {
      {"GOT header", Fixture{}},
      {"no .dynamic", no_dynamic},
      {"no tag", no_tag},
      {"GOT word 0", got_word_zero},
      {"GOT word outside", got_word_outside},
      {"no .got", no_got},
      {"tag after DT_NULL", tag_after_null},
      {"unterminated table", unterminated},
      {"little-endian", little},
  };
  for (const auto& [what, fx] : cases) {
    SCOPED_TRACE(what);
    Opened f(make(fx), vec_of(fx));
    ASSERT_TRUE(f.ok());
    Answer a = synthesize(f);
    ASSERT_EQ(a.count, 4);
    EXPECT_EQ(a.symbols(), default_answer);
  }
}

TEST_F(MadePlt, TheResolverFollowsTheWordAtG) {
  struct Case {
    const char* what;
    std::vector<uint32_t> lazy;  // the words from G on
    std::optional<obx_vma> resolver;
  };
  // In 0x4bfffff0 the displacement field is 0x03fffff0; flipping the sign bit 0x02000000 and
  // subtracting it again gives -0x10. In 0x48000009 the link bit is masked off, which leaves 8.
  const Case cases[] = {
      {"branch forward", {0x48000010, BLR, BLR, BLR, BLR}, kG + 0x10},
      {"branch back into the stubs", {0x4bfffff0}, kG - 0x10},
      {"branch and link", {0x48000009, BLR, BLR}, kG + 0x8},
      {"no-ops", {NOP, NOP, NOP, LIS_12}, kG + 12},
      {"no-ops to the end", {NOP, NOP, NOP}, std::nullopt},
      {"other code", {BLR, NOP}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fx;
    // Keeps the two stubs and drops the default padding and resolver, so the first word of the
    // case lands exactly at G.
    fx.glink.resize(8);
    fx.glink.insert(fx.glink.end(), c.lazy.begin(), c.lazy.end());
    Opened f(make(fx), vec_of(fx));
    ASSERT_TRUE(f.ok());
    Answer a = synthesize(f);
    std::vector<Synthetic> expect(default_answer.begin(), default_answer.begin() + 3);
    if (c.resolver) expect.push_back({"__glink_PLTresolve", *c.resolver - glink_addr, ".glink"});
    ASSERT_EQ(a.count, static_cast<int64_t>(expect.size()));
    EXPECT_EQ(a.symbols(), expect);
    if (c.resolver) {
      // The disassembler agrees where a branch goes.
      const std::vector<Insn> code = disassemble(dir_.file("f" + std::to_string(counter_ - 1)));
      const Insn* at_g = insn_at(code, kG);
      ASSERT_NE(at_g, nullptr);
      // The blank after "b" leaves out "bl", whose text branch_target does not accept, and the
      // no-op cases have no target to compare.
      if (at_g->text.starts_with("b ")) EXPECT_EQ(branch_target(*at_g), *c.resolver);
    }
  }
}

TEST_F(MadePlt, UnrecognisedLayoutsGiveNothing) {
  auto with = [](auto change) {
    Fixture fx;
    change(fx);
    return fx;
  };
  // The last four cases each spoil one word of the second stub. It is the one right before G, and
  // the one stub whose code the maker inspects.
  const std::pair<const char*, Fixture> cases[] = {
      {"relocatable", with([](Fixture& f) { f.type = "ET_REL"; })},
      {"no .rela.plt", with([](Fixture& f) { f.rela_name = ".rel.plt"; })},
      {"no .plt", with([](Fixture& f) { f.has_plt = false; })},
      {"G is 0", with([](Fixture& f) {
         f.dynamic.clear();
         f.plt = {0, 0};
       })},
      {"G outside every section", with([](Fixture& f) {
         f.got = {dynamic_addr, 0x20000000, 0};
       })},
      {"G in an unloaded section", with([](Fixture& f) { f.glink_flags = "[ SHF_EXECINSTR ]"; })},
      {"G at the last bytes of its section", with([](Fixture& f) {
         // Nine words make 36 bytes and G is at offset 34: the section covers the address, but a
         // four-byte read there would run past its end.
         f.glink.resize(8);
         f.glink.push_back(0);
         f.got = {dynamic_addr, static_cast<uint32_t>(kG + 2), 0};
       })},
      {"stub area before the section", with([](Fixture& f) {
         // Three relocations would need 48 bytes of stubs, yet G is just 32 bytes into the
         // section, so 3 exceeds 32 / 16.
         f.relocs.push_back({plt_addr + 8, "foo", 0});
       })},
      {"G at the section start", with([](Fixture& f) {
         f.got = {dynamic_addr, static_cast<uint32_t>(glink_addr), 0};
       })},
      {".plt too short for its word", with([](Fixture& f) {
         // With no .dynamic the maker turns to .plt, which is empty. A word outside its section
         // means an unknown layout, not a read error.
         f.dynamic.clear();
         f.plt.clear();
       })},
      {"PIC stub", with([](Fixture& f) { f.glink[4] = 0x3d7e0001; })},  // addis r11,r30,1
      {"lwz from another register", with([](Fixture& f) { f.glink[5] = 0x816c0004; })},
      {"not mtctr r11", with([](Fixture& f) { f.glink[6] = 0x7d8903a6; })},
      {"not bctr", with([](Fixture& f) { f.glink[7] = 0x4e800421; })},
  };
  for (const auto& [what, fx] : cases) {
    SCOPED_TRACE(what);
    Opened f(make(fx), vec_of(fx));
    ASSERT_TRUE(f.ok());
    Answer a = synthesize(f);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.block, nullptr);
  }
}

TEST_F(MadePlt, AnExecutablePltGetsTheGenericAnswer) {
  // The loader writes the code of an executable ".plt" itself: each PLT
  // relocation's address is its entry there.
  Fixture fx;
  fx.plt_type = "SHT_NOBITS";
  // SHF_EXECINSTR is what sends the maker to the generic answer. It is tested before G is looked
  // for, so this file can do without .dynamic.
  fx.plt_flags = "[ SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR ]";
  // 24 words are 0x60 bytes, enough to hold the entries at 0x48 and 0x50.
  fx.plt = std::vector<uint32_t>(24);
  fx.relocs = {{plt_addr + 0x48, "foo", 0}, {plt_addr + 0x50, "bar", 16}};
  fx.dynamic.clear();
  const std::string p = make(fx);

  // The generic maker asks the record for plt_sym_val.
  elf_backend_record bed =
      *static_cast<const elf_backend_record*>(obx_elf32_amigaos_vec.backend_data);
  // Set on a local copy, so the shared backend record stays as it is for other tests. Both copies
  // are declared before the opened files that point to them and so outlive them.
  bed.plt_sym_val = elf32_amigaos::ppc_elf_plt_sym_val;
  obx_target vec = obx_elf32_amigaos_vec;
  vec.backend_data = &bed;

  Opened f(p, &vec);
  ASSERT_TRUE(f.ok());
  Answer a = synthesize(f);
  // No markers here: this layout has no stub area to mark.
  ASSERT_EQ(a.count, 2);
  EXPECT_EQ(a.symbols(),
            (std::vector<Synthetic>{{"foo@plt", 0x48, ".plt"}, {"bar+0x10@plt", 0x50, ".plt"}}));
  // Opened anew, so the second maker does not start from relocations the first call has already
  // read.
  Opened g(p, &vec);
  ASSERT_TRUE(g.ok());
  Answer generic = synthesize(g, std::nullopt, _obx_elf_get_synthetic_symtab);
  EXPECT_EQ(generic.symbols(), a.symbols());
}

TEST_F(MadePlt, DamagedTablesFailOrGiveNothingWithoutReadingOutside) {
  auto with = [](auto change) {
    Fixture fx;
    change(fx);
    return fx;
  };
  struct Case {
    const char* what;
    Fixture fx;
    // What the maker returns. For a positive count, two of the symbols are the markers and the
    // rest stand for relocations.
    int64_t count;
  };
  // The order of the checks decides between -1 and 0. A bad offset leaves the size at 24 bytes, so
  // the layout passes and reading the relocations fails. A size of 0x10000000 means over 22
  // million stubs before G, which is refused before the table is read.
  const Case cases[] = {
      {".rela.plt past the end of the file",
       with([](Fixture& f) { f.rela_keys += "    ShOffset: 0x100000\n"; }), -1},
      {".rela.plt larger than the file",
       with([](Fixture& f) { f.rela_keys += "    ShSize: 0x10000000\n"; }), 0},
      // 16 bytes of Rel entries hold one whole Rela entry's worth: one stub.
      {".rela.plt of Rel entries", with([](Fixture& f) {
         f.rela_type = "SHT_REL";
         f.rela_keys = "    EntSize: 8\n";
         f.relocs[1].addend = 0;
       }),
       3},
      {".dynamic past the end of the file",
       with([](Fixture& f) { f.dynamic_keys = "    ShOffset: 0x100000\n"; }), -1},
      {".dynamic larger than the file",
       with([](Fixture& f) { f.dynamic_keys = "    ShSize: 0x40000000\n"; }), -1},
      {".dynamic of one partial entry", with([](Fixture& f) {
         // Three bytes are less than one entry, so the loop over the table does not run at all and
         // G comes from .plt.
         f.dynamic_content = "700000";
         f.plt = {static_cast<uint32_t>(kG), 0};
       }),
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened f(make(c.fx), vec_of(c.fx));
    ASSERT_TRUE(f.ok());
    Answer a = synthesize(f);
    EXPECT_EQ(a.count, c.count);
    if (c.count <= 0) EXPECT_EQ(a.block, nullptr);
    // The first stub lies as many entries before G as the table holds.
    if (c.count > 0)
      EXPECT_EQ(a.symbols().front(),
                (Synthetic{"foo@plt", kG - glink_addr - 16 * (c.count - 2), ".glink"}));
  }
}

TEST_F(MadePlt, NamesCarryTheAddendAndValuesFollowTheRelocationOrder) {
  Fixture fx;
  // bar comes first in the table although its .plt word is the second, so it must get the first
  // stub. The addend -1 is printed as an unsigned 32-bit number.
  fx.relocs = {{plt_addr + 4, "bar", -1}, {plt_addr, "foo", 0x7fffffff}};
  fx.dynamic.clear();
  fx.plt = {static_cast<uint32_t>(kG), 0};
  fx.got.clear();
  Opened f(make(fx), vec_of(fx));
  ASSERT_TRUE(f.ok());
  Answer a = synthesize(f);
  ASSERT_EQ(a.count, 4);
  EXPECT_EQ(a.symbols(), (std::vector<Synthetic>{{"bar+0xffffffff@plt", 0x0, ".glink"},
                                                 {"foo+0x7fffffff@plt", 0x10, ".glink"},
                                                 {"__glink", 0x20, ".glink"},
                                                 {"__glink_PLTresolve", 0x28, ".glink"}}));
  // Only a local symbol stays without SYM_GLOBAL; a weak one gains it.
  EXPECT_EQ(a.block.get()[0].flags,
            SYM_WEAK | SYM_GLOBAL | SYM_FUNCTION | SYM_DYNAMIC | SYM_SYNTHETIC);
  // The copies keep their symbol's owner; the names live in the block.
  EXPECT_EQ(a.block.get()[0].owner, f.get());
  // The names start right behind the last symbol record, so a name pointer below that address
  // would mean one borrowed from the file's own symbols.
  for (int64_t i = 0; i < a.count; ++i) {
    const char* name = a.block.get()[i].name;
    EXPECT_GE(name, reinterpret_cast<const char*>(a.block.get() + a.count));
  }
}

TEST_F(MadePlt, StubTestReadsOnlyInsideTheSection) {
  const std::string p = make(Fixture{});
  Opened f(p, &obx_elf32_amigaos_vec);
  ASSERT_TRUE(f.ok());
  obx_section* glink = section_named(f.get(), ".glink");
  ASSERT_NE(glink, nullptr);
  // The section has 48 bytes: offset 32 can be read but holds no stub, while 40, 44 and 48 leave
  // too little room. The last two offsets would wrap around if 16 were added to them; the bounds
  // check subtracts instead.
  const std::pair<obx_vma, bool> offsets[] = {
      {0, true},   {16, true},           {4, false},
      {32, false}, {40, false},          {44, false},
      {48, false}, {~obx_vma{0}, false}, {~obx_vma{0} - 8, false},
  };
  for (const auto& [off, expect] : offsets)
    EXPECT_EQ(elf32_ppc::is_nonpic_glink_stub(f.get(), glink, off), expect) << off;
}

TEST(PltSymbolHelpers, SectionCoversVma) {
  obx_section s{};
  s.flags = SEC_ALLOC;
  s.vma = 0x1000;
  s.size = 0x20;
  const std::pair<obx_vma, bool> at[] = {
      {0xfff, false}, {0x1000, true}, {0x101f, true}, {0x1020, false}, {0, false}};
  for (const auto& [addr, expect] : at)
    EXPECT_EQ(elf32_amigaos::section_covers_vma(nullptr, &s, addr), expect) << addr;

  // A section with contents that takes no memory at run time covers no address, whatever its vma
  // says.
  s.flags = SEC_LOAD | SEC_HAS_CONTENTS;
  EXPECT_FALSE(elf32_amigaos::section_covers_vma(nullptr, &s, 0x1000));

  // A range that reaches the top of the address space does not wrap.
  s.flags = SEC_ALLOC;
  // The end, vma + 0x20, would wrap to 0x10. Comparing addr - vma with the size avoids computing
  // it: the top address is 0xf into the range, and 0x8 lies below vma.
  s.vma = ~obx_vma{0} - 0xf;
  s.size = 0x20;
  EXPECT_TRUE(elf32_ppc::section_covers_vma(nullptr, &s, ~obx_vma{0}));
  EXPECT_FALSE(elf32_ppc::section_covers_vma(nullptr, &s, 0x8));

  // An empty section does not even cover its own start.
  s.size = 0;
  EXPECT_FALSE(elf32_amigaos::section_covers_vma(nullptr, &s, s.vma));
}

TEST(PltSymbolHelpers, PltEntryIsTheRelocationAddress) {
  obx_section plt{};
  plt.vma = 0x10020000;
  // The address comes back unchanged at both ends of its range. The index, the vma of .plt and the
  // addend 12 must have no influence on it.
  for (obx_size_type address : {obx_size_type{0}, obx_size_type{0x10020008}, ~obx_size_type{0}}) {
    obx_reloc rel{};
    rel.address = address;
    rel.addend = 12;
    EXPECT_EQ(elf32_amigaos::ppc_elf_plt_sym_val(0, &plt, &rel), address);
    EXPECT_EQ(elf32_ppc::ppc_elf_plt_sym_val(7, &plt, &rel), address);
  }
}

}  // namespace
