// The PowerPC relocation methods, their index by relocation number, the
// three lookups over them and the two special functions.
//
// Both back ends are built from one list of rows: the generic one simply
// leaves out the AmigaOS base-relative rows. The rows keep the order in which
// the name lookup must meet them (the first match wins), which is not the
// order of the numbers.
//
// The high-adjusted rows (@ha) store the upper half of a value rounded so
// that adding the sign-extended lower half gives the value back; the
// generic code only shifts, so the special function carries bit 15 of the
// value into the addend first. The thread-local-storage rows need a link to
// be computed and are refused anywhere else.
#include "obx/powerpc/elf32-ppc-relocs.h"

#include <libintl.h>
#include <strings.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-sections.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

// Rows name their handler by kind rather than by address, because each back end has its own copies
// of the two special functions; build_rows turns the kind into a pointer.
enum class special : uint8_t { generic, high_adjust, unhandled, none };

// One relocation method before it is bound to a back end. The fields that are the same for every
// row, partial_in_place and src_mask, are left out here and set by build_rows.
struct raw_row {
  uint32_t type;
  const char* name;
  int32_t size_code;
  uint32_t bit_size;
  bool pc_relative;
  uint32_t right_shift;
  uint32_t bit_pos;
  obx_overflow_rule overflow_rule;
  special function;
  uint64_t dst_mask;
  bool pcrel_offset;
};

// These short names only keep the rows below to one line each; they add no meaning of their own.
constexpr obx_overflow_rule ov_none = obx_overflow_none;
constexpr obx_overflow_rule ov_bitfield = obx_overflow_bitfield;
constexpr obx_overflow_rule ov_signed = obx_overflow_signed;
constexpr special G = special::generic;
constexpr special HA = special::high_adjust;
constexpr special U = special::unhandled;
constexpr special NIL = special::none;

// Columns: name, size code, bit size, pc-relative, right shift, bit
// position, overflow rule, special function, destination mask, pcrel offset.
#define ROW(NAME, ...) raw_row{R_PPC_##NAME, "R_PPC_" #NAME, __VA_ARGS__}
// The destination mask picks the bits a relocation may change. ADDR24, for instance, spans 26
// bits, but its mask 0x3fffffc leaves out the low two, so those flag bits of the branch
// instruction survive. A mask of 0 changes no bits at all. Rows with a right shift of 16 store the
// upper half of the value.
constexpr raw_row howto_rows[] = {
    ROW(NONE, 2, 32, false, 0, 0, ov_bitfield, G, 0x0, false),
    ROW(ADDR32, 2, 32, false, 0, 0, ov_bitfield, G, 0xffffffff, false),
    ROW(ADDR24, 2, 26, false, 0, 0, ov_bitfield, G, 0x3fffffc, false),
    ROW(ADDR16, 1, 16, false, 0, 0, ov_bitfield, G, 0xffff, false),
    ROW(ADDR16_LO, 1, 16, false, 0, 0, ov_none, G, 0xffff, false),
    ROW(ADDR16_HI, 1, 16, false, 16, 0, ov_none, G, 0xffff, false),
    ROW(ADDR16_HA, 1, 16, false, 16, 0, ov_none, HA, 0xffff, false),
    ROW(ADDR14, 2, 16, false, 0, 0, ov_bitfield, G, 0xfffc, false),
    ROW(ADDR14_BRTAKEN, 2, 16, false, 0, 0, ov_bitfield, G, 0xfffc, false),
    ROW(ADDR14_BRNTAKEN, 2, 16, false, 0, 0, ov_bitfield, G, 0xfffc, false),
    ROW(REL24, 2, 26, true, 0, 0, ov_signed, G, 0x3fffffc, true),
    ROW(REL14, 2, 16, true, 0, 0, ov_signed, G, 0xfffc, true),
    ROW(REL14_BRTAKEN, 2, 16, true, 0, 0, ov_signed, G, 0xfffc, true),
    ROW(REL14_BRNTAKEN, 2, 16, true, 0, 0, ov_signed, G, 0xfffc, true),
    ROW(GOT16, 1, 16, false, 0, 0, ov_signed, G, 0xffff, false),
    ROW(GOT16_LO, 1, 16, false, 0, 0, ov_none, G, 0xffff, false),
    ROW(GOT16_HI, 1, 16, false, 16, 0, ov_bitfield, G, 0xffff, false),
    ROW(GOT16_HA, 1, 16, false, 16, 0, ov_bitfield, HA, 0xffff, false),
    ROW(PLTREL24, 2, 26, true, 0, 0, ov_signed, G, 0x3fffffc, true),
    ROW(COPY, 2, 32, false, 0, 0, ov_bitfield, G, 0x0, false),
    ROW(GLOB_DAT, 2, 32, false, 0, 0, ov_bitfield, G, 0xffffffff, false),
    ROW(JMP_SLOT, 2, 32, false, 0, 0, ov_bitfield, G, 0x0, false),
    ROW(RELATIVE, 2, 32, false, 0, 0, ov_bitfield, G, 0xffffffff, false),
    ROW(LOCAL24PC, 2, 26, true, 0, 0, ov_signed, G, 0x3fffffc, true),
    ROW(UADDR32, 2, 32, false, 0, 0, ov_bitfield, G, 0xffffffff, false),
    ROW(UADDR16, 1, 16, false, 0, 0, ov_bitfield, G, 0xffff, false),
    ROW(REL32, 2, 32, true, 0, 0, ov_bitfield, G, 0xffffffff, true),
    ROW(PLT32, 2, 32, false, 0, 0, ov_bitfield, G, 0x0, false),
    ROW(PLTREL32, 2, 32, true, 0, 0, ov_bitfield, G, 0x0, true),
    ROW(PLT16_LO, 1, 16, false, 0, 0, ov_none, G, 0xffff, false),
    ROW(PLT16_HI, 1, 16, false, 16, 0, ov_bitfield, G, 0xffff, false),
    ROW(PLT16_HA, 1, 16, false, 16, 0, ov_bitfield, HA, 0xffff, false),
    ROW(SDAREL16, 1, 16, false, 0, 0, ov_signed, G, 0xffff, false),
    ROW(SECTOFF, 1, 16, false, 0, 0, ov_bitfield, G, 0xffff, false),
    ROW(SECTOFF_LO, 1, 16, false, 0, 0, ov_none, G, 0xffff, false),
    ROW(SECTOFF_HI, 1, 16, false, 16, 0, ov_bitfield, G, 0xffff, false),
    ROW(SECTOFF_HA, 1, 16, false, 16, 0, ov_bitfield, HA, 0xffff, false),
    ROW(TLS, 2, 32, false, 0, 0, ov_none, G, 0x0, false),
    ROW(TLSGD, 2, 32, false, 0, 0, ov_none, G, 0x0, false),
    ROW(TLSLD, 2, 32, false, 0, 0, ov_none, G, 0x0, false),
    ROW(DTPMOD32, 2, 32, false, 0, 0, ov_none, U, 0xffffffff, false),
    ROW(DTPREL32, 2, 32, false, 0, 0, ov_none, U, 0xffffffff, false),
    ROW(DTPREL16, 1, 16, false, 0, 0, ov_signed, U, 0xffff, false),
    ROW(DTPREL16_LO, 1, 16, false, 0, 0, ov_none, U, 0xffff, false),
    ROW(DTPREL16_HI, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(DTPREL16_HA, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(TPREL32, 2, 32, false, 0, 0, ov_none, U, 0xffffffff, false),
    ROW(TPREL16, 1, 16, false, 0, 0, ov_signed, U, 0xffff, false),
    ROW(TPREL16_LO, 1, 16, false, 0, 0, ov_none, U, 0xffff, false),
    ROW(TPREL16_HI, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(TPREL16_HA, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(GOT_TLSGD16, 1, 16, false, 0, 0, ov_signed, U, 0xffff, false),
    ROW(GOT_TLSGD16_LO, 1, 16, false, 0, 0, ov_none, U, 0xffff, false),
    ROW(GOT_TLSGD16_HI, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(GOT_TLSGD16_HA, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(GOT_TLSLD16, 1, 16, false, 0, 0, ov_signed, U, 0xffff, false),
    ROW(GOT_TLSLD16_LO, 1, 16, false, 0, 0, ov_none, U, 0xffff, false),
    ROW(GOT_TLSLD16_HI, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(GOT_TLSLD16_HA, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(GOT_DTPREL16, 1, 16, false, 0, 0, ov_signed, U, 0xffff, false),
    ROW(GOT_DTPREL16_LO, 1, 16, false, 0, 0, ov_none, U, 0xffff, false),
    ROW(GOT_DTPREL16_HI, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(GOT_DTPREL16_HA, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(GOT_TPREL16, 1, 16, false, 0, 0, ov_signed, U, 0xffff, false),
    ROW(GOT_TPREL16_LO, 1, 16, false, 0, 0, ov_none, U, 0xffff, false),
    ROW(GOT_TPREL16_HI, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(GOT_TPREL16_HA, 1, 16, false, 16, 0, ov_none, U, 0xffff, false),
    ROW(EMB_NADDR32, 2, 32, false, 0, 0, ov_bitfield, G, 0xffffffff, false),
    ROW(EMB_NADDR16, 1, 16, false, 0, 0, ov_bitfield, G, 0xffff, false),
    ROW(EMB_ADDR16_LO, 1, 16, false, 0, 0, ov_none, G, 0xffff, false),
    ROW(EMB_NADDR16_HI, 1, 16, false, 16, 0, ov_none, G, 0xffff, false),
    ROW(EMB_NADDR16_HA, 1, 16, false, 16, 0, ov_none, HA, 0xffff, false),
    ROW(EMB_SDAI16, 1, 16, false, 0, 0, ov_signed, G, 0xffff, false),
    ROW(EMB_SDA2I16, 1, 16, false, 0, 0, ov_signed, G, 0xffff, false),
    ROW(EMB_SDA2REL, 1, 16, false, 0, 0, ov_signed, G, 0xffff, false),
    ROW(EMB_SDA21, 2, 16, false, 0, 0, ov_signed, G, 0xffff, false),
    ROW(AMIGAOS_BREL, 2, 32, false, 0, 0, ov_bitfield, G, 0xffffffff, false),
    ROW(AMIGAOS_BREL_LO, 1, 16, false, 0, 0, ov_none, G, 0xffff, false),
    ROW(AMIGAOS_BREL_HI, 1, 16, false, 16, 0, ov_none, G, 0xffff, false),
    ROW(AMIGAOS_BREL_HA, 1, 16, false, 16, 0, ov_none, HA, 0xffff, false),
    ROW(EMB_RELSDA, 1, 16, false, 0, 0, ov_signed, G, 0xffff, false),
    ROW(VLE_REL8, 1, 8, true, 1, 0, ov_signed, G, 0xff, true),
    ROW(VLE_REL15, 2, 15, true, 1, 1, ov_signed, G, 0xfe, true),
    ROW(VLE_REL24, 2, 24, true, 1, 1, ov_signed, G, 0x1fffffe, true),
    ROW(VLE_LO16A, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f007ff, false),
    ROW(VLE_LO16D, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f07ff, false),
    ROW(VLE_HI16A, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f007ff, false),
    ROW(VLE_HI16D, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f07ff, false),
    ROW(VLE_HA16A, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f007ff, false),
    ROW(VLE_HA16D, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f07ff, false),
    ROW(VLE_SDA21, 2, 32, false, 0, 0, ov_bitfield, G, 0xffff, false),
    ROW(VLE_SDA21_LO, 2, 32, false, 0, 0, ov_bitfield, G, 0x0, false),
    ROW(VLE_SDAREL_LO16A, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f007ff, false),
    ROW(VLE_SDAREL_LO16D, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f07ff, false),
    ROW(VLE_SDAREL_HI16A, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f007ff, false),
    ROW(VLE_SDAREL_HI16D, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f07ff, false),
    ROW(VLE_SDAREL_HA16A, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f007ff, false),
    ROW(VLE_SDAREL_HA16D, 2, 32, false, 0, 0, ov_bitfield, G, 0x1f07ff, false),
    ROW(IRELATIVE, 2, 32, false, 0, 0, ov_bitfield, G, 0xffffffff, false),
    ROW(REL16, 1, 16, true, 0, 0, ov_bitfield, G, 0xffff, true),
    ROW(REL16_LO, 1, 16, true, 0, 0, ov_none, G, 0xffff, true),
    ROW(REL16_HI, 1, 16, true, 16, 0, ov_none, G, 0xffff, true),
    ROW(REL16_HA, 1, 16, true, 16, 0, ov_none, HA, 0xffff, true),
    ROW(GNU_VTINHERIT, 0, 0, false, 0, 0, ov_none, NIL, 0x0, false),
    ROW(GNU_VTENTRY, 0, 0, false, 0, 0, ov_none, NIL, 0x0, false),
    ROW(TOC16, 1, 16, false, 0, 0, ov_signed, G, 0xffff, false),
};
#undef ROW
// A row added or removed has to be matched here, in the counts asserted below and in the array
// bounds of the two back ends; otherwise the build stops.
static_assert(std::size(howto_rows) == 106);

// Tests a closed range, so it relies on the four base-relative types having consecutive numbers
// with no other row's type between them. The counts asserted below (106 against 102) confirm that
// exactly four rows fall inside.
constexpr bool amigaos_only(uint32_t type) {
  return type >= R_PPC_AMIGAOS_BREL && type <= R_PPC_AMIGAOS_BREL_HA;
}

// Evaluated during compilation, so a type too large for the index table is rejected before the
// program can run. howto_init tests the same bound again as it writes.
constexpr bool rows_fit_the_index() {
  for (const raw_row& r : howto_rows)
    if (r.type >= ppc_elf_howto_index_size) return false;
  return true;
}
static_assert(rows_fit_the_index(), "every type fits the 8-bit type field");

// Gives the array size for build_rows, so both must skip rows by the same test. If this counted
// fewer, build_rows would write past the end; if more, the array would end in blank entries with a
// null name, which the name lookup would hand to strcasecmp.
constexpr size_t rows_in(bool amigaos) {
  size_t n = 0;
  for (const raw_row& r : howto_rows)
    if (amigaos || !amigaos_only(r.type)) ++n;
  return n;
}
static_assert(rows_in(true) == 106 && rows_in(false) == 102);

// The choice of back end is a template parameter because the size of the returned array depends on
// it. The two special functions come in as arguments so that each table points at the functions of
// its own namespace.
template <bool amigaos>
constexpr std::array<obx_howto, rows_in(amigaos)> build_rows(
    obx_reloc_special_function high_adjust, obx_reloc_special_function unhandled) {
  std::array<obx_howto, rows_in(amigaos)> out{};
  // Counts rows written, not rows read, so a skipped row leaves no gap and the later ones move up.
  size_t n = 0;
  for (const raw_row& r : howto_rows) {
    if (!amigaos && amigaos_only(r.type)) continue;
    // Stays null for the special::none rows, the two GNU_VT ones, which therefore carry no special
    // function.
    obx_reloc_special_function fn = nullptr;
    switch (r.function) {
      case special::generic:
        fn = obx_elf_generic_reloc;
        break;
      case special::high_adjust:
        fn = high_adjust;
        break;
      case special::unhandled:
        fn = unhandled;
        break;
      case special::none:
        break;
    }
    // With partial_in_place false and src_mask 0, the addend is taken from the relocation entry
    // alone and the old contents of the field are not added in.
    out[n++] = obx_howto{
        .type = r.type,
        .right_shift = r.right_shift,
        .size_code = r.size_code,
        .bit_size = r.bit_size,
        .pc_relative = r.pc_relative,
        .bit_pos = r.bit_pos,
        .overflow_rule = r.overflow_rule,
        .special_function = fn,
        .name = r.name,
        .partial_in_place = false,
        .src_mask = 0,
        .dst_mask = r.dst_mask,
        .pcrel_offset = r.pcrel_offset,
    };
  }
  return out;
}

// Pairs a target-independent relocation code with a PowerPC type. Several codes may name one type,
// as OBX_RELOC_32 and OBX_RELOC_CTOR both do with R_PPC_ADDR32, so the mapping cannot be run
// backwards to a single code.
struct code_row {
  obx_reloc_code_real code;
  uint32_t type;
};

// The codes both back ends map, in the order of the rows they name. The
// embedded codes of types 110 to 115 are mapped too; those types have no
// row, so the lookup gives none for them.
constexpr code_row code_rows[] = {
    {OBX_RELOC_NONE, R_PPC_NONE},
    {OBX_RELOC_32, R_PPC_ADDR32},
    {OBX_RELOC_CTOR, R_PPC_ADDR32},
    {OBX_RELOC_PPC_BA26, R_PPC_ADDR24},
    {OBX_RELOC_16, R_PPC_ADDR16},
    {OBX_RELOC_PPC64_ADDR16_DS, R_PPC_ADDR16},
    {OBX_RELOC_LO16, R_PPC_ADDR16_LO},
    {OBX_RELOC_PPC64_ADDR16_LO_DS, R_PPC_ADDR16_LO},
    {OBX_RELOC_HI16, R_PPC_ADDR16_HI},
    {OBX_RELOC_HI16_S, R_PPC_ADDR16_HA},
    {OBX_RELOC_PPC_BA16, R_PPC_ADDR14},
    {OBX_RELOC_PPC_BA16_BRTAKEN, R_PPC_ADDR14_BRTAKEN},
    {OBX_RELOC_PPC_BA16_BRNTAKEN, R_PPC_ADDR14_BRNTAKEN},
    {OBX_RELOC_PPC_B26, R_PPC_REL24},
    {OBX_RELOC_PPC_B16, R_PPC_REL14},
    {OBX_RELOC_PPC_B16_BRTAKEN, R_PPC_REL14_BRTAKEN},
    {OBX_RELOC_PPC_B16_BRNTAKEN, R_PPC_REL14_BRNTAKEN},
    {OBX_RELOC_16_GOTOFF, R_PPC_GOT16},
    {OBX_RELOC_PPC64_GOT16_DS, R_PPC_GOT16},
    {OBX_RELOC_LO16_GOTOFF, R_PPC_GOT16_LO},
    {OBX_RELOC_PPC64_GOT16_LO_DS, R_PPC_GOT16_LO},
    {OBX_RELOC_HI16_GOTOFF, R_PPC_GOT16_HI},
    {OBX_RELOC_HI16_S_GOTOFF, R_PPC_GOT16_HA},
    {OBX_RELOC_24_PLT_PCREL, R_PPC_PLTREL24},
    {OBX_RELOC_PPC_COPY, R_PPC_COPY},
    {OBX_RELOC_PPC_GLOB_DAT, R_PPC_GLOB_DAT},
    {OBX_RELOC_PPC_LOCAL24PC, R_PPC_LOCAL24PC},
    {OBX_RELOC_32_PCREL, R_PPC_REL32},
    {OBX_RELOC_32_PLTOFF, R_PPC_PLT32},
    {OBX_RELOC_32_PLT_PCREL, R_PPC_PLTREL32},
    {OBX_RELOC_LO16_PLTOFF, R_PPC_PLT16_LO},
    {OBX_RELOC_PPC64_PLT16_LO_DS, R_PPC_PLT16_LO},
    {OBX_RELOC_HI16_PLTOFF, R_PPC_PLT16_HI},
    {OBX_RELOC_HI16_S_PLTOFF, R_PPC_PLT16_HA},
    {OBX_RELOC_GPREL16, R_PPC_SDAREL16},
    {OBX_RELOC_16_BASEREL, R_PPC_SECTOFF},
    {OBX_RELOC_PPC64_SECTOFF_DS, R_PPC_SECTOFF},
    {OBX_RELOC_LO16_BASEREL, R_PPC_SECTOFF_LO},
    {OBX_RELOC_PPC64_SECTOFF_LO_DS, R_PPC_SECTOFF_LO},
    {OBX_RELOC_HI16_BASEREL, R_PPC_SECTOFF_HI},
    {OBX_RELOC_HI16_S_BASEREL, R_PPC_SECTOFF_HA},
    {OBX_RELOC_PPC_TLS, R_PPC_TLS},
    {OBX_RELOC_PPC_TLSGD, R_PPC_TLSGD},
    {OBX_RELOC_PPC_TLSLD, R_PPC_TLSLD},
    {OBX_RELOC_PPC_DTPMOD, R_PPC_DTPMOD32},
    {OBX_RELOC_PPC_DTPREL, R_PPC_DTPREL32},
    {OBX_RELOC_PPC_DTPREL16, R_PPC_DTPREL16},
    {OBX_RELOC_PPC64_DTPREL16_DS, R_PPC_DTPREL16},
    {OBX_RELOC_PPC_DTPREL16_LO, R_PPC_DTPREL16_LO},
    {OBX_RELOC_PPC64_DTPREL16_LO_DS, R_PPC_DTPREL16_LO},
    {OBX_RELOC_PPC_DTPREL16_HI, R_PPC_DTPREL16_HI},
    {OBX_RELOC_PPC_DTPREL16_HA, R_PPC_DTPREL16_HA},
    {OBX_RELOC_PPC_TPREL, R_PPC_TPREL32},
    {OBX_RELOC_PPC_TPREL16, R_PPC_TPREL16},
    {OBX_RELOC_PPC64_TPREL16_DS, R_PPC_TPREL16},
    {OBX_RELOC_PPC_TPREL16_LO, R_PPC_TPREL16_LO},
    {OBX_RELOC_PPC64_TPREL16_LO_DS, R_PPC_TPREL16_LO},
    {OBX_RELOC_PPC_TPREL16_HI, R_PPC_TPREL16_HI},
    {OBX_RELOC_PPC_TPREL16_HA, R_PPC_TPREL16_HA},
    {OBX_RELOC_PPC_GOT_TLSGD16, R_PPC_GOT_TLSGD16},
    {OBX_RELOC_PPC_GOT_TLSGD16_LO, R_PPC_GOT_TLSGD16_LO},
    {OBX_RELOC_PPC_GOT_TLSGD16_HI, R_PPC_GOT_TLSGD16_HI},
    {OBX_RELOC_PPC_GOT_TLSGD16_HA, R_PPC_GOT_TLSGD16_HA},
    {OBX_RELOC_PPC_GOT_TLSLD16, R_PPC_GOT_TLSLD16},
    {OBX_RELOC_PPC_GOT_TLSLD16_LO, R_PPC_GOT_TLSLD16_LO},
    {OBX_RELOC_PPC_GOT_TLSLD16_HI, R_PPC_GOT_TLSLD16_HI},
    {OBX_RELOC_PPC_GOT_TLSLD16_HA, R_PPC_GOT_TLSLD16_HA},
    {OBX_RELOC_PPC_GOT_DTPREL16, R_PPC_GOT_DTPREL16},
    {OBX_RELOC_PPC_GOT_DTPREL16_LO, R_PPC_GOT_DTPREL16_LO},
    {OBX_RELOC_PPC_GOT_DTPREL16_HI, R_PPC_GOT_DTPREL16_HI},
    {OBX_RELOC_PPC_GOT_DTPREL16_HA, R_PPC_GOT_DTPREL16_HA},
    {OBX_RELOC_PPC_GOT_TPREL16, R_PPC_GOT_TPREL16},
    {OBX_RELOC_PPC_GOT_TPREL16_LO, R_PPC_GOT_TPREL16_LO},
    {OBX_RELOC_PPC_GOT_TPREL16_HI, R_PPC_GOT_TPREL16_HI},
    {OBX_RELOC_PPC_GOT_TPREL16_HA, R_PPC_GOT_TPREL16_HA},
    {OBX_RELOC_PPC_EMB_NADDR32, R_PPC_EMB_NADDR32},
    {OBX_RELOC_PPC_EMB_NADDR16, R_PPC_EMB_NADDR16},
    {OBX_RELOC_PPC_EMB_NADDR16_LO, R_PPC_EMB_ADDR16_LO},
    {OBX_RELOC_PPC_EMB_NADDR16_HI, R_PPC_EMB_NADDR16_HI},
    {OBX_RELOC_PPC_EMB_NADDR16_HA, R_PPC_EMB_NADDR16_HA},
    {OBX_RELOC_PPC_EMB_SDAI16, R_PPC_EMB_SDAI16},
    {OBX_RELOC_PPC_EMB_SDA2I16, R_PPC_EMB_SDA2I16},
    {OBX_RELOC_PPC_EMB_SDA2REL, R_PPC_EMB_SDA2REL},
    {OBX_RELOC_PPC_EMB_SDA21, R_PPC_EMB_SDA21},
    {OBX_RELOC_PPC_EMB_RELSDA, R_PPC_EMB_RELSDA},
    {OBX_RELOC_PPC_VLE_REL8, R_PPC_VLE_REL8},
    {OBX_RELOC_PPC_VLE_REL15, R_PPC_VLE_REL15},
    {OBX_RELOC_PPC_VLE_REL24, R_PPC_VLE_REL24},
    {OBX_RELOC_PPC_VLE_LO16A, R_PPC_VLE_LO16A},
    {OBX_RELOC_PPC_VLE_LO16D, R_PPC_VLE_LO16D},
    {OBX_RELOC_PPC_VLE_HI16A, R_PPC_VLE_HI16A},
    {OBX_RELOC_PPC_VLE_HI16D, R_PPC_VLE_HI16D},
    {OBX_RELOC_PPC_VLE_HA16A, R_PPC_VLE_HA16A},
    {OBX_RELOC_PPC_VLE_HA16D, R_PPC_VLE_HA16D},
    {OBX_RELOC_PPC_VLE_SDA21, R_PPC_VLE_SDA21},
    {OBX_RELOC_PPC_VLE_SDA21_LO, R_PPC_VLE_SDA21_LO},
    {OBX_RELOC_PPC_VLE_SDAREL_LO16A, R_PPC_VLE_SDAREL_LO16A},
    {OBX_RELOC_PPC_VLE_SDAREL_LO16D, R_PPC_VLE_SDAREL_LO16D},
    {OBX_RELOC_PPC_VLE_SDAREL_HI16A, R_PPC_VLE_SDAREL_HI16A},
    {OBX_RELOC_PPC_VLE_SDAREL_HI16D, R_PPC_VLE_SDAREL_HI16D},
    {OBX_RELOC_PPC_VLE_SDAREL_HA16A, R_PPC_VLE_SDAREL_HA16A},
    {OBX_RELOC_PPC_VLE_SDAREL_HA16D, R_PPC_VLE_SDAREL_HA16D},
    {OBX_RELOC_16_PCREL, R_PPC_REL16},
    {OBX_RELOC_LO16_PCREL, R_PPC_REL16_LO},
    {OBX_RELOC_HI16_PCREL, R_PPC_REL16_HI},
    {OBX_RELOC_HI16_S_PCREL, R_PPC_REL16_HA},
    {OBX_RELOC_VTABLE_INHERIT, R_PPC_GNU_VTINHERIT},
    {OBX_RELOC_VTABLE_ENTRY, R_PPC_GNU_VTENTRY},
    {OBX_RELOC_PPC_TOC16, R_PPC_TOC16},
    {OBX_RELOC_PPC64_TOC16_DS, R_PPC_TOC16},
    {OBX_RELOC_PPC_EMB_MRKREF, R_PPC_EMB_MRKREF},
    {OBX_RELOC_PPC_EMB_RELSEC16, R_PPC_EMB_RELSEC16},
    {OBX_RELOC_PPC_EMB_RELST_LO, R_PPC_EMB_RELST_LO},
    {OBX_RELOC_PPC_EMB_RELST_HI, R_PPC_EMB_RELST_HI},
    {OBX_RELOC_PPC_EMB_RELST_HA, R_PPC_EMB_RELST_HA},
    {OBX_RELOC_PPC_EMB_BIT_FLD, R_PPC_EMB_BIT_FLD},
};

// Kept apart from code_rows so that the generic back end leaves these codes unmapped and its
// lookup answers null for them.
constexpr code_row amigaos_codes[] = {
    {OBX_RELOC_PPC_AMIGAOS_BREL, R_PPC_AMIGAOS_BREL},
    {OBX_RELOC_PPC_AMIGAOS_BREL_LO, R_PPC_AMIGAOS_BREL_LO},
    {OBX_RELOC_PPC_AMIGAOS_BREL_HI, R_PPC_AMIGAOS_BREL_HI},
    {OBX_RELOC_PPC_AMIGAOS_BREL_HA, R_PPC_AMIGAOS_BREL_HA},
};

// Marks a code with no PowerPC type. Zero could not serve, since it is the number of R_PPC_NONE, a
// real type; 0xffff lies beyond any type that fits the index.
constexpr uint16_t unmapped = 0xffff;
using code_index = std::array<uint16_t, obx_reloc_code_count>;

// Spreads the pairs into an array with one slot per code, so a lookup is a single read instead of
// a search. It runs at compile time, where a code outside the array would be a build error.
constexpr code_index build_code_index(bool amigaos) {
  code_index index{};
  // This must come before the pairs are written: the array starts as zeros, and a slot left at
  // zero would pass for a mapping to R_PPC_NONE.
  for (uint16_t& slot : index) slot = unmapped;
  // If a code were listed twice, the later pair would silently replace the earlier one.
  for (const code_row& c : code_rows) index[c.code] = static_cast<uint16_t>(c.type);
  if (amigaos)
    for (const code_row& c : amigaos_codes) index[c.code] = static_cast<uint16_t>(c.type);
  return index;
}

// What tells one back end's copy from the other's.
struct ppc_backend {
  // The rows in name-lookup order. The index and every howto handed to a caller point into this
  // array, so it has to live as long as the program does.
  const obx_howto* rows;
  size_t row_count;
  // Howto pointers by relocation number, null where a number has no row. This is the one table
  // here that is written at run time.
  const obx_howto** index;
  // Relocation numbers by code, with unmapped in the empty slots; the result is then looked up in
  // index.
  const code_index* codes;
  // Used with init_line only as the location passed to _obx_abort; neither has any effect on a
  // lookup.
  const char* source_name;
  int init_line;
};

// Points the slot of each row's type at that row. Slots without a row are not touched and stay
// null from static initialisation, which is what the lookups rely on to detect unknown types.
// Running it again writes the same pointers, so a repeated call does no harm.
void howto_init(const ppc_backend& be) {
  for (size_t i = 0; i < be.row_count; ++i) {
    const obx_howto* howto = &be.rows[i];
    // Must precede the store below, which would otherwise write outside the index.
    if (howto->type >= ppc_elf_howto_index_size) _obx_abort(be.source_name, be.init_line, __func__);
    be.index[howto->type] = howto;
  }
}

// Fills the index on first use. The ADDR32 slot doubles as the "already filled" flag, which works
// because both back ends have that row; without it the index would be rebuilt on every call.
void fill_index(const ppc_backend& be) {
  if (be.index[R_PPC_ADDR32] == nullptr) howto_init(be);
}

// Goes from code to type and from type to row. OBX_RELOC_HI16_S, for example, gives
// R_PPC_ADDR16_HA, whose row shifts by 16 and uses the high-adjust function. Null means the back
// end has no method for the code; no error is set here.
const obx_howto* reloc_type_lookup(const ppc_backend& be, obx_reloc_code_real code) {
  fill_index(be);
  // Guards the array read that follows, since the code comes straight from the caller.
  if (code >= obx_reloc_code_count) return nullptr;
  uint16_t type = (*be.codes)[code];
  // The sentinel has to be tested before type is used as an index, because 0xffff lies far outside
  // the table.
  return type == unmapped ? nullptr : be.index[type];
}

// Searches the rows themselves rather than the index, because their order decides which match is
// returned. Case is ignored, but the whole name must match, prefix included: "r_ppc_addr32" is
// found and "ADDR32" is not.
const obx_howto* reloc_name_lookup(const ppc_backend& be, const char* name) {
  fill_index(be);
  // strcasecmp may not be given a null pointer, so a null name is answered as not found.
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < be.row_count; ++i)
    if (strcasecmp(be.rows[i].name, name) == 0) return &be.rows[i];
  return nullptr;
}

// Sets the howto of a relocation read from an object file. It returns nothing, so a caller learns
// of an unknown type only from the error that is set; the howto itself is valid either way.
void info_to_howto(const ppc_backend& be, obx* aobx, obx_reloc* cache_ptr,
                   elf_internal_reloc* dst) {
  fill_index(be);
  // In 32-bit ELF the low byte of r_info is the type and the upper 24 bits are the symbol index:
  // 0x00000506 is type 6 against symbol 5. The mask also keeps the number within the 8-bit range
  // the index is built for.
  const uint32_t r_type = static_cast<uint32_t>(dst->r_info & 0xff);
  cache_ptr->howto = be.index[r_type];
  if (cache_ptr->howto == nullptr) {
    _obx_error_handler(_obx_msg("%B: invalid relocation type %d"), aobx, static_cast<int>(r_type));
    obx_set_error(obx_error_bad_value);
    // Falls back to a row that exists in both back ends, so later code can follow the pointer. Its
    // destination mask is 0, so applying it changes no bits.
    cache_ptr->howto = be.index[R_PPC_NONE];
  }
}

// Prepares the addend and leaves the storing to the generic code. For the value 0x12348765 bit 15
// is set, so 0x10000 is added and the upper half becomes 0x1235. The lower half 0x8765
// sign-extends to -0x789b, and 0x12350000 - 0x789b is 0x12348765 again.
obx_reloc_result addr16_ha_reloc(obx* aobx, obx_reloc* reloc_entry, obx_symbol* symbol,
                                 obx_section* input_section, obx* output) {
  // With an output file the relocation is carried over, not applied: only its address moves, by
  // the offset of the input section in its output section. Adding the carry here as well would
  // make it count again when the relocation is finally applied.
  if (output != nullptr) {
    reloc_entry->address += input_section->output_offset;
    return obx_reloc_ok;
  }
  const obx_howto* howto = reloc_entry->howto;
  // Checked before anything is changed, so an entry whose place lies outside the section is
  // returned with its addend intact.
  if (!_obx_reloc_place_in_section(howto, aobx, input_section, reloc_entry->address))
    return obx_reloc_outofrange;

  // S + A - P, with the place the generic code will subtract, so that the
  // carry belongs to the value whose upper half is stored.
  const obx_section* symsec = symbol->section;
  // The value of a common symbol is not an address, so it counts as 0 and only the section's
  // address is used.
  obx_vma value = obx_is_com_section(symsec) ? 0 : symbol->value;
  value += _obx_output_section_vma(symsec) + symsec->output_offset;
  // The addend is signed, but the sum is formed in unsigned arithmetic, where a negative addend
  // wraps to the right result without signed overflow.
  value += static_cast<obx_vma>(reloc_entry->addend);
  // Of the high-adjusted rows only REL16_HA comes this way. The carry depends on the difference,
  // not on the target address: for a target of 0x10008000 and a place of 0x10000004 the value is
  // 0x7ffc, which needs no carry although bit 15 of the target is set.
  if (howto->pc_relative) {
    value -= _obx_output_section_vma(input_section) + input_section->output_offset;
    if (howto->pcrel_offset) value -= reloc_entry->address;
  }

  // Shifting bit 15 left by one yields either 0x10000 or 0, exactly one unit of the upper half.
  // The low 16 bits of the value do not change, so a second pass over the same entry would add the
  // carry again; it may run only once for each time the relocation is applied.
  reloc_entry->addend = static_cast<obx_signed_vma>(static_cast<obx_vma>(reloc_entry->addend) +
                                                    ((value & 0x8000) << 1));
  // Tells the caller to carry on with the generic calculation, which now sees the adjusted addend
  // and does the shift, the masking and the store.
  return obx_reloc_continue;
}

// Static because the caller reads the text after unhandled_reloc has returned; it is not to be
// freed. Both back ends share the buffer, so each refusal overwrites the message of the one
// before.
char unhandled_message[128];

// Refuses only when the value would have to be computed. With an output file the relocation is
// merely passed on, which the generic function can do for these types too. On refusal neither the
// section data nor the entry is changed.
obx_reloc_result unhandled_reloc(obx* aobx, obx_reloc* reloc_entry, obx_symbol* symbol,
                                 void* data, obx_section* input_section, obx* output,
                                 char** error_message) {
  if (output != nullptr)
    return obx_elf_generic_reloc(aobx, reloc_entry, symbol, data, input_section, output,
                                 error_message);
  // A caller that passes no place for a message still gets the obx_reloc_dangerous result.
  if (error_message != nullptr) {
    // The format may be a translation of any length; snprintf cuts the text to fit the buffer and
    // always ends it with a null character.
    std::snprintf(unhandled_message, sizeof unhandled_message,
                  _obx_msg("generic linker can't handle %s"), reloc_entry->howto->name);
    *error_message = unhandled_message;
  }
  return obx_reloc_dangerous;
}

}  // namespace

namespace elf32_amigaos {

// The bound is written out but must equal rows_in(true), or the initialiser has a different type
// and does not compile. Both functions are defined further down; taking their addresses needs only
// their declarations.
constexpr std::array<obx_howto, 106> ppc_elf_howto_raw =
    build_rows<true>(ppc_elf_addr16_ha_reloc, ppc_elf_unhandled_reloc);
// Starts as all nulls, being static, and is filled by the first lookup or by ppc_elf_howto_init.
// It cannot be const for that reason.
const obx_howto* ppc_elf_howto_table[ppc_elf_howto_index_size];

namespace {
// Passing true adds the four base-relative codes to the common ones.
constexpr code_index code_index_rows = build_code_index(true);
// The values follow the order of the fields in ppc_backend. The descriptor is constant, yet the
// index it points to stays writable, which is what lets howto_init fill it.
constexpr ppc_backend backend = {
    ppc_elf_howto_raw.data(), ppc_elf_howto_raw.size(), ppc_elf_howto_table, &code_index_rows,
    "/amiga/Morlane/tarvik/repo/obx/elf32-amigaos", 1875};
}  // namespace

// Fills the index without testing whether that was done before. Calling it first is optional,
// since each lookup fills the index when needed.
void ppc_elf_howto_init() { howto_init(backend); }

// The obx argument is ignored: the namespace, not the file being read, decides which back end
// answers.
const obx_howto* ppc_elf_reloc_type_lookup(obx*, obx_reloc_code_real code) {
  return reloc_type_lookup(backend, code);
}

// The returned row belongs to the static table; callers must not free it.
const obx_howto* ppc_elf_reloc_name_lookup(obx*, const char* name) {
  return reloc_name_lookup(backend, name);
}

// Types 110 to 115 have no row here, so they are reported as invalid and get the R_PPC_NONE howto.
void ppc_elf_info_to_howto(obx* aobx, obx_reloc* cache_ptr, elf_internal_reloc* dst) {
  info_to_howto(backend, aobx, cache_ptr, dst);
}

// Has the full parameter list because its address is stored in the howtos. The data and message
// parameters go unnamed, as the adjustment neither touches the section contents nor reports any
// text.
obx_reloc_result ppc_elf_addr16_ha_reloc(obx* aobx, obx_reloc* reloc_entry, obx_symbol* symbol,
                                         void*, obx_section* input_section, obx* output,
                                         char**) {
  return addr16_ha_reloc(aobx, reloc_entry, symbol, input_section, output);
}

obx_reloc_result ppc_elf_unhandled_reloc(obx* aobx, obx_reloc* reloc_entry, obx_symbol* symbol,
                                         void* data, obx_section* input_section, obx* output,
                                         char** error_message) {
  return unhandled_reloc(aobx, reloc_entry, symbol, data, input_section, output, error_message);
}

}  // namespace elf32_amigaos

namespace elf32_ppc {

// Leaving out the four base-relative rows puts EMB_RELSDA directly after EMB_SDA21, so from there
// on a row's position differs from the AmigaOS table. Positions must not be carried from one table
// to the other; types may.
constexpr std::array<obx_howto, 102> ppc_elf_howto_raw =
    build_rows<false>(ppc_elf_addr16_ha_reloc, ppc_elf_unhandled_reloc);
// The slots of the four base-relative types stay null here, so info_to_howto reports such a
// relocation as invalid, while the AmigaOS back end accepts it.
const obx_howto* ppc_elf_howto_table[ppc_elf_howto_index_size];

namespace {
// Passing false leaves the base-relative codes at unmapped, in step with the rows missing from
// this back end's table.
constexpr code_index code_index_rows = build_code_index(false);
constexpr ppc_backend backend = {
    ppc_elf_howto_raw.data(), ppc_elf_howto_raw.size(), ppc_elf_howto_table, &code_index_rows,
    "/amiga/Morlane/tarvik/repo/obx/elf32-ppc", 1795};
}  // namespace

// Fills this back end's index only; the AmigaOS one has its own table and is filled separately.
void ppc_elf_howto_init() { howto_init(backend); }

const obx_howto* ppc_elf_reloc_type_lookup(obx*, obx_reloc_code_real code) {
  return reloc_type_lookup(backend, code);
}

// The four base-relative names give null here, because only the rows of this back end are
// searched.
const obx_howto* ppc_elf_reloc_name_lookup(obx*, const char* name) {
  return reloc_name_lookup(backend, name);
}

void ppc_elf_info_to_howto(obx* aobx, obx_reloc* cache_ptr, elf_internal_reloc* dst) {
  info_to_howto(backend, aobx, cache_ptr, dst);
}

// Same calculation as its AmigaOS counterpart; the separate function gives this namespace's table
// an address of its own to store.
obx_reloc_result ppc_elf_addr16_ha_reloc(obx* aobx, obx_reloc* reloc_entry, obx_symbol* symbol,
                                         void*, obx_section* input_section, obx* output,
                                         char**) {
  return addr16_ha_reloc(aobx, reloc_entry, symbol, input_section, output);
}

// Passes every argument through, since the relocatable case hands them all on to the generic
// function.
obx_reloc_result ppc_elf_unhandled_reloc(obx* aobx, obx_reloc* reloc_entry, obx_symbol* symbol,
                                         void* data, obx_section* input_section, obx* output,
                                         char** error_message) {
  return unhandled_reloc(aobx, reloc_entry, symbol, data, input_section, output, error_message);
}

}  // namespace elf32_ppc
