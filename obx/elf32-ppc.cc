// PowerPC ELF back ends: the hooks that work on objects and the back-end
// records of the AmigaOS vector and of the generic PowerPC, FreeBSD and
// VxWorks vectors.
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
#include "obx/elf-sections.h"
#include "obx/elf.h"
#include "obx/elf32-ppc-relocs.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

// Both back ends know the same special sections.
constexpr elf_special_section ppc_special_rows[] = {
    {".plt", 4, 0, SHT_NOBITS, SHF_ALLOC + SHF_EXECINSTR},
    {".sbss", 5, -2, SHT_NOBITS, SHF_ALLOC + SHF_WRITE},
    {".sbss2", 6, -2, SHT_PROGBITS, SHF_ALLOC},
    {".sdata", 6, -2, SHT_PROGBITS, SHF_ALLOC + SHF_WRITE},
    {".sdata2", 7, -2, SHT_PROGBITS, SHF_ALLOC},
    {".tags", 5, 0, SHT_ORDERED, SHF_ALLOC},
    {".PPC.EMB.apuinfo", 16, 0, SHT_NOTE, 0},
    {".PPC.EMB.sbss0", 14, 0, SHT_PROGBITS, SHF_ALLOC},
    {".PPC.EMB.sdata0", 15, 0, SHT_PROGBITS, SHF_ALLOC},
    {nullptr, 0, 0, 0, 0},
};

// A ".plt" that is loaded holds code the loader does not make.
constexpr elf_special_section ppc_alt_plt_row = {".plt", 4, 0, SHT_PROGBITS, SHF_ALLOC};

const elf_special_section* sec_type_attr(obx* abfd, obx_section* sec,
                                         const elf_special_section* table,
                                         const elf_special_section* alt_plt) {
  if (sec->name == nullptr) return nullptr;
  const elf_special_section* row = _obx_elf_get_special_section(sec->name, table, sec->use_rela);
  if (row == nullptr) return _obx_elf_get_sec_type_attr(abfd, sec);
  if (row == &table[0] && (sec->flags & SEC_LOAD) != 0) return alt_plt;
  return row;
}

bool section_from_shdr(obx* abfd, elf_internal_section_header* hdr, const char* name,
                       int shindex) {
  if (!_obx_elf_make_section_from_shdr(abfd, hdr, name, shindex)) return false;
  obx_section* sec = hdr->section;
  if (sec == nullptr) return true;
  uint32_t flags = sec->flags;
  if ((hdr->sh_flags & SHF_EXCLUDE) != 0) flags |= SEC_EXCLUDE;
  if (hdr->sh_type == SHT_ORDERED) flags |= SEC_SORT_ENTRIES;
  obx_set_section_flags(abfd, sec, flags);
  return true;
}

}  // namespace

namespace elf32_amigaos {

bool ppc_elf_mkobject(obx* abfd) {
  return obx_elf_allocate_object(abfd, sizeof(ppc_file_data), PPC32_ELF_DATA);
}

bool ppc_elf_fake_sections(obx*, elf_internal_section_header* hdr, obx_section* sec) {
  if ((sec->flags & SEC_SORT_ENTRIES) != 0) hdr->sh_type = SHT_ORDERED;
  return true;
}

const elf_special_section* ppc_elf_get_sec_type_attr(obx* abfd, obx_section* sec) {
  return sec_type_attr(abfd, sec, ppc_special_rows, &ppc_alt_plt_row);
}

bool ppc_elf_section_from_shdr(obx* abfd, elf_internal_section_header* hdr, const char* name,
                               int shindex) {
  return section_from_shdr(abfd, hdr, name, shindex);
}

bool ppc_elf_set_private_flags(obx* abfd, uint32_t flags) {
  elf_file_data* tdata = elf_file_data_of(abfd);
  OBX_ASSERT(!tdata->flags_set || tdata->header.e_flags == flags);
  tdata->header.e_flags = flags;
  tdata->flags_set = true;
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
    .section_from_shdr = ppc_elf_section_from_shdr,
    .get_sec_type_attr = ppc_elf_get_sec_type_attr,
    .section_from_phdr = _obx_elf_make_section_from_phdr,
    .fake_sections = ppc_elf_fake_sections,
    .set_osabi = _obx_elf_set_osabi,
    .from_remote_memory = _obx_elf32_obx_from_remote_memory,
    .is_function_type = _obx_elf_is_function_type,
    .maybe_function_sym = _obx_elf_maybe_function_sym,
    .error_handler = _obx_default_error_handler,
    .relplt_name = nullptr,
    .alt_machine_1 = EM_PPC_ALT,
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

namespace elf32_ppc {

// The object hooks are the same in both back ends; only the records and the
// relocation tables differ.
using elf32_amigaos::ppc_elf_get_sec_type_attr;
using elf32_amigaos::ppc_elf_section_from_shdr;

// The FreeBSD and VxWorks records differ from the generic one only in the
// OS ABI, the GOT header, one feature byte, the OS ABI hook and the
// special sections, which VxWorks takes from its link back end.
static constexpr elf_backend_record ppc_record(uint32_t os_abi, bool vxworks) {
  return {
    .architecture = obx_arch_powerpc,
    .private_data_id = PPC32_ELF_DATA,
    .e_machine_value = EM_PPC,
    .os_abi_value = os_abi,
    .max_page_size = 0x10000,
    .min_page_size = 0x1000,
    .common_page_size = 0x1000,
    .dynamic_section_flags = 0x104103,
    .arch_private = nullptr,
    .info_to_howto = ppc_elf_info_to_howto,
    .info_to_howto_rel = nullptr,
    .section_from_shdr = ppc_elf_section_from_shdr,
    .get_sec_type_attr = vxworks ? nullptr : ppc_elf_get_sec_type_attr,
    .section_from_phdr = _obx_elf_make_section_from_phdr,
    .fake_sections = ppc_elf_fake_sections,
    .set_osabi = vxworks ? nullptr : _obx_elf_set_osabi,
    .from_remote_memory = _obx_elf32_obx_from_remote_memory,
    .is_function_type = _obx_elf_is_function_type,
    .maybe_function_sym = _obx_elf_maybe_function_sym,
    .error_handler = _obx_default_error_handler,
    .relplt_name = nullptr,
    .alt_machine_1 = EM_PPC_ALT,
    .alt_machine_2 = EM_PPC_OLD,
    .class_info = &_obx_elf32_size_info,
    .special_section_table = nullptr,
    .got_header_size = vxworks ? 12u : 0u,
    .attrs_section_type = SHT_GNU_ATTRIBUTES,
    .static_tls_alignment = 1,
    .feature_bits = elf_feature_bytes(0x78, vxworks ? 0x27 : 0x28, 0x2f),
    .spare_4 = 0,
  };
}

// One record serves both byte orders.
constexpr elf_backend_record elf32_bed = ppc_record(ELFOSABI_NONE, false);
constexpr elf_backend_record elf32_powerpc_fbsd_bed = ppc_record(ELFOSABI_FREEBSD, false);
constexpr elf_backend_record ppc_elf_vxworks_bed = ppc_record(ELFOSABI_NONE, true);

}  // namespace elf32_ppc
