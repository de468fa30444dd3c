// The PowerPC relocation methods of both back ends: the rows as data, the
// index, the three lookups, the two special functions applied through the
// library's relocation roads, and the numbers and names against LLVM's
// assembler and reader.
#include "obx/powerpc/elf32-ppc-relocs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/elf/elf-sections.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

// ---------------------------------------------------------------------------
// The two back ends side by side.

struct backend_view {
  const char* name;
  // Decides whether the rows 210 to 213 are expected; expected_for and the code and entry tests
  // branch on it.
  bool amigaos;
  const obx_howto* rows;
  size_t row_count;
  // Points at the back end's live table, not a copy, so a test can clear it and see which calls
  // fill it again.
  const obx_howto** index;
  void (*init)();
  const obx_howto* (*type_lookup)(obx*, obx_reloc_code_real);
  const obx_howto* (*name_lookup)(obx*, const char*);
  void (*info_to_howto)(obx*, obx_reloc*, elf_internal_reloc*);
  // high_adjust and unhandled have the same type, so swapping them in an initializer below would
  // still compile; RowsOfBothBackEnds would then fail on the H and U rows.
  obx_reloc_special_function high_adjust;
  obx_reloc_special_function unhandled;
};

// The initializers are positional and must follow the field order of backend_view.
const backend_view amigaos = {
    "elf32-amigaos",
    true,
    elf32_amigaos::ppc_elf_howto_raw.data(),
    elf32_amigaos::ppc_elf_howto_raw.size(),
    elf32_amigaos::ppc_elf_howto_table,
    elf32_amigaos::ppc_elf_howto_init,
    elf32_amigaos::ppc_elf_reloc_type_lookup,
    elf32_amigaos::ppc_elf_reloc_name_lookup,
    elf32_amigaos::ppc_elf_info_to_howto,
    elf32_amigaos::ppc_elf_addr16_ha_reloc,
    elf32_amigaos::ppc_elf_unhandled_reloc,
};

const backend_view generic = {
    "elf32-ppc",
    false,
    elf32_ppc::ppc_elf_howto_raw.data(),
    elf32_ppc::ppc_elf_howto_raw.size(),
    elf32_ppc::ppc_elf_howto_table,
    elf32_ppc::ppc_elf_howto_init,
    elf32_ppc::ppc_elf_reloc_type_lookup,
    elf32_ppc::ppc_elf_reloc_name_lookup,
    elf32_ppc::ppc_elf_info_to_howto,
    elf32_ppc::ppc_elf_addr16_ha_reloc,
    elf32_ppc::ppc_elf_unhandled_reloc,
};

// Tests loop over this array so that one body checks both back ends; the SCOPED_TRACE of the name
// tells which copy failed.
const backend_view* const both[] = {&amigaos, &generic};

// Both ends are included: 210 to 213 are exactly the four rows by which the two tables differ, 106
// against 102.
bool base_relative(uint32_t type) { return type >= 210 && type <= 213; }

// ---------------------------------------------------------------------------
// The rows, in the order the name lookup meets them. Special: G the generic
// ELF function, H the high-adjusted carry, U unhandled, - none.

struct expected_row {
  uint32_t type;
  const char* name;
  // The size fields are independent of each other: R_PPC_EMB_SDA21 has size code 2 but 16 bits,
  // and R_PPC_VLE_REL8 has size code 1 but 8 bits.
  int32_t size_code;
  uint32_t bit_size;
  bool pc_relative;
  uint32_t right_shift;
  uint32_t bit_pos;
  // Held as a plain number and compared after a cast, so renumbering the overflow rules in the
  // library means changing this column too.
  uint32_t overflow_rule;
  // A letter instead of a function pointer, because H and U stand for a different function in each
  // back end; special_of resolves it.
  char special;
  // The bits of the contents that a relocation may change. For R_PPC_ADDR24, 0x3fffffc is bits 2
  // to 25, so the top six bits and the low two of the instruction word stay as they were.
  uint64_t dst_mask;
  bool pcrel_offset;
};

// The order is part of the expectation, as row i here is compared with row i of the table. It is
// not numeric: after 67 come 95, 96, 68 and 78, and 210 to 213 stand before 116. A new row has to
// go in at the same place here and in the back end.
constexpr expected_row expected_rows[] = {
    {0, "R_PPC_NONE", 2, 32, false, 0, 0, 1, 'G', 0x0, false},
    {1, "R_PPC_ADDR32", 2, 32, false, 0, 0, 1, 'G', 0xffffffff, false},
    {2, "R_PPC_ADDR24", 2, 26, false, 0, 0, 1, 'G', 0x3fffffc, false},
    {3, "R_PPC_ADDR16", 1, 16, false, 0, 0, 1, 'G', 0xffff, false},
    {4, "R_PPC_ADDR16_LO", 1, 16, false, 0, 0, 0, 'G', 0xffff, false},
    {5, "R_PPC_ADDR16_HI", 1, 16, false, 16, 0, 0, 'G', 0xffff, false},
    {6, "R_PPC_ADDR16_HA", 1, 16, false, 16, 0, 0, 'H', 0xffff, false},
    {7, "R_PPC_ADDR14", 2, 16, false, 0, 0, 1, 'G', 0xfffc, false},
    {8, "R_PPC_ADDR14_BRTAKEN", 2, 16, false, 0, 0, 1, 'G', 0xfffc, false},
    {9, "R_PPC_ADDR14_BRNTAKEN", 2, 16, false, 0, 0, 1, 'G', 0xfffc, false},
    {10, "R_PPC_REL24", 2, 26, true, 0, 0, 2, 'G', 0x3fffffc, true},
    {11, "R_PPC_REL14", 2, 16, true, 0, 0, 2, 'G', 0xfffc, true},
    {12, "R_PPC_REL14_BRTAKEN", 2, 16, true, 0, 0, 2, 'G', 0xfffc, true},
    {13, "R_PPC_REL14_BRNTAKEN", 2, 16, true, 0, 0, 2, 'G', 0xfffc, true},
    {14, "R_PPC_GOT16", 1, 16, false, 0, 0, 2, 'G', 0xffff, false},
    {15, "R_PPC_GOT16_LO", 1, 16, false, 0, 0, 0, 'G', 0xffff, false},
    {16, "R_PPC_GOT16_HI", 1, 16, false, 16, 0, 1, 'G', 0xffff, false},
    {17, "R_PPC_GOT16_HA", 1, 16, false, 16, 0, 1, 'H', 0xffff, false},
    {18, "R_PPC_PLTREL24", 2, 26, true, 0, 0, 2, 'G', 0x3fffffc, true},
    {19, "R_PPC_COPY", 2, 32, false, 0, 0, 1, 'G', 0x0, false},
    {20, "R_PPC_GLOB_DAT", 2, 32, false, 0, 0, 1, 'G', 0xffffffff, false},
    {21, "R_PPC_JMP_SLOT", 2, 32, false, 0, 0, 1, 'G', 0x0, false},
    {22, "R_PPC_RELATIVE", 2, 32, false, 0, 0, 1, 'G', 0xffffffff, false},
    {23, "R_PPC_LOCAL24PC", 2, 26, true, 0, 0, 2, 'G', 0x3fffffc, true},
    {24, "R_PPC_UADDR32", 2, 32, false, 0, 0, 1, 'G', 0xffffffff, false},
    {25, "R_PPC_UADDR16", 1, 16, false, 0, 0, 1, 'G', 0xffff, false},
    {26, "R_PPC_REL32", 2, 32, true, 0, 0, 1, 'G', 0xffffffff, true},
    {27, "R_PPC_PLT32", 2, 32, false, 0, 0, 1, 'G', 0x0, false},
    {28, "R_PPC_PLTREL32", 2, 32, true, 0, 0, 1, 'G', 0x0, true},
    {29, "R_PPC_PLT16_LO", 1, 16, false, 0, 0, 0, 'G', 0xffff, false},
    {30, "R_PPC_PLT16_HI", 1, 16, false, 16, 0, 1, 'G', 0xffff, false},
    {31, "R_PPC_PLT16_HA", 1, 16, false, 16, 0, 1, 'H', 0xffff, false},
    {32, "R_PPC_SDAREL16", 1, 16, false, 0, 0, 2, 'G', 0xffff, false},
    {33, "R_PPC_SECTOFF", 1, 16, false, 0, 0, 1, 'G', 0xffff, false},
    {34, "R_PPC_SECTOFF_LO", 1, 16, false, 0, 0, 0, 'G', 0xffff, false},
    {35, "R_PPC_SECTOFF_HI", 1, 16, false, 16, 0, 1, 'G', 0xffff, false},
    {36, "R_PPC_SECTOFF_HA", 1, 16, false, 16, 0, 1, 'H', 0xffff, false},
    {67, "R_PPC_TLS", 2, 32, false, 0, 0, 0, 'G', 0x0, false},
    {95, "R_PPC_TLSGD", 2, 32, false, 0, 0, 0, 'G', 0x0, false},
    {96, "R_PPC_TLSLD", 2, 32, false, 0, 0, 0, 'G', 0x0, false},
    {68, "R_PPC_DTPMOD32", 2, 32, false, 0, 0, 0, 'U', 0xffffffff, false},
    {78, "R_PPC_DTPREL32", 2, 32, false, 0, 0, 0, 'U', 0xffffffff, false},
    {74, "R_PPC_DTPREL16", 1, 16, false, 0, 0, 2, 'U', 0xffff, false},
    {75, "R_PPC_DTPREL16_LO", 1, 16, false, 0, 0, 0, 'U', 0xffff, false},
    {76, "R_PPC_DTPREL16_HI", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {77, "R_PPC_DTPREL16_HA", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {73, "R_PPC_TPREL32", 2, 32, false, 0, 0, 0, 'U', 0xffffffff, false},
    {69, "R_PPC_TPREL16", 1, 16, false, 0, 0, 2, 'U', 0xffff, false},
    {70, "R_PPC_TPREL16_LO", 1, 16, false, 0, 0, 0, 'U', 0xffff, false},
    {71, "R_PPC_TPREL16_HI", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {72, "R_PPC_TPREL16_HA", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {79, "R_PPC_GOT_TLSGD16", 1, 16, false, 0, 0, 2, 'U', 0xffff, false},
    {80, "R_PPC_GOT_TLSGD16_LO", 1, 16, false, 0, 0, 0, 'U', 0xffff, false},
    {81, "R_PPC_GOT_TLSGD16_HI", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {82, "R_PPC_GOT_TLSGD16_HA", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {83, "R_PPC_GOT_TLSLD16", 1, 16, false, 0, 0, 2, 'U', 0xffff, false},
    {84, "R_PPC_GOT_TLSLD16_LO", 1, 16, false, 0, 0, 0, 'U', 0xffff, false},
    {85, "R_PPC_GOT_TLSLD16_HI", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {86, "R_PPC_GOT_TLSLD16_HA", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {91, "R_PPC_GOT_DTPREL16", 1, 16, false, 0, 0, 2, 'U', 0xffff, false},
    {92, "R_PPC_GOT_DTPREL16_LO", 1, 16, false, 0, 0, 0, 'U', 0xffff, false},
    {93, "R_PPC_GOT_DTPREL16_HI", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {94, "R_PPC_GOT_DTPREL16_HA", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {87, "R_PPC_GOT_TPREL16", 1, 16, false, 0, 0, 2, 'U', 0xffff, false},
    {88, "R_PPC_GOT_TPREL16_LO", 1, 16, false, 0, 0, 0, 'U', 0xffff, false},
    {89, "R_PPC_GOT_TPREL16_HI", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {90, "R_PPC_GOT_TPREL16_HA", 1, 16, false, 16, 0, 0, 'U', 0xffff, false},
    {101, "R_PPC_EMB_NADDR32", 2, 32, false, 0, 0, 1, 'G', 0xffffffff, false},
    {102, "R_PPC_EMB_NADDR16", 1, 16, false, 0, 0, 1, 'G', 0xffff, false},
    {103, "R_PPC_EMB_ADDR16_LO", 1, 16, false, 0, 0, 0, 'G', 0xffff, false},
    {104, "R_PPC_EMB_NADDR16_HI", 1, 16, false, 16, 0, 0, 'G', 0xffff, false},
    {105, "R_PPC_EMB_NADDR16_HA", 1, 16, false, 16, 0, 0, 'H', 0xffff, false},
    {106, "R_PPC_EMB_SDAI16", 1, 16, false, 0, 0, 2, 'G', 0xffff, false},
    {107, "R_PPC_EMB_SDA2I16", 1, 16, false, 0, 0, 2, 'G', 0xffff, false},
    {108, "R_PPC_EMB_SDA2REL", 1, 16, false, 0, 0, 2, 'G', 0xffff, false},
    {109, "R_PPC_EMB_SDA21", 2, 16, false, 0, 0, 2, 'G', 0xffff, false},
    {210, "R_PPC_AMIGAOS_BREL", 2, 32, false, 0, 0, 1, 'G', 0xffffffff, false},
    {211, "R_PPC_AMIGAOS_BREL_LO", 1, 16, false, 0, 0, 0, 'G', 0xffff, false},
    {212, "R_PPC_AMIGAOS_BREL_HI", 1, 16, false, 16, 0, 0, 'G', 0xffff, false},
    {213, "R_PPC_AMIGAOS_BREL_HA", 1, 16, false, 16, 0, 0, 'H', 0xffff, false},
    {116, "R_PPC_EMB_RELSDA", 1, 16, false, 0, 0, 2, 'G', 0xffff, false},
    {216, "R_PPC_VLE_REL8", 1, 8, true, 1, 0, 2, 'G', 0xff, true},
    {217, "R_PPC_VLE_REL15", 2, 15, true, 1, 1, 2, 'G', 0xfe, true},
    {218, "R_PPC_VLE_REL24", 2, 24, true, 1, 1, 2, 'G', 0x1fffffe, true},
    {219, "R_PPC_VLE_LO16A", 2, 32, false, 0, 0, 1, 'G', 0x1f007ff, false},
    {220, "R_PPC_VLE_LO16D", 2, 32, false, 0, 0, 1, 'G', 0x1f07ff, false},
    {221, "R_PPC_VLE_HI16A", 2, 32, false, 0, 0, 1, 'G', 0x1f007ff, false},
    {222, "R_PPC_VLE_HI16D", 2, 32, false, 0, 0, 1, 'G', 0x1f07ff, false},
    {223, "R_PPC_VLE_HA16A", 2, 32, false, 0, 0, 1, 'G', 0x1f007ff, false},
    {224, "R_PPC_VLE_HA16D", 2, 32, false, 0, 0, 1, 'G', 0x1f07ff, false},
    {225, "R_PPC_VLE_SDA21", 2, 32, false, 0, 0, 1, 'G', 0xffff, false},
    {226, "R_PPC_VLE_SDA21_LO", 2, 32, false, 0, 0, 1, 'G', 0x0, false},
    {227, "R_PPC_VLE_SDAREL_LO16A", 2, 32, false, 0, 0, 1, 'G', 0x1f007ff, false},
    {228, "R_PPC_VLE_SDAREL_LO16D", 2, 32, false, 0, 0, 1, 'G', 0x1f07ff, false},
    {229, "R_PPC_VLE_SDAREL_HI16A", 2, 32, false, 0, 0, 1, 'G', 0x1f007ff, false},
    {230, "R_PPC_VLE_SDAREL_HI16D", 2, 32, false, 0, 0, 1, 'G', 0x1f07ff, false},
    {231, "R_PPC_VLE_SDAREL_HA16A", 2, 32, false, 0, 0, 1, 'G', 0x1f007ff, false},
    {232, "R_PPC_VLE_SDAREL_HA16D", 2, 32, false, 0, 0, 1, 'G', 0x1f07ff, false},
    {248, "R_PPC_IRELATIVE", 2, 32, false, 0, 0, 1, 'G', 0xffffffff, false},
    {249, "R_PPC_REL16", 1, 16, true, 0, 0, 1, 'G', 0xffff, true},
    {250, "R_PPC_REL16_LO", 1, 16, true, 0, 0, 0, 'G', 0xffff, true},
    {251, "R_PPC_REL16_HI", 1, 16, true, 16, 0, 0, 'G', 0xffff, true},
    {252, "R_PPC_REL16_HA", 1, 16, true, 16, 0, 0, 'H', 0xffff, true},
    {253, "R_PPC_GNU_VTINHERIT", 0, 0, false, 0, 0, 0, '-', 0x0, false},
    {254, "R_PPC_GNU_VTENTRY", 0, 0, false, 0, 0, 0, '-', 0x0, false},
    {255, "R_PPC_TOC16", 1, 16, false, 0, 0, 2, 'G', 0xffff, false},
};
// Counts the AmigaOS rows. Dropping the four base-relative ones leaves the 102 of the generic
// table, the two sizes that the header declares.
static_assert(std::size(expected_rows) == 106);

// Gives the rows one back end should have. The filter keeps the order, so for the generic back end
// R_PPC_EMB_RELSDA follows R_PPC_EMB_SDA21 directly.
std::vector<expected_row> expected_for(const backend_view& be) {
  std::vector<expected_row> rows;
  for (const expected_row& r : expected_rows)
    if (be.amigaos || !base_relative(r.type)) rows.push_back(r);
  return rows;
}

// G is one library function shared by both back ends, while H and U are taken from the view. A row
// of one back end that pointed at the other's copy would therefore fail the comparison. The dash,
// like any letter not listed, means a null function.
obx_reloc_special_function special_of(const backend_view& be, char special) {
  switch (special) {
    case 'G':
      return obx_elf_generic_reloc;
    case 'H':
      return be.high_adjust;
    case 'U':
      return be.unhandled;
    default:
      return nullptr;
  }
}

TEST(PpcRelocTable, RowsOfBothBackEnds) {
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    const std::vector<expected_row> rows = expected_for(*be);
    // The size check has to stop the test, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(be->row_count, rows.size());
    EXPECT_EQ(be->row_count, be->amigaos ? 106u : 102u);
    for (size_t i = 0; i < rows.size(); ++i) {
      const expected_row& want = rows[i];
      const obx_howto& got = be->rows[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got.type, want.type);
      EXPECT_STREQ(got.name, want.name);
      EXPECT_EQ(got.size_code, want.size_code);
      EXPECT_EQ(got.bit_size, want.bit_size);
      // The flag is turned into a bool first, so the check does not depend on which non-zero value
      // the row stores.
      EXPECT_EQ(got.pc_relative != 0, want.pc_relative);
      EXPECT_EQ(got.right_shift, want.right_shift);
      EXPECT_EQ(got.bit_pos, want.bit_pos);
      EXPECT_EQ(static_cast<uint32_t>(got.overflow_rule), want.overflow_rule);
      EXPECT_EQ(got.special_function, special_of(*be, want.special));
      EXPECT_EQ(got.dst_mask, want.dst_mask);
      EXPECT_EQ(got.pcrel_offset != 0, want.pcrel_offset);
      EXPECT_EQ(got.partial_in_place, 0u);
      EXPECT_EQ(got.src_mask, 0u);
    }
  }
  // The two copies are apart: each back end's rows reach its own functions.
  EXPECT_NE(amigaos.rows, generic.rows);
  // With equal addresses here, the check of special functions above could not tell a row wired to
  // the wrong back end from a right one.
  EXPECT_NE(amigaos.high_adjust, generic.high_adjust);
  EXPECT_NE(amigaos.unhandled, generic.unhandled);
}

// Ties the enumerators to the names in the rows; the row test compares with literal numbers and so
// says nothing about the enum. The list takes the ends of the runs of numbers, such as 0 and 36,
// 210 and 213, 216 and 232, where a slip in the numbering would show.
TEST(PpcRelocTable, NumbersMatchTheirConstants) {
  const std::pair<uint32_t, const char*> constants[] = {
      {R_PPC_NONE, "R_PPC_NONE"},
      {R_PPC_ADDR16_HA, "R_PPC_ADDR16_HA"},
      {R_PPC_SECTOFF_HA, "R_PPC_SECTOFF_HA"},
      {R_PPC_TLS, "R_PPC_TLS"},
      {R_PPC_DTPMOD32, "R_PPC_DTPMOD32"},
      {R_PPC_GOT_DTPREL16_HA, "R_PPC_GOT_DTPREL16_HA"},
      {R_PPC_TLSGD, "R_PPC_TLSGD"},
      {R_PPC_TLSLD, "R_PPC_TLSLD"},
      {R_PPC_EMB_NADDR32, "R_PPC_EMB_NADDR32"},
      {R_PPC_EMB_SDA21, "R_PPC_EMB_SDA21"},
      {R_PPC_EMB_RELSDA, "R_PPC_EMB_RELSDA"},
      {R_PPC_AMIGAOS_BREL, "R_PPC_AMIGAOS_BREL"},
      {R_PPC_AMIGAOS_BREL_HA, "R_PPC_AMIGAOS_BREL_HA"},
      {R_PPC_VLE_REL8, "R_PPC_VLE_REL8"},
      {R_PPC_VLE_SDAREL_HA16D, "R_PPC_VLE_SDAREL_HA16D"},
      {R_PPC_IRELATIVE, "R_PPC_IRELATIVE"},
      {R_PPC_REL16_HA, "R_PPC_REL16_HA"},
      {R_PPC_GNU_VTENTRY, "R_PPC_GNU_VTENTRY"},
      {R_PPC_TOC16, "R_PPC_TOC16"},
  };
  for (const auto& [number, name] : constants) {
    SCOPED_TRACE(name);
    // The AmigaOS table is asked because it holds the names of both back ends, the base-relative
    // ones included.
    const obx_howto* howto = amigaos.name_lookup(nullptr, name);
    ASSERT_NE(howto, nullptr);
    EXPECT_EQ(howto->type, number);
  }
  // These two have numbers but no row, so no lookup by name can reach them and they are compared
  // with literals.
  EXPECT_EQ(R_PPC_EMB_MRKREF, 110u);
  EXPECT_EQ(R_PPC_EMB_BIT_FLD, 115u);
}

TEST(PpcRelocTable, IndexByNumber) {
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    // The index may still be empty at this point, depending on which tests ran before, and it is
    // read directly below.
    be->init();
    std::set<uint32_t> numbers;
    for (const expected_row& r : expected_for(*be)) numbers.insert(r.type);
    for (uint32_t n = 0; n < ppc_elf_howto_index_size; ++n) {
      SCOPED_TRACE(n);
      const obx_howto* slot = be->index[n];
      // Numbers without a row must give null and not a neighbour or a default row; the
      // invalid-type tests further down build on that.
      if (numbers.count(n) == 0) {
        EXPECT_EQ(slot, nullptr);
        continue;
      }
      // Stops the test before the slot is dereferenced on the next line.
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(slot->type, n);
      // The slot points into the back end's own rows.
      EXPECT_GE(slot, be->rows);
      EXPECT_LT(slot, be->rows + be->row_count);
    }
    // Filling it again changes nothing.
    const std::vector<const obx_howto*> before(be->index, be->index + ppc_elf_howto_index_size);
    // The lookups and the row helper may call for a fill at any time, so pointers handed out
    // earlier have to stay valid. The comparison is of addresses, so an equal row at another
    // address would count as a change.
    be->init();
    EXPECT_EQ(std::vector<const obx_howto*>(be->index, be->index + ppc_elf_howto_index_size),
              before);
  }
}

// ---------------------------------------------------------------------------
// Code lookup.

struct mapped_codes {
  uint32_t type;
  // The values of obx_reloc_code_real that must lead to the type. Several codes may share a row,
  // as 2 and 532 both give R_PPC_ADDR32.
  std::vector<uint32_t> codes;
};

// The codes are written as numbers, so renumbering obx_reloc_code_real means changing this table.
// Types 21, 22, 24, 25 and 248 are left out because no code leads to them, although they have rows
// that can be found by number and by name.
const mapped_codes code_map[] = {
    {0, {70}},
    {1, {2, 532}},
    {2, {412}},
    {3, {5, 474}},
    {4, {197, 475}},
    {5, {195}},
    {6, {196}},
    {7, {417}},
    {8, {418}},
    {9, {419}},
    {10, {411}},
    {11, {414}},
    {12, {415}},
    {13, {416}},
    {14, {19, 476}},
    {15, {20, 477}},
    {16, {21}},
    {17, {22}},
    {18, {26}},
    {19, {420}},
    {20, {421}},
    {23, {424}},
    {26, {9}},
    {27, {30}},
    {28, {25}},
    {29, {32, 478}},
    {30, {33}},
    {31, {34}},
    {32, {67}},
    {33, {55, 479}},
    {34, {56, 480}},
    {35, {57}},
    {36, {58}},
    {67, {485}},
    {95, {486}},
    {96, {487}},
    {68, {488}},
    {78, {498}},
    {74, {494, 521}},
    {75, {495, 522}},
    {76, {496}},
    {77, {497}},
    {73, {493}},
    {69, {489, 515}},
    {70, {490, 516}},
    {71, {491}},
    {72, {492}},
    {79, {499}},
    {80, {500}},
    {81, {501}},
    {82, {502}},
    {83, {503}},
    {84, {504}},
    {85, {505}},
    {86, {506}},
    {91, {511}},
    {92, {512}},
    {93, {513}},
    {94, {514}},
    {87, {507}},
    {88, {508}},
    {89, {509}},
    {90, {510}},
    {101, {425}},
    {102, {426}},
    {103, {427}},
    {104, {428}},
    {105, {429}},
    {106, {430}},
    {107, {431}},
    {108, {432}},
    {109, {433}},
    {210, {527}},
    {211, {528}},
    {212, {529}},
    {213, {530}},
    {116, {440}},
    {216, {445}},
    {217, {446}},
    {218, {447}},
    {219, {448}},
    {220, {449}},
    {221, {450}},
    {222, {451}},
    {223, {452}},
    {224, {453}},
    {225, {454}},
    {226, {455}},
    {227, {456}},
    {228, {457}},
    {229, {458}},
    {230, {459}},
    {231, {460}},
    {232, {461}},
    {249, {11}},
    {250, {200}},
    {251, {198}},
    {252, {199}},
    {253, {1129}},
    {254, {1130}},
    {255, {413, 481}},
};

TEST(PpcRelocCodeLookup, EveryCodeOfBothBackEnds) {
  // Turns the map round, from code to type. A code listed under two types would keep the later
  // one, so a code may appear once only.
  std::map<uint32_t, uint32_t> type_of_code;
  for (const mapped_codes& m : code_map)
    for (uint32_t code : m.codes) type_of_code[code] = m.type;

  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    // Runs through the whole range of codes and not just the mapped ones, so a code that gains a
    // row without an entry in code_map fails here.
    for (uint32_t code = 0; code < obx_reloc_code_count; ++code) {
      SCOPED_TRACE(code);
      const obx_howto* got = be->type_lookup(nullptr, static_cast<obx_reloc_code_real>(code));
      auto it = type_of_code.find(code);
      // There are two reasons to expect null: nothing maps the code, or its type is base-relative
      // and the back end is the generic one. Code 527, for example, gives type 210 for AmigaOS and
      // null for the other.
      if (it == type_of_code.end() || (!be->amigaos && base_relative(it->second))) {
        EXPECT_EQ(got, nullptr);
        continue;
      }
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->type, it->second);
      // The lookup has to return the very row the index holds. The index is read after the call,
      // which has filled it by then.
      EXPECT_EQ(got, be->index[it->second]);
    }
    // The first value past the last code, and then the largest 32-bit value, must be turned down
    // by a range check and not used to index a table.
    EXPECT_EQ(be->type_lookup(nullptr, static_cast<obx_reloc_code_real>(obx_reloc_code_count)),
              nullptr);
    EXPECT_EQ(be->type_lookup(nullptr, static_cast<obx_reloc_code_real>(0xffffffffu)), nullptr);
  }
}

// Complements the numeric table above by using the enumerators themselves, so a code whose number
// was right but whose name had moved would show. It concentrates on codes that differ between the
// back ends, have no row in either, or share a row with another code.
TEST(PpcRelocCodeLookup, NamedCases) {
  struct named_case {
    obx_reloc_code_real code;
    const char* amigaos_row;  // null: no row
    const char* generic_row;
  };
  const named_case cases[] = {
      {OBX_RELOC_PPC_AMIGAOS_BREL, "R_PPC_AMIGAOS_BREL", nullptr},
      {OBX_RELOC_PPC_AMIGAOS_BREL_LO, "R_PPC_AMIGAOS_BREL_LO", nullptr},
      {OBX_RELOC_PPC_AMIGAOS_BREL_HI, "R_PPC_AMIGAOS_BREL_HI", nullptr},
      {OBX_RELOC_PPC_AMIGAOS_BREL_HA, "R_PPC_AMIGAOS_BREL_HA", nullptr},
      {OBX_RELOC_PPC_EMB_MRKREF, nullptr, nullptr},
      {OBX_RELOC_PPC_EMB_BIT_FLD, nullptr, nullptr},
      {OBX_RELOC_PPC_MORPHOS_DREL, nullptr, nullptr},
      {OBX_RELOC_PPC_MORPHOS_DREL_LO, nullptr, nullptr},
      {OBX_RELOC_PPC_MORPHOS_DREL_HI, nullptr, nullptr},
      {OBX_RELOC_PPC_MORPHOS_DREL_HA, nullptr, nullptr},
      {OBX_RELOC_PPC64_HIGHER, nullptr, nullptr},
      {OBX_RELOC_PPC64_PLTGOT16_HA, nullptr, nullptr},
      {OBX_RELOC_PPC64_TPREL16_HIGHER, nullptr, nullptr},
      {OBX_RELOC_PPC64_DTPREL16_HIGHESTA, nullptr, nullptr},
      {OBX_RELOC_UNUSED, nullptr, nullptr},
      {OBX_RELOC_CTOR, "R_PPC_ADDR32", "R_PPC_ADDR32"},
      {OBX_RELOC_32, "R_PPC_ADDR32", "R_PPC_ADDR32"},
      {OBX_RELOC_PPC64_TOC16_DS, "R_PPC_TOC16", "R_PPC_TOC16"},
      {OBX_RELOC_PPC_TOC16, "R_PPC_TOC16", "R_PPC_TOC16"},
      {OBX_RELOC_HI16_S, "R_PPC_ADDR16_HA", "R_PPC_ADDR16_HA"},
      {OBX_RELOC_PPC_B26, "R_PPC_REL24", "R_PPC_REL24"},
      {OBX_RELOC_VTABLE_INHERIT, "R_PPC_GNU_VTINHERIT", "R_PPC_GNU_VTINHERIT"},
      {OBX_RELOC_VTABLE_ENTRY, "R_PPC_GNU_VTENTRY", "R_PPC_GNU_VTENTRY"},
      {OBX_RELOC_PPC_DTPMOD, "R_PPC_DTPMOD32", "R_PPC_DTPMOD32"},
      {OBX_RELOC_PPC_VLE_SDAREL_HA16D, "R_PPC_VLE_SDAREL_HA16D", "R_PPC_VLE_SDAREL_HA16D"},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(obx_get_reloc_code_name(c.code));
    for (const backend_view* be : both) {
      SCOPED_TRACE(be->name);
      const char* want = be->amigaos ? c.amigaos_row : c.generic_row;
      const obx_howto* got = be->type_lookup(nullptr, c.code);
      if (want == nullptr) {
        EXPECT_EQ(got, nullptr);
      } else {
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got->name, want);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Name lookup.

TEST(PpcRelocNameLookup, EveryRowByItsNameInAnyCase) {
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    for (size_t i = 0; i < be->row_count; ++i) {
      const obx_howto* row = &be->rows[i];
      SCOPED_TRACE(row->name);
      std::string lower = row->name;
      // The cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF, and plain char may be signed.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Gives names such as "R_ppc_addr32", which match neither the stored spelling nor an
      // all-lower-case one.
      std::string mixed = lower;
      mixed[0] = 'R';
      // The result is compared by address. If two rows had the same name, one of them would fail
      // here, since the lookup can return only one of the two.
      EXPECT_EQ(be->name_lookup(nullptr, row->name), row);
      EXPECT_EQ(be->name_lookup(nullptr, lower.c_str()), row);
      EXPECT_EQ(be->name_lookup(nullptr, mixed.c_str()), row);
    }
  }
}

TEST(PpcRelocNameLookup, UnknownNames) {
  // Shows first that the lookup does find names, so the nulls below mean unknown names and not a
  // lookup that fails throughout.
  const obx_howto* ha = amigaos.name_lookup(nullptr, "r_ppc_addr16_ha");
  ASSERT_NE(ha, nullptr);
  EXPECT_EQ(ha->type, R_PPC_ADDR16_HA);
  EXPECT_NE(amigaos.name_lookup(nullptr, "R_PPC_AMIGAOS_BREL_HA"), nullptr);
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    // The enum has a number for this name but the tables have no row, and the lookup goes by the
    // rows.
    EXPECT_EQ(be->name_lookup(nullptr, "R_PPC_EMB_MRKREF"), nullptr);
    // One letter short of a real name and, next, one letter too long: the match must cover the
    // whole string and not a prefix.
    EXPECT_EQ(be->name_lookup(nullptr, "R_PPC_ADDR16_H"), nullptr);
    EXPECT_EQ(be->name_lookup(nullptr, "R_PPC_ADDR16_HAX"), nullptr);
    // An empty and a null name are both valid questions with the answer null; the null one must
    // not reach a string comparison.
    EXPECT_EQ(be->name_lookup(nullptr, ""), nullptr);
    EXPECT_EQ(be->name_lookup(nullptr, nullptr), nullptr);
  }
  EXPECT_EQ(generic.name_lookup(nullptr, "R_PPC_AMIGAOS_BREL_HA"), nullptr);
  EXPECT_EQ(generic.name_lookup(nullptr, "r_ppc_amigaos_brel"), nullptr);
}

// ---------------------------------------------------------------------------
// A descriptor to apply relocations in: the AmigaOS vector (big-endian)
// with sections that need no ELF data.

struct obx_deleter {
  // Frees the descriptor when the obx_ptr goes. The sections and symbols made on it are held as
  // raw pointers in the tests and must not be used after that.
  void operator()(obx* aobx) const { _obx_delete_obx(aobx); }
};
using obx_ptr = std::unique_ptr<obx, obx_deleter>;

// The copy is made once and lives until the program ends, because make_obx stores its address in
// each descriptor. Only the hook for new sections is replaced; the rest, byte order included,
// stays that of the AmigaOS vector.
const obx_target& test_vector() {
  static const obx_target vec = [] {
    obx_target v = obx_elf32_amigaos_vec;
    v.new_section_hook = _obx_generic_new_section_hook;
    return v;
  }();
  return vec;
}

// Fills in by hand what opening a file would set, so no file has to exist. Tests that need an
// output descriptor, or one as the assembler has it, pass OBX_DIR_WRITE.
obx_ptr make_obx(const char* filename = "ppc.o", obx_direction direction = OBX_DIR_READ) {
  obx_ptr aobx(_obx_new_obx());
  EXPECT_NE(aobx, nullptr);
  aobx->filename = filename;
  aobx->target = &test_vector();
  aobx->direction = direction;
  aobx->format = OBX_FORMAT_OBJECT;
  return aobx;
}

// A section in memory that is its own output section.
obx_section* make_section(obx* aobx, const char* name, uint8_t* buf, obx_size_type size,
                          obx_vma vma = 0, uint32_t flags = SEC_HAS_CONTENTS | SEC_IN_MEMORY) {
  obx_section* sec = obx_make_section_with_flags(aobx, name, flags);
  EXPECT_NE(sec, nullptr);
  // The buffer stays the caller's and has to live as long as the section is used.
  sec->contents = buf;
  sec->size = size;
  sec->vma = vma;
  // Final addresses are worked out through the output section and the output offset. With the
  // section as its own output, a place at offset 2 in a section at 0x1000 is simply 0x1002.
  sec->output_section = sec;
  return sec;
}

// The value is relative to the section. The .data sections here sit at address 0, so the value is
// also the symbol's final address.
obx_symbol* make_symbol(obx* aobx, const char* name, obx_section* sec, obx_vma value) {
  obx_symbol* sym = _obx_generic_make_empty_symbol(aobx);
  EXPECT_NE(sym, nullptr);
  sym->name = name;
  sym->section = sec;
  sym->value = value;
  sym->flags = SYM_GLOBAL;
  return sym;
}

// Fills the index first, because a test may run alone or after one that cleared it. The result is
// null for a number the back end has no row for, as with 210 in the generic one.
const obx_howto* row(const backend_view& be, uint32_t type) {
  be.init();
  return be.index[type];
}

// One relocation into an 8-byte .text at some vma against "x" in .data.
struct rig {
  // The sections point into text and data, and reloc points at sym, so a rig must stay where it
  // was constructed; after a move those pointers would still lead to the old object. The
  // descriptor is declared first so that it exists when the constructor makes its sections and is
  // destroyed last.
  obx_ptr aobx = make_obx();
  uint8_t text[8] = {};
  uint8_t data[4] = {};
  obx_section* text_sec;
  obx_section* data_sec;
  obx_symbol* sym;
  obx_reloc reloc{};

  // The address moves .text alone. The symbol's section stays at 0, so only the place P of a
  // pc-relative relocation changes.
  explicit rig(obx_vma text_vma = 0) {
    text_sec = make_section(aobx.get(), ".text", text, sizeof text, text_vma);
    data_sec = make_section(aobx.get(), ".data", data, sizeof data);
    sym = make_symbol(aobx.get(), "x", data_sec, 0);
  }
  // A null output applies the relocation to the contents; an output descriptor asks for
  // relocatable output, where the entry itself is adjusted instead.
  obx_reloc_result perform(const obx_howto* howto, obx_vma value, obx_size_type address,
                           obx_signed_vma addend = 0, obx* output = nullptr,
                           char** message = nullptr) {
    sym->value = value;
    // The entry is built anew on each call, so nothing an earlier relocation did to its address or
    // addend carries over. It takes the address of the symbol pointer, not the pointer.
    reloc = {&sym, address, addend, howto};
    return obx_perform_relocation(aobx.get(), &reloc, text, text_sec, output, message);
  }
  // Reads big-endian, as the vector is: the bytes 0x12 and 0x35 at offset 2 give 0x1235.
  uint32_t half(size_t at) const { return static_cast<uint32_t>(obx_getb16(text + at)); }
};

// Callers are not required to call ppc_elf_howto_init first, so each of the three lookups has to
// fill the index by itself.
TEST(PpcRelocTable, EveryLookupFillsAnEmptyIndex) {
  obx_ptr aobx = make_obx();
  struct lookup_case {
    const char* what;
    void (*use)(const backend_view& be, obx* aobx);
  };
  const lookup_case lookups[] = {
      {"code", [](const backend_view& be, obx*) {
         EXPECT_NE(be.type_lookup(nullptr, OBX_RELOC_16), nullptr);
       }},
      {"name", [](const backend_view& be, obx*) {
         EXPECT_NE(be.name_lookup(nullptr, "R_PPC_REL24"), nullptr);
       }},
      {"entry", [](const backend_view& be, obx* aobx) {
         obx_reloc reloc{};
         // 0x10a is symbol 1 with type 0x0a, that is 10, R_PPC_REL24.
         elf_internal_reloc rela = {0, 0x10a, 0};
         be.info_to_howto(aobx, &reloc, &rela);
         ASSERT_NE(reloc.howto, nullptr);
         EXPECT_EQ(reloc.howto->type, R_PPC_REL24);
       }},
  };
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    for (const lookup_case& l : lookups) {
      SCOPED_TRACE(l.what);
      const obx_howto** index = be->index;
      // Returns the index to its state at program start. The lookup must notice this from the
      // index itself: a separate flag saying it was filled once would still be set and leave the
      // slots null.
      std::fill(index, index + ppc_elf_howto_index_size, nullptr);
      l.use(*be, aobx.get());
      // Neither slot belongs to a row the three lookups asked for, so both being set, one near the
      // start and one at the very end, shows a complete fill and not just one slot.
      EXPECT_NE(index[R_PPC_ADDR32], nullptr);
      EXPECT_NE(index[R_PPC_TOC16], nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// The high-adjusted carry, applied by the reader's road.

TEST(PpcRelocHighAdjust, UpperHalvesOfValues) {
  struct half_case {
    uint32_t type;
    obx_vma value;
    obx_signed_vma addend;
    // The 16-bit value expected in the contents after the relocation.
    uint32_t field;
  };
  // The low half is added as a signed number by the instruction that uses it, so the high-adjusted
  // half is (value + addend + 0x8000) >> 16. For 0x12348000 that is 0x12350000 >> 16 = 0x1235, and
  // 0x1235 << 16 plus the low half 0x8000 taken as -0x8000 gives 0x12348000 again. With 0x12347fff
  // the sum stays below 0x12350000 and the field is 0x1234.
  const half_case cases[] = {
      {R_PPC_ADDR16_HA, 0x12348000, 0, 0x1235},
      {R_PPC_ADDR16_HI, 0x12348000, 0, 0x1234},
      {R_PPC_ADDR16_LO, 0x12348000, 0, 0x8000},
      {R_PPC_ADDR16_HA, 0x12347fff, 0, 0x1234},
      {R_PPC_ADDR16_HA, 0x12340000, 0x8000, 0x1235},  // the addend counts
      {R_PPC_ADDR16_HA, 0x12348000, -1, 0x1234},
      {R_PPC_ADDR16_HA, 0xffff8000, 0, 0x0000},       // wraps round to zero
      {R_PPC_ADDR16_HA, 0x0000ffff, 0, 0x0001},
      {R_PPC_GOT16_HA, 0x00018000, 0, 0x0002},
      {R_PPC_PLT16_HA, 0x7fff8000, 0, 0x8000},
      {R_PPC_SECTOFF_HA, 0x00008000, 0, 0x0001},
      {R_PPC_EMB_NADDR16_HA, 0xabcd9000, 0, 0xabce},
  };
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    for (const half_case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.type << " " << std::hex << c.value);
      // A new rig per case starts with zeroed contents, so a field left over from the case before
      // cannot pass for a result.
      rig t;
      EXPECT_EQ(t.perform(row(*be, c.type), c.value, 2, c.addend), obx_reloc_ok);
      EXPECT_EQ(t.half(2), c.field);
      // The reader leaves the cached entry as it was.
      EXPECT_EQ(t.reloc.addend, c.addend);
      EXPECT_EQ(t.reloc.address, 2u);
    }
  }
  // The base-relative high-adjusted row exists in the AmigaOS back end only.
  rig b;
  // 0x00128000 + 0x8000 = 0x00130000, so the upper half is 0x13.
  EXPECT_EQ(b.perform(row(amigaos, R_PPC_AMIGAOS_BREL_HA), 0x00128000, 6), obx_reloc_ok);
  EXPECT_EQ(b.half(6), 0x0013u);
}

// A reader may keep its entries and apply them again, so the carry must not stay in the addend. If
// 0x10000 were left there, the second run would work on 0x12358010 and give 0x1236 instead of
// 0x1235.
TEST(PpcRelocHighAdjust, ApplyingTwiceGivesTheSameField) {
  rig t;
  EXPECT_EQ(t.perform(row(amigaos, R_PPC_ADDR16_HA), 0x12348000, 2, 0x10), obx_reloc_ok);
  EXPECT_EQ(t.half(2), 0x1235u);
  // Clears the first result, so that the second check cannot be met by old bytes.
  std::memset(t.text, 0, sizeof t.text);
  // Calls the library directly, because rig::perform would build a fresh entry and hide a changed
  // addend.
  EXPECT_EQ(obx_perform_relocation(t.aobx.get(), &t.reloc, t.text, t.text_sec, nullptr, nullptr),
            obx_reloc_ok);
  EXPECT_EQ(t.half(2), 0x1235u);
  EXPECT_EQ(t.reloc.addend, 0x10);
}

// The carry belongs to S + A - P with the whole place, section address
// included, as the generic code then computes it.
TEST(PpcRelocHighAdjust, PcRelativeCarryCountsTheWholePlace) {
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    struct pc_case {
      obx_vma text_vma;
      // The symbol's address S; the addend A is left at 0 in these cases, so S - P is the value
      // that gets split.
      obx_vma value;
      obx_size_type address;
      uint32_t ha, hi, lo;
    };
    const pc_case cases[] = {
        // 0x12348800 - 0x1000 = 0x12347800: no carry, although the value
        // less the offset alone has bit 15 set.
        {0x1000, 0x12348800, 0, 0x1234, 0x1234, 0x7800},
        // 0x12349000 - 0x1002 = 0x12347ffe.
        {0x1000, 0x12349000, 2, 0x1234, 0x1234, 0x7ffe},
        // 0x12348000 - 0x0 - 2 = 0x12347ffe.
        {0, 0x12348000, 2, 0x1234, 0x1234, 0x7ffe},
        // 0x12348004 - 0x4 = 0x12348000.
        {0, 0x12348004, 4, 0x1235, 0x1234, 0x8000},
    };
    for (const pc_case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.text_vma << " " << c.value);
      rig t(c.text_vma);
      // The three relocations write the same two bytes one after another. Their mask is 0xffff and
      // nothing is taken from the contents, so each result replaces the one before and the order
      // does not matter.
      EXPECT_EQ(t.perform(row(*be, R_PPC_REL16_HA), c.value, c.address), obx_reloc_ok);
      EXPECT_EQ(t.half(c.address), c.ha);
      EXPECT_EQ(t.perform(row(*be, R_PPC_REL16_HI), c.value, c.address), obx_reloc_ok);
      EXPECT_EQ(t.half(c.address), c.hi);
      EXPECT_EQ(t.perform(row(*be, R_PPC_REL16_LO), c.value, c.address), obx_reloc_ok);
      EXPECT_EQ(t.half(c.address), c.lo);
    }
  }
}

TEST(PpcRelocHighAdjust, CommonSymbolsGiveNoValue) {
  rig t;
  // The value 0x8000 is chosen to show up if it were counted: 0x12340000 + 0x8000 would carry and
  // give 0x1235, while the addend alone gives 0x1234.
  obx_symbol* common = make_symbol(t.aobx.get(), "c", obx_com_section_ptr, 0x8000);
  t.reloc = {&common, 2, 0x12340000, row(amigaos, R_PPC_ADDR16_HA)};
  EXPECT_EQ(obx_perform_relocation(t.aobx.get(), &t.reloc, t.text, t.text_sec, nullptr, nullptr),
            obx_reloc_ok);
  EXPECT_EQ(t.half(2), 0x1234u);
}

TEST(PpcRelocHighAdjust, PlaceOutsideTheSection) {
  // The field is two bytes in a section of eight. At 7 only one byte is left, at 8 none, and at
  // the largest offset adding the field size wraps round to 1, so a check of the form address + 2
  // <= size would let it through.
  for (obx_size_type address : {obx_size_type{7}, obx_size_type{8}, ~obx_size_type{0}}) {
    SCOPED_TRACE(address);
    rig t;
    // Filling with a pattern makes a write show even if it stores zero.
    std::memset(t.text, 0xaa, sizeof t.text);
    EXPECT_EQ(t.perform(row(amigaos, R_PPC_ADDR16_HA), 0x12348000, address),
              obx_reloc_outofrange);
    for (uint8_t b : t.text) EXPECT_EQ(b, 0xaa);
    // A refused relocation must not leave a carry in the entry either.
    EXPECT_EQ(t.reloc.addend, 0);
  }
  // The last two bytes are still inside.
  rig t;
  EXPECT_EQ(t.perform(row(amigaos, R_PPC_ADDR16_HA), 0x12348000, 6), obx_reloc_ok);
  EXPECT_EQ(t.half(6), 0x1235u);
}

// For relocatable output a later link computes the value, so the carry must not be applied yet;
// only the offset of the section in its output is added to the address. The special function is
// called directly here, without the library call in front of it.
TEST(PpcRelocHighAdjust, RelocatableOutputOnlyMovesThePlace) {
  obx_ptr out = make_obx("out.o", OBX_DIR_WRITE);
  rig t;
  t.text_sec->output_offset = 0x40;
  t.sym->value = 0x12348000;
  t.reloc = {&t.sym, 2, 0x10, row(amigaos, R_PPC_ADDR16_HA)};
  EXPECT_EQ(amigaos.high_adjust(t.aobx.get(), &t.reloc, t.sym, t.text, t.text_sec, out.get(),
                                nullptr),
            obx_reloc_ok);
  // The old offset 2 plus the output offset 0x40.
  EXPECT_EQ(t.reloc.address, 0x42u);
  EXPECT_EQ(t.reloc.addend, 0x10);
  // The contents stay zero, as the addend of a RELA relocation belongs in the entry.
  EXPECT_EQ(t.half(2), 0u);
}

TEST(PpcRelocHighAdjust, AssemblersRoadKeepsTheAddend) {
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    obx_ptr aobx = make_obx("as.o", OBX_DIR_WRITE);
    uint8_t text[8] = {};
    obx_section* sec = make_section(aobx.get(), ".text", text, sizeof text);
    sec->output_offset = 0x20;
    // The section has neither buffer nor size: it only gives the symbol a place, and its contents
    // are not read.
    obx_section* data = make_section(aobx.get(), ".data", nullptr, 0);
    obx_symbol* sym = make_symbol(aobx.get(), "x", data, 0x8000);
    obx_reloc reloc = {&sym, 6, 0x8000, row(*be, R_PPC_ADDR16_HA)};
    // The buffer passed starts at offset 4 of the section, so the entry's address 6 is the byte
    // text[6] and not text[4 + 6].
    EXPECT_EQ(obx_install_relocation(aobx.get(), &reloc, text + 4, 4, sec, nullptr),
              obx_reloc_ok);
    // 6 + 0x20. The symbol's value 0x8000 and the addend 0x8000 together would give an upper half
    // of 1, but neither the addend nor the bytes may show it at this stage.
    EXPECT_EQ(reloc.address, 0x26u);
    EXPECT_EQ(reloc.addend, 0x8000);
    for (uint8_t b : text) EXPECT_EQ(b, 0);
  }
}

// ---------------------------------------------------------------------------
// Thread-local storage outside a link.

TEST(PpcRelocUnhandled, EveryTlsValueRowIsRefused) {
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    // Collects the refused types from the rows themselves, to be compared as a set at the end. A
    // TLS row wrongly given another function would be skipped by the loop but missing from the
    // set.
    std::set<uint32_t> refused;
    for (size_t i = 0; i < be->row_count; ++i) {
      const obx_howto* howto = &be->rows[i];
      if (howto->special_function != be->unhandled) continue;
      refused.insert(howto->type);
      SCOPED_TRACE(howto->name);
      rig t;
      std::memset(t.text, 0x5a, sizeof t.text);
      char* message = nullptr;
      EXPECT_EQ(t.perform(howto, 0x1234, 0, 0, nullptr, &message), obx_reloc_dangerous);
      // The text is read just below, so a null message has to end the test here.
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(std::string(message), std::string("generic linker can't handle ") + howto->name);
      for (uint8_t b : t.text) EXPECT_EQ(b, 0x5a);
      // Without a message pointer the answer is the same.
      EXPECT_EQ(t.perform(howto, 0x1234, 0, 0, nullptr, nullptr), obx_reloc_dangerous);
    }
    std::set<uint32_t> tls_values;
    // These are the 27 types that need a thread-local value. R_PPC_TLS, R_PPC_TLSGD and
    // R_PPC_TLSLD, numbers 67, 95 and 96, are not among them: their mask is 0, so they change no
    // bytes, and they use the generic function.
    for (uint32_t n = 68; n <= 94; ++n) tls_values.insert(n);
    EXPECT_EQ(refused, tls_values);
  }
}

// The refusal concerns applying a value. With an output descriptor nothing is computed, so the
// same rows must be passed on to the next link without an error.
TEST(PpcRelocUnhandled, RelocatableOutputGoesTheGenericWay) {
  obx_ptr out = make_obx("out.o", OBX_DIR_WRITE);
  rig t;
  t.text_sec->output_offset = 0x100;
  const obx_howto* tprel = row(generic, R_PPC_TPREL16);
  EXPECT_EQ(t.perform(tprel, 0x1234, 2, 8, out.get()), obx_reloc_ok);
  // 2 + 0x100.
  EXPECT_EQ(t.reloc.address, 0x102u);
  EXPECT_EQ(t.half(2), 0u);

  // A section symbol is left to the generic code, which keeps a RELA
  // relocation in its addend.
  rig s;
  // Marks the symbol as one that stands for its section; with the plain global symbol of the first
  // half the generic code takes another way.
  s.sym->flags |= SYM_SECTION_SYM;
  s.text_sec->output_offset = 0x100;
  EXPECT_EQ(s.perform(tprel, 0x1234, 2, 8, out.get()), obx_reloc_ok);
  EXPECT_EQ(s.reloc.address, 0x102u);
  // The symbol's value moves into the addend, 0x1234 + 8 = 0x123c, and not into the contents.
  EXPECT_EQ(s.reloc.addend, 0x1234 + 8);
}

// ---------------------------------------------------------------------------
// Relocation entries read from a file.

struct report {
  std::string format;
  // Copied from the descriptor, so a report can be read after the descriptor is gone. It stays
  // empty if the format does not begin with "%B".
  std::string file;
  // Stays -1 when the format has no "%d"; real relocation types lie between 0 and 255.
  int number = -1;
};
// A global, because the error handler is a plain function and gets no pointer through which a test
// could pass its own list.
std::vector<report> reports;

// Stands in for the library's error handler. It keeps the format unexpanded and reads the
// arguments in the order of the format: the descriptor for "%B" and then the int for "%d". Other
// formats are recorded without touching their arguments, whose types it could not know.
void capture(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  report r;
  r.format = fmt;
  if (std::strncmp(fmt, "%B", 2) == 0) {
    r.file = va_arg(ap, obx*)->filename;
    if (std::strstr(fmt, "%d") != nullptr) r.number = va_arg(ap, int);
  }
  va_end(ap);
  reports.push_back(r);
}

class PpcRelocInfoToHowto : public testing::Test {
 protected:
  void SetUp() override {
    // The handler and the last error belong to the whole process. The old handler is kept and put
    // back in TearDown, so that other tests do not write into reports.
    old_ = obx_set_error_handler(capture);
    reports.clear();
    obx_set_error(obx_error_no_error);
  }
  void TearDown() override { obx_set_error_handler(old_); }
  obx_error_handler_type old_ = nullptr;
};

TEST_F(PpcRelocInfoToHowto, TypeFromTheLowByte) {
  obx_ptr aobx = make_obx("in.o");
  struct info_case {
    uint64_t r_info;
    uint32_t type;
  };
  // The symbol number sits above the low eight bits and must not disturb the type: 0xfffffff8 has
  // the low byte 0xf8, which is 248, and 0x1e8 has 0xe8, which is 232.
  const info_case cases[] = {
      {0x1ff, R_PPC_TOC16},          // symbol 1, type 255
      {0x0106, R_PPC_ADDR16_HA},
      {0x00ffff0a, R_PPC_REL24},
      {0x0, R_PPC_NONE},
      {0xfffffff8, R_PPC_IRELATIVE},
      {0x1234567800000145, R_PPC_TPREL16},  // only the low byte is the type
      {0x1e8, R_PPC_VLE_SDAREL_HA16D},
  };
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    for (const info_case& c : cases) {
      SCOPED_TRACE(c.r_info);
      obx_reloc reloc{};
      elf_internal_reloc rela = {0, c.r_info, 0};
      be->info_to_howto(aobx.get(), &reloc, &rela);
      ASSERT_NE(reloc.howto, nullptr);
      EXPECT_EQ(reloc.howto->type, c.type);
      // Must be the row of this back end, since the other one has an equal row at another address.
      EXPECT_EQ(reloc.howto, be->index[c.type]);
    }
  }
  // Valid types, R_PPC_NONE included, are found without a report and without touching the last
  // error.
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(obx_get_error(), obx_error_no_error);
}

TEST_F(PpcRelocInfoToHowto, InvalidTypesBecomeNone) {
  obx_ptr aobx = make_obx("bad.o");
  struct invalid_case {
    uint64_t r_info;
    bool amigaos_knows_it;
  };
  // Mostly the edges of the gaps between the rows, such as 37 and 66 or 233 and 247. 0x0273 has
  // the low byte 115, which the enum names but no row covers. 0x1d2 and 0x1d5 are 210 and 213,
  // valid for AmigaOS and invalid for the generic back end.
  const invalid_case cases[] = {
      {110, false}, {0x0273, false}, {0x2f, false}, {37, false}, {66, false}, {97, false},
      {100, false}, {117, false},    {209, false},  {214, false}, {233, false}, {247, false},
      {0x1d2, true}, {0x1d5, true},
  };
  for (const backend_view* be : both) {
    SCOPED_TRACE(be->name);
    for (const invalid_case& c : cases) {
      SCOPED_TRACE(c.r_info);
      // Reports and the last error are cleared for each case, so the count of one report and the
      // error code belong to this entry alone.
      reports.clear();
      obx_set_error(obx_error_no_error);
      obx_reloc reloc{};
      elf_internal_reloc rela = {0x10, c.r_info, 4};
      be->info_to_howto(aobx.get(), &reloc, &rela);
      ASSERT_NE(reloc.howto, nullptr);
      const uint32_t type = static_cast<uint32_t>(c.r_info & 0xff);
      if (be->amigaos && c.amigaos_knows_it) {
        EXPECT_EQ(reloc.howto->type, type);
        EXPECT_TRUE(reports.empty());
        continue;
      }
      // The entry gets the R_PPC_NONE row instead of a null pointer, so code that walks the
      // entries afterwards can still read a howto. The function returns nothing; the failure shows
      // in the report and the last error.
      EXPECT_EQ(reloc.howto, be->index[R_PPC_NONE]);
      EXPECT_STREQ(reloc.howto->name, "R_PPC_NONE");
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].format, "%B: invalid relocation type %d");
      EXPECT_EQ(reports[0].file, "bad.o");
      // The number reported is the type alone and not the whole info word: 0x0273 is reported as
      // 115.
      EXPECT_EQ(reports[0].number, static_cast<int>(type));
      EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    }
  }
}

// ---------------------------------------------------------------------------
// Against LLVM's assembler and reader.

struct scratch_dir {
  // Empty if the directory could not be made; the tests check this before they write into it.
  std::filesystem::path path;
  scratch_dir() {
    // mkdtemp replaces the six X at the end in place, so it needs a writable string.
    std::string templ = (std::filesystem::temp_directory_path() / "ppc-relocs-XXXXXX").string();
    if (mkdtemp(templ.data()) != nullptr) path = templ;
  }
  ~scratch_dir() {
    if (!path.empty()) {
      // The overload with an error code does not throw, and a destructor must not let an exception
      // out.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

// Returns true only if the command could be started and ended with status 0. Output is appended,
// so a caller that uses the string again clears it first. The pipe carries standard output alone;
// commands whose errors should be shown add "2>&1".
bool run(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
  // The loop has read to the end of the output by now, so the command is not cut off while still
  // writing.
  return pclose(pipe) == 0;
}

// The stream is a temporary and is closed at the end of the statement, so the file is complete
// before a tool reads it.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

struct readelf_reloc {
  uint32_t info_type;  // the low byte of the Info column
  std::string name;    // "Unknown" for the numbers LLVM has no name for
  std::string symbol;
};

// The entries of every relocation section that llvm-readelf -r prints.
std::vector<readelf_reloc> read_relocs(const std::filesystem::path& object) {
  std::string out;
  EXPECT_TRUE(run(std::string(LLVM_BIN) + "/llvm-readelf -r " + object.string(), &out)) << out;
  std::vector<readelf_reloc> relocs;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string offset, info, type, value, symbol;
    // An entry needs five fields. One printed without a symbol has fewer and is dropped, which is
    // why the callers compare the number of entries with what they expect.
    if (!(fields >> offset >> info >> type >> value >> symbol)) continue;
    // Headings can have five words too. They are told apart by the first two fields, which in a
    // 32-bit entry are eight lower-case hex digits each.
    if (offset.size() != 8 || info.size() != 8 ||
        offset.find_first_not_of("0123456789abcdef") != std::string::npos ||
        info.find_first_not_of("0123456789abcdef") != std::string::npos)
      continue;
    relocs.push_back({static_cast<uint32_t>(std::stoul(info, nullptr, 16) & 0xff), type, symbol});
  }
  return relocs;
}

// The tests assert this instead of skipping, so a missing tool counts as a failure.
bool llvm_tools_present() {
  return std::filesystem::exists(std::string(LLVM_BIN) + "/llvm-mc") &&
         std::filesystem::exists(std::string(LLVM_BIN) + "/llvm-readelf") &&
         std::filesystem::exists(std::string(LLVM_BIN) + "/yaml2obj");
}

// The numbers LLVM prints no name for: the embedded, base-relative and
// variable-length-encoding types, the two virtual-table marks and the TOC
// entry.
bool llvm_lacks_name(uint32_t type) {
  // Leaves the numbers 0 to 36, 67 to 96 and 248 to 252 as the ones LLVM is expected to name, out
  // of those that have a row.
  return (type >= 101 && type <= 116) || (type >= 210 && type <= 232) || type >= 253;
}

TEST(PpcRelocLlvm, OperandSuffixesGiveTheseTypes) {
  ASSERT_TRUE(llvm_tools_present()) << "the LLVM tools are missing";
  scratch_dir dir;
  ASSERT_FALSE(dir.path.empty());
  struct suffix_case {
    const char* line;
    uint32_t type;
  };
  // Each line gives exactly one relocation, and the i-th entry read back is compared with the i-th
  // line. The symbols x, f and t are not defined in the source, so the assembler cannot resolve
  // them and has to leave relocations. The lines with .Lp take the difference to a label in the
  // same section, which comes out as a pc-relative type.
  const suffix_case cases[] = {
      {"lis 3, x@ha", R_PPC_ADDR16_HA},
      {"addi 3, 3, x@l", R_PPC_ADDR16_LO},
      {"lis 3, x@h", R_PPC_ADDR16_HI},
      {"li 3, x", R_PPC_ADDR16},
      {"lwz 3, x@got(30)", R_PPC_GOT16},
      {"lwz 3, x@got@l(30)", R_PPC_GOT16_LO},
      {"lwz 3, x@got@h(30)", R_PPC_GOT16_HI},
      {"lwz 3, x@got@ha(30)", R_PPC_GOT16_HA},
      {"bl f@plt", R_PPC_PLTREL24},
      {"bl f", R_PPC_REL24},
      {"bc 4, 0, f", R_PPC_REL14},
      {"addis 3, 2, t@tprel@ha", R_PPC_TPREL16_HA},
      {"addi 3, 3, t@tprel@l", R_PPC_TPREL16_LO},
      {"addis 3, 2, t@tprel@h", R_PPC_TPREL16_HI},
      {"addi 3, 3, t@tprel", R_PPC_TPREL16},
      {"addi 3, 3, t@dtprel", R_PPC_DTPREL16},
      {"addi 3, 3, t@dtprel@l", R_PPC_DTPREL16_LO},
      {"addi 3, 3, t@dtprel@h", R_PPC_DTPREL16_HI},
      {"addi 3, 3, t@dtprel@ha", R_PPC_DTPREL16_HA},
      {"addi 3, 3, t@got@tlsgd", R_PPC_GOT_TLSGD16},
      {"addi 3, 3, t@got@tlsgd@l", R_PPC_GOT_TLSGD16_LO},
      {"addi 3, 3, t@got@tlsgd@h", R_PPC_GOT_TLSGD16_HI},
      {"addi 3, 3, t@got@tlsgd@ha", R_PPC_GOT_TLSGD16_HA},
      {"addi 3, 3, t@got@tlsld", R_PPC_GOT_TLSLD16},
      {"addi 3, 3, t@got@tlsld@l", R_PPC_GOT_TLSLD16_LO},
      {"addi 3, 3, t@got@tlsld@h", R_PPC_GOT_TLSLD16_HI},
      {"addi 3, 3, t@got@tlsld@ha", R_PPC_GOT_TLSLD16_HA},
      {"addi 3, 3, t@got@tprel", R_PPC_GOT_TPREL16},
      {"addi 3, 3, t@got@tprel@l", R_PPC_GOT_TPREL16_LO},
      {"addi 3, 3, t@got@tprel@h", R_PPC_GOT_TPREL16_HI},
      {"addi 3, 3, t@got@tprel@ha", R_PPC_GOT_TPREL16_HA},
      {"addi 3, 3, t@got@dtprel", R_PPC_GOT_DTPREL16},
      {"addi 3, 3, t@got@dtprel@l", R_PPC_GOT_DTPREL16_LO},
      {"addi 3, 3, t@got@dtprel@h", R_PPC_GOT_DTPREL16_HI},
      {"addi 3, 3, t@got@dtprel@ha", R_PPC_GOT_DTPREL16_HA},
      {"add 3, 3, t@tls", R_PPC_TLS},
      {".Lp: addis 3, 3, (x-.Lp)@ha", R_PPC_REL16_HA},
      {"addi 3, 3, (x-.Lp)@l", R_PPC_REL16_LO},
      {"addis 3, 3, (x-.Lp)@h", R_PPC_REL16_HI},
      {".long x", R_PPC_ADDR32},
      {".short x", R_PPC_ADDR16},
      {".long x-.", R_PPC_REL32},
  };
  std::string source = ".text\n";
  for (const suffix_case& c : cases) source += std::string(" ") + c.line + "\n";
  write_file(dir.path / "s.s", source);
  std::string out;
  ASSERT_TRUE(run(std::string(LLVM_BIN) + "/llvm-mc -triple=powerpc-unknown-linux-gnu "
                      "-filetype=obj " + (dir.path / "s.s").string() + " -o " +
                      (dir.path / "s.o").string() + " 2>&1",
                  &out))
      << out;
  const std::vector<readelf_reloc> relocs = read_relocs(dir.path / "s.o");
  // A line that gave no relocation, or two, would shift the entries after it, so the count has to
  // be right before the pairs are compared.
  ASSERT_EQ(relocs.size(), std::size(cases));
  for (size_t i = 0; i < relocs.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    EXPECT_EQ(relocs[i].info_type, cases[i].type);
    for (const backend_view* be : both) {
      SCOPED_TRACE(be->name);
      const obx_howto* howto = row(*be, relocs[i].info_type);
      ASSERT_NE(howto, nullptr);
      // Both back ends are checked, which works because no base-relative type is in the list.
      EXPECT_EQ(relocs[i].name, howto->name);
      EXPECT_EQ(be->name_lookup(nullptr, relocs[i].name.c_str()), howto);
    }
  }
}

// One relocation of every AmigaOS row: LLVM's reader names each number as
// the row does, or knows no name for it; LLVM's assembler takes every name
// it knows to the row's number.
TEST(PpcRelocLlvm, EveryRowsNumberAndName) {
  ASSERT_TRUE(llvm_tools_present()) << "the LLVM tools are missing";
  scratch_dir dir;
  ASSERT_FALSE(dir.path.empty());

  // The object is described in YAML because the assembler has no syntax or name for many of these
  // types, while here a type can be given as a plain number.
  std::string yaml =
      "--- !ELF\n"
      "FileHeader:\n"
      "  Class: ELFCLASS32\n"
      "  Data: ELFDATA2MSB\n"
      "  Type: ET_REL\n"
      "  Machine: EM_PPC\n"
      "Sections:\n"
      "  - Name: .text\n"
      "    Type: SHT_PROGBITS\n"
      "    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n"
      "    Size: 512\n"
      "  - Name: .rela.text\n"
      "    Type: SHT_RELA\n"
      "    Info: .text\n"
      "    Relocations:\n";
  // Entry i stands at offset 4 * i in the order of the rows, so position i in the output belongs
  // to row i. The last offset is 4 * 105 = 420, inside the 512 bytes of .text.
  for (size_t i = 0; i < amigaos.row_count; ++i)
    yaml += "      - Offset: " + std::to_string(4 * i) + "\n        Symbol: x\n        Type: " +
            std::to_string(amigaos.rows[i].type) + "\n";
  yaml +=
      "Symbols:\n"
      "  - Name: x\n"
      "    Binding: STB_GLOBAL\n";
  write_file(dir.path / "all.yaml", yaml);
  std::string out;
  ASSERT_TRUE(run(std::string(LLVM_BIN) + "/yaml2obj " + (dir.path / "all.yaml").string() +
                      " -o " + (dir.path / "all.o").string() + " 2>&1",
                  &out))
      << out;
  const std::vector<readelf_reloc> relocs = read_relocs(dir.path / "all.o");
  ASSERT_EQ(relocs.size(), amigaos.row_count);

  std::string directives = ".text\n .globl x\n";
  std::vector<const obx_howto*> named;
  for (size_t i = 0; i < relocs.size(); ++i) {
    const obx_howto& howto = amigaos.rows[i];
    SCOPED_TRACE(howto.name);
    EXPECT_EQ(relocs[i].info_type, howto.type);
    EXPECT_EQ(relocs[i].symbol, "x");
    if (relocs[i].name == "Unknown") {
      // Together with the opposite check below, this fails both when LLVM lacks a name it should
      // have and when it has one that llvm_lacks_name denies.
      EXPECT_TRUE(llvm_lacks_name(howto.type));
      continue;
    }
    EXPECT_FALSE(llvm_lacks_name(howto.type));
    EXPECT_EQ(relocs[i].name, howto.name);
    // Keeps the rows in the order of the directives, since the rows without a name are skipped and
    // the index i no longer fits.
    named.push_back(&howto);
    // No bytes come between the directives, so these relocations share offset 0, and the
    // comparison below relies on their coming out in source order.
    directives += std::string(" .reloc ., ") + howto.name + ", x\n";
  }
  // Gives the section an instruction at offset 0 for the relocations to refer to.
  directives += " nop\n";
  // The 37 types 0 to 36, the 30 types 67 to 96 and the 5 types 248 to 252, 72 in all. The count
  // catches a reader that prints "Unknown" for more rows than expected.
  EXPECT_EQ(named.size(), 37u + 30u + 5u);

  write_file(dir.path / "r.s", directives);
  // run appends, so without this the messages of yaml2obj would be mixed with those of the
  // assembler.
  out.clear();
  ASSERT_TRUE(run(std::string(LLVM_BIN) + "/llvm-mc -triple=powerpc-unknown-linux-gnu "
                      "-filetype=obj " + (dir.path / "r.s").string() + " -o " +
                      (dir.path / "r.o").string() + " 2>&1",
                  &out))
      << out;
  const std::vector<readelf_reloc> assembled = read_relocs(dir.path / "r.o");
  ASSERT_EQ(assembled.size(), named.size());
  for (size_t i = 0; i < assembled.size(); ++i) {
    SCOPED_TRACE(named[i]->name);
    // Closes the circle: the row's name went into the assembler, and the number that came out has
    // to be the row's own.
    EXPECT_EQ(assembled[i].info_type, named[i]->type);
    EXPECT_EQ(assembled[i].name, named[i]->name);
  }
}

}  // namespace
