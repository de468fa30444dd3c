// The object side of the PowerPC ELF back ends: the per-file data of every
// PowerPC descriptor, the section, segment and write hooks, the merge of
// the APU-information notes, and the back-end records the PowerPC vectors
// point at.
//
// The AmigaOS back end ("elf32-amigaos") and the generic PowerPC back end
// keep their hooks and static data apart, each in its own namespace, so
// that a record only ever reaches its own back end. Hooks without state of
// their own are one function brought into both namespaces.
#pragma once

#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"

struct obx_link_info;

// A section whose entries are to be sorted.
constexpr uint32_t SHT_ORDERED = SHT_HIPROC;
// Code sections and segments of VLE instructions.
constexpr uint64_t SHF_PPC_VLE = 0x10000000;
constexpr uint64_t PF_PPC_VLE = 0x10000000;
// The machine number of the VLE architecture record.
constexpr uint64_t PPC_MACH_VLE = 84;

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

bool ppc_elf_mkobject(obx* aobx);
bool ppc_elf_object_p(obx* aobx);
// Sets the file's e_flags; setting different flags a second time is an
// internal error, reported before the new flags are taken.
bool ppc_elf_set_private_flags(obx* aobx, uint32_t flags);
uint64_t ppc_elf_lookup_section_flags(const char* flag_name);
bool ppc_elf_section_from_shdr(obx* aobx, elf_internal_section_header* hdr, const char* name,
                               int shindex);
bool ppc_elf_fake_sections(obx* aobx, elf_internal_section_header* hdr, obx_section* sec);
const elf_special_section* ppc_elf_get_sec_type_attr(obx* aobx, obx_section* sec);
int ppc_elf_additional_program_headers(obx* aobx, obx_link_info* info);

bool ppc_elf_amigaos_section_processing(obx* aobx, elf_internal_section_header* hdr);
bool ppc_elf_amigaos_modify_segment_map(obx* aobx, obx_link_info* info);
void ppc_elf_amigaos_begin_write_processing(obx* aobx, obx_link_info* info);
bool ppc_elf_amigaos_write_section(obx* output, obx_link_info* info, obx_section* sec,
                                   uint8_t* contents);
void ppc_elf_amigaos_final_write_processing(obx* aobx, bool linker_output);

// The APU words merged from a link's inputs, each once, newest first.
void apuinfo_list_init();
void apuinfo_list_add(uint32_t word);
uint32_t apuinfo_list_length();
uint32_t apuinfo_list_element(uint32_t n);
void apuinfo_list_finish();

// Constant but for the page sizes, which the page-size setters change for
// every descriptor of the vector.
extern elf_backend_record elf32_bed;

}  // namespace elf32_amigaos

namespace elf32_ppc {

using elf32_amigaos::ppc_elf_fake_sections;
using elf32_amigaos::ppc_elf_get_sec_type_attr;
using elf32_amigaos::ppc_elf_lookup_section_flags;
using elf32_amigaos::ppc_elf_mkobject;
using elf32_amigaos::ppc_elf_section_from_shdr;

bool ppc_elf_object_p(obx* aobx);
bool ppc_elf_set_private_flags(obx* aobx, uint32_t flags);
int ppc_elf_additional_program_headers(obx* aobx, obx_link_info* info);

bool ppc_elf_section_processing(obx* aobx, elf_internal_section_header* hdr);
bool ppc_elf_modify_segment_map(obx* aobx, obx_link_info* info);
void ppc_elf_begin_write_processing(obx* aobx, obx_link_info* info);
bool ppc_elf_write_section(obx* output, obx_link_info* info, obx_section* sec,
                           uint8_t* contents);
void ppc_elf_final_write_processing(obx* aobx, bool linker_output);

void apuinfo_list_init();
void apuinfo_list_add(uint32_t word);
uint32_t apuinfo_list_length();
uint32_t apuinfo_list_element(uint32_t n);
void apuinfo_list_finish();

extern elf_backend_record elf32_bed;
extern elf_backend_record elf32_powerpc_fbsd_bed;
extern elf_backend_record ppc_elf_vxworks_bed;

}  // namespace elf32_ppc
