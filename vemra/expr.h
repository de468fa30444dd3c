// Expressions: reading operands (numbers in four radixes, bignums, floating
// literals, character constants, local-label references, the location
// counter, names, brackets and unary operators; expr-operand.cc), the
// binary operators by precedence with folding of what is known
// (expr.cc), and later folding once symbol values are known.
//
// The parser reads the current statement in place through
// input_line_pointer and never stops on bad input: it reports, substitutes
// a value (usually the constant 0) and goes on. Arithmetic is 64-bit two's
// complement, done on unsigned values.
#pragma once

#include <cstdint>

#include "vemra/flonum.h"
#include "vemra/records.h"

// A multi-word number: 16-bit digits, least significant first.
constexpr int bignum_littlenums = 20;
// Words 0-19 hold a bignum; the float of the last literal uses words
// 6-25 of the same storage, so an OP_BIG value lasts until the next number.
extern littlenum generic_bignum[bignum_littlenums + 6];
extern flonum generic_floating_point_number;

// Where the symbol of an expression was made, newest first.
struct expr_symbol_line {
  expr_symbol_line* next;
  asm_symbol* sym;
  const char* file;
  unsigned line;
};
extern expr_symbol_line* expr_symbol_lines;

// The offset in frag_now at the start of the latest top-level expression;
// fix-ups record it.
extern uint64_t dot_value;

// Deeper nesting of brackets and unary operators ends the run.
constexpr int max_expr_depth = 1000;

void expr_begin();
void expr_set_precedence();
void expr_set_rank(expr_operator op, int rank);

obx_section* expr(int rank, asm_expr* result, expr_mode mode);
obx_section* operand(asm_expr* result, expr_mode mode);
expr_operator operatorf(int* num_chars);
int resolve_expression(asm_expr* expression);

void current_location(asm_expr* result);
asm_symbol* make_expr_symbol(const asm_expr* expression);
int expr_symbol_where(asm_symbol* symbol, const char** file, unsigned* line);
void clean_up_expression(asm_expr* expression);
char get_symbol_end();
int64_t get_single_number();
asm_symbol* expr_build_uconstant(int64_t value);
asm_symbol* expr_build_dot();

// The forms the statement reader reads whole expressions with.
inline obx_section* expression(asm_expr* result) { return expr(0, result, EXPR_MODE_NORMAL); }
inline obx_section* expression_and_evaluate(asm_expr* result) {
  return expr(0, result, EXPR_MODE_EVALUATE);
}
inline obx_section* deferred_expression(asm_expr* result) {
  return expr(0, result, EXPR_MODE_DEFER);
}

// Signed quotient and remainder that never trap: the most negative value
// divided by -1 gives itself (the quotient modulo 2^64) and the remainder 0.
// The divisor must not be 0.
inline uint64_t expr_signed_divide(uint64_t dividend, uint64_t divisor) {
  if (static_cast<int64_t>(divisor) == -1) return 0 - dividend;
  return static_cast<uint64_t>(static_cast<int64_t>(dividend) / static_cast<int64_t>(divisor));
}
inline uint64_t expr_signed_modulus(uint64_t dividend, uint64_t divisor) {
  if (static_cast<int64_t>(divisor) == -1) return 0;
  return static_cast<uint64_t>(static_cast<int64_t>(dividend) % static_cast<int64_t>(divisor));
}
// All ones for true, as the comparison operators give.
inline uint64_t expr_truth(bool b) { return b ? ~uint64_t{0} : 0; }
