// Dynamic symbol adjustment and section sizing of the PowerPC links; see
// elf32-ppc-size.h.
#include "obx/powerpc/elf32-ppc-size.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link/eh-frame-hdr.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-symbol-finish.h"
#include "obx/powerpc/elf32-ppc-vxworks.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"

namespace {

// Turns the reference counts gathered on symbols and inputs into sizes and offsets for the GOT,
// PLT, .glink stubs and dynamic relocations of a PowerPC link. ppc_elf_adjust_dynamic_symbol
// decides for one symbol whether it uses the PLT, keeps its dynamic relocations or takes a copy
// relocation, and leaves its answer in the symbol's flags. size_dynamic_sections reads those flags
// later: it sizes local symbols, walks the global ones through allocate_dynrelocs, places the GOT
// header, strips empty sections, allocates contents and adds the dynamic tags. Section sizes
// accumulate during the walk, so it must run once per link.
constexpr uint64_t DF_TEXTREL = 4;
// Marks a GOT or PLT use that received no slot. The local GOT array stores the same bit pattern as
// -1.
constexpr uint64_t no_offset = ~uint64_t{0};

// Where the GOT header goes when the words below it run out: 16-bit signed
// offsets from the GOT pointer reach 32768 bytes below it.
constexpr uint64_t secure_got_limit = 32768;
// In the bss-plt layout the GOT symbol points 4 bytes into the header, so the header starts 4
// bytes lower to put that symbol at 32768 as well.
constexpr uint64_t bss_got_limit = 32764;

constexpr char interp_name[] = "/usr/lib/ld.so.1";
// Sixteen characters and the terminating NUL, which counts as part of .interp.
static_assert(sizeof interp_name == 17);

// The descriptor test has to come first, since the second operand reads ELF data that other
// formats do not have.
bool is_ppc_input(const obx* input) {
  return is_elf_descriptor(input) && elf_file_data_of(input)->object_id == PPC32_ELF_DATA;
}

bool defined(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak;
}

// ELF keeps the visibility in the low two bits of st_other.
uint8_t visibility(const elf_link_hash_symbol* h) { return h->st_other & 3; }

// Such a symbol cannot be supplied by another module and resolves to zero here, so it needs
// neither a PLT entry nor a dynamic relocation.
bool undefweak_not_default(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_undefweak && visibility(h) != STV_DEFAULT;
}

// Both flags must be set: a dynamic relocation in such a section makes the loader write to a
// read-only segment, which is what DF_TEXTREL announces.
bool read_only_alloc(const obx_section* out) {
  return out != nullptr && (out->flags & (SEC_READONLY | SEC_ALLOC)) == (SEC_READONLY | SEC_ALLOC);
}

// Returns the address of the list head, not the head itself, so that callers can also empty the
// list through it.
ppc_plt_use** plt_list(elf_link_hash_symbol* h) {
  return reinterpret_cast<ppc_plt_use**>(&h->plt.glist);
}

bool has_plt_uses(elf_link_hash_symbol* h) { return *plt_list(h) != nullptr; }

// A missing section asserts and changes nothing, so callers may pass a pointer they have not
// tested.
void grow(obx_section* s, uint64_t bytes) {
  OBX_ASSERT(s != nullptr);
  if (s != nullptr) s->size += bytes;
}

// Bytes of GOT a symbol needs for its TLS mask; ld_pair says whether a
// local-dynamic access takes a pair of its own (else it shares the link's
// one pair).
uint32_t got_words_bytes(uint8_t mask, bool ld_pair) {
  if ((mask & TLS_MASK_TLS) == 0) return 4;
  // Stays 0 when no access needs a GOT word any more, as for a variable relaxed to local-exec, or
  // when only a local-dynamic access is left and it uses the shared pair. Callers then allocate
  // nothing.
  uint32_t need = 0;
  if ((mask & TLS_MASK_GD) != 0) need += 8;
  if ((mask & TLS_MASK_LD) != 0 && ld_pair) need += 8;
  // Both bits are served by the same word, so having the two set still adds 4. A mask with TLS, GD
  // and TPREL needs 8 + 4 = 12 bytes.
  if ((mask & (TLS_MASK_TPREL | TLS_MASK_TPRELGD)) != 0) need += 4;
  if ((mask & TLS_MASK_DTPREL) != 0) need += 4;
  return need;
}

// True in just the case where got_words_bytes leaves a local-dynamic pair out. Callers then raise
// tls_ld_got.refcount, so that size_dynamic_sections allocates the shared pair.
bool shares_ld_pair(uint8_t mask, bool ld_pair) {
  return (mask & (TLS_MASK_TLS | TLS_MASK_LD)) == (TLS_MASK_TLS | TLS_MASK_LD) && !ld_pair;
}

bool tls_vars_output(const ppc_link_symbol_table* htab, const obx_section* sec) {
  return htab->vxworks && sec->output_section != nullptr &&
         sec->output_section->name != nullptr &&
         std::strcmp(sec->output_section->name, ".tls_vars") == 0;
}

// Drops the nodes for which drop answers true.
template <typename Pred>
void drop_dyn_relocs(dyn_reloc_count** head, Pred drop) {
  // head points at the link to rewrite, so the first node is no special case. After a removal it
  // stays put and the new successor is tested next.
  while (*head != nullptr) {
    if (drop(*head))
      *head = (*head)->next;
    else
      head = &(*head)->next;
  }
}

// Defines a still new symbol at offset in .glink, local to the output.
void define_in_glink(obx_link_hash_symbol* sh, obx_section* glink, uint64_t offset) {
  // An entry that was already referenced or defined keeps its state, so a stub name never replaces
  // an input's symbol.
  if (sh->kind != obx_link_hash_new) return;
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(sh);
  sh->kind = obx_link_hash_defined;
  sh->def_section = glink;
  sh->def_value = offset;
  h->referenced_regular = 1;
  h->defined_regular = 1;
  h->referenced_regular_nonweak = 1;
  h->forced_local = 1;
  h->non_elf = 0;
}

// A traversal callback can only continue or stop, so a failure is recorded here for the caller to
// test after the walk.
struct sizing_walk {
  obx_link_info* info;
  bool failed;
};

// The live uses of a symbol share one PLT slot and one relocation, taken while doneone is false.
// Where .glink stubs are used, an executable shares the stub too, but a shared output makes one
// for each live use, because uses differ in addend and .got2 section.
bool allocate_symbol_plt(ppc_link_symbol_table* htab, elf_link_hash_symbol* h,
                         obx_link_info* info) {
  const bool dyn = htab->elf.dynamic_sections_created != 0;
  const bool ifunc = h->elf_type == STT_GNU_IFUNC;
  ppc_plt_use** head = plt_list(h);
  // Without dynamic sections only an indirect function still needs a slot, as its target is chosen
  // at run time. Other calls branch directly.
  if (!dyn && !ifunc) {
    *head = nullptr;
    h->needs_plt = 0;
    return true;
  }
  bool doneone = false;
  uint64_t plt_offset = no_offset;
  uint64_t glink_offset = no_offset;
  for (ppc_plt_use* ent = *head; ent != nullptr; ent = ent->next) {
    // The count can drop to zero after the scan, for instance when the sweep removes the calling
    // section. Such a use must not take space.
    if (ent->plt.refcount <= 0) {
      ent->plt.offset = no_offset;
      continue;
    }
    // Recording the symbol gives it its dynamic index, so this must precede the index tests below.
    if (h->dynamic_index == -1 && !h->forced_local && !h->defined_regular && dyn &&
        !obx_elf_link_record_dynamic_symbol(info, h))
      return false;
    // In an executable a symbol that did not become dynamic is bound at link time, and its calls
    // need no slot.
    if (!(info->output_shared || ifunc || (dyn && !h->forced_local && h->dynamic_index != -1))) {
      ent->plt.offset = no_offset;
      continue;
    }
    // A symbol without a dynamic index cannot be named by a relocation in relplt, so its slot goes
    // to .iplt and its relocation to reliplt.
    const bool in_plt = dyn && h->dynamic_index != -1;
    obx_section* s = in_plt ? htab->plt : htab->iplt;
    if (s == nullptr) {
      OBX_ASSERT(s != nullptr);
      ent->plt.offset = no_offset;
      continue;
    }
    // The symbol is defined only in a shared object while the output is an executable. Its
    // definition is moved below to the stub or PLT entry, giving the function an address inside
    // the executable.
    const bool redefine = !info->output_shared && h->defined_dynamic && !h->defined_regular &&
                          defined(h);
    // Slots in .iplt are single words reached through a .glink stub whatever the PLT layout is.
    if (htab->plt_type == PLT_LAYOUT_SECURE || !in_plt) {
      if (!doneone) {
        plt_offset = s->size;
        s->size += 4;
      }
      ent->plt.offset = plt_offset;
      obx_section* glink = htab->glink;
      if (glink == nullptr) {
        OBX_ASSERT(glink != nullptr);
      } else if (!doneone || info->output_shared) {
        glink_offset = glink->size;
        // The test for the longer stub matches the one that later leads to DT_PPC_OPT, so the two
        // must be changed together.
        glink->size += h == htab->tls_get_addr && !htab->no_tls_get_addr_opt
                           ? TLS_GET_ADDR_GLINK_SIZE
                           : GLINK_ENTRY_SIZE;
        // The stub is the function's address everywhere in an
        // executable, so that function pointers compare equal.
        if (!doneone && redefine) {
          h->root.def_section = glink;
          h->root.def_value = glink_offset;
        }
        // Must be set before add_stub_sym, which defines the stub's name at this offset.
        ent->glink_offset = glink_offset;
        if (htab->emit_stub_symbols && !add_stub_sym(ent, h, info)) return false;
      } else {
        ent->glink_offset = glink_offset;
      }
    } else {
      if (!doneone) {
        const uint64_t initial = static_cast<uint64_t>(htab->plt_initial_entry_size);
        const uint64_t entry = static_cast<uint64_t>(htab->plt_entry_size);
        const uint64_t slot = static_cast<uint64_t>(htab->plt_slot_size);
        // The first entry also pays for the reserved area at the start of the PLT.
        if (s->size == 0) s->size += initial;
        // The index counts entry-sized units already reserved, so an entry that took two moves the
        // next index on by 2. The offset advances by the slot size while the section grows by the
        // entry size, so the two must not be mixed.
        const uint64_t index = entry == 0 ? 0 : (s->size - initial) / entry;
        plt_offset = initial + slot * index;
        if (redefine) {
          h->root.def_section = s;
          h->root.def_value = plt_offset;
        }
        s->size += entry;
        // Past the single entries every entry takes two.
        if (htab->plt_type == PLT_LAYOUT_BSS && entry != 0 &&
            (s->size - initial) / entry > PLT_NUM_SINGLE_ENTRIES)
          s->size += entry;
      }
      ent->plt.offset = plt_offset;
    }
    // Later uses share the slot, so its relocation is counted once per symbol.
    if (!doneone) {
      if (!in_plt) {
        grow(htab->reliplt, RELA_ENTRY_SIZE);
      } else {
        grow(htab->relplt, RELA_ENTRY_SIZE);
        if (htab->plt_type == PLT_LAYOUT_VXWORKS) {
          if (!info->output_shared && htab->relplt_unloaded != nullptr) {
            // The first PLT entry adds 2 + 3 = 5 unloaded relocations, each later one 3.
            if (plt_offset == static_cast<uint64_t>(htab->plt_initial_entry_size))
              htab->relplt_unloaded->size += 2 * RELA_ENTRY_SIZE;
            htab->relplt_unloaded->size += 3 * RELA_ENTRY_SIZE;
          }
          grow(htab->gotplt, 4);
        }
      }
      doneone = true;
    }
  }
  // No use got a slot. The emptied list is what has_plt_uses relies on when the dynamic tags are
  // chosen.
  if (!doneone) {
    *head = nullptr;
    h->needs_plt = 0;
  }
  return true;
}

bool allocate_symbol_got(ppc_link_symbol_table* htab, elf_link_hash_symbol* h,
                         obx_link_info* info) {
  const bool dyn = htab->elf.dynamic_sections_created != 0;
  // The count is replaced by an offset here, or by no_offset when no reference survives.
  if (h->got.refcount <= 0) {
    h->got.offset = no_offset;
    return true;
  }
  if (h->dynamic_index == -1 && !h->forced_local && h->elf_type != STT_GNU_IFUNC && dyn &&
      !obx_elf_link_record_dynamic_symbol(info, h))
    return false;
  const uint8_t mask = ppc_symbol(h)->tls_mask;
  // A variable defined in a shared object belongs to another module, so it cannot use the link's
  // shared local-dynamic pair, which describes this output.
  const bool ld_pair = h->defined_dynamic;
  if (shares_ld_pair(mask, ld_pair)) htab->tls_ld_got.refcount += 1;
  const uint32_t need = got_words_bytes(mask, ld_pair);
  if (need == 0 || htab->got == nullptr) {
    OBX_ASSERT(need == 0 || htab->got != nullptr);
    h->got.offset = no_offset;
    return true;
  }
  h->got.offset = allocate_got(htab, need);
  // A shared output does not know its load address, and a dynamic symbol's value is known only to
  // the loader. In other cases the word is complete at link time.
  if ((info->output_shared || (dyn && !h->forced_local && h->dynamic_index != -1)) &&
      !undefweak_not_default(h)) {
    // Each 4-byte word is given one 12-byte relocation, so a general-dynamic pair of 8 bytes
    // reserves 24.
    uint64_t rel_bytes = 3 * uint64_t{need};
    // A local-dynamic pair of a shared definition needs one relocation.
    if ((mask & (TLS_MASK_TLS | TLS_MASK_LD)) == (TLS_MASK_TLS | TLS_MASK_LD) && ld_pair)
      rel_bytes -= RELA_ENTRY_SIZE;
    grow(htab->relgot, rel_bytes);
  }
  return true;
}

// First drops the relocations that can be resolved at link time, then reserves room for the rest.
// The list itself is trimmed, so readonly_dynrelocs later sees only those that stay.
bool allocate_symbol_dynrelocs(ppc_link_symbol_table* htab, elf_link_hash_symbol* h,
                               obx_link_info* info) {
  ppc_link_symbol* eh = ppc_symbol(h);
  const bool dyn = htab->elf.dynamic_sections_created != 0;
  if (eh->dyn_relocs == nullptr || !dyn) return true;
  if (info->output_shared) {
    if (_obx_elf_symbol_refs_local_p(h, info, true)) {
      // Relative relocations against a local definition resolve here.
      drop_dyn_relocs(&eh->dyn_relocs, [](dyn_reloc_count* p) {
        // Only PC-relative ones resolve, since the distance inside the output is fixed. With count
        // 3 and pc_count 1, two stay; with both at 2 the node goes. The comparison keeps the
        // unsigned count from wrapping.
        p->count -= p->count >= p->pc_count ? p->pc_count : p->count;
        p->pc_count = 0;
        return p->count == 0;
      });
    }
    if (htab->vxworks)
      drop_dyn_relocs(&eh->dyn_relocs,
                      [htab](dyn_reloc_count* p) { return tls_vars_output(htab, p->sec); });
    // Hidden and internal symbols cannot be found in another module, so a dynamic relocation would
    // have nothing to bind to.
    if (h->root.kind == obx_link_hash_undefined &&
        (visibility(h) == STV_HIDDEN || visibility(h) == STV_INTERNAL)) {
      eh->dyn_relocs = nullptr;
    } else if (h->root.kind == obx_link_hash_undefweak) {
      // With default visibility a definition may still turn up at run time, so the symbol must be
      // dynamic for its relocations to name it.
      if (visibility(h) != STV_DEFAULT)
        eh->dyn_relocs = nullptr;
      else if (h->dynamic_index == -1 && !h->forced_local && !h->defined_regular &&
               !obx_elf_link_record_dynamic_symbol(info, h))
        return false;
    }
  } else {
    bool keep = false;
    // ppc_elf_adjust_dynamic_symbol clears non_got_reference when a symbol should keep its dynamic
    // relocations instead of a copy or a PLT address. That decision is carried out here.
    if (!h->non_got_reference && !h->defined_regular) {
      if (h->dynamic_index == -1 && !h->forced_local &&
          !obx_elf_link_record_dynamic_symbol(info, h))
        return false;
      keep = h->dynamic_index != -1;
    }
    // The symbol is defined in the executable, has a copy or PLT address, or did not become
    // dynamic, so its references are resolved at link time.
    if (!keep) eh->dyn_relocs = nullptr;
  }
  for (dyn_reloc_count* p = eh->dyn_relocs; p != nullptr; p = p->next) {
    elf_section_info* sinfo = p->sec != nullptr ? elf_section_info_of(p->sec) : nullptr;
    // The room is reserved in the relocation section paired with the section being patched, not
    // one chosen by symbol.
    obx_section* sreloc = dyn ? (sinfo != nullptr ? sinfo->dynamic_reloc_section : nullptr)
                              : htab->reliplt;
    grow(sreloc, p->count * RELA_ENTRY_SIZE);
  }
  return true;
}

bool allocate_dynrelocs_step(obx_link_hash_symbol* entry, void* data) {
  auto* walk = static_cast<sizing_walk*>(data);
  if (!allocate_dynrelocs(entry, walk->info)) {
    walk->failed = true;
    return false;
  }
  return true;
}

// The local symbols of one input: their dynamic relocations, GOT words and
// indirect-function PLT slots.
bool size_local_symbols(ppc_link_symbol_table* htab, obx* input, obx_link_info* info) {
  const bool dyn = htab->elf.dynamic_sections_created != 0;
  for (obx_section* s = input->sections; s != nullptr; s = s->next) {
    elf_section_info* sinfo = elf_section_info_of(s);
    if (sinfo == nullptr) continue;
    for (auto* p = static_cast<dyn_reloc_count*>(sinfo->local_dynrel); p != nullptr;
         p = p->next) {
      // A node may name the section its relocations patch. Without one they belong to the section
      // that holds the list.
      obx_section* psec = p->sec != nullptr ? p->sec : s;
      // A discarded section keeps nothing.
      if (psec->output_section == nullptr || obx_is_abs_section(psec->output_section)) continue;
      if (tls_vars_output(htab, psec)) continue;
      if (p->count == 0) continue;
      elf_section_info* pinfo = elf_section_info_of(psec);
      obx_section* sreloc = dyn ? (pinfo != nullptr ? pinfo->dynamic_reloc_section : nullptr)
                                : htab->reliplt;
      grow(sreloc, p->count * RELA_ENTRY_SIZE);
      // Must be noted here, because maybe_set_textrel looks at global symbols only.
      if (read_only_alloc(psec->output_section)) info->dt_flags |= DF_TEXTREL;
    }
  }

  int64_t* local_got = ppc_local_got_refcounts(input);
  if (local_got == nullptr) return true;
  // In an ELF symbol table sh_info is the index of the first non-local symbol, hence the number of
  // locals, counting the null symbol.
  const uint64_t nlocal = elf_file_data_of(input)->symtab_header.sh_info;
  const uint8_t* masks = ppc_local_tls_masks(input);
  ppc_plt_use** local_plt = ppc_local_plt(input);
  for (uint64_t i = 0; i < nlocal; ++i) {
    if (local_got[i] <= 0) {
      local_got[i] = -1;
      continue;
    }
    const uint8_t mask = masks[i];
    // A local symbol is always defined in this output, so its local-dynamic accesses can use the
    // shared pair.
    if (shares_ld_pair(mask, false)) htab->tls_ld_got.refcount += 1;
    const uint32_t need = got_words_bytes(mask, false);
    if (need == 0 || htab->got == nullptr) {
      OBX_ASSERT(need == 0 || htab->got != nullptr);
      local_got[i] = -1;
      continue;
    }
    // From here the array element holds a GOT offset in place of a reference count, with -1 for
    // none.
    local_got[i] = static_cast<int64_t>(allocate_got(htab, need));
    if (info->output_shared) grow(htab->relgot, 3 * uint64_t{need});
  }

  if (htab->vxworks) return true;
  for (uint64_t i = 0; i < nlocal; ++i) {
    bool doneone = false;
    uint64_t plt_offset = no_offset;
    uint64_t glink_offset = no_offset;
    for (ppc_plt_use* ent = local_plt[i]; ent != nullptr; ent = ent->next) {
      // Missing .iplt or .glink asserts only if the use is live; a dead use is simply marked as
      // having no slot.
      if (ent->plt.refcount <= 0 || htab->iplt == nullptr || htab->glink == nullptr) {
        OBX_ASSERT(ent->plt.refcount <= 0 || (htab->iplt != nullptr && htab->glink != nullptr));
        ent->plt.offset = no_offset;
        continue;
      }
      if (!doneone) {
        plt_offset = htab->iplt->size;
        htab->iplt->size += 4;
      }
      ent->plt.offset = plt_offset;
      // As for global symbols, an executable shares one stub among the uses, while a shared output
      // sizes one for each.
      if (!doneone || info->output_shared) {
        glink_offset = htab->glink->size;
        htab->glink->size += GLINK_ENTRY_SIZE;
      }
      ent->glink_offset = glink_offset;
      if (!doneone) {
        grow(htab->reliplt, RELA_ENTRY_SIZE);
        doneone = true;
      }
    }
  }
  return true;
}

bool is_small_data_pointer_section(const ppc_link_symbol_table* htab, const obx_section* s) {
  return s == htab->sdata[0].section || s == htab->sdata[1].section;
}

// Multi-byte values go through the target's writers to get the output's byte order. Widths other
// than 1 and 2 are written as 32 bits.
void put_value(obx* output, uint8_t* p, uint64_t value, int bytes) {
  switch (bytes) {
    case 1:
      *p = static_cast<uint8_t>(value);
      break;
    case 2:
      output->target->data_put16(value, p);
      break;
    default:
      output->target->data_put32(value, p);
      break;
  }
}

// The call-frame description of .glink: a CIE, and one FDE over the whole
// section; a shared output's resolver moves the return address into r0
// for two instructions.
void write_glink_eh_frame(ppc_link_symbol_table* htab, obx* output, obx_link_info* info) {
  obx_section* eh = htab->glink_eh_frame;
  uint8_t* p = eh->contents;
  const uint64_t glink_size = htab->glink != nullptr ? htab->glink->size : 0;
  // The CIE takes 20 bytes and the fixed part of the FDE 17, which pads to 40.
  if (eh->size < 40) {
    OBX_ASSERT(eh->size >= 40);
    return;
  }
  // A length word does not count itself, so 4 + 16 puts the FDE at offset 20.
  put_value(output, p, 16, 4);
  std::memset(p + 4, 0, 4);
  static constexpr uint8_t cie_rest[] = {1, 'z', 'R', 0, 4, 0x7c, 65, 1, 0x1b, 0x0c, 1, 0};
  std::memcpy(p + 8, cie_rest, sizeof cie_rest);
  // The FDE starts at 20 and its length leaves out its own 4 bytes: a 40-byte section gives 16, a
  // 44-byte one 20.
  put_value(output, p + 20, eh->size - 24, 4);
  // The distance back from this field, at offset 24, to the CIE at offset 0. The start address at
  // 28 keeps the zero from the allocation.
  put_value(output, p + 24, 24, 4);
  put_value(output, p + 32, glink_size, 4);
  p[36] = 0;
  uint64_t used = 37;
  if (info->output_shared && htab->elf.dynamic_sections_created && glink_size >= 56) {
    // The advance is counted in 4-byte instructions and written in the shortest form that holds
    // it. A .glink of 120 bytes gives (120 - 56) / 4 = 16, which fits the low six bits and is
    // written as 0x50.
    const uint64_t val = (glink_size - 56) / 4;
    uint8_t buf[16];
    size_t n = 0;
    if (val < 64) {
      buf[n++] = static_cast<uint8_t>(0x40 | val);
    } else if (val < 256) {
      buf[n++] = 2;
      buf[n++] = static_cast<uint8_t>(val);
    } else if (val < 65536) {
      buf[n++] = 3;
      put_value(output, buf + n, val, 2);
      n += 2;
    } else {
      buf[n++] = 4;
      put_value(output, buf + n, val, 4);
      n += 4;
    }
    for (const uint8_t b : {uint8_t{9}, uint8_t{65}, uint8_t{0}, uint8_t{0x44}, uint8_t{6},
                            uint8_t{65}})
      buf[n++] = b;
    if (used + n > eh->size) {
      OBX_ASSERT(used + n <= eh->size);
      return;
    }
    std::memcpy(p + used, buf, n);
    used += n;
  }
  // The size was fixed in size_dynamic_sections before anything was written, so this catches the
  // two calculations drifting apart. Padding bytes stay zero, which call-frame data reads as no
  // operation.
  OBX_ASSERT(((used + 3) & ~uint64_t{3}) == eh->size);
}

bool size_dynamic_sections(obx* output, obx_link_info* info, bool amigaos) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return true;
  // A relocatable link counted nothing, and the linker-made sections of
  // its first input (the relocation sections of groups among them) are not
  // this back end's to size or remove.
  if (info->relocatable) return true;
  obx* dynobj = htab->elf.dynamic_object;
  OBX_ASSERT(dynobj != nullptr);
  if (dynobj == nullptr) return true;
  const bool dyn = htab->elf.dynamic_sections_created != 0;

  if (dyn && info->output_executable) {
    obx_section* interp = obx_get_linker_section(dynobj, ".interp");
    OBX_ASSERT(interp != nullptr);
    if (interp != nullptr) {
      auto* bytes = static_cast<uint8_t*>(obx_alloc(dynobj, sizeof interp_name));
      if (bytes == nullptr) return false;
      std::memcpy(bytes, interp_name, sizeof interp_name);
      interp->size = sizeof interp_name;
      interp->contents = bytes;
    }
  }

  // Must be set before the first allocate_got call, which may place the header in the middle of
  // the GOT.
  if (htab->plt_type == PLT_LAYOUT_BSS)
    htab->got_header_size = 16;
  else if (htab->plt_type == PLT_LAYOUT_SECURE)
    htab->got_header_size = 12;

  // Local symbols and the global walk both raise tls_ld_got.refcount, so the shared pair can be
  // allocated only after the two are done.
  for (obx* in = info->input_obxs; in != nullptr; in = in->link_next)
    if (is_ppc_input(in) && !size_local_symbols(htab, in, info)) return false;

  sizing_walk walk{info, false};
  obx_link_hash_traverse(&htab->elf.root, allocate_dynrelocs_step, &walk);
  if (walk.failed) return false;

  if (htab->tls_ld_got.refcount > 0 && htab->got != nullptr) {
    // One module and offset pair serves the local-dynamic accesses that share it. In a shared
    // output only one relocation is reserved for it.
    htab->tls_ld_got.offset = allocate_got(htab, 8);
    if (info->output_shared) grow(htab->relgot, RELA_ENTRY_SIZE);
  } else {
    htab->tls_ld_got.offset = no_offset;
  }

  if (htab->got != nullptr && htab->plt_type != PLT_LAYOUT_VXWORKS) {
    // If allocate_got already placed the header, the size is beyond 32768 and the GOT symbol
    // belongs at 32768.
    uint64_t g_o_t = secure_got_limit;
    // The header was not placed yet: it goes at the end.
    if (htab->got->size <= secure_got_limit) {
      g_o_t = htab->got->size;
      // The symbol skips the first header word in this layout. With 8 bytes of entries it lands at
      // 12, and the GOT ends at 8 + 16 = 24.
      if (htab->plt_type == PLT_LAYOUT_BSS) g_o_t += 4;
      htab->got->size += htab->got_header_size;
    }
    if (htab->elf.got_symbol != nullptr) htab->elf.got_symbol->root.def_value = g_o_t;
  }

  if (info->output_shared) {
    elf_link_hash_symbol* sda = htab->sdata[0].sym;
    elf_link_hash_symbol* got_sym = htab->elf.got_symbol;
    // A small-data base that has no definition yet takes the GOT symbol's address, so this must
    // follow the placement of that symbol above.
    if (sda != nullptr && !defined(sda) && got_sym != nullptr && defined(got_sym)) {
      sda->root.kind = obx_link_hash_defined;
      sda->root.def_section = got_sym->root.def_section;
      sda->root.def_value = got_sym->root.def_value;
    }
  }

  obx_section* glink = htab->glink;
  if (glink != nullptr && glink->size != 0 && dyn) {
    // The stubs end here and the branch table begins, so the offset is saved before the section
    // grows.
    htab->glink_branch_table = glink->size;
    const uint64_t branches = glink->size / 4;
    // The table adds a quarter of the stub bytes less 4, and the guard prevents wrapping below
    // zero. 48 bytes of stubs add 12 - 4 = 8, giving 56, which is rounded to 64 before the
    // resolver is added.
    glink->size += branches >= 4 ? branches - 4 : 0;
    glink->size = (glink->size + 15) & ~uint64_t{15};
    glink->size += GLINK_PLTRESOLVE;
    if (htab->emit_stub_symbols) {
      const struct {
        const char* name;
        uint64_t value;
      } names[] = {{"__glink", htab->glink_branch_table},
                   {"__glink_PLTresolve", glink->size - GLINK_PLTRESOLVE}};
      for (const auto& n : names) {
        obx_link_hash_symbol* sh = obx_link_hash_lookup(&htab->elf.root, n.name, true, false, false);
        if (sh == nullptr) return false;
        define_in_glink(sh, glink, n.value);
      }
    }
  }

  obx_section* eh = htab->glink_eh_frame;
  if (glink != nullptr && glink->size != 0 && eh != nullptr && eh->output_section != nullptr &&
      !obx_is_abs_section(eh->output_section) && _obx_elf_eh_frame_present(info)) {
    uint64_t size = 40;
    // After 37 fixed bytes come the advance and 6 more. A 1-byte advance makes 44; advances of 2,
    // 3 or 5 bytes make 45, 46 or 48, which all fit in 48. One byte stops being enough at (312 -
    // 56) / 4 = 64, hence the test against 256.
    if (info->output_shared) size = glink->size >= 56 && glink->size - 56 >= 256 ? 48 : 44;
    eh->size = size;
  }

  bool relocs = false;
  for (obx_section* s = dynobj->sections; s != nullptr; s = s->next) {
    // The dynamic object may be an ordinary input, whose own sections must not be resized or
    // removed.
    if ((s->flags & SEC_LINKER_CREATED) == 0) continue;
    bool strip;
    if (s == htab->plt || s == htab->got) {
      // An empty .plt or .got stays if the PLT symbol exists, since a symbol may still refer to
      // it.
      strip = s->size == 0 && htab->elf.plt_symbol == nullptr;
    } else if (s == htab->iplt || s == htab->glink || s == htab->glink_eh_frame ||
               s == htab->gotplt || s == htab->sbss || s == htab->dynbss ||
               s == htab->dynsbss || is_small_data_pointer_section(htab, s)) {
      strip = s->size == 0;
    } else if (s->name != nullptr && std::strncmp(s->name, ".rela", 5) == 0) {
      strip = s->size == 0;
      if (!strip) {
        // From here it counts the relocations as they are written.
        s->reloc_count = 0;
        relocs = true;
      }
    } else {
      continue;
    }
    // Exclusion leaves contents null, which later keeps write_glink_eh_frame from writing to a
    // stripped section.
    if (strip) {
      s->flags |= SEC_EXCLUDE;
      continue;
    }
    if ((s->flags & SEC_HAS_CONTENTS) == 0) continue;
    // Zeroed memory matters: unwritten GOT words and the padding of the call-frame data must read
    // as zero.
    s->contents = static_cast<uint8_t*>(obx_zalloc(dynobj, s->size));
    if (s->contents == nullptr && s->size != 0) return false;
  }

  if (dyn) {
    if (info->output_executable && !_obx_elf_add_dynamic_entry(info, DT_DEBUG, 0)) return false;
    if (htab->plt != nullptr && htab->plt->size != 0) {
      // Addresses and sizes are not final before the layout, so those entries go in as 0.
      // DT_PLTREL already has its real value.
      if (!_obx_elf_add_dynamic_entry(info, DT_PLTGOT, 0) ||
          !_obx_elf_add_dynamic_entry(info, DT_PLTRELSZ, 0) ||
          !_obx_elf_add_dynamic_entry(info, DT_PLTREL, DT_RELA) ||
          !_obx_elf_add_dynamic_entry(info, DT_JMPREL, 0))
        return false;
    }
    if (glink != nullptr && glink->size != 0) {
      if (!_obx_elf_add_dynamic_entry(info, DT_PPC_GOT, 0)) return false;
      // Works only after the symbol walk, which empties the list when no call of tls_get_addr got
      // a PLT slot.
      if (!htab->no_tls_get_addr_opt && htab->tls_get_addr != nullptr &&
          has_plt_uses(htab->tls_get_addr) && !_obx_elf_add_dynamic_entry(info, DT_PPC_OPT, 0))
        return false;
    }
    if (relocs) {
      if (!_obx_elf_add_dynamic_entry(info, DT_RELA, 0) ||
          !_obx_elf_add_dynamic_entry(info, DT_RELASZ, 0) ||
          !_obx_elf_add_dynamic_entry(info, DT_RELAENT, RELA_ENTRY_SIZE))
        return false;
    }
    // The walk over global symbols is skipped when a local relocation has already set the flag.
    if ((info->dt_flags & DF_TEXTREL) == 0)
      obx_link_hash_traverse(&htab->elf.root, maybe_set_textrel, info);
    if ((info->dt_flags & DF_TEXTREL) != 0 && !_obx_elf_add_dynamic_entry(info, DT_TEXTREL, 0))
      return false;
    if (htab->vxworks && !elf_vxworks_add_dynamic_entries(output, info)) return false;
    if (amigaos && !_obx_elf_add_dynamic_entry(info, DT_AMIGAOS_TAG, DT_AMIGAOS_TAG_VALUE))
      return false;
  }

  // Comes last because it needs the final .glink size and the allocated contents.
  if (eh != nullptr && eh->contents != nullptr) write_glink_eh_frame(htab, output, info);
  return true;
}

}  // namespace

// Goes by the output section, since the flags there decide how the memory is mapped. It is asked
// both before sizing, when choosing a copy relocation, and afterwards for DT_TEXTREL.
bool readonly_dynrelocs(elf_link_hash_symbol* h) {
  for (const dyn_reloc_count* p = ppc_symbol(h)->dyn_relocs; p != nullptr; p = p->next)
    if (p->sec != nullptr && read_only_alloc(p->sec->output_section)) return true;
  return false;
}

// Words are handed out upwards from 0; the request that would cross the
// limit puts the header there first, and what was left below it is served
// later, top down, to requests that fit. The VxWorks GOT has no header to
// place.
uint64_t allocate_got(ppc_link_symbol_table* htab, uint32_t need) {
  obx_section* got = htab->got;
  if (htab->plt_type == PLT_LAYOUT_VXWORKS) {
    const uint64_t where = got->size;
    got->size += need;
    return where;
  }
  const uint64_t limit =
      htab->plt_type == PLT_LAYOUT_SECURE ? secure_got_limit : bss_got_limit;
  // The gap is the unused space just below the header and is handed out from its low end upwards.
  if (need <= htab->got_gap) {
    const uint64_t where = limit - htab->got_gap;
    htab->got_gap -= need;
    return where;
  }
  // Secure layout, size 32764, request of 8: the gap becomes 4, the header takes 32768 to 32779,
  // and the request is placed at 32780. A later request of 4 gets 32768 - 4 = 32764. Once the size
  // has passed the limit this cannot happen again.
  if (got->size + need > limit && got->size <= limit) {
    htab->got_gap = static_cast<uint32_t>(limit - got->size);
    got->size = limit + htab->got_header_size;
  }
  const uint64_t where = got->size;
  got->size += need;
  return where;
}

// Runs before sizing. Functions end up with a PLT entry or none, while data symbols follow their
// strong alias, keep dynamic relocations or get a copy in the executable.
bool ppc_elf_adjust_dynamic_symbol(obx_link_info* info, elf_link_hash_symbol* h) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return true;
  OBX_ASSERT(htab->elf.dynamic_object != nullptr &&
             (h->needs_plt || h->elf_type == STT_GNU_IFUNC || h->weak_definition != nullptr ||
              (h->defined_dynamic && h->referenced_regular && !h->defined_regular)));
  ppc_link_symbol* eh = ppc_symbol(h);

  if (h->elf_type == STT_FUNC || h->elf_type == STT_GNU_IFUNC || h->needs_plt) {
    bool used = false;
    for (const ppc_plt_use* ent = *plt_list(h); ent != nullptr; ent = ent->next)
      if (ent->plt.refcount > 0) used = true;
    // An indirect function keeps its entry even when it binds locally, because its address comes
    // from a resolver run at load time.
    if (!used || (h->elf_type != STT_GNU_IFUNC &&
                  (_obx_elf_symbol_refs_local_p(h, info, true) || undefweak_not_default(h)))) {
      // Calls bind inside the output: a plain branch does.
      *plt_list(h) = nullptr;
      h->needs_plt = 0;
    } else if (!h->referenced_regular_nonweak && h->non_got_reference &&
               h->elf_type != STT_GNU_IFUNC && !htab->vxworks && !eh->small_data_referenced &&
               !readonly_dynrelocs(h)) {
      // Only weak references: they keep their dynamic relocations rather
      // than being bound to the PLT entry.
      h->non_got_reference = 0;
    }
    return true;
  }
  *plt_list(h) = nullptr;

  // An alias must share the address of its strong definition. If that one is copied into the
  // executable, both names have to mean the copy.
  if (h->weak_definition != nullptr) {
    elf_link_hash_symbol* def = h->weak_definition;
    OBX_ASSERT(defined(def));
    if (defined(def)) {
      h->root.def_section = def->root.def_section;
      h->root.def_value = def->root.def_value;
    }
    h->non_got_reference = def->non_got_reference;
    return true;
  }

  // A shared output never uses copy relocations, and references through the GOT alone need none.
  if (info->output_shared || !h->non_got_reference) return true;

  // No relocation falls in read-only memory, so the loader can patch the references directly.
  // Clearing the flag makes allocate_symbol_dynrelocs keep them.
  if (!eh->small_data_referenced && !htab->vxworks && !h->defined_regular &&
      !readonly_dynrelocs(h)) {
    h->non_got_reference = 0;
    return true;
  }

  // Small-data references reach only a limited range around their base register, so such a
  // variable must be copied into the small-data area.
  obx_section* space = eh->small_data_referenced ? htab->dynsbss : htab->dynbss;
  OBX_ASSERT(space != nullptr);
  if (space == nullptr || !defined(h)) return true;
  // A symbol without size or loaded storage has no initial bytes to copy, so no relocation is
  // reserved for it.
  if ((h->root.def_section->flags & SEC_ALLOC) != 0 && h->size != 0) {
    obx_section* srel = eh->small_data_referenced ? htab->relsbss : htab->relbss;
    OBX_ASSERT(srel != nullptr);
    if (srel != nullptr) srel->size += RELA_ENTRY_SIZE;
    h->needs_copy = 1;
  }
  return _obx_elf_adjust_dynamic_copy(h, space);
}

bool allocate_dynrelocs(obx_link_hash_symbol* entry, void* data) {
  // An indirect entry only forwards to another symbol, which the walk visits itself. Sizing both
  // would count it twice.
  if (entry->kind == obx_link_hash_indirect) return true;
  auto* info = static_cast<obx_link_info*>(data);
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return false;
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(entry);
  return allocate_symbol_plt(htab, h, info) && allocate_symbol_got(htab, h, info) &&
         allocate_symbol_dynrelocs(htab, h, info);
}

bool maybe_set_textrel(obx_link_hash_symbol* entry, void* data) {
  if (entry->kind == obx_link_hash_indirect) return true;
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(entry);
  if (!readonly_dynrelocs(h)) return true;
  static_cast<obx_link_info*>(data)->dt_flags |= DF_TEXTREL;
  // One hit is enough, so false ends the walk here and does not signal an error.
  return false;
}

// The name is copied into the table's memory, which goes with the table.
bool add_stub_sym(ppc_plt_use* ent, elf_link_hash_symbol* h, obx_link_info* info) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return false;
  // Eight hexadecimal digits and the NUL fill the buffer exactly.
  char addend[9];
  std::snprintf(addend, sizeof addend, "%08x", static_cast<uint32_t>(ent->addend));
  std::string name = addend;
  if (ent->got2 != nullptr && ent->got2->name != nullptr) name += ent->got2->name;
  // Addend, .got2 section and output kind make the name distinct for each stub of one function.
  // Addend 32768 with section .got2 and function f1 in a shared output gives
  // 00008000.got2.plt_pic32.f1.
  name += info->output_shared ? ".plt_pic32." : ".plt_call32.";
  if (h->root.root.string != nullptr) name += h->root.root.string;
  obx_link_hash_symbol* sh =
      obx_link_hash_lookup(&htab->elf.root, name.c_str(), true, true, false);
  if (sh == nullptr) return false;
  define_in_glink(sh, htab->glink, ent->glink_offset);
  return true;
}

namespace elf32_amigaos {
// Differs from the elf32_ppc variant only in adding the DT_AMIGAOS_TAG entry.
bool ppc_elf_size_dynamic_sections(obx* output, obx_link_info* info) {
  return size_dynamic_sections(output, info, true);
}
}  // namespace elf32_amigaos

namespace elf32_ppc {
bool ppc_elf_size_dynamic_sections(obx* output, obx_link_info* info) {
  return size_dynamic_sections(output, info, false);
}
}  // namespace elf32_ppc
