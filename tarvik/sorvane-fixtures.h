// Files for the sorvane tests, made at test time by clang and ld.lld in a
// scratch directory: C sources with an inlined function, several
// compilation units and a C++ function, compiled for big-endian PowerPC
// with DWARF 2, 3 and 4, as objects and linked; an object with one section
// per function; and a copy whose debug sections are compressed. Symbol and
// section addresses are read back with the LLVM tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tarvik/test-run.h"

namespace sorvane_test {

inline tarvik_test::run_result run_sorvane(const std::string& dir,
                                           const std::vector<std::string>& args,
                                           const std::string& input = "") {
  tarvik_test::run_options options;
  options.input = input;
  options.env = {"LC_ALL=C"};
  return tarvik_test::run_program(dir, SORVANE_PROGRAM, args, options);
}

inline std::string hex(uint64_t v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Line numbers matter: the tests name them.
inline constexpr const char* source_a =
    "static inline int __attribute__((always_inline)) sq(int x) { return x * x; }\n"
    "int helper(int);\n"
    "int counter = 5;\n"
    "int main(void) {\n"
    "  int r = sq(helper(3));\n"
    "  return r + 1;\n"
    "}\n";
inline constexpr const char* source_b =
    "int helper(int v) {\n"
    "  return v + 2;\n"
    "}\n";
inline constexpr const char* source_c =
    "namespace ns {\n"
    "int twice(int v) { return v * 2; }\n"
    "}\n";
inline constexpr const char* source_fs =
    "int f1(int v) {\n"
    "  return v * 3;\n"
    "}\n"
    "int f2(int v) {\n"
    "  return v - 1;\n"
    "}\n";

class fixtures {
 public:
  fixtures() {
    dir_.write("a.c", source_a);
    dir_.write("b.c", source_b);
    dir_.write("c.cc", source_c);
    dir_.write("fs.c", source_fs);
    for (int version : {2, 3, 4}) {
      const std::string v = std::to_string(version);
      const std::string g = "-gdwarf-" + v;
      for (const char* src : {"a.c", "b.c", "c.cc"}) {
        std::string base(src, std::string(src).find('.'));
        compile(std::string(src) == "c.cc" ? "clang++" : "clang", {g, "-O1", src},
                base + v + ".o");
      }
      tool("ld.lld", {"-m", "elf32ppc", "-e", "main", "a" + v + ".o", "b" + v + ".o",
                      "c" + v + ".o", "-o", "prog" + v});
    }
    compile("clang", {"-gdwarf-4", "-O1", "-ffunction-sections", "fs.c"}, "fs.o");
    tool("ld.lld", {"-m", "elf32ppc", "-e", "f1", "fs.o", "-o", "progfs"});
    tool("llvm-objcopy", {"--compress-debug-sections=zlib-gnu", "prog4", "compressed"});
  }

  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  const std::string& dir() const { return dir_.path(); }
  std::string src(const std::string& name) const { return dir_.file(name); }

  // The value of a symbol, from llvm-nm.
  uint64_t symbol(const std::string& file, const std::string& name) {
    std::istringstream lines(tool("llvm-nm", {file}));
    std::string value, type, sym;
    while (lines >> value >> type >> sym)
      if (sym == name) return std::stoull(value, nullptr, 16);
    problem_ += "no symbol " + name + " in " + file + "\n";
    return 0;
  }
  uint64_t section_address(const std::string& file, const std::string& name) {
    return section_field(file, name, 2);
  }
  uint64_t section_size(const std::string& file, const std::string& name) {
    return section_field(file, name, 1);
  }

  // An address in main that LLVM places in the inlined sq.
  uint64_t inlined_address() {
    const uint64_t main_pc = symbol("prog4", "main");
    for (uint64_t pc = main_pc; pc < main_pc + 0x40; pc += 4) {
      std::string answer = tool("llvm-addr2line", {"-f", "-i", "-e", "prog4", hex(pc)});
      if (answer.rfind("sq\n", 0) == 0 && answer.find("\nmain\n") != std::string::npos)
        return pc;
    }
    problem_ += "no inlined address in main\n";
    return 0;
  }

  // Runs an LLVM tool in the directory; its standard output.
  std::string tool(const std::string& name, const std::vector<std::string>& args) {
    tarvik_test::run_result r =
        tarvik_test::run_program(dir_.path(), tarvik_test::llvm_tool(name.c_str()), args);
    if (r.status != 0) problem_ += name + " failed: " + r.err + "\n";
    return r.out;
  }

 private:
  void compile(const std::string& compiler, std::vector<std::string> args,
               const std::string& output) {
    args.insert(args.begin(), {"--target=powerpc-unknown-linux-gnu", "-fno-addrsig", "-c"});
    args.insert(args.end(), {"-o", output});
    tool(compiler, args);
  }

  // Columns of `llvm-objdump -h`: index, name, size, address, type.
  uint64_t section_field(const std::string& file, const std::string& name, int column) {
    std::istringstream lines(tool("llvm-objdump", {"-h", file}));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      if (f.size() >= 4 && f[1] == name)
        return std::stoull(f[static_cast<size_t>(column + 1)], nullptr, 16);
    }
    problem_ += "no section " + name + " in " + file + "\n";
    return 0;
  }

  tarvik_test::scratch_dir dir_;
  std::string problem_;
};

}  // namespace sorvane_test
