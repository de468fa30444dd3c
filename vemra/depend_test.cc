// The dependency file: quoting and wrapping for make, the file korvo writes
// for --MD (read back by make itself), a file that cannot be written, and
// the order in which --debug-prefix-map rules are tried.

#include "vemra/depend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vemra/korvo-test-support.h"

namespace {

using korvo_test::run_in_child;
using korvo_test::run_korvo;
using korvo_test::run_program;
using korvo_test::scratch_dir;

// Quotes text into a memory stream and checks the returned length twice: against the bytes
// written, and against a call without a file, which only counts.
std::string quoted(const char* text, int* length = nullptr) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  const int n = quote_string_for_make(f, text);
  // The stream sets buf and size for good when it is closed, so they must not be read earlier. The
  // buffer then belongs to the caller.
  fclose(f);
  std::string s(buf, size);
  free(buf);
  if (length != nullptr) *length = n;
  EXPECT_EQ(n, static_cast<int>(s.size())) << text;
  EXPECT_EQ(quote_string_for_make(nullptr, text), n) << text;
  return s;
}

TEST(DependTest, QuotingForMake) {
  // Backslashes double only before a blank, a tab or the end. One before a blank becomes three,
  // the doubled one plus the one that quotes the blank, and two become five. In the middle of a
  // word they stay as they are.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain.s", "plain.s"},
      {"with blank.s", "with\\ blank.s"},
      {"tab\there", "tab\\\there"},
      {"cost$s", "cost$$s"},
      {"ends\\", "ends\\\\"},
      {"back\\ blank", "back\\\\\\ blank"},
      {"two\\\\ blanks", "two\\\\\\\\\\ blanks"},
      {"mid\\dle", "mid\\dle"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.in;
}

TEST(DependTest, LongListsWrapBeforeColumn70) {
  // "object.o:" takes 9 columns and each " some/dir/source-N.s" 20, so three items reach column 69
  // and the fourth wraps. A continued line counts from 0: after three items it stands at 59, and
  // 59 + 19 passes the limit again.
  const auto r = run_in_child([] {
    wrap_output(stdout, "object.o", ':');
    for (int i = 0; i < 12; i++)
      wrap_output(stdout, ("some/dir/source-" + std::to_string(i) + ".s").c_str(), ' ');
    putchar('\n');
  });
  const std::string expected =
      "object.o: some/dir/source-0.s some/dir/source-1.s some/dir/source-2.s \\\n"
      " some/dir/source-3.s some/dir/source-4.s some/dir/source-5.s \\\n"
      " some/dir/source-6.s some/dir/source-7.s some/dir/source-8.s \\\n"
      " some/dir/source-9.s some/dir/source-10.s some/dir/source-11.s\n";
  EXPECT_EQ(r.out, expected);
}

TEST(DependTest, TwoInputsReadBackByMake) {
  scratch_dir dir;
  dir.write("a.s", "nop\n");
  dir.write("b c.s", "nop\n");
  // a.s is named twice but listed once, and the later source comes first because new names go to
  // the front of the chain.
  const auto r = run_korvo(dir.path(), {"--MD", "deps", "-o", "x.o", "a.s", "b c.s", "a.s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("deps"), "x.o: b\\ c.s a.s\n");
  // make reads the rule: x.o depends on both sources, and the quoted blank
  // keeps "b c.s" one file.
  const auto make = run_program(dir.path(), "/usr/bin/make", {"-p", "-n", "-q", "-f", "deps"});
  // With -p make prints its rules as it understood them. The newlines tie each search to a whole
  // line, and the missing "b:" entry shows that the name was not split at its blank.
  EXPECT_NE(make.out.find("\nx.o: b c.s a.s\n"), std::string::npos) << make.out;
  EXPECT_NE(make.out.find("\nb c.s:\n"), std::string::npos) << make.out;
  EXPECT_NE(make.out.find("\na.s:\n"), std::string::npos) << make.out;
  EXPECT_EQ(make.out.find("\nb:\n"), std::string::npos) << make.out;
}

TEST(DependTest, UnwritableFileWarns) {
  scratch_dir dir;
  // The directory "missing" is not created, so opening the dependency file fails while the source
  // itself assembles.
  dir.write("a.s", "nop\n");
  const auto plain = run_korvo(dir.path(), {"--MD", "missing/deps", "a.s"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "a.s: Assembler messages:\na.s: Warning: can't open `missing/deps' for writing\n");
  EXPECT_TRUE(dir.exists("a.out"));

  // Under --fatal-warnings the warning counts: summary error, no object.
  std::remove(dir.file("a.out").c_str());
  // The object of the first run was removed just above, so the check for a.out below speaks for
  // this run alone.
  const auto fatal = run_korvo(dir.path(), {"--fatal-warnings", "--MD", "missing/deps", "a.s"});
  EXPECT_EQ(fatal.status, 1);
  EXPECT_EQ(fatal.err,
            "a.s: Assembler messages:\na.s: Warning: can't open `missing/deps' for writing\n"
            "a.s: Error: 1 warnings, treating warnings as errors\n");
  EXPECT_FALSE(dir.exists("a.out"));

  // With -Z the (unfinished) object stays.
  const auto kept = run_korvo(dir.path(), {"-Z", "--fatal-warnings", "--MD", "missing/deps", "a.s"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_TRUE(dir.exists("a.out"));
}

TEST(DependTest, PrefixMapGivenLastIsTriedFirst) {
  const auto r = run_in_child([] {
    add_debug_prefix_map("/home/u=/src");
    add_debug_prefix_map("/home=/h");
    // The first name matches both rules and takes the later, shorter one. The second shows that a
    // prefix may end inside a component, and the third matches no rule and comes back unchanged.
    for (const char* name : {"/home/u/x.s", "/homes/y.s", "/other/z.s"}) {
      char* s = remap_debug_filename(name);
      printf("%s\n", s);
      free(s);
    }
  });
  EXPECT_EQ(r.out, "/h/u/x.s\n/hs/y.s\n/other/z.s\n");
  // With /home/u=/src as the only rule the same name does become /src/x.s, so the result above
  // came from the order of the rules.
  const auto only = run_in_child([] {
    add_debug_prefix_map("/home/u=/src");
    char* s = remap_debug_filename("/home/u/x.s");
    printf("%s", s);
    free(s);
  });
  EXPECT_EQ(only.out, "/src/x.s");
  // An argument without '=' is fatal: the child ends with status 1.
  const auto bad = run_in_child([] { add_debug_prefix_map("noequals"); });
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "Assembler messages:\nFatal error: invalid argument 'noequals' to -fdebug-prefix-map\n");
}

}  // namespace
