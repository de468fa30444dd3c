// Architecture records.
#pragma once

#include <cstdint>

#include "obx/obx.h"

enum obx_architecture : uint32_t {
  obx_arch_unknown = 0,
  obx_arch_plugin = 23,
  obx_arch_powerpc = 24,
  obx_arch_rs6000 = 25,
};

// An architecture's behaviour sits in three function pointers, so code holding a record calls
// compatible, scan or fill through it rather than switching on architecture. The records are
// const, and next links one to another.
struct obx_arch_info {
  int32_t word_bits;
  int32_t address_bits;
  int32_t byte_bits;
  obx_architecture architecture;
  uint64_t machine;
  const char* arch_name;
  const char* printable_name;
  uint32_t section_align_power;
  uint32_t is_default;
  const obx_arch_info* (*compatible)(const obx_arch_info*, const obx_arch_info*);
  bool (*scan)(const obx_arch_info*, const char*);
  void* (*fill)(obx_size_type, bool, bool);
  const obx_arch_info* next;
};

extern const obx_arch_info obx_default_arch_struct;
