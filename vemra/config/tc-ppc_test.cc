// PowerPC target options: processor selection with sticky extensions, the
// output's architecture, machine and header flags, and the other switches.
// Each case runs in a child process with the target's state fresh.

#include "vemra/config/tc-ppc.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vemra/korvo-test-support.h"
#include "vemra/messages.h"

namespace {

using korvo_test::run_in_child;

using option_list = std::vector<std::pair<int, const char*>>;

// Applies the options, settles the processor and prints what follows.
std::string apply(const option_list& options) {
  // The child prints one line: a '1' or '0' for each option in the order given, then a blank and
  // the named fields. An empty option list gives a line that starts with that blank. The tests
  // look for their fields in this text, so the spelling and order of the format below matter to
  // them.
  const auto r = run_in_child([&] {
    std::string taken;
    for (const auto& [code, arg] : options) taken += md_parse_option(code, arg) ? '1' : '0';
    // Settling has to wait until all options are in, because a default processor is added here
    // when none was chosen, as the "any" and empty cases below show.
    ppc_set_cpu();
    const uint64_t mach = ppc_mach();
    printf("%s cpu=%#llx arch=%d mach=%llu flags=%#x errors=%d", taken.c_str(),
           static_cast<unsigned long long>(ppc_cpu), ppc_arch(),
           static_cast<unsigned long long>(mach), ppc_flags, had_errors());
  });
  return r.out;
}

// Spells a mask with the same format that apply uses, so that the result can be searched for in
// its output.
std::string cpu_text(ppc_cpu_t cpu) {
  char buf[32];
  snprintf(buf, sizeof buf, "cpu=%#llx", static_cast<unsigned long long>(cpu));
  return buf;
}

TEST(TcPpcTest, ProcessorSelection) {
  // The bits that the processor names 7400 and 405 stand for on their own. The expected values
  // below add extension bits to them.
  const ppc_cpu_t p7400 = cpu_ppc | cpu_altivec;
  const ppc_cpu_t p405 = cpu_ppc | cpu_403 | cpu_405;
  struct {
    option_list options;
    ppc_cpu_t cpu;
  } cases[] = {
      // An extension after a processor only adds its bits.
      {{{'m', "7400"}, {'m', "altivec"}}, p7400 | cpu_altivec2},
      {{{'m', "altivec"}}, cpu_ppc | cpu_altivec | cpu_altivec2},
      // A processor replaces the one before.
      {{{'m', "power7"}, {'m', "405"}}, p405},
      // Extension bits survive a later processor.
      {{{'m', "vsx"}, {'m', "power4"}}, cpu_ppc | cpu_64 | cpu_power4 | cpu_vsx},
      // "any" alone: the default processor is added when settling.
      {{{'m', "any"}}, cpu_any | cpu_ppc},
      {{}, cpu_ppc},
      {{{'a', "64"}}, cpu_ppc | cpu_64},
  };
  // In the first case 7400 brings cpu_altivec itself and the extension adds cpu_altivec2. In the
  // third, nothing of power7 is left once 405 is read.
  for (const auto& c : cases) {
    const std::string out = apply(c.options);
    EXPECT_NE(out.find(cpu_text(c.cpu)), std::string::npos) << out;
    EXPECT_NE(out.find("errors=0"), std::string::npos) << out;
  }
}

// One string covers both values, because apply prints arch and mach side by side. With -a64 only
// the machine moves, from 32 to 64, while the architecture stays 24.
TEST(TcPpcTest, ArchitectureAndMachine) {
  struct {
    option_list options;
    const char* arch_mach;
  } cases[] = {
      {{}, "arch=24 mach=32"},
      {{{'m', "pwr"}}, "arch=25 mach=6000"},
      {{{'m', "pwrx"}}, "arch=25 mach=6000"},
      {{{'m', "com"}}, "arch=24 mach=32"},
      {{{'m', "titan"}}, "arch=24 mach=83"},
      {{{'m', "vle"}}, "arch=24 mach=84"},
      {{{'a', "64"}}, "arch=24 mach=64"},
      {{{'m', "e500"}}, "arch=24 mach=32"},
  };
  for (const auto& c : cases) {
    const std::string out = apply(c.options);
    EXPECT_NE(out.find(c.arch_mach), std::string::npos) << out;
  }
}

// Each option sets its own bit and the bits add up: 0x8000 for pic, 0x10000 for relocatable and
// 0x80000000 for emb together print as 0x80018000.
TEST(TcPpcTest, HeaderFlags) {
  struct {
    option_list options;
    const char* flags;
  } cases[] = {
      {{{'m', "relocatable"}}, "flags=0x10000"},
      {{{'m', "relocatable-lib"}}, "flags=0x8000"},
      {{{'m', "emb"}}, "flags=0x80000000"},
      {{{'K', "PIC"}}, "flags=0x8000"},
      {{{'K', "pic"}, {'m', "relocatable"}, {'m', "emb"}}, "flags=0x80018000"},
      {{}, "flags=0 "},
  };
  // The format %#x prints zero without the 0x, so the last case looks for "flags=0 " with its
  // blank. Without the blank it would also match values such as 0x8000.
  for (const auto& c : cases) {
    const std::string out = apply(c.options);
    EXPECT_NE(out.find(c.flags), std::string::npos) << out;
  }
}

TEST(TcPpcTest, WhichOptionsAreTaken) {
  struct {
    option_list options;
    const char* taken;
    // Counted apart from the taken digits, since the two are independent: -a16 is refused without
    // an error, -mfoo is refused with one, and --nops 4k is taken although it reports one.
    int errors;
  } cases[] = {
      {{{'b', "e"}, {'l', "e"}, {'b', "x"}, {'l', "x"}}, "1100", 0},
      {{{'a', "32"}, {'a', "64"}, {'a', "16"}}, "110", 0},
      {{{'K', "PIC"}, {'K', "other"}}, "10", 0},
      {{{'Q', "y"}, {'Q', "n"}, {'u', nullptr}, {'s', nullptr}, {'s', "x"}}, "11110", 0},
      {{{'m', "regnames"}, {'m', "no-regnames"}, {'m', "big"}, {'m', "big-endian"},
        {'m', "little"}, {'m', "little-endian"}, {'m', "solaris"}, {'m', "no-solaris"}},
       "11111111", 0},
      {{{'m', "foo"}}, "0", 1},
      {{{OPTION_NOPS, "0x10"}, {OPTION_NOPS, "4k"}}, "11", 1},
      {{{'g', nullptr}, {'x', nullptr}}, "00", 0},
      // VLE needs big endian and 32 bits.
      {{{'l', "e"}, {'m', "vle"}}, "11", 1},
      {{{'m', "vle"}, {'l', "e"}}, "11", 1},
      {{{'m', "vle"}, {'m', "little"}}, "11", 1},
      {{{'a', "64"}, {'m', "vle"}}, "11", 1},
      {{{'m', "vle"}, {'a', "64"}}, "11", 1},
      {{{'m', "vle"}, {'b', "e"}}, "11", 0},
  };
  for (const auto& c : cases) {
    const std::string out = apply(c.options);
    // The digits end at the first blank, so this compares the whole row of them and not just a
    // part.
    EXPECT_EQ(out.substr(0, out.find(' ')), c.taken) << out;
    EXPECT_NE(out.find("errors=" + std::to_string(c.errors)), std::string::npos) << out;
  }
}

TEST(TcPpcTest, SwitchSettings) {
  // All calls run in one child, so each value printed shows what the calls before it left behind.
  const auto r = run_in_child([] {
    md_parse_option(OPTION_NOPS, "0x10");
    printf("nops=%lu ", nop_limit);
    // "4k" is not a plain number: it is reported and the limit keeps its earlier 16, which is why
    // nops=16 is expected twice.
    md_parse_option(OPTION_NOPS, "4k");
    printf("nops=%lu ", nop_limit);
    md_parse_option('m', "solaris");
    printf("[%s] ", ppc_comment_chars);
    md_parse_option('m', "no-solaris");
    printf("[%s] ", ppc_comment_chars);
    md_parse_option('m', "regnames");
    printf("regnames=%d ", reg_names_p);
    md_parse_option('l', "e");
    printf("big=%d ", target_big_endian);
    md_parse_option('m', "big");
    printf("big=%d ", target_big_endian);
    md_parse_option('a', "64");
    // Even after -a64 the format name is still the 32-bit one.
    printf("%s", ppc_target_format());
  });
  EXPECT_EQ(r.out, "nops=16 nops=16 [#!] [#] regnames=1 big=0 big=1 elf32-amigaos");
  EXPECT_EQ(r.err, "Assembler messages:\nError: --nops needs a numeric argument\n");
}

TEST(TcPpcTest, MessagesOfTheVleChecks) {
  // The first error does not undo -mvle: the later -a64 is still checked against it and gives the
  // second message. The heading line comes once for all three errors.
  const auto r = run_in_child([] {
    md_parse_option('l', "e");
    md_parse_option('m', "vle");
    md_parse_option('a', "64");
    md_parse_option('m', "foo");
  });
  EXPECT_EQ(r.err,
            "Assembler messages:\nError: the use of -mvle requires big endian.\n"
            "Error: the use of -mvle requires -a32.\nError: invalid switch -mfoo\n");
}

// Register names of .cfi_* operands, as DWARF numbers.
TEST(TcPpcTest, CallFrameRegisterNumbers) {
  // Numbered registers map to a base plus their number: r from 0, f from 32, cr from 68 and v from
  // 77, so v5 is 82 and cr.7 is 75. The bare name cr is 70, the same as cr2. A result of -1 means
  // no such register: number out of range, a sign or blank before the digits, no digits, or upper
  // case.
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"sp", 1},   {"r.sp", 1},  {"rtoc", 2},   {"r.toc", 2},  {"mq", 64},      {"lr", 65},
      {"ctr", 66}, {"ap", 67},   {"cr", 70},    {"xer", 76},   {"vrsave", 109}, {"vscr", 110},
      {"spe_acc", 111}, {"spefscr", 112}, {"r0", 0}, {"r31", 31}, {"r.5", 5}, {"f0", 32},
      {"f.31", 63}, {"v5", 82},  {"v.31", 108}, {"cr2", 70},   {"cr.7", 75},    {"vs1", -1},
      {"r32", -1}, {"cr8", -1},  {"r", -1},     {"r+1", -1},   {"f 1", -1},     {"cr22", -1},
      {"LR", -1},  {"x", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(tc_ppc_regname_to_dw2regnum(c.name), c.number) << c.name;
}

TEST(TcPpcTest, OrderedSections) {
  // The length is passed apart from the text and only that many characters count. "orderedx" with
  // 7 is therefore still "ordered", while "ordere" with 6 is not.
  EXPECT_EQ(ppc_section_type("ordered", 7), 0x7fffffff);
  EXPECT_EQ(ppc_section_type("orderedx", 7), 0x7fffffff);
  EXPECT_EQ(ppc_section_type("ordere", 6), -1);
  EXPECT_EQ(ppc_section_type("progbits", 8), -1);
  // For the ordered type 0x10003 is added to the flags passed in, giving 0x10103. With another
  // type they come back unchanged.
  EXPECT_EQ(ppc_section_flags(0x100, 0, 0x7fffffff), 0x10103u);
  EXPECT_EQ(ppc_section_flags(0x100, 0, 1), 0x100u);
}

}  // namespace
