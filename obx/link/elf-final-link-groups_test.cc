// The ELF final link with COMDAT groups and with the client's own
// relocation pieces, run by the test link client on the AmigaOS vector.
// A relocatable link of C++ objects that both instantiate the same inline
// functions and template data is checked against ld.lld -r linking the
// same inputs from the client's table: bytes, relocations, groups and
// symbols, and what a final link of either output makes of it. The
// relocation pieces go through a whole final link and are read back with
// llvm-readelf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/link/elf-final-link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/target.h"
#include "obx/link/final-link-test-support.h"
#include "tests/link-client/link-client.h"

namespace {

using final_link_testing::defined_symbols;
using final_link_testing::dump_section;
using final_link_testing::lld_link_inputs;
using final_link_testing::normalised_relocations;

using link_client::layout;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::output_section_spec;
using link_client::run_tool;
using link_client::section_rule;
using obx_testing::llvm_tool;
using obx_testing::read_file;
using obx_testing::scratch_dir;

// Inline functions, template functions and template data that two
// translation units both use: each unit gets a COMDAT copy of every one.
// inline_twice differs between the copies (the first unit inlines helper
// into it), so only the first input's copy may be kept.
constexpr char shared_header[] = R"(int helper(int);
__attribute__((noinline)) inline int inline_twice(int x) { return helper(x) * 2 + 1; }
template <typename T> __attribute__((noinline)) T scaled(T v) { return v * 3 - 1; }
template <int N> struct tick { static int value; };
template <int N> int tick<N>::value = 11 + N;
struct counter {
  __attribute__((noinline)) static int bump(int x) { return x + tick<0>::value; }
};
template <typename T> struct table { static T entries[3]; };
template <typename T> T table<T>::entries[3] = {1, 2, 3};
)";

constexpr char unit1_source[] = R"(#include "shared.h"
int u1_value = 4;
int helper(int x) { return x - u1_value; }
int (*u1_hook)(int) = inline_twice;
int first(int x) {
  return inline_twice(x) + scaled<int>(x) + counter::bump(x) + table<int>::entries[1];
}
)";

constexpr char unit2_source[] = R"(#include "shared.h"
extern int u1_value;
int* u2_pointer = &u1_value;
int* u2_entries = &table<int>::entries[2];
int second(int x) {
  return inline_twice(x) + scaled<int>(x) + scaled<short>(x) + counter::bump(x) + tick<1>::value;
}
)";

std::string clangxx_object(const scratch_dir& dir, const std::string& name,
                           const std::string& source) {
  const std::string cc = dir.file(name + ".cc", source);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("clang++") +
                          " --target=powerpc-unknown-linux-gnu -O1 -fno-pic -fno-addrsig"
                          " -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables"
                          " -I " + dir.dir() + " -c " + cc + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

std::string mc_object(const scratch_dir& dir, const std::string& name, const std::string& source) {
  const std::string s = dir.file(name + ".s", source);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("llvm-mc") +
                          " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

std::string events_text(const LinkClient& client) {
  std::string s;
  for (const std::string& e : client.events()) s += e + "\n";
  return s;
}

std::string readelf(const std::string& options, const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " " + options + " " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << options << " " << file;
  return r.out;
}

// The names of the sections that hold bytes, in header order.
std::vector<std::string> progbits_sections(const std::string& file) {
  std::vector<std::string> out;
  std::istringstream in(readelf("-S -W", file));
  for (std::string line; std::getline(in, line);) {
    const size_t close = line.find(']');
    if (line.find('[') == std::string::npos || close == std::string::npos) continue;
    std::istringstream words(line.substr(close + 1));
    std::string name, type;
    if (words >> name >> type && type == "PROGBITS") out.push_back(name);
  }
  return out;
}

// The names of the relocation sections that are group members (flag G).
std::set<std::string> grouped_relocation_sections(const std::string& file) {
  std::set<std::string> out;
  std::istringstream in(readelf("-S -W", file));
  for (std::string line; std::getline(in, line);) {
    const size_t close = line.find(']');
    if (line.find('[') == std::string::npos || close == std::string::npos) continue;
    std::istringstream words(line.substr(close + 1));
    std::string name, type, addr, off, size, es, flags;
    if (words >> name >> type >> addr >> off >> size >> es >> flags &&
        (type == "RELA" || type == "REL") && flags.find('G') != std::string::npos)
      out.insert(name);
  }
  return out;
}

// "signature: member member ..." per COMDAT group, members sorted (their
// order in a group means nothing).
std::multiset<std::string> groups_of(const std::string& file) {
  std::multiset<std::string> out;
  std::istringstream in(readelf("-g", file));
  std::string current;
  std::vector<std::string> members;
  auto flush = [&] {
    if (current.empty()) return;
    std::sort(members.begin(), members.end());
    std::string g = current + ":";
    for (const std::string& m : members) g += " " + m;
    out.insert(g);
    current.clear();
    members.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("COMDAT group section", 0) == 0) {
      flush();
      const size_t open = line.find("' [");
      const size_t close = line.find("] contains");
      current = line.substr(open + 3, close - open - 3);
      continue;
    }
    const size_t close = line.find(']');
    if (!current.empty() && line.find("   [") == 0 && close != std::string::npos &&
        line.find("Index") == std::string::npos) {
      std::istringstream words(line.substr(close + 1));
      std::string name;
      if (words >> name) members.push_back(name);
    }
  }
  flush();
  return out;
}

TEST(ElfFinalLinkGroups, RelocatableLinkKeepsEachGroupOnceLikeLld) {
  scratch_dir dir("final-link-groups");
  dir.file("shared.h", shared_header);
  const std::string u1 = clangxx_object(dir, "u1", unit1_source);
  const std::string u2 = clangxx_object(dir, "u2", unit2_source);
  // The fixture is what the test is about: both inputs hold groups, and
  // their first copies of inline_twice differ.
  EXPECT_EQ(groups_of(u1).size(), 5u) << readelf("-g", u1);
  EXPECT_EQ(groups_of(u2).size(), 7u) << readelf("-g", u2);

  // Every group member gets an output section of its own.
  section_rule text_members{"*", {".text.*"}};
  text_members.by_name = true;
  section_rule data_members{"*", {".data.*"}};
  data_members.by_name = true;
  layout table;
  table.sections = {
      output_section_spec{".text", std::nullopt, 0, {section_rule{"*", {".text"}}, text_members}},
      output_section_spec{".data", std::nullopt, 0, {section_rule{"*", {".data"}}, data_members}},
  };
  table.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::relocatable);
  client.add_input(u1);
  client.add_input(u2);
  const std::string ours = dir.path("ours.o");
  ASSERT_TRUE(client.link(table, ours)) << events_text(client);
  EXPECT_EQ(events_text(client).find("error"), std::string::npos) << events_text(client);

  const std::string script = dir.file("layout.ld", client.lld_script(table));
  const std::string theirs = dir.path("theirs.o");
  const auto r = run_tool(client.lld_command(script, theirs));
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::string> sections = progbits_sections(theirs);
  EXPECT_EQ(progbits_sections(ours), sections);
  for (const std::string& name : sections)
    EXPECT_EQ(dump_section(dir, ours, name, "ours"), dump_section(dir, theirs, name, "theirs"))
        << name;
  EXPECT_EQ(normalised_relocations(ours), normalised_relocations(theirs));
  EXPECT_EQ(defined_symbols(ours), defined_symbols(theirs));

  // Each group once, under its signature, its members in sections of
  // their own: the member's section and its relocations.
  const std::multiset<std::string> groups = groups_of(ours);
  EXPECT_EQ(groups, groups_of(theirs));
  EXPECT_EQ(groups, (std::multiset<std::string>{
                        "_Z12inline_twicei: .rela.text._Z12inline_twicei .text._Z12inline_twicei",
                        "_Z6scaledIiET_S0_: .text._Z6scaledIiET_S0_",
                        "_Z6scaledIsET_S0_: .text._Z6scaledIsET_S0_",
                        "_ZN7counter4bumpEi: .rela.text._ZN7counter4bumpEi "
                        ".text._ZN7counter4bumpEi",
                        "_ZN4tickILi0EE5valueE: .data._ZN4tickILi0EE5valueE",
                        "_ZN4tickILi1EE5valueE: .data._ZN4tickILi1EE5valueE",
                        "_ZN5tableIiE7entriesE: .data._ZN5tableIiE7entriesE",
                    }));
  // A member's relocations are in its group, and marked so: a link that
  // drops the group drops them too.
  EXPECT_EQ(grouped_relocation_sections(ours),
            (std::set<std::string>{".rela.text._Z12inline_twicei",
                                   ".rela.text._ZN7counter4bumpEi"}));
  EXPECT_EQ(grouped_relocation_sections(ours), grouped_relocation_sections(theirs));
  // The kept copy of inline_twice is the first input's.
  obx_section* first_copy =
      obx_get_section_by_name(client.input("u1.o"), ".text._Z12inline_twicei");
  obx_section* second_copy =
      obx_get_section_by_name(client.input("u2.o"), ".text._Z12inline_twicei");
  ASSERT_NE(first_copy, nullptr);
  ASSERT_NE(second_copy, nullptr);
  ASSERT_NE(first_copy->size, second_copy->size);
  EXPECT_EQ(dump_section(dir, ours, ".text._Z12inline_twicei", "kept").size(), first_copy->size);
  readelf("--all -W", ours);

  // Our output, linked by lld, gives the bytes of lld's direct link of
  // the inputs.
  const std::string final_script = dir.file(
      "final.ld",
      "SECTIONS {\n  .text 0x10000000 : { *(.text) *(.text.*) }\n"
      "  .data 0x10010000 : { *(.data) *(.data.*) }\n"
      "  /DISCARD/ : { *(.note.GNU-stack) *(.comment) }\n}\nENTRY(_Z5firsti)\n");
  const std::string relinked = lld_link_inputs(dir, final_script, {ours}, "relinked");
  const std::string direct = lld_link_inputs(dir, final_script, {u1, u2}, "direct");
  for (const char* name : {".text", ".data"})
    EXPECT_EQ(dump_section(dir, relinked, name, "relinked"),
              dump_section(dir, direct, name, "direct"))
        << name;
  EXPECT_EQ(defined_symbols(relinked), defined_symbols(direct));
}

// What the relocation parts of the output's .data hold when the local
// symbols are written and the global ones are not yet: the symbol index
// of each entry, and the output index of each named link symbol.
struct before_globals {
  bool called = false;
  // The output .text's address and its section symbol's index.
  obx_vma text_vma = 0;
  uint64_t text_symbol = 0;
  std::vector<uint64_t> indices;
  std::map<std::string, int64_t> output_indices;
};
before_globals& seen() {
  static before_globals s;
  return s;
}
constexpr const char* watched[] = {"target", "not_there", "maybe_there"};

bool look_before_globals(obx* output, obx_link_info* info, void*, elf_output_symbol_callback) {
  before_globals& s = seen();
  s.called = true;
  obx_section* data = obx_get_section_by_name(output, ".data");
  obx_section* text = obx_get_section_by_name(output, ".text");
  if (data == nullptr || text == nullptr) return false;
  s.text_vma = text->vma;
  s.text_symbol = static_cast<uint64_t>(text->target_index);
  const elf_reloc_header_record& rela = elf_section_info_of(data)->rela;
  if (rela.header == nullptr || rela.header->contents == nullptr) return false;
  const elf_class_info* cls = elf_backend_of(output)->class_info;
  for (uint32_t k = 0; k < rela.count; ++k) {
    elf_internal_reloc r{};
    cls->swap_reloca_in(output, rela.header->contents + uint64_t{k} * cls->rela_size, &r);
    s.indices.push_back(r.r_info >> 8);
  }
  for (const char* name : watched) {
    auto* h = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(info->hash, name, false, false, false));
    if (h != nullptr) s.output_indices[name] = h->output_index;
  }
  return true;
}

// The AmigaOS vector with a look at the relocations between the local
// and the global symbols.
const obx_target* watching_vector() {
  static const elf_backend_record bed = [] {
    elf_backend_record b =
        *static_cast<const elf_backend_record*>(obx_elf32_amigaos_vec.backend_data);
    b.output_arch_local_syms = look_before_globals;
    return b;
  }();
  static const obx_target vec = [] {
    obx_target v = obx_elf32_amigaos_vec;
    v.backend_data = &bed;
    return v;
  }();
  return &vec;
}

// "offset info type value name + addend" of each relocation of a section.
struct listed_reloc {
  uint64_t offset = 0;
  uint64_t symbol = 0;
  std::string type;
  std::string target;
};

std::vector<listed_reloc> relocations_of(const std::string& file, const std::string& section) {
  std::vector<listed_reloc> out;
  std::istringstream in(readelf("-r -W", file));
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Relocation section '", 0) == 0) {
      inside = line.find("'" + section + "'") != std::string::npos;
      continue;
    }
    std::istringstream words(line);
    listed_reloc r;
    std::string offset, info;
    if (!inside || !(words >> offset >> info >> r.type) || r.type.rfind("R_PPC", 0) != 0) continue;
    r.offset = std::stoull(offset, nullptr, 16);
    r.symbol = std::stoull(info, nullptr, 16) >> 8;
    for (std::string w; words >> w;) r.target += (r.target.empty() ? "" : " ") + w;
    out.push_back(r);
  }
  return out;
}

// The .symtab index of the first symbol of that name; -1 for none.
long symbol_index(const std::string& file, const std::string& name) {
  std::istringstream in(readelf("-s -W", file));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string num, value, size, type, bind, vis, ndx, sym;
    if (!(words >> num >> value >> size >> type >> bind >> vis >> ndx)) continue;
    std::getline(words >> std::ws, sym);
    if (!num.empty() && num.back() == ':' && sym == name)
      return std::stol(num.substr(0, num.size() - 1));
  }
  return -1;
}

// A symbol at 8 of the second input's .text, which goes at offset 0x10 of
// the output's .text at 0x1000: a piece naming it becomes a relocation
// against .text's section symbol, its addend grown by 0x1010. Pieces
// naming symbols that are not defined get index 0 until the symbols are
// written, then the symbol's own index. A section piece names the
// section's symbol throughout. Offsets are addresses in a final link.
TEST(ClientRelocationPieces, ThroughTheFinalLink) {
  scratch_dir dir("final-link-pieces");
  const std::string a = mc_object(dir, "a", ".text\n nop\n nop\n nop\n nop\n.data\n .space 16\n");
  const std::string b = mc_object(dir, "b",
                                  ".text\n nop\n nop\n.globl target\ntarget:\n nop\n blr\n"
                                  ".weak maybe_there\n.globl not_there\n");
  layout table;
  table.sections = {
      output_section_spec{".text", 0x1000, 0, {section_rule{"*", {".text"}}}},
      output_section_spec{".data", 0x2000, 0, {section_rule{"*", {".data"}}}},
  };
  table.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes", ".bss"}}};

  struct wanted_piece {
    obx_link_order_kind kind;
    const char* name;
    obx_signed_vma addend;
  };
  const std::vector<wanted_piece> wanted = {
      {obx_symbol_reloc_link_order, "target", 8 + 4},
      {obx_symbol_reloc_link_order, "not_there", 3},
      {obx_symbol_reloc_link_order, "maybe_there", 0},
      {obx_section_reloc_link_order, nullptr, 0x20},
  };
  std::deque<obx_link_order_reloc> relocs;
  LinkClient client(watching_vector(), output_kind::executable);
  client.add_input(a);
  client.add_input(b);
  obx_section* text_input = nullptr;
  client.before_final_link([&](LinkClient& c) {
    text_input = obx_get_section_by_name(c.input("b.o"), ".text");
    obx_section* text_output = c.output_section(".text");
    obx_section* data = c.output_section(".data");
    if (text_input == nullptr || text_output == nullptr || data == nullptr) return false;
    for (size_t k = 0; k < wanted.size(); ++k) {
      obx_link_order_reloc& r = relocs.emplace_back();
      r.code = OBX_RELOC_32;
      r.addend = wanted[k].addend;
      if (wanted[k].kind == obx_section_reloc_link_order)
        r.section = text_output;
      else
        r.name = wanted[k].name;
      obx_link_order* lo = obx_new_link_order(c.output(), data);
      if (lo == nullptr) return false;
      lo->kind = wanted[k].kind;
      lo->offset = 4 * k;
      lo->size = 4;
      lo->reloc = &r;
    }
    return true;
  });
  seen() = before_globals{};
  const std::string out = dir.path("out");
  ASSERT_TRUE(client.link(table, out)) << events_text(client);
  ASSERT_NE(text_input, nullptr);
  EXPECT_EQ(text_input->output_offset, 0x10u);

  // Before the global symbols: the defined one and the section name the
  // section symbol, the others nothing yet, marked to be written.
  ASSERT_TRUE(seen().called);
  EXPECT_EQ(seen().text_vma, 0x1000u);
  const uint64_t text_symbol = seen().text_symbol;
  EXPECT_NE(text_symbol, 0u);
  EXPECT_EQ(seen().indices, (std::vector<uint64_t>{text_symbol, 0, 0, text_symbol}));
  EXPECT_EQ(seen().output_indices["not_there"], -2);
  EXPECT_EQ(seen().output_indices["maybe_there"], -2);

  const std::vector<listed_reloc> rel = relocations_of(out, ".rela.data");
  ASSERT_EQ(rel.size(), 4u) << readelf("-r -W", out);
  const long not_there = symbol_index(out, "not_there");
  const long maybe_there = symbol_index(out, "maybe_there");
  EXPECT_GT(not_there, 0);
  EXPECT_GT(maybe_there, 0);
  EXPECT_EQ(symbol_index(out, ".text"), static_cast<long>(text_symbol));
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {text_symbol, "00001000 .text + 101c"},
      {static_cast<uint64_t>(not_there), "00000000 not_there + 3"},
      {static_cast<uint64_t>(maybe_there), "00000000 maybe_there + 0"},
      {text_symbol, "00001000 .text + 20"},
  };
  for (size_t k = 0; k < rel.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rel[k].offset, 0x2000u + 4 * k);
    EXPECT_EQ(rel[k].type, "R_PPC_ADDR32");
    EXPECT_EQ(rel[k].symbol, expected[k].first);
    EXPECT_EQ(rel[k].target, expected[k].second);
  }
  // The pieces wrote nothing into .data: RELA addends stay in the entries.
  EXPECT_EQ(link_client::readelf_section_hex(out, ".data"), std::string(32, '0'));
  readelf("--all -W", out);
}

}  // namespace
