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

namespace tarvik_test {

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct run_options {
  std::string input;
  std::vector<std::string> env;  // NAME=value, added to the inherited environment
  int as_user = -1;              // run under this uid and gid when set (needs root)
};

inline run_result run_program(const std::string& dir, const std::string& path,
                              const std::vector<std::string>& args,
                              const run_options& options = {}) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const std::string& e : options.env) putenv(strdup(e.c_str()));
    if (options.as_user >= 0) {
      if (setgid(static_cast<gid_t>(options.as_user)) != 0 ||
          setuid(static_cast<uid_t>(options.as_user)) != 0)
        _exit(126);
    }
    std::vector<char*> argv;
    std::string name = std::filesystem::path(path).filename().string();
    argv.push_back(name.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);

  run_result result;
  size_t written = 0;
  int in_fd = in[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      abort();
    }
    for (nfds_t i = 0; i < n; i++) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[4096];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out[0];
      if (r <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      (is_out ? result.out : result.err).append(buf, static_cast<size_t>(r));
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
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
