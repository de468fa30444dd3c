// Checks of the rows of primary opcode 31: structure, the processor variants
// of the mnemonics with several rows, and the instruction words, against
// llvm-mc where LLVM knows the mnemonic and against words worked out from the
// ISA books and processor manuals where it does not.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opcodes/ppc-dis.h"
#include "opcodes/ppc-forms.h"
#include "opcodes/ppc-test-support.h"
#include "opcodes/ppc.h"

namespace {

using namespace ppc_operand_index;

using ppc_test::is_fake;
using ppc_test::is_optional;
using ppc_test::operand_list;
using ppc_test::option_flags;
using ppc_test::primary;

// The pointers point into one opcode table, so the tests below can compare rows by address and
// tell apart two rows that share a mnemonic.
std::vector<const powerpc_opcode*> rows_31() { return ppc_test::rows_of_primary(31, 31); }

// Sortedness is tested with pointer arithmetic: if the first and last rows are n - 1 places apart
// and n rows were found, no row of another primary opcode stands between them.
TEST(PpcOpcMainB, RowsAreStructurallySound) {
  // The rows are pointers into the table, in table order, which is what gives the difference
  // between the last and first pointers a meaning.
  const std::vector<const powerpc_opcode*> rows = rows_31();
  // Must stop the test when there are no rows, because front() and back() of an empty vector are
  // undefined.
  ASSERT_FALSE(rows.empty());
  // One contiguous block: the table is sorted by primary opcode.
  EXPECT_EQ(rows.back() - rows.front() + 1, static_cast<ptrdiff_t>(rows.size()));
  // Each problem becomes its own non-fatal failure, so one run lists the faults of several rows
  // instead of ending at the first.
  for (const powerpc_opcode* row : rows)
    for (const std::string& problem : ppc_test::structural_problems(*row)) ADD_FAILURE() << problem;
}

// At most one row of a mnemonic enters the hash for any processor option.
TEST(PpcOpcMainB, NoDuplicateForAnyProcessorOption) {
  // The check works on the whole block at once, because a duplicate is a property of two rows
  // together and cannot be seen in either one alone.
  for (const std::string& problem : ppc_test::duplicates_for_some_option(rows_31())) ADD_FAILURE() << problem;
}

// The disassembler takes the first matching row: no row stands after a more
// general one that covers its words, except where the table's order puts it
// there: mfsprg and mtsprg before the numbered SPRG names, which therefore
// read as mfsprg r,n; the classic mftb before mftbl, read as mftb r; and or
// before the Cell priority and delay spellings at the end of opcode 31.
TEST(PpcOpcMainB, SpecificRowsPrecedeTheGeneralOnes) {
  // The comparison below is for equality, so this set works both ways. A row that newly becomes
  // hidden fails the test, and so does a name listed here that is no longer hidden. Moving rows in
  // the table means updating this list to match.
  const std::set<std::string> placed_after = {
      "mfsprg0", "mfsprg1", "mfsprg2", "mfsprg3", "mfsprg4", "mfsprg5", "mfsprg6", "mfsprg7",
      "mtsprg0", "mtsprg1", "mtsprg2", "mtsprg3", "mtsprg4", "mtsprg5", "mtsprg6", "mtsprg7",
      "mftbl",   "cctpl",   "cctpm",   "cctph",   "db8cyc",  "db10cyc", "db12cyc", "db16cyc"};
  // Collected by name and not by row pointer, so several hidden rows with one mnemonic count as
  // one entry. The price is that the failure shows which mnemonic is affected but not which of its
  // rows.
  std::set<std::string> hidden;
  // The helper judges rows only against the other rows passed in, which is enough here because a
  // word with another primary opcode cannot match a row of opcode 31.
  for (const powerpc_opcode* row : ppc_test::rows_after_a_more_general_row(rows_31())) hidden.insert(row->name);
  EXPECT_EQ(hidden, placed_after);
}

// Which row a processor option selects for the mnemonics with several rows,
// and which options leave a mnemonic out.  `opcode` 0 means no active row.
TEST(PpcOpcMainB, ProcessorVariants) {
  // One expectation: under this option the mnemonic must resolve to a row with this opcode and
  // operand count, or to no row.
  struct Case {
    // A processor option name as option_flags accepts it; it is turned into the set of processor
    // flags that decides which rows are active.
    const char* option;
    const char* name;
    // The row's opcode before operands are inserted, so register fields are zero here. Zero can
    // serve as the "no row" mark because primary opcode 31 alone already gives 31 << 26 =
    // 0x7c000000.
    uint64_t opcode;
    int operands;  // non-fake operands of the selected row
  };
  // Where rows differ in a register number, the difference shows in the swapped SPR halves. The
  // POWER mfdec has SPR 6, whose low half goes to bit 16: 0x7c0002a6 + (6 << 16) = 0x7c0602a6. SPR
  // 22 gives 0x7c1602a6. Book E's pid is SPR 48 = 1 * 32 + 16, so 16 goes to bit 16 and 1 to bit
  // 11, which gives 0x7c100aa6.
  const Case cases[] = {
      // POWER4 and later read single CR fields through mfcr's optional mask.
      {"power4", "mfcr", 0x7c000026, 2}, {"e6500", "mfcr", 0x7c000026, 2}, {"ppc", "mfcr", 0x7c000026, 1},
      {"pwr", "mfcr", 0x7c000026, 1}, {"vle", "mfcr", 0x7c000026, 1},
      // POWER compares have no L field.
      {"pwr", "cmp", 0x7c000000, 3}, {"ppc", "cmp", 0x7c000000, 4}, {"vle", "cmpl", 0x7c000040, 4},
      {"pwr2", "cmpl", 0x7c000040, 3}, {"com", "cmp", 0, 0},
      // Touch hints: ISA 2.0 puts the hint last, the embedded books first.
      {"power4", "dcbt", 0x7c00022c, 3}, {"e500", "dcbt", 0x7c00022c, 3}, {"a2", "dcbtst", 0x7c0001ec, 3},
      // The 403 icbt predates the hint field.
      {"403", "icbt", 0x7c00020c, 2}, {"booke", "icbt", 0x7c00002c, 3}, {"e300", "icbt", 0x7c00002c, 3},
      {"ppc", "icbt", 0, 0},
      {"440", "dcread", 0x7c0003cc, 3}, {"476", "dcread", 0x7c00028c, 3}, {"titan", "dcread", 0x7c00028c, 3},
      {"a2", "dcread", 0, 0},
      // The time base: Book E reads it through mfspr.
      {"booke", "mftb", 0x7c0c42a6, 1}, {"e500", "mftb", 0x7c0c42a6, 1}, {"vle", "mftb", 0x7c0c42a6, 1},
      {"ppc", "mftb", 0x7c0002e6, 2}, {"a2", "mftb", 0x7c0002e6, 2}, {"476", "mftb", 0x7c0002e6, 2},
      {"ppc", "mftbu", 0x7c0d42e6, 1}, {"e500mc", "mftbu", 0x7c0d42a6, 1}, {"603", "mftbl", 0x7c0c42e6, 1},
      // The decrementer of POWER is SPR 6, of PowerPC SPR 22.
      {"pwr", "mfdec", 0x7c0602a6, 1}, {"601", "mfdec", 0x7c1602a6, 1}, {"titan", "mfdec", 0x7c1602a6, 1},
      // Book E and 403 give several registers different numbers.
      {"booke", "mfpid", 0x7c100aa6, 1}, {"403", "mfpid", 0x7c11eaa6, 1}, {"405", "mtpid", 0x7c11eba6, 1},
      {"booke", "mfdbcr0", 0x7c144aa6, 1}, {"405", "mfdbcr0", 0x7c12faa6, 1}, {"403", "mfdbcr0", 0, 0},
      {"e500", "mtiac3", 0x7c1a4ba6, 1}, {"405", "mtiac3", 0x7c14eba6, 1},
      // The sync family.
      {"e6500", "sync", 0x7c0004ac, 2}, {"booke", "sync", 0x7c0004ac, 0}, {"476", "sync", 0x7c0004ac, 0},
      {"ppc", "sync", 0x7c0004ac, 1}, {"a2", "sync", 0x7c0004ac, 1}, {"vle", "sync", 0x7c0004ac, 1},
      {"pwr", "sync", 0, 0}, {"pwr", "dcs", 0x7c0004ac, 0}, {"e500", "msync", 0x7c0004ac, 0},
      {"ppc", "lwsync", 0x7c2004ac, 0}, {"e500mc", "lwsync", 0x7c2004ac, 0}, {"e500", "lwsync", 0x7c0004ac, 0},
      {"ppc", "eieio", 0x7c0006ac, 0}, {"e500", "eieio", 0x7c2006ac, 0}, {"a2", "eieio", 0x7c0006ac, 0},
      {"476", "eieio", 0x7c0006ac, 0}, {"e500mc", "eieio", 0, 0}, {"e500mc", "mbar", 0x7c0006ac, 1},
      // No string instructions on the e500 cores.
      {"e500", "lswi", 0, 0}, {"e5500", "stswx", 0, 0}, {"ppc", "lswx", 0x7c00042a, 3},
      // Segment registers belong to the 32-bit implementations and the bridge.
      {"ppc", "mtsr", 0x7c0001a4, 2}, {"power4", "mfsrin", 0, 0}, {"ppc64bridge", "mtsrin", 0x7c0001e4, 2},
      {"pwr", "mtsri", 0x7c0001e4, 2},
      // The e500 cache-locking forms with external PID.
      {"e500", "dcbtlse", 0x7c00015c, 3}, {"e500mc", "icbtlse", 0, 0}, {"a2", "dcblce", 0, 0},
      {"e500mc", "dcbtls", 0x7c00014c, 3}, {"vle", "icblc", 0x7c0001cc, 3},
      // Phased-out or moved instructions.
      {"power7", "mcrxr", 0, 0}, {"power6", "mcrxr", 0x7c000400, 1}, {"power7", "mffgpr", 0, 0},
      {"power6", "mftgpr", 0x7c0005be, 2}, {"titan", "tlbie", 0, 0}, {"476", "dcbzl", 0, 0},
      {"e500mc", "dcbzl", 0x7c2007ec, 2}, {"efs", "stfiwx", 0, 0},
      // The Book E and 405 names of SPRG4-7; the 403 has none.
      {"405", "mfsprg4", 0x7c0442a6, 1}, {"vle", "mtsprg7", 0x7c1743a6, 1}, {"403", "mfsprg5", 0, 0},
      // BATs belong to the classic books; Book E numbers IVOR32-35 there.
      {"603", "mfibatu", 0x7c1082a6, 2}, {"e500", "mfibatu", 0, 0}, {"e500", "mfivor34", 0x7c1282a6, 1},
      {"booke", "mtdbatl", 0, 0},
      // Fields that later ISAs gave older instructions: L of mtmsr, mtmsrd and tlbie (ISA 2.0),
      // L of dcbf (POWER5), EH of lwarx and ldarx (ISA 2.05).
      {"power4", "mtmsr", 0x7c000124, 2}, {"e5500", "mtmsr", 0x7c000124, 2}, {"7400", "mtmsr", 0x7c000124, 1},
      {"pwr", "mtmsr", 0x7c000124, 1}, {"e500mc", "mtmsr", 0x7c000124, 1}, {"vle", "mtmsr", 0x7c000124, 1},
      {"power7", "mtmsrd", 0x7c000164, 2}, {"ppc64", "mtmsrd", 0x7c000164, 1},
      {"ppc64bridge", "mtmsrd", 0x7c000164, 1}, {"e500mc64", "mtmsrd", 0x7c000164, 1}, {"476", "mtmsrd", 0, 0},
      {"power4", "tlbie", 0x7c000264, 2}, {"603", "tlbie", 0x7c000264, 1}, {"ppc64", "tlbie", 0x7c000264, 1},
      {"power5", "dcbf", 0x7c0000ac, 3}, {"e6500", "dcbf", 0x7c0000ac, 3}, {"power4", "dcbf", 0x7c0000ac, 2},
      {"e500", "dcbf", 0x7c0000ac, 2}, {"750cl", "dcbf", 0x7c0000ac, 2},
      {"power6", "lwarx", 0x7c000028, 4}, {"a2", "lwarx", 0x7c000028, 4}, {"vle", "lwarx", 0x7c000028, 4},
      {"476", "lwarx", 0x7c000028, 4}, {"7450", "lwarx", 0x7c000028, 3}, {"e500mc", "lwarx", 0x7c000028, 3},
      {"power5", "lwarx", 0x7c000028, 3}, {"power7", "ldarx", 0x7c0000a8, 4}, {"e5500", "ldarx", 0x7c0000a8, 4},
      {"power5", "ldarx", 0x7c0000a8, 3}, {"cell", "ldarx", 0x7c0000a8, 3}, {"ppc", "ldarx", 0, 0},
  };
  // Cases are independent of each other. A wrong opcode or count lets the loop go on, while a
  // missing row that was expected ends the test.
  for (const Case& c : cases) {
    // The name is looked up under the option's flags, so this exercises the choice between rows of
    // one mnemonic and not just the presence of the name.
    const powerpc_opcode* row = ppc_find_active_row(c.name, option_flags(c.option));
    // The expectation of no row is settled first, because the checks further down read through the
    // pointer.
    if (c.opcode == 0) {
      EXPECT_EQ(row, nullptr) << c.option << " " << c.name;
      continue;
    }
    // Fatal, since the next two lines dereference the row.
    ASSERT_NE(row, nullptr) << c.option << " " << c.name;
    // The opcode alone does not always tell the variants apart: mfcr is 0x7c000026 for both power4
    // and pwr.
    EXPECT_EQ(row->opcode, c.opcode) << c.option << " " << c.name;
    // This count separates rows with equal opcodes. For mfcr, power4 must give 2 operands and pwr
    // 1, so choosing the wrong row fails here even though the opcode check passed.
    EXPECT_EQ(ppc_test::written_operand_count(*row), c.operands) << c.option << " " << c.name;
  }
}

// Fields that a later ISA gave an older instruction: the newer processors
// take the operand and give llvm-mc's word; the older ones neither take it
// nor read a word that sets the field, and read the word without it as theirs.
TEST(PpcOpcMainB, FieldsAddedByLaterIsas) {
  // Ties two processors to one instruction word: the newer one must encode and read it, the older
  // one must reject it until the added field is cleared.
  struct Case {
    // Option of a processor whose row has the added operand.
    const char* newer;
    // Option of a processor whose row of the same mnemonic lacks that operand.
    const char* older;
    const char* name;
    std::vector<int64_t> values;  // the new field's value last
    // The bit that the new operand sets when it is 1, as a mask within the instruction word. It is
    // used to clear the field again, so it must agree with the last entry of `values`.
    uint64_t field;
    // The complete word with the new field set. For mtmsr {3, 1} that is 0x7c000124 + (3 << 21) +
    // (1 << 16) = 0x7c610124.
    uint64_t word;
  };
  // In each case the added operand is 1, so it sets exactly the bit given as the field. For lwarx
  // {3, 4, 5, 1} the parts are 3 << 21, 4 << 16, 5 << 11 and the hint in bit 0, which added to
  // 0x7c000028 make 0x7c642829. For tlbie the register goes to bit 11 and L to bit 21: 0x7c000264
  // + 0x1800 + 0x200000 = 0x7c201a64.
  const Case cases[] = {
      {"power4", "7400", "mtmsr", {3, 1}, 1u << 16, 0x7c610124},
      {"e6500", "e500mc", "mtmsr", {3, 1}, 1u << 16, 0x7c610124},
      {"power7", "ppc64", "mtmsrd", {3, 1}, 1u << 16, 0x7c610164},
      {"power4", "603", "tlbie", {3, 1}, 1u << 21, 0x7c201a64},
      {"power5", "power4", "dcbf", {3, 4, 1}, 1u << 21, 0x7c2320ac},
      {"e5500", "e500", "dcbf", {3, 4, 1}, 1u << 21, 0x7c2320ac},
      {"power6", "7450", "lwarx", {3, 4, 5, 1}, 1, 0x7c642829},
      {"vle", "e500", "lwarx", {3, 4, 5, 1}, 1, 0x7c642829},
      {"a2", "power5", "ldarx", {3, 4, 5, 1}, 1, 0x7c6428a9},
  };
  disassembly_context indices_only{};  // no architecture: builds the opcode indices alone
  // Done before the loop, so that the indices exist when lookup_powerpc is first called.
  disassemble_init_powerpc(&indices_only);
  // Filled with one statement per case in case order, so lines[i] belongs to cases[i]. The fatal
  // checks in the loop leave the test altogether, and the list is therefore complete whenever
  // llvm-mc is reached.
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    // Both flag sets are needed in one pass, because the same word is read once as each processor.
    const ppc_cpu_t newer = option_flags(c.newer), older = option_flags(c.older);
    // The two lookups use the same name and differ in the flags alone, so they are expected to
    // find two different rows.
    const powerpc_opcode* new_row = ppc_find_active_row(c.name, newer);
    const powerpc_opcode* old_row = ppc_find_active_row(c.name, older);
    // Fatal, as are the next check and the one on the new reading: the pointers are dereferenced
    // afterwards.
    ASSERT_NE(new_row, nullptr) << c.newer << " " << c.name;
    ASSERT_NE(old_row, nullptr) << c.older << " " << c.name;
    // Set to null for each case, so a message found after the call belongs to this encoding.
    const char* errmsg = nullptr;
    // The encoder gets the newer processor's flags along with its row, so operands are inserted as
    // for that processor.
    EXPECT_EQ(ppc_encode(*new_row, c.values, newer, &errmsg), c.word) << c.newer << " " << c.name;
    EXPECT_EQ(errmsg, nullptr);
    // The older row must have exactly one operand fewer. For dcbf {3, 4, 1} the newer row takes 3
    // operands and the older one 2.
    EXPECT_EQ(ppc_test::written_operand_count(*old_row), static_cast<int>(c.values.size()) - 1) << c.older << " " << c.name;
    // Goes the opposite way from the encoding above: from the finished word back to a row, with
    // the newer processor's flags.
    const powerpc_opcode* new_reading = lookup_powerpc(c.word, newer);
    ASSERT_NE(new_reading, nullptr) << c.newer << " " << c.name;
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // row's name starts with the mnemonic. Equality would be too strict, since an extended
    // mnemonic may stand before the plain row.
    EXPECT_EQ(std::string(new_reading->name).rfind(c.name, 0), 0u) << new_reading->name;  // dcbf reads as dcbfl
    // With the field set, the older processor must find no row at all. This holds only while the
    // older row's mask covers the field's bits; otherwise the set bit would be ignored and the
    // word would read as the older form.
    EXPECT_EQ(lookup_powerpc(c.word, older), nullptr) << c.older << " " << c.name;
    // Clearing the field turns 0x7c610124 into 0x7c600124 for mtmsr, which the older processor
    // must read as its own row. The pointers are compared, so another row that happens to have the
    // same mnemonic would not pass.
    EXPECT_EQ(lookup_powerpc(c.word & ~c.field, older), old_row) << c.older << " " << c.name;
    // Written from the same values that were encoded above, so llvm-mc is asked about the same
    // instruction.
    lines.push_back(ppc_test::statement_text(*new_row, c.values));
  }
  // One run for the collected statements, after the loop, instead of one llvm-mc process per case.
  const ppc_test::llvm_mc_result llvm = ppc_test::assemble_with_llvm_mc(lines);
  // Without this, words[i] could not be assigned to lines[i] and the comparisons would pair the
  // wrong statements.
  ASSERT_TRUE(llvm.lined_up);
  for (size_t i = 0; i < lines.size(); ++i) {
    // A statement without a word is an error here, and the check also guards the dereference on
    // the next line. llvm_comparison treats the same situation differently and passes over it.
    ASSERT_TRUE(llvm.words[i].has_value()) << lines[i];
    // llvm-mc is held to the expected word itself, not to the table's encoding, so a mistake in
    // the expectation shows up as well.
    EXPECT_EQ(*llvm.words[i], cases[i].word) << lines[i];
  }
}

// ---- Instruction words ----

// Canonical operand values.  General registers take 3, 4, 5 in the order the
// operands are written, so a row with its operands in the wrong order or in
// the wrong field gives another word.
bool is_gpr_operand(uint8_t idx) {
  // Either flag counts as a general register. An operand missed here would go on to the switch in
  // canonical_value, which has no case for general registers, and its row would then have no
  // statement.
  return (powerpc_operands[idx].flags & (PPC_OPERAND_GPR | PPC_OPERAND_GPR_0)) != 0;
}

// Gives the value that an operand has in a row's test statement, and false if none is defined. The
// counter is shared by the operands of one statement and has to start at 0 for each, so that the
// registers come out as 3, 4, 5. Apart from ESYNC the values are nonzero, because a zero would
// leave the word unchanged and hide a misplaced field.
bool canonical_value(const powerpc_opcode& row, uint8_t idx, int* gprs_seen, int64_t* value) {
  // Tested before the switch, since a register's value depends on its position among the registers
  // and not on which operand it is.
  if (is_gpr_operand(idx)) {
    *value = 3 + (*gprs_seen)++;
    // The counter has moved on by now: a call for the next register of the same statement yields
    // the next number.
    return true;
  }
  // Fixed values for the operands that are not general registers. Each has to lie within its
  // field's range, or the encoder reports an error and the statement is dropped.
  switch (idx) {
    // The field starts at bit 23, so 1 adds 0x800000, as in the manual word 0x7c832000 for `cmp
    // 1,3,4`.
    case BF: case OBF: *value = 1; return true;
    // The largest value that a one-bit field can hold, so it fits the narrow operands in this
    // group.
    case L: case E: case EH: case A_L: case LS: *value = 1; return true;
    // Binary 00101, which is not the same read from either end. At bit 21 it adds 0xa00000, as in
    // the manual word 0x7ca32008 for `t 5,3,4`.
    case TO: *value = 5; return true;
    // Chosen with two different halves, so that a missing swap shows: 0x123 = 9 * 32 + 3 puts 3 at
    // bit 16 and 9 at bit 11. With register 3, mfspr becomes 0x7c0002a6 + 0x600000 + 0x30000 +
    // 0x4800 = 0x7c634aa6.
    case SPR: *value = 0x123; return true;
    // The number of the upper time base, one of the two that mftb reads. It is split like an SPR
    // number, 269 = 8 * 32 + 13, and gives the 0x0d4000 that also appears in the mftbu opcode
    // 0x7c0d42e6.
    case TBR: *value = 269; return true;
    // Fits the narrowest of these fields. SPRG and BAT numbers on the classic processors run from
    // 0 to 3. A BAT number of 2 goes in at bit 17, because consecutive BATs are two SPR numbers
    // apart: `mfibatu 3,2` is 0x7c7482a6.
    case SPRG: case SPRBAT: case STRM: case CT: case VD: case WS: case SHO: *value = 2; return true;
    // Within the sixteen segment registers. It sits at bit 16, as in `mtsrd 7,3`, 0x7c6700a4.
    case SR: *value = 7; return true;
    // Sets no bits. The manual table has a statement with a nonzero value here, `sync 0,5`.
    case ESYNC: *value = 0; return true;
    // mtocrf and mfocrf take exactly one field; mtcrf a general mask.
    case FXM: *value = (row.opcode & (1u << 20)) != 0 ? 0x20 : 0x5a; return true;
    // The optional mask of mfcr names a single field. For `mfcr 3,32` the mask goes to bit 12 as
    // 0x20000 and bit 20 is set to mark the one-field form, so 0x7c000026 becomes 0x7c720026 with
    // register 3.
    case FXM4: *value = 0x20; return true;
    // Goes to bit 11 as 0x3800, as in the manual word 0x7c833970 for `sliq 3,4,7`.
    case SH: *value = 7; return true;
    // Above 31 so that both parts of the split six-bit field are used: 37 = 32 + 5 puts 5 at bit
    // 11 and the top bit apart from it, at bit 1. A value below 32 would not exercise the separate
    // bit.
    case SH6: *value = 37; return true;
    // One register loaded, so lswi r3,r4,4 keeps r4 out of the load range.
    case NB: case NBI: *value = 4; return true;
    // Even, because a floating-point register pair must start at an even register. The
    // single-register operands share the value.
    case FRT: case FRTp: case FRB: *value = 6; return true;
    // A VSX register number above 31, so that the separate high bit is used too: 35 = 32 + 3 puts
    // 3 at bit 21 and sets bit 0.
    case XT6: *value = 35; return true;
    // At bit 21 this adds 0xe00000, as in `lbfcmx 7,3,4`, 0x7ce3200e.
    case FCRT: *value = 7; return true;
    // At bit 21 this adds 0x600000. The manual word for `eratilx 3,3,4` is 0x7c632066.
    case ERAT_T: *value = 3; return true;
    case UIMM: *value = 6; return true;
    // Bit 1 of condition field 2, since 9 = 2 * 4 + 1, so neither the field number nor the bit
    // within the field is zero.
    case CRB: *value = 9; return true;
    // Makes make_statement report a failure. A row with a new kind of operand therefore needs a
    // case here before it can be tested.
    default: return false;
  }
}

// A row's test instruction in two forms that must agree: the text that llvm-mc assembles and the
// word that the table's own encoder gives.
struct statement {
  // Points into the opcode table; the comparison uses it to record which rows were covered.
  const powerpc_opcode* row;
  bool full;  // every operand written; else the optional ones are left out
  // Mnemonic and operand values as llvm-mc is to read them, built from the same values as `word`.
  std::string text;
  // Result of ppc_encode for these values, to be compared with what llvm-mc makes of the text.
  uint64_t word;
};

// The canonical statement of a row, or of the row with its optional operands
// left out; false when a value is missing or the row's own encoding complains.
bool make_statement(const powerpc_opcode& row, bool full, statement* out) {
  std::vector<int64_t> values;
  // Starts again for each statement, so its first general register is always 3.
  int gprs_seen = 0;
  // Operands are taken in written order, which decides both the register numbers and the order of
  // the values handed to the encoder.
  for (uint8_t idx : operand_list(row)) {
    // Fake operands are not written in assembly. They are skipped before a value is asked for, so
    // they neither need one nor use up a register number.
    if (is_fake(idx)) continue;
    int64_t value = 0;
    // Asked for before the optional test below, so that an operand that will be left out still
    // uses up its register number. The remaining registers then have the same values in the full
    // and the short statement.
    if (!canonical_value(row, idx, &gprs_seen, &value)) {
      // Recorded as a failure and not just skipped, because a row dropped silently would look as
      // if it had been tested.
      ADD_FAILURE() << row.name << ": no canonical value for operand " << int{idx};
      return false;
    }
    // Leaves the operand's field to whatever the encoder supplies for an absent operand; comparing
    // the short form with llvm-mc checks that default.
    if (!full && is_optional(idx)) continue;
    values.push_back(value);
  }
  // Built from the list just encoded below, so text and word cannot differ in their operands.
  const std::string text = ppc_test::statement_text(row, values);
  const char* errmsg = nullptr;
  // Encoded under the row's own flags, as no particular option is being tested here. The manual
  // words are encoded under the flags of their named option instead.
  const uint64_t word = ppc_encode(row, values, row.flags, &errmsg);
  // A non-fatal check, because the fatal gtest macros need a function returning void and this one
  // returns bool.
  EXPECT_EQ(errmsg, nullptr) << text << ": " << (errmsg != nullptr ? errmsg : "");
  // The failure is already recorded. `out` stays untouched, so the caller must not read it after
  // false.
  if (errmsg != nullptr) return false;
  *out = {&row, full, text, word};
  return true;
}

// Rows whose mnemonic llvm-mc knows under another definition: their words are
// checked against the manual table instead.
struct llvm_difference {
  // An entry takes statements out of the comparison with llvm-mc. A row that loses its statements
  // this way must have a manual word, or EveryRowHasAWordCheck fails.
  const char* name;
  ppc_cpu_t row_flag;   // only rows carrying this flag; 0 for every row of the name
  bool full_form_only;  // only the statement with all operands written
};
// Entries are matched by exact name, so a form with a trailing dot needs its own. The flag limits
// an entry to one variant: the POWER mfdec is left out while the PowerPC row with SPR 22 is still
// compared. For tlbre and tlbwe the short statement is still compared, and the full one has its
// word in the manual table, such as `tlbre 3,4,2`.
const llvm_difference llvm_differences[] = {
    // LLVM encodes the ISA 3.0 wait (XO 30); the e500mc and A2 wait is XO 62.
    {"wait", 0, false}, {"waitrsv", 0, false}, {"waitimpl", 0, false},
    // LLVM leaves Rc clear in icblq.
    {"icblq.", 0, false},
    // POWER reads the decrementer as SPR 6; LLVM knows only the PowerPC SPR 22.
    {"mfdec", cpu_power, false},
    // LLVM writes the time-base reads with XO 371 only.
    {"mftb", cpu_booke, false}, {"mftbl", cpu_booke, false}, {"mftbu", cpu_booke, false},
    // LLVM gives these names the 403 numbers, and pid the Book E one.
    {"mfdear", cpu_booke, false}, {"mfesr", cpu_booke, false}, {"mftcr", cpu_booke, false},
    {"mtdear", cpu_booke, false}, {"mtesr", cpu_booke, false}, {"mttcr", cpu_booke, false},
    {"mfpid", cpu_403, false}, {"mtpid", cpu_403, false},
    // Book E writes SPRG4-7 as SPRs 276-279; LLVM uses the read-only 260-263.
    {"mtsprg4", 0, false}, {"mtsprg5", 0, false}, {"mtsprg6", 0, false}, {"mtsprg7", 0, false},
    // LLVM has only the ISA spellings of eieio and lwsync, which the e500 lacks.
    {"eieio", cpu_e500, false}, {"lwsync", cpu_e500, false},
    // LLVM drops the WS field of the 440 forms.
    {"tlbre", 0, true}, {"tlbwe", 0, true},
};

// Decides per statement and not per row, because some differences concern the full form alone.
bool differs_in_llvm(const statement& s) {
  // One matching entry is enough. A row_flag of 0 skips the flag test; otherwise a single shared
  // processor bit makes the entry apply.
  for (const llvm_difference& d : llvm_differences)
    if (std::string(d.name) == s.row->name && (d.row_flag == 0 || (s.row->flags & d.row_flag) != 0) &&
        (!d.full_form_only || s.full))
      return true;
  return false;
}

// The embedded books write the touch hint first, which llvm-mc takes only
// for an embedded processor.
bool needs_embedded_llvm(const powerpc_opcode& row) {
  // Copied into a string so that == compares the characters and not the pointers.
  const std::string name = row.name;
  // The two variants share their mnemonic and are told apart by their first operand. In `dcbt
  // 2,3,4` the embedded reading takes 2 as the hint, while the other order would take 2 and 3 as
  // registers and 4 as the hint, giving another word.
  return (name == "dcbt" || name == "dcbtst") && row.operands[0] == CT;
}

// Shared by two tests: one reports the mismatches, the other uses the covered rows to find those
// that nothing checks.
struct llvm_result {
  // Holds row pointers, because the variants of one mnemonic have to be covered separately.
  std::set<const powerpc_opcode*> compared;  // rows with at least one statement compared
  // Ready-made failure messages. They are stored and not raised here, so that they are reported by
  // the test about llvm-mc, whichever test triggers the run.
  std::vector<std::string> mismatches;
};

// Runs llvm-mc once per processor model it needs, on every row's canonical
// statement and, for rows with optional operands, the statement without them.
const llvm_result& llvm_comparison() {
  // Computed on the first call and kept, so the tests that need it share one set of llvm-mc runs
  // and do not depend on their order. A failure raised inside make_statement is charged to the
  // test that calls first.
  static const llvm_result result = [] {
    llvm_result r;
    // Split because the processor model is an option of a whole llvm-mc run and not of a single
    // statement.
    std::vector<statement> plain, embedded;
    for (const powerpc_opcode* row : rows_31()) {
      bool has_optional = false;
      // Fake operands are left out of the question, because they do not appear in the text and
      // omitting them would not change the statement.
      for (uint8_t idx : operand_list(*row)) has_optional |= is_optional(idx) && !is_fake(idx);
      for (bool full : {true, false}) {
        // Without optional operands the short statement would be the same as the full one.
        if (!full && !has_optional) continue;
        statement s;
        // The order matters: `s` has contents only once make_statement has returned true, and
        // differs_in_llvm reads them.
        if (make_statement(*row, full, &s) && !differs_in_llvm(s))
          (needs_embedded_llvm(*row) ? embedded : plain).push_back(s);
      }
    }
    // The two groups are passed by pointer, which avoids copying the statement lists into the
    // initializer list.
    for (auto [statements, options] : {std::pair{&plain, ""}, std::pair{&embedded, "-mcpu=e500mc"}}) {
      std::vector<std::string> lines;
      // Keeps the order of the statements, so index i means the same thing in both lists and in
      // the words that come back.
      for (const statement& s : *statements) lines.push_back(s.text);
      const ppc_test::llvm_mc_result llvm = ppc_test::assemble_with_llvm_mc(lines, options);
      // A run whose output cannot be matched becomes one mismatch, and the other group still runs.
      // Its rows are not entered as compared, so they may also be reported as unchecked.
      if (!llvm.lined_up) {
        r.mismatches.push_back(std::string("llvm-mc ") + options + ": output did not line up with the statements");
        continue;
      }
      for (size_t i = 0; i < statements->size(); ++i) {
        // No word for this statement, which is no error here. The row stays out of `compared`
        // unless its other form succeeds, and then needs a manual word.
        if (!llvm.words[i]) continue;
        const statement& s = (*statements)[i];
        // Entered before the words are compared. A row with a wrong word is therefore reported as
        // a mismatch and not a second time as unchecked.
        r.compared.insert(s.row);
        if (*llvm.words[i] != s.word) {
          // Large enough: the fixed text takes 22 characters and two 64-bit numbers at most 16 hex
          // digits each, so 54 characters and the terminator.
          char buf[96];
          // The casts match the %llx conversions, since uint64_t may be unsigned long on some
          // platforms.
          std::snprintf(buf, sizeof buf, ": table 0x%08llx, llvm-mc 0x%08llx",
                        static_cast<unsigned long long>(s.word), static_cast<unsigned long long>(*llvm.words[i]));
          // The statement text comes first, so the message shows which form of the row, full or
          // short, disagrees.
          r.mismatches.push_back(s.text + buf);
        }
      }
    }
    return r;
  }();
  return result;
}

// Besides reporting mismatches, this proves that a comparison took place: had llvm-mc accepted
// nothing, the list of mismatches could be empty too.
TEST(PpcOpcMainB, WordsAgreeWithLlvmMc) {
  const llvm_result& r = llvm_comparison();
  for (const std::string& m : r.mismatches) ADD_FAILURE() << m;
  // llvm-mc must have run and taken the everyday instructions.
  std::set<std::string> names;
  // Reduced to names, since the list below asks only whether some row of the mnemonic was
  // compared.
  for (const powerpc_opcode* row : r.compared) names.insert(row->name);
  // A sample across the kinds of rows: arithmetic, memory, special registers, shifts, traps,
  // vectors and cache hints. Each name must have a row in the table, because the loop takes
  // front() of the result directly.
  for (const char* name : {"add", "subf.", "lwzx", "stwux", "mfspr", "mtlr", "mflr", "mtcrf", "mtocrf", "rlwinm",
                           "srawi", "sradi", "cmpw", "twlgt", "isel", "lxvd2x", "dcbt", "dcbtst", "sync", "mr"}) {
    // The list may name instructions outside this block. rlwinm has primary opcode 21 and is
    // passed over here.
    if (primary(*ppc_find_rows(name).front()) != 31) continue;
    EXPECT_EQ(names.count(name), 1u) << name << " was not compared with llvm-mc";
  }
}

// Words of the rows llvm-mc does not know (or knows otherwise), worked out
// from the ISA books and processor manuals: opcode 31 at bits 26-31, the
// register fields at 21, 16 and 11, the extended opcode at 1, Rc at 0; SPR
// and DCR numbers with their two halves swapped.
struct manual_word {
  // Selects the processor, and with it the row where a mnemonic has several: `mfpid 3` stands in
  // the table for 403 and for booke with different words.
  const char* option;
  // The mnemonic, then a space and decimal operands separated by commas, without register
  // prefixes; manual_row can parse no other form.
  const char* text;
  // The whole expected word with the operands in place, unlike the bare opcodes in
  // ProcessorVariants.
  uint64_t word;
};
// Two words worked through: the 403 `mfesr 3` reads SPR 980 = 30 * 32 + 20, so 0x7c0002a6 + (3 <<
// 21) + (20 << 16) + (30 << 11) = 0x7c74f2a6. In `sl 3,4,5` the first operand goes to bit 16 and
// the second to bit 21: 0x7c000030 + (4 << 21) + (3 << 16) + (5 << 11) = 0x7c832830. A variant
// that llvm-mc does not cover needs an entry under an option that selects it.
const manual_word manual_words[] = {
    // POWER names and POWER-only instructions (RT 3, RA 4, RB 5; shifts RA 3, RS 4).
    {"pwr", "tlgt 3,4", 0x7c232008}, {"pwr", "tllt 3,4", 0x7c432008}, {"pwr", "teq 3,4", 0x7c832008},
    {"pwr", "tlge 3,4", 0x7ca32008}, {"pwr", "tlnl 3,4", 0x7ca32008}, {"pwr", "tlle 3,4", 0x7cc32008},
    {"pwr", "tlng 3,4", 0x7cc32008}, {"pwr", "tgt 3,4", 0x7d032008}, {"pwr", "tge 3,4", 0x7d832008},
    {"pwr", "tnl 3,4", 0x7d832008}, {"pwr", "tlt 3,4", 0x7e032008}, {"pwr", "tle 3,4", 0x7e832008},
    {"pwr", "tng 3,4", 0x7e832008}, {"pwr", "tne 3,4", 0x7f032008}, {"pwr", "t 5,3,4", 0x7ca32008},
    {"pwr", "cmp 1,3,4", 0x7c832000}, {"pwr", "cmpl 1,3,4", 0x7c832040}, {"pwr", "sf 3,4,5", 0x7c642810},
    {"pwr", "sf. 3,4,5", 0x7c642811}, {"pwr", "sfo 3,4,5", 0x7c642c10}, {"pwr", "sfo. 3,4,5", 0x7c642c11},
    {"pwr", "a 3,4,5", 0x7c642814}, {"pwr", "a. 3,4,5", 0x7c642815}, {"pwr", "ao 3,4,5", 0x7c642c14},
    {"pwr", "ao. 3,4,5", 0x7c642c15}, {"pwr", "sfe 3,4,5", 0x7c642910}, {"pwr", "sfe. 3,4,5", 0x7c642911},
    {"pwr", "sfeo 3,4,5", 0x7c642d10}, {"pwr", "sfeo. 3,4,5", 0x7c642d11}, {"pwr", "ae 3,4,5", 0x7c642914},
    {"pwr", "ae. 3,4,5", 0x7c642915}, {"pwr", "aeo 3,4,5", 0x7c642d14}, {"pwr", "aeo. 3,4,5", 0x7c642d15},
    {"pwr", "muls 3,4,5", 0x7c6429d6}, {"pwr", "muls. 3,4,5", 0x7c6429d7},
    {"pwr", "mulso 3,4,5", 0x7c642dd6}, {"pwr", "mulso. 3,4,5", 0x7c642dd7},
    {"pwr", "cax 3,4,5", 0x7c642a14}, {"pwr", "cax. 3,4,5", 0x7c642a15}, {"pwr", "caxo 3,4,5", 0x7c642e14},
    {"pwr", "caxo. 3,4,5", 0x7c642e15}, {"pwr", "doz 3,4,5", 0x7c642a10}, {"pwr", "doz. 3,4,5", 0x7c642a11},
    {"pwr", "dozo 3,4,5", 0x7c642e10}, {"pwr", "dozo. 3,4,5", 0x7c642e11}, {"pwr", "mul 3,4,5", 0x7c6428d6},
    {"pwr", "mul. 3,4,5", 0x7c6428d7}, {"pwr", "mulo 3,4,5", 0x7c642cd6}, {"pwr", "mulo. 3,4,5", 0x7c642cd7},
    {"pwr", "div 3,4,5", 0x7c642a96}, {"pwr", "div. 3,4,5", 0x7c642a97}, {"pwr", "divo 3,4,5", 0x7c642e96},
    {"pwr", "divo. 3,4,5", 0x7c642e97}, {"pwr", "divs 3,4,5", 0x7c642ad6},
    {"pwr", "divs. 3,4,5", 0x7c642ad7}, {"pwr", "divso 3,4,5", 0x7c642ed6},
    {"pwr", "divso. 3,4,5", 0x7c642ed7}, {"pwr", "sfze 3,4", 0x7c640190}, {"pwr", "sfze. 3,4", 0x7c640191},
    {"pwr", "sfzeo 3,4", 0x7c640590}, {"pwr", "sfzeo. 3,4", 0x7c640591}, {"pwr", "aze 3,4", 0x7c640194},
    {"pwr", "aze. 3,4", 0x7c640195}, {"pwr", "azeo 3,4", 0x7c640594}, {"pwr", "azeo. 3,4", 0x7c640595},
    {"pwr", "sfme 3,4", 0x7c6401d0}, {"pwr", "sfme. 3,4", 0x7c6401d1}, {"pwr", "sfmeo 3,4", 0x7c6405d0},
    {"pwr", "sfmeo. 3,4", 0x7c6405d1}, {"pwr", "ame 3,4", 0x7c6401d4}, {"pwr", "ame. 3,4", 0x7c6401d5},
    {"pwr", "ameo 3,4", 0x7c6405d4}, {"pwr", "ameo. 3,4", 0x7c6405d5}, {"pwr", "abs 3,4", 0x7c6402d0},
    {"pwr", "abs. 3,4", 0x7c6402d1}, {"pwr", "abso 3,4", 0x7c6406d0}, {"pwr", "abso. 3,4", 0x7c6406d1},
    {"pwr", "nabs 3,4", 0x7c6403d0}, {"pwr", "nabs. 3,4", 0x7c6403d1}, {"pwr", "nabso 3,4", 0x7c6407d0},
    {"pwr", "nabso. 3,4", 0x7c6407d1}, {"pwr", "sl 3,4,5", 0x7c832830}, {"pwr", "sl. 3,4,5", 0x7c832831},
    {"pwr", "maskg 3,4,5", 0x7c83283a}, {"pwr", "maskg. 3,4,5", 0x7c83283b},
    {"pwr", "slq 3,4,5", 0x7c832930}, {"pwr", "slq. 3,4,5", 0x7c832931}, {"pwr", "sle 3,4,5", 0x7c832932},
    {"pwr", "sle. 3,4,5", 0x7c832933}, {"pwr", "sllq 3,4,5", 0x7c8329b0}, {"pwr", "sllq. 3,4,5", 0x7c8329b1},
    {"pwr", "sleq 3,4,5", 0x7c8329b2}, {"pwr", "sleq. 3,4,5", 0x7c8329b3}, {"pwr", "sr 3,4,5", 0x7c832c30},
    {"pwr", "sr. 3,4,5", 0x7c832c31}, {"pwr", "rrib 3,4,5", 0x7c832c32}, {"pwr", "rrib. 3,4,5", 0x7c832c33},
    {"pwr", "maskir 3,4,5", 0x7c832c3a}, {"pwr", "maskir. 3,4,5", 0x7c832c3b},
    {"pwr", "srq 3,4,5", 0x7c832d30}, {"pwr", "srq. 3,4,5", 0x7c832d31}, {"pwr", "sre 3,4,5", 0x7c832d32},
    {"pwr", "sre. 3,4,5", 0x7c832d33}, {"pwr", "srlq 3,4,5", 0x7c832db0}, {"pwr", "srlq. 3,4,5", 0x7c832db1},
    {"pwr", "sreq 3,4,5", 0x7c832db2}, {"pwr", "sreq. 3,4,5", 0x7c832db3}, {"pwr", "sra 3,4,5", 0x7c832e30},
    {"pwr", "sra. 3,4,5", 0x7c832e31}, {"pwr", "sraq 3,4,5", 0x7c832f30}, {"pwr", "sraq. 3,4,5", 0x7c832f31},
    {"pwr", "srea 3,4,5", 0x7c832f32}, {"pwr", "srea. 3,4,5", 0x7c832f33}, {"pwr", "sliq 3,4,7", 0x7c833970},
    {"pwr", "sliq. 3,4,7", 0x7c833971}, {"pwr", "slliq 3,4,7", 0x7c8339f0},
    {"pwr", "slliq. 3,4,7", 0x7c8339f1}, {"pwr", "sriq 3,4,7", 0x7c833d70},
    {"pwr", "sriq. 3,4,7", 0x7c833d71}, {"pwr", "srliq 3,4,7", 0x7c833df0},
    {"pwr", "srliq. 3,4,7", 0x7c833df1}, {"pwr", "srai 3,4,7", 0x7c833e70},
    {"pwr", "srai. 3,4,7", 0x7c833e71}, {"pwr", "sraiq 3,4,7", 0x7c833f70},
    {"pwr", "sraiq. 3,4,7", 0x7c833f71}, {"pwr", "cntlz 3,4", 0x7c830034}, {"pwr", "cntlz. 3,4", 0x7c830035},
    {"pwr", "exts 3,4", 0x7c830734}, {"pwr", "exts. 3,4", 0x7c830735}, {"pwr", "lscbx 3,4,5", 0x7c642a2a},
    {"pwr", "lscbx. 3,4,5", 0x7c642a2b}, {"pwr", "lx 3,4,5", 0x7c64282e}, {"pwr", "lux 3,4,5", 0x7c64286e},
    {"pwr", "stx 3,4,5", 0x7c64292e}, {"pwr", "stux 3,4,5", 0x7c64296e}, {"pwr", "lsx 3,4,5", 0x7c642c2a},
    {"pwr", "lbrx 3,4,5", 0x7c642c2c}, {"pwr", "stsx 3,4,5", 0x7c642d2a}, {"pwr", "stbrx 3,4,5", 0x7c642d2c},
    {"pwr", "mfsri 3,4,5", 0x7c642ce6}, {"pwr", "rac 3,4,5", 0x7c642e64}, {"pwr", "lsi 3,4,7", 0x7c643caa},
    {"pwr", "stsi 3,4,7", 0x7c643daa}, {"pwr", "clf 3,4", 0x7c0320ec}, {"pwr", "cli 3,4", 0x7c6403ec},
    {"pwr", "dclst 3,4", 0x7c6404ec}, {"pwr", "clcs 3,4", 0x7c640426}, {"pwr", "tlbi 3,4", 0x7c032264},
    {"pwr", "mtsri 3,4", 0x7c6021e4}, {"pwr", "dcs", 0x7c0004ac}, {"pwr", "dclz 3,4", 0x7c0327ec},
    {"pwr", "mfdec 3", 0x7c6602a6}, {"pwr", "mfmq 3", 0x7c6002a6}, {"pwr", "mftid 3", 0x7c7102a6},
    {"pwr", "mfsdr0 3", 0x7c7802a6}, {"pwr", "mtmq 3", 0x7c6003a6}, {"pwr", "mttid 3", 0x7c7103a6},
    {"pwr", "mtsdr0 3", 0x7c7803a6}, {"pwr", "mtrtcu 3", 0x7c7403a6}, {"pwr", "mtrtcl 3", 0x7c7503a6},
    {"ppc", "subco 3,4,5", 0x7c652410}, {"ppc", "subco. 3,4,5", 0x7c652411},
    {"ppc", "subo 3,4,5", 0x7c652450}, {"ppc", "subo. 3,4,5", 0x7c652451},
    {"pwr2", "lfqx 6,3,4", 0x7cc3262e}, {"pwr2", "lfqux 6,3,4", 0x7cc3266e},
    {"pwr2", "stfqx 6,3,4", 0x7cc3272e}, {"pwr2", "stfqux 6,3,4", 0x7cc3276e},
    // 403, 405, 440, 476 and Titan; DCR and SPR numbers of their user manuals.
    {"405", "lbfcmx 7,3,4", 0x7ce3200e}, {"405", "lhfcmx 7,3,4", 0x7ce3204e},
    {"405", "lwfcmx 7,3,4", 0x7ce3208e}, {"405", "lqfcmx 7,3,4", 0x7ce320ce},
    {"405", "stbfcmx 7,3,4", 0x7ce3210e}, {"405", "sthfcmx 7,3,4", 0x7ce3214e},
    {"405", "stwfcmx 7,3,4", 0x7ce3218e}, {"405", "stqfcmx 7,3,4", 0x7ce321ce},
    {"405", "ldfcmx 7,3,4", 0x7ce3220e}, {"405", "stdfcmx 7,3,4", 0x7ce3230e},
    {"405", "lbfcmux 7,3,4", 0x7ce3240e}, {"405", "lhfcmux 7,3,4", 0x7ce3244e},
    {"405", "lwfcmux 7,3,4", 0x7ce3248e}, {"405", "lqfcmux 7,3,4", 0x7ce324ce},
    {"405", "stbfcmux 7,3,4", 0x7ce3250e}, {"405", "sthfcmux 7,3,4", 0x7ce3254e},
    {"405", "stwfcmux 7,3,4", 0x7ce3258e}, {"405", "stqfcmux 7,3,4", 0x7ce325ce},
    {"405", "ldfcmux 7,3,4", 0x7ce3260e}, {"405", "stdfcmux 7,3,4", 0x7ce3270e},
    {"440", "dlmzb 3,4,5", 0x7c83289c}, {"440", "dlmzb. 3,4,5", 0x7c83289d}, {"403", "icbt 3,4", 0x7c03220c},
    {"440", "mfdcrux 3,4", 0x7c640246}, {"440", "mtdcrux 4,3", 0x7c640346},
    {"440", "dcread 3,4,5", 0x7c642bcc}, {"titan", "dcread 3,4,5", 0x7c642a8c},
    {"440", "icread 3,4", 0x7c0327cc}, {"440", "mfdcrx 3,4", 0x7c640206}, {"440", "mtdcrx 4,3", 0x7c640306},
    {"booke", "mfapidi 3,4", 0x7c640226}, {"403", "tlbrehi 3,4", 0x7c640764},
    {"403", "tlbrelo 3,4", 0x7c640f64}, {"403", "tlbwehi 3,4", 0x7c6407a4},
    {"403", "tlbwelo 3,4", 0x7c640fa4}, {"440", "tlbre 3,4,2", 0x7c641764},
    {"440", "tlbwe 3,4,2", 0x7c6417a4}, {"403", "eciwx 3,4,5", 0x7c642a6c},
    {"403", "ecowx 3,4,5", 0x7c642b6c}, {"a2", "dci 2", 0x7c40038c}, {"a2", "ici 2", 0x7c40078c},
    {"403", "mfexisr 3", 0x7c601286}, {"403", "mtexisr 3", 0x7c601386}, {"403", "mfexier 3", 0x7c621286},
    {"403", "mtexier 3", 0x7c621386}, {"403", "mfbr0 3", 0x7c602286}, {"403", "mtbr0 3", 0x7c602386},
    {"403", "mfbr7 3", 0x7c672286}, {"403", "mtbr7 3", 0x7c672386}, {"403", "mfbear 3", 0x7c702286},
    {"403", "mtbear 3", 0x7c702386}, {"403", "mfbesr 3", 0x7c712286}, {"403", "mtbesr 3", 0x7c712386},
    {"403", "mfiocr 3", 0x7c602a86}, {"403", "mtiocr 3", 0x7c602b86}, {"403", "mfdmacr0 3", 0x7c603286},
    {"403", "mtdmacr0 3", 0x7c603386}, {"403", "mfdmact0 3", 0x7c613286}, {"403", "mtdmact0 3", 0x7c613386},
    {"403", "mfdmada0 3", 0x7c623286}, {"403", "mtdmada0 3", 0x7c623386}, {"403", "mfdmasa0 3", 0x7c633286},
    {"403", "mtdmasa0 3", 0x7c633386}, {"403", "mfdmacc0 3", 0x7c643286}, {"403", "mtdmacc0 3", 0x7c643386},
    {"403", "mfdmacr1 3", 0x7c683286}, {"403", "mtdmacr1 3", 0x7c683386}, {"403", "mfdmact1 3", 0x7c693286},
    {"403", "mtdmact1 3", 0x7c693386}, {"403", "mfdmada1 3", 0x7c6a3286}, {"403", "mtdmada1 3", 0x7c6a3386},
    {"403", "mfdmasa1 3", 0x7c6b3286}, {"403", "mtdmasa1 3", 0x7c6b3386}, {"403", "mfdmacc1 3", 0x7c6c3286},
    {"403", "mtdmacc1 3", 0x7c6c3386}, {"403", "mfdmacr2 3", 0x7c703286}, {"403", "mtdmacr2 3", 0x7c703386},
    {"403", "mfdmact2 3", 0x7c713286}, {"403", "mtdmact2 3", 0x7c713386}, {"403", "mfdmada2 3", 0x7c723286},
    {"403", "mtdmada2 3", 0x7c723386}, {"403", "mfdmasa2 3", 0x7c733286}, {"403", "mtdmasa2 3", 0x7c733386},
    {"403", "mfdmacc2 3", 0x7c743286}, {"403", "mtdmacc2 3", 0x7c743386}, {"403", "mfdmacr3 3", 0x7c783286},
    {"403", "mtdmacr3 3", 0x7c783386}, {"403", "mfdmact3 3", 0x7c793286}, {"403", "mtdmact3 3", 0x7c793386},
    {"403", "mfdmada3 3", 0x7c7a3286}, {"403", "mtdmada3 3", 0x7c7a3386}, {"403", "mfdmasa3 3", 0x7c7b3286},
    {"403", "mtdmasa3 3", 0x7c7b3386}, {"403", "mfdmacc3 3", 0x7c7c3286}, {"403", "mtdmacc3 3", 0x7c7c3386},
    {"403", "mfdmasr 3", 0x7c603a86}, {"403", "mtdmasr 3", 0x7c603b86}, {"403", "mfzpr 3", 0x7c70eaa6},
    {"403", "mtzpr 3", 0x7c70eba6}, {"403", "mfpid 3", 0x7c71eaa6}, {"403", "mtpid 3", 0x7c71eba6},
    {"405", "mfmmucr 3", 0x7c72eaa6}, {"405", "mtrmmucr 3", 0x7c72eba6}, {"405", "mfccr0 3", 0x7c73eaa6},
    {"405", "mtccr0 3", 0x7c73eba6}, {"405", "mfiac3 3", 0x7c74eaa6}, {"405", "mtiac3 3", 0x7c74eba6},
    {"405", "mfiac4 3", 0x7c75eaa6}, {"405", "mtiac4 3", 0x7c75eba6}, {"405", "mfdvc1 3", 0x7c76eaa6},
    {"405", "mtdvc1 3", 0x7c76eba6}, {"405", "mfdvc2 3", 0x7c77eaa6}, {"405", "mtdvc2 3", 0x7c77eba6},
    {"403", "mfsgr 3", 0x7c79eaa6}, {"403", "mtsgr 3", 0x7c79eba6}, {"403", "mfdcwr 3", 0x7c7aeaa6},
    {"403", "mtdcwr 3", 0x7c7aeba6}, {"405", "mfsler 3", 0x7c7beaa6}, {"405", "mtsler 3", 0x7c7beba6},
    {"405", "mfsu0r 3", 0x7c7ceaa6}, {"405", "mtsu0r 3", 0x7c7ceba6}, {"405", "mfdbcr1 3", 0x7c7deaa6},
    {"405", "mtdbcr1 3", 0x7c7deba6}, {"403", "mficdbdr 3", 0x7c73f2a6}, {"403", "mticdbdr 3", 0x7c73f3a6},
    {"403", "mfesr 3", 0x7c74f2a6}, {"403", "mtesr 3", 0x7c74f3a6}, {"403", "mfdear 3", 0x7c75f2a6},
    {"403", "mtdear 3", 0x7c75f3a6}, {"403", "mfevpr 3", 0x7c76f2a6}, {"403", "mtevpr 3", 0x7c76f3a6},
    {"403", "mfcdbcr 3", 0x7c77f2a6}, {"403", "mtcdbcr 3", 0x7c77f3a6}, {"403", "mftsr 3", 0x7c78f2a6},
    {"403", "mttsr 3", 0x7c78f3a6}, {"403", "mftcr 3", 0x7c7af2a6}, {"403", "mttcr 3", 0x7c7af3a6},
    {"403", "mfpit 3", 0x7c7bf2a6}, {"403", "mtpit 3", 0x7c7bf3a6}, {"403", "mftbhi 3", 0x7c7cf2a6},
    {"403", "mttbhi 3", 0x7c7cf3a6}, {"403", "mftblo 3", 0x7c7df2a6}, {"403", "mttblo 3", 0x7c7df3a6},
    {"403", "mfsrr2 3", 0x7c7ef2a6}, {"403", "mtsrr2 3", 0x7c7ef3a6}, {"403", "mfsrr3 3", 0x7c7ff2a6},
    {"403", "mtsrr3 3", 0x7c7ff3a6}, {"403", "mfdbsr 3", 0x7c70faa6}, {"403", "mtdbsr 3", 0x7c70fba6},
    {"405", "mfdbcr0 3", 0x7c72faa6}, {"405", "mtdbcr0 3", 0x7c72fba6}, {"405", "mfdbdr 3", 0x7c73faa6},
    {"405", "mtdbdr 3", 0x7c73fba6}, {"403", "mfiac1 3", 0x7c74faa6}, {"403", "mtiac1 3", 0x7c74fba6},
    {"403", "mfiac2 3", 0x7c75faa6}, {"403", "mtiac2 3", 0x7c75fba6}, {"403", "mfdac1 3", 0x7c76faa6},
    {"403", "mtdac1 3", 0x7c76fba6}, {"403", "mfdac2 3", 0x7c77faa6}, {"403", "mtdac2 3", 0x7c77fba6},
    {"403", "mfdccr 3", 0x7c7afaa6}, {"403", "mtdccr 3", 0x7c7afba6}, {"403", "mficcr 3", 0x7c7bfaa6},
    {"403", "mticcr 3", 0x7c7bfba6}, {"403", "mfpbl1 3", 0x7c7cfaa6}, {"403", "mtpbl1 3", 0x7c7cfba6},
    {"403", "mfpbu1 3", 0x7c7dfaa6}, {"403", "mtpbu1 3", 0x7c7dfba6}, {"403", "mfpbl2 3", 0x7c7efaa6},
    {"403", "mtpbl2 3", 0x7c7efba6}, {"403", "mfpbu2 3", 0x7c7ffaa6}, {"403", "mtpbu2 3", 0x7c7ffba6},
    {"405", "mfdcdbtrl 3", 0x7c7ce2a6}, {"405", "mfdcdbtrh 3", 0x7c7de2a6},
    {"405", "mficdbtr 3", 0x7c7fe2a6}, {"440", "mfccr1 3", 0x7c78daa6}, {"440", "mfrstcfg 3", 0x7c7be2a6},
    {"440", "mtccr1 3", 0x7c78dba6}, {"titan", "mfivndx 3", 0x7c70daa6}, {"titan", "mtivndx 3", 0x7c70dba6},
    {"titan", "mfdvndx 3", 0x7c71daa6}, {"titan", "mtdvndx 3", 0x7c71dba6},
    {"titan", "mfivlim 3", 0x7c72daa6}, {"titan", "mtivlim 3", 0x7c72dba6},
    {"titan", "mfdvlim 3", 0x7c73daa6}, {"titan", "mtdvlim 3", 0x7c73dba6},
    {"titan", "mfclcsr 3", 0x7c74daa6}, {"titan", "mtclcsr 3", 0x7c74dba6},
    // Book E and e500 special registers and cache locking.
    {"booke", "mfpid 3", 0x7c700aa6}, {"booke", "mtpid 3", 0x7c700ba6}, {"booke", "mfcsrr0 3", 0x7c7a0aa6},
    {"booke", "mtcsrr0 3", 0x7c7a0ba6}, {"booke", "mfcsrr1 3", 0x7c7b0aa6},
    {"booke", "mtcsrr1 3", 0x7c7b0ba6}, {"booke", "mfdear 3", 0x7c7d0aa6}, {"booke", "mtdear 3", 0x7c7d0ba6},
    {"booke", "mfesr 3", 0x7c7e0aa6}, {"booke", "mtesr 3", 0x7c7e0ba6}, {"booke", "mfivpr 3", 0x7c7f0aa6},
    {"booke", "mtivpr 3", 0x7c7f0ba6}, {"booke", "mfusprg0 3", 0x7c6042a6},
    {"booke", "mtusprg0 3", 0x7c6043a6}, {"booke", "mfdbsr 3", 0x7c704aa6},
    {"booke", "mtdbsr 3", 0x7c704ba6}, {"booke", "mfdbcr0 3", 0x7c744aa6},
    {"booke", "mtdbcr0 3", 0x7c744ba6}, {"booke", "mfdbcr1 3", 0x7c754aa6},
    {"booke", "mtdbcr1 3", 0x7c754ba6}, {"booke", "mfdbcr2 3", 0x7c764aa6},
    {"booke", "mtdbcr2 3", 0x7c764ba6}, {"booke", "mfiac1 3", 0x7c784aa6}, {"booke", "mtiac1 3", 0x7c784ba6},
    {"booke", "mfiac2 3", 0x7c794aa6}, {"booke", "mtiac2 3", 0x7c794ba6}, {"booke", "mfiac3 3", 0x7c7a4aa6},
    {"booke", "mtiac3 3", 0x7c7a4ba6}, {"booke", "mfiac4 3", 0x7c7b4aa6}, {"booke", "mtiac4 3", 0x7c7b4ba6},
    {"booke", "mfdac1 3", 0x7c7c4aa6}, {"booke", "mtdac1 3", 0x7c7c4ba6}, {"booke", "mfdac2 3", 0x7c7d4aa6},
    {"booke", "mtdac2 3", 0x7c7d4ba6}, {"booke", "mfdvc1 3", 0x7c7e4aa6}, {"booke", "mtdvc1 3", 0x7c7e4ba6},
    {"booke", "mfdvc2 3", 0x7c7f4aa6}, {"booke", "mtdvc2 3", 0x7c7f4ba6}, {"booke", "mftsr 3", 0x7c7052a6},
    {"booke", "mttsr 3", 0x7c7053a6}, {"booke", "mftcr 3", 0x7c7452a6}, {"booke", "mttcr 3", 0x7c7453a6},
    {"booke", "mfivor0 3", 0x7c7062a6}, {"booke", "mtivor0 3", 0x7c7063a6},
    {"booke", "mfivor1 3", 0x7c7162a6}, {"booke", "mtivor1 3", 0x7c7163a6},
    {"booke", "mfivor2 3", 0x7c7262a6}, {"booke", "mtivor2 3", 0x7c7263a6},
    {"booke", "mfivor3 3", 0x7c7362a6}, {"booke", "mtivor3 3", 0x7c7363a6},
    {"booke", "mfivor4 3", 0x7c7462a6}, {"booke", "mtivor4 3", 0x7c7463a6},
    {"booke", "mfivor5 3", 0x7c7562a6}, {"booke", "mtivor5 3", 0x7c7563a6},
    {"booke", "mfivor6 3", 0x7c7662a6}, {"booke", "mtivor6 3", 0x7c7663a6},
    {"booke", "mfivor7 3", 0x7c7762a6}, {"booke", "mtivor7 3", 0x7c7763a6},
    {"booke", "mfivor8 3", 0x7c7862a6}, {"booke", "mtivor8 3", 0x7c7863a6},
    {"booke", "mfivor9 3", 0x7c7962a6}, {"booke", "mtivor9 3", 0x7c7963a6},
    {"booke", "mfivor10 3", 0x7c7a62a6}, {"booke", "mtivor10 3", 0x7c7a63a6},
    {"booke", "mfivor11 3", 0x7c7b62a6}, {"booke", "mtivor11 3", 0x7c7b63a6},
    {"booke", "mfivor12 3", 0x7c7c62a6}, {"booke", "mtivor12 3", 0x7c7c63a6},
    {"booke", "mfivor13 3", 0x7c7d62a6}, {"booke", "mtivor13 3", 0x7c7d63a6},
    {"booke", "mfivor14 3", 0x7c7e62a6}, {"booke", "mtivor14 3", 0x7c7e63a6},
    {"booke", "mfivor15 3", 0x7c7f62a6}, {"booke", "mtivor15 3", 0x7c7f63a6},
    {"booke", "mtdecar 3", 0x7c760ba6}, {"booke", "mfpir 3", 0x7c7e42a6}, {"booke", "mftb 3", 0x7c6c42a6},
    {"booke", "mftbl 3", 0x7c6c42a6}, {"booke", "mftbu 3", 0x7c6d42a6}, {"booke", "mfsprg4 3", 0x7c6442a6},
    {"booke", "mtsprg4 3", 0x7c7443a6}, {"booke", "mfsprg5 3", 0x7c6542a6},
    {"booke", "mtsprg5 3", 0x7c7543a6}, {"booke", "mfsprg6 3", 0x7c6642a6},
    {"booke", "mtsprg6 3", 0x7c7643a6}, {"booke", "mfsprg7 3", 0x7c6742a6},
    {"booke", "mtsprg7 3", 0x7c7743a6}, {"booke", "mfsprg 3,5", 0x7c6542a6},
    {"booke", "mtsprg 5,3", 0x7c7543a6}, {"e500", "mfspefscr 3", 0x7c6082a6},
    {"e500", "mtspefscr 3", 0x7c6083a6}, {"e500", "mfbbear 3", 0x7c6182a6},
    {"e500", "mfbbtar 3", 0x7c6282a6}, {"e500", "mtbbear 3", 0x7c6183a6}, {"e500", "mtbbtar 3", 0x7c6283a6},
    {"e500", "mfivor32 3", 0x7c7082a6}, {"e500", "mtivor32 3", 0x7c7083a6},
    {"e500", "mfivor33 3", 0x7c7182a6}, {"e500", "mtivor33 3", 0x7c7183a6},
    {"e500", "mfivor34 3", 0x7c7282a6}, {"e500", "mtivor34 3", 0x7c7283a6},
    {"e500", "mfivor35 3", 0x7c7382a6}, {"e500", "mtivor35 3", 0x7c7383a6},
    {"e500", "mfmcsrr0 3", 0x7c7a8aa6}, {"e500", "mtmcsrr0 3", 0x7c7a8ba6},
    {"e500", "mfmcsrr1 3", 0x7c7b8aa6}, {"e500", "mtmcsrr1 3", 0x7c7b8ba6}, {"e500", "mfmcsr 3", 0x7c7c8aa6},
    {"e500", "mtmcsr 3", 0x7c7c8ba6}, {"e500", "mfmcar 3", 0x7c7d8aa6}, {"e500", "bblels", 0x7c00040c},
    {"e500", "bbelr", 0x7c00044c}, {"e500", "dcbtls 2,3,4", 0x7c43214c},
    {"e500", "dcbtstls 2,3,4", 0x7c43210c}, {"e500", "dcblc 2,3,4", 0x7c43230c},
    {"e500", "icblc 2,3,4", 0x7c4321cc}, {"e500", "dcbtlse 2,3,4", 0x7c43215c},
    {"e500", "dcbtstlse 2,3,4", 0x7c43211c}, {"e500", "icblce 2,3,4", 0x7c4321dc},
    {"e500", "dcblce 2,3,4", 0x7c43231c}, {"e500", "icbtlse 2,3,4", 0x7c4323dc},
    {"e500", "eieio", 0x7c2006ac}, {"e500", "lwsync", 0x7c0004ac},
    // MPC8xx and 7xx special registers, BATs.
    {"ppc", "mfcmpa 3", 0x7c7022a6}, {"ppc", "mtcmpa 3", 0x7c7023a6}, {"ppc", "mfcmpb 3", 0x7c7122a6},
    {"ppc", "mtcmpb 3", 0x7c7123a6}, {"ppc", "mfcmpc 3", 0x7c7222a6}, {"ppc", "mtcmpc 3", 0x7c7223a6},
    {"ppc", "mfcmpd 3", 0x7c7322a6}, {"ppc", "mtcmpd 3", 0x7c7323a6}, {"ppc", "mficr 3", 0x7c7422a6},
    {"ppc", "mticr 3", 0x7c7423a6}, {"ppc", "mfder 3", 0x7c7522a6}, {"ppc", "mtder 3", 0x7c7523a6},
    {"ppc", "mfcounta 3", 0x7c7622a6}, {"ppc", "mtcounta 3", 0x7c7623a6}, {"ppc", "mfcountb 3", 0x7c7722a6},
    {"ppc", "mtcountb 3", 0x7c7723a6}, {"ppc", "mfcmpe 3", 0x7c7822a6}, {"ppc", "mtcmpe 3", 0x7c7823a6},
    {"ppc", "mfcmpf 3", 0x7c7922a6}, {"ppc", "mtcmpf 3", 0x7c7923a6}, {"ppc", "mfcmpg 3", 0x7c7a22a6},
    {"ppc", "mtcmpg 3", 0x7c7a23a6}, {"ppc", "mfcmph 3", 0x7c7b22a6}, {"ppc", "mtcmph 3", 0x7c7b23a6},
    {"ppc", "mflctrl1 3", 0x7c7c22a6}, {"ppc", "mtlctrl1 3", 0x7c7c23a6}, {"ppc", "mflctrl2 3", 0x7c7d22a6},
    {"ppc", "mtlctrl2 3", 0x7c7d23a6}, {"ppc", "mfictrl 3", 0x7c7e22a6}, {"ppc", "mtictrl 3", 0x7c7e23a6},
    {"ppc", "mfbar 3", 0x7c7f22a6}, {"ppc", "mtbar 3", 0x7c7f23a6}, {"ppc", "mfummcr0 3", 0x7c68eaa6},
    {"ppc", "mtummcr0 3", 0x7c68eba6}, {"ppc", "mfupmc1 3", 0x7c69eaa6}, {"ppc", "mtupmc1 3", 0x7c69eba6},
    {"ppc", "mfupmc2 3", 0x7c6aeaa6}, {"ppc", "mtupmc2 3", 0x7c6aeba6}, {"ppc", "mfusia 3", 0x7c6beaa6},
    {"ppc", "mtusia 3", 0x7c6beba6}, {"ppc", "mfummcr1 3", 0x7c6ceaa6}, {"ppc", "mtummcr1 3", 0x7c6ceba6},
    {"ppc", "mfupmc3 3", 0x7c6deaa6}, {"ppc", "mtupmc3 3", 0x7c6deba6}, {"ppc", "mfupmc4 3", 0x7c6eeaa6},
    {"ppc", "mtupmc4 3", 0x7c6eeba6}, {"ppc", "mfmmcr0 3", 0x7c78eaa6}, {"ppc", "mtmmcr0 3", 0x7c78eba6},
    {"ppc", "mfpmc1 3", 0x7c79eaa6}, {"ppc", "mtpmc1 3", 0x7c79eba6}, {"ppc", "mfpmc2 3", 0x7c7aeaa6},
    {"ppc", "mtpmc2 3", 0x7c7aeba6}, {"ppc", "mfsia 3", 0x7c7beaa6}, {"ppc", "mtsia 3", 0x7c7beba6},
    {"ppc", "mfmmcr1 3", 0x7c7ceaa6}, {"ppc", "mtmmcr1 3", 0x7c7ceba6}, {"ppc", "mfpmc3 3", 0x7c7deaa6},
    {"ppc", "mtpmc3 3", 0x7c7deba6}, {"ppc", "mfpmc4 3", 0x7c7eeaa6}, {"ppc", "mtpmc4 3", 0x7c7eeba6},
    {"ppc", "mfl2cr 3", 0x7c79faa6}, {"ppc", "mtl2cr 3", 0x7c79fba6}, {"ppc", "mfictc 3", 0x7c7bfaa6},
    {"ppc", "mtictc 3", 0x7c7bfba6}, {"ppc", "mfthrm1 3", 0x7c7cfaa6}, {"ppc", "mtthrm1 3", 0x7c7cfba6},
    {"ppc", "mfthrm2 3", 0x7c7dfaa6}, {"ppc", "mtthrm2 3", 0x7c7dfba6}, {"ppc", "mfthrm3 3", 0x7c7efaa6},
    {"ppc", "mtthrm3 3", 0x7c7efba6}, {"ppc", "mfic_cst 3", 0x7c708aa6}, {"ppc", "mfic_adr 3", 0x7c718aa6},
    {"ppc", "mfic_dat 3", 0x7c728aa6}, {"ppc", "mfdc_cst 3", 0x7c788aa6}, {"ppc", "mfdc_adr 3", 0x7c798aa6},
    {"ppc", "mfdc_dat 3", 0x7c7a8aa6}, {"ppc", "mfdpdr 3", 0x7c769aa6}, {"ppc", "mfdpir 3", 0x7c779aa6},
    {"ppc", "mfimmr 3", 0x7c7e9aa6}, {"ppc", "mfmi_ctr 3", 0x7c70c2a6}, {"ppc", "mfmi_ap 3", 0x7c72c2a6},
    {"ppc", "mfmi_epn 3", 0x7c73c2a6}, {"ppc", "mfmi_twc 3", 0x7c75c2a6}, {"ppc", "mfmi_rpn 3", 0x7c76c2a6},
    {"ppc", "mfmd_ctr 3", 0x7c78c2a6}, {"ppc", "mfm_casid 3", 0x7c79c2a6}, {"ppc", "mfmd_ap 3", 0x7c7ac2a6},
    {"ppc", "mfmd_epn 3", 0x7c7bc2a6}, {"ppc", "mfmd_twb 3", 0x7c7cc2a6}, {"ppc", "mfmd_twc 3", 0x7c7dc2a6},
    {"ppc", "mfmd_rpn 3", 0x7c7ec2a6}, {"ppc", "mfm_tw 3", 0x7c7fc2a6}, {"ppc", "mfmi_dbcam 3", 0x7c70caa6},
    {"ppc", "mfmi_dbram0 3", 0x7c71caa6}, {"ppc", "mfmi_dbram1 3", 0x7c72caa6},
    {"ppc", "mfmd_dbcam 3", 0x7c78caa6}, {"ppc", "mfmd_dbram0 3", 0x7c79caa6},
    {"ppc", "mfmd_dbram1 3", 0x7c7acaa6}, {"ppc", "mfear 3", 0x7c7a42a6}, {"ppc", "mtear 3", 0x7c7a43a6},
    {"ppc", "mfibatu 3,2", 0x7c7482a6}, {"ppc", "mfibatl 3,2", 0x7c7582a6},
    {"ppc", "mfdbatu 3,1", 0x7c7a82a6}, {"ppc", "mfdbatl 3,3", 0x7c7f82a6},
    {"ppc", "mtibatu 2,3", 0x7c7483a6}, {"ppc", "mtdbatl 3,3", 0x7c7f83a6},
    {"power7", "mfppr32 3", 0x7c62e2a6}, {"power7", "mtppr32 3", 0x7c62e3a6},
    // e500mc, e5500 and e6500: decorated storage, external PID, hypervisor, vector extensions.
    {"e500mc", "lbdx 3,4,5", 0x7c642c06}, {"e500mc", "lhdx 3,4,5", 0x7c642c46},
    {"e500mc", "lwdx 3,4,5", 0x7c642c86}, {"e500mc", "lddx 3,4,5", 0x7c642cc6},
    {"e500mc", "stbdx 3,4,5", 0x7c642d06}, {"e500mc", "sthdx 3,4,5", 0x7c642d46},
    {"e500mc", "stwdx 3,4,5", 0x7c642d86}, {"e500mc", "stddx 3,4,5", 0x7c642dc6},
    {"e500mc", "lfddx 6,4,5", 0x7cc42e46}, {"e500mc", "stfddx 6,4,5", 0x7cc42f46},
    {"e500mc", "dsn 3,4", 0x7c0323c6}, {"e500mc", "ldepx 3,4,5", 0x7c64283a},
    {"e500mc", "stdepx 3,4,5", 0x7c64293a}, {"e500mc", "tlbilxlpid", 0x7c000024},
    {"e500mc", "tlbilxpid", 0x7c200024}, {"e500mc", "tlbilxva 3,4", 0x7c632024},
    {"e500mc", "tlbilx 2,3,4", 0x7c432024}, {"e500mc", "msgsnd 3", 0x7c00199c},
    {"e500mc", "msgclr 3", 0x7c0019dc}, {"e500mc", "ehpriv", 0x7c00021c},
    {"e500mc", "dcbal 3,4", 0x7c2325ec}, {"e500mc", "waitrsv", 0x7c20007c},
    {"e500mc", "waitimpl", 0x7c40007c}, {"e500mc", "wait 1", 0x7c20007c}, {"e500mc", "mdors", 0x7f9ce378},
    {"e6500", "miso", 0x7f5ad378}, {"e6500", "dni 5,6", 0x7ca600c3}, {"e6500", "icblq. 2,3,4", 0x7c43218d},
    {"e6500", "dcblq. 2,3,4", 0x7c43234d}, {"e6500", "sync 1,0", 0x7c2004ac},
    {"e6500", "sync 0,5", 0x7c2504ac}, {"e6500", "mftmr 3,132", 0x7c6422dc},
    {"e6500", "mttmr 132,3", 0x7c6423dc}, {"e6500", "mviwsplt 2,3,4", 0x7c432058},
    {"e6500", "mvidsplt 2,3,4", 0x7c4320dc}, {"e6500", "lvexbx 2,3,4", 0x7c43220a},
    {"e6500", "lvepxl 2,3,4", 0x7c43220e}, {"e6500", "lvexhx 2,3,4", 0x7c43224a},
    {"e6500", "lvepx 2,3,4", 0x7c43224e}, {"e6500", "lvexwx 2,3,4", 0x7c43228a},
    {"e6500", "stvexbx 2,3,4", 0x7c43230a}, {"e6500", "stvexhx 2,3,4", 0x7c43234a},
    {"e6500", "stvexwx 2,3,4", 0x7c43238a}, {"e6500", "lvtrx 2,3,4", 0x7c43244a},
    {"e6500", "lvtlx 2,3,4", 0x7c43248a}, {"e6500", "lvswx 2,3,4", 0x7c4324ca},
    {"e6500", "stvfrx 2,3,4", 0x7c43254a}, {"e6500", "stvflx 2,3,4", 0x7c43258a},
    {"e6500", "stvswx 2,3,4", 0x7c4325ca}, {"e6500", "lvsm 2,3,4", 0x7c43260a},
    {"e6500", "stvepxl 2,3,4", 0x7c43260e}, {"e6500", "lvtrxl 2,3,4", 0x7c43264a},
    {"e6500", "stvepx 2,3,4", 0x7c43264e}, {"e6500", "lvtlxl 2,3,4", 0x7c43268a},
    {"e6500", "lvswxl 2,3,4", 0x7c4326ca}, {"e6500", "stvfrxl 2,3,4", 0x7c43274a},
    {"e6500", "stvflxl 2,3,4", 0x7c43278a}, {"e6500", "stvswxl 2,3,4", 0x7c4327ca},
    // A2: ERAT, watch and coprocessor instructions.
    {"a2", "eratilx 3,3,4", 0x7c632066}, {"a2", "eratsx 3,4,5", 0x7c642926},
    {"a2", "eratsx. 3,4,5", 0x7c642927}, {"a2", "eratre 3,4,2", 0x7c641166},
    {"a2", "eratwe 3,4,2", 0x7c6411a6}, {"a2", "erativax 3,4,5", 0x7c642e66},
    {"a2", "tlbsrx. 3,4", 0x7c0326a5}, {"a2", "ldawx. 3,4,5", 0x7c6429a9}, {"a2", "wchkall 1", 0x7c80016c},
    {"a2", "wclrone 3,4", 0x7c43274c}, {"a2", "wclrall 1", 0x7c20074c}, {"a2", "wclr 1,3,4", 0x7c23274c},
    {"a2", "icswepx 3,4,5", 0x7c642f6c}, {"a2", "icswepx. 3,4,5", 0x7c642f6d},
    {"a2", "icswx 3,4,5", 0x7c642b2c}, {"a2", "icswx. 3,4,5", 0x7c642b2d}, {"a2", "mfdcrx. 3,4", 0x7c640207},
    {"a2", "mtdcrx. 4,3", 0x7c640307}, {"a2", "mfdcr. 3,132", 0x7c642287},
    {"a2", "mtdcr. 132,3", 0x7c642387}, {"a2", "prtyd 3,4", 0x7c830174}, {"power6", "prtyw 3,4", 0x7c830134},
    // POWER4 to POWER7, the 64-bit bridge, Cell; and instructions LLVM 14 has dropped.
    {"power4", "mfcr 3,32", 0x7c720026}, {"power4", "tlbiel 3,1", 0x7c201a24},
    {"ppc64bridge", "mtsrd 7,3", 0x7c6700a4}, {"ppc64bridge", "mtsrdin 3,4", 0x7c6020e4},
    {"power6", "addg6s 3,4,5", 0x7c642894}, {"power6", "cdtbcd 3,4", 0x7c830234},
    {"power6", "cbcdtd 3,4", 0x7c830274}, {"power6", "mffgpr 6,3", 0x7cc01cbe},
    {"power6", "mftgpr 3,6", 0x7c6035be}, {"power6", "lfdpx 6,3,4", 0x7cc3262e},
    {"power6", "stfdpx 6,3,4", 0x7cc3272e}, {"cell", "lvlx 2,3,4", 0x7c43240e},
    {"cell", "lvrx 2,3,4", 0x7c43244e}, {"cell", "stvlx 2,3,4", 0x7c43250e},
    {"cell", "stvrx 2,3,4", 0x7c43254e}, {"cell", "lvlxl 2,3,4", 0x7c43260e},
    {"cell", "lvrxl 2,3,4", 0x7c43264e}, {"cell", "stvlxl 2,3,4", 0x7c43270e},
    {"cell", "stvrxl 2,3,4", 0x7c43274e}, {"cell", "cctpl", 0x7c210b78}, {"cell", "cctpm", 0x7c421378},
    {"cell", "cctph", 0x7c631b78}, {"cell", "db8cyc", 0x7f9ce378}, {"cell", "db10cyc", 0x7fbdeb78},
    {"cell", "db12cyc", 0x7fdef378}, {"cell", "db16cyc", 0x7ffffb78}, {"power7", "yield", 0x7f7bdb78},
    {"power7", "mdoio", 0x7fbdeb78}, {"power7", "mdoom", 0x7fdef378}, {"ppc", "mcrxr 1", 0x7c800400},
    {"ppc", "lswx 5,4,3", 0x7ca41c2a}, {"ppc", "stswx 3,4,5", 0x7c642d2a}, {"ppc", "lswi 5,4,7", 0x7ca43caa},
};

// The row a manual statement names, for its processor option.
const powerpc_opcode* manual_row(const manual_word& m, std::vector<int64_t>* values) {
  // Values are appended to the caller's vector, which must therefore be empty. The result is null
  // when the option has no active row of that name.
  std::istringstream in(m.text);
  // Extraction stops at the first blank, so the name keeps its trailing dot, as in `sfo.`, and the
  // operands remain in the stream.
  std::string name;
  in >> name;
  // For `cmp 1,3,4` the pieces are " 1", "3" and "4"; stoll skips the leading blank. For a bare
  // mnemonic such as `dcs` the stream is already at its end and the values stay empty. A piece
  // that is not a number makes stoll throw.
  std::string operand;
  while (std::getline(in, operand, ',')) values->push_back(std::stoll(operand));
  // Selected in the same way as in ProcessorVariants, so an entry also shows that the row is
  // active for its option.
  return ppc_find_active_row(name, option_flags(m.option));
}

// Compares the table's encoder with words that were not derived from it, so an error in an opcode
// or an operand field cannot confirm itself.
TEST(PpcOpcMainB, WordsOfRowsLlvmDoesNotKnow) {
  for (const manual_word& m : manual_words) {
    // Fresh for each entry, because manual_row only appends.
    std::vector<int64_t> values;
    const powerpc_opcode* row = manual_row(m, &values);
    // Fatal, as the row is dereferenced next; entries after a missing one are then not checked in
    // this run.
    ASSERT_NE(row, nullptr) << m.option << " " << m.text;
    // Catches an entry whose mnemonic resolves to a row outside this block, which would say
    // nothing about the rows under test.
    EXPECT_EQ(primary(*row), 31u) << m.text;
    const char* errmsg = nullptr;
    const ppc_cpu_t flags = option_flags(m.option);
    // Uses the option's flags and not the row's, so the word is the one this particular processor
    // would get.
    const uint64_t word = ppc_encode(*row, values, flags, &errmsg);
    // std::hex stays in force for the rest of the message, so both words are printed in
    // hexadecimal.
    EXPECT_EQ(word, m.word) << m.option << " " << m.text << ": table 0x" << std::hex << word << ", manual 0x"
                            << m.word;
    // Checked separately from the word, because an encoding can complain about an operand and
    // still return the expected bits.
    EXPECT_EQ(errmsg, nullptr) << m.text;
  }
}

// Joins the two sources of evidence: a row passes if it was compared with llvm-mc or if a manual
// entry selects it. A new row in the table fails here until one of the two covers it.
TEST(PpcOpcMainB, EveryRowHasAWordCheck) {
  // A copy, because the shared result is const and the manual rows are added to the set below.
  std::set<const powerpc_opcode*> checked = llvm_comparison().compared;
  for (const manual_word& m : manual_words) {
    std::vector<int64_t> values;
    // An entry without an active row adds a null pointer, which equals no row and so covers
    // nothing; the test before this one reports such an entry.
    checked.insert(manual_row(m, &values));
  }
  // Looked up by address, so each variant of a mnemonic needs its own evidence. A word for the 440
  // dcread does not cover the row that titan selects.
  for (const powerpc_opcode* row : rows_31())
    EXPECT_EQ(checked.count(row), 1u) << row->name << " (flags 0x" << std::hex << row->flags
                                      << ") has neither an llvm-mc nor a manual word";
}

}  // namespace
