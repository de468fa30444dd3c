// The assembly listing.
//
// Recording is cheap on purpose: a record per source line and two cuts of
// the current fragment around it, so that the bytes of each line sit in
// fragments that name their record. The bytes themselves are read only at
// the end, after relaxation has given every fragment its final address and
// contents. The source text is read again from the files then, one file
// held open at a time; only text that cannot be read again (macro
// expansions, standard input) is copied while assembling.

#include "vemra/listing.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <libiberty/libiberty.h>

#include "obx/obx.h"
#include "obx/section.h"
#include "vemra/frags.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

// Collects one record per assembled line in a linked list and prints that list as pages of line
// numbers, addresses, hex bytes and source text. listing_newline appends a record and makes it
// listing_tail; the directive handlers and the message functions then change that tail record, so
// they act on the line being assembled. listing_print comes last: it fixes the layout, sizes the
// hex buffer that calc_hex fills, and runs the sections chosen by the bits of listing. Output goes
// through list_file, with on_page and eject deciding where emit_line and listing_page break the
// page.
extern "C" int filename_cmp(const char* s1, const char* s2);

// These settings may hold zero or negative values. listing_print raises the two left widths to at
// least 1 and the continuation count to at least 0 before use, and a paper_height of 0 or less
// turns paging off.
int listing_lhs_width = 1;
int listing_lhs_width_second = 1;
int listing_rhs_width = 100;
int listing_lhs_cont_lines = 4;
int paper_width = 200;
int paper_height = 60;
listing_line* listing_tail;

namespace {

constexpr const char* source_name = VEMRA_SOURCE_ROOT "listing";
constexpr const char* listing_header = "VEMRA LISTING";

// A 4-byte word of data takes 8 hex digits and a blank.
constexpr unsigned word_bytes = 4;
constexpr uint64_t word_columns = 2 * word_bytes + 1;
// All ones rather than 0, because 0 is a valid address for the first bytes of a section.
constexpr uint64_t no_address = ~uint64_t{0};

// A high-level line is cached with at most 100 characters.
constexpr size_t cached_text_size = 101;
constexpr int cached_line_count = 3;

// An unused slot has a null file, so it matches no lookup. file is compared by pointer, which
// works because file_info gives one entry per name.
struct cached_line {
  listing_source* file;
  uint32_t line;
  char text[cached_text_size];
};

listing_line* head;
// Records and cached lines point into this list, so its entries must stay allocated until printing
// is over.
listing_source* file_info_head;

FILE* list_file;
char* data_buffer;
uint64_t data_buffer_size;
const char* fn;
bool eject;
int page;
std::string title;
std::string subtitle;
// Lines already on the current page, the three header lines included.
unsigned on_page;
listing_source* last_open_file_info;
FILE* last_open_file;
cached_line cached_lines[cached_line_count];
// The slot to be overwritten next; it runs round cached_lines as a ring.
int next_free_line;

// The layout printing works with.
uint64_t lhs_width;
uint64_t lhs_width_second;
uint64_t cont_lines;

// Widths pass through here so that the buffers made from them hold at least the terminator and
// "size - 1" cannot wrap.
uint64_t at_least_one(int64_t value) { return value < 1 ? 1 : static_cast<uint64_t>(value); }

listing_source* file_info(const char* name) {
  for (listing_source* p = file_info_head; p != nullptr; p = p->next)
    if (filename_cmp(p->name.c_str(), name) == 0) return p;
  file_info_head = new listing_source{.next = file_info_head, .name = name};
  return file_info_head;
}

bool in_debugging_section() {
  return strncmp(now_seg->name, ".debug", 6) == 0 || strncmp(now_seg->name, ".line", 5) == 0;
}

// The line at the cursor, from standard input, which cannot be read again
// at the end: up to its end outside double quotes, without control
// characters. Like a line read again from a file it runs on past statement
// separators, which the bytes shown beside it include too. The scan stops
// at the buffer's end whatever the quotes.
char* copy_standard_input_line() {
  // Null here means there is nothing to copy, and the record is then made without text of its own.
  if (input_line_pointer == nullptr || buffer_limit == nullptr ||
      input_line_pointer >= buffer_limit)
    return nullptr;
  // An escaped quote does not close a string: in "a\"b" the backslash sets escaped, the next quote
  // is passed over, and the last one ends the string.
  const char* end = input_line_pointer;
  bool quoted = false;
  bool escaped = false;
  for (; end < buffer_limit && *end != '\0'; end++) {
    if (escaped)
      escaped = false;
    else if (*end == '\\')
      escaped = true;
    else if (*end == '"')
      quoted = !quoted;
    else if (!quoted && is_end_of_line[static_cast<unsigned char>(*end)] == 1)
      break;
  }
  // Dropping characters can only shorten the text, so the scanned length plus a terminator is
  // enough. Tabs count as control characters and are dropped too. The copy goes to the caller, who
  // must release it with free.
  char* copy = static_cast<char*>(xmalloc(static_cast<size_t>(end - input_line_pointer) + 1));
  char* out = copy;
  for (const char* p = input_line_pointer; p < end; p++)
    if (!iscntrl(static_cast<unsigned char>(*p))) *out++ = *p;
  *out = '\0';
  return copy;
}

void emit_line(listing_line* record, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Starts a new page when one is due, taking a title or subtitle from the
// records about to be printed.
void listing_page(listing_line* record) {
  // The height is tested first because a negative value would turn into a huge unsigned one. With
  // paging off a pending eject has no effect and no header is printed.
  if (paper_height <= 0 || !(eject || on_page >= static_cast<unsigned>(paper_height))) return;
  page++;
  bool had_title = false;
  bool had_subtitle = false;
  // Looks at the current record and up to nine after it, so a title directive near the top of a
  // page already shows in that page's header. The first title and the first subtitle found win;
  // without one the old text stays.
  for (int c = 10; c != 0 && record != nullptr; c--, record = record->next) {
    if (record->edit == LISTING_EDIT_SUBTITLE && !had_subtitle) {
      had_subtitle = true;
      subtitle = record->edit_text;
    }
    if (record->edit == LISTING_EDIT_TITLE && !had_title) {
      had_title = true;
      title = record->edit_text;
    }
  }
  // The first page has no form feed, so the output does not begin with an empty page.
  if (page > 1) fputc('\f', list_file);
  fprintf(list_file, "%s %s \t\t\tpage %d\n", listing_header, fn != nullptr ? fn : "", page);
  fprintf(list_file, "%s\n", title.c_str());
  fprintf(list_file, "%s\n", subtitle.c_str());
  // The header took three lines. With a height of 60 that leaves 57 calls of emit_line before the
  // next header.
  on_page = 3;
  eject = false;
}

// Each call counts as one line, so a format should hold exactly one newline or the page length
// drifts. The page check comes after the output; record is where the title search starts, and null
// means no search.
void emit_line(listing_line* record, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(list_file, format, args);
  va_end(args);
  on_page++;
  listing_page(record);
}

// Makes file the one open source file, at its saved position; false when
// it cannot be opened, which ends its listing.
bool open_source(listing_source* file) {
  // The pointer alone does not prove the file is open: after a failed fopen last_open_file_info is
  // set while last_open_file is null.
  if (file == last_open_file_info && last_open_file != nullptr) return true;
  if (last_open_file != nullptr) {
    // The position must be saved before closing, as this entry is reopened there when its turn
    // comes again.
    const off_t at = ftello(last_open_file);
    if (at >= 0) last_open_file_info->position = static_cast<uint64_t>(at);
    fclose(last_open_file);
  }
  last_open_file_info = file;
  last_open_file = fopen(file->name.c_str(), "rb");
  if (last_open_file == nullptr) {
    // at_end stops the read loops of the callers, which would otherwise wait for a line_count that
    // cannot grow.
    file->at_end = 1;
    return false;
  }
  if (file->position != 0) fseeko(last_open_file, static_cast<off_t>(file->position), SEEK_SET);
  return true;
}

// Reads one line of the open file into buffer (size >= 1 bytes, the excess
// dropped); the character that ended it is returned, EOF at the end.
int read_source_line(char* buffer, uint64_t size, uint64_t* length) {
  uint64_t count = 0;
  int c = fgetc(last_open_file);
  while (c != EOF && c != '\n' && c != '\r') {
    // One byte is kept for the terminator, so a size of 4 stores three characters. The rest of a
    // long line is still consumed, or its tail would count as another line.
    if (count < size - 1) buffer[count++] = static_cast<char>(c);
    c = fgetc(last_open_file);
  }
  // "\r\n" and "\n\r" end one line.
  if (c == '\r' || c == '\n') {
    const int next = fgetc(last_open_file);
    // Only a mixed pair is swallowed. After "\n\n" the second newline is pushed back and counts as
    // an empty line of its own.
    if ((c == '\r' && next != '\n') || (c == '\n' && next != '\r')) ungetc(next, last_open_file);
  }
  buffer[count] = '\0';
  *length = count;
  return c;
}

// Reads the next line of file and advances line_count. Once at_end is set it gives an empty string
// and leaves the count alone, so loops must test at_end as well as the line number.
const char* buffer_line(listing_source* file, char* buffer, uint64_t size) {
  buffer[0] = '\0';
  if (file->at_end || !open_source(file)) return buffer;
  uint64_t count;
  if (read_source_line(buffer, size, &count) == EOF) {
    file->at_end = 1;
    // Marks the end of the file. The four bytes include the terminator: with a size of 100 the
    // mark fits after at most 96 characters.
    if (count + 2 < size - 1) memcpy(buffer + count, "...", 4);
  }
  file->line_count++;
  return buffer;
}

// Line number of file again, from its start; the position re-reading
// resumes at stays where it was.
const char* rebuffer_line(listing_source* file, uint32_t number, char* buffer, uint64_t size) {
  if (buffer == nullptr || size == 0) return "";
  buffer[0] = '\0';
  // Only lines that buffer_line has already passed can be asked for again; other numbers give an
  // empty string.
  if (file == nullptr || number == 0 || number > file->line_count || !open_source(file))
    return buffer;
  const off_t resume = ftello(last_open_file);
  fseeko(last_open_file, 0, SEEK_SET);
  uint64_t count;
  for (uint32_t line = 1; line < number; line++)
    if (read_source_line(buffer, size, &count) == EOF) break;
  read_source_line(buffer, size, &count);
  if (resume >= 0) fseeko(last_open_file, resume, SEEK_SET);
  return buffer;
}

// The hex text of the bytes of record's fragments; the address of the
// first fragment that gave a byte, or no_address.
uint64_t calc_hex(listing_line* record) {
  uint64_t used = 0;
  uint64_t address = no_address;
  // put writes two digits and a terminator, so three bytes must remain. The buffer is at least 29
  // bytes, 9 for a row plus 20 spare, so the subtraction cannot wrap. Bytes past the limit are
  // dropped.
  const uint64_t limit = data_buffer_size - 3;
  auto put = [&](const asm_frag* frag, unsigned char byte) {
    if (address == no_address) address = frag->address;
    snprintf(data_buffer + used, 3, "%02X", byte);
    used += 2;
  };

  // record->frag was cut before the record became the tail, so it may name another record. The
  // search moves on to the first fragment that names this one and then takes the unbroken run of
  // them.
  const asm_frag* frag = record->frag;
  while (frag != nullptr && frag->list_entry != record) frag = frag->next;
  for (; frag != nullptr && frag->list_entry == record && used < limit; frag = frag->next) {
    const uint64_t fix = frag->fix > 0 ? static_cast<uint64_t>(frag->fix) : 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(frag->literal);
    for (uint64_t i = 0; i < fix && used < limit; i++) put(frag, bytes[i]);
    // Only a fill fragment has a repeated part: var bytes after the fixed ones, shown offset
    // times. With fix 2, var 1 and offset 3 the output is bytes 0 and 1, then byte 2 three times.
    if (frag->kind != FRAG_FILL || frag->var <= 0 || frag->offset <= 0) continue;
    const uint64_t var = static_cast<uint64_t>(frag->var);
    const uint64_t repeat = static_cast<uint64_t>(frag->offset);
    for (uint64_t r = 0; r < repeat && used < limit; r++)
      for (uint64_t i = 0; i < var && used < limit; i++) put(frag, bytes[fix + i]);
  }
  data_buffer[used] = '\0';
  return address;
}

void put_hex_pair(const char* hex) {
  fputc(hex[0], list_file);
  fputc(hex[1], list_file);
}

void print_messages(listing_line* record) {
  for (const std::string& message : record->messages)
    emit_line(record, "****  %s\n", message.c_str());
}

// Prints the hex digits at *hex, a blank after each word, until they end
// or fill the columns; gives the columns used. The word position carries
// over to the next row.
uint64_t put_hex_row(const char** hex, unsigned* byte_in_word, uint64_t columns) {
  // The blank after a word counts as a column: with 9 columns four bytes fit, 8 digits and one
  // blank.
  uint64_t column = 0;
  while (**hex != '\0' && column < columns) {
    put_hex_pair(*hex);
    *hex += 2;
    column += 2;
    if (++*byte_in_word == word_bytes) {
      fputc(' ', list_file);
      column++;
      *byte_in_word = 0;
    }
  }
  return column;
}

// Prints one listing line with its bytes, messages and continuation rows. last marks the line the
// record itself stands for; earlier lines printed on the way to it pass false, so messages are not
// repeated.
void print_lines(listing_line* record, uint32_t number, const char* text, uint64_t address,
                 bool last) {
  listing_page(record);
  const int shown = static_cast<int>(number);
  uint64_t columns = word_columns * lhs_width;

  if (address == no_address) {
    fprintf(list_file, "% 4d     ", shown);
    for (uint64_t i = 0; i < columns; i++) fputc(' ', list_file);
    emit_line(nullptr, "\t%s\n", text);
    // The messages of a line without bytes are not lost either.
    if (last) print_messages(record);
    return;
  }

  // When errors were found the address is replaced by question marks, but the bytes are still
  // shown.
  if (had_errors())
    fprintf(list_file, "% 4d ???? ", shown);
  else
    fprintf(list_file, "% 4d %04" PRIx64 " ", shown, address);

  const char* hex = data_buffer;
  unsigned byte_in_word = 0;
  uint64_t column = put_hex_row(&hex, &byte_in_word, columns);
  for (; column < columns; column++) fputc(' ', list_file);
  emit_line(record, "\t%s\n", text);
  print_messages(record);

  columns = word_columns * lhs_width_second - 1;
  // Bytes beyond the last continuation row are left out without a mark. With widths of 1 and four
  // rows, 4 + 4 * 4 = 20 bytes are shown, so a line of 30 bytes loses its last 10.
  for (uint64_t row = 0; row < cont_lines && *hex != '\0'; row++) {
    fprintf(list_file, "% 4d      ", shown);
    put_hex_row(&hex, &byte_in_word, columns);
    emit_line(record, "\n");
  }
}

// Prints the high-level source up to the record's line. An earlier line is fetched again through
// the cache, and later ones are read in sequence. A line equal to line_count was the last one
// read, so nothing is printed for it.
void print_source(listing_source* file, listing_line* record, uint64_t width) {
  const uint64_t size = std::min<uint64_t>(width, cached_text_size);
  const uint32_t wanted = record->hll_line;
  if (wanted != 0 && wanted < file->line_count) {
    cached_line* cached = nullptr;
    for (cached_line& c : cached_lines)
      if (c.file == file && c.line == wanted) cached = &c;
    if (cached == nullptr) {
      cached = &cached_lines[next_free_line];
      rebuffer_line(file, wanted, cached->text, size);
      cached->file = file;
      cached->line = wanted;
      next_free_line = (next_free_line + 1) % cached_line_count;
    }
    emit_line(record, "%4u:%-13s **** %s\n", cached->line, file->name.c_str(), cached->text);
    return;
  }

  // Only the first and the last line of a run stay cached.
  bool first = true;
  while (file->line_count < wanted && !file->at_end) {
    cached_line* slot = &cached_lines[next_free_line];
    buffer_line(file, slot->text, size);
    slot->file = file;
    slot->line = file->line_count;
    emit_line(record, "%4u:%-13s **** %s\n", slot->line, file->name.c_str(), slot->text);
    if (first) {
      next_free_line = (next_free_line + 1) % cached_line_count;
      first = false;
    }
  }
}

// Under the d sub-option: whether the line belongs to debugging
// information and is left out.
bool debugging_pseudo(listing_line* record, const char* line) {
  // Kept between calls, so the answer depends on lines being passed in listing order.
  static bool in_debug;
  if (record->debugging) {
    in_debug = true;
    return true;
  }
  const bool was_debug = in_debug;
  // A directive matched below does not set this again, so a blank line after it is still listed;
  // only records marked as debugging carry over.
  in_debug = false;

  while (isspace(static_cast<unsigned char>(*line))) line++;
  if (*line != '.') {
    // A blank line between two stretches of debugging information.
    if (*line == '\0' && was_debug && record->next != nullptr && record->next->debugging) {
      in_debug = true;
      return true;
    }
    return false;
  }
  line++;
  static const char* const directives[] = {"def",  "val",  "scl",  "line",  "endef", "ln",
                                           "type", "size", "dim",  "tag",   "stabs", "stabn"};
  // Matches by prefix, so any directive that begins with one of these words is left out, not just
  // the exact names.
  for (const char* d : directives)
    if (strncmp(line, d, strlen(d)) == 0) return true;
  return false;
}

void listing_listing() {
  const uint64_t rhs_width = at_least_one(listing_rhs_width);
  char* buffer = static_cast<char*>(xmalloc(rhs_width));
  data_buffer = static_cast<char*>(xmalloc(data_buffer_size));
  eject = true;
  // width never exceeds rhs_width, the allocated size of buffer, so it can be passed to
  // buffer_line as the limit.
  const uint64_t width = std::min(rhs_width, at_least_one(paper_width));

  listing_source* hll_file = nullptr;
  // A counter, not a flag: above 0 lines are shown. Two list-off edits bring it to -1, and it then
  // takes two list-on edits to show lines again.
  int show_listing = 1;
  // The walk starts at the second record. Lines of the same file before it are still printed,
  // without bytes, as that record catches up with its own line.
  for (listing_line* record = head != nullptr ? head->next : nullptr; record != nullptr;
       record = record->next) {
    // Signed: a list-on edit lowers it by one even at line 0.
    int64_t list_line = record->line;
    switch (record->edit) {
      case LISTING_EDIT_SUBTITLE:
        subtitle = record->edit_text;
        break;
      case LISTING_EDIT_TITLE:
        title = record->edit_text;
        break;
      case LISTING_EDIT_LIST_OFF:
        show_listing--;
        break;
      case LISTING_EDIT_LIST_ON:
        list_line--;
        break;
      case LISTING_EDIT_LIST_OFF_NEXT:
        // With the listing off this works like list-on for a single line; the check at the end of
        // the loop body turns it off again.
        if (show_listing == 0) list_line--;
        break;
      case LISTING_EDIT_NONE:
      case LISTING_EDIT_EJECT:
        break;
      default:
        korvo_abort(source_name, __LINE__, "listing_listing");
    }

    listing_source* file = record->file;
    // Hidden lines are still read, because line_count and the file position must keep step with
    // the records.
    if (show_listing <= 0 && file != nullptr)
      while (file->line_count < list_line && !file->at_end) buffer_line(file, buffer, width);

    // The line that turns the listing on is itself listed.
    if (record->edit == LISTING_EDIT_LIST_ON ||
        (record->edit == LISTING_EDIT_LIST_OFF_NEXT && show_listing == 0)) {
      list_line++;
      show_listing++;
    }

    if (show_listing > 0) {
      // A record names a high-level file only where it changes, so the last one stays in force.
      if (record->hll_file != nullptr) hll_file = record->hll_file;
      if (hll_file != nullptr && record->hll_line != 0 && (listing & LISTING_HLL) != 0)
        print_source(hll_file, record, width);

      const bool nodebug = (listing & LISTING_NODEBUG) != 0;
      if (record->text != nullptr) {
        if (!(nodebug && debugging_pseudo(record, record->text))) {
          // A record with its own text does not advance the file, so several such records can show
          // the same line number, that of the last line read.
          const uint32_t number =
              file == nullptr || file->line_count == 0 ? record->line : file->line_count;
          print_lines(record, number, record->text, calc_hex(record), true);
        }
        free(record->text);
        record->text = nullptr;
      } else if (file != nullptr) {
        while (file->line_count < list_line && !file->at_end) {
          const char* text = buffer_line(file, buffer, width);
          const bool last = file->line_count >= list_line;
          const uint64_t address = last ? calc_hex(record) : no_address;
          if (!(nodebug && debugging_pseudo(record, text)))
            print_lines(record, file->line_count, text, address, last);
        }
      }
      // Set after the line is printed, so the line with the directive stays on the old page.
      if (record->edit == LISTING_EDIT_EJECT) eject = true;
    }

    if (record->edit == LISTING_EDIT_LIST_OFF_NEXT && show_listing == 1) show_listing--;
  }

  free(buffer);
  free(data_buffer);
  data_buffer = nullptr;
}

// Tells real sections from the assembler's pseudo sections by pointer, not by name.
bool seg_normal(const obx_section* section) {
  return section != obx_abs_section_ptr && section != obx_und_section_ptr &&
         section != reg_section && section != expr_section;
}

// Walks the symbol chain twice, first for defined and then for undefined symbols. Absolute symbols
// count as defined although seg_normal rejects their section.
void list_symbol_table() {
  eject = true;
  listing_page(nullptr);

  bool got_some = false;
  for (asm_symbol* sym = symbol_rootP; sym != nullptr; sym = symbol_next(sym)) {
    obx_section* section = S_GET_SEGMENT(sym);
    if (!seg_normal(section) && section != obx_abs_section_ptr) continue;
    if (symbol_section_p(sym)) continue;
    const char* name = S_GET_NAME(sym);
    if (name == nullptr) continue;
    // 16 hex digits and the terminator.
    char value[17];
    snprintf(value, sizeof value, "%016" PRIx64, S_GET_VALUE(sym));
    if (!got_some) {
      emit_line(nullptr, "DEFINED SYMBOLS\n");
      got_some = true;
    }
    const asm_frag* frag = symbol_get_frag(sym);
    // The fragment leads back to the record of the defining line. Without one, the symbol is
    // printed with its section only.
    const listing_line* record = frag != nullptr ? frag->list_entry : nullptr;
    if (record != nullptr)
      emit_line(nullptr, "%20s:%-5d  %s:%s %s\n",
                record->file != nullptr ? record->file->name.c_str() : "",
                static_cast<int>(record->line), section->name, value, name);
    else
      emit_line(nullptr, "%33s:%s %s\n", section->name, value, name);
  }
  if (!got_some) emit_line(nullptr, "NO DEFINED SYMBOLS\n");
  emit_line(nullptr, "\n");

  got_some = false;
  for (asm_symbol* sym = symbol_rootP; sym != nullptr; sym = symbol_next(sym)) {
    const char* name = S_GET_NAME(sym);
    if (name == nullptr || name[0] == '\0' || S_GET_SEGMENT(sym) != obx_und_section_ptr) continue;
    if (!got_some) {
      emit_line(nullptr, "UNDEFINED SYMBOLS\n");
      got_some = true;
    }
    emit_line(nullptr, "%s\n", name);
  }
  if (!got_some) emit_line(nullptr, "NO UNDEFINED SYMBOLS\n");
}

// Writes straight to list_file, so these lines are not counted in on_page; whichever section
// follows sets eject and starts a new page.
void listing_general_info(char** argv) {
  eject = true;
  listing_page(nullptr);

  fprintf(list_file, _(" Oxel assembler version %s (%s)\n\t using OBX version %s."), vemra_version,
          target_alias, obx_version_text);
  fprintf(list_file, _("\n options passed\t: "));
  uint64_t length = 0;
  for (char** arg = argv + 1; *arg != nullptr; arg++) {
    if ((*arg)[0] != '-') continue;
    // The output name after -o is skipped with it, as it is printed further down. The null test
    // keeps the loop from stepping past the end of argv when -o comes last.
    if (strcmp(*arg, "-o") == 0) {
      if (arg[1] != nullptr) arg++;
      continue;
    }
    if (strcmp(*arg, "-v") == 0) continue;
    const uint64_t n = strlen(*arg);
    // length leaves out the blanks. At width 200, options of 150 and 60 characters make 210, so
    // the second starts a new line and length restarts at 60. With a width of 0 or less every
    // option gets its own line.
    if (paper_width > 0 && length + n < static_cast<uint64_t>(paper_width)) {
      fprintf(list_file, "%s ", *arg);
      length += n;
    } else {
      fprintf(list_file, "\n\t%s ", *arg);
      length = n;
    }
  }
  fprintf(list_file, _("\n input file    \t: %s"), fn != nullptr ? fn : "");
  fprintf(list_file, _("\n output file   \t: %s"), out_file_name);
  fprintf(list_file, _("\n target        \t: %s"), target_canonical);

  // Stays empty if the local time cannot be found, so the line below prints a blank stamp.
  char stamp[64] = "";
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr)
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000%z", &local);
  fprintf(list_file, _("\n time stamp    \t: %s\n\n"), stamp);
}

}  // namespace

// Room for the first row, the continuation rows and 20 spare bytes: widths of 1 and four
// continuation rows give 9 + 9 * 4 + 20 = 65. False means the sum does not fit in 64 bits, and
// size must not be used then.
bool listing_data_buffer_size(int lhs, int lhs_second, int cont, uint64_t* size) {
  const uint64_t first = word_columns * at_least_one(lhs);
  const uint64_t second = word_columns * at_least_one(lhs_second);
  const uint64_t rows = cont < 0 ? 0 : static_cast<uint64_t>(cont);
  uint64_t more;
  if (__builtin_mul_overflow(second, rows, &more)) return false;
  if (__builtin_add_overflow(first, more, &more)) return false;
  return !__builtin_add_overflow(more, uint64_t{20}, size);
}

void new_frag() {
  frag_wane(frag_now);
  frag_new(0);
}

// Takes ownership of text, which must come from malloc or be null: it is freed here when nothing
// is recorded, else it goes to the record.
void listing_newline(char* text) {
  if (listing == 0 || now_seg == obx_abs_section_ptr) {
    free(text);
    return;
  }
  const bool nodebug = (listing & LISTING_NODEBUG) != 0;
  // The previous line may itself have switched to a debugging section after its record was made,
  // so the tail is checked again before it is left behind.
  if (nodebug && listing_tail != nullptr && !listing_tail->debugging && in_debugging_section())
    listing_tail->debugging = 1;

  const char* file;
  unsigned line;
  korvo_where(&file, &line);
  if (text == nullptr) {
    // Several statements on one source line share a record. Calls with text skip this test, since
    // each expanded line needs its own record even at the same line number.
    if (listing_tail != nullptr && line == listing_tail->line &&
        (file == nullptr || listing_tail->file == nullptr ||
         filename_cmp(file, listing_tail->file->name.c_str()) == 0))
      return;
    // Line 0: nothing of the file has been read yet.
    if (file != nullptr && line != 0 && strcmp(file, _("{standard input}")) == 0)
      text = copy_standard_input_line();
  }

  // The order matters. This cut ends the previous line's bytes and gives calc_hex a place to
  // start; the second cut must follow the change of listing_tail, so that the new line's bytes go
  // into a fragment of their own.
  new_frag();
  auto* record = new listing_line{
      .frag = frag_now,
      .line = line,
      .file = file != nullptr ? file_info(file) : nullptr,
      .text = text,
  };
  if (listing_tail != nullptr)
    listing_tail->next = record;
  else
    head = record;
  listing_tail = record;
  new_frag();

  if (nodebug && in_debugging_section()) record->debugging = 1;
}

// Keeps the pointer and not a copy, so name must stay valid until listing_print is done.
void listing_file(const char* name) { fn = name; }

// Attaches the message to the latest record. Before the first record there is nowhere to put it,
// and the listing goes without it.
void listing_message(const char* prefix, const char* text) {
  if (listing_tail == nullptr) return;
  listing_tail->messages.push_back(std::string(prefix) + text);
}

void listing_warning(const char* message) { listing_message(_("Warning:"), message); }

void listing_error(const char* message) { listing_message(_("Error:"), message); }

void listing_source_line(unsigned line) {
  if (listing == 0 || listing_tail == nullptr) return;
  new_frag();
  listing_tail->hll_line = line;
  new_frag();
}

void listing_source_file(const char* name) {
  if (listing == 0 || listing_tail == nullptr) return;
  listing_tail->hll_file = file_info(name);
}

// Gives the bytes recorded so far for the tail to the record before it. With fewer than two
// records there is no such record and nothing happens.
void listing_prev_line() {
  if (head == nullptr || head == listing_tail) return;
  new_frag();
  listing_line* before = head;
  while (before->next != listing_tail) before = before->next;
  for (asm_frag* frag = frchain_now->root; frag != nullptr; frag = frag->next)
    if (frag->list_entry == listing_tail) frag->list_entry = before;
  // The moved fragments no longer name the tail, so its search has to start behind them.
  listing_tail->frag = frag_now;
  new_frag();
}

void listing_eject(int) {
  // A record holds one edit, so this replaces a title or list edit made earlier on the same line.
  if (listing != 0 && listing_tail != nullptr) listing_tail->edit = LISTING_EDIT_EJECT;
}

void listing_list(int on) {
  if (listing == 0 || listing_tail == nullptr) return;
  listing_edit& edit = listing_tail->edit;
  switch (on) {
    case 0:
      // Opposite switches on the same line cancel out instead of leaving the later one in force.
      edit = edit == LISTING_EDIT_LIST_ON ? LISTING_EDIT_NONE : LISTING_EDIT_LIST_OFF;
      break;
    case 1:
      edit = edit == LISTING_EDIT_LIST_OFF || edit == LISTING_EDIT_LIST_OFF_NEXT
                 ? LISTING_EDIT_NONE
                 : LISTING_EDIT_LIST_ON;
      break;
    case 2:
      edit = LISTING_EDIT_LIST_OFF_NEXT;
      break;
    default:
      korvo_abort(source_name, __LINE__, "listing_list");
  }
}

void listing_psize(int width_only) {
  if (!width_only) {
    const int64_t height = get_absolute_expression();
    paper_height = static_cast<int>(height);
    // The range test uses the 64-bit value, since the int stored above may have been cut. A height
    // of 1001 gives the warning and turns paging off.
    if (height < 0 || height > 1000) {
      paper_height = 0;
      korvo_warn(_("strange paper height, set to no form"));
    }
    // Without a comma only the height was given, and paper_width keeps its value.
    if (*input_line_pointer != ',') {
      demand_empty_rest_of_line();
      return;
    }
    ++input_line_pointer;
  }
  const int64_t width = get_absolute_expression();
  // Clamping comes before the cast so that a huge value does not wrap to a small or negative
  // width.
  paper_width = static_cast<int>(std::clamp<int64_t>(width, INT_MIN, INT_MAX));
  demand_empty_rest_of_line();
}

void listing_nopage(int) { paper_height = 0; }

// The parameter hides the file-level subtitle. The text is stored in the tail record and reaches
// the header only during printing.
void listing_title(int subtitle) {
  skip_blank();
  const bool quoted = *input_line_pointer == '"';
  if (quoted) ++input_line_pointer;
  char* start = input_line_pointer;
  // A title that runs into the buffer's end leaves the statement
  // unfinished.
  for (; input_line_pointer < buffer_limit && *input_line_pointer != '\0'; ++input_line_pointer) {
    const char c = *input_line_pointer;
    // Inside quotes only the closing quote ends the title, so it may contain statement separators.
    // The statement is parsed to its end even when no listing is wanted.
    if (quoted ? c == '"' : is_end_of_statement_char(c)) {
      if (listing != 0 && listing_tail != nullptr) {
        listing_tail->edit = subtitle ? LISTING_EDIT_SUBTITLE : LISTING_EDIT_TITLE;
        listing_tail->edit_text.assign(start, static_cast<size_t>(input_line_pointer - start));
      }
      if (quoted) ++input_line_pointer;
      demand_empty_rest_of_line();
      return;
    }
    if (c == '\n') {
      korvo_bad(_("new line in title"));
      demand_empty_rest_of_line();
      return;
    }
  }
}

void listing_print(const char* name, char** argv) {
  if (listing == 0) return;
  title.clear();
  subtitle.clear();

  bool using_stdout = true;
  // Stays in use if the named file cannot be opened, so the listing is still written after the
  // warning.
  list_file = stdout;
  if (name != nullptr) {
    FILE* f = fopen(name, "w");
    if (f != nullptr) {
      list_file = f;
      using_stdout = false;
    } else {
      korvo_warn(_("can't open %s: %s"), name, xstrerror(errno));
    }
  }

  // Must come before any section is printed, because listing_page reads the height at each
  // possible break.
  if ((listing & LISTING_NOFORM) != 0) paper_height = 0;
  lhs_width = at_least_one(listing_lhs_width);
  lhs_width_second = at_least_one(listing_lhs_width_second);
  cont_lines = listing_lhs_cont_lines < 0 ? 0 : static_cast<uint64_t>(listing_lhs_cont_lines);

  if ((listing & LISTING_GENERAL) != 0) listing_general_info(argv);
  if ((listing & LISTING_LISTING) != 0) {
    // A size that does not fit ends the run like memory that cannot be had.
    if (!listing_data_buffer_size(listing_lhs_width, listing_lhs_width_second,
                                  listing_lhs_cont_lines, &data_buffer_size) ||
        data_buffer_size > SIZE_MAX)
      xmalloc_failed(SIZE_MAX);
    listing_listing();
  }
  if ((listing & LISTING_SYMBOLS) != 0) list_symbol_table();

  if (!using_stdout) {
    // Buffered output is written at the close, so a full disk may show up only here.
    if (fclose(list_file) == EOF) korvo_warn(_("can't close %s: %s"), name, xstrerror(errno));
  } else {
    fflush(stdout);
  }
  list_file = nullptr;
  if (last_open_file != nullptr) {
    fclose(last_open_file);
    last_open_file = nullptr;
  }
}
