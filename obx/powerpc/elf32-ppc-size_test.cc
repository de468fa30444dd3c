// Dynamic symbol adjustment and section sizing of the PowerPC links: the
// GOT placement around its header, then links up to the layout (nothing
// with relocations is relocated yet) whose linker-made sections, symbol
// values and dynamic tags are read from memory and, where ld.lld lays
// them out the same way, compared with its link of the same inputs.
#include "obx/powerpc/elf32-ppc-size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-size-dynamic.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/ppc-link-test-support.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

// allocate_got on a bare table: the header lands at the limit of the
// layout once a request would cross it, and the bytes left below are
// handed out afterwards to requests that fit.
TEST(PpcAllocateGot, HeaderAtTheLimitAndTheGapBelow) {
  struct step {
    uint32_t need;
    uint64_t offset;
    uint64_t size_after;
    uint32_t gap_after;
  };
  struct got_case {
    const char* what;
    ppc_plt_layout layout;
    uint32_t header;
    uint64_t start;
    std::vector<step> steps;
  };
  const std::vector<got_case> cases = {
      {"secure: 8 bytes at 32764 go above the header, 4 into the gap",
       PLT_LAYOUT_SECURE,
       12,
       32764,
       {{8, 32780, 32788, 4}, {4, 32764, 32788, 0}, {4, 32788, 32792, 0}}},
      {"bss-plt: the limit is 32764 and the header 16 bytes",
       PLT_LAYOUT_BSS,
       16,
       32760,
       {{8, 32780, 32788, 4}, {8, 32788, 32796, 4}, {4, 32760, 32796, 0}}},
      {"below the limit: words in order, no header yet",
       PLT_LAYOUT_SECURE,
       12,
       0,
       {{4, 0, 4, 0}, {8, 4, 12, 0}}},
      {"a request ending exactly at the limit stays below it",
       PLT_LAYOUT_SECURE,
       12,
       32760,
       {{8, 32760, 32768, 0}, {4, 32780, 32784, 0}}},
      {"VxWorks: in order, no header placement",
       PLT_LAYOUT_VXWORKS,
       12,
       32764,
       {{8, 32764, 32772, 0}, {4, 32772, 32776, 0}}},
  };
  for (const got_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto htab = std::make_unique<ppc_link_symbol_table>();
    obx_section got{};
    got.size = c.start;
    htab->got = &got;
    htab->plt_type = c.layout;
    htab->got_header_size = c.header;
    for (const step& s : c.steps) {
      EXPECT_EQ(allocate_got(htab.get(), s.need), s.offset) << s.need;
      EXPECT_EQ(got.size, s.size_after) << s.need;
      EXPECT_EQ(htab->got_gap, s.gap_after) << s.need;
    }
  }
}

class PpcSize : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("ppc-size");
    // The shared object: three functions and a 4-byte variable.
    mc("lib",
       ".text\n.globl f1, f2, f3\n.type f1,@function\n.type f2,@function\n"
       ".type f3,@function\nf1: blr\nf2: blr\nf3: blr\n"
       ".data\n.globl var\n.type var,@object\n.size var,4\nvar: .long 7\n");
    so("lib", "lib.so");
    // An executable's calls of two of them and a read of the variable.
    cc("exe",
       "extern int f1(void), f2(void);\nextern int var;\n"
       "int _start(void) { return f1() + f2() + var; }\n",
       "-fno-pic");
    // Position-independent calls of all three through .got2, with the GOT
    // pointer computed (R_PPC_REL16*: the secure layout), and call-frame
    // information so that the output has an .eh_frame.
    mc("pic",
       ".text\n.globl g\n.type g,@function\ng:\n.cfi_startproc\n"
       "mflr 0\nbcl 20,31,1f\n1: mflr 30\n"
       "addis 30,30,.got2+32768-1b@ha\naddi 30,30,.got2+32768-1b@l\n"
       "bl f1+32768@plt\nbl f2+32768@plt\nbl f3+32768@plt\nbl f1+32768@plt\nblr\n"
       ".cfi_endproc\n.section .got2,\"aw\"\n.long 0\n");
    // General-dynamic and initial-exec GOT words of one external TLS
    // symbol.
    mc("tls",
       ".text\n.globl h\nh:\naddi 3,31,x@got@tlsgd\nlwz 4,x@got@tprel(31)\nblr\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string path(const std::string& name) { return dir_->path(name); }
  static void mc(const std::string& name, const std::string& source) {
    ppc_link_testing::assemble(*dir_, name, source);
  }
  static void cc(const std::string& name, const std::string& source, const std::string& flags) {
    ppc_link_testing::compile(*dir_, name, source, flags);
  }
  static void so(const std::string& object, const std::string& name) {
    ppc_link_testing::link_shared(*dir_, object, name);
  }

  static link_client::layout table() {
    link_client::layout t;
    auto one = [](const char* name, std::vector<std::string> in) {
      return link_client::output_section_spec{name, std::nullopt, 0, {{"*", std::move(in)}}};
    };
    t.sections = {
        {".interp", 0x10000000, 0, {{"*", {".interp"}}}},
        one(".hash", {".hash"}),
        one(".gnu.hash", {".gnu.hash"}),
        one(".dynsym", {".dynsym"}),
        one(".dynstr", {".dynstr"}),
        one(".text", {".text"}),
        one(".eh_frame", {".eh_frame"}),
        one(".data", {".data", ".got2"}),
        one(".dynamic", {".dynamic"}),
    };
    return t;
  }

  static ppc_link_symbol_table* htab(LinkClient& c) { return ppc_hash_table(&c.info()); }
  // The unwind section of .glink is checked as sizing leaves it: the
  // client's link then hands every .eh_frame to the call-frame editor,
  // which judges the linker-made one on its own. So these links run up to
  // the layout without the dynamic sizing, which the test then runs.
  static bool size_by_hand(LinkClient& c) {
    obx_section* interp = nullptr;
    return obx_elf_size_dynamic_sections(c.output(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, &c.info(), &interp);
  }
  static obx_section* dynsec(LinkClient& c, const char* name) {
    ppc_link_symbol_table* t = htab(c);
    if (t == nullptr || t->elf.dynamic_object == nullptr) return nullptr;
    return obx_get_linker_section(t->elf.dynamic_object, name);
  }
  // The size of a linker-made section that stays in the output; 0 when
  // sizing removed it.
  static uint64_t kept_size(LinkClient& c, const char* name) {
    obx_section* s = dynsec(c, name);
    if (s == nullptr || (s->flags & SEC_EXCLUDE) != 0) return 0;
    return s->size;
  }
  static elf_link_hash_symbol* sym(LinkClient& c, const std::string& name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(c.info().hash, name.c_str(), false, false, false));
  }
  struct dyn_entry {
    uint64_t tag;
    uint64_t value;
  };
  // The .dynamic entries made so far (big-endian ELF32), up to DT_NULL.
  static std::vector<dyn_entry> dynamic(LinkClient& c) {
    std::vector<dyn_entry> out;
    obx_section* s = dynsec(c, ".dynamic");
    EXPECT_NE(s, nullptr);
    if (s == nullptr || s->contents == nullptr) return out;
    for (uint64_t p = 0; p + 8 <= s->size; p += 8) {
      const dyn_entry e{obx_getb32(s->contents + p), obx_getb32(s->contents + p + 4)};
      if (e.tag == DT_NULL) break;
      out.push_back(e);
    }
    return out;
  }
  static std::set<uint64_t> tag_set(LinkClient& c) {
    std::set<uint64_t> t;
    for (const dyn_entry& e : dynamic(c)) t.insert(e.tag);
    return t;
  }

  // Section sizes and dynamic tags of an ld.lld output.
  struct lld_view {
    std::map<std::string, uint64_t> sizes;
    std::set<uint64_t> tags;
  };
  static lld_view read_lld(const std::string& file) {
    lld_view v;
    const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -d -W " + file);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::regex section_row(R"(\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+))");
    const std::regex tag_row(R"(^\s*0x([0-9a-f]+)\s+\()");
    std::istringstream in(r.out);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, section_row))
        v.sizes[m[1]] = std::stoull(m[2], nullptr, 16);
      else if (std::regex_search(line, m, tag_row) && std::stoull(m[1], nullptr, 16) != 0)
        v.tags.insert(std::stoull(m[1], nullptr, 16));
    }
    return v;
  }
  static lld_view lld_link(LinkClient& c, const std::string& out, bool shared) {
    const std::string script = dir_->file(out + ".ld", c.lld_script(table()));
    std::string command = c.lld_command(script, path(out));
    if (shared && command.find("-shared") == std::string::npos) command += " -shared";
    const auto r = run_tool(command);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_lld(path(out));
  }

  static inline obx_testing::scratch_dir* dir_ = nullptr;
};

// An executable (secure layout) calling two functions of a shared object
// and reading its variable, against ld.lld: the same .plt and .rela.plt,
// the same copy relocation, the same tag set but for the AmigaOS tag. The
// functions are redefined at their call stubs and the variable at its
// copy. .glink holds the stubs here (lld puts them after the caller), so
// its size follows the formula: 2 stubs, 2 - 1 branch words, padding to
// 16 and the 64-byte resolver.
TEST_F(PpcSize, ExecutableCallsAndCopyLikeLld) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
  c.info().want_sysv_hash = 1;
  c.info().want_gnu_hash = 1;
  c.add_input(path("exe.o"));
  c.add_input(path("lib.so"));
  ASSERT_TRUE(c.prepare(table(), path("exe.out"))) << testing::PrintToString(c.events());
  EXPECT_EQ(c.plt_layout(), 1);
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->plt_type, PLT_LAYOUT_SECURE);
  const lld_view lld = lld_link(c, "exe.lld", false);

  EXPECT_EQ(kept_size(c, ".plt"), 8u);
  EXPECT_EQ(kept_size(c, ".plt"), lld.sizes.at(".plt"));
  EXPECT_EQ(kept_size(c, ".rela.plt"), 24u);
  EXPECT_EQ(kept_size(c, ".rela.plt"), lld.sizes.at(".rela.plt"));
  // The copy relocation: ours in .rela.bss, lld's in .rela.dyn.
  EXPECT_EQ(kept_size(c, ".rela.bss"), 12u);
  EXPECT_EQ(kept_size(c, ".rela.bss"), lld.sizes.at(".rela.dyn"));
  EXPECT_EQ(kept_size(c, ".dynbss"), 4u);
  EXPECT_EQ(kept_size(c, ".glink"), 32u + 4u + 12u + 64u);
  EXPECT_EQ(t->glink_branch_table, 32u);
  // Only the header: 12 bytes, the GOT pointer at its start.
  EXPECT_EQ(kept_size(c, ".got"), 12u);
  ASSERT_NE(t->elf.got_symbol, nullptr);
  EXPECT_EQ(t->elf.got_symbol->root.def_value, 0u);
  // Nothing else needs the removable sections.
  for (const char* name : {".iplt", ".rela.iplt", ".rela.got", ".dynsbss", ".rela.sbss"}) {
    obx_section* s = dynsec(c, name);
    if (s != nullptr) EXPECT_NE(s->flags & SEC_EXCLUDE, 0u) << name;
  }
  // Kept sections with contents have zeroed contents of their size.
  obx_section* rela_plt = dynsec(c, ".rela.plt");
  ASSERT_NE(rela_plt, nullptr);
  ASSERT_NE(rela_plt->contents, nullptr);
  EXPECT_EQ(rela_plt->reloc_count, 0u);
  for (uint64_t i = 0; i < rela_plt->size; ++i) EXPECT_EQ(rela_plt->contents[i], 0) << i;

  // The program interpreter.
  obx_section* interp = dynsec(c, ".interp");
  ASSERT_NE(interp, nullptr);
  ASSERT_EQ(interp->size, 17u);
  EXPECT_EQ(std::memcmp(interp->contents, "/usr/lib/ld.so.1", 17), 0);

  // Function addresses are the stubs', the variable's is its copy.
  std::set<uint64_t> stubs;
  for (const char* f : {"f1", "f2"}) {
    elf_link_hash_symbol* h = sym(c, f);
    ASSERT_NE(h, nullptr) << f;
    EXPECT_EQ(h->root.def_section, t->glink) << f;
    stubs.insert(h->root.def_value);
    EXPECT_NE(h->dynamic_index, -1) << f;
  }
  EXPECT_EQ(stubs, (std::set<uint64_t>{0, 16}));
  elf_link_hash_symbol* var = sym(c, "var");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->root.def_section, t->dynbss);
  EXPECT_EQ(var->root.def_value, 0u);
  EXPECT_TRUE(var->needs_copy);
  // f3 is not called: no PLT use.
  elf_link_hash_symbol* f3 = sym(c, "f3");
  if (f3 != nullptr) EXPECT_EQ(f3->plt.glist, nullptr);

  // Tags: lld's set, with the AmigaOS tag last of the back end's, value 2.
  std::set<uint64_t> theirs = lld.tags;
  theirs.insert(DT_AMIGAOS_TAG);
  EXPECT_EQ(tag_set(c), theirs);
  const std::vector<dyn_entry> d = dynamic(c);
  ASSERT_FALSE(d.empty());
  bool seen = false;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i].tag != DT_AMIGAOS_TAG) continue;
    seen = true;
    EXPECT_EQ(d[i].value, 2u);
    // Right after the back end's other tags: DT_RELAENT before it.
    ASSERT_GT(i, 0u);
    EXPECT_EQ(d[i - 1].tag, DT_RELAENT);
    EXPECT_EQ(d[i - 1].value, 12u);
  }
  EXPECT_TRUE(seen);
  // The back end's tags in their order.
  std::vector<uint64_t> ppc_tags;
  for (const dyn_entry& e : d)
    if (e.tag == DT_DEBUG || e.tag == DT_PLTGOT || e.tag == DT_PLTRELSZ || e.tag == DT_PLTREL ||
        e.tag == DT_JMPREL || e.tag == DT_PPC_GOT || e.tag == DT_RELA || e.tag == DT_RELASZ ||
        e.tag == DT_RELAENT || e.tag == DT_AMIGAOS_TAG)
      ppc_tags.push_back(e.tag);
  EXPECT_EQ(ppc_tags, (std::vector<uint64_t>{DT_DEBUG, DT_PLTGOT, DT_PLTRELSZ, DT_PLTREL,
                                              DT_JMPREL, DT_PPC_GOT, DT_RELA, DT_RELASZ,
                                              DT_RELAENT, DT_AMIGAOS_TAG}));
  for (const dyn_entry& e : d)
    if (e.tag == DT_PLTREL) EXPECT_EQ(e.value, DT_RELA);
}

// The generic back end sizes alike but adds no AmigaOS tag.
TEST_F(PpcSize, GenericBackEndHasNoAmigaosTag) {
  LinkClient c(&obx_elf32_powerpc_vec, output_kind::executable);
  c.info().want_sysv_hash = 1;
  c.info().want_gnu_hash = 1;
  c.add_input(path("exe.o"));
  c.add_input(path("lib.so"));
  ASSERT_TRUE(c.prepare(table(), path("gen.out"))) << testing::PrintToString(c.events());
  const lld_view lld = lld_link(c, "gen.lld", false);
  EXPECT_EQ(tag_set(c), lld.tags);
  EXPECT_EQ(tag_set(c).count(DT_AMIGAOS_TAG), 0u);
  EXPECT_EQ(kept_size(c, ".plt"), lld.sizes.at(".plt"));
  EXPECT_EQ(kept_size(c, ".rela.plt"), lld.sizes.at(".rela.plt"));
}

// A shared output's position-independent calls: one stub per use (f1 is
// called twice through one .got2 use, so three stubs), a 128-byte .glink
// with the branch table at 48 and the resolver at 64, named stubs, and a
// 44-byte unwind section whose resolver advance is one byte. .plt and
// .rela.plt have lld's sizes.
TEST_F(PpcSize, SharedStubsGlinkAndUnwind) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  c.powerpc().emit_stub_symbols = true;
  c.size_dynamic(false);
  c.info().want_sysv_hash = 1;
  c.add_input(path("pic.o"));
  c.add_input(path("lib.so"));
  ASSERT_TRUE(c.prepare(table(), path("pic.so"))) << testing::PrintToString(c.events());
  ASSERT_TRUE(size_by_hand(c));
  EXPECT_EQ(c.plt_layout(), 1);
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  const lld_view lld = lld_link(c, "pic.lld", true);
  EXPECT_EQ(kept_size(c, ".plt"), 12u);
  EXPECT_EQ(kept_size(c, ".plt"), lld.sizes.at(".plt"));
  EXPECT_EQ(kept_size(c, ".rela.plt"), 36u);
  EXPECT_EQ(kept_size(c, ".rela.plt"), lld.sizes.at(".rela.plt"));

  EXPECT_EQ(kept_size(c, ".glink"), 128u);
  EXPECT_EQ(t->glink_branch_table, 48u);
  std::set<uint64_t> stub_values;
  for (const char* f : {"f1", "f2", "f3"}) {
    const std::string name = std::string("00008000.got2.plt_pic32.") + f;
    elf_link_hash_symbol* h = sym(c, name);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(h->root.kind, obx_link_hash_defined) << name;
    EXPECT_EQ(h->root.def_section, t->glink) << name;
    EXPECT_TRUE(h->forced_local && h->defined_regular && h->referenced_regular) << name;
    stub_values.insert(h->root.def_value);
    // A shared output keeps its definition where it is.
    elf_link_hash_symbol* fh = sym(c, f);
    ASSERT_NE(fh, nullptr);
    EXPECT_NE(fh->root.def_section, t->glink) << f;
  }
  EXPECT_EQ(stub_values, (std::set<uint64_t>{0, 16, 32}));
  for (const auto& [name, value] : std::map<std::string, uint64_t>{{"__glink", 48},
                                                                   {"__glink_PLTresolve", 64}}) {
    elf_link_hash_symbol* h = sym(c, name);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(h->root.def_section, t->glink) << name;
    EXPECT_EQ(h->root.def_value, value) << name;
  }

  // The unwind description of .glink.
  obx_section* eh = t->glink_eh_frame;
  ASSERT_NE(eh, nullptr);
  ASSERT_NE(eh->output_section, nullptr);
  ASSERT_EQ(eh->flags & SEC_EXCLUDE, 0u);
  ASSERT_EQ(eh->size, 44u);
  ASSERT_NE(eh->contents, nullptr);
  const std::vector<uint8_t> want = {
      0, 0, 0, 16, 0, 0, 0, 0, 1, 'z', 'R', 0, 4, 0x7c, 65, 1, 0x1b, 0x0c, 1, 0,  // CIE
      0, 0, 0, 20, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 128, 0,                      // FDE
      0x40 | 18, 9, 65, 0, 0x44, 6, 65};
  EXPECT_EQ(std::vector<uint8_t>(eh->contents, eh->contents + eh->size), want);

  // DT_PPC_GOT for the non-empty .glink; no TLS stub tag.
  const std::set<uint64_t> tags = tag_set(c);
  EXPECT_EQ(tags.count(DT_PPC_GOT), 1u);
  EXPECT_EQ(tags.count(DT_PPC_OPT), 0u);
  EXPECT_EQ(tags.count(DT_DEBUG), 0u);
  EXPECT_EQ(tags.count(DT_AMIGAOS_TAG), 1u);
}

// The same calls in an executable: one stub per symbol, and a 40-byte
// unwind section without the resolver's rule.
TEST_F(PpcSize, ExecutableUnwindIsFortyBytes) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
  c.size_dynamic(false);
  c.add_input(path("pic.o"));
  c.add_input(path("lib.so"));
  ASSERT_TRUE(c.prepare(table(), path("pic.exe"))) << testing::PrintToString(c.events());
  ASSERT_TRUE(size_by_hand(c));
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(kept_size(c, ".glink"), 128u);
  obx_section* eh = t->glink_eh_frame;
  ASSERT_NE(eh, nullptr);
  ASSERT_EQ(eh->size, 40u);
  ASSERT_NE(eh->contents, nullptr);
  const std::vector<uint8_t> want = {
      0, 0, 0, 16, 0, 0, 0, 0, 1, 'z', 'R', 0, 4, 0x7c, 65, 1, 0x1b, 0x0c, 1, 0,
      0, 0, 0, 16, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(eh->contents, eh->contents + eh->size), want);
}

// A general-dynamic pair and an initial-exec word of one symbol in a
// shared output: 12 GOT bytes and three relocations (36 bytes). The GOT
// never reaches the limit, so its header follows the words and the GOT
// pointer is their size (+4 past the blrl word of the bss-plt header).
TEST_F(PpcSize, TlsWordsAndTheAppendedHeader) {
  struct got_case {
    uint32_t plt_style;
    uint64_t got_size;
    uint64_t got_pointer;
  };
  for (const got_case& g : {got_case{2, 24, 12}, got_case{1, 28, 16}}) {
    SCOPED_TRACE(g.plt_style);
    LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
    c.powerpc().plt_style = g.plt_style;
    c.add_input(path("tls.o"));
    ASSERT_TRUE(c.prepare(table(), path("tls.so"))) << testing::PrintToString(c.events());
    ppc_link_symbol_table* t = htab(c);
    ASSERT_NE(t, nullptr);
    elf_link_hash_symbol* x = sym(c, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(ppc_symbol(x)->tls_mask & (TLS_MASK_GD | TLS_MASK_TPREL),
              TLS_MASK_GD | TLS_MASK_TPREL);
    EXPECT_EQ(x->got.offset, 0u);
    EXPECT_EQ(kept_size(c, ".rela.got"), 36u);
    EXPECT_EQ(kept_size(c, ".got"), g.got_size);
    ASSERT_NE(t->elf.got_symbol, nullptr);
    EXPECT_EQ(t->elf.got_symbol->root.def_value, g.got_pointer);
    EXPECT_EQ(t->tls_ld_got.offset, ~uint64_t{0});
  }
}

// The bss-plt layout: past 8192 entries each one takes 24 bytes of .plt,
// and slot offsets follow 72 + 8 × (entries so far). An executable's call
// redefines the function at its slot.
TEST_F(PpcSize, BssPltEntriesPast8192TakeTwo) {
  constexpr int count = 8194;
  std::string lib = ".text\n";
  std::string calls = ".text\n.globl _start\n_start:\n";
  for (int i = 0; i < count; ++i) {
    const std::string f = "fn" + std::to_string(i);
    lib += ".globl " + f + "\n.type " + f + ",@function\n" + f + ": blr\n";
    calls += "bl " + f + "@plt\n";
  }
  mc("many_lib", lib);
  so("many_lib", "libmany.so");
  mc("many", calls);
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
  c.powerpc().plt_style = 1;
  c.add_input(path("many.o"));
  c.add_input(path("libmany.so"));
  ASSERT_TRUE(c.prepare(table(), path("many.out"))) << testing::PrintToString(c.events());
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->plt_type, PLT_LAYOUT_BSS);
  EXPECT_EQ(kept_size(c, ".plt"), 72u + 12u * 8192u + 24u * 2u);
  EXPECT_EQ(kept_size(c, ".rela.plt"), 12u * count);
  EXPECT_EQ(kept_size(c, ".glink"), 0u);
  std::set<uint64_t> want;
  for (uint64_t i = 0; i < 8192; ++i) want.insert(72 + 8 * i);
  want.insert(72 + 8 * 8192);
  want.insert(72 + 8 * 8194);
  std::set<uint64_t> slots;
  for (int i = 0; i < count; ++i) {
    elf_link_hash_symbol* h = sym(c, "fn" + std::to_string(i));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->root.def_section, t->plt) << i;
    slots.insert(h->root.def_value);
    auto* ent = static_cast<ppc_plt_use*>(h->plt.glist);
    ASSERT_NE(ent, nullptr);
    EXPECT_EQ(ent->plt.offset, h->root.def_value);
  }
  EXPECT_EQ(slots, want);
  // The bss-plt header: 16 bytes, the GOT pointer past its blrl word.
  EXPECT_EQ(kept_size(c, ".got"), 16u);
  EXPECT_EQ(t->elf.got_symbol->root.def_value, 4u);
}

// A word of code that needs a dynamic relocation in a shared output: the
// relocation goes to the section's .rela.text, DF_TEXTREL is set, and
// DT_TEXTREL comes right before the AmigaOS tag.
TEST_F(PpcSize, TextRelocationTags) {
  mc("textrel", ".text\n.globl k\nk: blr\n.long ext\n");
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  c.add_input(path("textrel.o"));
  ASSERT_TRUE(c.prepare(table(), path("textrel.so"))) << testing::PrintToString(c.events());
  EXPECT_NE(c.info().dt_flags & 4, 0u);
  EXPECT_EQ(kept_size(c, ".rela.text"), 12u);
  const std::vector<dyn_entry> d = dynamic(c);
  ASSERT_GE(d.size(), 2u);
  size_t at = d.size();
  for (size_t i = 0; i < d.size(); ++i)
    if (d[i].tag == DT_AMIGAOS_TAG) at = i;
  ASSERT_LT(at, d.size());
  ASSERT_GT(at, 0u);
  EXPECT_EQ(d[at - 1].tag, DT_TEXTREL);
  EXPECT_EQ(d[at].value, 2u);
}

// A shared object's weak alias whose strong symbol the executable only
// reaches through the alias: the strong one is adjusted first (and becomes
// referenced_regular), gets the one copy, and the alias follows it there.
TEST_F(PpcSize, WeakAliasFollowsItsStrongCopy) {
  mc("alias_lib",
     ".data\n.globl strong\n.type strong,@object\n.size strong,4\n"
     ".weak alias\n.type alias,@object\n.size alias,4\nstrong:\nalias: .long 5\n");
  so("alias_lib", "libalias.so");
  cc("alias_use", "extern int alias;\nint _start(void) { return alias; }\n", "-fno-pic");
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
  c.add_input(path("alias_use.o"));
  c.add_input(path("libalias.so"));
  ASSERT_TRUE(c.prepare(table(), path("alias.out"))) << testing::PrintToString(c.events());
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  elf_link_hash_symbol* strong = sym(c, "strong");
  elf_link_hash_symbol* alias = sym(c, "alias");
  ASSERT_NE(strong, nullptr);
  ASSERT_NE(alias, nullptr);
  EXPECT_TRUE(strong->referenced_regular);
  EXPECT_EQ(strong->root.def_section, t->dynbss);
  EXPECT_EQ(alias->root.def_section, t->dynbss);
  EXPECT_EQ(alias->root.def_value, strong->root.def_value);
  EXPECT_TRUE(strong->needs_copy);
  EXPECT_EQ(kept_size(c, ".dynbss"), 4u);
  EXPECT_EQ(kept_size(c, ".rela.bss"), 12u);
  const lld_view lld = lld_link(c, "alias.lld", false);
  EXPECT_EQ(kept_size(c, ".rela.bss"), lld.sizes.at(".rela.dyn"));
}

// A shared output bound symbolically calls its own function through the
// PLT: the call binds inside the output, so no PLT entry and no stub.
TEST_F(PpcSize, SymbolicSharedOutputNeedsNoPltForOwnFunction) {
  mc("symbolic",
     ".text\n.globl own\n.type own,@function\nown: blr\n"
     ".globl caller\n.type caller,@function\ncaller:\n"
     "bcl 20,31,1f\n1: mflr 30\naddis 30,30,.got2+32768-1b@ha\n"
     "addi 30,30,.got2+32768-1b@l\nbl own+32768@plt\nblr\n"
     ".section .got2,\"aw\"\n.long 0\n");
  for (const bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "symbolic" : "plain");
    LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
    c.info().bind_symbolic = symbolic;
    c.add_input(path("symbolic.o"));
    ASSERT_TRUE(c.prepare(table(), path("symbolic.so"))) << testing::PrintToString(c.events());
    elf_link_hash_symbol* own = sym(c, "own");
    ASSERT_NE(own, nullptr);
    if (symbolic) {
      EXPECT_EQ(own->plt.glist, nullptr);
      EXPECT_FALSE(own->needs_plt);
      EXPECT_EQ(kept_size(c, ".plt"), 0u);
      EXPECT_EQ(kept_size(c, ".glink"), 0u);
    } else {
      // Preemptible: the call goes through its PLT entry and stub.
      EXPECT_NE(own->plt.glist, nullptr);
      EXPECT_EQ(kept_size(c, ".plt"), 4u);
      EXPECT_EQ(kept_size(c, ".glink"), 80u);
    }
  }
}

// A GOT past the reach of 16-bit offsets: the header sits at the limit of
// the layout, the GOT pointer is 32768 in both, and the words fill the
// space below the header, then the space above it.
TEST_F(PpcSize, LargeGotPutsTheHeaderAtTheLimit) {
  constexpr uint64_t count = 8200;
  std::string refs = ".text\n.globl _start\n_start:\n";
  for (uint64_t i = 0; i < count; ++i) refs += "lwz 3,gv" + std::to_string(i) + "@got(30)\n";
  mc("bigot", refs);
  struct got_case {
    uint32_t plt_style;
    uint64_t limit;
    uint64_t header;
  };
  for (const got_case& g : {got_case{2, 32768, 12}, got_case{1, 32764, 16}}) {
    SCOPED_TRACE(g.plt_style);
    LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
    c.powerpc().plt_style = g.plt_style;
    c.add_input(path("bigot.o"));
    ASSERT_TRUE(c.prepare(table(), path("bigot.so"))) << testing::PrintToString(c.events());
    ppc_link_symbol_table* t = htab(c);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(kept_size(c, ".got"), count * 4 + g.header);
    EXPECT_EQ(kept_size(c, ".rela.got"), count * 12);
    ASSERT_NE(t->elf.got_symbol, nullptr);
    EXPECT_EQ(t->elf.got_symbol->root.def_value, 32768u);
    std::set<uint64_t> want;
    for (uint64_t off = 0; off < g.limit; off += 4) want.insert(off);
    for (uint64_t off = g.limit + g.header; want.size() < count; off += 4) want.insert(off);
    std::set<uint64_t> offsets;
    for (uint64_t i = 0; i < count; ++i) {
      elf_link_hash_symbol* h = sym(c, "gv" + std::to_string(i));
      ASSERT_NE(h, nullptr);
      offsets.insert(h->got.offset);
    }
    EXPECT_EQ(offsets, want);
  }
}

// A relocation-free executable whose DT_INIT names a function of the
// shared object, linked in full: the adjustment gives the function no PLT
// entry (nothing calls it), and the final link writes DT_INIT as 0.
TEST_F(PpcSize, InitNamingASharedFunctionIsZero) {
  const std::string y = dir_->file(
      "init.yaml",
      "--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n  Data: ELFDATA2MSB\n  Type: ET_REL\n"
      "  Machine: EM_PPC\nSections:\n  - Name: .text\n    Type: SHT_PROGBITS\n"
      "    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n    AddressAlign: 4\n"
      "    Content: \"4e800020\"\nSymbols:\n  - Name: _start\n    Section: .text\n"
      "    Binding: STB_GLOBAL\n  - Name: f1\n    Binding: STB_GLOBAL\n");
  const auto r = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + path("init.o"));
  ASSERT_EQ(r.status, 0) << r.err;
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
  c.info().init_symbol_name = "f1";
  c.add_input(path("init.o"));
  c.add_input(path("lib.so"));
  ASSERT_TRUE(c.link(table(), path("init.out"))) << testing::PrintToString(c.events());
  const auto d = run_tool(llvm_tool("llvm-readelf") + " -d " + path("init.out"));
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(std::regex_search(d.out, std::regex(R"(\(INIT\)\s+0x0\b)"))) << d.out;
  EXPECT_TRUE(std::regex_search(d.out, std::regex(R"(0x6000000e\s+\S+\s+0x2\b)"))) << d.out;
}

// VxWorks: 32-byte PLT entries after a 32-byte first entry, and the
// loader's unloaded PLT relocations in an executable: 24 bytes once and 36
// per entry; a shared output has none.
TEST_F(PpcSize, VxworksPltAndUnloadedRelocations) {
  for (const output_kind kind : {output_kind::executable, output_kind::shared}) {
    const bool shared = kind == output_kind::shared;
    SCOPED_TRACE(shared ? "shared" : "executable");
    LinkClient c(&obx_elf32_powerpc_vxworks_vec, kind);
    c.add_input(path(shared ? "pic.o" : "exe.o"));
    c.add_input(path("lib.so"));
    ASSERT_TRUE(c.prepare(table(), path(shared ? "vx.so" : "vx.out")))
        << testing::PrintToString(c.events());
    ppc_link_symbol_table* t = htab(c);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->plt_type, PLT_LAYOUT_VXWORKS);
    const uint64_t entries = shared ? 3 : 2;
    EXPECT_EQ(kept_size(c, ".plt"), 32 + 32 * entries);
    EXPECT_EQ(kept_size(c, ".rela.plt"), 12 * entries);
    EXPECT_EQ(kept_size(c, ".glink"), 0u);
    if (shared) {
      EXPECT_EQ(t->relplt_unloaded, nullptr);
      EXPECT_EQ(dynsec(c, ".rela.plt.unloaded"), nullptr);
      EXPECT_EQ(tag_set(c).count(DT_AMIGAOS_TAG), 0u);
      continue;
    }
    EXPECT_EQ(kept_size(c, ".rela.plt.unloaded"), 24 + 36 * entries);
    // An executable's calls go to the PLT entries.
    std::set<uint64_t> slots;
    for (const char* f : {"f1", "f2"}) {
      elf_link_hash_symbol* h = sym(c, f);
      ASSERT_NE(h, nullptr) << f;
      EXPECT_EQ(h->root.def_section, t->plt) << f;
      slots.insert(h->root.def_value);
    }
    EXPECT_EQ(slots, (std::set<uint64_t>{32, 64}));
    EXPECT_EQ(tag_set(c).count(DT_AMIGAOS_TAG), 0u);
  }
}

}  // namespace
