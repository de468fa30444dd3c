// The ELF32 target vectors: AmigaOS, generic PowerPC in both byte orders,
// generic ELF in both byte orders, and the FreeBSD and VxWorks PowerPC
// vectors, which are built but registered nowhere.
//
// The identity fields are final. Slots whose ELF operations are not part of
// the library yet hold the generic stubs, so that every slot is callable and
// an ELF file is simply not recognised until the ELF reader fills its slots.
#include "obx/archinfo.h"
#include "obx/archive.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

// All ELF32 vectors share their operations; they differ in name, byte
// order, recognition rank and the vector of the other byte order.
static constexpr obx_target elf32_vector(const char* name, obx_endian order,
                                         uint8_t match_priority,
                                         const obx_target* alternative) {
  // Everything here is a constant expression, so each vector below is built at compile time and
  // needs no start-up code. C++ wants designated initialisers in the order the members are
  // declared, so a slot filled later must keep its place, and so must the byte-order macro. One
  // order goes to both data and headers. The format arrays are indexed by obx_format, and just
  // their archive entries hold archive functions. A 15-character name plus the closing '/' fills
  // the 16-byte name field of an ar header. With backend_data null, no PowerPC back-end record can
  // be reached through these vectors.
  return {
      .name = name,
      .flavour = obx_target_elf_flavour,
      .data_byte_order = order,
      .header_byte_order = order,
      .object_flags = 0x181ff,
      .section_flags = 0x3c1a13f,
      .symbol_leading_char = 0,
      .archive_pad_char = '/',
      .archive_name_max = 15,
      .match_priority = match_priority,
      OBX_BYTE_ORDER_SLOTS(order, order),
      .check_format = {_obx_dummy_target, _obx_dummy_target, obx_generic_archive_p, _obx_dummy_target},
      .set_format = {obx_false, obx_false, _obx_generic_mkarchive, obx_false},
      .write_contents = {obx_false, obx_false, _obx_write_archive_contents, obx_false},
      .close_and_cleanup = obx_true,
      .free_cached_info = _obx_free_cached_info,
      .new_section_hook = _obx_generic_new_section_hook,
      .get_section_contents = _obx_generic_get_section_contents,
      .get_section_contents_in_window = _obx_generic_get_section_contents_in_window,
      .copy_private_file_data = obx_true,
      .merge_private_file_data = obx_true,
      .init_private_section_data = _obx_generic_init_private_section_data,
      .copy_private_section_data = obx_true,
      .copy_private_symbol_data = obx_true,
      .copy_private_header_data = obx_true,
      .set_private_flags = obx_true,
      .print_private_file_data = obx_true,
      .core_file_failing_command = _obx_nocore_core_file_failing_command,
      .core_file_failing_signal = _obx_nocore_core_file_failing_signal,
      .core_file_matches_executable_p = _obx_nocore_core_file_matches_executable_p,
      .core_file_pid = _obx_nocore_core_file_pid,
      .slurp_armap = obx_slurp_armap,
      .slurp_extended_name_table = _obx_slurp_extended_name_table,
      .construct_extended_name_table = _obx_archive_coff_construct_extended_name_table,
      .truncate_arname = obx_dont_truncate_arname,
      .write_armap = coff_write_armap,
      .read_ar_hdr = _obx_generic_read_ar_hdr,
      .write_ar_hdr = _obx_generic_write_ar_hdr,
      .openr_next_archived_file = obx_generic_openr_next_archived_file,
      .get_elt_at_index = _obx_generic_get_elt_at_index,
      .stat_arch_elt = obx_generic_stat_arch_elt,
      .update_armap_timestamp = obx_true,
      .get_symtab_upper_bound = _obx_n1,
      .canonicalize_symtab = _obx_n1,
      .make_empty_symbol = _obx_generic_make_empty_symbol,
      .print_symbol = obx_void,
      .get_symbol_info = obx_void,
      .is_local_label_name = obx_generic_is_local_label_name,
      .is_reserved_target_symbol = obx_false,
      .get_lineno = obx_nullvoidptr,
      .find_nearest_line = obx_false,
      .find_nearest_line_discriminator = _obx_generic_find_nearest_line_discriminator,
      .find_line = _obx_generic_find_line,
      .find_inliner_info = obx_false,
      .make_debug_symbol = obx_nullvoidptr,
      .read_minisymbols = _obx_generic_read_minisymbols,
      .minisymbol_to_symbol = _obx_generic_minisymbol_to_symbol,
      .get_reloc_upper_bound = _obx_norelocs_get_reloc_upper_bound,
      .canonicalize_reloc = _obx_norelocs_canonicalize_reloc,
      .reloc_type_lookup = obx_nullvoidptr,
      .reloc_name_lookup = obx_nullvoidptr,
      .set_arch_mach = obx_default_set_arch_mach,
      .set_section_contents = obx_false,
      .sizeof_headers = obx_0,
      .get_relocated_section_contents = obx_nullvoidptr,
      .relax_section = obx_false,
      .link_hash_table_create = obx_nullvoidptr,
      .link_hash_table_free = obx_void,
      .link_add_symbols = obx_false,
      .link_just_syms = obx_void,
      .copy_link_hash_symbol_type = obx_void,
      .final_link = obx_false,
      .link_split_section = obx_false,
      .gc_sections = obx_true,
      .lookup_section_flags = obx_true,
      .merge_sections = obx_true,
      .is_group_section = obx_generic_is_group_section,
      .discard_group = obx_generic_discard_group,
      .section_already_linked = obx_false,
      .define_common_symbol = obx_false,
      .get_dynamic_symtab_upper_bound = _obx_n1,
      .canonicalize_dynamic_symtab = _obx_n1,
      .get_synthetic_symtab = _obx_n1,
      .get_dynamic_reloc_upper_bound = _obx_n1,
      .canonicalize_dynamic_reloc = _obx_n1,
      .alternative_target = alternative,
      .backend_data = nullptr,
  };
}

// The alternative is null because no little-endian vector is paired with this one. Its rank of 1
// equals that of elf32-powerpc, which has the same byte order, so rank alone cannot decide between
// the two.
constexpr obx_target obx_elf32_amigaos_vec =
    elf32_vector("elf32-amigaos", OBX_BIG_ENDIAN, 1, nullptr);
// This takes the address of a vector defined further down. That works because an included header
// has already declared it and a constant initialiser needs the address, not the contents. The same
// declarations give these constexpr objects external linkage, which they would otherwise lack.
constexpr obx_target obx_elf32_powerpc_vec =
    elf32_vector("elf32-powerpc", OBX_BIG_ENDIAN, 1, &obx_elf32_powerpcle_vec);
// Closes the pair: following alternative_target from elf32-powerpc leads here, and following it
// again leads back. Code that walks the link must therefore stop after one step or compare with
// its starting point, as null never comes.
constexpr obx_target obx_elf32_powerpcle_vec =
    elf32_vector("elf32-powerpcle", OBX_LITTLE_ENDIAN, 1, &obx_elf32_powerpc_vec);
// Rank 2 instead of 1 keeps the generic vectors from tying with the PowerPC ones, which describe
// the same kind of file for one particular machine. Both generic vectors need the same rank, so
// that byte order does not change how they stand against the others.
constexpr obx_target obx_elf32_little_generic_vec =
    elf32_vector("elf32-little", OBX_LITTLE_ENDIAN, 2, &obx_elf32_big_generic_vec);
// Differs from elf32-powerpc in name, rank and alternative alone, since both are big-endian and
// share every operation.
constexpr obx_target obx_elf32_big_generic_vec =
    elf32_vector("elf32-big", OBX_BIG_ENDIAN, 2, &obx_elf32_little_generic_vec);
// Built but registered nowhere.
constexpr obx_target obx_elf32_powerpc_freebsd_vec =
    elf32_vector("elf32-powerpc-freebsd", OBX_BIG_ENDIAN, 0, nullptr);
// Matches elf32-amigaos in all but the name: big-endian, rank 1, no alternative. If it were
// registered it would tie with that vector on rank, whereas the FreeBSD vector above has rank 0.
constexpr obx_target obx_elf32_powerpc_vxworks_vec =
    elf32_vector("elf32-powerpc-vxworks", OBX_BIG_ENDIAN, 1, nullptr);
