// Instruction forms for writing opcode rows: each form is a constexpr builder
// for the pattern of a row plus a mask constant for the bits the form fixes.
// Rows are written with these instead of raw hexadecimal so that a reader can
// check a row against the ISA's description of the instruction.
//
// Bit positions count from the least significant bit (the ISA books count
// from the other end: ISA bit n is bit 31-n here).  A field named here as
// "at 21" occupies bits 21 and up.
//
// Masks of fields that an extended mnemonic fixes are written as the form's
// mask ORed with the field masks below, e.g. OP_MASK | RA_MASK for li.

#ifndef OPCODES_PPC_FORMS_H
#define OPCODES_PPC_FORMS_H

#include <cstdint>

#include "opcodes/ppc.h"

// Processor sets that many rows share.
constexpr ppc_cpu_t PPCCOM = cpu_ppc | cpu_common;              // PowerPC and the common subset
constexpr ppc_cpu_t COM = cpu_ppc | cpu_power | cpu_common;      // POWER and PowerPC alike
constexpr ppc_cpu_t PWRCOM = cpu_power | cpu_601 | cpu_common;   // POWER names the 601 keeps
constexpr ppc_cpu_t PPC64 = cpu_64 | cpu_64_bridge;              // 64-bit implementations

// ---- Fields (mask of the field in place) ----
constexpr uint64_t RT_MASK = 0x1full << 21;   // RT / RS / FRT / VD / TO / BO / BT
constexpr uint64_t RS_MASK = RT_MASK;
constexpr uint64_t RA_MASK = 0x1full << 16;   // RA / FRA / VA / BA / BI
constexpr uint64_t RB_MASK = 0x1full << 11;   // RB / FRB / VB / BB / SH / NB
constexpr uint64_t RC_MASK = 0x1full << 6;    // FRC / VC / MB
constexpr uint64_t FRT_MASK = RT_MASK;
constexpr uint64_t FRA_MASK = RA_MASK;
constexpr uint64_t FRB_MASK = RB_MASK;
constexpr uint64_t FRC_MASK = RC_MASK;
constexpr uint64_t VD_MASK = RT_MASK;
constexpr uint64_t VA_MASK = RA_MASK;
constexpr uint64_t VB_MASK = RB_MASK;
constexpr uint64_t VC_MASK = RC_MASK;
constexpr uint64_t TO_MASK = RT_MASK;
constexpr uint64_t BO_MASK = RT_MASK;
constexpr uint64_t BT_MASK = RT_MASK;
constexpr uint64_t BI_MASK = RA_MASK;
constexpr uint64_t BA_MASK = RA_MASK;
constexpr uint64_t BB_MASK = RB_MASK;
constexpr uint64_t BF_MASK = 0x7ull << 23;    // CR field at 23
constexpr uint64_t BFA_MASK = 0x7ull << 18;   // CR field at 18
constexpr uint64_t CB_MASK = 0x3ull << 16;    // condition bit within the CR field of BI
constexpr uint64_t CRF_MASK = 0x7ull << 18;   // CR field part of BI (operand CR)
constexpr uint64_t BH_MASK = 0x3ull << 11;
constexpr uint64_t L_MASK = 0x1ull << 21;     // L of the compares, tlbie, mtmsrd ...
constexpr uint64_t SH_MASK = 0x1full << 11;
constexpr uint64_t MB_MASK = 0x1full << 6;
constexpr uint64_t ME_MASK = 0x1full << 1;
constexpr uint64_t MB6_MASK = 0x3full << 5;                     // split MB6 / ME6 of MD forms
constexpr uint64_t SH6_MASK = (0x1full << 11) | (0x1ull << 1);  // split SH6 of MD/XS forms
constexpr uint64_t SPR_MASK = 0x3ffull << 11;
constexpr uint64_t SR_MASK = 0xfull << 16;
constexpr uint64_t NB_MASK = RB_MASK;
constexpr uint64_t RC_BIT = 0x1;                                // Rc (record form) / LK

// BO bits of the hints: the y bit (older rule), and the "at" bits of the
// ISA-2 rule for CR-only (0x03) and counter-only (0x09) branches.
constexpr uint64_t Y_MASK = 0x1ull << 21;
constexpr uint64_t AT1_MASK = 0x3ull << 21;
constexpr uint64_t AT2_MASK = 0x9ull << 21;

// ---- Primary opcode, D form ----
constexpr uint64_t OP(uint64_t op) { return (op & 0x3f) << 26; }
constexpr uint64_t OP_MASK = OP(0x3f);
// D form with TO fixed (trap immediate extended mnemonics).
constexpr uint64_t OPTO(uint64_t op, uint64_t to) { return OP(op) | ((to & 0x1f) << 21); }
constexpr uint64_t OPTO_MASK = OP_MASK | TO_MASK;
// D form with the L bit at 21 fixed (cmpwi, cmpdi ...).
constexpr uint64_t OPL(uint64_t op, uint64_t l) { return OP(op) | ((l & 1) << 21); }
constexpr uint64_t OPL_MASK = OP_MASK | L_MASK;
// D form with the high bit of BF's slot reserved (cmpi with an L operand).
constexpr uint64_t OPBF_MASK = OP_MASK | (0x1ull << 22);

// ---- I form and B form (branches) ----
constexpr uint64_t B(uint64_t op, uint64_t aa, uint64_t lk) {
  return OP(op) | ((aa & 1) << 1) | (lk & 1);
}
constexpr uint64_t B_MASK = B(0x3f, 1, 1);
// B form with BO fixed.
constexpr uint64_t BBO(uint64_t op, uint64_t bo, uint64_t aa, uint64_t lk) {
  return B(op, aa, lk) | ((bo & 0x1f) << 21);
}
constexpr uint64_t BBO_MASK = BBO(0x3f, 0x1f, 1, 1);
constexpr uint64_t BBOY_MASK = BBO_MASK & ~Y_MASK;      // y bit left to BDM/BDP
constexpr uint64_t BBOAT_MASK = BBO_MASK & ~AT1_MASK;   // at bits (CR branches) left to BDM/BDP
constexpr uint64_t BBOATB_MASK = BBO_MASK & ~AT2_MASK;  // at bits (counter branches) left to BDM/BDP
// B form with BO and the condition bit (within the CR field) fixed.
constexpr uint64_t BBOCB(uint64_t op, uint64_t bo, uint64_t cb, uint64_t aa, uint64_t lk) {
  return BBO(op, bo, aa, lk) | ((cb & 0x3) << 16);
}
constexpr uint64_t BBOCB_MASK = BBOCB(0x3f, 0x1f, 0x3, 1, 1);
constexpr uint64_t BBOYCB_MASK = BBOCB_MASK & ~Y_MASK;
constexpr uint64_t BBOATCB_MASK = BBOCB_MASK & ~AT1_MASK;
// B form with BO and the whole BI fixed.
constexpr uint64_t BBOBI_MASK = BBO_MASK | BI_MASK;
constexpr uint64_t BBOYBI_MASK = BBOYCB_MASK | BI_MASK;
constexpr uint64_t BBOATBI_MASK = BBOATB_MASK | BI_MASK;

// ---- SC form ----
constexpr uint64_t SC(uint64_t op, uint64_t sa, uint64_t lk) {
  return OP(op) | ((sa & 1) << 1) | (lk & 1);
}
constexpr uint64_t SC_MASK = OP_MASK | (0x3ffull << 16) | (0xfull << 12) | (0x7ull << 2) | 0x3;  // all but LEV

// ---- DS form (ld, std ...) and DQ form (lq) ----
constexpr uint64_t DSO(uint64_t op, uint64_t xop) { return OP(op) | (xop & 0x3); }
constexpr uint64_t DS_MASK = DSO(0x3f, 3);
constexpr uint64_t DQ_MASK = OP_MASK | 0xf;

// ---- X form ----
constexpr uint64_t X(uint64_t op, uint64_t xop) { return OP(op) | ((xop & 0x3ff) << 1); }
constexpr uint64_t XRC(uint64_t op, uint64_t xop, uint64_t rc) { return X(op, xop) | (rc & 1); }
constexpr uint64_t X_MASK = XRC(0x3f, 0x3ff, 1);
constexpr uint64_t XRT_MASK = X_MASK | RT_MASK;
constexpr uint64_t XRA_MASK = X_MASK | RA_MASK;
constexpr uint64_t XRB_MASK = X_MASK | RB_MASK;
constexpr uint64_t XRTRA_MASK = X_MASK | RT_MASK | RA_MASK;
constexpr uint64_t XRTRB_MASK = X_MASK | RT_MASK | RB_MASK;
constexpr uint64_t XRARB_MASK = X_MASK | RA_MASK | RB_MASK;
constexpr uint64_t XRTRARB_MASK = X_MASK | RT_MASK | RA_MASK | RB_MASK;
constexpr uint64_t XEH_MASK = X_MASK & ~0x1ull;              // EH hint in bit 0
// Compares: BF at 23, bit 22 reserved, L at 21.
constexpr uint64_t XCMP_MASK = X_MASK | (0x1ull << 22);
constexpr uint64_t XCMPL_MASK = XCMP_MASK | L_MASK;
// X form with TO fixed (trap extended mnemonics).
constexpr uint64_t XTO(uint64_t op, uint64_t xop, uint64_t to) { return X(op, xop) | ((to & 0x1f) << 21); }
constexpr uint64_t XTO_MASK = X_MASK | TO_MASK;
// X form with the L bit at 21 fixed.
constexpr uint64_t XOPL(uint64_t op, uint64_t xop, uint64_t l) { return X(op, xop) | ((l & 1) << 21); }
// X form with the 2-bit L of sync at 21 fixed.
constexpr uint64_t XSYNC(uint64_t op, uint64_t xop, uint64_t l) { return X(op, xop) | ((l & 3) << 21); }
constexpr uint64_t XSYNC_MASK = 0xff9fffffull;   // sync L / WC free
constexpr uint64_t XSYNCLE_MASK = 0xff90ffffull; // sync L and E free (e6500)
// X form with a segment-register number fixed or free (mtsr, mfsr).
constexpr uint64_t XSR(uint64_t op, uint64_t xop, uint64_t sr) { return X(op, xop) | ((sr & 0xf) << 16); }
constexpr uint64_t XSR_MASK = X_MASK | (0x1ull << 20) | RB_MASK;  // SR free, others fixed

// ---- XO form ----
constexpr uint64_t XO(uint64_t op, uint64_t xop, uint64_t oe, uint64_t rc) {
  return OP(op) | ((xop & 0x1ff) << 1) | ((oe & 1) << 10) | (rc & 1);
}
constexpr uint64_t XO_MASK = XO(0x3f, 0x1ff, 1, 1);
constexpr uint64_t XORB_MASK = XO_MASK | RB_MASK;

// ---- XS form (sradi) ----
constexpr uint64_t XS(uint64_t op, uint64_t xop, uint64_t rc) {
  return OP(op) | ((xop & 0x1ff) << 2) | (rc & 1);
}
constexpr uint64_t XS_MASK = XS(0x3f, 0x1ff, 1);

// ---- XL form ----
constexpr uint64_t XL(uint64_t op, uint64_t xop) { return OP(op) | ((xop & 0x3ff) << 1); }
constexpr uint64_t XLLK(uint64_t op, uint64_t xop, uint64_t lk) { return XL(op, xop) | (lk & 1); }
constexpr uint64_t XL_MASK = XLLK(0x3f, 0x3ff, 1);
// XL form with BO fixed (bclr, bcctr extended mnemonics).
constexpr uint64_t XLO(uint64_t op, uint64_t bo, uint64_t xop, uint64_t lk) {
  return XLLK(op, xop, lk) | ((bo & 0x1f) << 21);
}
constexpr uint64_t XLO_MASK = XL_MASK | BO_MASK;
// XL form with the y bit fixed (bclr+, bclr-: the hint without a BO condition).
constexpr uint64_t XLYLK(uint64_t op, uint64_t xop, uint64_t y, uint64_t lk) {
  return XLLK(op, xop, lk) | ((y & 1) << 21);
}
constexpr uint64_t XLYLK_MASK = XL_MASK | Y_MASK;      // y bit fixed, the rest of BO free
constexpr uint64_t XLOAT1_MASK = XLO_MASK & ~AT1_MASK;
constexpr uint64_t XLOAT2_MASK = XLO_MASK & ~AT2_MASK;
// XL form with BO and the condition bit fixed.
constexpr uint64_t XLOCB(uint64_t op, uint64_t bo, uint64_t cb, uint64_t xop, uint64_t lk) {
  return XLO(op, bo, xop, lk) | ((cb & 0x3) << 16);
}
constexpr uint64_t XLOCB_MASK = XLO_MASK | CB_MASK;
constexpr uint64_t XLBB_MASK = XL_MASK | BB_MASK;            // BB unused
constexpr uint64_t XLBH_MASK = XL_MASK | (BB_MASK & ~BH_MASK); // BB unused except BH
constexpr uint64_t XLBOBB_MASK = XLO_MASK | BB_MASK;
constexpr uint64_t XLBOBIBB_MASK = XLO_MASK | BI_MASK | BB_MASK;
constexpr uint64_t XLBOCBBB_MASK = XLOCB_MASK | BB_MASK;
constexpr uint64_t XLYBB_MASK = XLYLK_MASK | BB_MASK;
constexpr uint64_t XLYBIBB_MASK = XLYLK_MASK | BI_MASK | BB_MASK;
constexpr uint64_t XLYCBBB_MASK = XLYLK_MASK | CB_MASK | BB_MASK;
constexpr uint64_t XLRT_MASK = XL_MASK | RT_MASK | RA_MASK | RB_MASK;  // no register fields (rfi, isync)
// XL form with the two CR-field operands of mcrf: bits 18 and 19..22 reserved.
constexpr uint64_t XLMCRF_MASK = XL_MASK | (0x3ull << 21) | (0x3ull << 16) | RB_MASK;

// ---- XFX form (mfspr, mtspr, mtcrf) ----
constexpr uint64_t XFX(uint64_t op, uint64_t xop) { return X(op, xop); }
constexpr uint64_t XFX_MASK = X_MASK;
// The SPR field keeps its 5-bit halves swapped: SPR bits 0-4 at 16, bits 5-9 at 11.
constexpr uint64_t SPR_FIELD(uint64_t spr) { return ((spr & 0x1f) << 16) | (((spr >> 5) & 0x1f) << 11); }
constexpr uint64_t XSPR(uint64_t op, uint64_t xop, uint64_t spr) { return X(op, xop) | SPR_FIELD(spr); }
constexpr uint64_t XSPR_MASK = X_MASK | SPR_MASK;
// mfsprg / mtsprg: the SPRG operand owns the low half of the SPR field (at
// 16); write the pattern with the low half 0, e.g. XSPR(31, 339, 256).
constexpr uint64_t XSPRG_MASK = XSPR_MASK & ~(0x1full << 16);
// mtcrf / mtocrf / mfocrf: FXM at 12, the one-field bit at 20.
constexpr uint64_t XFXM(uint64_t op, uint64_t xop, uint64_t fxm, uint64_t onefield) {
  return X(op, xop) | ((fxm & 0xff) << 12) | ((onefield & 1) << 20);
}
constexpr uint64_t XFXFXM_MASK = X_MASK | (0x1ull << 20) | (0x1ull << 11);

// ---- XFL form (mtfsf): FLM at 17, optional L at 25 and W at 16 ----
constexpr uint64_t XFL(uint64_t op, uint64_t xop, uint64_t rc) { return OP(op) | ((xop & 0x3ff) << 1) | (rc & 1); }
constexpr uint64_t XFL_MASK = XFL(0x3f, 0x3ff, 1) | (0x1ull << 25) | (0x1ull << 16);

// ---- A form (floating point) ----
constexpr uint64_t A(uint64_t op, uint64_t xop, uint64_t rc) { return OP(op) | ((xop & 0x1f) << 1) | (rc & 1); }
constexpr uint64_t A_MASK = A(0x3f, 0x1f, 1);
constexpr uint64_t AFRA_MASK = A_MASK | FRA_MASK;
constexpr uint64_t AFRB_MASK = A_MASK | FRB_MASK;
constexpr uint64_t AFRC_MASK = A_MASK | FRC_MASK;
constexpr uint64_t AFRAFRC_MASK = A_MASK | FRA_MASK | FRC_MASK;
constexpr uint64_t AFRALFRC_MASK = AFRAFRC_MASK & ~(0x1ull << 16);  // bit 16 is the A_L operand

// ---- M form (rlwinm, rlwimi, rlwnm) ----
constexpr uint64_t M(uint64_t op, uint64_t rc) { return OP(op) | (rc & 1); }
constexpr uint64_t M_MASK = M(0x3f, 1);
constexpr uint64_t MME(uint64_t op, uint64_t me, uint64_t rc) { return M(op, rc) | ((me & 0x1f) << 1); }
constexpr uint64_t MME_MASK = M_MASK | ME_MASK;
constexpr uint64_t MMBME(uint64_t op, uint64_t mb, uint64_t me, uint64_t rc) {
  return MME(op, me, rc) | ((mb & 0x1f) << 6);
}
constexpr uint64_t MMBME_MASK = M_MASK | MB_MASK | ME_MASK;
constexpr uint64_t MSHME(uint64_t op, uint64_t sh, uint64_t me, uint64_t rc) {
  return MME(op, me, rc) | ((sh & 0x1f) << 11);
}
constexpr uint64_t MSHME_MASK = M_MASK | SH_MASK | ME_MASK;

// ---- MD and MDS forms (64-bit rotates) ----
constexpr uint64_t MD(uint64_t op, uint64_t xop, uint64_t rc) { return OP(op) | ((xop & 0x7) << 2) | (rc & 1); }
constexpr uint64_t MD_MASK = MD(0x3f, 0x7, 1);
constexpr uint64_t MDMB_MASK = MD_MASK | MB6_MASK;
constexpr uint64_t MDSH_MASK = MD_MASK | SH6_MASK;
constexpr uint64_t MDS(uint64_t op, uint64_t xop, uint64_t rc) { return OP(op) | ((xop & 0xf) << 1) | (rc & 1); }
constexpr uint64_t MDS_MASK = MDS(0x3f, 0xf, 1);
constexpr uint64_t MDSMB_MASK = MDS_MASK | MB6_MASK;

// ---- VX, VXA, VXR forms (AltiVec, SPE, 440 multiply-accumulate) ----
constexpr uint64_t VX(uint64_t op, uint64_t xop) { return OP(op) | (xop & 0x7ff); }
constexpr uint64_t VX_MASK = VX(0x3f, 0x7ff);
constexpr uint64_t VXVA_MASK = VX_MASK | VA_MASK;
constexpr uint64_t VXVB_MASK = VX_MASK | VB_MASK;
constexpr uint64_t VXVAVB_MASK = VX_MASK | VA_MASK | VB_MASK;
constexpr uint64_t VXVDVA_MASK = VX_MASK | VD_MASK | VA_MASK;
constexpr uint64_t VXVDVB_MASK = VX_MASK | VD_MASK | VB_MASK;
constexpr uint64_t VXVDVAVB_MASK = VX_MASK | VD_MASK | VA_MASK | VB_MASK;
constexpr uint64_t VXUIMM4_MASK = VX_MASK | (0x1ull << 20);  // 4-bit element index (vspltb)
constexpr uint64_t VXUIMM3_MASK = VX_MASK | (0x3ull << 19);  // 3-bit element index (vsplth)
constexpr uint64_t VXUIMM2_MASK = VX_MASK | (0x7ull << 18);  // 2-bit element index (vspltw)
constexpr uint64_t VXA(uint64_t op, uint64_t xop) { return OP(op) | (xop & 0x3f); }
constexpr uint64_t VXA_MASK = VXA(0x3f, 0x3f);
constexpr uint64_t VXASHB_MASK = VXA_MASK | (0x1ull << 10);  // vsldoi: bit 10 reserved
constexpr uint64_t VXR(uint64_t op, uint64_t xop, uint64_t rc) {
  return OP(op) | ((rc & 1) << 10) | (xop & 0x3ff);
}
constexpr uint64_t VXR_MASK = VXR(0x3f, 0x3ff, 1);
// X form with Rc under op 4 (440 multiply-accumulate): same layout as XO.
constexpr uint64_t XW(uint64_t op, uint64_t xop, uint64_t rc) { return OP(op) | ((xop & 0x3f) << 1) | (rc & 1); }
constexpr uint64_t XW_MASK = XW(0x3f, 0x3f, 1);  // psq_lx: W at 10, I at 7 free

// ---- EVSEL form ----
constexpr uint64_t EVSEL(uint64_t op, uint64_t xop) { return OP(op) | ((xop & 0xff) << 3); }
constexpr uint64_t EVSEL_MASK = EVSEL(0x3f, 0xff);

// ---- VSX forms: register bit 5 of XT/XA/XB/XC sits in bits 0-3, which the
//      XT6/XA6/XB6/XC6 operands fill, so the masks leave them free ----
constexpr uint64_t XX1(uint64_t op, uint64_t xop) { return OP(op) | ((xop & 0x3ff) << 1); }
constexpr uint64_t XX1_MASK = X(0x3f, 0x3ff);
constexpr uint64_t XX2(uint64_t op, uint64_t xop) { return OP(op) | ((xop & 0x1ff) << 2); }
constexpr uint64_t XX2_MASK = XX2(0x3f, 0x1ff) | RA_MASK;               // A field unused
constexpr uint64_t XX2UIM_MASK = XX2(0x3f, 0x1ff) | (0x7ull << 18);     // 2-bit UIM at 16 free
constexpr uint64_t XX2BF_MASK = XX2_MASK | (0x3ull << 21) | 0x1;        // BF at 23, no XT
constexpr uint64_t XX3(uint64_t op, uint64_t xop) { return OP(op) | ((xop & 0xff) << 3); }
constexpr uint64_t XX3_MASK = XX3(0x3f, 0xff);
constexpr uint64_t XX3BF_MASK = XX3_MASK | (0x3ull << 21) | 0x1;        // BF at 23, no XT
// xxpermdi, xxsldwi: the 2-bit DM / SHW at 8 is an operand.
constexpr uint64_t XX3DM(uint64_t op, uint64_t xop, uint64_t dm) { return XX3(op, xop) | ((dm & 0x3) << 8); }
constexpr uint64_t XX3DM_MASK = XX3(0x3f, 0x1f) | (0x1ull << 10);
constexpr uint64_t XX3RC(uint64_t op, uint64_t xop, uint64_t rc) {
  return OP(op) | ((rc & 1) << 10) | ((xop & 0x7f) << 3);
}
constexpr uint64_t XX3RC_MASK = XX3RC(0x3f, 0x7f, 1);
constexpr uint64_t XX4(uint64_t op, uint64_t xop) { return OP(op) | ((xop & 0x3) << 4); }
constexpr uint64_t XX4_MASK = XX4(0x3f, 0x3);

// ---- Z and Z23 forms (decimal floating point) ----
constexpr uint64_t Z(uint64_t op, uint64_t xop, uint64_t rc) { return OP(op) | ((xop & 0x1ff) << 1) | (rc & 1); }
constexpr uint64_t Z_MASK = Z(0x3f, 0x1ff, 1);
constexpr uint64_t Z2_MASK = Z_MASK | (0x3ull << 21);  // BF at 23, bits 21-22 reserved
constexpr uint64_t Z23(uint64_t op, uint64_t xop, uint64_t rc) { return OP(op) | ((xop & 0xff) << 1) | (rc & 1); }
constexpr uint64_t Z23_MASK = Z23(0x3f, 0xff, 1);

// ---- VLE 16-bit forms (pattern and mask in the low 16 bits) ----
constexpr uint64_t SE_C(uint64_t lop) { return lop & 0xffff; }          // se_illegal, se_blr ...
constexpr uint64_t SE_C_MASK = 0xffff;
constexpr uint64_t SE_R(uint64_t op, uint64_t xop) { return ((op & 0x3f) << 10) | ((xop & 0x3f) << 4); }  // se_not
constexpr uint64_t SE_R_MASK = 0xfff0;
constexpr uint64_t SE_RR(uint64_t op, uint64_t xop) { return ((op & 0x3f) << 10) | ((xop & 0x3) << 8); }  // se_add
constexpr uint64_t SE_RR_MASK = 0xff00;
constexpr uint64_t SE_IM5(uint64_t op, uint64_t xop) { return ((op & 0x3f) << 10) | ((xop & 0x1) << 9); }  // se_addi
constexpr uint64_t SE_IM5_MASK = 0xfe00;
constexpr uint64_t SE_IM7(uint64_t op) { return (op & 0x1f) << 11; }   // se_li
constexpr uint64_t SE_IM7_MASK = 0xf800;
constexpr uint64_t SE_SD4(uint64_t op) { return (op & 0xf) << 12; }    // se_lbz ...
constexpr uint64_t SE_SD4_MASK = 0xf000;
// se_b, se_bl: 6-bit opcode, bit 9 reserved, LK at 8, BD8 in 0-7.
constexpr uint64_t BD8(uint64_t op, uint64_t bo, uint64_t lk) {
  return ((op & 0x3f) << 10) | ((bo & 1) << 9) | ((lk & 1) << 8);
}
constexpr uint64_t BD8_MASK = 0xff00;
// se_bc: 5-bit opcode, BO16 at 10, BI16 at 8.
constexpr uint64_t BD8IO(uint64_t op) { return (op & 0x1f) << 11; }
constexpr uint64_t BD8IO_MASK = 0xf800;
constexpr uint64_t BD8IOBOBI(uint64_t op, uint64_t bo, uint64_t bi) {
  return BD8IO(op) | ((bo & 1) << 10) | ((bi & 3) << 8);
}
constexpr uint64_t BD8IOBOBI_MASK = 0xff00;

// ---- VLE 32-bit forms ----
// D8 form (e_lbzu, e_lmw ...): 8-bit extended opcode at 8, D8 in 0-7.
constexpr uint64_t E_D8(uint64_t op, uint64_t xop) { return OP(op) | ((xop & 0xff) << 8); }
constexpr uint64_t E_D8_MASK = E_D8(0x3f, 0xff);
// SCI8 form (e_addi, e_andi ...): extended opcode at 12, Rc at 11; F, SCL, UI8 free.
constexpr uint64_t E_SCI8(uint64_t op, uint64_t xop, uint64_t rc) {
  return OP(op) | ((xop & 0xf) << 12) | ((rc & 1) << 11);
}
constexpr uint64_t E_SCI8_MASK = E_SCI8(0x3f, 0xf, 1);
// e_cmpi / e_cmpli: bits 23-25 above the 2-bit CR field are fixed.
constexpr uint64_t E_SCI8CR_MASK = E_SCI8_MASK | (0x7ull << 23);
// I16A (e_add2i. ...) and I16L (e_lis, e_or2i ...): 5-bit extended opcode at 11.
constexpr uint64_t E_I16A(uint64_t op, uint64_t xop) { return OP(op) | ((xop & 0x1f) << 11); }
constexpr uint64_t E_I16A_MASK = E_I16A(0x3f, 0x1f);
constexpr uint64_t E_I16L(uint64_t op, uint64_t xop) { return E_I16A(op, xop); }
constexpr uint64_t E_I16L_MASK = E_I16A_MASK;
// LI20 form (e_li): bit 15 selects it.
constexpr uint64_t E_LI20(uint64_t op, uint64_t xop) { return OP(op) | ((xop & 1) << 15); }
constexpr uint64_t E_LI20_MASK = E_LI20(0x3f, 1);
// M form (e_rlwimi, e_rlwinm): bit 0 selects it.
constexpr uint64_t E_M(uint64_t op, uint64_t xop) { return OP(op) | (xop & 1); }
constexpr uint64_t E_M_MASK = E_M(0x3f, 1);
// BD24 form (e_b, e_bl): bit 25 0, LK at 0.
constexpr uint64_t BD24(uint64_t op, uint64_t aa, uint64_t lk) { return OP(op) | ((aa & 1) << 25) | (lk & 1); }
constexpr uint64_t BD24_MASK = BD24(0x3f, 1, 1);
// BD15 form (e_bc): 4-bit extended opcode at 22, BO32 at 20, BI32 at 16, LK at 0.
constexpr uint64_t BD15(uint64_t op, uint64_t aa, uint64_t lk) { return OP(op) | ((aa & 0xf) << 22) | (lk & 1); }
constexpr uint64_t BD15_MASK = BD15(0x3f, 0xf, 1);
constexpr uint64_t BD15BO(uint64_t op, uint64_t aa, uint64_t bo, uint64_t lk) {
  return BD15(op, aa, lk) | ((bo & 0x3) << 20);
}
constexpr uint64_t BD15BO_MASK = BD15_MASK | (0x3ull << 20);
// BO32 and the condition bit fixed; the CR field at 18 is the CR32 operand.
constexpr uint64_t BD15BI(uint64_t op, uint64_t aa, uint64_t bo, uint64_t bi, uint64_t lk) {
  return BD15BO(op, aa, bo, lk) | ((bi & 0x3) << 16);
}
constexpr uint64_t BD15BI_MASK = BD15BO_MASK | (0x3ull << 16);
constexpr uint64_t BD15BOBI_MASK = BD15BO_MASK | (0xfull << 16);

// ---- Extended branch mnemonics ----
// BO values (y / at bits clear unless the name says otherwise).
constexpr uint64_t BODNZF = 0x0;   // decrement, branch if CTR != 0 and condition false
constexpr uint64_t BODNZFP = 0x1;  // ... with y set
constexpr uint64_t BODZF = 0x2;    // decrement, branch if CTR == 0 and condition false
constexpr uint64_t BODZFP = 0x3;
constexpr uint64_t BOF = 0x4;      // branch if condition false
constexpr uint64_t BOFP = 0x5;     // ... with y set
constexpr uint64_t BOFM4 = 0x6;    // ... ISA-2 "at" = not taken
constexpr uint64_t BOFP4 = 0x7;    // ... ISA-2 "at" = taken
constexpr uint64_t BODNZT = 0x8;   // decrement, branch if CTR != 0 and condition true
constexpr uint64_t BODNZTP = 0x9;
constexpr uint64_t BODZT = 0xa;    // decrement, branch if CTR == 0 and condition true
constexpr uint64_t BODZTP = 0xb;
constexpr uint64_t BOT = 0xc;      // branch if condition true
constexpr uint64_t BOTP = 0xd;
constexpr uint64_t BOTM4 = 0xe;
constexpr uint64_t BOTP4 = 0xf;
constexpr uint64_t BODNZ = 0x10;   // decrement, branch if CTR != 0
constexpr uint64_t BODNZP = 0x11;
constexpr uint64_t BODZ = 0x12;    // decrement, branch if CTR == 0
constexpr uint64_t BODZP = 0x13;
constexpr uint64_t BOU = 0x14;     // branch always
constexpr uint64_t BODNZM4 = 0x18; // ISA-2 "at" = not taken
constexpr uint64_t BODNZP4 = 0x19; // ISA-2 "at" = taken
constexpr uint64_t BODZM4 = 0x1a;
constexpr uint64_t BODZP4 = 0x1b;

// Condition bits within a CR field.
constexpr uint64_t CBLT = 0;
constexpr uint64_t CBGT = 1;
constexpr uint64_t CBEQ = 2;
constexpr uint64_t CBSO = 3;

// VLE BO32 values of e_bc.
constexpr uint64_t BO32F = 0x0;    // branch if condition false
constexpr uint64_t BO32T = 0x1;    // branch if condition true
constexpr uint64_t BO32DNZ = 0x2;  // decrement, branch if CTR != 0
constexpr uint64_t BO32DZ = 0x3;   // decrement, branch if CTR == 0

#endif
