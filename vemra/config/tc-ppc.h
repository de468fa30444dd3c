// The PowerPC target of the assembler: its options, the processor it
// assembles for, the character sets it gives the scrubber and the reader,
// and the output's target name, architecture and machine.
#pragma once

#include <getopt.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "obx/core/archinfo.h"
#include "opcodes/ppc.h"

// Characters that start a comment anywhere in a line; -msolaris adds '!'.
extern const char* ppc_comment_chars;
extern const char line_comment_chars[];
extern const char line_separator_chars[];
// Extra characters the scrubber keeps inside symbols.
extern const char ppc_symbol_chars[];

extern const char md_shortopts[];
extern const option md_longopts[];
extern const size_t md_longopts_size;
// The value of the target's long option "nops".
constexpr int OPTION_NOPS = 190;

extern ppc_cpu_t ppc_cpu;
extern ppc_cpu_t sticky;
extern int ppc_obj64;
extern int target_big_endian;
extern int set_target_endian;
extern int reg_names_p;
extern int msolaris;

enum ppc_shlib_kind : int {
  SHLIB_NONE = 0,
  SHLIB_PIC = 1,
  SHLIB_MRELOCATABLE = 2,
};
extern ppc_shlib_kind shlib;
// ELF header flags asked for by the options.
extern uint32_t ppc_flags;
extern unsigned long nop_limit;

constexpr uint32_t EF_PPC_EMB = 0x80000000;
constexpr uint32_t EF_PPC_RELOCATABLE = 0x00010000;
constexpr uint32_t EF_PPC_RELOCATABLE_LIB = 0x00008000;

// Machine numbers of the output.
constexpr uint64_t obx_mach_ppc = 32;
constexpr uint64_t obx_mach_ppc64 = 64;
constexpr uint64_t obx_mach_ppc_titan = 83;
constexpr uint64_t obx_mach_ppc_vle = 84;
constexpr uint64_t obx_mach_rs6k = 6000;

// 1 when the option was taken.
int md_parse_option(int c, const char* arg);
void md_show_usage(FILE* stream);
ppc_cpu_t ppc_set_cpu();
obx_architecture ppc_arch();
uint64_t ppc_mach();
const char* ppc_target_format();
void md_begin();

struct asm_expr;
struct asm_frag;
struct asm_hash_table;
struct pseudo_op_entry;

// Stores the low n bytes of val in the target byte order.
void md_number_to_chars(char* buf, uint64_t val, int n);

// ---- The instruction assembler (tc-ppc-insn.cc) ----

// Mnemonic to opcode row, macro name to macro row; rebuilt whenever the
// processor selection changes.
extern asm_hash_table* ppc_hash;
extern asm_hash_table* ppc_macro_hash;
// Set while a condition-register operand is read: cr2, lt, 4*cr1+eq are
// then constants.
extern bool cr_operand;
// 0x2: an instruction used a small-TOC relocation, 0x1 a large one.
extern unsigned toc_reloc_types;
extern int ppc_cie_data_alignment;
extern int ppc_dwarf2_line_min_insn_length;
// APU records (number << 16 | version) in order of first use.
extern std::vector<uint32_t> ppc_apuinfo_list;

void ppc_setup_opcodes();
// Writes a NUL after the mnemonic.
void md_assemble(char* str);
void ppc_macro(char* str, const powerpc_macro* macro);
// Checks the value against the operand's range and places it; a message
// names file and line, the current place when file is null.
uint64_t ppc_insert_operand(uint64_t insn, const powerpc_operand* operand, int64_t val,
                            ppc_cpu_t cpu, const char* file, unsigned line);
// A register name at the input cursor ("%r3", or "r3" with -mregnames).
bool register_name(asm_expr* exp);
// The expression reader's name hook.
int ppc_parse_name(const char* name, asm_expr* exp);
void ppc_apuinfo_section_add(unsigned apu, unsigned version);
// The value of a register name, or -1.
int ppc_register_value(const char* name);
size_t ppc_register_count();
const char* ppc_register_name(size_t index);

// ---- Directives and hooks (tc-ppc-pseudo.cc) ----

extern const pseudo_op_entry md_pseudo_table[];
void ppc_machine(int ignored);
void ppc_frag_check(asm_frag* fragP);
void ppc_handle_align(asm_frag* fragP);
void ppc_cleanup();
void ppc_frob_file_before_adjust();
int ppc_section_type(const char* str, size_t len);
uint32_t ppc_section_flags(uint32_t flags, uint64_t attr, int type);
int tc_ppc_regname_to_dw2regnum(const char* regname);

struct asm_symbol;
// The symbols the target supplies for names nobody defined: none.
asm_symbol* md_undefined_symbol(const char* name);

// Data, fix-ups and fragments: the hooks the object writer calls.
struct asm_fixup;
struct obx;
struct obx_reloc;
struct obx_section;

// Null, or the reason the literal at the cursor was refused.
const char* md_atof(int type, char* buf, int* size);
uint64_t md_section_align(obx_section* seg, uint64_t size);
uint64_t md_pcrel_from_section(asm_fixup* fixp, obx_section* sec);
// Puts a known value into the bytes (and marks the fix-up done) or keeps it
// as the relocation's addend.
void md_apply_fix(asm_fixup* fixp, uint64_t* valp, obx_section* seg);
obx_reloc* tc_gen_reloc(obx_section* sec, asm_fixup* fixp);
int ppc_force_relocation(asm_fixup* fixp);
int ppc_fix_adjustable(asm_fixup* fixp);
// The target makes no machine-dependent fragments: both are internal errors.
int md_estimate_size_before_relax(asm_frag* frag, obx_section* seg);
void md_convert_frag(obx* output, obx_section* seg, asm_frag* frag);
