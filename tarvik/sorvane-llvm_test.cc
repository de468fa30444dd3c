// sorvane against llvm-addr2line on executables and relocatable objects
// compiled with DWARF 2, 3 and 4: every instruction address of the text,
// under each combination of -a, -f, -i, -p, -C and -s, from the command
// line and from standard input; and a hand-made program whose inlined
// code is split in pieces.
//
// LLVM's answers are turned into this program's forms where the two differ
// by design: -a prints eight hexadecimal digits, a known file with line 0
// prints "?" for the line, and an address that cannot be placed prints
// "??" and "??:0" on two lines even with -p.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "obx/dwarf/dwarf2-test-support.h"
#include "tarvik/sorvane-fixtures.h"
#include "tarvik/test-run.h"

using tarvik_test::run_result;

namespace {

using sorvane_test::fixtures;
using sorvane_test::hex;
using sorvane_test::run_sorvane;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string this_programs_form(const std::string& llvm) {
  std::istringstream lines(llvm);
  std::string result;
  for (std::string line; std::getline(lines, line);) {
    std::string prefix;
    if (line.rfind("0x", 0) == 0) {
      size_t end = 2;
      while (end < line.size() && isxdigit(static_cast<unsigned char>(line[end]))) ++end;
      std::string digits = line.substr(2, end - 2);
      if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
      prefix = "0x" + digits;
      line = line.substr(end);
      if (line.rfind(": ", 0) == 0) {
        prefix += ": ";
        line = line.substr(2);
      }
    }
    if (line == "?? at ??:0") line = "??\n??:0";
    if (ends_with(line, ":0") && !ends_with(line, "??:0")) line.back() = '?';
    result += prefix + line + "\n";
  }
  return result;
}

class SorvaneLlvm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { files_ = new fixtures(); }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(files_->ok()) << files_->problem(); }

  // Every instruction of the text section, and for an executable one
  // address no section holds.
  static std::vector<std::string> addresses(const std::string& file, bool executable) {
    const uint64_t start = files_->section_address(file, ".text");
    const uint64_t size = files_->section_size(file, ".text");
    std::vector<std::string> result;
    for (uint64_t pc = start; pc < start + size; pc += 4) result.push_back(hex(pc));
    if (executable) result.push_back("20000000");
    return result;
  }

  static void compare(const std::string& file, bool executable) {
    const std::vector<std::string> pcs = addresses(file, executable);
    ASSERT_TRUE(files_->ok()) << files_->problem();
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"-f"}, {"-i"}, {"-f", "-i"}, {"-p", "-f", "-i"}, {"-C", "-f"}, {"-s", "-f"},
        {"-a"}, {"-a", "-p"}, {"-a", "-p", "-f", "-i", "-C", "-s"},
    };
    for (const auto& options : option_sets) {
      std::vector<std::string> args = options;
      args.insert(args.end(), {"-e", file});
      std::vector<std::string> with_pcs = args;
      with_pcs.insert(with_pcs.end(), pcs.begin(), pcs.end());

      const std::string want = this_programs_form(files_->tool("llvm-addr2line", with_pcs));
      run_result got = run_sorvane(files_->dir(), with_pcs);
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.out, want) << file << " " << testing::PrintToString(options);
    }

    // The same answers, one line of standard input per address.
    std::string input;
    for (const std::string& pc : pcs) input += "0x" + pc + "\n";
    const std::vector<std::string> args = {"-a", "-f", "-i", "-e", file};
    std::vector<std::string> with_pcs = args;
    with_pcs.insert(with_pcs.end(), pcs.begin(), pcs.end());
    run_result from_args = run_sorvane(files_->dir(), with_pcs);
    run_result from_input = run_sorvane(files_->dir(), args, input);
    EXPECT_EQ(from_input.status, 0);
    EXPECT_EQ(from_input.out, from_args.out) << file;
  }

  static fixtures* files_;
};
fixtures* SorvaneLlvm::files_ = nullptr;

TEST_F(SorvaneLlvm, Executables) {
  for (const char* prog : {"prog2", "prog3", "prog4"}) compare(prog, true);
}

// Relocatable objects are read with their debug sections relocated.
TEST_F(SorvaneLlvm, RelocatableObjects) {
  for (const char* v : {"2", "3", "4"})
    for (const char* unit : {"a", "b", "c"}) compare(std::string(unit) + v + ".o", false);
}

// Rows with discriminators, which clang writes for profiling: the line is
// followed by the discriminator, as llvm-addr2line prints it.
TEST(SorvaneDiscriminators, AgreeWithAddr2line) {
  tarvik_test::scratch_dir dir;
  dir.write("d.c",
            "volatile int s;\n"
            "int f(int n){int t=0; for(int i=0;i<n;i++){ if(i&1) t+=s; else t-=s; } return t;}\n"
            "int main(void){return f(9);}\n");
  for (const auto& [tool, args] : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {"clang",
            {"--target=powerpc-unknown-linux-gnu", "-O2", "-gdwarf-4", "-fdebug-info-for-profiling",
             "-fno-addrsig", "-c", "d.c", "-o", "d.o"}},
           {"ld.lld", {"-m", "elf32ppc", "-e", "main", "d.o", "-o", "d"}}}) {
    run_result r = tarvik_test::run_program(dir.path(), tarvik_test::llvm_tool(tool), args);
    ASSERT_EQ(r.status, 0) << tool << ": " << r.err;
  }
  std::vector<std::string> pcs;
  {
    run_result nm = tarvik_test::run_program(dir.path(), tarvik_test::llvm_tool("llvm-nm"),
                                             {"--defined-only", "d"});
    ASSERT_EQ(nm.status, 0);
    uint64_t low = ~uint64_t{0};
    std::istringstream lines(nm.out);
    std::string value, type, name;
    while (lines >> value >> type >> name)
      if (type == "T") low = std::min<uint64_t>(low, std::stoull(value, nullptr, 16));
    ASSERT_NE(low, ~uint64_t{0});
    std::vector<std::string> all;
    for (uint64_t pc = low; pc < low + 0x100; pc += 4) all.push_back(hex(pc));
    // Padding between functions has a line but no function in DWARF;
    // there sorvane names the symbol before it, by design.
    std::vector<std::string> args = {"-f", "-e", "d"};
    args.insert(args.end(), all.begin(), all.end());
    std::istringstream answers(
        tarvik_test::run_program(dir.path(), tarvik_test::llvm_tool("llvm-addr2line"), args).out);
    std::string function, where;
    for (const std::string& pc : all)
      if (std::getline(answers, function) && std::getline(answers, where) &&
          !(function == "??" && where != "??:0"))
        pcs.push_back(pc);
    ASSERT_GT(pcs.size(), 40u);
  }
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{}, {"-f", "-i"}, {"-a", "-p", "-f", "-i"}}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-e", "d"});
    args.insert(args.end(), pcs.begin(), pcs.end());
    run_result want =
        tarvik_test::run_program(dir.path(), tarvik_test::llvm_tool("llvm-addr2line"), args);
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_NE(want.out.find(" (discriminator "), std::string::npos);
    run_result got = run_sorvane(dir.path(), args);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, this_programs_form(want.out)) << testing::PrintToString(options);
  }
}

// Inlined code split in pieces (dwarf2-test-support.h): where the
// innermost function holds the address in its second, shorter piece,
// sorvane names it, with the line of the address, and gives every level
// of the chain of callers.
TEST(SorvaneSplitInlinedCode, AgreesWithAddr2line) {
  using fixture = dwarf2_testing::split_inline_sections;
  tarvik_test::scratch_dir dir;
  dir.write("split.yaml", dwarf2_testing::split_inline_yaml());
  run_result made = tarvik_test::run_program(dir.path(), tarvik_test::llvm_tool("yaml2obj"),
                                             {"split.yaml", "-o", "split"});
  ASSERT_EQ(made.status, 0) << made.err;

  std::vector<std::string> pcs;
  for (uint64_t pc = fixture::text_address; pc < fixture::text_address + fixture::text_size;
       pc += 4)
    pcs.push_back(hex(pc));
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"-f", "-i"}, {"-p", "-f", "-i"}, {"-a", "-i"}}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-e", "split"});
    args.insert(args.end(), pcs.begin(), pcs.end());
    run_result want = tarvik_test::run_program(dir.path(), tarvik_test::llvm_tool("llvm-addr2line"),
                                               args);
    ASSERT_EQ(want.status, 0) << want.err;
    run_result got = run_sorvane(dir.path(), args);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, this_programs_form(want.out)) << testing::PrintToString(options);
  }

  run_result nested = run_sorvane(
      dir.path(), {"-p", "-f", "-i", "-e", "split", hex(fixture::nested_in_second_piece),
                   hex(fixture::in_second_piece)});
  EXPECT_EQ(nested.out,
            "leaf at /src/split.c:58\n"
            " (inlined by) mid at /src/split.c:20\n"
            " (inlined by) nest_outer at /src/split.c:30\n"
            "piece at /src/split.c:34\n"
            " (inlined by) split_outer at /src/split.c:10\n");
}

}  // namespace
