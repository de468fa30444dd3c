// Intel hex: the "ihex" vector.
#pragma once

#include <cstdint>

#include "obx/formats/plain-io.h"
#include "obx/obx.h"
#include "obx/target.h"

// private_data of an Intel hex descriptor: the blocks to write, in address
// order.
struct ihex_data {
  // Lowest address first; null while nothing is queued.
  obx_plain_block* head;
  obx_plain_block* tail;
};

void ihex_init();
bool ihex_mkobject(obx* aobx);
const obx_target* ihex_object_p(obx* aobx);
// Expects a fresh ihex_data and no sections; ihex_object_p undoes what it made if it fails.
bool ihex_scan(obx* aobx);
// contents must have room for section->size bytes, and may be partly filled when this fails.
bool ihex_read_section(obx* aobx, obx_section* section, uint8_t* contents);
bool ihex_get_section_contents(obx* aobx, obx_section* section, void* location, file_ptr offset,
                               obx_size_type count);
bool ihex_set_section_contents(obx* aobx, obx_section* section, const void* location,
                               file_ptr offset, obx_size_type count);
// data may be null when count is 0.
bool ihex_write_record(obx* aobx, unsigned count, unsigned address, unsigned type,
                       const uint8_t* data);
bool ihex_write_object_contents(obx* aobx);
bool ihex_set_arch_mach(obx* aobx, uint32_t arch, uint64_t machine);
