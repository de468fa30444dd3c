// Fix-ups: bytes already placed in a fragment whose value is settled only
// when the object is written. The object writer applies each one in place
// or turns it into a relocation (write.h).
#pragma once

#include <cstdint>

#include "obx/reloc.h"

struct asm_expr;
struct asm_frag;
struct asm_symbol;
struct obx_section;

struct asm_fixup {
  unsigned pcrel : 1;
  unsigned im_disp : 2;
  unsigned tcbit : 1;
  unsigned tcbit2 : 1;
  unsigned done : 1;
  unsigned no_overflow : 1;
  unsigned signed_check : 1;
  // The PowerPC target keeps an instruction operand's index here; 0 for data.
  int8_t pcrel_adjust;
  uint8_t size;
  asm_frag* frag;
  int64_t where;
  asm_symbol* add_symbol;
  asm_symbol* sub_symbol;
  uint64_t offset;
  uint64_t dot_value;
  asm_fixup* next;
  void* bit_fix;
  obx_reloc_code_real reloc_type;
  // The relocation's addend, once the target has worked it out.
  uint64_t addnumber;
  const char* file;
  unsigned line;
  // The processor flags in force when an instruction operand's fix-up was made.
  uint64_t target_word;
};

// Set when the fragment chains are joined: fix-ups then go to the list of
// their section instead of their chain.
extern bool frags_chained;
extern int n_fixups;

asm_fixup* fix_new_internal(asm_frag* frag, int64_t where, int size, asm_symbol* add_symbol,
                            asm_symbol* sub_symbol, uint64_t offset, int pcrel,
                            obx_reloc_code_real reloc_type, int at_beginning);
asm_fixup* fix_new(asm_frag* frag, int64_t where, int size, asm_symbol* add_symbol,
                   uint64_t offset, int pcrel, obx_reloc_code_real reloc_type);
asm_fixup* fix_new_exp(asm_frag* frag, int64_t where, int size, asm_expr* exp, int pcrel,
                       obx_reloc_code_real reloc_type);
asm_fixup* fix_at_start(asm_frag* frag, int size, asm_symbol* add_symbol, uint64_t offset,
                        int pcrel, obx_reloc_code_real reloc_type);
int generic_force_reloc(asm_fixup* fixp);
void record_alignment(obx_section* section, int power);
int get_recorded_alignment(obx_section* section);
// Copies length bytes to *cursor and advances it.
void append(char** cursor, const char* source, uint64_t length);
