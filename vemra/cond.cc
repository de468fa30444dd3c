// Conditional assembly.
//
// Every `if' directive pushes a frame, even inside a skipped branch, so
// that the `endif's of nested conditionals find their own frames; a frame
// opened in a skipped branch, or one whose earlier branch was taken, is a
// dead tree and never takes a branch. The statement reader skips
// statements while the innermost frame is ignoring, except the
// conditional directives themselves, which must run to keep the stack
// right.

#include "vemra/cond.h"

#include <cstring>
#include <strings.h>

#include "vemra/expr.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo.h"
#include "vemra/listing.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/symbols.h"

cond_frame* current_cframe;

namespace {

bool listing_skips_false_conditionals() { return (listing & LISTING_NOCOND) != 0; }

// True for an outermost conditional and for one whose parent is being assembled. Inside a skipped
// branch the listing is already off, and a nested conditional must not switch it.
bool enclosing_is_taken(const cond_frame* frame) {
  return frame->previous == nullptr || !frame->previous->ignoring;
}

// Fills a frame on the caller's stack and links it to the current top, so it must run before
// push_cframe changes that top.
void initialize_cframe(cond_frame* frame) {
  *frame = cond_frame{};
  korvo_where(&frame->if_file, &frame->if_line);
  frame->previous = current_cframe;
  // Copying the parent's skipping state makes it spread inward: whatever is opened within a
  // skipped branch is dead from the start, at any depth.
  frame->dead_tree = current_cframe != nullptr && current_cframe->ignoring;
  frame->macro_nest = macro_nest;
}

// Copies the finished frame onto the obstack. ignoring must be set by then, because it decides
// here whether the listing stops.
void push_cframe(const cond_frame& frame) {
  auto* pushed = static_cast<cond_frame*>(obstack_alloc(&cond_obstack, sizeof(cond_frame)));
  *pushed = frame;
  current_cframe = pushed;
  if (listing_skips_false_conditionals() && pushed->ignoring && enclosing_is_taken(pushed))
    listing_list(2);
}

void pop_cframe() {
  cond_frame* hold = current_cframe;
  // The link has to be read before the frame is released.
  current_cframe = hold->previous;
  // obstack_free also releases whatever was allocated after hold, so frames can be dropped from
  // the top only.
  obstack_free(&cond_obstack, hold);
}

// Tells whether the branch is taken. With OP_GT, for instance, 1 takes it and 0 does not. A code
// outside the six comparisons is an internal error and aborts.
bool compare_with_zero(int code, int64_t value) {
  switch (code) {
    case OP_EQ: return value == 0;
    case OP_NE: return value != 0;
    case OP_LT: return value < 0;
    case OP_LE: return value <= 0;
    case OP_GE: return value >= 0;
    case OP_GT: return value > 0;
    default: korvo_abort(VEMRA_SOURCE_ROOT "cond", __LINE__, "compare_with_zero");
  }
}

// Leaves the cursor on the terminator, not past it, so that demand_empty_rest_of_line can still
// run afterwards.
void skip_to_end_of_statement() {
  while (!is_end_of_statement_char(*input_line_pointer)) ++input_line_pointer;
}

// An MRI-style string: quoted with doubled quotes standing for one (the
// quotes stay), or bare up to the terminator without trailing blanks. A
// quoted string is compacted in place, which never overtakes the cursor.
char* get_mri_string(char terminator, int* length) {
  skip_blank();
  char* ret = input_line_pointer;
  char* s = ret;
  if (*input_line_pointer == '\'') {
    ++s;
    ++input_line_pointer;
    // An unclosed quote ends at the end of the statement. A copied quote ends the string unless
    // another follows, which is then stepped over: 'x''y' is six characters and becomes 'x'y' with
    // length 5.
    while (!is_end_of_statement_char(*input_line_pointer)) {
      *s++ = *input_line_pointer++;
      if (s[-1] == '\'') {
        if (*input_line_pointer != '\'') break;
        ++input_line_pointer;
      }
    }
    // Blanks after the closing quote are passed here so that the caller finds its comma directly
    // under the cursor.
    skip_blank();
  } else {
    while (*input_line_pointer != terminator && !is_end_of_statement_char(*input_line_pointer))
      ++input_line_pointer;
    // Trailing blanks are taken off the length while the cursor stays on the terminator: "abc ,"
    // gives length 3.
    s = input_line_pointer;
    while (s > ret && (s[-1] == ' ' || s[-1] == '\t')) --s;
  }
  *length = static_cast<int>(s - ret);
  // The result points into the input line and has no terminating NUL, so it is usable with its
  // length only.
  return ret;
}

// Lengths are compared first, and two empty strings are equal without calling memcmp, which must
// not be given a null pointer even for zero bytes.
bool same_bytes(const char* a, int alen, const char* b, int blen) {
  return alen == blen && (alen == 0 || memcmp(a, b, static_cast<size_t>(alen)) == 0);
}

// After an else or elseif the listing resumes with a taken branch and
// stops with a skipped one, unless the whole conditional is skipped.
void list_branch_change() {
  if (listing_skips_false_conditionals() && enclosing_is_taken(current_cframe))
    listing_list(current_cframe->ignoring ? 2 : 1);
}

}  // namespace

void s_if(int code) {
  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);
  skip_blank();

  asm_expr operand{};
  // Within a skipped branch the operand is passed over unevaluated, so symbols undefined there
  // cause no error. The frame is still pushed below, for the matching endif.
  if (current_cframe != nullptr && current_cframe->ignoring) {
    operand.add_number = 0;
    skip_to_end_of_statement();
  } else {
    expression_and_evaluate(&operand);
    // The error does not stop the directive: a frame is opened all the same, so the later endif
    // does not cause a second message.
    if (operand.op != OP_CONSTANT) korvo_bad(_("non-constant expression in \".if\" statement"));
  }

  cond_frame frame;
  initialize_cframe(&frame);
  frame.ignoring = frame.dead_tree || !compare_with_zero(code, operand.add_number);
  push_cframe(frame);

  if (flag_mri) mri_comment_end(stop, stopc);
  demand_empty_rest_of_line();
}

void s_ifdef(int negate) {
  skip_blank();
  if (!is_name_beginner(*input_line_pointer)) {
    korvo_bad(_("invalid identifier for \".ifdef\""));
    // No frame is opened on this path, so a following endif closes an outer conditional or is
    // reported as unmatched.
    ignore_rest_of_line();
    return;
  }
  char* name = input_line_pointer;
  // The name is terminated in place for the lookup; the character that was overwritten must go
  // back before the rest of the line is read.
  const char c = get_symbol_end();
  asm_symbol* symbol = symbol_find(name);
  *input_line_pointer = c;

  cond_frame frame;
  initialize_cframe(&frame);
  if (frame.dead_tree) {
    frame.ignoring = 1;
  } else {
    // A symbol that has merely been referenced does not count as defined, one equated to another
    // symbol does, and a register symbol does not, whatever its value.
    const bool defined = symbol != nullptr &&
                         (S_IS_DEFINED(symbol) || symbol_equated_p(symbol)) &&
                         S_GET_SEGMENT(symbol) != reg_section;
    // For a defined symbol, negate 0 gives false == true, so the branch is taken; negate 1 gives
    // true == true, so it is skipped.
    frame.ignoring = (negate != 0) == defined;
  }
  push_cframe(frame);
  demand_empty_rest_of_line();
}

void s_ifb(int test_blank) {
  cond_frame frame;
  initialize_cframe(&frame);
  if (frame.dead_tree) {
    frame.ignoring = 1;
  } else {
    skip_blank();
    const bool blank = is_end_of_statement_char(*input_line_pointer);
    // With test_blank set, an empty operand gives true != true, so the branch is taken; any text
    // gives true != false and skips it.
    frame.ignoring = (test_blank != 0) != blank;
  }
  push_cframe(frame);
  // The operand matters by its presence alone, so the rest of the line is dropped without a check
  // for junk.
  ignore_rest_of_line();
}

void s_ifc(int negate) {
  char* stop = nullptr;
  char stopc = 0;
  if (flag_mri) stop = mri_comment_field(&stopc);

  int len1, len2;
  const char* s1 = get_mri_string(',', &len1);
  // A missing comma is reported, but the second string is still read and a frame still opened,
  // which keeps the matching endif valid.
  if (*input_line_pointer != ',')
    korvo_bad(_("bad format for ifc or ifnc"));
  else
    ++input_line_pointer;
  const char* s2 = get_mri_string(';', &len2);
  const bool equal = same_bytes(s1, len1, s2, len2);

  cond_frame frame;
  initialize_cframe(&frame);
  // For the strings a and b, negate 0 gives false == false and skips the branch, while negate 1
  // gives false == true and takes it.
  frame.ignoring = frame.dead_tree || equal == (negate != 0);
  push_cframe(frame);

  if (flag_mri) mri_comment_end(stop, stopc);
  demand_empty_rest_of_line();
}

void s_ifeqs(int negate) {
  int len1, len2;
  // A missing string is reported and skipped by the string reader; a
  // string it refuses for its NUL is read past and counts as empty.
  skip_blank();
  if (*input_line_pointer != '"') {
    demand_copy_C_string(&len1);
    return;
  }
  const char* s1 = demand_copy_C_string(&len1);

  skip_blank();
  if (*input_line_pointer != ',') {
    korvo_bad(_(".ifeqs syntax error"));
    ignore_rest_of_line();
    return;
  }
  ++input_line_pointer;

  skip_blank();
  // This must be noted before the reader moves the cursor. When the string is missing the reader
  // has already skipped the line, so the check for junk at the end is left out.
  const bool second_missing = *input_line_pointer != '"';
  const char* s2 = demand_copy_C_string(&len2);
  const bool equal = same_bytes(s1, len1, s2, len2);

  cond_frame frame;
  initialize_cframe(&frame);
  frame.ignoring = frame.dead_tree || equal == (negate != 0);
  push_cframe(frame);

  if (!second_missing) demand_empty_rest_of_line();
}

void s_elseif(int code) {
  if (current_cframe == nullptr) {
    korvo_bad(_("\".elseif\" without matching \".if\""));
    skip_to_end_of_statement();
    return;
  }
  if (current_cframe->else_seen) {
    korvo_bad(_("\".elseif\" after \".else\""));
    korvo_bad_where(current_cframe->else_file, current_cframe->else_line,
                    _("here is the previous \".else\""));
    korvo_bad_where(current_cframe->if_file, current_cframe->if_line,
                    _("here is the previous \".if\""));
  } else {
    // An elseif records its place in the else fields too, but else_seen stays 0, so more branches
    // may follow.
    korvo_where(&current_cframe->else_file, &current_cframe->else_line);
    // If the branch that ends here was taken, the rest of the chain is dead. After a false if,
    // dead_tree stays 0 and ignoring becomes 0 for now, so that the operand below is evaluated; in
    // a dead chain the operand is passed over instead.
    current_cframe->dead_tree |= !current_cframe->ignoring;
    current_cframe->ignoring = current_cframe->dead_tree;
  }

  if (current_cframe->ignoring) {
    skip_to_end_of_statement();
  } else {
    skip_blank();
    asm_expr operand{};
    expression_and_evaluate(&operand);
    if (operand.op != OP_CONSTANT)
      korvo_bad(_("non-constant expression in \".elseif\" statement"));
    current_cframe->ignoring =
        current_cframe->dead_tree || !compare_with_zero(code, operand.add_number);
  }

  list_branch_change();
  demand_empty_rest_of_line();
}

void s_else(int) {
  if (current_cframe == nullptr) {
    korvo_bad(_("\".else\" without matching \".if\""));
  } else if (current_cframe->else_seen) {
    korvo_bad(_("duplicate \".else\""));
    korvo_bad_where(current_cframe->else_file, current_cframe->else_line,
                    _("here is the previous \".else\""));
    korvo_bad_where(current_cframe->if_file, current_cframe->if_line,
                    _("here is the previous \".if\""));
  } else {
    korvo_where(&current_cframe->else_file, &current_cframe->else_line);
    // Flipping ignoring alone is not enough: in if 1, elseif 1, else, the elseif is skipped, and a
    // plain flip would take the else as well. dead_tree, set at the elseif, prevents that.
    current_cframe->ignoring = current_cframe->dead_tree || !current_cframe->ignoring;
    list_branch_change();
    current_cframe->else_seen = 1;
  }

  if (flag_mri) skip_to_end_of_statement();
  demand_empty_rest_of_line();
}

void s_endif(int) {
  if (current_cframe == nullptr) {
    korvo_bad(_("\".endif\" without \".if\""));
  } else {
    // The listing is resumed here only if this conditional had stopped it. The test reads the
    // frame, so it must come before the pop.
    if (listing_skips_false_conditionals() && current_cframe->ignoring &&
        enclosing_is_taken(current_cframe))
      listing_list(1);
    pop_cframe();
  }

  if (flag_mri) skip_to_end_of_statement();
  demand_empty_rest_of_line();
}

int ignore_input() {
  const char* s = input_line_pointer;
  // The dot is the character before the cursor. The words are compared as prefixes without regard
  // to case, so "if" covers ifdef, ifeqs and the rest, and a name such as .iffy gets through too,
  // while .endm does not.
  if (s[-1] == '.' && (strncasecmp(s, "if", 2) == 0 || strncasecmp(s, "endif", 5) == 0 ||
                       strncasecmp(s, "else", 4) == 0 || strncasecmp(s, "endc", 4) == 0))
    return 0;
  return current_cframe != nullptr && current_cframe->ignoring;
}

void cond_finish_check(int nest) {
  // With nest -1 any open frame passes this test, because expansion depths start at 0.
  if (current_cframe == nullptr || current_cframe->macro_nest < nest) return;
  if (nest >= 0)
    korvo_bad(_("end of macro inside conditional"));
  else
    korvo_bad(_("end of file inside conditional"));
  korvo_bad_where(current_cframe->if_file, current_cframe->if_line,
                  _("here is the start of the unterminated conditional"));
  if (current_cframe->else_seen)
    korvo_bad_where(current_cframe->else_file, current_cframe->else_line,
                    _("here is the \"else\" of the unterminated conditional"));
}

// Pops without any message and stops at the first frame opened at a shallower depth, so
// conditionals outside the macro survive.
void cond_exit_macro(int nest) {
  while (current_cframe != nullptr && current_cframe->macro_nest >= nest) pop_cframe();
}
