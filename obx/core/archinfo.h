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

// Records outside the per-family lists.
extern const obx_arch_info obx_plugin_arch;
// Family lists, each chained through next; the array's first element heads it.
extern const obx_arch_info obx_powerpc_archs[22];
extern const obx_arch_info obx_rs6000_arch[4];
// The lists in search order, ended by a null pointer.
extern const obx_arch_info* const obx_archures_list[];

const obx_arch_info* obx_get_arch_info(obx* aobx);
void obx_set_arch_info(obx* aobx, const obx_arch_info* arg);
obx_architecture obx_get_arch(const obx* aobx);
uint64_t obx_get_mach(const obx* aobx);
uint32_t obx_arch_bits_per_byte(const obx* aobx);
uint32_t obx_arch_bits_per_address(const obx* aobx);
const char* obx_printable_name(const obx* aobx);
const obx_arch_info* obx_lookup_arch(obx_architecture arch, uint64_t machine);
const char* obx_printable_arch_mach(obx_architecture arch, uint64_t machine);
uint32_t obx_octets_per_byte(const obx* aobx);
uint32_t obx_arch_mach_octets_per_byte(obx_architecture arch, uint64_t machine);
// The set_arch_mach slot of every vector; the architecture is a plain word
// because the slot's signature is shared with formats outside this list.
bool obx_default_set_arch_mach(obx* aobx, uint32_t arch, uint64_t machine);
const obx_arch_info* obx_scan_arch(const char* string);
bool obx_default_scan(const obx_arch_info* info, const char* string);
const obx_arch_info* obx_default_compatible(const obx_arch_info* a, const obx_arch_info* b);
const obx_arch_info* obx_arch_get_compatible(const obx* aobx, const obx* bobx,
                                             bool accept_unknowns);
const char** obx_arch_list();
void* obx_arch_default_fill(obx_size_type count, bool is_bigendian, bool code);

// Compatibility tests of the two PowerPC-side families.
const obx_arch_info* powerpc_compatible(const obx_arch_info* a, const obx_arch_info* b);
const obx_arch_info* rs6000_compatible(const obx_arch_info* a, const obx_arch_info* b);
