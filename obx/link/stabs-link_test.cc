// Link-time stabs. The inputs are yaml2obj objects whose .stab and
// .stabstr are raw contents; they are linked by the AmigaOS vector up to the
// layout, and the test writes the stabs sections the way the final link
// will. No tool here reads stabs, and ld.lld does not merge them, so the
// expected entries and strings are worked out by hand from the merging
// rules; llvm-objcopy reads the sections back out of the output.
#include "obx/link/stabs-link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;
using obx_testing::scratch_dir;

constexpr uint8_t N_SO = 0x64;
constexpr uint8_t N_LSYM = 0x80;
constexpr uint8_t N_PSYM = 0xa0;
constexpr uint8_t N_GSYM = 0x20;

// An input stab by its string; strx, when given, is written instead of the
// string's index. The first entry, of type 0, gets the entry count less one
// and the size of the strings.
struct in_stab {
  std::string str;
  uint8_t type = 0;
  uint32_t value = 0;
  std::optional<uint32_t> strx = std::nullopt;
};

// An output stab as the merging rules give it.
struct out_stab {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
  bool operator==(const out_stab&) const = default;
};

void PrintTo(const out_stab& s, std::ostream* os) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "{strx %u, type 0x%02x, desc %u, value 0x%x}", s.strx, s.type,
                s.desc, s.value);
  *os << buf;
}

struct stab_sections {
  std::string stab;
  std::string stabstr;
};

void put32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

std::string stab_bytes(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
  std::string s;
  put32(&s, strx);
  s.push_back(static_cast<char>(type));
  s.push_back(0);
  s.push_back(static_cast<char>(desc >> 8));
  s.push_back(static_cast<char>(desc));
  put32(&s, value);
  return s;
}

// Strings are laid out in entry order, each once; with terminate_last
// false the last one has no zero byte after it.
stab_sections build_stabs(const std::vector<in_stab>& entries, bool terminate_last = true) {
  std::string strings(1, '\0');
  std::vector<uint32_t> index;
  for (const in_stab& e : entries) {
    if (e.strx || e.str.empty()) {
      index.push_back(e.strx.value_or(0));
      continue;
    }
    const std::string key = std::string(1, '\0') + e.str + '\0';
    size_t at = strings.find(key);
    if (at == std::string::npos) {
      at = strings.size() - 1;
      strings += e.str + '\0';
    }
    index.push_back(static_cast<uint32_t>(at + 1));
  }
  if (!terminate_last) strings.pop_back();
  stab_sections out;
  out.stabstr = strings;
  for (size_t i = 0; i < entries.size(); ++i) {
    const in_stab& e = entries[i];
    const bool header = i == 0 && e.type == 0;
    out.stab += stab_bytes(index[i], e.type, header ? static_cast<uint16_t>(entries.size() - 1) : 0,
                           header ? static_cast<uint32_t>(strings.size()) : e.value);
  }
  return out;
}

std::vector<out_stab> parse_stabs(const std::string& bytes) {
  std::vector<out_stab> out;
  auto u = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  for (size_t at = 0; at + 12 <= bytes.size(); at += 12) {
    out.push_back(
        {.strx = static_cast<uint32_t>(u(at) << 24 | u(at + 1) << 16 | u(at + 2) << 8 | u(at + 3)),
         .type = u(at + 4),
         .desc = static_cast<uint16_t>(u(at + 6) << 8 | u(at + 7)),
         .value = static_cast<uint32_t>(u(at + 8) << 24 | u(at + 9) << 16 | u(at + 10) << 8 |
                                        u(at + 11))});
    EXPECT_EQ(u(at + 5), 0u) << "other byte of entry " << at / 12;
  }
  EXPECT_EQ(bytes.size() % 12, 0u);
  return out;
}

std::string hex_of(const std::string& bytes) {
  return elf_test::hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// A big-endian PowerPC object with a .text, the stabs, and what extra
// adds to the section list.
std::string object_yaml(const std::string& stab, const std::string& stabstr,
                        const std::string& extra = "") {
  return R"(--- !ELF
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
    Content: '4e800020'
  - Name: .stab
    Type: SHT_PROGBITS
    AddressAlign: 4
    EntSize: 12
    Content: ')" +
         hex_of(stab) + R"('
  - Name: .stabstr
    Type: SHT_STRTAB
    AddressAlign: 1
    Content: ')" +
         hex_of(stabstr) + "'\n" + extra;
}

std::string make_object(const scratch_dir& dir, const std::string& name, const std::string& yaml) {
  const std::string src = dir.file(name + ".yaml", yaml);
  const std::string obj = dir.path(name);
  const auto r = run_tool(llvm_tool("yaml2obj") + " " + src + " -o " + obj);
  EXPECT_EQ(r.status, 0) << r.err << yaml;
  return obj;
}

std::string stabs_object(const scratch_dir& dir, const std::string& name, const stab_sections& s) {
  return make_object(dir, name, object_yaml(s.stab, s.stabstr));
}

// The discarding pass of a test: offsets of the value fields whose
// relocations refer to discarded symbols, in the input whose name ends as
// given, and the offsets the pass asked about.
struct discard_plan {
  std::string input_suffix;
  std::vector<obx_vma> deleted;
  std::vector<obx_vma> asked;
  std::optional<bool> result;
};
discard_plan* active_discard = nullptr;

bool plan_says_deleted(obx_vma offset, void* cookie) {
  auto* plan = static_cast<discard_plan*>(cookie);
  plan->asked.push_back(offset);
  for (obx_vma d : plan->deleted)
    if (d == offset) return true;
  return false;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_stab_section_name(const char* name) {
  return std::strcmp(name, ".stab") == 0 ||
         (std::strncmp(name, ".stab.", 6) == 0 && name[6] >= '0' && name[6] <= '9');
}

// Stands for the stabs step of adding an input, which comes with the ELF
// add-symbols operation; the discarding pass runs right after it when a
// test asks for it.
bool add_stabs(obx* input, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr || input->format != OBX_FORMAT_OBJECT) return true;
  obx_section* stabstr = obx_get_section_by_name(input, ".stabstr");
  if (stabstr == nullptr) return true;
  obx_size_type string_offset = 0;
  for (obx_section* sec = input->sections; sec != nullptr; sec = sec->next) {
    if (!is_stab_section_name(sec->name) || (sec->flags & SEC_MERGE) != 0 || sec == stabstr)
      continue;
    elf_section_info* data = elf_section_info_of(sec);
    if (!_obx_link_section_stabs(input, &htab->stab_info, sec, stabstr, &data->sec_info,
                                 &string_offset))
      return false;
    if (data->sec_info != nullptr) sec->info_kind = 1;
    if (active_discard != nullptr && ends_with(input->filename, active_discard->input_suffix))
      active_discard->result =
          _obx_discard_section_stabs(input, sec, data->sec_info, plan_says_deleted, active_discard);
  }
  return true;
}

const obx_target* stabs_vec() {
  static const obx_target vec = [] {
    obx_target v = obx_elf32_amigaos_vec;
    v.link_add_symbols = add_stabs;
    return v;
  }();
  return &vec;
}

link_client::layout stabs_layout() {
  link_client::layout t;
  t.sections.push_back({.name = ".text", .address = 0x10000, .rules = {{.sections = {".text"}}}});
  t.sections.push_back(
      {.name = ".stab", .address = 0, .rules = {{.sections = {".stab", ".stab.[0-9]*"}}}});
  t.sections.push_back({.name = ".stabstr", .address = 0, .rules = {{.sections = {".stabstr"}}}});
  return t;
}

// What the final link does with the stabs: every input section that goes
// to the output .stab, then the strings.
bool write_stabs(LinkClient& c, bool strings = true) {
  elf_link_hash_table* htab = elf_hash_table(&c.info());
  obx_section* out_stab = c.output_section(".stab");
  if (htab == nullptr || out_stab == nullptr) return false;
  for (obx* in : c.inputs()) {
    for (obx_section* sec = in->sections; sec != nullptr; sec = sec->next) {
      if (sec->output_section != out_stab) continue;
      uint8_t* contents = nullptr;
      if (!obx_malloc_and_get_section(in, sec, &contents)) return false;
      const bool ok = _obx_write_section_stabs(c.output(), &htab->stab_info, sec,
                                               &elf_section_info_of(sec)->sec_info, contents);
      std::free(contents);
      if (!ok) return false;
    }
  }
  return !strings || _obx_write_stab_strings(c.output(), &htab->stab_info);
}

std::string dump_section(const scratch_dir& dir, const std::string& file, const std::string& name) {
  const std::string bin = dir.path("dump" + name);
  const auto r = run_tool(llvm_tool("llvm-objcopy") + " --dump-section " + name + "=" + bin + " " +
                          file + " " + dir.path("dump-scratch"));
  EXPECT_EQ(r.status, 0) << r.err;
  return obx_testing::read_file(bin);
}

struct linked_stabs {
  std::vector<out_stab> stabs;
  std::string strings;
};

// Links the inputs up to the layout, writes the stabs, and reads them back.
linked_stabs link_and_read(const scratch_dir& dir, const std::vector<std::string>& inputs) {
  LinkClient client(stabs_vec(), output_kind::executable);
  for (const std::string& in : inputs) client.add_input(in);
  const std::string out = dir.path("out");
  const bool ok = client.partial(stabs_layout(), out, [](LinkClient& c) { return write_stabs(c); });
  EXPECT_TRUE(ok) << testing::PrintToString(client.events());
  if (!ok) return {};
  const auto sections = run_tool(llvm_tool("llvm-readelf") + " -S " + out);
  EXPECT_EQ(sections.status, 0) << sections.err;
  EXPECT_EQ(sections.err, "");
  return {parse_stabs(dump_section(dir, out, ".stab")), dump_section(dir, out, ".stabstr")};
}

std::vector<out_stab> concat(std::vector<out_stab> a, const std::vector<out_stab>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// a.o includes h.h with one type stab; b.o includes it with what a case
// gives.
std::vector<in_stab> header_input(const std::string& file, const std::string& type_stab,
                                  const std::string& function, uint32_t address) {
  return {
      {.str = file, .type = 0},
      {.str = file, .type = N_SO},
      {.str = "h.h", .type = N_BINCL},
      {.str = type_stab, .type = N_LSYM},
      {.str = "", .type = N_EINCL},
      {.str = function, .type = N_FUN, .value = address},
      {.str = "", .type = N_FUN, .value = 4},
  };
}

// x : t ( , 1 ): the digits after "(" do not count.
constexpr uint32_t sum_x_t = 120 + 58 + 116 + 40 + 44 + 49 + 41;

// The merged strings of a.o's header and what each case adds.
const std::string a_strings = std::string("\0a.c\0h.h\0x:t(0,1)\0main:F(0,1)\0", 30);
const std::vector<out_stab> a_out_body = {
    {1, N_SO, 0, 0},    {5, N_BINCL, 0, sum_x_t}, {9, N_LSYM, 0, 0},
    {0, N_EINCL, 0, 0}, {18, N_FUN, 0, 0x10},     {0, N_FUN, 0, 4},
};

struct header_case {
  const char* name;
  std::string b_type_stab;
  std::string strings;
  std::vector<out_stab> b_out;
};

TEST(StabsLink, RepeatedHeaderBecomesAnExclusion) {
  const std::vector<header_case> cases = {
      // The second N_BINCL becomes N_EXCL with the first one's value; the
      // header's entries and its N_EINCL go.
      {"same header",
       "x:t(0,1)",
       a_strings + std::string("b.c\0f:F(0,1)\0", 13),
       {{30, N_SO, 0, 0}, {5, N_EXCL, 0, sum_x_t}, {34, N_FUN, 0, 0x20}, {0, N_FUN, 0, 4}}},
      {"other file numbers",
       "x:t(12,1)",
       a_strings + std::string("b.c\0f:F(0,1)\0", 13),
       {{30, N_SO, 0, 0}, {5, N_EXCL, 0, sum_x_t}, {34, N_FUN, 0, 0x20}, {0, N_FUN, 0, 4}}},
      // y is one more than x.
      {"other contents",
       "y:t(0,1)",
       a_strings + std::string("b.c\0y:t(0,1)\0f:F(0,1)\0", 22),
       {{30, N_SO, 0, 0},
        {5, N_BINCL, 0, sum_x_t + 1},
        {34, N_LSYM, 0, 0},
        {0, N_EINCL, 0, 0},
        {43, N_FUN, 0, 0x20},
        {0, N_FUN, 0, 4}}},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir("stabs-header");
    const std::string a =
        stabs_object(dir, "a.o", build_stabs(header_input("a.c", "x:t(0,1)", "main:F(0,1)", 0x10)));
    const std::string b =
        stabs_object(dir, "b.o", build_stabs(header_input("b.c", c.b_type_stab, "f:F(0,1)", 0x20)));
    const linked_stabs got = link_and_read(dir, {a, b});
    // One header entry, the link's first: all the merged strings and the
    // output's entry count less one.
    const uint16_t last = static_cast<uint16_t>(a_out_body.size() + c.b_out.size());
    const std::vector<out_stab> want = concat(
        concat({{1, 0, last, static_cast<uint32_t>(c.strings.size())}}, a_out_body), c.b_out);
    EXPECT_EQ(got.stabs, want);
    EXPECT_EQ(got.strings, c.strings);
  }
}

// A header inside a header: the inner one's stabs do not count towards
// the outer one's contents, and it is left out or kept on its own.
TEST(StabsLink, NestedHeaderIsMergedOnItsOwn) {
  auto input = [](const std::string& file, const std::string& o, const std::string& i,
                  const std::string& p) {
    return std::vector<in_stab>{
        {.str = file, .type = 0},   {.str = "outer.h", .type = N_BINCL},
        {.str = o, .type = N_LSYM}, {.str = "inner.h", .type = N_BINCL},
        {.str = i, .type = N_LSYM}, {.str = "", .type = N_EINCL},
        {.str = p, .type = N_LSYM}, {.str = "", .type = N_EINCL},
    };
  };
  // o:t(,1) and p:t(,3), without the file numbers.
  constexpr uint32_t outer_sum =
      (111 + 58 + 116 + 40 + 44 + 49 + 41) + (112 + 58 + 116 + 40 + 44 + 51 + 41);
  constexpr uint32_t inner_sum = 105 + 58 + 116 + 40 + 44 + 50 + 41;  // i:t(,2)
  const std::string a_str =
      std::string("\0a.c\0outer.h\0o:t(0,1)\0inner.h\0i:t(0,2)\0p:t(0,3)\0", 48);
  const std::vector<out_stab> a_body = {
      {5, N_BINCL, 0, outer_sum}, {13, N_LSYM, 0, 0}, {22, N_BINCL, 0, inner_sum},
      {30, N_LSYM, 0, 0},         {0, N_EINCL, 0, 0}, {39, N_LSYM, 0, 0},
      {0, N_EINCL, 0, 0},
  };
  struct nested_case {
    const char* name;
    std::string b_inner;
    std::string strings;
    std::vector<out_stab> b_out;
  };
  const std::vector<nested_case> cases = {
      {"same inner header",
       "i:t(7,2)",
       a_str,
       {{5, N_EXCL, 0, outer_sum}, {22, N_EXCL, 0, inner_sum}}},
      {"other inner header",
       "j:t(0,2)",
       a_str + std::string("j:t(0,2)\0", 9),
       {{5, N_EXCL, 0, outer_sum},
        {22, N_BINCL, 0, inner_sum + 1},
        {48, N_LSYM, 0, 0},
        {0, N_EINCL, 0, 0}}},
  };
  for (const nested_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir("stabs-nested");
    const std::string a =
        stabs_object(dir, "a.o", build_stabs(input("a.c", "o:t(0,1)", "i:t(0,2)", "p:t(0,3)")));
    const std::string b =
        stabs_object(dir, "b.o", build_stabs(input("b.c", "o:t(5,1)", c.b_inner, "p:t(5,3)")));
    const linked_stabs got = link_and_read(dir, {a, b});
    const uint16_t last = static_cast<uint16_t>(a_body.size() + c.b_out.size());
    EXPECT_EQ(
        got.stabs,
        concat(concat({{1, 0, last, static_cast<uint32_t>(c.strings.size())}}, a_body), c.b_out));
    EXPECT_EQ(got.strings, c.strings);
  }
}

// Offsets of relocations and symbols in the input .stab sections, through
// the ELF layer's section-offset mapping: a removed stab maps to all ones,
// a kept one moves back by what was removed before it, and the end moves
// with the size.
TEST(StabsLink, InputOffsetsMapToTheOutput) {
  scratch_dir dir("stabs-offsets");
  const std::string a =
      stabs_object(dir, "a.o", build_stabs(header_input("a.c", "x:t(0,1)", "main:F(0,1)", 0x10)));
  const std::string b =
      stabs_object(dir, "b.o", build_stabs(header_input("b.c", "x:t(0,1)", "f:F(0,1)", 0x20)));
  LinkClient client(stabs_vec(), output_kind::executable);
  client.add_input(a);
  client.add_input(b);
  ASSERT_TRUE(client.prepare(stabs_layout(), dir.path("out")))
      << testing::PrintToString(client.events());
  obx_section* a_stab = obx_get_section_by_name(client.input("a.o"), ".stab");
  obx_section* b_stab = obx_get_section_by_name(client.input("b.o"), ".stab");
  ASSERT_NE(a_stab, nullptr);
  ASSERT_NE(b_stab, nullptr);
  EXPECT_EQ(a_stab->info_kind, 1u);
  EXPECT_EQ(a_stab->raw_size, 84u);
  EXPECT_EQ(a_stab->size, 84u);
  EXPECT_EQ(b_stab->raw_size, 84u);
  EXPECT_EQ(b_stab->size, 48u);
  // b.o's .stab follows a.o's in the output.
  EXPECT_EQ(b_stab->output_offset, 84u);
  EXPECT_EQ(client.output_section(".stab")->size, 132u);
  EXPECT_EQ(client.output_section(".stabstr")->size, 43u);

  const struct {
    obx_section* sec;
    obx_vma offset;
    obx_vma want;
  } rows[] = {
      {a_stab, 8, 8},  // nothing removed: unchanged
      {a_stab, 84, 84},
      {b_stab, 0, removed_stab},  // the second header entry
      {b_stab, 8, removed_stab},
      {b_stab, 12, 0},
      {b_stab, 32, 20},
      {b_stab, 36, removed_stab},  // inside the repeated header
      {b_stab, 44, removed_stab},
      {b_stab, 56, removed_stab},  // its N_EINCL
      {b_stab, 60, 24},
      {b_stab, 68, 32},
      {b_stab, 83, 47},
      {b_stab, 84, 48},  // past the end: moves with the size
      {b_stab, 90, 54},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.sec->owner->filename) + " +" + std::to_string(r.offset));
    EXPECT_EQ(_obx_elf_section_offset(client.output(), &client.info(), r.sec, r.offset), r.want);
    EXPECT_EQ(_obx_stab_section_offset(r.sec, elf_section_info_of(r.sec)->sec_info, r.offset),
              r.want);
  }
  // Without a record every offset stays.
  EXPECT_EQ(_obx_stab_section_offset(b_stab, nullptr, 36), 36u);
}

// The discarding pass with a deleted-symbol answer of the test: a function
// whose section went loses everything from its N_FUN to its end marker, a
// discarded variable outside functions goes, and so does an end marker
// outside any function.
TEST(StabsLink, DiscardedFunctionsAndVariablesGo) {
  scratch_dir dir("stabs-discard");
  const std::vector<in_stab> entries = {
      {.str = "a.c", .type = 0},                      // 0
      {.str = "a.c", .type = N_SO},                   // 1
      {.str = "main:F1", .type = N_FUN, .value = 0},  // 2, value at 32
      {.str = "argc:p1", .type = N_PSYM},             // 3
      {.str = "", .type = N_FUN, .value = 4},         // 4
      {.str = "dead:F1", .type = N_FUN, .value = 0},  // 5, value at 68: deleted
      {.str = "t:1", .type = N_LSYM},                 // 6
      {.str = "", .type = N_FUN, .value = 8},         // 7
      {.str = "v:S1", .type = N_STSYM},               // 8, value at 104: deleted
      {.str = "w:V1", .type = N_LCSYM},               // 9, value at 116
      {.str = "", .type = N_FUN},                     // 10: outside a function
      {.str = "g:G1", .type = N_GSYM},                // 11
  };
  const std::string a = stabs_object(dir, "a.o", build_stabs(entries));
  discard_plan plan{.input_suffix = "a.o", .deleted = {68, 104}};
  active_discard = &plan;
  LinkClient client(stabs_vec(), output_kind::executable);
  client.add_input(a);
  const std::string out = dir.path("out");
  const bool ok = client.partial(stabs_layout(), out, [](LinkClient& c) {
    obx_section* sec = obx_get_section_by_name(c.input("a.o"), ".stab");
    void* rec = elf_section_info_of(sec)->sec_info;
    EXPECT_EQ(sec->size, 84u);
    EXPECT_EQ(_obx_stab_section_offset(sec, rec, 60), removed_stab);
    EXPECT_EQ(_obx_stab_section_offset(sec, rec, 108), 60u);
    EXPECT_EQ(_obx_stab_section_offset(sec, rec, 132), 72u);
    EXPECT_EQ(_obx_stab_section_offset(sec, rec, 144), 84u);
    // A second pass finds nothing more to remove.
    discard_plan again{.deleted = {68, 104}};
    EXPECT_FALSE(_obx_discard_section_stabs(c.input("a.o"), sec, rec, plan_says_deleted, &again));
    EXPECT_EQ(again.asked, (std::vector<obx_vma>{32, 116}));
    EXPECT_FALSE(
        _obx_discard_section_stabs(c.input("a.o"), sec, nullptr, plan_says_deleted, &again));
    return write_stabs(c);
  });
  active_discard = nullptr;
  ASSERT_TRUE(ok) << testing::PrintToString(client.events());
  ASSERT_TRUE(plan.result.has_value());
  EXPECT_TRUE(*plan.result);
  EXPECT_EQ(plan.asked, (std::vector<obx_vma>{32, 68, 104, 116}));
  // The strings of removed stabs were merged before they went.
  const std::string strings("\0a.c\0main:F1\0argc:p1\0dead:F1\0t:1\0v:S1\0w:V1\0g:G1\0", 48);
  EXPECT_EQ(parse_stabs(dump_section(dir, out, ".stab")),
            (std::vector<out_stab>{{1, 0, 6, 48},
                                   {1, N_SO, 0, 0},
                                   {5, N_FUN, 0, 0},
                                   {13, N_PSYM, 0, 0},
                                   {0, N_FUN, 0, 4},
                                   {38, N_LCSYM, 0, 0},
                                   {43, N_GSYM, 0, 0}}));
  EXPECT_EQ(dump_section(dir, out, ".stabstr"), strings);
}

// Two .stab sections of one input share its .stabstr: the second one's
// strings begin where the first one's header says the first one's end.
TEST(StabsLink, SecondStabSectionOfAnInput) {
  scratch_dir dir("stabs-two");
  const std::string stab = stab_bytes(1, 0, 1, 5) + stab_bytes(1, N_SO, 0, 0);
  const std::string stab1 = stab_bytes(1, 0, 1, 7) + stab_bytes(5, N_SO, 0, 0);
  const std::string strings = std::string("\0a.c\0", 5) + std::string("\0b.c\0x\0", 7);
  const std::string extra =
      "  - Name: .stab.1\n    Type: SHT_PROGBITS\n    AddressAlign: 4\n"
      "    EntSize: 12\n    Content: '" +
      hex_of(stab1) + "'\n";
  const std::string a = make_object(dir, "a.o", object_yaml(stab, strings, extra));
  const linked_stabs got = link_and_read(dir, {a});
  EXPECT_EQ(got.stabs, (std::vector<out_stab>{{1, 0, 2, 7}, {1, N_SO, 0, 0}, {5, N_SO, 0, 0}}));
  EXPECT_EQ(got.strings, std::string("\0a.c\0x\0", 7));
}

// Inputs that are not merged: their sections stay as they are, and no
// ".stabstr" is made.
TEST(StabsLink, MalformedOrDiscardedInputsPassUnmerged) {
  scratch_dir dir("stabs-pass");
  const stab_sections good = build_stabs(header_input("a.c", "x:t(0,1)", "main:F(0,1)", 0));
  const std::string rela =
      "  - Name: .rela.stabstr\n    Type: SHT_RELA\n    Link: .symtab\n    Info: .stabstr\n"
      "    Relocations:\n      - Offset: 0\n        Symbol: s\n        Type: R_PPC_ADDR32\n"
      "Symbols:\n  - Name: s\n    Section: .text\n";
  const struct {
    const char* name;
    std::string yaml;
    bool discard_output;
  } cases[] = {
      {"size not a multiple of 12", object_yaml(good.stab + "x", good.stabstr), false},
      {"empty .stabstr", object_yaml(good.stab, ""), false},
      {"empty .stab", object_yaml("", good.stabstr), false},
      {"relocated .stabstr", object_yaml(good.stab, good.stabstr, rela), false},
      {"discarded .stab", object_yaml(good.stab, good.stabstr), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make_object(dir, "in.o", c.yaml);
    elf_test::Opened in(path, &elf_test::amigaos_vec);
    ASSERT_TRUE(in.ok());
    obx_section* stab = obx_get_section_by_name(in.get(), ".stab");
    obx_section* stabstr = obx_get_section_by_name(in.get(), ".stabstr");
    ASSERT_NE(stab, nullptr);
    ASSERT_NE(stabstr, nullptr);
    if (c.discard_output) stab->output_section = obx_abs_section_ptr;
    const obx_size_type size = stab->size;
    const uint32_t flags = stabstr->flags;
    stab_link_state sinfo{};
    void* rec = nullptr;
    obx_size_type offset = 0;
    EXPECT_TRUE(_obx_link_section_stabs(in.get(), &sinfo, stab, stabstr, &rec, &offset));
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(sinfo.stabstr, nullptr);
    EXPECT_EQ(sinfo.strings, nullptr);
    EXPECT_EQ(stab->size, size);
    EXPECT_EQ(stabstr->flags, flags);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(_obx_stab_section_offset(stab, rec, 12), 12u);
    _obx_stab_link_state_free(&sinfo);
  }
}

// A string index at or past the end of the strings fails the input, also
// when an N_BINCL scan meets it before the walk does; the last byte is a
// string of its own.
TEST(StabsLink, InvalidStringIndexFailsTheInput) {
  const uint32_t size = 9;  // "\0a.c\0h.h\0"
  const struct {
    const char* name;
    std::vector<in_stab> entries;
    const char* where;  // null: accepted
  } cases[] = {
      {"at the end, inside a header",
       {{.str = "a.c", .type = 0},
        {.str = "h.h", .type = N_BINCL},
        {.str = "", .type = N_LSYM, .strx = size},
        {.str = "", .type = N_EINCL}},
       "(.stab+0x18)"},
      {"far past the end, inside a header",
       {{.str = "a.c", .type = 0},
        {.str = "h.h", .type = N_BINCL},
        {.str = "", .type = N_LSYM, .strx = 0xfffffff0u},
        {.str = "", .type = N_EINCL}},
       "(.stab+0x18)"},
      {"past the end, outside headers",
       {{.str = "a.c", .type = 0},
        {.str = "h.h", .type = N_SO},
        {.str = "", .type = N_LSYM, .strx = size + 3}},
       "(.stab+0x18)"},
      {"the last byte",
       {{.str = "a.c", .type = 0},
        {.str = "h.h", .type = N_BINCL},
        {.str = "", .type = N_LSYM, .strx = size - 1},
        {.str = "", .type = N_EINCL}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir("stabs-index");
    const std::string a = stabs_object(dir, "a.o", build_stabs(c.entries));
    LinkClient client(stabs_vec(), output_kind::executable);
    client.add_input(a);
    const bool ok = client.prepare(stabs_layout(), dir.path("out"));
    const auto& ev = client.events();
    if (c.where == nullptr) {
      EXPECT_TRUE(ok) << testing::PrintToString(ev);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    const std::vector<std::string> want = {
        "error_handler: " + a + c.where + ": Stabs entry has invalid string index.",
        "client: adding the symbols of " + a + " failed: Bad value"};
    EXPECT_EQ(ev, want);
  }
}

// The last string has no zero byte: it ends at the end of the section,
// in the header scan (whose file number runs to the end) and in the
// merged strings.
TEST(StabsLink, UnterminatedLastStringEndsAtTheSectionEnd) {
  scratch_dir dir("stabs-unterminated");
  const std::vector<in_stab> entries = {
      {.str = "a.c", .type = 0},
      {.str = "h.h", .type = N_BINCL},
      {.str = "x:t(12", .type = N_LSYM},
      {.str = "", .type = N_EINCL},
  };
  const stab_sections s = build_stabs(entries, false);
  ASSERT_NE(s.stabstr.back(), '\0');
  const std::string a = stabs_object(dir, "a.o", s);
  const linked_stabs got = link_and_read(dir, {a});
  const std::string strings("\0a.c\0h.h\0x:t(12\0", 16);
  EXPECT_EQ(got.stabs, (std::vector<out_stab>{{1, 0, 3, 16},
                                              {5, N_BINCL, 0, 120 + 58 + 116 + 40},
                                              {9, N_LSYM, 0, 0},
                                              {0, N_EINCL, 0, 0}}));
  EXPECT_EQ(got.strings, strings);
}

std::vector<std::string> assertions;
void capture_assertion(const char*, const char*, const char* file, int line) {
  assertions.push_back(std::string(file) + ":" + std::to_string(line));
}

// Strings that no longer fit the output .stabstr (the table grew after the
// layout) are reported and not written: the section keeps its zeros and
// the rest of the file stays readable.
TEST(StabsLink, StringsThatDoNotFitAreNotWritten) {
  scratch_dir dir("stabs-fit");
  const std::string a =
      stabs_object(dir, "a.o", build_stabs(header_input("a.c", "x:t(0,1)", "main:F(0,1)", 0x10)));
  LinkClient client(stabs_vec(), output_kind::executable);
  client.add_input(a);
  const std::string out = dir.path("out");
  assertions.clear();
  const obx_assert_handler_type old = obx_set_assert_handler(capture_assertion);
  const bool ok = client.partial(stabs_layout(), out, [](LinkClient& c) {
    elf_link_hash_table* htab = elf_hash_table(&c.info());
    if (!write_stabs(c, false)) return false;
    EXPECT_EQ(c.output_section(".stabstr")->size, 30u);
    EXPECT_EQ(_obx_stringtab_add(htab->stab_info.strings, "late", true, true), 30u);
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(_obx_write_stab_strings(c.output(), &htab->stab_info));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    // The link keeps its strings until the table goes.
    EXPECT_NE(htab->stab_info.strings, nullptr);
    return true;
  });
  obx_set_assert_handler(old);
  ASSERT_TRUE(ok) << testing::PrintToString(client.events());
  EXPECT_EQ(assertions.size(), 1u);
  EXPECT_EQ(dump_section(dir, out, ".stabstr"), std::string(30, '\0'));
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S " + out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(".shstrtab"), std::string::npos) << r.out;
  EXPECT_EQ(parse_stabs(dump_section(dir, out, ".stab")).size(), 7u);
}

// A discarded ".stabstr" has nothing to write.
TEST(StabsLink, DiscardedStringsAreNotWritten) {
  scratch_dir dir("stabs-no-strings");
  const std::string a =
      stabs_object(dir, "a.o", build_stabs(header_input("a.c", "x:t(0,1)", "main:F(0,1)", 0x10)));
  LinkClient client(stabs_vec(), output_kind::executable);
  client.add_input(a);
  link_client::layout t = stabs_layout();
  t.sections.pop_back();
  t.discard.push_back({.sections = {".stabstr"}});
  ASSERT_TRUE(client.partial(t, dir.path("out"), [](LinkClient& c) {
    elf_link_hash_table* htab = elf_hash_table(&c.info());
    EXPECT_TRUE(obx_is_abs_section(htab->stab_info.stabstr->output_section));
    return write_stabs(c);
  })) << testing::PrintToString(client.events());
}

}  // namespace
