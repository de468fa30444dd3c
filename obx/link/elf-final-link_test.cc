// The ELF final link, run by the test link client on the AmigaOS vector
// and checked against ld.lld linking the same inputs from the client's
// table written as a linker script. Relocatable links pass the
// relocations through the back end's hook, which maps addends into merged
// sections and moves the PLT calls' addends with their .got2.
#include "obx/link/elf-final-link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"
#include "obx/link/final-link-test-support.h"
#include "tests/link-client/link-client.h"

namespace {

using final_link_testing::defined_symbols;
using final_link_testing::dump_section;
using final_link_testing::entry_of;
using final_link_testing::expect_readelf_clean;
using final_link_testing::lld_link_inputs;
using final_link_testing::normalised_relocations;

using link_client::layout;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::output_section_spec;
using link_client::run_tool;
using link_client::section_rule;
using obx_testing::llvm_tool;
using obx_testing::read_file;
using obx_testing::scratch_dir;

// Leaf code and data that need no relocation.
constexpr char a_source[] = R"(int counter = 5;
short halves[3] = {1, 2, 3};
int common_a;
const int table_a[4] = {10, 20, 30, 40};
int entry_point(int x) { return x * 3 + 7; }
int twice(int x) { return x + x; }
)";

// Like the other two static inputs, this one brings code, initialised data and a common symbol of
// its own. The build passes -fcommon, so common_b has no section in the object and reaches the
// output only through the COMMON pattern of static_table.
constexpr char b_source[] = R"(double dval = 2.5;
char bytes[5] = "abcd";
int common_b;
const char text_b[] = "hello";
int other(int y, int z) { return y - z * 4; }
)";

// An eight-byte value with eight different bytes shows a swapped or shifted copy at once when
// .data is compared. common_c takes 12 bytes, so the three commons together also test that sizes
// are respected when they are placed.
constexpr char c_source[] = R"(long long wide = 0x1122334455667788LL;
int common_c[3];
unsigned shift(unsigned v) { return v >> 3; }
)";

// Calls, global data and pointers: a relocatable link's inputs.
constexpr char r1_source[] = R"(int shared_value = 3;
int* pointer_to_value = &shared_value;
extern int helper(int);
int caller(int x) { return helper(x) + shared_value; }
)";

// The mirror of r1: each object uses a symbol that the other defines, helper one way and
// shared_value the other. local_pointer adds a relocation whose target is a static, so it has to
// be carried over by way of a local of this input rather than a global name.
constexpr char r2_source[] = R"(extern int shared_value;
int helper(int x) { return x * shared_value; }
static int local_counter = 9;
int* local_pointer = &local_counter;
)";

// Compiles one C source to name.o in dir and returns the path. A failed compile is recorded but
// does not stop the test, so the path may name no file. The flags keep the objects to what the
// tables have rules for: no unwind tables, no address-significance section, no GOT use, and
// tentative definitions left as commons. Names must differ within one dir, or a later object
// overwrites an earlier one.
std::string clang_object(const scratch_dir& dir, const std::string& name,
                         const std::string& source) {
  const std::string c = dir.file(name + ".c", source);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("clang") +
                          " --target=powerpc-unknown-linux-gnu -O1 -fno-pic -fno-addrsig"
                          " -fno-asynchronous-unwind-tables -fno-unwind-tables -fcommon -c " +
                          c + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

// The assembly counterpart of clang_object, for tests that depend on exact instruction offsets,
// addends or section lists, which a compiler could change.
std::string mc_object(const scratch_dir& dir, const std::string& name, const std::string& source) {
  const std::string s = dir.file(name + ".s", source);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("llvm-mc") +
                          " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

// Returns the raw listing. Callers look only for the words "Relocation section", the heading
// printed above each relocation table, so finding none means the object has no relocations.
std::string relocations_of(const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -r " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

layout static_table(const std::string& entry) {
  layout t;
  t.sections = {
      output_section_spec{
          ".text", 0x10000000, 0x60000000, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{
          ".rodata", std::nullopt, 0, {section_rule{"*", {".rodata", ".rodata.*"}}}},
      output_section_spec{".data", 0x10010000, 0, {section_rule{"*", {".data", ".data.*"}}}},
      output_section_spec{".sdata", std::nullopt, 0, {section_rule{"*", {".sdata", ".sdata.*"}}}},
      output_section_spec{".bss",
                          std::nullopt,
                          0,
                          {section_rule{"*", {".bss", ".bss.*", ".sbss", ".sbss.*", "COMMON"}}}},
  };
  t.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
  t.entry = entry;
  return t;
}

// Links the inputs already added to client with ld.lld, from the same table and for the same
// output kind, so call it after the last add_input. The script is saved as out.ld beside the
// output. As with the compile helpers, a failure is recorded and the path is still returned.
std::string lld_link(const scratch_dir& dir, const LinkClient& client, const layout& table,
                     const std::string& out) {
  const std::string script = dir.file(out + ".ld", client.lld_script(table));
  const std::string path = dir.path(out);
  const auto r = run_tool(client.lld_command(script, path));
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

// Joins the client's recorded messages, one per line. The tests use it both as the text shown on
// failure and as the string searched for an expected warning or error.
std::string events_text(const LinkClient& client) {
  std::string s;
  for (const std::string& e : client.events()) s += e + "\n";
  return s;
}

TEST(ElfFinalLink, StaticLinkMatchesLld) {
  scratch_dir dir("final-link-static");
  const std::string a = clang_object(dir, "a", a_source);
  const std::string b = clang_object(dir, "b", b_source);
  const std::string c = clang_object(dir, "c", c_source);
  // This test is meant to cover placement, copying and symbols without relocation processing. If
  // the compiler began to emit relocations here, a mismatch could come from either side, so the
  // precondition is checked first.
  for (const std::string& o : {a, b, c})
    EXPECT_EQ(relocations_of(o).find("Relocation section"), std::string::npos) << o;

  const layout table = static_table("entry_point");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  for (const std::string& o : {a, b, c}) client.add_input(o);
  const std::string ours = dir.path("ours");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);
  const std::string theirs = lld_link(dir, client, table, "theirs");

  for (const char* name : {".text", ".data", ".rodata"})
    EXPECT_EQ(dump_section(dir, ours, name, "ours"), dump_section(dir, theirs, name, "theirs"))
        << name;
  EXPECT_EQ(defined_symbols(ours), defined_symbols(theirs));
  EXPECT_EQ(entry_of(ours), entry_of(theirs));
  // Agreeing with ld.lld is not enough if both were wrong, so the value is pinned too: entry_point
  // is the first function of the first input, and .text starts at 0x10000000.
  EXPECT_EQ(entry_of(ours), "0x10000000");
  expect_readelf_clean(ours);
}

TEST(ElfFinalLink, RelocatableLinkMatchesLld) {
  scratch_dir dir("final-link-reloc");
  const std::string r1 = clang_object(dir, "r1", r1_source);
  const std::string r2 = clang_object(dir, "r2", r2_source);
  // The reverse of the static test's precondition: without relocations in r1 the comparison of
  // relocations below would hold trivially.
  EXPECT_NE(relocations_of(r1).find("Relocation section"), std::string::npos);

  // No output section has an address here, as the output is itself an object that a later link
  // will place.
  layout table;
  table.sections = {
      output_section_spec{".text", std::nullopt, 0, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data", ".data.*"}}}},
      output_section_spec{".sdata", std::nullopt, 0, {section_rule{"*", {".sdata", ".sdata.*"}}}},
      output_section_spec{
          ".bss", std::nullopt, 0, {section_rule{"*", {".bss", ".sbss", "COMMON"}}}},
  };
  table.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::relocatable);
  client.add_input(r1);
  client.add_input(r2);
  const std::string ours = dir.path("ours.o");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);
  const std::string theirs = lld_link(dir, client, table, "theirs.o");

  for (const char* name : {".text", ".data"})
    EXPECT_EQ(dump_section(dir, ours, name, "ours"), dump_section(dir, theirs, name, "theirs"))
        << name;
  // The relocations are compared as multisets of text lines, so the two linkers may write them in
  // a different order, but a missing, extra or altered one still fails the test.
  EXPECT_EQ(normalised_relocations(ours), normalised_relocations(theirs));
  EXPECT_EQ(defined_symbols(ours), defined_symbols(theirs));
  expect_readelf_clean(ours);

  // Our output, linked by lld, gives the bytes of lld's direct link.
  layout final_table = static_table("caller");
  final_table.sections[0].rules = {section_rule{"*", {".text", ".text.*"}}};
  // Both links below use the same script text, so the addresses can differ only through the
  // inputs. A wrong addend or symbol in our relocatable output, even one that readelf prints
  // without complaint, then shows up as different bytes in .text or .data.
  auto final_link = [&](const std::vector<std::string>& inputs, const std::string& out) {
    const std::string script = dir.file(out + ".ld",
                                        "SECTIONS {\n  .text 0x10000000 : { *(.text) }\n"
                                        "  .data 0x10010000 : { *(.data) }\n"
                                        "  .sdata : { *(.sdata) }\n  .bss : { *(.bss) *(.sbss) }\n"
                                        "  /DISCARD/ : { *(.note.GNU-stack) *(.comment) }\n}\n");
    return lld_link_inputs(dir, script, inputs, out);
  };
  const std::string relinked = final_link({ours}, "relinked");
  const std::string direct = final_link({r1, r2}, "direct");
  for (const char* name : {".text", ".data"})
    EXPECT_EQ(dump_section(dir, relinked, name, "relinked"),
              dump_section(dir, direct, name, "direct"))
        << name;
}

// String literals: code and data point into .rodata.str1.1, whose copies
// the link merges; both inputs hold "shared by both units".
constexpr char s1_source[] = R"(extern int puts(const char*);
const char* s1_names[2] = {"first unit", "shared by both units"};
int s1_say(void) { return puts("hello from s1") + puts("shared by both units"); }
)";

// Two of the three literals here repeat the string that s1 also holds, once from data and once
// from code, so merging has to redirect both an address word and an instruction pair of this
// input.
constexpr char s2_source[] = R"(extern int puts(const char*);
const char* s2_name = "shared by both units";
int s2_say(int x) { return x ? puts("second unit says yes") : puts("shared by both units"); }
)";

// Each relocation against .rodata with the string it points at in place
// of its addend: ld.lld lays merged strings out in an order of its own.
std::multiset<std::string> relocations_by_string(const std::multiset<std::string>& relocs,
                                                 const std::string& rodata) {
  std::multiset<std::string> out;
  // A normalised line reads like ".rela.text 18 R_PPC_REL16_HA .got2 + 800e": section, decimal
  // offset, type, target, hexadecimal addend. Lines whose target is not .rodata do not contain the
  // marker and are passed through unchanged.
  const std::string marker = " .rodata + ";
  for (const std::string& r : relocs) {
    const size_t at = r.find(marker);
    if (at == std::string::npos) {
      out.insert(r);
      continue;
    }
    // The addend is an offset into the merged bytes. In our output "first unit" and its NUL take
    // 11 bytes, so an addend of b becomes "shared by both units".
    const size_t offset = std::stoul(r.substr(at + marker.size()), nullptr, 16);
    std::string target = "(out of range)";
    // The copy runs from the offset to the next NUL, so an addend that lands inside a string gives
    // only its tail: c would give "hared by both units", which matches nothing on the other side.
    // An addend past the end keeps the placeholder instead of reading outside the bytes.
    if (offset < rodata.size()) target = std::string(rodata.c_str() + offset);
    out.insert(r.substr(0, at) + " \"" + target + "\"");
  }
  return out;
}

// The strings of a merged section, in order.
std::vector<std::string> strings_of(const std::string& bytes) {
  std::vector<std::string> out;
  for (size_t at = 0; at < bytes.size(); at = bytes.find('\0', at) + 1) {
    out.push_back(bytes.c_str() + at);
    // Without a further NUL, find returns npos, and npos + 1 wraps to 0, which would start the
    // loop over from the first string without end. Unterminated trailing text is therefore pushed
    // once and ends the walk.
    if (bytes.find('\0', at) == std::string::npos) break;
  }
  return out;
}

// A relocatable link of string literals: the hook maps each addend into
// the merged strings. Code, data, symbols and relocations equal ld.lld -r's,
// each relocation addressing the same string (ld.lld orders the merged
// strings its own way: ours keep the order of first appearance), and the
// output linked again by ld.lld equals our final link of the inputs.
TEST(ElfFinalLink, RelocatableLinkOfStringLiteralsMatchesLld) {
  scratch_dir dir("final-link-reloc-strings");
  const std::string s1 = clang_object(dir, "s1", s1_source);
  const std::string s2 = clang_object(dir, "s2", s2_source);
  // The inputs must address their literals as the string section plus an offset, since that is the
  // form whose addend has to be mapped when strings are merged. Named symbols for the literals
  // would leave the hook nothing to do.
  for (const std::string& o : {s1, s2}) {
    const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -r -W " + o);
    EXPECT_NE(r.out.find(".rodata.str1.1 +"), std::string::npos) << r.out;
  }

  layout table;
  table.sections = {
      output_section_spec{".text", std::nullopt, 0, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{
          ".rodata", std::nullopt, 0, {section_rule{"*", {".rodata", ".rodata.*"}}}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data", ".data.*"}}}},
  };
  table.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::relocatable);
  client.add_input(s1);
  client.add_input(s2);
  const std::string ours = dir.path("ours.o");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);
  const std::string theirs = lld_link(dir, client, table, "theirs.o");

  for (const char* name : {".text", ".data"})
    EXPECT_EQ(dump_section(dir, ours, name, "ours"), dump_section(dir, theirs, name, "theirs"))
        << name;
  // The raw bytes are kept beside the sorted lists: relocations_by_string needs offsets into the
  // unsorted section, and each output has to be read with its own strings.
  const std::string our_strings = dump_section(dir, ours, ".rodata", "ours");
  const std::string their_strings = dump_section(dir, theirs, ".rodata", "theirs");
  std::vector<std::string> ours_sorted = strings_of(our_strings);
  std::vector<std::string> theirs_sorted = strings_of(their_strings);
  // Ours in the order the inputs give them, the shared one once.
  EXPECT_EQ(ours_sorted, (std::vector<std::string>{"first unit", "shared by both units",
                                                   "hello from s1", "second unit says yes"}));
  std::sort(ours_sorted.begin(), ours_sorted.end());
  std::sort(theirs_sorted.begin(), theirs_sorted.end());
  EXPECT_EQ(ours_sorted, theirs_sorted);
  const std::multiset<std::string> relocs =
      relocations_by_string(normalised_relocations(ours), our_strings);
  EXPECT_EQ(relocs, relocations_by_string(normalised_relocations(theirs), their_strings));
  // Six uses of the shared string: one address word each in s1_names and s2_name, and a high and
  // low half for each of the two puts calls, one in s1_say and one in s2_say. Merging the copies
  // must not drop any of the relocations.
  EXPECT_EQ(std::count_if(relocs.begin(), relocs.end(),
                          [](const std::string& r) {
                            return r.find("\"shared by both units\"") != std::string::npos;
                          }),
            6)
      << testing::PrintToString(relocs);
  EXPECT_EQ(defined_symbols(ours), defined_symbols(theirs));
  expect_readelf_clean(ours);

  // Our output, linked by ld.lld, equals our own final link of the inputs.
  const std::string puts = mc_object(dir, "puts", ".text\n.globl puts\nputs:\n blr\n");
  // The final links need a definition of puts, and a bare return is enough because the output is
  // compared and not run. Both links get the same object.
  layout final_table = table;
  // The indices follow the order of the table above: 0 is .text and 2 is .data. Reordering that
  // table means changing them here.
  final_table.sections[0].address = 0x10000000;
  final_table.sections[2].address = 0x10010000;
  final_table.entry = "s1_say";
  LinkClient final_client(&obx_elf32_amigaos_vec, output_kind::executable);
  for (const std::string& in : {s1, s2, puts}) final_client.add_input(in);
  const std::string direct = dir.path("direct");
  ASSERT_TRUE(final_client.link(final_table, direct)) << events_text(final_client);
  const std::string final_script = dir.file("final.ld", final_client.lld_script(final_table));
  const std::string relinked = lld_link_inputs(dir, final_script, {ours, puts}, "relinked");
  // Unlike the comparison with ld.lld -r above, .rodata can be compared byte for byte, since both
  // sides hold the strings in the order our link gave them.
  for (const char* name : {".text", ".rodata", ".data"})
    EXPECT_EQ(dump_section(dir, relinked, name, "relinked"),
              dump_section(dir, direct, name, "direct"))
        << name;
}

// Position-independent calls through the PLT carry the offset of their
// input's .got2 in the output's in their addend (0x8000 into it here). A
// relocatable link moves that addend by where the input's .got2 lands;
// calls with addend 0, and those of an input without .got2, keep theirs.
TEST(ElfFinalLink, RelocatableLinkMovesPltCallsWithTheirGot2) {
  scratch_dir dir("final-link-reloc-got2");
  // The two words in .got2 are what push the next input's .got2 to offset 8. This input's own
  // .got2 lands at 0, so its call keeps the addend 8000.
  const std::string first = mc_object(dir, "first",
                                      " .section .got2,\"aw\"\n .long 1\n .long 2\n"
                                      " .text\n .globl g\ng:\n bl ext_fn+32768@plt\n blr\n");
  // The secure-layout fixture: the GOT pointer set up from .got2, a call
  // with addend 0x8000 and one without.
  const std::string pic = mc_object(dir, "pic",
                                    " .section .got2,\"aw\"\n .text\n .globl f\nf:\n"
                                    " bcl 20,31,1f\n1: mflr 30\n"
                                    " addis 30,30,.got2+32768-1b@ha\n"
                                    " addi 30,30,.got2+32768-1b@l\n"
                                    " bl ext_fn+32768@plt\n bl ext_fn@plt\n blr\n");
  // The addend is the same 0x8000 as in the other inputs, but there is no .got2 here to move with,
  // so a link that shifted every large addend by the last known offset would be caught.
  const std::string bare =
      mc_object(dir, "bare", " .text\n .globl h\nh:\n bl ext_fn+32768@plt\n blr\n");
  layout table;
  table.sections = {
      output_section_spec{".text", std::nullopt, 0, {section_rule{"*", {".text"}}}},
      output_section_spec{".got2", std::nullopt, 0, {section_rule{"*", {".got2"}}}},
  };
  table.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::relocatable);
  for (const std::string& in : {first, pic, bare}) client.add_input(in);
  const std::string ours = dir.path("ours.o");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);
  // pic.o's .got2 is empty but still gets a place behind first.o's 8 bytes. This offset is the
  // amount that the expected addends below are moved by.
  EXPECT_EQ(obx_get_section_by_name(client.input("pic.o"), ".got2")->output_offset, 8u);

  // first.o's .text is 8 bytes, pic.o's 28: the calls at 8 + 16 and
  // 8 + 20, bare.o's at 36.
  const std::multiset<std::string> relocs = normalised_relocations(ours);
  // The offsets are decimal and the addends hexadecimal. The REL16 pair counts from the label at 8
  // + 4 = 12: the high half sits at 18, 6 past it, so 0x8000 + 6 + 8 for the moved .got2 gives
  // 800e; the low half at 22 is 10 past it and gives 8012. The call at 24 becomes 0x8000 + 8 =
  // 8008, while the one at 28 had addend 0 and keeps it.
  EXPECT_EQ(relocs, (std::multiset<std::string>{
                        ".rela.text 0 R_PPC_PLTREL24 ext_fn + 8000",
                        ".rela.text 18 R_PPC_REL16_HA .got2 + 800e",
                        ".rela.text 22 R_PPC_REL16_LO .got2 + 8012",
                        ".rela.text 24 R_PPC_PLTREL24 ext_fn + 8008",
                        ".rela.text 28 R_PPC_PLTREL24 ext_fn + 0",
                        ".rela.text 36 R_PPC_PLTREL24 ext_fn + 8000",
                    }));
  // ld.lld -r moves them alike.
  const std::string theirs = lld_link(dir, client, table, "theirs.o");
  EXPECT_EQ(relocs, normalised_relocations(theirs));
  for (const char* name : {".text", ".got2"})
    EXPECT_EQ(dump_section(dir, ours, name, "ours"), dump_section(dir, theirs, name, "theirs"))
        << name;
  expect_readelf_clean(ours);
}

// Stripping every symbol still leaves a relocatable output the symbols
// its relocations name, in a table with a section header.
TEST(ElfFinalLink, StripAllKeepsTheSymbolsRelocationsNeed) {
  scratch_dir dir("final-link-strip");
  const std::string r1 = clang_object(dir, "r1", r1_source);
  const std::string r2 = clang_object(dir, "r2", r2_source);
  layout table;
  table.sections = {
      output_section_spec{".text", std::nullopt, 0, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data", ".data.*"}}}},
      output_section_spec{
          ".bss", std::nullopt, 0, {section_rule{"*", {".bss", ".sbss", ".sdata", "COMMON"}}}},
  };
  table.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::relocatable);
  client.info().strip_mode = 3;
  client.add_input(r1);
  client.add_input(r2);
  const std::string ours = dir.path("ours.o");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);
  expect_readelf_clean(ours);
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -s -r -W " + ours);
  EXPECT_NE(r.out.find(".symtab"), std::string::npos) << r.out;
  // helper is called in r1 and defined in r2, so the relocation of that call names it and the
  // symbol has to survive the stripping.
  EXPECT_NE(r.out.find(" helper"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SECTION LOCAL"), std::string::npos) << r.out;

  // And a final link with strip_mode 3 writes no symbol table at all.
  LinkClient final_client(&obx_elf32_amigaos_vec, output_kind::executable);
  final_client.info().strip_mode = 3;
  final_client.add_input(clang_object(dir, "a", a_source));
  const std::string exe = dir.path("exe");
  ASSERT_TRUE(final_client.link(static_table("entry_point"), exe)) << events_text(final_client);
  expect_readelf_clean(exe);
  const auto e = run_tool(llvm_tool("llvm-readelf") + " -S -W " + exe);
  EXPECT_EQ(e.out.find(".symtab"), std::string::npos) << e.out;
  // The dot matters: .shstrtab, which the section headers still need, does not contain ".strtab",
  // so this search finds only the symbol string table.
  EXPECT_EQ(e.out.find(".strtab"), std::string::npos) << e.out;
}

// n one-byte sections, one output section each.
void extended_index_link(size_t n, bool expect_shndx) {
  // Builds one object with n tiny sections, links it relocatably and checks whether the output
  // carries an extended index table. Because each section keeps its own header, n directly sets
  // how high the section indices go.
  scratch_dir dir("final-link-many");
  std::string source;
  // Forty bytes is the longest entry for a five-digit k: 10 for ".section s", 5 digits, 15 for the
  // flags and type, 6 for ".byte ", 3 digits and a newline.
  source.reserve(n * 40);
  for (size_t k = 0; k < n; ++k)
    source += ".section s" + std::to_string(k) + ",\"a\",@progbits\n.byte " +
              std::to_string(k & 0xff) + "\n";
  const std::string o = mc_object(dir, "many", source);

  layout table;
  section_rule rule{"*", {"s*"}};
  // Each matching section goes to an output section of its own name. Gathered into a single output
  // section instead, the inputs would leave only a handful of indices and the limit would not be
  // reached.
  rule.by_name = true;
  table.sections = {output_section_spec{"s", std::nullopt, 0, {rule}}};
  table.discard = {section_rule{"*", {".note.GNU-stack", ".comment"}}};
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::relocatable);
  client.add_input(o);
  const std::string ours = dir.path("ours.o");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);

  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -s -W " + ours);
  EXPECT_EQ(r.status, 0);
  // readelf reports inconsistent section indices as warnings and can still exit with 0, so the
  // error stream has to be empty as well.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find(".symtab_shndx") != std::string::npos, expect_shndx);
  // The last section's symbol names its index whether or not the table
  // was needed for it.
  const std::string last = " " + std::to_string(n) + " s" + std::to_string(n - 1) + "\n";
  // Index 0 is the null section, so section s(n-1) has index n: for n = 70000 the line ends in "
  // 70000 s69999". The leading space and the newline keep a longer number or name from matching.
  EXPECT_NE(r.out.find(last), std::string::npos) << "no section symbol for index " << n;
}

// 70000 is above 0xff00, where the reserved indices begin, and also too large for 16 bits, so a
// symbol's own index field cannot hold it and the real value has to come from the extra table.
TEST(ElfFinalLink, ExtendedSectionIndices) { extended_index_link(70000, true); }

// 65275 sections, the .shstrtab, .symtab and .strtab and the null one make
// 65279: the largest count whose symbols need no extended table.
TEST(ElfFinalLink, NoExtendedIndicesBelowTheLimit) { extended_index_link(65275, false); }

// A back end without relocate_section: a final link of an input section
// with relocations fails.
TEST(ElfFinalLink, RelocationsWithoutRelocateSectionFail) {
  scratch_dir dir("final-link-norelocate");
  const std::string r1 = clang_object(dir, "r1", r1_source);
  const std::string r2 = clang_object(dir, "r2", r2_source);
  static elf_backend_record bed;
  static obx_target vec;
  // The vector and its back end record are both copied, so clearing the hook leaves the shared
  // AmigaOS vector intact for the other tests. The copied vector must also be pointed at the
  // copied record, or it would still reach the original hook.
  vec = obx_elf32_amigaos_vec;
  bed = *static_cast<const elf_backend_record*>(vec.backend_data);
  bed.relocate_section = nullptr;
  vec.backend_data = &bed;
  LinkClient client(&vec, output_kind::executable);
  client.add_input(r1);
  client.add_input(r2);
  EXPECT_FALSE(client.link(static_table("caller"), dir.path("out"))) << events_text(client);
  // The false result alone could come from an earlier step. The message ties it to the final link
  // and to the invalid operation error.
  EXPECT_NE(events_text(client).find(std::string("client: the final link failed: ") +
                                     obx_errmsg(obx_error_invalid_operation)),
            std::string::npos)
      << events_text(client);
}

// Up to the layout, then the final link called here.
struct prepared_link {
  // Members are destroyed in reverse order, so the client, which works on files in this directory,
  // goes before the directory object does.
  scratch_dir dir{"final-link-prepared"};
  LinkClient client;
  explicit prepared_link(output_kind kind,
                         const obx_target* target = &obx_elf32_amigaos_vec)
      : client(target, kind) {}
  bool prepare(const std::vector<std::string>& sources, const layout& table) {
    // The counter gives each source its own object name, in0, in1 and so on; with one name the
    // second compile would overwrite the first input.
    int k = 0;
    for (const std::string& s : sources)
      client.add_input(clang_object(dir, "in" + std::to_string(k++), s));
    return client.prepare(table, dir.path("out"));
  }
};

TEST(ElfFinalLink, FailedAttributesWriteFailsTheLink) {
  for (const bool has_contents : {true, false}) {
    SCOPED_TRACE(has_contents);
    prepared_link p(output_kind::executable);
    ASSERT_TRUE(p.prepare({a_source}, static_table("entry_point"))) << events_text(p.client);
    obx* output = p.client.output();
    // The section is made directly in the laid-out output, since the table discards the one from
    // the inputs. Without SEC_HAS_CONTENTS it cannot take bytes, which is what makes the write
    // fail in the second round.
    obx_section* attrs = obx_make_section_with_flags(
        output, ".gnu.attributes", has_contents ? SEC_HAS_CONTENTS | SEC_READONLY : SEC_READONLY);
    ASSERT_NE(attrs, nullptr);
    ASSERT_NE(obx_elf_add_obj_attr_int(output, OBJ_ATTR_GNU, 4, 1), nullptr);
    // Attributes of size 0 would leave nothing to write, and the failing round would not test the
    // write.
    ASSERT_NE(obx_elf_obj_attr_size(output), 0u);
    EXPECT_EQ(obx_elf_final_link(output, &p.client.info()), has_contents) << events_text(p.client);
    // The size is right in both rounds, so it is set before the write and does not depend on its
    // success.
    EXPECT_EQ(attrs->size, obx_elf_obj_attr_size(output));
  }
}

TEST(ElfFinalLink, NotAnElfTableReturnsFalseAtOnce) {
  prepared_link p(output_kind::executable, &obx_elf32_big_generic_vec);
  layout table;
  table.sections = {output_section_spec{".data", 0x1000, 0, {section_rule{"*", {".data"}}}}};
  // Only .data is wanted. The assembler also emits an empty .text, and the other names are listed
  // so that nothing else needs a place.
  table.discard = {section_rule{"*",
                                {".note.GNU-stack", ".comment", ".gnu.attributes", ".text", ".bss",
                                 ".rodata", ".sdata", ".sbss"}}};
  p.client.add_input(mc_object(p.dir, "d", ".data\n.long 1\n"));
  ASSERT_TRUE(p.client.prepare(table, p.dir.path("out"))) << events_text(p.client);
  obx* output = p.client.output();
  // The error state outlives the setup calls, so it is cleared here; otherwise the last check
  // could see an older error.
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_elf_final_link(output, &p.client.info()));
  EXPECT_FALSE(obx_elf_gc_common_final_link(output, &p.client.info()));
  // Nothing was laid out or written, and nothing reported.
  EXPECT_FALSE(output->output_begun);
  EXPECT_EQ(obx_get_error(), obx_error_no_error);
}

TEST(ElfFinalLink, GcCommonFinalLinkGivesGotOffsetsThenLinks) {
  prepared_link p(output_kind::executable);
  ASSERT_TRUE(p.prepare({a_source, b_source}, static_table("entry_point")))
      << events_text(p.client);
  obx_link_info& info = p.client.info();
  // The generic lookup returns the base entry. In an ELF table that entry is the root member at
  // the start of elf_link_hash_symbol, so the cast reaches the ELF fields.
  auto* counter = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info.hash, "counter", false, false, false));
  auto* dval = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info.hash, "dval", false, false, false));
  auto* other = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info.hash, "other", false, false, false));
  ASSERT_NE(counter, nullptr);
  ASSERT_NE(dval, nullptr);
  ASSERT_NE(other, nullptr);
  // The counts are set by hand to cover three cases: several references, none, and one. A count
  // above 1 still takes a single GOT entry.
  counter->got.refcount = 2;
  dval->got.refcount = 0;
  other->got.refcount = 1;
  obx* output = p.client.output();
  const elf_backend_record* bed = elf_backend_of(output);
  ASSERT_TRUE(obx_elf_gc_common_final_link(output, &info)) << events_text(p.client);
  EXPECT_TRUE(output->output_begun);
  EXPECT_TRUE(elf_file_data_of(output)->linker_output);
  // A symbol without references gets no entry, and the all-ones offset marks that.
  EXPECT_EQ(dval->got.offset, ~uint64_t{0});
  // Two entries after the header, in walk order.
  std::set<uint64_t> offsets{counter->got.offset, other->got.offset};
  // Which of the two symbols comes first depends on the hash walk, so the offsets are compared as
  // a set. If both had been given the same entry, the set would hold one element and the test
  // would fail. Entries are 4 bytes apart on this 32-bit target.
  EXPECT_EQ(offsets, (std::set<uint64_t>{bed->got_header_size, bed->got_header_size + 4}));
}

// The .dynamic of a shared output, with entries the test puts in the
// spare slots before the final link.
struct dynamic_entries {
  // Tag and value pairs in table order, with the DT_NULL entries kept, because the tests count the
  // spare ones and check which entry is last.
  std::vector<std::pair<uint64_t, uint64_t>> entries;
};

// Decodes the linker-made .dynamic from memory, not from the output file. A missing section or one
// without contents gives an empty list. The walk goes on past the first DT_NULL, so spare entries
// are seen as well.
dynamic_entries read_dynamic(obx* dynobj) {
  dynamic_entries out;
  obx_section* dyn = obx_get_linker_section(dynobj, ".dynamic");
  if (dyn == nullptr || dyn->contents == nullptr) return out;
  const elf_class_info* cls = elf_backend_of(dynobj)->class_info;
  for (uint64_t off = 0; off + cls->dynamic_entry_size <= dyn->size;
       off += cls->dynamic_entry_size) {
    elf_internal_dynamic d{};
    cls->swap_dyn_in(dynobj, dyn->contents + off, &d);
    out.entries.emplace_back(d.d_tag, d.d_val);
  }
  return out;
}

// Replaces the first spare DT_NULL entries by the given ones.
bool put_dynamic(obx* dynobj, const std::vector<std::pair<uint64_t, uint64_t>>& wanted) {
  obx_section* dyn = obx_get_linker_section(dynobj, ".dynamic");
  if (dyn == nullptr || dyn->contents == nullptr) return false;
  const elf_class_info* cls = elf_backend_of(dynobj)->class_info;
  size_t k = 0;
  for (uint64_t off = 0; off + cls->dynamic_entry_size <= dyn->size && k < wanted.size();
       off += cls->dynamic_entry_size) {
    elf_internal_dynamic d{};
    cls->swap_dyn_in(dynobj, dyn->contents + off, &d);
    // Entries already in use are left alone, so the wanted ones fill the spare slots in the order
    // given.
    if (d.d_tag != DT_NULL) continue;
    d.d_tag = wanted[k].first;
    d.d_val = wanted[k].second;
    cls->swap_dyn_out(dynobj, &d, dyn->contents + off);
    ++k;
  }
  // False means there were fewer spare entries than wanted; those that fitted have been written by
  // then.
  return k == wanted.size();
}

// Returns the value of the first entry with this tag, or all ones when there is none. A test can
// therefore check that a tag is absent by comparing with all ones.
uint64_t dynamic_value(const dynamic_entries& d, uint64_t tag) {
  for (const auto& [t, v] : d.entries)
    if (t == tag) return v;
  return ~uint64_t{0};
}

// Nothing here refers to an undefined function; the dynamic case adds that symbol to the link hash
// table itself. exported serves as the termination function.
constexpr char undef_init_source[] = R"(int exported(int x) { return x + 1; }
int data_word = 7;
)";

// The layout for shared objects. The tests rely on two things in it: .hash sits at 0x200, the
// value expected for DT_HASH, and there is no .init_array or .fini_array, so one test can add an
// empty .init_array and another can count on .fini_array being absent.
layout shared_table() {
  layout table;
  table.sections = {
      output_section_spec{".hash", 0x200, 0, {section_rule{"*", {".hash"}}}},
      output_section_spec{".dynsym", std::nullopt, 0, {section_rule{"*", {".dynsym"}}}},
      output_section_spec{".dynstr", std::nullopt, 0, {section_rule{"*", {".dynstr"}}}},
      output_section_spec{".text", 0x1000, 0, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{".dynamic", 0x2000, 0, {section_rule{"*", {".dynamic"}}}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data", ".sdata"}}}},
      output_section_spec{".got", std::nullopt, 0, {section_rule{"*", {".got", ".got.plt"}}}},
      output_section_spec{
          ".bss", std::nullopt, 0, {section_rule{"*", {".bss", ".sbss", "COMMON"}}}},
  };
  table.discard = {section_rule{
      "*",
      {".note.GNU-stack", ".comment", ".gnu.attributes", ".rela.*", ".plt", ".dynbss", ".interp"}}};
  return table;
}

size_t null_entries(const dynamic_entries& d) {
  return static_cast<size_t>(std::count_if(d.entries.begin(), d.entries.end(),
                                           [](const auto& e) { return e.first == DT_NULL; }));
}

// A shared link whose .dynamic gets DT_INIT (an undefined function),
// DT_FINI (a defined one), DT_INIT_ARRAYSZ (an empty .init_array),
// DT_HASH and DT_TEXTREL in its spare entries, all but nulls_left of them, and whose
// .rela.dyn holds two relative relocations and one other.
struct dynamic_case {
  // before is read once the test's entries are in place but ahead of the final link, so the two
  // lists differ only by what the link rewrote.
  dynamic_entries before;
  dynamic_entries after;
  std::string events;
  obx_vma fini_address = 0;
};

// Returns void because the fatal assertions need it. They leave only this function, so each caller
// has to check HasFatalFailure before it reads out, which may be half filled.
void run_dynamic_case(size_t nulls_left, dynamic_case* out) {
  prepared_link p(output_kind::shared);
  // Both settings must come before prepare, where .dynamic gets its size; the spare entries cannot
  // be added afterwards.
  p.client.size_dynamic(true);
  p.client.info().spare_dynamic_tags = 8;
  ASSERT_TRUE(p.prepare({undef_init_source}, shared_table())) << events_text(p.client);
  obx_link_info& info = p.client.info();
  info.combine_relocs = 1;
  obx* output = p.client.output();
  elf_link_hash_table* htab = elf_hash_table(&info);
  ASSERT_NE(htab, nullptr);
  ASSERT_TRUE(htab->dynamic_sections_created);
  obx* dynobj = htab->dynamic_object;
  ASSERT_NE(dynobj, nullptr);

  // No input mentions this name, so the lookup has to create the entry, and its kind is then set
  // by hand. The link can find the symbol but no definition, and so has no address to put into
  // DT_INIT.
  auto* undef = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info.hash, "undefined_init", true, true, false));
  ASSERT_NE(undef, nullptr);
  undef->root.kind = obx_link_hash_undefined;
  info.init_symbol_name = "undefined_init";
  info.fini_symbol_name = "exported";
  obx_link_hash_symbol* exported = obx_link_hash_lookup(info.hash, "exported", false, false, false);
  ASSERT_NE(exported, nullptr);
  // The usual address sum: start of the output section, place of the input's piece in it, value
  // within that piece. With .text at 0x1000 and exported first in the only input, this is 0x1000.
  out->fini_address = exported->def_section->output_section->vma +
                      exported->def_section->output_offset + exported->def_value;
  // Created without flags and left at size 0, which is what brings on the warning about an empty
  // .init_array.
  ASSERT_NE(obx_make_section_with_flags(output, ".init_array", SEC_NO_FLAGS), nullptr);

  // The dynamic relocations: a piece of the dynamic object in the
  // output's .rela.dyn, relative ones after another.
  obx_section* rela_out =
      obx_make_section_with_flags(output, ".rela.dyn", SEC_HAS_CONTENTS | SEC_READONLY);
  ASSERT_NE(rela_out, nullptr);
  // The section is made after the layout, so the test does that step for it: an output section is
  // its own output section, with offset 0.
  rela_out->output_section = rela_out;
  rela_out->alignment_power = 2;
  obx_section* piece = obx_make_section_anyway_with_flags(
      dynobj, ".rela.dyn", SEC_HAS_CONTENTS | SEC_READONLY | SEC_IN_MEMORY | SEC_LINKER_CREATED);
  ASSERT_NE(piece, nullptr);
  const elf_class_info* cls = elf_backend_of(output)->class_info;
  piece->size = 3 * cls->rela_size;
  piece->contents = static_cast<uint8_t*>(obx_zalloc(dynobj, piece->size));
  // Each entry is offset, info and addend, where info holds the symbol index above the low 8 bits
  // and the type in them. Type 22 is R_PPC_RELATIVE, with symbol 0. The first entry, type 1
  // against symbol 1, is put ahead of the relative ones on purpose: sorting has to move it behind
  // them.
  const elf_internal_reloc relocs[3] = {
      {0x3000, (1 << 8) | 1, 0}, {0x3004, 22, 0x10}, {0x3008, 22, 0x20}};
  for (int k = 0; k < 3; ++k)
    cls->swap_reloca_out(output, &relocs[k], piece->contents + k * cls->rela_size);
  piece->output_section = rela_out;
  piece->output_offset = 0;
  // As the mapping does: the output section takes the piece's ELF type.
  elf_section_info_of(piece)->header.sh_type = SHT_RELA;
  output->target->init_private_section_data(dynobj, piece, output, rela_out, &info);
  elf_section_info_of(rela_out)->header.sh_type = SHT_RELA;
  rela_out->size = piece->size;
  // The link order ties the piece to the output section. The final link works through these
  // orders, so without one the three relocations would not belong to .rela.dyn.
  obx_link_order* lo = obx_new_link_order(output, rela_out);
  ASSERT_NE(lo, nullptr);
  lo->kind = obx_indirect_link_order;
  lo->offset = 0;
  lo->size = piece->size;
  lo->section = piece;

  const size_t nulls = null_entries(read_dynamic(dynobj));
  ASSERT_GE(nulls, 5 + nulls_left);
  info.warn_textrel_in_shared = 1;
  // The starting values make a rewrite visible: 0x1234 should survive, 0x99 should become 0, and
  // the zero for DT_HASH should become an address. DT_DEBUG then uses up the remaining slots: with
  // 9 spare entries and nulls_left 2, seven are written, five of these and two fillers.
  std::vector<std::pair<uint64_t, uint64_t>> wanted = {
      {DT_INIT, 0x1234}, {DT_FINI, 0}, {DT_INIT_ARRAYSZ, 0x99}, {DT_HASH, 0}, {DT_TEXTREL, 0}};
  while (wanted.size() < nulls - nulls_left) wanted.emplace_back(DT_DEBUG, 0);
  ASSERT_TRUE(put_dynamic(dynobj, wanted));
  out->before = read_dynamic(dynobj);

  ASSERT_TRUE(obx_elf_final_link(output, &info)) << events_text(p.client);
  out->after = read_dynamic(dynobj);
  out->events = events_text(p.client);
  // The relative relocations come first.
  elf_internal_reloc first{};
  cls->swap_reloca_in(output, piece->contents, &first);
  EXPECT_EQ(first.r_info & 0xff, 22u);
  EXPECT_EQ(elf_section_info_of(rela_out)->header.sh_type, SHT_RELA);
}

TEST(ElfFinalLink, DynamicRewrite) {
  dynamic_case c;
  run_dynamic_case(2, &c);
  if (HasFatalFailure()) return;
  // The init symbol is undefined, so the entry keeps the value it had.
  EXPECT_EQ(dynamic_value(c.after, DT_INIT), 0x1234u);
  EXPECT_EQ(dynamic_value(c.after, DT_FINI), c.fini_address);
  EXPECT_EQ(dynamic_value(c.after, DT_INIT_ARRAYSZ), 0u);
  EXPECT_EQ(dynamic_value(c.after, DT_HASH), 0x200u);
  EXPECT_NE(c.events.find("warning: .init_array section has zero size"), std::string::npos)
      << c.events;
  EXPECT_NE(c.events.find("warning: creating a DT_TEXTREL in a shared object."), std::string::npos)
      << c.events;
  // The first of two spare entries counts the relative relocations; the
  // last stays the end.
  EXPECT_EQ(dynamic_value(c.after, DT_RELACOUNT), 2u);
  EXPECT_EQ(null_entries(c.after), 1u);
  EXPECT_EQ(c.after.entries.back().first, DT_NULL);
  // The count goes into an existing spare slot, so the table does not grow.
  EXPECT_EQ(c.after.entries.size(), c.before.entries.size());
}

// With a single DT_NULL left, storing the relocation count there would leave the table without an
// end mark, so the count has to be left out.
TEST(ElfFinalLink, DynamicRewriteKeepsTheOnlyNull) {
  dynamic_case c;
  run_dynamic_case(1, &c);
  if (HasFatalFailure()) return;
  EXPECT_EQ(dynamic_value(c.after, DT_RELACOUNT), ~uint64_t{0});
  EXPECT_EQ(null_entries(c.after), 1u);
  EXPECT_EQ(c.after.entries.back().first, DT_NULL);
}

TEST(ElfFinalLink, DynamicRewriteMissingSectionFails) {
  prepared_link p(output_kind::shared);
  p.client.size_dynamic(true);
  p.client.info().spare_dynamic_tags = 2;
  const layout table = shared_table();
  ASSERT_TRUE(p.prepare({undef_init_source}, table)) << events_text(p.client);
  obx_link_info& info = p.client.info();
  obx* dynobj = elf_hash_table(&info)->dynamic_object;
  ASSERT_NE(dynobj, nullptr);
  // DT_FINI_ARRAY takes its value from an output section that this layout does not have. Two spare
  // entries are enough: one for this tag and one to end the table.
  ASSERT_TRUE(put_dynamic(dynobj, {{DT_FINI_ARRAY, 0}}));
  EXPECT_FALSE(obx_elf_final_link(p.client.output(), &info));
  EXPECT_NE(events_text(p.client).find("could not find output section .fini_array"),
            std::string::npos)
      << events_text(p.client);
}

}  // namespace
