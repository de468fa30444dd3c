// Relocation scanning and the garbage-collection hooks, through links of
// the real PowerPC vectors up to the layout: what the scan records for
// each relocation class (GOT and TLS counts and masks, PLT uses, dynamic
// relocations per section, small-data slots, the layout-forcing signs),
// the refusals (relocations a shared object cannot carry, PLT relocations
// of local symbols, internal types, a relocation whose global symbol the
// input does not have), the types the generic scan does not know, and a
// garbage-collected link that must end with the counts of a link that
// never had the removed code. Symbol indices come from llvm-readelf.
#include "obx/powerpc/elf32-ppc-scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-gc.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-relocs.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

// Whether one of the client's events is exactly line, or contains text.
bool has_event(const std::vector<std::string>& events, const std::string& line) {
  return std::find(events.begin(), events.end(), line) != events.end();
}
bool event_contains(const std::vector<std::string>& events, const std::string& text) {
  for (const std::string& e : events)
    if (e.find(text) != std::string::npos) return true;
  return false;
}

class PpcScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new obx_testing::scratch_dir("ppc-scan"); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string path(const std::string& name) { return dir_->path(name); }
  static void mc(const std::string& name, const std::string& source) {
    const std::string s = dir_->file(name + ".s", source);
    const auto r = run_tool(llvm_tool("llvm-mc") +
                            " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s + " -o " +
                            path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void yaml(const std::string& name, const std::string& text) {
    const std::string y = dir_->file(name + ".yaml", text);
    const auto r = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + path(name + ".o"));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The symbol-table index of a name in an object, as llvm-readelf reads it.
  static uint64_t symbol_index(const std::string& object, const std::string& name) {
    const auto r = run_tool(llvm_tool("llvm-readelf") + " -s " + path(object));
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string num, value, size, type, bind, vis, ndx, sym;
      if (!(words >> num >> value >> size >> type >> bind >> vis >> ndx >> sym)) continue;
      if (sym == name && !num.empty() && num.back() == ':')
        return std::strtoull(num.c_str(), nullptr, 10);
    }
    ADD_FAILURE() << name << " not in " << object;
    return 0;
  }

  static link_client::layout table() {
    link_client::layout t;
    t.sections = {
        {".text", 0x10000000, 0, {{"*", {".text", ".text.*", ".glink", ".iplt"}}}},
        {".data", std::nullopt, 0,
         {{"*", {".data", ".data.*", ".got2", ".sdata", ".sdata2", ".got", ".eh_frame"}}}},
        {".bss", std::nullopt, 0, {{"*", {".bss", ".sbss", ".dynbss", ".dynsbss", "COMMON"}}}},
    };
    return t;
  }

  static inline obx_testing::scratch_dir* dir_ = nullptr;
};

// A client that leaves the counts as the scan (and the sweep) made them:
// no TLS optimisation, no dynamic sizing.
std::unique_ptr<LinkClient> make_client(const obx_target* vec, output_kind kind) {
  auto client = std::make_unique<LinkClient>(vec, kind);
  client->size_dynamic(false);
  client->powerpc().tls_optimize = false;
  return client;
}

// A link up to the layout; null (with the reason) when it fails.
std::unique_ptr<LinkClient> prepare(const obx_target* vec, output_kind kind,
                                    const std::vector<std::string>& inputs,
                                    const link_client::layout& t, bool gc = false) {
  auto client = make_client(vec, kind);
  client->info().gc_sections_on = gc;
  for (const std::string& in : inputs) client->add_input(in);
  if (!client->prepare(t, inputs.front() + ".out")) {
    ADD_FAILURE() << testing::PrintToString(client->events());
    return nullptr;
  }
  return client;
}

elf_link_hash_symbol* sym(LinkClient& client, const char* name) {
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(
      obx_link_hash_lookup(client.info().hash, name, false, false, true));
  return h;
}

ppc_plt_use* plt_uses(elf_link_hash_symbol* h) { return static_cast<ppc_plt_use*>(h->plt.glist); }

// The count of a PLT use (-1 when there is none), and the number of uses.
int64_t plt_count(ppc_plt_use* list, obx_section* got2, uint64_t addend) {
  for (; list != nullptr; list = list->next)
    if (list->got2 == got2 && list->addend == addend) return list->plt.refcount;
  return -1;
}
int plt_nodes(ppc_plt_use* list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

// The (count, pc count) of a dynamic-relocation list's node for a section;
// (-1, -1) when it has none.
std::pair<int64_t, int64_t> dyn(dyn_reloc_count* list, const obx_section* sec) {
  for (; list != nullptr; list = list->next)
    if (list->sec == sec)
      return {static_cast<int64_t>(list->count), static_cast<int64_t>(list->pc_count)};
  return {-1, -1};
}
dyn_reloc_count* dyn_relocs(elf_link_hash_symbol* h) { return ppc_symbol(h)->dyn_relocs; }
dyn_reloc_count* local_dyn(obx_section* sec) {
  return static_cast<dyn_reloc_count*>(elf_section_info_of(sec)->local_dynrel);
}

ppc_file_data* ppc_data(obx* in) { return static_cast<ppc_file_data*>(in->private_data); }

const char* const code_source = R"(
.text
.globl _start
_start:
  lwz 3, gvar@got(30)
  lwz 3, lvar@got(30)
  addi 3, 31, tgd@got@tlsgd
  bl __tls_get_addr(tgd@tlsgd)
  addi 3, 31, tld@got@tlsld
  bl __tls_get_addr(tld@tlsld)
  lwz 3, tie@got@tprel(31)
  lwz 3, tdt@got@dtprel(31)
  add 3, 3, tie@tls
  addis 3, 2, tle@tprel@ha
  bl ext@plt
  bl ext+32768@plt
1:
  addis 30, 30, .got2+32768-1b@ha
  addi 30, 30, .got2+32768-1b@l
  lis 4, gaddr@ha
  bl lif
  bl _GLOBAL_OFFSET_TABLE_-4
.type lif, @gnu_indirect_function
lif:
  blr
.section .got2,"aw"
  .long 0
.data
lvar: .long 0
  .long ext2
.section .comment.x,"",@progbits
  .long nonalloc
)";

// Every class of the one object, in an executable and in a shared object,
// with the AmigaOS back end; a relocatable link records nothing.
TEST_F(PpcScan, CountsOfEachClass) {
  mc("code", code_source);
  const uint64_t lvar = symbol_index("code.o", "lvar");
  const uint64_t lif = symbol_index("code.o", "lif");
  for (const output_kind kind : {output_kind::executable, output_kind::shared}) {
    const bool shared = kind == output_kind::shared;
    SCOPED_TRACE(shared ? "shared" : "executable");
    auto client = prepare(&obx_elf32_amigaos_vec, kind, {path("code.o")}, table());
    ASSERT_NE(client, nullptr);
    ppc_link_symbol_table* htab = ppc_hash_table(&client->info());
    ASSERT_NE(htab, nullptr);
    obx* in = client->input("code.o");
    obx_section* text = obx_get_section_by_name(in, ".text");
    obx_section* data = obx_get_section_by_name(in, ".data");
    obx_section* got2 = obx_get_section_by_name(in, ".got2");
    ASSERT_NE(got2, nullptr);
    EXPECT_NE(htab->glink, nullptr);
    EXPECT_NE(htab->got, nullptr);

    // GOT uses: one count each, the TLS kinds in the masks, and in an
    // executable the PLT use an indirect function would need.
    struct got_case {
      const char* name;
      uint8_t mask;
    };
    for (const got_case& c : {got_case{"gvar", 0}, got_case{"tgd", TLS_MASK_TLS | TLS_MASK_GD},
                              got_case{"tld", TLS_MASK_TLS | TLS_MASK_LD},
                              got_case{"tie", TLS_MASK_TLS | TLS_MASK_TPREL},
                              got_case{"tdt", TLS_MASK_TLS | TLS_MASK_DTPREL}}) {
      SCOPED_TRACE(c.name);
      elf_link_hash_symbol* h = sym(*client, c.name);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->got.refcount, 1);
      EXPECT_EQ(ppc_symbol(h)->tls_mask, c.mask);
      EXPECT_EQ(plt_count(plt_uses(h), nullptr, 0), shared ? -1 : 1);
      EXPECT_EQ(plt_nodes(plt_uses(h)), shared ? 0 : 1);
    }
    EXPECT_TRUE(ppc_has_tls_relocs(text));
    EXPECT_FALSE(ppc_has_tls_relocs(data));
    // Both calls follow their markers.
    EXPECT_FALSE(ppc_old_tls_get_addr_call(text));
    // Only a shared object needs the static TLS model's flag.
    EXPECT_EQ(client->info().dt_flags & 0x10, shared ? 0x10u : 0u);

    // Locals: the GOT count and the indirect function's PLT use.
    const int64_t* local_got = ppc_local_got_refcounts(in);
    ASSERT_NE(local_got, nullptr);
    EXPECT_EQ(local_got[lvar], 1);
    EXPECT_EQ(ppc_local_tls_masks(in)[lvar], 0);
    EXPECT_EQ(ppc_local_tls_masks(in)[lif], TLS_MASK_IFUNC);
    EXPECT_EQ(local_got[lif], 0);
    EXPECT_EQ(plt_count(ppc_local_plt(in)[lif], nullptr, 0), 1);

    // PLT calls: a shared object's call with addend 32768 goes through
    // this input's .got2.
    elf_link_hash_symbol* ext = sym(*client, "ext");
    EXPECT_TRUE(ext->needs_plt);
    if (shared) {
      EXPECT_EQ(plt_count(plt_uses(ext), nullptr, 0), 1);
      EXPECT_EQ(plt_count(plt_uses(ext), got2, 32768), 1);
    } else {
      EXPECT_EQ(plt_count(plt_uses(ext), nullptr, 0), 2);
      EXPECT_EQ(plt_nodes(plt_uses(ext)), 1);
    }
    EXPECT_TRUE(ppc_data(in)->makes_plt_call);
    EXPECT_TRUE(ppc_data(in)->has_rel16);

    // An address in an executable: a PLT use and pointer equality; a
    // dynamic relocation either way, the symbol being undefined.
    elf_link_hash_symbol* gaddr = sym(*client, "gaddr");
    EXPECT_EQ(plt_count(plt_uses(gaddr), nullptr, 0), shared ? -1 : 1);
    EXPECT_EQ(gaddr->pointer_equality_needed, !shared);
    EXPECT_EQ(gaddr->non_got_reference, !shared);
    EXPECT_EQ(dyn(dyn_relocs(gaddr), text), (std::pair<int64_t, int64_t>{1, 0}));
    EXPECT_EQ(dyn(dyn_relocs(sym(*client, "ext2")), data), (std::pair<int64_t, int64_t>{1, 0}));
    // A TP-relative word is pc-like (never copied) in an executable.
    EXPECT_EQ(dyn(dyn_relocs(sym(*client, "tle")), text),
              (std::pair<int64_t, int64_t>{1, shared ? 0 : 1}));
    EXPECT_NE(obx_get_section_by_name(htab->elf.dynamic_object, ".rela.text"), nullptr);
    EXPECT_NE(obx_get_section_by_name(htab->elf.dynamic_object, ".rela.data"), nullptr);

    // The GOT header's blrl is called: the old layout, no PLT use.
    EXPECT_EQ(htab->plt_type, PLT_LAYOUT_BSS);
    EXPECT_EQ(htab->old_plt_input, in);
    ASSERT_NE(htab->elf.got_symbol, nullptr);
    EXPECT_EQ(plt_uses(htab->elf.got_symbol), nullptr);

    // Nothing of a section that is not allocated.
    elf_link_hash_symbol* nonalloc = sym(*client, "nonalloc");
    ASSERT_NE(nonalloc, nullptr);
    EXPECT_EQ(plt_uses(nonalloc), nullptr);
    EXPECT_EQ(dyn_relocs(nonalloc), nullptr);
  }

  auto client = prepare(&obx_elf32_amigaos_vec, output_kind::relocatable, {path("code.o")},
                        table());
  ASSERT_NE(client, nullptr);
  ppc_link_symbol_table* htab = ppc_hash_table(&client->info());
  ASSERT_NE(htab, nullptr);
  EXPECT_EQ(htab->glink, nullptr);
  EXPECT_EQ(sym(*client, "gvar")->got.refcount, 0);
  EXPECT_EQ(ppc_local_got_refcounts(client->input("code.o")), nullptr);
}

// Dynamic relocations per section: the counts of two absolute and two
// pc-relative words of one section, bind_symbolic, and locals, whose list
// is kept on the section their symbol lies in.
TEST_F(PpcScan, DynamicRelocationCounts) {
  mc("dyn", R"(
.text
.globl _start, d
_start:
d:
  blr
lt:
  blr
.data
.long a
.long a
.long b-.
.long b-.
.long d
.long d-.
ld:
.long ld
.long lt
)");
  for (const bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "symbolic" : "plain");
    auto client = make_client(&obx_elf32_amigaos_vec, output_kind::shared);
    client->info().bind_symbolic = symbolic;
    client->add_input(path("dyn.o"));
    ASSERT_TRUE(client->prepare(table(), path("dyn.out"))) <<
        testing::PrintToString(client->events());
    obx* in = client->input("dyn.o");
    obx_section* text = obx_get_section_by_name(in, ".text");
    obx_section* data = obx_get_section_by_name(in, ".data");
    EXPECT_EQ(dyn(dyn_relocs(sym(*client, "a")), data), (std::pair<int64_t, int64_t>{2, 0}));
    EXPECT_EQ(dyn(dyn_relocs(sym(*client, "b")), data), (std::pair<int64_t, int64_t>{2, 2}));
    // A defined symbol bound inside the output keeps only the words that
    // must be relocated anyway.
    EXPECT_EQ(dyn(dyn_relocs(sym(*client, "d")), data),
              (symbolic ? std::pair<int64_t, int64_t>{1, 0} : std::pair<int64_t, int64_t>{2, 1}));
    // One node per relocated section, on the lists of the symbols'
    // sections.
    EXPECT_EQ(dyn(local_dyn(data), data), (std::pair<int64_t, int64_t>{1, 0}));
    EXPECT_EQ(dyn(local_dyn(text), data), (std::pair<int64_t, int64_t>{1, 0}));
    EXPECT_EQ(local_dyn(data)->next, nullptr);
    ASSERT_NE(elf_section_info_of(data)->dynamic_reloc_section, nullptr);
    EXPECT_STREQ(elf_section_info_of(data)->dynamic_reloc_section->name, ".rela.data");
  }
  // An executable copies only what may bind to another module.
  auto client = prepare(&obx_elf32_amigaos_vec, output_kind::executable, {path("dyn.o")}, table());
  ASSERT_NE(client, nullptr);
  obx_section* data = obx_get_section_by_name(client->input("dyn.o"), ".data");
  EXPECT_EQ(dyn(dyn_relocs(sym(*client, "a")), data), (std::pair<int64_t, int64_t>{2, 0}));
  EXPECT_EQ(dyn_relocs(sym(*client, "d")), nullptr);
  EXPECT_EQ(local_dyn(data), nullptr);
  EXPECT_EQ(plt_count(plt_uses(sym(*client, "b")), nullptr, 0), 2);
}

// The signs that force the old PLT layout, each alone; without one the
// layout is the secure one the client asks for.
TEST_F(PpcScan, OldLayoutSigns) {
  struct sign_case {
    const char* name;
    const char* source;
    output_kind kind;
    ppc_plt_layout expected;
  };
  const char* const got2_word = ".text\n.globl _start\n_start:\n.long .got2-.\n"
                                ".section .got2,\"aw\"\n.long 0\n";
  const sign_case cases[] = {
      {"rel24", ".text\n.globl _start\n_start:\nbl _GLOBAL_OFFSET_TABLE_-4\n",
       output_kind::executable, PLT_LAYOUT_BSS},
      {"local24pc", ".text\n.globl _start\n_start:\nbl _GLOBAL_OFFSET_TABLE_@local-4\n",
       output_kind::executable, PLT_LAYOUT_BSS},
      {"got2s", got2_word, output_kind::shared, PLT_LAYOUT_BSS},
      {"got2x", got2_word, output_kind::executable, PLT_LAYOUT_SECURE},
      {"plain", ".text\n.globl _start\n_start:\nbl f\n", output_kind::shared, PLT_LAYOUT_SECURE},
  };
  for (const sign_case& c : cases) {
    SCOPED_TRACE(c.name);
    mc(c.name, c.source);
    auto client = prepare(&obx_elf32_amigaos_vec, c.kind, {path(std::string(c.name) + ".o")},
                          table());
    ASSERT_NE(client, nullptr);
    ppc_link_symbol_table* htab = ppc_hash_table(&client->info());
    EXPECT_EQ(htab->plt_type, c.expected);
    EXPECT_EQ(htab->old_plt_input,
              c.expected == PLT_LAYOUT_BSS ? client->input(std::string(c.name) + ".o") : nullptr);
  }
}

// A call of __tls_get_addr right after its marker is a new-style call; one
// without a marker marks its section.
TEST_F(PpcScan, TlsGetAddrCalls) {
  mc("tga", R"(
.section .text.old,"ax"
  bl __tls_get_addr
.section .text.new,"ax"
  addi 3, 31, x@got@tlsgd
  bl __tls_get_addr(x@tlsgd)
.section .text.late,"ax"
  addi 3, 31, x@got@tlsgd
  nop
  bl __tls_get_addr
)");
  auto client = prepare(&obx_elf32_amigaos_vec, output_kind::shared, {path("tga.o")}, table());
  ASSERT_NE(client, nullptr);
  obx* in = client->input("tga.o");
  EXPECT_TRUE(ppc_old_tls_get_addr_call(obx_get_section_by_name(in, ".text.old")));
  EXPECT_FALSE(ppc_old_tls_get_addr_call(obx_get_section_by_name(in, ".text.new")));
  EXPECT_TRUE(ppc_old_tls_get_addr_call(obx_get_section_by_name(in, ".text.late")));
  EXPECT_FALSE(ppc_has_tls_relocs(obx_get_section_by_name(in, ".text.old")));
  EXPECT_TRUE(ppc_has_tls_relocs(obx_get_section_by_name(in, ".text.late")));
}

// An object whose .text carries the given relocation types (numbers),
// against a global "g", a local "l" in .data and a global "s" defined in
// .data, in that order per row.
std::string typed_relocs_yaml(const std::vector<std::pair<uint32_t, const char*>>& rows) {
  std::string r;
  uint32_t offset = 0;
  for (const auto& [type, symbol] : rows) {
    r += "      - Offset: " + std::to_string(offset) + "\n        Symbol: " + symbol +
         "\n        Type: " + std::to_string(type) + "\n";
    offset += 4;
  }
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
    Size: )" + std::to_string(offset == 0 ? 4 : offset) + R"(
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 8
  - Name: .rela.text
    Type: SHT_RELA
    Info: .text
    Relocations:
)" + r + R"(Symbols:
  - Name: l
    Section: .data
  - Name: _start
    Section: .text
    Binding: STB_GLOBAL
  - Name: g
    Binding: STB_GLOBAL
  - Name: s
    Section: .data
    Binding: STB_GLOBAL
    Value: 4
)";
}

// What the scan recorded for one undefined global symbol.
struct outcome {
  int64_t got = 0;
  uint8_t mask = 0;
  // The PLT use without a .got2 and with addend 0 (-1: none).
  int64_t plt = -1;
  bool needs_plt = false;
  // The dynamic-relocation node of the relocated section (-1: none).
  int64_t dyn = -1;
  int64_t pc = -1;
  bool non_got = false;
  bool pointer_equality = false;
  bool small_data = false;
  bool operator==(const outcome&) const = default;
};

void PrintTo(const outcome& o, std::ostream* os) {
  *os << "got " << o.got << " mask " << int{o.mask} << " plt " << o.plt << " needs_plt "
      << o.needs_plt << " dyn " << o.dyn << "/" << o.pc << " non_got " << o.non_got
      << " pointer_equality " << o.pointer_equality << " small_data " << o.small_data;
}

// The whole type table, one relocation per type, each against its own
// undefined global, in an executable and in a shared object. The
// small-data types a shared object refuses are left out of its link (the
// refusals have a test of their own).
TEST_F(PpcScan, EveryTypeOfTheTable) {
  const outcome none;
  auto got = [](uint8_t mask, bool shared) {
    outcome o;
    o.got = 1;
    o.mask = mask;
    if (!shared) o.plt = 1;
    return o;
  };
  auto plt_call = [] {
    outcome o;
    o.plt = 1;
    o.needs_plt = true;
    return o;
  };
  auto dynamic = [](int64_t pc) {
    outcome o;
    o.dyn = 1;
    o.pc = pc;
    return o;
  };
  auto address = [](int64_t pc) {
    outcome o;
    o.plt = 1;
    o.dyn = 1;
    o.pc = pc;
    o.non_got = true;
    o.pointer_equality = true;
    return o;
  };
  outcome small_data;
  small_data.small_data = true;
  small_data.non_got = true;
  outcome non_got;
  non_got.non_got = true;

  struct type_row {
    std::vector<uint32_t> types;
    outcome executable;
    // Unset: refused in a shared object.
    std::optional<outcome> shared;
  };
  const uint8_t tls = TLS_MASK_TLS;
  const std::vector<type_row> rows = {
      {{R_PPC_GOT16, R_PPC_GOT16_LO, R_PPC_GOT16_HI, R_PPC_GOT16_HA}, got(0, false), got(0, true)},
      {{R_PPC_GOT_TLSGD16, R_PPC_GOT_TLSGD16_LO, R_PPC_GOT_TLSGD16_HI, R_PPC_GOT_TLSGD16_HA},
       got(tls | TLS_MASK_GD, false), got(tls | TLS_MASK_GD, true)},
      {{R_PPC_GOT_TLSLD16, R_PPC_GOT_TLSLD16_LO, R_PPC_GOT_TLSLD16_HI, R_PPC_GOT_TLSLD16_HA},
       got(tls | TLS_MASK_LD, false), got(tls | TLS_MASK_LD, true)},
      {{R_PPC_GOT_TPREL16, R_PPC_GOT_TPREL16_LO, R_PPC_GOT_TPREL16_HI, R_PPC_GOT_TPREL16_HA},
       got(tls | TLS_MASK_TPREL, false), got(tls | TLS_MASK_TPREL, true)},
      {{R_PPC_GOT_DTPREL16, R_PPC_GOT_DTPREL16_LO, R_PPC_GOT_DTPREL16_HI, R_PPC_GOT_DTPREL16_HA},
       got(tls | TLS_MASK_DTPREL, false), got(tls | TLS_MASK_DTPREL, true)},
      {{R_PPC_PLTREL24, R_PPC_PLT32, R_PPC_PLTREL32, R_PPC_PLT16_LO, R_PPC_PLT16_HI,
        R_PPC_PLT16_HA},
       plt_call(), plt_call()},
      {{R_PPC_SECTOFF, R_PPC_SECTOFF_LO, R_PPC_SECTOFF_HI, R_PPC_SECTOFF_HA, R_PPC_DTPREL16,
        R_PPC_DTPREL16_LO, R_PPC_DTPREL16_HI, R_PPC_DTPREL16_HA, R_PPC_TOC16, R_PPC_REL16,
        R_PPC_REL16_LO, R_PPC_REL16_HI, R_PPC_REL16_HA, R_PPC_TLS, R_PPC_EMB_MRKREF, R_PPC_NONE,
        R_PPC_COPY, R_PPC_GLOB_DAT, R_PPC_JMP_SLOT, R_PPC_RELATIVE, R_PPC_IRELATIVE, 37,
        R_PPC_EMB_RELSEC16, R_PPC_EMB_RELST_LO, R_PPC_EMB_RELST_HI, R_PPC_EMB_RELST_HA,
        R_PPC_EMB_BIT_FLD, R_PPC_LOCAL24PC, R_PPC_TLSGD, R_PPC_TLSLD, R_PPC_VLE_REL8,
        R_PPC_VLE_REL15, R_PPC_VLE_REL24, R_PPC_VLE_LO16A, R_PPC_VLE_LO16D, R_PPC_VLE_HI16A,
        R_PPC_VLE_HI16D, R_PPC_VLE_HA16A, R_PPC_VLE_HA16D},
       none, none},
      // Never copied from an executable: a TP-relative offset is final
      // there.
      {{R_PPC_TPREL32, R_PPC_TPREL16, R_PPC_TPREL16_LO, R_PPC_TPREL16_HI, R_PPC_TPREL16_HA},
       dynamic(1), dynamic(0)},
      {{R_PPC_DTPMOD32, R_PPC_DTPREL32}, dynamic(0), dynamic(0)},
      {{R_PPC_REL32}, address(1), dynamic(1)},
      {{R_PPC_ADDR32, R_PPC_ADDR16, R_PPC_ADDR16_LO, R_PPC_ADDR16_HI, R_PPC_ADDR16_HA,
        R_PPC_UADDR32, R_PPC_UADDR16},
       address(0), dynamic(0)},
      {{R_PPC_REL24, R_PPC_REL14, R_PPC_REL14_BRTAKEN, R_PPC_REL14_BRNTAKEN}, plt_call(),
       dynamic(1)},
      {{R_PPC_ADDR24, R_PPC_ADDR14, R_PPC_ADDR14_BRTAKEN, R_PPC_ADDR14_BRNTAKEN}, plt_call(),
       dynamic(0)},
      {{R_PPC_SDAREL16, R_PPC_VLE_SDAREL_LO16A, R_PPC_VLE_SDAREL_LO16D, R_PPC_VLE_SDAREL_HI16A,
        R_PPC_VLE_SDAREL_HI16D, R_PPC_VLE_SDAREL_HA16A, R_PPC_VLE_SDAREL_HA16D},
       small_data, small_data},
      {{R_PPC_EMB_SDAI16, R_PPC_EMB_SDA2I16, R_PPC_EMB_SDA2REL, R_PPC_EMB_SDA21, R_PPC_EMB_RELSDA,
        R_PPC_VLE_SDA21, R_PPC_VLE_SDA21_LO},
       small_data, std::nullopt},
      {{R_PPC_EMB_NADDR32, R_PPC_EMB_NADDR16, R_PPC_EMB_ADDR16_LO, R_PPC_EMB_NADDR16_HI,
        R_PPC_EMB_NADDR16_HA},
       non_got, std::nullopt},
  };

  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "executable");
    std::string relocs;
    std::string symbols;
    uint32_t offset = 0;
    for (const type_row& row : rows) {
      if (shared && !row.shared) continue;
      for (const uint32_t type : row.types) {
        relocs += "      - Offset: " + std::to_string(offset) + "\n        Symbol: g" +
                  std::to_string(type) + "\n        Type: " + std::to_string(type) + "\n";
        symbols += "  - Name: g" + std::to_string(type) + "\n    Binding: STB_GLOBAL\n";
        offset += 4;
      }
    }
    const std::string name = shared ? "every-shared" : "every-exec";
    yaml(name, std::string(R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Size: )") + std::to_string(offset) + R"(
  - Name: .rela.text
    Type: SHT_RELA
    Info: .text
    Relocations:
)" + relocs + "Symbols:\n" + symbols);
    auto client = prepare(&obx_elf32_amigaos_vec,
                          shared ? output_kind::shared : output_kind::executable,
                          {path(name + ".o")}, table());
    ASSERT_NE(client, nullptr);
    obx_section* text = obx_get_section_by_name(client->input(name + ".o"), ".text");
    for (const type_row& row : rows) {
      if (shared && !row.shared) continue;
      for (const uint32_t type : row.types) {
        SCOPED_TRACE(type);
        elf_link_hash_symbol* h = sym(*client, ("g" + std::to_string(type)).c_str());
        ASSERT_NE(h, nullptr);
        outcome o;
        o.got = h->got.refcount;
        o.mask = ppc_symbol(h)->tls_mask;
        o.plt = plt_count(plt_uses(h), nullptr, 0);
        o.needs_plt = h->needs_plt;
        std::tie(o.dyn, o.pc) = dyn(dyn_relocs(h), text);
        o.non_got = h->non_got_reference;
        o.pointer_equality = h->pointer_equality_needed;
        o.small_data = ppc_symbol(h)->small_data_referenced;
        EXPECT_EQ(o, shared ? *row.shared : row.executable);
        // Each use is one node at most.
        EXPECT_LE(plt_nodes(plt_uses(h)), 1);
      }
    }
  }
}

// The small-data relocations: pointer slots (one per symbol and addend)
// in the linker-made sections, the base symbols, the flags; and their
// refusal in a shared object.
TEST_F(PpcScan, SmallData) {
  yaml("sda", typed_relocs_yaml({{R_PPC_EMB_SDAI16, "g"},
                                 {R_PPC_EMB_SDAI16, "g"},
                                 {R_PPC_EMB_SDAI16, "l"},
                                 {R_PPC_EMB_SDA2I16, "s"},
                                 {R_PPC_SDAREL16, "s"},
                                 {R_PPC_EMB_NADDR32, "g"}}));
  auto client = prepare(&obx_elf32_amigaos_vec, output_kind::executable, {path("sda.o")}, table());
  ASSERT_NE(client, nullptr);
  ppc_link_symbol_table* htab = ppc_hash_table(&client->info());
  obx* dynobj = htab->elf.dynamic_object;
  ASSERT_NE(htab->sdata[0].section, nullptr);
  ASSERT_NE(htab->sdata[1].section, nullptr);
  EXPECT_EQ(htab->sdata[0].section, obx_get_section_by_name(dynobj, ".sdata"));
  EXPECT_EQ(htab->sdata[0].section->size, 8u);
  EXPECT_EQ(htab->sdata[0].section->flags, 0x104103u);
  EXPECT_EQ(htab->sdata[1].section->size, 4u);
  EXPECT_EQ(htab->sdata[1].section->flags, 0x10410bu);
  for (small_data_area& area : htab->sdata) {
    ASSERT_NE(area.sym, nullptr);
    EXPECT_TRUE(area.sym->referenced_regular);
  }
  elf_link_hash_symbol* g = sym(*client, "g");
  EXPECT_TRUE(ppc_symbol(g)->small_data_referenced);
  EXPECT_TRUE(g->non_got_reference);
  ASSERT_NE(ppc_symbol(g)->small_data_pointers, nullptr);
  EXPECT_EQ(ppc_symbol(g)->small_data_pointers->next, nullptr);
  EXPECT_EQ(ppc_symbol(g)->small_data_pointers->offset, 0u);
  EXPECT_TRUE(ppc_symbol(sym(*client, "s"))->small_data_referenced);
  ASSERT_NE(ppc_symbol(sym(*client, "s"))->small_data_pointers, nullptr);
  EXPECT_EQ(ppc_symbol(sym(*client, "s"))->small_data_pointers->area, &htab->sdata[1]);
  const auto* local =
      static_cast<small_data_pointer_slot**>(ppc_data(client->input("sda.o"))->local_small_data);
  ASSERT_NE(local, nullptr);
  ASSERT_NE(local[1], nullptr);
  EXPECT_EQ(local[1]->offset, 4u);

  struct refused_case {
    uint32_t type;
    const char* name;
  };
  for (const refused_case& c : {refused_case{R_PPC_EMB_SDAI16, "R_PPC_EMB_SDAI16"},
                                refused_case{R_PPC_EMB_SDA21, "R_PPC_EMB_SDA21"},
                                refused_case{R_PPC_EMB_NADDR16_HA, "R_PPC_EMB_NADDR16_HA"}}) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("sh-") + std::to_string(c.type);
    yaml(name, typed_relocs_yaml({{R_PPC_ADDR32, "g"}, {c.type, "g"}}));
    auto client_sh = make_client(&obx_elf32_amigaos_vec, output_kind::shared);
    LinkClient& sh = *client_sh;
    sh.add_input(path(name + ".o"));
    EXPECT_FALSE(sh.prepare(table(), path(name + ".out")));
    EXPECT_TRUE(event_contains(sh.events(), name + ".o: relocation " + c.name +
                                                " cannot be used when making a shared object"))
        << testing::PrintToString(sh.events());
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    // What came before stays counted.
    EXPECT_EQ(dyn(dyn_relocs(sym(sh, "g")),
                  obx_get_section_by_name(sh.input(name + ".o"), ".text")),
              (std::pair<int64_t, int64_t>{1, 0}));
  }
}

// The refusals of the scan: a PLT relocation of a local symbol, the
// relaxation's internal types, a relocation whose global symbol the input
// does not have.
TEST_F(PpcScan, Refusals) {
  struct refusal {
    const char* name;
    std::vector<std::pair<uint32_t, const char*>> rows;
    const char* message;
  };
  const refusal cases[] = {
      {"plt32", {{R_PPC_PLT32, "l"}},
       "einfo: link-client: %F(.text+0x0): R_PPC_PLT32 reloc against local symbol"},
      {"plt16", {{R_PPC_NONE, "l"}, {R_PPC_PLT16_HA, "l"}},
       "einfo: link-client: %F(.text+0x4): R_PPC_PLT16_HA reloc against local symbol"},
      {"t48", {{48, "g"}}, "error_handler: %F: unsupported relocation type 48"},
      {"t50", {{50, "l"}}, "error_handler: %F: unsupported relocation type 50"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    yaml(c.name, typed_relocs_yaml(c.rows));
    auto owner = make_client(&obx_elf32_amigaos_vec, output_kind::executable);
    LinkClient& client = *owner;
    client.add_input(path(std::string(c.name) + ".o"));
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(client.prepare(table(), path(std::string(c.name) + ".out")));
    std::string message = c.message;
    message.replace(message.find("%F"), 2, path(std::string(c.name) + ".o"));
    EXPECT_TRUE(has_event(client.events(), message)) << testing::PrintToString(client.events());
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  }
  // A PLT call of a local symbol is no PLT call at all.
  yaml("pltrel24", typed_relocs_yaml({{R_PPC_PLTREL24, "l"}}));
  auto client =
      prepare(&obx_elf32_amigaos_vec, output_kind::executable, {path("pltrel24.o")}, table());
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(ppc_data(client->input("pltrel24.o"))->makes_plt_call);
}

// The late-local input of the adding tests (a local after the globals,
// which adding skips) with a relocation against that local: the scan
// reports it and fails the add; the sweep hook passes over it.
TEST_F(PpcScan, RelocationOfASkippedSymbol) {
  yaml("late", R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Content: "0000000000000000"
  - Name: .rela.data
    Type: SHT_RELA
    Info: .data
    Relocations:
      - Offset: 0
        Symbol: late_global
        Type: R_PPC_ADDR32
      - Offset: 4
        Symbol: late_local
        Type: R_PPC_ADDR32
  - Name: .symtab
    Type: SHT_SYMTAB
    Info: 1
Symbols:
  - Name: early
    Section: .data
    Binding: STB_GLOBAL
  - Name: late_global
    Section: .data
    Binding: STB_GLOBAL
    Value: 4
  - Name: late_local
    Section: .data
    Value: 4
)");
  for (const output_kind kind : {output_kind::executable, output_kind::shared}) {
    SCOPED_TRACE(kind == output_kind::shared ? "shared" : "executable");
    auto owner = make_client(&obx_elf32_amigaos_vec, kind);
    LinkClient& client = *owner;
    client.add_input(path("late.o"));
    EXPECT_FALSE(client.prepare(table(), path("late.out")));
    EXPECT_TRUE(has_event(client.events(),
                          "error_handler: error: " + path("late.o") +
                              " contains a reloc (0x0000000000000301) for section .data that "
                              "references a non-existent global symbol"))
        << testing::PrintToString(client.events());
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);

    obx* in = client.input("late.o");
    ASSERT_NE(in, nullptr);
    obx_section* data = obx_get_section_by_name(in, ".data");
    elf_internal_reloc* relocs = _obx_elf_link_read_relocs(in, data, nullptr, nullptr, false);
    ASSERT_NE(relocs, nullptr);
    EXPECT_TRUE(ppc_elf_gc_sweep_hook(in, &client.info(), data, relocs));
    // The entry before it was counted and is given back.
    elf_link_hash_symbol* late_global = sym(client, "late_global");
    ASSERT_NE(late_global, nullptr);
    EXPECT_EQ(dyn_relocs(late_global), nullptr);
    std::free(relocs);
  }
}

// Types that only the AmigaOS back end knows, and one neither knows: the
// AmigaOS scan counts nothing for them, the generic one says so once per
// relocation on the standard error stream and goes on.
TEST_F(PpcScan, TypesOutsideTheTable) {
  yaml("brel", typed_relocs_yaml({{R_PPC_AMIGAOS_BREL, "g"},
                                  {R_PPC_AMIGAOS_BREL_LO, "g"},
                                  {R_PPC_AMIGAOS_BREL_HI, "s"},
                                  {R_PPC_AMIGAOS_BREL_HA, "l"},
                                  {R_PPC_ADDR32, "g"}}));
  yaml("odd", typed_relocs_yaml({{120, "g"}}));
  struct vec_case {
    const obx_target* vec;
    const char* input;
    const char* stderr_text;
  };
  const vec_case cases[] = {
      {&obx_elf32_amigaos_vec, "brel.o", ""},
      {&obx_elf32_amigaos_vec, "odd.o", ""},
      {&obx_elf32_powerpc_vec, "brel.o",
       "Switch case not handled!\nSwitch case not handled!\nSwitch case not handled!\n"
       "Switch case not handled!\n"},
      {&obx_elf32_powerpc_vec, "odd.o", "Switch case not handled!\n"},
  };
  for (const vec_case& c : cases) {
    SCOPED_TRACE(std::string(c.vec->name) + " " + c.input);
    testing::internal::CaptureStderr();
    auto client = prepare(c.vec, output_kind::executable, {path(c.input)}, table());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(err, c.stderr_text);
    elf_link_hash_symbol* g = sym(*client, "g");
    ASSERT_NE(g, nullptr);
    obx_section* text = obx_get_section_by_name(client->input(c.input), ".text");
    // Only the R_PPC_ADDR32 row counts.
    const bool counted = std::string(c.input) == "brel.o";
    EXPECT_EQ(plt_count(plt_uses(g), nullptr, 0), counted ? 1 : -1);
    EXPECT_EQ(dyn(dyn_relocs(g), text),
              (counted ? std::pair<int64_t, int64_t>{1, 0} : std::pair<int64_t, int64_t>{-1, -1}));
    EXPECT_EQ(plt_uses(sym(*client, "s")), nullptr);
    EXPECT_EQ(ppc_local_got_refcounts(client->input(c.input)), nullptr);
  }
}

// The mark hook: virtual-table relocations of global symbols keep nothing;
// everything else is the generic answer.
TEST_F(PpcScan, MarkHook) {
  mc("mark", ".text\n.globl _start\n_start:\n blr\n.data\n.globl vt\nvt:\n.long 0\n");
  auto client = prepare(&obx_elf32_amigaos_vec, output_kind::executable, {path("mark.o")}, table());
  ASSERT_NE(client, nullptr);
  obx* in = client->input("mark.o");
  obx_section* text = obx_get_section_by_name(in, ".text");
  obx_section* data = obx_get_section_by_name(in, ".data");
  elf_link_hash_symbol* vt = sym(*client, "vt");
  ASSERT_NE(vt, nullptr);
  for (const uint32_t type : {R_PPC_ADDR32, R_PPC_REL24, R_PPC_GNU_VTINHERIT, R_PPC_GNU_VTENTRY}) {
    SCOPED_TRACE(type);
    elf_internal_reloc rel{0, (uint64_t{3} << 8) | type, 0};
    const bool vtable = type == R_PPC_GNU_VTINHERIT || type == R_PPC_GNU_VTENTRY;
    EXPECT_EQ(ppc_elf_gc_mark_hook(text, &client->info(), &rel, vt, nullptr),
              vtable ? nullptr : data);
  }
  // A local symbol's section, whatever the type.
  elf_internal_symbol local{};
  local.st_shndx = elf_section_info_of(data)->elf_index;
  elf_internal_reloc rel{0, (uint64_t{1} << 8) | R_PPC_GNU_VTENTRY, 0};
  EXPECT_EQ(ppc_elf_gc_mark_hook(text, &client->info(), &rel, nullptr, &local), data);
}

// The slots of the four PowerPC records; only the AmigaOS one scans the
// AmigaOS way.
TEST(PpcScanSlots, FilledInEveryRecord) {
  for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec,
                                &obx_elf32_powerpcle_vec, &obx_elf32_powerpc_freebsd_vec,
                                &obx_elf32_powerpc_vxworks_vec}) {
    SCOPED_TRACE(vec->name);
    const auto* bed = static_cast<const elf_backend_record*>(vec->backend_data);
    EXPECT_EQ(bed->check_relocs, vec == &obx_elf32_amigaos_vec
                                     ? elf32_amigaos::ppc_elf_check_relocs
                                     : elf32_ppc::ppc_elf_check_relocs);
    EXPECT_EQ(bed->gc_mark_hook, ppc_elf_gc_mark_hook);
    EXPECT_EQ(bed->gc_sweep_hook, ppc_elf_gc_sweep_hook);
  }
}

// The code that garbage collection removes from gc.o is what nogc.o
// never had: after the sweep, every count equals that of the link of
// nogc.o, in executables and shared objects.
TEST_F(PpcScan, SweepGivesBackWhatTheScanCounted) {
  const std::string kept = R"(
.text
.globl _start
_start:
  lwz 3, both@got(30)
  bl both@plt
  bl lif
  lis 4, both@ha
  lwz 3, lvar@got(30)
  bl used
.section .text.used,"ax"
.globl used
used:
  blr
.type lif, @gnu_indirect_function
lif:
  blr
.section .got2,"aw"
  .long 0
.data
lvar: .long 0
.long both
)";
  const std::string removed = R"(
.section .text.unused,"ax"
  lwz 3, both@got(30)
  lwz 3, only@got(30)
  addi 3, 31, only_tls@got@tlsgd
  bl __tls_get_addr(only_tls@tlsgd)
  bl both+32768@plt
  bl only@plt
  bl lif
  lwz 3, lvar@got(30)
  lis 4, both@ha
  lis 4, only@ha
  bl only_branch
.section .data.unused,"aw"
  .long both
  .long only
  .long lvar
)";
  mc("gc", kept + removed);
  mc("nogc", kept);
  const uint64_t lvar_gc = symbol_index("gc.o", "lvar");
  const uint64_t lif_gc = symbol_index("gc.o", "lif");
  const uint64_t lvar_nogc = symbol_index("nogc.o", "lvar");
  const uint64_t lif_nogc = symbol_index("nogc.o", "lif");
  link_client::layout t = table();
  t.entry = "_start";
  for (const output_kind kind : {output_kind::executable, output_kind::shared}) {
    const bool shared = kind == output_kind::shared;
    SCOPED_TRACE(shared ? "shared" : "executable");
    auto with = prepare(&obx_elf32_amigaos_vec, kind, {path("gc.o")}, t, true);
    auto without = prepare(&obx_elf32_amigaos_vec, kind, {path("nogc.o")}, t);
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    obx* gc_in = with->input("gc.o");
    obx* nogc_in = without->input("nogc.o");
    // The collector did remove the code, and kept the rest.
    EXPECT_NE(obx_get_section_by_name(gc_in, ".text.unused")->flags & SEC_EXCLUDE, 0u);
    EXPECT_NE(obx_get_section_by_name(gc_in, ".data.unused")->flags & SEC_EXCLUDE, 0u);
    EXPECT_EQ(obx_get_section_by_name(gc_in, ".text.used")->flags & SEC_EXCLUDE, 0u);

    for (const char* name : {"both", "only", "only_tls", "only_branch", "__tls_get_addr"}) {
      SCOPED_TRACE(name);
      elf_link_hash_symbol* a = sym(*with, name);
      ASSERT_NE(a, nullptr);
      elf_link_hash_symbol* b = sym(*without, name);
      const int64_t got = b != nullptr ? b->got.refcount : 0;
      EXPECT_EQ(a->got.refcount, got);
      for (const auto& [got2, addend] :
           {std::pair<obx_section*, uint64_t>{nullptr, 0},
            std::pair<obx_section*, uint64_t>{obx_get_section_by_name(gc_in, ".got2"), 32768}}) {
        const int64_t expected = b != nullptr ? plt_count(plt_uses(b), nullptr, 0) : -1;
        const int64_t actual = plt_count(plt_uses(a), got2, addend);
        if (got2 == nullptr)
          EXPECT_EQ(std::max<int64_t>(actual, 0), std::max<int64_t>(expected, 0));
        else
          EXPECT_LE(actual, 0);
      }
      // No node for a removed section is left.
      for (dyn_reloc_count* p = dyn_relocs(a); p != nullptr; p = p->next)
        EXPECT_EQ(p->sec->flags & SEC_EXCLUDE, 0u) << p->sec->name;
      // The kept sections' nodes are those of the other link.
      for (const char* s : {".text", ".data"})
        EXPECT_EQ(dyn(dyn_relocs(a), obx_get_section_by_name(gc_in, s)),
                  (b != nullptr ? dyn(dyn_relocs(b), obx_get_section_by_name(nogc_in, s))
                                : std::pair<int64_t, int64_t>{-1, -1}))
            << s;
    }
    // Locals: the GOT count and the indirect function's PLT use.
    EXPECT_EQ(ppc_local_got_refcounts(gc_in)[lvar_gc],
              ppc_local_got_refcounts(nogc_in)[lvar_nogc]);
    EXPECT_EQ(ppc_local_got_refcounts(gc_in)[lvar_gc], 1);
    EXPECT_EQ(plt_count(ppc_local_plt(gc_in)[lif_gc], nullptr, 0),
              plt_count(ppc_local_plt(nogc_in)[lif_nogc], nullptr, 0));
    EXPECT_EQ(plt_count(ppc_local_plt(gc_in)[lif_gc], nullptr, 0), 1);
  }
}

// Virtual-table relocations are recorded for the collector, which keeps
// a table that only they reach out of the output.
TEST_F(PpcScan, VirtualTableRelocations) {
  yaml("vt", R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Size: 8
  - Name: .data.vt
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 16
  - Name: .data.child
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    Size: 16
  - Name: .rela.text
    Type: SHT_RELA
    Info: .text
    Relocations:
      - Offset: 0
        Symbol: vt
        Type: 254
        Addend: 4
  - Name: .rela.data.child
    Type: SHT_RELA
    Info: .data.child
    Relocations:
      - Offset: 0
        Symbol: vt
        Type: 253
Symbols:
  - Name: _start
    Section: .text
    Binding: STB_GLOBAL
  - Name: vt
    Section: .data.vt
    Binding: STB_GLOBAL
    Size: 16
  - Name: child
    Section: .data.child
    Binding: STB_GLOBAL
    Size: 16
)");
  link_client::layout t = table();
  t.entry = "_start";
  auto client = prepare(&obx_elf32_amigaos_vec, output_kind::executable, {path("vt.o")}, t, true);
  ASSERT_NE(client, nullptr);
  obx* in = client->input("vt.o");
  elf_link_hash_symbol* vt = sym(*client, "vt");
  ASSERT_NE(vt->vtable, nullptr);
  ASSERT_NE(vt->vtable->used, nullptr);
  EXPECT_TRUE(vt->vtable->used[1]);
  elf_link_hash_symbol* child = sym(*client, "child");
  ASSERT_NE(child->vtable, nullptr);
  EXPECT_EQ(child->vtable->parent, vt);
  EXPECT_NE(obx_get_section_by_name(in, ".data.vt")->flags & SEC_EXCLUDE, 0u);
  EXPECT_EQ(obx_get_section_by_name(in, ".text")->flags & SEC_EXCLUDE, 0u);
}

}  // namespace
