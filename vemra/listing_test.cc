// The assembly listing: whole listings of korvo runs compared with the
// texts they must be (the time stamp masked), the width options and their
// clamps, the listing directives, and the scans that must stop at the end
// of the input buffer.

#include "vemra/listing.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <regex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vemra/core-test-support.h"
#include "vemra/korvo-test-support.h"
#include "vemra/korvo.h"
#include "vemra/read.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::run_in_child;
using korvo_test::run_korvo;
using korvo_test::run_result;
using korvo_test::scratch_dir;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The run's time stamp, which no golden text can hold.
std::string mask_time_stamp(std::string text) {
  const std::string key = "time stamp    \t: ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    at += key.size();
    const size_t end = text.find('\n', at);
    text.replace(at, end - at, "<time>");
  }
  return text;
}

// korvo with the arguments on t.s holding source, in a fresh directory;
// the listing is what it writes to standard output.
run_result list(const std::string& source, std::vector<std::string> args) {
  scratch_dir dir;
  dir.write("t.s", source);
  args.insert(args.end(), {"-o", "t.o", "t.s"});
  run_result r = run_korvo(dir.path(), args);
  r.out = mask_time_stamp(r.out);
  return r;
}

const char* const header_1 = "VEMRA LISTING t.s \t\t\tpage 1\n\n\n";

const char* const basic_source =
    "# a comment line\n"
    "\t.text\n"
    "start:\tli 3,1\n"
    "\tnop\n"
    "\n"
    "\t.data\n"
    "words:\t.int 1,2,3\n"
    "\t.byte 5\n"
    "\t.globl ext\n"
    "\t.long ext\n";

// Lines without bytes, instructions, and a 12-byte directive on one row
// and two continuation rows.
const char* const basic_lines =
    "   1              \t# a comment line\n"
    "   2              \t\t.text\n"
    "   3 0000 38600001 \tstart:\tli 3,1\n"
    "   4 0004 60000000 \t\tnop\n"
    "   5              \t\n"
    "   6              \t\t.data\n"
    "   7 0000 00000001 \twords:\t.int 1,2,3\n"
    "   7      00000002 \n"
    "   7      00000003 \n"
    "   8 000c 05       \t\t.byte 5\n"
    "   9              \t\t.globl ext\n"
    "  10 000d 00000000 \t\t.long ext\n";

const char* const basic_symbols =
    "DEFINED SYMBOLS\n"
    "                 t.s:3      .text:0000000000000000 start\n"
    "                 t.s:7      .data:0000000000000000 words\n"
    "\n"
    "UNDEFINED SYMBOLS\n"
    "ext\n";

TEST(Listing, SubOptionsChooseTheParts) {
  const std::string lines = basic_lines;
  const std::string symbols = basic_symbols;
  const struct {
    std::vector<std::string> args;
    std::string listing;
  } cases[] = {
      // Assembly, high-level source and symbols, each part on new pages.
      {{"-a"}, header_1 + lines + "\fVEMRA LISTING t.s \t\t\tpage 2\n\n\n" + symbols},
      {{"-al"}, header_1 + lines},
      {{"--al"}, header_1 + lines},
      {{"-as"}, header_1 + symbols},
      // No forms: no headers and no form feeds.
      {{"-aln"}, lines},
      {{"-alsn"}, lines + symbols},
      // Letters without l, s or g list nothing: n, d, h, c and m only
      // change what those parts show.
      {{"-an"}, ""},
      {{"-ad"}, ""},
      {{"-ahcm"}, ""},
  };
  for (const auto& c : cases) {
    const run_result r = list(basic_source, c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(r.out, c.listing) << c.args[0];
  }
}

TEST(Listing, ListingFileFromTheOption) {
  scratch_dir dir;
  dir.write("t.s", basic_source);
  for (const char* option : {"-al=out.lst", "--al=out.lst", "-a=out.lst"}) {
    const run_result r = run_korvo(dir.path(), {option, "-o", "t.o", "t.s"});
    EXPECT_EQ(r.status, 0) << option << r.err;
    EXPECT_EQ(r.out, "") << option;
    const std::string expected = std::string(option) == "-a=out.lst"
                                     ? header_1 + std::string(basic_lines) +
                                           "\fVEMRA LISTING t.s \t\t\tpage 2\n\n\n" + basic_symbols
                                     : header_1 + std::string(basic_lines);
    EXPECT_EQ(dir.read("out.lst"), expected) << option;
  }

  // A file that cannot be made: a warning, and the listing on standard
  // output.
  const run_result r = run_korvo(dir.path(), {"-aln=no/such/dir.lst", "-o", "t.o", "t.s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Warning: can't open no/such/dir.lst: No such file or directory")) << r.err;
  EXPECT_EQ(r.out.substr(0, strlen(basic_lines)), basic_lines);
}

TEST(Listing, GeneralInformation) {
  const run_result r = list(".llen 30\n", {"-ag", "--listing-lhs-width=2", "-v",
                                           "--listing-cont-lines=3", "--listing-rhs-width=50"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            std::string(header_1) +
                " Oxel assembler version 2.23.2 (ppc-amigaos)\n"
                "\t using OBX version (Oxel Tarvik) 2.23.2.\n"
                " options passed\t: -ag --listing-lhs-width=2 \n"
                "\t--listing-cont-lines=3 \n"
                "\t--listing-rhs-width=50 \n"
                " input file    \t: t.s\n"
                " output file   \t: t.o\n"
                " target        \t: powerpc-unknown-amigaos\n"
                " time stamp    \t: <time>\n"
                "\n");

  // The stamp itself: local time, to the second, with the zone.
  scratch_dir dir;
  dir.write("t.s", "");
  const run_result raw = run_korvo(dir.path(), {"-agn", "-o", "t.o", "t.s"});
  const size_t at = raw.out.find("time stamp    \t: ");
  ASSERT_NE(at, std::string::npos) << raw.out;
  const std::string stamp = raw.out.substr(at + 17, raw.out.find('\n', at) - at - 17);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000[+-]\d{4})")))
      << stamp;
}

TEST(Listing, MacroExpansionsWithM) {
  const char* const source =
      "\t.macro inner v\n"
      "\t.byte \\v\n"
      "\t.endm\n"
      "\t.macro outer a,b\n"
      "\tinner \\a\n"
      "\t.short \\b\n"
      "\t.endm\n"
      "\t.data\n"
      "\touter 1,2\n"
      "\t.byte 3\n";
  const char* const definitions =
      "   1              \t\t.macro inner v\n"
      "   2              \t\t.byte \\v\n"
      "   3              \t\t.endm\n"
      "   4              \t\t.macro outer a,b\n"
      "   5              \t\tinner \\a\n"
      "   6              \t\t.short \\b\n"
      "   7              \t\t.endm\n"
      "   8              \t\t.data\n";
  // One '>' per nesting level; the bytes go with the expanded lines.
  EXPECT_EQ(list(source, {"-almn"}).out, std::string(definitions) +
                                              "   9              \t\touter 1,2\n"
                                              "   9              \t>  inner 1\n"
                                              "   9 0000 01       \t>>  .byte 1\n"
                                              "   9 0001 0002     \t>  .short 2\n"
                                              "  10 0003 03       \t\t.byte 3\n");
  // Without m the invocation line holds all its bytes.
  EXPECT_EQ(list(source, {"-aln"}).out, std::string(definitions) +
                                             "   9 0000 010002   \t\touter 1,2\n"
                                             "  10 0003 03       \t\t.byte 3\n");
}

TEST(Listing, FalseConditionalsOmittedWithC) {
  const char* const source =
      "\t.data\n"
      "\t.if 0\n"
      "\t.byte 1\n"
      "\t.if 1\n"
      "\t.byte 2\n"
      "\t.endif\n"
      "\t.elseif 1\n"
      "\t.byte 3\n"
      "\t.else\n"
      "\t.byte 4\n"
      "\t.endif\n"
      "\t.byte 5\n";
  // The conditional lines stay; the lines of the branches not taken go.
  EXPECT_EQ(list(source, {"-alcn"}).out,
            "   1              \t\t.data\n"
            "   2              \t\t.if 0\n"
            "   7              \t\t.elseif 1\n"
            "   8 0000 03       \t\t.byte 3\n"
            "   9              \t\t.else\n"
            "  11              \t\t.endif\n"
            "  12 0001 05       \t\t.byte 5\n");
  const run_result all = list(source, {"-aln"});
  EXPECT_TRUE(has(all.out, "   3              \t\t.byte 1\n")) << all.out;
  EXPECT_TRUE(has(all.out, "  10              \t\t.byte 4\n")) << all.out;
}

const char* const debug_source =
    "\t.file 1 \"src/x.c\"\n"
    "\t.text\n"
    "\t.loc 1 2\n"
    "f:\tli 3,1\n"
    "\t.loc 1 4\n"
    "\tblr\n"
    "\t.loc 1 2\n"
    "\tnop\n"
    "\t.section .debug_info,\"\",@progbits\n"
    "\t.int 7\n"
    "\n"
    "\t.text\n"
    "\t.type f,@function\n"
    "\t.size f,.-f\n"
    "\t.stabs \"x\",100,0,0,0\n"
    "\t.stabn 68,0,2,0\n"
    "\t.data\n"
    "\t.byte 1\n";

TEST(Listing, DebuggingDirectivesOmittedWithD) {
  const run_result r = list(debug_source, {"-aldn"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The lines in and just before .debug_info, and the symbol and stabs
  // directives, are debugging information.
  EXPECT_EQ(r.out,
            "   1              \t\t.file 1 \"src/x.c\"\n"
            "   2              \t\t.text\n"
            "   3              \t\t.loc 1 2\n"
            "   4 0000 38600001 \tf:\tli 3,1\n"
            "   5              \t\t.loc 1 4\n"
            "   6 0004 4E800020 \t\tblr\n"
            "   7              \t\t.loc 1 2\n"
            "   8 0008 60000000 \t\tnop\n"
            "  17              \t\t.data\n"
            "  18 0000 01       \t\t.byte 1\n");
}

TEST(Listing, HighLevelSourceWithH) {
  scratch_dir dir;
  dir.write("t.s", debug_source);
  std::filesystem::create_directory(dir.file("src"));
  dir.write("src/x.c", "int a;\nint f(void)\n{\n  return 1;\n}\n");
  const run_result r = run_korvo(dir.path(), {"-alhn", "-o", "t.o", "t.s"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each .loc shows the lines up to its line not shown yet; a line shown
  // before comes again (from the cache or read anew).
  EXPECT_EQ(r.out.substr(0, r.out.find("   9 ")),
            "   1              \t\t.file 1 \"src/x.c\"\n"
            "   2              \t\t.text\n"
            "   1:src/x.c       **** int a;\n"
            "   2:src/x.c       **** int f(void)\n"
            "   3              \t\t.loc 1 2\n"
            "   4 0000 38600001 \tf:\tli 3,1\n"
            "   3:src/x.c       **** {\n"
            "   4:src/x.c       ****   return 1;\n"
            "   5              \t\t.loc 1 4\n"
            "   6 0004 4E800020 \t\tblr\n"
            "   2:src/x.c       **** int f(void)\n"
            "   7              \t\t.loc 1 2\n"
            "   8 0008 60000000 \t\tnop\n");
  // Without h the same run shows no high-level line.
  const run_result plain = run_korvo(dir.path(), {"-aln", "-o", "t.o", "t.s"});
  EXPECT_FALSE(has(plain.out, "src/x.c       ****")) << plain.out;
}

// The widths of the data columns: words on the first row and on each
// continuation row, the most continuation rows, and the characters of the
// source kept; values below 1 (below 0 for the rows) are taken as 1 (0).
TEST(Listing, WidthOptions) {
  const char* const source = "\t.data\n\t.int 1,2,3\n\t.byte 1,2,3,4,5,6,7,8,9\n";
  const struct {
    std::vector<std::string> args;
    const char* listing;
  } cases[] = {
      {{},
       "   1              \t\t.data\n"
       "   2 0000 00000001 \t\t.int 1,2,3\n"
       "   2      00000002 \n"
       "   2      00000003 \n"
       "   3 000c 01020304 \t\t.byte 1,2,3,4,5,6,7,8,9\n"
       "   3      05060708 \n"
       "   3      09\n"},
      {{"--listing-lhs-width=2"},
       "   1                       \t\t.data\n"
       "   2 0000 00000001 00000002 \t\t.int 1,2,3\n"
       "   2      00000003 \n"
       "   3 000c 01020304 05060708 \t\t.byte 1,2,3,4,5,6,7,8,9\n"
       "   3      09\n"},
      {{"--listing-lhs-width2=3", "--listing-cont-lines=1"},
       "   1              \t\t.data\n"
       "   2 0000 00000001 \t\t.int 1,2,3\n"
       "   2      00000002 00000003 \n"
       "   3 000c 01020304 \t\t.byte 1,2,3,4,5,6,7,8,9\n"
       "   3      05060708 09\n"},
      {{"--listing-lhs-width=0", "--listing-lhs-width2=0", "--listing-cont-lines=0"},
       "   1              \t\t.data\n"
       "   2 0000 00000001 \t\t.int 1,2,3\n"
       "   3 000c 01020304 \t\t.byte 1,2,3,4,5,6,7,8,9\n"},
      {{"--listing-lhs-width=-3", "--listing-cont-lines=-1"},
       "   1              \t\t.data\n"
       "   2 0000 00000001 \t\t.int 1,2,3\n"
       "   3 000c 01020304 \t\t.byte 1,2,3,4,5,6,7,8,9\n"},
      {{"--listing-cont-lines=1", "--listing-rhs-width=6"},
       "   1              \t\t.dat\n"
       "   2 0000 00000001 \t\t.int\n"
       "   2      00000002 \n"
       "   3 000c 01020304 \t\t.byt\n"
       "   3      05060708 \n"},
      {{"--listing-cont-lines=0", "--listing-rhs-width=0"},
       "   1              \t\n"
       "   2 0000 00000001 \t\n"
       "   3 000c 01020304 \t\n"},
      {{"--listing-cont-lines=0", "--listing-rhs-width=-20"},
       "   1              \t\n"
       "   2 0000 00000001 \t\n"
       "   3 000c 01020304 \t\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-aln"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = list(source, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.listing) << (c.args.empty() ? "defaults" : c.args[0]);
  }
}

TEST(Listing, DataBufferSizes) {
  const struct {
    int lhs, lhs_second, cont;
    bool fits;
    uint64_t size;
  } cases[] = {
      {1, 1, 4, true, 9 + 36 + 20},
      {2, 3, 1, true, 18 + 27 + 20},
      // Widths below 1 count as 1, rows below 0 as none.
      {0, 0, 0, true, 9 + 20},
      {-5, -7, -1, true, 9 + 20},
      {INT_MIN, INT_MIN, INT_MIN, true, 9 + 20},
      {INT_MAX, 1, 0, true, 9ull * INT_MAX + 20},
      {INT_MAX, INT_MAX, 1, true, 18ull * INT_MAX + 20},
      // 9 * (2^31 - 1) * (2^31 - 1) does not fit in 64 bits.
      {1, INT_MAX, INT_MAX, false, 0},
      {INT_MAX, INT_MAX, INT_MAX, false, 0},
  };
  for (const auto& c : cases) {
    uint64_t size = 0;
    EXPECT_EQ(listing_data_buffer_size(c.lhs, c.lhs_second, c.cont, &size), c.fits)
        << c.lhs << " " << c.lhs_second << " " << c.cont;
    if (c.fits) EXPECT_EQ(size, c.size) << c.lhs << " " << c.lhs_second << " " << c.cont;
  }
}

TEST(Listing, OverflowingBufferSizeEndsTheRun) {
  const run_result r = list("\t.data\n\t.byte 1\n", {"-al", "--listing-lhs-width2=2147483647",
                                                     "--listing-cont-lines=2147483647"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "out of memory allocating")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Listing, PaperSizeDirectives) {
  // Height 2000 warns and turns forms off; the warning is under its line.
  const run_result strange = list("\t.psize 2000\n\t.data\n\t.byte 1\n", {"-al"});
  EXPECT_EQ(strange.status, 0) << strange.err;
  EXPECT_TRUE(has(strange.err, "t.s:1: Warning: strange paper height, set to no form"))
      << strange.err;
  EXPECT_EQ(strange.out,
            "   1              \t\t.psize 2000\n"
            "****  Warning:strange paper height, set to no form\n"
            "   2              \t\t.data\n"
            "   3 0000 01       \t\t.byte 1\n");

  // .psize with a width, and .llen with the width only: source text is cut
  // to the paper width.
  const std::string long_line = "\t.byte 1 # " + std::string(90, 'x') + "\n";
  const run_result both = list("\t.psize 50, 132\n\t.data\n" + long_line, {"-al"});
  EXPECT_TRUE(has(both.out, "\t\t.byte 1 # " + std::string(88, 'x') + "\n")) << both.out;
  const run_result llen80 = list("\t.llen 80\n\t.data\n" + long_line, {"-aln"});
  EXPECT_EQ(llen80.out,
            "   1              \t\t.llen 80\n"
            "   2              \t\t.data\n"
            "   3 0000 01       \t\t.byte 1 # " + std::string(68, 'x') + "\n");
  const run_result llen = list("\t.psize 8\n\t.llen 20\n\t.data\n" + long_line, {"-al"});
  EXPECT_EQ(llen.out, std::string(header_1) +
                          "   1              \t\t.psize 8\n"
                          "   2              \t\t.llen 20\n"
                          "   3              \t\t.data\n"
                          "   4 0000 01       \t\t.byte 1 # xxxxxxxx\n");
  // A paper width below 1 keeps nothing of the text.
  for (const char* width : {"0", "-4"}) {
    const run_result r = list(std::string("\t.llen ") + width + "\n\t.data\n\t.byte 1\n", {"-aln"});
    EXPECT_EQ(r.out,
              "   1              \t\n"
              "   2              \t\n"
              "   3 0000 01       \t\n")
        << width;
  }
  // .nopage and -an: no forms at all.
  const run_result nopage = list("\t.nopage\n\t.eject\n\t.data\n\t.byte 1\n", {"-al"});
  EXPECT_EQ(nopage.out,
            "   1              \t\t.nopage\n"
            "   2              \t\t.eject\n"
            "   3              \t\t.data\n"
            "   4 0000 01       \t\t.byte 1\n");
}

TEST(Listing, PageHeadersTitlesAndEject) {
  const char* const source =
      "\t.psize 7\n"
      "\t.title \"First; part\"\n"
      "\t.sbttl Sub one\n"
      "\t.data\n"
      "\t.byte 1\n"
      "\t.eject\n"
      "\t.ttl \"Second\"\n"
      "\t.byte 2\n"
      "\t.byte 3\n"
      "\t.byte 4\n"
      "\t.byte 5\n";
  // Page 1 takes its title and subtitle from the records ahead, page 2
  // the ones listed so far (a line without bytes looks no further), page 3
  // the title of its first line; .eject ends a page, a full page too; every
  // header but the first starts with a form feed.
  EXPECT_EQ(list(source, {"-al"}).out,
            "VEMRA LISTING t.s \t\t\tpage 1\n"
            "First; part\n"
            "Sub one\n"
            "   1              \t\t.psize 7\n"
            "   2              \t\t.title \"First; part\"\n"
            "   3              \t\t.sbttl Sub one\n"
            "   4              \t\t.data\n"
            "\fVEMRA LISTING t.s \t\t\tpage 2\n"
            "First; part\n"
            "Sub one\n"
            "   5 0000 01       \t\t.byte 1\n"
            "   6              \t\t.eject\n"
            "\fVEMRA LISTING t.s \t\t\tpage 3\n"
            "Second\n"
            "Sub one\n"
            "   7              \t\t.ttl \"Second\"\n"
            "   8 0001 02       \t\t.byte 2\n"
            "   9 0002 03       \t\t.byte 3\n"
            "  10 0003 04       \t\t.byte 4\n"
            "\fVEMRA LISTING t.s \t\t\tpage 4\n"
            "Second\n"
            "Sub one\n"
            "  11 0004 05       \t\t.byte 5\n");
}

TEST(Listing, TitleErrors) {
  const run_result r = list("\t.title \"open\n\t.sbttl \"x\" y\n", {"-al"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "t.s:1: Error: new line in title")) << r.err;
  EXPECT_TRUE(has(r.err, "t.s:2: Error: junk at end of line")) << r.err;
}

TEST(Listing, NolistAndList) {
  const char* const source =
      "\t.data\n"
      "\t.byte 1\n"
      "\t.nolist\n"
      "\t.byte 2\n"
      "\t.byte 3\n"
      "\t.list\n"
      "\t.byte 4\n"
      "\t.nolist; .list\n"
      "\t.byte 5\n"
      "\t.list; .nolist\n"
      "\t.byte 6\n";
  // The .list line itself is listed; both on one record cancel out.
  EXPECT_EQ(list(source, {"-aln"}).out,
            "   1              \t\t.data\n"
            "   2 0000 01       \t\t.byte 1\n"
            "   6              \t\t.list\n"
            "   7 0003 04       \t\t.byte 4\n"
            "   8              \t\t.nolist; .list\n"
            "   9 0004 05       \t\t.byte 5\n"
            "  10              \t\t.list; .nolist\n"
            "  11 0005 06       \t\t.byte 6\n");
}

TEST(Listing, MessagesAndAddressesAfterErrors) {
  // A warning alone keeps the addresses.
  const run_result warned = list("\t.data\n\t.byte 1\n\t.byte 0x300\n", {"-aln"});
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_EQ(warned.out,
            "   1              \t\t.data\n"
            "   2 0000 01       \t\t.byte 1\n"
            "   3 0001 00       \t\t.byte 0x300\n"
            "****  Warning:value 0x300 truncated to 0x0\n");

  // After any error every address is "????", and each message is under its
  // line, with bytes or without.
  const run_result failed =
      list("\t.data\n\t.byte 1\n\t.bogus\n\t.warning \"careful\"\n\t.int 2\n", {"-aln"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out,
            "   1              \t\t.data\n"
            "   2 ???? 01       \t\t.byte 1\n"
            "   3              \t\t.bogus\n"
            "****  Error:unknown pseudo-op: `.bogus'\n"
            "   4              \t\t.warning \"careful\"\n"
            "****  Warning:careful\n"
            "   5 ???? 00000002 \t\t.int 2\n");
}

TEST(Listing, IncludedFilesAreReadInTurn) {
  scratch_dir dir;
  dir.write("t.s", "\t.data\n\t.byte 1\n\t.include \"inc.s\"\n\t.byte 3\n");
  dir.write("inc.s", "\t.byte 2\n");
  const run_result r = run_korvo(dir.path(), {"-alsn", "-o", "t.o", "t.s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "   1              \t\t.data\n"
            "   2 0000 01       \t\t.byte 1\n"
            "   3              \t\t.include \"inc.s\"\n"
            "   1 0001 02       \t\t.byte 2\n"
            "   4 0002 03       \t\t.byte 3\n"
            "NO DEFINED SYMBOLS\n"
            "\n"
            "NO UNDEFINED SYMBOLS\n");
}

// Each input is read again in its turn; the page header names the last.
TEST(Listing, SeveralInputs) {
  scratch_dir dir;
  dir.write("a.s", "\t.data\n\t.byte 1\n");
  dir.write("b.s", "\t.byte 2\n");
  const run_result r = run_korvo(dir.path(), {"-al", "-o", "t.o", "a.s", "b.s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "VEMRA LISTING b.s \t\t\tpage 1\n\n\n"
            "   1              \t\t.data\n"
            "   2 0000 01       \t\t.byte 1\n"
            "   1 0001 02       \t\t.byte 2\n");
}

TEST(Listing, StandardInputKeepsItsLines) {
  scratch_dir dir;
  const run_result r = korvo_test::run_program(
      dir.path(), KORVO_PROGRAM, {"-f", "-aln", "-o", "t.o"},
      ".data\n.byte 1;.byte 2\n.ascii \"a;b\"\n.ascii \"abc\n.byte 3\n", {"LC_ALL=C"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An unterminated string takes the rest of the buffer with it; the end of
  // the input, which cannot be read again, shows as an empty line 0.
  EXPECT_EQ(r.out,
            "   1              \t.data\n"
            "   2 0000 0102     \t.byte 1;.byte 2\n"
            "   3 0002 613B62   \t.ascii \"a;b\"\n"
            "   4 0005 6162630A \t.ascii \"abc.byte 3\n"
            "****  Warning:unterminated string; newline inserted\n"
            "****  Warning:unterminated string; newline inserted\n"
            "****  Warning:missing closing `\"'\n"
            "   4      2E627974 \n"
            "   4      6520330A \n"
            "   0              \t\n");
}

// A listing only cuts fragments at line boundaries: the object is the same
// with and without one.
TEST(Listing, ObjectIsTheSameWithAListing) {
  const char* const source =
      "\t.text\n"
      "f:\tli 3,1\n"
      "\t.align 4\n"
      "1:\tb 1b\n"
      "\tbl ext\n"
      "\t.data\n"
      "d:\t.int f, 3f-d\n"
      "3:\t.space 6, 0xaa\n"
      "\t.balign 8\n"
      "\t.byte (3b - d)\n";
  scratch_dir dir;
  dir.write("t.s", source);
  const run_result plain = run_korvo(dir.path(), {"-o", "plain.o", "t.s"});
  const run_result listed = run_korvo(dir.path(), {"-acdghlmns", "-o", "listed.o", "t.s"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(listed.status, 0) << listed.err;
  const write_test::object_dump a = write_test::read_object(dir.file("plain.o"));
  const write_test::object_dump b = write_test::read_object(dir.file("listed.o"));
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  for (const char* name : {".text", ".data"}) EXPECT_EQ(a.bytes(name), b.bytes(name)) << name;
  EXPECT_EQ(a.relocs, b.relocs);
  EXPECT_EQ(a.symbols, b.symbols);
}

class ListingScan : public core_test::core_fixture {};

// A quoted title that runs into the end of the buffer stops there; the
// buffer here has no terminator after its last byte.
TEST_F(ListingScan, TitleStopsAtTheBufferLimit) {
  const run_result r = run_in_child([] {
    listing = LISTING_LISTING;
    for (const char* text : {"\"abc", "\"a\\", "abc"}) {
      const size_t n = strlen(text);
      char* buffer = static_cast<char*>(malloc(n));
      memcpy(buffer, text, n);
      input_line_pointer = buffer;
      buffer_limit = buffer + n;
      listing_title(0);
      printf("[%d]", static_cast<int>(input_line_pointer - buffer));
      free(buffer);
    }
  });
  EXPECT_EQ(r.out, "[4][3][3]") << r.err;
}

// The copy kept for standard input stops at the buffer's end inside an
// open quote or after a backslash.
TEST_F(ListingScan, StandardInputCopyStopsAtTheBufferLimit) {
  const run_result r = run_in_child([] {
    listing = LISTING_LISTING;
    unsigned line = 5;
    for (const char* text : {".ascii \"abc", ".ascii \"a\\", ".byte 1\n.byte 2", ".by\tte\\"}) {
      const size_t n = strlen(text);
      char* buffer = static_cast<char*>(malloc(n));
      memcpy(buffer, text, n);
      input_line_pointer = buffer;
      buffer_limit = buffer + n;
      new_logical_line("{standard input}", static_cast<int>(line++));
      listing_newline(nullptr);
      printf("[%s]", listing_tail->text);
      free(buffer);
    }
  });
  EXPECT_EQ(r.out, "[.ascii \"abc][.ascii \"a\\][.byte 1][.byte\\]") << r.err;
}

TEST_F(ListingScan, ListEditsAndTheirInternalError) {
  const run_result r = run_in_child([] {
    listing = LISTING_LISTING;
    new_logical_line("t.s", 1);
    listing_newline(nullptr);
    const int steps[] = {0, 1, 1, 0, 2, 1, 2, 0};
    for (int on : steps) {
      listing_list(on);
      printf("%d", listing_tail->edit);
    }
    fflush(stdout);
    listing_list(3);
  });
  // nolist 3, list cancels it, list 4, nolist cancels it; 5 and its
  // cancelling list; 5 again, then a nolist over it.
  EXPECT_EQ(r.out, "30405053");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Internal error, aborting at /amiga/Morlane/tarvik/repo/vemra/listing"))
      << r.err;
}

}  // namespace
