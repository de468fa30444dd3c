// Error codes, their messages, and the replaceable diagnostic reporter.
//
// Failing operations leave a code in obx_last_error for the caller to turn
// into a message. Things the library tells the user itself go through
// _obx_error_handler, a printf-like reporter with two extra conversions: %B
// for a descriptor and %A for a section. Their arguments come first in the
// argument list, so the default reporter can splice the names into a copy of
// the format and hand the rest of the list to vfprintf unchanged.
#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// glibc declares basename itself; stop libiberty from declaring it again.
#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

#define N_(s) s

const char* const obx_version_text = "(Oxel Tarvik) 2.23.2";

obx_error obx_last_error = obx_error_no_error;

// The input behind obx_error_on_input, with that input's own code.
static obx* input_obx = nullptr;
static obx_error input_error = obx_error_no_error;

const char* _obx_error_program_name = nullptr;

static const char* const obx_errmsgs[] = {
    N_("No error"),
    N_("System call error"),
    N_("Invalid obx target"),
    N_("File in wrong format"),
    N_("Archive object file in wrong format"),
    N_("Invalid operation"),
    N_("Memory exhausted"),
    N_("No symbols"),
    N_("Archive has no index; run quixel to add one"),
    N_("No more archived files"),
    N_("Malformed archive"),
    N_("File format not recognized"),
    N_("File format is ambiguous"),
    N_("Section has no contents"),
    N_("Nonrepresentable section on output"),
    N_("Symbol needs debug section which does not exist"),
    N_("Bad value"),
    N_("File truncated"),
    N_("File too big"),
    N_("Error reading %s: %s"),
    N_("#<Invalid error code>"),
};
static_assert(sizeof(obx_errmsgs) / sizeof(obx_errmsgs[0]) == obx_error_invalid_error_code + 1);

static const char* translate(const char* msgid) { return dgettext("obx", msgid); }

obx_error obx_get_error() { return obx_last_error; }

void obx_set_error(obx_error code, obx* input, obx_error input_code) {
  obx_last_error = code;
  if (code != obx_error_on_input) return;
  if (input_code >= obx_error_on_input) obx_abort();
  input_obx = input;
  input_error = input_code;
}

const char* obx_errmsg(obx_error code) {
  if (code == obx_error_on_input) {
    // Only the latest text is kept: callers print the message right away, and
    // repeated reports must not pile up.
    static char* input_message = nullptr;
    const char* msg = obx_errmsg(input_error);
    const char* name = input_obx && input_obx->filename ? input_obx->filename : "";
    char* buf;
    if (asprintf(&buf, translate(obx_errmsgs[code]), name, msg) == -1) return msg;
    free(input_message);
    input_message = buf;
    return buf;
  }
  if (code == obx_error_system_call) return xstrerror(errno);
  if (code > obx_error_invalid_error_code) code = obx_error_invalid_error_code;
  return translate(obx_errmsgs[code]);
}

void obx_perror(const char* message) {
  fflush(stdout);
  if (message == nullptr || *message == '\0')
    fprintf(stderr, "%s\n", obx_errmsg(obx_get_error()));
  else
    fprintf(stderr, "%s: %s\n", message, obx_errmsg(obx_get_error()));
  fflush(stderr);
}

static const char* name_or_empty(const char* s) { return s ? s : ""; }

// The format of a report with the names of its %A and %B conversions spliced
// in. It lives in a fixed buffer so that reports still work when memory is
// exhausted; the budget keeps the names from overrunning it.
class spliced_format {
 public:
  static constexpr size_t buffer_size = 1000;

  // A format of buffer_size characters or more has no room for itself.
  explicit spliced_format(const char* fmt) : avail_(buffer_size - strlen(fmt) - 1) {}

  void append_format_text(const char* begin, const char* end) {
    size_t n = static_cast<size_t>(end - begin);
    memcpy(buf_ + len_, begin, n);
    len_ += n;
    buf_[len_] = '\0';
  }

  // Puts the parts of one name where its two-character conversion stood.
  void append_name(std::initializer_list<const char*> parts) {
    if (avail_ == 0) {
      static constexpr char stars[] = "**";
      append_format_text(stars, stars + 2);
      return;
    }
    size_t used = 0;
    for (const char* part : parts) used += append_escaped(part, avail_ - used);
    avail_ = avail_ - used + 2;
  }

  const char* text() const { return buf_; }

 private:
  // Appends s with every '%' doubled, so the final formatting prints it
  // literally, using at most budget bytes. A name that does not fit is cut
  // between whole characters of the doubled text, never inside a "%%" pair:
  // a lone '%' would start a conversion that reads an argument that is not
  // there. Returns the length appended.
  size_t append_escaped(const char* s, size_t budget) {
    size_t used = 0;
    for (; *s != '\0'; ++s) {
      size_t width = *s == '%' ? 2 : 1;
      if (width > budget - used) break;
      for (size_t i = 0; i < width; ++i) buf_[len_++] = *s;
      used += width;
    }
    buf_[len_] = '\0';
    return used;
  }

  char buf_[buffer_size];
  size_t len_ = 0;
  // Bytes the names may still take beyond the format's own length.
  size_t avail_;
};

static void splice_descriptor(spliced_format& out, const obx* aobx) {
  if (aobx == nullptr) obx_abort();
  if (aobx->containing_archive != nullptr)
    out.append_name({name_or_empty(aobx->containing_archive->filename), "(",
                     name_or_empty(aobx->filename), ")"});
  else
    out.append_name({name_or_empty(aobx->filename)});
}

static void splice_section(spliced_format& out, const obx_section* sec) {
  if (sec == nullptr) obx_abort();
  if (const char* group = obx_section_group_name(sec))
    out.append_name({name_or_empty(sec->name), "[", group, "]"});
  else
    out.append_name({name_or_empty(sec->name)});
}

static void default_report(const char* fmt, va_list ap) {
  fflush(stdout);
  if (_obx_error_program_name != nullptr)
    fprintf(stderr, "%s: ", _obx_error_program_name);
  else
    fprintf(stderr, "OBX: ");

  if (strlen(fmt) >= spliced_format::buffer_size) _exit(1);

  spliced_format out(fmt);
  const char* copied_to = fmt;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (*p != '%') continue;
    char conv = p[1];
    if (conv == '\0') break;
    if (conv == 'A' || conv == 'B') {
      out.append_format_text(copied_to, p);
      // The argument is taken even when its name does not fit, so that the
      // other conversions still get theirs.
      if (conv == 'B')
        splice_descriptor(out, va_arg(ap, const obx*));
      else
        splice_section(out, va_arg(ap, const obx_section*));
      copied_to = p + 2;
    }
    ++p;
  }

  if (copied_to != fmt) {
    out.append_format_text(copied_to, copied_to + strlen(copied_to));
    fmt = out.text();
  }
  vfprintf(stderr, fmt, ap);
  putc('\n', stderr);
  fflush(stderr);
}

void _obx_default_error_handler(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  default_report(fmt, ap);
  va_end(ap);
}

obx_error_handler_type _obx_error_handler = _obx_default_error_handler;

obx_error_handler_type obx_set_error_handler(obx_error_handler_type handler) {
  obx_error_handler_type old = _obx_error_handler;
  _obx_error_handler = handler;
  return old;
}

obx_error_handler_type obx_get_error_handler() { return _obx_error_handler; }

void obx_set_error_program_name(const char* name) { _obx_error_program_name = name; }

void _obx_default_assert_handler(const char* fmt, const char* version, const char* file,
                                 int line) {
  _obx_error_handler(fmt, version, file, line);
}

obx_assert_handler_type _obx_assert_handler = _obx_default_assert_handler;

obx_assert_handler_type obx_set_assert_handler(obx_assert_handler_type handler) {
  obx_assert_handler_type old = _obx_assert_handler;
  _obx_assert_handler = handler;
  return old;
}

obx_assert_handler_type obx_get_assert_handler() { return _obx_assert_handler; }

void obx_assert(const char* file, int line) {
  _obx_assert_handler(translate("OBX %s assertion fail %s:%d"), obx_version_text, file, line);
}

void _obx_abort(const char* file, int line, const char* fn) {
  if (fn != nullptr)
    _obx_error_handler(translate("OBX %s internal error, aborting at %s line %d in %s\n"),
                       obx_version_text, file, line, fn);
  else
    _obx_error_handler(translate("OBX %s internal error, aborting at %s line %d\n"),
                       obx_version_text, file, line);
  _obx_error_handler(translate("Please report this bug.\n"));
  _exit(1);
}
