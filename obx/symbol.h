// Canonical symbols.
#pragma once

#include <cstdint>

#include "obx/obx.h"
#include "obx/target.h"

constexpr uint32_t SYM_NO_FLAGS = 0x0;
constexpr uint32_t SYM_LOCAL = 0x1;
constexpr uint32_t SYM_GLOBAL = 0x2;
constexpr uint32_t SYM_DEBUGGING = 0x4;
constexpr uint32_t SYM_FUNCTION = 0x8;
constexpr uint32_t SYM_KEEP = 0x20;
constexpr uint32_t SYM_WEAK = 0x80;
constexpr uint32_t SYM_SECTION_SYM = 0x100;
constexpr uint32_t SYM_OLD_COMMON = 0x200;
// Written where the input has it, not after all inputs (generic link).
constexpr uint32_t SYM_NOT_AT_END = 0x400;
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

// The section symbols of the four standard sections, in std_section order.
extern obx_symbol global_syms[4];

// Summary of one symbol (obx_symbol_info). The stabs fields stay zero: no
// format of this library fills them.
struct obx_symbol_info_record {
  obx_vma value;
  char type;
  const char* name;
  unsigned char stab_type;
  char stab_other;
  short stab_desc;
  const char* stab_name;
};

obx_symbol* _obx_generic_make_empty_symbol(obx* aobx);
bool obx_set_symtab(obx* aobx, obx_symbol** location, uint32_t symcount);
bool obx_is_local_label(obx* aobx, obx_symbol* sym);
void obx_print_symbol_vandf(obx* aobx, void* file, obx_symbol* symbol);
char obx_decode_symclass(const obx_symbol* symbol);
bool obx_is_undefined_symclass(char symclass);
void obx_symbol_info(obx_symbol* symbol, obx_symbol_info_record* ret);
int64_t _obx_generic_read_minisymbols(obx* aobx, bool dynamic, void** minisymsp,
                                      unsigned* sizep);
obx_symbol* _obx_generic_minisymbol_to_symbol(obx* aobx, bool dynamic, const void* minisym,
                                              obx_symbol* sym);
char coff_section_type(const char* s);
char decode_section_type(const obx_section* section);
// qsort order of the stabs line index: the first 64-bit field, unsigned.
int cmpindexentry(const void* a, const void* b);
