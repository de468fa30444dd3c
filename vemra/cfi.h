// Call-frame information: the .cfi_* directives record one frame
// description per .cfi_startproc/.cfi_endproc pair; cfi_finish writes them
// to .eh_frame and/or .debug_frame, sharing CIEs.
#pragma once

#include <cstdint>

struct asm_expr;
struct asm_frag;
struct asm_symbol;
struct pseudo_op_entry;

extern const pseudo_op_entry cfi_pseudo_table[];

// The sections cfi_finish writes.
constexpr int EMIT_EH_FRAME = 1;
constexpr int EMIT_DEBUG_FRAME = 2;
extern int cfi_sections;

// Builders: each appends one instruction to the current chain's open frame.
void cfi_new_fde(asm_symbol* label);
void cfi_end_fde(asm_symbol* label);
void cfi_set_return_column(unsigned regno);
void cfi_add_advance_loc(asm_symbol* label);
void cfi_add_CFA_offset(unsigned regno, int64_t offset);
void cfi_add_CFA_def_cfa(unsigned regno, int64_t offset);
void cfi_add_CFA_register(unsigned reg1, unsigned reg2);
void cfi_add_CFA_def_cfa_register(unsigned regno);
void cfi_add_CFA_def_cfa_offset(int64_t offset);
void cfi_add_CFA_restore(unsigned regno);
void cfi_add_CFA_undefined(unsigned regno);
void cfi_add_CFA_same_value(unsigned regno);
void cfi_add_CFA_remember_state();
void cfi_add_CFA_restore_state();
void cfi_add_CFA_insn(int code);

// The target's initial rule of every frame.
void ppc_cfi_frame_initial_instructions();

void cfi_finish();
// Non-zero when the value written into .eh_frame or .debug_frame was taken
// over (size may change); *size is ~0u for LEB128 data.
int check_eh_frame(asm_expr* exp, unsigned* size);
int eh_frame_estimate_size_before_relax(asm_frag* frag);
int eh_frame_relax_frag(asm_frag* frag);
void eh_frame_convert_frag(asm_frag* frag);
