// Shared helpers of the text image formats; see plain-io.h.
#include "obx/formats/plain-io.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "obx/section.h"

// glibc declares basename itself; stop libiberty from declaring it again.
#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

// Moves bytes between a descriptor and memory for text image formats, and guards the state and
// addresses around that. Reading starts with start(), after which get() and read() draw on one
// shared buffer that refill() replaces whenever next reaches len. A recognition attempt brackets
// such reading: begin() comes first, then either fail() or succeed(). On the writing side, a block
// gets its address and its copied bytes before it is queued, because queueing sorts by that
// address. Failures come back as false, null or EOF.
bool obx_plain_reader::start(obx* descriptor, file_ptr position) {
  aobx = descriptor;
  base = position;
  len = 0;
  next = 0;
  ended = false;
  failed = false;
  return obx_seek(aobx, position, SEEK_SET) == 0;
}

bool obx_plain_reader::refill() {
  if (ended) return false;
  // Advancing base by the old len before clearing it keeps tell() steady: with 4096 bytes used up
  // at base 0, it gives 4096 both before and after the refill.
  base += static_cast<file_ptr>(len);
  len = 0;
  next = 0;
  // A read at the end of a member sets no code, one at the end of a host
  // file sets 17; cleared first, anything else is this read's failure.
  obx_set_error(obx_error_no_error);
  const file_ptr n = obx_bread(buf, static_cast<file_ptr>(buffer_size), aobx);
  // A short but positive read does not count as the end; only a later read that brings nothing
  // sets ended, which then stops further host reads.
  if (n > 0) {
    len = static_cast<size_t>(n);
    return true;
  }
  ended = true;
  const obx_error err = obx_get_error();
  failed = n < 0 || (err != obx_error_no_error && err != obx_error_file_truncated);
  return false;
}

int obx_plain_reader::get() {
  if (next == len && !refill()) return EOF;
  // The buffer holds unsigned bytes, so a 0xff in the file comes back as 255 and cannot be
  // mistaken for EOF.
  return buf[next++];
}

bool obx_plain_reader::read(void* out, size_t n) {
  auto* to = static_cast<uint8_t*>(out);
  while (n > 0) {
    if (next == len && !refill()) {
      if (!failed) obx_set_error(obx_error_file_truncated);
      return false;
    }
    // A request may span refills: with 6 bytes left and n = 10, it copies 6, refills, then copies
    // 4. On failure, the pieces already copied stay consumed.
    const size_t piece = len - next < n ? len - next : n;
    memcpy(to, buf + next, piece);
    next += piece;
    to += piece;
    n -= piece;
  }
  return true;
}

obx_plain_buffer::~obx_plain_buffer() { free(data); }

bool obx_plain_buffer::reserve(size_t n) {
  if (n <= size) return true;
  // Capacity doubles from 16, so a first request for 100 gives 128. Near SIZE_MAX, where doubling
  // would overflow, it takes n itself.
  size_t grown = size == 0 ? 16 : size;
  while (grown < n) grown = grown > SIZE_MAX / 2 ? n : grown * 2;
  auto* p = static_cast<uint8_t*>(obx_realloc(data, grown));
  if (p == nullptr) return false;
  data = p;
  size = grown;
  return true;
}

bool obx_plain_attempt::begin(obx* aobx) {
  aobx_ = aobx;
  // A fresh record has no marker, so mark() can take the first block of this attempt.
  preserve_ = obx_preserve{};
  symbol_count_ = aobx->symbol_count;
  start_address_ = aobx->start_address;
  if (!obx_preserve_save(aobx, &preserve_)) return false;
  aobx->symbol_count = 0;
  aobx->start_address = 0;
  return true;
}

void obx_plain_attempt::fail() {
  // The code is read before the restore and set again last, so the caller sees why recognition
  // failed.
  const obx_error err = obx_get_error();
  obx_preserve_restore(aobx_, &preserve_);
  aobx_->symbol_count = symbol_count_;
  aobx_->start_address = start_address_;
  obx_set_error(err);
}

void obx_plain_attempt::succeed() { obx_preserve_finish(aobx_, &preserve_); }

void _obx_plain_queue_block(obx_plain_block** head, obx_plain_block** tail,
                            obx_plain_block* block) {
  block->next = nullptr;
  if (*tail != nullptr && block->where >= (*tail)->where) {
    (*tail)->next = block;
    *tail = block;
    return;
  }
  // Walking the links rather than the blocks lets an insertion at the head need no special case.
  // Adding 0x20 to 0x10, 0x30 stops at the link to 0x30.
  obx_plain_block** link = head;
  while (*link != nullptr && (*link)->where < block->where) link = &(*link)->next;
  block->next = *link;
  *link = block;
  // Reached only for an empty list; otherwise the tail's higher address stops the walk before the
  // end.
  if (block->next == nullptr) *tail = block;
}

bool _obx_plain_block_address(const obx_section* section, file_ptr offset, obx_size_type count,
                              obx_vma* where) {
  const obx_vma off = static_cast<obx_vma>(offset);
  // Comparing with count - 1 lets the last byte sit at UINT64_MAX: from 0xfffffffffffffff0, 16
  // bytes pass and 17 do not.
  if (offset < 0 || off > UINT64_MAX - section->lma ||
      (count != 0 && count - 1 > UINT64_MAX - (section->lma + off))) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  *where = section->lma + off;
  return true;
}

bool _obx_plain_copy_bytes(obx* aobx, obx_plain_block* block, const void* bytes,
                           obx_size_type count) {
  auto* copy = static_cast<uint8_t*>(obx_alloc(aobx, count));
  if (copy == nullptr) return false;
  memcpy(copy, bytes, count);
  block->bytes = copy;
  block->size = count;
  return true;
}

bool _obx_plain_check_range(obx* aobx, const char* message_format, obx_vma where,
                            obx_size_type size) {
  constexpr obx_vma limit = 0xffffffff;
  // Subtracting from limit avoids a wrapping sum. At 0xfffffff0, size 0x10 passes, while 0x11
  // fails and reports 0x100000000. An empty range must still start within the limit.
  if (where <= limit && (size == 0 || size - 1 <= limit - where)) return true;
  const obx_vma first = where > limit ? where : limit + 1;
  char text[17];
  snprintf(text, sizeof text, "%016" PRIx64, first);
  _obx_error_handler(message_format, aobx->filename != nullptr ? aobx->filename : "", text);
  obx_set_error(obx_error_bad_value);
  return false;
}

bool _obx_plain_write(obx* aobx, const char* text, size_t len) {
  return obx_bwrite(text, static_cast<file_ptr>(len), aobx) == static_cast<file_ptr>(len);
}

unsigned _obx_plain_hex_byte(const uint8_t* two) {
  // "4A" gives (4 << 4) + 10 = 0x4a.
  return ((hex_value(two[0]) << 4) + hex_value(two[1])) & 0xff;
}

bool _obx_plain_get_cached_contents(obx* aobx, obx_section* section, void* location,
                                    file_ptr offset, obx_size_type count,
                                    bool (*read)(obx*, obx_section*, uint8_t*)) {
  if (count == 0) return true;
  const obx_size_type off = static_cast<obx_size_type>(offset);
  // With off known to be within the section, size - off cannot wrap, so a huge count is refused
  // too.
  if (offset < 0 || off > section->size || count > section->size - off) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (section->format_data == nullptr) {
    auto* contents = static_cast<uint8_t*>(obx_alloc(aobx, section->size));
    if (contents == nullptr || !read(aobx, section, contents)) return false;
    section->format_data = contents;
  }
  memcpy(location, static_cast<const uint8_t*>(section->format_data) + off, count);
  return true;
}

obx_section* _obx_plain_new_section(obx* aobx, uint32_t flags, obx_vma address,
                                    obx_size_type size, file_ptr pos) {
  char buf[24];
  snprintf(buf, sizeof buf, ".sec%u", aobx->section_count + 1);
  const size_t len = strlen(buf) + 1;
  auto* name = static_cast<char*>(obx_alloc(aobx, len));
  if (name == nullptr) return nullptr;
  memcpy(name, buf, len);
  obx_section* sec = obx_make_section_with_flags(aobx, name, flags);
  if (sec == nullptr) return nullptr;
  sec->vma = address;
  sec->lma = address;
  sec->size = size;
  sec->file_pos = pos;
  return sec;
}
