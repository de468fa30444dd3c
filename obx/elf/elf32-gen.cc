// The generic ELF back end behind "elf32-big" and "elf32-little": any
// machine, no relocation table of its own, page alignment of one byte.
#include "obx/elf/elf32-gen.h"

#include <libintl.h>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/target.h"

namespace elf32_gen {

// Relocations of an unknown machine can be listed but never applied.
constexpr obx_howto dummy = {
    .type = 0,
    .right_shift = 0,
    .size_code = 0,
    .bit_size = 0,
    .pc_relative = 0,
    .bit_pos = 0,
    .overflow_rule = obx_overflow_none,
    .special_function = nullptr,
    .name = "UNKNOWN",
    .partial_in_place = 0,
    .src_mask = 0,
    .dst_mask = 0,
    .pcrel_offset = 0,
};

// The relocation type is ignored, so no type can be rejected here; every entry gets a pointer to
// the one shared, constant howto.
void elf_generic_info_to_howto(obx*, obx_reloc* reloc, elf_internal_reloc*) {
  reloc->howto = &dummy;
}

void elf_generic_info_to_howto_rel(obx*, obx_reloc* reloc, elf_internal_reloc*) {
  reloc->howto = &dummy;
}

// Callback for obx_map_over_sections, where failed points to the caller's bool. It is set to true
// and never cleared, so a later section without relocations cannot hide an earlier failure. Each
// section that has SEC_RELOC gets its own message.
void check_for_relocs(obx* aobx, obx_section* sec, void* failed) {
  if ((sec->flags & SEC_RELOC) == 0) return;
  const elf_file_data* tdata = elf_file_data_of(aobx);
  // A descriptor without ELF data is reported as machine 0 rather than dereferenced.
  const int machine = tdata != nullptr ? tdata->header.e_machine : 0;
  // The handler's %B takes the descriptor and %d the machine number, so the arguments must keep
  // this order.
  _obx_error_handler(_obx_msg("%B: Relocations in generic ELF (EM: %d)"), aobx, machine);
  obx_set_error(obx_error_wrong_format);
  *static_cast<bool*>(failed) = true;
}

// All sections are checked before any symbol is added, so a file refused for its relocations
// contributes nothing to the link through this call. The error code is then the one set by
// check_for_relocs; otherwise the result is that of obx_elf_link_add_symbols.
bool elf32_generic_link_add_symbols(obx* aobx, obx_link_info* info) {
  bool failed = false;
  obx_map_over_sections(aobx, check_for_relocs, &failed);
  if (failed) return false;
  return obx_elf_link_add_symbols(aobx, info);
}

constexpr uint32_t GENERIC_ELF_DATA = 31;

// constinit has the record filled in at compile time, so code that runs during static
// initialization can already use it; it does not make the record const. Apart from the two howto
// functions above, the hooks are shared library routines, and class_info ties the record to the
// ELF32 sizes and converters. The initializers must stay in the order in which the members are
// declared, as C++ requires.
constinit elf_backend_record elf32_bed = {
    .architecture = obx_arch_unknown,
    .private_data_id = GENERIC_ELF_DATA,
    .e_machine_value = EM_NONE,
    .os_abi_value = ELFOSABI_NONE,
    .max_page_size = 0x1,
    .min_page_size = 0x1,
    .common_page_size = 0x1,
    .dynamic_section_flags = 0x104103,
    .arch_private = nullptr,
    .info_to_howto = elf_generic_info_to_howto,
    .info_to_howto_rel = elf_generic_info_to_howto_rel,
    .archive_symbol_lookup = _obx_elf_archive_symbol_lookup,
    .section_from_shdr = _obx_elf_make_section_from_shdr,
    .get_sec_type_attr = _obx_elf_get_sec_type_attr,
    .section_from_phdr = _obx_elf_make_section_from_phdr,
    .omit_section_dynsym = _obx_elf_link_omit_section_dynsym,
    .relocs_compatible = _obx_elf_default_relocs_compatible,
    .init_index_section = obx_void,
    .gc_keep = _obx_elf_gc_keep,
    .gc_mark_dynamic_ref = obx_elf_gc_mark_dynamic_ref_symbol,
    .gc_mark_hook = _obx_elf_gc_mark_hook,
    .gc_mark_extra_sections = _obx_elf_gc_mark_extra_sections,
    .copy_indirect_symbol = _obx_elf_link_hash_copy_indirect,
    .hide_symbol = _obx_elf_link_hash_hide_symbol,
    .emit_relocs = _obx_elf_link_output_relocs,
    .reloc_type_class = _obx_elf_reloc_type_class,
    .action_discarded = _obx_elf_default_action_discarded,
    .eh_frame_address_size = _obx_elf_eh_frame_address_size,
    .can_make_relative = _obx_elf_can_make_relative,
    .can_make_relative_lsda = _obx_elf_can_make_relative,
    .encode_eh_address = _obx_elf_encode_eh_address,
    .from_remote_memory = _obx_elf32_obx_from_remote_memory,
    .common_definition = _obx_elf_common_definition,
    .common_section_index = _obx_elf_common_section_index,
    .common_section = _obx_elf_common_section,
    .hash_symbol = _obx_elf_hash_symbol,
    .is_function_type = _obx_elf_is_function_type,
    .maybe_function_sym = _obx_elf_maybe_function_sym,
    .error_handler = _obx_default_error_handler,
    .relplt_name = nullptr,
    .alt_machine_1 = 0,
    .alt_machine_2 = 0,
    .class_info = &_obx_elf32_size_info,
    .special_section_table = nullptr,
    .got_header_size = 0,
    .got_elt_size = _obx_elf_default_got_elt_size,
    .attrs_section_type = SHT_GNU_ATTRIBUTES,
    .static_tls_alignment = 1,
    .feature_bits = elf_feature_bytes(0x38, 0x20, 0x2c),
    .spare_4 = 0,
};

}  // namespace elf32_gen
