// The statement reader and the tables it shares with every parser.
//
// Interim: read_a_source_file reads a file's buffers to the end and counts
// its lines without interpreting statements; the include path and the
// character tables are in place.
#pragma once

#include <cstdio>

#include "vemra/object-stack.h"

// lex_type bits.
constexpr unsigned char LEX_NAME = 1;
constexpr unsigned char LEX_BEGIN_NAME = 2;
constexpr unsigned char LEX_END_NAME = 4;

extern unsigned char lex_type[256];
// 1: NUL and newline; 2: the target's statement separators.
extern char is_end_of_line[256];

extern char* input_line_pointer;
extern char* buffer_limit;

// Chunk size of the assembler's object stacks; 0 is the library's default.
extern int chunksize;
// Names and strings that live as long as the run.
extern struct obstack notes;
extern struct obstack cond_obstack;

extern const char** include_dirs;
extern int include_dir_count;
extern int include_dir_maxlen;

void read_begin();
// The empty name is standard input.
void read_a_source_file(const char* name);
// The caller's string is kept.
void add_include_dir(const char* path);
void read_print_statistics(FILE* file);
