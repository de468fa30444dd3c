// Packing floating literals into IEEE single and double values.
#pragma once

#include "vemra/flonum.h"

// The words a caller's buffer for atof_ieee holds: enough for the invalid
// pattern of every format.
constexpr int max_precision = 6;

// Reads the literal at text as the format of type into words (max_precision
// of them); returns the position after it, or null when no number could be
// made (words then hold the invalid pattern).
char* atof_ieee(char* text, int type, littlenum* words);
// Packs generic_floating_point_number into precision words with an exponent
// of exponent_bits; returns 0.
int gen_to_words(littlenum* words, int precision, long exponent_bits);
// md_atof on the IEEE converter: the literal at the statement cursor as
// *size bytes at out, the most significant word first when asked.
const char* ieee_md_atof(int type, char* out, int* size, bool most_significant_first);
