// The data directives and the value emitter they share, strings, LEB128,
// explicit relocations, included files, and setting a symbol from an
// expression.
//
// emit_expr decides how a value reaches the bytes: a constant goes straight
// into the fragment, a number wider than 64 bits in 16-bit words, anything
// symbolic as zeros with a fix-up that the object writer resolves. Room is
// made first, so that one value never straddles two fragments.

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libiberty/libiberty.h>

#include "obx/core/archinfo.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/target.h"
#include "vemra/cfi.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/depend.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/listing.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/stabs.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

// Parses the operands of data directives and turns them into fragment bytes, fix-ups, relocation
// entries, nested input or symbol values. The handlers share the cursor input_line_pointer: each
// reads its operands from there and, on success, leaves the statement through
// demand_empty_rest_of_line, while most errors skip the rest of the line. List handlers step past
// the character after each operand to test for a comma, then step back so that the end of the
// statement is still seen. Wide numbers travel in generic_bignum, lowest word first, and must be
// consumed before something overwrites them.
const char* dwarf_file_string;
// s_reloc pushes at the head, so the newest entry comes first.
reloc_list_entry* reloc_list;

namespace {

// One above the largest byte, so that all 256 byte values, NUL included, can be string characters
// and loops can test for less than this.
constexpr int not_a_char = 256;
constexpr unsigned chars_per_littlenum = 2;

// The DWARF 1 sequences emit_expr watches for the listing.
int64_t dwarf_line = -1;
// How many steps of the .debug sequence have been seen, 0 to 4; a value that does not fit sets it
// back to 0.
int dwarf_file;

// Set between .func and .endfunc and null otherwise; this is how do_s_func detects a missing
// partner. The label can be the same pointer as the name.
const char* current_func_name;
const char* current_func_label;

// False for the absolute, undefined, register and expression sections, where pseudo_set must not
// treat a difference of symbols as a distance between two places.
bool seg_normal(const obx_section* sec) {
  return sec != obx_abs_section_ptr && sec != obx_und_section_ptr && sec != reg_section &&
         sec != expr_section;
}

// Runs for each value emit_expr is about to place, before it is stored. In .line, a 4-byte
// constant followed by a 2-byte 0xffff reports the first as a source line. In .debug, four values
// of fixed sizes, three of them with fixed contents, arm dwarf_file_string.
void watch_dwarf1(const asm_expr* exp, unsigned size) {
  const bool constant = exp->op == OP_CONSTANT;
  if (strcmp(now_seg->name, ".line") != 0) {
    dwarf_line = -1;
  } else if (dwarf_line == -1) {
    if (size == 4 && constant && exp->add_number >= 0) dwarf_line = exp->add_number;
  } else {
    // The same 16 bits can arrive as -1 or as 0xffff, so both are accepted.
    if (size == 2 && constant && (exp->add_number == -1 || exp->add_number == 0xffff))
      listing_source_line(static_cast<unsigned>(dwarf_line));
    // The second value ends the pair whether or not it matched; the next one starts afresh.
    dwarf_line = -1;
  }

  if (strcmp(now_seg->name, ".debug") != 0)
    dwarf_file = 0;
  else if (dwarf_file == 0 && size == 2 && constant && exp->add_number == 0x11)
    dwarf_file = 1;
  else if (dwarf_file == 1 && size == 2 && constant && exp->add_number == 0x12)
    dwarf_file = 2;
  else if (dwarf_file == 2 && size == 4)
    dwarf_file = 3;
  else if (dwarf_file == 3 && size == 2 && constant && exp->add_number == 0x38)
    dwarf_file = 4;
  else
    dwarf_file = 0;
  // stringer tests only whether this is non-null, and then passes the next .debug string to the
  // listing as the source file.
  if (dwarf_file == 4) dwarf_file_string = "";
}

// A value of nbytes bytes from 16-bit words (lowest first) and the fill
// word for the bytes beyond them.
void store_big(char* p, unsigned nbytes, int count, uint16_t fill) {
  // k counts from the least significant byte. The words 0x5678, 0x1234 in 4 bytes become 78 56 34
  // 12 on a little-endian target and 12 34 56 78 on a big-endian one.
  for (unsigned k = 0; k < nbytes; k++) {
    const unsigned word = k / chars_per_littlenum;
    const uint16_t w = static_cast<int>(word) < count ? generic_bignum[word] : fill;
    const char byte = static_cast<char>((w >> (8 * (k % chars_per_littlenum))) & 0xff);
    p[target_big_endian ? nbytes - 1 - k : k] = byte;
  }
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A negative result doubles as the end test for loops over hex digits.
  return -1;
}

// Reads the floating literal at the cursor into bytes; false after an
// error, which has been reported and the rest of the statement skipped.
bool read_float_literal(int letter, char* bytes, int* length) {
  // Skips a prefix of 0 and a letter: for "0f1.5" the cursor moves to "1.5".
  if (input_line_pointer[0] == '0' && isalpha(static_cast<unsigned char>(input_line_pointer[1])))
    input_line_pointer += 2;
  // A colon introduces the bytes of the number in hex instead of a decimal literal.
  if (input_line_pointer[0] == ':') {
    input_line_pointer++;
    *length = hex_float(letter, bytes);
    // hex_float has already printed its own message, so only the line needs skipping.
    if (*length < 0) {
      ignore_rest_of_line();
      return false;
    }
    return true;
  }
  const char* error = md_atof(letter, bytes, length);
  if (error != nullptr) {
    korvo_bad(_("bad floating literal: %s"), error);
    ignore_rest_of_line();
    return false;
  }
  return true;
}

}  // namespace

// A missing expression gives 0 silently, any other non-constant gives 0 with an error. exp->op is
// left as parsed, so a caller can still tell the cases apart.
int64_t get_absolute_expr(asm_expr* exp) {
  expr(0, exp, EXPR_MODE_EVALUATE);
  if (exp->op != OP_CONSTANT) {
    if (exp->op != OP_ABSENT) korvo_bad(_("bad or irreducible absolute expression"));
    exp->add_number = 0;
  }
  return exp->add_number;
}

int64_t get_absolute_expression() {
  asm_expr exp;
  return get_absolute_expr(&exp);
}

// The cursor ends up after the returned character, not on it.
char get_absolute_expression_and_terminator(int64_t* value) {
  *value = get_absolute_expression();
  return *input_line_pointer++;
}

// On an error the expression is rewritten to a constant 0 in the absolute section, so callers can
// carry on without a special case.
obx_section* get_segmented_expression(asm_expr* exp) {
  obx_section* section = expr(0, exp, EXPR_MODE_NORMAL);
  if (exp->op == OP_ILLEGAL || exp->op == OP_ABSENT || exp->op == OP_BIG) {
    korvo_bad(_("expected address expression"));
    exp->op = OP_CONSTANT;
    exp->add_number = 0;
    section = obx_abs_section_ptr;
  }
  return section;
}

// Goes one step further than get_segmented_expression: an undefined section also becomes absolute
// zero, but with a warning only.
obx_section* get_known_segmented_expression(asm_expr* exp) {
  obx_section* section = get_segmented_expression(exp);
  if (section == obx_und_section_ptr) {
    if (exp->add_symbol != nullptr && S_GET_SEGMENT(exp->add_symbol) != expr_section)
      korvo_warn(_("symbol \"%s\" undefined; zero assumed"), S_GET_NAME(exp->add_symbol));
    else
      korvo_warn(_("some symbol undefined; zero assumed"));
    section = obx_abs_section_ptr;
    exp->op = OP_CONSTANT;
    exp->add_number = 0;
  }
  return section;
}

unsigned address_bytes() {
  // Rounds up to a power of two by filling the bits below the highest one and adding 1: 64 bits
  // give 7, then 8; 24 bits give 2, filled to 3, then 4.
  unsigned n = (obx_arch_bits_per_address(stdoutput) - 1) / 8;
  n |= n >> 1;
  n |= n >> 2;
  return n + 1;
}

// Returns one decoded byte, 0 to 255, or not_a_char once the string has ended. The opening quote
// must already have been consumed.
int next_char_of_string() {
  // Text that the scrubber did not process may leave a string open at the
  // end of the buffer: it ends there, as if closed.
  if (input_line_pointer >= buffer_limit) {
    korvo_warn(_("missing closing `%c'"), '"');
    return not_a_char;
  }
  // Without the unsigned cast, bytes from 0x80 up could turn negative.
  int c = static_cast<unsigned char>(*input_line_pointer++);
  switch (c) {
    case '"':
      return not_a_char;
    case '\n':
      korvo_warn(_("unterminated string; newline inserted"));
      // The newline was consumed as part of the string, so the line count has to be advanced here.
      bump_line_counters();
      return c;
    case '\\':
      break;
    default:
      return c;
  }

  if (input_line_pointer >= buffer_limit) {
    korvo_warn(_("missing closing `%c'"), '"');
    return not_a_char;
  }
  c = static_cast<unsigned char>(*input_line_pointer++);
  switch (c) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\013';
    case '\n':
      korvo_warn(_("unterminated string; newline inserted"));
      return '\n';
    case 'x':
    case 'X': {
      unsigned number = 0;
      int d;
      // Takes as many hex digits as follow and keeps the low eight bits: \x141 gives 0x41.
      while ((d = hex_digit_value(*input_line_pointer)) >= 0) {
        number = number * 16 + static_cast<unsigned>(d);
        input_line_pointer++;
      }
      return static_cast<int>(number & 0xff);
    }
    default:
      if (c >= '0' && c <= '9') {
        // Up to three digits, read as octal; 8 and 9 count as themselves.
        unsigned number = static_cast<unsigned>(c - '0');
        for (int i = 1; i < 3 && isdigit(static_cast<unsigned char>(*input_line_pointer)); i++)
          number = number * 8 + static_cast<unsigned>(*input_line_pointer++ - '0');
        // \101 gives 1, 8, then 65, the letter A; \400 reaches 256 and is cut to 0.
        return static_cast<int>(number & 0xff);
      }
      // Any other escaped character stands for itself, which covers \" and \\.
      return c;
  }
}

// The copy lives on the notes obstack and is not to be freed by the caller. *length leaves out the
// added NUL, and the text may itself contain NULs. Null means the error is reported and the line
// skipped.
char* demand_copy_string(int* length) {
  int len = 0;
  skip_blank();
  if (*input_line_pointer != '"') {
    korvo_bad(_("missing string"));
    ignore_rest_of_line();
    *length = 0;
    return nullptr;
  }
  input_line_pointer++;
  int c;
  while ((c = next_char_of_string()) < not_a_char) {
    // The string is a growing object on the obstack, so nothing else may allocate from notes until
    // obstack_finish.
    obstack_1grow(&notes, static_cast<char>(c));
    len++;
  }
  obstack_1grow(&notes, '\0');
  *length = len;
  return static_cast<char*>(obstack_finish(&notes));
}

// For callers that treat the result as a plain C string, where an embedded NUL would silently
// shorten it.
char* demand_copy_C_string(int* length) {
  char* s = demand_copy_string(length);
  if (s != nullptr && memchr(s, '\0', static_cast<size_t>(*length)) != nullptr) {
    *length = 0;
    korvo_bad(_("this string may not contain '\\0'"));
    return nullptr;
  }
  return s;
}

void convert_to_bignum(asm_expr* exp) {
  uint64_t value = static_cast<uint64_t>(exp->add_number);
  unsigned i;
  // Four 16-bit words, lowest first. A signed -1 gives four words of 0xffff; the same bits marked
  // unsigned get a fifth word, 0.
  for (i = 0; i < 4; i++) {
    generic_bignum[i] = static_cast<uint16_t>(value & 0xffff);
    value >>= 16;
  }
  // An unsigned value with its top bit set stays positive.
  if (exp->add_number < 0 && exp->unsigned_flag) generic_bignum[i++] = 0;
  exp->op = OP_BIG;
  // For OP_BIG this field holds the number of words, no longer the value.
  exp->add_number = i;
}

void do_parse_cons_expression(asm_expr* exp, unsigned) { expr(0, exp, EXPR_MODE_NORMAL); }

void cons(int size) { cons_worker(size, 0); }

void s_rva(int size) { cons_worker(size, 1); }

// Size 0 means the target's address size. A nonzero rva accepts plain symbols only and marks them
// OP_SYMBOL_RVA; anything else ends the run.
void cons_worker(int size, int rva) {
  char* stop = nullptr;
  char stopc = 0;
  // In MRI mode stop and stopc must be handed to mri_comment_end again, so each return below does
  // that first.
  if (flag_mri) stop = mri_comment_field(&stopc);

  if (is_it_end_of_statement()) {
    demand_empty_rest_of_line();
    if (flag_mri) mri_comment_end(stop, stopc);
    return;
  }
  const unsigned nbytes = size == 0 ? address_bytes() : static_cast<unsigned>(size);
  int count = 0;
  do {
    if (*input_line_pointer == '"') {
      korvo_bad(_("unexpected `\"' in expression"));
      ignore_rest_of_line();
      if (flag_mri) mri_comment_end(stop, stopc);
      return;
    }
    asm_expr exp;
    do_parse_cons_expression(&exp, nbytes);
    if (rva) {
      if (exp.op == OP_SYMBOL)
        exp.op = OP_SYMBOL_RVA;
      else
        korvo_fatal(_("rva without symbol"));
    }
    emit_expr(&exp, nbytes);
    count++;
  } while (*input_line_pointer++ == ',');
  input_line_pointer--;

  // With one-byte values the number of operands is the number of bytes, so an odd count leaves the
  // position odd.
  if (flag_mri && nbytes == 1 && (count & 1) != 0) mri_pending_align = 1;
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

void emit_expr(asm_expr* exp, unsigned nbytes) {
  if (need_pass_2) return;
  // Comes before frag_now_fix because making room can start a new fragment; dot_value must
  // describe the place where the value will land.
  frag_grow(nbytes);
  dot_value = frag_now_fix();
  watch_dwarf1(exp, nbytes);
  // True means the value has been dealt with there. nbytes is passed by address, so the size used
  // below may differ from the one passed in.
  if (check_eh_frame(exp, &nbytes)) return;

  expr_operator op = static_cast<expr_operator>(exp->op);
  // Nothing can be stored here, so only the offset advances. It does so even after the error for a
  // nonzero value.
  if (now_seg == obx_abs_section_ptr) {
    if (op != OP_CONSTANT || exp->add_number != 0)
      korvo_bad(_("attempt to store value in absolute section"));
    abs_section_offset += nbytes;
    return;
  }

  uint16_t fill = 0;
  int count = 0;
  if (op == OP_UMINUS && exp->add_number == 0) {
    asm_expr* inner = symbol_get_value_expression(exp->add_symbol);
    if (inner->op == OP_BIG && inner->add_number > 0) {
      // Minus a bignum: complement every word and add one.
      unsigned carry = 1;
      // For the words 1, 0 the complement is 0xfffe, 0xffff; adding one gives 0xffff, 0xffff,
      // which is -1. The words are read from generic_bignum, not from inner, so they must still be
      // there.
      for (int64_t i = 0; i < inner->add_number; i++) {
        const unsigned next = ((~static_cast<unsigned>(generic_bignum[i])) & 0xffff) + carry;
        generic_bignum[i] = static_cast<uint16_t>(next & 0xffff);
        carry = next >> 16;
      }
      // Taken before op and exp are switched; a nonzero count later tells the store step that it
      // is already known.
      count = static_cast<int>(inner->add_number);
      fill = 0xffff;
      op = OP_BIG;
      exp = inner;
    }
  }

  if (op == OP_ABSENT || op == OP_ILLEGAL) {
    korvo_warn(_("zero assumed for missing expression"));
    exp->add_number = 0;
    op = OP_CONSTANT;
  } else if (op == OP_BIG && exp->add_number <= 0) {
    // An OP_BIG expression with a count of zero or less stands for a floating point number and has
    // no words to store.
    korvo_bad(_("floating point number invalid"));
    exp->add_number = 0;
    op = OP_CONSTANT;
  } else if (op == OP_REGISTER) {
    korvo_warn(_("register value used as expression"));
    op = OP_CONSTANT;
  }

  // Claimed only after the early returns, so that they leave no unused bytes behind.
  char* p = frag_more(nbytes);

  if (op == OP_CONSTANT && nbytes > 8) {
    // The fill words follow the constant's sign, not merely its signed mark.
    fill = !exp->unsigned_flag && exp->add_number < 0 ? 0xffff : 0;
    // The number path below handles at most 8 bytes. A signed -2 in 16 bytes becomes 0xfffe and
    // three words of 0xffff, and the fill word supplies the other eight bytes.
    convert_to_bignum(exp);
    op = OP_BIG;
  }

  if (op == OP_CONSTANT) {
    const uint64_t get = static_cast<uint64_t>(exp->add_number);
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for 8 bytes.
    const uint64_t mask = nbytes >= 8 ? 0 : ~uint64_t{0} << (nbytes * 8);
    const uint64_t hibit = nbytes >= 8 ? uint64_t{1} << 63 : uint64_t{1} << (nbytes * 8 - 1);
    const uint64_t use = get & ~mask;
    // Quiet if the dropped bits are all zero, or all ones with the kept top bit set. For one byte,
    // 255 and -1 pass, while 256 and -129 warn.
    if ((get & mask) != 0 && ((get & mask) != mask || (get & hibit) == 0))
      korvo_warn(_("value 0x%lx truncated to 0x%lx"), static_cast<unsigned long>(get),
                 static_cast<unsigned long>(use));
    md_number_to_chars(p, use, static_cast<int>(nbytes));
  } else if (op == OP_BIG) {
    if (count == 0) count = static_cast<int>(exp->add_number);
    // Words that merely repeat the sign of the last kept word may be dropped quietly: the words 1,
    // 0, 0, 0, 0, 0 fit in 8 bytes without a warning.
    if (nbytes < 2 * static_cast<unsigned>(count)) {
      int i = static_cast<int>(nbytes / chars_per_littlenum);
      if (i != 0) {
        const uint16_t sign = (generic_bignum[i - 1] & 0x8000) != 0 ? 0xffff : 0;
        while (i < count && generic_bignum[i] == sign) i++;
      }
      if (i < count) korvo_warn(_("bignum truncated to %d bytes"), static_cast<int>(nbytes));
    }
    store_big(p, nbytes, count, fill);
  } else {
    emit_expr_fix(exp, nbytes, frag_now, p);
  }
}

// where must point into frag, since the fix-up records its distance from frag->literal. The bytes
// are zeroed as a placeholder.
void emit_expr_fix(asm_expr* exp, unsigned size, asm_frag* frag, char* where) {
  memset(where, 0, size);
  obx_reloc_code_real code;
  switch (size) {
    case 1:
      code = OBX_RELOC_8;
      break;
    case 2:
      code = OBX_RELOC_16;
      break;
    case 3:
      code = OBX_RELOC_24;
      break;
    case 4:
      code = OBX_RELOC_32;
      break;
    case 8:
      code = OBX_RELOC_64;
      break;
    default:
      // After this error a 32-bit code is still chosen, so that fix_new_exp gets a defined one.
      korvo_bad(_("unsupported OBX relocation size %u"), size);
      code = OBX_RELOC_32;
      break;
  }
  fix_new_exp(frag, where - frag->literal, static_cast<int>(size), exp, 0, code);
}

void float_cons(int letter) {
  if (is_it_end_of_statement()) {
    demand_empty_rest_of_line();
    return;
  }
  do {
    skip_blank();
    char bytes[16];
    int length;
    if (!read_float_literal(letter, bytes, &length)) return;
    // In need_pass_2 mode the literals are still parsed and checked, but no bytes are stored.
    if (!need_pass_2) memcpy(frag_more(static_cast<uint64_t>(length)), bytes, static_cast<size_t>(length));
    skip_blank();
  } while (*input_line_pointer++ == ',');
  input_line_pointer--;
  demand_empty_rest_of_line();
}

// Reads hex digits as the bytes of the number, most significant first, and returns the length the
// letter stands for, or -1 after a message. Underscores may separate digits.
int hex_float(int letter, char* bytes) {
  int length;
  switch (letter) {
    case 'f':
    case 'F':
    case 's':
    case 'S':
      length = 4;
      break;
    case 'd':
    case 'D':
    case 'r':
    case 'R':
      length = 8;
      break;
    case 'x':
    case 'X':
    case 'p':
    case 'P':
      length = 12;
      break;
    default:
      korvo_bad(_("unknown floating type type '%c'"), letter);
      return -1;
  }

  int i = 0;
  while (hex_digit_value(*input_line_pointer) >= 0 || *input_line_pointer == '_') {
    if (*input_line_pointer == '_') {
      input_line_pointer++;
      continue;
    }
    // Tested before another pair is read, so the buffer is not overrun.
    if (i >= length) {
      korvo_warn(_("floating point constant too large"));
      return -1;
    }
    // The first digit is the high half. A last digit without a partner gets a zero low half: abc
    // gives ab c0.
    int d = hex_digit_value(*input_line_pointer++) << 4;
    while (*input_line_pointer == '_') input_line_pointer++;
    if (hex_digit_value(*input_line_pointer) >= 0) d += hex_digit_value(*input_line_pointer++);
    bytes[target_big_endian ? i : length - i - 1] = static_cast<char>(d);
    i++;
  }
  // Missing digits count as zeros at the least significant end: 3f8 for a 4-byte type is 3f 80 00
  // 00 big-endian and 00 00 80 3f little-endian.
  if (i < length) {
    if (target_big_endian)
      memset(bytes + i, 0, static_cast<size_t>(length - i));
    else
      memset(bytes, 0, static_cast<size_t>(length - i));
  }
  return length;
}

// Widens a character to bits / 8 bytes: for 16 bits, A is 41 00 little-endian and 00 41
// big-endian.
void stringer_append_char(int c, int bits) {
  const int zeros = bits / 8 - 1;
  if (!target_big_endian) frag_append_1_char(c);
  for (int i = 0; i < zeros; i++) frag_append_1_char(0);
  if (target_big_endian) frag_append_1_char(c);
}

void stringer(int argument) {
  // The argument packs two things: a width in multiples of 8 and, in the lowest bit, whether to
  // add a terminator. 9 means 8-bit characters with a terminating zero.
  const int bits = argument & ~7;
  const bool append_zero = (argument & 1) != 0;

  if (is_it_end_of_statement()) {
    demand_empty_rest_of_line();
    return;
  }
  if (now_seg == obx_abs_section_ptr) {
    korvo_bad(_("strings must be placed into a section"));
    ignore_rest_of_line();
    return;
  }

  // Starts as a comma only to enter the loop. Afterwards it is the next character, so adjacent
  // strings are accepted without a comma between them.
  int c = ',';
  while (c == ',' || c == '<' || c == '"') {
    skip_blank();
    switch (*input_line_pointer) {
      case '"': {
        input_line_pointer++;
        char* start = input_line_pointer;
        while ((c = next_char_of_string()) < not_a_char) stringer_append_char(c, bits);
        // Each string gets its own terminator, not just the last one in the list.
        if (append_zero) stringer_append_char(0, bits);
        if (strcmp(now_seg->name, ".debug") != 0) {
          dwarf_file_string = nullptr;
        } else if (dwarf_file_string != nullptr && input_line_pointer > start) {
          // The byte before the cursor ends the string in the source text. Overwriting it for the
          // call gives the listing a C string of the text as written, escapes undecoded; it must
          // be put back afterwards.
          const char saved = input_line_pointer[-1];
          input_line_pointer[-1] = '\0';
          listing_source_file(start);
          input_line_pointer[-1] = saved;
        }
        break;
      }
      // A number in angle brackets stands for one character and gets no terminator.
      case '<':
        input_line_pointer++;
        stringer_append_char(static_cast<int>(get_single_number()), bits);
        if (*input_line_pointer != '>')
          korvo_bad(_("expected <nn>"));
        else
          input_line_pointer++;
        break;
      case ',':
        input_line_pointer++;
        break;
      default:
        break;
    }
    skip_blank();
    c = static_cast<unsigned char>(*input_line_pointer);
  }
  demand_empty_rest_of_line();
}

// A dry run of the writer without a buffer, so the size always agrees with what is written later.
unsigned sizeof_leb128(uint64_t value, int is_signed) {
  return output_leb128(nullptr, value, is_signed);
}

unsigned output_leb128(uint8_t* bytes, uint64_t value, int is_signed) {
  unsigned n = 0;
  const bool negative = is_signed && (value >> 63) != 0;
  for (;;) {
    // Seven bits per byte, lowest first; the top bit says that more follow. Unsigned 300 gives ac
    // 02.
    uint8_t byte = value & 0x7f;
    // An arithmetic shift for a signed value, written without shifting a
    // negative number.
    value = (value >> 7) | (negative ? ~(~uint64_t{0} >> 7) : 0);
    // A signed number may stop only when bit 6 of the last byte matches its sign: 64 needs c0 00,
    // because a lone 40 would read as -64, while -1 is just 7f.
    bool more;
    if (is_signed)
      more = !((value == 0 && (byte & 0x40) == 0) || (value == ~uint64_t{0} && (byte & 0x40) != 0));
    else
      more = value != 0;
    if (more) byte |= 0x80;
    if (bytes != nullptr) bytes[n] = byte;
    n++;
    if (!more) return n;
  }
}

unsigned output_big_leb128(uint8_t* bytes, const uint16_t* words, int count, int is_signed) {
  // A count below zero is taken as no words, which yields a single zero byte.
  int size = count < 0 ? 0 : count;
  // Drops top words that carry no information. For a signed number a word of 0xffff may go only if
  // the word below still has its top bit set.
  if (is_signed) {
    while (size > 1 && words[size - 1] == 0xffff && (words[size - 2] & 0x8000) != 0) size--;
  } else {
    while (size > 1 && words[size - 1] == 0) size--;
  }
  const bool negative = is_signed && size > 0 && (words[size - 1] & 0x8000) != 0;

  uint64_t value = 0;
  int loaded = 0;
  unsigned n = 0;
  for (;;) {
    // loaded is the number of bits still waiting in value. Refilling below 7 lets a group span two
    // words: 0, 1 (65536) gives 80 80 04, the last group starting with two bits of the first word.
    if (loaded < 7 && size > 0) {
      value |= static_cast<uint64_t>(*words++) << loaded;
      loaded += 16;
      size--;
      // Above the last word of a negative number the sign has to be continued, or the number would
      // end as a positive one.
      if (size == 0 && negative) value |= ~uint64_t{0} << loaded;
    }
    uint8_t byte = value & 0x7f;
    // Ones are shifted in only after the last word is loaded; before that they would spoil the
    // bits into which the next word is ORed.
    value = (value >> 7) | (negative && size == 0 ? ~(~uint64_t{0} >> 7) : 0);
    loaded -= 7;
    bool more = true;
    // While words remain the number cannot end, even if the bits at hand are all zero.
    if (size == 0) {
      if (is_signed)
        more = !((value == 0 && (byte & 0x40) == 0) ||
                 (value == ~uint64_t{0} && (byte & 0x40) != 0));
      else
        more = value != 0;
    }
    if (more) byte |= 0x80;
    if (bytes != nullptr) bytes[n] = byte;
    n++;
    if (!more) return n;
  }
}

void out_leb128(uint64_t value, int is_signed) {
  char* p = frag_more(sizeof_leb128(value, is_signed));
  output_leb128(reinterpret_cast<uint8_t*>(p), value, is_signed);
}

void emit_leb128_expr(asm_expr* exp, int is_signed) {
  expr_operator op = static_cast<expr_operator>(exp->op);
  if (op == OP_ABSENT || op == OP_ILLEGAL) {
    korvo_warn(_("zero assumed for missing expression"));
    exp->add_number = 0;
    op = OP_CONSTANT;
  } else if (op == OP_BIG && exp->add_number <= 0) {
    korvo_bad(_("floating point number invalid"));
    exp->add_number = 0;
    op = OP_CONSTANT;
  } else if (op == OP_REGISTER) {
    korvo_warn(_("register value used as expression"));
    op = OP_CONSTANT;
  } else if (op == OP_CONSTANT && is_signed && exp->unsigned_flag && exp->add_number < 0) {
    // An unsigned value with its top bit set is positive.
    convert_to_bignum(exp);
    op = OP_BIG;
  }

  // A LEB128 number is no data check_eh_frame may take over.
  unsigned nbytes = ~0u;
  // The huge size is only there to be recognised; a true result would mean that the number had
  // been taken over.
  if (check_eh_frame(exp, &nbytes)) korvo_abort(VEMRA_SOURCE_ROOT "read", 5076, __func__);

  if (op == OP_CONSTANT) {
    const uint64_t value = static_cast<uint64_t>(exp->add_number);
    const unsigned size = sizeof_leb128(value, is_signed);
    output_leb128(reinterpret_cast<uint8_t*>(frag_more(size)), value, is_signed);
  } else if (op == OP_BIG) {
    // Measured first with a null buffer, then written, because frag_more needs the exact size.
    const int words = static_cast<int>(exp->add_number);
    const unsigned size = output_big_leb128(nullptr, generic_bignum, words, is_signed);
    output_big_leb128(reinterpret_cast<uint8_t*>(frag_more(size)), generic_bignum, words, is_signed);
  } else {
    // The value is not known yet, so room is reserved for the longest 64-bit number, ten bytes,
    // with is_signed kept in the fragment.
    frag_var(FRAG_LEB128, sizeof_leb128(~uint64_t{0}, 0), 0, is_signed, make_expr_symbol(exp), 0,
             nullptr);
  }
}

void s_leb128(int is_signed) {
  do {
    asm_expr exp;
    expr(0, &exp, EXPR_MODE_NORMAL);
    emit_leb128_expr(&exp, is_signed);
  } while (*input_line_pointer++ == ',');
  input_line_pointer--;
  demand_empty_rest_of_line();
}

// Operands are an offset, a relocation name and optionally a symbol with addend. The entry belongs
// to this function until it is linked into reloc_list.
void s_reloc(int) {
  auto* reloc = static_cast<reloc_list_entry*>(xcalloc(1, sizeof(reloc_list_entry)));
  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  // Frees the entry, so each caller has to return at once.
  auto fail = [&](const char* message) {
    korvo_bad("%s", message);
    ignore_rest_of_line();
    free(reloc);
    if (flag_mri) mri_comment_end(stop, stopc);
  };

  asm_expr exp;
  expr(0, &exp, EXPR_MODE_NORMAL);
  switch (exp.op) {
    case OP_ILLEGAL:
    case OP_ABSENT:
    case OP_BIG:
    case OP_REGISTER:
      fail(_("missing or bad offset expression"));
      return;
    // A bare number is an offset in the current section, so it is rewritten as section symbol plus
    // number. Zero uses the section symbol itself; anything else falls through to an expression
    // symbol.
    case OP_CONSTANT:
      exp.add_symbol = section_symbol(now_seg);
      exp.op = OP_SYMBOL;
      [[fallthrough]];
    case OP_SYMBOL:
      if (exp.add_number == 0) {
        reloc->u.a.offset_sym = exp.add_symbol;
        break;
      }
      [[fallthrough]];
    default:
      reloc->u.a.offset_sym = make_expr_symbol(&exp);
      break;
  }

  skip_blank();
  if (*input_line_pointer != ',') {
    fail(_("missing reloc type"));
    return;
  }
  input_line_pointer++;
  skip_blank();
  char* type_name = input_line_pointer;
  // The name is terminated in place in the input buffer, and c is the character to put back after
  // the lookup.
  const char c = get_symbol_end();
  reloc->u.a.howto = obx_reloc_name_lookup(stdoutput, type_name);
  *input_line_pointer = c;
  if (reloc->u.a.howto == nullptr) {
    fail(_("unrecognized reloc type"));
    return;
  }

  // Preset so that a missing third operand takes the same path as an empty one: no symbol, addend
  // 0.
  exp.op = OP_ABSENT;
  skip_blank();
  if (*input_line_pointer == ',') {
    input_line_pointer++;
    expr(0, &exp, EXPR_MODE_NORMAL);
  }
  switch (exp.op) {
    case OP_ILLEGAL:
    case OP_BIG:
    case OP_REGISTER:
      fail(_("bad reloc expression"));
      return;
    case OP_ABSENT:
      reloc->u.a.sym = nullptr;
      reloc->u.a.addend = 0;
      break;
    case OP_CONSTANT:
      reloc->u.a.sym = nullptr;
      reloc->u.a.addend = exp.add_number;
      break;
    case OP_SYMBOL:
      reloc->u.a.sym = exp.add_symbol;
      reloc->u.a.addend = exp.add_number;
      break;
    default:
      // The whole expression becomes a symbol, its number included, so the addend must stay 0.
      reloc->u.a.sym = make_expr_symbol(&exp);
      reloc->u.a.addend = 0;
      break;
  }

  // The position is stored now, while the cursor is still on the directive's line.
  korvo_where(&reloc->file, &reloc->line);
  reloc->next = reloc_list;
  reloc_list = reloc;
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

// Copies a file, or the part given by optional skip and count operands, straight into the current
// fragment.
void s_incbin(int) {
  skip_blank();
  int length;
  char* filename = demand_copy_string(&length);
  if (filename == nullptr) return;
  skip_blank();

  int64_t skip = 0;
  int64_t count = 0;
  bool has_count = false;
  if (*input_line_pointer == ',') {
    input_line_pointer++;
    skip = get_absolute_expression();
    skip_blank();
    if (*input_line_pointer == ',') {
      input_line_pointer++;
      count = get_absolute_expression();
      has_count = true;
      skip_blank();
    }
  }
  demand_empty_rest_of_line();
  // An explicit zero is settled before the file is looked for, so a missing file goes unnoticed
  // then.
  if (has_count && count == 0) {
    korvo_warn(_(".incbin count zero, ignoring `%s'"), filename);
    return;
  }

  std::string path = filename;
  // The name is tried as written first and then in each include directory; s_include searches the
  // directories first.
  FILE* file = fopen(filename, "rb");
  for (int i = 0; file == nullptr && i < include_dir_count; i++) {
    path = std::string(include_dirs[i]) + "/" + filename;
    file = fopen(path.c_str(), "rb");
  }
  if (file == nullptr) {
    korvo_bad(_("file not found: %s"), filename);
    return;
  }

  register_dependency(path.c_str());
  if (fseek(file, 0, SEEK_END) != 0) {
    korvo_bad(_("seek to end of .incbin file failed `%s'"), path.c_str());
    fclose(file);
    return;
  }
  const int64_t size = ftell(file);
  // Without a count the rest of the file is taken: size 100 and skip 40 give 60. A skip beyond the
  // end makes this negative, and the check below refuses it.
  if (!has_count) count = size - skip;
  // skip + count is compared without forming the sum.
  if (skip < 0 || count < 0 || size < 0 || skip > size || count > size - skip) {
    korvo_bad(_("skip (%ld) or count (%ld) invalid for file size (%ld)"), static_cast<long>(skip),
              static_cast<long>(count), static_cast<long>(size));
    fclose(file);
    return;
  }
  if (fseek(file, static_cast<long>(skip), SEEK_SET) != 0) {
    korvo_bad(_("could not skip to %ld in file `%s'"), static_cast<long>(skip), path.c_str());
    fclose(file);
    return;
  }
  char* bytes = frag_more(static_cast<uint64_t>(count));
  const size_t got = fread(bytes, 1, static_cast<size_t>(count), file);
  if (static_cast<int64_t>(got) < count)
    korvo_warn(_("truncated file `%s', %ld of %ld bytes read"), path.c_str(), static_cast<long>(got),
               static_cast<long>(count));
  fclose(file);
}

void s_include(int) {
  int length;
  char* filename = demand_copy_string(&length);
  if (filename == nullptr) return;
  // Must come before the file is inserted, because the cursor at that moment is where reading
  // resumes.
  demand_empty_rest_of_line();

  // The chosen path names the file in messages for the rest of the run.
  char* path = filename;
  for (int i = 0; i < include_dir_count; i++) {
    const std::string candidate = std::string(include_dirs[i]) + "/" + filename;
    FILE* f = fopen(candidate.c_str(), "r");
    if (f != nullptr) {
      fclose(f);
      // candidate ends with this loop pass, so the path is copied to the notes obstack.
      path = static_cast<char*>(obstack_copy0(&notes, candidate.data(), candidate.size()));
      break;
    }
  }
  register_dependency(path);
  // If no directory has the file, the name is passed on as written.
  input_scrub_insert_file(path);
}

// Keeps the pointer, not a copy, so path must outlive the list. The first call also puts "." in
// slot 0, ahead of the directories given.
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

void input_scrub_insert_file(const char* path) {
  // The old cursor is handed over first, since the next call overwrites it. Cursor and
  // buffer_limit must change together, as string reading compares them.
  input_scrub_include_file(path, input_line_pointer);
  buffer_limit = input_scrub_next_buffer(&input_line_pointer);
}

void input_scrub_insert_line(const char* line) {
  sb text;
  sb_new(&text);
  sb_add_string(&text, line);
  input_scrub_include_sb(&text, input_line_pointer, 0);
  sb_kill(&text);
  buffer_limit = input_scrub_next_buffer(&input_line_pointer);
}

void s_func(int end) { do_s_func(end, nullptr); }

// A nonzero end closes the open function; otherwise a new one is opened from a name and an
// optional label. Functions do not nest.
void do_s_func(int end, const char* prefix) {
  if (end) {
    if (current_func_name == nullptr) {
      korvo_bad(_("missing .func"));
      ignore_rest_of_line();
      return;
    }
    // Uses both names, so it has to run before they are freed.
    if (debug_type == DEBUG_STABS) stabs_generate_asm_endfunc(current_func_name, current_func_label);
    // The names were copied for this .func alone; the label may be the name.
    if (current_func_label != current_func_name) free(const_cast<char*>(current_func_label));
    free(const_cast<char*>(current_func_name));
    current_func_name = current_func_label = nullptr;
    demand_empty_rest_of_line();
    return;
  }

  if (current_func_name != nullptr) {
    korvo_bad(_(".endfunc missing for previous .func"));
    ignore_rest_of_line();
    return;
  }
  char* start = input_line_pointer;
  char c = get_symbol_end();
  // Copied because the text is terminated in the input buffer only until c is put back.
  char* name = xstrdup(start);
  *input_line_pointer = c;
  skip_blank();
  char* label;
  if (*input_line_pointer != ',') {
    // Without an explicit label it is the prefix and name, else the target's leading character and
    // name, else the very same pointer as name.
    const char leading = stdoutput->target->symbol_leading_char;
    if (prefix != nullptr)
      label = concat(prefix, name, nullptr);
    else if (leading != 0)
      label = concat(std::string(1, leading).c_str(), name, nullptr);
    else
      label = name;
  } else {
    input_line_pointer++;
    skip_blank();
    start = input_line_pointer;
    c = get_symbol_end();
    label = xstrdup(start);
    *input_line_pointer = c;
  }
  if (debug_type == DEBUG_STABS) stabs_generate_asm_func(name, label);
  current_func_name = name;
  current_func_label = label;
  demand_empty_rest_of_line();
}

void s_ignore(int) { ignore_rest_of_line(); }

// Sets a symbol from the expression at the cursor. Bad expressions are reported and then treated
// as absolute 0, so the symbol still ends up defined.
void pseudo_set(asm_symbol* symbol) {
  asm_expr exp;
  expr(0, &exp, S_IS_FORWARD_REF(symbol) ? EXPR_MODE_DEFER : EXPR_MODE_NORMAL);

  if (exp.op == OP_ILLEGAL) {
    korvo_bad(_("illegal expression"));
  } else if (exp.op == OP_ABSENT) {
    korvo_bad(_("missing expression"));
  } else if (exp.op == OP_BIG) {
    if (exp.add_number > 0)
      korvo_bad(_("bignum invalid"));
    else
      korvo_bad(_("floating point number invalid"));
  } else if (exp.op == OP_SUBTRACT && !S_IS_FORWARD_REF(symbol) &&
             seg_normal(S_GET_SEGMENT(exp.add_symbol)) &&
             S_GET_SEGMENT(exp.add_symbol) == S_GET_SEGMENT(exp.op_symbol) &&
             symbol_get_frag(exp.add_symbol) == symbol_get_frag(exp.op_symbol)) {
    // Both symbols lie in the same fragment, so their distance is already fixed and can be stored
    // as a plain number.
    exp.op = OP_CONSTANT;
    exp.add_number = static_cast<int64_t>(S_GET_VALUE(exp.add_symbol) - S_GET_VALUE(exp.op_symbol));
  }

  if (symbol_section_p(symbol)) {
    korvo_bad("attempt to set value of section symbol");
    return;
  }

  switch (exp.op) {
    case OP_ILLEGAL:
    case OP_ABSENT:
    case OP_BIG:
      exp.add_number = 0;
      [[fallthrough]];
    case OP_CONSTANT:
      S_SET_SEGMENT(symbol, obx_abs_section_ptr);
      S_SET_VALUE(symbol, static_cast<uint64_t>(exp.add_number));
      set_zero_frag(symbol);
      break;
    case OP_REGISTER:
      // A global symbol is refused before any field changes, so it keeps its earlier value.
      if (S_IS_EXTERNAL(symbol)) {
        korvo_bad("can't equate global symbol `%s' with register name", S_GET_NAME(symbol));
        return;
      }
      S_SET_SEGMENT(symbol, reg_section);
      S_SET_VALUE(symbol, static_cast<uint64_t>(exp.add_number));
      set_zero_frag(symbol);
      symbol_get_value_expression(symbol)->op = OP_REGISTER;
      break;
    case OP_SYMBOL: {
      obx_section* seg = S_GET_SEGMENT(exp.add_symbol);
      // Setting a symbol relative to itself, as in x = x + 4, adds to its own number; storing the
      // expression would make the symbol refer to itself.
      if (symbol == exp.add_symbol && (seg != obx_und_section_ptr || !symbol_constant_p(symbol))) {
        *symbol_X_add_number(symbol) += exp.add_number;
        break;
      }
      if (!S_IS_FORWARD_REF(symbol) && seg != obx_und_section_ptr) {
        asm_symbol* other = exp.add_symbol;
        if (S_IS_COMMON(other))
          korvo_bad(_("`%s' can't be equated to common symbol '%s'"), S_GET_NAME(symbol),
                    S_GET_NAME(other));
        // The other symbol's place is known, so its section, value and fragment are copied now: a
        // symbol at 16 plus 4 gives 20.
        S_SET_SEGMENT(symbol, seg);
        S_SET_VALUE(symbol, static_cast<uint64_t>(exp.add_number) + S_GET_VALUE(other));
        symbol_set_frag(symbol, symbol_get_frag(other));
        copy_symbol_attributes(symbol, other);
        break;
      }
      // The target is undefined or this is a forward reference, so the expression itself is kept
      // in place of a value.
      S_SET_SEGMENT(symbol, obx_und_section_ptr);
      symbol_set_value_expression(symbol, &exp);
      copy_symbol_attributes(symbol, exp.add_symbol);
      set_zero_frag(symbol);
      break;
    }
    default:
      // Other operators cannot be reduced to a section and an offset here, so the whole expression
      // becomes the symbol's value.
      S_SET_SEGMENT(symbol, expr_section);
      symbol_set_value_expression(symbol, &exp);
      set_zero_frag(symbol);
      break;
  }
}
