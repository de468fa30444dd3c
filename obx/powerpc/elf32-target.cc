// The ELF32 target vectors: AmigaOS, generic PowerPC in both byte orders,
// generic ELF in both byte orders, and the FreeBSD and VxWorks PowerPC
// vectors, which are built but registered nowhere.
//
// Slots whose link-layer operations do not exist yet keep the stubs of the
// slot list, so that every slot is callable.
#include "obx/core/archinfo.h"
#include "obx/archive/archive.h"
#include "obx/elf/elf-copy.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-notes.h"
#include "obx/elf/elf-print.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf32-gen.h"
#include "obx/powerpc/elf32-ppc-attrs.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-plt.h"
#include "obx/powerpc/elf32-ppc-relax.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

// All ELF32 vectors share their operations; they differ in name, byte
// order, recognition rank and the vector of the other byte order.
using elf_set_format_fn = bool (*)(obx*);
using reloc_type_lookup_fn = const obx_howto* (*)(obx*, obx_reloc_code_real);
using reloc_name_lookup_fn = const obx_howto* (*)(obx*, const char*);

// Which relocation table a vector uses: the AmigaOS one (with the
// base-relative types), the generic PowerPC one, or none of its own.
enum class elf32_relocs { amigaos, powerpc, generic };

// Chooses the slot that turns a generic relocation code into a howto. It is constexpr, like the
// four choosers below, because the vectors are constexpr objects and each slot must be a constant
// address when they are built.
static constexpr reloc_type_lookup_fn type_lookup(elf32_relocs relocs) {
  switch (relocs) {
    case elf32_relocs::amigaos: return elf32_amigaos::ppc_elf_reloc_type_lookup;
    case elf32_relocs::powerpc: return elf32_ppc::ppc_elf_reloc_type_lookup;
    // The break leads to the return after the switch, so the generic ELF vectors get the library's
    // default lookup. With no default label, a compiler that warns about unhandled enumerators can
    // point at this switch when elf32_relocs grows; until it is handled, the new value would get
    // the generic answer.
    case elf32_relocs::generic: break;
  }
  return obx_default_reloc_type_lookup;
}

// Lookup by relocation name, chosen by the same key as type_lookup, so both lookups of a vector
// come from the same namespace. A new relocation family needs a case in both, or codes and names
// would resolve through different tables.
static constexpr reloc_name_lookup_fn name_lookup(elf32_relocs relocs) {
  switch (relocs) {
    case elf32_relocs::amigaos: return elf32_amigaos::ppc_elf_reloc_name_lookup;
    case elf32_relocs::powerpc: return elf32_ppc::ppc_elf_reloc_name_lookup;
    case elf32_relocs::generic: break;
  }
  // obx_nullvoidptr is a function template; its arguments are deduced from the function pointer
  // type this chooser returns. The generic vectors have no relocation names of their own to
  // search.
  return obx_nullvoidptr;
}

// Picks the function for the object entry of set_format, which is used when a descriptor is made
// an object. Recognising an existing file does not pass through here: every vector has
// obx_elf32_object_p in check_format.
static constexpr elf_set_format_fn object_maker(elf32_relocs relocs) {
  switch (relocs) {
    case elf32_relocs::amigaos: return elf32_amigaos::ppc_elf_mkobject;
    case elf32_relocs::powerpc: return elf32_ppc::ppc_elf_mkobject;
    case elf32_relocs::generic: break;
  }
  return obx_elf_make_object;
}

using set_private_flags_fn = bool (*)(obx*, uint32_t);

// Picks the setter for the ELF header's private flags. It follows the same key as object_maker, so
// an AmigaOS or PowerPC descriptor is made and given its flags by functions of one namespace.
static constexpr set_private_flags_fn private_flags_setter(elf32_relocs relocs) {
  switch (relocs) {
    case elf32_relocs::amigaos: return elf32_amigaos::ppc_elf_set_private_flags;
    case elf32_relocs::powerpc: return elf32_ppc::ppc_elf_set_private_flags;
    case elf32_relocs::generic: break;
  }
  // Another template stub, instantiated here for (obx*, uint32_t) from the return type.
  return obx_true;
}

using synthetic_symtab_fn = int64_t (*)(obx*, int64_t, obx_symbol**, int64_t, obx_symbol**,
                                        obx_symbol**);

// The PowerPC vectors know their call stubs; VxWorks lays its PLT out its
// own way and takes the generic answer.
static constexpr synthetic_symtab_fn synthetic_symtab(elf32_relocs relocs,
                                                      const elf_backend_record* backend) {
  // The relocation key alone settles the AmigaOS and generic cases; the back end is looked at only
  // for the powerpc key, which four vectors share.
  switch (relocs) {
    case elf32_relocs::amigaos: return elf32_amigaos::ppc_elf_get_synthetic_symtab;
    case elf32_relocs::powerpc:
      // Compares the address of the back end record, not its contents, so a copy of the VxWorks
      // record would count as ordinary PowerPC. The FreeBSD vector passes elf32_powerpc_fbsd_bed
      // and returns here; the VxWorks vector passes ppc_elf_vxworks_bed, breaks out and reaches
      // the generic ELF function below.
      if (backend != &elf32_ppc::ppc_elf_vxworks_bed) return elf32_ppc::ppc_elf_get_synthetic_symtab;
      break;
    case elf32_relocs::generic: break;
  }
  return _obx_elf_get_synthetic_symtab;
}

// Builds one complete vector at compile time. The relocs key decides more than the howto tables:
// it also selects merging, relaxation, the link hash table, symbol adding and the final link. The
// backend pointer is stored in the vector and also singles out VxWorks in two slots, the synthetic
// symbols and the hash table creator. A vector given the wrong key would therefore link through
// the wrong code even with the right back end.
static constexpr obx_target elf32_vector(const char* name, obx_endian order,
                                         uint8_t match_priority,
                                         const obx_target* alternative,
                                         const elf_backend_record* backend,
                                         elf32_relocs relocs) {
  // Designated initializers must follow the declaration order of obx_target, and a slot left out
  // keeps the default declared there, as make_debug_symbol does. The four-entry format arrays run
  // unknown, object, archive, core. One order serves both data and headers. An archive member name
  // of 15 characters plus the '/' pad fills the 16-byte name field of an ar header. The hash table
  // creator, symbol adder and final link test the same key, so no vector pairs the generic table
  // with the ELF final link.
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
      .check_format = {_obx_dummy_target, obx_elf32_object_p, obx_generic_archive_p,
                       obx_elf32_core_file_p},
      .set_format = {obx_false, object_maker(relocs), _obx_generic_mkarchive,
                     obx_elf_mkcorefile},
      .write_contents = {obx_false, _obx_elf_write_object_contents, _obx_write_archive_contents,
                         _obx_elf_write_corefile_contents},
      .close_and_cleanup = _obx_elf_close_and_cleanup,
      .free_cached_info = _obx_free_cached_info,
      .new_section_hook = _obx_elf_new_section_hook,
      .get_section_contents = _obx_generic_get_section_contents,
      .get_section_contents_in_window = _obx_generic_get_section_contents_in_window,
      .copy_private_file_data = _obx_elf_copy_private_obx_data,
      // PowerPC files merge their flags in the link back end.
      .merge_private_file_data =
          relocs == elf32_relocs::generic ? obx_true<obx*, obx*> : ppc_elf_merge_private_obx_data,
      .init_private_section_data = _obx_elf_init_private_section_data,
      .copy_private_section_data = _obx_elf_copy_private_section_data,
      .copy_private_symbol_data = _obx_elf_copy_private_symbol_data,
      .copy_private_header_data = _obx_elf_copy_private_header_data,
      .set_private_flags = private_flags_setter(relocs),
      .print_private_file_data = _obx_elf_print_private_obx_data,
      .core_file_failing_command = obx_elf32_core_file_failing_command,
      .core_file_failing_signal = obx_elf32_core_file_failing_signal,
      .core_file_matches_executable_p = obx_elf32_core_file_matches_executable_p,
      .core_file_pid = obx_elf32_core_file_pid,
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
      .get_symtab_upper_bound = _obx_elf_get_symtab_upper_bound,
      .canonicalize_symtab = _obx_elf_canonicalize_symtab,
      .make_empty_symbol = _obx_elf_make_empty_symbol,
      .print_symbol = obx_elf_print_symbol,
      .get_symbol_info = _obx_elf_get_symbol_info,
      .is_local_label_name = _obx_elf_is_local_label_name,
      .get_lineno = _obx_elf_get_lineno,
      .find_nearest_line = _obx_elf_find_nearest_line,
      .find_nearest_line_discriminator = _obx_elf_find_nearest_line_discriminator,
      .find_line = _obx_elf_find_line,
      .find_inliner_info = _obx_elf_find_inliner_info,
      .read_minisymbols = _obx_generic_read_minisymbols,
      .minisymbol_to_symbol = _obx_generic_minisymbol_to_symbol,
      .get_reloc_upper_bound = _obx_elf_get_reloc_upper_bound,
      .canonicalize_reloc = _obx_elf_canonicalize_reloc,
      .reloc_type_lookup = type_lookup(relocs),
      .reloc_name_lookup = name_lookup(relocs),
      .set_arch_mach = _obx_elf_set_arch_mach,
      .set_section_contents = _obx_elf_set_section_contents,
      .sizeof_headers = _obx_elf_sizeof_headers,
      .get_relocated_section_contents = obx_generic_get_relocated_section_contents,
      // The PowerPC vectors relax, build their hash tables and add symbols in
      // their link back end.
      .relax_section = relocs == elf32_relocs::generic
                           ? obx_generic_relax_section
                           : ppc_elf_relax_section,
      .link_hash_table_create = relocs == elf32_relocs::generic
                                    ? _obx_generic_link_hash_table_create
                                : backend == &elf32_ppc::ppc_elf_vxworks_bed
                                    ? ppc_elf_vxworks_link_hash_table_create
                                    : ppc_elf_link_hash_table_create,
      .link_hash_table_free = _obx_generic_link_hash_table_free,
      .link_add_symbols = relocs == elf32_relocs::generic
                              ? elf32_gen::elf32_generic_link_add_symbols
                              : obx_elf_link_add_symbols,
      .link_just_syms = _obx_generic_link_just_syms,
      .copy_link_hash_symbol_type = _obx_elf_copy_link_hash_symbol_type,
      // The generic ELF vectors link through the generic final link.
      .final_link = relocs == elf32_relocs::generic ? _obx_generic_final_link : obx_elf_final_link,
      .link_split_section = _obx_generic_link_split_section,
      .gc_sections = obx_elf_gc_sections,
      .lookup_section_flags = obx_elf_lookup_section_flags,
      .merge_sections = _obx_elf_merge_sections,
      .is_group_section = obx_elf_is_group_section,
      .discard_group = obx_generic_discard_group,
      .section_already_linked = _obx_elf_section_already_linked,
      .define_common_symbol = obx_generic_define_common_symbol,
      .get_dynamic_symtab_upper_bound = _obx_elf_get_dynamic_symtab_upper_bound,
      .canonicalize_dynamic_symtab = _obx_elf_canonicalize_dynamic_symtab,
      .get_synthetic_symtab = synthetic_symtab(relocs, backend),
      .get_dynamic_reloc_upper_bound = _obx_elf_get_dynamic_reloc_upper_bound,
      .canonicalize_dynamic_reloc = _obx_elf_canonicalize_dynamic_reloc,
      .alternative_target = alternative,
      .backend_data = backend,
  };
}

// The only vector with the amigaos key. Its lookups, object maker, flag setter and synthetic
// symbols come from elf32_amigaos, while merging, relaxation and linking use the same functions as
// the PowerPC vectors. The null alternative says that it has no vector of the other byte order.
constexpr obx_target obx_elf32_amigaos_vec =
    elf32_vector("elf32-amigaos", OBX_BIG_ENDIAN, 1, nullptr, &elf32_amigaos::elf32_bed,
                 elf32_relocs::amigaos);
// Takes the address of the little-endian vector before its definition. That works in a constant
// expression because only the address is needed, and the name has already been declared.
constexpr obx_target obx_elf32_powerpc_vec =
    elf32_vector("elf32-powerpc", OBX_BIG_ENDIAN, 1, &obx_elf32_powerpcle_vec, &elf32_ppc::elf32_bed,
                 elf32_relocs::powerpc);
// Mirror of the vector above: same back end and key, opposite order, each naming the other as
// alternative. A change to one of the pair normally belongs in both.
constexpr obx_target obx_elf32_powerpcle_vec =
    elf32_vector("elf32-powerpcle", OBX_LITTLE_ENDIAN, 1, &obx_elf32_powerpc_vec, &elf32_ppc::elf32_bed,
                 elf32_relocs::powerpc);
// The generic pair has rank 2 where the PowerPC and AmigaOS vectors have 1, so the ranks tell a
// machine-specific match from a generic one when both accept a file.
constexpr obx_target obx_elf32_little_generic_vec =
    elf32_vector("elf32-little", OBX_LITTLE_ENDIAN, 2, &obx_elf32_big_generic_vec, &elf32_gen::elf32_bed,
                 elf32_relocs::generic);
// The generic key gives this vector the default howto lookup, the stub for flag merging and the
// generic final link, though its reading and writing slots are the same ELF functions as in the
// PowerPC vectors.
constexpr obx_target obx_elf32_big_generic_vec =
    elf32_vector("elf32-big", OBX_BIG_ENDIAN, 2, &obx_elf32_little_generic_vec, &elf32_gen::elf32_bed,
                 elf32_relocs::generic);
// Built but registered nowhere.
constexpr obx_target obx_elf32_powerpc_freebsd_vec =
    elf32_vector("elf32-powerpc-freebsd", OBX_BIG_ENDIAN, 0, nullptr,
                 &elf32_ppc::elf32_powerpc_fbsd_bed,
                 elf32_relocs::powerpc);
// Shares the powerpc key, so its relocations, object maker and flag setter equal those of
// elf32-powerpc. Only the back end record leads it to ppc_elf_vxworks_link_hash_table_create and
// the generic synthetic symbols.
constexpr obx_target obx_elf32_powerpc_vxworks_vec =
    elf32_vector("elf32-powerpc-vxworks", OBX_BIG_ENDIAN, 1, nullptr,
                 &elf32_ppc::ppc_elf_vxworks_bed,
                 elf32_relocs::powerpc);

// Checked while compiling, so a vector with an unfilled slot stops the build instead of failing at
// a call through that slot. A vector added above has to be added here as well, since the list is
// written by hand.
static_assert(obx_target_slots_filled(obx_elf32_amigaos_vec) &&
              obx_target_slots_filled(obx_elf32_powerpc_vec) &&
              obx_target_slots_filled(obx_elf32_powerpcle_vec) &&
              obx_target_slots_filled(obx_elf32_little_generic_vec) &&
              obx_target_slots_filled(obx_elf32_big_generic_vec) &&
              obx_target_slots_filled(obx_elf32_powerpc_freebsd_vec) &&
              obx_target_slots_filled(obx_elf32_powerpc_vxworks_vec));
