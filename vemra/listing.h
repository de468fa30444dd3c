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

void listing_newline(const char* line);
void listing_file(const char* name);
void listing_warning(const char* message);
void listing_error(const char* message);
void listing_print(const char* name, char** argv);
