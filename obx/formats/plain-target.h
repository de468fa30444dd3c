// The vectors of the plain image formats (S-records, Intel, Tektronix and
// Verilog hex, raw binary) are one builder's output. They share everything
// but their identity and the few operations each format has of its own,
// which a vector names in an obx_plain_operations record: none reads
// archives, none has relocations, and the generic link operations serve
// them all. The slots left out keep the stubs of the slot list.
#pragma once

#include "obx/core/archinfo.h"
#include "obx/archive/archive.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

// The operations of one plain format, in slot order; each defaults to what
// a plain format without that operation holds.
struct obx_plain_operations {
  const obx_target* (*object_p)(obx*) = _obx_dummy_target;
  bool (*mkobject)(obx*) = obx_false;
  bool (*write_object_contents)(obx*) = obx_false;
  bool (*get_section_contents)(obx*, obx_section*, void*, file_ptr,
                               obx_size_type) = _obx_generic_get_section_contents;
  int64_t (*get_symtab_upper_bound)(obx*) = _obx_n1;
  int64_t (*canonicalize_symtab)(obx*, obx_symbol**) = _obx_n1;
  obx_symbol* (*make_empty_symbol)(obx*) = _obx_generic_make_empty_symbol;
  void (*print_symbol)(obx*, void*, obx_symbol*, obx_print_symbol_type) = obx_void;
  void (*get_symbol_info)(obx*, obx_symbol*, obx_symbol_info_record*) = obx_void;
  bool (*set_arch_mach)(obx*, uint32_t, uint64_t) = obx_default_set_arch_mach;
  bool (*set_section_contents)(obx*, obx_section*, const void*, file_ptr,
                               obx_size_type) = obx_false;
};

// The symbol summary of the formats with symbols: the generic one.
inline void _obx_plain_get_symbol_info(obx*, obx_symbol* symbol, obx_symbol_info_record* ret) {
  obx_symbol_info(symbol, ret);
}

constexpr obx_target obx_plain_vector(const char* name, obx_flavour flavour,
                                      uint32_t object_flags, uint32_t section_flags,
                                      uint8_t match_priority, bool writes_archives,
                                      const obx_plain_operations& ops) {
  return {
      .name = name,
      .flavour = flavour,
      .data_byte_order = OBX_UNKNOWN_ENDIAN,
      .header_byte_order = OBX_UNKNOWN_ENDIAN,
      .object_flags = object_flags,
      .section_flags = section_flags,
      .symbol_leading_char = 0,
      .archive_pad_char = ' ',
      .archive_name_max = 16,
      .match_priority = match_priority,
      .check_format = {_obx_dummy_target, ops.object_p, _obx_dummy_target, _obx_dummy_target},
      // Some of these formats can be put into archives; none can read one.
      .set_format = {obx_false, ops.mkobject,
                     writes_archives ? _obx_generic_mkarchive : obx_false<obx*>, obx_false},
      .write_contents = {obx_false, ops.write_object_contents,
                         writes_archives ? _obx_write_archive_contents : obx_false<obx*>,
                         obx_false},
      .free_cached_info = _obx_free_cached_info,
      .new_section_hook = _obx_generic_new_section_hook,
      .get_section_contents = ops.get_section_contents,
      .get_section_contents_in_window = _obx_generic_get_section_contents_in_window,
      .init_private_section_data = _obx_generic_init_private_section_data,
      .stat_arch_elt = obx_generic_stat_arch_elt,
      .get_symtab_upper_bound = ops.get_symtab_upper_bound,
      .canonicalize_symtab = ops.canonicalize_symtab,
      .make_empty_symbol = ops.make_empty_symbol,
      .print_symbol = ops.print_symbol,
      .get_symbol_info = ops.get_symbol_info,
      .is_local_label_name = obx_generic_is_local_label_name,
      .find_nearest_line_discriminator = _obx_generic_find_nearest_line_discriminator,
      .find_line = _obx_generic_find_line,
      .read_minisymbols = _obx_generic_read_minisymbols,
      .minisymbol_to_symbol = _obx_generic_minisymbol_to_symbol,
      .get_reloc_upper_bound = _obx_norelocs_get_reloc_upper_bound,
      .canonicalize_reloc = _obx_norelocs_canonicalize_reloc,
      .set_arch_mach = ops.set_arch_mach,
      .set_section_contents = ops.set_section_contents,
      .get_relocated_section_contents = obx_generic_get_relocated_section_contents,
      .relax_section = obx_generic_relax_section,
      .link_hash_table_create = _obx_generic_link_hash_table_create,
      .link_hash_table_free = _obx_generic_link_hash_table_free,
      .link_add_symbols = _obx_generic_link_add_symbols,
      .link_just_syms = _obx_generic_link_just_syms,
      .copy_link_hash_symbol_type = _obx_generic_copy_link_hash_symbol_type,
      // Verilog hex images are only written, never linked.
      .final_link = flavour == obx_target_verilog_flavour ? obx_false<obx*, obx_link_info*>
                                                          : _obx_generic_final_link,
      .link_split_section = flavour == obx_target_verilog_flavour ? obx_false<obx*, obx_section*>
                                                                  : _obx_generic_link_split_section,
      .gc_sections = obx_generic_gc_sections,
      .lookup_section_flags = obx_generic_lookup_section_flags,
      .merge_sections = obx_generic_merge_sections,
      .is_group_section = obx_generic_is_group_section,
      .discard_group = obx_generic_discard_group,
      .section_already_linked = _obx_generic_section_already_linked,
      .define_common_symbol = obx_generic_define_common_symbol,
  };
}
static_assert(obx_target_slots_filled(obx_plain_vector("plain", obx_target_unknown_flavour, 0, 0,
                                                       0, true, {})) &&
              obx_target_slots_filled(obx_plain_vector("plain", obx_target_unknown_flavour, 0, 0,
                                                       0, false, {})));
