// Making fix-ups: how an expression is taken apart, and the generic rule
// of which fix-ups stay relocations.
#include "vemra/fixups.h"

#include <gtest/gtest.h>

#include "vemra/core-test-support.h"

namespace {

// Makes fix-ups in data_section and reads back the record, the ends of the chain's list and the
// forced-relocation answer; a last test covers recorded alignment. fix_of parses a text and passes
// the result to fix_new_exp as a four-byte fix-up, not pc-relative, at the start of frag_now,
// while expressions that need a particular operator are filled in by hand. Tests that make fix-ups
// select the section first, because the record joins the current chain's list.
class Fixups : public core_test::core_fixture {
 protected:
  asm_fixup* fix_of(const char* text, obx_reloc_code_real code = OBX_RELOC_32) {
    core_test::parsed p = parse(text);
    return fix_new_exp(frag_now, 0, 4, &p.e, 0, code);
  }
};

TEST_F(Fixups, ExpressionsTakenApart) {
  subseg_set(data_section, 0);
  frag_more(4);
  asm_symbol* a = symbol_find_or_make("a");
  asm_symbol* b = symbol_find_or_make("b");

  asm_fixup* f = fix_of("a-b+3");
  EXPECT_EQ(f->add_symbol, a);
  EXPECT_EQ(f->sub_symbol, b);
  EXPECT_EQ(f->offset, 3u);

  f = fix_of("12");
  EXPECT_EQ(f->add_symbol, nullptr);
  EXPECT_EQ(f->offset, 12u);

  f = fix_of("a+4");
  EXPECT_EQ(f->add_symbol, a);
  EXPECT_EQ(f->sub_symbol, nullptr);
  EXPECT_EQ(f->offset, 4u);

  // A sum of two symbols is one fix-up against a symbol for the sum.
  const int before = n_fixups;
  f = fix_of("a+b");
  // fix_new_exp calls itself for a sum, but the count rises only in fix_new_internal, which runs
  // once.
  EXPECT_EQ(n_fixups, before + 1);
  ASSERT_NE(f->add_symbol, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(f->add_symbol), expr_section);
  EXPECT_EQ(symbol_get_value_expression(f->add_symbol)->op, OP_ADD);
  EXPECT_EQ(f->offset, 0u);

  asm_expr rva{};
  rva.op = OP_SYMBOL_RVA;
  rva.add_symbol = a;
  rva.add_number = 2;
  f = fix_new_exp(frag_now, 0, 4, &rva, 0, OBX_RELOC_32);
  EXPECT_EQ(f->reloc_type, OBX_RELOC_RVA);
  EXPECT_EQ(f->offset, 2u);

  asm_expr minus{};
  minus.op = OP_UMINUS;
  minus.add_symbol = a;
  f = fix_new_exp(frag_now, 0, 4, &minus, 0, OBX_RELOC_32);
  EXPECT_EQ(f->add_symbol, nullptr);
  EXPECT_EQ(f->sub_symbol, a);

  asm_expr reg{};
  reg.op = OP_REGISTER;
  // The register's number must not turn up as the offset: after the error a fix-up is still made,
  // with no symbol and offset 0.
  reg.add_number = 3;
  const std::string m = messages_of([&] { f = fix_new_exp(frag_now, 0, 4, &reg, 0, OBX_RELOC_32); });
  EXPECT_NE(m.find("t.s:3: Error: register value used as expression"), std::string::npos) << m;
  EXPECT_EQ(f->add_symbol, nullptr);
  EXPECT_EQ(f->offset, 0u);
}

TEST_F(Fixups, RecordsWhereAndWhat) {
  subseg_set(data_section, 0);
  frag_more(6);
  asm_fixup* f = fix_new(frag_now, 2, 2, nullptr, 7, 1, OBX_RELOC_16);
  EXPECT_EQ(f->frag, frag_now);
  EXPECT_EQ(f->where, 2);
  EXPECT_EQ(f->size, 2);
  EXPECT_EQ(f->pcrel, 1u);
  EXPECT_EQ(f->reloc_type, OBX_RELOC_16);
  EXPECT_STREQ(f->file, "t.s");
  EXPECT_EQ(f->line, 3u);
  EXPECT_EQ(frchain_now->fix_tail, f);
  // Goes ahead of f, so the root changes; as the list is not empty, the tail stays at f.
  asm_fixup* first = fix_at_start(frag_now, 1, nullptr, 0, 0, OBX_RELOC_8);
  EXPECT_EQ(frchain_now->fix_root, first);
}

TEST_F(Fixups, GenericForcedRelocations) {
  subseg_set(data_section, 0);
  asm_symbol* defined = colon("defined");
  asm_symbol* global = colon("global");
  S_SET_EXTERNAL(global);
  asm_symbol* undefined = symbol_find_or_make("undefined");
  asm_fixup* f = fix_new(frag_now, 0, 4, nullptr, 0, 0, OBX_RELOC_32);
  EXPECT_EQ(generic_force_reloc(f), 0);
  f->reloc_type = OBX_RELOC_VTABLE_ENTRY;
  EXPECT_EQ(generic_force_reloc(f), 1);
  // The vtable types are checked before the symbol, so an ordinary type has to be back for the
  // symbol to decide.
  f->reloc_type = OBX_RELOC_32;
  f->add_symbol = defined;
  EXPECT_EQ(generic_force_reloc(f), 0);
  f->add_symbol = undefined;
  EXPECT_NE(generic_force_reloc(f), 0);
  f->add_symbol = global;
  EXPECT_NE(generic_force_reloc(f), 0);
  // A difference is not forced by the global's binding.
  f->sub_symbol = defined;
  // With sub_symbol set, S_FORCE_RELOC gets 0 as its second argument, and the same global is no
  // longer forced.
  EXPECT_EQ(generic_force_reloc(f), 0);
}

TEST_F(Fixups, AlignmentRecordRisesOnly) {
  record_alignment(data_section, 3);
  record_alignment(data_section, 1);
  EXPECT_EQ(get_recorded_alignment(data_section), 3);
  // Neither function uses the absolute section's own field: the 5 is dropped and the answer is a
  // fixed 0.
  record_alignment(obx_abs_section_ptr, 5);
  EXPECT_EQ(get_recorded_alignment(obx_abs_section_ptr), 0);
}

}  // namespace
