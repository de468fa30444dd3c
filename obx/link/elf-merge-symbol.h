// The rules by which an input's global or weak symbol meets what the ELF
// link table already holds under its name: objects win over shared
// objects, weak definitions never displace strong ones, visibilities merge
// to the most constraining, some shared-object symbols count as commons,
// and thread-local and ordinary symbols never mix.
#pragma once

#include <cstdint>

#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"

// Prepares the adding of sym under name: *psec and *pvalue are what the
// generic add-one-symbol then receives. *sym_hash is the entry found or
// made under the name. *skip: the symbol is not added at all; *override:
// its definition became a reference. The change flags come preset by the
// caller and say whether type and size changes pass silently.
// pold_weak and pold_alignment may be null. False on failure.
bool _obx_elf_merge_symbol(obx* aobx, obx_link_info* info, const char* name,
                           elf_internal_symbol* sym, obx_section** psec, obx_vma* pvalue,
                           bool* pold_weak, uint32_t* pold_alignment,
                           elf_link_hash_symbol** sym_hash, bool* skip, bool* override,
                           bool* type_change_ok, bool* size_change_ok);

// Merges the visibility of sym into h; a definition of a no-export input
// becomes hidden first.
void elf_merge_st_other(obx* aobx, elf_link_hash_symbol* h, elf_internal_symbol* sym,
                        bool definition, bool dynamic);
