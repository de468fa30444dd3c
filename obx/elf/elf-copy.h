// Carrying what ELF keeps beyond the generic records from one file to
// another when a file is copied section by section and symbol by symbol:
// program headers, section types and OS- or processor-specific flags,
// group membership, link order, entry sizes and the special section
// indices of symbols.
//
// Every operation does nothing (and succeeds) unless both descriptors are
// ELF ones.
#pragma once

#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

struct obx_link_info;

// Takes over the input's program headers when the output has no segment
// plan yet, then settles the groups of the input whose members were not
// all copied.
bool _obx_elf_copy_private_header_data(obx* iobx, obx* oobx);

// The segment plan of the output from the input's program headers: an exact
// copy when the sections kept their places, a rebuilt one otherwise.
bool copy_private_obx_data(obx* iobx, obx* oobx);

// One plan per input program header, holding the output sections of the
// input sections that lie in it.
bool copy_elf_program_header(obx* iobx, obx* oobx);

// A plan rebuilt for sections that moved.
bool rewrite_elf_program_header(obx* iobx, obx* oobx);

bool _obx_elf_init_private_section_data(obx* iobx, obx_section* isec, obx* oobx, obx_section* osec,
                                        obx_link_info* link);
bool _obx_elf_copy_private_section_data(obx* iobx, obx_section* isec, obx* oobx, obx_section* osec);

// Groups of iobx whose members were partly dropped: a copied member of a
// dropped group leaves the group, a dropped member shrinks a copied group
// by its word. discarded is the output section that marks dropped
// sections; null means sections without an output section.
bool _obx_elf_fixup_group_sections(obx* iobx, obx_section* discarded);

// Symbols in the absolute section that stand for one of the input's own
// table sections keep that meaning in the output.
bool _obx_elf_copy_private_symbol_data(obx* iobx, obx_symbol* isym, obx* oobx, obx_symbol* osym);
