// Binary operators by precedence, folding while reading, and the later
// folding of an expression once its symbols have values.
//
// The ranks are this assembler's own, not C's: "|" binds tighter than "+",
// and shifts bind like multiplication. While it reads, the parser folds
// constants, offsets added to a symbol and differences of labels whose
// distance is already fixed; what it cannot fold becomes expression
// symbols, so that every expression ends as one record.

#include "vemra/expr.h"

#include <array>

#include "obx/section.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/symbols.h"

// Parses binary operators by precedence climbing and works out finished expressions from the
// values of their symbols. The parser gets its operands from operand, which calls back into expr
// for a bracketed part; both move the shared cursor input_line_pointer. The running result stays
// in one asm_expr while the matching section travels as the return value, and each operator either
// folds the right side into that record or links it in through a symbol. resolve_expression takes
// such a record later, or at once in EXPR_MODE_EVALUATE, and reduces it to a constant, a register
// or a symbol with an offset where it can. The rank table must be set up before parsing starts.
uint64_t dot_value;

namespace {

constexpr const char* source_name = VEMRA_SOURCE_ROOT "expr";

// Higher binds tighter; 0 never takes an operator.
int op_rank[OP_MAX] = {
    0, 0, 0, 0, 0, 0, 0,  // the operand kinds
    9, 9, 9,              // OP_UMINUS, OP_BIT_NOT, OP_LOGICAL_NOT
    8, 8, 8, 8, 8,        // OP_MULTIPLY, OP_DIVIDE, OP_MODULUS, OP_LSHIFT, OP_RSHIFT
    7, 7, 7, 7,           // OP_BIT_IOR, OP_BIT_OR_NOT, OP_BIT_XOR, OP_BIT_AND
    5, 5,                 // OP_ADD, OP_SUBTRACT
    4, 4, 4, 4, 4, 4,     // OP_EQ, OP_NE, OP_LT, OP_LE, OP_GE, OP_GT
    3,                    // OP_LOGICAL_AND
    2,                    // OP_LOGICAL_OR
    1,                    // OP_INDEX
};

// The one-character operators; every other character ends an expression.
constexpr std::array<expr_operator, 256> op_encoding = [] {
  // A character without an entry gets the operator of value 0, whose rank 0 never exceeds a
  // caller's rank, so the loop in expr stops there.
  std::array<expr_operator, 256> table{};
  // As a binary operator "!" is OR with the complement: "0!1" gives ~1, which is -2.
  table['!'] = OP_BIT_OR_NOT;
  table['%'] = OP_MODULUS;
  table['&'] = OP_BIT_AND;
  table['*'] = OP_MULTIPLY;
  table['+'] = OP_ADD;
  table['-'] = OP_SUBTRACT;
  table['/'] = OP_DIVIDE;
  table['<'] = OP_LT;
  table['>'] = OP_GT;
  table['^'] = OP_BIT_XOR;
  table['|'] = OP_BIT_IOR;
  return table;
}();

// Neither absolute, undefined, nor one of the two internal sections.
bool ordinary_section(const obx_section* section) {
  // Only labels in such a section may have their distance folded; an undefined symbol has no place
  // yet, and a register or expression symbol is no address.
  return section != obx_abs_section_ptr && section != obx_und_section_ptr &&
         section != reg_section && section != expr_section;
}

// The symbols are cleared too, since expr marks whatever add_symbol still holds as used.
// unsigned_flag keeps its value.
void to_zero(asm_expr* e) {
  e->op = OP_CONSTANT;
  e->add_number = 0;
  e->add_symbol = nullptr;
  e->op_symbol = nullptr;
}

// Arithmetic is done on unsigned values, where overflow wraps modulo 2^64; on int64_t it would be
// undefined.
uint64_t u64(int64_t v) { return static_cast<uint64_t>(v); }
int64_t s64(uint64_t v) { return static_cast<int64_t>(v); }

// The operators two constants are folded for while reading; the others
// become expression symbols.
bool foldable(expr_operator op) {
  // The ranges depend on the order of the enumerators. OP_ADD falls between them because expr
  // handles adding a constant before it asks here.
  return (op >= OP_MULTIPLY && op <= OP_BIT_AND) || (op >= OP_SUBTRACT && op <= OP_LOGICAL_OR);
}

// Constant OP constant, into left.
void fold_constants(expr_operator op, asm_expr* left, uint64_t v) {
  // After the warning the divisor counts as 1, so "7/0" gives 7 and "7%0" gives 0.
  if (v == 0 && (op == OP_DIVIDE || op == OP_MODULUS)) {
    korvo_warn(_("division by zero"));
    v = 1;
  }
  uint64_t l = u64(left->add_number);
  // A negative count is caught as well, being huge when unsigned. The result becomes 0, since C++
  // leaves shifting a 64-bit value by 64 or more undefined.
  if (v >= 64 && (op == OP_LSHIFT || op == OP_RSHIFT)) {
    korvo_warn_value_out_of_range(_("shift count"), s64(v), 0, 63, nullptr, 0);
    l = v = 0;
  }
  switch (op) {
    case OP_MULTIPLY: l *= v; break;
    case OP_DIVIDE: l = expr_signed_divide(l, v); break;
    case OP_MODULUS: l = expr_signed_modulus(l, v); break;
    case OP_LSHIFT: l <<= v; break;
    // Unsigned: the sign of the value is not the parser's business.
    case OP_RSHIFT: l >>= v; break;
    case OP_BIT_IOR: l |= v; break;
    case OP_BIT_OR_NOT: l |= ~v; break;
    case OP_BIT_XOR: l ^= v; break;
    case OP_BIT_AND: l &= v; break;
    case OP_SUBTRACT: l -= v; break;
    case OP_EQ: l = expr_truth(l == v); break;
    case OP_NE: l = expr_truth(l != v); break;
    // Orderings compare as signed, so -1 is less than 0 although both are held unsigned.
    case OP_LT: l = expr_truth(s64(l) < s64(v)); break;
    case OP_LE: l = expr_truth(s64(l) <= s64(v)); break;
    case OP_GE: l = expr_truth(s64(l) >= s64(v)); break;
    case OP_GT: l = expr_truth(s64(l) > s64(v)); break;
    // The logical operators give a plain 1 or 0 and do not go through expr_truth as the
    // comparisons do.
    case OP_LOGICAL_AND: l = l != 0 && v != 0; break;
    case OP_LOGICAL_OR: l = l != 0 || v != 0; break;
    // Reached only if foldable admits an operator that has no case above, so the two must be
    // changed together.
    default: korvo_abort(source_name, __LINE__, __func__);
  }
  left->add_number = s64(l);
}

// The section of "running OP right" when the two differ.
obx_section* merge_sections(obx_section* running, obx_section* right, expr_operator op) {
  // The order of the tests is the priority: undefined wins over an expression, that over a
  // register, and absolute yields to everything. A label plus an undefined symbol is therefore
  // undefined, whichever comes first.
  if (running == obx_und_section_ptr) return running;
  if (right == obx_und_section_ptr) return right;
  if (running == expr_section) return running;
  if (right == expr_section) return right;
  if (running == reg_section) return running;
  if (right == reg_section) return right;
  if (right == obx_abs_section_ptr) return running;
  if (running == obx_abs_section_ptr) return right;
  // A difference across sections is left to the object writer.
  if (op != OP_SUBTRACT) korvo_bad(_("operation combines symbols in different segments"));
  // After the complaint the left section stands, so parsing can go on.
  return running;
}

}  // namespace

void expr_begin() {
  expr_set_precedence();
  asm_expr e{};
  e.op = OP_MAX;
  // Were the op field too narrow for the enumerators, the stored OP_MAX would come back changed
  // and fail here at startup.
  vemra_assert(e.op == OP_MAX, source_name);
}

// Puts these three back on the level of the shifts; the other ranks, those given through
// expr_set_rank included, stay as they are.
void expr_set_precedence() {
  op_rank[OP_MULTIPLY] = 8;
  op_rank[OP_DIVIDE] = 8;
  op_rank[OP_MODULUS] = 8;
}

// Machine operators are not listed in the table's initializer and so start at rank 0; they cannot
// continue an expression until given a higher rank here.
void expr_set_rank(expr_operator op, int rank) {
  vemra_assert(op >= OP_MD1 && op <= OP_MD32, source_name);
  op_rank[op] = rank;
}

// Looks at the operator under the cursor without consuming it; the caller advances by *num_chars
// if it takes the operator. Blanks must already be skipped. Pairs are tried first, and a first
// character without a matching partner falls back to op_encoding: "<-" is OP_LT of length 1, while
// a single "=" is no operator.
expr_operator operatorf(int* num_chars) {
  // The byte indexes two tables, so it must be unsigned; 0x80 and above would be negative where
  // char is signed.
  const unsigned char c = static_cast<unsigned char>(*input_line_pointer);
  *num_chars = 1;
  if (is_end_of_line[c]) return OP_ILLEGAL;

  // The second character exists: the first is no end of statement.
  const char next = input_line_pointer[1];
  expr_operator op = OP_ILLEGAL;
  switch (c) {
    case '<':
      op = next == '<' ? OP_LSHIFT : next == '>' ? OP_NE : next == '=' ? OP_LE : OP_ILLEGAL;
      break;
    case '>':
      op = next == '>' ? OP_RSHIFT : next == '=' ? OP_GE : OP_ILLEGAL;
      break;
    case '=':
      op = next == '=' ? OP_EQ : OP_ILLEGAL;
      break;
    case '!':
      // "a!!b" is therefore an exclusive OR, not OR-NOT applied to a logically negated b.
      op = next == '!' ? OP_BIT_XOR : next == '=' ? OP_NE : OP_ILLEGAL;
      break;
    case '|':
      op = next == '|' ? OP_LOGICAL_OR : OP_ILLEGAL;
      break;
    case '&':
      op = next == '&' ? OP_LOGICAL_AND : OP_ILLEGAL;
      break;
    default:
      break;
  }
  if (op != OP_ILLEGAL) {
    *num_chars = 2;
    return op;
  }
  return op_encoding[c];
}

// Reads an operand, then takes operators that rank strictly above rank. In "2*3+4" the call for
// the right side of "*" has rank 8, stops at "+" (rank 5) and returns 3; the loop folds 6 and goes
// on with "+". In "1+2|4" the right side of "+" takes "|" itself, giving 1+6. The result is the
// section of the expression.
obx_section* expr(int rank, asm_expr* result, expr_mode mode) {
  // The calls for right operands pass a rank above 0 and leave this alone; a bracketed part starts
  // again at 0 and sets it anew.
  if (rank == 0) dot_value = frag_now_fix();

  obx_section* retval = operand(result, mode);

  int op_chars;
  expr_operator op_left = operatorf(&op_chars);
  // The strict comparison groups equal ranks from the left: "10-4-3" is 6-3, not 10-1.
  while (op_left != OP_ILLEGAL && op_rank[op_left] > rank) {
    input_line_pointer += op_chars;

    asm_expr right{};
    obx_section* rightseg = expr(op_rank[op_left], &right, mode);
    // operand reports OP_ABSENT at a comma or the end of the statement, so "5+" becomes 5 and "5*"
    // becomes 0.
    if (right.op == OP_ABSENT) {
      korvo_warn(_("missing operand; zero assumed"));
      to_zero(&right);
    }

    if (op_left == OP_INDEX) {
      if (*input_line_pointer != ']') {
        korvo_bad(_("missing right bracket"));
      } else {
        ++input_line_pointer;
        skip_blank();
      }
    }

    // Read now, while the cursor stands just past the right operand. op_chars belongs to this
    // operator from here on and is used when the next round consumes it.
    const expr_operator op_right = operatorf(&op_chars);

    // Big values live in one shared buffer, and reading the right operand may already have
    // overwritten the left one, so neither can take part in an operation. A big number with no
    // operator after it never gets here and is kept.
    if (result->op == OP_BIG) {
      if (result->add_number > 0)
        korvo_warn(_("left operand is a bignum; integer 0 assumed"));
      else
        korvo_warn(_("left operand is a float; integer 0 assumed"));
      to_zero(result);
    }
    if (right.op == OP_BIG) {
      if (right.add_number > 0)
        korvo_warn(_("right operand is a bignum; integer 0 assumed"));
      else
        korvo_warn(_("right operand is a float; integer 0 assumed"));
      to_zero(&right);
    }

    int64_t frag_off = 0;
    // This holds for any kind of left side: "a*b+4" keeps OP_MULTIPLY with add_number 4, which
    // resolve_expression adds to the product.
    if (op_left == OP_ADD && right.op == OP_CONSTANT) {
      // X + constant: a symbol gains an offset, a register number grows.
      result->add_number = s64(u64(result->add_number) + u64(right.add_number));
    } else if (op_left == OP_SUBTRACT && right.op == OP_SYMBOL && result->op == OP_SYMBOL &&
               retval == rightseg &&
               ((ordinary_section(rightseg) && !S_FORCE_RELOC(result->add_symbol, 0) &&
                 !S_FORCE_RELOC(right.add_symbol, 0)) ||
                right.add_symbol == result->add_symbol) &&
               frag_offset_fixed_p(symbol_get_frag(result->add_symbol),
                                   symbol_get_frag(right.add_symbol), &frag_off)) {
      // Two labels a fixed distance apart: a constant now.
      uint64_t n = u64(result->add_number) - u64(right.add_number) - u64(frag_off);
      // With a at 0x20 and b at 0x10 in the same frag, "a+4-b" gives 4 + 0x20 - 0x10 = 0x14.
      // frag_off accounts for labels in different frags.
      n += S_GET_VALUE(result->add_symbol) - S_GET_VALUE(right.add_symbol);
      result->add_number = s64(n);
      // A label below the one subtracted gives a negative distance, not a
      // large unsigned number (".sleb128 a-b" encodes it as such).
      if (s64(n) < 0) result->unsigned_flag = 0;
      result->op = OP_CONSTANT;
      result->add_symbol = nullptr;
    } else if (op_left == OP_SUBTRACT && right.op == OP_CONSTANT) {
      result->add_number = s64(u64(result->add_number) - u64(right.add_number));
    } else if (op_left == OP_ADD && result->op == OP_CONSTANT) {
      // Constant + X.
      result->op = right.op;
      // The right side's whole record moves over and only the offsets are summed, so "4+a*b" also
      // ends as OP_MULTIPLY with add_number 4.
      result->add_symbol = right.add_symbol;
      result->op_symbol = right.op_symbol;
      result->add_number = s64(u64(result->add_number) + u64(right.add_number));
      retval = rightseg;
    } else if (result->op == OP_CONSTANT && right.op == OP_CONSTANT && foldable(op_left)) {
      fold_constants(op_left, result, u64(right.add_number));
    } else if (result->op == OP_SYMBOL && right.op == OP_SYMBOL &&
               (op_left == OP_ADD || op_left == OP_SUBTRACT ||
                (result->add_number == 0 && right.add_number == 0))) {
      // Both symbols fit in the record directly. One offset can serve two operands only for "+"
      // and "-": (a+2)-(b+5) is a-b with add_number -3. For other operators an offset would
      // wrongly apply to the result, so the condition demands zeros.
      result->op = op_left;
      result->op_symbol = right.add_symbol;
      if (op_left == OP_ADD) {
        result->add_number = s64(u64(result->add_number) + u64(right.add_number));
      } else if (op_left == OP_SUBTRACT) {
        result->add_number = s64(u64(result->add_number) - u64(right.add_number));
        if (retval == rightseg && ordinary_section(retval) && !S_FORCE_RELOC(result->add_symbol, 0) &&
            !S_FORCE_RELOC(right.add_symbol, 0)) {
          // The record stays a subtraction, but a distance within one section is an absolute
          // value.
          retval = obx_abs_section_ptr;
          // Changed as well so that the merge below is skipped; merging absolute with the label's
          // section would bring that section back.
          rightseg = obx_abs_section_ptr;
        }
      }
    } else {
      // Each side is packed into a symbol of its own, offset included: "(a+4)*3" multiplies a
      // symbol for a+4 by one for 3. This must come before op and add_number are overwritten, as
      // make_expr_symbol reads them.
      result->add_symbol = make_expr_symbol(result);
      result->op_symbol = make_expr_symbol(&right);
      result->op = op_left;
      result->add_number = 0;
      result->unsigned_flag = 1;
    }

    if (retval != rightseg) retval = merge_sections(retval, rightseg, op_left);
    op_left = op_right;
  }

  if (result->add_symbol != nullptr) symbol_mark_used(result->add_symbol);
  // A failure is ignored: the record is then unchanged and can be resolved later.
  if (rank == 0 && mode == EXPR_MODE_EVALUATE) resolve_expression(result);
  // retval may still name the labels' section after their difference was folded, so the kind of
  // the result decides.
  return result->op == OP_CONSTANT ? obx_abs_section_ptr : retval;
}

// Returns 1 with the record rewritten, or 0 with it untouched: the work is done on local copies,
// stored only after the last point of failure. add_number enters as final_val, and the value found
// for the operands is added at the end.
int resolve_expression(asm_expr* expression) {
  uint64_t final_val = u64(expression->add_number);
  asm_symbol* add_symbol = expression->add_symbol;
  // snapshot_symbol gets the address of add_symbol and may replace it; the original is needed at
  // the end to tell.
  asm_symbol* orig_add_symbol = add_symbol;
  asm_symbol* op_symbol = expression->op_symbol;
  expr_operator op = expression->op;
  uint64_t left = 0;
  uint64_t right = 0;
  obx_section* seg_left = nullptr;
  obx_section* seg_right = nullptr;
  asm_frag* frag_left = nullptr;
  asm_frag* frag_right = nullptr;

  switch (op) {
    case OP_CONSTANT:
    case OP_REGISTER:
      left = 0;
      break;

    case OP_SYMBOL:
    // OP_SYMBOL_RVA skips the OP_SYMBOL step at the end and keeps its symbol and offset.
    case OP_SYMBOL_RVA:
      if (!snapshot_symbol(&add_symbol, &left, &seg_left, &frag_left)) return 0;
      break;

    case OP_UMINUS:
    case OP_BIT_NOT:
    case OP_LOGICAL_NOT:
      if (!snapshot_symbol(&add_symbol, &left, &seg_left, &frag_left)) return 0;
      // Only a plain number can be negated or complemented; a label's address cannot.
      if (seg_left != obx_abs_section_ptr) return 0;
      if (op == OP_LOGICAL_NOT)
        left = left == 0;
      else if (op == OP_UMINUS)
        left = 0 - left;
      else
        left = ~left;
      op = OP_CONSTANT;
      break;

    case OP_MULTIPLY: case OP_DIVIDE: case OP_MODULUS: case OP_LSHIFT: case OP_RSHIFT:
    case OP_BIT_IOR: case OP_BIT_OR_NOT: case OP_BIT_XOR: case OP_BIT_AND: case OP_ADD:
    case OP_SUBTRACT: case OP_EQ: case OP_NE: case OP_LT: case OP_LE: case OP_GE: case OP_GT:
    case OP_LOGICAL_AND: case OP_LOGICAL_OR: {
      if (!snapshot_symbol(&add_symbol, &left, &seg_left, &frag_left) ||
          !snapshot_symbol(&op_symbol, &right, &seg_right, &frag_right))
        return 0;

      // Adding or subtracting a constant folds into the offset.
      if (op == OP_ADD && seg_right == obx_abs_section_ptr) {
        // left keeps the other operand's value. For 3+8 final_val gains 8, the absolute left
        // section turns the result into a constant, and the last step adds 3.
        final_val += right;
        op = OP_SYMBOL;
        break;
      }
      if (op == OP_ADD && seg_left == obx_abs_section_ptr) {
        // Addition commutes, so the right operand takes the left one's place; value, section,
        // current symbol and original symbol must all move together.
        final_val += left;
        left = right;
        seg_left = seg_right;
        add_symbol = op_symbol;
        orig_add_symbol = expression->op_symbol;
        op = OP_SYMBOL;
        break;
      }
      if (op == OP_SUBTRACT && seg_right == obx_abs_section_ptr) {
        final_val -= right;
        op = OP_SYMBOL;
        break;
      }

      // Equality tests take anything; a difference or an ordering needs
      // one section and a known distance; a few operators give a known
      // result with a constant 0 or 1 or on two equal operands; the rest
      // need two absolute values.
      int64_t frag_off = 0;
      const bool both_absolute =
          seg_left == obx_abs_section_ptr && seg_right == obx_abs_section_ptr;
      // Until finalize_syms is set, the distance between the frags must be fixed. Registers
      // qualify only with equal numbers, and undefined symbols only when they are the same symbol.
      const bool ordered_ok =
          (op == OP_SUBTRACT || op == OP_LT || op == OP_LE || op == OP_GE || op == OP_GT) &&
          seg_left == seg_right &&
          (finalize_syms || frag_offset_fixed_p(frag_left, frag_right, &frag_off)) &&
          (seg_left != reg_section || left == right) &&
          (seg_left != obx_und_section_ptr || add_symbol == op_symbol);
      if (!both_absolute && op != OP_EQ && op != OP_NE && !ordered_ok) {
        const bool left_zero = seg_left == obx_abs_section_ptr && left == 0;
        const bool right_zero = seg_right == obx_abs_section_ptr && right == 0;
        if (left_zero || right_zero) {
          if (op == OP_BIT_XOR || op == OP_BIT_IOR) {
            // If the right side is not the zero, the left one is, and 0|x or 0^x is x: the right
            // operand takes over.
            if (!right_zero) {
              seg_left = seg_right;
              left = right;
              add_symbol = op_symbol;
              orig_add_symbol = expression->op_symbol;
            }
            op = OP_SYMBOL;
            break;
          }
          if (op == OP_LSHIFT || op == OP_RSHIFT) {
            // x<<0 is x itself. A zero on the left goes on to the arithmetic below, where it stays
            // 0 for any count.
            if (!left_zero) {
              op = OP_SYMBOL;
              break;
            }
          } else if (op != OP_MULTIPLY && op != OP_BIT_OR_NOT && op != OP_BIT_AND) {
            // A product or an AND with zero goes on instead, because the zero alone settles the
            // result.
            return 0;
          }
        } else if (op == OP_MULTIPLY && seg_left == obx_abs_section_ptr && left == 1) {
          seg_left = seg_right;
          left = right;
          add_symbol = op_symbol;
          orig_add_symbol = expression->op_symbol;
          op = OP_SYMBOL;
          break;
        } else if ((op == OP_MULTIPLY || op == OP_DIVIDE) && seg_right == obx_abs_section_ptr &&
                   right == 1) {
          op = OP_SYMBOL;
          break;
        } else if (!(left == right &&
                     ((seg_left == reg_section && seg_right == reg_section) ||
                      (seg_left == obx_und_section_ptr && seg_right == obx_und_section_ptr &&
                       add_symbol == op_symbol)))) {
          return 0;
        } else if (op == OP_BIT_AND || op == OP_BIT_IOR) {
          // x&x and x|x are x, so the left operand stands.
          op = OP_SYMBOL;
          break;
        } else if (op != OP_BIT_XOR && op != OP_BIT_OR_NOT) {
          // An exclusive OR of equal operands goes on and gives 0; a product of two equal
          // registers, for example, has no known value.
          return 0;
        }
      }

      // Only a difference or an ordering can have set frag_off; it puts both values on a common
      // base before they are compared or subtracted.
      right += u64(frag_off);
      switch (op) {
        case OP_ADD: left += right; break;
        case OP_SUBTRACT: left -= right; break;
        case OP_MULTIPLY: left *= right; break;
        case OP_DIVIDE:
          // While reading, a zero divisor is replaced by 1 with a warning; here the expression
          // just stays unresolved.
          if (right == 0) return 0;
          left = expr_signed_divide(left, right);
          break;
        case OP_MODULUS:
          if (right == 0) return 0;
          left = expr_signed_modulus(left, right);
          break;
        // The remainder keeps the shift defined: a count of 65 shifts by 1, where fold_constants
        // would warn and give 0.
        case OP_LSHIFT: left <<= right % 64; break;
        case OP_RSHIFT: left >>= right % 64; break;
        case OP_BIT_IOR: left |= right; break;
        case OP_BIT_OR_NOT: left |= ~right; break;
        case OP_BIT_XOR: left ^= right; break;
        case OP_BIT_AND: left &= right; break;
        case OP_EQ:
        case OP_NE:
          // Equal operands need the same value and section and, until finalize_syms is set, the
          // same frag. Undefined symbols must also be the same symbol, as their values say
          // nothing.
          left = expr_truth(left == right && seg_left == seg_right &&
                            (finalize_syms || frag_left == frag_right) &&
                            (seg_left != obx_und_section_ptr || add_symbol == op_symbol));
          // The complement is the opposite truth value only while expr_truth gives all ones for
          // true; a 1 would turn into -2, which still counts as true.
          if (op == OP_NE) left = ~left;
          break;
        case OP_LT: left = expr_truth(s64(left) < s64(right)); break;
        case OP_LE: left = expr_truth(s64(left) <= s64(right)); break;
        case OP_GE: left = expr_truth(s64(left) >= s64(right)); break;
        case OP_GT: left = expr_truth(s64(left) > s64(right)); break;
        case OP_LOGICAL_AND: left = left != 0 && right != 0; break;
        case OP_LOGICAL_OR: left = left != 0 || right != 0; break;
        default: korvo_abort(source_name, __LINE__, __func__);
      }
      op = OP_CONSTANT;
      break;
    }

    default:
      return 0;
  }

  if (op == OP_SYMBOL) {
    // An absolute symbol becomes a number, and a register stays one only without an offset. If
    // snapshot_symbol put in another symbol, its value joins the offset: when x stands for y with
    // value 8, "x+4" becomes y+12. An unchanged symbol's value is not added, since the symbol
    // still carries it.
    if (seg_left == obx_abs_section_ptr)
      op = OP_CONSTANT;
    else if (seg_left == reg_section && final_val == 0)
      op = OP_REGISTER;
    else if (!symbol_same_p(add_symbol, orig_add_symbol))
      final_val += left;
    expression->add_symbol = add_symbol;
  }
  expression->op = op;
  if (op == OP_CONSTANT || op == OP_REGISTER) final_val += left;
  expression->add_number = s64(final_val);
  return 1;
}
