// The PowerPC disassembler.
//
// A word is decoded by the first row of its primary opcode (or VLE segment)
// whose pattern matches, whose processors meet the dialect, and for which no
// extraction function calls the word invalid.  The tables put specific rows
// (extended mnemonics) before the general ones, so the first match is the
// most readable spelling.

#include "opcodes/ppc-dis.h"

#include <libintl.h>

#include <cstring>
#include <iterator>
#include <new>
#include <string>

// Setup builds per-opcode index arrays and stores a dialect; each print call then reads bytes,
// looks up a table row and prints its operands. disassemble_init_powerpc must run before any
// lookup, because the zero-filled indices make every range empty until then. The index arrays are
// shared by all contexts, while the dialect lives in the context's private_data, or in one
// file-wide fallback when that is null. The big- and little-endian entry points use the stored
// dialect, whereas the rs6000 one passes a fixed dialect and needs only the indices.
#define _(s) dgettext("opcodes", s)

uint16_t powerpc_opcd_indices[65];
uint16_t vle_opcd_indices[33];

namespace {

// Indexed by the low two bits of a condition register bit number.
constexpr const char* cbnames[4] = {"lt", "gt", "eq", "so"};

constexpr unsigned primary_of(uint64_t word) { return (word >> 26) & 0x3f; }

// VLE rows are grouped by the six bits at the top of the instruction, in
// pairs; a 16-bit instruction's top six bits are at 10 within its halfword.
constexpr unsigned vle_segment_of_row(const powerpc_opcode& row) {
  // This key must agree with the one lookup_vle takes from the word. The 16-bit row 0x0443 gives 1
  // / 2 = 0, and a word starting 0x18 gives 6 / 2 = 3.
  const uint64_t top = row.mask > 0xffff ? row.opcode >> 26 : row.opcode >> 10;
  return static_cast<unsigned>(top & 0x3f) / 2;
}

constexpr bool is_vle16(const powerpc_opcode& row) { return row.mask <= 0xffff; }

// index[k] is the first row whose key is k or more and index[n] the row
// count, so the rows of key k are [index[k], index[k+1]), empty when none.
template <typename Key>
void build_indices(uint16_t* index, unsigned n, const powerpc_opcode* rows, int count, Key key) {
  // The row cursor never moves back, so the rows must be sorted by ascending key. Row keys 2, 2, 4
  // give index[2] = 0, index[3] = index[4] = 2 and index[5] = 3.
  int i = 0;
  for (unsigned k = 0; k <= n; ++k) {
    while (i < count && key(rows[i]) < k) ++i;
    // The row count must fit in 16 bits.
    index[k] = static_cast<uint16_t>(i);
  }
}

bool operands_valid(const powerpc_opcode& row, uint64_t insn, ppc_cpu_t dialect) {
  // A full operand array has no terminating zero, so the end of the array is tested before the
  // element is read.
  for (const uint8_t* idx = row.operands; idx < std::end(row.operands) && *idx != 0; ++idx) {
    const powerpc_operand& op = powerpc_operands[*idx];
    if (op.extract == nullptr) continue;
    int invalid = 0;
    // Only the invalid flag matters here; the extracted value is dropped and decoded again when
    // printing.
    op.extract(insn, dialect, &invalid);
    if (invalid) return false;
  }
  return true;
}

const powerpc_opcode* scan_powerpc(uint64_t insn, ppc_cpu_t dialect, bool check_dialect) {
  const unsigned op = primary_of(insn);
  for (unsigned i = powerpc_opcd_indices[op]; i < powerpc_opcd_indices[op + 1]; ++i) {
    const powerpc_opcode& row = powerpc_opcodes[i];
    if ((insn & row.mask) != row.opcode) continue;
    // Skipped on the cpu_any retry, where a row of any processor may match.
    if (check_dialect && !ppc_row_active(row, dialect)) continue;
    if (!operands_valid(row, insn, dialect)) continue;
    return &row;
  }
  return nullptr;
}

// Used by contexts whose private_data is null, for instance when the allocation failed, so those
// contexts share one value.
ppc_cpu_t fallback_dialect;

ppc_cpu_t* dialect_slot(disassembly_context* ctx) {
  return ctx->private_data != nullptr ? static_cast<ppc_cpu_t*>(ctx->private_data) : &fallback_dialect;
}

// Optional operands are left out only all together, and only when each of
// them holds its default.
bool skip_optional_operands(const uint8_t* opindex, const uint8_t* end, uint64_t insn, ppc_cpu_t dialect) {
  for (; opindex < end && *opindex != 0; ++opindex) {
    const powerpc_operand& op = powerpc_operands[*opindex];
    // One operand with this flag keeps all the optional operands in the output.
    if ((op.flags & PPC_OPERAND_NEXT) != 0) return false;
    if ((op.flags & PPC_OPERAND_OPTIONAL) != 0) {
      int invalid = 0;
      // A default is recognised by decoding to 0: cmpwi on cr0 drops the field, while cr1 is
      // printed.
      if (ppc_decode_operand(insn, &op, dialect, &invalid) != 0) return false;
    }
  }
  return true;
}

void print_operand(disassembly_context* ctx, const powerpc_operand& op, int64_t value, uint64_t addr,
                   ppc_cpu_t dialect) {
  auto out = [ctx](const char* format, auto... args) { ctx->fprintf_func(ctx->stream, format, args...); };
  const bool cr_names = (dialect & (cpu_ppc | cpu_vle)) != 0;
  const long v = static_cast<long>(value);
  // A GPR_0 operand of value 0 falls past this test and prints as a plain number, as in "lwz
  // r3,8(0)".
  if ((op.flags & PPC_OPERAND_GPR) != 0 || ((op.flags & PPC_OPERAND_GPR_0) != 0 && value != 0))
    out("r%ld", v);
  else if ((op.flags & PPC_OPERAND_FPR) != 0)
    out("f%ld", v);
  else if ((op.flags & PPC_OPERAND_VR) != 0)
    out("v%ld", v);
  else if ((op.flags & PPC_OPERAND_VSR) != 0)
    out("vs%ld", v);
  else if ((op.flags & PPC_OPERAND_RELATIVE) != 0)
    ctx->print_address(addr + static_cast<uint64_t>(value), ctx);
  else if ((op.flags & PPC_OPERAND_ABSOLUTE) != 0)
    ctx->print_address(static_cast<uint64_t>(value), ctx);
  else if ((op.flags & PPC_OPERAND_FSL) != 0)
    out("fsl%ld", v);
  else if ((op.flags & PPC_OPERAND_FCR) != 0)
    out("fcr%ld", v);
  else if ((op.flags & PPC_OPERAND_UDI) != 0)
    out("%ld", v);
  else if ((op.flags & PPC_OPERAND_CR_REG) != 0 && cr_names)
    out("cr%ld", v);
  else if ((op.flags & PPC_OPERAND_CR_BIT) != 0 && cr_names) {
    // Bit 6 is field 1, condition 2, and prints "4*cr1+eq"; bit 2 is in field 0 and prints just
    // "eq".
    const int cr = static_cast<int>(value >> 2);
    if (cr != 0) out("4*cr%d+", cr);
    out("%s", cbnames[value & 3]);
  } else {
    out("%d", static_cast<int>(value));
  }
}

int print_insn_powerpc(uint64_t addr, disassembly_context* ctx, bool big_endian, ppc_cpu_t dialect) {
  uint8_t buf[4];
  unsigned len = 4;
  int status = ctx->read_memory(addr, buf, 4, ctx);
  // The last instruction of a VLE section may be a lone halfword, so a failed four-byte read is
  // tried again with two.
  if (status != 0 && (dialect & cpu_vle) != 0) {
    len = 2;
    status = ctx->read_memory(addr, buf, 2, ctx);
  }
  if (status != 0) {
    ctx->memory_error(status, addr, ctx);
    return -1;
  }
  // A lone halfword goes in the upper half, where the lookups expect the opcode: bytes 04 43 in
  // big-endian order become 0x04430000.
  uint64_t insn;
  if (len == 4)
    insn = big_endian ? (uint64_t{buf[0]} << 24) | (uint64_t{buf[1]} << 16) | (uint64_t{buf[2]} << 8) | buf[3]
                      : (uint64_t{buf[3]} << 24) | (uint64_t{buf[2]} << 16) | (uint64_t{buf[1]} << 8) | buf[0];
  else
    insn = (big_endian ? (uint64_t{buf[0]} << 8) | buf[1] : (uint64_t{buf[1]} << 8) | buf[0]) << 16;

  const powerpc_opcode* row = nullptr;
  // VLE rows take precedence; the ordinary table is searched only when none of them matches.
  if ((dialect & cpu_vle) != 0) row = lookup_vle(insn, dialect);
  if (row == nullptr) row = lookup_powerpc(insn, dialect);
  // Two bytes read can only be a 16-bit VLE instruction.
  if (row != nullptr && len == 2 && !((dialect & cpu_vle) != 0 && is_vle16(*row))) row = nullptr;
  if (row == nullptr) {
    ctx->fprintf_func(ctx->stream, ".long 0x%lx", static_cast<unsigned long>(insn));
    return 4;
  }

  const bool half = (dialect & cpu_vle) != 0 && is_vle16(*row);
  // Operand extraction needs the same right-aligned halfword that lookup_vle matched, so
  // 0x04430443 becomes 0x0443.
  if (half) insn >>= 16;

  if (row->operands[0] != 0)
    ctx->fprintf_func(ctx->stream, "%-7s ", row->name);
  else
    ctx->fprintf_func(ctx->stream, "%s", row->name);

  const uint8_t* const end = std::end(row->operands);
  bool need_comma = false;
  bool need_paren = false;
  // -1 means undecided. The first optional operand settles the choice, and later ones follow it so
  // that they are dropped or kept together.
  int skip_optional = -1;
  for (const uint8_t* idx = row->operands; idx < end && *idx != 0; ++idx) {
    const powerpc_operand& op = powerpc_operands[*idx];
    // Fake operands print nothing, but their extraction functions have already had a say in
    // choosing the row.
    if ((op.flags & PPC_OPERAND_FAKE) != 0) continue;
    if ((op.flags & PPC_OPERAND_OPTIONAL) != 0) {
      if (skip_optional < 0) skip_optional = skip_optional_operands(idx, end, insn, dialect) ? 1 : 0;
      if (skip_optional) continue;
    }
    int invalid = 0;
    const int64_t value = ppc_decode_operand(insn, &op, dialect, &invalid);
    // An operand flagged PARENS makes the next one open a parenthesis in place of the comma. For
    // "lwz r3,8(r4)", the 8 carries the flag and r4 is wrapped.
    if (need_comma && !need_paren) ctx->fprintf_func(ctx->stream, ",");
    if (need_paren) ctx->fprintf_func(ctx->stream, "(");
    print_operand(ctx, op, value, addr, dialect);
    if (need_paren) {
      ctx->fprintf_func(ctx->stream, ")");
      need_paren = false;
    }
    if ((op.flags & PPC_OPERAND_PARENS) != 0) need_paren = true;
    need_comma = true;
  }
  return half ? 2 : 4;
}

}  // namespace

const powerpc_opcode* lookup_powerpc(uint64_t insn, ppc_cpu_t dialect) {
  if (const powerpc_opcode* row = scan_powerpc(insn, dialect, true)) return row;
  // The retry comes second so that a row of the selected dialect wins over one from another
  // processor. All dialect bits are set so that the extraction functions see every processor
  // enabled.
  if ((dialect & cpu_any) != 0) return scan_powerpc(insn, ~ppc_cpu_t{0}, false);
  return nullptr;
}

const powerpc_opcode* lookup_vle(uint64_t insn, ppc_cpu_t dialect) {
  const unsigned seg = primary_of(insn) / 2;
  for (unsigned i = vle_opcd_indices[seg]; i < vle_opcd_indices[seg + 1]; ++i) {
    const powerpc_opcode& row = vle_opcodes[i];
    // A 16-bit row is compared with the upper halfword alone, since the lower one belongs to the
    // next instruction. VLE rows are not filtered by processor flags.
    const uint64_t word = is_vle16(row) ? insn >> 16 : insn;
    if ((word & row.mask) != row.opcode) continue;
    if (!operands_valid(row, word, dialect)) continue;
    return &row;
  }
  return nullptr;
}

void disassemble_init_powerpc(disassembly_context* ctx) {
  build_indices(powerpc_opcd_indices, 64, powerpc_opcodes, powerpc_num_opcodes,
                [](const powerpc_opcode& row) { return primary_of(row.opcode); });
  build_indices(vle_opcd_indices, 32, vle_opcodes, vle_num_opcodes, vle_segment_of_row);
  // Other architectures get the indices but no stored dialect.
  if (ctx->arch == obx_arch_powerpc) powerpc_init_dialect(ctx);
}

void powerpc_init_dialect(disassembly_context* ctx) {
  // A second call reuses the existing storage. If allocation fails, private_data stays null and
  // dialect_slot supplies the fallback.
  if (ctx->private_data == nullptr) ctx->private_data = new (std::nothrow) ppc_cpu_t{0};
  // Passed to every parse call below, so the machine's choice and the option words share one
  // sticky state.
  ppc_cpu_t sticky = 0;
  ppc_cpu_t dialect = 0;
  switch (ctx->mach) {
    case 403:
    case 4030: dialect = ppc_parse_cpu(dialect, &sticky, "403"); break;
    case 405: dialect = ppc_parse_cpu(dialect, &sticky, "405"); break;
    case 601: dialect = ppc_parse_cpu(dialect, &sticky, "601"); break;
    case 35:
    case 642:
    case 643: dialect = ppc_parse_cpu(dialect, &sticky, "pwr2") | cpu_64; break;
    case 500: dialect = ppc_parse_cpu(dialect, &sticky, "e500"); break;
    case 5001: dialect = ppc_parse_cpu(dialect, &sticky, "e500mc"); break;
    case 5005: dialect = ppc_parse_cpu(dialect, &sticky, "e500mc64"); break;
    case 5006: dialect = ppc_parse_cpu(dialect, &sticky, "e5500"); break;
    case 5007: dialect = ppc_parse_cpu(dialect, &sticky, "e6500"); break;
    case 83: dialect = ppc_parse_cpu(dialect, &sticky, "titan"); break;
    case 84: dialect = ppc_parse_cpu(dialect, &sticky, "vle"); break;
    // An unlisted machine also gets cpu_any, which lets lookup_powerpc fall back to rows outside
    // power7.
    default: dialect = ppc_parse_cpu(dialect, &sticky, "power7") | cpu_any; break;
  }

  if (const char* opts = ctx->options) {
    while (*opts != '\0') {
      const char* comma = std::strchr(opts, ',');
      const std::string word(opts, comma != nullptr ? static_cast<size_t>(comma - opts) : std::strlen(opts));
      // Words apply from left to right, each starting from the dialect so far: "e500,64" selects
      // e500 and then adds cpu_64. A zero result means the word is no processor name, and "32" and
      // "64" are tried next.
      if (const ppc_cpu_t flags = ppc_parse_cpu(dialect, &sticky, word.c_str()))
        dialect = flags;
      else if (word == "32")
        dialect &= ~cpu_64;
      else if (word == "64")
        dialect |= cpu_64;
      else
        std::fprintf(stderr, _("warning: ignoring unknown -M%s option\n"), word.c_str());
      if (comma == nullptr) break;
      opts = comma + 1;
    }
  }
  *dialect_slot(ctx) = dialect;
}

// private_data must be null or come from powerpc_init_dialect. Clearing it makes a repeated call
// harmless.
void disassemble_free_powerpc(disassembly_context* ctx) {
  delete static_cast<ppc_cpu_t*>(ctx->private_data);
  ctx->private_data = nullptr;
}

// Only the returned copy loses cpu_vle. The stored dialect keeps it, so the same context can move
// between VLE and ordinary sections without another init.
ppc_cpu_t get_powerpc_dialect(const disassembly_context* ctx) {
  ppc_cpu_t dialect = ctx->private_data != nullptr ? *static_cast<const ppc_cpu_t*>(ctx->private_data)
                                                   : fallback_dialect;
  // VLE words are only looked for in sections marked as VLE code.
  if (!(ctx->section_in_ppc_elf && (ctx->section_elf_flags & SHF_PPC_VLE) != 0)) dialect &= ~cpu_vle;
  return dialect;
}

int print_insn_big_powerpc(uint64_t addr, disassembly_context* ctx) {
  return print_insn_powerpc(addr, ctx, true, get_powerpc_dialect(ctx));
}

int print_insn_little_powerpc(uint64_t addr, disassembly_context* ctx) {
  return print_insn_powerpc(addr, ctx, false, get_powerpc_dialect(ctx));
}

int print_insn_rs6000(uint64_t addr, disassembly_context* ctx) {
  return print_insn_powerpc(addr, ctx, true, cpu_power);
}

void print_ppc_disassembler_options(FILE* stream) {
  std::fprintf(stream, _("\nThe following PPC specific disassembler options are supported for use with\n"
                         "the -M switch:\n"));
  // Counts the characters on the current line; the line is broken after the name that takes it
  // past 66.
  int col = 0;
  for (int i = 0; i < ppc_num_opts; ++i) {
    col += std::fprintf(stream, " %s,", ppc_opts[i].opt);
    if (col > 66) {
      std::fprintf(stream, "\n");
      col = 0;
    }
  }
  // These two words are handled in powerpc_init_dialect itself, so they are added to the names
  // from ppc_opts by hand.
  std::fprintf(stream, " 32, 64\n");
}
