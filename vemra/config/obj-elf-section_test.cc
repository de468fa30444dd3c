// ELF section directives: what llvm-mc agrees on (flag letters, type
// spellings, merge entity sizes, COMDAT groups, the section stack,
// .previous), this system's own answers where LLVM differs or refuses (the
// special-section reconciliation, "#" words, @ordered, "?", the fatal
// letter), the records a new section gets, and the operand readers and
// section switches on their own.

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/section.h"
#include "vemra/config/obj-elf-test-support.h"
#include "vemra/config/obj-elf.h"
#include "vemra/input-scrub.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::scratch_dir;
using obj_elf_test::elf_fixture;
using obj_elf_test::handled;
using obj_elf_test::headers_of;
using obj_elf_test::section_headers;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- Whole assemblies compared with llvm-mc ----

struct agreement_case {
  // Also turned into the gtest test name with each character that is not a letter or digit
  // replaced by "_", so two cases may not have names that become equal after that.
  const char* name;
  // Given unchanged to both assemblers. It has to assemble without any message on our side, since
  // the test wants status 0 and an empty error output; a source that warns belongs in own_cases.
  const char* source;
  std::vector<const char*> sections;  // compared by header and bytes
};

const agreement_case agreement_cases[] = {
    {"flag letters",
     ".section .a1,\"a\"\n.byte 1\n.section .a2,\"aw\"\n.byte 2\n.section .a3,\"ax\"\n.long 3\n"
     ".section .a4,\"ae\"\n.byte 4\n.section .a5,\"awT\"\n.byte 5\n.section .a6,\"\"\n.byte 6\n"
     ".section .a7,\"awx\"\n.byte 7\n",
     {".a1", ".a2", ".a3", ".a4", ".a5", ".a6", ".a7"}},
    {"type spellings",
     ".section .t1,\"aw\",@progbits\n.byte 1\n.section .t2,\"aw\",%nobits\n.space 4\n"
     ".section .t3,\"a\",\"note\"\n.long 0\n.section .init_array,\"aw\",@init_array\n.long 0\n"
     ".section .fini_array,\"aw\",%fini_array\n.long 0\n"
     ".section .preinit_array,\"aw\",\"preinit_array\"\n.long 0\n",
     {".t1", ".t2", ".t3", ".init_array", ".fini_array", ".preinit_array"}},
    {"merge entity sizes",
     ".section .rodata.str1.1,\"aMS\",@progbits,1\n.asciz \"abc\"\n"
     ".section .rodata.str2.2,\"aMS\",@progbits,2\n.short 65, 0\n"
     ".section .rodata.cst4,\"aM\",@progbits,4\n.long 1, 2\n"
     ".section .rodata.cst8,\"aM\",%progbits,8\n.long 1, 2\n",
     {".rodata.str1.1", ".rodata.str2.2", ".rodata.cst4", ".rodata.cst8"}},
    {"section stack",
     ".data\n.byte 1\n.pushsection .s1,\"a\"\n.byte 2\n.pushsection .s2,\"a\"\n.byte 3\n"
     ".popsection\n.byte 4\n.popsection\n.byte 5\n",
     {".data", ".s1", ".s2"}},
    {"previous twice",
     ".data\n.byte 1\n.section .p,\"a\"\n.byte 2\n.previous\n.byte 3\n.previous\n.byte 4\n",
     {".data", ".p"}},
    {"subsections", ".data\n.byte 1\n.subsection 2\n.byte 3\n.subsection 1\n.byte 2\n",
     {".data"}},
    {"an existing section named again", ".data\n.byte 1\n.section .data\n.byte 2\n"
     ".section .bss,\"aw\",@nobits\n.space 3\n",
     {".data", ".bss"}},
    {"comdat group",
     ".section .text.f,\"axG\",@progbits,f,comdat\n.globl f\nf: blr\n"
     ".section .data.f,\"awG\",@progbits,f,comdat\n.long 1\n",
     {".text.f", ".data.f"}},
};

// Group contents are section indices, and the two assemblers order their
// sections differently: groups are compared by their members instead.
std::string without_groups(const std::string& comparable) {
  std::istringstream in(comparable);
  std::string out, line;
  // rfind with position 0 can match at the very start of the line and nowhere else, so this is a
  // prefix test: a line that names .group further on is kept. The newline getline removed is put
  // back on each kept line, the same way for both dumps.
  while (std::getline(in, line))
    if (line.rfind("section .group ", 0) != 0) out += line + "\n";
  return out;
}

// The instantiation registers these under the prefix "Sources/", so for gtest they form another
// suite than the plain TEST of the same name below. Without that prefix the two would clash, as
// one suite may not mix fixture classes.
class SectionsAgreeWithLlvm : public ::testing::TestWithParam<agreement_case> {};

// Two comparisons with different reach: the dumps cover the whole object apart from the groups,
// while the header rows are compared for the listed sections and so leave out those the assemblers
// add on their own. Both assemblers write into the same scratch directory, ours as t.o and llvm-mc
// as l.o.
TEST_P(SectionsAgreeWithLlvm, OnHeadersBytesAndSymbols) {
  scratch_dir dir;
  const write_test::assembly ours = write_test::assemble(dir, GetParam().source);
  // These are ASSERTs because what follows reads the object file; after a failed assembly it would
  // report a string of follow-on failures instead of the assembler's own message.
  ASSERT_EQ(ours.run.status, 0) << ours.run.err;
  EXPECT_EQ(ours.run.err, "");
  ASSERT_TRUE(ours.object.ok) << ours.object.error;
  const write_test::object_dump theirs = write_test::llvm_mc(dir, GetParam().source);
  ASSERT_TRUE(theirs.ok) << theirs.error;
  EXPECT_EQ(without_groups(write_test::comparable(ours.object)),
            without_groups(write_test::comparable(theirs)));
  const std::vector<obj_elf_test::header_row> mine = section_headers(dir.file("t.o"));
  const std::vector<obj_elf_test::header_row> llvm = section_headers(dir.file("l.o"));
  for (const char* name : GetParam().sections)
    EXPECT_EQ(headers_of(mine, name), headers_of(llvm, name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Sources, SectionsAgreeWithLlvm, ::testing::ValuesIn(agreement_cases),
                         [](const ::testing::TestParamInfo<agreement_case>& info) {
                           // gtest accepts letters, digits and underscores in a parameter name, so
                           // "merge entity sizes" becomes "merge_entity_sizes". The cast matters
                           // because isalnum is undefined for a negative char.
                           std::string n;
                           for (const char* p = info.param.name; *p != '\0'; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// The members of each group as llvm-readelf -g lists them: "signature:
// member member ..." with the COMDAT mark, the indices left out.
std::string groups_of(const std::string& path) {
  const std::string text = obj_elf_test::readelf(path, {"-g"});
  std::string out;
  std::istringstream in(text);
  std::string line;
  // Matches a line such as "COMDAT group section [    3] `.group' [f] contains 2 sections:".
  // Capture 1 is the mark with its trailing blank, capture 2 the name of the group section,
  // capture 3 the signature. A group without the COMDAT flag is introduced by "(unknown) "
  // instead.
  const std::regex head(R"(^(COMDAT |\(unknown\) )group section \[\s*\d+\] `([^']*)' \[([^\]]*)\])");
  // Matches a member row such as "   [    4]   .text.f" and captures the name. The name must be a
  // single word up to the end of the line, so sources checked through groups_of need section names
  // without blanks.
  const std::regex member(R"(^\s*\[\s*\d+\]\s+(\S+)\s*$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, head)) {
      // The break goes before each group but the first, so the result has no trailing newline, and
      // an object without groups gives an empty string. Groups and members keep the order in which
      // readelf lists them.
      if (!out.empty()) out += "\n";
      out += std::string(m[1] == "COMDAT " ? "COMDAT " : "") + m[3].str() + ":";
    } else if (std::regex_match(line, m, member) && m[1] != "Name") {
      out += " " + m[1].str();
    }
  }
  return out;
}

// The third section names group g without the comdat word, so one source shows both kinds of
// group: f with the mark and g without it.
TEST(SectionsAgreeWithLlvm, GroupMembersSignatureAndComdat) {
  scratch_dir dir;
  const char* source =
      ".section .text.f,\"axG\",@progbits,f,comdat\n.globl f\nf: blr\n"
      ".section .data.f,\"awG\",@progbits,f,comdat\n.long 1\n"
      ".section .text.g,\"axG\",@progbits,g\n.globl g\ng: blr\n";
  const write_test::assembly ours = write_test::assemble(dir, source);
  ASSERT_EQ(ours.run.status, 0) << ours.run.err;
  // Run for the l.o it leaves behind, which the next comparison reads; of the dump itself only its
  // success matters.
  ASSERT_TRUE(write_test::llvm_mc(dir, source).ok);
  EXPECT_EQ(groups_of(dir.file("t.o")), groups_of(dir.file("l.o")));
  // The literal is needed besides the comparison: if groups_of stopped recognising readelf's
  // output, both sides would be empty and still equal.
  EXPECT_EQ(groups_of(dir.file("t.o")), "COMDAT f: .text.f .data.f\ng: .text.g");
}

// ---- This system's own answers ----

struct own_case {
  const char* name;
  const char* source;
  const char* section;
  // Type, flag letters, entity size and byte size. "INIT_ARRAY WA 0 4" is a writable, allocated
  // section without an entity size that holds one .long. Several sections of one name are joined
  // with "; ".
  const char* headers;   // headers_of the section
  // An empty string is a check too: nothing at all may be printed.
  const char* messages;  // each must appear, in order, separated by '|'
};

// Where LLVM writes something else or refuses the source.
const own_case own_cases[] = {
    {"init_array given progbits keeps its type", ".section .init_array,\"aw\",@progbits\n.long 0\n",
     ".init_array", "INIT_ARRAY WA 0 4",
     "t.s:1: Warning: ignoring incorrect section type for .init_array"},
    {"preinit_array given nobits keeps its type", ".section .preinit_array,\"aw\",@nobits\n",
     ".preinit_array", "PREINIT_ARRAY WA 0 0",
     "Warning: ignoring incorrect section type for .preinit_array"},
    {"another type for a known name is kept with a warning", ".section .text.hot,\"ax\",@nobits\n",
     ".text.hot", "NOBITS AX 0 0", "Warning: setting incorrect section type for .text.hot"},
    {"a note section may have any type", ".section .note.x,\"a\",@progbits\n.long 1\n", ".note.x",
     "PROGBITS A 0 4", ""},
    {"note.GNU-stack given x", ".section .note.GNU-stack,\"x\",@progbits\n", ".note.GNU-stack",
     "PROGBITS X 0 0", ""},
    {"rodata given w keeps only what was given", ".section .rodata,\"aw\"\n.byte 1\n", ".rodata",
     "PROGBITS WA 0 1", "Warning: setting incorrect section attributes for .rodata"},
    {"a group name quiets the attribute warning", ".section .rodata.g,\"awG\",@progbits,grp\n",
     ".rodata.g", "PROGBITS WAG 0 0", ""},
    {"interp may be allocated", ".section .interp,\"a\"\n.byte 0\n", ".interp", "PROGBITS A 0 1",
     ""},
    {"a name the table knows adds its flags", ".section .sdata.x\n.long 1\n", ".sdata.x",
     "PROGBITS WA 0 4", ""},
    {"ordered", ".section .o,\"a\",@ordered\n.long 1\n", ".o", "LOPROC+0xFFFFFFF A 0 4", ""},
    {"hash words", "#NO_APP\n.section .w,#alloc,#write\n.long 1\n", ".w", "PROGBITS WA 0 4", ""},
    {"hash words with a type and tls", "#NO_APP\n.section .w,#alloc,#write,#tls,#nobits\n", ".w",
     "NOBITS WAT 0 0", ""},
    {"hash words with exclude and execinstr", "#NO_APP\n.section .w,#exclude,#execinstr\n", ".w",
     "PROGBITS XE 0 0", ""},
    {"an unknown hash word", "#NO_APP\n.section .w,#alloc,#bogus\n", ".w", "PROGBITS A 0 0",
     "t.s:2: Warning: unrecognized section attribute"},
    {"an unknown type word", ".section .u,\"a\",@bogus\n", ".u", "PROGBITS A 0 0",
     "Warning: unrecognized section type"},
    {"merge without an entity size", ".section .m,\"aM\",@progbits\n.byte 1\n", ".m",
     "PROGBITS A 0 1", "Warning: entity size for SHF_MERGE not specified"},
    {"a negative entity size", ".section .m,\"aM\",@progbits,-1\n", ".m", "PROGBITS A 0 0",
     "Warning: invalid merge entity size"},
    {"an entity size beyond 32 bits", ".section .m,\"aM\",@progbits,0x100000001\n", ".m",
     "PROGBITS A 0 0", "Warning: invalid merge entity size"},
    {"a group without its name", ".section .g,\"aG\",@progbits\n", ".g", "PROGBITS A 0 0",
     "Warning: group name for SHF_GROUP not specified"},
    {"question mark with G", ".section .g,\"a?G\",@progbits,grp\n", ".g", "PROGBITS AG 0 0",
     "Warning: ? section flag ignored with G present"},
    {"changed attributes of data", ".data\n.section .data,\"a\"\n", ".data", "PROGBITS WA 0 0",
     "t.s:2: Warning: ignoring changed section attributes for .data"},
    {"changed type", ".section .c,\"a\",@progbits\n.section .c,\"a\",@nobits\n", ".c",
     "PROGBITS A 0 0", "t.s:2: Warning: ignoring changed section type for .c"},
    {"changed entity size",
     ".section .c,\"aM\",@progbits,4\n.section .c,\"aM\",@progbits,8\n.long 1\n", ".c",
     "PROGBITS AM 4 4", "t.s:2: Warning: ignoring changed section entity size for .c"},
    {"bss given progbits", ".section .bss,\"aw\",@progbits\n", ".bss", "NOBITS WA 0 0",
     "Warning: ignoring incorrect section type for .bss"},
    {"previous without a section", ".previous\n.byte 1\n", ".text", "PROGBITS AX 0 1",
     "t.s:1: Warning: .previous without corresponding .section; ignored"},
    {"popsection without pushsection", ".popsection\n.byte 1\n", ".text", "PROGBITS AX 0 1",
     "t.s:1: Warning: .popsection without corresponding .pushsection; ignored"},
    {"pushsection with a subsection",
     ".data\n.byte 1\n.pushsection .data,2\n.byte 3\n.popsection\n.byte 2\n", ".data",
     "PROGBITS WA 0 3", ""},
};

class OwnSectionAnswers : public ::testing::TestWithParam<own_case> {};

// Each case must end with status 0: a questionable operand costs a warning, and a section is still
// made or the current one kept. The header row then shows what was dropped, for example "aM"
// without an entity size coming out as plain "A".
TEST_P(OwnSectionAnswers, HeadersAndMessages) {
  scratch_dir dir;
  const write_test::assembly a = write_test::assemble(dir, GetParam().source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(headers_of(section_headers(dir.file("t.o")), GetParam().section), GetParam().headers);
  const std::string expected = GetParam().messages;
  if (expected.empty()) {
    EXPECT_EQ(a.run.err, "");
  } else {
    // Where the search in the error output goes on. It moves past each part that is found, which
    // is what enforces the order; after a missing part it stays put, so one missing message does
    // not make the later ones fail as well.
    size_t from = 0;
    // For "a|bc" the first round takes start 0 and bar 1, giving "a", and the second starts at 2,
    // finds no further bar and takes the rest, "bc". The condition allows start to equal the size,
    // where substr still gives a valid empty string, so a trailing "|" does no harm.
    for (size_t start = 0; start <= expected.size();) {
      const size_t bar = expected.find('|', start);
      const std::string part = expected.substr(start, bar == std::string::npos ? bar : bar - start);
      const size_t at = a.run.err.find(part, from);
      EXPECT_NE(at, std::string::npos) << part << "\nin:\n" << a.run.err;
      if (at != std::string::npos) from = at + part.size();
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, OwnSectionAnswers, ::testing::ValuesIn(own_cases),
                         [](const ::testing::TestParamInfo<own_case>& info) {
                           // The same mapping as for the agreement cases: "note.GNU-stack given x"
                           // becomes "note_GNU_stack_given_x".
                           std::string n;
                           for (const char* p = info.param.name; *p != '\0'; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(OwnSectionAnswers, QuestionMarkTakesTheCurrentGroup) {
  scratch_dir dir;
  const write_test::assembly a = write_test::assemble(
      dir,
      ".section .text.f,\"axG\",@progbits,f,comdat\nblr\n.section .data.f,\"aw?\",@progbits\n"
      ".long 1\n.text\n.section .data.n,\"aw?\"\n.long 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  EXPECT_EQ(groups_of(dir.file("t.o")), "COMDAT f: .text.f .data.f");
  // Outside a group "?" asks for nothing.
  EXPECT_EQ(headers_of(section_headers(dir.file("t.o")), ".data.n"), "PROGBITS WA 0 4");
}

// A section is identified by its name and its group together. The third directive goes back to the
// f section, which then holds two blr of 4 bytes each, 8 in all; g has its own two, also 8; the
// one without a group holds the .long. Lookup by name alone would give a single section of 20
// bytes.
TEST(OwnSectionAnswers, OneNameInTwoGroupsMakesTwoSections) {
  scratch_dir dir;
  const write_test::assembly a = write_test::assemble(
      dir,
      ".section .text.f,\"axG\",@progbits,f,comdat\nblr\n"
      ".section .text.f,\"axG\",@progbits,g,comdat\nblr\nblr\n"
      ".section .text.f,\"axG\",@progbits,f,comdat\nblr\n.section .text.f,\"ax\"\n.long 0\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(headers_of(section_headers(dir.file("t.o")), ".text.f"),
            "PROGBITS AXG 0 8; PROGBITS AXG 0 8; PROGBITS AX 0 4");
  EXPECT_EQ(groups_of(dir.file("t.o")), "COMDAT f: .text.f\nCOMDAT g: .text.f");
}

// The source has no comdat word, yet the group must come out marked COMDAT. The name prefix alone
// brings that about: .text.g above, written the same way, gets an unmarked group.
TEST(OwnSectionAnswers, GnuLinkonceNamesAreLinkOnceWithoutComdat) {
  scratch_dir dir;
  const write_test::assembly a =
      write_test::assemble(dir, ".section .gnu.linkonce.t.f,\"axG\",@progbits,f\nblr\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(groups_of(dir.file("t.o")), "COMDAT f: .gnu.linkonce.t.f");
}

TEST(OwnSectionAnswers, QuotedNameMayHoldBlanks) {
  scratch_dir dir;
  const write_test::assembly a =
      write_test::assemble(dir, ".section \"my data\",\"aw\"\n.long 1\n.section \"a;b\"\n.byte 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // The raw table is searched because a name with a blank in it cannot be taken for one column.
  // The "]" that closes the index and the blank after the name pin both ends, so a name cut to
  // "my" or "a" would not match.
  const std::string headers = obj_elf_test::readelf(dir.file("t.o"), {"-S", "-W"});
  EXPECT_TRUE(has(headers, "] my data ")) << headers;
  EXPECT_TRUE(has(headers, "] a;b ")) << headers;
  EXPECT_EQ(a.object.bytes("a;b"), "02");
}

TEST(OwnSectionAnswers, FatalLetterEndsTheAssembly) {
  scratch_dir dir;
  // "m" is an old spelling of "M" that counts only straight after "a", so it fails when it comes
  // first and after "w". "ams2" shows that a digit after the old letters is refused like any
  // unknown letter.
  for (const char* letters : {"aq", "m", "wm", "ams2"}) {
    const write_test::assembly a =
        write_test::assemble(dir, std::string(".section .f,\"") + letters + "\"\n.long 1\n");
    EXPECT_EQ(a.run.status, 1) << letters;
    EXPECT_TRUE(has(a.run.err,
                    "t.s:1: Fatal error: unrecognized .section attribute: want a,e,w,x,M,S,G,T"))
        << letters << ": " << a.run.err;
    // A fatal error ends the run before an object is written. The directory is shared by the
    // rounds, so a t.o left by one would also show up in those after it.
    EXPECT_FALSE(dir.exists("t.o")) << letters;
  }
}

// "am" and "ams" must give the same flags as "aM" and "aMS", and the entity size operand must be
// read for them too: 4 for .m1 and 1 for .m2.
TEST(OwnSectionAnswers, OldMergeSpellings) {
  scratch_dir dir;
  const write_test::assembly a = write_test::assemble(
      dir, ".section .m1,\"am\",@progbits,4\n.long 1\n.section .m2,\"ams\",@progbits,1\n.byte 0\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const auto rows = section_headers(dir.file("t.o"));
  EXPECT_EQ(headers_of(rows, ".m1"), "PROGBITS AM 4 4");
  EXPECT_EQ(headers_of(rows, ".m2"), "PROGBITS AMS 1 1");
}

TEST(OwnSectionAnswers, StatementsThatAreDropped) {
  scratch_dir dir;
  // Without "#" the words are an error and no section is made; a missing
  // name likewise. The next line is read as usual.
  write_test::assembly a = write_test::assemble(dir, ".section .w,alloc\n.long 1\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:1: Error: character following name is not '#'")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "t.s:2:")) << a.run.err;
  a = write_test::assemble(dir, ".section ,\"a\"\n.long 1\n.section\n.long 2\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:1: Error: missing name")) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "t.s:3: Error: missing name")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "t.s:2:")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "t.s:4:")) << a.run.err;
}

// The group name reader gives up the line itself: the statement after it
// must stay whole (it would be read as junk of this one otherwise).
TEST(OwnSectionAnswers, FailedGroupNameLeavesTheNextStatementAlone) {
  scratch_dir dir;
  const write_test::assembly a =
      write_test::assemble(dir, ".section .g,\"aG\",@progbits,\n.long 1\n.byte 2\n");
  EXPECT_EQ(a.run.status, 1);
  EXPECT_TRUE(has(a.run.err, "t.s:1: Error: missing name")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "junk")) << a.run.err;
  EXPECT_FALSE(has(a.run.err, "t.s:2:")) << a.run.err;
}

// ---- The handlers on their own ----

class SectionHandlers : public elf_fixture {
 protected:
  // Goes through the same get_section callback as the handlers' lookup by group. Without a group
  // it finds the section of that name that is in no group, not just the first one of the name. The
  // cast is there because the callback's argument is not const.
  obx_section* section_named(const char* name, const char* group = nullptr) {
    return obx_get_section_by_name_if(stdoutput, name, get_section, const_cast<char*>(group));
  }
};

TEST_F(SectionHandlers, LettersGiveFlags) {
  struct row {
    const char* letters;
    uint64_t attr;
    // "?" has no section flag of its own, so it is reported here and leaves attr alone.
    bool clone;
  };
  const row rows[] = {
      {"", 0, false},
      {"a", SHF_ALLOC, false},
      {"e", SHF_EXCLUDE, false},
      {"w", SHF_WRITE, false},
      {"x", SHF_EXECINSTR, false},
      {"M", SHF_MERGE, false},
      {"S", SHF_STRINGS, false},
      {"G", SHF_GROUP, false},
      {"T", SHF_TLS, false},
      {"?", 0, true},
      {"am", SHF_ALLOC | SHF_MERGE, false},
      {"ams", SHF_ALLOC | SHF_MERGE | SHF_STRINGS, false},
      {"amsw", SHF_ALLOC | SHF_MERGE | SHF_STRINGS | SHF_WRITE, false},
      {"awxMSGTe?", SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR | SHF_MERGE | SHF_STRINGS | SHF_GROUP |
                        SHF_TLS | SHF_EXCLUDE,
       true},
  };
  for (const row& r : rows) {
    // Starts as the opposite of what is expected, so the parser has to store the answer in both
    // directions; a parser that set it only on "?" would fail the rows without one.
    bool clone = !r.clone;
    EXPECT_EQ(obj_elf_parse_section_letters(r.letters, strlen(r.letters), &clone), r.attr)
        << r.letters;
    EXPECT_EQ(clone, r.clone) << r.letters;
  }
  // Only the given length counts.
  bool clone;
  // The "q" at index 2 would end the process if it were read.
  EXPECT_EQ(obj_elf_parse_section_letters("axq", 2, &clone), SHF_ALLOC | SHF_EXECINSTR);
}

TEST_F(SectionHandlers, AnUnknownLetterIsFatal) {
  // An "m" that comes first has no letter before it to look at.
  for (const char* letters : {"q", "m", "xm"}) {
    // A fatal error exits the process, so the call runs in a child and its exit status and error
    // output are examined here.
    const korvo_test::run_result r = korvo_test::run_in_child([&] {
      bool clone;
      obj_elf_parse_section_letters(letters, strlen(letters), &clone);
    });
    EXPECT_EQ(r.status, 1) << letters;
    EXPECT_TRUE(has(r.err, "Fatal error: unrecognized .section attribute: want a,e,w,x,M,S,G,T"))
        << r.err;
  }
}

TEST_F(SectionHandlers, TypeAndAttributeWords) {
  struct row {
    const char* word;
    int type;
  };
  // 0 stands for a word that is not known. The last two rows show that the match is exact: neither
  // a shortened word nor another case of the letters is accepted.
  const row types[] = {{"progbits", 1},       {"nobits", 8},          {"note", 7},
                       {"init_array", 14},    {"fini_array", 15},     {"preinit_array", 16},
                       {"ordered", 0x7fffffff}, {"progbit", 0},         {"Progbits", 0}};
  for (const row& r : types) {
    // The count is global and grows with each unknown word, so the difference over this one call
    // is what is compared.
    const int warnings = warning_count;
    const std::string out = messages_of(
        [&] { EXPECT_EQ(obj_elf_section_type(r.word, strlen(r.word), true), r.type) << r.word; });
    EXPECT_EQ(warning_count - warnings, r.type == 0 ? 1 : 0) << r.word;
    if (r.type == 0) EXPECT_TRUE(has(out, "Warning: unrecognized section type")) << out;
    // With false as the last argument the same words, the unknown ones included, must pass without
    // a message.
    EXPECT_EQ(messages_of([&] { obj_elf_section_type(r.word, strlen(r.word), false); }), "");
  }

  struct word_row {
    const char* word;
    uint64_t attr;
    int type;
  };
  // A word gives either a flag or a type. -1 means that the type must be left untouched: "nobits"
  // returns no flag but stores 8, while "allocx" does neither and is the one row that must warn.
  const word_row words[] = {{"write", SHF_WRITE, -1},      {"alloc", SHF_ALLOC, -1},
                            {"execinstr", SHF_EXECINSTR, -1}, {"exclude", SHF_EXCLUDE, -1},
                            {"tls", SHF_TLS, -1},          {"nobits", 0, 8},
                            {"ordered", 0, 0x7fffffff},    {"allocx", 0, -1}};
  for (const word_row& w : words) {
    // Set before each call so that a word which is a flag can be seen not to have written the
    // type.
    int type = -1;
    const std::string out = messages_of(
        [&] { EXPECT_EQ(obj_elf_section_word(w.word, strlen(w.word), &type), w.attr) << w.word; });
    EXPECT_EQ(type, w.type) << w.word;
    EXPECT_EQ(has(out, "Warning: unrecognized section attribute"), w.attr == 0 && w.type == -1)
        << w.word << ": " << out;
  }
}

TEST_F(SectionHandlers, NameReader) {
  struct row {
    const char* text;
    const char* name;  // null: none
    const char* rest;
  };
  // Blanks before and after the name are skipped, so " .foo ,x" leaves ",x". A tab or ";" also
  // ends the name but stays in place for the caller. Within quotes a blank is part of the name,
  // and the quotes themselves are dropped.
  const row rows[] = {
      {".foo,\"a\"", ".foo", ",\"a\""},   {" .foo ,x", ".foo", ",x"},
      {"\"a b\" ,x", "a b", ",x"},        {".a;b", ".a", ";b"},
      {".a\tb", ".a", "\tb"},             {"foo", "foo", ""},
  };
  for (const row& r : rows) {
    std::string buffer = std::string(r.text) + "\n";
    // The reader works on these globals and not on arguments. They point into the local buffer,
    // which has to outlive the call and ends in a newline as a real input line does.
    input_line_pointer = buffer.data();
    buffer_limit = buffer.data() + buffer.size();
    const char* name = obj_elf_section_name();
    ASSERT_NE(name, nullptr) << r.text;
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(std::string(input_line_pointer), std::string(r.rest) + "\n") << r.text;
  }
  std::string buffer = ",x\n.next\n";
  input_line_pointer = buffer.data();
  buffer_limit = buffer.data() + buffer.size();
  const std::string out = messages_of([] { EXPECT_EQ(obj_elf_section_name(), nullptr); });
  EXPECT_TRUE(has(out, "Error: missing name")) << out;
  // On failure the pointer is past the whole line, not just past the comma. A caller that gets
  // null must therefore return without skipping to the end of the line again, or it would lose the
  // next statement.
  EXPECT_EQ(std::string(input_line_pointer), ".next\n");
  // The buffer is about to go away; this keeps the globals from pointing into it afterwards.
  input_line_pointer = buffer_limit = nullptr;
}

struct change_case {
  // The operands as they stand after the directive's name.
  const char* text;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint32_t flags;  // library flags
  // Looked at only for rows whose library flags include SEC_MERGE.
  uint32_t entsize;
  // In these rows it is true exactly where the final type is SHT_NOBITS, whether that type came
  // from the operand or, as for .tbss and .sbss, from the table.
  bool bss;
  const char* warning;  // "" for none
};

// The records a new section gets, and the reconciliation with the table.
TEST_F(SectionHandlers, NewSectionRecords) {
  // How the ELF flags turn into library flags can be read off the rows. SEC_READONLY is there
  // unless SHF_WRITE is given, and SEC_LOAD goes with SEC_ALLOC unless the type is nobits. So "aw"
  // gives SEC_ALLOC and SEC_LOAD without SEC_READONLY, and adding @nobits takes SEC_LOAD away.
  // SEC_RELOC is in each row.
  const change_case cases[] = {
      {".n1", SHT_PROGBITS, 0, SEC_RELOC | SEC_READONLY, 0, false, ""},
      {".n2,\"aw\"", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, SEC_RELOC | SEC_ALLOC | SEC_LOAD, 0,
       false, ""},
      {".n3,\"aw\",@nobits", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, SEC_RELOC | SEC_ALLOC, 0, true,
       ""},
      {".n4,\"aMS\",@progbits,2", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS,
       SEC_RELOC | SEC_READONLY | SEC_ALLOC | SEC_LOAD | SEC_MERGE | SEC_STRINGS, 2, false, ""},
      {".n5,\"axeT\"", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR | SHF_EXCLUDE | SHF_TLS,
       SEC_RELOC | SEC_READONLY | SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_EXCLUDE | SEC_THREAD_LOCAL,
       0, false, ""},
      {".n6,\"a\",@ordered", 0x7fffffff, SHF_ALLOC,
       SEC_RELOC | SEC_READONLY | SEC_ALLOC | SEC_LOAD | SEC_SORT_ENTRIES, 0, false, ""},
      // The table's row adds its flags: .tbss is allocated, writable, TLS.
      {".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, SEC_RELOC | SEC_ALLOC | SEC_THREAD_LOCAL,
       0, true, ""},
      {".init_array,\"a\",@progbits", SHT_INIT_ARRAY, SHF_ALLOC | SHF_WRITE,
       SEC_RELOC | SEC_ALLOC | SEC_LOAD, 0, false,
       "Warning: ignoring incorrect section type for .init_array"},
      {".fini_array", SHT_FINI_ARRAY, SHF_ALLOC | SHF_WRITE, SEC_RELOC | SEC_ALLOC | SEC_LOAD, 0,
       false, ""},
      {".note.a,\"a\"", SHT_NOTE, SHF_ALLOC, SEC_RELOC | SEC_READONLY | SEC_ALLOC | SEC_LOAD, 0,
       false, ""},
      {".note.b,\"w\"", SHT_NOTE, SHF_WRITE, SEC_RELOC, 0, false,
       "Warning: setting incorrect section attributes for .note.b"},
      {".strtab,\"a\"", 3, SHF_ALLOC, SEC_RELOC | SEC_READONLY | SEC_ALLOC | SEC_LOAD, 0, false,
       ""},
      {".rodata.x,\"aMS\",@progbits,1", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS,
       SEC_RELOC | SEC_READONLY | SEC_ALLOC | SEC_LOAD | SEC_MERGE | SEC_STRINGS, 1, false, ""},
      {".rodata,\"aMS\",@progbits,1", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS,
       SEC_RELOC | SEC_READONLY | SEC_ALLOC | SEC_LOAD | SEC_MERGE | SEC_STRINGS, 1, false,
       "Warning: setting incorrect section attributes for .rodata"},
      {".sbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, SEC_RELOC | SEC_ALLOC, 0, true, ""},
      {".text.cold,\"ax\",@nobits", SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR,
       SEC_RELOC | SEC_READONLY | SEC_ALLOC | SEC_CODE, 0, true,
       "Warning: setting incorrect section type for .text.cold"},
  };
  // The rows differ in who wins over the table. .init_array given "a",@progbits keeps the table's
  // type and gains its write flag, whereas .text.cold given @nobits takes the operand's type; both
  // warn. .rodata.x may be "aMS" without a message, while plain .rodata gets those flags with a
  // warning.
  for (const change_case& c : cases) {
    // Each row needs a name not used by an earlier one. A section that already exists keeps its
    // attributes and the new ones are ignored with a warning, so a repeated name would test that
    // path instead.
    const handled h = run(obj_elf_section, 0, c.text);
    obx_section* sec = now_seg;
    const elf_section_info* sdata = elf_section_info_of(sec);
    EXPECT_EQ(sdata->header.sh_type, c.sh_type) << c.text;
    EXPECT_EQ(sdata->header.sh_flags, c.sh_flags) << c.text;
    EXPECT_EQ(sec->flags, c.flags) << c.text;
    if ((sec->flags & SEC_MERGE) != 0) EXPECT_EQ(sec->entry_size, c.entsize) << c.text;
    EXPECT_EQ(asm_section_info_of(sec)->bss != 0, c.bss) << c.text;
    EXPECT_EQ(h.errors, 0) << c.text << h.messages;
    if (*c.warning == '\0')
      EXPECT_EQ(h.messages, "") << c.text;
    else
      EXPECT_TRUE(has(h.messages, c.warning)) << c.text << ": " << h.messages;
    EXPECT_EQ(h.rest, "") << c.text;
    // Its section symbol is in the symbol table under its name.
    asm_symbol* sym = symbol_find(sec->name);
    ASSERT_NE(sym, nullptr) << c.text;
    EXPECT_EQ(symbol_get_obxsym(sym), sec->symbol) << c.text;
  }
}

TEST_F(SectionHandlers, AnEarlierSymbolOfTheNameStandsForTheSection) {
  // Made before the section exists, as a forward reference to its name would be. The section must
  // take over this symbol, so that such references end up at the section, and must not enter a
  // second one under the name.
  asm_symbol* early = symbol_find_or_make("mysec");
  run(obj_elf_section, 0, "mysec,\"a\"");
  EXPECT_EQ(symbol_get_obxsym(early), now_seg->symbol);
  EXPECT_EQ(symbol_find("mysec"), early);
}

TEST_F(SectionHandlers, GroupsAndLinkOnce) {
  run(obj_elf_section, 0, ".text.f,\"axG\",@progbits,f,comdat");
  obx_section* f = now_seg;
  EXPECT_STREQ(elf_section_info_of(f)->group_name, "f");
  EXPECT_NE(f->flags & SEC_LINK_ONCE, 0u);
  run(obj_elf_section, 0, ".text.f,\"axG\",@progbits,g");
  obx_section* g = now_seg;
  EXPECT_NE(g, f);
  EXPECT_STREQ(elf_section_info_of(g)->group_name, "g");
  EXPECT_EQ(g->flags & SEC_LINK_ONCE, 0u);
  // The current section is in group g at this point, but without "?" nothing is taken over from
  // it: the bare name means the section outside any group.
  run(obj_elf_section, 0, ".text.f");
  obx_section* plain = now_seg;
  EXPECT_NE(plain, f);
  EXPECT_NE(plain, g);
  EXPECT_EQ(elf_section_info_of(plain)->group_name, nullptr);
  // Named again, each is found by its group.
  run(obj_elf_section, 0, ".text.f,\"axG\",@progbits,f,comdat");
  EXPECT_EQ(now_seg, f);
  EXPECT_EQ(section_named(".text.f", "g"), g);
  EXPECT_EQ(section_named(".text.f"), plain);

  // "?" takes the group of the current section (f) with its link-once mark.
  const handled h = run(obj_elf_section, 0, ".data.f,\"aw?\"");
  EXPECT_EQ(h.messages, "");
  EXPECT_STREQ(elf_section_info_of(now_seg)->group_name, "f");
  EXPECT_NE(now_seg->flags & SEC_LINK_ONCE, 0u);
}

TEST_F(SectionHandlers, StackPreviousAndSubsections) {
  obx_section* const text = now_seg;
  // Argument 1 makes the handler act as .pushsection, 0 as .section. The push saves the current
  // section and subsection together with the previous pair, here text, 0 and none.
  run(obj_elf_section, 1, ".data,2");
  EXPECT_EQ(now_seg, data_section);
  EXPECT_EQ(now_subseg, 2);
  EXPECT_EQ(previous_section, text);
  run(obj_elf_section, 1, ".p1,\"a\"");
  obx_section* const p1 = now_seg;
  EXPECT_EQ(now_subseg, 0);
  EXPECT_EQ(previous_section, data_section);
  EXPECT_EQ(previous_subsection, 2);
  // A change of subsection counts as a switch too: the pair left behind, .p1 and 0, becomes the
  // previous one, although the section stays the same.
  run(obj_elf_subsection, 0, "3");
  EXPECT_EQ(now_subseg, 3);
  EXPECT_EQ(previous_section, p1);
  EXPECT_EQ(previous_subsection, 0);

  // Each .popsection brings back the section and the previous one of its
  // push.
  run(obj_elf_popsection, 0, "");
  EXPECT_EQ(now_seg, data_section);
  EXPECT_EQ(now_subseg, 2);
  EXPECT_EQ(previous_section, text);
  run(obj_elf_popsection, 0, "");
  EXPECT_EQ(now_seg, text);
  EXPECT_EQ(now_subseg, 0);
  // Null as before the first push, which is why the .previous that follows has nowhere to go,
  // warns and leaves the section alone.
  EXPECT_EQ(previous_section, nullptr);
  EXPECT_EQ(section_stack, nullptr);

  const handled none = run(obj_elf_previous, 0, "");
  EXPECT_TRUE(has(none.messages, "Warning: .previous without corresponding .section; ignored"));
  EXPECT_EQ(now_seg, text);

  // .previous swaps, so twice returns.
  run(obj_elf_data, 0, "1");
  EXPECT_EQ(now_seg, data_section);
  EXPECT_EQ(now_subseg, 1);
  run(obj_elf_previous, 0, "");
  EXPECT_EQ(now_seg, text);
  // The subsection travels with the section: the swap brings back .data at 1, not at 0.
  run(obj_elf_previous, 0, "");
  EXPECT_EQ(now_seg, data_section);
  EXPECT_EQ(now_subseg, 1);
  run(obj_elf_text, 0, "");
  EXPECT_EQ(now_seg, text);
  EXPECT_EQ(previous_section, data_section);
  run(obj_elf_struct, 0, "8");
  EXPECT_EQ(now_seg, obx_abs_section_ptr);
  EXPECT_EQ(previous_section, text);
  // The hook alone records the current section as the previous one and switches nothing, so after
  // .struct it replaces text with the absolute section. A handler has to call it before it changes
  // the section; called afterwards it would record the new one.
  obj_elf_section_change_hook();
  EXPECT_EQ(previous_section, obx_abs_section_ptr);

  // Both pushes were undone above, so the stack is empty and the pop has to be ignored with a
  // warning.
  const handled empty = run(obj_elf_popsection, 0, "");
  EXPECT_TRUE(
      has(empty.messages, "Warning: .popsection without corresponding .pushsection; ignored"));
}

TEST_F(SectionHandlers, PushsectionWithOnlyASubsection) {
  // The digit straight after the comma, blanks aside, is what marks a subsection; flags would
  // begin with a quote or "#".
  const handled h = run(obj_elf_section, 1, ".data, 4");
  EXPECT_EQ(h.messages, "");
  EXPECT_EQ(now_seg, data_section);
  EXPECT_EQ(now_subseg, 4);
  // .section takes no subsection: the digit is a flags error.
  const handled s = run(obj_elf_section, 0, ".data,4");
  EXPECT_TRUE(has(s.messages, "Error: character following name is not '#'")) << s.messages;
}

TEST_F(SectionHandlers, LineSetsTheLogicalLine) {
  run(obj_elf_line, 0, "42");
  const char* file;
  unsigned line;
  // Gives the position that messages would report. The file name comes back through the same call
  // but is not compared.
  korvo_where(&file, &line);
  EXPECT_EQ(line, 42u);
}

// The target's .rdata and .rodata (until the target's table names the
// handler, only here).
TEST_F(SectionHandlers, RdataIsSectionRodata) {
  const handled h = run(ppc_elf_rdata, 0, "");
  EXPECT_EQ(h.messages, "");
  EXPECT_EQ(h.rest, "");
  obx_section* rodata = now_seg;
  EXPECT_STREQ(rodata->name, ".rodata");
  EXPECT_EQ(elf_section_info_of(rodata)->header.sh_type, SHT_PROGBITS);
  EXPECT_EQ(elf_section_info_of(rodata)->header.sh_flags, SHF_ALLOC);
  EXPECT_EQ(rodata->flags, SEC_RELOC | SEC_READONLY | SEC_ALLOC | SEC_LOAD);
  // The switch is recorded like that of any other section directive, so .previous works after it.
  EXPECT_EQ(previous_section, text_section);
  run(obj_elf_text, 0, "");
  // The second use must find the section made by the first, not create another .rodata.
  run(ppc_elf_rdata, 0, "");
  EXPECT_EQ(now_seg, rodata);
  // The directive takes no operand: what follows it on the line is reported as junk.
  const handled junk = run(ppc_elf_rdata, 0, "x");
  EXPECT_TRUE(has(junk.messages, "junk at end of line, first unrecognized character is `x'"))
      << junk.messages;
}

}  // namespace
