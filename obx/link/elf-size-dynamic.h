// Sizing the dynamic sections of an ELF link.
//
// The linker client makes two calls between adding the inputs and the final
// link. The first, before its own layout, settles the stack segment, the
// .dynamic entries its options ask for, which symbols are exported and
// which version each gets, the back end's own sizing, and the version
// definition and version need sections. The second, once the output
// sections are laid out, numbers .dynsym and sizes .gnu.version, .dynsym,
// the hash sections and .dynstr. .dynamic entries are appended in call
// order; address-like values are 0 here and filled by the final link.
#pragma once

#include "obx/link.h"
#include "obx/obx.h"

// The strings are copied into .dynstr. auxiliary_filters is a
// null-terminated array (or null); *sinterp receives the linker-made
// .interp, null when there is none.
bool obx_elf_size_dynamic_sections(obx* output, const char* soname, const char* rpath,
                                   const char* filter_shlib, const char* audit,
                                   const char* depaudit, const char* const* auxiliary_filters,
                                   obx_link_info* info, obx_section** sinterp);
bool obx_elf_size_dynsym_hash_dynstr(obx* output, obx_link_info* info);

// Choosers of the index sections, whose section symbols stand in .dynsym
// for relocations against local symbols. The first takes one section for
// everything; the second a read-only one for text and a writable one for
// data.
void _obx_elf_init_1_index_section(obx* output, obx_link_info* info);
void _obx_elf_init_2_index_sections(obx* output, obx_link_info* info);

// The group fix-up of every ELF input of a relocatable link.
bool _obx_elf_size_group_sections(obx_link_info* info);
