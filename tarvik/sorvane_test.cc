// sorvane as a program: its failure table, its options, and its output
// forms on executables and objects that clang and ld.lld make at test time.
// Where LLVM has no counterpart (-j, line 0, unplaceable addresses with
// -p, the address width of -a) the expected texts are this program's own
// rules; the comparisons with llvm-addr2line are in sorvane-llvm_test.cc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "obx/dwarf/dwarf2-test-support.h"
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

// A long standard input arrives in blocks whose ends fall anywhere, also
// inside a line and inside a piece of an overlong line: the pieces are
// still those of lines read 99 characters at most at a time.
TEST_F(SorvaneOutput, LongStandardInputInPieces) {
  const uint64_t main_pc = files_->symbol("prog4", "main");
  const uint64_t helper_pc = files_->symbol("prog4", "helper");
  std::string input;
  std::vector<std::string> pieces;
  auto add_line = [&](const std::string& text) {
    input += text + "\n";
    // What fgets with 100 bytes makes of the line.
    const std::string line = text + "\n";
    for (size_t at = 0; at < line.size(); at += 99) pieces.push_back(line.substr(at, 99));
  };
  for (int i = 0; i < 25000; ++i) {
    const uint64_t pc = (i % 2 == 0 ? main_pc : helper_pc) + 4 * (i % 5);
    if (i % 997 == 0)
      add_line(hex(pc) + std::string(150 + i % 90, 'z') + hex(main_pc));
    else
      add_line((i % 3 == 0 ? "0x" : "") + hex(pc));
  }
  // A last line without its newline is a piece too.
  input += hex(helper_pc);
  pieces.push_back(hex(helper_pc));
  ASSERT_GT(input.size(), size_t{2} << 16);

  std::vector<std::string> args = {"-a", "-f", "-e", "prog4"};
  const std::string from_input = out(args, input);
  args.insert(args.end(), pieces.begin(), pieces.end());
  EXPECT_EQ(from_input, out(args));
}

// Driven through a pair of pipes, sorvane answers each address before it
// waits for the next one, although it writes its output in large blocks.
TEST_F(SorvaneOutput, AnswersEachAddressBeforeWaitingForTheNext) {
  const std::string m = hex(files_->symbol("prog4", "main"));
  const std::string h = hex(files_->symbol("prog4", "helper"));
  const std::string want_m = out({"-f", "-e", "prog4", m});
  const std::string want_h = out({"-f", "-e", "prog4", h});

  int in[2], out_pipe[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out_pipe), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out_pipe[1], 1);
    for (int fd : {in[0], in[1], out_pipe[0], out_pipe[1]}) close(fd);
    if (chdir(files_->dir().c_str()) != 0) _exit(126);
    execl(SORVANE_PROGRAM, "sorvane", "-f", "-e", "prog4", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out_pipe[1]);
  // The answer to what was sent, within a generous time.
  auto answer = [&](const std::string& address, size_t length) {
    const std::string line = address + "\n";
    EXPECT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < length && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{out_pipe[0], POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(out_pipe[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  bool answered = true;
  for (int round = 0; answered && round < 3; ++round) {
    const std::string got_m = answer(m, want_m.size());
    const std::string got_h = answered && got_m == want_m ? answer("0x" + h, want_h.size()) : "";
    answered = got_m == want_m && got_h == want_h;
    EXPECT_TRUE(answered) << "round " << round << ": " << got_m << got_h;
  }
  close(in[1]);
  if (answered) {
    char rest;
    EXPECT_EQ(read(out_pipe[0], &rest, 1), 0);
  }
  close(out_pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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

// A .debug_str whose header claims 0xffffffff bytes is refused, with the
// DWARF reader's report for each string it was asked for; the lines are
// still found.
TEST_F(SorvaneHandMade, DebugStringsLargerThanTheFile) {
  make("oversized", dwarf2_testing::oversized_string_yaml());
  run_result r = run_sorvane(dir_.path(), {"-f", "-e", "oversized", "1004", "1008"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "??\n/src/o.c:2\n??\n/src/o.c:3\n");
  EXPECT_EQ(r.err,
            "OBX: Dwarf Error: truncated .debug_str section.\n"
            "OBX: Dwarf Error: truncated .debug_str section.\n");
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
