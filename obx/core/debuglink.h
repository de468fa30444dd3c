// Separate debug files named by ".gnu_debuglink", and the library's stance
// on compressed sections: it recognises them but, built without a
// compression library, refuses to compress or decompress.
#pragma once

#include <cstdint>

#include "obx/obx.h"

// The running CRC-32 (IEEE 802.3) of a file read block by block; 0 before
// the first block.
uint32_t obx_calc_gnu_debuglink_crc32(uint32_t crc, const uint8_t* buf, obx_size_type len);

// The link's contents (host memory, beginning with the name) and its CRC,
// or none when the object has no usable link.
char* get_debug_link_info(obx* aobx, uint32_t* crc32_out);
bool separate_debug_file_exists(const char* name, uint32_t crc);
char* find_separate_debug_file(obx* aobx, const char* debug_file_directory);
// The path of the object's separate debug file (host memory), or none.
// Without a directory, "." is searched.
char* obx_follow_gnu_debuglink(obx* aobx, const char* dir);
obx_section* obx_create_gnu_debuglink_section(obx* aobx, const char* filename);
bool obx_fill_in_gnu_debuglink_section(obx* aobx, obx_section* sect, const char* filename);

// Reads a whole section into *ptr, or into a new host buffer stored there
// when *ptr is none.
bool obx_get_full_section_contents(obx* aobx, obx_section* section, uint8_t** ptr);
bool obx_is_section_compressed(obx* aobx, obx_section* section);
bool obx_init_section_decompress_status(obx* aobx, obx_section* section);
bool obx_init_section_compress_status(obx* aobx, obx_section* section);
bool obx_compress_section_contents(obx* aobx, obx_section* section, uint8_t* uncompressed_buffer,
                                   obx_size_type uncompressed_size);
