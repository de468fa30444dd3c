// Duplicate link-once and group sections, checked against the rules of the
// duplicate decision (ld.lld knows no link-once sections and reports their
// symbols as duplicates, so it is no oracle there), and COMDAT groups of two
// C++ objects, whose kept copy ld.lld's map names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "obx/core/already-linked.h"
#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;

// Assembles small PowerPC objects, opens them on the AmigaOS vector and offers their sections in
// input order to the duplicate check, then reads the verdict from two fields: output_section at
// the absolute section marks a discarded copy, and kept_section names what it gave way to. The
// table of sections already seen is shared state that SetUp makes and TearDown frees, so the order
// of the offer() calls within a test decides which copy comes first. A second fixture compiles C++
// sources, takes them through the client's link preparation and compares the kept copy with
// ld.lld's map.
constexpr char linkonce_foo[] = ".gnu.linkonce.t.foo";

// The section's size and bytes come from body alone: " blr\n" gives 4 bytes, " nop\n blr\n" gives
// 8.
std::string linkonce_text(const std::string& name, const std::string& body) {
  return ".section " + name + ",\"ax\",@progbits\n.globl foo\n.type foo,@function\nfoo:\n" + body;
}

// A group of two members under the signature g.
constexpr char group_two[] =
    ".section .text.g,\"axG\",@progbits,g,comdat\n.globl g\n.type g,@function\ng:\n blr\n"
    ".section .data.g,\"awG\",@progbits,g,comdat\n.globl gd\ngd:\n .long 1\n";
// A group whose one member defines foo, as newer compilers emit it.
constexpr char group_foo[] =
    ".section .text.foo,\"axG\",@progbits,foo,comdat\n.globl foo\n.type foo,@function\nfoo:\n"
    " blr\n";

// The object files are assembled once for the suite, but a test opens its own handles on them, so
// it may change a section's flags or file position without touching another test.
class SectionDuplicates : public elf_test::FilesSuite<SectionDuplicates> {
 protected:
  static void SetUpTestSuite() {
    FilesSuite::SetUpTestSuite();
    // Against lo1, lo2 has the same bytes, lo_other_bytes the same size (one 4-byte instruction)
    // with other bytes, and lo_bigger 8 bytes instead of 4.
    object("lo1", linkonce_text(linkonce_foo, " blr\n"));
    object("lo2", linkonce_text(linkonce_foo, " blr\n"));
    object("lo_other_bytes", linkonce_text(linkonce_foo, " nop\n"));
    object("lo_bigger", linkonce_text(linkonce_foo, " nop\n blr\n"));
    object("lo_empty1", ".section .gnu.linkonce.t.foo,\"ax\",@progbits\n");
    object("lo_empty2", ".section .gnu.linkonce.t.foo,\"ax\",@progbits\n");
    object("lo_data",
           ".section .gnu.linkonce.d.foo,\"aw\",@progbits\n.globl food\nfood:\n .long 1\n");
    object("grp_a", group_two);
    object("grp_b", group_two);
    object("grp_foo", group_foo);
    // Both objects carry code under the key f, and only t_and_r adds a read-only section under
    // that key.
    object("t_only", ".section .gnu.linkonce.t.f,\"ax\",@progbits\n.globl f\nf:\n blr\n");
    object("t_and_r",
           ".section .gnu.linkonce.t.f,\"ax\",@progbits\n.globl f\nf:\n blr\n"
           ".section .gnu.linkonce.r.f,\"a\",@progbits\n.globl fr\nfr:\n .long 2\n");
    object("plain", ".text\n.globl main\nmain:\n blr\n");
  }
  // ASSERT_EQ needs a void function and returns from this one only, so after a failed assembly the
  // set-up goes on to the next object.
  static void object(const std::string& name, const std::string& source) {
    dir_->write(name + ".s", source);
    const auto r = link_client::run_tool(elf_test::llvm("llvm-mc") +
                                         " -triple=powerpc-unknown-linux-gnu -filetype=obj " +
                                         path(name + ".s") + " -o " + path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void SetUp() override { ASSERT_TRUE(obx_section_already_linked_table_init()); }
  // TearDown runs before the fixture's members are destroyed, so the table goes while the inputs
  // it was filled from are still open.
  void TearDown() override { obx_section_already_linked_table_free(); }

  // The fixture owns what it opens, and the pointer returned stays good until the test ends, even
  // when opened_ grows, since the vector holds pointers. The check is EXPECT_TRUE because
  // ASSERT_TRUE cannot be used in a function that returns a value.
  obx* open(const std::string& name) {
    opened_.push_back(
        std::make_unique<elf_test::Opened>(path(name + ".o"), &obx_elf32_amigaos_vec));
    EXPECT_TRUE(opened_.back()->ok()) << name;
    return opened_.back()->get();
  }
  static obx_section* sec(obx* aobx, const char* name) {
    obx_section* s = obx_get_section_by_name(aobx, name);
    EXPECT_NE(s, nullptr) << name;
    return s;
  }
  // Every section of the input in turn, as a linker offers them.
  void offer(obx* aobx, const char* slot = "elf") {
    // The return values are dropped here; the tests read the outcome from the sections themselves.
    for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
      // "elf" goes through the slot of the input's own vector, while another word calls the
      // generic function directly, whatever the vector.
      if (std::string(slot) == "elf")
        aobx->target->section_already_linked(aobx, s, &client_.info());
      else
        _obx_generic_section_already_linked(aobx, s, &client_.info());
    }
  }
  // No layout runs in this fixture's tests, so false says only that the section was not sent to
  // the absolute section, not that it has a place in the output.
  static bool discarded(const obx_section* s) { return s->output_section == obx_abs_section_ptr; }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& e : client_.events()) out.push_back(e);
    return out;
  }

  LinkClient client_{&obx_elf32_amigaos_vec, output_kind::relocatable};
  std::vector<std::unique_ptr<elf_test::Opened>> opened_;
};

// The duplicate kind is left as the reader set it, and the second copy then goes without a
// message.
TEST_F(SectionDuplicates, SecondLinkOnceCopyIsDiscarded) {
  obx* a = open("lo1");
  obx* b = open("lo2");
  offer(a);
  offer(b);
  obx_section* first = sec(a, linkonce_foo);
  obx_section* second = sec(b, linkonce_foo);
  EXPECT_FALSE(discarded(first));
  EXPECT_TRUE(discarded(second));
  EXPECT_EQ(second->kept_section, first);
  EXPECT_TRUE(messages().empty());
}

// Both names end in foo after the letter for the section's kind. A match on that ending alone
// would discard .gnu.linkonce.d.foo, so the full name has to agree too.
TEST_F(SectionDuplicates, TextAndDataShareAKeyButNotAName) {
  obx* a = open("lo1");
  obx* b = open("lo_data");
  offer(a);
  offer(b);
  EXPECT_FALSE(discarded(sec(a, linkonce_foo)));
  EXPECT_FALSE(discarded(sec(b, ".gnu.linkonce.d.foo")));
}

// Both inputs carry a group with the signature g, and the decision on the group section has to
// reach its members as well.
TEST_F(SectionDuplicates, LaterGroupGoesWithAllItsMembers) {
  obx* a = open("grp_a");
  obx* b = open("grp_b");
  offer(a);
  offer(b);
  obx_section* kept = sec(a, ".group");
  EXPECT_FALSE(discarded(kept));
  EXPECT_FALSE(discarded(sec(a, ".text.g")));
  EXPECT_FALSE(discarded(sec(a, ".data.g")));
  for (const char* name : {".group", ".text.g", ".data.g"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(discarded(sec(b, name)));
  }
  EXPECT_EQ(sec(b, ".group")->kept_section, kept);
  // A member of a discarded group points at the kept group section, not at the member of the same
  // name in the first input.
  EXPECT_EQ(sec(b, ".text.g")->kept_section, kept);
  EXPECT_EQ(sec(b, ".data.g")->kept_section, kept);
}

// The link-once key foo equals the group's signature, and the group has a single member, so the
// two forms can stand for each other.
TEST_F(SectionDuplicates, SingleMemberGroupAfterLinkOnce) {
  obx* a = open("lo1");
  obx* b = open("grp_foo");
  offer(a);
  offer(b);
  EXPECT_FALSE(discarded(sec(a, linkonce_foo)));
  EXPECT_TRUE(discarded(sec(b, ".text.foo")));
  EXPECT_EQ(sec(b, ".text.foo")->kept_section, sec(a, linkonce_foo));
  // With its one member gone the group section must go as well, or it would describe a group with
  // nothing in it.
  EXPECT_TRUE(discarded(sec(b, ".group")));
}

TEST_F(SectionDuplicates, LinkOnceAfterSingleMemberGroup) {
  obx* a = open("grp_foo");
  obx* b = open("lo1");
  offer(a);
  offer(b);
  EXPECT_FALSE(discarded(sec(a, ".group")));
  EXPECT_FALSE(discarded(sec(a, ".text.foo")));
  EXPECT_TRUE(discarded(sec(b, linkonce_foo)));
  // Here kept_section is the member that holds the code, not the group section as when two groups
  // meet.
  EXPECT_EQ(sec(b, linkonce_foo)->kept_section, sec(a, ".text.foo"));
}

// The read-only part goes with the code of the same key: when another
// input's code was kept, this input's read-only section goes too.
TEST_F(SectionDuplicates, ReadOnlyLinkOnceFollowsTheKeptCode) {
  obx* a = open("t_only");
  obx* b = open("t_and_r");
  offer(a);
  offer(b);
  EXPECT_FALSE(discarded(sec(a, ".gnu.linkonce.t.f")));
  EXPECT_TRUE(discarded(sec(b, ".gnu.linkonce.t.f")));
  // The first input has no .gnu.linkonce.r.f, so a match by full name would have kept this one;
  // the key f and the code kept from the other input decide.
  EXPECT_TRUE(discarded(sec(b, ".gnu.linkonce.r.f")));
}

// The counterpart of the test above: code and read-only data under one key in the same input must
// not count as duplicates of each other.
TEST_F(SectionDuplicates, ReadOnlyLinkOnceOfTheKeptInputStays) {
  obx* a = open("t_and_r");
  offer(a);
  EXPECT_FALSE(discarded(sec(a, ".gnu.linkonce.t.f")));
  EXPECT_FALSE(discarded(sec(a, ".gnu.linkonce.r.f")));
}

// Each duplicate kind's check, with the kind set on the new copy.
TEST_F(SectionDuplicates, DuplicateKindMessages) {
  struct row {
    const char* second;
    // Replaces the duplicate-kind bits of the second copy's flags.
    uint32_t kind;
    std::string message;  // empty: none
  };
  const std::string ignoring = ": ignoring duplicate section `.gnu.linkonce.t.foo'";
  const std::string size = ": duplicate section `.gnu.linkonce.t.foo' has different size";
  const std::string contents = ": duplicate section `.gnu.linkonce.t.foo' has different contents";
  // Sizes are compared before contents: lo_bigger (8 bytes against 4) gets the size message even
  // under SAME_CONTENTS, while lo_other_bytes (4 against 4) passes SAME_SIZE silently and fails
  // only when the bytes are compared.
  const row rows[] = {
      {"lo2", SEC_LINK_DUPLICATES_DISCARD, ""},
      {"lo2", SEC_LINK_DUPLICATES_ONE_ONLY, ignoring},
      {"lo2", SEC_LINK_DUPLICATES_SAME_SIZE, ""},
      {"lo_other_bytes", SEC_LINK_DUPLICATES_SAME_SIZE, ""},
      {"lo_bigger", SEC_LINK_DUPLICATES_SAME_SIZE, size},
      {"lo2", SEC_LINK_DUPLICATES_SAME_CONTENTS, ""},
      {"lo_other_bytes", SEC_LINK_DUPLICATES_SAME_CONTENTS, contents},
      {"lo_bigger", SEC_LINK_DUPLICATES_SAME_CONTENTS, size},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.second) + " " + std::to_string(r.kind));
    // Each row needs an empty table; otherwise lo1 of an earlier row would still be the first copy
    // and this row's lo1 would itself be a duplicate. The last table made is left for TearDown.
    obx_section_already_linked_table_free();
    ASSERT_TRUE(obx_section_already_linked_table_init());
    // The client gathers events over all rows, so the count taken here marks where this row's
    // begin.
    const size_t before = client_.events().size();
    obx* a = open("lo1");
    obx* b = open(r.second);
    obx_section* second = sec(b, linkonce_foo);
    // The old kind is cleared first, since OR alone could mix two kinds into a third. This has to
    // happen before the offers, which read the flags.
    second->flags = (second->flags & ~SEC_LINK_DUPLICATES) | r.kind;
    offer(a);
    offer(b);
    // The second copy goes in every row: the kind selects the check and its message, not the
    // outcome.
    EXPECT_TRUE(discarded(second));
    EXPECT_EQ(second->kept_section, sec(a, linkonce_foo));
    std::vector<std::string> got(client_.events().begin() + static_cast<long>(before),
                                 client_.events().end());
    if (r.message.empty())
      EXPECT_TRUE(got.empty()) << testing::PrintToString(got);
    else
      EXPECT_EQ(got, std::vector<std::string>{"einfo: " + path(std::string(r.second) + ".o") +
                                              r.message});
  }
}

TEST_F(SectionDuplicates, SameContentsOfSizeZeroAreNotRead) {
  obx* a = open("lo_empty1");
  obx* b = open("lo_empty2");
  obx_section* second = sec(b, linkonce_foo);
  // The test rests on the section being empty; with bytes to compare, the bad file position below
  // would matter.
  ASSERT_EQ(second->size, 0u);
  second->flags = (second->flags & ~SEC_LINK_DUPLICATES) | SEC_LINK_DUPLICATES_SAME_CONTENTS;
  // A read would fail here.
  second->file_pos = file_ptr{1} << 40;
  offer(a);
  offer(b);
  EXPECT_TRUE(discarded(second));
  // The next test shows that a failed read is reported, so silence here means that no read of the
  // second copy was tried.
  EXPECT_TRUE(client_.events().empty()) << testing::PrintToString(client_.events());
}

TEST_F(SectionDuplicates, UnreadableContentsAreReportedAndStillDiscarded) {
  obx* a = open("lo1");
  obx* b = open("lo_other_bytes");
  obx_section* second = sec(b, linkonce_foo);
  second->flags = (second->flags & ~SEC_LINK_DUPLICATES) | SEC_LINK_DUPLICATES_SAME_CONTENTS;
  // The position, 2^40, lies far past the end of the small file. The two sizes are equal (4 bytes
  // each), so the check gets beyond the size comparison and does try to read.
  second->file_pos = file_ptr{1} << 40;
  offer(a);
  offer(b);
  EXPECT_TRUE(discarded(second));
  ASSERT_FALSE(client_.events().empty());
  // Only the last event is compared, so a report from a lower layer may come before it. The
  // message names the second input, whose read failed.
  EXPECT_EQ(client_.events().back(), "einfo: " + path("lo_other_bytes.o") +
                                         ": could not read contents of section `" + linkonce_foo +
                                         "'");
}

// The real object a plug-in input stood for takes the plug-in copy's place.
TEST_F(SectionDuplicates, PluginCopyIsReplaced) {
  obx* p = open("lo1");
  obx* real = open("lo2");
  obx* third = open("lo_other_bytes");
  p->flags |= OBX_PLUGIN;
  // The replacement needs both settings: the flag marks the first input as a plug-in's, and this
  // field says that the real objects are now being loaded.
  client_.info().loading_plugin_outputs = 1;
  offer(p);
  offer(real);
  offer(third);
  p->flags &= ~OBX_PLUGIN;
  EXPECT_FALSE(discarded(sec(real, linkonce_foo)));
  EXPECT_TRUE(discarded(sec(third, linkonce_foo)));
  // Pointing at real rather than p shows that the table entry itself was replaced, so later
  // duplicates are measured against the real object.
  EXPECT_EQ(sec(third, linkonce_foo)->kept_section, sec(real, linkonce_foo));
}

// The generic function matches link-once sections by name and does not compare group signatures,
// so the second group g stays although the first was offered before it.
TEST_F(SectionDuplicates, GenericSlotKeysByNameAndLeavesGroupsAlone) {
  obx* a = open("lo1");
  obx* b = open("lo2");
  obx* c = open("grp_a");
  obx* d = open("grp_b");
  obx* e = open("plain");
  offer(a, "generic");
  offer(b, "generic");
  offer(c, "generic");
  offer(d, "generic");
  offer(e, "generic");
  EXPECT_FALSE(discarded(sec(a, linkonce_foo)));
  EXPECT_TRUE(discarded(sec(b, linkonce_foo)));
  EXPECT_EQ(sec(b, linkonce_foo)->kept_section, sec(a, linkonce_foo));
  EXPECT_FALSE(discarded(sec(d, ".group")));
  EXPECT_FALSE(discarded(sec(e, ".text")));
  // Called directly to see the return value, which offer() drops: false for a section that is not
  // link-once.
  EXPECT_FALSE(_obx_generic_section_already_linked(e, sec(e, ".text"), &client_.info()));
}

// Two C++ objects with the same inline function, linked through the client
// on the AmigaOS vector: the second group and its member go, and the
// first file's copy stays, as in ld.lld's map.
class ComdatLink : public elf_test::FilesSuite<ComdatLink> {
 protected:
  static void SetUpTestSuite() {
    FilesSuite::SetUpTestSuite();
    // Both files define the same inline function and differ in f1 and f2, so only twice is
    // duplicated.
    for (int k : {1, 2}) {
      const std::string src =
          dir_->write("c" + std::to_string(k) + ".cc",
                      "inline int twice(int x) { return 2 * x; }\nint f" + std::to_string(k) +
                          "(int y) { return twice(y) + " + std::to_string(k) + "; }\n");
      // At -O0 the call to twice is not inlined, so each object emits the function in its own
      // COMDAT group. The other switches keep address-significance and unwind sections out of the
      // objects.
      const auto r = link_client::run_tool(
          elf_test::llvm("clang++") +
          " --target=powerpc-unknown-linux-gnu -O0 -fno-pic -fno-addrsig -fno-exceptions"
          " -fno-asynchronous-unwind-tables -c " +
          src + " -o " + path("c" + std::to_string(k) + ".o"));
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
};

TEST_F(ComdatLink, SecondGroupDiscardedAsLldKeepsTheFirst) {
  // Confirms the premise first: without a group under the signature _Z5twicei, the mangled
  // twice(int), the checks below would test nothing.
  const auto groups = link_client::run_tool(elf_test::llvm("llvm-readelf") + " -g " + path("c1.o"));
  ASSERT_NE(groups.out.find("[_Z5twicei]"), std::string::npos) << groups.out;

  link_client::layout table;
  table.sections = {
      {".text", 0x10000000, 0, {{"*", {".text", ".text.*"}}}},
  };
  table.discard = {{"*", {".comment", ".note.GNU-stack"}}};
  // The mangled name of f1(int), which c1.o defines.
  table.entry = "_Z2f1i";
  // The PowerPC vector has an ELF link table.
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("c1.o"));
  client.add_input(path("c2.o"));
  ASSERT_TRUE(client.prepare(table, path("out"))) << testing::PrintToString(client.events());

  obx* c1 = client.input("c1.o");
  obx* c2 = client.input("c2.o");
  ASSERT_TRUE(c1 != nullptr && c2 != nullptr);
  obx_section* kept = obx_get_section_by_name(c1, ".group");
  obx_section* group2 = obx_get_section_by_name(c2, ".group");
  obx_section* member2 = obx_get_section_by_name(c2, ".text._Z5twicei");
  ASSERT_TRUE(kept != nullptr && group2 != nullptr && member2 != nullptr);
  EXPECT_EQ(group2->output_section, obx_abs_section_ptr);
  EXPECT_EQ(member2->output_section, obx_abs_section_ptr);
  EXPECT_EQ(group2->kept_section, kept);
  // As with the assembled groups, the member points at the kept group section.
  EXPECT_EQ(member2->kept_section, kept);
  obx_section* member1 = obx_get_section_by_name(c1, ".text._Z5twicei");
  ASSERT_NE(member1, nullptr);
  // The kept member is placed through the .text.* pattern of the table.
  EXPECT_EQ(member1->output_section, client.output_section(".text"));

  // The script comes from the same table, so ld.lld links the same inputs under the same layout.
  const std::string script = dir_->write("comdat.ld", client.lld_script(table));
  const auto lld =
      link_client::run_tool(client.lld_command(script, path("theirs"), path("comdat.map")));
  ASSERT_EQ(lld.status, 0) << lld.err;
  const std::string map = obx_testing::read_file(path("comdat.map"));
  // The map names an input section as file:(section); the first file's copy must appear and the
  // second's must not.
  EXPECT_NE(map.find("c1.o:(.text._Z5twicei)"), std::string::npos) << map;
  EXPECT_EQ(map.find("c2.o:(.text._Z5twicei)"), std::string::npos) << map;
}

}  // namespace
