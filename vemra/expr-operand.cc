// Reading one operand of an expression, and the symbols that stand for
// expressions.
//
// The text has been scrubbed: a run of blanks is one blank, so skipping a
// blank is skipping at most one character. Every read stops at the
// statement's end character, which is never consumed.

#include <libiberty/libiberty.h>

#include <cstring>

#include "obx/section.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/expr.h"
#include "vemra/frags.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/local-labels.h"
#include "vemra/messages.h"
#include "vemra/object-stack.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

littlenum generic_bignum[bignum_littlenums + 6];
flonum generic_floating_point_number = {
    &generic_bignum[6], &generic_bignum[bignum_littlenums + 6 - 1], nullptr, 0, 0};
expr_symbol_line* expr_symbol_lines;

namespace {

// The target's floating type letters; "0d1.5" reads a float.
constexpr char float_type_letters[] = "dD";
constexpr char exponent_letters[] = "eE";

// Brackets and unary operators open now.
int expr_depth;

bool is_name_ender(char c) { return (lex_type[static_cast<unsigned char>(c)] & LEX_END_NAME) != 0; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 16;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void enter_nesting() {
  if (++expr_depth > max_expr_depth) korvo_fatal(_("expression nested too deeply"));
}

void leave_nesting() { --expr_depth; }

void set_constant(asm_expr* result, uint64_t value) {
  result->op = OP_CONSTANT;
  result->add_number = static_cast<int64_t>(value);
}

uint64_t bignum_low_bits(int littlenums) {
  uint64_t value = 0;
  for (int i = littlenums - 1; i >= 0; --i) value = value << 16 | generic_bignum[i];
  return value;
}

// A hexadecimal number written in 32-bit chunks separated by "_", most
// significant first; start is its first digit. Returns the number of
// littlenums it gave, or with small set its value.
uint64_t read_underscore_bignum(char* start, bool* small) {
  int count = 0;
  input_line_pointer = start;
  char c = '_';
  while (c == '_') {
    uint64_t number = 0;
    int digits = 0;
    for (c = *input_line_pointer++; hex_digit(c) < 16; c = *input_line_pointer++) {
      number = number * 16 + static_cast<uint64_t>(hex_digit(c));
      ++digits;
    }
    if (digits > 8)
      korvo_bad(_("a bignum with underscores may not have more than 8 hex digits in any word"));
    // The chunks read so far move up one word of two littlenums.
    for (int i = count + 1 < bignum_littlenums - 1 ? count + 1 : bignum_littlenums - 1;
         i >= 2; --i)
      generic_bignum[i] = generic_bignum[i - 2];
    generic_bignum[0] = static_cast<littlenum>(number);
    generic_bignum[1] = static_cast<littlenum>(number >> 16);
    count += 2;
  }
  if (count > bignum_littlenums - 1) count = bignum_littlenums - 1;
  if (count != 8) korvo_bad(_("a bignum with underscores must have exactly 4 words"));
  while (count > 1 && generic_bignum[count - 1] == 0) --count;
  *small = count <= 4;
  return *small ? bignum_low_bits(count) : static_cast<uint64_t>(count);
}

// Too many digits for 64 bits, perhaps: the digits from start again, into
// generic_bignum; what does not fit 320 bits is lost.
uint64_t read_long_number(char* start, uint64_t radix, bool* small) {
  int leader = 0;
  memset(generic_bignum, 0, 4 * sizeof generic_bignum[0]);
  input_line_pointer = start;
  for (char c = *input_line_pointer++; static_cast<uint64_t>(hex_digit(c)) < radix;
       c = *input_line_pointer++) {
    uint64_t carry = static_cast<uint64_t>(hex_digit(c));
    for (int i = 0; i <= leader; ++i) {
      const uint64_t work = carry + radix * generic_bignum[i];
      generic_bignum[i] = static_cast<littlenum>(work);
      carry = work >> 16;
    }
    if (carry != 0 && leader < bignum_littlenums - 1)
      generic_bignum[++leader] = static_cast<littlenum>(carry);
  }
  *small = leader < 4;
  return *small ? bignum_low_bits(leader + 1) : static_cast<uint64_t>(leader + 1);
}

// A number whose digits start at the cursor.
void integer_constant(int radix, asm_expr* result) {
  int too_many_digits = 0;
  switch (radix) {
    case 2: too_many_digits = 65; break;
    case 8: too_many_digits = 23; break;
    case 16: too_many_digits = 17; break;
    default: too_many_digits = 18; break;
  }
  const uint64_t base = static_cast<uint64_t>(radix);

  char* const start = input_line_pointer;
  uint64_t number = 0;
  char c = *input_line_pointer++;
  for (; static_cast<uint64_t>(hex_digit(c)) < base; c = *input_line_pointer++)
    number = number * base + static_cast<uint64_t>(hex_digit(c));
  // c ended the number; the cursor is one past it.
  bool small = input_line_pointer - start - 1 < too_many_digits;

  if (radix == 16 && c == '_') {
    number = read_underscore_bignum(start, &small);
    c = input_line_pointer[-1];
  } else if (!small) {
    number = read_long_number(start, base, &small);
    c = input_line_pointer[-1];
  }

  if (!small) {
    // A following "b" or "f" is left as text.
    result->op = OP_BIG;
    result->add_number = static_cast<int64_t>(number);
    --input_line_pointer;
    return;
  }

  // A label reference in any radix: "011f" is the forward reference to 9.
  if (c == 'b') {
    asm_symbol* s = symbol_find(fb_label_name(number, 0));
    if (s != nullptr && S_IS_DEFINED(s)) {
      result->op = OP_SYMBOL;
      result->add_symbol = s;
    } else {
      korvo_bad(_("backward ref to unknown label \"%d:\""), static_cast<int>(number));
      result->op = OP_CONSTANT;
    }
    result->add_number = 0;
  } else if (c == 'f') {
    result->op = OP_SYMBOL;
    result->add_symbol = symbol_find_or_make(fb_label_name(number, 1));
    result->add_number = 0;
  } else if (c == '$') {
    // A dollar label defined now is referred to as it stands; otherwise
    // the reference is to its next definition.
    const bool defined = dollar_label_defined(number) != 0;
    const char* name = dollar_label_name(number, defined ? 0 : 1);
    asm_symbol* s = defined ? symbol_find(name) : nullptr;
    // A label defined without its symbol (never by the reader) is made.
    if (s == nullptr) s = symbol_find_or_make(name);
    result->op = OP_SYMBOL;
    result->add_symbol = s;
    result->add_number = 0;
  } else {
    set_constant(result, number);
    --input_line_pointer;
  }
}

void floating_constant(asm_expr* result) {
  const int error_code =
      atof_generic(&input_line_pointer, ".", exponent_letters, &generic_floating_point_number);
  if (error_code == atof_exponent_overflow)
    korvo_bad(_("bad floating-point constant: exponent overflow"));
  else if (error_code != 0)
    korvo_bad(_("bad floating-point constant: unknown error code=%d"), error_code);
  result->op = OP_BIG;
  result->add_number = -1;
}

// A number after a leading "0": the prefix letter, not yet consumed,
// chooses the radix.
void zero_prefixed_number(asm_expr* result) {
  const char c = *input_line_pointer;
  switch (c) {
    case 'x':
    case 'X':
      ++input_line_pointer;
      integer_constant(16, result);
      return;
    case 'b':
      // "0b" not followed by a digit is the backward reference to label 0.
      if (input_line_pointer[1] >= '0' && input_line_pointer[1] <= '9') {
        ++input_line_pointer;
        integer_constant(2, result);
      } else {
        --input_line_pointer;
        integer_constant(10, result);
      }
      return;
    case 'B':
      ++input_line_pointer;
      integer_constant(2, result);
      return;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
      integer_constant(8, result);
      return;
    case 'f':
      // "f" is no floating type letter here: "0f" is always a label.
    case '$':
      --input_line_pointer;
      integer_constant(10, result);
      return;
    case 'd': case 'D': case 'e': case 'E': case 'F': case 'g': case 'G': case 'r':
      ++input_line_pointer;
      floating_constant(result);
      result->add_number = -lower(c);
      return;
    default:
      if (c != '\0' && strchr(float_type_letters, c) != nullptr) {
        ++input_line_pointer;
        floating_constant(result);
        result->add_number = -lower(c);
      } else {
        // The number was only "0"; "08" is 0 followed by "8".
        set_constant(result, 0);
      }
      return;
  }
}

// A unary operator c before the operand in result.
void apply_unary(char c, asm_expr* result) {
  if (result->op == OP_CONSTANT) {
    const uint64_t value = static_cast<uint64_t>(result->add_number);
    if (c == '-') {
      result->add_number = static_cast<int64_t>(0 - value);
      result->unsigned_flag = 0;
    } else if (c == '~') {
      result->add_number = static_cast<int64_t>(~value);
    } else if (c == '!') {
      result->add_number = value == 0;
    }
  } else if (result->op == OP_BIG && result->add_number <= 0 && c == '-' &&
             (generic_floating_point_number.sign == '+' ||
              generic_floating_point_number.sign == 'P')) {
    generic_floating_point_number.sign = generic_floating_point_number.sign == '+' ? '-' : 'N';
  } else if (result->op == OP_BIG && result->add_number > 0) {
    const int count = static_cast<int>(result->add_number);
    if (c == '~' || c == '-') {
      for (int i = 0; i < count; ++i) generic_bignum[i] = static_cast<littlenum>(~generic_bignum[i]);
      // The implied leading zeros complement to ones, out to 20 words.
      if (count < bignum_littlenums) {
        for (int i = count; i < bignum_littlenums; ++i) generic_bignum[i] = 0xffff;
        result->add_number = bignum_littlenums;
      }
      if (c == '-') {
        for (int i = 0; i < result->add_number; ++i)
          if (++generic_bignum[i] != 0) break;
      }
    } else if (c == '!') {
      int i = 0;
      while (i < count && generic_bignum[i] == 0) ++i;
      result->op = OP_CONSTANT;
      result->add_number = i >= count;
      result->unsigned_flag = 1;
    }
  } else if (result->op != OP_ILLEGAL && result->op != OP_ABSENT) {
    if (c != '+') {
      result->add_symbol = make_expr_symbol(result);
      result->op = c == '-' ? OP_UMINUS : c == '~' ? OP_BIT_NOT : OP_LOGICAL_NOT;
      result->add_number = 0;
    }
  } else {
    korvo_warn(_("Unary operator %c ignored because bad operand follows"), c);
  }
}

// ".startof.(name)" or ".sizeof.(name)", after the dot.
void startof_or_sizeof(asm_expr* result) {
  const bool start = lower(input_line_pointer[1]) == 't';
  input_line_pointer += start ? 8 : 7;
  skip_blank();
  if (*input_line_pointer != '(') {
    korvo_bad(_("syntax error in .startof. or .sizeof."));
    set_constant(result, 0);
    return;
  }
  ++input_line_pointer;
  skip_blank();
  char* name = input_line_pointer;
  const char c = get_symbol_end();
  const size_t size = strlen(name) + 10;
  char* buf = static_cast<char*>(xmalloc(size));
  snprintf(buf, size, start ? ".startof.%s" : ".sizeof.%s", name);
  result->op = OP_SYMBOL;
  result->add_symbol = symbol_make(buf);
  result->add_number = 0;
  free(buf);
  *input_line_pointer = c;
  skip_blank();
  if (*input_line_pointer != ')')
    korvo_bad(_("syntax error in .startof. or .sizeof."));
  else
    ++input_line_pointer;
}

bool word_then_no_name(const char* text, const char* word) {
  const size_t len = strlen(word);
  return strncasecmp(text, word, len) == 0 &&
         !is_part_of_name(text[len]);
}

// A name at the cursor.
void name_operand(asm_expr* result, expr_mode mode) {
  char* name = input_line_pointer;
  const char c = get_symbol_end();
  if (ppc_parse_name(name, result)) {
    *input_line_pointer = c;
    return;
  }
  asm_symbol* s = symbol_find_or_make(name);
  // An absolute symbol or a register has its value now.
  obx_section* section = S_GET_SEGMENT(s);
  if (mode != EXPR_MODE_DEFER && section == obx_abs_section_ptr && !S_FORCE_RELOC(s, 0)) {
    set_constant(result, S_GET_VALUE(s));
  } else if (mode != EXPR_MODE_DEFER && section == reg_section) {
    result->op = OP_REGISTER;
    result->add_number = static_cast<int64_t>(S_GET_VALUE(s));
  } else {
    result->op = OP_SYMBOL;
    result->add_symbol = s;
    result->add_number = 0;
  }
  *input_line_pointer = c;
}

}  // namespace

obx_section* operand(asm_expr* result, expr_mode mode) {
  // Every operand is unsigned until negated.
  result->unsigned_flag = 1;
  skip_blank();
  char c = *input_line_pointer++;

  if (is_end_of_statement_char(c) || c == ',') {
    result->op = OP_ABSENT;
    --input_line_pointer;
  } else if (c >= '1' && c <= '9') {
    --input_line_pointer;
    integer_constant(10, result);
  } else if (c == '0') {
    zero_prefixed_number(result);
  } else if (c == '(' || c == '[') {
    enter_nesting();
    obx_section* section = expr(0, result, mode);
    leave_nesting();
    const char close = c == '(' ? ')' : ']';
    if (*input_line_pointer != close)
      korvo_bad(_("missing '%c'"), close);
    else
      ++input_line_pointer;
    skip_blank();
    return section;
  } else if (c == '\'') {
    // No escapes: the next byte, whatever it is, is the value; but the
    // statement's end is never consumed.
    if (is_end_of_statement_char(*input_line_pointer)) {
      set_constant(result, 0);
    } else {
      result->op = OP_CONSTANT;
      result->add_number = static_cast<signed char>(*input_line_pointer++);
    }
  } else if ((c == '~' && !is_name_beginner('~')) || c == '!' || c == '+' || c == '-') {
    // A unary operator binds tighter than every binary one.
    enter_nesting();
    operand(result, mode);
    leave_nesting();
    apply_unary(c, result);
  } else if (c == '$' && !is_part_of_name(*input_line_pointer)) {
    current_location(result);
  } else if (c == '.' && !is_part_of_name(*input_line_pointer)) {
    current_location(result);
  } else if (c == '.' && (word_then_no_name(input_line_pointer, "startof.") ||
                          word_then_no_name(input_line_pointer, "sizeof."))) {
    startof_or_sizeof(result);
  } else if (is_name_beginner(c)) {
    --input_line_pointer;
    name_operand(result, mode);
  } else {
    korvo_bad(_("bad expression"));
    set_constant(result, 0);
  }

  clean_up_expression(result);
  skip_blank();
  if (result->add_symbol != nullptr) symbol_mark_used(result->add_symbol);
  if (mode != EXPR_MODE_DEFER) {
    // An expression keeps the values its operands have now; "." in
    // particular becomes a label at the current place.
    result->add_symbol = symbol_clone_if_forward_ref(result->add_symbol, 0);
    result->op_symbol = symbol_clone_if_forward_ref(result->op_symbol, 0);
  }

  switch (result->op) {
    case OP_SYMBOL:
      return S_GET_SEGMENT(result->add_symbol);
    case OP_REGISTER:
      return reg_section;
    default:
      return obx_abs_section_ptr;
  }
}

void current_location(asm_expr* result) {
  if (now_seg == obx_abs_section_ptr) {
    set_constant(result, static_cast<uint64_t>(abs_section_offset));
  } else {
    result->op = OP_SYMBOL;
    result->add_symbol = &dot_symbol;
    result->add_number = 0;
  }
}

asm_symbol* make_expr_symbol(const asm_expr* expression) {
  if (expression->op == OP_SYMBOL && expression->add_number == 0) return expression->add_symbol;

  asm_expr zero{};
  if (expression->op == OP_BIG) {
    // The value lives in storage the next number overwrites: it cannot be
    // kept in a symbol.
    if (expression->add_number > 0)
      korvo_bad(_("bignum invalid"));
    else
      korvo_bad(_("floating point number invalid"));
    zero.op = OP_CONSTANT;
    zero.add_number = 0;
    zero.unsigned_flag = 0;
    expression = &zero;
  }

  obx_section* section = expression->op == OP_CONSTANT   ? obx_abs_section_ptr
                         : expression->op == OP_REGISTER ? reg_section
                                                         : expr_section;
  asm_symbol* s = symbol_create(fake_label_name, section, 0, &zero_address_frag);
  symbol_set_value_expression(s, expression);
  if (expression->op == OP_CONSTANT) resolve_symbol_value(s);

  auto* n = static_cast<expr_symbol_line*>(obstack_alloc(&notes, sizeof(expr_symbol_line)));
  n->sym = s;
  korvo_where(&n->file, &n->line);
  n->next = expr_symbol_lines;
  expr_symbol_lines = n;
  return s;
}

int expr_symbol_where(asm_symbol* symbol, const char** file, unsigned* line) {
  for (expr_symbol_line* l = expr_symbol_lines; l != nullptr; l = l->next) {
    if (l->sym == symbol) {
      if (file != nullptr) *file = l->file;
      if (line != nullptr) *line = l->line;
      return 1;
    }
  }
  return 0;
}

void clean_up_expression(asm_expr* expression) {
  switch (expression->op) {
    case OP_ILLEGAL:
    case OP_ABSENT:
      expression->add_number = 0;
      [[fallthrough]];
    case OP_BIG:
    case OP_CONSTANT:
    case OP_REGISTER:
      expression->add_symbol = nullptr;
      [[fallthrough]];
    case OP_SYMBOL:
    case OP_UMINUS:
    case OP_BIT_NOT:
      expression->op_symbol = nullptr;
      break;
    default:
      break;
  }
}

char get_symbol_end() {
  // The byte 0x01 is taken too: it appears in names the assembler builds.
  char c = *input_line_pointer++;
  if (is_name_beginner(c) || c == '\001') {
    do
      c = *input_line_pointer++;
    while (is_part_of_name(c) || c == '\001');
    if (is_name_ender(c)) c = *input_line_pointer++;
  }
  *--input_line_pointer = '\0';
  return c;
}

int64_t get_single_number() {
  asm_expr e{};
  operand(&e, EXPR_MODE_NORMAL);
  return e.add_number;
}

asm_symbol* expr_build_uconstant(int64_t value) {
  asm_expr e{};
  e.op = OP_CONSTANT;
  e.add_number = value;
  e.unsigned_flag = 1;
  return make_expr_symbol(&e);
}

asm_symbol* expr_build_dot() {
  asm_expr e{};
  current_location(&e);
  return symbol_clone_if_forward_ref(make_expr_symbol(&e), 0);
}
