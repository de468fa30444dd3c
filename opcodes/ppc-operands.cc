// Operand insertion and extraction for the fields that are not a plain
// masked, shifted value: split fields, scaled and biased values, register
// maps of the VLE 16-bit forms, fields that must agree with other fields,
// and fake operands that copy one field into another.
//
// Insertion never prints.  It leaves a message for the assembler, which
// reports it at the statement, and still returns a word unless the value
// cannot be placed at all.  Extraction serves the disassembler, which takes
// "invalid" as "this row does not describe the word; try the next one".

#include "opcodes/ppc-operands.h"

#include <libintl.h>

#include <cstdint>

#define _(s) dgettext("opcodes", s)

namespace {

constexpr uint64_t field(uint64_t insn, int shift, uint64_t mask) { return (insn >> shift) & mask; }
constexpr uint64_t rt_of(uint64_t insn) { return field(insn, 21, 0x1f); }
constexpr uint64_t ra_of(uint64_t insn) { return field(insn, 16, 0x1f); }
constexpr uint64_t rb_of(uint64_t insn) { return field(insn, 11, 0x1f); }
constexpr uint64_t bo_of(uint64_t insn) { return field(insn, 21, 0x1f); }

constexpr int64_t sign_extend(uint64_t v, int bits) {
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((v & ((sign << 1) - 1)) ^ sign) - static_cast<int64_t>(sign);
}

// Negation without signed overflow for the most negative value.
constexpr uint64_t negate(int64_t v) { return 0 - static_cast<uint64_t>(v); }

constexpr bool is_isa2(ppc_cpu_t dialect) { return (dialect & cpu_isa2_group) != 0; }
constexpr bool single_bit(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// BO encodings before ISA 2.0: some bits must be zero.
bool valid_bo_pre_v2(uint64_t bo) {
  switch (bo & 0x14) {
    case 0x00: return true;
    case 0x04: return (bo & 0x02) == 0;
    case 0x10: return (bo & 0x08) == 0;
    default: return bo == 0x14;
  }
}

// BO encodings from ISA 2.0 on, where the freed bits carry the "at" hint.
bool valid_bo_post_v2(uint64_t bo) {
  if ((bo & 0x14) == 0) return (bo & 0x01) == 0;
  if ((bo & 0x14) == 0x14) return bo == 0x14;
  return true;
}

bool valid_bo(uint64_t bo, ppc_cpu_t dialect, bool extract) {
  // The disassembler's catch-all dialect accepts what either architecture accepts.
  if (extract && (dialect & ~cpu_any) == ~cpu_any)
    return valid_bo_pre_v2(bo) || valid_bo_post_v2(bo);
  return is_isa2(dialect) ? valid_bo_post_v2(bo) : valid_bo_pre_v2(bo);
}

constexpr uint64_t PRIMARY_19 = uint64_t{19} << 26;
constexpr uint64_t XOP_MASK = uint64_t{0x3ff} << 1;
constexpr bool is_mfcr(uint64_t insn) { return (insn & XOP_MASK) == (uint64_t{19} << 1); }

const char* check_bo(uint64_t insn, uint64_t bo, ppc_cpu_t dialect) {
  if (!valid_bo(bo, dialect, false)) return _("invalid conditional option");
  // bcctr with a decrementing BO would use the counter as target and count.
  if ((insn & (uint64_t{0x3f} << 26)) == PRIMARY_19 && (insn & 0x400) != 0 && (bo & 0x04) == 0)
    return _("invalid counter access");
  return nullptr;
}

// One byte at one of four positions, the other bytes all zeros or all ones.
bool encode_sci8(uint64_t value, uint64_t* fields) {
  const uint32_t ui = static_cast<uint32_t>(value);
  for (unsigned scl = 0; scl < 4; ++scl) {
    const uint32_t byte_mask = uint32_t{0xff} << (8 * scl);
    const uint32_t rest = ui & ~byte_mask;
    if (rest != 0 && rest != ~byte_mask) continue;
    const uint64_t fill = rest != 0 ? 1 : 0;
    *fields = (fill << 10) | (uint64_t{scl} << 8) | ((ui >> (8 * scl)) & 0xff);
    return true;
  }
  return false;
}

int32_t decode_sci8(uint64_t insn) {
  const unsigned scl = field(insn, 8, 3);
  const uint32_t byte = field(insn, 0, 0xff);
  uint32_t value = byte << (8 * scl);
  if (insn & 0x400) value |= ~(uint32_t{0xff} << (8 * scl));
  return static_cast<int32_t>(value);
}

uint64_t place_vle_split(uint64_t insn, uint64_t value, int high_shift) {
  return insn | ((value & 0xf800) << (high_shift - 11)) | (value & 0x7ff);
}
uint64_t vle_split_of(uint64_t insn, int high_shift) {
  return ((insn >> (high_shift - 11)) & 0xf800) | (insn & 0x7ff);
}

}  // namespace

// VLE 16-bit register fields: RX/RY reach r0-r7 and r24-r31, ARX/ARY r8-r23.

PPC_INSERT(insert_arx) {
  if (value >= 8 && value < 24) return insn | (static_cast<uint64_t>(value - 8) & 0xf);
  *errmsg = _("invalid register");
  return 0;
}
PPC_EXTRACT(extract_arx) { return static_cast<int64_t>(field(insn, 0, 0xf)) + 8; }

PPC_INSERT(insert_ary) {
  if (value >= 8 && value < 24) return insn | ((static_cast<uint64_t>(value - 8) & 0xf) << 4);
  *errmsg = _("invalid register");
  return 0;
}
PPC_EXTRACT(extract_ary) { return static_cast<int64_t>(field(insn, 4, 0xf)) + 8; }

PPC_INSERT(insert_rx) {
  if (value >= 0 && value < 8) return insn | static_cast<uint64_t>(value);
  if (value >= 24 && value < 32) return insn | static_cast<uint64_t>(value - 16);
  *errmsg = _("invalid register");
  return 0;
}
PPC_EXTRACT(extract_rx) {
  const int64_t v = static_cast<int64_t>(field(insn, 0, 0xf));
  return v < 8 ? v : v + 16;
}

PPC_INSERT(insert_ry) {
  if (value >= 0 && value < 8) return insn | (static_cast<uint64_t>(value) << 4);
  if (value >= 24 && value < 32) return insn | (static_cast<uint64_t>(value - 16) << 4);
  *errmsg = _("invalid register");
  return 0;
}
PPC_EXTRACT(extract_ry) {
  const int64_t v = static_cast<int64_t>(field(insn, 4, 0xf));
  return v < 8 ? v : v + 16;
}

// Fake operands: crclr/crset repeat BT in BA, crnot/crmove repeat BA in BB.

PPC_INSERT(insert_bat) { return insn | (rt_of(insn) << 16); }
PPC_EXTRACT(extract_bat) {
  if (rt_of(insn) != ra_of(insn)) *invalid = 1;
  return 0;
}

PPC_INSERT(insert_bba) { return insn | (ra_of(insn) << 11); }
PPC_EXTRACT(extract_bba) {
  if (ra_of(insn) != rb_of(insn)) *invalid = 1;
  return 0;
}

// Hinted conditional branches.  From ISA 2.0 on the hint is the "at" pair of
// BO; before, it is the y bit, whose meaning flips with the branch direction.

PPC_INSERT(insert_bdm) {
  if (is_isa2(dialect)) {
    if ((insn & (uint64_t{0x14} << 21)) == (uint64_t{0x04} << 21))
      insn |= uint64_t{0x02} << 21;
    else if ((insn & (uint64_t{0x14} << 21)) == (uint64_t{0x10} << 21))
      insn |= uint64_t{0x08} << 21;
  } else if (value & 0x8000) {
    insn |= uint64_t{0x01} << 21;
  }
  return insn | (static_cast<uint64_t>(value) & 0xfffc);
}
PPC_EXTRACT(extract_bdm) {
  const uint64_t bo = bo_of(insn);
  if (is_isa2(dialect)) {
    if ((bo & 0x17) != 0x06 && (bo & 0x1d) != 0x18) *invalid = 1;
  } else if (((bo & 0x01) != 0) != ((insn & 0x8000) != 0)) {
    *invalid = 1;
  }
  return sign_extend(insn & 0xfffc, 16);
}

PPC_INSERT(insert_bdp) {
  if (is_isa2(dialect)) {
    if ((insn & (uint64_t{0x14} << 21)) == (uint64_t{0x04} << 21))
      insn |= uint64_t{0x03} << 21;
    else if ((insn & (uint64_t{0x14} << 21)) == (uint64_t{0x10} << 21))
      insn |= uint64_t{0x09} << 21;
  } else if ((value & 0x8000) == 0) {
    insn |= uint64_t{0x01} << 21;
  }
  return insn | (static_cast<uint64_t>(value) & 0xfffc);
}
PPC_EXTRACT(extract_bdp) {
  const uint64_t bo = bo_of(insn);
  if (is_isa2(dialect)) {
    if ((bo & 0x17) != 0x07 && (bo & 0x1d) != 0x19) *invalid = 1;
  } else if (((bo & 0x01) != 0) == ((insn & 0x8000) != 0)) {
    *invalid = 1;
  }
  return sign_extend(insn & 0xfffc, 16);
}

PPC_INSERT(insert_bo) {
  const uint64_t bo = static_cast<uint64_t>(value) & 0x1f;
  if (const char* msg = check_bo(insn, bo, dialect)) *errmsg = msg;
  return insn | (bo << 21);
}
PPC_EXTRACT(extract_bo) {
  const uint64_t bo = bo_of(insn);
  if (!valid_bo(bo, dialect, true)) *invalid = 1;
  return static_cast<int64_t>(bo);
}

// The BO of the "+"/"-" forms: the hint comes from the suffix, not the value.
PPC_INSERT(insert_boe) {
  const uint64_t bo = static_cast<uint64_t>(value) & 0x1f;
  if (const char* msg = check_bo(insn, bo, dialect))
    *errmsg = msg;
  else if (bo & 0x01)
    *errmsg = _("attempt to set y bit when using + or - modifier");
  return insn | (bo << 21);
}
PPC_EXTRACT(extract_boe) {
  const uint64_t bo = bo_of(insn) & 0x1e;
  if (!valid_bo(bo, dialect, true)) *invalid = 1;
  return static_cast<int64_t>(bo);
}

// CR field masks.  Bit 20 selects the one-field forms (mtocrf, mfocrf),
// which POWER4 and later also use for a one-bit mtcrf.
PPC_INSERT(insert_fxm) {
  const uint64_t mask = static_cast<uint64_t>(value);
  if (insn & (uint64_t{1} << 20)) {
    if (!single_bit(mask)) {
      *errmsg = _("invalid mask field");
      return insn;
    }
  } else if (mask != 0) {
    if (single_bit(mask) && ((dialect & cpu_power4) != 0 || ((dialect & cpu_any) != 0 && is_mfcr(insn)))) {
      insn |= uint64_t{1} << 20;
    } else if (is_mfcr(insn)) {
      *errmsg = _("ignoring invalid mfcr mask");
      return insn;
    }
  }
  return insn | ((mask & 0xff) << 12);
}
PPC_EXTRACT(extract_fxm) {
  const uint64_t mask = field(insn, 12, 0xff);
  if (insn & (uint64_t{1} << 20)) {
    if (!single_bit(mask)) *invalid = 1;
  } else if (mask != 0 && is_mfcr(insn)) {
    *invalid = 1;
  }
  return static_cast<int64_t>(mask);
}

// e_li: value bits 0-10 in place, 11-15 at 16-20, 16-19 at 11-14.
PPC_INSERT(insert_li20) {
  const uint64_t v = static_cast<uint64_t>(value);
  return insn | ((v & 0xf0000) >> 5) | ((v & 0x0f800) << 5) | (v & 0x7ff);
}
PPC_EXTRACT(extract_li20) {
  const uint64_t v = ((insn << 5) & 0xf0000) | ((insn >> 5) & 0xf800) | (insn & 0x7ff);
  return sign_extend(v, 20);
}

// The e6500 sync: a non-zero E forces the L it implies.
PPC_INSERT(insert_ls) {
  const uint64_t l_field = uint64_t{3} << 21;
  if (value == 0) {
    if (field(insn, 21, 3) > 1) insn &= ~l_field;
    return insn;
  }
  insn &= ~l_field;
  insn |= (static_cast<uint64_t>(value) & 0xf) << 16;
  if ((value & 0x2) == 0) insn |= uint64_t{1} << 21;
  return insn;
}

// A rotate mask written as one 32-bit value: one contiguous run of ones,
// possibly wrapping round from bit 0 to bit 31.
PPC_INSERT(insert_mbe) {
  const uint32_t mask = static_cast<uint32_t>(value);
  if (mask == 0) {
    *errmsg = _("illegal bitmask");
    return insn;
  }
  uint64_t mb = 0, me = 32;
  unsigned last = mask & 1;
  int transitions = 0;
  for (unsigned pos = 0; pos < 32; ++pos) {
    const unsigned bit = (mask >> (31 - pos)) & 1;
    if (bit && !last) {
      ++transitions;
      mb = pos;
      last = 1;
    } else if (!bit && last) {
      ++transitions;
      me = pos;
      last = 0;
    }
  }
  if (me == 0) me = 32;
  if (transitions != 2 && (transitions != 0 || !last)) *errmsg = _("illegal bitmask");
  return insn | (mb << 6) | ((me - 1) << 1);
}
PPC_EXTRACT(extract_mbe) {
  // Always rejected: the disassembler prints the MB, ME form instead.
  *invalid = 1;
  const unsigned mb = field(insn, 6, 0x1f);
  const unsigned me = field(insn, 1, 0x1f);
  uint32_t mask;
  if (mb < me + 1) {
    mask = 0;
    for (unsigned i = mb; i <= me; ++i) mask |= uint32_t{1} << (31 - i);
  } else if (mb == me + 1) {
    mask = ~uint32_t{0};
  } else {
    mask = ~uint32_t{0};
    for (unsigned i = me + 1; i < mb; ++i) mask &= ~(uint32_t{1} << (31 - i));
  }
  return static_cast<int64_t>(mask);
}

// MB6 / ME6 of the 64-bit rotates: bits 0-4 at 6-10, bit 5 stays at bit 5.
PPC_INSERT(insert_mb6) {
  const uint64_t v = static_cast<uint64_t>(value);
  return insn | ((v & 0x1f) << 6) | (v & 0x20);
}
PPC_EXTRACT(extract_mb6) { return static_cast<int64_t>(field(insn, 6, 0x1f) | (insn & 0x20)); }

// Byte counts of the string instructions: 32 is stored as 0.
PPC_EXTRACT(extract_nb) {
  const int64_t n = static_cast<int64_t>(rb_of(insn));
  return n == 0 ? 32 : n;
}

// lswi must not load over its own address register.
PPC_INSERT(insert_nbi) {
  const uint64_t nb = static_cast<uint64_t>(value) & 0x1f;
  const uint64_t count = nb == 0 ? 32 : nb;
  const uint64_t rt = rt_of(insn);
  const uint64_t ra = ra_of(insn);
  const uint64_t limit = rt > ra ? ra + 32 : ra;
  if (rt + (count + 3) / 4 > limit) *errmsg = _("address register in load range");
  return insn | (nb << 11);
}

// subi and kin: the source gives the negation of the stored immediate.
PPC_INSERT(insert_nsi) { return insn | (negate(value) & 0xffff); }
PPC_EXTRACT(extract_nsi) {
  *invalid = 1;
  return -sign_extend(insn & 0xffff, 16);
}

// Register constraints of the update, multiple and quadword forms.

PPC_INSERT(insert_ral) {
  const uint64_t ra = static_cast<uint64_t>(value) & 0x1f;
  if (value == 0 || static_cast<uint64_t>(value) == rt_of(insn))
    *errmsg = _("invalid register operand when updating");
  return insn | (ra << 16);
}

PPC_INSERT(insert_ram) {
  const uint64_t ra = static_cast<uint64_t>(value) & 0x1f;
  if (value < 0 || static_cast<uint64_t>(value) >= rt_of(insn)) *errmsg = _("index register in load range");
  return insn | (ra << 16);
}

PPC_INSERT(insert_raq) {
  const uint64_t ra = static_cast<uint64_t>(value) & 0x1f;
  if (static_cast<uint64_t>(value) == rt_of(insn))
    *errmsg = _("source and target register operands must be different");
  return insn | (ra << 16);
}

PPC_INSERT(insert_ras) {
  const uint64_t ra = static_cast<uint64_t>(value) & 0x1f;
  if (value == 0) *errmsg = _("invalid register operand when updating");
  return insn | (ra << 16);
}

// mr and not repeat RS in RB.
PPC_INSERT(insert_rbs) { return insn | (rt_of(insn) << 11); }
PPC_EXTRACT(extract_rbs) {
  if (rt_of(insn) != rb_of(insn)) *invalid = 1;
  return 0;
}

PPC_INSERT(insert_rbx) {
  const uint64_t rb = static_cast<uint64_t>(value) & 0x1f;
  if (static_cast<uint64_t>(value) == rt_of(insn))
    *errmsg = _("source and target register operands must be different");
  return insn | (rb << 11);
}

// VLE scaled 8-bit immediates.

PPC_INSERT(insert_sci8) {
  uint64_t fields;
  if (!encode_sci8(static_cast<uint64_t>(value), &fields)) {
    *errmsg = _("illegal immediate value");
    return insn;
  }
  return insn | fields;
}
PPC_EXTRACT(extract_sci8) { return decode_sci8(insn); }

PPC_INSERT(insert_sci8n) {
  uint64_t fields;
  if (!encode_sci8(negate(value), &fields)) {
    *errmsg = _("illegal immediate value");
    return insn;
  }
  return insn | fields;
}
PPC_EXTRACT(extract_sci8n) { return -static_cast<int64_t>(decode_sci8(insn)); }

// VLE 16-bit load/store displacements, scaled by the access size.

PPC_INSERT(insert_sd4h) { return insn | ((static_cast<uint64_t>(value) & 0x1e) << 7); }
PPC_EXTRACT(extract_sd4h) { return static_cast<int64_t>(field(insn, 8, 0xf) << 1); }

PPC_INSERT(insert_sd4w) { return insn | ((static_cast<uint64_t>(value) & 0x3c) << 6); }
PPC_EXTRACT(extract_sd4w) { return static_cast<int64_t>(field(insn, 8, 0xf) << 2); }

// VLE OIM5: 1-32 stored as value - 1.
PPC_INSERT(insert_oimm) { return insn | (((static_cast<uint64_t>(value) - 1) & 0x1f) << 4); }
PPC_EXTRACT(extract_oimm) { return static_cast<int64_t>(field(insn, 4, 0x1f)) + 1; }

// SH6 of the 64-bit shifts: bits 0-4 at 11-15, bit 5 at bit 1.
PPC_INSERT(insert_sh6) {
  const uint64_t v = static_cast<uint64_t>(value);
  return insn | ((v & 0x1f) << 11) | ((v & 0x20) >> 4);
}
PPC_EXTRACT(extract_sh6) { return static_cast<int64_t>(rb_of(insn) | ((insn << 4) & 0x20)); }

// Special-register numbers keep their 5-bit halves swapped.

PPC_INSERT(insert_spr) {
  const uint64_t v = static_cast<uint64_t>(value);
  return insn | ((v & 0x1f) << 16) | ((v & 0x3e0) << 6);
}
PPC_EXTRACT(extract_spr) { return static_cast<int64_t>(ra_of(insn) | ((insn >> 6) & 0x3e0)); }

constexpr int64_t TB_SPR = 268;  // the lower time base, mftb's default

PPC_INSERT(insert_tbr) {
  if (value == 0) value = TB_SPR;
  return insert_spr(insn, value, dialect, errmsg);
}
PPC_EXTRACT(extract_tbr) {
  const int64_t spr = extract_spr(insn, dialect, invalid);
  return spr == TB_SPR ? 0 : spr;
}

// SPRG0-7.  Reads of SPRG4-7 use SPRs 260-263, which user mode may read;
// everything else uses 272-279.
PPC_INSERT(insert_sprg) {
  uint64_t n = static_cast<uint64_t>(value);
  if (n > 7 || (n > 3 && (dialect & cpu_sprg47_group) == 0)) *errmsg = _("invalid sprg number");
  if (n <= 3 || (insn & 0x100) != 0) n |= 0x10;
  return insn | ((n & 0x17) << 16);
}
PPC_EXTRACT(extract_sprg) {
  const uint64_t low = ra_of(insn);
  const bool is_mtsprg = (insn & 0x100) != 0;
  if (((low < 16 || low > 19) && (dialect & cpu_sprg47_group) == 0) ||
      (is_mtsprg && (low < 16 || low > 23)) || low <= 3 || (low & 0x08) != 0)
    *invalid = 1;
  return static_cast<int64_t>(low & 7);
}

// VSX registers 0-63: the low five bits in the classic field, bit 5 apart.

PPC_INSERT(insert_xt6) {
  const uint64_t v = static_cast<uint64_t>(value);
  return insn | ((v & 0x1f) << 21) | ((v & 0x20) >> 5);
}
PPC_EXTRACT(extract_xt6) { return static_cast<int64_t>(((insn << 5) & 0x20) | rt_of(insn)); }

PPC_INSERT(insert_xa6) {
  const uint64_t v = static_cast<uint64_t>(value);
  return insn | ((v & 0x1f) << 16) | ((v & 0x20) >> 3);
}
PPC_EXTRACT(extract_xa6) { return static_cast<int64_t>(((insn << 3) & 0x20) | ra_of(insn)); }

PPC_INSERT(insert_xb6) {
  const uint64_t v = static_cast<uint64_t>(value);
  return insn | ((v & 0x1f) << 11) | ((v & 0x20) >> 4);
}
PPC_EXTRACT(extract_xb6) { return static_cast<int64_t>(((insn << 4) & 0x20) | rb_of(insn)); }

// xxspltd, xxswapd, xvmovsp, xvmovdp repeat XA in XB.
PPC_INSERT(insert_xb6s) { return insn | (ra_of(insn) << 11) | (((insn >> 2) & 1) << 1); }
PPC_EXTRACT(extract_xb6s) {
  if (ra_of(insn) != rb_of(insn) || ((insn >> 2) & 1) != ((insn >> 1) & 1)) *invalid = 1;
  return 0;
}

PPC_INSERT(insert_xc6) {
  const uint64_t v = static_cast<uint64_t>(value);
  return insn | ((v & 0x1f) << 6) | ((v & 0x20) >> 2);
}
PPC_EXTRACT(extract_xc6) { return static_cast<int64_t>(((insn << 2) & 0x20) | field(insn, 6, 0x1f)); }

// xxspltd picks doubleword 0 or 1, which xxpermdi spells as DM 0 or 3.
PPC_INSERT(insert_dm) {
  if (value == 0) return insn;
  if (value != 1) *errmsg = _("invalid constant");
  return insn | 0x300;
}
PPC_EXTRACT(extract_dm) {
  const uint64_t dm = field(insn, 8, 3);
  if (dm == 1 || dm == 2) *invalid = 1;
  return dm == 3 ? 1 : 0;
}

// VLE split 16-bit immediates: bits 0-10 in place, bits 11-15 at 21 (or 16).

PPC_INSERT(insert_vlesi) { return place_vle_split(insn, static_cast<uint64_t>(value), 21); }
PPC_EXTRACT(extract_vlesi) { return sign_extend(vle_split_of(insn, 21), 16); }

PPC_INSERT(insert_vlensi) { return place_vle_split(insn, negate(value), 21); }
PPC_EXTRACT(extract_vlensi) {
  *invalid = 1;
  return -sign_extend(vle_split_of(insn, 21), 16);
}

PPC_INSERT(insert_vleui) { return place_vle_split(insn, static_cast<uint64_t>(value), 21); }
PPC_EXTRACT(extract_vleui) { return static_cast<int64_t>(vle_split_of(insn, 21)); }

PPC_INSERT(insert_vleil) { return place_vle_split(insn, static_cast<uint64_t>(value), 16); }
PPC_EXTRACT(extract_vleil) { return static_cast<int64_t>(vle_split_of(insn, 16)); }
