// Static PowerPC executables linked end to end by the test link client on
// the real vectors, relocations applied, and set beside ld.lld linking the
// same clang objects from the client's table written as a linker script:
// calls, global data, string pointers into merged sections, commons, jump
// tables and merged constants, position-independent objects, both byte
// orders, C++ groups with exception tables, garbage collection, emitted
// relocations, .eh_frame with its header, complex relocation symbols (which
// lld does not know, so their words are worked out here), and references
// to discarded sections and group members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/link.h"
#include "obx/link/final-link-test-support.h"
#include "obx/powerpc/ppc-link-test-support.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using final_link_testing::defined_symbols;
using final_link_testing::dump_section;
using final_link_testing::entry_of;
using final_link_testing::expect_readelf_clean;
using final_link_testing::normalised_relocations;
using link_client::layout;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::output_section_spec;
using link_client::run_tool;
using link_client::section_rule;
using obx_testing::llvm_tool;
using obx_testing::scratch_dir;

// Calls between the files, loads and stores of globals, pointers to data,
// to a function and to strings (some of them tails of others), commons.
constexpr char main_source[] = R"(extern int helper(int);
extern int counter;
extern const char *greeting;
extern const char *pick(int);
int table[4] = {1, 2, 3, 4};
int *counter_pointer = &counter;
int (*helper_pointer)(int) = helper;
int common_a;
const char *names[] = {"hello world", "abc"};
int _start(int x) {
  return helper(x) + counter + table[x & 3] + greeting[0] + common_a + pick(x)[1];
}
)";

constexpr char helper_source[] = R"(int counter = 5;
int common_b;
const char *greeting = "world";
static int local_value = 9;
int *local_pointer = &local_value;
int helper(int x) {
  static int calls;
  ++calls;
  return x * counter + calls + common_b + greeting[1];
}
const int *const read_only_pointer = &counter;
const char *pick(int i) { return i ? "abc" : "hello world"; }
)";

// A jump table of code addresses, and floating constants in merged
// sections that both files share some of.
constexpr char dispatch_source[] = R"(extern int f0(int), f1(int), f2(int);
extern int f3(int), f4(int), f5(int);
int dispatch(int k, int x) {
  switch (k) {
    case 0: return f0(x);
    case 1: return f1(x) + 3;
    case 2: return f2(x) * 5;
    case 3: return f3(x) - 7;
    case 4: return f4(x) ^ 9;
    case 5: return f5(x) | 11;
    default: return x;
  }
}
double dscale(double d) { return d * 1.25 + 0.375; }
float halve(float f) { return f * 0.5f + 3.25f; }
)";

constexpr char constants_source[] = R"(int f0(int x) { return x; }
int f1(int x) { return x + 1; }
int f2(int x) { return x + 2; }
int f3(int x) { return x + 3; }
int f4(int x) { return x + 4; }
int f5(int x) { return x + 5; }
int dispatch(int, int);
float halve(float);
double dscale(double);
float quarter(float f) { return f * 0.25f + 3.25f; }
double dtwice(double d) { return d * 1.25 + 2.0; }
int _start(int k) {
  return dispatch(k, 3) + (int)(quarter((float)k) + dtwice(k)) + (int)halve(1.0f) +
         (int)dscale(k);
}
)";

// One section per function and per variable, some of them unused.
constexpr char gc_source[] = R"(int used_var = 1;
int unused_var = 2;
__attribute__((noinline)) int used_fn(int x) { return x + used_var; }
int unused_fn(int x) { return x * unused_var; }
int _start(int x) { return used_fn(x) + 1; }
)";

// An inline function with a throw, kept in a group; the destructor makes
// cleanups, the catch a handler and a type-info reference.
constexpr char inline_header[] = R"(struct Box { int v; explicit Box(int x) : v(x) {} ~Box(); };
__attribute__((noinline)) inline int twice(int x) {
  if (x < 0) throw x;
  return x + x;
}
)";

constexpr char cxx_first_source[] = R"(Box::~Box() { v = 0; }
int first(int x) { try { Box b(x); return twice(b.v); } catch (int e) { return e; } }
)";

constexpr char cxx_second_source[] = R"(int second(int x) { Box b(x); return twice(x) + b.v; }
extern int first(int);
extern "C" int _start(int x) { return first(x) + second(x); }
)";

// An inline function with a handler: its exception table is a member of
// its group, so the second copy's table goes with it.
constexpr char guarded_header[] = R"(int may_throw(int);
inline int guarded(int x) { try { return may_throw(x); } catch (int e) { return e + 1; } }
)";
constexpr char guarded_first_source[] = "int g1(int x) { return guarded(x) + 1; }\n";
constexpr char guarded_second_source[] = R"(int g2(int x) { return guarded(x) + 2; }
int g1(int);
int may_throw(int x) { if (x < 0) throw x; return x; }
extern "C" int _start(int x) { return g1(x) + g2(x); }
)";

// What the C++ objects need of a run-time library.
constexpr char cxx_runtime_source[] = R"(.text
.globl _Unwind_Resume, __cxa_allocate_exception, __cxa_begin_catch, __cxa_end_catch
.globl __cxa_throw, __gxx_personality_v0
_Unwind_Resume:
__cxa_allocate_exception:
__cxa_begin_catch:
__cxa_end_catch:
__cxa_throw:
__gxx_personality_v0:
 blr
.data
.globl _ZTIi
_ZTIi: .long 0, 0
)";

// A global object with a constructor and a destructor, and the run-time
// pieces it calls, in an archive: one member for each, and one nothing
// needs.
constexpr char constructed_source[] = R"(int made(int);
struct Counter { int n; Counter() : n(made(3)) {} ~Counter() { n = 0; } };
Counter global_counter;
int made(int x) { return x * 2; }
extern "C" int _start() { return global_counter.n; }
)";
constexpr char atexit_member[] = ".text\n.globl __cxa_atexit\n__cxa_atexit:\n li 3,0\n blr\n";
constexpr char dso_member[] = ".data\n.globl __dso_handle\n__dso_handle:\n .long __dso_handle\n";
constexpr char unused_member[] = ".text\n.globl never_called\nnever_called:\n b __cxa_atexit\n";

// Two copies of one group member whose sizes differ (one built at -O0, one
// at -O1), so the second copy's debugging references have no kept copy to
// go to.
constexpr char scaled_header[] =
    "__attribute__((noinline)) inline int scaled(int x) { return x * 7 + 3; }\n";
constexpr char debug_first_source[] = "int use1(int x) { return scaled(x) + 1; }\n";
constexpr char debug_second_source[] = R"(int use2(int x) { return scaled(x) + 2; }
int use1(int);
extern "C" int _start(int x) { return use1(x) + use2(x); }
)";

// Every relocation type a static executable applies directly that lld
// knows too: branches to another file and to an absolute symbol, the
// halves of an address, a pc-relative pair, words and a half-word, and
// references to an undefined weak symbol; a call to a weak definition
// that the other file's strong one takes over.
constexpr char plain_source[] = R"(.text
.weak overridden
overridden:
  blr
.globl _start
_start:
  bl far_fn
  bl overridden
  b far_fn
  ba abs_fn
  beq 0, far_fn
  bne 1, near_label
  lis 3, datum@ha
  addi 3, 3, datum@l
  lis 4, datum@h
  ori 4, 4, datum@l
  lwz 5, datum@l(4)
  addis 6, 3, datum+0x8000@ha
  bcl 20, 31, 1f
1: mflr 8
  addis 8, 8, datum-1b@ha
  addi 8, 8, datum-1b@l
  lis 9, weak_undef@ha
  addi 9, 9, weak_undef@l
near_label:
  blr
.section .rodata,"a",@progbits
  .long far_fn
  .long datum + 6
  .long datum - .
  .short 0x1234
  .long weak_undef
.weak weak_undef
)";

constexpr char plain_target_source[] = R"(.text
.globl far_fn, overridden
far_fn:
  blr
overridden:
  blr
.data
.globl datum
  .long 1, 2, 3
datum:
  .long 4
  .long _start
.globl abs_fn
.set abs_fn, 0x100
)";

constexpr char no_unwind[] = "-fno-unwind-tables -fno-asynchronous-unwind-tables";

constexpr obx_vma text_address = 0x10000000;
constexpr obx_vma data_address = 0x10010000;

layout static_layout() {
  section_rule eh{"*", {".eh_frame"}};
  eh.keep = true;
  section_rule init_array{"*", {".init_array", ".init_array.*"}};
  init_array.keep = true;
  section_rule debug{"*", {".debug_*"}};
  debug.by_name = true;
  layout t;
  t.sections = {
      output_section_spec{".text", text_address, 0x60000000, {{"*", {".text", ".text.*"}}}},
      output_section_spec{
          ".rodata",
          std::nullopt,
          0,
          {{"*", {".rodata", ".rodata.*", ".gcc_except_table", ".gcc_except_table.*"}}}},
      output_section_spec{".eh_frame_hdr", std::nullopt, 0, {{"*", {".eh_frame_hdr"}}}},
      output_section_spec{".eh_frame", std::nullopt, 0, {eh}},
      output_section_spec{".init_array", std::nullopt, 0, {init_array}},
      output_section_spec{".data", data_address, 0, {{"*", {".data", ".data.*"}}}},
      output_section_spec{".got2", std::nullopt, 0, {{"*", {".got2"}}}},
      output_section_spec{".sdata", std::nullopt, 0, {{"*", {".sdata", ".sdata.*"}}}},
      // The commons after every input's .bss, where lld puts them too.
      output_section_spec{".bss",
                          std::nullopt,
                          0,
                          {{"*", {".bss", ".bss.*", ".sbss", ".sbss.*"}}, {"*", {"COMMON"}}}},
      output_section_spec{".debug", std::nullopt, 0, {debug}},
  };
  t.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
  t.entry = "_start";
  return t;
}

std::string events_text(const LinkClient& client) {
  std::string s;
  for (const std::string& e : client.events()) s += e + "\n";
  return s;
}

// The two vectors whose static links are alike.
struct vector_case {
  const char* name;
  const obx_target* vec;
};
const vector_case vectors[] = {
    {"elf32-amigaos", &obx_elf32_amigaos_vec},
    {"elf32-powerpc", &obx_elf32_powerpc_vec},
};

std::string hex_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += digits[static_cast<uint8_t>(c) >> 4];
    out += digits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

// One static link by the client and one by ld.lld (-O2 shares string tails
// as the merge here does) of the same inputs and table.
struct static_link {
  scratch_dir dir{"ppc-static-link"};
  LinkClient client;
  std::string ours;
  std::string theirs;
  // lld's little-endian emulation, for inputs of that byte order.
  bool little_endian = false;

  explicit static_link(const obx_target* vec) : client(vec, output_kind::executable) {}

  std::string object(const std::string& name, const std::string& source,
                     const std::string& flags, bool cxx = false) {
    ppc_link_testing::compile_as_given(dir, name, source, flags, cxx);
    return dir.path(name + ".o");
  }
  std::string assembled(const std::string& name, const std::string& source) {
    ppc_link_testing::assemble(dir, name, source);
    return dir.path(name + ".o");
  }

  // Ours first, so that the script holds the sections the mapping made.
  bool link(const std::vector<std::string>& inputs, const layout& table = static_layout()) {
    for (const std::string& in : inputs) client.add_input(in);
    ours = dir.path("ours");
    if (!client.link(table, ours)) {
      ADD_FAILURE() << events_text(client);
      return false;
    }
    const std::string script = dir.file("layout.ld", client.lld_script(table));
    theirs = dir.path("theirs");
    std::string command = client.lld_command(script, theirs) + " -O2";
    const size_t emulation = command.find(" -m elf32ppc ");
    if (little_endian && emulation != std::string::npos)
      command.replace(emulation, 12, " -m elf32lppc");
    const auto r = run_tool(command);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }

  void expect_same_contents(const std::vector<std::string>& sections) {
    for (const std::string& name : sections) {
      const std::string mine = dump_section(dir, ours, name, "ours");
      EXPECT_FALSE(mine.empty()) << name;
      EXPECT_EQ(hex_of(mine), hex_of(dump_section(dir, theirs, name, "theirs")))
          << name;
    }
    EXPECT_EQ(defined_symbols(ours), defined_symbols(theirs));
    EXPECT_EQ(entry_of(ours), entry_of(theirs));
    expect_readelf_clean(ours);
  }
};

uint32_t be32(const std::string& bytes, size_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) {
    ADD_FAILURE() << "no word at " << at << " of " << bytes.size() << " bytes";
    return 0xdeadbeef;
  }
  return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

// An output section's address and size, from llvm-readelf.
struct section_place {
  uint64_t address = 0;
  uint64_t size = 0;
};
section_place place_of(const std::string& file, const std::string& name) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -W " + file);
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t close = line.find(']');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string n, type, addr, off, size;
    if (!(fields >> n >> type >> addr >> off >> size) || n != name) continue;
    return {std::stoull(addr, nullptr, 16), std::stoull(size, nullptr, 16)};
  }
  ADD_FAILURE() << "no " << name << " in " << file;
  return {};
}

// Every .data word that points into .rodata, by its offset, as the string
// it points at.
std::map<size_t, std::string> string_pointers(const scratch_dir& dir, const std::string& file,
                                              const std::string& tag) {
  const std::string data = dump_section(dir, file, ".data", tag);
  const std::string rodata = dump_section(dir, file, ".rodata", tag);
  const section_place ro = place_of(file, ".rodata");
  std::map<size_t, std::string> out;
  for (size_t k = 0; k + 4 <= data.size(); k += 4) {
    const uint32_t word = be32(data, k);
    if (word < ro.address || word >= ro.address + ro.size) continue;
    out[k] = std::string(rodata.c_str() + (word - ro.address));
  }
  return out;
}

// The relocations of the named output relocation sections, normalised.
std::multiset<std::string> relocations_in(const std::string& file,
                                          const std::set<std::string>& sections) {
  std::multiset<std::string> out;
  for (const std::string& r : normalised_relocations(file))
    if (sections.count(r.substr(0, r.find(' '))) != 0) out.insert(r);
  return out;
}

// The records of `llvm-dwarfdump --eh-frame`: each CIE and FDE as its kind,
// its pc range and its lines, an FDE with its CIE's lines, without the nops
// that pad them and the offsets that padding moves; no terminator.
std::vector<std::string> frame_records(const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-dwarfdump") + " --eh-frame " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << file;
  std::vector<std::string> out;
  std::map<std::string, size_t> cie_records;
  std::istringstream in(r.out.substr(std::min(r.out.size(), r.out.find(".eh_frame contents:"))));
  bool in_record = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string offset, length, id, kind;
    if (line.find("ZERO terminator") != std::string::npos) {
      in_record = false;
      continue;
    }
    if (line.size() > 8 && line[0] != ' ' && (words >> offset >> length >> id >> kind)) {
      in_record = kind == "CIE" || kind == "FDE";
      if (kind == "CIE") {
        cie_records[offset] = out.size();
        out.push_back("CIE");
      } else if (kind == "FDE") {
        std::string cie, pc;
        words >> cie >> pc;
        const auto known = cie_records.find(cie.substr(cie.find('=') + 1));
        out.push_back("FDE " + pc + " of " +
                      (known == cie_records.end() ? cie : "{" + out[known->second] + "}"));
      }
      continue;
    }
    const size_t start = line.find_first_not_of(' ');
    if (!in_record || start == std::string::npos) continue;
    const std::string text = line.substr(start);
    if (text == "DW_CFA_nop:" || text.rfind("Format:", 0) == 0) continue;
    out.back() += "\n  " + text;
  }
  return out;
}

// The search table of `llvm-readelf --unwind`.
struct eh_header {
  std::map<std::string, std::string> fields;
  std::vector<std::pair<uint64_t, uint64_t>> entries;  // initial location, FDE address
};
eh_header unwind_header(const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " --unwind " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  eh_header h;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".eh_frame section", 0) == 0) break;
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value) || key.back() != ':') continue;
    key.pop_back();
    if (key == "initial_location")
      h.entries.emplace_back(std::stoull(value, nullptr, 16), 0);
    else if (key == "address" && !h.entries.empty())
      h.entries.back().second = std::stoull(value, nullptr, 16);
    else
      h.fields[key] = value;
  }
  return h;
}

// The pc start of every FDE of the file, by its address.
std::map<uint64_t, uint64_t> fde_starts(const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-dwarfdump") + " --eh-frame " + file);
  const uint64_t base = place_of(file, ".eh_frame").address;
  std::map<uint64_t, uint64_t> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string offset, length, id, kind, cie, pc;
    if (!(words >> offset >> length >> id >> kind >> cie >> pc) || kind != "FDE") continue;
    const size_t eq = pc.find('=');
    out[base + std::stoull(offset, nullptr, 16)] = std::stoull(pc.substr(eq + 1), nullptr, 16);
  }
  return out;
}

// .eh_frame and .eh_frame_hdr of ours against lld's. lld writes each CIE
// with all its FDEs after it; ours keep the order of the inputs, so the
// records are compared as sets.
void expect_same_frames(const std::string& ours, const std::string& theirs, size_t fdes) {
  std::vector<std::string> mine = frame_records(ours);
  std::vector<std::string> lld = frame_records(theirs);
  std::sort(mine.begin(), mine.end());
  std::sort(lld.begin(), lld.end());
  EXPECT_EQ(mine, lld);
  EXPECT_EQ(static_cast<size_t>(std::count_if(mine.begin(), mine.end(),
                                              [](const std::string& r) {
                                                return r.rfind("FDE", 0) == 0;
                                              })),
            fdes);

  const eh_header h = unwind_header(ours);
  const eh_header lld_header = unwind_header(theirs);
  EXPECT_EQ(h.fields.at("version"), "1");
  EXPECT_EQ(h.fields.at("eh_frame_ptr_enc"), "0x1b");
  EXPECT_EQ(h.fields.at("fde_count_enc"), "0x3");
  EXPECT_EQ(h.fields.at("table_enc"), "0x3b");
  EXPECT_EQ(h.fields.at("fde_count"), std::to_string(fdes));
  EXPECT_EQ(h.fields.at("eh_frame_ptr"), "0x" + [&] {
    std::ostringstream s;
    s << std::hex << place_of(ours, ".eh_frame").address;
    return s.str();
  }());
  std::vector<uint64_t> locations, lld_locations;
  for (const auto& e : h.entries) locations.push_back(e.first);
  for (const auto& e : lld_header.entries) lld_locations.push_back(e.first);
  EXPECT_TRUE(std::is_sorted(locations.begin(), locations.end()));
  EXPECT_EQ(locations, lld_locations);
  // Each entry names the FDE of its own location.
  const std::map<uint64_t, uint64_t> starts = fde_starts(ours);
  for (const auto& [location, fde] : h.entries) {
    const auto it = starts.find(fde);
    ASSERT_NE(it, starts.end()) << std::hex << fde;
    EXPECT_EQ(it->second, location) << std::hex << fde;
  }
}

// The relocations of the named output relocation section: (offset, type,
// the rest of the line).
struct listed_reloc {
  uint64_t offset;
  std::string type;
  std::string rest;
};
std::vector<listed_reloc> listed(const std::string& file, const std::string& section) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -r -W " + file);
  std::vector<listed_reloc> out;
  std::istringstream in(r.out);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Relocation section '") != std::string::npos) {
      inside = line.find("'" + section + "'") != std::string::npos;
      continue;
    }
    std::istringstream words(line);
    std::string offset, info, type;
    if (!inside || !(words >> offset >> info >> type) || type.rfind("R_PPC", 0) != 0) continue;
    std::string rest;
    std::getline(words >> std::ws, rest);
    out.push_back({std::stoull(offset, nullptr, 16), type, rest});
  }
  return out;
}

// Our emitted .rela.eh_frame follows the edited section: each pc-relative
// entry sits on an FDE's initial location and names the FDE's function.
// (lld's is left out: it keeps entries of removed FDEs in place.)
void expect_frame_relocations_follow(const std::string& file, size_t fdes) {
  const std::map<uint64_t, uint64_t> starts = fde_starts(file);
  size_t pc_relative = 0;
  for (const listed_reloc& r : listed(file, ".rela.eh_frame")) {
    if (r.type != "R_PPC_REL32") continue;
    ++pc_relative;
    std::istringstream words(r.rest);
    std::string value, name, plus, addend;
    ASSERT_TRUE(words >> value >> name >> plus >> addend) << r.rest;
    const uint64_t target = std::stoull(value, nullptr, 16) + std::stoull(addend, nullptr, 16);
    const auto fde = starts.find(r.offset - 8);
    ASSERT_NE(fde, starts.end()) << std::hex << r.offset;
    EXPECT_EQ(fde->second, target) << std::hex << r.offset;
  }
  EXPECT_EQ(pc_relative, fdes);
}

std::string cxx_source(const char* header, const char* body) {
  return std::string(header) + body;
}

TEST(StaticLink, CallsGlobalsStringsAndCommonsMatchLld) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    static_link l(v.vec);
    const std::string flags = std::string("-O1 -fno-pic -fcommon ") + no_unwind;
    const std::string a = l.object("a", main_source, flags);
    const std::string b = l.object("b", helper_source, flags);
    if (!l.link({a, b})) continue;
    l.expect_same_contents({".text", ".data", ".rodata"});

    // The commons are where lld put them.
    const auto symbols = defined_symbols(l.ours);
    EXPECT_EQ(symbols.count("common_a"), 1u);
    EXPECT_EQ(symbols.count("common_b"), 1u);

    // Every pointer into the merged strings names the string lld's does.
    const auto mine = string_pointers(l.dir, l.ours, "ours-strings");
    EXPECT_EQ(mine, string_pointers(l.dir, l.theirs, "theirs-strings"));
    std::vector<std::string> strings;
    for (const auto& [offset, s] : mine) strings.push_back(s);
    std::sort(strings.begin(), strings.end());
    EXPECT_EQ(strings, (std::vector<std::string>{"abc", "hello world", "world"}));
    // "world" is the tail of "hello world": one copy of each is left.
    EXPECT_EQ(place_of(l.ours, ".rodata").size, 16u);
  }
}

// Strings named by local symbols of their own, in merged sections
// (llvm-mc keeps the named symbol where a reference has an addend, and
// uses the section's symbol otherwise): the second file's strings are all
// tails of the first file's, so its section keeps nothing and each
// reference must follow its string into the first file's.
TEST(StaticLink, NamedStringsInMergedSectionsMatchLld) {
  static_link l(&obx_elf32_amigaos_vec);
  l.client.info().emit_relocations = 1;
  const std::string a = l.assembled("sa", R"(.section .rodata.str1.1,"aMS",@progbits,1
greeting:
  .asciz "hello world"
other:
  .asciz "abc"
.text
.globl _start
_start:
  lis 3, greeting@ha
  addi 3, 3, greeting@l
  blr
.data
  .long greeting, other + 1
)");
  const std::string b = l.assembled("sb", R"(.section .rodata.str1.1,"aMS",@progbits,1
tail:
  .asciz "world"
short_tail:
  .asciz "bc"
.text
.globl second
second:
  lis 4, tail@ha
  addi 4, 4, tail@l
  lis 5, short_tail+1@ha
  addi 5, 5, short_tail+1@l
  blr
.data
  .long tail, short_tail, tail + 2
)");
  ASSERT_TRUE(l.link({a, b}));
  l.expect_same_contents({".text", ".data", ".rodata"});
  const auto mine = string_pointers(l.dir, l.ours, "ours-strings");
  std::vector<std::string> strings;
  for (const auto& [offset, text] : mine) strings.push_back(text);
  EXPECT_EQ(strings, (std::vector<std::string>{"hello world", "bc", "world", "bc", "rld"}));
  EXPECT_EQ(place_of(l.ours, ".rodata").size, 16u);
  const std::set<std::string> kept = {".rela.text", ".rela.data"};
  EXPECT_EQ(relocations_in(l.ours, kept), relocations_in(l.theirs, kept));
}

TEST(StaticLink, PlainRelocationTypesMatchLld) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    static_link l(v.vec);
    l.client.info().emit_relocations = 1;
    const std::string m1 = l.assembled("m1", plain_source);
    const std::string m2 = l.assembled("m2", plain_target_source);
    if (!l.link({m1, m2})) continue;
    l.expect_same_contents({".text", ".data", ".rodata"});
    const std::set<std::string> kept = {".rela.text", ".rela.data", ".rela.rodata"};
    const auto relocations = relocations_in(l.ours, kept);
    EXPECT_EQ(relocations, relocations_in(l.theirs, kept));
    EXPECT_EQ(relocations.size(), 20u);
    // The words that need no reading of lld: ha/lo of datum, the branch to
    // the absolute symbol, the pc-relative word, the weak references.
    const std::string text = dump_section(l.dir, l.ours, ".text", "plain");
    const std::string rodata = dump_section(l.dir, l.ours, ".rodata", "plain");
    EXPECT_EQ(be32(text, 0x10), 0x48000102u);
    EXPECT_EQ(be32(text, 0x1c), 0x3c601001u);
    EXPECT_EQ(be32(text, 0x20), 0x3863000cu);
    EXPECT_EQ(be32(text, 0x44), 0x3d200000u);
    EXPECT_EQ(be32(text, 0x48), 0x39290000u);
    // The strong definition, in m2.o after far_fn, takes the call.
    const auto symbols = defined_symbols(l.ours);
    ASSERT_EQ(symbols.count("overridden"), 1u);
    const uint64_t overridden = std::stoull(symbols.at("overridden").substr(0, 8), nullptr, 16);
    EXPECT_GT(overridden, text_address + 0x48);
    EXPECT_EQ(be32(text, 8), 0x48000001u | static_cast<uint32_t>(overridden - (text_address + 8)));
    const uint64_t rodata_address = place_of(l.ours, ".rodata").address;
    EXPECT_EQ(be32(rodata, 8), static_cast<uint32_t>(data_address + 12 - (rodata_address + 8)));
    EXPECT_EQ(be32(rodata, 14), 0u);
  }
}

// The same on little-endian PowerPC, where each field lies the other way
// round in its word.
TEST(StaticLink, PlainRelocationTypesLittleEndianMatchLld) {
  static_link l(&obx_elf32_powerpcle_vec);
  l.little_endian = true;
  l.client.info().emit_relocations = 1;
  std::vector<std::string> objects;
  for (const auto& [name, source] : {std::pair{"m1", plain_source}, {"m2", plain_target_source}}) {
    const std::string s = l.dir.file(std::string(name) + ".s", source);
    objects.push_back(l.dir.path(std::string(name) + ".o"));
    const auto r = run_tool(llvm_tool("llvm-mc") +
                            " -triple=powerpcle-unknown-linux-gnu -filetype=obj " + s + " -o " +
                            objects.back());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ASSERT_TRUE(l.link(objects));
  l.expect_same_contents({".text", ".data", ".rodata"});
  const std::set<std::string> kept = {".rela.text", ".rela.data", ".rela.rodata"};
  const auto relocations = relocations_in(l.ours, kept);
  EXPECT_EQ(relocations, relocations_in(l.theirs, kept));
  EXPECT_EQ(relocations.size(), 20u);
  // lis 3,datum@ha with its immediate in the word's first two bytes.
  const std::string text = dump_section(l.dir, l.ours, ".text", "plain");
  ASSERT_GE(text.size(), 0x20u);
  EXPECT_EQ(hex_of(text.substr(0x1c, 4)), "0110603c");
}

// The merged constants lie in another order than lld's (its hashing
// decides it), so a reference is compared by the constant it names: each
// emitted half against .rodata as (place, type, the word there), and
// .text with those halves taken out. The halves themselves are checked
// against the emitted relocations.
struct constant_references {
  std::multiset<std::string> references;
  std::string text;
};
constant_references constants_named(const scratch_dir& dir, const std::string& file,
                                    const std::string& tag) {
  constant_references c;
  c.text = dump_section(dir, file, ".text", tag);
  const std::string rodata = dump_section(dir, file, ".rodata", tag);
  const uint64_t text_at = place_of(file, ".text").address;
  const uint64_t rodata_at = place_of(file, ".rodata").address;
  for (const listed_reloc& r : listed(file, ".rela.text")) {
    // "value   .rodata + addend"
    const size_t name = r.rest.find(" .rodata + ");
    if (name == std::string::npos) continue;
    const uint64_t addend = std::stoull(r.rest.substr(name + 11), nullptr, 16);
    const uint64_t value = rodata_at + addend;
    const uint64_t at = r.offset - text_at;
    if (at + 2 > c.text.size()) {
      ADD_FAILURE() << std::hex << r.offset;
      continue;
    }
    const uint32_t half = be32(c.text.substr(at, 2) + std::string(2, '\0'), 0) >> 16;
    if (r.type == "R_PPC_ADDR16_HA")
      EXPECT_EQ(half, ((value + 0x8000) >> 16) & 0xffff) << std::hex << r.offset;
    else
      EXPECT_EQ(half, value & 0xffff) << std::hex << r.offset;
    c.text[at] = c.text[at + 1] = 0;
    std::ostringstream s;
    s << std::hex << r.offset << " " << r.type << " " << be32(rodata, addend);
    c.references.insert(s.str());
  }
  return c;
}

TEST(StaticLink, JumpTablesAndMergedConstantsMatchLld) {
  static_link l(&obx_elf32_amigaos_vec);
  l.client.info().emit_relocations = 1;
  const std::string flags = std::string("-O1 -fno-pic ") + no_unwind;
  const std::string e = l.object("e", dispatch_source, flags);
  const std::string f = l.object("f", constants_source, flags);
  ASSERT_TRUE(l.link({e, f}));
  EXPECT_EQ(defined_symbols(l.ours), defined_symbols(l.theirs));
  expect_readelf_clean(l.ours);

  const constant_references mine = constants_named(l.dir, l.ours, "ours");
  const constant_references theirs = constants_named(l.dir, l.theirs, "theirs");
  EXPECT_EQ(mine.references, theirs.references);
  EXPECT_GE(mine.references.size(), 20u);
  EXPECT_EQ(hex_of(mine.text), hex_of(theirs.text));
  // The same constants, each once, after the same jump table.
  const std::string rodata = dump_section(l.dir, l.ours, ".rodata", "ours");
  const std::string lld_rodata = dump_section(l.dir, l.theirs, ".rodata", "theirs");
  ASSERT_EQ(rodata.size(), lld_rodata.size());
  EXPECT_EQ(hex_of(rodata.substr(0, 24)), hex_of(lld_rodata.substr(0, 24)));
  std::multiset<uint32_t> words, lld_words;
  for (size_t k = 24; k + 4 <= rodata.size(); k += 4) {
    words.insert(be32(rodata, k));
    lld_words.insert(be32(lld_rodata, k));
  }
  EXPECT_EQ(words, lld_words);
  EXPECT_EQ(std::set<uint32_t>(words.begin(), words.end()).size(), words.size());
  const std::set<std::string> jump_table = {".rela.rodata"};
  EXPECT_EQ(relocations_in(l.ours, jump_table), relocations_in(l.theirs, jump_table));
}

// Position-independent objects in a static executable: each function finds
// its .got2 words pc-relatively, calls go through R_PPC_PLTREL24 to
// functions the executable defines, and the .got2 words are addresses.
TEST(StaticLink, PositionIndependentObjectsMatchLld) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    static_link l(v.vec);
    l.client.info().emit_relocations = 1;
    const std::string flags = std::string("-O1 -fPIC -fcommon ") + no_unwind;
    const std::string a = l.object("a", main_source, flags);
    const std::string b = l.object("b", helper_source, flags);
    if (!l.link({a, b})) continue;
    l.expect_same_contents({".text", ".data", ".rodata", ".got2"});
    const std::set<std::string> kept = {".rela.text", ".rela.data", ".rela.got2"};
    const auto relocations = relocations_in(l.ours, kept);
    EXPECT_EQ(relocations, relocations_in(l.theirs, kept));
    EXPECT_EQ(std::count_if(relocations.begin(), relocations.end(),
                            [](const std::string& r) {
                              return r.find(" R_PPC_PLTREL24 ") != std::string::npos;
                            }),
              2);
  }
}

TEST(StaticLink, ConstructorsAndAnArchiveMatchLld) {
  static_link l(&obx_elf32_amigaos_vec);
  l.client.info().emit_relocations = 1;
  const std::string k = l.object(
      "k", constructed_source,
      std::string("-O1 -fno-pic -fno-exceptions ") + no_unwind, true);
  std::string members;
  for (const auto& [name, source] :
       {std::pair{"atexit", atexit_member}, {"dso", dso_member}, {"unused", unused_member}})
    members += " " + l.assembled(name, source);
  const std::string archive = l.dir.path("librt.a");
  const auto ar = run_tool(llvm_tool("llvm-ar") + " rcD " + archive + members);
  ASSERT_EQ(ar.status, 0) << ar.err;
  ASSERT_TRUE(l.link({k, archive}));
  for (const char* name : {".text", ".data", ".init_array"})
    EXPECT_EQ(hex_of(dump_section(l.dir, l.ours, name, "ours")),
              hex_of(dump_section(l.dir, l.theirs, name, "theirs")))
        << name;
  expect_readelf_clean(l.ours);
  // The C++ reference makes __dso_handle hidden: local in both outputs.
  const auto symbols = defined_symbols(l.ours);
  ASSERT_EQ(symbols.count("__dso_handle"), 1u);
  EXPECT_EQ(symbols.at("__dso_handle").substr(9), "d");
  EXPECT_EQ(symbols, defined_symbols(l.theirs));
  EXPECT_EQ(symbols.count("__cxa_atexit"), 1u);
  EXPECT_EQ(symbols.count("never_called"), 0u);
  const std::set<std::string> kept = {".rela.text", ".rela.data", ".rela.init_array"};
  const auto relocations = relocations_in(l.ours, kept);
  EXPECT_EQ(relocations, relocations_in(l.theirs, kept));
  EXPECT_EQ(std::count_if(relocations.begin(), relocations.end(),
                          [](const std::string& r) {
                            return r.rfind(".rela.init_array ", 0) == 0;
                          }),
            1);
}

TEST(StaticLink, EmittedRelocationsMatchLld) {
  static_link l(&obx_elf32_amigaos_vec);
  l.client.info().emit_relocations = 1;
  const std::string flags = std::string("-O1 -fno-pic -fcommon ") + no_unwind;
  const std::string a = l.object("a", main_source, flags);
  const std::string b = l.object("b", helper_source, flags);
  ASSERT_TRUE(l.link({a, b}));
  l.expect_same_contents({".text", ".data", ".rodata"});
  const std::set<std::string> kept = {".rela.text", ".rela.data"};
  const auto mine = relocations_in(l.ours, kept);
  EXPECT_EQ(mine, relocations_in(l.theirs, kept));
  EXPECT_FALSE(mine.empty());
}

TEST(StaticLink, EhFrameAndHeaderMatchLld) {
  static_link l(&obx_elf32_amigaos_vec);
  l.client.info().build_eh_frame_hdr = 1;
  const std::string flags = "-O1 -fno-pic -fcommon -funwind-tables";
  const std::string a = l.object("a", main_source, flags);
  const std::string b = l.object("b", helper_source, flags);
  ASSERT_TRUE(l.link({a, b}));
  l.expect_same_contents({".text", ".data", ".rodata"});
  // _start, helper and pick.
  expect_same_frames(l.ours, l.theirs, 3);
}

TEST(StaticLink, GroupsWithExceptionTablesMatchLld) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    static_link l(v.vec);
    l.client.info().build_eh_frame_hdr = 1;
    l.client.info().emit_relocations = 1;
    const std::string flags = "-O1 -fno-pic -fexceptions -funwind-tables";
    const std::string c1 =
        l.object("c1", cxx_source(inline_header, cxx_first_source), flags, true);
    const std::string c2 =
        l.object("c2", cxx_source(inline_header, cxx_second_source), flags, true);
    const std::string rt = l.assembled("rt", cxx_runtime_source);
    if (!l.link({c1, c2, rt})) continue;
    l.expect_same_contents({".text", ".data", ".rodata"});
    // The catch's type-information word in the exception table too.
    const std::set<std::string> kept = {".rela.text", ".rela.data", ".rela.rodata"};
    const auto relocations = relocations_in(l.ours, kept);
    EXPECT_EQ(relocations, relocations_in(l.theirs, kept));
    EXPECT_EQ(std::count_if(relocations.begin(), relocations.end(),
                            [](const std::string& r) { return r.rfind(".rela.rodata", 0) == 0; }),
              1);
    // The destructor, first, twice (the kept copy), second and _start; the
    // second copy of twice took its FDE with it.
    expect_same_frames(l.ours, l.theirs, 5);
    expect_frame_relocations_follow(l.ours, 5);
  }
}

TEST(StaticLink, GroupedExceptionTablesMatchLld) {
  static_link l(&obx_elf32_amigaos_vec);
  l.client.info().build_eh_frame_hdr = 1;
  l.client.info().emit_relocations = 1;
  const std::string flags = "-O1 -fno-pic -fexceptions -funwind-tables -fno-inline-functions";
  const std::string g1 =
      l.object("g1", cxx_source(guarded_header, guarded_first_source), flags, true);
  const std::string g2 =
      l.object("g2", cxx_source(guarded_header, guarded_second_source), flags, true);
  const std::string rt = l.assembled("rt", cxx_runtime_source);
  ASSERT_TRUE(l.link({g1, g2, rt}));
  l.expect_same_contents({".text", ".data", ".rodata"});
  const std::set<std::string> kept = {".rela.text", ".rela.data", ".rela.rodata"};
  EXPECT_EQ(relocations_in(l.ours, kept), relocations_in(l.theirs, kept));
  // g1, guarded (the kept copy), g2, may_throw and _start.
  expect_same_frames(l.ours, l.theirs, 5);
  expect_frame_relocations_follow(l.ours, 5);
}

TEST(StaticLink, GarbageCollectedMatchesLld) {
  static_link l(&obx_elf32_amigaos_vec);
  l.client.info().gc_sections_on = 1;
  l.client.info().build_eh_frame_hdr = 1;
  l.client.info().emit_relocations = 1;
  const std::string g =
      l.object("g", gc_source, "-O1 -fno-pic -ffunction-sections -fdata-sections -funwind-tables");
  ASSERT_TRUE(l.link({g}));
  l.expect_same_contents({".text", ".data"});
  const auto symbols = defined_symbols(l.ours);
  EXPECT_EQ(symbols.count("unused_fn"), 0u);
  EXPECT_EQ(symbols.count("unused_var"), 0u);
  EXPECT_EQ(symbols.count("used_fn"), 1u);
  const std::set<std::string> kept = {".rela.text", ".rela.data"};
  EXPECT_EQ(relocations_in(l.ours, kept), relocations_in(l.theirs, kept));
  expect_same_frames(l.ours, l.theirs, 2);
  expect_frame_relocations_follow(l.ours, 2);
}

// Local complex relocation symbols: each relocation gets the value of its
// symbol's expression, worked out from the addresses of the layout.
constexpr char complex_yaml[] = R"(--- !ELF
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
    Content: "3c60000038630000386000004e800020"
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Content: "1111111122222222333333334444444455555555"
  - Name: .rela.text
    Type: SHT_RELA
    Info: .text
    Relocations:
      - Offset: 2
        Symbol: '+S5:.data:#8000'
        Type: R_PPC_ADDR16_HA
      - Offset: 6
        Symbol: '+S5:.data:#8000'
        Type: R_PPC_ADDR16_LO
      - Offset: 10
        Symbol: '-s3:end:s5:start'
        Type: R_PPC_ADDR16
  - Name: .rela.data
    Type: SHT_RELA
    Info: .data
    Relocations:
      - Offset: 0
        Symbol: '+s5:start:#10'
        Type: R_PPC_ADDR32
        Addend: 4
      - Offset: 4
        Symbol: '-.:S5:.text'
        Type: R_PPC_ADDR32
      - Offset: 8
        Symbol: '>>0-#10:#2'
        Type: R_PPC_ADDR32
      - Offset: 12
        Symbol: 'S9:.text.end'
        Type: R_PPC_ADDR32
      - Offset: 16
        Symbol: '+s3:end:#4'
        Type: R_PPC_ADDR32
Symbols:
  - Name: start
    Section: .text
  - Name: end
    Section: .text
    Value: 0xc
  - Name: '+S5:.data:#8000'
    Type: 8
    Index: SHN_ABS
  - Name: '-s3:end:s5:start'
    Type: 9
    Index: SHN_ABS
  - Name: '+s5:start:#10'
    Type: 8
    Index: SHN_ABS
  - Name: '-.:S5:.text'
    Type: 8
    Index: SHN_ABS
  - Name: '>>0-#10:#2'
    Type: 9
    Index: SHN_ABS
  - Name: 'S9:.text.end'
    Type: 8
    Index: SHN_ABS
  - Name: _start
    Section: .text
    Binding: STB_GLOBAL
  - Name: '+s3:end:#4'
    Type: 8
    Index: SHN_ABS
    Binding: STB_GLOBAL
)";

TEST(StaticLink, ComplexRelocationsTakeTheirExpressionsValues) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    scratch_dir dir("ppc-static-relc");
    ppc_link_testing::yaml_object(dir, "relc", complex_yaml);
    LinkClient client(v.vec, output_kind::executable);
    client.add_input(dir.path("relc.o"));
    const std::string out = dir.path("out");
    ASSERT_TRUE(client.link(static_layout(), out)) << events_text(client);
    expect_readelf_clean(out);
    const std::string text = dump_section(dir, out, ".text", "ours");
    const std::string data = dump_section(dir, out, ".data", "ours");
    // .data + 0x8000 is 0x10018000: the high-adjusted half 0x1002 and the
    // low half -0x8000; end - start is 12, signed.
    EXPECT_EQ(be32(text, 0), 0x3c601002u);
    EXPECT_EQ(be32(text, 4), 0x38638000u);
    EXPECT_EQ(be32(text, 8), 0x3860000cu);
    EXPECT_EQ(be32(text, 12), 0x4e800020u);
    // start + 16, plus the addend 4; the place's distance from .text; -16
    // shifted arithmetically; the end of .text; a global symbol's
    // expression, end + 4.
    EXPECT_EQ(be32(data, 0), text_address + 0x14);
    EXPECT_EQ(be32(data, 4), data_address + 4 - text_address);
    EXPECT_EQ(be32(data, 8), 0xfffffffcu);
    EXPECT_EQ(be32(data, 12), text_address + 0x10);
    EXPECT_EQ(be32(data, 16), text_address + 0x10);
  }
}

// How many subprograms of _Z6scaledi start at the address (8 hex digits).
size_t low_pc_count(const std::string& file, const std::string& address) {
  const auto r = run_tool(llvm_tool("llvm-dwarfdump") + " --debug-info " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  size_t n = 0;
  bool subprogram = false;
  bool scaled = false;
  std::string low_pc;
  auto finish = [&] {
    if (subprogram && scaled && low_pc == address) ++n;
  };
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.find("DW_TAG_") != std::string::npos || line.find(" NULL") != std::string::npos) {
      finish();
      subprogram = line.find("DW_TAG_subprogram") != std::string::npos;
      scaled = false;
      low_pc.clear();
    } else if (line.find("DW_AT_low_pc\t(0x") != std::string::npos) {
      low_pc = line.substr(line.find("(0x") + 3, 8);
    } else if (line.find("DW_AT_linkage_name\t(\"_Z6scaledi\")") != std::string::npos) {
      scaled = true;
    }
  }
  finish();
  return n;
}

// A final link clears the field of a reference to the discarded copy and
// makes its relocation a null one in place; lld makes the same places null.
// A cleared .debug_ranges field keeps bit 0, so that the pair does not read
// as the end of its list (lld writes 1 there too, and in .debug_loc).
TEST(StaticLink, ReferencesToADiscardedCopyAreCleared) {
  static_link l(&obx_elf32_amigaos_vec);
  l.client.info().emit_relocations = 1;
  const std::string d1 = l.object("d1", cxx_source(scaled_header, debug_first_source),
                                  "-O0 -gdwarf-4 -fno-pic", true);
  const std::string d2 = l.object("d2", cxx_source(scaled_header, debug_second_source),
                                  "-O1 -gdwarf-4 -fno-pic", true);
  ASSERT_TRUE(l.link({d1, d2}));
  l.expect_same_contents({".text"});
  size_t nulls = 0;
  for (const char* section : {".debug_info", ".debug_line", ".debug_ranges", ".debug_loc"}) {
    SCOPED_TRACE(section);
    const std::vector<listed_reloc> mine = listed(l.ours, std::string(".rela") + section);
    const std::vector<listed_reloc> theirs = listed(l.theirs, std::string(".rela") + section);
    // Nothing is deleted in a final link.
    EXPECT_EQ(mine.size(), theirs.size());
    std::vector<uint64_t> my_nulls, their_nulls;
    for (const listed_reloc& r : mine)
      if (r.type == "R_PPC_NONE") {
        my_nulls.push_back(r.offset);
        EXPECT_EQ(r.rest, "0") << r.offset;
      }
    for (const listed_reloc& r : theirs)
      if (r.type == "R_PPC_NONE") their_nulls.push_back(r.offset);
    EXPECT_EQ(my_nulls, their_nulls);
    const std::string bytes = dump_section(l.dir, l.ours, section, "ours-debug");
    const uint32_t cleared = std::string(section) == ".debug_ranges" ? 1 : 0;
    for (uint64_t at : my_nulls) EXPECT_EQ(be32(bytes, at), cleared) << std::hex << at;
    nulls += my_nulls.size();
  }
  EXPECT_GT(nulls, 0u);

  // The kept copy's subprogram keeps its address; the discarded one's is 0.
  const auto symbols = defined_symbols(l.ours);
  ASSERT_EQ(symbols.count("_Z6scaledi"), 1u);
  const std::string scaled = symbols.at("_Z6scaledi").substr(0, 8);
  EXPECT_EQ(low_pc_count(l.ours, scaled), 1u);
  EXPECT_EQ(low_pc_count(l.ours, "00000000"), 1u);
}

// A reference to a symbol of a section the table discards: the library
// names it and the link fails; the field is cleared and its relocation made
// null in place all the same. lld links it without a word, keeps the
// relocation's type without a symbol and writes the addend alone, by its
// own rule.
TEST(StaticLink, ReferenceIntoADiscardedSectionFails) {
  scratch_dir dir("ppc-static-gone");
  ppc_link_testing::assemble(dir, "gone", R"(.text
.globl _start
_start:
  blr
.section .gone,"a",@progbits
.globl gone_sym
gone_sym:
  .long 7
.data
  .long 0x11111111
  .long gone_sym + 4
)");
  layout table = static_layout();
  table.discard.push_back(section_rule{"*", {".gone"}});
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.info().emit_relocations = 1;
  const std::string object = dir.path("gone.o");
  client.add_input(object);
  const std::string out = dir.path("out");
  EXPECT_FALSE(client.link(table, out));
  const std::string events = events_text(client);
  EXPECT_NE(events.find("einfo: `gone_sym' referenced in section `.data' of " + object +
                        ": defined in discarded section `.gone' of " + object + "\n"),
            std::string::npos)
      << events;

  const std::string script = dir.file("layout.ld", client.lld_script(table));
  const auto lld = run_tool(client.lld_command(script, dir.path("theirs")));
  EXPECT_EQ(lld.status, 0) << lld.err;
  const std::vector<listed_reloc> lld_relocations = listed(dir.path("theirs"), ".rela.data");
  ASSERT_EQ(lld_relocations.size(), 1u);
  EXPECT_EQ(lld_relocations[0].offset, data_address + 4);
  EXPECT_EQ(lld_relocations[0].rest, "4");

  const std::string data = dump_section(dir, out, ".data", "ours");
  EXPECT_EQ(be32(data, 0), 0x11111111u);
  EXPECT_EQ(be32(data, 4), 0u);
  const std::vector<listed_reloc> relocations = listed(out, ".rela.data");
  ASSERT_EQ(relocations.size(), 1u);
  EXPECT_EQ(relocations[0].offset, data_address + 4);
  EXPECT_EQ(relocations[0].type, "R_PPC_NONE");
  EXPECT_EQ(relocations[0].rest, "0");
}

// A half-word too small for its address and a reference to a symbol no
// input defines: each is reported to the client, naming the symbol, with
// the place. lld refuses both (it knows no R_PPC_ADDR16 at all).
TEST(StaticLink, OverflowAndUndefinedSymbolAreReported) {
  scratch_dir dir("ppc-static-reports");
  ppc_link_testing::assemble(dir, "reports", R"(.text
.globl _start
_start:
  blr
.data
.globl datum
datum:
  .long 0
  .short datum
  .short 0
  .long missing
)");
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  const std::string object = dir.path("reports.o");
  client.add_input(object);
  client.link(static_layout(), dir.path("out"));
  const std::string events = events_text(client);
  EXPECT_NE(events.find("reloc_overflow: datum R_PPC_ADDR16 0x0\n"), std::string::npos)
      << events;
  EXPECT_NE(events.find("undefined_symbol: missing " + object + "(.data+0x8)\n"),
            std::string::npos)
      << events;

  const std::string script = dir.file("layout.ld", client.lld_script(static_layout()));
  const auto lld = run_tool(client.lld_command(script, dir.path("theirs")));
  EXPECT_NE(lld.status, 0);
  EXPECT_NE(lld.err.find("unknown relocation (3) against symbol datum"), std::string::npos)
      << lld.err;
  EXPECT_NE(lld.err.find("undefined symbol: missing"), std::string::npos) << lld.err;
}

// Half-words in data, the first at the very start of its section, where
// no instruction can hold the field (so there is no instruction form to
// check).
constexpr char half_words_yaml[] = R"(--- !ELF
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
    AddressAlign: 2
    Content: "000000000000"
  - Name: .rela.data
    Type: SHT_RELA
    Info: .data
    Relocations:
      - Offset: 0
        Symbol: _start
        Type: R_PPC_ADDR16_LO
        Addend: 0x1234
      - Offset: 2
        Symbol: _start
        Type: R_PPC_ADDR16_HA
      - Offset: 4
        Symbol: small
        Type: R_PPC_ADDR16
Symbols:
  - Name: _start
    Section: .text
    Binding: STB_GLOBAL
  - Name: small
    Index: SHN_ABS
    Value: 0x4321
    Binding: STB_GLOBAL
)";

TEST(StaticLink, HalfWordAtTheStartOfASection) {
  scratch_dir dir("ppc-static-half");
  ppc_link_testing::yaml_object(dir, "half", half_words_yaml);
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(dir.path("half.o"));
  const std::string out = dir.path("out");
  ASSERT_TRUE(client.link(static_layout(), out)) << events_text(client);
  expect_readelf_clean(out);
  // _start is 0x10000000.
  EXPECT_EQ(hex_of(dump_section(dir, out, ".data", "ours")), "123410004321");
}

// Copies of equal size: the second copy's debugging references go to the
// kept copy instead (lld clears them, by its own rule), and nothing is
// made null.
TEST(StaticLink, ReferencesToAnEqualCopyGoToTheKeptOne) {
  static_link l(&obx_elf32_amigaos_vec);
  l.client.info().emit_relocations = 1;
  const std::string d1 = l.object("d1", cxx_source(scaled_header, debug_first_source),
                                  "-O1 -gdwarf-4 -fno-pic", true);
  const std::string d2 = l.object("d2", cxx_source(scaled_header, debug_second_source),
                                  "-O1 -gdwarf-4 -fno-pic", true);
  ASSERT_TRUE(l.link({d1, d2}));
  l.expect_same_contents({".text"});
  for (const char* section : {".debug_info", ".debug_line", ".debug_ranges", ".debug_loc"}) {
    SCOPED_TRACE(section);
    const std::vector<listed_reloc> mine = listed(l.ours, std::string(".rela") + section);
    EXPECT_EQ(mine.size(), listed(l.theirs, std::string(".rela") + section).size());
    for (const listed_reloc& r : mine) EXPECT_NE(r.type, "R_PPC_NONE") << std::hex << r.offset;
  }
  const auto symbols = defined_symbols(l.ours);
  ASSERT_EQ(symbols.count("_Z6scaledi"), 1u);
  EXPECT_EQ(low_pc_count(l.ours, symbols.at("_Z6scaledi").substr(0, 8)), 2u);
  EXPECT_EQ(low_pc_count(l.ours, "00000000"), 0u);
}

}  // namespace
