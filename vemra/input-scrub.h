// The line-buffer layer: joins the blocks of the input-file layer into
// buffers that hold whole lines only, keeps the physical and logical file
// and line for messages, and keeps the stack of nested sources (included
// files and the scrubbed text of macro, .rept and .irp expansions).
#pragma once

#include <cstdint>

#include "vemra/sb.h"

struct input_context;

extern int macro_nest;
extern int max_macro_nest;

void input_scrub_begin();
void input_scrub_end();
char* input_scrub_new_file(const char* filename);
void input_scrub_include_file(const char* filename, char* position);
void input_scrub_include_sb(sb* from, char* position, int is_expansion);
// The limit of the next buffer, its first byte in *bufp; null when the
// source is exhausted and no outer source resumes.
char* input_scrub_next_buffer(char** bufp);
void input_scrub_close();
input_context* input_scrub_push(char* position);
char* input_scrub_pop(input_context* saved);
int seen_at_least_1_file();
void bump_line_counters();
// flags: 0 plain, 1 from .file (line must be -1), 2 entering a file,
// 4 returning to a file. 1 when the logical file name changed.
int new_logical_line_flags(const char* fname, int line_number, int flags);
int new_logical_line(const char* fname, int line_number);
// The current file and line for messages; linep may be null.
void korvo_where(const char** namep, unsigned* linep);
