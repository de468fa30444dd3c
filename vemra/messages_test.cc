// The message format: positions, the heading, the cut, -W, the counts, the
// range reports and the texts of fatal and internal errors. Each case runs
// in a child process, since the heading is printed once per run.

#include "vemra/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "vemra/input-scrub.h"
#include "vemra/korvo-test-support.h"
#include "vemra/korvo.h"

namespace {

using korvo_test::run_in_child;

// Runs each message function in a child process and compares its stderr, and where it matters its
// stdout and exit status, with exact expected text. The table-driven cases call run_in_child once
// per row, so each row starts with a fresh heading flag and fresh counters. Positions come either
// from new_logical_line, for functions that use the current position, or from explicit arguments.
// Expected texts include the heading, so a change in the format shows up in nearly every case.
TEST(MessagesTest, PositionForms) {
  struct {
    const char* name;
    void (*emit)();
    const char* err;
  } cases[] = {
      {"file and line",
       [] {
         new_logical_line("t.s", 12);
         korvo_bad("bad %d", 1);
       },
       "t.s: Assembler messages:\nt.s:12: Error: bad 1\n"},
      {"file without line",
       [] { korvo_warn_where("t.s", 0, "%s", "careful"); },
       "t.s: Assembler messages:\nt.s: Warning: careful\n"},
      {"no file", [] { korvo_warn("no %s", "file"); }, "Assembler messages:\nWarning: no file\n"},
      {"heading once",
       [] {
         // The heading takes its name from the first message, a.s, and the second message from b.s
         // does not print another.
         korvo_bad_where("a.s", 3, "one");
         korvo_warn_where("b.s", 4, "two");
       },
       "a.s: Assembler messages:\na.s:3: Error: one\nb.s:4: Warning: two\n"},
      {"note without kind word",
       [] {
         new_logical_line("n.s", 2);
         korvo_tsktsk("just %s", "saying");
       },
       "n.s: Assembler messages:\nn.s:2: just saying\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_in_child(c.emit);
    // Reporting an error does not by itself change the exit status; the child still ends with 0.
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// Checks the counters before and after warnings are switched off, within one child so that they
// accumulate.
TEST(MessagesTest, CountsAndSuppressedWarnings) {
  const auto r = run_in_child([] {
    korvo_warn("w1");
    korvo_bad("e1");
    korvo_bad("e2");
    printf("%d %d\n", had_warnings(), had_errors());
    flag_no_warnings = 1;
    korvo_warn("hidden");
    korvo_warn_where("t.s", 1, "hidden");
    // 300 lies outside 0 to 255, yet nothing is printed or counted, because the range report goes
    // through korvo_warn_where and its flag test.
    korvo_warn_value_out_of_range("operand", 300, 0, 255, "t.s", 1);
    korvo_bad("still shown");
    // The warning count stays at 1 while the last error raises the other from 2 to 3.
    printf("%d %d\n", had_warnings(), had_errors());
  });
  EXPECT_EQ(r.out, "1 2\n1 3\n");
  EXPECT_EQ(r.err, "Assembler messages:\nWarning: w1\nError: e1\nError: e2\nError: still shown\n");
}

TEST(MessagesTest, LongTextsAreCutAt1999Characters) {
  const auto r = run_in_child([] {
    const std::string text(3000, 'x');
    korvo_bad("%s", text.c_str());
    korvo_warn("%s", text.c_str());
  });
  // The buffer holds 2000 bytes with its NUL. The words "Error: " and "Warning: " are printed
  // outside it and take nothing from the 1999.
  const std::string cut(1999, 'x');
  EXPECT_EQ(r.err, "Assembler messages:\nError: " + cut + "\nWarning: " + cut + "\n");
}

// The rows cover the three wordings: 5000 and -5000 exceed the decimal limits and come out in hex,
// 300 and -1023 stay decimal, and 6 lies inside 0 to 1020 but off the step of 4.
TEST(MessagesTest, RangeReports) {
  struct {
    int64_t value, min, max;
    bool error;
    const char* text;
  } cases[] = {
      {5000, 0, 4095, true,
       "t.s:7: Error: operand out of range (0x0000000000001388 is not between "
       "0x0000000000000000 and 0x0000000000000fff)\n"},
      {300, 0, 255, true, "t.s:7: Error: operand out of range (300 is not between 0 and 255)\n"},
      {-1023, 0, 1023, false,
       "t.s:7: Warning: operand out of range (-1023 is not between 0 and 1023)\n"},
      {-5000, -4096, 4095, true,
       "t.s:7: Error: operand out of range (0xffffffffffffec78 is not between "
       "0xfffffffffffff000 and 0x0000000000000fff)\n"},
      {6, 0, 1020, true, "t.s:7: Error: operand out of domain (6 is not a multiple of 4)\n"},
      {6, 0, 1020, false, "t.s:7: Warning: operand out of domain (6 is not a multiple of 4)\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_in_child([&] {
      if (c.error)
        korvo_bad_value_out_of_range("operand", c.value, c.min, c.max, "t.s", 7);
      else
        korvo_warn_value_out_of_range("operand", c.value, c.min, c.max, "t.s", 7);
    });
    EXPECT_EQ(r.err, std::string("t.s: Assembler messages:\n") + c.text) << c.value;
  }
  const auto no_noun = run_in_child([] { korvo_bad_value_out_of_range(nullptr, 9, 0, 3, "t.s", 1); });
  // The two spaces after "Error:" are one from the prefix and one from the format, whose noun is
  // empty.
  EXPECT_EQ(no_noun.err,
            "t.s: Assembler messages:\nt.s:1: Error:  out of range (9 is not between 0 and 3)\n");
  // Inside a range whose maximum has no step to speak of: an internal error.
  const auto no_step = run_in_child([] { korvo_bad_value_out_of_range("x", 1, 0, 1, "t.s", 1); });
  EXPECT_EQ(no_step.status, 1);
  // The heading has no file name although "t.s" was passed: korvo_abort asks for the current
  // position, and this child has set none.
  EXPECT_EQ(no_step.err,
            "Assembler messages:\nInternal error, aborting at "
            "/amiga/Morlane/tarvik/repo/vemra/messages line 367 in "
            "korvo_internal_value_out_of_range\nPlease report this bug.\n");
}

TEST(MessagesTest, FatalAndInternalErrors) {
  const auto fatal = run_in_child([] {
    new_logical_line("f.s", 5);
    korvo_fatal("cannot go on: %d", 42);
  });
  // The status comes from xexit(EXIT_FAILURE) inside korvo_fatal.
  EXPECT_EQ(fatal.status, 1);
  EXPECT_EQ(fatal.err, "f.s: Assembler messages:\nf.s:5: Fatal error: cannot go on: 42\n");

  const auto assertion = run_in_child([] { korvo_assert("/src/x", 10, "f"); });
  EXPECT_EQ(assertion.status, 1);
  EXPECT_EQ(assertion.err,
            "Assembler messages:\nInternal error!\nAssertion failure in f at /src/x line 10.\n"
            "Please report this bug.\n");
  // A null function name selects the shorter wording without "in".
  const auto no_function = run_in_child([] { korvo_assert("/src/x", 11, nullptr); });
  EXPECT_EQ(no_function.err,
            "Assembler messages:\nInternal error!\nAssertion failure at /src/x line 11.\n"
            "Please report this bug.\n");
  const auto abort_plain = run_in_child([] { korvo_abort("/src/y", 12, nullptr); });
  EXPECT_EQ(abort_plain.status, 1);
  EXPECT_EQ(abort_plain.err,
            "Assembler messages:\nInternal error, aborting at /src/y line 12\n"
            "Please report this bug.\n");
  const auto via_macro = run_in_child([] { vemra_assert(1 + 1 == 3, "/src/z"); });
  EXPECT_EQ(via_macro.status, 1);
  // Inside a lambda __func__ is "operator()". The search stops before the line number, which
  // __LINE__ changes whenever this file is edited.
  EXPECT_NE(via_macro.err.find("Assertion failure in operator() at /src/z line "),
            std::string::npos)
      << via_macro.err;
}

TEST(MessagesTest, SprintValue) {
  // Exactly enough for the longest value: 20 characters and the NUL.
  char buf[21];
  // Written as a subtraction because 9223372036854775808 does not fit in a long long literal.
  sprint_value(buf, -9223372036854775807LL - 1);
  EXPECT_STREQ(buf, "-9223372036854775808");
  sprint_value(buf, 42);
  EXPECT_STREQ(buf, "42");
}

}  // namespace
