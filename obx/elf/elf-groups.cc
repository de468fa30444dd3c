// Section groups of a file being read: the group sections' member lists,
// each member's group name and its ring of fellow members, and the links of
// SHF_LINK_ORDER sections.
//
// Group contents are rewritten in place: the buffer is twice the section's
// size, the raw 4-byte words are read into its first half and converted
// from the last one backwards into 8-byte entries, which never overwrites a
// word that is still to be converted.
#include <libintl.h>

#include <cstring>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

uint64_t get32(const obx* aobx, const void* p) { return aobx->target->header_get32(p); }

// Returns null for a missing table or an index past its end, so section numbers taken straight
// from the file can be looked up without a check by the caller.
elf_internal_section_header* header_at(const elf_file_data* tdata, uint32_t index) {
  if (tdata == nullptr || tdata->section_headers == nullptr || index >= tdata->section_count)
    return nullptr;
  return tdata->section_headers[index];
}

obx_section* section_at(const elf_file_data* tdata, uint32_t index) {
  elf_internal_section_header* hdr = header_at(tdata, index);
  return hdr != nullptr ? hdr->section : nullptr;
}

// Eight bytes is the smallest useful group: the flag word plus one member. A size of 12 means
// flags and two members, while a size of 4 or 10 is rejected. Rejected headers are left out of
// group_headers, so later passes never see them.
bool usable_group_header(const elf_internal_section_header* hdr) {
  return hdr != nullptr && hdr->sh_type == SHT_GROUP && hdr->sh_size >= 8 &&
         hdr->sh_size % 4 == 0 && hdr->sh_entsize == 4;
}

// Null for a group whose contents were never read (reading stopped at an
// earlier failure).
elf_group_entry* group_entries(const elf_internal_section_header* hdr) {
  return hdr != nullptr ? reinterpret_cast<elf_group_entry*>(hdr->contents) : nullptr;
}

// Substitutes a printable text for a null name, because the result goes straight to a %s in an
// error message.
const char* section_name_of_header(obx* aobx, const elf_internal_section_header* hdr) {
  const char* name =
      obx_elf_string_from_elf_section(aobx, elf_file_data_of(aobx)->header.e_shstrndx, hdr->sh_name);
  return name != nullptr ? name : "(null)";
}

// Reads the usable group headers of the file and turns their contents into
// group entries.
bool read_groups(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  uint32_t count = 0;
  for (uint32_t i = 0; i < tdata->section_count; ++i)
    if (usable_group_header(tdata->section_headers[i])) ++count;
  if (count == 0) {
    // group_count has three states: 0 means not scanned yet, -1 means scanned with no usable
    // group, and a positive value is the length of group_headers. The -1 keeps setup_group from
    // scanning again and makes the loops that count up to it run zero times.
    tdata->group_count = -1;
    return true;
  }

  tdata->group_count = static_cast<int32_t>(count);
  tdata->group_headers = static_cast<elf_internal_section_header**>(
      obx_zalloc2(aobx, count, sizeof(elf_internal_section_header*)));
  if (tdata->group_headers == nullptr) return false;

  // This pass applies the same test as the counting pass, so n stays within the count slots
  // allocated above.
  uint32_t n = 0;
  for (uint32_t i = 0; i < tdata->section_count; ++i) {
    elf_internal_section_header* shdr = tdata->section_headers[i];
    if (!usable_group_header(shdr)) continue;
    tdata->group_headers[n++] = shdr;

    uint64_t size = shdr->sh_size;
    ufile_ptr filesize = _obx_elf_readable_size(aobx);
    shdr->contents = nullptr;
    // Comparing with the readable size stops a corrupt header from requesting a huge buffer. A
    // filesize of zero skips that comparison.
    if (filesize == 0 || size <= filesize)
      shdr->contents = static_cast<uint8_t*>(obx_alloc2(aobx, size, 2));
    if (shdr->contents == nullptr) {
      _obx_error_handler(_obx_msg("%B: Corrupt size field in group section header: 0x%lx"), aobx,
                         static_cast<unsigned long>(size));
      obx_set_error(obx_error_bad_value);
      return false;
    }
    memset(shdr->contents, 0, size * 2);
    if (!_obx_elf_read_at(aobx, shdr->sh_offset, shdr->contents, size)) return false;

    elf_group_entry* entries = group_entries(shdr);
    uint64_t words = size / 4;
    // Entry k covers bytes 8k to 8k+7, which is where words 2k and 2k+1 were. With four words, k=3
    // reads bytes 12-15 and writes 24-31, then k=2 reads 8-11 and writes 16-23. Going upwards,
    // entry 1 would destroy words 2 and 3 before they were read.
    for (uint64_t k = words; k-- > 0;) {
      auto value = static_cast<uint32_t>(get32(aobx, shdr->contents + 4 * k));
      if (k == 0) {
        entries[0].width = 0;
        entries[0].flags = value;
        break;
      }
      // An out-of-range member number is reported and replaced by index 0, which keeps the lookup
      // below inside the table. It does not make the read fail.
      if (value >= tdata->section_count) {
        _obx_error_handler(_obx_msg("%B: invalid SHT_GROUP entry"), aobx);
        value = 0;
      }
      entries[k].shdr = tdata->section_headers[value];
    }

    if ((entries[0].flags & GRP_COMDAT) != 0 && shdr->section != nullptr)
      shdr->section->flags |= SEC_LINK_ONCE | SEC_LINK_DUPLICATES_DISCARD;
  }
  return true;
}

}  // namespace

// The group's name is the name of symbol number sh_info in the symbol table that sh_link points
// to. Returns null if the link is not a symbol table or the symbol can't be read, and setup_group
// turns that into a failure.
const char* group_signature(obx* aobx, elf_internal_section_header* ghdr) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_internal_section_header* hdr = header_at(tdata, ghdr->sh_link);
  if (hdr == nullptr || hdr->sh_type != SHT_SYMTAB) return nullptr;
  // The read below goes through tdata->symtab_header, so a linked table that is not yet the
  // recorded one has to be processed first.
  if (tdata->symtab_index != ghdr->sh_link && !obx_section_from_shdr(aobx, ghdr->sh_link))
    return nullptr;

  elf_internal_symbol isym;
  uint8_t esym[sizeof(elf32_external_sym)];
  elf_external_sym_shndx eshndx;
  if (obx_elf_get_elf_syms(aobx, &tdata->symtab_header, 1, ghdr->sh_info, &isym, esym, &eshndx) ==
      nullptr)
    return nullptr;
  return obx_elf_sym_name(aobx, &tdata->symtab_header, &isym, nullptr);
}

// Finds the first group that lists hdr and puts newsect into that group's ring, a circular list
// through next_in_group. The first call also reads all the groups. False means that reading failed
// or the group's name could not be found.
bool setup_group(obx* aobx, elf_internal_section_header* hdr, obx_section* newsect) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  if (tdata->group_count == 0 && !read_groups(aobx)) return false;

  elf_section_info* newinfo = elf_section_info_of(newsect);
  for (int32_t i = 0; i < tdata->group_count; ++i) {
    elf_internal_section_header* shdr = tdata->group_headers[i];
    elf_group_entry* entries = group_entries(shdr);
    if (entries == nullptr) continue;
    uint64_t words = shdr->sh_size / 4;

    bool member = false;
    // Word 0 holds the flags, so members start at 1. Entries hold header pointers, so hdr must be
    // the very object stored in the section table, not a copy.
    for (uint64_t j = 1; j < words && !member; ++j) member = entries[j].shdr == hdr;
    if (!member) continue;

    // Join the circle of a member that is already in one.
    obx_section* linked = nullptr;
    for (uint64_t j = 1; j < words && linked == nullptr; ++j) {
      obx_section* s = entries[j].shdr != nullptr ? entries[j].shdr->section : nullptr;
      if (s != nullptr && elf_section_info_of(s)->next_in_group != nullptr) linked = s;
    }
    // Inserts newsect right after the linked member. If A is alone it points to itself; adding B
    // gives A-B-A, and adding C after A gives A-C-B-A. The name pointer is copied, so the symbol
    // is looked up just for the member that starts the ring.
    if (linked != nullptr) {
      elf_section_info* linkedinfo = elf_section_info_of(linked);
      newinfo->group_name = linkedinfo->group_name;
      newinfo->next_in_group = linkedinfo->next_in_group;
      linkedinfo->next_in_group = newsect;
    } else {
      const char* name = group_signature(aobx, shdr);
      if (name == nullptr) return false;
      newinfo->group_name = name;
      newinfo->next_in_group = newsect;
    }

    // The group section points at the member added last, as a way into the ring, but no member
    // points back to it.
    if (shdr->section != nullptr) elf_section_info_of(shdr->section)->next_in_group = newsect;
    break;
  }

  // A section found in no group is reported, yet the call still succeeds.
  if (newinfo->group_name == nullptr)
    _obx_error_handler(_obx_msg("%B: no group info for section %A"), aobx, newsect);
  return true;
}

// Fills in links between sections, so it depends on the sections and group entries having been set
// up before. Errors are collected in result and the loops carry on, so one call reports all the
// bad links and members it meets.
bool _obx_elf_setup_sections(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  bool result = true;

  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    elf_section_info* info = elf_section_info_of(s);
    if (info == nullptr || (info->header.sh_flags & SHF_LINK_ORDER) == 0) continue;
    uint32_t elfsec = info->header.sh_link;
    // A link of zero draws a warning at most: linked_to is left as it was and the result is
    // unaffected.
    if (elfsec == 0) {
      if (bed != nullptr && bed->error_handler != nullptr)
        bed->error_handler(_obx_msg("%B: warning: sh_link not set for section `%A'"), aobx, s);
      continue;
    }
    obx_section* linksec = section_at(tdata, elfsec);
    if (linksec == nullptr) {
      _obx_error_handler(_obx_msg("%B: sh_link [%d] in section `%A' is incorrect"), s->owner, s,
                         static_cast<int>(elfsec));
      result = false;
    }
    // After an incorrect link this stores null, so linked_to may be null even when sh_link is not
    // zero.
    info->linked_to = linksec;
  }

  for (int32_t i = 0; i < tdata->group_count; ++i) {
    elf_internal_section_header* shdr = tdata->group_headers[i];
    elf_group_entry* entries = group_entries(shdr);
    if (entries == nullptr) continue;
    uint64_t words = shdr->sh_size / 4;
    obx_section* group = shdr->section;
    // The bound comes from sh_size, not from group->size, which shrinks inside the loop. A group
    // of 16 bytes listing two sections and one relocation section ends with size 12, but its three
    // members are still all visited.
    for (uint64_t j = 1; j < words; ++j) {
      elf_internal_section_header* member = entries[j].shdr;
      if (member == nullptr) continue;
      if (member->section != nullptr) {
        elf_section_info_of(member->section)->group_section = group;
      } else if (member->sh_type == SHT_RELA || member->sh_type == SHT_REL) {
        // Relocation sections do not become sections; the group loses
        // their word.
        if (group != nullptr && group->size >= 4) group->size -= 4;
      } else {
        _obx_error_handler(_obx_msg("%B: unknown [%d] section `%s' in group [%s]"), aobx,
                           static_cast<int>(member->sh_type), section_name_of_header(aobx, member),
                           group != nullptr ? group->name : section_name_of_header(aobx, shdr));
        result = false;
      }
    }
  }
  return result;
}

// Returns null for a section outside any group. A non-null next_in_group marks membership, since
// setup_group sets it together with the name. Group sections have that field set too, as their way
// into the ring, so they must be ruled out by flag first.
const char* _obx_elf_section_group_name(const obx_section* sec) {
  // A group section is not a member of its own group.
  if ((sec->flags & SEC_GROUP) != 0) return nullptr;
  const elf_section_info* info = elf_section_info_of(sec);
  if (info == nullptr || info->next_in_group == nullptr) return nullptr;
  return info->group_name;
}
