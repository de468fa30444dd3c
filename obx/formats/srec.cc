// The Motorola S-record target vectors: "srec" and "symbolsrec", which
// differ only in their object recogniser and writer.
//
// Slots of the S-record reader and writer hold generic stubs until that code
// is part of the library; neither vector reads or writes archives.
#include "obx/formats/plain-target.h"

constexpr obx_target srec_vec =
    obx_plain_vector("srec", obx_target_srec_flavour, 0x1bf, 0x177, 0, true);
constexpr obx_target symbolsrec_vec =
    obx_plain_vector("symbolsrec", obx_target_srec_flavour, 0x1bf, 0x177, 0, true);
