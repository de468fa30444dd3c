// The string buffer: a growable run of bytes for text built piece by piece
// (macro bodies and arguments, repeat blocks, lines pushed back into the
// input). It may hold NUL bytes and is terminated only by sb_terminate.
#pragma once

#include <cstddef>
#include <cstdint>

struct sb {
  char* data;    // room for max + 1 bytes, so a terminating NUL always fits
  uint64_t len;  // bytes in use
  uint64_t max;  // bytes usable before the buffer must grow
};

void sb_build(sb* ptr, uint64_t capacity);
void sb_new(sb* ptr);
void sb_kill(sb* ptr);
void sb_reset(sb* ptr);
void sb_add_char(sb* ptr, char c);
void sb_add_string(sb* ptr, const char* s);
void sb_add_buffer(sb* ptr, const char* s, uint64_t len);
void sb_add_sb(sb* ptr, const sb* s);
// Appends s passed through the scrubber; not re-entrant.
void sb_scrub_and_add_sb(sb* ptr, const sb* s);
char* sb_terminate(sb* ptr);
uint64_t sb_skip_white(uint64_t idx, const sb* ptr);
uint64_t sb_skip_comma(uint64_t idx, const sb* ptr);
