// Checks of the VLE opcode table: segment order and inventory, the 16-bit and
// 32-bit conventions, structural soundness, and instruction words worked out
// from the VLE programming environment for every form and every segment
// (LLVM has no VLE, so there is no outside assembler to ask).

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "opcodes/ppc-test-inventory.h"
#include "opcodes/ppc-test-support.h"
#include "opcodes/ppc.h"

namespace {

using ppc_test::vle_segment;

// The inventory's mnemonics of each segment, in table order.
std::map<unsigned, std::vector<std::string>> inventory_by_segment() {
  std::map<unsigned, std::vector<std::string>> segments;
  // Group keys must be unique, since the assignment replaces the list of an earlier group with the
  // same key instead of extending it. The names of a group stay in table order, which the
  // comparison below depends on.
  for (const ppc_test::group_inventory& group : ppc_test::vle_inventory)
    segments[group.key] = ppc_test::expand(group.names);
  return segments;
}

// Collects the table's names by segment while checking that segment keys never decrease, then
// compares the lists with the inventory. Because the lists are filled in table order, a row moved
// within its segment fails too, not just a missing or renamed one.
TEST(VleOpc, SegmentsAndMnemonicsFollowTheInventory) {
  // The total is fixed by hand, so adding or removing a row means changing this number together
  // with the inventory.
  ASSERT_EQ(vle_num_opcodes, 195);
  std::map<unsigned, std::vector<std::string>> seen;
  unsigned last = 0;
  for (int i = 0; i < vle_num_opcodes; ++i) {
    const powerpc_opcode& row = vle_opcodes[i];
    // Equal keys are fine, as a segment holds several rows; only a step back to a lower key fails.
    // The start value 0 lets the first row pass whatever its segment.
    ASSERT_GE(vle_segment(row), last) << row.name << " breaks the segment order";
    last = vle_segment(row);
    seen[vle_segment(row)].push_back(row.name);
  }
  const auto inventory = inventory_by_segment();
  // Indexing with seen[seg] adds an empty list for a segment the table lacks, so a missing segment
  // shows up here as a list mismatch.
  for (const auto& [seg, names] : inventory) EXPECT_EQ(seen[seg], names) << "segment " << seg;
  // After the loop above, seen holds every inventory key, so the sizes can differ only when the
  // table has a segment the inventory does not know.
  EXPECT_EQ(seen.size(), inventory.size());
}

TEST(VleOpc, RowsAreStructurallySound) {
  std::set<std::string> names;
  for (int i = 0; i < vle_num_opcodes; ++i) {
    const powerpc_opcode& row = vle_opcodes[i];
    // Matching compares a word under the mask with the opcode, so an opcode bit outside the mask
    // would make the row impossible to match.
    EXPECT_EQ(row.opcode & ~row.mask, 0u) << row.name;
    // Equality, not a bit test: a row that carries any further flag beside cpu_vle fails as well.
    EXPECT_EQ(row.flags, cpu_vle) << row.name;
    EXPECT_EQ(row.deprecated, 0u) << row.name;
    // insert reports false in second when the name is already there. The other tests count on
    // this, as they demand exactly one row for each mnemonic they look up.
    EXPECT_TRUE(names.insert(row.name).second) << "second row of " << row.name;
    // With a start position of 0, rfind can match only at the front of the name, which makes the
    // test below a prefix test.
    const std::string name = row.name;
    // se_ instructions are 16 bits, e_ and the SPR mnemonic 32 bits.
    if (name.rfind("se_", 0) == 0) {
      EXPECT_LE(row.mask, 0xffffu) << name;
      // The top four bits of a 16-bit instruction must all be fixed. The mask of se_lwz, 0xf000,
      // fixes just these and leaves twelve bits to the operands.
      EXPECT_EQ(row.mask & 0xf000, 0xf000u) << name << " leaves the opcode open";
    } else {
      EXPECT_GT(row.mask, 0xffffu) << name;
      // Masks are 64 bits wide, so the upper half has to be checked separately to prove that the
      // row describes a 32-bit word.
      EXPECT_EQ(row.mask >> 32, 0u) << name;
      // The six leading bits are the primary opcode of a 32-bit instruction and may not be left to
      // an operand.
      EXPECT_EQ(row.mask & 0xfc000000u, 0xfc000000u) << name;
    }
    for (const std::string& problem : insn_validate_row(row)) ADD_FAILURE() << problem;
  }
  // The names gathered above are reused here: a mnemonic may belong to one of the two tables, not
  // to both.
  for (int i = 0; i < powerpc_num_opcodes; ++i)
    EXPECT_EQ(names.count(powerpc_opcodes[i].name), 0u) << powerpc_opcodes[i].name << " is in both tables";
}

// Rows whose every column is fixed in advance.
TEST(VleOpc, ReferenceRows) {
  struct Ref {
    const char* name;
    uint64_t opcode, mask;
    // Compared number by number and in order, so renumbering an operand fails here even if the
    // encoded words stay the same.
    std::vector<uint8_t> operands;
  };
  const Ref refs[] = {
      {"se_add", 0x00000400, 0x0000ff00, {77, 79}},  {"e_addi", 0x18008000, 0xfc00f800, {74, 63, 81}},
      {"se_li", 0x00004800, 0x0000f800, {77, 104}},  {"e_lis", 0x7000e000, 0xfc00f800, {74, 138}},
      {"e_li", 0x70000000, 0xfc008000, {74, 49}},    {"e_b", 0x78000000, 0xfe000001, {24}},
      {"se_lwz", 0x0000c000, 0x0000f000, {79, 85, 77}}, {"se_bc", 0x0000e000, 0x0000f800, {117, 19, 22}},
  };
  for (const Ref& ref : refs) {
    const auto rows = ppc_find_rows(ref.name);
    // A fatal assertion, because rows[0] is read next and an empty result would be indexed out of
    // bounds.
    ASSERT_EQ(rows.size(), 1u) << ref.name;
    EXPECT_EQ(rows[0]->opcode, ref.opcode) << ref.name;
    EXPECT_EQ(rows[0]->mask, ref.mask) << ref.name;
    EXPECT_EQ(rows[0]->flags, cpu_vle) << ref.name;
    EXPECT_EQ(rows[0]->deprecated, 0u) << ref.name;
    EXPECT_EQ(ppc_test::operand_list(*rows[0]), ref.operands) << ref.name;
  }
}

// Instruction words from the VLE programming environment's encodings.
// Registers of the 16-bit forms: r0-r7 and r24-r31 (RX, RY), r8-r23 (ARX,
// ARY).  Branch targets are displacements from the instruction.
TEST(VleOpc, WordsFromTheManual) {
  struct Case {
    const char* name;
    // Values stand in the order in which the operands are written, so a load gives register,
    // displacement, base. They are signed to allow for backward branches and negative immediates.
    std::vector<int64_t> values;
    uint64_t word;
  };
  // Worked examples: se_lwz {3, 60, 4} stores 60 / 4 = 15 in bits 8-11, giving 0xc000 + 0xf00 +
  // 0x30 + 4 = 0xcf34. In se_mr {3, 24}, r24 is stored as 8, giving 0x0183. For e_li {3, 0x12345}
  // the value splits into 1, 4 and 0x345, placed at bits 11, 16 and 0, which with r3 gives
  // 0x70640b45. The subtract forms store the negated value, so e_sub16i with 2 yields the same
  // word as e_add16i with -2.
  const Case cases[] = {
      // C form.
      {"se_illegal", {}, 0x0000}, {"se_isync", {}, 0x0001}, {"se_sc", {}, 0x0002}, {"se_blr", {}, 0x0004},
      {"se_bctrl", {}, 0x0007}, {"se_rfi", {}, 0x0008}, {"se_rfdi", {}, 0x000a}, {"se_rfmci", {}, 0x000b},
      // R form.
      {"se_not", {3}, 0x0023}, {"se_neg", {7}, 0x0037}, {"se_mflr", {0}, 0x0080}, {"se_mtctr", {31}, 0x00bf},
      {"se_extsh", {24}, 0x00f8},
      // RR form, with the alternate registers.
      {"se_mr", {3, 24}, 0x0183}, {"se_mtar", {8, 3}, 0x0230}, {"se_mfar", {3, 23}, 0x03f3},
      {"se_add", {3, 4}, 0x0443}, {"se_subf", {31, 0}, 0x070f}, {"se_cmp", {3, 4}, 0x0c43},
      {"se_cmphl", {7, 25}, 0x0f97}, {"se_srw", {3, 4}, 0x4043}, {"se_nop", {}, 0x4400},
      {"se_or", {3, 4}, 0x4443}, {"se_and.", {3, 4}, 0x4743},
      // OIM5 (1-32 stored as value-1), UI5, UI7.
      {"se_addi", {3, 32}, 0x21f3}, {"se_addi", {3, 1}, 0x2003}, {"se_cmpli", {5, 8}, 0x2275},
      {"se_subi.", {4, 4}, 0x2634}, {"se_cmpi", {3, 31}, 0x2bf3}, {"se_bmaski", {3, 0}, 0x2c03},
      {"se_andi", {24, 5}, 0x2e58}, {"se_li", {3, 127}, 0x4ff3}, {"se_bclri", {3, 31}, 0x61f3},
      {"se_btsti", {3, 1}, 0x6613}, {"se_srwi", {3, 4}, 0x6843}, {"se_slwi", {25, 31}, 0x6df9},
      // SD4 form: byte, halfword and word scaled displacements.
      {"se_lbz", {3, 15, 4}, 0x8f34}, {"se_stb", {3, 0, 4}, 0x9034}, {"se_lhz", {3, 30, 4}, 0xaf34},
      {"se_sth", {3, 2, 4}, 0xb134}, {"se_lwz", {3, 60, 4}, 0xcf34}, {"se_stw", {31, 4, 1}, 0xd1f1},
      // BD8 forms.
      {"se_bc", {1, 2, -4}, 0xe6fe}, {"se_beq", {8}, 0xe604}, {"se_bne", {-2}, 0xe2ff},
      {"se_bf", {3, 16}, 0xe308}, {"se_bt", {1, 0}, 0xe500}, {"se_bge", {2}, 0xe001},
      {"se_bso", {2}, 0xe701}, {"se_b", {254}, 0xe87f}, {"se_bl", {-256}, 0xe980},
      // SCI8 form: the byte, its position and the fill.
      {"e_addi", {3, 4, 0x12}, 0x18648012}, {"e_addi", {3, 4, 0x00120000}, 0x18648212},
      {"e_addi.", {3, 4, 0xffffff80}, 0x18648c80}, {"e_subi", {3, 4, 1}, 0x186484ff},
      {"e_addic", {3, 4, 0x7f000000}, 0x1864937f}, {"e_subic.", {3, 4, 2}, 0x18649cfe},
      {"e_cmpi", {1, 4, 5}, 0x1824a805}, {"e_cmpli", {0, 4, 0x5000}, 0x1884a950},
      {"e_mulli", {3, 4, 3}, 0x1864a003}, {"e_subfic", {3, 4, 0xffff12ff}, 0x1864b512},
      {"e_andi.", {4, 3, 0xff00}, 0x1864c9ff}, {"e_nop", {}, 0x1800d000}, {"e_ori", {4, 3, 1}, 0x1864d001},
      {"e_xori", {4, 3, 1}, 0x1864e001},
      // D8 form.
      {"e_lbzu", {3, -1, 4}, 0x186400ff}, {"e_lhzu", {3, 2, 4}, 0x18640102}, {"e_lwzu", {3, 4, 4}, 0x18640204},
      {"e_lhau", {3, 2, 4}, 0x18640302}, {"e_stbu", {3, 1, 4}, 0x18640401}, {"e_sthu", {3, 2, 4}, 0x18640502},
      {"e_stwu", {1, -16, 1}, 0x182106f0}, {"e_lmw", {28, 8, 1}, 0x1b810808}, {"e_stmw", {30, 0, 1}, 0x1bc10900},
      // D form (opcodes 7, 12-14, 20-23).
      {"e_add16i", {3, 4, -2}, 0x1c64fffe}, {"e_la", {3, 100, 4}, 0x1c640064}, {"e_sub16i", {3, 4, 2}, 0x1c64fffe},
      {"e_lbz", {3, -4, 4}, 0x3064fffc}, {"e_stb", {3, 1, 4}, 0x34640001}, {"e_lha", {3, 6, 4}, 0x38640006},
      {"e_lwz", {3, 8, 1}, 0x50610008}, {"e_stw", {0, 4, 1}, 0x54010004}, {"e_lhz", {3, 0, 4}, 0x58640000},
      {"e_sth", {3, -2, 4}, 0x5c64fffe},
      // LI20, I16L and I16A forms.
      {"e_li", {3, 0x12345}, 0x70640b45}, {"e_li", {3, -1}, 0x707f7fff}, {"e_lis", {3, 0x1234}, 0x7062e234},
      {"e_or2i", {3, 0xffff}, 0x707fc7ff}, {"e_or2is", {3, 0x800}, 0x7061d000},
      {"e_and2i.", {3, 0x7ff}, 0x7060cfff}, {"e_and2is.", {3, 1}, 0x7060e801},
      {"e_add2i.", {4, -1}, 0x73e48fff}, {"e_add2is", {4, 0x1000}, 0x70449000}, {"e_sub2i.", {4, 1}, 0x73e48fff},
      {"e_sub2is", {4, -0x1000}, 0x70449000}, {"e_cmp16i", {4, -2}, 0x73e49ffe}, {"e_cmpwi", {4, -2}, 0x73e49ffe},
      {"e_mull2i", {4, 100}, 0x7004a064}, {"e_cmpl16i", {4, 0x8000}, 0x7204a800},
      {"e_cmplwi", {4, 0x8000}, 0x7204a800}, {"e_cmph16i", {4, 5}, 0x7004b005}, {"e_cmphl16i", {4, 5}, 0x7004b805},
      // M form.
      {"e_rlwinm", {3, 4, 5, 0, 26}, 0x74832835}, {"e_rlwimi", {3, 4, 8, 16, 23}, 0x7483442e},
      // BD24 and BD15 forms.
      {"e_b", {0x100}, 0x78000100}, {"e_bl", {-2}, 0x79ffffff}, {"e_bc", {1, 6, 8}, 0x7a160008},
      {"e_bcl", {0, 0, -4}, 0x7a00fffd}, {"e_beq", {1, 16}, 0x7a160010}, {"e_bne", {0, 8}, 0x7a020008},
      {"e_bdnz", {-8}, 0x7a20fff8}, {"e_bdzl", {4}, 0x7a300005}, {"e_bgel", {3, 2}, 0x7a0c0003},
      {"e_bns", {2, 0x20}, 0x7a0b0020}, {"e_bgt", {0, 2}, 0x7a110002}, {"e_bf", {9, 0x40}, 0x7a090040},
      {"e_btl", {15, 2}, 0x7a1f0003},
      // Opcode 31: compares, CR logic, shifts and rotates.
      {"e_cmph", {1, 3, 4}, 0x7c83201c}, {"e_cmphl", {0, 3, 4}, 0x7c03205c}, {"e_crand", {1, 2, 3}, 0x7c221a02},
      {"e_crnor", {1, 2, 3}, 0x7c221842}, {"e_crnot", {1, 2}, 0x7c221042}, {"e_crclr", {5}, 0x7ca52982},
      {"e_crset", {0}, 0x7c000242}, {"e_crmove", {4, 7}, 0x7c873b82}, {"e_crorc", {1, 2, 3}, 0x7c221b42},
      {"e_crandc", {1, 2, 3}, 0x7c221902}, {"e_crnand", {1, 2, 3}, 0x7c2219c2}, {"e_crxor", {1, 2, 3}, 0x7c221982},
      {"e_creqv", {1, 2, 3}, 0x7c221a42}, {"e_mcrf", {1, 2}, 0x7c880020}, {"e_slwi", {3, 4, 5}, 0x7c832870},
      {"e_slwi.", {3, 4, 5}, 0x7c832871}, {"e_rlw", {3, 4, 5}, 0x7c832a30}, {"e_rlwi.", {3, 4, 31}, 0x7c83fa71},
      {"e_srwi", {3, 4, 1}, 0x7c830c70},
      // mtspr 625: the same word as the classic form (llvm-mc agrees).
      {"mtmas1", {3}, 0x7c719ba6},
  };
  // Records which segments the cases touch, so that the closing loop can demand at least one
  // worked word for each segment of the inventory.
  std::set<unsigned> segments_seen;
  for (const Case& c : cases) {
    const auto rows = ppc_find_rows(c.name);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    // Declared inside the loop so that every case starts without an error from the one before.
    const char* errmsg = nullptr;
    const uint64_t word = ppc_encode(*rows[0], c.values, cpu_vle | cpu_ppc, &errmsg);
    EXPECT_EQ(errmsg, nullptr) << c.name << ": " << (errmsg ? errmsg : "");
    EXPECT_EQ(word, c.word) << c.name << std::hex << ": table 0x" << word << ", manual 0x" << c.word;
    segments_seen.insert(vle_segment(*rows[0]));
  }
  for (const ppc_test::group_inventory& group : ppc_test::vle_inventory)
    EXPECT_EQ(segments_seen.count(group.key), 1u) << "segment " << group.key;
}

// What the VLE register maps and immediates refuse.
TEST(VleOpc, RefusedOperands) {
  // The at(0) call throws for an unknown mnemonic, so a misspelt name fails the test instead of
  // reading past an empty list.
  auto encode = [](const char* name, std::vector<int64_t> values, const char** errmsg) {
    return ppc_encode(*ppc_find_rows(name).at(0), values, cpu_vle, errmsg);
  };
  const char* errmsg = nullptr;
  // r8 is no RY register: the word becomes 0.
  EXPECT_EQ(encode("se_mr", {3, 8}, &errmsg), 0u);
  EXPECT_NE(errmsg, nullptr);
  // RX covers r0-r7 and r24-r31, and r23 is the last register of the gap between them.
  encode("se_add", {23, 3}, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  // The alternate registers start at r8, so r7 is just below the range.
  encode("se_mtar", {7, 3}, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  // The alternate registers end at r23, so r24 is just above the range.
  encode("se_mfar", {3, 24}, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  // An SCI8 immediate is one byte with the other three all zeros or all ones. This value has two
  // separate nonzero bytes, 0x12 and 0x01, and fits neither fill.
  encode("e_addi", {3, 4, 0x00120001}, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  // A load with update writes the loaded value to the target and the new address to the base, so
  // the two may not both be r3.
  encode("e_lbzu", {3, 1, 3}, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  // As a base, 0 means the value zero and not r0, which leaves an update form no register to write
  // the address back to.
  encode("e_stwu", {3, 1, 0}, &errmsg);
  EXPECT_NE(errmsg, nullptr);
  // The load fills r28 up to r31, which would overwrite the base r29 on the way.
  encode("e_lmw", {28, 0, 29}, &errmsg);
  EXPECT_NE(errmsg, nullptr);
}

}  // namespace
