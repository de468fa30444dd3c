// Multi-precision floating numbers of 16-bit digits, the form floating
// literals are read into.
#pragma once

#include <cstdint>

using littlenum = uint16_t;

struct flonum {
  littlenum* low;     // least significant digit of the storage
  littlenum* high;    // last digit of the storage: high - low + 1 is the precision
  littlenum* leader;  // most significant non-zero digit; below low means 0
  int64_t exponent;   // power of 65536 by which low..leader is scaled
  char sign;          // '+', '-', 'P' (plus infinity), 'N' (minus infinity), 0 (not a number)
};

// 10^(2^(k-1)) and 10^-(2^(k-1)) at index k, 1 at index 0.
extern const flonum flonum_positive_powers_of_ten[];
extern const flonum flonum_negative_powers_of_ten[];
// The highest usable index of those tables.
extern const int table_size_of_flonum_powers_of_ten;

// atof_generic's result codes.
constexpr int atof_exponent_overflow = 2;

// Reads the literal at *cursor into result (whose low and high the caller
// set) and leaves *cursor after it.
int atof_generic(char** cursor, const char* decimal_marks, const char* exponent_marks,
                 flonum* result);
// The product of a and b, truncated to the product's storage.
void flonum_multip(const flonum* a, const flonum* b, flonum* product);
// in, its lowest digits dropped when they do not fit out's storage.
void flonum_copy(const flonum* in, flonum* out);
