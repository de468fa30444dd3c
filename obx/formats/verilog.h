// Verilog hex memory images: the write-only "verilog" vector.
#pragma once

#include <cstdint>

#include "obx/formats/plain-io.h"
#include "obx/obx.h"
#include "obx/target.h"

// private_data of a Verilog output: the blocks to write, in address order.
struct verilog_data {
  obx_plain_block* head;
  obx_plain_block* tail;
};

void verilog_init();
bool verilog_mkobject(obx* aobx);
bool verilog_set_section_contents(obx* aobx, obx_section* section, const void* location,
                                  file_ptr offset, obx_size_type count);
bool verilog_write_object_contents(obx* aobx);
bool verilog_set_arch_mach(obx* aobx, uint32_t arch, uint64_t machine);
