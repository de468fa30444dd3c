// kelvash's commands: the command table, the line reader and splitter, and
// one handler per command. Each handler reports the library's answer on
// standard output and the shell goes on; only quit ends it.
#include "amigaos/kelvash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

// Set by the setbuffer command and kept across deinit and init. The stress test does not read it;
// it takes its size from its own argument.
int do_buffer_size = 0;

namespace {

constexpr size_t line_block_size = 512;
// One byte of the block is kept for the terminating zero, so a command line holds at most 511
// characters.
constexpr size_t max_line_length = line_block_size - 1;
constexpr int backspace = 8;

// Files written by append and write.
constexpr char cat_text[] = "The cat sat on the mat.\n\n";
// sizeof counts the terminating zero, which is not written to the file: 23 characters and two
// newlines make 25. The type is signed to match the result of PHYSFS_writeBytes, which is -1 on
// failure.
constexpr PHYSFS_sint64 cat_text_length = sizeof cat_text - 1;
static_assert(cat_text_length == 25);

// The stress test's records and file.
constexpr char stress_text[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr PHYSFS_uint32 stress_record = sizeof stress_text - 1;
static_assert(stress_record == 36);
constexpr char stress_file[] = "test.txt";
constexpr int stress_rounds = 10;
constexpr int stress_records_per_round = 10000;

// The text of ctime takes 26 bytes with its newline and terminating zero, so it fits without being
// cut.
constexpr size_t time_text_size = 64;

// The images given to PHYSFS_mountMemory that the library has not released
// through freeBuf. The installed physfs 3.0.2 releases none, neither when
// one is unmounted nor at de-initialisation.
std::vector<void*> mounted_images;

// PHYSFS_getLastError also resets the stored error, so a second call for the same failure gives
// "(null)". Ask once per failure, and before another library call can replace the reason.
const char* last_error() { return shown(PHYSFS_getLastError()); }

// Takes a library result where zero means failure. Call it directly after the library call it
// reports on, since the reason is fetched only here.
void report(int ok) {
  if (ok)
    std::puts("Successful.");
  else
    std::printf("Failure. reason: %s.\n", last_error());
}

// A single argument in double quotes loses them: its first and its last
// character. A lone quote leaves the empty argument.
char* unquoted(char* args) {
  if (*args != '"') return args;
  ++args;
  size_t length = std::strlen(args);
  // The test for zero length covers the lone quote, where length - 1 would wrap round. For "my
  // dir" in quotes, the text after the first quote is 7 characters long, and cutting the seventh
  // leaves my dir.
  if (length > 0) args[length - 1] = '\0';
  return args;
}

// Takes the next argument of a command that allows quoted arguments among
// several: a quoted one runs to the next quote, and the blank after it is
// skipped; another one runs to the next blank. False, with the message
// printed, when a quote is not closed.
bool next_argument(char** rest, char** arg) {
  // Works in place: the argument is ended by a zero written over its closing quote or blank, and
  // *rest moves behind it. With "my disk" quoted, then / and 1, three calls give my disk, / and 1.
  // On failure *rest is unchanged.
  char* s = *rest;
  if (*s == '"') {
    ++s;
    char* end = std::strchr(s, '"');
    if (end == nullptr) {
      std::puts("missing string terminator in argument.");
      return false;
    }
    *end = '\0';
    *arg = s;
    s = end + 1;
    if (*s == ' ') ++s;
  } else {
    *arg = s;
    char* end = std::strchr(s, ' ');
    if (end != nullptr) {
      *end = '\0';
      s = end + 1;
    } else {
      // The last argument leaves *rest on the terminating zero, so one more call would yield an
      // empty argument and not run past the text.
      s += std::strlen(s);
    }
  }
  *rest = s;
  return true;
}

// The location, the mount point and the append flag of the mount commands.
bool mount_arguments(char* args, char** location, char** mntpoint, int* appending) {
  char* flag = nullptr;
  // The order of the calls is the order of the arguments, as each one continues where the one
  // before stopped. After a failure some outputs may be unset, so callers must return without
  // using them.
  if (!next_argument(&args, location) || !next_argument(&args, mntpoint) ||
      !next_argument(&args, &flag))
    return false;
  *appending = std::atoi(flag);
  return true;
}

// Ends the word at args at its blank and returns what follows; count_args
// has made sure the blanks are there.
char* split_at_blank(char* args) {
  char* blank = std::strchr(args, ' ');
  // With no blank left the result is an empty string and not null, so callers can pass it on to
  // atoi or to another split.
  if (blank == nullptr) return args + std::strlen(args);
  *blank = '\0';
  return blank + 1;
}

// 1 + (int)(limit * rand() / 2^31): the draws of the stress test.
int draw(double limit) { return 1 + static_cast<int>(limit * std::rand() / 2147483648.0); }

bool stress_flush_drawn(PHYSFS_File* f) {
  // Each call uses up one draw and flushes only when it gives 42, about once in 1000 calls. A
  // phase of the stress test makes 200000 calls, so roughly 200 flushes fall at random places. No
  // flush counts as success.
  if (draw(1000.0) == 42 && !PHYSFS_flush(f)) {
    std::printf("PHYSFS_flush() failed: %s.\n", last_error());
    return false;
  }
  return true;
}

// The 0 travels back through process_command to the loop in main and ends it; the other handlers
// return 1 even when their library call fails.
int cmd_quit(char*) { return 0; }

// Declared ahead because the command table names it, while its body walks that same table and so
// has to come after it.
int cmd_help(char*);

int cmd_init(char* args) {
  report(PHYSFS_init(unquoted(args)));
  return 1;
}

int cmd_deinit(char*) {
  const int ok = PHYSFS_deinit();
  // The images may be freed only once the library is down. If de-initialisation fails, mounted
  // archives can still be reading from them, so they stay.
  if (ok) free_unreleased_images();
  report(ok);
  return 1;
}

// The location may be quoted; the append flag follows the last blank.
int cmd_addarchive(char* args) {
  // The flag is cut off before the quotes are removed, because unquoted expects the closing quote
  // to be the last character. Searching from the end keeps blanks inside a quoted location: "my
  // disk" 1 splits at the blank before the 1.
  char* blank = std::strrchr(args, ' ');
  int appending = 0;
  if (blank != nullptr) {
    *blank = '\0';
    appending = std::atoi(blank + 1);
  }
  // A null mount point puts the archive at the root of the virtual tree.
  report(PHYSFS_mount(unquoted(args), nullptr, appending));
  return 1;
}

int cmd_mount(char* args) {
  char *location, *mntpoint;
  int appending;
  if (mount_arguments(args, &location, &mntpoint, &appending))
    report(PHYSFS_mount(location, mntpoint, appending));
  return 1;
}

int cmd_mount_mem(char* args) {
  char *location, *mntpoint;
  int appending;
  if (!mount_arguments(args, &location, &mntpoint, &appending)) return 1;

  // The file is opened by its host path with stdio, outside the library's search path. The same
  // text later serves as the archive's name in the search path, so it is also what unmount has to
  // be given.
  std::FILE* in = std::fopen(location, "rb");
  if (in == nullptr) {
    std::printf("Failed to open %s to read into memory: %s.\n", location, std::strerror(errno));
    return 1;
  }
  // Starting at -1 lets one test below catch both a failed seek and a failed ftell.
  long length = -1;
  if (std::fseek(in, 0, SEEK_END) == 0) length = std::ftell(in);
  if (length < 0) {
    std::printf("Failed to find size of %s to read into memory: %s.\n", location,
                std::strerror(errno));
    std::fclose(in);
    return 1;
  }
  void* buf = std::malloc(static_cast<size_t>(length));
  if (buf == nullptr) {
    std::printf("Failed to allocate space to read %s into memory: %s.\n", location,
                std::strerror(errno));
    std::fclose(in);
    return 1;
  }
  // The whole image is requested as one item, so fread returns 1 only when every byte has arrived;
  // a short read is a failure.
  if (std::fseek(in, 0, SEEK_SET) != 0 || std::fread(buf, static_cast<size_t>(length), 1, in) != 1) {
    std::printf("Failed to read %s into memory: %s.\n", location, std::strerror(errno));
    std::free(buf);
    std::fclose(in);
    return 1;
  }
  std::fclose(in);

  // The library releases the image through freeBuf once it is mounted;
  // when mounting fails the image is still ours.
  mounted_images.push_back(buf);
  if (PHYSFS_mountMemory(buf, static_cast<PHYSFS_uint64>(length), freeBuf, location,
                         mntpoint, appending)) {
    report(1);
  } else {
    // Takes off the entry pushed just above. If it stayed, free_unreleased_images would free the
    // same block a second time.
    mounted_images.pop_back();
    report(0);
    std::free(buf);
  }
  return 1;
}

int cmd_mount_handle(char* args) {
  char *location, *mntpoint;
  int appending;
  if (!mount_arguments(args, &location, &mntpoint, &appending)) return 1;
  // Unlike mountmem, this opens the archive through the library, so it must lie somewhere in the
  // current search path.
  PHYSFS_File* f = PHYSFS_openRead(location);
  if (f == nullptr) {
    std::printf("PHYSFS_openRead('%s') failed. reason: %s.\n", location, last_error());
    return 1;
  }
  // On success the handle belongs to the library, which closes it when the archive is unmounted.
  // On failure it is still ours, and it is closed after the report so that the reason printed is
  // the one from the mount.
  if (PHYSFS_mountHandle(f, location, mntpoint, appending)) {
    report(1);
  } else {
    report(0);
    PHYSFS_close(f);
  }
  return 1;
}

int cmd_removearchive(char* args) {
  report(PHYSFS_unmount(unquoted(args)));
  return 1;
}

// Prints a library list, one entry a line, with its total.
void output_list(char** list, const char* what) {
  int count = 0;
  // A null pointer ends the list. An empty list is not a failure: it prints a total of 0, while
  // callers handle a null list themselves.
  for (char** i = list; *i != nullptr; ++i, ++count) std::puts(*i);
  std::printf("\n total (%d) %s.\n", count, what);
  PHYSFS_freeList(list);
}

int cmd_enumerate(char* args) {
  char** list = PHYSFS_enumerateFiles(unquoted(args));
  if (list == nullptr)
    report(0);
  else
    output_list(list, "files");
  return 1;
}

int cmd_getlasterror(char*) {
  // Shows only an error that has not been fetched yet. Commands that print a reason have already
  // reset it; after ones that print none, such as exists or isdir, it can still be seen here.
  std::printf("last error is [%s].\n", last_error());
  return 1;
}

int cmd_getdirsep(char*) {
  std::printf("Directory separator is [%s].\n", shown(PHYSFS_getDirSeparator()));
  return 1;
}

int cmd_getcdromdirs(char*) {
  char** list = PHYSFS_getCdRomDirs();
  if (list == nullptr)
    std::printf("Failure. Reason: [%s].\n", last_error());
  else
    output_list(list, "drives");
  return 1;
}

int cmd_getsearchpath(char*) {
  char** list = PHYSFS_getSearchPath();
  if (list == nullptr)
    report(0);
  else
    output_list(list, "directories");
  return 1;
}

int cmd_getbasedir(char*) {
  std::printf("Base dir is [%s].\n", shown(PHYSFS_getBaseDir()));
  return 1;
}

int cmd_getuserdir(char*) {
  std::printf("User dir is [%s].\n", shown(PHYSFS_getUserDir()));
  return 1;
}

int cmd_getprefdir(char* args) {
  char* app = split_at_blank(args);
  // The split has already ended args at the blank, so args is now the first word alone and app the
  // second.
  std::printf("Pref dir is [%s].\n", shown(PHYSFS_getPrefDir(args, app)));
  return 1;
}

int cmd_getwritedir(char*) {
  std::printf("Write dir is [%s].\n", shown(PHYSFS_getWriteDir()));
  return 1;
}

int cmd_setwritedir(char* args) {
  report(PHYSFS_setWriteDir(unquoted(args)));
  return 1;
}

int cmd_permitsyms(char* args) {
  // Text that is not a number gives 0 and so forbids symbolic links.
  int num = std::atoi(unquoted(args));
  PHYSFS_permitSymbolicLinks(num);
  std::printf("Symlinks are now %s.\n", num ? "permitted" : "forbidden");
  return 1;
}

// "!" as the archive extension asks for none.
int cmd_setsaneconfig(char* args) {
  char* org = args;
  // Each split ends one word and hands the remainder to the next, so the order must follow the
  // usage text. For "me game zip 0 1" the five pointers end up at me, game, zip, 0 and 1.
  char* app = split_at_blank(org);
  char* arc_ext = split_at_blank(app);
  char* include_cd_roms = split_at_blank(arc_ext);
  char* archives_first = split_at_blank(include_cd_roms);
  if (std::strcmp(arc_ext, "!") == 0) arc_ext = nullptr;
  report(PHYSFS_setSaneConfig(org, app, arc_ext, std::atoi(include_cd_roms),
                              std::atoi(archives_first)));
  return 1;
}

int cmd_mkdir(char* args) {
  report(PHYSFS_mkdir(unquoted(args)));
  return 1;
}

int cmd_delete(char* args) {
  report(PHYSFS_delete(unquoted(args)));
  return 1;
}

int cmd_getrealdir(char* args) {
  const char* dir = PHYSFS_getRealDir(unquoted(args));
  if (dir != nullptr)
    std::printf("Found at [%s].\n", dir);
  else
    std::puts("Not found.");
  return 1;
}

int cmd_exists(char* args) {
  std::printf("File %sexists.\n", PHYSFS_exists(unquoted(args)) ? "" : "does not ");
  return 1;
}

bool has_type(char* args, PHYSFS_FileType type) {
  PHYSFS_Stat st;
  // A failed stat counts as "not of this type", so a file that does not exist is reported as "is
  // NOT" rather than as an error. The && keeps st from being read when it was not filled in.
  return PHYSFS_stat(unquoted(args), &st) && st.filetype == type;
}

int cmd_isdir(char* args) {
  std::printf("File %s a directory.\n", has_type(args, PHYSFS_FILETYPE_DIRECTORY) ? "is" : "is NOT");
  return 1;
}

int cmd_issymlink(char* args) {
  std::printf("File %s a symlink.\n", has_type(args, PHYSFS_FILETYPE_SYMLINK) ? "is" : "is NOT");
  return 1;
}

int cmd_cat(char* args) {
  PHYSFS_File* f = PHYSFS_openRead(unquoted(args));
  if (f == nullptr) {
    std::printf("failed to open. Reason: [%s].\n", last_error());
    return 1;
  }
  if (do_buffer_size && !PHYSFS_setBuffer(f, static_cast<PHYSFS_uint64>(do_buffer_size))) {
    std::printf("failed to set file buffer. Reason: [%s].\n", last_error());
    PHYSFS_close(f);
    return 1;
  }
  for (;;) {
    char buffer[128];
    PHYSFS_sint64 rc = PHYSFS_readBytes(f, buffer, sizeof buffer);
    // A failed read gives -1, which runs this loop zero times and then leaves through the test
    // below.
    for (PHYSFS_sint64 i = 0; i < rc; ++i) std::fputc(buffer[i], stdout);
    // A short piece ends the loop: 300 bytes come as 128, 128 and 44. The cast keeps the
    // comparison signed; against a plain size_t a result of -1 could turn into a huge number and
    // the loop would go on.
    if (rc < PHYSFS_sint64(sizeof buffer)) break;
  }
  std::puts("\n");
  // The loop ends the same way for the end of the file and for an error, so this test tells them
  // apart.
  if (!PHYSFS_eof(f)) std::printf("\n (Error condition in reading. Reason: [%s])\n\n", last_error());
  PHYSFS_close(f);
  return 1;
}

// One of cat2's files with what has been read of it.
struct cat2_file {
  const char* name;
  PHYSFS_File* file = nullptr;
  char* data = nullptr;
  size_t size = 0;
};

// Reads the next piece of 128 bytes onto the file's buffer; false, with the
// message printed, when memory or the read fails.
bool cat2_read_piece(cat2_file& f) {
  constexpr size_t piece = 128;
  // realloc leaves the old block alone when it fails. Its result therefore goes into a separate
  // pointer first, and f.data stays valid for the caller's close_both to free.
  char* grown = static_cast<char*>(std::realloc(f.data, f.size + piece));
  if (grown == nullptr) {
    std::puts("(Out of memory.)");
    return false;
  }
  f.data = grown;
  PHYSFS_sint64 rc = PHYSFS_readBytes(f.file, f.data + f.size, piece);
  if (rc < 0) {
    std::printf("(Error condition in reading '%s'. Reason: [%s])\n\n", f.name, last_error());
    return false;
  }
  // Only the bytes really read are counted, so the next piece starts directly behind them even
  // after a short read.
  f.size += static_cast<size_t>(rc);
  return true;
}

void cat2_print(const char* intro, cat2_file& f) {
  // The intro is used as a printf format and must hold exactly one %s, for the name.
  std::printf(intro, f.name);
  for (size_t i = 0; i < f.size; ++i) std::fputc(f.data[i], stdout);
  std::free(f.data);
  // Cleared because close_both frees data again at the end of cmd_cat2; free does nothing with
  // null.
  f.data = nullptr;
}

int cmd_cat2(char* args) {
  char *first, *second;
  if (!next_argument(&args, &first) || !next_argument(&args, &second)) return 1;
  cat2_file files[2] = {{.name = first}, {.name = second}};

  // Serves every exit after this point. It copes with files in any state: data may be null, and a
  // file that was never opened is skipped.
  auto close_both = [&files] {
    for (cat2_file& f : files) {
      std::free(f.data);
      if (f.file != nullptr) PHYSFS_close(f.file);
    }
  };
  for (cat2_file& f : files) {
    f.file = PHYSFS_openRead(f.name);
    if (f.file == nullptr) {
      std::printf("failed to open '%s'. Reason: [%s].\n", f.name, last_error());
      close_both();
      return 1;
    }
  }
  if (do_buffer_size) {
    for (cat2_file& f : files) {
      if (!PHYSFS_setBuffer(f.file, static_cast<PHYSFS_uint64>(do_buffer_size))) {
        std::printf("failed to set file buffer for '%s'. Reason: [%s].\n", f.name, last_error());
        close_both();
        return 1;
      }
    }
  }
  // The files are read in turns, one piece each, with both handles open, and a file at its end is
  // left out. Nothing is printed until both are complete, so their texts do not mix. An empty file
  // keeps a null buffer with size 0.
  do {
    for (cat2_file& f : files) {
      if (!PHYSFS_eof(f.file) && !cat2_read_piece(f)) {
        close_both();
        return 1;
      }
    }
  } while (!PHYSFS_eof(files[0].file) || !PHYSFS_eof(files[1].file));

  cat2_print("file '%s' ...\n\n", files[0]);
  cat2_print("\n\nfile '%s' ...\n\n", files[1]);
  std::puts("\n");
  close_both();
  return 1;
}

int cmd_filelength(char* args) {
  PHYSFS_File* f = PHYSFS_openRead(unquoted(args));
  if (f == nullptr) {
    std::printf("failed to open. Reason: [%s].\n", last_error());
    return 1;
  }
  PHYSFS_sint64 length = PHYSFS_fileLength(f);
  // -1 means the length is unknown. Other lengths are cut to 32 bits for printing, so 3000000000
  // appears as -1294967296.
  if (length == -1)
    std::printf("failed to determine length. Reason: [%s].\n", last_error());
  else
    std::printf(" (cast to int) %d bytes.\n", static_cast<int>(static_cast<PHYSFS_uint32>(length)));
  PHYSFS_close(f);
  return 1;
}

int cmd_stat(char* args) {
  args = unquoted(args);
  PHYSFS_Stat st;
  if (!PHYSFS_stat(args, &st)) {
    std::printf("failed to stat. Reason [%s].\n", last_error());
    return 1;
  }
  char time_text[time_text_size];
  std::printf("Filename: %s\n", args);
  // The size is cut to 32 bits, and a size of -1, meaning unknown, still prints as -1.
  std::printf("Size %d\n", static_cast<int>(static_cast<PHYSFS_uint32>(st.filesize)));
  switch (st.filetype) {
    case PHYSFS_FILETYPE_REGULAR: std::puts("Type: File"); break;
    case PHYSFS_FILETYPE_DIRECTORY: std::puts("Type: Directory"); break;
    case PHYSFS_FILETYPE_SYMLINK: std::puts("Type: Symlink"); break;
    default: std::puts("Type: Unknown"); break;
  }
  // The three lines share one text buffer, so each has to be printed before the next conversion
  // overwrites it. No newline is needed in the formats because the converted text brings its own.
  std::printf("Created at: %s", modTimeToStr(st.createtime, time_text, sizeof time_text));
  std::printf("Last modified at: %s", modTimeToStr(st.modtime, time_text, sizeof time_text));
  std::printf("Last accessed at: %s", modTimeToStr(st.accesstime, time_text, sizeof time_text));
  std::printf("Readonly: %s\n", st.readonly ? "true" : "false");
  return 1;
}

// Takes over the handle and closes it on every path. It accepts null so that append and write can
// pass on the result of their open call directly; the reason printed is then the one from that
// call.
int write_cat_text(PHYSFS_File* f) {
  if (f == nullptr) {
    std::printf("failed to open. Reason: [%s].\n", last_error());
    return 1;
  }
  if (do_buffer_size && !PHYSFS_setBuffer(f, static_cast<PHYSFS_uint64>(do_buffer_size))) {
    // The reason is printed before the file is closed, since closing could replace it with an
    // error of its own.
    std::printf("failed to set file buffer. Reason: [%s].\n", last_error());
    PHYSFS_close(f);
    return 1;
  }
  PHYSFS_sint64 rc = PHYSFS_writeBytes(f, cat_text, cat_text_length);
  if (rc != cat_text_length)
    std::printf("Wrote (%d) of (%d) bytes. Reason: [%s].\n", static_cast<int>(rc),
                static_cast<int>(cat_text_length), last_error());
  else
    std::puts("Successful.");
  PHYSFS_close(f);
  return 1;
}

int cmd_append(char* args) { return write_cat_text(PHYSFS_openAppend(unquoted(args))); }

int cmd_write(char* args) { return write_cat_text(PHYSFS_openWrite(unquoted(args))); }

// The argument is taken as it stands, quotes and all.
int cmd_getlastmodtime(char* args) {
  PHYSFS_Stat st;
  if (!PHYSFS_stat(args, &st)) {
    std::printf("Failed to determine. Reason: [%s].\n", last_error());
    return 1;
  }
  char time_text[time_text_size];
  // The date text ends with a newline, so the number in parentheses starts the next line of
  // output. The number is cut to 32 bits, and an unknown time of -1 prints as -1.
  std::printf("Last modified: %s (%ld).\n", modTimeToStr(st.modtime, time_text, sizeof time_text),
              static_cast<long>(static_cast<int32_t>(static_cast<PHYSFS_uint32>(st.modtime))));
  return 1;
}

int cmd_setbuffer(char* args) {
  do_buffer_size = std::atoi(unquoted(args));
  if (do_buffer_size)
    std::printf("Further tests will set a (%lu) size buffer.\n",
                static_cast<unsigned long>(do_buffer_size));
  else
    std::puts("Further tests will NOT use a buffer.");
  return 1;
}

// Writes the 36-character record 100000 times, each in two pieces split at
// random and with random flushes, then reads it back the same way.
int cmd_stressbuffer(char* args) {
  const int num = std::atoi(unquoted(args));
  if (num < 0) {
    std::puts("buffer must be greater than or equal to zero.");
    return 1;
  }
  std::printf("Stress testing with (%d) byte buffer...\n", num);

  // Writing goes to the write directory, but the later openRead looks in the search path. The
  // write directory must therefore be mounted as well for the second half of the test to find the
  // file.
  PHYSFS_File* f = PHYSFS_openWrite(stress_file);
  if (f == nullptr) {
    std::printf("Couldn't open %s for writing: %s.\n", stress_file, last_error());
    return 1;
  }
  // Set before the first byte is written, so the whole phase uses the same buffer size; 0 asks for
  // no buffer.
  if (!PHYSFS_setBuffer(f, static_cast<PHYSFS_uint64>(num))) {
    std::printf("PHYSFS_setBuffer() failed: %s.\n", last_error());
    PHYSFS_close(f);
    PHYSFS_delete(stress_file);
    return 1;
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  for (int i = 0; i < stress_rounds; ++i) {
    for (int j = 0; j < stress_records_per_round; ++j) {
      // draw gives 1 to 35, so left is 35 to 1 and neither piece is ever empty. With right = 10,
      // the first write takes 26 characters and the second the last 10.
      const PHYSFS_uint32 right = static_cast<PHYSFS_uint32>(draw(35.0));
      const PHYSFS_uint32 left = stress_record - right;
      if (PHYSFS_writeBytes(f, stress_text, left) != left) {
        std::printf("PHYSFS_writeBytes() failed: %s.\n", last_error());
        PHYSFS_close(f);
        return 1;
      }
      if (!stress_flush_drawn(f)) {
        PHYSFS_close(f);
        return 1;
      }
      if (PHYSFS_writeBytes(f, stress_text + left, right) != right) {
        std::printf("PHYSFS_writeBytes() failed: %s.\n", last_error());
        PHYSFS_close(f);
        return 1;
      }
      if (!stress_flush_drawn(f)) {
        PHYSFS_close(f);
        return 1;
      }
    }
    if (!PHYSFS_flush(f)) {
      std::printf("PHYSFS_flush() failed: %s.\n", last_error());
      PHYSFS_close(f);
      return 1;
    }
  }
  // Checked, unlike most closes here, because closing can still have buffered data to write. In
  // all, 10 rounds of 10000 records of 36 characters make a file of 3600000 bytes.
  if (!PHYSFS_close(f)) {
    std::printf("PHYSFS_close() failed: %s.\n", last_error());
    return 1;
  }
  std::puts(" ... test file written ...");

  f = PHYSFS_openRead(stress_file);
  if (f == nullptr) {
    std::printf("Failed to reopen stress file for reading: %s.\n", last_error());
    return 1;
  }
  if (!PHYSFS_setBuffer(f, static_cast<PHYSFS_uint64>(num))) {
    std::printf("PHYSFS_setBuffer() failed: %s.\n", last_error());
    PHYSFS_close(f);
    return 1;
  }
  for (int i = 0; i < stress_rounds; ++i) {
    for (int j = 0; j < stress_records_per_round; ++j) {
      char got[stress_record];
      // The generator is not seeded again, so the split points differ from those used in writing.
      // The pieces read thus cross the borders of the pieces written, yet together they must still
      // give the record.
      const PHYSFS_uint32 right = static_cast<PHYSFS_uint32>(draw(35.0));
      const PHYSFS_uint32 left = stress_record - right;
      if (PHYSFS_readBytes(f, got, left) != left) {
        std::printf("PHYSFS_readBytes() failed: %s.\n", last_error());
        PHYSFS_close(f);
        return 1;
      }
      if (!stress_flush_drawn(f)) {
        PHYSFS_close(f);
        return 1;
      }
      if (PHYSFS_readBytes(f, got + left, right) != right) {
        std::printf("PHYSFS_readBytes() failed: %s.\n", last_error());
        PHYSFS_close(f);
        return 1;
      }
      if (!stress_flush_drawn(f)) {
        PHYSFS_close(f);
        return 1;
      }
      // Both pieces are in got by now, so the comparison covers the whole record. It uses an
      // explicit length because got has no terminating zero, which is also why the messages print
      // with %.*s.
      if (std::memcmp(got, stress_text, stress_record) != 0) {
        std::printf("readback is mismatched on iterations (%d, %d).\n", i, j);
        std::printf("wanted: [%.*s]\n", int(stress_record), stress_text);
        std::printf("   got: [%.*s]\n", int(stress_record), got);
        PHYSFS_close(f);
        return 1;
      }
    }
    if (!PHYSFS_flush(f)) {
      std::printf("PHYSFS_flush() failed: %s.\n", last_error());
      PHYSFS_close(f);
      return 1;
    }
  }
  std::puts(" ... test file read ...");
  if (!PHYSFS_eof(f)) std::puts("stress file is not at its end after the read-back.");
  if (!PHYSFS_close(f)) {
    std::printf("PHYSFS_close() failed: %s.\n", last_error());
    return 1;
  }
  // Only a run that gets this far, or one whose first setBuffer call fails, removes the file; the
  // other failures leave it in place.
  PHYSFS_delete(stress_file);
  std::puts("stress test completed successfully.");
  return 1;
}

// CRC-32 of IEEE 802.3 and zlib, bit by bit.
int cmd_crc32(char* args) {
  args = unquoted(args);
  PHYSFS_File* f = PHYSFS_openRead(args);
  if (f == nullptr) {
    std::printf("failed to open. Reason: [%s].\n", last_error());
    return 1;
  }
  // The register starts with all bits set and is inverted again when printed, as the standard
  // asks. A file holding the text 123456789 gives 0xCBF43926, a handy check after a change here.
  PHYSFS_uint32 crc = 0xFFFFFFFFu;
  unsigned char buffer[512];
  PHYSFS_sint64 bytesread;
  while ((bytesread = PHYSFS_readBytes(f, buffer, sizeof buffer)) > 0) {
    for (PHYSFS_sint64 i = 0; i < bytesread; ++i) {
      crc ^= buffer[i];
      // Bits are taken lowest first: a set low bit shifts the register and mixes in the
      // polynomial, a clear one only shifts. A register of 2 becomes 1, and 1 then becomes
      // 0xEDB88320.
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  // The read loop stops at 0 for the end of the file and below 0 for an error; only the first
  // leaves a complete checksum.
  if (bytesread < 0)
    std::printf("error while reading. Reason: [%s].\n", last_error());
  else
    std::printf("CRC32 for %s: 0x%08X\n", args, crc ^ 0xFFFFFFFFu);
  PHYSFS_close(f);
  return 1;
}

int cmd_getmountpoint(char* args) {
  args = unquoted(args);
  std::printf("Dir [%s] is mounted at [%s].\n", args, shown(PHYSFS_getMountPoint(args)));
  return 1;
}

}  // namespace

// The argument counts must agree with what count_args returns, as handlers rely on it: one that
// takes arguments is never called with null. A new command needs its row before the terminating
// one and a larger array size, here and in the header.
const command_info commands[42] = {
    {"quit", cmd_quit, 0, nullptr},
    {"q", cmd_quit, 0, nullptr},
    {"help", cmd_help, 0, nullptr},
    {"init", cmd_init, 1, "<argv0>"},
    {"deinit", cmd_deinit, 0, nullptr},
    {"addarchive", cmd_addarchive, 2, "<archiveLocation> <append>"},
    {"mount", cmd_mount, 3, "<archiveLocation> <mntpoint> <append>"},
    {"mountmem", cmd_mount_mem, 3, "<archiveLocation> <mntpoint> <append>"},
    {"mounthandle", cmd_mount_handle, 3, "<archiveLocation> <mntpoint> <append>"},
    {"removearchive", cmd_removearchive, 1, "<archiveLocation>"},
    {"unmount", cmd_removearchive, 1, "<archiveLocation>"},
    {"enumerate", cmd_enumerate, 1, "<dirToEnumerate>"},
    {"ls", cmd_enumerate, 1, "<dirToEnumerate>"},
    {"getlasterror", cmd_getlasterror, 0, nullptr},
    {"getdirsep", cmd_getdirsep, 0, nullptr},
    {"getcdromdirs", cmd_getcdromdirs, 0, nullptr},
    {"getsearchpath", cmd_getsearchpath, 0, nullptr},
    {"getbasedir", cmd_getbasedir, 0, nullptr},
    {"getuserdir", cmd_getuserdir, 0, nullptr},
    {"getprefdir", cmd_getprefdir, 2, "<org> <app>"},
    {"getwritedir", cmd_getwritedir, 0, nullptr},
    {"setwritedir", cmd_setwritedir, 1, "<newWriteDir>"},
    {"permitsymlinks", cmd_permitsyms, 1, "<1or0>"},
    {"setsaneconfig", cmd_setsaneconfig, 5, "<org> <appName> <arcExt> <includeCdRoms> <archivesFirst>"},
    {"mkdir", cmd_mkdir, 1, "<dirToMk>"},
    {"delete", cmd_delete, 1, "<dirToDelete>"},
    {"getrealdir", cmd_getrealdir, 1, "<fileToFind>"},
    {"exists", cmd_exists, 1, "<fileToCheck>"},
    {"isdir", cmd_isdir, 1, "<fileToCheck>"},
    {"issymlink", cmd_issymlink, 1, "<fileToCheck>"},
    {"cat", cmd_cat, 1, "<fileToCat>"},
    {"cat2", cmd_cat2, 2, "<fileToCat1> <fileToCat2>"},
    {"filelength", cmd_filelength, 1, "<fileToCheck>"},
    {"stat", cmd_stat, 1, "<fileToStat>"},
    {"append", cmd_append, 1, "<fileToAppend>"},
    {"write", cmd_write, 1, "<fileToCreateOrTrash>"},
    {"getlastmodtime", cmd_getlastmodtime, 1, "<fileToExamine>"},
    {"setbuffer", cmd_setbuffer, 1, "<bufferSize>"},
    {"stressbuffer", cmd_stressbuffer, 1, "<bufferSize>"},
    {"crc32", cmd_crc32, 1, "<fileToHash>"},
    {"getmountpoint", cmd_getmountpoint, 1, "<dir>"},
    {nullptr, nullptr, -1, nullptr},
};

namespace {

int cmd_help(char*) {
  std::puts("Commands:");
  for (const command_info* i = commands; i->cmd != nullptr; ++i) output_usage("  -", i);
  return 1;
}

// The commands that need no initialised library. Most library calls crash
// between PHYSFS_deinit and the next PHYSFS_init (they grab a mutex that is
// gone), so the others are refused then with the library's own text.
constexpr command_handler library_free[] = {
    cmd_quit,       cmd_help,       cmd_init,        cmd_deinit,     cmd_getlasterror,
    cmd_getdirsep,  cmd_getbasedir, cmd_getuserdir,  cmd_permitsyms, cmd_setbuffer,
};

bool runs_now(const command_info* row) {
  // Handlers are compared, not names, so an alias such as q is covered together with quit. A new
  // command that works without the library has to be added to library_free, or it is refused after
  // deinit.
  if (PHYSFS_isInit()) return true;
  for (command_handler handler : library_free)
    if (row->handler == handler) return true;
  std::printf("Failure. reason: %s.\n", PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_INITIALIZED));
  return false;
}

}  // namespace

// Passing null to printf for %s is undefined, so library texts that may be null go through here
// first.
const char* shown(const char* text) { return text != nullptr ? text : "(null)"; }

void freeBuf(void* buf) {
  // The entry is removed before the block is freed, so that free_unreleased_images cannot free it
  // again. The loop stops after erase, which makes the iterator invalid.
  for (auto i = mounted_images.begin(); i != mounted_images.end(); ++i) {
    if (*i == buf) {
      mounted_images.erase(i);
      break;
    }
  }
  std::free(buf);
}

void free_unreleased_images() {
  for (void* image : mounted_images) std::free(image);
  // Emptied because the shell can go on after deinit; after another init and deinit the old
  // pointers would otherwise be freed twice.
  mounted_images.clear();
}

char* modTimeToStr(PHYSFS_sint64 modtime, char* modstr, size_t strsize) {
  // ctime has no text for a year it cannot show.
  const char* text = nullptr;
  // Negative times, such as the library's -1 for unknown, skip ctime and give "Unknown".
  if (modtime >= 0) {
    const time_t t = static_cast<time_t>(modtime);
    text = std::ctime(&t);
  }
  std::strncpy(modstr, text != nullptr ? text : "Unknown\n", strsize);
  // strncpy writes no terminating zero when the text fills the buffer, so it is set here. strsize
  // must be at least 1.
  modstr[strsize - 1] = '\0';
  return modstr;
}

char* read_command_line() {
  std::printf("> ");
  std::fflush(stdout);
  char* buf = static_cast<char*>(std::calloc(line_block_size, 1));
  if (buf == nullptr) return nullptr;
  size_t i = 0;
  while (i < max_line_length) {
    // Kept as an int so that EOF stays distinct from every real character.
    int ch = std::fgetc(stdin);
    if (ch == EOF) {
      // End of input replaces whatever was typed so far, so a last line without a line end is not
      // run.
      std::strcpy(buf, "quit");
      return buf;
    }
    // Either character ends the line. A line ending in both is followed by an empty one, which
    // process_command ignores. Characters beyond the 511th stay in the input and begin the next
    // command.
    if (ch == '\n' || ch == '\r') break;
    if (ch == backspace) {
      // Takes back the last character; at the start of the line there is nothing to remove and i
      // must not go below 0.
      if (i > 0) buf[--i] = '\0';
      continue;
    }
    buf[i++] = static_cast<char>(ch);
  }
  buf[i] = '\0';
  return buf;
}

// Leading and trailing blanks go, and each run of blanks becomes one.
void trim_command(const char* orig, char* copy) {
  bool copied_other = false;
  bool blank_copied = false;
  for (const char* i = orig; *i != '\0'; ++i) {
    if (*i == ' ') {
      // Only the last blank of a run is copied, and only when text stands on both sides. The line
      // "  ls   a  " becomes "ls a": the leading blanks come before any text, and the trailing
      // ones are followed by a blank or the end.
      if (copied_other && !blank_copied && i[1] != ' ' && i[1] != '\0') {
        *copy++ = ' ';
        blank_copied = true;
      }
    } else {
      *copy++ = *i;
      copied_other = true;
      blank_copied = false;
    }
  }
  *copy = '\0';
}

int count_args(const char* str) {
  if (str == nullptr) return 0;
  // Counts separators plus one, which relies on trim_command having left single blanks and none at
  // the ends. A quoted "my disk" followed by 1 gives 2, since the blank inside the quotes does not
  // count.
  int retval = 1;
  bool in_quotes = false;
  for (; *str != '\0'; ++str) {
    if (*str == '"')
      in_quotes = !in_quotes;
    else if (*str == ' ' && !in_quotes)
      ++retval;
  }
  return retval;
}

void output_usage(const char* intro, const command_info* cmdinfo) {
  if (cmdinfo->argcount != 0)
    std::printf("%s \"%s %s\"\n", intro, cmdinfo->cmd, shown(cmdinfo->usage));
  else
    std::printf("%s \"%s\" (no arguments)\n", intro, cmdinfo->cmd);
}

int process_command(char* complete_cmd) {
  if (complete_cmd == nullptr) {
    std::putchar('\n');
    return 0;
  }
  // Trimming never lengthens the text, so the size of the original is enough. Handlers cut up this
  // copy and not the caller's line.
  char* cmd_copy = static_cast<char*>(std::malloc(std::strlen(complete_cmd) + 1));
  if (cmd_copy == nullptr) {
    std::puts("\n\n\nOUT OF MEMORY!\n\n");
    return 0;
  }
  trim_command(complete_cmd, cmd_copy);
  char* args = std::strchr(cmd_copy, ' ');
  // Ends the command name and moves args to the text behind it. Without a blank args stays null,
  // which count_args counts as 0.
  if (args != nullptr) *args++ = '\0';

  int rc = 1;
  // A blank or empty line runs nothing and keeps the shell going.
  if (cmd_copy[0] != '\0') {
    const command_info* i = commands;
    while (i->cmd != nullptr && std::strcmp(i->cmd, cmd_copy) != 0) ++i;
    if (i->cmd == nullptr)
      std::puts("Unknown command. Enter \"help\" for instructions.");
    else if (i->argcount >= 0 && i->argcount != count_args(args))
      output_usage("usage:", i);
    else if (runs_now(i))
      rc = i->handler(args);
  }
  // Freed only after the handler has returned, because its args point into this block; a handler
  // must not keep them.
  std::free(cmd_copy);
  return rc;
}
