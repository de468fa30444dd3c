// The PowerPC link table and symbols, the linker-made sections and the
// shared link hooks.
#include "obx/powerpc/elf32-ppc-link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

// An output or input descriptor of a PowerPC vector with its per-file
// data, and a link whose table the vector made.
struct ppc_link {
  // Both descriptors get their per-file data before the vector's slot makes the table from the
  // output. The checks here are EXPECT because a fatal gtest assertion returns from the function
  // it is in and so cannot stand in a constructor; a test that depends on the table has to assert
  // it itself.
  explicit ppc_link(const obx_target* vec = &obx_elf32_amigaos_vec)
      : output(obx_testing::new_fake_obx(vec, OBX_DIR_WRITE, "out")),
        input(obx_testing::new_fake_obx(vec, OBX_DIR_READ, "in.o")) {
    EXPECT_TRUE(elf32_amigaos::ppc_elf_mkobject(output.get()));
    EXPECT_TRUE(elf32_amigaos::ppc_elf_mkobject(input.get()));
    info.output_obx = output.get();
    info.hash = vec->link_hash_table_create(output.get());
  }
  // The body runs before the members are destroyed, so the output descriptor and its target are
  // still there to free the table through. The null check covers a table that was never made.
  ~ppc_link() {
    if (info.hash != nullptr) output->target->link_hash_table_free(info.hash);
  }
  // The destructor frees the table, so a copy would free the same one twice.
  ppc_link(const ppc_link&) = delete;
  ppc_link& operator=(const ppc_link&) = delete;

  // Gives null when the link's table is not a PowerPC one, which is why most callers assert it
  // before reading fields.
  ppc_link_symbol_table* htab() const { return ppc_hash_table(&info); }
  // Finds the symbol or makes it, so the first call for a name yields a symbol in its starting
  // state and a later call yields the same one with whatever a test has set. The cast works
  // because the generic symbol is the leading part of the ELF symbol.
  elf_link_hash_symbol* symbol(const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(info.hash, name, true, true, false));
  }

  obx_testing::obx_ptr output;
  obx_testing::obx_ptr input;
  // Value-initialized, so every link option that a test does not set reads as zero or null.
  obx_link_info info{};
};

// The table slot of every PowerPC vector but VxWorks makes a PowerPC table
// whose symbols start empty; VxWorks keeps its slot for its own creator.
TEST(PpcLinkTable, CreatedByTheVectors) {
  for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec,
                                &obx_elf32_powerpcle_vec, &obx_elf32_powerpc_freebsd_vec}) {
    SCOPED_TRACE(vec->name);
    ppc_link link(vec);
    ASSERT_NE(link.info.hash, nullptr);
    EXPECT_EQ(link.info.hash->kind, obx_elf_link_hash_table);
    ppc_link_symbol_table* htab = link.htab();
    ASSERT_NE(htab, nullptr);
    EXPECT_EQ(htab->elf.target_id, ppc32_elf_id);
    // PLT uses are kept as a list on each symbol, while GOT uses are a plain count. The starting
    // values therefore differ in form: an empty list for the PLT and 0 for the GOT. The new symbol
    // checked further down shows the same two values.
    EXPECT_EQ(htab->elf.initial_plt_refcount.glist, nullptr);
    EXPECT_EQ(htab->elf.initial_plt_offset.glist, nullptr);
    EXPECT_EQ(htab->elf.initial_got_refcount.refcount, 0);
    EXPECT_STREQ(htab->sdata[0].name, ".sdata");
    EXPECT_STREQ(htab->sdata[0].bss_name, ".sbss");
    EXPECT_STREQ(htab->sdata[0].sym_name, "_SDA_BASE_");
    EXPECT_STREQ(htab->sdata[1].name, ".sdata2");
    EXPECT_STREQ(htab->sdata[1].bss_name, ".sbss2");
    EXPECT_STREQ(htab->sdata[1].sym_name, "_SDA2_BASE_");
    EXPECT_EQ(htab->sdata[0].section, nullptr);
    EXPECT_EQ(htab->sdata[1].sym, nullptr);
    // These sizes are only the starting ones, since the layout is still PLT_LAYOUT_UNSET at this
    // point.
    EXPECT_EQ(htab->plt_entry_size, 12);
    EXPECT_EQ(htab->plt_slot_size, 8);
    EXPECT_EQ(htab->plt_initial_entry_size, 72);
    EXPECT_EQ(htab->plt_type, PLT_LAYOUT_UNSET);
    EXPECT_EQ(htab->got, nullptr);

    elf_link_hash_symbol* h = link.symbol("s");
    ASSERT_NE(h, nullptr);
    ppc_link_symbol* p = ppc_symbol(h);
    EXPECT_EQ(h->plt.glist, nullptr);
    EXPECT_EQ(h->got.refcount, 0);
    // An index of -1 stands for a symbol that has no place in the dynamic symbol table.
    EXPECT_EQ(h->dynamic_index, -1);
    EXPECT_EQ(p->small_data_pointers, nullptr);
    EXPECT_EQ(p->dyn_relocs, nullptr);
    EXPECT_EQ(p->tls_mask, 0);
    EXPECT_EQ(p->small_data_referenced, 0);
  }
  // The VxWorks table selects its layout and PLT sizes.
  ppc_link vxworks(&obx_elf32_powerpc_vxworks_vec);
  // Here the layout is already fixed when the table is made, and the entry, slot and initial entry
  // sizes are all 32, in place of the 12, 8 and 72 above. The small-data names stay the same.
  ppc_link_symbol_table* htab = vxworks.htab();
  ASSERT_NE(htab, nullptr);
  EXPECT_EQ(htab->vxworks, 1u);
  EXPECT_EQ(htab->plt_type, PLT_LAYOUT_VXWORKS);
  EXPECT_EQ(htab->plt_entry_size, 32);
  EXPECT_EQ(htab->plt_slot_size, 32);
  EXPECT_EQ(htab->plt_initial_entry_size, 32);
  EXPECT_STREQ(htab->sdata[1].sym_name, "_SDA2_BASE_");
}

// The hooks sit in the records of both back ends.
TEST(PpcLinkTable, RecordHooks) {
  const auto* amigaos = static_cast<const elf_backend_record*>(obx_elf32_amigaos_vec.backend_data);
  const auto* generic = static_cast<const elf_backend_record*>(obx_elf32_powerpc_vec.backend_data);
  // The section-making hook exists once per back end, under the same name in two namespaces, so
  // each record must point at its own. VxWorks shares the one of elf32_ppc but has its own symbol
  // hook.
  EXPECT_EQ(amigaos->create_dynamic_sections, elf32_amigaos::ppc_elf_create_dynamic_sections);
  EXPECT_EQ(generic->create_dynamic_sections, elf32_ppc::ppc_elf_create_dynamic_sections);
  const auto* vxworks =
      static_cast<const elf_backend_record*>(obx_elf32_powerpc_vxworks_vec.backend_data);
  EXPECT_EQ(amigaos->add_symbol_hook, ppc_elf_add_symbol_hook);
  EXPECT_EQ(generic->add_symbol_hook, ppc_elf_add_symbol_hook);
  EXPECT_EQ(vxworks->add_symbol_hook, ppc_elf_vxworks_add_symbol_hook);
  EXPECT_EQ(vxworks->create_dynamic_sections, elf32_ppc::ppc_elf_create_dynamic_sections);
  // These four hooks are single functions used by all three records, so a change to one of them
  // affects all three vectors.
  for (const elf_backend_record* bed : {amigaos, generic, vxworks}) {
    EXPECT_EQ(bed->copy_indirect_symbol, ppc_elf_copy_indirect_symbol);
    EXPECT_EQ(bed->reloc_type_class, ppc_elf_reloc_type_class);
    EXPECT_EQ(bed->action_discarded, ppc_elf_action_discarded);
    EXPECT_EQ(bed->hash_symbol, ppc_elf_hash_symbol);
  }
}

// A snapshot of the section properties under test. Comparing it as a whole checks name, flags and
// alignment in one assertion, and the flags must match exactly, so an extra bit fails as well as a
// missing one.
struct made_section {
  std::string name;
  uint32_t flags;
  uint32_t alignment_power;
  bool operator==(const made_section&) const = default;
};

// gtest finds this printer by argument-dependent lookup, so it has to stay in the namespace of
// made_section. The flags are printed in hexadecimal and the stream is set back to decimal before
// the alignment, giving for example ".got 0x104103 2^2".
void PrintTo(const made_section& s, std::ostream* os) {
  *os << s.name << " 0x" << std::hex << s.flags << std::dec << " 2^" << s.alignment_power;
}

class PpcDynamicSections : public ::testing::Test {
 protected:
  // The input is assembled once for the whole suite. It holds one global function and one global
  // data object, and the tests only read the resulting a.o. The directory is made before the
  // assembler runs, so the teardown has it to delete even when the assembly fails.
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("ppc-link");
    const std::string s = dir_->file("a.s",
                                     ".text\n.globl f\n.type f,@function\nf:\n blr\n"
                                     ".data\n.globl d\n.type d,@object\nd:\n .long 1\n");
    const auto mc =
        run_tool(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s +
                 " -o " + dir_->path("a.o"));
    ASSERT_EQ(mc.status, 0) << mc.err;
  }
  // Clearing the pointer keeps a later run of the suite in the same process from seeing the
  // deleted directory.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // The base layout: .text at 0x10000 and .data with no address of its own. It is returned by
  // value, so a test can add output sections to its copy without touching the other tests.
  static link_client::layout table() {
    link_client::layout t;
    t.sections = {
        {".text", 0x10000, 0, {{"*", {".text"}}}},
        {".data", std::nullopt, 0, {{"*", {".data"}}}},
    };
    return t;
  }
  static inline obx_testing::scratch_dir* dir_ = nullptr;
};

// A missing section comes back as a value whose name says so and whose flags are 0. A comparison
// then fails with a readable message instead of reading through null, and a check of the flags
// alone fails too, because each expected value is nonzero.
made_section section_of(obx* dynobj, const char* name) {
  obx_section* s = obx_get_section_by_name(dynobj, name);
  if (s == nullptr) return {std::string("missing ") + name, 0, 0};
  return {s->name, s->flags, s->alignment_power};
}

// What the dynamic-section hook makes for shared and executable links of
// both back ends, with the flags and alignments in which the back ends
// differ and the table fields that name the sections.
TEST_F(PpcDynamicSections, SectionsAndFlags) {
  // One link to try. The two flag words are the ones that differ between the back ends; the other
  // sections are checked against fixed values in the loop.
  struct dyn_case {
    const obx_target* vec;
    output_kind kind;
    bool no_unwind;
    uint32_t got_flags;
    uint32_t plt_flags;
  };
  // The .got flags of the two back ends differ in bit 0x10 (0x104103 against 0x104113), and the
  // .plt flags in bit 0x8 (0x100019 against 0x100011). Within a back end they do not depend on the
  // output kind. Only the last case turns off the generated unwind info, so both outcomes for
  // .eh_frame are covered.
  const dyn_case cases[] = {
      {&obx_elf32_amigaos_vec, output_kind::shared, false, 0x104103, 0x100019},
      {&obx_elf32_amigaos_vec, output_kind::executable, false, 0x104103, 0x100019},
      {&obx_elf32_powerpc_vec, output_kind::shared, false, 0x104113, 0x100011},
      {&obx_elf32_powerpc_vec, output_kind::executable, true, 0x104113, 0x100011},
  };
  for (const dyn_case& c : cases) {
    SCOPED_TRACE(std::string(c.vec->name) +
                 (c.kind == output_kind::shared ? " shared" : " executable"));
    LinkClient client(c.vec, c.kind);
    // What the hook makes, before the layout selection changes flags and
    // sizing excludes the empty sections.
    client.powerpc().run = false;
    client.size_dynamic(false);
    // This has to be set before the sections are made, because the choice to make .eh_frame is
    // taken then. For a shared link that already happens inside prepare.
    client.info().no_generated_unwind_info = c.no_unwind;
    client.add_input(dir_->path("a.o"));
    ASSERT_TRUE(client.prepare(table(), dir_->path("out")))
        << testing::PrintToString(client.events());
    obx* in = client.inputs().at(0);
    // An executable has them made when asked; asking again changes nothing.
    ASSERT_TRUE(_obx_elf_link_create_dynamic_sections(in, &client.info()));
    ppc_link_symbol_table* htab = ppc_hash_table(&client.info());
    ASSERT_NE(htab, nullptr);
    // The linker-made sections hang on an input descriptor, not on the output. With a single input
    // it must be that one, and all lookups by name below go there.
    obx* dynobj = htab->elf.dynamic_object;
    ASSERT_EQ(dynobj, in);

    EXPECT_EQ(section_of(dynobj, ".got"), (made_section{".got", c.got_flags, 2}));
    // Only the flags are compared here, so the alignment of .plt is left open by this test.
    EXPECT_EQ(section_of(dynobj, ".plt").flags, c.plt_flags);
    EXPECT_EQ(section_of(dynobj, ".glink"), (made_section{".glink", 0x10411b, 4}));
    EXPECT_EQ(section_of(dynobj, ".iplt"), (made_section{".iplt", 0x100001, 4}));
    EXPECT_EQ(section_of(dynobj, ".rela.iplt"), (made_section{".rela.iplt", 0x10410b, 2}));
    EXPECT_EQ(section_of(dynobj, ".dynsbss"), (made_section{".dynsbss", 0x100001, 0}));
    // Looking up an absent section gives null, which would equal a field that was never set. The
    // sections already compared through section_of are known to exist; for .rela.got, .rela.plt
    // and .dynbss, which are not, a separate check against null follows the comparison.
    EXPECT_EQ(htab->got, obx_get_section_by_name(dynobj, ".got"));
    EXPECT_EQ(htab->relgot, obx_get_section_by_name(dynobj, ".rela.got"));
    EXPECT_NE(htab->relgot, nullptr);
    EXPECT_EQ(htab->plt, obx_get_section_by_name(dynobj, ".plt"));
    EXPECT_EQ(htab->relplt, obx_get_section_by_name(dynobj, ".rela.plt"));
    EXPECT_NE(htab->relplt, nullptr);
    EXPECT_EQ(htab->glink, obx_get_section_by_name(dynobj, ".glink"));
    EXPECT_EQ(htab->iplt, obx_get_section_by_name(dynobj, ".iplt"));
    EXPECT_EQ(htab->reliplt, obx_get_section_by_name(dynobj, ".rela.iplt"));
    EXPECT_EQ(htab->dynbss, obx_get_section_by_name(dynobj, ".dynbss"));
    EXPECT_NE(htab->dynbss, nullptr);
    EXPECT_EQ(htab->dynsbss, obx_get_section_by_name(dynobj, ".dynsbss"));
    // Without generated unwind info neither the table field nor the section may appear. An empty
    // .eh_frame left behind would fail the lookup check.
    if (c.no_unwind) {
      EXPECT_EQ(htab->glink_eh_frame, nullptr);
      EXPECT_EQ(obx_get_section_by_name(dynobj, ".eh_frame"), nullptr);
    } else {
      EXPECT_EQ(section_of(dynobj, ".eh_frame"), (made_section{".eh_frame", 0x10410b, 2}));
      EXPECT_EQ(htab->glink_eh_frame, obx_get_section_by_name(dynobj, ".eh_frame"));
    }
    // Copy relocations belong to executables, so a shared output gets no relocation section for
    // .dynbss or .dynsbss. An executable gets .rela.bss and .rela.sbss, each with its field in the
    // table.
    if (c.kind == output_kind::shared) {
      EXPECT_EQ(htab->relbss, nullptr);
      EXPECT_EQ(htab->relsbss, nullptr);
      EXPECT_EQ(obx_get_section_by_name(dynobj, ".rela.sbss"), nullptr);
    } else {
      EXPECT_EQ(section_of(dynobj, ".rela.sbss"), (made_section{".rela.sbss", 0x10410b, 2}));
      EXPECT_EQ(htab->relsbss, obx_get_section_by_name(dynobj, ".rela.sbss"));
      EXPECT_EQ(htab->relbss, obx_get_section_by_name(dynobj, ".rela.bss"));
      EXPECT_NE(htab->relbss, nullptr);
    }
    // Each PowerPC section exactly once.
    for (const char* name : {".got", ".glink", ".iplt", ".rela.iplt", ".dynsbss", ".plt"}) {
      int n = 0;
      // The section list is walked by hand because a lookup by name returns a single section and
      // would hide a second one. The comparison adds 1 for each match, so making the sections
      // again on the second request would give 2.
      for (obx_section* s = dynobj->sections; s != nullptr; s = s->next)
        n += std::string(s->name) == name;
      EXPECT_EQ(n, 1) << name;
    }
  }
}

// A VxWorks link takes .got.plt, leaves the .got flags alone, loads its
// .plt, and (not for shared outputs) makes the loader's unloaded PLT
// relocations; the GOT and PLT symbols go to the output symbol table.
TEST_F(PpcDynamicSections, VxWorks) {
  for (const output_kind kind : {output_kind::shared, output_kind::executable}) {
    SCOPED_TRACE(kind == output_kind::shared ? "shared" : "executable");
    LinkClient client(&obx_elf32_powerpc_vxworks_vec, kind);
    // The same input as in the other tests; what differs comes from the VxWorks vector and its
    // table.
    client.add_input(dir_->path("a.o"));
    link_client::layout t = table();
    // The output .got collects both .got and .got.plt, so the extra section that this target makes
    // has a place in the output.
    t.sections.push_back({".got", std::nullopt, 0, {{"*", {".got", ".got.plt"}}}});
    ASSERT_TRUE(client.prepare(t, dir_->path("out-vx")))
        << testing::PrintToString(client.events());
    obx* in = client.inputs().at(0);
    // As in the test before, this call covers the executable, and for a shared output it must
    // leave the sections already made in place.
    ASSERT_TRUE(_obx_elf_link_create_dynamic_sections(in, &client.info()));
    ppc_link_symbol_table* htab = ppc_hash_table(&client.info());
    ASSERT_NE(htab, nullptr);
    obx* dynobj = htab->elf.dynamic_object;
    EXPECT_EQ(htab->gotplt, obx_get_section_by_name(dynobj, ".got.plt"));
    EXPECT_NE(htab->gotplt, nullptr);
    // The same value as the amigaos .got above, without the 0x10 bit that the generic back end has
    // in its .got flags.
    EXPECT_EQ(section_of(dynobj, ".got").flags, 0x104103u);
    EXPECT_EQ(section_of(dynobj, ".plt").flags, 0x10011bu);
    if (kind == output_kind::shared) {
      EXPECT_EQ(htab->relplt_unloaded, nullptr);
      EXPECT_EQ(obx_get_section_by_name(dynobj, ".rela.plt.unloaded"), nullptr);
    } else {
      // The flags 0x104108 lack the two low bits of the 0x10410b seen on .rela.iplt and
      // .rela.sbss, which is what sets this section apart from the loaded relocation sections.
      EXPECT_EQ(section_of(dynobj, ".rela.plt.unloaded"),
                (made_section{".rela.plt.unloaded", 0x104108, 2}));
      EXPECT_EQ(htab->relplt_unloaded, obx_get_section_by_name(dynobj, ".rela.plt.unloaded"));
    }
    elf_link_hash_symbol* got = htab->elf.got_symbol;
    ASSERT_NE(got, nullptr);
    // The value -2 marks a symbol that must be written to the output symbol table even if nothing
    // else asks for it. A real index replaces it only when the symbol is written.
    EXPECT_EQ(got->output_index, -2);
    // The low two bits of st_other hold the ELF visibility, and 0 is the default one. Together
    // with the clear forced_local and a dynamic index other than -1, this shows that the GOT
    // symbol is visible to the loader and not hidden in the output.
    EXPECT_EQ(got->st_other & 3, 0);
    EXPECT_EQ(got->forced_local, 0);
    EXPECT_NE(got->dynamic_index, -1);
    elf_link_hash_symbol* plt = htab->elf.plt_symbol;
    ASSERT_NE(plt, nullptr);
    EXPECT_EQ(plt->output_index, -2);
    EXPECT_EQ(plt->elf_type, STT_FUNC);
  }
}

// Through a link of the real vector: the client's per-input small-data
// limit decides which commons go to the linker-made .sbss.
TEST_F(PpcDynamicSections, SmallCommonsOfALink) {
  // The two commons lie on either side of the limit of 8 set below: small has 4 bytes and big has
  // 16, with the same alignment, so only the size can decide.
  const std::string s = dir_->file("c.s", ".comm small,4,4\n.comm big,16,4\n");
  const auto mc =
      run_tool(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s +
               " -o " + dir_->path("c.o"));
  ASSERT_EQ(mc.status, 0) << mc.err;
  for (const bool relocatable : {false, true}) {
    SCOPED_TRACE(relocatable ? "relocatable" : "executable");
    LinkClient client(&obx_elf32_amigaos_vec,
                      relocatable ? output_kind::relocatable : output_kind::executable);
    link_client::input_options options;
    // The limit belongs to the input and is given when the file is added, because the commons are
    // sorted while its symbols are read.
    options.gp_size = 8;
    client.add_input(dir_->path("c.o"), options);
    link_client::layout t = table();
    // One output section takes .sbss, .bss and COMMON, so both symbols find a place whichever way
    // they are sorted.
    t.sections.push_back({".bss", std::nullopt, 0, {{"*", {".sbss", ".bss", "COMMON"}}}});
    ASSERT_TRUE(client.prepare(t, dir_->path("out-c")))
        << testing::PrintToString(client.events());
    ppc_link_symbol_table* htab = ppc_hash_table(&client.info());
    ASSERT_NE(htab, nullptr);
    // The lookups must not create the names. A symbol that the link never saw then shows up as
    // null and not as a fresh, empty one.
    auto* small = obx_link_hash_lookup(client.info().hash, "small", false, false, false);
    auto* big = obx_link_hash_lookup(client.info().hash, "big", false, false, false);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(big, nullptr);
    // Defined by the client's common allocation, or still common in a
    // relocatable link.
    auto place = [](obx_link_hash_symbol* h) -> obx_section* {
      if (h->kind == obx_link_hash_common) return h->common_info->section;
      if (h->kind == obx_link_hash_defined) return h->def_section;
      return nullptr;
    };
    ASSERT_NE(place(small), nullptr);
    ASSERT_NE(place(big), nullptr);
    // This carries weight in the executable link. In the relocatable one sbss is null and the
    // section of big is known not to be, so the comparison holds by itself.
    EXPECT_NE(place(big), htab->sbss);
    if (relocatable) {
      EXPECT_EQ(small->kind, obx_link_hash_common);
      EXPECT_EQ(htab->sbss, nullptr);
      // The table field being null does not rule out a section of that name made some other way,
      // so the name is checked too.
      EXPECT_NE(std::string(place(small)->name), ".sbss");
    } else {
      ASSERT_NE(htab->sbss, nullptr);
      EXPECT_EQ(place(small), htab->sbss);
      // Exactly the 4 bytes of small. If big had been put there as well, the size would be at
      // least 20.
      EXPECT_EQ(htab->sbss->size, 4u);
      // With no other input, the file that brought the common also becomes the holder of the
      // linker-made sections.
      EXPECT_EQ(htab->sbss->owner, client.inputs().at(0));
      EXPECT_EQ(htab->elf.dynamic_object, client.inputs().at(0));
    }
  }
}

// A hook called with a table of another kind does the generic thing.
TEST(PpcLinkTable, HooksOnAGenericElfTable) {
  obx_testing::obx_ptr out(
      obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
  obx_link_info info{};
  // The output has a PowerPC target, but the table comes from the generic ELF creator. The hooks
  // must go by the table and not by the target, and ppc_hash_table answers null for it.
  info.hash = _obx_elf_link_hash_table_create(out.get());
  ASSERT_NE(info.hash, nullptr);
  EXPECT_EQ(ppc_hash_table(&info), nullptr);
  // These symbols come from a generic ELF table, so the PowerPC fields cannot be counted on behind
  // them, and the test touches only the ELF part.
  auto* dir = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info.hash, "dir", true, true, false));
  auto* ind = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info.hash, "ind", true, true, false));
  ind->root.kind = obx_link_hash_indirect;
  ind->got.refcount = 3;
  ind->needs_plt = 1;
  ppc_elf_copy_indirect_symbol(&info, dir, ind);
  EXPECT_EQ(dir->got.refcount, 3);
  EXPECT_EQ(dir->needs_plt, 1);
  // Making .glink needs the PowerPC table, so the call reports failure when there is none.
  EXPECT_FALSE(ppc_elf_create_glink(out.get(), &info));
  // The table was made directly and not through the vector's slot, so it is freed with the generic
  // function, not with the slot that ppc_link uses.
  _obx_generic_link_hash_table_free(info.hash);
}

// Dynamic relocation counts of one input section.
dyn_reloc_count count_of(obx_section* sec, uint64_t count, uint64_t pc_count) {
  return {nullptr, sec, count, pc_count};
}

// Each kind of state that an indirect symbol can carry is set on ind, some of it on dir too, so
// that one call shows which values are added, which are or-ed and which simply move.
TEST(PpcLinkTable, CopyIndirectMergesEverything) {
  ppc_link link;
  ppc_link_symbol_table* htab = link.htab();
  ASSERT_NE(htab, nullptr);
  elf_link_hash_symbol* dir = link.symbol("dir");
  elf_link_hash_symbol* ind = link.symbol("ind");
  ind->root.kind = obx_link_hash_indirect;
  // Relocation counts are matched by section address. The names serve only to print the resulting
  // order, which is why got2 has none.
  obx_section a{}, b{}, c{}, got2{};
  a.name = "a";
  b.name = "b";
  c.name = "c";

  // The two masks share no bit, so the result must be the union. Overwriting either way would lose
  // bits.
  ppc_symbol(dir)->tls_mask = TLS_MASK_GD;
  ppc_symbol(ind)->tls_mask = TLS_MASK_TPREL | TLS_MASK_TLS;
  ppc_symbol(ind)->small_data_referenced = 1;
  ind->referenced_regular = 1;
  ind->pointer_equality_needed = 1;
  ind->non_got_reference = 1;
  dir->dynamic_adjusted = 1;  // an indirect symbol still moves the flag

  dyn_reloc_count da = count_of(&a, 1, 1);
  dyn_reloc_count ia = count_of(&a, 2, 0);
  dyn_reloc_count ib = count_of(&b, 5, 5);
  dyn_reloc_count ic = count_of(&c, 7, 0);
  // The target symbol holds a:1/1 and the indirect one a:2/0, b:5/5, c:7/0, written as count and
  // pc_count. Only section a is on both lists.
  ppc_symbol(dir)->dyn_relocs = &da;
  ia.next = &ib;
  ib.next = &ic;
  ppc_symbol(ind)->dyn_relocs = &ia;

  dir->got.refcount = 1;
  ind->got.refcount = 2;
  // The generic ELF symbol declares the list head with another type, so it is viewed as a list of
  // ppc_plt_use through a cast.
  auto** dir_plt = reinterpret_cast<ppc_plt_use**>(&dir->plt.glist);
  auto** ind_plt = reinterpret_cast<ppc_plt_use**>(&ind->plt.glist);
  obx* in = link.input.get();
  // The target gets one use of got2 with 32768. The indirect symbol gets two uses of that same
  // pair, one of got2 with 32772 and one without a section, so one entry has to be merged and two
  // have to move.
  ASSERT_TRUE(update_plt_info(in, dir_plt, &got2, 32768));
  ASSERT_TRUE(update_plt_info(in, ind_plt, &got2, 32768));
  ASSERT_TRUE(update_plt_info(in, ind_plt, &got2, 32768));
  ASSERT_TRUE(update_plt_info(in, ind_plt, &got2, 32772));
  ASSERT_TRUE(update_plt_info(in, ind_plt, nullptr, 0));
  ind->dynamic_index = 4;
  ind->dynstr_offset = 9;

  // The call must leave ind stripped of its lists, counts and dynamic index, since anything left
  // on both symbols would be counted twice later.
  ppc_elf_copy_indirect_symbol(&link.info, dir, ind);

  EXPECT_EQ(ppc_symbol(dir)->tls_mask, TLS_MASK_GD | TLS_MASK_TPREL | TLS_MASK_TLS);
  EXPECT_EQ(ppc_symbol(dir)->small_data_referenced, 1);
  EXPECT_EQ(dir->referenced_regular, 1);
  EXPECT_EQ(dir->pointer_equality_needed, 1);
  EXPECT_EQ(dir->non_got_reference, 1);
  // The unmatched nodes go in front, the matched one is added into dir's.
  std::vector<std::string> order;
  for (dyn_reloc_count* p = ppc_symbol(dir)->dyn_relocs; p != nullptr; p = p->next)
    order.push_back(std::string(p->sec->name) + ":" + std::to_string(p->count) + "/" +
                    std::to_string(p->pc_count));
  // For section a the counts add up to 1 + 2 = 3 and the pc counts to 1 + 0 = 1. The nodes for b
  // and c keep their order and stand before it.
  EXPECT_EQ(order, (std::vector<std::string>{"b:5/5", "c:7/0", "a:3/1"}));
  EXPECT_EQ(ppc_symbol(ind)->dyn_relocs, nullptr);
  // The GOT counts add up to 1 + 2 = 3, and the source goes back to 0.
  EXPECT_EQ(dir->got.refcount, 3);
  EXPECT_EQ(ind->got.refcount, 0);
  EXPECT_EQ(ind->plt.glist, nullptr);
  std::vector<std::string> uses;
  for (ppc_plt_use* u = *dir_plt; u != nullptr; u = u->next)
    uses.push_back(std::string(u->got2 != nullptr ? "got2" : "-") + "+" +
                   std::to_string(u->addend) + ":" + std::to_string(u->plt.refcount));
  // The shared key got2 with 32768 ends at 1 + 2 = 3 uses. The two other entries move to the
  // front; they are in reverse order of their creation because a new use is put at the head of its
  // list.
  EXPECT_EQ(uses, (std::vector<std::string>{"-+0:1", "got2+32772:1", "got2+32768:3"}));
  // The dynamic index and the string offset move as a pair, and the source returns to -1 and 0, so
  // the name keeps a single entry in the dynamic symbol table.
  EXPECT_EQ(dir->dynamic_index, 4);
  EXPECT_EQ(dir->dynstr_offset, 9u);
  EXPECT_EQ(ind->dynamic_index, -1);
  EXPECT_EQ(ind->dynstr_offset, 0u);
}

// A warning symbol moves its TLS mask, flags and dynamic relocations but
// keeps its GOT count, PLT uses and dynamic index; against an adjusted
// symbol it does not move non_got_reference.
TEST(PpcLinkTable, CopyFromAWarningSymbol) {
  ppc_link link;
  elf_link_hash_symbol* dir = link.symbol("dir");
  elf_link_hash_symbol* ind = link.symbol("warn");
  // The kind is what limits the copy; the rest of the setup resembles the indirect case above.
  ind->root.kind = obx_link_hash_warning;
  obx_section a{};
  a.name = "a";
  dyn_reloc_count ia = count_of(&a, 2, 1);
  ppc_symbol(ind)->dyn_relocs = &ia;
  ppc_symbol(ind)->tls_mask = TLS_MASK_LD;
  ind->needs_plt = 1;
  ind->non_got_reference = 1;
  dir->dynamic_adjusted = 1;
  ind->got.refcount = 2;
  auto** ind_plt = reinterpret_cast<ppc_plt_use**>(&ind->plt.glist);
  ASSERT_TRUE(update_plt_info(link.input.get(), ind_plt, nullptr, 0));
  ind->dynamic_index = 5;

  ppc_elf_copy_indirect_symbol(&link.info, dir, ind);
  EXPECT_EQ(ppc_symbol(dir)->tls_mask, TLS_MASK_LD);
  EXPECT_EQ(dir->needs_plt, 1);
  EXPECT_EQ(dir->non_got_reference, 0);
  // With no list of its own, the target takes over the very nodes of the source. No copy is made,
  // so the first node is still ia.
  EXPECT_EQ(ppc_symbol(dir)->dyn_relocs, &ia);
  EXPECT_EQ(ppc_symbol(ind)->dyn_relocs, nullptr);
  EXPECT_EQ(dir->got.refcount, 0);
  EXPECT_EQ(ind->got.refcount, 2);
  EXPECT_EQ(dir->plt.glist, nullptr);
  EXPECT_NE(ind->plt.glist, nullptr);
  EXPECT_EQ(dir->dynamic_index, -1);
  EXPECT_EQ(ind->dynamic_index, 5);

  // Without dynamic_adjusted the flag moves.
  elf_link_hash_symbol* dir2 = link.symbol("dir2");
  ppc_elf_copy_indirect_symbol(&link.info, dir2, ind);
  EXPECT_EQ(dir2->non_got_reference, 1);
}

// A .got2 section counts only from addend 32768 on.
TEST(PpcLinkTable, PltUses) {
  ppc_link link;
  obx* in = link.input.get();
  obx_section got2{}, other{};
  ppc_plt_use* head = nullptr;
  // Below 32768 the section is dropped from the key, so the entry is stored with a null section
  // even though one was passed.
  ASSERT_TRUE(update_plt_info(in, &head, &got2, 100));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->got2, nullptr);
  EXPECT_EQ(head->addend, 100u);
  EXPECT_EQ(head->plt.refcount, 1);
  // The lookup applies the same rule as the insertion, so with addend 100 it finds the entry
  // whether or not a section is given.
  EXPECT_EQ(find_plt_ent(&head, &got2, 100), head);
  EXPECT_EQ(find_plt_ent(&head, nullptr, 100), head);
  EXPECT_EQ(find_plt_ent(&head, &got2, 32768), nullptr);

  ASSERT_TRUE(update_plt_info(in, &head, &got2, 32768));
  ASSERT_TRUE(update_plt_info(in, &head, &got2, 32768));
  // Three calls make two entries: the repeated pair of got2 and 32768 counts up to 2, while the
  // same addend with another section gets an entry of its own.
  ASSERT_TRUE(update_plt_info(in, &head, &other, 32768));
  ppc_plt_use* e = find_plt_ent(&head, &got2, 32768);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->got2, &got2);
  EXPECT_EQ(e->plt.refcount, 2);
  ppc_plt_use* o = find_plt_ent(&head, &other, 32768);
  ASSERT_NE(o, nullptr);
  EXPECT_NE(o, e);
  EXPECT_EQ(o->plt.refcount, 1);
  // From 32768 on the section is part of the key, so asking without one does not match the entries
  // that have one.
  EXPECT_EQ(find_plt_ent(&head, nullptr, 32768), nullptr);
}

// Local symbols have no hash table entry, so their GOT counts, PLT lists and TLS masks are kept in
// arrays on the input, indexed by symbol number. The block is made on the first use.
TEST(PpcLinkTable, LocalSymbolBlock) {
  ppc_link link;
  obx* in = link.input.get();
  elf_internal_section_header symtab{};
  // In a symbol table section sh_info is the index of the first symbol that is not local, so the
  // valid local indexes here are 0, 1 and 2.
  symtab.sh_info = 3;
  elf_file_data_of(in)->symtab_header = symtab;
  EXPECT_EQ(ppc_local_got_refcounts(in), nullptr);
  // The call returns the address of the symbol's PLT list head, which lets the caller record uses
  // there. A second call for the same index must give the same address, so the block is not made
  // anew.
  ppc_plt_use** p1 = update_local_sym_info(in, &symtab, 1, TLS_MASK_TLS | TLS_MASK_GD);
  ASSERT_NE(p1, nullptr);
  ppc_plt_use** p2 = update_local_sym_info(in, &symtab, 2, TLS_MASK_IFUNC);
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(update_local_sym_info(in, &symtab, 1, TLS_MASK_TPREL), p1);
  int64_t* counts = ppc_local_got_refcounts(in);
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counts[0], 0);
  // Symbol 1 was recorded twice, each time with a mask other than the indirect function one, so
  // its count is 2.
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(counts[2], 0);  // an indirect function counts no GOT use
  EXPECT_EQ(ppc_local_plt(in) + 1, p1);
  EXPECT_EQ(ppc_local_plt(in) + 2, p2);
  EXPECT_EQ(*p1, nullptr);
  const uint8_t* masks = ppc_local_tls_masks(in);
  EXPECT_EQ(masks[0], 0);
  // Masks of repeated calls are or-ed together: the first call gave TLS and GD, the later one
  // added TPREL.
  EXPECT_EQ(masks[1], TLS_MASK_TLS | TLS_MASK_GD | TLS_MASK_TPREL);
  EXPECT_EQ(masks[2], TLS_MASK_IFUNC);
  // The three arrays are one block.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(counts) + 3 * 16, masks);
  // A malformed index beyond the locals has no entry.
  EXPECT_EQ(update_local_sym_info(in, &symtab, 3, TLS_MASK_GD), nullptr);
}

// A common of at most the input's small-data limit lands in the
// linker-made .sbss with its size as value; a larger one, and any in a
// relocatable link, stays common. Indirect functions mark the output.
TEST(PpcLinkTable, AddSymbolHook) {
  struct hook_case {
    uint64_t size;
    uint32_t gp_size;
    bool relocatable;
    bool moved;
  };
  // The sizes 8 and 9 against a limit of 8 pin the boundary: equal still moves, one more does not.
  // A limit of 0 keeps even a small common in place, and a relocatable link keeps one that would
  // otherwise move.
  for (const hook_case& c : {hook_case{4, 8, false, true}, hook_case{8, 8, false, true},
                             hook_case{9, 8, false, false}, hook_case{4, 0, false, false},
                             hook_case{4, 8, true, false}}) {
    SCOPED_TRACE(std::to_string(c.size) + " against " + std::to_string(c.gp_size) +
                 (c.relocatable ? " relocatable" : ""));
    ppc_link link;
    link.info.relocatable = c.relocatable;
    elf_file_data_of(link.input.get())->gp_size = c.gp_size;
    elf_internal_symbol sym{};
    sym.st_shndx = SHN_COMMON;
    sym.st_size = c.size;
    // For a common symbol ELF stores the alignment in st_value, and the local value below starts
    // with that same 4.
    sym.st_value = 4;
    sym.st_info = (STB_GLOBAL << 4) | STT_OBJECT;
    const char* name = "c";
    uint32_t flags = 0;
    obx_section* sec = nullptr;
    obx_vma value = 4;
    ASSERT_TRUE(ppc_elf_add_symbol_hook(link.input.get(), &link.info, &sym, &name, &flags, &sec,
                                        &value));
    if (c.moved) {
      ASSERT_NE(sec, nullptr);
      EXPECT_EQ(sec, link.htab()->sbss);
      EXPECT_STREQ(sec->name, ".sbss");
      EXPECT_EQ(sec->flags, 0x101000u);
      // The hook replaces the incoming value of 4 by the size. In the first case both are 4, so it
      // is the case of size 8 that shows the change.
      EXPECT_EQ(value, c.size);
      // No input held linker-made sections before, so making .sbss also makes this input their
      // holder.
      EXPECT_EQ(link.htab()->elf.dynamic_object, link.input.get());
    } else {
      EXPECT_EQ(sec, nullptr);
      EXPECT_EQ(value, 4u);
      // Not only does the symbol stay put, the section is not even made when no common needs it.
      EXPECT_EQ(link.htab()->sbss, nullptr);
    }
    EXPECT_FALSE(elf_file_data_of(link.output.get())->uses_os_extensions);
  }
  // Two symbols mark the output: one by its type, STT_GNU_IFUNC, and one by its binding,
  // STB_GNU_UNIQUE. The binding sits in the upper four bits of st_info and the type in the lower
  // four, so the hook has to look at both halves.
  for (const uint8_t info : {uint8_t((STB_GLOBAL << 4) | STT_GNU_IFUNC),
                             uint8_t((STB_GNU_UNIQUE << 4) | STT_OBJECT)}) {
    ppc_link link;
    elf_internal_symbol sym{};
    sym.st_shndx = 1;
    sym.st_info = info;
    const char* name = "i";
    uint32_t flags = 0;
    obx_section* sec = nullptr;
    obx_vma value = 0;
    ASSERT_TRUE(ppc_elf_add_symbol_hook(link.input.get(), &link.info, &sym, &name, &flags, &sec,
                                        &value));
    EXPECT_TRUE(elf_file_data_of(link.output.get())->uses_os_extensions);
    // Not from a shared object.
    ppc_link shared;
    shared.input->flags |= OBX_DYNAMIC;
    ASSERT_TRUE(ppc_elf_add_symbol_hook(shared.input.get(), &shared.info, &sym, &name, &flags,
                                        &sec, &value));
    EXPECT_FALSE(elf_file_data_of(shared.output.get())->uses_os_extensions);
  }
}

// The small-data pointer sections, their base symbols and slots.
TEST(PpcLinkTable, PointerLinkerSections) {
  ppc_link link;
  ppc_link_symbol_table* htab = link.htab();
  obx* in = link.input.get();
  // The first call also makes the input the holder of the linker-made sections. The flags argument
  // is added to the common ones, so SEC_READONLY turns 0x104103 into 0x10410b for .sdata2.
  ASSERT_TRUE(ppc_elf_create_linker_section(in, &link.info, 0, &htab->sdata[0]));
  ASSERT_TRUE(ppc_elf_create_linker_section(in, &link.info, SEC_READONLY, &htab->sdata[1]));
  EXPECT_EQ(htab->elf.dynamic_object, in);
  EXPECT_EQ(section_of(in, ".sdata"), (made_section{".sdata", 0x104103, 2}));
  EXPECT_EQ(section_of(in, ".sdata2"), (made_section{".sdata2", 0x10410b, 2}));
  for (small_data_area& area : htab->sdata) {
    ASSERT_NE(area.sym, nullptr);
    // The lookup does not create the name, so it proves that the base symbol was entered in the
    // link table under the area's own name.
    EXPECT_EQ(area.sym, reinterpret_cast<elf_link_hash_symbol*>(obx_link_hash_lookup(
                            link.info.hash, area.sym_name, false, false, false)));
    EXPECT_EQ(area.sym->non_elf, 0);
    EXPECT_EQ(area.sym->referenced_regular, 1);
    // The base symbols are for use within the output, so they count as referenced by a regular
    // object yet are kept local.
    EXPECT_EQ(area.sym->forced_local, 1);
  }

  elf_link_hash_symbol* h = link.symbol("g");
  // The r_info word holds the symbol index, here 5, above the low 8 bits with the relocation type.
  // The last member is the addend, which is part of what identifies a pointer slot.
  elf_internal_reloc rel{0, (5u << 8) | R_PPC_EMB_SDAI16, 8};
  small_data_area* area = &htab->sdata[0];
  ASSERT_TRUE(elf_create_pointer_linker_section(in, area, h, &rel));
  // The same symbol, area and addend a second time reuses the slot, so the section stays at 4
  // bytes. The addend 12 below needs a slot of its own, and the section grows to 8.
  ASSERT_TRUE(elf_create_pointer_linker_section(in, area, h, &rel));
  EXPECT_EQ(area->section->size, 4u);
  rel.r_addend = 12;
  ASSERT_TRUE(elf_create_pointer_linker_section(in, area, h, &rel));
  EXPECT_EQ(area->section->size, 8u);
  small_data_pointer_slot* s8 = elf_find_pointer_linker_section(ppc_symbol(h)->small_data_pointers,
                                                                8, area);
  small_data_pointer_slot* s12 = elf_find_pointer_linker_section(
      ppc_symbol(h)->small_data_pointers, 12, area);
  ASSERT_NE(s8, nullptr);
  ASSERT_NE(s12, nullptr);
  EXPECT_EQ(s8->offset, 0u);
  EXPECT_EQ(s12->offset, 4u);
  // One list per symbol serves both areas, so the area is part of the search key: addend 8 exists
  // for .sdata but not for .sdata2.
  EXPECT_EQ(elf_find_pointer_linker_section(ppc_symbol(h)->small_data_pointers, 8,
                                            &htab->sdata[1]),
            nullptr);

  // A local symbol's slots hang on the input's list of its index.
  elf_file_data_of(in)->symtab_header.sh_info = 4;
  elf_internal_reloc local{0, (2u << 8) | R_PPC_EMB_SDAI16, 0};
  // With no hash symbol passed, the symbol index in r_info selects the list; here it is 2.
  ASSERT_TRUE(elf_create_pointer_linker_section(in, area, nullptr, &local));
  auto* lists = static_cast<small_data_pointer_slot**>(
      static_cast<ppc_file_data*>(in->private_data)->local_small_data);
  ASSERT_NE(lists, nullptr);
  ASSERT_NE(lists[2], nullptr);
  // The global symbol's two slots fill bytes 0 to 7, so this one starts at 8 and brings the
  // section to 12. Slots of local and global symbols share the one section.
  EXPECT_EQ(lists[2]->offset, 8u);
  EXPECT_EQ(lists[1], nullptr);
  EXPECT_EQ(area->section->size, 12u);
  // An index beyond the locals is refused.
  local.r_info = (4u << 8) | R_PPC_EMB_SDAI16;
  EXPECT_FALSE(elf_create_pointer_linker_section(in, area, nullptr, &local));
}

// Checks which symbols enter the dynamic hash table. One with PLT uses and no regular definition
// is left out, unless its address must compare equal across modules and a regular object refers to
// it other than weakly.
TEST(PpcLinkTable, HashSymbol) {
  ppc_link link;
  obx_section out{}, sec{};
  // A section that has an output section makes the symbols defined in it pass the generic test, so
  // a false answer in the loop can come only from the PowerPC rule.
  sec.output_section = &out;
  struct hash_case {
    bool plt_uses;
    bool defined_regular;
    bool pointer_equality;
    bool regular_nonweak;
    bool hashed;
  };
  // Either half of the address condition alone is not enough, as the fourth and fifth cases show,
  // and the last has both. In the third, a regular definition is enough without them.
  const hash_case cases[] = {
      {false, false, false, false, true}, {true, false, false, false, false},
      {true, true, false, false, true},   {true, false, true, false, false},
      {true, false, false, true, false},  {true, false, true, true, true},
  };
  ppc_plt_use use{};
  for (const hash_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.plt_uses << c.defined_regular << c.pointer_equality
                                      << c.regular_nonweak);
    // The same symbol comes back on each pass, so all the fields that the rule reads are set anew
    // each time.
    elf_link_hash_symbol* h = link.symbol("h");
    h->root.kind = obx_link_hash_defined;
    h->root.def_section = &sec;
    // A single node with a zero count is enough, since what matters is that the list is not empty.
    h->plt.glist = c.plt_uses ? &use : nullptr;
    h->defined_regular = c.defined_regular;
    h->pointer_equality_needed = c.pointer_equality;
    h->referenced_regular_nonweak = c.regular_nonweak;
    EXPECT_EQ(ppc_elf_hash_symbol(h), c.hashed);
  }
  // Otherwise the generic test decides.
  elf_link_hash_symbol* u = link.symbol("u");
  u->root.kind = obx_link_hash_undefined;
  EXPECT_FALSE(ppc_elf_hash_symbol(u));
}

// One table pins three separate answers for each relocation type: whether it is a branch, whether
// it must become a dynamic relocation in either kind of output, and how it is classed for sorting.
TEST(PpcLinkTable, RelocationPredicates) {
  struct type_case {
    uint32_t type;
    bool branch;
    bool dyn_in_shared;
    bool dyn_in_executable;
    elf_reloc_type_class cls;
  };
  // The PC-relative types REL24, REL14 and REL32 need no dynamic relocation in either output, and
  // the TPREL ones need it only in a shared output, because an executable knows its own thread
  // offsets at link time. ADDR24 and REL24 are classed with JMP_SLOT, while PLTREL24 counts as
  // normal in spite of its name.
  const type_case cases[] = {
      {R_PPC_ADDR32, false, true, true, reloc_class_normal},
      {R_PPC_ADDR24, true, true, true, reloc_class_plt},
      {R_PPC_ADDR14, true, true, true, reloc_class_normal},
      {R_PPC_ADDR14_BRTAKEN, true, true, true, reloc_class_normal},
      {R_PPC_ADDR14_BRNTAKEN, true, true, true, reloc_class_normal},
      {R_PPC_REL24, true, false, false, reloc_class_plt},
      {R_PPC_REL14, true, false, false, reloc_class_normal},
      {R_PPC_REL14_BRTAKEN, true, false, false, reloc_class_normal},
      {R_PPC_REL14_BRNTAKEN, true, false, false, reloc_class_normal},
      {R_PPC_PLTREL24, true, true, true, reloc_class_normal},
      {R_PPC_LOCAL24PC, true, true, true, reloc_class_normal},
      {R_PPC_REL32, false, false, false, reloc_class_normal},
      {R_PPC_TPREL32, false, true, false, reloc_class_normal},
      {R_PPC_TPREL16, false, true, false, reloc_class_normal},
      {R_PPC_TPREL16_LO, false, true, false, reloc_class_normal},
      {R_PPC_TPREL16_HI, false, true, false, reloc_class_normal},
      {R_PPC_TPREL16_HA, false, true, false, reloc_class_normal},
      {R_PPC_RELATIVE, false, true, true, reloc_class_relative},
      {R_PPC_JMP_SLOT, false, true, true, reloc_class_plt},
      {R_PPC_COPY, false, true, true, reloc_class_copy},
  };
  // Only the output kind is set in these two, with no hash table at all, so the predicates must
  // get by on the output kind and the type.
  obx_link_info shared{};
  shared.output_shared = 1;
  obx_link_info executable{};
  executable.output_executable = 1;
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(is_branch_reloc(c.type), c.branch);
    EXPECT_EQ(must_be_dyn_reloc(&shared, c.type), c.dyn_in_shared);
    EXPECT_EQ(must_be_dyn_reloc(&executable, c.type), c.dyn_in_executable);
    // The symbol index 7 fills the upper bits to show that the class is taken from the type in the
    // low 8 bits alone. The section argument is null because these answers do not depend on it.
    const elf_internal_reloc rela{0, (7u << 8) | c.type, 0};
    EXPECT_EQ(ppc_elf_reloc_type_class(&shared, nullptr, &rela), c.cls);
  }
}

// .got2 and .fixup leave references to discarded sections alone; the rest
// get the generic answer.
TEST(PpcLinkTable, ActionDiscarded) {
  struct discard_case {
    const char* name;
    uint32_t flags;
    uint32_t action;
  };
  // The name is matched as a whole: .got2 gives 0, but .got2x falls through to the generic 3. In
  // the generic part .debug_info gets 2, and .eh_frame and .gcc_except_table get 0 as well.
  for (const discard_case& c : {discard_case{".got2", 0, 0}, discard_case{".fixup", 0, 0},
                                discard_case{".text", SEC_CODE, 3},
                                discard_case{".debug_info", SEC_DEBUGGING, 2},
                                discard_case{".eh_frame", 0, 0},
                                discard_case{".gcc_except_table", 0, 0},
                                discard_case{".got2x", 0, 3}}) {
    obx_section sec{};
    sec.name = c.name;
    sec.flags = c.flags;
    EXPECT_EQ(ppc_elf_action_discarded(&sec), c.action) << c.name;
  }
}

// Two small groups of helpers: whether a symbol has a definition that reaches the output, and the
// per-section TLS marks.
TEST(PpcLinkTable, StaticDefinitionAndSectionFlags) {
  ppc_link link;
  obx_section out{}, kept{}, dropped{};
  // The two sections differ only in having an output section. A weak definition in kept counts as
  // static, while the same symbol moved to dropped does not, since its section is not part of the
  // output.
  kept.output_section = &out;
  elf_link_hash_symbol* h = link.symbol("s");
  h->root.kind = obx_link_hash_defweak;
  h->root.def_section = &kept;
  EXPECT_TRUE(is_static_defined(h));
  h->root.def_section = &dropped;
  EXPECT_FALSE(is_static_defined(h));
  h->root.kind = obx_link_hash_common;
  EXPECT_FALSE(is_static_defined(h));

  obx_section sec{};
  EXPECT_FALSE(ppc_has_tls_relocs(&sec));
  EXPECT_FALSE(ppc_old_tls_get_addr_call(&sec));
  // The two marks are separate bits of one field. Setting the first must not make the second read
  // as set, and after both the field is exactly 3, so no other bit was touched.
  ppc_set_has_tls_relocs(&sec);
  EXPECT_TRUE(ppc_has_tls_relocs(&sec));
  EXPECT_FALSE(ppc_old_tls_get_addr_call(&sec));
  ppc_set_old_tls_get_addr_call(&sec);
  EXPECT_TRUE(ppc_old_tls_get_addr_call(&sec));
  EXPECT_EQ(sec.backend_bits, 3u);
}

// GOTT names, with and without a leading character (a test-only copy of
// the VxWorks vector has one).
TEST(PpcVxWorks, GottSymbols) {
  obx_testing::obx_ptr plain(obx_testing::new_fake_obx(&obx_elf32_powerpc_vxworks_vec));
  EXPECT_TRUE(elf_vxworks_gott_symbol_p(plain.get(), "__GOTT_BASE__"));
  EXPECT_TRUE(elf_vxworks_gott_symbol_p(plain.get(), "__GOTT_INDEX__"));
  // The name must match in full: one underscore fewer or one more is another symbol when the
  // target has no leading character.
  EXPECT_FALSE(elf_vxworks_gott_symbol_p(plain.get(), "_GOTT_INDEX__"));
  EXPECT_FALSE(elf_vxworks_gott_symbol_p(plain.get(), "___GOTT_BASE__"));
  // The descriptor made below refers to this changed copy of the target, so the copy is declared
  // first and is destroyed last.
  obx_target underscored = obx_elf32_powerpc_vxworks_vec;
  underscored.symbol_leading_char = '_';
  obx_testing::obx_ptr lead(obx_testing::new_fake_obx(&underscored));
  EXPECT_TRUE(elf_vxworks_gott_symbol_p(lead.get(), "___GOTT_BASE__"));
  EXPECT_TRUE(elf_vxworks_gott_symbol_p(lead.get(), "___GOTT_INDEX__"));
  // With '_' as the leading character one underscore is taken off before the comparison. That
  // leaves "_GOTT_INDEX__" here, which does not match, and a name starting with 'x' lacks the
  // leading character altogether.
  EXPECT_FALSE(elf_vxworks_gott_symbol_p(lead.get(), "__GOTT_INDEX__"));
  EXPECT_FALSE(elf_vxworks_gott_symbol_p(lead.get(), "x__GOTT_BASE__"));
}

// A GOTT symbol is weak in links of shared outputs or from shared inputs,
// its type kept; other names and other links are left alone.
TEST(PpcVxWorks, GottSymbolsAreWeakWhileLinking) {
  struct weak_case {
    const char* name;
    bool shared_output;
    bool shared_input;
    bool weak;
  };
  // Either condition alone is enough, a shared output in the first case or a shared input in the
  // second. The third has neither, and the last has both but a name that is not one of the two.
  for (const weak_case& c : {weak_case{"__GOTT_BASE__", true, false, true},
                             weak_case{"__GOTT_INDEX__", false, true, true},
                             weak_case{"__GOTT_BASE__", false, false, false},
                             weak_case{"other", true, true, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.shared_output ? " shared output" : "") +
                 (c.shared_input ? " shared input" : ""));
    ppc_link link(&obx_elf32_powerpc_vxworks_vec);
    link.info.output_shared = c.shared_output;
    if (c.shared_input) link.input->flags |= OBX_DYNAMIC;
    elf_internal_symbol sym{};
    sym.st_shndx = 0;
    sym.st_info = (STB_GLOBAL << 4) | STT_OBJECT;
    const char* name = c.name;
    // One flag is set beforehand to show that the hook adds to the flags and does not replace
    // them: 0x2 becomes 0x82 for a weakened symbol.
    uint32_t flags = 0x2;
    obx_section* sec = nullptr;
    obx_vma value = 0;
    ASSERT_TRUE(ppc_elf_vxworks_add_symbol_hook(link.input.get(), &link.info, &sym, &name,
                                                &flags, &sec, &value));
    // Only the binding in the upper four bits of st_info may change. The type in the lower four
    // has to survive the rewrite.
    EXPECT_EQ(sym.st_info >> 4, c.weak ? STB_WEAK : STB_GLOBAL);
    EXPECT_EQ(sym.st_info & 0xf, STT_OBJECT);
    EXPECT_EQ(flags, c.weak ? 0x82u : 0x2u);
  }
}

// The TLS tags come only with their sections and take their values from
// them; other tags are not the helper's.
TEST(PpcVxWorks, TlsTags) {
  ppc_link link(&obx_elf32_powerpc_vxworks_vec);
  obx* out = link.output.get();
  // No table entry could be added without a .dynamic: success means none
  // was asked for.
  obx_link_info no_table{};
  EXPECT_TRUE(elf_vxworks_add_dynamic_entries(out, &no_table));

  obx_section* data = obx_make_section_anyway_with_flags(out, ".tls_data", SEC_ALLOC);
  obx_section* vars = obx_make_section_anyway_with_flags(out, ".tls_vars", SEC_ALLOC);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(vars, nullptr);
  data->vma = 0x1000;
  data->size = 0x20;
  // The alignment is stored as a power of two, but the tag reports bytes, so 3 must come out as 1
  // << 3 = 8 for tag 0x60000015.
  data->alignment_power = 3;
  vars->vma = 0x2000;
  vars->size = 0x10;
  // The same call that succeeded before now fails, because the two sections exist and entries for
  // them are asked for in a link that has no table to add them to.
  EXPECT_FALSE(elf_vxworks_add_dynamic_entries(out, &no_table));
  struct tag_case {
    uint64_t tag;
    uint64_t value;
  };
  // The first three tags read the address, size and alignment of .tls_data; the last two read the
  // address and size of .tls_vars.
  for (const tag_case& c : {tag_case{0x60000010, 0x1000}, tag_case{0x60000011, 0x20},
                            tag_case{0x60000015, 8}, tag_case{0x60000012, 0x2000},
                            tag_case{0x60000013, 0x10}}) {
    elf_internal_dynamic entry{};
    entry.d_tag = c.tag;
    EXPECT_TRUE(elf_vxworks_finish_dynamic_entry(out, &entry));
    EXPECT_EQ(entry.d_val, c.value) << std::hex << c.tag;
  }
  elf_internal_dynamic other{};
  other.d_tag = DT_NEEDED;
  other.d_val = 7;
  // The false result tells the caller that the tag is still its own to finish, so the value must
  // be left as it was.
  EXPECT_FALSE(elf_vxworks_finish_dynamic_entry(out, &other));
  EXPECT_EQ(other.d_val, 7u);
}

}  // namespace
