/*
 * Checks the table of architecture records and the functions that search, scan and compare them.
 * Most tests are tables of rows: a printable name or a number goes in, and the name of the
 * resulting record is compared as text. Two helpers carry this, one turning a name into its record
 * and one turning a record, or null, into a string. The expectations depend on the order of the
 * linked lists, since listing, default choice and scanning follow it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/obx.h"
#include "obx/target.h"

namespace {

// A null record becomes "(none)", so a table row can expect a failed lookup in the same column as
// a found name.
std::string name_of(const obx_arch_info* ap) {
  return ap != nullptr ? ap->printable_name : "(none)";
}

// Goes through the null-terminated array of list heads and follows each chain by next. The match
// is exact and case-sensitive, unlike the scan under test, so a row must spell the name as the
// record does.
const obx_arch_info* record(const char* printable_name) {
  for (const obx_arch_info* const* list = obx_archures_list; *list != nullptr; list++)
    for (const obx_arch_info* ap = *list; ap != nullptr; ap = ap->next)
      if (strcmp(ap->printable_name, printable_name) == 0) return ap;
  // ADD_FAILURE marks the test as failed but lets it run on. A real record is returned because
  // callers use the result at once, as in a->compatible(a, ...), and null would crash there.
  ADD_FAILURE() << "no record " << printable_name;
  return &obx_default_arch_struct;
}

// Holds only the fields that differ from record to record. What a family or all records share is
// compared with constants in the loop.
struct family_row {
  const char* printable_name;
  // Kept apart from the address size because the two can differ: powerpc:vle has 16-bit words and
  // 32-bit addresses.
  int32_t word_bits;
  int32_t address_bits;
  uint64_t machine;
  bool is_default;
};

// Walking the lists checks the next chains as well as every field.
TEST(ArchRecords, ListsHoldEveryRecordInOrder) {
  // Row order is chain order, the four rs6000 records first and then the 22 powerpc ones. Each
  // family has one default record, at the head of its chain.
  const family_row rows[] = {
      {"rs6000:6000", 32, 32, 6000, true},       {"rs6000:rs1", 32, 32, 6001, false},
      {"rs6000:rsc", 32, 32, 6003, false},       {"rs6000:rs2", 32, 32, 6002, false},
      {"powerpc:common", 32, 32, 32, true},      {"powerpc:common64", 64, 64, 64, false},
      {"powerpc:603", 32, 32, 603, false},       {"powerpc:EC603e", 32, 32, 6031, false},
      {"powerpc:604", 32, 32, 604, false},       {"powerpc:403", 32, 32, 403, false},
      {"powerpc:601", 32, 32, 601, false},       {"powerpc:620", 64, 64, 620, false},
      {"powerpc:630", 64, 64, 630, false},       {"powerpc:a35", 64, 64, 35, false},
      {"powerpc:rs64ii", 64, 64, 642, false},    {"powerpc:rs64iii", 64, 64, 643, false},
      {"powerpc:7400", 32, 32, 7400, false},     {"powerpc:e500", 32, 32, 500, false},
      {"powerpc:e500mc", 32, 32, 5001, false},   {"powerpc:e500mc64", 64, 64, 5005, false},
      {"powerpc:MPC8XX", 32, 32, 860, false},    {"powerpc:750", 32, 32, 750, false},
      {"powerpc:titan", 32, 32, 83, false},      {"powerpc:vle", 16, 32, 84, false},
      {"powerpc:e5500", 64, 64, 5006, false},    {"powerpc:e6500", 64, 64, 5007, false},
  };
  std::vector<const obx_arch_info*> seen;
  for (const obx_arch_info* ap = &obx_rs6000_arch[0]; ap != nullptr; ap = ap->next)
    seen.push_back(ap);
  for (const obx_arch_info* ap = &obx_powerpc_archs[0]; ap != nullptr; ap = ap->next)
    seen.push_back(ap);
  // An assertion rather than an expectation: with more records than rows, the loop below would
  // read past the end of the table.
  ASSERT_EQ(seen.size(), std::size(rows));
  for (size_t i = 0; i < seen.size(); i++) {
    const obx_arch_info* ap = seen[i];
    const family_row& row = rows[i];
    SCOPED_TRACE(row.printable_name);
    // Tied to the four rs6000 rows at the top of the table. If a record joins that family, this
    // bound must move too, or the last one is checked against powerpc values.
    bool rs6000 = i < 4;
    EXPECT_STREQ(ap->printable_name, row.printable_name);
    EXPECT_EQ(ap->word_bits, row.word_bits);
    EXPECT_EQ(ap->address_bits, row.address_bits);
    EXPECT_EQ(ap->byte_bits, 8);
    EXPECT_EQ(ap->architecture, rs6000 ? obx_arch_rs6000 : obx_arch_powerpc);
    EXPECT_STREQ(ap->arch_name, rs6000 ? "rs6000" : "powerpc");
    EXPECT_EQ(ap->machine, row.machine);
    EXPECT_EQ(ap->section_align_power, 3u);
    EXPECT_EQ(ap->is_default != 0, row.is_default);
    EXPECT_EQ(ap->compatible, rs6000 ? rs6000_compatible : powerpc_compatible);
    EXPECT_EQ(ap->scan, obx_default_scan);
    EXPECT_EQ(ap->fill, obx_arch_default_fill);
  }
}

TEST(ArchRecords, UnknownAndPluginRecords) {
  // The two records share sizes, machine 0 and the default compatible function. They differ in
  // architecture, names and section alignment power, which the plugin flag selects.
  for (const obx_arch_info* ap : {&obx_default_arch_struct, &obx_plugin_arch}) {
    bool plugin = ap == &obx_plugin_arch;
    EXPECT_EQ(ap->word_bits, 32);
    EXPECT_EQ(ap->address_bits, 32);
    EXPECT_EQ(ap->byte_bits, 8);
    EXPECT_EQ(ap->architecture, plugin ? obx_arch_plugin : obx_arch_unknown);
    EXPECT_EQ(ap->machine, 0u);
    EXPECT_STREQ(ap->arch_name, plugin ? "plugin" : "unknown");
    EXPECT_STREQ(ap->printable_name, plugin ? "plugin" : "unknown");
    EXPECT_EQ(ap->section_align_power, plugin ? 3u : 2u);
    EXPECT_TRUE(ap->is_default);
    EXPECT_EQ(ap->compatible, obx_default_compatible);
    EXPECT_EQ(ap->next, nullptr);
  }
  // The unknown record is in no list, so lookups never return it.
  EXPECT_EQ(obx_lookup_arch(obx_arch_unknown, 0), nullptr);
}

TEST(ArchRecords, ArchListNamesEveryRecord) {
  // The array belongs to the caller and goes back through free, but the names in it are not freed
  // one by one. They are copied into strings first, so nothing below reads the array after its
  // release.
  const char** names = obx_arch_list();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char** n = names; *n != nullptr; n++) got.push_back(*n);
  free(names);
  // 26 records of the two families plus the plugin record. Stopping here on a mismatch keeps the
  // fixed indexes below, up to 26, in range.
  ASSERT_EQ(got.size(), 27u);
  EXPECT_EQ(got[0], "rs6000:6000");
  EXPECT_EQ(got[3], "rs6000:rs2");
  EXPECT_EQ(got[4], "powerpc:common");
  EXPECT_EQ(got[25], "powerpc:e6500");
  EXPECT_EQ(got[26], "plugin");
}

TEST(ArchLookup, ByNumber) {
  // Machine 0 asks for the family's default, so powerpc with 0 gives powerpc:common although that
  // record's own number is 32. A number counts only within its architecture: 603 is found under
  // powerpc but not under rs6000.
  struct {
    obx_architecture arch;
    uint64_t machine;
    const char* expected;
  } rows[] = {
      {obx_arch_powerpc, 0, "powerpc:common"},  {obx_arch_powerpc, 32, "powerpc:common"},
      {obx_arch_powerpc, 603, "powerpc:603"},   {obx_arch_powerpc, 84, "powerpc:vle"},
      {obx_arch_powerpc, 12345, "(none)"},      {obx_arch_rs6000, 0, "rs6000:6000"},
      {obx_arch_rs6000, 6002, "rs6000:rs2"},    {obx_arch_rs6000, 603, "(none)"},
      {obx_arch_plugin, 0, "plugin"},           {obx_architecture(99), 0, "(none)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.arch) + "/" + std::to_string(row.machine));
    EXPECT_EQ(name_of(obx_lookup_arch(row.arch, row.machine)), row.expected);
    std::string printable = obx_printable_arch_mach(row.arch, row.machine);
    // The printable form reports a miss as "UNKNOWN!" rather than null, so the table's "(none)" is
    // translated here.
    EXPECT_EQ(printable, strcmp(row.expected, "(none)") == 0 ? "UNKNOWN!" : row.expected);
  }
}

TEST(ArchLookup, SetArchMachFallsBackToUnknown) {
  obx aobx{};
  aobx.arch_info = &obx_default_arch_struct;

  // The successful call comes first so that the descriptor holds a powerpc record, which the
  // failing call further down must then replace.
  EXPECT_TRUE(obx_default_set_arch_mach(&aobx, obx_arch_powerpc, 603));
  EXPECT_STREQ(obx_printable_name(&aobx), "powerpc:603");
  EXPECT_EQ(obx_get_arch(&aobx), obx_arch_powerpc);
  EXPECT_EQ(obx_get_mach(&aobx), 603u);
  EXPECT_EQ(obx_arch_bits_per_address(&aobx), 32u);
  EXPECT_EQ(obx_arch_bits_per_byte(&aobx), 8u);
  EXPECT_EQ(obx_octets_per_byte(&aobx), 1u);

  // Cleared so that the bad-value error read below can only come from the failing call.
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_default_set_arch_mach(&aobx, obx_arch_powerpc, 12345));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(obx_get_arch_info(&aobx), &obx_default_arch_struct);
  // A record in no list still answers one octet per byte.
  EXPECT_EQ(obx_octets_per_byte(&aobx), 1u);
  EXPECT_EQ(obx_arch_mach_octets_per_byte(obx_architecture(99), 7), 1u);

  // Here the record is handed over by pointer, with no numbers to look up. The second powerpc
  // element has 64-bit addresses, so the accessor's answer must change from 32.
  obx_set_arch_info(&aobx, &obx_powerpc_archs[1]);
  EXPECT_EQ(obx_arch_bits_per_address(&aobx), 64u);
}

TEST(ArchScan, NamesAndNumbers) {
  // Case is ignored and the colon may be left out, so "powerpc603" finds powerpc:603. A bare 6000
  // is accepted but a bare 603 is not, and "powerpc:6000" fails because the number belongs to the
  // other family. The long run of nines exceeds 64 bits and must give no match instead of wrapping
  // round to some machine number.
  struct {
    const char* text;
    const char* expected;
  } rows[] = {
      {"rs6000", "rs6000:6000"},
      {"RS6000", "rs6000:6000"},
      {"Rs6000", "rs6000:6000"},
      {"rs6000:6000", "rs6000:6000"},
      {"6000", "rs6000:6000"},
      {"rs6000:rs2", "rs6000:rs2"},
      {"rs6000rs1", "rs6000:rs1"},
      {"powerpc", "powerpc:common"},
      {"PowerPC", "powerpc:common"},
      {"powerpc:common", "powerpc:common"},
      {"powerpc:common64", "powerpc:common64"},
      {"powerpc:603", "powerpc:603"},
      {"POWERPC:603", "powerpc:603"},
      {"powerpc603", "powerpc:603"},
      {"powerpc:ec603e", "powerpc:EC603e"},
      {"powerpc:", "powerpc:common"},
      {"plugin", "plugin"},
      {"plugin:plugin", "plugin"},
      // An empty text or a leading part of a family name picks the first
      // default record of a family it fits, in list order.
      {"", "rs6000:6000"},
      {"rs", "rs6000:6000"},
      {"pow", "powerpc:common"},
      {"603", "(none)"},
      {"powerpc:6000", "(none)"},
      {"powerpc:e300", "(none)"},
      {"68000", "(none)"},
      {"x6000", "(none)"},
      {"i386", "(none)"},
      {"99999999999999999999999999", "(none)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(name_of(obx_scan_arch(row.text)), row.expected);
  }
}

// Calls the scan function on single records, without the list walk. This shows that a non-default
// record itself refuses a bare family name, so the result does not rest on list order alone.
TEST(ArchScan, FamilyNameSelectsOnlyTheDefaultRecord) {
  EXPECT_FALSE(obx_default_scan(record("powerpc:603"), "powerpc"));
  EXPECT_TRUE(obx_default_scan(record("powerpc:common"), "powerpc"));
  EXPECT_FALSE(obx_default_scan(record("rs6000:rs1"), ""));
  // The legacy number must name this very record.
  EXPECT_FALSE(obx_default_scan(record("rs6000:rs1"), "6000"));
  EXPECT_TRUE(obx_default_scan(record("rs6000:6000"), "rs6000:6000"));
}

TEST(ArchCompatible, Pairs) {
  // Within a family and word size the higher machine number wins in either order: 603 over 32, 620
  // over 64, 6002 over 6001. Different word sizes do not mix. Across the families only rs6000:6000
  // fits, and then the powerpc record is the result even when its number is lower, as with 750.
  struct {
    const char* a;
    const char* b;
    const char* expected;
  } rows[] = {
      {"powerpc:common", "powerpc:603", "powerpc:603"},
      {"powerpc:603", "powerpc:common", "powerpc:603"},
      {"powerpc:603", "powerpc:603", "powerpc:603"},
      {"powerpc:common", "powerpc:common64", "(none)"},
      {"powerpc:620", "powerpc:common64", "powerpc:620"},
      {"powerpc:common", "rs6000:6000", "powerpc:common"},
      {"powerpc:750", "rs6000:6000", "powerpc:750"},
      {"powerpc:common", "rs6000:rs1", "(none)"},
      {"powerpc:common", "plugin", "(none)"},
      {"rs6000:6000", "powerpc:603", "powerpc:603"},
      {"rs6000:rs1", "powerpc:603", "(none)"},
      {"rs6000:rs1", "rs6000:rs2", "rs6000:rs2"},
      {"rs6000:6000", "rs6000:rs1", "rs6000:rs1"},
      {"plugin", "plugin", "plugin"},
      {"plugin", "powerpc:common", "(none)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " + " + row.b);
    const obx_arch_info* a = record(row.a);
    // The left record's own function decides, so swapping a pair can run different code; that is
    // why some pairs appear both ways round.
    EXPECT_EQ(name_of(a->compatible(a, record(row.b))), row.expected);
  }
  const obx_arch_info* common = record("powerpc:common");
  EXPECT_EQ(obx_default_compatible(common, common), common);
}

// Global because the assertion handler is a plain function pointer with no argument through which
// a test could pass its own storage.
std::vector<std::string> asserted_files;
// Returns normally, so the function that raised the assertion carries on and its return value can
// be checked as well.
void capture_assert(const char*, const char*, const char* file, int) {
  asserted_files.push_back(file);
}

TEST(ArchCompatible, WrongFamilyIsAnAssertion) {
  // Entries from an earlier run in the same process, as with repeated tests, would upset the
  // count.
  asserted_files.clear();
  obx_assert_handler_type old = obx_set_assert_handler(capture_assert);
  // The first argument is from the wrong family while the second is from the right one, so it is
  // the first that trips the assertion. Each call must add one entry and return null.
  EXPECT_EQ(powerpc_compatible(&obx_plugin_arch, record("powerpc:common")), nullptr);
  EXPECT_EQ(rs6000_compatible(&obx_plugin_arch, record("rs6000:rs1")), nullptr);
  // Restored before the ASSERT below, which leaves the test on failure and would otherwise keep
  // the capturing handler installed for later tests.
  obx_set_assert_handler(old);
  ASSERT_EQ(asserted_files.size(), 2u);
  EXPECT_EQ(asserted_files[0], "/amiga/Morlane/tarvik/repo/obx/cpu-powerpc");
  EXPECT_EQ(asserted_files[1], "/amiga/Morlane/tarvik/repo/obx/cpu-rs6000");
}

TEST(ArchCompatible, DescriptorsWithUnknownArchitecture) {
  // The unknown and raw descriptors carry the same record, so only their targets can account for
  // the different answers below.
  obx known{}, unknown{}, raw{};
  known.arch_info = record("powerpc:603");
  unknown.arch_info = &obx_default_arch_struct;
  unknown.target = &obx_elf32_amigaos_vec;
  raw.arch_info = &obx_default_arch_struct;
  raw.target = &binary_vec;

  EXPECT_EQ(obx_arch_get_compatible(&known, &known, false), known.arch_info);
  // The last argument decides whether an unknown architecture is accepted: false gives null
  // whichever side is unknown, true gives the known side's record.
  EXPECT_EQ(obx_arch_get_compatible(&known, &unknown, false), nullptr);
  EXPECT_EQ(obx_arch_get_compatible(&unknown, &known, false), nullptr);
  EXPECT_EQ(obx_arch_get_compatible(&known, &unknown, true), known.arch_info);
  EXPECT_EQ(obx_arch_get_compatible(&unknown, &known, true), known.arch_info);
  // Raw binary has no architecture of its own and takes the other side's.
  EXPECT_EQ(obx_arch_get_compatible(&raw, &known, false), known.arch_info);
  EXPECT_EQ(obx_arch_get_compatible(&known, &raw, false), known.arch_info);
}

TEST(ArchFill, ZeroFilledBlock) {
  // The caller owns the returned block and releases it with free.
  auto* fill = static_cast<unsigned char*>(obx_arch_default_fill(24, true, true));
  ASSERT_NE(fill, nullptr);
  for (int i = 0; i < 24; i++) EXPECT_EQ(fill[i], 0) << i;
  free(fill);
}

}  // namespace
