// PowerPC instruction assembler: one statement in, 4 bytes (2 or 4 for VLE)
// and up to five fix-ups out.
//
// The operand rows of the opcode library say everything about an operand's
// field; the assembler adds what the library leaves out on purpose: reading
// the source text (register names, condition-register names, expressions,
// optional operands counted from the commas), the range rules that decide
// whether a value may be placed, and the relocation an unknown operand
// becomes. Values are placed by the library's own ppc_encode_operand once
// they are checked here, so the two never disagree about a field.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "obx/obx.h"
#include "obx/powerpc/elf32-ppc-tls.h"
#include "obx/reloc.h"
#include "vemra/config/tc-ppc-reloc.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/dwarf2dbg.h"
#include "vemra/expr.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/hash.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

asm_hash_table* ppc_hash;
asm_hash_table* ppc_macro_hash;
bool cr_operand;
unsigned toc_reloc_types;
int ppc_cie_data_alignment;
int ppc_dwarf2_line_min_insn_length = 4;
std::vector<uint32_t> ppc_apuinfo_list;

namespace {

// ---- Register names ----

struct register_row {
  const char* name;
  int value;
};

// Every name a register can be written with; the ones with a point after
// the letter (r.3, f.0) have the values of their plain twins. The rows
// point into names, which is filled first and then never changes.
struct register_table {
  std::vector<std::string> names;
  std::vector<register_row> rows;
};

void build_pre_defined_registers(register_table* table) {
  std::vector<std::pair<std::string, int>> entries;
  auto numbered = [&](const char* stem, int count) {
    for (int n = 0; n < count; n++) {
      entries.emplace_back(std::string(stem) + std::to_string(n), n);
      entries.emplace_back(std::string(stem) + "." + std::to_string(n), n);
    }
  };
  numbered("r", 32);
  numbered("f", 64);
  numbered("v", 32);
  numbered("vs", 64);
  numbered("cr", 8);
  numbered("gqr", 8);
  const std::pair<const char*, int> special[] = {
      {"sp", 1},     {"r.sp", 1},  {"rtoc", 2},  {"r.toc", 2}, {"xer", 1},    {"lr", 8},
      {"ctr", 9},    {"dsisr", 18}, {"dar", 19}, {"dec", 22},  {"sdr1", 25},  {"srr0", 26},
      {"srr1", 27},  {"fpscr", 0},  {"pmr", 0},
  };
  for (const auto& [name, value] : special) entries.emplace_back(name, value);
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) table->names.push_back(entry.first);
  for (size_t i = 0; i < entries.size(); i++)
    table->rows.push_back({table->names[i].c_str(), entries[i].second});
}

const register_row cr_names[] = {
    {"cr0", 0}, {"cr1", 1}, {"cr2", 2}, {"cr3", 3}, {"cr4", 4}, {"cr5", 5}, {"cr6", 6},
    {"cr7", 7}, {"eq", 2},  {"gt", 1},  {"lt", 0},  {"so", 3},  {"un", 3},
};
static_assert(std::size(cr_names) == 13);

// Binary search of a table sorted by name, ignoring letter case.
int find_register(const register_row* regs, size_t count, const char* name) {
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int cmp = strcasecmp(name, regs[middle].name);
    if (cmp == 0) return regs[middle].value;
    if (cmp < 0)
      high = middle;
    else
      low = middle + 1;
  }
  return -1;
}

// ---- Fix-ups collected while the operands are read ----

constexpr int max_insn_fixups = 5;

struct operand_fixup {
  asm_expr exp;
  int opindex;
  obx_reloc_code_real reloc;
};

void add_fixup(operand_fixup* fixups, int* count, const asm_expr& exp, int opindex,
               obx_reloc_code_real reloc) {
  if (*count >= max_insn_fixups) korvo_fatal(_("too many fixups"));
  fixups[*count] = {exp, opindex, reloc};
  ++*count;
}

// The half of a 64-bit value that a @l/@h/@ha/@higher... suffix takes.
uint64_t ppc_lo(uint64_t v) { return v & 0xffff; }
uint64_t ppc_hi(uint64_t v) { return (v >> 16) & 0xffff; }
uint64_t ppc_ha(uint64_t v) { return ppc_hi(v + 0x8000); }
uint64_t ppc_higher(uint64_t v) { return (v >> 32) & 0xffff; }
uint64_t ppc_highera(uint64_t v) { return ppc_higher(v + 0x8000); }
uint64_t ppc_highest(uint64_t v) { return (v >> 48) & 0xffff; }
uint64_t ppc_highesta(uint64_t v) { return ppc_highest(v + 0x8000); }
int64_t low16_signed(uint64_t v) { return static_cast<int64_t>((v & 0xffff) ^ 0x8000) - 0x8000; }

// A suffix on a constant computes part of it; false when the suffix is not
// one that does (the caller then leaves the "@" for the separator check).
bool apply_constant_suffix(obx_reloc_code_real reloc, const powerpc_operand* operand,
                           asm_expr* ex) {
  uint64_t (*part)(uint64_t);
  switch (reloc) {
    case OBX_RELOC_LO16: part = ppc_lo; break;
    case OBX_RELOC_HI16: part = ppc_hi; break;
    case OBX_RELOC_HI16_S: part = ppc_ha; break;
    case OBX_RELOC_PPC64_HIGHER: part = ppc_higher; break;
    case OBX_RELOC_PPC64_HIGHER_S: part = ppc_highera; break;
    case OBX_RELOC_PPC64_HIGHEST: part = ppc_highest; break;
    case OBX_RELOC_PPC64_HIGHEST_S: part = ppc_highesta; break;
    default: return false;
  }
  const uint64_t bits = part(static_cast<uint64_t>(ex->add_number));
  if (ex->unsigned_flag && (operand->flags & PPC_OPERAND_SIGNED) == 0)
    ex->add_number = static_cast<int64_t>(bits);
  else
    ex->add_number = low16_signed(bits);
  return true;
}

// Masked patterns of the VLE instructions whose 16-bit immediate is split
// as in the D form (e_or2i ...) or the A form (e_add2i. ...).
bool vle_d_form(uint64_t masked) {
  switch (masked) {
    case 0x7000c000:  // e_or2i
    case 0x7000c800:  // e_and2i.
    case 0x7000d000:  // e_or2is
    case 0x7000e000:  // e_lis
    case 0x7000e800:  // e_and2is.
      return true;
    default:
      return false;
  }
}

bool vle_a_form(uint64_t masked) {
  switch (masked) {
    case 0x70008800:  // e_add2i.
    case 0x70009000:  // e_add2is
    case 0x70009800:  // e_cmp16i
    case 0x7000a000:  // e_mull2i
    case 0x7000a800:  // e_cmpl16i
    case 0x7000b000:  // e_cmph16i
    case 0x7000b800:  // e_cmphl16i
      return true;
    default:
      return false;
  }
}

obx_reloc_code_real vle_reloc(obx_reloc_code_real reloc, uint64_t masked) {
  const bool d = vle_d_form(masked);
  const bool a = vle_a_form(masked);
  switch (reloc) {
    case OBX_RELOC_PPC_EMB_SDA21: return OBX_RELOC_PPC_VLE_SDA21;
    case OBX_RELOC_LO16:
      return d ? OBX_RELOC_PPC_VLE_LO16D : a ? OBX_RELOC_PPC_VLE_LO16A : reloc;
    case OBX_RELOC_HI16:
      return d ? OBX_RELOC_PPC_VLE_HI16D : a ? OBX_RELOC_PPC_VLE_HI16A : reloc;
    case OBX_RELOC_HI16_S:
      return d ? OBX_RELOC_PPC_VLE_HA16D : a ? OBX_RELOC_PPC_VLE_HA16A : reloc;
    case OBX_RELOC_PPC_VLE_SDAREL_LO16A: return d ? OBX_RELOC_PPC_VLE_SDAREL_LO16D : reloc;
    case OBX_RELOC_PPC_VLE_SDAREL_HI16A: return d ? OBX_RELOC_PPC_VLE_SDAREL_HI16D : reloc;
    case OBX_RELOC_PPC_VLE_SDAREL_HA16A: return d ? OBX_RELOC_PPC_VLE_SDAREL_HA16D : reloc;
    default: return reloc;
  }
}

obx_reloc_code_real absolute_branch_reloc(obx_reloc_code_real reloc) {
  switch (reloc) {
    case OBX_RELOC_PPC_B26: return OBX_RELOC_PPC_BA26;
    case OBX_RELOC_PPC_B16: return OBX_RELOC_PPC_BA16;
    case OBX_RELOC_PPC_B16_BRTAKEN: return OBX_RELOC_PPC_BA16_BRTAKEN;
    case OBX_RELOC_PPC_B16_BRNTAKEN: return OBX_RELOC_PPC_BA16_BRNTAKEN;
    default: return reloc;
  }
}

// The DS form of a code for a ds or dq operand; OBX_RELOC_UNUSED when none.
obx_reloc_code_real ds_reloc(obx_reloc_code_real reloc) {
  switch (reloc) {
    case OBX_RELOC_16: return OBX_RELOC_PPC64_ADDR16_DS;
    case OBX_RELOC_LO16: return OBX_RELOC_PPC64_ADDR16_LO_DS;
    case OBX_RELOC_16_GOTOFF: return OBX_RELOC_PPC64_GOT16_DS;
    case OBX_RELOC_LO16_GOTOFF: return OBX_RELOC_PPC64_GOT16_LO_DS;
    case OBX_RELOC_LO16_PLTOFF: return OBX_RELOC_PPC64_PLT16_LO_DS;
    case OBX_RELOC_16_BASEREL: return OBX_RELOC_PPC64_SECTOFF_DS;
    case OBX_RELOC_LO16_BASEREL: return OBX_RELOC_PPC64_SECTOFF_LO_DS;
    case OBX_RELOC_PPC_TOC16: return OBX_RELOC_PPC64_TOC16_DS;
    case OBX_RELOC_PPC64_TOC16_LO: return OBX_RELOC_PPC64_TOC16_LO_DS;
    case OBX_RELOC_PPC64_PLTGOT16: return OBX_RELOC_PPC64_PLTGOT16_DS;
    case OBX_RELOC_PPC64_PLTGOT16_LO: return OBX_RELOC_PPC64_PLTGOT16_LO_DS;
    case OBX_RELOC_PPC_TPREL16: return OBX_RELOC_PPC64_TPREL16_DS;
    case OBX_RELOC_PPC_TPREL16_LO: return OBX_RELOC_PPC64_TPREL16_LO_DS;
    case OBX_RELOC_PPC_DTPREL16: return OBX_RELOC_PPC64_DTPREL16_DS;
    case OBX_RELOC_PPC_DTPREL16_LO: return OBX_RELOC_PPC64_DTPREL16_LO_DS;
    case OBX_RELOC_PPC_GOT_TPREL16:
    case OBX_RELOC_PPC_GOT_TPREL16_LO:
    case OBX_RELOC_PPC_GOT_DTPREL16:
    case OBX_RELOC_PPC_GOT_DTPREL16_LO:
      return reloc;
    default:
      return OBX_RELOC_UNUSED;
  }
}

// The relocation an operand without a suffix becomes, from its shape.
obx_reloc_code_real reloc_from_operand(const powerpc_operand* operand, const asm_expr& ex) {
  const uint64_t flags = operand->flags;
  if ((flags & PPC_OPERAND_RELATIVE) != 0) {
    if (operand->bitm == 0x3fffffc && operand->shift == 0) return OBX_RELOC_PPC_B26;
    if (operand->bitm == 0xfffc && operand->shift == 0) return OBX_RELOC_PPC_B16;
    if (operand->bitm == 0x1fe && operand->shift == -1) return OBX_RELOC_PPC_VLE_REL8;
    if (operand->bitm == 0xfffe && operand->shift == 0) return OBX_RELOC_PPC_VLE_REL15;
    if (operand->bitm == 0x1fffffe && operand->shift == 0) return OBX_RELOC_PPC_VLE_REL24;
  }
  if ((flags & PPC_OPERAND_ABSOLUTE) != 0) {
    if (operand->bitm == 0x3fffffc && operand->shift == 0) return OBX_RELOC_PPC_BA26;
    if (operand->bitm == 0xfffc && operand->shift == 0) return OBX_RELOC_PPC_BA16;
  }
  if ((flags & PPC_OPERAND_PARENS) != 0 && operand->shift == 0 &&
      (operand->bitm & 0xfff0) == 0xfff0) {
    const bool ds = ppc_obj64 && (flags & PPC_OPERAND_DS) != 0;
    if (ppc_is_toc_sym(ex.add_symbol))
      return ds ? OBX_RELOC_PPC64_TOC16_DS : OBX_RELOC_PPC_TOC16;
    return ds ? OBX_RELOC_PPC64_ADDR16_DS : OBX_RELOC_16;
  }
  return OBX_RELOC_UNUSED;
}

// "bl __tls_get_addr(x@tlsgd)": the marker relocation of a thread-local
// call, on the same operand as the call's own fix-up.
void read_tls_call_marker(char** str, const asm_expr& ex, int opindex, operand_fixup* fixups,
                          int* fc) {
  if (ex.op != OP_SYMBOL || (*str)[0] != '(') return;
  const char* sym_name = S_GET_NAME(ex.add_symbol);
  if (sym_name[0] == '.') ++sym_name;
  if (strcasecmp(sym_name, "__tls_get_addr") != 0) return;

  char* hold = input_line_pointer;
  input_line_pointer = *str + 1;
  asm_expr tls_exp;
  expression(&tls_exp);
  if (tls_exp.op == OP_SYMBOL) {
    obx_reloc_code_real reloc = OBX_RELOC_UNUSED;
    if (strncasecmp(input_line_pointer, "@tlsgd)", 7) == 0)
      reloc = OBX_RELOC_PPC_TLSGD;
    else if (strncasecmp(input_line_pointer, "@tlsld)", 7) == 0)
      reloc = OBX_RELOC_PPC_TLSLD;
    if (reloc != OBX_RELOC_UNUSED) {
      input_line_pointer += 7;
      skip_blank();
      *str = input_line_pointer;
      add_fixup(fixups, fc, tls_exp, opindex, reloc);
    }
  }
  input_line_pointer = hold;
}

// Records the APU records of an instruction's flags, for the note.
void record_apuinfo(const powerpc_opcode* opcode) {
  if ((ppc_cpu & (cpu_e500 | cpu_e500mc | cpu_vle)) == 0) return;
  static constexpr struct {
    ppc_cpu_t flag;
    unsigned apu;
  } apus[] = {
      {cpu_spe, 0x100},           {cpu_isel, 0x40},         {cpu_efs, 0x101},
      {cpu_branch_lock, 0x102},   {cpu_pmr, 0x41},          {cpu_cache_lock, 0x43},
      {cpu_machine_check, 0x42},  {cpu_vle, 0x104},
  };
  for (const auto& a : apus)
    if ((opcode->flags & a.flag) != 0) ppc_apuinfo_section_add(a.apu, 1);
}

// Turns the collected operand fix-ups into fix-ups of the fragment. The
// instruction's bytes start at f; insn_length is 2 or 4.
void make_insn_fixups(const operand_fixup* fixups, int fc, char* f, unsigned insn_length) {
  const int64_t where = f - frag_now->literal;
  for (int i = 0; i < fc; i++) {
    asm_fixup* fix;
    asm_expr exp = fixups[i].exp;
    if (fixups[i].reloc != OBX_RELOC_UNUSED) {
      const obx_howto* howto = obx_reloc_type_lookup(stdoutput, fixups[i].reloc);
      if (howto == nullptr) {
        // The output format has no relocation for this code: say so here,
        // where the source is known, rather than leave a fix-up no writer
        // can turn into anything.
        korvo_bad(_("reloc %d not supported by object file format"),
                  static_cast<int>(fixups[i].reloc));
        continue;
      }
      const unsigned size = obx_get_reloc_size(howto);
      if (size < 1 || size > insn_length) {
        // A field wider than the instruction would start before it.
        korvo_bad(_("%s relocations do not fit in %d bytes\n"), howto->name,
                  static_cast<int>(insn_length));
        continue;
      }
      const unsigned offset = target_big_endian ? insn_length - size : 0;
      fix = fix_new_exp(frag_now, where + offset, static_cast<int>(size), &exp,
                        howto->pc_relative != 0, fixups[i].reloc);
    } else {
      const powerpc_operand* operand = &powerpc_operands[fixups[i].opindex];
      fix = fix_new_exp(frag_now, where, static_cast<int>(insn_length), &exp,
                        (operand->flags & PPC_OPERAND_RELATIVE) != 0, OBX_RELOC_UNUSED);
    }
    fix->pcrel_adjust = static_cast<int8_t>(fixups[i].opindex);
    fix->target_word = ppc_cpu;
  }
}

}  // namespace

namespace {

// Built once, sorted by name in byte order, which for these names is also
// the order without regard to case that the lookup uses.
const std::vector<register_row>& pre_defined_registers() {
  static register_table table;
  if (table.rows.empty()) build_pre_defined_registers(&table);
  return table.rows;
}

}  // namespace

size_t ppc_register_count() { return pre_defined_registers().size(); }

const char* ppc_register_name(size_t index) {
  const std::vector<register_row>& table = pre_defined_registers();
  return index < table.size() ? table[index].name : nullptr;
}

int ppc_register_value(const char* name) {
  const std::vector<register_row>& table = pre_defined_registers();
  return find_register(table.data(), table.size(), name);
}

bool register_name(asm_expr* exp) {
  char* start = input_line_pointer;
  char* name = input_line_pointer;
  if (name[0] == '%' && isalpha(static_cast<unsigned char>(name[1])) != 0)
    name = ++input_line_pointer;
  else if (!reg_names_p || isalpha(static_cast<unsigned char>(name[0])) == 0)
    return false;

  const char c = get_symbol_end();
  const int reg_number = ppc_register_value(name);
  *input_line_pointer = c;
  if (reg_number >= 0) {
    exp->op = OP_REGISTER;
    exp->add_number = reg_number;
    exp->add_symbol = nullptr;
    exp->op_symbol = nullptr;
    return true;
  }
  input_line_pointer = start;
  return false;
}

int ppc_parse_name(const char* name, asm_expr* exp) {
  if (!cr_operand) return 0;
  if (*name == '%') ++name;
  const int val = find_register(cr_names, std::size(cr_names), name);
  if (val < 0) return 0;
  exp->op = OP_CONSTANT;
  exp->add_number = val;
  return 1;
}

void ppc_apuinfo_section_add(unsigned apu, unsigned version) {
  const uint32_t word = (apu << 16) | (version & 0xffff);
  if (std::find(ppc_apuinfo_list.begin(), ppc_apuinfo_list.end(), word) !=
      ppc_apuinfo_list.end())
    return;
  // Room for four at first, four more each time: the order of first use
  // is the note's order.
  if (ppc_apuinfo_list.size() == ppc_apuinfo_list.capacity())
    ppc_apuinfo_list.reserve(ppc_apuinfo_list.capacity() + 4);
  ppc_apuinfo_list.push_back(word);
}

void ppc_setup_opcodes() {
  if (ppc_hash != nullptr) hash_die(ppc_hash);
  if (ppc_macro_hash != nullptr) hash_die(ppc_macro_hash);
  ppc_hash = hash_new();

  bool bad_insn = false;
  auto insert_active = [&](const powerpc_opcode* rows, int count) {
    for (int i = 0; i < count; i++) {
      if (!ppc_row_active(rows[i], ppc_cpu)) continue;
      if (hash_insert(ppc_hash, rows[i].name, const_cast<powerpc_opcode*>(&rows[i])) !=
          nullptr) {
        korvo_bad(_("duplicate instruction %s"), rows[i].name);
        bad_insn = true;
      }
    }
  };
  // Rows no processor flag admitted; the first row of a name wins.
  auto insert_rest = [&](const powerpc_opcode* rows, int count) {
    for (int i = 0; i < count; i++)
      hash_insert(ppc_hash, rows[i].name, const_cast<powerpc_opcode*>(&rows[i]));
  };
  insert_active(powerpc_opcodes, powerpc_num_opcodes);
  insert_active(vle_opcodes, vle_num_opcodes);
  if ((ppc_cpu & cpu_any) != 0) insert_rest(powerpc_opcodes, powerpc_num_opcodes);
  if ((ppc_cpu & cpu_vle) != 0) insert_rest(vle_opcodes, vle_num_opcodes);

  ppc_macro_hash = hash_new();
  for (int i = 0; i < powerpc_num_macros; i++) {
    const powerpc_macro* macro = &powerpc_macros[i];
    if ((macro->flags & ppc_cpu) == 0 && (ppc_cpu & cpu_any) == 0) continue;
    if (hash_insert(ppc_macro_hash, macro->name, const_cast<powerpc_macro*>(macro)) !=
        nullptr) {
      korvo_bad(_("duplicate macro %s"), macro->name);
      bad_insn = true;
    }
  }

  // A processor selection that activates two rows of one name cannot say
  // which the source means: no object is better than a wrong one.
  if (bad_insn) korvo_fatal(_("opcode table has duplicates for the selected processor"));
}

uint64_t ppc_insert_operand(uint64_t insn, const powerpc_operand* operand, int64_t val,
                            ppc_cpu_t cpu, const char* file, unsigned line) {
  // All range arithmetic in unsigned 64 bits: the bounds are at most 33 bits
  // wide, the value is anything the source wrote.
  const uint64_t m = operand->bitm;
  const uint64_t right = m & (0 - m);
  uint64_t umax = m;
  uint64_t umin = 0;
  if ((operand->flags & PPC_OPERAND_SIGNED) != 0) {
    if ((operand->flags & PPC_OPERAND_SIGNOPT) == 0) umax = (umax >> 1) & (0 - right);
    umin = ~umax & (0 - right);
  }
  if ((operand->flags & PPC_OPERAND_PLUS1) != 0) umax++;
  int64_t max = static_cast<int64_t>(umax);
  int64_t min = static_cast<int64_t>(umin);
  if ((operand->flags & PPC_OPERAND_NEGATIVE) != 0) {
    const int64_t old_min = min;
    min = -max;
    max = -old_min;
  }

  if (min <= max) {
    const uint64_t wrap = uint64_t{1} << 32;
    const int64_t lowered = static_cast<int64_t>(static_cast<uint64_t>(val) - wrap);
    const int64_t raised = static_cast<int64_t>(static_cast<uint64_t>(val) + wrap);
    auto fits = [&](int64_t v) {
      return v >= min && v <= max && (static_cast<uint64_t>(v) & (right - 1)) == 0;
    };
    // 32-bit constants written with their sign extended by hand, or as
    // ~(1<<15), mean the same field as their 64-bit reading would.
    if (val > max && fits(lowered))
      val = lowered;
    else if (val < min && fits(raised))
      val = raised;
    else if (val < min || val > max || (static_cast<uint64_t>(val) & (right - 1)) != 0)
      korvo_bad_value_out_of_range(_("operand"), val, min, max, file, line);
  }

  const char* errmsg = nullptr;
  insn = ppc_encode_operand(insn, operand, val, cpu, &errmsg);
  if (errmsg != nullptr) korvo_bad_where(file, line, "%s", errmsg);
  return insn;
}

void ppc_macro(char* str, const powerpc_macro* macro) {
  constexpr unsigned max_pieces = 10;
  char* operands[max_pieces];
  unsigned count = 0;
  char* s = str;
  while (count < max_pieces) {
    operands[count++] = s;
    s = strchr(s, ',');
    if (s == nullptr) break;
    *s++ = '\0';
  }
  if (count != macro->operands) {
    korvo_bad(_("wrong number of operands"));
    return;
  }

  std::string complete;
  for (const char* format = macro->format; *format != '\0';) {
    if (*format != '%') {
      complete += *format++;
      continue;
    }
    char* send;
    const unsigned long arg = strtoul(format + 1, &send, 10);
    if (send != format + 1 && arg < count) complete += operands[arg];
    format = send;
  }
  md_assemble(complete.data());
}

void md_assemble(char* str) {
  char* s;
  for (s = str; *s != '\0' && isspace(static_cast<unsigned char>(*s)) == 0; s++) {
  }
  if (*s != '\0') *s++ = '\0';

  const auto* opcode = static_cast<const powerpc_opcode*>(hash_find(ppc_hash, str));
  if (opcode == nullptr) {
    const auto* macro = static_cast<const powerpc_macro*>(hash_find(ppc_macro_hash, str));
    if (macro == nullptr)
      korvo_bad(_("unrecognized opcode: `%s'"), str);
    else
      ppc_macro(s, macro);
    return;
  }

  uint64_t insn = opcode->opcode;
  str = s;
  while (isspace(static_cast<unsigned char>(*str)) != 0) ++str;

  // Operands are separated by commas only where one may be left out, so
  // counting commas tells whether the optional ones were written.
  bool skip_optional = false;
  for (const uint8_t* idx = opcode->operands; idx < std::end(opcode->operands) && *idx != 0;
       idx++) {
    if ((powerpc_operands[*idx].flags & PPC_OPERAND_OPTIONAL) == 0) continue;
    unsigned opcount = 0;
    if (*str != '\0') {
      opcount = 1;
      for (const char* p = str; (p = strchr(p, ',')) != nullptr; p++) ++opcount;
    }
    unsigned expected = 0;
    for (const uint8_t* o = opcode->operands; o < std::end(opcode->operands) && *o != 0; o++)
      if ((powerpc_operands[*o].flags & PPC_OPERAND_FAKE) == 0) ++expected;
    skip_optional = opcount < expected;
    break;
  }

  operand_fixup fixups[max_insn_fixups];
  int fc = 0;
  bool need_paren = false;
  int next_opindex = 0;
  for (const uint8_t* idx = opcode->operands; idx < std::end(opcode->operands) && *idx != 0;
       idx++) {
    int opindex = *idx;
    if (next_opindex != 0) {
      opindex = next_opindex;
      next_opindex = 0;
    }
    const powerpc_operand* operand = &powerpc_operands[opindex];
    const char* errmsg = nullptr;

    if ((operand->flags & PPC_OPERAND_FAKE) != 0) {
      insn = ppc_encode_operand(insn, operand, 0, ppc_cpu, &errmsg);
      if (errmsg != nullptr) korvo_bad("%s", errmsg);
      continue;
    }
    if ((operand->flags & PPC_OPERAND_OPTIONAL) != 0 && skip_optional) {
      if (operand->insert != nullptr) {
        insn = operand->insert(insn, 0, ppc_cpu, &errmsg);
        if (errmsg != nullptr) korvo_bad("%s", errmsg);
      }
      if ((operand->flags & PPC_OPERAND_NEXT) != 0) next_opindex = *idx + 1;
      continue;
    }

    // Gather the operand.
    char* hold = input_line_pointer;
    input_line_pointer = str;
    asm_expr ex;
    const bool is_cr = (operand->flags & (PPC_OPERAND_CR_BIT | PPC_OPERAND_CR_REG)) != 0;
    if ((reg_names_p && is_cr) || !register_name(&ex)) {
      const unsigned char save_lex = lex_type[static_cast<unsigned char>('%')];
      if (is_cr) {
        cr_operand = true;
        lex_type[static_cast<unsigned char>('%')] |= LEX_BEGIN_NAME;
      }
      expression(&ex);
      cr_operand = false;
      lex_type[static_cast<unsigned char>('%')] = save_lex;
    }
    str = input_line_pointer;
    input_line_pointer = hold;

    if (ex.op == OP_ILLEGAL) {
      korvo_bad(_("illegal operand"));
    } else if (ex.op == OP_ABSENT) {
      korvo_bad(_("missing operand"));
    } else if (ex.op == OP_REGISTER) {
      insn = ppc_insert_operand(insn, operand, ex.add_number, ppc_cpu, nullptr, 0);
    } else if (ex.op == OP_CONSTANT) {
      char* orig_str = str;
      const obx_reloc_code_real reloc = ppc_elf_suffix(&str, &ex);
      if (reloc != OBX_RELOC_UNUSED && !apply_constant_suffix(reloc, operand, &ex))
        str = orig_str;
      insn = ppc_insert_operand(insn, operand, ex.add_number, ppc_cpu, nullptr, 0);
    } else {
      read_tls_call_marker(&str, ex, opindex, fixups, &fc);
      obx_reloc_code_real reloc = ppc_elf_suffix(&str, &ex);
      if (reloc != OBX_RELOC_UNUSED) {
        switch (reloc) {
          case OBX_RELOC_PPC_TLS:
            if (_obx_elf_ppc_at_tls_transform(static_cast<uint32_t>(opcode->opcode), 0) == 0)
              korvo_bad(_("@tls may not be used with \"%s\" operands"), opcode->name);
            else if (operand->shift != 11)
              korvo_bad(_("@tls may only be used in last operand"));
            else
              insn = ppc_insert_operand(insn, operand, ppc_obj64 ? 13 : 2, ppc_cpu, nullptr, 0);
            break;
          // Instructions take the 16-bit forms; the 32-bit ones are data.
          case OBX_RELOC_PPC_DTPREL: reloc = OBX_RELOC_PPC_DTPREL16; break;
          case OBX_RELOC_PPC_TPREL: reloc = OBX_RELOC_PPC_TPREL16; break;
          default: break;
        }
        if ((opcode->flags & cpu_vle) != 0) reloc = vle_reloc(reloc, insn & opcode->mask);
        if ((operand->flags & PPC_OPERAND_ABSOLUTE) != 0) reloc = absolute_branch_reloc(reloc);
        if (reloc == OBX_RELOC_PPC_TOC16) toc_reloc_types |= 2;
        if (reloc == OBX_RELOC_PPC64_TOC16_LO || reloc == OBX_RELOC_PPC64_TOC16_HI ||
            reloc == OBX_RELOC_PPC64_TOC16_HA)
          toc_reloc_types |= 1;
        if ((operand->flags & (PPC_OPERAND_DS | PPC_OPERAND_DQ)) != 0) {
          const obx_reloc_code_real ds = ds_reloc(reloc);
          if (ds == OBX_RELOC_UNUSED)
            korvo_bad(_("unsupported relocation for DS offset field"));
          else
            reloc = ds;
        }
      } else {
        reloc = reloc_from_operand(operand, ex);
      }
      add_fixup(fixups, &fc, ex, opindex, reloc);
    }

    char endc;
    if (need_paren) {
      endc = ')';
      need_paren = false;
      // More operands to come: "), " then the next one.
      if (*str == endc && idx + 1 < std::end(opcode->operands) && idx[1] != 0) {
        do ++str;
        while (isspace(static_cast<unsigned char>(*str)) != 0);
        endc = ',';
      }
    } else if ((operand->flags & PPC_OPERAND_PARENS) != 0) {
      endc = '(';
      need_paren = true;
    } else {
      endc = ',';
    }
    if (*str != endc && (endc != ',' || *str != '\0')) {
      if (*str == '\0')
        korvo_bad(_("syntax error; end of line, expected `%c'"), endc);
      else
        korvo_bad(_("syntax error; found `%c', expected `%c'"), *str, endc);
      break;
    }
    if (*str != '\0') ++str;
  }

  while (isspace(static_cast<unsigned char>(*str)) != 0) ++str;
  if (*str != '\0') korvo_bad(_("junk at end of line: `%s'"), str);

  record_apuinfo(opcode);

  unsigned insn_length;
  unsigned addr_mod;
  const bool vle = ppc_mach() == obx_mach_ppc_vle;
  if (vle) {
    insn_length = insn > 0xffff ? 4 : 2;
    addr_mod = frag_now_fix() & 1;
  } else {
    insn_length = 4;
    addr_mod = frag_now_fix() & 3;
  }
  char* f = frag_more(insn_length);
  if (frag_now->has_code && frag_now->insn_addr != addr_mod) {
    if (vle)
      korvo_bad(_("instruction address is not a multiple of 2"));
    else
      korvo_bad(_("instruction address is not a multiple of 4"));
  }
  frag_now->insn_addr = addr_mod;
  frag_now->has_code = 1;
  md_number_to_chars(f, insn, static_cast<int>(insn_length));
  dwarf2_emit_insn(static_cast<int>(insn_length));
  make_insn_fixups(fixups, fc, f, insn_length);
}
