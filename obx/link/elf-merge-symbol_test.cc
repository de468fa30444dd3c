// The symbol resolution rules, run directly: each case builds the entry an
// ELF link table holds under "x" (made by regular, shared or plug-in
// inputs; defined, weak, common or undefined; typed, sized and with a
// visibility), hands one incoming symbol to _obx_elf_merge_symbol, and
// checks the decision (skip, override, the change flags, the section and
// value the add-one-symbol would get), the entry it leaves, and the
// callbacks and reports it gave.
#include "obx/link/elf-merge-symbol.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

using obx_testing::new_fake_obx;
using obx_testing::obx_ptr;

// The inputs: two regular objects, two shared objects, a plug-in input, a
// no-export object, a member of a no-export archive, and an object of
// another vector.
enum class in { none, a, b, s1, s2, plugin, noexport, member, other };
// Each input's sections; "com" is the standard common section and "und"
// the undefined one; "common" the input's own common section.
enum class sc { same, und, com, text, data, bss, tdata, common, jsyms };

// The entry under "x" before the call.
struct old_entry {
  // The default makes build() return without creating anything, so a row with an empty old entry
  // starts with no "x" in the table at all.
  obx_link_symbol_kind kind = obx_link_hash_new;
  in owner = in::none;
  // Read only for defined and defweak entries. Such a row must name a real section: the default
  // sc::same has no entry in sections_, so the at() in section() would throw. A common entry uses
  // its owner's "COMMON" section instead.
  sc section = sc::same;
  uint8_t type = STT_NOTYPE;
  // For a common entry this fills both the ELF size and common_size in the generic part of the
  // entry.
  uint64_t size = 0;
  uint8_t vis = STV_DEFAULT;
  bool defined_regular = false;
  // When set, build() also gives the entry a version definition, whose later loss or survival the
  // checks can observe.
  bool defined_dynamic = false;
  // Decides what becomes of "x@@V1" when a hidden "x" arrives: with it the versioned entry is
  // redirected to the head, without it the versioned entry keeps its shared definition.
  bool referenced_regular = false;
  // Made dynamic before the call.
  bool dynamic = false;
  // Changes how a removed shared definition ends. A hidden symbol from a.o normally leaves the
  // entry as new, but a name on the undefined list is left undefined with a.o as its owner.
  bool on_undef_list = false;
  // A shared object's default version: the entry is "x@@V1" and "x" an
  // indirect head leading to it.
  bool versioned = false;
};

// The symbol handed to the merge. With nothing set it is a strong, untyped definition of size 0 in
// the .data section of a.o. The rows use designated initialisers, which C++ requires in
// declaration order, so moving a field here or in old_entry breaks the rows that name it.
struct new_symbol {
  in input = in::a;
  uint8_t bind = STB_GLOBAL;
  uint8_t type = STT_NOTYPE;
  sc section = sc::data;
  uint64_t size = 0;
  uint8_t vis = STV_DEFAULT;
  // Becomes both st_value and the value passed by pointer. For the regular common rows it equals
  // the size, 4.
  obx_vma value = 0;
};

// The defaults describe a merge that succeeds, changes nothing that is handed on and reports
// nothing. A row lists only what differs, yet the fields it omits are still compared, so a stray
// flag or event fails it too.
struct outcome {
  bool ok = true;
  bool skip = false;
  bool override = false;
  // Both change flags go in as false, so a true here means that the merge itself turned the flag
  // on.
  bool type_change_ok = false;
  bool size_change_ok = false;
  // The section handed on; sc::same is the incoming one.
  sc section = sc::same;
  // Empty means that the value must come back as it went in. The 4-byte common that meets a
  // 16-byte shared variable sets it to 16, because the larger size is handed on.
  std::optional<obx_vma> value;
  // What the head leads to afterwards.
  obx_link_symbol_kind kind = obx_link_hash_new;
  // Its owner (undefined) or its section's owner.
  in owner = in::none;
  // Callbacks and reports, in order.
  std::vector<std::string> events;
  // Compared with the last error after the call, which the test clears beforehand. The rows that
  // mix thread-local and ordinary symbols expect obx_error_bad_value.
  obx_error error = obx_error_no_error;
};

// Declared ahead because the check pointer below takes the fixture, while the fixture is defined
// only after the table's types.
class MergeSymbol;

// One row of the table. The outer members are given by position, so a row with a check must also
// spell out give_alignment and refuse_common before it, usually as "true, false".
struct merge_case {
  const char* what;
  old_entry old;
  new_symbol sym;
  outcome want;
  // The caller asks for the old alignment (the merging of a shared
  // object's extra default-version names does not).
  bool give_alignment = true;
  // Makes the multiple-common callback return false for this row, which must turn the whole merge
  // into a failure.
  bool refuse_common = false;
  // Extra checks that run after the common ones. It is a plain function pointer, so the lambdas
  // capture nothing and reach the results through the fixture they are given.
  void (*check)(MergeSymbol& t) = nullptr;
};

// Kept outside the fixture because the link callback is a plain function with no way to reach the
// fixture object. It therefore outlives each case, and SetUp must clear it.
std::vector<std::string>& callback_events() {
  static std::vector<std::string> e;
  return e;
}
// Global for the same reason as the event list. SetUp sets it back to false, so a row's choice has
// to be stored after SetUp has run.
bool refuse_multiple_common = false;

// Stands in for the linker's multiple-common report and writes each call down as text. Incoming
// kind 5 with value 16 from s2.so gives "multiple_common x s2.so 5 0x10". The kind is printed as
// its number, so renumbering the enum would change the expected strings.
bool record_multiple_common(obx_link_info*, obx_link_hash_symbol* h, obx* aobx,
                            obx_link_symbol_kind kind, obx_vma value) {
  // snprintf cuts off anything beyond the buffer. The expected lines are far shorter: the one for
  // s2.so has 30 characters.
  char buf[128];
  std::snprintf(buf, sizeof buf, "multiple_common %s %s %d 0x%llx", h->root.string,
                aobx->filename, static_cast<int>(kind), static_cast<unsigned long long>(value));
  callback_events().push_back(buf);
  // The event is recorded before the answer is given, so the refused row still expects to see the
  // call in its list.
  return !refuse_multiple_common;
}

// Owns one complete small link: the output, its hash table, the inputs with their sections, and
// the variables that receive the merge's results. Those results are public because the checks are
// free lambdas and not members.
class MergeSymbol : public ::testing::Test {
 public:
  // Run by the test framework and again by hand for every row, so it must rebuild or clear
  // everything a previous row could have touched. The output comes first because the table is
  // created from it.
  void SetUp() override {
    output_.reset(new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
    table_ = _obx_elf_link_hash_table_create(output_.get());
    ASSERT_NE(table_, nullptr);
    // The one callback the tests install. The rest of callbacks_ stays value-initialised.
    callbacks_.multiple_common = record_multiple_common;
    info_.hash = table_;
    info_.output_obx = output_.get();
    info_.output_executable = 1;
    info_.callbacks = &callbacks_;

    // Made before the inputs, because m.o stores a raw pointer to it.
    archive_.reset(new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_READ, "lib.a"));
    // Only the archive carries the flag for m.o; the member's own no_export is left alone. The row
    // for it thus shows that the merge also looks at the containing archive.
    archive_->no_export = 1;
    make_input(in::a, "a.o", 0, &obx_elf32_amigaos_vec);
    make_input(in::b, "b.o", 0, &obx_elf32_amigaos_vec);
    make_input(in::s1, "s1.so", OBX_DYNAMIC, &obx_elf32_amigaos_vec);
    make_input(in::s2, "s2.so", OBX_DYNAMIC, &obx_elf32_amigaos_vec);
    make_input(in::plugin, "p.o", OBX_PLUGIN, &obx_elf32_amigaos_vec);
    make_input(in::noexport, "n.o", 0, &obx_elf32_amigaos_vec)->no_export = 1;
    make_input(in::member, "m.o", 0, &obx_elf32_amigaos_vec)->containing_archive = archive_.get();
    // The input with a different target vector from the output. Its row expects the existing
    // undefined entry, the flags and the section to stay exactly as they were.
    make_input(in::other, "q.o", 0, &obx_elf32_powerpc_vec);
    // The callback list and the report list are shared by all cases, and each row compares them
    // whole, so leftovers from one row would fail the next.
    callback_events().clear();
    elf_test::reports().clear();
    refuse_multiple_common = false;
  }
  // Frees only the table; the smart pointers handle the rest. The null test covers a SetUp whose
  // table creation failed.
  void TearDown() override {
    // The table is freed through the output's target, so this must happen while that output still
    // exists, which means before SetUp replaces output_.
    if (table_ != nullptr) output_->target->link_hash_table_free(table_);
  }

  // in::none gives null, which is also what owner_of returns for an entry without an owner, so
  // rows can leave the owner out.
  obx* input(in id) { return id == in::none ? nullptr : inputs_.at(id).get(); }
  // The undefined and standard common sections are global and belong to no input, so the id is
  // ignored for them. Any other pair must have been made by make_input, or at() throws.
  obx_section* section(in id, sc s) {
    if (s == sc::und) return obx_und_section_ptr;
    if (s == sc::com) return obx_com_section_ptr;
    return &sections_.at({id, s});
  }
  // Gives the entry stored under exactly this name, or null if there is none. Indirect entries are
  // not followed, which lets the checks see whether "x" or "x@@V1" is the one that leads to the
  // other.
  elf_link_hash_symbol* lookup(const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(table_, name, false, false, false));
  }
  // Test bodies are classes derived from the fixture and the lambdas stand outside it, so neither
  // can reach the private info_ directly.
  obx_link_info* info() { return &info_; }

  // The entry under "x" (or "x@@V1" with its head).
  void build(const old_entry& e) {
    if (e.kind == obx_link_hash_new) return;
    // For a versioned row all the state below goes into "x@@V1"; the plain "x" is added at the end
    // and only points there.
    elf_link_hash_symbol* h = create(e.versioned ? "x@@V1" : "x");
    // Each kind has its own fields for owner and section, and only those of the chosen kind are
    // filled. owner_of reads them back in the same way.
    switch (e.kind) {
      case obx_link_hash_undefined:
      case obx_link_hash_undefweak:
        // May be null: one row has an undefined entry that no input referred to, and expects no
        // thread-local comparison to be made with it.
        h->root.undef_owner = input(e.owner);
        break;
      case obx_link_hash_defined:
      case obx_link_hash_defweak:
        h->root.def_section = section(e.owner, e.section);
        h->root.def_value = 0;
        break;
      case obx_link_hash_common:
        // The entry keeps a pointer to this element. A deque leaves existing elements in place on
        // push_back, where a vector could move them and leave the pointer dangling.
        common_.push_back({2, section(e.owner, sc::common)});
        h->root.common_info = &common_.back();
        h->root.common_size = e.size;
        break;
      default:
        // Ends build() only, since a fatal failure just returns from the function it is in. The
        // Rules test looks for it afterwards. Indirect heads are asked for with versioned, not
        // with kind.
        FAIL() << "kind " << e.kind;
    }
    h->root.kind = e.kind;
    h->elf_type = e.type;
    h->size = e.size;
    // Only visibility is set, so the other bits of st_other are zero and the checks can compare
    // the whole byte.
    h->st_other = e.vis;
    // Marks the entry as already seen by an ELF input. The merge must leave a brand new entry in
    // the same state, as the first row checks.
    h->non_elf = 0;
    h->defined_regular = e.defined_regular;
    h->defined_dynamic = e.defined_dynamic;
    h->referenced_regular = e.referenced_regular;
    // A shared definition's version, which a regular definition drops.
    if (e.defined_dynamic) h->version_definition = &verdef_;
    if (e.on_undef_list) obx_link_add_undef(table_, &h->root);
    // Gives the entry a place among the dynamic symbols, seen as a dynamic_index other than -1.
    // Rows with a hidden symbol then expect -1 again, while the protected one expects the index to
    // remain. It needs info_.hash, which SetUp has filled in.
    if (e.dynamic) ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(&info_, h));
    // The head holds no definition of its own. A lookup of "x" finds it, and whoever wants the
    // real state follows the link to "x@@V1".
    if (e.versioned) {
      elf_link_hash_symbol* head = create("x");
      head->root.kind = obx_link_hash_indirect;
      head->root.link = &h->root;
      head->non_elf = 0;
    }
  }

  // The run's results, for the checks.
  elf_internal_symbol sym{};
  // Goes in as the incoming section and comes back as the one the add-one-symbol would receive.
  obx_section* sec = nullptr;
  obx_vma value = 0;
  bool old_weak = false;
  // The test sections use alignment powers 0, 2 and 3, so 99 cannot be mistaken for an alignment
  // the merge read from one of them.
  uint32_t old_alignment = 99;
  elf_link_hash_symbol* head = nullptr;
  // Unlike the change flags, skip and override are not reset between rows. A row that expects
  // false straight after one that left true therefore also shows that the call writes these
  // results itself.
  bool skip = false;
  bool override = false;
  bool type_change_ok = false;
  bool size_change_ok = false;
  // Only its address matters: checks compare the pointer to learn whether an entry kept its shared
  // version or lost it.
  elf_internal_verdef verdef_{};

 private:
  // Makes the entry if it is absent. The cast relies on the table being an ELF one, whose entries
  // begin with the generic part.
  elf_link_hash_symbol* create(const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(table_, name, true, true, false));
  }
  // Builds one input with six sections. The returned pointer is for setting further flags;
  // ownership stays with inputs_.
  obx* make_input(in id, const char* name, uint32_t flags, const obx_target* vec) {
    obx* aobx = new_fake_obx(vec, OBX_DIR_READ, name);
    // Added to the flags and not assigned, so whatever new_fake_obx set is kept.
    aobx->flags |= flags;
    inputs_[id].reset(aobx);
    auto add = [&](sc s, const char* sname, uint32_t sflags, uint32_t power) {
      // A map keeps its elements at fixed addresses, so table entries and expected results can
      // point at these sections. When SetUp runs again the same element is reused and its owner is
      // replaced by the new input. The local name hides the fixture's sec.
      obx_section& sec = sections_[{id, s}];
      sec.name = sname;
      sec.owner = aobx;
      sec.flags = sflags;
      sec.alignment_power = power;
      // Of the six sections only .jsyms gets this value. The row that takes a thread-local symbol
      // from it expects a skip, with no entry created under the name.
      if (s == sc::jsyms) sec.info_kind = 4;
    };
    add(sc::text, ".text", SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS, 2);
    // Loaded and with contents, which is what separates it from .bss: a regular common that meets
    // a shared variable here remains a reference, and the shared definition stays.
    add(sc::data, ".data", SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS, 2);
    // Neither loaded nor with contents, so a shared variable here can count as a common. Shared
    // sizes 8 and then 16 give one callback and leave size 16; two of 16 give no callback. Power 3
    // occurs in no other section, so an old alignment of 3 must have come from here.
    add(sc::bss, ".bss", SEC_ALLOC, 3);
    // The thread-local section. The mismatch messages name it, so its name is part of the expected
    // text.
    add(sc::tdata, ".tdata", SEC_ALLOC | SEC_LOAD | SEC_THREAD_LOCAL | SEC_HAS_CONTENTS, 2);
    // Old common entries point here and not at the standard common section, because the owner of
    // the entry is found through the section's owner.
    add(sc::common, "COMMON", SEC_IS_COMMON, 0);
    add(sc::jsyms, ".jsyms", SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS, 2);
    return aobx;
  }

  obx_ptr output_;
  // Declared before inputs_, so it is destroyed after them and m.o never outlives the archive it
  // points to when the fixture goes away.
  obx_ptr archive_;
  obx_link_hash_table* table_ = nullptr;
  // info_ holds a pointer to this, so both must live equally long.
  obx_link_callbacks callbacks_{};
  obx_link_info info_{};
  std::map<in, obx_ptr> inputs_;
  std::map<std::pair<in, sc>, obx_section> sections_;
  // Grows by one for each row with an old common and is not emptied in between; the elements stay
  // valid until the fixture is destroyed.
  std::deque<obx_link_common_info> common_;
  elf_test::CaptureReports capture_;
};

// Short names that keep the rows readable. They do not clash with sc::common and the like, because
// those enumerators are scoped.
constexpr auto undef = obx_link_hash_undefined;
constexpr auto undefweak = obx_link_hash_undefweak;
constexpr auto defined = obx_link_hash_defined;
constexpr auto defweak = obx_link_hash_defweak;
constexpr auto common = obx_link_hash_common;
// Called fresh because new is a keyword.
constexpr auto fresh = obx_link_hash_new;

// The expected kind is the state after the merge but before the symbol is added. That is why a
// regular definition that displaces a shared one ends as undef, still owned by s1.so: the merge
// only clears the way, and the generic add would then define it. For the same reason a new name
// stays fresh.
const std::vector<merge_case>& cases() {
  static const std::vector<merge_case> rows = {
      // A new name.
      {"a new entry",
       {},
       {.input = in::a, .type = STT_OBJECT},
       {.kind = fresh},
       true, false,
       [](MergeSymbol& t) {
         // A new name still gets an entry, which is handed back in head although its kind has not
         // changed.
         ASSERT_NE(t.head, nullptr);
         EXPECT_EQ(t.head->non_elf, 0u);
       }},
      {"a thread-local symbol of a just-symbols section is skipped",
       {},
       {.input = in::a, .type = STT_TLS, .section = sc::jsyms},
       {.skip = true},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.lookup("x"), nullptr); }},
      {"an input of another vector is not merged",
       {.kind = undef, .owner = in::a},
       {.input = in::other, .type = STT_OBJECT},
       {.kind = undef, .owner = in::a}},
      {"a symbol meets itself",
       {.kind = defweak, .owner = in::a, .section = sc::data, .type = STT_OBJECT},
       {.input = in::a, .bind = STB_WEAK, .type = STT_OBJECT},
       {.kind = defweak, .owner = in::a},
       true, false,
       [](MergeSymbol& t) { EXPECT_TRUE(t.old_weak); }},

      // Objects win over shared objects.
      {"a strong shared definition after a regular one is a reference",
       {.kind = defined, .owner = in::a, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_regular = true},
       {.input = in::s1, .type = STT_OBJECT, .size = 4},
       {.override = true, .size_change_ok = true, .section = sc::und, .kind = defined,
        .owner = in::a},
       true, false,
       [](MergeSymbol& t) {
         // The symbol is passed on as undefined, so this bit is what remains to tell that a shared
         // object defines the name as well.
         EXPECT_EQ(t.head->dynamic_definition, 1u);
         EXPECT_FALSE(t.old_weak);
       }},
      {"a shared default version of another type than the regular definition is skipped",
       {.kind = defined, .owner = in::a, .section = sc::text, .type = STT_FUNC,
        .defined_regular = true},
       {.input = in::s1, .type = STT_OBJECT, .size = 4},
       {.skip = true, .kind = defined, .owner = in::a},
       false},
      {"the same with the old alignment asked for is a reference",
       {.kind = defined, .owner = in::a, .section = sc::text, .type = STT_FUNC,
        .defined_regular = true},
       {.input = in::s1, .type = STT_OBJECT, .size = 4},
       {.override = true, .size_change_ok = true, .section = sc::und, .kind = defined,
        .owner = in::a}},
      {"a regular definition after a shared one turns it back into a reference",
       {.kind = defined, .owner = in::s1, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_dynamic = true},
       {.input = in::a, .type = STT_OBJECT, .size = 4},
       {.size_change_ok = true, .kind = undef, .owner = in::s1},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->version_definition, nullptr); }},
      {"a regular definition after a shared default version takes the head",
       {.kind = defined, .owner = in::s1, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_dynamic = true, .versioned = true},
       {.input = in::a, .type = STT_OBJECT, .size = 4},
       {.size_change_ok = true, .kind = undef, .owner = in::s1},
       true, false,
       [](MergeSymbol& t) {
         // The head under the plain name receives the regular definition;
         // the versioned name leads to it.
         elf_link_hash_symbol* v = t.lookup("x@@V1");
         // Before the call "x" led to "x@@V1"; afterwards the direction is reversed. Inputs that
         // use the plain name must reach the regular definition, and the versioned name must end
         // at the same place.
         EXPECT_EQ(t.head, t.lookup("x"));
         EXPECT_EQ(v->root.kind, obx_link_hash_indirect);
         EXPECT_EQ(v->root.link, &t.head->root);
         EXPECT_EQ(v->defined_dynamic, 0u);
         // The shared object no longer defines the name, but it still uses it, so its definition
         // turns into a dynamic reference on the head.
         EXPECT_EQ(t.head->referenced_dynamic, 1u);
         // The version stays with the versioned entry. In the row before, where there is just one
         // entry, it is dropped.
         EXPECT_EQ(v->version_definition, &t.verdef_);
       }},

      // Weak definitions.
      {"a weak definition after a definition is skipped",
       {.kind = defined, .owner = in::a, .section = sc::text, .type = STT_FUNC,
        .defined_regular = true},
       {.input = in::b, .bind = STB_WEAK, .type = STT_FUNC, .section = sc::text},
       {.skip = true, .type_change_ok = true, .size_change_ok = true, .kind = defined,
        .owner = in::a}},
      {"a regular weak definition after a shared one replaces it",
       {.kind = defined, .owner = in::s1, .section = sc::text, .type = STT_FUNC,
        .defined_dynamic = true},
       {.input = in::a, .bind = STB_WEAK, .type = STT_FUNC, .section = sc::text},
       {.type_change_ok = true, .size_change_ok = true, .kind = undef, .owner = in::s1}},
      {"a real object's weak definition after a plug-in's is not skipped",
       {.kind = defined, .owner = in::plugin, .section = sc::text, .type = STT_FUNC,
        .defined_regular = true},
       {.input = in::a, .bind = STB_WEAK, .type = STT_FUNC, .section = sc::text},
       {.type_change_ok = true, .size_change_ok = true, .kind = defined, .owner = in::plugin}},
      {"a plug-in's weak definition after a real object's is skipped",
       {.kind = defined, .owner = in::a, .section = sc::text, .type = STT_FUNC,
        .defined_regular = true},
       {.input = in::plugin, .bind = STB_WEAK, .type = STT_FUNC, .section = sc::text},
       {.skip = true, .type_change_ok = true, .size_change_ok = true, .kind = defined,
        .owner = in::a}},
      {"a shared weak definition after a regular undefined weak reference",
       {.kind = undefweak, .owner = in::a, .type = STT_FUNC},
       {.input = in::s1, .bind = STB_WEAK, .type = STT_FUNC, .section = sc::text},
       {.type_change_ok = true, .size_change_ok = true, .kind = undefweak, .owner = in::a},
       true, false,
       [](MergeSymbol& t) { EXPECT_TRUE(t.old_weak); }},

      // Common symbols against shared objects.
      {"a regular common after a shared weak definition replaces it",
       {.kind = defweak, .owner = in::s1, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_dynamic = true},
       {.input = in::a, .type = STT_OBJECT, .section = sc::com, .size = 4, .value = 4},
       {.type_change_ok = true, .size_change_ok = true, .kind = undef, .owner = in::s1}},
      {"a regular common after a shared function replaces it",
       {.kind = defined, .owner = in::s1, .section = sc::text, .type = STT_FUNC,
        .defined_dynamic = true},
       {.input = in::a, .type = STT_OBJECT, .section = sc::com, .size = 4, .value = 4},
       {.type_change_ok = true, .size_change_ok = true, .kind = undef, .owner = in::s1},
       true, false,
       [](MergeSymbol& t) {
         EXPECT_EQ(t.head->defined_dynamic, 0u);
         // The old function type has to go with the shared definition, or the incoming data symbol
         // would later meet a type that no longer applies.
         EXPECT_EQ(t.head->elf_type, STT_NOTYPE);
       }},
      {"a regular common after shared initialised data stays a reference",
       {.kind = defined, .owner = in::s1, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_dynamic = true},
       {.input = in::a, .type = STT_OBJECT, .section = sc::com, .size = 4, .value = 4},
       {.kind = defined, .owner = in::s1}},
      {"two shared uninitialised variables of 8 and 16 bytes",
       {.kind = defined, .owner = in::s1, .section = sc::bss, .type = STT_OBJECT, .size = 8,
        .defined_dynamic = true},
       {.input = in::s2, .type = STT_OBJECT, .section = sc::bss, .size = 16},
       {.override = true, .size_change_ok = true, .section = sc::und, .kind = defined,
        .owner = in::s1, .events = {"multiple_common x s2.so 5 0x10"}},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->size, 16u); }},
      {"two shared uninitialised variables of one size",
       {.kind = defined, .owner = in::s1, .section = sc::bss, .type = STT_OBJECT, .size = 16,
        .defined_dynamic = true},
       {.input = in::s2, .type = STT_OBJECT, .section = sc::bss, .size = 16},
       {.override = true, .size_change_ok = true, .section = sc::und, .kind = defined,
        .owner = in::s1},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->size, 16u); }},
      {"a refused multiple-common report fails the merge",
       {.kind = defined, .owner = in::s1, .section = sc::bss, .type = STT_OBJECT, .size = 8,
        .defined_dynamic = true},
       {.input = in::s2, .type = STT_OBJECT, .section = sc::bss, .size = 16},
       {.ok = false, .kind = defined, .owner = in::s1, .events = {"multiple_common x s2.so 5 0x10"}},
       true, true},
      {"a regular common of 4 bytes against a shared uninitialised variable of 16",
       {.kind = defined, .owner = in::s1, .section = sc::bss, .type = STT_OBJECT, .size = 16,
        .defined_dynamic = true},
       {.input = in::a, .type = STT_OBJECT, .section = sc::com, .size = 4, .value = 4},
       {.type_change_ok = true, .size_change_ok = true, .value = 16, .kind = undef,
        .owner = in::s1, .events = {"multiple_common x a.o 5 0x4"}},
       true, false,
       [](MergeSymbol& t) {
         // Power 3 is the alignment of .bss in s1.so, reported so that the caller can keep it for
         // the merged common. The value handed on is 16, the larger size, while the callback was
         // told the incoming 4.
         EXPECT_EQ(t.old_alignment, 3u);
         EXPECT_EQ(t.head->version_definition, nullptr);
       }},
      {"a shared uninitialised variable after a regular common merges as a common",
       {.kind = common, .owner = in::a, .type = STT_OBJECT, .size = 4},
       {.input = in::s1, .type = STT_OBJECT, .section = sc::bss, .size = 16},
       {.override = true, .size_change_ok = true, .section = sc::com, .value = 16,
        .kind = common, .owner = in::a}},
      {"a shared weak definition after a regular common is a reference",
       {.kind = common, .owner = in::a, .type = STT_OBJECT, .size = 4},
       {.input = in::s1, .bind = STB_WEAK, .type = STT_OBJECT, .section = sc::data, .size = 4},
       {.override = true, .type_change_ok = true, .size_change_ok = true, .section = sc::und,
        .kind = common, .owner = in::a}},
      {"a shared function after a regular common is a reference",
       {.kind = common, .owner = in::a, .type = STT_OBJECT, .size = 4},
       {.input = in::s1, .type = STT_FUNC, .section = sc::text},
       {.override = true, .type_change_ok = true, .size_change_ok = true, .section = sc::und,
        .kind = common, .owner = in::a}},

      // Visibility against shared objects.
      {"a hidden regular symbol removes a shared definition",
       {.kind = defined, .owner = in::s1, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_dynamic = true, .dynamic = true},
       {.input = in::a, .type = STT_OBJECT, .vis = STV_HIDDEN},
       {.kind = fresh},
       true, false,
       [](MergeSymbol& t) {
         // A hidden name cannot be satisfied by a shared object, so the entry is taken out of the
         // dynamic symbols and wiped back to new.
         EXPECT_EQ(t.head->dynamic_index, -1);
         // The entry is emptied and not localised. Compare the later row in which a regular
         // definition turns hidden: it keeps its definition and does end with forced_local set.
         EXPECT_EQ(t.head->forced_local, 0u);
         EXPECT_EQ(t.head->referenced_dynamic, 0u);
         EXPECT_EQ(t.head->defined_dynamic, 0u);
         EXPECT_EQ(t.head->size, 0u);
         EXPECT_EQ(t.head->elf_type, STT_NOTYPE);
       }},
      {"the same for a name on the undefined list",
       {.kind = defined, .owner = in::s1, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_dynamic = true, .on_undef_list = true},
       {.input = in::a, .type = STT_OBJECT, .vis = STV_HIDDEN},
       {.kind = undef, .owner = in::a}},
      {"a protected regular symbol keeps a shared definition's name dynamic",
       {.kind = defined, .owner = in::s1, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_dynamic = true, .dynamic = true},
       {.input = in::a, .type = STT_OBJECT, .vis = STV_PROTECTED},
       {.kind = fresh},
       true, false,
       [](MergeSymbol& t) {
         // Protected differs from hidden here: the name remains visible outside, so the index and
         // a dynamic reference survive although the shared definition is dropped.
         EXPECT_NE(t.head->dynamic_index, -1);
         EXPECT_EQ(t.head->referenced_dynamic, 1u);
         EXPECT_EQ(t.head->defined_dynamic, 0u);
         EXPECT_EQ(t.head->size, 0u);
       }},
      {"a hidden regular symbol after a shared default version regular objects refer to",
       {.kind = defined, .owner = in::s1, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_dynamic = true, .referenced_regular = true, .versioned = true},
       {.input = in::a, .type = STT_OBJECT, .vis = STV_HIDDEN},
       {.kind = fresh},
       true, false,
       [](MergeSymbol& t) {
         // Regular objects already refer to the name through the versioned entry, so that entry
         // has to lead to the head, and the reference mark moves over with it.
         elf_link_hash_symbol* v = t.lookup("x@@V1");
         EXPECT_EQ(v->root.kind, obx_link_hash_indirect);
         EXPECT_EQ(v->root.link, &t.head->root);
         EXPECT_EQ(v->defined_dynamic, 0u);
         EXPECT_EQ(t.head->referenced_regular, 1u);
       }},
      {"a hidden regular symbol after a shared default version nobody refers to",
       {.kind = defined, .owner = in::s1, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_dynamic = true, .versioned = true},
       {.input = in::a, .type = STT_OBJECT, .vis = STV_HIDDEN},
       {.kind = fresh},
       true, false,
       [](MergeSymbol& t) {
         // With no regular reference to preserve, the two names part: "x" becomes new for the
         // hidden symbol, and "x@@V1" keeps its shared definition untouched.
         elf_link_hash_symbol* v = t.lookup("x@@V1");
         EXPECT_EQ(v->root.kind, obx_link_hash_defined);
         EXPECT_EQ(v->defined_dynamic, 1u);
       }},
      {"a shared object cannot define what a regular object hid",
       {.kind = undef, .owner = in::a, .vis = STV_HIDDEN},
       {.input = in::s1, .type = STT_OBJECT, .size = 4},
       {.skip = true, .kind = undef, .owner = in::a},
       true, false,
       [](MergeSymbol& t) {
         // The definition is skipped, yet the shared object's interest in the name is recorded.
         // Since the name is hidden it must not get a dynamic index; in the protected row below it
         // must.
         EXPECT_EQ(t.head->referenced_dynamic, 1u);
         EXPECT_EQ(t.head->dynamic_index, -1);
       }},
      {"a shared definition of a protected name makes it dynamic",
       {.kind = undef, .owner = in::a, .vis = STV_PROTECTED},
       {.input = in::s1, .type = STT_OBJECT, .size = 4},
       {.skip = true, .kind = undef, .owner = in::a},
       true, false,
       [](MergeSymbol& t) {
         EXPECT_EQ(t.head->referenced_dynamic, 1u);
         EXPECT_NE(t.head->dynamic_index, -1);
       }},

      // Visibilities merge to the most constraining one.
      {"hidden and protected merge to hidden",
       {.kind = defined, .owner = in::a, .section = sc::data, .type = STT_OBJECT,
        .vis = STV_HIDDEN, .defined_regular = true},
       {.input = in::b, .type = STT_OBJECT, .section = sc::und, .vis = STV_PROTECTED},
       {.kind = defined, .owner = in::a},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->st_other, STV_HIDDEN); }},
      {"internal and hidden merge to internal",
       {.kind = defined, .owner = in::a, .section = sc::data, .type = STT_OBJECT,
        .vis = STV_INTERNAL, .defined_regular = true},
       {.input = in::b, .type = STT_OBJECT, .section = sc::und, .vis = STV_HIDDEN},
       {.kind = defined, .owner = in::a},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->st_other, STV_INTERNAL); }},
      {"default takes the new visibility",
       {.kind = undef, .owner = in::a, .type = STT_OBJECT},
       {.input = in::b, .type = STT_OBJECT, .section = sc::und, .vis = STV_PROTECTED},
       {.size_change_ok = true, .kind = undef, .owner = in::a},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->st_other, STV_PROTECTED); }},
      {"a shared object's protected visibility is not merged",
       {.kind = defined, .owner = in::a, .section = sc::data, .type = STT_OBJECT, .size = 4,
        .defined_regular = true},
       {.input = in::s1, .type = STT_OBJECT, .size = 4, .vis = STV_PROTECTED},
       {.override = true, .size_change_ok = true, .section = sc::und, .kind = defined,
        .owner = in::a},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->st_other, STV_DEFAULT); }},
      {"a no-export input's definition becomes hidden",
       {.kind = undef, .owner = in::a},
       {.input = in::noexport, .type = STT_OBJECT},
       {.type_change_ok = true, .size_change_ok = true, .kind = undef, .owner = in::a},
       true, false,
       [](MergeSymbol& t) {
         // The incoming symbol itself is changed, not just the entry, so later steps that read sym
         // see the hidden visibility too.
         EXPECT_EQ(t.sym.st_other, STV_HIDDEN);
         EXPECT_EQ(t.head->st_other, STV_HIDDEN);
       }},
      {"so does a definition of a no-export archive's member",
       {.kind = undef, .owner = in::a},
       {.input = in::member, .type = STT_OBJECT},
       {.type_change_ok = true, .size_change_ok = true, .kind = undef, .owner = in::a},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->st_other, STV_HIDDEN); }},
      {"a no-export input's internal definition stays internal",
       {.kind = undef, .owner = in::a},
       {.input = in::noexport, .type = STT_OBJECT, .vis = STV_INTERNAL},
       {.type_change_ok = true, .size_change_ok = true, .kind = undef, .owner = in::a},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->st_other, STV_INTERNAL); }},
      {"a dynamic symbol that becomes hidden is forced local",
       {.kind = defined, .owner = in::a, .section = sc::data, .type = STT_OBJECT,
        .defined_regular = true, .dynamic = true},
       {.input = in::b, .type = STT_OBJECT, .section = sc::und, .vis = STV_HIDDEN},
       {.kind = defined, .owner = in::a},
       true, false,
       [](MergeSymbol& t) {
         // The regular definition stays in place, but the name leaves the dynamic symbols and is
         // marked local, because it can no longer be seen from outside.
         EXPECT_EQ(t.head->dynamic_index, -1);
         EXPECT_EQ(t.head->forced_local, 1u);
       }},

      // Thread-local and ordinary symbols never mix.
      {"a TLS definition against an ordinary definition",
       {.kind = defined, .owner = in::a, .section = sc::data, .type = STT_OBJECT,
        .defined_regular = true},
       {.input = in::b, .type = STT_TLS, .section = sc::tdata},
       {.ok = false, .kind = defined, .owner = in::a,
        .events = {"x: TLS definition in b.o section .tdata mismatches non-TLS definition in a.o "
                   "section .data"},
        .error = obx_error_bad_value}},
      {"a TLS reference against an ordinary reference",
       {.kind = undef, .owner = in::a, .type = STT_TLS},
       {.input = in::b, .type = STT_NOTYPE, .section = sc::und},
       {.ok = false, .kind = undef, .owner = in::a,
        .events = {"x: TLS reference in a.o mismatches non-TLS reference in b.o"},
        .error = obx_error_bad_value}},
      {"a TLS definition against an ordinary reference",
       {.kind = undef, .owner = in::a},
       {.input = in::b, .type = STT_TLS, .section = sc::tdata},
       {.ok = false, .kind = undef, .owner = in::a,
        .events = {"x: TLS definition in b.o section .tdata mismatches non-TLS reference in a.o"},
        .error = obx_error_bad_value}},
      {"a TLS reference against an ordinary definition",
       {.kind = defined, .owner = in::a, .section = sc::data, .type = STT_OBJECT,
        .defined_regular = true},
       {.input = in::b, .type = STT_TLS, .section = sc::und},
       {.ok = false, .kind = defined, .owner = in::a,
        .events = {"x: TLS reference in b.o mismatches non-TLS definition in a.o section .data"},
        .error = obx_error_bad_value}},
      {"an ordinary reference against a TLS definition",
       {.kind = defined, .owner = in::a, .section = sc::tdata, .type = STT_TLS,
        .defined_regular = true},
       {.input = in::b, .type = STT_NOTYPE, .section = sc::und},
       {.ok = false, .kind = defined, .owner = in::a,
        .events = {"x: TLS definition in a.o section .tdata mismatches non-TLS reference in b.o"},
        .error = obx_error_bad_value}},
      {"an undefined entry no input referred to is not compared",
       {.kind = undef, .type = STT_TLS},
       {.input = in::b, .type = STT_OBJECT},
       {.type_change_ok = true, .size_change_ok = true, .kind = undef}},
      {"a plug-in's entry is not compared",
       {.kind = defined, .owner = in::plugin, .section = sc::data, .type = STT_OBJECT,
        .defined_regular = true},
       {.input = in::b, .type = STT_TLS, .section = sc::und},
       {.type_change_ok = true, .size_change_ok = true, .kind = defined, .owner = in::plugin}},

      // Marks.
      {"a shared object's strong reference",
       {.kind = undef, .owner = in::a},
       {.input = in::s1, .section = sc::und},
       {.size_change_ok = true, .kind = undef, .owner = in::a},
       true, false,
       [](MergeSymbol& t) {
         // The weak row that follows expects 0 here, so this mark tells strong shared references
         // from weak ones. No definition came in, so dynamic_definition stays clear.
         EXPECT_EQ(t.head->referenced_dynamic_nonweak, 1u);
         EXPECT_EQ(t.head->dynamic_definition, 0u);
       }},
      {"a shared object's weak reference",
       {.kind = undef, .owner = in::a},
       {.input = in::s1, .bind = STB_WEAK, .section = sc::und},
       {.type_change_ok = true, .size_change_ok = true, .kind = undef, .owner = in::a},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->referenced_dynamic_nonweak, 0u); }},
      {"a unique global",
       {.kind = undef, .owner = in::b},
       {.input = in::a, .bind = STB_GNU_UNIQUE, .type = STT_OBJECT},
       {.type_change_ok = true, .size_change_ok = true, .kind = undef, .owner = in::b},
       true, false,
       [](MergeSymbol& t) { EXPECT_EQ(t.head->unique_global, 1u); }},
      {"two functions may change type",
       {.kind = undef, .owner = in::b, .type = STT_GNU_IFUNC},
       {.input = in::a, .type = STT_FUNC, .section = sc::und},
       {.type_change_ok = true, .size_change_ok = true, .kind = undef, .owner = in::b}},
  };
  return rows;
}

// The entry's owner, as the cases name it.
obx* owner_of(const obx_link_hash_symbol* h) {
  // The kind tells which fields of the entry are meaningful; reading those of another kind would
  // give nonsense.
  switch (h->kind) {
    case obx_link_hash_undefined:
    case obx_link_hash_undefweak:
      return h->undef_owner;
    case obx_link_hash_defined:
    case obx_link_hash_defweak:
      // Null for a section that belongs to no input.
      return h->def_section->owner;
    case obx_link_hash_common:
      return h->common_info->section->owner;
    default:
      // Covers new entries, and matches rows that name no owner. Indirect entries should be
      // followed before calling this.
      return nullptr;
  }
}

// Runs the whole table in one test. For each row it builds a fresh link, creates the old entry,
// makes a single merge call, and then compares the outputs, the last error, the events, the entry
// and finally the row's own check.
TEST_F(MergeSymbol, Rules) {
  for (const merge_case& c : cases()) {
    // Adds the row's description to every failure below, which is the only way to tell the rows
    // apart in the output.
    SCOPED_TRACE(c.what);
    // Every case starts from an empty table.
    TearDown();
    // The framework has already called SetUp once and will call TearDown once at the end, so this
    // TearDown and SetUp pair frees each table exactly once.
    SetUp();
    build(c.old);
    // A failed assertion in build() returns only from build(), so without this test the merge
    // would run on a half-made entry.
    if (HasFatalFailure()) return;
    refuse_multiple_common = c.refuse_common;

    sym = {};
    // ELF packs the binding into the high four bits and the type into the low four: a global
    // object, 1 and 1, gives 0x11.
    sym.st_info = elf_st_info(c.sym.bind, c.sym.type);
    sym.st_other = c.sym.vis;
    sym.st_size = c.sym.size;
    sym.st_value = c.sym.value;
    // Kept apart from sec, which the call may overwrite, so that "unchanged" can be checked
    // afterwards.
    obx_section* incoming = section(c.sym.input, c.sym.section);
    sec = incoming;
    value = c.sym.value;
    old_weak = false;
    old_alignment = 99;
    head = nullptr;
    // Starting from false shows what the merge grants by its own rules, without a caller's preset
    // hiding it.
    type_change_ok = false;
    size_change_ok = false;
    // The last error persists between calls, so a failing row would otherwise leave its error for
    // the next one.
    obx_set_error(obx_error_no_error);

    // A null alignment pointer is more than an output left out: in the row with a regular function
    // and a shared object it turns the result from an override into a skip.
    const bool ok = _obx_elf_merge_symbol(input(c.sym.input), info(), "x", &sym, &sec, &value,
                                          &old_weak, c.give_alignment ? &old_alignment : nullptr,
                                          &head, &skip, &override, &type_change_ok,
                                          &size_change_ok);
    EXPECT_EQ(ok, c.want.ok);
    EXPECT_EQ(skip, c.want.skip);
    EXPECT_EQ(override, c.want.override);
    EXPECT_EQ(type_change_ok, c.want.type_change_ok);
    EXPECT_EQ(size_change_ok, c.want.size_change_ok);
    // sc::same demands the very section that went in. Anything else is resolved for the incoming
    // input, so sc::und yields the global undefined section.
    EXPECT_EQ(sec, c.want.section == sc::same ? incoming : section(c.sym.input, c.want.section));
    EXPECT_EQ(value, c.want.value.value_or(c.sym.value));
    EXPECT_EQ(obx_get_error(), c.want.error);

    // Callbacks are listed first and reports after them, so the order is kept within each group
    // but not between the two. No row expects both.
    std::vector<std::string> events = callback_events();
    for (const std::string& r : elf_test::reports()) events.push_back(r);
    EXPECT_EQ(events, c.want.events);

    // What the name leads to now.
    elf_link_hash_symbol* h = lookup("x");
    // A new kind can mean an entry that is still empty or no entry at all. The latter is accepted
    // only for the .jsyms row; any other row without an entry fails here.
    if (c.want.kind == obx_link_hash_new && h == nullptr) {
      EXPECT_TRUE(c.sym.section == sc::jsyms);
    } else {
      ASSERT_NE(h, nullptr);
      // After a merge that goes on to the add, head must be the entry under the plain name, even
      // if a versioned one exists.
      if (c.want.ok && !skip) EXPECT_EQ(head, h);
      obx_link_hash_symbol* real = &h->root;
      // Follows the links so that kind and owner are compared on the entry that holds the real
      // state, which may be "x@@V1".
      while (real->kind == obx_link_hash_indirect || real->kind == obx_link_hash_warning)
        real = real->link;
      EXPECT_EQ(real->kind, c.want.kind);
      EXPECT_EQ(owner_of(real), input(c.want.owner));
    }
    if (c.check != nullptr) c.check(*this);
  }
}

// An absolute definition has no owner: the old side is regular unless the
// absolute section's symbol is dynamic.
TEST_F(MergeSymbol, OldSideWithoutAnOwner) {
  // Made by hand because build() finds sections through an input and so cannot put an entry in the
  // absolute section.
  elf_link_hash_symbol* h = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info()->hash, "x", true, true, false));
  h->root.kind = obx_link_hash_defined;
  h->root.def_section = obx_abs_section_ptr;
  h->elf_type = STT_OBJECT;
  h->defined_regular = 1;
  h->non_elf = 0;

  sym = {};
  sym.st_info = elf_st_info(STB_GLOBAL, STT_OBJECT);
  // The change flags still have their initial false here, and value its 0, since the fixture is
  // new for this test. The null passed for pold_weak also exercises leaving that output out.
  sec = section(in::s1, sc::data);
  bool ok = _obx_elf_merge_symbol(input(in::s1), info(), "x", &sym, &sec, &value, nullptr,
                                  &old_alignment, &head, &skip, &override, &type_change_ok,
                                  &size_change_ok);
  EXPECT_TRUE(ok);
  // A shared definition after any definition is a reference.
  EXPECT_TRUE(override);
  EXPECT_EQ(sec, obx_und_section_ptr);
}

// The rules need an ELF table.
TEST(MergeSymbolTable, GenericTableRefused) {
  // Stands apart from the fixture because the fixture always creates an ELF table, and a generic
  // one is needed here.
  obx_ptr output(new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
  obx_link_hash_table* table = _obx_generic_link_hash_table_create(output.get());
  ASSERT_NE(table, nullptr);
  obx_link_info info{};
  info.hash = table;
  info.output_obx = output.get();
  obx_ptr in(new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_READ, "a.o"));
  elf_internal_symbol sym{};
  // Even a plain undefined reference, which needs no decision against an older entry, has to be
  // refused.
  obx_section* sec = obx_und_section_ptr;
  obx_vma value = 0;
  elf_link_hash_symbol* h = nullptr;
  bool skip = false, override = false, tc = false, sc_ok = false;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(_obx_elf_merge_symbol(in.get(), &info, "x", &sym, &sec, &value, nullptr, nullptr,
                                     &h, &skip, &override, &tc, &sc_ok));
  // The reason must be set as well as the false result. The error was cleared just before, so it
  // comes from this call.
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  // Freed with the generic table's own function, and before the output it was created from is
  // destroyed at the end of the scope.
  _obx_generic_link_hash_table_free(table);
}

// Calls the visibility merge without a table or a lookup, on entries that live on the stack, so
// single bits can be checked.
TEST_F(MergeSymbol, MergeStOtherDirectly) {
  elf_link_hash_symbol h{};
  elf_internal_symbol s{};
  // Only the low two bits are visibility; the others stay on both sides.
  h.st_other = 0x40 | STV_PROTECTED;
  s.st_other = 0x80 | STV_HIDDEN;
  elf_merge_st_other(input(in::a), &h, &s, false, false);
  // In ELF numbering internal is 1, hidden 2 and protected 3, so among the non-default values the
  // smaller one constrains more. Here 3 meets 2 and the entry gets 2, with its own 0x40 kept and
  // the symbol's 0x80 not copied over.
  EXPECT_EQ(h.st_other, 0x40 | STV_HIDDEN);
  EXPECT_EQ(s.st_other, 0x80 | STV_HIDDEN);

  h.st_other = STV_DEFAULT;
  s.st_other = STV_PROTECTED;
  // The last argument says that the symbol comes from a shared object, whose visibility must not
  // restrict the entry.
  elf_merge_st_other(input(in::s1), &h, &s, true, true);
  EXPECT_EQ(h.st_other, STV_DEFAULT);

  // No-export applies to definitions only.
  s.st_other = 0x80;
  // The third argument is false, so this is a reference and both sides stay at default visibility.
  elf_merge_st_other(input(in::noexport), &h, &s, false, false);
  EXPECT_EQ(s.st_other, 0x80);
  EXPECT_EQ(h.st_other, STV_DEFAULT);
  // The same call as a definition: the symbol becomes hidden first and then passes that on to the
  // entry. Its 0x80 bit survives on the symbol but does not reach the entry.
  elf_merge_st_other(input(in::noexport), &h, &s, true, false);
  EXPECT_EQ(s.st_other, 0x80 | STV_HIDDEN);
  EXPECT_EQ(h.st_other, STV_HIDDEN);
  // A shared object is never no-export.
  s.st_other = 0;
  h.st_other = 0;
  // The flag is set on s1.so on purpose, to show that it has no effect when the input is dynamic.
  input(in::s1)->no_export = 1;
  elf_merge_st_other(input(in::s1), &h, &s, true, true);
  EXPECT_EQ(s.st_other, 0);
  input(in::s1)->no_export = 0;
}

}  // namespace
