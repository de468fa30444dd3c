// Sections and subsections: chains in subsection order, switching, finding
// sections by name, the section symbol, and the closing of every chain.
#include "vemra/subsegs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "obx/symbol.h"
#include "vemra/core-test-support.h"

namespace {

using core_test::core_fixture;

// The tests count on the fixture starting with text_section, subsection 0, as the current pair.
// Both helpers read the chains directly, so they see the stored order and not what a query
// function would report.
class Subsegs : public core_fixture {
 protected:
  // The section must already have been used by the assembler: asm_section_info_of gives null for
  // one that was not, and the result is dereferenced at once.
  static std::vector<int> subsections(obx_section* section) {
    std::vector<int> numbers;
    for (asm_frchain* c = asm_section_info_of(section)->frchain; c != nullptr; c = c->next)
      numbers.push_back(c->subsection);
    return numbers;
  }
  // Needs at least two fragments in the chain. With one, root is already last, and the walk would
  // run past the null next. After subsegs_finish the fragment found here is the closing alignment,
  // just before the empty fill.
  static asm_frag* last_but_one(asm_frchain* chain) {
    asm_frag* f = chain->root;
    while (f->next != chain->last) f = f->next;
    return f;
  }
};

TEST_F(Subsegs, SubsectionsAreChainedInAscendingOrderWhateverTheSourceOrder) {
  // The subsections are created as 2, 1, 0, so each new chain has to go in front of those already
  // there; appending would give the wrong list.
  obx_section* sec = subseg_new(".sub", 2);
  EXPECT_EQ(now_seg, sec);
  EXPECT_EQ(now_subseg, 2);
  frag_more(2)[0] = 'b';
  subseg_set(sec, 1);
  frag_more(1)[0] = 'a';
  subseg_set(sec, 0);
  EXPECT_EQ(subsections(sec), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(frchain_now, asm_section_info_of(sec)->frchain);

  // Going back to a chain takes up its open fragment where it was left.
  subseg_set(sec, 2);
  // The count is the two bytes reserved before the switches, so the chain was resumed and not
  // started afresh.
  EXPECT_EQ(frag_now_fix(), 2u);
  EXPECT_EQ(frag_now->literal[0], 'b');
  EXPECT_EQ(subsections(text_section), std::vector<int>{0});
}

TEST_F(Subsegs, SwitchingToTheCurrentPairChangesNothingButEndsAnMriCommonBlock) {
  frag_more(3);
  asm_frag* frag = frag_now;
  asm_frchain* chain = frchain_now;
  // A pending common block is set although the pair will not change, to show that the symbol is
  // cleared even when the switch has nothing else to do.
  mri_common_symbol = symbol_find_or_make("block");
  subseg_set(text_section, 0);
  EXPECT_EQ(mri_common_symbol, nullptr);
  EXPECT_EQ(frag_now, frag);
  EXPECT_EQ(frchain_now, chain);
  EXPECT_EQ(frag_now_fix(), 3u);
}

TEST_F(Subsegs, SubsegNewWithTheCurrentNameReturnsTheCurrentSection) {
  // This makes a second section with the same name, so a lookup by name alone could give either
  // one.
  obx_section* forced = subseg_force_new(".text", 0);
  ASSERT_NE(forced, text_section);
  EXPECT_STREQ(forced->name, ".text");
  EXPECT_EQ(now_seg, forced);
  // Not the library's first section of the name: the current one.
  EXPECT_EQ(subseg_new(".text", 0), forced);
  EXPECT_EQ(subseg_get(".text", 0), forced);
  // With data_section current, the name no longer matches the current section, and the lookup
  // falls back to the first .text.
  subseg_set(data_section, 0);
  EXPECT_EQ(subseg_new(".text", 0), text_section);
  // A section made here points at itself as its output section.
  EXPECT_EQ(forced->output_section, forced);
  EXPECT_EQ(asm_section_info_of(forced)->obxsec, forced);
}

TEST_F(Subsegs, TheStandardNamesGiveTheLibrarysStandardSections) {
  EXPECT_EQ(subseg_get("*ABS*", 0), obx_abs_section_ptr);
  EXPECT_EQ(subseg_get("*UND*", 0), obx_und_section_ptr);
  EXPECT_NE(asm_section_info_of(obx_abs_section_ptr), nullptr);
}

TEST_F(Subsegs, EveryChainEndsWithAnAlignmentAndAnEmptyFill) {
  obx_section* merge = subseg_new(".rodata.cst4", 0);
  merge->flags |= SEC_MERGE;
  merge->entry_size = 4;
  frag_more(4);
  // The name is that of the current section, so this adds a second chain to merge and the loop
  // below checks subsections 0 and 3.
  subseg_new(".rodata.cst4", 3);
  frag_more(1);
  subseg_set(text_section, 1);
  frag_more(8);

  subsegs_finish();
  for (asm_frchain* c = asm_section_info_of(merge)->frchain; c != nullptr; c = c->next) {
    SCOPED_TRACE(c->subsection);
    asm_frag* align = last_but_one(c);
    EXPECT_EQ(align->kind, FRAG_ALIGN);
    // The entity size of 4 gives an alignment of 2^2.
    EXPECT_EQ(align->offset, 2);
    EXPECT_EQ(c->last->kind, FRAG_FILL);
    EXPECT_EQ(c->last->fix, 0);
    EXPECT_EQ(c->last->next, nullptr);
  }
  for (asm_frchain* c = asm_section_info_of(text_section)->frchain; c != nullptr; c = c->next) {
    asm_frag* align = last_but_one(c);
    EXPECT_EQ(align->kind, FRAG_ALIGN_CODE);
    EXPECT_EQ(align->offset, 0);
  }
  // The test puts nothing in data_section, yet its chain is closed as well.
  asm_frag* data_align = last_but_one(asm_section_info_of(data_section)->frchain);
  EXPECT_EQ(data_align->kind, FRAG_ALIGN);
  EXPECT_EQ(data_align->offset, 0);
}

TEST_F(Subsegs, AfterAnErrorAMergeSectionGetsNoFinalAlignment) {
  obx_section* merge = subseg_new(".rodata.cst8", 0);
  merge->flags |= SEC_MERGE;
  merge->entry_size = 8;
  // Without the error, the entity size of 8 would give an alignment of 2^3, offset 3; with it the
  // offset stays 0.
  error_count = 1;
  subsegs_finish();
  EXPECT_EQ(last_but_one(asm_section_info_of(merge)->frchain)->offset, 0);
}

TEST_F(Subsegs, TheSectionSymbolTakesOverAnUndefinedSymbolOfItsName) {
  // The symbol must exist before section_symbol is called, since it is found by the section's
  // name.
  asm_symbol* undefined = symbol_find_or_make(".data2");
  EXPECT_FALSE(S_IS_DEFINED(undefined));
  obx_section* sec = subseg_new(".data2", 0);
  asm_symbol* s = section_symbol(sec);
  EXPECT_EQ(s, undefined);
  EXPECT_EQ(S_GET_SEGMENT(s), sec);
  EXPECT_EQ(symbol_get_frag(s), &zero_address_frag);
  // The section's own library symbol stands for it in the output.
  EXPECT_EQ(symbol_get_obxsym(s), sec->symbol);
  EXPECT_TRUE(symbol_section_p(s));
  EXPECT_FALSE(S_IS_EXTERNAL(s));
  EXPECT_EQ(section_symbol(sec), s);
  EXPECT_EQ(asm_section_info_of(sec)->sym, s);
}

TEST_F(Subsegs, TheSectionSymbolIsNewWhenItsNameBelongsToAnotherSection) {
  // The label is defined in the text section, so its symbol cannot be taken over and a separate
  // one is appended to the symbol chain.
  asm_symbol* label = colon(".data3");
  obx_section* sec = subseg_new(".data3", 0);
  asm_symbol* s = section_symbol(sec);
  EXPECT_NE(s, label);
  EXPECT_EQ(S_GET_SEGMENT(s), sec);
  EXPECT_EQ(symbol_lastP, s);
  // Not entered in the name table: the label keeps the name.
  EXPECT_EQ(symbol_find(".data3"), label);
}

TEST_F(Subsegs, AfterTheFreezeSectionSymbolsStayOutOfTheChain) {
  obx_section* sec = subseg_new(".late", 0);
  asm_symbol* last = symbol_lastP;
  symbol_table_frozen = 1;
  asm_symbol* s = section_symbol(sec);
  EXPECT_EQ(symbol_lastP, last);
  EXPECT_EQ(S_GET_SEGMENT(s), sec);
  EXPECT_TRUE(symbol_section_p(s));
}

TEST_F(Subsegs, ASectionOfNoDescriptorMarksItsSymbolAsASectionSymbol) {
  asm_symbol* s = section_symbol(obx_abs_section_ptr);
  EXPECT_EQ(S_GET_SEGMENT(s), obx_abs_section_ptr);
  EXPECT_TRUE((symbol_get_obxsym(s)->flags & SYM_SECTION_SYM) != 0);
  EXPECT_NE(symbol_get_obxsym(s), obx_abs_section_ptr->symbol);
}

TEST_F(Subsegs, EmptinessLooksAtEveryChain) {
  EXPECT_FALSE(seg_not_empty_p(data_section));
  EXPECT_FALSE(seg_not_empty_p(text_section));
  // The byte goes into subsection 2 while the chain of subsection 0 stays empty, so looking at the
  // first chain alone would give the wrong answer.
  subseg_set(data_section, 2);
  frag_more(1);
  subseg_set(text_section, 0);
  EXPECT_TRUE(seg_not_empty_p(data_section));
  obx_section* closed = subseg_new(".closed", 0);
  frag_more(2);
  // Closing the fragment leaves the two bytes in an earlier one and makes frag_now empty, so the
  // chain's older fragments must count too.
  frag_wane(frag_now);
  frag_new(0);
  EXPECT_TRUE(seg_not_empty_p(closed));
  EXPECT_TRUE(subseg_text_p(text_section));
  EXPECT_FALSE(subseg_text_p(data_section));
}

TEST_F(Subsegs, StatisticsListTheChainsOfNamedSections) {
  subseg_set(text_section, 1);
  frag_more(1);
  // Subsection 1 now has two fragments and subsection 0 still has one, which gives the two
  // different .text counts expected below.
  frag_wane(frag_now);
  frag_new(0);
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  subsegs_print_statistics(f);
  // The stream must be closed before text is read, because open_memstream sets the pointer and
  // size only on a flush or close. The buffer then belongs to the caller, hence the free.
  fclose(f);
  const std::string out = text;
  free(text);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // heading comes first.
  EXPECT_EQ(out.rfind("frag chains:\n", 0), 0u) << out;
  EXPECT_NE(out.find(" .text     \t         1 frags\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" .text     \t         2 frags\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" .data     \t"), std::string::npos) << out;
  EXPECT_EQ(out.find("*VEMRA"), std::string::npos) << out;
}

}  // namespace
