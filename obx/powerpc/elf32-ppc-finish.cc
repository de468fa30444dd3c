// Finishing PowerPC dynamic symbols and sections.
//
// Sizing left every linker-made section at its final size with zeroed
// contents and gave each PLT use its slot and stub offsets; here the words
// go in. Each symbol with PLT uses gets its slot (the branch-table entry
// that leads to the lazy resolver, or nothing in the bss-plt layout, where
// the dynamic linker writes the slots), the slot's relocation and its call
// stubs; once all symbols are out, the .dynamic values, the GOT header, the
// branch table and resolver, the VxWorks first PLT entry and the .glink
// unwind address follow.
//
// Sizing and writing test their conditions separately, so nothing here
// trusts an offset: every word and relocation goes through a bounded write
// that refuses (as the consistency failure it is) a place outside its
// section, and such a failure fails the hook.
#include "obx/powerpc/elf32-ppc-finish.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/link/eh-frame-hdr.h"
#include "obx/link/elf-relocs.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc-size.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

constexpr uint64_t no_offset = ~uint64_t{0};
constexpr uint32_t NOP = 0x60000000;
constexpr uint32_t BLRL = 0x4e800021;
constexpr uint32_t B = 0x48000000;
// The kind of a section's rewritten contents that .eh_frame editing gives.
constexpr unsigned info_kind_eh_frame = 3;
// Where the unwind description of .glink keeps the FDE's initial location.
constexpr uint64_t glink_fde_location = 28;
constexpr uint64_t tls_get_addr_prefix_size = TLS_GET_ADDR_GLINK_SIZE - GLINK_ENTRY_SIZE;

// Call stubs.
constexpr uint32_t LIS_11 = 0x3d600000;        // lis 11,ha(P)
constexpr uint32_t LWZ_11_11 = 0x816b0000;     // lwz 11,lo(P)(11)
constexpr uint32_t MTCTR_11 = 0x7d6903a6;      // mtctr 11
constexpr uint32_t BCTR = 0x4e800420;          // bctr
constexpr uint32_t LWZ_11_30 = 0x817e0000;     // lwz 11,lo(D)(30)
constexpr uint32_t ADDIS_11_30 = 0x3d7e0000;   // addis 11,30,ha(D)

// Returns at once with the thread-pointer-relative address when the
// dynamic linker set the module word of the GOT pair to 0.
constexpr std::array<uint32_t, 8> tls_get_addr_prefix = {
    0x81630000,  // lwz 11,0(3)
    0x81830004,  // lwz 12,4(3)
    0x7c601b78,  // mr 0,3
    0x2c0b0000,  // cmpwi 11,0
    0x7c6c1214,  // add 3,12,2
    0x4d820020,  // beqlr
    0x7c030378,  // mr 3,0
    NOP,
};
static_assert(tls_get_addr_prefix.size() * 4 == tls_get_addr_prefix_size);

// The lazy-binding resolver. It leaves the PLT index times 12 in r11 (the
// branch table's word offset, doubled and added), the second GOT word in
// r12, and jumps to the first.
constexpr std::array<uint32_t, 16> pic_resolve = {
    0x3d6b0000,  // addis 11,11,ha(bcl-res0)
    0x7c0802a6,  // mflr 0
    0x429f0005,  // bcl 20,31,.+4
    0x396b0000,  // addi 11,11,lo(bcl-res0)
    0x7d8802a6,  // mflr 12
    0x7c0803a6,  // mtlr 0
    0x7d6c5850,  // subf 11,12,11
    0x3d8c0000,  // addis 12,12,ha(got+4-bcl)
    0x800c0000,  // lwz 0,lo(got+4-bcl)(12)
    0x818c0000,  // lwz 12,lo(got+8-bcl)(12)
    0x7c0903a6,  // mtctr 0
    0x7c0b5a14,  // add 0,11,11
    0x7d605a14,  // add 11,0,11
    BCTR,
    NOP,
    NOP,
};
constexpr std::array<uint32_t, 16> plt_resolve = {
    0x3d800000,  // lis 12,ha(got+4)
    0x3d6b0000,  // addis 11,11,ha(-res0)
    0x800c0000,  // lwz 0,lo(got+4)(12)
    0x396b0000,  // addi 11,11,lo(-res0)
    0x7c0903a6,  // mtctr 0
    0x7c0b5a14,  // add 0,11,11
    0x818c0000,  // lwz 12,lo(got+8)(12)
    0x7d605a14,  // add 11,0,11
    BCTR,
    NOP, NOP, NOP, NOP, NOP, NOP, NOP,
};
static_assert(pic_resolve.size() * 4 == GLINK_PLTRESOLVE);
static_assert(plt_resolve.size() * 4 == GLINK_PLTRESOLVE);
// When got+4 and got+8 differ in their high-adjusted halves the first load
// updates r12 and the second takes 4 from there.
constexpr uint32_t LWZU_0_12 = 0x840c0000;     // lwzu 0,lo(...)(12)
constexpr uint32_t LWZ_12_4_12 = 0x818c0004;   // lwz 12,4(12)

// The VxWorks PLT: every entry loads its target from a .got.plt word.
constexpr uint32_t vxworks_entry_size = 32;
constexpr std::array<uint32_t, 8> vxworks_plt0_entry = {
    0x3d800000,  // lis 12,ha(got)
    0x398c0000,  // addi 12,12,lo(got)
    0x800c0008,  // lwz 0,8(12)
    0x7c0903a6,  // mtctr 0
    0x818c0004,  // lwz 12,4(12)
    BCTR,
    NOP,
    NOP,
};
constexpr std::array<uint32_t, 8> vxworks_pic_plt0_entry = {
    0x819e0008,  // lwz 12,8(30)
    0x7d8903a6,  // mtctr 12
    0x819e0004,  // lwz 12,4(30)
    BCTR, NOP, NOP, NOP, NOP,
};
constexpr std::array<uint32_t, 8> vxworks_plt_entry = {
    0x3d800000,  // lis 12,ha(got+off)
    0x818c0000,  // lwz 12,lo(got+off)(12)
    0x7d8903a6,  // mtctr 12
    BCTR,
    0x39600000,  // li 11,index
    0x48000000,  // b plt0
    NOP,
    NOP,
};
constexpr std::array<uint32_t, 8> vxworks_pic_plt_entry = {
    0x3d9e0000,  // addis 12,30,ha(off)
    0x818c0000,  // lwz 12,lo(off)(12)
    0x7d8903a6,  // mtctr 12
    BCTR,
    0x39600000,  // li 11,index
    0x48000000,  // b plt0
    NOP,
    NOP,
};
static_assert(vxworks_plt_entry.size() * 4 == vxworks_entry_size);
static_assert(vxworks_plt0_entry.size() * 4 == vxworks_entry_size);

bool defined(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak;
}

// The output address of a place in a section; 0 for a section that is not
// in the output.
obx_vma address_of(const obx_section* s, uint64_t offset = 0) {
  if (s == nullptr || s->output_section == nullptr) return 0;
  return s->output_section->vma + s->output_offset + offset;
}

obx_vma symbol_address(const elf_link_hash_symbol* h) {
  if (h == nullptr || !defined(h) || h->root.def_section == nullptr) return 0;
  return address_of(h->root.def_section, h->root.def_value);
}

// The output address of "_GLOBAL_OFFSET_TABLE_", 0 when the link has none.
obx_vma got_pointer(const ppc_link_symbol_table* htab) {
  return symbol_address(htab->elf.got_symbol);
}

bool inside(const obx_section* s, uint64_t offset, uint64_t size) {
  return s != nullptr && s->contents != nullptr && offset <= s->size && size <= s->size - offset;
}

// The bounded writes: a place outside the section is a fault of the sizing
// and is reported, not written.
bool put32(obx* output, obx_section* s, uint64_t offset, uint64_t value) {
  if (!inside(s, offset, 4)) {
    OBX_FAIL();
    return false;
  }
  output->target->data_put32(value, s->contents + offset);
  return true;
}

template <size_t N>
bool put_words(obx* output, obx_section* s, uint64_t offset, const std::array<uint32_t, N>& words) {
  if (!inside(s, offset, 4 * uint64_t{N})) {
    OBX_FAIL();
    return false;
  }
  for (size_t i = 0; i < N; ++i) output->target->data_put32(words[i], s->contents + offset + 4 * i);
  return true;
}

// Writes entry number index of a RELA section, without counting it: the
// place of a PLT slot's relocation is the slot's index.
bool put_rela(obx* output, obx_section* s, uint64_t index, const elf_internal_reloc& rel) {
  const elf_class_info* cls = elf_class_of(output);
  if (cls == nullptr || cls->rela_size == 0 || s == nullptr || index > s->size / cls->rela_size ||
      !inside(s, index * cls->rela_size, cls->rela_size)) {
    OBX_FAIL();
    return false;
  }
  cls->swap_reloca_out(output, &rel, s->contents + index * cls->rela_size);
  return true;
}

int64_t output_index_of(const elf_link_hash_symbol* h) { return h != nullptr ? h->output_index : 0; }

uint64_t symbol_of_index(int64_t index) { return index > 0 ? static_cast<uint64_t>(index) : 0; }

ppc_plt_use* plt_uses(elf_link_hash_symbol* h) {
  return static_cast<ppc_plt_use*>(h->plt.glist);
}

// The PLT index of a slot, as the dynamic linker counts them: bss-plt
// entries past the single ones take two slots.
uint64_t plt_index(const ppc_link_symbol_table* htab, uint64_t plt_offset, bool in_iplt) {
  if (htab->plt_type == PLT_LAYOUT_SECURE || in_iplt) return plt_offset / 4;
  const uint64_t initial = static_cast<uint64_t>(htab->plt_initial_entry_size);
  const uint64_t slot = static_cast<uint64_t>(htab->plt_slot_size);
  uint64_t index = plt_offset >= initial && slot != 0 ? (plt_offset - initial) / slot : 0;
  if (htab->plt_type == PLT_LAYOUT_BSS && index > PLT_NUM_SINGLE_ENTRIES)
    index -= (index - PLT_NUM_SINGLE_ENTRIES) / 2;
  return index;
}

// The VxWorks slot of a symbol: the entry, its .got.plt word, and for an
// executable the three relocations by which the loader relocates them.
bool write_vxworks_slot(obx* output, obx_link_info* info, ppc_link_symbol_table* htab,
                        uint64_t plt_offset, uint64_t index, elf_internal_reloc* rela) {
  obx_section* plt = htab->plt;
  const uint64_t got_offset = (index + 3) * 4;
  const uint64_t first = 2 + index * 3;
  // The entry's three loader relocations go in together or not at all.
  if (!info->output_shared && (htab->relplt_unloaded == nullptr ||
                               first > htab->relplt_unloaded->size / RELA_ENTRY_SIZE ||
                               !inside(htab->relplt_unloaded, first * RELA_ENTRY_SIZE,
                                       3 * RELA_ENTRY_SIZE))) {
    OBX_FAIL();
    return false;
  }
  const obx_vma got = got_pointer(htab);
  std::array<uint32_t, 8> entry = info->output_shared ? vxworks_pic_plt_entry : vxworks_plt_entry;
  const uint64_t x = info->output_shared ? got_offset : got_offset + got;
  entry[0] += ppc_ha(x);
  entry[1] += ppc_lo(x);
  entry[4] += static_cast<uint32_t>(index);
  entry[5] += static_cast<uint32_t>(-(plt_offset + 20) & 0x3fffffc);
  if (!put_words(output, plt, plt_offset, entry)) return false;
  const obx_vma slot_address = address_of(plt, plt_offset);
  if (!put32(output, htab->gotplt, got_offset, slot_address + 16)) return false;
  const obx_vma got_word = address_of(htab->gotplt, got_offset);
  if (!info->output_shared) {
    const uint64_t got_index = symbol_of_index(output_index_of(htab->elf.got_symbol));
    const uint64_t plt_index_sym = symbol_of_index(output_index_of(htab->elf.plt_symbol));
    const elf_internal_reloc relocs[3] = {
        {slot_address + 2, elf32_r_info(got_index, R_PPC_ADDR16_HA),
         static_cast<int64_t>(got_offset)},
        {slot_address + 6, elf32_r_info(got_index, R_PPC_ADDR16_LO),
         static_cast<int64_t>(got_offset)},
        {got_word, elf32_r_info(plt_index_sym, R_PPC_ADDR32), static_cast<int64_t>(plt_offset + 16)},
    };
    for (uint64_t i = 0; i < 3; ++i)
      if (!put_rela(output, htab->relplt_unloaded, first + i, relocs[i])) return false;
  }
  rela->r_offset = got_word;
  return true;
}

bool finish_dynamic_symbol(obx* output, obx_link_info* info, elf_link_hash_symbol* h,
                           elf_internal_symbol* sym, bool amigaos) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return true;
  OBX_ASSERT(htab->elf.dynamic_object != nullptr);
  const bool dyn = htab->elf.dynamic_sections_created != 0 && h->dynamic_index != -1;

  bool doneone = false;
  for (ppc_plt_use* ent = plt_uses(h); ent != nullptr; ent = ent->next) {
    if (ent->plt.offset == no_offset) continue;
    const uint64_t plt_offset = ent->plt.offset & ~uint64_t{1};
    obx_section* splt = dyn ? htab->plt : htab->iplt;
    if (!doneone) {
      const uint64_t index = plt_index(htab, plt_offset, !dyn);
      elf_internal_reloc rela{};
      if (htab->plt_type == PLT_LAYOUT_VXWORKS && dyn) {
        if (!write_vxworks_slot(output, info, htab, plt_offset, index, &rela)) return false;
      } else {
        rela.r_offset = address_of(splt, plt_offset);
        // The slot first leads through its branch-table word to the
        // resolver.
        if (splt == htab->plt && htab->plt_type != PLT_LAYOUT_BSS &&
            !put32(output, splt, plt_offset,
                   address_of(htab->glink, htab->glink_branch_table + plt_offset)))
          return false;
      }
      if (dyn) {
        rela.r_info = elf32_r_info(static_cast<uint64_t>(h->dynamic_index), R_PPC_JMP_SLOT);
        rela.r_addend = 0;
        if (!put_rela(output, htab->relplt, index, rela)) return false;
      } else {
        OBX_ASSERT(h->elf_type == STT_GNU_IFUNC && h->defined_regular && defined(h));
        rela.r_info = elf32_r_info(0, R_PPC_IRELATIVE);
        rela.r_addend = static_cast<int64_t>(symbol_address(h));
        if (!elf_append_rela(output, htab->reliplt, &rela)) return false;
      }

      if (!h->defined_regular) {
        sym->st_shndx = SHN_UNDEF;
        // The value stays the PLT address only where function pointers
        // must compare equal to it.
        const bool keep = amigaos ? !(h->pointer_equality_needed && !h->referenced_regular_nonweak)
                                  : h->pointer_equality_needed && h->referenced_regular_nonweak;
        if (!keep) sym->st_value = 0;
      } else if (h->elf_type == STT_GNU_IFUNC && !info->output_shared) {
        // The stub is the function's address in an executable.
        obx_section* glink = htab->glink;
        if (glink != nullptr && glink->output_section != nullptr) {
          sym->st_shndx = _obx_elf_section_from_obx_section(output, glink->output_section);
          sym->st_value = address_of(glink, ent->glink_offset & ~uint64_t{1});
        }
      }
      doneone = true;
    }

    if (htab->plt_type != PLT_LAYOUT_SECURE && dyn) break;
    uint64_t stub = ent->glink_offset & ~uint64_t{1};
    const bool prefixed = h == htab->tls_get_addr && !htab->no_tls_get_addr_opt;
    if (!inside(htab->glink, stub, prefixed ? TLS_GET_ADDR_GLINK_SIZE : GLINK_ENTRY_SIZE)) {
      OBX_FAIL();
      return false;
    }
    if (prefixed) {
      if (!put_words(output, htab->glink, stub, tls_get_addr_prefix)) return false;
      stub += tls_get_addr_prefix_size;
    }
    write_glink_stub(ent, splt, htab->glink->contents + stub, info);
    if (!info->output_shared) break;
  }

  if (h->needs_copy) {
    OBX_ASSERT(h->dynamic_index != -1);
    obx_section* s = ppc_symbol(h)->small_data_referenced ? htab->relsbss : htab->relbss;
    OBX_ASSERT(s != nullptr);
    elf_internal_reloc rela{symbol_address(h),
                            elf32_r_info(symbol_of_index(h->dynamic_index), R_PPC_COPY), 0};
    if (!elf_append_rela(output, s, &rela)) return false;
  }
  return true;
}

// The .dynamic values that only the PowerPC link knows.
bool finish_dynamic_entries(obx* output, ppc_link_symbol_table* htab, obx* dynobj,
                            obx_section* sdyn) {
  const elf_class_info* cls = elf_class_of(output);
  if (cls == nullptr || cls->dynamic_entry_size == 0 || sdyn->contents == nullptr) {
    OBX_FAIL();
    return false;
  }
  const uint64_t entsize = cls->dynamic_entry_size;
  const uint64_t relplt_size = htab->relplt != nullptr ? htab->relplt->size : 0;
  for (uint64_t off = 0; off <= sdyn->size && entsize <= sdyn->size - off; off += entsize) {
    elf_internal_dynamic dyn{};
    cls->swap_dyn_in(dynobj, sdyn->contents + off, &dyn);
    switch (dyn.d_tag) {
      case DT_PLTGOT:
        dyn.d_ptr = htab->vxworks ? address_of(htab->gotplt) : address_of(htab->plt);
        break;
      case DT_PLTRELSZ:
        dyn.d_val = relplt_size;
        break;
      case DT_JMPREL:
        dyn.d_ptr = address_of(htab->relplt);
        break;
      case DT_PPC_GOT:
        dyn.d_ptr = got_pointer(htab);
        break;
      case DT_RELASZ:
        if (!htab->vxworks) continue;
        dyn.d_val -= relplt_size;
        break;
      default:
        if (htab->vxworks && elf_vxworks_finish_dynamic_entry(output, &dyn)) break;
        continue;
    }
    cls->swap_dyn_out(output, &dyn, sdyn->contents + off);
  }
  return true;
}

// The GOT header: the blrl by which old code finds the GOT (bss-plt) and
// the address of .dynamic at the GOT pointer.
bool finish_got_header(obx* output, obx_link_info* info, ppc_link_symbol_table* htab,
                       obx_section* sdyn) {
  bool ok = true;
  elf_link_hash_symbol* g = htab->elf.got_symbol;
  obx_section* gsec = g != nullptr && defined(g) ? g->root.def_section : nullptr;
  if (gsec != nullptr && (gsec == htab->got || gsec == htab->gotplt)) {
    const uint64_t at = g->root.def_value;
    if (htab->plt_type == PLT_LAYOUT_BSS) {
      if (at < 4) {
        OBX_FAIL();
        ok = false;
      } else if (!put32(output, gsec, at - 4, BLRL)) {
        ok = false;
      }
    }
    if (sdyn != nullptr && !put32(output, gsec, at, address_of(sdyn))) ok = false;
  } else {
    const char* section_name =
        htab->gotplt != nullptr ? htab->gotplt->name : htab->got->name;
    const char* name =
        g != nullptr && g->root.root.string != nullptr ? g->root.root.string : "_GLOBAL_OFFSET_TABLE_";
    if (info->callbacks != nullptr && info->callbacks->einfo != nullptr)
      info->callbacks->einfo(_obx_msg("%P: %s not defined in linker created %s\n"), name,
                             section_name);
    obx_set_error(obx_error_bad_value);
    ok = false;
  }
  obx_section* out = htab->got->output_section;
  if (out != nullptr && !obx_is_abs_section(out) && out->format_data != nullptr)
    elf_section_info_of(out)->header.sh_entsize = 4;
  return ok;
}

// The first VxWorks PLT entry, and for an executable the loader's
// relocations of it; the symbol indices of all unloaded relocations are
// only final now.
bool finish_vxworks_plt(obx* output, obx_link_info* info, ppc_link_symbol_table* htab,
                        obx_section* splt) {
  const obx_vma got = got_pointer(htab);
  if (info->output_shared) return put_words(output, splt, 0, vxworks_pic_plt0_entry);
  std::array<uint32_t, 8> entry = vxworks_plt0_entry;
  entry[0] += ppc_ha(got);
  entry[1] += ppc_lo(got);
  if (!put_words(output, splt, 0, entry)) return false;

  obx_section* unloaded = htab->relplt_unloaded;
  const elf_class_info* cls = elf_class_of(output);
  if (unloaded == nullptr || cls == nullptr) {
    OBX_FAIL();
    return false;
  }
  const uint64_t got_index = symbol_of_index(output_index_of(htab->elf.got_symbol));
  const uint64_t plt_index_sym = symbol_of_index(output_index_of(htab->elf.plt_symbol));
  const obx_vma plt = address_of(splt);
  if (!put_rela(output, unloaded, 0, {plt + 2, elf32_r_info(got_index, R_PPC_ADDR16_HA), 0}) ||
      !put_rela(output, unloaded, 1, {plt + 6, elf32_r_info(got_index, R_PPC_ADDR16_LO), 0}))
    return false;
  const uint64_t count = unloaded->size / cls->rela_size;
  const struct {
    uint64_t symbol;
    uint32_t type;
  } group[3] = {{got_index, R_PPC_ADDR16_HA}, {got_index, R_PPC_ADDR16_LO},
                {plt_index_sym, R_PPC_ADDR32}};
  for (uint64_t i = 2; i < count; ++i) {
    uint8_t* at = unloaded->contents + i * cls->rela_size;
    elf_internal_reloc rel{};
    cls->swap_reloca_in(output, at, &rel);
    const auto& g = group[(i - 2) % 3];
    rel.r_info = elf32_r_info(g.symbol, g.type);
    cls->swap_reloca_out(output, &rel, at);
  }
  return true;
}

// The branch table, one word per call stub, and the resolver at the end of
// .glink. The last branch words fall through into the resolver as nops.
bool finish_glink_tail(obx* output, obx_link_info* info, ppc_link_symbol_table* htab) {
  obx_section* glink = htab->glink;
  if (glink->size < GLINK_PLTRESOLVE || htab->glink_branch_table > glink->size - GLINK_PLTRESOLVE) {
    OBX_FAIL();
    return false;
  }
  const uint64_t resolve = glink->size - GLINK_PLTRESOLVE;
  for (uint64_t p = htab->glink_branch_table; p < resolve; p += 4) {
    const uint32_t word = p + 32 <= resolve
                              ? B + static_cast<uint32_t>((resolve - p) & 0x3fffffc)
                              : NOP;
    if (!put32(output, glink, p, word)) return false;
  }

  const obx_vma got = got_pointer(htab);
  const obx_vma res0 = address_of(glink, htab->glink_branch_table);
  // The two GOT words the dynamic linker fills: with different high
  // halves the second is reached from the first.
  bool split = ppc_ha(got + 4) != ppc_ha(got + 8);
  std::array<uint32_t, 16> words;
  if (info->output_shared) {
    const obx_vma bcl = address_of(glink, resolve) + 12;
    // The shared resolver reaches the words from bcl, so their distances
    // from it must share the high half too.
    if (ppc_ha(got + 4 - bcl) != ppc_ha(got + 8 - bcl)) split = true;
    words = pic_resolve;
    words[0] += ppc_ha(bcl - res0);
    words[3] += ppc_lo(bcl - res0);
    words[7] += ppc_ha(got + 4 - bcl);
    if (split) {
      words[8] = LWZU_0_12 + ppc_lo(got + 4 - bcl);
      words[9] = LWZ_12_4_12;
    } else {
      words[8] += ppc_lo(got + 4 - bcl);
      words[9] += ppc_lo(got + 8 - bcl);
    }
  } else {
    words = plt_resolve;
    words[0] += ppc_ha(got + 4);
    words[1] += ppc_ha(-res0);
    words[3] += ppc_lo(-res0);
    if (split) {
      words[2] = LWZU_0_12 + ppc_lo(got + 4);
      words[6] = LWZ_12_4_12;
    } else {
      words[2] += ppc_lo(got + 4);
      words[6] += ppc_lo(got + 8);
    }
  }
  return put_words(output, glink, resolve, words);
}

bool finish_dynamic_sections(obx* output, obx_link_info* info) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return true;
  obx* dynobj = htab->elf.dynamic_object;
  if (dynobj == nullptr) return true;
  obx_section* sdyn = obx_get_linker_section(dynobj, ".dynamic");
  obx_section* splt = htab->vxworks ? obx_get_linker_section(dynobj, ".plt") : nullptr;
  const bool dyn = htab->elf.dynamic_sections_created != 0;
  bool ok = true;

  if (dyn) {
    if (htab->plt == nullptr || sdyn == nullptr) {
      OBX_FAIL();
      return false;
    }
    if (!finish_dynamic_entries(output, htab, dynobj, sdyn)) ok = false;
  }

  if (htab->got != nullptr && !finish_got_header(output, info, htab, sdyn)) ok = false;

  if (splt != nullptr && splt->size != 0 && !finish_vxworks_plt(output, info, htab, splt))
    ok = false;

  if (htab->glink != nullptr && htab->glink->contents != nullptr && htab->glink->size != 0 && dyn &&
      !finish_glink_tail(output, info, htab))
    ok = false;

  obx_section* eh = htab->glink_eh_frame;
  if (eh != nullptr && eh->contents != nullptr && eh->size != 0) {
    // An edited section keeps its bytes as sizing made them; its size is
    // what the editor keeps of them (its CIE may merge with another).
    const bool edited = eh->info_kind == info_kind_eh_frame;
    const uint64_t bytes = edited && eh->raw_size != 0 ? eh->raw_size : eh->size;
    const obx_vma word = address_of(eh, glink_fde_location);
    if (glink_fde_location + 4 > bytes) {
      OBX_FAIL();
      ok = false;
    } else {
      output->target->data_put32(address_of(htab->glink) - word,
                                 eh->contents + glink_fde_location);
      if (edited && !_obx_elf_write_section_eh_frame(output, info, eh, eh->contents)) return false;
    }
  }
  return ok;
}

}  // namespace

void write_glink_stub(ppc_plt_use* ent, obx_section* plt_section, uint8_t* destination,
                      obx_link_info* info) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  obx* output = info->output_obx;
  const obx_vma slot = address_of(plt_section, ent->plt.offset & ~uint64_t{1});
  std::array<uint32_t, 4> words;
  if (!info->output_shared) {
    words = {LIS_11 + ppc_ha(slot), LWZ_11_11 + ppc_lo(slot), MTCTR_11, BCTR};
  } else {
    // r30 holds the .got2 base the calls were made with, or the GOT
    // pointer.
    const obx_vma g = ent->addend >= 32768 && ent->got2 != nullptr
                          ? ent->addend + address_of(ent->got2)
                          : (htab != nullptr ? got_pointer(htab) : 0);
    const uint64_t d = slot - g;
    if (d + 0x8000 < 0x10000)
      words = {LWZ_11_30 + ppc_lo(d), MTCTR_11, BCTR, NOP};
    else
      words = {ADDIS_11_30 + ppc_ha(d), LWZ_11_11 + ppc_lo(d), MTCTR_11, BCTR};
  }
  for (size_t i = 0; i < words.size(); ++i) output->target->data_put32(words[i], destination + 4 * i);
}

namespace elf32_amigaos {
bool ppc_elf_finish_dynamic_symbol(obx* output, obx_link_info* info, elf_link_hash_symbol* h,
                                   elf_internal_symbol* sym) {
  return finish_dynamic_symbol(output, info, h, sym, true);
}
bool ppc_elf_finish_dynamic_sections(obx* output, obx_link_info* info) {
  return finish_dynamic_sections(output, info);
}
}  // namespace elf32_amigaos

namespace elf32_ppc {
bool ppc_elf_finish_dynamic_symbol(obx* output, obx_link_info* info, elf_link_hash_symbol* h,
                                   elf_internal_symbol* sym) {
  return finish_dynamic_symbol(output, info, h, sym, false);
}
bool ppc_elf_finish_dynamic_sections(obx* output, obx_link_info* info) {
  return finish_dynamic_sections(output, info);
}
}  // namespace elf32_ppc
