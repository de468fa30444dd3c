// Sections and subsections. Each (section, subsection) pair has its own
// fragment chain; a section's chains are kept in ascending subsection
// order, so all of subsection 0 comes before all of subsection 1 whatever
// the order of the source. The assembler's data of a section
// (asm_section_info) hangs on the library section's user pointer.
#pragma once

#include <cstdio>

#include "vemra/records.h"

extern obx_section* now_seg;
extern int now_subseg;
extern asm_frchain* frchain_now;
// The object stack of the chain records and the sections' records.
extern struct obstack frchains;
// frag_now before the first section is chosen.
extern asm_frag dummy_frag;

// The section's assembler data, or null when the assembler never used it.
asm_section_info* asm_section_info_of(obx_section* section);

void subsegs_begin();
void subseg_change(obx_section* section, int subsection);
void subseg_set_rest(obx_section* section, int subsection);
obx_section* subseg_get(const char* name, int force_new);
obx_section* subseg_new(const char* name, int subsection);
obx_section* subseg_force_new(const char* name, int subsection);
void subseg_set(obx_section* section, int subsection);
asm_symbol* section_symbol(obx_section* section);
int subseg_text_p(obx_section* section);
int seg_not_empty_p(obx_section* section);
// Ends every chain with an alignment and an empty fill, before writing.
void subsegs_finish();
void subsegs_print_statistics(FILE* file);
