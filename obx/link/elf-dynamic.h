// The linker-made dynamic sections, the linkage symbols, and the
// bookkeeping of dynamic symbols.
//
// Everything a dynamic link makes (.interp, the version sections, .dynsym,
// .dynstr, .dynamic, the hash sections, the GOT and PLT with their
// relocation sections, .dynbss) goes into one input, the link's dynamic
// object, flagged linker-created so that later passes find it by name. A
// global symbol becomes dynamic by taking the next number and a .dynstr
// string; a local one by a record of its own. The numbers are only
// provisional: the renumbering orders .dynsym as the null symbol, the
// section symbols, the local symbols, then the global ones.
//
// _obx_elf_link_omit_section_dynsym, which fills back-end records, is
// declared in obx/link.h.
#pragma once

#include <cstdint>

#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"

// Defines name at the start of section as a hidden, forced-local object
// symbol of the link; null on failure.
elf_link_hash_symbol* _obx_elf_define_linkage_sym(obx* dynobj, obx_link_info* info,
                                                  obx_section* section, const char* name);
// The GOT, its relocation section and (for back ends that want one)
// .got.plt, with the GOT header and _GLOBAL_OFFSET_TABLE_.
bool _obx_elf_create_got_section(obx* dynobj, obx_link_info* info);
// Chooses the dynamic object and makes the .dynstr builder.
bool _obx_elf_link_create_dynstrtab(obx* input, obx_link_info* info);
// The dynamic sections of the link, once; true at once when they exist.
bool _obx_elf_link_create_dynamic_sections(obx* input, obx_link_info* info);
// The PLT, GOT and copy sections a back end's create_dynamic_sections hook
// asks for.
bool _obx_elf_create_dynamic_sections(obx* dynobj, obx_link_info* info);

// Gives the symbol a provisional .dynsym number and its name (without a
// version) a .dynstr string; a hidden or internal definition is only
// forced local.
bool obx_elf_link_record_dynamic_symbol(obx_link_info* info, elf_link_hash_symbol* h);
// Forces the symbol dynamic when the client's dynamic list or its
// all-data-dynamic flag asks for it; sym is the input's symbol or null.
void obx_elf_link_mark_dynamic_symbol(obx_link_info* info, elf_link_hash_symbol* h,
                                      const elf_internal_symbol* sym);
// What a linker-script assignment does to the symbol it names before its
// value is known.
bool obx_elf_record_link_assignment(obx* output, obx_link_info* info, const char* name,
                                    bool provide, bool hidden);
// Makes a local symbol of an input dynamic: 1 recorded (or already), 2 its
// section is discarded, 0 failure.
int obx_elf_link_record_local_dynamic_symbol(obx_link_info* info, obx* input, uint64_t input_index);
// The dynamic index of a recorded local symbol, or -1.
int64_t _obx_elf_link_lookup_local_dynindx(obx_link_info* info, obx* input, uint64_t input_index);

// Final .dynsym numbers: returns the count (with the null symbol, 0 when
// nothing is dynamic) and gives the number of section symbols through
// section_sym_count.
uint64_t _obx_elf_link_renumber_dynsyms(obx* output, obx_link_info* info,
                                        uint64_t* section_sym_count);
// Its walk steps (data: the running count): forced-local symbols, then the
// others.
bool elf_link_renumber_local_hash_table_dynsyms(obx_link_hash_symbol* h, void* data);
bool elf_link_renumber_hash_table_dynsyms(obx_link_hash_symbol* h, void* data);
