// The scrubber: the normalisation rules, the end-of-input repairs and their
// warnings, and the guarantee that neither the size of the output room nor
// the places where the source splits its blocks changes the result.

#include "vemra/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vemra/config/tc-ppc.h"

namespace {

// The source: input handed out in blocks that end at the cut offsets.
struct feed_state {
  // Invariant: pos never exceeds text.size(), because feed_get advances it only by what it copied.
  std::string text;
  // Offsets into text, in no required order. A cut at 0 or at the text's size has no effect.
  std::vector<size_t> cuts;
  size_t pos;
};
// Global because scrub_source_fn is a plain function pointer with no context argument, so feed_get
// has nowhere else to find its input.
feed_state feed;

// Each call stops at the nearest cut ahead of pos, at the end of the text, or after size bytes,
// whichever comes first. With ten bytes of text and a cut at 4, a large size gives reads of 4, 6
// and then 0.
size_t feed_get(char* buf, size_t size) {
  size_t end = feed.text.size();
  // Only cuts strictly beyond pos count. A cut equal to pos would give an empty read, which the
  // scrubber takes for the end of input.
  for (size_t cut : feed.cuts)
    if (cut > feed.pos && cut < end) end = cut;
  const size_t n = std::min(size, end - feed.pos);
  feed.text.copy(buf, n, feed.pos);
  feed.pos += n;
  return n;
}

// Warnings are part of the comparison, so a run that repeats or loses one differs even when its
// output text is the same.
struct scrub_result {
  std::string out;
  std::vector<std::string> warnings;
  bool operator==(const scrub_result& o) const { return out == o.out && warnings == o.warnings; }
};

// Picks the warnings out of captured stderr and strips their 9-character prefix; lines without the
// prefix are dropped. A last line that lacks its newline still counts.
std::vector<std::string> warning_lines(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    if (line.rfind("Warning: ", 0) == 0) lines.push_back(line.substr(9));
    start = end + 1;
  }
  return lines;
}

// Scrubs text from a clean state, calling again until the scrubber says
// the input is exhausted, as the file reader does.
scrub_result scrub(const std::string& text, std::vector<size_t> cuts, size_t room) {
  // Replaces the whole feed, so nothing left unread by an earlier run can reach this one.
  feed = {text, std::move(cuts), 0};
  // Pushing sets the current state aside and starts a clean one; the matching pop below puts it
  // back, so successive runs can't influence each other.
  scrub_state* outer = app_push();
  scrub_result result;
  std::vector<char> buf(room);
  testing::internal::CaptureStderr();
  // The bound turns a scrubber that never reports the end into a wrong result instead of a hang.
  // It leaves ample space for room 1, where every output byte takes a call of its own.
  for (int calls = 0; calls < 100000; calls++) {
    const int64_t n = do_scrub_chars(feed_get, buf.data(), room);
    EXPECT_GE(n, 0);
    EXPECT_LE(static_cast<size_t>(n), room);
    if (n <= 0) break;
    result.out.append(buf.data(), static_cast<size_t>(n));
  }
  result.warnings = warning_lines(testing::internal::GetCapturedStderr());
  app_pop(outer);
  return result;
}

// The reference run: no cuts, and a room far larger than any output in the table.
scrub_result scrub(const std::string& text) { return scrub(text, {}, 65536); }

class ScrubTest : public testing::Test {
 protected:
  // Rebuilt before every test, since the class table is global and SolarisCommentCharacter changes
  // it.
  void SetUp() override { do_scrub_begin(0); }
};

struct scrub_case {
  const char* name;
  std::string in;
  std::string out;
  std::vector<std::string> warnings;
};

const char not_at_end[] = "end of file not at end of a line; newline inserted";

const std::vector<scrub_case>& cases() {
  // Built once, on the first call. In "block comment keeps the line count" the newline inside the
  // comment comes out after the statement, so two input lines still give two output lines. In the
  // character constant rows the number is the character's code, such as 97 for 'a.
  static const std::vector<scrub_case> table = {
      {"indented instruction and comment", "  lwz  r3, 8(r1)  # load\n", " lwz r3,8(r1)\n", {}},
      {"label and instruction", "label:  addi r3,r3,1\n", "label:addi r3,r3,1\n", {}},
      {"blank before the colon", "label : nop\n", "label:nop\n", {}},
      {"assignment", "a = b + c\n", "a =b+c\n", {}},
      {"two words", "foo bar\n", "foo bar\n", {}},
      {"tabs and operators", "\t.long\tfoo + 4 , bar\n", " .long foo+4,bar\n", {}},
      {"separator", "nop ; nop\n", "nop; nop\n", {}},
      {"blank before a backslash", " op x \\y\n", " op x \\y\n", {}},
      {"character constant", "li r3,'a\n", "li r3,97\n", {}},
      {"escaped character constant", "li r3,'\\n'\n", "li r3,10\n", {}},
      {"digit constant", "li r3,'5\n", "li r3,53\n", {}},
      {"line marker", "# 33 \"file.s\" 2\n", "\t.linefile 33\"file.s\"2\n", {}},
      {"indented hash is a comment", "  # 33 x\n", " \n", {}},
      {"block comment keeps the line count", "x: /* one\ntwo */ nop\n", "x:nop\n\n", {}},
      {"string continuation", ".ascii \"a  b\\\nd\"\n", ".ascii \"a  b\\\\nd\"\n\n", {}},
      {"last line without newline", "nop", "nop\n", {not_at_end}},
      {"trailing blanks at the end", "nop   ", "nop", {}},
      {"open string at the end", ".string \"abc", ".string \"abc\"\n",
       {"end of file in string; '\"' inserted"}},
      {"open short string at the end", ".string \"ab", ".string \"ab\"\n",
       {"end of file in string; '\"' inserted"}},
      {"character constant at the end", ".byte 'd", ".byte 100\n", {not_at_end}},
      {"apostrophe at the end", ".byte '", ".byte 0\n",
       {"end of file after a one-character quote; \\0 inserted", not_at_end}},
      {"escape at the end", ".byte '\\", ".byte 92\n",
       {"end of file in escape character", not_at_end}},
      {"open block comment", "/* never closed", "", {"end of file in multiline comment"}},
      {"line comment at the end", "# comment", "\n", {"end of file in comment; newline inserted"}},
      {"escape in a string at the end", ".ascii \"a\\", ".ascii \"a\\\"\n",
       {"end of file in string; '\"' inserted"}},
      {"exclamation mark is ordinary", "nop ! c\n", "nop !c\n", {}},
      {"slash in operands", "x a / b\n", "x a/b\n", {}},
      {"slash after the first word", "a / b\n", "a/ b\n", {}},
      {"string after a symbol", " .ascii x \"y z\"\n", " .ascii x \"y z\"\n", {}},
      {"long names", "  some_long_symbol_name another_long_name,third\n",
       " some_long_symbol_name another_long_name,third\n", {}},
  };
  return table;
}

TEST_F(ScrubTest, Cases) {
  for (const scrub_case& c : cases()) {
    const scrub_result r = scrub(c.in);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
  }
}

// Runs every case with each single cut and each small room, then with one-byte blocks, and
// compares with the uncut run. This reaches states where the output fills or the input ends in the
// middle of a token, comment or escape.
TEST_F(ScrubTest, OutputDoesNotDependOnRoomOrBlocks) {
  for (const scrub_case& c : cases()) {
    const scrub_result whole = scrub(c.in);
    // Goes past the full output size, so both the exact fit and a little spare room are tried. For
    // "nop\n" that means rooms 1 to 6.
    const size_t max_room = c.out.size() + 2;
    for (size_t cut = 0; cut <= c.in.size(); cut++) {
      for (size_t room = 1; room <= max_room; room++) {
        const scrub_result r = scrub(c.in, {cut}, room);
        // ASSERT rather than EXPECT, so the first mismatch ends the test instead of being repeated
        // for the remaining combinations.
        ASSERT_EQ(r, whole) << c.name << ": cut " << cut << ", room " << room << ": \"" << r.out
                            << "\"";
      }
    }
    // A cut after each byte makes every read return one byte: "nop\n" gets cuts 1, 2 and 3, hence
    // four reads.
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < c.in.size(); i++) every_byte.push_back(i);
    for (size_t room = 1; room <= max_room; room++)
      ASSERT_EQ(scrub(c.in, every_byte, room), whole) << c.name << ": one-byte blocks, room " << room;
  }
}

TEST_F(ScrubTest, SolarisCommentCharacter) {
  // do_scrub_begin takes the comment characters from this global, so each change to it needs
  // another call before it shows in the class table.
  const char* saved = ppc_comment_chars;
  ppc_comment_chars = "#!";
  do_scrub_begin(0);
  EXPECT_EQ(scrub("nop ! c\n").out, "nop\n");
  EXPECT_EQ(scrub("a,b!c\n").out, "a,b\n");
  ppc_comment_chars = saved;
  do_scrub_begin(0);
  // Shows that the rebuild also clears a class: with the default characters back, '!' no longer
  // starts a comment.
  EXPECT_EQ(scrub("a,b!c\n").out, "a,b!c\n");
}

TEST_F(ScrubTest, ClassTable) {
  EXPECT_EQ(scrub_class_of('%'), SCRUB_CLASS_SYMBOL);
  EXPECT_EQ(scrub_class_of('['), SCRUB_CLASS_SYMBOL);
  // Bytes above 0x7f count as symbol characters; the unsigned char parameter keeps them from
  // becoming negative table indexes.
  EXPECT_EQ(scrub_class_of(0xe9), SCRUB_CLASS_SYMBOL);
  EXPECT_EQ(scrub_class_of('#'), SCRUB_CLASS_LINE_COMMENT);
  EXPECT_EQ(scrub_class_of(';'), SCRUB_CLASS_SEPARATOR);
  EXPECT_EQ(scrub_class_of('/'), SCRUB_CLASS_SLASH);
  EXPECT_EQ(scrub_class_of('\r'), SCRUB_CLASS_WHITESPACE);
  EXPECT_EQ(scrub_class_of('\0'), SCRUB_CLASS_NONE);
  EXPECT_EQ(scrub_class_of('!'), SCRUB_CLASS_NONE);
}

TEST_F(ScrubTest, ProcessEscape) {
  // The last pair covers a letter with no special meaning, which comes back unchanged.
  const std::pair<int, int> table[] = {{'b', 8},  {'f', 12},   {'n', 10},  {'r', 13},
                                       {'t', 9},  {'"', '"'},  {'\'', '\''}, {'x', 'x'}};
  for (const auto& [ch, value] : table) EXPECT_EQ(process_escape(ch), value) << char(ch);
}

// A nested source starts clean, and the interrupted one resumes where its
// room filled, with its unread input.
TEST_F(ScrubTest, PushAndPopAroundANestedSource) {
  // Keeps this test's half-finished runs apart from the state that other tests see.
  scrub_state* outer = app_push();
  feed = {"abc  def\n", {}, 0};
  char buf[64];
  // The source hands over all nine bytes in one read, but only "abc " fits in the room. The rest
  // now exists only inside the scrubber.
  ASSERT_EQ(do_scrub_chars(feed_get, buf, 4), 4);
  std::string first(buf, 4);

  scrub_state* saved = app_push();
  feed = {"x:  y\n", {}, 0};
  std::string nested;
  for (int64_t n; (n = do_scrub_chars(feed_get, buf, sizeof buf)) > 0;)
    nested.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(nested, "x:y\n");
  app_pop(saved);

  // The source is empty from here on, so "def\n" can come only from the input that app_push saved
  // and app_pop restored.
  feed = {"", {}, 0};
  for (int64_t n; (n = do_scrub_chars(feed_get, buf, sizeof buf)) > 0;)
    first.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(first, "abc def\n");
  // Pops go in the reverse order of the pushes: the nested state was released above, the outer one
  // last.
  app_pop(outer);
}

}  // namespace
