// Canonical symbols.
#pragma once

#include <cstdint>

#include "obx/obx.h"

constexpr uint32_t SYM_NO_FLAGS = 0x0;
constexpr uint32_t SYM_LOCAL = 0x1;
constexpr uint32_t SYM_GLOBAL = 0x2;
constexpr uint32_t SYM_DEBUGGING = 0x4;
constexpr uint32_t SYM_FUNCTION = 0x8;
constexpr uint32_t SYM_KEEP = 0x20;
constexpr uint32_t SYM_WEAK = 0x80;
constexpr uint32_t SYM_SECTION_SYM = 0x100;
constexpr uint32_t SYM_OLD_COMMON = 0x200;
constexpr uint32_t SYM_CONSTRUCTOR = 0x800;
constexpr uint32_t SYM_WARNING = 0x1000;
constexpr uint32_t SYM_INDIRECT = 0x2000;
constexpr uint32_t SYM_FILE = 0x4000;
constexpr uint32_t SYM_DYNAMIC = 0x8000;
constexpr uint32_t SYM_OBJECT = 0x10000;
constexpr uint32_t SYM_THREAD_LOCAL = 0x40000;
constexpr uint32_t SYM_RELC = 0x80000;
constexpr uint32_t SYM_SRELC = 0x100000;
constexpr uint32_t SYM_SYNTHETIC = 0x200000;
constexpr uint32_t SYM_INDIRECT_FUNCTION = 0x400000;
constexpr uint32_t SYM_UNIQUE = 0x800000;

struct obx_symbol {
  obx* owner;
  const char* name;
  obx_vma value;
  uint32_t flags;
  obx_section* section;
  union {
    void* p;
    obx_vma i;
  } target_data;
};
