// PLT layout selection, the __tls_get_addr set-up and the TLS access
// decisions.
//
// The counts and masks these steps start from are the relocation scan's;
// the tests set them by hand on the link symbols and local-symbol blocks of
// a prepared link (with the client's own TLS optimisation off), so that
// each case starts from a known state, then run the step under test.
#include "obx/powerpc/elf32-ppc-tls-opt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-relocs.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

struct reloc_row {
  uint64_t offset;
  const char* symbol;
  const char* type;
};

// An object with thread-local tv (global) and lv (local), a reference to
// te (defined by libte.so) and to __tls_get_addr, and the given
// relocations in .text.
std::string access_yaml(const std::vector<reloc_row>& relocs) {
  std::string y = R"(--- !ELF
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
    Size: 64
  - Name: .rela.text
    Type: SHT_RELA
    Info: .text
    Relocations:
)";
  for (const reloc_row& r : relocs)
    y += "      - { Offset: " + std::to_string(r.offset) + ", Symbol: " + r.symbol +
         ", Type: " + r.type + " }\n";
  y += R"(  - Name: .tdata
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE, SHF_TLS ]
    AddressAlign: 4
    Size: 8
Symbols:
  - { Name: lv, Type: STT_TLS, Section: .tdata, Value: 4 }
  - { Name: tv, Type: STT_TLS, Section: .tdata, Binding: STB_GLOBAL }
  - { Name: te, Type: STT_TLS, Binding: STB_GLOBAL }
  - { Name: __tls_get_addr, Binding: STB_GLOBAL }
)";
  return y;
}

class PpcTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("ppc-tls");
    dir_->file("te.c", "__thread int te = 5;\n");
    const auto cc =
        run_tool(llvm_tool("clang") + " --target=powerpc-unknown-linux-gnu -O1 -fPIC -c " +
                 dir_->path("te.c") + " -o " + dir_->path("te.o"));
    ASSERT_EQ(cc.status, 0) << cc.err;
    const auto ld = run_tool(llvm_tool("ld.lld") + " -m elf32ppc -shared -soname libte.so " +
                             dir_->path("te.o") + " -o " + dir_->path("libte.so"));
    ASSERT_EQ(ld.status, 0) << ld.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string object(const std::string& name, const std::vector<reloc_row>& relocs) {
    const std::string y = dir_->file(name + ".yaml", access_yaml(relocs));
    const auto r = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + dir_->path(name + ".o"));
    EXPECT_EQ(r.status, 0) << r.err;
    return dir_->path(name + ".o");
  }

  static link_client::layout table() {
    link_client::layout t;
    t.sections = {
        {".text", 0x10000000, 0, {{"*", {".text"}}}},
        {".tdata", std::nullopt, 0, {{"*", {".tdata"}}}},
        // The linker-made sections, each under its own name.
        {".rest", std::nullopt, 0, {{"*", {"*"}, false, true}}},
    };
    return t;
  }

  static inline obx_testing::scratch_dir* dir_ = nullptr;
};

// A prepared link of one access object and libte.so, the client's TLS
// optimisation off, and the state the scan would have left set by hand:
// tv, te and lv with a GD-style mask and one GOT reference, three PLT
// calls of __tls_get_addr.
struct tls_link {
  tls_link(const obx_target* vec, output_kind kind, const std::string& obj, const std::string& so,
           const link_client::layout& table, const std::string& out)
      : client(vec, kind) {
    client.powerpc().tls_optimize = false;
    client.add_input(obj);
    if (!so.empty()) client.add_input(so);
    ok = client.prepare(table, out);
    if (!ok) return;
    in = client.inputs().at(0);
    htab = ppc_hash_table(&client.info());
    text = obx_get_section_by_name(in, ".text");
    for (const char* name : {"tv", "te"}) set(name, TLS_MASK_TLS | TLS_MASK_GD, 1);
    ppc_set_has_tls_relocs(text);
    elf_file_data* data = elf_file_data_of(in);
    if (data->local_got.refcounts == nullptr) update_local_sym_info(in, &data->symtab_header, 1, 0);
    ppc_local_tls_masks(in)[1] = TLS_MASK_TLS | TLS_MASK_GD;
    ppc_local_got_refcounts(in)[1] = 1;
    if (htab->tls_get_addr != nullptr) {
      htab->tls_get_addr->plt.glist = nullptr;
      auto** list = reinterpret_cast<ppc_plt_use**>(&htab->tls_get_addr->plt.glist);
      update_plt_info(in, list, obx_get_section_by_name(in, ".got2"), 0);
      (*list)->plt.refcount = 3;
    }
  }
  elf_link_hash_symbol* sym(const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(client.info().hash, name, false, false, true));
  }
  void set(const char* name, uint8_t mask, int64_t got) {
    elf_link_hash_symbol* h = sym(name);
    ASSERT_NE(h, nullptr) << name;
    ppc_symbol(h)->tls_mask = mask;
    h->got.refcount = got;
  }
  uint8_t mask(const char* name) { return ppc_symbol(sym(name))->tls_mask; }
  int64_t got(const char* name) { return sym(name)->got.refcount; }
  int64_t tga_calls() {
    auto* ent = static_cast<ppc_plt_use*>(htab->tls_get_addr->plt.glist);
    return ent != nullptr ? ent->plt.refcount : -1;
  }
  std::vector<std::string> notes() const {
    std::vector<std::string> n;
    for (const std::string& e : client.events())
      if (e.rfind("map_info: ", 0) == 0) n.push_back(e);
    return n;
  }

  LinkClient client;
  bool ok = false;
  obx* in = nullptr;
  ppc_link_symbol_table* htab = nullptr;
  obx_section* text = nullptr;
};

constexpr uint8_t gd = TLS_MASK_TLS | TLS_MASK_GD;

// The transitions of an executable, one access each: what the symbol's
// mask and GOT count become and how many of three __tls_get_addr calls
// stay counted (a set-up and a marker each take one back).
TEST_F(PpcTls, TransitionsOfAnExecutable) {
  constexpr uint8_t ld = TLS_MASK_TLS | TLS_MASK_LD;
  constexpr uint8_t ie = TLS_MASK_TLS | TLS_MASK_TPREL;
  struct access_case {
    const char* name;
    const char* symbol;  // "lv" is the local one
    uint8_t initial_mask;
    int64_t initial_got;
    uint8_t mask;
    int64_t got;
    int64_t calls;
    std::vector<reloc_row> relocs;
  };
  const reloc_row call = {4, "__tls_get_addr", "R_PPC_REL24"};
  const access_case cases[] = {
      // Defined here: local-exec, the GOT pair is freed.
      {"gd_tv", "tv", gd, 1, TLS_MASK_TLS, 0, 1,
       {{2, "tv", "R_PPC_GOT_TLSGD16"}, {4, "tv", "R_PPC_TLSGD"}, call}},
      // Defined in the shared object: initial-exec, one GOT word stays.
      {"gd_te", "te", gd, 1, TLS_MASK_TLS | TLS_MASK_TPRELGD, 1, 1,
       {{2, "te", "R_PPC_GOT_TLSGD16"}, {4, "te", "R_PPC_TLSGD"}, call}},
      // The high half expects no call; each half gives back one GOT count.
      {"gd_ha_lo", "tv", gd, 2, TLS_MASK_TLS, 0, 1,
       {{0, "tv", "R_PPC_GOT_TLSGD16_HA"}, {2, "tv", "R_PPC_GOT_TLSGD16_LO"},
        {4, "tv", "R_PPC_TLSGD"}, call}},
      // Local-dynamic of a shared object's symbol is left alone; only the
      // marker's call is taken back.
      {"ld_te", "te", ld, 1, ld, 1, 2,
       {{2, "te", "R_PPC_GOT_TLSLD16"}, {4, "te", "R_PPC_TLSLD"}, call}},
      {"ld_tv", "tv", ld, 1, TLS_MASK_TLS, 0, 1,
       {{2, "tv", "R_PPC_GOT_TLSLD16_LO"}, {4, "tv", "R_PPC_TLSLD"}, call}},
      // Initial-exec becomes local-exec only for a symbol defined here.
      {"ie_tv", "tv", ie, 1, TLS_MASK_TLS, 0, 3, {{2, "tv", "R_PPC_GOT_TPREL16"}}},
      {"ie_te", "te", ie, 1, ie, 1, 3, {{2, "te", "R_PPC_GOT_TPREL16_HA"}}},
      // A local symbol's entries in the local-symbol block.
      {"gd_lv", "lv", gd, 1, TLS_MASK_TLS, 0, 1,
       {{2, "lv", "R_PPC_GOT_TLSGD16"}, {4, "lv", "R_PPC_TLSGD"}, call}},
  };
  for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec}) {
    for (const access_case& c : cases) {
      SCOPED_TRACE(std::string(vec->name) + " " + c.name);
      tls_link link(vec, output_kind::executable, object(c.name, c.relocs), dir_->path("libte.so"),
                    table(), dir_->path(std::string(c.name) + ".out"));
      ASSERT_TRUE(link.ok) << testing::PrintToString(link.client.events());
      const bool local = std::string(c.symbol) == "lv";
      if (local) {
        ppc_local_tls_masks(link.in)[1] = c.initial_mask;
        ppc_local_got_refcounts(link.in)[1] = c.initial_got;
      } else {
        link.set(c.symbol, c.initial_mask, c.initial_got);
      }
      const bool amigaos = vec == &obx_elf32_amigaos_vec;
      ASSERT_TRUE(amigaos ? ppc_elf_amigaos_tls_optimize(link.client.output(), &link.client.info())
                          : ppc_elf_tls_optimize(link.client.output(), &link.client.info()));
      if (local) {
        EXPECT_EQ(ppc_local_tls_masks(link.in)[1], c.mask);
        EXPECT_EQ(ppc_local_got_refcounts(link.in)[1], c.got);
      } else {
        EXPECT_EQ(link.mask(c.symbol), c.mask);
        EXPECT_EQ(link.got(c.symbol), c.got);
      }
      EXPECT_EQ(link.tga_calls(), c.calls);
      EXPECT_TRUE(link.notes().empty()) << testing::PrintToString(link.notes());
    }
  }
}

// A shared output and a relocatable one keep every form: nothing changes.
TEST_F(PpcTls, SharedAndRelocatableOutputsKeepEveryForm) {
  const std::string obj = object("keep", {{2, "tv", "R_PPC_GOT_TLSGD16"},
                                          {4, "tv", "R_PPC_TLSGD"},
                                          {4, "__tls_get_addr", "R_PPC_REL24"},
                                          {8, "te", "R_PPC_GOT_TLSGD16"}});
  for (const output_kind kind : {output_kind::shared, output_kind::relocatable}) {
    SCOPED_TRACE(kind == output_kind::shared ? "shared" : "relocatable");
    link_client::layout t = table();
    // A relocatable link takes no shared object; te stays undefined.
    tls_link link(&obx_elf32_amigaos_vec, kind, obj,
                  kind == output_kind::shared ? dir_->path("libte.so") : "", t,
                  dir_->path("keep.out"));
    ASSERT_TRUE(link.ok) << testing::PrintToString(link.client.events());
    ASSERT_TRUE(ppc_elf_amigaos_tls_optimize(link.client.output(), &link.client.info()));
    EXPECT_EQ(link.mask("tv"), gd);
    EXPECT_EQ(link.got("tv"), 1);
    EXPECT_EQ(link.mask("te"), gd);
    EXPECT_EQ(link.got("te"), 1);
    if (link.htab->tls_get_addr != nullptr) EXPECT_EQ(link.tga_calls(), 3);
  }
}

// Old-style code (calls without marker relocations) and calls whose
// argument set-up is lost: each abandons the optimisation with one note
// and leaves every access in its general form.
TEST_F(PpcTls, LostArgumentsAndCalls) {
  struct lost_case {
    const char* name;
    bool old_style;
    std::vector<reloc_row> relocs;
    const char* note;  // empty: optimised
  };
  const lost_case cases[] = {
      {"old_paired",
       true,
       {{2, "tv", "R_PPC_GOT_TLSGD16"}, {4, "__tls_get_addr", "R_PPC_REL24"}},
       ""},
      // Another relocation between the set-up and the call.
      {"old_arg_lost",
       true,
       {{2, "tv", "R_PPC_GOT_TLSGD16"},
        {6, "tv", "R_PPC_ADDR16_LO"},
        {8, "__tls_get_addr", "R_PPC_REL24"}},
       "(.text+0x2) arg lost __tls_get_addr, TLS optimization disabled"},
      // A call with no set-up, after a good access that therefore stays.
      {"old_call_lost",
       true,
       {{2, "tv", "R_PPC_GOT_TLSGD16"},
        {4, "__tls_get_addr", "R_PPC_REL24"},
        {12, "__tls_get_addr", "R_PPC_REL24"}},
       "(.text+0xc) __tls_get_addr lost arg, TLS optimization disabled"},
      // A marker must be followed by the call, old style or not.
      {"marker_alone",
       false,
       {{2, "tv", "R_PPC_GOT_TLSGD16"}, {4, "tv", "R_PPC_TLSGD"}},
       "(.text+0x4) arg lost __tls_get_addr, TLS optimization disabled"},
      // Without the old-style flag a plain call needs no set-up.
      {"new_plain_call",
       false,
       {{2, "tv", "R_PPC_GOT_TLSGD16"}, {12, "__tls_get_addr", "R_PPC_REL24"}},
       ""},
  };
  for (const lost_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string obj = object(c.name, c.relocs);
    tls_link link(&obx_elf32_amigaos_vec, output_kind::executable, obj, dir_->path("libte.so"),
                  table(), dir_->path(std::string(c.name) + ".out"));
    ASSERT_TRUE(link.ok) << testing::PrintToString(link.client.events());
    if (c.old_style)
      ppc_set_old_tls_get_addr_call(link.text);
    else
      link.text->backend_bits &= ~PPC_SEC_OLD_TLS_GET_ADDR_CALL;
    ASSERT_TRUE(ppc_elf_amigaos_tls_optimize(link.client.output(), &link.client.info()));
    if (*c.note == '\0') {
      EXPECT_TRUE(link.notes().empty()) << testing::PrintToString(link.notes());
      EXPECT_EQ(link.mask("tv"), TLS_MASK_TLS);
      EXPECT_EQ(link.got("tv"), 0);
    } else {
      EXPECT_THAT(link.notes(), testing::ElementsAre("map_info: " + obj + c.note));
      EXPECT_EQ(link.mask("tv"), gd);
      EXPECT_EQ(link.got("tv"), 1);
      EXPECT_EQ(link.tga_calls(), 3);
    }
  }
}

// An input whose global symbol adding skipped has no link symbol for its
// index: the optimisation and the branch test report it and fail instead
// of following a null entry.
TEST_F(PpcTls, MissingLinkSymbolIsReported) {
  const std::string obj = object("missing", {{2, "tv", "R_PPC_GOT_TLSGD16"},
                                             {4, "tv", "R_PPC_TLSGD"},
                                             {4, "__tls_get_addr", "R_PPC_REL24"}});
  for (const int pass_of_interest : {0, 1}) {
    SCOPED_TRACE(pass_of_interest == 0 ? "the set-up's symbol" : "the call's symbol");
    tls_link link(&obx_elf32_amigaos_vec, output_kind::executable, obj, dir_->path("libte.so"),
                  table(), dir_->path("missing.out"));
    ASSERT_TRUE(link.ok) << testing::PrintToString(link.client.events());
    elf_file_data* data = elf_file_data_of(link.in);
    const uint64_t first_global = data->symtab_header.sh_info;
    // tv is index 2, __tls_get_addr index 4.
    const uint64_t index = pass_of_interest == 0 ? 2 : 4;
    data->symbol_hashes[index - first_global] = nullptr;
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(ppc_elf_amigaos_tls_optimize(link.client.output(), &link.client.info()));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    char info_text[32];
    std::snprintf(info_text, sizeof info_text, "%016llx",
                  static_cast<unsigned long long>(index << 8 | (index == 2 ? 79 : 10)));
    const std::string report = "error_handler: error: " + obj + " contains a reloc (0x" +
                               info_text +
                               ") for section .text that references a non-existent global symbol";
    EXPECT_THAT(link.client.events(), testing::Contains(report));

    elf_internal_reloc* relocs =
        _obx_elf_link_read_relocs(link.in, link.text, nullptr, nullptr, false);
    ASSERT_NE(relocs, nullptr);
    obx_set_error(obx_error_no_error);
    // Only the missing symbol of the call itself spoils the branch test.
    EXPECT_EQ(branch_reloc_hash_match(link.in, link.text, &relocs[2], link.htab->tls_get_addr),
              pass_of_interest == 0);
    EXPECT_EQ(obx_get_error(), pass_of_interest == 1 ? obx_error_bad_value : obx_error_no_error);
    std::free(relocs);
  }
}

// The branch test follows links and wants a branch type.
TEST_F(PpcTls, BranchRelocHashMatch) {
  const std::string obj = object("branch", {{4, "__tls_get_addr", "R_PPC_REL24"},
                                            {8, "__tls_get_addr", "R_PPC_ADDR32"},
                                            {12, "tv", "R_PPC_REL14"},
                                            {16, "lv", "R_PPC_REL24"},
                                            {20, "__tls_get_addr", "R_PPC_PLTREL24"}});
  tls_link link(&obx_elf32_amigaos_vec, output_kind::executable, obj, dir_->path("libte.so"),
                table(), dir_->path("branch.out"));
  ASSERT_TRUE(link.ok) << testing::PrintToString(link.client.events());
  elf_internal_reloc* relocs =
      _obx_elf_link_read_relocs(link.in, link.text, nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  elf_link_hash_symbol* tga = link.sym("__tls_get_addr");
  ASSERT_NE(tga, nullptr);
  EXPECT_TRUE(branch_reloc_hash_match(link.in, link.text, &relocs[0], tga));
  EXPECT_FALSE(branch_reloc_hash_match(link.in, link.text, &relocs[1], tga));
  EXPECT_FALSE(branch_reloc_hash_match(link.in, link.text, &relocs[2], tga));
  EXPECT_FALSE(branch_reloc_hash_match(link.in, link.text, &relocs[3], tga));
  EXPECT_TRUE(branch_reloc_hash_match(link.in, link.text, &relocs[4], tga));
  // A symbol that became indirect is compared with its target.
  elf_link_hash_symbol* tv = link.sym("tv");
  tga->root.kind = obx_link_hash_indirect;
  tga->root.link = &tv->root;
  EXPECT_TRUE(branch_reloc_hash_match(link.in, link.text, &relocs[4], tv));
  EXPECT_TRUE(branch_reloc_hash_match(link.in, link.text, &relocs[2], tv));
  std::free(relocs);
}

}  // namespace

namespace {

// Layout selection and the __tls_get_addr set-up of whole links, with the
// scan's flags from real objects.
class PpcPltLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("ppc-plt-layout");
    // Position-independent calls without R_PPC_REL16, as this clang writes
    // them.
    dir_->file("pic.c", "extern int ext_fn(int); int pic(void) { return ext_fn(1); }\n");
    cc("pic.c", "pic.o", "-fPIC");
    mc("rel16.o",
       " .section .got2,\"aw\"\n .text\n .globl f\nf:\n bcl 20,31,1f\n1: mflr 30\n"
       " addis 30,30,.got2+32768-1b@ha\n addi 30,30,.got2+32768-1b@l\n"
       " bl ext_fn+32768@plt\n blr\n");
    mc("gotbl.o", " .text\n .globl g\ng:\n bl _GLOBAL_OFFSET_TABLE_-4\n blr\n");
    mc("local24pc.o", " .text\n .globl g\ng:\n bl _GLOBAL_OFFSET_TABLE_@local-4\n blr\n");
    // Secure-layout code but for its profiling call.
    mc("mcount.o",
       " .section .got2,\"aw\"\n .text\n .globl h\n .type _mcount,@function\nh:\n"
       " bcl 20,31,1f\n1: mflr 30\n addis 30,30,.got2+32768-1b@ha\n"
       " addi 30,30,.got2+32768-1b@l\n bl _mcount@plt\n blr\n");
    mc("plain.o", " .text\n .globl p\np:\n blr\n");
    // A shared object with __tls_get_addr and its optimised entry, and one
    // with only the plain function.
    mc("tga.o",
       " .text\n .globl __tls_get_addr\n .type __tls_get_addr,@function\n"
       "__tls_get_addr:\n blr\n .globl __tls_get_addr_opt\n"
       " .type __tls_get_addr_opt,@function\n__tls_get_addr_opt:\n blr\n");
    mc("tga_plain.o",
       " .text\n .globl __tls_get_addr\n .type __tls_get_addr,@function\n"
       "__tls_get_addr:\n blr\n");
    for (const char* so : {"tga", "tga_plain"}) {
      const auto ld = run_tool(llvm_tool("ld.lld") + " -m elf32ppc -shared " +
                               dir_->path(std::string(so) + ".o") + " -o " +
                               dir_->path(std::string("lib") + so + ".so"));
      ASSERT_EQ(ld.status, 0) << ld.err;
    }
    dir_->file("gd.c", "extern __thread int te; int get_te(void) { return te; }\n");
    cc("gd.c", "gd.o", "-fPIC");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static void cc(const char* src, const char* obj, const char* flags) {
    const auto r = run_tool(llvm_tool("clang") + " --target=powerpc-unknown-linux-gnu -O1 " +
                            flags + " -fno-addrsig -fno-asynchronous-unwind-tables " +
                            "-fno-unwind-tables -c " + dir_->path(src) + " -o " + dir_->path(obj));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void mc(const char* obj, const std::string& source) {
    const std::string s = dir_->file(std::string(obj) + ".s", source);
    const auto r =
        run_tool(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " + s +
                 " -o " + dir_->path(obj));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static link_client::layout table() {
    link_client::layout t;
    t.sections = {
        {".text", 0x10000000, 0, {{"*", {".text"}}}},
        {".rest", std::nullopt, 0, {{"*", {"*"}, false, true}}},
    };
    return t;
  }
  static std::vector<std::string> einfo(const LinkClient& client) {
    std::vector<std::string> n;
    for (const std::string& e : client.events())
      if (e.rfind("einfo: ", 0) == 0) n.push_back(e);
    return n;
  }
  static inline obx_testing::scratch_dir* dir_ = nullptr;
};

// What the inputs and the client's wish make of the layout, and what the
// client is told when its wish for the secure layout cannot be met.
TEST_F(PpcPltLayout, Selection) {
  struct layout_case {
    std::vector<const char*> inputs;
    output_kind kind;
    uint32_t wish;
    ppc_plt_layout layout;
    // Empty: no message; "profiling"; else the input named.
    const char* forced;
  };
  const layout_case cases[] = {
      {{"pic.o"}, output_kind::executable, PLT_LAYOUT_SECURE, PLT_LAYOUT_BSS, "pic.o"},
      {{"pic.o"}, output_kind::shared, PLT_LAYOUT_SECURE, PLT_LAYOUT_BSS, "pic.o"},
      {{"rel16.o"}, output_kind::executable, PLT_LAYOUT_SECURE, PLT_LAYOUT_SECURE, ""},
      {{"rel16.o"}, output_kind::shared, PLT_LAYOUT_SECURE, PLT_LAYOUT_SECURE, ""},
      // The walk ends at the first input that calls the old way.
      {{"rel16.o", "pic.o"}, output_kind::executable, PLT_LAYOUT_SECURE, PLT_LAYOUT_BSS, "pic.o"},
      {{"pic.o", "rel16.o"}, output_kind::executable, PLT_LAYOUT_SECURE, PLT_LAYOUT_BSS, "pic.o"},
      // Forced while scanning: a call of the GOT's blrl word.
      {{"gotbl.o"}, output_kind::executable, PLT_LAYOUT_SECURE, PLT_LAYOUT_BSS, "gotbl.o"},
      {{"local24pc.o"}, output_kind::executable, PLT_LAYOUT_SECURE, PLT_LAYOUT_BSS, "local24pc.o"},
      // Profiling code in a shared output.
      {{"mcount.o"}, output_kind::shared, PLT_LAYOUT_SECURE, PLT_LAYOUT_BSS, "profiling"},
      {{"mcount.o"}, output_kind::executable, PLT_LAYOUT_SECURE, PLT_LAYOUT_SECURE, ""},
      // Other wishes give no message.
      {{"rel16.o"}, output_kind::executable, PLT_LAYOUT_BSS, PLT_LAYOUT_BSS, ""},
      {{"plain.o"}, output_kind::executable, PLT_LAYOUT_UNSET, PLT_LAYOUT_BSS, ""},
      {{"pic.o"}, output_kind::executable, PLT_LAYOUT_UNSET, PLT_LAYOUT_BSS, ""},
      {{"plain.o"}, output_kind::executable, PLT_LAYOUT_SECURE, PLT_LAYOUT_SECURE, ""},
  };
  for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec}) {
    for (const layout_case& c : cases) {
      std::string name = std::string(vec->name) + " wish " + std::to_string(c.wish);
      for (const char* in : c.inputs) name += std::string(" ") + in;
      if (c.kind == output_kind::shared) name += " shared";
      SCOPED_TRACE(name);
      LinkClient client(vec, c.kind);
      client.powerpc().plt_style = c.wish;
      for (const char* in : c.inputs) client.add_input(dir_->path(in));
      ASSERT_TRUE(client.prepare(table(), dir_->path("out")))
          << testing::PrintToString(client.events());
      ppc_link_symbol_table* htab = ppc_hash_table(&client.info());
      ASSERT_NE(htab, nullptr);
      EXPECT_EQ(htab->plt_type, c.layout);
      EXPECT_EQ(client.plt_layout(), c.layout == PLT_LAYOUT_SECURE ? 1 : 0);
      const std::string forced = c.forced;
      if (forced.empty()) {
        EXPECT_TRUE(einfo(client).empty()) << testing::PrintToString(einfo(client));
      } else if (forced == "profiling") {
        EXPECT_THAT(einfo(client),
                    testing::ElementsAre("einfo: link-client: bss-plt forced by profiling"));
      } else {
        EXPECT_THAT(einfo(client),
                    testing::ElementsAre("einfo: link-client: bss-plt forced due to " +
                                         dir_->path(forced)));
        EXPECT_EQ(htab->old_plt_input, client.input(forced));
      }
      // The secure .plt is a loaded table and the .got not executable; an
      // old-layout .glink does not raise the alignment of its code.
      if (c.layout == PLT_LAYOUT_SECURE) {
        if (htab->plt != nullptr) EXPECT_EQ(htab->plt->flags, 0x104103u);
        if (htab->got != nullptr) EXPECT_EQ(htab->got->flags, 0x104103u);
      } else if (htab->glink != nullptr) {
        EXPECT_EQ(htab->glink->alignment_power, 0u);
      }
      if (c.kind == output_kind::shared && c.layout == PLT_LAYOUT_SECURE) {
        ASSERT_NE(htab->plt, nullptr);
        ASSERT_NE(htab->got, nullptr);
        // The output .plt is then written as data.
        ASSERT_NE(htab->plt->output_section, nullptr);
        const elf_section_info* out = elf_section_info_of(htab->plt->output_section);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->header.sh_type, SHT_PROGBITS);
        EXPECT_EQ(out->header.sh_flags, SHF_ALLOC | SHF_WRITE);
      }
    }
  }
}

// A layout the scan or the VxWorks table chose stays; selection only
// stores the stub-symbol wish then.
TEST_F(PpcPltLayout, ChosenLayoutStays) {
  LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
  client.add_input(dir_->path("rel16.o"));
  ASSERT_TRUE(client.prepare(table(), dir_->path("out")))
      << testing::PrintToString(client.events());
  ppc_link_symbol_table* htab = ppc_hash_table(&client.info());
  ASSERT_NE(htab, nullptr);
  EXPECT_EQ(htab->plt_type, PLT_LAYOUT_SECURE);
  EXPECT_EQ(
      ppc_elf_amigaos_select_plt_layout(client.output(), &client.info(), PLT_LAYOUT_BSS, true), 1);
  EXPECT_EQ(htab->plt_type, PLT_LAYOUT_SECURE);
  EXPECT_EQ(htab->emit_stub_symbols, 1u);
}

// __tls_get_addr_opt takes over __tls_get_addr only when it is defined;
// otherwise the optimisation ends up off whatever the client asked.
TEST_F(PpcPltLayout, TlsGetAddrOpt) {
  struct opt_case {
    const char* so;
    bool client_off;
    bool takes_over;
  };
  const opt_case cases[] = {
      {"libtga.so", false, true},
      {"libtga.so", true, false},
      {"libtga_plain.so", false, false},
  };
  for (const opt_case& c : cases) {
    SCOPED_TRACE(std::string(c.so) + (c.client_off ? " off" : ""));
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.powerpc().no_tls_get_addr_opt = c.client_off;
    // The uses as the TLS step leaves them, before sizing drops unused ones.
    client.size_dynamic(false);
    client.add_input(dir_->path("gd.o"));
    client.add_input(dir_->path(c.so));
    ASSERT_TRUE(client.prepare(table(), dir_->path("out")))
        << testing::PrintToString(client.events());
    ppc_link_symbol_table* htab = ppc_hash_table(&client.info());
    ASSERT_NE(htab, nullptr);
    auto* tga = reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(client.info().hash, "__tls_get_addr", false, false, false));
    ASSERT_NE(tga, nullptr);
    ASSERT_NE(htab->tls_get_addr, nullptr);
    if (c.takes_over) {
      EXPECT_EQ(tga->root.kind, obx_link_hash_indirect);
      EXPECT_STREQ(htab->tls_get_addr->root.root.string, "__tls_get_addr_opt");
      EXPECT_EQ(reinterpret_cast<elf_link_hash_symbol*>(tga->root.link), htab->tls_get_addr);
      // The PLT uses went with the data.
      EXPECT_NE(htab->tls_get_addr->plt.glist, nullptr);
      EXPECT_EQ(tga->plt.glist, nullptr);
      EXPECT_EQ(htab->no_tls_get_addr_opt, 0u);
    } else {
      EXPECT_EQ(htab->tls_get_addr, tga);
      EXPECT_NE(tga->root.kind, obx_link_hash_indirect);
      EXPECT_EQ(htab->no_tls_get_addr_opt, 1u);
    }
  }
}

}  // namespace

namespace {

// clang's general-dynamic accesses to tv (defined here) and te (defined in
// an lld-made shared object), scanned and optimised by the client: tv
// becomes local-exec and gives back its GOT pair, te initial-exec keeping
// one GOT word; lld makes the same decisions for the same link. A shared
// output keeps both general-dynamic.
TEST_F(PpcTls, ClangAccessesThroughTheClient) {
  dir_->file("tls.c",
             "__thread int tv = 3;\nextern __thread int te;\n"
             "int get_tv(void) { return tv; }\nint get_te(void) { return te; }\n");
  const auto cc = run_tool(llvm_tool("clang") +
                           " --target=powerpc-unknown-linux-gnu -O1 -fPIC -fno-addrsig "
                           "-fno-asynchronous-unwind-tables -fno-unwind-tables -c " +
                           dir_->path("tls.c") + " -o " + dir_->path("tls.o"));
  ASSERT_EQ(cc.status, 0) << cc.err;
  for (const output_kind kind : {output_kind::executable, output_kind::shared}) {
    const bool shared = kind == output_kind::shared;
    SCOPED_TRACE(shared ? "shared" : "executable");
    LinkClient client(&obx_elf32_amigaos_vec, kind);
    // The counts as the TLS step leaves them, before sizing makes offsets.
    client.size_dynamic(false);
    client.add_input(dir_->path("tls.o"));
    client.add_input(dir_->path("libte.so"));
    ASSERT_TRUE(client.prepare(table(), dir_->path("tls.out")))
        << testing::PrintToString(client.events());
    auto sym = [&](const char* name) {
      return reinterpret_cast<elf_link_hash_symbol*>(
          obx_link_hash_lookup(client.info().hash, name, false, false, true));
    };
    elf_link_hash_symbol* tv = sym("tv");
    elf_link_hash_symbol* te = sym("te");
    ASSERT_NE(tv, nullptr);
    ASSERT_NE(te, nullptr);
    if (shared) {
      EXPECT_EQ(ppc_symbol(tv)->tls_mask, gd);
      EXPECT_EQ(tv->got.refcount, 1);
      EXPECT_EQ(ppc_symbol(te)->tls_mask, gd);
      EXPECT_EQ(te->got.refcount, 1);
      continue;
    }
    EXPECT_EQ(ppc_symbol(tv)->tls_mask & (TLS_MASK_GD | TLS_MASK_TPRELGD), 0);
    EXPECT_EQ(tv->got.refcount, 0);
    EXPECT_EQ(ppc_symbol(te)->tls_mask & (TLS_MASK_GD | TLS_MASK_TPRELGD), TLS_MASK_TPRELGD);
    EXPECT_EQ(te->got.refcount, 1);

    // lld places the linker-made sections itself; only its decisions count.
    const std::string script = dir_->file(
        "tls.ld", "SECTIONS { .text 0x10000000 : { *(.text) } .tdata : { *(.tdata) } }\n");
    const auto ld = run_tool(client.lld_command(script, dir_->path("tls.lld")));
    ASSERT_EQ(ld.status, 0) << ld.err;
    const auto dis = run_tool(llvm_tool("llvm-objdump") + " -d " + dir_->path("tls.lld"));
    // tv: local-exec; te: its TP-relative GOT word added to the thread
    // pointer.
    EXPECT_THAT(dis.out, testing::HasSubstr("addis 3, 2, 0"));
    EXPECT_THAT(dis.out, testing::HasSubstr("addi 3, 3, -28672"));
    EXPECT_THAT(dis.out, testing::HasSubstr("add 3, 3, 2"));
    const auto rel = run_tool(llvm_tool("llvm-readelf") + " -r " + dir_->path("tls.lld"));
    EXPECT_THAT(rel.out, testing::ContainsRegex("R_PPC_TPREL32 +0+ +te"));
  }
}

}  // namespace
