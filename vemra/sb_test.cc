// The string buffer: growth sizes, appends, the skip helpers, termination
// and the scrubbed append.

#include "vemra/sb.h"

#include <gtest/gtest.h>

#include <string>

#include "vemra/app.h"

namespace {

// Drives the buffer through its public calls and compares both the bytes and the len and max
// fields. Contents are copied by length, not up to a NUL, so embedded zero bytes take part in the
// comparison.
std::string contents(const sb& b) { return std::string(b.data, b.len); }

TEST(SbTest, GrowsThroughPowersOfTwoLessOverhead) {
  sb b;
  sb_new(&b);
  EXPECT_EQ(b.max, 47u);
  for (int i = 0; i < 48; i++) sb_add_char(&b, 'x');
  // The 48th byte needs 48 + 17 = 65, so the block becomes 128 and max 128 - 17 = 111.
  EXPECT_EQ(b.max, 111u);
  const std::string more(112, 'y');
  sb_add_buffer(&b, more.data(), more.size());
  EXPECT_EQ(b.max, 239u);
  EXPECT_EQ(b.len, 160u);
  EXPECT_EQ(contents(b), std::string(48, 'x') + more);
  sb_kill(&b);
}

TEST(SbTest, AppendsKeepNulBytes) {
  sb a, b;
  sb_new(&a);
  sb_build(&b, 0);
  sb_add_string(&a, "ab");
  // The length is passed explicitly because sb_add_string would stop at the leading NUL.
  sb_add_buffer(&a, "\0c", 2);
  sb_add_sb(&b, &a);
  sb_add_char(&b, 'd');
  EXPECT_EQ(contents(b), std::string("ab\0cd", 5));
  sb_reset(&b);
  EXPECT_EQ(b.len, 0u);
  sb_kill(&a);
  sb_kill(&b);
}

TEST(SbTest, TerminateAnEmptyBuffer) {
  sb b;
  sb_new(&b);
  EXPECT_STREQ(sb_terminate(&b), "");
  EXPECT_EQ(b.len, 0u);
  // Terminating left len at 0, so this append overwrites the NUL instead of following it.
  sb_add_string(&b, "abc");
  EXPECT_STREQ(sb_terminate(&b), "abc");
  EXPECT_EQ(b.len, 3u);
  sb_kill(&b);
}

TEST(SbTest, SkipWhiteAndComma) {
  struct {
    const char* text;
    uint64_t from;
    uint64_t white;
    uint64_t comma;
  } cases[] = {
      {"  ,  x", 0, 2, 5},
      {"x", 0, 0, 0},
      {"\t \t", 0, 3, 3},
      {"a, b", 1, 1, 3},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    sb b;
    sb_new(&b);
    sb_add_string(&b, c.text);
    EXPECT_EQ(sb_skip_white(c.from, &b), c.white) << c.text;
    EXPECT_EQ(sb_skip_comma(c.from, &b), c.comma) << c.text;
    sb_kill(&b);
  }
}

TEST(SbTest, ScrubbedAppendMayGrowPastTheSource) {
  do_scrub_begin(0);
  // A line marker comes out longer than it went in.
  sb src, dst;
  sb_new(&src);
  sb_build(&dst, 0);
  sb_add_string(&src, "# 7\n");
  // The 4 source bytes become 13, while each scrubber run gets room for only 4, so one run cannot
  // deliver them all.
  sb_scrub_and_add_sb(&dst, &src);
  EXPECT_EQ(contents(dst), "\t.linefile 7\n");
  sb_reset(&src);
  sb_add_string(&src, "  lwz  r3, 8(r1)  # load\n");
  // The bar marks where the second append must start.
  sb_add_string(&dst, "|");
  sb_scrub_and_add_sb(&dst, &src);
  EXPECT_EQ(contents(dst), "\t.linefile 7\n| lwz r3,8(r1)\n");
  sb_kill(&src);
  sb_kill(&dst);
}

}  // namespace
