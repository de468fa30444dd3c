// The assembly listing: while assembling only records are kept, one per
// source line, tied to the fragments that line produced; at the end of the
// run the sources are read again and every line is printed beside the
// bytes its fragments finally hold, with its messages, page headers, the
// high-level source named by debug directives and the symbol tables.
//
// Everything recorded lives until the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct asm_frag;

// 4-byte words of data on a line's first row and on each continuation row,
// the most continuation rows, and the characters kept of a source line.
// Printing takes a width below 1 as 1 and continuation rows below 0 as 0.
extern int listing_lhs_width;
extern int listing_lhs_width_second;
extern int listing_rhs_width;
extern int listing_lhs_cont_lines;
// Set by .psize, .llen and .nopage; a paper height of 0 means no forms.
extern int paper_width;
extern int paper_height;

enum listing_edit : int {
  LISTING_EDIT_NONE = 0,
  LISTING_EDIT_SUBTITLE = 1,
  LISTING_EDIT_TITLE = 2,
  LISTING_EDIT_LIST_OFF = 3,
  LISTING_EDIT_LIST_ON = 4,
  // Off after the next line listed (a false conditional under -ac).
  LISTING_EDIT_LIST_OFF_NEXT = 5,
  LISTING_EDIT_EJECT = 6,
};

// One per distinct file name; re-reading a file resumes at position.
struct listing_source {
  listing_source* next;
  std::string name;
  uint64_t position;
  uint32_t line_count;
  int32_t at_end;
};

struct listing_line {
  // frag_now when the record was made; the line's bytes are in the
  // fragments after it that name this record.
  asm_frag* frag;
  uint32_t line;
  listing_source* file;
  // The line's own text (a macro expansion, or standard input, which
  // cannot be read again), else null; heap, freed once printed.
  char* text;
  listing_line* next;
  listing_source* hll_file;
  uint32_t hll_line;
  std::vector<std::string> messages;
  listing_edit edit;
  std::string edit_text;
  int32_t debugging;
};

// The newest record; null while no listing is made (every new fragment
// records it).
extern listing_line* listing_tail;

// Starts the record of a new source line. text, when given, is heap memory
// from xmalloc that the listing takes over (it is freed when no record is
// made).
void listing_newline(char* text);
// The file name of the page headers: the input file most recently started.
void listing_file(const char* name);
void listing_message(const char* prefix, const char* text);
void listing_warning(const char* message);
void listing_error(const char* message);
// The high-level source position of the current listing line.
void listing_source_line(unsigned line);
void listing_source_file(const char* name);
void listing_prev_line();
// Cuts the current fragment so that what follows lands in a fragment made
// under the newest record.
void new_frag();

// Directive handlers.
void listing_eject(int);
// 1 resumes the listing, 0 stops it, 2 stops it after the current line.
void listing_list(int on);
// width_only: .llen; otherwise the paper height and, after a comma, width.
void listing_psize(int width_only);
void listing_nopage(int);
// subtitle: .sbttl; otherwise .title.
void listing_title(int subtitle);

// Prints the whole listing, to name or (without one) standard output.
void listing_print(const char* name, char** argv);

// The size of the hex text buffer for these widths, after the clamps
// printing applies; false when it does not fit in 64 bits.
bool listing_data_buffer_size(int lhs_width, int lhs_width_second, int cont_lines,
                              uint64_t* size);
