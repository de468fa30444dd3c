// Call-frame information: the .cfi_* directives, the frame descriptions
// they build, and their output as .eh_frame and .debug_frame with shared
// CIEs; advances across fragments become FRAG_CFA parts sized on
// relaxation.

#include "vemra/cfi.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/expr.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

namespace {

// Turns call-frame directives into per-function frame records and, at the end of input, into CIE
// and FDE bytes. Each directive handler first records an advance if the location has moved, then
// parses its operands and appends an instruction to the frame open in the current frag chain.
// cfi_finish later walks the saved frames once for each requested section, reusing a CIE where the
// leading instructions and header values agree. Advances whose labels lie in different frags are
// left as variable frags, which the three eh_frame_* functions at the end size and fill in.
enum : int {
  DW_CFA_advance_loc = 0x40,
  DW_CFA_offset = 0x80,
  DW_CFA_restore = 0xc0,
  DW_CFA_nop = 0x00,
  DW_CFA_advance_loc1 = 0x02,
  DW_CFA_advance_loc2 = 0x03,
  DW_CFA_advance_loc4 = 0x04,
  DW_CFA_offset_extended = 0x05,
  DW_CFA_restore_extended = 0x06,
  DW_CFA_undefined = 0x07,
  DW_CFA_same_value = 0x08,
  DW_CFA_register = 0x09,
  DW_CFA_remember_state = 0x0a,
  DW_CFA_restore_state = 0x0b,
  DW_CFA_def_cfa = 0x0c,
  DW_CFA_def_cfa_register = 0x0d,
  DW_CFA_def_cfa_offset = 0x0e,
  DW_CFA_offset_extended_sf = 0x11,
  DW_CFA_def_cfa_sf = 0x12,
  DW_CFA_def_cfa_offset_sf = 0x13,
  DW_CFA_val_expression = 0x16,
  DW_CFA_window_save = 0x2d,
  // The pseudo codes start at 256, above any one-byte opcode, so they share the code field and the
  // handler argument with the DW_CFA values without a clash.
  PSEUDO_ADJUST_CFA_OFFSET = 256,
  PSEUDO_RETURN_COLUMN = 257,
  PSEUDO_REL_OFFSET = 258,
  PSEUDO_ESCAPE = 259,
  PSEUDO_SIGNAL_FRAME = 260,
  PSEUDO_VAL_ENCODED_ADDR = 261,
};

constexpr unsigned DW_EH_PE_omit = 0xff;
constexpr unsigned DW_EH_PE_pcrel = 0x10;
constexpr unsigned fde_address_encoding = 0x1b;  // pc-relative, 4 bytes
constexpr unsigned default_return_column = 65;   // the link register

// One recorded directive. The code decides which other fields count: the labels belong to an
// advance, escapes to PSEUDO_ESCAPE, and encoding with exp to PSEUDO_VAL_ENCODED_ADDR. same_insn
// and output_cfi_insn must agree with this use.
struct cfi_insn_data {
  int code = 0;
  unsigned reg = 0;
  unsigned reg2 = 0;
  int64_t offset = 0;
  asm_symbol* from_label = nullptr;
  asm_symbol* to_label = nullptr;
  std::vector<asm_expr> escapes;
  unsigned encoding = 0;
  asm_expr exp{};
};

struct fde_entry {
  asm_symbol* start_label = nullptr;
  // Null while the frame is open. close_open_frames relies on this to find frames that never saw
  // their end directive.
  asm_symbol* end_label = nullptr;
  std::vector<cfi_insn_data> insns;
  // DW_EH_PE_omit means there is no pointer; the matching expression is read only when the
  // encoding is something else.
  unsigned personality_enc = DW_EH_PE_omit;
  unsigned lsda_enc = DW_EH_PE_omit;
  asm_expr personality_expr{};
  asm_expr lsda_expr{};
  unsigned return_register = default_return_column;
  unsigned is_signal_frame = 0;
};

// Parsing state of one open frame, reached through frchain_now->cfi_data. A null cfi_data means
// that no frame is open in that chain, so different chains can each have their own open frame.
struct cfi_chain_state {
  fde_entry* open_fde;
  // Place of the latest advance, or of the frame start before the first one; the next advance is
  // measured from here.
  asm_symbol* last_label;
  // Current CFA offset as the directives have set it, needed to turn adjusting and relative
  // operands into absolute ones.
  int64_t cfa_offset;
  // Stack of CFA offsets, pushed by remember_state and popped by restore_state.
  std::vector<int64_t> saved_offsets;
};

// A CIE written in the current output section: the values of the frame
// that made it, and as initial instructions that frame's first ones.
struct cie_entry {
  // Null until output_cie places the label; FDEs refer to their CIE through it.
  asm_symbol* start_label;
  const fde_entry* owner;
  // Number of the owner's leading instructions held by the CIE. An FDE that shares it starts its
  // own output after that many.
  size_t initial_count;
};

// Frames are held by pointer, so the raw pointers kept in the chain state and in cie_root stay
// valid while this vector grows. Output follows the order in which frames were opened.
std::vector<std::unique_ptr<fde_entry>> all_fde_data;
std::vector<std::unique_ptr<cfi_chain_state>> chain_states;
std::vector<cie_entry> cie_root;

// Callers check for null before they use the result; open_fde dereferences it at once.
cfi_chain_state* chain_state() { return static_cast<cfi_chain_state*>(frchain_now->cfi_data); }
fde_entry* open_fde() { return chain_state()->open_fde; }

// The reference points into the insns vector, so it holds only until the next instruction is added
// to the same frame.
cfi_insn_data& alloc_cfi_insn_data(int code) {
  cfi_insn_data& insn = open_fde()->insns.emplace_back();
  insn.code = code;
  return insn;
}

void cfi_add_CFA_insn_reg(int code, unsigned regno) { alloc_cfi_insn_data(code).reg = regno; }

void cfi_add_CFA_insn_offset(int code, int64_t offset) { alloc_cfi_insn_data(code).offset = offset; }

void cfi_add_CFA_insn_reg_reg(int code, unsigned reg1, unsigned reg2) {
  cfi_insn_data& insn = alloc_cfi_insn_data(code);
  insn.reg = reg1;
  insn.reg2 = reg2;
}

void cfi_add_CFA_insn_reg_offset(int code, unsigned regno, int64_t offset) {
  cfi_insn_data& insn = alloc_cfi_insn_data(code);
  insn.reg = regno;
  insn.offset = offset;
}

// Directive operands.

bool have_open_fde() {
  if (frchain_now != nullptr && chain_state() != nullptr) return true;
  korvo_bad(_("CFI instruction used without previous .cfi_startproc"));
  ignore_rest_of_line();
  return false;
}

void cfi_parse_separator() {
  skip_blank();
  if (*input_line_pointer == ',')
    input_line_pointer++;
  else
    korvo_bad(_("missing separator"));
}

// Accepts a register name or a numeric expression, either with an optional leading '%'. On failure
// it reports the error and returns 0, which lets the caller go on parsing the line with a usable
// number.
unsigned cfi_parse_reg() {
  int64_t regno = -1;
  skip_blank();
  const char c0 = *input_line_pointer;
  if (is_name_beginner(c0) || (c0 == '%' && is_name_beginner(input_line_pointer[1]))) {
    if (c0 == '%') input_line_pointer++;
    char* name = input_line_pointer;
    // The call returns the character that followed the name, and it is put back right after the
    // lookup so that the rest of the line can be parsed.
    const char c = get_symbol_end();
    regno = tc_ppc_regname_to_dw2regnum(name);
    *input_line_pointer = c;
  } else {
    if (c0 == '%') input_line_pointer++;
    asm_expr exp{};
    expr(0, &exp, EXPR_MODE_EVALUATE);
    if (exp.op == OP_CONSTANT || exp.op == OP_REGISTER) regno = exp.add_number;
  }
  if (regno < 0) {
    korvo_bad(_("bad register expression"));
    regno = 0;
  }
  return static_cast<unsigned>(regno);
}

int64_t cfi_parse_const() { return get_absolute_expression(); }

// Instructions carry no address: an advance to here places them.
void cfi_advance_to_here() {
  cfi_chain_state* st = chain_state();
  if (symbol_get_frag(st->last_label) == frag_now && S_GET_VALUE(st->last_label) == frag_now_fix())
    return;
  cfi_add_advance_loc(symbol_temp_new_now());
}

// Admits absolute or pc-relative values in formats 0, 2, 3 and 4, the ones the size switches below
// can handle; others would abort there. For example 0x1b gives application 0x10 and format 3 and
// passes, while 0x01 is refused for its format. Bits 0x08 and 0x80 are not examined.
bool encoding_acceptable(int64_t encoding) {
  if (encoding < 0 || encoding > 0xff) return false;
  const int64_t application = encoding & 0x70;
  const int64_t format = encoding & 0x07;
  return (application == 0 || application == DW_EH_PE_pcrel) && format != 1 && format <= 4;
}

// A symbol reference keeps the encoding, a constant keeps it unless it is
// pc-relative; anything else makes it none.
unsigned encoding_for_value(const asm_expr& exp, unsigned encoding) {
  if (exp.op == OP_SYMBOL) return encoding;
  if (exp.op == OP_CONSTANT && (encoding & 0x70) != DW_EH_PE_pcrel) return encoding;
  return DW_EH_PE_omit;
}

void dot_cfi(int arg) {
  if (!have_open_fde()) return;
  // The advance has to be recorded before the instruction, since an instruction takes effect at
  // the location reached by the advances ahead of it.
  cfi_advance_to_here();
  cfi_chain_state* st = chain_state();
  switch (arg) {
    case DW_CFA_def_cfa: {
      const unsigned reg = cfi_parse_reg();
      cfi_parse_separator();
      cfi_add_CFA_def_cfa(reg, cfi_parse_const());
      break;
    }
    case DW_CFA_def_cfa_register:
      cfi_add_CFA_def_cfa_register(cfi_parse_reg());
      break;
    case DW_CFA_def_cfa_offset:
      cfi_add_CFA_def_cfa_offset(cfi_parse_const());
      break;
    case PSEUDO_ADJUST_CFA_OFFSET: {
      const int64_t n = cfi_parse_const();
      // The sum is made in unsigned arithmetic so that an extreme operand wraps instead of
      // overflowing a signed type. With a current offset of 16, an adjustment of 32 is stored as a
      // plain def_cfa_offset of 48.
      cfi_add_CFA_def_cfa_offset(static_cast<int64_t>(static_cast<uint64_t>(st->cfa_offset) + static_cast<uint64_t>(n)));
      break;
    }
    case DW_CFA_offset: {
      const unsigned reg = cfi_parse_reg();
      cfi_parse_separator();
      cfi_add_CFA_offset(reg, cfi_parse_const());
      break;
    }
    case PSEUDO_REL_OFFSET: {
      const unsigned reg = cfi_parse_reg();
      cfi_parse_separator();
      const int64_t n = cfi_parse_const();
      // The operand is relative to the CFA register's value, while a stored offset is relative to
      // the CFA, so the current CFA offset is taken off. With an offset of 32, an operand of 8 is
      // stored as -24.
      cfi_add_CFA_offset(reg, static_cast<int64_t>(static_cast<uint64_t>(n) - static_cast<uint64_t>(st->cfa_offset)));
      break;
    }
    case DW_CFA_register: {
      const unsigned reg1 = cfi_parse_reg();
      cfi_parse_separator();
      cfi_add_CFA_register(reg1, cfi_parse_reg());
      break;
    }
    case PSEUDO_RETURN_COLUMN:
      cfi_set_return_column(cfi_parse_reg());
      break;
    case DW_CFA_restore:
    case DW_CFA_undefined:
      // These two directives take a comma-separated list of registers and record one instruction
      // for each.
      for (;;) {
        const unsigned reg = cfi_parse_reg();
        if (arg == DW_CFA_restore)
          cfi_add_CFA_restore(reg);
        else
          cfi_add_CFA_undefined(reg);
        skip_blank();
        if (*input_line_pointer != ',') break;
        input_line_pointer++;
      }
      break;
    case DW_CFA_same_value:
      cfi_add_CFA_same_value(cfi_parse_reg());
      break;
    case DW_CFA_remember_state:
      cfi_add_CFA_remember_state();
      break;
    case DW_CFA_restore_state:
      cfi_add_CFA_restore_state();
      break;
    case DW_CFA_window_save:
      cfi_add_CFA_insn(DW_CFA_window_save);
      break;
    case PSEUDO_SIGNAL_FRAME:
      // A property of the whole frame rather than an instruction; it ends up in the CIE and keeps
      // frames with different values from sharing one.
      st->open_fde->is_signal_frame = 1;
      break;
    default:
      korvo_abort(VEMRA_SOURCE_ROOT "cfi", 496, "dot_cfi");
  }
  demand_empty_rest_of_line();
}

void dot_cfi_escape(int) {
  if (!have_open_fde()) return;
  cfi_advance_to_here();
  std::vector<asm_expr> escapes;
  do {
    asm_expr exp{};
    do_parse_cons_expression(&exp, 1);
    escapes.push_back(exp);
  } while (*input_line_pointer++ == ',');
  // The loop condition steps past the character it tests even when that is not a comma, so the
  // pointer goes back by one to leave it for the end-of-line check.
  --input_line_pointer;
  alloc_cfi_insn_data(PSEUDO_ESCAPE).escapes = std::move(escapes);
  demand_empty_rest_of_line();
}

// .cfi_personality and .cfi_lsda.
void read_encoded_pointer(unsigned* encoding_field, asm_expr* expr_field, const char* directive) {
  if (!have_open_fde()) return;
  const int64_t encoding = cfi_parse_const();
  if (encoding == DW_EH_PE_omit) {
    *encoding_field = DW_EH_PE_omit;
    demand_empty_rest_of_line();
    return;
  }
  if (!encoding_acceptable(encoding)) {
    korvo_bad(_("invalid or unsupported encoding in %s"), directive);
    ignore_rest_of_line();
    return;
  }
  if (*input_line_pointer++ != ',') {
    korvo_bad(_("%s requires encoding and symbol arguments"), directive);
    ignore_rest_of_line();
    return;
  }
  expr(0, expr_field, EXPR_MODE_EVALUATE);
  *encoding_field = encoding_for_value(*expr_field, static_cast<unsigned>(encoding));
  if (*encoding_field == DW_EH_PE_omit) {
    korvo_bad(_("wrong second argument to %s"), directive);
    ignore_rest_of_line();
    return;
  }
  demand_empty_rest_of_line();
}

void dot_cfi_personality(int) {
  // open_fde cannot be called without a chain state, so this test comes first; have_open_fde is
  // then called just to report the error and skip the line.
  if (frchain_now == nullptr || chain_state() == nullptr) {
    have_open_fde();
    return;
  }
  fde_entry* fde = open_fde();
  read_encoded_pointer(&fde->personality_enc, &fde->personality_expr, ".cfi_personality");
}

void dot_cfi_lsda(int) {
  if (frchain_now == nullptr || chain_state() == nullptr) {
    have_open_fde();
    return;
  }
  fde_entry* fde = open_fde();
  read_encoded_pointer(&fde->lsda_enc, &fde->lsda_expr, ".cfi_lsda");
}

void dot_cfi_val_encoded_addr(int) {
  if (!have_open_fde()) return;
  cfi_advance_to_here();
  // The instruction is added before its operands are parsed. If they turn out wrong it stays in
  // the list with encoding DW_EH_PE_omit, and output_cfi_insn writes nothing for it.
  cfi_insn_data& insn = alloc_cfi_insn_data(PSEUDO_VAL_ENCODED_ADDR);
  insn.reg = cfi_parse_reg();
  cfi_parse_separator();
  const int64_t encoding = cfi_parse_const();
  unsigned enc = static_cast<unsigned>(encoding);
  if (!encoding_acceptable(encoding)) {
    korvo_bad(_("invalid or unsupported encoding in .cfi_val_encoded_addr"));
    enc = DW_EH_PE_omit;
  }
  cfi_parse_separator();
  expr(0, &insn.exp, EXPR_MODE_EVALUATE);
  if (enc != DW_EH_PE_omit) enc = encoding_for_value(insn.exp, enc);
  insn.encoding = enc;
  if (enc == DW_EH_PE_omit) {
    korvo_bad(_("wrong third argument to .cfi_val_encoded_addr"));
    ignore_rest_of_line();
    return;
  }
  demand_empty_rest_of_line();
}

void dot_cfi_sections(int) {
  // The mask is built from nothing on each use, so a later directive replaces an earlier one
  // instead of adding to it. An empty list gives 0, and cfi_finish then writes neither section.
  int sections = 0;
  skip_blank();
  while (is_name_beginner(*input_line_pointer)) {
    char* name = input_line_pointer;
    const char c = get_symbol_end();
    if (strcmp(name, ".eh_frame") == 0) {
      sections |= EMIT_EH_FRAME;
    } else if (strcmp(name, ".debug_frame") == 0) {
      sections |= EMIT_DEBUG_FRAME;
    } else {
      *input_line_pointer = c;
      // An unknown name is left unread, so the end-of-line check below meets it.
      input_line_pointer = name;
      break;
    }
    *input_line_pointer = c;
    skip_blank();
    if (*input_line_pointer != ',') break;
    char* comma = input_line_pointer++;
    skip_blank();
    if (!is_name_beginner(*input_line_pointer)) {
      // A comma with no name after it is handed back in the same way.
      input_line_pointer = comma;
      break;
    }
  }
  demand_empty_rest_of_line();
  cfi_sections = sections;
}

void dot_cfi_startproc(int) {
  if (frchain_now != nullptr && chain_state() != nullptr) {
    korvo_bad(_("previous CFI entry not closed (missing .cfi_endproc)"));
    ignore_rest_of_line();
    return;
  }
  // The frame is opened before the option is parsed, because the initial instructions at the end
  // need an open frame to be added to.
  cfi_new_fde(symbol_temp_new_now());
  skip_blank();
  bool simple = false;
  if (is_name_beginner(*input_line_pointer)) {
    char* name = input_line_pointer;
    const char c = get_symbol_end();
    *input_line_pointer = c;
    // Only the word "simple" is consumed, and it suppresses the target's initial instructions. For
    // any other word the pointer goes back to its start, leaving it to the end-of-line check.
    if (strcmp(std::string(name, static_cast<size_t>(input_line_pointer - name)).c_str(), "simple") == 0)
      simple = true;
    else
      input_line_pointer = name;
  }
  demand_empty_rest_of_line();
  chain_state()->cfa_offset = 0;
  if (!simple) ppc_cfi_frame_initial_instructions();
}

void dot_cfi_endproc(int) {
  if (frchain_now == nullptr || chain_state() == nullptr) {
    korvo_bad(_(".cfi_endproc without corresponding .cfi_startproc"));
    ignore_rest_of_line();
    return;
  }
  cfi_end_fde(symbol_temp_new_now());
  demand_empty_rest_of_line();
}

// Output.

unsigned sizeof_address() { return obx_arch_bits_per_address(stdoutput) / 8; }

// Byte count of a pointer in the given encoding, 0 when it is omitted. Format 0 is address-sized;
// 0x1b has format 3 and gives 4.
unsigned encoding_size(unsigned encoding) {
  if (encoding == DW_EH_PE_omit) return 0;
  switch (encoding & 0x7) {
    case 0:
      return sizeof_address() == 8 ? 8 : 4;
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 8;
    default:
      korvo_abort(VEMRA_SOURCE_ROOT "cfi", 1004, "encoding_size");
  }
}

void out_one(int byte) { frag_append_1_char(byte); }

void out_four(uint64_t value) { md_number_to_chars(frag_more(4), value, 4); }

void out_uleb128(uint64_t value) { out_leb128(value, 0); }
void out_sleb128(int64_t value) { out_leb128(static_cast<uint64_t>(value), 1); }

void emit_symbol(asm_symbol* symbol, unsigned size) {
  asm_expr exp{};
  exp.op = OP_SYMBOL;
  exp.add_symbol = symbol;
  emit_expr(&exp, size);
}

void emit_difference(asm_symbol* to, asm_symbol* from, unsigned size) {
  asm_expr exp{};
  exp.op = OP_SUBTRACT;
  exp.add_symbol = to;
  exp.op_symbol = from;
  emit_expr(&exp, size);
}

// An encoded pointer: pc-relative ones minus a label at their own place.
void emit_encoded(const asm_expr& value, unsigned encoding, unsigned size) {
  asm_expr exp = value;
  if ((encoding & 0x70) == DW_EH_PE_pcrel) {
    exp.op = OP_SUBTRACT;
    exp.op_symbol = symbol_temp_new_now();
  }
  emit_expr(&exp, size);
}

int64_t code_alignment() { return ppc_dwarf2_line_min_insn_length; }
int64_t data_alignment() { return ppc_cie_data_alignment; }

void output_cfi_insn(const cfi_insn_data& insn) {
  switch (insn.code) {
    case DW_CFA_advance_loc: {
      asm_symbol* from = insn.from_label;
      asm_symbol* to = insn.to_label;
      // Within one frag the distance is already fixed, so the shortest form can be chosen now.
      // With a code alignment of 4, labels 24 bytes apart give a delta of 6 and the single byte
      // 0x46.
      if (symbol_get_frag(to) == symbol_get_frag(from)) {
        const uint64_t delta =
            (S_GET_VALUE(to) - S_GET_VALUE(from)) / static_cast<uint64_t>(code_alignment());
        if (delta < 0x40) {
          out_one(static_cast<int>(DW_CFA_advance_loc + delta));
        } else if (delta <= 0xff) {
          out_one(DW_CFA_advance_loc1);
          out_one(static_cast<int>(delta));
        } else if (delta <= 0xffff) {
          out_one(DW_CFA_advance_loc2);
          md_number_to_chars(frag_more(2), delta, 2);
        } else {
          out_one(DW_CFA_advance_loc4);
          out_four(delta);
        }
      } else {
        asm_expr exp{};
        exp.op = OP_SUBTRACT;
        exp.add_symbol = to;
        exp.op_symbol = from;
        // The distance may still change, so the widest opcode is written as a placeholder,
        // followed by a variable part of up to 4 operand bytes. eh_frame_convert_frag rewrites the
        // opcode if a shorter form fits.
        out_one(DW_CFA_advance_loc4);
        // Taken after the opcode byte is out, so that it names the frag holding that byte. The
        // offset passed below is the byte's position there, the last one written.
        asm_frag* opcode_frag = frag_now;
        // The subtype carries the code alignment from bit 3 upwards and leaves the low three bits
        // for the operand size found in relaxation. An alignment of 4 gives 32.
        frag_var(FRAG_CFA, 4, 0, static_cast<uint32_t>(code_alignment() << 3), make_expr_symbol(&exp),
                 static_cast<int64_t>(frag_now_fix() - 1), reinterpret_cast<char*>(opcode_frag));
      }
      break;
    }
    case DW_CFA_def_cfa:
      // The plain form takes an unsigned, unscaled offset. A negative one needs the signed form,
      // whose operand is divided by the data alignment: with an alignment of -8, an offset of -16
      // is written as 2.
      if (insn.offset < 0) {
        out_one(DW_CFA_def_cfa_sf);
        out_uleb128(insn.reg);
        out_sleb128(insn.offset / data_alignment());
      } else {
        out_one(DW_CFA_def_cfa);
        out_uleb128(insn.reg);
        out_uleb128(static_cast<uint64_t>(insn.offset));
      }
      break;
    case DW_CFA_def_cfa_offset:
      if (insn.offset < 0) {
        out_one(DW_CFA_def_cfa_offset_sf);
        out_sleb128(insn.offset / data_alignment());
      } else {
        out_one(DW_CFA_def_cfa_offset);
        out_uleb128(static_cast<uint64_t>(insn.offset));
      }
      break;
    case DW_CFA_def_cfa_register:
    case DW_CFA_undefined:
    case DW_CFA_same_value:
      out_one(insn.code);
      out_uleb128(insn.reg);
      break;
    case DW_CFA_offset: {
      // Save offsets are written in units of the data alignment. With -8, a slot at -24 becomes 3
      // and uses an unsigned form, while one at +16 becomes -2 and needs the signed opcode.
      const int64_t factored = insn.offset / data_alignment();
      if (factored < 0) {
        out_one(DW_CFA_offset_extended_sf);
        out_uleb128(insn.reg);
        out_sleb128(factored);
      } else if (insn.reg <= 63) {
        out_one(static_cast<int>(DW_CFA_offset + insn.reg));
        out_uleb128(static_cast<uint64_t>(factored));
      } else {
        out_one(DW_CFA_offset_extended);
        out_uleb128(insn.reg);
        out_uleb128(static_cast<uint64_t>(factored));
      }
      break;
    }
    case DW_CFA_restore:
      if (insn.reg <= 63) {
        out_one(static_cast<int>(DW_CFA_restore + insn.reg));
      } else {
        out_one(DW_CFA_restore_extended);
        out_uleb128(insn.reg);
      }
      break;
    case DW_CFA_register:
      out_one(DW_CFA_register);
      out_uleb128(insn.reg);
      out_uleb128(insn.reg2);
      break;
    case DW_CFA_remember_state:
    case DW_CFA_restore_state:
    case DW_CFA_window_save:
      out_one(insn.code);
      break;
    case PSEUDO_ESCAPE:
      for (const asm_expr& e : insn.escapes) {
        asm_expr exp = e;
        emit_expr(&exp, 1);
      }
      break;
    case PSEUDO_VAL_ENCODED_ADDR: {
      if (insn.encoding == DW_EH_PE_omit) break;
      out_one(DW_CFA_val_expression);
      out_uleb128(insn.reg);
      unsigned size;
      switch (insn.encoding & 0x7) {
        case 0:
          size = sizeof_address();
          break;
        case 2:
          size = 2;
          break;
        case 3:
          size = 4;
          break;
        case 4:
          size = 8;
          break;
        default:
          korvo_abort(VEMRA_SOURCE_ROOT "cfi", 1136, "output_cfi_insn");
      }
      // The length covers the operator byte, the encoding byte if there is one, and the value. A
      // plain 8-byte address gives 9, and encoding 0x1b gives 2 + 4 = 6.
      if (insn.encoding == 0) {
        out_uleb128(1 + size);
        out_one(0x03);  // DW_OP_addr
      } else {
        out_uleb128(2 + size);
        out_one(0xf1);  // the encoded-address operator
        out_one(static_cast<int>(insn.encoding));
      }
      emit_encoded(insn.exp, insn.encoding, size);
      break;
    }
    default:
      korvo_abort(VEMRA_SOURCE_ROOT "cfi", 1179, "output_cfi_insn");
  }
}

// Marks the first instruction that must stay in the FDE. An advance, for one, depends on the
// labels of its own frame and so cannot be part of a shared CIE.
bool ends_cie_instructions(int code) {
  return code == DW_CFA_advance_loc || code == DW_CFA_remember_state || code == PSEUDO_ESCAPE ||
         code == PSEUDO_VAL_ENCODED_ADDR;
}

// Compares just the fields that the code uses. The four codes at which ends_cie_instructions stops
// reach the default and never compare equal, so a new shareable code needs its own case here.
bool same_insn(const cfi_insn_data& a, const cfi_insn_data& b) {
  if (a.code != b.code) return false;
  switch (a.code) {
    case DW_CFA_def_cfa_register:
    case DW_CFA_restore:
    case DW_CFA_undefined:
    case DW_CFA_same_value:
      return a.reg == b.reg;
    case DW_CFA_def_cfa:
    case DW_CFA_offset:
      return a.reg == b.reg && a.offset == b.offset;
    case DW_CFA_register:
      return a.reg == b.reg && a.reg2 == b.reg2;
    case DW_CFA_def_cfa_offset:
      return a.offset == b.offset;
    case DW_CFA_restore_state:
    case DW_CFA_window_save:
      return true;
    default:
      return false;
  }
}

// Expects both encodings to have been found equal already, which is why testing one for
// DW_EH_PE_omit is enough. A stored pointer is a constant or a symbol, as encoding_for_value lets
// nothing else through; another kind aborts.
bool same_personality(const fde_entry& a, const fde_entry& b) {
  if (a.personality_enc == DW_EH_PE_omit) return true;
  const asm_expr& x = a.personality_expr;
  const asm_expr& y = b.personality_expr;
  if (x.op != y.op || x.add_number != y.add_number) return false;
  if (x.op == OP_CONSTANT) return x.unsigned_flag == y.unsigned_flag;
  if (x.op == OP_SYMBOL) return x.add_symbol == y.add_symbol;
  korvo_abort(VEMRA_SOURCE_ROOT "cfi", 1248, "select_cie_for_fde");
}

void output_cie(cie_entry& cie, bool eh_frame, int align) {
  const fde_entry& f = *cie.owner;
  cie.start_label = symbol_temp_new_now();
  asm_symbol* after_size = symbol_temp_make();
  asm_symbol* end = symbol_temp_make();
  // The length counts from just after itself up to the end label, so the end is set after the
  // padding and the nops are included.
  emit_difference(end, after_size, 4);
  symbol_set_value_now(after_size);
  // The identifier that tells a CIE from an FDE differs between the two formats: 0 in .eh_frame,
  // all ones in .debug_frame.
  out_four(eh_frame ? 0 : 0xffffffff);
  out_one(1);
  if (eh_frame) {
    // The letters announce the augmentation data, and the data further down must follow in the
    // same order: personality, LSDA encoding, FDE address encoding. A reader goes through both in
    // step.
    out_one('z');
    if (f.personality_enc != DW_EH_PE_omit) out_one('P');
    if (f.lsda_enc != DW_EH_PE_omit) out_one('L');
    out_one('R');
  }
  if (f.is_signal_frame != 0) out_one('S');
  out_one(0);
  out_uleb128(static_cast<uint64_t>(code_alignment()));
  out_sleb128(data_alignment());
  // CIE version 1, written above, stores the return column as a single byte.
  out_one(static_cast<int>(f.return_register & 0xff));
  if (eh_frame) {
    // Starts at 1 for the FDE encoding byte. With an LSDA encoding and a 4-byte personality
    // pointer it comes to 1 + 1 + (1 + 4) = 7.
    uint64_t augmentation_size = 1;
    if (f.lsda_enc != DW_EH_PE_omit) augmentation_size++;
    if (f.personality_enc != DW_EH_PE_omit) augmentation_size += 1 + encoding_size(f.personality_enc);
    out_uleb128(augmentation_size);
    if (f.personality_enc != DW_EH_PE_omit) {
      out_one(static_cast<int>(f.personality_enc));
      emit_encoded(f.personality_expr, f.personality_enc, encoding_size(f.personality_enc));
    }
    if (f.lsda_enc != DW_EH_PE_omit) out_one(static_cast<int>(f.lsda_enc));
    out_one(fde_address_encoding);
  }
  for (size_t i = 0; i < cie.initial_count; i++) output_cfi_insn(f.insns[i]);
  frag_align(align, DW_CFA_nop, 0);
  symbol_set_value_now(end);
}

void output_fde(const fde_entry& fde, const cie_entry& cie, bool eh_frame, size_t first, int align) {
  asm_symbol* after_size = symbol_temp_make();
  asm_symbol* end = symbol_temp_make();
  emit_difference(end, after_size, 4);
  symbol_set_value_now(after_size);
  if (eh_frame) {
    // In .eh_frame the CIE pointer is the distance back from this field to the CIE, whereas
    // .debug_frame below refers to the CIE's label directly.
    emit_difference(after_size, cie.start_label, 4);
    // The start address is relative to its own position in 4 bytes, matching the
    // fde_address_encoding announced in the CIE.
    emit_difference(fde.start_label, symbol_temp_new_now(), 4);
    emit_difference(fde.end_label, fde.start_label, 4);
    // Length of the augmentation data, which in an FDE is just the LSDA pointer, so it is 0
    // without one.
    out_uleb128(encoding_size(fde.lsda_enc));
  } else {
    emit_symbol(cie.start_label, 4);
    emit_symbol(fde.start_label, sizeof_address());
    emit_difference(fde.end_label, fde.start_label, sizeof_address());
  }
  // Writes nothing in .debug_frame, since write_frames has cleared the LSDA encoding by then.
  if (fde.lsda_enc != DW_EH_PE_omit)
    emit_encoded(fde.lsda_expr, fde.lsda_enc, encoding_size(fde.lsda_enc));
  // The instructions before first are already in the CIE and must not be repeated.
  for (size_t i = first; i < fde.insns.size(); i++) output_cfi_insn(fde.insns[i]);
  frag_align(align, DW_CFA_nop, 0);
  symbol_set_value_now(end);
}

// Searches the newest CIE first and writes a new one when none fits. The result refers into
// cie_root and holds only until the next CIE is added, so write_frames uses it at once. *first
// receives the index of the first instruction left for the FDE.
const cie_entry& select_cie_for_fde(const fde_entry& fde, bool eh_frame, size_t* first, int align) {
  for (auto it = cie_root.rbegin(); it != cie_root.rend(); ++it) {
    const fde_entry& c = *it->owner;
    if (c.return_register != fde.return_register || c.is_signal_frame != fde.is_signal_frame ||
        c.personality_enc != fde.personality_enc || c.lsda_enc != fde.lsda_enc)
      continue;
    if (!same_personality(c, fde)) continue;
    size_t i = 0;
    bool matched = true;
    for (; i < it->initial_count; i++) {
      if (i >= fde.insns.size() || !same_insn(fde.insns[i], c.insns[i])) {
        matched = false;
        break;
      }
    }
    if (!matched) continue;
    // A matching prefix is not enough: the frame's next instruction must be one that could not
    // have gone into a CIE. With a CIE of one def_cfa, a frame of def_cfa, offset, advance is
    // turned down and gets a new CIE of two instructions.
    if (i < fde.insns.size() && !ends_cie_instructions(fde.insns[i].code)) continue;
    *first = i;
    return *it;
  }
  size_t n = 0;
  while (n < fde.insns.size() && !ends_cie_instructions(fde.insns[n].code)) n++;
  // The label is null for now; output_cie sets it through the reference passed to it.
  cie_root.push_back({nullptr, &fde, n});
  output_cie(cie_root.back(), eh_frame, align);
  *first = n;
  return cie_root.back();
}

// .debug_frame numbers the condition register 64, not 70.
void cfi_change_reg_numbers(fde_entry& fde) {
  for (cfi_insn_data& insn : fde.insns) {
    switch (insn.code) {
      case DW_CFA_register:
        // Only a register-to-register rule has a second register; the fall-through then treats the
        // first one like the other cases.
        if (insn.reg2 == 70) insn.reg2 = 64;
        [[fallthrough]];
      case DW_CFA_def_cfa:
      case DW_CFA_offset:
      case DW_CFA_def_cfa_register:
      case DW_CFA_restore:
      case DW_CFA_undefined:
      case DW_CFA_same_value:
      case PSEUDO_VAL_ENCODED_ADDR:
        if (insn.reg == 70) insn.reg = 64;
        break;
      default:
        break;
    }
  }
}

// Makes the section current, so it has to run before write_frames, whose output goes to the
// current frag.
obx_section* get_cfi_seg(const char* name, uint32_t flags, int align) {
  obx_section* seg = subseg_new(name, 0);
  obx_set_section_flags(stdoutput, seg, flags);
  record_alignment(seg, align);
  return seg;
}

void close_open_frames(bool report) {
  for (const auto& fde : all_fde_data) {
    if (fde->end_label != nullptr) continue;
    if (report) korvo_bad(_("open CFI at the end of file; missing .cfi_endproc directive"));
    // The frame becomes an empty range, which gives output_fde an end label to subtract from. It
    // also means a second call finds nothing left to close.
    fde->end_label = fde->start_label;
  }
}

// The .debug_frame pass alters the frames themselves, clearing encodings and renumbering
// registers, so the .eh_frame pass has to come before it.
void write_frames(bool eh_frame) {
  const int align = eh_frame ? 2 : (sizeof_address() == 8 ? 3 : 2);
  // The CIEs of an earlier section have their labels there and cannot serve this one.
  cie_root.clear();
  for (size_t k = 0; k < all_fde_data.size(); k++) {
    fde_entry& fde = *all_fde_data[k];
    if (!eh_frame) {
      fde.personality_enc = DW_EH_PE_omit;
      fde.lsda_enc = DW_EH_PE_omit;
      // Done just before the frame looks for its CIE. The owners of existing CIEs come earlier in
      // the list and are already renumbered, so the comparison sees one numbering on both sides.
      cfi_change_reg_numbers(fde);
    }
    size_t first;
    const cie_entry& cie = select_cie_for_fde(fde, eh_frame, &first, align);
    const bool last = k + 1 == all_fde_data.size();
    // Alignments are powers of two: .eh_frame entries are padded to 4 bytes, but with 8-byte
    // addresses the last one is padded to 8, so the section's contents end on its own alignment.
    const int fde_align = eh_frame && last && sizeof_address() == 8 ? 3 : align;
    output_fde(fde, cie, eh_frame, first, fde_align);
  }
}

}  // namespace

// Without a .cfi_sections directive just .eh_frame is written.
int cfi_sections = EMIT_EH_FRAME;

// The third column is passed to the handler as its argument, which is how dot_cfi tells its
// directives apart. A row of nulls ends the table.
const pseudo_op_entry cfi_pseudo_table[] = {
    {"cfi_sections", dot_cfi_sections, 0},
    {"cfi_startproc", dot_cfi_startproc, 0},
    {"cfi_endproc", dot_cfi_endproc, 0},
    {"cfi_def_cfa", dot_cfi, DW_CFA_def_cfa},
    {"cfi_def_cfa_register", dot_cfi, DW_CFA_def_cfa_register},
    {"cfi_def_cfa_offset", dot_cfi, DW_CFA_def_cfa_offset},
    {"cfi_adjust_cfa_offset", dot_cfi, PSEUDO_ADJUST_CFA_OFFSET},
    {"cfi_offset", dot_cfi, DW_CFA_offset},
    {"cfi_rel_offset", dot_cfi, PSEUDO_REL_OFFSET},
    {"cfi_register", dot_cfi, DW_CFA_register},
    {"cfi_return_column", dot_cfi, PSEUDO_RETURN_COLUMN},
    {"cfi_restore", dot_cfi, DW_CFA_restore},
    {"cfi_undefined", dot_cfi, DW_CFA_undefined},
    {"cfi_same_value", dot_cfi, DW_CFA_same_value},
    {"cfi_remember_state", dot_cfi, DW_CFA_remember_state},
    {"cfi_restore_state", dot_cfi, DW_CFA_restore_state},
    {"cfi_window_save", dot_cfi, DW_CFA_window_save},
    {"cfi_escape", dot_cfi_escape, 0},
    {"cfi_signal_frame", dot_cfi, PSEUDO_SIGNAL_FRAME},
    {"cfi_personality", dot_cfi_personality, 0},
    {"cfi_lsda", dot_cfi_lsda, 0},
    {"cfi_val_encoded_addr", dot_cfi_val_encoded_addr, 0},
    {nullptr, nullptr, 0},
};
static_assert(sizeof cfi_pseudo_table / sizeof cfi_pseudo_table[0] == 23, "22 rows and the end");

// Replaces whatever state the current chain holds, so the caller must make sure that no frame is
// open there. The start label also serves as the first reference point for advances.
void cfi_new_fde(asm_symbol* label) {
  all_fde_data.push_back(std::make_unique<fde_entry>());
  fde_entry* fde = all_fde_data.back().get();
  fde->start_label = label;
  chain_states.push_back(std::make_unique<cfi_chain_state>());
  cfi_chain_state* st = chain_states.back().get();
  st->open_fde = fde;
  st->last_label = label;
  st->cfa_offset = 0;
  frchain_now->cfi_data = st;
}

// Clearing cfi_data is what marks the chain as free for another frame; the frame itself stays in
// all_fde_data until output.
void cfi_end_fde(asm_symbol* label) {
  chain_state()->open_fde->end_label = label;
  frchain_now->cfi_data = nullptr;
}

void cfi_set_return_column(unsigned regno) { open_fde()->return_register = regno; }

// Each advance starts where the previous one ended, so the steps add up to the distance from the
// frame start. Moving last_label along here keeps that chain unbroken.
void cfi_add_advance_loc(asm_symbol* label) {
  cfi_chain_state* st = chain_state();
  cfi_insn_data& insn = alloc_cfi_insn_data(DW_CFA_advance_loc);
  insn.from_label = st->last_label;
  insn.to_label = label;
  st->last_label = label;
}

void cfi_add_CFA_offset(unsigned regno, int64_t offset) {
  cfi_add_CFA_insn_reg_offset(DW_CFA_offset, regno, offset);
  // The alignment may be negative, so its absolute value is used for the test and for the unsigned
  // number in the message. With -8, an offset of -20 leaves a remainder and is reported.
  const int64_t alignment = ppc_cie_data_alignment < 0 ? -static_cast<int64_t>(ppc_cie_data_alignment)
                                                       : ppc_cie_data_alignment;
  vemra_assert(alignment != 0, VEMRA_SOURCE_ROOT "cfi");
  if (offset % alignment != 0)
    korvo_bad(_("register save offset not a multiple of %u"), static_cast<unsigned>(alignment));
}

void cfi_add_CFA_def_cfa(unsigned regno, int64_t offset) {
  cfi_add_CFA_insn_reg_offset(DW_CFA_def_cfa, regno, offset);
  // Kept up to date for later adjusting and relative directives. Changing only the CFA register,
  // as cfi_add_CFA_def_cfa_register does, leaves the offset as it is.
  chain_state()->cfa_offset = offset;
}

void cfi_add_CFA_register(unsigned reg1, unsigned reg2) {
  cfi_add_CFA_insn_reg_reg(DW_CFA_register, reg1, reg2);
}

void cfi_add_CFA_def_cfa_register(unsigned regno) { cfi_add_CFA_insn_reg(DW_CFA_def_cfa_register, regno); }

void cfi_add_CFA_def_cfa_offset(int64_t offset) {
  cfi_add_CFA_insn_offset(DW_CFA_def_cfa_offset, offset);
  chain_state()->cfa_offset = offset;
}

void cfi_add_CFA_restore(unsigned regno) { cfi_add_CFA_insn_reg(DW_CFA_restore, regno); }
void cfi_add_CFA_undefined(unsigned regno) { cfi_add_CFA_insn_reg(DW_CFA_undefined, regno); }
void cfi_add_CFA_same_value(unsigned regno) { cfi_add_CFA_insn_reg(DW_CFA_same_value, regno); }

// The unwinder's saved state includes the CFA offset, so the assembler's own copy is saved with
// it; otherwise adjustments after a restore would start from the wrong value.
void cfi_add_CFA_remember_state() {
  cfi_add_CFA_insn(DW_CFA_remember_state);
  cfi_chain_state* st = chain_state();
  st->saved_offsets.push_back(st->cfa_offset);
}

void cfi_add_CFA_restore_state() {
  cfi_add_CFA_insn(DW_CFA_restore_state);
  cfi_chain_state* st = chain_state();
  if (st->saved_offsets.empty()) {
    korvo_bad(_("CFI state restore without previous remember"));
    return;
  }
  st->cfa_offset = st->saved_offsets.back();
  st->saved_offsets.pop_back();
}

void cfi_add_CFA_insn(int code) { alloc_cfi_insn_data(code); }

void cfi_finish() {
  if (all_fde_data.empty()) return;
  bool reported = false;
  if ((cfi_sections & EMIT_EH_FRAME) != 0) {
    const int saved = flag_traditional_format;
    flag_traditional_format = 1;
    get_cfi_seg(".eh_frame", SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_DATA,
                sizeof_address() == 8 ? 3 : 2);
    // Must come before the frames are written, because an open frame still has a null end label.
    close_open_frames(true);
    reported = true;
    write_frames(true);
    flag_traditional_format = saved;
  }
  if ((cfi_sections & EMIT_DEBUG_FRAME) != 0) {
    // Also here the shrinker must leave the writer's own bytes alone.
    const int saved = flag_traditional_format;
    flag_traditional_format = 1;
    get_cfi_seg(".debug_frame", SEC_READONLY | SEC_DEBUGGING, sizeof_address() == 8 ? 3 : 2);
    // The error for open frames is given once, here only if the .eh_frame branch did not run.
    close_open_frames(!reported);
    write_frames(false);
    flag_traditional_format = saved;
  }
}

// Chooses the operand size, 0, 1, 2 or 4 bytes, and keeps it in the low three bits of the subtype.
// With a scale of 4, a distance of 300 gives 75, which is above 0x3f and below 0x100, so one byte
// is needed. A size of 0 means the delta fits in the opcode itself.
int eh_frame_estimate_size_before_relax(asm_frag* frag) {
  const int64_t scale = static_cast<int64_t>(frag->subtype >> 3);
  vemra_assert(scale > 0, VEMRA_SOURCE_ROOT "cfi");
  // Unsigned: a negative or reversed distance keeps its 4-byte form.
  const uint64_t diff =
      static_cast<uint64_t>(static_cast<int64_t>(resolve_symbol_value(frag->symbol)) / scale);
  const uint32_t code = diff < 0x40 ? 0 : diff < 0x100 ? 1 : diff < 0x10000 ? 2 : 4;
  frag->subtype = (frag->subtype & ~7u) | code;
  return static_cast<int>(code);
}

int eh_frame_relax_frag(asm_frag* frag) {
  // Read before the new estimate overwrites it; the result is the growth in bytes, negative when
  // the frag shrinks.
  const int old_code = static_cast<int>(frag->subtype & 7);
  return eh_frame_estimate_size_before_relax(frag) - old_code;
}

// Runs on the size chosen last and asserts that the final distance still fits it. Afterwards the
// frag is an ordinary fixed one.
void eh_frame_convert_frag(asm_frag* frag) {
  const int64_t scale = static_cast<int64_t>(frag->subtype >> 3);
  vemra_assert(scale > 0, VEMRA_SOURCE_ROOT "cfi");
  const uint64_t diff =
      static_cast<uint64_t>(static_cast<int64_t>(resolve_symbol_value(frag->symbol)) / scale);
  asm_frag* opcode_frag = reinterpret_cast<asm_frag*>(frag->opcode);
  // The opcode byte may lie in an earlier frag than the operand, so it is found through the frag
  // and offset saved when the advance was written.
  char* opcode = opcode_frag->literal + frag->offset;
  char* operand = frag->literal + frag->fix;
  const uint32_t code = frag->subtype & 7;
  switch (code) {
    case 0:
      vemra_assert(diff < 0x40, VEMRA_SOURCE_ROOT "cfi");
      *opcode = static_cast<char>(DW_CFA_advance_loc | diff);
      break;
    case 1:
      vemra_assert(diff < 0x100, VEMRA_SOURCE_ROOT "cfi");
      *opcode = DW_CFA_advance_loc1;
      *operand = static_cast<char>(diff);
      break;
    case 2:
      vemra_assert(diff < 0x10000, VEMRA_SOURCE_ROOT "cfi");
      *opcode = DW_CFA_advance_loc2;
      md_number_to_chars(operand, diff, 2);
      break;
    default:
      // The opcode already written is the 4-byte advance, so only the operand is missing.
      md_number_to_chars(operand, diff, 4);
      break;
  }
  // The operand bytes now count as part of the frag's fixed contents.
  frag->fix += code;
  frag->kind = FRAG_FILL;
  frag->subtype = 0;
  frag->offset = 0;
}
