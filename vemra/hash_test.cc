// The assembler's hash table: insertion rules, move-to-front, lengths, the
// hash shared with the library, deletion and its release rule.

#include "vemra/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obx/core/hash.h"

namespace {

// Checks the table through its public calls on small tables, where chains are short enough to
// predict. The visited list is shared by traversals and has to be cleared before each one, since
// record_visit only appends. Stored values are addresses of elements of one array, so comparing
// pointers shows which insertion a result came from.
std::vector<std::string> visited;
void record_visit(const char* key, void*) { visited.emplace_back(key); }

int values[4];

TEST(HashTest, InsertKeepsJamReplaces) {
  asm_hash_table* t = hash_new_sized(7);
  EXPECT_EQ(hash_insert(t, "name", &values[0]), nullptr);
  const char* err = hash_insert(t, "name", &values[1]);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err, "exists");
  // The refused insertion must leave the first value in place.
  EXPECT_EQ(hash_find(t, "name"), &values[0]);
  EXPECT_EQ(hash_jam(t, "name", &values[2]), nullptr);
  EXPECT_EQ(hash_find(t, "name"), &values[2]);
  EXPECT_EQ(hash_jam(t, "other", &values[3]), nullptr);
  EXPECT_EQ(hash_find(t, "other"), &values[3]);
  // Replacing returns the value set by the jam above, not the original one.
  EXPECT_EQ(hash_replace(t, "name", &values[0]), &values[2]);
  EXPECT_EQ(hash_find(t, "name"), &values[0]);
  EXPECT_EQ(hash_replace(t, "absent", &values[1]), nullptr);
  EXPECT_EQ(hash_find(t, "absent"), nullptr);
  hash_die(t);
}

TEST(HashTest, HitMovesToTheFrontOfItsChain) {
  // One bucket: every key shares the chain.
  asm_hash_table* t = hash_new_sized(1);
  hash_insert(t, "first", &values[0]);
  hash_insert(t, "second", &values[1]);
  hash_insert(t, "third", &values[2]);
  visited.clear();
  hash_traverse(t, record_visit);
  // New items go to the head of the chain, so the traversal runs from newest to oldest.
  EXPECT_EQ(visited, (std::vector<std::string>{"third", "second", "first"}));
  EXPECT_EQ(hash_find(t, "first"), &values[0]);
  visited.clear();
  hash_traverse(t, record_visit);
  // The lookup pulled "first" out of the tail; the other two keep their relative order.
  EXPECT_EQ(visited, (std::vector<std::string>{"first", "third", "second"}));
  hash_die(t);
}

TEST(HashTest, FindNComparesWholeKeys) {
  asm_hash_table* t = hash_new_sized(7);
  hash_insert(t, "textual", &values[0]);
  hash_insert(t, "text", &values[1]);
  // The length cuts "textual" to "text", which must find the shorter key although no NUL follows
  // those four bytes.
  EXPECT_EQ(hash_find_n(t, "textual", 4), &values[1]);
  EXPECT_EQ(hash_find_n(t, "textual", 7), &values[0]);
  // A prefix of both stored keys is still not a key.
  EXPECT_EQ(hash_find_n(t, "tex", 3), nullptr);
  hash_die(t);
}

TEST(HashTest, HashEqualsTheLibrarysForSevenBitKeys) {
  asm_hash_table* t = hash_new_sized(65537);
  // 0x7f is the largest byte that sign extension leaves unchanged, so it marks the edge of the
  // agreement.
  for (const char* key : {"", "a", ".text", "some_longer_symbol_name$1", "\x7f~!"}) {
    uint64_t hash;
    // The table stays empty: the hash is handed out on a miss too.
    hash_lookup(t, key, strlen(key), nullptr, &hash);
    uint32_t len;
    EXPECT_EQ(hash, obx_hash_hash(key, &len)) << key;
  }
  hash_die(t);
}

TEST(HashTest, TableSizeFollowsTheLibrarysDefault) {
  // The size is process-wide, so it is put back at the end for the tests that follow.
  const uint32_t saved = vemra_hash_table_size;
  set_vemra_hash_table_size(4051);
  // The 4051 asked for is not used as given; both sides must settle on 4091.
  EXPECT_EQ(vemra_hash_table_size, 4091u);
  EXPECT_EQ(obx_default_hash_table_size, 4091u);
  asm_hash_table* t = hash_new();
  EXPECT_EQ(t->size, 4091u);
  hash_die(t);
  set_vemra_hash_table_size(saved);
}

TEST(HashTest, DeleteUnlinksAndReleasesOnlyTheNewestItem) {
  asm_hash_table* t = hash_new_sized(3);
  hash_insert(t, "old", &values[0]);
  hash_insert(t, "young", &values[1]);
  EXPECT_EQ(hash_delete(t, "absent", 1), nullptr);
  // Not the newest allocation: unlinked only, and what came after it stays.
  EXPECT_EQ(hash_delete(t, "old", 1), &values[0]);
  EXPECT_EQ(hash_find(t, "old"), nullptr);
  EXPECT_EQ(hash_find(t, "young"), &values[1]);
  // The newest allocation goes back to the object stack.
  char* before = static_cast<char*>(obstack_next_free(&t->memory));
  // This item was allocated last, and unlinking "old" allocated nothing after it, so it can be
  // released.
  EXPECT_EQ(hash_delete(t, "young", 1), &values[1]);
  EXPECT_LT(static_cast<char*>(obstack_next_free(&t->memory)), before);
  EXPECT_EQ(hash_find(t, "young"), nullptr);
  // New items reuse the memory and the table works on.
  hash_insert(t, "again", &values[2]);
  EXPECT_EQ(hash_find(t, "again"), &values[2]);
  // Without release the item is only unlinked, and its memory stays with the table until hash_die.
  EXPECT_EQ(hash_delete(t, "again", 0), &values[2]);
  hash_die(t);
}

}  // namespace
