// Test helpers: scratch directories and running a program in one with
// given arguments and input, collecting its output and exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run-program.h"

namespace tarvik_test {

using oxel_test::run_result;

struct run_options {
  std::string input;
  std::vector<std::string> env;  // NAME=value, added to the inherited environment
  int as_user = -1;              // run under this uid and gid when set (needs root)
};

inline run_result run_program(const std::string& dir, const std::string& path,
                              const std::vector<std::string>& args,
                              const run_options& options = {}) {
  return oxel_test::run_program(
      path, args,
      {.dir = dir, .input = options.input, .env = options.env, .as_user = options.as_user});
}

inline run_result run_tolvi(const std::string& dir, const std::vector<std::string>& args,
                            const run_options& options = {}) {
  run_options with_env = options;
  with_env.env.push_back("LC_ALL=C");
  with_env.env.push_back("TZ=UTC");
  return run_program(dir, TOLVI_PROGRAM, args, with_env);
}

inline std::string llvm_tool(const char* name) { return std::string(LLVM_BIN) + "/" + name; }

inline run_result run_llvm_ar(const std::string& dir, const std::vector<std::string>& args) {
  return run_program(dir, llvm_tool("llvm-ar"), args, {{}, {"LC_ALL=C", "TZ=UTC"}, -1});
}

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class scratch_dir {
 public:
  scratch_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tarvik-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) abort();
    path_ = templ;
  }
  ~scratch_dir() {
    std::error_code ec;
    // Make everything removable again, whatever a test did to it.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    }
    chmod(path_.c_str(), 0755);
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
  // Names in the directory, sorted.
  std::vector<std::string> list() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

}  // namespace tarvik_test
