// Relocation cursors, and the pass that drops the stabs and call-frame
// entries of discarded code.
//
// Garbage collection, .eh_frame parsing and the editing passes all walk the
// relocations of one input section together with the symbols of its input.
// They share a cursor that lives on the caller's stack: its symbol half (the
// input's local symbols and link symbols) and its relocation half (one
// section's relocations) are set up and released in pairs. What a cursor
// holds is either the cache the input or section already keeps, which it
// never frees, or memory read for it, which its release frees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"

struct elf_reloc_cursor {
  elf_internal_reloc* relocs;
  // The relocation being looked at.
  elf_internal_reloc* current;
  // One past the last relocation.
  elf_internal_reloc* end;
  // Null when the input has none.
  elf_internal_symbol* local_symbols;
  obx* input;
  size_t local_symbol_count;
  // Symbol index of the first global symbol; 0 in a mixed table.
  size_t global_offset;
  // Indexed by symbol index - global_offset.
  elf_link_hash_symbol** symbol_links;
  // Takes the symbol index out of a relocation's info.
  int32_t symbol_shift;
  // Locals and globals are mixed: then every symbol counts as local by
  // index and only its binding tells.
  bool mixed_symbol_table;
};
static_assert(sizeof(elf_reloc_cursor) == 72);

bool init_reloc_cookie(elf_reloc_cursor* cursor, obx_link_info* info, obx* input);
void fini_reloc_cookie(elf_reloc_cursor* cursor, obx* input);
bool init_reloc_cookie_rels(elf_reloc_cursor* cursor, obx_link_info* info, obx* input,
                            obx_section* section);
void fini_reloc_cookie_rels(elf_reloc_cursor* cursor, obx_section* section);
bool init_reloc_cookie_for_section(elf_reloc_cursor* cursor, obx_link_info* info,
                                   obx_section* section);
void fini_reloc_cookie_for_section(elf_reloc_cursor* cursor, obx_section* section);

// The symbol index of a relocation.
inline uint64_t elf_cursor_symbol_index(const elf_reloc_cursor* cursor,
                                        const elf_internal_reloc* rel) {
  return rel->r_info >> cursor->symbol_shift;
}

// The local symbol a symbol index names, or null when it names a global
// one. Below the first global of a table that keeps locals first every
// index is the local symbol of that index whatever its binding; only in a
// mixed table does the binding decide.
elf_internal_symbol* elf_cursor_local_symbol(const elf_reloc_cursor* cursor, uint64_t index);

// The link symbol of a global symbol index, links not followed; null when
// the input has none for it (a local-binding symbol past the first global,
// which adding passes over, or an index beyond the symbol table).
elf_link_hash_symbol* elf_cursor_link_symbol(const elf_reloc_cursor* cursor, uint64_t index);

// Follows indirect and warning links.
elf_link_hash_symbol* elf_follow_link_symbol(elf_link_hash_symbol* h);

// Whether an input section was thrown out of the link: its output section
// is the absolute section, and it is neither merged nor kept for its
// symbols only.
bool elf_section_discarded(const obx_section* section);

// Whether the relocation at offset of the cursor's section refers to a
// discarded definition. Offsets are asked in increasing order; the cursor
// stays where it found the last one. cursor is an elf_reloc_cursor.
bool obx_elf_reloc_symbol_deleted_p(obx_vma offset, void* cursor);

// Drops the stabs and .eh_frame entries of discarded code; true when
// anything was removed, false when nothing changed or on failure.
bool obx_elf_discard_info(obx* output, obx_link_info* info);
