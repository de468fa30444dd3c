// PowerPC ELF back ends: the hooks that work on objects and the back-end
// record of the AmigaOS vector.
//
// The record holds what the ELF layer asks of this target: machine 20
// (EM_PPC, with the two older numbers accepted on input), 32-bit records,
// RELA relocations by default (feature byte 1 is may-use-RELA, RELA by
// default, RELA for PLT and copies, normal RELA addends), and the hooks
// below. Hooks a record leaves empty are skipped by their callers.
#include "obx/elf32-ppc.h"

#include "obx/archinfo.h"
#include "obx/elf-backend.h"
#include "obx/elf-data.h"
#include "obx/elf-read.h"
#include "obx/elf.h"
#include "obx/elf32-ppc-relocs.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace elf32_amigaos {

bool ppc_elf_mkobject(obx* abfd) {
  return obx_elf_allocate_object(abfd, sizeof(ppc_file_data), PPC32_ELF_DATA);
}

bool ppc_elf_fake_sections(obx*, elf_internal_section_header* hdr, obx_section* sec) {
  if ((sec->flags & SEC_SORT_ENTRIES) != 0) hdr->sh_type = SHT_ORDERED;
  return true;
}

constexpr elf_backend_record elf32_bed = {
    .architecture = obx_arch_powerpc,
    .private_data_id = PPC32_ELF_DATA,
    .e_machine_value = EM_PPC,
    .os_abi_value = ELFOSABI_NONE,
    .max_page_size = 0x10000,
    .min_page_size = 0x1000,
    .common_page_size = 0x1000,
    .dynamic_section_flags = 0x104103,
    .arch_private = nullptr,
    .info_to_howto = ppc_elf_info_to_howto,
    .info_to_howto_rel = nullptr,
    .section_from_phdr = _obx_elf_make_section_from_phdr,
    .fake_sections = ppc_elf_fake_sections,
    .set_osabi = _obx_elf_set_osabi,
    .from_remote_memory = _obx_elf32_obx_from_remote_memory,
    .is_function_type = _obx_elf_is_function_type,
    .maybe_function_sym = _obx_elf_maybe_function_sym,
    .error_handler = _obx_default_error_handler,
    .relplt_name = nullptr,
    .alt_machine_1 = EM_CYGNUS_POWERPC,
    .alt_machine_2 = EM_PPC_OLD,
    .class_info = &_obx_elf32_size_info,
    .special_section_table = nullptr,
    .got_header_size = 0,
    .attrs_section_type = SHT_GNU_ATTRIBUTES,
    .static_tls_alignment = 1,
    .feature_bits = elf_feature_bytes(0x78, 0x28, 0x2f),
    .spare_4 = 0,
};

}  // namespace elf32_amigaos
