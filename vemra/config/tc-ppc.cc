// PowerPC target: options and processor selection.
//
// The processor is a set of flags from opcodes/ppc.h; a processor option
// replaces the set, an extension option (altivec, any, spe, vle, vsx) adds
// flags that survive later processor options. The set decides the output's
// architecture and machine; the output is always "elf32-amigaos", whatever
// the word size or byte order options say.

#include "vemra/config/tc-ppc.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include <libiberty/libiberty.h>

#include "obx/obx.h"
#include "obx/target.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"

const char* ppc_comment_chars = "#";
const char line_comment_chars[] = "#";
const char line_separator_chars[] = ";";
const char ppc_symbol_chars[] = "%[";

const char md_shortopts[] = "b:l:usm:K:VQ:";
const option md_longopts[] = {
    {"nops", required_argument, nullptr, OPTION_NOPS},
    {nullptr, no_argument, nullptr, 0},
};
const size_t md_longopts_size = sizeof md_longopts;

ppc_cpu_t ppc_cpu = 0;
ppc_cpu_t sticky = 0;
int ppc_obj64 = 0;
int target_big_endian = 1;
int set_target_endian = 0;
int reg_names_p = 0;
int msolaris = 0;
ppc_shlib_kind shlib = SHLIB_NONE;
uint32_t ppc_flags = 0;
unsigned long nop_limit = 4;

namespace {

void select_little_endian() {
  target_big_endian = 0;
  set_target_endian = 1;
  if ((ppc_cpu & cpu_vle) != 0) korvo_bad(_("the use of -mvle requires big endian."));
}

void select_big_endian() {
  target_big_endian = 1;
  set_target_endian = 1;
}

int parse_m_option(const char* arg) {
  const ppc_cpu_t new_cpu = ppc_parse_cpu(ppc_cpu, &sticky, arg);
  if (new_cpu != 0) {
    ppc_cpu = new_cpu;
    if (strcmp(arg, "vle") == 0) {
      if (set_target_endian && target_big_endian == 0)
        korvo_bad(_("the use of -mvle requires big endian."));
      if (ppc_obj64) korvo_bad(_("the use of -mvle requires -a32."));
    }
  } else if (strcmp(arg, "regnames") == 0) {
    reg_names_p = 1;
  } else if (strcmp(arg, "no-regnames") == 0) {
    reg_names_p = 0;
  } else if (strcmp(arg, "relocatable") == 0) {
    shlib = SHLIB_MRELOCATABLE;
    ppc_flags |= EF_PPC_RELOCATABLE;
  } else if (strcmp(arg, "relocatable-lib") == 0) {
    shlib = SHLIB_MRELOCATABLE;
    ppc_flags |= EF_PPC_RELOCATABLE_LIB;
  } else if (strcmp(arg, "emb") == 0) {
    ppc_flags |= EF_PPC_EMB;
  } else if (strcmp(arg, "little") == 0 || strcmp(arg, "little-endian") == 0) {
    select_little_endian();
  } else if (strcmp(arg, "big") == 0 || strcmp(arg, "big-endian") == 0) {
    select_big_endian();
  } else if (strcmp(arg, "solaris") == 0) {
    msolaris = 1;
    ppc_comment_chars = "#!";
  } else if (strcmp(arg, "no-solaris") == 0) {
    msolaris = 0;
    ppc_comment_chars = "#";
  } else {
    korvo_bad(_("invalid switch -m%s"), arg);
    return 0;
  }
  return 1;
}

}  // namespace

int md_parse_option(int c, const char* arg) {
  switch (c) {
    case 'l':
      if (arg == nullptr || strcmp(arg, "e") != 0) return 0;
      select_little_endian();
      return 1;
    case 'b':
      if (arg == nullptr || strcmp(arg, "e") != 0) return 0;
      select_big_endian();
      return 1;
    case 'a':
      if (arg == nullptr) return 0;
      if (strcmp(arg, "64") == 0) {
        ppc_obj64 = 1;
        if ((ppc_cpu & cpu_vle) != 0) korvo_bad(_("the use of -mvle requires -a32."));
        return 1;
      }
      if (strcmp(arg, "32") == 0) {
        ppc_obj64 = 0;
        return 1;
      }
      return 0;
    case 'm':
      if (arg == nullptr) return 0;
      return parse_m_option(arg);
    case 'K':
      if (arg == nullptr || (strcmp(arg, "PIC") != 0 && strcmp(arg, "pic") != 0)) return 0;
      shlib = SHLIB_PIC;
      ppc_flags |= EF_PPC_RELOCATABLE_LIB;
      return 1;
    case 'V':
      print_version_id();
      return 1;
    case 'Q':
    case 'u':
      return 1;
    case 's':
      return arg == nullptr ? 1 : 0;
    case OPTION_NOPS: {
      char* end;
      const unsigned long n = strtoul(arg, &end, 0);
      if (*end != '\0')
        korvo_bad(_("--nops needs a numeric argument"));
      else
        nop_limit = n;
      return 1;
    }
    default:
      return 0;
  }
}

void md_show_usage(FILE* stream) {
  fprintf(stream, _("\
PowerPC options:\n\
-a32                    generate ELF32/XCOFF32\n\
-a64                    generate ELF64/XCOFF64\n\
-u                      ignored\n\
-mpwrx, -mpwr2          generate code for POWER/2 (RIOS2)\n\
-mpwr                   generate code for POWER (RIOS1)\n\
-m601                   generate code for PowerPC 601\n\
-mppc, -mppc32, -m603, -m604\n\
                        generate code for PowerPC 603/604\n\
-m403                   generate code for PowerPC 403\n\
-m405                   generate code for PowerPC 405\n\
-m440                   generate code for PowerPC 440\n\
-m464                   generate code for PowerPC 464\n\
-m476                   generate code for PowerPC 476\n\
-m7400, -m7410, -m7450, -m7455\n\
                        generate code for PowerPC 7400/7410/7450/7455\n\
-m750cl                 generate code for PowerPC 750cl\n"));
  fprintf(stream, _("\
-mppc64, -m620          generate code for PowerPC 620/625/630\n\
-mppc64bridge           generate code for PowerPC 64, including bridge insns\n\
-mbooke                 generate code for 32-bit PowerPC BookE\n\
-ma2                    generate code for A2 architecture\n\
-mpower4, -mpwr4        generate code for Power4 architecture\n\
-mpower5, -mpwr5, -mpwr5x\n\
                        generate code for Power5 architecture\n\
-mpower6, -mpwr6        generate code for Power6 architecture\n\
-mpower7, -mpwr7        generate code for Power7 architecture\n\
-mcell                  generate code for Cell Broadband Engine architecture\n\
-mcom                   generate code Power/PowerPC common instructions\n\
-many                   generate code for any architecture (PWR/PWRX/PPC)\n"));
  fprintf(stream, _("\
-maltivec               generate code for AltiVec\n\
-mvsx                   generate code for Vector-Scalar (VSX) instructions\n\
-me300                  generate code for PowerPC e300 family\n\
-me500, -me500x2        generate code for Motorola e500 core complex\n\
-me500mc,               generate code for Freescale e500mc core complex\n\
-me500mc64,             generate code for Freescale e500mc64 core complex\n\
-me5500,                generate code for Freescale e5500 core complex\n\
-me6500,                generate code for Freescale e6500 core complex\n\
-mspe                   generate code for Motorola SPE instructions\n\
-mvle                   generate code for Freescale VLE instructions\n\
-mtitan                 generate code for AppliedMicro Titan core complex\n\
-mregnames              Allow symbolic names for registers\n\
-mno-regnames           Do not allow symbolic names for registers\n"));
  fprintf(stream, _("\
-mrelocatable           support for tesmor's -mrelocatble option\n\
-mrelocatable-lib       support for tesmor's -mrelocatble-lib option\n\
-memb                   set PPC_EMB bit in ELF flags\n\
-mlittle, -mlittle-endian, -le\n\
                        generate code for a little endian machine\n\
-mbig, -mbig-endian, -be\n\
                        generate code for a big endian machine\n\
-msolaris               generate code for Solaris\n\
-mno-solaris            do not generate code for Solaris\n\
-K PIC                  set EF_PPC_RELOCATABLE_LIB in ELF flags\n\
-V                      print assembler version number\n\
-Qy, -Qn                ignored\n"));
  fprintf(stream, _("\
-nops=count             when aligning, more than COUNT nops uses a branch\n"));
}

ppc_cpu_t ppc_set_cpu() {
  // The configured processor is "powerpc" and the system "amigaos", so the
  // only default is plain PowerPC.
  if ((ppc_cpu & ~cpu_any) == 0) {
    ppc_cpu |= cpu_ppc;
    if (ppc_obj64) ppc_cpu |= cpu_64;
  }
  return ppc_cpu;
}

obx_architecture ppc_arch() {
  ppc_set_cpu();
  if ((ppc_cpu & (cpu_ppc | cpu_vle)) != 0) return obx_arch_powerpc;
  if ((ppc_cpu & cpu_power) != 0) return obx_arch_rs6000;
  if ((ppc_cpu & (cpu_common | cpu_any)) != 0) return obx_arch_powerpc;
  korvo_fatal(_("neither Power nor PowerPC opcodes were selected."));
}

uint64_t ppc_mach() {
  if (ppc_obj64) return obx_mach_ppc64;
  if (ppc_arch() == obx_arch_rs6000) return obx_mach_rs6k;
  if ((ppc_cpu & cpu_titan) != 0) return obx_mach_ppc_titan;
  if ((ppc_cpu & cpu_vle) != 0) return obx_mach_ppc_vle;
  return obx_mach_ppc;
}

const char* ppc_target_format() { return "elf32-amigaos"; }

void md_begin() {
  ppc_set_cpu();
  // The opcode and macro hashes come with the instruction assembler.
  if (ppc_flags != 0 && !msolaris) stdoutput->target->set_private_flags(stdoutput, ppc_flags);
}
