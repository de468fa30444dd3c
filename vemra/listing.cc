// Interim listing: the layout settings the options set, and hooks that do
// nothing until the listing layer is built.

#include "vemra/listing.h"

int listing_lhs_width = 1;
int listing_lhs_width_second = 1;
int listing_rhs_width = 100;
int listing_lhs_cont_lines = 4;
listing_line* listing_tail;

void listing_newline(const char*) {}
void listing_file(const char*) {}
void listing_warning(const char*) {}
void listing_error(const char*) {}
void listing_print(const char*, char**) {}
void listing_source_line(unsigned) {}
void listing_source_file(const char*) {}
void listing_list(int) {}
