// Section flag filters: a link script may pick input sections by the ELF
// flags they have and do not have. The client writes the flag names; the
// first test of a filter turns them into two masks, asking the output's
// back end for its own names before the generic ones.
#include <cstring>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

struct elf_flags_to_name {
  const char* name;
  uint32_t value;
};

constexpr elf_flags_to_name elf_flags_to_names[] = {
    {"SHF_WRITE", 0x1},        {"SHF_ALLOC", 0x2},
    {"SHF_EXECINSTR", 0x4},    {"SHF_MERGE", 0x10},
    {"SHF_STRINGS", 0x20},     {"SHF_INFO_LINK", 0x40},
    {"SHF_LINK_ORDER", 0x80},  {"SHF_OS_NONCONFORMING", 0x100},
    {"SHF_GROUP", 0x200},      {"SHF_TLS", 0x400},
    {"SHF_MASKOS", 0xff00000}, {"SHF_EXCLUDE", 0x80000000},
};
static_assert(sizeof elf_flags_to_names / sizeof elf_flags_to_names[0] == 12);

}  // namespace

bool obx_elf_lookup_section_flags(obx_link_info* info, obx_flag_info* filter, obx_section* sec) {
  if (!filter->names_resolved) {
    const elf_backend_record* bed =
        info->output_obx != nullptr ? elf_backend_of(info->output_obx) : nullptr;
    uint32_t required = 0;
    uint32_t excluded = 0;
    for (section_flag_entry* e = filter->entries; e != nullptr; e = e->next) {
      uint32_t& mask = e->polarity == 0 ? required : excluded;
      if (bed != nullptr && bed->lookup_section_flags != nullptr) {
        const auto value = static_cast<uint32_t>(bed->lookup_section_flags(e->name));
        if (value != 0) {
          mask |= value;
          e->recognised = true;
          continue;
        }
      }
      for (const elf_flags_to_name& row : elf_flags_to_names) {
        if (std::strcmp(e->name, row.name) == 0) {
          mask |= row.value;
          e->recognised = true;
          break;
        }
      }
      if (!e->recognised) {
        // The filter stays unresolved, so every section tested reports
        // again.
        info->callbacks->einfo(_obx_msg("Unrecognized INPUT_SECTION_FLAG %s\n"), e->name);
        return false;
      }
    }
    filter->names_resolved = true;
    filter->required_flags |= required;
    filter->excluded_flags |= excluded;
  }

  const elf_section_info* esec = elf_section_info_of(sec);
  const uint64_t flags = esec != nullptr ? esec->header.sh_flags : 0;
  return (flags & filter->required_flags) == filter->required_flags &&
         (flags & filter->excluded_flags) == 0;
}
