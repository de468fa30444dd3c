// ELF symbol directives: symbols as llvm-readelf shows them after the
// binding, visibility, type, size, common and version directives (against
// llvm-mc where both accept the source), this system's own answers and
// messages, the .ident comment, the .version note with an unterminated
// string, the OS ABI byte, the virtual-table fix-ups, and the hooks the
// symbol module calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "vemra/config/obj-elf-test-support.h"
#include "vemra/config/obj-elf.h"
#include "vemra/fixups.h"
#include "vemra/frags.h"
#include "vemra/subsegs.h"
#include "vemra/symbols.h"
#include "vemra/write-test-support.h"

namespace {

using korvo_test::scratch_dir;
using obj_elf_test::elf_fixture;
using obj_elf_test::handled;
using obj_elf_test::readelf;
using obj_elf_test::symbol_rows;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every symbol but the null one and the section symbols, as
// "NAME VALUE SIZE TYPE BIND VIS SECTION", sorted.
std::vector<std::string> symbol_set(const std::string& path) {
  const std::vector<obj_elf_test::header_row> sections = obj_elf_test::section_headers(path);
  std::istringstream in(readelf(path, {"-s", "-W"}));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> w = obj_elf_test::words_of(line);
    // The length test comes first, so w[0] exists when its last character is looked at. The null
    // symbol has no name and so falls short of eight words.
    if (w.size() < 8 || w[0].back() != ':' || w[3] == "SECTION") continue;
    std::string sec = w[6];
    // A numeric section column is turned into the section's name, because two assemblers may
    // number their sections differently. Index 1 is element 0 of the list, hence the minus one;
    // UND, COM and ABS are not digits and pass unchanged.
    if (std::all_of(sec.begin(), sec.end(), ::isdigit)) sec = sections.at(std::stoul(sec) - 1).name;
    out.push_back(w[7] + " " + w[1] + " " + w[2] + " " + w[3] + " " + w[4] + " " + w[5] + " " + sec);
  }
  // Sorting removes the order of the symbol table, which the comparison is not about.
  std::sort(out.begin(), out.end());
  return out;
}

// Makes one string of the rows, so that a failed comparison prints them line by line.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Assembles one source with both assemblers and compares the complete symbol lists, so a symbol
// that only one of them emits fails the test too.
TEST(SymbolsAgreeWithLlvm, BindingVisibilityTypesSizesCommonsVersions) {
  // Worked sizes: f1 spans two four-byte instructions, so ".-f1" is 8, while f2 at the same
  // address is given a plain 4. l1 is marked local before its .comm and therefore has to land in
  // .bss, unlike c1 and c2.
  const char* source =
      ".text\n.globl f1, f2, f3, f4\n.type f1,@function\n.type f2,%function\n"
      ".type f3,\"function\"\n.type f4,STT_FUNC\nf1: f2: f3: f4:\nblr\nblr\n.size f1, .-f1\n"
      ".size f2, 4\n"
      ".data\n.globl o1, o2, t1, n1, i1, u1\n.type o1,@object\n.type o2,STT_OBJECT\n"
      ".type t1,@tls_object\n.type n1,@notype\n.type i1,@gnu_indirect_function\n"
      ".type u1,@gnu_unique_object\no1: o2: n1: i1: u1: .long 0\n.size o1, 4\n"
      ".section .tdata,\"awT\",@progbits\nt1: .long 0\n"
      ".data\n.comm c1,16,4\n.comm c2,8,1\n.local l1\n.comm l1,32,16\n"
      ".weak w1\n.long w1\n.weak wd\nwd: .long 0\n"
      ".hidden h1\n.protected p1\n.internal q1\n.globl h1, p1, q1\nh1: p1: q1: .long 0\n"
      ".globl v1\nv1: .long 0\n.symver v1, v1@V1\n.symver x1, x1@V2\n.long x1\n";
  scratch_dir dir;
  const write_test::assembly ours = write_test::assemble(dir, source);
  ASSERT_EQ(ours.run.status, 0) << ours.run.err;
  // A clean exit is not enough: a warning would also show up here.
  EXPECT_EQ(ours.run.err, "");
  ASSERT_TRUE(write_test::llvm_mc(dir, source).ok);
  // t.o is this assembler's object and l.o the one llvm-mc wrote in the same directory.
  EXPECT_EQ(joined(symbol_set(dir.file("t.o"))), joined(symbol_set(dir.file("l.o"))));
}

// One source and the row expected for one of its symbols. In ".local a, b" with ".comm a,3,1" and
// ".comm b,8,8", for example, a takes bytes 0 to 2 of .bss and b is moved up from 3 to 8, so its
// row starts with 00000008.
struct symbol_case {
  // Also becomes the test's name, with each character that is no letter or digit replaced by "_",
  // so names must still differ after that.
  const char* name;
  const char* source;
  const char* symbol;
  // The columns are value, size, type, binding, visibility and section. For a COM row the value is
  // the alignment: ".comm buf,64,8" shows 00000008 64. A symbol that is absent is expected as "(no
  // symbol NAME)".
  const char* rows;  // symbol_rows of the symbol
};

// Where LLVM differs from this system or knows no such directive.
const symbol_case symbol_cases[] = {
    {"comm with an alignment", ".comm buf,64,8\n", "buf", "00000008 64 OBJECT GLOBAL DEFAULT COM"},
    // The writer's rule: the size's power of two, at most 16.
    {"comm without an alignment takes the size's", ".comm buf,12\n", "buf",
     "00000010 12 OBJECT GLOBAL DEFAULT COM"},
    {"local comm goes to bss", ".local buf\n.comm buf,64,8\n", "buf",
     "00000000 64 OBJECT LOCAL DEFAULT .bss"},
    {"local comm aligned after other bss", ".local a, b\n.comm a,3,1\n.comm b,8,8\n", "b",
     "00000008 8 OBJECT LOCAL DEFAULT .bss"},
    {"common with a quoted bss word is global", ".local buf\n.comm buf,64,\"bss\"\n", "buf",
     "00000010 64 OBJECT GLOBAL DEFAULT COM"},
    {"common with a quoted .data word", ".common buf,8,\".data\"\n", "buf",
     "00000008 8 OBJECT GLOBAL DEFAULT COM"},
    {"tls_common", ".tls_common tb,16,4\n", "tb", "00000004 16 TLS GLOBAL DEFAULT COM"},
    {"a weak declaration nobody uses leaves nothing", ".weak x\n", "x", "(no symbol x)"},
    {"weak list ended by a comma", ".data\n.weak a,\n.long a\nb: .long b\n", "a",
     "00000000 0 NOTYPE WEAK DEFAULT UND"},
    {"weak keeps a definition weak against a later globl", ".data\n.weak a\n.globl a\na: .long 0\n",
     "a", "00000000 0 NOTYPE WEAK DEFAULT .data"},
    {"type by number", ".data\n.globl a\n.type a,2\na: .long 0\n", "a",
     "00000000 0 FUNC GLOBAL DEFAULT .data"},
    {"type tls by number", ".section .tdata,\"awT\"\n.globl a\n.type a,6\na: .long 0\n", "a",
     "00000000 0 TLS GLOBAL DEFAULT .tdata"},
    {"type without a comma", ".data\n.globl a\n.type a @object\na: .long 0\n", "a",
     "00000000 0 OBJECT GLOBAL DEFAULT .data"},
    {"type with a hash", "#NO_APP\n.data\n.globl a\n.type a,#function\na: .long 0\n", "a",
     "00000000 0 FUNC GLOBAL DEFAULT .data"},
    {"type STT_GNU_IFUNC", ".globl a\n.type a,STT_GNU_IFUNC\na: blr\n", "a",
     "00000000 0 IFUNC GLOBAL DEFAULT .text"},
    {"type ifunc by number", ".globl a\n.type a,10\na: blr\n", "a",
     "00000000 0 IFUNC GLOBAL DEFAULT .text"},
    {"type common makes a common symbol", ".data\n.type c,@common\n.long c\n", "c",
     "00000001 0 OBJECT GLOBAL DEFAULT COM"},
    {"type common by number then comm", ".type c,5\n.comm c,4\n", "c",
     "00000004 4 OBJECT GLOBAL DEFAULT COM"},
    {"type STT_COMMON of a volatile symbol clones it", "c = 1\n.long c\n.type c,STT_COMMON\n", "c",
     "00000001 0 OBJECT GLOBAL DEFAULT COM"},
    {"size evaluated at the end", ".globl f\nf: blr\n.size f, .-f\nblr\n", "f",
     "00000000 4 NOTYPE GLOBAL DEFAULT .text"},
    {"size of a later label", ".globl f\nf: .size f, e-f\nblr\nblr\ne:\n", "f",
     "00000000 8 NOTYPE GLOBAL DEFAULT .text"},
    {"a constant size replaces a pending one", ".globl f\nf: .size f, .-f\n.size f, 12\nblr\n", "f",
     "00000000 12 NOTYPE GLOBAL DEFAULT .text"},
    {"a pending size replaces a constant one", ".globl f\nf: .size f, 12\nblr\n.size f, .-f\n", "f",
     "00000000 4 NOTYPE GLOBAL DEFAULT .text"},
    {"hidden", ".globl h\n.hidden h\nh: blr\n", "h", "00000000 0 NOTYPE GLOBAL HIDDEN .text"},
    {"the last visibility wins", ".globl h\n.hidden h\n.protected h\nh: blr\n", "h",
     "00000000 0 NOTYPE GLOBAL PROTECTED .text"},
    {"local makes a global symbol local", ".globl l\n.local l\nl: blr\n", "l",
     "00000000 0 NOTYPE LOCAL DEFAULT .text"},
    {"symver of a definition adds a symbol",
     ".data\n.long 0\n.globl foo\nfoo: .long 1\n.symver foo, foo@VERS\n", "foo@VERS",
     "00000004 0 NOTYPE GLOBAL DEFAULT .data"},
    {"the added symbol copies size and type",
     ".data\n.globl foo\n.type foo,@object\nfoo: .long 1\n.size foo, 4\n.symver foo, foo@V\n",
     "foo@V", "00000000 4 OBJECT GLOBAL DEFAULT .data"},
    {"the added symbol copies weak", ".data\n.weak foo\nfoo: .long 1\n.symver foo, foo@V\n",
     "foo@V", "00000000 0 NOTYPE WEAK DEFAULT .data"},
    {"the added symbol copies visibility",
     ".data\n.globl foo\n.hidden foo\nfoo: .long 1\n.symver foo, foo@V\n", "foo@V",
     "00000000 0 NOTYPE GLOBAL HIDDEN .data"},
    {"the definition stays beside its version",
     ".data\n.globl foo\nfoo: .long 1\n.symver foo, foo@VERS\n", "foo",
     "00000000 0 NOTYPE GLOBAL DEFAULT .data"},
    {"symver of a used reference renames it", ".data\n.symver foo, foo@VERS\n.long foo\n",
     "foo@VERS", "00000000 0 NOTYPE GLOBAL DEFAULT UND"},
    {"the reference is gone under its old name", ".data\n.symver foo, foo@VERS\n.long foo\n", "foo",
     "(no symbol foo)"},
    {"symver of an unused reference leaves nothing", ".symver foo, foo@VERS\n", "foo@VERS",
     "(no symbol foo@VERS)"},
    {"three at signs rename a definition",
     ".data\n.globl foo\nfoo: .long 1\n.symver foo, foo@@@VERS\n", "foo@@VERS",
     "00000000 0 NOTYPE GLOBAL DEFAULT .data"},
    {"three at signs of a reference", ".data\n.symver foo, foo@@@VERS\n.long foo\n", "foo@VERS",
     "00000000 0 NOTYPE GLOBAL DEFAULT UND"},
    {"the same symver twice", ".data\n.symver foo, foo@V\n.symver foo, foo@V\n.long foo\n",
     "foo@V", "00000000 0 NOTYPE GLOBAL DEFAULT UND"},
};

// Needs no state of its own: each case assembles in a fresh scratch directory.
class OwnSymbolAnswers : public ::testing::TestWithParam<symbol_case> {};

TEST_P(OwnSymbolAnswers, SymbolTable) {
  scratch_dir dir;
  const write_test::assembly a = write_test::assemble(dir, GetParam().source);
  // Asserted rather than expected, because without a successful run there is no object worth
  // reading.
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  EXPECT_EQ(symbol_rows(dir.file("t.o"), GetParam().symbol), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Sources, OwnSymbolAnswers, ::testing::ValuesIn(symbol_cases),
                         [](const ::testing::TestParamInfo<symbol_case>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "tls_common" stays and "type with a hash" becomes
                           // "type_with_a_hash".
                           std::string n;
                           for (const char* p = info.param.name; *p != '\0'; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// Each spelling of each type word on a symbol of its own, in a file read
// without the scrubber so that "#" is no comment.
TEST(OwnSymbolAnswers, EveryTypeSpelling) {
  struct spelling {
    const char* word;
    const char* rows;  // of a symbol defined in .data, or (common) left undefined
  };
  // The common rows have to stay at the end. Each adds a four-byte .long to .data, and a label
  // defined after one would no longer be at 00000000 as its row says.
  const spelling spellings[] = {
      {"@function", "00000000 0 FUNC GLOBAL DEFAULT .data"},
      {"%function", "00000000 0 FUNC GLOBAL DEFAULT .data"},
      {"\"function\"", "00000000 0 FUNC GLOBAL DEFAULT .data"},
      {"#function", "00000000 0 FUNC GLOBAL DEFAULT .data"},
      {"STT_FUNC", "00000000 0 FUNC GLOBAL DEFAULT .data"},
      {"2", "00000000 0 FUNC GLOBAL DEFAULT .data"},
      {"@object", "00000000 0 OBJECT GLOBAL DEFAULT .data"},
      {"1", "00000000 0 OBJECT GLOBAL DEFAULT .data"},
      {"STT_OBJECT", "00000000 0 OBJECT GLOBAL DEFAULT .data"},
      {"@tls_object", "00000000 0 TLS GLOBAL DEFAULT .data"},
      {"6", "00000000 0 TLS GLOBAL DEFAULT .data"},
      {"STT_TLS", "00000000 0 TLS GLOBAL DEFAULT .data"},
      {"@notype", "00000000 0 NOTYPE GLOBAL DEFAULT .data"},
      {"0", "00000000 0 NOTYPE GLOBAL DEFAULT .data"},
      {"STT_NOTYPE", "00000000 0 NOTYPE GLOBAL DEFAULT .data"},
      {"@gnu_indirect_function", "00000000 0 IFUNC GLOBAL DEFAULT .data"},
      {"10", "00000000 0 IFUNC GLOBAL DEFAULT .data"},
      {"STT_GNU_IFUNC", "00000000 0 IFUNC GLOBAL DEFAULT .data"},
      {"@gnu_unique_object", "00000000 0 OBJECT UNIQUE DEFAULT .data"},
      {"@common", "00000001 0 OBJECT GLOBAL DEFAULT COM"},
      {"5", "00000001 0 OBJECT GLOBAL DEFAULT COM"},
      {"STT_COMMON", "00000001 0 OBJECT GLOBAL DEFAULT COM"},
  };
  // "#NO_APP" has to be the first line, since that is where the assembler decides whether the
  // scrubber is left out.
  std::string source = "#NO_APP\n.data\n";
  for (size_t i = 0; i < std::size(spellings); i++) {
    const std::string name = "s" + std::to_string(i);
    // The expected row itself tells the two kinds apart, so the table needs no extra field.
    const bool common = strstr(spellings[i].rows, " COM") != nullptr;
    source += ".type " + name + "," + spellings[i].word + "\n";
    // A common symbol gets a reference instead of a label, since a defined symbol is refused for
    // that type. The others get a binding and a label: the first one reads ".type s0,@function",
    // ".globl s0", "s0:".
    source += common ? ".long " + name + "\n" : ".globl " + name + "\n" + name + ":\n";
  }
  // Gives the labels something to stand on; they all share offset 0.
  source += ".long 0\n";
  scratch_dir dir;
  const write_test::assembly a = write_test::assemble(dir, source);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  // The symbol's number is its index in the table, the same as when the source was built.
  for (size_t i = 0; i < std::size(spellings); i++)
    EXPECT_EQ(symbol_rows(dir.file("t.o"), "s" + std::to_string(i)), spellings[i].rows)
        << spellings[i].word;
}

// A source that must fail and the message it must fail with. A name is turned into a test name in
// the same way as for symbol_case.
struct message_case {
  const char* name;
  const char* source;
  const char* message;  // the whole of what korvo reports after its heading
};

// Many sources go on with a good statement after the bad one. If a handler left the cursor in the
// wrong place, that statement would be misread and add a second message, which the comparison in
// SymbolMessages would catch.
const message_case message_cases[] = {
    {"bad common section word", ".comm buf,64,\"text\"\n.long 1\n",
     "t.s:1: Error: bad .common segment \"text\"\n"},
    {"bad common section word without its quote", "#NO_APP\n.comm buf,64,\"text\n.long 1\n",
     "t.s:2: Error: bad .common segment \"text\n"},
    // The alignment reader fails: nothing becomes common, and the next
    // statement is read as usual.
    {"local comm alignment not a power of two", ".local x\n.comm x,4,3\n.long 5\n",
     "t.s:2: Error: alignment not a power of 2\n"},
    {"comm without its alignment", ".comm x,4,\n.long 5\n",
     "t.s:1: Error: expected alignment after size\n"},
    {"weak and common", ".weak c\n.comm c,4\n", "Error: symbol `c' can not be both weak and common\n"},
    {"missing symbol name", ".weak ,x\n.long x\n", "t.s:1: Error: Missing symbol name in directive\n"},
    {"size without a comma", ".size foo 4\n",
     "t.s:1: Error: expected comma after name `foo' in .size directive\n"},
    {"size without an expression", ".size foo,\n",
     "t.s:1: Error: missing expression in .size directive\n"},
    {"size that never becomes a constant", ".globl f\nf: .size f, x\n",
     "Error: .size expression for f does not evaluate to a constant\n"},
    {"unknown type", ".type foo,@bogus\n", "t.s:1: Error: unrecognized symbol type \"bogus\"\n"},
    {"no type word", ".type foo\n", "t.s:1: Error: unrecognized symbol type \"\"\n"},
    {"common type of a defined symbol", ".data\nc: .type c,@common\n",
     "t.s:2: Error: symbol 'c' is already defined\n"},
    {"symver without a comma", ".symver foo foo@V\n",
     "t.s:1: Error: expected comma after name in .symver\n"},
    {"symver without a version", ".symver foo, bar\n.long foo\n",
     "t.s:1: Error: missing version name in `bar' for symbol `foo'\n"},
    // The rest of the line is skipped, not read as a statement of its own.
    {"two versions", ".symver foo, foo@V1\n.symver foo, foo@V2 junk\n.long foo\n",
     "t.s:2: Error: multiple versions [`foo@V2'|`foo@V1'] for symbol `foo'\n"},
    {"a default version of a reference", ".data\n.symver foo, foo@@V\n.long foo\n",
     "Error: invalid attempt to declare external version name as default in symbol `foo@@V'\n"},
    {"version without a string", ".version 1\n", "t.s:1: Error: expected quoted string\n"},
    {"vtable_inherit of an undefined child", ".data\n.vtable_inherit c, p\n.long 0\n",
     "t.s:2: Error: expected `c' to have already been set for .vtable_inherit\n"},
    {"vtable_inherit of an equated child", ".data\nc = d + 1\n.vtable_inherit c, p\n.long 0\n",
     "t.s:3: Error: expected `c' to have already been set for .vtable_inherit\n"},
    {"vtable_inherit without a comma", ".data\nc: .long 0\n.vtable_inherit c p\n",
     "t.s:3: Error: expected comma after name in .vtable_inherit\n"},
    {"vtable_entry without a comma", ".data\n.vtable_entry c 4\n",
     "t.s:2: Error: expected comma after name in .vtable_entry\n"},
};

class SymbolMessages : public ::testing::TestWithParam<message_case> {};

TEST_P(SymbolMessages, ExactlyThis) {
  scratch_dir dir;
  const write_test::assembly a = write_test::assemble(dir, GetParam().source);
  // Each of these sources has an error, so the exit status must be 1 even where assembly went on
  // to the end of the source.
  EXPECT_EQ(a.run.status, 1);
  const std::string heading = "t.s: Assembler messages:\n";
  // Must hold before the heading is cut off. If the output is shorter than the heading, compare
  // works on what there is and the test stops here, before substr.
  ASSERT_EQ(a.run.err.compare(0, heading.size(), heading), 0) << a.run.err;
  const std::string body = a.run.err.substr(heading.size());
  const std::string expected = GetParam().message;
  // rfind with position 0 asks whether the text starts with "t.s:". Such a message names its line
  // and has to match as a whole. The others come without a line in the table: they must end the
  // output, which may hold just that one line, and what stands before "Error:" is left open.
  if (expected.rfind("t.s:", 0) == 0)
    EXPECT_EQ(body, expected);
  else
    EXPECT_TRUE(body.size() >= expected.size() &&
                body.compare(body.size() - expected.size(), expected.size(), expected) == 0 &&
                std::count(body.begin(), body.end(), '\n') == 1)
        << body;
}

INSTANTIATE_TEST_SUITE_P(Sources, SymbolMessages, ::testing::ValuesIn(message_cases),
                         [](const ::testing::TestParamInfo<message_case>& info) {
                           std::string n;
                           // Same rule as for the symbol cases: only letters and digits survive,
                           // so "two versions" becomes "two_versions".
                           for (const char* p = info.param.name; *p != '\0'; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// The same unsettled size that is an error in message_cases becomes a warning under this option.
// The object is still written, and the symbol keeps size 0.
TEST(SymbolMessages, SizeCheckAsWarning) {
  scratch_dir dir;
  const write_test::assembly a =
      write_test::assemble(dir, ".globl f\nf: .size f, x\nblr\n", {"--size-check=warning"});
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_TRUE(has(a.run.err, "Warning: .size expression for f does not evaluate to a constant"))
      << a.run.err;
  EXPECT_EQ(symbol_rows(dir.file("t.o"), "f"), "00000000 0 NOTYPE GLOBAL DEFAULT .text");
}

TEST(OsAbi, UniqueObjectMarksTheFileGnu) {
  scratch_dir dir;
  // All three runs write t.o in the same directory, so each header has to be read before the next
  // run replaces it.
  write_test::assembly a = write_test::assemble(dir, ".data\n.long 0\n");
  ASSERT_EQ(a.run.status, 0);
  // The blanks are part of the expected text: they are the padding readelf prints before the
  // value.
  EXPECT_TRUE(has(readelf(dir.file("t.o"), {"-h"}), "OS/ABI:                            UNIX - System V"));
  // An indirect function alone leaves the byte alone.
  a = write_test::assemble(dir, ".globl i\n.type i,@gnu_indirect_function\ni: blr\n");
  ASSERT_EQ(a.run.status, 0);
  EXPECT_TRUE(has(readelf(dir.file("t.o"), {"-h"}), "UNIX - System V"));
  a = write_test::assemble(dir, ".data\n.globl u\n.type u,@gnu_unique_object\nu: .long 0\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err, "");
  // One unique symbol is enough to change the byte for the whole file, through uses_os_extensions
  // in obj_elf_type.
  EXPECT_TRUE(has(readelf(dir.file("t.o"), {"-h"}), "OS/ABI:                            UNIX - GNU"));
  // A unique symbol is an object whose binding column reads UNIQUE instead of GLOBAL.
  EXPECT_EQ(symbol_rows(dir.file("t.o"), "u"), "00000000 0 OBJECT UNIQUE DEFAULT .data");
}

TEST(IdentAndVersion, CommentHasOneLeadingNulAndEachString) {
  scratch_dir dir;
  const write_test::assembly a =
      write_test::assemble(dir, ".data\n.long 1\n.ident \"hello\"\n.long 2\n.ident \"world\"\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // Read in pieces: 00, then "hello" with its NUL (six bytes), then "world" with its NUL (six
  // bytes), 13 in all. A second leading NUL before "world" would mean the section had been set up
  // twice.
  EXPECT_EQ(a.object.bytes(".comment"), "0068656c6c6f00776f726c6400");
  // The section before comes back after each.
  EXPECT_EQ(a.object.bytes(".data"), "0000000100000002");
  const std::string strings = readelf(dir.file("t.o"), {"-p", ".comment"});
  // The offsets follow from the leading NUL: "hello" starts at 1, and "world" at 1 + 6 = 7.
  EXPECT_TRUE(has(strings, "[     1] hello")) << strings;
  EXPECT_TRUE(has(strings, "[     7] world")) << strings;
  // The expected header gives type, flags, entry size and size: mergeable strings, one byte per
  // character, 13 bytes.
  EXPECT_EQ(obj_elf_test::headers_of(obj_elf_test::section_headers(dir.file("t.o")), ".comment"),
            "PROGBITS MS 1 13");
}

TEST(IdentAndVersion, VersionNote) {
  scratch_dir dir;
  write_test::assembly a =
      write_test::assemble(dir, ".data\n.long 1\n.version \"1.0\"\n.long 2\n.version \"ab\"\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // Each note is 16 bytes, with words in big-endian order. The first has name length 4, descriptor
  // length 0, type 1 and "1.0" with its NUL. The second has length 3, so one zero byte of padding
  // follows "ab" and its NUL.
  EXPECT_EQ(a.object.bytes(".note"),
            "000000040000000000000001312e3000"
            "000000030000000000000001616200" "00");
  // The two data words are adjacent, so the handler went back to .data after each note.
  EXPECT_EQ(a.object.bytes(".data"), "0000000100000002");
  const std::string notes = readelf(dir.file("t.o"), {"-n"});
  EXPECT_TRUE(has(notes, "1.0 ")) << notes;
  EXPECT_TRUE(has(notes, "NT_VERSION (version)")) << notes;
  // Two notes of 16 bytes make 32.
  EXPECT_EQ(obj_elf_test::headers_of(obj_elf_test::section_headers(dir.file("t.o")), ".note"),
            "NOTE - 0 32");
  // Escapes are kept as written; an escaped quote does not end the text.
  a = write_test::assemble(dir, ".version \"a\\\"b\"\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // The text is a, backslash, quote, b: four bytes and a NUL give length 5. The note then has 12 +
  // 5 = 17 bytes, and three zeros bring it to 20.
  EXPECT_EQ(a.object.bytes(".note"), "000000050000000000000001615c226200000000");
}

// Text read without the scrubber may end inside the string: it ends there.
TEST(IdentAndVersion, UnterminatedVersionAtTheEndOfANoAppFile) {
  scratch_dir dir;
  // The string meets the newline first and then the end of the text, so both warnings of
  // obj_elf_version come from one directive.
  const write_test::assembly a = write_test::assemble(dir, "#NO_APP\n.data\n.version \"abc\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.run.err,
            "t.s: Assembler messages:\n"
            "t.s:3: Warning: unterminated string; newline inserted\n"
            "t.s:4: Warning: missing closing `\"'\n");
  // Length 5 covers "abc", the newline that was kept (0a) and the NUL; three zeros of padding
  // follow.
  EXPECT_EQ(a.object.bytes(".note"), "0000000500000000000000016162630a00000000");
}

TEST(VirtualTables, FixupsBecomeTheGnuRelocations) {
  scratch_dir dir;
  // The scrubber is off, or the "#" before an operand would start a comment. vt is at 0 and fills
  // 8 bytes, and ".long 1" takes 4 more, so the entries stand at 0xc while both inherit
  // relocations go back to 0.
  const write_test::assembly a = write_test::assemble(
      dir,
      "#NO_APP\n.data\nvt: .long 0,0\n.vtable_inherit vt, parent\n.long 1\n"
      ".vtable_inherit #vt, #0\n.vtable_entry vt, 4\n.vtable_entry #vt, #8\n.long 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // R_PPC_GNU_VTINHERIT 253 at the child, R_PPC_GNU_VTENTRY 254 where the
  // directive stands; a parent of 0 names no symbol.
  EXPECT_EQ(a.object.relocs_of(".data"),
            "00000000 253 parent+0\n"
            "00000000 253 0\n"
            "0000000c 254 vt+4\n"
            "0000000c 254 vt+8\n");
}

// ---- The hooks and handlers on their own ----

class SymbolHooks : public elf_fixture {};

// symbol_new is expected to run the new-symbol hook, so the fields can be tested without calling
// it here.
TEST_F(SymbolHooks, NewSymbolsStartWithoutElfData) {
  asm_symbol* s = symbol_new("s", text_section, 0, frag_now);
  EXPECT_EQ(symbol_get_obj(s)->size, nullptr);
  EXPECT_EQ(symbol_get_obj(s)->versioned_name, nullptr);
  EXPECT_EQ(symbol_get_obj(s)->local, 0);
}

TEST_F(SymbolHooks, CopyingAttributes) {
  asm_symbol* src = symbol_find_or_make("src");
  asm_symbol* dest = symbol_find_or_make("dest");
  // Neither symbol has a known place, so the difference cannot be worked out now and stays
  // pending.
  run(obj_elf_size, 0, "src, e-src");
  ASSERT_NE(symbol_get_obj(src)->size, nullptr);
  // Set next to the pending expression on purpose: the copy has to carry the record's size and the
  // expression separately.
  elf_s_set_size(src, 7);
  elf_s_set_other(src, 0xf0 | STV_HIDDEN);
  elf_s_set_other(dest, STV_PROTECTED);

  // Goes through the symbol module's general function, which shows that it calls the ELF hook. The
  // call further down goes to the hook directly.
  copy_symbol_attributes(dest, src);
  asm_expr* copy = symbol_get_obj(dest)->size;
  ASSERT_NE(copy, nullptr);
  // Two blocks, not one shared: either symbol may later free its own. The copy is shallow, though,
  // so both expressions name the same symbol.
  EXPECT_NE(copy, symbol_get_obj(src)->size);
  EXPECT_EQ(copy->op, symbol_get_obj(src)->size->op);
  EXPECT_EQ(copy->add_symbol, symbol_get_obj(src)->size->add_symbol);
  EXPECT_EQ(elf_s_get_size(dest), 7u);
  // The destination keeps its visibility and takes the other bits.
  EXPECT_EQ(elf_s_get_other(dest), 0xf0u | STV_PROTECTED);

  // A source without a pending size takes the destination's away.
  asm_symbol* plain = symbol_new("plain", text_section, 0, frag_now);
  // By now dest has both a pending expression and size 7. The plain source has neither, so both
  // must be gone afterwards.
  elf_copy_symbol_attributes(dest, plain);
  EXPECT_EQ(symbol_get_obj(dest)->size, nullptr);
  EXPECT_EQ(elf_s_get_size(dest), 0u);
}

TEST_F(SymbolHooks, Accessors) {
  asm_symbol* s = symbol_new("s", obx_com_section_ptr, 0, &zero_address_frag);
  elf_s_set_size(s, 12);
  elf_s_set_align(s, 16);
  elf_s_set_other(s, 3);
  // Reads the record without the accessors, so a setter and getter that agreed on the wrong field
  // would still be caught.
  elf_symbol_record* rec = elf_symbol_of(symbol_get_obxsym(s));
  EXPECT_EQ(rec->internal.st_size, 12u);
  EXPECT_EQ(rec->internal.st_value, 16u);
  EXPECT_EQ(rec->internal.st_other, 3u);
  EXPECT_EQ(elf_s_get_size(s), 12u);
  EXPECT_EQ(elf_s_get_align(s), 16u);
  EXPECT_EQ(elf_s_get_other(s), 3u);
}

TEST_F(SymbolHooks, FileSymbolGoesFirst) {
  // Puts a symbol in the chain first, so the file symbol really has to be moved to the front.
  symbol_new("early", text_section, 0, frag_now);
  elf_file_symbol("a.c", 0);
  ASSERT_NE(symbol_rootP, nullptr);
  EXPECT_STREQ(S_GET_NAME(symbol_rootP), "a.c");
  EXPECT_NE(symbol_get_obxsym(symbol_rootP)->flags & SYM_FILE, 0u);
  EXPECT_EQ(S_GET_SEGMENT(symbol_rootP), obx_abs_section_ptr);
  // An application file adds none while the first symbol is a file one.
  elf_file_symbol("b.c", 1);
  EXPECT_STREQ(S_GET_NAME(symbol_rootP), "a.c");
  // With appfile 0 the check for an existing file symbol does not apply: this one is added and
  // goes ahead of "a.c".
  elf_file_symbol("c.c", 0);
  EXPECT_STREQ(S_GET_NAME(symbol_rootP), "c.c");
  EXPECT_STREQ(S_GET_NAME(symbol_next(symbol_rootP)), "a.c");
  // Moving a symbol unlinks and relinks it at the head, so the links and the last pointer are
  // checked as well.
  verify_symbol_chain(symbol_rootP, symbol_lastP);
}

TEST_F(SymbolHooks, FailedAlignmentMakesNothingCommon) {
  // The mark makes the alignment be read for a local common, the case in which 3 has to be
  // refused.
  run(obj_elf_local, 0, "x");
  const handled h = run(obj_elf_common, 0, "x,4,3");
  EXPECT_TRUE(has(h.messages, "Error: alignment not a power of 2")) << h.messages;
  // A second error would mean that part of the line had been read again after the first.
  EXPECT_EQ(h.errors, 1);
  // Nothing of the line is left and nothing beyond it was taken.
  EXPECT_EQ(h.rest, "");
  asm_symbol* x = symbol_find("x");
  ASSERT_NE(x, nullptr);
  // The reader gave up before it allocated or recorded anything, so x is still undefined, with no
  // size and no alignment.
  EXPECT_EQ(S_GET_SEGMENT(x), obx_und_section_ptr);
  EXPECT_EQ(elf_s_get_align(x), 0u);
  EXPECT_EQ(elf_s_get_size(x), 0u);

  // Now the reader alone, without s_comm_internal around it. The text starts at the comma, where
  // the caller would have left the cursor after the size.
  std::string buffer = ",3\n.next\n";
  input_line_pointer = buffer.data();
  buffer_limit = buffer.data() + buffer.size();
  std::string out = messages_of([&] { EXPECT_EQ(elf_common_parse(0, x, 4), nullptr); });
  EXPECT_TRUE(has(out, "alignment not a power of 2")) << out;
  // The cursor stays on the statement's end for the caller to step past.
  EXPECT_EQ(std::string(input_line_pointer), "\n.next\n");
  // The buffer ends with this test, so the global pointers must not go on pointing into it.
  input_line_pointer = buffer_limit = nullptr;
}

TEST_F(SymbolHooks, CommonParseGivesAlignmentInBytesOrPowers) {
  run(obj_elf_common, 0, "g,24,16");
  asm_symbol* g = symbol_find("g");
  EXPECT_EQ(S_GET_SEGMENT(g), obx_com_section_ptr);
  // For a common symbol the value is the size, 24, and the alignment is kept in bytes, 16.
  EXPECT_EQ(S_GET_VALUE(g), 24u);
  EXPECT_EQ(elf_s_get_align(g), 16u);
  EXPECT_TRUE(S_IS_EXTERNAL(g));
  EXPECT_NE(symbol_get_obxsym(g)->flags & SYM_OBJECT, 0u);

  run(obj_elf_local, 0, "l");
  run(obj_elf_common, 0, "l,24,16");
  asm_symbol* l = symbol_find("l");
  EXPECT_EQ(S_GET_SEGMENT(l), bss_section);
  EXPECT_FALSE(S_IS_EXTERNAL(l));
  EXPECT_EQ(elf_s_get_size(l), 24u);
  // The section records its alignment as a power of two: 2^4 is the 16 that was asked for.
  EXPECT_EQ(get_recorded_alignment(bss_section), 4);

  run(obj_elf_tls_common, 0, "t,8,8");
  // The symbol is looked up again by name because run gives back the messages and the rest of the
  // line, not the symbol.
  EXPECT_NE(symbol_get_obxsym(symbol_find("t"))->flags & SYM_THREAD_LOCAL, 0u);
}

TEST_F(SymbolHooks, VisibilityKeepsTheOtherBits) {
  asm_symbol* s = symbol_find_or_make("s");
  // 0x43 at the start: .hidden makes it 0x42, and .internal then 0x41. The 0x40 stands for bits
  // that are not visibility and has to survive both.
  elf_s_set_other(s, 0x40 | STV_PROTECTED);
  run(obj_elf_visibility, STV_HIDDEN, "s");
  EXPECT_EQ(elf_s_get_other(s), 0x40u | STV_HIDDEN);
  // The blanks around "t" check that the list reader skips them on both sides of a comma. t and u
  // do not exist yet, so the directive makes them.
  run(obj_elf_visibility, STV_INTERNAL, "s, t , u");
  EXPECT_EQ(elf_s_get_other(s), 0x40u | STV_INTERNAL);
  EXPECT_EQ(elf_s_get_other(symbol_find("t")), STV_INTERNAL);
  EXPECT_EQ(elf_s_get_other(symbol_find("u")), STV_INTERNAL);
}

TEST_F(SymbolHooks, LocalAndWeakLists) {
  run(obj_elf_weak, 0, "a, b,c");
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(S_IS_WEAK(symbol_find(name))) << name;
  // The trailing comma ends the list without a message, and d is still marked.
  const handled h = run(obj_elf_weak, 0, "d,");
  EXPECT_EQ(h.messages, "");
  EXPECT_TRUE(S_IS_WEAK(symbol_find("d")));
  run(obj_elf_local, 0, "e, f");
  EXPECT_EQ(symbol_get_obj(symbol_find("e"))->local, 1);
  EXPECT_EQ(symbol_get_obj(symbol_find("f"))->local, 1);
}

TEST_F(SymbolHooks, SizeAndSymverRecords) {
  run(obj_elf_size, 0, "f, 12");
  asm_symbol* f = symbol_find("f");
  EXPECT_EQ(elf_s_get_size(f), 12u);
  EXPECT_EQ(symbol_get_obj(f)->size, nullptr);
  // g has no value yet, so the expression is kept as a subtraction. The size 12 given before is
  // not what this checks; the pending block is.
  run(obj_elf_size, 0, "f, g - f");
  ASSERT_NE(symbol_get_obj(f)->size, nullptr);
  EXPECT_EQ(symbol_get_obj(f)->size->op, OP_SUBTRACT);
  // Back to a constant: the pending expression has to go, or the final passes would put it in
  // place of 3.
  run(obj_elf_size, 0, "f, 3");
  EXPECT_EQ(symbol_get_obj(f)->size, nullptr);
  EXPECT_EQ(elf_s_get_size(f), 3u);

  const handled h = run(obj_elf_symver, 0, "f, f@@VER_2.0");
  EXPECT_EQ(h.messages, "");
  EXPECT_STREQ(symbol_get_obj(f)->versioned_name, "f@@VER_2.0");
  const handled again = run(obj_elf_symver, 0, "f, f@@VER_2.0");
  EXPECT_EQ(again.messages, "");
  // The extra "x" must vanish with the rest of the line. Reported as junk, it would be a second
  // error.
  const handled other = run(obj_elf_symver, 0, "f, f@VER_1 x");
  EXPECT_EQ(other.errors, 1);
  // The first version stays in force after the conflict.
  EXPECT_STREQ(symbol_get_obj(f)->versioned_name, "f@@VER_2.0");
  // "@" is an ordinary character again afterwards.
  EXPECT_FALSE(is_part_of_name('@'));
}

TEST_F(SymbolHooks, TypeNameReader) {
  struct row {
    const char* text;
    const char* word;
    // The character that the NUL replaced, which the caller has to put back.
    char after;
  };
  // "2abc" stops after its digits. "-1" gives an empty word, because "-" is neither a digit nor
  // part of a name.
  const row rows[] = {
      {"function\n", "function", '\n'}, {"10,x", "10", ','}, {"STT_FUNC\"", "STT_FUNC", '"'},
      {"2abc", "2", 'a'},               {"-1", "", '-'},
  };
  for (const row& r : rows) {
    // A writable copy, since the reader puts a NUL into the text it reads.
    std::string buffer = r.text;
    input_line_pointer = buffer.data();
    char c = 0;
    EXPECT_STREQ(obj_elf_type_name(&c), r.word) << r.text;
    EXPECT_EQ(c, r.after) << r.text;
  }
  input_line_pointer = nullptr;
}

TEST_F(SymbolHooks, VirtualTableFixups) {
  subseg_set(data_section, 0);
  // Four bytes ahead of vt put it at offset 4, so a fix-up placed at the child cannot be mistaken
  // for one at the start of the fragment.
  frag_more(4);
  asm_symbol* vt = colon("vt");
  // The current position is now 4 + 8 = 12, where the .vtable_entry fix-up has to appear.
  frag_more(8);
  run(obj_elf_vtable_inherit, 0, "vt, parent");
  run(obj_elf_vtable_inherit, 0, "vt, 0");
  run(obj_elf_vtable_entry, 0, "vt, 8");
  std::vector<std::string> fixes;
  // The chain keeps the order of the directives, so the list can be compared without sorting.
  for (asm_fixup* f = frchain_now->fix_root; f != nullptr; f = f->next) {
    EXPECT_EQ(f->frag, symbol_get_frag(vt));
    // Written as where/size, code, symbol+offset. The size is 0 throughout, and a parent of 0
    // shows as the absolute section's symbol, *ABS*.
    fixes.push_back(std::to_string(f->where) + "/" + std::to_string(f->size) + " " +
                    obx_get_reloc_code_name(f->reloc_type) + " " + S_GET_NAME(f->add_symbol) +
                    "+" + std::to_string(f->offset));
  }
  const std::vector<std::string> expected = {
      "4/0 OBX_RELOC_VTABLE_INHERIT parent+0",
      "4/0 OBX_RELOC_VTABLE_INHERIT *ABS*+0",
      "12/0 OBX_RELOC_VTABLE_ENTRY vt+8",
  };
  EXPECT_EQ(fixes, expected);
}

}  // namespace
