// PowerPC relocation suffixes and the instruction side of fix-ups.
//
// A suffix names the relocation a symbolic operand or data value wants; the
// output format "elf32-amigaos" maps the generic code to its relocation
// number. Some suffixes exist only in the 64-bit mode and some codes have
// no method in this format (the MorphOS @drel ones, the 64-bit and DS
// forms): the instruction assembler and the data directives refuse those
// where the source is written, so a fix-up always has a method.
//
// When the object writer knows an operand's value it comes back here:
// the field is computed from the code (@ha rounds, @got and its kin are
// the linker's and put 0), placed through the operand inserter with the
// processor flags that were in force for the instruction, and what still
// needs the linker stays a relocation carrying the value as its addend.

#include "vemra/config/tc-ppc-reloc.h"

#include <cctype>
#include <cstring>
#include <iterator>

#include "obx/section.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/expr.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"

namespace {

// Builds one table row and measures the text itself, so a row's length can't drift from its
// spelling. The length leaves out the terminator, which is what ppc_elf_suffix compares with its
// own count of characters read, and it must fit in a uint8_t.
constexpr reloc_suffix row(const char* text, bool valid32, bool valid64,
                           obx_reloc_code_real reloc) {
  return {text, static_cast<uint8_t>(std::char_traits<char>::length(text)), valid32, valid64,
          reloc};
}

}  // namespace

// Table order is the lookup order; "32" is without -a64, "64" with it.
const reloc_suffix ppc_reloc_suffixes[] = {
    row("drel", true, true, OBX_RELOC_PPC_MORPHOS_DREL),
    row("drell", true, true, OBX_RELOC_PPC_MORPHOS_DREL_LO),
    row("drelh", true, true, OBX_RELOC_PPC_MORPHOS_DREL_HI),
    row("drelha", true, true, OBX_RELOC_PPC_MORPHOS_DREL_HA),
    row("brel", true, true, OBX_RELOC_PPC_AMIGAOS_BREL),
    row("brel@l", true, true, OBX_RELOC_PPC_AMIGAOS_BREL_LO),
    row("brel@h", true, true, OBX_RELOC_PPC_AMIGAOS_BREL_HI),
    row("brel@ha", true, true, OBX_RELOC_PPC_AMIGAOS_BREL_HA),
    row("l", true, true, OBX_RELOC_LO16),
    row("h", true, true, OBX_RELOC_HI16),
    row("ha", true, true, OBX_RELOC_HI16_S),
    row("brtaken", true, true, OBX_RELOC_PPC_B16_BRTAKEN),
    row("brntaken", true, true, OBX_RELOC_PPC_B16_BRNTAKEN),
    row("got", true, true, OBX_RELOC_16_GOTOFF),
    row("got@l", true, true, OBX_RELOC_LO16_GOTOFF),
    row("got@h", true, true, OBX_RELOC_HI16_GOTOFF),
    row("got@ha", true, true, OBX_RELOC_HI16_S_GOTOFF),
    row("plt@l", true, true, OBX_RELOC_LO16_PLTOFF),
    row("plt@h", true, true, OBX_RELOC_HI16_PLTOFF),
    row("plt@ha", true, true, OBX_RELOC_HI16_S_PLTOFF),
    row("copy", true, true, OBX_RELOC_PPC_COPY),
    row("globdat", true, true, OBX_RELOC_PPC_GLOB_DAT),
    row("sectoff", true, true, OBX_RELOC_16_BASEREL),
    row("sectoff@l", true, true, OBX_RELOC_LO16_BASEREL),
    row("sectoff@h", true, true, OBX_RELOC_HI16_BASEREL),
    row("sectoff@ha", true, true, OBX_RELOC_HI16_S_BASEREL),
    row("tls", true, true, OBX_RELOC_PPC_TLS),
    row("dtpmod", true, true, OBX_RELOC_PPC_DTPMOD),
    row("dtprel", true, true, OBX_RELOC_PPC_DTPREL),
    row("dtprel@l", true, true, OBX_RELOC_PPC_DTPREL16_LO),
    row("dtprel@h", true, true, OBX_RELOC_PPC_DTPREL16_HI),
    row("dtprel@ha", true, true, OBX_RELOC_PPC_DTPREL16_HA),
    row("tprel", true, true, OBX_RELOC_PPC_TPREL),
    row("tprel@l", true, true, OBX_RELOC_PPC_TPREL16_LO),
    row("tprel@h", true, true, OBX_RELOC_PPC_TPREL16_HI),
    row("tprel@ha", true, true, OBX_RELOC_PPC_TPREL16_HA),
    row("got@tlsgd", true, true, OBX_RELOC_PPC_GOT_TLSGD16),
    row("got@tlsgd@l", true, true, OBX_RELOC_PPC_GOT_TLSGD16_LO),
    row("got@tlsgd@h", true, true, OBX_RELOC_PPC_GOT_TLSGD16_HI),
    row("got@tlsgd@ha", true, true, OBX_RELOC_PPC_GOT_TLSGD16_HA),
    row("got@tlsld", true, true, OBX_RELOC_PPC_GOT_TLSLD16),
    row("got@tlsld@l", true, true, OBX_RELOC_PPC_GOT_TLSLD16_LO),
    row("got@tlsld@h", true, true, OBX_RELOC_PPC_GOT_TLSLD16_HI),
    row("got@tlsld@ha", true, true, OBX_RELOC_PPC_GOT_TLSLD16_HA),
    row("got@dtprel", true, true, OBX_RELOC_PPC_GOT_DTPREL16),
    row("got@dtprel@l", true, true, OBX_RELOC_PPC_GOT_DTPREL16_LO),
    row("got@dtprel@h", true, true, OBX_RELOC_PPC_GOT_DTPREL16_HI),
    row("got@dtprel@ha", true, true, OBX_RELOC_PPC_GOT_DTPREL16_HA),
    row("got@tprel", true, true, OBX_RELOC_PPC_GOT_TPREL16),
    row("got@tprel@l", true, true, OBX_RELOC_PPC_GOT_TPREL16_LO),
    row("got@tprel@h", true, true, OBX_RELOC_PPC_GOT_TPREL16_HI),
    row("got@tprel@ha", true, true, OBX_RELOC_PPC_GOT_TPREL16_HA),
    row("fixup", true, false, OBX_RELOC_CTOR),
    row("plt", true, false, OBX_RELOC_24_PLT_PCREL),
    row("pltrel24", true, false, OBX_RELOC_24_PLT_PCREL),
    row("local24pc", true, false, OBX_RELOC_PPC_LOCAL24PC),
    row("local", true, false, OBX_RELOC_PPC_LOCAL24PC),
    row("pltrel", true, false, OBX_RELOC_32_PLT_PCREL),
    row("sdarel", true, false, OBX_RELOC_GPREL16),
    row("sdarel@l", true, false, OBX_RELOC_PPC_VLE_SDAREL_LO16A),
    row("sdarel@h", true, false, OBX_RELOC_PPC_VLE_SDAREL_HI16A),
    row("sdarel@ha", true, false, OBX_RELOC_PPC_VLE_SDAREL_HA16A),
    row("naddr", true, false, OBX_RELOC_PPC_EMB_NADDR32),
    row("naddr16", true, false, OBX_RELOC_PPC_EMB_NADDR16),
    row("naddr@l", true, false, OBX_RELOC_PPC_EMB_NADDR16_LO),
    row("naddr@h", true, false, OBX_RELOC_PPC_EMB_NADDR16_HI),
    row("naddr@ha", true, false, OBX_RELOC_PPC_EMB_NADDR16_HA),
    row("sdai16", true, false, OBX_RELOC_PPC_EMB_SDAI16),
    row("sda2rel", true, false, OBX_RELOC_PPC_EMB_SDA2REL),
    row("sda2i16", true, false, OBX_RELOC_PPC_EMB_SDA2I16),
    row("sda21", true, false, OBX_RELOC_PPC_EMB_SDA21),
    row("sda21@l", true, false, OBX_RELOC_PPC_VLE_SDA21_LO),
    row("mrkref", true, false, OBX_RELOC_PPC_EMB_MRKREF),
    row("relsect", true, false, OBX_RELOC_PPC_EMB_RELSEC16),
    row("relsect@l", true, false, OBX_RELOC_PPC_EMB_RELST_LO),
    row("relsect@h", true, false, OBX_RELOC_PPC_EMB_RELST_HI),
    row("relsect@ha", true, false, OBX_RELOC_PPC_EMB_RELST_HA),
    row("bitfld", true, false, OBX_RELOC_PPC_EMB_BIT_FLD),
    row("relsda", true, false, OBX_RELOC_PPC_EMB_RELSDA),
    row("xgot", true, false, OBX_RELOC_PPC_TOC16),
    row("higher", false, true, OBX_RELOC_PPC64_HIGHER),
    row("highera", false, true, OBX_RELOC_PPC64_HIGHER_S),
    row("highest", false, true, OBX_RELOC_PPC64_HIGHEST),
    row("highesta", false, true, OBX_RELOC_PPC64_HIGHEST_S),
    row("tocbase", false, true, OBX_RELOC_PPC64_TOC),
    row("toc", false, true, OBX_RELOC_PPC_TOC16),
    row("toc@l", false, true, OBX_RELOC_PPC64_TOC16_LO),
    row("toc@h", false, true, OBX_RELOC_PPC64_TOC16_HI),
    row("toc@ha", false, true, OBX_RELOC_PPC64_TOC16_HA),
    row("dtprel@higher", false, true, OBX_RELOC_PPC64_DTPREL16_HIGHER),
    row("dtprel@highera", false, true, OBX_RELOC_PPC64_DTPREL16_HIGHERA),
    row("dtprel@highest", false, true, OBX_RELOC_PPC64_DTPREL16_HIGHEST),
    row("dtprel@highesta", false, true, OBX_RELOC_PPC64_DTPREL16_HIGHESTA),
    row("tprel@higher", false, true, OBX_RELOC_PPC64_TPREL16_HIGHER),
    row("tprel@highera", false, true, OBX_RELOC_PPC64_TPREL16_HIGHERA),
    row("tprel@highest", false, true, OBX_RELOC_PPC64_TPREL16_HIGHEST),
    row("tprel@highesta", false, true, OBX_RELOC_PPC64_TPREL16_HIGHESTA),
};
const size_t ppc_reloc_suffix_count = std::size(ppc_reloc_suffixes);
// A row added or dropped stops the build until this number is changed with it.
static_assert(std::size(ppc_reloc_suffixes) == 97);

namespace {

// Both ends are included. The answer rests on the numeric order of the codes in the enumeration,
// so a code inserted or moved there can silently join or leave the families tested below.
bool in_range(obx_reloc_code_real code, obx_reloc_code_real first, obx_reloc_code_real last) {
  return code >= first && code <= last;
}

// The plain @got form with its @l, @h and @ha halves, and none of the thread-local ones.
// ppc_elf_suffix uses it to choose between a warning and an error for a constant written before
// the suffix.
bool is_got_code(obx_reloc_code_real r) {
  return in_range(r, OBX_RELOC_16_GOTOFF, OBX_RELOC_HI16_S_GOTOFF);
}

// Runs from got@tlsgd through got@dtprel@ha. These are kept apart from is_got_code because an
// offset on them is an error, not just a warning.
bool is_got_tls_code(obx_reloc_code_real r) {
  return in_range(r, OBX_RELOC_PPC_GOT_TLSGD16, OBX_RELOC_PPC_GOT_DTPREL16_HA);
}

// Codes of instruction operands whose field only the linker fills.
bool needs_linker_field(obx_reloc_code_real r) {
  // A true answer has three effects in ppc_apply_operand_fix: the field becomes 0, the fix-up must
  // still have a symbol, and a PC-relative use is refused. A code missing from this list falls
  // through to the later branches there, where its value may be written as an ordinary number.
  return is_got_code(r) || in_range(r, OBX_RELOC_LO16_PLTOFF, OBX_RELOC_HI16_S_PLTOFF) ||
         in_range(r, OBX_RELOC_16_BASEREL, OBX_RELOC_HI16_S_BASEREL) ||
         r == OBX_RELOC_GPREL16 || r == OBX_RELOC_PPC_TOC16 ||
         in_range(r, OBX_RELOC_PPC_EMB_NADDR16, OBX_RELOC_PPC_EMB_RELSDA) ||
         in_range(r, OBX_RELOC_PPC_VLE_SDA21, OBX_RELOC_PPC_VLE_SDAREL_HA16D) ||
         in_range(r, OBX_RELOC_PPC64_TOC16_LO, OBX_RELOC_PPC64_TOC16_HA) ||
         in_range(r, OBX_RELOC_PPC64_PLTGOT16, OBX_RELOC_PPC64_PLTGOT16_HA) ||
         in_range(r, OBX_RELOC_PPC64_GOT16_DS, OBX_RELOC_PPC64_PLTGOT16_LO_DS);
}

// Thread-local codes that sit on an instruction operand. They have a test of their own because
// their symbol must also be marked thread-local, which the codes of needs_linker_field don't ask
// for. The marker codes TLS, TLSGD and TLSLD are named directly in ppc_apply_operand_fix instead.
bool is_insn_tls_code(obx_reloc_code_real r) {
  return in_range(r, OBX_RELOC_PPC_TPREL16, OBX_RELOC_PPC_TPREL16_HA) ||
         in_range(r, OBX_RELOC_PPC_DTPREL16, OBX_RELOC_PPC_DTPREL16_HA) ||
         in_range(r, OBX_RELOC_PPC_GOT_TLSGD16, OBX_RELOC_PPC64_DTPREL16_HIGHESTA);
}

// Takes the low 16 bits and sign-extends them without a branch: flipping bit 15 and subtracting
// 0x8000 leaves 0x7fff as 32767, while 0x8000 becomes 0 and then -32768. Higher bits of v are
// dropped, so callers shift the half they want down first.
int64_t low16_signed(uint64_t v) { return static_cast<int64_t>((v & 0xffff) ^ 0x8000) - 0x8000; }

// The symbol of a fix-up folded away leaves a code that names a linker
// table entry with nothing to name.
bool report_missing_symbol(asm_fixup* fixP) {
  // True means the error has been reported and the caller must stop. False promises a non-null
  // add_symbol, which the S_SET_THREAD_LOCAL call in ppc_apply_operand_fix depends on.
  if (fixP->add_symbol != nullptr) return false;
  korvo_bad_where(fixP->file, fixP->line, _("cannot emit %s relocation without a symbol"),
                  obx_get_reloc_code_name(fixP->reloc_type));
  // Closes the fix-up, so that no relocation is made from it after the error.
  fixP->done = 1;
  return true;
}

// Gathers size bytes into a number in the target's byte order, whatever the host's is. The bytes
// 38 60 00 01 give 0x38600001 on a big-endian target; a little-endian one stores the same word as
// 01 00 60 38, and the index then runs from the last byte to the first.
uint64_t read_insn(const uint8_t* where, unsigned size) {
  uint64_t insn = 0;
  for (unsigned i = 0; i < size; i++) {
    const unsigned byte = target_big_endian ? i : size - 1 - i;
    insn = (insn << 8) | where[byte];
  }
  return insn;
}

}  // namespace

// Reads "@suffix" at *str_p, with an optional constant after it, and returns its code. On success
// *str_p moves past what was used and exp may have a new addend or symbol. If the text isn't a
// suffix of the current mode, the result is OBX_RELOC_UNUSED and both are left untouched, so the
// caller can go on parsing from the '@'.
obx_reloc_code_real ppc_elf_suffix(char** str_p, asm_expr* exp) {
  char* str = *str_p;
  if (*str++ != '@') return OBX_RELOC_UNUSED;

  // Holds 19 characters and the terminator. The longest suffix in the table has 15, so a longer
  // word that is cut off here still can't match a row by accident.
  char ident[20];
  size_t len = 0;
  // An inner '@' belongs to the word, so "got@tlsgd@ha" is read whole and looked up as one entry.
  // Letters are lowered on the way in, which makes @HA the same as @ha.
  for (char ch = *str; len < sizeof ident - 1 && (isalnum(static_cast<unsigned char>(ch)) != 0 ||
                                                  ch == '@');
       ch = *++str)
    ident[len++] = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  ident[len] = '\0';

  for (const reloc_suffix& row : ppc_reloc_suffixes) {
    // The lengths must agree before the bytes are compared, so "h" doesn't match the start of "ha"
    // and the order of rows needn't put longer suffixes first.
    if (row.length != len || memcmp(ident, row.string, len) != 0) continue;
    // A row of the other mode is passed over, not reported: @highest without -a64 ends as
    // OBX_RELOC_UNUSED, just like an unknown word.
    if (!(ppc_obj64 ? row.valid64 : row.valid32)) continue;
    const obx_reloc_code_real reloc = row.reloc;

    // A constant is already present here when it was written before the suffix, as in sym+4@got.
    // Neither message stops the parse: the addend stays and the code is still returned.
    if (!ppc_obj64 && exp->add_number != 0) {
      if (is_got_code(reloc))
        korvo_warn(_("identifier+constant@got means identifier@got+constant"));
      else if (is_got_tls_code(reloc))
        korvo_bad(_("symbol+offset not supported for got tls"));
    }

    // identifier@suffix+constant
    if (*str == '-' || *str == '+') {
      // expression() reads from the global input_line_pointer, so that pointer is lent to it for
      // the constant and put back afterwards. When str_p is that very pointer there is nothing to
      // put back, since the store to *str_p below sets it.
      char* orig_line = input_line_pointer;
      input_line_pointer = str;
      asm_expr new_exp;
      expression(&new_exp);
      // Only a constant is folded in. For anything else str still points at the sign, and the
      // caller gets the text from there on as unread.
      if (new_exp.op == OP_CONSTANT) {
        // The two constants add up, so sym+4@ha+8 gets 12. Going through unsigned makes an
        // overflow wrap instead of being undefined.
        exp->add_number = static_cast<int64_t>(static_cast<uint64_t>(exp->add_number) +
                                               static_cast<uint64_t>(new_exp.add_number));
        str = input_line_pointer;
      }
      if (str_p != &input_line_pointer) input_line_pointer = orig_line;
    }
    *str_p = str;

    // .TOC.@tocbase need not put .TOC. into the object.
    if (reloc == OBX_RELOC_PPC64_TOC && exp->op == OP_SYMBOL &&
        strcmp(S_GET_NAME(exp->add_symbol), ".TOC.") == 0)
      exp->add_symbol = section_symbol(obx_abs_section_ptr);
    return reloc;
  }
  return OBX_RELOC_UNUSED;
}

// Goes by the name of the section the symbol lies in, .toc in 64-bit mode and .got otherwise. The
// match is exact, so a section such as .toc1 doesn't count, and a null symbol gives false.
bool ppc_is_toc_sym(asm_symbol* sym) {
  if (sym == nullptr) return false;
  const char* toc_name = ppc_obj64 ? ".toc" : ".got";
  return strcmp(S_GET_SEGMENT(sym)->name, toc_name) == 0;
}

// Reports a PC-relative fix-up that can't be expressed, with the wording chosen by what is left:
// no symbol, an expression symbol, or a named symbol. It closes the fix-up, so callers return true
// right after it.
void ppc_bad_pcrel(asm_fixup* fixP) {
  if (fixP->add_symbol == nullptr) {
    korvo_bad_where(fixP->file, fixP->line, _("unable to resolve expression"));
  } else {
    const char* sfile;
    unsigned sline;
    if (expr_symbol_where(fixP->add_symbol, &sfile, &sline))
      korvo_bad_where(fixP->file, fixP->line, _("unresolved expression that must be resolved"));
    else
      korvo_bad_where(fixP->file, fixP->line, _("cannot emit PC relative %s relocation against %s"),
                      obx_get_reloc_code_name(fixP->reloc_type), S_GET_NAME(fixP->add_symbol));
  }
  fixP->done = 1;
}

// Returns true when nothing remains for the linker, either because the field is settled or because
// an error was reported; fixP->done is set in both cases. False means a relocation is still to be
// written, and its reloc_type may have been changed here to the PC-relative form.
bool ppc_apply_operand_fix(asm_fixup* fixP, int64_t value) {
  // pcrel_adjust carries the operand's index into powerpc_operands for these fix-ups. The cast
  // keeps it from 0 to 255, so an index of 200 that was stored as -56 reads back as 200 and not as
  // a negative subscript.
  const int opindex = static_cast<uint8_t>(fixP->pcrel_adjust);
  const powerpc_operand* operand = &powerpc_operands[opindex];
  const obx_reloc_code_real reloc = fixP->reloc_type;
  const uint64_t v = static_cast<uint64_t>(value);
  int64_t fieldval;

  if (needs_linker_field(reloc) || reloc == OBX_RELOC_PPC_TLS || reloc == OBX_RELOC_PPC_TLSGD ||
      reloc == OBX_RELOC_PPC_TLSLD) {
    // The symbol is checked before the PC-relative test, so a fix-up that fails both gets one
    // message. The three marker codes skip this check.
    if (needs_linker_field(reloc) && report_missing_symbol(fixP)) return true;
    fieldval = 0;
    if (fixP->pcrel) {
      ppc_bad_pcrel(fixP);
      return true;
    }
  } else if (reloc == OBX_RELOC_HI16) {
    // Only the fix-up's own type changes; the local reloc keeps the old code, so the field is
    // still computed as the plain high half.
    if (fixP->pcrel) fixP->reloc_type = OBX_RELOC_HI16_PCREL;
    fieldval = low16_signed(v >> 16);
  } else if (reloc == OBX_RELOC_HI16_S) {
    if (fixP->pcrel) fixP->reloc_type = OBX_RELOC_HI16_S_PCREL;
    // Adding 0x8000 makes up for the low half being sign-extended when it is added at run time.
    // For 0x12348000 the low half counts as -0x8000, so the high half must be 0x1235 and not
    // 0x1234: 0x12350000 - 0x8000 gives the value back.
    fieldval = low16_signed((v + 0x8000) >> 16);
  } else if (reloc == OBX_RELOC_LO16) {
    if (fixP->pcrel) fixP->reloc_type = OBX_RELOC_LO16_PCREL;
    fieldval = low16_signed(v);
  } else if (reloc == OBX_RELOC_PPC64_ADDR16_LO_DS) {
    if (fixP->pcrel) {
      ppc_bad_pcrel(fixP);
      return true;
    }
    fieldval = low16_signed(v);
  } else if (in_range(reloc, OBX_RELOC_PPC64_HIGHER, OBX_RELOC_PPC64_HIGHEST_S)) {
    if (fixP->pcrel) {
      ppc_bad_pcrel(fixP);
      return true;
    }
    const bool adjust = reloc == OBX_RELOC_PPC64_HIGHER_S || reloc == OBX_RELOC_PPC64_HIGHEST_S;
    // Relies on the order HIGHER, HIGHER_S, HIGHEST, HIGHEST_S: the first two take bits 32 to 47,
    // the others bits 48 to 63. The rounding comes before the shift, so 0x1ffff8000 gives 1 for
    // @higher but 2 for @highera.
    const unsigned shift = reloc <= OBX_RELOC_PPC64_HIGHER_S ? 32 : 48;
    fieldval = low16_signed(((adjust ? v + 0x8000 : v) >> shift));
  } else if (is_insn_tls_code(reloc)) {
    if (report_missing_symbol(fixP)) return true;
    S_SET_THREAD_LOCAL(fixP->add_symbol);
    fieldval = 0;
    if (fixP->pcrel) {
      ppc_bad_pcrel(fixP);
      return true;
    }
  } else {
    fieldval = value;
  }

  // For a plain operand the instruction is rewritten only when the value is final and not zero;
  // while a relocation remains, its bytes stay as they were assembled. An operand with an insert
  // function goes through it in either case, even with 0.
  if ((fieldval != 0 && fixP->done) || operand->insert != nullptr) {
    uint8_t* where = reinterpret_cast<uint8_t*>(fixP->frag->literal) + fixP->where;
    // Any size other than 4 is handled as a two-byte access, so that bytes of the next instruction
    // are not read or written back.
    const unsigned size = fixP->size == 4 ? 4 : 2;
    uint64_t insn = read_insn(where, size);
    // The flags come from target_word and not from ppc_cpu, because a later .machine may have
    // changed ppc_cpu since this instruction was assembled.
    insn = ppc_insert_operand(insn, operand, fieldval, fixP->target_word, fixP->file,
                              fixP->line);
    md_number_to_chars(reinterpret_cast<char*>(where), insn, static_cast<int>(size));
  }
  if (fixP->done) {
    // The operand's own range check has judged the field: the raw value's
    // byte size says nothing about it (x@l of 0x18000 is 0x8000).
    fixP->no_overflow = 1;
    return true;
  }

  if (fixP->reloc_type == OBX_RELOC_UNUSED) {
    // Nothing in the output format can carry this operand.
    const char* sfile;
    unsigned sline;
    if (fixP->add_symbol != nullptr && expr_symbol_where(fixP->add_symbol, &sfile, &sline))
      korvo_bad_where(fixP->file, fixP->line, _("unresolved expression that must be resolved"));
    else
      korvo_bad_where(fixP->file, fixP->line, _("unsupported relocation against %s"),
                      fixP->add_symbol != nullptr ? S_GET_NAME(fixP->add_symbol) : "");
    fixP->done = 1;
    return true;
  }
  return false;
}

// Under -mrelocatable, reports a relocation that the program's startup code could not adjust when
// the image is loaded at another address. It only reports: the fix-up stays open and its fields
// are not changed. Finished and PC-relative fix-ups pass at once, as they hold no absolute address
// for the linker to fill.
void ppc_elf_validate_fix(asm_fixup* fixP, obx_section* seg) {
  if (fixP->done || fixP->pcrel) return;
  if (shlib != SHLIB_MRELOCATABLE) return;
  switch (fixP->reloc_type) {
    // These are offsets from a base inside the image, so they stay right when the whole image
    // moves.
    case OBX_RELOC_16_GOTOFF:
    case OBX_RELOC_LO16_GOTOFF:
    case OBX_RELOC_HI16_GOTOFF:
    case OBX_RELOC_HI16_S_GOTOFF:
    case OBX_RELOC_16_BASEREL:
    case OBX_RELOC_LO16_BASEREL:
    case OBX_RELOC_HI16_BASEREL:
    case OBX_RELOC_HI16_S_BASEREL:
      return;
    default:
      break;
  }
  static const char* const allowed[] = {".got2",  ".dtors",           ".ctors",   ".fixup",
                                        ".gcc_except_table", ".eh_frame", ".ex_shared"};
  // Contents that are not loaded, such as debug information, are never run at a moved address, so
  // any relocation may stay there.
  if ((seg->flags & SEC_LOAD) == 0) return;
  for (const char* name : allowed)
    if (strcmp(seg->name, name) == 0) return;
  // OBX_RELOC_CTOR is what the @fixup suffix produces. It passes only in a section that is neither
  // read-only nor code, since the word must be written at startup.
  if (fixP->reloc_type == OBX_RELOC_CTOR && (seg->flags & (SEC_READONLY | SEC_CODE)) == 0)
    return;
  korvo_bad_where(fixP->file, fixP->line, _("relocation cannot be done when using -mrelocatable"));
}

// True for codes whose relocation must be written even if the assembler already knows the value,
// because the final field depends on a choice or a base of the linker. The range in the default
// case takes in the thread-local codes, so a new one placed between its ends is kept as well.
bool ppc_reloc_always_kept(obx_reloc_code_real r) {
  switch (r) {
    case OBX_RELOC_24_PLT_PCREL:
    case OBX_RELOC_PPC_B16_BRTAKEN:
    case OBX_RELOC_PPC_B16_BRNTAKEN:
    case OBX_RELOC_PPC_BA16_BRTAKEN:
    case OBX_RELOC_PPC_BA16_BRNTAKEN:
    case OBX_RELOC_PPC64_TOC:
    // A base-relative value is an offset from a base only the link sets:
    // even an absolute symbol must reach the linker.
    case OBX_RELOC_PPC_AMIGAOS_BREL:
    case OBX_RELOC_PPC_AMIGAOS_BREL_LO:
    case OBX_RELOC_PPC_AMIGAOS_BREL_HI:
    case OBX_RELOC_PPC_AMIGAOS_BREL_HA:
      return true;
    default:
      return in_range(r, OBX_RELOC_PPC_TLS, OBX_RELOC_PPC64_DTPREL16_HIGHESTA);
  }
}

// True where the relocation must name the symbol itself and may not be turned into its section
// plus an offset: a GOT slot, for one, belongs to a particular symbol. This is a separate question
// from ppc_reloc_always_kept, and the lists differ: the base-relative codes and the PLT branch are
// kept there but not listed here, while both share the thread-local range.
bool ppc_reloc_keeps_symbol(obx_reloc_code_real r) {
  switch (r) {
    case OBX_RELOC_16_GOTOFF:
    case OBX_RELOC_LO16_GOTOFF:
    case OBX_RELOC_HI16_GOTOFF:
    case OBX_RELOC_HI16_S_GOTOFF:
    case OBX_RELOC_PPC64_GOT16_DS:
    case OBX_RELOC_PPC64_GOT16_LO_DS:
    case OBX_RELOC_GPREL16:
    case OBX_RELOC_VTABLE_INHERIT:
    case OBX_RELOC_VTABLE_ENTRY:
      return true;
    default:
      return in_range(r, OBX_RELOC_PPC_TLS, OBX_RELOC_PPC64_DTPREL16_HIGHESTA);
  }
}
