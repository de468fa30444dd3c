// The directives that align, switch sections, move the location counter,
// reserve space and fill.
//
// Alignments, org and symbolic space sizes become variable fragments that
// relaxation sizes once addresses are known; constant space and fills are
// fill fragments whose unit repeats, so that a large .space costs one unit
// of memory, not its size.

#include <cstring>

#include "obx/core/archinfo.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"
#include "vemra/config/obj-elf.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

namespace {

// Number of trailing zero bits; the value must not be 0.
unsigned trailing_zeros(uint64_t v) {
  // For 12 the result is 2 and 12 >> 2 leaves 3, which is how s_align spots a value that is no
  // power of two. A zero would never leave the loop.
  unsigned n = 0;
  while ((v & 1) == 0) {
    v >>= 1;
    n++;
  }
  return n;
}

// argument carries two things. Zero or above, it is the alignment used when the line has no
// operand; below zero, it asks for a fill pattern -argument bytes wide. With bytes set, the
// alignment counts bytes and is turned into a power before do_align sees it.
void s_align(int argument, bool bytes) {
  const unsigned limit = obx_arch_bits_per_address(stdoutput) - 1;
  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  uint64_t align;
  if (is_end_of_statement_char(*input_line_pointer)) {
    align = argument < 0 ? 0 : static_cast<uint64_t>(argument);
  } else {
    // The cast makes a negative operand a huge value, so in the power form it ends at the limit
    // below and not as a negative power.
    align = static_cast<uint64_t>(get_absolute_expression());
    skip_blank();
  }
  if (bytes && align != 0) {
    const unsigned power = trailing_zeros(align);
    if ((align >> power) != 1) korvo_bad(_("alignment not a power of 2"));
    align = power;
  }
  if (align > limit) {
    korvo_warn(_("alignment too large: %u assumed"), limit);
    align = limit;
  }

  bool has_fill = false;
  int64_t fill = 0;
  int64_t max = 0;
  if (*input_line_pointer == ',') {
    input_line_pointer++;
    // In `.balign 4,,2` the fill is empty: has_fill stays false and the 2 is taken as the most
    // bytes to skip.
    if (*input_line_pointer != ',') {
      fill = get_absolute_expression();
      skip_blank();
      has_fill = true;
    }
    if (*input_line_pointer == ',') {
      input_line_pointer++;
      max = get_absolute_expression();
    }
  }

  const int power = static_cast<int>(align);
  if (!has_fill) {
    if (argument < 0) korvo_warn(_("expected fill pattern missing"));
    do_align(power, nullptr, 0, static_cast<int>(max));
  } else {
    // The pattern buffer holds 8 bytes, so argument must not be below -8.
    const int length = argument < 0 ? -argument : 1;
    char pattern[8];
    if (length == 1)
      pattern[0] = static_cast<char>(fill);
    else
      md_number_to_chars(pattern, static_cast<uint64_t>(fill), length);
    do_align(power, pattern, length, static_cast<int>(max));
  }

  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

// Wraps the count, times the unit size, in an expression symbol whose value can wait until the
// symbols in it are known. A size of 1 needs no product.
asm_symbol* size_times_count(asm_expr* count, int64_t size) {
  if (size != 1) {
    asm_expr unit{};
    unit.op = OP_CONSTANT;
    unit.add_number = size;
    asm_expr product{};
    product.op = OP_MULTIPLY;
    product.add_symbol = make_expr_symbol(count);
    product.op_symbol = make_expr_symbol(&unit);
    return make_expr_symbol(&product);
  }
  return make_expr_symbol(count);
}

}  // namespace

// The fragment is skipped for power 0 and when a second pass is due, but the alignment is recorded
// in both cases. A null fill means code padding in text and zeros elsewhere.
void do_align(int power, const char* fill, int length, int max_skip) {
  if (now_seg == obx_abs_section_ptr) {
    if (fill != nullptr)
      for (int i = 0; i < length; i++)
        if (fill[i] != '\0') {
          korvo_warn(_("ignoring fill value in absolute section"));
          break;
        }
    fill = nullptr;
    length = 0;
  }
  if (power != 0 && !need_pass_2) {
    if (fill == nullptr) {
      if (subseg_text_p(now_seg))
        frag_align_code(power, max_skip);
      else
        frag_align(power, 0, max_skip);
    } else if (length <= 1) {
      frag_align(power, *fill, max_skip);
    } else {
      frag_align_pattern(power, fill, length, max_skip);
    }
  }
  record_alignment(now_seg, power);
}

// Moves the location counter for `.org` and for `. = expression`. The target must lie in the
// current section, be absolute or be an expression still to be settled; otherwise nothing moves.
void do_org(obx_section* section, asm_expr* exp, int fill) {
  if (section != now_seg && section != obx_abs_section_ptr && section != expr_section) {
    korvo_bad(_("invalid segment \"%s\""), section->name);
    return;
  }
  if (now_seg == obx_abs_section_ptr) {
    if (fill != 0) korvo_warn(_("ignoring fill value in absolute section"));
    if (exp->op != OP_CONSTANT) {
      korvo_bad(_("only constant offsets supported in absolute section"));
      // After the error the offset restarts from 0, not from whatever number the expression held.
      exp->add_number = 0;
    }
    abs_section_offset = exp->add_number;
    return;
  }
  asm_symbol* sym = exp->add_symbol;
  int64_t offset = exp->add_number;
  // A symbol plus offset goes into the fragment as it is. Anything more complex becomes a single
  // expression symbol with offset 0, because frag_var takes one symbol and one number.
  if (exp->op != OP_CONSTANT && exp->op != OP_SYMBOL) {
    sym = make_expr_symbol(exp);
    offset = 0;
  }
  char* p = frag_var(FRAG_ORG, 1, 1, 0, sym, offset, nullptr);
  *p = static_cast<char>(fill);
}

void s_align_ptwo(int argument) { s_align(argument, false); }

void s_align_bytes(int argument) { s_align(argument, true); }

void s_data(int) {
  int64_t subsection = get_absolute_expression();
  obx_section* section = data_section;
  if (flag_readonly_data_in_text) {
    section = text_section;
    // With data placed in text, `.data 2` becomes text subsection 1002, which keeps it apart from
    // `.text` subsections numbered below 1000.
    subsection += 1000;
  }
  subseg_set(section, static_cast<int>(subsection));
  demand_empty_rest_of_line();
}

void s_text(int) {
  const int64_t subsection = get_absolute_expression();
  subseg_set(text_section, static_cast<int>(subsection));
  demand_empty_rest_of_line();
}

void s_struct(int) {
  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);
  abs_section_offset = get_absolute_expression();
  obj_elf_section_change_hook();
  subseg_set(obx_abs_section_ptr, 0);
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

void s_org(int) {
  asm_expr exp;
  obx_section* section = get_known_segmented_expression(&exp);
  int64_t fill = 0;
  if (*input_line_pointer == ',') {
    input_line_pointer++;
    fill = get_absolute_expression();
  }
  if (!need_pass_2) do_org(section, &exp, static_cast<int>(fill));
  demand_empty_rest_of_line();
}

void s_fill(int) {
  asm_expr repeat;
  get_known_segmented_expression(&repeat);
  int64_t size = 1;
  int64_t value = 0;
  if (*input_line_pointer == ',') {
    input_line_pointer++;
    size = get_absolute_expression();
    if (*input_line_pointer == ',') {
      input_line_pointer++;
      value = get_absolute_expression();
    }
  }

  if (size > 8) {
    korvo_warn(_(".fill size clamped to %d"), 8);
    size = 8;
  }
  // Size 0 stands for emitting nothing from here on. A repeat of 0 gets there without a warning, a
  // negative one with it.
  if (size < 0) {
    korvo_warn(_("size negative; .fill ignored"));
    size = 0;
  } else if (repeat.op == OP_CONSTANT && repeat.add_number <= 0) {
    if (repeat.add_number < 0) korvo_warn(_("repeat < 0; .fill ignored"));
    size = 0;
  }

  if (size != 0 && !need_pass_2) {
    char* p;
    // The two fragments count differently: FRAG_FILL takes the number of units, FRAG_SPACE the
    // number of bytes, hence size_times_count. For `.fill 2, 8` the fill fragment stores one
    // 8-byte unit and the number 2.
    if (repeat.op == OP_CONSTANT) {
      p = frag_var(FRAG_FILL, static_cast<uint64_t>(size), size, 0, nullptr, repeat.add_number,
                   nullptr);
    } else {
      p = frag_var(FRAG_SPACE, static_cast<uint64_t>(size), size, 0, size_times_count(&repeat, size),
                   0, nullptr);
    }
    // `.fill 1, 9, 1` is clamped to 8 bytes; the number fills the first four as 00 00 00 01 and
    // this memset supplies the zeros after it.
    memset(p, 0, static_cast<size_t>(size));
    // The value is never wider than 4 bytes; larger units are zero after it.
    md_number_to_chars(p, static_cast<uint64_t>(value), size > 4 ? 4 : static_cast<int>(size));
  }
  demand_empty_rest_of_line();
}

// A unit of 0 or 1 counts bytes; a larger one multiplies a constant count, so `.ds.w 3` with unit
// 2 reserves 6. A fill that fits one byte goes into a repeating fragment; other fills are written
// out unit by unit.
void s_space(int unit) {
  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  int64_t bytes = unit;
  asm_expr count;
  expr(0, &count, EXPR_MODE_NORMAL);
  skip_blank();
  asm_expr fill{};
  if (*input_line_pointer == ',') {
    input_line_pointer++;
    expr(0, &fill, EXPR_MODE_NORMAL);
  } else {
    fill.op = OP_CONSTANT;
    fill.add_number = 0;
  }

  char* p = nullptr;
  // The range takes a byte written as signed or unsigned, so -1 and 0xff both pass. `.ds.w 1,
  // 0x102` comes this way because its fill exceeds a byte, and gives 01 02.
  if (fill.op != OP_CONSTANT || fill.add_number < -0x80 || fill.add_number > 0xff ||
      (unit > 1 && fill.add_number != 0)) {
    resolve_expression(&count);
    if (count.op != OP_CONSTANT) {
      korvo_bad(_("unsupported variable size or fill value"));
    } else {
      const int width = unit == 0 ? 1 : unit;
      bytes = static_cast<int64_t>(static_cast<uint64_t>(width) *
                                   static_cast<uint64_t>(count.add_number));
      for (int64_t i = 0; i < count.add_number; i++) {
        asm_expr copy = fill;
        emit_expr(&copy, static_cast<unsigned>(width));
      }
    }
  } else {
    // An absolute offset or a common size is updated at once, with no fragment to hold a pending
    // count.
    if (now_seg == obx_abs_section_ptr || mri_common_symbol != nullptr) resolve_expression(&count);
    if (count.op == OP_CONSTANT) {
      uint64_t repeat = static_cast<uint64_t>(count.add_number);
      if (unit != 0) repeat *= static_cast<uint64_t>(unit);
      const int64_t signed_repeat = static_cast<int64_t>(repeat);
      bytes = signed_repeat;
      // Zero and negative counts share one warning outside MRI mode; in MRI mode zero is silent.
      if (signed_repeat <= 0) {
        if (!flag_mri)
          korvo_warn(_(".space repeat count is zero, ignored"));
        else if (signed_repeat < 0)
          korvo_warn(_(".space repeat count is negative, ignored"));
      } else if (now_seg == obx_abs_section_ptr) {
        // After `.struct 8`, `.space 4` moves the offset to 12 and no bytes are stored.
        abs_section_offset = static_cast<int64_t>(static_cast<uint64_t>(abs_section_offset) + repeat);
      } else if (mri_common_symbol != nullptr) {
        S_SET_VALUE(mri_common_symbol, S_GET_VALUE(mri_common_symbol) + repeat);
      } else if (!need_pass_2) {
        p = frag_var(FRAG_FILL, 1, 1, 0, nullptr, signed_repeat, nullptr);
      }
    } else {
      if (now_seg == obx_abs_section_ptr) {
        korvo_bad(_("space allocation too complex in absolute section"));
        // Once the error is out, the section changes so that the fragment below has a real one to
        // go into.
        subseg_set(text_section, 0);
      }
      if (mri_common_symbol != nullptr) {
        korvo_bad(_("space allocation too complex in common section"));
        mri_common_symbol = nullptr;
      }
      if (!need_pass_2) p = frag_var(FRAG_SPACE, 1, 1, 0, make_expr_symbol(&count), 0, nullptr);
    }
    if (p != nullptr) *p = static_cast<char>(fill.add_number);
  }

  // For a count that never became constant, bytes still holds the unit, so the parity tested is
  // that of the unit.
  if (flag_mri && (bytes & 1) != 0) mri_pending_align = 1;
  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

void s_float_space(int letter) {
  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  int64_t count = get_absolute_expression();
  skip_blank();
  if (*input_line_pointer != ',') {
    korvo_bad(_("missing value"));
    ignore_rest_of_line();
    if (flag_mri) mri_comment_end(stop, stopc);
    return;
  }
  input_line_pointer++;
  skip_blank();
  if (input_line_pointer[0] == '0' && isalpha(static_cast<unsigned char>(input_line_pointer[1])))
    input_line_pointer += 2;

  // One value is converted here and copied count times below. A count of zero or less emits
  // nothing, though the literal is still parsed.
  char bytes[16];
  int length;
  if (input_line_pointer[0] == ':') {
    input_line_pointer++;
    length = hex_float(letter, bytes);
    if (length < 0) {
      ignore_rest_of_line();
      if (flag_mri) mri_comment_end(stop, stopc);
      return;
    }
  } else {
    const char* error = md_atof(letter, bytes, &length);
    if (error != nullptr) {
      korvo_bad(_("bad floating literal: %s"), error);
      ignore_rest_of_line();
      if (flag_mri) mri_comment_end(stop, stopc);
      return;
    }
  }
  while (count-- > 0) memcpy(frag_more(static_cast<uint64_t>(length)), bytes, static_cast<size_t>(length));

  demand_empty_rest_of_line();
  if (flag_mri) mri_comment_end(stop, stopc);
}

void s_linkonce(int) {
  skip_blank();
  uint32_t kind = SEC_LINK_DUPLICATES_DISCARD;
  if (!is_end_of_statement_char(*input_line_pointer)) {
    char* word = input_line_pointer;
    // get_symbol_end cuts the line after the word, so word is a plain string until c is put back,
    // after the comparisons and the warning.
    const char c = get_symbol_end();
    if (strcasecmp(word, "discard") == 0)
      kind = SEC_LINK_DUPLICATES_DISCARD;
    else if (strcasecmp(word, "one_only") == 0)
      kind = SEC_LINK_DUPLICATES_ONE_ONLY;
    else if (strcasecmp(word, "same_size") == 0)
      kind = SEC_LINK_DUPLICATES_SAME_SIZE;
    else if (strcasecmp(word, "same_contents") == 0)
      kind = SEC_LINK_DUPLICATES_SAME_CONTENTS;
    else
      korvo_warn(_("unrecognized .linkonce type `%s'"), word);
    *input_line_pointer = c;
  }

  if ((stdoutput->target->section_flags & SEC_LINK_ONCE) == 0)
    korvo_warn(_(".linkonce is not supported for this object file format"));
  // The kinds share bits, so the old one is cleared first. Adding same_size to a section marked
  // one_only would otherwise read as same_contents.
  const uint32_t flags = (now_seg->flags & ~SEC_LINK_DUPLICATES) | SEC_LINK_ONCE | kind;
  if (!obx_set_section_flags(stdoutput, now_seg, flags))
    korvo_bad(_("obx_set_section_flags: %s"), obx_errmsg(obx_get_error()));
  demand_empty_rest_of_line();
}

void s_mri_sect(char*) {
  korvo_bad("MRI mode not supported for this target");
  ignore_rest_of_line();
}
