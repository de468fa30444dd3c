// Format recognition and setting the format of an output.
#pragma once

#include "obx/obx.h"

bool obx_check_format(obx* abfd, obx_format format);
bool obx_check_format_matches(obx* abfd, obx_format format, char*** matching);
bool obx_set_format(obx* abfd, obx_format format);
const char* obx_format_string(obx_format format);
