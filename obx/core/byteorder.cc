// Integers of 16, 32 and 64 bits in either byte order.
//
// The target vectors' byte-order slots point here, and all file I/O of the
// formats goes through those slots; nothing in the library asks which byte
// order the host has. Bytes are assembled one at a time so any alignment
// works.
#include <cstdint>

#include "obx/obx.h"

namespace {

uint64_t get_be(const void* p, unsigned n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

uint64_t get_le(const void* p, unsigned n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (unsigned i = n; i-- > 0;) v = (v << 8) | b[i];
  return v;
}

void put_be(uint64_t v, void* p, unsigned n) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (unsigned i = n; i-- > 0; v >>= 8) b[i] = static_cast<uint8_t>(v);
}

void put_le(uint64_t v, void* p, unsigned n) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (unsigned i = 0; i < n; ++i, v >>= 8) b[i] = static_cast<uint8_t>(v);
}

}  // namespace

uint64_t obx_getb16(const void* p) { return get_be(p, 2); }
uint64_t obx_getl16(const void* p) { return get_le(p, 2); }
int64_t obx_getb_signed_16(const void* p) { return static_cast<int16_t>(get_be(p, 2)); }
int64_t obx_getl_signed_16(const void* p) { return static_cast<int16_t>(get_le(p, 2)); }
uint64_t obx_getb32(const void* p) { return get_be(p, 4); }
uint64_t obx_getl32(const void* p) { return get_le(p, 4); }
int64_t obx_getb_signed_32(const void* p) { return static_cast<int32_t>(get_be(p, 4)); }
int64_t obx_getl_signed_32(const void* p) { return static_cast<int32_t>(get_le(p, 4)); }
uint64_t obx_getb64(const void* p) { return get_be(p, 8); }
uint64_t obx_getl64(const void* p) { return get_le(p, 8); }
int64_t obx_getb_signed_64(const void* p) { return static_cast<int64_t>(get_be(p, 8)); }
int64_t obx_getl_signed_64(const void* p) { return static_cast<int64_t>(get_le(p, 8)); }

void obx_putb16(uint64_t v, void* p) { put_be(v, p, 2); }
void obx_putl16(uint64_t v, void* p) { put_le(v, p, 2); }
void obx_putb32(uint64_t v, void* p) { put_be(v, p, 4); }
void obx_putl32(uint64_t v, void* p) { put_le(v, p, 4); }
void obx_putb64(uint64_t v, void* p) { put_be(v, p, 8); }
void obx_putl64(uint64_t v, void* p) { put_le(v, p, 8); }

// A bit count that is no whole number of bytes, or more than 64 bits, is a
// caller's bug, not bad input.
static unsigned bits_to_bytes(int bits) {
  if (bits < 0 || bits > 64 || bits % 8 != 0) obx_abort();
  return static_cast<unsigned>(bits) / 8;
}

uint64_t obx_get_bits(const void* p, int bits, bool big_p) {
  unsigned n = bits_to_bytes(bits);
  return big_p ? get_be(p, n) : get_le(p, n);
}

void obx_put_bits(uint64_t data, void* p, int bits, bool big_p) {
  unsigned n = bits_to_bytes(bits);
  if (big_p)
    put_be(data, p, n);
  else
    put_le(data, p, n);
}
