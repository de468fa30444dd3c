// Sizing after the sweep, the dynamic symbols a shared object's weak alias
// brings in, and the GOT left by the TLS optimisation of a clang fixture:
// links up to the layout (or in full, for relocation-free inputs) whose
// linker-made sections are read from memory or from our output file, and
// compared with ld.lld's link of the same inputs where it lays them out
// alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "obx/core/test-support.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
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

class PpcSizeGc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("ppc-size-gc");
    mc("lib",
       ".text\n.globl f1, f2, f3\n.type f1,@function\n.type f2,@function\n"
       ".type f3,@function\nf1: blr\nf2: blr\nf3: blr\n"
       ".data\n.globl var, gv\n.type var,@object\n.size var,4\n.type gv,@object\n"
       ".size gv,4\nvar: .long 7\ngv: .long 8\n");
    so("lib", "lib.so");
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
  static void yaml(const std::string& name, const std::string& text) {
    ppc_link_testing::yaml_object(*dir_, name, text);
  }

  static link_client::layout table() {
    link_client::layout t;
    auto one = [](const char* name, std::vector<std::string> in) {
      return link_client::output_section_spec{name, std::nullopt, 0, {{"*", std::move(in)}}};
    };
    t.sections = {
        {".interp", 0x10000000, 0, {{"*", {".interp"}}}},
        one(".hash", {".hash"}),
        one(".dynsym", {".dynsym"}),
        one(".dynstr", {".dynstr"}),
        one(".text", {".text", ".text.*"}),
        one(".tdata", {".tdata", ".tdata.*"}),
        one(".tbss", {".tbss", ".tbss.*"}),
        one(".data", {".data", ".data.*", ".got2"}),
        one(".dynamic", {".dynamic"}),
    };
    return t;
  }

  static ppc_link_symbol_table* htab(LinkClient& c) { return ppc_hash_table(&c.info()); }
  // The GOT, PLT, stub and dynamic-relocation sections the sizing kept,
  // by name, with their sizes (removed and empty ones left out).
  static std::map<std::string, uint64_t> dynamic_sizes(LinkClient& c) {
    std::map<std::string, uint64_t> out;
    ppc_link_symbol_table* t = htab(c);
    EXPECT_NE(t, nullptr);
    if (t == nullptr || t->elf.dynamic_object == nullptr) return out;
    for (obx_section* s = t->elf.dynamic_object->sections; s != nullptr; s = s->next) {
      const std::string name = s->name;
      const bool wanted = name == ".got" || name == ".plt" || name == ".glink" ||
                          name == ".iplt" || name == ".dynbss" || name.rfind(".rela", 0) == 0;
      if (!wanted || (s->flags & SEC_EXCLUDE) != 0 || s->size == 0) continue;
      out[name] = s->size;
    }
    return out;
  }

  static inline obx_testing::scratch_dir* dir_ = nullptr;
};

// A section that only the sweep removes (nothing reaches it from the
// entry) held the only PLT call of f2, a second call of f1, the only GOT
// words of f3 and gv, and, for a shared output, two data words that need
// dynamic relocations (one of them relative). After the sweep the sizes
// are those of the link without that section: the sweep gave back what
// the scan counted, no more and no less.
TEST_F(PpcSizeGc, SweptSectionGivesBackItsCounts) {
  const std::string kept =
      ".text\n.globl _start\n.type _start,@function\n_start:\n"
      "bcl 20,31,1f\n1: mflr 30\naddis 30,30,.got2+32768-1b@ha\n"
      "addi 30,30,.got2+32768-1b@l\nbl f1+32768@plt\nlwz 3,var@got(30)\nblr\n"
      ".section .got2,\"aw\"\n.long 0\n";
  const std::string swept =
      ".section .text.gone,\"ax\",@progbits\ngone:\n"
      "bcl 20,31,2f\n2: mflr 30\naddis 30,30,.got2+32768-2b@ha\n"
      "addi 30,30,.got2+32768-2b@l\nbl f2+32768@plt\nbl f1+32768@plt\n"
      "lwz 3,f3@got(30)\nlwz 4,gv@got(30)\nlwz 5,var@got(30)\nblr\n"
      ".section .data.gone,\"aw\",@progbits\n.long gone\n.long gv\n";
  mc("gc_without", kept);
  mc("gc_with", kept + swept);
  for (const output_kind kind : {output_kind::executable, output_kind::shared}) {
    const bool shared = kind == output_kind::shared;
    SCOPED_TRACE(shared ? "shared" : "executable");
    const std::string suffix = shared ? ".so" : ".out";
    link_client::layout t = table();
    t.entry = "_start";

    LinkClient with(&obx_elf32_amigaos_vec, kind);
    with.info().gc_sections_on = 1;
    with.add_input(path("gc_with.o"));
    with.add_input(path("lib.so"));
    ASSERT_TRUE(with.prepare(t, path("gc_with" + suffix))) << testing::PrintToString(with.events());
    // The section really went.
    obx* in = with.input("gc_with.o");
    ASSERT_NE(in, nullptr);
    obx_section* gone = obx_get_section_by_name(in, ".text.gone");
    ASSERT_NE(gone, nullptr);
    EXPECT_NE(gone->flags & SEC_EXCLUDE, 0u);

    LinkClient without(&obx_elf32_amigaos_vec, kind);
    without.info().gc_sections_on = 1;
    without.add_input(path("gc_without.o"));
    without.add_input(path("lib.so"));
    ASSERT_TRUE(without.prepare(t, path("gc_without" + suffix)))
        << testing::PrintToString(without.events());

    const std::map<std::string, uint64_t> want = dynamic_sizes(without);
    EXPECT_EQ(dynamic_sizes(with), want);
    // What the kept code needs: one PLT entry and stub for f1, a GOT word
    // for var after the 12-byte header.
    EXPECT_EQ(want.count(".plt") ? want.at(".plt") : 0, 4u);
    EXPECT_EQ(want.count(".rela.plt") ? want.at(".rela.plt") : 0, 12u);
    EXPECT_EQ(want.count(".got") ? want.at(".got") : 0, 16u);
    EXPECT_EQ(want.count(".rela.got") ? want.at(".rela.got") : 0, 12u);
    EXPECT_EQ(want.count(".glink") ? want.at(".glink") : 0, 80u);
    EXPECT_EQ(htab(with)->plt_type, PLT_LAYOUT_SECURE);

    // Without the sweep the same inputs need more: the counts were there.
    LinkClient full(&obx_elf32_amigaos_vec, kind);
    full.add_input(path("gc_with.o"));
    full.add_input(path("lib.so"));
    ASSERT_TRUE(full.prepare(t, path("gc_full" + suffix))) << testing::PrintToString(full.events());
    const std::map<std::string, uint64_t> all = dynamic_sizes(full);
    EXPECT_GT(all.at(".plt"), want.at(".plt"));
    EXPECT_GT(all.at(".got"), want.at(".got"));
    EXPECT_GT(all.at(".rela.got"), want.at(".rela.got"));
    EXPECT_GT(all.at(".glink"), want.at(".glink"));
    // The data words' dynamic relocations: the relative one only in a
    // shared output.
    EXPECT_EQ(all.count(".rela.data.gone") ? all.at(".rela.data.gone") : 0, shared ? 24u : 12u);
  }
}

// A relocation-free executable refers to a shared object's strong symbol
// whose weak alias nothing regular names. Through the strong one the alias
// becomes dynamic too: both get .dynsym entries, while .symtab, which
// holds the symbols regular inputs know, has the strong one only.
TEST_F(PpcSizeGc, WeakAliasDynamicThroughItsStrongSymbol) {
  mc("alias_lib",
     ".data\n.globl strong\n.type strong,@object\n.size strong,4\n"
     ".weak alias\n.type alias,@object\n.size alias,4\nstrong:\nalias: .long 5\n");
  so("alias_lib", "libalias.so");
  yaml("alias_use",
       "--- !ELF\nFileHeader:\n  Class: ELFCLASS32\n  Data: ELFDATA2MSB\n  Type: ET_REL\n"
       "  Machine: EM_PPC\nSections:\n  - Name: .text\n    Type: SHT_PROGBITS\n"
       "    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]\n    AddressAlign: 4\n"
       "    Content: \"4e800020\"\nSymbols:\n  - Name: _start\n    Section: .text\n"
       "    Binding: STB_GLOBAL\n  - Name: strong\n    Binding: STB_GLOBAL\n");
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
  c.add_input(path("alias_use.o"));
  c.add_input(path("libalias.so"));
  link_client::layout t = table();
  t.entry = "_start";
  ASSERT_TRUE(c.link(t, path("alias.out"))) << testing::PrintToString(c.events());
  const auto r = run_tool(llvm_tool("llvm-readelf") + " --dyn-syms -s -W " + path("alias.out"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Which table each symbol row is in, by the table headings.
  std::map<std::string, int> in_dynsym, in_symtab;
  std::istringstream lines(r.out);
  std::string line;
  int table_kind = 0;  // 1 .dynsym, 2 .symtab
  const std::regex row(R"(^\s*\d+:\s+[0-9a-f]+\s+\d+\s+(\S+)\s+(\S+)\s+\S+\s+\S+\s+(\S+)\s*$)");
  std::smatch m;
  std::map<std::string, std::string> dyn_binding;
  while (std::getline(lines, line)) {
    if (line.find("'.dynsym'") != std::string::npos) table_kind = 1;
    else if (line.find("'.symtab'") != std::string::npos) table_kind = 2;
    else if (std::regex_search(line, m, row)) {
      std::string name = m[3];
      const size_t at = name.find('@');
      if (at != std::string::npos) name.resize(at);
      if (table_kind == 1) {
        ++in_dynsym[name];
        dyn_binding[name] = m[2];
      } else if (table_kind == 2) {
        ++in_symtab[name];
      }
    }
  }
  EXPECT_EQ(in_dynsym["strong"], 1) << r.out;
  EXPECT_EQ(in_dynsym["alias"], 1) << r.out;
  EXPECT_EQ(dyn_binding["alias"], "WEAK") << r.out;
  EXPECT_EQ(in_symtab["strong"], 1) << r.out;
  EXPECT_EQ(in_symtab.count("alias"), 0u) << r.out;
}

// clang's general-dynamic accesses of tv (defined here) and te (defined in
// a shared object) in an executable: tv becomes local-exec and needs no
// GOT word, te initial-exec and keeps one. The GOT is that word and its
// header, as in ld.lld's link (a 12-byte header there). The plain -fPIC
// object forces the bss-plt layout, whose header is 16 bytes; with
// -msecure-plt the calls carry the .got2 pointer set-up and the layout
// stays secure, with lld's 12-byte header.
TEST_F(PpcSizeGc, TlsOptimisedGotHoldsOneWord) {
  cc("te_lib", "__thread int te = 5;\n", "-fPIC");
  so("te_lib", "libte.so");
  const std::string source =
      "__thread int tv = 3;\nextern __thread int te;\n"
      "int get_tv(void) { return tv; }\nint get_te(void) { return te; }\n";
  struct tls_case {
    const char* what;
    const char* flags;
    ppc_plt_layout layout;
    uint64_t header;
  };
  for (const tls_case& k : {tls_case{"bss-plt", "-fPIC", PLT_LAYOUT_BSS, 16},
                            tls_case{"secure", "-fPIC -msecure-plt", PLT_LAYOUT_SECURE, 12}}) {
    SCOPED_TRACE(k.what);
    const std::string name = std::string("tls_") + (k.layout == PLT_LAYOUT_BSS ? "bss" : "secure");
    cc(name, source, k.flags);
    LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
    c.add_input(path(name + ".o"));
    c.add_input(path("libte.so"));
    link_client::layout t = table();
    t.entry = "get_tv";
    ASSERT_TRUE(c.prepare(t, path(name + ".out"))) << testing::PrintToString(c.events());
    ppc_link_symbol_table* h = htab(c);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->plt_type, k.layout);
    const std::map<std::string, uint64_t> sizes = dynamic_sizes(c);
    ASSERT_EQ(sizes.count(".got"), 1u);
    EXPECT_EQ(sizes.at(".got"), k.header + 4);
    // The word's TP-relative relocation; no module/offset pair is left.
    EXPECT_EQ(sizes.count(".rela.got") ? sizes.at(".rela.got") : 0, 12u);
    auto* te = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(c.info().hash, "te", false, false, false));
    ASSERT_NE(te, nullptr);
    EXPECT_NE(te->got.offset, ~uint64_t{0});
    auto* tv = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(c.info().hash, "tv", false, false, false));
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(tv->got.offset, ~uint64_t{0});

    // ld.lld: the same one word after its 12-byte header.
    const auto l = run_tool(llvm_tool("ld.lld") + " -m elf32ppc -e get_tv " + path(name + ".o") +
                            " " + path("libte.so") + " -o " + path(name + ".lld"));
    ASSERT_EQ(l.status, 0) << l.err;
    const auto s = run_tool(llvm_tool("llvm-readelf") + " -S -W " + path(name + ".lld"));
    ASSERT_EQ(s.status, 0) << s.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        s.out, m, std::regex(R"(\]\s+\.got\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+))")))
        << s.out;
    const uint64_t lld_got = std::stoull(m[1], nullptr, 16);
    EXPECT_EQ(lld_got, 16u);
    EXPECT_EQ(sizes.at(".got") - k.header, lld_got - 12);
  }
}

}  // namespace
