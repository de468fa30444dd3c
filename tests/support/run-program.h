// Running a program under test: its arguments, standard input, environment
// and working directory given, its standard output, standard error and exit
// status collected. Every test binary that starts programs uses this one
// runner.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace oxel_test {

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct program_options {
  std::string dir;               // working directory; empty: the caller's
  std::string input;             // standard input; empty: closed at once
  std::vector<std::string> env;  // NAME=value, added to the inherited environment
  int as_user = -1;              // run under this uid and gid when set (needs root)
  std::string argv0;             // empty: the program's base name
};

// Feeds input to in_fd (none when negative) while reading the child's two
// pipes to their end, then waits for it. Polling both directions keeps a
// child that writes much before reading all its input from blocking.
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

// A path without a slash is looked up on PATH.
inline run_result run_program(const std::string& path, const std::vector<std::string>& args,
                              const program_options& options = {}) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
    for (const std::string& e : options.env) putenv(strdup(e.c_str()));
    if (options.as_user >= 0) {
      if (setgid(static_cast<gid_t>(options.as_user)) != 0 ||
          setuid(static_cast<uid_t>(options.as_user)) != 0)
        _exit(126);
    }
    std::string name = !options.argv0.empty()
                           ? options.argv0
                           : std::filesystem::path(path).filename().string();
    std::vector<char*> argv;
    argv.push_back(name.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (path.find('/') == std::string::npos)
      execvp(path.c_str(), argv.data());
    else
      execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  return collect(pid, out[0], err[0], in[1], options.input);
}

}  // namespace oxel_test
