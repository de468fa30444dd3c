// libFuzzer target: the input is an assembly source, fed through korvo's
// whole run (options, scrubber, statement reader, directives, relaxation,
// fix-ups, the object writer and the library's ELF writer).
//
// The assembler's state is process-wide and a run ends by exiting, so each
// input runs in a forked child. The child's coverage counters are copied
// back into the parent's at its end, so that the fuzzer still sees which
// paths an input reached. A crash, a sanitizer report (leaks included) or an
// internal error of the assembler or the library fails the input; so does a
// child that uses up its CPU time. Running out of memory or of output file
// size is the input's own business: it ends as any fatal error does.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vemra/korvo.h"

// The coverage counters of every instrumented source, one region
// (korvo_fuzz_counters.cc).
uint8_t* korvo_fuzz_counters_begin();
uint8_t* korvo_fuzz_counters_end();

extern "C" {
void __sanitizer_set_death_callback(void (*callback)());
int __lsan_do_recoverable_leak_check();
}

// A failing allocation ends the run like any lack of memory instead of
// being a sanitizer report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// How the child tells the parent it met a sanitizer report.
constexpr int sanitizer_status = 77;
constexpr rlim_t cpu_seconds = 20;
constexpr rlim_t output_bytes = 16 << 20;
constexpr uint64_t memory_bytes = uint64_t{768} << 20;

std::string work_dir;
uint8_t* counters;
uint8_t* shared_counters;
size_t counter_bytes;

void copy_counters_out() {
  if (shared_counters != nullptr) memcpy(shared_counters, counters, counter_bytes);
}

void on_sanitizer_death() {
  copy_counters_out();
  _exit(sanitizer_status);
}

// The end of a run that exits: after korvo's own clean-up, and before the
// fuzzer's exit hook, which would take any exit for a failure of its own.
void on_child_exit() {
  copy_counters_out();
  _exit(__lsan_do_recoverable_leak_check() != 0 ? sanitizer_status : 0);
}

// Virtual memory in use now: the sanitizers reserve far more than they
// touch, so the limit is set on top of what is mapped already.
uint64_t mapped_bytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long pages = 0;
  if (fscanf(f, "%lu", &pages) != 1) pages = 0;
  fclose(f);
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

[[noreturn]] void run_child(int err_fd) {
  __sanitizer_set_death_callback(on_sanitizer_death);
  atexit(on_child_exit);
  if (chdir(work_dir.c_str()) != 0) _exit(2);
  const int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  dup2(err_fd, 2);
  close(null_fd);
  close(err_fd);

  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{cpu_seconds, cpu_seconds};
  setrlimit(RLIMIT_CPU, &limit);
  limit = {output_bytes, output_bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
  const uint64_t as = mapped_bytes() + memory_bytes;
  limit = {static_cast<rlim_t>(as), static_cast<rlim_t>(as)};
  setrlimit(RLIMIT_AS, &limit);

  char* argv[] = {const_cast<char*>("korvo"), const_cast<char*>("-o"), const_cast<char*>("out.o"),
                  const_cast<char*>("in.s"), nullptr};
  korvo_main(4, argv);
}

// The assembler's and the library's internal errors begin their lines; no
// message a source can cause does (those start with the file name).
bool reports_internal_error(const std::string& messages) {
  size_t start = 0;
  while (start < messages.size()) {
    size_t end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    const std::string line = messages.substr(start, end - start);
    if (line.rfind("Internal error", 0) == 0) return true;
    if (line.rfind("korvo: OBX ", 0) == 0 && line.find("internal error") != std::string::npos)
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char templ[] = "/tmp/korvo-fuzz-XXXXXX";
  if (mkdtemp(templ) == nullptr) abort();
  work_dir = templ;
  counters = korvo_fuzz_counters_begin();
  if (counters != nullptr && korvo_fuzz_counters_end() > counters) {
    counter_bytes = static_cast<size_t>(korvo_fuzz_counters_end() - counters);
    void* p = mmap(nullptr, counter_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) shared_counters = static_cast<uint8_t*>(p);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = work_dir + "/in.s";
  FILE* f = fopen(input.c_str(), "wb");
  if (f == nullptr) abort();
  if (size != 0) fwrite(data, 1, size, f);
  fclose(f);
  if (shared_counters != nullptr) memset(shared_counters, 0, counter_bytes);

  int err[2];
  if (pipe(err) != 0) abort();
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    close(err[0]);
    run_child(err[1]);
  }
  close(err[1]);
  std::string messages;
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) != 0;) {
    if (n < 0) continue;
    // The messages of one run can be many; only their ends matter here.
    messages.append(buf, static_cast<size_t>(n));
    if (messages.size() > (1u << 20)) messages.erase(0, messages.size() - 4096);
  }
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }

  if (shared_counters != nullptr)
    for (size_t i = 0; i < counter_bytes; i++)
      if (shared_counters[i] > counters[i]) counters[i] = shared_counters[i];

  const bool crashed = WIFSIGNALED(status);
  const bool sanitizer = WIFEXITED(status) && WEXITSTATUS(status) == sanitizer_status;
  const bool internal = reports_internal_error(messages);
  if (crashed || sanitizer || internal) {
    fprintf(stderr, "%s", messages.c_str());
    if (crashed) fprintf(stderr, "korvo child ended by signal %d\n", WTERMSIG(status));
    abort();
  }
  return 0;
}
