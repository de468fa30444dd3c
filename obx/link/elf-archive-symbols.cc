// The archive scan of an ELF link.
//
// The index is walked in order, as often as a pass added a member that
// left new undefined names. Two flags per index entry keep the later passes
// cheap: "defined" for a name the link already defines, "included" for an
// entry whose member was added (all entries of one member are consecutive
// in an index, so its other entries are marked without fetching it again).
#include "obx/link/elf-archive-symbols.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "obx/archive/archive.h"
#include "obx/core/format.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"

namespace {

elf_link_hash_symbol* elf_lookup(obx_link_info* info, const char* name) {
  return reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info->hash, name, false, false, true));
}

}  // namespace

elf_link_hash_symbol* _obx_elf_archive_symbol_lookup(obx* archive, obx_link_info* info,
                                                     const char* name) {
  elf_link_hash_symbol* h = elf_lookup(info, name);
  if (h != nullptr) return h;

  // A default version answers to name@V and to the plain name too.
  const char* pair = std::strstr(name, "@@");
  if (pair == nullptr) return nullptr;
  const size_t len = std::strlen(name);
  const size_t first = static_cast<size_t>(pair - name) + 1;
  auto* copy = static_cast<char*>(obx_alloc(archive, len));
  if (copy == nullptr) return elf_archive_lookup_failed;
  std::memcpy(copy, name, first);
  std::memcpy(copy + first, name + first + 1, len - first);
  h = elf_lookup(info, copy);
  if (h == nullptr) {
    copy[first - 1] = '\0';
    h = elf_lookup(info, copy);
  }
  obx_release(archive, copy);
  return h;
}

bool is_global_data_symbol_definition(obx* aobx, const elf_internal_symbol* sym) {
  const uint8_t bind = elf_st_bind(sym->st_info);
  if (bind != STB_GLOBAL && bind < STB_LOOS) return false;
  const elf_backend_record* bed = elf_backend_of(aobx);
  if (bed->is_function_type != nullptr && bed->is_function_type(elf_st_type(sym->st_info)))
    return false;
  if (sym->st_shndx == SHN_UNDEF) return false;
  elf_internal_symbol copy = *sym;
  if (bed->common_definition != nullptr && bed->common_definition(&copy)) return false;
  // What a processor- or OS-specific section holds only its back end knows.
  if (sym->st_shndx >= SHN_LORESERVE && sym->st_shndx < SHN_ABS) return false;
  return true;
}

bool elf_link_is_defined_archive_symbol(obx* archive, const obx_archive_symbol* entry) {
  obx* member = _obx_get_elt_at_filepos(archive, entry->member_position);
  if (member == nullptr || !obx_check_format(member, OBX_FORMAT_OBJECT)) return false;
  // Added already: none of its symbols is a reason to add it again.
  if (member->archive_pass != 0) return false;
  if (!is_elf_descriptor(member)) return false;

  elf_file_data* tdata = elf_file_data_of(member);
  elf_internal_section_header* hdr = (member->flags & OBX_DYNAMIC) == 0 || tdata->dynsymtab_index == 0
                                         ? &tdata->symtab_header
                                         : &tdata->dynsymtab_header;
  const uint64_t symsize = elf_backend_of(member)->class_info->symbol_size;
  const uint64_t symcount = symsize != 0 ? hdr->sh_size / symsize : 0;
  uint64_t extsymoff = 0;
  if (!tdata->bad_symtab) extsymoff = hdr->sh_info < symcount ? hdr->sh_info : symcount;
  const uint64_t extsymcount = symcount - extsymoff;
  if (extsymcount == 0) return false;

  obx_host_ptr<elf_internal_symbol> isymbuf(
      obx_elf_get_elf_syms(member, hdr, extsymcount, extsymoff, nullptr, nullptr, nullptr));
  if (isymbuf == nullptr) return false;
  for (uint64_t i = 0; i < extsymcount; ++i) {
    const elf_internal_symbol* isym = &isymbuf.get()[i];
    const char* name = isym->st_name > UINT32_MAX
                           ? nullptr
                           : obx_elf_string_from_elf_section(member,
                                                             static_cast<uint32_t>(hdr->sh_link),
                                                             static_cast<uint32_t>(isym->st_name));
    if (name == nullptr) return false;
    // The first symbol of the name decides.
    if (std::strcmp(name, entry->name) == 0) return is_global_data_symbol_definition(member, isym);
  }
  return false;
}

bool elf_link_add_archive_symbols(obx* archive, obx_link_info* info) {
  if (!archive->has_index) {
    // An empty archive is fine without one; one that cannot even show its
    // first member is damaged.
    if (archive->target->openr_next_archived_file(archive, nullptr) == nullptr)
      return obx_get_error() == obx_error_no_more_archived_files;
    obx_set_error(obx_error_no_armap);
    return false;
  }
  const obx_archive_data* ardata = obx_ardata(archive);
  const uint64_t count = ardata != nullptr ? ardata->symbol_index_count : 0;
  if (count == 0) return true;

  obx_host_ptr<bool> defined(static_cast<bool*>(obx_zmalloc(count * sizeof(bool))));
  obx_host_ptr<bool> included(static_cast<bool*>(obx_zmalloc(count * sizeof(bool))));
  if (defined == nullptr || included == nullptr) return false;
  const obx_archive_symbol* index = ardata->symbol_index;

  const elf_backend_record* bed = elf_backend_of(archive);
  elf_link_hash_symbol* (*lookup)(obx*, obx_link_info*, const char*) =
      bed != nullptr && bed->archive_symbol_lookup != nullptr ? bed->archive_symbol_lookup
                                                              : _obx_elf_archive_symbol_lookup;

  bool loop;
  do {
    loop = false;
    file_ptr last = -1;
    for (uint64_t i = 0; i < count; ++i) {
      const obx_archive_symbol* entry = &index[i];
      if (defined.get()[i] || included.get()[i]) continue;
      if (entry->member_position == last) {
        included.get()[i] = true;
        continue;
      }

      elf_link_hash_symbol* h = lookup(archive, info, entry->name);
      if (h == elf_archive_lookup_failed) return false;
      if (h == nullptr) continue;
      if (h->root.kind == obx_link_hash_common) {
        // Archivers index commons too; only a real definition counts.
        if (!elf_link_is_defined_archive_symbol(archive, entry)) continue;
      } else if (h->root.kind != obx_link_hash_undefined) {
        // A weak reference never pulls a member in, but may become a
        // strong one later.
        if (h->root.kind != obx_link_hash_undefweak) defined.get()[i] = true;
        continue;
      }

      obx* element = _obx_get_elt_at_filepos(archive, entry->member_position);
      if (element == nullptr || !obx_check_format(element, OBX_FORMAT_OBJECT)) return false;
      // The index names a member that this scan added: the archive is
      // damaged.
      if (element->archive_pass != 0) {
        obx_set_error(obx_error_bad_value);
        return false;
      }
      element->archive_pass = 1;
      obx_link_hash_symbol* undefs_tail = info->hash->undefs_tail;
      if (!info->callbacks->add_archive_element(info, element, entry->name, &element)) return false;
      if (!element->target->link_add_symbols(element, info)) return false;
      if (undefs_tail != info->hash->undefs_tail) loop = true;

      // This member's entries seen so far; the later ones are marked as
      // the walk meets them.
      uint64_t mark = i;
      for (;;) {
        included.get()[mark] = true;
        if (mark == 0) break;
        --mark;
        if (index[mark].member_position != entry->member_position) break;
      }
      last = entry->member_position;
    }
  } while (loop);
  return true;
}
