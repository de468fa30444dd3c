// GOT entries and copied dynamic relocations.
//
// A GOT relocation's value is the distance of its word from the GOT
// pointer; the first relocation that uses an entry fills every word of it,
// or gives each word the dynamic relocation the loader applies instead. A
// relocation the loader must apply is copied into the output's dynamic
// relocations, and its field is written so that the loader's result does
// not depend on what the link left there.
//
// Sizing reserved the entries and the relocation space. Where the state
// does not match what sizing promised (a GOT relocation in a section that
// was never scanned, an entry outside .got, a relocation section that is
// full), the relocation is reported and nothing is written.
#include <cstring>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/link/elf-relocs.h"
#include "obx/link/elf-symbol-finish.h"
#include "obx/powerpc/elf32-ppc-relocate.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/section.h"

namespace {

constexpr uint64_t no_offset = ~uint64_t{0};
constexpr uint64_t removed_offset = ~uint64_t{0};
constexpr uint64_t pc_relative_offset = ~uint64_t{1};

// The TLS kind of a GOT relocation; each kind has its own words.
enum class got_kind : uint8_t { plain, gd, ld, tprel, dtprel };

got_kind kind_of(uint32_t type) {
  switch (type) {
    case R_PPC_GOT_TLSGD16:
    case R_PPC_GOT_TLSGD16_LO:
    case R_PPC_GOT_TLSGD16_HI:
    case R_PPC_GOT_TLSGD16_HA:
      return got_kind::gd;
    case R_PPC_GOT_TLSLD16:
    case R_PPC_GOT_TLSLD16_LO:
    case R_PPC_GOT_TLSLD16_HI:
    case R_PPC_GOT_TLSLD16_HA:
      return got_kind::ld;
    case R_PPC_GOT_TPREL16:
    case R_PPC_GOT_TPREL16_LO:
    case R_PPC_GOT_TPREL16_HI:
    case R_PPC_GOT_TPREL16_HA:
      return got_kind::tprel;
    case R_PPC_GOT_DTPREL16:
    case R_PPC_GOT_DTPREL16_LO:
    case R_PPC_GOT_DTPREL16_HI:
    case R_PPC_GOT_DTPREL16_HA:
      return got_kind::dtprel;
    default:
      return got_kind::plain;
  }
}

const char* symbol_name(const ppc_relocate_context* c) {
  return c->sym_name != nullptr ? c->sym_name : "";
}

uint8_t visibility(const elf_link_hash_symbol* h) { return h->st_other & 3; }

// A diagnostic of the place in hand, through the client.
void report_at(const ppc_relocate_context* c, const char* fmt) {
  ppc_einfo(c, fmt, c->input, c->section, static_cast<obx_vma>(c->rel->r_offset), ppc_howto_name(c),
            symbol_name(c));
}

bool undefweak_not_default(const elf_link_hash_symbol* h) {
  return h != nullptr && h->root.kind == obx_link_hash_undefweak && visibility(h) != STV_DEFAULT;
}

bool is_ifunc(const ppc_relocate_context* c) {
  if (c->h != nullptr) return c->h->elf_type == STT_GNU_IFUNC;
  return c->sym != nullptr && elf_st_type(c->sym->st_info) == STT_GNU_IFUNC;
}

// The output address of a placed section; false when it is not placed.
bool output_address(const obx_section* s, obx_vma* address) {
  if (s == nullptr || s->output_section == nullptr) return false;
  *address = s->output_section->vma + s->output_offset;
  return true;
}

// The dynamic symbol of an output section; 0 when it has none.
uint64_t section_dynamic_index(const obx_section* osec) {
  const elf_section_info* info = osec != nullptr ? elf_section_info_of(osec) : nullptr;
  return info != nullptr && info->dynamic_index > 0 ? static_cast<uint64_t>(info->dynamic_index)
                                                     : 0;
}

// One dynamic relocation; a section that cannot take it fails the hook.
void append(ppc_relocate_context* c, obx_section* srel, obx_vma offset, uint64_t index,
            uint32_t type, obx_vma addend) {
  const elf_internal_reloc r{offset, elf32_r_info(index, type), static_cast<int64_t>(addend)};
  if (!elf_append_rela(c->output, srel, &r)) c->ok = false;
}

// Where the GOT offset of the relocation's entry is kept, and the dynamic
// index its relocations use (0 for none); null when the entry has no
// place (reported by the caller).
uint64_t* entry_offset(ppc_relocate_context* c, got_kind kind, uint64_t* index) {
  *index = 0;
  elf_link_hash_symbol* h = c->h;
  if (kind == got_kind::ld && (h == nullptr || !h->defined_dynamic))
    return &c->htab->tls_ld_got.offset;
  if (h != nullptr) {
    const bool dynamic = c->htab->elf.dynamic_sections_created != 0 && h->dynamic_index != -1 &&
                         !h->forced_local &&
                         !(c->info->output_shared && _obx_elf_symbol_refs_local_p(h, c->info, false));
    if (dynamic) {
      *index = static_cast<uint64_t>(h->dynamic_index);
      c->unresolved = false;
    }
    return &h->got.offset;
  }
  int64_t* local_got = ppc_local_got_refcounts(c->input);
  if (local_got == nullptr || !is_elf_descriptor(c->input) ||
      c->symbol_index >= elf_file_data_of(c->input)->symtab_header.sh_info)
    return nullptr;
  return reinterpret_cast<uint64_t*>(&local_got[c->symbol_index]);
}

// The kinds of words the entry holds, in their order in .got.
struct entry_words {
  got_kind kinds[4];
  uint32_t count;
  uint64_t bytes;
};

entry_words words_of(uint8_t mask, bool ld_entry, bool own_ld_pair) {
  entry_words w{};
  auto add = [&w](got_kind k, uint64_t bytes) {
    w.kinds[w.count++] = k;
    w.bytes += bytes;
  };
  if (ld_entry) {
    add(got_kind::ld, 8);
    return w;
  }
  // Without the TLS bit the entry is one address word, whatever else the
  // mask says (an indirect function's bit, say).
  if ((mask & TLS_MASK_TLS) == 0) {
    add(got_kind::plain, 4);
    return w;
  }
  if ((mask & TLS_MASK_LD) != 0 && own_ld_pair) add(got_kind::ld, 8);
  if ((mask & TLS_MASK_GD) != 0) add(got_kind::gd, 8);
  if ((mask & TLS_MASK_DTPREL) != 0) add(got_kind::dtprel, 4);
  if ((mask & (TLS_MASK_TPREL | TLS_MASK_TPRELGD)) != 0) add(got_kind::tprel, 4);
  return w;
}

// Fills the entry's words at off in .got, or gives them their dynamic
// relocations.
void fill_entry(ppc_relocate_context* c, const entry_words& w, uint64_t off, uint64_t index,
                bool ld_entry, obx_vma got_address) {
  obx_section* got = c->htab->got;
  const bool dynamic =
      (c->info->output_shared || index != 0) && (ld_entry || !undefweak_not_default(c->h));
  auto put = [c, got](uint64_t at, obx_vma value) {
    c->output->target->data_put32(value, got->contents + at);
  };
  for (uint32_t i = 0; i < w.count; ++i) {
    const got_kind kind = w.kinds[i];
    const bool pair = kind == got_kind::ld || kind == got_kind::gd;
    if (dynamic) {
      const obx_vma where = got_address + off;
      uint32_t type;
      switch (kind) {
        case got_kind::ld:
        case got_kind::gd:
          type = R_PPC_DTPMOD32;
          break;
        case got_kind::dtprel:
          type = R_PPC_DTPREL32;
          break;
        case got_kind::tprel:
          type = R_PPC_TPREL32;
          break;
        default:
          type = index != 0 ? R_PPC_GLOB_DAT : is_ifunc(c) ? R_PPC_IRELATIVE : R_PPC_RELATIVE;
          break;
      }
      // Without a symbol the loader needs the value itself; the module
      // word of a pair needs none.
      obx_vma addend = 0;
      if (index == 0 && kind != got_kind::ld) {
        addend = c->relocation;
        if (kind != got_kind::plain) addend -= ppc_tls_base(c);
      }
      if (kind == got_kind::gd) {
        append(c, c->htab->relgot, where, index, R_PPC_DTPMOD32, 0);
        append(c, c->htab->relgot, where + 4, index, R_PPC_DTPREL32, addend);
      } else {
        append(c, c->htab->relgot, where, index, type, addend);
      }
    } else {
      switch (kind) {
        case got_kind::ld:
          put(off, 1);
          break;
        case got_kind::gd:
          put(off, 1);
          put(off + 4, c->relocation - ppc_tls_base(c) - DTP_OFFSET);
          break;
        case got_kind::dtprel:
          put(off, c->relocation - ppc_tls_base(c) - DTP_OFFSET);
          break;
        case got_kind::tprel:
          put(off, c->relocation - ppc_tls_base(c) - TP_OFFSET);
          break;
        default:
          put(off, c->relocation);
          break;
      }
    }
    off += pair ? 8 : 4;
  }
}

obx_vma got_pointer(const ppc_link_symbol_table* htab, bool* ok) {
  const elf_link_hash_symbol* g = htab->elf.got_symbol;
  obx_vma base = 0;
  *ok = g != nullptr && is_static_defined(g) && output_address(g->root.def_section, &base);
  return *ok ? base + g->root.def_value : 0;
}

}  // namespace

ppc_reloc_step ppc_relocate_got(ppc_relocate_context* c) {
  ppc_link_symbol_table* htab = c->htab;
  obx_section* got = htab != nullptr ? htab->got : nullptr;
  obx_vma got_address = 0;
  // Sizing made no .got for this relocation: the section was never scanned.
  if (got == nullptr || !output_address(got, &got_address)) {
    ppc_relocate_report(c, obx_reloc_other);
    return ppc_reloc_step::next;
  }
  const got_kind kind = kind_of(c->type);
  uint64_t index = 0;
  uint64_t* offp = entry_offset(c, kind, &index);
  if (offp == nullptr) {
    ppc_relocate_report(c, obx_reloc_other);
    return ppc_reloc_step::next;
  }
  const bool ld_entry = offp == &htab->tls_ld_got.offset;
  const bool own_ld_pair = c->h != nullptr && c->h->defined_dynamic;
  const uint8_t mask = c->tls_mask;
  const uint64_t off = *offp & ~uint64_t{1};
  // No entry was given (-1), or none that .got holds.
  const entry_words w = words_of(mask, ld_entry, own_ld_pair);
  if (off >= no_offset - 1 || got->contents == nullptr || off > got->size ||
      w.bytes > got->size - off) {
    ppc_relocate_report(c, obx_reloc_other);
    return ppc_reloc_step::next;
  }
  bool have_got_pointer = false;
  const obx_vma got_pointer_value = got_pointer(htab, &have_got_pointer);
  if (!have_got_pointer) {
    ppc_relocate_report(c, obx_reloc_other);
    return ppc_reloc_step::next;
  }

  if ((*offp & 1) == 0) {
    fill_entry(c, w, off, index, ld_entry, got_address);
    *offp |= 1;
  }

  // The relocation's own word within the entry.
  uint64_t word = off;
  if (kind != got_kind::ld && (mask & TLS_MASK_TLS) != 0) {
    if ((mask & TLS_MASK_LD) != 0 && own_ld_pair) word += 8;
    if (kind != got_kind::gd) {
      if ((mask & TLS_MASK_GD) != 0) word += 8;
      if (kind != got_kind::dtprel && (mask & TLS_MASK_DTPREL) != 0) word += 4;
    }
  }
  c->relocation = got_address + word - got_pointer_value;
  // x+4@got means the word of x, plus 4: almost never what was meant.
  if (c->addend != 0) report_at(c, _obx_msg("%P: %H: non-zero addend on %s reloc against `%s'\n"));
  return ppc_reloc_step::apply;
}

ppc_reloc_step ppc_relocate_dynamic(ppc_relocate_context* c) {
  obx_link_info* info = c->info;
  ppc_link_symbol_table* htab = c->htab;
  elf_link_hash_symbol* h = c->h;
  if ((c->section->flags & SEC_ALLOC) == 0 || c->is_vxworks_tls || htab == nullptr)
    return ppc_reloc_step::apply;

  bool copy;
  if (info->output_shared) {
    const bool dropped =
        h != nullptr && ((h->root.kind == obx_link_hash_undefined &&
                          (visibility(h) == STV_HIDDEN || visibility(h) == STV_INTERNAL)) ||
                         undefweak_not_default(h));
    copy = !dropped &&
           (must_be_dyn_reloc(info, c->type) || !_obx_elf_symbol_refs_local_p(h, info, true));
  } else {
    copy = h != nullptr && h->dynamic_index != -1 && !h->non_got_reference && !h->defined_regular;
  }
  if (!copy) return ppc_reloc_step::apply;

  obx_section* sreloc = nullptr;
  if (htab->elf.dynamic_sections_created != 0) {
    elf_section_info* esd = elf_section_info_of(c->section);
    sreloc = esd != nullptr ? esd->dynamic_reloc_section : nullptr;
  } else {
    sreloc = htab->reliplt;
  }
  if (sreloc == nullptr) {
    c->ok = false;
    return ppc_reloc_step::stop;
  }

  const obx_vma where = _obx_elf_section_offset(c->output, info, c->section, c->rel->r_offset);
  elf_internal_reloc out{};
  if (where != removed_offset && where != pc_relative_offset) {
    obx_vma section_address = 0;
    output_address(c->section, &section_address);
    out.r_offset = where + section_address;
    if (h != nullptr &&
        (h->root.kind == obx_link_hash_undefined || h->root.kind == obx_link_hash_undefweak ||
         !_obx_elf_symbol_refs_local_p(h, info, false))) {
      // Sizing made every such symbol dynamic; an entry against index -1
      // would name no symbol at all.
      if (h->dynamic_index == -1) {
        OBX_FAIL();
        ppc_relocate_report(c, obx_reloc_other);
        return ppc_reloc_step::next;
      }
      c->unresolved = false;
      out.r_info = elf32_r_info(static_cast<uint64_t>(h->dynamic_index), c->type);
      out.r_addend = static_cast<int64_t>(c->addend);
    } else {
      out.r_addend = static_cast<int64_t>(c->relocation + c->addend);
      if (c->type == R_PPC_ADDR32) {
        out.r_info = elf32_r_info(0, is_ifunc(c) ? R_PPC_IRELATIVE : R_PPC_RELATIVE);
      } else {
        uint64_t index = 0;
        obx_section* sec = c->sym_sec;
        if (is_ifunc(c)) {
          report_at(c, _obx_msg("%P: %H: relocation %s for indirect function %s unsupported\n"));
          c->ok = false;
        } else if (c->symbol_index == 0 || (sec != nullptr && obx_is_abs_section(sec))) {
          // Against nothing, or an absolute value: no symbol.
        } else if (sec == nullptr || sec->owner == nullptr) {
          obx_set_error(obx_error_bad_value);
          c->ok = false;
        } else {
          index = section_dynamic_index(sec->output_section);
          if (index == 0) index = section_dynamic_index(htab->elf.text_index_section);
          OBX_ASSERT(index != 0);
        }
        out.r_info = elf32_r_info(index, c->type);
      }
    }
  }
  if (!elf_append_rela(c->output, sreloc, &out)) c->ok = false;

  if (where == removed_offset) return ppc_reloc_step::next;
  if (where == pc_relative_offset) return ppc_reloc_step::apply;
  // The loader computes the value; the field holds zero meanwhile.
  c->relocation = c->howto != nullptr && c->howto->pc_relative ? out.r_offset : 0;
  c->addend = 0;
  return ppc_reloc_step::apply;
}
