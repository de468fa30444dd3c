// COFF link-once sections: COMDAT sections, keyed by their comdat symbol,
// and ".gnu.linkonce." sections, keyed by the name after their kind.
#include <cstring>

#include "obx/coff/coff.h"
#include "obx/core/already-linked.h"
#include "obx/link.h"

namespace {

// Decides, one input section at a time, whether an earlier section with the same key already
// stands in the shared already-linked table. A match goes to _obx_handle_already_linked, whose
// answer is returned; a section without a match is entered in the table and kept. The first copy
// seen is therefore the one that later copies are measured against, and the order of calls
// matters.
constexpr char linkonce_prefix[] = ".gnu.linkonce.";
// sizeof also counts the terminating null, so one is taken off.
constexpr size_t linkonce_prefix_length = sizeof linkonce_prefix - 1;

}  // namespace

coff_comdat_info* obx_coff_get_comdat_section(obx* aobx, obx_section* section) {
  if (aobx == nullptr || aobx->target->flavour != obx_target_coff_flavour) return nullptr;
  coff_section_data* sdata = coff_section_data_of(section, false);
  return sdata != nullptr ? sdata->comdat : nullptr;
}

const char* _obx_coff_section_group_name(const obx_section* sec) {
  auto* section = const_cast<obx_section*>(sec);
  const coff_comdat_info* comdat = obx_coff_get_comdat_section(section->owner, section);
  return comdat != nullptr ? comdat->name : nullptr;
}

bool _obx_coff_section_already_linked(obx* aobx, obx_section* section, obx_link_info* info) {
  if ((section->flags & SEC_LINK_ONCE) == 0 || (section->flags & SEC_GROUP) != 0) return false;

  const char* name = section->name;
  const char* key = name;
  const coff_comdat_info* s_comdat = obx_coff_get_comdat_section(aobx, section);
  if (s_comdat != nullptr) {
    key = s_comdat->name;
  } else if (std::strncmp(name, linkonce_prefix, linkonce_prefix_length) == 0) {
    // ".gnu.linkonce." and a kind, then the key.
    if (const char* dot = std::strchr(name + linkonce_prefix_length, '.')) key = dot + 1;
  }

  obx_section_already_linked_hash_entry* entry = obx_section_already_linked_table_lookup(key);
  if (entry != nullptr) {
    for (obx_section_already_linked* l = entry->entry; l != nullptr; l = l->next) {
      const coff_comdat_info* l_comdat = obx_coff_get_comdat_section(l->sec->owner, l->sec);
      const bool plugin = l->sec->owner != nullptr && (l->sec->owner->flags & OBX_PLUGIN) != 0;
      // An equal key is not enough: both sections must be COMDAT or both not, and their full names
      // must agree. A section from a plug-in's file matches on the key alone.
      if (((l_comdat != nullptr) == (s_comdat != nullptr) &&
           std::strcmp(name, l->sec->name) == 0) ||
          plugin)
        return _obx_handle_already_linked(section, l, info);
    }
  }

  if (entry == nullptr || !obx_section_already_linked_table_insert(entry, section))
    info->callbacks->einfo(_obx_msg("%F%P: already_linked_table: %E\n"));
  return false;
}
