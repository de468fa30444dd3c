// The PowerPC link table, its symbols, the linker-made sections and the
// shared link hooks; see elf32-ppc-link.h.
#include "obx/powerpc/elf32-ppc-link.h"

#include <cstdlib>
#include <cstring>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-strtab.h"
#include "obx/link/elf-dynamic.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/section.h"

namespace {

constexpr const char* source_name = "/amiga/Morlane/tarvik/repo/obx/elf32-ppc";

constexpr uint32_t got_flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_IN_MEMORY |
                               SEC_LINKER_CREATED;  // 0x104103
constexpr uint32_t rela_flags = got_flags | SEC_READONLY;  // 0x10410b
constexpr uint32_t glink_flags = rela_flags | SEC_CODE;    // 0x10411b
constexpr uint32_t bss_flags = SEC_ALLOC | SEC_LINKER_CREATED;  // 0x100001
// Later code writes some section flags as bare hex, so these values must hold: the differences
// here give SEC_READONLY as 0x8 and SEC_CODE as 0x10. If a flag bit is ever renumbered, the build
// stops here instead of mixing up the .plt flags.
static_assert(got_flags == 0x104103 && rela_flags == 0x10410b && glink_flags == 0x10411b &&
              bss_flags == 0x100001);

// The object_id test must come before the cast: private_data has the PowerPC layout only when the
// ELF data is tagged PPC32_ELF_DATA. Callers use a null result to mean "not a PowerPC ELF file".
ppc_file_data* ppc_data_of(obx* aobx) {
  if (!is_elf_descriptor(aobx) || elf_file_data_of(aobx)->object_id != PPC32_ELF_DATA)
    return nullptr;
  return static_cast<ppc_file_data*>(aobx->private_data);
}

// A linker-made section of the dynamic object that must exist by now.
obx_section* must_find(obx* dynobj, const char* name) {
  obx_section* s = obx_get_section_by_name(dynobj, name);
  // Callers look only for sections that a successful generic create call has just made, so a
  // missing one is a broken internal rule and not bad input; hence the abort instead of an error
  // return.
  if (s == nullptr) _obx_abort(source_name, __LINE__, __func__);
  return s;
}

// Makes a new section even when dynobj already has one of that name. This matters because dynobj
// can be an ordinary input with, say, its own .eh_frame, which must not be reused. The alignment
// is a power of two: 2 means 4 bytes, 4 means 16. Returns null on failure, which callers must
// check.
obx_section* make_section(obx* dynobj, const char* name, uint32_t flags, uint32_t power) {
  obx_section* s = obx_make_section_anyway_with_flags(dynobj, name, flags);
  if (s != nullptr) s->alignment_power = power;
  return s;
}

// The link's dynamic object, the input becoming it when there is none.
obx* dynamic_object_for(ppc_link_symbol_table* htab, obx* input) {
  // The first input that needs a linker-made section becomes the owner for the whole link; later
  // calls return that same object whatever input they pass.
  if (htab->elf.dynamic_object == nullptr) htab->elf.dynamic_object = input;
  return htab->elf.dynamic_object;
}

// Lets the generic ELF code make the GOT sections, then caches them in the table and adjusts the
// .got flags. The lookups must follow the generic call, since must_find aborts on an absent
// section. VxWorks keeps the generic .got flags and has a separate .got.plt to remember.
bool create_got(obx* dynobj, obx_link_info* info, uint32_t flags) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return _obx_elf_create_got_section(dynobj, info);
  if (!_obx_elf_create_got_section(dynobj, info)) return false;
  htab->got = must_find(dynobj, ".got");
  if (htab->vxworks) {
    htab->gotplt = must_find(dynobj, ".got.plt");
  } else if (!obx_set_section_flags(dynobj, htab->got, flags)) {
    return false;
  }
  htab->relgot = must_find(dynobj, ".rela.got");
  return true;
}

// Builds the sections in dependency order: GOT, generic dynamic sections, .glink, then the
// small-data copies of the bss sections. The flags of .plt are set last because the generic call
// creates that section. Any failure returns false at once and leaves the sections made so far in
// the table.
bool create_dynamic_sections(obx* dynobj, obx_link_info* info, uint32_t got_section_flags,
                             uint32_t plt_flags) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return _obx_elf_create_dynamic_sections(dynobj, info);
  // Relocation scanning may have made the GOT already through the got hook, so it is created only
  // while htab->got is null. The same holds for .glink below.
  if (htab->got == nullptr && !create_got(dynobj, info, got_section_flags)) return false;
  if (!_obx_elf_create_dynamic_sections(dynobj, info)) return false;
  if (htab->glink == nullptr && !ppc_elf_create_glink(dynobj, info)) return false;

  htab->dynbss = obx_get_section_by_name(dynobj, ".dynbss");
  htab->dynsbss = make_section(dynobj, ".dynsbss", bss_flags, 0);
  if (htab->dynsbss == nullptr) return false;
  // Copy relocations belong to executables, so a shared output gets no .rela.bss or .rela.sbss and
  // both fields stay null there.
  if (!info->output_shared) {
    htab->relbss = obx_get_section_by_name(dynobj, ".rela.bss");
    htab->relsbss = make_section(dynobj, ".rela.sbss", rela_flags, 2);
    if (htab->relsbss == nullptr) return false;
  }
  if (htab->vxworks && !elf_vxworks_create_dynamic_sections(dynobj, info, &htab->relplt_unloaded))
    return false;
  htab->relplt = obx_get_section_by_name(dynobj, ".rela.plt");
  htab->plt = must_find(dynobj, ".plt");
  // By the values asserted at the top, 0x100011 from the generic back end is bss_flags plus
  // SEC_CODE, and 0x100019 from the Amiga one adds SEC_READONLY. The VxWorks layout ignores both
  // and uses 0x10011b, which is glink_flags without bit 0x4000.
  const uint32_t flags = htab->plt_type == PLT_LAYOUT_VXWORKS ? 0x10011bu : plt_flags;
  return obx_set_section_flags(dynobj, htab->plt, flags);
}

// The local count of an input's symbol table.
uint64_t local_count(obx* input) { return elf_file_data_of(input)->symtab_header.sh_info; }

// Matching of PLT uses: the section only counts from addend 32768 on.
ppc_plt_use* find_use(ppc_plt_use* list, obx_section* got2, uint64_t addend) {
  // Below 32768 the section is dropped from the key, so calls with addend 0 from two inputs share
  // one node. With addend 32768 each input's .got2 gets its own node, because the stub then
  // depends on that input's r30 value.
  if (addend < 32768) got2 = nullptr;
  for (ppc_plt_use* ent = list; ent != nullptr; ent = ent->next)
    if (ent->got2 == got2 && ent->addend == addend) return ent;
  return nullptr;
}

}  // namespace

// This pointer is also the start of the whole local-symbol block; the two accessors after it only
// step past the arrays in front of theirs.
int64_t* ppc_local_got_refcounts(obx* input) {
  return is_elf_descriptor(input) ? elf_file_data_of(input)->local_got.refcounts : nullptr;
}

ppc_plt_use** ppc_local_plt(obx* input) {
  int64_t* base = ppc_local_got_refcounts(input);
  if (base == nullptr) return nullptr;
  // The block holds n counts, then n list heads, then n mask bytes. For n = 3 on a 64-bit host the
  // heads start at byte 24 and the masks at byte 48. The layout must match the one
  // update_local_sym_info allocates.
  return reinterpret_cast<ppc_plt_use**>(base + local_count(input));
}

uint8_t* ppc_local_tls_masks(obx* input) {
  ppc_plt_use** plt = ppc_local_plt(input);
  if (plt == nullptr) return nullptr;
  return reinterpret_cast<uint8_t*>(plt + local_count(input));
}

// Follows the usual hash-table pattern: a derived table may pass in an entry it has allocated,
// otherwise one of full ppc_link_symbol size is made here. The generic constructor then fills the
// ELF part, and only after that are the PowerPC fields set.
obx_hash_entry* ppc_elf_link_hash_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                          const char* name) {
  if (entry == nullptr) {
    entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(ppc_link_symbol)));
    if (entry == nullptr) return nullptr;
  }
  entry = _obx_elf_link_hash_newfunc(entry, table, name);
  if (entry == nullptr) return nullptr;
  // The cast works because the ELF symbol is the first member of ppc_link_symbol and its own first
  // part is the hash entry.
  auto* h = reinterpret_cast<ppc_link_symbol*>(entry);
  h->small_data_pointers = nullptr;
  h->dyn_relocs = nullptr;
  h->tls_mask = 0;
  h->small_data_referenced = 0;
  return entry;
}

// Allocates a zeroed table, so each section pointer starts null and plt_type starts as
// PLT_LAYOUT_UNSET. The generic init receives the entry constructor, the entry size and
// ppc32_elf_id; ppc_hash_table later checks that id before it casts. The caller gets the embedded
// root, not the PowerPC type.
obx_link_hash_table* ppc_elf_link_hash_table_create(obx* output) {
  auto* ret = static_cast<ppc_link_symbol_table*>(obx_zmalloc(sizeof(ppc_link_symbol_table)));
  if (ret == nullptr) return nullptr;
  if (!_obx_elf_link_hash_table_init(&ret->elf, output, ppc_elf_link_hash_newfunc,
                                     sizeof(ppc_link_symbol), ppc32_elf_id)) {
    std::free(ret);
    return nullptr;
  }
  // Every symbol's plt starts as an empty list of uses.
  ret->elf.initial_plt_refcount.glist = nullptr;
  // The count and the offset share a union with the list pointer, so both initial values are set
  // through glist; a numeric start such as -1 would be read as a list node.
  ret->elf.initial_plt_offset.glist = nullptr;
  ret->sdata[0] = {nullptr, ".sdata", ".sbss", "_SDA_BASE_", nullptr};
  ret->sdata[1] = {nullptr, ".sdata2", ".sbss2", "_SDA2_BASE_", nullptr};
  // These sizes are the defaults for the non-VxWorks layouts; the VxWorks creator replaces all
  // three after calling this function.
  ret->plt_entry_size = 12;
  ret->plt_slot_size = 8;
  ret->plt_initial_entry_size = 72;
  return &ret->elf.root;
}

// Makes the call-stub section and the PLT pair for indirect functions, .iplt and .rela.iplt. It
// has no check for earlier sections, so callers must test htab->glink first, as
// create_dynamic_sections does.
bool ppc_elf_create_glink(obx* dynobj, obx_link_info* info) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return false;
  htab->glink = make_section(dynobj, ".glink", glink_flags, 4);
  if (htab->glink == nullptr) return false;
  // The unwind section describes the linker's own stubs. When the user turns it off,
  // glink_eh_frame stays null, and later users must allow for that.
  if (!info->no_generated_unwind_info) {
    htab->glink_eh_frame = make_section(dynobj, ".eh_frame", rela_flags, 2);
    if (htab->glink_eh_frame == nullptr) return false;
  }
  htab->iplt = make_section(dynobj, ".iplt", bss_flags, 4);
  if (htab->iplt == nullptr) return false;
  htab->reliplt = make_section(dynobj, ".rela.iplt", rela_flags, 2);
  return htab->reliplt != nullptr;
}

namespace elf32_amigaos {

bool ppc_elf_create_got(obx* dynobj, obx_link_info* info) {
  return create_got(dynobj, info, got_flags);
}

bool ppc_elf_create_dynamic_sections(obx* dynobj, obx_link_info* info) {
  return create_dynamic_sections(dynobj, info, got_flags, 0x100019);
}

}  // namespace elf32_amigaos

namespace elf32_ppc {

// The generic back end's .got also holds the blrl of old PIC code.
bool ppc_elf_create_got(obx* dynobj, obx_link_info* info) {
  return create_got(dynobj, info, got_flags | SEC_CODE);
}

bool ppc_elf_create_dynamic_sections(obx* dynobj, obx_link_info* info) {
  return create_dynamic_sections(dynobj, info, got_flags | SEC_CODE, 0x100011);
}

}  // namespace elf32_ppc

// Merges what is known about ind into dir when ind turns out to be another name for it. Flags and
// dynamic relocation counts merge for each kind of ind; GOT and PLT uses and the dynamic index
// move only for a truly indirect symbol. Lists and counts that move are cleared in ind, so that
// nothing is counted twice.
void ppc_elf_copy_indirect_symbol(obx_link_info* info, elf_link_hash_symbol* dir,
                                  elf_link_hash_symbol* ind) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) {
    _obx_elf_link_hash_copy_indirect(info, dir, ind);
    return;
  }
  ppc_link_symbol* edir = ppc_symbol(dir);
  ppc_link_symbol* eind = ppc_symbol(ind);

  edir->tls_mask |= eind->tls_mask;
  edir->small_data_referenced |= eind->small_data_referenced;
  // A weak alias already adjusted keeps its own answer.
  if (ind->root.kind == obx_link_hash_indirect || !dir->dynamic_adjusted)
    dir->non_got_reference |= ind->non_got_reference;
  dir->referenced_dynamic |= ind->referenced_dynamic;
  dir->referenced_regular |= ind->referenced_regular;
  dir->referenced_regular_nonweak |= ind->referenced_regular_nonweak;
  dir->needs_plt |= ind->needs_plt;
  dir->pointer_equality_needed |= ind->pointer_equality_needed;

  if (eind->dyn_relocs != nullptr) {
    if (edir->dyn_relocs != nullptr) {
      // Folds ind's nodes into dir's node for the same section and unlinks them. With ind holding
      // A:2 and B:1 and dir holding A:3, dir's A becomes 5, B stays in ind's list, and the joined
      // list is B:1, A:5. Using a pointer to the link lets the head be removed like any other
      // node.
      for (dyn_reloc_count** pp = &eind->dyn_relocs; *pp != nullptr;) {
        dyn_reloc_count* p = *pp;
        dyn_reloc_count* q = edir->dyn_relocs;
        while (q != nullptr && q->sec != p->sec) q = q->next;
        if (q != nullptr) {
          q->pc_count += p->pc_count;
          q->count += p->count;
          *pp = p->next;
        } else {
          pp = &p->next;
        }
      }
      // The rest go in front of dir's list.
      dyn_reloc_count** tail = &eind->dyn_relocs;
      while (*tail != nullptr) tail = &(*tail)->next;
      *tail = edir->dyn_relocs;
    }
    edir->dyn_relocs = eind->dyn_relocs;
    eind->dyn_relocs = nullptr;
  }

  // A warning symbol keeps its GOT and PLT uses and its dynamic index.
  if (ind->root.kind != obx_link_hash_indirect) return;

  // The GOT count moves rather than being copied, so ind no longer asks for a GOT entry of its
  // own.
  dir->got.refcount += ind->got.refcount;
  ind->got.refcount = 0;

  auto* ind_plt = static_cast<ppc_plt_use*>(ind->plt.glist);
  if (ind_plt != nullptr) {
    auto* dir_plt = static_cast<ppc_plt_use*>(dir->plt.glist);
    if (dir_plt != nullptr) {
      // Same folding as for the relocation counts, here keyed by .got2 and addend. When the loop
      // ends, pp is the address of the last null link, so storing dir_plt there joins both lists,
      // even if each of ind's nodes was folded and ind_plt itself is now null.
      ppc_plt_use** pp = &ind_plt;
      while (*pp != nullptr) {
        ppc_plt_use* p = *pp;
        ppc_plt_use* q = dir_plt;
        while (q != nullptr && !(q->got2 == p->got2 && q->addend == p->addend)) q = q->next;
        if (q != nullptr) {
          q->plt.refcount += p->plt.refcount;
          *pp = p->next;
        } else {
          pp = &p->next;
        }
      }
      *pp = dir_plt;
    }
    dir->plt.glist = ind_plt;
    ind->plt.glist = nullptr;
  }

  if (ind->dynamic_index != -1) {
    // dir takes over ind's dynamic symbol slot. If dir had its own, the string table reference for
    // its name must be dropped first, while dynstr_offset still holds the old offset.
    if (dir->dynamic_index != -1 && htab->elf.dynstr != nullptr)
      _obx_elf_strtab_delref(htab->elf.dynstr, dir->dynstr_offset);
    dir->dynamic_index = ind->dynamic_index;
    dir->dynstr_offset = ind->dynstr_offset;
    ind->dynamic_index = -1;
    ind->dynstr_offset = 0;
  }
}

// Moves small common symbols into a linker-made .sbss so that small-data addressing can reach
// them, and records use of GNU symbol extensions. Returns false only when .sbss cannot be made.
bool ppc_elf_add_symbol_hook(obx* input, obx_link_info* info, elf_internal_symbol* sym,
                             const char**, uint32_t*, obx_section** sec, obx_vma* value) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  obx* output = info->output_obx;
  // A symbol qualifies when its size is at most the input's gp_size: with a limit of 8, a symbol
  // of 8 bytes moves and one of 12 stays ordinary common. Relocatable output leaves commons alone
  // so that the final link can decide.
  if (sym->st_shndx == SHN_COMMON && !info->relocatable && htab != nullptr &&
      ppc_data_of(output) != nullptr &&
      sym->st_size <= elf_file_data_of(input)->gp_size) {
    if (htab->sbss == nullptr) {
      obx* dynobj = dynamic_object_for(htab, input);
      // The section carries SEC_IS_COMMON, so its symbols are still merged as commons, and for a
      // common symbol the linker takes value to be the size.
      htab->sbss = obx_make_section_anyway_with_flags(dynobj, ".sbss",
                                                      SEC_IS_COMMON | SEC_LINKER_CREATED);
      if (htab->sbss == nullptr) return false;
    }
    *sec = htab->sbss;
    *value = sym->st_size;
  }

  // st_info packs the binding in the high four bits and the type in the low four, so 0x1a is
  // binding 1 with type 10. A shared input's symbols do not mark the output, as they are not
  // defined in it.
  const uint8_t type = sym->st_info & 0xf;
  const uint8_t binding = sym->st_info >> 4;
  if ((type == STT_GNU_IFUNC || binding == STB_GNU_UNIQUE) && (input->flags & OBX_DYNAMIC) == 0 &&
      is_elf_descriptor(output))
    elf_file_data_of(output)->uses_os_extensions = true;
  return true;
}

// Finds or creates the base symbol of a small-data area, marks it as referenced by regular code
// and forces it local, so that the base is not exported from the output.
bool create_sdata_sym(obx_link_info* info, small_data_area* area) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(&htab->root, area->sym_name, true, false, true));
  if (h == nullptr) return false;
  area->sym = h;
  // Only an entry that this lookup has just created is still of kind new; it has to be marked as
  // an ELF symbol by hand because no ELF input introduced it.
  if (h->root.kind == obx_link_hash_new) h->non_elf = 0;
  h->referenced_regular = 1;
  _obx_elf_link_hash_hide_symbol(info, h, true);
  return true;
}

// Makes the area's pointer section and its base symbol. area->section is overwritten without a
// test, so call this only while it is null; a second call would make a second section and lose the
// slots of the first.
bool ppc_elf_create_linker_section(obx* input, obx_link_info* info, uint32_t extra_flags,
                                   small_data_area* area) {
  ppc_link_symbol_table* htab = ppc_hash_table(info);
  if (htab == nullptr) return false;
  obx* dynobj = dynamic_object_for(htab, input);
  obx_section* s = make_section(dynobj, area->name, got_flags | extra_flags, 2);
  if (s == nullptr) return false;
  area->section = s;
  return create_sdata_sym(info, area);
}

// Area and addend together identify a slot, because one symbol can have pointers in both
// small-data areas and at several offsets from its address.
small_data_pointer_slot* elf_find_pointer_linker_section(small_data_pointer_slot* list,
                                                         int64_t addend, small_data_area* area) {
  for (; list != nullptr; list = list->next)
    if (list->area == area && list->addend == addend) return list;
  return nullptr;
}

// Reserves one 4-byte pointer per symbol, addend and area, and does nothing when it exists
// already. The area's section must have been made first. Global symbols keep their list in the
// link symbol, local ones in a per-input array indexed by symbol number.
bool elf_create_pointer_linker_section(obx* input, small_data_area* area,
                                       elf_link_hash_symbol* h, const elf_internal_reloc* rel) {
  small_data_pointer_slot** head;
  if (h != nullptr) {
    head = &ppc_symbol(h)->small_data_pointers;
  } else {
    ppc_file_data* data = ppc_data_of(input);
    if (data == nullptr) _obx_abort(source_name, __LINE__, __func__);
    const uint64_t n = local_count(input);
    const uint64_t index = elf32_r_sym(rel->r_info);
    // A malformed index outside the local symbols has no list.
    if (index >= n) return false;
    // The array of list heads is made on the first use by a local symbol, with one zeroed head per
    // local symbol, so an input without such pointers costs nothing.
    if (data->local_small_data == nullptr) {
      data->local_small_data = obx_zalloc2(input, n, sizeof(small_data_pointer_slot*));
      if (data->local_small_data == nullptr) return false;
    }
    head = static_cast<small_data_pointer_slot**>(data->local_small_data) + index;
  }
  if (elf_find_pointer_linker_section(*head, rel->r_addend, area) != nullptr) return true;

  auto* slot =
      static_cast<small_data_pointer_slot*>(obx_alloc(input, sizeof(small_data_pointer_slot)));
  if (slot == nullptr) return false;
  slot->next = *head;
  // The slot goes at the current end of the section: with size 8 it gets offset 8 and the size
  // becomes 12. Offsets grow in steps of 4, which leaves bit 0 free for the written mark.
  slot->offset = area->section->size;
  slot->addend = rel->r_addend;
  slot->area = area;
  *head = slot;
  area->section->size += 4;
  return true;
}

// Records one GOT or indirect-function use of a local symbol and returns the address of its PLT
// list head, which update_plt_info can take. Null means a non-ELF input, a bad index or no memory.
ppc_plt_use** update_local_sym_info(obx* input, const elf_internal_section_header* symtab_header,
                                    uint64_t symbol_index, uint8_t tls_type) {
  if (!is_elf_descriptor(input)) return nullptr;
  const uint64_t n = symtab_header->sh_info;
  // A malformed index outside the local symbols has no entry.
  if (symbol_index >= n) return nullptr;
  elf_file_data* data = elf_file_data_of(input);
  if (data->local_got.refcounts == nullptr) {
    data->local_got.refcounts = static_cast<int64_t*>(
        obx_zalloc2(input, n, sizeof(int64_t) + sizeof(ppc_plt_use*) + sizeof(uint8_t)));
    if (data->local_got.refcounts == nullptr) return nullptr;
  }
  int64_t* refcounts = data->local_got.refcounts;
  auto** plt = reinterpret_cast<ppc_plt_use**>(refcounts + n);
  auto* masks = reinterpret_cast<uint8_t*>(plt + n);
  masks[symbol_index] |= tls_type;
  // The test is for equality, not for a bit: a call with exactly TLS_MASK_IFUNC records a PLT use
  // and must not reserve a GOT entry, while each other type, 0 included, counts as a GOT use.
  if (tls_type != TLS_MASK_IFUNC) refcounts[symbol_index] += 1;
  return plt + symbol_index;
}

// Adds one reference to the node for this .got2 and addend, creating the node at the head of the
// list when there is none.
bool update_plt_info(obx* input, ppc_plt_use** list_head, obx_section* got2, uint64_t addend) {
  // find_use does the same to its own copy, but the value is stored in a new node below. A node
  // kept with a real section and a small addend would never match again, and each call would add
  // another.
  if (addend < 32768) got2 = nullptr;
  ppc_plt_use* ent = find_use(*list_head, got2, addend);
  if (ent == nullptr) {
    ent = static_cast<ppc_plt_use*>(obx_zalloc(input, sizeof(ppc_plt_use)));
    if (ent == nullptr) return false;
    ent->next = *list_head;
    ent->got2 = got2;
    ent->addend = addend;
    ent->plt.refcount = 0;
    *list_head = ent;
  }
  ent->plt.refcount += 1;
  return true;
}

ppc_plt_use* find_plt_ent(ppc_plt_use** list_head, obx_section* got2, uint64_t addend) {
  return find_use(*list_head, got2, addend);
}

bool is_branch_reloc(uint32_t type) {
  switch (type) {
    case R_PPC_ADDR24:
    case R_PPC_ADDR14:
    case R_PPC_ADDR14_BRTAKEN:
    case R_PPC_ADDR14_BRNTAKEN:
    case R_PPC_REL24:
    case R_PPC_REL14:
    case R_PPC_REL14_BRTAKEN:
    case R_PPC_REL14_BRNTAKEN:
    case R_PPC_PLTREL24:
    case R_PPC_LOCAL24PC:
      return true;
    default:
      return false;
  }
}

// Tells whether a relocation must be left to the loader whenever its final address is not known at
// link time. PC-relative types say no, because the distance is fixed once both ends lie in the
// same output; callers must still handle symbols that can be overridden.
bool must_be_dyn_reloc(const obx_link_info* info, uint32_t type) {
  switch (type) {
    case R_PPC_REL24:
    case R_PPC_REL14:
    case R_PPC_REL14_BRTAKEN:
    case R_PPC_REL14_BRNTAKEN:
    case R_PPC_REL32:
      return false;
    case R_PPC_TPREL32:
    case R_PPC_TPREL16:
    case R_PPC_TPREL16_LO:
    case R_PPC_TPREL16_HI:
    case R_PPC_TPREL16_HA:
      // In an executable the offset from the thread pointer is fixed at link time. A shared
      // library learns the place of its TLS block only at load time, so there the relocation must
      // stay.
      return !info->output_executable;
    default:
      return true;
  }
}

// A definition counts only when its section is placed in the output; one from a shared library or
// a dropped section has no output section and no address the linker can use.
bool is_static_defined(const elf_link_hash_symbol* h) {
  return (h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak) &&
         h->root.def_section != nullptr && h->root.def_section->output_section != nullptr;
}

// Leaves a symbol out of the dynamic hash table when it has PLT uses but no regular definition
// here, since other modules must not find it in this one. The exception is a symbol whose address
// is compared and strongly referenced: its PLT address then stands for the function and has to be
// found.
bool ppc_elf_hash_symbol(elf_link_hash_symbol* h) {
  if (h->plt.glist != nullptr && !h->defined_regular &&
      !(h->pointer_equality_needed && h->referenced_regular_nonweak))
    return false;
  return _obx_elf_hash_symbol(h);
}

elf_reloc_type_class ppc_elf_reloc_type_class(const obx_link_info*, const obx_section*,
                                              const elf_internal_reloc* rela) {
  // An ELF32 r_info keeps the relocation type in its low byte and the symbol index above it. The
  // class steers the sorting of dynamic relocations, where relative ones are grouped together.
  switch (static_cast<uint32_t>(rela->r_info & 0xff)) {
    case R_PPC_RELATIVE:
      return reloc_class_relative;
    case R_PPC_ADDR24:
    case R_PPC_REL24:
    case R_PPC_JMP_SLOT:
      return reloc_class_plt;
    case R_PPC_COPY:
      return reloc_class_copy;
    default:
      return reloc_class_normal;
  }
}

uint32_t ppc_elf_action_discarded(obx_section* sec) {
  // Zero sets no action bits: these two sections may refer to discarded code, such as a dropped
  // duplicate group, without an error. All other names take the generic answer.
  if (std::strcmp(sec->name, ".fixup") == 0 || std::strcmp(sec->name, ".got2") == 0) return 0;
  return _obx_elf_default_action_discarded(sec);
}

// Builds the ordinary PowerPC table and then changes it, so the VxWorks values must be set after
// the call, which writes its own PLT sizes. The vxworks bit also steers create_got and
// create_dynamic_sections.
obx_link_hash_table* ppc_elf_vxworks_link_hash_table_create(obx* output) {
  obx_link_hash_table* ret = ppc_elf_link_hash_table_create(output);
  if (ret == nullptr) return nullptr;
  auto* htab = reinterpret_cast<ppc_link_symbol_table*>(ret);
  htab->vxworks = 1;
  htab->plt_type = PLT_LAYOUT_VXWORKS;
  htab->plt_entry_size = 32;
  htab->plt_slot_size = 32;
  htab->plt_initial_entry_size = 32;
  return ret;
}

bool elf_vxworks_create_dynamic_sections(obx* dynobj, obx_link_info* info,
                                         obx_section** unloaded_out) {
  elf_link_hash_table* htab = elf_hash_table(info);
  const elf_backend_record* bed = elf_backend_of(dynobj);
  if (htab == nullptr || bed == nullptr) return false;
  if (!info->output_shared) {
    // The name follows the back end's relocation format. The section has contents but no SEC_ALLOC
    // or SEC_LOAD, so it sits in the file without taking up memory at run time.
    const char* name =
        bed->feature_bits.rela_by_default ? ".rela.plt.unloaded" : ".rel.plt.unloaded";
    obx_section* s = make_section(
        dynobj, name, SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_READONLY | SEC_LINKER_CREATED,
        bed->class_info->file_align_log2);
    if (s == nullptr) return false;
    *unloaded_out = s;
  }
  // The loader finds the GOT and the PLT through their symbols, so both
  // go to the output symbol table.
  if (elf_link_hash_symbol* h = htab->got_symbol; h != nullptr) {
    // An index of -2 asks for the symbol to be written even if no relocation refers to it.
    // Clearing the low two bits of st_other resets the visibility to default, so hidden (2)
    // becomes 0. This and the cleared forced_local must come before the symbol is recorded, or it
    // would be kept out of the dynamic table.
    h->output_index = -2;
    h->st_other &= ~uint8_t{3};
    h->forced_local = 0;
    if (!obx_elf_link_record_dynamic_symbol(info, h)) return false;
  }
  if (elf_link_hash_symbol* h = htab->plt_symbol; h != nullptr) {
    h->output_index = -2;
    h->elf_type = STT_FUNC;
  }
  return true;
}

bool elf_vxworks_gott_symbol_p(obx* aobx, const char* name) {
  // A null descriptor or one without a target counts as having no leading character. With '_' as
  // that character, ___GOTT_BASE__ matches but __GOTT_BASE__ does not, since one underscore is
  // stripped before comparing.
  const char leading = aobx != nullptr && aobx->target != nullptr
                           ? aobx->target->symbol_leading_char : 0;
  if (leading != 0) {
    if (*name != leading) return false;
    ++name;
  }
  return std::strcmp(name, "__GOTT_BASE__") == 0 || std::strcmp(name, "__GOTT_INDEX__") == 0;
}

bool elf_vxworks_add_symbol_hook(obx* input, obx_link_info* info, elf_internal_symbol* sym,
                                 const char** name, uint32_t* flags) {
  if ((info->output_shared || (input->flags & OBX_DYNAMIC) != 0) &&
      elf_vxworks_gott_symbol_p(input, *name)) {
    // Only the binding changes; the type in the low four bits is kept. A global object, 0x11,
    // becomes a weak object, 0x21.
    sym->st_info = static_cast<uint8_t>((STB_WEAK << 4) | (sym->st_info & 0xf));
    *flags |= 0x80;
  }
  return true;
}

bool ppc_elf_vxworks_add_symbol_hook(obx* input, obx_link_info* info, elf_internal_symbol* sym,
                                     const char** name, uint32_t* flags, obx_section** sec,
                                     obx_vma* value) {
  // The weak binding goes in first, because the shared hook reads binding and type out of the same
  // st_info.
  if (!elf_vxworks_add_symbol_hook(input, info, sym, name, flags)) return false;
  return ppc_elf_add_symbol_hook(input, info, sym, name, flags, sec, value);
}

namespace {

constexpr uint64_t DT_VX_WRS_TLS_DATA_START = 0x60000010;
constexpr uint64_t DT_VX_WRS_TLS_DATA_SIZE = 0x60000011;
constexpr uint64_t DT_VX_WRS_TLS_DATA_ALIGN = 0x60000015;
constexpr uint64_t DT_VX_WRS_TLS_VARS_START = 0x60000012;
constexpr uint64_t DT_VX_WRS_TLS_VARS_SIZE = 0x60000013;

}  // namespace

// Reserves the TLS tags while the dynamic section is still being sized. The values wait for
// elf_vxworks_finish_dynamic_entry, as addresses and sizes are not final yet. Each group is added
// only if its section exists in the output.
bool elf_vxworks_add_dynamic_entries(obx* output, obx_link_info* info) {
  if (obx_get_section_by_name(output, ".tls_data") != nullptr) {
    for (const uint64_t tag :
         {DT_VX_WRS_TLS_DATA_START, DT_VX_WRS_TLS_DATA_SIZE, DT_VX_WRS_TLS_DATA_ALIGN})
      if (!_obx_elf_add_dynamic_entry(info, tag, 0)) return false;
  }
  if (obx_get_section_by_name(output, ".tls_vars") != nullptr) {
    for (const uint64_t tag : {DT_VX_WRS_TLS_VARS_START, DT_VX_WRS_TLS_VARS_SIZE})
      if (!_obx_elf_add_dynamic_entry(info, tag, 0)) return false;
  }
  return true;
}

// Works in two steps: the tag first selects the section, then the property to store. False means
// the tag is not a VxWorks one and the caller has to deal with it.
bool elf_vxworks_finish_dynamic_entry(obx* output, elf_internal_dynamic* entry) {
  const char* name;
  switch (entry->d_tag) {
    case DT_VX_WRS_TLS_DATA_START:
    case DT_VX_WRS_TLS_DATA_SIZE:
    case DT_VX_WRS_TLS_DATA_ALIGN:
      name = ".tls_data";
      break;
    case DT_VX_WRS_TLS_VARS_START:
    case DT_VX_WRS_TLS_VARS_SIZE:
      name = ".tls_vars";
      break;
    default:
      return false;
  }
  const obx_section* s = obx_get_section_by_name(output, name);
  // A tag without its section keeps its value.
  if (s == nullptr) return true;
  switch (entry->d_tag) {
    case DT_VX_WRS_TLS_DATA_START:
    case DT_VX_WRS_TLS_VARS_START:
      entry->d_ptr = s->vma;
      break;
    case DT_VX_WRS_TLS_DATA_SIZE:
    case DT_VX_WRS_TLS_VARS_SIZE:
      entry->d_val = s->size;
      break;
    default:
      // Only the alignment tag reaches this case, as other tags have returned above. The power
      // becomes a byte count, so 3 gives 8; the test avoids a shift by 64 or more, which C++
      // leaves undefined.
      entry->d_val = s->alignment_power < 64 ? uint64_t{1} << s->alignment_power : 0;
      break;
  }
  return true;
}
