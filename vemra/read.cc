// The statement reader: splits the scrubbed text of a file into statements
// and dispatches each one, and the directive tables it dispatches through.
//
// A statement is read in place. A name is cut out of the buffer by writing
// a NUL after it and the character it replaced is put back before the
// statement goes on, so that nothing is copied; every handler and parser
// moves the one shared cursor. Four tables feed the directive hash, target
// first; the first row entered for a name wins.

#include "vemra/read.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <libiberty/libiberty.h>

#include "vemra/app.h"
#include "vemra/cfi.h"
#include "vemra/cond.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/depend.h"
#include "vemra/frags.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/listing.h"
#include "vemra/macro.h"
#include "vemra/messages.h"
#include "vemra/sb.h"
#include "vemra/stabs.h"
#include "vemra/symbols.h"

// Class bits for each byte value, filled by read_begin. LEX_BEGIN_NAME marks bytes that may start
// a name and LEX_NAME those that may continue one; digits have only the second.
unsigned char lex_type[256];
// Zero for a byte that does not end a statement, 1 for NUL and newline, 2 for the separators that
// put several statements on one line.
char is_end_of_line[256];
char* input_line_pointer;
// One past the text of the current buffer, or null once the input has run out. Code that fetches a
// buffer must set this together with the cursor, since the main loop compares the two.
char* buffer_limit;
// Zero lets obstack_begin choose its default chunk size.
int chunksize = 0;
struct obstack notes;
struct obstack cond_obstack;
const char** include_dirs;
int include_dir_count;
int include_dir_maxlen = 1;

asm_hash_table* po_hash;
const char* pop_table_name;
// While this is zero, a name entered twice is fatal; otherwise the later row is passed over.
int pop_override_ok;
// The label defined earlier in the current statement's line, or null. It lets a directive after
// the label move it when padding is inserted between them.
asm_symbol* line_label;
// The first word of the statement as written, saved before it is lowered and cut at 127
// characters.
char original_case_string[128];
int mri_pending_align;
// The text still to be scrubbed, from here up to scrub_string_end. Both are set only while
// read_app_block runs the scrubber and are null again afterwards.
char* scrub_string;
char* scrub_string_end;

// Rows whose layers come later carry a null handler and read as absent.
const pseudo_op_entry potable[] = {
    {"abort", s_abort, 0},
    {"align", s_align_ptwo, 0},
    {"p2align", s_align_ptwo, 0},
    {"p2alignw", s_align_ptwo, -2},
    {"p2alignl", s_align_ptwo, -4},
    {"balign", s_align_bytes, 0},
    {"balignw", s_align_bytes, -2},
    {"balignl", s_align_bytes, -4},
    {"altmacro", s_altmacro, 1},
    {"noaltmacro", s_altmacro, 0},
    {"ascii", stringer, 8},
    {"asciz", stringer, 9},
    {"string", stringer, 9},
    {"string8", stringer, 9},
    {"string16", stringer, 17},
    {"string32", stringer, 33},
    {"string64", stringer, 65},
    {"byte", cons, 1},
    {"dc", cons, 2},
    {"dc.a", cons, 0},
    {"dc.b", cons, 1},
    {"dc.l", cons, 4},
    {"dc.w", cons, 2},
    {"hword", cons, 2},
    {"int", cons, 4},
    {"long", cons, 4},
    {"octa", cons, 16},
    {"quad", cons, 8},
    {"short", cons, 2},
    {"word", cons, 2},
    {"rva", s_rva, 4},
    {"dc.d", float_cons, 'd'},
    {"dc.s", float_cons, 'f'},
    {"dc.x", float_cons, 'x'},
    {"double", float_cons, 'd'},
    {"float", float_cons, 'f'},
    {"single", float_cons, 'f'},
    {"dcb", s_space, 2},
    {"dcb.b", s_space, 1},
    {"dcb.l", s_space, 4},
    {"dcb.w", s_space, 2},
    {"ds", s_space, 2},
    {"ds.b", s_space, 1},
    {"ds.d", s_space, 8},
    {"ds.l", s_space, 4},
    {"ds.p", s_space, 12},
    {"ds.s", s_space, 4},
    {"ds.w", s_space, 2},
    {"ds.x", s_space, 12},
    {"space", s_space, 0},
    {"skip", s_space, 0},
    {"zero", s_space, 0},
    {"dcb.d", s_float_space, 'd'},
    {"dcb.s", s_float_space, 'f'},
    {"dcb.x", s_float_space, 'x'},
    {"comm", s_comm, 0},
    {"xcom", s_comm, 0},
    {"common", s_mri_common, 0},
    {"common.s", s_mri_common, 1},
    {"lcomm", s_lcomm, 0},
    {"data", s_data, 0},
    {"text", s_text, 0},
    {"offset", s_struct, 0},
    {"struct", s_struct, 0},
    {"org", s_org, 0},
    {"fill", s_fill, 0},
    {"global", s_globl, 0},
    {"globl", s_globl, 0},
    {"xdef", s_globl, 0},
    {"equ", s_set, 0},
    {"equiv", s_set, 1},
    {"eqv", s_set, -1},
    {"set", s_set, 0},
    {"lsym", s_lsym, 0},
    {"weakref", s_weakref, 0},
    {"linkonce", s_linkonce, 0},
    {"appfile", s_app_file, 1},
    {"file", s_app_file, 0},
    {"appline", s_app_line, 1},
    {"linefile", s_app_line, 0},
    {"end", s_end, 0},
    {"err", s_err, 0},
    {"error", s_errwarn, 1},
    {"warning", s_errwarn, 0},
    {"fail", s_fail, 0},
    {"print", s_print, 0},
    {"mri", s_mri, 0},
    {".mri", s_mri, 0},
    {"gnu_attribute", s_gnu_attribute, 0},
    {"func", s_func, 0},
    {"endfunc", s_func, 1},
    {"reloc", s_reloc, 0},
    {"sleb128", s_leb128, 1},
    {"uleb128", s_leb128, 0},
    {"incbin", s_incbin, 0},
    {"include", s_include, 0},
    {"debug", s_ignore, 0},
    {"extern", s_ignore, 0},
    {"format", s_ignore, 0},
    {"lflags", s_ignore, 0},
    {"name", s_ignore, 0},
    {"noformat", s_ignore, 0},
    {"spc", s_ignore, 0},
    {"xref", s_ignore, 0},
    {"this_tesmor_requires_the_oxel_assembler", s_ignore, 0},
    {"this_TESMOR_requires_the_OXEL_assembler", s_ignore, 0},
    // Conditional assembly.
    {"if", s_if, 22},
    {"ifne", s_if, 22},
    {"ifeq", s_if, 21},
    {"iflt", s_if, 23},
    {"ifle", s_if, 24},
    {"ifge", s_if, 25},
    {"ifgt", s_if, 26},
    {"elseif", s_elseif, 22},
    {"else", s_else, 0},
    {"elsec", s_else, 0},
    {"endif", s_endif, 0},
    {"endc", s_endif, 0},
    {"ifb", s_ifb, 1},
    {"ifnb", s_ifb, 0},
    {"ifc", s_ifc, 0},
    {"ifnc", s_ifc, 1},
    {"ifdef", s_ifdef, 0},
    {"ifndef", s_ifdef, 1},
    {"ifnotdef", s_ifdef, 1},
    {"ifeqs", s_ifeqs, 0},
    {"ifnes", s_ifeqs, 1},
    // Macros and repeat blocks.
    {"macro", s_macro, 0},
    {"mexit", s_mexit, 0},
    {"exitm", s_mexit, 0},
    {"purgem", s_purgem, 0},
    {"endm", s_bad_end, 0},
    {"endr", s_bad_end, 1},
    {"irp", s_irp, 0},
    {"irep", s_irp, 0},
    {"irpc", s_irp, 1},
    {"irepc", s_irp, 1},
    {"rept", s_rept, 0},
    {"rep", s_rept, 0},
    // Listing.
    {"eject", listing_eject, 0},
    {"page", listing_eject, 0},
    {"list", listing_list, 1},
    {"nolist", listing_list, 0},
    {"nopage", listing_nopage, 0},
    {"psize", listing_psize, 0},
    {"plen", listing_psize, 0},
    {"llen", listing_psize, 1},
    {"title", listing_title, 0},
    {"ttl", listing_title, 0},
    {"sbttl", listing_title, 1},
    // Stabs.
    {"stabs", s_stab, 's'},
    {"stabn", s_stab, 'n'},
    {"stabd", s_stab, 'd'},
    {"xstabs", s_xstab, 's'},
    {nullptr, nullptr, 0},
};
// The extra row is the null one that stops the walk in pop_insert. Adding or removing a directive
// means changing potable_rows too.
static_assert(sizeof potable / sizeof potable[0] == potable_rows + 1);

namespace {

// The end of the last source line given to the listing with macro
// expansions, so that each line is listed once.
char* last_listed_eol;

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }

// Handlers before which a pending MRI alignment waits: data that may be
// odd-sized itself, and statements that emit nothing.
bool keeps_mri_alignment_pending(const pseudo_op_entry* pop) {
  // An unknown name may be a macro, and it does not hold the alignment back.
  if (pop == nullptr) return false;
  // The argument is the item size, so .dc.b and .ds.b keep waiting while .dc.w, with size 2,
  // aligns first.
  if ((pop->handler == cons || pop->handler == s_space) && pop->argument == 1) return true;
  return pop->handler == s_if || pop->handler == s_ifdef || pop->handler == s_ifc ||
         pop->handler == s_ifeqs || pop->handler == s_else || pop->handler == s_endif ||
         pop->handler == s_globl || pop->handler == s_ignore;
}

void do_mri_pending_align(bool applies) {
  if (!mri_pending_align || !applies) return;
  // The alignment is a power of two: 1 means 2 bytes.
  do_align(1, nullptr, 0, 0);
  mri_pending_align = 0;
  // The label was set before the padding. With a label at offset 3, the data moves to 4 and the
  // label must follow it, or it would name the padding byte.
  if (line_label != nullptr) {
    symbol_set_frag(line_label, frag_now);
    S_SET_VALUE(line_label, frag_now_fix());
  }
}

void skip_line_in_false_conditional() {
  // The search knows about quotes, so a separator inside a string does not end the skipped
  // statement. The cursor goes past the terminator but not past the buffer.
  char* end = find_end_of_line(input_line_pointer, 0);
  input_line_pointer = end < buffer_limit ? end + 1 : buffer_limit;
}

// A dollar or local label: n digits at the cursor, then "$:" or ":".
// Returns whether the statement was a label.
bool read_numeric_label(char* start) {
  uint64_t n = 0;
  char* p = start;
  while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<uint64_t>(*p++ - '0');
  if (p[0] == '$' && p[1] == ':') {
    input_line_pointer = p + 2;
    // A name such as "12$" may be defined only while no label of that number is in force; a clash
    // stops the run.
    if (dollar_label_defined(n))
      korvo_fatal(_("label \"%llu$\" redefined"), static_cast<unsigned long long>(n));
    define_dollar_label(n);
    colon(dollar_label_name(n, 0));
    return true;
  }
  if (p[0] == ':') {
    input_line_pointer = p + 1;
    // Plain numeric labels may repeat. The instance is counted up before the name is made, so each
    // "1:" gets a name of its own.
    fb_label_instance_inc(n);
    colon(fb_label_name(n, 0));
    return true;
  }
  // The cursor has not moved, so the main loop can go on to report the digits as junk.
  return false;
}

// Compares by length and not as strings, because the range need not end in a NUL. A match must lie
// wholly before end; otherwise the result is null.
const char* find_in_range(const char* begin, const char* end, const char* what) {
  const size_t n = strlen(what);
  for (const char* p = begin; p < end && static_cast<size_t>(end - p) >= n; p++)
    if (memcmp(p, what, n) == 0) return p;
  return nullptr;
}

// "#APP" starts text to be scrubbed in a file read without the scrubber;
// the text up to "#NO_APP" is collected, scrubbed and read as an included
// source. The cursor is just past "#APP\n".
void read_app_block(char** buffer) {
  bump_line_counters();
  char* s = input_line_pointer;
  const char* end = find_in_range(s, buffer_limit, "#NO_APP\n");
  sb collected;
  sb_new(&collected);
  if (end != nullptr) {
    sb_add_buffer(&collected, s, static_cast<uint64_t>(end - s));
    // The marker is 8 characters long with its newline, so reading later resumes on the line after
    // it.
    input_line_pointer = const_cast<char*>(end) + 8;
  } else {
    sb_add_buffer(&collected, s, static_cast<uint64_t>(buffer_limit - s));
    input_line_pointer = nullptr;
    // The block may run over several buffers, and each is added until the end marker turns up. If
    // the input ends first, both the cursor and the limit are null here, and what was collected is
    // still scrubbed and read.
    while ((buffer_limit = input_scrub_next_buffer(buffer)) != nullptr) {
      end = find_in_range(*buffer, buffer_limit, "#NO_APP\n");
      if (end != nullptr) {
        sb_add_buffer(&collected, *buffer, static_cast<uint64_t>(end - *buffer));
        input_line_pointer = const_cast<char*>(end) + 8;
        break;
      }
      sb_add_buffer(&collected, *buffer, static_cast<uint64_t>(buffer_limit - *buffer));
    }
  }

  sb_terminate(&collected);
  // These point into the collected text, so it must not be freed before the scrubbing loop is
  // done.
  scrub_string = collected.data;
  scrub_string_end = collected.data + collected.len;
  uint64_t size = collected.len;
  char* out = static_cast<char*>(xmalloc(size + 1));
  uint64_t used = 0;
  for (;;) {
    const int64_t n = do_scrub_chars(scrub_from_string, out + used, size - used);
    if (n > 0) used += static_cast<uint64_t>(n);
    // Room left over means the scrubber had no more to give. A full buffer proves nothing, since
    // scrubbing can lengthen text: 50 bytes that fill exactly 50 make the buffer grow to 150, and
    // the next call returns 0 and ends the loop.
    if (n <= 0 || used < size) break;
    size += 100;
    out = static_cast<char*>(xrealloc(out, size + 1));
  }
  out[used] = '\0';
  scrub_string = scrub_string_end = nullptr;

  sb scrubbed;
  sb_build(&scrubbed, used);
  sb_add_buffer(&scrubbed, out, used);
  free(out);
  sb_kill(&collected);
  // The cursor passed here is where reading resumes after the scrubbed text, just behind the end
  // marker, or null if the input ended inside the block.
  input_scrub_include_sb(&scrubbed, input_line_pointer, 0);
  sb_kill(&scrubbed);
  buffer_limit = input_scrub_next_buffer(&input_line_pointer);
}

// A first word that is a directive name. s points at the dot, the NUL that
// ended the name is at the cursor and t is the character it replaced.
// Returns false when the statement was ".end".
bool read_directive(char* s, char t) {
  // The tables hold names without the dot, so the lookup starts one character in.
  const auto* pop = static_cast<const pseudo_op_entry*>(hash_find(po_hash, s + 1));
  if (pop != nullptr && pop->handler == nullptr) pop = nullptr;
  // Has to come before the handler runs, so that the padding lies in front of the data it emits.
  do_mri_pending_align(!keeps_mri_alignment_pending(pop));

  if (pop != nullptr) {
    *input_line_pointer = t;
    // One blank after the name is passed, so handlers start at their operands.
    if (is_blank_or_tab(t)) input_line_pointer++;
    pop->handler(pop->argument);
    return pop->handler != s_end;
  }

  // Remembered because the name must be cut out a second time for the error message, after the
  // cursor has gone on to the end of the statement.
  char* name_end = input_line_pointer;
  *input_line_pointer = t;
  // s_ignore passes the whole statement, and one step back reaches its terminator. Writing a NUL
  // there gives try_macro the complete line as one string.
  s_ignore(0);
  input_line_pointer--;
  const char t2 = *input_line_pointer;
  *input_line_pointer = '\0';
  // On success try_macro has put the terminator back and moved the cursor into the expansion, so
  // nothing may be restored here.
  if (macro_defined && try_macro(t2, s)) return true;
  *name_end = '\0';
  korvo_bad(_("unknown pseudo-op: `%s'"), s);
  *name_end = t;
  *input_line_pointer++ = t2;
  return true;
}

void read_instruction(char* s, char t) {
  *input_line_pointer = t;
  // Finds the end with quotes respected, so that a separator inside a string operand stays part of
  // the instruction.
  input_line_pointer = _find_end_of_line(input_line_pointer, 0, 1, 0);
  const char t2 = *input_line_pointer;
  *input_line_pointer = '\0';
  generate_lineno_debug();
  if (macro_defined && try_macro(t2, s)) return;
  // Comes after the macro test: a macro call adds no padding itself, and the statements of its
  // body decide whether it is needed.
  do_mri_pending_align(true);
  md_assemble(s);
  *input_line_pointer++ = t2;
}

// A statement whose first word is a name; the cursor is one past its first
// character. Returns false when the statement was ".end".
bool read_named_statement() {
  // Tested before the name is cut, while the buffer is still whole.
  if (ignore_input()) {
    skip_line_in_false_conditional();
    return true;
  }
  char* s = --input_line_pointer;
  // From here the buffer holds a NUL at the cursor, and t is the character that stood there. The
  // tests below therefore look at t first and at the buffer only from the next position on.
  const char t = get_symbol_end();

  if (t == ':') {
    // After a label the rest of the line is read as a further statement. The character before it
    // is then a colon or a blank and not a terminator, so the main loop does not count a new line
    // and keeps line_label.
    line_label = colon(s);
    *input_line_pointer++ = ':';
    skip_blank();
    return true;
  }
  // Must be tested before the single "=", which would also match the start of "==". The blank form
  // allows for one blank after the name.
  if ((t == '=' && input_line_pointer[1] == '=') ||
      (is_blank_or_tab(t) && input_line_pointer[1] == '=' && input_line_pointer[2] == '=')) {
    equals(s, -1);
    demand_empty_rest_of_line();
    return true;
  }
  if (t == '=' || (is_blank_or_tab(t) && input_line_pointer[1] == '=')) {
    equals(s, 1);
    demand_empty_rest_of_line();
    return true;
  }

  // strncpy adds no NUL when the word fills the space, so the last byte is set by hand.
  strncpy(original_case_string, s, sizeof original_case_string - 1);
  original_case_string[sizeof original_case_string - 1] = '\0';
  // Stops at the NUL after the word, so operands keep their case. Labels and assignments have
  // returned above, so only directive, macro and instruction names lose theirs.
  for (char* p = s; *p != '\0'; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));

  if (*s == '.') return read_directive(s, t);
  read_instruction(s, t);
  return true;
}

}  // namespace

void read_begin() {
  memset(lex_type, 0, sizeof lex_type);
  for (const char* p = "$._"; *p != '\0'; p++)
    lex_type[static_cast<unsigned char>(*p)] = LEX_NAME | LEX_BEGIN_NAME;
  for (int c = 'A'; c <= 'Z'; c++) lex_type[c] = LEX_NAME | LEX_BEGIN_NAME;
  for (int c = 'a'; c <= 'z'; c++) lex_type[c] = LEX_NAME | LEX_BEGIN_NAME;
  // Bytes above ASCII count as letters, so names in UTF-8 or another 8-bit encoding are read
  // whole.
  for (int c = 0x80; c <= 0xff; c++) lex_type[c] = LEX_NAME | LEX_BEGIN_NAME;
  for (int c = '0'; c <= '9'; c++) lex_type[c] = LEX_NAME;

  memset(is_end_of_line, 0, sizeof is_end_of_line);
  is_end_of_line[0] = 1;
  is_end_of_line[static_cast<unsigned char>('\n')] = 1;

  pobegin();
  elf_obj_read_begin_hook();
  obstack_begin(&notes, chunksize);
  obstack_begin(&cond_obstack, chunksize);
  for (const char* p = line_separator_chars; *p != '\0'; p++)
    is_end_of_line[static_cast<unsigned char>(*p)] = 2;
  // MRI mode also allows "?" anywhere in a name.
  if (flag_mri) lex_type[static_cast<unsigned char>('?')] = LEX_NAME | LEX_BEGIN_NAME;
}

void pop_insert(const pseudo_op_entry* table) {
  for (const pseudo_op_entry* pop = table; pop->name != nullptr; pop++) {
    const char* error = hash_insert(po_hash, pop->name, const_cast<pseudo_op_entry*>(pop));
    // The hash refers to the row itself, and read_directive casts it back, so the tables must live
    // as long as the hash. Of the errors only "exists" can be forgiven, and then the row already
    // there stays.
    if (error != nullptr && (!pop_override_ok || strcmp(error, "exists") != 0))
      korvo_fatal(_("error constructing %s pseudo-op table: %s"), pop_table_name, error);
  }
}

void pobegin() {
  po_hash = hash_new();
  // The target's table goes in first and with overriding off, so a name repeated within it is
  // fatal. The later tables may repeat a name, and the target's row then wins.
  pop_table_name = "md";
  pop_override_ok = 0;
  pop_insert(md_pseudo_table);
  pop_table_name = "obj";
  pop_override_ok = 1;
  elf_pop_insert();
  pop_table_name = "standard";
  pop_insert(potable);
  pop_table_name = "cfi";
  pop_insert(cfi_pseudo_table);
}

void read_a_source_file(const char* name) {
  char* buffer = input_scrub_new_file(name);
  listing_file(name);
  listing_newline(nullptr);
  register_dependency(name);
  generate_file_debug();

  bool reading = true;
  while (reading && (buffer_limit = input_scrub_next_buffer(&input_line_pointer)) != nullptr) {
    buffer = input_line_pointer;
    last_listed_eol = nullptr;
    while (input_line_pointer != nullptr && input_line_pointer < buffer_limit) {
      // Looks one character behind the cursor, so each buffer needs a readable byte in front of
      // its text.
      const char before = input_line_pointer[-1];
      const bool starts_line = is_end_of_statement_char(before);
      // Sets "." once per statement, so it keeps meaning the start of the statement. Only a
      // newline counts a line; a separator starts a statement on the same one.
      if (starts_line) {
        symbol_set_value_now(&dot_symbol);
        if (before == '\n') bump_line_counters();
      }

      if (listing) {
        if ((listing & LISTING_MACEXP) != 0 && macro_nest > 0) {
          char* eol = find_end_of_line(input_line_pointer, 0);
          // A line such as "a: .int 1" passes here twice, for the label and for the directive,
          // with the same end both times.
          if (eol != last_listed_eol) {
            const size_t len = static_cast<size_t>(eol - input_line_pointer);
            // Holds one ">" per nesting level, a blank, the text and a NUL. At depth 2 the line is
            // listed as ">> " and its text.
            char* copy = static_cast<char*>(xmalloc(len + static_cast<size_t>(macro_nest) + 2));
            memset(copy, '>', static_cast<size_t>(macro_nest));
            copy[macro_nest] = ' ';
            memcpy(copy + macro_nest + 1, input_line_pointer, len);
            copy[len + static_cast<size_t>(macro_nest) + 1] = '\0';
            listing_newline(copy);
            last_listed_eol = eol;
          }
        } else {
          listing_newline(nullptr);
        }
      }

      // Cleared only at a statement's start, so a directive behind a label on the same line still
      // sees it.
      if (starts_line) line_label = nullptr;

      char c;
      do c = *input_line_pointer++;
      while (c == ' ' || c == '\t' || c == '\f');

      if (is_name_beginner(c)) {
        if (!read_named_statement()) {
          // After .end both loops must stop: the break leaves this one and the flag the outer one.
          reading = false;
          break;
        }
        continue;
      }
      if (is_end_of_statement_char(c)) continue;
      if (c >= '0' && c <= '9') {
        if (ignore_input()) {
          skip_line_in_false_conditional();
          continue;
        }
        if (read_numeric_label(input_line_pointer - 1)) continue;
      }
      // strchr would also find the NUL that ends the list, hence the first test.
      if (c != '\0' && strchr(line_comment_chars, c) != nullptr) {
        if (buffer_limit - input_line_pointer >= 4 && strncmp(input_line_pointer, "APP\n", 4) == 0) {
          input_line_pointer += 4;
          read_app_block(&buffer);
          // Null means there was nothing further to read after the block.
          if (buffer_limit == nullptr) {
            reading = false;
            break;
          }
          continue;
        }
        ignore_rest_of_line();
        continue;
      }
      if (ignore_input()) {
        skip_line_in_false_conditional();
        continue;
      }
      // Steps back onto the unexpected character, so that it is the one named in the error.
      input_line_pointer--;
      demand_empty_rest_of_line();
    }
    // A handler that read on by itself (a macro or repeat body) may have
    // met the end of the input: there is no buffer to ask for after that.
    if (buffer_limit == nullptr) break;
  }

  symbol_set_value_now(&dot_symbol);
  ppc_cleanup();
  input_scrub_close();
}

int try_macro(char terminator, const char* line) {
  sb expansion;
  const char* error = nullptr;
  macro_def* macro = nullptr;
  // Zero tells the caller that the line is no macro call, with the buffer and the cursor as they
  // were. Otherwise the line must end in a NUL at the cursor, which is replaced by the terminator
  // below.
  if (!check_macro(line, &expansion, &error, &macro)) return 0;
  if (error != nullptr) korvo_bad("%s", error);
  *input_line_pointer++ = terminator;
  // Reading resumes after the call's terminator once the expansion is used up. The expansion is
  // read even when an error was reported.
  input_scrub_include_sb(&expansion, input_line_pointer, 1);
  sb_kill(&expansion);
  buffer_limit = input_scrub_next_buffer(&input_line_pointer);
  return 1;
}

// Feeds do_scrub_chars with as much as fits and moves the start along. A result of 0 means the
// text is used up.
size_t scrub_from_string(char* destination, size_t size) {
  const size_t left = static_cast<size_t>(scrub_string_end - scrub_string);
  const size_t copy = left < size ? left : size;
  memcpy(destination, scrub_string, copy);
  scrub_string += copy;
  return copy;
}

char* _find_end_of_line(char* s, int mri_string, int, int macro_body) {
  char inquote = '\0';
  int inescape = 0;
  // Inside quotes a separator is ordinary text, but a control character such as a newline still
  // ends the statement. In MRI mode a single-quoted string runs over those too, and in a macro
  // body "\@" is never an end.
  while (!is_end_of_statement_char(*s) ||
         (inquote != '\0' && !iscntrl(static_cast<unsigned char>(*s))) ||
         (inquote == '\'' && flag_mri) || (inescape && macro_body && *s == '@')) {
    // The buffer always ends in a NUL, which ends the statement whatever
    // is open.
    if (*s == '\0') break;
    if (mri_string && *s == '\'') {
      inquote ^= *s;
    } else if (inescape) {
      // The character after a backslash is passed without a look, so an escaped quote does not
      // close the string.
      inescape = 0;
    } else if (*s == '\\') {
      inescape = 1;
    } else if (inquote == '\0' ? *s == '"' : *s == inquote) {
      // Exclusive or sets the open quote from zero and clears it again on the matching one.
      inquote ^= *s;
    }
    ++s;
  }
  // An open quote only warns, and the end found is returned all the same.
  if (inquote != '\0') korvo_warn(_("missing closing `%c'"), inquote);
  if (inescape && !macro_body) korvo_warn(_("stray `\\'"));
  return s;
}

char* find_end_of_line(char* s, int mri_string) { return _find_end_of_line(s, mri_string, 0, 0); }

// Ends the statement's text with a NUL so that it can be parsed alone. The caller must hand the
// returned position and the saved character to mri_comment_end, or the buffer stays cut.
char* mri_comment_field(char* saved) {
  char* s = input_line_pointer;
  while (!is_end_of_statement_char(*s)) s++;
  *saved = *s;
  *s = '\0';
  return s;
}

void mri_comment_end(char* position, char saved) {
  input_line_pointer = position;
  *input_line_pointer = saved;
  while (!is_end_of_statement_char(*input_line_pointer)) input_line_pointer++;
}

void generate_file_debug() {
  if (debug_type == DEBUG_STABS) stabs_generate_asm_file();
}

void generate_lineno_debug() {
  if (debug_type == DEBUG_STABS) stabs_generate_asm_lineno();
  else if (debug_type == DEBUG_ECOFF) ecoff_generate_asm_lineno();
}

void read_print_statistics(FILE* file) { hash_print_statistics(file, "pseudo-op table", po_hash); }

// Helpers every directive uses.

char* read_symbol_name() {
  // The result is allocated and belongs to the caller. Null means the error has been reported and
  // the statement skipped, so the caller should simply return.
  char c = *input_line_pointer++;
  char* name = nullptr;
  if (c == '"') {
    size_t len = 128;
    size_t used = 0;
    name = static_cast<char*>(xmalloc(len));
    int ch;
    // Values of 256 and above mark the end of the string and not a character.
    while ((ch = next_char_of_string()) < 256) {
      if (used + 1 >= len) {
        len += 128;
        name = static_cast<char*>(xrealloc(name, len));
      }
      name[used++] = static_cast<char>(ch);
    }
    name[used] = '\0';
    // An empty pair of quotes is treated like a missing name.
    if (used == 0) {
      free(name);
      name = nullptr;
    } else if (mbstowcs(nullptr, name, 0) == static_cast<size_t>(-1)) {
      korvo_warn(_("symbol name not recognised in the current locale"));
    }
  } else if (is_name_beginner(c) || c == '\001') {
    char* start = input_line_pointer - 1;
    while (is_part_of_name(*input_line_pointer) || *input_line_pointer == '\001')
      input_line_pointer++;
    const size_t len = static_cast<size_t>(input_line_pointer - start);
    name = static_cast<char*>(xmalloc(len + 1));
    memcpy(name, start, len);
    name[len] = '\0';
  }
  if (name == nullptr) {
    korvo_bad(_("expected symbol name"));
    // The character read may have ended the statement: the next one must
    // not be skipped with it.
    if (is_end_of_statement_char(c)) input_line_pointer--;
    ignore_rest_of_line();
    return nullptr;
  }
  // Leaves the cursor on the comma or terminator that the directive wants to see next.
  skip_blank();
  return name;
}

// Whether or not there is junk, the cursor ends up past the terminator, so a handler that calls
// this must not skip the line again.
void demand_empty_rest_of_line() {
  skip_blank();
  if (is_end_of_statement_char(*input_line_pointer)) {
    input_line_pointer++;
    return;
  }
  const char c = *input_line_pointer;
  // A byte that cannot be printed is shown in hex with its sign extended, so 0xe9 appears as
  // 0xffffffe9.
  if (isprint(static_cast<unsigned char>(c)))
    korvo_bad(_("junk at end of line, first unrecognized character is `%c'"), c);
  else
    korvo_bad(_("junk at end of line, first unrecognized character valued 0x%x"),
              static_cast<unsigned>(static_cast<int>(static_cast<signed char>(c))));
  ignore_rest_of_line();
}

void ignore_rest_of_line() {
  while (input_line_pointer < buffer_limit && !is_end_of_statement_char(*input_line_pointer))
    input_line_pointer++;
  // Passes the terminator as well. When the text ran out first, this puts the cursor beyond the
  // limit, which the main loop takes as the end of the buffer.
  input_line_pointer++;
}

// Returns 0 after stepping over c, or -1 with the cursor unmoved.
int skip_past_char(char** cursor, char c) {
  if (**cursor != c) return -1;
  (*cursor)++;
  return 0;
}

// Passes blanks but leaves the terminator unread, so the caller still has to finish the statement.
int is_it_end_of_statement() {
  skip_blank();
  return is_end_of_statement_char(*input_line_pointer) ? 1 : 0;
}
