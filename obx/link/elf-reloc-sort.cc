// Fixing symbol indices of output relocations, and sorting the combined
// dynamic relocation section.
//
// The dynamic relocation section of the output has no contents of its
// own: its input pieces (the linker-made sections of the dynamic object)
// hold the bytes in memory and the final link writes them later. So the
// sort reads every piece into one array, indexed by the entry's place in
// the output section, sorts the array, and writes element k back into the
// slot it read element k from. Writing each element back to where it came
// from would undo the sort.
#include "obx/link/elf-reloc-sort.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

constexpr const char* elflink_source = "/amiga/Morlane/tarvik/repo/obx/elflink";

using reloc_reader = void (*)(obx*, const void*, elf_internal_reloc*);
using reloc_writer = void (*)(obx*, const elf_internal_reloc*, void*);

const elf_class_info* class_of(const obx* aobx) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  return bed != nullptr ? bed->class_info : nullptr;
}

// The symbol part of r_info: above the type byte for ELF32, above the low
// word for ELF64.
uint64_t symbol_mask(const elf_class_info* cls) {
  return cls->address_bits == 64 ? ~uint64_t{0xffffffff} : ~uint64_t{0xff};
}

template <typename T>
int compare(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool is_indirect(const obx_link_order* lo) { return lo->kind == obx_indirect_link_order; }

obx_link_order* first_piece(const obx_section* sec) {
  return static_cast<obx_link_order*>(sec->map_head);
}

// The vote of the input pieces of one section on the entry size: 0 none
// yet, else the size voted for. False after the report of a conflict.
bool vote_on_pieces(obx* output, const obx_section* sec, const elf_class_info* cls,
                    uint64_t* vote) {
  for (obx_link_order* lo = first_piece(sec); lo != nullptr; lo = lo->next) {
    if (!is_indirect(lo)) continue;
    const uint64_t size = lo->section->size;
    const bool rel = size % cls->rel_size == 0;
    const bool rela = size % cls->rela_size == 0;
    if (rel && rela) continue;
    if (!rel && !rela) {
      _obx_error_handler(_obx_msg("%B: Unable to sort relocs - they are of an unknown size"),
                         output);
      obx_set_error(obx_error_invalid_operation);
      return false;
    }
    const uint64_t wanted = rela ? cls->rela_size : cls->rel_size;
    if (*vote != 0 && *vote != wanted) {
      _obx_error_handler(_obx_msg("%B: Unable to sort relocs - they are in more than one size"),
                         output);
      obx_set_error(obx_error_invalid_operation);
      return false;
    }
    *vote = wanted;
  }
  return true;
}

}  // namespace

void elf_link_adjust_relocs(obx* output, elf_reloc_header_record* relocation_data) {
  const elf_class_info* cls = class_of(output);
  elf_internal_section_header* hdr = relocation_data->header;
  if (cls == nullptr || hdr == nullptr) {
    OBX_FAIL();
    return;
  }
  if (relocation_data->count == 0 || relocation_data->link_symbols == nullptr) return;

  reloc_reader read;
  reloc_writer write;
  if (hdr->sh_entsize == cls->rel_size) {
    read = cls->swap_reloc_in;
    write = cls->swap_reloc_out;
  } else if (hdr->sh_entsize == cls->rela_size) {
    read = cls->swap_reloca_in;
    write = cls->swap_reloca_out;
  } else {
    _obx_abort(elflink_source, __LINE__, __func__);
  }
  if (cls->relocs_per_external_reloc > 3) _obx_abort(elflink_source, __LINE__, __func__);

  const uint64_t entsize = hdr->sh_entsize;
  // Entries past the sized contents do not exist; their slots are ignored.
  const uint64_t room = hdr->contents != nullptr ? hdr->sh_size / entsize : 0;
  const bool wide = cls->address_bits == 64;
  for (uint64_t i = 0; i < relocation_data->count && i < room; ++i) {
    const elf_link_hash_symbol* h = relocation_data->link_symbols[i];
    if (h == nullptr) continue;
    if (h->output_index < 0) {
      // No index to give: the entry keeps the one it has rather than a
      // wrapped negative number.
      OBX_FAIL();
      continue;
    }
    const uint64_t index = static_cast<uint64_t>(h->output_index);
    uint8_t* erela = hdr->contents + i * entsize;
    elf_internal_reloc irela[3];
    read(output, erela, irela);
    for (uint32_t j = 0; j < cls->relocs_per_external_reloc; ++j) {
      if (wide)
        irela[j].r_info = index << 32 | (irela[j].r_info & 0xffffffff);
      else
        irela[j].r_info = index << 8 | (irela[j].r_info & 0xff);
    }
    write(output, irela, erela);
  }
}

int elf_link_sort_cmp1(const sorted_dynamic_reloc* a, const sorted_dynamic_reloc* b) {
  const bool relative_a = a->type == reloc_class_relative;
  const bool relative_b = b->type == reloc_class_relative;
  if (relative_a != relative_b) return relative_a ? -1 : 1;
  const int by_symbol = compare(a->rela[0].r_info & a->key, b->rela[0].r_info & b->key);
  if (by_symbol != 0) return by_symbol;
  return compare(a->rela[0].r_offset, b->rela[0].r_offset);
}

int elf_link_sort_cmp2(const sorted_dynamic_reloc* a, const sorted_dynamic_reloc* b) {
  const int by_group = compare(a->key, b->key);
  if (by_group != 0) return by_group;
  auto rank = [](const sorted_dynamic_reloc* e) {
    return 2 * (e->type == reloc_class_copy) + (e->type == reloc_class_plt);
  };
  const int by_class = compare(rank(a), rank(b));
  if (by_class != 0) return by_class;
  return compare(a->rela[0].r_offset, b->rela[0].r_offset);
}

uint64_t elf_link_sort_relocs(obx* output, obx_link_info* info, obx_section** section_out) {
  const elf_backend_record* bed = elf_backend_of(output);
  const elf_class_info* cls = class_of(output);
  if (cls == nullptr) return 0;
  if (cls->relocs_per_external_reloc > 3) _obx_abort(elflink_source, __LINE__, __func__);

  obx_section* rela_dyn = obx_get_section_by_name(output, ".rela.dyn");
  obx_section* rel_dyn = obx_get_section_by_name(output, ".rel.dyn");
  const bool have_rela = rela_dyn != nullptr && rela_dyn->size != 0;
  const bool have_rel = rel_dyn != nullptr && rel_dyn->size != 0;

  bool use_rela;
  if (have_rela && have_rel) {
    uint64_t vote = 0;
    if (!vote_on_pieces(output, rela_dyn, cls, &vote) ||
        !vote_on_pieces(output, rel_dyn, cls, &vote))
      return 0;
    use_rela = vote != cls->rel_size;
  } else if (have_rela) {
    use_rela = true;
  } else if (have_rel) {
    use_rela = false;
  } else {
    return 0;
  }

  obx_section* dynamic_relocs = use_rela ? rela_dyn : rel_dyn;
  const uint64_t entsize = use_rela ? cls->rela_size : cls->rel_size;
  const reloc_reader read = use_rela ? cls->swap_reloca_in : cls->swap_reloc_in;
  const reloc_writer write = use_rela ? cls->swap_reloca_out : cls->swap_reloc_out;

  uint64_t pieces_size = 0;
  for (obx_link_order* lo = first_piece(dynamic_relocs); lo != nullptr; lo = lo->next)
    if (is_indirect(lo)) pieces_size += lo->section->size;
  if (pieces_size != dynamic_relocs->size) return 0;
  const uint64_t count = dynamic_relocs->size / entsize;
  if (count == 0) return 0;

  // Every element the pieces fill must lie inside the array: a piece
  // placed past the section's end would be read and written out of it.
  for (obx_link_order* lo = first_piece(dynamic_relocs); lo != nullptr; lo = lo->next) {
    if (!is_indirect(lo)) continue;
    const uint64_t first = lo->offset / entsize;
    const uint64_t n = lo->section->size / entsize;
    if (first > count || n > count - first) return 0;
  }

  auto* sort = static_cast<sorted_dynamic_reloc*>(
      obx_zmalloc2(count, sizeof(sorted_dynamic_reloc)));
  if (sort == nullptr) {
    info->callbacks->warning(info, _obx_msg("Not enough memory to sort relocations"), nullptr,
                             output, nullptr, 0);
    return 0;
  }

  const uint64_t mask = symbol_mask(cls);
  for (obx_link_order* lo = first_piece(dynamic_relocs); lo != nullptr; lo = lo->next) {
    if (!is_indirect(lo)) continue;
    const obx_section* piece = lo->section;
    if (piece->size != 0 && piece->contents == nullptr) {
      std::free(sort);
      return 0;
    }
    const uint64_t first = lo->offset / entsize;
    const uint64_t n = piece->size / entsize;
    for (uint64_t j = 0; j < n; ++j) {
      sorted_dynamic_reloc* e = &sort[first + j];
      read(output, piece->contents + j * entsize, e->rela);
      e->type = bed->reloc_type_class != nullptr
                    ? bed->reloc_type_class(info, dynamic_relocs, e->rela)
                    : reloc_class_normal;
      e->key = mask;
    }
  }

  // Stable, so that entries equal under the comparison keep their order.
  std::stable_sort(sort, sort + count, [](const sorted_dynamic_reloc& a,
                                          const sorted_dynamic_reloc& b) {
    return elf_link_sort_cmp1(&a, &b) < 0;
  });

  uint64_t relative = 0;
  while (relative < count && sort[relative].type == reloc_class_relative) ++relative;

  const sorted_dynamic_reloc* group_first = nullptr;
  uint64_t group_offset = 0;
  for (uint64_t i = relative; i < count; ++i) {
    sorted_dynamic_reloc* e = &sort[i];
    if (group_first == nullptr ||
        (e->rela[0].r_info & mask) != (group_first->rela[0].r_info & mask)) {
      group_first = e;
      group_offset = e->rela[0].r_offset;
    }
    e->key = group_offset;
  }

  std::stable_sort(sort + relative, sort + count, [](const sorted_dynamic_reloc& a,
                                                     const sorted_dynamic_reloc& b) {
    return elf_link_sort_cmp2(&a, &b) < 0;
  });

  for (obx_link_order* lo = first_piece(dynamic_relocs); lo != nullptr; lo = lo->next) {
    if (!is_indirect(lo)) continue;
    obx_section* piece = lo->section;
    const uint64_t first = lo->offset / entsize;
    const uint64_t n = piece->size / entsize;
    for (uint64_t j = 0; j < n; ++j) write(output, sort[first + j].rela, piece->contents + j * entsize);
  }

  std::free(sort);
  *section_out = dynamic_relocs;
  return relative;
}
