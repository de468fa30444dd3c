// Branch trampolines; see elf32-ppc-relax.h.
#include "obx/powerpc/elf32-ppc-relax.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf.h"
#include "obx/link/elf-relocs.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc-tls-opt.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

constexpr uint64_t reach_24 = uint64_t{1} << 25;
constexpr uint64_t reach_14 = uint64_t{1} << 15;

// A trampoline already added in this pass, shared by branches to the same
// place.
struct fixup {
  obx_section* target_section;
  uint64_t target_offset;
  uint64_t trampoline_offset;
};

struct branch_kind {
  uint64_t reach;
  uint32_t field_mask;
};

bool branch_of(uint32_t type, branch_kind* kind) {
  switch (type) {
    case R_PPC_REL24:
    case R_PPC_LOCAL24PC:
    case R_PPC_PLTREL24:
      *kind = {reach_24, 0x3fffffc};
      return true;
    case R_PPC_REL14:
    case R_PPC_REL14_BRTAKEN:
    case R_PPC_REL14_BRNTAKEN:
      *kind = {reach_14, 0xfffc};
      return true;
    default:
      return false;
  }
}

uint64_t round_up_4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

uint64_t address_of(const obx_section* sec, uint64_t offset) {
  return sec->output_section->vma + sec->output_offset + offset;
}

bool is_init_or_fini(const obx_section* sec) {
  const obx_section* out = sec->output_section;
  return out != nullptr && out->name != nullptr &&
         (std::strcmp(out->name, ".init") == 0 || std::strcmp(out->name, ".fini") == 0);
}

// Where a branch goes: its section and the offset there.
struct branch_target {
  obx_section* section;
  uint64_t offset;
};

// Everything a pass reads and must give back, whatever way it ends.
struct relax_pass {
  obx* input;
  obx_section* sec;
  obx_link_info* info;
  elf_internal_reloc* relocs = nullptr;
  elf_internal_symbol* locsyms = nullptr;
  uint8_t* contents = nullptr;

  elf_section_info* esdo() const { return elf_section_info_of(sec); }
  // Drops what was read here and is not cached.
  void release() {
    ppc_release_local_symbols(input, locsyms);
    locsyms = nullptr;
    if (contents != nullptr && contents != esdo()->header.contents) std::free(contents);
    contents = nullptr;
    if (relocs != nullptr && relocs != esdo()->relocs) std::free(relocs);
    relocs = nullptr;
  }
  bool fail() {
    release();
    return false;
  }
};

// The target of relocation rel, true with *skip set when it has none that
// a trampoline could serve; false on failure.
bool find_target(relax_pass& pass, ppc_link_symbol_table* htab, const elf_internal_reloc& rel,
                 obx_section* got2, branch_target* target, bool* skip) {
  *skip = true;
  obx* input = pass.input;
  const elf_internal_section_header& symtab = elf_file_data_of(input)->symtab_header;
  const uint32_t type = static_cast<uint32_t>(rel.r_info & 0xff);
  const uint64_t index = rel.r_info >> 8;
  obx_section* tsec = nullptr;
  uint64_t toff = 0;
  uint8_t sym_type = 0;
  elf_link_hash_symbol* h = nullptr;
  if (index < symtab.sh_info) {
    if (pass.locsyms == nullptr) {
      pass.locsyms = ppc_read_local_symbols(input, pass.info);
      if (pass.locsyms == nullptr) return false;
    }
    const elf_internal_symbol& isym = pass.locsyms[index];
    if (isym.st_shndx == SHN_UNDEF)
      tsec = obx_und_section_ptr;
    else if (isym.st_shndx == SHN_ABS)
      tsec = obx_abs_section_ptr;
    else if (isym.st_shndx == SHN_COMMON)
      tsec = obx_com_section_ptr;
    else
      tsec = obx_section_from_elf_index(input, isym.st_shndx);
    // A local symbol of a section the input does not have.
    if (tsec == nullptr) return true;
    toff = isym.st_value;
    sym_type = static_cast<uint8_t>(isym.st_info & 0xf);
  } else {
    if (!ppc_reloc_link_symbol(input, pass.sec, &rel, &h)) return false;
    if (h == nullptr) return true;
    switch (h->root.kind) {
      case obx_link_hash_defined:
      case obx_link_hash_defweak:
        tsec = h->root.def_section;
        toff = h->root.def_value;
        break;
      case obx_link_hash_undefined:
      case obx_link_hash_undefweak:
        tsec = obx_und_section_ptr;
        // Different undefined symbols never share a trampoline in a
        // relocatable link.
        toff = pass.info->relocatable ? index - symtab.sh_info : 0;
        break;
      default:
        return true;
    }
    sym_type = h->elf_type;
  }

  // Calls through the PLT go where relocation will send them.
  ppc_plt_use** plist = nullptr;
  if (h != nullptr && (h->elf_type == STT_GNU_IFUNC || type == R_PPC_PLTREL24))
    plist = reinterpret_cast<ppc_plt_use**>(&h->plt.glist);
  else if (h == nullptr && sym_type == STT_GNU_IFUNC && ppc_local_plt(input) != nullptr)
    plist = ppc_local_plt(input) + index;
  if (plist != nullptr) {
    const uint64_t addend = type == R_PPC_PLTREL24 && pass.info->output_shared
                                ? static_cast<uint64_t>(rel.r_addend)
                                : 0;
    if (ppc_plt_use* ent = find_plt_ent(plist, got2, addend)) {
      if (htab->plt_type == PLT_LAYOUT_SECURE || h == nullptr ||
          !htab->elf.dynamic_sections_created || h->dynamic_index == -1) {
        tsec = htab->glink;
        toff = ent->glink_offset;
      } else {
        tsec = htab->plt;
        toff = ent->plt.offset;
      }
      if (tsec == nullptr) return true;
    }
  }

  // Within one section nothing can be done: relocating reports the overflow.
  if (tsec == pass.sec) return true;
  // An R_PPC_PLTREL24 addend is a .got2 offset, not part of the target.
  if (type != R_PPC_PLTREL24) toff += static_cast<uint64_t>(rel.r_addend);
  if (tsec->output_section == nullptr) return true;
  *target = {tsec, toff};
  *skip = false;
  return true;
}

void write_words(obx* input, uint8_t* at, const uint32_t* words, size_t count) {
  for (size_t k = 0; k < count; ++k) input->target->data_put32(words[k], at + 4 * k);
}

// Whether the branch at relocs[i] is a call to __tls_get_addr that the
// TLS optimisation rewrites into an add or addi: it never branches, so it
// needs no trampoline, and one would part it from the TLS relocation just
// before it that the rewrite pairs it with.
bool tls_call_goes_away(const relax_pass& pass, ppc_link_symbol_table* htab,
                        const elf_internal_reloc* relocs, uint64_t i) {
  if (!pass.info->output_executable || pass.info->relocatable || i == 0 ||
      htab->tls_get_addr == nullptr)
    return false;
  elf_link_hash_symbol* h = nullptr;
  if (!ppc_reloc_link_symbol(pass.input, pass.sec, &relocs[i], &h) || h == nullptr ||
      h != elf_follow_links(htab->tls_get_addr))
    return false;
  const elf_internal_reloc& prev = relocs[i - 1];
  bool local_dynamic;
  switch (prev.r_info & 0xff) {
    case R_PPC_TLSGD:
      local_dynamic = false;
      break;
    case R_PPC_TLSLD:
      local_dynamic = true;
      break;
    case R_PPC_GOT_TLSGD16:
    case R_PPC_GOT_TLSGD16_LO:
      if (!ppc_old_tls_get_addr_call(pass.sec)) return false;
      local_dynamic = false;
      break;
    case R_PPC_GOT_TLSLD16:
    case R_PPC_GOT_TLSLD16_LO:
      if (!ppc_old_tls_get_addr_call(pass.sec)) return false;
      local_dynamic = true;
      break;
    default:
      return false;
  }
  uint8_t mask = 0;
  const uint64_t index = prev.r_info >> 8;
  const uint64_t local_count = elf_file_data_of(pass.input)->symtab_header.sh_info;
  if (index < local_count) {
    const uint8_t* masks = ppc_local_tls_masks(pass.input);
    if (masks == nullptr) return false;
    mask = masks[index];
  } else {
    elf_link_hash_symbol* th = nullptr;
    if (!ppc_reloc_link_symbol(pass.input, pass.sec, &prev, &th) || th == nullptr) return false;
    mask = ppc_symbol(th)->tls_mask;
  }
  return (mask & TLS_MASK_TLS) != 0 &&
         (mask & (local_dynamic ? TLS_MASK_LD : TLS_MASK_GD)) == 0;
}

// The relocatable link's last pass: each trampoline relocation becomes the
// high and low halves an ordinary object carries, taking the room that the
// R_PPC_NONE entries added behind the relocations keep for them.
bool split_trampoline_relocs(obx* input, obx_section* sec, elf_internal_reloc* relocs,
                             uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    elf_internal_reloc& rel = relocs[i];
    if ((rel.r_info & 0xff) != R_PPC_TRAMPOLINE) continue;
    // Moving the rest up by one drops the last entry: only a spare one may go.
    if (i + 1 >= count || (relocs[count - 1].r_info & 0xff) != R_PPC_NONE) {
      _obx_error_handler(_obx_msg("%B: no room to split a trampoline relocation in %A"), input,
                         sec);
      obx_set_error(obx_error_bad_value);
      return false;
    }
    const uint64_t symbol = rel.r_info >> 8;
    const uint64_t offset = rel.r_offset;
    std::memmove(&relocs[i + 2], &relocs[i + 1], (count - i - 2) * sizeof(elf_internal_reloc));
    rel.r_info = symbol << 8 | R_PPC_ADDR16_HA;
    rel.r_offset = offset + 2;
    relocs[i + 1] = {offset + 6, symbol << 8 | R_PPC_ADDR16_LO, rel.r_addend};
    ++i;
  }
  return true;
}

}  // namespace

bool ppc_elf_relax_section(obx* input, obx_section* isec, obx_link_info* info, bool* again) {
  *again = false;
  constexpr uint32_t needed = SEC_ALLOC | SEC_CODE | SEC_RELOC;
  if ((isec->flags & needed) != needed || isec->reloc_count == 0) return true;
  if (info->relocatable && info->output_shared) return true;
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr || !is_elf_descriptor(input) || isec->output_section == nullptr ||
      elf_section_info_of(isec) == nullptr)
    return true;

  const bool shared = info->output_shared;
  const uint32_t* stub = shared ? ppc_shared_trampoline : ppc_trampoline;
  const uint64_t stub_size = shared ? sizeof ppc_shared_trampoline : sizeof ppc_trampoline;
  const uint64_t old_size = isec->size;
  const uint64_t tramp_base = round_up_4(old_size);
  uint64_t tramp_end = tramp_base;
  const bool branch_around = is_init_or_fini(isec);
  if (branch_around) tramp_end += 4;

  relax_pass pass{input, isec, info};
  pass.relocs = _obx_elf_link_read_relocs(input, isec, nullptr, nullptr, info->keep_input_data);
  if (pass.relocs == nullptr) return false;
  const uint64_t count = isec->reloc_count;
  obx_section* got2 = obx_get_section_by_name(input, ".got2");

  std::vector<fixup> fixups;
  uint64_t changes = 0;
  for (uint64_t i = 0; i < count; ++i) {
    elf_internal_reloc& rel = pass.relocs[i];
    const uint32_t type = static_cast<uint32_t>(rel.r_info & 0xff);
    branch_kind kind;
    if (!branch_of(type, &kind)) continue;
    if (tls_call_goes_away(pass, htab, pass.relocs, i)) continue;
    branch_target target;
    bool skip;
    if (!find_target(pass, htab, rel, got2, &target, &skip)) return pass.fail();
    if (skip) continue;
    // A call to a symbol that no input defines goes to the dynamic linker
    // (or is reported) when relocating; a trampoline would only hide it.
    if (!info->relocatable && obx_is_und_section(target.section)) continue;

    const uint64_t roff = rel.r_offset;
    if (!obx_is_und_section(target.section) &&
        (!info->relocatable || target.section->output_section == isec->output_section)) {
      const uint64_t symaddr = address_of(target.section, target.offset);
      const uint64_t reladdr = address_of(isec, roff);
      if (symaddr - reladdr + kind.reach < 2 * kind.reach) continue;
    }
    // A branch that does not lie inside the section cannot be patched;
    // relocating it reports it.
    if (old_size < 4 || roff > old_size - 4) continue;

    uint64_t displacement;
    const fixup* shared_fixup = nullptr;
    for (const fixup& f : fixups)
      if (f.target_section == target.section && f.target_offset == target.offset) shared_fixup = &f;
    if (shared_fixup != nullptr) {
      displacement = shared_fixup->trampoline_offset - roff;
      if (displacement >= kind.reach) continue;
      rel.r_info = R_PPC_NONE;
    } else {
      displacement = tramp_end - roff;
      if (displacement >= kind.reach) continue;
      uint32_t new_type = R_PPC_TRAMPOLINE;
      if (target.section == htab->plt || target.section == htab->glink)
        new_type = type == R_PPC_PLTREL24 ? R_PPC_TRAMPOLINE_PLTREL24 : R_PPC_TRAMPOLINE_PLT;
      rel.r_info = (rel.r_info >> 8) << 8 | new_type;
      rel.r_offset = tramp_end + (shared ? 12 : 0);
      if (type == R_PPC_PLTREL24 && new_type == R_PPC_TRAMPOLINE_PLT) rel.r_addend = 0;
      try {
        fixups.push_back({target.section, target.offset, tramp_end});
      } catch (const std::bad_alloc&) {
        obx_set_error(obx_error_no_memory);
        return pass.fail();
      }
      tramp_end += stub_size;
      ++changes;
    }

    if (pass.contents == nullptr) {
      pass.contents = pass.esdo()->header.contents;
      if (pass.contents == nullptr && !obx_malloc_and_get_section(input, isec, &pass.contents))
        return pass.fail();
      if (pass.contents == nullptr) return pass.fail();
    }
    uint8_t* where = pass.contents + roff;
    uint64_t insn = input->target->data_get32(where);
    insn = (insn & ~uint64_t{kind.field_mask}) | (displacement & kind.field_mask);
    input->target->data_put32(insn, where);
  }

  if (changes != 0) {
    // The grown contents are the input's, freed with it like everything
    // else the link keeps; an earlier pass's block stays in the arena.
    auto* grown = static_cast<uint8_t*>(obx_alloc(input, tramp_end));
    if (grown == nullptr) {
      if (obx_get_error() == obx_error_no_error) obx_set_error(obx_error_no_memory);
      return pass.fail();
    }
    std::memcpy(grown, pass.contents, old_size);
    if (pass.contents != pass.esdo()->header.contents) std::free(pass.contents);
    pass.contents = grown;
    pass.esdo()->header.contents = grown;
    // The padding up to the first trampoline is part of the output.
    std::memset(grown + old_size, 0, tramp_base - old_size);
    uint64_t at = tramp_base;
    if (branch_around) {
      input->target->data_put32(0x48000000 + (tramp_end - tramp_base), grown + at);
      at += 4;
    }
    isec->size = tramp_end;
    OBX_ASSERT((tramp_end - at) % stub_size == 0);
    for (; at + stub_size <= tramp_end; at += stub_size)
      write_words(input, grown + at, stub, stub_size / 4);
  }

  if (changes != 0) {
    obx_size_type bytes;
    elf_internal_reloc* grown = nullptr;
    if (!obx_mul_overflows(count + changes, sizeof(elf_internal_reloc), &bytes))
      grown = static_cast<elf_internal_reloc*>(obx_alloc(input, bytes));
    if (grown == nullptr) {
      if (obx_get_error() == obx_error_no_error) obx_set_error(obx_error_no_memory);
      return pass.fail();
    }
    std::memcpy(grown, pass.relocs, count * sizeof(elf_internal_reloc));
    // Room for the second relocation of each trampoline.
    for (uint64_t k = count; k < count + changes; ++k) grown[k] = {0, R_PPC_NONE, 0};
    if (pass.relocs != pass.esdo()->relocs) std::free(pass.relocs);
    pass.relocs = grown;
    pass.esdo()->relocs = grown;
    isec->reloc_count = static_cast<decltype(isec->reloc_count)>(count + changes);
    if (elf_internal_section_header* rel_hdr = _obx_elf_single_rel_hdr(isec)) {
      const uint64_t entsize = rel_hdr->sh_entsize != 0 ? rel_hdr->sh_entsize : 12;
      rel_hdr->sh_size += changes * entsize;
    }
  }

  *again = changes != 0;
  if (info->relocatable && changes == 0 &&
      !split_trampoline_relocs(input, isec, pass.relocs, count)) {
    return pass.fail();
  }
  pass.release();
  return true;
}
