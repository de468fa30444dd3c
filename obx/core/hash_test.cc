/*
 * Checks the chained string hash table from the hash value itself through insertion, growth,
 * renaming and traversal to its arena use. Tests of table behaviour share a fixture whose zeroed
 * descriptor is set up by init and freed in TearDown; the value, prime and memory tests work
 * without it. Several tests compute a key's bucket themselves and read the descriptor's fields
 * directly, so they pin chain order and bucket choice as well as lookup results. The default table
 * size and the entry constructor's switches are globals, and a test that changes either puts it
 * back for the tests that follow.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "obx/core/hash.h"
#include "obx/obx.h"

namespace {

// Pins exact hash values, since bucket choice and traversal order follow from them. For "a", 97 +
// (97 << 17) is 0xc20061, which the xor with its own quarter turns into 0xf28079; adding the
// length term 0x20001 and mixing again gives 0xc9a064, and that modulo 251 is 152. The empty
// string stays 0 because its length term is 0 too.
TEST(HashValue, KnownKeys) {
  struct Case {
    const char* key;
    uint64_t hash;
    uint32_t len;
    uint32_t bucket_of_251;
  } cases[] = {
      {".text", 0x47fcbff, 5, 176},
      {"a", 0xc9a064, 1, 152},
      {"abc", 0x28cb346, 3, 0x28cb346 % 251},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no case has, so a length that was never stored shows up, above all for the
    // empty key.
    uint32_t len = 99;
    EXPECT_EQ(obx_hash_hash(c.key, &len), c.hash) << c.key;
    EXPECT_EQ(len, c.len) << c.key;
    EXPECT_EQ(obx_hash_hash(c.key, nullptr) % 251, c.bucket_of_251) << c.key;
  }
  // Bytes above 0x7f count as unsigned.
  EXPECT_NE(obx_hash_hash("\xe9", nullptr), obx_hash_hash("i", nullptr));
}

// The descriptor starts zeroed, so TearDown finds a null arena pointer and frees nothing even if a
// test ends before its table is set up.
class HashTable : public testing::Test {
 protected:
  // A failed ASSERT_TRUE returns from this helper but not from the test that called it.
  void init(uint32_t size) {
    ASSERT_TRUE(obx_hash_table_init_n(&t, obx_hash_newfunc, sizeof(obx_hash_entry), size));
  }
  void TearDown() override { obx_hash_table_free(&t); }

  // A key that falls into the same bucket as `like` in a table of `size`.
  static std::string colliding_key(const char* like, uint32_t size) {
    // Works by trial: c0, c1 and so on are hashed until one has the wanted remainder. The size
    // passed must be the table's current bucket count, as keys sharing a bucket of 31 may part
    // after growth to 61.
    uint64_t want = obx_hash_hash(like, nullptr) % size;
    for (int i = 0;; ++i) {
      std::string k = "c" + std::to_string(i);
      if (k != like && obx_hash_hash(k.c_str(), nullptr) % size == want) return k;
    }
  }

  obx_hash_table t{};
  std::vector<std::string> keys;
};

// Growth comes when the count exceeds size * 3 / 4 in whole numbers, checked after the entry is
// linked. For 251 the threshold is 188, so the 188th entry leaves the size alone and the 189th
// moves the table to 509. The start size need not be a listed prime: 4051 grows to 4093.
TEST_F(HashTable, GrowsPastThreeQuartersToTheNextPrime) {
  struct Case {
    uint32_t size;
    uint32_t last_without_growth;
    uint32_t grown;
  } cases[] = {
      {251, 188, 509},
      {4051, 3038, 4093},
      {31, 23, 61},
  };
  for (const Case& c : cases) {
    obx_hash_table_free(&t);
    init(c.size);
    keys.clear();
    // All keys are built before the first insertion because the entries keep the bare pointers; a
    // vector that reallocated later would move short strings away from under them.
    for (uint32_t i = 0; i <= c.last_without_growth; ++i) keys.push_back("k" + std::to_string(i));
    for (uint32_t i = 0; i < c.last_without_growth; ++i)
      ASSERT_NE(obx_hash_lookup(&t, keys[i].c_str(), true, false), nullptr);
    EXPECT_EQ(t.size, c.size);
    ASSERT_NE(obx_hash_lookup(&t, keys[c.last_without_growth].c_str(), true, false), nullptr);
    EXPECT_EQ(t.size, c.grown) << c.size;
    EXPECT_EQ(t.count, c.last_without_growth + 1);
    EXPECT_FALSE(t.frozen);
    // Looks every key up again after the move, since a chain left under its old remainder would no
    // longer be found with the new bucket count.
    for (const std::string& k : keys) {
      obx_hash_entry* e = obx_hash_lookup(&t, k.c_str(), false, false);
      ASSERT_NE(e, nullptr) << k;
      EXPECT_EQ(e->string, k);
    }
  }
}

// Depends on the global default still being 4051, which is why the test that changes the default
// restores it.
TEST_F(HashTable, DefaultSizeIsUsedWithoutAnExplicitCount) {
  ASSERT_EQ(obx_default_hash_table_size, 4051u);
  ASSERT_TRUE(obx_hash_table_init(&t, obx_hash_newfunc, sizeof(obx_hash_entry)));
  EXPECT_EQ(t.size, 4051u);
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(t.entsize, sizeof(obx_hash_entry));
}

// Calls obx_hash_insert directly because a lookup would return the first "x" instead of adding
// namesakes. The three entries, the colliding key and twenty fillers make 24, one more than the 23
// that 31 buckets allow, so the last filler triggers growth.
TEST_F(HashTable, EqualHashRunsStayTogetherInOrderWhenGrowing) {
  init(31);
  obx_hash_entry* x[3];
  uint64_t hx = obx_hash_hash("x", nullptr);
  for (obx_hash_entry*& e : x) e = obx_hash_insert(&t, "x", hx);
  // A key in x's bucket inserted after the run sits in front of it.
  keys.push_back(colliding_key("x", 31));
  ASSERT_NE(obx_hash_lookup(&t, keys[0].c_str(), true, false), nullptr);
  for (int i = 0; t.size == 31; ++i) {
    keys.push_back("f" + std::to_string(i));
    ASSERT_NE(obx_hash_lookup(&t, keys.back().c_str(), true, false), nullptr);
  }
  EXPECT_EQ(t.size, 61u);
  EXPECT_EQ(t.count, 24u);

  // Walks to the newest namesake instead of expecting it at the head, because another run moved
  // into the same new bucket may stand in front of it.
  obx_hash_entry* e = t.table[hx % t.size];
  while (e != nullptr && e != x[2]) e = e->next;
  ASSERT_EQ(e, x[2]);
  EXPECT_EQ(e->next, x[1]);
  EXPECT_EQ(e->next->next, x[0]);
  EXPECT_EQ(obx_hash_lookup(&t, "x", false, false), x[2]);
}

bool collect(obx_hash_entry* e, void* info) {
  static_cast<std::vector<std::string>*>(info)->push_back(e->string);
  return true;
}

bool stop_at_first(obx_hash_entry* e, void* info) {
  collect(e, info);
  return false;
}

// The order follows bucket numbers, not insertion: ".text" goes in first yet is seen last.
TEST_F(HashTable, TraverseWalksBucketsInOrderNewestFirst) {
  init(251);
  keys = {".text", "a", colliding_key("a", 251)};
  for (const std::string& k : keys) ASSERT_NE(obx_hash_lookup(&t, k.c_str(), true, false), nullptr);

  std::vector<std::string> seen;
  obx_hash_traverse(&t, collect, &seen);
  // "a" is in bucket 152, ".text" in 176; the later namesake of a bucket first.
  EXPECT_EQ(seen, (std::vector<std::string>{keys[2], "a", ".text"}));
  EXPECT_FALSE(t.frozen);

  seen.clear();
  // Traversal sets the frozen flag while it runs and clears it at the end without restoring the
  // earlier value, so a table frozen beforehand comes out able to grow, even when the callback
  // stops early.
  t.frozen = 1;
  obx_hash_traverse(&t, stop_at_first, &seen);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_FALSE(t.frozen);
}

TEST_F(HashTable, LookupCreatesAndCopiesOnRequest) {
  init(31);
  char key[] = "name";
  EXPECT_EQ(obx_hash_lookup(&t, key, false, false), nullptr);
  obx_hash_entry* plain = obx_hash_lookup(&t, key, true, false);
  ASSERT_NE(plain, nullptr);
  // Compares addresses, not text: without copy the entry points at the caller's buffer, which must
  // then outlive the table's use of it.
  EXPECT_EQ(plain->string, key);
  EXPECT_EQ(plain->hash, obx_hash_hash("name", nullptr));
  // An existing key is returned before create or copy is considered, so the count stays at 1.
  EXPECT_EQ(obx_hash_lookup(&t, "name", true, true), plain);
  EXPECT_EQ(t.count, 1u);

  char other[] = "copied";
  obx_hash_entry* copied = obx_hash_lookup(&t, other, true, true);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied->string, other);
  other[0] = 'C';
  EXPECT_STREQ(copied->string, "copied");
  EXPECT_EQ(obx_hash_lookup(&t, "copied", false, false), copied);
  EXPECT_EQ(t.count, 2u);
}

TEST_F(HashTable, InsertKeepsDuplicatesAndLookupFindsTheNewest) {
  init(31);
  uint64_t h = obx_hash_hash("dup", nullptr);
  obx_hash_entry* first = obx_hash_insert(&t, "dup", h);
  obx_hash_entry* second = obx_hash_insert(&t, "dup", h);
  ASSERT_NE(first, second);
  EXPECT_EQ(t.count, 2u);
  EXPECT_EQ(obx_hash_lookup(&t, "dup", false, false), second);
  EXPECT_EQ(second->next, first);
}

// The root must stay the first member, because the table handles obx_hash_entry pointers and the
// tests cast them back to this type.
struct counted_entry {
  obx_hash_entry root;
  int serial;
};

int next_serial = 0;
bool fail_constructor = false;

// Allocates the larger record first and hands it to obx_hash_newfunc, which allocates just the
// base size when given null. Writing serial into a record of that size would run past its end.
obx_hash_entry* counted_newfunc(obx_hash_entry* entry, obx_hash_table* table,
                                const char* string) {
  if (fail_constructor) return nullptr;
  if (entry == nullptr) entry = static_cast<obx_hash_entry*>(obx_hash_allocate(table, sizeof(counted_entry)));
  if (entry == nullptr) return nullptr;
  entry = obx_hash_newfunc(entry, table, string);
  reinterpret_cast<counted_entry*>(entry)->serial = ++next_serial;
  return entry;
}

TEST_F(HashTable, DerivedEntriesComeFromTheConstructor) {
  ASSERT_TRUE(obx_hash_table_init_n(&t, counted_newfunc, sizeof(counted_entry), 61));
  EXPECT_EQ(t.entsize, sizeof(counted_entry));
  auto* a = reinterpret_cast<counted_entry*>(obx_hash_lookup(&t, "a", true, false));
  auto* b = reinterpret_cast<counted_entry*>(obx_hash_lookup(&t, "b", true, false));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->serial, a->serial + 1);

  fail_constructor = true;
  // The constructor runs before the entry is linked or counted, so its failure leaves the chains
  // and the count as they were; the key copied beforehand merely stays in the arena until the
  // table is freed.
  EXPECT_EQ(obx_hash_lookup(&t, "c", true, true), nullptr);
  fail_constructor = false;
  EXPECT_EQ(t.count, 2u);
  EXPECT_EQ(obx_hash_lookup(&t, "c", false, false), nullptr);
}

// The entry has to be unlinked using its old hash before the new one is stored, or its old chain
// could not be found. The record itself is kept, so pointers to it stay valid and the count does
// not change.
TEST_F(HashTable, RenameMovesTheEntryToItsNewBucket) {
  init(251);
  obx_hash_entry* e = obx_hash_lookup(&t, "a", true, false);
  ASSERT_NE(obx_hash_lookup(&t, ".text", true, false), nullptr);
  obx_hash_rename(&t, "renamed", e);
  EXPECT_EQ(obx_hash_lookup(&t, "a", false, false), nullptr);
  EXPECT_EQ(obx_hash_lookup(&t, "renamed", false, false), e);
  EXPECT_EQ(e->hash, obx_hash_hash("renamed", nullptr));
  EXPECT_EQ(t.count, 2u);
}

TEST_F(HashTable, ReplacePutsTheNewEntryInTheOldOnesPlace) {
  init(31);
  obx_hash_entry* old = obx_hash_lookup(&t, "k", true, false);
  obx_hash_entry* nw = static_cast<obx_hash_entry*>(obx_hash_allocate(&t, sizeof(obx_hash_entry)));
  ASSERT_TRUE(old && nw);
  *nw = *old;
  // Replacement redirects just the link that led to old. The new entry must therefore already
  // carry the old next, string and hash, or the rest of the chain would be cut off and lookup
  // would not match.
  obx_hash_replace(&t, old, nw);
  EXPECT_EQ(obx_hash_lookup(&t, "k", false, false), nw);
}

using HashTableDeathTest = HashTable;

// The stray entry was never linked, so both calls reach the end of its chain and abort.
// EXPECT_EXIT runs the statement in a child process, which leaves this table usable for the second
// check.
TEST_F(HashTableDeathTest, MissingEntriesEndRenameAndReplace) {
  init(31);
  ASSERT_NE(obx_hash_lookup(&t, "k", true, false), nullptr);
  obx_hash_entry stray{};
  stray.string = "stray";
  stray.hash = obx_hash_hash("stray", nullptr);
  EXPECT_EXIT(obx_hash_rename(&t, "new", &stray), testing::ExitedWithCode(1),
              "^OBX: OBX \\(Oxel Tarvik\\) 2\\.23\\.2 internal error, aborting at "
              "/amiga/Morlane/tarvik/repo/obx/hash line 579 in obx_hash_rename\n");
  obx_hash_entry other{};
  EXPECT_EXIT(obx_hash_replace(&t, &stray, &other), testing::ExitedWithCode(1),
              "aborting at /amiga/Morlane/tarvik/repo/obx/hash line 611 in obx_hash_replace\n");
}

// Simulates a full table of the last size without inserting billions of entries. The anonymous
// mapping reads as zeros, which serves as an array of empty chains, and the count is set exactly
// to the threshold so that the next insertion tries to grow. No larger prime exists, so the table
// freezes and keeps its buckets.
TEST_F(HashTable, TableAtTheLastPrimeFreezesInsteadOfGrowing) {
  init(31);
  constexpr uint32_t last_prime = 4294967291u;
  constexpr size_t bytes = size_t{last_prime} * sizeof(obx_hash_entry*);
  // Reserved, not committed: only the few buckets touched get pages.
  void* big = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (big == MAP_FAILED) GTEST_SKIP() << "cannot reserve a bucket array of the last prime";
  obx_hash_entry** small = t.table;
  t.table = static_cast<obx_hash_entry**>(big);
  t.size = last_prime;
  t.count = static_cast<uint32_t>(uint64_t{last_prime} * 3 / 4);

  obx_hash_entry* e = obx_hash_lookup(&t, "a", true, false);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(t.frozen);
  EXPECT_EQ(t.size, last_prime);
  EXPECT_EQ(t.table, big);
  EXPECT_EQ(obx_hash_lookup(&t, "a", false, false), e);
  ASSERT_NE(obx_hash_lookup(&t, "b", true, false), nullptr);
  EXPECT_NE(obx_hash_lookup(&t, "b", false, false), nullptr);

  // The mapping does not belong to the arena, so it is unmapped here, after the descriptor has let
  // go of it; the entries themselves are arena memory and go in TearDown.
  t.table = small;
  t.size = 31;
  munmap(big, bytes);
}

// The result is strictly greater than the argument, so a listed prime yields its successor, and 0
// reports that none is left.
TEST(HashPrimes, NextPrimeForGrowth) {
  struct Case {
    uint64_t n, next;
  } cases[] = {
      {0, 31},          {31, 61},          {251, 509},         {4051, 4093},
      {4093, 8191},     {32749, 65521},    {65521, 131071},    {2147483647, 4294967291u},
      {4294967290u, 4294967291u},          {4294967291u, 0},   {~uint64_t{0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(higher_prime_number(c.n), c.next) << c.n;
}

// Here a listed size is kept as it is, and requests above the last one are cut to 65537.
TEST(HashPrimes, DefaultSizeRoundsUpToTheSizeTable) {
  struct Case {
    uint32_t request, size;
  } cases[] = {
      {0, 31},     {31, 31},        {32, 61},       {100, 127},      {4051, 4091},
      {4092, 8191}, {32749, 32749}, {32750, 65537}, {40000, 65537}, {0xffffffffu, 65537},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(obx_hash_set_default_size(c.request), c.size) << c.request;
    EXPECT_EQ(obx_default_hash_table_size, c.size);
  }
  // Assigned directly because the setter cannot produce this value: a request for 4051 is rounded
  // up to 4091.
  obx_default_hash_table_size = 4051;
}

TEST(HashMemory, AllocationFromTheArena) {
  obx_hash_table t{};
  ASSERT_TRUE(obx_hash_table_init_n(&t, obx_hash_newfunc, sizeof(obx_hash_entry), 31));
  void* a = obx_hash_allocate(&t, 0);
  void* b = obx_hash_allocate(&t, 3);
  void* c = obx_hash_allocate(&t, 100000);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  memset(c, 1, 100000);
  obx_set_error(obx_error_no_error);
  // The size is above the arena limit of 2^62, so it is refused before objalloc sees it.
  EXPECT_EQ(obx_hash_allocate(&t, ~uint64_t{0}), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_no_memory);
  obx_hash_table_free(&t);
  EXPECT_EQ(t.memory, nullptr);
}

// A table costs nothing until it is used: neither its arena nor its
// buckets exist before the first entry or allocation, and an unused one
// answers every question as an empty table does.
TEST(HashMemory, NothingIsAllocatedBeforeFirstUse) {
  obx_hash_table t{};
  ASSERT_TRUE(obx_hash_table_init_n(&t, obx_hash_newfunc, sizeof(obx_hash_entry), 4051));
  EXPECT_EQ(t.memory, nullptr);
  EXPECT_EQ(t.table, nullptr);
  EXPECT_EQ(t.size, 4051u);
  EXPECT_EQ(obx_hash_lookup(&t, "absent", false, false), nullptr);
  int calls = 0;
  obx_hash_traverse(&t, [](obx_hash_entry*, void* n) { return ++*static_cast<int*>(n) > 0; },
                    &calls);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(t.memory, nullptr);

  obx_hash_entry* e = obx_hash_lookup(&t, "key", true, true);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(t.table, nullptr);
  EXPECT_EQ(t.table[e->hash % 4051], e);
  EXPECT_EQ(obx_hash_lookup(&t, "key", false, false), e);
  obx_hash_table_free(&t);
  EXPECT_EQ(t.table, nullptr);

  // Freed unused, and allocation alone makes the arena but no buckets.
  ASSERT_TRUE(obx_hash_table_init_n(&t, obx_hash_newfunc, sizeof(obx_hash_entry), 31));
  // Freeing nulls the arena and bucket pointers, so the same descriptor can be initialised again.
  obx_hash_table_free(&t);
  ASSERT_TRUE(obx_hash_table_init_n(&t, obx_hash_newfunc, sizeof(obx_hash_entry), 31));
  EXPECT_NE(obx_hash_allocate(&t, 10), nullptr);
  EXPECT_NE(t.memory, nullptr);
  EXPECT_EQ(t.table, nullptr);
  obx_hash_table_free(&t);
}

TEST(HashMemory, TableWithoutBucketsIsRefused) {
  obx_hash_table t{};
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_hash_table_init_n(&t, obx_hash_newfunc, sizeof(obx_hash_entry), 0));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(t.memory, nullptr);
  // Init nulls both pointers before it rejects the size, so freeing a refused table finds nothing
  // to release.
  obx_hash_table_free(&t);
}

}  // namespace
