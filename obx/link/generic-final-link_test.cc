// The generic final link, driven by the test link client, against ld.lld
// linking the same relocation-free i386 objects from the client's table
// written as a linker script. The inputs are read through "elf32-little",
// whose ELF add-symbols operation fills the generic table.
#include "obx/link/generic-final-link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/link/final-link-test-support.h"
#include "tests/link-client/link-client.h"

namespace {

using final_link_testing::dump_section;
using final_link_testing::entry_of;
using final_link_testing::expect_readelf_clean;

using link_client::layout;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::output_section_spec;
using link_client::run_tool;
using link_client::section_rule;
using obx_testing::llvm_tool;
using obx_testing::read_file;
using obx_testing::scratch_dir;

// Runs whole links through the test client and checks the result against ld.lld, which gets the
// same table as a linker script, or against the client's own state. Small C or assembly sources
// are compiled into a scratch directory, a layout table names the output sections, and LinkClient
// links them into a file that the LLVM tools read back. The first tests exercise the generic final
// link itself; the LinkClientTable tests cover what the client makes of a table, a version script
// and the settings of inputs. The client records callback events, which the tests use both as
// expectations and as failure messages.
constexpr char a_source[] = R"(int counter = 5;
int zeroes[4];
__attribute__((noinline)) static int helper(int x) { return x * 3 + 1; }
int entry_point(int x) { return helper(x) + 7; }
)";

// The table takes six bytes, so dval, which needs at least 4-byte alignment, starts at offset 8.
// The comparison of .data thus covers padding inside an input section as well.
constexpr char b_source[] = R"(short table[3] = {1, 2, 3};
double dval = 2.5;
int other(int y) { return y - 4; }
)";

// Relocation-free i386 code: calls stay within their section.
std::string i386_object(const scratch_dir& dir, const std::string& name,
                        const std::string& source) {
  // The flags keep out sections the table has no rule for. Unwind tables would add an allocated
  // .eh_frame, and an allocated section without a place fails the link; they would also bring
  // relocations, which these tests avoid.
  const std::string c = dir.file(name + ".c", source);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("clang") +
                          " --target=i386-unknown-linux-gnu -O1 -fno-pic -fno-addrsig"
                          " -fno-asynchronous-unwind-tables -c " +
                          c + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

std::string i386_asm_object(const scratch_dir& dir, const std::string& name,
                            const std::string& source) {
  const std::string s = dir.file(name + ".s", source);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("llvm-mc") + " -triple=i386-unknown-linux-gnu -filetype=obj " +
                          s + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

layout i386_table(const std::string& entry) {
  layout t;
  t.sections = {
      output_section_spec{".text", 0x1000, 0x11223344, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{".data", 0x2000, 0, {section_rule{"*", {".data", ".data.*"}}}},
      output_section_spec{".bss", std::nullopt, 0, {section_rule{"*", {".bss", "COMMON"}}}},
  };
  t.discard = {section_rule{"*", {".note.GNU-stack", ".comment"}}};
  t.entry = entry;
  return t;
}

// llvm-nm's defined symbols as name -> value.
std::map<std::string, std::string> defined_symbols(const std::string& file) {
  // The type letter is read and dropped, so two files compare equal when names and addresses
  // agree. Undefined names do not appear. Local symbols are listed too, and a name that occurs
  // twice keeps the last value.
  const auto r = run_tool(llvm_tool("llvm-nm") + " -n --defined-only " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  for (std::string value, type, name; in >> value >> type >> name;) out[name] = value;
  return out;
}

TEST(GenericFinalLink, TwoObjectsAsLldLinksThem) {
  scratch_dir dir("link-generic");
  const std::string a = i386_object(dir, "a", a_source);
  const std::string b = i386_object(dir, "b", b_source);
  const layout table = i386_table("entry_point");

  const std::string ours = dir.path("ours");
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
  client.add_input(a);
  client.add_input(b);
  ASSERT_TRUE(client.link(table, ours)) << testing::PrintToString(client.events());
  // A link without trouble calls back for nothing, so any recorded event is a failure here.
  EXPECT_TRUE(client.events().empty()) << testing::PrintToString(client.events());

  const std::string script = dir.file("layout.ld", client.lld_script(table));
  const std::string theirs = dir.path("theirs");
  const auto lld = run_tool(client.lld_command(script, theirs, dir.path("m.map")));
  ASSERT_EQ(lld.status, 0) << lld.err << client.lld_script(table);

  expect_readelf_clean(ours);
  expect_readelf_clean(theirs);
  const std::string text = dump_section(dir, ours, ".text", "ours");
  EXPECT_EQ(text, dump_section(dir, theirs, ".text", "theirs"));
  EXPECT_EQ(dump_section(dir, ours, ".data", "ours"), dump_section(dir, theirs, ".data", "theirs"));
  EXPECT_EQ(defined_symbols(ours), defined_symbols(theirs));
  EXPECT_EQ(entry_of(ours), entry_of(theirs));
  // The entry point is the first function in a.o's .text, at the very start of the output section.
  // The number guards against both links agreeing on a wrong entry.
  EXPECT_EQ(entry_of(ours), "0x1000");

  // b.o's .text starts at 16-byte alignment after a.o's: the gap holds the
  // fill word, from its first byte, in both outputs.
  const auto syms = defined_symbols(ours);
  ASSERT_EQ(syms.count("other"), 1u);
  // Turns the address into an offset in the dumped bytes by taking off the start of .text.
  const size_t other = std::stoul(syms.at("other"), nullptr, 16) - 0x1000;
  ASSERT_LE(other, text.size());
  const std::string fill = "\x11\x22\x33\x44";
  const std::string a_text = dump_section(dir, a, ".text", "a");
  // Strictly less, so that there is at least one gap byte and the loop below does check something.
  ASSERT_LT(a_text.size(), other);
  // The fill is counted from the end of a.o's code, not from a multiple of four in the output. The
  // sixth gap byte has index 5, and 5 % 4 is 1, so it must be 0x22.
  for (size_t k = a_text.size(); k < other; ++k)
    EXPECT_EQ(static_cast<uint8_t>(text[k]), static_cast<uint8_t>(fill[(k - a_text.size()) % 4]))
        << "gap byte " << k;
}

TEST(GenericFinalLink, ArchiveMembersThroughTheCallback) {
  scratch_dir dir("link-archive");
  // A .globl line without a definition leaves an undefined symbol in the object. That is enough to
  // pull in an archive member and needs no call, which would bring a relocation.
  const std::string main_o = i386_asm_object(dir, "main",
                                             ".text\n.globl entry\nentry:\n ret\n"
                                             ".globl f1\n.globl f2\n");
  const std::string m1 = i386_object(dir, "m1", "int f1(void) { return 1; }\n");
  const std::string m2 = i386_object(dir, "m2", "int f2(void) { return 2; }\n");
  const std::string m3 = i386_object(dir, "m3", "int f3(void) { return 3; }\n");
  const std::string lib = dir.path("lib.a");
  const auto ar = run_tool(llvm_tool("llvm-ar") + " rcs " + lib + " " + m1 + " " + m2 + " " + m3);
  ASSERT_EQ(ar.status, 0) << ar.err;
  const layout table = i386_table("entry");

  {
    const std::string ours = dir.path("ours");
    LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
    client.add_input(main_o);
    client.add_input(lib);
    ASSERT_TRUE(client.link(table, ours)) << testing::PrintToString(client.events());
    // One event for each member taken, in the order of f1 and f2, with the name that caused it.
    // Nothing refers to f3, so m3.o gives no event.
    EXPECT_EQ(client.events(),
              (std::vector<std::string>{"add_archive_element: " + lib + "(m1.o) f1",
                                        "add_archive_element: " + lib + "(m2.o) f2"}));
    // main.o and the two members taken; the archive itself is not counted as an input.
    ASSERT_EQ(client.inputs().size(), 3u);
    EXPECT_NE(client.input("(m1.o)"), nullptr);
    EXPECT_NE(client.input("(m2.o)"), nullptr);
    EXPECT_EQ(client.input("(m3.o)"), nullptr);
    // main.o's reference and m1.o's definition share one canonical symbol,
    // which the output has once.
    auto symbol_named = [](obx* in, const char* name) -> obx_symbol* {
      for (uint32_t k = 0; k < in->symbol_count; ++k)
        if (std::strcmp(in->output_symbols[k]->name, name) == 0) return in->output_symbols[k];
      return nullptr;
    };
    obx_symbol* def = symbol_named(client.input("(m1.o)"), "f1");
    ASSERT_NE(def, nullptr);
    // Pointer equality is the point: the final link replaced main.o's undefined entry with the
    // symbol recorded in the link table, which is the one m1.o defines.
    EXPECT_EQ(symbol_named(client.input("main.o"), "f1"), def);
    const auto nm = run_tool(llvm_tool("llvm-nm") + " " + ours);
    size_t count = 0;
    // The space before and the newline after keep longer names that contain f1 from being counted.
    for (size_t at = nm.out.find(" f1\n"); at != std::string::npos;
         at = nm.out.find(" f1\n", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << nm.out;

    const std::string script = dir.file("layout.ld", client.lld_script(table));
    const std::string theirs = dir.path("theirs");
    const auto lld = run_tool(client.lld_command(script, theirs));
    ASSERT_EQ(lld.status, 0) << lld.err;
    EXPECT_EQ(defined_symbols(ours), defined_symbols(theirs));
    EXPECT_EQ(dump_section(dir, ours, ".text", "ours"),
              dump_section(dir, theirs, ".text", "theirs"));
  }
  {
    LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
    client.add_input(main_o);
    client.add_input(lib);
    // Lets the first member in and refuses the second, so the link fails halfway through the
    // archive.
    client.refuse("add_archive_element", 2);
    EXPECT_FALSE(client.link(table, dir.path("refused")));
    const std::vector<std::string>& events = client.events();
    // At least two, because a failing link may report more after the refusal; only the first two
    // events are fixed.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "add_archive_element: " + lib + "(m1.o) f1");
    EXPECT_EQ(events[1], "add_archive_element: " + lib + "(m2.o) f2");
    // The refusal ends the scan: m2.o is not added.
    EXPECT_EQ(client.inputs().size(), 2u);
    EXPECT_EQ(client.input("(m2.o)"), nullptr);
  }
}

}  // namespace

namespace {

// Symbol assignments of the table: a section's address, a symbol plus a
// number, a number; PROVIDE defines only what is referenced.
TEST(LinkClientTable, AssignmentsAsLld) {
  scratch_dir dir("link-assign");
  const std::string a = i386_object(dir, "a", a_source);
  // The undefined name wanted is the reference that makes its PROVIDE take effect. Nothing refers
  // to unwanted.
  const std::string m = i386_asm_object(dir, "m", ".text\n.globl wanted\n.globl use\nuse:\n ret\n");
  layout table = i386_table("entry_point");
  using link_client::assignment;
  using link_client::term;
  // An operator of 0 means that the first term stands alone. The first of the two flags makes the
  // assignment a PROVIDE, as the script text checked below shows.
  table.assignments = {
      assignment{"data_start", term{term::kind::addr, ".data", 0}, 0, term{}, false, false},
      assignment{"after_entry", term{term::kind::symbol, "entry_point", 0}, '+',
                 term{term::kind::number, "", 4}, false, false},
      assignment{"before_data", term{term::kind::addr, ".data", 0}, '-',
                 term{term::kind::number, "", 0x10}, false, false},
      assignment{"fixed", term{term::kind::number, "", 0x5000}, 0, term{}, false, false},
      assignment{"wanted", term{term::kind::number, "", 0x6000}, 0, term{}, true, false},
      assignment{"unwanted", term{term::kind::number, "", 0x7000}, 0, term{}, true, false},
  };
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
  client.add_input(a);
  client.add_input(m);
  const std::string ours = dir.path("ours");
  ASSERT_TRUE(client.link(table, ours)) << testing::PrintToString(client.events());
  const std::string script_text = client.lld_script(table);
  // Checks the script itself, since a plain assignment would give wanted the same value in
  // ld.lld's output and the comparison would not notice.
  EXPECT_NE(script_text.find("PROVIDE(wanted = 0x6000);"), std::string::npos) << script_text;
  const std::string script = dir.file("layout.ld", script_text);
  const std::string theirs = dir.path("theirs");
  const auto lld = run_tool(client.lld_command(script, theirs));
  ASSERT_EQ(lld.status, 0) << lld.err << obx_testing::read_file(script);

  const auto mine = defined_symbols(ours);
  EXPECT_EQ(mine, defined_symbols(theirs));
  // The values follow from the table: .data is at 0x2000, entry_point at 0x1000, so after_entry is
  // 0x1000 + 4 and before_data is 0x2000 - 0x10 = 0x1ff0.
  EXPECT_EQ(mine.at("data_start"), "00002000");
  EXPECT_EQ(mine.at("after_entry"), "00001004");
  EXPECT_EQ(mine.at("before_data"), "00001ff0");
  EXPECT_EQ(mine.at("fixed"), "00005000");
  EXPECT_EQ(mine.at("wanted"), "00006000");
  // An unreferenced PROVIDE defines nothing, not even a symbol with the value 0.
  EXPECT_EQ(mine.count("unwanted"), 0u);
}

// A relocatable link in which a rule gives every matched section an output
// section of its own name.
TEST(LinkClientTable, ByNameSectionsInARelocatableLink) {
  scratch_dir dir("link-byname");
  // Both objects have a .text.b and only this one has a .text.a, so one rule has to make two
  // output sections and join two inputs in one of them.
  const std::string a =
      i386_asm_object(dir, "a",
                      ".section .text.a,\"ax\",@progbits\n.globl fa\nfa:\n ret\n"
                      ".section .text.b,\"ax\",@progbits\n.globl fb\nfb:\n nop\n ret\n"
                      ".data\n.globl d\nd:\n .long 7\n");
  const std::string b =
      i386_asm_object(dir, "b", ".section .text.b,\"ax\",@progbits\n.globl gb\ngb:\n int3\n ret\n");
  layout table;
  section_rule by_name{"*", {".text.*"}};
  // With this set, the name .text of the output section below is not used for what the rule
  // matches; each matched name becomes an output section.
  by_name.by_name = true;
  table.sections = {
      output_section_spec{".text", std::nullopt, 0, {by_name}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data"}}}},
  };
  table.discard = {section_rule{"*", {".note.GNU-stack"}}};
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::relocatable);
  client.add_input(a);
  client.add_input(b);
  const std::string ours = dir.path("ours.o");
  ASSERT_TRUE(client.link(table, ours)) << testing::PrintToString(client.events());

  const std::string script_text = client.lld_script(table);
  // In the script, the single rule is spelled out as one output section for each name that was
  // matched.
  EXPECT_NE(script_text.find(".text.a : { *(.text.a) }"), std::string::npos) << script_text;
  EXPECT_NE(script_text.find(".text.b : { *(.text.b) }"), std::string::npos) << script_text;
  const std::string theirs = dir.path("theirs.o");
  const auto lld = run_tool(client.lld_command(dir.file("r.ld", script_text), theirs));
  ASSERT_EQ(lld.status, 0) << lld.err;

  expect_readelf_clean(ours);
  for (const char* name : {".text.a", ".text.b", ".data"}) {
    SCOPED_TRACE(name);
    const std::string mine = dump_section(dir, ours, name, "ours");
    // Two empty dumps would compare equal, so a section that was lost in both files has to be
    // caught here.
    EXPECT_FALSE(mine.empty());
    EXPECT_EQ(mine, dump_section(dir, theirs, name, "theirs"));
  }
  // In a relocatable file these values are offsets in their sections: fa and fb are at 0, and gb
  // comes after the two bytes of fb.
  EXPECT_EQ(defined_symbols(ours), defined_symbols(theirs));
}

// Groups of a relocatable link get output sections of their own after the
// table's; the members go by name.
TEST(LinkClientTable, GroupSectionsOfARelocatableLink) {
  scratch_dir dir("link-groups");
  // Both objects carry the same comdat group foo, so one copy has to give way to the other.
  const std::string g =
      ".text\n.globl one\none:\n ret\n"
      ".section .text.foo,\"axG\",@progbits,foo,comdat\n.globl foo\nfoo:\n ret\n";
  const std::string a = i386_asm_object(dir, "a", g);
  const std::string b = i386_asm_object(dir, "b", g + ".data\n.long 1\n");
  layout table;
  section_rule members{"*", {".text.*"}};
  members.by_name = true;
  table.sections = {
      output_section_spec{".text", std::nullopt, 0, {section_rule{"*", {".text"}}, members}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data"}, true}}},
  };
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::relocatable);
  client.add_input(a);
  client.add_input(b);
  // Preparing is enough: the test reads the sections of the client's output in memory and not a
  // linked file.
  ASSERT_TRUE(client.prepare(table, dir.path("out.o"))) << testing::PrintToString(client.events());
  std::vector<std::string> names;
  for (obx_section* s = client.output()->sections; s != nullptr; s = s->next)
    names.push_back(s->name);
  // b.o's group is a duplicate and goes; a.o's keeps a section of its own.
  EXPECT_EQ(names, (std::vector<std::string>{".text", ".text.foo", ".data", ".group"}));
  obx_section* kept = obx_get_section_by_name(client.input("a.o"), ".group");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->output_section, client.output_section(".group"));
  // The absolute section as output section marks an input section that is left out of the output.
  EXPECT_EQ(obx_get_section_by_name(client.input("b.o"), ".group")->output_section,
            obx_abs_section_ptr);
  EXPECT_EQ(obx_get_section_by_name(client.input("a.o"), ".text.foo")->output_section,
            client.output_section(".text.foo"));
  // A KEEP rule keeps what it places.
  EXPECT_NE(obx_get_section_by_name(client.input("b.o"), ".data")->flags & SEC_KEEP, 0u);
  EXPECT_EQ(obx_get_section_by_name(client.input("b.o"), ".text")->flags & SEC_KEEP, 0u);
}

// Up to the layout and the file positions; the test writes a section of
// its own choosing and the output closes as an executable with segments.
TEST(LinkClientTable, PartialLinkWritesChosenSections) {
  scratch_dir dir("link-partial");
  const std::string a = i386_object(dir, "a", a_source);
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
  client.add_input(a);
  const std::string out = dir.path("out");
  // Four bytes are exactly the .data of a.o, which holds only the int counter; zeroes goes to
  // .bss. The written bytes therefore replace the whole section, and the dump can be compared with
  // them directly.
  const std::string bytes = "\x01\x02\x03\x04";
  ASSERT_TRUE(client.partial(i386_table("entry_point"), out, [&](LinkClient& c) {
    obx_section* data = c.output_section(".data");
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(data->vma, 0x2000u);
    EXPECT_TRUE(c.output()->output_begun);
    // The result of the callback becomes part of the link's result, so a missing section or a
    // failed write ends in the assertion around the call.
    return data != nullptr && obx_set_section_contents(c.output(), data, bytes.data(), 0, 4);
  })) << testing::PrintToString(client.events());
  expect_readelf_clean(out);
  EXPECT_EQ(dump_section(dir, out, ".data", "ours"), bytes);
  const auto phdrs = run_tool(llvm_tool("llvm-readelf") + " -l " + out);
  // A LOAD segment shows that closing the output also wrote program headers, although the test
  // supplied the contents itself.
  EXPECT_NE(phdrs.out.find("LOAD"), std::string::npos) << phdrs.out;
}

// An allocated section that no rule places fails the link.
TEST(LinkClientTable, UnplacedSectionFailsTheLink) {
  scratch_dir dir("link-unplaced");
  // .stray has the allocated flag and appears neither in the rules nor in the discard list of the
  // table. An unallocated section would not show this failure.
  const std::string a = i386_asm_object(
      dir, "a", ".text\n.globl start\nstart:\n ret\n.section .stray,\"a\",@progbits\n.long 1\n");
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
  client.add_input(a);
  EXPECT_FALSE(client.link(i386_table("start"), dir.path("out")));
  ASSERT_FALSE(client.events().empty());
  // The message is the last event and names the input file and the section, so a user can find
  // what to add to the table.
  EXPECT_EQ(client.events().back(), "client: no rule places " + a + "(.stray)");
}

// A version script in ld.lld's syntax becomes version nodes whose match
// function walks their patterns.
TEST(LinkClientTable, VersionScript) {
  scratch_dir dir("link-versions");
  // Covers an exact name, a wildcard, a local catch-all, a version that depends on another, and a
  // node without a name.
  const std::string path = dir.file("v.map",
                                    "V1 { global: foo; bar*; local: *; };\n"
                                    "V2 { global: baz; } V1;\n"
                                    "{ global: anon; };\n");
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::shared);
  ASSERT_TRUE(client.version_script(path));
  // The nodes are linked in the order of the script.
  obx_version_tree* v1 = client.info().version_info;
  ASSERT_NE(v1, nullptr);
  obx_version_tree* v2 = v1->next;
  ASSERT_NE(v2, nullptr);
  obx_version_tree* anon = v2->next;
  ASSERT_NE(anon, nullptr);
  EXPECT_EQ(anon->next, nullptr);
  EXPECT_STREQ(v1->name, "V1");
  EXPECT_EQ(v1->vernum, 1u);
  EXPECT_EQ(v2->vernum, 2u);
  EXPECT_STREQ(anon->name, "");
  // The node without a name gets number 0, while the named ones count from 1.
  EXPECT_EQ(anon->vernum, 0u);
  ASSERT_NE(v2->deps, nullptr);
  // The dependency points at the node of V1 itself, not at a copy of its name.
  EXPECT_EQ(v2->deps->version_needed, v1);

  // The second argument is where to go on from: null starts at the head of the list, and an
  // earlier result continues after it.
  obx_version_expr* foo = v1->match(v1->globals, nullptr, "foo");
  ASSERT_NE(foo, nullptr);
  EXPECT_STREQ(foo->pattern, "foo");
  EXPECT_TRUE(foo->literal);
  // barrel matches through bar*, so the expression found is a pattern and not a literal.
  obx_version_expr* bar = v1->match(v1->globals, nullptr, "barrel");
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->literal);
  // Going on after bar* finds nothing more, which shows that the walk moves past its last match
  // and comes to an end.
  EXPECT_EQ(v1->match(v1->globals, bar, "barrel"), nullptr);
  EXPECT_EQ(v1->match(v1->globals, nullptr, "other"), nullptr);
  // No global pattern takes other, but the local * does. Callers have to search the two lists
  // separately.
  EXPECT_NE(v1->match(v1->locals, nullptr, "other"), nullptr);
  EXPECT_EQ(v2->locals, nullptr);

  const std::string command = client.lld_command("s.ld", "out.so");
  EXPECT_NE(command.find(" -shared"), std::string::npos);
  EXPECT_NE(command.find(" --version-script " + path), std::string::npos);
}

// The per-input settings reach the inputs; ld.lld's command carries the
// flags of the link.
TEST(LinkClientTable, InputSettingsAndLldFlags) {
  scratch_dir dir("link-settings");
  const std::string a = i386_asm_object(dir, "a", ".text\n.globl start\nstart:\n ret\n");
  const std::string b = i386_asm_object(dir, "b", ".text\n.globl other\nother:\n ret\n");
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::pie);
  link_client::input_options as_needed;
  // Class 1 is what the client turns into --as-needed on ld.lld's command line. It is set for b.o
  // only, so a.o shows that the setting does not spread.
  as_needed.dyn_lib_class = 1;
  as_needed.dt_needed = "libb.so.1";
  as_needed.gp_size = 8;
  client.add_input(a);
  client.add_input(b, as_needed);
  // Each setting has its flag in the list below: both hash styles together give --hash-style=both,
  // strip mode 1 gives -S, and discard mode 2 gives --discard-locals.
  client.info().gc_sections_on = 1;
  client.info().want_gnu_hash = 1;
  client.info().want_sysv_hash = 1;
  client.info().strip_mode = 1;
  client.info().discard_mode = 2;
  ASSERT_TRUE(client.prepare(i386_table("start"), dir.path("out")))
      << testing::PrintToString(client.events());
  obx* in = client.input("b.o");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(obx_elf_get_dyn_lib_class(in), 1u);
  EXPECT_STREQ(obx_elf_get_dt_soname(in), "libb.so.1");
  EXPECT_EQ(obx_get_gp_size(in), 8u);
  // A position-independent executable sets the shared flag as well as its own, so code that tests
  // output_shared alone also covers this kind of output.
  EXPECT_EQ(client.info().output_shared, 1u);
  EXPECT_EQ(client.info().output_pie, 1u);
  EXPECT_EQ(client.output()->flags & OBX_DYNAMIC, OBX_DYNAMIC);

  const std::string c = client.lld_command("s.ld", "out");
  // The leading space in each string makes the match start at an argument, so -S is not found
  // inside a longer option or a path.
  for (const char* flag :
       {" -m elf_i386", " -pie", " --hash-style=both", " --gc-sections -z nostart-stop-gc", " -S",
        " --discard-locals", " -T s.ld"})
    EXPECT_NE(c.find(flag), std::string::npos) << flag << " in " << c;
  // The option is closed right after b.o, because --as-needed would otherwise apply to whatever
  // input follows it.
  EXPECT_NE(c.find(" --as-needed " + b + " --no-as-needed"), std::string::npos) << c;
  EXPECT_EQ(c.find(" --as-needed " + a), std::string::npos) << c;
}

}  // namespace
