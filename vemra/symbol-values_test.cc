// Symbol value resolution, tentative and final: aliases kept for
// relocations, loops and divisions reported once, sections of operands
// checked, the arithmetic right shift of this stage, and the snapshot the
// expression folder uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vemra/core-test-support.h"

namespace {

using core_test::core_fixture;

class SymbolValues : public core_fixture {
 protected:
  // A symbol named name whose value is the expression op(left, right), as
  // an assignment makes one; right may be null for unary operators.
  static asm_symbol* assigned(const char* name, expr_operator op, asm_symbol* left,
                              asm_symbol* right = nullptr, int64_t number = 0) {
    asm_symbol* s = symbol_find_or_make(name);
    asm_expr e{};
    e.op = op;
    e.add_symbol = left;
    e.op_symbol = right;
    e.add_number = number;
    symbol_set_value_expression(s, &e);
    S_SET_SEGMENT(s, expr_section);
    return s;
  }
  static asm_symbol* absolute(const char* name, int64_t value) {
    asm_symbol* s = symbol_find_or_make(name);
    S_SET_SEGMENT(s, obx_abs_section_ptr);
    S_SET_VALUE(s, static_cast<uint64_t>(value));
    return s;
  }
  // An absolute symbol whose value is given later, when defined.
  static asm_symbol* later(const char* name) { return symbol_find_or_make(name); }

  // Final resolution of s, with what it reported.
  std::string finalize(asm_symbol* s, uint64_t* value = nullptr) {
    finalize_syms = 1;
    return messages_of([&] {
      const uint64_t v = resolve_symbol_value(s);
      if (value != nullptr) *value = v;
    });
  }
};

TEST_F(SymbolValues, AnArithmeticRightShiftOfALaterNegativeValue) {
  asm_symbol* y = later("y");
  asm_symbol* z = assigned("z", OP_RSHIFT, y, absolute("one", 1));
  absolute("y", -8);
  uint64_t value = 0;
  EXPECT_EQ(finalize(z, &value), "");
  EXPECT_EQ(static_cast<int64_t>(value), -4);
  EXPECT_TRUE(symbol_resolved_p(z));
  EXPECT_TRUE(symbol_constant_p(z));
  EXPECT_EQ(S_GET_SEGMENT(z), obx_abs_section_ptr);
  EXPECT_EQ(static_cast<int64_t>(S_GET_VALUE(z)), -4);

  // A late shift count of 65 shifts by 1.
  asm_symbol* w = assigned("w", OP_LSHIFT, absolute("three", 3), absolute("sixty_five", 65));
  EXPECT_EQ(resolve_symbol_value(w), 6u);
}

TEST_F(SymbolValues, ComparisonsAndLogicalOperatorsOfLaterValues) {
  asm_symbol* y = later("y");
  asm_symbol* z = later("z");
  asm_symbol* less = assigned("less", OP_LT, y, z);
  asm_symbol* both = assigned("both", OP_LOGICAL_AND, y, z);
  absolute("y", 1);
  absolute("z", 2);
  finalize_syms = 1;
  EXPECT_EQ(resolve_symbol_value(less), ~uint64_t{0});
  EXPECT_EQ(resolve_symbol_value(both), 1u);
  EXPECT_EQ(error_count, 0);
}

TEST_F(SymbolValues, TentativeResolutionStoresOnlyTheSection) {
  asm_symbol* z = assigned("z", OP_MULTIPLY, absolute("six", 6), absolute("seven", 7));
  EXPECT_EQ(resolve_symbol_value(z), 42u);
  EXPECT_EQ(S_GET_SEGMENT(z), obx_abs_section_ptr);
  EXPECT_FALSE(symbol_resolved_p(z));
  EXPECT_EQ(symbol_get_value_expression(z)->op, OP_MULTIPLY);
  // Operands of the wrong sections are reported only when final; until
  // then the symbol does not move to the absolute section but takes its
  // operand's.
  colon("t");
  asm_symbol* bad = assigned("bad", OP_MULTIPLY, symbol_find("t"), absolute("two", 2));
  EXPECT_EQ(messages_of([&] { resolve_symbol_value(bad); }), "");
  EXPECT_EQ(S_GET_SEGMENT(bad), text_section);
}

TEST_F(SymbolValues, ALoopIsReportedOnceAtTheSymbolWhoseResolutionStartedFirst) {
  asm_symbol* a = later("a");
  asm_symbol* b = later("b");
  assigned("a", OP_SYMBOL, b);
  assigned("b", OP_SYMBOL, a);
  const std::string first = finalize(a);
  EXPECT_NE(first.find("Error: symbol definition loop encountered at `a'"), std::string::npos)
      << first;
  EXPECT_EQ(error_count, 1);
  EXPECT_TRUE(symbol_resolved_p(a));
  EXPECT_TRUE(symbol_resolved_p(b));
  EXPECT_EQ(finalize(b), "");
  EXPECT_EQ(finalize(a), "");
  EXPECT_EQ(error_count, 1);
}

TEST_F(SymbolValues, AnUndefinedTargetIsKeptAsAnAliasWithItsOffset) {
  asm_symbol* y = later("y");
  asm_symbol* x = assigned("x", OP_SYMBOL, y, nullptr, 4);
  S_SET_SEGMENT(x, obx_und_section_ptr);
  uint64_t value = 1;
  EXPECT_EQ(finalize(x, &value), "");
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(S_IS_DEFINED(x));
  const asm_expr* e = symbol_get_value_expression(x);
  EXPECT_EQ(e->op, OP_SYMBOL);
  EXPECT_EQ(e->add_symbol, y);
  EXPECT_EQ(e->add_number, 4);
  EXPECT_EQ(e->op_symbol, y);
  EXPECT_TRUE(symbol_equated_reloc_p(x));
  // Its value is the offset, without complaint.
  EXPECT_EQ(messages_of([&] { EXPECT_EQ(S_GET_VALUE(x), 4u); }), "");
}

TEST_F(SymbolValues, AnExpressionOverADefinedLabelStaysAnAliasOfIt) {
  frag_more(12);
  asm_symbol* label = colon("label");
  asm_symbol* x = assigned("x", OP_ADD, label, absolute("eight", 8));
  uint64_t value = 0;
  EXPECT_EQ(finalize(x, &value), "");
  // The full value is returned, but relocations are to name the label.
  EXPECT_EQ(value, 20u);
  EXPECT_EQ(S_GET_SEGMENT(x), text_section);
  const asm_expr* e = symbol_get_value_expression(x);
  EXPECT_EQ(e->op, OP_SYMBOL);
  EXPECT_EQ(e->add_symbol, label);
  EXPECT_EQ(e->add_number, 8);
  EXPECT_TRUE(symbol_equated_reloc_p(x));
  // Asked for a plain value, such an alias is unresolved.
  const std::string messages = messages_of([&] { EXPECT_EQ(S_GET_VALUE(x), 8u); });
  EXPECT_NE(messages.find("attempt to get value of unresolved symbol `x'"), std::string::npos)
      << messages;

  // A symbol of the label's own section takes the sum.
  asm_symbol* y = assigned("y", OP_ADD, label, absolute("four", 4));
  S_SET_SEGMENT(y, text_section);
  EXPECT_EQ(finalize(y, &value), "");
  EXPECT_EQ(value, 16u);
  EXPECT_TRUE(symbol_constant_p(y));
  EXPECT_EQ(S_GET_VALUE(y), 16u);
}

TEST_F(SymbolValues, ALabelDifferenceAcrossARelaxableFragmentResolvesOnceAddressesAreKnown) {
  asm_symbol* a = colon("a");
  frag_more(3);
  frag_align(3, 0, 0);
  frag_more(4);
  asm_symbol* b = colon("b");
  asm_symbol* d = assigned("d", OP_SUBTRACT, b, a);
  // Relaxation places b's fragment at 8.
  symbol_get_frag(b)->address = 8;
  uint64_t value = 0;
  EXPECT_EQ(finalize(d, &value), "");
  EXPECT_EQ(value, 12u);
  EXPECT_EQ(S_GET_SEGMENT(d), obx_abs_section_ptr);
}

TEST_F(SymbolValues, DivisionByALateZeroIsReportedOnceAndKeepsTheDividend) {
  asm_symbol* n = absolute("n", 10);
  asm_symbol* zero = later("zero");
  asm_symbol* q = assigned("q", OP_DIVIDE, n, zero);
  absolute("zero", 0);
  uint64_t value = 0;
  const std::string messages = finalize(q, &value);
  EXPECT_NE(messages.find("Error: division by zero when setting `q'"), std::string::npos)
      << messages;
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(finalize(q), "");
  EXPECT_EQ(error_count, 1);

  // An expression symbol is reported where it was made.
  asm_expr e{};
  e.op = OP_MODULUS;
  e.add_symbol = n;
  e.op_symbol = zero;
  asm_symbol* expression_symbol = make_expr_symbol(&e);
  // Messages from here on name another line: the symbol keeps its own.
  new_logical_line("t.s", 9);
  const std::string at_place = finalize(expression_symbol);
  EXPECT_NE(at_place.find("t.s:3: Error: division by zero\n"), std::string::npos) << at_place;
  EXPECT_EQ(at_place.find("when setting"), std::string::npos) << at_place;
}

TEST_F(SymbolValues, TheMostNegativeValueDividedByMinusOneIsItself) {
  asm_symbol* min = absolute("min", INT64_MIN);
  asm_symbol* minus_one = absolute("minus_one", -1);
  asm_symbol* q = assigned("q", OP_DIVIDE, min, minus_one);
  asm_symbol* r = assigned("r", OP_MODULUS, min, minus_one);
  finalize_syms = 1;
  EXPECT_EQ(static_cast<int64_t>(resolve_symbol_value(q)), INT64_MIN);
  EXPECT_EQ(resolve_symbol_value(r), 0u);
  EXPECT_EQ(error_count, 0);
}

TEST_F(SymbolValues, OperandsOfTheWrongSectionsAreNamedInTheError) {
  colon("t");
  subseg_set(data_section, 0);
  colon("d");
  asm_symbol* product = assigned("product", OP_MULTIPLY, symbol_find("t"), symbol_find("d"));
  std::string messages = finalize(product);
  EXPECT_NE(messages.find("invalid operands (.text and .data sections) for `*' when setting "
                          "`product'"),
            std::string::npos)
      << messages;
  asm_symbol* negated = assigned("negated", OP_UMINUS, symbol_find("t"));
  messages = finalize(negated);
  EXPECT_NE(messages.find("invalid operand (.text section) for `-' when setting `negated'"),
            std::string::npos)
      << messages;
  // Logical not is permitted on anything.
  asm_symbol* notted = assigned("notted", OP_LOGICAL_NOT, symbol_find("t"));
  EXPECT_EQ(finalize(notted), "");

  asm_expr e{};
  e.op = OP_BIT_OR_NOT;
  e.add_symbol = symbol_find("t");
  e.op_symbol = symbol_find("d");
  asm_symbol* expression_symbol = make_expr_symbol(&e);
  messages = finalize(expression_symbol);
  EXPECT_NE(messages.find("t.s:3: Error: invalid operands (.text and .data sections) for `|~'\n"),
            std::string::npos)
      << messages;
}

TEST_F(SymbolValues, UnresolvableValuesAreReportedExceptForExpressionSymbols) {
  asm_symbol* big = symbol_find_or_make("big");
  asm_expr e{};
  e.op = OP_BIG;
  e.add_number = 5;
  symbol_set_value_expression(big, &e);
  S_SET_SEGMENT(big, data_section);
  std::string messages = finalize(big);
  EXPECT_NE(messages.find("can't resolve value for symbol `big'"), std::string::npos) << messages;
  EXPECT_TRUE(symbol_resolved_p(big));

  // An expression symbol that cannot be resolved is left for its
  // relocation, unmarked, without a message.
  asm_expr illegal{};
  illegal.op = OP_ILLEGAL;
  asm_symbol* expression_symbol = make_expr_symbol(&illegal);
  EXPECT_EQ(finalize(expression_symbol), "");
  EXPECT_FALSE(symbol_resolved_p(expression_symbol));
  EXPECT_EQ(S_GET_SEGMENT(expression_symbol), expr_section);
}

TEST_F(SymbolValues, SmallLocalSymbolsAddTheirFragmentAddressAndAreFixedWhenFinal) {
  frag_more(6);
  asm_symbol* l = colon(".L1");
  frag_now->address = 0x100;
  EXPECT_EQ(S_GET_VALUE(l), 0x106u);
  EXPECT_FALSE(symbol_resolved_p(l));
  finalize_syms = 1;
  resolve_local_symbol_values();
  EXPECT_TRUE(symbol_resolved_p(l));
  frag_now->address = 0x200;
  EXPECT_EQ(S_GET_VALUE(l), 0x106u);
  // A converted one is skipped by the walk: its table entry is null.
  asm_symbol* m = colon(".L2");
  symbol_get_obxsym(m);
  resolve_local_symbol_values();
}

TEST_F(SymbolValues, SnapshotsFollowAliasesWithoutStoringAnything) {
  asm_symbol* five = absolute("five", 5);
  asm_symbol* x = assigned("x", OP_SYMBOL, five, nullptr, 1);
  asm_symbol* s = x;
  uint64_t value = 0;
  obx_section* section = nullptr;
  asm_frag* frag = nullptr;
  ASSERT_EQ(snapshot_symbol(&s, &value, &section, &frag), 1);
  EXPECT_EQ(s, five);
  EXPECT_EQ(value, 6u);
  EXPECT_EQ(section, obx_abs_section_ptr);
  EXPECT_EQ(frag, &zero_address_frag);
  EXPECT_FALSE(symbol_resolved_p(x));
  EXPECT_EQ(symbol_get_value_expression(x)->op, OP_SYMBOL);

  // A symbol under resolution gives no snapshot.
  x->flags.resolving = 1;
  s = x;
  EXPECT_EQ(snapshot_symbol(&s, &value, &section, &frag), 0);
  x->flags.resolving = 0;

  asm_symbol* l = colon(".Lsmall");
  s = l;
  ASSERT_EQ(snapshot_symbol(&s, &value, &section, &frag), 1);
  EXPECT_EQ(s, l);
  EXPECT_EQ(section, text_section);
  EXPECT_EQ(frag, frag_now);
}

TEST_F(SymbolValues, WeakReferencesTakeTheirTargetsValueWithoutStoringIt) {
  frag_more(4);
  asm_symbol* target = colon("target");
  asm_symbol* alias = assigned("alias", OP_SYMBOL, target);
  S_SET_SEGMENT(alias, obx_und_section_ptr);
  S_SET_WEAKREFR(alias);
  finalize_syms = 1;
  EXPECT_EQ(resolve_symbol_value(alias), 4u);
  EXPECT_EQ(symbol_get_value_expression(alias)->op, OP_SYMBOL);
  EXPECT_EQ(S_GET_VALUE(alias), 4u);
  EXPECT_EQ(S_GET_SEGMENT(alias), text_section);
}

}  // namespace
