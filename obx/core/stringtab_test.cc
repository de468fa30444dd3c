/*
 * Checks the offsets a string table hands out, its running size and the exact bytes it emits.
 * Tests own their table through a small wrapper, add strings to it and compare the results with
 * positions worked out by hand. Emitted bytes go either to an in-memory image that is compared
 * whole, or to a stub stream with a byte budget that forces short writes. The last test skips
 * adding and inspects an entry as the hash callback leaves it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/target.h"

namespace {

// Owns one table for the length of a test. A failed ASSERT leaves the test early, and the
// destructor still frees the table; it tests for null because tab is null when the setup failed.
struct StringTable {
  explicit StringTable(bool length_prefix)
      : tab(length_prefix ? _obx_xcoff_stringtab_init() : _obx_stringtab_init()) {}
  ~StringTable() {
    if (tab != nullptr) _obx_stringtab_free(tab);
  }
  obx_stringtab* tab;
};

TEST(StringTab, OffsetsInOrderOfAddition) {
  struct Case {
    bool length_prefix;
    uint64_t abc, de, size;
  } cases[] = {
      {false, 0, 4, 7},
      {true, 2, 8, 11},
  };
  for (const Case& c : cases) {
    StringTable st(c.length_prefix);
    ASSERT_NE(st.tab, nullptr);
    EXPECT_EQ(_obx_stringtab_size(st.tab), 0u);
    EXPECT_EQ(_obx_stringtab_add(st.tab, "abc", true, false), c.abc);
    EXPECT_EQ(_obx_stringtab_add(st.tab, "de", true, false), c.de);
    EXPECT_EQ(_obx_stringtab_size(st.tab), c.size);
    // An equal text again, hashed, shares the first offset.
    EXPECT_EQ(_obx_stringtab_add(st.tab, "abc", true, true), c.abc);
    EXPECT_EQ(_obx_stringtab_size(st.tab), c.size);
  }
}

TEST(StringTab, UnhashedTextsAreAlwaysAdded) {
  StringTable st(false);
  ASSERT_NE(st.tab, nullptr);
  EXPECT_EQ(_obx_stringtab_add(st.tab, "abc", false, false), 0u);
  EXPECT_EQ(_obx_stringtab_add(st.tab, "abc", false, true), 4u);
  // Neither went into the hash table, so a hashed add places a third copy.
  EXPECT_EQ(_obx_stringtab_add(st.tab, "abc", true, false), 8u);
  // An empty string still takes one byte for its NUL, so it sits at 12 and the size becomes 13.
  EXPECT_EQ(_obx_stringtab_add(st.tab, "", true, false), 12u);
  EXPECT_EQ(_obx_stringtab_size(st.tab), 13u);
  // Only the two hashed adds, "abc" and the empty string, are counted.
  EXPECT_EQ(st.tab->table.count, 2u);
}

// Writes through the descriptor's I/O into an in-memory image.
struct MemoryOutput {
  explicit MemoryOutput(obx_endian order) {
    target.name = "strings";
    target.data_byte_order = order;
    target.data_put16 = order == OBX_LITTLE_ENDIAN ? obx_putl16 : obx_putb16;
    aobx.filename = "strings.o";
    aobx.target = &target;
    ok = obx_make_writable(&aobx);
  }
  // The image and its buffer are separate allocations, so the buffer has to go first. The stream
  // may be null if the setup failed.
  ~MemoryOutput() {
    if (auto* image = static_cast<obx_memory_image*>(aobx.stream)) {
      free(image->buffer);
      free(image);
    }
  }
  // Takes the current position as the length, which is right only while output is written straight
  // through from the start.
  std::string bytes() const {
    auto* image = static_cast<obx_memory_image*>(aobx.stream);
    return std::string(reinterpret_cast<const char*>(image->buffer), aobx.position);
  }
  obx_target target{};
  obx aobx{};
  bool ok;
};

TEST(StringTab, EmitWritesTextsWithTheirNulAndLengths) {
  struct Case {
    bool length_prefix;
    obx_endian order;
    // Built with an explicit length, because the expected bytes contain NULs that would otherwise
    // end the string early.
    std::string bytes;
  } cases[] = {
      {false, OBX_BIG_ENDIAN, std::string("abc\0de\0copied\0", 14)},
      {true, OBX_BIG_ENDIAN, std::string("\0\4abc\0\0\3de\0\0\7copied\0", 20)},
      {true, OBX_LITTLE_ENDIAN, std::string("\4\0abc\0\3\0de\0\7\0copied\0", 20)},
  };
  for (const Case& c : cases) {
    StringTable st(c.length_prefix);
    ASSERT_NE(st.tab, nullptr);
    char mutable_text[] = "copied";
    _obx_stringtab_add(st.tab, "abc", true, false);
    _obx_stringtab_add(st.tab, "de", false, false);
    _obx_stringtab_add(st.tab, mutable_text, false, true);
    // This repeat adds nothing: the texts take 4 + 3 + 7 = 14 bytes, and three prefixes bring that
    // to 20.
    _obx_stringtab_add(st.tab, "abc", true, false);
    // Changing the caller's buffer after the add shows that emit writes the table's own copy.
    mutable_text[0] = 'X';
    EXPECT_EQ(_obx_stringtab_size(st.tab), c.bytes.size());

    MemoryOutput out(c.order);
    ASSERT_TRUE(out.ok);
    ASSERT_TRUE(_obx_stringtab_emit(&out.aobx, st.tab));
    EXPECT_EQ(out.bytes(), c.bytes) << c.length_prefix << c.order;
  }
}

// An output that takes a fixed number of bytes and then refuses more.
struct Refusing {
  // The stream pointer refers to the count of bytes still accepted. With 1 left and 2 offered it
  // returns 1, which emit must treat as failure.
  static file_ptr bwrite(obx* aobx, const void*, file_ptr n) {
    auto* left = static_cast<file_ptr*>(aobx->stream);
    if (n > *left) n = *left;
    *left -= n;
    return n;
  }
  static file_ptr bread(obx*, void*, file_ptr) { return -1; }
  static file_ptr btell(obx*) { return 0; }
  static int bseek(obx*, file_ptr, int) { return 0; }
  static int bclose(obx*) { return 0; }
  static int bflush(obx*) { return 0; }
  static int bstat(obx*, struct stat*) { return -1; }
  static void* bmmap(obx*, void*, obx_size_type, int, int, file_ptr, void**, obx_size_type*) {
    return reinterpret_cast<void*>(-1);
  }
};
const obx_iovec refusing_iovec = {Refusing::bread,  Refusing::bwrite, Refusing::btell,
                                  Refusing::bseek,  Refusing::bclose, Refusing::bflush,
                                  Refusing::bstat,  Refusing::bmmap};

TEST(StringTab, ShortWriteFails) {
  StringTable st(true);
  ASSERT_NE(st.tab, nullptr);
  _obx_stringtab_add(st.tab, "abc", true, false);
  _obx_stringtab_add(st.tab, "de", true, false);
  obx_target target{};
  target.data_put16 = obx_putb16;
  // Every cut point: inside a length, inside a text, at the last byte.
  for (file_ptr room : {0, 1, 2, 5, 6, 7, 10}) {
    file_ptr left = room;
    obx aobx{};
    aobx.target = &target;
    aobx.iovec = &refusing_iovec;
    aobx.stream = &left;
    aobx.direction = OBX_DIR_WRITE;
    EXPECT_FALSE(_obx_stringtab_emit(&aobx, st.tab)) << room;
  }
  file_ptr left = 11;
  obx aobx{};
  aobx.target = &target;
  aobx.iovec = &refusing_iovec;
  aobx.stream = &left;
  aobx.direction = OBX_DIR_WRITE;
  EXPECT_TRUE(_obx_stringtab_emit(&aobx, st.tab));
}

// Looks the string up directly, because _obx_stringtab_add would give the entry an offset before
// it could be inspected.
TEST(StringTab, EntriesStartUnplaced) {
  obx_hash_table t{};
  ASSERT_TRUE(obx_hash_table_init_n(&t, strtab_hash_newfunc, sizeof(obx_stringtab_entry), 31));
  auto* e = reinterpret_cast<obx_stringtab_entry*>(obx_hash_lookup(&t, "s", true, false));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->index, ~uint64_t{0});
  EXPECT_EQ(e->next, nullptr);
  EXPECT_STREQ(e->root.string, "s");
  obx_hash_table_free(&t);
}

}  // namespace
