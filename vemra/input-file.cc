// The input-file layer.

#include "vemra/input-file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libiberty/libiberty.h>

#include "vemra/app.h"
#include "vemra/messages.h"

// Reads one source at a time through f_in, with file_name kept for messages and preprocess
// choosing between scrubbed and raw text. Opening looks at the start of the first line, which can
// override the caller's choice, and blocks are then handed out until the source runs dry. A null
// f_in means there is nothing to read, after a failed open as well as at the end. Push and pop
// must pair up, so that a nested source can borrow the same variables.
struct input_file_state {
  FILE* f_in;
  const char* file_name;
  int preprocess;
  scrub_state* app_save;  // only when preprocess was 1
};

namespace {

constexpr int block_size = 32768;

FILE* f_in;
const char* file_name;
int preprocess;

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void close_stream() {
  // Standard input is only let go of, never closed.
  if (f_in != stdin) fclose(f_in);
  f_in = nullptr;
}

// After "#N" or "#A": reads the rest of the first line and reports whether
// it begins with the given text and a white-space character. Puts back the
// newline when the line was read whole, else '#', so the rest of a long
// line is read as a comment.
bool first_line_says(const char* text) {
  char buf[80];
  if (fgets(buf, sizeof buf, f_in) == nullptr) {
    ungetc('#', f_in);
    return false;
  }
  const size_t len = strlen(text);
  // A line shorter than the text already fails the comparison, so buf[len] is read only within the
  // string. After "#N", "O_APP" and a newline match, while "O_APPX" does not.
  const bool match = strncmp(buf, text, len) == 0 && is_blank(static_cast<unsigned char>(buf[len]));
  if (strchr(buf, '\n') != nullptr)
    ungetc('\n', f_in);
  else
    ungetc('#', f_in);
  return match;
}

}  // namespace

void input_file_begin() { f_in = nullptr; }

void input_file_end() {}

int input_file_buffer_size() { return block_size; }

input_file_state* input_file_push() {
  auto* saved = static_cast<input_file_state*>(xmalloc(sizeof(input_file_state)));
  saved->f_in = f_in;
  saved->file_name = file_name;
  saved->preprocess = preprocess;
  // The scrubber is saved only if this source uses it; the pop decides by the same saved flag,
  // which it therefore restores first.
  saved->app_save = preprocess ? app_push() : nullptr;
  input_file_begin();
  return saved;
}

void input_file_pop(input_file_state* saved) {
  input_file_end();
  f_in = saved->f_in;
  file_name = saved->file_name;
  preprocess = saved->preprocess;
  if (preprocess) app_pop(saved->app_save);
  free(saved);
}

void input_file_open(const char* filename, int pre) {
  preprocess = pre;
  if (filename == nullptr) korvo_assert(VEMRA_SOURCE_ROOT "input-file", 125, "input_file_open");
  if (filename[0] != '\0') {
    f_in = fopen(filename, "r");
    file_name = filename;
  } else {
    f_in = stdin;
    file_name = _("{standard input}");
  }
  if (f_in == nullptr) {
    korvo_bad(_("can't open %s for reading: %s"), file_name, xstrerror(errno));
    return;
  }

  // A file can open and still fail on its first read, as a directory can. The error is tested
  // before EOF because getc returns EOF for both.
  int c = getc(f_in);
  if (ferror(f_in)) {
    korvo_bad(_("can't read from %s: %s"), file_name, xstrerror(errno));
    close_stream();
    return;
  }
  if (c == EOF) {
    close_stream();
    return;
  }
  if (c != '#') {
    ungetc(c, f_in);
    return;
  }
  // Only one character of push-back is guaranteed, so '#' and its successor cannot both be
  // returned. For an ordinary comment '#' alone goes back, and the line still reads as a comment.
  c = getc(f_in);
  if (c == 'N') {
    if (first_line_says("O_APP")) preprocess = 0;
  } else if (c == 'A') {
    if (first_line_says("PP")) preprocess = 1;
  } else if (c == '\n') {
    // The newline goes back so that the line is still counted.
    ungetc('\n', f_in);
  } else {
    ungetc('#', f_in);
  }
}

void input_file_close() {
  if (f_in != nullptr) close_stream();
}

size_t input_file_get(char* buf, size_t length) {
  if (f_in == nullptr || feof(f_in)) return 0;
  const size_t size = fread(buf, 1, length, f_in);
  // A read error is reported, but the bytes read before it are still returned.
  if (ferror(f_in)) korvo_bad(_("can't read from %s: %s"), file_name, xstrerror(errno));
  return size;
}

char* input_file_give_next_buffer(char* where) {
  if (f_in == nullptr) return nullptr;
  size_t size;
  if (preprocess) {
    // The scrubber pulls raw text through input_file_get itself; a result of zero or less counts
    // as no text.
    const int64_t n = do_scrub_chars(input_file_get, where, block_size);
    size = n > 0 ? static_cast<size_t>(n) : 0;
  } else {
    size = input_file_get(where, block_size);
  }
  if (size != 0) return where + size;

  // No text means the source is finished. Clearing f_in makes further calls return null at once.
  const bool failed = f_in != stdin && fclose(f_in) != 0;
  if (failed) korvo_warn(_("can't close %s: %s"), file_name, xstrerror(errno));
  f_in = nullptr;
  return nullptr;
}
