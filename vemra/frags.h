// Fragments: the contents of every section are a chain of fragments, each a
// run of bytes known now followed by an optional variable part (an
// alignment gap, an org, a space, a LEB128, a call-frame or line-program
// advance) that relaxation sizes once addresses are known. Bytes go into
// the fragment being filled, frag_now, at the top of its chain's object
// stack; a variable part closes the fragment and opens the next.
//
// Sizes and counts are 64-bit throughout: a fragment never needs more room
// than a chunk it was given, however large the reservation.
#pragma once

#include <cstdint>

#include "vemra/records.h"

struct listing_line;

extern asm_frag* frag_now;
// The location counter while the current section is the absolute section
// (after .struct or .offset).
extern int64_t abs_section_offset;
// Both at address 0: the first anchors section, undefined and expression
// symbols, the second symbols that may be redefined.
extern asm_frag zero_address_frag;
extern asm_frag predefined_address_frag;

// The listing line current while reading (listing layer); null without a
// listing.
extern listing_line* listing_tail;

void frag_init();
asm_frag* frag_alloc(struct obstack* ob);
void frag_new(uint64_t old_frags_var_max_size);
char* frag_more(uint64_t nchars);
void frag_append_1_char(int datum);
void frag_grow(uint64_t nchars);
uint64_t frag_room();
char* frag_var(frag_kind kind, uint64_t max_chars, uint64_t var, uint32_t subtype,
               asm_symbol* symbol, int64_t offset, char* opcode);
void frag_variant(frag_kind kind, uint64_t max_chars, uint64_t var, uint32_t subtype,
                  asm_symbol* symbol, int64_t offset, char* opcode);
void frag_wane(asm_frag* frag);
// max: the most bytes the alignment may skip, 0 for no limit.
void frag_align(int alignment, int fill_character, uint32_t max);
void frag_align_pattern(int alignment, const char* fill_pattern, uint64_t n_fill, uint32_t max);
void frag_align_code(int alignment, uint32_t max);
uint64_t frag_now_fix_octets();
uint64_t frag_now_fix();
// Whether the distance between the two fragments' starts is known before
// relaxation. offset then receives the part of (start of frag2 - start of
// frag1) that their addresses do not show yet: all of it before relaxation.
bool frag_offset_fixed_p(const asm_frag* frag1, const asm_frag* frag2, int64_t* offset);
