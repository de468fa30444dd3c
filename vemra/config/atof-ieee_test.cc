// IEEE packing of floating literals: the words atof_ieee gives (rounding of
// ties away from zero, denormals, overflow and underflow as errors, the
// letters it takes), ieee_md_atof's byte orders, and the float directives'
// bytes in korvo's objects next to llvm-mc's.
#include "vemra/config/atof-ieee.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vemra/config/tc-ppc.h"
#include "vemra/expr.h"
#include "vemra/korvo-test-support.h"
#include "vemra/read.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::run_in_child;
using korvo_test::scratch_dir;

// The length of words also sets how much of the result is compared. The refused letters list all
// six words, since the invalid pattern fills the whole buffer; the others list just the words of
// their format.
struct ieee_case {
  const char* text;
  int type;
  const char* words;  // hex, four digits a word
  bool error;         // "cannot create floating-point number"
};

// The rows sit close to the limits. 16777217 is 2^24 + 1 and 9007199254740993 is 2^53 + 1, each
// one bit too long for its format and so an exact tie. 1e-46 and 1e-324 lie below half the
// smallest denormal, where rounding up no longer helps. The invalid pattern carries no sign, so
// -1e309 gives the same words as 1e309.
const ieee_case ieee_cases[] = {
    {"1.5", 'f', "3fc00000", false},
    {"1.5", 'd', "3ff8000000000000", false},
    {"+001.5", 'D', "3ff8000000000000", false},
    {"-0.0", 'd', "8000000000000000", false},
    {"0", 'd', "0000000000000000", false},
    {"nan", 'd', "7fffffffffffffff", false},
    {"NaN", 'R', "7fffffffffffffff", false},
    {"-nan", 'd', "7fffffffffffffff", false},
    {"nan", 'f', "7fffffff", false},
    {"inf", 'd', "7ff0000000000000", false},
    {"+Infinity", 'r', "7ff0000000000000", false},
    {"-inf", 'd', "fff0000000000000", false},
    {"inf", 'S', "7f800000", false},
    {"-inf", 's', "ff800000", false},
    {"0.1", 'd', "3fb999999999999a", false},
    {"0.1", 'f', "3dcccccd", false},
    // Exact ties go away from zero.
    {"16777217", 'f', "4b800001", false},
    {"-16777217", 'f', "cb800001", false},
    {"9007199254740993", 'd', "4340000000000001", false},
    {"12500e-2", 'd', "405f400000000000", false},
    {"3.4028234e38", 'f', "7f7fffff", false},
    {"1.7976931348623157e308", 'd', "7fefffffffffffff", false},
    // Denormals down to the smallest, which the half below it rounds to.
    {"1e-310", 'd', "000012688b70e62b", false},
    {"4.9406564584124654e-324", 'd', "0000000000000001", false},
    {"2.4703282292062328e-324", 'd', "0000000000000001", false},
    {"1.17549435e-38", 'f', "00800000", false},
    {"1e-40", 'f', "000116c2", false},
    {"1.4e-45", 'f', "00000001", false},
    {"2.2250738585072014e-308", 'd', "0010000000000000", false},
    // Too large, too small, beyond the tables.
    {"1e309", 'd', "7fffffffffffffff", true},
    {"-1e309", 'd', "7fffffffffffffff", true},
    {"1e39", 'f', "7fffffff", true},
    {"1e-400", 'd', "7fffffffffffffff", true},
    {"1e-324", 'd', "7fffffffffffffff", true},
    {"1e-46", 'f', "7fffffff", true},
    {"1e9999", 'd', "7fffffffffffffff", true},
    // Letters it refuses: the extended and packed formats, and others.
    {"1.5", 'x', "7fffffffffffffffffffffff", true},
    {"1.5", 'p', "7fffffffffffffffffffffff", true},
    {"1.5", 'q', "7fffffffffffffffffffffff", true},
};

// Prints word 0 first and each word as a number, so the text does not depend on the host's byte
// order.
std::string hex_words(const littlenum* words, int n) {
  std::string out;
  char buf[8];
  for (int i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "%04x", words[i]);
    out += buf;
  }
  return out;
}

// Each row runs in a child process, which keeps its messages apart from those of the other rows.
// The child prints the words, the rest of the text and a flag for a non-null result, with a bar
// between them.
TEST(AtofIeee, GivesTheseWords) {
  for (const ieee_case& c : ieee_cases) {
    SCOPED_TRACE(c.text + std::string(" as ") + static_cast<char>(c.type));
    const korvo_test::run_result r = run_in_child([&] {
      // atof_ieee takes a pointer to writable text, so the literal is copied together with its
      // terminating null.
      std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
      littlenum out[max_precision];
      // A word that the conversion fails to write shows up as 5555 rather than as whatever was on
      // the stack.
      memset(out, 0x55, sizeof out);
      char* after = atof_ieee(text.data(), c.type, out);
      printf("%s|%s|%d", hex_words(out, static_cast<int>(strlen(c.words) / 4)).c_str(),
             after != nullptr ? after : "", after != nullptr);
      // Output to something other than a terminal is usually held in a buffer, so it is pushed out
      // before the child ends.
      fflush(stdout);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('|')), c.words);
    const bool has_error = r.err.find("cannot create floating-point number") != std::string::npos;
    EXPECT_EQ(has_error, c.error) << r.err;
    const bool refused_letter = strchr("xpq", c.type) != nullptr;
    // The flag is the last character, which lets the check ignore how much text follows the
    // number. A null result is demanded only for refused letters and 1e9999, which stop before
    // packing. Other range errors arise in gen_to_words, after the text was read, and their flag
    // is not checked.
    if (!c.error) EXPECT_EQ(r.out.substr(r.out.size() - 2), "|1");
    if (refused_letter || std::string(c.text).find("9999") != std::string::npos)
      EXPECT_EQ(r.out.substr(r.out.size() - 2), "|0");
  }
}

// atof_ieee borrows the global flonum while it works, and an expression may still need the value
// there. Recognizable contents are planted first and looked for afterwards.
TEST(AtofIeee, LeavesTheExpressionsFloatAsItWas) {
  littlenum before[4] = {1, 2, 3, 4};
  const flonum saved = generic_floating_point_number;
  generic_floating_point_number = {before, before + 3, before + 3, 9, '-'};
  char text[] = "2.5 rest";
  littlenum words[max_precision];
  EXPECT_STREQ(atof_ieee(text, 'd', words), " rest");
  EXPECT_EQ(generic_floating_point_number.low, before);
  EXPECT_EQ(generic_floating_point_number.exponent, 9);
  EXPECT_EQ(generic_floating_point_number.sign, '-');
  // The planted value points into a local array, so the earlier one must return before the test
  // ends.
  generic_floating_point_number = saved;
}

// The byte order within a word follows the target, while the order of the words follows the last
// argument. The two are set to agree in both halves, as a real caller would need for a proper big
// or little value.
TEST(IeeeMdAtof, StoresTheWordsInEitherOrderAndRefusesOtherLetters) {
  char text[] = "1.5,2";
  const int saved_endian = target_big_endian;
  char* const saved_cursor = input_line_pointer;
  unsigned char out[8];
  int size = -1;
  target_big_endian = 1;
  input_line_pointer = text;
  EXPECT_EQ(ieee_md_atof('d', reinterpret_cast<char*>(out), &size, true), nullptr);
  EXPECT_EQ(size, 8);
  EXPECT_STREQ(input_line_pointer, ",2");
  const unsigned char big[] = {0x3f, 0xf8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(out, big, 8), 0);

  target_big_endian = 0;
  input_line_pointer = text;
  EXPECT_EQ(ieee_md_atof('f', reinterpret_cast<char*>(out), &size, false), nullptr);
  EXPECT_EQ(size, 4);
  // 1.5 as a single is the words 3fc0 0000. Little-endian output stores the second word first and
  // then the low byte of 3fc0, which gives 00 00 c0 3f.
  const unsigned char little[] = {0, 0, 0xc0, 0x3f};
  EXPECT_EQ(memcmp(out, little, 4), 0);

  // F, s and r are letters atof_ieee itself would take, but ieee_md_atof is narrower and must
  // refuse them too.
  for (const int letter : {'F', 's', 'r', 'x', 'X', 'e', 'p', 'q'}) {
    input_line_pointer = text;
    // Starting from -1 shows that the refusal really writes the 0.
    size = -1;
    const char* message = ieee_md_atof(letter, reinterpret_cast<char*>(out), &size, true);
    ASSERT_NE(message, nullptr) << static_cast<char>(letter);
    EXPECT_STREQ(message, "Unrecognized or unsupported floating point constant");
    EXPECT_EQ(size, 0);
    EXPECT_EQ(input_line_pointer, text);
  }
  target_big_endian = saved_endian;
  input_line_pointer = saved_cursor;
}

// The operands are ones on which both assemblers agree. NaN is left to the next test because the
// patterns differ.
TEST(FloatDirectives, GiveLlvmMcsBytes) {
  scratch_dir dir;
  const std::string source =
      ".data\n"
      ".float 1.5, -0.0, 0.1, inf, -inf, 12500e-2, 3.4028234e38, 1e-40\n"
      ".double 1.5, -0.0, 0.1, inf, -inf, 12500e-2, 1e-310, 2.2250738585072014e-308\n"
      ".single 2.75\n.dc.s 0.5\n.dc.d 0.25\n";
  const write_test::assembly a = write_test::assemble(dir, source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  const write_test::object_dump reference = write_test::llvm_mc(dir, source);
  // A failed reference run is caught here, before its bytes are used as the expected result.
  ASSERT_EQ(reference.error, "");
  EXPECT_EQ(a.object.bytes(".data"), reference.bytes(".data"));
}

TEST(FloatDirectives, NotANumberIsTheAllOnesPattern) {
  // llvm-mc writes a quiet NaN with only the top mantissa bit.
  scratch_dir dir;
  // The minus sign has no effect on a NaN: gen_to_words sees no sign and gives 0x7fff followed by
  // 0xffff words in either format.
  const write_test::assembly a = write_test::assemble(dir, ".data\n.float nan\n.double -nan\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.object.bytes(".data"), "7fffffff7fffffffffffffff");
}

// An empty message means the source must assemble without output and give exactly these bytes.
// Otherwise the run must fail and its errors contain the message; the bytes are then not compared.
struct directive_case {
  const char* source;
  std::vector<std::string> args;
  const char* bytes;
  const char* message;
};

TEST(FloatDirectives, RoundTiesCutDigitsAndReportRange) {
  const directive_case cases[] = {
      {".float 16777217", {}, "4b800001", ""},
      // Single keeps 11 digits, double 21.
      {".float 1.00000000049999", {}, "3f800000", ""},
      {".float 1.0000000009", {}, "3f800000", ""},
      {".double 1.0000000000000000000009", {}, "3ff0000000000000", ""},
      // Above the tie 1 + 2^-53, but not within the first 21 digits.
      {".double 1.0000000000000001110223024625156540424", {}, "3ff0000000000000", ""},
      {".double 1.0000000000000001110300", {}, "3ff0000000000001", ""},
      {".double 1e309", {}, "7fffffffffffffff", "t.s:2: Error: cannot create floating-point number"},
      {".double 1e-400", {}, "7fffffffffffffff", "t.s:2: Error: cannot create floating-point number"},
      {".double 1e9999", {}, "", "t.s:2: Error: cannot create floating-point number"},
      {".float 1.5\n.double 1.5", {"-mlittle"}, "0000c03f000000000000f83f", ""},
      {".double 0d1.5", {}, "3ff8000000000000", ""},
  };
  for (const directive_case& c : cases) {
    SCOPED_TRACE(c.source);
    scratch_dir dir;
    const write_test::assembly a = write_test::assemble(dir, std::string(".data\n") + c.source + "\n", c.args);
    if (c.message[0] == '\0') {
      ASSERT_EQ(a.run.status, 0) << a.run.err;
      EXPECT_EQ(a.run.err, "");
      EXPECT_EQ(a.object.bytes(".data"), c.bytes);
    } else {
      EXPECT_EQ(a.run.status, 1);
      EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
    }
  }
}

// The number is parsed straight into the global flonum and packed afterwards, the two halves that
// atof_ieee otherwise does in one call. It runs in a child, so the changed global does not reach
// other tests.
TEST(FloatOperands, AreReadIntoTheExpressionsFloat) {
  // 0d1.5 in an expression keeps its value for whoever packs it.
  const korvo_test::run_result r = run_in_child([] {
    char text[] = "0d1.5e3";
    char* const saved = input_line_pointer;
    // The parser is given the digits only, so the two characters of the 0d prefix are stepped
    // over.
    input_line_pointer = text + 2;
    char* cursor = input_line_pointer;
    (void)atof_generic(&cursor, ".", "eE", &generic_floating_point_number);
    littlenum words[max_precision];
    // Four words with 11 exponent bits make a double. 1500 is 1.46484375 times 2^10, so the
    // exponent is 1023 + 10 = 0x409 and the mantissa begins with 77, giving 4097 7000.
    gen_to_words(words, 4, 11);
    printf("%s", hex_words(words, 4).c_str());
    input_line_pointer = saved;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4097700000000000");
}

}  // namespace
