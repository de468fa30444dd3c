// Host allocation that reports exhaustion through the last error.
//
// Nothing here ends the process: a failed request returns null with error 6
// and the caller decides. Count-times-size requests are refused before they
// can wrap, since a wrapped product would hand back a block far smaller than
// the caller is about to fill.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "obx/obx.h"

bool obx_mul_overflows(obx_size_type count, obx_size_type size, obx_size_type* product) {
  return __builtin_mul_overflow(count, size, product);
}

// Larger requests cannot succeed on any host; refusing them early also keeps
// them away from allocators that treat them as a program error.
static bool too_big(obx_size_type size) { return size > static_cast<obx_size_type>(PTRDIFF_MAX); }

void* obx_malloc(obx_size_type size) {
  void* ptr = too_big(size) ? nullptr : malloc(size);
  if (ptr == nullptr && size != 0) obx_set_error(obx_error_no_memory);
  return ptr;
}

void* obx_malloc2(obx_size_type count, obx_size_type size) {
  obx_size_type total;
  if (obx_mul_overflows(count, size, &total)) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  return obx_malloc(total);
}

void* obx_realloc(void* ptr, obx_size_type size) {
  if (ptr == nullptr) return obx_malloc(size);
  // Hosts may free the block and return null for a size of 0; asking for one
  // byte keeps the old block's fate unambiguous for the caller.
  void* ret = too_big(size) ? nullptr : realloc(ptr, size == 0 ? 1 : size);
  if (ret == nullptr) obx_set_error(obx_error_no_memory);
  return ret;
}

void* obx_realloc2(void* ptr, obx_size_type count, obx_size_type size) {
  obx_size_type total;
  if (obx_mul_overflows(count, size, &total)) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  return obx_realloc(ptr, total);
}

void* obx_realloc_or_free(void* ptr, obx_size_type size) {
  void* ret = obx_realloc(ptr, size);
  if (ret == nullptr) free(ptr);
  return ret;
}

void* obx_zmalloc(obx_size_type size) {
  void* ptr = obx_malloc(size);
  if (ptr != nullptr && size != 0) memset(ptr, 0, size);
  return ptr;
}

void* obx_zmalloc2(obx_size_type count, obx_size_type size) {
  obx_size_type total;
  if (obx_mul_overflows(count, size, &total)) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  return obx_zmalloc(total);
}
