// The powers-of-ten tables (sizes, exponents and values), truncating
// multiplication and copying, and the literal reader: where it stops, what
// counts as a digit, and exponents too large for the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vemra/flonum.h"

namespace {

// Checks the powers-of-ten tables, flonum_multip, flonum_copy and atof_generic. The tables are
// compared with expected lengths and exponents, with their own squares and inverse products, and
// with a hash of their contents. owned supplies the storage that results are written to, and
// approximate turns a flonum into a double where closeness is enough; other results are compared
// littlenum by littlenum. The square and inverse tests go through flonum_multip, so an error there
// makes them fail too.
struct table_row {
  int littlenums;
  int64_t exponent;
};

// Entry k of each table: its length and exponent.
const table_row positive_rows[] = {{1, 0},  {1, 0},  {1, 0},   {1, 0},   {2, 0},
                                   {3, 1},  {5, 2},  {10, 4},  {19, 8},  {30, 24},
                                   {30, 77}, {30, 183}, {30, 396}, {30, 821}};
// Length plus exponent places the top littlenum: entry 5, 10^-16, has 17 littlenums at exponent
// -20, so three zero littlenums follow the point before its first digit.
const table_row negative_rows[] = {{1, 0},   {20, -20}, {20, -20},  {20, -20},  {19, -20},
                                   {17, -20}, {14, -20}, {7, -20},   {14, -40},  {27, -80},
                                   {30, -136}, {30, -242}, {30, -455}, {30, -880}};

// The value as a double, from its top littlenums.
double approximate(const flonum& f) {
  double value = 0;
  // Five littlenums hold at least 65 significant bits even when the top one is 1, more than a
  // double keeps.
  for (const littlenum* p = f.leader; p >= f.low && p > f.leader - 5; p--)
    value += std::ldexp(static_cast<double>(*p), static_cast<int>(16 * (p - f.low + f.exponent)));
  return value;
}

// Storage for one flonum of the given precision.
struct owned {
  std::vector<littlenum> digits;
  flonum f;
  // Allocates one element more than the precision and starts low at the second, so that a zero's
  // leader, low - 1, still points into the array.
  explicit owned(int precision) : digits(static_cast<size_t>(precision) + 1, 0) {
    f = {digits.data() + 1, digits.data() + precision, nullptr, 0, '+'};
  }
};

uint64_t fingerprint(const flonum* table) {
  uint64_t hash = 14695981039346656037u;
  for (int k = 0; k <= 13; k++) {
    // Stops at leader, not high, so spare storage above the value does not count.
    for (const littlenum* p = table[k].low; p <= table[k].leader; p++)
      hash = (hash ^ *p) * 1099511628211u;
    hash = (hash ^ static_cast<uint64_t>(table[k].exponent)) * 1099511628211u;
  }
  return hash;
}

TEST(FlonumTables, HaveTheirLengthsExponentsAndSigns) {
  EXPECT_EQ(table_size_of_flonum_powers_of_ten, 13);
  for (int k = 0; k <= 13; k++) {
    SCOPED_TRACE(k);
    const flonum& p = flonum_positive_powers_of_ten[k];
    const flonum& n = flonum_negative_powers_of_ten[k];
    EXPECT_EQ(p.leader - p.low + 1, positive_rows[k].littlenums);
    EXPECT_EQ(p.exponent, positive_rows[k].exponent);
    EXPECT_EQ(n.leader - n.low + 1, negative_rows[k].littlenums);
    EXPECT_EQ(n.exponent, negative_rows[k].exponent);
    EXPECT_EQ(p.sign, '+');
    EXPECT_EQ(n.sign, '+');
    EXPECT_NE(*p.leader, 0);
    EXPECT_NE(*n.leader, 0);
  }
  EXPECT_EQ(flonum_positive_powers_of_ten[0].low[0], 1);
  EXPECT_EQ(flonum_negative_powers_of_ten[0].low[0], 1);
}

TEST(FlonumTables, TenthIsRoundedUpAtItsLowestLittlenum) {
  const flonum& tenth = flonum_negative_powers_of_ten[1];
  // In hexadecimal a tenth is 0.1999..., so the first littlenum left out would be 0x9999, over
  // half, which turns the lowest one kept into 0x999a.
  EXPECT_EQ(tenth.low[0], 0x999a);
  for (int i = 1; i < 19; i++) EXPECT_EQ(tenth.low[i], 0x9999) << i;
  EXPECT_EQ(tenth.low[19], 0x1999);
}

TEST(FlonumTables, PositivePowersAreExactSquaresUpToTenTo128) {
  // Entry k is entry k-1 squared, with no littlenum lost.
  for (int k = 2; k <= 8; k++) {
    SCOPED_TRACE(k);
    owned square(40);
    flonum_multip(&flonum_positive_powers_of_ten[k - 1], &flonum_positive_powers_of_ten[k - 1],
                  &square.f);
    const flonum& entry = flonum_positive_powers_of_ten[k];
    ASSERT_EQ(square.f.leader - square.f.low, entry.leader - entry.low);
    EXPECT_EQ(square.f.exponent, entry.exponent);
    EXPECT_EQ(memcmp(square.f.low, entry.low, sizeof(littlenum) * static_cast<size_t>(entry.leader - entry.low + 1)), 0);
  }
  // 10^8 = 0x5f5e100
  EXPECT_EQ(flonum_positive_powers_of_ten[4].low[0], 0xe100);
  EXPECT_EQ(flonum_positive_powers_of_ten[4].low[1], 0x05f5);
}

TEST(FlonumTables, EachPositiveTimesItsNegativeIsOne) {
  for (int k = 1; k <= 13; k++) {
    SCOPED_TRACE(k);
    owned product(20);
    flonum_multip(&flonum_positive_powers_of_ten[k], &flonum_negative_powers_of_ten[k],
                  &product.f);
    // The product may fall just under 1, with its top littlenum one place lower, or just over, so
    // the value is compared and not the littlenums.
    EXPECT_NEAR(approximate(product.f), 1.0, 1e-15);
  }
}

TEST(FlonumTables, KeepTheirGeneratedValues) {
  // Pins every littlenum; flonum-konst.py writes the tables again.
  EXPECT_EQ(fingerprint(flonum_positive_powers_of_ten), 0x2620b3dc25c7f330u);
  EXPECT_EQ(fingerprint(flonum_negative_powers_of_ten), 0x917f6cb6a0120bb1u);
}

TEST(FlonumMultip, TruncatesToTheProductsStorageAndScales) {
  littlenum a_digits[] = {0xffff, 0xffff, 0xffff};
  const flonum a = {a_digits, a_digits + 2, a_digits + 2, 1, '+'};
  owned wide(8);
  // Five columns leave a carry of 0xffff; with three spare positions, it simply becomes the sixth
  // digit.
  flonum_multip(&a, &a, &wide.f);
  // (2^48-1)^2 = 0xfffffffffffe000000000001
  ASSERT_EQ(wide.f.leader - wide.f.low, 5);
  EXPECT_EQ(wide.f.exponent, 2);
  const littlenum exact[] = {0x0001, 0x0000, 0x0000, 0xfffe, 0xffff, 0xffff};
  EXPECT_EQ(memcmp(wide.f.low, exact, sizeof exact), 0);

  owned narrow(3);
  // Two columns are not stored and the carry pushes out one more digit, so the exponent is 1 + 1 +
  // 2 + 1 = 5.
  flonum_multip(&a, &a, &narrow.f);
  ASSERT_EQ(narrow.f.leader - narrow.f.low, 2);
  EXPECT_EQ(narrow.f.exponent, 5);
  EXPECT_EQ(narrow.f.low[0], 0xfffe);
  EXPECT_EQ(narrow.f.low[2], 0xffff);

  littlenum b_digits[] = {0x0000, 0x0002};
  const flonum b = {b_digits, b_digits + 1, b_digits + 1, 0, '-'};
  owned product(4);
  flonum_multip(&a, &b, &product.f);
  // A zero bottom column only raises the exponent.
  EXPECT_EQ(product.f.sign, '-');
  EXPECT_EQ(product.f.exponent, 2);
  ASSERT_EQ(product.f.leader - product.f.low, 3);
  EXPECT_EQ(product.f.low[0], 0xfffe);
  EXPECT_EQ(product.f.low[3], 0x0001);

  const flonum nan = {a_digits, a_digits + 2, a_digits, 0, 0};
  // product.f still has '-' from the multiplication before, so the 0 can only come from this call.
  flonum_multip(&a, &nan, &product.f);
  EXPECT_EQ(product.f.sign, 0);
}

TEST(FlonumCopy, DropsTheLowestLittlenumsThatDoNotFit) {
  littlenum digits[] = {1, 2, 3, 4};
  const flonum in = {digits, digits + 3, digits + 3, 7, '-'};
  owned small(2);
  flonum_copy(&in, &small.f);
  EXPECT_EQ(small.f.sign, '-');
  EXPECT_EQ(small.f.exponent, 9);
  EXPECT_EQ(small.f.leader, small.f.high);
  EXPECT_EQ(small.f.low[0], 3);
  EXPECT_EQ(small.f.low[1], 4);

  owned big(6);
  flonum_copy(&in, &big.f);
  EXPECT_EQ(big.f.exponent, 7);
  EXPECT_EQ(big.f.leader - big.f.low, 3);
  EXPECT_EQ(big.f.low[0], 1);

  littlenum zero_storage[4] = {};
  // A leader below low makes this zero whatever the exponent says. big.f still holds four digits,
  // so the copy has to move its leader.
  const flonum zero = {zero_storage + 1, zero_storage + 3, zero_storage, 5, '+'};
  flonum_copy(&zero, &big.f);
  EXPECT_LT(big.f.leader, big.f.low);
}

struct read_case {
  const char* text;
  const char* rest;  // what the reader leaves
  double value;      // approximately; NAN for not a number
  char sign;
  int code;
};

// 1e8191 and 1e8192 lie on either side of the tables' reach: entries 1 to 13 stand for exponents
// 1, 2, 4 and so on to 4096, which add up to 8191.
const read_case read_cases[] = {
    {"1.5x", "x", 1.5, '+', 0},
    {"+001.5", "", 1.5, '+', 0},
    {"1.", "", 1.0, '+', 0},
    {".5", "", 0.5, '+', 0},
    {"1.25e+2", "", 125.0, '+', 0},
    {"125E0", "", 125.0, '+', 0},
    {"12500e-2", "", 125.0, '+', 0},
    {"0.000000000000000000000000000000000123", "", 1.23e-34, '+', 0},
    {"100.500", "", 100.5, '+', 0},
    {"-0", "", 0, '-', 0},
    {"0.0e7,", ",", 0, '+', 0},
    {"e", "", 0, '+', 0},
    {"NaN1", "1", NAN, 0, 0},
    {"-inFinity", "", -INFINITY, 'N', 0},
    {"+infx", "x", INFINITY, 'P', 0},
    {"1e8191", "", 0, '+', 0},
    {"1e8192", "", 0, '+', atof_exponent_overflow},
    {"1e-8192", "", 0, '+', atof_exponent_overflow},
    // The exponent's digits saturate instead of wrapping.
    {"1e99999999999999999999999999999", "", 0, '+', atof_exponent_overflow},
    {"0.1e-9999999999999999999999999999", "", 0, '+', atof_exponent_overflow},
    {"1e9223372036854775807", "", 0, '+', atof_exponent_overflow},
};

TEST(AtofGeneric, ReadsTheseLiterals) {
  for (const read_case& c : read_cases) {
    SCOPED_TRACE(c.text);
    // The reader takes a char**, so the literal is copied into writable memory, with its
    // terminator so that the rest compares as a string.
    std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
    owned result(6);
    char* cursor = text.data();
    EXPECT_EQ(atof_generic(&cursor, ".", "eE", &result.f), c.code);
    EXPECT_STREQ(cursor, c.rest);
    EXPECT_EQ(result.f.sign, c.sign);
    // No double holds 1e8191, so the 0 in its row is not a value to compare. It is the one row
    // with code 0 and an 8 in its text; a new row containing an 8 would skip the checks below as
    // well.
    if (c.code != 0 || std::strchr(c.text, '8') != nullptr) continue;
    if (std::isnan(c.value) || std::isinf(c.value)) {
      // Infinities and not-a-number keep leader at low, so a test for leader below low does not
      // take them for zero.
      EXPECT_EQ(result.f.leader, result.f.low);
    } else if (c.value == 0) {
      EXPECT_LT(result.f.leader, result.f.low);
    } else {
      EXPECT_NEAR(approximate(result.f) / c.value, 1.0, 1e-15);
    }
  }
}

// The endings 999 and 000 in the second pair also show that digits past the 21st are cut, not
// rounded: rounding up would change the 21st.
TEST(AtofGeneric, UsesOnlyTheDigitsItsPrecisionHolds) {
  // Precision 6 holds 21 digits: the 22nd changes nothing.
  const char* pairs[][2] = {{"1.000000000000000000019", "1.00000000000000000001"},
                            {"123456789012345678901999", "123456789012345678901000"}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0]);
    owned a(6), b(6);
    std::vector<char> ta(pair[0], pair[0] + strlen(pair[0]) + 1);
    std::vector<char> tb(pair[1], pair[1] + strlen(pair[1]) + 1);
    char* ca = ta.data();
    char* cb = tb.data();
    ASSERT_EQ(atof_generic(&ca, ".", "eE", &a.f), 0);
    ASSERT_EQ(atof_generic(&cb, ".", "eE", &b.f), 0);
    ASSERT_EQ(a.f.leader - a.f.low, b.f.leader - b.f.low);
    EXPECT_EQ(a.f.exponent, b.f.exponent);
    // Compared exactly, because the first pair's difference of 9e-21 would vanish in a double near
    // 1.
    EXPECT_EQ(memcmp(a.f.low, b.f.low, sizeof(littlenum) * static_cast<size_t>(a.f.leader - a.f.low + 1)), 0);
  }
}

}  // namespace
