// The ELF link symbol table: creation, the starting GOT and PLT values,
// moving link data to the target of an indirect or warning symbol, hiding,
// the accessors of what the link knows about its inputs, and the release
// of the host memory the link hangs on the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf.h"
#include "obx/elf/elf32-gen.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-relocate.h"
#include "obx/powerpc/elf32-ppc.h"
#include "tests/link-client/link-client.h"

namespace {

using obx_testing::new_fake_obx;
using obx_testing::obx_ptr;

// An ELF link table made for an output of the vector, freed through the
// vector's own free slot.
class ElfTable {
 public:
  // The members initialise in declaration order, so output_ exists before table_ is created from
  // it. A failed creation leaves table_ null; the tests find that out through htab(), and the
  // destructor skips the free.
  explicit ElfTable(const obx_target* vec)
      : output_(new_fake_obx(vec, OBX_DIR_WRITE, "out")),
        table_(_obx_elf_link_hash_table_create(output_.get())) {
    info_.hash = table_;
    info_.output_obx = output_.get();
  }
  // The body runs before the members are destroyed, so output_ is still alive when its vector's
  // free slot is called.
  ~ElfTable() {
    if (table_ != nullptr) output_->target->link_hash_table_free(table_);
  }
  elf_link_hash_table* htab() { return elf_hash_table(&info_); }
  obx_link_info* info() { return &info_; }
  // Looks the name up and creates the entry if it is missing, so a test gets a fresh symbol by
  // naming it. The cast relies on the generic entry, root, being the first member of the ELF
  // symbol.
  elf_link_hash_symbol* symbol(const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(table_, name, true, true, false));
  }

 private:
  obx_ptr output_;
  obx_link_hash_table* table_;
  obx_link_info info_{};
};

TEST(ElfLinkHashTable, CreatedWithTheGenericTargetId) {
  ElfTable t(&obx_elf32_little_generic_vec);
  elf_link_hash_table* htab = t.htab();
  ASSERT_NE(htab, nullptr);
  EXPECT_EQ(htab->root.kind, obx_elf_link_hash_table);
  EXPECT_EQ(htab->target_id, generic_elf_id);
  // Pins the number as well as the name, so a change in the numbering of the target ids fails
  // here.
  EXPECT_EQ(htab->target_id, 31u);
  // The count starts at 1 because entry 0 of an ELF symbol table is the reserved null symbol.
  EXPECT_EQ(htab->dynamic_symbol_count, 1u);
  EXPECT_EQ(htab->initial_got_offset.offset, ~uint64_t{0});
  EXPECT_EQ(htab->initial_plt_offset.offset, ~uint64_t{0});
  EXPECT_EQ(htab->dynstr, nullptr);
  EXPECT_EQ(htab->needed, nullptr);

  elf_link_hash_symbol* h = t.symbol("sym");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->root.kind, obx_link_hash_new);
  // An index of -1 means that none has been given yet. It differs from -2, which the final link's
  // input pass stores in output_index for a symbol that a kept relocation or a group signature
  // needs.
  EXPECT_EQ(h->output_index, -1);
  EXPECT_EQ(h->dynamic_index, -1);
  EXPECT_EQ(h->size, 0u);
  EXPECT_EQ(h->elf_type, 0);
  EXPECT_EQ(h->dynstr_offset, 0u);
  EXPECT_EQ(h->vtable, nullptr);
  EXPECT_EQ(h->non_elf, 1);
  EXPECT_EQ(h->referenced_regular, 0);
  EXPECT_EQ(h->defined_regular, 0);
}

// The table is of the ELF kind, the generic table of the generic vectors is
// not, and the accessors tell them apart.
TEST(ElfLinkHashTable, ListsOnlyFromAnElfTable) {
  ElfTable t(&obx_elf32_amigaos_vec);
  // The node is a local declared after t and so is destroyed before it. The test therefore relies
  // on the table's free slot neither walking nor freeing these two lists.
  needed_list node{nullptr, nullptr, "liba.so"};
  t.htab()->needed = &node;
  t.htab()->runpath = &node;
  // The null descriptor shows that the answer comes from the table in the link info, not from the
  // first argument.
  EXPECT_EQ(obx_elf_get_needed_list(nullptr, t.info()), &node);
  EXPECT_EQ(obx_elf_get_runpath_list(nullptr, t.info()), &node);

  obx_ptr out(new_fake_obx(&obx_elf32_little_generic_vec, OBX_DIR_WRITE, "out"));
  obx_link_info generic{};
  // ElfTable calls the ELF creation function whatever vector it is given, so a generic table has
  // to be made through the vector's own slot.
  generic.hash = obx_elf32_little_generic_vec.link_hash_table_create(out.get());
  ASSERT_NE(generic.hash, nullptr);
  EXPECT_EQ(generic.hash->kind, obx_generic_link_hash_table);
  // A table of another kind gives null rather than a wrongly typed pointer, so callers that may
  // run in a non-ELF link have to test the result.
  EXPECT_EQ(elf_hash_table(&generic), nullptr);
  EXPECT_EQ(obx_elf_get_needed_list(out.get(), &generic), nullptr);
  EXPECT_EQ(obx_elf_get_runpath_list(out.get(), &generic), nullptr);
  // The ELF hooks leave a generic table's entries alone.
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(generic.hash, "x", true, true, false));
  // Here h is really a generic entry, cast to fit the parameter. The hook has to check the kind of
  // the table before it touches an ELF field, since those fields need not exist in this entry.
  _obx_elf_link_hash_hide_symbol(&generic, h, true);
  obx_elf32_little_generic_vec.link_hash_table_free(generic.hash);
}

// A symbol starts with the table's initial values: reference counts of 0
// for a back end that counts GOT and PLT references, -1 for one that does
// not, and -1 (no entry) once the dynamic sections were sized.
TEST(ElfLinkHashTable, InitialGotAndPlt) {
  struct row {
    const obx_target* vec;
    // Also decides the expected can_refcount bit: 0 goes with a bit of 1, and -1 with a bit of 0.
    int64_t initial;
  };
  for (const row& r : {row{&obx_elf32_amigaos_vec, 0}, row{&obx_elf32_powerpc_vec, 0},
                       row{&obx_elf32_big_generic_vec, -1}}) {
    SCOPED_TRACE(r.vec->name);
    const auto* bed = static_cast<const elf_backend_record*>(r.vec->backend_data);
    EXPECT_EQ(bed->feature_bits.can_refcount, r.initial == 0 ? 1 : 0);
    ElfTable t(r.vec);
    elf_link_hash_symbol* before = t.symbol("before");
    EXPECT_EQ(before->got.refcount, r.initial);
    EXPECT_EQ(before->plt.refcount, r.initial);

    elf_link_hash_table* htab = t.htab();
    // Imitates the switch made when the dynamic sections are sized. Count and offset are two views
    // of the same value, so the all-ones offset copied here reads back as a refcount of -1 in
    // symbols created from now on.
    htab->initial_got_refcount = htab->initial_got_offset;
    htab->initial_plt_refcount = htab->initial_plt_offset;
    elf_link_hash_symbol* after = t.symbol("after");
    EXPECT_EQ(after->got.refcount, -1);
    EXPECT_EQ(after->plt.refcount, -1);
    // The initial values are copied into a symbol when it is created, so changing the table later
    // leaves existing symbols as they were.
    EXPECT_EQ(before->got.refcount, r.initial);
  }
}

TEST(ElfLinkHashTable, CopyingAWarningMovesOnlyTheReferenceFlags) {
  ElfTable t(&obx_elf32_amigaos_vec);
  elf_link_hash_table* htab = t.htab();
  htab->dynstr = _obx_elf_strtab_init();
  ASSERT_NE(htab->dynstr, nullptr);

  elf_link_hash_symbol* dir = t.symbol("dir");
  elf_link_hash_symbol* ind = t.symbol("ind");
  // The kind is what separates this case from the next test: the fields set below would largely
  // move if the symbol were indirect.
  ind->root.kind = obx_link_hash_warning;
  ind->root.link = &dir->root;
  ind->referenced_dynamic = 1;
  ind->referenced_regular = 1;
  ind->referenced_regular_nonweak = 1;
  ind->non_got_reference = 1;
  ind->needs_plt = 1;
  ind->pointer_equality_needed = 1;
  // A count of 3 is above the initial 0, so an indirect symbol would hand it over. The 0 expected
  // in dir below thus shows that a warning symbol keeps its counts.
  ind->got.refcount = 3;
  ind->plt.refcount = 2;
  ind->dynamic_index = 5;
  ind->dynstr_offset = _obx_elf_strtab_add(htab->dynstr, "ind", false);

  _obx_elf_link_hash_copy_indirect(t.info(), dir, ind);
  EXPECT_EQ(dir->referenced_dynamic, 1);
  EXPECT_EQ(dir->referenced_regular, 1);
  EXPECT_EQ(dir->referenced_regular_nonweak, 1);
  EXPECT_EQ(dir->non_got_reference, 1);
  EXPECT_EQ(dir->needs_plt, 1);
  EXPECT_EQ(dir->pointer_equality_needed, 1);
  EXPECT_EQ(dir->got.refcount, 0);
  EXPECT_EQ(dir->plt.refcount, 0);
  EXPECT_EQ(dir->dynamic_index, -1);
  EXPECT_EQ(ind->got.refcount, 3);
  EXPECT_EQ(ind->plt.refcount, 2);
  EXPECT_EQ(ind->dynamic_index, 5);
}

TEST(ElfLinkHashTable, CopyingAnIndirectSymbolMovesCountsAndDynamicIndex) {
  ElfTable t(&obx_elf32_amigaos_vec);
  elf_link_hash_table* htab = t.htab();
  htab->dynstr = _obx_elf_strtab_init();
  ASSERT_NE(htab->dynstr, nullptr);

  elf_link_hash_symbol* dir = t.symbol("dir");
  elf_link_hash_symbol* ind = t.symbol("ind");
  ind->root.kind = obx_link_hash_indirect;
  ind->root.link = &dir->root;
  // Traced through the copy: dir starts at -1, is raised to 0 and gains 3, giving 3, while ind
  // falls back to the table's initial 0.
  ind->got.refcount = 3;
  ind->plt.refcount = 0;   // not above the initial 0: stays
  dir->got.refcount = -1;  // a negative count starts again from 0
  dir->plt.refcount = 4;
  dir->dynamic_index = 2;
  dir->dynstr_offset = _obx_elf_strtab_add(htab->dynstr, "dir", false);
  ind->dynamic_index = 7;
  ind->dynstr_offset = _obx_elf_strtab_add(htab->dynstr, "ind", false);
  // Saved now because the copy overwrites dir->dynstr_offset, and the old name's reference count
  // is checked afterwards.
  const uint64_t dir_name = dir->dynstr_offset;
  ASSERT_EQ(_obx_elf_strtab_refcount(htab->dynstr, dir_name), 1u);

  _obx_elf_link_hash_copy_indirect(t.info(), dir, ind);
  EXPECT_EQ(dir->got.refcount, 3);
  EXPECT_EQ(ind->got.refcount, 0);
  EXPECT_EQ(dir->plt.refcount, 4);
  EXPECT_EQ(ind->plt.refcount, 0);
  // The direct symbol's own name loses a reference; it takes over the
  // indirect one's place in .dynsym.
  EXPECT_EQ(_obx_elf_strtab_refcount(htab->dynstr, dir_name), 0u);
  EXPECT_EQ(dir->dynamic_index, 7);
  // Adding a string that is already in the builder returns its existing offset, so this compares
  // dir's new name with that of "ind". The call also takes one more reference, which no later
  // check depends on.
  EXPECT_EQ(dir->dynstr_offset, _obx_elf_strtab_add(htab->dynstr, "ind", false));
  // The indirect symbol gives up its index and name, so the two symbols never claim the same
  // dynamic entry.
  EXPECT_EQ(ind->dynamic_index, -1);
  EXPECT_EQ(ind->dynstr_offset, 0u);
}

TEST(ElfLinkHashTable, CopyingCountsNotAboveTheInitialValueLeavesBoth) {
  ElfTable t(&obx_elf32_big_generic_vec);  // initial counts -1
  elf_link_hash_symbol* dir = t.symbol("dir");
  elf_link_hash_symbol* ind = t.symbol("ind");
  ind->root.kind = obx_link_hash_indirect;
  ind->root.link = &dir->root;
  // The count in ind is -1, which is not above the initial -1, so nothing is added and dir stays
  // at 5. Neither symbol has a dynamic index, so no name has to move and the table can do without
  // a dynstr.
  dir->got.refcount = 5;
  _obx_elf_link_hash_copy_indirect(t.info(), dir, ind);
  EXPECT_EQ(dir->got.refcount, 5);
  EXPECT_EQ(ind->got.refcount, -1);
  EXPECT_EQ(dir->plt.refcount, -1);
  EXPECT_EQ(ind->plt.refcount, -1);
}

TEST(ElfLinkHashTable, Hiding) {
  ElfTable t(&obx_elf32_amigaos_vec);
  elf_link_hash_table* htab = t.htab();
  htab->dynstr = _obx_elf_strtab_init();
  ASSERT_NE(htab->dynstr, nullptr);

  elf_link_hash_symbol* f = t.symbol("f");
  f->plt.refcount = 2;
  f->needs_plt = 1;
  f->dynamic_index = 3;
  f->dynstr_offset = _obx_elf_strtab_add(htab->dynstr, "f", false);
  // Without forcing the symbol local, just the PLT need is dropped: the all-ones offset replaces
  // the count of 2, and the dynamic index stays 3.
  _obx_elf_link_hash_hide_symbol(t.info(), f, false);
  EXPECT_EQ(f->plt.offset, ~uint64_t{0});
  EXPECT_EQ(f->needs_plt, 0);
  EXPECT_EQ(f->forced_local, 0);
  EXPECT_EQ(f->dynamic_index, 3);

  _obx_elf_link_hash_hide_symbol(t.info(), f, true);
  EXPECT_EQ(f->forced_local, 1);
  EXPECT_EQ(f->dynamic_index, -1);
  // Hiding drops the reference to the name but leaves dynstr_offset in place, which is why it can
  // still be used to ask for the count.
  EXPECT_EQ(_obx_elf_strtab_refcount(htab->dynstr, f->dynstr_offset), 0u);

  // Calls to an indirect function always go through its PLT entry.
  elf_link_hash_symbol* ifunc = t.symbol("ifunc");
  ifunc->elf_type = STT_GNU_IFUNC;
  ifunc->plt.refcount = 2;
  ifunc->needs_plt = 1;
  // Even when forced local, the symbol keeps its PLT count of 2 and its needs_plt flag. It has no
  // dynamic index, so there is no name to release.
  _obx_elf_link_hash_hide_symbol(t.info(), ifunc, true);
  EXPECT_EQ(ifunc->plt.refcount, 2);
  EXPECT_EQ(ifunc->needs_plt, 1);
  EXPECT_EQ(ifunc->forced_local, 1);
}

// The five back-end records take the hooks of the ELF link layer; the
// PowerPC ones have their own copy-indirect and relocation-class hooks.
TEST(ElfLinkHashTable, HooksOfTheBackEndRecords) {
  const elf_backend_record* records[] = {&elf32_amigaos::elf32_bed, &elf32_ppc::elf32_bed,
                                         &elf32_ppc::elf32_powerpc_fbsd_bed,
                                         &elf32_ppc::ppc_elf_vxworks_bed, &elf32_gen::elf32_bed};
  for (const elf_backend_record* bed : records) {
    EXPECT_TRUE(bed->hide_symbol == _obx_elf_link_hash_hide_symbol);
    // The generic record is told apart by its address. The AmigaOS record lives in its own
    // namespace but is expected to use the same PowerPC hooks as the other three.
    const bool generic = bed == &elf32_gen::elf32_bed;
    EXPECT_TRUE(bed->copy_indirect_symbol ==
                (generic ? _obx_elf_link_hash_copy_indirect : ppc_elf_copy_indirect_symbol));
    EXPECT_TRUE(bed->reloc_type_class ==
                (generic ? _obx_elf_reloc_type_class : ppc_elf_reloc_type_class));
    EXPECT_TRUE(bed->common_definition == _obx_elf_common_definition);
    EXPECT_TRUE(bed->common_section_index == _obx_elf_common_section_index);
    EXPECT_TRUE(bed->common_section == _obx_elf_common_section);
  }
}

// Memory the link hangs on the table goes with it: the sanitizer build
// reports a leak otherwise.
TEST(ElfLinkHashTable, FreeSlotReleasesTheDynstrBuilder) {
  // Built by hand instead of with ElfTable, because the call to the free slot is itself what is
  // being tested.
  obx_ptr out(new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
  obx_link_hash_table* table = _obx_elf_link_hash_table_create(out.get());
  ASSERT_NE(table, nullptr);
  auto* htab = reinterpret_cast<elf_link_hash_table*>(table);
  htab->dynstr = _obx_elf_strtab_init();
  ASSERT_NE(htab->dynstr, nullptr);
  // The strings make the builder hold memory of its own, so freeing the table alone would not be
  // enough. An all-ones result would mean that the string was not added.
  for (const char* s : {"liba.so", "puts", "main"})
    EXPECT_NE(_obx_elf_strtab_add(htab->dynstr, s, true), ~uint64_t{0});
  obx_elf32_amigaos_vec.link_hash_table_free(table);
}

// Builds the input files once for the whole suite with the LLVM assembler and linker. The tests
// share them, so one that needs altered bytes must write a new file, as the cut.so test does.
class ElfLinkInputs : public elf_test::FilesSuite<ElfLinkInputs> {
 protected:
  static void SetUpTestSuite() {
    // Has to come first: dir_ and path(), used below, are inherited from the base suite.
    FilesSuite::SetUpTestSuite();
    const std::string mc =
        elf_test::llvm("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj";
    const std::string lld = elf_test::llvm("ld.lld") + " -m elf32ppc -shared";
    dir_->write("lib.s", ".text\n.globl f\nf:\n blr\n");
    run_or_fail(mc + " " + path("lib.s") + " -o " + path("lib.o"));
    // All three libraries hold the same code and differ in their soname, which is the string the
    // linker records in a DT_NEEDED entry of x.so.
    for (const char* lib : {"liba", "libb", "libc"})
      run_or_fail(lld + " -soname " + lib + ".so " + path("lib.o") + " -o " +
                  path(std::string(lib) + ".so"));
    dir_->write("x.s", ".text\n.globl g\ng:\n blr\n");
    run_or_fail(mc + " " + path("x.s") + " -o " + path("x.o"));
    // x.o refers to nothing in the libraries. Without --as-needed the linker still records them,
    // in command-line order: liba, libb, libc.
    run_or_fail(lld + " " + path("x.o") + " " + path("liba.so") + " " + path("libb.so") + " " +
                path("libc.so") + " -o " + path("x.so"));
  }
  static void run_or_fail(const std::string& command) {
    const auto r = link_client::run_tool(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  }

  static std::vector<std::string> needed(obx* aobx) {
    // Starts as a bogus non-null pointer, so a call that reports success without storing a list
    // cannot pass for an empty one.
    needed_list* list = reinterpret_cast<needed_list*>(1);
    EXPECT_TRUE(obx_elf_get_obx_needed_list(aobx, &list));
    std::vector<std::string> names;
    for (needed_list* n = list; n != nullptr; n = n->next) {
      EXPECT_EQ(n->owner, aobx);
      // Copies the name into a string, so the result does not depend on how long the descriptor
      // lives.
      names.push_back(n->name);
    }
    return names;
  }
};

TEST_F(ElfLinkInputs, NeededListInReverseOrder) {
  elf_test::Opened so(path("x.so"), &obx_elf32_powerpc_vec);
  ASSERT_TRUE(so.ok());
  EXPECT_EQ(needed(so.get()), (std::vector<std::string>{"libc.so", "libb.so", "liba.so"}));

  // No .dynamic, or no ELF object at all: an empty list.
  elf_test::Opened obj(path("x.o"), &obx_elf32_powerpc_vec);
  ASSERT_TRUE(obj.ok());
  EXPECT_TRUE(needed(obj.get()).empty());
  obx_ptr plain(obx_testing::new_fake_obx(&srec_vec, OBX_DIR_READ, "plain"));
  EXPECT_TRUE(needed(plain.get()).empty());
}

// Entries after the first DT_NULL are not read.
TEST_F(ElfLinkInputs, NeededListStopsAtTheFirstNull) {
  std::string bytes = obx_testing::read_file(path("x.so"));
  file_ptr dynamic_pos = -1;
  uint64_t dynamic_size = 0;
  {
    // Opened just to find where .dynamic lies in the file. The position and size are kept as plain
    // numbers, so the descriptor can close at the end of this block.
    elf_test::Opened so(path("x.so"), &obx_elf32_powerpc_vec);
    ASSERT_TRUE(so.ok());
    obx_section* dyn = obx_get_section_by_name(so.get(), ".dynamic");
    ASSERT_NE(dyn, nullptr);
    dynamic_pos = dyn->file_pos;
    dynamic_size = dyn->size;
  }
  // The second DT_NEEDED entry's tag becomes DT_NULL.
  int seen = 0;
  // A 32-bit dynamic entry takes 8 bytes, a 4-byte tag and then a 4-byte value. The bound keeps a
  // partial entry at the end from being read.
  for (uint64_t off = 0; off + 8 <= dynamic_size; off += 8) {
    auto* entry = reinterpret_cast<uint8_t*>(&bytes[dynamic_pos + off]);
    // The && raises seen for DT_NEEDED tags alone. The entry for liba makes it 1 and the one for
    // libb makes it 2, so libb's tag is overwritten and libc's entry stays in the file behind the
    // new end mark.
    if (obx_getb32(entry) == DT_NEEDED && ++seen == 2) {
      obx_putb32(DT_NULL, entry);
      break;
    }
  }
  // Without this check, a file with fewer than two entries would go on unpatched and the final
  // comparison would not test the stop.
  ASSERT_EQ(seen, 2);
  const std::string cut = dir_->write("cut.so", bytes);
  elf_test::Opened so(cut, &obx_elf32_powerpc_vec);
  ASSERT_TRUE(so.ok());
  EXPECT_EQ(needed(so.get()), (std::vector<std::string>{"liba.so"}));
}

TEST_F(ElfLinkInputs, InputAccessors) {
  elf_test::Opened so(path("liba.so"), &obx_elf32_powerpc_vec);
  ASSERT_TRUE(so.ok());
  // The file was linked with the soname liba.so, yet the accessor gives null: it returns the name
  // stored on the descriptor by the setter below, not the one in the file's .dynamic.
  EXPECT_EQ(obx_elf_get_dt_soname(so.get()), nullptr);
  EXPECT_EQ(obx_elf_get_dyn_lib_class(so.get()), 0u);
  obx_elf_set_dt_needed_name(so.get(), "liba.so.1");
  obx_elf_set_dyn_lib_class(so.get(), 5);
  EXPECT_STREQ(obx_elf_get_dt_soname(so.get()), "liba.so.1");
  EXPECT_EQ(obx_elf_get_dyn_lib_class(so.get()), 5u);

  // Descriptors of other formats are left alone.
  obx_ptr plain(obx_testing::new_fake_obx(&srec_vec, OBX_DIR_READ, "plain"));
  obx_elf_set_dt_needed_name(plain.get(), "x");
  obx_elf_set_dyn_lib_class(plain.get(), 5);
  EXPECT_EQ(obx_elf_get_dt_soname(plain.get()), nullptr);
  EXPECT_EQ(obx_elf_get_dyn_lib_class(plain.get()), 0u);
  // The setters must not create or write ELF data on a descriptor that has none.
  EXPECT_EQ(plain->private_data, nullptr);
}

}  // namespace

namespace {

// The links of the tests run on the real PowerPC vectors: their records
// relocate with the back ends' own hook. The client's unscanned variant is
// a copy of the AmigaOS vector that differs in the relocation scan alone.
TEST(LinkClientVectors, RealRelocationHooksAndTheUnscannedCopy) {
  struct row {
    const obx_target* vec;
    // The AmigaOS and PowerPC back ends each have a function of this name with the same signature,
    // so one pointer type serves both and the namespace in each row picks the hook.
    decltype(&elf32_ppc::ppc_elf_relocate_section) relocate;
  };
  for (const row& r : {row{&obx_elf32_amigaos_vec, elf32_amigaos::ppc_elf_relocate_section},
                       row{&obx_elf32_powerpc_vec, elf32_ppc::ppc_elf_relocate_section},
                       row{&obx_elf32_powerpcle_vec, elf32_ppc::ppc_elf_relocate_section},
                       row{&obx_elf32_powerpc_freebsd_vec, elf32_ppc::ppc_elf_relocate_section},
                       row{&obx_elf32_powerpc_vxworks_vec, elf32_ppc::ppc_elf_relocate_section}}) {
    SCOPED_TRACE(r.vec->name);
    const auto* bed = static_cast<const elf_backend_record*>(r.vec->backend_data);
    EXPECT_TRUE(bed->relocate_section == r.relocate);
  }

  const obx_target* v = link_client::powerpc_unscanned();
  const obx_target& real = obx_elf32_amigaos_vec;
  EXPECT_STREQ(v->name, real.name);
  EXPECT_TRUE(v->link_hash_table_create == real.link_hash_table_create);
  EXPECT_TRUE(v->link_add_symbols == real.link_add_symbols);
  EXPECT_TRUE(v->final_link == real.final_link);
  const auto* bed = static_cast<const elf_backend_record*>(v->backend_data);
  const auto* real_bed = static_cast<const elf_backend_record*>(real.backend_data);
  // The variant needs a record of its own: clearing check_relocs in a shared one would switch off
  // the scan for the real AmigaOS vector too.
  EXPECT_NE(bed, real_bed);
  EXPECT_EQ(bed->check_relocs, nullptr);
  EXPECT_NE(real_bed->check_relocs, nullptr);
  EXPECT_EQ(bed->got_header_size, real_bed->got_header_size);
  EXPECT_TRUE(bed->hide_symbol == real_bed->hide_symbol);
  EXPECT_TRUE(bed->create_dynamic_sections == real_bed->create_dynamic_sections);
  EXPECT_TRUE(bed->relocate_section == real_bed->relocate_section);
  // Shows that the copied vector can also create and free a link table, not merely that its slots
  // match.
  ElfTable t(v);
  EXPECT_NE(t.htab(), nullptr);
}

}  // namespace
