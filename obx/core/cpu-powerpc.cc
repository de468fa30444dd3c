// PowerPC architecture records.
//
// One record per processor variant that the assembler and the ELF readers
// can name. The list starts with the default record "powerpc:common", which
// a machine number of 0 selects. A PowerPC file may be combined with an RS6000
// file only when the latter is for the original POWER machine (6000).
#include "obx/core/archinfo.h"
#include "obx/obx.h"

namespace {

// Builds one record, filling in what all PowerPC variants share, so a table entry states only its
// sizes, machine number, name, default flag and successor. Being constexpr, it lets the table be a
// compile-time constant.
constexpr obx_arch_info powerpc_arch(int32_t word_bits, int32_t address_bits, uint64_t machine,
                                     const char* printable_name, bool is_default,
                                     const obx_arch_info* next) {
  return {
      .word_bits = word_bits,
      .address_bits = address_bits,
      .byte_bits = 8,
      .architecture = obx_arch_powerpc,
      .machine = machine,
      .arch_name = "powerpc",
      .printable_name = printable_name,
      .section_align_power = 3,
      .is_default = is_default,
      .compatible = powerpc_compatible,
      .scan = obx_default_scan,
      .fill = obx_arch_default_fill,
      .next = next,
  };
}

}  // namespace

// Returns the record that describes the combination of `a` and `b`, or null when they cannot be
// combined. `a` must be a PowerPC record; `b` may be of any architecture and decides which rule
// applies.
const obx_arch_info* powerpc_compatible(const obx_arch_info* a, const obx_arch_info* b) {
  if (a->architecture != obx_arch_powerpc)
    obx_assert("/amiga/Morlane/tarvik/repo/obx/cpu-powerpc", __LINE__);
  switch (b->architecture) {
    case obx_arch_powerpc:
      return obx_default_compatible(a, b);
    case obx_arch_rs6000:
      // The result is the PowerPC side, here `a`. `rs6000_compatible` returns its `b` for the same
      // pair, so both orders agree: machine 6000 gives the PowerPC record, while 6001 gives null.
      return b->machine == 6000 ? a : nullptr;
    default:
      return nullptr;
  }
}

// Each entry points to the one after it and the last holds null, so the array can be walked as a
// list. The links are written as indexes: inserting an entry means raising the size and
// renumbering each later link, or the walk would skip or repeat records. Exactly one entry, the
// first, is marked default.
constexpr obx_arch_info obx_powerpc_archs[22] = {
    powerpc_arch(32, 32, 32, "powerpc:common", true, &obx_powerpc_archs[1]),
    powerpc_arch(64, 64, 64, "powerpc:common64", false, &obx_powerpc_archs[2]),
    powerpc_arch(32, 32, 603, "powerpc:603", false, &obx_powerpc_archs[3]),
    powerpc_arch(32, 32, 6031, "powerpc:EC603e", false, &obx_powerpc_archs[4]),
    powerpc_arch(32, 32, 604, "powerpc:604", false, &obx_powerpc_archs[5]),
    powerpc_arch(32, 32, 403, "powerpc:403", false, &obx_powerpc_archs[6]),
    powerpc_arch(32, 32, 601, "powerpc:601", false, &obx_powerpc_archs[7]),
    powerpc_arch(64, 64, 620, "powerpc:620", false, &obx_powerpc_archs[8]),
    powerpc_arch(64, 64, 630, "powerpc:630", false, &obx_powerpc_archs[9]),
    powerpc_arch(64, 64, 35, "powerpc:a35", false, &obx_powerpc_archs[10]),
    powerpc_arch(64, 64, 642, "powerpc:rs64ii", false, &obx_powerpc_archs[11]),
    powerpc_arch(64, 64, 643, "powerpc:rs64iii", false, &obx_powerpc_archs[12]),
    powerpc_arch(32, 32, 7400, "powerpc:7400", false, &obx_powerpc_archs[13]),
    powerpc_arch(32, 32, 500, "powerpc:e500", false, &obx_powerpc_archs[14]),
    powerpc_arch(32, 32, 5001, "powerpc:e500mc", false, &obx_powerpc_archs[15]),
    powerpc_arch(64, 64, 5005, "powerpc:e500mc64", false, &obx_powerpc_archs[16]),
    powerpc_arch(32, 32, 860, "powerpc:MPC8XX", false, &obx_powerpc_archs[17]),
    powerpc_arch(32, 32, 750, "powerpc:750", false, &obx_powerpc_archs[18]),
    powerpc_arch(32, 32, 83, "powerpc:titan", false, &obx_powerpc_archs[19]),
    powerpc_arch(16, 32, 84, "powerpc:vle", false, &obx_powerpc_archs[20]),
    powerpc_arch(64, 64, 5006, "powerpc:e5500", false, &obx_powerpc_archs[21]),
    powerpc_arch(64, 64, 5007, "powerpc:e6500", false, nullptr),
};
