// The raw binary target vector. Recognition never picks it by itself
// (match priority 255); it answers only when named.
//
// Slots of the binary reader and writer hold generic stubs until that code is
// part of the library.
#include "obx/formats/plain-target.h"

constexpr obx_target binary_vec =
    obx_plain_vector("binary", obx_target_unknown_flavour, 0x2, 0x17b, 255, false);
