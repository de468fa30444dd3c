// Conditional assembly: the stack of open conditionals, the `if' family of
// directives with `elseif', `else' and `endif', and the question the
// statement reader asks before every statement: is it to be skipped?
#pragma once

// One open conditional, on cond_obstack; frames go in stack order.
struct cond_frame {
  const char* if_file;
  unsigned if_line;
  const char* else_file;  // of the last else or elseif
  unsigned else_line;
  cond_frame* previous;
  int else_seen;
  int ignoring;  // the current branch is being skipped
  // No later branch may be taken: the enclosing conditional is being
  // skipped, or a branch was already taken.
  int dead_tree;
  int macro_nest;  // expansion depth when the conditional was opened
};

// The innermost open conditional, or null.
extern cond_frame* current_cframe;

// The argument of s_if and s_elseif is an expression-operator code
// (OP_EQ ... OP_GT) saying how the value compares with 0.
void s_if(int code);
void s_ifdef(int negate);
void s_ifb(int test_blank);
void s_ifc(int negate);
void s_ifeqs(int negate);
void s_elseif(int code);
void s_else(int argument);
void s_endif(int argument);

// Non-zero when the statement whose first character is just before the
// cursor is to be skipped.
int ignore_input();
// Reports the innermost conditional when it was opened at macro nesting
// nest or deeper (-1: at the end of all input); it stays open.
void cond_finish_check(int nest);
// Drops every conditional opened at macro nesting nest or deeper.
void cond_exit_macro(int nest);
