// Reading decimal floating literals into flonums: the digits become one
// littlenum integer, scaled by powers of ten from the fixed tables.

#include <cstring>
#include <string>
#include <vector>

#include "vemra/flonum.h"
#include "vemra/messages.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_nocase(const char* text, const char* word) {
  return strncasecmp(text, word, strlen(word)) == 0;
}

// The exponent stops growing here, so no later step can overflow; such a
// literal still goes beyond the tables.
constexpr int64_t exponent_limit = int64_t{1} << 62;

}  // namespace

int atof_generic(char** cursor, const char* decimal_marks, const char* exponent_marks,
                 flonum* result) {
  vemra_assert(strcmp(decimal_marks, ".") == 0, VEMRA_SOURCE_ROOT "atof-generic");
  char* p = *cursor;
  char sign = '+';
  if (*p == '+' || *p == '-') sign = *p++;

  if (starts_with_nocase(p, "nan")) {
    result->sign = 0;
    result->exponent = 0;
    result->leader = result->low;
    *cursor = p + 3;
    return 0;
  }
  if (starts_with_nocase(p, "inf")) {
    result->sign = sign == '+' ? 'P' : 'N';
    result->exponent = 0;
    result->leader = result->low;
    p += 3;
    if (starts_with_nocase(p, "inity")) p += 5;
    *cursor = p;
    return 0;
  }

  // The significant digits, without the point, and the power of ten that
  // scales them.
  std::string digits;
  int64_t decimal_exponent = 0;
  while (*p == '0') ++p;
  while (is_digit(*p)) digits += *p++;
  if (*p == '.') {
    ++p;
    size_t zeros = 0;
    for (; is_digit(*p); ++p) {
      if (*p == '0') {
        zeros++;
        continue;
      }
      // Zeros after the point count only before a non-zero digit; leading
      // ones only scale.
      if (!digits.empty()) digits.append(zeros, '0');
      decimal_exponent -= static_cast<int64_t>(zeros) + 1;
      zeros = 0;
      digits += *p;
    }
  }
  if (*p != '\0' && strchr(exponent_marks, *p) != nullptr) {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t magnitude = 0;
    for (; is_digit(*p); ++p)
      magnitude = magnitude > (exponent_limit - 9) / 10 ? exponent_limit : magnitude * 10 + (*p - '0');
    decimal_exponent += negative ? -magnitude : magnitude;
  }
  *cursor = p;

  result->sign = sign;
  result->exponent = 0;
  if (digits.empty()) {
    result->leader = result->low - 1;
    return 0;
  }

  const int64_t precision = result->high - result->low + 1;
  const size_t useful = static_cast<size_t>((precision - 2) * 16 * 1000000 / 3321928 + 2);
  if (digits.size() > useful) {
    // Dropped without rounding.
    decimal_exponent += static_cast<int64_t>(digits.size() - useful);
    digits.resize(useful);
  }

  // The digits as one integer.
  std::vector<littlenum> integer((digits.size() * 3321928 / 1000000 + 1) / 16 + 2, 0);
  for (const char digit : digits) {
    uint32_t carry = static_cast<uint32_t>(digit - '0');
    for (littlenum& word : integer) {
      const uint32_t work = word * 10u + carry;
      word = static_cast<littlenum>(work);
      carry = work >> 16;
    }
    if (carry != 0) korvo_fatal(_("failed sanity check"));
  }
  size_t top = integer.size() - 1;
  while (top > 0 && integer[top] == 0) top--;
  flonum digits_flonum = {integer.data(), integer.data() + top, integer.data() + top, 0, '+'};

  // 10^|decimal exponent|, built from the table entries of its set bits.
  std::vector<littlenum> power_storage(static_cast<size_t>(precision), 0);
  std::vector<littlenum> temporary_storage(static_cast<size_t>(precision), 0);
  power_storage[0] = 1;
  flonum power = {power_storage.data(), power_storage.data() + precision - 1,
                  power_storage.data(), 0, '+'};
  flonum temporary = {temporary_storage.data(), temporary_storage.data() + precision - 1,
                      nullptr, 0, '+'};
  const flonum* table =
      decimal_exponent < 0 ? flonum_negative_powers_of_ten : flonum_positive_powers_of_ten;
  int code = 0;
  uint64_t magnitude = decimal_exponent < 0 ? 0 - static_cast<uint64_t>(decimal_exponent)
                                            : static_cast<uint64_t>(decimal_exponent);
  for (int i = 1; magnitude != 0; i++, magnitude >>= 1) {
    if ((magnitude & 1) == 0) continue;
    if (i > table_size_of_flonum_powers_of_ten) {
      code = atof_exponent_overflow;
      break;
    }
    flonum_multip(&table[i], &power, &temporary);
    flonum_copy(&temporary, &power);
  }

  flonum_multip(&power, &digits_flonum, result);
  result->sign = sign;
  return code;
}
