// Resolving a symbol's value and section from its expression.
//
// Resolution runs tentatively while assembling and relaxing: results are
// returned, only the section is stored, nothing is reported. Once the
// object writer sets finalize_syms it runs for real: the value is stored,
// the symbol marked resolved, and what cannot be computed is reported once.
// A value that cannot be folded to a number stays an alias of the symbol it
// names, so that relocations can be made against that symbol.

#include <libiberty/libiberty.h>

#include "obx/section.h"
#include "vemra/expr.h"
#include "vemra/hash.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/symbols.h"

namespace {

constexpr const char* source_name = VEMRA_SOURCE_ROOT "symbols";

asm_symbol_flags& flags_of(asm_symbol* s) { return *reinterpret_cast<asm_symbol_flags*>(s); }
asm_local_symbol* as_local(asm_symbol* s) { return reinterpret_cast<asm_local_symbol*>(s); }

bool converted_p(asm_symbol* s) {
  return flags_of(s).local_symbol && as_local(s)->section == reg_section;
}

asm_symbol* follow(asm_symbol* s) { return converted_p(s) ? as_local(s)->real : s; }

uint64_t frag_address(const asm_frag* frag) { return frag != nullptr ? frag->address : 0; }

const char* operator_text(expr_operator op) {
  switch (op) {
    case OP_UMINUS: return "-";
    case OP_BIT_NOT: return "~";
    case OP_LOGICAL_NOT: return "!";
    case OP_MULTIPLY: return "*";
    case OP_DIVIDE: return "/";
    case OP_MODULUS: return "%";
    case OP_LSHIFT: return "<<";
    case OP_RSHIFT: return ">>";
    case OP_BIT_IOR: return "|";
    case OP_BIT_OR_NOT: return "|~";
    case OP_BIT_XOR: return "^";
    case OP_BIT_AND: return "&";
    case OP_ADD: return "+";
    case OP_SUBTRACT: return "-";
    case OP_EQ: return "==";
    case OP_NE: return "!=";
    case OP_LT: return "<";
    case OP_LE: return "<=";
    case OP_GE: return ">=";
    case OP_GT: return ">";
    case OP_LOGICAL_AND: return "&&";
    case OP_LOGICAL_OR: return "||";
    default: korvo_abort(source_name, __LINE__, __func__);
  }
}

// The sign bit copied into the bits shifted in, without shifting a
// negative number.
uint64_t arithmetic_shift_right(uint64_t value, uint64_t count) {
  const uint64_t shifted = value >> count;
  return (value >> 63) != 0 ? shifted | ~(~uint64_t{0} >> count) : shifted;
}

// The two-operand folding of final resolution. The right shift is
// arithmetic here; shift counts are taken modulo 64.
uint64_t fold_binary(expr_operator op, uint64_t left, uint64_t right, obx_section* seg_left,
                     obx_section* seg_right, asm_symbol* add_symbol, asm_symbol* op_symbol) {
  const auto s = [](uint64_t v) { return static_cast<int64_t>(v); };
  switch (op) {
    case OP_MULTIPLY: return left * right;
    case OP_DIVIDE: return expr_signed_divide(left, right);
    case OP_MODULUS: return expr_signed_modulus(left, right);
    case OP_LSHIFT: return left << (right % 64);
    case OP_RSHIFT: return arithmetic_shift_right(left, right % 64);
    case OP_BIT_IOR: return left | right;
    case OP_BIT_OR_NOT: return left | ~right;
    case OP_BIT_XOR: return left ^ right;
    case OP_BIT_AND: return left & right;
    case OP_ADD: return left + right;
    case OP_SUBTRACT: return left - right;
    case OP_EQ:
    case OP_NE: {
      const uint64_t equal =
          expr_truth(left == right && seg_left == seg_right &&
                     (seg_left != obx_und_section_ptr || add_symbol == op_symbol));
      return op == OP_NE ? ~equal : equal;
    }
    case OP_LT: return expr_truth(s(left) < s(right));
    case OP_LE: return expr_truth(s(left) <= s(right));
    case OP_GE: return expr_truth(s(left) >= s(right));
    case OP_GT: return expr_truth(s(left) > s(right));
    case OP_LOGICAL_AND: return left != 0 && right != 0;
    case OP_LOGICAL_OR: return left != 0 || right != 0;
    default: korvo_abort(source_name, __LINE__, __func__);
  }
}

void resolve_local_entry(const char*, void* value) {
  // A converted name's entry is null.
  if (value != nullptr) resolve_symbol_value(static_cast<asm_symbol*>(value));
}

}  // namespace

uint64_t resolve_symbol_value(asm_symbol* symp) {
  symp = follow(symp);
  if (flags_of(symp).local_symbol) {
    asm_local_symbol* l = as_local(symp);
    if (l->flags.resolved) return l->value;
    const uint64_t value = l->value + frag_address(l->frag);
    if (finalize_syms) {
      l->value = value;
      l->flags.resolved = 1;
    }
    return value;
  }

  if (symp->flags.resolved)
    return symp->value.op == OP_CONSTANT ? static_cast<uint64_t>(symp->value.add_number) : 0;

  bool resolved = false;
  // Aliases and weak references keep their expression.
  bool store_value = true;
  uint64_t final_val = 0;
  obx_section* final_seg = S_GET_SEGMENT(symp);

  if (symp->flags.resolving) {
    if (finalize_syms)
      korvo_bad(_("symbol definition loop encountered at `%s'"), S_GET_NAME(symp));
    resolved = true;
  } else {
    symp->flags.resolving = 1;
    asm_symbol* add_symbol = symp->value.add_symbol;
    asm_symbol* op_symbol = symp->value.op_symbol;
    final_val = static_cast<uint64_t>(symp->value.add_number);
    const expr_operator op = symp->value.op;
    uint64_t left = 0;
    uint64_t right = 0;
    obx_section* seg_left = nullptr;
    obx_section* seg_right = nullptr;
    bool alias = false;

    switch (op) {
      case OP_ABSENT:
        final_val = 0;
        [[fallthrough]];
      case OP_CONSTANT:
        final_val += frag_address(symp->frag);
        if (final_seg == expr_section) final_seg = obx_abs_section_ptr;
        [[fallthrough]];
      case OP_REGISTER:
        resolved = true;
        break;

      case OP_SYMBOL:
      case OP_SYMBOL_RVA:
        left = resolve_symbol_value(add_symbol);
        seg_left = S_GET_SEGMENT(add_symbol);
        if (finalize_syms) symp->value.op_symbol = nullptr;
        alias = true;
        break;

      case OP_UMINUS:
      case OP_BIT_NOT:
      case OP_LOGICAL_NOT:
        left = resolve_symbol_value(add_symbol);
        seg_left = S_GET_SEGMENT(add_symbol);
        // !S is S == 0 and is permitted on anything; -S and ~S only on
        // absolute values.
        if (op != OP_LOGICAL_NOT && seg_left != obx_abs_section_ptr && finalize_syms)
          report_op_error(symp, nullptr, op, add_symbol);
        if (final_seg == expr_section || final_seg == obx_und_section_ptr)
          final_seg = obx_abs_section_ptr;
        if (op == OP_UMINUS)
          left = 0 - left;
        else if (op == OP_LOGICAL_NOT)
          left = left == 0;
        else
          left = ~left;
        final_val += left + frag_address(symp->frag);
        resolved = symbol_resolved_p(add_symbol);
        break;

      case OP_MULTIPLY: case OP_DIVIDE: case OP_MODULUS: case OP_LSHIFT: case OP_RSHIFT:
      case OP_BIT_IOR: case OP_BIT_OR_NOT: case OP_BIT_XOR: case OP_BIT_AND: case OP_ADD:
      case OP_SUBTRACT: case OP_EQ: case OP_NE: case OP_LT: case OP_LE: case OP_GE: case OP_GT:
      case OP_LOGICAL_AND: case OP_LOGICAL_OR: {
        left = resolve_symbol_value(add_symbol);
        right = resolve_symbol_value(op_symbol);
        seg_left = S_GET_SEGMENT(add_symbol);
        seg_right = S_GET_SEGMENT(op_symbol);

        // Adding or subtracting a constant folds into the offset, and the
        // rest is an alias.
        if (op == OP_ADD && seg_right == obx_abs_section_ptr) {
          final_val += right;
          alias = true;
          break;
        }
        if (op == OP_ADD && seg_left == obx_abs_section_ptr) {
          final_val += left;
          add_symbol = op_symbol;
          left = right;
          seg_left = seg_right;
          alias = true;
          break;
        }
        if (op == OP_SUBTRACT && seg_right == obx_abs_section_ptr) {
          final_val -= right;
          alias = true;
          break;
        }

        // Equality tests take anything; a difference or an ordering needs
        // one section; everything else two absolute values.
        bool move_seg_ok = true;
        if (!(seg_left == obx_abs_section_ptr && seg_right == obx_abs_section_ptr) &&
            !(op == OP_EQ || op == OP_NE) &&
            !((op == OP_SUBTRACT || op == OP_LT || op == OP_LE || op == OP_GE || op == OP_GT) &&
              seg_left == seg_right &&
              (seg_left != obx_und_section_ptr || add_symbol == op_symbol))) {
          // Reported only when final, or the same message would come again;
          // until then the symbol must not look evaluated to an absolute 0.
          if (finalize_syms)
            report_op_error(symp, add_symbol, op, op_symbol);
          else
            move_seg_ok = false;
        }
        if (move_seg_ok && (final_seg == expr_section || final_seg == obx_und_section_ptr))
          final_seg = obx_abs_section_ptr;

        if ((op == OP_DIVIDE || op == OP_MODULUS) && right == 0) {
          // Another section was reported above already.
          if (seg_right == obx_abs_section_ptr && finalize_syms) {
            const char* file;
            unsigned line;
            if (expr_symbol_where(symp, &file, &line))
              korvo_bad_where(file, line, _("division by zero"));
            else
              korvo_bad(_("division by zero when setting `%s'"), S_GET_NAME(symp));
          }
          right = 1;
        }

        left = fold_binary(op, left, right, seg_left, seg_right, add_symbol, op_symbol);
        final_val += frag_address(symp->frag) + left;
        if (final_seg == expr_section || final_seg == obx_und_section_ptr) {
          if (seg_left == obx_und_section_ptr || seg_right == obx_und_section_ptr)
            final_seg = obx_und_section_ptr;
          else if (seg_left == obx_abs_section_ptr)
            final_seg = seg_right;
          else
            final_seg = seg_left;
        }
        resolved = symbol_resolved_p(add_symbol) && symbol_resolved_p(op_symbol);
        break;
      }

      case OP_BIG:
      case OP_ILLEGAL:
        // Unresolved; reported below unless an expression symbol.
        break;

      default:
        korvo_fatal(_("Case value %ld unexpected at line %d of file \"%s\"\n"),
                    static_cast<long>(op), __LINE__, source_name);
    }

    if (alias) {
      // The symbol stands for add_symbol plus final_val.
      if (S_IS_WEAKREFR(symp)) {
        vemra_assert(final_val == 0, source_name);
        if (S_IS_WEAKREFR(add_symbol)) {
          asm_expr* target = symbol_get_value_expression(add_symbol);
          vemra_assert(target->op == OP_SYMBOL && target->add_number == 0, source_name);
          add_symbol = target->add_symbol;
          vemra_assert(!S_IS_WEAKREFR(add_symbol), source_name);
          symp->value.add_symbol = add_symbol;
        }
      }

      if (symp->flags.mri_common) {
        // An offset in an MRI common block: the relocation code handles
        // it, the value stays.
        resolved = symbol_resolved_p(add_symbol);
      } else {
        if (finalize_syms && final_val == 0) {
          add_symbol = follow(add_symbol);
          if (flags_of(add_symbol).local_symbol) add_symbol = local_symbol_convert(add_symbol);
          copy_symbol_attributes(symp, add_symbol);
        }

        // Equated to an undefined or common symbol: it stays OP_SYMBOL with
        // its offset, so that relocations name the target instead.
        if (!S_IS_DEFINED(add_symbol) || S_IS_COMMON(add_symbol)) {
          if (finalize_syms) {
            symp->value.op = OP_SYMBOL;
            symp->value.add_symbol = add_symbol;
            symp->value.add_number = static_cast<int64_t>(final_val);
            // The mark of an alias settled at the end.
            symp->value.op_symbol = add_symbol;
            final_seg = seg_left;
          }
          final_val = 0;
          resolved = symbol_resolved_p(add_symbol);
          store_value = false;
        } else if (finalize_syms && ((final_seg == expr_section && seg_left != expr_section) ||
                                     symbol_shadow_p(symp))) {
          // "sym + expr" where expr waits for relocation: relocations
          // must name sym, for example because it is weak.
          symp->value.op = OP_SYMBOL;
          symp->value.add_symbol = add_symbol;
          symp->value.add_number = static_cast<int64_t>(final_val);
          symp->value.op_symbol = add_symbol;
          final_seg = seg_left;
          final_val += frag_address(symp->frag) + left;
          resolved = symbol_resolved_p(add_symbol);
          store_value = false;
        } else {
          final_val += frag_address(symp->frag) + left;
          if (final_seg == expr_section || final_seg == obx_und_section_ptr) final_seg = seg_left;
          resolved = symbol_resolved_p(add_symbol);
          if (S_IS_WEAKREFR(symp)) store_value = false;
        }
      }
    }
    symp->flags.resolving = 0;
  }

  if (finalize_syms && store_value) S_SET_VALUE(symp, final_val);
  // The section tells others whether the symbol is defined, so it is set
  // even while not finalizing.
  S_SET_SEGMENT(symp, final_seg);
  if (finalize_syms) {
    // An expression symbol that cannot be resolved is left for the
    // relocation it feeds.
    if (resolved) {
      symp->flags.resolved = 1;
    } else if (S_GET_SEGMENT(symp) != expr_section) {
      korvo_bad(_("can't resolve value for symbol `%s'"), S_GET_NAME(symp));
      symp->flags.resolved = 1;
    }
  }
  return final_val;
}

uint64_t S_GET_VALUE(asm_symbol* s) {
  s = follow(s);
  if (flags_of(s).local_symbol) return resolve_symbol_value(s);
  if (!s->flags.resolved) {
    const uint64_t value = resolve_symbol_value(s);
    if (!finalize_syms) return value;
  }
  if (S_IS_WEAKREFR(s)) return S_GET_VALUE(s->value.add_symbol);
  if (s->value.op != OP_CONSTANT) {
    if (!s->flags.resolved || s->value.op != OP_SYMBOL || (S_IS_DEFINED(s) && !S_IS_COMMON(s)))
      korvo_bad(_("attempt to get value of unresolved symbol `%s'"), S_GET_NAME(s));
  }
  return static_cast<uint64_t>(s->value.add_number);
}

int snapshot_symbol(asm_symbol** symbolPP, uint64_t* valueP, obx_section** segP,
                    asm_frag** fragPP) {
  asm_symbol* s = follow(*symbolPP);
  if (flags_of(s).local_symbol) {
    asm_local_symbol* l = as_local(s);
    *valueP = l->value;
    *segP = l->section;
    *fragPP = l->frag;
    return 1;
  }

  asm_expr e = s->value;
  if (!s->flags.resolved && e.op != OP_ILLEGAL) {
    if (s->flags.resolving) return 0;
    s->flags.resolving = 1;
    const int folded = resolve_expression(&e);
    s->flags.resolving = 0;
    if (!folded) return 0;
    switch (e.op) {
      case OP_CONSTANT:
      case OP_REGISTER:
        if (!symbol_equated_p(s)) break;
        [[fallthrough]];
      case OP_SYMBOL:
      case OP_SYMBOL_RVA:
        s = e.add_symbol;
        break;
      default:
        return 0;
    }
  }

  *symbolPP = s;
  *valueP = static_cast<uint64_t>(e.add_number);
  *segP = S_GET_SEGMENT(s);
  *fragPP = symbol_get_frag(s);
  if (*segP == expr_section) {
    if (e.op == OP_CONSTANT)
      *segP = obx_abs_section_ptr;
    else if (e.op == OP_REGISTER)
      *segP = reg_section;
  }
  return 1;
}

void resolve_local_symbol_values() { hash_traverse(local_hash, resolve_local_entry); }

void report_op_error(asm_symbol* symp, asm_symbol* left, expr_operator op, asm_symbol* right) {
  const char* opname = operator_text(op);
  obx_section* seg_left = left != nullptr ? S_GET_SEGMENT(left) : nullptr;
  obx_section* seg_right = S_GET_SEGMENT(right);
  const char* file;
  unsigned line;
  if (expr_symbol_where(symp, &file, &line)) {
    if (left != nullptr)
      korvo_bad_where(file, line, _("invalid operands (%s and %s sections) for `%s'"),
                      seg_left->name, seg_right->name, opname);
    else
      korvo_bad_where(file, line, _("invalid operand (%s section) for `%s'"), seg_right->name,
                      opname);
  } else {
    const char* sname = S_GET_NAME(symp);
    if (left != nullptr)
      korvo_bad(_("invalid operands (%s and %s sections) for `%s' when setting `%s'"),
                seg_left->name, seg_right->name, opname, sname);
    else
      korvo_bad(_("invalid operand (%s section) for `%s' when setting `%s'"), seg_right->name,
                opname, sname);
  }
}
