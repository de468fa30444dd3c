// The line-buffer layer.
//
// The buffer handed to the reader always starts after a newline (byte 0)
// and ends at a line end, with a NUL at its limit. The incomplete last line
// of a buffer is carried to the front of the next one; while the reader
// works, its first byte is kept aside and replaced by the NUL.

#include "vemra/input-scrub.h"

#include <cstdlib>
#include <cstring>

#include <libiberty/libiberty.h>

#include "vemra/app.h"
#include "vemra/cond.h"
#include "vemra/input-file.h"
#include "vemra/korvo.h"
#include "vemra/listing.h"
#include "vemra/messages.h"

extern "C" int filename_cmp(const char* s1, const char* s2);

int macro_nest = 0;
int max_macro_nest = 100;

struct input_context {
  char* buffer_start;
  char* partial_where;
  size_t partial_size;
  char save_source;
  size_t buffer_length;
  const char* physical_input_file;
  const char* logical_input_file;
  unsigned physical_input_line;
  int logical_input_line;
  int64_t sb_index;
  sb from_sb;
  int from_sb_is_expansion;
  input_context* next_saved_file;
  input_file_state* input_file_save;
  char* return_position;
};

namespace {

constexpr size_t block_size = 32768;

char* buffer_start;
size_t buffer_length;
char* partial_where;
size_t partial_size;
char save_source;
const char* physical_input_file;
unsigned physical_input_line;
const char* logical_input_file;
int logical_input_line;
int64_t sb_index = -1;
sb from_sb;
int from_sb_is_expansion = 1;
input_context* next_saved_file;

char* new_buffer() {
  char* buf = static_cast<char*>(xmalloc(2 * buffer_length + 2));
  buf[0] = '\n';
  return buf;
}

// Start of the incomplete last line of [buffer_start + 1, limit): the byte
// after the last newline; the newline in byte 0 ends the search.
char* last_line_start(char* limit) {
  char* p = limit - 1;
  while (*p != '\n') --p;
  return p + 1;
}

// The end of a file: back to the including source if there is one.
char* end_of_file(char** bufp) {
  partial_where = nullptr;
  if (listing) listing_newline(nullptr);
  if (next_saved_file != nullptr) {
    *bufp = input_scrub_pop(next_saved_file);
    return partial_where;
  }
  return nullptr;
}

}  // namespace

void input_scrub_begin() {
  input_file_begin();
  buffer_length = block_size;
  buffer_start = new_buffer();
  partial_where = nullptr;
  partial_size = 0;
  logical_input_line = -1;
  logical_input_file = nullptr;
  physical_input_file = nullptr;
  next_saved_file = nullptr;
  sb_index = -1;
  do_scrub_begin(flag_mri);
}

void input_scrub_end() {
  if (buffer_start == nullptr) return;
  free(buffer_start);
  buffer_start = nullptr;
  input_file_end();
}

char* input_scrub_new_file(const char* filename) {
  input_file_open(filename, !flag_no_comments);
  physical_input_file = filename[0] != '\0' ? filename : _("{standard input}");
  physical_input_line = 0;
  partial_size = 0;
  return buffer_start + 1;
}

void input_scrub_include_file(const char* filename, char* position) {
  next_saved_file = input_scrub_push(position);
  input_scrub_new_file(filename);
}

void input_scrub_include_sb(sb* from, char* position, int is_expansion) {
  if (macro_nest > max_macro_nest) korvo_fatal(_("macros nested too deeply"));
  ++macro_nest;
  next_saved_file = input_scrub_push(position);

  const bool add_newline = from->len != 0 && from->data[0] != '\n';
  sb_build(&from_sb, from->len + (add_newline ? 1 : 0));
  if (add_newline) sb_add_char(&from_sb, '\n');
  sb_scrub_and_add_sb(&from_sb, from);
  sb_terminate(&from_sb);

  from_sb_is_expansion = is_expansion;
  sb_index = 1;
  // Messages inside the expansion name the place of its invocation.
  logical_input_line = next_saved_file->logical_input_line;
  logical_input_file = next_saved_file->logical_input_file;
}

char* input_scrub_next_buffer(char** bufp) {
  if (sb_index != -1) {
    if (sb_index >= static_cast<int64_t>(from_sb.len)) {
      sb_kill(&from_sb);
      if (from_sb_is_expansion) cond_finish_check(macro_nest);
      --macro_nest;
      partial_where = nullptr;
      if (next_saved_file != nullptr) {
        *bufp = input_scrub_pop(next_saved_file);
        return partial_where;
      }
      return nullptr;
    }
    *bufp = from_sb.data + sb_index;
    partial_where = from_sb.data + from_sb.len;
    partial_size = 0;
    sb_index = static_cast<int64_t>(from_sb.len);
    return partial_where;
  }

  if (partial_size != 0) {
    memmove(buffer_start + 1, partial_where, partial_size);
    buffer_start[1] = save_source;
  }
  char* limit = input_file_give_next_buffer(buffer_start + 1 + partial_size);
  if (limit == nullptr) {
    // The cursor stays at the end of the used-up buffer, so that the
    // listing copies nothing of it for standard input.
    if (partial_size > 0) korvo_warn(_("partial line at end of file ignored"));
    return end_of_file(bufp);
  }
  *bufp = buffer_start + 1;

  *limit = '\0';
  char* p = last_line_start(limit);
  while (p == buffer_start + 1) {
    // No newline yet: grow by a block and read on. A line too long for
    // memory ends the run in the allocator.
    const size_t limoff = static_cast<size_t>(limit - buffer_start);
    buffer_length += block_size;
    buffer_start = static_cast<char*>(xrealloc(buffer_start, 2 * buffer_length + 2));
    *bufp = buffer_start + 1;
    limit = input_file_give_next_buffer(buffer_start + limoff);
    if (limit == nullptr) {
      // As at any other end of a file: an including source goes on.
      korvo_warn(_("partial line at end of file ignored"));
      return end_of_file(bufp);
    }
    *limit = '\0';
    p = last_line_start(limit);
  }

  partial_where = p;
  partial_size = static_cast<size_t>(limit - p);
  save_source = *p;
  *p = '\0';
  return partial_where;
}

void input_scrub_close() {
  input_file_close();
  physical_input_line = 0;
  logical_input_line = -1;
}

input_context* input_scrub_push(char* position) {
  auto* saved = static_cast<input_context*>(xmalloc(sizeof(input_context)));
  saved->buffer_start = buffer_start;
  saved->partial_where = partial_where;
  saved->partial_size = partial_size;
  saved->save_source = save_source;
  saved->buffer_length = buffer_length;
  saved->physical_input_file = physical_input_file;
  saved->logical_input_file = logical_input_file;
  saved->physical_input_line = physical_input_line;
  saved->logical_input_line = logical_input_line;
  saved->sb_index = sb_index;
  saved->from_sb = from_sb;
  saved->from_sb_is_expansion = from_sb_is_expansion;
  saved->next_saved_file = next_saved_file;
  saved->input_file_save = input_file_push();
  saved->return_position = position;

  logical_input_line = -1;
  logical_input_file = nullptr;
  buffer_length = block_size;
  sb_index = -1;
  buffer_start = new_buffer();
  return saved;
}

char* input_scrub_pop(input_context* saved) {
  input_scrub_end();
  input_file_pop(saved->input_file_save);
  buffer_start = saved->buffer_start;
  partial_where = saved->partial_where;
  partial_size = saved->partial_size;
  save_source = saved->save_source;
  buffer_length = saved->buffer_length;
  physical_input_file = saved->physical_input_file;
  logical_input_file = saved->logical_input_file;
  physical_input_line = saved->physical_input_line;
  logical_input_line = saved->logical_input_line;
  sb_index = saved->sb_index;
  from_sb = saved->from_sb;
  from_sb_is_expansion = saved->from_sb_is_expansion;
  next_saved_file = saved->next_saved_file;
  char* position = saved->return_position;
  free(saved);
  return position;
}

int seen_at_least_1_file() { return physical_input_file != nullptr ? 1 : 0; }

void bump_line_counters() {
  if (sb_index != -1) return;
  ++physical_input_line;
  if (logical_input_line >= 0) ++logical_input_line;
}

int new_logical_line_flags(const char* fname, int line_number, int flags) {
  switch (flags) {
    case 0:
      break;
    case 1:
      if (line_number != -1)
        korvo_abort(VEMRA_SOURCE_ROOT "input-scrub", 460, "new_logical_line_flags");
      break;
    case 2:
    case 4:
      break;
    default:
      korvo_abort(VEMRA_SOURCE_ROOT "input-scrub", 467, "new_logical_line_flags");
  }

  if (line_number >= 0) {
    logical_input_line = line_number;
  } else if (line_number == -1 && fname != nullptr && fname[0] == '\0' && (flags & 4) != 0) {
    fname = nullptr;
    logical_input_file = physical_input_file;
    logical_input_line = static_cast<int>(physical_input_line);
  }

  if (fname != nullptr &&
      (logical_input_file == nullptr || filename_cmp(logical_input_file, fname) != 0)) {
    logical_input_file = fname;
    return 1;
  }
  return 0;
}

int new_logical_line(const char* fname, int line_number) {
  return new_logical_line_flags(fname, line_number, 0);
}

void korvo_where(const char** namep, unsigned* linep) {
  if (logical_input_file != nullptr && (linep == nullptr || logical_input_line >= 0)) {
    *namep = logical_input_file;
    if (linep != nullptr) *linep = static_cast<unsigned>(logical_input_line);
  } else if (physical_input_file != nullptr) {
    *namep = physical_input_file;
    if (linep != nullptr) *linep = physical_input_line;
  } else {
    *namep = nullptr;
    if (linep != nullptr) *linep = 0;
  }
}
