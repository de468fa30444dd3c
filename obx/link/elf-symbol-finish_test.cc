// Symbol finishing: the completed flags, the walk step that asks the
// dynamic object's back end about each dynamic symbol, copies into .dynbss
// (against ld.lld's copy relocation), the two binding predicates, the
// thread-local set-up (against ld.lld's PT_TLS), the fix-up filler, the
// relocation-compatibility tests of the records and the final .dynstr
// offsets.
#include "obx/link/elf-symbol-finish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;
using obx_testing::new_fake_obx;
using obx_testing::obx_ptr;

// Neither the thread-local nor the merge flag is in here. TlsSetupWithoutTls relies on that for an
// output section that is not thread-local, and UnmergedSymbolsStay for a section that is not to be
// merged.
constexpr uint32_t DATA_FLAGS = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_DATA;

// A copy of a vector whose back-end record the test may change.
struct own_vector {
  // The base must be a vector with an ELF back-end record, since backend_data is cast without a
  // check. Both members start as plain copies, so vec would still lead to the shared record of the
  // base; the body points it at bed. After that a hook changed in bed is seen by whatever asks
  // through vec, while the real vector keeps its own hooks for the other tests.
  explicit own_vector(const obx_target* base)
      : bed(*static_cast<const elf_backend_record*>(base->backend_data)), vec(*base) {
    vec.backend_data = &bed;
  }
  // A copied object would hold a vec whose backend_data still points into the bed of the source,
  // so changes to the new bed would go unseen and the pointer would dangle once the source is
  // gone.
  own_vector(const own_vector&) = delete;
  own_vector& operator=(const own_vector&) = delete;
  elf_backend_record bed;
  obx_target vec;
};

// An ELF link table of the AmigaOS vector with a dynamic object and inputs that
// exist only in memory: a regular object, a shared object and a non-ELF
// image, each with one data section.
class Link {
 public:
  // The output exists before the link table because the table is created on it. The dynamic object
  // is then set by hand, so that the code under test finds a back end to ask without any input
  // being really added. No .dynstr builder is made here: a test that needs one either sets it or
  // expects recording a dynamic symbol to create it.
  explicit Link(const obx_target* vec = &obx_elf32_amigaos_vec)
      : vec_(vec),
        output_(new_fake_obx(vec, OBX_DIR_WRITE, "out")),
        dynobj_(new_fake_obx(vec, OBX_DIR_READ, "dyn.o")),
        regular_(new_fake_obx(vec, OBX_DIR_READ, "reg.o")),
        shared_(new_fake_obx(vec, OBX_DIR_READ, "lib.so")),
        image_(new_fake_obx(&binary_vec, OBX_DIR_READ, "img.bin")) {
    // Apart from its name, this flag is all that sets lib.so apart from reg.o. It decides between
    // the two rows of RegularDefinitions in which a referenced common symbol lies in the .data of
    // one or the other.
    shared_->flags |= OBX_DYNAMIC;
    info_.hash = vec->link_hash_table_create(output_.get());
    info_.output_obx = output_.get();
    htab()->dynamic_object = dynobj_.get();
    regular_data = obx_make_section_with_flags(regular_.get(), ".data", DATA_FLAGS);
    shared_data = obx_make_section_with_flags(shared_.get(), ".data", DATA_FLAGS);
    image_data = obx_make_section_with_flags(image_.get(), ".data", DATA_FLAGS);
  }
  ~Link() {
    // The destructor body runs before the members are released, so the table goes while its output
    // and its inputs still exist.
    if (info_.hash != nullptr) vec_->link_hash_table_free(info_.hash);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  obx_link_info* info() { return &info_; }
  elf_link_hash_table* htab() { return elf_hash_table(&info_); }
  obx* dynobj() { return dynobj_.get(); }
  obx* output() { return output_.get(); }
  elf_link_hash_symbol* symbol(const char* name) {
    // The cast holds only because root, the generic entry, comes first in the ELF entry, and
    // because the table was created by an ELF vector that allocates the larger entry. A name not
    // yet in the table is created here. non_elf is cleared so that the symbol counts as first seen
    // in an ELF input; the tests of the non-ELF path set it again.
    auto* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(info_.hash, name, true, true, false));
    EXPECT_NE(h, nullptr);
    h->non_elf = 0;
    return h;
  }
  // Fills only the generic part of the entry. defined_regular and defined_dynamic stay as they
  // were, so a caller has to set them itself, or leave them clear when the test is about how the
  // flags get completed.
  static void define(elf_link_hash_symbol* h, obx_section* sec, obx_vma value = 0,
                     obx_link_symbol_kind kind = obx_link_hash_defined) {
    h->root.kind = kind;
    h->root.def_section = sec;
    h->root.def_value = value;
  }

  obx_section* regular_data = nullptr;
  obx_section* shared_data = nullptr;
  obx_section* image_data = nullptr;

 private:
  const obx_target* vec_;
  obx_ptr output_;
  obx_ptr dynobj_;
  obx_ptr regular_;
  obx_ptr shared_;
  obx_ptr image_;
  obx_link_info info_{};
};

bool fix(Link& link, elf_link_hash_symbol* h, bool* failed = nullptr) {
  // Each call starts with a clear failed flag, so one refusal cannot leak into the next check. The
  // result and the flag are reported separately because a false result with the flag clear means a
  // refusal by the hook, not an error.
  elf_symbol_walk_state state{link.info(), false};
  const bool ok = _obx_elf_fix_symbol_flags(h, &state);
  if (failed != nullptr) *failed = state.failed;
  return ok;
}

// A symbol first seen in a non-ELF input takes its flags from where it
// landed; when a dynamic object knows it, it becomes dynamic.
TEST(FixSymbolFlags, NonElfSymbols) {
  Link link;
  elf_link_hash_symbol* undef = link.symbol("undef");
  undef->non_elf = 1;
  undef->root.kind = obx_link_hash_undefined;
  // Weak, so that it is not taken for a common symbol the link allocated.
  elf_link_hash_symbol* in_elf = link.symbol("in_elf");
  in_elf->non_elf = 1;
  // The fix gives this symbol a regular reference. With the plain defined kind it would then match
  // the row "common allocated in a regular input" of RegularDefinitions, namely referenced, in a
  // regular ELF section and unknown to dynamic objects, and defined_regular would end as 1 instead
  // of 0.
  Link::define(in_elf, link.regular_data, 0, obx_link_hash_defweak);
  elf_link_hash_symbol* in_image = link.symbol("in_image");
  in_image->non_elf = 1;
  Link::define(in_image, link.image_data);
  elf_link_hash_symbol* absolute = link.symbol("absolute");
  absolute->non_elf = 1;
  Link::define(absolute, obx_abs_section_ptr, 0x40, obx_link_hash_defweak);
  for (elf_link_hash_symbol* h : {undef, in_elf, in_image, absolute}) ASSERT_TRUE(fix(link, h));

  EXPECT_EQ(undef->referenced_regular, 1);
  EXPECT_EQ(undef->referenced_regular_nonweak, 1);
  EXPECT_EQ(undef->defined_regular, 0);
  // The section belongs to an ELF object, so the definition did not come from the non-ELF input.
  // What that input contributed is counted as a reference, and a nonweak one, just as for the
  // undefined symbol.
  EXPECT_EQ(in_elf->referenced_regular, 1);
  EXPECT_EQ(in_elf->referenced_regular_nonweak, 1);
  EXPECT_EQ(in_elf->defined_regular, 0);
  EXPECT_EQ(in_image->defined_regular, 1);
  EXPECT_EQ(in_image->referenced_regular, 0);
  EXPECT_EQ(absolute->defined_regular, 1);

  // Through an indirect symbol the real one gets the flags.
  elf_link_hash_symbol* real = link.symbol("real");
  real->non_elf = 1;
  Link::define(real, link.image_data);
  elf_link_hash_symbol* alias = link.symbol("alias");
  alias->non_elf = 1;
  alias->root.kind = obx_link_hash_indirect;
  // The link of an indirect entry points at the generic part of its target. The fix must follow it
  // before it writes flags, because later steps look at the real symbol; flags left on the alias
  // would be lost.
  alias->root.link = &real->root;
  ASSERT_TRUE(fix(link, alias));
  EXPECT_EQ(real->defined_regular, 1);
  EXPECT_EQ(alias->defined_regular, 0);

  // A dynamic object refers to it: it gets a dynamic index and a name.
  elf_link_hash_symbol* wanted = link.symbol("wanted");
  wanted->non_elf = 1;
  wanted->referenced_dynamic = 1;
  Link::define(wanted, link.image_data);
  // Starts as true so that the check below proves the flag was written back as false, and does not
  // merely show an untouched variable.
  bool failed = true;
  ASSERT_TRUE(fix(link, wanted, &failed));
  EXPECT_FALSE(failed);
  EXPECT_NE(wanted->dynamic_index, -1);
  // The fixture made no string builder, so one that exists now was created when the symbol was
  // recorded as dynamic. The assertion also guards the reference count query on the next line.
  ASSERT_NE(link.htab()->dynstr, nullptr);
  // A single reference for a single holder. The count matters later: when the table is finalised
  // each place that holds the index uses up one reference, and a surplus or a shortage would show.
  EXPECT_EQ(_obx_elf_strtab_refcount(link.htab()->dynstr, wanted->dynstr_offset), 1u);
}

// An ELF symbol defined in a non-ELF section, or absolute and unknown to the
// dynamic objects, is a regular definition; so is a common symbol the link
// allocated in a regular input, but not one in a shared object.
TEST(FixSymbolFlags, RegularDefinitions) {
  struct row {
    const char* what;
    // A function rather than a pointer, because the sections belong to a Link that is created
    // afresh for each row and does not exist yet when the table is built.
    obx_section* (*section)(Link&);
    obx_link_symbol_kind kind;
    bool referenced_regular;
    bool defined_dynamic;
    bool want_defined_regular;
  };
  // Neighbouring rows mostly differ in one input, which isolates each condition. An absolute
  // symbol counts as a regular definition until a dynamic object defines it as well. A referenced
  // symbol in an ELF section counts as an allocated common only if its kind is plain defined, its
  // section is in a regular input and defined_dynamic is clear; changing any one of these turns
  // the answer to false.
  const row rows[] = {
      {"in a non-ELF section", [](Link& l) { return l.image_data; }, obx_link_hash_defined, false,
       false, true},
      {"weak in a non-ELF section", [](Link& l) { return l.image_data; }, obx_link_hash_defweak,
       false, false, true},
      {"absolute", [](Link&) { return obx_abs_section_ptr; }, obx_link_hash_defined, false, false,
       true},
      {"absolute, defined by a dynamic object", [](Link&) { return obx_abs_section_ptr; },
       obx_link_hash_defined, false, true, false},
      {"in an ELF section, unreferenced", [](Link& l) { return l.regular_data; },
       obx_link_hash_defined, false, false, false},
      {"common allocated in a regular input", [](Link& l) { return l.regular_data; },
       obx_link_hash_defined, true, false, true},
      {"common in a shared object's section", [](Link& l) { return l.shared_data; },
       obx_link_hash_defined, true, false, false},
      {"weak common is no allocated common", [](Link& l) { return l.regular_data; },
       obx_link_hash_defweak, true, false, false},
      {"referenced, defined by a dynamic object", [](Link& l) { return l.shared_data; },
       obx_link_hash_defined, true, true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new link for each row lets them share the name "sym" without flags left over from the row
    // before.
    Link link;
    elf_link_hash_symbol* h = link.symbol("sym");
    Link::define(h, r.section(link), 8, r.kind);
    h->referenced_regular = r.referenced_regular;
    h->defined_dynamic = r.defined_dynamic;
    ASSERT_TRUE(fix(link, h));
    EXPECT_EQ(h->defined_regular, r.want_defined_regular ? 1 : 0);
  }
}

// A regular definition of a shared output that binds to itself needs no
// PLT entry: it is hidden, and forced local only when its visibility says
// so. An undefined weak symbol of non-default visibility is forced local.
TEST(FixSymbolFlags, HidingSymbols) {
  struct row {
    const char* what;
    bool shared;
    bool bind_symbolic;
    uint8_t vis;
    obx_link_symbol_kind kind;
    bool needs_plt;
    bool want_needs_plt;
    bool want_forced_local;
  };
  // Two outcomes are kept apart here. A symbolic or protected function loses its PLT entry but
  // stays dynamic, as other objects may still look it up; a hidden or internal one is also forced
  // local. With symbolic binding the executable row keeps its PLT entry, since the rule applies to
  // shared outputs only. The undefined weak rows need no PLT entry and depend on visibility alone.
  const row rows[] = {
      {"symbolic function", true, true, STV_DEFAULT, obx_link_hash_defined, true, false, false},
      {"preemptible function", true, false, STV_DEFAULT, obx_link_hash_defined, true, true, false},
      {"protected function", true, false, STV_PROTECTED, obx_link_hash_defined, true, false, false},
      {"hidden function", true, false, STV_HIDDEN, obx_link_hash_defined, true, false, true},
      {"internal function", true, false, STV_INTERNAL, obx_link_hash_defined, true, false, true},
      {"symbolic, executable output", false, true, STV_DEFAULT, obx_link_hash_defined, true, true,
       false},
      {"undefined weak, hidden", true, false, STV_HIDDEN, obx_link_hash_undefweak, false, false,
       true},
      {"undefined weak, protected", false, false, STV_PROTECTED, obx_link_hash_undefweak, false,
       false, true},
      {"undefined weak, default", true, false, STV_DEFAULT, obx_link_hash_undefweak, false, false,
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    Link link;
    link.info()->output_shared = r.shared;
    link.info()->output_executable = !r.shared;
    link.info()->bind_symbolic = r.bind_symbolic;
    // The symbol is given a dynamic index and a name held in a real builder, as if it had been
    // recorded earlier. A row that forces it local therefore has something to take back.
    link.htab()->dynstr = _obx_elf_strtab_init();
    elf_link_hash_symbol* h = link.symbol("f");
    if (r.kind == obx_link_hash_undefweak) {
      h->root.kind = r.kind;
    } else {
      Link::define(h, link.regular_data);
      h->defined_regular = 1;
    }
    h->st_other = r.vis;
    h->needs_plt = r.needs_plt;
    // A recognisable count. A symbol that keeps its PLT entry must still show 3, whereas a hidden
    // one must have had plt overwritten with the initial offset of the table, which means no
    // entry.
    h->plt.refcount = 3;
    h->dynamic_index = 4;
    h->dynstr_offset = _obx_elf_strtab_add(link.htab()->dynstr, "f", false);
    ASSERT_TRUE(fix(link, h));
    EXPECT_EQ(h->needs_plt, r.want_needs_plt ? 1 : 0);
    EXPECT_EQ(h->forced_local, r.want_forced_local ? 1 : 0);
    // The index falls from 4 to -1 only when the symbol is forced local. For a protected function
    // it must stay 4 even though the PLT entry is gone.
    EXPECT_EQ(h->dynamic_index, r.want_forced_local ? -1 : 4);
    if (r.needs_plt && !r.want_needs_plt)
      EXPECT_EQ(h->plt.offset, link.htab()->initial_plt_offset.offset);
    if (r.want_needs_plt) EXPECT_EQ(h->plt.refcount, 3);
  }
}

// A weak alias of a dynamic object: the strong symbol takes the weak one's
// references, unless a regular object defines it, which ends the alias.
TEST(FixSymbolFlags, WeakDefinitions) {
  Link link;
  elf_link_hash_symbol* strong = link.symbol("strong");
  Link::define(strong, link.shared_data, 0x10);
  strong->defined_dynamic = 1;
  elf_link_hash_symbol* weak = link.symbol("weak");
  Link::define(weak, link.shared_data, 0x10, obx_link_hash_defweak);
  weak->defined_dynamic = 1;
  weak->referenced_regular = 1;
  weak->referenced_regular_nonweak = 1;
  weak->non_got_reference = 1;
  // This link from the weak symbol to the strong one at the same address, 0x10, is what the fix
  // follows. If the back end copies the data, both names must end at the copy, so the strong
  // symbol has to know of references made only through the weak name.
  weak->weak_definition = strong;
  ASSERT_TRUE(fix(link, weak));
  EXPECT_EQ(weak->weak_definition, strong);
  EXPECT_EQ(strong->referenced_regular, 1);
  EXPECT_EQ(strong->referenced_regular_nonweak, 1);
  EXPECT_EQ(strong->non_got_reference, 1);

  elf_link_hash_symbol* overridden = link.symbol("overridden");
  Link::define(overridden, link.regular_data);
  // A regular definition replaces the one the shared object made, so the two names no longer stand
  // for the same data. The link must be cut, and the reference to the alias must not be passed on
  // to the overriding symbol.
  overridden->defined_regular = 1;
  elf_link_hash_symbol* alias = link.symbol("alias");
  Link::define(alias, link.shared_data, 0x20, obx_link_hash_defweak);
  alias->defined_dynamic = 1;
  alias->referenced_regular = 1;
  alias->weak_definition = overridden;
  ASSERT_TRUE(fix(link, alias));
  EXPECT_EQ(alias->weak_definition, nullptr);
  EXPECT_EQ(overridden->referenced_regular, 0);
}

// Hooks are plain function pointers and cannot carry a test's own state, so the calls are logged
// in this one list for the whole program. A test has to clear it first, or it sees the calls of an
// earlier one.
std::vector<std::string>& hook_calls() {
  static std::vector<std::string> calls;
  return calls;
}
bool refusing_fixup(obx_link_info*, elf_link_hash_symbol* h) {
  hook_calls().push_back(std::string("fixup ") + h->root.root.string);
  // Refuses by name, so one link can hold a refused and an accepted symbol and the test can
  // compare them with the rest of their set-up equal.
  return std::strcmp(h->root.root.string, "refused") != 0;
}
bool recording_adjust(obx_link_info*, elf_link_hash_symbol* h) {
  hook_calls().push_back(h->root.root.string);
  // The name "broken" makes the hook report failure. The call is logged before the decision, so a
  // failing call shows up in the list too.
  return std::strcmp(h->root.root.string, "broken") != 0;
}

// The hooks asked are the dynamic object's, not the output's.
TEST(FixSymbolFlags, TheDynamicObjectsFixupHookMayRefuse) {
  // Declared before the object that uses it, and so destroyed after it: the object's target points
  // into this local. The link itself is built on the unchanged vector, so if the output's hook
  // were asked instead, the log would stay empty.
  own_vector hooked(&obx_elf32_amigaos_vec);
  hooked.bed.fixup_symbol = refusing_fixup;
  Link link;
  obx_ptr dynobj(new_fake_obx(&hooked.vec, OBX_DIR_READ, "hooked.o"));
  link.htab()->dynamic_object = dynobj.get();
  hook_calls().clear();

  elf_link_hash_symbol* refused = link.symbol("refused");
  refused->root.kind = obx_link_hash_undefweak;
  // Undefined weak and hidden is a combination that the fix forces local, as HidingSymbols shows.
  // If forced_local is still 0 after a refusal, the hook was asked before that step; the accepted
  // symbol with the same set-up must end as 1.
  refused->st_other = STV_HIDDEN;
  bool failed = true;
  EXPECT_FALSE(fix(link, refused, &failed));
  EXPECT_FALSE(failed);
  // Refused before it was hidden.
  EXPECT_EQ(refused->forced_local, 0);

  elf_link_hash_symbol* accepted = link.symbol("accepted");
  accepted->root.kind = obx_link_hash_undefweak;
  accepted->st_other = STV_HIDDEN;
  EXPECT_TRUE(fix(link, accepted));
  EXPECT_EQ(accepted->forced_local, 1);
  EXPECT_EQ(hook_calls(), (std::vector<std::string>{"fixup refused", "fixup accepted"}));
}

// The walk step: symbols that need nothing at run time are left alone with
// no PLT entry; the others go to the back end once, strong definitions
// before their weak aliases.
class AdjustDynamicSymbol : public testing::Test {
 protected:
  // The hook is installed in the private record before the dynamic object is made from that
  // vector, and this object then replaces the one the Link set up. The members are declared in the
  // order they are needed: hooked_ outlives dynobj_, and state_ can take the address of the link's
  // info.
  AdjustDynamicSymbol() : hooked_(&obx_elf32_amigaos_vec) {
    hooked_.bed.adjust_dynamic_symbol = recording_adjust;
    dynobj_.reset(new_fake_obx(&hooked_.vec, OBX_DIR_READ, "hooked.o"));
    link_.htab()->dynamic_object = dynobj_.get();
    link_.info()->output_executable = 1;
    hook_calls().clear();
  }
  // The calls of one test share state_, so a failed flag raised by any of them stays set. That
  // lets a table test check the flag once, after its last row.
  bool adjust(elf_link_hash_symbol* h) { return _obx_elf_adjust_dynamic_symbol(&h->root, &state_); }
  // A symbol of the shared object, referenced by a regular one.
  elf_link_hash_symbol* shared_symbol(const char* name) {
    elf_link_hash_symbol* h = link_.symbol(name);
    Link::define(h, link_.shared_data, 0x100);
    h->defined_dynamic = 1;
    h->referenced_regular = 1;
    // The type and the size below keep these symbols clear of the warning about undefined type and
    // size. A test that wants the warning has to remove both.
    h->elf_type = STT_OBJECT;
    h->size = 4;
    return h;
  }

  own_vector hooked_;
  Link link_;
  obx_ptr dynobj_;
  elf_symbol_walk_state state_{link_.info(), false};
};

TEST_F(AdjustDynamicSymbol, WhatIsLeftAlone) {
  struct row {
    const char* what;
    // Receives the symbol and a second shared symbol that may serve as its strong definition. Most
    // rows ignore the second one.
    void (*setup)(elf_link_hash_symbol* h, elf_link_hash_symbol* aliased);
    bool want_hook;
  };
  const row rows[] = {
      {"referenced data of a shared object", [](elf_link_hash_symbol*, elf_link_hash_symbol*) {},
       true},
      {"defined by a regular object too",
       [](elf_link_hash_symbol* h, elf_link_hash_symbol*) { h->defined_regular = 1; }, false},
      {"not defined by a dynamic object",
       [](elf_link_hash_symbol* h, elf_link_hash_symbol*) { h->defined_dynamic = 0; }, false},
      {"unreferenced",
       [](elf_link_hash_symbol* h, elf_link_hash_symbol*) { h->referenced_regular = 0; }, false},
      {"unreferenced, with a dynamic strong definition",
       [](elf_link_hash_symbol* h, elf_link_hash_symbol* aliased) {
         h->referenced_regular = 0;
         // Any index other than -1 makes the strong definition dynamic. The weak name must then be
         // handled although nothing refers to it, because it has to follow the strong symbol if
         // that one moves. The next row leaves the index alone and expects the hook not to be
         // called.
         aliased->dynamic_index = 3;
         h->weak_definition = aliased;
       },
       true},
      {"unreferenced, with a strong definition that is not dynamic",
       [](elf_link_hash_symbol* h, elf_link_hash_symbol* aliased) {
         h->referenced_regular = 0;
         h->weak_definition = aliased;
       },
       false},
      {"needs a PLT entry though defined regularly",
       [](elf_link_hash_symbol* h, elf_link_hash_symbol*) {
         h->defined_regular = 1;
         // A needed PLT entry is checked before the questions of who defines the symbol and who
         // refers to it, so it takes the symbol to the back end even with a regular definition,
         // which by itself would leave it alone.
         h->needs_plt = 1;
       },
       true},
      {"an indirect function",
       [](elf_link_hash_symbol* h, elf_link_hash_symbol*) {
         h->defined_dynamic = 0;
         // An indirect function is resolved at run time wherever it is defined, so the back end
         // must see it even though no dynamic object defines it here.
         h->elf_type = STT_GNU_IFUNC;
       },
       true},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    hook_calls().clear();
    // The rows share one link, so each needs names of its own: "s0" and "s0_strong", then "s1" and
    // "s1_strong". A reused name would find the entry that an earlier row already marked as
    // adjusted.
    const std::string name = "s" + std::to_string(n++);
    elf_link_hash_symbol* h = shared_symbol(name.c_str());
    elf_link_hash_symbol* aliased = shared_symbol((name + "_strong").c_str());
    // The strong symbol starts without a reference of its own, so what happens to it comes from
    // the row's set-up alone.
    aliased->referenced_regular = 0;
    h->plt.refcount = 2;
    r.setup(h, aliased);
    ASSERT_TRUE(adjust(h));
    EXPECT_EQ(h->dynamic_adjusted, r.want_hook ? 1 : 0);
    if (!r.want_hook) {
      EXPECT_EQ(h->plt.offset, link_.htab()->initial_plt_offset.offset);
      EXPECT_TRUE(hook_calls().empty());
    } else {
      // Only the last call is compared. When the strong definition is dynamic it is handled first,
      // so the log can hold "s4_strong" ahead of "s4".
      EXPECT_EQ(hook_calls().back(), name);
    }
  }
  EXPECT_FALSE(state_.failed);
}

TEST_F(AdjustDynamicSymbol, OnceAndStrongBeforeWeak) {
  elf_link_hash_symbol* strong = shared_symbol("strong");
  strong->referenced_regular = 0;
  strong->dynamic_index = 2;
  elf_link_hash_symbol* weak = shared_symbol("weak");
  weak->root.kind = obx_link_hash_defweak;
  weak->weak_definition = strong;
  // Referenced only through the alias.
  weak->referenced_regular = 0;
  // The walk starts at the weak name on purpose. The step must mark the strong symbol as
  // referenced, since the program reaches its data through the alias, and must finish it before
  // the weak one, so that the back end can give the alias the place already chosen for the strong
  // symbol.
  ASSERT_TRUE(adjust(weak));
  EXPECT_EQ(strong->referenced_regular, 1);
  EXPECT_EQ(strong->dynamic_adjusted, 1);
  // Reached again by the walk: nothing more.
  ASSERT_TRUE(adjust(strong));
  // Walk order is not under the caller's control, so a strong symbol may be visited on its own
  // after its alias has handled it. dynamic_adjusted stops the second visit; without it a back end
  // could reserve a PLT entry or a copy twice.
  ASSERT_TRUE(adjust(weak));
  EXPECT_EQ(hook_calls(), (std::vector<std::string>{"strong", "weak"}));

  // An indirect symbol is skipped whole.
  elf_link_hash_symbol* ind = link_.symbol("ind");
  ind->root.kind = obx_link_hash_indirect;
  ind->root.link = &strong->root;
  // By itself this flag would send the symbol to the back end, as the PLT row above shows. That
  // nothing happens proves the indirect kind is tested first; the target is reached by its own
  // visit.
  ind->needs_plt = 1;
  ASSERT_TRUE(adjust(ind));
  EXPECT_EQ(ind->dynamic_adjusted, 0);
  EXPECT_EQ(hook_calls().size(), 2u);
}

TEST_F(AdjustDynamicSymbol, WarnsOfSymbolsWithoutTypeAndSize) {
  elf_test::CaptureReports capture;
  elf_link_hash_symbol* mystery = shared_symbol("mystery");
  mystery->elf_type = STT_NOTYPE;
  mystery->size = 0;
  elf_link_hash_symbol* sized = shared_symbol("sized");
  // The size stays 4, and one known property is enough to silence the warning.
  sized->elf_type = STT_NOTYPE;
  elf_link_hash_symbol* called = shared_symbol("called");
  called->elf_type = STT_NOTYPE;
  called->size = 0;
  // Lacks both type and size like the first symbol, but a needed PLT entry already says that it is
  // used as a function, so no warning is due.
  called->needs_plt = 1;
  for (elf_link_hash_symbol* h : {mystery, sized, called}) ASSERT_TRUE(adjust(h));
  EXPECT_EQ(elf_test::reports(),
            (std::vector<std::string>{
                "warning: type and size of dynamic symbol `mystery' are not defined"}));
  // The warning does not stop the back end.
  EXPECT_EQ(hook_calls(), (std::vector<std::string>{"mystery", "sized", "called"}));
}

// A refusal of the back end is an error: the walk stops with the failed
// flag. A table of another kind stops it without.
TEST_F(AdjustDynamicSymbol, FailuresStopTheWalk) {
  shared_symbol("broken");
  // Run through the real traversal, as a link does it. The step's false result ends the walk
  // without giving a reason, so the caller has to read the failed flag afterwards.
  obx_link_hash_traverse(link_.info()->hash, _obx_elf_adjust_dynamic_symbol, &state_);
  EXPECT_TRUE(state_.failed);
  ASSERT_FALSE(hook_calls().empty());
  EXPECT_EQ(hook_calls().back(), "broken");

  obx_ptr out(new_fake_obx(&obx_elf32_big_generic_vec, OBX_DIR_WRITE, "out"));
  // The generic ELF vector creates a table that is not an ELF link table, so its entries lack the
  // ELF fields. The step must look at the kind of table before it treats the entry as an ELF one,
  // and it stops without setting the failed flag.
  obx_link_info generic{};
  generic.hash = obx_elf32_big_generic_vec.link_hash_table_create(out.get());
  ASSERT_NE(generic.hash, nullptr);
  obx_link_hash_symbol* g = obx_link_hash_lookup(generic.hash, "g", true, true, false);
  elf_symbol_walk_state state{&generic, false};
  EXPECT_FALSE(_obx_elf_adjust_dynamic_symbol(g, &state));
  EXPECT_FALSE(state.failed);
  obx_elf32_big_generic_vec.link_hash_table_free(generic.hash);
}

// The link symbols of what ld.lld links: an executable referring to data of
// a shared object, whose .data is aligned to 16.
class SharedData : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("link-finish");
    // The offsets follow from the directives: 0x1004 zero bytes put v at 0x1004, its 4 bytes end
    // at 0x1008, and as this is already a multiple of 8, w starts there. So v is less aligned than
    // its section, which is what the copy test needs.
    dir_->file("lib.s",
                                       ".data\n.p2align 4\n.zero 0x1004\n"
                                       ".globl v\n.type v,@object\n.size v,4\nv: .long 1\n"
                                       ".p2align 3\n"
                                       ".globl w\n.type w,@object\n.size w,8\nw: .quad 2\n");
    // The @ha and @l pair builds the absolute address of v in code of a fixed-position executable.
    // The data of a shared object has no address known at link time, so the linker has to copy v
    // into the executable.
    dir_->file("main.s",
                                        ".text\n.globl _start\n_start:\n"
                                        " lis 3, v@ha\n lwz 3, v@l(3)\n blr\n");
    for (const char* name : {"lib", "main"}) {
      const auto mc = run_tool(llvm_tool("llvm-mc") +
                               " -triple=powerpc-unknown-linux-gnu -filetype=obj " +
                               dir_->path(std::string(name) + ".s") + " -o " +
                               dir_->path(std::string(name) + ".o"));
      ASSERT_EQ(mc.status, 0) << mc.err;
    }
    const auto so = run_tool(llvm_tool("ld.lld") + " -m elf32ppc -shared " + dir_->path("lib.o") +
                             " -o " + dir_->path("lib.so"));
    ASSERT_EQ(so.status, 0) << so.err;
    const auto exe = run_tool(llvm_tool("ld.lld") + " -m elf32ppc " + dir_->path("main.o") + " " +
                              dir_->path("lib.so") + " -o " + dir_->path("main"));
    ASSERT_EQ(exe.status, 0) << exe.err;
  }
  static void TearDownTestSuite() {
    // The directory is held by a static pointer because the suite's set-up and tear-down are
    // static functions. The tools run once for the suite, and the files are removed here after its
    // last test.
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string& name) { return dir_->path(name); }

  static obx_testing::scratch_dir* dir_;
};
obx_testing::scratch_dir* SharedData::dir_ = nullptr;

// The alignment of the section ld.lld's copy relocation of v lands in.
uint64_t lld_copy_alignment(const std::string& exe) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -r -W " + exe);
  EXPECT_EQ(r.status, 0) << r.err;
  // The copy's address, then the section holding it.
  const size_t copy = r.out.find("R_PPC_COPY");
  EXPECT_NE(copy, std::string::npos) << r.out;
  const size_t line = r.out.rfind('\n', copy);
  // In the relocation listing of a 32-bit file a line starts with the address in eight hexadecimal
  // digits. The search goes back from the relocation's name to the preceding newline and reads the
  // eight characters after it.
  const uint64_t where = std::stoull(r.out.substr(line + 1, 8), nullptr, 16);
  std::istringstream in(r.out);
  std::string text;
  while (std::getline(in, text)) {
    const size_t name = text.find("] ");
    // Section lines are recognised by the bracket that closes their index. Only NOBITS sections
    // are considered, because a copied variable gets its contents at run time and takes no space
    // in the file.
    if (name == std::string::npos || text.find("NOBITS") == std::string::npos) continue;
    std::istringstream fields(text.substr(name + 2));
    std::string sec, type, addr, off, size, es, flg, lk, inf, al;
    fields >> sec >> type >> addr >> off >> size >> es >> flg >> lk >> inf >> al;
    const uint64_t start = std::stoull(addr, nullptr, 16);
    // The end is exclusive, so an address at the boundary of two adjoining sections belongs to the
    // second. The alignment is the last column and is printed in decimal, unlike the address and
    // the size.
    if (where >= start && where < start + std::stoull(size, nullptr, 16))
      return std::stoull(al);
  }
  ADD_FAILURE() << r.out;
  // Zero cannot equal a power of two, so the caller's comparison fails as well when no section
  // holds the copy.
  return 0;
}

// v at 0x1004 of a section aligned to 16 keeps an alignment of 4 in
// .dynbss, as in ld.lld's copy; w after it needs 8.
TEST_F(SharedData, CopiesIntoDynbssKeepTheirAlignment) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  // The copies are made by hand below, not by the back end's sizing.
  client.size_dynamic(false);
  // The order of the two inputs matters: main.o comes first, and the check further down expects
  // the link's own sections to have been made in it.
  client.add_input(path("main.o"));
  client.add_input(path("lib.so"));
  link_client::layout table;
  // .dynamic already holds the DT_NEEDED entry for lib.so.
  table.sections = {{".text", 0x10000000, 0, {{"*", {".text"}}}},
                    {".dynamic", std::nullopt, 0, {{"*", {".dynamic"}}}}};
  ASSERT_TRUE(client.prepare(table, path("out"))) << testing::PrintToString(client.events());
  obx* lib = client.input("lib.so");
  ASSERT_NE(lib, nullptr);
  // Adding the shared object emptied its section list; its symbols still
  // lead to its .data.
  EXPECT_EQ(obx_get_section_by_name(lib, ".data"), nullptr);
  auto* v = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(client.info().hash, "v", false, false, false));
  auto* w = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(client.info().hash, "w", false, false, false));
  ASSERT_TRUE(v != nullptr && w != nullptr);
  ASSERT_EQ(v->root.kind, obx_link_hash_defined);
  ASSERT_EQ(w->root.kind, obx_link_hash_defined);
  obx_section* data = v->root.def_section;
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->owner, lib);
  EXPECT_STREQ(data->name, ".data");
  EXPECT_EQ(w->root.def_section, data);
  EXPECT_EQ(v->defined_dynamic, 1);
  EXPECT_EQ(data->alignment_power, 4u);

  // The values the shared object's symbols have in their section.
  elf_test::Opened reader(path("lib.so"), &obx_elf32_amigaos_vec);
  ASSERT_TRUE(reader.ok());
  obx_vma v_value = 0;
  obx_vma w_value = 0;
  for (obx_symbol* s : reader.symbols(true)) {
    // The list may contain null entries, which have no name to compare.
    if (s == nullptr) continue;
    if (std::strcmp(s->name, "v") == 0) v_value = s->value;
    if (std::strcmp(s->name, "w") == 0) w_value = s->value;
  }
  ASSERT_EQ(v_value, 0x1004u);
  ASSERT_EQ(w_value, 0x1008u);
  // The add entered them where they are, with their sizes.
  EXPECT_EQ(v->root.def_value, v_value);
  EXPECT_EQ(w->root.def_value, w_value);
  EXPECT_EQ(v->size, 4u);
  EXPECT_EQ(w->size, 8u);

  // The copies go to the dynamic object's .dynbss, still empty.
  obx* dynobj = elf_hash_table(&client.info())->dynamic_object;
  ASSERT_NE(dynobj, nullptr);
  // Scanning the relocations of main.o, added first, made the PowerPC
  // link's first sections, so the link's sections are made in it, and the
  // client places them.
  EXPECT_EQ(dynobj, client.input("main.o"));
  obx_section* dynamic = obx_get_linker_section(dynobj, ".dynamic");
  ASSERT_NE(dynamic, nullptr);
  EXPECT_NE(dynamic->size, 0u);
  EXPECT_EQ(dynamic->output_section, client.output_section(".dynamic"));
  obx_section* dynbss = obx_get_linker_section(dynobj, ".dynbss");
  ASSERT_NE(dynbss, nullptr);
  ASSERT_EQ(dynbss->size, 0u);

  // The alignment is the largest that both the section and the value allow. The section allows 16,
  // but 0x1004 is a multiple of 4 and not of 8, so the power drops from 4 to 2. The empty .dynbss
  // places v at 0 and grows to 4 bytes.
  ASSERT_TRUE(_obx_elf_adjust_dynamic_copy(v, dynbss));
  EXPECT_EQ(dynbss->alignment_power, 2u);
  EXPECT_EQ(uint64_t{1} << dynbss->alignment_power, lld_copy_alignment(path("main")));
  EXPECT_EQ(v->root.def_section, dynbss);
  EXPECT_EQ(v->root.def_value, 0u);
  EXPECT_EQ(dynbss->size, 4u);

  // 0x1008 is a multiple of 8 but not of 16, which gives a power of 3 and raises that of .dynbss
  // from 2. The size of 4 is rounded up to 8 before w is placed there, and its 8 bytes bring the
  // size to 16.
  ASSERT_TRUE(_obx_elf_adjust_dynamic_copy(w, dynbss));
  EXPECT_EQ(dynbss->alignment_power, 3u);
  EXPECT_EQ(w->root.def_value, 8u);
  EXPECT_EQ(dynbss->size, 16u);
}

// The size of .dynbss saturates instead of wrapping around; a smaller
// alignment never lowers the section's.
TEST(AdjustDynamicCopy, SizesDoNotWrap) {
  obx_section shared{};
  shared.alignment_power = 4;
  obx_section dynbss{};
  dynbss.alignment_power = 5;
  // Two below the maximum, so rounding up to a multiple of 16 would wrap round to 0 and place the
  // symbol over earlier copies. The result must stay at the maximum, and adding the symbol's size
  // of 1 must not wrap either.
  dynbss.size = UINT64_MAX - 2;
  elf_link_hash_symbol h{};
  h.root.kind = obx_link_hash_defined;
  h.root.def_section = &shared;
  // 0x30 is a multiple of 16, so the symbol keeps the full alignment power of 4 of its section.
  // That is below the 5 which .dynbss already has, and the larger one must stand.
  h.root.def_value = 0x30;
  h.size = 1;
  ASSERT_TRUE(_obx_elf_adjust_dynamic_copy(&h, &dynbss));
  EXPECT_EQ(dynbss.alignment_power, 5u);
  EXPECT_EQ(h.root.def_value, UINT64_MAX);
  EXPECT_EQ(dynbss.size, UINT64_MAX);

  // Odd values in a section of an absurd alignment.
  shared.alignment_power = 200;
  // The first call moved the symbol into dynbss, so its section and value are set again. No 64-bit
  // value can be shifted by 200, so the power must be brought within range first. The value 1 then
  // allows an alignment of one byte only: the copy goes to 3 without padding and the size becomes
  // 4.
  h.root.def_section = &shared;
  h.root.def_value = 1;
  dynbss.size = 3;
  ASSERT_TRUE(_obx_elf_adjust_dynamic_copy(&h, &dynbss));
  EXPECT_EQ(h.root.def_value, 3u);
  EXPECT_EQ(dynbss.size, 4u);
}

// One table of the two predicates. The columns: may the symbol be
// preempted (with the protected-function flag false, then true), do
// references to it bind locally (with the protected-local flag false, then
// true).
TEST(BindingPredicates, Table) {
  // The four ways differ in the kind and in the two definition flags. A common symbol allocated by
  // the link has the kind and section of a definition but neither flag set, so code that tests
  // defined_regular alone would misjudge it.
  enum class def { regular, dynamic, link_common, undefined };
  struct row {
    const char* what;
    bool shared;
    uint8_t vis;
    uint8_t type;
    def how;
    // Most rows concern dynamic symbols, so this is the default. The designated initialisers have
    // to follow the order of these members, and what a row leaves out keeps the value given here.
    bool dynamic = true;
    bool forced_local = false;
    bool symbolic = false;
    bool unique = false;
    bool dynamic_list = false;
    bool forced_dynamic = false;
    bool dyn_p[2] = {false, false};
    bool refs_local[2] = {false, false};
  };
  constexpr uint8_t OBJ = STT_OBJECT;
  constexpr uint8_t FUNC = STT_FUNC;
  // The two answers are not opposites, which is why both are listed. An undefined symbol that is
  // not dynamic cannot be preempted, yet does not bind locally either. For a protected function in
  // a shared output both answers follow the flag, since its address may have to be that of a PLT
  // entry in the executable so that function pointers compare equal.
  const row rows[] = {
      {.what = "default data, shared", .shared = true, .vis = STV_DEFAULT, .type = OBJ,
       .how = def::regular, .dyn_p = {true, true}, .refs_local = {false, false}},
      {.what = "protected data, shared", .shared = true, .vis = STV_PROTECTED, .type = OBJ,
       .how = def::regular, .dyn_p = {false, false}, .refs_local = {true, true}},
      {.what = "protected function, shared", .shared = true, .vis = STV_PROTECTED, .type = FUNC,
       .how = def::regular, .dyn_p = {false, true}, .refs_local = {false, true}},
      {.what = "protected indirect function, shared", .shared = true, .vis = STV_PROTECTED,
       .type = STT_GNU_IFUNC, .how = def::regular, .dyn_p = {false, true},
       .refs_local = {false, true}},
      {.what = "protected data, executable", .shared = false, .vis = STV_PROTECTED, .type = OBJ,
       .how = def::regular, .dyn_p = {false, false}, .refs_local = {true, true}},
      {.what = "protected function, executable", .shared = false, .vis = STV_PROTECTED,
       .type = FUNC, .how = def::regular, .dyn_p = {false, false}, .refs_local = {true, true}},
      {.what = "default function, executable", .shared = false, .vis = STV_DEFAULT, .type = FUNC,
       .how = def::regular, .dyn_p = {false, false}, .refs_local = {true, true}},
      {.what = "undefined, executable", .shared = false, .vis = STV_DEFAULT, .type = FUNC,
       .how = def::undefined, .dyn_p = {true, true}, .refs_local = {false, false}},
      {.what = "defined by a shared object, executable", .shared = false, .vis = STV_DEFAULT,
       .type = OBJ, .how = def::dynamic, .dyn_p = {true, true}, .refs_local = {false, false}},
      {.what = "protected, defined by a shared object", .shared = true, .vis = STV_PROTECTED,
       .type = OBJ, .how = def::dynamic, .dyn_p = {true, true}, .refs_local = {false, false}},
      {.what = "common allocated by the link, shared", .shared = true, .vis = STV_DEFAULT,
       .type = OBJ, .how = def::link_common, .dyn_p = {true, true}, .refs_local = {false, false}},
      {.what = "common allocated by the link, executable", .shared = false, .vis = STV_DEFAULT,
       .type = OBJ, .how = def::link_common, .dyn_p = {false, false}, .refs_local = {true, true}},
      {.what = "hidden", .shared = true, .vis = STV_HIDDEN, .type = OBJ, .how = def::regular,
       .dyn_p = {false, false}, .refs_local = {true, true}},
      {.what = "internal, undefined", .shared = true, .vis = STV_INTERNAL, .type = FUNC,
       .how = def::undefined, .dyn_p = {false, false}, .refs_local = {true, true}},
      {.what = "forced local", .shared = true, .vis = STV_DEFAULT, .type = OBJ,
       .how = def::regular, .forced_local = true, .dyn_p = {false, false},
       .refs_local = {true, true}},
      {.what = "not dynamic", .shared = true, .vis = STV_DEFAULT, .type = OBJ, .how = def::regular,
       .dynamic = false, .dyn_p = {false, false}, .refs_local = {true, true}},
      {.what = "not dynamic, undefined", .shared = true, .vis = STV_DEFAULT, .type = OBJ,
       .how = def::undefined, .dynamic = false, .dyn_p = {false, false},
       .refs_local = {false, false}},
      {.what = "symbolic binding", .shared = true, .vis = STV_DEFAULT, .type = FUNC,
       .how = def::regular, .symbolic = true, .dyn_p = {false, false},
       .refs_local = {true, true}},
      {.what = "symbolic binding, unique global", .shared = true, .vis = STV_DEFAULT, .type = OBJ,
       .how = def::regular, .symbolic = true, .unique = true, .dyn_p = {true, true},
       .refs_local = {false, false}},
      {.what = "symbolic binding, undefined", .shared = true, .vis = STV_DEFAULT, .type = FUNC,
       .how = def::undefined, .symbolic = true, .dyn_p = {true, true},
       .refs_local = {false, false}},
      {.what = "dynamic list given, not on it", .shared = true, .vis = STV_DEFAULT, .type = FUNC,
       .how = def::regular, .dynamic_list = true, .dyn_p = {false, false},
       .refs_local = {true, true}},
      {.what = "dynamic list given, on it", .shared = true, .vis = STV_DEFAULT, .type = FUNC,
       .how = def::regular, .dynamic_list = true, .forced_dynamic = true, .dyn_p = {true, true},
       .refs_local = {false, false}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    Link link;
    link.info()->output_shared = r.shared;
    link.info()->output_executable = !r.shared;
    link.info()->bind_symbolic = r.symbolic;
    link.info()->dynamic_list_given = r.dynamic_list;
    elf_link_hash_symbol* h = link.symbol("sym");
    switch (r.how) {
      case def::regular:
        Link::define(h, link.regular_data);
        h->defined_regular = 1;
        break;
      case def::dynamic:
        Link::define(h, link.shared_data);
        h->defined_dynamic = 1;
        break;
      case def::link_common:
        // Neither definition flag is set here, on purpose. In an executable the symbol still binds
        // locally; in a shared output it stays preemptible like any default definition.
        Link::define(h, link.regular_data);
        break;
      case def::undefined:
        h->root.kind = obx_link_hash_undefined;
        break;
    }
    h->st_other = r.vis;
    h->elf_type = r.type;
    h->dynamic_index = r.dynamic ? 5 : -1;
    h->forced_local = r.forced_local;
    h->unique_global = r.unique;
    h->forced_dynamic = r.forced_dynamic;
    // k stands for the value of the flag argument, which has a different sense in the two calls:
    // true means that a protected function is not taken as local in the first, and that it is in
    // the second.
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(_obx_elf_dynamic_symbol_p(h, link.info(), k == 1), r.dyn_p[k]);
      EXPECT_EQ(_obx_elf_symbol_refs_local_p(h, link.info(), k == 1), r.refs_local[k]);
    }
  }
}

// No symbol is a local one; indirect and warning symbols are followed to
// the real one; protected symbols of a table of another kind.
TEST(BindingPredicates, EdgeCases) {
  Link link;
  link.info()->output_shared = 1;
  EXPECT_FALSE(_obx_elf_dynamic_symbol_p(nullptr, link.info(), false));
  EXPECT_TRUE(_obx_elf_symbol_refs_local_p(nullptr, link.info(), false));

  elf_link_hash_symbol* real = link.symbol("real");
  Link::define(real, link.regular_data);
  real->defined_regular = 1;
  real->dynamic_index = 2;
  elf_link_hash_symbol* ind = link.symbol("ind");
  ind->root.kind = obx_link_hash_indirect;
  ind->root.link = &real->root;
  elf_link_hash_symbol* warn = link.symbol("warn");
  warn->root.kind = obx_link_hash_warning;
  // The warning entry leads to the indirect one and that to the real symbol, so the predicate must
  // keep following links until it reaches an ordinary kind. A single step would stop at "ind".
  warn->root.link = &ind->root;
  EXPECT_TRUE(_obx_elf_dynamic_symbol_p(ind, link.info(), false));
  EXPECT_TRUE(_obx_elf_dynamic_symbol_p(warn, link.info(), false));
  // Only the real symbol is made hidden. The answer for "warn" turning to false shows that
  // visibility is read at the end of the chain and not from the entry passed in.
  real->st_other = STV_HIDDEN;
  EXPECT_FALSE(_obx_elf_dynamic_symbol_p(warn, link.info(), false));

  // The kind is what decides, so the ELF entry can be asked as if its
  // table were generic.
  real->st_other = STV_PROTECTED;
  real->elf_type = STT_FUNC;
  EXPECT_TRUE(_obx_elf_dynamic_symbol_p(real, link.info(), true));
  EXPECT_FALSE(_obx_elf_symbol_refs_local_p(real, link.info(), false));
  // Only the kind changes; entry and arguments stay the same. The special treatment of protected
  // functions belongs to ELF tables, so with a generic one the symbol is judged like protected
  // data: not preemptible and bound locally.
  link.info()->hash->kind = obx_generic_link_hash_table;
  EXPECT_FALSE(_obx_elf_dynamic_symbol_p(real, link.info(), true));
  EXPECT_TRUE(_obx_elf_symbol_refs_local_p(real, link.info(), false));
  // Put back before the Link is destroyed, because its destructor hands this table to the ELF
  // vector to be freed.
  link.info()->hash->kind = obx_elf_link_hash_table;
}

// The filler of the fixup_symbol hook.
TEST(LinkHashFixupSymbol, UndefinedWeakOfPieBecomesDynamic) {
  struct row {
    const char* what;
    bool pie;
    obx_link_symbol_kind kind;
    bool want_dynamic;
  };
  const row rows[] = {
      {"undefined weak, pie", true, obx_link_hash_undefweak, true},
      {"undefined weak, shared", false, obx_link_hash_undefweak, false},
      {"undefined, pie", true, obx_link_hash_undefined, false},
      {"defined weak, pie", true, obx_link_hash_defweak, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    Link link;
    // Set in each row, the position-independent ones included, so output_pie alone makes the
    // difference between the first two rows.
    link.info()->output_shared = 1;
    link.info()->output_pie = r.pie;
    elf_link_hash_symbol* h = link.symbol("weak_ref");
    h->root.kind = r.kind;
    // A defined kind needs a section to go with it; the undefined kinds have none.
    if (r.kind == obx_link_hash_defweak) h->root.def_section = link.regular_data;
    EXPECT_TRUE(_obx_elf_link_hash_fixup_symbol(link.info(), h));
    // Only the index tells whether the symbol was recorded. The filler returns true in the other
    // rows as well, since a symbol it leaves alone is not an error.
    EXPECT_EQ(h->dynamic_index != -1, r.want_dynamic);
  }
  // One that is dynamic already stays as it is.
  Link link;
  link.info()->output_pie = 1;
  elf_link_hash_symbol* h = link.symbol("known");
  h->root.kind = obx_link_hash_undefweak;
  h->dynamic_index = 9;
  EXPECT_TRUE(_obx_elf_link_hash_fixup_symbol(link.info(), h));
  EXPECT_EQ(h->dynamic_index, 9);
  // Recording a symbol would have created the string builder. Its absence shows that the filler
  // returned early and did not record the symbol again and then keep the old index.
  EXPECT_EQ(link.htab()->dynstr, nullptr);
}

// A symbol defined in a section that is not merged keeps its place.
TEST(LinkSecMergeSyms, UnmergedSymbolsStay) {
  Link link;
  elf_link_hash_symbol* undef = link.symbol("undef");
  undef->root.kind = obx_link_hash_undefined;
  elf_link_hash_symbol* plain = link.symbol("plain");
  Link::define(plain, link.regular_data, 12);
  // The merge flag without merge information: the section was left
  // unmerged.
  obx_section* unmerged = obx_make_section_with_flags(
      link.dynobj(), ".rodata.str1.1", SEC_ALLOC | SEC_MERGE | SEC_STRINGS | SEC_HAS_CONTENTS);
  ASSERT_NE(unmerged, nullptr);
  elf_link_hash_symbol* str = link.symbol("str");
  Link::define(str, unmerged, 3);
  for (elf_link_hash_symbol* h : {undef, plain, str})
    EXPECT_TRUE(_obx_elf_link_sec_merge_syms(&h->root, link.output()));
  EXPECT_EQ(undef->root.kind, obx_link_hash_undefined);
  EXPECT_EQ(plain->root.def_section, link.regular_data);
  EXPECT_EQ(plain->root.def_value, 12u);
  EXPECT_EQ(str->root.def_section, unmerged);
  EXPECT_EQ(str->root.def_value, 3u);
}

// Symbols on merged strings of two inputs: after merging, a duplicate
// names the kept copy and a tail names the end of the longer string, in
// whichever input section holds it.
TEST(LinkSecMergeSyms, SymbolsFollowTheirStrings) {
  obx_testing::scratch_dir dir("link-merge-syms");
  const std::string section = ".section .rodata.str1.1,\"aMS\",@progbits,1\n";
  // The offsets used further down come from these strings with their terminating zeros. In the
  // first file "hello world" takes 12 bytes, so abc_a is at 12. In the second "world" takes 6, so
  // hb is at 6, and 12 more bytes put orld at 18.
  const std::string a = dir.file("a.s", section +
                                            ".globl ha, abc_a\n"
                                            "ha: .asciz \"hello world\"\n"
                                            "abc_a: .asciz \"abc\"\n");
  const std::string b = dir.file("b.s", section +
                                            ".globl wb, hb, orld\n"
                                            "wb: .asciz \"world\"\n"
                                            "hb: .asciz \"hello world\"\n"
                                            "orld: .asciz \"orld\"\n");
  for (const std::string& s : {a, b}) {
    const auto mc = run_tool(llvm_tool("llvm-mc") +
                             " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " +
                             s.substr(0, s.size() - 2) + ".o");
    ASSERT_EQ(mc.status, 0) << mc.err;
  }
  link_client::layout table;
  table.sections = {{".rodata", 0x10000000, 0, {{"*", {".rodata.str1.1"}}}}};
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::relocatable);
  client.add_input(dir.path("a.o"));
  client.add_input(dir.path("b.o"));
  ASSERT_TRUE(client.prepare(table, dir.path("out"))) << testing::PrintToString(client.events());
  obx_section* sa = obx_get_section_by_name(client.input("a.o"), ".rodata.str1.1");
  obx_section* sb = obx_get_section_by_name(client.input("b.o"), ".rodata.str1.1");
  ASSERT_TRUE(sa != nullptr && sb != nullptr);
  ASSERT_EQ(sa->info_kind, 2u);
  ASSERT_EQ(sb->info_kind, 2u);

  struct placed {
    const char* name;
    obx_section* sec;
    obx_vma value;
  };
  const placed before[] = {{"ha", sa, 0}, {"abc_a", sa, 12}, {"wb", sb, 0}, {"hb", sb, 6},
                           {"orld", sb, 18}};
  obx_link_hash_table* hash = client.info().hash;
  for (const placed& p : before) {
    auto* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(hash, p.name, true, true, false));
    // The symbols are defined by hand at their places in the input sections, so the walk starts
    // from known positions. The sections already carry their merge information at this point,
    // which the step needs to translate a value.
    Link::define(h, p.sec, p.value);
  }
  auto* plain = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(hash, "elsewhere", true, true, false));
  plain->root.kind = obx_link_hash_undefined;
  // The walk also passes over the undefined symbol, which has no section to look into. The kind
  // must therefore be checked before the section is read.
  obx_link_hash_traverse(hash, _obx_elf_link_sec_merge_syms, client.output());

  auto where = [&](const char* name) {
    auto* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(hash, name, false, false, false));
    return std::make_pair(h->root.def_section, h->root.def_value);
  };
  const auto hello = where("ha");
  EXPECT_EQ(where("hb"), hello);
  // "world" is stored as the end of "hello world", after the six characters "hello ", and "orld"
  // begins one character later, at 7. Section and value are compared together, as the same value
  // in the other section would be another string.
  EXPECT_EQ(where("wb"), std::make_pair(hello.first, hello.second + 6));
  EXPECT_EQ(where("orld"), std::make_pair(hello.first, hello.second + 7));
  EXPECT_NE(where("abc_a"), hello);
  // Everything points into a merged output.
  for (const char* name : {"ha", "abc_a", "wb", "hb", "orld"}) {
    SCOPED_TRACE(name);
    const auto [sec, value] = where(name);
    // Which input section holds the kept copy is a choice of the merger and not a promise, so
    // either is accepted. The value must lie below the section's size, because an old value such
    // as 18 could point past what is left after merging.
    EXPECT_TRUE(sec == sa || sec == sb);
    EXPECT_LT(value, sec->size);
  }
  EXPECT_EQ(plain->root.kind, obx_link_hash_undefined);
}

// The thread-local segment starts at the first thread-local output
// section, aligned for the run of them that follows.
class TlsSetup : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<obx_testing::scratch_dir>("link-tls");
    // The alignments are chosen so that the first section is not the strictest one: .tdata has 8
    // and .tbss after it has 16. The second file adds a thread-local section aligned to 32, which
    // only the separation test links.
    const std::string tls = dir_->file(
        "tls.s",
        ".text\n.globl _start\n_start:\n blr\n"
        ".section .tdata,\"awT\",@progbits\n.p2align 3\ntd: .quad 1\n"
        ".section .tbss,\"awT\",@nobits\n.p2align 4\ntb: .zero 16\n"
        ".data\n.long 5\n");
    const std::string far =
        dir_->file("far.s", ".section .tfar,\"awT\",@progbits\n.p2align 5\ntf: .long 2\n");
    for (const std::string& s : {tls, far}) {
      const auto mc = run_tool(llvm_tool("llvm-mc") +
                               " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " +
                               s.substr(0, s.size() - 2) + ".o");
      ASSERT_EQ(mc.status, 0) << mc.err;
    }
  }
  std::string path(const std::string& name) const { return dir_->path(name); }
  std::unique_ptr<obx_testing::scratch_dir> dir_;
};

TEST_F(TlsSetup, ARunOfSectionsAsLld) {
  link_client::layout table;
  table.sections = {
      {".text", 0x10000000, 0, {{"*", {".text"}}}},
      {".tdata", std::nullopt, 0, {{"*", {".tdata"}}}},
      {".tbss", std::nullopt, 0, {{"*", {".tbss"}}}},
      {".data", std::nullopt, 0, {{"*", {".data"}}}},
  };
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("tls.o"));
  ASSERT_TRUE(client.prepare(table, path("out"))) << testing::PrintToString(client.events());
  obx_section* tdata = client.output_section(".tdata");
  obx_section* tbss = client.output_section(".tbss");
  ASSERT_TRUE(tdata != nullptr && tbss != nullptr);
  ASSERT_EQ(tdata->alignment_power, 3u);
  ASSERT_EQ(tbss->alignment_power, 4u);

  EXPECT_EQ(_obx_elf_tls_setup(client.output(), &client.info()), tdata);
  EXPECT_EQ(elf_hash_table(&client.info())->tls_section, tdata);
  // The power rises from 3 to 4, taken from .tbss. The thread-local block is laid out as one unit
  // at run time, so its start must suit the strictest section in it; with the 8 of .tdata alone,
  // .tbss could end up misaligned in a thread's copy.
  EXPECT_EQ(tdata->alignment_power, 4u);
  EXPECT_EQ(tbss->alignment_power, 4u);

  // The same layout is turned into a linker script for ld.lld, so both links place the same
  // sections in the same order and their alignments can be compared.
  const std::string script = dir_->file("tls.ld", client.lld_script(table));
  const auto lld = run_tool(client.lld_command(script, path("theirs")));
  ASSERT_EQ(lld.status, 0) << lld.err;
  const auto phdrs = run_tool(llvm_tool("llvm-readelf") + " -l -W " + path("theirs"));
  std::istringstream in(phdrs.out);
  std::string line;
  uint64_t align = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string type, off, vaddr, paddr, filesz, memsz, flg, al;
    fields >> type;
    if (type != "TLS") continue;
    // Splitting at blanks works because this segment is only readable and its flags print as a
    // single word. A segment with "R E" would shift the alignment by one column.
    fields >> off >> vaddr >> paddr >> filesz >> memsz >> flg >> al;
    align = std::stoull(al, nullptr, 16);
  }
  EXPECT_EQ(uint64_t{1} << tdata->alignment_power, align) << phdrs.out;
}

TEST_F(TlsSetup, ASeparatedSectionDoesNotCount) {
  link_client::layout table;
  table.sections = {
      {".text", 0x10000000, 0, {{"*", {".text"}}}},
      {".tdata", std::nullopt, 0, {{"*", {".tdata"}}}},
      {".tbss", std::nullopt, 0, {{"*", {".tbss"}}}},
      {".data", std::nullopt, 0, {{"*", {".data"}}}},
      {".tfar", std::nullopt, 0, {{"*", {".tfar"}}}},
  };
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(path("tls.o"));
  client.add_input(path("far.o"));
  ASSERT_TRUE(client.prepare(table, path("out"))) << testing::PrintToString(client.events());
  obx_section* tdata = client.output_section(".tdata");
  obx_section* tfar = client.output_section(".tfar");
  ASSERT_TRUE(tdata != nullptr && tfar != nullptr);
  ASSERT_EQ(tfar->alignment_power, 5u);
  EXPECT_EQ(_obx_elf_tls_setup(client.output(), &client.info()), tdata);
  EXPECT_EQ(tdata->alignment_power, 4u);
  EXPECT_EQ(tfar->alignment_power, 5u);
}

TEST(TlsSetupWithoutTls, NoSection) {
  Link link;
  obx_section* data = obx_make_section_with_flags(link.output(), ".data", DATA_FLAGS);
  ASSERT_NE(data, nullptr);
  // A leftover value is planted so that the last check proves the field was cleared. Otherwise
  // later code could take an ordinary section for the start of the thread-local block.
  link.htab()->tls_section = data;
  EXPECT_EQ(_obx_elf_tls_setup(link.output(), link.info()), nullptr);
  EXPECT_EQ(link.htab()->tls_section, nullptr);
}

// Every record's hook accepts only its own vector; the general test also
// accepts two vectors of one architecture whose records agree on the hook.
TEST(RelocsCompatible, Records) {
  const obx_target* vectors[] = {&obx_elf32_amigaos_vec,        &obx_elf32_powerpc_vec,
                                 &obx_elf32_powerpcle_vec,      &obx_elf32_powerpc_freebsd_vec,
                                 &obx_elf32_powerpc_vxworks_vec, &obx_elf32_little_generic_vec,
                                 &obx_elf32_big_generic_vec};
  for (const obx_target* v : vectors) {
    SCOPED_TRACE(v->name);
    const auto* bed = static_cast<const elf_backend_record*>(v->backend_data);
    // The general test compares these hook pointers, so that the records share one function is
    // part of what the cross-vector results below depend on.
    EXPECT_TRUE(bed->relocs_compatible == _obx_elf_default_relocs_compatible);
    EXPECT_TRUE(bed->relocs_compatible(v, v));
    EXPECT_TRUE(_obx_elf_relocs_compatible(v, v));
  }
  EXPECT_FALSE(_obx_elf_default_relocs_compatible(&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec));
  EXPECT_TRUE(_obx_elf_relocs_compatible(&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec));
  // Byte order takes no part in the comparison: a little-endian vector and a big-endian one pass
  // as long as architecture and hook agree. The pair of generic vectors shows the same.
  EXPECT_TRUE(_obx_elf_relocs_compatible(&obx_elf32_powerpcle_vec, &obx_elf32_powerpc_vxworks_vec));
  EXPECT_TRUE(
      _obx_elf_relocs_compatible(&obx_elf32_little_generic_vec, &obx_elf32_big_generic_vec));
  EXPECT_FALSE(_obx_elf_relocs_compatible(&obx_elf32_amigaos_vec, &obx_elf32_big_generic_vec));

  // One architecture, another hook.
  own_vector other(&obx_elf32_powerpc_vec);
  // The replacement would accept any pair, yet the result must be false. That shows the general
  // test asks whether both records hold the same hook, and does not call the hook of one side.
  other.bed.relocs_compatible = [](const obx_target*, const obx_target*) { return true; };
  EXPECT_FALSE(_obx_elf_relocs_compatible(&other.vec, &obx_elf32_amigaos_vec));
  // A vector without an ELF record is never compatible with an ELF one.
  EXPECT_FALSE(_obx_elf_relocs_compatible(&binary_vec, &obx_elf32_amigaos_vec));
  EXPECT_FALSE(_obx_elf_relocs_compatible(&obx_elf32_amigaos_vec, &binary_vec));
}

// .dynstr after finalising, and what holds its indices: .dynamic entries
// written by the test, a local dynamic symbol, link symbols and the two
// version sections.
class FinalizeDynstr : public testing::Test {
 protected:
  FinalizeDynstr()
      : dir_("link-dynstr"),
        vec_(&obx_elf32_amigaos_vec),
        dynobj_(new_fake_obx(vec_, OBX_DIR_READ, "dyn.o")) {
    out_path_ = dir_.path("out");
    output_ = obx_openw(out_path_.c_str(), vec_->name);
    EXPECT_NE(output_, nullptr);
    // Sets the target to exactly the vector under test, whatever the lookup by name chose.
    output_->target = vec_;
    EXPECT_TRUE(obx_set_format(output_, OBX_FORMAT_OBJECT));
    info_.hash = vec_->link_hash_table_create(output_);
    info_.output_obx = output_;
    info_.output_shared = 1;
    htab()->dynamic_object = dynobj_.get();
    // The link table gets its builder directly, without going through the creation of dynamic
    // sections, so a test decides which sections and strings exist.
    htab()->dynstr = _obx_elf_strtab_init();
  }
  ~FinalizeDynstr() override {
    // The table was created on the output, so it is freed first and the output closed after it.
    vec_->link_hash_table_free(info_.hash);
    obx_close_all_done(output_);
  }
  elf_link_hash_table* htab() { return elf_hash_table(&info_); }
  uint64_t add(const char* s) { return _obx_elf_strtab_add(htab()->dynstr, s, false); }
  uint8_t* linker_section(const char* name, uint64_t size) {
    obx_section* s =
        obx_make_section_anyway_with_flags(dynobj_.get(), name, 0x104103 | SEC_READONLY);
    EXPECT_NE(s, nullptr);
    s->size = size;
    // The contents are zeroed and allocated on the dynamic object, so a test does not free them.
    // It writes records through the returned pointer before finalising and reads the same bytes
    // afterwards, as the section is changed in place.
    s->contents = static_cast<uint8_t*>(obx_zalloc(dynobj_.get(), size));
    return s->contents;
  }
  // The table's bytes as the library writes them.
  std::string emitted() {
    const std::string p = dir_.path("dynstr");
    obx* f = obx_openw(p.c_str(), "binary");
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(_obx_elf_strtab_emit(f, htab()->dynstr));
    obx_close_all_done(f);
    return obx_testing::read_file(p);
  }
  static std::string at(const std::string& table, uint64_t offset) {
    // An index that was never translated, or translated twice, may lie beyond the table. This
    // turns it into a readable mismatch in the test's output instead of a read past the end.
    if (offset >= table.size()) return "<" + std::to_string(offset) + " out of bounds>";
    return std::string(table.c_str() + offset);
  }

  obx_testing::scratch_dir dir_;
  const obx_target* vec_;
  obx_ptr dynobj_;
  std::string out_path_;
  obx* output_ = nullptr;
  obx_link_info info_{};
};

TEST_F(FinalizeDynstr, EveryIndexBecomesItsOffset) {
  elf_test::CaptureReports capture;
  const uint64_t needed = add("libfoo.so.1");
  const uint64_t soname = add("libme.so");
  const uint64_t path = add("/opt/lib");
  // The index will be held by both DT_RPATH and DT_RUNPATH, so it needs two references. Each place
  // that is translated uses up one, and writing the table reports a count that does not work out.
  _obx_elf_strtab_addref(htab()->dynstr, path);
  const uint64_t audit = add("libaudit.so");
  const uint64_t depaudit = add("libdepaudit.so");
  const uint64_t aux = add("libaux.so");
  const uint64_t filter = add("libfilter.so");

  struct entry {
    uint64_t tag;
    uint64_t val;
    // Three outcomes are told apart when the entries are read back: a named string, the table's
    // size for DT_STRSZ, and an unchanged value for the rest.
    const char* want;  // the string it must name; null: unchanged
  };
  const std::vector<entry> entries = {
      {DT_NEEDED, needed, "libfoo.so.1"},
      {DT_SONAME, soname, "libme.so"},
      {DT_RPATH, path, "/opt/lib"},
      {DT_RUNPATH, path, "/opt/lib"},
      {DT_AUDIT, audit, "libaudit.so"},
      {DT_DEPAUDIT, depaudit, "libdepaudit.so"},
      {DT_AUXILIARY, aux, "libaux.so"},
      {DT_FILTER, filter, "libfilter.so"},
      // Its value is a valid index, which it is not.
      {DT_INIT, needed, nullptr},
      {DT_STRSZ, 0, nullptr},
      {DT_NULL, 0, nullptr},
      {DT_NULL, 0, nullptr},
  };
  // A 32-bit dynamic entry takes 8 bytes, so the 12 entries need 96. They are written in the byte
  // order of the dynamic object, which is also used to read them back.
  uint8_t* dynamic = linker_section(".dynamic", entries.size() * 8);
  for (size_t k = 0; k < entries.size(); ++k) {
    const elf_internal_dynamic d{entries[k].tag, {entries[k].val}};
    obx_elf32_swap_dyn_out(dynobj_.get(), &d, dynamic + 8 * k);
  }

  // A link symbol whose name is the tail of another string, one that is
  // not dynamic, and a local dynamic symbol.
  auto* tail = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info_.hash, "foo.so.1", true, true, false));
  tail->dynamic_index = 3;
  // "foo.so.1" is the end of "libfoo.so.1", so the layout may place it inside the longer string.
  // Its final offset then follows from the other string's place and not from the order of adding.
  tail->dynstr_offset = add("foo.so.1");
  auto* quiet = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info_.hash, "quiet", true, true, false));
  // A symbol that is not dynamic does not hold an index, and 77 is not one handed out by the
  // builder. Translating it would look up a string that does not exist, so the walk step must test
  // dynamic_index first.
  quiet->dynstr_offset = 77;
  local_dynamic_symbol local{};
  local.isym.st_name = add("local_sym");
  // A value to be found again afterwards: only the name of the local symbol may change.
  local.isym.st_value = 0x40;
  htab()->local_dynamic_symbols = &local;

  // The version definitions as sizing writes them with a default version:
  // the base, the default one sharing the base's name, then a version with
  // one dependency.
  elf_file_data* tdata = elf_file_data_of(output_);
  tdata->version_definition_count = 3;
  // The file's own name is held twice, by DT_SONAME and by the auxiliary record of the base
  // version.
  _obx_elf_strtab_addref(htab()->dynstr, soname);
  const uint64_t vers2 = add("VERS_2");
  const uint64_t vers1 = add("VERS_1");
  // A definition takes 20 bytes and an auxiliary record 8. Three of each make 60 + 24 = 84 bytes.
  uint8_t* verdef = linker_section(".gnu.version_d", 84);
  auto put_def = [&](uint64_t at, uint16_t flags, uint16_t ndx, uint16_t cnt, uint64_t aux_at,
                     uint64_t next) {
    elf_internal_verdef d{};
    d.vd_version = 1;
    d.vd_flags = flags;
    d.vd_ndx = ndx;
    d.vd_cnt = cnt;
    d.vd_hash = 0x1234567;
    d.vd_aux = aux_at;
    d.vd_next = next;
    _obx_elf_swap_verdef_out(output_, &d, reinterpret_cast<elf_external_verdef*>(verdef + at));
  };
  auto put_daux = [&](uint64_t at, uint64_t name, uint64_t next) {
    elf_internal_verdaux a{};
    a.vda_name = name;
    a.vda_next = next;
    _obx_elf_swap_verdaux_out(output_, &a, reinterpret_cast<elf_external_verdaux*>(verdef + at));
  };
  put_def(0, 1, 1, 1, 40, 20);
  // Its auxiliary offset of 20 counts from the record itself, so it leads to 40, the same place
  // the base reaches from 0 with 40. The shared record must be translated just once: a second pass
  // would take a final offset for an index and use up one reference too many. The next offset of
  // 28 leads to 48.
  put_def(20, 0, 2, 1, 20, 28);
  put_daux(40, soname, 0);
  // This version has two auxiliary records, its own name at 48 + 20 = 68 and its dependency 8
  // bytes later at 76. The chain of definitions ends here with a next offset of 0.
  put_def(48, 0, 3, 2, 20, 0);
  put_daux(68, vers2, 8);
  put_daux(76, vers1, 0);

  tdata->version_reference_count = 2;
  // The library's name is held by its DT_NEEDED entry and again by the file field of the first
  // version need.
  _obx_elf_strtab_addref(htab()->dynstr, needed);
  const uint64_t foo_ver = add("FOO_1.0");
  const uint64_t libc = add("libc.so.6");
  const uint64_t glibc0 = add("GLIBC_2.0");
  const uint64_t glibc1 = add("GLIBC_2.1");
  // Both kinds of record take 16 bytes here: two needs and three auxiliary records make 80. The
  // first need at 0 has one auxiliary record at 16; the second at 32 has two, at 48 and 64.
  uint8_t* verneed = linker_section(".gnu.version_r", 80);
  auto put_need = [&](uint64_t at, uint16_t cnt, uint64_t file, uint64_t next) {
    elf_internal_verneed n{};
    n.vn_version = 1;
    n.vn_cnt = cnt;
    n.vn_file = file;
    n.vn_aux = 16;
    n.vn_next = next;
    _obx_elf_swap_verneed_out(output_, &n, reinterpret_cast<elf_external_verneed*>(verneed + at));
  };
  auto put_naux = [&](uint64_t at, uint16_t other, uint64_t name, uint64_t next) {
    elf_internal_vernaux a{};
    a.vna_hash = 0xabcdef;
    a.vna_other = other;
    a.vna_name = name;
    a.vna_next = next;
    _obx_elf_swap_vernaux_out(output_, &a, reinterpret_cast<elf_external_vernaux*>(verneed + at));
  };
  put_need(0, 1, needed, 32);
  put_naux(16, 4, foo_ver, 0);
  put_need(32, 2, libc, 0);
  put_naux(48, 5, glibc0, 16);
  put_naux(64, 6, glibc1, 0);

  ASSERT_TRUE(elf_finalize_dynstr(output_, &info_));
  // Every reference was used exactly once, or writing the table would
  // report it.
  const std::string table = emitted();
  EXPECT_TRUE(elf_test::reports().empty()) << testing::PrintToString(elf_test::reports());
  ASSERT_EQ(table.size(), _obx_elf_strtab_size(htab()->dynstr));

  for (size_t k = 0; k < entries.size(); ++k) {
    SCOPED_TRACE(k);
    elf_internal_dynamic d{};
    obx_elf32_swap_dyn_in(dynobj_.get(), dynamic + 8 * k, &d);
    EXPECT_EQ(d.d_tag, entries[k].tag);
    // DT_INIT carries a number that would also be a valid string index, so an unchanged value
    // shows that the tag decides what gets translated.
    if (entries[k].want != nullptr)
      EXPECT_EQ(at(table, d.d_val), entries[k].want);
    else if (d.d_tag == DT_STRSZ)
      EXPECT_EQ(d.d_val, table.size());
    else
      EXPECT_EQ(d.d_val, entries[k].val);
  }
  EXPECT_EQ(at(table, tail->dynstr_offset), "foo.so.1");
  EXPECT_EQ(quiet->dynstr_offset, 77u);
  EXPECT_EQ(at(table, local.isym.st_name), "local_sym");
  EXPECT_EQ(local.isym.st_value, 0x40u);

  auto get_def = [&](uint64_t at_) {
    elf_internal_verdef d{};
    _obx_elf_swap_verdef_in(output_, reinterpret_cast<elf_external_verdef*>(verdef + at_), &d);
    return d;
  };
  auto get_daux = [&](uint64_t at_) {
    elf_internal_verdaux a{};
    _obx_elf_swap_verdaux_in(output_, reinterpret_cast<elf_external_verdaux*>(verdef + at_), &a);
    return a;
  };
  // The links between records, the hash and the other numbers must come through unchanged. A
  // record is read, given its new name offset and written back whole, so a field dropped on the
  // way would show here.
  EXPECT_EQ(get_def(0).vd_aux, 40u);
  EXPECT_EQ(get_def(20).vd_next, 28u);
  EXPECT_EQ(get_def(48).vd_hash, 0x1234567u);
  EXPECT_EQ(at(table, get_daux(40).vda_name), "libme.so");
  EXPECT_EQ(at(table, get_daux(68).vda_name), "VERS_2");
  EXPECT_EQ(get_daux(68).vda_next, 8u);
  EXPECT_EQ(at(table, get_daux(76).vda_name), "VERS_1");

  auto get_need = [&](uint64_t at_) {
    elf_internal_verneed n{};
    _obx_elf_swap_verneed_in(output_, reinterpret_cast<elf_external_verneed*>(verneed + at_), &n);
    return n;
  };
  auto get_naux = [&](uint64_t at_) {
    elf_internal_vernaux a{};
    _obx_elf_swap_vernaux_in(output_, reinterpret_cast<elf_external_vernaux*>(verneed + at_), &a);
    return a;
  };
  EXPECT_EQ(at(table, get_need(0).vn_file), "libfoo.so.1");
  EXPECT_EQ(get_need(0).vn_next, 32u);
  EXPECT_EQ(at(table, get_need(32).vn_file), "libc.so.6");
  EXPECT_EQ(at(table, get_naux(16).vna_name), "FOO_1.0");
  EXPECT_EQ(get_naux(16).vna_other, 4u);
  EXPECT_EQ(at(table, get_naux(48).vna_name), "GLIBC_2.0");
  EXPECT_EQ(get_naux(48).vna_hash, 0xabcdefu);
  EXPECT_EQ(at(table, get_naux(64).vna_name), "GLIBC_2.1");
  EXPECT_EQ(get_naux(64).vna_other, 6u);
}

// Version sections whose counts say nothing of them are not read; a chain
// that runs past its section stops at the end; a missing .dynamic is an
// internal inconsistency that leaves the rest done.
TEST_F(FinalizeDynstr, MissingAndShortSections) {
  elf_test::CaptureReports capture;
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info_.hash, "sym", true, true, false));
  h->dynamic_index = 1;
  h->dynstr_offset = add("sym");
  // vd_next says more follow, but the section ends.
  elf_file_data_of(output_)->version_definition_count = 1;
  const uint64_t base = add("base");
  // Just room for one definition of 20 bytes and its auxiliary record of 8.
  uint8_t* verdef = linker_section(".gnu.version_d", 28);
  elf_internal_verdef d{};
  d.vd_version = 1;
  d.vd_cnt = 1;
  d.vd_aux = 20;
  // Points exactly to the end of the 28 bytes. Following it without comparing against the size
  // would read a record outside the section's contents.
  d.vd_next = 28;
  _obx_elf_swap_verdef_out(output_, &d, reinterpret_cast<elf_external_verdef*>(verdef));
  elf_internal_verdaux a{};
  a.vda_name = base;
  _obx_elf_swap_verdaux_out(output_, &a, reinterpret_cast<elf_external_verdaux*>(verdef + 20));
  // Version needs are not counted: the section is left as it is.
  uint8_t* verneed = linker_section(".gnu.version_r", 16);
  // Filled with a pattern that makes no sensible record. If the section were read despite its
  // count of zero, the walk would follow wild offsets, and anything written would show when the 16
  // bytes are compared.
  std::memset(verneed, 0xee, 16);

  // Succeeds even though no .dynamic section was made. The single report is the assertion about
  // that, and the symbol and the version name are still translated, as the checks below confirm.
  ASSERT_TRUE(elf_finalize_dynstr(output_, &info_));
  ASSERT_EQ(elf_test::reports().size(), 1u);
  EXPECT_EQ(elf_test::reports()[0].rfind("assertion ", 0), 0u) << elf_test::reports()[0];
  const std::string table = emitted();
  EXPECT_EQ(at(table, h->dynstr_offset), "sym");
  _obx_elf_swap_verdaux_in(output_, reinterpret_cast<elf_external_verdaux*>(verdef + 20), &a);
  EXPECT_EQ(at(table, a.vda_name), "base");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(verneed), 16), std::string(16, '\xee'));
}

// Without a .dynstr builder there is nothing to finalise: an internal
// inconsistency, reported as a failure.
TEST_F(FinalizeDynstr, NoBuilder) {
  elf_test::CaptureReports capture;
  _obx_elf_strtab_free(htab()->dynstr);
  // Cleared along with the free, so that neither the call under test nor the fixture's destructor
  // reaches the released builder. The null pointer is also the condition being tested.
  htab()->dynstr = nullptr;
  EXPECT_FALSE(elf_finalize_dynstr(output_, &info_));
  // Unlike a missing .dynamic section this is a real failure: with no layout no index can be
  // translated, so the error code is set besides the single report.
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_EQ(elf_test::reports().size(), 1u);
}

}  // namespace
