// Target vectors: one record per object-file format variant.
//
// Generic library code never looks at a file's format; it calls a slot of
// the descriptor's vector. Every slot of every vector is filled: a slot a
// format does not support points at one of the named stubs below, never at
// null, so callers need no checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "obx/obx.h"

struct obx_link_info;
struct obx_link_order;
struct obx_link_hash_symbol;
struct obx_howto;
struct obx_reloc;
struct obx_symbol_info_record;
struct obx_flag_info;
enum obx_reloc_code_real : uint32_t;

enum obx_flavour : uint32_t {
  obx_target_unknown_flavour = 0,
  obx_target_coff_flavour = 3,
  obx_target_elf_flavour = 6,
  obx_target_tekhex_flavour = 10,
  obx_target_srec_flavour = 11,
  obx_target_verilog_flavour = 12,
  obx_target_ihex_flavour = 13,
};

enum obx_endian : uint32_t {
  OBX_BIG_ENDIAN = 0,
  OBX_LITTLE_ENDIAN = 1,
  OBX_UNKNOWN_ENDIAN = 2,
};

enum obx_print_symbol_type : uint32_t {
  obx_print_symbol_name = 0,
  obx_print_symbol_more = 1,
  obx_print_symbol_all = 2,
};

struct obx_target {
  const char* name;
  obx_flavour flavour;
  obx_endian data_byte_order;
  obx_endian header_byte_order;
  uint32_t object_flags;
  uint32_t section_flags;
  char symbol_leading_char;
  char archive_pad_char;
  uint8_t archive_name_max;
  uint8_t match_priority;

  // Byte order of section contents.
  uint64_t (*data_get64)(const void*);
  int64_t (*data_get_signed64)(const void*);
  void (*data_put64)(uint64_t, void*);
  uint64_t (*data_get32)(const void*);
  int64_t (*data_get_signed32)(const void*);
  void (*data_put32)(uint64_t, void*);
  uint64_t (*data_get16)(const void*);
  int64_t (*data_get_signed16)(const void*);
  void (*data_put16)(uint64_t, void*);
  // Byte order of file headers.
  uint64_t (*header_get64)(const void*);
  int64_t (*header_get_signed64)(const void*);
  void (*header_put64)(uint64_t, void*);
  uint64_t (*header_get32)(const void*);
  int64_t (*header_get_signed32)(const void*);
  void (*header_put32)(uint64_t, void*);
  uint64_t (*header_get16)(const void*);
  int64_t (*header_get_signed16)(const void*);
  void (*header_put16)(uint64_t, void*);

  // Indexed by obx_format.
  const obx_target* (*check_format[OBX_FORMAT_END])(obx*);
  bool (*set_format[OBX_FORMAT_END])(obx*);
  bool (*write_contents[OBX_FORMAT_END])(obx*);

  bool (*close_and_cleanup)(obx*);
  bool (*free_cached_info)(obx*);
  bool (*new_section_hook)(obx*, obx_section*);
  bool (*get_section_contents)(obx*, obx_section*, void*, file_ptr, obx_size_type);
  bool (*get_section_contents_in_window)(obx*, obx_section*, obx_window*, file_ptr,
                                         obx_size_type);

  bool (*copy_private_file_data)(obx*, obx*);
  bool (*merge_private_file_data)(obx*, obx*);
  bool (*init_private_section_data)(obx*, obx_section*, obx*, obx_section*, obx_link_info*);
  bool (*copy_private_section_data)(obx*, obx_section*, obx*, obx_section*);
  bool (*copy_private_symbol_data)(obx*, obx_symbol*, obx*, obx_symbol*);
  bool (*copy_private_header_data)(obx*, obx*);
  bool (*set_private_flags)(obx*, uint32_t);
  bool (*print_private_file_data)(obx*, void*);

  char* (*core_file_failing_command)(obx*);
  int (*core_file_failing_signal)(obx*);
  bool (*core_file_matches_executable_p)(obx*, obx*);
  int (*core_file_pid)(obx*);

  bool (*slurp_armap)(obx*);
  bool (*slurp_extended_name_table)(obx*);
  bool (*construct_extended_name_table)(obx*, char**, obx_size_type*, const char**);
  void (*truncate_arname)(obx*, const char*, char*);
  bool (*write_armap)(obx*, uint32_t, struct orl*, uint32_t, int);
  void* (*read_ar_hdr)(obx*);
  bool (*write_ar_hdr)(obx*, obx*);
  obx* (*openr_next_archived_file)(obx*, obx*);
  obx* (*get_elt_at_index)(obx*, uint64_t);
  int (*stat_arch_elt)(obx*, struct stat*);
  bool (*update_armap_timestamp)(obx*);

  int64_t (*get_symtab_upper_bound)(obx*);
  int64_t (*canonicalize_symtab)(obx*, obx_symbol**);
  obx_symbol* (*make_empty_symbol)(obx*);
  void (*print_symbol)(obx*, void*, obx_symbol*, obx_print_symbol_type);
  void (*get_symbol_info)(obx*, obx_symbol*, obx_symbol_info_record*);
  bool (*is_local_label_name)(obx*, const char*);
  bool (*is_reserved_target_symbol)(obx*, obx_symbol*);
  void* (*get_lineno)(obx*, obx_symbol*);
  bool (*find_nearest_line)(obx*, obx_section*, obx_symbol**, obx_vma, const char**,
                            const char**, unsigned*);
  bool (*find_nearest_line_discriminator)(obx*, obx_section*, obx_symbol**, obx_vma,
                                          const char**, const char**, unsigned*,
                                          unsigned*);
  bool (*find_line)(obx*, obx_symbol**, obx_symbol*, const char**, unsigned*);
  bool (*find_inliner_info)(obx*, const char**, const char**, unsigned*);
  obx_symbol* (*make_debug_symbol)(obx*, void*, unsigned long);
  int64_t (*read_minisymbols)(obx*, bool, void**, unsigned*);
  obx_symbol* (*minisymbol_to_symbol)(obx*, bool, const void*, obx_symbol*);

  int64_t (*get_reloc_upper_bound)(obx*, obx_section*);
  int64_t (*canonicalize_reloc)(obx*, obx_section*, obx_reloc**, obx_symbol**);
  const obx_howto* (*reloc_type_lookup)(obx*, obx_reloc_code_real);
  const obx_howto* (*reloc_name_lookup)(obx*, const char*);

  bool (*set_arch_mach)(obx*, uint32_t, uint64_t);
  bool (*set_section_contents)(obx*, obx_section*, const void*, file_ptr, obx_size_type);

  int (*sizeof_headers)(obx*, obx_link_info*);
  uint8_t* (*get_relocated_section_contents)(obx*, obx_link_info*, obx_link_order*, uint8_t*,
                                             bool, obx_symbol**);
  bool (*relax_section)(obx*, obx_section*, obx_link_info*, bool*);
  obx_link_hash_table* (*link_hash_table_create)(obx*);
  void (*link_hash_table_free)(obx_link_hash_table*);
  bool (*link_add_symbols)(obx*, obx_link_info*);
  void (*link_just_syms)(obx_section*, obx_link_info*);
  void (*copy_link_hash_symbol_type)(obx*, obx_link_hash_symbol*, obx_link_hash_symbol*);
  bool (*final_link)(obx*, obx_link_info*);
  bool (*link_split_section)(obx*, obx_section*);
  bool (*gc_sections)(obx*, obx_link_info*);
  bool (*lookup_section_flags)(obx_link_info*, obx_flag_info*, obx_section*);
  bool (*merge_sections)(obx*, obx_link_info*);
  bool (*is_group_section)(obx*, const obx_section*);
  bool (*discard_group)(obx*, obx_section*);
  bool (*section_already_linked)(obx*, obx_section*, obx_link_info*);
  bool (*define_common_symbol)(obx*, obx_link_info*, obx_link_hash_symbol*);

  int64_t (*get_dynamic_symtab_upper_bound)(obx*);
  int64_t (*canonicalize_dynamic_symtab)(obx*, obx_symbol**);
  int64_t (*get_synthetic_symtab)(obx*, int64_t, obx_symbol**, int64_t, obx_symbol**,
                                  obx_symbol**);
  int64_t (*get_dynamic_reloc_upper_bound)(obx*);
  int64_t (*canonicalize_dynamic_reloc)(obx*, obx_reloc**, obx_symbol**);

  const obx_target* alternative_target;
  const void* backend_data;
};

// The eighteen byte-order slots of a vector whose contents and headers are in
// the given orders; vectors of unknown order use the big-endian operations.
#define OBX_ORDER_FN(order, big, little) ((order) == OBX_LITTLE_ENDIAN ? little : big)
#define OBX_BYTE_ORDER_SLOTS(data, header)                                  \
  .data_get64 = OBX_ORDER_FN(data, obx_getb64, obx_getl64),                 \
  .data_get_signed64 = OBX_ORDER_FN(data, obx_getb_signed_64, obx_getl_signed_64), \
  .data_put64 = OBX_ORDER_FN(data, obx_putb64, obx_putl64),                 \
  .data_get32 = OBX_ORDER_FN(data, obx_getb32, obx_getl32),                 \
  .data_get_signed32 = OBX_ORDER_FN(data, obx_getb_signed_32, obx_getl_signed_32), \
  .data_put32 = OBX_ORDER_FN(data, obx_putb32, obx_putl32),                 \
  .data_get16 = OBX_ORDER_FN(data, obx_getb16, obx_getl16),                 \
  .data_get_signed16 = OBX_ORDER_FN(data, obx_getb_signed_16, obx_getl_signed_16), \
  .data_put16 = OBX_ORDER_FN(data, obx_putb16, obx_putl16),                 \
  .header_get64 = OBX_ORDER_FN(header, obx_getb64, obx_getl64),             \
  .header_get_signed64 = OBX_ORDER_FN(header, obx_getb_signed_64, obx_getl_signed_64), \
  .header_put64 = OBX_ORDER_FN(header, obx_putb64, obx_putl64),             \
  .header_get32 = OBX_ORDER_FN(header, obx_getb32, obx_getl32),             \
  .header_get_signed32 = OBX_ORDER_FN(header, obx_getb_signed_32, obx_getl_signed_32), \
  .header_put32 = OBX_ORDER_FN(header, obx_putb32, obx_putl32),             \
  .header_get16 = OBX_ORDER_FN(header, obx_getb16, obx_getl16),             \
  .header_get_signed16 = OBX_ORDER_FN(header, obx_getb_signed_16, obx_getl_signed_16), \
  .header_put16 = OBX_ORDER_FN(header, obx_putb16, obx_putl16)

constexpr size_t obx_target_slot_count = 101;
static_assert(offsetof(obx_target, alternative_target) - offsetof(obx_target, data_get64) ==
                  obx_target_slot_count * sizeof(void*),
              "a target vector has exactly 101 operation slots");

// Stubs for slots a format does not support. They are templates so that one
// named stub fills a slot of any signature.
template <typename... A>
bool obx_false(A...) {
  obx_set_error(obx_error_invalid_operation);
  return false;
}
template <typename... A>
bool obx_true(A...) {
  return true;
}
template <typename... A>
int obx_0(A...) {
  return 0;
}
template <typename... A>
unsigned obx_0u(A...) {
  return 0;
}
template <typename... A>
long obx_0l(A...) {
  return 0;
}
// The result type defaults to the 64-bit counts of most slots and is deduced
// from the slot otherwise (stat_arch_elt answers an int).
template <typename R = int64_t, typename... A>
R _obx_n1(A...) {
  obx_set_error(obx_error_invalid_operation);
  return -1;
}
template <typename... A>
void obx_void(A...) {}

// The pointer type a slot returns is deduced from the slot.
template <typename R, typename... A>
R* obx_nullvoidptr(A...) {
  obx_set_error(obx_error_invalid_operation);
  return nullptr;
}

const obx_target* _obx_dummy_target(obx* aobx);
int64_t _obx_norelocs_get_reloc_upper_bound(obx* aobx, obx_section* sec);
int64_t _obx_norelocs_canonicalize_reloc(obx* aobx, obx_section* sec, obx_reloc** relptr,
                                         obx_symbol** symbols);
bool _obx_nocore_core_file_matches_executable_p(obx* core_obx, obx* exec_obx);
char* _obx_nocore_core_file_failing_command(obx* aobx);
int _obx_nocore_core_file_failing_signal(obx* aobx);
int _obx_nocore_core_file_pid(obx* aobx);
bool _obx_generic_find_line(obx* aobx, obx_symbol** symbols, obx_symbol* symbol,
                            const char** filename, unsigned* line);
bool _obx_generic_find_nearest_line_discriminator(obx* aobx, obx_section* section,
                                                  obx_symbol** symbols, obx_vma offset,
                                                  const char** filename, const char** functionname,
                                                  unsigned* line, unsigned* discriminator);
bool _obx_generic_init_private_section_data(obx* iobx, obx_section* isec, obx* oobx,
                                            obx_section* osec, obx_link_info* link_info);

// Every vector of the library. The first twelve are registered, in this
// order, in _obx_target_vector; the FreeBSD and VxWorks ones are in no list.
extern const obx_target obx_elf32_amigaos_vec;
extern const obx_target obx_elf32_powerpc_vec;
extern const obx_target obx_elf32_powerpcle_vec;
extern const obx_target obx_elf32_little_generic_vec;
extern const obx_target obx_elf32_big_generic_vec;
extern const obx_target plugin_vec;
extern const obx_target srec_vec;
extern const obx_target symbolsrec_vec;
extern const obx_target verilog_vec;
extern const obx_target tekhex_vec;
extern const obx_target binary_vec;
extern const obx_target ihex_vec;
extern const obx_target obx_elf32_powerpc_freebsd_vec;
extern const obx_target obx_elf32_powerpc_vxworks_vec;

// Target selection.
// The registered list counts its terminating null pointer.
constexpr size_t _obx_target_vector_entries = 13;
extern const obx_target* const _obx_target_vector[_obx_target_vector_entries];
extern const obx_target* const* obx_target_vector;
extern const obx_target* const _obx_associated_vector[];
extern const obx_target* obx_default_vector[2];
extern const obx_target* const* obx_associated_vector;

const obx_target* find_target(const char* name);
const obx_target* obx_find_target(const char* target_name, obx* aobx);
bool obx_set_default_target(const char* name);
const char** obx_target_list();
const obx_target* obx_search_for_target(int (*search_func)(const obx_target*, void*),
                                        void* data);
const obx_target* obx_get_target_info(const char* target_name, obx* aobx, bool* is_bigendian,
                                      int* underscoring, const char** def_target_arch);
bool _obx_find_arch_match(const char* tname, const char** arch, const char** def_target_arch);

struct obx_target_match_row {
  const char* triplet;
  const obx_target* vector;
};
extern const obx_target_match_row obx_target_match[];
