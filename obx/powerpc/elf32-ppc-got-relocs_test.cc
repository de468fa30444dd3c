// GOT entries and copied dynamic relocations, first class by class: links
// run up to the layout (so .got, the GOT pointer and the dynamic
// relocation sections are sized and placed), then each relocation of an
// input section is handed to the class in a context filled as the driver
// fills it, and the words, the appended entries and the value the driver
// would apply are checked. Then whole links, set beside ld.lld's where lld
// links the same inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-relocs.h"
#include "obx/link/final-link-test-support.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-relocate.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/ppc-link-test-support.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;

// One relocation of an input section with the driver's per-relocation
// state around it.
struct prepared_reloc {
  ppc_relocate_context c;
  std::string name;
};

// The relocations of one input section, each with a context as the driver
// fills it after its first step, against contents of the section's size.
class section_relocs {
 public:
  section_relocs(LinkClient& client, const std::string& input, const char* section) {
    elf32_amigaos::ppc_elf_howto_init();
    in_ = client.input(input);
    if (in_ == nullptr) {
      ADD_FAILURE() << "no input " << input;
      return;
    }
    sec_ = obx_get_section_by_name(in_, section);
    if (sec_ == nullptr) {
      ADD_FAILURE() << "no section " << section;
      return;
    }
    contents_.assign(sec_->size, 0);
    relocs_ = _obx_elf_link_read_relocs(in_, sec_, nullptr, nullptr, false);
    elf_file_data* fd = elf_file_data_of(in_);
    nlocal_ = fd->symtab_header.sh_info;
    locals_ = obx_elf_get_elf_syms(in_, &fd->symtab_header, nlocal_, 0, nullptr, nullptr,
                                   nullptr);
    const uint64_t count = relocs_ != nullptr ? sec_->reloc_count : 0;
    for (uint64_t i = 0; i < count; ++i) list_.push_back(make(client, &relocs_[i], count - i));
  }
  ~section_relocs() {
    std::free(relocs_);
    std::free(locals_);
  }
  section_relocs(const section_relocs&) = delete;
  section_relocs& operator=(const section_relocs&) = delete;

  std::vector<prepared_reloc>& list() { return list_; }
  ppc_relocate_context& at(size_t i) { return list_.at(i).c; }
  obx_section* section() const { return sec_; }

 private:
  prepared_reloc make(LinkClient& client, elf_internal_reloc* rel, uint64_t left) {
    prepared_reloc p{};
    ppc_relocate_context& c = p.c;
    c.output = client.output();
    c.info = &client.info();
    c.input = in_;
    c.section = sec_;
    c.contents = contents_.data();
    c.contents_size = contents_.size();
    c.htab = ppc_hash_table(&client.info());
    c.howto_table = elf32_amigaos::ppc_elf_howto_table;
    c.amigaos = true;
    c.d_offset = 2;
    c.rel = rel;
    c.relend = rel + left;
    c.type = static_cast<uint32_t>(rel->r_info & 0xff);
    c.howto = c.howto_table[c.type];
    c.symbol_index = elf32_r_sym(rel->r_info);
    c.addend = static_cast<obx_vma>(rel->r_addend);
    c.ok = true;
    elf_file_data* fd = elf_file_data_of(in_);
    if (c.symbol_index < nlocal_) {
      c.sym = &locals_[c.symbol_index];
      c.sym_sec = obx_section_from_elf_index(in_, c.sym->st_shndx);
      obx_section* s = c.sym_sec;
      c.relocation = _obx_elf_rela_local_sym(c.output, c.sym, &s, rel);
      c.sym_name = obx_elf_sym_name(in_, &fd->symtab_header, c.sym, c.sym_sec);
      const uint8_t* masks = ppc_local_tls_masks(in_);
      c.tls_mask = masks != nullptr ? masks[c.symbol_index] : 0;
    } else {
      elf_link_hash_symbol* h = elf_follow_links(fd->symbol_hashes[c.symbol_index - nlocal_]);
      c.h = h;
      c.sym_name = h->root.root.string;
      c.tls_mask = ppc_symbol(h)->tls_mask;
      if (h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak) {
        c.sym_sec = h->root.def_section;
        if (c.sym_sec->output_section != nullptr)
          c.relocation = h->root.def_value + c.sym_sec->output_offset +
                         c.sym_sec->output_section->vma;
        else
          c.unresolved = true;
      }
    }
    p.name = c.sym_name != nullptr ? c.sym_name : "";
    return p;
  }

  obx* in_ = nullptr;
  obx_section* sec_ = nullptr;
  std::vector<uint8_t> contents_;
  elf_internal_reloc* relocs_ = nullptr;
  elf_internal_symbol* locals_ = nullptr;
  uint64_t nlocal_ = 0;
  std::vector<prepared_reloc> list_;
};

struct rela {
  uint32_t offset;
  uint32_t type;
  uint32_t symbol;
  uint32_t addend;
  bool operator==(const rela& o) const {
    return offset == o.offset && type == o.type && symbol == o.symbol && addend == o.addend;
  }
};

std::ostream& operator<<(std::ostream& os, const rela& r) {
  return os << "{0x" << std::hex << r.offset << ", " << std::dec << r.type << ", " << r.symbol
            << ", 0x" << std::hex << r.addend << std::dec << "}";
}

// The entries appended so far to a dynamic relocation section.
std::vector<rela> entries(const obx_section* s) {
  std::vector<rela> out;
  if (s == nullptr || s->contents == nullptr) return out;
  for (uint64_t i = 0; i < s->reloc_count && (i + 1) * 12 <= s->size; ++i) {
    const uint8_t* p = s->contents + i * 12;
    const uint32_t info = static_cast<uint32_t>(obx_getb32(p + 4));
    out.push_back({static_cast<uint32_t>(obx_getb32(p)), info & 0xff, info >> 8,
                   static_cast<uint32_t>(obx_getb32(p + 8))});
  }
  return out;
}

class PpcGotRelocs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("ppc-got-relocs");
    // GOT words of global, hidden and local symbols; x twice; y with an
    // addend.
    mc("got",
       ".text\n.globl _start\n_start:\n"
       "lwz 3,x@got(30)\nlwz 4,x@got(30)\nlwz 5,y+4@got(30)\nlwz 6,z@got(30)\n"
       "lwz 7,loc@got(30)\nblr\n"
       ".data\n.globl x, y, z\n.hidden z\nx: .long 1\ny: .long 2\nz: .long 3\n"
       "loc: .long 4\n");
    // Thread-local words of all four kinds in one output.
    mc("tlsexe",
       ".text\n.globl _start, __tls_get_addr\n_start:\n"
       "addi 3,31,t@got@tlsgd\nbl __tls_get_addr(t@tlsgd)\n"
       "addi 3,31,t@got@tlsld\nbl __tls_get_addr(t@tlsld)\n"
       "lwz 4,t@got@tprel(31)\nlwz 5,t@got@dtprel(31)\nblr\n"
       "__tls_get_addr: blr\n"
       ".section .tdata,\"awT\",@progbits\n.long 0, 0\n.globl t\nt: .long 5\n");
    // A shared object with a thread-local variable, a function and data.
    mc("lib",
       ".text\n.globl ext_fn\n.type ext_fn,@function\next_fn: blr\n"
       ".data\n.globl ext_var\n.type ext_var,@object\n.size ext_var,4\next_var: .long 7\n"
       ".section .tdata,\"awT\",@progbits\n.globl tlsv\n.type tlsv,@object\n.size tlsv,4\n"
       "tlsv: .long 9\n");
    ppc_link_testing::link_shared(*dir_, "lib", "lib.so");
    // General-dynamic access to it, twice.
    mc("tlsgd",
       ".text\n.globl f\nf:\naddi 3,31,tlsv@got@tlsgd\nbl __tls_get_addr(tlsv@tlsgd)\n"
       "addi 3,31,tlsv@got@tlsgd\nbl __tls_get_addr(tlsv@tlsgd)\nblr\n");
    // Pointers in a shared output: to statics, to a hidden symbol, to an
    // external, a half-word of a hidden symbol, and one in .text.
    mc("dyn",
       ".text\n.globl f\n.type f,@function\nf: blr\n.long ext_var\n"
       ".data\n.globl p1, hid\n.hidden hid\n"
       "p1: .long s1\n.long s2+4\n.long ext_var+8\n.long hid\n.short hid@l\n.short 0\n"
       "s1: .long 1\ns2: .long 2\nhid: .long 3\n");
    // An executable's pointers to a shared object's data and function.
    mc("exeptr",
       ".text\n.globl _start\n_start: blr\n"
       ".data\n.long ext_var\n.long ext_fn\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string path(const std::string& name) { return dir_->path(name); }
  static void mc(const std::string& name, const std::string& source) {
    ppc_link_testing::assemble(*dir_, name, source);
  }

  static link_client::layout table() {
    link_client::layout t;
    auto one = [](const char* name, std::vector<std::string> in) {
      return link_client::output_section_spec{name, std::nullopt, 0, {{"*", std::move(in)}}};
    };
    t.sections = {
        {".text", 0x10000100, 0, {{"*", {".text"}}}},
        one(".tdata", {".tdata"}),
        {".data", 0x10020000, 0, {{"*", {".data", ".got2"}}}},
    };
    return t;
  }

  static ppc_link_symbol_table* htab(LinkClient& c) { return ppc_hash_table(&c.info()); }
  static elf_link_hash_symbol* sym(LinkClient& c, const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(c.info().hash, name, false, false, false));
  }
  static obx_vma address(const obx_section* s) { return s->output_section->vma + s->output_offset; }
  static obx_vma value(LinkClient& c, const char* name) {
    elf_link_hash_symbol* h = sym(c, name);
    EXPECT_NE(h, nullptr) << name;
    if (h == nullptr) return 0;
    return h->root.def_value + address(h->root.def_section);
  }
  static obx_vma got_pointer(LinkClient& c) {
    return value(c, "_GLOBAL_OFFSET_TABLE_");
  }
  static uint32_t got_word(LinkClient& c, uint64_t offset) {
    obx_section* got = htab(c)->got;
    EXPECT_NE(got, nullptr);
    EXPECT_LE(offset + 4, got->size);
    if (got == nullptr || got->contents == nullptr || offset + 4 > got->size) return 0xdeadbeef;
    return static_cast<uint32_t>(obx_getb32(got->contents + offset));
  }
  static bool prepare(LinkClient& c, const std::vector<std::string>& inputs, const char* out) {
    for (const std::string& in : inputs) c.add_input(path(in));
    const bool ok = c.prepare(table(), path(out));
    EXPECT_TRUE(ok) << testing::PrintToString(c.events());
    return ok;
  }

  static inline obx_testing::scratch_dir* dir_ = nullptr;
};

// An executable: each GOT word holds its symbol's address, written the
// first time only, with no dynamic relocation; the value is the word's
// distance from the GOT pointer; an addend is warned about and kept.
TEST_F(PpcGotRelocs, ExecutableWordsWrittenOnce) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
  ASSERT_TRUE(prepare(c, {"got.o"}, "got.out"));
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->got, nullptr);
  section_relocs r(c, "got.o", ".text");
  ASSERT_EQ(r.list().size(), 5u);
  const obx_vma gp = got_pointer(c);
  const obx_vma got = address(t->got);

  std::vector<obx_vma> values;
  for (size_t i = 0; i < r.list().size(); ++i) {
    ppc_relocate_context& x = r.at(i);
    SCOPED_TRACE(r.list()[i].name);
    const size_t before = c.events().size();
    EXPECT_EQ(ppc_relocate_got(&x), ppc_reloc_step::apply);
    EXPECT_TRUE(x.ok);
    values.push_back(x.relocation);
    const uint64_t off = x.relocation + gp - got;
    const obx_vma target =
        r.list()[i].name == "loc" ? value(c, "x") + 12 : value(c, r.list()[i].name.c_str());
    EXPECT_EQ(got_word(c, off), i == 1 ? 0xa5a5a5a5u : static_cast<uint32_t>(target));
    // Only y's relocation has an addend: one warning naming the place.
    if (r.list()[i].name == "y") {
      EXPECT_EQ(x.addend, 4u);
      ASSERT_EQ(c.events().size(), before + 1);
      EXPECT_NE(c.events().back().find("non-zero addend on R_PPC_GOT16 reloc against `y'"),
                std::string::npos)
          << c.events().back();
      EXPECT_NE(c.events().back().find("got.o(.text+0xa)"), std::string::npos)
          << c.events().back();
    } else {
      EXPECT_EQ(c.events().size(), before);
    }
    // Marks the word: a later use must not write it again.
    if (i == 0) obx_putb32(0xa5a5a5a5, t->got->contents + off);
  }
  // Both uses of x share its word, which the second one left alone.
  EXPECT_EQ(values[0], values[1]);
  EXPECT_EQ(got_word(c, values[0] + gp - got), 0xa5a5a5a5u);
  // Four entries, four different words.
  EXPECT_NE(values[0], values[2]);
  EXPECT_NE(values[2], values[3]);
  EXPECT_NE(values[3], values[4]);
  // Offsets are marked written.
  EXPECT_EQ(sym(c, "x")->got.offset & 1, 1u);
  EXPECT_EQ(ppc_local_got_refcounts(c.input("got.o"))[r.at(4).symbol_index] & 1, 1);
  // Nothing for the loader.
  EXPECT_TRUE(t->relgot == nullptr || t->relgot->reloc_count == 0);
}

// A shared output: the words stay zero and get their relocations instead,
// GLOB_DAT against the dynamic symbol for a preemptible one, RELATIVE
// with the address for hidden and local symbols; one set per entry.
TEST_F(PpcGotRelocs, SharedOutputRelocatesTheWords) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  ASSERT_TRUE(prepare(c, {"got.o"}, "got.so"));
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->got, nullptr);
  ASSERT_NE(t->relgot, nullptr);
  ASSERT_EQ(t->relgot->size, 4u * 12);
  section_relocs r(c, "got.o", ".text");
  ASSERT_EQ(r.list().size(), 5u);
  const obx_vma gp = got_pointer(c);
  const obx_vma got = address(t->got);
  std::vector<rela> expected;
  for (size_t i = 0; i < r.list().size(); ++i) {
    ppc_relocate_context& x = r.at(i);
    const std::string& name = r.list()[i].name;
    SCOPED_TRACE(name);
    EXPECT_EQ(ppc_relocate_got(&x), ppc_reloc_step::apply);
    EXPECT_TRUE(x.ok);
    const uint32_t word = static_cast<uint32_t>(x.relocation + gp);
    EXPECT_EQ(got_word(c, word - got), 0u);
    if (i == 1) continue;
    if (name == "x" || name == "y") {
      elf_link_hash_symbol* h = sym(c, name.c_str());
      ASSERT_NE(h->dynamic_index, -1);
      expected.push_back({word, R_PPC_GLOB_DAT, static_cast<uint32_t>(h->dynamic_index), 0});
    } else {
      const obx_vma target = name == "loc" ? value(c, "x") + 12 : value(c, "z");
      expected.push_back({word, R_PPC_RELATIVE, 0, static_cast<uint32_t>(target)});
    }
  }
  EXPECT_EQ(entries(t->relgot), expected);
  EXPECT_EQ(t->relgot->reloc_count, 4u);
}

// Thread-local words written directly (an executable, no optimisation):
// the general-dynamic pair 1 and the DTP-relative offset, the DTP- and
// TP-relative words, and the link-wide local-dynamic pair 1, 0. Each
// relocation gets its own word of the entry.
TEST_F(PpcGotRelocs, ThreadLocalWordsOfEachKind) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
  c.powerpc().tls_optimize = false;
  ASSERT_TRUE(prepare(c, {"tlsexe.o"}, "tls.out"));
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->got, nullptr);
  ASSERT_NE(t->elf.tls_section, nullptr);
  elf_link_hash_symbol* tsym = sym(c, "t");
  ASSERT_NE(tsym, nullptr);
  const uint8_t all = TLS_MASK_TLS | TLS_MASK_GD | TLS_MASK_LD | TLS_MASK_TPREL | TLS_MASK_DTPREL;
  EXPECT_EQ(ppc_symbol(tsym)->tls_mask & all, all);
  section_relocs r(c, "tlsexe.o", ".text");
  const obx_vma gp = got_pointer(c);
  const obx_vma got = address(t->got);
  const obx_vma dtp = value(c, "t") - t->elf.tls_section->vma;
  EXPECT_EQ(dtp, 8u);
  const uint64_t entry = tsym->got.offset;
  const uint64_t ld = t->tls_ld_got.offset;
  ASSERT_NE(entry, ~uint64_t{0});
  ASSERT_NE(ld, ~uint64_t{0});
  std::vector<uint64_t> words;
  for (prepared_reloc& p : r.list()) {
    if (p.c.type != R_PPC_GOT_TLSGD16 && p.c.type != R_PPC_GOT_TLSLD16 &&
        p.c.type != R_PPC_GOT_TPREL16 && p.c.type != R_PPC_GOT_DTPREL16)
      continue;
    SCOPED_TRACE(p.c.type);
    EXPECT_EQ(ppc_relocate_got(&p.c), ppc_reloc_step::apply);
    EXPECT_TRUE(p.c.ok);
    words.push_back(p.c.relocation + gp - got);
  }
  // GD, LD, TPREL, DTPREL in source order; the entry holds GD, DTPREL,
  // TPREL.
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0], entry);
  EXPECT_EQ(words[1], ld);
  EXPECT_EQ(words[2], entry + 12);
  EXPECT_EQ(words[3], entry + 8);
  EXPECT_EQ(got_word(c, entry), 1u);
  EXPECT_EQ(got_word(c, entry + 4), static_cast<uint32_t>(dtp - 0x8000));
  EXPECT_EQ(got_word(c, entry + 8), static_cast<uint32_t>(dtp - 0x8000));
  EXPECT_EQ(got_word(c, entry + 12), static_cast<uint32_t>(dtp - 0x7000));
  EXPECT_EQ(got_word(c, ld), 1u);
  EXPECT_EQ(got_word(c, ld + 4), 0u);
  EXPECT_EQ(t->tls_ld_got.offset & 1, 1u);
  EXPECT_TRUE(t->relgot == nullptr || t->relgot->reloc_count == 0);
}

// A general-dynamic access in a shared output to a variable of a shared
// object: one DTPMOD32 and one DTPREL32 against its dynamic symbol, for
// the pair, once for both accesses.
TEST_F(PpcGotRelocs, GeneralDynamicPairAgainstSharedObject) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  ASSERT_TRUE(prepare(c, {"tlsgd.o", "lib.so"}, "tlsgd.so"));
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->relgot, nullptr);
  elf_link_hash_symbol* v = sym(c, "tlsv");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->dynamic_index, -1);
  section_relocs r(c, "tlsgd.o", ".text");
  const obx_vma gp = got_pointer(c);
  const obx_vma got = address(t->got);
  std::vector<obx_vma> values;
  for (prepared_reloc& p : r.list()) {
    if (p.c.type != R_PPC_GOT_TLSGD16) continue;
    p.c.unresolved = true;
    EXPECT_EQ(ppc_relocate_got(&p.c), ppc_reloc_step::apply);
    EXPECT_TRUE(p.c.ok);
    // The dynamic symbol resolves it.
    EXPECT_FALSE(p.c.unresolved);
    values.push_back(p.c.relocation);
  }
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], values[1]);
  const uint32_t word = static_cast<uint32_t>(got + (v->got.offset & ~uint64_t{1}));
  EXPECT_EQ(values[0] + gp, word);
  const uint32_t index = static_cast<uint32_t>(v->dynamic_index);
  EXPECT_EQ(entries(t->relgot), (std::vector<rela>{{word, R_PPC_DTPMOD32, index, 0},
                                                   {word + 4, R_PPC_DTPREL32, index, 0}}));
  EXPECT_EQ(got_word(c, word - got), 0u);
  EXPECT_EQ(got_word(c, word - got + 4), 0u);
}

// What sizing did not prepare is reported with code 5 and nothing is
// written: no .got at all, no local block, no entry (-1), an entry
// outside .got; a relocation section that is full fails the hook without
// writing past it.
TEST_F(PpcGotRelocs, UnpreparedEntriesAreReported) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  ASSERT_TRUE(prepare(c, {"got.o"}, "got-faults.so"));
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  obx_section* got = t->got;
  ASSERT_NE(got, nullptr);
  const std::vector<uint8_t> before(got->contents, got->contents + got->size);
  auto untouched = [&] {
    EXPECT_EQ(std::vector<uint8_t>(got->contents, got->contents + got->size), before);
    EXPECT_EQ(t->relgot->reloc_count, 0u);
  };
  struct fault {
    const char* what;
    size_t reloc;  // x, x, y, z, loc
    std::function<void()> make;
    std::function<void()> undo;
  };
  uint64_t saved_x = sym(c, "x")->got.offset;
  int64_t* local_got = ppc_local_got_refcounts(c.input("got.o"));
  ASSERT_NE(local_got, nullptr);
  elf_file_data* fd = elf_file_data_of(c.input("got.o"));
  const std::vector<fault> faults = {
      {"no .got", 0, [&] { t->got = nullptr; }, [&] { t->got = got; }},
      {"no entry", 0, [&] { sym(c, "x")->got.offset = ~uint64_t{0}; },
       [&] { sym(c, "x")->got.offset = saved_x; }},
      {"entry past .got", 0, [&] { sym(c, "x")->got.offset = got->size - 2; },
       [&] { sym(c, "x")->got.offset = saved_x; }},
      {"no local block", 4, [&] { fd->local_got.refcounts = nullptr; },
       [&] { fd->local_got.refcounts = local_got; }},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.what);
    section_relocs r(c, "got.o", ".text");
    ppc_relocate_context& x = r.at(f.reloc);
    const obx_vma relocation = x.relocation;
    f.make();
    EXPECT_EQ(ppc_relocate_got(&x), ppc_reloc_step::next);
    f.undo();
    EXPECT_FALSE(x.ok);
    EXPECT_EQ(x.relocation, relocation);
    untouched();
  }

  // The relocation section holds one entry less than sizing asked for.
  t->relgot->size -= 12;
  section_relocs r(c, "got.o", ".text");
  for (prepared_reloc& p : r.list()) EXPECT_EQ(ppc_relocate_got(&p.c), ppc_reloc_step::apply);
  t->relgot->size += 12;
  EXPECT_FALSE(r.at(4).ok);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(r.at(i).ok) << i;
  EXPECT_EQ(t->relgot->reloc_count, 3u);
  for (uint64_t i = 36; i < 48; ++i) EXPECT_EQ(t->relgot->contents[i], 0) << i;
  bool reported = false;
  for (const std::string& e : c.events()) reported |= e.find("assertion") != std::string::npos;
  EXPECT_TRUE(reported) << testing::PrintToString(c.events());
}

// Copied relocations of a shared output: pointers to statics become
// RELATIVE with the address, the external one keeps its symbol and
// addend, the hidden half-word (R_PPC_ADDR16 from llvm-mc) goes against its output section's
// symbol; every copied field is left zero (the driver applies 0).
TEST_F(PpcGotRelocs, SharedOutputCopiesForTheLoader) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  ASSERT_TRUE(prepare(c, {"dyn.o", "lib.so"}, "dyn.so"));
  ppc_link_symbol_table* t = htab(c);
  ASSERT_NE(t, nullptr);
  section_relocs r(c, "dyn.o", ".data");
  ASSERT_EQ(r.list().size(), 5u);
  obx_section* data = r.section();
  elf_section_info* esd = elf_section_info_of(data);
  ASSERT_NE(esd->dynamic_reloc_section, nullptr);
  obx_section* srel = esd->dynamic_reloc_section;
  EXPECT_EQ(srel->size, 5u * 12);
  const obx_vma base = address(data);
  elf_link_hash_symbol* ext = sym(c, "ext_var");
  ASSERT_NE(ext, nullptr);
  ASSERT_NE(ext->dynamic_index, -1);
  for (prepared_reloc& p : r.list()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(ppc_relocate_dynamic(&p.c), ppc_reloc_step::apply);
    EXPECT_TRUE(p.c.ok);
    EXPECT_EQ(p.c.relocation, 0u);
    EXPECT_EQ(p.c.addend, 0u);
  }
  const std::vector<rela> got = entries(srel);
  ASSERT_EQ(got.size(), 5u);
  const uint32_t b = static_cast<uint32_t>(base);
  EXPECT_EQ(got[0], (rela{b, R_PPC_RELATIVE, 0, b + 20}));
  EXPECT_EQ(got[1], (rela{b + 4, R_PPC_RELATIVE, 0, b + 28}));
  EXPECT_EQ(got[2],
            (rela{b + 8, R_PPC_ADDR32, static_cast<uint32_t>(ext->dynamic_index), 8}));
  EXPECT_EQ(got[3], (rela{b + 12, R_PPC_RELATIVE, 0, b + 28}));
  // The half-word against the section: the output section's dynamic
  // symbol (or that of the link's text section).
  EXPECT_EQ(got[4].offset, b + 16);
  EXPECT_EQ(got[4].type, r.at(4).type);
  EXPECT_NE(got[4].symbol, 0u);
  EXPECT_EQ(got[4].addend, b + 28);

  // The pointer in .text too, against the external symbol.
  section_relocs text(c, "dyn.o", ".text");
  ASSERT_EQ(text.list().size(), 1u);
  EXPECT_EQ(ppc_relocate_dynamic(&text.at(0)), ppc_reloc_step::apply);
  obx_section* trel = elf_section_info_of(text.section())->dynamic_reloc_section;
  ASSERT_NE(trel, nullptr);
  EXPECT_EQ(entries(trel),
            (std::vector<rela>{{static_cast<uint32_t>(address(text.section()) + 4), R_PPC_ADDR32,
                                static_cast<uint32_t>(ext->dynamic_index), 0}}));
}

// An executable copies a pointer to a shared object's variable but not to
// a function it gives a stub, nor anything of a non-allocated section; the loader's relocation
// section gone stops the hook; a target section without an owner and a
// non-ADDR32 indirect function fail it, the entry still written.
TEST_F(PpcGotRelocs, WhenNothingIsCopiedAndWhenCopyingFails) {
  {
    LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
    ASSERT_TRUE(prepare(c, {"exeptr.o", "lib.so"}, "exeptr.out"));
    section_relocs r(c, "exeptr.o", ".data");
    ASSERT_EQ(r.list().size(), 2u);
    elf_link_hash_symbol* ext = sym(c, "ext_var");
    ASSERT_NE(ext, nullptr);
    // The variable's pointer is in writable data, so sizing kept its
    // dynamic relocation rather than copying the variable: the loader
    // gets an ADDR32 against it and the field stays zero.
    EXPECT_FALSE(ext->needs_copy);
    ppc_relocate_context& v = r.at(0);
    EXPECT_EQ(ppc_relocate_dynamic(&v), ppc_reloc_step::apply);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.relocation, 0u);
    EXPECT_EQ(v.addend, 0u);
    // The function's pointer is its stub in the executable: applied here.
    ppc_relocate_context& f = r.at(1);
    ASSERT_NE(f.h, nullptr);
    EXPECT_TRUE(f.h->non_got_reference);
    const obx_vma stub = f.relocation;
    EXPECT_EQ(ppc_relocate_dynamic(&f), ppc_reloc_step::apply);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.relocation, stub);
    obx_section* srel = elf_section_info_of(r.section())->dynamic_reloc_section;
    ASSERT_NE(srel, nullptr);
    EXPECT_EQ(entries(srel),
              (std::vector<rela>{{static_cast<uint32_t>(address(r.section())), R_PPC_ADDR32,
                                  static_cast<uint32_t>(ext->dynamic_index), 0}}));
  }
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  ASSERT_TRUE(prepare(c, {"dyn.o", "lib.so"}, "dyn-faults.so"));
  obx_section* data = obx_get_section_by_name(c.input("dyn.o"), ".data");
  elf_section_info* esd = elf_section_info_of(data);
  obx_section* srel = esd->dynamic_reloc_section;
  ASSERT_NE(srel, nullptr);
  {
    section_relocs r(c, "dyn.o", ".data");
    ppc_relocate_context& x = r.at(0);
    data->flags &= ~SEC_ALLOC;
    const obx_vma relocation = x.relocation;
    EXPECT_EQ(ppc_relocate_dynamic(&x), ppc_reloc_step::apply);
    data->flags |= SEC_ALLOC;
    EXPECT_EQ(x.relocation, relocation);
    EXPECT_EQ(srel->reloc_count, 0u);

    esd->dynamic_reloc_section = nullptr;
    EXPECT_EQ(ppc_relocate_dynamic(&x), ppc_reloc_step::stop);
    esd->dynamic_reloc_section = srel;
    EXPECT_FALSE(x.ok);
    EXPECT_EQ(srel->reloc_count, 0u);
  }
  {
    section_relocs r(c, "dyn.o", ".data");
    // The half-word against a section no input owns.
    ppc_relocate_context& x = r.at(4);
    obx_section orphan{};
    orphan.name = ".orphan";
    x.sym_sec = &orphan;
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(ppc_relocate_dynamic(&x), ppc_reloc_step::apply);
    EXPECT_FALSE(x.ok);
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    ASSERT_EQ(srel->reloc_count, 1u);
    EXPECT_EQ(entries(srel)[0].symbol, 0u);
    EXPECT_EQ(entries(srel)[0].type, x.type);

    // The same against an indirect function.
    ppc_relocate_context& y = r.at(4);
    y.ok = true;
    y.sym_sec = data;
    ASSERT_NE(y.h, nullptr);
    const uint8_t type = y.h->elf_type;
    y.h->elf_type = STT_GNU_IFUNC;
    const size_t before = c.events().size();
    EXPECT_EQ(ppc_relocate_dynamic(&y), ppc_reloc_step::apply);
    y.h->elf_type = type;
    EXPECT_FALSE(y.ok);
    ASSERT_EQ(c.events().size(), before + 1);
    EXPECT_NE(c.events().back().find("relocation R_PPC_ADDR16 for indirect function"),
              std::string::npos)
        << c.events().back();
    EXPECT_EQ(srel->reloc_count, 2u);

    // A symbol the loader must resolve but that never became dynamic:
    // reported, no entry naming index -1.
    ppc_relocate_context& w = r.at(2);
    ASSERT_NE(w.h, nullptr);
    const int64_t index = w.h->dynamic_index;
    w.h->dynamic_index = -1;
    const size_t events = c.events().size();
    EXPECT_EQ(ppc_relocate_dynamic(&w), ppc_reloc_step::next);
    w.h->dynamic_index = index;
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(srel->reloc_count, 2u);
    ASSERT_GT(c.events().size(), events);
    EXPECT_NE(c.events().back().find("R_PPC_ADDR32 reloc against `ext_var': error 5"),
              std::string::npos)
        << c.events().back();

    // A full section: not written past its end, the hook fails.
    const uint64_t size = srel->size;
    srel->size = 2 * 12;
    ppc_relocate_context& z = r.at(0);
    EXPECT_EQ(ppc_relocate_dynamic(&z), ppc_reloc_step::apply);
    srel->size = size;
    EXPECT_FALSE(z.ok);
    EXPECT_EQ(srel->reloc_count, 2u);
    for (uint64_t i = 24; i < 36; ++i) EXPECT_EQ(srel->contents[i], 0) << i;
  }
  {
    // Against symbol 0 the entry names no symbol; VxWorks TLS relocations
    // are applied, never copied.
    section_relocs r(c, "dyn.o", ".data");
    ppc_relocate_context& n = r.at(4);
    const obx_vma value = n.relocation + n.addend;
    n.symbol_index = 0;
    n.h = nullptr;
    n.sym_sec = nullptr;
    srel->reloc_count = 0;
    EXPECT_EQ(ppc_relocate_dynamic(&n), ppc_reloc_step::apply);
    EXPECT_TRUE(n.ok);
    ASSERT_EQ(srel->reloc_count, 1u);
    EXPECT_EQ(entries(srel)[0], (rela{static_cast<uint32_t>(address(data) + 16), n.type, 0,
                                      static_cast<uint32_t>(value)}));
    ppc_relocate_context& v = r.at(0);
    v.is_vxworks_tls = true;
    EXPECT_EQ(ppc_relocate_dynamic(&v), ppc_reloc_step::apply);
    EXPECT_EQ(srel->reloc_count, 1u);
  }
}

// End to end: whole links by the client and by ld.lld from the client's
// table as a script.
class PpcGotRelocsLinked : public ::testing::Test {
 protected:
  obx_testing::scratch_dir dir_{"ppc-got-linked"};

  std::string mc(const std::string& name, const std::string& source) {
    ppc_link_testing::assemble(dir_, name, source);
    return dir_.path(name + ".o");
  }
  std::string cc(const std::string& name, const std::string& source, const std::string& flags) {
    ppc_link_testing::compile(dir_, name, source, flags);
    return dir_.path(name + ".o");
  }
  std::string shared_lib() {
    mc("lib",
       ".text\n.globl ext_fn\n.type ext_fn,@function\next_fn: blr\n"
       ".data\n.globl ext_var\n.type ext_var,@object\n.size ext_var,4\next_var: .long 7\n"
       ".section .tdata,\"awT\",@progbits\n.globl tlsv\n.type tlsv,@object\n.size tlsv,4\n"
       "tlsv: .long 9\n");
    ppc_link_testing::link_shared(dir_, "lib", "lib.so");
    return dir_.path("lib.so");
  }
  static link_client::layout shared_layout() {
    link_client::layout t;
    auto one = [](const char* name, std::vector<std::string> in) {
      return link_client::output_section_spec{name, std::nullopt, 0, {{"*", std::move(in)}}};
    };
    t.sections = {
        {".hash", 0x1000 + 0xb4, 0, {{"*", {".hash"}}}},
        one(".dynsym", {".dynsym"}),
        one(".dynstr", {".dynstr"}),
        one(".rela.plt", {".rela.plt"}),
        one(".rela.dyn", {".rela.*"}),
        {".text", 0x10000, 0, {{"*", {".text", ".text.*"}}}},
        {".tdata", 0x20000, 0, {{"*", {".tdata"}}}},
        one(".tbss", {".tbss"}),
        one(".data", {".data", ".data.*", ".got2"}),
        one(".dynamic", {".dynamic"}),
        one(".got", {".got"}),
    };
    t.discard = {link_client::section_rule{"*", {".note.GNU-stack", ".comment", ".gnu.attributes"}}};
    return t;
  }
  // Ours, then lld's from the script of our mapping.
  bool link_both(LinkClient& c, const std::vector<std::string>& inputs, const std::string& out,
                 const std::string& lld_flags = "") {
    for (const std::string& in : inputs) c.add_input(in);
    if (!c.link(shared_layout(), dir_.path(out))) {
      ADD_FAILURE() << testing::PrintToString(c.events());
      return false;
    }
    const std::string script = dir_.file(out + ".ld", c.lld_script(shared_layout()));
    std::string command = c.lld_command(script, dir_.path(out + ".lld"));
    if (c.info().output_shared && command.find("-shared") == std::string::npos)
      command += " -shared";
    const auto r = link_client::run_tool(command + " " + lld_flags);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }
  // The dynamic relocations, section by section as llvm-readelf lists
  // them: "type symbol". (By section: our DT_RELA range also covers a
  // .rela.plt placed next to .rela.dyn, so the dynamic view lists its
  // JMP_SLOTs twice.)
  std::vector<std::string> dyn_relocs(const std::string& file) {
    const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") + " -r -W " +
                                         dir_.path(file));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string offset, info, type, value, name;
      if (!(words >> offset >> info >> type) || type.rfind("R_PPC_", 0) != 0) continue;
      std::string rest;
      std::getline(words, rest);
      std::istringstream r2(rest);
      std::string v, n;
      r2 >> v >> n;
      out.push_back(type + (n.empty() || n == "+" ? "" : " " + n));
    }
    return out;
  }
  std::vector<uint64_t> dyn_reloc_offsets(const std::string& file) {
    const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") +
                                         " --dyn-relocations -W " + dir_.path(file));
    std::vector<uint64_t> out;
    std::istringstream in(r.out);
    std::string line;
    const std::regex row(R"(^([0-9a-f]{8})\s+[0-9a-f]{8}\s+R_PPC_)");
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, row)) out.push_back(std::stoull(m[1], nullptr, 16));
    return out;
  }
  uint64_t section_address(const std::string& file, const std::string& name) {
    const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") + " -S -W " +
                                         dir_.path(file));
    std::istringstream in(r.out);
    std::string line;
    const std::regex row(R"(\]\s+(\S+)\s+\S+\s+([0-9a-f]+))");
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, row) && m[1] == name) return std::stoull(m[2], nullptr, 16);
    ADD_FAILURE() << "no " << name << " in " << file;
    return 0;
  }
  // The .dynamic entries: tag name and value, in order, DT_NULLs too.
  std::vector<std::pair<std::string, std::string>> dynamic_entries(const std::string& file) {
    const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") + " -d -W " +
                                         dir_.path(file));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(r.out);
    std::string line;
    const std::regex row(R"(^\s*0x[0-9a-f]+\s+\((\w+)\)\s+(\S+))");
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, row)) out.emplace_back(m[1], m[2]);
    return out;
  }
  static std::string value_of(const std::vector<std::pair<std::string, std::string>>& d,
                              const std::string& tag) {
    for (const auto& e : d)
      if (e.first == tag) return e.second;
    return "";
  }
};

constexpr char pic_pointers[] = R"(static int s1 = 1, s2 = 2;
extern int ext_var;
int *p1 = &s1;
int *p2 = &s2;
int *p3 = &ext_var;
)";

// A -fPIC shared output with pointers to two statics and to an external,
// all relocations in one .rela.dyn: the two RELATIVE entries come first,
// their count is DT_RELACOUNT, lld's, and the external one is symbol-based;
// of two spare DT_NULLs the first became DT_RELACOUNT and the last stays.
// The data words are lld's (the loader fills them: zero here).
TEST_F(PpcGotRelocsLinked, RelativeFirstAndCounted) {
  for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec}) {
    SCOPED_TRACE(vec->name);
    LinkClient c(vec, output_kind::shared);
    c.info().combine_relocs = 1;
    c.info().spare_dynamic_tags = 2;
    const std::string out = std::string("pointers-") + vec->name;
    ASSERT_TRUE(link_both(c, {cc("pointers", pic_pointers, "-fPIC"), shared_lib()}, out));
    const std::vector<std::string> ours = dyn_relocs(out);
    const std::vector<std::string> theirs = dyn_relocs(out + ".lld");
    EXPECT_EQ(ours, (std::vector<std::string>{"R_PPC_RELATIVE", "R_PPC_RELATIVE",
                                              "R_PPC_ADDR32 ext_var"}));
    EXPECT_EQ(std::multiset<std::string>(ours.begin(), ours.end()),
              std::multiset<std::string>(theirs.begin(), theirs.end()));
    const auto d = dynamic_entries(out);
    EXPECT_EQ(value_of(d, "RELACOUNT"), "2");
    EXPECT_EQ(value_of(dynamic_entries(out + ".lld"), "RELACOUNT"), "2");
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d.back().first, "NULL");
    size_t relacount_at = 0;
    for (size_t i = 0; i < d.size(); ++i)
      if (d[i].first == "RELACOUNT") relacount_at = i;
    EXPECT_EQ(relacount_at + 2, d.size()) << testing::PrintToString(d);
    const std::string data = final_link_testing::dump_section(dir_, dir_.path(out), ".data", "o");
    const std::string lld =
        final_link_testing::dump_section(dir_, dir_.path(out + ".lld"), ".data", "t");
    EXPECT_EQ(data, lld);
    // Each copied field holds zero.
    const uint64_t data_address = section_address(out, ".data");
    const std::vector<uint64_t> places = dyn_reloc_offsets(out);
    ASSERT_EQ(places.size(), 3u);
    for (const uint64_t at : places) {
      ASSERT_GE(at, data_address);
      ASSERT_LE(at - data_address + 4, data.size());
      EXPECT_EQ(data.substr(at - data_address, 4), std::string(4, '\0')) << std::hex << at;
    }
    final_link_testing::expect_readelf_clean(dir_.path(out));
  }
}

// A word against an external in .text: DT_TEXTREL, the warning of the
// final link, and the same dynamic relocation as lld's with -z notext.
TEST_F(PpcGotRelocsLinked, TextRelocationWarned) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  c.info().warn_textrel_in_shared = 1;
  c.info().combine_relocs = 1;
  const std::string in = mc("textrel", ".text\n.globl f\nf: blr\n.long ext_var\n");
  ASSERT_TRUE(link_both(c, {in, shared_lib()}, "textrel", "-z notext"));
  EXPECT_EQ(dyn_relocs("textrel"), (std::vector<std::string>{"R_PPC_ADDR32 ext_var"}));
  EXPECT_EQ(dyn_relocs("textrel"), dyn_relocs("textrel.lld"));
  const auto d = dynamic_entries("textrel");
  bool textrel = false;
  for (const auto& e : d) textrel |= e.first == "TEXTREL";
  EXPECT_TRUE(textrel) << testing::PrintToString(d);
  int warned = 0;
  for (const std::string& e : c.events())
    warned += e == "einfo: link-client: warning: creating a DT_TEXTREL in a shared object.";
  EXPECT_EQ(warned, 1) << testing::PrintToString(c.events());
  // The field itself is zero.
  const std::string text =
      final_link_testing::dump_section(dir_, dir_.path("textrel"), ".text", "o");
  ASSERT_EQ(text.size(), 8u);
  EXPECT_EQ(text.substr(4), std::string(4, '\0'));
}

// Whole links of GOT accesses. Our GOT is laid out apart from lld's (the
// header placement of sizing), so each load is followed to its word: the
// instruction's displacement from the GOT pointer names a .got word that
// holds the symbol's address in an executable; in a shared output the
// word is zero and the loader's relocation for it is RELATIVE or
// GLOB_DAT, as lld's.
constexpr char got_loads[] = R"(.text
.globl _start
_start:
  lwz 3,x@got(30)
  lwz 4,x@got(30)
  lwz 6,z@got(30)
  lwz 7,loc@got(30)
  blr
.data
.globl x, z
.hidden z
x: .long 1
z: .long 3
loc: .long 4
)";

TEST_F(PpcGotRelocsLinked, GotLoadsReachTheirWords) {
  for (const output_kind kind : {output_kind::executable, output_kind::shared}) {
    const bool shared = kind == output_kind::shared;
    SCOPED_TRACE(shared ? "shared" : "executable");
    LinkClient c(&obx_elf32_amigaos_vec, kind);
    c.info().combine_relocs = 1;
    const std::string out = shared ? "got-loads.so" : "got-loads";
    for (const std::string& in : {mc("got-loads", got_loads)}) c.add_input(in);
    ASSERT_TRUE(c.link(shared_layout(), dir_.path(out))) << testing::PrintToString(c.events());
    const std::map<std::string, std::string> syms =
        final_link_testing::defined_symbols(dir_.path(out));
    auto addr = [&](const std::string& name) -> uint64_t {
      auto it = syms.find(name);
      if (it == syms.end()) {
        ADD_FAILURE() << "no " << name;
        return 0;
      }
      return std::stoull(it->second.substr(0, it->second.find(' ')), nullptr, 16);
    };
    const uint64_t gp = addr("_GLOBAL_OFFSET_TABLE_");
    const uint64_t data = section_address(out, ".data");
    const uint64_t got = section_address(out, ".got");
    const std::string text = final_link_testing::dump_section(dir_, dir_.path(out), ".text", "o");
    const std::string got_bytes =
        final_link_testing::dump_section(dir_, dir_.path(out), ".got", "g");
    ASSERT_EQ(text.size(), 20u);
    auto be = [](const std::string& b, size_t at) {
      return (uint32_t{static_cast<uint8_t>(b[at])} << 24) |
             (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
             (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) |
             uint32_t{static_cast<uint8_t>(b[at + 3])};
    };
    std::vector<uint64_t> words;
    for (size_t i = 0; i < 4; ++i) {
      const int16_t d = static_cast<int16_t>(be(text, 4 * i) & 0xffff);
      const uint64_t word = gp + static_cast<int64_t>(d);
      ASSERT_GE(word, got);
      ASSERT_LE(word - got + 4, got_bytes.size());
      words.push_back(word);
      const uint32_t held = be(got_bytes, word - got);
      const uint64_t target = data + (i < 2 ? 0 : i == 2 ? 4 : 8);
      EXPECT_EQ(held, shared ? 0u : static_cast<uint32_t>(target)) << i;
    }
    EXPECT_EQ(words[0], words[1]);
    EXPECT_EQ(std::set<uint64_t>(words.begin(), words.end()).size(), 3u);
    final_link_testing::expect_readelf_clean(dir_.path(out));
    std::vector<std::string> relocs = dyn_relocs(out);
    std::sort(relocs.begin(), relocs.end());
    if (shared) {
      EXPECT_EQ(relocs, (std::vector<std::string>{"R_PPC_GLOB_DAT x", "R_PPC_RELATIVE",
                                                  "R_PPC_RELATIVE"}));
      // lld's set for the same loads.
      const std::string script = dir_.file(out + ".ld", c.lld_script(shared_layout()));
      std::string command = c.lld_command(script, dir_.path(out + ".lld"));
      if (command.find("-shared") == std::string::npos) command += " -shared";
      const auto r = link_client::run_tool(command);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> theirs = dyn_relocs(out + ".lld");
      std::sort(theirs.begin(), theirs.end());
      EXPECT_EQ(relocs, theirs);
      // Our entries are for the words the loads reach.
      std::vector<uint64_t> places = dyn_reloc_offsets(out);
      std::sort(places.begin(), places.end());
      std::vector<uint64_t> reached(words.begin() + 1, words.end());
      std::sort(reached.begin(), reached.end());
      EXPECT_EQ(places, reached);
    } else {
      EXPECT_TRUE(relocs.empty()) << testing::PrintToString(relocs);
    }
  }
}

// A general-dynamic access from a shared output to a shared object's
// variable keeps the loader's pair, as lld does.
TEST_F(PpcGotRelocsLinked, GeneralDynamicPairKept) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  c.info().combine_relocs = 1;
  const std::string in =
      mc("gd", ".text\n.globl f\nf:\naddi 3,31,tlsv@got@tlsgd\nbl __tls_get_addr@plt(tlsv@tlsgd)\n"
               "addi 3,31,tlsv@got@tlsgd\nbl __tls_get_addr@plt(tlsv@tlsgd)\nblr\n");
  ASSERT_TRUE(link_both(c, {in, shared_lib()}, "gd.so"));
  std::vector<std::string> ours = dyn_relocs("gd.so");
  std::vector<std::string> theirs = dyn_relocs("gd.so.lld");
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"R_PPC_DTPMOD32 tlsv", "R_PPC_DTPREL32 tlsv",
                                            "R_PPC_JMP_SLOT __tls_get_addr"}));
  EXPECT_EQ(ours, theirs);
  final_link_testing::expect_readelf_clean(dir_.path("gd.so"));
}

// R_PPC_GOT16 in a non-allocated section, which the scan skips: without
// any .got, and with a .got that has no entry for the local symbol, each
// is reported with code 5 and the link fails without a crash.
TEST_F(PpcGotRelocsLinked, GotRelocationInNonAllocatedSection) {
  for (const bool with_got : {false, true}) {
    SCOPED_TRACE(with_got ? "with .got" : "without .got");
    const std::string text = with_got ? "807e00004e800020" : "4e800020";
    std::string yaml = R"(--- !ELF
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
    Content: ")" + text + R"("
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Content: "0000000100000002"
  - Name: .note.x
    Type: SHT_PROGBITS
    AddressAlign: 1
    Content: "8060000080800000"
  - Name: .rela.note.x
    Type: SHT_RELA
    Info: .note.x
    Relocations:
      - Offset: 2
        Symbol: x
        Type: R_PPC_GOT16
      - Offset: 6
        Symbol: loc
        Type: R_PPC_GOT16
)";
    if (with_got)
      yaml += R"(  - Name: .rela.text
    Type: SHT_RELA
    Info: .text
    Relocations:
      - Offset: 2
        Symbol: x
        Type: R_PPC_GOT16
)";
    yaml += R"(Symbols:
  - Name: loc
    Section: .data
    Value: 4
  - Name: _start
    Section: .text
    Binding: STB_GLOBAL
  - Name: x
    Section: .data
    Binding: STB_GLOBAL
)";
    const std::string name = with_got ? "nonalloc-got" : "nonalloc";
    ppc_link_testing::yaml_object(dir_, name, yaml);
    link_client::layout t = shared_layout();
    t.sections.push_back({".note.x", std::nullopt, 0, {{"*", {".note.x"}}}});
    LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
    c.add_input(dir_.path(name + ".o"));
    EXPECT_FALSE(c.link(t, dir_.path(name)));
    std::vector<std::string> reports;
    for (const std::string& e : c.events())
      if (e.find("reloc against") != std::string::npos) reports.push_back(e);
    const std::string file = dir_.path(name + ".o");
    const std::string loc = "link-client: " + file +
                            "(.note.x+0x6): R_PPC_GOT16 reloc against `loc': error 5";
    if (with_got) {
      ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(c.events());
      EXPECT_NE(reports[0].find(loc), std::string::npos) << reports[0];
    } else {
      ASSERT_EQ(reports.size(), 2u) << testing::PrintToString(c.events());
      EXPECT_NE(reports[0].find("link-client: " + file +
                                "(.note.x+0x2): R_PPC_GOT16 reloc against `x': error 5"),
                std::string::npos)
          << reports[0];
      EXPECT_NE(reports[1].find(loc), std::string::npos) << reports[1];
    }
  }
}

// The low half of a shared object's function in a shared output: an
// R_PPC_ADDR16_LO entry against its dynamic symbol with the addend, and
// the field zero (lld refuses the relocation, so this is checked against
// what the loader must be given).
TEST_F(PpcGotRelocsLinked, HalfWordAgainstSharedFunction) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  c.info().combine_relocs = 1;
  const std::string in = mc("half", ".text\n.globl f\nf:\nli 3,ext_fn+4@l\nblr\n");
  c.add_input(in);
  c.add_input(shared_lib());
  ASSERT_TRUE(c.link(shared_layout(), dir_.path("half.so"))) << testing::PrintToString(c.events());
  auto rows = [&](const std::string& file) {
    const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") +
                                         " --dyn-relocations -W " + dir_.path(file));
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    std::string line;
    const std::regex row(R"(^[0-9a-f]{8}\s+[0-9a-f]{8}\s+(R_PPC_\w+)\s+[0-9a-f]+\s+(.*)$)");
    std::smatch m;
    while (std::getline(lines, line))
      if (std::regex_search(line, m, row)) out.push_back(std::string(m[1]) + " " + std::string(m[2]));
    return out;
  };
  EXPECT_EQ(rows("half.so"), (std::vector<std::string>{"R_PPC_ADDR16_LO ext_fn + 4"}));
  const std::string text = final_link_testing::dump_section(dir_, dir_.path("half.so"), ".text", "o");
  EXPECT_EQ(text.substr(0, 4), std::string("\x38\x60\0\0", 4));
  final_link_testing::expect_readelf_clean(dir_.path("half.so"));
  EXPECT_EQ(dyn_reloc_offsets("half.so"),
            (std::vector<uint64_t>{section_address("half.so", ".text") + 2}));
}

// A local-dynamic access in a shared output: the link-wide module pair
// takes one DTPMOD32 without a symbol, as lld's.
TEST_F(PpcGotRelocsLinked, LocalDynamicModuleWord) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  c.info().combine_relocs = 1;
  const std::string in =
      mc("ld", ".text\n.globl f\nf:\naddi 3,31,tl@got@tlsld\nbl __tls_get_addr@plt(tl@tlsld)\n"
               "addi 3,3,tl@dtprel@l\nblr\n"
               ".section .tbss,\"awT\",@nobits\n.space 8\ntl: .space 4\n");
  ASSERT_TRUE(link_both(c, {in}, "ld.so"));
  std::vector<std::string> ours = dyn_relocs("ld.so");
  std::vector<std::string> theirs = dyn_relocs("ld.so.lld");
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"R_PPC_DTPMOD32", "R_PPC_JMP_SLOT __tls_get_addr"}));
  EXPECT_EQ(ours, theirs);
  final_link_testing::expect_readelf_clean(dir_.path("ld.so"));
}

// An executable's GOT words for a shared object's variable and its
// initial-exec thread-local variable: the loader fills them (GLOB_DAT and
// TPREL32 against the dynamic symbols), as lld's.
TEST_F(PpcGotRelocsLinked, ExecutableGotOfSharedSymbols) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
  c.info().combine_relocs = 1;
  const std::string in =
      mc("ie", ".text\n.globl _start\n_start:\nlwz 3,ext_var@got(30)\n"
               "lwz 4,tlsv@got@tprel(31)\nadd 4,4,tlsv@tls\nblr\n");
  ASSERT_TRUE(link_both(c, {in, shared_lib()}, "ie", "--no-pie"));
  std::vector<std::string> ours = dyn_relocs("ie");
  std::vector<std::string> theirs = dyn_relocs("ie.lld");
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"R_PPC_GLOB_DAT ext_var", "R_PPC_TPREL32 tlsv"}));
  EXPECT_EQ(ours, theirs);
  final_link_testing::expect_readelf_clean(dir_.path("ie"));
}

}  // namespace
