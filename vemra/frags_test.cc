// Fragments: bytes after the header, closing and opening, room and the
// chunk rule for large reservations, variable parts, alignment and the
// distances known before relaxation.
#include "vemra/frags.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vemra/core-test-support.h"
#include "vemra/korvo-test-support.h"

namespace {

using core_test::core_fixture;

// Exercises the fragment layer through the current chain, checking the closed fragments, the open
// one and the object-stack chunk that holds them. Tests take a pointer to frag_now before the call
// they check, because closing a fragment moves frag_now to a new one while the old one stays
// reachable from the chain's root. The helpers read frchain_now when called, so their result
// belongs to the section current at that moment.
class Frags : public core_fixture {
 protected:
  // Measures the whole chunk, header included, so the result is larger than the room left for
  // bytes.
  static uint64_t chunk_bytes() {
    const struct obstack* ob = &frchain_now->storage;
    return static_cast<uint64_t>(ob->chunk_limit - reinterpret_cast<char*>(ob->chunk));
  }
  static int chain_length() {
    int n = 0;
    for (asm_frag* f = frchain_now->root; f != nullptr; f = f->next) ++n;
    return n;
  }
};

TEST_F(Frags, BytesFollowTheHeaderOfTheCurrentFragment) {
  asm_frag* first = frag_now;
  EXPECT_EQ(first, frchain_now->root);
  EXPECT_EQ(first->kind, FRAG_FILL);
  // Asking for zero bytes changes nothing and returns the next free position, which makes it a
  // probe for where the next byte will go.
  char* p = frag_more(0);
  EXPECT_EQ(p, first->literal);
  EXPECT_EQ(frag_now_fix(), 0u);
  EXPECT_EQ(frag_now, first);

  memcpy(frag_more(3), "abc", 3);
  frag_append_1_char('d');
  EXPECT_EQ(frag_now_fix(), 4u);
  EXPECT_EQ(frag_now_fix_octets(), 4u);
  EXPECT_EQ(memcmp(first->literal, "abcd", 4), 0);
  EXPECT_EQ(frag_more(0), first->literal + 4);
}

TEST_F(Frags, AVariablePartClosesTheFragmentWithoutItsReservedBytes) {
  asm_frag* first = frag_now;
  frag_more(5);
  asm_symbol* sym = symbol_temp_new_now();
  char* opcode = first->literal + 1;
  char* reserved = frag_var(FRAG_SPACE, 8, 1, 7, sym, 42, opcode);
  EXPECT_EQ(reserved, first->literal + 5);
  // Only the five bytes taken with frag_more count as fixed; the eight reserved for the variable
  // part stay outside fix.
  EXPECT_EQ(first->fix, 5);
  EXPECT_EQ(first->var, 1);
  EXPECT_EQ(first->kind, FRAG_SPACE);
  EXPECT_EQ(first->subtype, 7u);
  EXPECT_EQ(first->symbol, sym);
  EXPECT_EQ(first->offset, 42);
  EXPECT_EQ(first->opcode, opcode);
  EXPECT_STREQ(first->file, "t.s");
  EXPECT_EQ(first->line, 3u);
  // The next fragment is open and is the chain's last.
  ASSERT_NE(frag_now, first);
  EXPECT_EQ(first->next, frag_now);
  EXPECT_EQ(frchain_now->last, frag_now);
  EXPECT_EQ(frag_now->next, nullptr);
  EXPECT_EQ(frag_now->list_entry, listing_tail);
  EXPECT_EQ(frag_now_fix(), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(frag_now) % 8, 0u);

  // Waning removes the variable part, so the fragment stands for its five fixed bytes alone.
  frag_wane(first);
  EXPECT_EQ(first->kind, FRAG_FILL);
  EXPECT_EQ(first->offset, 0);
  EXPECT_EQ(first->var, 0);
}

TEST_F(Frags, ALargeReservationMovesToAChunkOfItsOwnSize) {
  frag_more(10);
  asm_frag* first = frag_now;
  const long chunk_size = obstack_chunk_size(&frchain_now->storage);
  // The request moves to a new chunk only if the present one cannot hold it.
  ASSERT_LT(frag_room(), 70000u);
  char* p = frag_more(70000);
  // The old fragment and any empty ones opened in the old chunk are plain
  // fills; the bytes went to a fresh chunk of 70,000 + 65,536 + 100 bytes.
  EXPECT_NE(frag_now, first);
  EXPECT_EQ(first->kind, FRAG_FILL);
  EXPECT_EQ(first->fix, 10);
  for (asm_frag* f = first->next; f != frag_now; f = f->next) {
    EXPECT_EQ(f->kind, FRAG_FILL);
    EXPECT_EQ(f->fix, 0);
  }
  EXPECT_EQ(p, frag_now->literal);
  EXPECT_GE(chunk_bytes(), 135636u);
  EXPECT_EQ(frag_now_fix(), 70000u);
  memset(p, 0x5a, 70000);
  // The larger chunk is a one-off: the stack's chunk size for later growth must be what it was
  // before.
  EXPECT_EQ(obstack_chunk_size(&frchain_now->storage), chunk_size);
}

TEST_F(Frags, GrowingBelowSixtyFourKibibytesDoublesTheRequest) {
  // Asking for 1000 bytes more than is free forces a new chunk. With 3000 bytes free, wanted is
  // 4000 and the new chunk must have 8100 to 12195 bytes.
  const uint64_t wanted = frag_room() + 1000;
  frag_grow(wanted);
  EXPECT_GE(frag_room(), wanted);
  EXPECT_GE(chunk_bytes(), 2 * wanted + 100);
  EXPECT_LT(chunk_bytes(), 2 * wanted + 100 + 4096);
}

TEST_F(Frags, ReservationsBeyondThirtyTwoBitsAreNeverNarrowed) {
  // Compared in 32 bits this count would be 64 bytes and fit any chunk.
  const korvo_test::run_result r = korvo_test::run_in_child([] {
    const uint64_t count = (uint64_t{1} << 32) + 64;
    frag_grow(count);
    printf("%d", frag_room() >= count ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1");
}

TEST_F(Frags, OneByteOfRoomLeftClosesTheFragmentBeforeAppending) {
  frag_more(frag_room() - 1);
  ASSERT_EQ(frag_room(), 1u);
  asm_frag* full = frag_now;
  const uint64_t written = frag_now_fix();
  // The last byte of room is not used: the full fragment closes with its count unchanged and 'x'
  // becomes the first byte of the next.
  frag_append_1_char('x');
  EXPECT_NE(frag_now, full);
  EXPECT_EQ(full->fix, static_cast<int64_t>(written));
  EXPECT_EQ(full->kind, FRAG_FILL);
  EXPECT_EQ(frag_now_fix(), 1u);
  EXPECT_EQ(frag_now->literal[0], 'x');
}

TEST_F(Frags, FixedDistancesAcrossFillsButNotAcrossAnAlignment) {
  asm_frag* a = frag_now;
  frag_more(10);
  // A fill unit of 2 bytes repeated 3 times after the 10 fixed bytes.
  frag_var(FRAG_FILL, 2, 2, 0, nullptr, 3, nullptr);
  asm_frag* b = frag_now;
  frag_more(4);
  frag_wane(frag_now);
  // Closing without a variable part puts c four bytes after b, so a to c is 16 + 4 = 20.
  frag_new(0);
  asm_frag* c = frag_now;

  int64_t offset = -1;
  EXPECT_TRUE(frag_offset_fixed_p(a, a, &offset));
  EXPECT_EQ(offset, 0);
  EXPECT_TRUE(frag_offset_fixed_p(a, b, &offset));
  // The 10 fixed bytes and 3 repeats of 2 give 10 + 3 * 2 = 16.
  EXPECT_EQ(offset, 16);
  EXPECT_TRUE(frag_offset_fixed_p(b, a, &offset));
  EXPECT_EQ(offset, -16);
  EXPECT_TRUE(frag_offset_fixed_p(a, c, &offset));
  EXPECT_EQ(offset, 20);

  frag_align(2, 0, 0);
  asm_frag* d = frag_now;
  EXPECT_EQ(c->kind, FRAG_ALIGN);
  EXPECT_EQ(c->offset, 2);
  EXPECT_EQ(c->var, 1);
  EXPECT_EQ(c->literal[c->fix], 0);
  // The padding depends on the address where it starts, so no distance across it is known, in
  // either direction.
  EXPECT_FALSE(frag_offset_fixed_p(a, d, &offset));
  EXPECT_FALSE(frag_offset_fixed_p(d, a, &offset));

  // Once relaxation has given addresses, they count too.
  a->address = 100;
  b->address = 116;
  // The addresses now differ by 116 - 100 = 16, the whole distance, so nothing is left for offset
  // to report.
  EXPECT_TRUE(frag_offset_fixed_p(a, b, &offset));
  EXPECT_EQ(offset, 0);
}

TEST_F(Frags, AlignmentPatternsAndCodeAlignment) {
  // The pattern contains a NUL, so its length is passed separately. The alignment is an exponent,
  // 2^3 = 8 bytes.
  frag_align_pattern(3, "\x60\x00", 2, 6);
  asm_frag* f = frchain_now->root;
  EXPECT_EQ(f->kind, FRAG_ALIGN);
  EXPECT_EQ(f->var, 2);
  EXPECT_EQ(f->subtype, 6u);
  EXPECT_EQ(f->offset, 3);
  EXPECT_EQ(memcmp(f->literal, "\x60\x00", 2), 0);

  frag_align_code(4, 0);
  asm_frag* g = f->next;
  EXPECT_EQ(g->kind, FRAG_ALIGN_CODE);
  EXPECT_EQ(g->var, 1);
  EXPECT_EQ(g->offset, 4);
  EXPECT_EQ(g->fix, 0);
  EXPECT_EQ(g->literal[0], 0);
}

TEST_F(Frags, AlignmentInTheAbsoluteSectionMovesTheLocationCounter) {
  subseg_set(obx_abs_section_ptr, 0);
  // Counted after the switch, since the helper walks the chain of the current section.
  const int before = chain_length();
  abs_section_offset = 5;
  EXPECT_EQ(frag_now_fix(), 5u);
  // Three bytes needed, at most two allowed: nothing moves.
  frag_align(3, 0, 2);
  EXPECT_EQ(abs_section_offset, 5);
  frag_align(3, 0, 3);
  EXPECT_EQ(abs_section_offset, 8);
  frag_align(4, 0, 0);
  EXPECT_EQ(abs_section_offset, 16);
  // The only 64-bit address that is a multiple of 2^64 is 0, so the counter goes from 16 to 0.
  frag_align(64, 0, 0);
  EXPECT_EQ(abs_section_offset, 0);
  EXPECT_EQ(chain_length(), before);
}

TEST_F(Frags, TheStaticFragmentsAreFillsAtAddressZero) {
  EXPECT_EQ(zero_address_frag.kind, FRAG_FILL);
  EXPECT_EQ(predefined_address_frag.kind, FRAG_FILL);
  EXPECT_EQ(zero_address_frag.address, 0u);
  EXPECT_EQ(predefined_address_frag.address, 0u);
}

}  // namespace
