// Section garbage collection. The inputs are clang objects built with one
// section per function and per variable, and yaml2obj objects for groups,
// notes and symbol tables that clang never writes; they are linked with
// the AmigaOS vector up to the layout. ld.lld
// --gc-sections --print-gc-sections linking the same inputs with the same
// script is the oracle for which allocated sections go: it lists empty
// sections too and keeps every non-allocated one, so those are left out of
// the comparison and checked on their own.
#include "obx/link/elf-gc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/link.h"
#include "obx/link/eh-frame.h"
#include "obx/link/elf-link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;
using obx_testing::scratch_dir;

using removed_set = std::set<std::pair<std::string, std::string>>;

// Writes the source to the scratch directory, runs clang on it for big-endian 32-bit PowerPC and
// returns the object's path. The language string serves twice, as the file's extension and to
// choose between clang and clang++, so "cc" gives a C++ compile. Passing flags replaces the
// default, so a caller that adds -g and still wants unwind tables has to name both.
std::string compile(const scratch_dir& dir, const std::string& name, const std::string& source,
                    const std::string& flags = "-fasynchronous-unwind-tables",
                    const std::string& language = "c") {
  const std::string src = dir.file(name + "." + language, source);
  const std::string obj = dir.path(name + ".o");
  // One section per function and per variable lets the collector drop a single function. At the
  // default of one .text per object, main would keep everything beside it.
  const auto r = run_tool(llvm_tool(language == "c" ? "clang" : "clang++") +
                          " --target=powerpc-unknown-linux-gnu -fno-pic -fno-pie -O1"
                          " -ffunction-sections -fdata-sections " +
                          flags + " -c " + src + " -o " + obj);
  // A fatal assertion cannot be used in a function that returns a value, so a failed compile is
  // recorded here and the path is returned regardless; the link that follows then fails too.
  EXPECT_EQ(r.status, 0) << r.err;
  return obj;
}

// Unlike compile, takes the object's full file name, extension included, and puts the YAML beside
// it as name.yaml. The YAML is printed on failure because some callers build it from pieces.
std::string make_object(const scratch_dir& dir, const std::string& name, const std::string& yaml) {
  const std::string src = dir.file(name + ".yaml", yaml);
  const std::string obj = dir.path(name);
  const auto r = run_tool(llvm_tool("yaml2obj") + " " + src + " -o " + obj);
  EXPECT_EQ(r.status, 0) << r.err << yaml;
  return obj;
}

const obx_target* gc_vec() { return &obx_elf32_amigaos_vec; }

// The script that both linkers follow. main is the entry and thereby the root from which the
// tests' code is reached. mysec has an output section of its own, so that __start_mysec has a
// section to name. A section matched by no rule here, such as .debug_info, is still subject to
// collection.
link_client::layout gc_layout() {
  link_client::layout t;
  t.sections.push_back(
      {.name = ".text", .address = 0x10000, .rules = {{.sections = {".text", ".text.*"}}}});
  t.sections.push_back({.name = ".data", .rules = {{.sections = {".data", ".data.*"}}}});
  t.sections.push_back({.name = "mysec", .rules = {{.sections = {"mysec"}}}});
  t.sections.push_back({.name = ".note", .rules = {{.sections = {".note.*"}}}});
  // keep makes the section itself stay. The entries inside it are still dropped one by one with
  // the functions they describe.
  t.sections.push_back({.name = ".eh_frame", .rules = {{.sections = {".eh_frame"}, .keep = true}}});
  t.entry = "main";
  return t;
}

// The client's "Removing unused section" lines as (file, section).
removed_set client_removed(const LinkClient& client) {
  // Each message is cut at its fixed parts: "error_handler: Removing unused section '.text.f' in
  // file 'a.o'" gives {"a.o", ".text.f"}. The file comes first in the pair, to match what
  // lld_removed builds.
  removed_set out;
  const std::string head = "error_handler: Removing unused section '";
  for (const std::string& e : client.events()) {
    // Searching backwards from position 0 can match just the start of the string, so this is a
    // prefix test.
    if (e.rfind(head, 0) != 0) continue;
    const size_t name_end = e.find("' in file '", head.size());
    if (name_end == std::string::npos || e.back() != '\'') continue;
    const std::string section = e.substr(head.size(), name_end - head.size());
    const size_t file_at = name_end + std::strlen("' in file '");
    // The length leaves out one character, the closing quote that the test above made sure of.
    out.insert({e.substr(file_at, e.size() - 1 - file_at), section});
  }
  return out;
}

// Finds a section by input and name, or gives null when either is missing. When several sections
// share a name, the first in the input's list is returned, so this cannot tell the groups of one
// object apart. The section stays the property of its input.
obx_section* section_of(const LinkClient& client, const std::string& file,
                        const std::string& name) {
  obx* in = client.input(file);
  if (in == nullptr) return nullptr;
  for (obx_section* s = in->sections; s != nullptr; s = s->next)
    if (name == s->name) return s;
  return nullptr;
}

// Goes by the type in the ELF section header rather than by name, so it needs a section that was
// read from an ELF input.
bool is_group_section(const obx_section* s) {
  return elf_section_info_of(s)->header.sh_type == SHT_GROUP;
}

// The allocated, non-empty sections ld.lld removes.
removed_set lld_removed(const LinkClient& client, const link_client::layout& table,
                        const scratch_dir& dir, const std::string& extra = "") {
  // The script comes from the same layout the client used, so both linkers start from the same
  // roots and rules. The linked file stays in the directory as lld.out, which the call-frame test
  // reads afterwards. extra is appended to the command as it stands and has to begin with a space.
  const std::string script = dir.file("gc.ld", client.lld_script(table));
  const auto r =
      run_tool(client.lld_command(script, dir.path("lld.out")) + " --print-gc-sections" + extra);
  EXPECT_EQ(r.status, 0) << r.err;
  removed_set out;
  // Both streams are searched, so it does not matter which one the tool prints its list to.
  std::istringstream lines(r.out + r.err);
  const std::string head = "removing unused section ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) != 0) continue;
    // The last ":(" splits the line, so one inside a path does no harm. For "removing unused
    // section a.o:(.text.f)" the head is 24 characters and open is 27: the file is the 3
    // characters from 24, and the section the 37 - 27 - 3 = 7 characters from 29.
    const size_t open = line.rfind(":(");
    if (open == std::string::npos || line.back() != ')') continue;
    const std::string file = line.substr(head.size(), open - head.size());
    const std::string section = line.substr(open + 2, line.size() - open - 3);
    // The section is looked up in the client's input to learn its size, which the printed line
    // lacks. A name the client does not know is a test failure, since the two linkers should see
    // the same sections.
    const obx_section* s = section_of(client, file, section);
    EXPECT_NE(s, nullptr) << line;
    if (s != nullptr && s->size != 0) out.insert({file, section});
  }
  return out;
}

// The client's removals that ld.lld can see: allocated sections, group
// sections left out (ld.lld drops those when it reads the input).
removed_set allocated(const LinkClient& client, const removed_set& removed) {
  // A removal whose section cannot be found again is dropped from the result without a failure,
  // unlike in lld_removed.
  removed_set out;
  for (const auto& [file, section] : removed) {
    const obx_section* s = section_of(client, file, section);
    if (s != nullptr && (s->flags & SEC_ALLOC) != 0 && !is_group_section(s))
      out.insert({file, section});
  }
  return out;
}

// A missing section fails the test and then counts as not excluded. Without that check a misspelt
// name would let an EXPECT_FALSE on the result pass.
bool excluded(const LinkClient& client, const std::string& file, const std::string& name) {
  const obx_section* s = section_of(client, file, name);
  EXPECT_NE(s, nullptr) << file << " " << name;
  return s != nullptr && (s->flags & SEC_EXCLUDE) != 0;
}

// unused_var is used by unused_fn alone, so both go or stay together. in_mysec is not referred to
// by its own name; the one thing that holds its section is main's use of __start_mysec, a symbol
// no input defines.
const char* const gc_source = R"(int used_var = 1;
int unused_var = 2;
__attribute__((section("mysec"))) int in_mysec = 3;
extern int __start_mysec[];
int unused_fn(void) { return unused_var; }
int main(void) { return used_var + __start_mysec[0]; }
)";

// Comes first in the link: its mysec is passed over by the first walk of
// the roots before main's reference to __start_mysec keeps it.
const char* const other_source = R"(__attribute__((section("mysec"))) int other_mysec = 4;
int other_fn(void) { return 5; }
)";

// Nothing in the other two sources refers to dead_fn, so this input ends up with no kept section.
const char* const dead_source = "int dead_fn(void) { return 6; }\n";

// The three-input link that several tests share, ready for prepare. dir is declared before client
// and is therefore destroyed after it, so the input files outlive the client that opened them.
struct gc_link {
  scratch_dir dir;
  std::string other, gc, dead;
  LinkClient client{gc_vec(), output_kind::executable};

  gc_link() {
    // The debugging sections of this input are needed to check that they stay when another section
    // of the same input, here mysec, is kept.
    other = compile(dir, "other", other_source, "-fasynchronous-unwind-tables -g");
    gc = compile(dir, "gc", gc_source);
    // Without unwind tables the object brings no .eh_frame, so none of its sections falls under
    // the layout's keep rule. The debugging sections then have nothing in the input to stay for.
    dead =
        compile(dir, "dead", dead_source, "-fno-asynchronous-unwind-tables -fno-unwind-tables -g");
    client.info().gc_sections_on = 1;
    client.info().print_removed_sections = 1;
    // The order of this list is the link order, and other has to come first for its mysec to be
    // visited before the reference in gc.
    for (const std::string& in : {other, gc, dead}) client.add_input(in);
  }
};

// The two sets are compared for equality, so a section removed too many and one removed too few
// both fail. The named checks that follow make sure the sets hold what the sources were written to
// lose, since two empty sets would be equal as well.
TEST(GcSections, RemovesWhatLldRemoves) {
  gc_link l;
  ASSERT_TRUE(l.client.prepare(gc_layout(), l.dir.path("out")))
      << testing::PrintToString(l.client.events());
  const removed_set ours = client_removed(l.client);
  EXPECT_EQ(allocated(l.client, ours), lld_removed(l.client, gc_layout(), l.dir));
  EXPECT_TRUE(ours.count({l.gc, ".text.unused_fn"}));
  EXPECT_TRUE(ours.count({l.gc, ".data.unused_var"}));
  EXPECT_TRUE(ours.count({l.other, ".text.other_fn"}));
  EXPECT_FALSE(ours.count({l.gc, ".text.main"}));

  // __start_mysec keeps the section of that name in every input.
  EXPECT_FALSE(excluded(l.client, l.gc, "mysec"));
  EXPECT_FALSE(excluded(l.client, l.other, "mysec"));

  // An empty section goes without a word.
  EXPECT_TRUE(excluded(l.client, l.gc, ".text"));
  // The section is empty because each function was compiled into a section of its own.
  EXPECT_FALSE(ours.count({l.gc, ".text"}));

  // An input with a kept section keeps its debugging sections; one with
  // none loses them too.
  EXPECT_FALSE(excluded(l.client, l.other, ".debug_info"));
  EXPECT_FALSE(excluded(l.client, l.other, ".debug_abbrev"));
  EXPECT_FALSE(excluded(l.client, l.other, ".comment"));
  EXPECT_TRUE(excluded(l.client, l.dead, ".debug_info"));
  EXPECT_TRUE(excluded(l.client, l.dead, ".text.dead_fn"));
  // Debugging sections are not allocated, so the comparison with ld.lld leaves them out and this
  // is the check that their removal is reported.
  EXPECT_TRUE(ours.count({l.dead, ".debug_info"}));
  EXPECT_FALSE(l.client.failed());
}

// The client's keep list is matched on the ld.lld side by -u, which makes the symbol a root there
// too. Keeping unused_fn has to bring unused_var along, which shows that the new root is followed
// through its relocations and not merely spared.
TEST(GcSections, KeepListIsARoot) {
  gc_link l;
  l.client.keep("unused_fn");
  ASSERT_TRUE(l.client.prepare(gc_layout(), l.dir.path("out")))
      << testing::PrintToString(l.client.events());
  const removed_set ours = client_removed(l.client);
  EXPECT_EQ(allocated(l.client, ours), lld_removed(l.client, gc_layout(), l.dir, " -u unused_fn"));
  EXPECT_FALSE(excluded(l.client, l.gc, ".text.unused_fn"));
  EXPECT_FALSE(excluded(l.client, l.gc, ".data.unused_var"));
}

// Counts the CIEs and FDEs that stay in the inputs' .eh_frame sections.
std::pair<int, int> kept_entries(const LinkClient& client) {
  int cies = 0, fdes = 0;
  for (obx* in : client.inputs()) {
    for (obx_section* s = in->sections; s != nullptr; s = s->next) {
      // sec_info carries no type of its own, so the kind has to be tested before the cast below.
      if (s->info_kind != 3) continue;
      const auto* info =
          static_cast<const eh_frame_section_info*>(elf_section_info_of(s)->sec_info);
      // A section with no parsed entries has a null info, which ends the loop before the first
      // round.
      for (uint32_t k = 0; info != nullptr && k < info->count; ++k) {
        const eh_frame_entry& e = info->entries[k];
        // An entry of four bytes is a bare length word, the terminator of the section, and is
        // neither a CIE nor an FDE. lld_entries passes over the terminator in the same way, so
        // that the counts can be compared.
        if (e.removed || e.size == 4) continue;
        (e.is_cie ? cies : fdes)++;
      }
    }
  }
  return {cies, fdes};
}

// Counts the CIEs and FDEs of a linked file from the text dump, as the counterpart of
// kept_entries, which counts them in the inputs before anything is written.
std::pair<int, int> lld_entries(const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-dwarfdump") + " --eh-frame " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  // When the heading is missing, find gives npos, min turns that into the length of the text and
  // substr gives an empty string. Both counts then stay 0, where substr(npos) would throw.
  int cies = 0, fdes = 0;
  // Only what follows the .eh_frame heading: .debug_frame comes first.
  std::istringstream lines(r.out.substr(std::min(r.out.size(), r.out.find(".eh_frame contents:"))));
  for (std::string line; std::getline(lines, line);) {
    // The search is for capitals after a space, so the "cie=" in the line of an FDE does not count
    // as a CIE.
    if (line.find(" CIE") != std::string::npos && line.find("ZERO terminator") == std::string::npos)
      ++cies;
    if (line.find(" FDE cie=") != std::string::npos) ++fdes;
  }
  return {cies, fdes};
}

// lld_removed is called for its side effect, the file lld.out; the set it returns is not needed
// here.
TEST(GcSections, FdesOfRemovedFunctionsGo) {
  gc_link l;
  ASSERT_TRUE(l.client.prepare(gc_layout(), l.dir.path("out")))
      << testing::PrintToString(l.client.events());
  (void)lld_removed(l.client, gc_layout(), l.dir);
  const std::pair<int, int> lld = lld_entries(l.dir.path("lld.out"));
  // One FDE is left, that of main: other_fn and unused_fn are collected and dead_fn was compiled
  // without unwind tables. The fixed numbers guard against both counts being wrong in the same
  // way, such as 0 and 0.
  EXPECT_EQ(lld, (std::pair<int, int>{1, 1}));
  EXPECT_EQ(kept_entries(l.client), lld);
}

// twice is a COMDAT function of both inputs; the second copy is discarded
// when its group is offered to the link, and its FDE with it.
TEST(GcSections, FdesOfDiscardedComdatCopiesGo) {
  scratch_dir dir;
  // noinline keeps the calls in place at -O1, so each object has to carry its own copy of twice.
  const std::string twice = "__attribute__((noinline)) inline int twice(int x) { return 2 * x; }\n";
  const std::string a = compile(dir, "ca",
                                twice +
                                    "int fb(int x);\nint fa(int x) { return twice(x); }\n"
                                    "int main() { return fa(1) + fb(2); }\n",
                                "-fasynchronous-unwind-tables", "cc");
  const std::string b = compile(dir, "cb", twice + "int fb(int x) { return twice(x) + 1; }\n",
                                "-fasynchronous-unwind-tables", "cc");
  // Garbage collection is not switched on for this link, so whatever disappears does so through
  // the discarded group.
  LinkClient client(gc_vec(), output_kind::executable);
  client.add_input(a);
  client.add_input(b);
  ASSERT_TRUE(client.prepare(gc_layout(), dir.path("out")))
      << testing::PrintToString(client.events());
  const std::string script = dir.file("c.ld", client.lld_script(gc_layout()));
  const auto r = run_tool(client.lld_command(script, dir.path("lld.out")));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::pair<int, int> lld = lld_entries(dir.path("lld.out"));
  // The first object has FDEs for twice, fa and main, the second for twice and fb. Of these five,
  // the second copy of twice goes and four remain. The CIEs of the two objects come down to one.
  EXPECT_EQ(lld, (std::pair<int, int>{1, 4}));
  EXPECT_EQ(kept_entries(client), lld);
}

// Groups and notes. G1's first member is unreachable and its second is
// reached from main: the whole group stays. G2 has no reachable member;
// G3 holds a note that nothing reaches.
const char* const groups_yaml = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text.main
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: '480000014e800020'
  - Name: .rela.text.main
    Type: SHT_RELA
    Info: .text.main
    Relocations:
      - { Offset: 0, Symbol: g1_fn, Type: R_PPC_REL24 }
  - Name: '.group (1)'
    Type: SHT_GROUP
    Info: g1_fn
    Members:
      - SectionOrType: GRP_COMDAT
      - SectionOrType: .data.g1
      - SectionOrType: .text.g1
  - Name: .data.g1
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE, SHF_GROUP ]
    AddressAlign: 4
    Content: '00000001'
  - Name: .text.g1
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR, SHF_GROUP ]
    AddressAlign: 4
    Content: '4e800020'
  - Name: '.group (2)'
    Type: SHT_GROUP
    Info: g2_fn
    Members:
      - SectionOrType: GRP_COMDAT
      - SectionOrType: .text.g2a
      - SectionOrType: .text.g2b
  - Name: .text.g2a
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR, SHF_GROUP ]
    AddressAlign: 4
    Content: '4e800020'
  - Name: .text.g2b
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR, SHF_GROUP ]
    AddressAlign: 4
    Content: '4e800020'
  - Name: '.group (3)'
    Type: SHT_GROUP
    Info: g3_note
    Members:
      - SectionOrType: GRP_COMDAT
      - SectionOrType: .note.in
  - Name: .note.in
    Type: SHT_NOTE
    Flags: [ SHF_ALLOC, SHF_GROUP ]
    AddressAlign: 4
    Content: '000000040000000000000001414d4900'
  - Name: .note.out
    Type: SHT_NOTE
    Flags: [ SHF_ALLOC ]
    AddressAlign: 4
    Content: '000000040000000000000001414d4900'
Symbols:
  - { Name: main, Section: .text.main, Binding: STB_GLOBAL, Type: STT_FUNC }
  - { Name: g1_fn, Section: .text.g1, Binding: STB_WEAK, Type: STT_FUNC }
  - { Name: g2_fn, Section: .text.g2a, Binding: STB_WEAK, Type: STT_FUNC }
  - { Name: g3_note, Section: .note.in, Binding: STB_WEAK }
)";

TEST(GcSections, GroupsAndNotes) {
  scratch_dir dir;
  const std::string groups = make_object(dir, "groups.o", groups_yaml);
  LinkClient client(gc_vec(), output_kind::executable);
  client.info().gc_sections_on = 1;
  client.info().print_removed_sections = 1;
  client.add_input(groups);
  ASSERT_TRUE(client.prepare(gc_layout(), dir.path("out")))
      << testing::PrintToString(client.events());
  const removed_set ours = client_removed(client);
  // This comparison covers the members alone, because allocated leaves the group sections out.
  // Their marks are checked separately below.
  EXPECT_EQ(allocated(client, ours), lld_removed(client, gc_layout(), dir));

  // One reachable member keeps the group, its section included. A group
  // section is excluded from the start (the reader makes it so); its mark
  // tells whether the collector kept it.
  obx* in = client.input("groups.o");
  // The groups are gathered in section order and told apart by position. yaml2obj drops the " (1)"
  // endings from the names, so all three are called .group and section_of would find just the
  // first.
  std::vector<const obx_section*> group_sections;
  for (obx_section* s = in->sections; s != nullptr; s = s->next)
    if (is_group_section(s)) group_sections.push_back(s);
  // Fatal, because the checks below index the vector.
  ASSERT_EQ(group_sections.size(), 3u);
  EXPECT_TRUE(group_sections[0]->gc_mark);
  EXPECT_FALSE(excluded(client, groups, ".data.g1"));
  EXPECT_FALSE(excluded(client, groups, ".text.g1"));
  // A group whose members nothing reaches goes whole.
  EXPECT_FALSE(group_sections[1]->gc_mark);
  EXPECT_TRUE(excluded(client, groups, ".text.g2a"));
  EXPECT_TRUE(excluded(client, groups, ".text.g2b"));
  // A note is a root outside a group only.
  EXPECT_FALSE(excluded(client, groups, ".note.out"));
  // Being a note does not help .note.in: inside a group it needs a reference like any other
  // section, and nothing refers to g3_note.
  EXPECT_TRUE(excluded(client, groups, ".note.in"));
  EXPECT_FALSE(group_sections[2]->gc_mark);
}

// With a generic vector the option is ignored and the link goes on. The layout names no entry and
// nothing refers to .text.a, so a collector that did run would have no reason to keep it.
TEST(GcSections, GenericVectorsOnlyWarn) {
  scratch_dir dir;
  const std::string obj = make_object(dir, "plain.o", R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_NONE
Sections:
  - Name: .text.a
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: '00000000'
)");
  LinkClient client(&obx_elf32_big_generic_vec, output_kind::executable);
  client.info().gc_sections_on = 1;
  client.add_input(obj);
  link_client::layout t;
  t.sections.push_back({.name = ".text", .address = 0x1000, .rules = {{.sections = {".text.*"}}}});
  ASSERT_TRUE(client.prepare(t, dir.path("out"))) << testing::PrintToString(client.events());
  // Exactly one warning is expected.
  EXPECT_EQ(std::count(client.events().begin(), client.events().end(),
                       "error_handler: Warning: gc-sections option ignored"),
            1);
  EXPECT_FALSE(excluded(client, obj, ".text.a"));
}

// Symbol tables clang never writes: late is a local-binding symbol past
// the first global, which adding passes over; early a global-binding one
// below it, which every pass takes for the local symbol of its index.
std::string symbols_yaml(const std::string& target) {
  // The target is the name of the symbol that main's relocation refers to. Info: 2 makes index 2
  // the first global of the table, so the indexes are 0 for the null symbol, 1 early, 2 main, 3
  // late and 4 g_fn. Link symbols are numbered from the first global: main is 0, late 1 and g_fn
  // 2.
  return R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text.main
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: '4e800020'
  - Name: .rela.text.main
    Type: SHT_RELA
    Info: .text.main
    Relocations:
      - { Offset: 0, Symbol: )" +
         target + R"(, Type: R_PPC_ADDR32 }
  - Name: .text.f
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: '4e800020'
  - Name: .text.g
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: '4e800020'
  - Name: .symtab
    Type: SHT_SYMTAB
    Info: 2
Symbols:
  - { Name: early, Section: .text.f, Binding: STB_GLOBAL }
  - { Name: main, Section: .text.main, Binding: STB_GLOBAL }
  - { Name: late, Section: .text.f }
  - { Name: g_fn, Section: .text.g, Binding: STB_GLOBAL, Value: 0 }
)";
}

// No link symbol is made for late, so the relocation leads to an empty entry. Marking has to stop
// with an error there rather than follow a null pointer.
TEST(GcSections, LateLocalFailsWithAReport) {
  scratch_dir dir;
  LinkClient client(gc_vec(), output_kind::executable);
  client.info().gc_sections_on = 1;
  client.add_input(make_object(dir, "late.o", symbols_yaml("late")));
  // Cleared first, so that the code checked below can come from this link alone.
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(client.prepare(gc_layout(), dir.path("out")));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  // The number is the relocation's info word: symbol index 3 shifted left by 8, plus type 1 for
  // R_PPC_ADDR32, gives 0x301.
  const std::string expected = "error_handler: error: " + dir.path("late.o") +
                               " contains a reloc (0x0000000000000301) for section .text.main "
                               "that references a non-existent global symbol";
  EXPECT_EQ(std::count(client.events().begin(), client.events().end(), expected), 1)
      << testing::PrintToString(client.events());
}

// Index 1 lies below the first global, so the binding of early is disregarded and its section is
// found through the symbol's own section index. That .text.g goes shows that the collector did run
// and that .text.f was kept by the relocation.
TEST(GcSections, EarlyGlobalIsTakenAsLocal) {
  scratch_dir dir;
  LinkClient client(gc_vec(), output_kind::executable);
  client.info().gc_sections_on = 1;
  const std::string obj = make_object(dir, "early.o", symbols_yaml("early"));
  client.add_input(obj);
  ASSERT_TRUE(client.prepare(gc_layout(), dir.path("out")))
      << testing::PrintToString(client.events());
  EXPECT_FALSE(excluded(client, obj, ".text.f"));
  EXPECT_TRUE(excluded(client, obj, ".text.g"));
}

// Virtual tables: main uses vt_child, whose four entries point at f0 to f3.
// Entry 1 is used through the child and entry 2 through its parent.
const char* const vtable_yaml = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text.main
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: '00000000'
  - Name: .rela.text.main
    Type: SHT_RELA
    Info: .text.main
    Relocations:
      - { Offset: 0, Symbol: vt_child, Type: R_PPC_ADDR32 }
  - { Name: .text.f0, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ], Content: '4e800020' }
  - { Name: .text.f1, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ], Content: '4e800020' }
  - { Name: .text.f2, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ], Content: '4e800020' }
  - { Name: .text.f3, Type: SHT_PROGBITS, Flags: [ SHF_ALLOC, SHF_EXECINSTR ], Content: '4e800020' }
  - Name: .data.vt_child
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 16
  - Name: .rela.data.vt_child
    Type: SHT_RELA
    Info: .data.vt_child
    Relocations:
      - { Offset: 0, Symbol: f0, Type: R_PPC_ADDR32 }
      - { Offset: 4, Symbol: f1, Type: R_PPC_ADDR32 }
      - { Offset: 8, Symbol: f2, Type: R_PPC_ADDR32 }
      - { Offset: 12, Symbol: f3, Type: R_PPC_ADDR32 }
  - Name: .data.vt_parent
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 16
Symbols:
  - { Name: main, Section: .text.main, Binding: STB_GLOBAL, Type: STT_FUNC }
  - { Name: f0, Section: .text.f0, Binding: STB_GLOBAL, Type: STT_FUNC }
  - { Name: f1, Section: .text.f1, Binding: STB_GLOBAL, Type: STT_FUNC }
  - { Name: f2, Section: .text.f2, Binding: STB_GLOBAL, Type: STT_FUNC }
  - { Name: f3, Section: .text.f3, Binding: STB_GLOBAL, Type: STT_FUNC }
  - { Name: vt_child, Section: .data.vt_child, Binding: STB_GLOBAL, Type: STT_OBJECT, Size: 16 }
  - { Name: vt_parent, Section: .data.vt_parent, Binding: STB_GLOBAL, Type: STT_OBJECT, Size: 16 }
)";

// Chooses what add_symbols_and_vtables records. It is a variable of the file because that function
// is called through the target vector, whose signature has no room for another argument. It has to
// be set before prepare.
bool record_inheritance = true;

// Looks a symbol up without creating it and gives null when the link has none of that name. The
// cast relies on root being the first member of the ELF symbol.
elf_link_hash_symbol* link_symbol(obx_link_info* info, const char* name) {
  return reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info->hash, name, false, false, false));
}

// What the back end's relocation check does for the two virtual-table
// relocations, right after the symbols are added.
bool add_symbols_and_vtables(obx* input, obx_link_info* info) {
  // Has to come first: before this call the two tables of the input cannot be found by name.
  if (!obx_elf_link_add_symbols(input, info)) return false;
  elf_link_hash_symbol* child = link_symbol(info, "vt_child");
  elf_link_hash_symbol* parent = link_symbol(info, "vt_parent");
  if (child == nullptr || parent == nullptr) return false;
  // Entries are four bytes wide, so addend 4 marks entry 1 of the child.
  if (!obx_elf_gc_record_vtentry(input, nullptr, child, 4)) return false;
  if (!record_inheritance) return true;
  // Addend 8 marks entry 2 of the parent. The child is then identified by place, as the symbol at
  // offset 0 of its section, which is how an inheritance relocation names it.
  return obx_elf_gc_record_vtentry(input, nullptr, parent, 8) &&
         obx_elf_gc_record_vtinherit(input, child->root.def_section, parent, 0);
}

// A copy of the usual vector with one slot replaced. It is static because clients hold on to the
// pointer, and made just once, on the first call.
const obx_target* vtable_vec() {
  static const obx_target vec = [] {
    obx_target v = obx_elf32_amigaos_vec;
    v.link_add_symbols = add_symbols_and_vtables;
    return v;
  }();
  return &vec;
}

// With a parent, the child's own flag for entry 1 is joined by the parent's for entry 2, and the
// relocations at offsets 0 and 12 are dropped, so f0 and f3 become unreachable. Without one, the
// flag for entry 1 alone must not cost the table a relocation, and all four functions stay.
TEST(GcSections, UnusedVirtualTableEntriesKeepNothing) {
  for (bool inherit : {true, false}) {
    SCOPED_TRACE(inherit ? "with a parent" : "without a parent");
    record_inheritance = inherit;
    scratch_dir dir;
    const std::string obj = make_object(dir, "vt.o", vtable_yaml);
    LinkClient client(vtable_vec(), output_kind::executable);
    client.info().gc_sections_on = 1;
    client.add_input(obj);
    ASSERT_TRUE(client.prepare(gc_layout(), dir.path("out")))
        << testing::PrintToString(client.events());
    // Entries 1 and 2 are used; a table with no parent keeps all its
    // relocations.
    EXPECT_EQ(excluded(client, obj, ".text.f0"), inherit);
    EXPECT_FALSE(excluded(client, obj, ".text.f1"));
    EXPECT_FALSE(excluded(client, obj, ".text.f2"));
    EXPECT_EQ(excluded(client, obj, ".text.f3"), inherit);
    // Being named as a parent does not keep a table: no relocation leads to vt_parent, yet its
    // flags still count for the child.
    EXPECT_TRUE(excluded(client, obj, ".data.vt_parent"));
  }
  record_inheritance = true;
}

// The recorders on their own, over an input whose link symbols have an
// empty entry (late).
class RecorderTest : public testing::Test {
 protected:
  // Runs a link without garbage collection, so that the recorders and hooks can be called directly
  // on finished link symbols. A fatal failure here keeps the test body from running.
  void SetUp() override {
    obj_ = make_object(dir_, "rec.o", symbols_yaml("g_fn"));
    client_.add_input(obj_);
    ASSERT_TRUE(client_.prepare(gc_layout(), dir_.path("out")))
        << testing::PrintToString(client_.events());
    input_ = client_.input("rec.o");
    ASSERT_NE(elf_file_data_of(input_)->symbol_hashes, nullptr);
    // Entry 1 is that of late, at symbol index 3 with the first global at 2. The inheritance test
    // depends on this gap.
    ASSERT_EQ(elf_file_data_of(input_)->symbol_hashes[1], nullptr);
  }

  // Makes a link symbol that has no definition, and so no size or section for a recorder to go by.
  // The name should be new to the link, since an existing symbol would be found and turned into an
  // undefined one.
  elf_link_hash_symbol* undefined_table(const char* name) {
    auto* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(client_.info().hash, name, true, true, false));
    h->root.kind = obx_link_hash_undefined;
    h->root.undef_owner = input_;
    return h;
  }

  scratch_dir dir_;
  std::string obj_;
  LinkClient client_{gc_vec(), output_kind::executable};
  obx* input_ = nullptr;
};

TEST_F(RecorderTest, EntryOfAnUndefinedTable) {
  elf_link_hash_symbol* h = undefined_table("vt_undef");
  // Addend 12 is entry 12 / 4 = 3. With no symbol size to go by, the table is made just large
  // enough for it: 12 + 4 = 16 bytes.
  ASSERT_TRUE(obx_elf_gc_record_vtentry(input_, nullptr, h, 12));
  ASSERT_NE(h->vtable, nullptr);
  // Four entries and the extra flag before them.
  EXPECT_EQ(h->vtable->size, 16u);
  EXPECT_EQ(h->vtable->used[-1], 0u);
  EXPECT_EQ(std::vector<uint32_t>(h->vtable->used, h->vtable->used + 4),
            (std::vector<uint32_t>{0, 0, 0, 1}));
  EXPECT_EQ(h->vtable->parent, nullptr);

  // Growing keeps the flags set so far.
  ASSERT_TRUE(obx_elf_gc_record_vtentry(input_, nullptr, h, 16));
  // Addend 16 equals the old size and is therefore the first one past the end, so the table grows
  // by one entry to 20 bytes.
  EXPECT_EQ(h->vtable->size, 20u);
  // The range starts one before used to take in the extra flag, which has to move along with the
  // others when the flags are reallocated.
  EXPECT_EQ(std::vector<uint32_t>(h->vtable->used - 1, h->vtable->used + 5),
            (std::vector<uint32_t>{0, 0, 0, 0, 1, 1}));
  // Below the size nothing grows.
  ASSERT_TRUE(obx_elf_gc_record_vtentry(input_, nullptr, h, 0));
  EXPECT_EQ(h->vtable->size, 20u);
  EXPECT_EQ(h->vtable->used[0], 1u);

  // An addend no table reaches is refused rather than wrapping the size.
  obx_set_error(obx_error_no_error);
  // The addend is two below the wrap-around, so adding the four bytes of an entry would give a
  // size of 2.
  EXPECT_FALSE(obx_elf_gc_record_vtentry(input_, nullptr, h, ~obx_vma{0} - 1));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  // A refused addend leaves the table as it was.
  EXPECT_EQ(h->vtable->size, 20u);
}

TEST_F(RecorderTest, InheritancePassesOverEmptyLinks) {
  obx_section* g = obx_get_section_by_name(input_, ".text.g");
  elf_link_hash_symbol* parent = undefined_table("vt_base");
  // g_fn sits behind the empty entry of late, so the search for the symbol at this section and
  // offset has to step over a null before it finds it.
  ASSERT_TRUE(obx_elf_gc_record_vtinherit(input_, g, parent, 0));
  elf_link_hash_symbol* child = link_symbol(&client_.info(), "g_fn");
  ASSERT_NE(child->vtable, nullptr);
  EXPECT_EQ(child->vtable->parent, parent);
  ASSERT_TRUE(obx_elf_gc_record_vtinherit(input_, g, nullptr, 0));
  // A table known to have no parent is told apart from one for which nothing was recorded, whose
  // parent is null. The later record replaces the earlier one.
  EXPECT_EQ(child->vtable->parent, elf_vtable_no_parent());

  obx_set_error(obx_error_no_error);
  // g_fn is at offset 0 and no symbol lies at offset 8, so there is no child to attach the parent
  // to.
  EXPECT_FALSE(obx_elf_gc_record_vtinherit(input_, g, parent, 8));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_EQ(client_.events().back(),
            "error_handler: " + obj_ + ": .text.g+8: No symbol found for INHERIT");
}

TEST_F(RecorderTest, PropagationStopsAtCirclesAndBareParents) {
  elf_link_hash_symbol* a = undefined_table("vt_a");
  elf_link_hash_symbol* b = undefined_table("vt_b");
  elf_link_hash_symbol* bare = undefined_table("vt_bare");
  ASSERT_TRUE(obx_elf_gc_record_vtentry(input_, nullptr, a, 0));
  ASSERT_TRUE(obx_elf_gc_record_vtentry(input_, nullptr, b, 4));
  // a and b name each other; bare has no table of its own.
  a->vtable->parent = b;
  // The parents are set by hand because the recorder finds a child by section and offset, which
  // undefined symbols do not have.
  b->vtable->parent = a;
  bool ok = true;
  // Taking over a parent's flags means settling the parent first, so a circle has to be broken for
  // this call to return at all. The flags that a and b set themselves have to survive it.
  EXPECT_TRUE(elf_gc_propagate_vtable_entries_used(&a->root, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(a->vtable->used[0], 1u);
  EXPECT_EQ(b->vtable->used[1], 1u);

  elf_link_hash_symbol* child = undefined_table("vt_child_of_bare");
  ASSERT_TRUE(obx_elf_gc_record_vtentry(input_, nullptr, child, 0));
  child->vtable->parent = bare;
  EXPECT_TRUE(elf_gc_propagate_vtable_entries_used(&child->root, &ok));
  // The child counts as settled although its parent had no flags to give, and its size stays at
  // the one entry it recorded.
  EXPECT_EQ(child->vtable->used[-1], 1u);
  EXPECT_EQ(child->vtable->size, 4u);
}

TEST_F(RecorderTest, MarkHookStartAndStop) {
  obx_section* f = obx_get_section_by_name(input_, ".text.f");
  obx_section* main_sec = obx_get_section_by_name(input_, ".text.main");
  for (const char* name : {"__start_", "__stop_", "__start_.text.f", "__stop_.text.f"}) {
    SCOPED_TRACE(name);
    // Cleared for each name, so that a flag left by the previous round cannot pass for a new one.
    f->flags &= ~SEC_KEEP;
    elf_link_hash_symbol* h = undefined_table(name);
    // The hook returns null even when a section is named: it keeps the section through its flag
    // instead of handing it back to be marked.
    EXPECT_EQ(_obx_elf_gc_mark_hook(main_sec, &client_.info(), nullptr, h, nullptr), nullptr);
    // The two bare prefixes are 8 and 7 characters long and name no section. The other two names
    // are 15 and 14 long and name .text.f.
    const bool named = std::strlen(name) > std::strlen("__start_");
    EXPECT_EQ((f->flags & SEC_KEEP) != 0, named);
  }
  // A defined symbol gives its section; a local symbol the section of its
  // index, none for a reserved one.
  elf_link_hash_symbol* g = link_symbol(&client_.info(), "g_fn");
  EXPECT_EQ(_obx_elf_gc_mark_hook(main_sec, &client_.info(), nullptr, g, nullptr),
            obx_get_section_by_name(input_, ".text.g"));
  elf_internal_symbol sym{};
  sym.st_shndx = elf_section_info_of(f)->elf_index;
  EXPECT_EQ(_obx_elf_gc_mark_hook(main_sec, &client_.info(), nullptr, nullptr, &sym), f);
  // A reserved index stands for no section, so it must not be looked up as one.
  sym.st_shndx = SHN_ABS;
  EXPECT_EQ(_obx_elf_gc_mark_hook(main_sec, &client_.info(), nullptr, nullptr, &sym), nullptr);
}

// In an executable a symbol's section is kept when something dynamic refers to the symbol. In
// other output a symbol of default visibility is kept without such a reference, as others may
// still use it, while hidden and internal ones are not.
TEST_F(RecorderTest, DynamicReferencesKeepTheirSections) {
  elf_link_hash_symbol* g = link_symbol(&client_.info(), "g_fn");
  obx_section* gsec = g->root.def_section;
  struct dyn_case {
    bool executable;
    bool referenced_dynamic;
    uint8_t visibility;
    bool kept;
  };
  for (const dyn_case& k : std::vector<dyn_case>{{true, false, STV_DEFAULT, false},
                                                 {true, true, STV_DEFAULT, true},
                                                 {false, false, STV_DEFAULT, true},
                                                 {false, false, STV_HIDDEN, false},
                                                 {false, false, STV_INTERNAL, false}}) {
    // The same section serves all cases, so the flag of the previous one has to go first.
    gsec->flags &= ~SEC_KEEP;
    client_.info().output_executable = k.executable;
    g->referenced_dynamic = k.referenced_dynamic;
    g->st_other = k.visibility;
    EXPECT_TRUE(obx_elf_gc_mark_dynamic_ref_symbol(g, &client_.info()));
    EXPECT_EQ((gsec->flags & SEC_KEEP) != 0, k.kept)
        << k.executable << k.referenced_dynamic << int(k.visibility);
  }
  // Puts back the setting the fixture's client was made with.
  client_.info().output_executable = 1;
}

// GOT offsets of a back end that counts references, with a 12-byte GOT
// header, with and without make_got_plt.
TEST_F(RecorderTest, GotOffsetsFromCounts) {
  for (bool got_plt : {false, true}) {
    SCOPED_TRACE(got_plt ? "make_got_plt" : "got header first");
    static elf_backend_record bed;
    // The back end's record is copied before it is changed, so that the shared one keeps its
    // values for other tests.
    bed = *elf_backend_of(client_.output());
    bed.got_header_size = 12;
    bed.feature_bits.want_got_plt = got_plt;
    obx_target vec = *client_.output()->target;
    vec.backend_data = &bed;
    const obx_target* saved = client_.output()->target;
    client_.output()->target = &vec;

    elf_file_data* tdata = elf_file_data_of(input_);
    // Two counts, one for each symbol index below the first global. The first is left at no
    // references, to check that it gets no entry.
    auto* counts = static_cast<int64_t*>(obx_zalloc(input_, 2 * sizeof(int64_t)));
    counts[0] = 0;
    counts[1] = 3;
    tdata->local_got.refcounts = counts;
    elf_link_hash_symbol* g = link_symbol(&client_.info(), "g_fn");
    elf_link_hash_symbol* m = link_symbol(&client_.info(), "main");
    g->got.refcount = 1;
    m->got.refcount = 0;
    ASSERT_TRUE(obx_elf_gc_common_finalize_got_offsets(client_.output(), &client_.info()));
    // The first entry follows the 12-byte header, unless the header lives in .got.plt and the
    // offsets can start at 0.
    const obx_vma first = got_plt ? 0 : 12;
    // An offset of all ones says that the symbol has no GOT entry.
    EXPECT_EQ(tdata->local_got.offsets[0], ~obx_vma{0});
    EXPECT_EQ(tdata->local_got.offsets[1], first);
    // Local symbols are served before global ones, four bytes each: 12 and 16 with the header in
    // front, 0 and 4 without. A count of 3 takes a single entry, as does a count of 1.
    EXPECT_EQ(g->got.offset, first + 4);
    EXPECT_EQ(m->got.offset, ~uint64_t{0});
    tdata->local_got.refcounts = nullptr;
    // vec lives in this round of the loop, so the output must not go on pointing at it.
    client_.output()->target = saved;
  }
}

}  // namespace
