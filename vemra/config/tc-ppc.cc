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
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"
#include "vemra/config/atof-ieee.h"
#include "vemra/config/tc-ppc-reloc.h"
#include "vemra/expr.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/korvo.h"
#include "vemra/messages.h"
#include "vemra/read.h"
#include "vemra/relax.h"
#include "vemra/symbols.h"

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
  ppc_cie_data_alignment = ppc_obj64 ? -8 : -4;
  ppc_dwarf2_line_min_insn_length = (ppc_cpu & cpu_vle) != 0 ? 2 : 4;
  if (ppc_flags != 0 && !msolaris) stdoutput->target->set_private_flags(stdoutput, ppc_flags);
  ppc_setup_opcodes();
  if (!set_target_endian) {
    set_target_endian = 1;
    target_big_endian = 1;
  }
}

asm_symbol* md_undefined_symbol(const char*) { return nullptr; }

// Data, fix-ups and fragments.
//
// Data values that are known when the object is written go into the bytes
// here; the rest become RELA relocations whose addend carries the value,
// so that overflow is the linker's business. Instruction operands have
// their half in tc-ppc-reloc.cc.

namespace {

bool code_in(obx_reloc_code_real code, obx_reloc_code_real first, obx_reloc_code_real last) {
  return code >= first && code <= last;
}

// The data codes that are always emitted as relocations.
bool data_code_kept(obx_reloc_code_real code) {
  return code_in(code, OBX_RELOC_16_GOTOFF, OBX_RELOC_HI16_S_GOTOFF) ||
         code == OBX_RELOC_32_PLT_PCREL || code == OBX_RELOC_24_PLT_PCREL ||
         code_in(code, OBX_RELOC_LO16_PLTOFF, OBX_RELOC_HI16_S_PLTOFF) ||
         code_in(code, OBX_RELOC_16_BASEREL, OBX_RELOC_HI16_S_BASEREL) ||
         code == OBX_RELOC_GPREL16 || code == OBX_RELOC_PPC_TOC16 ||
         code == OBX_RELOC_PPC_B16_BRTAKEN || code == OBX_RELOC_PPC_B16_BRNTAKEN ||
         code == OBX_RELOC_PPC_COPY || code == OBX_RELOC_PPC_GLOB_DAT ||
         code_in(code, OBX_RELOC_PPC_LOCAL24PC, OBX_RELOC_PPC_EMB_RELSDA) ||
         code_in(code, OBX_RELOC_PPC_VLE_SDA21_LO, OBX_RELOC_PPC_VLE_SDAREL_LO16A) ||
         code == OBX_RELOC_PPC_VLE_SDAREL_HI16A || code == OBX_RELOC_PPC_VLE_SDAREL_HA16A ||
         code_in(code, OBX_RELOC_PPC64_TOC16_LO, OBX_RELOC_PPC64_TOC) ||
         code == OBX_RELOC_PPC_TLS ||
         code_in(code, OBX_RELOC_PPC_TPREL16_LO, OBX_RELOC_PPC_TPREL16_HA) ||
         code_in(code, OBX_RELOC_PPC_DTPREL16_LO, OBX_RELOC_PPC_DTPREL16_HA) ||
         code_in(code, OBX_RELOC_PPC_GOT_TLSGD16, OBX_RELOC_PPC_GOT_DTPREL16_HA) ||
         code_in(code, OBX_RELOC_PPC64_TPREL16_HIGHER, OBX_RELOC_PPC64_TPREL16_HIGHESTA) ||
         code_in(code, OBX_RELOC_PPC64_DTPREL16_HIGHER, OBX_RELOC_PPC64_DTPREL16_HIGHESTA) ||
         code == OBX_RELOC_VTABLE_INHERIT || code == OBX_RELOC_VTABLE_ENTRY;
}

// A data fix-up: the bytes written when it is done (0: none) and the field
// value they hold; the value itself stays the relocation's addend.
int apply_data_fix(asm_fixup* fixp, uint64_t value, uint64_t* field) {
  const bool pcrel = fixp->pcrel != 0;
  *field = value;
  switch (fixp->reloc_type) {
    case OBX_RELOC_CTOR:
      if (ppc_obj64) {
        if (pcrel) fixp->reloc_type = OBX_RELOC_64_PCREL;
        return 8;
      }
      if (pcrel) fixp->reloc_type = OBX_RELOC_32_PCREL;
      return 4;
    case OBX_RELOC_32:
      if (pcrel) fixp->reloc_type = OBX_RELOC_32_PCREL;
      return 4;
    case OBX_RELOC_32_PCREL:
    case OBX_RELOC_RVA:
      return 4;
    case OBX_RELOC_64:
      if (pcrel) fixp->reloc_type = OBX_RELOC_64_PCREL;
      return 8;
    case OBX_RELOC_64_PCREL:
      return 8;
    case OBX_RELOC_16:
      if (pcrel) fixp->reloc_type = OBX_RELOC_16_PCREL;
      return 2;
    case OBX_RELOC_16_PCREL:
      return 2;
    case OBX_RELOC_8:
      if (pcrel) ppc_bad_pcrel(fixp);
      return 1;
    // A part of the value fits its half by definition: the writer's
    // overflow check of the whole value does not apply.
    case OBX_RELOC_HI16:
      if (pcrel) fixp->reloc_type = OBX_RELOC_HI16_PCREL;
      *field = value >> 16;
      fixp->no_overflow = 1;
      return 2;
    case OBX_RELOC_HI16_S:
      if (pcrel) fixp->reloc_type = OBX_RELOC_HI16_S_PCREL;
      *field = (value + 0x8000) >> 16;
      fixp->no_overflow = 1;
      return 2;
    case OBX_RELOC_LO16:
      if (pcrel) fixp->reloc_type = OBX_RELOC_LO16_PCREL;
      fixp->no_overflow = 1;
      return 2;
    case OBX_RELOC_PPC64_HIGHER:
    case OBX_RELOC_PPC64_HIGHER_S:
    case OBX_RELOC_PPC64_HIGHEST:
    case OBX_RELOC_PPC64_HIGHEST_S: {
      const obx_reloc_code_real code = fixp->reloc_type;
      if (pcrel) ppc_bad_pcrel(fixp);
      const bool adjusted =
          code == OBX_RELOC_PPC64_HIGHER_S || code == OBX_RELOC_PPC64_HIGHEST_S;
      const bool highest = code == OBX_RELOC_PPC64_HIGHEST || code == OBX_RELOC_PPC64_HIGHEST_S;
      *field = (value + (adjusted ? 0x8000 : 0)) >> (highest ? 48 : 32);
      fixp->no_overflow = 1;
      return 2;
    }
    case OBX_RELOC_PPC_DTPMOD:
    case OBX_RELOC_PPC_TPREL:
    case OBX_RELOC_PPC_DTPREL:
      if (fixp->add_symbol != nullptr) S_SET_THREAD_LOCAL(fixp->add_symbol);
      return 0;
    case OBX_RELOC_PPC_AMIGAOS_BREL:
    case OBX_RELOC_PPC_AMIGAOS_BREL_LO:
    case OBX_RELOC_PPC_AMIGAOS_BREL_HI:
    case OBX_RELOC_PPC_AMIGAOS_BREL_HA:
      // The whole field: 4 bytes for @brel, 2 for the halves.
      md_number_to_chars(fixp->frag->literal + fixp->where, value, fixp->size);
      return 0;
    case OBX_RELOC_PPC_MORPHOS_DREL:
    case OBX_RELOC_PPC_MORPHOS_DREL_LO:
    case OBX_RELOC_PPC_MORPHOS_DREL_HI:
    case OBX_RELOC_PPC_MORPHOS_DREL_HA:
      ppc_bad_pcrel(fixp);
      return 0;
    case OBX_RELOC_VTABLE_INHERIT:
      if (fixp->add_symbol != nullptr && !S_IS_DEFINED(fixp->add_symbol) &&
          !S_IS_WEAK(fixp->add_symbol))
        S_SET_WEAK(fixp->add_symbol);
      fixp->done = 0;
      return 0;
    default:
      if (data_code_kept(fixp->reloc_type)) {
        fixp->done = 0;
        return 0;
      }
      fprintf(stderr, _("Vemra failure, reloc value %d\n"), static_cast<int>(fixp->reloc_type));
      fflush(stderr);
      korvo_abort(VEMRA_SOURCE_ROOT "config/tc-ppc", 6878, "md_apply_fix");
  }
}

}  // namespace

void md_number_to_chars(char* buf, uint64_t value, int n) {
  if (target_big_endian)
    number_to_chars_bigendian(buf, value, n);
  else
    number_to_chars_littleendian(buf, value, n);
}

const char* md_atof(int type, char* buf, int* size) {
  return ieee_md_atof(type, buf, size, target_big_endian != 0);
}

uint64_t md_section_align(obx_section*, uint64_t size) { return size; }

uint64_t md_pcrel_from_section(asm_fixup* fixp, obx_section*) {
  return fixp->frag->address + static_cast<uint64_t>(fixp->where);
}

void md_apply_fix(asm_fixup* fixp, uint64_t* valp, obx_section* seg) {
  uint64_t value = *valp;
  if (fixp->add_symbol == nullptr)
    fixp->done = 1;
  else if (fixp->pcrel)
    // The relocation's addend is then the plain offset from the symbol.
    value += fixp->frag->address + static_cast<uint64_t>(fixp->where);

  if (fixp->sub_symbol != nullptr) korvo_bad_where(fixp->file, fixp->line, _("expression too complex"));

  if (fixp->pcrel_adjust != 0) {
    if (ppc_apply_operand_fix(fixp, static_cast<int64_t>(value))) return;
  } else {
    uint64_t field;
    const int size = apply_data_fix(fixp, value, &field);
    if (size != 0 && fixp->done) md_number_to_chars(fixp->frag->literal + fixp->where, field, size);
  }

  ppc_elf_validate_fix(fixp, seg);
  fixp->addnumber = value;
  if (!fixp->done) fixp->no_overflow = 1;
}

obx_reloc* tc_gen_reloc(obx_section*, asm_fixup* fixp) {
  const obx_howto* howto = obx_reloc_type_lookup(stdoutput, fixp->reloc_type);
  if (howto == nullptr) {
    korvo_bad_where(fixp->file, fixp->line, _("reloc %d not supported by object file format"),
                    static_cast<int>(fixp->reloc_type));
    return nullptr;
  }
  // Both live as long as the output, in its arena.
  auto* reloc = static_cast<obx_reloc*>(obx_zalloc(stdoutput, sizeof(obx_reloc)));
  auto* sym = static_cast<obx_symbol**>(obx_zalloc(stdoutput, sizeof(obx_symbol*)));
  if (reloc == nullptr || sym == nullptr) korvo_fatal("%s", obx_errmsg(obx_get_error()));
  *sym = symbol_get_obxsym(fixp->add_symbol);
  reloc->sym_ptr = sym;
  reloc->address = fixp->frag->address + static_cast<uint64_t>(fixp->where);
  reloc->howto = howto;
  reloc->addend = static_cast<int64_t>(fixp->addnumber);
  return reloc;
}

int ppc_force_relocation(asm_fixup* fixp) {
  if (ppc_reloc_always_kept(fixp->reloc_type)) return 1;
  return generic_force_reloc(fixp);
}

int ppc_fix_adjustable(asm_fixup* fixp) { return ppc_reloc_keeps_symbol(fixp->reloc_type) ? 0 : 1; }

int md_estimate_size_before_relax(asm_frag*, obx_section*) {
  korvo_abort(VEMRA_SOURCE_ROOT "config/tc-ppc", 6003, "md_estimate_size_before_relax");
}

void md_convert_frag(obx*, obx_section*, asm_frag*) {
  korvo_abort(VEMRA_SOURCE_ROOT "config/tc-ppc", 6014, "md_convert_frag");
}
