// Operand placement and row lookup shared by the disassembler and the tests:
// the table-driven half of encoding, without the assembler's range checks,
// expression reading or fix-ups.

#include <iterator>

#include "opcodes/ppc.h"

// Moves operand values in and out of instruction words using the operand table, and finds opcode
// rows by mnemonic. ppc_encode starts from a row's fixed pattern and passes the word through
// ppc_encode_operand once per operand it places; ppc_decode_operand does the reverse for one
// field. Plain fields are ORed in, so their bits must still be zero beforehand. Values are cut to
// the field's mask without an error; messages come only from an operand's own insert function.
uint64_t ppc_encode_operand(uint64_t insn, const powerpc_operand* op, int64_t value,
                            ppc_cpu_t cpu, const char** errmsg) {
  if (op->insert != nullptr) {
    const char* msg = nullptr;
    insn = op->insert(insn, value, cpu, &msg);
    if (msg != nullptr && errmsg != nullptr) *errmsg = msg;
    return insn;
  }
  const uint64_t bits = static_cast<uint64_t>(value) & op->bitm;
  if (op->shift >= 0) return insn | (bits << op->shift);
  // A negative shift means the field's value sits higher than its place in the word; the sentinel
  // is excluded first so that it is never used as a shift count.
  if (op->shift != PPC_OPSHIFT_INV) return insn | (bits >> -op->shift);
  return insn;
}

int64_t ppc_decode_operand(uint64_t insn, const powerpc_operand* op, ppc_cpu_t cpu,
                           int* invalid) {
  if (op->extract != nullptr) return op->extract(insn, cpu, invalid);
  uint64_t value;
  if (op->shift >= 0)
    value = (insn >> op->shift) & op->bitm;
  else if (op->shift != PPC_OPSHIFT_INV)
    value = (insn << -op->shift) & op->bitm;
  else
    value = 0;
  // A zero mask has no top bit, and __builtin_clzll(0) is undefined, hence the second test.
  if ((op->flags & PPC_OPERAND_SIGNED) != 0 && op->bitm != 0) {
    const uint64_t top = uint64_t{1} << (63 - __builtin_clzll(op->bitm));
    // Sign-extends from the mask's highest bit: with mask 0xffff, top is 0x8000, and 0xfffe
    // becomes 0x7ffe - 0x8000 = -2.
    return static_cast<int64_t>(value ^ top) - static_cast<int64_t>(top);
  }
  return static_cast<int64_t>(value);
}

// Scans both tables in full and keeps table order, main rows before VLE rows; an unknown name
// gives an empty vector.
std::vector<const powerpc_opcode*> ppc_find_rows(std::string_view name) {
  std::vector<const powerpc_opcode*> rows;
  for (int i = 0; i < powerpc_num_opcodes; ++i)
    if (name == powerpc_opcodes[i].name) rows.push_back(&powerpc_opcodes[i]);
  for (int i = 0; i < vle_num_opcodes; ++i)
    if (name == vle_opcodes[i].name) rows.push_back(&vle_opcodes[i]);
  return rows;
}

// When several rows are active for cpu, the earliest in table order wins; the result is null if
// none is.
const powerpc_opcode* ppc_find_active_row(std::string_view name, ppc_cpu_t cpu) {
  for (const powerpc_opcode* row : ppc_find_rows(name))
    if (ppc_row_active(*row, cpu)) return row;
  return nullptr;
}

uint64_t ppc_encode(const powerpc_opcode& row, const std::vector<int64_t>& values,
                    ppc_cpu_t cpu, const char** errmsg) {
  // Cleared once here, since operands only write it on error; with several errors the last message
  // remains.
  if (errmsg != nullptr) *errmsg = nullptr;
  size_t expected = 0;
  // Operand index 0 ends the list, and the bound covers a row that fills the whole array.
  for (const uint8_t* idx = row.operands; idx < std::end(row.operands) && *idx != 0; ++idx)
    if ((powerpc_operands[*idx].flags & PPC_OPERAND_FAKE) == 0) ++expected;
  // Optional operands are dropped all together or not at all: three operands, one optional, with
  // two values given leaves both values to the required ones.
  const bool skip_optional = values.size() < expected;

  uint64_t insn = row.opcode;
  size_t next_value = 0;
  int pending_next = 0;
  for (const uint8_t* idx = row.operands; idx < std::end(row.operands) && *idx != 0; ++idx) {
    int index = *idx;
    if (pending_next != 0) {
      // The replacement takes the place of this slot's own index, so the slot is still consumed.
      index = pending_next;
      pending_next = 0;
    }
    const powerpc_operand* op = &powerpc_operands[index];
    if ((op->flags & PPC_OPERAND_FAKE) != 0) {
      // Fake operands use up no caller value, but an insert function still runs on the word built
      // so far.
      insn = ppc_encode_operand(insn, op, 0, cpu, errmsg);
      continue;
    }
    if (skip_optional && (op->flags & PPC_OPERAND_OPTIONAL) != 0) {
      // Without an insert function the field simply stays zero; with one, 0 may still have to be
      // turned into bits.
      if (op->insert != nullptr) insn = ppc_encode_operand(insn, op, 0, cpu, errmsg);
      if ((op->flags & PPC_OPERAND_NEXT) != 0) pending_next = index + 1;
      continue;
    }
    // Missing values are encoded as 0, and surplus ones are ignored.
    const int64_t value = next_value < values.size() ? values[next_value] : 0;
    ++next_value;
    insn = ppc_encode_operand(insn, op, value, cpu, errmsg);
  }
  return insn;
}
