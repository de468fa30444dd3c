// DWARF line information: rows for instructions (from .file/.loc, or from
// the assembly source with -g), written as .debug_line and a minimal
// compilation unit at the end.
#pragma once

#include <cstdint>

struct asm_frag;
struct asm_symbol;

// Row flags.
constexpr uint32_t LINE_FLAG_IS_STMT = 1;
constexpr uint32_t LINE_FLAG_BASIC_BLOCK = 2;
constexpr uint32_t LINE_FLAG_PROLOGUE_END = 4;
constexpr uint32_t LINE_FLAG_EPILOGUE_BEGIN = 8;

struct dwarf_line_loc {
  uint32_t filenum;  // 1-based; 0: no location
  uint32_t line;     // 0: no location
  uint32_t column;
  uint32_t isa;
  uint32_t flags;
  uint32_t discriminator;
};

void dwarf2_init();
void dwarf2_finish();
// The location of the current statement.
void dwarf2_where(dwarf_line_loc* loc);
// Told of every new label.
void dwarf2_emit_label(asm_symbol* label);
// Told of every instruction, after its size bytes were emitted.
void dwarf2_emit_insn(int size);
void dwarf2_gen_line_info(uint64_t offset, const dwarf_line_loc* loc);
void dwarf2_consume_line_info();
void dwarf2_set_isa(unsigned isa);
// The file index of name: found or added with num 0, else entered at num.
unsigned get_filenum(const char* name, unsigned num);

// Directive handlers; the argument is ignored.
void dwarf2_directive_file(int);
void dwarf2_directive_loc(int);
void dwarf2_directive_loc_mark_labels(int);
// .file's work: the file name registered, or null.
const char* dwarf2_directive_filename();

// The line-program fragments.
int dwarf2dbg_estimate_size_before_relax(asm_frag* frag);
int dwarf2dbg_relax_frag(asm_frag* frag);
void dwarf2dbg_convert_frag(asm_frag* frag);
