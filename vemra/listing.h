// Listing hooks the other layers call while reading, and the printing of
// the listing at the end of a run.
//
// Interim: nothing is recorded or printed yet; the listing itself comes
// with its own layer.
#pragma once

extern int listing_lhs_width;
extern int listing_lhs_width_second;
extern int listing_rhs_width;
extern int listing_lhs_cont_lines;

struct listing_line;
// The listing line current while reading; null while no listing is made
// (every new fragment records it).
extern listing_line* listing_tail;

void listing_newline(const char* line);
void listing_file(const char* name);
void listing_warning(const char* message);
void listing_error(const char* message);
void listing_print(const char* name, char** argv);
// The high-level source position of the current listing line.
void listing_source_line(unsigned line);
void listing_source_file(const char* name);
// 1 resumes the listing, 0 stops it, 2 stops it after the current line.
void listing_list(int on);
