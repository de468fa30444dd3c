// Symbol versions: the version-script search, the extra names a definition
// under a default version ("@@") brings, and the three walks the dynamic
// sizing runs over the link symbols (export, needed versions, version
// assignment). The tables are built by hand, as the adding of inputs
// leaves them, and the walks run over them here; where ld.lld links the
// same symbols with the same script, its .dynsym and version sections are
// the oracle.
#include "obx/link/elf-versions.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-merge-symbol.h"
#include "obx/link/elf-symbol-finish.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "tests/link-client/link-client.h"

namespace {

using obx_testing::new_fake_obx;
using obx_testing::obx_ptr;

// One node of a version script; an empty name is the anonymous version.
struct node_spec {
  // An empty name selects the anonymous version throughout: version_script numbers it 0 and writes
  // it to the script text as a bare brace block.
  std::string name;
  // The order of the patterns matters, because the search can stop at a literal before it reaches
  // a later pattern of the same list.
  std::vector<std::string> globals;
  std::vector<std::string> locals;
};

// Decides whether a pattern is compared as plain text or handed to fnmatch: "foo" is a literal,
// while "f*", "fo?" and "[ab]c" are wildcards. The literal flag also bears on which match wins the
// search.
bool has_wildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Enumerates the matches of a list one call at a time: prev is the match returned last, and the
// scan resumes behind it. With the list "f*", "foo" and the name "foo", a null prev gives "f*",
// then prev "f*" gives "foo", then prev "foo" gives null. A prev at the end of the list ends the
// enumeration and does not start it over.
obx_version_expr* match_pattern(obx_version_expr* list, obx_version_expr* prev, const char* name) {
  for (obx_version_expr* e = prev != nullptr ? prev->next : list; e != nullptr; e = e->next)
    if (e->literal ? std::strcmp(e->pattern, name) == 0 : fnmatch(e->pattern, name, 0) == 0)
      return e;
  return nullptr;
}

// A version script for both sides: the nodes the library reads, numbered
// as a linker's script parser numbers them, and the text ld.lld reads.
class version_script {
 public:
  // Works from its own copy of the specs, made before the body runs, because the C strings stored
  // in nodes and patterns point into that copy. A caller may therefore pass a temporary braced
  // list, as the tests do.
  explicit version_script(const std::vector<node_spec>& nodes) : specs_(nodes) {
    obx_version_tree** tail = &head_;
    uint32_t vernum = 0;
    for (const node_spec& spec : specs_) {
      // A deque keeps references to its elements valid when more are appended. The list links and
      // the tail pointer are addresses of such elements, so a vector, which moves its elements
      // when it grows, would leave them dangling.
      obx_version_tree& t = nodes_.emplace_back();
      t.name = spec.name.c_str();
      // Named nodes count from 1 and the anonymous one stays at 0 without using up a number: the
      // names "", "V1", "V2" get 0, 1, 2. The tests of appended nodes depend on this count.
      t.vernum = spec.name.empty() ? 0 : ++vernum;
      t.match = match_pattern;
      t.globals = patterns(spec.globals);
      t.locals = patterns(spec.locals);
      *tail = &t;
      // The tail points at the link to be filled next, so the first node lands in head_ and later
      // ones behind their predecessor without a special case.
      tail = &t.next;
    }
  }
  // A member-wise copy would keep list links and C strings that point into the source object, so
  // copying is ruled out.
  version_script(const version_script&) = delete;
  version_script& operator=(const version_script&) = delete;

  obx_version_tree* list() { return head_; }
  // Walks the live list and not the specs, so it also finds a node that the library has appended
  // behind the script's own. The name "" finds the anonymous node; an unknown name gives null.
  obx_version_tree* node(const std::string& name) {
    for (obx_version_tree* t = head_; t != nullptr; t = t->next)
      if (name == t->name) return t;
    return nullptr;
  }
  // The pattern of that text in the node's globals, else its locals.
  obx_version_expr* pattern(const std::string& node_name, const std::string& text) {
    obx_version_tree* t = node(node_name);
    if (t == nullptr) return nullptr;
    // Globals come first, so a text that stands in both lists of a node yields the global pattern.
    for (obx_version_expr* list : {t->globals, t->locals})
      for (obx_version_expr* e = list; e != nullptr; e = e->next)
        if (text == e->pattern) return e;
    return nullptr;
  }
  // Builds the script text from the same specs as the nodes, so that both linkers get the same
  // rules. A node "A" with the global "*" becomes "A { global: *; };", an anonymous node with the
  // global "foo" and the local "*" becomes "{ global: foo; local: *; };". An empty list leaves out
  // its keyword.
  std::string text() const {
    std::string s;
    for (const node_spec& spec : specs_) {
      s += spec.name + (spec.name.empty() ? "{" : " {");
      if (!spec.globals.empty()) {
        s += " global:";
        for (const std::string& p : spec.globals) s += " " + p + ";";
      }
      if (!spec.locals.empty()) {
        s += " local:";
        for (const std::string& p : spec.locals) s += " " + p + ";";
      }
      s += " };\n";
    }
    return s;
  }

 private:
  // Chains the patterns in the order given and returns the head, or null for an empty list. The
  // elements of all lists share exprs_, while the texts stay in specs_, so p must be a reference
  // into specs_ and not to a temporary string.
  obx_version_expr* patterns(const std::vector<std::string>& texts) {
    obx_version_expr* first = nullptr;
    obx_version_expr** tail = &first;
    for (const std::string& p : texts) {
      obx_version_expr& e = exprs_.emplace_back();
      e.pattern = p.c_str();
      e.literal = !has_wildcard(p);
      *tail = &e;
      tail = &e.next;
    }
    return first;
  }

  // Owns the characters behind every name and pattern pointer, so it must not change once the
  // constructor has run.
  std::vector<node_spec> specs_;
  std::deque<obx_version_tree> nodes_;
  std::deque<obx_version_expr> exprs_;
  obx_version_tree* head_ = nullptr;
};

// The version-script search.

struct find_case {
  // Goes into the trace, so that a failed check names its row.
  const char* what;
  std::vector<node_spec> script;
  // Patterns ("node:pattern") that an object gave as symbol versions.
  std::vector<std::string> symver;
  // The plain name to look up, without any "@" part.
  const char* name;
  // The node found ("" none) and the hide answer (a node found leaves the
  // caller's preset value alone only when there is none).
  const char* node;
  bool hide;
  // The global patterns ("node:pattern") that the search marked as used.
  std::vector<std::string> used;
};

// Splits at the first colon: "A:foo" gives "A" and "foo", ":foo" gives the empty name of the
// anonymous version and "foo". The colon must be there; without it npos + 1 wraps to 0 and both
// halves would be the whole string.
std::pair<std::string, std::string> split_pattern(const std::string& s) {
  const size_t colon = s.find(':');
  return {s.substr(0, colon), s.substr(colon + 1)};
}

// The rows show the strength of the matches: a literal beats the wildcards it meets, a wildcard
// such as "f*" beats a lone "*", and of two lone "*" the global one wins. They also show where the
// search stops: with "foo", "f*" it ends at the literal and "f*" stays unmarked, while with "f*",
// "foo" it passes the wildcard, goes on to the literal and marks both.
const std::vector<find_case>& find_cases() {
  static const std::vector<find_case> rows = {
      {"a literal local name wins over a global \"*\"",
       {{"A", {"*"}, {}}, {"B", {}, {"foo"}}}, {}, "foo", "B", true, {"A:*"}},
      {"other names take the \"*\" global and stay global",
       {{"A", {"*"}, {}}, {"B", {}, {"foo"}}}, {}, "bar", "A", false, {"A:*"}},
      {"a global symver literal hides the unversioned symbol",
       {{"A", {"foo", "bar"}, {}}}, {"A:foo"}, "foo", "A", true, {"A:foo"}},
      {"a global literal without the symver flag does not hide",
       {{"A", {"foo", "bar"}, {}}}, {"A:foo"}, "bar", "A", false, {"A:bar"}},
      {"a symver match in another node than the winner does not hide",
       {{"A", {"f*"}, {}}, {"B", {"fo*"}, {}}}, {"A:f*"}, "foo", "B", false, {"A:f*", "B:fo*"}},
      {"a global literal ends the search before a later local one",
       {{"A", {"foo"}, {}}, {"B", {}, {"foo"}}}, {}, "foo", "A", false, {"A:foo"}},
      {"a global literal ends the search within its own node",
       {{"A", {"foo", "f*"}, {}}}, {}, "foo", "A", false, {"A:foo"}},
      {"a wildcard lets the node's later literal be seen",
       {{"A", {"f*", "foo"}, {}}}, {}, "foo", "A", false, {"A:f*", "A:foo"}},
      {"the last global wildcard match wins",
       {{"A", {"f*"}, {}}, {"B", {"fo*"}, {}}}, {}, "foo", "B", false, {"A:f*", "B:fo*"}},
      {"a later global literal wins over a global wildcard",
       {{"A", {"f*"}, {}}, {"B", {"foo"}, {}}}, {}, "foo", "B", false, {"A:f*", "B:foo"}},
      {"a global wildcard wins over a local \"*\"",
       {{"A", {"f*"}, {}}, {"B", {}, {"*"}}}, {}, "foo", "A", false, {"A:f*"}},
      {"a local wildcard wins over a global \"*\"",
       {{"A", {"*"}, {}}, {"B", {}, {"f*"}}}, {}, "foo", "B", true, {"A:*"}},
      {"a global \"*\" wins over a local \"*\"",
       {{"A", {"*"}, {}}, {"B", {}, {"*"}}}, {}, "foo", "A", false, {"A:*"}},
      {"a local \"*\" alone makes the symbol local",
       {{"A", {"bar"}, {"*"}}}, {}, "foo", "A", true, {}},
      {"a global literal after a local \"*\" keeps the symbol global",
       {{"A", {}, {"*"}}, {"B", {"foo"}, {}}}, {}, "foo", "B", false, {"B:foo"}},
      {"the anonymous version takes its globals",
       {{"", {"foo"}, {"*"}}}, {}, "foo", "", false, {":foo"}},
      {"the anonymous version makes the rest local",
       {{"", {"foo"}, {"*"}}}, {}, "bar", "", true, {}},
      {"no node takes the name", {{"A", {"foo"}, {"bar"}}}, {}, "baz", nullptr, false, {}},
  };
  return rows;
}

TEST(FindVersionForSym, Table) {
  for (const find_case& c : find_cases()) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh script, because the search leaves marks on the patterns and the marks
    // of one row would show up in the next.
    version_script script(c.script);
    for (const std::string& s : c.symver) {
      const auto [node, text] = split_pattern(s);
      obx_version_expr* e = script.pattern(node, text);
      ASSERT_NE(e, nullptr) << s;
      // Sets by hand the flag that mark_symver() derives from the symbols of a link; here there is
      // no link table to derive it from.
      e->symver = 1;
    }
    // A value the search must overwrite, or keep when no node is found.
    bool hide = !c.hide;
    obx_version_tree* t = obx_find_version_for_sym(script.list(), c.name, &hide);
    // A null node in the row means that no node may be found. An empty string is something else:
    // it expects the anonymous version, which node("") returns.
    if (c.node == nullptr) {
      EXPECT_EQ(t, nullptr);
      // The row that finds no node has hide set to false, so the preset is true and must still be
      // true after the search.
      EXPECT_EQ(hide, !c.hide);
    } else {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t, script.node(c.node));
      EXPECT_EQ(hide, c.hide);
    }
    // The yes-or-no form has to agree with the search. Without a node it answers false, even
    // though the search left the preset true in place.
    EXPECT_EQ(obx_hide_sym_by_version(script.list(), c.name), c.node != nullptr && c.hide);

    // Gathered after both calls above, in the "node:pattern" form of the rows, so a pattern
    // wrongly marked by either call is seen. As a set it does not depend on the order of marking.
    std::set<std::string> used;
    for (obx_version_tree* n = script.list(); n != nullptr; n = n->next)
      for (obx_version_expr* e = n->globals; e != nullptr; e = e->next)
        if (e->script) used.insert(std::string(n->name) + ":" + e->pattern);
    EXPECT_EQ(used, std::set<std::string>(c.used.begin(), c.used.end()));
    // Local patterns are never marked.
    for (obx_version_tree* n = script.list(); n != nullptr; n = n->next)
      for (obx_version_expr* e = n->locals; e != nullptr; e = e->next) EXPECT_FALSE(e->script);
  }
}

TEST(FindVersionForSym, NoListAndNodesWithoutPatterns) {
  // Preset to true because a search that wrongly cleared the answer would otherwise go unnoticed.
  bool hide = true;
  EXPECT_EQ(obx_find_version_for_sym(nullptr, "foo", &hide), nullptr);
  EXPECT_TRUE(hide);
  EXPECT_FALSE(obx_hide_sym_by_version(nullptr, "foo"));

  // A node the link made for an executable has neither patterns nor a
  // match function; the search passes over it.
  version_script script({{"A", {"foo"}, {}}});
  // Value-initialised, so the match function and both pattern lists are null. It is put in front
  // of the script's list through its own next link and leaves the script object as it was.
  obx_version_tree made{};
  made.name = "V9";
  made.next = script.list();
  EXPECT_EQ(obx_find_version_for_sym(&made, "foo", &hide), script.node("A"));
  EXPECT_FALSE(hide);
  // The search before this one wrote false, so the preset is renewed; only then does the check
  // below tell "left alone" from "written".
  hide = true;
  EXPECT_EQ(obx_find_version_for_sym(&made, "bar", &hide), nullptr);
  EXPECT_TRUE(hide);
}

// The link tables of the remaining tests.

enum class in { a, b, s1, s2 };
// Together with an input these values form the key under which make_input() stores a section.
enum class sc { text, data, bss, tdata };

// The callbacks are plain functions without access to the fixture, so they record into this one
// shared list. It outlives a test, which is why start() clears it.
std::vector<std::string>& link_events() {
  static std::vector<std::string> e;
  return e;
}

bool record_multiple_definition(obx_link_info*, obx_link_hash_symbol* h, obx* aobx, obx_section*,
                                obx_vma) {
  // Leaves an entry such as "multiple_definition foo s1.so" and reports no failure of its own. A
  // clash that the default-version handling should have settled thus shows up as a list that is
  // not empty.
  link_events().push_back(std::string("multiple_definition ") + h->root.string + " " +
                          aobx->filename);
  return true;
}

bool record_multiple_common(obx_link_info*, obx_link_hash_symbol* h, obx* aobx,
                            obx_link_symbol_kind, obx_vma) {
  link_events().push_back(std::string("multiple_common ") + h->root.string + " " +
                          aobx->filename);
  return true;
}

// Walks the link's whole table with one step; false when the step stopped
// it.
bool walk_table(obx_link_info* info, bool (*step)(obx_link_hash_symbol*, void*), void* state) {
  // The traversal takes a plain function and one data pointer, so the lambda can capture nothing.
  // The step, its own state and the stop mark travel together in this record.
  struct run {
    bool (*step)(obx_link_hash_symbol*, void*);
    void* state;
    bool stopped;
  } r{step, state, false};
  obx_link_hash_traverse(
      info->hash,
      [](obx_link_hash_symbol* h, void* data) {
        auto* r = static_cast<run*>(data);
        if (r->step(h, r->state)) return true;
        // The stop is noted here because the value returned by the lambda goes to the traversal
        // and not to the caller of walk_table(). A stop need not be an error: the step's own state
        // has a separate failed flag for that.
        r->stopped = true;
        return false;
      },
      &r);
  return !r.stopped;
}

// The dynamic symbols as .dynsym names them: a regular definition whose
// name has no version takes that of its node, unless the node is the
// anonymous one; what only a shared object defines is named with the
// version it needs from there.
std::set<std::string> exported_names(obx_link_info* info) {
  std::set<std::string> out;
  obx_link_hash_traverse(
      info->hash,
      [](obx_link_hash_symbol* entry, void* data) {
        // The entries of an ELF link table begin with the generic entry, which makes this cast
        // valid. It must not be used on a generic table.
        auto* h = reinterpret_cast<elf_link_hash_symbol*>(entry);
        // An indirect entry is another name for a symbol that the traversal meets by itself, so
        // counting it would list the symbol twice. An index of -1 means the symbol is not dynamic.
        if (h->root.kind == obx_link_hash_indirect || h->dynamic_index == -1) return true;
        std::string name = h->root.root.string;
        if (!h->defined_regular && h->defined_dynamic) {
          // The table name of a shared definition may carry its version already. "foo@@V1" is cut
          // to "foo" and gets "@V1" from its version definition, which is the form in which a
          // needed version is shown; without a version definition the bare name remains.
          name = name.substr(0, name.find('@'));
          if (h->version_definition != nullptr)
            name += std::string("@") + h->version_definition->vd_nodename;
        } else if (name.find('@') == std::string::npos && h->defined_regular &&
                   h->version_node != nullptr && h->version_node->vernum != 0) {
          // A plain "bar" assigned to node A becomes "bar@@A". A regular name that holds an "@"
          // already, such as "foo@V1", goes in as it stands, and number 0 marks the anonymous
          // version, which adds nothing.
          name += std::string("@@") + h->version_node->name;
        }
        static_cast<std::set<std::string>*>(data)->insert(name);
        return true;
      },
      &out);
  return out;
}

elf_link_hash_symbol* find_symbol(obx_link_info* info, const std::string& name,
                                  bool follow = false) {
  // Creates nothing: an unknown name gives null. With follow set, an indirect entry is replaced by
  // the symbol it leads to; without it the entry itself comes back, as the tests of the links
  // need.
  return reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info->hash, name.c_str(), false, false, follow));
}

// What the sizing does before it assigns versions: a global literal of the
// script that an object defines as name@node or name@@node gets the
// symver flag.
void mark_symver(obx_link_info* info) {
  // Takes null as "not defined", so the results of the lookups can be passed on unchecked.
  auto is_defined = [](const elf_link_hash_symbol* h) {
    return h != nullptr &&
           (h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak);
  };
  for (obx_version_tree* t = info->version_info; t != nullptr; t = t->next)
    for (obx_version_expr* e = t->globals; e != nullptr; e = e->next) {
      if (!e->literal || e->symver) continue;
      const std::string base = std::string(e->pattern) + "@";
      // For the pattern "foo" in node V1 this tries "foo@V1" and then "foo@@V1". When the object
      // defines "foo@@V1" as a default version, "foo@V1" exists too but is an indirect entry; the
      // lookup does not follow it, so it fails is_defined() and the second spelling is tried.
      elf_link_hash_symbol* h = find_symbol(info, base + t->name);
      if (!is_defined(h)) h = find_symbol(info, base + "@" + t->name);
      // A definition that comes from a shared object does not count: only one of the output's own
      // inputs gives the version here.
      if (is_defined(h) && !h->defined_dynamic) e->symver = 1;
    }
}

// How an input gives one symbol.
struct symbol_spec {
  // The defaults describe a global function of 4 bytes in .text, so a test names just the
  // properties that matter to it.
  sc section = sc::text;
  // When false the input merely refers to the name; enter() then uses the undefined section and
  // ignores the section field.
  bool defined = true;
  uint8_t bind = STB_GLOBAL;
  uint8_t type = STT_FUNC;
  uint8_t vis = STV_DEFAULT;
  uint64_t size = 4;
  obx_vma value = 0;
};

class VersionLink : public ::testing::Test {
 public:
  // A test that needs a second link or another target may call stop() and start() again in its
  // body; both are written to allow that.
  void SetUp() override { start(&obx_elf32_amigaos_vec); }
  void TearDown() override { stop(); }

  // The output and its table over vec; the inputs keep the real vector.
  void start(const obx_target* vec) {
    // The order counts: the output must exist before it gets its ELF data, and the table is
    // created for that output. The walks later keep the needed versions in the output's ELF data.
    output_.reset(new_fake_obx(vec, OBX_DIR_WRITE, "out"));
    ASSERT_TRUE(obx_elf_make_object(output_.get()));
    table_ = _obx_elf_link_hash_table_create(output_.get());
    ASSERT_NE(table_, nullptr);
    callbacks_.multiple_definition = record_multiple_definition;
    callbacks_.multiple_common = record_multiple_common;
    // Resets everything that a former round may have set, such as a version script,
    // export_all_dynamic or the shared output flags. The link starts as an executable until
    // shared_output() is called.
    info_ = obx_link_info{};
    info_.hash = table_;
    info_.output_obx = output_.get();
    info_.output_executable = 1;
    info_.callbacks = &callbacks_;
    // Two regular objects and two shared ones; OBX_DYNAMIC is what enter() and define() later go
    // by. On a restart each call replaces the input and its sections from the former round.
    make_input(in::a, "a.o", 0);
    make_input(in::b, "b.o", 0);
    make_input(in::s1, "s1.so", OBX_DYNAMIC);
    make_input(in::s2, "s2.so", OBX_DYNAMIC);
    // Both logs outlive the fixture object, so the entries of an earlier link must go before this
    // one is judged.
    link_events().clear();
    elf_test::reports().clear();
  }
  void stop() {
    // The table is freed through the target of its output, so stop() has to run while that output
    // and its target still exist. Clearing the pointer makes a second call harmless, as when a
    // test stops the link itself and TearDown follows.
    if (table_ != nullptr) output_->target->link_hash_table_free(table_);
    table_ = nullptr;
  }
  void shared_output() {
    // Both flags change together, so that the link is of one kind. Call this before the symbols
    // are entered: the merge and the dynamic decision in enter() depend on the kind of output.
    info_.output_executable = 0;
    info_.output_shared = 1;
  }

  obx* input(in id) { return inputs_.at(id).get(); }
  obx_section* section(in id, sc s) { return &sections_.at({id, s}); }
  obx_link_info* info() { return &info_; }
  elf_link_hash_table* htab() { return reinterpret_cast<elf_link_hash_table*>(table_); }
  // Lets a test show that a call entered no further names, which a lookup of single names could
  // not prove.
  uint64_t table_entry_count() const { return table_->table.count; }
  obx* output() { return output_.get(); }

  elf_link_hash_symbol* lookup(const char* name, bool follow = false) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(table_, name, false, false, follow));
  }

  // What the adding of an input does with one of its global symbols, as
  // far as the default-version names depend on it: the merge, the generic
  // adding, the reference flags and the dynamic decision, then the extra
  // names of a default version.
  bool enter(in id, const char* name, const symbol_spec& s = {}) {
    obx* aobx = input(id);
    const bool shared = (aobx->flags & OBX_DYNAMIC) != 0;
    elf_internal_symbol isym{};
    isym.st_info = elf_st_info(s.bind, s.type);
    isym.st_other = s.vis;
    isym.st_size = s.size;
    // Index 0 is the undefined section in ELF. Any other value does for a definition here, since
    // the section itself is passed separately in sec.
    isym.st_shndx = s.defined ? 1 : 0;
    isym.st_value = s.value;
    obx_section* sec = s.defined ? section(id, s.section) : obx_und_section_ptr;
    // A working copy, like sec: the merge receives the addresses of both, and the adding below
    // uses what it left there.
    obx_vma value = s.value;
    elf_link_hash_symbol* slot = nullptr;
    bool skip = false;
    bool override = false;
    bool type_change_ok = false;
    bool size_change_ok = false;
    bool old_weak = false;
    uint32_t old_alignment = 0;
    if (!_obx_elf_merge_symbol(aobx, &info_, name, &isym, &sec, &value, &old_weak,
                               &old_alignment, &slot, &skip, &override, &type_change_ok,
                               &size_change_ok))
      return false;
    // The merge wants this symbol ignored. That is a success: nothing is entered and no extra
    // names are made.
    if (skip) return true;
    // An overridden definition counts as a reference from here on. If a.o defines foo@@V1 and
    // s1.so defines it as well, the second call sets referenced_dynamic and leaves type, size and
    // defined_dynamic alone.
    bool definition = s.defined && !override;
    // The binding is tested first, so a weak reference is weak too and does not end up with 0 like
    // an ordinary reference.
    uint32_t flags = s.bind == STB_WEAK ? SYM_WEAK : s.defined ? SYM_GLOBAL : 0;
    // The adding starts from the entry the merge has found and may leave another one in the
    // pointer, so h is read back from it afterwards.
    obx_link_hash_symbol* bh = &slot->root;
    if (!_obx_generic_link_add_one_symbol(&info_, aobx, name, flags, sec, value, nullptr, false,
                                          false, &bh))
      return false;
    elf_link_hash_symbol* h = reinterpret_cast<elf_link_hash_symbol*>(bh);
    // Two views of one symbol: head is the entry under the name given, h the symbol at the end of
    // the links. They differ when the name is an indirect one, for example "foo" after a shared
    // foo@@V1; flags and dynamic index belong to h.
    elf_link_hash_symbol* head = h;
    while (h->root.kind == obx_link_hash_indirect || h->root.kind == obx_link_hash_warning)
      h = reinterpret_cast<elf_link_hash_symbol*>(h->root.link);
    h->non_elf = 0;
    // Type and size come from the definition that stands; a reference or an overridden definition
    // must not replace them.
    if (definition) {
      h->elf_type = s.type;
      h->size = s.size;
    }
    elf_merge_st_other(aobx, h, &isym, definition, shared);
    bool dynsym = false;
    if (!shared) {
      if (definition) {
        h->defined_regular = 1;
        // A regular definition takes over from that of a shared object. What the shared object did
        // now counts as a reference, and this in turn makes the symbol dynamic in the test that
        // follows.
        if (h->defined_dynamic) {
          h->defined_dynamic = 0;
          h->referenced_dynamic = 1;
        }
      } else {
        h->referenced_regular = 1;
      }
      // Read after the flags above were changed. A regular symbol is dynamic in any output that is
      // not an executable, and in an executable when a shared object has to do with it. A name
      // that was forced local does not make its target dynamic.
      dynsym = (head == h || !head->forced_local) &&
               (!info_.output_executable || h->defined_dynamic || h->referenced_dynamic);
    } else {
      if (definition) {
        // The flag is set on both entries, so that the name used by the shared object remembers it
        // as well as the symbol it leads to.
        h->defined_dynamic = 1;
        head->defined_dynamic = 1;
      } else {
        h->referenced_dynamic = 1;
        head->referenced_dynamic = 1;
      }
      // A symbol of a shared object matters to the output's dynamic table just when a regular
      // object defines it or refers to it.
      dynsym = (head == h || !head->forced_local) && (h->defined_regular || h->referenced_regular);
    }
    // Runs for commons too. It gets the address of dynsym because the extra names may uncover a
    // reference that makes the symbol dynamic, hence the recording comes after it.
    if (definition || h->root.kind == obx_link_hash_common) {
      if (!_obx_elf_add_default_symbol(aobx, &info_, h, name, &isym, sec, value, &dynsym,
                                       override))
        return false;
    }
    // The index is given once: a symbol that has one already keeps it.
    if (dynsym && h->dynamic_index == -1 && !obx_elf_link_record_dynamic_symbol(&info_, h))
      return false;
    return true;
  }

  // A definition put straight into the table.
  elf_link_hash_symbol* define(in id, const char* name, sc s = sc::text) {
    // Bypasses the merge, so there are no extra names, no clash handling and no dynamic index;
    // tests that need the symbol exported record it themselves. The name is created if need be,
    // and copied, as the lookup's flags ask.
    elf_link_hash_symbol* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(table_, name, true, true, false));
    if (h == nullptr) return nullptr;
    h->root.kind = obx_link_hash_defined;
    h->root.def_section = section(id, s);
    h->root.def_value = 0;
    h->non_elf = 0;
    h->elf_type = STT_FUNC;
    // Sets the flag for the kind of input and leaves the other one as it is, so a test can combine
    // both by setting the second flag itself.
    if ((input(id)->flags & OBX_DYNAMIC) != 0)
      h->defined_dynamic = 1;
    else
      h->defined_regular = 1;
    return h;
  }

  bool walk(bool (*step)(obx_link_hash_symbol*, void*), void* state) {
    return walk_table(&info_, step, state);
  }
  std::set<std::string> exported() { return exported_names(&info_); }
  void mark_symver_patterns() { mark_symver(&info_); }

 private:
  void make_input(in id, const char* name, uint32_t flags) {
    obx* aobx = new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_READ, name);
    aobx->flags |= flags;
    // The map takes ownership; on a restart the object of the former round is released here.
    inputs_[id].reset(aobx);
    auto add = [&](sc s, const char* sname, uint32_t sflags) {
      // A map does not move its elements, so pointers handed out by section() and stored in the
      // table hold while other sections are added.
      obx_section& sec = sections_[{id, s}];
      sec = obx_section{};
      sec.name = sname;
      sec.owner = aobx;
      sec.flags = sflags;
      sec.alignment_power = 2;
    };
    add(sc::text, ".text", SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS);
    add(sc::data, ".data", SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS);
    // Without SEC_LOAD and SEC_HAS_CONTENTS, because .bss occupies memory but has no bytes in the
    // file.
    add(sc::bss, ".bss", SEC_ALLOC);
    // The thread-local section for the tests in which a TLS symbol meets an ordinary one of the
    // same name.
    add(sc::tdata, ".tdata", SEC_ALLOC | SEC_LOAD | SEC_THREAD_LOCAL | SEC_HAS_CONTENTS);
  }

  obx_ptr output_;
  obx_link_hash_table* table_ = nullptr;
  obx_link_callbacks callbacks_{};
  obx_link_info info_{};
  // Owns the inputs to which the sections and version definitions point back.
  std::map<in, obx_ptr> inputs_;
  std::map<std::pair<in, sc>, obx_section> sections_;
  elf_test::CaptureReports capture_;
};

elf_link_hash_symbol* link_of(elf_link_hash_symbol* h) {
  // Goes one link further and no more, so it shows what an entry points at directly. It is
  // meaningful for indirect entries, so the tests check the kind first or have made the entry
  // themselves.
  return reinterpret_cast<elf_link_hash_symbol*>(h->root.link);
}

// The default-version names.

using AddDefaultSymbol = VersionLink;

TEST_F(AddDefaultSymbol, SharedDefaultVersionGetsBothExtraNames) {
  // The two extra names come from the spelling: "foo@@V1" without its version is "foo", and with
  // one "@" less it is "foo@V1".
  ASSERT_TRUE(enter(in::s1, "foo@@V1"));
  elf_link_hash_symbol* def = lookup("foo@@V1");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->root.kind, obx_link_hash_defined);
  EXPECT_EQ(def->root.def_section, section(in::s1, sc::text));
  for (const char* extra : {"foo", "foo@V1"}) {
    SCOPED_TRACE(extra);
    elf_link_hash_symbol* h = lookup(extra);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->root.kind, obx_link_hash_indirect);
    EXPECT_EQ(link_of(h), def);
    // A reference to either name binds to the versioned definition.
    EXPECT_EQ(lookup(extra, true), def);
  }
  // Nothing regular refers to it in an executable: not dynamic.
  EXPECT_EQ(def->dynamic_index, -1);
  EXPECT_TRUE(link_events().empty());
  EXPECT_TRUE(elf_test::reports().empty());

  // A regular reference to the plain name afterwards binds to it too.
  ASSERT_TRUE(enter(in::a, "foo", {.defined = false}));
  EXPECT_EQ(lookup("foo", true), def);
  EXPECT_EQ(lookup("foo")->root.kind, obx_link_hash_indirect);
}

TEST_F(AddDefaultSymbol, RegularReferenceMakesTheSharedDefinitionDynamic) {
  // The reference comes before the definition here, so "foo" exists as an undefined symbol and has
  // to be turned into an indirect one.
  ASSERT_TRUE(enter(in::a, "foo", {.defined = false}));
  ASSERT_TRUE(enter(in::s1, "foo@@V1"));
  elf_link_hash_symbol* def = lookup("foo@@V1");
  ASSERT_NE(def, nullptr);
  elf_link_hash_symbol* plain = lookup("foo");
  EXPECT_EQ(plain->root.kind, obx_link_hash_indirect);
  EXPECT_EQ(link_of(plain), def);
  // The reference moved to the definition, which is dynamic now.
  EXPECT_EQ(def->referenced_regular, 1u);
  // When enter() weighs the fresh foo@@V1 it has no regular flag yet, so dynsym is false at that
  // point. The index can only result from the step that makes the extra names and finds the
  // reference on "foo".
  EXPECT_NE(def->dynamic_index, -1);
  EXPECT_EQ(lookup("foo@V1", true), def);
}

TEST_F(AddDefaultSymbol, RegularDefinitionOfThePlainNameWins) {
  ASSERT_TRUE(enter(in::a, "foo"));
  elf_link_hash_symbol* regular = lookup("foo");
  ASSERT_EQ(regular->root.kind, obx_link_hash_defined);
  ASSERT_TRUE(enter(in::s1, "foo@@V1"));

  // The shared object's default version leads to the regular definition.
  elf_link_hash_symbol* versioned = lookup("foo@@V1");
  ASSERT_NE(versioned, nullptr);
  EXPECT_EQ(versioned->root.kind, obx_link_hash_indirect);
  EXPECT_EQ(link_of(versioned), regular);
  // enter() had set this flag for the shared definition. Once the entry leads to the regular foo,
  // the flag is gone and the shared object's part shows up as referenced_dynamic on foo.
  EXPECT_EQ(versioned->defined_dynamic, 0u);
  EXPECT_EQ(regular->root.kind, obx_link_hash_defined);
  EXPECT_EQ(regular->root.def_section, section(in::a, sc::text));
  EXPECT_EQ(regular->referenced_dynamic, 1u);
  // Dynamic although the output is an executable, because the shared object's use of foo must find
  // the regular definition at run time.
  EXPECT_NE(regular->dynamic_index, -1);
  EXPECT_EQ(lookup("foo@V1", true), regular);
  EXPECT_TRUE(link_events().empty());
}

TEST_F(AddDefaultSymbol, RegularDefaultVersionIsDynamicOnlyOutsideExecutables) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared output" : "executable");
    // The second round needs an empty table: the entries of the first, with their missing dynamic
    // index, would spoil its result.
    stop();
    start(&obx_elf32_amigaos_vec);
    // Must come before enter(), which looks at the kind of output when it decides whether the
    // symbol is dynamic.
    if (shared) shared_output();
    ASSERT_TRUE(enter(in::a, "foo@@V1"));
    elf_link_hash_symbol* def = lookup("foo@@V1");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(lookup("foo")->root.kind, obx_link_hash_indirect);
    EXPECT_EQ(lookup("foo@V1")->root.kind, obx_link_hash_indirect);
    EXPECT_EQ(lookup("foo", true), def);
    EXPECT_EQ(lookup("foo@V1", true), def);
    // One comparison serves both rounds: no index in the executable, some index in the shared
    // output.
    EXPECT_EQ(def->dynamic_index != -1, shared);
  }
}

TEST_F(AddDefaultSymbol, RegularDefaultVersionOverASharedPlainDefinitionIsDynamic) {
  // The shared object's foo becomes a reference to the regular foo@@V1,
  // and what the shared object defined must stay visible to it at run
  // time, even from an executable.
  ASSERT_TRUE(enter(in::s1, "foo"));
  ASSERT_TRUE(enter(in::a, "foo@@V1"));
  elf_link_hash_symbol* def = lookup("foo@@V1");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->root.kind, obx_link_hash_defined);
  EXPECT_EQ(def->root.def_section, section(in::a, sc::text));
  elf_link_hash_symbol* plain = lookup("foo");
  EXPECT_EQ(plain->root.kind, obx_link_hash_indirect);
  EXPECT_EQ(link_of(plain), def);
  EXPECT_NE(def->dynamic_index, -1);
  EXPECT_EQ(lookup("foo@V1", true), def);
  EXPECT_TRUE(link_events().empty());
}

TEST_F(AddDefaultSymbol, SkippedPlainNameStillGetsTheSingleAtName) {
  // A regular object hides foo; the shared object's foo does not touch it.
  ASSERT_TRUE(enter(in::a, "foo", {.vis = STV_HIDDEN}));
  elf_link_hash_symbol* regular = lookup("foo");
  ASSERT_TRUE(enter(in::s1, "foo@@V1"));
  EXPECT_EQ(lookup("foo"), regular);
  EXPECT_EQ(regular->root.kind, obx_link_hash_defined);
  EXPECT_EQ(regular->root.def_section, section(in::a, sc::text));
  elf_link_hash_symbol* single = lookup("foo@V1");
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->root.kind, obx_link_hash_indirect);
  // The plain name is skipped but the versioned one is not: foo@V1 still leads to the shared
  // object's own definition.
  EXPECT_EQ(link_of(single), lookup("foo@@V1"));
}

TEST_F(AddDefaultSymbol, NamesWithoutADefaultVersionAreLeftAlone) {
  // A plain name, a version that is not the default, and an "@" with nothing behind it: none has
  // the "@@" that marks a default version.
  for (const char* name : {"foo", "foo@V1", "foo@"}) {
    SCOPED_TRACE(name);
    elf_link_hash_symbol* h = define(in::s1, name);
    elf_internal_symbol isym{};
    isym.st_info = elf_st_info(STB_GLOBAL, STT_FUNC);
    isym.st_shndx = 1;
    bool dynsym = false;
    // Counted after define(), which enters the name itself, so any growth would come from the call
    // under test.
    const uint64_t count = table_entry_count();
    EXPECT_TRUE(_obx_elf_add_default_symbol(input(in::s1), info(), h, name, &isym,
                                            section(in::s1, sc::text), 0, &dynsym, false));
    EXPECT_EQ(table_entry_count(), count);
    EXPECT_FALSE(dynsym);
  }
  EXPECT_EQ(lookup("foo")->root.kind, obx_link_hash_defined);
}

TEST_F(AddDefaultSymbol, OverriddenDefinitionAlreadyReachedThroughItsName) {
  ASSERT_TRUE(enter(in::a, "foo@@V1"));
  elf_link_hash_symbol* def = lookup("foo@@V1");
  const uint64_t count = table_entry_count();
  // The shared object's foo@@V1 becomes a reference to the regular one;
  // its name leads there already, so nothing more is entered.
  elf_internal_symbol isym{};
  isym.st_info = elf_st_info(STB_GLOBAL, STT_FUNC);
  isym.st_shndx = 1;
  bool dynsym = false;
  // The last argument says that the definition was overridden. The entry passed is the regular
  // one, which is what the adding has in hand at that point.
  EXPECT_TRUE(_obx_elf_add_default_symbol(input(in::s1), info(), def, "foo@@V1", &isym,
                                          section(in::s1, sc::text), 0, &dynsym, true));
  EXPECT_EQ(table_entry_count(), count);
  EXPECT_FALSE(dynsym);
  EXPECT_EQ(def->root.kind, obx_link_hash_defined);
  EXPECT_EQ(def->root.def_section, section(in::a, sc::text));

  // The same through the whole adding.
  ASSERT_TRUE(enter(in::s1, "foo@@V1"));
  // enter() runs the merge as well, and the regular definition must come out of it unchanged.
  EXPECT_EQ(def->root.kind, obx_link_hash_defined);
  EXPECT_EQ(def->root.def_section, section(in::a, sc::text));
  EXPECT_TRUE(link_events().empty());
}

TEST_F(AddDefaultSymbol, UnexpectedRedefinitionOfAnIndirectVersionedName) {
  // foo@V1 already leads to a regular definition of another name.
  define(in::a, "x");
  elf_link_hash_symbol* ind = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info()->hash, "foo@V1", true, true, false));
  // Made by hand, because the point is a link that no default version of this table has produced.
  ind->root.kind = obx_link_hash_indirect;
  ind->root.link = &lookup("x")->root;
  ind->non_elf = 0;

  ASSERT_TRUE(enter(in::s1, "foo@@V1"));
  // The clash is reported, yet enter() returned true: the existing link is kept and the link as a
  // whole goes on.
  EXPECT_EQ(elf_test::reports(),
            std::vector<std::string>{
                "s1.so: unexpected redefinition of indirect versioned symbol `foo@V1'"});
  EXPECT_EQ(ind->root.kind, obx_link_hash_indirect);
  EXPECT_EQ(link_of(ind), lookup("x"));
  // The trouble with foo@V1 does not touch the plain name, which gets its link to the new
  // definition as usual.
  EXPECT_EQ(lookup("foo", true), lookup("foo@@V1"));
}

TEST_F(AddDefaultSymbol, TypeClashOfThePlainNameInAnExecutableIsSkipped) {
  // A thread-local symbol and an ordinary one of the same name cannot be merged. In an executable
  // the shared object's plain name is passed over without a report; the next test makes the same
  // clash fatal in a shared output.
  ASSERT_TRUE(enter(in::a, "foo", {.section = sc::tdata, .type = STT_TLS}));
  elf_link_hash_symbol* regular = lookup("foo");
  ASSERT_TRUE(enter(in::s1, "foo@@V1", {.section = sc::data, .type = STT_OBJECT}));
  EXPECT_TRUE(elf_test::reports().empty());
  EXPECT_EQ(lookup("foo"), regular);
  EXPECT_EQ(regular->root.kind, obx_link_hash_defined);
  EXPECT_EQ(regular->root.def_section, section(in::a, sc::tdata));
  EXPECT_EQ(lookup("foo@V1", true), lookup("foo@@V1"));
}

TEST_F(AddDefaultSymbol, MergeFailureOfThePlainNameFails) {
  shared_output();
  ASSERT_TRUE(enter(in::a, "foo", {.section = sc::tdata, .type = STT_TLS}));
  // Cleared first, so that the error read below must stem from the failing call.
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(enter(in::s1, "foo@@V1", {.section = sc::data, .type = STT_OBJECT}));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(elf_test::reports(),
            std::vector<std::string>{"foo: TLS definition in a.o section .tdata mismatches "
                                     "non-TLS definition in s1.so section .data"});
  // The plain name is dealt with before the one with a single "@", so the failure leaves foo@V1
  // out of the table.
  EXPECT_EQ(lookup("foo@V1"), nullptr);
}

TEST_F(AddDefaultSymbol, RefusedWithoutAnElfTable) {
  obx_link_hash_table* generic = _obx_generic_link_hash_table_create(output());
  ASSERT_NE(generic, nullptr);
  // A copy of the link info with another table; the fixture's own info and table remain intact for
  // TearDown.
  obx_link_info other = *info();
  other.hash = generic;
  elf_internal_symbol isym{};
  bool dynsym = false;
  obx_set_error(obx_error_no_error);
  // The entry passed is null, so the kind of table has to be checked before the entry is used.
  EXPECT_FALSE(_obx_elf_add_default_symbol(input(in::s1), &other, nullptr, "foo@@V1", &isym,
                                           section(in::s1, sc::text), 0, &dynsym, false));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  // stop() frees the fixture's table alone, so this one is freed here.
  _obx_generic_link_hash_table_free(generic);
}

// The walks read ELF entries: a generic table stops them with an error.
TEST_F(VersionLink, WalksRefuseAGenericTable) {
  obx_link_hash_table* generic = _obx_generic_link_hash_table_create(output());
  ASSERT_NE(generic, nullptr);
  obx_link_hash_symbol* h = obx_link_hash_lookup(generic, "foo", true, true, false);
  ASSERT_NE(h, nullptr);
  obx_link_info other = *info();
  other.hash = generic;
  // These two steps share one state type and can run in one loop. The dependency step keeps a
  // version counter in a state of its own and is called separately below.
  for (auto step : {_obx_elf_export_symbol, _obx_elf_link_assign_sym_version}) {
    elf_symbol_walk_state state{.info = &other, .failed = false};
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(step(h, &state));
    // Unlike the refused fix-up further down, this stop is an error and must be marked as one.
    EXPECT_TRUE(state.failed);
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  }
  elf_version_need_state state{.info = &other, .failed = false, .vers = 1};
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(_obx_elf_link_find_version_dependencies(h, &state));
  EXPECT_TRUE(state.failed);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  _obx_generic_link_hash_table_free(generic);
}

// The export walk.

using ExportSymbol = VersionLink;

TEST_F(ExportSymbol, WhatIsExported) {
  version_script script({{"A", {"*"}, {"hidden_by_script"}}});
  info()->version_info = script.list();
  elf_link_hash_symbol* regular = define(in::a, "regular");
  elf_link_hash_symbol* referenced = define(in::s1, "referenced");
  // The one difference from "shared_only": a regular object refers to the symbol, and that is
  // enough to export it.
  referenced->referenced_regular = 1;
  elf_link_hash_symbol* shared_only = define(in::s1, "shared_only");
  elf_link_hash_symbol* by_script = define(in::a, "hidden_by_script");
  elf_link_hash_symbol* ind = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info()->hash, "indirect", true, true, false));
  ind->root.kind = obx_link_hash_indirect;
  ind->root.link = &regular->root;
  // Set so that the entry would pass as a regular definition; its indirect kind is then the sole
  // reason for leaving it out.
  ind->defined_regular = 1;
  ind->non_elf = 0;

  // Neither all symbols nor this one asked for: nothing.
  elf_symbol_walk_state state{.info = info(), .failed = false};
  EXPECT_TRUE(walk(_obx_elf_export_symbol, &state));
  EXPECT_FALSE(state.failed);
  EXPECT_TRUE(exported().empty());

  elf_link_hash_symbol* forced = define(in::b, "forced");
  // This flag asks for one symbol by itself, so it is exported while export_all_dynamic is still
  // off and the others stay out.
  forced->forced_dynamic = 1;
  EXPECT_TRUE(walk(_obx_elf_export_symbol, &state));
  EXPECT_EQ(exported(), std::set<std::string>{"forced"});

  // From here on the script and the regular flags decide: "hidden_by_script" is dropped by its
  // local literal although "*" matches it too, and "shared_only" because no regular object defines
  // it or refers to it.
  info()->export_all_dynamic = 1;
  EXPECT_TRUE(walk(_obx_elf_export_symbol, &state));
  EXPECT_FALSE(state.failed);
  EXPECT_EQ(exported(), (std::set<std::string>{"forced", "referenced", "regular"}));
  EXPECT_EQ(shared_only->dynamic_index, -1);
  EXPECT_EQ(by_script->dynamic_index, -1);
  EXPECT_EQ(ind->dynamic_index, -1);

  // Exporting twice keeps the numbers.
  const int64_t n = regular->dynamic_index;
  // Every exported symbol is met again here, and recording must not hand out a second index.
  EXPECT_TRUE(walk(_obx_elf_export_symbol, &state));
  EXPECT_EQ(regular->dynamic_index, n);
}

// The needed-version walk.

class FindVersionDependencies : public VersionLink {
 protected:
  // A version definition of a shared object.
  elf_internal_verdef* verdef(in id, const char* name, uint16_t flags = 0) {
    elf_internal_verdef& d = verdefs_.emplace_back();
    // The owner is what groups the needs: versions of the same name in two objects, such as V1 of
    // s1.so and of s2.so, are kept apart by it.
    d.vd_owner = input(id);
    d.vd_nodename = name;
    d.vd_flags = flags;
    return &d;
  }
  elf_link_hash_symbol* needs(in id, const char* name, elf_internal_verdef* d) {
    elf_link_hash_symbol* h = define(id, name);
    // The three things the walk looks for are put together here: a definition from a shared
    // object, its version, and a dynamic index.
    h->version_definition = d;
    EXPECT_TRUE(obx_elf_link_record_dynamic_symbol(info(), h));
    return h;
  }
  // The head of the list that the walk leaves in the output's ELF data; null as long as no version
  // is needed.
  elf_internal_verneed* needed() { return elf_file_data_of(output())->version_references; }

  // The symbols keep pointers to these records, and a deque does not move them when more are
  // added.
  std::deque<elf_internal_verdef> verdefs_;
};

TEST_F(FindVersionDependencies, OneRecordPerObjectOneAuxiliaryPerVersion) {
  elf_internal_verdef* a1 = verdef(in::s1, "V1");
  elf_internal_verdef* a2 = verdef(in::s1, "V2", VER_FLG_WEAK);
  elf_internal_verdef* b1 = verdef(in::s2, "V1");
  // f1 and f3 share the definition a1, so the four symbols need three versions in all.
  needs(in::s1, "f1", a1);
  needs(in::s1, "f2", a2);
  needs(in::s1, "f3", a1);
  needs(in::s2, "g1", b1);

  // Symbols that need nothing: regularly defined, not dynamic, without a
  // version, or defined by no shared object.
  elf_link_hash_symbol* overridden = needs(in::s1, "overridden", verdef(in::s1, "V3"));
  // A regular definition takes precedence, so V3 must not be asked of the shared object, whatever
  // version the entry still holds.
  overridden->defined_regular = 1;
  define(in::s1, "not_dynamic")->version_definition = verdef(in::s1, "V4");
  needs(in::s1, "unversioned", nullptr);
  elf_link_hash_symbol* regular = define(in::a, "regular");
  ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info(), regular));


  elf_version_need_state state{.info = info(), .failed = false, .vers = 1};
  EXPECT_TRUE(walk(_obx_elf_link_find_version_dependencies, &state));
  EXPECT_FALSE(state.failed);
  // The counter began at 1 and went up by one for each new version: V1 and V2 of s1.so and V1 of
  // s2.so make 4. f3 adds nothing, as its version has been counted with f1.
  EXPECT_EQ(state.vers, 4u);

  std::map<std::string, std::map<std::string, uint16_t>> got;
  std::set<uint16_t> indices;
  for (elf_internal_verneed* t = needed(); t != nullptr; t = t->vn_nextref) {
    ASSERT_NE(t->vn_owner, nullptr);
    // The object must not have been seen before, which shows that all its versions hang from one
    // record.
    EXPECT_EQ(got.count(t->vn_owner->filename), 0u);
    auto& versions = got[t->vn_owner->filename];
    for (elf_internal_vernaux* a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr) {
      versions[a->vna_nodename] = a->vna_other;
      indices.insert(a->vna_other);
      EXPECT_EQ(a->vna_flags, std::string(t->vn_owner->filename) == "s1.so" &&
                                      std::string(a->vna_nodename) == "V2"
                                  ? VER_FLG_WEAK
                                  : 0);
    }
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got["s1.so"].size(), 2u);
  EXPECT_EQ(got["s2.so"].size(), 1u);
  // The walk follows the order of the hash table, so which version gets which index is left open.
  // Only the set is fixed here, and the checks below tie each index to its definition.
  EXPECT_EQ(indices, (std::set<uint16_t>{2, 3, 4}));
  // Each index is one more than the number the definition took.
  EXPECT_EQ(got["s1.so"]["V1"], a1->vd_exp_refno + 1);
  EXPECT_EQ(got["s1.so"]["V2"], a2->vd_exp_refno + 1);
  EXPECT_EQ(got["s2.so"]["V1"], b1->vd_exp_refno + 1);
}

TEST_F(FindVersionDependencies, NewestFirstAndNumberedAfterTheDefinitions) {
  elf_internal_verdef* a1 = verdef(in::s1, "V1");
  elf_internal_verdef* a2 = verdef(in::s1, "V2");
  elf_internal_verdef* b1 = verdef(in::s2, "V1");
  // The steps one by one, in a chosen order; the output defines two
  // versions of its own, so needed ones start at 3.
  elf_version_need_state state{.info = info(), .failed = false, .vers = 2};
  // f1 gives V1 of s1.so the index 3; g1 gives V1 of s2.so the index 4 and its record goes to the
  // front; f2 gives V2 of s1.so the index 5 at the front of that object's list; f3 finds V1 there
  // already. The steps are called directly because a walk of the table would not keep this order.
  for (auto [id, name, d] : {std::tuple{in::s1, "f1", a1}, std::tuple{in::s2, "g1", b1},
                             std::tuple{in::s1, "f2", a2}, std::tuple{in::s1, "f3", a1}}) {
    EXPECT_TRUE(_obx_elf_link_find_version_dependencies(&needs(id, name, d)->root, &state));
  }
  EXPECT_FALSE(state.failed);
  // The two versions of the output plus the three needed ones.
  EXPECT_EQ(state.vers, 5u);
  elf_internal_verneed* first = needed();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->vn_owner, input(in::s2));
  ASSERT_NE(first->vn_nextref, nullptr);
  elf_internal_verneed* second = first->vn_nextref;
  EXPECT_EQ(second->vn_owner, input(in::s1));
  EXPECT_EQ(second->vn_nextref, nullptr);
  ASSERT_NE(second->vn_auxptr, nullptr);
  EXPECT_STREQ(second->vn_auxptr->vna_nodename, "V2");
  EXPECT_EQ(second->vn_auxptr->vna_other, 5);
  ASSERT_NE(second->vn_auxptr->vna_nextptr, nullptr);
  EXPECT_STREQ(second->vn_auxptr->vna_nextptr->vna_nodename, "V1");
  EXPECT_EQ(second->vn_auxptr->vna_nextptr->vna_other, 3);
  EXPECT_EQ(second->vn_auxptr->vna_nextptr->vna_nextptr, nullptr);
  ASSERT_NE(first->vn_auxptr, nullptr);
  EXPECT_EQ(first->vn_auxptr->vna_other, 4);
  EXPECT_EQ(first->vn_auxptr->vna_nextptr, nullptr);
}

// The version-assignment walk.

using AssignSymVersion = VersionLink;

TEST_F(AssignSymVersion, VersionedNamesOfRegularDefinitions) {
  // V1 gives "bar" and "baz" opposite treatment, while V2 has no patterns at all and can still be
  // named by a symbol.
  version_script script({{"V1", {"bar"}, {"baz"}}, {"V2", {}, {}}});
  info()->version_info = script.list();
  shared_output();
  elf_link_hash_symbol* hidden = define(in::a, "foo@V1");
  elf_link_hash_symbol* deflt = define(in::a, "foo@@V2");
  elf_link_hash_symbol* empty = define(in::a, "qux@");
  elf_link_hash_symbol* empty_default = define(in::a, "quux@@");
  elf_link_hash_symbol* local = define(in::a, "baz@@V1");
  elf_link_hash_symbol* global = define(in::a, "bar@@V1");
  elf_link_hash_symbol* shared = define(in::s1, "zap@@V1");
  // Every symbol starts out dynamic, so an index of -1 afterwards is the work of the walk.
  for (elf_link_hash_symbol* h : {hidden, deflt, empty, empty_default, local, global, shared})
    ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info(), h));

  elf_symbol_walk_state state{.info = info(), .failed = false};
  EXPECT_TRUE(walk(_obx_elf_link_assign_sym_version, &state));
  EXPECT_FALSE(state.failed);

  EXPECT_EQ(hidden->version_node, script.node("V1"));
  // A single "@" names a version that is not the default, which the hidden flag records; "@@"
  // leaves the flag clear.
  EXPECT_EQ(hidden->hidden, 1u);
  EXPECT_EQ(deflt->version_node, script.node("V2"));
  EXPECT_EQ(deflt->hidden, 0u);
  // No version after the "@": only hidden.
  EXPECT_EQ(empty->version_node, nullptr);
  EXPECT_EQ(empty->hidden, 1u);
  EXPECT_EQ(empty_default->version_node, nullptr);
  EXPECT_EQ(empty_default->hidden, 0u);
  // The node's local pattern makes the plain name local; its global one
  // keeps another exported.
  EXPECT_EQ(local->version_node, script.node("V1"));
  EXPECT_EQ(local->forced_local, 1u);
  EXPECT_EQ(local->dynamic_index, -1);
  EXPECT_EQ(global->version_node, script.node("V1"));
  EXPECT_EQ(global->forced_local, 0u);
  EXPECT_NE(global->dynamic_index, -1);
  // Only regular definitions get versions.
  EXPECT_EQ(shared->version_node, nullptr);
  // Being named by a symbol is enough to mark a node as used, even for V2, which no pattern leads
  // to.
  EXPECT_TRUE(script.node("V1")->used);
  EXPECT_TRUE(script.node("V2")->used);
  // A versioned name is matched against its node alone, not searched.
  EXPECT_FALSE(script.pattern("V1", "bar")->script);
}

TEST_F(AssignSymVersion, ExportAllKeepsALocalPatternsMatchDynamic) {
  version_script script({{"V1", {}, {"baz"}}});
  info()->version_info = script.list();
  // The one setting that differs from the "baz@@V1" case above, where the same local pattern took
  // the symbol out of the dynamic table.
  info()->export_all_dynamic = 1;
  shared_output();
  elf_link_hash_symbol* h = define(in::a, "baz@@V1");
  ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info(), h));
  elf_symbol_walk_state state{.info = info(), .failed = false};
  EXPECT_TRUE(walk(_obx_elf_link_assign_sym_version, &state));
  EXPECT_EQ(h->version_node, script.node("V1"));
  EXPECT_EQ(h->forced_local, 0u);
  EXPECT_NE(h->dynamic_index, -1);
}

TEST_F(AssignSymVersion, PlainNamesTakeTheScriptsNode) {
  version_script script({{"A", {"*"}, {}}, {"B", {}, {"foo"}}});
  info()->version_info = script.list();
  shared_output();
  elf_link_hash_symbol* foo = define(in::a, "foo");
  elf_link_hash_symbol* bar = define(in::a, "bar");
  for (elf_link_hash_symbol* h : {foo, bar})
    ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info(), h));
  elf_symbol_walk_state state{.info = info(), .failed = false};
  EXPECT_TRUE(walk(_obx_elf_link_assign_sym_version, &state));
  // A local match assigns the node too: foo belongs to B and is local because of it. bar has no
  // literal and falls to the "*" of A.
  EXPECT_EQ(foo->version_node, script.node("B"));
  EXPECT_EQ(foo->forced_local, 1u);
  EXPECT_EQ(foo->dynamic_index, -1);
  EXPECT_EQ(bar->version_node, script.node("A"));
  EXPECT_EQ(bar->forced_local, 0u);
  EXPECT_EQ(exported(), std::set<std::string>{"bar@@A"});
}

TEST_F(AssignSymVersion, MissingNodeAppendedInAnExecutable) {
  // The anonymous node leads the list and takes no number.
  for (bool anonymous : {false, true}) {
    SCOPED_TRACE(anonymous ? "after an anonymous node" : "named nodes only");
    stop();
    start(&obx_elf32_amigaos_vec);
    std::vector<node_spec> nodes = {{"V1", {"bar"}, {}}, {"V2", {}, {}}};
    // Inserted in front, since an anonymous node behind the named ones would not show whether the
    // count starts correctly.
    if (anonymous) nodes.insert(nodes.begin(), {"", {"zap"}, {}});
    version_script script(nodes);
    info()->version_info = script.list();
    elf_link_hash_symbol* foo = define(in::a, "foo@@V9");
    ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info(), foo));
    // Not exported: no node needed.
    elf_link_hash_symbol* baz = define(in::a, "baz@V8");

    elf_symbol_walk_state state{.info = info(), .failed = false};
    EXPECT_TRUE(walk(_obx_elf_link_assign_sym_version, &state));
    EXPECT_FALSE(state.failed);
    ASSERT_NE(foo->version_node, nullptr);
    obx_version_tree* made = foo->version_node;
    EXPECT_STREQ(made->name, "V9");
    // V1 and V2 hold 1 and 2, so the new node gets 3 in both rounds. In the second round the list
    // has three nodes before it, and counting them all would wrongly give 4.
    EXPECT_EQ(made->vernum, 3u);
    EXPECT_TRUE(made->used);
    EXPECT_EQ(made->name_indx, ~uint64_t{0});
    EXPECT_EQ(made->next, nullptr);
    // The node is appended to the very list the script object handed in, so the last node of the
    // script now leads to it.
    EXPECT_EQ(script.node("V2")->next, made);
    EXPECT_EQ(foo->hidden, 0u);
    EXPECT_EQ(baz->version_node, nullptr);
    // Not dynamic and without a node, baz is left untouched: even its single "@" does not make it
    // hidden.
    EXPECT_EQ(baz->hidden, 0u);
    EXPECT_TRUE(elf_test::reports().empty());
  }
}

TEST_F(AssignSymVersion, MissingNodeWithoutAScriptInAnExecutable) {
  elf_link_hash_symbol* foo = define(in::a, "foo@V9");
  ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info(), foo));
  elf_symbol_walk_state state{.info = info(), .failed = false};
  EXPECT_TRUE(walk(_obx_elf_link_assign_sym_version, &state));
  ASSERT_NE(foo->version_node, nullptr);
  // With an empty list the new node becomes its head, so the link info itself has to change; the
  // count then starts at 1.
  EXPECT_EQ(info()->version_info, foo->version_node);
  EXPECT_EQ(foo->version_node->vernum, 1u);
  // Making the node does not change the meaning of the spelling: a single "@" is still not the
  // default version.
  EXPECT_EQ(foo->hidden, 1u);
}

TEST_F(AssignSymVersion, MissingNodeFailsAnyOtherLink) {
  version_script script({{"V1", {"bar"}, {}}});
  info()->version_info = script.list();
  // The missing node is made up for in an executable alone; a shared output has to find the
  // version in its script.
  shared_output();
  elf_link_hash_symbol* foo = define(in::a, "foo@@V9");
  ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info(), foo));
  obx_set_error(obx_error_no_error);
  elf_symbol_walk_state state{.info = info(), .failed = false};
  EXPECT_FALSE(walk(_obx_elf_link_assign_sym_version, &state));
  EXPECT_TRUE(state.failed);
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  // The message names the output and not the input that brought the symbol.
  EXPECT_EQ(elf_test::reports(),
            std::vector<std::string>{"out: version node not found for symbol foo@@V9"});
  // The failing walk must not have appended a node on its way.
  EXPECT_EQ(script.node("V1")->next, nullptr);
  EXPECT_EQ(foo->version_node, nullptr);
}

TEST_F(AssignSymVersion, FlagsAreCompletedFirst) {
  // A definition in the absolute section that no shared object made: a
  // regular definition once its flags are completed.
  version_script script({{"V1", {"abs"}, {}}});
  info()->version_info = script.list();
  elf_link_hash_symbol* h = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(info()->hash, "abs", true, true, false));
  // define() would set defined_regular, the very flag this test expects the walk to work out, so
  // the entry is filled in by hand.
  h->root.kind = obx_link_hash_defined;
  h->root.def_section = obx_abs_section_ptr;
  h->non_elf = 0;
  elf_symbol_walk_state state{.info = info(), .failed = false};
  EXPECT_TRUE(_obx_elf_link_assign_sym_version(&h->root, &state));
  EXPECT_EQ(h->defined_regular, 1u);
  EXPECT_EQ(h->version_node, script.node("V1"));
}

// A back end whose fix-up hook refuses every symbol: the walk stops, and
// it is no error.
bool refuse_symbol(obx_link_info*, elf_link_hash_symbol*) { return false; }

TEST_F(AssignSymVersion, RefusedFixUpStopsWithoutFailure) {
  // A copy of the real back end with one hook replaced. It is static, as is the target below,
  // because the output still points to them when TearDown calls stop() after the body has
  // returned.
  static const elf_backend_record bed = [] {
    elf_backend_record b =
        *static_cast<const elf_backend_record*>(obx_elf32_amigaos_vec.backend_data);
    b.fixup_symbol = refuse_symbol;
    return b;
  }();
  static const obx_target vec = [] {
    obx_target v = obx_elf32_amigaos_vec;
    v.backend_data = &bed;
    return v;
  }();
  // The table made by SetUp has to be freed with its own output, before start() replaces that
  // output.
  stop();
  start(&vec);
  elf_link_hash_symbol* h = define(in::a, "foo@V1");
  elf_symbol_walk_state state{.info = info(), .failed = false};
  // False with failed still clear is the pair of results that sets a refusal apart from an error.
  // The fix-up comes before the versions, so neither node nor hidden flag has been set.
  EXPECT_FALSE(_obx_elf_link_assign_sym_version(&h->root, &state));
  EXPECT_FALSE(state.failed);
  EXPECT_EQ(h->version_node, nullptr);
  EXPECT_EQ(h->hidden, 0u);
}

// ld.lld linking the same symbols with the same script: the exported
// names and their versions agree. Each case builds the table twice: by
// hand from the object's global definitions, and through the test link
// client with the library's own adding.

class VersionsAgainstLld : public VersionLink {
 protected:
  // One directory serves the whole suite, so the tests must use file names that differ from each
  // other.
  static void SetUpTestSuite() { dir_ = new elf_test::TempDir; }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string& name) { return dir_->file(name); }

  static std::string clang(const std::string& name, const std::string& source) {
    dir_->write(name + ".c", source);
    // The two -fno options keep unwind tables and address-significance records out of the object,
    // for which layout_table() has no place. The path is returned even if the compiler failed; the
    // failure is recorded by run_or_fail().
    run_or_fail(elf_test::llvm("clang") +
                " --target=powerpc-unknown-linux-gnu -fPIC -fno-asynchronous-unwind-tables"
                " -fno-addrsig -c " +
                path(name + ".c") + " -o " + path(name + ".o"));
    return path(name + ".o");
  }
  static link_client::tool_result lld(const std::string& args) {
    // Hands back the result unchecked, because one test expects ld.lld to refuse its link.
    return link_client::run_tool(elf_test::llvm("ld.lld") + " -m elf32ppc " + args);
  }
  static void run_or_fail(const std::string& command) {
    const auto r = link_client::run_tool(command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  }
  // The names of .dynsym, without the null symbol.
  static std::set<std::string> dynsym_names(const std::string& file) {
    std::set<std::string> names;
    for (const std::string& line :
         elf_test::lines(elf_test::run(elf_test::llvm("llvm-readelf") + " --dyn-syms " + file))) {
      const std::vector<std::string> w = elf_test::words(line);
      // A symbol row has eight words, from its number with a colon to the name: "1:", value, size,
      // type, binding, visibility, section, "bar@@A". The null symbol has no name and so one word
      // less; the heading has eight words too and is excluded by its "Num:".
      if (w.size() == 8 && w[0].back() == ':' && w[0] != "Num:") names.insert(w[7]);
    }
    return names;
  }

  // The global definitions of the object enter the table as regular
  // definitions; in a shared output each is dynamic.
  void enter_object(const std::string& file) {
    // Kept in objects_ because the table entries point to the sections of the opened file, which
    // must outlive the walks.
    objects_.emplace_back(std::make_unique<elf_test::Opened>(file, &obx_elf32_powerpc_vec));
    elf_test::Opened& o = *objects_.back();
    ASSERT_TRUE(o.ok()) << file;
    for (obx_symbol* s : o.symbols()) {
      // Null slots, local symbols and references are passed over.
      if (s == nullptr || (s->flags & SYM_GLOBAL) == 0 || obx_is_und_section(s->section))
        continue;
      elf_link_hash_symbol* h = reinterpret_cast<elf_link_hash_symbol*>(
          obx_link_hash_lookup(info()->hash, s->name, true, true, false));
      ASSERT_NE(h, nullptr);
      h->root.kind = obx_link_hash_defined;
      h->root.def_section = s->section;
      h->root.def_value = s->value;
      h->non_elf = 0;
      h->defined_regular = 1;
      h->elf_type = elf_st_type(elf_symbol_of(s)->internal.st_info);
      if (info()->output_shared) ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info(), h));
    }
  }
  // What the sizing runs: the symver flags, then the assignment walk.
  static bool assign_versions(obx_link_info* info) {
    // Has to come before the walk, which reads the flags: with foo@V1 defined, it is the flag on
    // the pattern "foo" that makes the plain foo local.
    mark_symver(info);
    elf_symbol_walk_state state{.info = info, .failed = false};
    const bool ok = walk_table(info, _obx_elf_link_assign_sym_version, &state);
    // No back end here refuses a symbol, so a walk that stopped must also have failed.
    EXPECT_EQ(ok, !state.failed);
    return ok;
  }

  // The test link client's link of the inputs up to the layout.
  static link_client::layout layout_table() {
    link_client::layout t;
    // The section names cover what the compiled objects of this suite bring; .got2 and .sdata are
    // data sections of 32-bit PowerPC code.
    t.sections = {
        {".text", 0x10000, 0, {{"*", {".text"}}}},
        {".data", std::nullopt, 0, {{"*", {".data", ".got2", ".sdata", ".bss"}}}},
        // Where the DT_NEEDED entries of the shared inputs go.
        {".dynamic", std::nullopt, 0, {{"*", {".dynamic"}}}},
    };
    return t;
  }
  // Without the dynamic sizing, which would add the version-named symbols
  // and number the versions itself.
  static bool prepare(link_client::LinkClient& client, const std::vector<std::string>& inputs,
                      const std::string& out) {
    client.size_dynamic(false);
    for (const std::string& in : inputs) client.add_input(in);
    const bool ok = client.prepare(layout_table(), path(out));
    // On failure the client's recorded events are printed, as they hold the messages of the
    // library.
    EXPECT_TRUE(ok) << testing::PrintToString(client.events());
    return ok;
  }

  // ld.lld's version needs of a file: object -> version -> index.
  using needs_map = std::map<std::string, std::map<std::string, int>>;
  static needs_map lld_needs(const std::string& file) {
    needs_map needs;
    std::string object;
    bool in_needs = false;
    for (const std::string& line :
         elf_test::lines(elf_test::run(elf_test::llvm("llvm-readelf") + " -V " + file))) {
      // Nothing turns this off again, so the parsing relies on the needs being the last section of
      // the listing. The lines of the version definitions before it also have names and must not
      // be read.
      if (line.find("Version needs section") != std::string::npos) in_needs = true;
      if (!in_needs) continue;
      const std::vector<std::string> w = elf_test::words(line);
      auto at = [&](const char* key) { return std::find(w.begin(), w.end(), key); };
      // An object's line comes before the lines of its versions, so the name is kept until the
      // next one. Each lookup yields the word behind its key.
      if (at("File:") != w.end()) object = *(at("File:") + 1);
      // Both keys are required, because the line that introduces an object has a "Version:" of its
      // own, which is the version of the record and not an index.
      if (at("Name:") != w.end() && at("Version:") != w.end())
        needs[object][*(at("Name:") + 1)] = std::stoi(*(at("Version:") + 1));
    }
    return needs;
  }
  // Two shared objects with versions (libA.so: V1 and V2, libB.so its own
  // V1) and the object of an executable "m" that ld.lld links against
  // both, needing all three.
  static std::string make_needs_fixture() {
    const std::string la = clang("la", "int a1(void) { return 1; }\n"
                                       "int a2(void) { return 2; }\n"
                                       "int a3(void) { return 3; }\n");
    const std::string lb = clang("lb", "int b1(void) { return 1; }\n");
    const std::string m =
        clang("m", "int a1(void); int a2(void); int a3(void); int b1(void);\n"
                   "int _start(void) { return a1() + a2() + a3() + b1(); }\n");
    // a1 and a3 share V1 while a2 has V2, which depends on V1; the trailing "V1" in the second
    // node says so. libB.so has a V1 too, so the three needed versions have just two names.
    dir_->write("la.map", "V1 { global: a1; a3; };\nV2 { global: a2; } V1;\n");
    dir_->write("lb.map", "V1 { global: b1; };\n");
    for (const auto& [so, obj, map] :
         {std::tuple{"libA.so", la, "la.map"}, std::tuple{"libB.so", lb, "lb.map"}}) {
      const auto r = lld(std::string("-shared -soname ") + so + " --version-script " + path(map) +
                         " " + obj + " -o " + path(so));
      EXPECT_EQ(r.status, 0) << r.err;
    }
    const auto r = lld(m + " " + path("libA.so") + " " + path("libB.so") + " -o " + path("m"));
    EXPECT_EQ(r.status, 0) << r.err;
    return m;
  }
  // Runs the dependency walk over the link's table and compares the needed
  // records with ld.lld's: the same versions of the same objects, one
  // auxiliary each, and the same indices after the base version. The
  // numbering follows the walk's order, which is the table's and not
  // .dynsym's, so an index may go to another version than ld.lld's.
  static void expect_needs(obx_link_info* info, const needs_map& want) {
    elf_version_need_state state{.info = info, .failed = false, .vers = 1};
    EXPECT_TRUE(walk_table(info, _obx_elf_link_find_version_dependencies, &state));
    EXPECT_FALSE(state.failed);
    std::set<std::pair<std::string, std::string>> got;
    std::set<std::pair<std::string, std::string>> expected;
    // Multisets, so that an index given to two versions would show as a difference.
    std::multiset<int> got_indices;
    std::multiset<int> want_indices;
    for (elf_internal_verneed* t = elf_file_data_of(info->output_obx)->version_references;
         t != nullptr; t = t->vn_nextref) {
      // The input is known by its full path but ld.lld writes the soname. The last part of the
      // path agrees with it, since each library was linked with its file name as its soname.
      const std::string name = std::filesystem::path(t->vn_owner->filename).filename().string();
      for (elf_internal_vernaux* a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr) {
        // The insertion fails when the pair is there already, that is, when one version of an
        // object got two auxiliaries.
        EXPECT_TRUE(got.emplace(name, a->vna_nodename).second) << name << " " << a->vna_nodename;
        got_indices.insert(a->vna_other);
      }
    }
    for (const auto& [object, versions] : want)
      for (const auto& [version, index] : versions) {
        expected.emplace(object, version);
        want_indices.insert(index);
      }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got_indices, want_indices);
    // Three needed versions after the starting value 1 give 4.
    EXPECT_EQ(state.vers, 1 + want_indices.size());
  }

  static inline elf_test::TempDir* dir_ = nullptr;
  // Keeps the files open as long as the test, since the table refers to their sections.
  std::vector<std::unique_ptr<elf_test::Opened>> objects_;
};

TEST_F(VersionsAgainstLld, StarGlobalAndLiteralLocal) {
  const std::string obj = clang("star", "int foo(void) { return 1; }\n"
                                        "int bar(void) { return 2; }\n");
  version_script script({{"A", {"*"}, {}}, {"B", {}, {"foo"}}});
  dir_->write("star.map", script.text());
  const auto r = lld("-shared --version-script " + path("star.map") + " " + obj + " -o " +
                     path("star.so"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::set<std::string> want = dynsym_names(path("star.so"));
  // The expected set is written out before it is used as the oracle, so a change in ld.lld's
  // behaviour is told apart from a fault in the library.
  EXPECT_EQ(want, std::set<std::string>{"bar@@A"});

  shared_output();
  info()->version_info = script.list();
  enter_object(obj);
  ASSERT_TRUE(assign_versions(info()));
  EXPECT_EQ(exported(), want);
  // The exported names cannot show why foo is absent; these two checks tie it to the local literal
  // in B.
  EXPECT_EQ(lookup("foo")->version_node, script.node("B"));
  EXPECT_EQ(lookup("foo")->forced_local, 1u);

  link_client::LinkClient client(&obx_elf32_amigaos_vec,
                                 link_client::output_kind::shared);
  // The client reads the script from the file that ld.lld used, so this half of the test also
  // covers its parsing, where the first half used the nodes built by hand.
  ASSERT_TRUE(client.version_script(path("star.map")));
  ASSERT_TRUE(prepare(client, {obj}, "star.out"));
  ASSERT_TRUE(assign_versions(&client.info()));
  EXPECT_EQ(exported_names(&client.info()), want);
}

TEST_F(VersionsAgainstLld, SymverLiteralHidesTheUnversionedSymbol) {
  // The .symver directive gives foo_v1 the second name foo@V1, so the object defines foo_v1,
  // foo@V1, a plain foo and bar.
  const std::string obj = clang("symver", "int foo_v1(void) { return 1; }\n"
                                          "__asm__(\".symver foo_v1, foo@V1\");\n"
                                          "int foo(void) { return 2; }\n"
                                          "int bar(void) { return 3; }\n");
  version_script script({{"V1", {"foo", "bar"}, {}}});
  dir_->write("symver.map", script.text());
  const auto r = lld("-shared --version-script " + path("symver.map") + " " + obj + " -o " +
                     path("symver.so"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::set<std::string> want = dynsym_names(path("symver.so"));
  // The plain foo is missing because foo@V1 takes its place in V1. foo_v1 matches no pattern and
  // is exported without a version.
  EXPECT_EQ(want, (std::set<std::string>{"bar@@V1", "foo@V1", "foo_v1"}));

  shared_output();
  info()->version_info = script.list();
  enter_object(obj);
  ASSERT_NE(lookup("foo@V1"), nullptr);
  ASSERT_TRUE(assign_versions(info()));
  // The flag is set for the name that the object also defines with the version, and not for its
  // neighbour in the same list.
  EXPECT_TRUE(script.pattern("V1", "foo")->symver);
  EXPECT_FALSE(script.pattern("V1", "bar")->symver);
  EXPECT_EQ(exported(), want);
  EXPECT_EQ(lookup("foo")->version_node, script.node("V1"));
  EXPECT_EQ(lookup("foo")->forced_local, 1u);
  EXPECT_EQ(lookup("foo@V1")->version_node, script.node("V1"));
  EXPECT_EQ(lookup("foo@V1")->hidden, 1u);

  link_client::LinkClient client(&obx_elf32_amigaos_vec,
                                 link_client::output_kind::shared);
  ASSERT_TRUE(client.version_script(path("symver.map")));
  ASSERT_TRUE(prepare(client, {obj}, "symver.out"));
  ASSERT_TRUE(assign_versions(&client.info()));
  EXPECT_EQ(exported_names(&client.info()), want);
}

TEST_F(VersionsAgainstLld, DefaultVersionWithoutANodeInASharedOutput) {
  const std::string obj = clang("v9", "int foo_v9(void) { return 1; }\n"
                                      "__asm__(\".symver foo_v9, foo@@V9\");\n"
                                      "int bar(void) { return 3; }\n");
  version_script script({{"V1", {"bar"}, {}}});
  dir_->write("v9.map", script.text());
  // ld.lld refuses the link as well (in its own words).
  const auto r = lld("-shared --version-script " + path("v9.map") + " " + obj + " -o " +
                     path("v9.so"));
  EXPECT_NE(r.status, 0);

  shared_output();
  info()->version_info = script.list();
  enter_object(obj);
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(assign_versions(info()));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  // The link built by hand has the output name "out", while the client below reports the full path
  // of its output; the rest of the message is the same.
  EXPECT_TRUE(elf_test::any_report_contains("out: version node not found for symbol foo@@V9"));

  link_client::LinkClient client(&obx_elf32_amigaos_vec,
                                 link_client::output_kind::shared);
  ASSERT_TRUE(client.version_script(path("v9.map")));
  ASSERT_TRUE(prepare(client, {obj}, "v9.out"));
  // The first half left an error behind, which would satisfy the check below without a new
  // failure.
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(assign_versions(&client.info()));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_NE(std::find(client.events().begin(), client.events().end(),
                      "error_handler: " + path("v9.out") +
                          ": version node not found for symbol foo@@V9"),
            client.events().end())
      << testing::PrintToString(client.events());
}

// An executable exporting foo@@V9 gets a node V9 after the script's; the
// extra names of the default version lead to it. (ld.lld drops a version
// its script lacks from an executable instead.)
TEST_F(VersionsAgainstLld, DefaultVersionWithoutANodeInAnExecutable) {
  const std::string obj = clang("x9", "int foo_v9(void) { return 1; }\n"
                                      "__asm__(\".symver foo_v9, foo@@V9\");\n"
                                      "int bar(void) { return 3; }\n");
  version_script script({{"V1", {"bar"}, {}}});
  dir_->write("x9.map", script.text());
  link_client::LinkClient client(&obx_elf32_amigaos_vec,
                                 link_client::output_kind::executable);
  ASSERT_TRUE(client.version_script(path("x9.map")));
  // Without it nothing in this executable would be exported, and the assignment walk makes a node
  // just for an exported symbol.
  client.info().export_all_dynamic = 1;
  ASSERT_TRUE(prepare(client, {obj}, "x9.out"));
  obx_link_info* info = &client.info();
  elf_link_hash_symbol* foo = find_symbol(info, "foo@@V9");
  ASSERT_NE(foo, nullptr);
  // Checked before the walks, since the extra names are made while the inputs are added.
  EXPECT_EQ(find_symbol(info, "foo", true), foo);
  EXPECT_EQ(find_symbol(info, "foo@V9", true), foo);

  elf_symbol_walk_state state{.info = info, .failed = false};
  // Must run before the versions are assigned, as it gives foo@@V9 the dynamic index on account of
  // which the missing node is made.
  EXPECT_TRUE(walk_table(info, _obx_elf_export_symbol, &state));
  EXPECT_FALSE(state.failed);
  ASSERT_TRUE(assign_versions(info));
  ASSERT_NE(foo->version_node, nullptr);
  EXPECT_STREQ(foo->version_node->name, "V9");
  // The script's V1 holds number 1, so the new node follows as 2.
  EXPECT_EQ(foo->version_node->vernum, 2u);
  // foo_v9 is a global of the object like the others, but no pattern takes it, so it has no
  // version.
  EXPECT_EQ(exported_names(info), (std::set<std::string>{"bar@@V1", "foo@@V9", "foo_v9"}));
}

// A shared object's foo@@V1 through the whole adding: referenced by an
// object it is the definition both extra names lead to; defined by the
// object as foo, the object's definition wins and the versioned name leads
// there. ld.lld's .dynsym names the same symbols.
TEST_F(VersionsAgainstLld, SharedDefaultVersionThroughTheClient) {
  const std::string lib = clang("lf", "int foo(void) { return 1; }\n");
  const std::string defines = clang("mf", "int foo(void) { return 7; }\n"
                                          "int _start(void) { return foo(); }\n");
  const std::string refers = clang("rf", "int foo(void);\n"
                                         "int _start(void) { return foo(); }\n");
  dir_->write("lf.map", "V1 { global: foo; };\n");
  auto r = lld("-shared -soname libf.so --version-script " + path("lf.map") + " " + lib +
               " -o " + path("libf.so"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Two executables against the same library: "mf" defines foo itself, "rf" refers to it.
  for (const char* exe : {"mf", "rf"}) {
    r = lld(path(std::string(exe) + ".o") + " " + path("libf.so") + " -o " + path(exe));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::set<std::string> want_refers = dynsym_names(path("rf"));
  // A name taken from a shared object is shown with the version needed from it.
  EXPECT_EQ(want_refers, std::set<std::string>{"foo@V1"});
  const std::set<std::string> want_defines = dynsym_names(path("mf"));
  // The executable has no script, so its own foo is exported without a version; it is there at all
  // because libf.so defines foo too.
  EXPECT_EQ(want_defines, std::set<std::string>{"foo"});

  {
    // Each link has its own block, so the first client is gone before the second is built.
    link_client::LinkClient client(&obx_elf32_amigaos_vec,
                                   link_client::output_kind::executable);
    ASSERT_TRUE(prepare(client, {refers, path("libf.so")}, "rf.out"));
    obx_link_info* info = &client.info();
    elf_link_hash_symbol* def = find_symbol(info, "foo@@V1");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->root.kind, obx_link_hash_defined);
    EXPECT_EQ(def->defined_dynamic, 1u);
    for (const char* extra : {"foo", "foo@V1"}) {
      SCOPED_TRACE(extra);
      ASSERT_NE(find_symbol(info, extra), nullptr);
      EXPECT_EQ(find_symbol(info, extra)->root.kind, obx_link_hash_indirect);
      EXPECT_EQ(find_symbol(info, extra, true), def);
    }
    EXPECT_EQ(exported_names(info), want_refers);
  }
  {
    link_client::LinkClient client(&obx_elf32_amigaos_vec,
                                   link_client::output_kind::executable);
    ASSERT_TRUE(prepare(client, {defines, path("libf.so")}, "mf.out"));
    obx_link_info* info = &client.info();
    elf_link_hash_symbol* foo = find_symbol(info, "foo");
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->root.kind, obx_link_hash_defined);
    // The section's owner settles which definition won, since both inputs define a foo in .text.
    EXPECT_STREQ(foo->root.def_section->owner->filename, defines.c_str());
    EXPECT_EQ(foo->referenced_dynamic, 1u);
    ASSERT_NE(find_symbol(info, "foo@@V1"), nullptr);
    EXPECT_EQ(find_symbol(info, "foo@@V1")->root.kind, obx_link_hash_indirect);
    EXPECT_EQ(find_symbol(info, "foo@@V1", true), foo);
    EXPECT_EQ(exported_names(info), want_defines);
  }
}

TEST_F(VersionsAgainstLld, NeededVersionsOfTwoSharedObjects) {
  const std::string m = make_needs_fixture();
  const needs_map want = lld_needs(path("m"));
  // Guards against an empty listing, which would otherwise compare equal to a walk that found
  // nothing.
  ASSERT_EQ(want.size(), 2u);

  // By hand: every symbol the shared objects define, with its version,
  // dynamic since the object refers to it.
  std::vector<std::unique_ptr<elf_test::Opened>> libs;
  for (const char* so : {"libA.so", "libB.so"}) {
    // The libraries stay open in libs because the entries below point into their version
    // definitions.
    libs.emplace_back(std::make_unique<elf_test::Opened>(path(so), &obx_elf32_powerpc_vec));
    elf_test::Opened& lib = *libs.back();
    ASSERT_TRUE(lib.ok()) << so;
    for (obx_symbol* s : lib.symbols(true)) {
      if (s == nullptr || obx_is_und_section(s->section)) continue;
      // The mask removes the hidden bit, leaving the index alone.
      const uint16_t index = elf_symbol_of(s)->version_entry & VERSYM_VERSION;
      // Indices 0 and 1 mean local and unversioned global, so a symbol with a version starts at 2.
      // The upper bound protects the array access below.
      ASSERT_GE(index, 2) << s->name;
      ASSERT_LE(index, lib.tdata()->version_definition_count) << s->name;
      elf_link_hash_symbol* h = reinterpret_cast<elf_link_hash_symbol*>(
          obx_link_hash_lookup(info()->hash, s->name, true, true, false));
      h->root.kind = obx_link_hash_defined;
      h->root.def_section = s->section;
      h->non_elf = 0;
      h->defined_dynamic = 1;
      h->referenced_regular = 1;
      // Indices count from 1 and the array from 0: index 2, the first version of the script, is
      // element 1, behind the base version in element 0.
      h->version_definition = &lib.tdata()->version_definitions[index - 1];
      ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(info(), h));
    }
  }
  // This uses the fixture's table and output; the client further down has its own of both, so the
  // two runs do not add to each other's records.
  expect_needs(info(), want);

  // Through the client: the object and both shared objects added.
  link_client::LinkClient client(&obx_elf32_amigaos_vec,
                                 link_client::output_kind::executable);
  ASSERT_TRUE(prepare(client, {m, path("libA.so"), path("libB.so")}, "m.out"));
  expect_needs(&client.info(), want);
}

}  // namespace
