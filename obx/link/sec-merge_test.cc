// Merging of SEC_MERGE sections. The inputs are clang objects and yaml2obj
// fixtures of big-endian PowerPC, linked relocatably by the test link
// client on the AmigaOS vector; its merge step registers and
// merges the sections, and each test's write step puts the merged sections
// (and the others, copied) in place. The strings of compiler output are checked
// against ld.lld, which shares string tails at -O2 as this merge does.
#include "obx/link/sec-merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/format.h"
#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::layout;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::output_section_spec;
using link_client::run_tool;
using link_client::section_rule;
using obx_testing::llvm_tool;
using obx_testing::read_file;
using obx_testing::scratch_dir;

constexpr const char* strings_flags = "[ SHF_ALLOC, SHF_MERGE, SHF_STRINGS ]";
constexpr const char* constants_flags = "[ SHF_ALLOC, SHF_MERGE ]";

// One section of a yaml2obj fixture.
struct fixture_section {
  std::string name;
  const char* flags;
  uint32_t align;
  uint32_t entsize;
  std::string bytes;
};

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// A big-endian PowerPC relocatable object holding the sections.
std::string yaml_object(const scratch_dir& dir, const std::string& name,
                        const std::vector<fixture_section>& sections) {
  std::ostringstream y;
  y << "--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n  Data: ELFDATA2MSB\n  Type: ET_REL\n"
       "  Machine: EM_PPC\nSections:\n";
  for (const fixture_section& s : sections) {
    y << "  - Name: " << s.name << "\n    Type: SHT_PROGBITS\n    Flags: " << s.flags
      << "\n    AddressAlign: " << s.align << "\n    EntSize: " << s.entsize << "\n    Content: \""
      << hex(s.bytes) << "\"\n";
  }
  const std::string yaml = dir.file(name + ".yaml", y.str());
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("yaml2obj") + " " + yaml + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

std::string one_string_section(const scratch_dir& dir, const std::string& name, uint32_t align,
                               const std::string& bytes) {
  return yaml_object(dir, name, {{".rodata.str1.1", strings_flags, align, 1, bytes}});
}

layout rodata_table() {
  layout t;
  t.sections = {
      output_section_spec{".text", 0x800, 0, {section_rule{"*", {".text", ".text.*"}}}},
      output_section_spec{".rodata", 0x1000, 0, {section_rule{"*", {".rodata", ".rodata.*"}}}},
      output_section_spec{".data", 0x2000, 0, {section_rule{"*", {".data", ".data.*"}}}},
  };
  t.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gone*"}}};
  return t;
}

merge_section* record_of(const obx_section* sec) {
  return static_cast<merge_section*>(elf_section_info_of(sec)->sec_info);
}

struct mapped {
  obx_section* sec;
  obx_vma offset;
};

mapped map_offset(obx_section* sec, obx_vma offset) {
  obx_section* holder = sec;
  const obx_vma r = _obx_merged_section_offset(nullptr, &holder, record_of(sec), offset);
  return {holder, r};
}

// What a final link does with the placed input sections: merged ones are
// written from their entities, the others copied.
bool write_sections(LinkClient& c) {
  for (obx* in : c.inputs()) {
    for (obx_section* s = in->sections; s != nullptr; s = s->next) {
      obx_section* osec = s->output_section;
      if (osec == nullptr || obx_is_abs_section(osec) || (osec->flags & SEC_HAS_CONTENTS) == 0)
        continue;
      if (s->info_kind == 2) {
        if (!_obx_write_merged_section(c.output(), s, elf_section_info_of(s)->sec_info))
          return false;
        continue;
      }
      if ((s->flags & SEC_EXCLUDE) != 0 || s->size == 0) continue;
      std::string bytes(s->size, '\0');
      if (!obx_get_section_contents(in, s, bytes.data(), 0, s->size) ||
          !obx_set_section_contents(c.output(), osec, bytes.data(), s->output_offset, s->size))
        return false;
    }
  }
  return true;
}

// The bytes of a section of a file, as llvm-objcopy reads them.
std::string section_bytes(const scratch_dir& dir, const std::string& file,
                          const std::string& name) {
  const std::string out = dir.path("dump.bin");
  std::remove(out.c_str());
  const auto r = run_tool(llvm_tool("llvm-objcopy") + " -O binary --only-section=" + name + " " +
                          file + " " + out);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(out);
}

// The section's size in the file's section table.
uint64_t section_size(const std::string& file, const std::string& name) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -W " + file);
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line.substr(line.find(']') + 1));
    std::string n, type, addr, off, size;
    fields >> n >> type >> addr >> off >> size;
    if (n == name) return std::strtoull(size.c_str(), nullptr, 16);
  }
  ADD_FAILURE() << "no " << name << " in " << r.out;
  return 0;
}

// The strings `llvm-readelf -p` finds in the section.
std::vector<std::string> dumped_strings(const std::string& file, const std::string& name) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -p " + name + " " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t open = line.find('[');
    const size_t close = line.find("] ");
    if (open == std::string::npos || close == std::string::npos) continue;
    out.push_back(line.substr(close + 2));
  }
  return out;
}

std::string c_string_at(const std::string& bytes, uint64_t offset) {
  if (offset >= bytes.size()) return "<outside " + std::to_string(offset) + ">";
  return std::string(bytes.c_str() + offset);
}

// A relocatable link of the inputs whose write step places every section.
// The merge records live in the output's arena, so check runs while the
// output is open, after the sections are written.
class MergeLink : public testing::Test {
 protected:
  bool link(const std::vector<std::string>& inputs, const std::function<void()>& check,
            const std::function<void(LinkClient&)>& before_write = {}) {
    for (const std::string& in : inputs) client_.add_input(in);
    out_ = dir_.path("out.o");
    return client_.partial(rodata_table(), out_, [&](LinkClient& c) {
      if (before_write) before_write(c);
      if (!write_sections(c)) return false;
      check();
      return true;
    });
  }
  obx_section* input_section(const std::string& file, const char* name) {
    obx* in = client_.input(file);
    EXPECT_NE(in, nullptr) << file;
    return in != nullptr ? obx_get_section_by_name(in, name) : nullptr;
  }
  std::string events() const { return testing::PrintToString(client_.events()); }
  bool has_event(const std::string& line) const {
    for (const std::string& e : client_.events())
      if (e == line) return true;
    return false;
  }

  scratch_dir dir_{"link-merge"};
  LinkClient client_{&obx_elf32_amigaos_vec, output_kind::relocatable};
  std::string out_;
};

// Compiler output: pointers to strings of which some are tails of others,
// in two objects, one of them pointing into the middle of a string.
TEST_F(MergeLink, CompilerStringsAgainstLld) {
  const std::string a_c = dir_.file("a.c",
                                    "const char *pa[] = {\"hello world\", \"abc\"};\n"
                                    "const char *mid = &\"hello world\"[6];\n");
  const std::string b_c = dir_.file("b.c", "const char *pb[] = {\"world\", \"orld\", \"abc\"};\n");
  std::vector<std::string> objects;
  for (const std::string& c : {a_c, b_c}) {
    const std::string o = c.substr(0, c.size() - 1) + "o";
    const auto r = run_tool(llvm_tool("clang") +
                            " --target=powerpc-unknown-linux-gnu -O1 -fno-pic -fno-addrsig -c " +
                            c + " -o " + o);
    ASSERT_EQ(r.status, 0) << r.err;
    objects.push_back(o);
  }

  // Where every pointer of the inputs' .data lands in our .rodata.
  std::vector<uint64_t> targets;
  ASSERT_TRUE(link(objects, [&] {
    obx_section* a_str = input_section("a.o", ".rodata.str1.1");
    obx_section* b_str = input_section("b.o", ".rodata.str1.1");
    ASSERT_NE(a_str, nullptr);
    ASSERT_NE(b_str, nullptr);
    // b.o's strings are all held by a.o's section.
    EXPECT_EQ(a_str->size, 16u);
    EXPECT_EQ(b_str->flags & (SEC_EXCLUDE | SEC_KEEP), SEC_EXCLUDE | SEC_KEEP);
    for (obx* in : client_.inputs()) {
      obx_section* data = obx_get_section_by_name(in, ".data");
      ASSERT_NE(data, nullptr);
      const int64_t symsize = in->target->get_symtab_upper_bound(in);
      ASSERT_GT(symsize, 0);
      std::vector<obx_symbol*> syms(static_cast<size_t>(symsize) / sizeof(obx_symbol*) + 1);
      ASSERT_GE(in->target->canonicalize_symtab(in, syms.data()), 0);
      const int64_t relsize = obx_get_reloc_upper_bound(in, data);
      ASSERT_GT(relsize, 0);
      std::vector<obx_reloc*> relocs(static_cast<size_t>(relsize) / sizeof(obx_reloc*) + 1);
      const int64_t count = obx_canonicalize_reloc(in, data, relocs.data(), syms.data());
      ASSERT_EQ(count, 3);
      for (int64_t k = 0; k < count; ++k) {
        const obx_symbol* sym = *relocs[k]->sym_ptr;
        ASSERT_EQ(sym->section->info_kind, 2u) << sym->name;
        const mapped m = map_offset(sym->section, sym->value + relocs[k]->addend);
        targets.push_back(m.sec->output_offset + m.offset);
      }
    }
  })) << events();

  // ld.lld from the same table, as an executable so that its .data words
  // are the strings' addresses.
  const std::string script = dir_.file("layout.ld", client_.lld_script(rodata_table()));
  const std::string theirs = dir_.path("theirs");
  const auto lld = run_tool(llvm_tool("ld.lld") + " -m elf32ppc -O2 -T " + script + " " +
                            objects[0] + " " + objects[1] + " -o " + theirs);
  ASSERT_EQ(lld.status, 0) << lld.err;

  EXPECT_EQ(section_size(out_, ".rodata"), 16u);
  EXPECT_EQ(section_size(theirs, ".rodata"), 16u);
  std::vector<std::string> ours_dumped = dumped_strings(out_, ".rodata");
  std::vector<std::string> theirs_dumped = dumped_strings(theirs, ".rodata");
  std::sort(ours_dumped.begin(), ours_dumped.end());
  std::sort(theirs_dumped.begin(), theirs_dumped.end());
  EXPECT_EQ(ours_dumped, (std::vector<std::string>{"abc", "hello world"}));
  EXPECT_EQ(ours_dumped, theirs_dumped);

  // Every pointer names the same string as the word ld.lld wrote for it.
  const std::string our_rodata = section_bytes(dir_, out_, ".rodata");
  std::vector<std::string> ours;
  for (uint64_t t : targets) ours.push_back(c_string_at(our_rodata, t));
  const std::string their_rodata = section_bytes(dir_, theirs, ".rodata");
  const std::string their_data = section_bytes(dir_, theirs, ".data");
  ASSERT_EQ(their_data.size(), 24u);
  std::vector<std::string> expected;
  for (size_t k = 0; k < their_data.size(); k += 4)
    expected.push_back(c_string_at(their_rodata, obx_getb32(their_data.data() + k) - 0x1000));
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(ours, (std::vector<std::string>{"hello world", "abc", "world", "world", "orld", "abc"}));
}

// abc in one section, bc and c in another: both are tails of abc, so the
// second section keeps nothing and goes.
TEST_F(MergeLink, TailsShareTheLongerString) {
  const std::string a = one_string_section(dir_, "a", 1, std::string("abc\0", 4));
  const std::string b = one_string_section(dir_, "b", 1, std::string("bc\0c\0", 5));
  ASSERT_TRUE(link({a, b}, [&] {
    obx_section* sa = input_section("a.o", ".rodata.str1.1");
    obx_section* sb = input_section("b.o", ".rodata.str1.1");
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sa->info_kind, 2u);
    EXPECT_EQ(sa->size, 4u);
    EXPECT_EQ(sa->raw_size, 4u);
    EXPECT_EQ(sb->flags & (SEC_EXCLUDE | SEC_KEEP), SEC_EXCLUDE | SEC_KEEP);
    EXPECT_EQ(record_of(sb)->first_str, nullptr);
    EXPECT_EQ(record_of(sa)->htab->size, 1u);
    const struct {
      obx_section* sec;
      obx_vma offset;
      obx_vma want;
    } rows[] = {{sa, 0, 0}, {sa, 2, 2}, {sb, 0, 1}, {sb, 1, 2}, {sb, 3, 2}, {sb, 4, 3}};
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.sec->owner->filename) + "+" + std::to_string(r.offset));
      const mapped m = map_offset(r.sec, r.offset);
      EXPECT_EQ(m.sec, sa);
      EXPECT_EQ(m.offset, r.want);
    }
    // Writing a section that keeps nothing writes nothing and succeeds.
    EXPECT_TRUE(_obx_write_merged_section(nullptr, sb, record_of(sb)));
  })) << events();
  EXPECT_EQ(section_size(out_, ".rodata"), 4u);
  EXPECT_EQ(section_bytes(dir_, out_, ".rodata"), std::string("abc\0", 4));
}

// A copy of x that needs alignment 4 takes over from the earlier one at an
// odd offset, which is no longer written.
TEST_F(MergeLink, BetterAlignedCopySupersedes) {
  const std::string a = one_string_section(dir_, "a", 4, std::string("ab\0x\0", 5));
  const std::string b = one_string_section(dir_, "b", 4, std::string("x\0", 2));
  ASSERT_TRUE(link({a, b}, [&] {
    obx_section* sa = input_section("a.o", ".rodata.str1.1");
    obx_section* sb = input_section("b.o", ".rodata.str1.1");
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sa->size, 3u);
    // The last section of the group ends aligned.
    EXPECT_EQ(sb->size, 4u);
    EXPECT_EQ(sb->output_offset, 4u);
    const mapped x = map_offset(sa, 3);
    EXPECT_EQ(x.sec, sb);
    EXPECT_EQ(x.offset, 0u);
    const merge_entity* ent = sec_merge_hash_lookup(
        record_of(sa)->htab, reinterpret_cast<const uint8_t*>("x"), 0, false);
    ASSERT_NE(ent, nullptr);
    EXPECT_EQ(ent->alignment, 4u);
    EXPECT_EQ(ent->secinfo, record_of(sb));
  })) << events();
  EXPECT_EQ(section_bytes(dir_, out_, ".rodata"), std::string("ab\0\0x\0\0\0", 8));
}

// The offset of a string gives its alignment, up to the section's: 6 gives
// 2, 8 gives 4.
TEST_F(MergeLink, StringAlignmentFollowsItsOffset) {
  const std::string a = one_string_section(dir_, "a", 4, std::string("abcde\0g\0hij\0", 12));
  ASSERT_TRUE(link({a}, [&] {
    obx_section* sa = input_section("a.o", ".rodata.str1.1");
    ASSERT_NE(sa, nullptr);
    merge_table* table = record_of(sa)->htab;
    const struct {
      const char* s;
      uint32_t alignment;
      uint64_t position;
    } rows[] = {{"abcde", 4, 0}, {"g", 2, 6}, {"hij", 4, 8}};
    for (const auto& r : rows) {
      SCOPED_TRACE(r.s);
      const merge_entity* ent =
          sec_merge_hash_lookup(table, reinterpret_cast<const uint8_t*>(r.s), 0, false);
      ASSERT_NE(ent, nullptr);
      EXPECT_EQ(ent->alignment, r.alignment);
      EXPECT_EQ(ent->u.position, r.position);
    }
    EXPECT_EQ(sa->size, 12u);
  })) << events();
}

// Which entity sizes and alignments a section may be merged with.
TEST_F(MergeLink, EntitySizeAgainstAlignment) {
  const std::string eight(8, '\x11');
  const std::string other8("\x22\x22\x22\x22\x22\x22\x22\x22", 8);
  const struct {
    const char* name;
    const char* flags;
    uint32_t align;
    uint32_t entsize;
    std::string bytes;
    bool merged;
    uint64_t merged_size;
  } rows[] = {
      {".rodata.cst8", constants_flags, 4, 8, eight + other8 + eight, true, 16},
      {".rodata.cst6", constants_flags, 4, 6, std::string(12, '\x33'), false, 12},
      {".rodata.cst2", constants_flags, 4, 2, std::string("\x01\x02\x01\x02", 4), false, 4},
      {".rodata.cst4", constants_flags, 8, 4, std::string(8, '\x05'), false, 8},
      {".rodata.str2.4", strings_flags, 4, 2, std::string("\0a\0\0\0a\0\0", 8), true, 4},
      {".rodata.str3.4", strings_flags, 4, 3, std::string("\0\0a\0\0\0", 6), false, 6},
      {".rodata.str12.4", strings_flags, 4, 12, std::string(12, '\0'), true, 12},
      {".rodata.str6.4", strings_flags, 4, 6, std::string(12, '\0'), false, 12},
      {".rodata.none", constants_flags, 4, 0, std::string(8, '\x07'), false, 8},
  };
  std::vector<fixture_section> sections;
  for (const auto& r : rows) sections.push_back({r.name, r.flags, r.align, r.entsize, r.bytes});
  ASSERT_TRUE(link({yaml_object(dir_, "a", sections)}, [&] {
    for (const auto& r : rows) {
      SCOPED_TRACE(r.name);
      obx_section* s = input_section("a.o", r.name);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(record_of(s) != nullptr, r.merged);
      EXPECT_EQ(s->info_kind, r.merged ? 2u : 0u);
      EXPECT_EQ(s->size, r.merged_size);
    }
    // The two equal 8-byte constants become one.
    obx_section* cst8 = input_section("a.o", ".rodata.cst8");
    EXPECT_EQ(map_offset(cst8, 16 + 3).offset, 3u);
    EXPECT_EQ(map_offset(cst8, 8 + 5).offset, 8u + 5);
  })) << events();
}

// Relocations that point past the original contents, and those that point
// at their end.
TEST_F(MergeLink, OffsetsAtAndBeyondTheEnd) {
  const std::string a = one_string_section(dir_, "a", 1, std::string("abc\0abc\0", 8));
  ASSERT_TRUE(link({a}, [&] {
    obx_section* sa = input_section("a.o", ".rodata.str1.1");
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa->size, 4u);
    EXPECT_EQ(map_offset(sa, 4).offset, 0u);
    const size_t before = client_.events().size();
    EXPECT_EQ(map_offset(sa, 8).offset, 4u);
    EXPECT_EQ(client_.events().size(), before) << events();
    const mapped past = map_offset(sa, 9);
    EXPECT_EQ(past.offset, 4u);
    EXPECT_EQ(past.sec, sa);
    ASSERT_EQ(client_.events().size(), before + 1);
    EXPECT_EQ(client_.events().back(),
              "error_handler: " + a + ": access beyond end of merged section (9)");
  })) << events();
}

// Zero padding after a string maps to the empty string recorded in it,
// which shares the terminator of abc: every byte of the padding maps to
// that kept terminator.
TEST_F(MergeLink, OffsetInThePadding) {
  const std::string a = one_string_section(dir_, "a", 1, std::string("abc\0\0\0", 6));
  ASSERT_TRUE(link({a}, [&] {
    obx_section* sa = input_section("a.o", ".rodata.str1.1");
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa->size, 4u);
    merge_table* table = record_of(sa)->htab;
    const merge_entity* empty =
        sec_merge_hash_lookup(table, reinterpret_cast<const uint8_t*>(""), 0, false);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->u.position, 3u);
    const size_t before = client_.events().size();
    EXPECT_EQ(map_offset(sa, 4).offset, 3u);
    EXPECT_EQ(map_offset(sa, 5).offset, 3u);
    EXPECT_EQ(client_.events().size(), before) << events();
  })) << events();
  EXPECT_EQ(section_bytes(dir_, out_, ".rodata"), std::string("abc\0", 4));
}

// Strings of 2-byte characters: a tail is shared in whole characters, and
// a zero character of the padding is recorded as the empty string.
TEST_F(MergeLink, WideStrings) {
  const std::string a = yaml_object(
      dir_, "a", {{".rodata.str2.2", strings_flags, 2, 2, std::string("\0a\0b\0\0\0\0", 8)}});
  const std::string b =
      yaml_object(dir_, "b", {{".rodata.str2.2", strings_flags, 2, 2, std::string("\0b\0\0", 4)}});
  ASSERT_TRUE(link({a, b}, [&] {
    obx_section* sa = input_section("a.o", ".rodata.str2.2");
    obx_section* sb = input_section("b.o", ".rodata.str2.2");
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sa->size, 6u);
    EXPECT_NE(sb->flags & SEC_EXCLUDE, 0u);
    const mapped b0 = map_offset(sb, 0);
    EXPECT_EQ(b0.sec, sa);
    EXPECT_EQ(b0.offset, 2u);
    EXPECT_EQ(map_offset(sb, 3).offset, 5u);
    EXPECT_EQ(map_offset(sa, 3).offset, 3u);
    // The padding character at 6 holds the empty string, the terminator.
    EXPECT_EQ(map_offset(sa, 6).offset, 4u);
    EXPECT_EQ(map_offset(sa, 7).offset, 5u);
  })) << events();
  EXPECT_EQ(section_bytes(dir_, out_, ".rodata"), std::string("\0a\0b\0\0", 6));
}

// Registration leaves a discarded section alone; sections of another
// output section form a group of their own.
TEST_F(MergeLink, DiscardedAndSeparateOutputs) {
  const std::string a = yaml_object(
      dir_, "a",
      {{".rodata.str1.1", strings_flags, 1, 1, std::string("abc\0", 4)},
       {".gone.str", strings_flags, 1, 1, std::string("abc\0", 4)},
       {".data.str", "[ SHF_ALLOC, SHF_WRITE, SHF_MERGE, SHF_STRINGS ]", 1, 1,
        std::string("bc\0", 3)}});
  ASSERT_TRUE(link({a}, [&] {
    obx_section* ro = input_section("a.o", ".rodata.str1.1");
    obx_section* gone = input_section("a.o", ".gone.str");
    obx_section* data = input_section("a.o", ".data.str");
    ASSERT_TRUE(ro != nullptr && gone != nullptr && data != nullptr);
    EXPECT_EQ(record_of(gone), nullptr);
    EXPECT_EQ(gone->info_kind, 0u);
    // bc goes to .data: no tail of .rodata's abc.
    ASSERT_NE(record_of(data), nullptr);
    EXPECT_NE(record_of(data)->htab, record_of(ro)->htab);
    EXPECT_EQ(data->size, 3u);
    EXPECT_EQ(map_offset(data, 1).sec, data);
  })) << events();
  EXPECT_EQ(section_bytes(dir_, out_, ".data"), std::string("bc\0", 3));
}

// The hash table grows past its first bucket count; a second section of
// the same constants keeps nothing.
TEST_F(MergeLink, ManyConstants) {
  constexpr uint32_t count = 20000;
  std::string bytes;
  for (uint32_t k = 0; k < count; ++k) {
    const char word[4] = {static_cast<char>(k >> 24), static_cast<char>(k >> 16),
                          static_cast<char>(k >> 8), static_cast<char>(k)};
    bytes.append(word, 4);
  }
  const std::string a =
      yaml_object(dir_, "a", {{".rodata.cst4", constants_flags, 4, 4, bytes + bytes}});
  const std::string b = yaml_object(dir_, "b", {{".rodata.cst4", constants_flags, 4, 4, bytes}});
  ASSERT_TRUE(link({a, b}, [&] {
    obx_section* sa = input_section("a.o", ".rodata.cst4");
    obx_section* sb = input_section("b.o", ".rodata.cst4");
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sa->size, uint64_t{count} * 4);
    EXPECT_EQ(record_of(sa)->htab->size, count);
    EXPECT_GT(record_of(sa)->htab->table.size, merge_table_buckets);
    EXPECT_NE(sb->flags & SEC_EXCLUDE, 0u);
    for (uint32_t k : {0u, 1u, 12345u, count - 1}) {
      SCOPED_TRACE(k);
      EXPECT_EQ(map_offset(sa, (count + k) * 4 + 2).offset, k * 4 + 2);
      const mapped m = map_offset(sb, k * 4 + 1);
      EXPECT_EQ(m.sec, sa);
      EXPECT_EQ(m.offset, k * 4 + 1);
    }
  })) << events();
  EXPECT_EQ(section_bytes(dir_, out_, ".rodata"), bytes);
}

// ab, its terminator and one zero byte, alignment 4: no zero byte lies at
// an aligned offset, so no empty string stands for the padding byte at 3.
// A relocation there is reported like one beyond the end.
TEST_F(MergeLink, PaddingWithoutEmptyString) {
  const std::string a = one_string_section(dir_, "a", 4, std::string("ab\0\0", 4));
  ASSERT_TRUE(link({a}, [&] {
    obx_section* sa = input_section("a.o", ".rodata.str1.1");
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa->size, 4u);

    // The relocation as the ELF layer sees it: the section symbol + 3.
    elf_internal_symbol sym{};
    sym.st_info = elf_st_info(STB_LOCAL, STT_SECTION);
    elf_internal_reloc rel{};
    rel.r_addend = 3;
    obx_section* sec = sa;
    const size_t before = client_.events().size();
    _obx_elf_rela_local_sym(nullptr, &sym, &sec, &rel);
    EXPECT_EQ(sec, sa);
    EXPECT_EQ(rel.r_addend, 4);
    ASSERT_EQ(client_.events().size(), before + 1) << events();
    EXPECT_EQ(client_.events().back(),
              "error_handler: " + a + ": access beyond end of merged section (3)");
    // And through a REL relocation's addend.
    EXPECT_EQ(_obx_elf_rel_local_sym(nullptr, &sym, &sec, 3), 4u);
    EXPECT_EQ(_obx_elf_rel_local_sym(nullptr, &sym, &sec, 1), 1u);
  })) << events();
}

// A client that gives the output section less alignment than its inputs
// need: the padding between the strings is still written whole from zero
// bytes (the sanitizer run checks that nothing past a buffer is read).
TEST_F(MergeLink, InputAlignedAboveItsOutputSection) {
  std::string bytes(2048, '\0');
  bytes[0] = 'a';
  bytes[1024] = 'b';
  const std::string a = one_string_section(dir_, "a", 1024, bytes);
  ASSERT_TRUE(link(
      {a},
      [&] {
        obx_section* sa = input_section("a.o", ".rodata.str1.1");
        ASSERT_NE(sa, nullptr);
        EXPECT_EQ(sa->size, 2048u);
      },
      [](LinkClient& c) {
        obx_section* osec = c.output_section(".rodata");
        ASSERT_NE(osec, nullptr);
        EXPECT_EQ(osec->alignment_power, 10u);
        osec->alignment_power = 0;
      }))
      << events();
  EXPECT_EQ(section_bytes(dir_, out_, ".rodata"), bytes);
}

// Sizes that are no whole number of entities: the sections stay unmerged
// and are copied as they are.
TEST_F(MergeLink, SizeNotAWholeNumberOfEntities) {
  const std::string cst("\x01\x02\x03\x04\x01\x02", 6);
  const std::string wide("\0a\0b\0", 5);
  const std::string a = yaml_object(dir_, "a",
                                    {{".rodata.cst4", constants_flags, 4, 4, cst},
                                     {".rodata.str2.2", strings_flags, 2, 2, wide}});
  ASSERT_TRUE(link({a}, [&] {
    obx_section* c4 = input_section("a.o", ".rodata.cst4");
    obx_section* w = input_section("a.o", ".rodata.str2.2");
    ASSERT_NE(c4, nullptr);
    ASSERT_NE(w, nullptr);
    for (obx_section* s : {c4, w}) {
      SCOPED_TRACE(s->name);
      EXPECT_EQ(record_of(s), nullptr);
      EXPECT_EQ(s->info_kind, 0u);
      EXPECT_EQ(map_offset(s, 5).offset, 5u);
    }
    EXPECT_EQ(c4->size, 6u);
    EXPECT_EQ(w->size, 5u);
  })) << events();
  // The 2-byte strings follow at offset 6, already aligned.
  EXPECT_EQ(section_bytes(dir_, out_, ".rodata"), cst + wide);
}

// A section header that claims more bytes than the file holds fails the
// merge before anything that large is allocated.
TEST_F(MergeLink, SectionPastTheEndOfItsFile) {
  const std::string yaml = dir_.file("a.yaml",
                                     "--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n"
                                     "  Data: ELFDATA2MSB\n  Type: ET_REL\n  Machine: EM_PPC\n"
                                     "Sections:\n  - Name: .rodata.str1.1\n"
                                     "    Type: SHT_PROGBITS\n"
                                     "    Flags: [ SHF_ALLOC, SHF_MERGE, SHF_STRINGS ]\n"
                                     "    AddressAlign: 1\n    EntSize: 1\n"
                                     "    Content: \"61626300\"\n    ShSize: 0x10000000\n");
  const std::string a = dir_.path("a.o");
  const auto r = run_tool(llvm_tool("yaml2obj") + " " + yaml + " -o " + a);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(link({a}, [] {}));
  ASSERT_FALSE(client_.events().empty());
  EXPECT_EQ(client_.events().back(),
            std::string("client: merging sections failed: ") +
                obx_errmsg(obx_error_file_truncated));
  obx_section* sa = input_section("a.o", ".rodata.str1.1");
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(record_of(sa), nullptr);
  EXPECT_EQ(sa->info_kind, 0u);
}

// Only an ELF link table holds merge groups.
TEST(MergeSections, RefusesAnotherKindOfTable) {
  obx_testing::obx_ptr out(
      obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out"));
  obx_link_info info{};
  info.output_obx = out.get();
  info.hash = _obx_generic_link_hash_table_create(out.get());
  ASSERT_NE(info.hash, nullptr);
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(_obx_elf_merge_sections(out.get(), &info));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_FALSE(obx_elf32_amigaos_vec.merge_sections(out.get(), &info));
  _obx_generic_link_hash_table_free(info.hash);
  // Every ELF vector has the slot.
  for (const obx_target* v : {&obx_elf32_powerpc_vec, &obx_elf32_powerpcle_vec,
                              &obx_elf32_little_generic_vec, &obx_elf32_big_generic_vec,
                              &obx_elf32_powerpc_freebsd_vec, &obx_elf32_powerpc_vxworks_vec})
    EXPECT_TRUE(v->merge_sections == _obx_elf_merge_sections) << v->name;
}

// The registration and merging calls by themselves, with the output a
// shared object: its sections are merged like any other output's.
class MergeCalls : public testing::Test {
 protected:
  obx_section* open_section(const std::string& path, const char* name) {
    obx* in = obx_openr(path.c_str(), "elf32-amigaos");
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return nullptr;
    inputs_.emplace_back(in);
    EXPECT_TRUE(obx_check_format(in, OBX_FORMAT_OBJECT));
    return obx_get_section_by_name(in, name);
  }
  void** slot(obx_section* sec) { return &elf_section_info_of(sec)->sec_info; }

  void TearDown() override {
    _obx_merge_sections_free(groups_);
    out_.reset();
    for (obx* in : inputs_) obx_close(in);
  }

  scratch_dir dir_{"merge-calls"};
  obx_testing::obx_ptr out_{
      obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "out.so")};
  std::vector<obx*> inputs_;
  merge_group* groups_ = nullptr;
};

TEST_F(MergeCalls, SharedOutputAndExcludedSection) {
  out_->flags |= OBX_DYNAMIC;
  obx_section* a = open_section(one_string_section(dir_, "a", 1, std::string("xyz\0", 4)),
                                ".rodata.str1.1");
  obx_section* b = open_section(one_string_section(dir_, "b", 1, std::string("yz\0", 3)),
                                ".rodata.str1.1");
  obx_section* c = open_section(one_string_section(dir_, "c", 1, std::string("q\0", 2)),
                                ".rodata.str1.1");
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  for (obx_section* s : {a, b, c}) {
    ASSERT_TRUE(_obx_add_merge_section(out_.get(), &groups_, s, slot(s)));
    ASSERT_NE(*slot(s), nullptr);
    s->info_kind = 2;
  }
  // One group: same kind, size, alignment and (no) output section.
  ASSERT_NE(groups_, nullptr);
  EXPECT_EQ(groups_->next, nullptr);
  // Taken out of the link between registration and merging.
  c->flags |= SEC_EXCLUDE;
  EXPECT_TRUE(_obx_merge_sections(out_.get(), nullptr, groups_, merge_sections_remove_hook));
  EXPECT_EQ(*slot(c), nullptr);
  EXPECT_EQ(c->info_kind, 0u);
  EXPECT_EQ(c->size, 2u);
  EXPECT_EQ(a->size, 4u);
  EXPECT_NE(b->flags & SEC_EXCLUDE, 0u);
  obx_section* holder = b;
  EXPECT_EQ(_obx_merged_section_offset(out_.get(), &holder, *slot(b), 1), 2u);
  EXPECT_EQ(holder, a);
  // The chain is a list from the first section added, without c.
  ASSERT_NE(groups_->chain, nullptr);
  EXPECT_EQ(groups_->chain->sec, a);
  ASSERT_NE(groups_->chain->next, nullptr);
  EXPECT_EQ(groups_->chain->next->sec, b);
  EXPECT_EQ(groups_->chain->next->next, nullptr);
  // Writing needs a record.
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(_obx_write_merged_section(out_.get(), c, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

// Callers never offer the sections of a shared object, nor sections
// without SEC_MERGE.
TEST_F(MergeCalls, CallerContract) {
  obx_section* a = open_section(one_string_section(dir_, "a", 1, std::string("xyz\0", 4)),
                                ".rodata.str1.1");
  ASSERT_NE(a, nullptr);
  obx* in = inputs_.back();
  EXPECT_EXIT(
      {
        in->flags |= OBX_DYNAMIC;
        _obx_add_merge_section(out_.get(), &groups_, a, slot(a));
      },
      testing::ExitedWithCode(1), "internal error, aborting at .* in _obx_add_merge_section");
  EXPECT_EXIT(
      {
        a->flags &= ~SEC_MERGE;
        _obx_add_merge_section(out_.get(), &groups_, a, slot(a));
      },
      testing::ExitedWithCode(1), "in _obx_add_merge_section");
}

// Empty, relocated and excluded sections get no record.
TEST_F(MergeCalls, SectionsLeftAlone) {
  const std::string path = yaml_object(dir_, "a",
                                       {{".rodata.str1.1", strings_flags, 1, 1, "abc"},
                                        {".rodata.empty", strings_flags, 1, 1, ""},
                                        {".rodata.excl", strings_flags, 1, 1, "abc"},
                                        {".rodata.rel", strings_flags, 1, 1, "abc"}});
  obx_section* plain = open_section(path, ".rodata.str1.1");
  obx* in = inputs_.back();
  obx_section* empty = obx_get_section_by_name(in, ".rodata.empty");
  obx_section* excl = obx_get_section_by_name(in, ".rodata.excl");
  obx_section* rel = obx_get_section_by_name(in, ".rodata.rel");
  ASSERT_TRUE(plain != nullptr && empty != nullptr && excl != nullptr && rel != nullptr);
  excl->flags |= SEC_EXCLUDE;
  rel->flags |= SEC_RELOC;
  for (obx_section* s : {empty, excl, rel}) {
    SCOPED_TRACE(s->name);
    EXPECT_TRUE(_obx_add_merge_section(out_.get(), &groups_, s, slot(s)));
    EXPECT_EQ(*slot(s), nullptr);
  }
  EXPECT_EQ(groups_, nullptr);
  // An unterminated last string ends at the added zero.
  ASSERT_TRUE(_obx_add_merge_section(out_.get(), &groups_, plain, slot(plain)));
  plain->info_kind = 2;
  EXPECT_TRUE(_obx_merge_sections(out_.get(), nullptr, groups_, merge_sections_remove_hook));
  EXPECT_EQ(plain->size, 4u);
  obx_section* holder = plain;
  EXPECT_EQ(_obx_merged_section_offset(out_.get(), &holder, *slot(plain), 2), 2u);
}

}  // namespace
