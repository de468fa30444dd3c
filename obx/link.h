// The generic link symbol table and the adding of an input's symbols.
//
// A link keeps one entry per global name whose kind (undefined, defined,
// common, indirect, warning ...) changes as inputs are added. Adding one
// symbol is a lookup in an 8 x 8 table of actions indexed by what the input
// says about the name and what the table already knows; everything a linker
// wants to hear about (multiple definitions, commons, warnings, archive
// members pulled in) goes back through the callbacks of obx_link_info.
// Derived tables (the ELF link table) begin with obx_link_hash_table and
// their entries with obx_link_hash_symbol.
#pragma once

#include <cstdint>

#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/target.h"

struct obx_link_info;

enum obx_link_symbol_kind : uint8_t {
  obx_link_hash_new = 0,
  obx_link_hash_undefined = 1,
  obx_link_hash_undefweak = 2,
  obx_link_hash_defined = 3,
  obx_link_hash_defweak = 4,
  obx_link_hash_common = 5,
  obx_link_hash_indirect = 6,
  obx_link_hash_warning = 7,
};

// What a common symbol needs once it is allocated; made from the table's
// arena when the symbol becomes common.
struct obx_link_common_info {
  uint32_t alignment_power;
  obx_section* section;
};

struct obx_link_hash_symbol {
  obx_hash_entry root;
  obx_link_symbol_kind kind : 8;
  // Left to derived tables.
  uint32_t backend_bits : 24;
  // Next on the table's undefined list. A symbol that is not on the list
  // but has been referenced points to itself.
  obx_link_hash_symbol* undef_next;
  union {
    obx* undef_owner;                   // undefined, undefined weak
    obx_section* def_section;           // defined, defined weak
    obx_link_common_info* common_info;  // common
    obx_link_hash_symbol* link;         // indirect, warning
  };
  union {
    obx_vma def_value;          // defined, defined weak
    obx_size_type common_size;  // common
    const char* warning;        // warning; none once given
  };
};

// The entries of the generic table.
struct obx_generic_link_hash_symbol {
  obx_link_hash_symbol root;
  uint32_t written;
  // The canonical symbol that best describes this one.
  obx_symbol* sym;
};

enum obx_link_hash_table_kind : uint32_t {
  obx_generic_link_hash_table = 0,
};

struct obx_link_hash_table {
  obx_hash_table table;
  obx_link_hash_symbol* undefs;
  obx_link_hash_symbol* undefs_tail;
  obx_link_hash_table_kind kind;
};

// Each callback returns true to let the operation go on, false to fail it.
struct obx_link_callbacks {
  // The member is about to be added; the callback may put another
  // descriptor in its place through the last argument.
  bool (*add_archive_element)(obx_link_info* info, obx* member, const char* name,
                              obx** substitute);
  bool (*multiple_definition)(obx_link_info* info, obx_link_hash_symbol* h, obx* aobx,
                              obx_section* section, obx_vma value);
  // The kind of the new definition and its value (for commons the size).
  bool (*multiple_common)(obx_link_info* info, obx_link_hash_symbol* h, obx* aobx,
                          obx_link_symbol_kind kind, obx_vma value);
  bool (*add_to_set)(obx_link_info* info, obx_link_hash_symbol* h, obx_reloc_code_real code,
                     obx* aobx, obx_section* section, obx_vma value);
  bool (*constructor)(obx_link_info* info, bool is_constructor, const char* name, obx* aobx,
                      obx_section* section, obx_vma value);
  bool (*warning)(obx_link_info* info, const char* text, const char* symbol, obx* aobx,
                  obx_section* section, obx_vma address);
  bool (*undefined_symbol)(obx_link_info* info, const char* name, obx* aobx,
                           obx_section* section, obx_vma address, bool fatal);
  bool (*reloc_overflow)(obx_link_info* info, obx_link_hash_symbol* h, const char* name,
                         const char* reloc_name, obx_vma addend, obx* aobx,
                         obx_section* section, obx_vma address);
  bool (*reloc_dangerous)(obx_link_info* info, const char* message, obx* aobx,
                          obx_section* section, obx_vma address);
  bool (*unattached_reloc)(obx_link_info* info, const char* name, obx* aobx,
                           obx_section* section, obx_vma address);
  bool (*notice)(obx_link_info* info, obx_link_hash_symbol* h, obx* aobx, obx_section* section,
                 obx_vma value, uint32_t flags, const char* string);
  // printf-like, with the link conversions "%P", "%F", "%X", "%B", "%A" and
  // "%R".
  void (*einfo)(const char* fmt, ...);
};

struct obx_link_info {
  // The other flag bits of this word belong to the ELF link layer.
  unsigned : 3;
  unsigned relocatable : 1;  // the output stays relocatable
  unsigned : 5;
  unsigned notice_all : 1;  // report every symbol to the notice callback
  // The plug-in's own outputs are being loaded: a kept section that came
  // from the plug-in gives way to the real one.
  unsigned loading_plugin_outputs : 1;
  unsigned : 21;
  // Skipped, like the target's leading character, before names are looked
  // up in wrap_hash.
  char wrap_char;
  const obx_link_callbacks* callbacks;
  obx_link_hash_table* hash;
  obx_hash_table* notice_hash;
  obx_hash_table* wrap_hash;
  obx* output_obx;
  obx* input_obxs;
  obx** input_tail;
  // The archive search also tries "__imp_" + name.
  uint32_t auto_import;
};

// Link symbols and their table.
obx_hash_entry* _obx_link_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                       const char* string);
bool _obx_link_hash_table_init(obx_link_hash_table* table, obx* aobx,
                               obx_hash_newfunc_type newfunc, uint32_t entsize);
obx_link_hash_symbol* obx_link_hash_lookup(obx_link_hash_table* table, const char* string,
                                           bool create, bool copy, bool follow);
obx_link_hash_symbol* obx_wrapped_link_hash_lookup(obx* aobx, obx_link_info* info,
                                                   const char* string, bool create, bool copy,
                                                   bool follow);
void obx_link_hash_traverse(obx_link_hash_table* table,
                            bool (*func)(obx_link_hash_symbol*, void*), void* info);
void obx_link_add_undef(obx_link_hash_table* table, obx_link_hash_symbol* h);
void obx_link_repair_undef_list(obx_link_hash_table* table);
// The descriptor a symbol comes from, or none.
obx* hash_entry_obx(obx_link_hash_symbol* h);

// The generic table.
obx_hash_entry* _obx_generic_link_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                               const char* string);
obx_link_hash_table* _obx_generic_link_hash_table_create(obx* aobx);
void _obx_generic_link_hash_table_free(obx_link_hash_table* table);

// Adding symbols.
bool obx_generic_link_read_symbols(obx* aobx);
bool _obx_generic_link_add_symbols(obx* aobx, obx_link_info* info);
bool _obx_generic_link_add_symbols_collect(obx* aobx, obx_link_info* info);
void _obx_generic_link_just_syms(obx_section* sec, obx_link_info* info);
void _obx_generic_copy_link_hash_symbol_type(obx* aobx, obx_link_hash_symbol* dst,
                                             obx_link_hash_symbol* src);

// Decides whether an archive member is needed and adds its symbols when it
// is.
using obx_archive_element_check = bool (*)(obx* member, obx_link_info* info, bool* needed);
bool _obx_generic_link_add_archive_symbols(obx* aobx, obx_link_info* info,
                                           obx_archive_element_check checkfn);
bool generic_link_check_archive_element_no_collect(obx* member, obx_link_info* info,
                                                   bool* needed);
bool generic_link_check_archive_element_collect(obx* member, obx_link_info* info,
                                                bool* needed);

// copy: the name (and a warning text) are copied into the table. collect:
// constructor and destructor names are reported. hashp: in, a symbol to use
// instead of a lookup; out, the symbol entered.
bool _obx_generic_link_add_one_symbol(obx_link_info* info, obx* aobx, const char* name,
                                      uint32_t flags, obx_section* section, obx_vma value,
                                      const char* string, bool copy, bool collect,
                                      obx_link_hash_symbol** hashp);

// The archive symbol table used while an archive is searched: each name
// with the index entries that define it, in index order.
struct archive_list {
  archive_list* next;
  uint32_t indx;
};

struct archive_hash_entry {
  obx_hash_entry root;
  archive_list* defs;
};

obx_hash_entry* archive_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                     const char* string);
bool archive_hash_table_init(obx_hash_table* table, obx_hash_newfunc_type newfunc,
                             uint32_t entsize);
