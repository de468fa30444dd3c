#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "obx/elf/elf-data.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Reporter tests change process-wide state; put the defaults back after each.
class Reporter : public testing::Test {
 protected:
  void TearDown() override {
    obx_set_error_program_name(nullptr);
    obx_set_error_handler(_obx_default_error_handler);
  }
};

obx named(const char* filename) {
  obx aobx{};
  aobx.filename = filename;
  return aobx;
}

TEST(ErrorMessages, TableEntriesAndOutOfRangeCodes) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {2, "Invalid obx target"},
      {3, "File in wrong format"},
      {6, "Memory exhausted"},
      {8, "Archive has no index; run quixel to add one"},
      {11, "File format not recognized"},
      {12, "File format is ambiguous"},
      {17, "File truncated"},
      {18, "File too big"},
      {20, "#<Invalid error code>"},
      {21, "#<Invalid error code>"},
      {1000, "#<Invalid error code>"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(obx_errmsg(static_cast<obx_error>(c.code)), c.text) << c.code;
}

TEST(ErrorMessages, SystemCallErrorIsTheHostText) {
  FILE* f = fopen("/nonexistent-dir/none", "r");
  ASSERT_EQ(f, nullptr);
  int err = errno;
  obx_set_error(obx_error_system_call);
  EXPECT_STREQ(obx_errmsg(obx_get_error()), strerror(err));
}

TEST(ErrorMessages, InputErrorNamesTheInputAndItsOwnMessage) {
  obx input = named("libx.a");
  obx_set_error(obx_error_on_input, &input, obx_error_no_armap);
  EXPECT_EQ(obx_get_error(), obx_error_on_input);
  EXPECT_STREQ(obx_errmsg(obx_error_on_input),
               "Error reading libx.a: Archive has no index; run quixel to add one");
}

TEST(ErrorMessagesDeathTest, InputErrorOfInputErrorIsInternal) {
  obx input = named("x.o");
  EXPECT_EXIT(obx_set_error(obx_error_on_input, &input, obx_error_on_input),
              testing::ExitedWithCode(1), "internal error, aborting at");
}

TEST(ErrorMessages, SetAndGet) {
  obx_set_error(obx_error_bad_value);
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_get_error(), obx_error_no_error);
}

TEST(Perror, WithAndWithoutText) {
  obx_set_error(obx_error_no_symbols);
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"tolvi", "tolvi: No symbols\n"},
      {"", "No symbols\n"},
      {nullptr, "No symbols\n"},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    obx_perror(c.text);
    EXPECT_EQ(GetCapturedStderr(), c.out);
  }
}

TEST_F(Reporter, DescriptorOfArchiveMemberAndProgramNamePrefix) {
  obx archive = named("lib.a");
  obx member = named("m.o");
  member.containing_archive = &archive;

  CaptureStderr();
  _obx_error_handler("%B: bad reloc", &member);
  EXPECT_EQ(GetCapturedStderr(), "OBX: lib.a(m.o): bad reloc\n");

  obx_set_error_program_name("korvo");
  CaptureStderr();
  _obx_error_handler("%B: bad reloc", &member);
  EXPECT_EQ(GetCapturedStderr(), "korvo: lib.a(m.o): bad reloc\n");
}

TEST_F(Reporter, NamesWithPercentPrintLiterally) {
  obx archive = named("l%d.a");
  obx member = named("m%s%n.o");
  member.containing_archive = &archive;
  obx plain = named("100%");
  CaptureStderr();
  _obx_error_handler("%B and %B", &member, &plain);
  EXPECT_EQ(GetCapturedStderr(), "OBX: l%d.a(m%s%n.o) and 100%\n");
}

TEST_F(Reporter, DescriptorAndSectionArgumentsComeFirst) {
  obx_target elf{};
  elf.flavour = obx_target_elf_flavour;
  obx aobx = named("a.o");
  aobx.target = &elf;
  obx_section sec{};
  sec.name = ".text";
  sec.owner = &aobx;

  CaptureStderr();
  _obx_error_handler("%B: %A+%lu: No symbol found for INHERIT", &aobx, &sec, 42ul);
  EXPECT_EQ(GetCapturedStderr(), "OBX: a.o: .text+42: No symbol found for INHERIT\n");

  CaptureStderr();
  _obx_error_handler("%s in %B, section %A, %d%%", &aobx, &sec, "word", 7);
  EXPECT_EQ(GetCapturedStderr(), "OBX: word in a.o, section .text, 7%\n");
}

TEST_F(Reporter, ElfGroupMembersPrintTheirGroup) {
  obx_target elf{};
  elf.flavour = obx_target_elf_flavour;
  obx aobx = named("a.o");
  aobx.target = &elf;
  elf_section_info text_info{};
  text_info.group_name = "grp";
  obx_section text{};
  text.name = ".text";
  text.owner = &aobx;
  text.format_data = &text_info;
  elf_section_info group_info{};
  group_info.group_name = "grp";
  obx_section group{};
  group.name = ".group";
  group.owner = &aobx;
  group.flags = SEC_GROUP;
  group.format_data = &group_info;
  // A one-member circle; the group section itself never prints a group.
  text_info.next_in_group = &text;
  group_info.next_in_group = &text;

  CaptureStderr();
  _obx_error_handler("%B: no group info for section %A", &aobx, &text);
  EXPECT_EQ(GetCapturedStderr(), "OBX: a.o: no group info for section .text[grp]\n");

  CaptureStderr();
  _obx_error_handler("%A", &group);
  EXPECT_EQ(GetCapturedStderr(), "OBX: .group\n");

  // Outside a group circle, and for other flavours, the name stands alone.
  text_info.next_in_group = nullptr;
  CaptureStderr();
  _obx_error_handler("%A", &text);
  EXPECT_EQ(GetCapturedStderr(), "OBX: .text\n");
  text_info.next_in_group = &text;
  elf.flavour = obx_target_srec_flavour;
  CaptureStderr();
  _obx_error_handler("%A", &text);
  EXPECT_EQ(GetCapturedStderr(), "OBX: .text\n");
}

TEST_F(Reporter, OtherConversionsAndEscapedPercentsPassThrough) {
  CaptureStderr();
  _obx_error_handler("%d%%B %s", 5, "x");
  EXPECT_EQ(GetCapturedStderr(), "OBX: 5%B x\n");
}

// A format of n characters leaves 1000 - n - 1 bytes for the names.
std::string format_leaving(size_t avail, const char* head) {
  std::string f = head;
  f.append(1000 - 1 - avail - f.size(), 'x');
  return f;
}

TEST_F(Reporter, CutNamesKeepWholePercentPairs) {
  struct Case {
    size_t avail;
    const char* name;
    const char* printed;
  } cases[] = {
      // A cut inside "%%" would leave "%x" or "%n" for vfprintf to act on.
      {5, "abcd%n%s", "abcd"},
      {6, "abcd%n%s", "abcd%"},
      {7, "abcd%n%s", "abcd%n"},
      {5, "%%%%%%", "%%"},
      {1, "%n", ""},
      {2, "%n", "%"},
      {3, "abc", "abc"},
  };
  for (const Case& c : cases) {
    obx aobx = named(c.name);
    std::string fmt = format_leaving(c.avail, "%B");
    CaptureStderr();
    _obx_error_handler(fmt.c_str(), &aobx);
    std::string expect = std::string("OBX: ") + c.printed + fmt.substr(2) + "\n";
    EXPECT_EQ(GetCapturedStderr(), expect) << c.avail << " " << c.name;
  }
}

TEST_F(Reporter, SpaceLeftShrinksByTheDoubledLength) {
  // 8 bytes: "%%%" doubles to 6, leaving 8 - 6 + 2 = 4 for the second name.
  obx first = named("%%%");
  obx second = named("abcdef");
  std::string fmt = format_leaving(8, "%B|%B|");
  CaptureStderr();
  _obx_error_handler(fmt.c_str(), &first, &second);
  EXPECT_EQ(GetCapturedStderr(), "OBX: %%%|abcd|" + fmt.substr(6) + "\n");
}

TEST_F(Reporter, NoSpaceLeftPrintsStars) {
  obx aobx = named("a.o");
  std::string fmt = format_leaving(0, "%B");
  ASSERT_EQ(fmt.size(), 999u);
  CaptureStderr();
  _obx_error_handler(fmt.c_str(), &aobx);
  EXPECT_EQ(GetCapturedStderr(), "OBX: **" + fmt.substr(2) + "\n");

  // The name's argument is still taken, so later conversions get their own.
  obx_section sec{};
  sec.name = ".text";
  fmt = format_leaving(0, "%B%A%s%d");
  CaptureStderr();
  _obx_error_handler(fmt.c_str(), &aobx, &sec, "arg", 12);
  EXPECT_EQ(GetCapturedStderr(), "OBX: ****arg12" + fmt.substr(8) + "\n");
}

TEST(ReporterDeathTest, FormatTooLongEndsAfterThePrefix) {
  std::string fmt(1000, 'y');
  EXPECT_EXIT(_obx_error_handler(fmt.c_str()), testing::ExitedWithCode(1), "^OBX: $");
}

TEST(ReporterDeathTest, MissingDescriptorOrSectionIsInternal) {
  EXPECT_EXIT(_obx_error_handler("%B: x", static_cast<obx*>(nullptr)),
              testing::ExitedWithCode(1), "internal error, aborting at");
  EXPECT_EXIT(_obx_error_handler("%A: x", static_cast<obx_section*>(nullptr)),
              testing::ExitedWithCode(1), "internal error, aborting at");
}

std::string last_format;
void recording_handler(const char* fmt, ...) { last_format = fmt; }

TEST_F(Reporter, HandlerCanBeReplaced) {
  EXPECT_EQ(obx_get_error_handler(), _obx_default_error_handler);
  EXPECT_EQ(obx_set_error_handler(recording_handler), _obx_default_error_handler);
  EXPECT_EQ(obx_get_error_handler(), recording_handler);
  _obx_error_handler("%B: hello", nullptr);
  EXPECT_EQ(last_format, "%B: hello");
}

TEST_F(Reporter, AssertionReportsAndContinues) {
  CaptureStderr();
  obx_assert("section.cc", 77);
  EXPECT_EQ(GetCapturedStderr(), "OBX: OBX (Oxel Tarvik) 2.23.2 assertion fail section.cc:77\n");

  obx_set_error_program_name("korvo");
  CaptureStderr();
  OBX_ASSERT(1 + 1 == 3);
  OBX_ASSERT(1 + 1 == 2);
  std::string out = GetCapturedStderr();
  EXPECT_EQ(out.rfind("korvo: OBX (Oxel Tarvik) 2.23.2 assertion fail ", 0), 0u) << out;
  EXPECT_EQ(out.find("assertion fail", out.find('\n')), std::string::npos) << out;
}

struct AssertCall {
  std::string fmt, version, file;
  int line = 0;
} assert_call;
void recording_assert(const char* fmt, const char* version, const char* file, int line) {
  assert_call = {fmt, version, file, line};
}

TEST_F(Reporter, AssertHandlerCanBeReplaced) {
  obx_assert_handler_type old = obx_set_assert_handler(recording_assert);
  EXPECT_EQ(obx_get_assert_handler(), recording_assert);
  obx_assert("f.cc", 3);
  obx_set_assert_handler(old);
  EXPECT_EQ(assert_call.fmt, "OBX %s assertion fail %s:%d");
  EXPECT_EQ(assert_call.version, "(Oxel Tarvik) 2.23.2");
  EXPECT_EQ(assert_call.file, "f.cc");
  EXPECT_EQ(assert_call.line, 3);
}

void say_exit_handler_ran() { fputs("exit handler ran\n", stderr); }

TEST(AbortDeathTest, ReportsTwiceAndExitsWithoutExitHandlers) {
  EXPECT_EXIT(
      {
        atexit(say_exit_handler_ran);
        _obx_abort("hash.cc", 12, "obx_hash_rename");
      },
      testing::ExitedWithCode(1),
      "^OBX: OBX \\(Oxel Tarvik\\) 2\\.23\\.2 internal error, aborting at hash\\.cc line 12 in "
      "obx_hash_rename\n\nOBX: Please report this bug\\.\n\n$");
  EXPECT_EXIT(_obx_abort("x.cc", 9, nullptr), testing::ExitedWithCode(1),
              "^OBX: OBX \\(Oxel Tarvik\\) 2\\.23\\.2 internal error, aborting at x\\.cc line 9\n\n"
              "OBX: Please report this bug\\.\n\n$");
}

TEST(AbortDeathTest, ProgramNamePrefixesBothReports) {
  EXPECT_EXIT(
      {
        obx_set_error_program_name("korvo");
        obx_abort();
      },
      testing::ExitedWithCode(1), "^korvo: OBX .* internal error, aborting at .*\n\nkorvo: Please");
}

}  // namespace
