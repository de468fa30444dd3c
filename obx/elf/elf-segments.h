// Segment plans of executables, shared objects and core files.
//
// An output that is loaded rather than linked groups its allocated sections
// into segments. The plan (a list of elf_segment_plan records on the file
// data) is made once, either here from the sections' addresses or by a
// copier from the program headers of its input; the layout then turns each
// plan into a program header and gives every section a file offset that
// agrees with its address modulo the segment's alignment, so that a loader
// can map the file page by page.
#pragma once

#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"

struct obx_link_info;

// Bytes the program header table of an output needs: one header per
// segment the output's sections call for, plus the back end's own.
obx_size_type get_program_header_size(obx* aobx, obx_link_info* info);

// The number of segments planned for the file.
uint32_t elf_segment_plan_count(const elf_file_data* tdata);

// Builds the plan when there is none yet.
bool _obx_elf_map_sections_to_segments(obx* aobx, obx_link_info* info);

// A PT_LOAD plan of sections[from..to); it holds the file and program
// headers when from is 0 and phdr is true. Null when memory runs out.
elf_segment_plan* make_mapping(obx* aobx, obx_section** sections, uint32_t from, uint32_t to,
                               bool phdr);

// A PT_DYNAMIC plan holding just the dynamic section.
elf_segment_plan* _obx_elf_make_dynamic_segment(obx* aobx, obx_section* dynsec);

// Drops excluded sections from every plan and unallocated ones from the
// PT_LOAD plans (with remove_empty_load, PT_LOAD plans left empty go too),
// then lets the back end adjust the plan.
bool elf_modify_segment_map(obx* aobx, obx_link_info* info, bool remove_empty_load);

// qsort order of sections within segments; both arguments point at section
// pointers.
int elf_sort_sections(const void* arg1, const void* arg2);

// The program header whose plan lists the section, or null.
elf_internal_program_header* _obx_elf_find_segment_containing_section(obx* aobx,
                                                                      obx_section* section);

// (vma - off) modulo the page size: how far off must move to agree with vma.
obx_vma vma_page_aligned_bias(obx_vma vma, ufile_ptr off, obx_vma maxpagesize);

// Writes one plan to standard error (after flushing standard output).
void print_segment_map(const elf_segment_plan* m);

// The program headers of the loaded segments and the file offsets of their
// sections; next_file_position ends up after the last of them.
bool assign_file_positions_for_load_sections(obx* aobx, obx_link_info* link);

// Offsets of the sections outside every segment, then the sizes of the
// segments that are not loaded.
bool assign_file_positions_for_non_load_sections(obx* aobx, obx_link_info* link);

// Writes the program header table right after the ELF header.
bool _obx_elf_write_program_headers(obx* aobx);
