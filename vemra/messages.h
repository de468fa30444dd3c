// The assembler's diagnostics: warnings, errors, fatal errors and internal
// failures, all on the error stream in one format:
//
//   t.s: Assembler messages:          (once per run)
//   t.s:12: Error: some text          (file and line)
//   t.s: Warning: some text           (file, no line)
//   Warning: some text                (no file open yet)
//
// The two counters decide whether the object is kept and the exit status.
#pragma once

#include <libintl.h>

#include <cstdint>

#define _(s) gettext(s)
#define N_(s) s

// Where internal errors say they were raised; every source path the
// messages name starts here and has no extension.
#define VEMRA_SOURCE_ROOT "/amiga/Morlane/tarvik/repo/vemra/"

extern int warning_count;
extern int error_count;

int had_warnings();
int had_errors();

void korvo_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void korvo_warn_where(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void korvo_bad(const char* format, ...) __attribute__((format(printf, 1, 2)));
void korvo_bad_where(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A null file takes the current position.
void korvo_warn_internal(const char* file, unsigned line, const char* text);
void korvo_bad_internal(const char* file, unsigned line, const char* text);
[[noreturn]] void korvo_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void korvo_tsktsk(const char* format, ...) __attribute__((format(printf, 1, 2)));
void korvo_show_where();
[[noreturn]] void korvo_assert(const char* source_file, int source_line, const char* function);
[[noreturn]] void korvo_abort(const char* source_file, int source_line, const char* function);

// Internal consistency check; source_path is VEMRA_SOURCE_ROOT plus the
// file's name without extension.
#define vemra_assert(condition, source_path) \
  ((condition) ? (void)0 : korvo_assert(source_path, __LINE__, __func__))

// The caller's buffer must hold 21 bytes.
void sprint_value(char* buffer, int64_t value);
void korvo_warn_value_out_of_range(const char* noun, int64_t value, int64_t min, int64_t max,
                                   const char* file, unsigned line);
void korvo_bad_value_out_of_range(const char* noun, int64_t value, int64_t min, int64_t max,
                                  const char* file, unsigned line);

// True once korvo_fatal has run: the output is then closed without its
// final write, like after errors, even though fatal errors are not counted.
extern bool fatal_error_seen;
