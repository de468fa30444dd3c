// The vectors of the plain image formats (S-records, Intel, Tektronix and
// Verilog hex, raw binary) share everything but their identity until their
// readers and writers fill their own slots: none reads or writes archives,
// none has relocations, and the generic link operations serve them all. The
// slots left out keep the stubs of the slot list.
#pragma once

#include "obx/core/archinfo.h"
#include "obx/archive/archive.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

constexpr obx_target obx_plain_vector(const char* name, obx_flavour flavour,
                                      uint32_t object_flags, uint32_t section_flags,
                                      uint8_t match_priority, bool writes_archives) {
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
      // Some of these formats can be put into archives; none can read one.
      .set_format = {obx_false, obx_false, writes_archives ? _obx_generic_mkarchive : obx_false<obx*>,
                     obx_false},
      .write_contents = {obx_false, obx_false,
                         writes_archives ? _obx_write_archive_contents : obx_false<obx*>, obx_false},
      .free_cached_info = _obx_free_cached_info,
      .new_section_hook = _obx_generic_new_section_hook,
      .get_section_contents = _obx_generic_get_section_contents,
      .get_section_contents_in_window = _obx_generic_get_section_contents_in_window,
      .init_private_section_data = _obx_generic_init_private_section_data,
      .stat_arch_elt = obx_generic_stat_arch_elt,
      .make_empty_symbol = _obx_generic_make_empty_symbol,
      .is_local_label_name = obx_generic_is_local_label_name,
      .find_nearest_line_discriminator = _obx_generic_find_nearest_line_discriminator,
      .find_line = _obx_generic_find_line,
      .read_minisymbols = _obx_generic_read_minisymbols,
      .minisymbol_to_symbol = _obx_generic_minisymbol_to_symbol,
      .get_reloc_upper_bound = _obx_norelocs_get_reloc_upper_bound,
      .canonicalize_reloc = _obx_norelocs_canonicalize_reloc,
      .set_arch_mach = obx_default_set_arch_mach,
      .get_relocated_section_contents = obx_generic_get_relocated_section_contents,
      .relax_section = obx_generic_relax_section,
      .link_hash_table_create = _obx_generic_link_hash_table_create,
      .link_hash_table_free = _obx_generic_link_hash_table_free,
      .link_add_symbols = _obx_generic_link_add_symbols,
      .link_just_syms = _obx_generic_link_just_syms,
      .copy_link_hash_symbol_type = _obx_generic_copy_link_hash_symbol_type,
      .gc_sections = obx_generic_gc_sections,
      .lookup_section_flags = obx_generic_lookup_section_flags,
      .merge_sections = obx_generic_merge_sections,
      .is_group_section = obx_generic_is_group_section,
      .discard_group = obx_generic_discard_group,
  };
}
static_assert(obx_target_slots_filled(obx_plain_vector("plain", obx_target_unknown_flavour, 0, 0,
                                                       0, true)) &&
              obx_target_slots_filled(obx_plain_vector("plain", obx_target_unknown_flavour, 0, 0,
                                                       0, false)));
