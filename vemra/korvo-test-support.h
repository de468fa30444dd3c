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

namespace korvo_test {

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Reads both pipes to their ends, then waits for the child.
inline run_result collect(pid_t pid, int out_fd, int err_fd, int in_fd, const std::string& input) {
  run_result result;
  size_t written = 0;
  if (in_fd >= 0 && input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else if (in_fd >= 0) {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out_open) fds[n++] = {out_fd, POLLIN, 0};
    if (err_open) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      abort();
    }
    for (nfds_t i = 0; i < n; i++) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[4096];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      const bool is_out = fds[i].fd == out_fd;
      if (r <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      (is_out ? result.out : result.err).append(buf, static_cast<size_t>(r));
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_fd);
  close(err_fd);
  int status;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs path in dir with the arguments; argv[0] is the program's base name.
inline run_result run_program(const std::string& dir, const std::string& path,
                              const std::vector<std::string>& args, const std::string& input = {},
                              const std::vector<std::string>& env = {}) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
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
  return collect(pid, out[0], err[0], in[1], input);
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
