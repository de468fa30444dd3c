// PowerPC relocation suffixes (sym@ha, sym@got@l, sym@brel ...) and the
// target's side of fix-up application for instruction operands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "obx/reloc.h"

struct asm_expr;
struct asm_fixup;
struct asm_symbol;
struct obx_section;

// One row of the suffix table.
struct reloc_suffix {
  const char* string;
  uint8_t length;
  bool valid32;
  bool valid64;
  obx_reloc_code_real reloc;
};

extern const reloc_suffix ppc_reloc_suffixes[];
extern const size_t ppc_reloc_suffix_count;

// Reads an @suffix at *str_p. OBX_RELOC_UNUSED, with *str_p unchanged, when
// there is none; otherwise *str_p moves past it and past a +constant or
// -constant that follows, which goes into exp's addend.
obx_reloc_code_real ppc_elf_suffix(char** str_p, asm_expr* exp);

// Whether the symbol lies in the TOC section (".got", ".toc" with -a64).
bool ppc_is_toc_sym(asm_symbol* sym);

// The instruction-operand half of md_apply_fix (the fix-up's operand index
// is not 0): value is the resolved value, pc-relative fix-ups already moved
// to their place. Computes the field, inserts it into the instruction when
// known and reports what cannot become a relocation. True when the fix-up
// ended here (applied, or an error); false when it goes on to become a
// relocation with the value as its addend.
bool ppc_apply_operand_fix(asm_fixup* fixP, int64_t value);

// The error for a code that cannot be pc-relative; marks the fix-up done.
void ppc_bad_pcrel(asm_fixup* fixP);

// -mrelocatable check of a fix-up that is neither done nor pc-relative.
void ppc_elf_validate_fix(asm_fixup* fixP, obx_section* seg);

// The codes whose value only the link knows, whatever the symbol: the
// thread-local ones, the branch hints, @plt calls, the TOC base and the
// AmigaOS base-relative ones.
bool ppc_reloc_always_kept(obx_reloc_code_real reloc);
// The codes whose symbol may not be replaced by its section's.
bool ppc_reloc_keeps_symbol(obx_reloc_code_real reloc);
