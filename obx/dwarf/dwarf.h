// The debug-information readers that map an address to a source line:
// DWARF 1 (".debug" and ".line"), DWARF 2-4 (dwarf2.h) and stabs (".stab"
// and ".stabstr"). The ELF layer's nearest-line operation tries them in
// that order before it falls back to the symbol table.
#pragma once

#include "obx/dwarf/dwarf2.h"
#include "obx/obx.h"

// The address looked up is offset plus the section's address. True when a
// line or a function was found; outputs are cleared first. The reader's
// state for the file is kept in *pinfo, which the file's format owns; only
// ELF files carry DWARF 1.
bool _obx_dwarf1_find_nearest_line(obx* aobx, obx_section* section, obx_symbol** symbols,
                                   obx_vma offset, const char** filename_ptr,
                                   const char** functionname_ptr, unsigned* linenumber_ptr,
                                   void** pinfo);

// False only when the sections cannot be read or relocated; *pfound tells
// whether an answer was produced. *pinfo is the object's stabs index, made
// on the first call (null before it).
bool _obx_stab_section_find_nearest_line(obx* aobx, obx_symbol** symbols, obx_section* section,
                                         obx_vma offset, bool* pfound, const char** pfilename,
                                         const char** pfnname, unsigned* pline, void** pinfo);
