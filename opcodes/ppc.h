// PowerPC opcode library: the constant tables that describe every instruction
// the assembler knows, and the small helpers around them.
//
// One table serves every processor: each row carries the set of processors
// that implement it (`flags`) and the set on which it must not be used although
// `flags` admits it (`deprecated`).  The assembler and the disassembler filter
// rows by the processor selection, never by editing the tables.
//
// Bit positions count from the least significant bit of the instruction word.

#ifndef OPCODES_PPC_H
#define OPCODES_PPC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using ppc_cpu_flags = uint64_t;
using ppc_cpu_t = ppc_cpu_flags;

// Processor and instruction-set bits.
constexpr ppc_cpu_t cpu_ppc = 0x1;
constexpr ppc_cpu_t cpu_power = 0x2;
constexpr ppc_cpu_t cpu_power2 = 0x4;
constexpr ppc_cpu_t cpu_601 = 0x8;
constexpr ppc_cpu_t cpu_common = 0x10;
constexpr ppc_cpu_t cpu_any = 0x20;  // no row carries it; selected, it admits every row
constexpr ppc_cpu_t cpu_64 = 0x40;
constexpr ppc_cpu_t cpu_64_bridge = 0x80;
constexpr ppc_cpu_t cpu_altivec = 0x100;
constexpr ppc_cpu_t cpu_403 = 0x200;
constexpr ppc_cpu_t cpu_booke = 0x400;
constexpr ppc_cpu_t cpu_440 = 0x800;
constexpr ppc_cpu_t cpu_power4 = 0x1000;
constexpr ppc_cpu_t cpu_power7 = 0x2000;
constexpr ppc_cpu_t cpu_spe = 0x4000;
constexpr ppc_cpu_t cpu_isel = 0x8000;
constexpr ppc_cpu_t cpu_efs = 0x10000;
constexpr ppc_cpu_t cpu_branch_lock = 0x20000;
constexpr ppc_cpu_t cpu_pmr = 0x40000;
constexpr ppc_cpu_t cpu_cache_lock = 0x80000;
constexpr ppc_cpu_t cpu_machine_check = 0x100000;
constexpr ppc_cpu_t cpu_power5 = 0x200000;
constexpr ppc_cpu_t cpu_e300 = 0x400000;
constexpr ppc_cpu_t cpu_power6 = 0x800000;
constexpr ppc_cpu_t cpu_cell = 0x1000000;
constexpr ppc_cpu_t cpu_paired_single = 0x2000000;
constexpr ppc_cpu_t cpu_e500mc = 0x4000000;
constexpr ppc_cpu_t cpu_405 = 0x8000000;
constexpr ppc_cpu_t cpu_vsx = 0x10000000;
constexpr ppc_cpu_t cpu_a2 = 0x20000000;
constexpr ppc_cpu_t cpu_476 = 0x40000000;
constexpr ppc_cpu_t cpu_titan = 0x80000000;
constexpr ppc_cpu_t cpu_e500 = 0x100000000;
constexpr ppc_cpu_t cpu_altivec2 = 0x200000000;
constexpr ppc_cpu_t cpu_e6500 = 0x400000000;
constexpr ppc_cpu_t cpu_thread_mgmt = 0x800000000;
constexpr ppc_cpu_t cpu_vle = 0x1000000000;

// Groups that the operand functions and the assembler test together.
// The ISA-2 group chooses the newer branch-hint encoding and BO rules.
constexpr ppc_cpu_t cpu_isa2_group = cpu_power4 | cpu_e500mc | cpu_titan;
// Processors on which SPRG4-7 exist.
constexpr ppc_cpu_t cpu_sprg47_group = cpu_booke | cpu_405 | cpu_vle;
// Processors for which the assembler records APU information.
constexpr ppc_cpu_t cpu_apu_group = cpu_e500 | cpu_e500mc | cpu_vle;

static_assert(cpu_isa2_group == 0x84001000);
static_assert(cpu_sprg47_group == 0x1008000400);
static_assert(cpu_apu_group == 0x1104000000);

// One row of powerpc_opcodes or vle_opcodes.  An instruction matches the row
// when (insn & mask) == opcode; the operand list ends at the first 0.
struct powerpc_opcode {
  const char* name;
  uint64_t opcode;
  uint64_t mask;
  ppc_cpu_t flags;
  ppc_cpu_t deprecated;
  uint8_t operands[8];
};

// Places a value into an instruction word.  Never prints: an unacceptable
// value leaves a message in *errmsg (translatable, domain "opcodes").
using ppc_insert_fn = uint64_t (*)(uint64_t insn, int64_t value, ppc_cpu_t dialect,
                                   const char** errmsg);
// The inverse, for the disassembler; sets *invalid to 1 to reject the row.
using ppc_extract_fn = int64_t (*)(uint64_t insn, ppc_cpu_t dialect, int* invalid);

// One row of powerpc_operands.
struct powerpc_operand {
  uint32_t bitm;   // mask of the value's bits before shifting
  int32_t shift;   // >= 0 left, < 0 right by the magnitude; PPC_OPSHIFT_INV: only insert can place it
  ppc_insert_fn insert;
  ppc_extract_fn extract;
  uint64_t flags;
};

constexpr int32_t PPC_OPSHIFT_INV = -2147483647 - 1;

constexpr uint64_t PPC_OPERAND_SIGNED = 0x1;
constexpr uint64_t PPC_OPERAND_SIGNOPT = 0x2;
constexpr uint64_t PPC_OPERAND_FAKE = 0x4;
constexpr uint64_t PPC_OPERAND_PARENS = 0x8;
constexpr uint64_t PPC_OPERAND_CR_BIT = 0x10;
constexpr uint64_t PPC_OPERAND_GPR = 0x20;
constexpr uint64_t PPC_OPERAND_GPR_0 = 0x40;
constexpr uint64_t PPC_OPERAND_FPR = 0x80;
constexpr uint64_t PPC_OPERAND_RELATIVE = 0x100;
constexpr uint64_t PPC_OPERAND_ABSOLUTE = 0x200;
constexpr uint64_t PPC_OPERAND_OPTIONAL = 0x400;
constexpr uint64_t PPC_OPERAND_NEXT = 0x800;
constexpr uint64_t PPC_OPERAND_NEGATIVE = 0x1000;
constexpr uint64_t PPC_OPERAND_VR = 0x2000;
constexpr uint64_t PPC_OPERAND_DS = 0x4000;
constexpr uint64_t PPC_OPERAND_DQ = 0x8000;
constexpr uint64_t PPC_OPERAND_PLUS1 = 0x10000;
constexpr uint64_t PPC_OPERAND_FSL = 0x20000;
constexpr uint64_t PPC_OPERAND_FCR = 0x40000;
constexpr uint64_t PPC_OPERAND_UDI = 0x80000;
constexpr uint64_t PPC_OPERAND_VSR = 0x100000;
constexpr uint64_t PPC_OPERAND_CR_REG = 0x200000;

// One row of powerpc_macros: "%N" in format stands for the N-th operand.
struct powerpc_macro {
  const char* name;
  unsigned operands;
  ppc_cpu_t flags;
  const char* format;
};

extern const powerpc_opcode powerpc_opcodes[];
extern const int powerpc_num_opcodes;
extern const powerpc_opcode vle_opcodes[];
extern const int vle_num_opcodes;
extern const powerpc_operand powerpc_operands[];
extern const int num_powerpc_operands;
extern const powerpc_macro powerpc_macros[];
extern const int powerpc_num_macros;

// Operand row indices, named for the instruction field each row stands for.
// The names are as short as the ISA's field names, so they live in their own
// namespace: only the table definitions and the tests bring them in.
namespace ppc_operand_index {

constexpr uint8_t UNUSED = 0;      // 0: ends an operand list
constexpr uint8_t BA = 1;          // 1: BA / BI, condition-register bit at 16
constexpr uint8_t BAT = 2;         // 2: fake, copies BT into BA (crclr, crset)
constexpr uint8_t BB = 3;          // 3: BB, condition-register bit at 11
constexpr uint8_t BBA = 4;         // 4: fake, copies BA into BB (crnot, crmove, vmr, vnot, evmr, evnot)
constexpr uint8_t BD = 5;          // 5: BD, 14-bit word displacement, pc-relative
constexpr uint8_t BDA = 6;         // 6: BD, absolute (AA=1)
constexpr uint8_t BDM = 7;         // 7: BD with the not-taken hint (- suffix)
constexpr uint8_t BDMA = 8;        // 8: BDA with the not-taken hint
constexpr uint8_t BDP = 9;         // 9: BD with the taken hint (+ suffix)
constexpr uint8_t BDPA = 10;       // 10: BDA with the taken hint
constexpr uint8_t BF = 11;         // 11: BF, condition-register field at 23
constexpr uint8_t BFF = 12;        // 12: BF of mtfsfi, FPSCR field (no CR names)
constexpr uint8_t OBF = 13;        // 13: optional BF of the compare instructions
constexpr uint8_t BFA = 14;        // 14: BFA, condition-register field at 18
constexpr uint8_t BO = 15;         // 15: BO with its validity check
constexpr uint8_t BOE = 16;        // 16: BO without the y bit (+/- mnemonics)
constexpr uint8_t BH = 17;         // 17: BH, optional branch hint of bclr/bcctr
constexpr uint8_t BT = 18;         // 18: BT, condition-register bit at 21
constexpr uint8_t BI16 = 19;       // 19: VLE BI16, CR bit of se_bc (2 bits at 8)
constexpr uint8_t BI32 = 20;       // 20: VLE BI32, CR bit of e_bc (4 bits at 16)
constexpr uint8_t BO32 = 21;       // 21: VLE BO32, branch options of e_bc (2 bits at 20)
constexpr uint8_t B8 = 22;         // 22: VLE BD8, halfword displacement stored as value/2
constexpr uint8_t B15 = 23;        // 23: VLE BD15, halfword displacement
constexpr uint8_t B24 = 24;        // 24: VLE BD24, halfword displacement
constexpr uint8_t CR = 25;         // 25: optional CR field of the extended conditional branches (at 18)
constexpr uint8_t CRB = 26;        // 26: 5-bit field at 6 (isel BC, clrlwi MB, e_rlwimi)
constexpr uint8_t CRD32 = 27;      // 27: VLE CR field of e_cmpi/e_cmpli (2 bits at 21)
constexpr uint8_t CRFS = 28;       // 28: CR field at 0 (evsel)
constexpr uint8_t CR32 = 29;       // 29: optional VLE CR field of the extended e_b* branches (2 bits at 18)
constexpr uint8_t CT = 30;         // 30: CT, optional cache-touch hint or cache level at 21
constexpr uint8_t D = 31;          // 31: D, signed 16-bit displacement, then (RA)
constexpr uint8_t D8 = 32;         // 32: VLE D8, signed 8-bit displacement, then (RA)
constexpr uint8_t DQ = 33;         // 33: DQ, displacement multiple of 16 (lq)
constexpr uint8_t DS = 34;         // 34: DS, displacement multiple of 4
constexpr uint8_t DUI = 35;        // 35: DUI, 10-bit immediate of dnh at 11
constexpr uint8_t E = 36;          // 36: 1-bit field at 15 (wrteei E, psq_l W)
constexpr uint8_t FL1 = 37;        // 37: 4-bit field at 12 (mtfsfi U, svc FL1)
constexpr uint8_t FL2 = 38;        // 38: 3-bit field at 2 (svc FL2)
constexpr uint8_t FLM = 39;        // 39: FLM, FPSCR field mask of mtfsf at 17
constexpr uint8_t FRA = 40;        // 40: FRA at 16
constexpr uint8_t FRAp = 41;       // 41: FRAp, even register pair at 16
constexpr uint8_t FRB = 42;        // 42: FRB at 11
constexpr uint8_t FRBp = 43;       // 43: FRBp, even register pair at 11
constexpr uint8_t FRC = 44;        // 44: FRC at 6
constexpr uint8_t FRT = 45;        // 45: FRT / FRS at 21
constexpr uint8_t FRTp = 46;       // 46: FRTp, even register pair at 21
constexpr uint8_t FXM = 47;        // 47: FXM, CR field mask (mtcrf, mtocrf, mfocrf)
constexpr uint8_t FXM4 = 48;       // 48: optional FXM of mfcr
constexpr uint8_t LI20 = 49;       // 49: VLE LI20, split signed 20-bit immediate of e_li
constexpr uint8_t L = 50;          // 50: L, optional 1-bit length/level field at 21
constexpr uint8_t LEV = 51;        // 51: LEV of svc, 7 bits at 5
constexpr uint8_t LEVO = 52;       // 52: optional LEV of sc
constexpr uint8_t LI = 53;         // 53: LI, 24-bit word displacement of b/bl
constexpr uint8_t LIA = 54;        // 54: LI, absolute (ba/bla)
constexpr uint8_t LS = 55;         // 55: optional 2-bit L / WC at 21 (sync, wait)
constexpr uint8_t ME = 56;         // 56: ME, mask end at 1
constexpr uint8_t MB = 57;         // 57: MB, mask begin at 6; left out, MBE is read instead
constexpr uint8_t MBE = 58;        // 58: MB and ME given as one 32-bit mask
constexpr uint8_t MB6 = 59;        // 59: MB6 / ME6, split 6-bit mask bound
constexpr uint8_t NB = 60;         // 60: NB, byte count 1-32 at 11
constexpr uint8_t NBI = 61;        // 61: NB of lswi with the load-range check
constexpr uint8_t NSI = 62;        // 62: negated SI (subi, subis, subic, e_sub16i)
constexpr uint8_t RA = 63;         // 63: RA at 16
constexpr uint8_t RA0 = 64;        // 64: RA where register 0 reads as 0
constexpr uint8_t RAQ = 65;        // 65: RA that must differ from RT (lq, lswx, lswi)
constexpr uint8_t RAL = 66;        // 66: RA of load with update: not 0, not RT
constexpr uint8_t RAM = 67;        // 67: RA of lmw: below RT
constexpr uint8_t RAS = 68;        // 68: RA of store with update: not 0
constexpr uint8_t RAOPT = 69;      // 69: optional RA
constexpr uint8_t RB = 70;         // 70: RB at 11
constexpr uint8_t RBS = 71;        // 71: fake, copies RS into RB (mr, not)
constexpr uint8_t RBX = 72;        // 72: RB of lswx: must differ from RT
constexpr uint8_t RBOPT = 73;      // 73: optional RB
constexpr uint8_t RS = 74;         // 74: RS / RT at 21
constexpr uint8_t RSQ = 75;        // 75: RSQ / RTQ, even register at 21
constexpr uint8_t RTO = 76;        // 76: optional RT
constexpr uint8_t RX = 77;         // 77: VLE RX (bits 0-3): r0-r7, r24-r31
constexpr uint8_t ARX = 78;        // 78: VLE ARX (bits 0-3): r8-r23
constexpr uint8_t RY = 79;         // 79: VLE RY (bits 4-7): r0-r7, r24-r31
constexpr uint8_t ARY = 80;        // 80: VLE ARY (bits 4-7): r8-r23
constexpr uint8_t SCLSCI8 = 81;    // 81: VLE SCI8, scaled 8-bit immediate (F, SCL, UI8)
constexpr uint8_t SCLSCI8N = 82;   // 82: VLE negated SCI8
constexpr uint8_t SD4 = 83;        // 83: VLE SD4, byte displacement 0-15, then (RX)
constexpr uint8_t SD4H = 84;       // 84: VLE SD4, halfword displacement 0-30, then (RX)
constexpr uint8_t SD4W = 85;       // 85: VLE SD4, word displacement 0-60, then (RX)
constexpr uint8_t SH = 86;         // 86: SH, 5-bit shift at 11
constexpr uint8_t SH6 = 87;        // 87: SH6, split 6-bit shift
constexpr uint8_t SHO = 88;        // 88: optional 5-bit field at 11 (tlbre/tlbwe WS)
constexpr uint8_t SI = 89;         // 89: SI, signed 16-bit immediate
constexpr uint8_t SISIGNOPT = 90;  // 90: SI that also takes 0x8000-0xffff (lis, addis)
constexpr uint8_t SI8 = 91;        // 91: signed 8-bit immediate (no row uses it)
constexpr uint8_t SPR = 92;        // 92: SPR, 10-bit special register, halves swapped
constexpr uint8_t SPRBAT = 93;     // 93: BAT register number 0-3 at 17
constexpr uint8_t SPRG = 94;       // 94: SPRG number 0-7
constexpr uint8_t SR = 95;         // 95: SR, segment register 0-15 at 16
constexpr uint8_t STRM = 96;       // 96: 2-bit field at 21 (AltiVec stream, tlbilx T)
constexpr uint8_t ESYNC = 97;      // 97: optional E field of the e6500 sync
constexpr uint8_t SV = 98;         // 98: SV, 14-bit field of svca at 2
constexpr uint8_t TBR = 99;        // 99: TBR, optional time-base register (default 268)
constexpr uint8_t TO = 100;        // 100: TO, trap condition at 21
constexpr uint8_t UI = 101;        // 101: UI, unsigned 16-bit immediate
constexpr uint8_t UI5 = 102;       // 102: VLE UI5, 5-bit immediate at 4
constexpr uint8_t OIMM = 103;      // 103: VLE OIM5, immediate 1-32 stored as value-1
constexpr uint8_t UI7 = 104;       // 104: VLE UI7, 7-bit immediate at 4
constexpr uint8_t VA = 105;        // 105: VA at 16
constexpr uint8_t VB = 106;        // 106: VB at 11
constexpr uint8_t VC = 107;        // 107: VC at 6
constexpr uint8_t VD = 108;        // 108: VD / VS at 21
constexpr uint8_t SIMM = 109;      // 109: SIMM, signed 5-bit immediate at 16
constexpr uint8_t UIMM = 110;      // 110: UIMM, unsigned 5-bit immediate at 16
constexpr uint8_t UIMM3 = 111;     // 111: 3-bit immediate at 16 (vsplth)
constexpr uint8_t SHB = 112;       // 112: SHB, 4-bit byte shift at 6 (vsldoi)
constexpr uint8_t EVUIMM_2 = 113;  // 113: SPE halfword offset (x2, 0-62), then (RA)
constexpr uint8_t EVUIMM_4 = 114;  // 114: SPE word offset (x4, 0-124), then (RA)
constexpr uint8_t EVUIMM_8 = 115;  // 115: SPE doubleword offset (x8, 0-248), then (RA)
constexpr uint8_t WS = 116;        // 116: WS, 3-bit word select at 11 (eratre, eratwe)
constexpr uint8_t PSWM = 117;      // 117: 1-bit field at 10 (psq_lx W, se_bc BO16)
constexpr uint8_t PSQ = 118;       // 118: 3-bit GQR index at 12 (psq_l)
constexpr uint8_t PSQM = 119;      // 119: 3-bit GQR index at 7 (psq_lx)
constexpr uint8_t PSD = 120;       // 120: signed 12-bit displacement, then (RA) (psq_l)
constexpr uint8_t A_L = 121;       // 121: optional 1-bit field at 16 (mtmsr L, mtfsf W, fre A)
constexpr uint8_t RMC = 122;       // 122: RMC, 2-bit DFP rounding-mode control at 9
constexpr uint8_t R = 123;         // 123: R, 1-bit DFP rounding flag at 16
constexpr uint8_t SP = 124;        // 124: SP, 2-bit DFP sign control at 19
constexpr uint8_t S = 125;         // 125: S, 1-bit DFP sign flag at 20
constexpr uint8_t SH16 = 126;      // 126: 6-bit DFP shift or data-class mask at 10
constexpr uint8_t EH = 127;        // 127: EH, optional hint of the load-and-reserve forms
constexpr uint8_t XFL_L = 128;     // 128: optional L of mtfsf at 25
constexpr uint8_t FCRT = 129;      // 129: FCM register at 21 (405 FCM loads and stores)
constexpr uint8_t FSL = 130;       // 130: FSL channel at 11 (get/put)
constexpr uint8_t URT = 131;       // 131: UDI register field at 21
constexpr uint8_t URA = 132;       // 132: UDI register field at 16
constexpr uint8_t URB = 133;       // 133: UDI register field at 11
constexpr uint8_t URC = 134;       // 134: UDI register field at 6 (no row uses it)
constexpr uint8_t VLESIMM = 135;   // 135: VLE split signed 16-bit immediate (high bits at 21)
constexpr uint8_t VLENSIMM = 136;  // 136: VLE split negated signed 16-bit immediate
constexpr uint8_t VLEUIMM = 137;   // 137: VLE split unsigned 16-bit immediate (high bits at 21)
constexpr uint8_t VLEUIMML = 138;  // 138: VLE split unsigned 16-bit immediate (high bits at 16)
constexpr uint8_t XT6 = 139;       // 139: XT, VSX register 0-63
constexpr uint8_t XA6 = 140;       // 140: XA, VSX register 0-63
constexpr uint8_t XB6 = 141;       // 141: XB, VSX register 0-63
constexpr uint8_t XB6S = 142;      // 142: fake, copies XA into XB (xxspltd, xxswapd, xvmovsp, xvmovdp)
constexpr uint8_t XC6 = 143;       // 143: XC, VSX register 0-63
constexpr uint8_t DM = 144;        // 144: 2-bit field at 8 (xxpermdi DM, xxsldwi SHW)
constexpr uint8_t DMEX = 145;      // 145: DM of xxspltd, 0 or 1
constexpr uint8_t UIM = 146;       // 146: 2-bit element index at 16 (vspltw, xxspltw)
constexpr uint8_t ERAT_T = 147;    // 147: 3-bit field at 21 (eratilx T)

// Second names of rows that serve two ISA fields.
constexpr uint8_t BI = BA;     // condition bit tested by a branch
constexpr uint8_t RT = RS;     // target general register
constexpr uint8_t FRS = FRT;   // source floating-point register
constexpr uint8_t VS = VD;     // source vector register
constexpr uint8_t SHW = DM;    // word shift of xxsldwi
constexpr uint8_t BO16 = PSWM; // branch option of se_bc

}  // namespace ppc_operand_index

constexpr int ppc_num_operand_rows = 148;

// A row of ppc_opts: a processor name for -m, .machine and -M.
struct ppc_cpu_option {
  const char* opt;
  ppc_cpu_t cpu;
  ppc_cpu_t sticky;
};

extern const ppc_cpu_option ppc_opts[];
extern const int ppc_num_opts;

// Flags selected by processor `name`, or 0 when the name is unknown; may add
// to *sticky.  Extension options keep earlier flags and only add their own.
ppc_cpu_t ppc_parse_cpu(ppc_cpu_t flags, ppc_cpu_t* sticky, const char* name);

// Checks the tables' own consistency (mask covers pattern, operand indices in
// range, operand fields not overlapping each other or the mask).  Each problem
// is one message; none means the tables are sound.
std::vector<std::string> insn_validate();
std::vector<std::string> insn_validate_row(const powerpc_opcode& row);

// Whether the row enters a mnemonic hash built for `cpu` (ignores cpu_any).
constexpr bool ppc_row_active(const powerpc_opcode& row, ppc_cpu_t cpu) {
  return (row.flags & cpu) != 0 && (row.deprecated & cpu) == 0;
}

// Encodes one operand: the row's insertion function, or the value masked and
// shifted into place.  No range diagnostics: those belong to the assembler.
uint64_t ppc_encode_operand(uint64_t insn, const powerpc_operand* op, int64_t value,
                            ppc_cpu_t cpu, const char** errmsg);

// Decodes one operand as the disassembler does: the extraction function, or
// the field shifted and masked, sign-extended for signed operands.
int64_t ppc_decode_operand(uint64_t insn, const powerpc_operand* op, ppc_cpu_t cpu,
                           int* invalid);

// Every row named `name` of both opcode tables, in table order.
std::vector<const powerpc_opcode*> ppc_find_rows(std::string_view name);

// The row of `name` that a mnemonic hash built for `cpu` would hold (the
// first active row), or null.
const powerpc_opcode* ppc_find_active_row(std::string_view name, ppc_cpu_t cpu);

// Encodes a row with operand values given as the source would write them:
// fake operands are filled in, and when fewer values than non-fake operands
// are given every optional operand is left out (as 0, or replaced by the
// following operand row when it has PPC_OPERAND_NEXT).  The last message of
// an insertion function goes to *errmsg; it stays null when there was none.
uint64_t ppc_encode(const powerpc_opcode& row, const std::vector<int64_t>& values,
                    ppc_cpu_t cpu, const char** errmsg);

// The VLE flag of a section's ELF data (SHF_PPC_VLE).
constexpr uint64_t SHF_PPC_VLE = 0x10000000;

#endif
