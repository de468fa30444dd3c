// Test helpers for the assembler: scratch directories, running korvo (or
// another program) with arguments and input, and running a piece of the
// assembler in a forked child, so that its module-level state, its
// once-per-run heading and its exits start fresh for each case.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run-program.h"

namespace korvo_test {

using oxel_test::collect;
using oxel_test::run_result;

// Runs path in dir with the arguments; argv[0] is the program's base name.
inline run_result run_program(const std::string& dir, const std::string& path,
                              const std::vector<std::string>& args, const std::string& input = {},
                              const std::vector<std::string>& env = {}) {
  return oxel_test::run_program(path, args, {.dir = dir, .input = input, .env = env});
}

inline run_result run_korvo(const std::string& dir, const std::vector<std::string>& args,
                            const std::string& input = {}) {
  return run_program(dir, KORVO_PROGRAM, args, input, {"LC_ALL=C"});
}

inline std::string llvm_tool(const char* name) { return std::string(LLVM_BIN) + "/" + name; }

// Runs fn in a forked child with fresh copies of the assembler's state;
// what it prints to standard output and error comes back, with the exit
// status (0 when fn returns).
inline run_result run_in_child(const std::function<void()>& fn) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) abort();
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    fn();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  return collect(pid, out[0], err[0], -1, {});
}

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class scratch_dir {
 public:
  scratch_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "korvo-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) abort();
    path_ = templ;
  }
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& contents) const {
    std::ofstream f(file(name), std::ios::binary);
    f << contents;
  }
  std::string read(const std::string& name) const {
    std::ifstream f(file(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) const {
    struct stat st;
    return lstat(file(name).c_str(), &st) == 0;
  }

 private:
  std::string path_;
};

}  // namespace korvo_test
