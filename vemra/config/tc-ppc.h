// The PowerPC target of the assembler: its options, the processor it
// assembles for, the character sets it gives the scrubber and the reader,
// and the output's target name, architecture and machine.
#pragma once

#include <getopt.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
