// The dynamic sections and linkage symbols of an ELF link, the dynamic
// symbol records, script assignments and the final .dynsym numbering,
// through the test link client on the PowerPC vectors.
#include "obx/link/elf-dynamic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf.h"
#include "obx/elf/elf32-gen.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

constexpr uint32_t F = 0x104103;  // the records' dynamic_section_flags
constexpr uint32_t RO = SEC_READONLY;

// A copy of a vector whose back-end record a test may change.
struct own_vector {
  explicit own_vector(const obx_target* base)
      : bed(*static_cast<const elf_backend_record*>(base->backend_data)), vec(*base) {
    vec.backend_data = &bed;
  }
  own_vector(const own_vector&) = delete;
  own_vector& operator=(const own_vector&) = delete;
  elf_backend_record bed;
  obx_target vec;
};

class ElfDynamic : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("link-dynamic");
    // A global function, a global datum, two locals and a local in a
    // section the layout discards.
    const std::string s = dir_->file("a.s",
                                     ".text\n.globl f\n.type f,@function\nf:\n blr\n"
                                     ".data\n.globl d\n.type d,@object\nd:\n .long 1\n"
                                     "loc:\n .long 2\nother:\n .long 3\n"
                                     ".section .discard,\"aw\",@progbits\ngone:\n .long 4\n");
    const auto mc =
        run_tool(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s +
                 " -o " + dir_->path("a.o"));
    ASSERT_EQ(mc.status, 0) << mc.err;
    // A local symbol whose name lies outside the string table.
    const std::string y = dir_->file("badname.yaml", R"(--- !ELF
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
Symbols:
  - Name: ok
    Section: .data
  - Name: bad
    StName: 0x1000
    Section: .data
    Value: 4
)");
    const auto y2o = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + dir_->path("badname.o"));
    ASSERT_EQ(y2o.status, 0) << y2o.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static link_client::layout table() {
    link_client::layout t;
    t.sections = {
        {".text", 0x10000, 0, {{"*", {".text"}}}},
        {".data", std::nullopt, 0, {{"*", {".data"}}}},
    };
    t.discard = {{"*", {".discard"}}};
    return t;
  }

  // The link prepared up to its layout, without the dynamic sizing: the
  // tests look at the records as adding left them.
  static void prepare(LinkClient& client, const link_client::layout& t = table()) {
    client.size_dynamic(false);
    client.add_input(dir_->path("a.o"));
    ASSERT_TRUE(client.prepare(t, dir_->path("out"))) << testing::PrintToString(client.events());
  }

  static elf_link_hash_table* htab(LinkClient& client) { return elf_hash_table(&client.info()); }

  static elf_link_hash_symbol* lookup(LinkClient& client, const char* name, bool create = false) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(client.info().hash, name, create, true, false));
  }

  // The index of a symbol of the input's .symtab, as llvm-readelf numbers
  // it.
  static uint64_t symbol_index(const std::string& name) {
    const auto r = run_tool(llvm_tool("llvm-readelf") + " -s " + dir_->path("a.o"));
    for (const std::string& line : elf_test::lines(r.out)) {
      const std::vector<std::string> w = elf_test::words(line);
      if (w.size() == 8 && w[7] == name && w[0].back() == ':')
        return std::stoull(w[0].substr(0, w[0].size() - 1));
    }
    ADD_FAILURE() << "no symbol " << name << " in " << r.out;
    return 0;
  }

  static inline obx_testing::scratch_dir* dir_ = nullptr;
};

struct made_section {
  std::string name;
  uint32_t flags;
  uint32_t alignment_power;
};

std::vector<made_section> linker_sections(obx* dynobj) {
  std::vector<made_section> out;
  for (obx_section* s = dynobj->sections; s != nullptr; s = s->next)
    if ((s->flags & SEC_LINKER_CREATED) != 0)
      out.push_back({s->name, s->flags, s->alignment_power});
  return out;
}

// The sections each kind of link makes, in order, with their flags and
// alignments; the GOT header and _GLOBAL_OFFSET_TABLE_ go to .got, or to
// .got.plt for the VxWorks record that makes one. A shared output (a pie
// too) has them made by adding its first object; an executable only when
// asked.
TEST_F(ElfDynamic, SectionSets) {
  const uint32_t plt_amigaos = F & ~(SEC_CODE | SEC_LOAD | SEC_HAS_CONTENTS);
  const uint32_t plt_vxworks = F | SEC_ALLOC | SEC_CODE | SEC_LOAD | RO;
  struct set_case {
    const char* what;
    output_kind kind;
    bool vxworks;
    bool sysv;
    bool gnu;
    std::vector<made_section> sections;
    const char* got_section;
    obx_size_type got_size;
  };
  const std::vector<made_section> versions = {
      {".gnu.version_d", F | RO, 2}, {".gnu.version", F | RO, 1}, {".gnu.version_r", F | RO, 2},
      {".dynsym", F | RO, 2},        {".dynstr", F | RO, 0},      {".dynamic", F, 2}};
  auto with = [&](std::vector<made_section> head, std::vector<made_section> tail) {
    head.insert(head.end(), versions.begin(), versions.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<set_case> cases = {
      {"shared", output_kind::shared, false, false, false,
       with({}, {{".plt", plt_amigaos, 2},
                 {".rela.plt", F | RO, 2},
                 {".rela.got", F | RO, 2},
                 {".got", F, 2},
                 {".dynbss", SEC_ALLOC | SEC_LINKER_CREATED, 0}}),
       ".got", 0},
      {"executable with both hashes", output_kind::executable, false, true, true,
       with({{".interp", F | RO, 0}}, {{".hash", F | RO, 2},
                                       {".gnu.hash", F | RO, 2},
                                       {".plt", plt_amigaos, 2},
                                       {".rela.plt", F | RO, 2},
                                       {".rela.got", F | RO, 2},
                                       {".got", F, 2},
                                       {".dynbss", SEC_ALLOC | SEC_LINKER_CREATED, 0},
                                       {".rela.bss", F | RO, 2}}),
       ".got", 0},
      {"pie, VxWorks", output_kind::pie, true, true, false,
       with({}, {{".hash", F | RO, 2},
                 {".plt", plt_vxworks, 2},
                 {".rela.plt", F | RO, 2},
                 {".rela.got", F | RO, 2},
                 {".got", F, 2},
                 {".got.plt", F, 2},
                 {".dynbss", SEC_ALLOC | SEC_LINKER_CREATED, 0}}),
       ".got.plt", 12},
  };
  for (const set_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The generic part alone: the PowerPC hook adds its own sections.
    own_vector generic(c.vxworks ? &obx_elf32_powerpc_vxworks_vec : &obx_elf32_amigaos_vec);
    generic.bed.create_dynamic_sections = _obx_elf_create_dynamic_sections;
    LinkClient client(&generic.vec, c.kind);
    client.info().want_sysv_hash = c.sysv;
    client.info().want_gnu_hash = c.gnu;
    // The VxWorks GOT header gives .got.plt a size, so the layout must
    // place it.
    link_client::layout layout = table();
    layout.sections.push_back({".got.plt", std::nullopt, 0, {{"*", {".got.plt"}}}});
    prepare(client, layout);
    obx* in = client.inputs().at(0);
    elf_link_hash_table* t = htab(client);
    const bool by_the_add = c.kind != output_kind::executable;
    EXPECT_EQ(t->dynamic_sections_created, by_the_add ? 1u : 0u);
    ASSERT_TRUE(_obx_elf_link_create_dynamic_sections(in, &client.info()));
    EXPECT_EQ(t->dynamic_object, in);
    EXPECT_NE(t->dynstr, nullptr);
    EXPECT_EQ(t->dynamic_sections_created, 1u);

    const std::vector<made_section> made = linker_sections(in);
    ASSERT_EQ(made.size(), c.sections.size());
    for (size_t i = 0; i < made.size(); ++i) {
      SCOPED_TRACE(c.sections[i].name);
      EXPECT_EQ(made[i].name, c.sections[i].name);
      EXPECT_EQ(made[i].flags, c.sections[i].flags);
      EXPECT_EQ(made[i].alignment_power, c.sections[i].alignment_power);
    }
    // Nothing else was added to the input.
    uint32_t own = 0;
    for (obx_section* s = in->sections; s != nullptr; s = s->next)
      if ((s->flags & SEC_LINKER_CREATED) == 0) ++own;
    EXPECT_EQ(in->section_count, own + made.size());
    if (c.sysv)
      EXPECT_EQ(elf_section_info_of(obx_get_linker_section(in, ".hash"))->header.sh_entsize, 4u);
    if (c.gnu)
      EXPECT_EQ(elf_section_info_of(obx_get_linker_section(in, ".gnu.hash"))->header.sh_entsize,
                4u);

    // The table knows the GOT and PLT sections.
    EXPECT_EQ(t->splt, obx_get_linker_section(in, ".plt"));
    EXPECT_EQ(t->srelplt, obx_get_linker_section(in, ".rela.plt"));
    EXPECT_EQ(t->srelgot, obx_get_linker_section(in, ".rela.got"));
    EXPECT_EQ(t->sgot, obx_get_linker_section(in, ".got"));
    EXPECT_EQ(t->sgotplt, c.vxworks ? obx_get_linker_section(in, ".got.plt") : nullptr);
    obx_section* got = obx_get_linker_section(in, c.got_section);
    EXPECT_EQ(got->size, c.got_size);
    if (c.vxworks) EXPECT_EQ(obx_get_linker_section(in, ".got")->size, 0u);

    // The linkage symbols: hidden, forced-local objects defined at 0.
    struct linkage {
      const char* name;
      obx_section* section;
    };
    std::vector<linkage> syms = {{"_DYNAMIC", obx_get_linker_section(in, ".dynamic")},
                                 {"_GLOBAL_OFFSET_TABLE_", got}};
    if (c.vxworks) syms.push_back({"_PROCEDURE_LINKAGE_TABLE_", t->splt});
    for (const linkage& l : syms) {
      SCOPED_TRACE(l.name);
      elf_link_hash_symbol* h = lookup(client, l.name);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->root.kind, obx_link_hash_defined);
      EXPECT_EQ(h->root.def_section, l.section);
      EXPECT_EQ(h->root.def_value, 0u);
      EXPECT_EQ(h->elf_type, STT_OBJECT);
      EXPECT_EQ(elf_st_visibility(h->st_other), STV_HIDDEN);
      EXPECT_EQ(h->defined_regular, 1);
      EXPECT_EQ(h->non_elf, 0);
      EXPECT_EQ(h->forced_local, 1);
      EXPECT_EQ(h->dynamic_index, -1);
    }
    EXPECT_EQ(t->got_symbol, lookup(client, "_GLOBAL_OFFSET_TABLE_"));
    EXPECT_EQ(t->plt_symbol, c.vxworks ? lookup(client, "_PROCEDURE_LINKAGE_TABLE_") : nullptr);
    if (!c.vxworks) EXPECT_EQ(lookup(client, "_PROCEDURE_LINKAGE_TABLE_"), nullptr);

    // A second creation makes nothing.
    ASSERT_TRUE(_obx_elf_link_create_dynamic_sections(in, &client.info()));
    EXPECT_EQ(linker_sections(in).size(), made.size());
    EXPECT_TRUE(client.events().empty()) << testing::PrintToString(client.events());
  }
}

// A linkage symbol that the inputs already mention is taken over by the
// linker's definition; a second GOT creation makes nothing.
TEST_F(ElfDynamic, LinkageSymbolsReplaceReferences) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  prepare(client);
  obx* in = client.inputs().at(0);
  elf_link_hash_symbol* dyn = lookup(client, "_DYNAMIC", true);
  dyn->root.kind = obx_link_hash_undefined;
  dyn->root.undef_owner = in;
  dyn->st_other = 0x10 | STV_PROTECTED;
  ASSERT_TRUE(_obx_elf_link_create_dynamic_sections(in, &client.info()));
  EXPECT_EQ(lookup(client, "_DYNAMIC"), dyn);
  EXPECT_EQ(dyn->root.kind, obx_link_hash_defined);
  EXPECT_EQ(dyn->root.def_section, obx_get_linker_section(in, ".dynamic"));
  // Only the visibility bits change.
  EXPECT_EQ(dyn->st_other, 0x10 | STV_HIDDEN);

  const size_t count = linker_sections(in).size();
  EXPECT_TRUE(_obx_elf_create_got_section(in, &client.info()));
  EXPECT_EQ(linker_sections(in).size(), count);
}

// Without a create_dynamic_sections hook the record cannot make a dynamic
// link, and says so with an error of its own; a table of another kind
// cannot either.
TEST_F(ElfDynamic, CreationNeedsTheHookAndAnElfTable) {
  own_vector hookless(&obx_elf32_amigaos_vec);
  hookless.bed.create_dynamic_sections = nullptr;
  {
    // Asked for directly: no older error shows through.
    LinkClient client(&hookless.vec, output_kind::executable);
    prepare(client);
    obx_set_error(obx_error_wrong_format);
    EXPECT_FALSE(_obx_elf_link_create_dynamic_sections(client.inputs().at(0), &client.info()));
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
    EXPECT_EQ(htab(client)->dynamic_sections_created, 0u);
    // What the generic part made is left in place.
    EXPECT_NE(obx_get_linker_section(client.inputs().at(0), ".dynamic"), nullptr);
  }
  {
    // A shared output asks for the sections while adding its first object,
    // so the add fails with that error.
    LinkClient client(&hookless.vec, output_kind::shared);
    client.add_input(dir_->path("a.o"));
    obx_set_error(obx_error_wrong_format);
    EXPECT_FALSE(client.prepare(table(), dir_->path("out")));
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
    EXPECT_EQ(client.events(),
              (std::vector<std::string>{"client: adding the symbols of " + dir_->path("a.o") +
                                        " failed: " + obx_errmsg(obx_error_invalid_operation)}));
    elf_link_hash_table* t = htab(client);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->dynamic_sections_created, 0u);
  }

  obx_testing::obx_ptr out(
      obx_testing::new_fake_obx(&obx_elf32_big_generic_vec, OBX_DIR_WRITE, "out"));
  obx_link_info info{};
  info.hash = _obx_generic_link_hash_table_create(out.get());
  ASSERT_NE(info.hash, nullptr);
  EXPECT_FALSE(_obx_elf_link_create_dynamic_sections(out.get(), &info));
  EXPECT_FALSE(_obx_elf_link_create_dynstrtab(out.get(), &info));
  EXPECT_EQ(_obx_elf_link_renumber_dynsyms(out.get(), &info, nullptr), 0u);
  EXPECT_EQ(obx_elf_link_record_local_dynamic_symbol(&info, out.get(), 1), 0);
  EXPECT_EQ(_obx_elf_link_lookup_local_dynindx(&info, out.get(), 1), -1);
  // An assignment has nothing to do on such a table.
  EXPECT_TRUE(obx_elf_record_link_assignment(out.get(), &info, "x", false, false));
  _obx_generic_link_hash_table_free(info.hash);
}

// The dynamic object is the first input asked for; .dynstr is made once.
// An executable of one plain object asks for neither; a shared output asks
// while adding that object.
TEST_F(ElfDynamic, DynstrAndTheDynamicObject) {
  for (const output_kind kind : {output_kind::executable, output_kind::shared}) {
    SCOPED_TRACE(kind == output_kind::shared ? "shared" : "executable");
    LinkClient client(&obx_elf32_amigaos_vec, kind);
    prepare(client);
    elf_link_hash_table* t = htab(client);
    obx* in = client.inputs().at(0);
    if (kind == output_kind::executable) {
      EXPECT_EQ(t->dynamic_object, nullptr);
      EXPECT_EQ(t->dynstr, nullptr);
      ASSERT_TRUE(_obx_elf_link_create_dynstrtab(in, &client.info()));
    }
    EXPECT_EQ(t->dynamic_object, in);
    elf_strtab_hash* dynstr = t->dynstr;
    ASSERT_NE(dynstr, nullptr);
    ASSERT_TRUE(_obx_elf_link_create_dynstrtab(client.output(), &client.info()));
    EXPECT_EQ(t->dynamic_object, in);
    EXPECT_EQ(t->dynstr, dynstr);
  }
}

// Recording dynamic symbols: provisional numbers in order, names without
// versions in .dynstr, hidden definitions only forced local. The input's
// globals f and d took the first numbers when it was added.
TEST_F(ElfDynamic, RecordDynamicSymbols) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  prepare(client);
  elf_link_hash_table* t = htab(client);
  obx_section* data = obx_get_section_by_name(client.inputs().at(0), ".data");
  auto defined = [&](const char* name, uint8_t vis, obx_link_symbol_kind kind) {
    elf_link_hash_symbol* h = lookup(client, name, true);
    h->root.kind = kind;
    if (kind == obx_link_hash_defined) h->root.def_section = data;
    if (kind == obx_link_hash_undefined) h->root.undef_owner = client.inputs().at(0);
    h->st_other = vis;
    return h;
  };
  EXPECT_EQ(t->dynamic_symbol_count, 3u);
  EXPECT_EQ((std::set<int64_t>{lookup(client, "f")->dynamic_index,
                               lookup(client, "d")->dynamic_index}),
            (std::set<int64_t>{1, 2}));

  elf_link_hash_symbol* versioned = defined("foo@VERS", STV_DEFAULT, obx_link_hash_defined);
  ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(&client.info(), versioned));
  EXPECT_EQ(versioned->dynamic_index, 3);
  EXPECT_EQ(t->dynamic_symbol_count, 4u);
  EXPECT_STREQ(versioned->root.root.string, "foo@VERS");
  ASSERT_NE(t->dynstr, nullptr);
  // The same string as "foo" itself.
  EXPECT_EQ(_obx_elf_strtab_add(t->dynstr, "foo", true), versioned->dynstr_offset);
  EXPECT_EQ(_obx_elf_strtab_refcount(t->dynstr, versioned->dynstr_offset), 2u);

  // Already dynamic: nothing changes.
  ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(&client.info(), versioned));
  EXPECT_EQ(t->dynamic_symbol_count, 4u);

  struct vis_case {
    const char* name;
    uint8_t vis;
    obx_link_symbol_kind kind;
    bool dynamic;
    bool forced_local;
  };
  const vis_case cases[] = {
      {"hidden_def", STV_HIDDEN, obx_link_hash_defined, false, true},
      {"internal_def", STV_INTERNAL, obx_link_hash_defined, false, true},
      {"hidden_undef", STV_HIDDEN, obx_link_hash_undefined, true, false},
      {"protected_def", STV_PROTECTED, obx_link_hash_defined, true, false},
  };
  for (const vis_case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t count = t->dynamic_symbol_count;
    elf_link_hash_symbol* h = defined(c.name, c.vis, c.kind);
    ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(&client.info(), h));
    EXPECT_EQ(h->forced_local, c.forced_local);
    EXPECT_EQ(h->dynamic_index, c.dynamic ? static_cast<int64_t>(count) : -1);
    EXPECT_EQ(t->dynamic_symbol_count, count + (c.dynamic ? 1 : 0));
  }

  // A relocatable executable numbers a hidden definition too.
  t->relocatable_executable = 1;
  elf_link_hash_symbol* kept = defined("kept", STV_HIDDEN, obx_link_hash_defined);
  ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(&client.info(), kept));
  EXPECT_EQ(kept->forced_local, 1);
  EXPECT_NE(kept->dynamic_index, -1);
}

// Forcing symbols dynamic: all data, or the names of the dynamic list for
// new symbols; never in a relocatable link.
TEST_F(ElfDynamic, MarkDynamicSymbols) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  prepare(client);
  obx_version_expr pattern{};
  pattern.pattern = "listed";
  pattern.literal = 1;
  obx_dynamic_list list{
      &pattern,
      [](obx_version_expr* l, obx_version_expr* prev, const char* name) -> obx_version_expr* {
        for (obx_version_expr* e = prev != nullptr ? prev->next : l; e != nullptr; e = e->next)
          if (std::string(e->pattern) == name) return e;
        return nullptr;
      }};
  elf_internal_symbol object_sym{};
  object_sym.st_info = elf_st_info(STB_GLOBAL, STT_OBJECT);
  elf_internal_symbol func_sym{};
  func_sym.st_info = elf_st_info(STB_GLOBAL, STT_FUNC);

  struct mark_case {
    const char* name;
    bool all_data;
    bool with_list;
    uint8_t elf_type;
    const elf_internal_symbol* sym;
    obx_link_symbol_kind kind;
    bool relocatable;
    bool forced;
  };
  const mark_case cases[] = {
      {"a1", true, false, STT_OBJECT, nullptr, obx_link_hash_defined, false, true},
      {"a2", true, false, STT_FUNC, &object_sym, obx_link_hash_defined, false, true},
      {"a3", true, false, STT_FUNC, &func_sym, obx_link_hash_defined, false, false},
      {"a4", false, false, STT_OBJECT, nullptr, obx_link_hash_defined, false, false},
      {"listed", false, true, STT_FUNC, nullptr, obx_link_hash_new, false, true},
      {"listed", false, true, STT_FUNC, nullptr, obx_link_hash_defined, false, false},
      {"unlisted", false, true, STT_FUNC, nullptr, obx_link_hash_new, false, false},
      {"a1", true, false, STT_OBJECT, nullptr, obx_link_hash_defined, true, false},
  };
  for (const mark_case& c : cases) {
    SCOPED_TRACE(c.name);
    elf_link_hash_symbol* h = lookup(client, c.name, true);
    h->forced_dynamic = 0;
    h->elf_type = c.elf_type;
    h->root.kind = c.kind;
    client.info().all_data_dynamic = c.all_data;
    client.info().dynamic_list = c.with_list ? &list : nullptr;
    client.info().relocatable = c.relocatable;
    obx_elf_link_mark_dynamic_symbol(&client.info(), h, c.sym);
    EXPECT_EQ(h->forced_dynamic, c.forced);
  }
  client.info().dynamic_list = nullptr;
  client.info().relocatable = 0;
}

// What a script assignment does to the symbol it names, case by case.
TEST_F(ElfDynamic, RecordLinkAssignment) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  prepare(client);
  obx_link_info* info = &client.info();
  elf_link_hash_table* t = htab(client);
  obx* out = client.output();
  obx* in = client.inputs().at(0);
  obx_section* data = obx_get_section_by_name(in, ".data");

  // Provided and referenced by nobody: not created.
  EXPECT_TRUE(obx_elf_record_link_assignment(out, info, "nobody", true, false));
  EXPECT_EQ(lookup(client, "nobody"), nullptr);
  // Assigned outright: created, new, counted as a regular definition.
  ASSERT_TRUE(obx_elf_record_link_assignment(out, info, "plain", false, false));
  elf_link_hash_symbol* plain = lookup(client, "plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->root.kind, obx_link_hash_new);
  EXPECT_EQ(plain->defined_regular, 1);
  EXPECT_EQ(plain->non_elf, 0);
  EXPECT_EQ(plain->dynamic_index, -1);

  // An undefined reference leaves the undefined list.
  elf_link_hash_symbol* ref = lookup(client, "ref", true);
  ref->root.kind = obx_link_hash_undefined;
  ref->root.undef_owner = in;
  elf_link_hash_symbol* other = lookup(client, "other_ref", true);
  other->root.kind = obx_link_hash_undefined;
  other->root.undef_owner = in;
  obx_link_add_undef(&t->root, &ref->root);
  obx_link_add_undef(&t->root, &other->root);
  ASSERT_TRUE(obx_elf_record_link_assignment(out, info, "ref", true, false));
  EXPECT_EQ(ref->root.kind, obx_link_hash_new);
  EXPECT_EQ(t->root.undefs, &other->root);
  EXPECT_EQ(t->root.undefs_tail, &other->root);
  EXPECT_EQ(other->root.undef_next, nullptr);

  // A definition of an input stays as it is.
  elf_link_hash_symbol* def = lookup(client, "def", true);
  def->root.kind = obx_link_hash_defined;
  def->root.def_section = data;
  def->root.def_value = 8;
  ASSERT_TRUE(obx_elf_record_link_assignment(out, info, "def", true, false));
  EXPECT_EQ(def->root.kind, obx_link_hash_defined);
  EXPECT_EQ(def->root.def_value, 8u);

  // Hidden: hidden visibility and forced local.
  ASSERT_TRUE(obx_elf_record_link_assignment(out, info, "secret", false, true));
  elf_link_hash_symbol* secret = lookup(client, "secret");
  EXPECT_EQ(elf_st_visibility(secret->st_other), STV_HIDDEN);
  EXPECT_EQ(secret->forced_local, 1);

  // A symbol a shared object defines and no regular object does: a
  // provided value replaces it; both forms drop its version.
  elf_internal_verdef verdef{};
  for (const bool provide : {true, false}) {
    SCOPED_TRACE(provide);
    const char* name = provide ? "shared_p" : "shared_a";
    elf_link_hash_symbol* h = lookup(client, name, true);
    h->root.kind = obx_link_hash_defined;
    h->root.def_section = data;
    h->defined_dynamic = 1;
    h->version_definition = &verdef;
    ASSERT_TRUE(obx_elf_record_link_assignment(out, info, name, provide, false));
    EXPECT_EQ(h->root.kind, provide ? obx_link_hash_undefined : obx_link_hash_defined);
    if (provide) EXPECT_EQ(h->root.undef_owner, in);
    EXPECT_EQ(h->version_definition, nullptr);
    EXPECT_EQ(h->defined_regular, 1);
    // Defined by a shared object: made dynamic.
    EXPECT_NE(h->dynamic_index, -1);
  }

  // A hidden symbol that already had a dynamic number is forced local.
  elf_link_hash_symbol* numbered = lookup(client, "numbered", true);
  numbered->root.kind = obx_link_hash_defined;
  numbered->root.def_section = data;
  numbered->dynamic_index = 9;
  numbered->st_other = STV_INTERNAL;
  ASSERT_TRUE(obx_elf_record_link_assignment(out, info, "numbered", false, false));
  EXPECT_EQ(numbered->forced_local, 1);

  // A weak shared definition takes its strong one along into .dynsym.
  elf_link_hash_symbol* strong = lookup(client, "strong", true);
  strong->root.kind = obx_link_hash_defined;
  strong->root.def_section = data;
  elf_link_hash_symbol* weak = lookup(client, "weak", true);
  weak->root.kind = obx_link_hash_defweak;
  weak->root.def_section = data;
  weak->referenced_dynamic = 1;
  weak->weak_definition = strong;
  ASSERT_TRUE(obx_elf_record_link_assignment(out, info, "weak", false, false));
  EXPECT_NE(weak->dynamic_index, -1);
  EXPECT_NE(strong->dynamic_index, -1);
}

// An indirect name (a shared object's versioned symbol leads to it) turns
// around: the real symbol leads to the assigned one, which takes over its
// dynamic number. A warning entry stays and the symbol it wraps is
// assigned.
TEST_F(ElfDynamic, IndirectAndWarningEntries) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  prepare(client);
  obx_link_info* info = &client.info();
  elf_link_hash_table* t = htab(client);
  obx* out = client.output();
  obx_section* data = obx_get_section_by_name(client.inputs().at(0), ".data");

  elf_link_hash_symbol* real = lookup(client, "name@@V1", true);
  real->root.kind = obx_link_hash_defined;
  real->root.def_section = data;
  real->defined_dynamic = 1;
  real->referenced_dynamic = 1;
  elf_link_hash_symbol* ind = lookup(client, "name", true);
  ind->root.kind = obx_link_hash_indirect;
  ind->root.link = &real->root;
  ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info, real));
  const int64_t number = real->dynamic_index;

  ASSERT_TRUE(obx_elf_record_link_assignment(out, info, "name", false, false));
  EXPECT_EQ(ind->root.kind, obx_link_hash_undefined);
  EXPECT_EQ(ind->root.undef_owner, nullptr);
  EXPECT_EQ(real->root.kind, obx_link_hash_indirect);
  EXPECT_EQ(real->root.link, &ind->root);
  EXPECT_EQ(ind->referenced_dynamic, 1);
  EXPECT_EQ(ind->dynamic_index, number);
  EXPECT_EQ(real->dynamic_index, -1);
  EXPECT_EQ(ind->defined_regular, 1);

  // A warning entry wrapping an undefined reference.
  auto* wrapped = reinterpret_cast<elf_link_hash_symbol*>(
      _obx_elf_link_hash_newfunc(nullptr, &t->root.table, "warned"));
  ASSERT_NE(wrapped, nullptr);
  wrapped->root.kind = obx_link_hash_undefined;
  wrapped->root.undef_owner = client.inputs().at(0);
  elf_link_hash_symbol* warning = lookup(client, "warned", true);
  warning->root.kind = obx_link_hash_warning;
  warning->root.link = &wrapped->root;
  warning->root.warning = "do not use warned";
  ASSERT_TRUE(obx_elf_record_link_assignment(out, info, "warned", false, false));
  EXPECT_EQ(warning->root.kind, obx_link_hash_warning);
  EXPECT_EQ(warning->root.link, &wrapped->root);
  EXPECT_STREQ(warning->root.warning, "do not use warned");
  EXPECT_EQ(wrapped->root.kind, obx_link_hash_new);
  EXPECT_EQ(wrapped->defined_regular, 1);
  EXPECT_EQ(warning->defined_regular, 0);
}

// Local symbols of an input in .dynsym: recorded once, never for a
// discarded section, bound local with their name in .dynstr.
TEST_F(ElfDynamic, LocalDynamicSymbols) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  prepare(client);
  obx_link_info* info = &client.info();
  elf_link_hash_table* t = htab(client);
  obx* in = client.inputs().at(0);
  const uint64_t loc = symbol_index("loc");
  const uint64_t gone = symbol_index("gone");
  const uint64_t d = symbol_index("d");
  ASSERT_NE(loc, 0u);
  const uint64_t count = t->dynamic_symbol_count;

  EXPECT_EQ(obx_elf_link_record_local_dynamic_symbol(info, in, loc), 1);
  EXPECT_EQ(obx_elf_link_record_local_dynamic_symbol(info, in, loc), 1);
  EXPECT_EQ(obx_elf_link_record_local_dynamic_symbol(info, in, gone), 2);
  EXPECT_EQ(t->dynamic_symbol_count, count + 1);
  ASSERT_NE(t->local_dynamic_symbols, nullptr);
  EXPECT_EQ(t->local_dynamic_symbols->next, nullptr);
  const local_dynamic_symbol* e = t->local_dynamic_symbols;
  EXPECT_EQ(e->input, in);
  EXPECT_EQ(e->input_index, loc);
  EXPECT_EQ(elf_st_bind(e->isym.st_info), STB_LOCAL);
  EXPECT_EQ(elf_st_type(e->isym.st_info), STT_NOTYPE);
  EXPECT_EQ(e->isym.st_value, 4u);
  EXPECT_EQ(_obx_elf_strtab_add(t->dynstr, "loc", true), e->isym.st_name);

  // A global symbol recorded this way is bound local too.
  EXPECT_EQ(obx_elf_link_record_local_dynamic_symbol(info, in, d), 1);
  EXPECT_EQ(elf_st_bind(t->local_dynamic_symbols->isym.st_info), STB_LOCAL);
  EXPECT_EQ(elf_st_type(t->local_dynamic_symbols->isym.st_info), STT_OBJECT);

  // No number before the renumbering; none for what was not recorded.
  EXPECT_EQ(_obx_elf_link_lookup_local_dynindx(info, in, loc), -1);
  EXPECT_EQ(_obx_elf_link_lookup_local_dynindx(info, in, gone), -1);

  // An index past the symbol table is refused, not read.
  const uint64_t symbols =
      elf_file_data_of(in)->symtab_header.sh_size / elf_file_data_of(in)->symtab_header.sh_entsize;
  EXPECT_EQ(obx_elf_link_record_local_dynamic_symbol(info, in, symbols), 0);
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(t->dynamic_symbol_count, count + 2);
}

// A name the string table does not hold is refused: nothing is recorded
// and nothing null enters .dynstr.
TEST_F(ElfDynamic, LocalDynamicSymbolWithoutAName) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  client.size_dynamic(false);
  client.add_input(dir_->path("badname.o"));
  ASSERT_TRUE(client.prepare(table(), dir_->path("out")))
      << testing::PrintToString(client.events());
  obx* in = client.inputs().at(0);
  elf_link_hash_table* t = htab(client);
  const uint64_t count = t->dynamic_symbol_count;
  EXPECT_EQ(obx_elf_link_record_local_dynamic_symbol(&client.info(), in, 2), 0);
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(t->local_dynamic_symbols, nullptr);
  EXPECT_EQ(t->dynamic_symbol_count, count);
  EXPECT_EQ(obx_elf_link_record_local_dynamic_symbol(&client.info(), in, 1), 1);
  EXPECT_EQ(t->dynamic_symbol_count, count + 1);
}

// The numbering of a shared output with two allocated sections, one
// forced-local dynamic symbol, one local record and three globals: the
// input's f and d, which its add made dynamic, and g1.
TEST_F(ElfDynamic, Renumbering) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  prepare(client);
  obx_link_info* info = &client.info();
  elf_link_hash_table* t = htab(client);
  obx* in = client.inputs().at(0);
  obx* out = client.output();
  obx_section* data = obx_get_section_by_name(in, ".data");

  std::vector<elf_link_hash_symbol*> globals;
  for (const char* name : {"f", "d"}) {
    elf_link_hash_symbol* h = lookup(client, name);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->dynamic_index, -1) << name;
    globals.push_back(h);
  }
  elf_link_hash_symbol* g1 = lookup(client, "g1", true);
  g1->root.kind = obx_link_hash_defined;
  g1->root.def_section = data;
  ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info, g1));
  globals.push_back(g1);
  elf_link_hash_symbol* local = lookup(client, "forced", true);
  local->root.kind = obx_link_hash_defined;
  local->root.def_section = data;
  ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info, local));
  local->forced_local = 1;
  // Not dynamic at all: no number.
  elf_link_hash_symbol* none = lookup(client, "none", true);
  ASSERT_EQ(obx_elf_link_record_local_dynamic_symbol(info, in, symbol_index("loc")), 1);

  uint64_t section_syms = 99;
  EXPECT_EQ(_obx_elf_link_renumber_dynsyms(out, info, &section_syms), 8u);
  EXPECT_EQ(section_syms, 2u);
  EXPECT_EQ(t->dynamic_symbol_count, 8u);
  EXPECT_EQ(elf_section_info_of(client.output_section(".text"))->dynamic_index, 1);
  EXPECT_EQ(elf_section_info_of(client.output_section(".data"))->dynamic_index, 2);
  EXPECT_EQ(local->dynamic_index, 3);
  EXPECT_EQ(_obx_elf_link_lookup_local_dynindx(info, in, symbol_index("loc")), 4);
  std::set<int64_t> numbers;
  for (elf_link_hash_symbol* h : globals) numbers.insert(h->dynamic_index);
  EXPECT_EQ(numbers, (std::set<int64_t>{5, 6, 7}));
  EXPECT_EQ(none->dynamic_index, -1);

  // An excluded section and one the record omits get no symbol.
  client.output_section(".data")->flags |= SEC_EXCLUDE;
  EXPECT_EQ(_obx_elf_link_renumber_dynsyms(out, info, &section_syms), 7u);
  EXPECT_EQ(section_syms, 1u);
  EXPECT_EQ(elf_section_info_of(client.output_section(".data"))->dynamic_index, 0);
  EXPECT_EQ(local->dynamic_index, 2);
}

// Nothing dynamic in an executable: the count is 0, not 1 for the null
// symbol.
TEST_F(ElfDynamic, RenumberingNothing) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  prepare(client);
  uint64_t section_syms = 99;
  EXPECT_EQ(htab(client)->dynamic_symbol_count, 1u);
  EXPECT_EQ(_obx_elf_link_renumber_dynsyms(client.output(), &client.info(), &section_syms), 0u);
  EXPECT_EQ(section_syms, 0u);
  EXPECT_EQ(htab(client)->dynamic_symbol_count, 0u);
}

// Which output sections go without a .dynsym section symbol.
TEST_F(ElfDynamic, OmitSectionDynsym) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  prepare(client);
  obx_link_info* info = &client.info();
  elf_link_hash_table* t = htab(client);
  obx* in = client.inputs().at(0);
  obx* out = client.output();
  obx_section* text = client.output_section(".text");
  obx_section* data = client.output_section(".data");
  auto omit = [&](obx_section* s) { return _obx_elf_link_omit_section_dynsym(out, info, s); };

  EXPECT_FALSE(omit(text));
  EXPECT_FALSE(omit(data));
  // A type other than NULL, PROGBITS and NOBITS.
  elf_section_info_of(data)->header.sh_type = SHT_NOTE;
  EXPECT_TRUE(omit(data));
  elf_section_info_of(data)->header.sh_type = SHT_NOBITS;
  EXPECT_FALSE(omit(data));

  // The output sections of the dynamic object's GOT and PLT.
  ASSERT_TRUE(_obx_elf_link_create_dynamic_sections(in, info));
  obx_section* got = obx_make_section_anyway_with_flags(out, ".got", F);
  obx_section* plt = obx_make_section_anyway_with_flags(out, ".plt", F);
  obx_section* stray = obx_make_section_anyway_with_flags(out, ".got", F);
  obx_get_linker_section(in, ".got")->output_section = got;
  obx_get_linker_section(in, ".plt")->output_section = plt;
  EXPECT_TRUE(omit(got));
  EXPECT_TRUE(omit(plt));
  EXPECT_FALSE(omit(stray));
  // .dynamic goes by its type; another section made by the link does not
  // count as the GOT or PLT.
  obx_section* dynamic = obx_make_section_anyway_with_flags(out, ".dynamic", F);
  obx_get_linker_section(in, ".dynamic")->output_section = dynamic;
  EXPECT_EQ(elf_section_info_of(dynamic)->header.sh_type, SHT_DYNAMIC);
  EXPECT_TRUE(omit(dynamic));
  obx_section* dynbss = obx_make_section_anyway_with_flags(out, "dynbss", F);
  obx_get_linker_section(in, ".dynbss")->output_section = dynbss;
  EXPECT_FALSE(omit(dynbss));

  // The TLS section keeps its symbol; once the index sections are chosen
  // only they do.
  t->tls_section = got;
  EXPECT_FALSE(omit(got));
  t->tls_section = nullptr;
  t->text_index_section = text;
  t->data_index_section = data;
  EXPECT_FALSE(omit(text));
  EXPECT_FALSE(omit(data));
  EXPECT_TRUE(omit(dynbss));
  EXPECT_TRUE(omit(got));

  const elf_backend_record* records[] = {&elf32_amigaos::elf32_bed, &elf32_ppc::elf32_bed,
                                         &elf32_ppc::elf32_powerpc_fbsd_bed,
                                         &elf32_ppc::ppc_elf_vxworks_bed, &elf32_gen::elf32_bed};
  for (const elf_backend_record* bed : records)
    EXPECT_TRUE(bed->omit_section_dynsym == _obx_elf_link_omit_section_dynsym);
}

// The client records the script's assignments before the layout gives
// them values: in a shared output a plain assignment becomes dynamic, a
// hidden one stays local, and an unreferenced PROVIDE never exists. The
// input's globals f and d were numbered first, when it was added.
TEST_F(ElfDynamic, ClientRecordsAssignments) {
  link_client::layout t = table();
  link_client::assignment plain;
  plain.name = "plain_sym";
  plain.first = {link_client::term::kind::addr, ".data", 0};
  plain.op = '+';
  plain.second = {link_client::term::kind::number, "", 4};
  link_client::assignment hidden = plain;
  hidden.name = "hidden_sym";
  hidden.hidden = true;
  link_client::assignment provided = plain;
  provided.name = "provided_sym";
  provided.provide = true;
  t.assignments = {plain, hidden, provided};

  LinkClient client(&obx_elf32_amigaos_vec, output_kind::shared);
  prepare(client, t);
  elf_link_hash_symbol* p = lookup(client, "plain_sym");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->root.kind, obx_link_hash_defined);
  EXPECT_EQ(p->root.def_section, client.output_section(".data"));
  EXPECT_EQ(p->root.def_value, 4u);
  EXPECT_EQ(p->defined_regular, 1);
  EXPECT_EQ((std::set<int64_t>{lookup(client, "f")->dynamic_index,
                               lookup(client, "d")->dynamic_index}),
            (std::set<int64_t>{1, 2}));
  EXPECT_EQ(p->dynamic_index, 3);
  EXPECT_EQ(htab(client)->dynamic_symbol_count, 4u);
  elf_link_hash_symbol* h = lookup(client, "hidden_sym");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(elf_st_visibility(h->st_other), STV_HIDDEN);
  EXPECT_EQ(h->forced_local, 1);
  EXPECT_EQ(h->dynamic_index, -1);
  EXPECT_EQ(lookup(client, "provided_sym"), nullptr);
  EXPECT_TRUE(client.events().empty()) << testing::PrintToString(client.events());
}

}  // namespace
