// Sections and subsections of the assembler.
//
// Interim: a section is the library section of the output, made on first
// use; subsections are only remembered.
#pragma once

#include <cstdint>
#include <cstdio>

struct obx_section;

extern obx_section* now_seg;
extern int now_subseg;

void subsegs_begin();
// Makes (on first use) and selects a section and subsection.
obx_section* subseg_new(const char* name, int subseg);
void subseg_set(obx_section* sec, int subseg);
void subsegs_finish();
void subsegs_print_statistics(FILE* file);
