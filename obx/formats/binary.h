// Raw binary: the "binary" vector.
#pragma once

#include <cstdint>

#include "obx/obx.h"
#include "obx/target.h"

const obx_target* binary_object_p(obx* aobx);
bool binary_mkobject(obx* aobx);
bool binary_get_section_contents(obx* aobx, obx_section* section, void* location, file_ptr offset,
                                 obx_size_type count);
int64_t binary_get_symtab_upper_bound(obx* aobx);
int64_t binary_canonicalize_symtab(obx* aobx, obx_symbol** alocation);
bool binary_set_section_contents(obx* aobx, obx_section* section, const void* location,
                                 file_ptr offset, obx_size_type count);
// "_binary_" + the file name + "_" + suffix, every character but ASCII
// letters and digits made '_'; in the descriptor's arena, or "" when it
// cannot be allocated.
const char* mangle_name(obx* aobx, const char* suffix);
