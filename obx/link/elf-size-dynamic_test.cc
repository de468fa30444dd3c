// Sizing the dynamic sections: the .dynamic entries and their order, the
// version sections, the stack segment, the index sections, and shared links
// of clang objects beside ld.lld's for the same inputs and version script.
#include "obx/link/elf-size-dynamic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

// With kScript, sf and sv belong to V1 and sg to V2. hidden_fn is named nowhere, so V1's local
// pattern catches it and it must be absent from the dynamic symbols.
constexpr const char* kSource =
    "int sv = 5;\n"
    "int sf(void) { return 1; }\n"
    "int sg(void) { return 2; }\n"
    "int hidden_fn(void) { return 3; }\n";

// V2 names V1 as its parent, which gives V2's definition a second auxiliary entry. Together with
// the base definition the script yields three version definitions, indices 1 to 3.
constexpr const char* kScript = "V1 { global: sf; sv; local: *; };\nV2 { global: sg; } V1;\n";

// Blank lines are kept as empty strings, because read_lld takes one as the end of the dynamic
// table: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One .dynamic entry, its two 32-bit file words widened to 64 bits so that they compare directly
// with the tags parsed from llvm-readelf.
struct dyn_entry {
  uint64_t tag;
  uint64_t value;
};

// Each test gets its own scratch directory and drives one link client at a time. The accessors
// below read whatever client_ holds at that moment, so a client must exist and its link must have
// a dynamic object before they are called.
class SizeDynamic : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = std::make_unique<obx_testing::scratch_dir>("link-size-dyn"); }

  // Compiles position-independent PowerPC code, as a shared link needs. The addrsig and
  // unwind-table options keep sections out of the object that the layouts here do not place.
  // Failure is reported with EXPECT, since ASSERT cannot be used in a function that returns a
  // value; the path comes back even then.
  std::string compile(const std::string& name, const std::string& source) {
    const std::string src = dir_->file(name + ".c", source);
    const std::string obj = dir_->path(name + ".o");
    const auto r = run_tool(llvm_tool("clang") +
                            " --target=powerpc-unknown-linux-gnu -O1 -fPIC -fno-addrsig "
                            "-fno-asynchronous-unwind-tables -fno-unwind-tables -c " +
                            src + " -o " + obj);
    EXPECT_EQ(r.status, 0) << r.err;
    return obj;
  }

  // For inputs whose sections, flags and symbol types must be exact, such as array sections, stack
  // notes and comdat groups, which C source would leave to the compiler.
  std::string assemble(const std::string& name, const std::string& source) {
    const std::string src = dir_->file(name + ".s", source);
    const std::string obj = dir_->path(name + ".o");
    const auto r = run_tool(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu " +
                            "-filetype=obj " + src + " -o " + obj);
    EXPECT_EQ(r.status, 0) << r.err;
    return obj;
  }

  // With arrays: ".init_array" and ".preinit_array" after ".text" (ld.lld
  // gives a script's empty array sections their tags too).
  static link_client::layout shared_layout(bool arrays = false) {
    link_client::layout t;
    // Builds an output section that gathers the named input sections from files matching "*". Its
    // second field stays unset, whereas .hash sets it to 0x10000 and so opens the layout.
    auto one = [](const char* name, std::vector<std::string> in) {
      return link_client::output_section_spec{name, std::nullopt, 0, {{"*", std::move(in)}}};
    };
    // The order matters to the tests: .text comes before .data, and the sections ahead of it are
    // the hash, symbol and version ones. .data also takes .sdata, so sv lands there even if the
    // compiler chooses small data.
    t.sections = {
        {".hash", 0x10000, 0, {{"*", {".hash"}}}},
        one(".gnu.hash", {".gnu.hash"}),
        one(".dynsym", {".dynsym"}),
        one(".dynstr", {".dynstr"}),
        one(".gnu.version", {".gnu.version"}),
        one(".gnu.version_d", {".gnu.version_d"}),
        one(".gnu.version_r", {".gnu.version_r"}),
        one(".text", {".text"}),
        one(".data", {".data", ".sdata"}),
        one(".dynamic", {".dynamic"}),
    };
    if (arrays) {
      // .text is element 7 counting from zero, so position 8 puts the two array sections between
      // .text and .data. Adding a section ahead of .text means changing this number.
      const auto at = t.sections.begin() + 8;
      t.sections.insert(
          at, {one(".preinit_array", {".preinit_array"}), one(".init_array", {".init_array"})});
    }
    return t;
  }

  // A client for a link of the given kind with the dynamic sizing on.
  LinkClient& client(output_kind kind = output_kind::shared, const obx_target* vec = nullptr) {
    // Replaces any earlier client, so a reference returned by a previous call dangles from here
    // on. A null vec selects the AmigaOS vector.
    client_ = std::make_unique<LinkClient>(vec != nullptr ? vec : &obx_elf32_amigaos_vec,
                                           kind);
    // Makes prepare() run the dynamic sizing itself. Tests that call the sizing functions by hand
    // build their client without this.
    client_->size_dynamic(true);
    // Asking for both hash styles puts both DT_HASH and DT_GNU_HASH among the expected tags.
    client_->info().want_sysv_hash = 1;
    client_->info().want_gnu_hash = 1;
    return *client_;
  }

  elf_link_hash_table* htab() { return elf_hash_table(&client_->info()); }
  // Finds the linker-made section in the dynamic object, not the output section of the same name;
  // c.output_section() gives the latter.
  obx_section* dynsec(const char* name) {
    return obx_get_linker_section(htab()->dynamic_object, name);
  }

  // Decodes 8-byte big-endian entries, tag first and value second, straight from the section
  // contents. It reads to the section's size and does not stop at the first DT_NULL, because the
  // tests also count the spare null entries behind it.
  std::vector<dyn_entry> dynamic() {
    std::vector<dyn_entry> out;
    obx_section* s = dynsec(".dynamic");
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return out;
    for (uint64_t p = 0; p + 8 <= s->size; p += 8)
      out.push_back({obx_getb32(s->contents + p), obx_getb32(s->contents + p + 4)});
    return out;
  }
  std::vector<uint64_t> tags() {
    std::vector<uint64_t> t;
    for (const dyn_entry& e : dynamic()) t.push_back(e.tag);
    return t;
  }

  // The fields of one version definition that the tests check. The leading revision halfword is
  // skipped, which is why decoding starts at offset 2.
  struct verdef {
    uint16_t flags, ndx, cnt;
    uint32_t hash, aux, next;
  };
  // Follows the chain of definitions in file order. A missing or excluded section gives an empty
  // list, so callers check the size before indexing.
  std::vector<verdef> verdefs() {
    std::vector<verdef> out;
    obx_section* s = dynsec(".gnu.version_d");
    if (s == nullptr || (s->flags & SEC_EXCLUDE) != 0) return out;
    // A definition record has a fixed size of 20 bytes; the bound keeps a bad link in the chain
    // from reading past the section.
    for (uint64_t p = 0; p + 20 <= s->size;) {
      const uint8_t* c = s->contents + p;
      out.push_back(
          {static_cast<uint16_t>(obx_getb16(c + 2)), static_cast<uint16_t>(obx_getb16(c + 4)),
           static_cast<uint16_t>(obx_getb16(c + 6)), static_cast<uint32_t>(obx_getb32(c + 8)),
           static_cast<uint32_t>(obx_getb32(c + 12)), static_cast<uint32_t>(obx_getb32(c + 16))});
      // A zero link marks the last record. Without this break p would stop advancing and the loop
      // would never end.
      if (out.back().next == 0) break;
      // The link is relative to the current record, not to the section: a value of 20 in the
      // record at 0 leads to the one at 20.
      p += out.back().next;
    }
    return out;
  }

  // (name@version, binding, type, defined) of every dynamic link symbol
  // that is not a version name.
  std::set<std::string> our_dynsyms() {
    std::set<std::string> out;
    // The traversal takes a plain function and a data pointer, so the callback cannot capture
    // anything and gets its state through this struct.
    struct walk {
      std::set<std::string>* out;
      std::set<std::string> versions;
    } w{&out, {}};
    // The names are collected before the walk, because the sizing adds symbols named after
    // versions and the callback has to recognise them.
    for (obx_version_tree* t = client_->info().version_info; t != nullptr; t = t->next)
      w.versions.insert(t->name);
    obx_link_hash_traverse(
        client_->info().hash,
        [](obx_link_hash_symbol* h, void* data) {
          auto* w = static_cast<walk*>(data);
          auto* eh = reinterpret_cast<elf_link_hash_symbol*>(h);
          // A symbol without a dynamic index, or one forced local, is not exported and so has no
          // counterpart in ld.lld's table.
          if (eh->dynamic_index == -1 || eh->forced_local) return true;
          std::string name = h->root.string;
          // The absolute-section test keeps an ordinary function or object that merely shares its
          // name with a version.
          if (w->versions.count(name) != 0 && obx_is_abs_section(h->def_section)) return true;
          // Symbols without a definition in a regular input are left out as well, so this set
          // holds the output's own definitions.
          if (!eh->defined_regular) return true;
          // Follows llvm-readelf's notation: two signs for a default version, as in sf@@V1, and
          // one for a hidden version. A name that already carries a sign is kept as it is.
          if (eh->version_node != nullptr && name.find('@') == std::string::npos)
            name += std::string(eh->hidden ? "@" : "@@") + eh->version_node->name;
          const bool defined = h->kind == obx_link_hash_defined || h->kind == obx_link_hash_defweak;
          const char* bind = h->kind == obx_link_hash_defweak || h->kind == obx_link_hash_undefweak
                                 ? "WEAK"
                                 : "GLOBAL";
          const char* type = eh->elf_type == STT_FUNC     ? "FUNC"
                             : eh->elf_type == STT_OBJECT ? "OBJECT"
                                                          : "NOTYPE";
          // Must match the string read_lld builds, for example "sf@@V1 GLOBAL FUNC def", since the
          // two sets are compared as text.
          w->out->insert(name + " " + bind + " " + type + (defined ? " def" : " und"));
          return true;
        },
        &w);
    return out;
  }

  // Declared before client_ so that it is destroyed after it: members go in reverse order, and the
  // client may still use files in this directory.
  std::unique_ptr<obx_testing::scratch_dir> dir_;
  std::unique_ptr<LinkClient> client_;
};

// What llvm-readelf says of an ld.lld output.
struct lld_view {
  std::set<uint64_t> tags;
  std::set<std::string> dynsyms;
  // Maps a version index to its name; index 1 is the base definition.
  std::map<int, std::string> versions;
};

// Reads one llvm-readelf run line by line, with three flags telling which table the current line
// belongs to. Headings switch the flags, and each table has its own row parser. It serves for the
// output of either linker, so both pass through the same normalisation.
lld_view read_lld(const std::string& path) {
  lld_view v;
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -d --dyn-syms -V -W " + path);
  EXPECT_EQ(r.status, 0) << r.err;
  bool in_dynamic = false;
  bool in_syms = false;
  bool in_verdef = false;
  for (const std::string& line : lines_of(r.out)) {
    if (line.rfind("Dynamic section at offset", 0) == 0) {
      in_dynamic = true;
      continue;
    }
    // The dynamic table ends at a blank line. The symbol and definition tables end at a version
    // heading instead.
    if (line.empty()) in_dynamic = false;
    if (line.rfind("Symbol table '.dynsym'", 0) == 0) {
      in_syms = true;
      continue;
    }
    // A version heading also ends the symbol table; otherwise its rows would be parsed as symbols.
    if (line.find("Version definition section") != std::string::npos) {
      in_verdef = true;
      in_syms = false;
      continue;
    }
    if (line.find("Version symbols section") != std::string::npos ||
        line.find("Version needs section") != std::string::npos) {
      in_verdef = false;
      in_syms = false;
    }
    // The cut is wide enough for "0x" and sixteen digits. With the shorter tags of a 32-bit file
    // it takes in some of the text behind, and stoull stops at the first character that is not a
    // hex digit.
    if (in_dynamic && line.rfind("  0x", 0) == 0) {
      v.tags.insert(std::stoull(line.substr(2, 18), nullptr, 16));
      continue;
    }
    if (in_syms) {
      std::istringstream in(line);
      std::string num, value, size, type, bind, vis, ndx, name;
      // A row needs eight columns. The null symbol has no name, so its row fails here and drops
      // out, as do blank lines.
      if (!(in >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
      // The column heading also has eight words and parses as a row, so it is removed by its first
      // word.
      if (num == "Num:" || type == "SECTION") continue;
      v.dynsyms.insert(name + " " + bind + " " + type + (ndx == "UND" ? " und" : " def"));
    }
    if (in_verdef) {
      // Only a row holding both labels starts a definition. The rows listing a version's parents
      // have no index, so V2's link to V1 does not overwrite an entry.
      const size_t i = line.find("Index: ");
      const size_t n = line.find("Name: ");
      if (i != std::string::npos && n != std::string::npos)
        v.versions[std::stoi(line.substr(i + 7))] = line.substr(n + 6);
    }
  }
  return v;
}

// Compares the sized sections in memory, before anything is written, with a file ld.lld really
// linked from the same inputs, layout and script.
TEST_F(SizeDynamic, SharedLinkMatchesLldTagsSymbolsAndVersions) {
  const std::string obj = compile("a", kSource);
  const std::string map = dir_->file("v.map", kScript);
  LinkClient& c = client();
  c.add_input(obj);
  c.soname("libx.so");
  ASSERT_TRUE(c.version_script(map));
  const link_client::layout t = shared_layout();
  ASSERT_TRUE(c.prepare(t, dir_->path("ours.so"))) << testing::PrintToString(c.events());

  // The ld.lld script is generated from the same layout object, so a difference in tags comes from
  // the linkers and not from the placement.
  const std::string script = dir_->file("layout.ld", c.lld_script(t));
  const std::string lld_out = dir_->path("lld.so");
  const auto l = run_tool(c.lld_command(script, lld_out));
  ASSERT_EQ(l.status, 0) << l.err;
  const lld_view lld = read_lld(lld_out);

  // Sets drop order and repeats: ld.lld orders its entries its own way, and the order of ours has
  // its own test.
  std::set<uint64_t> ours;
  for (uint64_t tag : tags()) ours.insert(tag);
  std::set<uint64_t> theirs = lld.tags;
  theirs.erase(0x70000000);  // PPC_GOT: only with a non-empty .glink
  theirs.insert(0x6000000e);  // the AmigaOS back end's own tag
  EXPECT_EQ(ours, theirs);

  EXPECT_EQ(our_dynsyms(), lld.dynsyms);

  // Versions by index; each of ours names its version through its hash.
  const std::vector<verdef> defs = verdefs();
  ASSERT_EQ(defs.size(), lld.versions.size());
  // Matching goes by index, and the ELF hash of ld.lld's name stands in for the name itself, since
  // verdefs() reads no strings.
  for (const verdef& d : defs) {
    ASSERT_EQ(lld.versions.count(d.ndx), 1u) << d.ndx;
    EXPECT_EQ(d.hash, obx_elf_hash(lld.versions.at(d.ndx).c_str())) << lld.versions.at(d.ndx);
  }
  // V2 depends on V1: one more auxiliary (lld writes none).
  EXPECT_EQ(defs.back().cnt, 2);
  // V1 has no parent, so its own name is its single auxiliary.
  EXPECT_EQ(defs[1].cnt, 1);
}

// The shared object as written, read back by llvm-readelf beside ld.lld's,
// through both PowerPC vectors: the dynamic symbols, the versions and the
// tags agree, and every defined dynamic symbol is found through both hash
// tables.
TEST_F(SizeDynamic, WrittenSharedObjectReadsAsLlds) {
  const std::string obj = compile("a", kSource);
  const std::string map = dir_->file("v.map", kScript);
  for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec}) {
    SCOPED_TRACE(vec->name);
    // A fresh client for each vector; nothing of the first link carries over to the second.
    LinkClient& c = client(output_kind::shared, vec);
    c.add_input(obj);
    c.soname("libx.so");
    ASSERT_TRUE(c.version_script(map));
    const link_client::layout t = shared_layout();
    const std::string ours = dir_->path(std::string("ours-") + vec->name + ".so");
    // Unlike prepare(), this goes on to write the file, which the steps below need.
    ASSERT_TRUE(c.link(t, ours)) << testing::PrintToString(c.events());
    // The script and lld.so have fixed names and are rewritten on the second pass; our own output
    // carries the vector's name.
    const std::string script = dir_->file("layout.ld", c.lld_script(t));
    const std::string theirs = dir_->path("lld.so");
    const auto l = run_tool(c.lld_command(script, theirs));
    ASSERT_EQ(l.status, 0) << l.err;

    const lld_view mine = read_lld(ours);
    const lld_view lld = read_lld(theirs);
    std::set<uint64_t> their_tags = lld.tags;
    their_tags.erase(0x70000000);  // PPC_GOT: only with a non-empty .glink
    if (vec == &obx_elf32_amigaos_vec) their_tags.insert(0x6000000e);  // its back end's own
    EXPECT_EQ(mine.tags, their_tags);
    // Leaving out the version-name symbols the sizing adds (lld has none).
    std::set<std::string> syms;
    for (const std::string& s : mine.dynsyms) {
      // Cuts at the version sign or the first space, so "sf@@V1 GLOBAL FUNC def" becomes "sf" and
      // an unversioned entry also yields its bare name.
      const std::string name = s.substr(0, s.find_first_of("@ "));
      if (name != "V1" && name != "V2") syms.insert(s);
    }
    EXPECT_EQ(syms, lld.dynsyms);
    EXPECT_EQ(mine.versions, lld.versions);

    // Makes the reader decode the whole file; the empty error stream checked below shows that it
    // had no complaint about any table.
    const auto all = run_tool(llvm_tool("llvm-readelf") + " --all -W " + ours);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    const auto hashed = run_tool(llvm_tool("llvm-readelf") + " --hash-symbols -W " + ours);
    EXPECT_EQ(hashed.status, 0) << hashed.err;
    EXPECT_EQ(hashed.err, "");
    const std::string& h = hashed.out;
    // The listing prints the .hash table first. Splitting at the first mention of .gnu.hash lets
    // each symbol be looked for in both halves, so one table cannot cover for the other.
    const size_t gnu = h.find(".gnu.hash");
    ASSERT_NE(gnu, std::string::npos) << h;
    for (const char* name : {" sf", " sg", " sv"}) {
      EXPECT_NE(h.substr(0, gnu).find(name), std::string::npos) << name << "\n" << h;
      EXPECT_NE(h.substr(gnu).find(name), std::string::npos) << name << "\n" << h;
    }
  }
}

// Turns on enough options at once to fix the place of each kind of entry relative to the others,
// which the set comparisons cannot see.
TEST_F(SizeDynamic, DynamicEntriesComeInTheDocumentedOrder) {
  const std::string obj = compile("a", kSource);
  // An input with an .init_array section is what brings in the DT_INIT_ARRAY pair. No input has
  // .preinit_array, so the list below has no tag for it although the layout names the section.
  const std::string arr = assemble("arr", ".section .init_array,\"aw\",@init_array\n.long 0\n");
  const std::string map = dir_->file("v.map", kScript);
  LinkClient& c = client();
  c.add_input(obj);
  c.add_input(arr);
  c.soname("libx.so");
  ASSERT_TRUE(c.version_script(map));
  c.info().bind_symbolic = 1;
  // The init and fini entries need symbols that the link defines, so two functions of the source
  // are borrowed.
  c.info().init_symbol_name = "sf";
  c.info().fini_symbol_name = "sg";
  c.info().dt_flags = 0x8;  // DF_BIND_NOW, without new-style tags
  c.info().dt_flags_1 = 0x1;
  // Two spares and the terminator make the three DT_NULL entries at the end of the list.
  c.info().spare_dynamic_tags = 2;
  ASSERT_TRUE(c.prepare(shared_layout(true), dir_->path("out")))
      << testing::PrintToString(c.events());
  const std::vector<uint64_t> want = {
      DT_SONAME,   DT_SYMBOLIC, DT_INIT,   DT_FINI,  DT_INIT_ARRAY, DT_INIT_ARRAYSZ, DT_HASH,
      DT_GNU_HASH, DT_STRTAB,   DT_SYMTAB, DT_STRSZ, DT_SYMENT,     0x6000000e,      DT_VERDEF,
      DT_VERDEFNUM, DT_BIND_NOW, DT_FLAGS_1, DT_VERSYM, DT_NULL,     DT_NULL,         DT_NULL};
  EXPECT_EQ(tags(), want);
  // bind_symbolic put DF_SYMBOLIC into the flags; still DT_BIND_NOW.
  const std::vector<dyn_entry> d = dynamic();
  // 0x8 as set above, with 0x2 added by bind_symbolic, gives 0xa.
  EXPECT_EQ(c.info().dt_flags, 0xau);
  // The indices here and below count from zero in the list above: 12 is the back end's tag, 14
  // DT_VERDEFNUM, 15 DT_BIND_NOW. A tag added to the list shifts them.
  EXPECT_EQ(d[12].value, 2u);  // the AmigaOS back end's tag
  EXPECT_EQ(d[15].value, 0u);
  EXPECT_EQ(d[16].value, 1u);
  EXPECT_EQ(d[14].value, 3u);   // VERDEFNUM: base, V1, V2
  EXPECT_EQ(d[11].value, 16u);  // SYMENT
}

// Checks which entry carries the flags, and that spare nulls come on top of the terminator.
TEST_F(SizeDynamic, FlagsAgainstBindNowAndSpareNulls) {
  const std::string obj = compile("a", kSource);
  struct row {
    uint64_t flags;
    bool new_style;
    uint32_t spare;
    std::vector<uint64_t> tail;
  };
  // Bind-now alone gives DT_BIND_NOW in the old style and DT_FLAGS in the new one. 0x10 has no
  // old-style tag here, so it gives DT_FLAGS either way. Zero flags give neither, and the back
  // end's tag comes last before the null.
  const std::vector<row> rows = {
      {0x8, false, 0, {DT_BIND_NOW, DT_NULL}},
      {0x8, true, 0, {DT_FLAGS, DT_NULL}},
      {0x10, false, 1, {DT_FLAGS, DT_NULL, DT_NULL}},
      {0x0, true, 0, {0x6000000e, DT_NULL}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.flags);
    LinkClient& c = client();
    c.add_input(obj);
    c.info().dt_flags = r.flags;
    c.info().new_style_dtags = r.new_style;
    c.info().spare_dynamic_tags = r.spare;
    ASSERT_TRUE(c.prepare(shared_layout(), dir_->path("out")))
        << testing::PrintToString(c.events());
    const std::vector<uint64_t> all = tags();
    // Asking for one entry more than the tail makes sure that stepping back from the end stays
    // inside the vector.
    ASSERT_GE(all.size(), r.tail.size() + 1);
    // No version information without a script: the tail follows SYMENT
    // directly (and no VERSYM).
    std::vector<uint64_t> tail(all.end() - static_cast<long>(r.tail.size()), all.end());
    EXPECT_EQ(tail, r.tail);
    for (uint64_t t : all) EXPECT_NE(t, DT_VERSYM);
    client_.reset();
  }
}

// Three links that differ in where their versions come from: an anonymous node, the default
// version without a script, and a script with an empty node.
TEST_F(SizeDynamic, VersionDefinitionSections) {
  const std::string obj = compile("a", kSource);
  {
    SCOPED_TRACE("only an anonymous node");
    LinkClient& c = client();
    c.add_input(obj);
    ASSERT_TRUE(c.version_script(dir_->file("anon.map", "{ global: sf; local: *; };\n")));
    ASSERT_TRUE(c.prepare(shared_layout(), dir_->path("out")));
    // An anonymous node defines no named version, so both sections still exist but are marked as
    // excluded from the output.
    EXPECT_NE(dynsec(".gnu.version_d")->flags & SEC_EXCLUDE, 0u);
    EXPECT_NE(dynsec(".gnu.version")->flags & SEC_EXCLUDE, 0u);
    for (uint64_t t : tags()) EXPECT_NE(t, DT_VERDEF);
    client_.reset();
  }
  {
    SCOPED_TRACE("create_default_version without nodes");
    LinkClient& c = client();
    c.add_input(obj);
    c.soname("libx.so");
    c.info().create_default_version = 1;
    ASSERT_TRUE(c.prepare(shared_layout(), dir_->path("out")));
    obx_section* s = dynsec(".gnu.version_d");
    // Two 20-byte definitions and one 8-byte auxiliary that they share. The record at 0 reaches it
    // with offset 40 and the record at 20 with offset 20, both ending at byte 40. Byte 44 is that
    // auxiliary's link field, zero because nothing follows.
    EXPECT_EQ(s->size, 48u);
    const std::vector<verdef> d = verdefs();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].flags, 1);
    EXPECT_EQ(d[0].ndx, 1);
    EXPECT_EQ(d[0].aux, 40u);
    EXPECT_EQ(d[0].next, 20u);
    EXPECT_EQ(d[1].flags, 0);
    EXPECT_EQ(d[1].ndx, 2);
    EXPECT_EQ(d[1].aux, 20u);
    EXPECT_EQ(d[1].next, 0u);
    EXPECT_EQ(d[0].hash, obx_elf_hash("libx.so"));
    // The shared auxiliary names the soname.
    EXPECT_EQ(obx_getb32(s->contents + 44), 0u);
    // The sizing enters a symbol named after the version, dynamic and in the absolute section.
    // This is the kind that our_dynsyms() filters out.
    auto* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(c.info().hash, "libx.so", false, false, false));
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->dynamic_index, -1);
    EXPECT_TRUE(obx_is_abs_section(h->root.def_section));
    client_.reset();
  }
  {
    SCOPED_TRACE("a weak node and the output's base name");
    LinkClient& c = client();
    c.add_input(obj);
    // VW has no patterns at all, and such a node is written with the weak flag. V1, which has one,
    // keeps flags of zero.
    ASSERT_TRUE(c.version_script(dir_->file("weak.map", "V1 { global: sf; };\nVW { };\n")));
    ASSERT_TRUE(c.prepare(shared_layout(), dir_->path("libout.so")));
    const std::vector<verdef> d = verdefs();
    ASSERT_EQ(d.size(), 3u);
    // No soname is set, so the base definition takes the last part of the output path.
    EXPECT_EQ(d[0].hash, obx_elf_hash("libout.so"));
    EXPECT_EQ(d[1].flags, 0);
    EXPECT_EQ(d[1].ndx, 2);
    EXPECT_EQ(d[2].flags, 2);  // VER_FLG_WEAK
    EXPECT_EQ(d[2].ndx, 3);
    EXPECT_EQ(d[2].next, 0u);
    client_.reset();
  }
}

// Checks the return value, the error code and the reported message together, so that a failure for
// some other reason does not pass.
TEST_F(SizeDynamic, ErrorsStopTheSizing) {
  const std::string obj = compile("a", kSource);
  {
    SCOPED_TRACE("undefined version");
    LinkClient& c = client();
    c.add_input(obj);
    // No input defines nosuch, yet V1 names it without a wildcard.
    ASSERT_TRUE(c.version_script(dir_->file("u.map", "V1 { global: sf; nosuch; };\n")));
    EXPECT_FALSE(c.prepare(shared_layout(), dir_->path("out")));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    // This refers into the client, so it has to be used before client_ is reset.
    const auto& ev = c.events();
    EXPECT_NE(std::find(ev.begin(), ev.end(), "error_handler: nosuch: undefined version: V1"),
              ev.end())
        << testing::PrintToString(ev);
    client_.reset();
  }
  {
    SCOPED_TRACE("allowed undefined version");
    LinkClient& c = client();
    c.add_input(obj);
    // The same script passes once this is set, which shows that the failure above came from the
    // missing symbol alone.
    c.info().allow_undefined_versions = 1;
    ASSERT_TRUE(c.version_script(dir_->file("u.map", "V1 { global: sf; nosuch; };\n")));
    EXPECT_TRUE(c.prepare(shared_layout(), dir_->path("out")))
        << testing::PrintToString(c.events());
    client_.reset();
  }
  {
    SCOPED_TRACE(".preinit_array in a shared object");
    const std::string pre =
        assemble("pre", ".section .preinit_array,\"aw\",@preinit_array\n.long 0\n");
    LinkClient& c = client();
    c.add_input(obj);
    c.add_input(pre);
    // The layout has a place for the section, so the refusal comes from the kind of output and not
    // from an unplaced input.
    EXPECT_FALSE(c.prepare(shared_layout(true), dir_->path("out")));
    EXPECT_EQ(obx_get_error(), obx_error_nonrepresentable_section);
    const auto& ev = c.events();
    EXPECT_NE(std::find(ev.begin(), ev.end(),
                        "error_handler: " + pre + ": .preinit_array section is not allowed in DSO"),
              ev.end())
        << testing::PrintToString(ev);
    client_.reset();
  }
}

// With no exported symbol left to spread out, the bucket choice has to settle on one and not on
// zero, because a lookup divides by the bucket count.
TEST_F(SizeDynamic, EverySymbolHiddenWithOptimizeLinkGivesOneBucket) {
  const std::string obj = compile("a", kSource);
  LinkClient& c = client();
  c.add_input(obj);
  c.info().optimize_link = 1;
  ASSERT_TRUE(c.version_script(dir_->file("h.map", "{ local: *; };\n")));
  ASSERT_TRUE(c.prepare(shared_layout(), dir_->path("out"))) << testing::PrintToString(c.events());
  obx_section* hash = dynsec(".hash");
  // .hash opens with two words, the bucket and chain counts; the check makes sure they exist
  // before the first one is read.
  ASSERT_GE(hash->size, 8u);
  EXPECT_EQ(obx_getb32(hash->contents), 1u);
  EXPECT_EQ(htab()->bucket_count, 1u);
  EXPECT_TRUE(our_dynsyms().empty());
}

TEST_F(SizeDynamic, DynsymAndVersymSizes) {
  const std::string obj = compile("a", kSource);
  LinkClient& c = client();
  c.add_input(obj);
  c.soname("libx.so");
  ASSERT_TRUE(c.version_script(dir_->file("v.map", kScript)));
  ASSERT_TRUE(c.prepare(shared_layout(), dir_->path("out")));
  const uint64_t count = htab()->dynamic_symbol_count;
  // The count includes the null symbol at index 0, so it must exceed one for a real symbol to be
  // there.
  EXPECT_GT(count, 1u);
  // A 32-bit symbol takes 16 bytes and its version entry 2. Both tables are indexed by the dynamic
  // symbol index, so they must have the same number of entries.
  EXPECT_EQ(dynsec(".dynsym")->size, count * 16);
  EXPECT_EQ(dynsec(".gnu.version")->size, count * 2);
  // Records that DT_STRSZ was found; otherwise a .dynamic without it would pass the loop
  // unchecked.
  bool strsz = false;
  for (const dyn_entry& e : dynamic()) {
    if (e.tag != DT_STRSZ) continue;
    strsz = true;
    EXPECT_EQ(dynsec(".dynstr")->size, e.value);  // final
  }
  EXPECT_TRUE(strsz);
  // The index section: the first allocated output section with a symbol
  // (the hash, symbol and version sections have none).
  ASSERT_NE(htab()->text_index_section, nullptr);
  EXPECT_STREQ(htab()->text_index_section->name, ".text");
  // The laid-out output holds the sized sections.
  ASSERT_NE(c.output_section(".dynsym"), nullptr);
  // Sizing happens before the layout, so the output section must already show the sized length and
  // not that of an empty section.
  EXPECT_EQ(c.output_section(".dynsym")->size, count * 16);
}

// The stack segment from the inputs' notes, in static links.
TEST_F(SizeDynamic, StackFlagsFromNotes) {
  // The three inputs cover the cases of a note: absent, present without the code flag, and present
  // with it.
  const std::string plain = assemble("plain", ".text\n.globl f\nf: blr\n");
  const std::string noexec =
      assemble("noexec", ".text\n.globl g\ng: blr\n.section .note.GNU-stack,\"\",@progbits\n");
  const std::string exec =
      assemble("exec", ".text\n.globl h\nh: blr\n.section .note.GNU-stack,\"x\",@progbits\n");
  struct row {
    const char* what;
    std::vector<std::string> inputs;
    int request;  // 1 exec, 2 noexec
    uint32_t want;
  };
  // 6 is read and write, 7 adds execute. An input without a note counts as the back end's default
  // once another input has one, hence 7 in the second row. With no note anywhere the flags stay 0,
  // and an explicit request overrides the notes in either direction.
  const std::vector<row> rows = {
      {"no note", {plain}, 0, 0},
      {"a plain note and an input without", {noexec, plain}, 0, 7},
      {"a plain note", {noexec}, 0, 6},
      {"a code note", {noexec, exec}, 0, 7},
      {"exec requested", {noexec}, 1, 7},
      {"noexec requested", {exec}, 2, 6},
  };
  // The PowerPC records default to an executable stack.
  ASSERT_TRUE(static_cast<const elf_backend_record*>(obx_elf32_amigaos_vec.backend_data)
                  ->feature_bits.executable_stack_by_default);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    LinkClient& c = client(output_kind::executable);
    for (const std::string& in : r.inputs) c.add_input(in);
    c.info().exec_stack_requested = r.request == 1;
    c.info().noexec_stack_requested = r.request == 2;
    link_client::layout t;
    // The notes are not placed in the output; they count through the inputs alone.
    t.sections = {{".text", 0x10000, 0, {{"*", {".text"}}}}};
    ASSERT_TRUE(c.prepare(t, dir_->path("out"))) << testing::PrintToString(c.events());
    EXPECT_EQ(elf_file_data_of(c.output())->stack_flags, r.want);
    client_.reset();
  }
}

// An executable with dynamic sections made by hand: DT_FLAGS_1 loses the
// bits that mean nothing to it, and .interp is handed back.
TEST_F(SizeDynamic, ExecutableFlags1AndInterp) {
  const std::string obj = assemble("e", ".text\n.globl _start\n_start: blr\n");
  // Built directly and not through client(), so that prepare() leaves the sizing to the explicit
  // call below.
  client_ = std::make_unique<LinkClient>(&obx_elf32_amigaos_vec, output_kind::executable);
  LinkClient& c = *client_;
  c.add_input(obj);
  link_client::layout t = shared_layout();
  t.sections.insert(t.sections.begin() + 1, {".interp", std::nullopt, 0, {{"*", {".interp"}}}});
  ASSERT_TRUE(c.prepare(t, dir_->path("out")));
  // A static executable link gets no dynamic sections of its own accord, so they are made here,
  // after the inputs are loaded and before the sizing that fills them.
  ASSERT_TRUE(_obx_elf_link_create_dynamic_sections(c.inputs().front(), &c.info()));
  // Has to be set before the sizing call. None of these bits survives in an executable, yet the
  // entry is still written, with the value 0.
  c.info().dt_flags_1 = 0x68;
  obx_section* interp = nullptr;
  ASSERT_TRUE(obx_elf_size_dynamic_sections(c.output(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &c.info(), &interp));
  EXPECT_EQ(interp, obx_get_linker_section(htab()->dynamic_object, ".interp"));
  EXPECT_NE(interp, nullptr);
  bool seen = false;
  for (const dyn_entry& e : dynamic()) {
    if (e.tag != DT_FLAGS_1) continue;
    seen = true;
    EXPECT_EQ(e.value, 0u);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(c.info().dt_flags_1, 0u);
}

TEST_F(SizeDynamic, StringOptionsEnterDynamic) {
  const std::string obj = compile("a", kSource);
  client_ = std::make_unique<LinkClient>(&obx_elf32_amigaos_vec, output_kind::shared);
  LinkClient& c = *client_;
  // The test's own sizing call is the first.
  c.size_dynamic(false);
  c.add_input(obj);
  ASSERT_TRUE(c.prepare(shared_layout(), dir_->path("out")));
  ASSERT_TRUE(htab()->dynamic_sections_created);
  // With this set, the path string gives a DT_RUNPATH next to the DT_RPATH.
  c.info().new_style_dtags = 1;
  // The list ends at the null pointer, and each name before it gets a DT_AUXILIARY of its own.
  const char* const aux[] = {"a1.so", "a2.so", nullptr};
  // A non-null marker that is never dereferenced. It shows that the call itself stores null, as a
  // shared object has no .interp to hand back.
  obx_section* interp = reinterpret_cast<obx_section*>(1);
  ASSERT_TRUE(obx_elf_size_dynamic_sections(c.output(), "libs.so", "/r", "f.so", "au.so", "dep.so",
                                            aux, &c.info(), &interp));
  EXPECT_EQ(interp, nullptr);
  const std::vector<uint64_t> all = tags();
  ASSERT_GE(all.size(), 8u);
  const std::vector<uint64_t> head(all.begin(), all.begin() + 8);
  // This is the order of the entries, not of the arguments: the auxiliary names come after the
  // filter and before the two audit strings, although they are passed last.
  const std::vector<uint64_t> want = {DT_SONAME,    DT_RPATH,     DT_RUNPATH, DT_FILTER,
                                      DT_AUXILIARY, DT_AUXILIARY, DT_AUDIT,   DT_DEPAUDIT};
  EXPECT_EQ(head, want);
  const std::vector<dyn_entry> d = dynamic();
  // Equal strings get one .dynstr entry, so the two values are the same index.
  EXPECT_EQ(d[1].value, d[2].value);  // RPATH and RUNPATH share the string
  EXPECT_NE(d[0].value, d[1].value);
}

// A shared object's versioned symbol that the output's object names: one
// needed version, as ld.lld records it.
TEST_F(SizeDynamic, VersionNeedsMatchLld) {
  const std::string dep = assemble("dep", ".text\n.globl u\n.type u,@function\nu: blr\n");
  const std::string depmap = dir_->file("dep.map", "VL { global: u; local: *; };\n");
  const std::string lib = dir_->path("libdep.so");
  // ld.lld makes the library, so the version definition being read was not produced by the code
  // under test.
  const auto mk = run_tool(llvm_tool("ld.lld") + " -m elf32ppc -shared -soname libdep.so " +
                           "--version-script " + depmap + " " + dep + " -o " + lib);
  ASSERT_EQ(mk.status, 0) << mk.err;
  // The object declares u without defining it, which leaves an undefined reference that the
  // library's versioned u satisfies.
  const std::string obj =
      assemble("user", ".text\n.globl f\n.type f,@function\nf: blr\n.globl u\n");

  LinkClient& c = client();
  c.add_input(obj);
  c.add_input(lib);
  const link_client::layout t = shared_layout();
  ASSERT_TRUE(c.prepare(t, dir_->path("out.so"))) << testing::PrintToString(c.events());
  obx_section* s = dynsec(".gnu.version_r");
  ASSERT_EQ(s->flags & SEC_EXCLUDE, 0u);
  // One 16-byte record for the library and one 16-byte auxiliary for VL.
  ASSERT_EQ(s->size, 32u);
  EXPECT_EQ(obx_getb16(s->contents), 1u);       // vn_version
  EXPECT_EQ(obx_getb16(s->contents + 2), 1u);   // vn_cnt
  EXPECT_EQ(obx_getb32(s->contents + 12), 0u);  // vn_next: the last
  // The first auxiliary follows its record directly.
  const uint8_t* aux = s->contents + 16;
  EXPECT_EQ(obx_getb32(aux), obx_elf_hash("VL"));
  EXPECT_EQ(obx_getb16(aux + 6), 2u);  // vna_other, after the base index
  EXPECT_EQ(obx_getb32(aux + 12), 0u);
  EXPECT_EQ(elf_file_data_of(c.output())->version_reference_count, 1u);

  const std::string script = dir_->file("layout.ld", c.lld_script(t));
  const std::string lld_out = dir_->path("lld.so");
  const auto l = run_tool(c.lld_command(script, lld_out));
  ASSERT_EQ(l.status, 0) << l.err;
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -d -V " + lld_out);
  ASSERT_EQ(r.status, 0) << r.err;
  // ld.lld also gives the needed version index 2, the value checked in vna_other above.
  EXPECT_NE(r.out.find("Name: VL  Flags: none  Version: 2"), std::string::npos) << r.out;
  std::set<uint64_t> ours;
  for (uint64_t tag : tags()) ours.insert(tag);
  std::set<uint64_t> theirs = read_lld(lld_out).tags;
  theirs.erase(0x70000000);
  theirs.insert(0x6000000e);  // the AmigaOS back end's own tag
  EXPECT_EQ(ours, theirs);
}

// A relocatable link runs the group fix-up of its inputs, here with a
// duplicate group whose second copy is discarded.
TEST_F(SizeDynamic, RelocatableLinkFixesGroups) {
  // Both objects are assembled from this one text, so each brings a comdat group with the
  // signature foo and just one of them can be kept.
  const std::string g = ".section .text.foo,\"axG\",@progbits,foo,comdat\n.globl foo\nfoo: blr\n";
  const std::string a = assemble("ga", g);
  const std::string b = assemble("gb", g);
  LinkClient& c = client(output_kind::relocatable);
  c.add_input(a);
  c.add_input(b);
  link_client::layout t;
  t.sections = {{".text", std::nullopt, 0, {{"*", {".text", ".text.*"}, false, true}}}};
  ASSERT_TRUE(c.prepare(t, dir_->path("out.o"))) << testing::PrintToString(c.events());
  // Called again by hand, after prepare(), to check its result for this link.
  EXPECT_TRUE(_obx_elf_size_group_sections(&c.info()));
  // A relocatable output has no segments, so the stack flags stay undecided.
  EXPECT_EQ(elf_file_data_of(c.output())->stack_flags, 0u);
}

TEST_F(SizeDynamic, NotAnElfTableSizesNothing) {
  // A zeroed link has no hash table. The sizing functions must then report success without
  // touching the null output they are given.
  obx_link_info info{};
  obx_section* interp = reinterpret_cast<obx_section*>(1);
  EXPECT_TRUE(obx_elf_size_dynamic_sections(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &info, &interp));
  EXPECT_EQ(interp, nullptr);
  EXPECT_TRUE(obx_elf_size_dynsym_hash_dynstr(nullptr, &info));
  EXPECT_TRUE(_obx_elf_size_group_sections(&info));
}

TEST_F(SizeDynamic, IndexSections) {
  const std::string obj = compile("a", kSource);
  // Left without the sizing, so that the index sections are chosen by the direct calls below.
  client_ = std::make_unique<LinkClient>(&obx_elf32_amigaos_vec, output_kind::shared);
  LinkClient& c = *client_;
  c.add_input(obj);
  link_client::layout t;
  // .data is put first on purpose: the two choosers give different answers only if the first
  // allocated section is not the read-only one.
  t.sections = {{".data", 0x10000, 0, {{"*", {".data", ".sdata"}}}},
                {".text", std::nullopt, 0, {{"*", {".text"}}}}};
  ASSERT_TRUE(c.prepare(t, dir_->path("out"))) << testing::PrintToString(c.events());
  obx_section* data = c.output_section(".data");
  obx_section* text = c.output_section(".text");
  ASSERT_NE(data, nullptr);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->flags & SEC_READONLY, SEC_READONLY);

  // Takes the first suitable section whatever its access, here the writable .data, and uses it as
  // the text index section.
  _obx_elf_init_1_index_section(c.output(), &c.info());
  EXPECT_EQ(htab()->text_index_section, data);
  // Cleared so that the next check sees what the second chooser stores and not a leftover.
  htab()->text_index_section = nullptr;

  // Chooses separately: the writable section for data and the read-only one for text.
  _obx_elf_init_2_index_sections(c.output(), &c.info());
  EXPECT_EQ(htab()->data_index_section, data);
  EXPECT_EQ(htab()->text_index_section, text);

  // Without a read-only candidate the data section serves for both.
  htab()->text_index_section = nullptr;
  htab()->data_index_section = nullptr;
  // Excluding .text removes the one read-only candidate, which forces the fallback; the flag is
  // taken off again afterwards.
  text->flags |= SEC_EXCLUDE;
  _obx_elf_init_2_index_sections(c.output(), &c.info());
  EXPECT_EQ(htab()->text_index_section, data);
  EXPECT_EQ(htab()->data_index_section, data);
  text->flags &= ~SEC_EXCLUDE;

  // The PowerPC records choose with the first.
  const auto* bed = static_cast<const elf_backend_record*>(obx_elf32_amigaos_vec.backend_data);
  EXPECT_EQ(bed->init_index_section, _obx_elf_init_1_index_section);
}

}  // namespace
