// Local and dollar labels: instance counters, their tables and growth,
// internal names and their decoding for messages.
#include "vemra/local-labels.h"

#include <gtest/gtest.h>

#include <string>

#include "vemra/core-test-support.h"

namespace {

using core_test::core_fixture;

// Checks the numbered-label tables from counter to printed text. The tests raise counters through
// the increment and define calls, then compare the stored counts, the internal names built from
// them and the message text decoded from those names. Exact counts and table sizes such as 11 and
// 16 hold only when a test starts with empty tables and zero counters. Expected names are built as
// std::string so that a marker byte shows up in the comparison.
class LocalLabels : public core_fixture {};

TEST_F(LocalLabels, LabelZeroIsWrittenWithoutDigits) {
  EXPECT_EQ(std::string(fb_label_name(0, 0)), std::string(".L\002"));
  fb_label_instance_inc(0);
  // An octal escape takes at most three digits, so this is the marker byte 2 followed by the
  // character 1.
  EXPECT_EQ(std::string(fb_label_name(0, 0)), std::string(".L\0021"));
  EXPECT_EQ(std::string(fb_label_name(0, 1)), std::string(".L\0022"));
  EXPECT_STREQ(decode_local_label_name(".L\0021"), "\"0\" (instance number 1 of a fb label)");
}

TEST_F(LocalLabels, ThreeDefinitionsThenABackwardReferenceNameTheThird) {
  // With no definition yet the counter is 0, so augend 1 names instance 1, the one a forward
  // reference waits for.
  EXPECT_EQ(std::string(fb_label_name(1, 1)), std::string(".L1\0021"));
  for (int i = 0; i < 3; ++i) fb_label_instance_inc(1);
  EXPECT_EQ(fb_label_instance(1), 3u);
  EXPECT_EQ(std::string(fb_label_name(1, 0)), std::string(".L1\0023"));
  EXPECT_EQ(std::string(fb_label_name(1, 1)), std::string(".L1\0024"));
}

TEST_F(LocalLabels, LabelsAboveNineLiveInAGrowingTableThatKeepsItsCounters) {
  // Label 10 behaves as label 5 does, from the other store.
  fb_label_instance_inc(5);
  fb_label_instance_inc(10);
  EXPECT_EQ(fb_label_instance(5), 1u);
  EXPECT_EQ(fb_label_instance(10), 1u);
  // The count starts from index 10, so one stored label makes it 11.
  EXPECT_EQ(fb_label_count, 11u);
  EXPECT_EQ(fb_label_max, 16u);

  // Entries 10 to 15 fit the first allocation; the seventh label grows it.
  for (uint64_t label = 11; label <= 15; ++label) fb_label_instance_inc(label);
  EXPECT_EQ(fb_label_count, 16u);
  EXPECT_EQ(fb_label_max, 16u);
  fb_label_instance_inc(10);
  fb_label_instance_inc(99);
  // Six labels, 10 to 15, fill indexes 10 to 15; label 99 takes index 16, so the size goes from 16
  // to 32.
  EXPECT_EQ(fb_label_count, 17u);
  EXPECT_EQ(fb_label_max, 32u);
  EXPECT_EQ(fb_label_instance(10), 2u);
  for (uint64_t label = 11; label <= 15; ++label) EXPECT_EQ(fb_label_instance(label), 1u);
  EXPECT_EQ(fb_label_instance(99), 1u);
  EXPECT_EQ(fb_label_instance(100), 0u);
  EXPECT_EQ(std::string(fb_label_name(99, 0)), std::string(".L99\0021"));
}

TEST_F(LocalLabels, TwentyDigitLabelNumbersAreKeptAndPrintedInFull) {
  // This is 2^64 - 1, the largest label number that fits.
  const uint64_t label = 18446744073709551615u;
  fb_label_instance_inc(label);
  EXPECT_EQ(fb_label_instance(label), 1u);
  EXPECT_EQ(fb_label_instance(9), 0u);
  const std::string name = fb_label_name(label, 0);
  EXPECT_EQ(name, std::string(".L18446744073709551615\0021"));
  EXPECT_STREQ(decode_local_label_name(name.c_str()),
               "\"18446744073709551615\" (instance number 1 of a fb label)");
  define_dollar_label(label);
  EXPECT_EQ(std::string(dollar_label_name(label, 1)), std::string(".L18446744073709551615\0012"));
}

TEST_F(LocalLabels, DollarLabelsGrowByTenAndAreClearedTogether) {
  EXPECT_EQ(dollar_label_defined(3), 0);
  EXPECT_EQ(std::string(dollar_label_name(3, 1)), std::string(".L3\0011"));
  for (uint64_t label = 0; label < 10; ++label) define_dollar_label(label);
  EXPECT_EQ(dollar_label_max, 10u);
  // Defining label 3 again raises its instance to 2 and takes no new entry, so the full table need
  // not grow yet.
  define_dollar_label(3);
  EXPECT_EQ(dollar_label_instance(3), 2u);
  // The eleventh distinct label grows the table.
  define_dollar_label(42);
  EXPECT_EQ(dollar_label_count, 11u);
  EXPECT_EQ(dollar_label_max, 20u);
  EXPECT_EQ(dollar_label_instance(3), 2u);
  EXPECT_EQ(dollar_label_defined(42), 1);
  EXPECT_EQ(std::string(dollar_label_name(42, 0)), std::string(".L42\0011"));

  // Clearing forgets that the labels are defined but keeps their instance numbers, so the next
  // definition of 3 is instance 3 and no internal name is used twice.
  dollar_label_clear();
  EXPECT_EQ(dollar_label_defined(3), 0);
  EXPECT_EQ(dollar_label_defined(42), 0);
  EXPECT_EQ(dollar_label_instance(3), 2u);
  define_dollar_label(3);
  EXPECT_EQ(dollar_label_defined(3), 1);
  EXPECT_EQ(dollar_label_instance(3), 3u);
}

TEST_F(LocalLabels, AnOrdinaryLabelEndsEveryDollarLabelButALocalNameDoesNot) {
  define_dollar_label(1);
  colon(".Lkeep");
  EXPECT_EQ(dollar_label_defined(1), 1);
  colon("ordinary");
  EXPECT_EQ(dollar_label_defined(1), 0);
}

TEST_F(LocalLabels, DecodingGivesTheMessageTextOrTheNameUnchanged) {
  struct row {
    const char* name;
    const char* text;
  };
  // The rows cover both markers, a missing dot, a label without digits, names without a marker and
  // a wrong beginning.
  const row rows[] = {
      {".L3\0012", "\"3\" (instance number 2 of a dollar label)"},
      {"L12\0027", "\"12\" (instance number 7 of a fb label)"},
      {".L\002", "\"0\" (instance number 0 of a fb label)"},
      {".Lfoo", ".Lfoo"},
      {".L12", ".L12"},
      {"x.L1\0021", "x.L1\0021"},
      {"", ""},
  };
  for (const row& r : rows) EXPECT_STREQ(decode_local_label_name(r.name), r.text) << r.name;
  // Compares pointers: an ordinary name comes back as the same string, not as a copy.
  const char* unchanged = ".Lfoo";
  EXPECT_EQ(decode_local_label_name(unchanged), unchanged);
}

}  // namespace
