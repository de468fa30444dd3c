// Interim statement reader.

#include "vemra/read.h"

#include <cstdlib>
#include <cstring>

#include <libiberty/libiberty.h>

#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/depend.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/listing.h"

unsigned char lex_type[256];
char is_end_of_line[256];
char* input_line_pointer;
char* buffer_limit;
int chunksize = 0;
struct obstack notes;
struct obstack cond_obstack;
const char** include_dirs;
int include_dir_count;
int include_dir_maxlen = 1;

void read_begin() {
  memset(lex_type, 0, sizeof lex_type);
  for (const char* p = "$._"; *p != '\0'; p++)
    lex_type[static_cast<unsigned char>(*p)] = LEX_NAME | LEX_BEGIN_NAME;
  for (int c = 'A'; c <= 'Z'; c++) lex_type[c] = LEX_NAME | LEX_BEGIN_NAME;
  for (int c = 'a'; c <= 'z'; c++) lex_type[c] = LEX_NAME | LEX_BEGIN_NAME;
  for (int c = 0x80; c <= 0xff; c++) lex_type[c] = LEX_NAME | LEX_BEGIN_NAME;
  for (int c = '0'; c <= '9'; c++) lex_type[c] = LEX_NAME;

  memset(is_end_of_line, 0, sizeof is_end_of_line);
  is_end_of_line[0] = 1;
  is_end_of_line[static_cast<unsigned char>('\n')] = 1;

  elf_obj_read_begin_hook();
  obstack_begin(&notes, chunksize);
  obstack_begin(&cond_obstack, chunksize);
  for (const char* p = line_separator_chars; *p != '\0'; p++)
    is_end_of_line[static_cast<unsigned char>(*p)] = 2;
  if (flag_mri) lex_type[static_cast<unsigned char>('?')] = LEX_NAME | LEX_BEGIN_NAME;
}

void read_a_source_file(const char* name) {
  input_scrub_new_file(name);
  listing_file(name);
  listing_newline(nullptr);
  register_dependency(name);
  while ((buffer_limit = input_scrub_next_buffer(&input_line_pointer)) != nullptr) {
    for (const char* p = input_line_pointer; p < buffer_limit; p++)
      if (*p == '\n') bump_line_counters();
    input_line_pointer = buffer_limit;
  }
  input_scrub_close();
}

void add_include_dir(const char* path) {
  if (include_dir_count == 0) {
    include_dirs = static_cast<const char**>(xmalloc(2 * sizeof *include_dirs));
    include_dirs[0] = ".";
    include_dir_count = 2;
  } else {
    include_dir_count++;
    include_dirs = static_cast<const char**>(
        xrealloc(include_dirs, static_cast<size_t>(include_dir_count) * sizeof *include_dirs));
  }
  include_dirs[include_dir_count - 1] = path;
  const int len = static_cast<int>(strlen(path));
  if (len > include_dir_maxlen) include_dir_maxlen = len;
}

void read_print_statistics(FILE*) {}
