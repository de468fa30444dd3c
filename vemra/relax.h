// The relaxation engine: addresses for the fragments of a section and sizes
// for their variable parts, repeated until nothing moves; and the byte-order
// helpers that store numbers.
#pragma once

#include <cstdint>

struct asm_frag;
struct obx_section;

// Non-zero when any fragment moved since the previous run on the section, or
// when a negative org or space size was put off for a later round.
int relax_segment(asm_frag* first, obx_section* section, int pass);
// Bytes needed to bring address to a multiple of 2^power.
uint64_t relax_align(uint64_t address, int power);
void number_to_chars_bigendian(char* buf, uint64_t value, int n);
void number_to_chars_littleendian(char* buf, uint64_t value, int n);
