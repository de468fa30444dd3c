// The .hash and .gnu.hash sections: bucket counts, Bloom sizes, the
// renumbering of .dynsym, and the finished tables read back by
// llvm-readelf from an image that carries them, beside ld.lld's tables
// for the same symbols.
#include "obx/link/elf-hash-sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

// Hashes sym0, sym1 and so on in order. The same count always gives the same codes, so a test can
// hand one set both to the search and to its own reckoning of the cost.
std::vector<uint64_t> gnu_codes(uint64_t count) {
  std::vector<uint64_t> codes;
  for (uint64_t i = 0; i < count; ++i)
    codes.push_back(obx_elf_gnu_hash(("sym" + std::to_string(i)).c_str()));
  return codes;
}

// A link table with a given number of dynamic symbols, for the optimised
// bucket search, which reads the count and the output's hash-entry size.
class BucketCount : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<obx_testing::scratch_dir>("link-hash-buckets");
    output_ = obx_openw(dir_->path("out").c_str(), "elf32-powerpc");
    ASSERT_NE(output_, nullptr);
    ASSERT_TRUE(obx_set_format(output_, OBX_FORMAT_OBJECT));
    info_.hash = _obx_elf_link_hash_table_create(output_);
    ASSERT_NE(info_.hash, nullptr);
    // The search reaches the back-end record, and through it the hash-entry size, by way of the
    // output in the link info.
    info_.output_obx = output_;
  }
  // TearDown also runs after a failed assertion in SetUp, hence the null checks. The table goes
  // first, since its free function is reached through the output that is closed next.
  void TearDown() override {
    if (info_.hash != nullptr) output_->target->link_hash_table_free(info_.hash);
    if (output_ != nullptr) obx_close_all_done(output_);
  }
  uint64_t buckets(const std::vector<uint64_t>& codes, bool gnu) {
    // One more than the codes, for the null symbol at index 0. The count enters the cost formula,
    // so reference_cost must be given the same n + 1.
    elf_hash_table(&info_)->dynamic_symbol_count = codes.size() + 1;
    return compute_bucket_count(&info_, codes.data(), codes.size(), gnu);
  }

  std::unique_ptr<obx_testing::scratch_dir> dir_;
  obx* output_ = nullptr;
  obx_link_info info_{};
};

// Most rows sit in pairs on either side of a prime: 36 still gives 17 and 37 gives 37. The two
// columns differ only for counts 0 to 2, where .gnu.hash is raised from 1 bucket to 2, and 100000
// shows that the table ends at 32771.
TEST_F(BucketCount, FixedTableAtItsBoundaries) {
  struct row {
    uint64_t count;
    uint64_t sysv;
    uint64_t gnu;
  };
  const row rows[] = {
      {0, 1, 2},           {1, 1, 2},           {2, 1, 2},         {3, 3, 3},
      {16, 3, 3},          {17, 17, 17},        {36, 17, 17},      {37, 37, 37},
      {66, 37, 37},        {67, 67, 67},        {16410, 8209, 8209}, {16411, 16411, 16411},
      {32770, 16411, 16411}, {32771, 32771, 32771}, {100000, 32771, 32771},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.count);
    // The fixed table looks at the count only.
    EXPECT_EQ(compute_bucket_count(&info_, nullptr, r.count, false), r.sysv);
    EXPECT_EQ(compute_bucket_count(&info_, nullptr, r.count, true), r.gnu);
  }
}

// The cost the search minimises, written out once more from its
// definition.
uint64_t reference_cost(uint64_t dynsymcount, const std::vector<uint64_t>& codes, uint64_t i) {
  // One counter per bucket of candidate i; the sum of their squares below favours even spreading,
  // as two chains of 2 cost 8 and chains of 3 and 1 cost 10.
  std::vector<uint64_t> counts(i, 0);
  for (uint64_t c : codes) ++counts[c % i];
  // The 4 is the entry size expected of the elf32-powerpc output, and it reappears in the page
  // factor as 1024 buckets to a page.
  uint64_t cost = (dynsymcount + 2) * 4;
  for (uint64_t c : counts) cost += c * c;
  const uint64_t f = i / (4096 / 4) + 1;
  return cost * f * f;
}

TEST_F(BucketCount, OptimisedSearchTakesTheCheapestCandidate) {
  info_.optimize_link = 1;
  // The largest count keeps the search short: 40 symbols try 10 to 79, at most 70 candidates, so
  // the limit of 100 cannot end it early and a full scan must agree with it.
  for (uint64_t n : {2u, 3u, 5u, 10u, 16u, 40u}) {
    const std::vector<uint64_t> codes = gnu_codes(n);
    for (bool gnu : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (gnu ? " gnu" : " sysv"));
      // Repeats the lower bound of the search: a quarter of the symbols, at least 1, and at least
      // 2 for .gnu.hash. For 3 symbols that is 1 and 2.
      uint64_t lo = std::max<uint64_t>(n / 4, 1);
      if (gnu) lo = std::max<uint64_t>(lo, 2);
      uint64_t best = 0;
      uint64_t best_cost = ~uint64_t{0};
      // Fewer than 100 candidates: the search sees them all.
      for (uint64_t i = lo; i < 2 * n; ++i) {
        // In this set only 40 symbols reach past 32; there the .gnu.hash scan leaves out 32 and
        // 64.
        if (gnu && i % 32 == 0) continue;
        const uint64_t c = reference_cost(n + 1, codes, i);
        // Strict as in the search, so that both settle on the smaller of two equally cheap counts.
        if (c < best_cost) {
          best_cost = c;
          best = i;
        }
      }
      EXPECT_EQ(buckets(codes, gnu), best);
    }
  }
}

TEST_F(BucketCount, OptimisedGnuCountIsNeverAMultipleOf32) {
  info_.optimize_link = 1;
  // The range takes in counts such as 16, 32 and 48, where twice the count is itself a multiple of
  // 32 and the starting value of the search has to move up by one.
  for (uint64_t n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    const uint64_t b = buckets(gnu_codes(n), true);
    EXPECT_GE(b, 1u);
    EXPECT_NE(b % 32, 0u);
  }
  // Enough symbols for the search to give up after 100 candidates without
  // a better one.
  const uint64_t b = buckets(gnu_codes(2000), true);
  // 500 is a quarter of 2000. The upper bound is exclusive because 4000 is where the loop stops;
  // the starting value would be 4001, so a result below 4000 was really tried and costed.
  EXPECT_GE(b, 500u);
  EXPECT_LT(b, 4000u);
  EXPECT_NE(b % 32, 0u);
}

TEST_F(BucketCount, OptimisedEdgeCounts) {
  info_.optimize_link = 1;
  // One symbol: no .gnu.hash candidate lies between 2 and 2.
  EXPECT_EQ(buckets(gnu_codes(1), true), 2u);
  // With one symbol the .hash range holds the single candidate 1, which beats the starting value
  // of 2.
  EXPECT_EQ(buckets(gnu_codes(1), false), 1u);
  // None: 1 for both tables, not a failure (maximum 0, no counters).
  EXPECT_EQ(buckets({}, true), 1u);
  EXPECT_EQ(buckets({}, false), 1u);
}

TEST(ElfHashSymbol, WhichSymbolsEnterGnuHash) {
  obx_section out_sec{};
  obx_section kept{};
  kept.output_section = &out_sec;
  // Left without an output section, as for a section whose contents do not reach the output.
  obx_section dropped{};
  struct row {
    const char* what;
    obx_link_symbol_kind kind;
    obx_section* sec;
    bool forced_local;
    bool hashed;
  };
  const row rows[] = {
      {"defined", obx_link_hash_defined, &kept, false, true},
      {"weak", obx_link_hash_defweak, &kept, false, true},
      {"forced local", obx_link_hash_defined, &kept, true, false},
      {"undefined", obx_link_hash_undefined, nullptr, false, false},
      {"undefined weak", obx_link_hash_undefweak, nullptr, false, false},
      {"no output section", obx_link_hash_defined, &dropped, false, false},
      {"weak, no output section", obx_link_hash_defweak, &dropped, false, false},
      {"common", obx_link_hash_common, nullptr, false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    elf_link_hash_symbol h{};
    h.root.kind = r.kind;
    // The section is set only for rows that have one; the others keep the zeroed symbol as it is,
    // since the predicate looks at a section only for defined and weak symbols.
    if (r.sec != nullptr) h.root.def_section = r.sec;
    h.forced_local = r.forced_local;
    EXPECT_EQ(_obx_elf_hash_symbol(&h), r.hashed);
  }
  // The hook of the generic records; the PowerPC ones have their own.
  for (const obx_target* v : {&obx_elf32_big_generic_vec, &obx_elf32_little_generic_vec,
                              &obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec,
                              &obx_elf32_powerpcle_vec, &obx_elf32_powerpc_freebsd_vec,
                              &obx_elf32_powerpc_vxworks_vec}) {
    SCOPED_TRACE(v->name);
    const bool generic =
        v == &obx_elf32_big_generic_vec || v == &obx_elf32_little_generic_vec;
    EXPECT_TRUE(static_cast<const elf_backend_record*>(v->backend_data)->hash_symbol ==
                (generic ? _obx_elf_hash_symbol : ppc_elf_hash_symbol));
  }
}

// A shared link of one relocation-free input, prepared by the test link
// client up to its layout, whose dynamic symbols the test then records and
// numbers as the dynamic sizing would before the hash sections.
class HashSections : public ::testing::Test {
 protected:
  // Only the scratch directory is made here. The link itself waits for link(), because the symbol
  // names and the optimize flag differ from test to test and some tests link more than once.
  void SetUp() override { dir_ = std::make_unique<obx_testing::scratch_dir>("link-hash"); }

  // defined: global functions in .text; undefined: names only declared
  // global.
  void link(const std::vector<std::string>& defined, const std::vector<std::string>& undefined,
            bool optimize = false) {
    // Each defined name is a typed function label followed by a single blr, which keeps the object
    // free of relocations.
    std::string s = ".text\n";
    for (const std::string& d : defined)
      s += ".globl " + d + "\n.type " + d + ",@function\n" + d + ":\n blr\n";
    // Declared global without a label, the name goes into the object as an undefined symbol.
    for (const std::string& u : undefined) s += ".globl " + u + "\n";
    const std::string src = dir_->file("a.s", s);
    const auto mc = run_tool(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu " +
                             "-filetype=obj " + src + " -o " + dir_->path("a.o"));
    ASSERT_EQ(mc.status, 0) << mc.err;

    // This target writes 32-bit big-endian words, which word() and the image built for
    // llvm-readelf both count on.
    client_ = std::make_unique<LinkClient>(&obx_elf32_amigaos_vec, output_kind::shared);
    // The tests record, number and size the dynamic symbols themselves.
    client_->size_dynamic(false);
    // Both tables are asked for, since most tests size the two one after the other.
    client_->info().want_sysv_hash = 1;
    client_->info().want_gnu_hash = 1;
    client_->info().optimize_link = optimize;
    client_->add_input(dir_->path("a.o"));
    link_client::layout t;
    t.sections = {{".text", 0x10000, 0, {{"*", {".text"}}}}};
    ASSERT_TRUE(client_->prepare(t, dir_->path("out")))
        << testing::PrintToString(client_->events());
    htab_ = elf_hash_table(&client_->info());
    ASSERT_NE(htab_, nullptr);
    // Preparing the link may already have made the dynamic sections, so they are created only when
    // the table says they are missing.
    if (!htab_->dynamic_sections_created)
      ASSERT_TRUE(_obx_elf_link_create_dynamic_sections(client_->inputs().front(), &client_->info()));
    // Recording gives the symbols their place in .dynsym; the renumbering after it settles the
    // provisional indices that the sizing starts from.
    for (const std::string& name : defined) record(name);
    for (const std::string& name : undefined) record(name);
    _obx_elf_link_renumber_dynsyms(client_->output(), &client_->info(), nullptr);
  }

  // Finds existing names only and gives null for an unknown one, which is why record() tests the
  // result before using it.
  elf_link_hash_symbol* lookup(const std::string& name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(client_->info().hash, name.c_str(), false, false, false));
  }

  void record(const std::string& name) {
    elf_link_hash_symbol* h = lookup(name);
    ASSERT_NE(h, nullptr) << name;
    ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(&client_->info(), h));
  }

  obx_section* section(const char* name) {
    return obx_get_linker_section(htab_->dynamic_object, name);
  }

  // The index counts 4-byte words from the start of the section, not bytes, so the header words of
  // .gnu.hash are 0 to 3 and the Bloom filter starts at word 4.
  uint32_t word(obx_section* s, uint64_t index) {
    EXPECT_LE((index + 1) * 4, s->size);
    return static_cast<uint32_t>(obx_getb32(s->contents + index * 4));
  }

  // The dynamic symbols that are link symbols, by their index.
  std::map<int64_t, elf_link_hash_symbol*> dynamic_symbols() {
    std::map<int64_t, elf_link_hash_symbol*> m;
    // The walk takes a plain function and a data pointer, so the lambda captures nothing and
    // reaches the map through data. It returns true each time to visit the whole table.
    obx_link_hash_traverse(
        client_->info().hash,
        [](obx_link_hash_symbol* h, void* data) {
          auto* eh = reinterpret_cast<elf_link_hash_symbol*>(h);
          if (eh->dynamic_index != -1)
            (*static_cast<std::map<int64_t, elf_link_hash_symbol*>*>(data))[eh->dynamic_index] = eh;
          return true;
        },
        &m);
    return m;
  }

  // Sizing .hash first is fine although .gnu.hash then changes the dynamic indices: .hash stores
  // only a header here, and the hash kept in each symbol depends on its name alone.
  bool size_both() {
    return _obx_elf_size_hash_section(client_->output(), &client_->info()) &&
           _obx_elf_size_gnu_hash_section(client_->output(), &client_->info());
  }

  // Members are destroyed in reverse order, so the client goes before the directory that holds its
  // files. htab_ is borrowed from the client's link and is stale after client_.reset() until
  // link() sets it again.
  std::unique_ptr<obx_testing::scratch_dir> dir_;
  std::unique_ptr<LinkClient> client_;
  elf_link_hash_table* htab_ = nullptr;
};

TEST_F(HashSections, SysvHeaderAndHashValues) {
  link({"alpha", "beta", "gamma"}, {"delta"});
  ASSERT_TRUE(_obx_elf_size_hash_section(client_->output(), &client_->info()));
  // Read from the table instead of written as a number, because the count also takes in the null
  // symbol and any section symbols of the output.
  const uint64_t count = htab_->dynamic_symbol_count;
  obx_section* s = section(".hash");
  ASSERT_NE(s, nullptr);
  // Four symbols: 3 buckets from the table.
  EXPECT_EQ(htab_->bucket_count, 3u);
  EXPECT_EQ(s->size, (3 + count + 2) * 4);
  EXPECT_EQ(word(s, 0), 3u);
  EXPECT_EQ(word(s, 1), count);
  // Past the two header words all buckets and chains are still zero, as sizing only reserves them.
  for (uint64_t i = 2; i < s->size / 4; ++i) EXPECT_EQ(word(s, i), 0u) << i;
  // Undefined dynamic symbols are in .hash too.
  for (const char* name : {"alpha", "beta", "gamma", "delta"})
    EXPECT_EQ(lookup(name)->elf_hash_value, obx_elf_hash(name)) << name;
}

TEST_F(HashSections, VersionedNamesHashWithoutTheirVersion) {
  link({"plain"}, {});
  // As a symbol version of an input names them.
  for (const char* name : {"foo@V1", "bar@@V2", "baz@V1@x"}) {
    // These names are not in the assembled input, so the lookup is asked to create them, unlike
    // the one in lookup().
    auto* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(client_->info().hash, name, true, true, false));
    ASSERT_NE(h, nullptr);
    // A fresh entry has no definition. Borrowing the section of "plain", which has a place in the
    // output, makes the symbol one that .gnu.hash takes in.
    h->root.kind = obx_link_hash_defined;
    h->root.def_section = lookup("plain")->root.def_section;
    h->root.def_value = 0;
    h->defined_regular = 1;
    ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(&client_->info(), h));
  }
  // The three names were recorded after link() had numbered the symbols, so the numbering is
  // repeated before sizing.
  _obx_elf_link_renumber_dynsyms(client_->output(), &client_->info(), nullptr);
  ASSERT_TRUE(size_both());
  const std::map<std::string, std::string> bare = {
      {"foo@V1", "foo"}, {"bar@@V2", "bar"}, {"baz@V1@x", "baz"}, {"plain", "plain"}};
  obx_section* g = section(".gnu.hash");
  const uint32_t nbuckets = word(g, 0);
  const uint32_t symindx = word(g, 1);
  const uint32_t maskwords = word(g, 2);
  for (const auto& [name, stem] : bare) {
    SCOPED_TRACE(name);
    elf_link_hash_symbol* h = lookup(name);
    EXPECT_EQ(h->elf_hash_value, obx_elf_hash(stem.c_str()));
    // The chain word of a symbol follows 4 header words, the filter and the buckets, at its
    // distance from the first hashed index. Adding maskwords directly works because a filter word
    // is 4 bytes here.
    const uint64_t chain = 4 + maskwords + nbuckets + (h->dynamic_index - symindx);
    // Bit 0 is masked on both sides: in the table it marks the end of a chain and says nothing
    // about the hash.
    EXPECT_EQ(word(g, chain) & ~1u, obx_elf_gnu_hash(stem.c_str()) & ~1u);
  }
}

TEST_F(HashSections, BloomSizes) {
  struct row {
    int hashed;
    uint32_t maskwords;
    uint32_t shift2;
  };
  // One symbol falls under the minimum of 32 filter bits. Four is binary 100, giving 3 + 2 = 5 and
  // again 32 bits; six is 110, giving 3 + 3 = 6, so 64 bits in two words.
  for (const row r : {row{1, 1, 5}, row{4, 1, 5}, row{6, 2, 6}}) {
    SCOPED_TRACE(r.hashed);
    std::vector<std::string> names;
    for (int i = 0; i < r.hashed; ++i) names.push_back("f" + std::to_string(i));
    link(names, {"undef"});
    ASSERT_TRUE(size_both());
    obx_section* g = section(".gnu.hash");
    const uint64_t count = htab_->dynamic_symbol_count;
    const uint32_t nbuckets = word(g, 0);
    // The fixed table gives 1 bucket for one symbol, raised to 2 for .gnu.hash, and 3 buckets for
    // four or six symbols.
    EXPECT_EQ(nbuckets, r.hashed <= 2 ? 2u : 3u);
    EXPECT_EQ(word(g, 1), count - r.hashed);
    EXPECT_EQ(word(g, 2), r.maskwords);
    EXPECT_EQ(word(g, 3), r.shift2);
    // For six symbols this comes to (4 + 3 + 6) * 4 + 2 * 4 = 60 bytes.
    EXPECT_EQ(g->size, (4 + nbuckets + r.hashed) * 4 + r.maskwords * 4);
    // The finished link is dropped before the next round writes its input and output under the
    // same file names.
    client_.reset();
  }
}

TEST_F(HashSections, NoHashedSymbolGivesTheSmallestTable) {
  link({}, {"u1", "u2"});
  // The indices are noted before sizing, so the check at the end can tell that the second walk did
  // not run.
  const int64_t u1 = lookup("u1")->dynamic_index;
  const int64_t u2 = lookup("u2")->dynamic_index;
  ASSERT_TRUE(size_both());
  obx_section* g = section(".gnu.hash");
  ASSERT_EQ(g->size, 24u);
  // In order: one bucket, first hashed index 1, one filter word, shift 0, then the empty filter
  // word and the empty bucket.
  const uint32_t expected[] = {1, 1, 1, 0, 0, 0};
  for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(word(g, i), expected[i]) << i;
  // Nothing was renumbered.
  EXPECT_EQ(lookup("u1")->dynamic_index, u1);
  EXPECT_EQ(lookup("u2")->dynamic_index, u2);
}

TEST_F(HashSections, OptimizedLinkWithNothingExported) {
  // As with a version script that hides every symbol: .dynsym is only the
  // null symbol, and the link still succeeds, with one .hash bucket.
  link({}, {}, true);
  // Overrides whatever count the numbering left, so that only the null symbol remains. The search
  // then gets no hash codes at all and must answer 1, not the 0 that means failure.
  htab_->dynamic_symbol_count = 1;
  ASSERT_TRUE(size_both());
  EXPECT_EQ(htab_->bucket_count, 1u);
  obx_section* s = section(".hash");
  // One bucket, one chain word and two header words make 4 words, or 16 bytes.
  ASSERT_EQ(s->size, 16u);
  EXPECT_EQ(word(s, 0), 1u);
  EXPECT_EQ(word(s, 1), 1u);
  EXPECT_EQ(section(".gnu.hash")->size, 24u);
}

TEST_F(HashSections, RenumberingPutsHashedSymbolsLastByBucket) {
  // Undefined names in between defined ones, so that unhashed symbols lie
  // above the lowest hashed index.
  const std::vector<std::string> defined = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"};
  link(defined, {"u0", "u1", "u2"});
  // Provisional numbers interleaved: re-record in a mixed order.
  for (auto& [index, h] : dynamic_symbols()) h->dynamic_index = -1;
  htab_->dynamic_symbol_count = 1;
  // The order fixes the provisional numbers: u0 is 1, d0 is 2, u1 is 4 and u2 is 8. The lowest
  // hashed index is therefore 2, with two unhashed symbols above it.
  for (const char* name : {"u0", "d0", "d1", "u1", "d2", "d3", "d4", "u2", "d5", "d6", "d7"})
    ASSERT_TRUE(obx_elf_link_record_dynamic_symbol(&client_->info(), lookup(name)));
  const uint64_t count = htab_->dynamic_symbol_count;
  ASSERT_TRUE(size_both());
  EXPECT_EQ(htab_->dynamic_symbol_count, count);

  obx_section* g = section(".gnu.hash");
  const uint32_t nbuckets = word(g, 0);
  const uint32_t symindx = word(g, 1);
  const uint32_t maskwords = word(g, 2);
  // Here 12 - 8 = 4: indices 1 to 3 are left for the undefined names and 4 to 11 for the defined
  // ones.
  EXPECT_EQ(symindx, count - defined.size());

  const std::map<int64_t, elf_link_hash_symbol*> syms = dynamic_symbols();
  // Together with the lowest and highest index below, the size shows that no two symbols share a
  // number and no number is left out, since the map keeps one entry per index.
  ASSERT_EQ(syms.size(), count - 1);
  // A permutation of 1 .. count-1: u0 kept its index 1 below d0's, the
  // other undefined ones packed right after it.
  EXPECT_EQ(syms.begin()->first, 1);
  EXPECT_EQ(syms.rbegin()->first, static_cast<int64_t>(count - 1));
  EXPECT_EQ(lookup("u0")->dynamic_index, 1);
  // Compared as a set, because which of the two gets 2 and which gets 3 depends on the order of
  // the walk.
  const std::set<int64_t> packed = {lookup("u1")->dynamic_index, lookup("u2")->dynamic_index};
  EXPECT_EQ(packed, (std::set<int64_t>{2, 3}));

  uint64_t last_bucket = 0;
  // The map runs in index order, so the bucket numbers of the hashed symbols may repeat but must
  // not fall.
  for (const auto& [index, h] : syms) {
    if (index < symindx) continue;
    const uint64_t b = obx_elf_gnu_hash(h->root.root.string) % nbuckets;
    EXPECT_GE(b, last_bucket) << h->root.root.string;
    last_bucket = b;
  }
  // Each bucket word names the first symbol of its run; the last chain
  // word of a run has bit 0 set.
  for (uint32_t b = 0; b < nbuckets; ++b) {
    const uint32_t first = word(g, 4 + maskwords + b);
    if (first == 0) continue;
    // Follows a run as a lookup would, until the end bit. The bound on i turns a missing end bit
    // into a test failure instead of an endless walk.
    for (uint64_t i = first;; ++i) {
      ASSERT_LT(i, count);
      const uint32_t chain = word(g, 4 + maskwords + nbuckets + (i - symindx));
      EXPECT_EQ(obx_elf_gnu_hash(syms.at(static_cast<int64_t>(i))->root.root.string) % nbuckets, b);
      if ((chain & 1) != 0) break;
    }
  }
}

// The image the tables go into for llvm-readelf: .dynsym in final order,
// the test filling .hash's buckets and chains as the final link does.
std::string hash_image_yaml(const std::map<int64_t, elf_link_hash_symbol*>& syms, uint64_t count,
                            obx_section* hash, obx_section* gnu_hash) {
  // Works on a copy, so the section keeps the header-only state that the sizing gave it.
  std::vector<uint8_t> sysv(hash->contents, hash->contents + hash->size);
  const uint32_t nbucket = obx_getb32(sysv.data());
  for (const auto& [index, h] : syms) {
    const uint64_t b = h->elf_hash_value % nbucket;
    // The 8 skips the two header words, the bucket count and the chain count.
    uint8_t* bucket = sysv.data() + 8 + b * 4;
    // Each symbol is put at the head of its chain: the old head moves to the symbol's own chain
    // slot before the bucket is overwritten. With 5 in the bucket, adding symbol 9 stores 5 in
    // chain slot 9 and then 9 in the bucket. An empty bucket hands on its 0, which ends the chain.
    obx_putb32(obx_getb32(bucket), sysv.data() + 8 + (nbucket + index) * 4);
    obx_putb32(static_cast<uint64_t>(index), bucket);
  }
  auto hex = [](const uint8_t* p, uint64_t n) {
    std::string s;
    // Room for two hex digits and the terminating null that snprintf writes.
    char buf[3];
    for (uint64_t i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", p[i]);
      s += buf;
    }
    return s;
  };
  // No name is a tail of another, so .dynstr holds each one whole.
  uint64_t strsz = 1;
  // Starts from 1 for the empty string at offset 0, then adds each name with its terminator; the
  // sum has to match the string table yaml2obj builds, as it goes into DT_STRSZ.
  for (const auto& [index, h] : syms) strsz += std::strlen(h->root.root.string) + 1;
  std::ostringstream y;
  // File offsets equal addresses and one PT_LOAD spans all the sections, so the addresses in the
  // dynamic tags lead a reader straight to the tables.
  y << "--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n  Data: ELFDATA2MSB\n  Type: ET_DYN\n"
       "  Machine: EM_PPC\nProgramHeaders:\n"
       "  - Type: PT_LOAD\n    Flags: [ PF_R, PF_W ]\n    FirstSec: .text\n"
       "    LastSec: .dynamic\n    VAddr: 0x10000\n    Offset: 0x10000\n"
       "  - Type: PT_DYNAMIC\n    Flags: [ PF_R ]\n    FirstSec: .dynamic\n"
       "    LastSec: .dynamic\n    VAddr: 0x50000\nSections:\n"
       "  - Name: .text\n    Type: SHT_PROGBITS\n    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n"
       "    Address: 0x10000\n    Offset: 0x10000\n    Size: 0x100\n"
       "  - Name: .hash\n    Type: SHT_HASH\n    Flags: [ SHF_ALLOC ]\n    Link: .dynsym\n"
       "    Address: 0x20000\n    Offset: 0x20000\n    EntSize: 4\n    Content: \""
    << hex(sysv.data(), sysv.size())
    << "\"\n  - Name: .gnu.hash\n    Type: SHT_GNU_HASH\n    Flags: [ SHF_ALLOC ]\n"
       "    Link: .dynsym\n    Address: 0x28000\n    Offset: 0x28000\n    Content: \""
    << hex(gnu_hash->contents, gnu_hash->size)
    << "\"\n  - Name: .dynsym\n    Type: SHT_DYNSYM\n    Flags: [ SHF_ALLOC ]\n"
       "    Link: .dynstr\n    Address: 0x30000\n    Offset: 0x30000\n"
       "  - Name: .dynstr\n    Type: SHT_STRTAB\n    Flags: [ SHF_ALLOC ]\n"
       "    Address: 0x40000\n    Offset: 0x40000\n"
       "  - Name: .dynamic\n    Type: SHT_DYNAMIC\n    Flags: [ SHF_ALLOC, SHF_WRITE ]\n"
       "    Link: .dynstr\n    Address: 0x50000\n    Offset: 0x50000\n    Entries:\n"
       "      - Tag: DT_HASH\n        Value: 0x20000\n"
       "      - Tag: DT_GNU_HASH\n        Value: 0x28000\n"
       "      - Tag: DT_SYMTAB\n        Value: 0x30000\n"
       "      - Tag: DT_STRTAB\n        Value: 0x40000\n"
       "      - Tag: DT_STRSZ\n        Value: "
    << strsz
    << "\n      - Tag: DT_SYMENT\n        Value: 16\n"
       "      - Tag: DT_NULL\n        Value: 0\n"
       "DynamicSymbols:\n";
  // Starts at 1 because yaml2obj adds the null symbol itself. The symbols must come out in index
  // order without gaps, or the chain slots of both tables would belong to other names.
  for (uint64_t i = 1; i < count; ++i) {
    auto it = syms.find(static_cast<int64_t>(i));
    if (it == syms.end()) {
      // A section symbol of the output.
      y << "  - Name: ''\n    Type: STT_SECTION\n    Section: .text\n";
      continue;
    }
    const elf_link_hash_symbol* h = it->second;
    const bool defined = h->root.kind == obx_link_hash_defined;
    y << "  - Name: " << h->root.root.string << "\n    Binding: STB_GLOBAL\n";
    // An entry without a section comes out undefined, as wanted for ext1 and ext2.
    if (defined) y << "    Type: STT_FUNC\n    Section: .text\n    Value: 0x10000\n";
  }
  return y.str();
}

// The names llvm-readelf --hash-symbols lists under one table's heading.
std::set<std::string> listed(const std::string& out, const std::string& heading) {
  std::set<std::string> names;
  bool in = false;
  for (const std::string& line : elf_test::lines(out)) {
    // A heading line switches collecting on or off for the rows that follow it, up to the next
    // heading.
    if (line.find("Symbol table of") != std::string::npos) {
      in = line.find(heading) != std::string::npos;
      continue;
    }
    const std::vector<std::string> w = elf_test::words(line);
    // A symbol row has nine columns, with the name last and a colon after the second. The digit
    // test on the first column keeps the line of column titles out.
    if (in && w.size() == 9 && w[1].back() == ':' && std::isdigit(static_cast<unsigned char>(w[0][0])))
      names.insert(w[8]);
  }
  return names;
}

// The value of one "Key: value" line of llvm-readobj.
uint64_t readobj_field(const std::string& out, const std::string& key) {
  for (const std::string& line : elf_test::lines(out)) {
    const size_t at = line.find(key + ":");
    // Base 0 lets the number be decimal or hexadecimal with a 0x prefix. The first line that
    // contains the key is the one used.
    if (at != std::string::npos) return std::stoull(line.substr(at + key.size() + 1), nullptr, 0);
  }
  // Records a failure without ending the test, so the caller goes on with 0 and the output is
  // shown in the report.
  ADD_FAILURE() << "no " << key << " in " << out;
  return 0;
}

TEST_F(HashSections, LlvmReadelfReachesEveryDefinedSymbolThroughBothTables) {
  // Both ways of choosing the bucket count must give tables that a separate reader can follow.
  for (bool optimize : {false, true}) {
    SCOPED_TRACE(optimize ? "optimize_link" : "fixed table");
    std::vector<std::string> defined;
    for (int i = 0; i < 40; ++i) defined.push_back("fn" + std::to_string(i) + "x");
    link(defined, {"ext1", "ext2"}, optimize);
    ASSERT_TRUE(size_both());
    const uint64_t count = htab_->dynamic_symbol_count;
    // Collected only after sizing, when the .gnu.hash renumbering has settled the final order of
    // .dynsym.
    const auto syms = dynamic_symbols();
    const std::string y = dir_->file("image.yaml", hash_image_yaml(syms, count, section(".hash"),
                                                                   section(".gnu.hash")));
    const auto y2o = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + dir_->path("image.so"));
    ASSERT_EQ(y2o.status, 0) << y2o.err;

    const auto r = run_tool(llvm_tool("llvm-readelf") + " --hash-symbols " + dir_->path("image.so"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::set<std::string> want_gnu(defined.begin(), defined.end());
    std::set<std::string> want_sysv = want_gnu;
    // The undefined names are expected in .hash, which takes every dynamic symbol, but not among
    // the .gnu.hash names.
    want_sysv.insert({"ext1", "ext2"});
    EXPECT_EQ(listed(r.out, ".hash for image"), want_sysv) << r.out;
    EXPECT_EQ(listed(r.out, ".gnu.hash for image"), want_gnu);

    const auto ro =
        run_tool(llvm_tool("llvm-readobj") + " --gnu-hash-table " + dir_->path("image.so"));
    ASSERT_EQ(ro.status, 0) << ro.err;
    EXPECT_EQ(ro.err, "");
    EXPECT_EQ(readobj_field(ro.out, "First Hashed Symbol Index"), count - defined.size());
    EXPECT_EQ(readobj_field(ro.out, "Num Buckets"), word(section(".gnu.hash"), 0));
    // With 40 hashed symbols the fixed table stops at 37, since the next prime, 67, is larger than
    // the count.
    if (!optimize) EXPECT_EQ(readobj_field(ro.out, "Num Buckets"), 37u);
    EXPECT_NE(readobj_field(ro.out, "Num Buckets") % 32, 0u);

    // Every hashed name passes the Bloom filter as the gABI tests it.
    obx_section* g = section(".gnu.hash");
    const uint32_t maskwords = word(g, 2);
    const uint32_t shift2 = word(g, 3);
    // Forty symbols give a filter of 256 bits: 8 words and shift2 8. Both bits of each name must
    // be set, as one clear bit would make a lookup reject the name before it reached a bucket.
    for (const std::string& name : defined) {
      const uint32_t h = obx_elf_gnu_hash(name.c_str());
      // Division and modulo here stand for the shift and mask used when the filter was filled;
      // they agree because the number of filter words is a power of two.
      const uint32_t bloom = word(g, 4 + (h / 32) % maskwords);
      EXPECT_NE(bloom & (1u << (h % 32)), 0u) << name;
      EXPECT_NE(bloom & (1u << ((h >> shift2) % 32)), 0u) << name;
    }
    client_.reset();
  }
}

TEST_F(HashSections, SameHashedSymbolsAsLldForTheSameInput) {
  std::vector<std::string> defined;
  for (int i = 0; i < 12; ++i) defined.push_back("g" + std::to_string(i) + "y");
  link(defined, {"ext"});
  ASSERT_TRUE(size_both());
  const uint64_t count = htab_->dynamic_symbol_count;
  // Hashed symbols fill .dynsym from the first hashed index to the end, so the difference is their
  // number. This stays comparable with another linker's output even if the number of unhashed
  // symbols differs.
  const uint32_t ours = count - word(section(".gnu.hash"), 1);

  // ld.lld links the very object file that link() assembled, with both hash styles switched on.
  const auto lld = run_tool(llvm_tool("ld.lld") + " -m elf32ppc -shared --hash-style=both " +
                            dir_->path("a.o") + " -o " + dir_->path("lld.so"));
  ASSERT_EQ(lld.status, 0) << lld.err;
  const auto ro = run_tool(llvm_tool("llvm-readobj") + " --gnu-hash-table --dyn-syms " +
                           dir_->path("lld.so"));
  ASSERT_EQ(ro.status, 0) << ro.err;
  uint64_t lld_count = 0;
  // Each symbol of the dump opens with this text, the null symbol included, so the total is in the
  // same terms as the first hashed index subtracted from it.
  for (const std::string& line : elf_test::lines(ro.out))
    if (line.find("Symbol {") != std::string::npos) ++lld_count;
  const uint64_t lld_hashed = lld_count - readobj_field(ro.out, "First Hashed Symbol Index");
  EXPECT_EQ(ours, lld_hashed);
  EXPECT_EQ(ours, defined.size());
  const auto rs = run_tool(llvm_tool("llvm-readelf") + " --hash-symbols " + dir_->path("lld.so"));
  const std::set<std::string> want(defined.begin(), defined.end());
  EXPECT_EQ(listed(rs.out, ".gnu.hash for image"), want);
}

TEST_F(HashSections, MissingLinkerSectionIsReportedAndFails) {
  link({"a1"}, {});
  obx_section* g = section(".gnu.hash");
  ASSERT_NE(g, nullptr);
  // No longer linker-made: the sizing cannot find it.
  g->flags &= ~SEC_LINKER_CREATED;
  std::vector<std::string> reports;
  // The handler is a plain function pointer, so its lambda cannot capture; a static pointer gives
  // it the way to the local vector.
  static std::vector<std::string>* sink;
  sink = &reports;
  obx_assert_handler_type old = obx_set_assert_handler(
      [](const char*, const char*, const char* file, int) { sink->push_back(file); });
  EXPECT_FALSE(_obx_elf_size_gnu_hash_section(client_->output(), &client_->info()));
  // The old handler goes back before the checks, and before the vector that sink points to goes
  // out of scope.
  obx_set_assert_handler(old);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  // One report only: the section lookup raises it, and the sizing returns before it reaches
  // another consistency check.
  EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
