// Duplicate link-once and COMDAT sections: the section-already-linked
// operation of the vectors. The first copy of each key stays; later copies
// are discarded (their output section becomes the absolute section and
// their kept section points at the copy that stays).
//
// ELF keys a group by its signature and a ".gnu.linkonce.X.key" section by
// the key. Older compilers emitted a function once as a link-once section
// and newer ones as a group of one member, so the two forms discard each
// other when they define the same symbols.
#include <cstring>

#include "obx/core/already-linked.h"
#include "obx/elf/elf-data.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

constexpr char linkonce_prefix[] = ".gnu.linkonce.";
constexpr size_t linkonce_prefix_length = sizeof linkonce_prefix - 1;
static_assert(linkonce_prefix_length == 14);
constexpr char linkonce_rodata[] = ".gnu.linkonce.r.";
constexpr char linkonce_text[] = ".gnu.linkonce.t.";
constexpr size_t linkonce_kind_length = sizeof linkonce_rodata - 1;
static_assert(linkonce_kind_length == 16);

bool from_plugin(const obx_section* sec) {
  return sec->owner != nullptr && (sec->owner->flags & OBX_PLUGIN) != 0;
}

obx_section* next_in_group(const obx_section* sec) {
  const elf_section_info* info = elf_section_info_of(sec);
  return info != nullptr ? info->next_in_group : nullptr;
}

bool is_group(const obx_section* sec) { return (sec->flags & SEC_GROUP) != 0; }

// A member of a group: it goes with its group section.
bool is_group_member(const obx_section* sec) {
  if (is_group(sec)) return false;
  const elf_section_info* info = elf_section_info_of(sec);
  return info != nullptr && (info->group_section != nullptr || info->next_in_group != nullptr);
}

// A group whose first member is its only one; that member, else null.
obx_section* sole_member(const obx_section* group) {
  obx_section* first = next_in_group(group);
  return first != nullptr && next_in_group(first) == first ? first : nullptr;
}

void discard(obx_section* sec, obx_section* kept) {
  sec->output_section = obx_abs_section_ptr;
  sec->kept_section = kept;
}

// The key part of a ".gnu.linkonce.X.key" name, or the whole name.
const char* linkonce_key(const char* name) {
  if (std::strncmp(name, linkonce_prefix, linkonce_prefix_length) == 0) {
    const char* dot = std::strchr(name + linkonce_prefix_length, '.');
    if (dot != nullptr) return dot + 1;
  }
  return name;
}

bool insert(obx_section_already_linked_hash_entry* entry, obx_section* sec, obx_link_info* info) {
  if (entry != nullptr && obx_section_already_linked_table_insert(entry, sec)) return true;
  info->callbacks->einfo(_obx_msg("%F%P: already_linked_table: %E\n"));
  return false;
}

}  // namespace

bool _obx_generic_section_already_linked(obx*, obx_section* sec, obx_link_info* info) {
  // The generic linker does not handle groups.
  if ((sec->flags & SEC_LINK_ONCE) == 0 || is_group(sec)) return false;
  obx_section_already_linked_hash_entry* entry = obx_section_already_linked_table_lookup(sec->name);
  if (entry != nullptr && entry->entry != nullptr)
    return _obx_handle_already_linked(sec, entry->entry, info);
  insert(entry, sec, info);
  return false;
}

bool _obx_elf_section_already_linked(obx*, obx_section* sec, obx_link_info* info) {
  if (sec->output_section == obx_abs_section_ptr) return false;
  // Group sections are link-once too.
  if ((sec->flags & SEC_LINK_ONCE) == 0) return false;
  if (is_group_member(sec)) return false;

  const char* name = sec->name;
  const char* key = nullptr;
  if (is_group(sec)) {
    obx_section* first = next_in_group(sec);
    const elf_section_info* first_info = first != nullptr ? elf_section_info_of(first) : nullptr;
    if (first_info != nullptr && first_info->group_name != nullptr) key = first_info->group_name;
  }
  // A link-once section that does not follow the naming convention is
  // keyed by its whole name and never matches a group.
  if (key == nullptr) key = linkonce_key(name);

  obx_section_already_linked_hash_entry* entry = obx_section_already_linked_table_lookup(key);
  const obx_section_already_linked* head = entry != nullptr ? entry->entry : nullptr;

  for (obx_section_already_linked* l = entry != nullptr ? entry->entry : nullptr; l != nullptr;
       l = l->next) {
    const bool like = (is_group(sec) == is_group(l->sec) &&
                       (is_group(sec) || std::strcmp(name, l->sec->name) == 0)) ||
                      from_plugin(l->sec);
    if (!like) continue;
    if (!_obx_handle_already_linked(sec, l, info)) return false;
    if (is_group(sec)) {
      // Every member goes with the group.
      obx_section* first = next_in_group(sec);
      for (obx_section* s = first; s != nullptr;) {
        discard(s, sec->kept_section);
        s = next_in_group(s);
        if (s == first) break;
      }
    }
    return true;
  }

  if (is_group(sec)) {
    if (obx_section* first = sole_member(sec)) {
      for (const obx_section_already_linked* l = head; l != nullptr; l = l->next) {
        if (is_group(l->sec) || !obx_elf_match_symbols_in_sections(l->sec, first, info)) continue;
        discard(first, l->sec);
        sec->output_section = obx_abs_section_ptr;
        break;
      }
    }
  } else {
    for (const obx_section_already_linked* l = head; l != nullptr; l = l->next) {
      if (!is_group(l->sec)) continue;
      obx_section* first = sole_member(l->sec);
      if (first == nullptr || !obx_elf_match_symbols_in_sections(first, sec, info)) continue;
      discard(sec, first);
      break;
    }
  }

  // A read-only link-once section goes with the code of the same key: the
  // copy kept in another input brought its own.
  if (!is_group(sec) && std::strncmp(name, linkonce_rodata, linkonce_kind_length) == 0) {
    for (const obx_section_already_linked* l = head; l != nullptr; l = l->next) {
      if (is_group(l->sec) || std::strncmp(l->sec->name, linkonce_text, linkonce_kind_length) != 0)
        continue;
      if (l->sec->owner != sec->owner) discard(sec, l->sec);
      break;
    }
  }

  insert(entry, sec, info);
  return sec->output_section == obx_abs_section_ptr;
}
