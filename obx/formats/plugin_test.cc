/*
 * Builds small variants of a test plug-in with clang and checks how the library finds, loads and
 * uses them as an object format. A fixture test passes a plain function through run_isolated() to
 * isolated(), which redirects standard output to a file, collects messages and assertions in
 * global vectors, runs the scenario and turns its failure count into the exit status. Scenarios
 * then compare the text the plug-in printed, the collected messages and the descriptor's fields
 * with what they expect. The program name or plug-in must be set before the first recognition,
 * because that is when the loader gets its one run. The two PluginVector tests need no plug-in and
 * inspect the target's table in the test process itself.
 */
#include "obx/formats/plugin-api.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "obx/archive/archive.h"
#include "obx/core/format.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

namespace fs = std::filesystem;

// The loader runs at most once per process, so every scenario that loads
// a plug-in runs in a fresh process of its own: a death test in the
// "threadsafe" style, which re-executes the test binary. Those processes
// find the plug-ins already built through this variable and leave the
// directory to the process that made it.
constexpr const char* suite_dir_variable = "OBX_PLUGIN_TEST_DIR";
// The file name expected with an assertion raised by the plug-in target. It is compared as a whole
// string, so it has to match the spelling the library passes to the assert handler.
constexpr const char* plugin_source_name = "/amiga/Morlane/tarvik/repo/obx/plugin";
// Set by SetUpTestSuite() in the parent and again in a re-executed child; built() and isolated()
// put their files below it.
std::string suite_dir;
// True just in the process that made the directory. A child that inherited the path leaves it
// false, so its teardown cannot delete plug-ins the parent still needs.
bool owns_suite_dir = false;

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller that
// cares has to compare the content.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the text has left the stream's
// buffer before the library or a tool opens the path.
void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The search resumes one character after the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// One way of compiling testdata/test-plugin.c: the name of the shared object and the macros that
// select its behaviour.
struct plugin_variant {
  const char* file;
  const char* defines;
};

// The single quotes are for the shell and the double quotes inside reach the compiler, so
// TEST_PLUGIN_NAME becomes a C string literal. "named.so" and "found.so" differ in that name
// alone, which lets the printed text tell which of them was loaded.
constexpr plugin_variant variants[] = {
    {"named.so", "-DTEST_PLUGIN_NAME='\"named\"'"},
    {"found.so", "-DTEST_PLUGIN_NAME='\"found\"'"},
    {"no-onload.so", "-DTEST_PLUGIN_NO_ONLOAD"},
    {"onload-fails.so", "-DTEST_PLUGIN_ONLOAD_FAILS -DTEST_PLUGIN_NAME='\"fails\"'"},
    {"no-hook.so", "-DTEST_PLUGIN_NO_HOOK -DTEST_PLUGIN_NAME='\"nohook\"'"},
};

// The path of a variant of the test plug-in, built on first use.
std::string built(const std::string& file) {
  std::string path = suite_dir + "/" + file;
  // A variant compiled earlier, perhaps by another process of the same suite, is reused. Only the
  // first user pays for the compiler run.
  if (access(path.c_str(), R_OK) == 0) return path;
  for (const plugin_variant& v : variants) {
    if (file != v.file) continue;
    std::string cmd = std::string(LLVM_BIN) + "/clang -shared -fPIC -fuse-ld=lld -O1 -I" +
                      TEST_SOURCE_DIR "/.. " + v.defines + " -o " + path + " " +
                      TEST_SOURCE_DIR "/testdata/test-plugin.c";
    // The command goes into the failure text so that it can be repeated by hand. The path is
    // returned even then, because a function with a result cannot use the ASSERT macros.
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return path;
  }
  ADD_FAILURE() << "no plug-in variant " << file;
  return path;
}

// The handlers are plain function pointers without a context argument, so what they collect has to
// live in globals. A scenario starts with both vectors empty because its process is new.
std::vector<std::string> handler_messages;
std::vector<std::string> asserted_files;

// Stands in for the library's error handler and formats as printf does. Text beyond 1023
// characters is cut, which still leaves room for the paths and names the checks search for.
void capture_message(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  handler_messages.emplace_back(buf);
}

// Keeps the source file alone; the checks say which file asserted, not the line or the function,
// so edits that move lines do not break them.
void capture_assert(const char*, const char*, const char* file, int) {
  asserted_files.emplace_back(file);
}

// One scenario in its own process. Failed checks go to standard error,
// which the parent shows when the exit status is not 0.
struct child_run {
  // Decides the exit status in isolated(): 0 gives 0, anything else gives 1.
  int failures = 0;
  // A directory made for this run alone, so files of one scenario cannot turn up in the directory
  // scan of another.
  std::string scratch;

  // Records a failure and lets the scenario go on, so one run can report several. The text goes to
  // standard error because standard output is the file that out() reads back.
  void check(bool ok, const char* what, int line) {
    if (ok) return;
    failures++;
    fprintf(stderr, "line %d: check failed: %s\n", line, what);
  }
  // Prints both values on failure, so both types need a stream operator. Callers give the two
  // sides one type, such as size_t{1} against a size(), to avoid mixed signedness in the
  // comparison.
  template <typename A, typename B>
  void check_eq(const A& a, const B& b, const char* what, int line) {
    if (a == b) return;
    std::ostringstream s;
    s << what << " (" << a << " vs " << b << ")";
    check(false, s.str().c_str(), line);
  }

  // Gives the full path, which is also the name the plug-in prints when such a file is offered to
  // it.
  std::string file(const std::string& name, const std::string& text) const {
    std::string path = scratch + "/" + name;
    spit(path, text);
    return path;
  }
  // Everything the scenario wrote to standard output so far.
  std::string out() const {
    // Output to a file is buffered by stdio, so without this flush the latest lines of the plug-in
    // would be missing. The result is the whole text since the start, not what was added since the
    // last call.
    fflush(stdout);
    return slurp(scratch + "/stdout");
  }
  // A lasting copy, for the names the library keeps without copying.
  static const char* keep(const std::string& s) { return strdup(s.c_str()); }
};

// Macros, because the text of the condition and the line of the call are lost inside a function.
#define CHILD_CHECK(run, cond) (run).check((cond), #cond, __LINE__)
#define CHILD_EQ(run, a, b) (run).check_eq((a), (b), #a " == " #b, __LINE__)

// Runs in the child process of a death test and does not return. Exit status 0 means that the
// checks held, 1 that some failed, and 3 that the surroundings could not be set up before the
// scenario began.
[[noreturn]] void isolated(void (*scenario)(child_run&)) {
  child_run run;
  // Lies below suite_dir, so the final removal of that directory takes the scratch files along.
  // mkdtemp() replaces the X characters in place, which is why the string is not constant.
  std::string tmpl = suite_dir + "/run-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) _exit(3);
  run.scratch = tmpl;
  // Text still buffered belongs to the old standard output. Flushed after the switch, it would
  // land in the file and break checks that expect empty output.
  fflush(stdout);
  int fd = open((run.scratch + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
  // Descriptor 1 now refers to the file as well, so this one is no longer needed.
  close(fd);
  // Both handlers go in before the scenario, so messages from its first library call are already
  // collected.
  obx_set_error_handler(capture_message);
  obx_set_assert_handler(capture_assert);
  scenario(run);
  fflush(stdout);
  // _exit() skips exit handlers and static destructors, so the child runs no suite teardown. It
  // skips the flushing of stdio too, hence the fflush() before it.
  _exit(run.failures == 0 ? 0 : 1);
}

// <root>/bin/tolvi, and <root>/lib/obx-plugins holding copies of the given
// plug-ins under the given names; gives the program name.
std::string program_layout(const std::string& root,
                           const std::vector<std::pair<std::string, std::string>>& plugins) {
  // Relative to the program the plug-ins are at ../lib/obx-plugins, the place the scenarios expect
  // the library to work out from the program name.
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/lib/obx-plugins");
  std::string program = root + "/bin/tolvi";
  spit(program, "#!/bin/sh\n");
  // A search along PATH looks for an executable file, which matters to
  // program_found_through_path().
  chmod(program.c_str(), 0755);
  // copy_file() throws when the target exists, so the names in one list must differ even if the
  // sources are the same.
  for (const auto& [name, source] : plugins)
    fs::copy_file(source, root + "/lib/obx-plugins/" + name);
  return program;
}

// Gives the raw readdir() order, unsorted and with "." and ".." included, because directory_scan()
// has to predict what the loader meets first. A directory that cannot be opened gives an empty
// list.
std::vector<std::string> directory_order(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* ent = readdir(d)) names.emplace_back(ent->d_name);
    closedir(d);
  }
  return names;
}

bool recognise(obx* aobx) { return obx_check_format(aobx, OBX_FORMAT_OBJECT); }

// The first line is the mark the plug-in claims, and the number before a name selects its kind: 0
// defined, 1 weak defined, 2 undefined, 3 weak undefined, 4 common. The text is 49 bytes long.
const std::string claimed_object = "PLUGOBJ\n0 alpha\n1 beta\n2 gamma\n3 delta\n4 epsilon\n";

// Fixture for scenarios that load a plug-in. It shares one directory of compiled plug-ins among
// the parent and the re-executed children and switches the death test style for the length of a
// test.
class PluginTarget : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set in a re-executed child, which takes over the parent's directory and stays without
    // ownership.
    if (const char* inherited = getenv(suite_dir_variable)) {
      suite_dir = inherited;
      return;
    }
    std::string tmpl = (fs::temp_directory_path() / "obx-plugin-XXXXXX").string();
    // A failure returns from here before ownership is set, so the teardown then has nothing to
    // remove.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    suite_dir = tmpl;
    owns_suite_dir = true;
    // The environment is how the path reaches the children, since they start from scratch and
    // share no memory with this process.
    setenv(suite_dir_variable, suite_dir.c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (!owns_suite_dir) return;
    fs::remove_all(suite_dir);
    unsetenv(suite_dir_variable);
    owns_suite_dir = false;
  }
  // The style is a process-wide flag, so the old value is kept and put back for tests outside this
  // fixture.
  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, saved_style_); }

  // The empty pattern matches whatever was written to standard error, so the exit status alone
  // decides. A crash counts as a failure too, because a process ended by a signal has not exited
  // with 0.
  static void run_isolated(void (*scenario)(child_run&)) {
    EXPECT_EXIT(isolated(scenario), testing::ExitedWithCode(0), "");
  }

 private:
  std::string saved_style_;
};

// A working plug-in lies in the directory as well, so this also shows that a plug-in named
// outright wins and that the other is not even loaded.
void named_plugin_claims(child_run& run) {
  std::string named = built("named.so");
  std::string found = built("found.so");
  obx_plugin_set_program_name(run.keep(program_layout(run.scratch, {{"found.so", found}})));
  obx_plugin_set_plugin(run.keep(named));
  std::string path = run.file("obj.txt", claimed_object);

  // No target is named, so recognition has to arrive at plugin_vec by itself.
  obx* aobx = obx_openr(path.c_str(), nullptr);
  CHILD_CHECK(run, recognise(aobx));
  CHILD_CHECK(run, aobx->target == &plugin_vec);
  CHILD_CHECK(run, (aobx->flags & OBX_HAS_SYMBOLS) != 0);

  std::string out = run.out();
  CHILD_CHECK(run, contains(out, "obx plugin: loaded named\n"));
  CHILD_CHECK(run, !contains(out, "loaded found"));
  // The descriptor number is that of the library's own stream, and the range covers the whole
  // file: offset 0, size 49. The string stops before the position, which this check leaves open.
  std::string offered = "obx plugin: offered " + path + " fd " +
                        std::to_string(fileno(static_cast<FILE*>(aobx->stream))) +
                        " offset 0 size " + std::to_string(claimed_object.size()) + " at ";
  CHILD_CHECK(run, contains(out, offered));

  int64_t bound = aobx->target->get_symtab_upper_bound(aobx);
  // Five symbols and the closing null pointer need six slots, 48 bytes where pointers take 8.
  CHILD_EQ(run, bound, int64_t{6 * sizeof(obx_symbol*)});
  std::vector<obx_symbol*> syms(6, nullptr);
  CHILD_EQ(run, aobx->target->canonicalize_symtab(aobx, syms.data()), int64_t{5});

  enum where { text, undefined, common };
  struct expected {
    const char* name;
    uint32_t flags;
    where section;
  };
  // In the order of the lines in claimed_object, since symbols are expected to keep the order in
  // which the plug-in gave them.
  const expected want[] = {
      {"alpha", SYM_GLOBAL, text},
      {"beta", SYM_GLOBAL | SYM_WEAK, text},
      {"gamma", SYM_GLOBAL, undefined},
      {"delta", SYM_GLOBAL | SYM_WEAK, undefined},
      {"epsilon", SYM_GLOBAL, common},
  };
  for (size_t i = 0; i < 5; i++) {
    const obx_symbol* s = syms[i];
    // Records the missing symbol and moves on; reading through the null pointer would end the
    // process and hide the remaining results.
    if (s == nullptr) {
      CHILD_CHECK(run, s != nullptr);
      continue;
    }
    CHILD_EQ(run, std::string(s->name), std::string(want[i].name));
    CHILD_EQ(run, s->flags, want[i].flags);
    CHILD_EQ(run, s->value, obx_vma{0});
    CHILD_CHECK(run, s->owner == aobx);
    // The generic symbol leads back to the plug-in's own record, and both must hold the same name
    // pointer, not merely equal text.
    const auto* rec = static_cast<const obx_plugin_symbol*>(s->target_data.p);
    CHILD_CHECK(run, rec != nullptr && rec->name == s->name);
    switch (want[i].section) {
      case text:
        CHILD_EQ(run, std::string(s->section->name), std::string(".text"));
        CHILD_CHECK(run, !obx_is_com_section(s->section));
        break;
      case undefined:
        CHILD_CHECK(run, obx_is_und_section(s->section));
        break;
      case common:
        CHILD_CHECK(run, obx_is_com_section(s->section));
        // The common section used here has no name, so code that prints section names for these
        // symbols has to allow for null.
        CHILD_CHECK(run, s->section->name == nullptr);
        break;
    }
  }
  CHILD_CHECK(run, syms[5] == nullptr);
  // A claim that works must leave no message and no assertion behind.
  CHILD_CHECK(run, handler_messages.empty());
  CHILD_CHECK(run, asserted_files.empty());
  obx_close(aobx);
}

TEST_F(PluginTarget, NamedPluginClaimsAFileAndGivesItsSymbols) {
  run_isolated(named_plugin_claims);
}

// The directory holds a plug-in that would load, yet naming another one rules the directory out
// even when the named file is unusable.
void named_plugin_fails_to_load(child_run& run) {
  std::string found = built("found.so");
  obx_plugin_set_program_name(run.keep(program_layout(run.scratch, {{"found.so", found}})));
  std::string bogus = run.file("bogus.so", "not a shared object\n");
  obx_plugin_set_plugin(run.keep(bogus));
  std::string path = run.file("obj.txt", claimed_object);

  // The second round shows that the failure is remembered: two attempts, both unrecognised, and a
  // single message.
  for (int attempt = 0; attempt < 2; attempt++) {
    obx* aobx = obx_openr(path.c_str(), nullptr);
    CHILD_CHECK(run, !recognise(aobx));
    CHILD_EQ(run, obx_get_error(), obx_error_file_not_recognized);
    obx_close(aobx);
  }
  CHILD_EQ(run, handler_messages.size(), size_t{1});
  CHILD_CHECK(run, !handler_messages.empty() && contains(handler_messages[0], bogus) &&
                       handler_messages[0].back() == '\n');
  // A plug-in prints a line when it is loaded, so empty output means that "found.so" was left
  // alone.
  CHILD_EQ(run, run.out(), std::string());
}

TEST_F(PluginTarget, NamedPluginThatCannotLoadIsReportedOnceAndNothingElseIsTried) {
  run_isolated(named_plugin_fails_to_load);
}

// Mixes candidates that fail in different ways with one that works. How many of them get tried
// depends on the directory order, so the expected results are worked out from that order first.
void directory_scan(child_run& run) {
  std::string found = built("found.so");
  std::string no_onload = built("no-onload.so");
  std::string no_hook = built("no-hook.so");
  std::string fails = built("onload-fails.so");
  std::string program = program_layout(run.scratch, {{"no-onload.so", no_onload},
                                                     {"no-hook.so", no_hook},
                                                     {"fails.so", fails},
                                                     {"found.so", found}});
  std::string dir = run.scratch + "/lib/obx-plugins";
  // Has the right ending but is a directory, so it must be passed over without a message.
  fs::create_directory(dir + "/sub.so");
  // A regular file that is no shared object. It is tried in spite of its name, and its load
  // failure is the one that gets reported.
  spit(dir + "/notes.txt", "not a shared object\n");
  obx_plugin_set_program_name(run.keep(program));

  // Whatever the listing puts before the plug-in that works is tried first.
  bool notes_first = false, fails_first = false, no_hook_first = false;
  // Stops at the plug-in that works, because entries after it must not be touched. The directory
  // must stay unchanged from here until the library scans it, or the two orders could differ.
  for (const std::string& name : directory_order(dir)) {
    if (name == "found.so") break;
    notes_first |= name == "notes.txt";
    fails_first |= name == "fails.so";
    no_hook_first |= name == "no-hook.so";
  }

  std::string path = run.file("obj.txt", claimed_object);
  obx* aobx = obx_openr(path.c_str(), nullptr);
  CHILD_CHECK(run, recognise(aobx));
  CHILD_CHECK(run, aobx->target == &plugin_vec);
  obx_close(aobx);

  std::string out = run.out();
  CHILD_EQ(run, count_of(out, "obx plugin: loaded found\n"), size_t{1});
  // Printed if and only if the failing plug-in came before "found.so". The same holds for the one
  // without a hook on the next line.
  CHILD_EQ(run, contains(out, "loaded fails"), fails_first);
  CHILD_EQ(run, contains(out, "loaded nohook"), no_hook_first);
  // A plug-in whose "onload" failed may have registered its hook already, and that hook must not
  // be called later.
  CHILD_CHECK(run, !contains(out, "stale hook"));
  // Among the candidates here just "notes.txt" fails to load as a library and gives a message;
  // those that load but do not initialise are dropped silently.
  CHILD_EQ(run, handler_messages.size(), size_t{notes_first ? 1u : 0u});
  if (notes_first && !handler_messages.empty())
    CHILD_CHECK(run, contains(handler_messages[0], "notes.txt"));
}

TEST_F(PluginTarget, DirectoryGivesTheFirstRegularFileThatLoadsAndInitialises) {
  run_isolated(directory_scan);
}

void failed_candidates(child_run& run) {
  std::string no_onload = built("no-onload.so");
  std::string no_hook = built("no-hook.so");
  std::string fails = built("onload-fails.so");
  // Several of each, so that in almost any listing order a candidate
  // whose "onload" failed after registering its hook comes before one
  // that registers none.
  std::vector<std::pair<std::string, std::string>> plugins;
  // The copies need different file names to share a directory; the number in the name provides
  // that.
  for (int i = 0; i < 3; i++) {
    plugins.emplace_back("fails-" + std::to_string(i) + ".so", fails);
    plugins.emplace_back("no-hook-" + std::to_string(i) + ".so", no_hook);
  }
  plugins.emplace_back("no-onload.so", no_onload);
  obx_plugin_set_program_name(run.keep(program_layout(run.scratch, plugins)));

  std::string path = run.file("obj.txt", claimed_object);
  // All candidates are used up in the first round. The counts below stay at three instead of
  // reaching six, so the second round loads nothing again.
  for (int attempt = 0; attempt < 2; attempt++) {
    obx* aobx = obx_openr(path.c_str(), nullptr);
    CHILD_CHECK(run, !recognise(aobx));
    CHILD_EQ(run, obx_get_error(), obx_error_file_not_recognized);
    obx_close(aobx);
  }
  std::string out = run.out();
  CHILD_EQ(run, count_of(out, "loaded fails"), size_t{3});
  CHILD_EQ(run, count_of(out, "loaded nohook"), size_t{3});
  CHILD_CHECK(run, !contains(out, "stale hook"));
  CHILD_CHECK(run, handler_messages.empty());
}

TEST_F(PluginTarget, CandidatesThatFailToInitialiseAreSkippedAndNotRetried) {
  run_isolated(failed_candidates);
}

void program_found_through_path(child_run& run) {
  std::string found = built("found.so");
  program_layout(run.scratch, {{"found.so", found}});
  // Changes the environment of this process alone, which ends with the scenario. With one
  // directory in PATH, the bare name "tolvi" can resolve to the laid-out program and nothing else.
  setenv("PATH", (run.scratch + "/bin").c_str(), 1);
  obx_plugin_set_program_name("tolvi");

  std::string path = run.file("obj.txt", claimed_object);
  obx* aobx = obx_openr(path.c_str(), nullptr);
  CHILD_CHECK(run, recognise(aobx));
  CHILD_CHECK(run, aobx->target == &plugin_vec);
  obx_close(aobx);
  CHILD_CHECK(run, contains(run.out(), "obx plugin: loaded found\n"));
}

TEST_F(PluginTarget, DirectoryOfAProgramFoundThroughPath) {
  run_isolated(program_found_through_path);
}

// Same layout and PATH as in program_found_through_path(), but the program name is not set.
// Without it there is no starting point for the directory, and the search must end quietly.
void program_without_name(child_run& run) {
  std::string found = built("found.so");
  program_layout(run.scratch, {{"found.so", found}});
  setenv("PATH", (run.scratch + "/bin").c_str(), 1);

  std::string path = run.file("obj.txt", claimed_object);
  obx* aobx = obx_openr(path.c_str(), nullptr);
  CHILD_CHECK(run, !recognise(aobx));
  CHILD_EQ(run, obx_get_error(), obx_error_file_not_recognized);
  obx_close(aobx);
  CHILD_EQ(run, run.out(), std::string());
  CHILD_CHECK(run, handler_messages.empty());
}

TEST_F(PluginTarget, ProgramWithoutANameGetsNoPlugin) { run_isolated(program_without_name); }

// The "at" position the plug-in saw when it was offered `name`, or -1.
long long offered_position(const std::string& out, const std::string& name,
                           const std::string& details) {
  // Name, descriptor, offset and size are all part of the searched text, so a result of 0 or more
  // confirms them together. The number is read up to the end of its line.
  std::string head = "obx plugin: offered " + name + " " + details + " at ";
  size_t at = out.find(head);
  if (at == std::string::npos) return -1;
  return std::stoll(out.substr(at + head.size()));
}

void archive_member(child_run& run) {
  std::string named = built("named.so");
  obx_plugin_set_plugin(run.keep(named));
  std::string m1 = "PLUGOBJ\n0 firsts\n";  // odd size: a pad byte follows
  std::string m2 = "PLUGOBJ\n0 second\n";
  run.file("m1.txt", m1);
  run.file("m2.txt", m2);
  // Larger than a stdio buffer, so that the host position is not simply
  // the end of the file already when the plug-in is called.
  run.file("big.txt", std::string(65536, 'x'));
  // The "S" leaves out the symbol index, so the first member header follows the archive magic
  // directly. Changing the directory first keeps the member names short enough to fit in their
  // headers.
  std::string cmd =
      "cd " + run.scratch + " && " LLVM_BIN "/llvm-ar rcSD arch.a m1.txt m2.txt big.txt";
  CHILD_EQ(run, system(cmd.c_str()), 0);

  obx* arch = obx_openr((run.scratch + "/arch.a").c_str(), nullptr);
  CHILD_CHECK(run, obx_check_format(arch, OBX_FORMAT_ARCHIVE));
  obx* first = obx_openr_next_archived_file(arch, nullptr);
  CHILD_CHECK(run, first != nullptr);
  if (first == nullptr) return;
  // The members are read through the archive's stream, so this is the descriptor the plug-in must
  // be given for both of them.
  int fd = fileno(static_cast<FILE*>(arch->stream));

  // Alone in the list, the plug-in is the last to touch the file.
  const obx_target* only_plugin[] = {&plugin_vec, nullptr};
  const obx_target* none[] = {nullptr};
  CHILD_CHECK(run, _obx_check_format_matches_over(first, OBX_FORMAT_OBJECT, nullptr,
                                                  {only_plugin, nullptr, none}));
  // The magic takes 8 bytes and a member header 60, so the first member's data starts at 68. Its
  // size is 17.
  std::string details = "fd " + std::to_string(fd) + " offset " + std::to_string(8 + 60) +
                        " size " + std::to_string(m1.size());
  long long before = offered_position(run.out(), "m1.txt", details);
  CHILD_CHECK(run, before >= 0);
  // The plug-in moves the shared descriptor while it reads, so the position has to be put back to
  // what it was before the call.
  CHILD_EQ(run, static_cast<long long>(lseek(fd, 0, SEEK_CUR)), before);

  obx* second = obx_openr_next_archived_file(arch, first);
  CHILD_CHECK(run, second != nullptr);
  if (second == nullptr) return;
  CHILD_CHECK(run, recognise(second));
  CHILD_CHECK(run, second->target == &plugin_vec);
  // After the first member come its pad byte and the second header: 68 + 17 + 1 + 60 = 146.
  details = "fd " + std::to_string(fd) + " offset " + std::to_string(8 + 60 + m1.size() + 1 + 60) +
            " size " + std::to_string(m2.size());
  CHILD_CHECK(run, offered_position(run.out(), "m2.txt", details) >= 0);

  char buf[8];
  // Offset 0 is the start of the member and not of the archive, and reading must still work after
  // the plug-in used the same descriptor.
  CHILD_EQ(run, obx_seek(second, 0, SEEK_SET), 0);
  CHILD_EQ(run, obx_bread(buf, 8, second), file_ptr{8});
  CHILD_EQ(run, std::string(buf, 8), std::string("PLUGOBJ\n"));
  obx_close(arch);
}

TEST_F(PluginTarget, ArchiveMemberIsPresentedInsideTheArchiveFile) { run_isolated(archive_member); }

// Kinds 7 and -1 lie outside the 0 to 4 that the other scenarios use. They must not end up in an
// archive index, but the rest of the file has to stay usable.
void unknown_kind(child_run& run) {
  std::string named = built("named.so");
  obx_plugin_set_plugin(run.keep(named));
  std::string m1 =
      run.file("m1.txt", "PLUGOBJ\n0 first\n7 strange\n2 needed\n-1 minus\n1 second\n");
  std::string m2 = run.file("m2.txt", "PLUGOBJ\n4 third\n");

  obx* first = obx_openr(m1.c_str(), nullptr);
  obx* second = obx_openr(m2.c_str(), nullptr);
  // The members of an archive being written form a list through next_member, and
  // obx_set_archive_head() receives its first element.
  first->next_member = second;
  std::string archive = run.scratch + "/out.a";
  obx* out = obx_openw(archive.c_str(), "plugin");
  CHILD_CHECK(run, out != nullptr && obx_set_format(out, OBX_FORMAT_ARCHIVE));
  if (out == nullptr) return;
  // Asks for the symbol index, the part of the archive this scenario is about.
  out->has_index = 1;
  out->flags |= OBX_DETERMINISTIC_OUTPUT;
  CHILD_CHECK(run, obx_set_archive_head(out, first));
  // The close has to come before llvm-nm runs, because it completes the archive on disk.
  CHILD_CHECK(run, obx_close(out));

  std::string listing = run.scratch + "/armap";
  CHILD_EQ(run, system((LLVM_BIN "/llvm-nm --print-armap " + archive + " > " + listing).c_str()),
           0);
  // Defined and common symbols are listed. "needed" is missing because it is undefined, "strange"
  // and "minus" because their kind is unknown.
  CHILD_EQ(run, slurp(listing),
           std::string("Archive map\nfirst in m1.txt\nsecond in m1.txt\nthird in m2.txt\n\n"));
  // The number of assertions is left open, and the loop then checks that they came from the
  // plug-in's source file.
  CHILD_CHECK(run, !asserted_files.empty());
  for (const std::string& file : asserted_files)
    CHILD_EQ(run, file, std::string(plugin_source_name));

  // The same member seen directly: an undefined symbol without flags.
  obx* again = obx_openr(m1.c_str(), nullptr);
  CHILD_CHECK(run, recognise(again));
  std::vector<obx_symbol*> syms(6, nullptr);
  CHILD_EQ(run, again->target->canonicalize_symtab(again, syms.data()), int64_t{5});
  // Positions 1 and 3 are "strange" and "minus", in file order.
  for (int i : {1, 3}) {
    CHILD_CHECK(run,
                syms[i] != nullptr && obx_is_und_section(syms[i]->section) && syms[i]->flags == 0);
  }
  obx_close(again);
}

TEST_F(PluginTarget, SymbolsOfAnUnknownKindStayOutOfTheIndex) { run_isolated(unknown_kind); }

// Reads from the string behind the stream at a given offset. At or past the end it gives 0, and
// near the end a short count: with 49 bytes of text, 16 requested at offset 40 give 9.
file_ptr cb_pread(obx*, void* stream, void* buf, file_ptr nbytes, file_ptr offset) {
  const auto* text = static_cast<const std::string*>(stream);
  if (offset < 0 || static_cast<size_t>(offset) >= text->size()) return 0;
  size_t n = std::min(static_cast<size_t>(nbytes), text->size() - static_cast<size_t>(offset));
  memcpy(buf, text->data() + offset, n);
  return static_cast<file_ptr>(n);
}

void callbacks_reach_claimed_file_only(child_run& run) {
  std::string named = built("named.so");
  obx_plugin_set_plugin(run.keep(named));

  // Symbols given for a file that is then not claimed do not stick.
  std::string peek_path = run.file("peek.txt", "PLUGPEEK\n0 x\n");
  obx* peek = obx_openr(peek_path.c_str(), nullptr);
  CHILD_CHECK(run, !recognise(peek));
  // The call itself reports success, because the file is being examined at that moment. The
  // refusal to claim it afterwards has to undo what the call stored.
  CHILD_CHECK(run, contains(run.out(), "obx plugin: peeked: add_symbols gave 0\n"));
  CHILD_CHECK(run, peek->private_data == nullptr);
  CHILD_CHECK(run, (peek->flags & OBX_HAS_SYMBOLS) == 0);
  obx_close(peek);

  // Symbols for a handle that is no file being claimed are refused.
  std::string wild_path = run.file("wild.txt", "PLUGWILD\n0 y\n");
  obx* wild = obx_openr(wild_path.c_str(), nullptr);
  CHILD_CHECK(run, recognise(wild));
  // Here the call is refused with 1, yet the file is still claimed, just without symbols.
  CHILD_CHECK(run, contains(run.out(), "obx plugin: wild: add_symbols gave 1\n"));
  CHILD_CHECK(run, (wild->flags & OBX_HAS_SYMBOLS) == 0);
  // Room for the closing null pointer alone, which is also why a single variable serves as the
  // symbol array below.
  CHILD_EQ(run, wild->target->get_symtab_upper_bound(wild), int64_t{sizeof(obx_symbol*)});
  obx_symbol* none = nullptr;
  CHILD_EQ(run, wild->target->canonicalize_symtab(wild, &none), int64_t{0});
  obx_close(wild);

  // A caller's stream has no host file to offer.
  std::string text = claimed_object;
  // The open callback returns its closure, so the stream that cb_pread() receives is the address
  // of "text". That string therefore has to outlive the descriptor.
  obx* cb = obx_openr_iovec(
      "cb-stream", nullptr, [](obx*, void* closure) -> void* { return closure; }, &text, cb_pread,
      [](obx*, void*) { return 0; }, nullptr);
  CHILD_CHECK(run, cb != nullptr && !recognise(cb));
  CHILD_CHECK(run, !contains(run.out(), "offered cb-stream"));
  if (cb != nullptr) obx_close(cb);
}

TEST_F(PluginTarget, CallbacksReachOnlyTheFileBeingClaimed) {
  run_isolated(callbacks_reach_claimed_file_only);
}

TEST(PluginVector, OperationsAClaimedFileCannotSupportOnlyReport) {
  // The handler is global to the process and other tests follow in it, so the old one is put back
  // after the calls.
  obx_assert_handler_type saved = obx_set_assert_handler(capture_assert);
  // This test does not get a process of its own, so entries left by an earlier one are removed
  // before counting.
  asserted_files.clear();
  const obx_target& v = plugin_vec;
  // Null arguments will do because these slots are expected to report and return a neutral result
  // without looking at a descriptor.
  EXPECT_TRUE(v.copy_private_file_data(nullptr, nullptr));
  EXPECT_TRUE(v.copy_private_section_data(nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(v.copy_private_symbol_data(nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(v.print_private_file_data(nullptr, nullptr));
  EXPECT_EQ(v.core_file_failing_command(nullptr), nullptr);
  EXPECT_EQ(v.core_file_failing_signal(nullptr), 0);
  EXPECT_EQ(v.core_file_pid(nullptr), 0);
  v.print_symbol(nullptr, stdout, nullptr, obx_print_symbol_all);
  EXPECT_EQ(v.sizeof_headers(nullptr, nullptr), 0);
  obx_set_assert_handler(saved);
  // One assertion for each of the nine calls above.
  EXPECT_EQ(asserted_files, std::vector<std::string>(9, plugin_source_name));

  // Objects cannot be written through the plug-in.
  EXPECT_FALSE(v.set_format[OBX_FORMAT_OBJECT](nullptr));
  EXPECT_FALSE(v.write_contents[OBX_FORMAT_OBJECT](nullptr));
}

// The plug-in vector reads and writes archives as the ELF vectors do, and
// has no relocations, sections or link operations of its own.
TEST(PluginVector, SharedSlots) {
  // Compares function pointers, so a slot that is replaced by a copy with the same behaviour fails
  // here as well.
  const obx_target& v = plugin_vec;
  const obx_target& elf = obx_elf32_amigaos_vec;
  EXPECT_TRUE(obx_target_slots_filled(v));
  EXPECT_TRUE(v.check_format[OBX_FORMAT_ARCHIVE] == elf.check_format[OBX_FORMAT_ARCHIVE]);
  EXPECT_TRUE(v.check_format[OBX_FORMAT_CORE] == _obx_dummy_target);
  EXPECT_TRUE(v.set_format[OBX_FORMAT_ARCHIVE] == elf.set_format[OBX_FORMAT_ARCHIVE]);
  EXPECT_TRUE(v.write_contents[OBX_FORMAT_ARCHIVE] == elf.write_contents[OBX_FORMAT_ARCHIVE]);
  EXPECT_TRUE(v.slurp_armap == elf.slurp_armap);
  EXPECT_TRUE(v.slurp_extended_name_table == elf.slurp_extended_name_table);
  EXPECT_TRUE(v.construct_extended_name_table == elf.construct_extended_name_table);
  EXPECT_TRUE(v.truncate_arname == elf.truncate_arname);
  EXPECT_TRUE(v.write_armap == elf.write_armap);
  EXPECT_TRUE(v.read_ar_hdr == elf.read_ar_hdr);
  EXPECT_TRUE(v.write_ar_hdr == elf.write_ar_hdr);
  EXPECT_TRUE(v.openr_next_archived_file == elf.openr_next_archived_file);
  EXPECT_TRUE(v.get_elt_at_index == elf.get_elt_at_index);
  EXPECT_TRUE(v.stat_arch_elt == elf.stat_arch_elt);
  EXPECT_TRUE(v.update_armap_timestamp == elf.update_armap_timestamp);
  EXPECT_TRUE(v.core_file_matches_executable_p == generic_core_file_matches_executable_p);
  // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
  // between the template arguments.
  EXPECT_TRUE(v.merge_private_file_data == (obx_true<obx*, obx*>));
  EXPECT_TRUE(v.new_section_hook == _obx_generic_new_section_hook);
  EXPECT_TRUE(v.set_section_contents == _obx_generic_set_section_contents);
  EXPECT_TRUE(v.get_reloc_upper_bound == _obx_norelocs_get_reloc_upper_bound);
  EXPECT_TRUE(v.reloc_name_lookup == (obx_nullvoidptr<const obx_howto, obx*, const char*>));
  EXPECT_TRUE(v.link_add_symbols == _obx_generic_link_add_symbols);
  EXPECT_TRUE(v.final_link == _obx_generic_final_link);
  EXPECT_TRUE(v.link_split_section == _obx_generic_link_split_section);
  EXPECT_TRUE(v.section_already_linked == _obx_generic_section_already_linked);
  EXPECT_TRUE(v.define_common_symbol == obx_generic_define_common_symbol);
  EXPECT_TRUE(v.get_dynamic_symtab_upper_bound == (_obx_n1<int64_t, obx*>));
  EXPECT_EQ(v.data_byte_order, OBX_LITTLE_ENDIAN);
  EXPECT_TRUE(v.data_get32 == obx_getl32 && v.header_put16 == obx_putl16);
}

}  // namespace
