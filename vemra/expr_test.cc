// Expressions: operands, constants of every radix, bignums, operators by
// this assembler's ranks, folding while reading, and later folding.
//
// The constant rows are checked twice: against the values written here,
// and against llvm-mc, which assembles the same texts as .quad data. Where
// LLVM refuses a text or gives another answer by design (division by zero,
// over-long shifts, underscore bignums, "!!"), the row says so and only
// this system's own answer is checked.
#include "vemra/expr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vemra/core-test-support.h"
#include "vemra/korvo-test-support.h"

namespace {

using core_test::core_fixture;
using core_test::parsed;

// GoogleTest constructs a new object of this class for each TEST_F. It adds nothing to
// core_fixture and serves to group the tests under one name.
class Expr : public core_fixture {};

// The two counts are exact, so a row with 0 and 0 also claims that the text is read without any
// message. Values from 2^63 up are stored as the signed number with the same bits, which is why
// 18446744073709551615 appears as -1.
struct constant_row {
  const char* text;
  int64_t value;
  const char* rest;  // what the parser leaves unread
  int warnings;
  int errors;
  bool llvm;  // llvm-mc assembles the text to the same value
};

// In the rows using this text, negating 0x8000000000000000 modulo 2^64 gives the same bits again,
// and the quotient by -1 is that value once more. A plain signed division would overflow here and
// can trap.
constexpr int64_t int64_min = INT64_MIN;

// Worked values: "1<<2+1" is (1<<2)+1 = 5 and "3|1+1" is (3|1)+1 = 4, unlike C. "1!2" is 1 | ~2 =
// -3. Division truncates toward zero, so -7/2 is -3. The results for a zero divisor are those of a
// divisor of 1: 7/0 gives 7 and 7%0 gives 0. In "0x123456789_1" the first chunk moves up 32 bits
// and loses its top digit, leaving 0x2345678900000001; its two errors are the overlong chunk and
// the wrong number of chunks.
const constant_row constant_rows[] = {
    // Ranks: shifts bind like "*", "|" and "&" above "+", left to right.
    {"1+2*3", 7, "", 0, 0, true},
    {"1<<2+1", 5, "", 0, 0, true},
    {"6&3|8", 10, "", 0, 0, true},
    {"3|1+1", 4, "", 0, 0, true},
    {"100-30-20", 50, "", 0, 0, true},
    {"2*3%4", 2, "", 0, 0, true},
    {"2^7", 5, "", 0, 0, true},
    // Logical not, or-not, comparisons (all ones for true), logical operators.
    {"!1", 0, "", 0, 0, true},
    {"!0", 1, "", 0, 0, true},
    {"!5", 0, "", 0, 0, true},
    {"1!2", -3, "", 0, 0, true},
    {"3==3", -1, "", 0, 0, true},
    {"3<>4", -1, "", 0, 0, true},
    {"3!=4", -1, "", 0, 0, true},
    {"2<1", 0, "", 0, 0, true},
    {"-1<0", -1, "", 0, 0, true},
    {"3<=3", -1, "", 0, 0, true},
    {"4>=5", 0, "", 0, 0, true},
    {"5>4", -1, "", 0, 0, true},
    {"1 && 2", 1, "", 0, 0, true},
    {"0 || 3", 1, "", 0, 0, true},
    // Signed division and remainder, unsigned right shift.
    {"-7/2", -3, "", 0, 0, true},
    {"-7%2", -1, "", 0, 0, true},
    {"-1>>1", INT64_MAX, "", 0, 0, true},
    // Unary operators and radixes.
    {"-1", -1, "", 0, 0, true},
    {"~0", -1, "", 0, 0, true},
    {"0b101", 5, "", 0, 0, true},
    {"0x1f", 31, "", 0, 0, true},
    {"011", 9, "", 0, 0, true},
    {"18446744073709551615", -1, "", 0, 0, true},
    {"12345678901234567890", static_cast<int64_t>(12345678901234567890ull), "", 0, 0, true},
    {"(1+2)*3", 9, "", 0, 0, true},
    {"[1+2]*3", 9, "", 0, 0, false},
    // The system's own answers.
    {"6!!3", 5, "", 0, 0, false},
    {"7/0", 7, "", 1, 0, false},
    {"7%0", 0, "", 1, 0, false},
    {"1<<64", 0, "", 1, 0, false},
    {"1<<-1", 0, "", 1, 0, false},
    {"(-0x8000000000000000)/-1", int64_min, "", 0, 0, false},
    {"(-0x8000000000000000)%-1", 0, "", 0, 0, false},
    {"0x1_0", 0x100000000, "", 0, 1, false},
    {"0x1_2", 0x100000002, "", 0, 1, false},
    {"0x123456789_1", 0x2345678900000001, "", 0, 2, false},
    {"1 +", 1, "", 1, 0, false},
    // Where a number stops.
    {"0", 0, "", 0, 0, true},
    {"0,", 0, ",", 0, 0, false},
    {"0)", 0, ")", 0, 0, false},
    {"0x", 0, "", 0, 0, false},
    {"08", 0, "8", 0, 0, false},
    {"0x1g", 1, "g", 0, 0, false},
    {"12a", 12, "a", 0, 0, false},
    {"1.5", 1, ".5", 0, 0, false},
    {"0b2", 0, "2", 0, 0, false},
    // Character constants: the next byte, unescaped, sign-extended; the
    // statement's end is never taken.
    {"'a", 97, "", 0, 0, false},
    {"'\xe9", -23, "", 0, 0, false},
    {"'\\n", 92, "n", 0, 0, false},
    {"'", 0, "", 0, 0, false},
    {"'\n", 0, "\n", 0, 0, false},
    {"';", 0, ";", 0, 0, false},
    {"1+'", 1, "", 0, 0, false},
};

TEST_F(Expr, ConstantRowsGiveTheirValueKindAndAbsoluteSection) {
  for (const constant_row& row : constant_rows) {
    // The checks below don't stop at a failure, so the trace is what ties a failed one to its row.
    SCOPED_TRACE(row.text);
    const parsed p = parse(row.text);
    EXPECT_EQ(p.e.op, OP_CONSTANT);
    EXPECT_EQ(p.e.add_number, row.value);
    EXPECT_EQ(p.section, obx_abs_section_ptr);
    EXPECT_EQ(p.rest, row.rest);
    EXPECT_EQ(p.warnings, row.warnings) << p.messages;
    EXPECT_EQ(p.errors, row.errors) << p.messages;
  }
}

// The rows marked for LLVM become one source file with a .quad line each. It is assembled, reduced
// to the raw bytes of .text, and compared eight bytes at a time with what parse() gave for the
// same texts.
TEST_F(Expr, ConstantRowsAgreeWithLlvmMcQuadData) {
  korvo_test::scratch_dir dir;
  std::string source;
  std::vector<int64_t> expected;
  for (const constant_row& row : constant_rows) {
    // Skipped rows leave no gap in the output, so the row number in a failure message below counts
    // the marked rows and is not an index into constant_rows.
    if (!row.llvm) continue;
    source += std::string(".quad ") + row.text + "\n";
    // The parser's result is kept here, not the value column; the test above ties the two
    // together. A wrong value column therefore shows up there and not in this test.
    expected.push_back(parse(row.text).e.add_number);
  }
  dir.write("q.s", source);
  // The source has no section directive, so the data lands in .text, the section extracted below.
  // The triple names a big-endian target, which fixes the byte order the decoding loop relies on.
  const korvo_test::run_result mc =
      korvo_test::run_program(dir.path(), korvo_test::llvm_tool("llvm-mc"),
                              {"-triple=powerpc-unknown-linux-gnu", "-filetype=obj", "q.s", "-o",
                               "q.o"});
  ASSERT_EQ(mc.status, 0) << mc.err;
  const korvo_test::run_result copy = korvo_test::run_program(
      dir.path(), korvo_test::llvm_tool("llvm-objcopy"),
      {"-O", "binary", "--only-section=.text", "q.o", "q.bin"});
  ASSERT_EQ(copy.status, 0) << copy.err;
  const std::string bytes = dir.read("q.bin");
  // This has to be a fatal check, because the loop indexes bytes up to expected.size() * 8.
  ASSERT_EQ(bytes.size(), expected.size() * 8);
  for (size_t i = 0; i < expected.size(); ++i) {
    uint64_t v = 0;
    // Most significant byte first, so 00 00 00 00 00 00 00 07 becomes 7. The cast to uint8_t keeps
    // a byte such as 0xff from being sign-extended and setting all the higher bits of v.
    for (size_t j = 0; j < 8; ++j) v = v << 8 | static_cast<uint8_t>(bytes[i * 8 + j]);
    EXPECT_EQ(static_cast<int64_t>(v), expected[i]) << "row " << i;
  }
}

TEST_F(Expr, WarningsAndErrorsOfConstantFoldingSayWhatHappened) {
  EXPECT_NE(parse("7/0").messages.find("Warning: division by zero"), std::string::npos);
  EXPECT_NE(parse("1<<64").messages.find(
                "Warning: shift count out of range (64 is not between 0 and 63)"),
            std::string::npos);
  // The count is printed as a signed number, so a negative one is not shown as a huge unsigned
  // value.
  EXPECT_NE(parse("1<<-1").messages.find("shift count out of range (-1 is not between 0 and 63)"),
            std::string::npos);
  // The "words" of these two messages are the 32-bit chunks between underscores, not 16-bit
  // littlenums: "0x1_0" has two of them where four are wanted.
  EXPECT_NE(parse("0x1_0").messages.find("a bignum with underscores must have exactly 4 words"),
            std::string::npos);
  const parsed long_chunk = parse("0x123456789_1");
  EXPECT_NE(long_chunk.messages.find(
                "a bignum with underscores may not have more than 8 hex digits in any word"),
            std::string::npos);
  EXPECT_NE(parse("1 +").messages.find("missing operand; zero assumed"), std::string::npos);
}

// -1 and ~0 have the same 64 bits, so the flag is the one thing that tells the two results apart.
TEST_F(Expr, UnaryMinusClearsTheUnsignedFlagAndComplementKeepsIt) {
  EXPECT_EQ(parse("-1").e.unsigned_flag, 0u);
  EXPECT_EQ(parse("~0").e.unsigned_flag, 1u);
  EXPECT_EQ(parse("5").e.unsigned_flag, 1u);
  // The left operand's flag survives folding.
  EXPECT_EQ(parse("-1+0").e.unsigned_flag, 0u);
}

// For a bignum, add_number holds the count of littlenums in use and the digits are in
// generic_bignum, least significant first. 2^64 therefore needs five: four zeros and a 1.
TEST_F(Expr, BignumsKeepTheirLittlenums) {
  struct row {
    const char* text;
    std::vector<littlenum> words;
  };
  // Each underscore chunk fills two littlenums, low half first, so 0x1_2_3_4 would take eight and
  // ends at seven without its top zero. 8^23 is 2^69; the fifth littlenum starts at bit 64, so it
  // holds 2^5 = 0x20.
  const row rows[] = {
      {"18446744073709551616", {0, 0, 0, 0, 1}},
      {"0x123456789abcdef01", {0xef01, 0xabcd, 0x6789, 0x2345, 0x1}},
      // Four chunks, the top one 1, its zero half dropped.
      {"0x1_2_3_4", {4, 0, 3, 0, 2, 0, 1}},
      // Octal digits beyond 64 bits: 8^23.
      {"0100000000000000000000000", {0, 0, 0, 0, 0x20}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const parsed p = parse(r.text);
    ASSERT_EQ(p.e.op, OP_BIG);
    ASSERT_EQ(p.e.add_number, static_cast<int64_t>(r.words.size()));
    // generic_bignum is shared storage that the next number may overwrite, so the digits are
    // compared before the loop parses another row.
    for (size_t i = 0; i < r.words.size(); ++i) EXPECT_EQ(generic_bignum[i], r.words[i]) << i;
  }
}

// The operand is 2^64, that is littlenums 0, 0, 0, 0, 1. Complementing gives four times 0xffff,
// then 0xfffe, then 0xffff up to the top; adding 1 carries through the first four, leaving them 0,
// and turns 0xfffe into 0xffff.
TEST_F(Expr, NegatedBignumIsItsTwosComplementOverTwentyLittlenums) {
  const parsed p = parse("-0x10000000000000000");
  ASSERT_EQ(p.e.op, OP_BIG);
  // The count grows from 5 to the full 20, because the sign bits of the result run through the
  // whole storage.
  ASSERT_EQ(p.e.add_number, bignum_littlenums);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(generic_bignum[i], 0) << i;
  for (int i = 4; i < bignum_littlenums; ++i) EXPECT_EQ(generic_bignum[i], 0xffff) << i;

  const parsed complemented = parse("~0x10000000000000000");
  ASSERT_EQ(complemented.e.add_number, bignum_littlenums);
  EXPECT_EQ(generic_bignum[0], 0xffff);
  EXPECT_EQ(generic_bignum[4], 0xfffe);

  // Logical not asks whether the number is zero, so its answer fits a constant and the bignum form
  // is dropped.
  const parsed negated_zero_test = parse("!0x10000000000000000");
  EXPECT_EQ(negated_zero_test.e.op, OP_CONSTANT);
  EXPECT_EQ(negated_zero_test.e.add_number, 0);
}

// The replaced operand still takes part in the folding: 0+1 and 1+0 both give 1. The wording
// separates bignums from floats, although both arrive as OP_BIG.
TEST_F(Expr, BignumOperandsOfBinaryOperatorsBecomeZeroWithAWarning) {
  const parsed left = parse("18446744073709551616+1");
  EXPECT_EQ(left.e.op, OP_CONSTANT);
  EXPECT_EQ(left.e.add_number, 1);
  EXPECT_NE(left.messages.find("left operand is a bignum; integer 0 assumed"), std::string::npos);
  const parsed right = parse("1+0d1.5");
  EXPECT_EQ(right.e.add_number, 1);
  EXPECT_NE(right.messages.find("right operand is a float; integer 0 assumed"), std::string::npos);
}

TEST_F(Expr, FloatLiteralsAreReadAndKeptAsBigValues) {
  const parsed p = parse("0d1.5e3");
  EXPECT_EQ(p.e.op, OP_BIG);
  // The sign of add_number tells the two kinds of OP_BIG apart: a positive count of littlenums for
  // a bignum, the negated type letter for a float. The letter is stored in lower case even when
  // the text has "0E".
  EXPECT_EQ(p.e.add_number, -'d');
  EXPECT_EQ(p.rest, "");
  EXPECT_EQ(generic_floating_point_number.sign, '+');
  EXPECT_EQ(parse("0E-2.5").e.add_number, -'e');

  const parsed negated = parse("-0d1.5");
  EXPECT_EQ(negated.e.op, OP_BIG);
  // The literal's value lives in the global generic_floating_point_number, so negation shows up
  // there and not in the expression. It has to be read before the next literal is parsed.
  EXPECT_EQ(generic_floating_point_number.sign, '-');
  EXPECT_EQ(parse("-0dinf").e.op, OP_BIG);
  // Infinity has its own sign letters: negating it gives 'N', not the '-' of an ordinary number.
  EXPECT_EQ(generic_floating_point_number.sign, 'N');

  const parsed complemented = parse("~0d1.5");
  EXPECT_EQ(complemented.errors, 1);
  EXPECT_NE(complemented.messages.find("floating point number invalid"), std::string::npos);
  // After the error the operator is not folded away. The expression stays a complement whose
  // operand is an absolute symbol of value 0, so code that receives it must cope with OP_BIT_NOT
  // here and not expect a constant.
  EXPECT_EQ(complemented.e.op, OP_BIT_NOT);
  ASSERT_NE(complemented.e.add_symbol, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(complemented.e.add_symbol), obx_abs_section_ptr);
  EXPECT_EQ(S_GET_VALUE(complemented.e.add_symbol), 0u);
}

TEST_F(Expr, BadStartsAndBadOperandsAreReportedAndReadAsZero) {
  const parsed bad = parse("\"x");
  EXPECT_EQ(bad.e.op, OP_CONSTANT);
  EXPECT_EQ(bad.e.add_number, 0);
  // The offending character itself is consumed, so the reader moves on and does not meet the same
  // quote again.
  EXPECT_EQ(bad.rest, "x");
  EXPECT_NE(bad.messages.find("bad expression"), std::string::npos);

  const parsed open = parse("(1+2");
  // A missing bracket does not discard what was read inside: 1+2 still gives 3.
  EXPECT_EQ(open.e.add_number, 3);
  EXPECT_NE(open.messages.find("missing ')'"), std::string::npos);
  EXPECT_NE(parse("[1").messages.find("missing ']'"), std::string::npos);

  const parsed unary = parse("-");
  // A unary operator without an operand leaves the result absent, whereas the binary "1 +" in the
  // table assumes a zero and yields the constant 1.
  EXPECT_EQ(unary.e.op, OP_ABSENT);
  EXPECT_EQ(unary.warnings, 1);
  EXPECT_NE(unary.messages.find("Unary operator - ignored because bad operand follows"),
            std::string::npos);
  EXPECT_EQ(parse("").e.op, OP_ABSENT);
  EXPECT_EQ(parse(",").e.op, OP_ABSENT);
}

// Two-character operators must win over their one-character beginnings: "<<" is a shift, not a
// less-than. A length of 1 is reported even for OP_ILLEGAL and at the end of the text, so the
// length alone does not show that an operator was found.
TEST_F(Expr, OperatorsAreRecognisedWithTheirLength) {
  struct row {
    const char* text;
    expr_operator op;
    int length;
  };
  const row rows[] = {
      {"<<", OP_LSHIFT, 2}, {">>", OP_RSHIFT, 2}, {"<=", OP_LE, 2},  {">=", OP_GE, 2},
      {"<>", OP_NE, 2},     {"!=", OP_NE, 2},     {"==", OP_EQ, 2},  {"!!", OP_BIT_XOR, 2},
      {"&&", OP_LOGICAL_AND, 2}, {"||", OP_LOGICAL_OR, 2}, {"<", OP_LT, 1}, {">", OP_GT, 1},
      {"!", OP_BIT_OR_NOT, 1}, {"%", OP_MODULUS, 1}, {"&", OP_BIT_AND, 1}, {"*", OP_MULTIPLY, 1},
      {"+", OP_ADD, 1},     {"-", OP_SUBTRACT, 1}, {"/", OP_DIVIDE, 1}, {"^", OP_BIT_XOR, 1},
      {"|", OP_BIT_IOR, 1}, {"=", OP_ILLEGAL, 1},  {";", OP_ILLEGAL, 1}, {"", OP_ILLEGAL, 1},
      {"a", OP_ILLEGAL, 1},
  };
  for (const row& r : rows) {
    std::string text = r.text;
    input_line_pointer = text.data();
    int length = 0;
    EXPECT_EQ(operatorf(&length), r.op) << r.text;
    EXPECT_EQ(length, r.length) << r.text;
    // operatorf only looks ahead; a caller that accepts the operator has to advance the pointer by
    // the length itself.
    EXPECT_EQ(input_line_pointer, text.data()) << r.text;
  }
}

TEST_F(Expr, NamesBecomeSymbolsConstantsOrRegisters) {
  asm_symbol* five = symbol_new("five", obx_abs_section_ptr, 5, &zero_address_frag);
  symbol_table_insert(five);
  // The value of a symbol in reg_section is its register number.
  asm_symbol* r3 = symbol_new("r3", reg_section, 3, &zero_address_frag);
  symbol_table_insert(r3);

  const parsed normal = parse("five");
  EXPECT_EQ(normal.e.op, OP_CONSTANT);
  EXPECT_EQ(normal.e.add_number, 5);
  // Deferred mode keeps the reference to the symbol, while normal mode replaces an absolute symbol
  // by its value at once.
  const parsed deferred = parse("five", EXPR_MODE_DEFER);
  EXPECT_EQ(deferred.e.op, OP_SYMBOL);
  EXPECT_EQ(deferred.e.add_symbol, five);

  const parsed reg = parse("r3+1");
  EXPECT_EQ(reg.e.op, OP_REGISTER);
  // The addition is folded into the register number, 3+1 = 4, and the result remains a register.
  EXPECT_EQ(reg.e.add_number, 4);
  EXPECT_EQ(reg.section, reg_section);

  const parsed unknown = parse("foo+4");
  EXPECT_EQ(unknown.e.op, OP_SYMBOL);
  EXPECT_EQ(unknown.e.add_number, 4);
  EXPECT_STREQ(S_GET_NAME(unknown.e.add_symbol), "foo");
  EXPECT_EQ(unknown.section, obx_und_section_ptr);
  // Merely naming an unknown symbol enters it in the symbol table, so a later mention or
  // definition finds the same one.
  EXPECT_EQ(symbol_find("foo"), unknown.e.add_symbol);
  EXPECT_TRUE(symbol_used_p(unknown.e.add_symbol));

  const parsed flipped = parse("4+foo");
  EXPECT_EQ(flipped.e.op, OP_SYMBOL);
  // The operands are swapped, so a constant on the left gives the same symbol-plus-offset form as
  // "foo+4".
  EXPECT_EQ(flipped.e.add_symbol, unknown.e.add_symbol);
  EXPECT_EQ(flipped.e.add_number, 4);

  // "$" and "." begin names when a name character follows.
  EXPECT_STREQ(S_GET_NAME(parse("$x").e.add_symbol), "$x");
  EXPECT_STREQ(S_GET_NAME(parse(".x").e.add_symbol), ".x");
}

TEST_F(Expr, ProductOfASymbolKeepsTheSymbolAndMakesAnAbsoluteOperand) {
  asm_symbol* a = colon("a");
  const parsed p = parse("a*2");
  EXPECT_EQ(p.e.op, OP_MULTIPLY);
  EXPECT_EQ(p.e.add_symbol, a);
  // Operands of a kept operator are held as symbols, so the constant 2 is wrapped in a local
  // absolute symbol of value 2.
  ASSERT_NE(p.e.op_symbol, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(p.e.op_symbol), obx_abs_section_ptr);
  EXPECT_EQ(S_GET_VALUE(p.e.op_symbol), 2u);
  EXPECT_STREQ(S_GET_NAME(p.e.op_symbol), fake_label_name);
  EXPECT_TRUE(S_IS_LOCAL(p.e.op_symbol));
  // Neither operand can be folded later either: a is relocatable.
  EXPECT_EQ(p.section, text_section);
  const char* file = nullptr;
  unsigned line = 0;
  // Symbols made for expressions have their place of origin recorded, here the fixture's position
  // in the source. The ordinary label a has no such record, so the last call returns 0.
  EXPECT_EQ(expr_symbol_where(p.e.op_symbol, &file, &line), 1);
  EXPECT_STREQ(file, "t.s");
  EXPECT_EQ(line, 3u);
  EXPECT_EQ(expr_symbol_where(a, &file, &line), 0);
}

TEST_F(Expr, DifferenceOfLabelsIsConstantOnlyAcrossFixedFragments) {
  asm_symbol* a = colon("a");
  frag_more(6);
  // This fragment adds a variable part of 2 bytes repeated 3 times. Its size is already settled,
  // so the distance from a to b is 6 + 6 + 2 = 14, and a-b+1 is -13.
  frag_var(FRAG_FILL, 2, 2, 0, nullptr, 3, nullptr);
  frag_more(2);
  asm_symbol* b = colon("b");
  const parsed fixed = parse("b-a");
  EXPECT_EQ(fixed.e.op, OP_CONSTANT);
  EXPECT_EQ(fixed.e.add_number, 6 + 2 * 3 + 2);
  EXPECT_EQ(parse("a-b+1").e.add_number, -13);

  // The padding of an alignment depends on addresses not settled yet, so from here on a difference
  // across it must stay a subtraction for later folding.
  frag_align(3, 0, 0);
  asm_symbol* c = colon("c");
  const parsed relaxable = parse("c-a");
  EXPECT_EQ(relaxable.e.op, OP_SUBTRACT);
  EXPECT_EQ(relaxable.e.add_symbol, c);
  EXPECT_EQ(relaxable.e.op_symbol, a);
  // The distance between two labels of one section does not depend on where that section is
  // placed, so it counts as absolute even though its value is still open.
  EXPECT_EQ(relaxable.section, obx_abs_section_ptr);
  (void)b;
}

TEST_F(Expr, SymbolsOfTwoSectionsMayBeSubtractedButNotAdded) {
  colon("x");
  // Switching the section makes y a data label while x stays in text.
  subseg_set(data_section, 0);
  colon("y");
  const parsed difference = parse("x-y");
  EXPECT_EQ(difference.errors, 0);
  EXPECT_EQ(difference.e.op, OP_SUBTRACT);
  EXPECT_EQ(difference.section, text_section);
  const parsed sum = parse("x+y");
  EXPECT_EQ(sum.errors, 1);
  EXPECT_NE(sum.messages.find("operation combines symbols in different segments"),
            std::string::npos);
  // An undefined operand makes the result undefined.
  EXPECT_EQ(parse("x+undef").section, obx_und_section_ptr);
}

TEST_F(Expr, LocationCounterIsALabelHereOrTheAbsoluteOffset) {
  frag_more(8);
  for (const char* text : {".", "$"}) {
    const parsed p = parse(text);
    ASSERT_EQ(p.e.op, OP_SYMBOL) << text;
    // A fresh label: moving "." later does not change this expression.
    EXPECT_NE(p.e.add_symbol, &dot_symbol);
    EXPECT_EQ(S_GET_SEGMENT(p.e.add_symbol), text_section);
    // The label is tied to the fragment as well as to the offset 8 in it, so its address follows
    // that fragment when earlier ones change size.
    EXPECT_EQ(symbol_get_frag(p.e.add_symbol), frag_now);
    EXPECT_EQ(S_GET_VALUE(p.e.add_symbol), 8u);
  }
  // Deferred, "." stays itself.
  EXPECT_EQ(parse(".", EXPR_MODE_DEFER).e.add_symbol, &dot_symbol);

  // In the absolute section the location is the plain number abs_section_offset, so the same texts
  // give a constant and no label is made.
  subseg_set(obx_abs_section_ptr, 0);
  abs_section_offset = 12;
  for (const char* text : {".", "$"}) {
    const parsed p = parse(text);
    EXPECT_EQ(p.e.op, OP_CONSTANT) << text;
    EXPECT_EQ(p.e.add_number, 12) << text;
  }
}

TEST_F(Expr, StartofAndSizeofReferToAFreshUndefinedSymbol) {
  const parsed p = parse(".sizeof.(foo)");
  ASSERT_EQ(p.e.op, OP_SYMBOL);
  EXPECT_STREQ(S_GET_NAME(p.e.add_symbol), ".sizeof.foo");
  EXPECT_FALSE(S_IS_DEFINED(p.e.add_symbol));
  // The symbol is appended to the symbol chain but not entered for lookup by name. That is why the
  // second reference below gets a different symbol with the same name.
  EXPECT_EQ(symbol_find(".sizeof.foo"), nullptr);
  EXPECT_EQ(symbol_lastP, p.e.add_symbol);

  // The keyword is matched without regard to case and blanks inside the brackets are skipped; the
  // symbol's name uses the lower-case keyword in either case.
  const parsed again = parse(".SizeOf.( foo )");
  ASSERT_EQ(again.e.op, OP_SYMBOL);
  EXPECT_STREQ(S_GET_NAME(again.e.add_symbol), ".sizeof.foo");
  EXPECT_NE(again.e.add_symbol, p.e.add_symbol);
  EXPECT_EQ(again.rest, "");
  EXPECT_STREQ(S_GET_NAME(parse(".STARTOF.(bar)").e.add_symbol), ".startof.bar");

  // Without "(" the operand is the constant 0.
  const parsed no_paren = parse(".sizeof.,x");
  EXPECT_EQ(no_paren.errors, 1);
  EXPECT_NE(no_paren.messages.find("syntax error in .startof. or .sizeof."), std::string::npos);
  EXPECT_EQ(no_paren.e.op, OP_CONSTANT);
  EXPECT_EQ(no_paren.e.add_number, 0);
  EXPECT_EQ(no_paren.rest, ",x");
  // Followed by a name character, the word is part of a plain name.
  EXPECT_STREQ(S_GET_NAME(parse(".sizeof.foo").e.add_symbol), ".sizeof.foo");
  EXPECT_EQ(parse(".sizeof.(foo").errors, 1);
}

TEST_F(Expr, LocalLabelReferencesByNumberAndLetter) {
  // Before any definition: "1b" is an error, "1f" the first instance.
  const parsed back = parse("1b");
  EXPECT_EQ(back.errors, 1);
  EXPECT_NE(back.messages.find("backward ref to unknown label \"1:\""), std::string::npos);
  EXPECT_EQ(back.e.op, OP_CONSTANT);

  const parsed forward = parse("1f");
  ASSERT_EQ(forward.e.op, OP_SYMBOL);
  // An octal escape takes at most three digits, so "\0021" is the byte 2 followed by the character
  // 1. The name is thus ".L", the label number, the byte 2 and the instance number. For label 0
  // the number is left out, as ".L\0021" below shows.
  EXPECT_STREQ(S_GET_NAME(forward.e.add_symbol), ".L1\0021");

  // The instance is advanced before the name is made, so the label defined next is instance 1, the
  // one the earlier "1f" already refers to. From then on "1b" means instance 1 and "1f" instance
  // 2.
  fb_label_instance_inc(1);
  asm_symbol* label = colon(fb_label_name(1, 0));
  EXPECT_TRUE(symbol_same_p(label, forward.e.add_symbol));
  const parsed now_back = parse("1b");
  ASSERT_EQ(now_back.e.op, OP_SYMBOL);
  EXPECT_TRUE(symbol_same_p(now_back.e.add_symbol, label));
  EXPECT_STREQ(S_GET_NAME(parse("1f").e.add_symbol), ".L1\0022");

  // In any radix; "0b" and "0f" are label 0.
  EXPECT_STREQ(S_GET_NAME(parse("011f").e.add_symbol), ".L9\0021");
  EXPECT_STREQ(S_GET_NAME(parse("0f").e.add_symbol), ".L\0021");
  EXPECT_EQ(parse("0b").errors, 1);
  // The error leaves a zero operand and reading goes on, so 0+1 gives 1.
  const parsed plus_one = parse("0b+1");
  EXPECT_EQ(plus_one.errors, 1);
  EXPECT_EQ(plus_one.e.add_number, 1);

  // A 20-digit label number is read in full, through the long-number path.
  EXPECT_STREQ(S_GET_NAME(parse("18446744073709551615f").e.add_symbol),
               ".L18446744073709551615\0021");
  // Beyond 64 bits the number is a bignum and the letter stays text.
  const parsed big = parse("123456789012345678901234f");
  EXPECT_EQ(big.e.op, OP_BIG);
  EXPECT_EQ(big.rest, "f");
}

TEST_F(Expr, DollarLabelReferencesFollowTheCurrentDefinition) {
  const parsed before = parse("1$");
  ASSERT_EQ(before.e.op, OP_SYMBOL);
  // These names are built like those of the numbered labels above, with the byte 1 as separator,
  // so "1$" and "1f" can't meet in one symbol.
  EXPECT_STREQ(S_GET_NAME(before.e.add_symbol), ".L1\0011");

  // Marking the label as defined has to come first: it makes instance 1 the current one, which
  // dollar_label_name(1, 0) then names and "1$" refers to.
  define_dollar_label(1);
  asm_symbol* label = colon(dollar_label_name(1, 0));
  const parsed after = parse("1$");
  EXPECT_TRUE(symbol_same_p(after.e.add_symbol, label));
  EXPECT_STREQ(S_GET_NAME(parse("0$").e.add_symbol), ".L\0011");

  // An ordinary label ends its scope: the reference is to the next one.
  colon("ordinary");
  EXPECT_STREQ(S_GET_NAME(parse("1$").e.add_symbol), ".L1\0012");
}

// The first three texts sit exactly at the limit and must still parse. The fatal ones go just
// beyond it with brackets, unary operators and a mix, which shows that both kinds count toward one
// depth.
TEST_F(Expr, NestingBeyondAThousandLevelsEndsTheRun) {
  auto nested = [](const std::string& open, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_EQ(parse(nested("(", ")", max_expr_depth)).e.add_number, 1);
  EXPECT_EQ(parse(nested("-", "", max_expr_depth)).e.add_number, 1);
  // Each "(-" takes two levels, so 500 pairs reach 1000. The 500 minus signs cancel in pairs,
  // which leaves 1.
  EXPECT_EQ(parse(nested("(-", ")", max_expr_depth / 2)).e.add_number, 1);

  const struct {
    std::string text;
  } fatal_rows[] = {
      {nested("(", ")", max_expr_depth + 1)},
      {nested("[", "]", max_expr_depth + 1)},
      {nested("~", "", max_expr_depth + 1)},
      {nested("(!", ")", max_expr_depth / 2 + 1)},
  };
  for (const auto& row : fatal_rows) {
    // The fatal error ends the process, so the parse runs in a child whose exit status and error
    // output are checked here.
    const korvo_test::run_result r = korvo_test::run_in_child([&] {
      // row is const and input_line_pointer needs writable text, hence the copy.
      std::string text = row.text;
      input_line_pointer = text.data();
      asm_expr e{};
      expr(0, &e, EXPR_MODE_NORMAL);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Fatal error: expression nested too deeply"), std::string::npos) << r.err;
  }
}

TEST_F(Expr, EvaluateModeFoldsKnownSymbolsAtTheEnd) {
  asm_symbol* five = symbol_new("five", obx_abs_section_ptr, 5, &zero_address_frag);
  symbol_table_insert(five);
  // q = five + 1, kept as an expression.
  asm_symbol* q = symbol_new("q", expr_section, 0, &zero_address_frag);
  symbol_table_insert(q);
  asm_expr value{};
  value.op = OP_SYMBOL;
  value.add_symbol = five;
  value.add_number = 1;
  symbol_set_value_expression(q, &value);

  const parsed normal = parse("q");
  // q has its value in expr_section, so normal mode leaves it as a reference to q. Evaluate mode
  // follows it to five + 1 = 6.
  EXPECT_EQ(normal.e.op, OP_SYMBOL);
  EXPECT_EQ(normal.e.add_symbol, q);
  const parsed evaluated = parse("q", EXPR_MODE_EVALUATE);
  EXPECT_EQ(evaluated.e.op, OP_CONSTANT);
  EXPECT_EQ(evaluated.e.add_number, 6);
  EXPECT_EQ(evaluated.section, obx_abs_section_ptr);

  // A symbol that became known after an expression naming it was read.
  asm_symbol* x = symbol_find_or_make("x");
  const parsed early = parse("x+2");
  ASSERT_EQ(early.e.op, OP_SYMBOL);
  // early still refers to x and not to a value, so giving x the value 40 and moving it to the
  // absolute section is enough for 40+2 to fold to 42.
  asm_expr forty{};
  forty.op = OP_CONSTANT;
  forty.add_number = 40;
  symbol_set_value_expression(x, &forty);
  S_SET_SEGMENT(x, obx_abs_section_ptr);
  // resolve_expression rewrites its argument in place, so it gets a copy.
  asm_expr e = early.e;
  EXPECT_EQ(resolve_expression(&e), 1);
  EXPECT_EQ(e.op, OP_CONSTANT);
  EXPECT_EQ(e.add_number, 42);
}

// Two absolute expression symbols and an operator.
asm_expr binary(expr_operator op, int64_t left, int64_t right) {
  asm_expr l{}, r{};
  l.op = r.op = OP_CONSTANT;
  l.add_number = left;
  r.add_number = right;
  asm_expr e{};
  e.op = op;
  // Wrapping the constants in symbols leaves an unfolded operator, as it would be met when folding
  // late. Writing the same texts for the parser would fold them during reading.
  e.add_symbol = make_expr_symbol(&l);
  e.op_symbol = make_expr_symbol(&r);
  return e;
}

TEST_F(Expr, ResolveExpressionFoldsAbsoluteOperandsWithoutTrapping) {
  struct row {
    expr_operator op;
    int64_t left, right;
    int folded;
    int64_t value;
  };
  // Late folding differs from folding while reading. A zero divisor is not replaced, and the
  // expression stays unfolded. A shift count is taken modulo 64, so 1<<65 is 1<<1 = 2, where the
  // parser warns and gives 0. The right shift is unsigned: -8 is 2^64-8, and half of it is 2^63-4,
  // or INT64_MAX-3.
  const row rows[] = {
      {OP_DIVIDE, INT64_MIN, -1, 1, INT64_MIN},
      {OP_MODULUS, INT64_MIN, -1, 1, 0},
      {OP_DIVIDE, -7, 2, 1, -3},
      {OP_DIVIDE, 7, 0, 0, 0},
      {OP_MODULUS, 7, 0, 0, 0},
      {OP_LSHIFT, 1, 65, 1, 2},
      {OP_RSHIFT, -8, 1, 1, INT64_MAX - 3},
      {OP_LT, -1, 0, 1, -1},
      {OP_EQ, 3, 3, 1, -1},
      {OP_NE, 3, 3, 1, 0},
      {OP_LOGICAL_OR, 0, 0, 1, 0},
      {OP_BIT_OR_NOT, 1, 2, 1, -3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.op));
    asm_expr e = binary(r.op, r.left, r.right);
    const asm_expr before = e;
    EXPECT_EQ(resolve_expression(&e), r.folded);
    if (r.folded) {
      EXPECT_EQ(e.op, OP_CONSTANT);
      EXPECT_EQ(e.add_number, r.value);
    } else {
      // A return of 0 promises that operator and operand are untouched, so the caller can try
      // again or report the expression.
      EXPECT_EQ(e.op, before.op);
      EXPECT_EQ(e.add_symbol, before.add_symbol);
    }
  }
}

// u is undefined throughout, so a fold here can rest only on an identity that holds whatever value
// u gets.
TEST_F(Expr, ResolveExpressionKeepsRelocatableOperandsWhereTheResultDependsOnThem) {
  asm_symbol* u = symbol_find_or_make("u");
  asm_expr zero{};
  zero.op = OP_CONSTANT;
  asm_expr one = zero;
  one.add_number = 1;
  auto with = [&](expr_operator op, asm_symbol* left, asm_symbol* right) {
    asm_expr e{};
    e.op = op;
    e.add_symbol = left;
    e.op_symbol = right;
    return e;
  };
  // u | 0 and 1 * u are u itself.
  asm_expr e = with(OP_BIT_IOR, u, make_expr_symbol(&zero));
  EXPECT_EQ(resolve_expression(&e), 1);
  EXPECT_EQ(e.op, OP_SYMBOL);
  EXPECT_EQ(e.add_symbol, u);
  // The constant is on the left here, so the neutral operand has to be recognised on either side.
  e = with(OP_MULTIPLY, make_expr_symbol(&one), u);
  EXPECT_EQ(resolve_expression(&e), 1);
  EXPECT_EQ(e.add_symbol, u);
  // u * 0 is 0; u ^ u is 0; u + u cannot be reduced.
  e = with(OP_MULTIPLY, u, make_expr_symbol(&zero));
  EXPECT_EQ(resolve_expression(&e), 1);
  EXPECT_EQ(e.op, OP_CONSTANT);
  EXPECT_EQ(e.add_number, 0);
  e = with(OP_BIT_XOR, u, u);
  EXPECT_EQ(resolve_expression(&e), 1);
  EXPECT_EQ(e.add_number, 0);
  e = with(OP_ADD, u, u);
  EXPECT_EQ(resolve_expression(&e), 0);
  EXPECT_EQ(e.op, OP_ADD);
}

TEST_F(Expr, GetSymbolEndCutsTheNameAndReturnsTheCharacterAfter) {
  std::string text = "abc\001d+1";
  input_line_pointer = text.data();
  // The character after the name is overwritten with a NUL in the text itself. The caller gets it
  // back as the result and must restore it before reading on, or the "+" is lost.
  EXPECT_EQ(get_symbol_end(), '+');
  EXPECT_STREQ(text.c_str(), "abc\001d");
  // The pointer stops on the overwritten character. The byte \001 counts as part of a name, as it
  // occurs in the names of local labels, so the name is 5 bytes long.
  EXPECT_EQ(input_line_pointer, text.data() + 5);

  std::string digit = "1x";
  input_line_pointer = digit.data();
  // A digit can't begin a name, so the name is empty and the pointer stays, yet the first
  // character is still cut out and returned.
  EXPECT_EQ(get_symbol_end(), '1');
  EXPECT_EQ(input_line_pointer, digit.data());
  EXPECT_EQ(digit[0], '\0');
}

TEST_F(Expr, SingleNumbersAndBuiltSymbols) {
  std::string text = "0x10";
  input_line_pointer = text.data();
  EXPECT_EQ(get_single_number(), 16);
  asm_symbol* c = expr_build_uconstant(77);
  EXPECT_EQ(S_GET_SEGMENT(c), obx_abs_section_ptr);
  EXPECT_EQ(S_GET_VALUE(c), 77u);
  frag_more(4);
  asm_symbol* dot = expr_build_dot();
  // As with a parsed ".", the result is a fresh label at offset 4, which does not move when the
  // location counter does.
  EXPECT_NE(dot, &dot_symbol);
  EXPECT_EQ(S_GET_VALUE(dot), 4u);
}

}  // namespace
