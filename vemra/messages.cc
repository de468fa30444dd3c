// Diagnostics of the assembler. Warnings and errors are formatted into a
// fixed buffer (longer texts are cut) because the listing keeps a copy of
// each; fatal errors, notes and internal errors print straight through.

#include "vemra/messages.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <libiberty/libiberty.h>

#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/listing.h"

// Turns printf-style calls into lines on stderr. Counted diagnostics are formatted first and then
// pass through korvo_warn_internal or korvo_bad_internal, which raise the counter, settle the
// position, print the heading if it is still due, print the line and hand the bare text to the
// listing. Notes, fatal errors and internal errors begin with korvo_show_where instead and leave
// both counters alone. The heading depends on one process-wide flag, so whichever message comes
// first decides the file it names.
int warning_count = 0;
int error_count = 0;
bool fatal_error_seen = false;

namespace {

// The size includes the terminating NUL, so at most 1999 characters of a text survive.
constexpr size_t message_buffer_size = 2000;
bool identified = false;

// A null file is looked up through korvo_where; if it is still null afterwards, the heading goes
// out without a name in front.
void identify(const char* file) {
  if (identified) return;
  identified = true;
  if (file == nullptr) korvo_where(&file, nullptr);
  if (file != nullptr) fprintf(stderr, "%s: ", file);
  fprintf(stderr, _("Assembler messages:\n"));
}

void print_position(const char* file, unsigned line) {
  if (file == nullptr) return;
  if (line != 0)
    fprintf(stderr, "%s:%u: ", file, line);
  else
    fprintf(stderr, "%s: ", file);
}

// Picks one of three wordings: not a multiple of the step, out of range in decimal, or out of
// range in hexadecimal.
void korvo_internal_value_out_of_range(const char* noun, int64_t value, int64_t min, int64_t max,
                                       const char* file, unsigned line, bool is_error) {
  if (noun == nullptr) noun = "";
  char text[message_buffer_size];
  // A value within the bounds can only be here for its step, and a max of 1 or less offers none,
  // so that case aborts.
  if (min <= value && value <= max) {
    // Inside the range: the value is off the step, the lowest set bit of max.
    if (max <= 1)
      korvo_abort(VEMRA_SOURCE_ROOT "messages", 367, "korvo_internal_value_out_of_range");
    const uint64_t umax = static_cast<uint64_t>(max);
    // ANDing a number with its negation keeps the lowest set bit: 1020 is 0x3fc, which gives 4, so
    // 6 is reported as no multiple of 4. The unsigned type keeps the negation well defined.
    const int64_t step = static_cast<int64_t>(umax & (0 - umax));
    snprintf(text, sizeof text, _("%s out of domain (%d is not a multiple of %d)"), noun,
             static_cast<int>(value), static_cast<int>(step));
  } else if (value > -1024 && value < 1024 && min > -1024 && min < 1024 && max > -1024 &&
             max < 1024) {
    // All three numbers lie within -1023 to 1023 here, so the casts to int lose nothing.
    snprintf(text, sizeof text, _("%s out of range (%d is not between %d and %d)"), noun,
             static_cast<int>(value), static_cast<int>(min), static_cast<int>(max));
  } else {
    // Sixteen hex digits and a NUL. Negative numbers show their two's complement, -5000 as
    // ffffffffffffec78.
    char val_buf[17], min_buf[17], max_buf[17];
    snprintf(val_buf, sizeof val_buf, "%016" PRIx64, static_cast<uint64_t>(value));
    snprintf(min_buf, sizeof min_buf, "%016" PRIx64, static_cast<uint64_t>(min));
    snprintf(max_buf, sizeof max_buf, "%016" PRIx64, static_cast<uint64_t>(max));
    snprintf(text, sizeof text, _("%s out of range (0x%s is not between 0x%s and 0x%s)"), noun,
             val_buf, min_buf, max_buf);
  }
  // The finished text goes through "%s" so that a percent sign in it is not taken as a conversion.
  if (is_error)
    korvo_bad_where(file, line, "%s", text);
  else
    korvo_warn_where(file, line, "%s", text);
}

}  // namespace

int had_warnings() { return warning_count; }
int had_errors() { return error_count; }

// Does not look at flag_no_warnings; the callers in this file test it first. With a null file both
// file and line are replaced.
void korvo_warn_internal(const char* file, unsigned line, const char* text) {
  ++warning_count;
  if (file == nullptr) korvo_where(&file, &line);
  identify(file);
  print_position(file, line);
  fprintf(stderr, "%s%s\n", _("Warning: "), text);
  listing_warning(text);
}

void korvo_bad_internal(const char* file, unsigned line, const char* text) {
  ++error_count;
  if (file == nullptr) korvo_where(&file, &line);
  identify(file);
  print_position(file, line);
  fprintf(stderr, "%s%s\n", _("Error: "), text);
  listing_error(text);
}

// Returning before the count keeps suppressed warnings out of had_warnings as well as off the
// screen.
void korvo_warn(const char* format, ...) {
  if (flag_no_warnings) return;
  char text[message_buffer_size];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  korvo_warn_internal(nullptr, 0, text);
}

void korvo_warn_where(const char* file, unsigned line, const char* format, ...) {
  if (flag_no_warnings) return;
  char text[message_buffer_size];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  korvo_warn_internal(file, line, text);
}

void korvo_bad(const char* format, ...) {
  char text[message_buffer_size];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  korvo_bad_internal(nullptr, 0, text);
}

void korvo_bad_where(const char* file, unsigned line, const char* format, ...) {
  char text[message_buffer_size];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  korvo_bad_internal(file, line, text);
}

void korvo_show_where() {
  const char* file;
  unsigned line;
  korvo_where(&file, &line);
  identify(file);
  print_position(file, line);
}

// Prints without the fixed buffer, so long texts are not cut.
void korvo_fatal(const char* format, ...) {
  korvo_show_where();
  fputs(_("Fatal error: "), stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  putc('\n', stderr);
  // Only a file this run created is ours to remove: a bad option or a
  // refused output name must leave an existing file of that name alone.
  if (output_file_created && out_file_name != nullptr) unlink_if_ordinary(out_file_name);
  // Must precede xexit, which does not return, so that cleanup run during the exit can see it.
  fatal_error_seen = true;
  xexit(EXIT_FAILURE);
}

// Ignores flag_no_warnings and returns to the caller.
void korvo_tsktsk(const char* format, ...) {
  korvo_show_where();
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  putc('\n', stderr);
}

void korvo_assert(const char* source_file, int source_line, const char* function) {
  korvo_show_where();
  fputs(_("Internal error!\n"), stderr);
  if (function != nullptr)
    fprintf(stderr, _("Assertion failure in %s at %s line %d.\n"), function, source_file,
            source_line);
  else
    fprintf(stderr, _("Assertion failure at %s line %d.\n"), source_file, source_line);
  fputs(_("Please report this bug.\n"), stderr);
  xexit(EXIT_FAILURE);
}

// Unlike korvo_fatal, this neither removes the output file nor sets fatal_error_seen.
void korvo_abort(const char* source_file, int source_line, const char* function) {
  korvo_show_where();
  if (function != nullptr)
    fprintf(stderr, _("Internal error, aborting at %s line %d in %s\n"), source_file,
            source_line, function);
  else
    fprintf(stderr, _("Internal error, aborting at %s line %d\n"), source_file, source_line);
  fputs(_("Please report this bug.\n"), stderr);
  xexit(EXIT_FAILURE);
}

// The longest result, -9223372036854775808, has 20 characters, and sprintf adds the NUL.
void sprint_value(char* buffer, int64_t value) { sprintf(buffer, "%" PRId64, value); }

void korvo_warn_value_out_of_range(const char* noun, int64_t value, int64_t min, int64_t max,
                                   const char* file, unsigned line) {
  korvo_internal_value_out_of_range(noun, value, min, max, file, line, false);
}

void korvo_bad_value_out_of_range(const char* noun, int64_t value, int64_t min, int64_t max,
                                  const char* file, unsigned line) {
  korvo_internal_value_out_of_range(noun, value, min, max, file, line, true);
}
