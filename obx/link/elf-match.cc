// Comparing the symbols two sections define, for deciding whether two
// copies of a link-once or group section are the same.
//
// One input is usually compared again and again (every group of a big
// object against the groups seen before), so each input can keep a compact
// copy of its defined symbols grouped by section index, the symbol buffer:
// finding a section's symbols is then a binary search instead of a walk
// over the whole symbol table. Names are looked up only for the two groups
// being compared. Every failure, reading or allocating, answers "different",
// and so does a symbol whose name cannot be found: a name is never compared
// as a null string.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

using host_symbols = obx_host_ptr<elf_internal_symbol>;

}  // namespace

bool elf_sort_elf_symbol(const elf_internal_symbol* a, const elf_internal_symbol* b) {
  return a->st_shndx < b->st_shndx;
}

bool elf_sym_name_compare(const symbol_name_pair& a, const symbol_name_pair& b) {
  return std::strcmp(a.name, b.name) < 0;
}

elf_symbuf_head* elf_create_symbuf(size_t symcount, elf_internal_symbol* isymbuf) {
  std::vector<elf_internal_symbol*> ind;
  for (size_t i = 0; i < symcount; ++i)
    if (isymbuf[i].st_shndx != SHN_UNDEF) ind.push_back(&isymbuf[i]);
  std::stable_sort(ind.begin(), ind.end(), elf_sort_elf_symbol);

  size_t shndx_count = 0;
  for (size_t i = 0; i < ind.size(); ++i)
    if (i == 0 || ind[i]->st_shndx != ind[i - 1]->st_shndx) ++shndx_count;

  const size_t total_size =
      (shndx_count + 1) * sizeof(elf_symbuf_head) + ind.size() * sizeof(elf_symbuf_symbol);
  auto* ssymbuf = static_cast<elf_symbuf_head*>(obx_malloc(total_size));
  if (ssymbuf == nullptr) return nullptr;

  auto* ssym = reinterpret_cast<elf_symbuf_symbol*>(ssymbuf + shndx_count + 1);
  ssymbuf->ssym = nullptr;
  ssymbuf->count = shndx_count;
  ssymbuf->st_shndx = 0;
  elf_symbuf_head* ssymhead = ssymbuf;
  for (size_t i = 0; i < ind.size(); ++i, ++ssym) {
    if (i == 0 || ind[i]->st_shndx != ind[i - 1]->st_shndx) {
      ++ssymhead;
      ssymhead->ssym = ssym;
      ssymhead->count = 0;
      ssymhead->st_shndx = ind[i]->st_shndx;
    }
    ssym->st_name = ind[i]->st_name;
    ssym->st_info = ind[i]->st_info;
    ssym->st_other = ind[i]->st_other;
    ++ssymhead->count;
  }
  OBX_ASSERT(static_cast<size_t>(ssymhead - ssymbuf) == shndx_count &&
             reinterpret_cast<char*>(ssym) - reinterpret_cast<char*>(ssymbuf) ==
                 static_cast<ptrdiff_t>(total_size));
  return ssymbuf;
}

namespace {

// The group of the buffer that holds the symbols of a section, or null.
const elf_symbuf_head* find_group(const elf_symbuf_head* ssymbuf, uint32_t shndx) {
  const elf_symbuf_head* first = ssymbuf + 1;
  const elf_symbuf_head* last = first + ssymbuf->count;
  const elf_symbuf_head* p = std::lower_bound(
      first, last, shndx, [](const elf_symbuf_head& h, uint32_t n) { return h.st_shndx < n; });
  return p != last && p->st_shndx == shndx ? p : nullptr;
}

// A name from the input's symbol string table; null when there is none.
const char* symbol_name(obx* aobx, const elf_internal_section_header* hdr, uint64_t st_name) {
  if (st_name > UINT32_MAX) return nullptr;
  return obx_elf_string_from_elf_section(aobx, hdr->sh_link, static_cast<uint32_t>(st_name));
}

// Both lists sorted by name agree in name, binding, type and visibility.
bool same_symbols(std::vector<symbol_name_pair>& a, std::vector<symbol_name_pair>& b) {
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end(), elf_sym_name_compare);
  std::sort(b.begin(), b.end(), elf_sym_name_compare);
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].st_info != b[i].st_info || a[i].st_other != b[i].st_other ||
        std::strcmp(a[i].name, b[i].name) != 0)
      return false;
  return true;
}

// The named symbols of one buffer group; false when a name is missing.
bool group_symbols(obx* aobx, const elf_internal_section_header* hdr, const elf_symbuf_head* group,
                   std::vector<symbol_name_pair>* out) {
  for (size_t i = 0; i < group->count; ++i) {
    const elf_symbuf_symbol& s = group->ssym[i];
    const char* name = symbol_name(aobx, hdr, s.st_name);
    if (name == nullptr) return false;
    out->push_back({s.st_info, s.st_other, name});
  }
  return true;
}

// The named symbols of a section from the whole symbol list.
bool section_symbols(obx* aobx, const elf_internal_section_header* hdr,
                     const elf_internal_symbol* isymbuf, size_t symcount, uint32_t shndx,
                     std::vector<symbol_name_pair>* out) {
  for (size_t i = 0; i < symcount; ++i) {
    const elf_internal_symbol& s = isymbuf[i];
    if (s.st_shndx != shndx) continue;
    const char* name = symbol_name(aobx, hdr, s.st_name);
    if (name == nullptr) return false;
    out->push_back({s.st_info, s.st_other, name});
  }
  return true;
}

}  // namespace

bool obx_elf_match_symbols_in_sections(obx_section* sec1, obx_section* sec2, obx_link_info* info) {
  obx* obx1 = sec1->owner;
  obx* obx2 = sec2->owner;
  if (!is_elf_descriptor(obx1) || !is_elf_descriptor(obx2)) return false;
  const elf_section_info* esec1 = elf_section_info_of(sec1);
  const elf_section_info* esec2 = elf_section_info_of(sec2);
  if (esec1 == nullptr || esec2 == nullptr || esec1->header.sh_type != esec2->header.sh_type)
    return false;
  const uint32_t shndx1 = _obx_elf_section_from_obx_section(obx1, sec1);
  const uint32_t shndx2 = _obx_elf_section_from_obx_section(obx2, sec2);
  if (shndx1 == SHN_BAD || shndx2 == SHN_BAD) return false;

  elf_file_data* tdata1 = elf_file_data_of(obx1);
  elf_file_data* tdata2 = elf_file_data_of(obx2);
  elf_internal_section_header* hdr1 = &tdata1->symtab_header;
  elf_internal_section_header* hdr2 = &tdata2->symtab_header;
  const uint32_t symsize1 = elf_backend_of(obx1)->class_info->symbol_size;
  const uint32_t symsize2 = elf_backend_of(obx2)->class_info->symbol_size;
  const size_t symcount1 = symsize1 != 0 ? hdr1->sh_size / symsize1 : 0;
  const size_t symcount2 = symsize2 != 0 ? hdr2->sh_size / symsize2 : 0;
  if (symcount1 == 0 || symcount2 == 0) return false;

  const bool cache = info == nullptr || !info->reduce_memory;
  host_symbols isymbuf1;
  host_symbols isymbuf2;
  auto* ssymbuf1 = static_cast<elf_symbuf_head*>(tdata1->symbol_buffer);
  auto* ssymbuf2 = static_cast<elf_symbuf_head*>(tdata2->symbol_buffer);

  if (ssymbuf1 == nullptr) {
    isymbuf1.reset(obx_elf_get_elf_syms(obx1, hdr1, symcount1, 0, nullptr, nullptr, nullptr));
    if (isymbuf1 == nullptr) return false;
    if (cache) {
      ssymbuf1 = elf_create_symbuf(symcount1, isymbuf1.get());
      tdata1->symbol_buffer = ssymbuf1;
    }
  }
  // The same input on both sides shares its buffer.
  if (obx2 == obx1) ssymbuf2 = static_cast<elf_symbuf_head*>(tdata2->symbol_buffer);
  if (ssymbuf1 == nullptr || ssymbuf2 == nullptr) {
    isymbuf2.reset(obx_elf_get_elf_syms(obx2, hdr2, symcount2, 0, nullptr, nullptr, nullptr));
    if (isymbuf2 == nullptr) return false;
    if (ssymbuf1 != nullptr && ssymbuf2 == nullptr && cache) {
      ssymbuf2 = elf_create_symbuf(symcount2, isymbuf2.get());
      tdata2->symbol_buffer = ssymbuf2;
    }
  }

  std::vector<symbol_name_pair> symp1;
  std::vector<symbol_name_pair> symp2;
  if (ssymbuf1 != nullptr && ssymbuf2 != nullptr) {
    const elf_symbuf_head* group1 = find_group(ssymbuf1, shndx1);
    const elf_symbuf_head* group2 = find_group(ssymbuf2, shndx2);
    if (group1 == nullptr || group2 == nullptr || group1->count != group2->count) return false;
    if (!group_symbols(obx1, hdr1, group1, &symp1) || !group_symbols(obx2, hdr2, group2, &symp2))
      return false;
    return same_symbols(symp1, symp2);
  }

  // Without both buffers: the full symbol lists.
  if (isymbuf1 == nullptr) {
    isymbuf1.reset(obx_elf_get_elf_syms(obx1, hdr1, symcount1, 0, nullptr, nullptr, nullptr));
    if (isymbuf1 == nullptr) return false;
  }
  if (!section_symbols(obx1, hdr1, isymbuf1.get(), symcount1, shndx1, &symp1) ||
      !section_symbols(obx2, hdr2, isymbuf2.get(), symcount2, shndx2, &symp2))
    return false;
  if (symp1.empty()) return false;
  return same_symbols(symp1, symp2);
}

bool _obx_elf_match_sections_by_type(obx* obx1, const obx_section* sec1, obx* obx2,
                                     const obx_section* sec2) {
  if (sec1 == nullptr || sec2 == nullptr || !is_elf_descriptor(obx1) || !is_elf_descriptor(obx2))
    return true;
  const elf_section_info* esec1 = elf_section_info_of(sec1);
  const elf_section_info* esec2 = elf_section_info_of(sec2);
  if (esec1 == nullptr || esec2 == nullptr) return true;
  return esec1->header.sh_type == esec2->header.sh_type;
}
