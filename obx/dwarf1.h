// Line lookup in DWARF version 1 (".debug" and ".line") and in stabs
// (".stab" and ".stabstr"): the two readers the ELF nearest-line operation
// tries before and after the DWARF 2-4 reader.
#pragma once

#include "obx/obx.h"

// The address looked up is offset plus the section's address. True when a
// line or a function was found; the file is the unit's name.
bool _obx_dwarf1_find_nearest_line(obx* abfd, obx_section* section, obx_symbol** symbols,
                                   obx_vma offset, const char** filename,
                                   const char** functionname, unsigned* linenumber);

// False only when the sections cannot be read or relocated; *found tells
// whether an answer was produced. *pinfo is the object's index, made on the
// first call (null before it).
bool _obx_stab_section_find_nearest_line(obx* abfd, obx_symbol** symbols, obx_section* section,
                                         obx_vma offset, bool* found, const char** filename,
                                         const char** functionname, unsigned* line,
                                         void** pinfo);
