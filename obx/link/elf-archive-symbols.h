// Adding the members of an archive that an ELF link needs, found through
// the archive's symbol index.
//
// A member is added when the index says it defines a name that is still
// undefined in the link; the scan repeats while the members it added
// brought new undefined names. A name that is only common in the link
// pulls a member in only when the member's own symbol table defines it as
// data: a member that merely has another common of it, or a function of
// that name, does not count. The archive_symbol_lookup hook of every ELF
// record (_obx_elf_archive_symbol_lookup) and the add-symbols slot are
// declared in obx/link.h.
#pragma once

#include "obx/archive/archive.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"

bool elf_link_add_archive_symbols(obx* archive, obx_link_info* info);

// Whether the member at the entry's offset defines the entry's name as
// global data (and was not added in this scan already).
bool elf_link_is_defined_archive_symbol(obx* archive, const obx_archive_symbol* entry);

// A global (or OS- or processor-specific binding) data symbol that is
// defined, not common, and in no reserved section index below SHN_ABS.
bool is_global_data_symbol_definition(obx* aobx, const elf_internal_symbol* sym);
