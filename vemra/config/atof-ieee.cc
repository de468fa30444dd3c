// IEEE single and double values from flonums, rounding exact ties away
// from zero; overflow and values below the smallest denormal are errors.

#include "vemra/config/atof-ieee.h"

#include <cstring>

#include "vemra/config/tc-ppc.h"
#include "vemra/expr.h"
#include "vemra/messages.h"
#include "vemra/read.h"

namespace {

// mask[n] has its low n bits set. With 8 exponent bits mask[8] is 0xff, the exponent kept for
// infinities and NaNs, which a finite value must stay below.
constexpr uint64_t mask[] = {
    0x0,    0x1,    0x3,     0x7,     0xf,     0x1f,     0x3f,     0x7f,
    0xff,   0x1ff,  0x3ff,   0x7ff,   0xfff,   0x1fff,   0x3fff,   0x7fff,
    0xffff, 0x1ffff};

constexpr int single_precision = 2;
constexpr int double_precision = 4;
constexpr int extended_precision = 5;
constexpr long single_exponent_bits = 8;
constexpr long double_exponent_bits = 11;

// Fills max_precision words whatever the format, so each buffer passed down here needs six words,
// even for a single that uses two.
void make_invalid_floating_point_number(littlenum* words) {
  korvo_bad(_("cannot create floating-point number"));
  words[0] = 0x7fff;
  for (int i = 1; i < max_precision; i++) words[i] = 0xffff;
}

// Walks the mantissa of generic_floating_point_number from the top bit of
// its leader down; past its lowest digit it gives zeros.
class bit_reader {
 public:
  // The total counts 16 bits for each littlenum from low through leader, so leader must not lie
  // below low; gen_to_words returns zeros for that case first.
  explicit bit_reader(const flonum& f)
      : low_(f.low), total_(static_cast<uint64_t>(f.leader - f.low + 1) * 16) {}

  uint32_t next_bits(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; i++) value = value << 1 | bit(position_++);
    return value;
  }
  void unget_bits(int n) { position_ -= static_cast<uint64_t>(n); }

 private:
  uint32_t bit(uint64_t position) const {
    if (position >= total_) return 0;
    // Position 0 is the top bit of the leader, while index counts from bit 0 of low_[0]. With two
    // littlenums position 0 gives index 31, which is bit 15 of low_[1].
    const uint64_t index = total_ - 1 - position;
    return (low_[index / 16] >> (index % 16)) & 1u;
  }

  const littlenum* low_;
  uint64_t total_;
  uint64_t position_ = 0;
};

// Adds 1 to the last of the words, carrying toward word 0.
void propagate_carry(littlenum* words, int precision) {
  uint32_t carry = 1;
  for (int i = precision - 1; i >= 0 && carry != 0; i--) {
    // A word of 0xffff becomes 0 and passes the carry on: 0x3f7f 0xffff turns into 0x3f80 0x0000,
    // so a full mantissa moves into the exponent, which is the right next value.
    carry += words[i];
    words[i] = static_cast<littlenum>(carry);
    carry >>= 16;
  }
}

}  // namespace

// Returns 0 even when the value is out of range; the error shows only in the message and in the
// pattern left in words. Kept bits are cut off first, then the next mantissa bit decides the
// rounding.
int gen_to_words(littlenum* words, int precision, long exponent_bits) {
  const flonum& f = generic_floating_point_number;
  // A leader below low means zero. This comes before the sign is looked at, so a NaN or infinity
  // must have its leader at or above low to reach its own case.
  if (f.leader < f.low) {
    words[0] = f.sign == '+' ? 0x0000 : 0x8000;
    for (int i = 1; i < precision; i++) words[i] = 0;
    return 0;
  }
  if (f.sign != '+' && f.sign != '-') {
    // Not a number or an infinity; the extended format has neither here.
    vemra_assert(precision == single_precision || precision == double_precision,
                 VEMRA_SOURCE_ROOT "config/atof-ieee");
    const littlenum top = f.sign == 0 ? 0x7fff : f.sign == 'P' ? (precision == 2 ? 0x7f80 : 0x7ff0)
                                                               : (precision == 2 ? 0xff80 : 0xfff0);
    const littlenum rest = f.sign == 0 ? 0xffff : 0x0000;
    words[0] = top;
    for (int i = 1; i < precision; i++) words[i] = rest;
    return 0;
  }

  bit_reader reader(f);
  // The loop also consumes the first 1 bit, which becomes the hidden bit. Past the lowest digit
  // the reader gives zeros without end, so the mantissa must contain a 1.
  int64_t skip = 0;
  while (reader.next_bits(1) == 0) skip++;
  const int64_t bits = exponent_bits;
  // The sum before the bias is the position of the top bit plus one; taking 2 instead of 1 from
  // the power of two makes up for that. For 1.5 as a double it is 1 + 1024 - 2 = 1023, or 0x3ff.
  const int64_t exponent = (f.exponent + (f.leader - f.low) + 1) * 16 - skip +
                           (int64_t{1} << (bits - 1)) - 2;
  const littlenum s = f.sign == '+' ? 0x0000 : 0x8000;

  if (exponent > 0) {
    if (static_cast<uint64_t>(exponent) >= mask[bits]) {
      make_invalid_floating_point_number(words);
      return 0;
    }
    // A single has 7 mantissa bits in this word and a double 4. For 1.5 as a single, 0x7f << 7 is
    // 0x3f80 and the bits 1000000 add 0x40, giving 0x3fc0.
    words[0] = static_cast<littlenum>(s | exponent << (15 - bits) | reader.next_bits(15 - static_cast<int>(bits)));
    int next = 1;
    if (precision == extended_precision) words[next++] = static_cast<littlenum>(0x8000 | reader.next_bits(15));
    for (; next < precision; next++) words[next] = static_cast<littlenum>(reader.next_bits(16));
    // The first bit not kept is worth half a unit, so a 1 rounds up without a look at the bits
    // below it. That is what sends ties away from zero.
    if (reader.next_bits(1) != 0) {
      const littlenum before = words[0];
      propagate_carry(words, precision);
      if (((before ^ words[0]) & 0x8000) != 0) words[0] &= 0x7fff;
    }
    return 0;
  }

  // A denormal: the hidden bit is a mantissa bit again.
  reader.unget_bits(1);
  // n is how many zero bits stand before the mantissa in its field, and p how many mantissa bits
  // are kept. For 1e-40 as a single n is 6 and p is 32 - (9 + 6) = 17.
  int64_t n = -exponent;
  const int64_t p = 16 * precision - (bits + 1 + n);
  if (n >= 16 - bits) {
    n -= 15 - bits;
    // The bound also keeps the loop of zero words inside the buffer: n is at most 23 for a single
    // and 52 for a double, so one or three words are cleared.
    if (n + bits + 1 > 16 * precision) {
      make_invalid_floating_point_number(words);
      return 0;
    }
    words[0] = s;
    int next = 1;
    for (; n >= 16; n -= 16) words[next++] = 0;
    if (n > 0) {
      // No word is left for the mantissa: below half the smallest denormal.
      if (next == precision) {
        make_invalid_floating_point_number(words);
        return 0;
      }
      words[next++] = static_cast<littlenum>(reader.next_bits(static_cast<int>(16 - n)));
    }
    for (; next < precision; next++) words[next] = static_cast<littlenum>(reader.next_bits(16));
  } else {
    words[0] = static_cast<littlenum>(s | reader.next_bits(static_cast<int>(15 - (bits + n))));
    for (int next = 1; next < precision; next++)
      words[next] = static_cast<littlenum>(reader.next_bits(16));
  }
  if (reader.next_bits(1) == 0) return 0;
  // With p below 16 the kept bits all lie in the last word under at least one zero bit, so the
  // increment cannot wrap. 1.4e-45 as a single keeps no bits and rounds to 1.
  if (p < 16) {
    words[precision - 1]++;
    return 0;
  }
  bool all_ones = (words[0] & mask[15 - bits]) == mask[15 - bits];
  for (int i = 1; i < precision && all_ones; i++) all_ones = words[i] == 0xffff;
  // Rounding up the largest denormal gives the smallest normal number, with exponent 1 and an
  // empty mantissa. 1.17549435e-38 as a single takes this path to 0x0080 0x0000.
  if (exponent == 0 && all_ones) {
    words[0] = static_cast<littlenum>(s | 1u << (15 - bits));
    for (int i = 1; i < precision; i++) words[i] = 0;
    return 0;
  }
  const littlenum before = words[0];
  propagate_carry(words, precision);
  if (((before ^ words[0]) & 0x8000) != 0) words[0] &= 0x7fff;
  return 0;
}

char* atof_ieee(char* text, int type, littlenum* words) {
  littlenum storage[12];
  int precision;
  long exponent_bits;
  switch (type) {
    case 'f': case 'F': case 's': case 'S':
      precision = single_precision;
      exponent_bits = single_exponent_bits;
      break;
    case 'd': case 'D': case 'r': case 'R':
      precision = double_precision;
      exponent_bits = double_exponent_bits;
      break;
    default:
      // The extended and packed formats are never asked for here.
      make_invalid_floating_point_number(words);
      return nullptr;
  }

  // The global is pointed at local storage for the conversion, so it has to be put back on both
  // paths below; otherwise it would keep pointers into a dead frame.
  const flonum saved = generic_floating_point_number;
  memset(storage, 0, sizeof storage);
  flonum& f = generic_floating_point_number;
  // high lands on storage[8] for a single and storage[10] for a double, both inside the array.
  f.low = &storage[5];
  f.high = f.low + precision + 1;
  f.leader = nullptr;
  f.exponent = 0;
  f.sign = 0;
  char* cursor = text;
  char* result = nullptr;
  if (atof_generic(&cursor, ".", "eE", &f) != 0) {
    make_invalid_floating_point_number(words);
  } else {
    gen_to_words(words, precision, exponent_bits);
    result = cursor;
  }
  generic_floating_point_number = saved;
  return result;
}

// The letter is checked before anything is read, so a refused one leaves the cursor and out alone.
// A failed number still stores its invalid pattern and returns null, as its error has been
// reported already.
const char* ieee_md_atof(int type, char* out, int* size, bool most_significant_first) {
  int precision;
  switch (type) {
    case 'f':
      precision = single_precision;
      break;
    case 'd': case 'D':
      precision = double_precision;
      break;
    default:
      *size = 0;
      return _("Unrecognized or unsupported floating point constant");
  }
  littlenum words[max_precision];
  char* after = atof_ieee(input_line_pointer, type, words);
  if (after != nullptr) input_line_pointer = after;
  *size = precision * 2;
  for (int i = 0; i < precision; i++)
    md_number_to_chars(out + 2 * i, words[most_significant_first ? i : precision - 1 - i], 2);
  return nullptr;
}
