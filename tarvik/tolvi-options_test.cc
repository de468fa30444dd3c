// tolvi's command line: help and version, refused combinations with their
// exact messages and exit statuses, and the equivalent spellings of options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tarvik/test-run.h"

using tarvik_test::run_llvm_ar;
using tarvik_test::run_result;
using tarvik_test::run_tolvi;
using tarvik_test::scratch_dir;

namespace {

// Runs tolvi with small command lines in a scratch directory and compares its exit status,
// standard output and standard error with fixed text. The fixture builds its archives with
// run_llvm_ar, so the expected bytes do not come from the program under test. The tests start
// tolvi through the fixture's tolvi() helper, and library_ holds the bytes of lib.a for tests that
// must find it unchanged or rebuilt identically. The usage text below serves two purposes: it
// opens standard output when help is asked for, and it closes standard error after a usage error.
const char* const help_body =
    "Usage: tolvi [emulation options] [-]{dmpqrstx}[abcDfilMNoPsSTuvV] [--plugin <name>] "
    "[member-name] [count] archive-file file...\n"
    "       tolvi -M [<mri-script]\n"
    " commands:\n"
    "  d            - delete file(s) from the archive\n"
    "  m[ab]        - move file(s) in the archive\n"
    "  p            - print file(s) found in the archive\n"
    "  q[f]         - quick append file(s) to the archive\n"
    "  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n"
    "  s            - act as quixel\n"
    "  t            - display contents of archive\n"
    "  x[o]         - extract file(s) from the archive\n"
    " command specific modifiers:\n"
    "  [a]          - put file(s) after [member-name]\n"
    "  [b]          - put file(s) before [member-name] (same as [i])\n"
    "  [D]          - use zero for timestamps and uids/gids\n"
    "  [U]          - use actual timestamps and uids/gids (default)\n"
    "  [N]          - use instance [count] of name\n"
    "  [f]          - truncate inserted file names\n"
    "  [P]          - use full path names when matching\n"
    "  [o]          - preserve original dates\n"
    "  [u]          - only replace files that are newer than current archive contents\n"
    " generic modifiers:\n"
    "  [c]          - do not warn if the library had to be created\n"
    "  [s]          - create an archive index (cf. quixel)\n"
    "  [S]          - do not build a symbol table\n"
    "  [T]          - make a thin archive\n"
    "  [v]          - be verbose\n"
    "  [V]          - display the version number\n"
    "  @<file>      - read options from <file>\n"
    "  --target=OBXNAME - specify the target object format as OBXNAME\n"
    " optional:\n"
    "  --plugin <p> - load the specified plugin\n"
    " emulation options: \n"
    "  No emulation specific options\n"
    "tolvi: supported targets: elf32-amigaos elf32-powerpc elf32-powerpcle elf32-little "
    "elf32-big plugin srec symbolsrec verilog tekhex binary ihex\n";

class TolviOptions : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps gtest from running the test body, so no test starts with half a
  // fixture.
  void SetUp() override {
    dir_.write("a.o", "first\n");
    dir_.write("b.o", "second member\n");
    dir_.write("junk.a", "this is no archive\n");
    dir_.write("empty.a", "");
    ASSERT_EQ(mkdir(dir_.file("subdir").c_str(), 0755), 0);
    // D puts zeros in place of times and owners, which makes the bytes of lib.a the same on each
    // run. The spelling test depends on that when it compares its own archives with library_.
    auto r = run_llvm_ar(dir_.path(), {"rcD", "lib.a", "a.o", "b.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The thin archive is there for the rows that refuse to extract from one.
    r = run_llvm_ar(dir_.path(), {"rcDT", "thin.a", "a.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    library_ = dir_.read("lib.a");
  }

  // The scratch directory is the working directory of the run, so the tests can use bare file
  // names. The input becomes standard input and is empty by default; the -1 leaves the user
  // unchanged.
  run_result tolvi(const std::vector<std::string>& args, const std::string& input = "") {
    return run_tolvi(dir_.path(), args, {input, {}, -1});
  }

  scratch_dir dir_;
  std::string library_;
};

TEST_F(TolviOptions, HelpGoesToStandardOutputWithTheBugAddress) {
  for (const char* option : {"--help", "-h", "h"}) {
    auto r = tolvi({option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.err, "") << option;
    // rfind with position 0 can match at the start alone, so this is a prefix test. It must be
    // fatal, because the substr below would throw if the output were shorter than the help.
    ASSERT_EQ(r.out.rfind(help_body, 0), 0u) << option << "\n" << r.out;
    std::string tail = r.out.substr(strlen(help_body));
    EXPECT_EQ(tail.rfind("Report bugs to ", 0), 0u) << tail;
    // The first newline must also be the last character, so exactly one line follows the help. For
    // an empty tail both sides would wrap to the same value; the check above rejects that case.
    EXPECT_EQ(tail.find('\n'), tail.size() - 1) << tail;
  }
}

TEST_F(TolviOptions, UsageErrorsPrintTheHelpOnStandardErrorWithStatusOne) {
  // The rows stop at different points of the positional arguments. With ra the first word is taken
  // as the position name and with xN as the count, so {"xN", "2"} has used up its only word before
  // an archive name is looked for.
  const std::vector<std::vector<std::string>> lines = {
      {},             // no arguments at all
      {"r"},          // no archive name
      {"ra"},         // no position name
      {"ra", "a.o"},  // position name, no archive
      {"xN"},         // no count
      {"xN", "2"},    // count, no archive
      {"s"},          // index-only run without an archive
  };
  for (const auto& args : lines) {
    auto r = tolvi(args);
    // The first row is empty and has no args[0] to show.
    std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    // The comparison is for equality, so no message of tolvi's own may come before the help in
    // these cases.
    EXPECT_EQ(r.err, help_body) << shown;
  }
}

TEST_F(TolviOptions, UnknownOptionsAreReportedBeforeTheHelp) {
  struct row {
    std::vector<std::string> args;
    std::string first_line;
  };
  // A bad letter gives the same message with or without the dash. In the third row --target is the
  // last word, so nothing is left to be its value.
  const row rows[] = {
      {{"-z", "lib.a"}, "tolvi: invalid option -- 'z'\n"},
      {{"tz", "lib.a"}, "tolvi: invalid option -- 'z'\n"},
      {{"t", "lib.a", "--target"}, "tolvi: option '--target' requires an argument\n"},
      {{"t", "--nonsense", "lib.a"}, "tolvi: unrecognized option '--nonsense'\n"},
  };
  for (const row& r : rows) {
    auto result = tolvi(r.args);
    EXPECT_EQ(result.status, 1) << r.args[0];
    EXPECT_EQ(result.out, "") << r.args[0];
    // Standard error must be the one message line followed directly by the whole help, with
    // nothing between or after.
    EXPECT_EQ(result.err, r.first_line + help_body) << r.args[0];
  }
}

TEST_F(TolviOptions, VersionBannerEndsTheRunWithStatusZero) {
  // The first element spells out its type because the loop cannot deduce one from bare braces; the
  // others are converted to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"-V"}, {"V"}, {"tV", "lib.a"}}) {
    auto r = tolvi(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
    // Only the first line of the banner is fixed here; the text after it is free.
    EXPECT_EQ(r.out.rfind("Oxel tolvi (Oxel Tarvik) 2.23.2\n", 0), 0u) << r.out;
  }
}

// Exact messages and statuses of refused combinations and failed lookups;
// none of them may touch the archive.
TEST_F(TolviOptions, RefusedCommandLinesGiveTheirMessagesAndStatuses) {
  struct row {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out;
  };
  // Similar failures differ in status and stream, and the rows pin this down. A missing archive
  // gives 9 for t, p and x, but 1 and another wording for s and ts. An absent member is an error
  // for m, a message with status 0 for t, and silent for d unless v is given, when the note goes
  // to standard output. A repeated letter as in rr counts as two operations. For N, "0", "00" and
  // "one" share one message. The last four rows name no members and succeed without changing
  // anything.
  const std::vector<row> rows = {
      {{"rx", "lib.a"}, 1, "tolvi: two different operation options specified\n", ""},
      {{"rr", "lib.a"}, 1, "tolvi: two different operation options specified\n", ""},
      {{"-t", "-p", "lib.a"}, 1, "tolvi: two different operation options specified\n", ""},
      {{"dm", "lib.a", "a.o"}, 1, "tolvi: two different operation options specified\n", ""},
      {{"v", "lib.a"}, 1, "tolvi: no operation specified\n", ""},
      {{"c", "lib.a"}, 1, "tolvi: no operation specified\n", ""},
      {{"xN", "0", "lib.a", "a.o"}, 1, "tolvi: Value for `N' must be positive.\n", ""},
      {{"dN", "00", "lib.a", "a.o"}, 1, "tolvi: Value for `N' must be positive.\n", ""},
      {{"xN", "one", "lib.a", "a.o"}, 1, "tolvi: Value for `N' must be positive.\n", ""},
      {{"tN", "1", "lib.a", "a.o"},
       1,
       "tolvi: `N' is only meaningful with the `x' and `d' options.\n",
       ""},
      {{"rN", "1", "lib.a", "a.o"},
       1,
       "tolvi: `N' is only meaningful with the `x' and `d' options.\n",
       ""},
      {{"ruD", "lib.a", "a.o"}, 1, "tolvi: `u' is not meaningful with the `D' option.\n", ""},
      {{"du", "lib.a", "a.o"}, 1, "tolvi: `u' is only meaningful with the `r' option.\n", ""},
      {{"qu", "lib.a", "a.o"}, 1, "tolvi: `u' is only meaningful with the `r' option.\n", ""},
      {{"tu", "lib.a"}, 1, "tolvi: `u' is only meaningful with the `r' option.\n", ""},
      {{"xT", "thin.a"}, 1, "tolvi: `x' cannot be used on thin archives.\n", ""},
      {{"x", "thin.a", "a.o"}, 1, "tolvi: `x' cannot be used on thin archives.\n", ""},
      {{"t", "missing.a"}, 9, "tolvi: missing.a: No such file or directory\n", ""},
      {{"p", "missing.a", "a.o"}, 9, "tolvi: missing.a: No such file or directory\n", ""},
      {{"x", "missing.a"}, 9, "tolvi: missing.a: No such file or directory\n", ""},
      {{"t", "lib.a", "nothere.o"}, 0, "no entry nothere.o in archive\n", ""},
      {{"t", "lib.a", "nothere.o", "b.o"}, 0, "no entry nothere.o in archive\n", "b.o\n"},
      {{"m", "lib.a", "nothere.o"}, 1, "tolvi: no entry nothere.o in archive lib.a!\n", ""},
      {{"dv", "lib.a", "nothere.o"}, 0, "", "No member named `nothere.o'\n"},
      {{"d", "lib.a", "nothere.o"}, 0, "", ""},
      {{"s", "missing.a"}, 1, "tolvi: 'missing.a': No such file\n", ""},
      {{"ts", "missing.a"}, 1, "tolvi: 'missing.a': No such file\n", ""},
      {{"s", "empty.a"}, 1, "", ""},
      {{"s", "subdir"}, 1, "tolvi: Warning: 'subdir' is not an ordinary file\n", ""},
      {{"t", "junk.a"}, 1, "tolvi: junk.a: File format not recognized\n", ""},
      {{"r", "junk.a", "a.o"}, 1, "tolvi: junk.a: File format not recognized\n", ""},
      {{"t", "--target=nonsense", "lib.a"}, 1, "tolvi: lib.a: Invalid obx target\n", ""},
      {{"r", "lib.a", "missing.o"}, 1, "tolvi: missing.o: No such file or directory\n", ""},
      {{"t", "a.o/lib.a"}, 1, "tolvi: a.o/lib.a: Not a directory\n", ""},
      {{"ru", "lib.a", "a.o/b.o"}, 1, "tolvi: a.o/b.o: Not a directory\n", ""},
      {{"d", "lib.a"}, 0, "", ""},
      {{"m", "lib.a"}, 0, "", ""},
      {{"r", "lib.a"}, 0, "", ""},
      {{"q", "lib.a"}, 0, "", ""},
  };
  // The rows share one directory that is not rebuilt between them, so the state is checked after
  // each row; otherwise a change made by one would show up as a failure of a later one.
  for (const row& r : rows) {
    auto result = tolvi(r.args);
    std::string shown;
    for (const std::string& a : r.args) shown += a + " ";
    EXPECT_EQ(result.status, r.status) << shown;
    EXPECT_EQ(result.err, r.err) << shown;
    EXPECT_EQ(result.out, r.out) << shown;
    EXPECT_EQ(dir_.read("lib.a"), library_) << shown;
    EXPECT_FALSE(dir_.exists("missing.a")) << shown;
    // The exact list also catches extracted members and leftover temporary files. Names are all it
    // covers, which is why lib.a is compared by content above.
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"a.o", "b.o", "empty.a", "junk.a", "lib.a",
                                                     "subdir", "thin.a"}))
        << shown;
  }
}

TEST_F(TolviOptions, BundledDashedAndSeparateLettersAreTheSame) {
  // The last spelling puts options after the archive name, so they must be recognised there too
  // and not be taken for files.
  const std::vector<std::vector<std::string>> spellings = {
      {"rcsD", "new.a", "a.o", "b.o"},
      {"-r", "-c", "-s", "-D", "new.a", "a.o", "b.o"},
      {"-rcsD", "new.a", "a.o", "b.o"},
      {"-rc", "new.a", "-sD", "a.o", "b.o"},
  };
  std::string first;
  for (const auto& args : spellings) {
    auto r = tolvi(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string made = dir_.read("new.a");
    // An archive is not empty, so an empty string marks the first round, whose result the later
    // rounds must match.
    if (first.empty())
      first = made;
    else
      EXPECT_EQ(made, first) << args[0];
    // Without this the next spelling would update an existing archive instead of creating one.
    unlink(dir_.file("new.a").c_str());
  }
  EXPECT_EQ(first, library_);
}

TEST_F(TolviOptions, ResponseFilesAndIgnoredLetters) {
  // Spaces and newlines both separate words, so the file stands for the three arguments tl, lib.a
  // and b.o. The l has no effect on the listing.
  dir_.write("args", "tl\nlib.a b.o\n");
  auto r = tolvi({"@args"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "b.o\n");
}

TEST_F(TolviOptions, CreatingAnArchiveIsAnnouncedUnlessSilenced) {
  auto r = tolvi({"r", "new.a", "a.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "tolvi: creating new.a\n");
  // A fresh name is needed, since new.a exists by now and would not be announced in any case.
  r = tolvi({"rc", "other.a", "a.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // With nothing to add, a missing archive is still created, empty.
  r = tolvi({"r", "bare.a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "tolvi: creating bare.a\n");
  // An archive without members is just the eight-byte magic string.
  EXPECT_EQ(dir_.read("bare.a"), "!<arch>\n");
}

TEST_F(TolviOptions, PluginAndTargetOptionsAreAccepted) {
  // The fixture makes no nowhere.so, yet the listing succeeds.
  auto r = tolvi({"t", "--plugin", "nowhere.so", "lib.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.o\nb.o\n");
  r = tolvi({"t", "--target=elf32-powerpc", "lib.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.o\nb.o\n");
  // The value may also be a separate word, which must not be taken for the archive name.
  r = tolvi({"t", "--target", "elf32-amigaos", "lib.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a.o\nb.o\n");
}

TEST_F(TolviOptions, ScriptModeNeedsNoOperation) {
  // Standard input is empty, so the script ends at once; no prompt appears because the input is
  // not a terminal.
  auto r = tolvi({"-M"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

}  // namespace
