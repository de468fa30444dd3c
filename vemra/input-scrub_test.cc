// The input layers: the first-line test, whole-line buffers, long lines,
// partial lines at the end of included sources, the expansion stack and
// its limit, and the positions messages are given. Each case runs in a
// child process with fresh input state.

#include "vemra/input-scrub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemra/korvo-test-support.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/sb.h"

namespace {

using korvo_test::run_in_child;
using korvo_test::scratch_dir;

// Every buffer of the current source and of the sources it returns to,
// each printed between brackets.
void print_buffers() {
  char* start;
  // Draining goes on past the end of an included source or expansion, since null comes only when
  // no outer source resumes.
  for (char* limit; (limit = input_scrub_next_buffer(&start)) != nullptr;) {
    printf("[%.*s]", static_cast<int>(limit - start), start);
    // A limit that isn't on a NUL adds this text to standard output, so the exact comparisons in
    // the callers fail.
    if (*limit != '\0') printf("(no NUL at the limit)");
  }
}

// Returns standard output, a bar, then standard error. The child writes its warning count last, so
// a run without messages ends in "|0".
std::string read_file(const std::string& path, bool no_comments) {
  const auto r = run_in_child([&] {
    flag_no_comments = no_comments;
    input_scrub_begin();
    input_scrub_new_file(path.c_str());
    print_buffers();
    input_scrub_close();
    fputs(std::to_string(had_warnings()).c_str(), stderr);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out + "|" + r.err;
}

TEST(InputScrubTest, FirstLineDecidesScrubbing) {
  scratch_dir dir;
  // Each expected text shows which path was taken: scrubbing turns "  nop  # c" into " nop ",
  // while raw reading keeps both blanks and the comment. A first line starting with '#' leaves an
  // empty line behind, so the lines below it keep their numbers.
  struct {
    const char* name;
    std::string text;
    bool no_comments;
    std::string buffers;
  } cases[] = {
      {"empty", "", false, "|0"},
      {"scrubbed", "  nop  # c\n", false, "[ nop \n]|0"},
      {"raw after #NO_APP", "#NO_APP\n  nop  # c\n", false, "[\n  nop  # c\n]|0"},
      {"#APP overrides -f", "#APP\n  nop  # c\n", true, "[\n nop \n]|0"},
      {"#APP with blanks", "#APP   \n  nop\n", true, "[\n nop\n]|0"},
      {"#NO_APP with a letter", "#NO_APPx\n  nop\n", false, "[\n nop\n]|0"},
      {"-f reads raw", "  nop  # c\n", true, "[  nop  # c\n]|0"},
      {"other comment", "#xyz\n nop\n", false, "[\n nop\n]|0"},
      {"hash and newline", "#\nnop\n", false, "[\nnop\n]|0"},
      {"long first line", "#N" + std::string(100, 'q') + "\nnop\n", false, "[\nnop\n]|0"},
  };
  for (const auto& c : cases) {
    // The same file name serves every case; each write replaces the previous contents.
    dir.write("in.s", c.text);
    EXPECT_EQ(read_file(dir.file("in.s"), c.no_comments), c.buffers) << c.name;
  }
}

TEST(InputScrubTest, MissingFileIsAnErrorAndNoText) {
  scratch_dir dir;
  const auto r = run_in_child([&] {
    input_scrub_begin();
    // The string is static because the input layers keep the pointer they are given. It is
    // constructed in the child alone, so the parent's copy stays uninitialized and later children
    // start afresh.
    static std::string path;
    path = dir.file("none.s");
    input_scrub_new_file(path.c_str());
    print_buffers();
    printf("%d %d", had_errors(), seen_at_least_1_file());
  });
  // No bracketed text precedes the numbers, so the failed open gave no buffer. It counts as one
  // error, yet the file still counts as seen.
  EXPECT_EQ(r.out, "1 1");
  EXPECT_NE(r.err.find("Error: can't open " + dir.file("none.s") +
                       " for reading: No such file or directory\n"),
            std::string::npos)
      << r.err;
}

TEST(InputScrubTest, LastLineWithoutNewline) {
  scratch_dir dir;
  dir.write("raw.s", "a\nb");
  const std::string r = read_file(dir.file("raw.s"), true);
  // Only the part before the bar is compared, because the warning follows it on standard error.
  EXPECT_EQ(r.substr(0, r.find('|')), "[a\n]");
  EXPECT_NE(r.find("Warning: partial line at end of file ignored\n"), std::string::npos) << r;
  // Through the scrubber the line gets its newline instead.
  const std::string s = read_file(dir.file("raw.s"), false);
  EXPECT_EQ(s.substr(0, s.find('|')), "[a\nb\n]");
}

TEST(InputScrubTest, LongLineComesWhole) {
  scratch_dir dir;
  // This makes a line of 71680 bytes, which has to arrive in a single buffer whether it is read
  // raw or scrubbed.
  const std::string line(70 * 1024, 'x');
  for (bool raw : {true, false}) {
    dir.write("long.s", line + "\nshort\n");
    const auto r = run_in_child([&] {
      flag_no_comments = raw;
      input_scrub_begin();
      static std::string path;
      path = dir.file("long.s");
      input_scrub_new_file(path.c_str());
      char* start;
      char* limit = input_scrub_next_buffer(&start);
      printf("%zu %d\n", static_cast<size_t>(limit - start), limit[-1] == '\n');
      // Nothing more may come out here: the first buffer already held both lines, so the expected
      // output ends after the size line.
      print_buffers();
    });
    // The 7 is the long line's newline plus the six bytes of "short\n", so the size is 71680 + 7 =
    // 71687.
    EXPECT_EQ(r.out, std::to_string(line.size() + 7) + " 1\n") << raw;
    EXPECT_EQ(r.err, "") << raw;
  }
}

// .include pushes the file in the middle of a buffer; the reader resumes at
// the saved position when the included file ends.
std::string include_in_middle(const std::string& dir, const std::string& inc) {
  const auto r = run_in_child([&] {
    flag_no_comments = 1;
    input_scrub_begin();
    // The input layers keep the names they are given.
    static std::string outer, included;
    outer = dir + "/outer.s";
    included = dir + "/" + inc;
    input_scrub_new_file(outer.c_str());
    char* start;
    char* limit = input_scrub_next_buffer(&start);
    printf("[%.*s]", static_cast<int>(limit - start), start);
    // This points one past the first newline, at "two". The outer file must have a newline in its
    // first buffer, or memchr gives null and the addition is invalid.
    char* after_first_line = static_cast<char*>(memchr(start, '\n', static_cast<size_t>(limit - start))) + 1;
    input_scrub_include_file(included.c_str(), after_first_line);
    // This prints the included file's whole lines first, then the outer buffer again from the
    // saved position, hence "[two\nthree\n]" as the last buffer.
    print_buffers();
  });
  EXPECT_EQ(r.status, 0);
  return r.out + "|" + r.err;
}

TEST(InputScrubTest, PartialLinesAtTheEndOfAnIncludedFile) {
  scratch_dir dir;
  dir.write("outer.s", "one\ntwo\nthree\n");
  dir.write("noline.inc", "zzz");
  dir.write("tail.inc", "l1\nl2");
  dir.write("whole.inc", "w1\n");
  struct {
    const char* inc;
    const char* buffers;
    bool warned;
  } cases[] = {
      // No newline at all: the line is dropped and the including file goes on.
      {"noline.inc", "[one\ntwo\nthree\n][two\nthree\n]", true},
      {"tail.inc", "[one\ntwo\nthree\n][l1\n][two\nthree\n]", true},
      {"whole.inc", "[one\ntwo\nthree\n][w1\n][two\nthree\n]", false},
  };
  for (const auto& c : cases) {
    const std::string r = include_in_middle(dir.path(), c.inc);
    EXPECT_EQ(r.substr(0, r.find('|')), c.buffers) << c.inc;
    // The warning must carry the included file's name, without a line number, so it has to be
    // given before the position goes back to the outer file.
    const std::string warning = dir.file(c.inc) + ": Warning: partial line at end of file ignored\n";
    EXPECT_EQ(r.find(warning) != std::string::npos, c.warned) << r;
  }
}

TEST(InputScrubTest, ExpansionsNestUpTo101Levels) {
  auto nest = [](int levels) {
    return run_in_child([levels] {
      input_scrub_begin();
      // Every level saves this same address as its return position. The array must outlive the
      // unwinding below, which hands the address back.
      char outer[] = "outer\n";
      for (int i = 0; i < levels; i++) {
        sb text;
        sb_new(&text);
        sb_add_string(&text, ("  x" + std::to_string(i) + "  # c\n").c_str());
        input_scrub_include_sb(&text, outer, 1);
        // The text is given up before its buffer is fetched, so the pushed source must not depend
        // on it any longer.
        sb_kill(&text);
        char* start;
        char* limit = input_scrub_next_buffer(&start);
        if (i == 0 || i == levels - 1) printf("[%.*s]", static_cast<int>(limit - start), start);
      }
      printf("%d", macro_nest);
      // Unwinding: each exhausted expansion returns to the outer one.
      char* start;
      // With 101 levels, the first 100 calls each resume an outer expansion. The 101st leaves the
      // last one, finds no file below it and gives null, so the count is 100.
      int returns = 0;
      while (input_scrub_next_buffer(&start) != nullptr) returns++;
      // The final null still sets start to the position saved by the first push, which is why
      // "outer\n" is printed.
      printf(" %d %d %s", returns, macro_nest, start);
    });
  };
  const auto ok = nest(101);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "[ x0 \n][ x100 \n]101 100 0 outer\n");
  // The limit is on depth, so the 102nd push is the one that ends the run.
  const auto too_deep = nest(102);
  EXPECT_EQ(too_deep.status, 1);
  EXPECT_EQ(too_deep.err, "Assembler messages:\nFatal error: macros nested too deeply\n");
}

TEST(InputScrubTest, ExpansionsKeepTheInvocationsPosition) {
  scratch_dir dir;
  dir.write("m.s", "a\nb\nc\n");
  const auto r = run_in_child([&] {
    input_scrub_begin();
    static std::string path;
    path = dir.file("m.s");
    input_scrub_new_file(path.c_str());
    char* start;
    input_scrub_next_buffer(&start);
    bump_line_counters();
    bump_line_counters();
    // The logical position replaces the physical one in messages from here on, so the two bumps
    // above do not show in the expected text.
    new_logical_line("logical.s", 40);
    sb text;
    sb_new(&text);
    sb_add_string(&text, "x\ny\n");
    input_scrub_include_sb(&text, start, 1);
    sb_kill(&text);
    input_scrub_next_buffer(&start);
    bump_line_counters();
    korvo_warn("inside");
    input_scrub_next_buffer(&start);
    // Once the expansion has been left, bumps count again, from 40 to 41.
    bump_line_counters();
    korvo_warn("after");
  });
  EXPECT_EQ(r.err,
            "logical.s: Assembler messages:\nlogical.s:40: Warning: inside\n"
            "logical.s:41: Warning: after\n");
}

TEST(InputScrubTest, LogicalLines) {
  scratch_dir dir;
  dir.write("p.s", "a\n");
  const std::string path = dir.file("p.s");
  const auto r = run_in_child([&] {
    input_scrub_begin();
    input_scrub_new_file(path.c_str());
    bump_line_counters();
    const char* name;
    unsigned line;
    // A logical file without a line: asked with a line, the physical place.
    printf("%d ", new_logical_line_flags("log.s", -1, 1));
    korvo_where(&name, &line);
    printf("%s:%u ", name == path ? "phys" : name, line);
    // Without a line pointer the logical name is given even though it has no line yet; the call
    // above, which asked for a line, got the physical file.
    korvo_where(&name, nullptr);
    printf("%s ", name);
    // The name is already log.s, so the result is 0 although the line changes to 9.
    printf("%d ", new_logical_line_flags("log.s", 9, 2));
    korvo_where(&name, &line);
    printf("%s:%u ", name, line);
    // Back to the physical file.
    printf("%d ", new_logical_line_flags("", -1, 4));
    korvo_where(&name, &line);
    printf("%s:%u", name == path ? "phys" : name, line);
  });
  EXPECT_EQ(r.out, "1 phys:1 log.s 0 log.s:9 0 phys:1") << r.status << r.err;
  // Flags 3 combines 1 and 2, which is not accepted. The child has not called input_scrub_begin,
  // so the check has to work without it.
  const auto bad_flags = run_in_child([] { new_logical_line_flags("x", 1, 3); });
  EXPECT_EQ(bad_flags.status, 1);
  EXPECT_NE(bad_flags.err.find("aborting at /amiga/Morlane/tarvik/repo/vemra/input-scrub line "
                               "467 in new_logical_line_flags"),
            std::string::npos);
  // Flag 1 requires line -1, so passing 5 stops the run at a different check from the one for bad
  // flags.
  const auto file_with_line = run_in_child([] { new_logical_line_flags("x", 5, 1); });
  EXPECT_NE(file_with_line.err.find("input-scrub line 460 in new_logical_line_flags"),
            std::string::npos);
}

}  // namespace
