// Finishing the link symbols of an ELF link before the dynamic sections are
// sized, the binding questions the back ends' relocation code keeps asking,
// and the last step of .dynstr.
//
// Once every input is added, each symbol's reference and definition flags
// are completed and the back end decides how a dynamic symbol is provided
// at run time (a PLT entry, a copy into .dynbss, nothing). The two
// predicates say whether a symbol may be preempted at run time and whether
// references to it bind inside the output. When the final .dynstr layout is
// known, every string index held in .dynamic, the dynamic symbols and the
// version sections becomes its final offset.
#pragma once

#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/target.h"

// What the symbol walks of this file share: the link, and whether a step
// stopped the walk because of an error rather than by choice.
struct elf_symbol_walk_state {
  obx_link_info* info;
  bool failed;
};

// Completes the reference and definition flags of a symbol; false with the
// failed flag when recording a dynamic symbol failed, without it when the
// back end's fix-up hook refused the symbol.
bool _obx_elf_fix_symbol_flags(elf_link_hash_symbol* h, elf_symbol_walk_state* state);
// Walk step (data: an elf_symbol_walk_state): fixes the flags and lets the
// dynamic object's back end decide how the symbol is provided.
bool _obx_elf_adjust_dynamic_symbol(obx_link_hash_symbol* h, void* data);
// Moves a shared object's data symbol into dynbss, keeping the alignment
// its value allows; for the back ends' adjust_dynamic_symbol hooks.
bool _obx_elf_adjust_dynamic_copy(elf_link_hash_symbol* h, obx_section* dynbss);
// Walk step (data: the output): a symbol defined in a merged section takes
// the place of its entity in the merged output.
bool _obx_elf_link_sec_merge_syms(obx_link_hash_symbol* h, void* data);

// Whether the symbol may be preempted at run time.
bool _obx_elf_dynamic_symbol_p(elf_link_hash_symbol* h, obx_link_info* info,
                               bool not_local_protected);
// Whether references to the symbol bind within the output; a null symbol
// is a local one.
bool _obx_elf_symbol_refs_local_p(elf_link_hash_symbol* h, obx_link_info* info,
                                  bool local_protected);

// The first thread-local output section, aligned for the whole run of
// thread-local sections it starts; also kept as the table's tls_section.
obx_section* _obx_elf_tls_setup(obx* output, obx_link_info* info);

// A filler for the fixup_symbol hook: in a position-independent executable
// an undefined weak symbol becomes dynamic.
bool _obx_elf_link_hash_fixup_symbol(obx_link_info* info, elf_link_hash_symbol* h);

// The same vector, or two ELF vectors of one architecture whose records
// share their relocs_compatible hook.
bool _obx_elf_relocs_compatible(const obx_target* input, const obx_target* output);

// Lays out .dynstr and puts the final offsets wherever its indices are held.
bool elf_finalize_dynstr(obx* output, obx_link_info* info);
// Walk step (data: the .dynstr builder).
bool elf_adjust_dynstr_offsets(obx_link_hash_symbol* h, void* data);
