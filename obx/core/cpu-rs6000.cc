// RS6000 (POWER) architecture records.
//
// The list starts with the default record "rs6000:6000". Only that original
// POWER machine may be combined with PowerPC files; the result is then the
// PowerPC record, since PowerPC is the wider instruction set.
#include "obx/core/archinfo.h"
#include "obx/obx.h"

namespace {

constexpr obx_arch_info rs6000_arch(uint64_t machine, const char* printable_name,
                                    bool is_default, const obx_arch_info* next) {
  return {
      .word_bits = 32,
      .address_bits = 32,
      .byte_bits = 8,
      .architecture = obx_arch_rs6000,
      .machine = machine,
      .arch_name = "rs6000",
      .printable_name = printable_name,
      .section_align_power = 3,
      .is_default = is_default,
      .compatible = rs6000_compatible,
      .scan = obx_default_scan,
      .fill = obx_arch_default_fill,
      .next = next,
  };
}

}  // namespace

const obx_arch_info* rs6000_compatible(const obx_arch_info* a, const obx_arch_info* b) {
  if (a->architecture != obx_arch_rs6000)
    obx_assert("/amiga/Morlane/tarvik/repo/obx/cpu-rs6000", __LINE__);
  switch (b->architecture) {
    case obx_arch_rs6000:
      return obx_default_compatible(a, b);
    case obx_arch_powerpc:
      return a->machine == 6000 ? b : nullptr;
    default:
      return nullptr;
  }
}

constexpr obx_arch_info obx_rs6000_arch[4] = {
    rs6000_arch(6000, "rs6000:6000", true, &obx_rs6000_arch[1]),
    rs6000_arch(6001, "rs6000:rs1", false, &obx_rs6000_arch[2]),
    rs6000_arch(6003, "rs6000:rsc", false, &obx_rs6000_arch[3]),
    rs6000_arch(6002, "rs6000:rs2", false, nullptr),
};
