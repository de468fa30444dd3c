// The Intel hex target vector.
//
// Slots of the Intel hex reader and writer hold generic stubs until that code
// is part of the library; the format has no archives.
#include "obx/formats/plain-target.h"

constexpr obx_target ihex_vec = obx_plain_vector("ihex", obx_target_ihex_flavour, 0, 0x103, 0, true);
