// The PowerPC disassembler: instruction words back to text, through the same
// tables and extraction functions the assembler encodes with.

#ifndef OPCODES_PPC_DIS_H
#define OPCODES_PPC_DIS_H

#include <cstdint>
#include <cstdio>

#include "obx/core/archinfo.h"
#include "opcodes/ppc.h"

struct obx_section;

// The caller's record for one disassembly run.
struct disassembly_context {
  // Reads len bytes at addr into buf; non-zero on failure.
  int (*read_memory)(uint64_t addr, uint8_t* buf, unsigned len, disassembly_context* ctx);
  // Reports a failed read (status as returned by read_memory).
  void (*memory_error)(int status, uint64_t addr, disassembly_context* ctx);
  int (*fprintf_func)(void* stream, const char* format, ...);
  void* stream;
  void (*print_address)(uint64_t addr, disassembly_context* ctx);
  obx_architecture arch;
  uint64_t mach;
  // The section being disassembled, or null.  Its file's ELF data decides
  // whether VLE is in force: the caller records whether the file is PowerPC
  // ELF and the section's ELF flags (sh_flags) beside it.
  const obx_section* section;
  bool section_in_ppc_elf;
  uint64_t section_elf_flags;
  // Comma-separated -M words: processor names, "32", "64".
  const char* options;
  // Holds the dialect after disassemble_init_powerpc.
  void* private_data;
};

// First row of each primary opcode (64: the row count), and of each VLE segment.
extern uint16_t powerpc_opcd_indices[65];
extern uint16_t vle_opcd_indices[33];

void disassemble_init_powerpc(disassembly_context* ctx);
void powerpc_init_dialect(disassembly_context* ctx);
// Releases what disassemble_init_powerpc allocated.
void disassemble_free_powerpc(disassembly_context* ctx);
ppc_cpu_t get_powerpc_dialect(const disassembly_context* ctx);

// Disassemble one instruction at addr: its length in bytes, or -1 after a
// read failure.
int print_insn_big_powerpc(uint64_t addr, disassembly_context* ctx);
int print_insn_little_powerpc(uint64_t addr, disassembly_context* ctx);
int print_insn_rs6000(uint64_t addr, disassembly_context* ctx);

void print_ppc_disassembler_options(FILE* stream);

// The first row that describes the word for the dialect, or null.
const powerpc_opcode* lookup_powerpc(uint64_t insn, ppc_cpu_t dialect);
const powerpc_opcode* lookup_vle(uint64_t insn, ppc_cpu_t dialect);

#endif
