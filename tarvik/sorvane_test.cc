// sorvane as a program: its failure table, its options, and its output
// forms on executables and objects that clang and ld.lld make at test time.
// Where LLVM has no counterpart (-j, line 0, unplaceable addresses with
// -p, the address width of -a) the expected texts are this program's own
// rules; the comparisons with llvm-addr2line are in sorvane-llvm_test.cc.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tarvik/sorvane-fixtures.h"
#include "tarvik/test-run.h"

using tarvik_test::run_result;
using tarvik_test::scratch_dir;

namespace {

using sorvane_test::fixtures;
using sorvane_test::run_sorvane;

const char* const usage_head =
    "Usage: sorvane [option(s)] [addr(s)]\n"
    " Convert addresses into line number/file name pairs.\n"
    " If no addresses are specified on the command line, they will be read from stdin\n"
    " The options are:\n"
    "  @<file>                Read options from <file>\n"
    "  -a --addresses         Show addresses\n"
    "  -b --target=<obxname>  Set the binary file format\n"
    "  -e --exe=<executable>  Set the input file name (default is a.out)\n"
    "  -i --inlines           Unwind inlined functions\n"
    "  -j --section=<name>    Read section-relative offsets instead of addresses\n"
    "  -p --pretty-print      Make the output easier to read for humans\n"
    "  -s --basenames         Strip directory names\n"
    "  -f --functions         Show function names\n"
    "  -C --demangle[=style]  Demangle function names\n"
    "  -h --help              Display this information\n"
    "  -v --version           Display the program's version\n"
    "\n"
    "sorvane: supported targets: elf32-amigaos elf32-powerpc elf32-powerpcle elf32-little "
    "elf32-big plugin srec symbolsrec verilog tekhex binary ihex\n";

// Failures that need no object file.
TEST(Sorvane, FailureTable) {
  scratch_dir dir;
  dir.write("empty", "");
  dir.write("junk.txt", "not an object\n");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  dir.write("opts", "-e missing 10\n");
  // Archives are refused whatever their members are.
  ASSERT_EQ(tarvik_test::run_program(dir.path(), tarvik_test::llvm_tool("llvm-ar"),
                                     {"rcD", "lib.a", "junk.txt"})
                .status,
            0);

  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-e", "missing", "10"}, "sorvane: 'missing': No such file\n"},
      {{"10"}, "sorvane: 'a.out': No such file\n"},
      {{"@opts"}, "sorvane: 'missing': No such file\n"},
      {{"-e", "sub", "10"}, "sorvane: Warning: 'sub' is not an ordinary file\n"},
      {{"-e", "empty", "10"}, ""},
      {{"-e", "lib.a", "10"}, "sorvane: lib.a: cannot get addresses from archive\n"},
      {{"-e", "junk.txt", "10"}, "sorvane: junk.txt: File format not recognized\n"},
      {{"-b", "nosuch", "-e", "junk.txt", "10"}, "sorvane: junk.txt: Invalid obx target\n"},
      // The style is checked before the file is looked at.
      {{"--demangle=nosuch", "-e", "missing"}, "sorvane: unknown demangling style `nosuch'\n"},
  };
  for (const auto& c : cases) {
    run_result r = run_sorvane(dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST(Sorvane, HelpAndVersion) {
  scratch_dir dir;
  for (const char* option : {"-h", "-H", "--help"}) {
    run_result r = run_sorvane(dir.path(), {option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(usage_head) + "Report bugs to <https://oxel.example/bugs/>\n");
  }
  run_result bad = run_sorvane(dir.path(), {"-x", "-e", "missing"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, std::string("sorvane: invalid option -- 'x'\n") + usage_head);

  for (const char* option : {"-v", "-V", "--version"}) {
    run_result r = run_sorvane(dir.path(), {option, "-e", "missing"});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Oxel sorvane (Oxel Tarvik) 2.23.2\n");
  }
}

// ---------------------------------------------------------------------------
// On files made at test time.

class SorvaneOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { files_ = new fixtures(); }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(files_->ok()) << files_->problem(); }

  static run_result sorvane(const std::vector<std::string>& args, const std::string& input = "") {
    return run_sorvane(files_->dir(), args, input);
  }
  static std::string out(const std::vector<std::string>& args, const std::string& input = "") {
    run_result r = sorvane(args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  static std::string hex(uint64_t v) { return sorvane_test::hex(v); }

  static fixtures* files_;
};
fixtures* SorvaneOutput::files_ = nullptr;

TEST_F(SorvaneOutput, FormsOfAnInlinedAddress) {
  const std::string a = files_->src("a.c");
  const std::string pc = hex(files_->inlined_address());
  const std::string A = "0x" + std::string(8 - pc.size(), '0') + pc;
  const std::string inner = a + ":1\n";
  const std::string outer = a + ":5\n";

  struct {
    std::vector<std::string> options;
    std::string want;
  } cases[] = {
      {{}, inner},
      {{"-a"}, A + "\n" + inner},
      {{"-f"}, "sq\n" + inner},
      {{"-a", "-f"}, A + "\nsq\n" + inner},
      {{"-p", "-a", "-f"}, A + ": sq at " + inner},
      {{"-p", "-f"}, "sq at " + inner},
      {{"-p", "-a"}, A + ": " + inner},
      {{"-i"}, inner + outer},
      {{"-i", "-f"}, "sq\n" + inner + "main\n" + outer},
      {{"-p", "-i"}, inner + " (inlined by) " + outer},
      {{"-p", "-f", "-i"}, "sq at " + inner + " (inlined by) main at " + outer},
      {{"-p", "-a", "-f", "-i", "-s"}, A + ": sq at a.c:1\n (inlined by) main at a.c:5\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-e", "prog4", pc});
    EXPECT_EQ(out(args), c.want) << testing::PrintToString(c.options);
  }
}

// An address that no section holds, and one in data.
TEST_F(SorvaneOutput, FormsOfAnUnplaceableAddress) {
  for (uint64_t address : {uint64_t{0x20000000}, files_->symbol("prog4", "counter")}) {
    const std::string pc = hex(address);
    const std::string A = "0x" + std::string(8 - pc.size(), '0') + pc;
    struct {
      std::vector<std::string> options;
      std::string want;
    } cases[] = {
        {{}, "??:0\n"},
        {{"-a"}, A + "\n??:0\n"},
        {{"-f"}, "??\n??:0\n"},
        {{"-a", "-f"}, A + "\n??\n??:0\n"},
        // Two lines even when pretty-printing.
        {{"-p", "-a", "-f"}, A + ": ??\n??:0\n"},
        {{"-p", "-f"}, "??\n??:0\n"},
        {{"-p", "-a"}, A + ": ??:0\n"},
        {{"-i", "-f"}, "??\n??:0\n"},
        {{"-p", "-i"}, "??:0\n"},
    };
    for (const auto& c : cases) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"-e", "prog4", pc});
      EXPECT_EQ(out(args), c.want) << pc << " " << testing::PrintToString(c.options);
    }
  }
}

TEST_F(SorvaneOutput, AddressesAreHexadecimalAndCutTo32Bits) {
  const uint64_t main_pc = files_->symbol("prog4", "main");
  const std::string once = out({"-f", "-e", "prog4", hex(main_pc)});
  EXPECT_EQ(once, "main\n" + files_->src("a.c") + ":4\n");
  // With and without 0x, with trailing text, and above 32 bits.
  EXPECT_EQ(out({"-f", "-e", "prog4", "0x" + hex(main_pc), hex(main_pc) + "xyz",
                 "1" + hex(main_pc)}),
            once + once + once);
  EXPECT_EQ(out({"-a", "-e", "prog4", "100000010"}), "0x00000010\n??:0\n");
  // No leading digit is address 0.
  EXPECT_EQ(out({"-a", "-e", "prog4", "xyz"}), "0x00000000\n??:0\n");
}

TEST_F(SorvaneOutput, AddressesFromStandardInput) {
  const std::string m = hex(files_->symbol("prog4", "main"));
  const std::string h = hex(files_->symbol("prog4", "helper"));
  const std::string from_args = out({"-a", "-f", "-e", "prog4", m, h});
  EXPECT_EQ(out({"-a", "-f", "-e", "prog4"}, m + "\n0x" + h + "\n"), from_args);
  // A line longer than 99 characters is read in pieces, each an address.
  std::string long_line = m + std::string(99 - m.size(), 'z') + h + "\n";
  EXPECT_EQ(out({"-a", "-f", "-e", "prog4"}, long_line), from_args);
  // Nothing in, nothing out.
  run_result r = sorvane({"-e", "prog4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(SorvaneOutput, Demangling) {
  const std::string pc = hex(files_->symbol("prog4", "_ZN2ns5twiceEi"));
  const std::string where = files_->src("c.cc") + ":2\n";
  EXPECT_EQ(out({"-f", "-e", "prog4", pc}), "_ZN2ns5twiceEi\n" + where);
  EXPECT_EQ(out({"-f", "-C", "-e", "prog4", pc}), "ns::twice(int)\n" + where);
  EXPECT_EQ(out({"-f", "--demangle=gnu-v3", "-e", "prog4", pc}), "ns::twice(int)\n" + where);
}

TEST_F(SorvaneOutput, SectionRelativeOffsets) {
  const uint64_t text = files_->section_address("prog4", ".text");
  const uint64_t text_size = files_->section_size("prog4", ".text");
  const uint64_t main_pc = files_->symbol("prog4", "main");
  const std::string by_address = out({"-f", "-e", "prog4", hex(main_pc + 0x20)});
  EXPECT_EQ(out({"-f", "-j", ".text", "-e", "prog4", hex(main_pc + 0x20 - text)}), by_address);
  // Offsets from the section's end on, and sections that are not loaded,
  // find nothing.
  EXPECT_EQ(out({"-j", ".text", "-e", "prog4", hex(text_size)}), "??:0\n");
  EXPECT_EQ(out({"-j", ".debug_info", "-e", "prog4", "0"}), "??:0\n");

  // In an object with one section per function every function starts at
  // offset 0 of its own section; the answer is the line the linked
  // program gives for the function's address.
  for (const char* fn : {"f1", "f2"}) {
    const std::string linked =
        out({"-f", "-e", "progfs", hex(files_->symbol("progfs", fn))});
    EXPECT_EQ(out({"-f", "-j", std::string(".text.") + fn, "-e", "fs.o", "0"}), linked) << fn;
  }
}

TEST_F(SorvaneOutput, TargetOption) {
  const std::string pc = hex(files_->symbol("prog4", "helper"));
  const std::string plain = out({"-e", "prog4", pc});
  EXPECT_EQ(out({"-b", "elf32-powerpc", "-e", "prog4", pc}), plain);
  EXPECT_EQ(out({"--target=elf32-powerpc", "--exe=prog4", pc}), plain);
}

TEST_F(SorvaneOutput, FailuresOnObjectFiles) {
  run_result missing = sorvane({"-j", ".nosuch", "-e", "prog4", "0"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "sorvane: prog4: cannot find section .nosuch\n");

  // This library cannot decompress: the first compressed debug section
  // fails, and with it the recognition of the whole file, with the error of
  // the failed decompression.
  run_result compressed = sorvane({"-e", "compressed", "0"});
  EXPECT_EQ(compressed.status, 1);
  EXPECT_EQ(compressed.out, "");
  EXPECT_EQ(compressed.err,
            "OBX: compressed: unable to initialize decompress status for section .zdebug_loc\n"
            "sorvane: compressed: Invalid operation\n");
}

// ---------------------------------------------------------------------------
// DWARF 1 and stabs, which no LLVM tool writes: hand-made sections in files
// that yaml2obj makes, read through the whole nearest-line chain.

// Big-endian fields, as hexadecimal text for yaml2obj.
class be_bytes {
 public:
  be_bytes& u16(uint32_t v) { return put(v, 2); }
  be_bytes& u32(uint32_t v) { return put(v, 4); }
  be_bytes& str(const std::string& s) {
    for (char c : s) put(static_cast<uint8_t>(c), 1);
    return put(0, 1);
  }
  be_bytes& add(const be_bytes& other) {
    hex_ += other.hex_;
    return *this;
  }
  uint32_t size() const { return static_cast<uint32_t>(hex_.size() / 2); }
  const std::string& hex() const { return hex_; }

 private:
  be_bytes& put(uint32_t v, int n) {
    char buf[3];
    for (int i = n - 1; i >= 0; --i) {
      snprintf(buf, sizeof buf, "%02x", (v >> (8 * i)) & 0xff);
      hex_ += buf;
    }
    return *this;
  }
  std::string hex_;
};

// A DWARF 1 entry with a sibling, a name and an address range.
be_bytes dwarf1_entry(uint16_t tag, uint32_t sibling, const std::string& name, uint32_t low,
                      uint32_t high, bool stmt_list) {
  be_bytes body;
  body.u16(tag).u16(0x0012).u32(sibling).u16(0x0038).str(name);
  body.u16(0x0111).u32(low).u16(0x0121).u32(high);
  if (stmt_list) body.u16(0x0106).u32(0);
  be_bytes entry;
  entry.u32(body.size() + 4).add(body);
  return entry;
}

struct stab {
  std::string name;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// ".stab" and ".stabstr" of one object, with its N_UNDF header.
std::pair<be_bytes, be_bytes> stabs_sections(const std::vector<stab>& records) {
  be_bytes table, strings;
  strings.str("");
  std::vector<uint32_t> offsets;
  for (const stab& r : records) {
    offsets.push_back(r.name.empty() ? 0 : strings.size());
    if (!r.name.empty()) strings.str(r.name);
  }
  table.u32(0).u16(0).u16(0).u32(strings.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const stab& r = records[i];
    table.u32(offsets[i]).u16(static_cast<uint16_t>(r.type << 8)).u16(r.desc).u32(r.value);
  }
  return {table, strings};
}

std::string elf_yaml(const std::string& type, const std::string& sections,
                     const std::string& rest = "") {
  return "--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n  Data: ELFDATA2MSB\n  Type: " + type +
         "\n  Machine: EM_PPC\nSections:\n  - Name: .text\n    Type: SHT_PROGBITS\n"
         "    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n    Address: " +
         (type == "ET_EXEC" ? "0x1000" : "0") + "\n    Size: 0x100\n" + sections + rest;
}

std::string raw_section(const std::string& name, const be_bytes& contents) {
  return "  - Name: " + name + "\n    Type: SHT_PROGBITS\n    Content: \"" + contents.hex() +
         "\"\n";
}

class SorvaneHandMade : public ::testing::Test {
 protected:
  void make(const std::string& name, const std::string& yaml) {
    dir_.write(name + ".yaml", yaml);
    run_result r = tarvik_test::run_program(
        dir_.path(), tarvik_test::llvm_tool("yaml2obj"), {name + ".yaml", "-o", name});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string out(const std::vector<std::string>& args) {
    run_result r = run_sorvane(dir_.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  scratch_dir dir_;
};

TEST_F(SorvaneHandMade, Dwarf1) {
  // The unit "d1.c" over [0x1000, 0x1100) with alpha and beta.
  be_bytes alpha = dwarf1_entry(0x06, 0, "alpha", 0x1000, 0x1080, false);
  be_bytes beta = dwarf1_entry(0x14, 0, "beta", 0x1080, 0x1100, false);
  be_bytes unit = dwarf1_entry(0x11, 0, "d1.c", 0x1000, 0x1100, true);
  const uint32_t children = unit.size();
  alpha = dwarf1_entry(0x06, children + alpha.size(), "alpha", 0x1000, 0x1080, false);
  beta = dwarf1_entry(0x14, children + alpha.size() + beta.size(), "beta", 0x1080, 0x1100, false);
  be_bytes padding;
  padding.u32(4);
  const uint32_t end = children + alpha.size() + beta.size() + padding.size();
  be_bytes debug = dwarf1_entry(0x11, end, "d1.c", 0x1000, 0x1100, true);
  debug.add(alpha).add(beta).add(padding);

  be_bytes line;
  line.u32(8 + 10 * 5).u32(0x1000);
  for (auto [l, off] : {std::pair{3u, 0u}, {4u, 0x10u}, {9u, 0x80u}, {10u, 0x90u}, {12u, 0x100u}})
    line.u32(l).u16(0xffff).u32(off);

  make("d1", elf_yaml("ET_EXEC", raw_section(".debug", debug) + raw_section(".line", line)));
  EXPECT_EQ(out({"-f", "-e", "d1", "1000", "1014", "1084", "10fc", "1100"}),
            "alpha\nd1.c:3\nalpha\nd1.c:4\nbeta\nd1.c:9\nbeta\nd1.c:10\n??\n??:0\n");
}

// In an object file the addresses of ".debug" and the base of ".line" are
// completed by relocations; unrelocated, the unit would cover nothing.
TEST_F(SorvaneHandMade, Dwarf1InARelocatableObject) {
  be_bytes unit = dwarf1_entry(0x11, 0, "r.c", 0, 0, true);
  be_bytes fn = dwarf1_entry(0x06, 0, "f", 0, 0, false);
  be_bytes padding;
  padding.u32(4);
  be_bytes debug = dwarf1_entry(0x11, unit.size() + fn.size() + padding.size(), "r.c", 0, 0, true);
  debug.add(dwarf1_entry(0x06, unit.size() + fn.size(), "f", 0, 0, false)).add(padding);
  ASSERT_EQ(unit.size(), 36u);
  ASSERT_EQ(fn.size(), 28u);

  be_bytes line;
  line.u32(8 + 10 * 3).u32(0);
  for (auto [l, off] : {std::pair{5u, 0u}, {6u, 0x20u}, {7u, 0x80u}}) line.u32(l).u16(0).u32(off);

  // The low and high addresses of the unit (at 20 and 26) and of f (54
  // and 60), and the base of the line table.
  auto reloc = [](const std::string& offset, const std::string& addend) {
    return "      - Offset: " + offset + "\n        Symbol: .text\n        Type: R_PPC_ADDR32\n" +
           "        Addend: " + addend + "\n";
  };
  const std::string relocations =
      "  - Name: .rela.debug\n    Type: SHT_RELA\n    Info: .debug\n    Relocations:\n" +
      reloc("20", "0x10") + reloc("26", "0xa0") + reloc("54", "0x10") + reloc("60", "0xa0") +
      "  - Name: .rela.line\n    Type: SHT_RELA\n    Info: .line\n    Relocations:\n" +
      reloc("4", "0x10") +
      "Symbols:\n  - Name: .text\n    Type: STT_SECTION\n    Section: .text\n";
  make("d1.o", elf_yaml("ET_REL", raw_section(".debug", debug) + raw_section(".line", line),
                        relocations));
  EXPECT_EQ(out({"-f", "-e", "d1.o", "14", "34", "9c", "4"}),
            "f\nr.c:5\nf\nr.c:6\nf\n??:?\n??\n??:0\n");
}

constexpr uint8_t N_FUN = 0x24, N_SLINE = 0x44, N_SO = 0x64;

TEST_F(SorvaneHandMade, StabsInAnExecutable) {
  auto [table, strings] = stabs_sections({
      {"/src/", N_SO, 0, 0x1000},
      {"s.c", N_SO, 0, 0x1000},
      {"gamma:F1", N_FUN, 0, 0x1000},
      {"", N_SLINE, 7, 0},
      {"", N_SLINE, 8, 0x10},
      {"delta:f1", N_FUN, 0, 0x1040},
      {"", N_SLINE, 20, 0},
      {"", N_SO, 0, 0x1100},
  });
  make("st", elf_yaml("ET_EXEC", raw_section(".stab", table) + raw_section(".stabstr", strings)));
  EXPECT_EQ(out({"-f", "-e", "st", "1004", "1014", "1040", "ffc"}),
            "gamma\n/src/s.c:7\ngamma\n/src/s.c:8\ndelta\n/src/s.c:20\n??\n??:0\n");
}

// In an object file the function values are completed by relocations
// against the text section's symbol; unrelocated, both functions would
// start at 0.
TEST_F(SorvaneHandMade, StabsInARelocatableObject) {
  auto [table, strings] = stabs_sections({
      {"s.c", N_SO, 0, 0},
      {"gamma:F1", N_FUN, 0, 0},
      {"", N_SLINE, 7, 0},
      {"", N_SLINE, 8, 0x10},
      {"delta:f1", N_FUN, 0, 0},
      {"", N_SLINE, 20, 0},
  });
  // The value fields: header, then 12 bytes per record, value at 8.
  const std::string relocations =
      "  - Name: .rela.stab\n    Type: SHT_RELA\n    Info: .stab\n    Relocations:\n"
      "      - Offset: 0x14\n        Symbol: .text\n        Type: R_PPC_ADDR32\n"
      "      - Offset: 0x20\n        Symbol: .text\n        Type: R_PPC_ADDR32\n"
      "        Addend: 0x40\n"
      "      - Offset: 0x44\n        Symbol: .text\n        Type: R_PPC_ADDR32\n"
      "        Addend: 0x80\n"
      "Symbols:\n  - Name: .text\n    Type: STT_SECTION\n    Section: .text\n";
  make("st.o", elf_yaml("ET_REL", raw_section(".stab", table) + raw_section(".stabstr", strings),
                        relocations));
  EXPECT_EQ(out({"-f", "-e", "st.o", "44", "50", "84", "20"}),
            "gamma\ns.c:7\ngamma\ns.c:8\ndelta\ns.c:20\n??\n??:0\n");
}

}  // namespace
