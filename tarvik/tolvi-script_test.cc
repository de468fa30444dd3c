// Librarian scripts (tolvi -M): every command, the syntax and its error
// recovery with the line numbers it reports, the exit status of a failed
// command, and an interactive session on a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tarvik/test-run.h"

using tarvik_test::run_llvm_ar;
using tarvik_test::run_result;
using tarvik_test::run_tolvi;
using tarvik_test::scratch_dir;

namespace {

// Feeds librarian scripts to `tolvi -M` and checks the messages, the exit status and the archives
// that result. Most tests pass the text on standard input through script() and then inspect the
// result with run_llvm_ar through names() and member(), so tolvi is not used to judge its own
// archives. Commands work on a temporary copy that reaches its final name at SAVE, which is why
// many tests also look for stray files with extra_files(). Syntax errors go to standard output and
// leave the status at 0, while a failed command writes to standard error and can end the run with
// 9. The last test drives tolvi on a pseudo-terminal, where failed commands do not end the
// session.
class TolviScript : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a.o", "first\n");
    dir_.write("b.o", "second member\n");
    // These 11 bytes are an odd length, so the archive needs a padding byte after the member; a.o
    // and b.o are 6 and 14 bytes.
    dir_.write("c.o", "third, odd\n");
    ASSERT_EQ(run_llvm_ar(dir_.path(), {"rcD", "lib.a", "a.o", "b.o", "c.o"}).status, 0);
    library_ = dir_.read("lib.a");
  }

  // The extra arguments follow -M, and the script text becomes standard input, which makes the run
  // non-interactive.
  run_result script(const std::string& text, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-M"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tolvi(dir_.path(), args, {text, {}, -1});
  }
  std::string names(const std::string& archive) {
    auto r = run_llvm_ar(dir_.path(), {"t", archive});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string member(const std::string& archive, const std::string& name) {
    return run_llvm_ar(dir_.path(), {"p", archive, name}).out;
  }
  // Every file in the directory apart from those the fixture made.
  std::vector<std::string> extra_files() {
    // lib.a is left out by name whatever its contents, so tests that need it unchanged compare its
    // bytes with library_ as well.
    std::vector<std::string> extra;
    for (const std::string& n : dir_.list())
      if (n != "a.o" && n != "b.o" && n != "c.o" && n != "lib.a") extra.push_back(n);
    return extra;
  }

  scratch_dir dir_;
  std::string library_;
};

TEST_F(TolviScript, CreateAddmodSaveEnd) {
  auto r = script("create new.a\naddmod a.o b.o\nsave\nend\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names("new.a"), "a.o\nb.o\n");
  EXPECT_EQ(member("new.a", "b.o"), "second member\n");
  // Nothing but new.a may remain: the working copy is gone after the save.
  EXPECT_EQ(extra_files(), std::vector<std::string>{"new.a"});
}

TEST_F(TolviScript, ModulesGoInFrontInTheOrderWritten) {
  auto r = script("OPEN lib.a\nADDMOD b.o, a.o ,c.o\nSAVE\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The three added modules stand before the old a.o, b.o, c.o in the order written, and names
  // already present are not replaced. Commas with or without spaces around them separate names
  // just as blanks do.
  EXPECT_EQ(names("lib.a"), "b.o\na.o\nc.o\na.o\nb.o\nc.o\n");
}

TEST_F(TolviScript, DeleteRemovesEveryMemberOfTheName) {
  // ADDMOD first makes the members b.o, a.o, b.o, c.o, so DELETE has two of the name to remove.
  auto r = script("OPEN lib.a\nADDMOD b.o\nDELETE b.o\nSAVE\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names("lib.a"), "a.o\nc.o\n");
}

TEST_F(TolviScript, FailedCommandEndsANonInteractiveRunWithStatusNine) {
  struct row {
    std::string text;
    std::string err;
  };
  // The SAVE after a failing command must not be reached, so neither lib.a nor new.a may show any
  // effect. An empty err means that the message is not compared in the loop.
  const row rows[] = {
      {"OPEN lib.a\nDELETE x.o\nSAVE\n", "tolvi: can't find module file x.o\n"},
      {"OPEN missing.a\nSAVE\n", "tolvi: Can't open input archive missing.a\n"},
      {"OPEN a.o\nSAVE\n", "tolvi: file a.o is not an archive\n"},
      {"SAVE\n", "tolvi: no open output archive\n"},
      {"ADDMOD a.o\n", "tolvi: no open output archive\n"},
      {"DELETE a.o\n", "tolvi: no open output archive\n"},
      {"REPLACE a.o\n", "tolvi: no open output archive\n"},
      {"LIST\n", "tolvi: no open output archive\n"},
      {"EXTRACT a.o\n", "tolvi: no open archive\n"},
      {"ADDLIB lib.a\n", "tolvi: no output archive specified yet\n"},
      {"CREATE new.a\nADDMOD nothere.o\nSAVE\n", "tolvi: can't open file nothere.o\n"},
      {"CREATE new.a\nADDLIB missing.a\nSAVE\n", "tolvi: missing.a: No such file or directory\n"},
      {"DIRECTORY missing.a\n", "tolvi: missing.a: No such file or directory\n"},
      {"CREATE nodir/new.a\n", ""},
  };
  for (const row& r : rows) {
    auto result = script(r.text);
    EXPECT_EQ(result.status, 9) << r.text;
    if (!r.err.empty()) EXPECT_EQ(result.err, r.err) << r.text;
    EXPECT_EQ(dir_.read("lib.a"), library_) << r.text;
    EXPECT_EQ(extra_files(), std::vector<std::string>{}) << r.text;
  }
  auto result = script("CREATE nodir/new.a\n");
  // The message goes on with a file name that is not fixed, so the part up to the directory is all
  // that is compared.
  EXPECT_EQ(result.err.rfind("tolvi: Can't open output archive nodir/", 0), 0u) << result.err;
}

TEST_F(TolviScript, MessagesThatDoNotEndTheRun) {
  // Unlike DELETE, EXTRACT and DIRECTORY carry on after a name that is not found: both messages
  // appear and the status stays 0.
  auto r = script("OPEN lib.a\nEXTRACT zz.o\nDIRECTORY lib.a (zz.o)\nEND\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "tolvi: can't find module file zz.o\nNo entry zz.o in archive.\n");
}

TEST_F(TolviScript, LoneNameAndMixedCaseKeywordsAreSyntaxErrors) {
  auto r = script("Open lib.a\nFOO\nhelp\nFULLDIR\nOPENED\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Syntax error in archive script, line 1\n"
            "Syntax error in archive script, line 1\n"
            "Syntax error in archive script, line 2\n"
            "Syntax error in archive script, line 3\n"
            "Syntax error in archive script, line 5\n")
      << "FULLDIR follows an error too closely to be reported";
}

TEST_F(TolviScript, ErrorsShowAtTheTokenThatRevealsThem) {
  // A missing name is seen only at the newline, so the next line is named;
  // after an error three tokens must pass before another is reported.
  auto r = script("OPEN\nOPEN\nVERBOSE\nVERBOSE\nOPEN\nCREATE x.a (\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Syntax error in archive script, line 2\n"
            "Syntax error in archive script, line 6\n"
            "Syntax error in archive script, line 6\n");
}

TEST_F(TolviScript, CompleteCommandsRunBeforeTheErrorAfterThem) {
  auto r = script("CREATE new.a junk\nADDMOD a.o )\nSAVE\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Syntax error in archive script, line 1\n"
            "Syntax error in archive script, line 2\n");
  // The archive exists with its member because CREATE and ADDMOD had complete operands before junk
  // and the parenthesis were met.
  EXPECT_EQ(names("new.a"), "a.o\n");
}

TEST_F(TolviScript, AnErrorInsideAListDropsTheCommand) {
  auto r = script("OPEN lib.a\nDIRECTORY lib.a (a.o\nADDMOD a.o ,\nADDMOD , c.o\nSAVE\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Syntax error in archive script, line 3\n"
            "Syntax error in archive script, line 4\n");
  // One c.o was added in front: the ADDMOD with the trailing comma was dropped, but a leading
  // comma is accepted.
  EXPECT_EQ(names("lib.a"), "c.o\na.o\nb.o\nc.o\n");
}

TEST_F(TolviScript, FinalLineWithoutNewlineRunsThenReportsAnError) {
  auto r = script("CREATE new.a\nADDMOD a.o\nSAVE");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Syntax error in archive script, line 3\n");
  EXPECT_EQ(names("new.a"), "a.o\n");
}

TEST_F(TolviScript, ContinuationCommentsAndStrayCharacters) {
  auto r = script(
      "* a comment line\n"
      "create new.a ; trailing comment\n"
      "addmod a.o +\n"
      "b.o\tc.o*comment\n"
      "save\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The tab between b.o and c.o is copied to standard output, yet it still separates the two
  // names.
  EXPECT_EQ(r.out, "\t");
  EXPECT_EQ(names("new.a"), "a.o\nb.o\nc.o\n");

  // The continuation counts as a line for messages.
  r = script("OPEN +\n\n");
  // The count goes from 1 to 2 at the continued line end and to 3 at the newline that reveals the
  // missing name.
  EXPECT_EQ(r.out, "Syntax error in archive script, line 3\n");
}

TEST_F(TolviScript, DirectoryListsLastNamedFirstIntoAFile) {
  auto r = script("directory lib.a (a.o b.o) list.txt\nend\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir_.read("list.txt"), "b.o\na.o\n");

  r = script("directory lib.a\nverbose\ndirectory lib.a (c.o)\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Without a list the members come in archive order. VERBOSE between the two commands switches
  // the second listing to the long form; 11 is the size of c.o, and the zero owner and 1970 date
  // come from the D used in SetUp.
  EXPECT_EQ(r.out,
            "a.o\nb.o\nc.o\n"
            "rw-r--r-- 0/0     11 Jan  1 00:00 1970 c.o\n");

  // Empty parentheses select all members. When the output file cannot be opened, the listing goes
  // to standard output and the run continues.
  r = script("directory lib.a () nodir/list.txt\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Can't open file nodir/list.txt\n");
  EXPECT_EQ(r.out, "a.o\nb.o\nc.o\n");
}

TEST_F(TolviScript, ListShowsTheWorkingCopyInLongForm) {
  auto r = script("open lib.a\naddmod a.o\nlist\nend\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string head = "Current open archive is st";
  // The working copy's name varies after these first letters, so the rest of the line is cut off
  // before the comparison.
  ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  std::string rest = r.out.substr(r.out.find('\n') + 1);
  // The a.o just added is shown by its bare name; the three members that came from lib.a follow in
  // long form.
  EXPECT_EQ(rest,
            "a.o\n"
            "rw-r--r-- 0/0      6 Jan  1 00:00 1970 a.o\n"
            "rw-r--r-- 0/0     14 Jan  1 00:00 1970 b.o\n"
            "rw-r--r-- 0/0     11 Jan  1 00:00 1970 c.o\n");
}

TEST_F(TolviScript, ReplaceInPlaceOrAppend) {
  // lib.a was built with the old b.o, so the new text shows whether the member was really
  // replaced.
  dir_.write("b.o", "new b\n");
  dir_.write("z.o", "zed\n");
  auto r = script("open lib.a\nreplace b.o z.o\nsave\n");
  EXPECT_EQ(r.status, 0);
  // z.o is not in the archive, which is reported, but it is still appended and the run goes on to
  // SAVE.
  EXPECT_EQ(r.err, "tolvi: can't find module file z.o\n");
  EXPECT_EQ(names("lib.a"), "a.o\nb.o\nc.o\nz.o\n");
  EXPECT_EQ(member("lib.a", "b.o"), "new b\n");
}

TEST_F(TolviScript, AddlibTakesMembersInReverse) {
  auto r = script("create new.a\naddlib lib.a\nsave\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Each member is put in front of those before it, so a.o, b.o, c.o come out reversed.
  EXPECT_EQ(names("new.a"), "c.o\nb.o\na.o\n");

  r = script("create two.a\naddmod b.o\naddlib lib.a (a.o c.o zz.o)\nsave\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "No entry zz.o in archive.\n");
  // The named members keep their written order here, in front of the b.o added earlier; the
  // unknown zz.o costs a message, not the run.
  EXPECT_EQ(names("two.a"), "a.o\nc.o\nb.o\n");

  // A library holding the name twice gives both, and only its own members.
  ASSERT_EQ(run_llvm_ar(dir_.path(), {"qcD", "dup.a", "a.o", "a.o", "b.o"}).status, 0);
  r = script("create three.a\naddmod a.o\naddlib dup.a (a.o)\nsave\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // One a.o comes from ADDMOD and two from dup.a; its b.o was not asked for.
  EXPECT_EQ(names("three.a"), "a.o\na.o\na.o\n");
}

TEST_F(TolviScript, ClearEmptiesTheArchive) {
  auto r = script("open lib.a\nclear\naddmod c.o\nsave\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names("lib.a"), "c.o\n");
}

TEST_F(TolviScript, EndDiscardsTheWorkingCopy) {
  auto r = script("OPEN lib.a\nDELETE a.o\nEND\nSAVE\n");
  // Status 0 also shows that the SAVE after END is not run, since SAVE without an open archive
  // would give 9.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("lib.a"), library_);
  EXPECT_EQ(extra_files(), std::vector<std::string>{});

  // Without END or SAVE nothing is saved, and no working copy is left.
  r = script("OPEN lib.a\nDELETE a.o\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("lib.a"), library_);
  EXPECT_EQ(extra_files(), std::vector<std::string>{});
}

TEST_F(TolviScript, WorkingCopyNeverOverwritesAnExistingFile) {
  // These files must survive the working copies of both an opened and a created archive.
  dir_.write("tmp-lib.a", "precious\n");
  dir_.write("tmp-new.a", "precious too\n");
  auto r = script("OPEN lib.a\nDELETE a.o\nSAVE\nCREATE new.a\nADDMOD a.o\nSAVE\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("tmp-lib.a"), "precious\n");
  EXPECT_EQ(dir_.read("tmp-new.a"), "precious too\n");
  EXPECT_EQ(names("lib.a"), "b.o\nc.o\n");
  EXPECT_EQ(extra_files(), (std::vector<std::string>{"new.a", "tmp-lib.a", "tmp-new.a"}));
}

TEST_F(TolviScript, ExtractWritesTheFirstMemberOfEachNameSafely) {
  // This is the table of long names. The member header "/0" below refers to offset 0 in it, which
  // gives that member the name ../evil1.o.
  std::string table = "../evil1.o/\n";
  auto header = [](const std::string& name, size_t size) {
    char h[61];
    // The fields take 16+12+6+6+8+10 = 58 bytes and the two closing characters make 60; the extra
    // byte of the buffer is for the terminating null.
    snprintf(h, sizeof h, "%-16s%-12d%-6d%-6d%-8s%-10zu`\n", name.c_str(), 0, 0, 0, "644", size);
    return std::string(h, 60);
  };
  // All data lengths here, 12, 4, 4 and 6, are even, so no padding bytes are needed between
  // members.
  dir_.write("evil.a", "!<arch>\n" + header("//", table.size()) + table + header("/0", 4) +
                           "bad\n" + header("ok.o/", 4) + "good" + header("ok.o/", 6) + "later\n");
  ASSERT_EQ(mkdir(dir_.file("out").c_str(), 0755), 0);
  // Running in out/ means that ../evil1.o would land in the scratch directory, where the last
  // check looks for it.
  auto r = run_tolvi(dir_.file("out"), {"-M"},
                     {"open ../evil.a\nextract ok.o ../evil1.o\nend\n", {}, -1});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tolvi: ../evil1.o: refusing to extract a member with an unsafe name\n");
  // Two members are called ok.o; the first one's data must be what is written.
  EXPECT_EQ(dir_.read("out/ok.o"), "good");
  EXPECT_FALSE(dir_.exists("evil1.o"));
}

TEST_F(TolviScript, VerboseModifierStaysInForce) {
  auto r = script("directory lib.a (a.o)\n", {"-v"});
  EXPECT_EQ(r.out, "rw-r--r-- 0/0      6 Jan  1 00:00 1970 a.o\n");
  r = script("verbose\ndirectory lib.a (a.o)\n", {"-v"});
  // VERBOSE toggles, so after -v it turns the long form off.
  EXPECT_EQ(r.out, "a.o\n");
}

// Reads from the terminal until the text has appeared or the child is
// gone; everything read so far is returned.
std::string read_until(int fd, const std::string& wanted, std::string& seen) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Text already in seen counts, so a caller waiting for a new prompt must clear it first.
  while (seen.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    // A quiet spell of 200 ms goes back to the loop condition, so the 20-second limit holds even
    // if nothing arrives.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    // Once the child has gone, reading the terminal fails or returns nothing, which ends the wait
    // early.
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

TEST_F(TolviScript, TerminalSessionPromptsAndSurvivesFailedCommands) {
  int master;
  // The child gets the terminal as its standard streams, which makes tolvi prompt and carry on
  // after failures.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    termios t;
    tcgetattr(0, &t);
    // With echo on, the typed commands would come back mixed with tolvi's output. The parent types
    // nothing before the first prompt, so this is in force by then.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSANOW, &t);
    if (chdir(dir_.path().c_str()) != 0) _exit(126);
    setenv("LC_ALL", "C", 1);
    execl(TOLVI_PROGRAM, "tolvi", "-M", static_cast<char*>(nullptr));
    // _exit keeps a child whose exec failed from running the test's destructors and cleaning up
    // the parent's directory.
    _exit(127);
  }

  std::string seen;
  read_until(master, "TOLVI >", seen);
  EXPECT_NE(seen.find("TOLVI >"), std::string::npos) << seen;

  auto say = [&](const std::string& line) {
    ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  say("open missing.a\n");
  seen.clear();
  read_until(master, "TOLVI >", seen);
  // The same command ends a piped script with status 9; here a new prompt must follow the message.
  EXPECT_NE(seen.find("tolvi: Can't open input archive missing.a"), std::string::npos) << seen;
  EXPECT_NE(seen.find("TOLVI >"), std::string::npos) << seen;

  say("delete a.o\n");
  seen.clear();
  read_until(master, "TOLVI >", seen);
  EXPECT_NE(seen.find("tolvi: no open output archive"), std::string::npos) << seen;

  // Several commands go in one write and each brings a prompt, so the wait below is for the
  // message instead.
  say("create new.a\naddmod a.o nothere.o b.o\nsave\nend\n");
  seen.clear();
  read_until(master, "can't open file nothere.o", seen);
  EXPECT_NE(seen.find("tolvi: can't open file nothere.o"), std::string::npos) << seen;

  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::string drain;
    // The wanted text is not expected to appear, so this reads until the child has gone or the
    // time is up. Reading on keeps tolvi from blocking on a full terminal buffer before it can
    // exit.
    read_until(master, "\x01", drain);
  }
  // A child that is still running is killed and collected; the WIFEXITED check below then fails
  // instead of the test hanging.
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // The terminal is closed after the child has ended, since closing it earlier would hang up on
  // the session.
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The missing file in the middle of the list is skipped, and both its neighbours are added.
  EXPECT_EQ(names("new.a"), "a.o\nb.o\n");
}

}  // namespace
