// The string buffer. Capacities follow powers of two less a small overhead,
// so the sequence of sizes (47, 111, 239, ...) is fixed.

#include "vemra/sb.h"

#include <cstdlib>
#include <cstring>

#include <libiberty/libiberty.h>

#include "vemra/app.h"
#include "vemra/messages.h"

namespace {

// Bytes the allocator is assumed to keep for itself in each block.
constexpr uint64_t malloc_overhead = 17;
constexpr uint64_t initial_capacity = 47;

void sb_check(sb* ptr, uint64_t len) {
  if (len <= ptr->max - ptr->len && ptr->len <= ptr->max) return;
  const uint64_t want = ptr->len + len;
  const uint64_t sum = want + malloc_overhead;
  if (want < ptr->len || static_cast<int64_t>(sum) < 0)
    korvo_fatal(_("string buffer overflow"));
  // The smallest power of two above sum: a power of two itself doubles.
  uint64_t alloc = 1;
  while (alloc <= sum) alloc <<= 1;
  ptr->max = alloc - malloc_overhead;
  ptr->data = static_cast<char*>(xrealloc(ptr->data, ptr->max + 1));
}

// The source of sb_scrub_and_add_sb's scrubber runs.
const sb* sb_to_scrub;
const char* scrub_position;

size_t scrub_from_sb(char* buf, size_t buflen) {
  const uint64_t left = sb_to_scrub->len - static_cast<uint64_t>(scrub_position - sb_to_scrub->data);
  const size_t copy = left < buflen ? static_cast<size_t>(left) : buflen;
  memcpy(buf, scrub_position, copy);
  scrub_position += copy;
  return copy;
}

}  // namespace

void sb_build(sb* ptr, uint64_t capacity) {
  ptr->data = static_cast<char*>(xmalloc(capacity + 1));
  ptr->len = 0;
  ptr->max = capacity;
}

void sb_new(sb* ptr) { sb_build(ptr, initial_capacity); }

void sb_kill(sb* ptr) {
  free(ptr->data);
  ptr->data = nullptr;
}

void sb_reset(sb* ptr) { ptr->len = 0; }

void sb_add_char(sb* ptr, char c) {
  sb_check(ptr, 1);
  ptr->data[ptr->len++] = c;
}

void sb_add_string(sb* ptr, const char* s) { sb_add_buffer(ptr, s, strlen(s)); }

void sb_add_buffer(sb* ptr, const char* s, uint64_t len) {
  sb_check(ptr, len);
  if (len != 0) memcpy(ptr->data + ptr->len, s, len);
  ptr->len += len;
}

void sb_add_sb(sb* ptr, const sb* s) { sb_add_buffer(ptr, s->data, s->len); }

void sb_scrub_and_add_sb(sb* ptr, const sb* s) {
  sb_to_scrub = s;
  scrub_position = s->data;
  // Scrubbed text can be longer than its source (a line marker becomes a
  // .linefile statement): run again while a run filled all its room.
  const uint64_t room = s->len;
  for (;;) {
    sb_check(ptr, room);
    const int64_t n = do_scrub_chars(scrub_from_sb, ptr->data + ptr->len, room);
    ptr->len += static_cast<uint64_t>(n);
    if (n <= 0 || static_cast<uint64_t>(n) < room) break;
  }
  sb_to_scrub = nullptr;
  scrub_position = nullptr;
}

char* sb_terminate(sb* ptr) {
  ptr->data[ptr->len] = '\0';
  return ptr->data;
}

uint64_t sb_skip_white(uint64_t idx, const sb* ptr) {
  while (idx < ptr->len && (ptr->data[idx] == ' ' || ptr->data[idx] == '\t')) idx++;
  return idx;
}

uint64_t sb_skip_comma(uint64_t idx, const sb* ptr) {
  idx = sb_skip_white(idx, ptr);
  if (idx < ptr->len && ptr->data[idx] == ',') idx++;
  return sb_skip_white(idx, ptr);
}
