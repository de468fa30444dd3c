// Adding objects and shared objects to an ELF link, through the test link
// client on the AmigaOS vector: what a shared object's .dynamic gives the link,
// versioned names from .gnu.version (and the damaged version data that
// must fail cleanly), the as-needed snapshot and its undo against ld.lld's
// --as-needed, weak aliases, warning sections, .symver aliases, the size,
// type and alignment warnings, and the inputs that used to trip the
// reader (a local among the globals, a global among the locals).
#include "obx/link/elf-add-symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::input_options;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

// Fixture makers and readers over one scratch directory.
class Fixtures {
 public:
  // The prefix goes to the scratch directory, which lives as long as this object. A suite that
  // shares one Fixtures between its tests therefore shares the files too, and a later maker call
  // with the same name replaces the earlier file.
  explicit Fixtures(const char* prefix) : dir_(prefix) {}

  // Gives the name of a file in the scratch directory, whether it has been made yet or not: the
  // tests use it for inputs as well as for the output names they pass to the link.
  std::string path(const std::string& name) const { return dir_.path(name); }

  // name.c compiled to name.o.
  void cc(const std::string& name, const std::string& source, const std::string& flags = "") {
    // The objects are position independent so that the same maker can feed both plain links and
    // the so() maker. The two -fno flags keep out the address-significance table and the unwind
    // tables, for which standard_table() has no output section. The caller's flags come last on
    // purpose, so that they can override the earlier ones.
    const std::string c = dir_.file(name + ".c", source);
    const auto r = run_tool(llvm_tool("clang") +
                            " --target=powerpc-unknown-linux-gnu -fPIC -fno-addrsig "
                            "-fno-asynchronous-unwind-tables -O1 " +
                            flags + " -c " + c + " -o " + path(name + ".o"));
    // A failed ASSERT leaves this helper, not the test that called it. The test goes on with the
    // file absent, so when several failures appear together the first one, with the tool's error
    // text, is the one to read.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // name.s assembled to name.o.
  void mc(const std::string& name, const std::string& source) {
    // Assembly is used where a test needs control that C does not give: an exact .size or .type,
    // an alignment, two labels at one address, or a section with a chosen name.
    const std::string s = dir_.file(name + ".s", source);
    const auto r = run_tool(llvm_tool("llvm-mc") +
                            " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " +
                            path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void yaml(const std::string& out, const std::string& text) {
    // Unlike cc() and mc(), out is the complete file name with its extension, and the text is kept
    // beside it as out plus .yaml. A test may call this repeatedly with one name, as the table of
    // bad versions does with libY.so, and each call overwrites the last.
    const std::string y = dir_.file(out + ".yaml", text);
    const auto r = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + path(out));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // A shared object named (and with the soname) lib, from objects and
  // further ld.lld arguments.
  void so(const std::string& lib, const std::vector<std::string>& objects,
          const std::string& flags = "") {
    // The soname is the bare file name, so the DT_NEEDED strings that the tests compare hold no
    // scratch path. The object list may name another shared object: given a.o and libB.so, the
    // linker records libB.so as a DT_NEEDED entry of the new library.
    std::string c = llvm_tool("ld.lld") + " -m elf32ppc -shared -soname " + lib + " " + flags;
    for (const std::string& o : objects) c += " " + path(o);
    const auto r = run_tool(c + " -o " + path(lib));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void ar(const std::string& archive, const std::vector<std::string>& members) {
    std::string c = "cd " + dir_.dir() + " && " + llvm_tool("llvm-ar") + " rcs " + archive;
    for (const std::string& m : members) c += " " + m;
    const auto r = run_tool(c);
    ASSERT_EQ(r.status, 0) << r.err;
  }

 private:
  obx_testing::scratch_dir dir_;
};

// The layout shared by the client and, through lld_script(), by ld.lld, so that both linkers place
// the same inputs by the same rules. Just .text is given an address. COMMON goes with .bss and
// .tcommon with .tbss; taking those patterns out would leave common symbols without an output
// section.
link_client::layout standard_table() {
  link_client::layout t;
  t.sections = {
      {".text", 0x10000000, 0, {{"*", {".text", ".text.*", ".gnu.linkonce.t.*"}}}},
      {".rodata", std::nullopt, 0, {{"*", {".rodata", ".rodata.*"}}}},
      {".data", std::nullopt, 0, {{"*", {".data", ".data.*", ".sdata", ".sdata.*", ".got2"}}}},
      {".tdata", std::nullopt, 0, {{"*", {".tdata", ".tdata.*"}}}},
      {".tbss", std::nullopt, 0, {{"*", {".tbss", ".tbss.*", ".tcommon"}}}},
      {".bss", std::nullopt, 0, {{"*", {".bss", ".bss.*", ".sbss", ".sbss.*", "COMMON"}}}},
      // A shared input's DT_NEEDED entry gives the link's .dynamic a size
      // before the dynamic sizing.
      {".dynamic", std::nullopt, 0, {{"*", {".dynamic"}}}},
  };
  return t;
}

// Looks a name up without creating it and without following links, so the result may itself be an
// indirect or a warning entry, and is null for an unknown name. The cast holds just for a client
// whose table has ELF entries; the generic-vector tests call obx_link_hash_lookup themselves for
// that reason.
elf_link_hash_symbol* lookup(LinkClient& client, const std::string& name) {
  return reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(client.info().hash, name.c_str(), false, false, false));
}

// Walks from an indirect or warning entry to the symbol it stands for, through as many links as
// there are. With foo made indirect to foo@V1, real(foo) is the entry of foo@V1. Null goes in and
// comes out unchanged, so a failed lookup can be passed straight in.
elf_link_hash_symbol* real(elf_link_hash_symbol* h) {
  while (h != nullptr &&
         (h->root.kind == obx_link_hash_indirect || h->root.kind == obx_link_hash_warning))
    h = reinterpret_cast<elf_link_hash_symbol*>(h->root.link);
  return h;
}

// The file that defines a symbol ("" when it is not defined).
std::string definer(elf_link_hash_symbol* h) {
  // Links are resolved first, so a name wrapped by a warning reports the file of the definition
  // below it. Undefined and common symbols both give the empty string, as does null; a section
  // without an owner, as for an absolute symbol, gives *ABS*.
  h = real(h);
  if (h == nullptr) return "";
  if (h->root.kind != obx_link_hash_defined && h->root.kind != obx_link_hash_defweak) return "";
  const obx* owner = h->root.def_section->owner;
  if (owner == nullptr) return "*ABS*";
  const std::string name = owner->filename;
  return name.substr(name.rfind('/') + 1);
}

// With no slash in the path, rfind gives npos, and npos + 1 wraps to 0, so the whole string is
// returned.
std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The events of one kind, without the path of the scratch directory.
std::vector<std::string> events(const LinkClient& client, const std::string& prefix) {
  // The prefix must match at the start of the event, so "error_handler" picks those reports and
  // "multiple_" picks the whole family of names that begin so. The loop works on copies; the
  // client's own record keeps the full paths.
  std::vector<std::string> out;
  for (std::string e : client.events()) {
    if (e.compare(0, prefix.size(), prefix) != 0) continue;
    // Shortens one path per round until none is left: "notice: 0 /tmp/d/libA.so" becomes "notice:
    // 0 libA.so". A path ends at a space, bracket, colon or quote, or at the end of the event. The
    // round count is bounded because the replacement holds no slash. It relies on the scratch
    // directory being under /tmp.
    for (size_t p; (p = e.find("/tmp/")) != std::string::npos;) {
      const size_t end = e.find_first_of(" ():'`", p);
      std::string word = e.substr(p, end == std::string::npos ? std::string::npos : end - p);
      e.replace(p, word.size(), base(word));
    }
    out.push_back(e);
  }
  return out;
}

// The DT_NEEDED names of the client's output so far.
std::set<std::string> needed_entries(LinkClient& client) {
  // Reads the entries out of the .dynamic contents that the link has built so far, and gives an
  // empty set when the table is not an ELF one or when there is no dynamic object, section or
  // contents yet. Being a set, the result says nothing of order or repetition.
  std::set<std::string> out;
  elf_link_hash_table* htab = elf_hash_table(&client.info());
  if (htab == nullptr || htab->dynamic_object == nullptr) return out;
  obx_section* s = obx_get_linker_section(htab->dynamic_object, ".dynamic");
  if (s == nullptr || s->contents == nullptr) return out;
  // An Elf32 dynamic entry is 8 bytes, a 4-byte tag and a 4-byte value. The bound keeps the read
  // inside the section: with a size of 24 the loop reads at 0, 8 and 16 and stops.
  for (obx_size_type pos = 0; pos + 8 <= s->size; pos += 8) {
    elf_internal_dynamic dyn;
    obx_elf32_swap_dyn_in(htab->dynamic_object, s->contents + pos, &dyn);
    if (dyn.d_tag != DT_NEEDED) continue;
    // An index until the dynamic sizing finalises .dynstr, an offset after.
    elf_strtab_hash* strings = htab->dynstr;
    // A section size of zero marks a string table that has not been finalised, and then d_val is
    // an index into its entries. This makes the helper usable both before and after the dynamic
    // sizing.
    if (strings->section_size == 0) {
      out.insert(strings->entries[dyn.d_val]->root.string);
      continue;
    }
    // After finalising there is no way back from an offset to a string, so the offset of each
    // string from index 1 on is compared with d_val.
    for (uint64_t i = 1; i < strings->count; ++i)
      if (_obx_elf_strtab_offset(strings, i) == dyn.d_val)
        out.insert(strings->entries[i]->root.string);
  }
  return out;
}

// ld.lld's DT_NEEDED names of a file.
std::set<std::string> lld_needed(const std::string& file) {
  // Gives the same kind of set as needed_entries(), taken from a finished file, so that the two
  // can be compared directly.
  std::set<std::string> out;
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -d " + file);
  for (const std::string& line : elf_test::lines(r.out)) {
    const size_t open = line.find("Shared library: [");
    if (open == std::string::npos) continue;
    // 17 is the length of "Shared library: [", so from is the first character of the name and the
    // text up to the closing bracket is the name itself. For "Shared library: [libB.so]" that
    // gives libB.so.
    const size_t from = open + 17;
    out.insert(line.substr(from, line.find(']', from) - from));
  }
  return out;
}

// The names of the link table, sorted.
std::vector<std::string> table_names(LinkClient& client) {
  // The callback captures nothing, since it is passed as a plain function, and so receives the
  // vector through the data pointer. Returning true keeps the traversal going to the end of the
  // table.
  std::vector<std::string> names;
  obx_link_hash_traverse(
      client.info().hash,
      [](obx_link_hash_symbol* h, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(h->root.string);
        return true;
      },
      &names);
  // The traversal goes by buckets, whose order depends on the size the table has grown to. Sorting
  // makes two tables with the same names compare equal.
  std::sort(names.begin(), names.end());
  return names;
}

class SharedInputs : public ::testing::Test {
 protected:
  // The libraries are built once and shared, as running the compiler and linker for each test
  // would be slow. Tests that add files of their own use other names, so the files made here stay
  // as they are.
  static void SetUpTestSuite() {
    f_ = new Fixtures("link-add-shared");
    f_->cc("b", "int b_data = 2;\n");
    f_->so("libB.so", {"b.o"});
    // libA.so is the library under test in most of the suite's links: func is what main.o calls,
    // shared_data is a datum that neither main.o nor plain.o mentions, and weak_alias is a weak
    // name at the same address.
    f_->cc("a",
           "int shared_data = 3;\nint func(void) { return 1; }\n"
           "extern int weak_alias __attribute__((weak, alias(\"shared_data\")));\n");
    // Naming libB.so here puts a DT_NEEDED entry for it into libA.so. ld.lld writes -rpath as
    // DT_RUNPATH unless told otherwise, so libA.so covers that tag.
    f_->so("libA.so", {"a.o", "libB.so"}, "-rpath /r1");
    // With the new tags disabled, the same option gives DT_RPATH instead, and the two directories
    // are joined into the one string /r2:/r3.
    f_->so("libR.so", {"b.o"}, "--disable-new-dtags -rpath /r2 -rpath /r3");
    // main.o refers to func and so makes libA.so needed; plain.o refers to nothing outside itself.
    // Choosing between the two decides how an as-needed libA.so ends.
    f_->cc("main", "extern int func(void);\nint main_data = 1;\nint _start(void) { return func(); }\n");
    f_->cc("plain", "int plain_data = 1;\n");
  }
  static void TearDownTestSuite() {
    delete f_;
    f_ = nullptr;
  }
  static std::string path(const std::string& n) { return f_->path(n); }
  // Set from SetUpTestSuite to TearDownTestSuite, so path() may be called from a test body but not
  // from static initialisation.
  static inline Fixtures* f_ = nullptr;
};

// Follows the strings of two shared inputs into the lists of the link table and into the output's
// .dynamic. The input order main.o, libA.so, libR.so matters, because the lists checked below keep
// it or reverse it.
TEST_F(SharedInputs, DynamicTagsGoToTheLink) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("main.o"));
  client.add_input(path("libA.so"));
  client.add_input(path("libR.so"));
  ASSERT_TRUE(client.prepare(standard_table(), path("out")))
      << testing::PrintToString(client.events());
  elf_link_hash_table* htab = elf_hash_table(&client.info());
  std::vector<std::string> needed;
  for (needed_list* n = htab->needed; n != nullptr; n = n->next)
    needed.push_back(base(n->owner->filename) + ":" + n->name);
  // The list holds what the shared inputs themselves ask for, with the input that asks. libB.so
  // stands here because of libA.so, yet it is not an input of this link and so gets no DT_NEEDED
  // entry in the output below.
  EXPECT_EQ(needed, (std::vector<std::string>{"libA.so:libB.so"}));
  // The runpath of libA.so, then the two DT_RPATH strings of libR.so.
  std::vector<std::string> runpath;
  for (needed_list* n = htab->runpath; n != nullptr; n = n->next)
    runpath.push_back(base(n->owner->filename) + ":" + n->name);
  EXPECT_EQ(runpath, (std::vector<std::string>{"libA.so:/r1", "libR.so:/r2:/r3"}));
  // Both became DT_NEEDED entries, as with ld.lld.
  const std::string script = f_->path("dyn.ld");
  // The script is made from the same layout and the command from the same client, so ld.lld sees
  // the inputs in the same order. The command adds nothing that would explain a difference in the
  // DT_NEEDED entries.
  obx_testing::write_file(script, client.lld_script(standard_table()));
  const auto lld = run_tool(client.lld_command(script, path("theirs")));
  ASSERT_EQ(lld.status, 0) << lld.err;
  EXPECT_EQ(needed_entries(client), lld_needed(path("theirs")));
  // The fixed list is needed besides the comparison: two empty sets would also compare equal.
  EXPECT_EQ(needed_entries(client), (std::set<std::string>{"libA.so", "libR.so"}));
  // Every loaded input, newest first.
  std::vector<std::string> loaded;
  for (elf_link_loaded_list* l = htab->loaded; l != nullptr; l = l->next)
    loaded.push_back(base(l->owner->filename));
  EXPECT_EQ(loaded, (std::vector<std::string>{"libR.so", "libA.so", "main.o"}));
  // The shared object's definitions are relative to their sections and
  // its sections are out of the link.
  // (Being the first to ask for .dynstr, it holds the linker-made
  // sections.)
  obx* liba = client.input("libA.so");
  for (obx_section* s = liba->sections; s != nullptr; s = s->next)
    EXPECT_NE(s->flags & SEC_LINKER_CREATED, 0u) << s->name;
  EXPECT_EQ(obx_get_section_by_name(liba, ".text"), nullptr);
  // The executable calls func, so sizing redefines it at its PLT entry in
  // the linker-made sections, for function pointers to compare equal.
  EXPECT_EQ(definer(lookup(client, "func")), "main.o");
  EXPECT_NE(lookup(client, "func")->root.def_section->flags & SEC_LINKER_CREATED, 0u);
  // The flags, not the owner of the section, tell where the symbol came from. The PLT redefinition
  // makes main.o the owner, yet the symbol still counts as defined by a shared object and merely
  // referenced by a regular one.
  EXPECT_TRUE(lookup(client, "func")->defined_dynamic);
  EXPECT_FALSE(lookup(client, "func")->defined_regular);
  EXPECT_TRUE(lookup(client, "func")->referenced_regular);
  // An index of -1 would mean that the symbol has no place in .dynsym, and then the run-time
  // linker could not bind the call.
  EXPECT_NE(lookup(client, "func")->dynamic_index, -1);
}

TEST_F(SharedInputs, AuditStringIsKept) {
  // A DT_AUDIT whose string is the name of the shared object's only
  // dynamic symbol: with a single name, .dynstr holds it at offset 1.
  f_->yaml("libaudit.so", R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_DYN
  Machine: EM_PPC
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Address: 0x1000
    Content: "4e800020"
  - Name: .dynamic
    Type: SHT_DYNAMIC
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Link: .dynstr
    Entries:
      - Tag: 0x6ffffefc
        Value: 1
      - Tag: DT_SONAME
        Value: 1
      - Tag: DT_NULL
        Value: 0
DynamicSymbols:
  - Name: audit.so
    Type: STT_FUNC
    Section: .text
    Binding: STB_GLOBAL
    Value: 0x1000
)");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("plain.o"));
  client.add_input(path("libaudit.so"));
  ASSERT_TRUE(client.prepare(standard_table(), path("out")))
      << testing::PrintToString(client.events());
  elf_file_data* tdata = elf_file_data_of(client.input("libaudit.so"));
  ASSERT_NE(tdata->dt_audit, nullptr);
  // Both tags carry the value 1, so both must come out as the one string at that offset. A reader
  // that took the value for anything but a .dynstr offset would fail both checks.
  EXPECT_STREQ(tdata->dt_audit, "audit.so");
  EXPECT_STREQ(tdata->dt_name, "audit.so");
}

// The same file is given twice without as-needed. The first copy adds the DT_NEEDED entry and the
// symbols; for the second, elf_add_dt_needed_tag reports that the entry is there, and the add
// stops early but still succeeds.
TEST_F(SharedInputs, TheSameSharedObjectTwice) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("main.o"));
  client.add_input(path("libA.so"));
  client.add_input(path("libA.so"));
  ASSERT_TRUE(client.prepare(standard_table(), path("out")))
      << testing::PrintToString(client.events());
  std::vector<obx*> copies;
  // Both copies have the same file name, so they are collected from the input list in order:
  // copies[0] is the one that was added first.
  for (obx* in : client.inputs())
    if (base(in->filename) == "libA.so") copies.push_back(in);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(elf_file_data_of(copies[0])->symbol_hashes, nullptr);
  // The second copy found its DT_NEEDED entry and added nothing.
  EXPECT_EQ(elf_file_data_of(copies[1])->symbol_hashes, nullptr);
  EXPECT_EQ(needed_entries(client), (std::set<std::string>{"libA.so"}));
  // Defined by the first copy, then redefined at its PLT entry.
  EXPECT_TRUE(lookup(client, "func")->defined_dynamic);
  EXPECT_EQ(definer(lookup(client, "func")), "main.o");
  int loaded = 0;
  // Counts how often the second copy stands in the list of loaded inputs. It must not be there,
  // since nothing of it took part in the link.
  for (elf_link_loaded_list* l = elf_hash_table(&client.info())->loaded; l != nullptr; l = l->next)
    loaded += l->owner == copies[1] ? 1 : 0;
  EXPECT_EQ(loaded, 0);
}

// Compares two links that differ in one as-needed library that nothing refers to. libB.so is an
// ordinary input in both, so that both have a .dynstr and a DT_NEEDED entry, and a leftover of
// libA.so would show as a difference in names or in string size.
TEST_F(SharedInputs, UnneededAsNeededObjectLeavesNoTrace) {
  // The link without the shared object, and with it as-needed: the same
  // table, the same .dynstr, no DT_NEEDED.
  std::vector<std::string> names_without;
  uint64_t dynstr_without;
  {
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.add_input(path("plain.o"));
    client.add_input(path("libB.so"));
    ASSERT_TRUE(client.prepare(standard_table(), path("out0")));
    names_without = table_names(client);
    elf_strtab_hash* dynstr = elf_hash_table(&client.info())->dynstr;
    // The size of the string table is known once it is finalised, which also drops strings without
    // references. The same call is made on both tables before their sizes are compared.
    _obx_elf_strtab_finalize(dynstr);
    dynstr_without = _obx_elf_strtab_size(dynstr);
  }
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("plain.o"));
  client.add_input(path("libB.so"));
  input_options as_needed;
  as_needed.dyn_lib_class = DYN_AS_NEEDED;
  client.add_input(path("libA.so"), as_needed);
  ASSERT_TRUE(client.prepare(standard_table(), path("out")))
      << testing::PrintToString(client.events());
  EXPECT_EQ(table_names(client), names_without);
  // The name of the object itself stays known, without a reference: the
  // finished .dynstr is as long as without it.
  elf_strtab_hash* dynstr = elf_hash_table(&client.info())->dynstr;
  _obx_elf_strtab_finalize(dynstr);
  EXPECT_EQ(_obx_elf_strtab_size(dynstr), dynstr_without);
  EXPECT_EQ(needed_entries(client), (std::set<std::string>{"libB.so"}));
  // The values are those of the notice callback: 0 announces that an as-needed object is about to
  // be added, and 1 that it was not needed and has been undone. A client that keeps tables of its
  // own needs both to take its snapshot and to put it back.
  EXPECT_EQ(events(client, "notice"),
            (std::vector<std::string>{"notice: 0 libA.so", "notice: 1 libA.so"}));
  EXPECT_EQ(lookup(client, "func"), nullptr);
  // The array of symbol links outlives the undo, but its slots must be cleared: they would
  // otherwise point at table entries that the undo has taken away.
  EXPECT_EQ(elf_file_data_of(client.input("libA.so"))->symbol_hashes[0], nullptr);
  const std::string script = f_->path("asn.ld");
  obx_testing::write_file(script, client.lld_script(standard_table()));
  const auto lld = run_tool(client.lld_command(script, path("theirs")));
  ASSERT_EQ(lld.status, 0) << lld.err;
  EXPECT_EQ(needed_entries(client), lld_needed(path("theirs")));
  // The table still works after the arena went back to the mark.
  EXPECT_NE(obx_link_hash_lookup(client.info().hash, "after_undo", true, true, false), nullptr);
}

// The undo is not a plain copy back of the old table. The size and alignment that the shared
// object gave a regular common have to survive it, while the 3200 other names and the bigger
// bucket array must do no harm.
TEST_F(SharedInputs, UndoKeepsGrownCommonsAndAGrownTable) {
  // The shared object has an uninitialised x of 16 bytes aligned to 16,
  // which grows the regular common x, and enough names to make the table
  // grow its buckets; nothing of it is needed.
  std::string big = ".bss\n.p2align 4\n.globl x\n.type x,@object\n.size x,16\nx: .zero 16\n"
                    ".data\n";
  for (int i = 0; i < 3200; ++i) big += ".globl n" + std::to_string(i) + "\nn" + std::to_string(i) + ": .long 0\n";
  f_->mc("big", big);
  f_->so("libBig.so", {"big.o"});
  f_->mc("com", ".comm x,4,4\n.data\n.globl y\ny: .long 0\n");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  // com.o comes first so that x is already a common of 4 bytes when the library brings its 16-byte
  // definition. In the other order there would be nothing to grow.
  client.add_input(path("com.o"));
  input_options as_needed;
  as_needed.dyn_lib_class = DYN_AS_NEEDED;
  client.add_input(path("libBig.so"), as_needed);
  ASSERT_TRUE(client.prepare(standard_table(), path("out")))
      << testing::PrintToString(client.events());
  EXPECT_EQ(events(client, "notice"),
            (std::vector<std::string>{"notice: 0 libBig.so", "notice: 1 libBig.so"}));
  EXPECT_EQ(lookup(client, "n0"), nullptr);
  EXPECT_EQ(lookup(client, "n3199"), nullptr);
  // The count is checked as well as two sample names. The library alone has over 3200 symbols, so
  // a count below 100 means that the table's own bookkeeping went back along with its entries.
  EXPECT_LT(client.info().hash->table.count, 100u);
  // The client made x a definition in com.o's COMMON afterwards; its size
  // and alignment are the shared object's.
  elf_link_hash_symbol* x = lookup(client, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(definer(x), "com.o");
  obx_section* common = obx_get_section_by_name(client.input("com.o"), "COMMON");
  ASSERT_NE(common, nullptr);
  // com.o asked for 4 bytes aligned to 4. The library's x raises that to 16 bytes and to alignment
  // power 4, which is 2^4 = 16, and both values remain although the library itself is dropped from
  // the link.
  EXPECT_EQ(common->size, 16u);
  EXPECT_EQ(common->alignment_power, 4u);
  // Growing a common does not count as needing the library, so no DT_NEEDED entry may appear.
  EXPECT_EQ(needed_entries(client), (std::set<std::string>{}));
}

// The counterpart of the unneeded case: main.o comes first and calls func, so the library's
// definition satisfies a regular reference, the snapshot is not put back, and the second notice is
// 2 instead of 1.
TEST_F(SharedInputs, NeededAsNeededObjectGetsItsEntry) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("main.o"));
  input_options as_needed;
  as_needed.dyn_lib_class = DYN_AS_NEEDED;
  client.add_input(path("libA.so"), as_needed);
  ASSERT_TRUE(client.prepare(standard_table(), path("out")))
      << testing::PrintToString(client.events());
  EXPECT_EQ(events(client, "notice"),
            (std::vector<std::string>{"notice: 0 libA.so", "notice: 2 libA.so"}));
  // Once the library has proved needed, its as-needed bit is taken off, so that later steps treat
  // it like a library given outright.
  EXPECT_EQ(obx_elf_get_dyn_lib_class(client.input("libA.so")) & DYN_AS_NEEDED, 0u);
  // Defined there, then redefined at its PLT entry for the executable.
  EXPECT_TRUE(lookup(client, "func")->defined_dynamic);
  EXPECT_EQ(definer(lookup(client, "func")), "main.o");
  const std::string script = f_->path("asn2.ld");
  obx_testing::write_file(script, client.lld_script(standard_table()));
  const auto lld = run_tool(client.lld_command(script, path("theirs")));
  ASSERT_EQ(lld.status, 0) << lld.err;
  EXPECT_EQ(needed_entries(client), lld_needed(path("theirs")));
  EXPECT_EQ(needed_entries(client), (std::set<std::string>{"libA.so"}));
}

// A library marked DYN_NO_NEEDED may not satisfy a reference from a regular object. The add must
// fail and name both sides, the object that refers and the library that defines, in two separate
// reports.
TEST_F(SharedInputs, NoNeededUseIsAnError) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("main.o"));
  input_options no_needed;
  no_needed.dyn_lib_class = DYN_NO_NEEDED;
  client.add_input(path("libA.so"), no_needed);
  EXPECT_FALSE(client.prepare(standard_table(), path("out")));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_EQ(events(client, "error_handler"),
            (std::vector<std::string>{
                "error_handler: main.o: undefined reference to symbol 'func'",
                "error_handler: note: 'func' is defined in DSO libA.so so try adding it to the "
                "linker command line"}));
}

TEST_F(SharedInputs, ProvidedAssignmentToASharedDefinition) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  // The assignment is recorded as a linker does it, before the sizing.
  client.size_dynamic(false);
  client.add_input(path("main.o"));
  client.add_input(path("libA.so"));
  ASSERT_TRUE(client.prepare(standard_table(), path("out")));
  ASSERT_EQ(definer(lookup(client, "shared_data")), "libA.so");
  // Here the name is provided and not hidden. As its definition comes from a shared object and not
  // from a regular one, recording the assignment turns the symbol back to undefined, ready for the
  // script's value, and libA.so becomes the file that the undefined symbol is charged to.
  ASSERT_TRUE(obx_elf_record_link_assignment(client.output(), &client.info(), "shared_data", true,
                                             false));
  elf_link_hash_symbol* h = lookup(client, "shared_data");
  EXPECT_EQ(h->root.kind, obx_link_hash_undefined);
  EXPECT_EQ(h->root.undef_owner, client.input("libA.so"));
}

TEST_F(SharedInputs, RefusedNoticeFailsTheAdd) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("main.o"));
  input_options as_needed;
  as_needed.dyn_lib_class = DYN_AS_NEEDED;
  client.add_input(path("libA.so"), as_needed);
  // The link is the one of the needed case, whose notices are 0 and then 2. Refusing the latter
  // must make the add fail; the client's answer may not be dropped just because the symbols are
  // already in the table.
  client.refuse("notice", 2);
  EXPECT_FALSE(client.prepare(standard_table(), path("out")));
}

// A relocatable output has no dynamic sections to record a library in, so the add is refused with
// an error of its own and not by a failure further on.
TEST_F(SharedInputs, RelocatableLinkRefusesSharedObjects) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::relocatable);
  client.add_input(path("main.o"));
  client.add_input(path("libA.so"));
  EXPECT_FALSE(client.prepare(standard_table(), path("out")));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

// The file offset of a section, from llvm-readelf.
uint64_t section_offset(const std::string& file, const std::string& name) {
  // In the wide section listing the type, the address and the file offset follow the name, so the
  // offset is three words after it, in hexadecimal. The name is searched for because a one-digit
  // index such as "[ 1]" splits into two words and shifts the columns.
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -W " + file);
  for (const std::string& line : elf_test::lines(r.out)) {
    const std::vector<std::string> w = elf_test::words(line);
    for (size_t i = 0; i + 3 < w.size(); ++i)
      if (w[i] == name) return std::stoull(w[i + 3], nullptr, 16);
  }
  // ASSERT cannot be used in a function that returns a value, so a missing section is recorded as
  // a failure and 0 is returned.
  ADD_FAILURE() << "no " << name << " in " << file;
  return 0;
}

// A copy of file with the big-endian 16-bit word at offset replaced.
void patch16(const std::string& from, const std::string& to, uint64_t offset, uint16_t value) {
  // Works on a copy in memory and writes it under a new name, so the library that other tests
  // share is left unpatched.
  std::string bytes = obx_testing::read_file(from);
  // Checks the second byte's position, as both bytes of the word must lie inside the file.
  ASSERT_LT(offset + 1, bytes.size());
  // The high byte goes first, since the targets are big-endian: 0x8000 is stored as 80 00, and 9
  // as 00 09.
  bytes[offset] = static_cast<char>(value >> 8);
  bytes[offset + 1] = static_cast<char>(value & 0xff);
  obx_testing::write_file(to, bytes);
}

// A shared object of yaml2obj with three dynamic symbols (a datum, an
// absolute datum, a reference), .gnu.version entries and the definitions
// libY.so (1) and V1 (2).
std::string versioned_yaml(const std::string& entries) {
  // The entries run parallel to .dynsym, whose first symbol is the null one. In "[ 0, 2, 2, 1 ]"
  // the 0 is for that symbol, ydata and V1 have version 2, and yref has 1. The absolute datum V1
  // bears the name of a version definition, which is what makes it a special case for renaming.
  return R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_DYN
  Machine: EM_PPC
Sections:
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Address: 0x2000
    Content: "0000000000000000"
  - Name: .gnu.version
    Type: SHT_GNU_versym
    Flags: [ SHF_ALLOC ]
    Link: .dynsym
    AddressAlign: 2
    Entries: )" + entries + R"(
  - Name: .gnu.version_d
    Type: SHT_GNU_verdef
    Flags: [ SHF_ALLOC ]
    Link: .dynstr
    AddressAlign: 4
    Info: 2
    Entries:
      - Version: 1
        Flags: 1
        VersionNdx: 1
        Hash: 0
        Names: [ libY.so ]
      - Version: 1
        Flags: 0
        VersionNdx: 2
        Hash: 0
        Names: [ V1 ]
DynamicSymbols:
  - Name: ydata
    Type: STT_OBJECT
    Section: .data
    Binding: STB_GLOBAL
    Value: 0x2000
    Size: 4
  - Name: V1
    Type: STT_OBJECT
    Index: SHN_ABS
    Binding: STB_GLOBAL
  - Name: yref
    Binding: STB_GLOBAL
)";
}

class Versions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    f_ = new Fixtures("link-add-versions");
    // Two functions take the one name foo at different versions. A single @ makes foo@V1 a hidden
    // version, which must be asked for by name, and @@ makes foo@@V2 the default one.
    f_->cc("v",
           "__asm__(\".symver foo_v1, foo@V1\");\n__asm__(\".symver foo_v2, foo@@V2\");\n"
           "int foo_v1(void) { return 1; }\nint foo_v2(void) { return 2; }\nint vdata = 5;\n");
    // vdata belongs to V1, while foo is listed under both nodes. With the base version, named
    // after the library, this gives three definitions: index 1 is the base, 2 is V1 and 3 is V2.
    obx_testing::write_file(f_->path("v.map"),
                            "V1 { global: vdata; foo; local: *; };\nV2 { global: foo; } V1;\n");
    f_->so("libV.so", {"v.o"}, "--version-script " + f_->path("v.map"));
    // libU.so is linked against libV.so, so its reference to foo binds to the default version, and
    // the file records that it needs V2. This gives the suite a reference with a version, besides
    // the definitions of libV.so.
    f_->cc("u", "extern int foo(void);\nint ufunc(void) { return foo(); }\n");
    f_->so("libU.so", {"u.o", "libV.so"});
    f_->cc("plain", "int plain_data = 1;\n");
  }
  static void TearDownTestSuite() {
    delete f_;
    f_ = nullptr;
  }
  static std::string path(const std::string& n) { return f_->path(n); }

  // Links plain.o and the shared object; the events on failure.
  static bool add(LinkClient& client, const std::string& lib) {
    // plain.o names none of the library's symbols, so what the table then holds for them comes
    // from the library and its version data alone.
    client.add_input(path("plain.o"));
    client.add_input(path(lib));
    return client.prepare(standard_table(), path("out"));
  }
  static inline Fixtures* f_ = nullptr;
};

// Checks how a definition's version becomes part of its name: one @ when the entry has the hidden
// bit, @@ when it has not.
TEST_F(Versions, NamesFromGnuVersion) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(add(client, "libV.so")) << testing::PrintToString(client.events());
  obx* libv = client.input("libV.so");
  const elf_file_data* tdata = elf_file_data_of(libv);
  elf_link_hash_symbol* hidden = lookup(client, "foo@V1");
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->root.kind, obx_link_hash_defined);
  // Version indices count from 1 and the array from 0. V1 is index 2, so it is found at [1], and
  // V2 is index 3, at [2]; slot [0] belongs to the base version.
  EXPECT_EQ(hidden->version_definition, &tdata->version_definitions[1]);
  elf_link_hash_symbol* dflt = lookup(client, "foo@@V2");
  ASSERT_NE(dflt, nullptr);
  EXPECT_EQ(dflt->root.kind, obx_link_hash_defined);
  EXPECT_EQ(dflt->version_definition, &tdata->version_definitions[2]);
  EXPECT_EQ(definer(lookup(client, "vdata@@V1")), "libV.so");
  // The default version also answers to the plain name.
  EXPECT_EQ(real(lookup(client, "foo")), dflt);
  // If vdata@V1 had no entry, the left side would be null and differ from vdata@@V1, which the
  // check above has shown to exist. So both spellings have to lead to one symbol.
  EXPECT_EQ(lookup(client, "vdata@V1") != nullptr ? real(lookup(client, "vdata@V1")) : nullptr,
            lookup(client, "vdata@@V1"));
}

// A reference takes the version it needs with a single @, whatever the definition's own spelling.
// The symbol stays undefined and is charged to libU.so, and no plain foo appears, since an
// unversioned name could bind to something else.
TEST_F(Versions, NeededVersionOfAReference) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(add(client, "libU.so")) << testing::PrintToString(client.events());
  elf_link_hash_symbol* h = lookup(client, "foo@V2");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->root.kind, obx_link_hash_undefined);
  EXPECT_EQ(h->root.undef_owner, client.input("libU.so"));
  EXPECT_TRUE(h->referenced_dynamic);
  EXPECT_EQ(lookup(client, "foo"), nullptr);
}

TEST_F(Versions, AbsoluteDatumKeepsItsName) {
  // Both data have version 2, which is V1. ydata is renamed to ydata@@V1, but the absolute datum
  // V1 keeps its plain name, as the symbol that merely marks the version. yref has the global
  // version 1 and gets no suffix.
  f_->yaml("libY.so", versioned_yaml("[ 0, 2, 2, 1 ]"));
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(add(client, "libY.so")) << testing::PrintToString(client.events());
  EXPECT_EQ(definer(lookup(client, "ydata@@V1")), "libY.so");
  elf_link_hash_symbol* v1 = lookup(client, "V1");
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(definer(v1), "*ABS*");
  // The name is left alone, but the version is still recorded in the entry, so keeping the name
  // does not lose the information.
  EXPECT_EQ(v1->version_definition, &elf_file_data_of(client.input("libY.so"))->version_definitions[1]);
  EXPECT_EQ(lookup(client, "V1@@V1"), nullptr);
  EXPECT_NE(lookup(client, "yref"), nullptr);
}

TEST_F(Versions, VersionsPastTheDefinitions) {
  struct row {
    const char* what;
    const char* entries;
    const char* report;
  };
  // The file defines versions 1 and 2, hence "max 2". The hidden bit 0x8000 is not part of the
  // number: 0x8007 is reported as 7 and 0x8004 as 4. For a reference the number must match a
  // needed version, and this file needs none, so its report is worded differently.
  const row rows[] = {
      {"a datum", "[ 0, 3, 2, 1 ]", "error_handler: libY.so: ydata: invalid version 3 (max 2)"},
      {"an absolute datum", "[ 0, 2, 9, 1 ]", "error_handler: libY.so: V1: invalid version 9 (max 2)"},
      {"a hidden absolute datum", "[ 0, 2, 0x8007, 1 ]",
       "error_handler: libY.so: V1: invalid version 7 (max 2)"},
      {"a reference", "[ 0, 2, 2, 0x8004 ]",
       "error_handler: libY.so: yref: invalid needed version 4"},
  };
  // Rewrites libY.so for each row and links it with a new client, so that neither the table nor
  // the events of one row reach the next. A single report is expected, which means that the add
  // stops at the first bad entry.
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    f_->yaml("libY.so", versioned_yaml(r.entries));
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    EXPECT_FALSE(add(client, "libY.so"));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_EQ(events(client, "error_handler"), (std::vector<std::string>{r.report}));
  }
}

TEST_F(Versions, AShortGnuVersionIsRefused) {
  // .dynsym holds the null symbol and three named ones, four in all, while the section has two
  // entries. The mismatch has to be found before the entries are indexed by symbol number, or the
  // third symbol would read past the end.
  f_->yaml("libY.so", versioned_yaml("[ 0, 2 ]"));
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  EXPECT_FALSE(add(client, "libY.so"));
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
  EXPECT_EQ(events(client, "error_handler"),
            (std::vector<std::string>{
                "error_handler: libY.so: .gnu.version has 2 entries for 4 dynamic symbols"}));
}

TEST_F(Versions, PatchedEntriesOfAnLldObject) {
  // Entries are 16 bits wide, so entry 1 is at offset 2 in the section and entry 2 at offset 4.
  const uint64_t versym = section_offset(path("libV.so"), ".gnu.version");
  // Entry 1 is vdata (V1), 2 foo@V1 (hidden V1), 3 foo@@V2.
  patch16(path("libV.so"), path("libVbad.so"), versym + 2, 9);
  {
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    EXPECT_FALSE(add(client, "libVbad.so"));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_EQ(events(client, "error_handler"),
              (std::vector<std::string>{
                  "error_handler: libVbad.so: vdata: invalid version 9 (max 3)"}));
  }
  // A hidden entry 0 names the base version, which is empty.
  patch16(path("libV.so"), path("libVzero.so"), versym + 4, 0x8000);
  // Here the bad-looking entry is accepted. Index 0 with the hidden bit gives an empty version
  // string after one @, so the symbol is entered as "foo@" with no version definition, and the
  // former name foo@V1 is gone from the table.
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(add(client, "libVzero.so")) << testing::PrintToString(client.events());
  elf_link_hash_symbol* h = lookup(client, "foo@");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(definer(h), "libVzero.so");
  EXPECT_EQ(h->version_definition, nullptr);
  EXPECT_EQ(lookup(client, "foo@V1"), nullptr);
}

class ObjectInputs : public ::testing::Test {
 protected:
  // Every test here gets a directory of its own, unlike the suites that build their files once.
  // Tests can therefore use short names such as one.o or warn.o for different contents.
  void SetUp() override { f_ = std::make_unique<Fixtures>("link-add-objects"); }
  std::string path(const std::string& n) const { return f_->path(n); }
  // Adds the inputs in the order given and runs prepare(). Several tests depend on that order,
  // since the first file to name a symbol decides how the later ones are resolved.
  bool link(LinkClient& client, const std::vector<std::string>& inputs) {
    for (const std::string& i : inputs) client.add_input(path(i));
    return client.prepare(standard_table(), path("out"));
  }
  std::unique_ptr<Fixtures> f_;
};

TEST_F(ObjectInputs, WarningSectionBecomesAWarningSymbol) {
  // The part of the section name after .gnu.warning. is the symbol to warn about, and the
  // section's contents are the text of the warning.
  f_->mc("warn", ".section .gnu.warning.foo,\"\",@progbits\n.ascii \"foo is old\"\n");
  f_->mc("def", ".text\n.globl foo\nfoo:\n blr\n");
  f_->mc("use", ".text\n.globl _start\n_start:\n bl foo\n");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"warn.o", "def.o", "use.o"})) << testing::PrintToString(client.events());
  elf_link_hash_symbol* h = lookup(client, "foo");
  ASSERT_NE(h, nullptr);
  // The entry found under the name is the warning itself; the definition from def.o hangs below
  // it, which is why definer() has to look through it.
  EXPECT_EQ(h->root.kind, obx_link_hash_warning);
  EXPECT_EQ(definer(h), "def.o");
  // The event gives the text, the symbol and the file that refers to it. The definition in def.o
  // causes no warning; the reference in use.o does.
  EXPECT_EQ(events(client, "warning"), (std::vector<std::string>{"warning: foo is old foo use.o"}));
  obx_section* sec = obx_get_section_by_name(client.input("warn.o"), ".gnu.warning.foo");
  ASSERT_NE(sec, nullptr);
  // The text has been moved into the table, so the section is emptied and excluded, which keeps
  // the message out of the output file.
  EXPECT_EQ(sec->size, 0u);
  EXPECT_NE(sec->flags & SEC_EXCLUDE, 0u);
}

TEST_F(ObjectInputs, SharedWarningOfADefinedSymbolIsIgnored) {
  f_->mc("warn", ".section .gnu.warning.foo,\"\",@progbits\n.ascii \"foo is old\"\n"
                 ".text\n.globl foo\nfoo:\n blr\n");
  f_->so("libW.so", {"warn.o"});
  f_->mc("def", ".text\n.globl foo\nfoo:\n blr\n");
  f_->mc("use", ".text\n.globl _start\n_start:\n bl foo\n");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  // def.o must come before the library: foo then has a regular definition, the library's foo will
  // not be used, and a warning about it would mislead.
  ASSERT_TRUE(link(client, {"def.o", "libW.so", "use.o"})) << testing::PrintToString(client.events());
  EXPECT_EQ(lookup(client, "foo")->root.kind, obx_link_hash_defined);
  EXPECT_EQ(definer(lookup(client, "foo")), "def.o");
  EXPECT_TRUE(events(client, "warning").empty());
}

// The object defines foo and, through .symver, foo@V1 at the same place. The plain name becomes an
// indirect entry to the versioned one and is forced local, so that it is not exported beside it.
TEST_F(ObjectInputs, SymverAliasHidesThePlainName) {
  f_->cc("sv", "__asm__(\".symver foo, foo@V1\");\nint foo(void) { return 1; }\n");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"sv.o"})) << testing::PrintToString(client.events());
  elf_link_hash_symbol* plain = lookup(client, "foo");
  elf_link_hash_symbol* versioned = lookup(client, "foo@V1");
  ASSERT_TRUE(plain != nullptr && versioned != nullptr);
  EXPECT_EQ(plain->root.kind, obx_link_hash_indirect);
  EXPECT_EQ(real(plain), versioned);
  EXPECT_TRUE(plain->forced_local);
  EXPECT_EQ(definer(versioned), "sv.o");
  // The relocations against foo now find foo@V1.
  elf_link_hash_symbol** links = elf_file_data_of(client.input("sv.o"))->symbol_hashes;
  // The links are indexed from the first global symbol of the object. Both of its globals, plain
  // and versioned, have to lead to one entry, because relocations find their target through this
  // array and not by name.
  EXPECT_EQ(links[0], versioned);
  EXPECT_EQ(links[1], versioned);
}

TEST_F(ObjectInputs, SizeTypeAndAlignmentWarnings) {
  struct row {
    const char* what;
    std::string first;
    std::string second;
    std::vector<std::string> reports;
  };
  // The types 1 and 2 in the report are STT_OBJECT and STT_FUNC. In the alignment rows s lies at
  // offset 4 of a section aligned to 4, so 4 is what can be relied on against the common's 16. For
  // the absolute 0x1004 the lowest set bit, 4, gives the alignment.
  const std::vector<row> rows = {
      {"size", ".data\n.globl s\n.size s,4\ns: .long 1\n",
       ".data\n.globl s\n.size s,8\ns: .long 1,2\n",
       {"error_handler: Warning: size of symbol `s' changed from 4 in one.o to 8 in two.o"}},
      {"size, the first weak", ".data\n.weak s\n.size s,4\ns: .long 1\n",
       ".data\n.globl s\n.size s,8\ns: .long 1,2\n", {}},
      {"size, the first a reference", ".data\n.long s\n", ".data\n.globl s\n.size s,8\ns: .long 1,2\n",
       {}},
      {"type", ".data\n.globl s\n.type s,@object\ns: .long 1\n",
       ".text\n.globl s\n.type s,@function\ns: blr\n",
       {"error_handler: Warning: type of symbol `s' changed from 1 to 2 in two.o"}},
      {"alignment, the common first", ".comm s,4,16\n",
       ".data\n.p2align 2\n.long 0\n.globl s\ns: .long 1\n",
       {"error_handler: Warning: alignment 4 of symbol `s' in two.o is smaller than 16 in one.o"}},
      {"alignment, the definition first", ".data\n.p2align 2\n.long 0\n.globl s\ns: .long 1\n",
       ".comm s,4,16\n",
       {"error_handler: Warning: alignment 4 of symbol `s' in one.o is smaller than 16 in two.o"}},
      {"alignment of an absolute definition", ".globl s\ns = 0x1004\n", ".comm s,4,16\n",
       {"error_handler: Warning: alignment 16 of common symbol `s' in two.o is greater than the "
        "alignment (4) of its section *ABS*"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    f_->mc("one", r.first);
    f_->mc("two", r.second);
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    // The result is not looked at: the first row and the type row define s twice with global
    // binding, and this test is about the reports of the error handler alone.
    link(client, {"one.o", "two.o"});
    EXPECT_EQ(events(client, "error_handler"), r.reports);
  }
}

TEST_F(ObjectInputs, AlternateMachineIsReported) {
  f_->yaml("alt.o", R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: 0x9025
Sections:
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Content: "00000000"
Symbols:
  - Name: alt_data
    Section: .data
    Binding: STB_GLOBAL
)");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  // 0x9025 is 36901 in decimal, the number in the message, and 20 is EM_PPC. The option decides
  // just whether the finding is reported; the second client below leaves it alone and links the
  // same file silently.
  client.info().warn_alternate_machine = 1;
  ASSERT_TRUE(link(client, {"alt.o"})) << testing::PrintToString(client.events());
  EXPECT_EQ(events(client, "einfo"),
            (std::vector<std::string>{
                "einfo: link-client: alternate ELF machine code found (36901) in alt.o, expecting 20"}));
  EXPECT_EQ(definer(lookup(client, "alt_data")), "alt.o");
  LinkClient quiet(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(quiet, {"alt.o"}));
  EXPECT_TRUE(events(quiet, "einfo").empty());
}

TEST_F(ObjectInputs, DiscardedLinkOnceCopyOnlyRefers) {
  // Both objects carry the same link-once section, so the second copy is discarded. Its foo must
  // then count as a reference to the first one: taken as a definition, it would clash with the
  // kept copy or point into a section that is not written.
  const char* text = ".section .gnu.linkonce.t.foo,\"ax\",@progbits\n.globl foo\nfoo:\n blr\n";
  f_->mc("one", text);
  f_->mc("two", text);
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"one.o", "two.o"})) << testing::PrintToString(client.events());
  EXPECT_TRUE(events(client, "multiple_definition").empty());
  EXPECT_EQ(definer(lookup(client, "foo")), "one.o");
  EXPECT_TRUE(lookup(client, "foo")->referenced_regular);
}

TEST_F(ObjectInputs, BindingsTypesAndSpecialCommons) {
  // Collects special cases in one object: a unique global, which sets unique_global, and a global
  // defined inside a debugging section, which must not be exported.
  f_->mc("uniq", ".data\n.globl u\n.type u,@gnu_unique_object\nu: .long 1\n"
                 ".section .debug_x,\"\",@progbits\n.globl dbg\ndbg: .long 0\n");
  f_->mc("ifn", ".text\n.globl f\n.type f,@gnu_indirect_function\nf:\n blr\n");
  f_->so("libI.so", {"ifn.o"});
  f_->mc("usef", ".text\n.globl _start\n_start:\n bl f\n");
  f_->yaml("tc.o", R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Symbols:
  - Name: tc
    Type: STT_TLS
    Index: SHN_COMMON
    Binding: STB_GLOBAL
    Value: 8
    Size: 4
)");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  // The files are added by hand and not through link(), because a shared output needs one more
  // output section than standard_table() has.
  for (const char* i : {"uniq.o", "usef.o", "libI.so", "tc.o"}) client.add_input(path(i));
  link_client::layout t = standard_table();
  // The linker-made sections of a shared output.
  t.sections.push_back({".dyn", std::nullopt, 0,
                        {{"*", {".dyn*", ".gnu.version*", ".got*", ".plt", ".rela*", ".hash",
                                ".gnu.hash", ".interp"}}}});
  ASSERT_TRUE(client.prepare(t, path("out"))) << testing::PrintToString(client.events());
  EXPECT_TRUE(lookup(client, "u")->unique_global);
  // A shared output exports its globals, so u has an index in .dynsym without being referred to by
  // a library.
  EXPECT_NE(lookup(client, "u")->dynamic_index, -1);
  // A definition in a debugging section stays out of .dynsym.
  EXPECT_EQ(lookup(client, "dbg")->dynamic_index, -1);
  EXPECT_FALSE(lookup(client, "_start")->unique_global);
  // A shared object's indirect function is a plain function to the link.
  EXPECT_EQ(lookup(client, "f")->elf_type, STT_FUNC);
  // A thread-local common of an object gets a section of its own.
  obx_section* tcommon = obx_get_section_by_name(client.input("tc.o"), ".tcommon");
  ASSERT_NE(tcommon, nullptr);
  // (Defining the common, the client took the is-common flag off.)
  EXPECT_EQ(tcommon->flags, SEC_ALLOC | SEC_THREAD_LOCAL | SEC_LINKER_CREATED);
  // The common had no section in the file. It is now defined in the .tcommon section made for the
  // object, which standard_table() places in .tbss.
  elf_link_hash_symbol* tc = lookup(client, "tc");
  EXPECT_EQ(tc->elf_type, STT_TLS);
  EXPECT_EQ(tc->root.def_section, tcommon);
}

TEST_F(ObjectInputs, LocalsOutOfPlace) {
  // A local listed after a global, and (with Info past it) a global among
  // the locals.
  const std::string yaml = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Content: "0000000000000000"
  - Name: .symtab
    Type: SHT_SYMTAB
    Info: INFO
Symbols:
  - Name: early
    Section: .data
    Binding: STB_GLOBAL
  - Name: late_global
    Section: .data
    Binding: STB_GLOBAL
    Value: 4
  - Name: late_local
    Section: .data
    Value: 4
)";
  std::string late = yaml;
  // Info is the index of the first global symbol. The table holds the null symbol, early at 1,
  // late_global at 2 and late_local at 3, so Info 1 is right for early but leaves a local after
  // the globals, and Info 2 puts the global early among the locals.
  late.replace(late.find("INFO"), 4, "1");
  f_->yaml("late.o", late);
  std::string past = yaml;
  past.replace(past.find("INFO"), 4, "2");
  f_->yaml("past.o", past);
  {
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    ASSERT_TRUE(link(client, {"late.o"})) << testing::PrintToString(client.events());
    // With Info 1 the links start at symbol 1, so slots 0 and 1 are the two globals, and slot 2 is
    // late_local. Its slot stays null, and the name does not enter the table, so code that uses
    // this array must allow for null.
    elf_link_hash_symbol** links = elf_file_data_of(client.input("late.o"))->symbol_hashes;
    EXPECT_EQ(definer(links[0]), "late.o");
    EXPECT_EQ(definer(links[1]), "late.o");
    EXPECT_EQ(links[2], nullptr);
    EXPECT_EQ(lookup(client, "late_local"), nullptr);
  }
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(link(client, {"past.o"})) << testing::PrintToString(client.events());
  // With Info 2 the symbol early falls in the local part and is left out in spite of its global
  // binding. The position in the table decides here, not the binding.
  EXPECT_EQ(lookup(client, "early"), nullptr);
  EXPECT_EQ(definer(lookup(client, "late_global")), "past.o");
  EXPECT_EQ(lookup(client, "late_local"), nullptr);
}

TEST_F(SharedInputs, WeakAliasesOfASharedObject) {
  // w is weak at the place of s4 and s8; the larger strong one is its
  // alias, and w being dynamic makes it dynamic.
  f_->mc("alias", ".data\n.globl s4\n.type s4,@object\n.size s4,4\n.globl s8\n.type s8,@object\n"
                  ".size s8,8\n.weak w\n.type w,@object\n.size w,4\ns4:\ns8:\nw:\n.long 1,2\n"
                  ".globl other\n.type other,@object\n.size other,4\nother: .long 3\n");
  f_->so("libAlias.so", {"alias.o"});
  // The object refers to w alone. That s8 gets an index in .dynsym as well therefore follows from
  // the alias and from nothing else.
  f_->mc("usew", ".text\n.globl _start\n_start:\n lis 3, w@ha\n");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("usew.o"));
  client.add_input(path("libAlias.so"));
  ASSERT_TRUE(client.prepare(standard_table(), path("out")))
      << testing::PrintToString(client.events());
  elf_link_hash_symbol* w = lookup(client, "w");
  elf_link_hash_symbol* s8 = lookup(client, "s8");
  ASSERT_TRUE(w != nullptr && s8 != nullptr);
  // s4, s8 and w share one value and section, so the size decides between the candidates, and the
  // 8-byte s8 is chosen over the 4-byte s4. The symbol other lies 8 bytes further on and must not
  // be tied to anything.
  EXPECT_EQ(w->weak_definition, s8);
  EXPECT_NE(w->dynamic_index, -1);
  EXPECT_NE(s8->dynamic_index, -1);
  EXPECT_EQ(lookup(client, "s4")->dynamic_index, -1);
  EXPECT_EQ(lookup(client, "other")->weak_definition, nullptr);
}

// The resolution rules through the client: each row links its inputs in
// order and names who defines the symbol afterwards. Where ld.lld links
// the same inputs, it must agree on whether a regular object defines it.
class Resolution : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    f_ = new Fixtures("link-add-resolution");
    // Objects that would otherwise lack an entry point get this function, so that ld.lld can link
    // the same inputs.
    const std::string start = "int _start(void) { return 0; }\n";
    f_->cc("def", "int x = 1;\nint _start(void) { return x; }\n");
    f_->cc("weakdef", "__attribute__((weak)) int x = 7;\n");
    // Without -fcommon clang would put x into .bss as an ordinary definition, and the rows about
    // commons would test something else.
    f_->cc("common4", "int x;\nint _start(void) { return x; }\n", "-fcommon");
    f_->cc("hidden", "__attribute__((visibility(\"hidden\"))) int x = 1;\n" + start);
    f_->cc("protected", "__attribute__((visibility(\"protected\"))) int x = 1;\n" + start);
    // clang makes an internal visibility hidden.
    f_->mc("internal", ".data\n.globl x\n.internal x\nx: .long 1\n");
    f_->cc("href", "extern int x __attribute__((visibility(\"hidden\")));\n"
                   "int hr(void) { return x; }\n");
    f_->cc("ref", "extern int x;\nint _start(void) { return x; }\n");
    f_->cc("sdef", "int x = 2;\n");
    f_->so("libS.so", {"sdef.o"});
    obx_testing::write_file(f_->path("x.map"), "V1 { global: x; };\n");
    // The same object as in libS.so, but x gets the default version V1, so the table starts with
    // x@@V1 and an indirect x.
    f_->so("libSV.so", {"sdef.o"}, "--version-script " + f_->path("x.map"));
    f_->cc("sweak", "__attribute__((weak)) int x = 2;\n");
    f_->so("libSW.so", {"sweak.o"});
    f_->cc("sfunc", "int x(void) { return 2; }\n");
    f_->so("libSF.so", {"sfunc.o"});
    // u8 and u16 hold x uninitialised, in 8 bytes and in 16 bytes aligned to 16. Resolution treats
    // such data of a shared object much like a common, in contrast to the initialised x of
    // libS.so.
    f_->cc("u8", "long long x;\n");
    f_->so("libU8.so", {"u8.o"});
    f_->cc("u16", "long long x[2] __attribute__((aligned(16)));\n");
    f_->so("libU16.so", {"u16.o"});
    f_->cc("tdef", "__thread int x = 1;\n");
    f_->cc("tref", "extern __thread int x;\nint *tr(void) { return &x; }\n");
    f_->cc("ndef", "int x = 2;\n");
    f_->cc("nref", "extern int x;\nint nr(void) { return x; }\n");
  }
  static void TearDownTestSuite() {
    delete f_;
    f_ = nullptr;
  }
  static inline Fixtures* f_ = nullptr;
};

struct resolution_row {
  const char* what;
  std::vector<std::string> inputs;
  bool ok;
  // The file that defines x afterwards; "" when nothing does.
  std::string definer;
  // The error handler's reports come first and the multiple_ callbacks after them, whatever order
  // they happened in, because the loop below collects them in that order.
  std::vector<std::string> events;
  // Compared with ld.lld.
  bool lld;
  // Further checks on the table after the link, as a plain function so that a row can use a lambda
  // without captures; null when the row needs none.
  void (*check)(LinkClient& client) = nullptr;
  // Compared when ok is false, and ignored for the rows that link.
  obx_error error = obx_error_no_error;
};

// Whether ld.lld's output defines x in one of its own sections.
bool lld_defines_x(const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -s " + file);
  for (const std::string& line : elf_test::lines(r.out)) {
    const std::vector<std::string> w = elf_test::words(line);
    // A symbol line has eight words, with the section index seventh and the name last. UND means
    // that the output just refers to x and leaves the definition to a library. If x is not listed
    // at all the answer is false as well.
    if (w.size() == 8 && w[7] == "x") return w[6] != "UND";
  }
  return false;
}

TEST_F(Resolution, Table) {
  const std::vector<resolution_row> rows = {
      {"a shared definition after a regular one is only a reference", {"def.o", "libS.so"}, true,
       "def.o", {}, true},
      {"a regular definition after a shared one replaces it", {"libS.so", "def.o"}, true, "def.o",
       {}, true},
      {"a regular definition after a default version: the names swap roles",
       {"libSV.so", "def.o"}, true, "def.o", {}, true,
       [](LinkClient& c) {
         // For a library alone the plain x is indirect to x@@V1. The regular definition turns this
         // round: x holds the definition and x@@V1 leads to it, so that the library's own
         // references by version reach the regular x too.
         elf_link_hash_symbol* plain = lookup(c, "x");
         EXPECT_EQ(plain->root.kind, obx_link_hash_defined);
         EXPECT_EQ(lookup(c, "x@@V1")->root.kind, obx_link_hash_indirect);
         EXPECT_EQ(real(lookup(c, "x@@V1")), plain);
         EXPECT_TRUE(plain->referenced_dynamic);
       }},
      {"a weak definition after a strong one is skipped", {"def.o", "weakdef.o"}, true, "def.o",
       {}, true},
      {"a regular weak definition after a shared one replaces it", {"libS.so", "weakdef.o", "ref.o"},
       true, "weakdef.o", {}, true},
      {"a regular common after a shared weak definition", {"libSW.so", "common4.o"}, true,
       "common4.o", {}, true},
      {"a regular common after a shared function", {"libSF.so", "common4.o"}, true, "common4.o",
       {}, true},
      // ld.lld lets the common win here; this system keeps the shared
      // object's initialised data.
      {"a regular common after a shared initialised definition is a reference",
       {"libS.so", "common4.o"}, true, "libS.so", {"multiple_common: x common4.o 5 0x4"}, false},
      {"two shared uninitialised variables", {"ref.o", "libU8.so", "libU16.so"}, true, "libU8.so",
       {"multiple_common: x libU16.so 5 0x10"}, true,
       [](LinkClient& c) { EXPECT_EQ(lookup(c, "x")->size, 16u); }},
      {"a regular common against a larger shared one", {"libU16.so", "common4.o"}, true,
       "common4.o", {"multiple_common: x common4.o 5 0x4"}, true,
       [](LinkClient& c) {
         // The regular common wins but must be large enough for the library's idea of x: 4 bytes
         // grow to 16, and the alignment power becomes 4, that is 16 bytes.
         elf_link_hash_symbol* h = lookup(c, "x");
         EXPECT_EQ(h->size, 16u);
         EXPECT_EQ(obx_get_section_by_name(c.input("common4.o"), "COMMON")->alignment_power, 4u);
       }},
      {"a hidden regular definition removes the shared one", {"libS.so", "hidden.o"}, true,
       "hidden.o", {}, true,
       [](LinkClient& c) {
         // A hidden symbol cannot be seen from a library, so what libS.so contributed no longer
         // belongs to it, and both dynamic flags are taken off. The protected row below differs:
         // that symbol remains visible, and its flag stays.
         EXPECT_FALSE(lookup(c, "x")->defined_dynamic);
         EXPECT_FALSE(lookup(c, "x")->referenced_dynamic);
       }},
      {"a protected regular definition stays visible", {"libS.so", "protected.o"}, true,
       "protected.o", {}, true,
       [](LinkClient& c) { EXPECT_TRUE(lookup(c, "x")->referenced_dynamic); }},
      {"a shared definition of a hidden reference is skipped", {"href.o", "libS.so"}, true, "", {},
       false,
       [](LinkClient& c) {
         // The hidden reference can be met by a regular object alone, so x stays undefined even
         // though libS.so defines it. The library's mention is still noted.
         EXPECT_EQ(lookup(c, "x")->root.kind, obx_link_hash_undefined);
         EXPECT_TRUE(lookup(c, "x")->referenced_dynamic);
       }},
      {"hidden and protected merge to hidden", {"href.o", "protected.o"}, true, "protected.o", {},
       true,
       [](LinkClient& c) { EXPECT_EQ(elf_st_visibility(lookup(c, "x")->st_other), STV_HIDDEN); }},
      {"internal and hidden merge to internal", {"href.o", "internal.o"}, true, "internal.o", {},
       true,
       [](LinkClient& c) { EXPECT_EQ(elf_st_visibility(lookup(c, "x")->st_other), STV_INTERNAL); }},
      {"a shared protected definition leaves the visibility", {"ref.o", "libS.so"}, true, "libS.so",
       {}, true,
       [](LinkClient& c) { EXPECT_EQ(elf_st_visibility(lookup(c, "x")->st_other), STV_DEFAULT); }},
      {"TLS definition against a definition", {"tdef.o", "ndef.o"}, false, "tdef.o",
       {"error_handler: x: TLS definition in tdef.o section .tdata mismatches non-TLS definition "
        "in ndef.o section .data"},
       false, nullptr, obx_error_bad_value},
      {"TLS reference against a reference", {"tref.o", "nref.o"}, false, "",
       {"error_handler: x: TLS reference in tref.o mismatches non-TLS reference in nref.o"}, false,
       nullptr, obx_error_bad_value},
      {"TLS definition against a reference", {"nref.o", "tdef.o"}, false, "",
       {"error_handler: x: TLS definition in tdef.o section .tdata mismatches non-TLS reference in "
        "nref.o"},
       false, nullptr, obx_error_bad_value},
      {"TLS reference against a definition", {"ndef.o", "tref.o"}, false, "ndef.o",
       {"error_handler: x: TLS reference in tref.o mismatches non-TLS definition in ndef.o section "
        ".data"},
       false, nullptr, obx_error_bad_value},
  };
  // Each row has a client of its own, as x would otherwise be resolved against the row before. The
  // output names can be reused because a row is finished with them before the next one starts.
  for (const resolution_row& r : rows) {
    SCOPED_TRACE(r.what);
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    for (const std::string& i : r.inputs) client.add_input(f_->path(i));
    const bool ok = client.prepare(standard_table(), f_->path("out"));
    EXPECT_EQ(ok, r.ok) << testing::PrintToString(client.events());
    if (!r.ok) EXPECT_EQ(obx_get_error(), r.error);
    // The name must be in the table even after a failed link, since the first input entered it.
    // The TLS rows rely on this to check who defined x when the clash was found.
    elf_link_hash_symbol* h = lookup(client, "x");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(definer(h), r.definer);
    std::vector<std::string> got = events(client, "error_handler");
    for (const std::string& e : events(client, "multiple_")) got.push_back(e);
    EXPECT_EQ(got, r.events);
    if (r.check != nullptr) r.check(client);
    if (r.lld) {
      const std::string script = f_->path("res.ld");
      obx_testing::write_file(script, client.lld_script(standard_table()));
      const auto lld = run_tool(client.lld_command(script, f_->path("theirs")));
      ASSERT_EQ(lld.status, 0) << lld.err;
      // Turns the expected definer into a yes or no: def.o means that the output defines x itself,
      // while libS.so or nobody means that it does not. That is as much as the symbol table of
      // ld.lld's output can tell.
      const bool regular = !r.definer.empty() && r.definer.find(".so") == std::string::npos;
      EXPECT_EQ(lld_defines_x(f_->path("theirs")), regular);
    }
  }
}

// The generic ELF vectors link with a generic table: symbols enter it the
// generic way, and what needs ELF entries is left out.
TEST(GenericElfVectors, AddSymbolsOnAGenericTable) {
  obx_testing::scratch_dir dir("link-add-generic");
  auto mc = [&](const std::string& name, const std::string& source) {
    const std::string src = dir.file(name + ".s", source);
    const auto r = run_tool(llvm_tool("llvm-mc") + " -triple=i386-unknown-linux-gnu -filetype=obj " +
                            src + " -o " + dir.path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  };
  mc("a", ".data\n.globl a\na: .long 1\n.comm c,4,4\n.section .gnu.warning.a,\"\",@progbits\n"
          ".ascii \"a is old\"\n");
  // b.o also refers weakly to a. This gives the warning attached in a.o a later reference to meet.
  mc("b", ".data\n.globl b\nb: .long 2\n.weak a\n");
  mc("m", ".data\n.globl m\nm: .long 3\n");
  const auto ar = run_tool("cd " + dir.dir() + " && " + llvm_tool("llvm-ar") + " rcs lib.a m.o");
  ASSERT_EQ(ar.status, 0) << ar.err;
  mc("r", ".text\n.globl _start\n_start:\n call b\n");
  link_client::layout t;
  t.sections = {{".text", 0x1000, 0, {{"*", {".text"}}}},
                {".data", 0x2000, 0, {{"*", {".data"}}}},
                {".bss", std::nullopt, 0, {{"*", {".bss", "COMMON"}}}}};
  {
    LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
    client.add_input(dir.path("a.o"));
    client.add_input(dir.path("b.o"));
    ASSERT_TRUE(client.prepare(t, dir.path("out"))) << testing::PrintToString(client.events());
    // elf_hash_table returns null for a table without ELF entries. Code shared by both kinds of
    // table must test for that before it touches ELF fields.
    ASSERT_EQ(elf_hash_table(&client.info()), nullptr);
    obx_link_hash_symbol* a = obx_link_hash_lookup(client.info().hash, "a", false, false, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind, obx_link_hash_warning);
    EXPECT_EQ(a->link->kind, obx_link_hash_defined);
    obx_link_hash_symbol* b = obx_link_hash_lookup(client.info().hash, "b", false, false, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, obx_link_hash_defined);
    EXPECT_EQ(b->def_section->owner, client.input("b.o"));
    // The array is declared for ELF entries but holds generic ones on such a table. The pointers
    // may be compared, or read through their common root, but the ELF fields behind the root are
    // not there.
    EXPECT_EQ(elf_file_data_of(client.input("b.o"))->symbol_hashes[0],
              reinterpret_cast<elf_link_hash_symbol*>(b));
  }
  {
    // An archive member is added the same way; a common asks for it.
    mc("u", ".comm m,4,4\n");
    // u.o has m as a common of 4 bytes, and the member m.o has a real definition. The common is
    // enough to pull the member in, once, and the definition then replaces it.
    LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
    client.add_input(dir.path("u.o"));
    client.add_input(dir.path("lib.a"));
    ASSERT_TRUE(client.prepare(t, dir.path("out2"))) << testing::PrintToString(client.events());
    EXPECT_EQ(events(client, "add_archive_element").size(), 1u);
    obx_link_hash_symbol* m = obx_link_hash_lookup(client.info().hash, "m", false, false, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, obx_link_hash_defined);
  }
  // Relocations of an unknown machine are still refused.
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
  client.add_input(dir.path("r.o"));
  EXPECT_FALSE(client.prepare(t, dir.path("out3")));
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
  // The symbols are fine, but the generic vector has no way to apply the call's relocation. EM 3
  // is the i386 machine the file was assembled for.
  EXPECT_EQ(events(client, "error_handler"),
            (std::vector<std::string>{"error_handler: r.o: Relocations in generic ELF (EM: 3)"}));
}

// On a generic table each canonical symbol of an input points at its link
// symbol, and the link symbol at the canonical symbol that best describes
// it (a definition over a common over a reference) when the output has
// the inputs' vector: the generic final link writes those very symbols.
TEST(GenericElfVectors, CanonicalSymbolsTiedToTheirLinkSymbols) {
  obx_testing::scratch_dir dir("link-add-canonical");
  auto mc = [&](const std::string& name, const std::string& source) {
    const std::string src = dir.file(name + ".s", source);
    const auto r = run_tool(llvm_tool("llvm-mc") + " -triple=i386-unknown-linux-gnu -filetype=obj " +
                            src + " -o " + dir.path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  };
  // The four inputs walk two names up the scale: f goes from a reference to a definition, and c
  // from a common of 4 bytes over one of 8 to a definition. The name a has a warning from the file
  // that defines it.
  mc("r", ".globl f\n.comm c,4,4\n");
  mc("d", ".data\n.globl f\nf: .long 1\n.comm c,8,4\n");
  mc("e", ".data\n.globl c\nc: .long 2\n");
  mc("w", ".data\n.globl a\na: .long 3\n.section .gnu.warning.a,\"\",@progbits\n"
          ".ascii \"a is old\"\n");
  // Finds an input's own symbol by name in its canonical list and gives null when the input or the
  // symbol is not there. This is the object that the generic final link writes, as opposed to the
  // table entry that entry() returns.
  auto canonical = [](obx* in, const char* name) -> obx_symbol* {
    for (uint32_t k = 0; in != nullptr && k < in->symbol_count; ++k)
      if (std::strcmp(in->output_symbols[k]->name, name) == 0) return in->output_symbols[k];
    return nullptr;
  };
  // The last argument asks for links to be followed, so this gives the entry behind a warning or
  // an indirection, unlike the lookup() helper above. The cast needs a generic table.
  auto entry = [](LinkClient& client, const char* name) {
    return reinterpret_cast<obx_generic_link_hash_symbol*>(
        obx_link_hash_lookup(client.info().hash, name, false, false, true));
  };
  link_client::layout t;
  t.sections = {{".data", 0x2000, 0, {{"*", {".data"}}}},
                {".bss", std::nullopt, 0, {{"*", {".bss", "COMMON"}}}}};
  {
    LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
    for (const char* in : {"r.o", "d.o", "e.o", "w.o"}) client.add_input(dir.path(in));
    ASSERT_TRUE(client.prepare(t, dir.path("out"))) << testing::PrintToString(client.events());
    obx_generic_link_hash_symbol* f = entry(client, "f");
    ASSERT_NE(f, nullptr);
    obx_symbol* f_ref = canonical(client.input("r.o"), "f");
    obx_symbol* f_def = canonical(client.input("d.o"), "f");
    ASSERT_NE(f_ref, nullptr);
    ASSERT_NE(f_def, nullptr);
    // The link goes both ways but not evenly: both inputs' f lead to the one entry, while the
    // entry leads to d.o's alone, as a definition outranks the reference from r.o that was there
    // first.
    EXPECT_EQ(f->sym, f_def);
    EXPECT_EQ(f_ref->target_data.p, f);
    EXPECT_EQ(f_def->target_data.p, f);

    // The first common stays over the second; the definition takes over.
    obx_generic_link_hash_symbol* c = entry(client, "c");
    ASSERT_NE(c, nullptr);
    obx_symbol* c_first = canonical(client.input("r.o"), "c");
    ASSERT_NE(c_first, nullptr);
    EXPECT_NE(c_first->flags & SYM_OLD_COMMON, 0u);
    EXPECT_EQ(canonical(client.input("d.o"), "c")->target_data.p, c);
    EXPECT_EQ(c->sym, canonical(client.input("e.o"), "c"));
    EXPECT_EQ(c->root.kind, obx_link_hash_defined);

    // A name with a warning: the canonical symbol points past the warning
    // entry, at the definition it wraps.
    obx_link_hash_symbol* a = obx_link_hash_lookup(client.info().hash, "a", false, false, false);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->kind, obx_link_hash_warning);
    obx_symbol* a_def = canonical(client.input("w.o"), "a");
    ASSERT_NE(a_def, nullptr);
    // Pointing at the warning entry instead would lose the definition for a writer that reads kind
    // and value straight from the entry.
    EXPECT_EQ(a_def->target_data.p, a->link);
    EXPECT_EQ(reinterpret_cast<obx_generic_link_hash_symbol*>(a->link)->sym, a_def);
  }
  {
    // Written with another vector, the output makes symbols of its own:
    // the link symbols keep none of the inputs'.
    LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
    client.output_target(&symbolsrec_vec);
    client.add_input(dir.path("r.o"));
    client.add_input(dir.path("d.o"));
    ASSERT_TRUE(client.prepare(t, dir.path("out.srec")))
        << testing::PrintToString(client.events());
    obx_generic_link_hash_symbol* f = entry(client, "f");
    ASSERT_NE(f, nullptr);
    // The entry keeps no canonical symbol, since those of the inputs belong to another format than
    // the output. The way from the input's symbol to the entry is still set, and resolution does
    // not depend on the difference.
    EXPECT_EQ(f->sym, nullptr);
    EXPECT_EQ(canonical(client.input("d.o"), "f")->target_data.p, f);
  }
}

// A warned-about name through the generic final link: written once, from
// the definition the warning wraps, as ld.lld defines it.
TEST(GenericElfVectors, WarningSymbolThroughTheGenericFinalLink) {
  obx_testing::scratch_dir dir("link-add-warning-generic");
  auto mc = [&](const std::string& name, const std::string& source) {
    const std::string src = dir.file(name + ".s", source);
    const auto r = run_tool(llvm_tool("llvm-mc") + " -triple=i386-unknown-linux-gnu -filetype=obj " +
                            src + " -o " + dir.path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  };
  mc("w", ".text\n.globl _start\n_start:\n ret\n.data\n.globl a\na: .long 3\n"
          ".section .gnu.warning.a,\"\",@progbits\n.ascii \"a is old\"\n");
  mc("u", ".globl a\n");
  link_client::layout t;
  t.sections = {{".text", 0x1000, 0, {{"*", {".text"}}}},
                {".data", 0x2000, 0, {{"*", {".data"}}}}};
  t.entry = "_start";
  LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
  client.add_input(dir.path("w.o"));
  client.add_input(dir.path("u.o"));
  const std::string ours = dir.path("ours");
  // The full link, not just prepare(), because the subject is what gets written. The events are
  // compared as they are, with the path, which also shows that the warning was given once and for
  // the reference in u.o.
  ASSERT_TRUE(client.link(t, ours)) << testing::PrintToString(client.events());
  EXPECT_EQ(client.events(),
            (std::vector<std::string>{"warning: a is old a " + dir.path("u.o")}));

  const std::string script = dir.file("layout.ld", client.lld_script(t));
  const std::string theirs = dir.path("theirs");
  const auto lld = run_tool(client.lld_command(script, theirs));
  ASSERT_EQ(lld.status, 0) << lld.err;
  // Lists the defined symbols by address, so that the two outputs can be compared as text. The
  // address order hides any difference in the order in which the linkers write their symbol
  // tables.
  auto nm = [](const std::string& file) {
    const auto r = run_tool(llvm_tool("llvm-nm") + " -n --defined-only " + file);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(nm(ours), nm(theirs));
  // The text is spelled out too, as proof that a appears once, at the start of .data, and not a
  // second time for the warning entry.
  EXPECT_EQ(nm(ours), "00001000 T _start\n00002000 D a\n");
  // The warning's text never reaches the output.
  const auto sections = run_tool(llvm_tool("llvm-readelf") + " -S -W " + ours);
  EXPECT_EQ(sections.out.find(".gnu.warning"), std::string::npos) << sections.out;
}

TEST(AddSymbolHelpers, NeededListAndSortOrder) {
  // The fields are the next node, the owner and the name, so the list that starts at b is libb.so,
  // then libc.so. The name libc.s checks that a mere prefix is not accepted.
  needed_list c{nullptr, nullptr, "libc.so"};
  needed_list b{&c, nullptr, "libb.so"};
  EXPECT_TRUE(on_needed_list("libc.so", &b));
  EXPECT_TRUE(on_needed_list("libb.so", &b));
  EXPECT_FALSE(on_needed_list("liba.so", &b));
  EXPECT_FALSE(on_needed_list("libc.s", &b));
  EXPECT_FALSE(on_needed_list("libc.so", nullptr));

  obx_section s1{};
  s1.id = 1;
  obx_section s2{};
  s2.id = 2;
  // Fills just the fields that the ordering reads; the rest stay zero.
  auto sym = [](obx_section* sec, obx_vma value, uint64_t size) {
    elf_link_hash_symbol h{};
    h.root.kind = obx_link_hash_defined;
    h.root.def_section = sec;
    h.root.def_value = value;
    h.size = size;
    return h;
  };
  const elf_link_hash_symbol a = sym(&s2, 4, 4);
  const elf_link_hash_symbol b2 = sym(&s1, 8, 4);
  const elf_link_hash_symbol c2 = sym(&s1, 4, 8);
  const elf_link_hash_symbol d = sym(&s1, 4, 4);
  // Here a has the higher section id, 2 against 1, but the lower value, 4 against 8, and still
  // sorts first. The ids are looked at for equal values, as with d and a, and the sizes when both
  // agree, as with d and c2.
  EXPECT_EQ(elf_sort_symbol(&a, &b2), -1);  // value first
  EXPECT_EQ(elf_sort_symbol(&b2, &a), 1);
  EXPECT_EQ(elf_sort_symbol(&d, &a), -1);  // then the section id
  EXPECT_EQ(elf_sort_symbol(&d, &c2), -1);  // then the size
  EXPECT_EQ(elf_sort_symbol(&d, &d), 0);
}

TEST(AddSymbolHelpers, DynamicEntriesAndNeededTags) {
  obx_testing::scratch_dir dir("link-add-tags");
  const std::string src = dir.file("a.s", ".data\n.globl d\nd: .long 1\n");
  const auto mc = run_tool(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " +
                           src + " -o " + dir.path("a.o"));
  ASSERT_EQ(mc.status, 0) << mc.err;
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(dir.path("a.o"));
  link_client::layout t;
  t.sections = {{".data", 0x1000, 0, {{"*", {".data"}}}}};
  // A link of one regular object sets up an ELF table but leaves it without a .dynamic section,
  // which the first checks below depend on.
  ASSERT_TRUE(client.prepare(t, dir.path("out"))) << testing::PrintToString(client.events());
  obx* in = client.input("a.o");
  obx_link_info& info = client.info();

  // Without the add flag the name is known but no entry is made.
  EXPECT_EQ(elf_add_dt_needed_tag(in, &info, "libx.so", false), 0);
  elf_link_hash_table* htab = elf_hash_table(&info);
  EXPECT_EQ(obx_get_linker_section(htab->dynamic_object, ".dynamic"), nullptr);
  EXPECT_EQ(elf_add_dt_needed_tag(in, &info, "libx.so", true), 0);
  EXPECT_EQ(elf_add_dt_needed_tag(in, &info, "liby.so", true), 0);
  // The second time the entry is found and the extra reference dropped.
  EXPECT_EQ(elf_add_dt_needed_tag(in, &info, "libx.so", true), 1);
  EXPECT_EQ(needed_entries(client), (std::set<std::string>{"libx.so", "liby.so"}));
  // Adding the string again gives its index and one more reference. The count of 2 is this one
  // plus the one DT_NEEDED entry, which shows that the call without the flag and the repeated call
  // left no reference behind. The extra one is given back afterwards.
  const uint64_t x = _obx_elf_strtab_add(htab->dynstr, "libx.so", true);
  EXPECT_EQ(_obx_elf_strtab_refcount(htab->dynstr, x), 2u);
  _obx_elf_strtab_delref(htab->dynstr, x);

  obx_section* dyn = obx_get_linker_section(htab->dynamic_object, ".dynamic");
  ASSERT_NE(dyn, nullptr);
  const obx_size_type before = dyn->size;
  ASSERT_TRUE(_obx_elf_add_dynamic_entry(&info, 0x70000000, 0x12345678));
  // One entry is 8 bytes, the tag followed by the value, both big-endian for this vector, and it
  // is appended at the old end of the section.
  ASSERT_EQ(dyn->size, before + 8);
  EXPECT_EQ(obx_getb32(dyn->contents + before), 0x70000000u);
  EXPECT_EQ(obx_getb32(dyn->contents + before + 4), 0x12345678u);

  // Only an ELF table has a .dynamic.
  obx_testing::obx_ptr out(
      obx_testing::new_fake_obx(&obx_elf32_big_generic_vec, OBX_DIR_WRITE, "out"));
  obx_link_info generic{};
  generic.hash = _obx_generic_link_hash_table_create(out.get());
  ASSERT_NE(generic.hash, nullptr);
  EXPECT_FALSE(_obx_elf_add_dynamic_entry(&generic, DT_NEEDED, 1));
  _obx_generic_link_hash_table_free(generic.hash);
}

// A vector whose table (the PowerPC one) has the PowerPC id, so that the
// object's relocations are offered to the back end's check_relocs.
struct checking_vector {
  // Copies the back-end record and the vector and changes the copies, so that other tests still
  // see the original. The vector's data pointer leads into this same object, so a checking_vector
  // must not be copied and has to outlive the clients that use it.
  checking_vector() : bed(*static_cast<const elf_backend_record*>(
                          obx_elf32_amigaos_vec.backend_data)),
                      vec(obx_elf32_amigaos_vec) {
    // The hook is a plain function pointer and cannot capture, hence the static state below. The
    // low byte of r_info is the relocation type in 32-bit ELF, and just the first relocation of
    // the section is recorded, as the test's input has one.
    bed.check_relocs = [](obx*, obx_link_info*, obx_section* sec, const elf_internal_reloc* rel) {
      checked().push_back(std::string(sec->name) + ":" + std::to_string(rel[0].r_info & 0xff));
      return !refuse();
    };
    vec.backend_data = &bed;
  }
  static std::vector<std::string>& checked() {
    static std::vector<std::string> v;
    return v;
  }
  static bool& refuse() {
    static bool r = false;
    return r;
  }
  elf_backend_record bed;
  obx_target vec;
};

TEST(AddSymbolSteps, RelocationsAreCheckedAndStabsMerged) {
  obx_testing::scratch_dir dir("link-add-steps");
  const std::string src = dir.file(
      "a.s", ".text\n.globl _start\n_start:\n bl f\n"
             ".section .stab,\"\",@progbits\n.long 1\n.short 0\n.short 0\n.long 0\n"
             ".long 0\n.byte 100\n.byte 0\n.short 0\n.long 0\n"
             ".section .stabstr,\"\",@progbits\n.byte 0\n.asciz \"a.c\"\n");
  const auto mc = run_tool(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " +
                           src + " -o " + dir.path("a.o"));
  ASSERT_EQ(mc.status, 0) << mc.err;
  link_client::layout t;
  t.sections = {{".text", 0x10000000, 0, {{"*", {".text"}}}}};
  checking_vector v;
  // The record and the switch are static and shared by all instances, so both are put into a known
  // state before the first client runs.
  checking_vector::checked().clear();
  checking_vector::refuse() = false;
  {
    LinkClient client(&v.vec, output_kind::executable);
    client.add_input(dir.path("a.o"));
    ASSERT_TRUE(client.prepare(t, dir.path("out"))) << testing::PrintToString(client.events());
    // Type 10 is R_PPC_REL24, the relocation of the bl to f. The hook ran once, for .text; the
    // debugging sections have no relocations to offer.
    EXPECT_EQ(checking_vector::checked(), (std::vector<std::string>{".text:10"}));
    obx_section* stab = obx_get_section_by_name(client.input("a.o"), ".stab");
    ASSERT_NE(stab, nullptr);
    // The kind goes from 0 to 1 when the section is taken up for merging. The stripping case below
    // has the same input and must leave it at 0.
    EXPECT_EQ(stab->info_kind, 1u);
  }
  {
    // Stripping debugging information leaves the stabs alone.
    LinkClient client(&v.vec, output_kind::executable);
    client.info().strip_mode = 1;
    client.add_input(dir.path("a.o"));
    ASSERT_TRUE(client.prepare(t, dir.path("out"))) << testing::PrintToString(client.events());
    EXPECT_EQ(obx_get_section_by_name(client.input("a.o"), ".stab")->info_kind, 0u);
  }
  // A refusal fails the add.
  checking_vector::refuse() = true;
  LinkClient client(&v.vec, output_kind::executable);
  client.add_input(dir.path("a.o"));
  EXPECT_FALSE(client.prepare(t, dir.path("out")));
}

}  // namespace
