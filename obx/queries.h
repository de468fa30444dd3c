// Small public operations on descriptors that the library and the programs
// share: relocation access, file flags, address size and printing, the
// global pointer, relocated contents, program-header requests, machine
// codes, page sizes and demangling.
#pragma once

#include <cstdint>

#include "obx/obx.h"

struct obx_link_info;
struct obx_link_order;
struct obx_reloc;

// Format object only; others get error 5 and -1.
int64_t obx_get_reloc_upper_bound(obx* aobx, obx_section* sect);
int64_t obx_canonicalize_reloc(obx* aobx, obx_section* sect, obx_reloc** location,
                               obx_symbol** symbols);
void obx_set_reloc(obx* aobx, obx_section* sect, obx_reloc** location, uint32_t count);

bool obx_set_file_flags(obx* aobx, uint32_t flags);
int obx_get_arch_size(obx* aobx);
int obx_get_sign_extend_vma(obx* aobx);
bool obx_set_start_address(obx* aobx, obx_vma vma);
uint32_t obx_get_gp_size(obx* aobx);
void obx_set_gp_size(obx* aobx, uint32_t size);
obx_vma _obx_get_gp_value(obx* aobx);
void _obx_set_gp_value(obx* aobx, obx_vma value);

// strtoul with the given base, in 64 bits.
obx_vma obx_scan_vma(const char* string, const char** end, int base);
bool is32bit(obx* aobx);
// Eight hex digits for 32-bit descriptors, sixteen otherwise; buf holds at
// least 17 bytes.
void obx_sprintf_vma(obx* aobx, char* buf, obx_vma value);
void obx_fprintf_vma(obx* aobx, void* stream, obx_vma value);

uint8_t* obx_get_relocated_section_contents(obx* aobx, obx_link_info* link_info,
                                            obx_link_order* link_order, uint8_t* data,
                                            bool relocatable, obx_symbol** symbols);
bool obx_record_phdr(obx* aobx, uint64_t type, bool flags_valid, uint32_t flags, bool at_valid,
                     obx_vma at, bool includes_filehdr, bool includes_phdrs, uint32_t count,
                     obx_section** secs);
bool obx_alt_mach_code(obx* aobx, int alternative);

// Which page size obx_elf_set_pagesize sets.
enum obx_page_size_kind : uint32_t {
  obx_max_page_size = 0,
  obx_common_page_size = 1,
};
obx_vma obx_emul_get_maxpagesize(const char* emul);
void obx_emul_set_maxpagesize(const char* emul, obx_vma size);
obx_vma obx_emul_get_commonpagesize(const char* emul);
void obx_emul_set_commonpagesize(const char* emul, obx_vma size);
void obx_elf_set_pagesize(const obx_target* target, obx_vma size, obx_page_size_kind which,
                          const obx_target* first);

// A new text from the host allocator (the caller frees it), or none when
// the name is not mangled.
char* obx_demangle(obx* aobx, const char* name, int options);
