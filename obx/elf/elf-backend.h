// The ELF back-end record: the constants and hooks through which one ELF
// layer serves several targets.
//
// Every ELF target vector points at one of these records from its
// backend_data. The generic ELF code reads the constants (machine codes,
// page sizes, feature bits) and calls the hooks at fixed points: reading,
// section creation, writing and, for the link layer, every step of a link.
// An empty (null) hook is skipped, or the generic behaviour that its caller
// describes applies; callers test a hook before calling it. Records are
// static data; only the two page sizes may change at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/target.h"

struct obx_link_info;
struct obx_reloc;
struct elf_link_hash_symbol;
struct elf_special_section;
struct elf_symbol_record;
struct elf_reloc_cursor;
struct elf_internal_note;

// Class of a dynamic relocation, by which the link sorts them.
enum elf_reloc_type_class : uint32_t {
  reloc_class_normal = 0,
  reloc_class_relative = 1,
  reloc_class_plt = 2,
  reloc_class_copy = 3,
};

// Three bytes of feature bits, bit 0 the lowest of each byte.
struct elf_backend_feature_bits {
  // Byte 1.
  uint8_t collect : 1;
  uint8_t type_change_ok : 1;
  uint8_t may_use_rel : 1;
  uint8_t may_use_rela : 1;
  uint8_t rela_by_default : 1;
  uint8_t rela_for_plt_and_copies : 1;
  uint8_t rela_addends_normal : 1;
  uint8_t sign_extend_addresses : 1;
  // Byte 2.
  uint8_t want_got_plt : 1;
  uint8_t plt_read_only : 1;
  uint8_t want_plt_symbol : 1;
  uint8_t plt_not_loaded : 1;
  uint8_t plt_alignment_log2 : 4;
  // Byte 3.
  uint8_t can_gc_sections : 1;
  uint8_t can_refcount : 1;
  uint8_t want_got_symbol : 1;
  uint8_t want_dynbss : 1;
  uint8_t paddr_to_zero : 1;
  uint8_t executable_stack_by_default : 1;
  uint8_t : 2;
};
static_assert(sizeof(elf_backend_feature_bits) == 3);

// The named bits of three feature bytes, whatever order the host compiler
// gives bit-fields.
constexpr elf_backend_feature_bits elf_feature_bytes(uint8_t b1, uint8_t b2, uint8_t b3) {
  auto bit = [](uint8_t byte, unsigned n) -> uint8_t { return (byte >> n) & 1; };
  elf_backend_feature_bits f{};
  f.collect = bit(b1, 0);
  f.type_change_ok = bit(b1, 1);
  f.may_use_rel = bit(b1, 2);
  f.may_use_rela = bit(b1, 3);
  f.rela_by_default = bit(b1, 4);
  f.rela_for_plt_and_copies = bit(b1, 5);
  f.rela_addends_normal = bit(b1, 6);
  f.sign_extend_addresses = bit(b1, 7);
  f.want_got_plt = bit(b2, 0);
  f.plt_read_only = bit(b2, 1);
  f.want_plt_symbol = bit(b2, 2);
  f.plt_not_loaded = bit(b2, 3);
  f.plt_alignment_log2 = (b2 >> 4) & 0xf;
  f.can_gc_sections = bit(b3, 0);
  f.can_refcount = bit(b3, 1);
  f.want_got_symbol = bit(b3, 2);
  f.want_dynbss = bit(b3, 3);
  f.paddr_to_zero = bit(b3, 4);
  f.executable_stack_by_default = bit(b3, 5);
  return f;
}

// The link layer's callback for extra output symbols: (context, name,
// symbol, section, link symbol) -> 1 to go on.
using elf_output_symbol_callback = int (*)(void* context, const char* name,
                                           elf_internal_symbol* sym, obx_section* section,
                                           elf_link_hash_symbol* h);

using elf_gc_mark_hook_fn = obx_section* (*)(obx_section* sec, obx_link_info* info,
                                             elf_internal_reloc* rel, elf_link_hash_symbol* h,
                                             elf_internal_symbol* sym);

// Reads target memory for an image built from a running process.
using elf_target_read_memory_fn = int (*)(obx_vma vma, uint8_t* buf, obx_size_type len);

struct elf_backend_record {
  uint32_t architecture;
  uint32_t private_data_id;
  // 0 accepts any machine on input.
  uint32_t e_machine_value;
  // Required on input unless 0; written on output.
  uint32_t os_abi_value;
  obx_vma max_page_size;
  obx_vma min_page_size;
  obx_vma common_page_size;
  uint32_t dynamic_section_flags;
  const void* arch_private;

  void (*info_to_howto)(obx* aobx, obx_reloc* reloc, elf_internal_reloc* dst);
  void (*info_to_howto_rel)(obx* aobx, obx_reloc* reloc, elf_internal_reloc* dst);
  bool (*symbol_is_global)(obx* aobx, obx_symbol* sym);
  bool (*object_p)(obx* aobx);
  void (*symbol_hook)(obx* aobx, obx_symbol* sym);
  bool (*symbol_table_hook)(obx* aobx, elf_symbol_record* symbols, uint32_t count);
  int (*symbol_type_hook)(elf_internal_symbol* sym, int type);
  elf_link_hash_symbol* (*archive_symbol_lookup)(obx* aobx, obx_link_info* info,
                                                 const char* name);
  bool (*name_local_section_symbols)(obx* aobx);
  bool (*section_processing)(obx* aobx, elf_internal_section_header* hdr);
  bool (*section_from_shdr)(obx* aobx, elf_internal_section_header* hdr, const char* name,
                            int shindex);
  bool (*section_flags_hook)(uint32_t* flags, const elf_internal_section_header* hdr);
  const elf_special_section* (*get_sec_type_attr)(obx* aobx, obx_section* sec);
  bool (*section_from_phdr)(obx* aobx, elf_internal_program_header* phdr, int index,
                            const char* type_name);
  bool (*fake_sections)(obx* aobx, elf_internal_section_header* hdr, obx_section* sec);
  // True when it replaced *index.
  bool (*section_index_hook)(obx* aobx, obx_section* sec, int* index);
  bool (*add_symbol_hook)(obx* aobx, obx_link_info* info, elf_internal_symbol* sym,
                          const char** name, uint32_t* flags, obx_section** sec,
                          obx_vma* value);
  int (*link_output_symbol_hook)(obx_link_info* info, const char* name,
                                 elf_internal_symbol* sym, obx_section* input_sec,
                                 elf_link_hash_symbol* h);
  bool (*create_dynamic_sections)(obx* aobx, obx_link_info* info);
  bool (*omit_section_dynsym)(obx* output, obx_link_info* info, obx_section* osec);
  bool (*relocs_compatible)(const obx_target* input, const obx_target* output);
  bool (*check_relocs)(obx* aobx, obx_link_info* info, obx_section* sec,
                       const elf_internal_reloc* relocs);
  bool (*check_directives)(obx* aobx, obx_link_info* info);
  bool (*dropped_input_cleanup)(obx* aobx, obx_link_info* info);
  bool (*adjust_dynamic_symbol)(obx_link_info* info, elf_link_hash_symbol* h);
  bool (*always_size_sections)(obx* output, obx_link_info* info);
  bool (*size_dynamic_sections)(obx* output, obx_link_info* info);
  void (*init_index_section)(obx* output, obx_link_info* info);
  // 1 on success, 0 on failure, 2 when the caller must relocate the
  // section itself.
  int (*relocate_section)(obx* output, obx_link_info* info, obx* input, obx_section* sec,
                          uint8_t* contents, elf_internal_reloc* relocs,
                          elf_internal_symbol* local_syms, obx_section** local_sections);
  bool (*finish_dynamic_symbol)(obx* output, obx_link_info* info, elf_link_hash_symbol* h,
                                elf_internal_symbol* sym);
  bool (*finish_dynamic_sections)(obx* output, obx_link_info* info);
  void (*begin_write_processing)(obx* aobx, obx_link_info* info);
  void (*final_write_processing)(obx* aobx, bool linker_output);
  int (*additional_program_headers)(obx* aobx, obx_link_info* info);
  bool (*modify_segment_map)(obx* aobx, obx_link_info* info);
  bool (*modify_program_headers)(obx* aobx, obx_link_info* info);
  void (*gc_keep)(obx_link_info* info);
  bool (*gc_mark_dynamic_ref)(elf_link_hash_symbol* h, void* info);
  elf_gc_mark_hook_fn gc_mark_hook;
  bool (*gc_mark_extra_sections)(obx_link_info* info, elf_gc_mark_hook_fn mark_hook);
  bool (*gc_sweep_hook)(obx* aobx, obx_link_info* info, obx_section* sec,
                        const elf_internal_reloc* relocs);
  void (*set_osabi)(obx* aobx, obx_link_info* info);
  const char* (*print_symbol_hook)(obx* aobx, void* file, obx_symbol* sym);
  bool (*output_arch_local_syms)(obx* output, obx_link_info* info, void* context,
                                 elf_output_symbol_callback callback);
  bool (*output_arch_syms)(obx* output, obx_link_info* info, void* context,
                           elf_output_symbol_callback callback);
  void (*copy_indirect_symbol)(obx_link_info* info, elf_link_hash_symbol* dir,
                               elf_link_hash_symbol* ind);
  void (*hide_symbol)(obx_link_info* info, elf_link_hash_symbol* h, bool force_local);
  bool (*fixup_symbol)(obx_link_info* info, elf_link_hash_symbol* h);
  void (*merge_symbol_attribute)(elf_link_hash_symbol* h, const elf_internal_symbol* sym,
                                 bool definition, bool dynamic);
  const char* (*target_dtag_name)(uint64_t tag);
  bool (*ignore_undef_symbol)(elf_link_hash_symbol* h);
  bool (*emit_relocs)(obx* output, obx_section* input_section,
                      elf_internal_section_header* input_rel_hdr,
                      elf_internal_reloc* internal_relocs, elf_link_hash_symbol** rel_hash);
  uint32_t (*count_relocs)(obx_link_info* info, obx_section* sec);
  bool (*grok_prstatus)(obx* aobx, elf_internal_note* note);
  bool (*grok_psinfo)(obx* aobx, elf_internal_note* note);
  // The buffer grown by one note of the given type; its further arguments
  // depend on the type.
  char* (*write_core_note)(obx* aobx, char* buf, int* bufsiz, int note_type, ...);
  uint64_t (*lookup_section_flags)(const char* flag_name);
  elf_reloc_type_class (*reloc_type_class)(const obx_link_info* info,
                                           const obx_section* rel_sec,
                                           const elf_internal_reloc* rela);
  bool (*discard_info)(obx* aobx, elf_reloc_cursor* cursor, obx_link_info* info);
  bool (*ignore_discarded_relocs)(obx_section* sec);
  // Bit 0: report references; bit 1: redirect them to the kept section.
  uint32_t (*action_discarded)(obx_section* sec);
  uint32_t (*eh_frame_address_size)(obx* aobx, const obx_section* sec);
  bool (*can_make_relative)(obx* input, obx_link_info* info, obx_section* eh_frame);
  bool (*can_make_relative_lsda)(obx* input, obx_link_info* info, obx_section* eh_frame);
  uint8_t (*encode_eh_address)(obx* output, obx_link_info* info, obx_section* osec,
                               obx_vma offset, obx_section* loc_sec, obx_vma loc_offset,
                               obx_vma* encoded);
  // True when the hook wrote the section itself.
  bool (*write_section)(obx* output, obx_link_info* info, obx_section* sec,
                        uint8_t* contents);
  const void* spare_1;
  const void* spare_2;
  const void* spare_3;
  obx* (*from_remote_memory)(obx* templ, obx_vma ehdr_vma, obx_vma* loadbase,
                             elf_target_read_memory_fn target_read_memory);
  // All ones when the entry has no address.
  obx_vma (*plt_sym_val)(uint64_t index, const obx_section* plt, const obx_reloc* rel);
  bool (*common_definition)(elf_internal_symbol* sym);
  uint32_t (*common_section_index)(obx_section* sec);
  obx_section* (*common_section)(obx_section* sec);
  bool (*merge_symbol)(obx_link_info* info, elf_link_hash_symbol** sym_hash,
                       elf_link_hash_symbol* h, elf_internal_symbol* sym, obx_section** psec,
                       obx_vma* pvalue, uint32_t* pold_alignment, bool* skip, bool* override,
                       bool* type_change_ok, bool* size_change_ok, bool* newdyn, bool* newdef,
                       bool* newdyncommon, bool* newweak, obx* aobx, obx_section** sec,
                       bool* olddyn, bool* olddef, bool* olddyncommon, bool* oldweak,
                       obx* oldobx, obx_section** oldsec);
  bool (*hash_symbol)(elf_link_hash_symbol* h);
  bool (*is_function_type)(uint32_t type);
  // The size of the function the symbol starts, 0 when it is none; the
  // start goes to *code_off.
  obx_size_type (*maybe_function_sym)(const obx_symbol* sym, obx_section* sec,
                                      obx_vma* code_off);
  obx_error_handler_type error_handler;
  // Null means ".rela.plt" or ".rel.plt" by rela_for_plt_and_copies.
  const char* relplt_name;
  uint32_t alt_machine_1;
  uint32_t alt_machine_2;
  const elf_class_info* class_info;
  const elf_special_section* special_section_table;
  obx_vma got_header_size;
  obx_vma (*got_elt_size)(obx* output, obx_link_info* info, elf_link_hash_symbol* h,
                          obx* input, uint64_t local_index);
  const char* attrs_vendor_name;
  const char* attrs_section_name;
  int (*attrs_arg_type)(int tag);
  uint32_t attrs_section_type;
  int (*attrs_order)(int position);
  bool (*attrs_unlisted_tag)(obx* aobx, int tag);
  uint32_t static_tls_alignment;
  elf_backend_feature_bits feature_bits;
  uint32_t spare_4;
};

// The 80 slots from info_to_howto (slot 7) to relplt_name (slot 86) are one
// pointer each. The link layer names slots by number, a pair of values
// counting as one slot; the anchors below pin those numbers.
namespace elf_backend_layout {
constexpr size_t slot(size_t offset) {
  return 7 + (offset - offsetof(elf_backend_record, info_to_howto)) / sizeof(void*);
}
static_assert(offsetof(elf_backend_record, relplt_name) -
                  offsetof(elf_backend_record, info_to_howto) ==
              79 * sizeof(void*));
static_assert(slot(offsetof(elf_backend_record, add_symbol_hook)) == 23);
static_assert(slot(offsetof(elf_backend_record, link_output_symbol_hook)) == 24);
static_assert(slot(offsetof(elf_backend_record, relocate_section)) == 35);
static_assert(slot(offsetof(elf_backend_record, finish_dynamic_sections)) == 37);
static_assert(slot(offsetof(elf_backend_record, gc_keep)) == 43);
static_assert(slot(offsetof(elf_backend_record, gc_sweep_hook)) == 47);
static_assert(slot(offsetof(elf_backend_record, output_arch_local_syms)) == 50);
static_assert(slot(offsetof(elf_backend_record, hide_symbol)) == 53);
static_assert(slot(offsetof(elf_backend_record, ignore_undef_symbol)) == 57);
static_assert(slot(offsetof(elf_backend_record, emit_relocs)) == 58);
static_assert(slot(offsetof(elf_backend_record, count_relocs)) == 59);
static_assert(slot(offsetof(elf_backend_record, action_discarded)) == 67);
static_assert(slot(offsetof(elf_backend_record, write_section)) == 72);
static_assert(slot(offsetof(elf_backend_record, common_section_index)) == 79);
static_assert(slot(offsetof(elf_backend_record, error_handler)) == 85);
static_assert(slot(offsetof(elf_backend_record, relplt_name)) == 86);
static_assert(offsetof(elf_backend_record, alt_machine_2) ==
              offsetof(elf_backend_record, alt_machine_1) + 4);
static_assert(offsetof(elf_backend_record, got_elt_size) ==
              offsetof(elf_backend_record, got_header_size) + sizeof(obx_vma));
static_assert(offsetof(elf_backend_record, attrs_unlisted_tag) -
                  offsetof(elf_backend_record, attrs_vendor_name) ==
              5 * sizeof(void*));
static_assert(offsetof(elf_backend_record, feature_bits) ==
              offsetof(elf_backend_record, static_tls_alignment) + 4);
}  // namespace elf_backend_layout

// The record of a descriptor's vector; null for a vector that has none.
inline const elf_backend_record* elf_backend_of(const obx* aobx) {
  return aobx->target != nullptr ? static_cast<const elf_backend_record*>(aobx->target->backend_data)
                                 : nullptr;
}
