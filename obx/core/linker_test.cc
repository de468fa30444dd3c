// The generic link table: the action table cell by cell, the edge cases
// of commons, warnings, indirections, wrapping and constructors, adding an
// object's symbols, and the archive search over a fake archive, all driven
// through a fake target whose symbols the tests make by hand.
#include "obx/link.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "obx/archive/archive.h"
#include "obx/core/format.h"
#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"
#include "obx/core/test-support.h"

namespace link_testing {

// The symbols a fake descriptor reports, hung on its user_data.
struct fake_symtab {
  // Borrowed pointers: the table hands them on through fake_canonicalize_symtab and does not free
  // them.
  std::vector<obx_symbol*> syms;
  // Counts the canonicalize calls that found a table, which lets ReadSymbolsOnce tell a cached
  // symbol array from a second read.
  int reads = 0;
  // Makes fake_symtab_upper_bound return -1, so reading fails before canonicalization is reached.
  bool fail = false;
};

// A fake archive, hung on the archive descriptor's user_data: its members
// by index entry, and the index the archive search reads.
struct fake_archive {
  // Runs parallel to index below: entry i of the index is resolved to members[i], so the two must
  // grow together. A member with two indexed names therefore appears here twice.
  std::vector<obx*> members;  // by index entry; null makes the lookup fail
  // What a walk of the archive finds. Only the archive without an index asks for it, to tell an
  // empty archive from one that has members.
  obx* first = nullptr;
  std::vector<obx_archive_symbol> index;
  // Points into the storage of index, so it has to be refreshed after index grows;
  // LinkArchiveTest::search does that on each call.
  obx_archive_data data{};
};

namespace {

// The bound is in bytes and has room for the null that ends the list: three symbols ask for four
// pointers. A descriptor with no table hung on it still needs the one slot for that null.
int64_t fake_symtab_upper_bound(obx* aobx) {
  auto* t = static_cast<fake_symtab*>(aobx->user_data);
  if (t == nullptr) return static_cast<int64_t>(sizeof(obx_symbol*));
  if (t->fail) return -1;
  return static_cast<int64_t>((t->syms.size() + 1) * sizeof(obx_symbol*));
}

// The count returned leaves out the closing null, which is why the upper bound asks for one slot
// more than there are symbols.
int64_t fake_canonicalize_symtab(obx* aobx, obx_symbol** out) {
  auto* t = static_cast<fake_symtab*>(aobx->user_data);
  if (t == nullptr) {
    out[0] = nullptr;
    return 0;
  }
  ++t->reads;
  for (size_t i = 0; i < t->syms.size(); ++i) out[i] = t->syms[i];
  out[t->syms.size()] = nullptr;
  return static_cast<int64_t>(t->syms.size());
}

// The walk ends after one member, since a non-null previous gives null. That is enough to show
// whether the archive holds anything at all.
obx* fake_next_archived_file(obx* archive, obx* previous) {
  auto* ar = static_cast<fake_archive*>(archive->user_data);
  if (ar == nullptr || previous != nullptr) return nullptr;
  return ar->first;
}

obx* fake_get_elt_at_index(obx* archive, uint64_t index) {
  auto* ar = static_cast<fake_archive*>(archive->user_data);
  if (ar == nullptr || index >= ar->members.size()) return nullptr;
  return ar->members[index];
}

}  // namespace

// The stub vector with the symbols and archive members a test hangs on the
// descriptors.
obx_target fake_link_vector() {
  // Returned by value, so the caller must keep the vector at a fixed address for as long as
  // descriptors point at it. The symbol and archive hooks set here get their data from user_data;
  // the rest comes from the stub.
  obx_target v = obx_testing::stub_vector("fake-link");
  v.object_flags = OBX_HAS_RELOCS | OBX_HAS_SYMBOLS;
  v.openr_next_archived_file = fake_next_archived_file;
  v.get_elt_at_index = fake_get_elt_at_index;
  v.get_symtab_upper_bound = fake_symtab_upper_bound;
  v.canonicalize_symtab = fake_canonicalize_symtab;
  return v;
}

// What the library reported through its error handler, with the %B
// descriptors replaced by their names.
std::vector<std::string> reports;

// Formats by hand because %B is no printf conversion. Given a descriptor named b.o, "%B: x" is
// stored as "b.o: x". Only %B, %s and %d take an argument from the list.
void recording_error_handler(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out;
  for (const char* p = fmt; *p != '\0'; ++p) {
    // A percent sign at the very end is copied as text. Without the second test the step below
    // would land on the terminator and the loop would then run past it.
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == 'B') {
      const obx* aobx = va_arg(ap, const obx*);
      out += aobx != nullptr && aobx->filename != nullptr ? aobx->filename : "?";
    } else if (*p == 's') {
      out += va_arg(ap, const char*);
    } else if (*p == 'd') {
      out += std::to_string(va_arg(ap, int));
    } else {
      // The type of the argument is not known here, so none is taken and the conversion is copied
      // as it stands.
      out += '%';
      out += *p;
    }
  }
  va_end(ap);
  reports.push_back(out);
}

}  // namespace link_testing

namespace {

using link_testing::fake_archive;
using link_testing::fake_symtab;
using link_testing::reports;

// Every callback the table makes, in order, and a way to veto one.
std::vector<std::string> calls;
// Holds the short name a callback passes to record, such as "notice" or "archive". Empty matches
// none of them, so every recorded callback succeeds.
std::string veto;

const char* name_of(const obx* aobx) {
  return aobx != nullptr && aobx->filename != nullptr ? aobx->filename : "-";
}

// The entry is stored before the veto is looked at, so a callback that is made to fail still shows
// up in calls. The result is what the callback returns to the linker.
bool record(const std::string& entry, const char* callback) {
  calls.push_back(entry);
  return veto != callback;
}

// The archive callback may put another descriptor in place of the member.
obx* substitute_for_member = nullptr;

// *subst is left alone unless a test asks for a substitute. The entry names the archive's own
// member even when another descriptor takes its place.
bool cb_add_archive_element(obx_link_info*, obx* member, const char* name, obx** subst) {
  if (substitute_for_member != nullptr) *subst = substitute_for_member;
  return record(std::string("archive ") + name_of(member) + " " + name, "archive");
}
// The descriptor recorded is the one bringing the second definition, not the one that already
// holds the symbol.
bool cb_multiple_definition(obx_link_info*, obx_link_hash_symbol* h, obx* aobx, obx_section*,
                            obx_vma) {
  return record(std::string("multiple_definition ") + h->root.string + " " + name_of(aobx),
                "multiple_definition");
}
// Kind and value describe the newcomer. The kind is printed as its number, which is also its place
// in the list in kind_name: "multiple_common s 5 16" is a common of size 16, and "3 0" comes from
// a definition, which has no size to report.
bool cb_multiple_common(obx_link_info*, obx_link_hash_symbol* h, obx*, obx_link_symbol_kind kind,
                        obx_vma value) {
  return record(std::string("multiple_common ") + h->root.string + " " + std::to_string(kind) +
                    " " + std::to_string(value),
                "multiple_common");
}
bool cb_add_to_set(obx_link_info*, obx_link_hash_symbol* h, obx_reloc_code_real code, obx*,
                   obx_section*, obx_vma) {
  return record(std::string("add_to_set ") + h->root.string + " " + std::to_string(code),
                "add_to_set");
}
bool cb_constructor(obx_link_info*, bool is_constructor, const char* name, obx*, obx_section*,
                    obx_vma) {
  return record(std::string("constructor ") + (is_constructor ? "I " : "D ") + name,
                "constructor");
}
bool cb_warning(obx_link_info*, const char* text, const char* symbol, obx* aobx, obx_section*,
                obx_vma) {
  return record(std::string("warning ") + text + " " + symbol + " " + name_of(aobx), "warning");
}
// This callback and the three reloc ones after it fill their slots in the table but leave no entry
// in calls, so an empty calls says nothing about whether they ran.
bool cb_undefined_symbol(obx_link_info*, const char*, obx*, obx_section*, obx_vma, bool) {
  return true;
}
bool cb_reloc_overflow(obx_link_info*, obx_link_hash_symbol*, const char*, const char*, obx_vma,
                       obx*, obx_section*, obx_vma) {
  return true;
}
bool cb_reloc_dangerous(obx_link_info*, const char*, obx*, obx_section*, obx_vma) {
  return true;
}
bool cb_unattached_reloc(obx_link_info*, const char*, obx*, obx_section*, obx_vma) {
  return true;
}
bool cb_notice(obx_link_info*, obx_link_hash_symbol* h, obx*, obx_section*, obx_vma, uint32_t,
               const char* string) {
  return record(std::string("notice ") + h->root.string + " " + string, "notice");
}
void cb_einfo(const char*, ...) {}

// Designated initializers have to follow the order in which obx_link_callbacks declares its
// fields. The fixture takes a copy, because info needs a table it can point at for the length of
// the test.
constexpr obx_link_callbacks recording_callbacks = {
    .add_archive_element = cb_add_archive_element,
    .multiple_definition = cb_multiple_definition,
    .multiple_common = cb_multiple_common,
    .add_to_set = cb_add_to_set,
    .constructor = cb_constructor,
    .warning = cb_warning,
    .undefined_symbol = cb_undefined_symbol,
    .reloc_overflow = cb_reloc_overflow,
    .reloc_dangerous = cb_reloc_dangerous,
    .unattached_reloc = cb_unattached_reloc,
    .notice = cb_notice,
    .einfo = cb_einfo,
};

std::vector<std::string> assertions;
// Recording the assertion and returning lets the library code go on after it, so a test can check
// both the assertion and the state left behind.
void recording_assert_handler(const char*, const char*, const char* file, int line) {
  assertions.push_back(std::string(file) + ":" + std::to_string(line));
}

// Relies on the enumerators running from 0 in the order of the list. The tests compare kinds by
// these strings, so a change to the enum's order has to be made here too.
const char* kind_name(obx_link_symbol_kind kind) {
  static constexpr const char* names[] = {"new",     "undef",  "undefweak", "def",
                                          "defweak", "common", "indirect",  "warning"};
  return kind < 8 ? names[kind] : "?";
}

// Gives each test two inputs, an output, an empty link table and recording handlers. Tests add
// symbols through add, then look at the table through find, kind_of and undefs and at the
// callbacks through calls. A test that replaces the table must set both table and info.hash.
class LinkTest : public ::testing::Test {
 protected:
  // The recorders are globals and outlive a test, so they are emptied first. vec has to be filled
  // before make uses it, and the output has to exist before the table is created for it. If an
  // ASSERT fails here the test body is skipped, but TearDown still runs.
  void SetUp() override {
    calls.clear();
    reports.clear();
    assertions.clear();
    veto.clear();
    substitute_for_member = nullptr;
    old_error_handler = obx_set_error_handler(link_testing::recording_error_handler);
    old_assert_handler = obx_set_assert_handler(recording_assert_handler);
    vec = link_testing::fake_link_vector();
    a = make("a.o");
    b = make("b.o");
    out = make("out", OBX_DIR_WRITE);
    a_text = obx_make_section_with_flags(a, ".text", SEC_HAS_CONTENTS | SEC_CODE);
    b_data = obx_make_section_with_flags(b, ".data", SEC_HAS_CONTENTS | SEC_DATA);
    ASSERT_NE(a_text, nullptr);
    ASSERT_NE(b_data, nullptr);
    table = _obx_generic_link_hash_table_create(out);
    ASSERT_NE(table, nullptr);
    info.callbacks = &callbacks;
    info.hash = table;
    info.output_obx = out;
  }

  // The null check covers a SetUp that stopped before the table was made. The table goes before
  // the descriptors its symbols refer to, and the old handlers come back last, so a report made
  // during the cleanup still reaches the recorders.
  void TearDown() override {
    if (table != nullptr) _obx_generic_link_hash_table_free(table);
    for (obx* aobx : owned) _obx_delete_obx(aobx);
    obx_set_error_handler(old_error_handler);
    obx_set_assert_handler(old_assert_handler);
  }

  // The fixture takes ownership and deletes the descriptor in TearDown, so tests must not delete
  // it. The check is an EXPECT because the fatal ASSERT macros only work in functions returning
  // void.
  obx* make(const char* name, obx_direction direction = OBX_DIR_READ) {
    obx* aobx = obx_testing::new_fake_obx(&vec, direction, name);
    EXPECT_NE(aobx, nullptr);
    owned.push_back(aobx);
    return aobx;
  }

  // The flags and the section together choose the row of the action table. For an indirection
  // string is the name of the target, for a warning it is the text; otherwise it defaults to the
  // symbol's own name.
  bool add(obx* aobx, const char* name, uint32_t flags, obx_section* sec, obx_vma value,
           const char* string = nullptr, bool collect = false, bool copy = false) {
    return _obx_generic_link_add_one_symbol(&info, aobx, name, flags, sec, value,
                                            string != nullptr ? string : name, copy, collect,
                                            nullptr);
  }

  // Does not create an entry, so null means the name was never entered. With follow the lookup
  // goes through indirect and warning entries to the symbol behind them.
  obx_link_hash_symbol* find(const char* name, bool follow = false) {
    return obx_link_hash_lookup(table, name, false, false, follow);
  }

  // Keeps "absent" apart from "new": the first has no entry in the table, the second has one that
  // nothing has defined or referred to yet.
  std::string kind_of(const char* name, bool follow = false) {
    obx_link_hash_symbol* h = find(name, follow);
    return h != nullptr ? kind_name(h->kind) : "absent";
  }

  // The symbols on the undefined list, in order.
  std::vector<std::string> undefs() {
    std::vector<std::string> names;
    // A symbol whose undef_next points at itself is only marked as referenced and ends the walk.
    // The limit of 100 keeps a list that has become a loop from hanging the test.
    for (obx_link_hash_symbol* h = table->undefs; h != nullptr && names.size() < 100;
         h = h->undef_next == h ? nullptr : h->undef_next)
      names.emplace_back(h->root.string);
    return names;
  }

  // The name is stored as a pointer, so it has to outlive the symbol; the tests pass literals. The
  // descriptor's target makes the symbol, and nothing enters the link table until the symbol is
  // read from a fake_symtab.
  obx_symbol* symbol(obx* aobx, const char* name, uint32_t flags, obx_section* sec,
                     obx_vma value = 0) {
    obx_symbol* sym = aobx->target->make_empty_symbol(aobx);
    sym->name = name;
    sym->flags = flags;
    sym->section = sec;
    sym->value = value;
    return sym;
  }

  // The descriptors are made with the address of this member, so changing it in a test, as
  // WrappedSymbols does with the leading character, affects them all.
  obx_target vec{};
  obx* a = nullptr;
  obx* b = nullptr;
  obx* out = nullptr;
  obx_section* a_text = nullptr;
  obx_section* b_data = nullptr;
  obx_link_hash_table* table = nullptr;
  // A copy for this test alone, which info.callbacks points at.
  obx_link_callbacks callbacks = recording_callbacks;
  obx_link_info info{};
  std::vector<obx*> owned;
  obx_error_handler_type old_error_handler = nullptr;
  obx_assert_handler_type old_assert_handler = nullptr;
};

TEST_F(LinkTest, NewTableIsEmptyAndGeneric) {
  EXPECT_EQ(table->undefs, nullptr);
  EXPECT_EQ(table->undefs_tail, nullptr);
  EXPECT_EQ(table->kind, obx_generic_link_hash_table);
  EXPECT_EQ(table->table.entsize, sizeof(obx_generic_link_hash_symbol));
  obx_link_hash_symbol* h = obx_link_hash_lookup(table, "x", true, false, false);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, obx_link_hash_new);
  EXPECT_EQ(h->undef_next, nullptr);
  EXPECT_EQ(h->link, nullptr);
  // The cast depends on the table allocating entries of the larger generic type, which the entsize
  // check above establishes.
  auto* g = reinterpret_cast<obx_generic_link_hash_symbol*>(h);
  EXPECT_EQ(g->written, 0u);
  EXPECT_EQ(g->sym, nullptr);
}

// Each cell of the action table: the symbol "s" is first brought into the
// column's kind by a.o, then b.o adds it as the row says. What the callbacks
// heard and the kinds of "s", unfollowed and followed, tell which action ran.
enum class row { undef, undefweak, def, defweak, common, indirect, warning, set };

struct cell {
  row r;
  obx_link_symbol_kind column;
  // The callback entries joined with "; ", or empty when the action must be silent.
  const char* heard;
  const char* kind;
  const char* followed;
};

TEST_F(LinkTest, ActionTableCellByCell) {
  using K = obx_link_symbol_kind;
  // The one- and two-letter names keep each cell on one line; their order is that of the columns,
  // not of the rows.
  constexpr K N = obx_link_hash_new, U = obx_link_hash_undefined, UW = obx_link_hash_undefweak,
              D = obx_link_hash_defined, DW = obx_link_hash_defweak, C = obx_link_hash_common,
              I = obx_link_hash_indirect, W = obx_link_hash_warning;
  // Two groups of cells are easy to misread. An indirect column points at "t", so a followed
  // lookup gives the kind of "t", not of "s". A new warning is given at once on an undefined or
  // common symbol, which then stays unwrapped, whereas a definition nobody has referred to is
  // wrapped and the text kept for later; when it is given at once it names a.o, the earlier owner.
  const cell cells[] = {
      {row::undef, N, "", "undef", "undef"},
      {row::undef, U, "", "undef", "undef"},
      {row::undef, UW, "", "undef", "undef"},
      {row::undef, D, "", "def", "def"},
      {row::undef, DW, "", "defweak", "defweak"},
      {row::undef, C, "", "common", "common"},
      {row::undef, I, "", "indirect", "undef"},
      {row::undef, W, "warning warn! s b.o", "warning", "undef"},

      {row::undefweak, N, "", "undefweak", "undefweak"},
      {row::undefweak, U, "", "undef", "undef"},
      {row::undefweak, UW, "", "undefweak", "undefweak"},
      {row::undefweak, D, "", "def", "def"},
      {row::undefweak, DW, "", "defweak", "defweak"},
      {row::undefweak, C, "", "common", "common"},
      {row::undefweak, I, "", "indirect", "undef"},
      {row::undefweak, W, "warning warn! s b.o", "warning", "undefweak"},

      {row::def, N, "", "def", "def"},
      {row::def, U, "", "def", "def"},
      {row::def, UW, "", "def", "def"},
      {row::def, D, "multiple_definition s b.o", "def", "def"},
      {row::def, DW, "", "def", "def"},
      {row::def, C, "multiple_common s 3 0", "def", "def"},
      {row::def, I, "multiple_definition s b.o", "indirect", "undef"},
      {row::def, W, "", "warning", "def"},

      {row::defweak, N, "", "defweak", "defweak"},
      {row::defweak, U, "", "defweak", "defweak"},
      {row::defweak, UW, "", "defweak", "defweak"},
      {row::defweak, D, "", "def", "def"},
      {row::defweak, DW, "", "defweak", "defweak"},
      {row::defweak, C, "", "common", "common"},
      {row::defweak, I, "", "indirect", "undef"},
      {row::defweak, W, "", "warning", "defweak"},

      {row::common, N, "", "common", "common"},
      {row::common, U, "", "common", "common"},
      {row::common, UW, "", "common", "common"},
      {row::common, D, "multiple_common s 5 16", "def", "def"},
      {row::common, DW, "", "common", "common"},
      {row::common, C, "multiple_common s 5 16", "common", "common"},
      {row::common, I, "", "indirect", "common"},
      {row::common, W, "warning warn! s b.o", "warning", "common"},

      {row::indirect, N, "", "indirect", "undef"},
      {row::indirect, U, "", "indirect", "undef"},
      {row::indirect, UW, "", "indirect", "undef"},
      {row::indirect, D, "multiple_definition s b.o", "def", "def"},
      {row::indirect, DW, "", "indirect", "undef"},
      {row::indirect, C, "multiple_common s 6 0", "indirect", "undef"},
      {row::indirect, I, "multiple_definition s b.o", "indirect", "undef"},
      {row::indirect, W, "", "warning", "undef"},

      {row::warning, N, "", "warning", "new"},
      {row::warning, U, "warning careful s a.o", "undef", "undef"},
      {row::warning, UW, "warning careful s a.o", "undefweak", "undefweak"},
      {row::warning, D, "", "warning", "def"},
      {row::warning, DW, "", "warning", "defweak"},
      {row::warning, C, "warning careful s a.o", "common", "common"},
      {row::warning, I, "", "warning", "undef"},
      {row::warning, W, "", "warning", "new"},

      {row::set, N, "add_to_set s 532", "new", "new"},
      {row::set, U, "add_to_set s 532", "undef", "undef"},
      {row::set, UW, "add_to_set s 532", "undefweak", "undefweak"},
      {row::set, D, "add_to_set s 532", "def", "def"},
      {row::set, DW, "add_to_set s 532", "defweak", "defweak"},
      {row::set, C, "add_to_set s 532", "common", "common"},
      {row::set, I, "add_to_set t 532", "indirect", "undef"},
      {row::set, W, "add_to_set s 532", "warning", "new"},
  };
  // Eight rows by eight columns. This catches a dropped cell, but not one written twice in place
  // of another.
  static_assert(std::size(cells) == 64);

  for (const cell& c : cells) {
    // The row is printed as its number, counting from 0: "4 on def" is the common row on the
    // defined column.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.r)) + " on " + kind_name(c.column));
    // A fresh table for each cell, since "s" would otherwise carry over the kind the last cell
    // left it in.
    _obx_generic_link_hash_table_free(table);
    table = _obx_generic_link_hash_table_create(out);
    ASSERT_NE(table, nullptr);
    // add goes through info.hash while find and undefs use table, so both must name the new table.
    info.hash = table;

    // Brings "s" into the column's kind. The same section gives different kinds with different
    // flags: the undefined section makes a weak reference only with SYM_WEAK. For the common
    // section the value is the size, here 8.
    switch (c.column) {
      case obx_link_hash_new:
        ASSERT_NE(obx_link_hash_lookup(table, "s", true, false, false), nullptr);
        break;
      case obx_link_hash_undefined:
        ASSERT_TRUE(add(a, "s", 0, obx_und_section_ptr, 0));
        break;
      case obx_link_hash_undefweak:
        ASSERT_TRUE(add(a, "s", SYM_WEAK, obx_und_section_ptr, 0));
        break;
      case obx_link_hash_defined:
        ASSERT_TRUE(add(a, "s", SYM_GLOBAL, a_text, 0x10));
        break;
      case obx_link_hash_defweak:
        ASSERT_TRUE(add(a, "s", SYM_WEAK, a_text, 0x10));
        break;
      case obx_link_hash_common:
        ASSERT_TRUE(add(a, "s", SYM_GLOBAL, obx_com_section_ptr, 8));
        break;
      case obx_link_hash_indirect:
        ASSERT_TRUE(add(a, "s", SYM_INDIRECT, obx_ind_section_ptr, 0, "t"));
        break;
      case obx_link_hash_warning:
        ASSERT_TRUE(add(a, "s", SYM_WARNING, a_text, 0, "warn!"));
        break;
    }
    // Guards the setup: if the first addition did not give the column's kind, the cell would be
    // testing some other action.
    ASSERT_EQ(kind_of("s"), kind_name(c.column));
    // Drops what the setup itself caused, so that only the row's own callbacks are compared.
    calls.clear();

    bool ok = false;
    switch (c.r) {
      case row::undef:
        ok = add(b, "s", 0, obx_und_section_ptr, 0);
        break;
      case row::undefweak:
        ok = add(b, "s", SYM_WEAK, obx_und_section_ptr, 0);
        break;
      case row::def:
        ok = add(b, "s", SYM_GLOBAL, b_data, 0x20);
        break;
      case row::defweak:
        ok = add(b, "s", SYM_WEAK, b_data, 0x20);
        break;
      case row::common:
        // Larger than the 8 of the common column, so the newcomer's size in the callback, 16,
        // cannot be mistaken for the old one.
        ok = add(b, "s", SYM_GLOBAL, obx_com_section_ptr, 16);
        break;
      case row::indirect:
        // The target differs from the "t" of the column, which makes indirect on indirect a clash.
        // With the same target it would be silent, as IndirectPushesAnEarlierReferenceToItsTarget
        // shows.
        ok = add(b, "s", SYM_INDIRECT, obx_ind_section_ptr, 0, "u");
        break;
      case row::warning:
        ok = add(b, "s", SYM_WARNING, b_data, 0, "careful");
        break;
      case row::set:
        ok = add(b, "s", SYM_CONSTRUCTOR, b_data, 0x20);
        break;
    }
    EXPECT_TRUE(ok);
    std::string heard;
    // Joins all the entries, so a second, unexpected callback makes the comparison fail too.
    for (const std::string& call : calls) heard += (heard.empty() ? "" : "; ") + call;
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(kind_of("s"), c.kind);
    EXPECT_EQ(kind_of("s", true), c.followed);
  }
}

TEST_F(LinkTest, ReferenceThenDefinitionStaysListedUntilPruned) {
  ASSERT_TRUE(add(a, "f", 0, obx_und_section_ptr, 0));
  EXPECT_EQ(kind_of("f"), "undef");
  EXPECT_EQ(find("f")->undef_owner, a);
  EXPECT_EQ(undefs(), (std::vector<std::string>{"f"}));
  ASSERT_TRUE(add(b, "f", SYM_GLOBAL, b_data, 0x44));
  obx_link_hash_symbol* f = find("f");
  EXPECT_EQ(kind_of("f"), "def");
  EXPECT_EQ(f->def_section, b_data);
  EXPECT_EQ(f->def_value, 0x44u);
  // Being on the list does not mean being undefined. A definition leaves the symbol where it is,
  // so code that walks the list has to check the kind of each entry.
  EXPECT_EQ(undefs(), (std::vector<std::string>{"f"}));
  // A weak definition after the strong one changes nothing.
  ASSERT_TRUE(add(a, "f", SYM_WEAK, a_text, 0x99));
  EXPECT_EQ(f->def_section, b_data);
  EXPECT_EQ(f->def_value, 0x44u);
  EXPECT_TRUE(calls.empty());
}

// Shows the second use of undef_next. Null means never referenced; a pointer to the symbol itself
// marks a reference without listing it; other values link the undefined list. The warning action
// uses the mark to decide between warning now and keeping the text.
TEST_F(LinkTest, ReferencesToDefinitionsAreMarked) {
  ASSERT_TRUE(add(a, "f", SYM_GLOBAL, a_text, 0));
  EXPECT_EQ(find("f")->undef_next, nullptr);
  ASSERT_TRUE(add(b, "f", 0, obx_und_section_ptr, 0));
  // Referenced, but not put on the undefined list.
  EXPECT_EQ(find("f")->undef_next, find("f"));
  EXPECT_EQ(table->undefs, nullptr);
  // A warning for a referenced definition is given at once.
  ASSERT_TRUE(add(b, "f", SYM_WARNING, b_data, 0, "deprecated"));
  // The warning names a.o, which holds the definition, although b.o added the warning.
  EXPECT_EQ(calls, (std::vector<std::string>{"warning deprecated f a.o"}));
  // Since the text has already been given, no warning entry is put in front of the definition.
  EXPECT_EQ(kind_of("f"), "def");
}

TEST_F(LinkTest, CommonSizesAndAlignment) {
  // A second size of 0 means no second addition. The expected power is the smallest whose power of
  // two covers the size, but at most 4: size 3 gives 2, as 4 covers it, and size 24 would need 5
  // but gets 4. In the second row the callback hears the newcomer's 4 though 16 is kept.
  struct {
    obx_vma first, second, size;
    uint32_t power;
    const char* heard;
  } rows[] = {
      {4, 16, 16, 4, "multiple_common c 5 16"},
      {16, 4, 16, 4, "multiple_common c 5 4"},
      {24, 0, 24, 4, ""},
      {3, 0, 3, 2, ""},
      {1, 0, 1, 0, ""},
      {0, 0, 0, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.first) + " then " + std::to_string(r.second));
    _obx_generic_link_hash_table_free(table);
    table = _obx_generic_link_hash_table_create(out);
    info.hash = table;
    calls.clear();
    ASSERT_TRUE(add(a, "c", SYM_GLOBAL, obx_com_section_ptr, r.first));
    if (r.second != 0) ASSERT_TRUE(add(b, "c", SYM_GLOBAL, obx_com_section_ptr, r.second));
    obx_link_hash_symbol* c = find("c");
    ASSERT_EQ(c->kind, obx_link_hash_common);
    EXPECT_EQ(c->common_size, r.size);
    EXPECT_EQ(c->common_info->alignment_power, r.power);
    EXPECT_EQ(calls.empty() ? "" : calls[0], r.heard);
    // A common goes on the undefined list even with no reference to it, because the archive search
    // works from that list and may find a larger common or a real definition.
    EXPECT_EQ(undefs(), (std::vector<std::string>{"c"}));
  }
}

TEST_F(LinkTest, CommonSectionChoice) {
  // The standard common section: a "COMMON" section of the input.
  ASSERT_TRUE(add(a, "c1", SYM_GLOBAL, obx_com_section_ptr, 4));
  obx_section* common = find("c1")->common_info->section;
  ASSERT_NE(common, nullptr);
  EXPECT_STREQ(common->name, "COMMON");
  EXPECT_EQ(common->owner, a);
  // The section made for the common must take space in memory. The flag is added only to sections
  // the linker creates here; the existing .scommon below does not get it.
  EXPECT_NE(common->flags & SEC_ALLOC, 0u);

  // A small-common section of the input itself is used as it is.
  obx_section* scommon = obx_make_section_with_flags(a, ".scommon", SEC_IS_COMMON);
  ASSERT_TRUE(add(a, "c2", SYM_GLOBAL, scommon, 4));
  EXPECT_EQ(find("c2")->common_info->section, scommon);
  EXPECT_EQ(scommon->flags & SEC_ALLOC, 0u);

  // One of another descriptor is matched by name in the input.
  ASSERT_TRUE(add(b, "c3", SYM_GLOBAL, scommon, 4));
  obx_section* mine = find("c3")->common_info->section;
  EXPECT_EQ(mine->owner, b);
  EXPECT_STREQ(mine->name, ".scommon");
  EXPECT_NE(mine->flags & SEC_ALLOC, 0u);

  // A larger common chooses the section again.
  ASSERT_TRUE(add(b, "c2", SYM_GLOBAL, obx_com_section_ptr, 64));
  // 64 is more than the 4 that a.o asked for, so the symbol leaves a's .scommon and follows the
  // input with the larger size.
  EXPECT_EQ(find("c2")->common_info->section->owner, b);
  EXPECT_STREQ(find("c2")->common_info->section->name, "COMMON");
}

TEST_F(LinkTest, WarningIsGivenOnceThenTheRealSymbolIsUsed) {
  ASSERT_TRUE(add(a, "old_api", SYM_WARNING, a_text, 0, "old_api is obsolete"));
  EXPECT_EQ(kind_of("old_api"), "warning");
  ASSERT_TRUE(add(b, "old_api", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(add(b, "old_api", 0, obx_und_section_ptr, 0));
  // One entry for two references. The first one clears the warning text, which the null check
  // further down confirms, and that keeps the second silent.
  EXPECT_EQ(calls, (std::vector<std::string>{"warning old_api is obsolete old_api b.o"}));
  obx_link_hash_symbol* real = find("old_api", true);
  EXPECT_EQ(real->kind, obx_link_hash_undefined);
  EXPECT_EQ(real->undef_owner, b);
  EXPECT_EQ(find("old_api")->warning, nullptr);
  // The definition goes to the real symbol behind the warning.
  ASSERT_TRUE(add(a, "old_api", SYM_GLOBAL, a_text, 8));
  EXPECT_EQ(real->kind, obx_link_hash_defined);
  // The warning entry stays in the table for good, so code that needs the definition has to look
  // the name up with follow set.
  EXPECT_EQ(kind_of("old_api"), "warning");
}

TEST_F(LinkTest, WarningTextIsCopiedWhenAsked) {
  char text[] = "volatile text";
  ASSERT_TRUE(add(a, "w", SYM_WARNING, a_text, 0, text, false, true));
  // Leaves the terminator in place, so if the table had kept the pointer the comparison would read
  // a clean row of x's and fail.
  std::memset(text, 'x', sizeof text - 1);
  EXPECT_STREQ(find("w")->warning, "volatile text");
  // The name was copied too.
  EXPECT_STREQ(find("w")->root.string, "w");
}

TEST_F(LinkTest, WrappedSymbols) {
  obx_hash_table wrap;
  // Serves as a set: only the presence of "malloc" matters, so plain hash entries are enough.
  ASSERT_TRUE(obx_hash_table_init(&wrap, obx_hash_newfunc, sizeof(obx_hash_entry)));
  ASSERT_NE(obx_hash_lookup(&wrap, "malloc", true, false), nullptr);
  info.wrap_hash = &wrap;

  // Only undefined references are renamed. A reference to malloc becomes __wrap_malloc and one to
  // __real_malloc becomes malloc, while the definition added from b.o keeps its name. That lets
  // __wrap_malloc call the real function.
  ASSERT_TRUE(add(a, "malloc", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(add(a, "__real_malloc", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(add(b, "malloc", SYM_GLOBAL, b_data, 0));
  EXPECT_EQ(kind_of("__wrap_malloc"), "undef");
  EXPECT_EQ(kind_of("malloc"), "def");
  EXPECT_EQ(kind_of("__real_malloc"), "absent");
  EXPECT_EQ(undefs(), (std::vector<std::string>{"__wrap_malloc", "malloc"}));

  // The target's leading character and the wrap character are kept in
  // front.
  vec.symbol_leading_char = '_';
  info.wrap_char = '.';
  // The leading '_' is set aside, the remaining "malloc" is found in the wrap table, and the '_'
  // is put back before "__wrap_malloc", which makes three underscores.
  EXPECT_STREQ(obx_wrapped_link_hash_lookup(a, &info, "_malloc", true, false, false)->root.string,
               "___wrap_malloc");
  EXPECT_STREQ(obx_wrapped_link_hash_lookup(a, &info, ".malloc", true, false, false)->root.string,
               ".__wrap_malloc");
  // Only one prefix character is set aside. After the '_' comes ".__real_malloc", which does not
  // begin with __real_, so the name is left as it is.
  EXPECT_STREQ(
      obx_wrapped_link_hash_lookup(a, &info, "_.__real_malloc", true, false, false)->root.string,
      "_.__real_malloc");
  // Setting the first '_' aside leaves "__real_malloc"; dropping "__real_" and putting the '_'
  // back gives "_malloc".
  EXPECT_STREQ(
      obx_wrapped_link_hash_lookup(a, &info, "___real_malloc", true, false, false)->root.string,
      "_malloc");
  EXPECT_STREQ(obx_wrapped_link_hash_lookup(a, &info, "free", true, false, false)->root.string,
               "free");
  // Not created, not found.
  EXPECT_EQ(obx_wrapped_link_hash_lookup(a, &info, "_calloc", false, false, false), nullptr);
  // An empty name has no first character to skip.
  vec.symbol_leading_char = 0;
  info.wrap_char = 0;
  // With both prefix characters 0, the terminator of an empty name equals them. Skipping it as a
  // prefix would read past the end of the string.
  EXPECT_NE(obx_wrapped_link_hash_lookup(a, &info, "", true, false, false), nullptr);
  obx_hash_table_free(&wrap);
}

TEST_F(LinkTest, IndirectionLoopsAreRefused) {
  const struct {
    const char* name;
    // Added in order, and only the last one closes the loop: for "three", a to b and b to c are
    // accepted and c to a is refused.
    std::vector<std::pair<const char*, const char*>> links;
    std::string report;
  } cases[] = {
      {"two", {{"a", "b"}, {"b", "a"}}, "b.o: indirect symbol `b' to `a' is a loop"},
      {"three", {{"a", "b"}, {"b", "c"}, {"c", "a"}}, "b.o: indirect symbol `c' to `a' is a loop"},
      {"self", {{"a", "a"}}, "b.o: indirect symbol `a' to `a' is a loop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _obx_generic_link_hash_table_free(table);
    table = _obx_generic_link_hash_table_create(out);
    info.hash = table;
    reports.clear();
    // Adds all links but the last. For "self" there is just one, so the body does not run.
    for (size_t i = 0; i + 1 < c.links.size(); ++i)
      ASSERT_TRUE(add(b, c.links[i].first, SYM_INDIRECT, obx_ind_section_ptr, 0,
                      c.links[i].second));
    // Cleared so that the error checked below can only come from the refused link.
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(add(b, c.links.back().first, SYM_INDIRECT, obx_ind_section_ptr, 0,
                     c.links.back().second));
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
    EXPECT_EQ(reports, (std::vector<std::string>{c.report}));
    // Lookups that follow the links still end.
    EXPECT_NE(find("a", true), nullptr);
  }
}

TEST_F(LinkTest, IndirectPushesAnEarlierReferenceToItsTarget) {
  ASSERT_TRUE(add(a, "alias", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(add(b, "alias", SYM_INDIRECT, obx_ind_section_ptr, 0, "real"));
  EXPECT_EQ(kind_of("alias"), "indirect");
  obx_link_hash_symbol* real = find("real");
  EXPECT_EQ(real->kind, obx_link_hash_undefined);
  // The reference passed on to "real" belongs to b.o, which made the indirection, and not to a.o,
  // which first referred to the alias.
  EXPECT_EQ(real->undef_owner, b);
  EXPECT_EQ(find("alias")->link, real);
  // "alias" keeps its place although it is now indirect; "real" is appended behind it, where a
  // walk already under way can still reach it.
  EXPECT_EQ(undefs(), (std::vector<std::string>{"alias", "real"}));
  // The same indirection again is no multiple definition.
  ASSERT_TRUE(add(a, "alias", SYM_INDIRECT, obx_ind_section_ptr, 0, "real"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(LinkTest, ConstructorNamesWhenCollecting) {
  const struct {
    const char* name;
    bool collect;
    const char* heard;
  } rows[] = {
      {"_GLOBAL_$I$foo", true, "constructor I _GLOBAL_$I$foo"},
      {"__GLOBAL_.D.bar", true, "constructor D __GLOBAL_.D.bar"},
      {"___GLOBAL_$I$x", true, "constructor I ___GLOBAL_$I$x"},
      {"___GLOBAL___I_x", true, ""},
      {"_GLOBAL_$I$foo2", false, ""},
      {"_GLOBAL_$I.baz", true, ""},
      {"_GLOBAL_$X$baz", true, ""},
      {"GLOBAL_$I$baz", true, ""},
      {"_GLOBAL_", true, ""},
      {"_GLOBAL_$", true, ""},
      {"_GLOBAL_$I", true, ""},
      {"_", true, ""},
  };
  // The rows share one table, so their names must differ; a repeated name would bring in a
  // multiple_definition entry. That is why the row without collecting uses foo2.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    calls.clear();
    // Names in heap blocks of their own size, so a read past the end shows.
    std::vector<char> name(r.name, r.name + std::strlen(r.name) + 1);
    auto* exact = new char[name.size()];
    std::memcpy(exact, name.data(), name.size());
    // The copy flag is needed because the block holding the name is deleted right after, while the
    // entry stays in the table.
    ASSERT_TRUE(add(a, exact, SYM_GLOBAL, a_text, 4, nullptr, r.collect, true));
    delete[] exact;
    EXPECT_EQ(calls.empty() ? "" : calls[0], r.heard);
  }
}

TEST_F(LinkTest, ConstructorAfterWeakDefinitionFails) {
  ASSERT_TRUE(add(a, "_GLOBAL_$I$init", SYM_WEAK, a_text, 0, nullptr, true));
  EXPECT_EQ(calls, (std::vector<std::string>{"constructor I _GLOBAL_$I$init"}));
  calls.clear();
  obx_set_error(obx_error_no_error);
  // The weak definition has already been handed to the constructor callback and that cannot be
  // taken back, so a strong one replacing it is refused rather than reported as a second
  // constructor.
  EXPECT_FALSE(add(b, "_GLOBAL_$I$init", SYM_GLOBAL, b_data, 0, nullptr, true));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("b.o: constructor or destructor `_GLOBAL_$I$init'"),
            std::string::npos);
  EXPECT_TRUE(calls.empty());
  // Without collecting, the definition simply replaces the weak one.
  ASSERT_TRUE(add(a, "_GLOBAL_$D$fini", SYM_WEAK, a_text, 0));
  EXPECT_TRUE(add(b, "_GLOBAL_$D$fini", SYM_GLOBAL, b_data, 0));
  EXPECT_EQ(kind_of("_GLOBAL_$D$fini"), "def");
}

TEST_F(LinkTest, NoticeCallbacks) {
  obx_hash_table notice;
  ASSERT_TRUE(obx_hash_table_init(&notice, obx_hash_newfunc, sizeof(obx_hash_entry)));
  ASSERT_NE(obx_hash_lookup(&notice, "watched", true, false), nullptr);
  info.notice_hash = &notice;
  ASSERT_TRUE(add(a, "watched", SYM_GLOBAL, a_text, 0));
  ASSERT_TRUE(add(a, "other", SYM_GLOBAL, a_text, 0));
  // The first "watched" is the entry's name, the second the string argument, which add filled with
  // the name. "other" is not in the notice table and stays silent.
  EXPECT_EQ(calls, (std::vector<std::string>{"notice watched watched"}));

  calls.clear();
  info.notice_hash = nullptr;
  info.notice_all = 1;
  ASSERT_TRUE(add(a, "other2", 0, obx_und_section_ptr, 0));
  EXPECT_EQ(calls, (std::vector<std::string>{"notice other2 other2"}));

  // A veto stops the addition before anything changes.
  veto = "notice";
  EXPECT_FALSE(add(a, "vetoed", SYM_GLOBAL, a_text, 0));
  // The entry itself was made by the lookup that comes before the callback, so it exists but is
  // still new.
  EXPECT_EQ(kind_of("vetoed"), "new");
  obx_hash_table_free(&notice);
}

TEST_F(LinkTest, CallbackVetoFailsTheAddition) {
  ASSERT_TRUE(add(a, "d", SYM_GLOBAL, a_text, 0));
  veto = "multiple_definition";
  EXPECT_FALSE(add(b, "d", SYM_GLOBAL, b_data, 0));
  veto = "multiple_common";
  // Passes with the veto already set, since the first common of a name makes no callback.
  ASSERT_TRUE(add(a, "c", SYM_GLOBAL, obx_com_section_ptr, 4));
  EXPECT_FALSE(add(b, "c", SYM_GLOBAL, obx_com_section_ptr, 8));
  // The size would have grown to 8; the callback is asked before the entry is changed.
  EXPECT_EQ(find("c")->common_size, 4u);
}

TEST_F(LinkTest, GivenSymbolPointer) {
  obx_link_hash_symbol* h = obx_link_hash_lookup(table, "given", true, false, false);
  // The argument works both ways: a non-null value names the entry to use, and on return it holds
  // the entry that was used.
  obx_link_hash_symbol* hp = h;
  // The name is ignored when a symbol is given.
  ASSERT_TRUE(_obx_generic_link_add_one_symbol(&info, a, "elsewhere", SYM_GLOBAL, a_text, 1,
                                               "elsewhere", false, false, &hp));
  EXPECT_EQ(hp, h);
  EXPECT_EQ(h->kind, obx_link_hash_defined);
  EXPECT_EQ(find("elsewhere"), nullptr);
  // Without one, the entry made is handed back.
  obx_link_hash_symbol* made = nullptr;
  ASSERT_TRUE(_obx_generic_link_add_one_symbol(&info, a, "made", 0, obx_und_section_ptr, 0,
                                               "made", false, false, &made));
  EXPECT_EQ(made, find("made"));
}

TEST_F(LinkTest, MissingSectionIsAnAssertion) {
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(_obx_generic_link_add_one_symbol(&info, a, "x", SYM_GLOBAL, nullptr, 0, "x", false,
                                                false, nullptr));
  EXPECT_EQ(assertions, (std::vector<std::string>{"/amiga/Morlane/tarvik/repo/obx/linker:1589"}));
  // The section is checked before the lookup, so a refused call does not leave an empty entry
  // behind.
  EXPECT_EQ(find("x"), nullptr);
}

TEST_F(LinkTest, UndefinedListMaintenance) {
  obx_link_hash_symbol* x = obx_link_hash_lookup(table, "x", true, false, false);
  obx_link_hash_symbol* y = obx_link_hash_lookup(table, "y", true, false, false);
  obx_link_hash_symbol* z = obx_link_hash_lookup(table, "z", true, false, false);
  // The kinds are set by hand because the list functions are called directly here, without the
  // action table that normally sets them.
  x->kind = obx_link_hash_undefined;
  y->kind = obx_link_hash_undefweak;
  z->kind = obx_link_hash_undefined;
  obx_link_add_undef(table, x);
  obx_link_add_undef(table, y);
  obx_link_add_undef(table, z);
  EXPECT_EQ(undefs(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(assertions.empty());

  // Adding a listed symbol again would make the list a loop.
  obx_link_add_undef(table, x);
  EXPECT_EQ(assertions, (std::vector<std::string>{"/amiga/Morlane/tarvik/repo/obx/linker:642"}));
  // The refused call leaves the list as it was, with z still last and nothing linked behind it.
  EXPECT_EQ(table->undefs_tail, z);
  EXPECT_EQ(z->undef_next, nullptr);

  z->kind = obx_link_hash_new;
  obx_link_repair_undef_list(table);
  // Only plain undefined symbols stay: y is weak and z has become new, so both go.
  EXPECT_EQ(undefs(), (std::vector<std::string>{"x"}));
  // The tail has to move back from z to x, or the next symbol added would be linked behind an
  // entry that is no longer on the list.
  EXPECT_EQ(table->undefs_tail, x);
  // A dropped symbol gets a null link again, which is what marks it as unlisted and lets it be
  // added later.
  EXPECT_EQ(y->undef_next, nullptr);
  EXPECT_EQ(z->undef_next, nullptr);

  x->kind = obx_link_hash_undefweak;
  obx_link_repair_undef_list(table);
  EXPECT_EQ(table->undefs, nullptr);
  EXPECT_EQ(table->undefs_tail, nullptr);
}

// Returning false ends the traversal. The third entry still gets stored, because the size is
// compared after the push.
bool collect_names(obx_link_hash_symbol* h, void* data) {
  auto* seen = static_cast<std::vector<std::string>*>(data);
  seen->push_back(std::string(h->root.string) + ":" + kind_name(h->kind));
  return seen->size() < 3;
}

TEST_F(LinkTest, TraverseReplacesWarningsAndStops) {
  ASSERT_TRUE(add(a, "w", SYM_WARNING, a_text, 0, "text"));
  std::vector<std::string> seen;
  obx_link_hash_traverse(table, collect_names, &seen);
  // The entry for "w" is a warning, but the callback is given the symbol behind it, which is still
  // new.
  EXPECT_EQ(seen, (std::vector<std::string>{"w:new"}));
  EXPECT_EQ(table->table.frozen, 0u);

  for (const char* n : {"p", "q", "r", "s"}) ASSERT_TRUE(add(a, n, SYM_GLOBAL, a_text, 0));
  seen.clear();
  obx_link_hash_traverse(table, collect_names, &seen);
  EXPECT_EQ(seen.size(), 3u);
  // The count must return to 0 when the callback stops the walk early as well, or the table would
  // stay frozen.
  EXPECT_EQ(table->table.frozen, 0u);
}

TEST_F(LinkTest, OwnerOfEachKind) {
  ASSERT_TRUE(add(a, "u", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(add(b, "uw", SYM_WEAK, obx_und_section_ptr, 0));
  ASSERT_TRUE(add(b, "d", SYM_GLOBAL, b_data, 0));
  ASSERT_TRUE(add(a, "dw", SYM_WEAK, a_text, 0));
  ASSERT_TRUE(add(b, "c", SYM_GLOBAL, obx_com_section_ptr, 4));
  ASSERT_TRUE(add(a, "i", SYM_INDIRECT, obx_ind_section_ptr, 0, "d"));
  // "d" is defined and has not been referred to, so the warning is wrapped around it instead of
  // being given at once.
  ASSERT_TRUE(add(a, "d", SYM_WARNING, a_text, 0, "text"));
  EXPECT_EQ(hash_entry_obx(find("u")), a);
  EXPECT_EQ(hash_entry_obx(find("uw")), b);
  EXPECT_EQ(hash_entry_obx(find("dw")), a);
  EXPECT_EQ(hash_entry_obx(find("c")), b);
  // An indirection has no owner of its own, and unlike a warning it is not followed, even though
  // its target "d" belongs to b.
  EXPECT_EQ(hash_entry_obx(find("i")), nullptr);
  // The warning entry is followed to the definition.
  EXPECT_EQ(find("d")->kind, obx_link_hash_warning);
  EXPECT_EQ(hash_entry_obx(find("d")), b);
  EXPECT_EQ(hash_entry_obx(obx_link_hash_lookup(table, "n", true, false, false)), nullptr);
}

TEST_F(LinkTest, JustSymbols) {
  a_text->vma = 0x1000;
  _obx_generic_link_just_syms(a_text, &info);
  EXPECT_EQ(a_text->info_kind, 4u);
  // The section counts as already placed: it sits in the absolute section at an offset equal to
  // its own address, so its symbols keep their addresses and its contents are not laid out again.
  EXPECT_EQ(a_text->output_section, obx_abs_section_ptr);
  EXPECT_EQ(a_text->output_offset, 0x1000u);
}

TEST_F(LinkTest, ReadSymbolsOnce) {
  fake_symtab t;
  t.syms = {symbol(a, "x", SYM_GLOBAL, a_text)};
  a->user_data = &t;
  ASSERT_TRUE(obx_generic_link_read_symbols(a));
  ASSERT_TRUE(obx_generic_link_read_symbols(a));
  // The second call finds output_symbols set and does not go back to the target.
  EXPECT_EQ(t.reads, 1);
  EXPECT_EQ(a->symbol_count, 1u);
  EXPECT_EQ(a->output_symbols[0], t.syms[0]);

  fake_symtab broken;
  broken.fail = true;
  b->user_data = &broken;
  EXPECT_FALSE(obx_generic_link_read_symbols(b));
  EXPECT_EQ(b->output_symbols, nullptr);
}

TEST_F(LinkTest, AddObjectSymbols) {
  fake_symtab t;
  obx_symbol* local = symbol(a, "local", SYM_LOCAL, a_text, 1);
  obx_symbol* global = symbol(a, "global", SYM_GLOBAL, a_text, 2);
  obx_symbol* ref = symbol(a, "ref", 0, obx_und_section_ptr);
  obx_symbol* common = symbol(a, "common", 0, obx_com_section_ptr, 12);
  obx_symbol* ind = symbol(a, "alias", SYM_INDIRECT, obx_ind_section_ptr);
  obx_symbol* ind_target = symbol(a, "global", 0, obx_und_section_ptr);
  obx_symbol* warn_text = symbol(a, "do not use", SYM_WARNING, a_text);
  obx_symbol* warned = symbol(a, "bad", SYM_GLOBAL, a_text);
  obx_symbol* ctor = symbol(a, "ctor_list", SYM_CONSTRUCTOR, a_text);
  // The order matters. An indirect or warning symbol is completed by the symbol right after it:
  // alias takes its target from ind_target, and warn_text, whose name is the message, applies to
  // warned.
  t.syms = {local, global, ref, common, ind, ind_target, warn_text, warned, ctor};
  a->user_data = &t;
  // A value other than null, so that the later null check proves the pointer was cleared and not
  // merely left unset.
  ctor->target_data.p = ctor;

  ASSERT_TRUE(_obx_generic_link_add_symbols(a, &info));
  EXPECT_EQ(kind_of("local"), "absent");
  EXPECT_EQ(kind_of("global"), "def");
  EXPECT_EQ(kind_of("ref"), "undef");
  EXPECT_EQ(kind_of("common"), "common");
  EXPECT_EQ(kind_of("alias"), "indirect");
  EXPECT_EQ(find("alias")->link, find("global"));
  EXPECT_EQ(kind_of("bad"), "warning");
  EXPECT_STREQ(find("bad")->warning, "do not use");
  EXPECT_EQ(kind_of("do not use"), "absent");
  EXPECT_EQ(calls, (std::vector<std::string>{"add_to_set ctor_list 532"}));

  // Each symbol points at its link symbol; a set element whose symbol
  // stays new points nowhere.
  EXPECT_EQ(global->target_data.p, find("global"));
  EXPECT_EQ(ref->target_data.p, find("ref"));
  EXPECT_EQ(local->target_data.p, nullptr);
  EXPECT_EQ(ctor->target_data.p, nullptr);

  // The output has this vector, so the best symbols are remembered.
  auto* g = reinterpret_cast<obx_generic_link_hash_symbol*>(find("global"));
  EXPECT_EQ(g->sym, global);
  auto* c = reinterpret_cast<obx_generic_link_hash_symbol*>(find("common"));
  EXPECT_EQ(c->sym, common);
  EXPECT_NE(common->flags & SYM_OLD_COMMON, 0u);
  EXPECT_EQ(reinterpret_cast<obx_generic_link_hash_symbol*>(find("ref"))->sym, ref);
}

TEST_F(LinkTest, BestSymbolPrefersDefinitions) {
  fake_symtab ta, tb;
  obx_symbol* ref = symbol(a, "x", 0, obx_und_section_ptr);
  obx_symbol* com = symbol(b, "x", 0, obx_com_section_ptr, 4);
  ta.syms = {ref};
  tb.syms = {com};
  a->user_data = &ta;
  b->user_data = &tb;
  ASSERT_TRUE(_obx_generic_link_add_symbols(a, &info));
  ASSERT_TRUE(_obx_generic_link_add_symbols(b, &info));
  // The common replaces the plain reference as the remembered symbol, even though the reference
  // was added first.
  EXPECT_EQ(reinterpret_cast<obx_generic_link_hash_symbol*>(find("x"))->sym, com);

  // An output of another vector remembers nothing.
  obx_target other = vec;
  out->target = &other;
  fake_symtab tc;
  obx* c = make("c.o");
  tc.syms = {symbol(c, "y", SYM_GLOBAL, obx_abs_section_ptr, 1)};
  c->user_data = &tc;
  ASSERT_TRUE(_obx_generic_link_add_symbols(c, &info));
  EXPECT_EQ(reinterpret_cast<obx_generic_link_hash_symbol*>(find("y"))->sym, nullptr);
  // other is a local and is gone by the time TearDown deletes out, so the descriptor must point
  // back at vec.
  out->target = &vec;
}

TEST_F(LinkTest, AddSymbolsOfOtherFormats) {
  a->format = OBX_FORMAT_CORE;
  obx_set_error(obx_error_no_error);
  // Only objects and archives can be added; a core file is refused by both entry points.
  EXPECT_FALSE(_obx_generic_link_add_symbols(a, &info));
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
  EXPECT_FALSE(_obx_generic_link_add_symbols_collect(a, &info));
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
}

TEST_F(LinkTest, CollectingAddReportsConstructors) {
  fake_symtab t;
  t.syms = {symbol(a, "_GLOBAL_.I.start", SYM_GLOBAL, a_text)};
  a->user_data = &t;
  ASSERT_TRUE(_obx_generic_link_add_symbols_collect(a, &info));
  EXPECT_EQ(calls, (std::vector<std::string>{"constructor I _GLOBAL_.I.start"}));
}

// The archive search over a fake archive whose members each define or
// refer to a few names.
class LinkArchiveTest : public LinkTest {
 protected:
  // The base SetUp has to run first, because make needs the filled vector.
  void SetUp() override {
    LinkTest::SetUp();
    archive = make("lib.a");
    archive->format = OBX_FORMAT_ARCHIVE;
    archive->has_index = 1;
    archive->user_data = &ar;
  }

  // A member defining and referring to the given names; its index entries
  // are added in order.
  obx* member(const char* name, std::vector<const char*> defs, std::vector<const char*> refs = {},
              std::vector<std::pair<const char*, obx_vma>> commons = {}, bool indexed = true) {
    obx* m = make(name);
    obx_section* text = obx_make_section_with_flags(m, ".text", SEC_HAS_CONTENTS | SEC_CODE);
    // user_data keeps the address of this element. A std::map does not move its elements when
    // others are inserted, so earlier members stay valid as a test adds more.
    auto& t = tables[m];
    for (const char* d : defs) t.syms.push_back(symbol(m, d, SYM_GLOBAL, text));
    for (const char* r : refs) t.syms.push_back(symbol(m, r, 0, obx_und_section_ptr));
    for (const auto& c : commons)
      t.syms.push_back(symbol(m, c.first, 0, obx_com_section_ptr, c.second));
    m->user_data = &t;
    // Only definitions are indexed here; a test that wants a common in the index calls index
    // itself.
    if (indexed)
      for (const char* d : defs) index(d, m);
    if (ar.first == nullptr) ar.first = m;
    return m;
  }

  void index(const char* name, obx* m) {
    ar.index.push_back({name, 0});
    ar.members.push_back(m);
  }

  // The pointers are taken anew on each search, because adding members between two searches may
  // move the vector's storage.
  bool search() {
    ar.data.symbol_index = ar.index.data();
    ar.data.symbol_index_count = ar.index.size();
    archive->private_data = &ar.data;
    return _obx_generic_link_add_archive_symbols(archive, &info,
                                                 generic_link_check_archive_element_no_collect);
  }

  obx* archive = nullptr;
  fake_archive ar;
  // Destroyed with the fixture, after TearDown has deleted the descriptors that point into it.
  std::map<obx*, fake_symtab> tables;
};

TEST_F(LinkArchiveTest, ArchiveWithoutIndex) {
  archive->has_index = 0;
  EXPECT_TRUE(search());
  member("m.o", {"f"});
  obx_set_error(obx_error_no_error);
  // With no index the search succeeds only on an empty archive. Now that there is a member,
  // passing over it silently could leave out definitions, so it is an error.
  EXPECT_FALSE(search());
  EXPECT_EQ(obx_get_error(), obx_error_no_armap);
}

TEST_F(LinkArchiveTest, MembersAreAddedForUndefinedSymbols) {
  obx* m1 = member("m1.o", {"f"}, {"g"});
  obx* m2 = member("m2.o", {"unused"});
  obx* m3 = member("m3.o", {"g"});
  ASSERT_TRUE(add(a, "f", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(add(a, "h", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(search());
  // m1 brings g, which the same walk finds in m3.
  EXPECT_EQ(calls, (std::vector<std::string>{"archive m1.o f", "archive m3.o g"}));
  EXPECT_EQ(kind_of("f"), "def");
  EXPECT_EQ(kind_of("g"), "def");
  EXPECT_EQ(kind_of("h"), "undef");
  // -1 means finished with: the member has been linked in, or, as in the next test, turned down
  // for good. 0 means it was never looked at.
  EXPECT_EQ(m1->archive_pass, -1);
  EXPECT_EQ(m3->archive_pass, -1);
  EXPECT_EQ(m2->archive_pass, 0);
  // The pass began at 1 and went up once for each member needed.
  EXPECT_EQ(archive->archive_pass, 3);
  EXPECT_EQ(undefs(), (std::vector<std::string>{"f", "h", "g"}));

  // A second search adds nothing more; the defined symbols leave the list,
  // except its tail.
  calls.clear();
  ASSERT_TRUE(search());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(archive->archive_pass, 4);
  // f is defined and removed, and h is still undefined. g is defined too, but it is the tail,
  // which the next addition is linked behind.
  EXPECT_EQ(undefs(), (std::vector<std::string>{"h", "g"}));
}

TEST_F(LinkArchiveTest, SeveralDefinersAndTheFirstThatIsAnObjectWins) {
  obx* notobj = member("data.bin", {"f"});
  // The index names this member first, but it does not pass as an object, so the search has to
  // move on to the next entry for f.
  notobj->format = OBX_FORMAT_ARCHIVE;
  obx* m1 = member("m1.o", {"f"});
  obx* m2 = member("m2.o", {"f"});
  ASSERT_TRUE(add(a, "f", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(search());
  EXPECT_EQ(calls, (std::vector<std::string>{"archive m1.o f"}));
  EXPECT_EQ(notobj->archive_pass, -1);
  EXPECT_EQ(m1->archive_pass, -1);
  // f is defined once m1 is in, so the remaining definer is not even examined.
  EXPECT_EQ(m2->archive_pass, 0);
}

TEST_F(LinkArchiveTest, CommonMembersDoNotPullTheMemberIn) {
  obx* m = member("m.o", {}, {}, {{"buf", 64}});
  // member indexes only definitions, so the entry for the common is made by hand.
  index("buf", m);
  ASSERT_TRUE(add(a, "buf", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(search());
  EXPECT_TRUE(calls.empty());
  obx_link_hash_symbol* h = find("buf");
  ASSERT_EQ(h->kind, obx_link_hash_common);
  EXPECT_EQ(h->common_size, 64u);
  EXPECT_EQ(h->common_info->alignment_power, 4u);
  // The common lives in the referring input, which is sure to be linked.
  EXPECT_EQ(h->common_info->section->owner, a);
  EXPECT_STREQ(h->common_info->section->name, "COMMON");
  EXPECT_NE(h->common_info->section->flags & SEC_ALLOC, 0u);
  // Checked on this pass, not needed.
  EXPECT_EQ(m->archive_pass, 1);

  // Against a common, only the larger size is kept.
  obx* big = member("big.o", {}, {}, {{"buf", 128}});
  index("buf", big);
  ASSERT_TRUE(search());
  // 128 replaces 64 directly in the existing entry, again without a callback and without linking
  // big.o.
  EXPECT_EQ(h->common_size, 128u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(LinkArchiveTest, SymbolsTheLinkerMadeUndefinedPullMembersIn) {
  obx* m = member("m.o", {}, {}, {{"keep", 4}});
  index("keep", m);
  obx_link_hash_symbol* h = obx_link_hash_lookup(table, "keep", true, false, false);
  // Made undefined without an undef_owner. With no referring input to hold the common, the member
  // itself has to be pulled in, unlike in the previous test.
  h->kind = obx_link_hash_undefined;
  obx_link_add_undef(table, h);
  ASSERT_TRUE(search());
  EXPECT_EQ(calls, (std::vector<std::string>{"archive m.o keep"}));
  EXPECT_EQ(m->archive_pass, -1);
  // No symbols were added.
  EXPECT_EQ(h->kind, obx_link_hash_undefined);
}

TEST_F(LinkArchiveTest, SubstitutedMemberGivesItsSymbols) {
  member("m.o", {"f"});
  obx* subst = make("subst.o");
  obx_section* text = obx_make_section_with_flags(subst, ".text", SEC_HAS_CONTENTS);
  fake_symtab t;
  // "extra" exists only in the substitute, so finding it defined shows which table was read.
  t.syms = {symbol(subst, "f", SYM_GLOBAL, text), symbol(subst, "extra", SYM_GLOBAL, text)};
  subst->user_data = &t;
  substitute_for_member = subst;
  ASSERT_TRUE(add(a, "f", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(search());
  EXPECT_EQ(find("f")->def_section, text);
  EXPECT_EQ(kind_of("extra"), "def");
}

TEST_F(LinkArchiveTest, AutoImportTriesImportThunks) {
  // The index knows the member only by its import thunk.
  obx* m = member("imp.o", {"func"}, {}, {}, false);
  index("__imp_func", m);
  ASSERT_TRUE(add(a, "func", 0, obx_und_section_ptr, 0));
  ASSERT_TRUE(search());
  EXPECT_TRUE(calls.empty());
  info.auto_import = 1;
  ASSERT_TRUE(search());
  // The lookup goes by "__imp_func", but the callback is given the name that was undefined.
  EXPECT_EQ(calls, (std::vector<std::string>{"archive imp.o func"}));
}

TEST_F(LinkArchiveTest, FailuresEndTheSearch) {
  member("m.o", {"f"});
  ASSERT_TRUE(add(a, "f", 0, obx_und_section_ptr, 0));
  veto = "archive";
  EXPECT_FALSE(search());
  // A failed search leaves the archive's pass as it was before the search began.
  EXPECT_EQ(archive->archive_pass, 0);

  veto.clear();
  ar.members[0] = nullptr;
  EXPECT_FALSE(search());

  ar.members[0] = ar.first;
  tables[ar.first].fail = true;
  // The first search has already read the member's symbols. Without dropping them the cached array
  // would be used and the failing read would not be reached.
  ar.first->output_symbols = nullptr;
  EXPECT_FALSE(search());
}

}  // namespace
