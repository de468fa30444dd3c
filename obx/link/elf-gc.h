// Section garbage collection of ELF links.
//
// The collector marks every input section reachable from the roots (the
// sections a client or the symbols ask to keep, notes outside groups, the
// sections of dynamically referenced symbols) through relocations, and
// excludes every ELF input section that stays unmarked. Code reaches its
// call-frame entries, never the other way round: .eh_frame itself is not
// marked through, only the FDEs of code that is kept. Virtual-table
// relocations recorded by a back end's relocation check let it drop the
// relocations of table entries no code uses, so that what only those
// entries reach goes too.
#pragma once

#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/link/reloc-cursors.h"
#include "obx/obx.h"

// The virtual-table bookkeeping of one link symbol, from the arena of the
// input whose relocation made it.
struct elf_vtable_info {
  // Bytes of the table that used covers.
  obx_size_type size;
  // One flag per table entry; the flag before the first marks that the
  // parent's flags were already taken over.
  uint32_t* used;
  // The parent table's symbol, elf_vtable_no_parent() when the table has
  // none, null while no inheritance was recorded.
  elf_link_hash_symbol* parent;
};
static_assert(sizeof(elf_vtable_info) == 24);

inline elf_link_hash_symbol* elf_vtable_no_parent() {
  return reinterpret_cast<elf_link_hash_symbol*>(~uintptr_t{0});
}

// Marking.
bool _obx_elf_gc_mark(obx_link_info* info, obx_section* section, elf_gc_mark_hook_fn mark_hook);
// Marks what the cursor's current relocation keeps; false when marking
// failed or the relocation names a symbol the input does not have.
bool _obx_elf_gc_mark_reloc(obx_link_info* info, obx_section* section,
                            elf_gc_mark_hook_fn mark_hook, elf_reloc_cursor* cursor);
// The section the cursor's current relocation keeps alive, or null.
obx_section* _obx_elf_gc_mark_rsec(obx_link_info* info, obx_section* section,
                                   elf_gc_mark_hook_fn mark_hook, elf_reloc_cursor* cursor);

// The slot of the ELF vectors and the generic hooks of the back-end
// records (obx_elf_gc_sections, _obx_elf_gc_mark_hook,
// _obx_elf_gc_mark_extra_sections, _obx_elf_gc_keep,
// obx_elf_gc_mark_dynamic_ref_symbol) are declared in obx/link.h.

// Sweeping.
struct elf_gc_sweep_symbol_info {
  obx_link_info* info;
  void (*hide_symbol)(obx_link_info* info, elf_link_hash_symbol* h, bool force_local);
};
bool elf_gc_sweep(obx* output, obx_link_info* info);
bool elf_gc_sweep_symbol(obx_link_hash_symbol* h, void* sweep_info);

// Virtual tables; ok points to a bool that a failure clears.
bool elf_gc_propagate_vtable_entries_used(obx_link_hash_symbol* h, void* ok);
bool elf_gc_smash_unused_vtentry_relocs(obx_link_hash_symbol* h, void* ok);
// Called by a back end's relocation check for R_PPC_GNU_VTINHERIT (parent
// null for none) and R_PPC_GNU_VTENTRY.
bool obx_elf_gc_record_vtinherit(obx* input, obx_section* section, elf_link_hash_symbol* parent,
                                 obx_vma offset);
bool obx_elf_gc_record_vtentry(obx* input, obx_section* section, elf_link_hash_symbol* h,
                               obx_vma addend);

// GOT offsets from the reference counts of a back end that counts them.
struct elf_gc_got_offsets_state {
  obx_vma offset;
  obx* output;
  obx_link_info* info;
};
bool obx_elf_gc_common_finalize_got_offsets(obx* output, obx_link_info* info);
bool elf_gc_allocate_got_offsets(obx_link_hash_symbol* h, void* state);
