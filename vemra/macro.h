// Macros and repeat blocks: the assembler's text macro processor.
//
// A macro definition, or a .rept, .irp or .irpc block, is collected as raw
// text up to its matching end directive; a call or a repeat substitutes
// arguments into that text, and the input layer reads the result like an
// included file. Three syntaxes change substitution and argument parsing:
// standard, alternate (--alternate, .altmacro) and MRI (-M, .mri).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vemra/hash.h"
#include "vemra/sb.h"

// Evaluates the expression at index of text; stores its number in value,
// reports message when it is not a constant, returns the index after it.
using macro_expr_fn = size_t (*)(const char* message, size_t index, sb* text, int64_t* value);
// Appends the next statement of the input to the buffer; returns the
// character that ended it, 0 at the end of the input.
using macro_get_line_fn = size_t (*)(sb* line);

// Formal parameter kinds.
constexpr int formal_optional = 0;
constexpr int formal_required = 1;  // qualifier "req"
constexpr int formal_vararg = 2;    // qualifier "vararg": takes the rest of the call

// Indices of the formals that are not declared in order.
constexpr int qual_index = -1;   // MRI: the call's qualifier, \0
constexpr int narg_index = -2;   // MRI: NARG, the number of arguments
constexpr int local_index = -3;  // a LOCAL name

struct macro_param {
  macro_param* next;
  sb name;
  sb default_value;  // empty when none
  sb actual;         // bound by the current call
  int index;         // 0, 1, ... in declaration order, or one of the above
  int kind;
};

struct macro_def {
  sb body;  // the lines of the definition, each with its end character
  int formal_count;
  macro_param* formals;  // declaration order (MRI: then NARG)
  asm_hash_table* formal_hash;
  // Lower case; lives for the run, since it stays a key of macro_hash
  // after the macro is purged.
  const char* name;
  const char* file;
  unsigned line;
};

// Lower-case name to macro_def; a purged macro keeps its name with a null
// value.
extern asm_hash_table* macro_hash;
// Non-zero once any macro has been defined; the reader tries macro calls
// only then.
extern int macro_defined;
extern int macro_alternate;
extern int macro_mri;
extern int macro_strip_at;
// \@: counts successful expansions of all macros.
extern int macro_number;

// Called once by the driver; a later call starts again from nothing.
void macro_init(int alternate, int mri, int strip_at, macro_expr_fn expression);
void macro_set_alternate(int alternate);
void macro_mri_mode(int mri);

int buffer_and_nest(const char* from, const char* to, sb* body, macro_get_line_fn get_line);
size_t get_line_sb(sb* line, int macro_body);
size_t get_non_macro_line_sb(sb* line);
size_t get_macro_line_sb(sb* line);

// Null, or an error format with one %s for the name, which is returned in
// *namep either way.
const char* define_macro(size_t index, sb* line, sb* label, macro_get_line_fn get_line,
                         const char* file, unsigned line_number, const char** namep);
// 1 when the first word of line names a defined macro: expand then holds
// the expansion (the caller releases it) and error a message or null.
int check_macro(const char* line, sb* expand, const char** error, macro_def** info);
// Null or an error text.
const char* macro_expand(size_t index, sb* arguments, macro_def* macro, sb* expansion);
const char* macro_expand_body(sb* body, sb* out, macro_param* formals, asm_hash_table* formal_hash,
                              const macro_def* macro);
void delete_macro(const char* name);
const char* expand_irp(int irpc, size_t index, sb* line, sb* expansion,
                       macro_get_line_fn get_line);
void do_repeat(int64_t count, const char* start, const char* end);

// One argument or default value of text from index into out; returns the
// index after it.
size_t get_any_string(size_t index, sb* text, sb* out);
// The contents of adjacent quoted strings at index, appended to out.
size_t getstring(size_t index, sb* text, sb* out);

macro_param* new_formal();
void del_formal(macro_param* formal);
void free_macro(macro_def* macro);

void s_macro(int argument);
void s_mexit(int argument);
void s_purgem(int argument);
void s_rept(int argument);
void s_irp(int irpc);
void s_bad_end(int endr);
