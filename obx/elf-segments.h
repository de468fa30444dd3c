// Segment plans of executables, shared objects and core files.
#pragma once

#include "obx/elf-data.h"
#include "obx/obx.h"

struct obx_link_info;

// Bytes the program header table of an output needs: one header per
// segment the output's sections call for, plus the back end's own.
obx_size_type get_program_header_size(obx* abfd, obx_link_info* info);
