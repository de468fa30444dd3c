// Relocation link orders and the SHF_LINK_ORDER sort of the ELF final link.
//
// A relocation piece becomes one entry of the output section's relocation
// part, at the running count that the final link sized the part for. A
// relocation against a defined symbol is written against the section
// symbol of its output section, so that it does not need the symbol in the
// output; any other symbol is marked for output (output_index -2) and its
// index filled in once all symbols have one.
//
// SHF_LINK_ORDER sections (unwind index tables, metadata of the code they
// describe) must appear in the order of the sections they are linked to.
// The client lays them out in input order; the sort happens after the
// layout, when every linked section has its address, and only moves pieces
// within their output section, which keeps its size.
#include "obx/link/elf-link-order-sort.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"

namespace {

constexpr const char* elflink_source = "/amiga/Morlane/tarvik/repo/obx/elflink";

const elf_class_info* class_of(const obx* aobx) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  return bed != nullptr ? bed->class_info : nullptr;
}

obx_vma align_up(obx_vma value, uint32_t power) {
  if (power >= 64) return value == 0 ? 0 : ~obx_vma{0};
  const obx_vma mask = (obx_vma{1} << power) - 1;
  return value > ~mask ? ~mask : (value + mask) & ~mask;
}

// The ELF header of an input section as its owner lists it, or null.
const elf_internal_section_header* owner_header(const obx_section* sec) {
  const obx* owner = sec->owner;
  const elf_section_info* esd = sec->format_data != nullptr ? elf_section_info_of(sec) : nullptr;
  if (owner == nullptr || esd == nullptr || !is_elf_descriptor(owner)) return nullptr;
  const elf_file_data* tdata = elf_file_data_of(owner);
  if (esd->elf_index <= 0 || static_cast<uint32_t>(esd->elf_index) >= tdata->section_count ||
      tdata->section_headers == nullptr)
    return nullptr;
  return tdata->section_headers[esd->elf_index];
}

// Whether the input section of the piece takes part in the sort: an ELF
// input of the output's class whose header carries SHF_LINK_ORDER with a
// link field inside the owner's section table.
bool is_link_ordered(const obx* output, const obx_section* sec) {
  const elf_internal_section_header* hdr = owner_header(sec);
  if (hdr == nullptr) return false;
  const elf_class_info* in_class = class_of(sec->owner);
  const elf_class_info* out_class = class_of(output);
  if (in_class == nullptr || out_class == nullptr ||
      in_class->class_code != out_class->class_code)
    return false;
  return (hdr->sh_flags & SHF_LINK_ORDER) != 0 &&
         hdr->sh_link < elf_file_data_of(sec->owner)->section_count;
}

}  // namespace

bool elf_reloc_link_order(obx* output, obx_link_info* info, obx_section* output_section,
                          obx_link_order* link_order) {
  obx_link_order_reloc* reloc = link_order->reloc;
  const obx_howto* howto = obx_reloc_type_lookup(output, reloc->code);
  if (howto == nullptr) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  const elf_class_info* cls = class_of(output);
  elf_section_info* esdo = elf_section_info_of(output_section);
  if (cls == nullptr || esdo == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (cls->relocs_per_external_reloc > 3) _obx_abort(elflink_source, __LINE__, __func__);

  obx_signed_vma addend = reloc->addend;
  elf_reloc_header_record* reldata = esdo->rel.header != nullptr ? &esdo->rel : &esdo->rela;
  elf_internal_section_header* rel_hdr = reldata->header;
  if (rel_hdr == nullptr) {
    OBX_FAIL();
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  const bool rel = rel_hdr->sh_type == SHT_REL;
  const uint64_t entsize = rel ? cls->rel_size : cls->rela_size;
  // The part was sized for the count of relocation pieces; one more would
  // be written past its contents.
  const uint64_t room = rel_hdr->contents != nullptr ? rel_hdr->sh_size / entsize : 0;
  if (reldata->count >= room) {
    OBX_FAIL();
    obx_set_error(obx_error_bad_value);
    return false;
  }
  elf_link_hash_symbol** hash_slot =
      reldata->link_symbols != nullptr ? &reldata->link_symbols[reldata->count] : nullptr;

  uint64_t index = 0;
  elf_link_hash_symbol* slot_symbol = nullptr;
  if (link_order->kind == obx_section_reloc_link_order) {
    index = static_cast<uint64_t>(static_cast<uint32_t>(reloc->section->target_index));
    if (index == 0) OBX_FAIL();
  } else {
    // Only the entries of an ELF table have an output index to mark.
    if (elf_hash_table(info) == nullptr) {
      obx_set_error(obx_error_invalid_operation);
      return false;
    }
    auto* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_wrapped_link_hash_lookup(output, info, reloc->name, false, false, true));
    if (h != nullptr &&
        (h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak)) {
      const obx_section* section = h->root.def_section;
      const obx_section* osec = section->output_section;
      if (osec == nullptr) {
        // Defined in a section the layout did not place.
        OBX_FAIL();
        obx_set_error(obx_error_bad_value);
        return false;
      }
      index = static_cast<uint64_t>(static_cast<uint32_t>(osec->target_index));
      // The client's addend already holds the symbol's own value.
      addend += static_cast<obx_signed_vma>(osec->vma + section->output_offset);
    } else if (h != nullptr) {
      h->output_index = -2;
      slot_symbol = h;
    } else if (!info->callbacks->unattached_reloc(info, reloc->name, nullptr, nullptr, 0)) {
      return false;
    }
  }
  if (hash_slot != nullptr) *hash_slot = slot_symbol;

  if (howto->partial_in_place != 0 && addend != 0) {
    const uint32_t size = obx_get_reloc_size(howto);
    if (size != 0) {
      auto* buf = static_cast<uint8_t*>(obx_zmalloc(size));
      if (buf == nullptr) return false;
      const obx_reloc_result r =
          _obx_relocate_contents(howto, output, static_cast<obx_vma>(addend), buf);
      if (r == obx_reloc_overflow) {
        const char* name = link_order->kind == obx_section_reloc_link_order
                               ? reloc->section->name
                               : reloc->name;
        if (!info->callbacks->reloc_overflow(info, nullptr, name, howto->name,
                                             static_cast<obx_vma>(addend), nullptr, nullptr, 0)) {
          std::free(buf);
          return false;
        }
      } else if (r != obx_reloc_ok) {
        _obx_abort(elflink_source, __LINE__, __func__);
      }
      const bool ok = obx_set_section_contents(output, output_section, buf,
                                               static_cast<file_ptr>(link_order->offset), size);
      std::free(buf);
      if (!ok) return false;
    }
  }

  obx_vma offset = link_order->offset;
  if (!info->relocatable) offset += output_section->vma;

  elf_internal_reloc irel[3] = {};
  for (uint32_t i = 0; i < cls->relocs_per_external_reloc; ++i) irel[i].r_offset = offset;
  if (cls->address_bits == 64)
    irel[0].r_info = index << 32 | howto->type;
  else
    irel[0].r_info = index << 8 | (howto->type & 0xff);

  uint8_t* erel = rel_hdr->contents + uint64_t{reldata->count} * entsize;
  if (rel) {
    cls->swap_reloc_out(output, irel, erel);
  } else {
    irel[0].r_addend = static_cast<uint64_t>(addend);
    cls->swap_reloca_out(output, irel, erel);
  }
  ++reldata->count;
  return true;
}

obx_vma elf_get_linked_section_vma(const obx_link_order* link_order) {
  const obx_section* sec = link_order->section;
  const elf_internal_section_header* hdr = owner_header(sec);
  if (hdr == nullptr) return 0;
  obx* owner = sec->owner;
  if (hdr->sh_link == 0) {
    const elf_backend_record* bed = elf_backend_of(owner);
    if (bed != nullptr && bed->error_handler != nullptr)
      bed->error_handler(_obx_msg("%B: warning: sh_link not set for section `%A'"), owner, sec);
    return 0;
  }
  // A link to a header that made no section, or to a section the layout
  // left without an output section, sorts as address 0.
  const obx_section* linked = obx_section_from_elf_index(owner, hdr->sh_link);
  if (linked == nullptr || linked->output_section == nullptr) return 0;
  return linked->output_section->vma + linked->output_offset;
}

int compare_link_order(const obx_link_order* a, const obx_link_order* b) {
  const obx_vma apos = elf_get_linked_section_vma(a);
  const obx_vma bpos = elf_get_linked_section_vma(b);
  return apos < bpos ? -1 : (apos > bpos ? 1 : 0);
}

bool elf_fixup_link_order(obx* output, obx_section* output_section) {
  uint64_t ordered = 0;
  uint64_t unordered = 0;
  obx_section* ordered_sec = nullptr;
  obx_section* other_sec = nullptr;
  for (auto* p = static_cast<obx_link_order*>(output_section->map_head); p != nullptr;
       p = p->next) {
    if (p->kind == obx_indirect_link_order && is_link_ordered(output, p->section)) {
      ++ordered;
      ordered_sec = p->section;
    } else {
      ++unordered;
      if (p->kind == obx_indirect_link_order) other_sec = p->section;
    }
    if (ordered != 0 && unordered != 0) {
      if (ordered_sec != nullptr && other_sec != nullptr)
        _obx_error_handler(
            _obx_msg("%A has both ordered [`%A' in %B] and unordered [`%A' in %B] sections"),
            output_section, ordered_sec, ordered_sec->owner, other_sec, other_sec->owner);
      else
        _obx_error_handler(_obx_msg("%A has both ordered and unordered sections"),
                           output_section);
      obx_set_error(obx_error_bad_value);
      return false;
    }
  }
  if (ordered == 0) return true;

  // Each piece's linked address is asked once, so that the link-field
  // warning comes once per piece that lacks its link; the order is that of
  // compare_link_order, pieces of equal addresses keeping theirs.
  std::vector<std::pair<obx_vma, obx_link_order*>> keyed;
  keyed.reserve(ordered);
  for (auto* p = static_cast<obx_link_order*>(output_section->map_head); p != nullptr;
       p = p->next)
    keyed.emplace_back(elf_get_linked_section_vma(p), p);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  // A piece whose place is not a multiple of its alignment moves up to the
  // next multiple: clearing the low bits would overlap the previous piece.
  obx_vma offset = 0;
  for (auto& entry : keyed) {
    obx_link_order* p = entry.second;
    obx_section* sec = p->section;
    offset = align_up(offset, sec->alignment_power);
    sec->output_offset = offset;
    p->offset = offset;
    offset += p->size;
  }
  return true;
}
