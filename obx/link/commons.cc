// Common symbols: turning one into a definition in its common section
// (the generic rule every vector uses), and the ELF back ends' three
// common-symbol hooks.
#include "obx/core/archinfo.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"

bool obx_generic_define_common_symbol(obx* output, obx_link_info*, obx_link_hash_symbol* h) {
  if (h == nullptr || h->kind != obx_link_hash_common) {
    OBX_FAIL();
    return false;
  }
  const obx_size_type size = h->common_size;
  const uint32_t power = h->common_info->alignment_power;
  obx_section* section = h->common_info->section;

  const uint64_t opb = obx_octets_per_byte(output);
  const uint64_t alignment = power < 64 ? opb << power : 0;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    OBX_FAIL();
    return false;
  }

  section->size = (section->size + alignment - 1) & ~(alignment - 1);
  if (section->alignment_power < power) section->alignment_power = power;

  h->kind = obx_link_hash_defined;
  h->def_section = section;
  h->def_value = section->size;
  section->size += size;

  // The section now holds definitions.
  section->flags |= SEC_ALLOC;
  section->flags &= ~SEC_IS_COMMON;
  return true;
}

bool _obx_elf_common_definition(elf_internal_symbol* sym) { return sym->st_shndx == SHN_COMMON; }

uint32_t _obx_elf_common_section_index(obx_section*) { return SHN_COMMON; }

obx_section* _obx_elf_common_section(obx_section*) { return obx_com_section_ptr; }
