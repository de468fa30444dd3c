// The output symbol writer and the walk over the link symbols, called
// directly with a hand-made final-link context over an output opened for
// writing: the buffered .symtab writes, the shared names, the extended
// index buffer, the .dynsym, .hash and .gnu.version entries of dynamic
// symbols, the pass filter, the strip rules, the late link errors, and the
// check for a definition under a version in another shared object (on
// ld.lld shared objects).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-add-symbols.h"
#include "obx/link/elf-final-link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using elf_test::any_report_contains;
using elf_test::CaptureReports;
using elf_test::reports;
using obx_testing::new_fake_obx;
using obx_testing::obx_ptr;
using obx_testing::scratch_dir;

constexpr uint32_t DATA_FLAGS = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_DATA;
constexpr uint64_t symtab_offset = 0x40;

// A copy of a vector whose back-end record a test may change.
struct own_vector {
  explicit own_vector(const obx_target* base)
      : bed(*static_cast<const elf_backend_record*>(base->backend_data)), vec(*base) {
    vec.backend_data = &bed;
  }
  own_vector(const own_vector&) = delete;
  own_vector& operator=(const own_vector&) = delete;
  elf_backend_record bed;
  obx_target vec;
};

// One ELF32 big-endian symbol as the file holds it.
struct file_symbol {
  uint32_t name;
  uint32_t value;
  uint32_t size;
  uint8_t info;
  uint8_t other;
  uint16_t shndx;
};

file_symbol decode_symbol(const uint8_t* p) {
  return {static_cast<uint32_t>(obx_getb32(p)),
          static_cast<uint32_t>(obx_getb32(p + 4)),
          static_cast<uint32_t>(obx_getb32(p + 8)),
          p[12],
          p[13],
          static_cast<uint16_t>(obx_getb16(p + 14))};
}

// The undefined-symbol reports the walk makes.
std::vector<std::string>& undefined_reports() {
  static std::vector<std::string> r;
  return r;
}
bool refuse_undefined = false;

bool record_undefined(obx_link_info*, const char* name, obx* aobx, obx_section*, obx_vma,
                      bool fatal) {
  undefined_reports().push_back(std::string(name) + " " + (aobx != nullptr ? aobx->filename : "-") +
                                (fatal ? " error" : " warning"));
  return !refuse_undefined;
}

// An output opened for writing with .symtab placed at symtab_offset, an
// ELF link table of the AmigaOS vector, one input object with a .data section
// that goes to the output's .data (ELF index 2) at output offset 0x10, and
// a context whose symbol buffer holds `buffer_size` symbols.
class OutputSyms : public ::testing::Test {
 protected:
  explicit OutputSyms(size_t buffer_size = 3) : vec_(&obx_elf32_amigaos_vec) {
    path_ = dir_.path("out");
    output_ = obx_openw(path_.c_str(), "elf32-amigaos");
    EXPECT_NE(output_, nullptr);
    EXPECT_TRUE(obx_set_format(output_, OBX_FORMAT_OBJECT));
    output_->target = &vec_.vec;
    // Bytes before .symtab that the writes must leave alone.
    const std::vector<uint8_t> marker(symtab_offset, 0xee);
    EXPECT_EQ(obx_bwrite(marker.data(), static_cast<file_ptr>(marker.size()), output_),
              static_cast<file_ptr>(marker.size()));
    elf_file_data_of(output_)->symtab_header.sh_offset = symtab_offset;

    info_.hash = vec_.vec.link_hash_table_create(output_);
    info_.output_obx = output_;
    info_.output_executable = 1;
    callbacks_.undefined_symbol = record_undefined;
    info_.callbacks = &callbacks_;
    undefined_reports().clear();
    refuse_undefined = false;

    input_.reset(new_fake_obx(&vec_.vec, OBX_DIR_READ, "in.o"));
    in_data = obx_make_section_with_flags(input_.get(), ".data", DATA_FLAGS);
    out_data = obx_make_section_with_flags(output_, ".data", DATA_FLAGS);
    EXPECT_NE(elf_section_info_of(out_data), nullptr);
    elf_section_info_of(out_data)->elf_index = 2;
    out_data->vma = 0x10000;
    in_data->output_section = out_data;
    in_data->output_offset = 0x10;

    flinfo_.info = &info_;
    flinfo_.output = output_;
    flinfo_.symbol_strings = _obx_elf_stringtab_init();
    flinfo_.symbol_buffer_size = buffer_size;
    flinfo_.symbol_buffer = static_cast<uint8_t*>(std::malloc(buffer_size * 16));
  }
  ~OutputSyms() override {
    std::free(flinfo_.symbol_buffer);
    std::free(flinfo_.shndx_buffer);
    _obx_stringtab_free(flinfo_.symbol_strings);
    input_.reset();
    vec_.vec.link_hash_table_free(info_.hash);
    obx_close_all_done(output_);
  }

  const elf_backend_record* bed() const { return &vec_.bed; }
  elf_link_hash_table* htab() { return elf_hash_table(&info_); }
  elf_internal_section_header& symtab_header() { return elf_file_data_of(output_)->symtab_header; }

  elf_link_hash_symbol* symbol(const char* name) {
    auto* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(info_.hash, name, true, true, false));
    EXPECT_NE(h, nullptr);
    h->non_elf = 0;
    return h;
  }
  elf_link_hash_symbol* defined(const char* name, obx_vma value, obx_section* sec = nullptr) {
    elf_link_hash_symbol* h = symbol(name);
    h->root.kind = obx_link_hash_defined;
    h->root.def_section = sec != nullptr ? sec : in_data;
    h->root.def_value = value;
    h->defined_regular = 1;
    return h;
  }

  // One walk step of a pass; false when it stopped the walk.
  bool walk(elf_link_hash_symbol* h, bool local_pass = false, bool in_second_pass = false) {
    eoinfo_ = {false, local_pass, false, in_second_pass, &flinfo_};
    const bool ok = elf_link_output_extsym(h, &eoinfo_);
    EXPECT_EQ(ok, !eoinfo_.walk_failed);
    return ok;
  }

  // .symtab as written so far, after a flush.
  std::vector<file_symbol> written() {
    EXPECT_TRUE(elf_link_flush_output_syms(&flinfo_, bed()));
    EXPECT_EQ(obx_flush(output_), 0);
    std::ifstream in(path_, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<file_symbol> syms;
    EXPECT_GE(bytes.size(), symtab_offset + symtab_header().sh_size);
    for (size_t i = 0; i < symtab_offset && i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xee) << i;
    for (uint64_t at = 0;
         at + 16 <= symtab_header().sh_size && symtab_offset + at + 16 <= bytes.size(); at += 16)
      syms.push_back(decode_symbol(bytes.data() + symtab_offset + at));
    return syms;
  }
  // The .strtab string at an offset.
  std::string string_at(uint64_t offset) const {
    for (const obx_stringtab_entry* e = flinfo_.symbol_strings->first; e != nullptr; e = e->next)
      if (e->index == offset) return e->root.string;
    return "<none at " + std::to_string(offset) + ">";
  }

  scratch_dir dir_{"output-syms"};
  own_vector vec_;
  std::string path_;
  obx* output_ = nullptr;
  obx_link_info info_{};
  obx_link_callbacks callbacks_{};
  obx_ptr input_;
  obx_section* in_data = nullptr;
  obx_section* out_data = nullptr;
  final_link_context flinfo_{};
  output_extsym_context eoinfo_{};
};

elf_internal_symbol local_symbol(obx_vma value, uint32_t shndx, uint8_t type = STT_OBJECT) {
  elf_internal_symbol s{};
  s.st_value = value;
  s.st_size = 4;
  s.st_info = elf_st_info(STB_LOCAL, type);
  s.st_shndx = shndx;
  return s;
}

// Symbols wait in the buffer and go, a buffer at a time, to .symtab's
// place in the file; the output's count grows with every one.
TEST_F(OutputSyms, BufferFlushesIntoSymtabPlace) {
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (uint32_t i = 0; i < 5; ++i) {
    elf_internal_symbol s = local_symbol(0x100 + i, 2);
    ASSERT_EQ(elf_link_output_sym(&flinfo_, names[i], &s, in_data, nullptr), 1);
    EXPECT_EQ(output_->symbol_count, i + 1);
    // The fourth symbol found the buffer of three full and flushed it.
    EXPECT_EQ(flinfo_.symbol_buffer_count, i < 3 ? i + 1 : i - 2);
    EXPECT_EQ(symtab_header().sh_size, i < 3 ? 0u : 48u);
  }
  const std::vector<file_symbol> syms = written();
  EXPECT_EQ(flinfo_.symbol_buffer_count, 0u);
  EXPECT_EQ(symtab_header().sh_size, 80u);
  ASSERT_EQ(syms.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(string_at(syms[i].name), names[i]);
    EXPECT_EQ(syms[i].value, 0x100 + i);
    EXPECT_EQ(syms[i].size, 4u);
    EXPECT_EQ(syms[i].info, elf_st_info(STB_LOCAL, STT_OBJECT));
    EXPECT_EQ(syms[i].shndx, 2);
  }
  // Nothing pending: a flush writes nothing.
  EXPECT_TRUE(elf_link_flush_output_syms(&flinfo_, bed()));
  EXPECT_EQ(symtab_header().sh_size, 80u);
}

// Equal names share one .strtab string; no name, an empty one or a symbol
// of an excluded section gets offset 0.
TEST_F(OutputSyms, NamesShareStrtabEntries) {
  std::string first = "shared", second = "shared";
  elf_internal_symbol a = local_symbol(1, 2), b = local_symbol(2, 2);
  ASSERT_EQ(elf_link_output_sym(&flinfo_, first.c_str(), &a, in_data, nullptr), 1);
  const uint64_t size = _obx_stringtab_size(flinfo_.symbol_strings);
  ASSERT_EQ(elf_link_output_sym(&flinfo_, second.c_str(), &b, in_data, nullptr), 1);
  EXPECT_EQ(_obx_stringtab_size(flinfo_.symbol_strings), size);

  obx_section* excluded =
      obx_make_section_with_flags(input_.get(), ".excl", DATA_FLAGS | SEC_EXCLUDE);
  elf_internal_symbol c = local_symbol(3, 2), d = local_symbol(4, 2), e = local_symbol(5, 2);
  e.st_name = 77;
  ASSERT_EQ(elf_link_output_sym(&flinfo_, nullptr, &c, in_data, nullptr), 1);
  ASSERT_EQ(elf_link_output_sym(&flinfo_, "", &d, nullptr, nullptr), 1);
  ASSERT_EQ(elf_link_output_sym(&flinfo_, "gone", &e, excluded, nullptr), 1);
  EXPECT_EQ(_obx_stringtab_size(flinfo_.symbol_strings), size);

  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), 5u);
  EXPECT_NE(syms[0].name, 0u);
  EXPECT_EQ(string_at(syms[0].name), "shared");
  EXPECT_EQ(syms[1].name, syms[0].name);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(syms[i].name, 0u) << i;
}

// The back end's hook decides first: any answer but 1 is passed back and
// nothing is written.
int hook_answer = 1;
int answering_hook(obx_link_info*, const char* name, elf_internal_symbol* sym, obx_section*,
                   elf_link_hash_symbol*) {
  if (name != nullptr && std::strcmp(name, "changed") == 0) sym->st_value = 0x99;
  return hook_answer;
}

TEST_F(OutputSyms, OutputSymbolHookLeavesSymbolsOut) {
  vec_.bed.link_output_symbol_hook = answering_hook;
  for (int answer : {2, 0}) {
    hook_answer = answer;
    elf_internal_symbol s = local_symbol(1, 2);
    EXPECT_EQ(elf_link_output_sym(&flinfo_, "left_out", &s, in_data, nullptr), answer);
  }
  hook_answer = 1;
  elf_internal_symbol s = local_symbol(1, 2);
  EXPECT_EQ(elf_link_output_sym(&flinfo_, "changed", &s, in_data, nullptr), 1);
  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), 1u);
  EXPECT_EQ(syms[0].value, 0x99u);
  EXPECT_EQ(string_at(syms[0].name), "changed");
}

// With an extended index buffer, an index beyond the ELF field escapes to
// its entry; the buffer doubles, zero-filled, when the output's symbol
// count reaches its size.
TEST_F(OutputSyms, ShndxBufferGrows) {
  flinfo_.shndx_buffer_size = 2;
  flinfo_.shndx_buffer = static_cast<uint32_t*>(std::calloc(2, sizeof(uint32_t)));
  const uint32_t indices[] = {5, 0x10000, SHN_ABS, 0x12345, 7};
  for (uint32_t i = 0; i < 5; ++i) {
    elf_internal_symbol s = local_symbol(i, indices[i]);
    ASSERT_EQ(elf_link_output_sym(&flinfo_, nullptr, &s, nullptr, nullptr), 1);
    EXPECT_EQ(flinfo_.shndx_buffer_size, i < 2 ? 2u : i < 4 ? 4u : 8u) << i;
  }
  // Entries in the file's byte order, as .symtab_shndx is written.
  const uint32_t entries[] = {0, 0x10000, 0, 0x12345, 0, 0, 0, 0};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(obx_getb32(flinfo_.shndx_buffer + i), entries[i]) << i;
  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), 5u);
  const uint16_t fields[] = {5, 0xffff, 0xfff1, 0xffff, 7};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(syms[i].shndx, fields[i]) << i;
}

// Without the buffer no index is kept beside the table.
TEST_F(OutputSyms, NoShndxBufferWithoutExtendedIndices) {
  elf_internal_symbol s = local_symbol(0, 3);
  ASSERT_EQ(elf_link_output_sym(&flinfo_, "x", &s, in_data, nullptr), 1);
  EXPECT_EQ(flinfo_.shndx_buffer, nullptr);
  EXPECT_EQ(flinfo_.shndx_buffer_size, 0u);
}

// .dynsym has no extended index table: an ordinary index from 0xff00 on
// is refused; the reserved ones pass.
TEST_F(OutputSyms, CheckDynsymRefusesLargeIndices) {
  CaptureReports capture;
  elf_file_data_of(output_)->section_count = 70005;
  for (uint32_t ok : {0u, 1u, 0xfeffu, SHN_ABS, SHN_COMMON, SHN_LORESERVE}) {
    elf_internal_symbol s = local_symbol(0, ok);
    EXPECT_TRUE(check_dynsym(output_, &s)) << std::hex << ok;
  }
  EXPECT_TRUE(reports().empty());
  for (uint32_t bad : {0xff00u, 0x10000u, 0x11171u, SHN_BAD}) {
    reports().clear();
    obx_set_error(obx_error_no_error);
    elf_internal_symbol s = local_symbol(0, bad);
    EXPECT_FALSE(check_dynsym(output_, &s)) << std::hex << bad;
    EXPECT_EQ(obx_get_error(), obx_error_nonrepresentable_section);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0], path_ + ": Too many sections: 70005 (>= 65280)");
  }
}

// The dynamic parts of a link: .dynsym of `count` entries, .hash with
// one-bucket chains of `word` bytes per word, and .gnu.version.
class DynamicOutputSyms : public OutputSyms {
 protected:
  void make_dynamic(uint64_t count, uint64_t word_size, uint64_t buckets) {
    dynobj_.reset(new_fake_obx(&vec_.vec, OBX_DIR_READ, "dynobj"));
    htab()->dynamic_sections_created = 1;
    htab()->dynamic_object = dynobj_.get();
    htab()->bucket_count = buckets;
    dynsym_bytes_.assign(count * 16, 0);
    hash_bytes_.assign((buckets + count + 2) * word_size, 0);
    versym_bytes_.assign(count * 2, 0);
    const uint32_t flags = DATA_FLAGS | SEC_LINKER_CREATED | SEC_IN_MEMORY;
    flinfo_.dynsym_section = attach(".dynsym", flags, dynsym_bytes_);
    flinfo_.hash_section = attach(".hash", flags, hash_bytes_);
    flinfo_.version_section = attach(".gnu.version", flags, versym_bytes_);
    ASSERT_NE(elf_section_info_of(flinfo_.hash_section), nullptr);
    elf_section_info_of(flinfo_.hash_section)->header.sh_entsize = word_size;
  }
  obx_section* attach(const char* name, uint32_t flags, std::vector<uint8_t>& bytes) {
    obx_section* sec = obx_make_section_with_flags(dynobj_.get(), name, flags);
    sec->contents = bytes.data();
    sec->size = bytes.size();
    return sec;
  }
  elf_link_hash_symbol* dynamic(elf_link_hash_symbol* h, int64_t index, uint64_t hash,
                                uint64_t dynstr = 0) {
    h->dynamic_index = index;
    h->elf_hash_value = hash;
    h->dynstr_offset = dynstr;
    return h;
  }
  file_symbol dynsym(size_t index) const {
    return decode_symbol(dynsym_bytes_.data() + index * 16);
  }
  uint64_t hash_word(size_t index, uint64_t word_size) const {
    return obx_get_bits(hash_bytes_.data() + index * word_size, static_cast<int>(word_size * 8),
                        true);
  }
  uint16_t version(size_t index) const {
    return static_cast<uint16_t>(obx_getb16(versym_bytes_.data() + index * 2));
  }
  void TearDown() override {
    // The sections' contents are the test's vectors.
    if (dynobj_ != nullptr)
      for (obx_section* s = dynobj_->sections; s != nullptr; s = s->next) s->contents = nullptr;
  }

  obx_ptr dynobj_;
  std::vector<uint8_t> dynsym_bytes_, hash_bytes_, versym_bytes_;
};

// Two symbols of one bucket: the bucket holds the later, its chain word
// the earlier, whose own chain word stays 0 (end of chain); for every word
// size a .hash may have.
TEST_F(DynamicOutputSyms, HashChainHeadInsertion) {
  for (uint64_t word_size : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(word_size);
    // Three buckets, four dynamic symbols (null symbol included).
    make_dynamic(4, word_size, 3);
    elf_link_hash_symbol* first =
        dynamic(defined(("first" + std::to_string(word_size)).c_str(), 4), 1, 7);
    elf_link_hash_symbol* second =
        dynamic(defined(("second" + std::to_string(word_size)).c_str(), 8), 2, 10);
    elf_link_hash_symbol* other =
        dynamic(defined(("other" + std::to_string(word_size)).c_str(), 12), 3, 5);
    for (elf_link_hash_symbol* h : {first, second, other}) ASSERT_TRUE(walk(h));
    // Header words are sizing's; bucket 1 (7 % 3 and 10 % 3) heads with 2.
    EXPECT_EQ(hash_word(2 + 0, word_size), 0u);
    EXPECT_EQ(hash_word(2 + 1, word_size), 2u);
    EXPECT_EQ(hash_word(2 + 2, word_size), 3u);
    const size_t chains = 2 + 3;
    EXPECT_EQ(hash_word(chains + 0, word_size), 0u);
    EXPECT_EQ(hash_word(chains + 1, word_size), 0u);
    EXPECT_EQ(hash_word(chains + 2, word_size), 1u);
    EXPECT_EQ(hash_word(chains + 3, word_size), 0u);
    TearDown();
  }
}

// A .dynsym entry carries the .dynstr offset and the output value; a
// symbol known only from shared objects gets its .dynsym entry but no
// .symtab one.
TEST_F(DynamicOutputSyms, DynsymEntries) {
  make_dynamic(3, 4, 1);
  elf_link_hash_symbol* mine = dynamic(defined("mine", 4), 1, 0, 17);
  mine->elf_type = STT_FUNC;
  mine->size = 8;
  elf_link_hash_symbol* theirs = dynamic(symbol("theirs"), 2, 0, 23);
  theirs->root.kind = obx_link_hash_undefined;
  theirs->defined_dynamic = 1;
  theirs->size = 12;
  theirs->elf_type = STT_OBJECT;
  ASSERT_TRUE(walk(mine));
  ASSERT_TRUE(walk(theirs));
  const file_symbol d1 = dynsym(1), d2 = dynsym(2);
  EXPECT_EQ(d1.name, 17u);
  EXPECT_EQ(d1.value, 0x10014u);
  EXPECT_EQ(d1.size, 8u);
  EXPECT_EQ(d1.info, elf_st_info(STB_GLOBAL, STT_FUNC));
  EXPECT_EQ(d1.shndx, 2);
  EXPECT_EQ(d2.name, 23u);
  EXPECT_EQ(d2.shndx, 0);
  // The shared object's size is not the output's.
  EXPECT_EQ(d2.size, 0u);
  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), 1u);
  EXPECT_EQ(string_at(syms[0].name), "mine");
  EXPECT_EQ(mine->output_index, 0);
  EXPECT_EQ(theirs->output_index, -1);
}

// The .gnu.version word: a regular definition's version node plus one (1
// without a node, one more with a default version), a shared object's
// definition its export number plus one (0 without one), and the hidden
// bit.
TEST_F(DynamicOutputSyms, VersionWords) {
  make_dynamic(8, 4, 1);
  obx_version_tree node{};
  node.vernum = 3;
  elf_internal_verdef verdef{};
  verdef.vd_exp_refno = 4;
  elf_link_hash_symbol* plain = dynamic(defined("plain", 0), 1, 0);
  elf_link_hash_symbol* noded = dynamic(defined("noded", 0), 2, 0);
  noded->version_node = &node;
  elf_link_hash_symbol* hidden = dynamic(defined("hidden", 0), 3, 0);
  hidden->version_node = &node;
  hidden->hidden = 1;
  elf_link_hash_symbol* shared = dynamic(symbol("shared"), 4, 0);
  shared->root.kind = obx_link_hash_undefined;
  shared->defined_dynamic = 1;
  shared->version_definition = &verdef;
  elf_link_hash_symbol* unversioned = dynamic(symbol("unversioned"), 5, 0);
  unversioned->root.kind = obx_link_hash_undefined;
  unversioned->referenced_regular = 1;
  for (elf_link_hash_symbol* h : {plain, noded, hidden, shared, unversioned}) ASSERT_TRUE(walk(h));
  EXPECT_EQ(version(1), 1);
  EXPECT_EQ(version(2), 4);
  EXPECT_EQ(version(3), 0x8004);
  EXPECT_EQ(version(4), 5);
  EXPECT_EQ(version(5), 0);

  info_.create_default_version = 1;
  elf_link_hash_symbol* by_default = dynamic(defined("by_default", 0), 6, 0);
  elf_link_hash_symbol* noded_default = dynamic(defined("noded_default", 0), 7, 0);
  noded_default->version_node = &node;
  ASSERT_TRUE(walk(by_default));
  ASSERT_TRUE(walk(noded_default));
  EXPECT_EQ(version(6), 2);
  EXPECT_EQ(version(7), 5);
}

// A dynamic name with a version suffix but no version record stops the
// link (no error code); a name that ends in '@' does not.
TEST_F(DynamicOutputSyms, VersionSuffixWithoutVersionSection) {
  CaptureReports capture;
  make_dynamic(5, 4, 1);
  obx_set_error(obx_error_no_error);
  elf_link_hash_symbol* versioned = dynamic(defined("f@@V1", 0), 1, 0);
  EXPECT_FALSE(walk(versioned));
  EXPECT_EQ(obx_get_error(), obx_error_no_error);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0], path_ + ": No symbol version section for versioned symbol `f@@V1'");

  reports().clear();
  EXPECT_TRUE(walk(dynamic(defined("g@", 0), 2, 0)));
  EXPECT_TRUE(walk(dynamic(defined("plain", 0), 3, 0)));
  EXPECT_TRUE(reports().empty());
  // With a version record the suffix is expected.
  elf_internal_verdef verdef{};
  elf_link_hash_symbol* known = dynamic(symbol("h@V2"), 4, 0);
  known->root.kind = obx_link_hash_undefined;
  known->referenced_regular = 1;
  known->version_definition = &verdef;
  EXPECT_TRUE(walk(known));
  EXPECT_TRUE(reports().empty());
}

// A dynamic index outside the sized .dynsym is refused, not written past
// the contents.
TEST_F(DynamicOutputSyms, DynamicIndexOutsideDynsym) {
  CaptureReports capture;
  make_dynamic(2, 4, 1);
  EXPECT_FALSE(walk(dynamic(defined("beyond", 0), 2, 0)));
  EXPECT_TRUE(any_report_contains("assertion"));
}

// The pass filter: a local pass takes forced-local symbols only, its
// second pass only those defined in a section with an output section; the
// global pass takes the rest.
TEST_F(OutputSyms, PassFilter) {
  // A shared object's section that no output section takes.
  obx_ptr lib(new_fake_obx(&vec_.vec, OBX_DIR_READ, "lib.so"));
  lib->flags |= OBX_DYNAMIC;
  obx_section* orphan = obx_make_section_with_flags(lib.get(), ".orphan", DATA_FLAGS);
  elf_link_hash_symbol* global = defined("global", 0);
  elf_link_hash_symbol* local = defined("local", 4);
  local->forced_local = 1;
  elf_link_hash_symbol* local_undef = symbol("local_undef");
  local_undef->root.kind = obx_link_hash_undefweak;
  local_undef->referenced_regular = 1;
  local_undef->forced_local = 1;
  elf_link_hash_symbol* local_orphan = defined("local_orphan", 0, orphan);
  local_orphan->forced_local = 1;

  struct pass {
    bool local, second;
    std::vector<std::string> written;
  };
  const pass passes[] = {
      {true, false, {"local", "local_undef", "local_orphan"}},
      {true, true, {"local"}},
      {false, false, {"global"}},
  };
  for (const pass& p : passes) {
    SCOPED_TRACE(std::string(p.local ? "local" : "global") + (p.second ? " second" : ""));
    symtab_header().sh_size = 0;
    output_->symbol_count = 0;
    for (elf_link_hash_symbol* h : {global, local, local_undef, local_orphan})
      ASSERT_TRUE(walk(h, p.local, p.second));
    std::vector<std::string> names;
    for (const file_symbol& s : written()) names.push_back(string_at(s.name));
    EXPECT_EQ(names, p.written);
  }
  // Forced-local symbols are written local, without visibility.
  local->st_other = STV_HIDDEN;
  symtab_header().sh_size = 0;
  output_->symbol_count = 0;
  ASSERT_TRUE(walk(local, true));
  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), 1u);
  EXPECT_EQ(syms[0].info, elf_st_info(STB_LOCAL, STT_NOTYPE));
  EXPECT_EQ(syms[0].other, 0);
}

// With exactly one input FILE symbol, the forced-local symbols of the
// output itself and of linker-made sections wait for the second pass,
// which the first pass asks for.
TEST_F(OutputSyms, SecondPassAfterTheFileSymbol) {
  flinfo_.file_symbol_count = 1;
  obx_section* made =
      obx_make_section_with_flags(input_.get(), ".made", DATA_FLAGS | SEC_LINKER_CREATED);
  made->output_section = out_data;
  out_data->output_section = out_data;
  elf_link_hash_symbol* from_input = defined("from_input", 0);
  elf_link_hash_symbol* from_linker = defined("from_linker", 0, made);
  elf_link_hash_symbol* from_output = defined("from_output", 0, out_data);
  for (elf_link_hash_symbol* h : {from_input, from_linker, from_output}) h->forced_local = 1;

  output_extsym_context first{false, true, false, false, &flinfo_};
  for (elf_link_hash_symbol* h : {from_input, from_linker, from_output})
    ASSERT_TRUE(elf_link_output_extsym(h, &first));
  EXPECT_TRUE(first.second_pass_needed);
  output_extsym_context second{false, true, false, true, &flinfo_};
  for (elf_link_hash_symbol* h : {from_input, from_linker, from_output})
    ASSERT_TRUE(elf_link_output_extsym(h, &second));
  std::vector<std::string> names;
  for (const file_symbol& s : written()) names.push_back(string_at(s.name));
  EXPECT_EQ(names, (std::vector<std::string>{"from_input", "from_linker", "from_output"}));
  EXPECT_EQ(from_input->output_index, 0);
  EXPECT_EQ(from_linker->output_index, 1);

  // Without the single FILE symbol everything goes in the first pass.
  flinfo_.file_symbol_count = 2;
  output_extsym_context again{false, true, false, false, &flinfo_};
  ASSERT_TRUE(elf_link_output_extsym(from_linker, &again));
  EXPECT_FALSE(again.second_pass_needed);
}

// The strip rules, first that applies; a stripped symbol is not written.
TEST_F(OutputSyms, StripDecisions) {
  obx_section* gone = obx_make_section_with_flags(input_.get(), ".gone", DATA_FLAGS);
  gone->output_section = obx_abs_section_ptr;
  obx_section* merged = obx_make_section_with_flags(input_.get(), ".merged", DATA_FLAGS);
  merged->output_section = obx_abs_section_ptr;
  merged->info_kind = 2;
  obx_ptr plugin(new_fake_obx(&vec_.vec, OBX_DIR_READ, "plugin.o"));
  plugin->flags |= OBX_PLUGIN;
  obx_section* plugin_sec = obx_make_section_with_flags(plugin.get(), ".text", DATA_FLAGS);
  plugin_sec->output_section = out_data;
  obx_hash_table keep;
  ASSERT_TRUE(obx_hash_table_init(&keep, obx_hash_newfunc, sizeof(obx_hash_entry)));
  ASSERT_NE(obx_hash_lookup(&keep, "kept", true, true), nullptr);
  info_.keep_names = &keep;

  enum setup { plain, needed, dynamic_only, in_gone, in_merged, in_plugin, undef_plugin };
  struct row {
    const char* name;
    setup what;
    unsigned strip_mode;
    bool strip_discarded;
    bool written;
  };
  const row rows[] = {
      {"plain", plain, 0, false, true},
      {"all", plain, 3, false, false},
      {"needed", needed, 3, false, true},
      {"dynamic_only", dynamic_only, 0, false, false},
      {"kept", plain, 2, false, true},
      {"not_kept", plain, 2, false, false},
      {"in_gone_kept", in_gone, 0, false, true},
      {"in_gone", in_gone, 0, true, false},
      {"in_merged", in_merged, 0, true, true},
      {"in_plugin", in_plugin, 0, false, false},
      {"undef_plugin", undef_plugin, 0, false, false},
      {"debug_only", plain, 1, false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    elf_link_hash_symbol* h = symbol(r.name);
    h->root.kind = obx_link_hash_defined;
    h->root.def_section = in_data;
    h->defined_regular = 1;
    switch (r.what) {
      case plain:
        break;
      case needed:
        h->output_index = -2;
        break;
      case dynamic_only:
        h->defined_regular = 0;
        h->defined_dynamic = 1;
        break;
      case in_gone:
        h->root.def_section = gone;
        break;
      case in_merged:
        h->root.def_section = merged;
        break;
      case in_plugin:
        h->root.def_section = plugin_sec;
        break;
      case undef_plugin:
        h->root.kind = obx_link_hash_undefined;
        h->root.undef_owner = plugin.get();
        h->defined_regular = 0;
        h->referenced_regular = 1;
        break;
    }
    info_.strip_mode = r.strip_mode;
    info_.strip_discarded_symbols = r.strip_discarded;
    const uint32_t before = output_->symbol_count;
    ASSERT_TRUE(walk(h));
    EXPECT_EQ(output_->symbol_count - before, r.written ? 1u : 0u);
    EXPECT_EQ(h->output_index,
              r.written ? static_cast<int64_t>(before) : (r.what == needed ? -2 : -1));
  }
  info_.keep_names = nullptr;
  obx_hash_table_free(&keep);
}

// A symbol a relocation needs is written even when everything is
// stripped.
TEST_F(OutputSyms, NeededSymbolWrittenUnderStripAll) {
  info_.strip_mode = 3;
  elf_link_hash_symbol* needed = defined("needed", 8);
  needed->output_index = -2;
  elf_link_hash_symbol* other = defined("other", 8);
  // Already written symbols go before it.
  elf_internal_symbol null_sym{};
  ASSERT_EQ(elf_link_output_sym(&flinfo_, nullptr, &null_sym, nullptr, nullptr), 1);
  ASSERT_TRUE(walk(other));
  ASSERT_TRUE(walk(needed));
  EXPECT_EQ(needed->output_index, 1);
  EXPECT_EQ(other->output_index, -1);
  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_EQ(string_at(syms[1].name), "needed");
  EXPECT_EQ(syms[1].value, 0x10018u);
}

// Values by kind: a definition moves with its section and output section
// (not by the output section's address in a relocatable link), a TLS one
// is relative to the TLS segment, a common's value is its alignment.
TEST_F(OutputSyms, ValuesAndSectionIndices) {
  elf_link_hash_symbol* data = defined("data", 4);
  elf_link_hash_symbol* weak = defined("weak", 8);
  weak->root.kind = obx_link_hash_defweak;
  elf_link_hash_symbol* tls = defined("tls", 4);
  tls->elf_type = STT_TLS;
  obx_section* out_tls =
      obx_make_section_with_flags(output_, ".tdata", DATA_FLAGS | SEC_THREAD_LOCAL);
  out_tls->vma = 0x8000;
  htab()->tls_section = out_tls;
  obx_link_common_info common_info{3, _obx_elf_common_section(obx_com_section_ptr)};
  elf_link_hash_symbol* common = symbol("common");
  common->root.kind = obx_link_hash_common;
  common->root.common_info = &common_info;
  common->root.common_size = 24;
  common->size = 24;
  common->referenced_regular = 1;
  for (elf_link_hash_symbol* h : {data, weak, tls, common}) ASSERT_TRUE(walk(h));
  info_.relocatable = 1;
  ASSERT_TRUE(walk(data));
  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), 5u);
  EXPECT_EQ(syms[0].value, 0x10014u);
  EXPECT_EQ(syms[0].info, elf_st_info(STB_GLOBAL, STT_NOTYPE));
  EXPECT_EQ(syms[0].shndx, 2);
  EXPECT_EQ(syms[1].value, 0x10018u);
  EXPECT_EQ(syms[1].info, elf_st_info(STB_WEAK, STT_NOTYPE));
  EXPECT_EQ(syms[2].value, 0x10014u - 0x8000u);
  EXPECT_EQ(syms[3].value, 8u);
  EXPECT_EQ(syms[3].size, 24u);
  EXPECT_EQ(syms[3].shndx, 0xfff2);
  EXPECT_EQ(syms[4].value, 0x14u);
}

// A TLS symbol in a link without a TLS segment keeps its value, after the
// consistency report.
TEST_F(OutputSyms, TlsSymbolWithoutTlsSegment) {
  CaptureReports capture;
  elf_link_hash_symbol* tls = defined("tls", 4);
  tls->elf_type = STT_TLS;
  ASSERT_TRUE(walk(tls));
  EXPECT_TRUE(any_report_contains("assertion"));
  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), 1u);
  EXPECT_EQ(syms[0].value, 0x10014u);
}

// An output section without an ELF index stops the walk, error 14.
TEST_F(OutputSyms, OutputSectionWithoutIndex) {
  CaptureReports capture;
  obx_section* unnumbered = obx_make_section_with_flags(output_, ".unnumbered", DATA_FLAGS);
  obx_section* isec = obx_make_section_with_flags(input_.get(), ".in", DATA_FLAGS);
  isec->output_section = unnumbered;
  EXPECT_FALSE(walk(defined("lost", 0, isec)));
  EXPECT_EQ(obx_get_error(), obx_error_nonrepresentable_section);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0],
            path_ + ": could not find output section .unnumbered for input section .in");
}

// An undefined symbol binds as the regular references did: global with a
// non-weak one, weak otherwise; an indirect function becomes a function.
TEST_F(OutputSyms, UndefinedRebinding) {
  struct row {
    const char* name;
    obx_link_symbol_kind kind;
    bool nonweak;
    uint8_t type;
    uint8_t info;
  };
  const row rows[] = {
      {"strong_ref", obx_link_hash_undefined, true, STT_OBJECT,
       elf_st_info(STB_GLOBAL, STT_OBJECT)},
      {"weak_ref", obx_link_hash_undefined, false, STT_OBJECT, elf_st_info(STB_WEAK, STT_OBJECT)},
      {"weak_kind", obx_link_hash_undefweak, true, STT_NOTYPE, elf_st_info(STB_GLOBAL, STT_NOTYPE)},
      {"ifunc", obx_link_hash_undefined, true, STT_GNU_IFUNC, elf_st_info(STB_GLOBAL, STT_FUNC)},
  };
  for (const row& r : rows) {
    elf_link_hash_symbol* h = symbol(r.name);
    h->root.kind = r.kind;
    h->referenced_regular = 1;
    h->referenced_regular_nonweak = r.nonweak;
    h->defined_dynamic = 1;
    h->size = 16;
    h->elf_type = r.type;
    ASSERT_TRUE(walk(h)) << r.name;
  }
  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(string_at(syms[i].name), rows[i].name);
    EXPECT_EQ(syms[i].info, rows[i].info);
    EXPECT_EQ(syms[i].shndx, 0);
    EXPECT_EQ(syms[i].size, 0u);
  }
}

// An undefined symbol of non-default visibility: weak is no error, a
// non-weak one stops the link with its visibility's message, error 16,
// except in a relocatable link.
TEST_F(OutputSyms, UndefinedNonDefaultVisibility) {
  CaptureReports capture;
  elf_link_hash_symbol* weak = symbol("hidden_weak");
  weak->root.kind = obx_link_hash_undefweak;
  weak->referenced_regular = 1;
  weak->st_other = STV_HIDDEN;
  ASSERT_TRUE(walk(weak));
  EXPECT_TRUE(reports().empty());

  struct row {
    uint8_t visibility;
    const char* message;
  };
  const row rows[] = {
      {STV_HIDDEN, ": hidden symbol `sym2' isn't defined"},
      {STV_INTERNAL, ": internal symbol `sym1' isn't defined"},
      {STV_PROTECTED, ": protected symbol `sym3' isn't defined"},
  };
  for (const row& r : rows) {
    reports().clear();
    obx_set_error(obx_error_no_error);
    elf_link_hash_symbol* h = symbol(("sym" + std::to_string(r.visibility)).c_str());
    h->root.kind = obx_link_hash_undefined;
    h->referenced_regular = 1;
    h->referenced_regular_nonweak = 1;
    h->st_other = r.visibility;
    info_.relocatable = 0;
    EXPECT_FALSE(walk(h));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0], path_ + r.message);
    info_.relocatable = 1;
    reports().clear();
    EXPECT_TRUE(walk(h));
    EXPECT_TRUE(reports().empty());
  }
}

// A shared object's reference that nothing defines goes to the client,
// as an error under "error" and named after the shared object when no
// regular object refers to it; a refusal stops the link with error 16.
TEST_F(OutputSyms, UndefinedFromSharedObject) {
  obx_ptr lib(new_fake_obx(&vec_.vec, OBX_DIR_READ, "lib.so"));
  lib->flags |= OBX_DYNAMIC;
  elf_link_hash_symbol* h = symbol("missing");
  h->root.kind = obx_link_hash_undefined;
  h->root.undef_owner = lib.get();
  h->referenced_dynamic = 1;
  info_.unresolved_in_shared_libs = 1;
  ASSERT_TRUE(walk(h));
  EXPECT_TRUE(undefined_reports().empty());
  info_.unresolved_in_shared_libs = 3;
  ASSERT_TRUE(walk(h));
  info_.unresolved_in_shared_libs = 2;
  h->referenced_regular = 1;
  // Referenced regularly too: the regular reference was reported already.
  ASSERT_TRUE(walk(h));
  info_.gc_sections_on = 1;
  ASSERT_TRUE(walk(h));
  EXPECT_EQ(undefined_reports(),
            (std::vector<std::string>{"missing lib.so error", "missing - warning"}));
  refuse_undefined = true;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(walk(h));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
}

// An executable keeps local a symbol that a shared object needs: the
// message names the visibility that made it local, error 16.
TEST_F(OutputSyms, LocalSymbolReferencedByDso) {
  CaptureReports capture;
  const std::pair<uint8_t, const char*> rows[] = {
      {STV_HIDDEN, "hidden"}, {STV_INTERNAL, "internal"}, {0, "local"}};
  for (const auto& [visibility, word] : rows) {
    reports().clear();
    elf_link_hash_symbol* h = defined((std::string(word) + "_sym").c_str(), 0);
    h->forced_local = 1;
    h->referenced_dynamic = 1;
    h->referenced_dynamic_nonweak = 1;
    h->st_other = visibility;
    EXPECT_FALSE(walk(h, true));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0],
              path_ + ": " + word + " symbol `" + word + "_sym' in in.o is referenced by DSO");
    // A weak reference, or a shared definition, is no error.
    h->referenced_dynamic_nonweak = 0;
    EXPECT_TRUE(walk(h, true));
  }
}

// A warning symbol stands for the symbol it leads to; an indirect one is
// never written.
TEST_F(OutputSyms, WarningAndIndirectSymbols) {
  elf_link_hash_symbol* target = defined("target", 0);
  elf_link_hash_symbol* warning = symbol("warning");
  warning->root.kind = obx_link_hash_warning;
  warning->root.link = &target->root;
  elf_link_hash_symbol* indirect = symbol("indirect");
  indirect->root.kind = obx_link_hash_indirect;
  indirect->root.link = &target->root;
  indirect->referenced_regular = 1;
  ASSERT_TRUE(walk(warning));
  ASSERT_TRUE(walk(indirect));
  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), 1u);
  EXPECT_EQ(string_at(syms[0].name), "target");
  EXPECT_EQ(target->output_index, 0);
}

// The finishing hook of the back end may change the symbol; a refusal
// stops the walk.
bool finish_answer = true;
bool finishing_hook(obx*, obx_link_info*, elf_link_hash_symbol*, elf_internal_symbol* sym) {
  sym->st_shndx = SHN_UNDEF;
  sym->st_value = 0;
  return finish_answer;
}

TEST_F(DynamicOutputSyms, FinishDynamicSymbolHook) {
  vec_.bed.finish_dynamic_symbol = finishing_hook;
  make_dynamic(3, 4, 1);
  elf_link_hash_symbol* h = dynamic(defined("plt_call", 0x20), 1, 0);
  h->referenced_regular = 1;
  h->referenced_regular_nonweak = 1;
  ASSERT_TRUE(walk(h));
  EXPECT_EQ(dynsym(1).shndx, 0);
  const std::vector<file_symbol> syms = written();
  ASSERT_EQ(syms.size(), 1u);
  EXPECT_EQ(syms[0].shndx, 0);
  EXPECT_EQ(syms[0].value, 0u);
  // A symbol neither dynamic nor local is not asked, a forced-local one
  // only when the output is shared.
  finish_answer = false;
  EXPECT_TRUE(walk(defined("static_one", 0)));
  elf_link_hash_symbol* local = defined("local_one", 0);
  local->forced_local = 1;
  EXPECT_TRUE(walk(local, true));
  info_.output_shared = 1;
  EXPECT_FALSE(walk(local, true));
  finish_answer = true;
}

// Shared objects of ld.lld with version scripts, for the check of a
// definition under a version elsewhere.
class VersionedDefinition : public OutputSyms {
 protected:
  // lib.so defines foo in V1 (index 2) and bar in V2 (index 3); a
  // reference to both comes from the output itself.
  void SetUp() override {
    const std::string src = dir_.file("lib.s",
                                      ".globl foo, bar, baz\n"
                                      ".data\nfoo: .long 1\nbar: .long 2\nbaz: .long 3\n");
    const std::string map = dir_.file("v.map",
                                      "V1 { global: foo; local: *; };\n"
                                      "V2 { global: bar; } V1;\n");
    const std::string obj = dir_.path("lib.o");
    lib_path_ = dir_.path("lib.so");
    run(obx_testing::llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " +
        src + " -o " + obj);
    run(obx_testing::llvm_tool("ld.lld") + " -m elf32ppc -shared --version-script " + map + " " +
        obj + " -o " + lib_path_);
  }
  void TearDown() override {
    htab()->loaded = nullptr;
    for (obx* lib : libs_) obx_close(lib);
  }
  static void run(const std::string& command) {
    const link_client::tool_result r = link_client::run_tool(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
  }

  // The shared object opened and put on the loaded list.
  obx* load(const std::string& path) {
    // The descriptor keeps the name.
    paths_.push_back(path);
    obx* lib = obx_openr(paths_.back().c_str(), "elf32-amigaos");
    EXPECT_NE(lib, nullptr);
    if (lib == nullptr) return nullptr;
    EXPECT_TRUE(obx_check_format(lib, OBX_FORMAT_OBJECT));
    EXPECT_NE(lib->flags & OBX_DYNAMIC, 0u);
    libs_.push_back(lib);
    loaded_.push_back(std::make_unique<elf_link_loaded_list>());
    loaded_.back()->owner = lib;
    // In load order, as adding makes the list.
    elf_link_loaded_list** tail = &htab()->loaded;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = loaded_.back().get();
    return lib;
  }

  // A copy whose .gnu.version header claims only `entries` entries.
  std::string shortened(uint32_t entries) {
    std::vector<uint8_t> bytes = elf_test::read_file(lib_path_);
    const uint32_t shoff = static_cast<uint32_t>(obx_getb32(bytes.data() + 32));
    const uint32_t shnum = static_cast<uint32_t>(obx_getb16(bytes.data() + 48));
    bool found = false;
    for (uint32_t i = 0; i < shnum; ++i) {
      uint8_t* sh = bytes.data() + shoff + i * 40;
      if (obx_getb32(sh + 4) != 0x6fffffff) continue;
      obx_putb32(2 * entries, sh + 20);
      found = true;
    }
    EXPECT_TRUE(found);
    return dir_.file("short.so", std::string(bytes.begin(), bytes.end()));
  }

  // The output's own symbol, forced local: the case in which a visible
  // versioned definition elsewhere is expected.
  elf_link_hash_symbol* reference(const char* name) {
    elf_link_hash_symbol* h = defined(name, 0);
    h->forced_local = 1;
    return h;
  }

  std::string lib_path_;
  std::deque<std::string> paths_;
  std::vector<obx*> libs_;
  std::vector<std::unique_ptr<elf_link_loaded_list>> loaded_;
};

TEST_F(VersionedDefinition, BaseOrFirstVersionSatisfies) {
  CaptureReports capture;
  load(lib_path_);
  EXPECT_TRUE(elf_link_check_versioned_symbol(&info_, bed(), reference("foo")));
  EXPECT_FALSE(elf_link_check_versioned_symbol(&info_, bed(), reference("bar")));
  // Local there: no definition.
  EXPECT_FALSE(elf_link_check_versioned_symbol(&info_, bed(), reference("baz")));
  EXPECT_FALSE(elf_link_check_versioned_symbol(&info_, bed(), reference("nowhere")));
  EXPECT_TRUE(reports().empty());
  // The object that defines the symbol itself is not asked.
  obx_section* lib_data = obx_get_section_by_name(libs_[0], ".data");
  ASSERT_NE(lib_data, nullptr);
  elf_link_hash_symbol* own = symbol("foo");
  own->root.def_section = lib_data;
  EXPECT_FALSE(elf_link_check_versioned_symbol(&info_, bed(), own));
  // Neither a table of another kind.
  obx_link_info other = info_;
  obx_link_hash_table generic{};
  other.hash = &generic;
  EXPECT_FALSE(elf_link_check_versioned_symbol(&other, bed(), reference("foo")));
}

// An undefined symbol counts only when a DT_NEEDED shared object holds
// the reference.
TEST_F(VersionedDefinition, UndefinedReferenceOwner) {
  load(lib_path_);
  obx_ptr needer(new_fake_obx(&vec_.vec, OBX_DIR_READ, "needer.so"));
  needer->flags |= OBX_DYNAMIC;
  elf_link_hash_symbol* h = symbol("foo");
  h->root.kind = obx_link_hash_undefined;
  h->root.undef_owner = needer.get();
  h->defined_regular = 1;
  h->forced_local = 1;
  // A descriptor without ELF data is no ELF shared object.
  EXPECT_FALSE(elf_link_check_versioned_symbol(&info_, bed(), h));
  h->root.undef_owner = libs_[0];
  obx_elf_set_dyn_lib_class(libs_[0], 0);
  EXPECT_FALSE(elf_link_check_versioned_symbol(&info_, bed(), h));
  // Its own reference: the other loaded objects are asked, and there are
  // none.
  obx_elf_set_dyn_lib_class(libs_[0], DYN_DT_NEEDED);
  EXPECT_FALSE(elf_link_check_versioned_symbol(&info_, bed(), h));
  load(lib_path_);
  EXPECT_TRUE(elf_link_check_versioned_symbol(&info_, bed(), h));
}

// A version section with fewer entries than the object has dynamic
// symbols: the object is reported and left out, and nothing is read past
// the section (foo's entry lies beyond the one left).
TEST_F(VersionedDefinition, ShortVersionSectionIsSkipped) {
  CaptureReports capture;
  obx* lib = load(shortened(1));
  ASSERT_NE(lib, nullptr);
  const elf_file_data* tdata = elf_file_data_of(lib);
  const uint64_t symbols = tdata->dynsymtab_header.sh_size / 16;
  ASSERT_EQ(tdata->dynversym_header.sh_size, 2u);
  ASSERT_GT(symbols, 2u);
  EXPECT_FALSE(elf_link_check_versioned_symbol(&info_, bed(), reference("foo")));
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0], std::string(lib->filename) + ": .gnu.version has 1 entries for " +
                              std::to_string(symbols) + " dynamic symbols");
  // A sound object after it still answers.
  reports().clear();
  load(lib_path_);
  EXPECT_TRUE(elf_link_check_versioned_symbol(&info_, bed(), reference("foo")));
  EXPECT_EQ(reports().size(), 1u);
}

// Symbol tables of whole links through the test link client, on the
// AmigaOS vector, with yaml2obj inputs (llvm-mc would drop the ".L"
// names itself) that need no relocation.

// One .symtab row as llvm-readelf lists it.
struct symtab_row {
  std::string value, type, bind, vis, ndx, name;
};

std::vector<symtab_row> symtab_rows(const std::string& file) {
  const link_client::tool_result r =
      link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") + " -s -W " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<symtab_row> rows;
  std::istringstream in(r.out);
  std::string line;
  bool in_symtab = false;
  while (std::getline(in, line)) {
    if (line.find("Symbol table '") != std::string::npos) {
      in_symtab = line.find("'.symtab'") != std::string::npos;
      continue;
    }
    if (!in_symtab) continue;
    std::istringstream words(line);
    std::string num, size;
    symtab_row row;
    if (!(words >> num) || num == "Num:" || num.empty() || num.back() != ':') continue;
    words >> row.value >> size >> row.type >> row.bind >> row.vis >> row.ndx;
    std::getline(words, row.name);
    const size_t first = row.name.find_first_not_of(' ');
    row.name = first == std::string::npos ? "" : row.name.substr(first);
    rows.push_back(row);
  }
  return rows;
}

// The named symbols other than section symbols and the FILE symbols this
// system adds (named after an input path, or nameless), as
// "name type bind value".
std::multiset<std::string> comparable_symbols(const std::string& file,
                                              const std::vector<std::string>& input_paths) {
  std::multiset<std::string> out;
  for (const symtab_row& row : symtab_rows(file)) {
    if (row.type == "SECTION" || row.name.empty()) continue;
    if (row.type == "FILE" &&
        std::find(input_paths.begin(), input_paths.end(), row.name) != input_paths.end())
      continue;
    out.insert(row.name + " " + row.type + " " + row.bind + " " + row.value);
  }
  return out;
}

// The FILE rows and the named local rows in .symtab order, as "FILE name"
// or the name alone; section symbols left out.
std::vector<std::string> local_order(const std::string& file) {
  std::vector<std::string> out;
  bool first = true;
  for (const symtab_row& row : symtab_rows(file)) {
    if (first) {
      first = false;
      continue;
    }
    if (row.bind != "LOCAL" || row.type == "SECTION") continue;
    out.push_back(row.type == "FILE" ? "FILE " + row.name : row.name);
  }
  return out;
}

bool has_section(const std::string& file, const std::string& name) {
  const link_client::tool_result r =
      link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") + " -S -W " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.find(" " + name + " ") != std::string::npos;
}

std::string events_text(const link_client::LinkClient& client) {
  std::string s;
  for (const std::string& e : client.events()) s += e + "\n";
  return s;
}

// a.o: a FILE symbol, named locals, ".L" locals in code and in a merged
// string section, globals and a hidden one.
constexpr char a_yaml[] = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: "386000014e800020"
  - Name: .rodata.str1.1
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_MERGE, SHF_STRINGS ]
    AddressAlign: 1
    EntSize: 1
    Content: "6869007a6f00"
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Content: "0000000100000002"
Symbols:
  - Name: a.c
    Type: STT_FILE
    Index: SHN_ABS
  - Name: local_fn
    Type: STT_FUNC
    Section: .text
    Value: 4
  - Name: .Ltext_a
    Section: .text
    Value: 4
  - Name: .Lstr_a
    Section: .rodata.str1.1
    Value: 3
  - Name: local_data
    Type: STT_OBJECT
    Section: .data
    Value: 4
  - Name: _start
    Type: STT_FUNC
    Section: .text
    Binding: STB_GLOBAL
  - Name: global_a
    Type: STT_OBJECT
    Section: .data
    Binding: STB_GLOBAL
  - Name: hidden_a
    Type: STT_OBJECT
    Section: .data
    Binding: STB_GLOBAL
    Value: 4
    Other: [ STV_HIDDEN ]
)";

// b.o: no FILE symbol, a named local and a ".L" one.
constexpr char b_yaml[] = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: "4e800020"
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Content: "00000003"
Symbols:
  - Name: b_local
    Type: STT_OBJECT
    Section: .data
  - Name: .Lb
    Section: .text
  - Name: b_fn
    Type: STT_FUNC
    Section: .text
    Binding: STB_GLOBAL
)";

// c.o: no FILE symbol and one ".L" local only.
constexpr char c_yaml[] = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 4
    Content: "4e800020"
Symbols:
  - Name: .Lc
    Section: .text
  - Name: c_fn
    Type: STT_FUNC
    Section: .text
    Binding: STB_GLOBAL
)";

// d.o and e.o: a FILE symbol each, and locals.
std::string file_yaml(const char* file, const char* local, const char* global) {
  return std::string(R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Content: "0000000400000005"
Symbols:
  - Name: )") +
         file + R"(
    Type: STT_FILE
    Index: SHN_ABS
  - Name: )" +
         local + R"(
    Section: .data
  - Name: )" +
         global + R"(
    Section: .data
    Binding: STB_GLOBAL
    Value: 4
)";
}

class LinkSymbolTables : public ::testing::Test {
 protected:
  std::string yaml(const std::string& name, const std::string& text) {
    const std::string src = dir_.file(name + ".yaml", text);
    const std::string out = dir_.path(name);
    const link_client::tool_result r =
        link_client::run_tool(obx_testing::llvm_tool("yaml2obj") + " " + src + " -o " + out);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }
  static link_client::layout table(const char* entry = "_start") {
    link_client::layout t;
    t.sections = {
        {".text", 0x10000000, 0, {{"*", {".text", ".text.*"}}}},
        {".rodata", std::nullopt, 0, {{"*", {".rodata", ".rodata.*"}}}},
        {".data", 0x10010000, 0, {{"*", {".data", ".data.*"}}}},
    };
    t.entry = entry;
    return t;
  }
  // Our link of the inputs with the modes, into name.
  std::string link(const std::vector<std::string>& inputs, unsigned strip_mode,
                   unsigned discard_mode, const std::string& name,
                   link_client::LinkClient** kept = nullptr, const char* entry = "_start") {
    clients_.push_back(std::make_unique<link_client::LinkClient>(
        &obx_elf32_amigaos_vec, link_client::output_kind::executable));
    link_client::LinkClient& client = *clients_.back();
    client.info().strip_mode = strip_mode;
    client.info().discard_mode = discard_mode;
    // The symbol finishing that makes hidden definitions local.
    client.size_dynamic(true);
    for (const std::string& in : inputs) client.add_input(in);
    const std::string out = dir_.path(name);
    EXPECT_TRUE(client.link(table(entry), out)) << events_text(client);
    if (kept != nullptr) *kept = &client;
    return out;
  }
  // ld.lld's link of the same inputs from the same table, with flags.
  std::string lld(link_client::LinkClient& client, const std::string& flags,
                  const std::string& name) {
    const std::string script = dir_.file(name + ".ld", client.lld_script(table()));
    const std::string out = dir_.path(name);
    const link_client::tool_result r =
        link_client::run_tool(client.lld_command(script, out) + " " + flags);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }

  scratch_dir dir_{"link-symtab"};
  std::vector<std::unique_ptr<link_client::LinkClient>> clients_;
};

// strip_mode and discard_mode against ld.lld's options: the same named
// symbols, with the same type, binding and value.
TEST_F(LinkSymbolTables, StripAndDiscardModesAsLld) {
  const std::vector<std::string> inputs = {yaml("a.o", a_yaml), yaml("b.o", b_yaml),
                                           yaml("c.o", c_yaml)};
  struct row {
    unsigned strip_mode;
    unsigned discard_mode;
    const char* lld_flags;
  };
  const row rows[] = {
      {0, 0, ""},
      {1, 0, "-S"},
      {0, 1, "--discard-none"},
      {0, 2, "--discard-locals"},
      {0, 3, "--discard-all"},
      {3, 0, "-s"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.lld_flags);
    const std::string name =
        "s" + std::to_string(r.strip_mode) + "d" + std::to_string(r.discard_mode);
    link_client::LinkClient* client = nullptr;
    const std::string ours = link(inputs, r.strip_mode, r.discard_mode, name, &client);
    ASSERT_NE(client, nullptr);
    const std::string theirs = lld(*client, r.lld_flags, name + ".lld");
    EXPECT_EQ(comparable_symbols(ours, inputs), comparable_symbols(theirs, inputs));
  }
}

// strip_mode 3 writes neither .symtab nor .strtab, like -s.
TEST_F(LinkSymbolTables, StripAllWritesNoSymbolTable) {
  const std::vector<std::string> inputs = {yaml("a.o", a_yaml), yaml("b.o", b_yaml)};
  link_client::LinkClient* client = nullptr;
  const std::string ours = link(inputs, 3, 0, "stripped", &client);
  ASSERT_NE(client, nullptr);
  const std::string theirs = lld(*client, "-s", "stripped.lld");
  for (const std::string& file : {ours, theirs}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(has_section(file, ".symtab"));
    EXPECT_FALSE(has_section(file, ".strtab"));
    EXPECT_TRUE(has_section(file, ".text"));
  }
  const std::string kept = link(inputs, 0, 0, "kept");
  EXPECT_TRUE(has_section(kept, ".symtab"));
  EXPECT_TRUE(has_section(kept, ".strtab"));
}

// FILE symbols: an input's own FILE symbol comes first for its locals; an
// input without one gets one named after the file before its first
// written local; an input whose every local is skipped gets none. With
// several FILE symbols a nameless one separates the inputs' locals from
// the link's.
TEST_F(LinkSymbolTables, FileSymbolRules) {
  const std::string a = yaml("a.o", a_yaml), b = yaml("b.o", b_yaml), c = yaml("c.o", c_yaml);
  const std::string d = yaml("d.o", file_yaml("d.c", "d_local", "d_global"));
  const std::string e = yaml("e.o", file_yaml("e.c", "e_local", "e_global"));
  struct row {
    const char* name;
    std::vector<std::string> inputs;
    unsigned discard_mode;
    const char* entry;
    std::vector<std::string> order;
  };
  const row rows[] = {
      // One input FILE symbol.
      {"one", {d}, 0, "", {"FILE d.c", "d_local", "FILE "}},
      // Several.
      {"several", {d, e}, 0, "", {"FILE d.c", "d_local", "FILE e.c", "e_local", "FILE "}},
      // Inputs without one get one each, a FILE symbol of their own
      // comes through.
      {"added",
       {a, b, c},
       0,
       "_start",
       {"FILE a.c", "local_fn", ".Ltext_a", "local_data", "FILE " + b, "b_local", ".Lb",
        "FILE " + c, ".Lc", "FILE "}},
      // c's only local is skipped: no FILE symbol for it.
      {"skipped", {b, c}, 2, "", {"FILE " + b, "b_local", "FILE "}},
      // None at all.
      {"none", {b, c}, 3, "", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string out = link(r.inputs, 0, r.discard_mode, r.name, nullptr, r.entry);
    std::vector<std::string> order = local_order(out);
    // The hidden global of a.o is the link's forced-local symbol when the
    // client hides it; it is no input local.
    order.erase(std::remove(order.begin(), order.end(), "hidden_a"), order.end());
    EXPECT_EQ(order, r.order);
  }
}

// A hidden undefined weak symbol is no error; a hidden undefined non-weak
// one stops the final link with the message and error 16.
TEST_F(LinkSymbolTables, HiddenUndefinedSymbols) {
  const std::string weak = yaml("weak.o", std::string(c_yaml) + R"(  - Name: maybe
    Binding: STB_WEAK
    Other: [ STV_HIDDEN ]
  - Name: _start
    Section: .text
    Binding: STB_GLOBAL
)");
  const std::string out = link({weak}, 0, 0, "weak");
  bool found = false;
  for (const symtab_row& row : symtab_rows(out))
    if (row.name == "maybe") {
      found = true;
      EXPECT_EQ(row.ndx, "UND");
      EXPECT_EQ(row.bind, "WEAK");
    }
  EXPECT_TRUE(found);

  const std::string strong = yaml("strong.o", std::string(c_yaml) + R"(  - Name: needed
    Binding: STB_GLOBAL
    Other: [ STV_HIDDEN ]
  - Name: _start
    Section: .text
    Binding: STB_GLOBAL
)");
  link_client::LinkClient client(&obx_elf32_amigaos_vec,
                                 link_client::output_kind::executable);
  client.add_input(strong);
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(client.link(table(), dir_.path("strong")));
  const std::string events = events_text(client);
  EXPECT_NE(events.find("error_handler: " + dir_.path("strong") +
                        ": hidden symbol `needed' isn't defined"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("the final link failed: " + std::string(obx_errmsg(obx_error_bad_value))),
            std::string::npos)
      << events;
}

// Relocatable links, through the back end's relocation hook.
class RelocatableSymbolTables : public LinkSymbolTables {
 protected:
  std::string mc(const std::string& name, const std::string& text) {
    const std::string src = dir_.file(name + ".s", text);
    const std::string out = dir_.path(name);
    const link_client::tool_result r = link_client::run_tool(
        obx_testing::llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " +
        src + " -o " + out);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }
  static link_client::layout relocatable_table() {
    link_client::layout t;
    t.sections = {
        {".text", std::nullopt, 0, {{"*", {".text", ".text.*"}}}},
        {".data", std::nullopt, 0, {{"*", {".data", ".data.*"}}}},
        {".bss", std::nullopt, 0, {{"*", {".bss", "COMMON"}}}},
    };
    return t;
  }
  std::string link_r(const std::vector<std::string>& inputs, unsigned strip_mode,
                     const std::string& name, link_client::LinkClient** kept = nullptr) {
    clients_.push_back(std::make_unique<link_client::LinkClient>(
        &obx_elf32_amigaos_vec, link_client::output_kind::relocatable));
    link_client::LinkClient& client = *clients_.back();
    client.info().strip_mode = strip_mode;
    for (const std::string& in : inputs) client.add_input(in);
    const std::string out = dir_.path(name);
    EXPECT_TRUE(client.link(relocatable_table(), out)) << events_text(client);
    if (kept != nullptr) *kept = &client;
    return out;
  }
};

// Under strip_mode 3 a relocatable link still writes the symbols its
// relocations name, and no other.
TEST_F(RelocatableSymbolTables, RelocationSymbolsSurviveStripAll) {
  const std::string a = mc("a.o",
                           ".globl caller, unused\n"
                           ".text\ncaller: bl callee\nblr\n"
                           "unused: blr\n"
                           ".data\n.long data_sym\n");
  const std::string b = mc("b.o",
                           ".globl callee, data_sym\n"
                           ".text\ncallee: blr\n"
                           ".data\ndata_sym: .long 7\n");
  const std::string out = link_r({a, b}, 3, "stripped.o");
  std::set<std::string> named;
  for (const symtab_row& row : symtab_rows(out))
    if (row.type != "SECTION" && !row.name.empty()) named.insert(row.name);
  EXPECT_EQ(named, (std::set<std::string>{"callee", "data_sym"}));
  const link_client::tool_result r =
      link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") + " -r -W " + out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("R_PPC_REL24"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("callee + 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("data_sym + 0"), std::string::npos) << r.out;
  // ld.lld takes the result as a relocatable input.
  const link_client::tool_result check = link_client::run_tool(
      obx_testing::llvm_tool("ld.lld") + " -m elf32ppc -r " + out + " -o " + dir_.path("re.o"));
  EXPECT_EQ(check.status, 0) << check.err;
}

// A common symbol of a relocatable link keeps its alignment as its value
// and the common section index, as with ld.lld -r.
TEST_F(RelocatableSymbolTables, CommonValueIsAlignment) {
  const std::string a = mc("a.o", ".comm wide, 24, 8\n.comm narrow, 2, 2\n");
  link_client::LinkClient* client = nullptr;
  const std::string ours = link_r({a}, 0, "common.o", &client);
  ASSERT_NE(client, nullptr);
  const std::string script = dir_.file("common.ld", client->lld_script(relocatable_table()));
  const std::string theirs = dir_.path("common.lld.o");
  const link_client::tool_result r = link_client::run_tool(client->lld_command(script, theirs));
  ASSERT_EQ(r.status, 0) << r.err;
  auto commons = [](const std::string& file) {
    std::set<std::string> out;
    for (const symtab_row& row : symtab_rows(file))
      if (row.name == "wide" || row.name == "narrow")
        out.insert(row.name + " " + row.value + " " + row.ndx);
    return out;
  };
  EXPECT_EQ(commons(ours), (std::set<std::string>{"wide 00000008 COM", "narrow 00000002 COM"}));
  EXPECT_EQ(commons(ours), commons(theirs));
}

}  // namespace
