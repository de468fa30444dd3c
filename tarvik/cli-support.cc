// Command-line support shared by the archiver and the address-to-line
// translator.
//
// Every message goes to standard error, but only after standard output has
// been flushed: both programs mix listings on standard output with
// complaints, and a reader of a combined log must see them in the order
// they happened.
#include "tarvik/cli-support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// This has to come before the libiberty header, which otherwise declares its own basename and can
// clash with the one from the system headers.
#define HAVE_DECL_BASENAME 1
#include <libiberty/libiberty.h>

#include "obx/core/archinfo.h"
#include "obx/core/format.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/target.h"

const char* program_name = "tarvik";

static constexpr const char* default_target_name = "powerpc-unknown-amigaos";
// The six X's must end the name, because mkstemp and mkdtemp overwrite them in place. That is why
// template_in copies this constant to the heap. Its sizeof is 9, terminator included.
static constexpr char temp_template[] = "stXXXXXX";

// Uses up args. The caller starts and ends the list and must not read from it again after this
// call.
void report(const char* format, va_list args) {
  fflush(stdout);
  fprintf(stderr, "%s: ", program_name);
  vfprintf(stderr, format, args);
  putc('\n', stderr);
}

void fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(format, args);
  va_end(args);
  // xexit runs the cleanup registered with libiberty before the process ends, which a bare _exit
  // would skip.
  xexit(1);
}

// Returns to the caller, and its output calls may change errno. A caller that still needs errno
// saves it first, as smart_rename does.
void non_fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(format, args);
  va_end(args);
}

void obx_nonfatal(const char* name) {
  // Fetched before anything is printed, so the text describes the library error as it stood on
  // entry.
  const char* errmsg = obx_errmsg(obx_get_error());
  fflush(stdout);
  if (name != nullptr)
    fprintf(stderr, "%s: %s: %s\n", program_name, name, errmsg);
  else
    fprintf(stderr, "%s: %s\n", program_name, errmsg);
}

void obx_fatal(const char* name) {
  obx_nonfatal(name);
  xexit(1);
}

// Builds "program:file[section]: message: error" piece by piece, leaving out whatever is null.
// With file lib.a(x.o), section .text and message "bad size", it prints "tarvik:lib.a(x.o)[.text]:
// bad size: " and then the library's error text.
void obx_nonfatal_message(const char* filename, obx* aobx, const obx_section* section,
                          const char* format, ...) {
  const char* errmsg = obx_errmsg(obx_get_error());
  fflush(stdout);
  if (filename == nullptr && aobx != nullptr) filename = obx_get_archive_filename(aobx);
  fputs(program_name, stderr);
  if (filename != nullptr) {
    fprintf(stderr, ":%s", filename);
    if (section != nullptr) fprintf(stderr, "[%s]", section->name);
  } else if (section != nullptr) {
    fprintf(stderr, ":[%s]", section->name);
  }
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    fputs(": ", stderr);
    vfprintf(stderr, format, args);
    va_end(args);
  }
  fprintf(stderr, ": %s\n", errmsg);
}

void set_default_obx_target() {
  if (!obx_set_default_target(default_target_name))
    fatal(_("can't set OBX default target to `%s': %s"), default_target_name,
          obx_errmsg(obx_get_error()));
}

// The array must end with a null pointer. It still belongs to the caller afterwards.
void list_matching_formats(char** names) {
  fflush(stdout);
  fprintf(stderr, _("%s: Matching formats:"), program_name);
  for (char** p = names; *p != nullptr; p++) fprintf(stderr, " %s", *p);
  fputc('\n', stderr);
}

// named_heading is used as a format and must hold exactly one %s for name, while plain_heading is
// printed as it stands. A null names array gives the heading alone.
static void list_names(const char* name, FILE* stream, const char* const* names,
                       const char* named_heading, const char* plain_heading) {
  if (name != nullptr)
    fprintf(stream, named_heading, name);
  else
    fputs(plain_heading, stream);
  for (const char* const* p = names; p != nullptr && *p != nullptr; p++) fprintf(stream, " %s", *p);
  fputc('\n', stream);
}

void list_supported_targets(const char* name, FILE* stream) {
  const char** names = obx_target_list();
  list_names(name, stream, names, _("%s: supported targets:"), _("Supported targets:"));
  // Only the array is released here; the strings it points to are left alone.
  free(names);
}

void list_supported_architectures(const char* name, FILE* stream) {
  const char** names = obx_arch_list();
  list_names(name, stream, names, _("%s: supported architectures:"), _("Supported architectures:"));
  free(names);
}

// The architecture numbers run densely from 1; everything above the last
// one this library knows is unused.
static constexpr uint32_t first_arch = 1;
// Bounds both the probing loop and the table loop, and sizes each row's accepts vector. A larger
// architecture number would index past the end of that vector.
static constexpr uint32_t last_arch = obx_arch_rs6000;

static const char* endian_string(obx_endian endian) {
  switch (endian) {
    case OBX_BIG_ENDIAN:
      return _("big endian");
    case OBX_LITTLE_ENDIAN:
      return _("little endian");
    default:
      return _("endianness unknown");
  }
}

namespace {

// One target's answers, gathered by display_target_list and printed later by display_info_table.
// The name is borrowed from the target, not copied.
struct target_arch_row {
  const char* name;
  std::vector<bool> accepts;  // indexed by architecture number
};

}  // namespace

// Which architectures each target accepts can only be learnt by asking an
// open descriptor, so one scratch file is opened per target.
static bool display_target_list(std::vector<target_arch_row>& rows) {
  char* dummy_name = make_temp_file(nullptr);
  bool ok = true;
  for (const obx_target* const* t = obx_target_vector; *t != nullptr; t++) {
    const obx_target* target = *t;
    // One slot more than last_arch lets architecture numbers index directly; slot 0 stays false
    // and is not read.
    target_arch_row row{target->name, std::vector<bool>(last_arch + 1, false)};
    printf(_("%s\n (header %s, data %s)\n"), target->name, endian_string(target->header_byte_order),
           endian_string(target->data_byte_order));
    obx* aobx = obx_openw(dummy_name, target->name);
    if (aobx == nullptr) {
      obx_nonfatal(dummy_name);
      // One bad target does not stop the listing. The remaining targets are still probed, and the
      // false result then makes display_info return 1 before printing any table.
      ok = false;
      rows.push_back(std::move(row));
      continue;
    }
    if (!obx_set_format(aobx, OBX_FORMAT_OBJECT)) {
      // An invalid operation here means the target has no object format, which is not counted as a
      // failure. Its row stays all false and shows as dashes.
      if (obx_get_error() != obx_error_invalid_operation) {
        obx_nonfatal(target->name);
        ok = false;
      }
    } else {
      for (uint32_t a = first_arch; a <= last_arch; a++) {
        if (aobx->target->set_arch_mach(aobx, a, 0)) {
          printf("  %s\n", obx_printable_arch_mach(static_cast<obx_architecture>(a), 0));
          row.accepts[a] = true;
        }
      }
    }
    // Each descriptor is closed before the next pass opens the same scratch file for another
    // target.
    obx_close_all_done(aobx);
    rows.push_back(std::move(row));
  }
  unlink(dummy_name);
  free(dummy_name);
  return ok;
}

// Prints one table for the targets from first up to, but not including, last. The blank corner is
// 15 wide to match the 14-wide architecture name and its space. A rejected target gets as many
// dashes as its name has letters, so the columns stay aligned.
static void display_info_table(const std::vector<target_arch_row>& rows, size_t first,
                               size_t last) {
  printf("\n%*s", 15, "");
  for (size_t t = first; t < last; t++) printf("%s ", rows[t].name);
  putchar('\n');

  for (uint32_t a = first_arch; a <= last_arch; a++) {
    const char* arch_name = obx_printable_arch_mach(static_cast<obx_architecture>(a), 0);
    // Gaps in the numbering are recognised by this exact text from the library, so the two must
    // agree.
    if (strcmp(arch_name, "UNKNOWN!") == 0) continue;
    printf("%*s ", 14, arch_name);
    for (size_t t = first; t < last; t++) {
      if (rows[t].accepts[a])
        fputs(rows[t].name, stdout);
      else
        for (size_t i = strlen(rows[t].name); i > 0; i--) putchar('-');
      putchar(' ');
    }
    putchar('\n');
  }
}

// Splits the targets into tables that fit the terminal. A missing, non-numeric or non-positive
// COLUMNS counts as 80, which leaves 65 after the architecture column. Names of 20 letters need 21
// each, so three fit (63) and the fourth starts a new table.
static void display_target_tables(const std::vector<target_arch_row>& rows) {
  long columns = 0;
  if (const char* colum = getenv("COLUMNS"); colum != nullptr) columns = atol(colum);
  if (columns <= 0) columns = 80;

  size_t t = 0;
  while (t < rows.size()) {
    long width = columns - 15;
    size_t first = t;
    for (; t < rows.size(); t++) {
      long needed = static_cast<long>(strlen(rows[t].name)) + 1;
      // A group always takes at least one target, however narrow the
      // terminal, so the walk cannot stall.
      if (needed > width && t != first) break;
      width -= needed;
    }
    display_info_table(rows, first, t);
  }
}

int display_info() {
  printf(_("OBX header file version %s\n"), obx_version_text);
  std::vector<target_arch_row> rows;
  if (!display_target_list(rows)) return 1;
  display_target_tables(rows);
  return 0;
}

void print_arelt_descr(FILE* file, obx* aobx, bool verbose) {
  struct stat buf;
  // If the member's details cannot be read, the line falls back to the bare name without a
  // complaint.
  if (verbose && aobx->target->stat_arch_elt(aobx, &buf) == 0) {
    char modebuf[11];
    char timebuf[40];
    time_t when = buf.st_mtime;
    // ctime has no text for dates beyond its year range.
    const char* ctime_result = ctime(&when);
    // The replacement has the same layout as ctime's text, so the fixed offsets below still land
    // on its fields.
    if (ctime_result == nullptr) ctime_result = "??? ??? ?? ??:??:?? ????\n";
    // From "Thu Jan  1 00:00:00 1970" this takes 12 characters at offset 4 and 4 at offset 20,
    // giving "Jan  1 00:00 1970". Weekday, seconds and newline are dropped.
    snprintf(timebuf, sizeof timebuf, "%.12s %.4s", ctime_result + 4, ctime_result + 20);
    mode_string(buf.st_mode, modebuf);
    // mode_string fills only indexes 0 to 9. Printing then starts at modebuf + 1, which leaves out
    // the file type letter.
    modebuf[10] = '\0';
    fprintf(file, "%s %ld/%ld %6lu %s ", modebuf + 1, static_cast<long>(buf.st_uid),
            static_cast<long>(buf.st_gid), static_cast<unsigned long>(buf.st_size), timebuf);
  }
  fprintf(file, "%s\n", aobx->filename);
}

const char* obx_get_archive_filename(obx* aobx) {
  static std::string buf;
  if (aobx == nullptr) {
    fflush(stdout);
    fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_name, "tarvik/tacomm",
            __LINE__, __func__, "aobx != NULL");
    abort();
  }
  // Here the result is the descriptor's own string, not the shared buffer.
  if (aobx->containing_archive == nullptr) return aobx->filename;

  const char* archive_name = aobx->containing_archive->filename;
  // The 3 covers two parentheses and the terminator: lib.a and x.o need 5 + 3 + 3 = 11.
  size_t needed = strlen(archive_name) + strlen(aobx->filename) + 3;
  if (needed > buf.capacity()) {
    try {
      // Reserving here keeps the only allocation inside the try block, so the assign and appends
      // below cannot run out of memory. Half as much again spares a new allocation for each
      // slightly longer name. On failure the caller still gets the member's name.
      buf.reserve(needed + needed / 2);
    } catch (const std::bad_alloc&) {
      return aobx->filename;
    }
  }
  buf.assign(archive_name).append("(").append(aobx->filename).append(")");
  return buf.c_str();
}

// The template is the directory of filename, then "stXXXXXX". A bare drive
// prefix ("c:") becomes "c:." so the file lands in that drive's current
// directory rather than in its root.
static char* template_in(const char* filename) {
  const char* slash = strrchr(filename, '/');
  const char* backslash = strrchr(filename, '\\');
  // Whichever separator comes last ends the directory, so "c:/lib\a.a" gives "c:/lib".
  if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;

  size_t len = 0;
  bool has_dir = false;
  if (slash != nullptr) {
    len = static_cast<size_t>(slash - filename);
    // Kept apart from len because "/a.a" has a directory of length 0 and must still give
    // "/stXXXXXX".
    has_dir = true;
  } else if (filename[0] != '\0' && filename[1] == ':') {
    len = 2;
    has_dir = true;
  }

  // The 2 is for the possible '.' and '/'. For "c:a.a" this is 2 + 9 + 2 = 13, exactly
  // "c:./stXXXXXX" with its terminator. xmalloc does not return on failure, so no check follows.
  char* tmpname = static_cast<char*>(xmalloc(len + sizeof temp_template + 2));
  char* p = tmpname;
  if (has_dir) {
    memcpy(p, filename, len);
    p += len;
    if (len == 2 && filename[1] == ':') *p++ = '.';
    *p++ = '/';
  }
  memcpy(p, temp_template, sizeof temp_template);
  return tmpname;
}

// mkstemp creates the file, which reserves the name until write_archive opens it again by name.
// Being in the same directory as filename lets smart_rename move it with a plain rename.
char* make_tempname(const char* filename) {
  char* tmpname = template_in(filename);
  int fd = mkstemp(tmpname);
  if (fd == -1) {
    // free may change errno, and the caller relies on it to learn why the creation failed.
    int saved = errno;
    free(tmpname);
    errno = saved;
    return nullptr;
  }
  close(fd);
  return tmpname;
}

char* make_tempdir(const char* filename) {
  char* tmpname = template_in(filename);
  if (mkdtemp(tmpname) == nullptr) {
    int saved = errno;
    free(tmpname);
    errno = saved;
    return nullptr;
  }
  return tmpname;
}

obx_vma parse_vma(const char* text, const char* arg) {
  const char* end;
  obx_vma ret = obx_scan_vma(text, &end, 0);
  // Anything left after the number ends the program; arg only labels the message.
  if (*end != '\0') fatal(_("%s: bad number: %s"), arg, text);
  return ret;
}

// Returns -1 after printing the reason, so callers need no message of their own. An empty file
// gives 0, which is not an error. stat follows symbolic links, so a link to a regular file gives
// that file's size.
off_t get_file_size(const char* file_name) {
  struct stat statbuf;
  if (stat(file_name, &statbuf) < 0) {
    if (errno == ENOENT)
      non_fatal(_("'%s': No such file"), file_name);
    else
      non_fatal(_("Warning: could not locate '%s'.  reason: %s"), file_name, strerror(errno));
  } else if (!S_ISREG(statbuf.st_mode)) {
    non_fatal(_("Warning: '%s' is not an ordinary file"), file_name);
  } else if (statbuf.st_size < 0) {
    non_fatal(_("Warning: '%s' has negative size, probably it is too large"), file_name);
  } else {
    return statbuf.st_size;
  }
  return -1;
}

static char file_type_letter(unsigned long mode) {
  switch (mode & 0170000) {
    case 0040000:
      return 'd';
    case 0120000:
      return 'l';
    case 0060000:
      return 'b';
    case 0020000:
      return 'c';
    case 0140000:
      return 's';
    case 0010000:
      return 'p';
    // Regular files and unknown types share the dash.
    default:
      return '-';
  }
}

// Mode 0100755 gives "-rwxr-xr-x".
void mode_string(unsigned long mode, char* text) {
  static constexpr unsigned long permission_bits[9] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
  text[0] = file_type_letter(mode);
  for (int i = 0; i < 9; i++) text[1 + i] = (mode & permission_bits[i]) ? "rwx"[i % 3] : '-';
  // These run after the loop because they look at the execute letter already written. A capital
  // shows that the execute bit is missing: 04755 gives "rws" for the owner, 04644 gives "rwS".
  if (mode & 04000) text[3] = text[3] == 'x' ? 's' : 'S';
  if (mode & 02000) text[6] = text[6] == 'x' ? 's' : 'S';
  if (mode & 01000) text[9] = text[9] == 'x' ? 't' : 'T';
}

void print_version(const char* name) {
  printf("Oxel %s %s\n", name, obx_version_text);
  printf(_("Copyright (C) 2013 The Oxel Tarvik developers.\n"));
  printf(
      _("This program is free software; you may redistribute it under the terms of\n"
        "the GNU General Public License version 3 or (at your option) any later version.\n"
        "This program has absolutely no warranty.\n"));
  exit(0);
}
