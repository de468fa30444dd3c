// The opcode, VLE, operand and macro tables.
//
// The opcode rows live in four files by primary opcode (0-30, 31, 32-63) and
// for VLE, so each can be read and checked against the ISA on its own; the
// main table is their concatenation, which keeps it sorted by primary opcode.

#include <iterator>

#include "opcodes/ppc-forms.h"
#include "opcodes/ppc-operands.h"
#include "opcodes/ppc.h"

// The rows name their operands by the short ISA field names.
using namespace ppc_operand_index;

// Describes PowerPC instructions as constant data; the only computed values here are row counts.
// An instruction row names its operands by index into powerpc_operands. The operand row then
// supplies the value mask, the shift to its place in the word, flags, and insert and extract
// functions where masking and shifting are not enough. For example, RA has mask 0x1f and shift 16,
// so register 5 becomes 0x50000, while SPR goes through insert_spr, which swaps the two halves of
// the number. Macro rows work differently: they rewrite a shorthand as the source text of another
// instruction, so they name no operand rows.
const powerpc_opcode powerpc_opcodes[] = {
#include "opcodes/ppc-opc-main-a.inc"
#include "opcodes/ppc-opc-main-b.inc"
#include "opcodes/ppc-opc-main-c.inc"
};
// The array takes its bound from its initializer, so the count has to be computed here, after the
// rows, and it follows by itself when a row is added to one of the included lists. Valid indexes
// run from 0 to this value minus one. std::size yields a size_t, hence the explicit cast to int.
// The whole expression is a compile-time constant, so the count is already set when dynamic
// initializers in other source files run.
const int powerpc_num_opcodes = static_cast<int>(std::size(powerpc_opcodes));

// Same row type as the main table, and the operand indexes point into the same powerpc_operands,
// so changing a shared operand row affects both tables. The VLE forms need their own operands
// because their fields differ. RX stores r24 as 8 and extract_rx adds 16 to get 24 back, while ARX
// covers r8 to r23 and rejects r24. VLEUIMM and VLEUIMML take the same 16-bit value but put its
// top five bits at bit 21 and bit 16 respectively, so picking the wrong one gives a valid-looking
// word with misplaced bits.
const powerpc_opcode vle_opcodes[] = {
#include "opcodes/vle-opc.inc"
};
// Counted separately because the two opcode tables are separate arrays: an index into one means
// nothing in the other, and a loop over the VLE rows has to stop at this bound, not at
// powerpc_num_opcodes.
const int vle_num_opcodes = static_cast<int>(std::size(vle_opcodes));

// Rows are addressed by index from the opcode rows and from the assembler's
// fix-ups, so the order is fixed; the comment names the row's constant.
const powerpc_operand powerpc_operands[] = {
    {0x0, 0, nullptr, nullptr, 0},  // 0 UNUSED
    {0x1f, 16, nullptr, nullptr, PPC_OPERAND_CR_BIT},  // 1 BA
    {0x1f, 16, insert_bat, extract_bat, PPC_OPERAND_FAKE},  // 2 BAT
    {0x1f, 11, nullptr, nullptr, PPC_OPERAND_CR_BIT},  // 3 BB
    {0x1f, 11, insert_bba, extract_bba, PPC_OPERAND_FAKE},  // 4 BBA
    {0xfffc, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_RELATIVE},  // 5 BD
    {0xfffc, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_ABSOLUTE},  // 6 BDA
    {0xfffc, 0, insert_bdm, extract_bdm, PPC_OPERAND_SIGNED | PPC_OPERAND_RELATIVE},  // 7 BDM
    {0xfffc, 0, insert_bdm, extract_bdm, PPC_OPERAND_SIGNED | PPC_OPERAND_ABSOLUTE},  // 8 BDMA
    {0xfffc, 0, insert_bdp, extract_bdp, PPC_OPERAND_SIGNED | PPC_OPERAND_RELATIVE},  // 9 BDP
    {0xfffc, 0, insert_bdp, extract_bdp, PPC_OPERAND_SIGNED | PPC_OPERAND_ABSOLUTE},  // 10 BDPA
    {0x7, 23, nullptr, nullptr, PPC_OPERAND_CR_REG},  // 11 BF
    {0x7, 23, nullptr, nullptr, 0},  // 12 BFF
    {0x7, 23, nullptr, nullptr, PPC_OPERAND_OPTIONAL | PPC_OPERAND_CR_REG},  // 13 OBF
    {0x7, 18, nullptr, nullptr, PPC_OPERAND_CR_REG},  // 14 BFA
    {0x1f, 21, insert_bo, extract_bo, 0},  // 15 BO
    {0x1e, 21, insert_boe, extract_boe, 0},  // 16 BOE
    {0x3, 11, nullptr, nullptr, PPC_OPERAND_OPTIONAL},  // 17 BH
    {0x1f, 21, nullptr, nullptr, PPC_OPERAND_CR_BIT},  // 18 BT
    {0x3, 8, nullptr, nullptr, PPC_OPERAND_CR_BIT},  // 19 BI16
    {0xf, 16, nullptr, nullptr, PPC_OPERAND_CR_BIT},  // 20 BI32
    {0x3, 20, nullptr, nullptr, 0},  // 21 BO32
    {0x1fe, -1, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_RELATIVE},  // 22 B8
    {0xfffe, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_RELATIVE},  // 23 B15
    {0x1fffffe, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_RELATIVE},  // 24 B24
    {0x7, 18, nullptr, nullptr, PPC_OPERAND_OPTIONAL | PPC_OPERAND_CR_REG},  // 25 CR
    {0x1f, 6, nullptr, nullptr, 0},  // 26 CRB
    {0x3, 21, nullptr, nullptr, PPC_OPERAND_CR_REG},  // 27 CRD32
    {0x7, 0, nullptr, nullptr, PPC_OPERAND_CR_REG},  // 28 CRFS
    {0x3, 18, nullptr, nullptr, PPC_OPERAND_OPTIONAL | PPC_OPERAND_CR_REG},  // 29 CR32
    {0x1f, 21, nullptr, nullptr, PPC_OPERAND_OPTIONAL},  // 30 CT
    {0xffff, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_PARENS},  // 31 D
    {0xff, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_PARENS},  // 32 D8
    {0xfff0, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_PARENS | PPC_OPERAND_DQ},  // 33 DQ
    {0xfffc, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_PARENS | PPC_OPERAND_DS},  // 34 DS
    {0x3ff, 11, nullptr, nullptr, 0},  // 35 DUI
    {0x1, 15, nullptr, nullptr, 0},  // 36 E
    {0xf, 12, nullptr, nullptr, 0},  // 37 FL1
    {0x7, 2, nullptr, nullptr, 0},  // 38 FL2
    {0xff, 17, nullptr, nullptr, 0},  // 39 FLM
    {0x1f, 16, nullptr, nullptr, PPC_OPERAND_FPR},  // 40 FRA
    {0x1e, 16, nullptr, nullptr, PPC_OPERAND_FPR},  // 41 FRAp
    {0x1f, 11, nullptr, nullptr, PPC_OPERAND_FPR},  // 42 FRB
    {0x1e, 11, nullptr, nullptr, PPC_OPERAND_FPR},  // 43 FRBp
    {0x1f, 6, nullptr, nullptr, PPC_OPERAND_FPR},  // 44 FRC
    {0x1f, 21, nullptr, nullptr, PPC_OPERAND_FPR},  // 45 FRT
    {0x1e, 21, nullptr, nullptr, PPC_OPERAND_FPR},  // 46 FRTp
    {0xff, 12, insert_fxm, extract_fxm, 0},  // 47 FXM
    {0xff, 12, insert_fxm, extract_fxm, PPC_OPERAND_OPTIONAL},  // 48 FXM4
    {0xfffff, PPC_OPSHIFT_INV, insert_li20, extract_li20, PPC_OPERAND_SIGNED},  // 49 LI20
    {0x1, 21, nullptr, nullptr, PPC_OPERAND_OPTIONAL},  // 50 L
    {0x7f, 5, nullptr, nullptr, 0},  // 51 LEV
    {0x7f, 5, nullptr, nullptr, PPC_OPERAND_OPTIONAL},  // 52 LEVO
    {0x3fffffc, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_RELATIVE},  // 53 LI
    {0x3fffffc, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_ABSOLUTE},  // 54 LIA
    {0x3, 21, nullptr, nullptr, PPC_OPERAND_OPTIONAL},  // 55 LS
    {0x1f, 1, nullptr, nullptr, 0},  // 56 ME
    {0x1f, 6, nullptr, nullptr, PPC_OPERAND_OPTIONAL | PPC_OPERAND_NEXT},  // 57 MB
    {0xffffffff, 0, insert_mbe, extract_mbe, 0},  // 58 MBE
    {0x3f, 5, insert_mb6, extract_mb6, 0},  // 59 MB6
    {0x1f, 11, nullptr, extract_nb, PPC_OPERAND_PLUS1},  // 60 NB
    {0x1f, 11, insert_nbi, extract_nb, PPC_OPERAND_PLUS1},  // 61 NBI
    {0xffff, 0, insert_nsi, extract_nsi, PPC_OPERAND_SIGNED | PPC_OPERAND_NEGATIVE},  // 62 NSI
    {0x1f, 16, nullptr, nullptr, PPC_OPERAND_GPR},  // 63 RA
    {0x1f, 16, nullptr, nullptr, PPC_OPERAND_GPR_0},  // 64 RA0
    {0x1f, 16, insert_raq, nullptr, PPC_OPERAND_GPR_0},  // 65 RAQ
    {0x1f, 16, insert_ral, nullptr, PPC_OPERAND_GPR_0},  // 66 RAL
    {0x1f, 16, insert_ram, nullptr, PPC_OPERAND_GPR_0},  // 67 RAM
    {0x1f, 16, insert_ras, nullptr, PPC_OPERAND_GPR_0},  // 68 RAS
    {0x1f, 16, nullptr, nullptr, PPC_OPERAND_GPR | PPC_OPERAND_OPTIONAL},  // 69 RAOPT
    {0x1f, 11, nullptr, nullptr, PPC_OPERAND_GPR},  // 70 RB
    {0x1f, 11, insert_rbs, extract_rbs, PPC_OPERAND_FAKE},  // 71 RBS
    {0x1f, 11, insert_rbx, nullptr, PPC_OPERAND_GPR},  // 72 RBX
    {0x1f, 11, nullptr, nullptr, PPC_OPERAND_GPR | PPC_OPERAND_OPTIONAL},  // 73 RBOPT
    {0x1f, 21, nullptr, nullptr, PPC_OPERAND_GPR},  // 74 RS
    {0x1e, 21, nullptr, nullptr, PPC_OPERAND_GPR},  // 75 RSQ
    {0x1f, 21, nullptr, nullptr, PPC_OPERAND_GPR | PPC_OPERAND_OPTIONAL},  // 76 RTO
    {0x1f, PPC_OPSHIFT_INV, insert_rx, extract_rx, PPC_OPERAND_GPR},  // 77 RX
    {0x1f, PPC_OPSHIFT_INV, insert_arx, extract_arx, PPC_OPERAND_GPR},  // 78 ARX
    {0x1f, PPC_OPSHIFT_INV, insert_ry, extract_ry, PPC_OPERAND_GPR},  // 79 RY
    {0x1f, PPC_OPSHIFT_INV, insert_ary, extract_ary, PPC_OPERAND_GPR},  // 80 ARY
    {0xffffffff, PPC_OPSHIFT_INV, insert_sci8, extract_sci8, 0},  // 81 SCLSCI8
    {0xffffffff, PPC_OPSHIFT_INV, insert_sci8n, extract_sci8n, PPC_OPERAND_SIGNED | PPC_OPERAND_NEGATIVE},  // 82 SCLSCI8N
    {0xf, 8, nullptr, nullptr, PPC_OPERAND_PARENS},  // 83 SD4
    {0x1e, PPC_OPSHIFT_INV, insert_sd4h, extract_sd4h, PPC_OPERAND_PARENS},  // 84 SD4H
    {0x3c, PPC_OPSHIFT_INV, insert_sd4w, extract_sd4w, PPC_OPERAND_PARENS},  // 85 SD4W
    {0x1f, 11, nullptr, nullptr, 0},  // 86 SH
    {0x3f, PPC_OPSHIFT_INV, insert_sh6, extract_sh6, 0},  // 87 SH6
    {0x1f, 11, nullptr, nullptr, PPC_OPERAND_OPTIONAL},  // 88 SHO
    {0xffff, 0, nullptr, nullptr, PPC_OPERAND_SIGNED},  // 89 SI
    {0xffff, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_SIGNOPT},  // 90 SISIGNOPT
    {0xff, 0, nullptr, nullptr, PPC_OPERAND_SIGNED},  // 91 SI8
    {0x3ff, 11, insert_spr, extract_spr, 0},  // 92 SPR
    {0x3, 17, nullptr, nullptr, 0},  // 93 SPRBAT
    {0x1f, 16, insert_sprg, extract_sprg, 0},  // 94 SPRG
    {0xf, 16, nullptr, nullptr, 0},  // 95 SR
    {0x3, 21, nullptr, nullptr, 0},  // 96 STRM
    {0xf, 16, insert_ls, nullptr, PPC_OPERAND_OPTIONAL},  // 97 ESYNC
    {0x3fff, 2, nullptr, nullptr, 0},  // 98 SV
    {0x3ff, 11, insert_tbr, extract_tbr, PPC_OPERAND_OPTIONAL},  // 99 TBR
    {0x1f, 21, nullptr, nullptr, 0},  // 100 TO
    {0xffff, 0, nullptr, nullptr, 0},  // 101 UI
    {0x1f, 4, nullptr, nullptr, 0},  // 102 UI5
    {0x1f, PPC_OPSHIFT_INV, insert_oimm, extract_oimm, PPC_OPERAND_PLUS1},  // 103 OIMM
    {0x7f, 4, nullptr, nullptr, 0},  // 104 UI7
    {0x1f, 16, nullptr, nullptr, PPC_OPERAND_VR},  // 105 VA
    {0x1f, 11, nullptr, nullptr, PPC_OPERAND_VR},  // 106 VB
    {0x1f, 6, nullptr, nullptr, PPC_OPERAND_VR},  // 107 VC
    {0x1f, 21, nullptr, nullptr, PPC_OPERAND_VR},  // 108 VD
    {0x1f, 16, nullptr, nullptr, PPC_OPERAND_SIGNED},  // 109 SIMM
    {0x1f, 16, nullptr, nullptr, 0},  // 110 UIMM
    {0x7, 16, nullptr, nullptr, 0},  // 111 UIMM3
    {0xf, 6, nullptr, nullptr, 0},  // 112 SHB
    {0x3e, 10, nullptr, nullptr, PPC_OPERAND_PARENS},  // 113 EVUIMM_2
    {0x7c, 9, nullptr, nullptr, PPC_OPERAND_PARENS},  // 114 EVUIMM_4
    {0xf8, 8, nullptr, nullptr, PPC_OPERAND_PARENS},  // 115 EVUIMM_8
    {0x7, 11, nullptr, nullptr, 0},  // 116 WS
    {0x1, 10, nullptr, nullptr, 0},  // 117 PSWM
    {0x7, 12, nullptr, nullptr, 0},  // 118 PSQ
    {0x7, 7, nullptr, nullptr, 0},  // 119 PSQM
    {0xfff, 0, nullptr, nullptr, PPC_OPERAND_SIGNED | PPC_OPERAND_PARENS},  // 120 PSD
    {0x1, 16, nullptr, nullptr, PPC_OPERAND_OPTIONAL},  // 121 A_L
    {0x3, 9, nullptr, nullptr, 0},  // 122 RMC
    {0x1, 16, nullptr, nullptr, 0},  // 123 R
    {0x3, 19, nullptr, nullptr, 0},  // 124 SP
    {0x1, 20, nullptr, nullptr, 0},  // 125 S
    {0x3f, 10, nullptr, nullptr, 0},  // 126 SH16
    {0x1, 0, nullptr, nullptr, PPC_OPERAND_OPTIONAL},  // 127 EH
    {0x1, 25, nullptr, nullptr, PPC_OPERAND_OPTIONAL},  // 128 XFL_L
    {0x1f, 21, nullptr, nullptr, PPC_OPERAND_FCR},  // 129 FCRT
    {0x1f, 11, nullptr, nullptr, PPC_OPERAND_FSL},  // 130 FSL
    {0x1f, 21, nullptr, nullptr, PPC_OPERAND_UDI},  // 131 URT
    {0x1f, 16, nullptr, nullptr, PPC_OPERAND_UDI},  // 132 URA
    {0x1f, 11, nullptr, nullptr, PPC_OPERAND_UDI},  // 133 URB
    {0x1f, 6, nullptr, nullptr, PPC_OPERAND_UDI},  // 134 URC
    {0xffff, PPC_OPSHIFT_INV, insert_vlesi, extract_vlesi, PPC_OPERAND_SIGNED | PPC_OPERAND_SIGNOPT},  // 135 VLESIMM
    {0xffff, PPC_OPSHIFT_INV, insert_vlensi, extract_vlensi, PPC_OPERAND_SIGNED | PPC_OPERAND_SIGNOPT | PPC_OPERAND_NEGATIVE},  // 136 VLENSIMM
    {0xffff, PPC_OPSHIFT_INV, insert_vleui, extract_vleui, 0},  // 137 VLEUIMM
    {0xffff, PPC_OPSHIFT_INV, insert_vleil, extract_vleil, 0},  // 138 VLEUIMML
    {0x3f, PPC_OPSHIFT_INV, insert_xt6, extract_xt6, PPC_OPERAND_VSR},  // 139 XT6
    {0x3f, PPC_OPSHIFT_INV, insert_xa6, extract_xa6, PPC_OPERAND_VSR},  // 140 XA6
    {0x3f, PPC_OPSHIFT_INV, insert_xb6, extract_xb6, PPC_OPERAND_VSR},  // 141 XB6
    {0x3f, PPC_OPSHIFT_INV, insert_xb6s, extract_xb6s, PPC_OPERAND_FAKE},  // 142 XB6S
    {0x3f, PPC_OPSHIFT_INV, insert_xc6, extract_xc6, PPC_OPERAND_VSR},  // 143 XC6
    {0x3, 8, nullptr, nullptr, 0},  // 144 DM
    {0x3, 8, insert_dm, extract_dm, 0},  // 145 DMEX
    {0x3, 16, nullptr, nullptr, 0},  // 146 UIM
    {0x7, 21, nullptr, nullptr, 0},  // 147 ERAT_T
};
// Stops the build when a row is added or dropped without the matching change to the index
// constants; at present both sides are 148. It compares only the totals, so rows in the wrong
// order still pass. If RA (63) and RB (70) changed places, each opcode row naming RA would put its
// register at bit 11 instead of bit 16, with no error. A row inserted in the middle moves all
// later ones, so its constant must go in at the same position and the later constants must move up
// with it.
static_assert(std::size(powerpc_operands) == ppc_num_operand_rows);
// Indexes run from 0 to this value minus one. In a row, either function can be null without the
// other. NB has only extract_nb: masking 32 with 0x1f already stores 0, and only reading has to
// turn 0 back into 32. RAL has only insert_ral: it checks the register against the target when
// assembling, but the stored field is plain. Each row whose shift is PPC_OPSHIFT_INV has both
// functions, and a new one needs both too, since it gives no ordinary shift to fall back on.
const int num_powerpc_operands = static_cast<int>(std::size(powerpc_operands));

// Each row holds a name, its operand count, the dialects that accept it and the replacement text,
// where %0 is the first operand. The expression (-(%2)!63)&((%2)|63) computes 64 - n but keeps 0
// as 0, because a rotate count of 64 does not fit the field. In GNU as, a!b means a | ~b. So n = 8
// gives -8 & 63 = 56, and n = 0 gives -64 & 63 = 0. The second half keeps the high bits of a bad
// count: n = 64 gives -64 & 127 = 64, which is still out of range instead of wrapping to a legal
// value.
const powerpc_macro powerpc_macros[] = {
    {"extldi", 4, cpu_64 | cpu_64_bridge, "rldicr %0,%1,%3,(%2)-1"},
    {"extldi.", 4, cpu_64 | cpu_64_bridge, "rldicr. %0,%1,%3,(%2)-1"},
    {"extrdi", 4, cpu_64 | cpu_64_bridge, "rldicl %0,%1,((%2)+(%3))&((%2)+(%3)<>64),64-(%2)"},
    {"extrdi.", 4, cpu_64 | cpu_64_bridge, "rldicl. %0,%1,((%2)+(%3))&((%2)+(%3)<>64),64-(%2)"},
    {"insrdi", 4, cpu_64 | cpu_64_bridge, "rldimi %0,%1,64-((%2)+(%3)),%3"},
    {"insrdi.", 4, cpu_64 | cpu_64_bridge, "rldimi. %0,%1,64-((%2)+(%3)),%3"},
    {"rotrdi", 3, cpu_64 | cpu_64_bridge, "rldicl %0,%1,(-(%2)!63)&((%2)|63),0"},
    {"rotrdi.", 3, cpu_64 | cpu_64_bridge, "rldicl. %0,%1,(-(%2)!63)&((%2)|63),0"},
    {"sldi", 3, cpu_64 | cpu_64_bridge, "rldicr %0,%1,%2,63-(%2)"},
    {"sldi.", 3, cpu_64 | cpu_64_bridge, "rldicr. %0,%1,%2,63-(%2)"},
    {"srdi", 3, cpu_64 | cpu_64_bridge, "rldicl %0,%1,(-(%2)!63)&((%2)|63),%2"},
    {"srdi.", 3, cpu_64 | cpu_64_bridge, "rldicl. %0,%1,(-(%2)!63)&((%2)|63),%2"},
    {"clrrdi", 3, cpu_64 | cpu_64_bridge, "rldicr %0,%1,0,63-(%2)"},
    {"clrrdi.", 3, cpu_64 | cpu_64_bridge, "rldicr. %0,%1,0,63-(%2)"},
    {"clrlsldi", 4, cpu_64 | cpu_64_bridge, "rldic %0,%1,%3,(%2)-(%3)"},
    {"clrlsldi.", 4, cpu_64 | cpu_64_bridge, "rldic. %0,%1,%3,(%2)-(%3)"},
    {"extlwi", 4, cpu_ppc | cpu_common, "rlwinm %0,%1,%3,0,(%2)-1"},
    {"extlwi.", 4, cpu_ppc | cpu_common, "rlwinm. %0,%1,%3,0,(%2)-1"},
    {"extrwi", 4, cpu_ppc | cpu_common, "rlwinm %0,%1,((%2)+(%3))&((%2)+(%3)<>32),32-(%2),31"},
    {"extrwi.", 4, cpu_ppc | cpu_common, "rlwinm. %0,%1,((%2)+(%3))&((%2)+(%3)<>32),32-(%2),31"},
    {"inslwi", 4, cpu_ppc | cpu_common, "rlwimi %0,%1,(-(%3)!31)&((%3)|31),%3,(%2)+(%3)-1"},
    {"inslwi.", 4, cpu_ppc | cpu_common, "rlwimi. %0,%1,(-(%3)!31)&((%3)|31),%3,(%2)+(%3)-1"},
    {"insrwi", 4, cpu_ppc | cpu_common, "rlwimi %0,%1,32-((%2)+(%3)),%3,(%2)+(%3)-1"},
    {"insrwi.", 4, cpu_ppc | cpu_common, "rlwimi. %0,%1,32-((%2)+(%3)),%3,(%2)+(%3)-1"},
    {"rotrwi", 3, cpu_ppc | cpu_common, "rlwinm %0,%1,(-(%2)!31)&((%2)|31),0,31"},
    {"rotrwi.", 3, cpu_ppc | cpu_common, "rlwinm. %0,%1,(-(%2)!31)&((%2)|31),0,31"},
    {"slwi", 3, cpu_ppc | cpu_common, "rlwinm %0,%1,%2,0,31-(%2)"},
    {"sli", 3, cpu_power | cpu_601 | cpu_common, "rlinm %0,%1,%2,0,31-(%2)"},
    {"slwi.", 3, cpu_ppc | cpu_common, "rlwinm. %0,%1,%2,0,31-(%2)"},
    {"sli.", 3, cpu_power | cpu_601 | cpu_common, "rlinm. %0,%1,%2,0,31-(%2)"},
    {"srwi", 3, cpu_ppc | cpu_common, "rlwinm %0,%1,(-(%2)!31)&((%2)|31),%2,31"},
    {"sri", 3, cpu_power | cpu_601 | cpu_common, "rlinm %0,%1,(-(%2)!31)&((%2)|31),%2,31"},
    {"srwi.", 3, cpu_ppc | cpu_common, "rlwinm. %0,%1,(-(%2)!31)&((%2)|31),%2,31"},
    {"sri.", 3, cpu_power | cpu_601 | cpu_common, "rlinm. %0,%1,(-(%2)!31)&((%2)|31),%2,31"},
    {"clrrwi", 3, cpu_ppc | cpu_common, "rlwinm %0,%1,0,0,31-(%2)"},
    {"clrrwi.", 3, cpu_ppc | cpu_common, "rlwinm. %0,%1,0,0,31-(%2)"},
    {"clrlslwi", 4, cpu_ppc | cpu_common, "rlwinm %0,%1,%3,(%2)-(%3),31-(%3)"},
    {"clrlslwi.", 4, cpu_ppc | cpu_common, "rlwinm. %0,%1,%3,(%2)-(%3),31-(%3)"},
    {"e_extlwi", 4, cpu_vle, "e_rlwinm %0,%1,%3,0,(%2)-1"},
    {"e_extrwi", 4, cpu_vle, "e_rlwinm %0,%1,((%2)+(%3))&((%2)+(%3)<>32),32-(%2),31"},
    {"e_inslwi", 4, cpu_vle, "e_rlwimi %0,%1,(-(%3)!31)&((%3)|31),%3,(%2)+(%3)-1"},
    {"e_insrwi", 4, cpu_vle, "e_rlwimi %0,%1,32-((%2)+(%3)),%3,(%2)+(%3)-1"},
    {"e_rotlwi", 3, cpu_vle, "e_rlwinm %0,%1,%2,0,31"},
    {"e_rotrwi", 3, cpu_vle, "e_rlwinm %0,%1,(-(%2)!31)&((%2)|31),0,31"},
    {"e_slwi", 3, cpu_vle, "e_rlwinm %0,%1,%2,0,31-(%2)"},
    {"e_srwi", 3, cpu_vle, "e_rlwinm %0,%1,(-(%2)!31)&((%2)|31),%2,31"},
    {"e_clrlwi", 3, cpu_vle, "e_rlwinm %0,%1,0,%2,31"},
    {"e_clrrwi", 3, cpu_vle, "e_rlwinm %0,%1,0,0,31-(%2)"},
    {"e_clrlslwi", 4, cpu_vle, "e_rlwinm %0,%1,%3,(%2)-(%3),31-(%3)"},
};
// Adding or removing a row means changing this number; the text of the rows is not checked. A new
// row's operand count must be one more than its highest placeholder. Operands used inside
// arithmetic need parentheses, since substitution is textual: with 4+4 for %2, 63-(%2) is 55, but
// 63-%2 would be 63. Sums that can reach the word size need masking as in extrwi: <> yields -1
// when true and 0 when false, so n = 8, b = 16 gives 24 & -1 = 24, while n = 8, b = 24 gives 32 &
// 0 = 0.
static_assert(std::size(powerpc_macros) == 49);
// Taken from the array and not from the literal in the assertion, so the bound used by loops over
// the macros is the real number of rows. There is no end marker in the table, so a search that
// finds no match must stop at this count.
const int powerpc_num_macros = static_cast<int>(std::size(powerpc_macros));
