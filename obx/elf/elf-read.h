// Reading ELF32 files: recognition, sections from section and program
// headers, symbols, relocations and version tables, and the target-vector
// operations that answer questions about a file that was read.
//
// Every number a reader takes from the file (offset, size, count, index) is
// checked against the file and its section table before it is used or
// memory is spent on it: a damaged file is refused or read as far as it is
// sound, never read outside its buffers.
#pragma once

#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

struct obx_link_info;

// Reads the ELF header at the current position; a short file is the wrong
// format, a failed host read keeps its own error.
bool _obx_elf32_read_header(obx* aobx, elf32_external_ehdr* x_ehdr);
// Whether the header's byte order is the vector's header order.
bool _obx_elf_header_order_matches(const obx* aobx, const elf32_external_ehdr* x_ehdr);

// Recognition and sections.
const obx_target* obx_elf32_object_p(obx* aobx);
bool obx_section_from_shdr(obx* aobx, uint32_t shindex);
bool _obx_elf_make_section_from_shdr(obx* aobx, elf_internal_section_header* hdr,
                                     const char* name, int shindex);
obx_section* obx_section_from_elf_index(obx* aobx, uint32_t index);
bool obx_section_from_phdr(obx* aobx, elf_internal_program_header* hdr, int hdr_index);
bool _obx_elf_make_section_from_phdr(obx* aobx, elf_internal_program_header* hdr,
                                     int hdr_index, const char* type_name);

// Symbols.
int64_t _obx_elf_get_symtab_upper_bound(obx* aobx);
int64_t _obx_elf_canonicalize_symtab(obx* aobx, obx_symbol** allocation);
int64_t _obx_elf_get_dynamic_symtab_upper_bound(obx* aobx);
int64_t _obx_elf_canonicalize_dynamic_symtab(obx* aobx, obx_symbol** allocation);
int64_t obx_elf32_slurp_symbol_table(obx* aobx, obx_symbol** symptrs, bool dynamic);
void _obx_elf_get_symbol_info(obx* aobx, obx_symbol* symbol, obx_symbol_info_record* ret);
bool _obx_elf_is_local_label_name(obx* aobx, const char* name);
void* _obx_elf_get_lineno(obx* aobx, obx_symbol* symbol);
// The "@plt" symbols of a dynamic file; *ret is one host block that the
// caller frees.
int64_t _obx_elf_get_synthetic_symtab(obx* aobx, int64_t symcount, obx_symbol** syms,
                                      int64_t dynsymcount, obx_symbol** dynsyms,
                                      obx_symbol** ret);
bool _obx_elf_slurp_version_tables(obx* aobx, bool default_imported_symver);

// Relocations.
int64_t _obx_elf_get_reloc_upper_bound(obx* aobx, obx_section* sec);
int64_t _obx_elf_canonicalize_reloc(obx* aobx, obx_section* sec, obx_reloc** relptr,
                                    obx_symbol** symbols);
int64_t _obx_elf_get_dynamic_reloc_upper_bound(obx* aobx);
int64_t _obx_elf_canonicalize_dynamic_reloc(obx* aobx, obx_reloc** storage,
                                            obx_symbol** syms);
bool obx_elf32_slurp_reloc_table(obx* aobx, obx_section* sec, obx_symbol** symbols,
                                 bool dynamic);
bool elf_slurp_reloc_table_from_section(obx* aobx, obx_section* sec,
                                        elf_internal_section_header* rel_hdr,
                                        obx_size_type reloc_count, obx_reloc* relents,
                                        obx_symbol** symbols, bool dynamic);
bool _obx_elf_validate_reloc(obx* aobx, obx_reloc* reloc);
void _obx_elf_no_info_to_howto(obx* aobx, obx_reloc* cache_ptr, elf_internal_reloc* dst);
obx_reloc_result _obx_elf_rel_vtable_reloc_fn(obx* aobx, obx_reloc* re, obx_symbol* symbol,
                                              void* data, obx_section* is, obx* oobx,
                                              char** errmsg);

// Nearest source line (elf-lines.cc).
struct elf_function_cache {
  obx_section* last_section;
  obx_symbol* func;
  const char* filename;
  obx_size_type func_size;
};
bool _obx_elf_find_nearest_line(obx* aobx, obx_section* section, obx_symbol** symbols,
                                obx_vma offset, const char** filename_ptr,
                                const char** functionname_ptr, unsigned* line_ptr);
bool _obx_elf_find_nearest_line_discriminator(obx* aobx, obx_section* section,
                                              obx_symbol** symbols, obx_vma offset,
                                              const char** filename_ptr,
                                              const char** functionname_ptr, unsigned* line_ptr,
                                              unsigned* discriminator_ptr);
bool _obx_elf_find_line(obx* aobx, obx_symbol** symbols, obx_symbol* symbol,
                        const char** filename_ptr, unsigned* line_ptr);
bool _obx_elf_find_line_discriminator(obx* aobx, obx_symbol** symbols, obx_symbol* symbol,
                                      const char** filename_ptr, unsigned* line_ptr,
                                      unsigned* discriminator_ptr);
bool _obx_elf_find_inliner_info(obx* aobx, const char** filename_ptr,
                                const char** functionname_ptr, unsigned* line_ptr);
// The function symbol that encloses offset in section, with the file
// symbol that names its source; null when there is none.
obx_symbol* elf_find_function(obx* aobx, obx_symbol** symbols, obx_section* section,
                              obx_vma offset, const char** filename_ptr,
                              const char** functionname_ptr);

// Other vector and back-end fillers.
int _obx_elf_sizeof_headers(obx* aobx, obx_link_info* info);
bool _obx_elf_set_arch_mach(obx* aobx, uint32_t arch, uint64_t machine);
void _obx_elf_set_osabi(obx* aobx, obx_link_info* info);
bool _obx_elf_is_function_type(uint32_t type);
obx_size_type _obx_elf_maybe_function_sym(const obx_symbol* sym, obx_section* sec,
                                          obx_vma* code_off);
elf_reloc_type_class _obx_elf_reloc_type_class(const obx_link_info* info,
                                               const obx_section* rel_sec,
                                               const elf_internal_reloc* rela);

// Program headers of a file that was read.
int64_t obx_get_elf_phdr_upper_bound(obx* aobx);
int obx_get_elf_phdrs(obx* aobx, void* phdrs);

// An image of an ELF file read from the memory of a running process.
obx* obx_elf_obx_from_remote_memory(obx* templ, obx_vma ehdr_vma, obx_vma* loadbasep,
                                    elf_target_read_memory_fn target_read_memory);
obx* _obx_elf32_obx_from_remote_memory(obx* templ, obx_vma ehdr_vma, obx_vma* loadbasep,
                                       elf_target_read_memory_fn target_read_memory);

// Link-layer helpers for local symbols and rewritten sections.
obx_vma _obx_elf_rela_local_sym(obx* aobx, elf_internal_symbol* sym, obx_section** psec,
                                elf_internal_reloc* rel);
obx_vma _obx_elf_rel_local_sym(obx* aobx, elf_internal_symbol* sym, obx_section** psec,
                               obx_vma addend);
obx_vma _obx_elf_section_offset(obx* aobx, obx_link_info* info, obx_section* sec,
                                obx_vma offset);

// Section groups of a file being read.
const char* group_signature(obx* aobx, elf_internal_section_header* ghdr);
bool setup_group(obx* aobx, elf_internal_section_header* hdr, obx_section* newsect);
bool _obx_elf_setup_sections(obx* aobx);
