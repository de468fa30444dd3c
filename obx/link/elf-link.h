// The ELF link symbol table, its symbols, and the link-wide state of the
// dynamic-linking machinery.
//
// An ELF link keeps its global symbols in an elf_link_hash_table, whose
// entries are elf_link_hash_symbol records: the generic table and symbol
// with what ELF adds (output and dynamic indices, GOT and PLT bookkeeping,
// the ELF type and visibility, reference and definition flags, version
// data). A back end that needs more puts these first in larger records and
// hands its own sizes and entry constructor to the table initialiser. The
// table itself also carries the state that dynamic sections, section
// merging, stabs merging and .eh_frame editing share across the link.
//
// Every ELF link operation first checks that the table is of the ELF kind:
// the generic ELF vectors link with a generic table, whose entries have
// none of these fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/core/hash.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"

struct elf_strtab_hash;
struct merge_group;
struct eh_cie_record;
struct elf_internal_verdef;

// Which back end's extension an ELF link table is; the same numbers as the
// object ids of the per-file data.
enum elf_target_id : uint32_t {
  ppc32_elf_id = 19,
  generic_elf_id = 31,
};

// GOT or PLT bookkeeping of a symbol: a reference count while relocations
// are checked, an offset (all ones: no entry) after sizing, or a back end's
// list.
union got_plt_value {
  int64_t refcount;
  uint64_t offset;
  void* glist;
};
static_assert(sizeof(got_plt_value) == 8);

// Virtual-table bookkeeping of garbage collection, made on first use.
struct elf_vtable_info;

struct elf_link_hash_symbol {
  obx_link_hash_symbol root;
  // Index in the output .symtab; -1 until the final link assigns one.
  int64_t output_index;
  // Index in .dynsym; -1 while the symbol is not dynamic.
  int64_t dynamic_index;
  got_plt_value got;
  got_plt_value plt;
  // Everything from here to vtable starts cleared.
  uint64_t size;
  uint8_t elf_type;  // STT_*
  uint8_t st_other;  // visibility in the low two bits
  uint8_t target_internal;
  uint8_t referenced_regular : 1;  // by a non-shared object other than the definer
  uint8_t defined_regular : 1;
  uint8_t referenced_dynamic : 1;
  uint8_t defined_dynamic : 1;
  uint8_t referenced_regular_nonweak : 1;
  uint8_t dynamic_adjusted : 1;
  uint8_t needs_copy : 1;
  uint8_t needs_plt : 1;
  uint8_t non_elf : 1;  // seen only in non-ELF inputs so far
  uint8_t hidden : 1;
  uint8_t forced_local : 1;
  uint8_t forced_dynamic : 1;
  uint8_t gc_mark : 1;
  uint8_t non_got_reference : 1;
  uint8_t dynamic_definition : 1;
  uint8_t referenced_dynamic_nonweak : 1;
  uint8_t pointer_equality_needed : 1;
  uint8_t unique_global : 1;
  // The name's index in the .dynstr builder while the symbol is dynamic.
  uint64_t dynstr_offset;
  union {
    // A weak symbol defined by a dynamic object: the strong one of the
    // same value.
    elf_link_hash_symbol* weak_definition;
    // From .hash sizing on: the System V hash of the name.
    uint64_t elf_hash_value;
  };
  union {
    // Defined by a dynamic object: its version there.
    elf_internal_verdef* version_definition;
    // Defined regularly: the version-script node it was given.
    obx_version_tree* version_node;
  };
  elf_vtable_info* vtable;
};

// One DT_NEEDED, DT_RPATH or DT_RUNPATH string of a dynamic input.
struct needed_list {
  needed_list* next;
  obx* owner;
  const char* name;
};

// A dynamic object loaded into the link.
struct elf_link_loaded_list {
  elf_link_loaded_list* next;
  obx* owner;
};

// A local symbol that must enter .dynsym; made in its input's arena.
struct local_dynamic_symbol {
  local_dynamic_symbol* next;
  obx* input;
  // Its index in the input's symbol table.
  uint64_t input_index;
  // Given by the renumbering.
  int64_t dynamic_index;
  // The input's symbol, bound local, with the .dynstr index (later the
  // offset) of its name in st_name.
  elf_internal_symbol isym;
};

// The stabs-merging state of a link (obx/link/stabs-link.h); all null
// until the first input with stabs, and freed again once the strings are
// written or the table goes.
struct stab_link_state {
  // The merged strings; equal strings share one offset.
  obx_stringtab* strings;
  // The contents seen under each header-file name (stab_include_entry).
  obx_hash_table includes;
  // The linker-made ".stabstr", in the first input with stabs.
  obx_section* stabstr;
};

// One entry of the .eh_frame_hdr search table.
struct eh_frame_array_entry {
  uint64_t initial_loc;
  uint64_t fde;
};

// The .eh_frame editing state of a link.
struct eh_frame_hdr_state {
  // Copies of the CIEs seen, for merging them; a libiberty table.
  htab* cies;
  obx_section* hdr_sec;
  uint32_t fde_count;
  uint32_t array_count;
  eh_frame_array_entry* array;
  uint32_t merge_cies;
  uint32_t parsed;
  uint32_t table;
};

struct elf_link_hash_table {
  obx_link_hash_table root;
  elf_target_id target_id;
  uint32_t dynamic_sections_created;
  uint32_t relocatable_executable;
  // The input chosen to hold the linker-made dynamic sections.
  obx* dynamic_object;
  // Given to got and plt of every new symbol: 0 when the back end counts
  // references, else -1; replaced by the offsets below when the dynamic
  // sections are sized.
  got_plt_value initial_got_refcount;
  got_plt_value initial_plt_refcount;
  got_plt_value initial_got_offset;
  got_plt_value initial_plt_offset;
  // 1 at creation: the null symbol.
  uint64_t dynamic_symbol_count;
  elf_strtab_hash* dynstr;
  uint64_t bucket_count;
  needed_list* needed;
  obx_section* text_index_section;
  obx_section* data_index_section;
  elf_link_hash_symbol* got_symbol;
  elf_link_hash_symbol* plt_symbol;
  merge_group* merge_info;
  stab_link_state stab_info;
  eh_frame_hdr_state eh_info;
  local_dynamic_symbol* local_dynamic_symbols;
  needed_list* runpath;
  obx_section* tls_section;
  uint64_t tls_size;
  elf_link_loaded_list* loaded;
  obx_section* sgot;
  obx_section* sgotplt;
  obx_section* srelgot;
  obx_section* splt;
  obx_section* srelplt;
};

// The ELF table of a link, or null when the link's table is of another
// kind.
inline elf_link_hash_table* elf_hash_table(const obx_link_info* info) {
  if (info == nullptr || info->hash == nullptr || info->hash->kind != obx_elf_link_hash_table)
    return nullptr;
  return reinterpret_cast<elf_link_hash_table*>(info->hash);
}

// The symbol that indirect and warning entries lead to.
inline elf_link_hash_symbol* elf_follow_links(elf_link_hash_symbol* h) {
  while (h->root.kind == obx_link_hash_indirect || h->root.kind == obx_link_hash_warning)
    h = reinterpret_cast<elf_link_hash_symbol*>(h->root.link);
  return h;
}

// The table and its symbols.
obx_hash_entry* _obx_elf_link_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                           const char* string);
bool _obx_elf_link_hash_table_init(elf_link_hash_table* table, obx* output,
                                   obx_hash_newfunc_type newfunc, uint32_t entsize,
                                   elf_target_id target_id);
obx_link_hash_table* _obx_elf_link_hash_table_create(obx* output);

// What the link knows of its inputs.
void obx_elf_set_dt_needed_name(obx* aobx, const char* name);
uint32_t obx_elf_get_dyn_lib_class(obx* aobx);
void obx_elf_set_dyn_lib_class(obx* aobx, uint32_t link_class);
needed_list* obx_elf_get_needed_list(obx* output, obx_link_info* info);
needed_list* obx_elf_get_runpath_list(obx* output, obx_link_info* info);
// The DT_NEEDED names of a dynamic object, last first.
bool obx_elf_get_obx_needed_list(obx* aobx, needed_list** pneeded);

// Comparing the symbols of two sections. An input keeps its defined
// symbols sorted by section index in a symbol buffer: entry 0 is the header
// (no symbols, the number of groups, index 0), one group per section index
// follows in increasing index order, then the symbols themselves.
struct elf_symbuf_symbol {
  uint64_t st_name;
  uint8_t st_info;
  uint8_t st_other;
};

struct elf_symbuf_head {
  elf_symbuf_symbol* ssym;
  size_t count;
  uint32_t st_shndx;
};

// A symbol with its name, for sorting by name.
struct symbol_name_pair {
  uint8_t st_info;
  uint8_t st_other;
  const char* name;
};

// The buffer of count symbols, in one host block; null when memory runs
// out.
elf_symbuf_head* elf_create_symbuf(size_t symcount, elf_internal_symbol* isymbuf);
// Orders symbols by section index.
bool elf_sort_elf_symbol(const elf_internal_symbol* a, const elf_internal_symbol* b);
// Orders named symbols by name.
bool elf_sym_name_compare(const symbol_name_pair& a, const symbol_name_pair& b);
// True when both sections are ELF sections of the same type with an ELF
// index and define the same number (not 0) of symbols, pairwise equal in
// name, binding, type and visibility once sorted by name.
bool obx_elf_match_symbols_in_sections(obx_section* sec1, obx_section* sec2, obx_link_info* info);
bool _obx_elf_match_sections_by_type(obx* obx1, const obx_section* sec1, obx* obx2,
                                     const obx_section* sec2);
