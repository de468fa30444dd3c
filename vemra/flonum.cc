// Arithmetic on flonums: truncating multiplication and copying.

#include <cstring>

#include "vemra/flonum.h"

namespace {

// Multiplies and copies flonums into storage whose low and high the caller has set. Digits are
// stored from low upward, leader is put on the top one, and the exponent rises for low digits left
// out, so the scale stays right when storage is short. Zero, a leader below low, takes its own
// path in both functions and comes out with leader low - 1 and exponent 0.
bool is_zero(const flonum* f) { return f->leader < f->low; }

}  // namespace

// Long multiplication, one column of the result at a time. The product's storage must not overlap
// a's or b's, whose digits are still read while it is written. An infinite operand, or one that is
// not a number, sets sign 0 and leaves the other fields as they were.
void flonum_multip(const flonum* a, const flonum* b, flonum* product) {
  if ((a->sign != '+' && a->sign != '-') || (b->sign != '+' && b->sign != '-')) {
    product->sign = 0;
    return;
  }
  product->sign = a->sign == b->sign ? '+' : '-';
  if (is_zero(a) || is_zero(b)) {
    product->leader = product->low - 1;
    product->exponent = 0;
    return;
  }
  const int64_t na = a->leader - a->low;
  const int64_t nb = b->leader - b->low;
  const int64_t np = product->high - product->low;
  int64_t extra = np - (na + nb);
  int64_t exponent = a->exponent + b->exponent;
  // Columns below the storage are summed for their carries only.
  int64_t store = 0;
  // Three-digit operands with three digits of storage give extra -2: the two lowest columns are
  // not stored and the exponent rises by 2.
  if (extra < 0) {
    store = extra;
    exponent -= extra;
  }
  uint64_t carry = 0;
  bool significant = false;
  for (int64_t n = 0; n <= na + nb; n++) {
    uint64_t work = carry;
    carry = 0;
    // These bounds keep i within a and n - i within b: with na 2, nb 1 and n 3, only i = 2
    // remains.
    const int64_t first = n > nb ? n - nb : 0;
    const int64_t last = n < na ? n : na;
    for (int64_t i = first; i <= last; i++) {
      work += static_cast<uint64_t>(a->low[i]) * b->low[n - i];
      carry += work >> 16;
      work &= 0xffff;
    }
    significant = significant || work != 0;
    if (significant || store < 0) {
      if (store >= 0) product->low[store] = static_cast<littlenum>(work);
      store++;
    } else {
      // A zero column at the bottom only scales.
      extra++;
      exponent++;
    }
  }
  if (carry != 0) {
    if (extra > 0) {
      product->low[store++] = static_cast<littlenum>(carry);
    } else {
      if (store > 1)
        memmove(product->low, product->low + 1, static_cast<size_t>(store - 1) * sizeof(littlenum));
      product->low[store - 1] = static_cast<littlenum>(carry);
      exponent++;
    }
  }
  product->leader = product->low + store - 1;
  product->exponent = exponent;
}

void flonum_copy(const flonum* in, flonum* out) {
  out->sign = in->sign;
  if (is_zero(in)) {
    out->leader = out->low - 1;
    out->exponent = 0;
    return;
  }
  const int64_t in_top = in->leader - in->low;
  const int64_t out_top = out->high - out->low;
  if (in_top <= out_top) {
    memmove(out->low, in->low, static_cast<size_t>(in_top + 1) * sizeof(littlenum));
    out->leader = out->low + in_top;
    out->exponent = in->exponent;
  } else {
    const int64_t dropped = in_top - out_top;
    memmove(out->low, in->low + dropped, static_cast<size_t>(out_top + 1) * sizeof(littlenum));
    out->leader = out->high;
    out->exponent = in->exponent + dropped;
  }
}
