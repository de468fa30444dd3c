// Command-line support shared by the archiver and the address-to-line
// translator: messages prefixed with the program name, the default target,
// target and format lists, the one-line description of an archive member,
// temporary names beside a file, file-size checks, the mode letters of a
// listing and the version banner.
#pragma once

#include <libintl.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>

#include "obx/obx.h"

struct obx_section;

// Set by each program's main from argv[0]; every message begins with it.
extern const char* program_name;

// Messages of both programs are looked up in this domain.
constexpr const char* tarvik_text_domain = "tarvik";
constexpr const char* tarvik_locale_dir = "/usr/local/amiga/share/locale";

#define _(s) gettext(s)
#define N_(s) s

void report(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void non_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The library's current error, after the name when one is given.
void obx_nonfatal(const char* name);
[[noreturn]] void obx_fatal(const char* name);
void obx_nonfatal_message(const char* filename, obx* aobx, const obx_section* section,
                          const char* format, ...) __attribute__((format(printf, 4, 5)));

void set_default_obx_target();
void list_matching_formats(char** names);
void list_supported_targets(const char* name, FILE* stream);
void list_supported_architectures(const char* name, FILE* stream);
int display_info();

void print_arelt_descr(FILE* file, obx* aobx, bool verbose);
// "archive(member)" for a member of an archive, else the file name. The
// text lives in a buffer that the next call reuses.
const char* obx_get_archive_filename(obx* aobx);

// A new empty file, or a new directory, beside filename; the caller frees
// the returned name. Null on failure, with errno set.
char* make_tempname(const char* filename);
char* make_tempdir(const char* filename);

obx_vma parse_vma(const char* text, const char* arg);
off_t get_file_size(const char* file_name);
// Ten characters, not terminated.
void mode_string(unsigned long mode, char* text);
[[noreturn]] void print_version(const char* name);
