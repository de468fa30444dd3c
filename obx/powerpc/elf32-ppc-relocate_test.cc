// Relocating PowerPC sections: the driver's steps and classes, end to end
// through the test link client on the real vectors and set beside ld.lld
// linking the same objects from the client's table as a script, and
// directly on hand-made objects for the faults that lld would refuse.
#include "obx/powerpc/elf32-ppc-relocate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/link.h"
#include "obx/link/final-link-test-support.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-relax.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc-tls-opt.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/powerpc/ppc-link-test-support.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using final_link_testing::defined_symbols;
using final_link_testing::dump_section;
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

std::string hex_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += digits[static_cast<uint8_t>(c) >> 4];
    out += digits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

uint32_t be32(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

std::string events_text(const LinkClient& client) {
  std::string s;
  for (const std::string& e : client.events()) s += e + "\n";
  return s;
}

constexpr obx_vma text_address = 0x10000100;
constexpr obx_vma data_address = 0x10010000;

// .text and .data at fixed places, the rest after them; .discardme goes.
layout plain_layout() {
  layout t;
  t.sections = {
      output_section_spec{".text", text_address, 0, {{"*", {".text", ".text.*"}}}},
      output_section_spec{".rodata", std::nullopt, 0, {{"*", {".rodata", ".rodata.*"}}}},
      output_section_spec{".data", data_address, 0, {{"*", {".data", ".data.*"}}}},
      output_section_spec{".tdata", std::nullopt, 0, {{"*", {".tdata", ".tdata.*"}}}},
      output_section_spec{".tbss", std::nullopt, 0, {{"*", {".tbss", ".tbss.*"}}}},
      output_section_spec{".got2", std::nullopt, 0, {{"*", {".got2"}}}},
      output_section_spec{
          ".bss", std::nullopt, 0, {{"*", {".bss", ".bss.*", ".sbss", ".sbss.*", "COMMON"}}}},
  };
  t.discard = {section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}},
               section_rule{"*", {".discardme"}}};
  t.entry = "_start";
  return t;
}

// The vectors whose links are alike.
struct vector_case {
  const char* name;
  const obx_target* vec;
};
const vector_case vectors[] = {
    {"elf32-amigaos", &obx_elf32_amigaos_vec},
    {"elf32-powerpc", &obx_elf32_powerpc_vec},
};

// One link by the client and, where asked, one by ld.lld of the same
// inputs from the same table.
struct relocate_link {
  scratch_dir dir{"ppc-relocate"};
  LinkClient client;
  std::string ours;
  std::string theirs;

  relocate_link(const obx_target* vec, output_kind kind) : client(vec, kind) {}

  std::string assembled(const std::string& name, const std::string& source) {
    ppc_link_testing::assemble(dir, name, source);
    return dir.path(name + ".o");
  }
  std::string compiled(const std::string& name, const std::string& source,
                       const std::string& flags) {
    ppc_link_testing::compile(dir, name, source, flags);
    return dir.path(name + ".o");
  }
  std::string yaml(const std::string& name, const std::string& text) {
    ppc_link_testing::yaml_object(dir, name, text);
    return dir.path(name + ".o");
  }

  // Ours only; false when the client's link failed.
  bool link_ours(const std::vector<std::string>& inputs, const layout& table = plain_layout()) {
    for (const std::string& in : inputs) client.add_input(in);
    ours = dir.path("ours");
    return client.link(table, ours);
  }
  // Ours, then lld's from the script of our mapping.
  bool link_both(const std::vector<std::string>& inputs, const layout& table = plain_layout(),
                 const std::string& lld_flags = "") {
    if (!link_ours(inputs, table)) {
      ADD_FAILURE() << events_text(client);
      return false;
    }
    const std::string script = dir.file("layout.ld", client.lld_script(table));
    theirs = dir.path("theirs");
    const auto r = run_tool(client.lld_command(script, theirs) + " " + lld_flags);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }
  std::string section(const std::string& file, const std::string& name) {
    return dump_section(dir, file, name, file == ours ? "ours" : "theirs");
  }
  void expect_same(const std::vector<std::string>& sections) {
    for (const std::string& name : sections) {
      const std::string mine = section(ours, name);
      EXPECT_FALSE(mine.empty()) << name;
      EXPECT_EQ(hex_of(mine), hex_of(section(theirs, name))) << name;
    }
    expect_readelf_clean(ours);
  }
};

// Calls, address halves and words: a global and a local branch target, the
// high-adjusted and low halves of a data address, an absolute and a
// relative word against a function in another file; through each of the
// four PowerPC records.
constexpr char plain_caller[] = R"(.text
.globl _start
_start:
  bl callee
  lis 3, word@ha
  addi 3, 3, word@l
  lis 4, far_word@ha
  lwz 4, far_word@l(4)
  b near
near:
  bl near
  blr
.data
.globl word
word:
  .long callee
  .long callee - .
  .long word + 6
  .space 0x8000 - 12
far_word:
  .long 1
)";

constexpr char plain_callee[] = R"(.text
.globl callee
callee:
  li 3, 1
  blr
)";

TEST(PpcRelocate, PlainRelocationsMatchLld) {
  const vector_case all[] = {
      vectors[0],
      vectors[1],
      {"elf32-powerpc-freebsd", &obx_elf32_powerpc_freebsd_vec},
      {"elf32-powerpc-vxworks", &obx_elf32_powerpc_vxworks_vec},
  };
  for (const vector_case& v : all) {
    SCOPED_TRACE(v.name);
    relocate_link l(v.vec, output_kind::executable);
    const std::string a = l.assembled("caller", plain_caller);
    const std::string b = l.assembled("callee", plain_callee);
    ASSERT_TRUE(l.link_both({a, b}));
    l.expect_same({".text", ".data"});
    EXPECT_EQ(defined_symbols(l.ours), defined_symbols(l.theirs));
    // far_word lies at 0x10018000: its high-adjusted half rounds up.
    const std::string text = l.section(l.ours, ".text");
    EXPECT_EQ(be32(text, 12), 0x3c801002u);
    EXPECT_EQ(be32(text, 16), 0x80848000u);
  }
}

// A relocatable link writes no contents; the relocations keep their
// addends (but for a PLT call's .got2 offset, moved by where this input's
// .got2 lands).
constexpr char got2_first[] = R"(.section .got2,"aw"
  .long 0, 0, 0, 0
.text
.globl first
first:
  blr
)";

constexpr char got2_call[] = R"(.section .got2,"aw"
.LTOC:
  .long 0
.text
.globl second
second:
  bl ext_fn+32768@plt
  bl ext_fn@plt
  lis 3, word@ha
  blr
.data
word:
  .long second + 4
)";

TEST(PpcRelocate, RelocatableLinkMovesOnlyGot2Addends) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    relocate_link l(v.vec, output_kind::relocatable);
    const std::string a = l.assembled("first", got2_first);
    const std::string b = l.assembled("second", got2_call);
    layout t;
    t.sections = {
        output_section_spec{".text", std::nullopt, 0, {{"*", {".text"}}}},
        output_section_spec{".got2", std::nullopt, 0, {{"*", {".got2"}}}},
        output_section_spec{".data", std::nullopt, 0, {{"*", {".data"}}}},
    };
    t.discard = {section_rule{"*", {".note.GNU-stack", ".comment"}}};
    ASSERT_TRUE(l.link_ours({a, b}, t)) << events_text(l.client);
    const std::multiset<std::string> relocs = normalised_relocations(l.ours);
    // second's .text starts at 4 in the output, its .got2 at 16.
    EXPECT_EQ(relocs.count(".rela.text 4 R_PPC_PLTREL24 ext_fn + 8010"), 1u)
        << testing::PrintToString(relocs);
    EXPECT_EQ(relocs.count(".rela.text 8 R_PPC_PLTREL24 ext_fn + 0"), 1u)
        << testing::PrintToString(relocs);
    EXPECT_EQ(relocs.count(".rela.data 0 R_PPC_ADDR32 second + 4"), 1u)
        << testing::PrintToString(relocs);
    // No field was written.
    const std::string text = l.section(l.ours, ".text");
    EXPECT_EQ(be32(text, 4), 0x48000001u);
    EXPECT_EQ(be32(text, 12), 0x3c600000u);
  }
}

// Every thread-local access model against variables of the executable
// itself: general and local dynamic (new-style markers), initial exec
// with an add and with an indexed load, local exec. A static executable
// turns them all into local-exec sequences, as lld does.
constexpr char tls_accesses[] = R"(.text
.globl _start
_start:
  addi 3, 31, tv@got@tlsgd
  bl __tls_get_addr(tv@tlsgd)
  addi 3, 31, lv@got@tlsld
  bl __tls_get_addr(lv@tlsld)
  addi 4, 3, lv@dtprel@l
  addis 4, 3, lv@dtprel@ha
  lwz 4, tv@got@tprel(31)
  add 4, 4, tv@tls
  lwz 6, tv@got@tprel(31)
  lwzx 6, 6, tv@tls
  addis 5, 2, tv@tprel@ha
  addi 5, 5, tv@tprel@l
  blr
.section .tdata,"awT",@progbits
.globl tv
  .long 7
tv:
  .long 3
lv:
  .long 4
)";

constexpr char tls_get_addr_source[] = R"(.text
.globl __tls_get_addr
__tls_get_addr:
  blr
)";

// The general-dynamic set-up split into high-adjusted and low halves,
// which lld does not know.
constexpr char tls_split_gd[] = R"(.text
.globl _start
_start:
  addis 5, 31, tv@got@tlsgd@ha
  addi 3, 5, tv@got@tlsgd@l
  bl __tls_get_addr(tv@tlsgd)
  blr
.section .tdata,"awT",@progbits
.globl tv
  .long 7
tv:
  .long 3
)";

TEST(PpcRelocate, StaticTlsBecomesLocalExecLikeLld) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    relocate_link l(v.vec, output_kind::executable);
    const std::string a = l.assembled("tls", tls_accesses);
    const std::string b = l.assembled("tga", tls_get_addr_source);
    ASSERT_TRUE(l.link_both({a, b}));
    l.expect_same({".text", ".tdata"});
    const std::string text = l.section(l.ours, ".text");
    // tv is 4 into the TLS segment: tp - 0x7000 + 4.
    EXPECT_EQ(be32(text, 0), 0x3c620000u);   // addis 3,2,0
    EXPECT_EQ(be32(text, 4), 0x38639004u);   // addi 3,3,tv@tprel@l
    EXPECT_EQ(be32(text, 12), 0x38631000u);  // addi 3,3,0x1000: the module's block
    EXPECT_EQ(be32(text, 28), 0x38849004u);  // add became addi
    EXPECT_EQ(be32(text, 36), 0x80c69004u);  // lwzx became lwz
  }
}

// The rewritten relocations, as an emitted-relocations link keeps them:
// on a big-endian output the addi written over the call takes its
// R_PPC_TPREL16_LO at the call's offset + 2, and the call itself is none.
TEST(PpcRelocate, RewrittenTlsRelocationsAreEmitted) {
  relocate_link l(&obx_elf32_amigaos_vec, output_kind::executable);
  const std::string a = l.assembled("tls", tls_accesses);
  const std::string b = l.assembled("tga", tls_get_addr_source);
  l.client.info().emit_relocations = 1;
  ASSERT_TRUE(l.link_ours({a, b})) << events_text(l.client);
  const std::multiset<std::string> relocs = normalised_relocations(l.ours);
  auto at = [](obx_vma offset) { return ".rela.text " + std::to_string(text_address + offset); };
  const std::vector<std::string> expected = {
      at(2) + " R_PPC_TPREL16_HA tv + 0",
      at(6) + " R_PPC_TPREL16_LO tv + 0",
      at(4) + " R_PPC_NONE ",
      at(26) + " R_PPC_TPREL16_HA tv + 0",
      at(30) + " R_PPC_TPREL16_LO tv + 0",
      at(34) + " R_PPC_TPREL16_HA tv + 0",
      at(38) + " R_PPC_TPREL16_LO tv + 0",
  };
  for (const std::string& e : expected)
    EXPECT_EQ(relocs.count(e), 1u) << e << "\n" << testing::PrintToString(relocs);
}

// The high-adjusted half of a split general-dynamic set-up becomes a nop;
// the low half becomes addis 3,2,0 and the marked call addi 3,3,0.
TEST(PpcRelocate, SplitGeneralDynamicSetUpToLocalExec) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    relocate_link l(v.vec, output_kind::executable);
    const std::string a = l.assembled("split", tls_split_gd);
    const std::string b = l.assembled("tga", tls_get_addr_source);
    ASSERT_TRUE(l.link_ours({a, b})) << events_text(l.client);
    const std::string text = l.section(l.ours, ".text");
    EXPECT_EQ(be32(text, 0), 0x60000000u);
    EXPECT_EQ(be32(text, 4), 0x3c620000u);
    EXPECT_EQ(be32(text, 8), 0x38639004u);
  }
}

// Calls placed 64 MiB from their callee go through a trampoline that
// relaxation appended to the caller's section; relocating fills its
// immediates. Non-PIC into an executable, PIC with a hidden callee into a
// shared object (the bcl form, relative to its own place).
TEST(PpcRelocate, TrampolinesAreFilledLikeLld) {
  struct far_case {
    const char* name;
    const char* flags;
    const char* caller;
    const char* callee;
    output_kind kind;
  };
  const far_case cases[] = {
      {"executable", "-fno-pic",
       "extern int callee(int); int _start(void) { return callee(1) + callee(2); }\n",
       "int callee(int x) { return x * 3; }\n", output_kind::executable},
      {"shared", "-fPIC",
       "extern int callee(int) __attribute__((visibility(\"hidden\")));\n"
       "int _start(void) { return callee(1) + callee(2); }\n",
       "__attribute__((visibility(\"hidden\"))) int callee(int x) { return x * 3; }\n",
       output_kind::shared},
  };
  for (const far_case& c : cases) {
    SCOPED_TRACE(c.name);
    relocate_link l(&obx_elf32_amigaos_vec, c.kind);
    const std::string a = l.compiled("far1", c.caller, c.flags);
    const std::string b = l.compiled("far2", c.callee, c.flags);
    layout t;
    t.sections = {
        output_section_spec{".text", 0x01000000, 0, {{"*far1.o", {".text"}}}},
        output_section_spec{".text2", 0x05000000, 0, {{"*far2.o", {".text"}}}},
        output_section_spec{".rest", std::nullopt, 0, {{"*", {"*"}, false, true}}},
    };
    ASSERT_TRUE(l.link_both({a, b}, t));
    const std::string ours = l.section(l.ours, ".text");
    const std::string theirs = l.section(l.theirs, ".text");
    EXPECT_EQ(ours.size(), c.kind == output_kind::shared ? 0x3cu + 32 : 0x3cu + 16);
    EXPECT_EQ(hex_of(ours), hex_of(theirs));
    EXPECT_EQ(hex_of(l.section(l.ours, ".text2")), hex_of(l.section(l.theirs, ".text2")));
  }
}

// With emitted relocations the filled trampoline carries the two halves an
// object would: high-adjusted at its lis + 2, low at its addi + 2.
TEST(PpcRelocate, FilledTrampolineEmitsItsHalves) {
  relocate_link l(&obx_elf32_amigaos_vec, output_kind::executable);
  const std::string a = l.compiled(
      "far1", "extern int callee(int); int _start(void) { return callee(1) + callee(2); }\n",
      "-fno-pic");
  const std::string b = l.compiled("far2", "int callee(int x) { return x * 3; }\n", "-fno-pic");
  layout t;
  t.sections = {
      output_section_spec{".text", 0x01000000, 0, {{"*far1.o", {".text"}}}},
      output_section_spec{".text2", 0x05000000, 0, {{"*far2.o", {".text"}}}},
      output_section_spec{".rest", std::nullopt, 0, {{"*", {"*"}, false, true}}},
  };
  l.client.info().emit_relocations = 1;
  ASSERT_TRUE(l.link_ours({a, b}, t)) << events_text(l.client);
  const std::multiset<std::string> relocs = normalised_relocations(l.ours);
  EXPECT_EQ(
      relocs.count(".rela.text " + std::to_string(0x0100003e) + " R_PPC_ADDR16_HA callee + 0"), 1u)
      << testing::PrintToString(relocs);
  EXPECT_EQ(
      relocs.count(".rela.text " + std::to_string(0x01000042) + " R_PPC_ADDR16_LO callee + 0"), 1u)
      << testing::PrintToString(relocs);
}

// Hand-made relocations on a prepared link, run through the hook
// directly: the section's 16 bytes sit between guard bytes, so that a
// read or write outside them shows. Symbols: 1 lv (local, TLS), 2 gone
// (local, in a discarded section), 3 tv (global, TLS), 4 wk (undefined
// weak).
constexpr char fault_yaml[] = R"(--- !ELF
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
    Content: '808300007c841214e88300044e800020'
  - Name: .tdata
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE, SHF_TLS ]
    AddressAlign: 4
    Content: '0000000700000003'
  - Name: .discardme
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC ]
    AddressAlign: 4
    Size: 8
Symbols:
  - { Name: lv, Type: STT_TLS, Section: .tdata, Value: 4 }
  - { Name: gone, Section: .discardme, Value: 4 }
  - { Name: tv, Type: STT_TLS, Section: .tdata, Binding: STB_GLOBAL }
  - { Name: wk, Binding: STB_WEAK }
  - { Name: _start, Section: .text, Binding: STB_GLOBAL }
)";

constexpr uint64_t sym_gone = 2;
constexpr uint64_t sym_tv = 3;
constexpr uint64_t sym_wk = 4;

elf_internal_reloc rela(obx_vma offset, uint64_t symbol, uint32_t type) {
  return {offset, symbol << 8 | type, 0};
}

// A prepared link of one yaml2obj object, whose .text the hook relocates
// with hand-made relocations and contents, between guard bytes.
struct direct_link {
  relocate_link l;
  const obx_target* vec;
  obx* in = nullptr;
  obx_section* text = nullptr;
  elf_internal_symbol* locals = nullptr;
  std::vector<obx_section*> local_sections;
  std::string words;

  static constexpr size_t guard = 16;
  std::vector<uint8_t> buffer;
  std::vector<std::string> reports;

  explicit direct_link(const obx_target* v) : l(v, output_kind::executable), vec(v) {}
  ~direct_link() {
    if (in != nullptr) ppc_release_local_symbols(in, locals);
  }

  void prepare(const std::string& yaml_text, layout t = plain_layout()) {
    const std::string obj = l.yaml("direct", yaml_text);
    l.client.add_input(obj);
    ASSERT_TRUE(l.client.prepare(t, l.dir.path("direct.out"))) << events_text(l.client);
    in = l.client.input("direct.o");
    ASSERT_NE(in, nullptr);
    text = obx_get_section_by_name(in, ".text");
    ASSERT_NE(text, nullptr);
    locals = ppc_read_local_symbols(in, &l.client.info());
    ASSERT_NE(locals, nullptr);
    const elf_file_data* data = elf_file_data_of(in);
    local_sections.assign(data->symtab_header.sh_info, obx_und_section_ptr);
    for (size_t i = 1; i < local_sections.size(); ++i)
      local_sections[i] = obx_section_from_elf_index(in, locals[i].st_shndx);
    uint8_t* p = nullptr;
    ASSERT_TRUE(obx_malloc_and_get_section(in, text, &p));
    words.assign(reinterpret_cast<char*>(p), text->size);
    std::free(p);
  }
  elf_link_hash_symbol* symbol(const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(l.client.info().hash, name, false, false, false));
  }

  // The hook's answer for the relocations over a fresh copy of .text.
  int run(std::vector<elf_internal_reloc>* relocs) {
    buffer.assign(guard + words.size() + guard, 0xa5);
    std::memcpy(buffer.data() + guard, words.data(), words.size());
    const auto saved_count = text->reloc_count;
    text->reloc_count = static_cast<decltype(text->reloc_count)>(relocs->size());
    const size_t before = l.client.events().size();
    obx_link_info* info = &l.client.info();
    const int ret = vec == &obx_elf32_amigaos_vec
                        ? elf32_amigaos::ppc_elf_relocate_section(
                              l.client.output(), info, in, text, buffer.data() + guard,
                              relocs->data(), locals, local_sections.data())
                        : elf32_ppc::ppc_elf_relocate_section(l.client.output(), info, in, text,
                                                              buffer.data() + guard, relocs->data(),
                                                              locals, local_sections.data());
    text->reloc_count = saved_count;
    reports.assign(l.client.events().begin() + static_cast<std::ptrdiff_t>(before),
                   l.client.events().end());
    return ret;
  }
  std::string contents() const { return std::string(buffer.begin() + guard, buffer.end() - guard); }
  uint32_t word(size_t at) const { return be32(contents(), at); }
  void expect_guards_kept() const {
    for (size_t k = 0; k < guard; ++k) {
      EXPECT_EQ(buffer[k], 0xa5) << k;
      EXPECT_EQ(buffer[buffer.size() - 1 - k], 0xa5) << k;
    }
  }
};

struct direct_case {
  const char* name;
  std::vector<elf_internal_reloc> relocs;
  // The code of the report.
  int code;
};

// Offset 0 (the instruction would start two bytes before the section) and
// size - 2 (it would end two bytes after) on every step that rewrites an
// instruction of its own; a TLS marker without its call; an
// R_PPC_TLS on an instruction that has no thread-pointer form; a
// discarded target past the end. Each is one report in the final-
// relocation form, nothing is written and the hook fails.
TEST(PpcRelocate, FieldsOutsideTheContentsAreReportedNotTouched) {
  const direct_case cases[] = {
      {"GOT_TPREL16 at 0", {rela(0, sym_tv, R_PPC_GOT_TPREL16)}, 2},
      {"TLS at size - 2", {rela(14, sym_tv, R_PPC_TLS)}, 2},
      {"GOT_TLSGD16_HA at 0", {rela(0, sym_tv, R_PPC_GOT_TLSGD16_HA)}, 2},
      {"GOT_TLSGD16 at 0", {rela(0, sym_tv, R_PPC_GOT_TLSGD16)}, 2},
      {"GOT_TLSLD16_HI at 0", {rela(0, sym_tv, R_PPC_GOT_TLSLD16_HI)}, 2},
      {"TLSGD at size - 2", {rela(14, sym_tv, R_PPC_TLSGD), rela(14, 0, R_PPC_NONE)}, 2},
      {"TLSLD at size - 2", {rela(14, sym_tv, R_PPC_TLSLD), rela(14, 0, R_PPC_NONE)}, 2},
      {"REL14_BRTAKEN at size - 2", {rela(14, 0, R_PPC_REL14_BRTAKEN)}, 2},
      {"TPREL16 of an undefined weak at 0", {rela(0, sym_wk, R_PPC_TPREL16)}, 2},
      {"trampoline at size - 4", {rela(12, sym_tv, R_PPC_TRAMPOLINE), rela(0, 0, R_PPC_NONE)}, 2},
      {"TLSGD as the last relocation", {rela(4, sym_tv, R_PPC_TLSGD)}, 2},
      {"TLSLD as the last relocation", {rela(4, sym_tv, R_PPC_TLSLD)}, 2},
      {"TLSLD with its next relocation elsewhere",
       {rela(4, sym_tv, R_PPC_TLSLD), rela(8, sym_tv, R_PPC_NONE)},
       2},
      {"TLSGD with its next relocation elsewhere",
       {rela(4, sym_tv, R_PPC_TLSGD), rela(8, sym_tv, R_PPC_NONE)},
       2},
      {"TLS on a D-form load", {rela(0, sym_tv, R_PPC_TLS)}, 5},
      {"discarded target past the end", {rela(20, sym_gone, R_PPC_ADDR32)}, 2},
  };
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    direct_link d(v.vec);
    d.prepare(fault_yaml);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(d.text->size, 16u);
    ASSERT_TRUE(obx_is_abs_section(d.local_sections[sym_gone]->output_section));
    elf_link_hash_symbol* tv = d.symbol("tv");
    ASSERT_NE(tv, nullptr);
    // Every access to tv becomes local-exec.
    ppc_symbol(tv)->tls_mask = TLS_MASK_TLS;

    for (const direct_case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<elf_internal_reloc> relocs = c.relocs;
      EXPECT_EQ(d.run(&relocs), 0);
      ASSERT_EQ(d.reports.size(), 1u) << testing::PrintToString(d.reports);
      EXPECT_THAT(d.reports[0], testing::HasSubstr("direct.o(.text+0x"));
      EXPECT_THAT(d.reports[0], testing::EndsWith("error " + std::to_string(c.code)));
      EXPECT_EQ(hex_of(d.contents()), hex_of(d.words));
      d.expect_guards_kept();
      // Whatever follows a marker stays as it was.
      if (c.relocs.size() > 1 && c.relocs[1].r_info != 0)
        EXPECT_EQ(relocs[1].r_info, c.relocs[1].r_info);
    }
  }
}

// The same places one word further in are fine: the rewrites happen.
TEST(PpcRelocate, FieldsJustInsideAreRewritten) {
  direct_link d(&obx_elf32_amigaos_vec);
  d.prepare(fault_yaml);
  if (testing::Test::HasFatalFailure()) return;
  ppc_symbol(d.symbol("tv"))->tls_mask = TLS_MASK_TLS;
  std::vector<elf_internal_reloc> relocs = {
      rela(2, sym_tv, R_PPC_GOT_TPREL16), rela(4, sym_tv, R_PPC_TLS), rela(12, sym_tv, R_PPC_TLSGD),
      rela(12, 0, R_PPC_REL24)};
  EXPECT_EQ(d.run(&relocs), 1) << testing::PrintToString(d.reports);
  EXPECT_EQ(d.reports, std::vector<std::string>{});
  // tv is at 0 in the TLS segment.
  EXPECT_EQ(d.word(0), 0x3c820000u);   // addis 4,2,tv@tprel@ha
  EXPECT_EQ(d.word(4), 0x38849000u);   // add 4,4,2 became addi 4,4,tv@tprel@l
  EXPECT_EQ(d.word(12), 0x38639000u);  // the call became addi 3,3,tv@tprel@l
  EXPECT_EQ(relocs[0].r_info, sym_tv << 8 | R_PPC_TPREL16_HA);
  EXPECT_EQ(relocs[1].r_info, sym_tv << 8 | R_PPC_TPREL16_LO);
  EXPECT_EQ(relocs[1].r_offset, 6u);
  EXPECT_EQ(relocs[2].r_offset, 14u);
  EXPECT_EQ(relocs[3].r_info, R_PPC_NONE);
  d.expect_guards_kept();
}

// Instructions whose fields the driver looks at itself (the last one,
// addi 3,2,0, reads the thread pointer). Symbols: 1 fwd
// (.text+24), 2 odd (.data+2), 3 even (.data+8), 4 gone (discarded),
// 5 _start, 6 wk (undefined weak), 7 ext (undefined).
constexpr char misc_yaml[] = R"(--- !ELF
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
    Content: 'e863000040820000408200004800000138600000e06300004e800020e863000238620000'
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 16
    Size: 16
  - Name: .discardme
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC ]
    AddressAlign: 4
    Size: 8
Symbols:
  - { Name: fwd, Section: .text, Value: 24 }
  - { Name: odd, Section: .data, Value: 2 }
  - { Name: even, Section: .data, Value: 8 }
  - { Name: gone, Section: .discardme, Value: 4 }
  - { Name: _start, Section: .text, Binding: STB_GLOBAL }
  - { Name: wk, Binding: STB_WEAK }
  - { Name: ext, Binding: STB_GLOBAL }
)";

constexpr uint64_t sym_fwd = 1;
constexpr uint64_t sym_odd = 2;
constexpr uint64_t sym_even = 3;
constexpr uint64_t sym_gone_misc = 4;
constexpr uint64_t sym_start = 5;
constexpr uint64_t sym_wk_misc = 6;
constexpr uint64_t sym_ext = 7;

struct field_case {
  const char* name;
  std::vector<elf_internal_reloc> relocs;
  // Words expected afterwards, by offset.
  std::vector<std::pair<size_t, uint32_t>> words;
  // The one report expected (a substring), or none.
  const char* report;
  int result;
};

// .text at 0x10000100, .data at 0x10010000.
TEST(PpcRelocate, FieldChecksPredictionAndClasses) {
  const field_case cases[] = {
      // A DS-form ld against a target that is 2 modulo 4: reported, and
      // the value's low bits never reach the opcode bits.
      {"ld against 2 mod 4",
       {rela(2, sym_odd, R_PPC_ADDR16_LO)},
       {{0, 0xe8630000}},
       "direct.o(.text+0x2): error: R_PPC_ADDR16_LO against `odd' not a multiple of 4",
       0},
      // A half-word at the very start: no instruction holds it, so there
      // are no opcode bits to check.
      {"ADDR16_LO at 0", {rela(0, sym_even, R_PPC_ADDR16_LO)}, {{0, 0x00080000}}, nullptr, 1},
      // lwa keeps its opcode bits 2 under an aligned value.
      {"lwa against an aligned target",
       {rela(30, sym_even, R_PPC_ADDR16_LO)},
       {{28, 0xe863000a}},
       nullptr,
       1},
      {"lq against 8 mod 16",
       {rela(22, sym_even, R_PPC_ADDR16_LO)},
       {{20, 0xe0630000}},
       "error: R_PPC_ADDR16_LO against `even' not a multiple of 16",
       0},
      // Taken forward: the y bit set; taken backward: the default, so
      // the bit is clear; not taken backward: set.
      {"REL14_BRTAKEN forward",
       {rela(4, sym_fwd, R_PPC_REL14_BRTAKEN)},
       {{4, 0x40a20014}},
       nullptr,
       1},
      {"REL14_BRTAKEN backward",
       {rela(8, sym_start, R_PPC_REL14_BRTAKEN)},
       {{8, 0x4082fff8}},
       nullptr,
       1},
      {"REL14_BRNTAKEN backward",
       {rela(8, sym_start, R_PPC_REL14_BRNTAKEN)},
       {{8, 0x40a2fff8}},
       nullptr,
       1},
      // A call to an undefined weak function is guarded by a test and
      // never runs: its overflow is not reported.
      {"call to an undefined weak", {rela(12, sym_wk_misc, R_PPC_REL24)}, {}, nullptr, 1},
      // An undefined symbol goes to the client once; its overflow is then
      // not reported again.
      {"call to an undefined symbol",
       {rela(12, sym_ext, R_PPC_REL24)},
       {},
       "undefined_symbol: ext",
       1},
      {"ADDR16 overflow is reported",
       {rela(18, sym_even, R_PPC_ADDR16)},
       {},
       "reloc_overflow: even R_PPC_ADDR16",
       1},
      {"SECTOFF_LO", {rela(18, sym_even, R_PPC_SECTOFF_LO)}, {{16, 0x38600008}}, nullptr, 1},
      {"discarded target", {rela(16, sym_gone_misc, R_PPC_ADDR32)}, {{16, 0}}, nullptr, 1},
      {"not supported",
       {rela(16, sym_even, 37)},
       {{16, 0x38600000}},
       "direct.o: relocation R_PPC_ADDR30 is not yet supported for symbol even",
       0},
      // A PLT call's addend is a .got2 offset, also for a local target.
      {"PLTREL24 to a local symbol",
       {{12, sym_fwd << 8 | R_PPC_PLTREL24, 0x8000}},
       {{12, 0x4800000d}},
       nullptr,
       1},
      // TP-relative access to an undefined weak variable: zero, so the
      // thread-pointer base goes.
      {"TPREL16_LO of an undefined weak",
       {rela(34, sym_wk_misc, R_PPC_TPREL16_LO)},
       {{32, 0x38600000}},
       nullptr,
       1},
      {"unknown type",
       {rela(16, sym_even, 60)},
       {{16, 0x38600000}},
       "direct.o: unknown relocation type 60 for symbol even",
       0},
  };
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    direct_link d(v.vec);
    d.prepare(misc_yaml);
    if (testing::Test::HasFatalFailure()) return;
    for (const field_case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<elf_internal_reloc> relocs = c.relocs;
      EXPECT_EQ(d.run(&relocs), c.result) << testing::PrintToString(d.reports);
      if (c.report == nullptr) {
        EXPECT_EQ(d.reports, std::vector<std::string>{});
      } else {
        ASSERT_EQ(d.reports.size(), 1u) << testing::PrintToString(d.reports);
        EXPECT_THAT(d.reports[0], testing::HasSubstr(c.report));
      }
      for (const auto& [at, word] : c.words) EXPECT_EQ(d.word(at), word) << at;
      d.expect_guards_kept();
    }
    // A discarded target's relocation is none in a final link.
    std::vector<elf_internal_reloc> relocs = {rela(16, sym_gone_misc, R_PPC_ADDR32)};
    relocs[0].r_addend = 4;
    d.run(&relocs);
    EXPECT_EQ(relocs[0].r_info, 0u);
    EXPECT_EQ(relocs[0].r_addend, 0);
  }
}

// The AmigaOS back end alone knows the base-relative types; the generic
// one calls them unknown.
TEST(PpcRelocate, BaseRelativeTypesBelongToAmigaOs) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    const bool amigaos = v.vec == &obx_elf32_amigaos_vec;
    direct_link d(v.vec);
    d.prepare(misc_yaml);
    if (testing::Test::HasFatalFailure()) return;
    std::vector<elf_internal_reloc> relocs = {rela(16, sym_even, R_PPC_AMIGAOS_BREL)};
    const int ret = d.run(&relocs);
    const bool unknown = std::any_of(d.reports.begin(), d.reports.end(), [](const std::string& r) {
      return r.find("unknown relocation type 210 for symbol even") != std::string::npos;
    });
    EXPECT_EQ(unknown, !amigaos) << testing::PrintToString(d.reports);
    if (!amigaos) EXPECT_EQ(ret, 0);
  }
}

// The ELF header's address through a symbol that the layout table
// provides (hidden), as lld defines it: .text starts 0x100 past it.
TEST(PpcRelocate, EhdrStartWordsMatchLld) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    relocate_link l(v.vec, output_kind::executable);
    const std::string a = l.assembled("ehdr", R"(.text
.globl _start
_start:
  lis 3, __ehdr_start@ha
  addi 3, 3, __ehdr_start@l
  blr
)");
    layout t = plain_layout();
    link_client::assignment ehdr;
    ehdr.name = "__ehdr_start";
    ehdr.first = link_client::term{link_client::term::kind::number, "", 0x10000000};
    ehdr.provide = true;
    ehdr.hidden = true;
    t.assignments.push_back(ehdr);
    ASSERT_TRUE(l.link_both({a}, t));
    l.expect_same({".text"});
    const std::string text = l.section(l.ours, ".text");
    EXPECT_EQ(be32(text, 0), 0x3c601000u);
    EXPECT_EQ(be32(text, 4), 0x38630000u);
  }
}

// clang's general-dynamic accesses (-fPIC) to tv, defined here, and te,
// defined by an lld-made shared object, linked into an executable: tv
// becomes local exec (addis 3,2 / addi 3,3 over the call), te initial
// exec (lwz 3 from its TP-relative GOT word, add 3,3,2 over the call). The
// words equal lld's but for the GOT pointer word (.long
// _GLOBAL_OFFSET_TABLE_-.) and te's GOT displacement: our bss-plt GOT has
// its header elsewhere, so those two must address our own GOT pointer and
// our TP-relative word.
TEST(PpcRelocate, ClangTlsAccessesMatchLld) {
  relocate_link l(&obx_elf32_amigaos_vec, output_kind::executable);
  const std::string obj =
      l.compiled("tls",
                 "__thread int tv = 3;\nextern __thread int te;\n"
                 "int get_tv(void) { return tv; }\nint get_te(void) { return te; }\n",
                 "-fPIC");
  l.compiled("te", "__thread int te = 5;\n", "-fPIC");
  ppc_link_testing::link_shared(l.dir, "te", "libte.so");
  layout t = plain_layout();
  t.entry = "get_tv";
  ASSERT_TRUE(l.link_both({obj, l.dir.path("libte.so")}, t, "-z norelro")) << events_text(l.client);
  const std::string ours = l.section(l.ours, ".text");
  const std::string theirs = l.section(l.theirs, ".text");
  ASSERT_EQ(ours.size(), 0x78u);
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t at = 0; at < ours.size(); at += 4) {
    if (at == 0x10 || at == 0x4c || at == 0x5c) continue;
    EXPECT_EQ(be32(ours, at), be32(theirs, at)) << std::hex << at;
  }
  EXPECT_EQ(be32(ours, 0x20), 0x3c620000u);  // addis 3,2,tv@tprel@ha
  EXPECT_EQ(be32(ours, 0x24) & 0xffff0000u, 0x38630000u);
  EXPECT_EQ(be32(ours, 0x60), 0x7c631214u);  // add 3,3,2
  EXPECT_EQ(be32(ours, 0x5c) & 0xffff0000u, 0x80630000u);

  // Both GOT pointer words lead to _GLOBAL_OFFSET_TABLE_.
  const std::map<std::string, std::string> syms = defined_symbols(l.ours);
  ASSERT_EQ(syms.count("_GLOBAL_OFFSET_TABLE_"), 1u) << testing::PrintToString(syms);
  const uint64_t got = std::stoull(syms.at("_GLOBAL_OFFSET_TABLE_"), nullptr, 16);
  EXPECT_EQ(uint32_t(text_address + 0x10 + be32(ours, 0x10)), got);
  EXPECT_EQ(uint32_t(text_address + 0x4c + be32(ours, 0x4c)), got);
  // te's displacement from it reaches the word the dynamic linker fills.
  const auto dyn = run_tool(llvm_tool("llvm-readelf") + " --dyn-relocations -W " + l.ours);
  uint64_t tprel_word = 0;
  std::istringstream lines(dyn.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("R_PPC_TPREL32") == std::string::npos || line.find(" te") == std::string::npos)
      continue;
    tprel_word = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
  }
  ASSERT_NE(tprel_word, 0u) << dyn.out;
  const auto displacement = static_cast<int16_t>(be32(ours, 0x5c) & 0xffff);
  EXPECT_EQ(got + static_cast<uint64_t>(int64_t{displacement}), tprel_word);
  expect_readelf_clean(l.ours);
}

// A debugging section's relocation against a discarded section: in a
// relocatable link it is deleted (the input's and the output's relocation
// sections each lose an entry), in a final link it becomes type 0 and its
// field is cleared.
constexpr char debug_yaml[] = R"(--- !ELF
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
  - Name: .discardme
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC ]
    AddressAlign: 4
    Size: 8
  - Name: .debug_x
    Type: SHT_PROGBITS
    AddressAlign: 1
    Content: '111111112222222233333333'
  - Name: .rela.debug_x
    Type: SHT_RELA
    Info: .debug_x
    Relocations:
      - { Offset: 0, Symbol: _start, Type: R_PPC_ADDR32 }
      - { Offset: 4, Symbol: gone, Type: R_PPC_ADDR32, Addend: 4 }
      - { Offset: 8, Symbol: _start, Type: R_PPC_ADDR32, Addend: 8 }
Symbols:
  - { Name: gone, Section: .discardme }
  - { Name: _start, Section: .text, Binding: STB_GLOBAL }
)";

TEST(PpcRelocate, DebugReferencesToADiscardedSection) {
  for (const output_kind kind : {output_kind::relocatable, output_kind::executable}) {
    const bool relocatable = kind == output_kind::relocatable;
    SCOPED_TRACE(relocatable ? "relocatable" : "executable");
    relocate_link l(&obx_elf32_amigaos_vec, kind);
    const std::string obj = l.yaml("debug", debug_yaml);
    layout t = plain_layout();
    t.sections.push_back(output_section_spec{".debug_x", std::nullopt, 0, {{"*", {".debug_x"}}}});
    if (!relocatable) l.client.info().emit_relocations = 1;
    ASSERT_TRUE(l.link_ours({obj}, t)) << events_text(l.client);
    const std::multiset<std::string> relocs = normalised_relocations(l.ours);
    const std::string debug = l.section(l.ours, ".debug_x");
    EXPECT_EQ(be32(debug, 4), 0u);
    if (relocatable) {
      EXPECT_EQ(relocs, (std::multiset<std::string>{".rela.debug_x 0 R_PPC_ADDR32 _start + 0",
                                                    ".rela.debug_x 8 R_PPC_ADDR32 _start + 8"}));
      const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -W " + l.ours);
      EXPECT_THAT(r.out, testing::ContainsRegex("\\.rela\\.debug_x +RELA +0+ +[0-9a-f]+ +0+18 "));
    } else {
      EXPECT_EQ(relocs.count(".rela.debug_x 4 R_PPC_NONE "), 1u) << testing::PrintToString(relocs);
      EXPECT_EQ(be32(debug, 0), text_address);
      EXPECT_EQ(be32(debug, 8), text_address + 8);
    }
  }
}

// Calls to a local indirect function of a static executable go to its
// .glink stub, written once, which loads the .iplt slot that one
// R_PPC_IRELATIVE (addend: the resolver's address) fills at start-up.
TEST(PpcRelocate, LocalIndirectFunctionCallsGoThroughItsStub) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(v.name);
    relocate_link l(v.vec, output_kind::executable);
    const std::string obj = l.assembled("ifunc", R"(.text
.globl _start
_start:
  bl f
  bl f
  blr
.type f, @gnu_indirect_function
f:
  lis 3, impl@ha
  addi 3, 3, impl@l
  blr
impl:
  li 3, 7
  blr
)");
    ASSERT_TRUE(l.link_ours({obj})) << events_text(l.client);
    const auto syms = run_tool(llvm_tool("llvm-readelf") + " -S -W " + l.ours);
    const std::string text = l.section(l.ours, ".text");
    const std::string glink = l.section(l.ours, ".glink");
    ASSERT_GE(glink.size(), 16u);
    const auto rels = run_tool(llvm_tool("llvm-readelf") + " -r -W " + l.ours);
    EXPECT_THAT(rels.out, testing::ContainsRegex("R_PPC_IRELATIVE +1000010c"));
    // Where .glink and .iplt went.
    auto address_of = [&](const std::string& name) -> uint64_t {
      std::istringstream in(syms.out);
      for (std::string line; std::getline(in, line);) {
        const size_t close = line.find(']');
        if (close == std::string::npos) continue;
        std::istringstream f(line.substr(close + 1));
        std::string n, type, addr;
        if (f >> n >> type >> addr && n == name) return std::stoull(addr, nullptr, 16);
      }
      ADD_FAILURE() << name << "\n" << syms.out;
      return 0;
    };
    const uint64_t stub = address_of(".glink");
    const uint64_t slot = address_of(".iplt");
    // bl stub, twice.
    EXPECT_EQ(be32(text, 0), 0x48000001u | ((stub - text_address) & 0x3fffffc));
    EXPECT_EQ(be32(text, 4), 0x48000001u | ((stub - text_address - 4) & 0x3fffffc));
    // lis 11,slot@ha; lwz 11,slot@l(11); mtctr 11; bctr
    EXPECT_EQ(be32(glink, 0),
              0x3d600000u | static_cast<uint32_t>(((slot + 0x8000) >> 16) & 0xffff));
    EXPECT_EQ(be32(glink, 4), 0x816b0000u | static_cast<uint32_t>(slot & 0xffff));
    EXPECT_EQ(be32(glink, 8), 0x7d6903a6u);
    EXPECT_EQ(be32(glink, 12), 0x4e800420u);
    char slot_entry[32];
    std::snprintf(slot_entry, sizeof slot_entry, "%08llx  000000f8",
                  static_cast<unsigned long long>(slot));
    EXPECT_THAT(rels.out, testing::HasSubstr(slot_entry));
    // One entry for the two calls.
    EXPECT_EQ(rels.out.find("R_PPC_IRELATIVE"), rels.out.rfind("R_PPC_IRELATIVE")) << rels.out;
  }
}

// A little-endian output has the immediate at the start of the word
// (d_offset 0): the same rewrites, with the marker's R_PPC_TPREL16_LO at
// the call's own offset.
TEST(PpcRelocate, LittleEndianTlsBecomesLocalExecLikeLld) {
  relocate_link l(&obx_elf32_powerpcle_vec, output_kind::executable);
  auto assemble_le = [&](const std::string& name, const char* source) {
    const std::string src = l.dir.file(name + ".s", source);
    const auto r =
        run_tool(llvm_tool("llvm-mc") + " -triple=powerpcle-unknown-linux-gnu -filetype=obj " +
                 src + " -o " + l.dir.path(name + ".o"));
    EXPECT_EQ(r.status, 0) << r.err;
    return l.dir.path(name + ".o");
  };
  const std::string a = assemble_le("tls", tls_accesses);
  const std::string b = assemble_le("tga", tls_get_addr_source);
  l.client.info().emit_relocations = 1;
  ASSERT_TRUE(l.link_ours({a, b})) << events_text(l.client);
  const std::string script = l.dir.file("layout.ld", l.client.lld_script(plain_layout()));
  std::string command = l.client.lld_command(script, l.dir.path("theirs"));
  const size_t at = command.find("elf32ppc");
  ASSERT_NE(at, std::string::npos) << command;
  command.replace(at, 8, "elf32lppc");
  const auto r = run_tool(command);
  ASSERT_EQ(r.status, 0) << r.err;
  l.theirs = l.dir.path("theirs");
  for (const char* name : {".text", ".tdata"})
    EXPECT_EQ(hex_of(l.section(l.ours, name)), hex_of(l.section(l.theirs, name))) << name;
  const std::multiset<std::string> relocs = normalised_relocations(l.ours);
  auto rel_at = [](obx_vma offset) {
    return ".rela.text " + std::to_string(text_address + offset);
  };
  for (const std::string& e :
       {rel_at(0) + " R_PPC_TPREL16_HA tv + 0", rel_at(4) + " R_PPC_TPREL16_LO tv + 0",
        rel_at(28) + " R_PPC_TPREL16_LO tv + 0", rel_at(36) + " R_PPC_TPREL16_LO tv + 0"})
    EXPECT_EQ(relocs.count(e), 1u) << e << "\n" << testing::PrintToString(relocs);
  expect_readelf_clean(l.ours);
}

// A client that answers false to an undefined symbol or an overflow stops
// the section at once: the relocations after it are left alone.
TEST(PpcRelocate, RefusedCallbacksStopTheSection) {
  struct refusal_case {
    const char* callback;
    elf_internal_reloc first;
  };
  const refusal_case cases[] = {
      {"undefined_symbol", rela(12, sym_ext, R_PPC_REL24)},
      {"reloc_overflow", rela(18, sym_even, R_PPC_ADDR16)},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.callback);
    direct_link d(&obx_elf32_amigaos_vec);
    d.prepare(misc_yaml);
    if (testing::Test::HasFatalFailure()) return;
    d.l.client.refuse(c.callback, 1);
    std::vector<elf_internal_reloc> relocs = {c.first, rela(30, sym_even, R_PPC_ADDR16_LO)};
    EXPECT_EQ(d.run(&relocs), 0);
    ASSERT_EQ(d.reports.size(), 1u) << testing::PrintToString(d.reports);
    EXPECT_THAT(d.reports[0], testing::StartsWith(c.callback));
    EXPECT_EQ(d.word(28), 0xe8630002u);
  }
}

// A call to a symbol that nothing defines gets no trampoline (which would
// only jump to 0): the call to an undefined weak function stays a branch
// whose overflow is not reported, and the section keeps its size.
TEST(PpcRelocate, CallsToUndefinedSymbolsGetNoTrampoline) {
  relocate_link l(&obx_elf32_amigaos_vec, output_kind::executable);
  const std::string a = l.assembled("weakcall", R"(.text
.globl _start
.weak missing
_start:
  bl missing
  blr
)");
  layout t = plain_layout();
  t.sections[0].address = 0x05000000;
  ASSERT_TRUE(l.link_ours({a}, t)) << events_text(l.client);
  EXPECT_EQ(events_text(l.client), "");
  const std::string text = l.section(l.ours, ".text");
  ASSERT_EQ(text.size(), 8u);
  // 0 - 0x05000000 in the 24-bit field, truncated.
  EXPECT_EQ(be32(text, 0), 0x4b000001u);
}

}  // namespace
