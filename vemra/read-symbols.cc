// The directives that define and mark symbols, set the logical source
// position, stop or report, switch modes and record object attributes.
//
// Redefinition follows one rule throughout: a volatile symbol (one made by
// "set" or "=") is replaced by a fresh clone, so that expressions read
// earlier keep the value they saw; any other defined symbol refuses.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libiberty/libiberty.h>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-data.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/depend.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/listing.h"
#include "vemra/macro.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

// The common block that s_mri_common opened last, or null. While it is set, s_space outside the
// absolute section adds a constant count to its value instead of making a fragment.
asm_symbol* mri_common_symbol;

namespace {

// The vendor of "gnu_attribute".
constexpr int obj_attr_gnu = 1;
constexpr int attr_type_int = 1;
constexpr int attr_type_string = 2;

void set_elf_size(asm_symbol* symbol, uint64_t size) {
  elf_symbol_of(symbol_get_obxsym(symbol))->internal.st_size = size;
}

}  // namespace

// Reads a comma and an alignment. With in_bytes set, 16 returns 4; without it, the operand is
// returned as written. A result of -1 means that the error has been reported and the rest of the
// line dropped.
int64_t parse_align(int in_bytes) {
  skip_blank();
  if (*input_line_pointer != ',') {
    korvo_bad(_("expected alignment after size"));
    ignore_rest_of_line();
    return -1;
  }
  input_line_pointer++;
  skip_blank();
  asm_expr exp;
  uint64_t align = static_cast<uint64_t>(get_absolute_expr(&exp));
  if (exp.op == OP_ABSENT) {
    korvo_bad(_("expected alignment after size"));
    ignore_rest_of_line();
    return -1;
  }
  if (!exp.unsigned_flag) {
    korvo_warn(_("alignment negative; 0 assumed"));
    align = 0;
  }
  // Halving stops at the lowest set bit, so 0 must stay out of the loop. 24 halves three times to
  // 3, which is not 1, and is refused.
  if (in_bytes && align != 0) {
    unsigned power = 0;
    while ((align & 1) == 0) {
      align >>= 1;
      power++;
    }
    if (align != 1) {
      korvo_bad(_("alignment not a power of 2"));
      ignore_rest_of_line();
      return -1;
    }
    align = power;
  }
  return static_cast<int64_t>(align);
}

// Places the symbol in subsection 1 of the bss section and reserves size bytes from there;
// alignment is an exponent, so 3 means 8 bytes. The section in use on entry is put back at the
// end, so that the statements after the directive still go where they did before.
void bss_alloc(asm_symbol* symbol, uint64_t size, unsigned alignment) {
  obx_section* const old_seg = now_seg;
  const int old_subseg = now_subseg;
  subseg_set(bss_section, 1);
  if (alignment != 0) {
    record_alignment(bss_section, static_cast<int>(alignment));
    frag_align(static_cast<int>(alignment), 0, 0);
  }
  // The fragment of an earlier bss placement lets go of the symbol before the symbol moves to a
  // new one.
  if (S_GET_SEGMENT(symbol) == bss_section) symbol_get_frag(symbol)->symbol = nullptr;
  symbol_set_frag(symbol, frag_now);
  S_SET_VALUE(symbol, frag_now_fix());
  // An org to symbol + size does the reserving: a symbol at 8 with size 12 moves the counter to
  // 20.
  char* p = frag_var(FRAG_ORG, 1, 1, 0, symbol, static_cast<int64_t>(size), nullptr);
  *p = 0;
  set_elf_size(symbol, size);
  S_SET_SEGMENT(symbol, bss_section);
  subseg_set(old_seg, old_subseg);
}

// Shared body of the directives that read a name and a size. extra_parser, when given, places the
// symbol and may read more operands, so the end of the line is checked only after it. Without one
// the symbol becomes an external common symbol. The result is null when the name or size is
// unusable, the symbol is already defined or extra_parser fails.
asm_symbol* s_comm_internal(int argument,
                            asm_symbol* (*extra_parser)(int, asm_symbol*, uint64_t)) {
  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  asm_symbol* symbol = nullptr;
  char* name = read_symbol_name();
  if (name != nullptr) {
    if (*input_line_pointer == ',') input_line_pointer++;
    asm_expr exp;
    const int64_t temp = get_absolute_expr(&exp);
    // Shifting 2 by one bit less avoids a shift by 64, which is undefined. With 32 address bits
    // the mask is 0xffffffff; with 64, 2 << 63 wraps to 0 and taking away 1 sets all bits.
    const uint64_t mask = (uint64_t{2} << (obx_arch_bits_per_address(stdoutput) - 1)) - 1;
    uint64_t size = static_cast<uint64_t>(temp) & mask;
    if (exp.op == OP_ABSENT) {
      korvo_bad(_("missing size expression"));
      ignore_rest_of_line();
    } else if (size != static_cast<uint64_t>(temp) || !exp.unsigned_flag) {
      korvo_warn(_("size (%ld) out of range, ignored"), static_cast<long>(temp));
      ignore_rest_of_line();
    } else {
      symbol = symbol_find_or_make(name);
      if ((S_IS_DEFINED(symbol) || symbol_equated_p(symbol)) && !S_IS_COMMON(symbol)) {
        if (!S_IS_VOLATILE(symbol)) {
          korvo_bad(_("symbol `%s' is already defined"), name);
          ignore_rest_of_line();
          symbol = nullptr;
        } else {
          symbol = symbol_clone(symbol, 1);
          // The old definition is wiped from the clone so that the value read below is 0 and the
          // new size is accepted.
          S_SET_SEGMENT(symbol, obx_und_section_ptr);
          S_SET_VALUE(symbol, 0);
          symbol_set_frag(symbol, &zero_address_frag);
          S_CLEAR_VOLATILE(symbol);
        }
      }
      if (symbol != nullptr) {
        // A common symbol keeps its size as its value, and the first size stays: `.comm x, 8`
        // followed by `.comm x, 16` warns and leaves 8.
        const uint64_t old = S_GET_VALUE(symbol);
        if (old == 0) {
          size = static_cast<uint64_t>(temp);
        } else {
          if (old != static_cast<uint64_t>(temp))
            korvo_warn(_("size of \"%s\" is already %ld; not changing to %ld"), name,
                       static_cast<long>(old), static_cast<long>(temp));
          size = old;
        }
        if (extra_parser != nullptr) {
          symbol = extra_parser(argument, symbol, size);
        } else {
          S_SET_VALUE(symbol, size);
          S_SET_EXTERNAL(symbol);
          S_SET_SEGMENT(symbol, obx_com_section_ptr);
        }
        demand_empty_rest_of_line();
      }
    }
    free(name);
  }
  if (flag_mri) mri_comment_end(stop, stopc);
  return symbol;
}

// needs_alignment is 0 for no operand, 1 for one given as a power and 2 for one given in bytes;
// less 1, it is the in_bytes flag of parse_align.
asm_symbol* s_lcomm_internal(int needs_alignment, asm_symbol* symbol, uint64_t size) {
  int64_t align;
  if (needs_alignment != 0) {
    align = parse_align(needs_alignment - 1);
    if (align == -1) return nullptr;
  } else {
    // The default follows the size: 8 bytes or more get power 3, 4 to 7 get 2, 2 or 3 get 1, and
    // less gets 0.
    align = size >= 8 ? 3 : size >= 4 ? 2 : size >= 2 ? 1 : 0;
  }
  bss_alloc(symbol, size, static_cast<unsigned>(align));
  return symbol;
}

void s_abort(int) { korvo_fatal(_(".abort detected.  Abandoning ship.")); }

void s_altmacro(int on) {
  demand_empty_rest_of_line();
  macro_set_alternate(on);
}

void s_comm(int argument) { s_comm_internal(argument, nullptr); }

void s_lcomm(int needs_alignment) { s_comm_internal(needs_alignment, s_lcomm_internal); }

void s_lcomm_bytes(int needs_alignment) {
  // Doubling turns 1 into 2, the form in bytes, and leaves 0 as it is.
  s_comm_internal(needs_alignment * 2, s_lcomm_internal);
}

void s_mri_common(int) {
  if (!flag_mri) {
    s_comm(0);
    return;
  }
  char* stop = nullptr;
  char stopc = 0;
  stop = mri_comment_field(&stopc);
  skip_blank();

  char* name = input_line_pointer;
  char* alc = nullptr;
  if (!isdigit(static_cast<unsigned char>(*name))) {
    const char c = get_symbol_end();
    name = xstrdup(name);
    *input_line_pointer = c;
  } else {
    while (isdigit(static_cast<unsigned char>(*input_line_pointer))) input_line_pointer++;
    // A number is joined to the line's label to form the name: 12 on a line labelled foo gives
    // 12foo. Both branches leave name on the heap, so one free serves them.
    const size_t digits = static_cast<size_t>(input_line_pointer - name);
    const char* label = line_label != nullptr ? S_GET_NAME(line_label) : "";
    alc = static_cast<char*>(xmalloc(digits + strlen(label) + 1));
    memcpy(alc, name, digits);
    strcpy(alc + digits, label);
    name = alc;
  }

  asm_symbol* sym = symbol_find_or_make(name);
  int64_t align = 0;
  if (*input_line_pointer == ',') {
    input_line_pointer++;
    align = get_absolute_expression();
  }

  if (S_IS_DEFINED(sym) && !S_IS_COMMON(sym)) {
    korvo_bad(_("symbol `%s' is already defined"), S_GET_NAME(sym));
    ignore_rest_of_line();
    mri_comment_end(stop, stopc);
    free(name);
    return;
  }

  S_SET_EXTERNAL(sym);
  S_SET_SEGMENT(sym, obx_com_section_ptr);
  mri_common_symbol = sym;
  // An ELF common symbol keeps its alignment where a defined one keeps its value.
  if (align != 0) elf_symbol_of(symbol_get_obxsym(sym))->internal.st_value = static_cast<uint64_t>(align);

  // The label becomes an alias for the block, worth sym + 0, rather than an address in the current
  // section.
  if (line_label != nullptr) {
    asm_expr exp{};
    exp.op = OP_SYMBOL;
    exp.add_symbol = sym;
    exp.add_number = 0;
    symbol_set_value_expression(line_label, &exp);
    symbol_set_frag(line_label, &zero_address_frag);
    S_SET_SEGMENT(line_label, expr_section);
  }

  // The type and hardware-type operands are not used.
  for (int i = 0; i < 2; i++)
    if (*input_line_pointer == ',') input_line_pointer += input_line_pointer[1] != '\0' ? 2 : 1;

  demand_empty_rest_of_line();
  mri_comment_end(stop, stopc);
  free(name);
}

void s_globl(int) {
  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);
  char c;
  do {
    char* name = read_symbol_name();
    if (name == nullptr) {
      if (flag_mri) mri_comment_end(stop, stopc);
      return;
    }
    S_SET_EXTERNAL(symbol_find_or_make(name));
    free(name);
    skip_blank();
    c = *input_line_pointer;
    if (c == ',') {
      input_line_pointer++;
      skip_blank();
      // A comma at the end of the list is accepted: `a, b,` leaves the loop through the newline
      // put in c.
      if (is_end_of_statement_char(*input_line_pointer)) c = '\n';
    }
  } while (c == ',');
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

void set_zero_frag(asm_symbol* symbol) {
  if (symbol_get_frag(symbol)->kind != FRAG_DUMMY) symbol_set_frag(symbol, &zero_address_frag);
}

// Assigns the expression at input_line_pointer to the name. Mode 0 makes a volatile symbol that
// may be assigned again; the other modes refuse a symbol that is already defined, and a negative
// one also marks the symbol with S_SET_FORWARD_REF.
void assign_symbol(char* name, int mode) {
  if (name[0] == '.' && name[1] == '\0') {
    // ". = expression" moves the location counter, as .org does.
    asm_expr exp;
    obx_section* section = get_known_segmented_expression(&exp);
    if (!need_pass_2) do_org(section, &exp, 0);
    return;
  }

  asm_symbol* symbol = symbol_find(name);
  if (symbol == nullptr && (symbol = md_undefined_symbol(name)) == nullptr) {
    symbol = symbol_find_or_make(name);
    if ((listing & LISTING_SYMBOLS) != 0) {
      // The symbol listing finds the line of the assignment through a
      // fragment of its own, in no chain.
      auto* dummy = static_cast<asm_frag*>(xcalloc(1, sizeof(asm_frag)));
      dummy->list_entry = listing_tail;
      dummy->symbol = symbol;
      symbol_set_frag(symbol, dummy);
    }
  }

  if (S_IS_DEFINED(symbol) || symbol_equated_p(symbol)) {
    // Mode 0 on a volatile symbol passes and gets a clone. Other pairs are errors unless
    // S_CAN_BE_REDEFINED holds. After an error the assignment goes on with a clone, so the
    // expression is still read and the earlier definition is not overwritten.
    if ((mode != 0 || !S_IS_VOLATILE(symbol)) && !S_CAN_BE_REDEFINED(symbol)) {
      korvo_bad(_("symbol `%s' is already defined"), name);
      symbol = symbol_clone(symbol, 0);
      S_CLEAR_VOLATILE(symbol);
    } else if (S_IS_VOLATILE(symbol)) {
      symbol = symbol_clone(symbol, 1);
    }
  }

  if (mode == 0)
    S_SET_VOLATILE(symbol);
  else if (mode < 0)
    S_SET_FORWARD_REF(symbol);
  pseudo_set(symbol);
}

// Entered with input_line_pointer on the first character of the operator, which is skipped unseen.
// A second `=` is skipped too, and a third only for a negative kind.
void equals(char* name, int kind) {
  input_line_pointer++;
  if (*input_line_pointer == '=') input_line_pointer++;
  if (kind < 0 && *input_line_pointer == '=') input_line_pointer++;
  skip_whitespace();

  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);
  // Kind and mode are numbered differently: kind 0 becomes mode 1, a positive kind mode 0 and a
  // negative kind mode -1.
  assign_symbol(name, kind >= 0 ? (kind == 0 ? 1 : 0) : -1);
  if (flag_mri) {
    demand_empty_rest_of_line();
    mri_comment_end(stop, stopc);
  }
}

void s_set(int mode) {
  char* name = read_symbol_name();
  if (name == nullptr) return;
  if (*input_line_pointer != ',') {
    korvo_bad(_("expected comma after \"%s\""), name);
    ignore_rest_of_line();
    free(name);
    return;
  }
  input_line_pointer++;
  assign_symbol(name, mode);
  demand_empty_rest_of_line();
  free(name);
}

void s_lsym(int) {
  char* name = read_symbol_name();
  if (name == nullptr) return;
  if (*input_line_pointer != ',') {
    korvo_bad(_("expected comma after \"%s\""), name);
    ignore_rest_of_line();
    free(name);
    return;
  }
  input_line_pointer++;
  asm_expr exp;
  expr(0, &exp, EXPR_MODE_EVALUATE);
  if (exp.op != OP_CONSTANT && exp.op != OP_REGISTER) {
    korvo_bad(_("bad expression"));
    ignore_rest_of_line();
    free(name);
    return;
  }
  asm_symbol* symbol = symbol_find_or_make(name);
  // A symbol that already has a section is refused, a volatile one too; unlike in assign_symbol,
  // no clone is made.
  if (S_GET_SEGMENT(symbol) == obx_und_section_ptr) {
    S_SET_SEGMENT(symbol, exp.op == OP_CONSTANT ? obx_abs_section_ptr : reg_section);
    S_SET_VALUE(symbol, static_cast<uint64_t>(exp.add_number));
  } else {
    korvo_bad(_("symbol `%s' is already defined"), name);
  }
  demand_empty_rest_of_line();
  free(name);
}

// Makes the first name an alias that stands for the second. An alias holds a plain expression,
// target + 0, and the mark of S_SET_WEAKREFR, which is the form the loop check below relies on
// when it follows aliases of aliases.
void s_weakref(int) {
  char* name = read_symbol_name();
  if (name == nullptr) return;
  asm_symbol* alias = symbol_find_or_make(name);
  if (S_IS_DEFINED(alias) || symbol_equated_p(alias)) {
    if (!S_IS_VOLATILE(alias)) {
      korvo_bad(_("symbol `%s' is already defined"), name);
      ignore_rest_of_line();
      free(name);
      return;
    }
    alias = symbol_clone(alias, 1);
    S_CLEAR_VOLATILE(alias);
  }
  skip_blank();
  if (*input_line_pointer != ',') {
    korvo_bad(_("expected comma after \"%s\""), name);
    ignore_rest_of_line();
    free(name);
    return;
  }
  input_line_pointer++;
  skip_blank();
  free(name);

  name = read_symbol_name();
  if (name == nullptr) return;
  asm_symbol* target = symbol_find_noref(name, 1);
  if (target == nullptr) target = md_undefined_symbol(name);
  if (target == nullptr) {
    target = symbol_find_or_make(name);
    S_SET_WEAKREFD(target);
  } else {
    asm_symbol* s = target;
    // Follows the chain to a symbol that is no weakref alias, or to alias itself, which would
    // close a ring. With a already standing for b, `.weakref b, a` gets from a to b and is refused
    // as `b => a => b`.
    while (S_IS_WEAKREFR(s) && s != alias) {
      asm_expr* e = symbol_get_value_expression(s);
      vemra_assert(e->op == OP_SYMBOL && e->add_number == 0, VEMRA_SOURCE_ROOT "read");
      s = e->add_symbol;
    }
    if (s == alias) {
      std::string chain = S_GET_NAME(alias);
      for (s = target; s != alias; s = symbol_get_value_expression(s)->add_symbol)
        chain += std::string(" => ") + S_GET_NAME(s);
      chain += std::string(" => ") + S_GET_NAME(alias);
      korvo_bad(_("%s: would close weakref loop: %s"), S_GET_NAME(alias), chain.c_str());
      free(name);
      ignore_rest_of_line();
      return;
    }
  }

  asm_expr exp{};
  exp.op = OP_SYMBOL;
  exp.add_symbol = target;
  S_SET_SEGMENT(alias, obx_und_section_ptr);
  symbol_set_value_expression(alias, &exp);
  symbol_set_frag(alias, &zero_address_frag);
  S_SET_WEAKREFR(alias);
  demand_empty_rest_of_line();
  free(name);
}

void s_app_file_string(char* name, int appfile) {
  register_dependency(name);
  elf_file_symbol(name, appfile);
}

void s_app_file(int appfile) {
  int length;
  char* name = demand_copy_string(&length);
  if (name == nullptr) return;
  const bool changed = new_logical_line_flags(name, -1, 1) != 0;
  demand_empty_rest_of_line();
  // With appfile set, a name that changes nothing is not recorded again; with 0, it is recorded
  // each time.
  if (!(appfile && !changed)) s_app_file_string(name, appfile);
}

int get_linefile_number(int64_t* value) {
  skip_blank();
  if (*input_line_pointer < '0' || *input_line_pointer > '9') return 0;
  *value = get_absolute_expression();
  return 1;
}

// With appline nonzero the operand is a line number alone. With 0 the form is a number, a quoted
// file name and flags; there, a line without a file name, or with other text after the flags, is
// dropped and leaves the position as it was.
void s_app_line(int appline) {
  int64_t given;
  if (appline) {
    given = get_absolute_expression();
  } else if (!get_linefile_number(&given)) {
    ignore_rest_of_line();
    return;
  }

  char* file = nullptr;
  if (given < 0) {
    korvo_warn(_("line numbers must be positive; line number %d rejected"),
               static_cast<int>(given));
  } else {
    // The number is that of the next line.
    const int line = static_cast<int>(given - 1);
    int flags = 0;
    if (!appline) {
      skip_blank();
      int length;
      if (*input_line_pointer == '"') file = demand_copy_string(&length);
      if (file != nullptr) {
        int64_t flag;
        while (get_linefile_number(&flag)) {
          switch (flag) {
            // Flag 1 sets the value 2 and flag 2 the value 4. The first one wins: 1 followed by 2
            // warns and leaves 2, while 1 given twice is accepted.
            case 1:
            case 2:
              // Entering and returning to a file cannot both hold.
              if (flags != 0 && flags != (1 << flag))
                korvo_warn(_("incompatible flag %i in line directive"), static_cast<int>(flag));
              else
                flags |= 1 << flag;
              break;
            case 3:
            case 4:
              break;
            default:
              korvo_warn(_("unsupported flag %i in line directive"), static_cast<int>(flag));
              break;
          }
        }
        if (!is_end_of_statement_char(*input_line_pointer)) file = nullptr;
      }
    }
    if (appline || file != nullptr) new_logical_line_flags(file, line, flags);
  }

  if (appline || file != nullptr)
    demand_empty_rest_of_line();
  else
    ignore_rest_of_line();
}

void s_end(int) {
  if (flag_mri) {
    skip_blank();
    // In MRI mode `*` and `!` begin a comment, so they are not taken for a start address.
    if (!is_end_of_statement_char(*input_line_pointer) && *input_line_pointer != '*' &&
        *input_line_pointer != '!')
      korvo_warn(_("start address not supported"));
  }
}

void s_err(int) {
  korvo_bad(_(".err encountered"));
  demand_empty_rest_of_line();
}

void s_errwarn(int error) {
  const char* message;
  if (is_it_end_of_statement()) {
    message = error ? _(".error directive invoked in source file")
                    : _(".warning directive invoked in source file");
  } else {
    if (*input_line_pointer != '"') {
      korvo_bad(_("%s argument must be a string"), error ? ".error" : ".warning");
      ignore_rest_of_line();
      return;
    }
    int length;
    message = demand_copy_C_string(&length);
    if (message == nullptr) return;
  }
  // The text is passed as an argument to "%s" because it may hold percent signs of its own.
  if (error)
    korvo_bad("%s", message);
  else
    korvo_warn("%s", message);
  demand_empty_rest_of_line();
}

void s_fail(int) {
  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);
  const int64_t value = get_absolute_expression();
  // 500 is the lowest value that only warns; 499 and below, negative ones included, are errors.
  if (value >= 500)
    korvo_warn(_(".fail %ld encountered"), static_cast<long>(value));
  else
    korvo_bad(_(".fail %ld encountered"), static_cast<long>(value));
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

void s_print(int) {
  int length;
  const char* s = demand_copy_C_string(&length);
  if (s != nullptr) printf("%s\n", s);
  demand_empty_rest_of_line();
}

void s_mri(int) {
  // The flag is stored before macro_mri_mode and expr_set_precedence run, and the rest of this
  // line is checked in the new mode.
  flag_mri = get_absolute_expression() != 0 ? 1 : 0;
  macro_mri_mode(flag_mri);
  expr_set_precedence();
  demand_empty_rest_of_line();
}

void s_gnu_attribute(int) { s_vendor_attribute(obj_attr_gnu); }

// Reads a tag and the operands its type calls for, stores them as an attribute of the output file
// and returns the tag. Failures return 0 with nothing stored.
unsigned s_vendor_attribute(int vendor) {
  skip_blank();
  unsigned tag;
  asm_expr exp;
  if (isdigit(static_cast<unsigned char>(*input_line_pointer))) {
    expr(0, &exp, EXPR_MODE_NORMAL);
    if (exp.op != OP_CONSTANT) {
      korvo_bad(_("expected numeric constant"));
      ignore_rest_of_line();
      return 0;
    }
    tag = static_cast<unsigned>(exp.add_number);
  } else {
    const char* start = input_line_pointer;
    while (isalnum(static_cast<unsigned char>(*input_line_pointer)) || *input_line_pointer == '_')
      input_line_pointer++;
    if (input_line_pointer == start) {
      korvo_bad(_("expected <tag> , <value>"));
      ignore_rest_of_line();
      return 0;
    }
    // This target knows no attribute names.
    char* name = xstrndup(start, static_cast<size_t>(input_line_pointer - start));
    korvo_bad(_("Attribute name not recognised: %s"), name);
    free(name);
    ignore_rest_of_line();
    return 0;
  }

  // The type decides what follows the tag: a number, a string, or a number, a comma and a string.
  // Operands are therefore read only once it is known.
  const int type = _obx_elf_obj_attrs_arg_type(stdoutput, vendor, tag);
  if (skip_past_char(&input_line_pointer, ',') == -1) {
    korvo_bad(_("expected <tag> , <value>"));
    ignore_rest_of_line();
    return 0;
  }
  unsigned value = 0;
  if ((type & attr_type_int) != 0) {
    expr(0, &exp, EXPR_MODE_NORMAL);
    if (exp.op != OP_CONSTANT) {
      korvo_bad(_("expected numeric constant"));
      ignore_rest_of_line();
      return 0;
    }
    value = static_cast<unsigned>(exp.add_number);
  }
  if ((type & (attr_type_int | attr_type_string)) == (attr_type_int | attr_type_string) &&
      skip_past_char(&input_line_pointer, ',') == -1) {
    korvo_bad(_("expected comma"));
    ignore_rest_of_line();
    return 0;
  }
  const char* text = nullptr;
  if ((type & attr_type_string) != 0) {
    skip_blank();
    if (*input_line_pointer != '"') {
      korvo_bad(_("bad string constant"));
      ignore_rest_of_line();
      return 0;
    }
    int length;
    text = demand_copy_C_string(&length);
    if (text == nullptr) return 0;
  }

  switch (type & (attr_type_int | attr_type_string)) {
    case attr_type_int | attr_type_string:
      obx_elf_add_obj_attr_int_string(stdoutput, vendor, tag, value, text);
      break;
    case attr_type_string:
      obx_elf_add_obj_attr_string(stdoutput, vendor, tag, text);
      break;
    // Also takes a type with neither bit, which is stored as 0 since no number was read.
    default:
      obx_elf_add_obj_attr_int(stdoutput, vendor, tag, value);
      break;
  }
  demand_empty_rest_of_line();
  return tag;
}
