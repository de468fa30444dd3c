// The ELF string-table builder: indices, reference counts, tail merging and
// the bytes of the finished table.
#include "obx/elf/elf-strtab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "obx/obx.h"

namespace {

// Owns one table for the length of a test, so an ASSERT_ that returns early still frees it. The
// constructor can leave tab null when memory runs out, which is why the tests assert it before
// anything else.
struct Strtab {
  Strtab() : tab(_obx_elf_strtab_init()) {}
  ~Strtab() {
    if (tab != nullptr) _obx_elf_strtab_free(tab);
  }
  // A copy would hold the same pointer, and the second destructor would free the table twice.
  Strtab(const Strtab&) = delete;
  Strtab& operator=(const Strtab&) = delete;
  elf_strtab_hash* tab;
};

// The table as written through a descriptor's I/O.
std::string emitted(elf_strtab_hash* tab) {
  obx aobx{};
  aobx.filename = "names.o";
  EXPECT_TRUE(obx_make_writable(&aobx));
  EXPECT_TRUE(_obx_elf_strtab_emit(&aobx, tab));
  auto* image = static_cast<obx_memory_image*>(aobx.stream);
  // The length comes from the write position, so NUL bytes inside the table survive and spare room
  // in the buffer is left out. The copy has to be made before the buffer is freed.
  std::string out(reinterpret_cast<const char*>(image->buffer), aobx.position);
  free(image->buffer);
  free(image);
  return out;
}

// Assertions reported while one of these lives.
struct AssertProbe {
  AssertProbe() {
    files().clear();
    old = obx_set_assert_handler(record);
  }
  ~AssertProbe() { obx_set_assert_handler(old); }
  // The handler is a plain function pointer without a context argument, so it can reach the list
  // only through static storage.
  static void record(const char*, const char*, const char* file, int) {
    files().push_back(file);
  }
  static std::vector<std::string>& files() {
    static std::vector<std::string> seen;
    return seen;
  }
  size_t count() const { return files().size(); }
  obx_assert_handler_type old;
};

// Must stay equal to strtab_source_name in the builder, since the misuse test compares it with the
// file name that a failed check reports.
constexpr const char* source = "/amiga/Morlane/tarvik/repo/obx/elf-strtab";

using namespace std::string_literals;

TEST(ElfStrtab, EmptyTableIsOneNulByte) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, "", false), 0u);
  // The empty string returns index 0 before the hash table is consulted, so no entry is made for
  // it.
  EXPECT_EQ(st.tab->table.count, 0u);
  // Both sizes are 1 for different reasons: before finalization it is the count of indices with
  // slot 0 included, afterwards the single leading NUL byte.
  EXPECT_EQ(_obx_elf_strtab_size(st.tab), 1u);
  _obx_elf_strtab_finalize(st.tab);
  EXPECT_EQ(_obx_elf_strtab_size(st.tab), 1u);
  EXPECT_EQ(_obx_elf_strtab_offset(st.tab, 0), 0u);
  // The s suffix keeps the length of the literal; converted from a plain C string, the expected
  // text would end at its first NUL and be empty.
  EXPECT_EQ(emitted(st.tab), "\0"s);
}

TEST(ElfStrtab, SameTextSameIndexCountedReferences) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  const uint64_t a = _obx_elf_strtab_add(st.tab, "alpha", false);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, "alpha", false), a);
  // The copy flag does not take part in the lookup: a known text yields its old index and gains
  // one more reference.
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, "alpha", true), a);
  EXPECT_EQ(_obx_elf_strtab_refcount(st.tab, a), 3u);
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, "beta", false), 2u);
  // Two strings and the reserved slot 0 make three indices, although four adds were made.
  EXPECT_EQ(_obx_elf_strtab_size(st.tab), 3u);
  // 0 and the failure value are no strings and are ignored.
  _obx_elf_strtab_addref(st.tab, 0);
  _obx_elf_strtab_delref(st.tab, elf_strtab_failed);
  _obx_elf_strtab_delref(st.tab, a);
  EXPECT_EQ(_obx_elf_strtab_refcount(st.tab, a), 2u);
}

TEST(ElfStrtab, CopiedTextOutlivesTheCaller) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  std::string name = ".text";
  const uint64_t idx = _obx_elf_strtab_add(st.tab, name.c_str(), true);
  // The new text has the same length as the old one, so it can overwrite the same buffer. A table
  // that had kept the caller's pointer would then write XXXXX.
  name.assign("XXXXX");
  _obx_elf_strtab_finalize(st.tab);
  EXPECT_EQ(_obx_elf_strtab_offset(st.tab, idx), 1u);
  EXPECT_EQ(emitted(st.tab), "\0.text\0"s);
}

TEST(ElfStrtab, IndexArrayDoublesAtTheSixtyFifthString) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  std::vector<std::string> names;
  // All names are built before the first add. The table keeps the pointers it is given here, and a
  // vector that still grew could move the strings and leave those pointers dangling.
  for (int i = 0; i < 70; ++i) names.push_back("s" + std::to_string(i));
  for (int i = 0; i < 63; ++i)
    EXPECT_EQ(_obx_elf_strtab_add(st.tab, names[i].c_str(), false), uint64_t(i) + 1);
  // Slot 0 counts as used, so 63 strings bring count to 64 and fill the array without growing it.
  // The 64th string finds count equal to capacity and doubles it to 128.
  EXPECT_EQ(st.tab->capacity, 64u);
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, names[63].c_str(), false), 64u);
  EXPECT_EQ(st.tab->capacity, 128u);
  for (int i = 64; i < 70; ++i)
    EXPECT_EQ(_obx_elf_strtab_add(st.tab, names[i].c_str(), false), uint64_t(i) + 1);
  // Every index still reaches its own string after the move.
  _obx_elf_strtab_finalize(st.tab);
  std::vector<uint64_t> offsets;
  // Fetching each offset once uses up the single reference of each string, which the writer checks
  // for. Without this loop the probe below would count 70 reports.
  for (int i = 0; i < 70; ++i) offsets.push_back(_obx_elf_strtab_offset(st.tab, uint64_t(i) + 1));
  AssertProbe probe;
  const std::string bytes = emitted(st.tab);
  EXPECT_EQ(probe.count(), 0u);
  for (int i = 0; i < 70; ++i) {
    ASSERT_LT(offsets[i], bytes.size());
    // Reading from the offset up to the next NUL is how a user of the table finds a name, so this
    // checks the index, the offset and the bytes together.
    EXPECT_EQ(std::string(bytes.c_str() + offsets[i]), names[i]);
  }
}

// Strings in order of addition, each referenced once, and what the table
// becomes.
struct MergeCase {
  const char* what;
  std::vector<std::string> strings;
  std::string bytes;
  std::vector<uint64_t> offsets;
};

TEST(ElfStrtab, TailMergingAndLayout) {
  // A merged string starts at its keeper's offset plus the difference of the two lengths. In the
  // first case abcd takes 5 bytes with its NUL at offset 1, so d with length 2 lands at 1 + 5 - 2
  // = 4 and bcd with length 4 at 2. In the case with two keepers, xa sits at 4 with length 3, so a
  // lands at 4 + 3 - 2 = 5.
  const MergeCase cases[] = {
      {"longest string keeps the bytes",
       {"d", "bcd", "abcd"},
       "\0abcd\0"s,
       {4, 2, 1}},
      {"relocation section name",
       {"text", ".rela.text", ".text"},
       "\0.rela.text\0"s,
       {7, 1, 6}},
      {"unrelated strings in order of addition",
       {"zeta", "alpha", "mid"},
       "\0zeta\0alpha\0mid\0"s,
       {1, 6, 12}},
      // Sorted by reversed text the order is a, xa, ya: "a" joins "xa",
      // the keeper next to it, whichever was added first.
      {"tail shared by two keepers", {"a", "ya", "xa"}, "\0ya\0xa\0"s, {5, 1, 4}},
      {"bytes compare unsigned", {"\xff" "b", "b", "\x01" "b"}, "\0\xff" "b\0\x01" "b\0"s,
       {1, 5, 4}},
      {"no merge inside a string, only at its end",
       {"abc", "ab"},
       "\0abc\0ab\0"s,
       {1, 5}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Strtab st;
    ASSERT_NE(st.tab, nullptr);
    std::vector<uint64_t> idx;
    for (const std::string& s : c.strings) idx.push_back(_obx_elf_strtab_add(st.tab, s.c_str(), false));
    _obx_elf_strtab_finalize(st.tab);
    // The size has to be right straight after finalization, before any byte is written, because
    // the layout of a file is worked out from it.
    EXPECT_EQ(_obx_elf_strtab_size(st.tab), c.bytes.size());
    // The offsets are fetched before the table is emitted, so that no reference is left over when
    // the writer checks the counts.
    for (size_t i = 0; i < idx.size(); ++i)
      EXPECT_EQ(_obx_elf_strtab_offset(st.tab, idx[i]), c.offsets[i]) << c.strings[i];
    EXPECT_EQ(emitted(st.tab), c.bytes);
  }
}

// The section names of an assembler output with .text (relocated), .data
// and .bss, handled in the order and with the references the ELF writer
// uses.
TEST(ElfStrtab, SectionNameTableOfAnAssemblerOutput) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  std::map<std::string, uint64_t> idx;
  for (const char* name : {".symtab", ".strtab", ".shstrtab", ".text", ".rela.text", ".data", ".bss"})
    idx[name] = _obx_elf_strtab_add(st.tab, name, false);
  // Adding the names gave each one a reference; clearing them and counting again leaves exactly
  // one apiece. The map walks the names alphabetically, but this does not move any bytes, since
  // the layout follows the indices handed out by the adds.
  _obx_elf_strtab_clear_all_refs(st.tab);
  for (auto& [name, i] : idx) _obx_elf_strtab_addref(st.tab, i);
  _obx_elf_strtab_finalize(st.tab);
  // One leading NUL, then 8 + 8 + 10 + 11 + 6 + 5 bytes for the six kept names gives 49. The name
  // .text adds nothing, because it lies inside .rela.text at 27 + 11 - 6 = 32. The name .strtab
  // keeps its own bytes: the last seven characters of .shstrtab begin with h, not with a dot.
  EXPECT_EQ(_obx_elf_strtab_size(st.tab), 49u);
  const std::map<std::string, uint64_t> want = {
      {".symtab", 1}, {".strtab", 9}, {".shstrtab", 17}, {".rela.text", 27},
      {".text", 32},  {".data", 38},  {".bss", 44}};
  for (auto& [name, off] : want) EXPECT_EQ(_obx_elf_strtab_offset(st.tab, idx[name]), off) << name;
  EXPECT_EQ(emitted(st.tab), "\0.symtab\0.strtab\0.shstrtab\0.rela.text\0.data\0.bss\0"s);
}

TEST(ElfStrtab, UnreferencedStringsTakeNoBytes) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  const uint64_t cd = _obx_elf_strtab_add(st.tab, "cd", false);
  const uint64_t abcd = _obx_elf_strtab_add(st.tab, "abcd", false);
  const uint64_t x = _obx_elf_strtab_add(st.tab, "x", false);
  // Nothing may share the bytes of a string that is gone.
  _obx_elf_strtab_delref(st.tab, abcd);
  _obx_elf_strtab_finalize(st.tab);
  // With abcd gone, cd has to keep its own three bytes: 1 + 3 + 2 = 6. Had the dropped string
  // still been sorted in, cd would have pointed into bytes that are never written.
  EXPECT_EQ(_obx_elf_strtab_size(st.tab), 6u);
  EXPECT_EQ(_obx_elf_strtab_offset(st.tab, cd), 1u);
  EXPECT_EQ(_obx_elf_strtab_offset(st.tab, x), 4u);
  EXPECT_EQ(emitted(st.tab), "\0cd\0x\0"s);
}

TEST(ElfStrtab, ClearedReferencesAndAddrefDecideWhatIsKept) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  const uint64_t keep = _obx_elf_strtab_add(st.tab, ".keep", false);
  const uint64_t drop = _obx_elf_strtab_add(st.tab, ".drop", false);
  // The second add raises the count to two without a new index, so the clearing below has to wipe
  // more than a single reference.
  _obx_elf_strtab_add(st.tab, ".keep", false);
  _obx_elf_strtab_clear_all_refs(st.tab);
  EXPECT_EQ(_obx_elf_strtab_refcount(st.tab, keep), 0u);
  EXPECT_EQ(_obx_elf_strtab_refcount(st.tab, drop), 0u);
  _obx_elf_strtab_addref(st.tab, keep);
  _obx_elf_strtab_addref(st.tab, keep);
  _obx_elf_strtab_finalize(st.tab);
  // The leading NUL and the six bytes of .keep; the name .drop has no reference left and takes no
  // room.
  EXPECT_EQ(_obx_elf_strtab_size(st.tab), 7u);
  // Two references fetch their offsets one after the other.
  EXPECT_EQ(_obx_elf_strtab_offset(st.tab, keep), 1u);
  EXPECT_EQ(_obx_elf_strtab_offset(st.tab, keep), 1u);
  EXPECT_EQ(emitted(st.tab), "\0.keep\0"s);
}

TEST(ElfStrtab, RestoreSizeTakesBackLaterIndices) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, "a", false), 1u);
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, "b", false), 2u);
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, "c", false), 3u);
  // Keeps indices 0 and 1, so b and c lose their indices and references while their hash entries
  // remain. Their length of 0 is what makes the next add treat them as new.
  _obx_elf_strtab_restore_size(st.tab, 2);
  EXPECT_EQ(_obx_elf_strtab_size(st.tab), 2u);
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, "a", false), 1u);
  // Added in the opposite order this time, c takes index 2 and b takes 3, which shows that the old
  // numbers are not remembered.
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, "c", false), 2u);
  EXPECT_EQ(_obx_elf_strtab_add(st.tab, "b", false), 3u);
  // The reference from before the restore is gone; were it kept, the count would be 2.
  EXPECT_EQ(_obx_elf_strtab_refcount(st.tab, 2), 1u);
  _obx_elf_strtab_finalize(st.tab);
  // The string a survived the restore with its first reference and was added once more, so its
  // offset may be fetched twice.
  EXPECT_EQ(_obx_elf_strtab_offset(st.tab, 1), 1u);
  EXPECT_EQ(_obx_elf_strtab_offset(st.tab, 1), 1u);
  EXPECT_EQ(_obx_elf_strtab_offset(st.tab, 2), 3u);
  EXPECT_EQ(_obx_elf_strtab_offset(st.tab, 3), 5u);
  EXPECT_EQ(emitted(st.tab), "\0a\0c\0b\0"s);
}

TEST(ElfStrtab, MisuseIsReportedAndRefused) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  const uint64_t a = _obx_elf_strtab_add(st.tab, "a", false);
  {
    AssertProbe probe;
    _obx_elf_strtab_delref(st.tab, a);
    // The count is already 0. The call reports the misuse and leaves the count alone, where a
    // plain decrement would wrap the unsigned value around.
    _obx_elf_strtab_delref(st.tab, a);  // below zero
    EXPECT_EQ(probe.count(), 1u);
    EXPECT_EQ(_obx_elf_strtab_refcount(st.tab, a), 0u);
    _obx_elf_strtab_addref(st.tab, 7);  // beyond the indices in use
    EXPECT_EQ(probe.count(), 2u);
    _obx_elf_strtab_restore_size(st.tab, 9);
    EXPECT_EQ(probe.count(), 3u);
    // The refused restore changed nothing: slot 0 and the string a are still the two indices in
    // use.
    EXPECT_EQ(_obx_elf_strtab_size(st.tab), 2u);
    EXPECT_EQ(AssertProbe::files()[0], source);
  }
  // Brings back the reference taken away above, without which finalization would drop the string.
  _obx_elf_strtab_addref(st.tab, a);
  _obx_elf_strtab_finalize(st.tab);
  {
    AssertProbe probe;
    EXPECT_EQ(_obx_elf_strtab_add(st.tab, "late", false), elf_strtab_failed);
    _obx_elf_strtab_addref(st.tab, a);
    _obx_elf_strtab_restore_size(st.tab, 1);
    // One report for each of the three refused calls. In addref the failed test for a finalized
    // table ends the condition, so the index is not checked as well.
    EXPECT_EQ(probe.count(), 3u);
    EXPECT_EQ(_obx_elf_strtab_size(st.tab), 3u);
    EXPECT_EQ(_obx_elf_strtab_refcount(st.tab, a), 1u);
    // An offset before every reference has fetched its own is reported by
    // the writer, which still writes the table whole.
    EXPECT_EQ(emitted(st.tab), "\0a\0"s);
    EXPECT_EQ(probe.count(), 4u);
    EXPECT_EQ(_obx_elf_strtab_offset(st.tab, a), 1u);
    // Reported, yet the right offset still comes back, since only the count is exhausted and the
    // entry keeps its place.
    EXPECT_EQ(_obx_elf_strtab_offset(st.tab, a), 1u);  // references exhausted
    EXPECT_EQ(probe.count(), 5u);
    // An index out of range yields 0, the offset of the empty string, so the table is not read
    // beyond its entries.
    EXPECT_EQ(_obx_elf_strtab_offset(st.tab, 99), 0u);
    EXPECT_EQ(probe.count(), 6u);
  }
}

TEST(ElfStrtab, OffsetBeforeFinalizationIsReported) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  const uint64_t a = _obx_elf_strtab_add(st.tab, "a", false);
  AssertProbe probe;
  // The result is ignored on purpose: until finalization the union still holds the index, so the
  // value returned is no offset. The reference itself is valid, which leaves a single report.
  _obx_elf_strtab_offset(st.tab, a);
  EXPECT_EQ(probe.count(), 1u);
}

TEST(ElfStrtab, FailedWriteIsFalse) {
  Strtab st;
  ASSERT_NE(st.tab, nullptr);
  _obx_elf_strtab_add(st.tab, "a", false);
  _obx_elf_strtab_clear_all_refs(st.tab);
  _obx_elf_strtab_finalize(st.tab);
  // A descriptor without a stream, so the very first write, the leading NUL, fails and the writer
  // returns before it looks at any string.
  obx nowhere{};
  EXPECT_FALSE(_obx_elf_strtab_emit(&nowhere, st.tab));
  EXPECT_EQ(obx_get_error(), obx_error_system_call);
}

}  // namespace
