// Writing edited .eh_frame sections, and the .eh_frame_hdr section with
// its sorted table of FDEs.
//
// The linker client makes the .eh_frame_hdr section and gives it to the
// table's eh_info; sizing decides whether it stays and whether it gets a
// search table, the discarding pass gives it its size, and the final link
// writes it after every .eh_frame section was written, since the table
// collects what those writes found.
#pragma once

#include <cstdint>

#include "obx/link.h"
#include "obx/link/eh-frame.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"

// The header bytes: version, the .eh_frame pointer's encoding, the FDE
// count's and the table's encodings (or omitted), the pointer.
constexpr uint32_t eh_frame_hdr_header_size = 8;

// Writes one input .eh_frame section whose relocated contents are given.
bool _obx_elf_write_section_eh_frame(obx* output, obx_link_info* info, obx_section* sec,
                                     uint8_t* contents);
// An absolute encoding gets the width of the pointer size first; then the
// pc-relative bit.
uint8_t make_pc_relative(uint8_t encoding, uint32_t ptr_size);
// Whether the output has an .eh_frame that any input gives more than 8
// bytes.
bool _obx_elf_eh_frame_present(obx_link_info* info);
bool _obx_elf_maybe_strip_eh_frame_hdr(obx_link_info* info);
bool _obx_elf_discard_section_eh_frame_hdr(obx* output, obx_link_info* info);
bool _obx_elf_write_section_eh_frame_hdr(obx* output, obx_link_info* info);
// Orders search-table pairs by initial location, unsigned.
int vma_compare(const void* a, const void* b);
