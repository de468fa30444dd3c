// The ELF final link: the driver that fills every output section, the
// writer of the output symbol table, and the pass that links one input
// object (its local symbols, relocations and contents). They share one
// context, which holds buffers sized once for the largest input so that
// nothing is allocated per section.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"

struct obx_stringtab;
struct elf_link_hash_symbol;

// The state of one final link; it lives on the driver's stack.
struct final_link_context {
  obx_link_info* info;
  obx* output;
  // The .strtab builder.
  obx_stringtab* symbol_strings;
  // Linker-made sections of the link's dynamic object, or none.
  obx_section* dynsym_section;
  obx_section* hash_section;
  obx_section* version_section;
  // For the largest input section.
  uint8_t* contents_buffer;
  // External relocations of the input section with the most.
  uint8_t* external_relocs_buffer;
  elf_internal_reloc* internal_relocs_buffer;
  // External symbols for the largest local symbol count of an input.
  uint8_t* external_symbols_buffer;
  uint32_t* local_shndx_buffer;
  elf_internal_symbol* internal_symbols_buffer;
  // Per local symbol of the current input: its .symtab index, or -1.
  int64_t* local_indices;
  // Per local symbol of the current input: its input section, or none.
  obx_section** local_sections;
  // Output symbols in external form not yet written.
  uint8_t* symbol_buffer;
  // The extended section index of every output symbol, only when the
  // output has more than 0xff00 sections.
  uint32_t* shndx_buffer;
  size_t symbol_buffer_count;
  size_t symbol_buffer_size;
  size_t shndx_buffer_size;
  // STT_FILE symbols written for inputs.
  size_t file_symbol_count;
};

// The walk over the link symbols that writes the global (or, in a local
// pass, the forced-local) ones.
struct output_extsym_context {
  bool walk_failed;
  bool local_pass;
  bool second_pass_needed;
  bool in_second_pass;
  final_link_context* context;
};

// The final-link slot of the PowerPC ELF vectors.
bool obx_elf_final_link(obx* output, obx_link_info* info);
// GOT offsets from the reference counts, then the final link.
bool obx_elf_gc_common_final_link(obx* output, obx_link_info* info);

// 1 written, 0 failure, anything else: the back end left it out. name may
// be null or empty; link_symbol is null for local symbols.
int elf_link_output_sym(final_link_context* flinfo, const char* name, elf_internal_symbol* elfsym,
                        obx_section* input_sec, elf_link_hash_symbol* h);
bool elf_link_flush_output_syms(final_link_context* flinfo, const elf_backend_record* bed);
// .dynsym has no extended index table.
bool check_dynsym(obx* output, const elf_internal_symbol* sym);
// Another loaded shared object defines the symbol under its base or first
// version, so a reference to it is satisfied.
bool elf_link_check_versioned_symbol(obx_link_info* info, const elf_backend_record* bed,
                                     elf_link_hash_symbol* h);
// The walk function; data is an output_extsym_context.
bool elf_link_output_extsym(elf_link_hash_symbol* h, void* data);

bool elf_link_input_obx(final_link_context* flinfo, obx* input);
bool elf_section_ignore_discarded_relocs(obx_section* sec);
obx_section* match_group_member(obx_section* sec, obx_section* group, obx_link_info* info);
