// The relaxation engine on fragment chains built directly: the first
// estimate and the passes, and the byte-order helpers.
#include "vemra/relax.h"

#include <gtest/gtest.h>

#include "vemra/core-test-support.h"

namespace {

// Checks the alignment arithmetic and number storing directly, and the passes on small chains laid
// out in the data section. The chain tests keep one order: frag calls build the fragments,
// subsegs_finish ends them, then relax_segment runs from the chain's root. Addresses are read only
// afterwards, because relaxation assigns them.
class Relax : public core_test::core_fixture {};

TEST(RelaxAlign, BytesToTheNextMultiple) {
  EXPECT_EQ(relax_align(0, 3), 0u);
  EXPECT_EQ(relax_align(3, 3), 5u);
  EXPECT_EQ(relax_align(8, 3), 0u);
  EXPECT_EQ(relax_align(9, 0), 0u);
  EXPECT_EQ(relax_align(1, 31), 0x7fffffffu);
  // The power is taken modulo 64.
  EXPECT_EQ(relax_align(3, 66), 1u);
  // Adding the mask 1 to the highest address wraps to 0, and 0 minus that address is 1 in unsigned
  // arithmetic.
  EXPECT_EQ(relax_align(~uint64_t{0}, 1), 1u);
}

TEST(NumberToChars, BothByteOrders) {
  char b[8];
  // 258 is 0x0102, so its two bytes differ and a swapped order shows.
  number_to_chars_bigendian(b, 258, 2);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 2);
  number_to_chars_littleendian(b, 258, 2);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 1);
  number_to_chars_bigendian(b, 0x1122334455667788, 8);
  EXPECT_EQ(static_cast<unsigned char>(b[7]), 0x88);
  EXPECT_EQ(static_cast<unsigned char>(b[0]), 0x11);
}

TEST_F(Relax, PlainFillsSettleAtOnce) {
  subseg_set(data_section, 0);
  frag_more(3);
  frag_var(FRAG_FILL, 2, 2, 0, nullptr, 4, nullptr);
  frag_more(1);
  subsegs_finish();
  asm_frag* root = asm_section_info_of(data_section)->frchain->root;
  EXPECT_NE(relax_segment(root, data_section, 0), 0) << "the fragments moved from address 0";
  // Addresses are computed afresh from 0 but match last_address from the first run, so no move is
  // reported.
  EXPECT_EQ(relax_segment(root, data_section, 1), 0);
  EXPECT_EQ(root->next->address, 11u);  // 3 bytes, then 4 repeats of 2 bytes
}

TEST_F(Relax, AlignmentWithAndWithoutSkipLimit) {
  subseg_set(data_section, 0);
  frag_more(3);
  frag_align(3, 0, 0);
  asm_frag* after = frag_now;
  frag_more(1);
  frag_align(3, 0, 4);
  asm_frag* limited = frag_now;
  frag_more(1);
  subsegs_finish();
  asm_frag* root = asm_section_info_of(data_section)->frchain->root;
  relax_segment(root, data_section, 0);
  EXPECT_EQ(after->address, 8u);   // gap of 5
  EXPECT_EQ(limited->address, 9u);  // a gap of 7 is more than 4: none
}

TEST_F(Relax, OrgBehindThePlaceWaitsTwoPassesForItsError) {
  subseg_set(data_section, 0);
  frag_more(8);
  // The target is offset 2 of a fragment at address 0 whose fixed part ends at 8, so the org would
  // go back 6 bytes.
  asm_symbol* target = symbol_temp_new(data_section, 2, frag_now);
  asm_frag* org = frag_now;
  frag_var(FRAG_ORG, 1, 1, 0, target, 0, nullptr);
  frag_more(1);
  subsegs_finish();
  asm_frag* root = asm_section_info_of(data_section)->frchain->root;
  std::string m = messages_of([&] { EXPECT_NE(relax_segment(root, data_section, 0), 0); });
  EXPECT_EQ(m, "");
  m = messages_of([&] { relax_segment(root, data_section, 1); });
  EXPECT_EQ(m, "");
  m = messages_of([&] { relax_segment(root, data_section, 2); });
  EXPECT_NE(m.find("t.s:3: Error: attempt to move .org backwards"), std::string::npos) << m;
  EXPECT_EQ(org->kind, FRAG_FILL);
  // The org is now a fill of 0 repeats, as it had no room beyond its 8 fixed bytes, so the error
  // cannot come again.
  m = messages_of([&] { relax_segment(root, data_section, 3); });
  EXPECT_EQ(m, "") << "no second message";
}

}  // namespace
