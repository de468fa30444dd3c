// Section flag filters over the PowerPC and the generic ELF vectors: the
// generic flag names, the PowerPC back end's own, and the report (repeated
// for every section tested) of a name no one knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;

// Runs flag filters over three sections with known ELF flags, for a PowerPC output and for a
// generic one. The input is opened on the PowerPC vector throughout; what changes is the output,
// whose back end is asked for flag names before the generic table. Each case gets a new filter,
// because the first successful test stores its masks there and later tests only apply them. The
// client's events hold the reports of unknown names.
class SectionFlagFilters : public elf_test::FilesSuite<SectionFlagFilters> {
 protected:
  static void SetUpTestSuite() {
    FilesSuite::SetUpTestSuite();
    // In numbers the flags are 0x2 for .rodata, 0x3 for .data and 0x10000006 for .text.vle: the
    // PowerPC VLE bit 0x10000000 with SHF_EXECINSTR (0x4) and SHF_ALLOC (0x2).
    yaml("flags.o", R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .rodata
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC ]
    Size: 4
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 4
  - Name: .text.vle
    Type: SHT_PROGBITS
    ShFlags: 0x10000006
    Size: 4
)");
  }
};

struct entry {
  // 0 asks for the flag; any other value forbids it.
  uint32_t polarity;
  const char* name;
};

struct filter_case {
  const char* what;
  std::vector<entry> entries;
  // Whether .rodata, .data and .text.vle pass, for a PowerPC and a generic
  // output.
  bool powerpc[3];
  bool generic[3];
  // The report each test of the generic output gives, or empty.
  std::string generic_report;
  // The same for the PowerPC output; it differs where only that back end knows the name.
  std::string powerpc_report;
};

TEST_F(SectionFlagFilters, Table) {
  // "no VLE" on PowerPC requires 0x4 and excludes 0x10000000: .rodata and .data lack 0x4, and
  // .text.vle has the excluded bit, so none passes. An empty list leaves both masks 0, which every
  // section satisfies.
  const filter_case cases[] = {
      {"read-only allocated",
       {{0, "SHF_ALLOC"}, {1, "SHF_WRITE"}},
       {true, false, true},
       {true, false, true},
       "",
       ""},
      {"VLE code",
       {{0, "SHF_PPC_VLE"}},
       {false, false, true},
       {false, false, false},
       "einfo: Unrecognized INPUT_SECTION_FLAG SHF_PPC_VLE",
       ""},
      {"no VLE",
       {{1, "SHF_PPC_VLE"}, {0, "SHF_EXECINSTR"}},
       {false, false, false},
       {false, false, false},
       "einfo: Unrecognized INPUT_SECTION_FLAG SHF_PPC_VLE",
       ""},
      {"empty list", {}, {true, true, true}, {true, true, true}, "", ""},
      {"lower case",
       {{0, "shf_alloc"}},
       {false, false, false},
       {false, false, false},
       "einfo: Unrecognized INPUT_SECTION_FLAG shf_alloc",
       "einfo: Unrecognized INPUT_SECTION_FLAG shf_alloc"},
  };
  elf_test::Opened in(path("flags.o"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(in.ok());
  const char* names[] = {".rodata", ".data", ".text.vle"};

  for (const filter_case& c : cases) {
    for (bool powerpc : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (powerpc ? " powerpc" : " generic"));
      const obx_target* vec = powerpc ? &obx_elf32_amigaos_vec : &obx_elf32_big_generic_vec;
      obx_testing::obx_ptr out(obx_testing::new_fake_obx(vec, OBX_DIR_WRITE, "out"));
      LinkClient client(vec, output_kind::executable);
      client.info().output_obx = out.get();

      // Sized once and not grown afterwards, since the entries link to each other by address.
      // Value-initialisation starts recognised at false, which the lookup relies on.
      std::vector<section_flag_entry> list(c.entries.size());
      for (size_t k = 0; k < list.size(); ++k) {
        list[k].polarity = c.entries[k].polarity;
        list[k].name = c.entries[k].name;
        list[k].next = k + 1 < list.size() ? &list[k + 1] : nullptr;
      }
      obx_flag_info filter{};
      filter.entries = list.empty() ? nullptr : &list[0];

      const bool* want = powerpc ? c.powerpc : c.generic;
      const std::string& report = powerpc ? c.powerpc_report : c.generic_report;
      // The sections share one filter: the first test resolves the names, and the other two use
      // the stored masks.
      for (int k = 0; k < 3; ++k) {
        obx_section* sec = obx_get_section_by_name(in.get(), names[k]);
        ASSERT_NE(sec, nullptr);
        EXPECT_EQ(vec->lookup_section_flags(&client.info(), &filter, sec), want[k]) << names[k];
      }
      // An unknown name leaves the filter unresolved: every section tested
      // reports it again.
      if (report.empty()) {
        EXPECT_TRUE(client.events().empty()) << testing::PrintToString(client.events());
        EXPECT_TRUE(filter.names_resolved);
      } else {
        // One report for each of the three sections, without the newline that ends the message
        // format.
        EXPECT_EQ(client.events(), std::vector<std::string>(3, report));
        EXPECT_FALSE(filter.names_resolved);
        // The masks are gathered in locals and stored only when the whole list is known, so a
        // failure leaves none behind.
        EXPECT_EQ(filter.required_flags, 0u);
        EXPECT_EQ(filter.excluded_flags, 0u);
      }
    }
  }
}

TEST_F(SectionFlagFilters, MasksOnceResolved) {
  elf_test::Opened in(path("flags.o"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(in.ok());
  obx_testing::obx_ptr out(obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.info().output_obx = out.get();
  // Declared from the tail of the list, as vle needs the address of no_write.
  section_flag_entry no_write{1, "SHF_WRITE", false, nullptr};
  section_flag_entry vle{0, "SHF_PPC_VLE", false, &no_write};
  obx_flag_info filter{};
  filter.entries = &vle;
  EXPECT_TRUE(obx_elf_lookup_section_flags(&client.info(), &filter,
                                           obx_get_section_by_name(in.get(), ".text.vle")));
  EXPECT_TRUE(filter.names_resolved);
  // One mask comes from the PowerPC back end and the other from the generic table, so a single
  // list may mix both sources. The section's 0x10000006 contains 0x10000000 and not 0x1, hence the
  // pass above.
  EXPECT_EQ(filter.required_flags, 0x10000000u);
  EXPECT_EQ(filter.excluded_flags, 0x1u);
  // The lookup marks the caller's own entries.
  EXPECT_TRUE(vle.recognised && no_write.recognised);
}

}  // namespace
