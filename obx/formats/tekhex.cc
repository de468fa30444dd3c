// The Tektronix extended hex target vector.
//
// Slots of the Tektronix reader and writer hold generic stubs until that code
// is part of the library; the format has no archives.
#include "obx/formats/plain-target.h"

constexpr obx_target tekhex_vec =
    obx_plain_vector("tekhex", obx_target_tekhex_flavour, 0x1bf, 0x177, 0, true);
