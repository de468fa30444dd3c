// Test helpers of the AmigaOS folder: scratch directories that vanish with
// the test, whole-file reads and writes, and running a program (python3 for
// fixtures, the folder's own programs) with given arguments, input and
// environment, collecting its output and exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run-program.h"

namespace amigaos_test {

using oxel_test::run_result;

struct run_options {
  std::string input;
  std::vector<std::string> env;  // NAME=value, added to the inherited environment
  std::string dir;               // working directory; empty: the test's own
};

// argv[0] is the path as given, as a shell would pass it.
inline run_result run_program(const std::string& path, const std::vector<std::string>& args,
                              const run_options& options = {}) {
  return oxel_test::run_program(
      path, args, {.dir = options.dir, .input = options.input, .env = options.env, .argv0 = path});
}

// Runs a python3 script (fixtures are made with python's zipfile and zlib).
inline run_result run_python(const std::string& script, const std::vector<std::string>& args = {},
                             const std::string& dir = {}) {
  std::vector<std::string> all{"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("python3", all, {.input = {}, .env = {}, .dir = dir});
}

inline void write_file(const std::string& path, const std::string& contents) {
  std::ofstream f(path, std::ios::binary);
  f << contents;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A fresh directory, by default under the system's temporary directory,
// removed with everything in it at the end of the test.
class scratch_dir {
 public:
  scratch_dir() : scratch_dir(std::filesystem::temp_directory_path().string()) {}
  // Under parent, for a file system that a test needs (tmpfs in /dev/shm).
  explicit scratch_dir(const std::string& parent) {
    std::string templ = parent + "/amigaos-XXXXXX";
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
    write_file(file(name), contents);
  }
  std::string read(const std::string& name) const { return read_file(file(name)); }
  void mkdir(const std::string& name) const { ::mkdir(file(name).c_str(), 0755); }

 private:
  std::string path_;
};

}  // namespace amigaos_test
