// The symbol table: label definition and redefinition, commons, volatile
// symbols, small local symbols and their conversion, the chain, the name
// tables and the accessors that change library flags.
#include "vemra/symbols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obx/symbol.h"
#include "vemra/core-test-support.h"
#include "vemra/korvo-test-support.h"

namespace {

using core_test::core_fixture;

// Each test drives the symbol layer through the calls the assembler itself makes (colon,
// frag_more, symbol_find_or_make) and reads the result back through the accessors, the chain and
// the captured messages. The state is global: the chain, the name tables, the counters,
// error_count and the option flags, so the expected counts rest on starting from an empty chain
// and zero counters in the text section. Bytes are often emitted before a label so that its value
// differs from zero. Cases that end the process run in a child, whose exit status and error text
// are checked.
class Symbols : public core_fixture {
 protected:
  // The chain, first to last.
  static std::vector<asm_symbol*> chain() {
    std::vector<asm_symbol*> symbols;
    // symbol_next stops the process on an unconverted small record, so this walk also shows that
    // only full symbols were linked in. An empty chain gives an empty vector.
    for (asm_symbol* s = symbol_rootP; s != nullptr; s = symbol_next(s)) symbols.push_back(s);
    return symbols;
  }

  // A global common symbol of the given size, as .comm makes one.
  static asm_symbol* common(const char* name, uint64_t size) {
    asm_symbol* s = symbol_find_or_make(name);
    // A common symbol keeps its size in its value, so S_GET_VALUE gives the size until a label
    // turns the symbol into an address.
    S_SET_VALUE(s, size);
    S_SET_SEGMENT(s, obx_com_section_ptr);
    S_SET_EXTERNAL(s);
    return s;
  }

  // Reads the flag of the record it is given and follows no conversion, so a small record and the
  // full symbol made from it can be told apart.
  static bool small_p(asm_symbol* s) { return s->flags.local_symbol; }
};

TEST_F(Symbols, LabelAtTheSamePlaceTwiceIsAcceptedSilently) {
  frag_more(4);
  asm_symbol* first = colon("x");
  // Nothing is emitted between the two calls, so section, fragment and offset all agree; that
  // agreement is what makes the repeated label acceptable.
  std::string messages = messages_of([] { colon("x"); });
  EXPECT_EQ(messages, "");
  EXPECT_EQ(error_count, 0);
  EXPECT_EQ(symbol_find("x"), first);
  EXPECT_EQ(S_GET_VALUE(first), 4u);
  EXPECT_EQ(S_GET_SEGMENT(first), text_section);
  EXPECT_EQ(symbol_get_frag(first), frag_now);
}

TEST_F(Symbols, LabelAtASecondPlaceIsAnErrorAndTheFirstValueStays) {
  asm_symbol* first = colon("x");
  // Moves the location from 0 to 4, so the second definition conflicts with the first.
  frag_more(4);
  asm_symbol* second = nullptr;
  const std::string messages = messages_of([&] { second = colon("x"); });
  EXPECT_NE(messages.find("t.s:3: Error: symbol `x' is already defined\n"), std::string::npos);
  EXPECT_EQ(error_count, 1);
  // The second definition is a detached clone nothing finds by name.
  EXPECT_NE(second, first);
  EXPECT_TRUE(symbol_shadow_p(second));
  EXPECT_EQ(S_GET_VALUE(second), 4u);
  EXPECT_EQ(symbol_find("x"), first);
  EXPECT_EQ(S_GET_VALUE(first), 0u);
  // The clone must stay out of the chain too, or the object's symbol table would hold two entries
  // named x.
  EXPECT_EQ(chain(), std::vector<asm_symbol*>{first});
  EXPECT_FALSE(S_IS_EXTERNAL(second));
}

TEST_F(Symbols, CommonSymbolBecomesInitialisedDataInData) {
  asm_symbol* c = common("c", 8);
  subseg_set(data_section, 0);
  frag_more(4);
  // The common record itself becomes the label, so pointers taken while it was common stay good.
  // Its value changes meaning from the size 8 to the address 4.
  EXPECT_EQ(colon("c"), c);
  EXPECT_EQ(error_count, 0);
  EXPECT_EQ(S_GET_SEGMENT(c), data_section);
  EXPECT_EQ(S_GET_VALUE(c), 4u);
  EXPECT_EQ(symbol_get_frag(c), frag_now);
  // Defining the symbol ends its common state but must not take away its global binding.
  EXPECT_TRUE(S_IS_EXTERNAL(c));
  EXPECT_FALSE(S_IS_COMMON(c));
}

TEST_F(Symbols, InBssALargerCommonSizeWinsAndASmallerOneIsIgnored) {
  asm_symbol* larger = common("larger", 8);
  asm_symbol* smaller = common("smaller", 32);
  subseg_set(bss_section, 0);
  // The location in bss is now 16, and each size is measured against it: 8 is raised to 16, while
  // 32 is already larger and stays.
  frag_more(16);
  colon("larger");
  colon("smaller");
  EXPECT_EQ(error_count, 0);
  EXPECT_EQ(S_GET_VALUE(larger), 16u);
  EXPECT_EQ(S_GET_VALUE(smaller), 32u);
  // Both stay common, so the value is still a size and not an address in bss.
  EXPECT_TRUE(S_IS_COMMON(larger));
  EXPECT_TRUE(S_IS_COMMON(smaller));
}

TEST_F(Symbols, ACommonSymbolElsewhereIsAlreadyDefinedAsItsSectionAndSize) {
  // Built by hand because common() would also make the symbol global. The current section is still
  // text, neither data nor bss, so no rule for merging a common symbol with a label applies.
  asm_symbol* c = symbol_find_or_make("c");
  S_SET_VALUE(c, 8);
  S_SET_SEGMENT(c, obx_com_section_ptr);
  const std::string messages = messages_of([] { colon("c"); });
  // The message gives the section name and, after the slash, the value, which for a common symbol
  // is its size of 8.
  EXPECT_NE(messages.find("symbol `c' is already defined as \"*COM*\"/8"), std::string::npos)
      << messages;
  EXPECT_EQ(S_GET_SEGMENT(c), obx_com_section_ptr);
}

TEST_F(Symbols, AVolatileSymbolDefinedAsALabelIsReplacedByAClone) {
  // The neighbours before and after show that the replacement takes the exact place of v in the
  // chain instead of going to its end.
  asm_symbol* before = symbol_new("before", text_section, 0, frag_now);
  asm_symbol* v = symbol_new("v", obx_abs_section_ptr, 5, &zero_address_frag);
  S_SET_VOLATILE(v);
  S_SET_EXTERNAL(v);
  symbol_table_insert(v);
  asm_symbol* after = symbol_new("after", text_section, 0, frag_now);
  // Stands for an expression read before the redefinition. It holds a plain pointer to v and must
  // go on seeing the old value 5.
  asm_expr earlier{};
  earlier.op = OP_SYMBOL;
  earlier.add_symbol = v;

  frag_more(8);
  asm_symbol* label = colon("v");
  EXPECT_EQ(error_count, 0);
  EXPECT_NE(label, v);
  EXPECT_EQ(symbol_find("v"), label);
  // Chain order is output order, so the clone has to sit where v sat.
  EXPECT_EQ(chain(), (std::vector<asm_symbol*>{before, label, after}));
  EXPECT_EQ(S_GET_VALUE(label), 8u);
  EXPECT_EQ(S_GET_SEGMENT(label), text_section);
  EXPECT_FALSE(S_IS_VOLATILE(label));
  EXPECT_TRUE(S_IS_EXTERNAL(label));
  // The old record is detached and no longer external; what referred to
  // it still does.
  EXPECT_TRUE(symbol_shadow_p(v));
  EXPECT_FALSE(S_IS_EXTERNAL(v));
  EXPECT_EQ(earlier.add_symbol, v);
  EXPECT_EQ(S_GET_VALUE(v), 5u);
  // The two records need separate library symbols: with a shared one, clearing the external flag
  // on v would clear it on the label as well.
  EXPECT_NE(symbol_get_obxsym(label), symbol_get_obxsym(v));
}

TEST_F(Symbols, ForwardReferencesToAVolatileSymbolTakeItsLatestInstance) {
  asm_symbol* v = symbol_new("v", obx_abs_section_ptr, 1, &zero_address_frag);
  S_SET_VOLATILE(v);
  symbol_table_insert(v);
  // e = v, marked as reading forward references.
  asm_expr value{};
  value.op = OP_SYMBOL;
  value.add_symbol = v;
  // symbol_create neither links the symbol nor enters it in a table, so e can be reached only
  // through this pointer.
  asm_symbol* e = symbol_create("e", expr_section, 0, &zero_address_frag);
  symbol_set_value_expression(e, &value);
  S_SET_FORWARD_REF(e);

  // With replace set, the clone becomes the current v, while the expression of e still points at
  // the old record.
  asm_symbol* later = symbol_clone(v, 1);
  // The second argument is 0, so the forward meaning comes only from the mark on e itself. Its
  // operand v is looked up again and found to be later, and since an operand changed, e is copied
  // and not altered.
  asm_symbol* copy = symbol_clone_if_forward_ref(e, 0);
  EXPECT_NE(copy, e);
  EXPECT_EQ(symbol_get_value_expression(copy)->add_symbol, later);
  EXPECT_EQ(symbol_get_value_expression(e)->add_symbol, v);
  // The copy has to come back ready for its own resolution, without a mark that says one is under
  // way.
  EXPECT_FALSE(copy->flags.resolving);
}

TEST_F(Symbols, LocalLabelNamesMakeSmallSymbolsUntilAFullOneIsNeeded) {
  frag_more(2);
  asm_symbol* l = colon(".L1");
  ASSERT_TRUE(small_p(l));
  EXPECT_EQ(local_symbol_count, 1u);
  // The record counts as created and is found by name, yet the chain is still empty: small symbols
  // stay out of the output until something converts them.
  EXPECT_EQ(symbol_rootP, nullptr);
  EXPECT_STREQ(S_GET_NAME(l), ".L1");
  EXPECT_EQ(S_GET_VALUE(l), 2u);
  EXPECT_TRUE(S_IS_LOCAL(l));
  EXPECT_TRUE(S_IS_DEFINED(l));
  EXPECT_FALSE(S_IS_EXTERNAL(l));
  EXPECT_EQ(symbol_find(".L1"), l);

  // The library symbol needs a full symbol: it is made once.
  obx_symbol* obxsym = symbol_get_obxsym(l);
  ASSERT_NE(obxsym, nullptr);
  EXPECT_EQ(local_symbol_conversion_count, 1u);
  // Conversion also replaces the name table entry, so a lookup now gives the full symbol and no
  // longer the small record.
  asm_symbol* full = symbol_find(".L1");
  ASSERT_NE(full, l);
  EXPECT_FALSE(small_p(full));
  // Callers may hold either form, so a plain pointer comparison would call one symbol two;
  // symbol_same_p sees through the conversion.
  EXPECT_TRUE(symbol_same_p(full, l));
  EXPECT_EQ(chain(), std::vector<asm_symbol*>{full});
  EXPECT_STREQ(obxsym->name, ".L1");
  EXPECT_EQ(obxsym->section, text_section);
  EXPECT_EQ(S_GET_VALUE(full), 2u);
  EXPECT_TRUE(symbol_used_p(full));
  // The small record leads to the full one from then on.
  EXPECT_EQ(symbol_get_obxsym(l), obxsym);
  EXPECT_EQ(local_symbol_conversion_count, 1u);
  // Written through the old record and read through the full one, which shows that no second copy
  // of the value is kept.
  S_SET_VALUE(l, 6);
  EXPECT_EQ(S_GET_VALUE(full), 6u);
  // Chain calls accept a small record once it is converted. The answer is null because the full
  // symbol is the only one in the chain.
  EXPECT_EQ(symbol_next(l), nullptr);
}

TEST_F(Symbols, OtherNeedsConvertToo) {
  asm_symbol* a = colon(".La");
  asm_symbol* b = colon(".Lb");
  asm_symbol* c = colon(".Lc");
  // These three calls each ask for something a small record cannot hold: a global binding, the
  // register section and the used-in-relocation mark.
  S_SET_EXTERNAL(a);
  S_SET_SEGMENT(b, reg_section);
  symbol_mark_used_in_reloc(c);
  EXPECT_EQ(local_symbol_conversion_count, 3u);
  EXPECT_TRUE(S_IS_EXTERNAL(a));
  EXPECT_EQ(S_GET_SEGMENT(b), reg_section);
  EXPECT_TRUE(symbol_used_in_reloc_p(c));
  EXPECT_EQ(chain().size(), 3u);
  // Reading never converts.
  asm_symbol* d = colon(".Ld");
  // The results are dropped on purpose, since only the conversion count matters here. It stays at
  // 3 although a fourth small symbol exists.
  S_IS_WEAK(d);
  S_IS_COMMON(d);
  symbol_used_in_reloc_p(d);
  S_FORCE_RELOC(d, 1);
  EXPECT_EQ(local_symbol_conversion_count, 3u);
}

TEST_F(Symbols, KeepLocalsMakesFullSymbolsFromTheStart) {
  // Has to be set before the label is made, because the choice between a small and a full record
  // is taken at creation.
  flag_keep_locals = 1;
  asm_symbol* l = colon(".L1");
  EXPECT_FALSE(small_p(l));
  EXPECT_EQ(chain(), std::vector<asm_symbol*>{l});
  // Not local any more, except names with the marker bytes.
  EXPECT_FALSE(S_IS_LOCAL(l));
  // An octal escape takes at most three digits, so this name ends in the marker byte 2 followed by
  // the character 1. The marker keeps the name local even with the option on.
  EXPECT_TRUE(S_IS_LOCAL(symbol_find_or_make(".L2\0021")));
  EXPECT_FALSE(small_p(symbol_find_or_make(".L3")));
}

TEST_F(Symbols, SmallLocalSymbolAtASecondPlaceIsAnErrorAndStaysPut) {
  asm_symbol* l = colon(".L1");
  frag_more(4);
  // The same record comes back after the error, where a full symbol would give a detached clone.
  const std::string messages = messages_of([&] { EXPECT_EQ(colon(".L1"), l); });
  EXPECT_NE(messages.find("symbol `.L1' is already defined"), std::string::npos);
  EXPECT_EQ(S_GET_VALUE(l), 0u);
  // A forward reference, then the definition: the same record.
  asm_symbol* f = symbol_find_or_make(".L2");
  EXPECT_FALSE(S_IS_DEFINED(f));
  EXPECT_EQ(colon(".L2"), f);
  EXPECT_EQ(S_GET_VALUE(f), 4u);
}

TEST_F(Symbols, SymbolRemoveAtBothEndsMovesRootAndLast) {
  asm_symbol* a = symbol_new("a", text_section, 0, frag_now);
  asm_symbol* b = symbol_new("b", text_section, 0, frag_now);
  asm_symbol* c = symbol_new("c", text_section, 0, frag_now);
  symbol_remove(a, &symbol_rootP, &symbol_lastP);
  EXPECT_EQ(symbol_rootP, b);
  EXPECT_EQ(symbol_previous(b), nullptr);
  // The removed symbol keeps its links: a walk may go on from it.
  EXPECT_EQ(symbol_next(a), b);
  symbol_remove(c, &symbol_rootP, &symbol_lastP);
  EXPECT_EQ(symbol_lastP, b);
  EXPECT_EQ(symbol_next(b), nullptr);
  EXPECT_EQ(symbol_previous(c), b);
  EXPECT_EQ(chain(), std::vector<asm_symbol*>{b});

  // symbol_insert puts a before its target b and symbol_append puts c after it, so the root and
  // the last pointer both have to move outwards again.
  symbol_insert(a, b, &symbol_rootP, &symbol_lastP);
  symbol_append(c, b, &symbol_rootP, &symbol_lastP);
  EXPECT_EQ(chain(), (std::vector<asm_symbol*>{a, b, c}));
  EXPECT_EQ(symbol_lastP, c);
  verify_symbol_chain(symbol_rootP, symbol_lastP);
}

TEST_F(Symbols, ChainOperationsOnASmallLocalSymbolAreInternalErrors) {
  // The call ends the process, so it runs in a child and the parent checks what is left: exit
  // status 1 and the name of the failing function.
  const korvo_test::run_result r = korvo_test::run_in_child([] {
    asm_symbol* l = colon(".L1");
    symbol_next(l);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Internal error, aborting at"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("symbol_next"), std::string::npos) << r.err;
}

TEST_F(Symbols, NoSymbolJoinsTheChainAfterTheFreeze) {
  symbol_table_frozen = 1;
  // Creating a symbol without linking it is still allowed after the freeze. symbol_new also joins
  // the chain, and that is what fails below.
  EXPECT_NE(symbol_create("late", text_section, 0, frag_now), nullptr);
  const korvo_test::run_result r =
      korvo_test::run_in_child([] { symbol_new("late", text_section, 0, frag_now); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in symbol_new"), std::string::npos) << r.err;
}

TEST_F(Symbols, LookupClearsTheWeakReferenceTargetMarkUnlessNoref) {
  asm_symbol* t = symbol_find_or_make("t");
  S_SET_WEAKREFD(t);
  EXPECT_TRUE(S_IS_WEAK(t));
  // A lookup with noref set does not count as a reference, so the mark must survive it.
  EXPECT_EQ(symbol_find_noref("t", 1), t);
  EXPECT_TRUE(S_IS_WEAKREFD(t));
  // A plain lookup counts as a direct reference and removes the mark.
  EXPECT_EQ(symbol_find("t"), t);
  EXPECT_FALSE(S_IS_WEAKREFD(t));
  // Weak only through the weak reference: referred to directly, it decays.
  EXPECT_FALSE(S_IS_WEAK(t));
  EXPECT_TRUE((symbol_get_obxsym(t)->flags & SYM_LOCAL) != 0);
}

TEST_F(Symbols, MakingSymbolsGlobal) {
  asm_symbol* plain = symbol_find_or_make("plain");
  S_SET_EXTERNAL(plain);
  EXPECT_TRUE(S_IS_EXTERNAL(plain));
  S_CLEAR_EXTERNAL(plain);
  EXPECT_FALSE(S_IS_EXTERNAL(plain));
  // A symbol that loses its global binding gets the local flag back, so it is not left without a
  // binding.
  EXPECT_TRUE((symbol_get_obxsym(plain)->flags & SYM_LOCAL) != 0);

  asm_symbol* weak = symbol_find_or_make("weak");
  S_SET_WEAK(weak);
  // Weak and global are different bindings. Setting and then clearing global on a weak symbol must
  // leave it weak; if either call overwrote the weak flag, the check below would fail.
  S_SET_EXTERNAL(weak);
  S_CLEAR_EXTERNAL(weak);
  EXPECT_TRUE(S_IS_WEAK(weak));
  EXPECT_FALSE(S_IS_EXTERNAL(weak));

  asm_symbol* reg = symbol_new("r1", reg_section, 1, &zero_address_frag);
  std::string messages = messages_of([&] { S_SET_EXTERNAL(reg); });
  EXPECT_NE(messages.find("Error: can't make register symbol `r1' global"), std::string::npos);
  EXPECT_FALSE(S_IS_EXTERNAL(reg));

  // Unlike the register symbol, a section symbol draws only a warning, but it is left unchanged in
  // the same way.
  asm_symbol* sec = section_symbol(text_section);
  messages = messages_of([&] { S_SET_EXTERNAL(sec); });
  EXPECT_NE(messages.find("Warning: section symbols are already global"), std::string::npos);
  EXPECT_FALSE(S_IS_EXTERNAL(sec));
}

TEST_F(Symbols, ThreadLocalMarkingChecksFunctionsAndSections) {
  asm_symbol* undefined = symbol_find_or_make("u");
  // An undefined symbol has no section to check yet, so the mark is accepted without a message.
  EXPECT_EQ(messages_of([&] { S_SET_THREAD_LOCAL(undefined); }), "");
  EXPECT_TRUE((symbol_get_obxsym(undefined)->flags & SYM_THREAD_LOCAL) != 0);

  asm_symbol* function = colon("f");
  // The function flag must be there before the marking, as it selects the message that speaks of a
  // function. Symbol d lacks it and gets the general wording.
  symbol_get_obxsym(function)->flags |= SYM_FUNCTION;
  EXPECT_NE(messages_of([&] { S_SET_THREAD_LOCAL(function); })
                .find("Accessing function `f' as thread-local object"),
            std::string::npos);
  asm_symbol* data = colon("d");
  EXPECT_NE(messages_of([&] { S_SET_THREAD_LOCAL(data); })
                .find("Accessing `d' as thread-local object"),
            std::string::npos);
  // The flag is set in spite of the reported error.
  EXPECT_TRUE((symbol_get_obxsym(data)->flags & SYM_THREAD_LOCAL) != 0);
  EXPECT_EQ(error_count, 2);
}

TEST_F(Symbols, LocalityFollowsNamesSectionsAndOptions) {
  asm_symbol* absolute = symbol_new("abs", obx_abs_section_ptr, 1, &zero_address_frag);
  asm_symbol* plain = symbol_new("plain", text_section, 0, frag_now);
  asm_symbol* label = symbol_new(".Llabel", text_section, 0, frag_now);
  asm_symbol* fake = symbol_temp_new_now();
  asm_symbol* reg = symbol_new("r0", reg_section, 0, &zero_address_frag);
  EXPECT_FALSE(S_IS_LOCAL(absolute));
  EXPECT_FALSE(S_IS_LOCAL(plain));
  EXPECT_TRUE(S_IS_LOCAL(label));
  EXPECT_TRUE(S_IS_LOCAL(fake));
  EXPECT_TRUE(S_IS_LOCAL(reg));
  // The same symbols are asked again after each option change, so the order of these steps
  // matters. This option makes an absolute symbol local only as long as it is not global.
  flag_strip_local_absolute = 1;
  EXPECT_TRUE(S_IS_LOCAL(absolute));
  S_SET_EXTERNAL(absolute);
  EXPECT_FALSE(S_IS_LOCAL(absolute));
  // Keeping locals affects names such as .Llabel but not the made-up name of fake, which holds the
  // byte 1.
  flag_keep_locals = 1;
  EXPECT_FALSE(S_IS_LOCAL(label));
  EXPECT_TRUE(S_IS_LOCAL(fake));
  flag_keep_locals = 0;
  flag_mri = 1;
  EXPECT_TRUE(S_IS_LOCAL(symbol_new("??x", text_section, 0, frag_now)));
}

TEST_F(Symbols, ForcedRelocationForUndefinedCommonWeakAndGlobalSymbols) {
  asm_symbol* undefined = symbol_find_or_make("u");
  asm_symbol* global = colon("g");
  S_SET_EXTERNAL(global);
  asm_symbol* local = colon("l");
  asm_symbol* small = symbol_find_or_make(".Lx");
  EXPECT_TRUE(S_FORCE_RELOC(undefined, 0));
  EXPECT_TRUE(S_FORCE_RELOC(small, 0));
  // Only the strict argument separates these two answers: a global symbol defined here can be
  // resolved when strict is 0 but needs a relocation when it is 1.
  EXPECT_FALSE(S_FORCE_RELOC(global, 0));
  EXPECT_TRUE(S_FORCE_RELOC(global, 1));
  EXPECT_FALSE(S_FORCE_RELOC(local, 1));
  // An indirect function needs a relocation even when it is local and the check is not strict.
  symbol_get_obxsym(local)->flags |= SYM_INDIRECT_FUNCTION;
  EXPECT_TRUE(S_FORCE_RELOC(local, 0));
}

TEST_F(Symbols, CopiedAttributesAreTheFunctionObjectAndIndirectFlags) {
  asm_symbol* src = symbol_find_or_make("src");
  asm_symbol* dest = symbol_find_or_make("dest");
  // The weak flag is set on the source only to show that it is left behind: a binding belongs to
  // one symbol and is not copied.
  symbol_get_obxsym(src)->flags |= SYM_FUNCTION | SYM_WEAK | SYM_INDIRECT_FUNCTION;
  copy_symbol_attributes(dest, src);
  EXPECT_EQ(symbol_get_obxsym(dest)->flags & (SYM_FUNCTION | SYM_WEAK | SYM_INDIRECT_FUNCTION),
            SYM_FUNCTION | SYM_INDIRECT_FUNCTION);
}

TEST_F(Symbols, LabelsInsideAnMriCommonBlockAreOffsetsIntoIt) {
  asm_symbol* block = symbol_find_or_make("block");
  // The value 12 is the offset reached inside the block, and the label below picks it up as its
  // addend.
  S_SET_VALUE(block, 12);
  mri_common_symbol = block;
  asm_symbol* m = colon("m");
  EXPECT_TRUE(symbol_mri_common_p(m));
  // The label has no place in a real section. It is the expression block+12, which is why its
  // fragment is the zero address one.
  EXPECT_EQ(S_GET_SEGMENT(m), expr_section);
  EXPECT_EQ(symbol_get_value_expression(m)->op, OP_SYMBOL);
  EXPECT_EQ(symbol_get_value_expression(m)->add_symbol, block);
  EXPECT_EQ(symbol_get_value_expression(m)->add_number, 12);
  EXPECT_EQ(symbol_get_frag(m), &zero_address_frag);
  // Data ends the block.
  const std::string messages = messages_of([] { frag_more(1); });
  EXPECT_NE(messages.find("attempt to allocate data in common section"), std::string::npos);
  EXPECT_EQ(mri_common_symbol, nullptr);
}

TEST_F(Symbols, TheLocationSymbolAndTemporarySymbols) {
  EXPECT_STREQ(S_GET_NAME(&dot_symbol), ".");
  EXPECT_TRUE(S_IS_FORWARD_REF(&dot_symbol));
  EXPECT_TRUE(symbol_constant_p(&dot_symbol));
  frag_more(3);
  // The location symbol takes the current place when this is called, so the call has to follow
  // frag_more for the value to be 3.
  symbol_set_value_now(&dot_symbol);
  EXPECT_EQ(S_GET_VALUE(&dot_symbol), 3u);
  EXPECT_EQ(S_GET_SEGMENT(&dot_symbol), text_section);

  asm_symbol* t = symbol_temp_new_now();
  EXPECT_STREQ(S_GET_NAME(t), fake_label_name);
  EXPECT_EQ(S_GET_VALUE(t), 3u);
  EXPECT_EQ(symbol_lastP, t);
  // Unlike symbol_temp_new_now, this makes a symbol without a place, to be defined later.
  asm_symbol* u = symbol_temp_make();
  EXPECT_FALSE(S_IS_DEFINED(u));
  // Neither is entered in a name table.
  EXPECT_EQ(symbol_find(fake_label_name), nullptr);

  // Cloning the location symbol is refused by an assertion that ends the process, hence the child.
  const korvo_test::run_result r = korvo_test::run_in_child([] { symbol_clone(&dot_symbol, 0); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Assertion failure in symbol_clone"), std::string::npos) << r.err;
}

TEST_F(Symbols, EquatedSymbolsAndTheirPredicates) {
  asm_symbol* y = symbol_find_or_make("y");
  asm_symbol* x = symbol_find_or_make("x");
  asm_expr alias{};
  alias.op = OP_SYMBOL;
  alias.add_symbol = y;
  alias.add_number = 4;
  // Makes x stand for y+4 while y is undefined, so x is an alias that a relocation can follow to
  // y, and not a constant.
  symbol_set_value_expression(x, &alias);
  EXPECT_TRUE(symbol_equated_p(x));
  EXPECT_TRUE(symbol_equated_reloc_p(x));
  EXPECT_FALSE(symbol_constant_p(x));
  EXPECT_EQ(*symbol_X_add_number(x), 4);
  EXPECT_FALSE(symbol_equated_p(y));
  EXPECT_TRUE(S_CAN_BE_REDEFINED(symbol_new("r2", reg_section, 2, &zero_address_frag)));
  // A small symbol in the predefined address fragment may be redefined although it already has a
  // value, like the register symbol above.
  EXPECT_TRUE(S_CAN_BE_REDEFINED(
      local_symbol_make(".vemraversion.", obx_abs_section_ptr, 22302, &predefined_address_frag)));
  EXPECT_EQ(S_GET_VALUE(symbol_find(".vemraversion.")), 22302u);
}

TEST_F(Symbols, StatisticsCountSmallSymbolsMadeAndConverted) {
  colon(".L1");
  colon(".L2");
  // Only .L2 is converted. It still counts among the two created, so the figures read 2 and 1, not
  // 1 and 1.
  symbol_get_obxsym(symbol_find(".L2"));
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  symbol_print_statistics(f);
  // Closing the stream completes the buffer and its size, so text must not be read before this.
  // The buffer then belongs to the test, which frees it.
  fclose(f);
  EXPECT_STREQ(text, "2 mini local symbols created, 1 converted\n");
  free(text);
}

TEST_F(Symbols, DumpsNameTheSymbolAndItsExpression) {
  asm_symbol* y = symbol_find_or_make("y");
  asm_symbol* x = symbol_find_or_make("x");
  asm_expr e{};
  // A binary operator with two operands makes the dump go one level deeper, which the indentation
  // checks below rely on.
  e.op = OP_ADD;
  e.add_symbol = y;
  e.op_symbol = y;
  symbol_set_value_expression(x, &e);
  const std::string text = messages_of([&] { print_symbol_value(x); });
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("sym ", 0), 0u) << text;
  EXPECT_NE(text.find(" x"), std::string::npos) << text;
  EXPECT_NE(text.find("add"), std::string::npos) << text;
  // Nesting shows in the indentation: four spaces for the expression and eight for its operands.
  EXPECT_NE(text.find("\n    <add"), std::string::npos) << text;
  EXPECT_NE(text.find("\n        <sym "), std::string::npos) << text;
}

}  // namespace
