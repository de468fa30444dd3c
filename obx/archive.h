// Archive records shared between the archive reader and the generic I/O
// layer.
#pragma once

#include <cstdint>

#include "obx/obx.h"

// Hung on every member descriptor as its member_data. The I/O layer needs
// only the data length, since reads on a member must stop at its end; the
// archive reader extends the record with the header copy and the name.
struct obx_archive_member_data {
  obx_size_type parsed_size;
};
