// The object side of the PowerPC ELF back ends: the per-file data of every
// PowerPC descriptor, the section hooks of the writer and the back-end
// records the PowerPC vectors point at.
//
// The AmigaOS back end ("elf32-amigaos") and the generic PowerPC back end
// keep their hooks and static data apart, each in its own namespace under
// the same names, so that a record only ever reaches its own back end.
#pragma once

#include <cstdint>

#include "obx/elf-backend.h"
#include "obx/elf-data.h"
#include "obx/elf.h"
#include "obx/obx.h"
#include "obx/section.h"

// A section whose entries are to be sorted.
constexpr uint32_t SHT_ORDERED = SHT_HIPROC;

// The object id of ppc_file_data.
constexpr uint32_t PPC32_ELF_DATA = 19;

// The per-file data of every PowerPC descriptor; the two fields after the
// generic record belong to the link layer.
struct ppc_file_data {
  elf_file_data elf;
  void* local_small_data;
  uint8_t makes_plt_call : 1;
  uint8_t has_rel16 : 1;
};

namespace elf32_amigaos {

bool ppc_elf_mkobject(obx* abfd);
bool ppc_elf_fake_sections(obx* abfd, elf_internal_section_header* hdr, obx_section* sec);
// Sets the file's e_flags; setting different flags a second time is an
// internal error, reported before the new flags are taken.
bool ppc_elf_set_private_flags(obx* abfd, uint32_t flags);

extern const elf_backend_record elf32_bed;

}  // namespace elf32_amigaos

namespace elf32_ppc {

// The generic back end shares the AmigaOS object hooks.
using elf32_amigaos::ppc_elf_fake_sections;
using elf32_amigaos::ppc_elf_mkobject;
using elf32_amigaos::ppc_elf_set_private_flags;

extern const elf_backend_record elf32_bed;
extern const elf_backend_record elf32_powerpc_fbsd_bed;
extern const elf_backend_record ppc_elf_vxworks_bed;

}  // namespace elf32_ppc
