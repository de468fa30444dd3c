// tolvi's archive operations, checked against the LLVM archiver where it
// reads or writes the same thing, and against the member orders and
// results that each operation promises where it does not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "obx/core/format.h"
#include "obx/obx.h"
#include "tarvik/test-run.h"

using tarvik_test::llvm_tool;
using tarvik_test::run_llvm_ar;
using tarvik_test::run_program;
using tarvik_test::run_result;
using tarvik_test::run_tolvi;
using tarvik_test::scratch_dir;

namespace {

// A header of the archive format: name, date, uid, gid, octal mode, size.
std::string member(const std::string& name, const std::string& data, long date = 0,
                   const char* mode = "644") {
  // The field widths add up to 58 bytes, and the backquote and newline make 60; the 61st byte
  // holds the NUL that snprintf adds. The widths pad but do not cut, so a name over 16 bytes would
  // push the later fields out of place. Names and sizes passed here must fit their columns.
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12ld%-6d%-6d%-8s%-10zu`\n", name.c_str(), date, 0, 0,
           mode, data.size());
  std::string m(header, 60);
  m += data;
  // Members start at even offsets, so odd data is followed by a pad byte that the size field does
  // not count. "safe\n" has size 5 in its header and takes 6 bytes after it.
  if (data.size() % 2 != 0) m += '\n';
  return m;
}

// Fixture for the archive tests. GoogleTest builds a new object for each test, so each starts with
// its own scratch directory and the same input files, and may change or delete them freely.
// Archives are made with tolvi and then examined through llvm-ar, so that a mistake shared by
// tolvi's writer and reader does not hide itself.
class TolviArchive : public ::testing::Test {
 protected:
  // The inputs differ in what matters to the format: a.o and b.o have even sizes (6 and 14), c.o
  // has an odd one (11) and needs a pad byte, and one name has 20 characters, too long for the
  // 16-byte name field. dir/a.o shares its base name with a.o but not its contents, so a test can
  // tell which of the two was stored.
  void SetUp() override {
    dir_.write("a.o", "first\n");
    dir_.write("b.o", "second member\n");
    dir_.write("c.o", "third, odd\n");
    dir_.write("verylongmembername.o", "a member with a long name\n");
    ASSERT_EQ(mkdir(dir_.file("dir").c_str(), 0755), 0);
    dir_.write("dir/a.o", "first, from dir\n");
  }

  // Leaves the exit status to the caller, which the tests of failing runs need; ok() is the
  // variant that expects success.
  run_result tolvi(const std::vector<std::string>& args) { return run_tolvi(dir_.path(), args); }
  // For steps that must succeed. A failure is recorded with EXPECT, since ASSERT cannot be used in
  // a function that returns a value, so the test goes on after it. args must hold at least the
  // operation letters, because args[0] labels the message.
  run_result ok(const std::vector<std::string>& args) {
    run_result r = tolvi(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    return r;
  }
  // Member names as the independent archiver reads them.
  std::string names(const std::string& archive) {
    // The output has one name per line, in archive order and with duplicates kept, so comparing
    // the whole string checks order and count at once.
    auto r = run_llvm_ar(dir_.path(), {"t", archive});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The tests call this with names that the archive holds once; where namesakes remain, they
  // compare the output of `pv' instead.
  std::string llvm_print(const std::string& archive, const std::string& name) {
    auto r = run_llvm_ar(dir_.path(), {"p", archive, name});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // Call this after writing a file, not before, since writing sets the date to the present again.
  // Access and modification time get the same whole second; the date field of a member header has
  // no room for fractions.
  void set_mtime(const std::string& name, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.file(name).c_str(), times, 0), 0);
  }
  // Leaves name.o beside name.c in the scratch directory: with -c and no -o, clang names the
  // object after the source and puts it in the working directory. The sources include no headers,
  // so no PowerPC system files are needed. Callers assert on the result, because a failed EXPECT
  // in here would not stop them.
  bool compile(const std::string& name, const std::string& source) {
    dir_.write(name + ".c", source);
    auto r = run_program(dir_.path(), llvm_tool("clang"),
                         {"--target=powerpc-unknown-linux-gnu", "-c", name + ".c"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }

  // Its destructor removes the directory when the fixture goes, after the test body has ended,
  // whether or not the test passed.
  scratch_dir dir_;
};

// Compares whole files, so headers, padding, the long-name table and member order are all covered.
// D keeps dates and owners out of the headers, which would otherwise depend on the machine and the
// moment of the run.
TEST_F(TolviArchive, WritesTheSameBytesAsTheLlvmArchiver) {
  const std::vector<std::vector<std::string>> files = {
      {"a.o", "b.o", "c.o"},
      {"verylongmembername.o", "a.o", "b.o"},
      {"dir/a.o", "c.o"},
  };
  for (const auto& list : files) {
    for (const char* flags : {"rcD", "rcDT", "qcD", "rcDS"}) {
      std::vector<std::string> t_args = {flags, "t.a"}, l_args = {flags, "l.a"};
      t_args.insert(t_args.end(), list.begin(), list.end());
      l_args.insert(l_args.end(), list.begin(), list.end());
      ok(t_args);
      ASSERT_EQ(run_llvm_ar(dir_.path(), l_args).status, 0);
      EXPECT_EQ(dir_.read("t.a"), dir_.read("l.a")) << flags << " " << list[0];
      // Both archives have to go before the next round: r and q work on an archive that is already
      // there, so "qcD" would append to what "rcDT" had left.
      unlink(dir_.file("t.a").c_str());
      unlink(dir_.file("l.a").c_str());
    }
  }
}

// S leaves out the symbol index, so this comparison holds whether or not the library can read
// symbols from PowerPC objects. The test after it covers the index.
TEST_F(TolviArchive, WritesPowerPcObjectsWithoutIndexLikeTheLlvmArchiver) {
  ASSERT_TRUE(compile("f", "int foo(void) { return 1; } int bar;\n"));
  ASSERT_TRUE(compile("g", "int baz(void) { return 2; }\n"));
  ok({"rcDS", "t.a", "f.o", "g.o"});
  ASSERT_EQ(run_llvm_ar(dir_.path(), {"rcDS", "l.a", "f.o", "g.o"}).status, 0);
  EXPECT_EQ(dir_.read("t.a"), dir_.read("l.a"));
}

// The index lists the global symbols of every member the library
// recognises as an object; until it recognises PowerPC ELF files there is
// nothing to compare.
TEST_F(TolviArchive, WritesTheSymbolIndexLikeTheLlvmArchiver) {
  ASSERT_TRUE(compile("f", "int foo(void) { return 1; } int bar;\n"));
  ASSERT_TRUE(compile("g", "int baz(void) { return 2; }\n"));
  std::string object = dir_.file("f.o");
  // The question is put to the library within the test process, before tolvi is run. A library
  // that lacks the format is then reported as such and not as a difference between two archives.
  obx_init();
  obx* probe = obx_openr(object.c_str(), nullptr);
  ASSERT_NE(probe, nullptr);
  bool recognised = obx_check_format(probe, OBX_FORMAT_OBJECT);
  obx_close(probe);
  ASSERT_TRUE(recognised) << "the library does not recognise PowerPC ELF objects";

  // "rcD" does not ask for the index and "rcsD" does; each has to give the bytes that llvm-ar
  // writes for the same letters.
  for (const char* flags : {"rcD", "rcsD", "rcDT"}) {
    ok({flags, "t.a", "f.o", "g.o"});
    ASSERT_EQ(run_llvm_ar(dir_.path(), {flags, "l.a", "f.o", "g.o"}).status, 0);
    EXPECT_EQ(dir_.read("t.a"), dir_.read("l.a")) << flags;
    unlink(dir_.file("t.a").c_str());
    unlink(dir_.file("l.a").c_str());
  }
}

TEST_F(TolviArchive, ListPrintAndExtractAgreeWithTheLlvmArchiver) {
  // A fixed date instead of the time of the run gives `tv' a known value to print. Both programs
  // run with TZ=UTC, so their date columns can be compared as text.
  set_mtime("a.o", 1357043400);
  ASSERT_EQ(chmod(dir_.file("b.o").c_str(), 0600), 0);
  ASSERT_EQ(
      run_llvm_ar(dir_.path(), {"rcU", "llvm.a", "a.o", "b.o", "verylongmembername.o"}).status, 0);
  // U keeps the files' own dates and modes. Without it the 0600 of b.o might not reach the
  // archive, and the mode check at the end depends on it.
  ok({"rcU", "tolvi.a", "a.o", "b.o", "verylongmembername.o"});

  // Each program reads both archives, its own and the other's, so a fault in writing shows up
  // apart from a fault in reading.
  for (const char* archive : {"llvm.a", "tolvi.a"}) {
    for (const std::vector<std::string>& op : {std::vector<std::string>{"t"},
                                               {"tv"},
                                               {"p"},
                                               {"t", "b.o"},
                                               {"tv", "a.o"},
                                               {"p", "verylongmembername.o"}}) {
      std::vector<std::string> args = op;
      // The archive goes right after the operation letters and before any member names: {"t",
      // "b.o"} becomes {"t", "llvm.a", "b.o"}.
      args.insert(args.begin() + 1, archive);
      auto mine = ok(args);
      auto theirs = run_llvm_ar(dir_.path(), args);
      EXPECT_EQ(mine.out, theirs.out) << archive << " " << op[0];
    }

    // Extraction needs a directory of its own; in dir_ it would overwrite the very files that the
    // results are compared with. The archive is given by its full path because the working
    // directory is another one.
    scratch_dir out;
    auto r = run_tolvi(out.path(), {"x", dir_.file(archive)});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"a.o", "b.o", "verylongmembername.o"})
      EXPECT_EQ(out.read(name), dir_.read(name)) << archive << " " << name;
    struct stat st;
    ASSERT_EQ(stat(out.file("b.o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// The letter tells what happened to the member: `a' for a file that was not in the archive, `r'
// for one that replaced a member. The steps share lib.a, so their order matters: a.o has to be
// there still when `mv' and `dv' name it.
TEST_F(TolviArchive, VerboseOperationsReportEachMember) {
  auto r = ok({"rcv", "lib.a", "a.o", "b.o"});
  EXPECT_EQ(r.out, "a - a.o\na - b.o\n");
  r = ok({"rv", "lib.a", "a.o"});
  EXPECT_EQ(r.out, "r - a.o\n");
  r = ok({"pv", "lib.a"});
  // `pv' puts an empty line, the name in angle brackets and another empty line before the data.
  // The data follows unchanged, so the line break after "first" is the member's own.
  EXPECT_EQ(r.out, "\n<a.o>\n\nfirst\n\n<b.o>\n\nsecond member\n");
  scratch_dir out;
  r = run_tolvi(out.path(), {"xv", dir_.file("lib.a"), "b.o"});
  EXPECT_EQ(r.out, "x - b.o\n");
  r = ok({"mv", "lib.a", "a.o"});
  EXPECT_EQ(r.out, "m - a.o\n");
  r = ok({"dv", "lib.a", "a.o"});
  EXPECT_EQ(r.out, "d - a.o\n");
}

// Without N, one `d' removes one instance: a b a c becomes b a c, not b c. With N, the count
// stands between the letters and the archive name.
TEST_F(TolviArchive, DeleteTakesTheFirstOrTheCountedInstance) {
  ok({"qc", "lib.a", "a.o", "b.o", "a.o", "c.o"});
  ok({"d", "lib.a", "a.o"});
  EXPECT_EQ(names("lib.a"), "b.o\na.o\nc.o\n");

  ok({"qc", "two.a", "a.o", "b.o", "dir/a.o", "c.o"});
  // The second a.o is the one from dir. What remains must be the first, which the position in the
  // listing and the contents both show.
  ok({"dN", "2", "two.a", "a.o"});
  EXPECT_EQ(names("two.a"), "a.o\nb.o\nc.o\n");
  EXPECT_EQ(llvm_print("two.a", "a.o"), "first\n");

  // An instance beyond the last deletes nothing and writes nothing.
  std::string before = dir_.read("two.a");
  ok({"dN", "5", "two.a", "a.o"});
  EXPECT_EQ(dir_.read("two.a"), before);
}

// __.SYMDEF is taken as the name of the symbol index, not of a member, so its absence is no error
// and the other members stay. Names after it are still deleted as usual.
TEST_F(TolviArchive, DeletingTheIndexNameOnlyDropsTheIndex) {
  ok({"rc", "lib.a", "a.o", "b.o"});
  std::string before = dir_.read("lib.a");
  auto r = ok({"d", "lib.a", "__.SYMDEF"});
  EXPECT_EQ(dir_.read("lib.a"), before);
  ok({"d", "lib.a", "__.SYMDEF", "b.o"});
  EXPECT_EQ(names("lib.a"), "a.o\n");
}

// Each row starts from a, b, c and the long name. With a, b or i, the position member comes before
// the archive name. A position that is not found, such as zz.o, sends the member to the end, and
// so does naming the moved member as its own position. Several members keep the order of the
// command line: c.o b.o before a.o gives c, b, a.
TEST_F(TolviArchive, MoveHonoursPositions) {
  struct row {
    std::vector<std::string> args;
    std::string order;
  };
  const row rows[] = {
      {{"m", "lib.a", "a.o"}, "b.o\nc.o\nverylongmembername.o\na.o\n"},
      {{"ma", "b.o", "lib.a", "a.o"}, "b.o\na.o\nc.o\nverylongmembername.o\n"},
      {{"mb", "verylongmembername.o", "lib.a", "a.o"}, "b.o\nc.o\na.o\nverylongmembername.o\n"},
      {{"mi", "b.o", "lib.a", "c.o"}, "a.o\nc.o\nb.o\nverylongmembername.o\n"},
      {{"mb", "zz.o", "lib.a", "a.o"}, "b.o\nc.o\nverylongmembername.o\na.o\n"},
      {{"ma", "a.o", "lib.a", "a.o"}, "b.o\nc.o\nverylongmembername.o\na.o\n"},
      {{"mb", "a.o", "lib.a", "c.o", "b.o"}, "c.o\nb.o\na.o\nverylongmembername.o\n"},
      {{"m", "lib.a", "dir/a.o"}, "b.o\nc.o\nverylongmembername.o\na.o\n"},
  };
  for (const row& r : rows) {
    // The archive is built anew for each row. Left in place, it would keep the order of the
    // previous row and `q' would add a second set of members to it.
    unlink(dir_.file("lib.a").c_str());
    ok({"qc", "lib.a", "a.o", "b.o", "c.o", "verylongmembername.o"});
    ok(r.args);
    EXPECT_EQ(names("lib.a"), r.order) << r.args[0] << " " << r.args[1];
  }
}

// A plain `m' of a.o would put it last. With c the operation works like `r': a.o stays first with
// its new contents, and c.o, not yet a member, is added at the end.
TEST_F(TolviArchive, MoveWithCreateReplacesInstead) {
  ok({"qc", "lib.a", "a.o", "b.o"});
  dir_.write("a.o", "changed\n");
  ok({"mc", "lib.a", "a.o", "c.o"});
  EXPECT_EQ(names("lib.a"), "a.o\nb.o\nc.o\n");
  EXPECT_EQ(llvm_print("lib.a", "a.o"), "changed\n");
}

// `q' appends without looking for a member of the same name. Asking for the index with s changes
// that, and a.o is replaced where it stands; with S the file is appended.
TEST_F(TolviArchive, QuickAppendAddsDuplicatesButWithAnIndexReplaces) {
  ok({"qc", "lib.a", "a.o", "b.o"});
  ok({"q", "lib.a", "a.o"});
  EXPECT_EQ(names("lib.a"), "a.o\nb.o\na.o\n");

  ok({"qc", "s.a", "a.o", "b.o"});
  dir_.write("a.o", "changed\n");
  ok({"qs", "s.a", "a.o"});
  EXPECT_EQ(names("s.a"), "a.o\nb.o\n");
  EXPECT_EQ(llvm_print("s.a", "a.o"), "changed\n");
  ok({"qS", "s.a", "c.o"});
  EXPECT_EQ(names("s.a"), "a.o\nb.o\nc.o\n");
}

// A file without a position takes the place of the member it replaces, or the end if it is new. A
// position also moves a replaced member: "rb a.o" with c.o gives c, a, b. An unknown position
// sends even an existing member to the end, as the zz.o row shows.
TEST_F(TolviArchive, ReplaceKeepsPlacesAndHonoursPositions) {
  struct row {
    std::vector<std::string> args;
    std::string order;
  };
  const row rows[] = {
      {{"r", "lib.a", "b.o"}, "a.o\nb.o\nc.o\n"},
      {{"r", "lib.a", "verylongmembername.o"}, "a.o\nb.o\nc.o\nverylongmembername.o\n"},
      {{"ra", "a.o", "lib.a", "verylongmembername.o"}, "a.o\nverylongmembername.o\nb.o\nc.o\n"},
      {{"rb", "a.o", "lib.a", "verylongmembername.o"}, "verylongmembername.o\na.o\nb.o\nc.o\n"},
      {{"rb", "a.o", "lib.a", "c.o"}, "c.o\na.o\nb.o\n"},
      {{"ra", "a.o", "lib.a", "c.o"}, "a.o\nc.o\nb.o\n"},
      // The replaced member itself as the position: the new file takes its place.
      {{"rb", "b.o", "lib.a", "b.o"}, "a.o\nb.o\nc.o\n"},
      {{"ra", "b.o", "lib.a", "b.o"}, "a.o\nb.o\nc.o\n"},
      {{"ra", "a.o", "lib.a", "b.o"}, "a.o\nb.o\nc.o\n"},
      {{"rb", "c.o", "lib.a", "b.o"}, "a.o\nb.o\nc.o\n"},
      {{"ri", "zz.o", "lib.a", "a.o"}, "b.o\nc.o\na.o\n"},
  };
  for (const row& r : rows) {
    unlink(dir_.file("lib.a").c_str());
    // The previous row left the "new" contents in these files. They must be old again when the
    // archive is made and new when the operation runs, or a replacement could not be seen.
    dir_.write("b.o", "second member\n");
    dir_.write("c.o", "third, odd\n");
    ok({"qc", "lib.a", "a.o", "b.o", "c.o"});
    dir_.write("b.o", "new b\n");
    dir_.write("c.o", "new c\n");
    ok(r.args);
    std::string shown = r.args[0] + " " + r.args[1] + " " + r.args.back();
    EXPECT_EQ(names("lib.a"), r.order) << shown;
    std::string replaced = r.args.back();
    // The last argument is the file put in. The contents of b.o and c.o change between the two
    // steps, so these two can be checked: for b.o the expected text is "new b\n". The other files
    // stay the same and are checked by position alone.
    if (replaced == "b.o" || replaced == "c.o")
      EXPECT_EQ(llvm_print("lib.a", replaced), "new " + replaced.substr(0, 1) + "\n") << shown;
  }
}

// Namesakes: a file replaces the first member of its name that was read
// from the archive, and goes behind the first member of the chain that has
// the replaced member's name, which may be a file put in by the same run.
TEST_F(TolviArchive, ReplaceAmongNamesakesFollowsTheChainOrder) {
  struct row {
    std::vector<std::string> args;
    // Name and data of each member in order. Names alone cannot tell one a.o from another.
    std::vector<std::pair<std::string, std::string>> members;
  };
  const std::string old1 = "old one\n", old2 = "old two\n", fresh = "new\n", b = "second member\n",
                    c = "third, odd\n", dir_a = "first, from dir\n", zz = "zz\n";
  // Each row starts from a(old1) b a(old2) c. With "a.o" given twice, the first file replaces
  // old1; the second replaces old2 but goes behind the first a.o, now the new one, giving new,
  // new, b, c. With dir/a.o followed by a.o, the second file lands where old2 was, so the file
  // from dir did not count as that first namesake.
  const row rows[] = {
      {{"r", "lib.a", "a.o"}, {{"a.o", fresh}, {"b.o", b}, {"a.o", old2}, {"c.o", c}}},
      {{"r", "lib.a", "a.o", "a.o"}, {{"a.o", fresh}, {"a.o", fresh}, {"b.o", b}, {"c.o", c}}},
      {{"ra", "c.o", "lib.a", "a.o"}, {{"b.o", b}, {"a.o", old2}, {"c.o", c}, {"a.o", fresh}}},
      {{"rb", "a.o", "lib.a", "b.o"}, {{"b.o", b}, {"a.o", old1}, {"a.o", old2}, {"c.o", c}}},
      {{"rb", "a.o", "lib.a", "a.o"}, {{"a.o", fresh}, {"b.o", b}, {"a.o", old2}, {"c.o", c}}},
      {{"ra", "a.o", "lib.a", "zz.o"},
       {{"a.o", old1}, {"zz.o", zz}, {"b.o", b}, {"a.o", old2}, {"c.o", c}}},
      {{"q", "lib.a", "a.o"},
       {{"a.o", old1}, {"b.o", b}, {"a.o", old2}, {"c.o", c}, {"a.o", fresh}}},
      {{"r", "lib.a", "dir/a.o", "a.o"}, {{"a.o", dir_a}, {"b.o", b}, {"a.o", fresh}, {"c.o", c}}},
  };
  dir_.write("zz.o", zz);
  for (const row& r : rows) {
    std::string shown;
    for (const std::string& a : r.args) shown += a + " ";
    SCOPED_TRACE(shown);
    unlink(dir_.file("lib.a").c_str());
    dir_.write("a.o", old1);
    // Two runs are needed, since a.o must have other contents for its second instance. The second
    // is `q', because `r' would replace the first a.o.
    ok({"qc", "lib.a", "a.o", "b.o"});
    dir_.write("a.o", old2);
    ok({"q", "lib.a", "a.o", "c.o"});
    dir_.write("a.o", fresh);
    ok(r.args);
    std::string expected, listing;
    for (const auto& [name, data] : r.members) {
      // Builds the text that `pv' prints, so that one comparison checks the order and contents of
      // all the namesakes.
      expected += "\n<" + name + ">\n\n" + data;
      listing += name + "\n";
    }
    EXPECT_EQ(names("lib.a"), listing);
    EXPECT_EQ(ok({"pv", "lib.a"}).out, expected);
  }
}

// dir/a.o is compared by its base name and so replaces a.o. With P the whole path is compared,
// "dir/a.o" matches nothing and the file is appended, yet it is still stored as a.o.
TEST_F(TolviArchive, ReplaceMatchesBaseNamesUnlessFullPathsAreAsked) {
  ok({"qc", "lib.a", "a.o", "b.o"});
  ok({"r", "lib.a", "dir/a.o"});
  EXPECT_EQ(names("lib.a"), "a.o\nb.o\n");
  EXPECT_EQ(llvm_print("lib.a", "a.o"), "first, from dir\n");

  ok({"qc", "p.a", "a.o", "b.o"});
  ok({"rP", "p.a", "dir/a.o"});
  EXPECT_EQ(names("p.a"), "a.o\nb.o\na.o\n");
}

TEST_F(TolviArchive, UpdateReplacesOnlyNewerFiles) {
  set_mtime("a.o", 1000000000);
  set_mtime("b.o", 1000000000);
  dir_.write("gone.o", "soon gone\n");
  // D must stay out of these letters: the members have to keep the dates set above, as `u'
  // compares them with the files.
  ok({"qc", "lib.a", "a.o", "b.o", "gone.o"});
  unlink(dir_.file("gone.o").c_str());
  std::string before = dir_.read("lib.a");

  // Same date: nothing is written.
  ok({"ru", "lib.a", "a.o"});
  EXPECT_EQ(dir_.read("lib.a"), before);
  // A file that is gone is skipped silently.
  auto r = ok({"ru", "lib.a", "gone.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir_.read("lib.a"), before);

  // a.o is now 100 seconds newer than its member and is replaced; b.o is 1000 seconds older and
  // keeps its old contents. c.o has no member to compare with and is added. Each date is set after
  // the write, which would undo it.
  dir_.write("a.o", "newer a\n");
  set_mtime("a.o", 1000000100);
  dir_.write("b.o", "older b\n");
  set_mtime("b.o", 999999000);
  ok({"ru", "lib.a", "a.o", "b.o", "c.o"});
  EXPECT_EQ(names("lib.a"), "a.o\nb.o\ngone.o\nc.o\n");
  EXPECT_EQ(llvm_print("lib.a", "a.o"), "newer a\n");
  EXPECT_EQ(llvm_print("lib.a", "b.o"), "second member\n");
}

// The archive starts without an index because of S. An added s turns `t' into an index run, so
// "ts" prints no listing. No operation here may change the members or their order.
TEST_F(TolviArchive, IndexOnlyRunRewritesTheArchive) {
  ok({"qcS", "lib.a", "a.o", "b.o"});
  for (const char* op : {"s", "ts"}) {
    auto r = ok({op, "lib.a"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names("lib.a"), "a.o\nb.o\n");
  }
  ok({"rs", "lib.a"});
  EXPECT_EQ(names("lib.a"), "a.o\nb.o\n");
}

// Both instances of a.o go to the same file, so the later one, from dir, is what remains. With N
// the first instance alone is written over it; the exact match also shows that the longer old
// contents were cut off. A name that is not found is reported without failing the run, and the
// names after it are still extracted.
TEST_F(TolviArchive, ExtractTakesEveryInstanceOrTheCountedOne) {
  ok({"qc", "lib.a", "a.o", "b.o", "dir/a.o"});
  scratch_dir out;
  auto r = run_tolvi(out.path(), {"x", dir_.file("lib.a"), "a.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(out.read("a.o"), "first, from dir\n");
  EXPECT_FALSE(out.exists("b.o"));

  r = run_tolvi(out.path(), {"xN", "1", dir_.file("lib.a"), "a.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(out.read("a.o"), "first\n");

  r = run_tolvi(out.path(), {"x", dir_.file("lib.a"), "a.o", "zz.o", "b.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "no entry zz.o in archive\n");
  EXPECT_EQ(out.read("b.o"), "second member\n");
}

// The member is archived from a file with mode 06755 and comes out as 0755. With o the file gets
// the member's date as both access and modification time.
TEST_F(TolviArchive, ExtractRestoresModesWithoutSetIdBitsAndDatesOnRequest) {
  ASSERT_EQ(chmod(dir_.file("a.o").c_str(), 06755), 0);
  ASSERT_EQ(chmod(dir_.file("b.o").c_str(), 0640), 0);
  set_mtime("a.o", 1234567890);
  ok({"qcU", "lib.a", "a.o", "b.o"});

  scratch_dir out;
  auto r = run_tolvi(out.path(), {"xo", dir_.file("lib.a")});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(out.file("a.o").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtime, 1234567890);
  EXPECT_EQ(st.st_atime, 1234567890);
  ASSERT_EQ(stat(out.file("b.o").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // a.o still carries the old date from the run before. Extracting without o must give it a new
  // one, even though the file was already there.
  r = run_tolvi(out.path(), {"x", dir_.file("lib.a"), "a.o"});
  ASSERT_EQ(stat(out.file("a.o").c_str(), &st), 0);
  EXPECT_NE(st.st_mtime, 1234567890);
}

// A new file takes its member's mode whatever the umask; so does a file
// that was there before, whatever its own mode was.
TEST_F(TolviArchive, ExtractedFilesTakeTheMembersModes) {
  ASSERT_EQ(chmod(dir_.file("a.o").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir_.file("b.o").c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir_.file("c.o").c_str(), 0666), 0);
  ok({"qc", "lib.a", "a.o", "b.o", "c.o"});
  const std::pair<const char*, mode_t> modes[] = {{"a.o", 0644}, {"b.o", 0600}, {"c.o", 0666}};
  for (const char* mask : {"022", "077", "000"}) {
    // In the second round the files exist already. Each gets a mode unlike its member's, 0644
    // where the member has 0600 and 0600 elsewhere, so a mode left as it was would be noticed. The
    // old text, longer than the members' data, would show if the file were not cut.
    for (bool there_before : {false, true}) {
      scratch_dir out;
      if (there_before)
        for (const auto& [name, mode] : modes) {
          out.write(name, "old contents, longer than the member");
          ASSERT_EQ(chmod(out.file(name).c_str(), mode == 0600 ? 0644 : 0600), 0);
        }
      // The shell sets the mask and then becomes tolvi, so the test process keeps its own. Under
      // 022 a file created with 0666 would come out as 0644; the member's 0666 is expected
      // nonetheless.
      auto r = run_program(out.path(), "/bin/sh",
                           {"-c", std::string("umask ") + mask + " && exec " + TOLVI_PROGRAM +
                                      " x " + dir_.file("lib.a")});
      EXPECT_EQ(r.status, 0) << r.err;
      for (const auto& [name, mode] : modes) {
        struct stat st;
        ASSERT_EQ(stat(out.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << name << " umask " << mask << " " << there_before;
        EXPECT_EQ(out.read(name), dir_.read(name)) << name;
      }
    }
  }
}

TEST_F(TolviArchive, ExtractRefusesMembersThatWouldLeaveTheDirectory) {
  // Member names from the long-name table may hold any path.
  std::string table = "/tmp/abs.o/\nsub/../../up.o/\n";
  // "/0" and "/12" are offsets into the table. The first entry, "/tmp/abs.o/" and its newline,
  // takes 12 bytes, so the second starts at 12. "../" is a short name that ends in a slash and
  // reads as "..".
  std::string archive = "!<arch>\n" + member("//", table) + member("/0", "absolute\n") +
                        member("safe.o/", "safe\n") + member("/12", "upward\n") +
                        member("../", "dots\n");
  dir_.write("evil.a", archive);
  ASSERT_EQ(mkdir(dir_.file("work").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("work/sub").c_str(), 0755), 0);

  // Two levels down there is room to see a file written too high. From work/sub, the name
  // sub/../../up.o comes down to ../up.o, that is work/up.o; the level above is checked too.
  // Refused members are reported on standard error, but the run still extracts safe.o and ends
  // with status 0.
  auto r = run_tolvi(dir_.file("work/sub"), {"xv", "../../evil.a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "tolvi: /tmp/abs.o: refusing to extract a member with an unsafe name\n"
            "tolvi: sub/../../up.o: refusing to extract a member with an unsafe name\n"
            "tolvi: ..: refusing to extract a member with an unsafe name\n");
  EXPECT_EQ(r.out, "x - safe.o\n");
  EXPECT_EQ(dir_.read("work/sub/safe.o"), "safe\n");
  EXPECT_FALSE(dir_.exists("up.o"));
  EXPECT_FALSE(dir_.exists("work/up.o"));
  struct stat st;
  // This path lies outside the scratch directory, so the check relies on no such file being there
  // before the run.
  EXPECT_NE(stat("/tmp/abs.o", &st), 0) << "an absolute member name was written";
}

// A long-name reference in an archive without a long-name table names no
// file at all; like any other unsafe name it is not extracted.
TEST_F(TolviArchive, ExtractRefusesAnEmptyMemberName) {
  dir_.write("noname.a", "!<arch>\n" + member("/0", "nameless\n") + member("ok.o/", "fine\n"));
  scratch_dir out;
  auto r = run_tolvi(out.path(), {"x", dir_.file("noname.a")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "tolvi: : refusing to extract a member with an unsafe name\n");
  // The whole directory is compared, so a file created under some made-up name would be noticed as
  // well.
  EXPECT_EQ(out.list(), std::vector<std::string>{"ok.o"});
  EXPECT_EQ(out.read("ok.o"), "fine\n");
}

// An archive cut at any byte is damaged unless the cut falls between two
// members: `t' then lists the members before the cut and fails. The LLVM
// archiver agrees everywhere but on a missing last pad byte, which it
// refuses and tolvi takes for the end (the next member would start past
// the end of the file).
TEST_F(TolviArchive, ListingACutArchiveFailsUnlessCutBetweenMembers) {
  // c.o, with its 11 bytes, stands in the middle so that its pad byte has a member after it. S
  // leaves out the index, which puts the first header right after the 8-byte magic.
  ok({"qcDS", "full.a", "a.o", "c.o", "b.o"});
  const std::string full = dir_.read("full.a");
  struct member_end {
    size_t data_end;  // the end of its data
    size_t next;      // where the next member starts
    std::string listing;
  };
  std::vector<member_end> ends;
  std::string listing;
  // The size field starts at offset 48 of the 60-byte header. a.o runs from 8 to 74; the data of
  // c.o ends at 145 and, after the pad byte, b.o starts at 146 and ends at 220. stoul stops at the
  // blanks that fill the field.
  for (size_t at = 8; at < full.size();) {
    size_t size = std::stoul(full.substr(at + 48, 10));
    std::string name = full.substr(at, 16);
    listing += name.substr(0, name.find('/')) + "\n";
    ends.push_back({at + 60 + size, at + 60 + size + size % 2, listing});
    at = ends.back().next;
  }
  ASSERT_EQ(ends.size(), 3u);
  ASSERT_NE(ends[1].data_end, ends[1].next) << "c.o has a pad byte";

  for (size_t length = 9; length < full.size(); ++length) {
    SCOPED_TRACE(length);
    dir_.write("cut.a", full.substr(0, length));
    std::string before;
    bool between = false, missing_pad = false;
    for (const member_end& e : ends) {
      // Keeps the listing up to the last member whose data is complete. A cut at 100 gives a.o
      // alone; at 145 c.o counts too, though its pad byte is missing.
      if (length >= e.data_end) before = e.listing;
      between |= length == e.next;
      missing_pad |= length == e.data_end && e.data_end != e.next;
    }
    auto r = tolvi({"t", "cut.a"});
    // With less than the magic and the 16-byte name field of the first header, the file is not
    // taken for an archive at all. From 24 bytes on it is, and a bad cut is reported as damage.
    if (length < 8 + 16) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tolvi: cut.a: File format not recognized\n");
    } else if (between || missing_pad) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, before);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, before);
      EXPECT_EQ(r.err, "tolvi: cut.a: Malformed archive\n");
    }
    // The LLVM archiver is slow to start: it checks every boundary, its
    // neighbours and a sample of the rest.
    bool near_end = false;
    for (const member_end& e : ends)
      near_end |= length + 1 >= e.data_end && length <= e.next + 1;
    if (near_end || length % 16 == 0)
      EXPECT_EQ(run_llvm_ar(dir_.path(), {"t", "cut.a"}).status == 0, between);
  }
}

// Printing and extracting handle the members before the damage, then
// report it; every operation that would write the archive stops before
// writing anything, so that the members after the damage are not lost.
TEST_F(TolviArchive, DamagedArchiveIsReadUpToTheDamageAndNeverRewritten) {
  // c.o comes last here, so the cut hits it alone. Without its last 4 bytes the file ends 8 bytes
  // into the 11 of c.o, and a.o and b.o before it stay whole.
  ok({"qcDS", "lib.a", "a.o", "b.o", "c.o"});
  std::string whole = dir_.read("lib.a");
  const std::string damaged = whole.substr(0, whole.size() - 4);
  dir_.write("lib.a", damaged);
  const std::string report = "tolvi: lib.a: Malformed archive\n";

  auto r = tolvi({"t", "lib.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a.o\nb.o\n");
  EXPECT_EQ(r.err, report);

  // The walk ends at the damage, so c.o counts as not found, and that message comes before the
  // report of the damage itself.
  r = tolvi({"t", "lib.a", "c.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no entry c.o in archive\n" + report);

  r = tolvi({"p", "lib.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "first\nsecond member\n");
  EXPECT_EQ(r.err, report);

  scratch_dir out;
  r = run_tolvi(out.path(), {"x", dir_.file("lib.a")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvi: " + dir_.file("lib.a") + ": Malformed archive\n");
  EXPECT_EQ(out.list(), (std::vector<std::string>{"a.o", "b.o"}));
  EXPECT_EQ(out.read("b.o"), "second member\n");

  // Taken before the writing operations, which are then held to this list; an extra file left by
  // one of them would also make those after it fail.
  const std::vector<std::string> before = dir_.list();
  const std::vector<std::vector<std::string>> writers = {
      {"r", "lib.a", "a.o"}, {"rs", "lib.a"},      {"q", "lib.a", "a.o"}, {"d", "lib.a", "a.o"},
      {"m", "lib.a", "a.o"}, {"s", "lib.a"},       {"ts", "lib.a"},       {"mc", "lib.a", "b.o"},
  };
  for (const auto& args : writers) {
    r = tolvi(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, report) << args[0];
    EXPECT_EQ(dir_.read("lib.a"), damaged) << args[0];
    EXPECT_EQ(dir_.list(), before) << args[0] << ": no temporary file is left";
  }
}

// Runs over many files, where the files are read ahead of the archiver and
// the members are listed, printed and extracted one at a time: the same
// archive, the same output and the same failures as file by file.
TEST_F(TolviArchive, ManyFilesAndMembersGiveWhatFewDo) {
  ASSERT_TRUE(compile("f", "int foo(void) { return 1; } int bar;\n"));
  ASSERT_TRUE(compile("g", "int baz(void) { return 2; }\n"));
  const std::string f = dir_.read("f.o"), g = dir_.read("g.o");
  std::vector<std::string> files;
  for (int i = 0; i < 300; i++) {
    // Every seventh name is too long for the header field and goes through the long-name table.
    // The contents take turns between two objects with symbols and short texts of varying length,
    // so both index and padding come into play.
    std::string name = "m" + std::to_string(i) + (i % 7 == 0 ? "-with-a-long-name.o" : ".o");
    std::string data = i % 3 == 0   ? f
                       : i % 3 == 1 ? g
                                    : "member " + std::to_string(i) + std::string(i % 5, '+');
    if (i == 40) data = "";
    if (i == 90) data = std::string(70000, 'x');  // too large to be read ahead
    dir_.write(name, data);
    files.push_back(name);
  }
  files.push_back("m5.o");  // twice

  std::vector<std::string> t_args = {"rcD", "t.a"}, l_args = {"rcD", "l.a"};
  t_args.insert(t_args.end(), files.begin(), files.end());
  l_args.insert(l_args.end(), files.begin(), files.end());
  ok(t_args);
  ASSERT_EQ(run_llvm_ar(dir_.path(), l_args).status, 0);
  EXPECT_EQ(dir_.read("t.a"), dir_.read("l.a"));

  for (const char* op : {"t", "tv", "p"}) {
    auto mine = ok({op, "t.a"});
    auto theirs = run_llvm_ar(dir_.path(), {op, "t.a"});
    EXPECT_EQ(mine.out, theirs.out) << op;
  }
  scratch_dir out;
  auto x = run_tolvi(out.path(), {"x", dir_.file("t.a")});
  EXPECT_EQ(x.status, 0) << x.err;
  for (const std::string& name : files) EXPECT_EQ(out.read(name), dir_.read(name)) << name;

  // Only the newer files replace their members, wherever they are in the
  // list; the others are passed over.
  for (int i = 0; i < 300; i++) set_mtime(files[i], 1000000000);
  // Creates an archive without members, so that the `r' below can go without c.
  ok({"rc", "u.a"});
  std::vector<std::string> u_args = {"r", "u.a"};
  // The last entry is the second m5.o. Without it each name occurs once, and files[i] belongs to
  // expected[i].
  u_args.insert(u_args.end(), files.begin(), files.end() - 1);
  ok(u_args);
  std::vector<std::string> expected;
  for (int i = 0; i < 300; i++) {
    expected.push_back(dir_.read(files[i]));
    // Files fall into three groups by i % 3: file 0 gets new contents and a later date, file 1 new
    // contents and an earlier date, file 2 stays as it is. The expected data changes for the first
    // group alone.
    if (i % 3 == 2) continue;
    dir_.write(files[i], (i % 3 == 0 ? "newer " : "older ") + std::to_string(i));
    set_mtime(files[i], i % 3 == 0 ? 1000000100 : 999999000);
    if (i % 3 == 0) expected.back() = dir_.read(files[i]);
  }
  u_args[0] = "ru";
  ok(u_args);
  scratch_dir u_out;
  // llvm-ar does the extracting, so the updated archive is judged without relying on tolvi's own
  // reader.
  ASSERT_EQ(run_llvm_ar(u_out.path(), {"x", dir_.file("u.a")}).status, 0);
  for (int i = 0; i < 300; i++) EXPECT_EQ(u_out.read(files[i]), expected[i]) << files[i];

  // A file that cannot be read ends the run as it does among few files.
  std::vector<std::string> bad = {"rcD", "bad.a"};
  bad.insert(bad.end(), files.begin(), files.begin() + 150);
  bad.push_back("missing.o");
  bad.insert(bad.end(), files.begin() + 150, files.end());
  auto many = tolvi(bad);
  auto few = tolvi({"rcD", "few.a", "m1.o", "missing.o"});
  EXPECT_EQ(many.status, few.status);
  EXPECT_NE(many.status, 0);
  EXPECT_EQ(many.err, few.err);
  EXPECT_FALSE(dir_.exists("bad.a"));
  ASSERT_EQ(mkdir(dir_.file("adir").c_str(), 0755), 0);
  // Slot 152 is where missing.o stood, behind the two leading arguments and 150 files; a directory
  // takes its place.
  bad[2 + 150] = "adir";
  bad[1] = "dir.a";
  many = tolvi(bad);
  // Both runs are given the name dir.a, so a message that mentions the archive still compares
  // equal. Whatever the first run left there must not affect the second.
  unlink(dir_.file("dir.a").c_str());
  few = tolvi({"rcD", "dir.a", "m1.o", "adir"});
  EXPECT_NE(many.status, 0);
  EXPECT_EQ(many.status, few.status);
  EXPECT_EQ(many.err, few.err);
}

// A thin archive among the inputs is not stored as a member: its own members take its place, so
// c.o and other.a give c, a, b. The data stays in the files themselves, and `p' fetches it from
// there.
TEST_F(TolviArchive, ThinArchivesNameTheirFilesAndFlattenNestedArchives) {
  ok({"qcT", "other.a", "a.o", "b.o"});
  ok({"qcT", "thin.a", "c.o", "other.a"});
  EXPECT_EQ(names("thin.a"), "c.o\na.o\nb.o\n");
  EXPECT_EQ(dir_.read("thin.a").substr(0, 8), "!<thin>\n");
  auto r = ok({"p", "thin.a", "b.o"});
  EXPECT_EQ(r.out, "second member\n");
}

// The field has 16 bytes and the closing slash takes one, which leaves 15 characters of the name:
// "verylongmembern".
TEST_F(TolviArchive, TruncationCutsLongNamesToTheHeaderField) {
  ok({"qcf", "lib.a", "verylongmembername.o", "a.o"});
  EXPECT_EQ(names("lib.a"), "verylongmembern\na.o\n");
  std::string bytes = dir_.read("lib.a");
  EXPECT_EQ(bytes.find("//"), std::string::npos) << "no long-name table is written";

  // Matching cuts the file name the same way.
  dir_.write("verylongmembername.o", "changed\n");
  ok({"rf", "lib.a", "verylongmembername.o"});
  EXPECT_EQ(names("lib.a"), "verylongmembern\na.o\n");
  EXPECT_EQ(llvm_print("lib.a", "verylongmembern"), "changed\n");
}

TEST_F(TolviArchive, DeterministicModeZeroesDatesOwnersAndModes) {
  ASSERT_EQ(chmod(dir_.file("a.o").c_str(), 0755), 0);
  // The file has mode 0755, but D records 0644, owner 0/0 and date 0, and the listing shows just
  // that.
  ok({"qcD", "lib.a", "a.o"});
  auto r = ok({"tv", "lib.a"});
  EXPECT_EQ(r.out, "rw-r--r-- 0/0      6 Jan  1 00:00 1970 a.o\n");
  ok({"qcU", "u.a", "a.o"});
  r = ok({"tv", "u.a"});
  // Nine permission letters and a blank; the owner and date after them depend on the machine and
  // the run.
  EXPECT_EQ(r.out.substr(0, 10), "rwxr-xr-x ");
}

TEST_F(TolviArchive, CreatedArchiveTakesTheUmaskPermissions) {
  ok({"rc", "lib.a", "a.o"});
  struct stat st;
  ASSERT_EQ(stat(dir_.file("lib.a").c_str(), &st), 0);
  // umask() can be read only by setting it, so the old value is put back at once. tolvi inherited
  // the same mask: with 022 the archive must have mode 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(dir_.list(),
            (std::vector<std::string>{"a.o", "b.o", "c.o", "dir", "lib.a", "verylongmembername.o"}))
      << "no temporary file is left behind";
}

}  // namespace
