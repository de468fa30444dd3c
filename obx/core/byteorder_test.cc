/*
 * Pins down the integer readers and writers in both byte orders against fixed byte patterns. The
 * fixed-width functions are checked first, then the variants that take a bit count, which are also
 * run as a round trip from bytes to value and back. Last come bit counts that must end the
 * process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "obx/obx.h"

namespace {

// All eight values differ, so a swapped or skipped byte shows. The leading 0xff makes big-endian
// signed reads from the start negative, while reads from offset 4 are positive.
const uint8_t bytes[8] = {0xff, 0xfe, 0x00, 0x80, 0x12, 0x34, 0x56, 0x78};

TEST(ByteOrder, Getters) {
  // Little-endian 0x80000000, the lowest 32-bit value, where only the sign bit is set.
  const uint8_t sign32[4] = {0x00, 0x00, 0x00, 0x80};
  // Signed and unsigned results share one 64-bit column. The bytes ff fe read little-endian are
  // 0xfeff, or 65279, and the signed reader gives 65279 - 65536 = -257.
  struct Case {
    const char* what;
    int64_t got;
    int64_t want;
  } cases[] = {
      {"getb16", static_cast<int64_t>(obx_getb16(bytes)), 65534},
      {"getl16", static_cast<int64_t>(obx_getl16(bytes)), 0xfeff},
      {"getb_signed_16", obx_getb_signed_16(bytes), -2},
      {"getl_signed_16", obx_getl_signed_16(bytes), -257},
      {"getb_signed_16 positive", obx_getb_signed_16(bytes + 4), 0x1234},
      {"getb32", static_cast<int64_t>(obx_getb32(bytes)), 0xfffe0080},
      {"getl32", static_cast<int64_t>(obx_getl32(bytes)), 0x8000feff},
      {"getb_signed_32", obx_getb_signed_32(bytes), -0x1ff80},
      {"getl_signed_32", obx_getl_signed_32(sign32), INT32_MIN},
      {"getb_signed_32 positive", obx_getb_signed_32(bytes + 4), 0x12345678},
      {"getb64", static_cast<int64_t>(obx_getb64(bytes)), static_cast<int64_t>(0xfffe008012345678)},
      {"getl64", static_cast<int64_t>(obx_getl64(bytes)), 0x785634128000feff},
      {"getb_signed_64", obx_getb_signed_64(bytes), static_cast<int64_t>(0xfffe008012345678)},
      {"getl_signed_64", obx_getl_signed_64(bytes), 0x785634128000feff},
      // Unaligned addresses work.
      {"getb32 odd", static_cast<int64_t>(obx_getb32(bytes + 1)), 0xfe008012},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ByteOrder, PuttersStoreTheLowBits) {
  struct Case {
    const char* what;
    void (*put)(uint64_t, void*);
    unsigned n;
    // Only the first n bytes count; the rest are zero and not compared.
    uint8_t want[8];
  } cases[] = {
      {"putb16", obx_putb16, 2, {0x07, 0x08}},
      {"putl16", obx_putl16, 2, {0x08, 0x07}},
      {"putb32", obx_putb32, 4, {0x05, 0x06, 0x07, 0x08}},
      {"putl32", obx_putl32, 4, {0x08, 0x07, 0x06, 0x05}},
      {"putb64", obx_putb64, 8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {"putl64", obx_putl64, 8, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
  };
  for (const Case& c : cases) {
    // Room for eight bytes and a guard byte on either side, which catches a writer that stores too
    // much.
    uint8_t buf[10];
    memset(buf, 0xee, sizeof buf);
    // Narrow writers keep the low end of the value: 16 bits of it are 0x0708, stored as 07 08 or
    // 08 07.
    c.put(0x0102030405060708, buf + 1);
    EXPECT_EQ(buf[0], 0xee) << c.what;
    EXPECT_EQ(memcmp(buf + 1, c.want, c.n), 0) << c.what;
    EXPECT_EQ(buf[1 + c.n], 0xee) << c.what;
  }
}

TEST(ByteOrder, GetAndPutBits) {
  uint8_t buf[8];
  obx_put_bits(0x0102, buf, 16, true);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[1], 0x02);
  obx_put_bits(0x0102, buf, 16, false);
  EXPECT_EQ(buf[0], 0x02);
  EXPECT_EQ(buf[1], 0x01);

  // Widths of 24 and 56 bits have no function of their own. Zero bits reads nothing and gives 0.
  struct Case {
    int bits;
    bool big;
    uint64_t want;
  } cases[] = {
      {0, true, 0},
      {8, true, 0xff},
      {24, true, 0xfffe00},
      {24, false, 0x00feff},
      {56, true, 0xfffe0080123456},
      {64, true, 0xfffe008012345678},
      {64, false, 0x785634128000feff},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(obx_get_bits(bytes, c.bits, c.big), c.want) << c.bits << c.big;
    uint8_t out[8] = {};
    obx_put_bits(c.want, out, c.bits, c.big);
    // Compares only the bytes written; for zero bits the length is 0 and the comparison holds
    // trivially.
    EXPECT_EQ(memcmp(out, bytes, c.bits / 8), 0) << c.bits << c.big;
  }
}

TEST(ByteOrderDeathTest, BitCountsThatAreNotWholeBytes) {
  // Large enough for the nine bytes of a 72-bit read, so the exit must come from the check of the
  // count. 12 fails as no whole number of bytes, 72 as more than 64.
  uint8_t buf[16] = {};
  EXPECT_EXIT(obx_put_bits(0x0102, buf, 12, true), testing::ExitedWithCode(1),
              "internal error, aborting at .*byteorder");
  EXPECT_EXIT(obx_get_bits(buf, 72, false), testing::ExitedWithCode(1), "internal error");
}

}  // namespace
