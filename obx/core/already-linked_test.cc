// The already-linked table and the decision about a duplicate link-once
// section, over sections of the tests' stub vector.
#include "obx/core/already-linked.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "obx/core/test-support.h"

namespace obx_testing {
namespace {

// Checks the already-linked table and the duplicate decision on small sections owned by fake
// inputs. Tests of the table hold a table_guard, which makes and frees the process-wide table
// around them. The duplicate test needs no table: it runs a list of cases, each on new owners and
// a hand-built node, and compares the return value, the section's fields and the reported text.
// That text is gathered by record in the shared messages string, which has to be cleared before
// each call.
const obx_target table_vec = [] {
  obx_target v = stub_vector("already-linked");
  // The generic reader goes in this slot so that the sections' bytes can be fetched for
  // comparison.
  v.get_section_contents = _obx_generic_get_section_contents;
  return v;
}();

// Text piles up over calls, so comparing the whole string also catches a message too many.
std::string messages;

// The client conversions of the four messages: %B and %A.
void record(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  for (const char* p = fmt; *p != '\0'; ++p) {
    // Looking at p[1] stays inside the string, since after a final % it is the terminating null.
    // Arguments are taken in the order of the conversions: "%B: ignoring duplicate section `%A'"
    // with b.o and .dup gives "b.o: ignoring duplicate section `.dup'".
    if (*p == '%' && p[1] == 'B') {
      messages += va_arg(ap, obx*)->filename;
      // Skips the conversion letter; the loop's own step skips the %.
      ++p;
    } else if (*p == '%' && p[1] == 'A') {
      messages += va_arg(ap, obx_section*)->name;
      ++p;
    } else {
      messages += *p;
    }
  }
  va_end(ap);
}

const obx_link_callbacks callbacks = {.einfo = record};

// Freeing in the destructor also covers a test that a failed ASSERT leaves early.
struct table_guard {
  table_guard() { EXPECT_TRUE(obx_section_already_linked_table_init()); }
  ~table_guard() { obx_section_already_linked_table_free(); }
};

// A section whose bytes are in memory; without bytes its reads fail.
obx_section* section_of(obx* owner, const char* name, uint32_t kind, const std::string& bytes,
                        bool readable = true) {
  uint32_t flags = SEC_LINK_ONCE | kind | SEC_HAS_CONTENTS;
  if (readable) flags |= SEC_IN_MEMORY;
  obx_section* sec = obx_make_section_anyway_with_flags(owner, name, flags);
  EXPECT_NE(sec, nullptr);
  // The size is set for unreadable sections as well, so a case with equal sizes gets past the size
  // check and on to the failing read.
  sec->size = bytes.size();
  if (readable) {
    // The extra byte keeps the request above zero when bytes is empty. The memory is allocated on
    // the owner, so the section must not be used after it.
    sec->contents = static_cast<uint8_t*>(obx_alloc(owner, bytes.size() + 1));
    std::memcpy(sec->contents, bytes.data(), bytes.size());
  } else {
    // With SEC_IN_MEMORY clear, a read cannot be served from contents, and the negative position
    // gives it no place in a file.
    sec->file_pos = -1;
  }
  return sec;
}

TEST(AlreadyLinked, TableKeepsSectionsPerKeyNewestFirst) {
  table_guard table;
  obx_ptr owner(new_fake_obx(&table_vec, OBX_DIR_READ, "a.o"));
  obx_section* one = section_of(owner.get(), ".one", 0, "1");
  obx_section* two = section_of(owner.get(), ".two", 0, "2");

  obx_section_already_linked_hash_entry* entry = obx_section_already_linked_table_lookup("key");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->entry, nullptr);
  EXPECT_STREQ(entry->root.string, "key");
  // A second lookup has to find the first entry again, not make another with an empty list.
  EXPECT_EQ(obx_section_already_linked_table_lookup("key"), entry);
  ASSERT_TRUE(obx_section_already_linked_table_insert(entry, one));
  ASSERT_TRUE(obx_section_already_linked_table_insert(entry, two));
  ASSERT_NE(entry->entry, nullptr);
  // After inserting one and then two, the list must read two, one, null.
  EXPECT_EQ(entry->entry->sec, two);
  ASSERT_NE(entry->entry->next, nullptr);
  EXPECT_EQ(entry->entry->next->sec, one);
  EXPECT_EQ(entry->entry->next->next, nullptr);

  obx_section_already_linked_hash_entry* other = obx_section_already_linked_table_lookup("other");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, entry);

  struct walk {
    int seen = 0;
    int stop_after = 0;
  };
  auto step = [](obx_section_already_linked_hash_entry*, void* data) {
    auto* w = static_cast<walk*>(data);
    // The count is raised before the comparison, so it is at least 1 and a stop_after of 0 does
    // not end the walk. With stop_after 1 the first step compares 1 with 1, returns false and
    // stops.
    return ++w->seen != w->stop_after;
  };
  walk all;
  obx_section_already_linked_table_traverse(step, &all);
  // Two keys give two calls, although "key" alone holds two sections: the walk goes by entry, not
  // by section.
  EXPECT_EQ(all.seen, 2);
  walk first{0, 1};
  obx_section_already_linked_table_traverse(step, &first);
  EXPECT_EQ(first.seen, 1);
}

TEST(AlreadyLinked, ConstructorMakesAFreshEntry) {
  table_guard table;
  obx_section_already_linked_hash_entry* entry = obx_section_already_linked_table_lookup("k");
  ASSERT_NE(entry, nullptr);
  obx_hash_table scratch;
  ASSERT_TRUE(obx_hash_table_init(&scratch, already_linked_newfunc,
                                  sizeof(obx_section_already_linked_hash_entry)));
  // An existing entry is passed in to show that the constructor does not reuse it: the result must
  // have another address and an empty list.
  obx_hash_entry* fresh = already_linked_newfunc(&entry->root, &scratch, "k");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, &entry->root);
  EXPECT_EQ(reinterpret_cast<obx_section_already_linked_hash_entry*>(fresh)->entry, nullptr);
  // The fresh entry was allocated from scratch, so the table is freed after the last look at it.
  obx_hash_table_free(&scratch);
}

// One row of the duplicate test. Both sections get the same kind, discarded is the expected return
// value, and an empty message means nothing may be reported.
struct duplicate_case {
  const char* what;
  uint32_t kind;
  std::string kept_bytes;
  std::string new_bytes;
  bool kept_readable;
  bool new_readable;
  bool kept_from_plugin;
  bool loading_plugin_outputs;
  bool discarded;
  const char* message;
};

TEST(AlreadyLinked, DuplicateKinds) {
  // The file name at the front of a message shows which section it is about. When both are
  // unreadable the expected name is b.o, as the new section is read first; a.o appears when the
  // new one could be read and the kept one could not.
  const duplicate_case cases[] = {
      {"discard", SEC_LINK_DUPLICATES_DISCARD, "ab", "xyz", true, true, false, false, true, ""},
      {"one only", SEC_LINK_DUPLICATES_ONE_ONLY, "ab", "ab", true, true, false, false, true,
       "b.o: ignoring duplicate section `.dup'\n"},
      {"same size, equal", SEC_LINK_DUPLICATES_SAME_SIZE, "ab", "cd", true, true, false, false,
       true, ""},
      {"same size, different", SEC_LINK_DUPLICATES_SAME_SIZE, "ab", "abc", true, true, false, false,
       true, "b.o: duplicate section `.dup' has different size\n"},
      {"same contents, equal", SEC_LINK_DUPLICATES_SAME_CONTENTS, "ab", "ab", true, true, false,
       false, true, ""},
      {"same contents, other size", SEC_LINK_DUPLICATES_SAME_CONTENTS, "ab", "a", true, true, false,
       false, true, "b.o: duplicate section `.dup' has different size\n"},
      {"same contents, other bytes", SEC_LINK_DUPLICATES_SAME_CONTENTS, "ab", "ac", true, true,
       false, false, true, "b.o: duplicate section `.dup' has different contents\n"},
      // Nothing is read for two empty sections, not even unreadable ones.
      {"same contents, both empty", SEC_LINK_DUPLICATES_SAME_CONTENTS, "", "", false, false, false,
       false, true, ""},
      {"same contents, new unreadable", SEC_LINK_DUPLICATES_SAME_CONTENTS, "ab", "ab", false, false,
       false, false, true, "b.o: could not read contents of section `.dup'\n"},
      {"same contents, kept unreadable", SEC_LINK_DUPLICATES_SAME_CONTENTS, "ab", "ab", false, true,
       false, false, true, "a.o: could not read contents of section `.dup'\n"},
      // A plug-in input stands for the real object: no checks against it.
      {"same size, plug-in", SEC_LINK_DUPLICATES_SAME_SIZE, "ab", "abc", true, true, true, false,
       true, ""},
      {"same contents, plug-in", SEC_LINK_DUPLICATES_SAME_CONTENTS, "ab", "ac", true, true, true,
       false, true, ""},
      {"discard, plug-in, not loading its outputs", SEC_LINK_DUPLICATES_DISCARD, "ab", "ab", true,
       true, true, false, true, ""},
      {"discard, plug-in replaced", SEC_LINK_DUPLICATES_DISCARD, "ab", "ab", true, true, true, true,
       false, ""},
      {"one only, plug-in, loading", SEC_LINK_DUPLICATES_ONE_ONLY, "ab", "ab", true, true, true,
       true, true, "b.o: ignoring duplicate section `.dup'\n"},
  };
  for (const duplicate_case& c : cases) {
    SCOPED_TRACE(c.what);
    // New owners for each row keep the plug-in flag and the sections of one case out of the next.
    obx_ptr a(new_fake_obx(&table_vec, OBX_DIR_READ, "a.o"));
    obx_ptr b(new_fake_obx(&table_vec, OBX_DIR_READ, "b.o"));
    if (c.kept_from_plugin) a->flags |= OBX_PLUGIN;
    obx_section* kept = section_of(a.get(), ".dup", c.kind, c.kept_bytes, c.kept_readable);
    obx_section* dup = section_of(b.get(), ".dup", c.kind, c.new_bytes, c.new_readable);
    // A node on the stack with no successor is enough, because the decision reads and writes just
    // the sec field of the node it is given.
    obx_section_already_linked node{nullptr, kept};
    obx_link_info info{};
    info.callbacks = &callbacks;
    info.loading_plugin_outputs = c.loading_plugin_outputs;
    messages.clear();

    EXPECT_EQ(_obx_handle_already_linked(dup, &node, &info), c.discarded);
    EXPECT_EQ(messages, c.message);
    if (c.discarded) {
      EXPECT_EQ(dup->output_section, obx_abs_section_ptr);
      EXPECT_EQ(dup->kept_section, kept);
      EXPECT_EQ(node.sec, kept);
    } else {
      // The new section takes the plug-in section's place.
      EXPECT_EQ(dup->output_section, nullptr);
      // On replacement the function returns before setting either field, so both still have the
      // null they had after creation.
      EXPECT_EQ(dup->kept_section, nullptr);
      EXPECT_EQ(node.sec, dup);
    }
  }
}

}  // namespace
}  // namespace obx_testing
