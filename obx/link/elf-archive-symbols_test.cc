// The archive scan of an ELF link through the test link client: the
// members added (against ld.lld -t where lld links the same inputs), weak
// references and commons, several index entries of one member, default
// versions, the pass order, the refused member and archives without index.
#include "obx/link/elf-archive-symbols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

// Each test assembles small sources into its own directory, archives some of them, links them
// through a LinkClient and reads the outcome back from the events the client logged. Objects have
// to exist before ar() names them, and link() has to run before members() or lld_members() has
// anything to report. table() serves both linkers, so a difference in the member lists does not
// come from the layout.
class ArchiveScan : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<obx_testing::scratch_dir>("link-archive"); }
  std::string path(const std::string& n) const { return dir_->path(n); }

  // Takes a bare name: "la" leaves la.s and la.o. The ASSERT needs a function returning void, and
  // a failure leaves only this helper, not the test that called it.
  void mc(const std::string& name, const std::string& source) {
    const std::string s = dir_->file(name + ".s", source);
    const auto r = run_tool(llvm_tool("llvm-mc") +
                            " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " +
                            path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Unlike mc(), it takes the full output name: "ref.o" is written from ref.o.yaml.
  void yaml(const std::string& out, const std::string& text) {
    const std::string y = dir_->file(out + ".yaml", text);
    const auto r = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + path(out));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void ar(const std::string& archive, const std::vector<std::string>& members,
          const char* ops = "rcs") {
    // Changing into the directory lets the members be given by bare file name and puts the archive
    // where path() looks for it. Members are stored in the order given, which PassOrder depends
    // on. The "s" in the default ops writes the symbol index and "S" leaves it out.
    std::string c = "cd " + dir_->dir() + " && " + llvm_tool("llvm-ar") + " " + ops + " " + archive;
    for (const std::string& m : members) c += " " + m;
    const auto r = run_tool(c);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  static link_client::layout table() {
    link_client::layout t;
    // Only .text has a fixed address. COMMON is listed under .bss so that common symbols of the
    // inputs have a place in the output.
    t.sections = {
        {".text", 0x10000000, 0, {{"*", {".text", ".text.*"}}}},
        {".data", std::nullopt, 0, {{"*", {".data", ".data.*", ".sdata"}}}},
        {".bss", std::nullopt, 0, {{"*", {".bss", ".bss.*", ".sbss", "COMMON"}}}},
    };
    return t;
  }

  // The members the client was asked to add, in order, as "lib.a(m.o)".
  static std::vector<std::string> members(const LinkClient& client) {
    std::vector<std::string> out;
    for (const std::string& e : client.events()) {
      const std::string prefix = "add_archive_element: ";
      if (e.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = e.substr(prefix.size());
      // Keeps what stands before the first space, then what follows the last slash:
      // "dir/lib.a(la.o) a" becomes "lib.a(la.o)". Without a slash rfind gives npos, and npos + 1
      // wraps to 0, so the whole text stays.
      const std::string file = rest.substr(0, rest.find(' '));
      out.push_back(file.substr(file.rfind('/') + 1));
    }
    return out;
  }

  // The members ld.lld takes from the archives, in its order.
  std::vector<std::string> lld_members(LinkClient& client) {
    const std::string script = dir_->file("scan.ld", client.lld_script(table()));
    // The command is built from the client, so this belongs after link(), which hands the client
    // its inputs. With -t the linker prints the files it uses.
    const auto r = run_tool(client.lld_command(script, path("theirs")) + " -t");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (const std::string& line : elf_test::lines(r.out)) {
      // Objects named directly on the command line are printed too; only lines of the form
      // "lib.a(m.o)" are archive members. They are cut after the last slash to compare equal to
      // members().
      if (line.find(".a(") == std::string::npos) continue;
      out.push_back(line.substr(line.rfind('/') + 1));
    }
    return out;
  }

  // The order of inputs counts: an archive is scanned for names that are already undefined, so the
  // object that refers to them comes first.
  bool link(LinkClient& client, const std::vector<std::string>& inputs) {
    for (const std::string& i : inputs) client.add_input(path(i));
    return client.prepare(table(), path("out"));
  }

  std::unique_ptr<obx_testing::scratch_dir> dir_;
};

TEST_F(ArchiveScan, MembersThatDefineWhatIsUndefined) {
  mc("main", ".text\n.globl _start\n_start:\n bl a\n");
  mc("la", ".text\n.globl a\na:\n b b\n");
  mc("lb", ".text\n.globl b\nb:\n blr\n");
  mc("lc", ".text\n.globl c\nc:\n blr\n");
  ar("lib.a", {"la.o", "lb.o", "lc.o"});
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"main.o", "lib.a"})) << testing::PrintToString(client.events());
  EXPECT_EQ(members(client), (std::vector<std::string>{"lib.a(la.o)", "lib.a(lb.o)"}));
  EXPECT_EQ(members(client), lld_members(client));
}

// The entry for w is found as undefweak. The scan passes over it without setting its "defined"
// flag, as a later member could still turn it into a strong reference.
TEST_F(ArchiveScan, AWeakReferencePullsNothing) {
  mc("main", ".text\n.globl _start\n_start:\n bl w\n.weak w\n");
  mc("lw", ".text\n.globl w\nw:\n blr\n");
  ar("lib.a", {"lw.o"});
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"main.o", "lib.a"})) << testing::PrintToString(client.events());
  EXPECT_TRUE(members(client).empty());
  EXPECT_EQ(members(client), lld_members(client));
}

// A common c in the table sends the scan to the member's own symbol table, where c is a global
// object in an ordinary section, so the member is added.
TEST_F(ArchiveScan, ACommonPullsADataDefinition) {
  mc("main", ".text\n.globl _start\n_start:\n blr\n.comm c,4,4\n");
  mc("lcd", ".data\n.globl c\n.type c,@object\n.size c,4\nc: .long 1\n");
  ar("lib.a", {"lcd.o"});
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"main.o", "lib.a"})) << testing::PrintToString(client.events());
  EXPECT_EQ(members(client), (std::vector<std::string>{"lib.a(lcd.o)"}));
  EXPECT_EQ(members(client), lld_members(client));
}

// Both members offer c. In lcf.o its function type rules it out, in lcc.o its being common does,
// whatever its size. The symbol "other" is referred to by nobody and gives no second reason to
// take lcc.o.
TEST_F(ArchiveScan, ACommonIgnoresFunctionsAndOtherCommons) {
  // ld.lld 14 pulls the function in by its --fortran-common; here a
  // function or another common is no definition of a common.
  mc("main", ".text\n.globl _start\n_start:\n blr\n.comm c,4,4\n");
  mc("lcf", ".text\n.globl c\n.type c,@function\nc:\n blr\n");
  mc("lcc", ".comm c,8,8\n.data\n.globl other\nother: .long 0\n");
  ar("lib.a", {"lcf.o", "lcc.o"});
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"main.o", "lib.a"})) << testing::PrintToString(client.events());
  EXPECT_TRUE(members(client).empty());
  EXPECT_EQ(reinterpret_cast<obx_link_hash_symbol*>(
                obx_link_hash_lookup(client.info().hash, "c", false, false, true))
                ->kind,
            obx_link_hash_defined);  // by the client, from the common
}

// The entry that adds la.o leaves its position in "last"; the next entry has the same position and
// is marked included without a lookup. The member must therefore be reported once, though both
// names were undefined.
TEST_F(ArchiveScan, TwoEntriesOfOneMember) {
  mc("main", ".text\n.globl _start\n_start:\n bl a1\n bl a2\n");
  mc("la", ".text\n.globl a1\n.globl a2\na1:\n blr\na2:\n blr\n");
  ar("lib.a", {"la.o"});
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"main.o", "lib.a"})) << testing::PrintToString(client.events());
  EXPECT_EQ(members(client), (std::vector<std::string>{"lib.a(la.o)"}));
  EXPECT_EQ(members(client), lld_members(client));
}

// For the index name foo@@V1 the lookup tries foo@V1 after the full name, then cuts that copy at
// the "@" and tries foo. Each of the two references is thus met by a different step.
TEST_F(ArchiveScan, ADefaultVersionAnswersBothNames) {
  // The member defines foo@@V1; one input refers to foo, another to foo@V1.
  mc("lv", ".text\n.globl foo_impl\nfoo_impl:\n blr\n.symver foo_impl, foo@@V1\n");
  ar("lib.a", {"lv.o"});
  const std::string ref = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: "4e800020"
Symbols:
  - Name: NAME
    Binding: STB_GLOBAL
)";
  for (const char* name : {"foo", "foo@V1"}) {
    SCOPED_TRACE(name);
    // The search is case-sensitive, so the "Name:" keys do not match and only the placeholder is
    // replaced. The symbol names no section, which makes it an undefined reference.
    std::string y = ref;
    y.replace(y.find("NAME"), 4, std::string("\"") + name + "\"");
    yaml("ref.o", y);
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    ASSERT_TRUE(link(client, {"ref.o", "lib.a"})) << testing::PrintToString(client.events());
    EXPECT_EQ(members(client), (std::vector<std::string>{"lib.a(lv.o)"}));
  }
}

TEST_F(ArchiveScan, PassOrder) {
  mc("main", ".text\n.globl _start\n_start:\n bl foo\n");
  mc("lfoo", ".text\n.globl foo\nfoo:\n b bar\n");
  mc("lbar", ".text\n.globl bar\nbar:\n blr\n");
  // bar's member after foo's: the first pass takes both.
  ar("later.a", {"lfoo.o", "lbar.o"});
  // bar's member first: only the second pass takes it.
  ar("earlier.a", {"lbar.o", "lfoo.o"});
  for (const char* a : {"later.a", "earlier.a"}) {
    SCOPED_TRACE(a);
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    ASSERT_TRUE(link(client, {"main.o", a})) << testing::PrintToString(client.events());
    const std::string lib = a;
    // Both archives give the same order. In earlier.a the bar entry is passed over while nobody
    // refers to bar; adding lfoo.o then lengthens the undefined list, which starts another pass.
    EXPECT_EQ(members(client), (std::vector<std::string>{lib + "(lfoo.o)", lib + "(lbar.o)"}));
    EXPECT_EQ(members(client), lld_members(client));
  }
}

// The client logs the request even though it refuses it, so la.o is listed. The scan returns at
// once, and lb.o is never asked for although b is undefined too.
TEST_F(ArchiveScan, RefusedMemberEndsTheScan) {
  mc("main", ".text\n.globl _start\n_start:\n bl a\n bl b\n");
  mc("la", ".text\n.globl a\na:\n blr\n");
  mc("lb", ".text\n.globl b\nb:\n blr\n");
  ar("lib.a", {"la.o", "lb.o"});
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.refuse("add_archive_element", 1);
  EXPECT_FALSE(link(client, {"main.o", "lib.a"}));
  EXPECT_EQ(members(client), (std::vector<std::string>{"lib.a(la.o)"}));
}

TEST_F(ArchiveScan, ArchivesWithoutIndex) {
  mc("main", ".text\n.globl _start\n_start:\n bl a\n");
  mc("la", ".text\n.globl a\na:\n blr\n");
  // The archive has a member but no index, so opening the first member succeeds and the scan
  // reports the missing index as an error.
  ar("noindex.a", {"la.o"}, "rcS");
  {
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    EXPECT_FALSE(link(client, {"main.o", "noindex.a"}));
    EXPECT_EQ(obx_get_error(), obx_error_no_armap);
  }
  // The magic alone makes an archive with no members. Looking for the first one ends with
  // obx_error_no_more_archived_files, which the scan takes as success; the still undefined a does
  // not make link() fail.
  obx_testing::write_file(path("empty.a"), "!<arch>\n");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"main.o", "empty.a"})) << testing::PrintToString(client.events());
  EXPECT_TRUE(members(client).empty());
}

// main.o defines a itself, so the index entry is flagged "defined" and the member is not even
// opened.
TEST_F(ArchiveScan, IndexOfDefinedSymbolsAddsNothing) {
  mc("main", ".text\n.globl _start\n_start:\n bl a\n.globl a\na:\n blr\n");
  mc("la", ".text\n.globl a\na:\n blr\n");
  ar("lib.a", {"la.o"});
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"main.o", "lib.a"})) << testing::PrintToString(client.events());
  EXPECT_TRUE(members(client).empty());
}

TEST(ArchiveSymbols, GlobalDataDefinitions) {
  obx_testing::obx_ptr in(obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_READ, "m.o"));
  struct row {
    const char* what;
    uint8_t bind;
    uint8_t type;
    uint32_t shndx;
    bool want;
  };
  // Binding 13 passes because it is not below STB_LOOS, while STB_WEAK is. SHN_COMMON lies above
  // SHN_ABS, outside the range check for reserved sections, so the common row depends on the back
  // end's common_definition hook.
  const row rows[] = {
      {"global datum", STB_GLOBAL, STT_OBJECT, 1, true},
      {"global untyped", STB_GLOBAL, STT_NOTYPE, 1, true},
      {"unique datum", STB_GNU_UNIQUE, STT_OBJECT, 1, true},
      {"processor binding", 13, STT_OBJECT, 1, true},
      {"weak datum", STB_WEAK, STT_OBJECT, 1, false},
      {"local datum", STB_LOCAL, STT_OBJECT, 1, false},
      {"function", STB_GLOBAL, STT_FUNC, 1, false},
      {"indirect function", STB_GLOBAL, STT_GNU_IFUNC, 1, false},
      {"undefined", STB_GLOBAL, STT_OBJECT, SHN_UNDEF, false},
      {"common", STB_GLOBAL, STT_OBJECT, SHN_COMMON, false},
      {"processor section", STB_GLOBAL, STT_OBJECT, SHN_LORESERVE, false},
      {"absolute", STB_GLOBAL, STT_OBJECT, SHN_ABS, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    elf_internal_symbol sym{};
    sym.st_info = elf_st_info(r.bind, r.type);
    sym.st_shndx = r.shndx;
    EXPECT_EQ(is_global_data_symbol_definition(in.get(), &sym), r.want);
  }
}

TEST(ArchiveSymbols, LookupAlsoTriesTheNamesOfADefaultVersion) {
  obx_testing::obx_ptr out(
      obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
  obx_testing::obx_ptr archive(
      obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_READ, "lib.a"));
  obx_link_info info{};
  info.hash = _obx_elf_link_hash_table_create(out.get());
  ASSERT_NE(info.hash, nullptr);
  // Creates the entry if needed and does not follow links, so the pointer is the entry of exactly
  // that name.
  auto make = [&](const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(info.hash, name, true, true, false));
  };
  elf_link_hash_symbol* hidden = make("f@V1");
  elf_link_hash_symbol* plain = make("g");
  elf_link_hash_symbol* both_hidden = make("h@V2");
  // Gives h@@V2 two possible answers; the versioned h@V2 has to win because it is tried before the
  // plain name.
  make("h");
  elf_link_hash_symbol* direct = make("k@@V3");
  // In "f@@V1" the first "@" is at 1, so two characters are copied, the second "@" is skipped and
  // "V1" follows with its terminator: "f@V1".
  EXPECT_EQ(_obx_elf_archive_symbol_lookup(archive.get(), &info, "f@@V1"), hidden);
  EXPECT_EQ(_obx_elf_archive_symbol_lookup(archive.get(), &info, "g@@V1"), plain);
  EXPECT_EQ(_obx_elf_archive_symbol_lookup(archive.get(), &info, "h@@V2"), both_hidden);
  EXPECT_EQ(_obx_elf_archive_symbol_lookup(archive.get(), &info, "k@@V3"), direct);
  // All three spellings miss. The answer is a null pointer, which the scan tells apart from
  // elf_archive_lookup_failed, the result when memory for the copy runs out.
  EXPECT_EQ(_obx_elf_archive_symbol_lookup(archive.get(), &info, "m@@V1"), nullptr);
  // A hidden version is only itself.
  EXPECT_EQ(_obx_elf_archive_symbol_lookup(archive.get(), &info, "g@V1"), nullptr);
  // An indirect entry is followed.
  elf_link_hash_symbol* ind = make("i");
  ind->root.kind = obx_link_hash_indirect;
  ind->root.link = &plain->root;
  EXPECT_EQ(_obx_elf_archive_symbol_lookup(archive.get(), &info, "i"), plain);
  // The table is freed by hand while "out", for which it was created, still exists. The checks
  // above are EXPECTs, so a failed one still reaches this line.
  obx_elf32_amigaos_vec.link_hash_table_free(info.hash);
}

}  // namespace
