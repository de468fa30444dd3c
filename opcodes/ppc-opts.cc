// Processor names (for -m, .machine and the disassembler's -M) and the
// self-check of the opcode tables.

#include <cstring>
#include <iterator>
#include <string>

#include "opcodes/ppc.h"

// Looked up from the first row, so the order is part of the interface.
const ppc_cpu_option ppc_opts[] = {
    {"403", cpu_ppc | cpu_403, 0},
    {"405", cpu_ppc | cpu_403 | cpu_405, 0},
    {"440", cpu_ppc | cpu_booke | cpu_440 | cpu_isel | cpu_machine_check, 0},
    {"464", cpu_ppc | cpu_booke | cpu_440 | cpu_isel | cpu_machine_check, 0},
    {"476", cpu_ppc | cpu_440 | cpu_power4 | cpu_isel | cpu_power5 | cpu_476, 0},
    {"601", cpu_ppc | cpu_601, 0},
    {"603", cpu_ppc, 0},
    {"604", cpu_ppc, 0},
    {"620", cpu_ppc | cpu_64, 0},
    {"7400", cpu_ppc | cpu_altivec, 0},
    {"7410", cpu_ppc | cpu_altivec, 0},
    {"7450", cpu_ppc | cpu_altivec, 0},
    {"7455", cpu_ppc | cpu_altivec, 0},
    {"750cl", cpu_ppc | cpu_paired_single, 0},
    {"a2", cpu_ppc | cpu_64 | cpu_power4 | cpu_isel | cpu_cache_lock | cpu_power5 | cpu_a2, 0},
    {"altivec", cpu_ppc, cpu_altivec | cpu_altivec2},
    {"any", 0, cpu_any},
    {"booke", cpu_ppc | cpu_booke, 0},
    {"booke32", cpu_ppc | cpu_booke, 0},
    {"cell", cpu_ppc | cpu_64 | cpu_altivec | cpu_power4 | cpu_cell, 0},
    {"com", cpu_common, 0},
    {"e300", cpu_ppc | cpu_e300, 0},
    {"e500", cpu_ppc | cpu_booke | cpu_spe | cpu_isel | cpu_efs | cpu_branch_lock | cpu_pmr | cpu_cache_lock | cpu_machine_check | cpu_e500, 0},
    {"e500mc", cpu_ppc | cpu_booke | cpu_isel | cpu_pmr | cpu_cache_lock | cpu_machine_check | cpu_e500mc, 0},
    {"e500mc64", cpu_ppc | cpu_64 | cpu_booke | cpu_power7 | cpu_isel | cpu_pmr | cpu_cache_lock | cpu_machine_check | cpu_power5 | cpu_power6 | cpu_e500mc, 0},
    {"e5500", cpu_ppc | cpu_64 | cpu_booke | cpu_power4 | cpu_power7 | cpu_isel | cpu_pmr | cpu_cache_lock | cpu_machine_check | cpu_power5 | cpu_power6 | cpu_e500mc, 0},
    {"e6500", cpu_ppc | cpu_64 | cpu_altivec | cpu_booke | cpu_power4 | cpu_power7 | cpu_isel | cpu_pmr | cpu_cache_lock | cpu_machine_check | cpu_power5 | cpu_power6 | cpu_e500mc | cpu_altivec2 | cpu_e6500, 0},
    {"e500x2", cpu_ppc | cpu_booke | cpu_spe | cpu_isel | cpu_efs | cpu_branch_lock | cpu_pmr | cpu_cache_lock | cpu_machine_check | cpu_e500, 0},
    {"efs", cpu_ppc | cpu_efs, 0},
    {"power4", cpu_ppc | cpu_64 | cpu_power4, 0},
    {"power5", cpu_ppc | cpu_64 | cpu_power4 | cpu_power5, 0},
    {"power6", cpu_ppc | cpu_64 | cpu_altivec | cpu_power4 | cpu_power5 | cpu_power6, 0},
    {"power7", cpu_ppc | cpu_64 | cpu_altivec | cpu_power4 | cpu_power7 | cpu_isel | cpu_power5 | cpu_power6 | cpu_vsx, 0},
    {"ppc", cpu_ppc, 0},
    {"ppc32", cpu_ppc, 0},
    {"ppc64", cpu_ppc | cpu_64, 0},
    {"ppc64bridge", cpu_ppc | cpu_64_bridge, 0},
    {"ppcps", cpu_ppc | cpu_paired_single, 0},
    {"pwr", cpu_power, 0},
    {"pwr2", cpu_power | cpu_power2, 0},
    {"pwr4", cpu_ppc | cpu_64 | cpu_power4, 0},
    {"pwr5", cpu_ppc | cpu_64 | cpu_power4 | cpu_power5, 0},
    {"pwr5x", cpu_ppc | cpu_64 | cpu_power4 | cpu_power5, 0},
    {"pwr6", cpu_ppc | cpu_64 | cpu_altivec | cpu_power4 | cpu_power5 | cpu_power6, 0},
    {"pwr7", cpu_ppc | cpu_64 | cpu_altivec | cpu_power4 | cpu_power7 | cpu_isel | cpu_power5 | cpu_power6 | cpu_vsx, 0},
    {"pwrx", cpu_power | cpu_power2, 0},
    {"spe", cpu_ppc | cpu_efs, cpu_spe},
    {"titan", cpu_ppc | cpu_booke | cpu_pmr | cpu_machine_check | cpu_titan, 0},
    {"vle", cpu_ppc | cpu_isel | cpu_vle, cpu_vle},
    {"vsx", cpu_ppc, cpu_vsx},
};
// Keeps the row count deliberate: adding or removing a name fails to compile until this number is
// changed too.
static_assert(std::size(ppc_opts) == 50);
const int ppc_num_opts = static_cast<int>(std::size(ppc_opts));

// Applies one option name to the flags gathered so far and returns the new flags, or 0 with
// *sticky untouched when the name is unknown. The caller keeps *sticky between calls, which lets
// extensions survive a later processor name: "altivec" then "power4" ends with the POWER4 flags
// plus both AltiVec bits.
ppc_cpu_t ppc_parse_cpu(ppc_cpu_t flags, ppc_cpu_t* sticky, const char* name) {
  for (const ppc_cpu_option& opt : ppc_opts) {
    // The whole name must match, including case.
    if (std::strcmp(opt.opt, name) != 0) continue;
    if (opt.sticky != 0) {
      *sticky |= opt.sticky;
      // An extension alone starts from its base processor; after a
      // processor option it only adds its own bits.
      if ((flags & ~*sticky) == 0) flags = opt.cpu;
    } else {
      // A processor replaces the earlier one completely; the extensions come back from *sticky on
      // return.
      flags = opt.cpu;
    }
    return flags | *sticky;
  }
  return 0;
}

namespace {

// The bits an operand can occupy in the instruction word.  A field that only
// its insertion function can place is found by inserting sample values.
uint64_t operand_field(const powerpc_operand& op) {
  // Widened to 64 bits before shifting, so high mask bits are not lost.
  if (op.shift >= 0) return uint64_t{op.bitm} << op.shift;
  // A negative shift moves the value down into its field: a bitm of 0x3c with shift -2 would
  // occupy 0xf.
  if (op.shift != PPC_OPSHIFT_INV) return uint64_t{op.bitm} >> -op.shift;
  // A fake operand claims no bits of its own, so it cannot count as overlapping the field it
  // repeats.
  if (op.insert == nullptr || (op.flags & PPC_OPERAND_FAKE) != 0) return 0;
  uint64_t field = 0;
  // Samples go into an empty word and the results are ORed together. Messages are dropped, since a
  // rejected sample matters only for the bits it sets.
  auto sample = [&](int64_t value) {
    const char* msg = nullptr;
    field |= op.insert(0, value, 0, &msg);
  };
  sample(-1);
  sample(op.bitm);
  // Small fields may map values irregularly or refuse some, as the VLE registers do, so every
  // value is tried.
  if (op.bitm <= 0xff) {
    for (int64_t v = 0; v <= op.bitm; ++v) sample(v);
  } else {
    // Trying every value of a wide field would be costly, so each mask bit is inserted alone to
    // show where it lands.
    for (int bit = 0; bit < 32; ++bit)
      if (op.bitm & (uint32_t{1} << bit)) sample(int64_t{1} << bit);
  }
  return field;
}

}  // namespace

// Returns one message per problem, or an empty vector for a consistent row.
std::vector<std::string> insn_validate_row(const powerpc_opcode& row) {
  std::vector<std::string> problems;
  if ((row.opcode & ~row.mask) != 0)
    problems.push_back(std::string("mask trims opcode bits for ") + row.name);
  // Starting from the mask makes an operand that covers a fixed opcode bit count as an overlap.
  // With mask 0xfc000000, a field of 0x03e00000 is free, and used then becomes 0xffe00000.
  uint64_t used = row.mask;
  // Index 0 ends the operand list; a full list has no terminator, so the array end is checked
  // first.
  for (const uint8_t* idx = row.operands; idx < std::end(row.operands) && *idx != 0; ++idx) {
    // Must come before the lookup below, which would otherwise read past the operand table.
    if (*idx >= num_powerpc_operands) {
      problems.push_back(std::string("operand index error for ") + row.name);
      continue;
    }
    const uint64_t field = operand_field(powerpc_operands[*idx]);
    if ((used & field) != 0)
      problems.push_back("operand " + std::to_string(*idx) + " overlap in " + row.name);
    // Added even after an overlap, so later operands are checked against this field as well.
    used |= field;
  }
  return problems;
}

// Runs the row check over both opcode tables and joins the messages in table order. An empty
// result means no row had a problem.
std::vector<std::string> insn_validate() {
  std::vector<std::string> problems;
  for (const auto* table : {&powerpc_opcodes[0], &vle_opcodes[0]}) {
    // The loop variable is a bare pointer without a length, so the count is chosen by comparing
    // addresses. A further table would need its own case here.
    const int count = table == powerpc_opcodes ? powerpc_num_opcodes : vle_num_opcodes;
    for (int i = 0; i < count; ++i) {
      std::vector<std::string> row_problems = insn_validate_row(table[i]);
      problems.insert(problems.end(), row_problems.begin(), row_problems.end());
    }
  }
  return problems;
}
