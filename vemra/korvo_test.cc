// The driver: options mapped to settings, the texts of option errors, the
// information options against golden files, the empty object as LLVM's
// reader and linker see it, and which runs keep or remove the output.

#include "vemra/korvo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "obx/elf/elf-attrs.h"
#include "obx/obx.h"
#include "vemra/config/tc-ppc.h"
#include "vemra/expr.h"
#include "vemra/frags.h"
#include "vemra/hash.h"
#include "vemra/input-scrub.h"
#include "vemra/korvo-test-support.h"
#include "vemra/listing.h"
#include "vemra/read.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"
#include "vemra/write.h"

namespace {

using korvo_test::llvm_tool;
using korvo_test::run_in_child;
using korvo_test::run_korvo;
using korvo_test::run_program;
using korvo_test::scratch_dir;

// A file that can't be opened gives a marker text instead of stopping the test, so the caller's
// comparison fails and prints the marker. The file is opened in binary mode so that the bytes
// compare exactly.
std::string golden(const char* name) {
  FILE* f = fopen((std::string(TEST_SOURCE_DIR) + "/testdata/" + name).c_str(), "rb");
  if (f == nullptr) return "(missing golden file)";
  std::string s;
  char buf[4096];
  // Appends by the count fread returned, so a short last block adds no stale buffer bytes; a count
  // of 0, at end of file or on a read error, ends the loop.
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  fclose(f);
  return s;
}

// Parses the words as korvo's command line and prints the settings.
korvo_test::run_result parse(std::vector<std::string> words) {
  // The settings are globals that parse_args changes, so the parse runs in a child: each call
  // starts from the defaults, and an option that ends the process ends only the child. Tests
  // compare the printed text, so the print formats below and the expected strings must change
  // together.
  return run_in_child([&] {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("korvo"));
    // The pointers lead into the strings of words, which live until the child has printed. The
    // strings must be writable, because a --defsym word is cut at its '=' and the name in the
    // defsyms list still points into it.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The closing null pointer is not counted: {"-o", "x.o"} makes four entries and an argc of 3.
    int argc = static_cast<int>(argv.size()) - 1;
    char** args = argv.data();
    // parse_args is called without korvo_main here, so the default name is set by hand; cases
    // without -o then print out=a.out.
    out_file_name = "a.out";
    parse_args(&argc, &args);
    // With %#x a zero prints as plain 0, without 0x, which is why the -a32 and -a64 cases expect
    // "listing=0".
    printf("listing=%#x", listing);
    // Printed only when a file was named, so an expected "listing=0xb out" also proves that no
    // listing file was set.
    if (listing_filename != nullptr) printf(" file=%s", listing_filename);
    printf(" out=%s inputs=", out_file_name);
    // Starts at 1 to skip the program name. The brackets make an empty name visible: "-" is stored
    // as "" and prints as [].
    for (int i = 1; i < argc; i++) printf("[%s]", args[i]);
    printf(" debug=%d ext=%d warn=%d/%d alt=%d sizecheck=%d stack=%d/%d lhs=%d/%d rhs=%d cont=%d",
           debug_type, use_oxel_debug_info_extensions, flag_no_warnings, flag_fatal_warnings,
           flag_macro_alternate, flag_size_check, flag_execstack, flag_noexecstack,
           listing_lhs_width, listing_lhs_width_second, listing_rhs_width,
           listing_lhs_cont_lines);
    // Eleven settings run together as one row of digits, in this argument order. The flags=
    // strings in the tests depend on the position: verbose is the last digit, so -v gives
    // 00000000001.
    printf(" flags=%d%d%d%d%d%d%d%d%d%d%d", flag_keep_locals, flag_mri, flag_readonly_data_in_text,
           flag_always_generate_output, flag_no_comments, flag_debug, flag_signed_overflow_ok,
           flag_print_statistics, flag_strip_local_absolute, flag_traditional_format, verbose);
    printf(" hash=%u obj64=%d ppc_flags=%#x nops=%lu", vemra_hash_table_size, ppc_obj64,
           ppc_flags, nop_limit);
    printf(" include=");
    for (int i = 0; i < include_dir_count; i++) printf("[%s]", include_dirs[i]);
    printf(" defsyms=");
    // Follows the list from its head, so the definition given last on the command line prints
    // first.
    for (defsym_entry* d = defsyms; d != nullptr; d = d->next)
      printf("[%s=%llu]", d->name, static_cast<unsigned long long>(d->value));
  });
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The expected values are sums of the LISTING_ bits: plain -a gives 0x01 + 0x02 + 0x08 = 0xb, and
// -alh gives 0x01 + 0x08 = 0x9. -a32 and --alternate share the first letter but must not be read
// as listing letters. The second left-hand width does not stay below the first: 3 with 2 gives
// 3/3, while 5 alone gives 1/5.
TEST(KorvoOptionsTest, ListingOptions) {
  struct {
    std::vector<std::string> words;
    const char* expect;
  } cases[] = {
      {{"-a"}, "listing=0xb out"},
      {{"-ad"}, "listing=0x10 out"},
      {{"-alh"}, "listing=0x9 out"},
      {{"-acdghlmns"}, "listing=0xff out"},
      {{"-a=list.txt"}, "listing=0xb file=list.txt out"},
      {{"--a=list.txt"}, "listing=0xb file=list.txt out"},
      {{"-am=list.txt"}, "listing=0x40 file=list.txt out"},
      {{"-al"}, "listing=0x1 out"},
      {{"--al=l.txt"}, "listing=0x1 file=l.txt out"},
      {{"-a32"}, "listing=0 out"},
      {{"--alternate"}, "alt=1"},
      {{"--listing-lhs-width=3", "--listing-lhs-width2=2"}, "lhs=3/3"},
      {{"--listing-lhs-width2=5"}, "lhs=1/5"},
      {{"--listing-rhs-width=80", "--listing-cont-lines=9"}, "rhs=80 cont=9"},
  };
  // The expected text is only a part of the output, so a case checks the settings it names and
  // leaves the others open.
  for (const auto& c : cases) {
    const auto r = parse(c.words);
    EXPECT_EQ(r.status, 0) << c.words[0] << r.err;
    EXPECT_TRUE(has(r.out, c.expect)) << c.words[0] << ": " << r.out;
  }
  // The text runs from listing through out and inputs to debug, so it shows that -a64 touched none
  // of these; the next check shows what it did set.
  EXPECT_TRUE(has(parse({"-a64"}).out, "listing=0 out=a.out inputs= debug=0"));
  EXPECT_TRUE(has(parse({"-a64"}).out, "obj64=1"));
}

// Several cases fix what happens when options meet. The later of two opposites wins, as with
// --execstack and --noexecstack, and --fatal-warnings after -W turns warnings back on (0/1).
// --defsym values follow C number prefixes: 0x10 is 16 and 010 is 8. Repeated names stay as
// separate entries. A hash size of 4051 is not taken literally but becomes 4091.
TEST(KorvoOptionsTest, OtherOptions) {
  struct {
    std::vector<std::string> words;
    const char* expect;
  } cases[] = {
      {{"-o", "x.o", "a.s", "-", "b.s"}, "out=x.o inputs=[a.s][][b.s]"},
      {{"a.s", "-oy.o"}, "out=y.o inputs=[a.s]"},
      {{"-g"}, "debug=5 ext=0"},
      {{"--gen-debug"}, "debug=5"},
      {{"--gdwarf2"}, "debug=5"},
      {{"--gstabs"}, "debug=2 ext=0"},
      {{"--gstabs+"}, "debug=2 ext=1"},
      {{"-W"}, "warn=1/0"},
      {{"-W", "--fatal-warnings"}, "warn=0/1"},
      {{"--fatal-warnings", "--warn"}, "warn=0/0"},
      {{"--no-warn"}, "warn=1/0"},
      {{"--size-check=WARNING"}, "sizecheck=1"},
      {{"--size-check=warning", "--size-check=Error"}, "sizecheck=0"},
      {{"--execstack", "--noexecstack"}, "stack=0/1"},
      {{"--noexecstack", "--execstack"}, "stack=1/0"},
      {{"-L", "-M", "-R", "-Z", "-f", "-D", "-J", "--statistics", "--strip-local-absolute",
        "--traditional-format"},
       "flags=11111111110"},
      {{"--keep-locals", "--mri"}, "flags=11000000000"},
      {{"-w", "-X", "--nocpp", "-nocpp", "--nocompress-debug-sections"}, "flags=00000000000"},
      {{"--hash-size=4051"}, "hash=4091"},
      {{"--reduce-memory-overheads"}, "hash=4091"},
      {{"-I", "inc", "-Iother"}, "include=[.][inc][other]"},
      {{"-mrelocatable", "--nops=7"}, "ppc_flags=0x10000 nops=7"},
      {{"-Qy", "-u", "-V", "-s"}, "flags=00000000000"},
      {{"--defsym", "a=0x10", "--defsym", "a=2", "--defsym=b=010"}, "defsyms=[b=8][a=2][a=16]"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.words);
    EXPECT_EQ(r.status, 0) << c.words[0] << r.err;
    EXPECT_TRUE(has(r.out, c.expect)) << c.words[0] << ": " << r.out;
  }
  const auto v = parse({"-v", "--verbose"});
  EXPECT_TRUE(has(v.out, "flags=00000000001"));
  // Printed once per run.
  EXPECT_EQ(v.err,
            "Oxel assembler version 2.23.2 (ppc-amigaos) using OBX version (Oxel Tarvik) 2.23.2\n");
  // The missing compressor costs a warning and not a fatal error; the text goes to standard error,
  // so err is compared.
  const auto compress = parse({"--compress-debug-sections"});
  EXPECT_EQ(compress.err,
            "Assembler messages:\nWarning: cannot compress debug sections (zlib not installed)\n");
}

// Errors come in two kinds. A fatal one stops at the first message, while -mfoo reports two plain
// errors before the run fails. In -alt the l is accepted and the t refused. Messages starting with
// "korvo: " are those of the option scanner for unknown options and absent arguments.
TEST(KorvoOptionsTest, OptionErrors) {
  scratch_dir dir;
  // The valid -o stands before the bad --defsym, so the run has already taken out.o as its output
  // name when it fails; the loop checks that no such file appears.
  dir.write("rsp", "-o out.o --defsym nothing\n");
  struct {
    std::vector<std::string> words;
    const char* err;
  } cases[] = {
      {{"-alt"}, "Assembler messages:\nFatal error: invalid listing option `t'\n"},
      {{"-ax"}, "Assembler messages:\nFatal error: invalid listing option `x'\n"},
      {{"--defsym", "foo"}, "Assembler messages:\nFatal error: bad defsym; format is --defsym name=value\n"},
      {{"@rsp"}, "Assembler messages:\nFatal error: bad defsym; format is --defsym name=value\n"},
      {{"-mfoo"}, "Assembler messages:\nError: invalid switch -mfoo\nError: unrecognized option -mfoo\n"},
      {{"-K", "other"}, "Assembler messages:\nError: unrecognized option -Kother\n"},
      {{"--size-check=maybe"}, "Assembler messages:\nFatal error: Invalid --size-check= option: `maybe'\n"},
      {{"--hash-size=none"}, "Assembler messages:\nFatal error: --hash-size needs a numeric argument\n"},
      {{"--emulation=x"}, "Assembler messages:\nFatal error: emulations not handled in this configuration\n"},
      {{"--debug-prefix-map", "x"},
       "Assembler messages:\nFatal error: invalid argument 'x' to -fdebug-prefix-map\n"},
      {{"--bogus"}, "korvo: unrecognized option '--bogus'\n"},
      {{"-o"}, "korvo: option requires an argument -- 'o'\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_korvo(dir.path(), c.words);
    EXPECT_EQ(r.status, 1) << c.words[0];
    // The whole error text is compared, so an extra message fails the case as well as a wrong one.
    EXPECT_EQ(r.err, c.err) << c.words[0];
    EXPECT_FALSE(dir.exists("a.out")) << c.words[0];
    EXPECT_FALSE(dir.exists("out.o")) << c.words[0];
  }
}

// These options end the run with status 0 before input is read: never-read.s is not created in the
// directory, and opening it would give an error.
TEST(KorvoOptionsTest, InformationOptions) {
  scratch_dir dir;
  struct {
    const char* option;
    const char* golden;
    bool on_stderr;
  } cases[] = {
      {"--version", "korvo-version.txt", false},
      {"--help", "korvo-help.txt", false},
      {"--target-help", "korvo-target-help.txt", false},
      {"--dump-config", "korvo-dump-config.txt", true},
  };
  for (const auto& c : cases) {
    const auto r = run_korvo(dir.path(), {c.option, "never-read.s"});
    EXPECT_EQ(r.status, 0) << c.option;
    // The text must stand on the expected stream, and the other stream must be empty. Only
    // --dump-config writes to standard error.
    EXPECT_EQ(c.on_stderr ? r.err : r.out, golden(c.golden)) << c.option;
    EXPECT_EQ(c.on_stderr ? r.out : r.err, "") << c.option;
    EXPECT_FALSE(dir.exists("a.out"));
  }
  // A response file is expanded in place.
  dir.write("rsp", "--version\n");
  EXPECT_EQ(run_korvo(dir.path(), {"@rsp"}).out, golden("korvo-version.txt"));
}

// A failed tool is recorded as a test failure but does not stop the caller, which goes on with
// whatever text came out.
std::string readelf(const std::string& dir, const std::vector<std::string>& args) {
  const auto r = run_program(dir, llvm_tool("llvm-readelf"), args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(KorvoOutputTest, EmptyInputGivesAnObjectLlvmReads) {
  scratch_dir dir;
  dir.write("empty.s", "");
  const auto r = run_korvo(dir.path(), {"empty.s"});
  // An assertion and not an expectation, since without an object the checks below would only
  // repeat the failure.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string out = readelf(dir.path(), {"-h", "-S", "--wide", "a.out"});
  for (const char* line : {"Class:                             ELF32",
                           "Data:                              2's complement, big endian",
                           "OS/ABI:                            UNIX - System V",
                           "ABI Version:                       0",
                           "Type:                              REL (Relocatable file)",
                           "Machine:                           PowerPC",
                           "Flags:                             0x0\n"})
    EXPECT_TRUE(has(out, line)) << line << "\n" << out;
  // The columns after the type are address, file offset and size. All three sections have size 0,
  // so they share offset 0x34, which is 52, the length of an ELF32 header.
  EXPECT_TRUE(has(out, "] .text             PROGBITS        00000000 000034 000000 00  AX  0   0  1"))
      << out;
  EXPECT_TRUE(has(out, "] .data             PROGBITS        00000000 000034 000000 00  WA  0   0  1"))
      << out;
  EXPECT_TRUE(has(out, "] .bss              NOBITS          00000000 000034 000000 00  WA  0   0  1"))
      << out;
  // The internal sections never reach the file; with no fix-ups there are
  // no relocation sections.
  EXPECT_FALSE(has(out, "VEMRA")) << out;
  EXPECT_FALSE(has(out, ".rela")) << out;
  // The stack note is written only on request; HeaderFlagsAndStackNote covers the two options that
  // ask for it.
  EXPECT_FALSE(has(out, "GNU-stack")) << out;
  // A relocatable link makes a second, stricter reader accept the object without needing an entry
  // point or other inputs.
  const auto link = run_program(dir.path(), llvm_tool("ld.lld"),
                                {"-m", "elf32ppc", "-r", "a.out", "-o", "linked.o"});
  EXPECT_EQ(link.status, 0) << link.err;
}

// Without an input name the run reads standard input, passed here as the third argument. In the
// second run "-" names it after a.s, and its text lacks the final newline, so just that input
// draws the warning while the status stays 0.
TEST(KorvoOutputTest, StandardInputAndDash) {
  scratch_dir dir;
  const auto r = run_korvo(dir.path(), {"-o", "in.o"}, "  nop\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.exists("in.o"));
  dir.write("a.s", "nop\n");
  const auto dash = run_korvo(dir.path(), {"-o", "dash.o", "a.s", "-"}, "nop");
  EXPECT_EQ(dash.status, 0);
  EXPECT_EQ(dash.err,
            "{standard input}: Assembler messages:\n"
            "{standard input}: Warning: end of file not at end of a line; newline inserted\n");
}

// The flag bits add up: -memb with -K PIC gives 0x80000000 + 0x8000. -msolaris leaves the header
// field at 0 even though -mrelocatable came before it.
TEST(KorvoOutputTest, HeaderFlagsAndStackNote) {
  scratch_dir dir;
  dir.write("empty.s", "");
  struct {
    std::vector<std::string> options;
    const char* flags;
  } cases[] = {
      {{"-mrelocatable"}, "Flags:                             0x10000\n"},
      {{"-mrelocatable-lib"}, "Flags:                             0x8000\n"},
      {{"-memb", "-K", "PIC"}, "Flags:                             0x80008000\n"},
      {{"-mrelocatable", "-msolaris"}, "Flags:                             0x0\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"empty.s", "-o", "f.o"});
    // f.o is reused by all cases, so a failed run must stop the test here; otherwise readelf could
    // look at the object of the case before.
    ASSERT_EQ(run_korvo(dir.path(), args).status, 0);
    EXPECT_TRUE(has(readelf(dir.path(), {"-h", "f.o"}), c.flags)) << c.options[0];
  }
  for (const char* option : {"--noexecstack", "--execstack"}) {
    ASSERT_EQ(run_korvo(dir.path(), {option, "empty.s", "-o", "s.o"}).status, 0);
    const std::string out = readelf(dir.path(), {"-S", "--wide", "s.o"});
    // Both strings are six characters wide, the flags column of the listing. The blanks matter:
    // they show that --noexecstack still writes the section but with no flag letter at all.
    const std::string flags = std::string(option) == "--execstack" ? "   X  " : "      ";
    EXPECT_TRUE(has(out, "] .note.GNU-stack   PROGBITS        00000000 000034 000000 00" + flags))
        << option << "\n" << out;
    EXPECT_EQ(run_program(dir.path(), llvm_tool("ld.lld"), {"-m", "elf32ppc", "-r", "s.o", "-o", "l.o"}).status, 0);
  }
}

// An input that can't be opened is a plain error, so the run goes on to its end, exits with 1 and
// leaves no output.
TEST(KorvoOutputTest, MissingInput) {
  scratch_dir dir;
  const auto r = run_korvo(dir.path(), {"missing.s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Assembler messages:\nError: can't open missing.s for reading: No such file or "
            "directory\n");
  EXPECT_FALSE(dir.exists("a.out"));
  // With -Z the output stays, empty, since it was never finished.
  const auto z = run_korvo(dir.path(), {"-Z", "missing.s"});
  EXPECT_EQ(z.status, 1);
  EXPECT_TRUE(dir.exists("a.out"));
  EXPECT_EQ(dir.read("a.out"), "");
}

// A run may remove its output only after it has created it (output_file_created). These runs fail
// earlier, so files that already bear the output name must keep their contents.
TEST(KorvoOutputTest, RefusedRunsLeaveExistingFilesAlone) {
  scratch_dir dir;
  dir.write("a.s", "nop\n");
  dir.write("a.out", "old a.out");
  dir.write("prev.o", "old prev.o");
  dir.write("-", "old dash");
  // In the fourth run the second -o replaces the first, so the name is "-", which is refused:
  // neither prev.o nor the file named "-" may be touched.
  const std::vector<std::vector<std::string>> runs = {
      {"--defsym", "bad", "a.s"},
      {"-mfoo", "a.s"},
      {"-o", "prev.o", "--size-check=x", "a.s"},
      {"-o", "prev.o", "-o", "-", "a.s"},
      {"-o", "prev.o", "--bogus", "a.s"},
  };
  for (const auto& args : runs) {
    const auto r = run_korvo(dir.path(), args);
    EXPECT_EQ(r.status, 1) << args[0];
  }
  // Checked once after all the runs: a.out is the default output of the first two, and prev.o is
  // named by the other three.
  EXPECT_EQ(dir.read("a.out"), "old a.out");
  EXPECT_EQ(dir.read("prev.o"), "old prev.o");
  EXPECT_EQ(dir.read("-"), "old dash");
  EXPECT_EQ(run_korvo(dir.path(), {"-o", "-", "a.s"}).err,
            "Assembler messages:\nFatal error: can't open a obx on stdout -\n");
}

// Each input leaves a comment open and so gives one warning. With --fatal-warnings the two become
// a single error, reported under the last input's name, and the output is not kept.
TEST(KorvoOutputTest, FatalWarningsCountTwoWarningsAsOneError) {
  scratch_dir dir;
  dir.write("one.s", "/* never closed");
  dir.write("two.s", "/* nor this");
  const auto r = run_korvo(dir.path(), {"--fatal-warnings", "one.s", "two.s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "one.s: Assembler messages:\none.s: Warning: end of file in multiline comment\n"
            "two.s: Warning: end of file in multiline comment\n"
            "two.s: Error: 2 warnings, treating warnings as errors\n");
  EXPECT_FALSE(dir.exists("a.out"));
  const auto plain = run_korvo(dir.path(), {"one.s", "two.s"});
  EXPECT_EQ(plain.status, 0);
  // The check above found no a.out, so this one was made by the plain run: warnings alone do not
  // prevent output.
  EXPECT_TRUE(dir.exists("a.out"));
  const auto quiet = run_korvo(dir.path(), {"-W", "one.s", "two.s"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(KorvoOutputTest, Statistics) {
  scratch_dir dir;
  dir.write("a.s", "nop\n");
  const auto r = run_korvo(dir.path(), {"--statistics", "a.s"});
  EXPECT_EQ(r.status, 0);
  // Searching backwards from position 0 can match only at position 0, so this tests that the text
  // begins with the line.
  EXPECT_EQ(r.err.rfind("korvo: total time in assembly: ", 0), 0u) << r.err;
  EXPECT_TRUE(has(r.err, "\nkorvo: data size ")) << r.err;

  // A clean-up that ends in a fatal error: every clean-up still runs once.
  // Nothing to write before the close: the error comes from the close.
  dir.write("empty.s", "");
  // /dev/full can be opened, but data written to it fails with "No space left on device", which
  // lets the test reach a failure late in the run.
  const auto full = run_korvo(dir.path(), {"--statistics", "-o", "/dev/full", "empty.s"});
  EXPECT_EQ(full.status, 1);
  auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    // Each search resumes one character after the last hit; find returns npos when nothing is
    // left, which ends the loop.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count(full.err, "korvo: total time in assembly: "), 1) << full.err;
  EXPECT_EQ(count(full.err, "Fatal error: can't close /dev/full: No space left on device\n"), 1)
      << full.err;
}

// The attribute section in an object the layers make in-process, since no
// directive can set an attribute yet.
TEST(KorvoOutputTest, ObjectAttributeSection) {
  scratch_dir dir;
  const std::string path = dir.file("attr.o");
  dir.write("empty.s", "");
  const std::string input = dir.file("empty.s");
  // Does the steps of a run by hand, in a child because they fill module-level state. The
  // attribute is set after the pass and before create_obj_attrs_section, and the section is made
  // before subsegs_finish and write_object_file, so that it is there when the object is written.
  const auto r = run_in_child([&] {
    obx_init();
    symbol_begin();
    frag_init();
    subsegs_begin();
    read_begin();
    input_scrub_begin();
    expr_begin();
    output_file_create(path.c_str());
    dot_symbol_init();
    char* argv[] = {const_cast<char*>("korvo"), const_cast<char*>(input.c_str()), nullptr};
    // The count of 2 is the program name and one input, without the closing null pointer.
    perform_an_assembly_pass(2, argv);
    obx_elf_add_obj_attr_int(stdoutput, OBJ_ATTR_GNU, 4, 1);
    create_obj_attrs_section();
    subsegs_finish();
    write_object_file();
    output_file_close(path.c_str());
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = readelf(dir.path(), {"-S", "--wide", "-x", ".gnu.attributes", "attr.o"});
  EXPECT_TRUE(has(out, "] .gnu.attributes   ATTRIBUTES      00000000 000034 000010 00      0   0  1"))
      << out;
  // The sixteen bytes match the size 0x10 above. The length after the 'A' is 0x0f, counting itself
  // and all that follows: 4 + 4 for "gnu" with its zero byte + 7 = 15. The last two bytes, 04 and
  // 01, are the tag and value set in the child.
  EXPECT_TRUE(has(out, "0x00000000 41000000 0f676e75 00010000 00070401 A....gnu........")) << out;
  EXPECT_EQ(run_program(dir.path(), llvm_tool("ld.lld"), {"-m", "elf32ppc", "-r", "attr.o", "-o", "l.o"}).status, 0);
}

// The symbols are entered in list order, b, a=2, a=1, so the first --defsym on the command line is
// entered last and is the one a lookup by name finds. The earlier entries stay on the symbol
// chain.
TEST(KorvoDriverTest, CommandLineSymbolsAreEnteredNewestFirst) {
  scratch_dir dir;
  const std::string path = dir.file("d.o");
  const auto r = run_in_child([&] {
    std::vector<std::string> words = {"korvo", "--defsym", "a=1", "--defsym", "a=2",
                                      "--defsym", "b=0x10"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    char** args = argv.data();
    // Must come before define_predefined_symbols, which enters the definitions that this call
    // collects in defsyms.
    parse_args(&argc, &args);
    obx_init();
    read_begin();
    symbol_begin();
    frag_init();
    output_file_create(path.c_str());
    define_predefined_symbols();
    // The version symbol is a small local one, outside the chain.
    asm_symbol* version = symbol_find(".vemraversion.");
    printf("[%s %llu%s%s]", S_GET_NAME(version),
           static_cast<unsigned long long>(S_GET_VALUE(version)),
           S_GET_SEGMENT(version) == obx_abs_section_ptr ? " absolute" : "",
           S_CAN_BE_REDEFINED(version) ? " predefined" : "");
    for (asm_symbol* s = symbol_rootP; s != nullptr; s = symbol_next(s))
      printf("[%s %llu%s%s]", S_GET_NAME(s), static_cast<unsigned long long>(S_GET_VALUE(s)),
             S_IS_VOLATILE(s) ? " volatile" : "",
             symbol_get_frag(s) == &zero_address_frag ? " zero" : "");
    // The name table holds the one entered last.
    printf("[a %llu]", static_cast<unsigned long long>(S_GET_VALUE(symbol_find("a"))));
  });
  // The value 22302 is version 2.23.2 packed as 2 * 10000 + 23 * 100 + 2. The final [a 1] is the
  // lookup by name, after the three entries of the chain.
  EXPECT_EQ(r.out,
            "[.vemraversion. 22302 absolute predefined][b 16 volatile zero][a 2 volatile zero]"
            "[a 1 volatile zero][a 1]");
}

}  // namespace
