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
  // An elf_link_hash_table; the ELF link operations test for it before
  // any ELF-only work.
  obx_elf_link_hash_table = 1,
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
  // A note for the link map, with the same conversions.
  void (*map_info)(const char* fmt, ...);
};

// One pattern of a version script or a dynamic list.
struct obx_version_expr {
  obx_version_expr* next;
  const char* pattern;
  unsigned literal : 1;  // an exact name, no wildcards
  unsigned symver : 1;   // made from a symbol version of an object
  unsigned script : 1;   // set once it matched
};

// The next pattern of the list after prev (from the start when prev is
// null) that matches name, or null.
using obx_version_match_fn = obx_version_expr* (*)(obx_version_expr* list, obx_version_expr* prev,
                                                    const char* name);

struct obx_version_tree;

struct obx_version_deps {
  obx_version_deps* next;
  obx_version_tree* version_needed;
};

// One version node of the client's version script.
struct obx_version_tree {
  obx_version_tree* next;
  const char* name;
  // 0 for the anonymous version.
  uint32_t vernum;
  obx_version_expr* globals;
  obx_version_expr* locals;
  obx_version_deps* deps;
  // The .dynstr index of the name.
  uint64_t name_indx;
  bool used;
  obx_version_match_fn match;
};

// The client's dynamic list: names that enter the dynamic symbol table.
struct obx_dynamic_list {
  obx_version_expr* head;
  obx_version_match_fn match;
};

// A list of symbol names.
struct obx_sym_chain {
  obx_sym_chain* next;
  const char* name;
};

// A section flag filter of the client's script: flag names, each required
// or forbidden, turned into two masks on first use.
struct section_flag_entry {
  uint32_t polarity;  // 0 the flag is required, 1 it is forbidden
  const char* name;
  bool recognised;
  section_flag_entry* next;
};

struct obx_flag_info {
  uint32_t required_flags;
  uint32_t excluded_flags;
  section_flag_entry* entries;
  bool names_resolved;
};

// The link context the linker client owns and passes to every link
// operation. The flag bits are numbered from bit 0 of the first word; the
// second word holds bits 32 and up.
struct obx_link_info {
  unsigned output_shared : 1;  // 0: a shared object or a position-independent executable
  unsigned output_executable : 1;
  unsigned output_pie : 1;
  unsigned relocatable : 1;  // 3: the output stays relocatable
  unsigned bind_symbolic : 1;
  unsigned : 1;
  unsigned export_all_dynamic : 1;  // 6
  unsigned create_default_version : 1;
  unsigned gc_sections_on : 1;
  unsigned notice_all : 1;  // 9: report every symbol to the notice callback
  // 10: the inputs now being added replace plug-in inputs.
  unsigned loading_plugin_outputs : 1;
  unsigned strip_discarded_symbols : 1;
  unsigned all_data_dynamic : 1;
  unsigned strip_mode : 2;  // 13-14: 0 none, 1 debugging, 2 some, 3 all
  // 15-16: 0 local labels of merge sections, 1 none, 2 local labels, 3 all.
  unsigned discard_mode : 2;
  unsigned : 2;
  // 19-20 and 21-22: 0 unset, 1 ignore, 2 warn, 3 error.
  unsigned unresolved_in_objects : 2;
  unsigned unresolved_in_shared_libs : 2;
  unsigned : 1;
  unsigned keep_input_data : 1;  // 24: what is read from inputs stays cached
  unsigned emit_relocations : 1;
  unsigned : 1;
  unsigned build_eh_frame_hdr : 1;  // 27
  unsigned warn_textrel_in_shared : 1;
  unsigned textrel_is_error : 1;
  unsigned want_sysv_hash : 1;
  unsigned want_gnu_hash : 1;  // 31

  unsigned reduce_memory : 1;  // 32
  unsigned traditional_format : 1;
  unsigned combine_relocs : 1;
  unsigned version_imported_by_default : 1;  // 35
  unsigned : 1;
  unsigned no_generated_unwind_info : 1;  // 37
  unsigned : 3;
  unsigned dynamic_list_given : 1;  // 41
  unsigned : 3;
  unsigned print_removed_sections : 1;  // 45
  unsigned warn_alternate_machine : 1;  // 46
  unsigned new_style_dtags : 1;
  unsigned allow_undefined_versions : 1;
  unsigned exec_stack_requested : 1;
  unsigned noexec_stack_requested : 1;
  unsigned optimize_link : 1;  // 51
  // 52: the output gets a read-only-after-relocation segment over
  // [relro_range_start, relro_range_end).
  unsigned want_relro_segment : 1;
  unsigned : 11;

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
  // Names kept when strip_mode is 2.
  obx_hash_table* keep_names;
  // The output section that gets one file-name symbol per input in a
  // generic link, or none.
  obx_section* object_symbols_section;
  // Names whose sections garbage collection keeps.
  obx_sym_chain* gc_keep_list;
  const char* init_symbol_name;
  const char* fini_symbol_name;
  obx_dynamic_list* dynamic_list;
  obx_version_tree* version_info;
  uint32_t spare_dynamic_tags;
  uint64_t dt_flags;
  uint64_t dt_flags_1;
  // Whether section starts a new segment, given the previous section and
  // the planner's own decision; null keeps the planner's decision.
  bool (*override_segment_assignment)(obx_link_info* info, obx* output, obx_section* section,
                                      obx_section* previous, bool new_segment);
  // The addresses the read-only-after-relocation segment runs over, set by
  // the client with want_relro_segment; the end is not part of it.
  obx_vma relro_range_start;
  obx_vma relro_range_end;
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

// The operations of the link layer (obx/link/) that the target vectors,
// the ELF back-end records and the lower layers name; the rest of that
// layer is declared in its own headers.
struct elf_link_hash_symbol;
struct elf_internal_symbol;

// Duplicate link-once and group sections: true when the section is
// discarded.
bool _obx_generic_section_already_linked(obx* aobx, obx_section* sec, obx_link_info* info);
bool _obx_elf_section_already_linked(obx* aobx, obx_section* sec, obx_link_info* info);
// Turns a common symbol into a definition in its common section.
bool obx_generic_define_common_symbol(obx* output, obx_link_info* info, obx_link_hash_symbol* h);
// The three common-symbol hooks of every ELF back-end record.
bool _obx_elf_common_definition(elf_internal_symbol* sym);
uint32_t _obx_elf_common_section_index(obx_section* sec);
obx_section* _obx_elf_common_section(obx_section* sec);

// No section is ever split.
bool _obx_generic_link_split_section(obx* aobx, obx_section* sec);
// The final link of the vectors without one of their own.
bool _obx_generic_final_link(obx* output, obx_link_info* info);
// The final link of the PowerPC ELF vectors.
bool obx_elf_final_link(obx* output, obx_link_info* info);

// The ELF vectors' merge-sections slot: merges the SEC_MERGE input sections
// of an ELF link; false on a table of another kind.
bool _obx_elf_merge_sections(obx* output, obx_link_info* info);
// An offset into a merged input section's original contents as an offset
// into the merged output; *psec becomes the section that holds the kept
// copy. Without merge data (psecinfo null) the offset stays.
obx_vma _obx_merged_section_offset(obx* output, obx_section** psec, void* psecinfo,
                                   obx_vma offset);

// Whether the section passes the client's flag filter.
bool obx_elf_lookup_section_flags(obx_link_info* info, obx_flag_info* filter, obx_section* sec);

// The ELF link symbols' hide and copy-indirect hooks.
void _obx_elf_link_hash_hide_symbol(obx_link_info* info, elf_link_hash_symbol* h,
                                    bool force_local);
void _obx_elf_link_hash_copy_indirect(obx_link_info* info, elf_link_hash_symbol* dir,
                                      elf_link_hash_symbol* ind);
// The vectors' copy-link-symbol-type slot: the ELF type and the back end's
// mark; nothing on a table of another kind (found through the output's
// link_table).
void _obx_elf_copy_link_hash_symbol_type(obx* output, obx_link_hash_symbol* dst,
                                         obx_link_hash_symbol* src);
// The got_elt_size hook of every ELF record: one address.
obx_vma _obx_elf_default_got_elt_size(obx* output, obx_link_info* info, elf_link_hash_symbol* h,
                                      obx* input, uint64_t local_index);
// The omit_section_dynsym hook of every ELF record: whether an output
// section goes without a .dynsym section symbol.
bool _obx_elf_link_omit_section_dynsym(obx* output, obx_link_info* info, obx_section* osec);
// The init_index_section hook of the PowerPC records: the first allocated
// output section with a .dynsym symbol stands for every local symbol.
void _obx_elf_init_1_index_section(obx* output, obx_link_info* info);
// The emit_relocs hook: copies an input section's relocations, already
// adjusted, into its output section's REL or RELA section.
struct elf_internal_section_header;
struct elf_internal_reloc;
bool _obx_elf_link_output_relocs(obx* output, obx_section* input_section,
                                 elf_internal_section_header* input_rel_hdr,
                                 elf_internal_reloc* internal_relocs,
                                 elf_link_hash_symbol** rel_hash);
// Frees the host memory an ELF link hangs on its table (the .dynstr
// builder, the merge tables, the CIE table); the free slot calls it for
// tables of the ELF kind.
void _obx_elf_link_hash_table_release(obx_link_hash_table* table);

// The DT_SONAME or DT_NEEDED name of an ELF object, or null.
const char* obx_elf_get_dt_soname(obx* aobx);
// Where an offset of an input .stab section whose stabs were merged lands
// in the output section; all ones inside a removed stab.
obx_vma _obx_stab_section_offset(obx_section* stabsec, void* psecinfo, obx_vma offset);

// The relocs_compatible hook of the ELF back-end records: the same vector.
bool _obx_elf_default_relocs_compatible(const obx_target* input, const obx_target* output);

// The copy kept in place of a discarded duplicate section, when it has the
// same size (for a kept group, its member with the same symbols); none
// otherwise. The answer is stored back as the section's kept section.
obx_section* _obx_elf_check_kept_section(obx_section* sec, obx_link_info* info);
// The action_discarded hook of the generic ELF record: references from
// debugging sections are redirected to the kept copy, those from the frame
// and exception tables left alone, all others reported and redirected.
uint32_t _obx_elf_default_action_discarded(obx_section* sec);
// The output .symtab index of the global signature symbol of an output
// group section in a relocatable link, once every symbol is written (the
// link leaves sh_info -2 for it); 0 when there is none.
uint64_t _obx_elf_link_group_signature_index(obx_section* osec);

// The add-symbols slot of the ELF vectors: an object or shared object
// enters its symbols, an archive the members that define something still
// undefined; anything else is the wrong format.
bool obx_elf_link_add_symbols(obx* aobx, obx_link_info* info);
// The archive_symbol_lookup hook of the ELF records: the link symbol an
// archive index entry would define, also under the names that a default
// version answers to; null when there is none, elf_archive_lookup_failed
// when memory ran out.
elf_link_hash_symbol* _obx_elf_archive_symbol_lookup(obx* archive, obx_link_info* info,
                                                     const char* name);
inline elf_link_hash_symbol* const elf_archive_lookup_failed =
    reinterpret_cast<elf_link_hash_symbol*>(~uintptr_t{0});
// Appends one entry to the linker-made .dynamic of the link's dynamic
// object; false on a table of another kind or when memory runs out.
bool _obx_elf_add_dynamic_entry(obx_link_info* info, uint64_t tag, uint64_t value);

// .eh_frame editing, as the ELF reader and the back-end records name it.
// Where an offset of an input .eh_frame section lands in the edited
// section: all ones inside a removed entry, all ones less one at a field
// that no longer needs a dynamic relocation.
obx_vma _obx_elf_eh_frame_section_offset(obx* output, obx_link_info* info, obx_section* sec,
                                         obx_vma offset);
// The eh_frame_address_size, can_make_relative, can_make_relative_lsda and
// encode_eh_address hooks of every ELF record.
uint32_t _obx_elf_eh_frame_address_size(obx* aobx, const obx_section* sec);
bool _obx_elf_can_make_relative(obx* input, obx_link_info* info, obx_section* eh_frame);
uint8_t _obx_elf_encode_eh_address(obx* output, obx_link_info* info, obx_section* osec,
                                   obx_vma offset, obx_section* loc_sec, obx_vma loc_offset,
                                   obx_vma* encoded);

// Section garbage collection: the ELF vectors' slot, and the keep,
// dynamic-reference, mark and extra-marking hooks of every ELF back-end
// record.
struct elf_internal_reloc;
bool obx_elf_gc_sections(obx* output, obx_link_info* info);
void _obx_elf_gc_keep(obx_link_info* info);
bool obx_elf_gc_mark_dynamic_ref_symbol(elf_link_hash_symbol* h, void* info);
obx_section* _obx_elf_gc_mark_hook(obx_section* sec, obx_link_info* info, elf_internal_reloc* rel,
                                   elf_link_hash_symbol* h, elf_internal_symbol* sym);
bool _obx_elf_gc_mark_extra_sections(obx_link_info* info,
                                     obx_section* (*mark_hook)(obx_section*, obx_link_info*,
                                                               elf_internal_reloc*,
                                                               elf_link_hash_symbol*,
                                                               elf_internal_symbol*));

// The hash_symbol hook of the ELF records: whether a dynamic symbol enters
// .gnu.hash (not when forced local, undefined, or defined in a section that
// goes to no output section).
bool _obx_elf_hash_symbol(elf_link_hash_symbol* h);
