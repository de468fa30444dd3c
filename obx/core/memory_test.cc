/*
 * Checks the host allocation wrappers at the edges where plain malloc and realloc would mislead a
 * caller: products that wrap, sizes beyond PTRDIFF_MAX and sizes of zero. Failure is read both
 * from the null result and from the last error, which is shared state and is cleared before the
 * calls whose effect on it is checked. Blocks pass freely between the wrappers and the host's
 * malloc and free, so the two must stay interchangeable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "obx/obx.h"

namespace {

// Squared this is 2^64, which wraps to exactly 0 in 64 bits; without the overflow check the
// request would look like one for no bytes.
constexpr obx_size_type k2_32 = obx_size_type{1} << 32;
// More than any host can give; the allocators refuse it before asking.
constexpr obx_size_type too_big = obx_size_type{1} << 63;

TEST(Allocation, OverflowingProductsFailWithMemoryExhausted) {
  void* block = malloc(16);
  ASSERT_NE(block, nullptr);
  struct Case {
    const char* what;
    void* (*call)(void*);
  } cases[] = {
      {"malloc2", [](void*) { return obx_malloc2(k2_32, k2_32); }},
      {"zmalloc2", [](void*) { return obx_zmalloc2(k2_32, k2_32); }},
      {"realloc2 of none", [](void*) { return obx_realloc2(nullptr, k2_32, k2_32); }},
      {"realloc2", [](void* b) { return obx_realloc2(b, ~obx_size_type{0}, 2); }},
      {"malloc", [](void*) { return obx_malloc(too_big); }},
      {"zmalloc", [](void*) { return obx_zmalloc(too_big); }},
      {"realloc", [](void* b) { return obx_realloc(b, too_big); }},
  };
  for (const Case& c : cases) {
    // Cleared in each round, or the error left by the round before would satisfy the check below.
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(c.call(block), nullptr) << c.what;
    EXPECT_EQ(obx_get_error(), obx_error_no_memory) << c.what;
  }
  // A failed resize leaves the block with the caller.
  static_cast<char*>(block)[15] = 1;
  free(block);
}

TEST(Allocation, ZeroBytesSetNoError) {
  obx_set_error(obx_error_no_error);
  void* a = obx_malloc(0);
  void* b = obx_malloc2(0, too_big);
  // The product with 0 is 0, so the size limit is not reached. For 0 bytes the host may return
  // null or a block, so only the error is checked.
  void* c = obx_zmalloc2(too_big, 0);
  EXPECT_EQ(obx_get_error(), obx_error_no_error);
  free(a);
  free(b);
  free(c);
}

TEST(Allocation, MultiplicationCheck) {
  struct Case {
    obx_size_type count, size;
    bool overflows;
    obx_size_type product;
  } cases[] = {
      {0, ~obx_size_type{0}, false, 0},
      {k2_32, k2_32 - 1, false, (k2_32 - 1) << 32},
      {k2_32, k2_32, true, 0},
      {3, 0x5555555555555556, true, 0},
      {3, 0x5555555555555555, false, ~obx_size_type{0}},
  };
  // 3 * 0x5555555555555555 is exactly 2^64 - 1 and fits; one more in the second factor gives 2^64
  // + 2.
  for (const Case& c : cases) {
    obx_size_type p = 0;
    EXPECT_EQ(obx_mul_overflows(c.count, c.size, &p), c.overflows) << c.count << "*" << c.size;
    if (!c.overflows) EXPECT_EQ(p, c.product);
  }
}

TEST(Allocation, ZeroFilledAndResizedBlocksKeepTheirContents) {
  unsigned char* z = static_cast<unsigned char*>(obx_zmalloc2(100, 3));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(z[i], 0) << i;
  memset(z, 0xa5, 300);
  z = static_cast<unsigned char*>(obx_realloc2(z, 1000, 4));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(z[i], 0xa5) << i;
  free(z);

  void* fresh = obx_realloc(nullptr, 32);
  ASSERT_NE(fresh, nullptr);
  free(fresh);
}

TEST(Allocation, ReallocOrFreeReleasesTheBlockOnFailure) {
  // Under the leak checker a block that was not freed shows up at exit.
  void* block = malloc(64);
  ASSERT_NE(block, nullptr);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_realloc_or_free(block, too_big), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_no_memory);
}

TEST(Allocation, ResizeToZeroKeepsAValidBlock) {
  // Some hosts free the block for a size of 0 and return null; the caller of
  // obx_realloc_or_free would then free it a second time.
  void* block = malloc(64);
  ASSERT_NE(block, nullptr);
  // obx_realloc turns the 0 into a request for one byte, so null can only mean failure.
  void* r = obx_realloc_or_free(block, 0);
  ASSERT_NE(r, nullptr);
  free(r);
  void* s = obx_realloc(malloc(8), 0);
  ASSERT_NE(s, nullptr);
  free(s);
}

}  // namespace
