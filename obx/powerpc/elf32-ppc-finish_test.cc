// Finishing PowerPC dynamic symbols and sections: the call stubs, PLT
// slots and their relocations, copy relocations, the .dynamic values, the
// GOT header, the branch table and resolver, the VxWorks PLT and the .glink
// unwind address, written into linker-made sections of a hand-made table
// whose addresses are chosen so that every half and carry shows, and the
// places that do not fit their sections, which are refused; then whole
// links of executables and shared objects calling an ld.lld-made shared
// object, read back with the LLVM tools and set beside ld.lld's links.
#include "obx/powerpc/elf32-ppc-finish.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/link/final-link-test-support.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc-size.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/powerpc/ppc-link-test-support.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using words = std::vector<uint32_t>;

std::vector<std::string>* messages = nullptr;

// The report_message callback: the format, then the two names of the one
// message with arguments that these tests provoke.
void record_message(const char* fmt, ...) {
  if (messages == nullptr) return;
  std::string line = fmt;
  if (line.find("not defined in linker created") != std::string::npos) {
    va_list ap;
    va_start(ap, fmt);
    const char* a = va_arg(ap, const char*);
    const char* b = va_arg(ap, const char*);
    va_end(ap);
    line += std::string("|") + a + "|" + b;
  }
  messages->push_back(line);
}

struct rela {
  uint64_t offset;
  uint64_t symbol;
  uint32_t type;
  int64_t addend;
  bool operator==(const rela&) const = default;
};

void PrintTo(const rela& r, std::ostream* os) {
  *os << std::hex << "{0x" << r.offset << ", " << std::dec << r.symbol << ", " << r.type << ", "
      << r.addend << "}";
}

// An output of a PowerPC vector with its link table, and linker-made
// sections that are their own output sections at chosen addresses, so that
// every address the hooks compute is known.
class finish_link {
 public:
  explicit finish_link(const obx_target* vec = &obx_elf32_amigaos_vec, bool shared = false,
                       ppc_plt_layout layout = PLT_LAYOUT_SECURE)
      : output_(obx_testing::new_fake_obx(vec, OBX_DIR_WRITE, "out")) {
    EXPECT_TRUE(elf32_amigaos::ppc_elf_mkobject(output_.get()));
    info_.output_obx = output_.get();
    info_.hash = vec->link_hash_table_create(output_.get());
    info_.output_shared = shared;
    info_.output_executable = !shared;
    callbacks_.einfo = record_message;
    info_.callbacks = &callbacks_;
    messages = &messages_;
    htab_ = ppc_hash_table(&info_);
    EXPECT_NE(htab_, nullptr);
    htab_->elf.dynamic_object = output_.get();
    htab_->elf.dynamic_sections_created = 1;
    htab_->plt_type = layout;
    if (layout == PLT_LAYOUT_VXWORKS) {
      htab_->vxworks = 1;
      htab_->plt_entry_size = htab_->plt_slot_size = htab_->plt_initial_entry_size = 32;
    }
  }
  ~finish_link() {
    messages = nullptr;
    if (info_.hash != nullptr) output_->target->link_hash_table_free(info_.hash);
  }
  finish_link(const finish_link&) = delete;
  finish_link& operator=(const finish_link&) = delete;

  obx* output() const { return output_.get(); }
  obx_link_info& info() { return info_; }
  ppc_link_symbol_table* htab() const { return htab_; }
  const std::vector<std::string>& messages_seen() const { return messages_; }

  // A linker-made section at vma with size zeroed bytes (none without
  // contents).
  obx_section* section(const char* name, obx_vma vma, uint64_t size, bool contents = true) {
    uint32_t flags = SEC_ALLOC | SEC_LOAD | SEC_LINKER_CREATED | SEC_IN_MEMORY;
    if (contents) flags |= SEC_HAS_CONTENTS;
    obx_section* s = obx_make_section_anyway_with_flags(output_.get(), name, flags);
    EXPECT_NE(s, nullptr);
    s->output_section = s;
    s->output_offset = 0;
    s->vma = vma;
    s->size = size;
    if (contents) s->contents = static_cast<uint8_t*>(obx_zalloc(output_.get(), size));
    return s;
  }

  // The GOT with "_GLOBAL_OFFSET_TABLE_" at pointer bytes into it.
  obx_section* got(obx_vma vma, uint64_t size, uint64_t pointer) {
    htab_->got = section(".got", vma, size);
    elf_link_hash_symbol* g = symbol("_GLOBAL_OFFSET_TABLE_");
    g->root.kind = obx_link_hash_defined;
    g->root.def_section = htab_->got;
    g->root.def_value = pointer;
    htab_->elf.got_symbol = g;
    return htab_->got;
  }

  elf_link_hash_symbol* symbol(const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(info_.hash, name, true, true, false));
  }

  // A symbol that a shared object defines, called through one PLT use
  // per entry of uses.
  elf_link_hash_symbol* called(const char* name, int64_t dynamic_index,
                               std::vector<ppc_plt_use*> uses) {
    elf_link_hash_symbol* h = symbol(name);
    h->root.kind = obx_link_hash_undefined;
    h->dynamic_index = dynamic_index;
    h->elf_type = STT_FUNC;
    h->defined_dynamic = 1;
    h->needs_plt = 1;
    ppc_plt_use** tail = reinterpret_cast<ppc_plt_use**>(&h->plt.glist);
    for (ppc_plt_use* u : uses) {
      *tail = u;
      tail = &u->next;
    }
    *tail = nullptr;
    return h;
  }

  ppc_plt_use* use(uint64_t plt_offset, uint64_t glink_offset, uint64_t addend = 0,
                   obx_section* got2 = nullptr) {
    uses_.push_back(ppc_plt_use{nullptr, addend, got2, {}, glink_offset});
    uses_.back().plt.offset = plt_offset;
    return &uses_.back();
  }

  uint32_t word(const obx_section* s, uint64_t offset) const {
    return static_cast<uint32_t>(output_->target->data_get32(s->contents + offset));
  }
  words words_at(const obx_section* s, uint64_t offset, size_t n) const {
    words out;
    for (size_t i = 0; i < n; ++i) out.push_back(word(s, offset + 4 * i));
    return out;
  }
  rela rela_at(const obx_section* s, uint64_t index) const {
    const uint8_t* p = s->contents + index * 12;
    const uint32_t info = static_cast<uint32_t>(output_->target->data_get32(p + 4));
    return {output_->target->data_get32(p), info >> 8, info & 0xff,
            static_cast<int32_t>(output_->target->data_get32(p + 8))};
  }

  bool finish_symbol(elf_link_hash_symbol* h, elf_internal_symbol* sym) {
    return amigaos() ? elf32_amigaos::ppc_elf_finish_dynamic_symbol(output(), &info_, h, sym)
                     : elf32_ppc::ppc_elf_finish_dynamic_symbol(output(), &info_, h, sym);
  }
  bool finish_sections() {
    return amigaos() ? elf32_amigaos::ppc_elf_finish_dynamic_sections(output(), &info_)
                     : elf32_ppc::ppc_elf_finish_dynamic_sections(output(), &info_);
  }

 private:
  bool amigaos() const { return output_->target == &obx_elf32_amigaos_vec; }

  obx_testing::obx_ptr output_;
  obx_link_info info_{};
  obx_link_callbacks callbacks_{};
  ppc_link_symbol_table* htab_ = nullptr;
  std::vector<std::string> messages_;
  // Stable addresses: the symbols' lists point into it.
  std::deque<ppc_plt_use> uses_;
};

bool all_zero(const obx_section* s) {
  for (uint64_t i = 0; i < s->size; ++i)
    if (s->contents[i] != 0) return false;
  return true;
}

// The three stub forms, with the slot offset's written bit ignored, and
// the register-30 base of position-independent calls: a .got2 base for
// addends of 32768 and more, else the GOT pointer.
TEST(PpcGlinkStub, Forms) {
  struct stub_case {
    const char* what;
    const obx_target* vec;
    bool shared;
    uint64_t slot_offset;
    uint64_t addend;
    words expected;
  };
  // .plt at 0x10030320, .got2 at 0x10027ff0, the GOT pointer at
  // 0x10020008 (.got at 0x10020000).
  const std::vector<stub_case> cases = {
      {"executable: lis/lwz of the slot address", &obx_elf32_amigaos_vec, false, 0, 0,
       {0x3d601003, 0x816b0320, 0x7d6903a6, 0x4e800420}},
      {"executable: the written bit is not part of the offset", &obx_elf32_powerpc_vec, false, 5, 0,
       {0x3d601003, 0x816b0324, 0x7d6903a6, 0x4e800420}},
      {"executable: a low half with its top bit set carries into ha", &obx_elf32_amigaos_vec,
       false, 0x7ce0, 0, {0x3d601004, 0x816b8000, 0x7d6903a6, 0x4e800420}},
      // G = 0x10027ff0 + 0x8000 = 0x1002fff0; D = 0x330.
      {"shared, .got2 base: short form", &obx_elf32_amigaos_vec, true, 0, 0x8000,
       {0x817e0330, 0x7d6903a6, 0x4e800420, 0x60000000}},
      // G = 0x10027ff0 + 0x10000 = 0x10037ff0: D = -0x7cd0.
      {"shared, .got2 base above the slot: short form, negative", &obx_elf32_powerpc_vec, true, 0,
       0x10000, {0x817e8330, 0x7d6903a6, 0x4e800420, 0x60000000}},
      // G = the GOT pointer 0x10020008: D = 0x10318.
      {"shared, GOT pointer: addis/lwz", &obx_elf32_amigaos_vec, true, 0, 0,
       {0x3d7e0001, 0x816b0318, 0x7d6903a6, 0x4e800420}},
      // D = 0x10318 + 0xfce0 = 0x1fff8: ha 2, lo -8.
      {"shared, GOT pointer: ha of a negative low half", &obx_elf32_amigaos_vec, true, 0xfce0,
       0x7fff, {0x3d7e0002, 0x816bfff8, 0x7d6903a6, 0x4e800420}},
      {"little-endian output", &obx_elf32_powerpcle_vec, false, 0, 0,
       {0x3d601003, 0x816b0320, 0x7d6903a6, 0x4e800420}},
  };
  for (const stub_case& c : cases) {
    SCOPED_TRACE(c.what);
    finish_link link(c.vec, c.shared);
    link.got(0x10020000, 16, 8);
    obx_section* plt = link.section(".plt", 0x10030320, 0x8000);
    obx_section* got2 = link.section(".got2", 0x10027ff0, 4);
    obx_section* glink = link.section(".glink", 0x10010250, 16);
    ppc_plt_use* ent = link.use(c.slot_offset, 0, c.addend, c.addend >= 0x8000 ? got2 : nullptr);
    write_glink_stub(ent, plt, glink->contents, &link.info());
    EXPECT_EQ(link.words_at(glink, 0, 4), c.expected);
    // The output's byte order.
    EXPECT_EQ(glink->contents[0], c.vec == &obx_elf32_powerpcle_vec ? 0x03 : c.expected[0] >> 24);
  }
}

// A secure-layout executable calling three shared-object functions: each
// slot holds its branch-table word's address, each JMP_SLOT sits at its
// PLT index, each stub addresses its slot; a second use of a symbol shares
// the first stub.
TEST(PpcFinishDynamicSymbol, SecureExecutableSlotsStubsAndRelocations) {
  finish_link link;
  link.got(0x10040000, 16, 4);
  obx_section* plt = link.section(".plt", 0x10030320, 12);
  obx_section* glink = link.section(".glink", 0x10010250, 48 + 12 + 4 + 64);
  obx_section* relplt = link.section(".rela.plt", 0x100001d8, 36);
  link.htab()->plt = plt;
  link.htab()->glink = glink;
  link.htab()->relplt = relplt;
  link.htab()->glink_branch_table = 48;
  elf_link_hash_symbol* f1 = link.called("f1", 1, {link.use(0, 0)});
  elf_link_hash_symbol* f2 = link.called("f2", 2, {link.use(4, 16), link.use(4, 16, 0x8000)});
  elf_link_hash_symbol* f3 = link.called("f3", 3, {link.use(8, 32)});
  for (elf_link_hash_symbol* h : {f3, f1, f2}) {
    elf_internal_symbol sym{};
    sym.st_value = 0x10010250 + h->dynamic_index * 16;
    sym.st_shndx = 7;
    EXPECT_TRUE(link.finish_symbol(h, &sym));
    EXPECT_EQ(sym.st_shndx, SHN_UNDEF);
  }
  EXPECT_EQ(link.words_at(plt, 0, 3), (words{0x10010280, 0x10010284, 0x10010288}));
  EXPECT_EQ(link.rela_at(relplt, 0), (rela{0x10030320, 1, R_PPC_JMP_SLOT, 0}));
  EXPECT_EQ(link.rela_at(relplt, 1), (rela{0x10030324, 2, R_PPC_JMP_SLOT, 0}));
  EXPECT_EQ(link.rela_at(relplt, 2), (rela{0x10030328, 3, R_PPC_JMP_SLOT, 0}));
  EXPECT_EQ(link.words_at(glink, 0, 12),
            (words{0x3d601003, 0x816b0320, 0x7d6903a6, 0x4e800420, 0x3d601003, 0x816b0324,
                   0x7d6903a6, 0x4e800420, 0x3d601003, 0x816b0328, 0x7d6903a6, 0x4e800420}));
  // Positioned, not appended.
  EXPECT_EQ(relplt->reloc_count, 0u);
}

// The value a function only called through the PLT keeps in .dynsym: the
// AmigaOS back end keeps the PLT address unless pointer equality was
// needed without a regular non-weak reference; the generic back end keeps
// it only when both are set.
TEST(PpcFinishDynamicSymbol, DynsymValueGenericAndAmigaOS) {
  struct value_case {
    bool pointer_equality;
    bool nonweak;
    bool amigaos_keeps;
    bool generic_keeps;
  };
  const value_case cases[] = {
      {false, false, true, false},
      {false, true, true, false},
      {true, false, false, false},
      {true, true, true, true},
  };
  for (const value_case& c : cases) {
    for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec}) {
      const bool amigaos = vec == &obx_elf32_amigaos_vec;
      SCOPED_TRACE(std::string(vec->name) + (c.pointer_equality ? " pointer-equality" : "") +
                   (c.nonweak ? " non-weak" : ""));
      finish_link link(vec);
      link.htab()->plt = link.section(".plt", 0x10030320, 4);
      link.htab()->glink = link.section(".glink", 0x10010250, 96);
      link.htab()->relplt = link.section(".rela.plt", 0x100001d8, 12);
      link.htab()->glink_branch_table = 16;
      elf_link_hash_symbol* h = link.called("f", 1, {link.use(0, 0)});
      h->pointer_equality_needed = c.pointer_equality;
      h->referenced_regular_nonweak = c.nonweak;
      elf_internal_symbol sym{};
      sym.st_value = 0x10010250;
      sym.st_shndx = 9;
      EXPECT_TRUE(link.finish_symbol(h, &sym));
      EXPECT_EQ(sym.st_shndx, SHN_UNDEF);
      EXPECT_EQ(sym.st_value, (amigaos ? c.amigaos_keeps : c.generic_keeps) ? 0x10010250u : 0u);
    }
  }
}

// A shared output: one slot and one relocation per symbol, but a stub for
// every use, each with its own register-30 base.
TEST(PpcFinishDynamicSymbol, SharedOutputStubPerUse) {
  finish_link link(&obx_elf32_powerpc_vec, true);
  link.got(0x20000, 16, 4);
  obx_section* got2 = link.section(".got2", 0x28000, 8);
  obx_section* plt = link.section(".plt", 0x30000, 4);
  link.htab()->plt = plt;
  link.htab()->glink = link.section(".glink", 0x1000, 32 + 4 + 12 + 64);
  link.htab()->relplt = link.section(".rela.plt", 0x400, 12);
  link.htab()->glink_branch_table = 32;
  elf_link_hash_symbol* h = link.called("ext_fn", 4, {link.use(0, 0, 0x8000, got2), link.use(0, 16)});
  elf_internal_symbol sym{};
  EXPECT_TRUE(link.finish_symbol(h, &sym));
  // 0x30000 - 0x30000 = 0: the short form; then from the GOT pointer
  // 0x20004: 0xfffc.
  EXPECT_EQ(link.words_at(link.htab()->glink, 0, 8),
            (words{0x817e0000, 0x7d6903a6, 0x4e800420, 0x60000000, 0x3d7e0001, 0x816bfffc,
                   0x7d6903a6, 0x4e800420}));
  EXPECT_EQ(link.word(plt, 0), 0x1020u);
  EXPECT_EQ(link.rela_at(link.htab()->relplt, 0), (rela{0x30000, 4, R_PPC_JMP_SLOT, 0}));
}

// "__tls_get_addr" with the optimisation on: 32 bytes of prefix before the
// call stub; without it, the stub alone.
TEST(PpcFinishDynamicSymbol, TlsGetAddrPrefix) {
  for (const bool opt : {true, false}) {
    SCOPED_TRACE(opt ? "optimised" : "not optimised");
    finish_link link;
    link.htab()->plt = link.section(".plt", 0x10030000, 4);
    link.htab()->glink = link.section(".glink", 0x10010000, 48 + 8 + 64);
    link.htab()->relplt = link.section(".rela.plt", 0x10000200, 12);
    link.htab()->glink_branch_table = 48;
    link.htab()->no_tls_get_addr_opt = !opt;
    elf_link_hash_symbol* h = link.called("__tls_get_addr", 1, {link.use(0, 0)});
    link.htab()->tls_get_addr = h;
    elf_internal_symbol sym{};
    EXPECT_TRUE(link.finish_symbol(h, &sym));
    if (opt) {
      EXPECT_EQ(link.words_at(link.htab()->glink, 0, 12),
                (words{0x81630000, 0x81830004, 0x7c601b78, 0x2c0b0000, 0x7c6c1214, 0x4d820020,
                       0x7c030378, 0x60000000, 0x3d601003, 0x816b0000, 0x7d6903a6, 0x4e800420}));
    } else {
      EXPECT_EQ(link.words_at(link.htab()->glink, 0, 4),
                (words{0x3d601003, 0x816b0000, 0x7d6903a6, 0x4e800420}));
      EXPECT_EQ(link.word(link.htab()->glink, 16), 0u);
    }
  }
}

// bss-plt: slots follow 72 + 8 x index and are left to the dynamic linker;
// past the 8192 single entries every entry takes two slots, so the
// relocation index is lowered.
TEST(PpcFinishDynamicSymbol, BssPltIndices) {
  struct index_case {
    uint64_t slot_offset;
    uint64_t index;
  };
  const index_case cases[] = {{72, 0}, {72 + 8 * 5, 5}, {72 + 8 * 8192, 8192},
                              {72 + 8 * 8194, 8193}, {72 + 8 * 8196, 8194}};
  for (const index_case& c : cases) {
    SCOPED_TRACE(c.slot_offset);
    finish_link link(&obx_elf32_amigaos_vec, false, PLT_LAYOUT_BSS);
    // A bss-plt .plt has no contents.
    link.htab()->plt = link.section(".plt", 0x10040000, 72 + 8 * 8200, false);
    link.htab()->relplt = link.section(".rela.plt", 0x10000200, 12 * 8200);
    link.htab()->glink = link.section(".glink", 0x10010000, 0);
    elf_link_hash_symbol* h = link.called("f", 7, {link.use(c.slot_offset, 0)});
    elf_internal_symbol sym{};
    EXPECT_TRUE(link.finish_symbol(h, &sym));
    EXPECT_EQ(link.rela_at(link.htab()->relplt, c.index),
              (rela{0x10040000 + c.slot_offset, 7, R_PPC_JMP_SLOT, 0}));
  }
}

// Copies go to .rela.sbss for small-data references, else .rela.bss,
// appended; one that does not fit fails the hook unwritten.
TEST(PpcFinishDynamicSymbol, CopyRelocations) {
  finish_link link;
  obx_section* relbss = link.section(".rela.bss", 0x10000300, 12);
  obx_section* relsbss = link.section(".rela.sbss", 0x10000310, 12);
  obx_section* dynbss = link.section(".dynbss", 0x10050000, 16, false);
  link.htab()->relbss = relbss;
  link.htab()->relsbss = relsbss;
  auto copied = [&](const char* name, int64_t index, uint64_t value, bool small) {
    elf_link_hash_symbol* h = link.symbol(name);
    h->root.kind = obx_link_hash_defined;
    h->root.def_section = dynbss;
    h->root.def_value = value;
    h->dynamic_index = index;
    h->needs_copy = 1;
    ppc_symbol(h)->small_data_referenced = small;
    return h;
  };
  elf_internal_symbol sym{};
  EXPECT_TRUE(link.finish_symbol(copied("var", 3, 0, false), &sym));
  EXPECT_TRUE(link.finish_symbol(copied("svar", 5, 8, true), &sym));
  EXPECT_EQ(link.rela_at(relbss, 0), (rela{0x10050000, 3, R_PPC_COPY, 0}));
  EXPECT_EQ(link.rela_at(relsbss, 0), (rela{0x10050008, 5, R_PPC_COPY, 0}));
  EXPECT_EQ(relbss->reloc_count, 1u);
  EXPECT_EQ(relsbss->reloc_count, 1u);

  // No room left.
  EXPECT_FALSE(link.finish_symbol(copied("more", 6, 12, false), &sym));
  EXPECT_EQ(relbss->reloc_count, 1u);
  EXPECT_EQ(link.rela_at(relbss, 0), (rela{0x10050000, 3, R_PPC_COPY, 0}));
}

// An indirect function defined in a static executable: its .iplt slot gets
// an R_PPC_IRELATIVE with its address, its stub addresses the .iplt slot,
// and the symbol as written is the stub in .glink.
TEST(PpcFinishDynamicSymbol, IndirectFunctionOfAnExecutable) {
  finish_link link;
  link.htab()->elf.dynamic_sections_created = 0;
  obx_section* text = link.section(".text", 0x10000100, 0x100);
  obx_section* iplt = link.section(".iplt", 0x10020000, 8, false);
  obx_section* reliplt = link.section(".rela.iplt", 0x10000080, 12);
  obx_section* glink = link.section(".glink", 0x10000400, 16);
  link.htab()->iplt = iplt;
  link.htab()->reliplt = reliplt;
  link.htab()->glink = glink;
  elf_link_hash_symbol* h = link.symbol("resolve_me");
  h->root.kind = obx_link_hash_defined;
  h->root.def_section = text;
  h->root.def_value = 0x20;
  h->elf_type = STT_GNU_IFUNC;
  h->defined_regular = 1;
  *reinterpret_cast<ppc_plt_use**>(&h->plt.glist) = link.use(4, 0);
  elf_internal_symbol sym{};
  sym.st_value = 0x10000120;
  EXPECT_TRUE(link.finish_symbol(h, &sym));
  EXPECT_EQ(link.rela_at(reliplt, 0), (rela{0x10020004, 0, R_PPC_IRELATIVE, 0x10000120}));
  EXPECT_EQ(reliplt->reloc_count, 1u);
  EXPECT_EQ(link.words_at(glink, 0, 4), (words{0x3d601002, 0x816b0004, 0x7d6903a6, 0x4e800420}));
  EXPECT_EQ(sym.st_value, 0x10000400u);
}

// Every positioned write checks its place: a slot past .plt, a PLT index
// past .rela.plt, a stub past .glink. Nothing is written and the hook
// fails.
TEST(PpcFinishDynamicSymbol, PlacesOutsideTheirSectionsAreRefused) {
  struct place_case {
    const char* what;
    uint64_t plt_size;
    uint64_t relplt_size;
    uint64_t glink_size;
    uint64_t slot_offset;
    uint64_t glink_offset;
  };
  const place_case cases[] = {
      {"slot past .plt", 4, 24, 96, 4, 0},
      {"slot straddling the end of .plt", 6, 24, 96, 4, 0},
      {"relocation past .rela.plt", 8, 12, 96, 4, 0},
      {"stub past .glink", 8, 24, 96, 4, 88},
      {"huge slot offset", 8, 24, 96, ~uint64_t{0} - 7, 0},
  };
  // "__tls_get_addr" needs 48 bytes: with 40 left, not even its prefix is
  // written.
  {
    finish_link link;
    link.htab()->plt = link.section(".plt", 0x10030000, 4);
    link.htab()->relplt = link.section(".rela.plt", 0x10000200, 12);
    obx_section* glink = link.section(".glink", 0x10010000, 56);
    link.htab()->glink = glink;
    link.htab()->glink_branch_table = 56;
    elf_link_hash_symbol* h = link.called("__tls_get_addr", 1, {link.use(0, 16)});
    link.htab()->tls_get_addr = h;
    elf_internal_symbol sym{};
    EXPECT_FALSE(link.finish_symbol(h, &sym));
    EXPECT_TRUE(all_zero(glink));
  }
  for (const place_case& c : cases) {
    SCOPED_TRACE(c.what);
    finish_link link;
    obx_section* plt = link.section(".plt", 0x10030000, c.plt_size);
    obx_section* relplt = link.section(".rela.plt", 0x10000200, c.relplt_size);
    obx_section* glink = link.section(".glink", 0x10010000, c.glink_size);
    link.htab()->plt = plt;
    link.htab()->relplt = relplt;
    link.htab()->glink = glink;
    link.htab()->glink_branch_table = 16;
    elf_link_hash_symbol* h = link.called("f", 1, {link.use(c.slot_offset, c.glink_offset)});
    elf_internal_symbol sym{};
    EXPECT_FALSE(link.finish_symbol(h, &sym));
    EXPECT_TRUE(all_zero(glink));
    if (c.relplt_size < 24) EXPECT_TRUE(all_zero(relplt));
  }
}

// Writes big-endian .dynamic entries.
void put_dynamic(finish_link& link, obx_section* s, const std::vector<std::pair<uint64_t, uint64_t>>& e) {
  for (size_t i = 0; i < e.size(); ++i) {
    link.output()->target->data_put32(e[i].first, s->contents + 8 * i);
    link.output()->target->data_put32(e[i].second, s->contents + 8 * i + 4);
  }
}

// The PLT values of .dynamic, the GOT header of the secure layout, a
// 5-stub branch table (all nops, within 32 bytes of the resolver at 96)
// and the non-shared resolver, and the .glink unwind address.
TEST(PpcFinishDynamicSections, SecureExecutable) {
  finish_link link;
  obx_section* got = link.got(0x10040000, 12, 0);
  obx_section* dyn = link.section(".dynamic", 0x10020298, 8 * 7);
  link.htab()->plt = link.section(".plt", 0x10030320, 20);
  link.htab()->relplt = link.section(".rela.plt", 0x100001d8, 60);
  obx_section* glink = link.section(".glink", 0x10010250, 160);
  link.htab()->glink = glink;
  link.htab()->glink_branch_table = 80;
  obx_section* eh = link.section(".eh_frame", 0x10010400, 40);
  link.htab()->glink_eh_frame = eh;
  put_dynamic(link, dyn,
              {{DT_DEBUG, 0}, {DT_PLTGOT, 0}, {DT_PLTRELSZ, 0}, {DT_JMPREL, 0}, {DT_PPC_GOT, 0},
               {DT_RELASZ, 99}, {DT_NULL, 0}});
  EXPECT_TRUE(link.finish_sections());
  EXPECT_EQ(link.words_at(dyn, 0, 14),
            (words{DT_DEBUG, 0, DT_PLTGOT, 0x10030320, DT_PLTRELSZ, 60, DT_JMPREL, 0x100001d8,
                   DT_PPC_GOT, 0x10040000, DT_RELASZ, 99, DT_NULL, 0}));
  EXPECT_EQ(link.words_at(got, 0, 3), (words{0x10020298, 0, 0}));
  EXPECT_EQ(elf_section_info_of(got)->header.sh_entsize, 4u);
  EXPECT_EQ(link.words_at(glink, 80, 4), (words{0x60000000, 0x60000000, 0x60000000, 0x60000000}));
  // res0 = 0x100102a0; GOT + 4 = 0x10040004.
  EXPECT_EQ(link.words_at(glink, 96, 16),
            (words{0x3d801004, 0x3d6befff, 0x800c0004, 0x396b0000 | 0xfd60, 0x7c0903a6, 0x7c0b5a14,
                   0x818c0008, 0x7d605a14, 0x4e800420, 0x60000000, 0x60000000, 0x60000000,
                   0x60000000, 0x60000000, 0x60000000, 0x60000000}));
  // 0x10010250 - 0x1001041c.
  EXPECT_EQ(link.word(eh, 28), 0xfffffe34u);
  EXPECT_TRUE(link.messages_seen().empty());
}

// Branch words up to 32 bytes before the resolver jump to it; the last 8
// words fall through as nops.
TEST(PpcFinishDynamicSections, BranchTableOfTwelveStubs) {
  finish_link link;
  link.got(0x10040000, 12, 0);
  link.section(".dynamic", 0x10020000, 8);
  link.htab()->plt = link.section(".plt", 0x10030000, 48);
  obx_section* glink = link.section(".glink", 0x10010000, 304);
  link.htab()->glink = glink;
  link.htab()->glink_branch_table = 192;
  EXPECT_TRUE(link.finish_sections());
  words expected;
  for (uint64_t p = 192; p < 240; p += 4)
    expected.push_back(p + 32 <= 240 ? 0x48000000 + static_cast<uint32_t>(240 - p) : 0x60000000);
  EXPECT_EQ(link.words_at(glink, 192, 12), expected);
  EXPECT_EQ(expected[0], 0x48000030u);
  EXPECT_EQ(expected[4], 0x48000020u);
  EXPECT_EQ(expected[5], 0x60000000u);
}

// The two resolvers when GOT + 4 and GOT + 8 have different high halves:
// the first load updates r12 and the second reads 4 bytes on.
TEST(PpcFinishDynamicSections, ResolverWithSplitGotWords) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "executable");
    finish_link link(&obx_elf32_amigaos_vec, shared);
    // GOT = 0x10047ff8: GOT + 4 = 0x10047ffc, GOT + 8 = 0x10048000.
    link.got(0x10047ff0, 20, 8);
    link.section(".dynamic", 0x10020000, 8);
    link.htab()->plt = link.section(".plt", 0x10030000, 4);
    obx_section* glink = link.section(".glink", 0x10010000, 16 + 64);
    link.htab()->glink = glink;
    link.htab()->glink_branch_table = 16;
    EXPECT_TRUE(link.finish_sections());
    if (!shared) {
      // res0 = 0x10010010.
      EXPECT_EQ(link.words_at(glink, 16, 9),
                (words{0x3d801004, 0x3d6befff, 0x840c7ffc, 0x396bfff0, 0x7c0903a6, 0x7c0b5a14,
                       0x818c0004, 0x7d605a14, 0x4e800420}));
    } else {
      // bcl = 0x1001001c, res0 = 0x10010010: 12; GOT + 4 - bcl = 0x37fe0.
      EXPECT_EQ(link.words_at(glink, 16, 16),
                (words{0x3d6b0000, 0x7c0802a6, 0x429f0005, 0x396b000c, 0x7d8802a6, 0x7c0803a6,
                       0x7d6c5850, 0x3d8c0003, 0x840c7fe0, 0x818c0004, 0x7c0903a6, 0x7c0b5a14,
                       0x7d605a14, 0x4e800420, 0x60000000, 0x60000000}));
    }
  }
}

// The shared resolver reaches the GOT words from its bcl: both loads from
// r12 when their distances share the high half; the updating load when
// only the distances differ in it (GOT + 4 and GOT + 8 themselves do not),
// since the plain second load would miss its word by 64 KiB.
TEST(PpcFinishDynamicSections, SharedResolver) {
  struct shared_case {
    const char* what;
    obx_vma got_section;
    words loads;
  };
  // .glink at 0x1000: bcl = 0x101c.
  const shared_case cases[] = {
      // GOT = 0x20004: GOT + 4 - bcl = 0x1efec, + 8 - bcl = 0x1eff0.
      {"distances share the high half", 0x20000, {0x3d8c0002, 0x800cefec, 0x818ceff0}},
      // GOT = 0x19014: GOT + 4 - bcl = 0x17ffc, + 8 - bcl = 0x18000.
      {"only the distances differ in it", 0x19010, {0x3d8c0001, 0x840c7ffc, 0x818c0004}},
  };
  for (const shared_case& c : cases) {
    SCOPED_TRACE(c.what);
    finish_link link(&obx_elf32_powerpc_vec, true);
    link.got(c.got_section, 16, 4);
    link.section(".dynamic", 0x1f000, 8);
    link.htab()->plt = link.section(".plt", 0x30000, 4);
    obx_section* glink = link.section(".glink", 0x1000, 16 + 64);
    link.htab()->glink = glink;
    link.htab()->glink_branch_table = 16;
    EXPECT_TRUE(link.finish_sections());
    EXPECT_EQ(link.words_at(glink, 16, 7),
              (words{0x3d6b0000, 0x7c0802a6, 0x429f0005, 0x396b000c, 0x7d8802a6, 0x7c0803a6,
                     0x7d6c5850}));
    EXPECT_EQ(link.words_at(glink, 16 + 28, 3), c.loads);
  }
}

// bss-plt: the word before "_GLOBAL_OFFSET_TABLE_" is a blrl, the word at
// it the address of .dynamic.
TEST(PpcFinishDynamicSections, BssPltGotHeader) {
  finish_link link(&obx_elf32_powerpc_vec, false, PLT_LAYOUT_BSS);
  obx_section* got = link.got(0x10040000, 24, 12);
  link.section(".dynamic", 0x10020298, 8);
  link.htab()->plt = link.section(".plt", 0x10050000, 0, false);
  EXPECT_TRUE(link.finish_sections());
  EXPECT_EQ(link.words_at(got, 0, 6), (words{0, 0, 0x4e800021, 0x10020298, 0, 0}));
}

// "_GLOBAL_OFFSET_TABLE_" not defined in the GOT: the message names the
// symbol and the section, the result is false, and the rest is still done.
TEST(PpcFinishDynamicSections, GotSymbolOutsideTheGot) {
  finish_link link;
  obx_section* got = link.got(0x10040000, 12, 0);
  obx_section* data = link.section(".data", 0x10060000, 16);
  link.htab()->elf.got_symbol->root.def_section = data;
  link.section(".dynamic", 0x10020000, 8);
  link.htab()->plt = link.section(".plt", 0x10030000, 4);
  obx_section* glink = link.section(".glink", 0x10010000, 80);
  link.htab()->glink = glink;
  link.htab()->glink_branch_table = 16;
  EXPECT_FALSE(link.finish_sections());
  ASSERT_EQ(link.messages_seen().size(), 1u);
  EXPECT_EQ(link.messages_seen()[0],
            "%P: %s not defined in linker created %s\n|_GLOBAL_OFFSET_TABLE_|.got");
  EXPECT_TRUE(all_zero(got));
  EXPECT_EQ(link.word(glink, 16), 0x3d801006u);
  EXPECT_EQ(elf_section_info_of(got)->header.sh_entsize, 4u);
}

// A branch table that sizing left past the resolver's start, and a GOT
// pointer at the very start of a bss-plt GOT, are refused unwritten.
TEST(PpcFinishDynamicSections, PlacesOutsideTheirSectionsAreRefused) {
  {
    finish_link link;
    link.section(".dynamic", 0x10020000, 8);
    link.htab()->plt = link.section(".plt", 0x10030000, 4);
    obx_section* glink = link.section(".glink", 0x10010000, 80);
    link.htab()->glink = glink;
    link.htab()->glink_branch_table = 20;
    EXPECT_FALSE(link.finish_sections());
    EXPECT_TRUE(all_zero(glink));
  }
  {
    finish_link link(&obx_elf32_powerpc_vec, false, PLT_LAYOUT_BSS);
    obx_section* got = link.got(0x10040000, 16, 0);
    link.section(".dynamic", 0x10020000, 8);
    link.htab()->plt = link.section(".plt", 0x10030000, 0, false);
    EXPECT_FALSE(link.finish_sections());
    EXPECT_EQ(link.word(got, 0), 0x10020000u);
  }
  {
    finish_link link;
    link.got(0x10040000, 12, 12);
    link.section(".dynamic", 0x10020000, 8);
    link.htab()->plt = link.section(".plt", 0x10030000, 4);
    EXPECT_FALSE(link.finish_sections());
  }
}

// The VxWorks PLT of an executable: each entry loads its .got.plt word
// (the first three are reserved) and branches back to the first entry;
// the .got.plt word leads to the entry's second half; three unloaded
// relocations per entry and two for the first, whose symbol indices are
// set again when the sections are finished.
TEST(PpcFinishVxWorks, ExecutablePlt) {
  finish_link link(&obx_elf32_powerpc_vxworks_vec, false, PLT_LAYOUT_VXWORKS);
  link.got(0x10040000, 12, 0);
  link.htab()->elf.got_symbol->output_index = 9;
  elf_link_hash_symbol* plt_sym = link.symbol("_PROCEDURE_LINKAGE_TABLE_");
  plt_sym->output_index = 11;
  link.htab()->elf.plt_symbol = plt_sym;
  obx_section* plt = link.section(".plt", 0x10030000, 32 * 3);
  obx_section* gotplt = link.section(".got.plt", 0x10048000, 20);
  obx_section* relplt = link.section(".rela.plt", 0x10000200, 24);
  obx_section* unloaded = link.section(".rela.plt.unloaded", 0x0, 12 * 8);
  link.htab()->plt = plt;
  link.htab()->gotplt = gotplt;
  link.htab()->relplt = relplt;
  link.htab()->relplt_unloaded = unloaded;
  obx_section* dyn = link.section(".dynamic", 0x10020000, 8 * 4);
  put_dynamic(link, dyn, {{DT_PLTGOT, 0}, {DT_RELASZ, 60}, {DT_PLTRELSZ, 0}, {DT_NULL, 0}});

  elf_link_hash_symbol* f = link.called("f", 1, {link.use(32, 0)});
  elf_link_hash_symbol* g = link.called("g", 2, {link.use(64, 0)});
  elf_internal_symbol sym{};
  EXPECT_TRUE(link.finish_symbol(f, &sym));
  EXPECT_TRUE(link.finish_symbol(g, &sym));
  // Entry 1 (index 1): .got.plt word 16; X = GOT + 16 = 0x10040010.
  EXPECT_EQ(link.words_at(plt, 64, 8),
            (words{0x3d801004, 0x818c0010, 0x7d8903a6, 0x4e800420, 0x39600001,
                   0x48000000 + ((-(64 + 20)) & 0x3fffffc), 0x60000000, 0x60000000}));
  EXPECT_EQ(link.word(plt, 32 + 20), 0x48000000u + ((-(32 + 20)) & 0x3fffffc));
  EXPECT_EQ(link.word(gotplt, 12), 0x10030030u);
  EXPECT_EQ(link.word(gotplt, 16), 0x10030050u);
  EXPECT_EQ(link.rela_at(relplt, 1), (rela{0x10048010, 2, R_PPC_JMP_SLOT, 0}));
  EXPECT_EQ(link.rela_at(unloaded, 5), (rela{0x10030042, 9, R_PPC_ADDR16_HA, 16}));
  EXPECT_EQ(link.rela_at(unloaded, 6), (rela{0x10030046, 9, R_PPC_ADDR16_LO, 16}));
  EXPECT_EQ(link.rela_at(unloaded, 7), (rela{0x10048010, 11, R_PPC_ADDR32, 80}));

  // The output symbol indices change once the symbols are out.
  link.htab()->elf.got_symbol->output_index = 3;
  plt_sym->output_index = 4;
  EXPECT_TRUE(link.finish_sections());
  EXPECT_EQ(link.words_at(plt, 0, 8),
            (words{0x3d801004, 0x398c0000, 0x800c0008, 0x7c0903a6, 0x818c0004, 0x4e800420,
                   0x60000000, 0x60000000}));
  EXPECT_EQ(link.rela_at(unloaded, 0), (rela{0x10030002, 3, R_PPC_ADDR16_HA, 0}));
  EXPECT_EQ(link.rela_at(unloaded, 1), (rela{0x10030006, 3, R_PPC_ADDR16_LO, 0}));
  EXPECT_EQ(link.rela_at(unloaded, 2), (rela{0x10030022, 3, R_PPC_ADDR16_HA, 12}));
  EXPECT_EQ(link.rela_at(unloaded, 4), (rela{0x1004800c, 4, R_PPC_ADDR32, 48}));
  EXPECT_EQ(link.rela_at(unloaded, 7), (rela{0x10048010, 4, R_PPC_ADDR32, 80}));
  EXPECT_EQ(link.words_at(dyn, 0, 6), (words{DT_PLTGOT, 0x10048000, DT_RELASZ, 36, DT_PLTRELSZ, 24}));
}

// A shared VxWorks output: register-30 relative entries and first entry,
// no unloaded relocations.
TEST(PpcFinishVxWorks, SharedPlt) {
  finish_link link(&obx_elf32_powerpc_vxworks_vec, true, PLT_LAYOUT_VXWORKS);
  link.got(0x40000, 12, 0);
  obx_section* plt = link.section(".plt", 0x30000, 64);
  obx_section* gotplt = link.section(".got.plt", 0x48000, 16);
  obx_section* relplt = link.section(".rela.plt", 0x200, 12);
  link.htab()->plt = plt;
  link.htab()->gotplt = gotplt;
  link.htab()->relplt = relplt;
  link.section(".dynamic", 0x20000, 8);
  elf_link_hash_symbol* f = link.called("f", 1, {link.use(32, 0)});
  elf_internal_symbol sym{};
  EXPECT_TRUE(link.finish_symbol(f, &sym));
  EXPECT_TRUE(link.finish_sections());
  EXPECT_EQ(link.words_at(plt, 32, 6),
            (words{0x3d9e0000, 0x818c000c, 0x7d8903a6, 0x4e800420, 0x39600000,
                   0x48000000 + ((-(32 + 20)) & 0x3fffffc)}));
  EXPECT_EQ(link.words_at(plt, 0, 8),
            (words{0x819e0008, 0x7d8903a6, 0x819e0004, 0x4e800420, 0x60000000, 0x60000000,
                   0x60000000, 0x60000000}));
  EXPECT_EQ(link.word(gotplt, 12), 0x30030u);
  EXPECT_EQ(link.rela_at(relplt, 0), (rela{0x4800c, 1, R_PPC_JMP_SLOT, 0}));
}

// An unloaded relocation section too small for the entry's three is
// refused unwritten.
TEST(PpcFinishVxWorks, UnloadedRelocationsThatDoNotFit) {
  finish_link link(&obx_elf32_powerpc_vxworks_vec, false, PLT_LAYOUT_VXWORKS);
  link.got(0x10040000, 12, 0);
  link.htab()->plt = link.section(".plt", 0x10030000, 64);
  link.htab()->gotplt = link.section(".got.plt", 0x10048000, 16);
  link.htab()->relplt = link.section(".rela.plt", 0x10000200, 12);
  obx_section* unloaded = link.section(".rela.plt.unloaded", 0, 12 * 4);
  link.htab()->relplt_unloaded = unloaded;
  elf_link_hash_symbol* f = link.called("f", 1, {link.use(32, 0)});
  elf_internal_symbol sym{};
  EXPECT_FALSE(link.finish_symbol(f, &sym));
  EXPECT_TRUE(all_zero(unloaded));
  EXPECT_TRUE(all_zero(link.htab()->relplt));
}

}  // namespace


// Whole links: an executable and a shared object calling functions of an
// ld.lld-made shared object, linked by the client and by ld.lld from the
// client's table, and read back with the LLVM tools. lld puts the
// executable's call stubs after the caller and has no bss-plt or VxWorks
// layout, so stubs and resolvers are compared word by word with their
// 16-bit fields masked, and those fields are checked against our own
// addresses.
namespace {

using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;

struct file_section {
  std::string name;
  std::string type;
  uint64_t address;
  uint64_t offset;
  uint64_t size;
};

std::vector<file_section> sections_of(const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " -S -W " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<file_section> out;
  const std::regex row(R"(\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+))");
  std::istringstream in(r.out);
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, row))
      out.push_back({m[1], m[2], std::stoull(m[3], nullptr, 16), std::stoull(m[4], nullptr, 16),
                     std::stoull(m[5], nullptr, 16)});
  return out;
}

const file_section* section_named(const std::vector<file_section>& all, const std::string& name) {
  for (const file_section& s : all)
    if (s.name == name) return &s;
  return nullptr;
}

// n big-endian words of the file at an address of a section with bytes.
words words_at_address(const std::string& file, uint64_t address, size_t n) {
  const std::string bytes = obx_testing::read_file(file);
  for (const file_section& s : sections_of(file)) {
    if (s.type == "NOBITS" || s.type == "NULL" || address < s.address ||
        address + 4 * n > s.address + s.size)
      continue;
    words out;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t at = s.offset + address - s.address + 4 * i;
      if (at + 4 > bytes.size()) return {};
      out.push_back(static_cast<uint32_t>(obx_getb32(bytes.data() + at)));
    }
    return out;
  }
  ADD_FAILURE() << "no bytes at " << std::hex << address << " in " << file;
  return {};
}

struct dyn_rel {
  std::string section;
  uint64_t offset;
  std::string type;
  std::string name;
};

// The relocations of the output's relocation sections, by section header:
// our DT_RELASZ runs over .rela.plt as well, so the dynamic view would
// list the PLT relocations twice.
std::vector<dyn_rel> dynamic_relocations(const std::string& file) {
  std::vector<dyn_rel> out;
  for (const std::string& line : final_link_testing::normalised_relocations(file)) {
    std::istringstream w(line);
    dyn_rel r;
    w >> r.section >> r.offset >> r.type >> r.name;
    out.push_back(r);
  }
  return out;
}

size_t count_type(const std::vector<dyn_rel>& rels, const std::string& type) {
  size_t n = 0;
  for (const dyn_rel& r : rels) n += r.type == type;
  return n;
}

uint64_t jmp_slot_of(const std::vector<dyn_rel>& rels, const std::string& name) {
  for (const dyn_rel& r : rels)
    if (r.type == "R_PPC_JMP_SLOT" && r.name == name) return r.offset;
  ADD_FAILURE() << "no R_PPC_JMP_SLOT for " << name;
  return 0;
}

// name -> value of .dynsym.
std::map<std::string, uint64_t> dynsym_values(const std::string& file) {
  const auto r = run_tool(llvm_tool("llvm-readelf") + " --dyn-syms -W " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, uint64_t> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(w >> num >> value >> size >> type >> bind >> vis >> ndx >> name) || num.back() != ':' ||
        num == "Num:")
      continue;
    out[name] = std::stoull(value, nullptr, 16);
  }
  return out;
}

uint64_t symbol_value(const std::string& file, const std::string& name) {
  const auto syms = final_link_testing::defined_symbols(file);
  const auto it = syms.find(name);
  if (it == syms.end()) {
    ADD_FAILURE() << name << " not in " << file;
    return 0;
  }
  return std::stoull(it->second, nullptr, 16);
}

words masked(words w, std::initializer_list<size_t> fields) {
  for (const size_t i : fields)
    if (i < w.size()) w[i] &= 0xffff0000;
  return w;
}

constexpr uint32_t ha32(uint64_t x) { return static_cast<uint32_t>(((x + 0x8000) >> 16) & 0xffff); }
constexpr uint32_t lo32(uint64_t x) { return static_cast<uint32_t>(x & 0xffff); }

class PpcPltLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("ppc-finish");
    ppc_link_testing::assemble(
        *dir_, "lib",
        ".text\n.globl f1, f2, f3, ext_fn\n.type f1,@function\n.type f2,@function\n"
        ".type f3,@function\n.type ext_fn,@function\nf1: blr\nf2: blr\nf3: blr\next_fn: blr\n"
        ".data\n.globl var\n.type var,@object\n.size var,4\nvar: .long 7\n");
    ppc_link_testing::link_shared(*dir_, "lib", "lib.so");
    // Calls of two functions and a read of the variable, with call-frame
    // information so that the output gets an .eh_frame.
    const std::string c = dir_->file("exe.c",
                                     "extern int f1(void), f2(void);\nextern int var;\n"
                                     "int _start(void) { return f1() + f2() + var; }\n");
    const auto r = run_tool(llvm_tool("clang") +
                            " --target=powerpc-unknown-linux-gnu -O1 -fno-pic -fno-addrsig"
                            " -funwind-tables -c " + c + " -o " + dir_->path("exe.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    // A position-independent call through .got2 + 32768, with the GOT
    // pointer computed by R_PPC_REL16 (the secure layout).
    ppc_link_testing::assemble(
        *dir_, "pic",
        ".text\n.globl g\n.type g,@function\ng:\n"
        "mflr 0\nbcl 20,31,1f\n1: mflr 30\n"
        "addis 30,30,.got2+32768-1b@ha\naddi 30,30,.got2+32768-1b@l\n"
        "bl ext_fn+32768@plt\nblr\n"
        ".section .got2,\"aw\"\n.long 0\n");
    // A general-dynamic access in secure-layout code, and a shared object
    // with the TLS symbol, "__tls_get_addr" and the optimised entry whose
    // definition turns the optimisation on.
    ppc_link_testing::assemble(
        *dir_, "tlspic",
        ".text\n.globl g\n.type g,@function\ng:\n"
        "mflr 0\nbcl 20,31,1f\n1: mflr 30\n"
        "addis 30,30,.got2+32768-1b@ha\naddi 30,30,.got2+32768-1b@l\n"
        "addi 3,30,x@got@tlsgd\n.reloc ., R_PPC_TLSGD, x\nbl __tls_get_addr+32768@plt\nblr\n"
        ".section .got2,\"aw\"\n.long 0\n");
    ppc_link_testing::assemble(
        *dir_, "tlslib",
        ".text\n.globl __tls_get_addr, __tls_get_addr_opt\n.type __tls_get_addr,@function\n"
        ".type __tls_get_addr_opt,@function\n__tls_get_addr: blr\n__tls_get_addr_opt: blr\n"
        ".section .tdata,\"awT\",@progbits\n.globl x\n.type x,@object\n.size x,4\nx: .long 1\n");
    ppc_link_testing::link_shared(*dir_, "tlslib", "tlslib.so");
    // The same with call-frame information.
    ppc_link_testing::assemble(
        *dir_, "pic-cfi",
        ".text\n.globl g\n.type g,@function\ng:\n.cfi_startproc\n"
        "mflr 0\nbcl 20,31,1f\n1: mflr 30\n"
        "addis 30,30,.got2+32768-1b@ha\naddi 30,30,.got2+32768-1b@l\n"
        "bl ext_fn+32768@plt\nbl f1+32768@plt\nblr\n.cfi_endproc\n"
        ".section .got2,\"aw\"\n.long 0\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string& name) { return dir_->path(name); }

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
        one(".rela.dyn", {".rela.bss", ".rela.sbss", ".rela.got", ".rela.data", ".rela.text"}),
        one(".rela.plt", {".rela.plt"}),
        one(".text", {".text"}),
        one(".glink", {".glink"}),
        one(".eh_frame", {".eh_frame"}),
        one(".data", {".data", ".got2"}),
        one(".dynamic", {".dynamic"}),
        one(".got", {".got"}),
        one(".plt", {".plt"}),
        one(".bss", {".dynbss", ".bss"}),
    };
    return t;
  }

  // Our link into out and ld.lld's into out.lld, from the same table.
  static void link_both(LinkClient& c, const std::vector<std::string>& inputs,
                        const std::string& out, const std::string& lld_flags = "") {
    c.info().want_sysv_hash = 1;
    c.powerpc().emit_stub_symbols = true;
    for (const std::string& in : inputs) c.add_input(path(in));
    const link_client::layout t = table();
    ASSERT_TRUE(c.link(t, path(out))) << testing::PrintToString(c.events());
    const std::string script = dir_->file(out + ".ld", c.lld_script(t));
    const auto r = run_tool(c.lld_command(script, path(out + ".lld")) + " " + lld_flags);
    ASSERT_EQ(r.status, 0) << r.err;
    final_link_testing::expect_readelf_clean(path(out));
  }

  static inline obx_testing::scratch_dir* dir_ = nullptr;
};

// An executable of each back end calling two functions of a shared object
// and copying its variable.
TEST_F(PpcPltLink, ExecutableCallingASharedObject) {
  for (const obx_target* vec : {&obx_elf32_amigaos_vec, &obx_elf32_powerpc_vec}) {
    SCOPED_TRACE(vec->name);
    const bool amigaos = vec == &obx_elf32_amigaos_vec;
    const std::string out = amigaos ? "exe-amigaos" : "exe-generic";
    LinkClient c(vec, output_kind::executable);
    ASSERT_NO_FATAL_FAILURE(link_both(c, {"exe.o", "lib.so"}, out));
    const std::string ours = path(out);
    const std::string theirs = path(out + ".lld");

    const std::vector<dyn_rel> our_rels = dynamic_relocations(ours);
    const std::vector<dyn_rel> their_rels = dynamic_relocations(theirs);
    EXPECT_EQ(count_type(our_rels, "R_PPC_JMP_SLOT"), 2u);
    EXPECT_EQ(count_type(our_rels, "R_PPC_JMP_SLOT"), count_type(their_rels, "R_PPC_JMP_SLOT"));
    EXPECT_EQ(count_type(our_rels, "R_PPC_COPY"), 1u);
    EXPECT_EQ(count_type(our_rels, "R_PPC_COPY"), count_type(their_rels, "R_PPC_COPY"));
    EXPECT_EQ(our_rels.size(), 3u);

    const std::vector<file_section> secs = sections_of(ours);
    const file_section* plt = section_named(secs, ".plt");
    ASSERT_NE(plt, nullptr);
    const uint64_t branch_table = symbol_value(ours, "__glink");
    const words slots = words_at_address(ours, plt->address, plt->size / 4);
    const std::map<std::string, uint64_t> dynsyms = dynsym_values(ours);
    const std::map<std::string, uint64_t> their_dynsyms = dynsym_values(theirs);
    for (const char* f : {"f1", "f2"}) {
      SCOPED_TRACE(f);
      const std::string stub_name = std::string("00000000.plt_call32.") + f;
      const uint64_t stub = symbol_value(ours, stub_name);
      const words mine = words_at_address(ours, stub, 4);
      const words lld = words_at_address(theirs, symbol_value(theirs, stub_name), 4);
      EXPECT_EQ(masked(mine, {0, 1}), masked(lld, {0, 1}));
      const uint64_t slot = jmp_slot_of(our_rels, f);
      EXPECT_EQ(mine, (words{0x3d600000 + ha32(slot), 0x816b0000 + lo32(slot), 0x7d6903a6,
                             0x4e800420}));
      // The slot leads to its branch-table word.
      ASSERT_GE(slot, plt->address);
      const uint64_t index = (slot - plt->address) / 4;
      ASSERT_LT(index, slots.size());
      EXPECT_EQ(slots[index], branch_table + 4 * index);
      // The generic back end writes 0 like lld; the AmigaOS one keeps the
      // stub address.
      EXPECT_EQ(dynsyms.at(f), amigaos ? stub : 0u);
      if (!amigaos) EXPECT_EQ(dynsyms.at(f), their_dynsyms.at(f));
    }

    // The resolver, and lld's after its two branch words.
    const uint64_t resolve = symbol_value(ours, "__glink_PLTresolve");
    const std::vector<file_section> their_secs = sections_of(theirs);
    const file_section* their_glink = section_named(their_secs, ".glink");
    ASSERT_NE(their_glink, nullptr);
    const words mine = words_at_address(ours, resolve, 16);
    const words lld = words_at_address(theirs, their_glink->address + 8, 16);
    EXPECT_EQ(masked(mine, {0, 1, 2, 3, 6}), masked(lld, {0, 1, 2, 3, 6}));
    const uint64_t got = symbol_value(ours, "_GLOBAL_OFFSET_TABLE_");
    ASSERT_EQ(mine.size(), 16u);
    EXPECT_EQ(mine[0] & 0xffff, ha32(got + 4));
    EXPECT_EQ(mine[1] & 0xffff, ha32(-branch_table));
    EXPECT_EQ(mine[2] & 0xffff, lo32(got + 4));
    EXPECT_EQ(mine[3] & 0xffff, lo32(-branch_table));
    EXPECT_EQ(mine[6] & 0xffff, lo32(got + 8));
    // Two stubs: the branch words lie within 32 bytes of the resolver.
    EXPECT_EQ(resolve - branch_table, 16u);
    EXPECT_EQ(words_at_address(ours, branch_table, 4),
              (words{0x60000000, 0x60000000, 0x60000000, 0x60000000}));
    // The GOT header: the address of .dynamic at the GOT pointer.
    const file_section* dynamic = section_named(secs, ".dynamic");
    ASSERT_NE(dynamic, nullptr);
    EXPECT_EQ(words_at_address(ours, got, 1), (words{static_cast<uint32_t>(dynamic->address)}));
  }
}
// A shared output calling through .got2 + 32768: the short stub, equal to
// lld's but for the displacement from r30, which addresses our slot; and
// the shared resolver, equal to lld's but for its patched fields.
TEST_F(PpcPltLink, SharedOutputShortStubAndResolver) {
  LinkClient c(&obx_elf32_powerpc_vec, output_kind::shared);
  ASSERT_NO_FATAL_FAILURE(link_both(c, {"pic.o", "lib.so"}, "pic.so", "-shared"));
  const std::string ours = path("pic.so");
  const std::string theirs = path("pic.so.lld");
  const std::vector<dyn_rel> rels = dynamic_relocations(ours);
  EXPECT_EQ(count_type(rels, "R_PPC_JMP_SLOT"), 1u);
  EXPECT_EQ(count_type(rels, "R_PPC_JMP_SLOT"),
            count_type(dynamic_relocations(theirs), "R_PPC_JMP_SLOT"));
  const uint64_t slot = jmp_slot_of(rels, "ext_fn");

  const std::vector<file_section> secs = sections_of(ours);
  const file_section* data = section_named(secs, ".data");
  ASSERT_NE(data, nullptr);
  // .data holds only pic.o's .got2; r30 = its address + 32768.
  const uint64_t d = slot - (data->address + 0x8000);
  ASSERT_LT(d + 0x8000, 0x10000u);
  const std::string name = "00008000.got2.plt_pic32.ext_fn";
  const words mine = words_at_address(ours, symbol_value(ours, name), 4);
  const words lld = words_at_address(theirs, symbol_value(theirs, name), 4);
  EXPECT_EQ(mine, (words{0x817e0000 + lo32(d), 0x7d6903a6, 0x4e800420, 0x60000000}));
  EXPECT_EQ(masked(mine, {0}), masked(lld, {0}));

  const uint64_t branch_table = symbol_value(ours, "__glink");
  const file_section* plt = section_named(secs, ".plt");
  ASSERT_NE(plt, nullptr);
  EXPECT_EQ(words_at_address(ours, slot, 1),
            (words{static_cast<uint32_t>(branch_table + (slot - plt->address))}));

  const uint64_t resolve = symbol_value(ours, "__glink_PLTresolve");
  const std::vector<file_section> their_secs = sections_of(theirs);
  const file_section* their_glink = section_named(their_secs, ".glink");
  ASSERT_NE(their_glink, nullptr);
  const words res = words_at_address(ours, resolve, 16);
  const words their_res = words_at_address(theirs, their_glink->address + 4, 16);
  EXPECT_EQ(masked(res, {0, 3, 7, 8, 9}), masked(their_res, {0, 3, 7, 8, 9}));
  const uint64_t got = symbol_value(ours, "_GLOBAL_OFFSET_TABLE_");
  const uint64_t bcl = resolve + 12;
  ASSERT_EQ(ha32(got + 4 - bcl), ha32(got + 8 - bcl));
  ASSERT_EQ(res.size(), 16u);
  EXPECT_EQ(res[0] & 0xffff, ha32(bcl - branch_table));
  EXPECT_EQ(res[3] & 0xffff, lo32(bcl - branch_table));
  EXPECT_EQ(res[7] & 0xffff, ha32(got + 4 - bcl));
  EXPECT_EQ(res[8] & 0xffff, lo32(got + 4 - bcl));
  EXPECT_EQ(res[9] & 0xffff, lo32(got + 8 - bcl));
}

// The bss-plt layout of an executable, which lld does not have, against
// the templates: the dynamic linker fills the .plt slots (no bytes in the
// file), each JMP_SLOT lies at 72 + 8 x index, the word before
// "_GLOBAL_OFFSET_TABLE_" is a blrl and the word at it .dynamic's address.
TEST_F(PpcPltLink, BssPltExecutable) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::executable);
  c.powerpc().plt_style = 1;
  ASSERT_NO_FATAL_FAILURE(link_both(c, {"exe.o", "lib.so"}, "exe-bss"));
  EXPECT_EQ(c.plt_layout(), 0);
  const std::string ours = path("exe-bss");
  const std::vector<file_section> secs = sections_of(ours);
  const file_section* plt = section_named(secs, ".plt");
  ASSERT_NE(plt, nullptr);
  EXPECT_EQ(plt->type, "NOBITS");
  const std::vector<dyn_rel> rels = dynamic_relocations(ours);
  std::set<uint64_t> offsets;
  for (const dyn_rel& r : rels)
    if (r.type == "R_PPC_JMP_SLOT") offsets.insert(r.offset - plt->address);
  EXPECT_EQ(offsets, (std::set<uint64_t>{72, 80}));
  EXPECT_EQ(count_type(rels, "R_PPC_COPY"), 1u);
  const uint64_t got = symbol_value(ours, "_GLOBAL_OFFSET_TABLE_");
  const file_section* dynamic = section_named(secs, ".dynamic");
  ASSERT_NE(dynamic, nullptr);
  EXPECT_EQ(words_at_address(ours, got - 4, 2),
            (words{0x4e800021, static_cast<uint32_t>(dynamic->address)}));
}

// The .glink unwind description of an output with an .eh_frame: its FDE
// covers .glink from the pc-relative initial location written at byte 28;
// a shared output's resolver keeps the return address in r0 while it
// computes its own address.
TEST_F(PpcPltLink, GlinkUnwindDescription) {
  struct unwind_case {
    const char* what;
    output_kind kind;
    std::vector<std::string> inputs;
    const char* out;
  };
  const unwind_case cases[] = {
      {"executable", output_kind::executable, {"exe.o", "lib.so"}, "exe-eh"},
      {"shared", output_kind::shared, {"pic-cfi.o", "lib.so"}, "pic-eh.so"},
  };
  for (const unwind_case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkClient client(&obx_elf32_powerpc_vec, c.kind);
    ASSERT_NO_FATAL_FAILURE(
        link_both(client, c.inputs, c.out, c.kind == output_kind::shared ? "-shared" : ""));
    const std::string ours = path(c.out);
    const std::vector<file_section> secs = sections_of(ours);
    const file_section* glink = section_named(secs, ".glink");
    ASSERT_NE(glink, nullptr);
    const auto r = run_tool(llvm_tool("llvm-dwarfdump") + " --eh-frame " + ours);
    ASSERT_EQ(r.status, 0) << r.err;
    char range[64];
    std::snprintf(range, sizeof range, "pc=%08llx...%08llx",
                  static_cast<unsigned long long>(glink->address),
                  static_cast<unsigned long long>(glink->address + glink->size));
    const size_t at = r.out.find(range);
    ASSERT_NE(at, std::string::npos) << range << "\n" << r.out;
    const std::string fde = r.out.substr(at, r.out.find("\n\n", r.out.find("\n\n", at) + 2) - at);
    if (c.kind == output_kind::shared) {
      // (.glink size - 56) / 4 code units on: the resolver's third
      // instruction.
      char advance[48];
      std::snprintf(advance, sizeof advance, "DW_CFA_advance_loc: %llu",
                    static_cast<unsigned long long>(glink->size - 56));
      EXPECT_NE(fde.find(advance), std::string::npos) << fde;
      EXPECT_NE(fde.find("DW_CFA_register: LR R0"), std::string::npos) << fde;
      EXPECT_NE(fde.find("DW_CFA_restore_extended: LR"), std::string::npos) << fde;
    }
  }
}

// A VxWorks executable (no ld.lld counterpart) against the templates: the
// first entry loads through the GOT pointer; each entry loads its
// .got.plt word (after the three reserved ones), passes its index and
// branches back to the first; the word leads to the entry's second half;
// each JMP_SLOT names the word.
TEST_F(PpcPltLink, VxWorksExecutable) {
  LinkClient c(&obx_elf32_powerpc_vxworks_vec, output_kind::executable);
  c.info().want_sysv_hash = 1;
  c.add_input(path("exe.o"));
  c.add_input(path("lib.so"));
  ASSERT_TRUE(c.link(table(), path("exe-vx"))) << testing::PrintToString(c.events());
  const std::string ours = path("exe-vx");
  final_link_testing::expect_readelf_clean(ours);
  const std::vector<file_section> secs = sections_of(ours);
  const file_section* plt = section_named(secs, ".plt");
  const file_section* gotplt = section_named(secs, ".got.plt");
  const file_section* dynamic = section_named(secs, ".dynamic");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(gotplt, nullptr);
  ASSERT_NE(dynamic, nullptr);
  EXPECT_EQ(plt->size, 3u * 32);
  const uint64_t got = symbol_value(ours, "_GLOBAL_OFFSET_TABLE_");
  EXPECT_EQ(words_at_address(ours, plt->address, 8),
            (words{0x3d800000 + ha32(got), 0x398c0000 + lo32(got), 0x800c0008, 0x7c0903a6,
                   0x818c0004, 0x4e800420, 0x60000000, 0x60000000}));
  EXPECT_EQ(words_at_address(ours, got, 1), (words{static_cast<uint32_t>(dynamic->address)}));
  std::set<uint64_t> indices;
  for (const dyn_rel& r : dynamic_relocations(ours)) {
    if (r.type != "R_PPC_JMP_SLOT") continue;
    SCOPED_TRACE(r.name);
    ASSERT_GE(r.offset, gotplt->address + 12);
    const uint64_t got_offset = r.offset - gotplt->address;
    const uint64_t index = got_offset / 4 - 3;
    indices.insert(index);
    const uint64_t entry = 32 + 32 * index;
    const uint64_t x = got + got_offset;
    EXPECT_EQ(words_at_address(ours, plt->address + entry, 8),
              (words{0x3d800000 + ha32(x), 0x818c0000 + lo32(x), 0x7d8903a6, 0x4e800420,
                     0x39600000 + static_cast<uint32_t>(index),
                     0x48000000 + static_cast<uint32_t>(-(entry + 20) & 0x3fffffc), 0x60000000,
                     0x60000000}));
    EXPECT_EQ(words_at_address(ours, r.offset, 1),
              (words{static_cast<uint32_t>(plt->address + entry + 16)}));
  }
  EXPECT_EQ(indices, (std::set<uint64_t>{0, 1}));
}

// An indirect function called in a static executable: its .iplt slot gets
// an R_PPC_IRELATIVE with the resolver's address, like lld's, and its call
// stub, equal to lld's but for the halves, addresses the slot.
TEST_F(PpcPltLink, IndirectFunctionInAStaticExecutable) {
  const std::string src =
      dir_->file("ifunc.c",
                 "static int impl(void) { return 1; }\n"
                 "static void *resolver(void) { return (void *)impl; }\n"
                 "int fn(void) __attribute__((ifunc(\"resolver\")));\n"
                 "int _start(void) { return fn(); }\n");
  const auto r = run_tool(llvm_tool("clang") +
                          " --target=powerpc-unknown-linux-gnu -O1 -fno-pic -fno-addrsig"
                          " -fno-asynchronous-unwind-tables -fno-unwind-tables -c " + src + " -o " +
                          dir_->path("ifunc.o"));
  ASSERT_EQ(r.status, 0) << r.err;
  LinkClient c(&obx_elf32_powerpc_vec, output_kind::executable);
  link_client::layout t = table();
  t.sections.push_back({".iplt", std::nullopt, 0, {{"*", {".iplt"}}}});
  t.sections.push_back({".rela.iplt", std::nullopt, 0, {{"*", {".rela.iplt"}}}});
  c.powerpc().emit_stub_symbols = true;
  c.add_input(path("ifunc.o"));
  ASSERT_TRUE(c.link(t, path("ifunc.out"))) << testing::PrintToString(c.events());
  const std::string script = dir_->file("ifunc.ld", c.lld_script(t));
  const auto l = run_tool(c.lld_command(script, path("ifunc.lld")));
  ASSERT_EQ(l.status, 0) << l.err;
  const std::string ours = path("ifunc.out");
  const std::string theirs = path("ifunc.lld");
  final_link_testing::expect_readelf_clean(ours);

  const std::vector<dyn_rel> mine = dynamic_relocations(ours);
  const std::vector<dyn_rel> lld = dynamic_relocations(theirs);
  ASSERT_EQ(count_type(mine, "R_PPC_IRELATIVE"), 1u);
  ASSERT_EQ(count_type(lld, "R_PPC_IRELATIVE"), 1u);
  // Offset and addend; without a symbol the addend follows the type.
  auto irelative = [](const std::string& file) {
    const auto rr = run_tool(llvm_tool("llvm-readelf") + " -r -W " + file);
    std::istringstream in(rr.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string offset, info, type, addend;
      if (w >> offset >> info >> type >> addend && type == "R_PPC_IRELATIVE")
        return std::make_pair(std::stoull(offset, nullptr, 16), std::stoull(addend, nullptr, 16));
    }
    ADD_FAILURE() << "no R_PPC_IRELATIVE in " << file;
    return std::make_pair(0ull, 0ull);
  };
  const auto [slot, addend] = irelative(ours);
  EXPECT_EQ(addend, symbol_value(ours, "resolver"));
  EXPECT_EQ(irelative(theirs).second, symbol_value(theirs, "resolver"));
  EXPECT_EQ(mine.size(), 1u);

  const std::string stub_name = "00000000.plt_call32.fn";
  const words stub = words_at_address(ours, symbol_value(ours, stub_name), 4);
  EXPECT_EQ(stub, (words{0x3d600000 + ha32(slot), 0x816b0000 + lo32(slot), 0x7d6903a6,
                         0x4e800420}));
  EXPECT_EQ(masked(stub, {0, 1}),
            masked(words_at_address(theirs, symbol_value(theirs, stub_name), 4), {0, 1}));
}

// "__tls_get_addr" called from a shared output with the optimisation on
// (the calls go to "__tls_get_addr_opt"): its 48-byte stub starts with the
// 32-byte prefix that returns at once when the module word is 0, then the
// call stub of its slot.
TEST_F(PpcPltLink, TlsGetAddrStubWithPrefix) {
  LinkClient c(&obx_elf32_amigaos_vec, output_kind::shared);
  c.info().want_sysv_hash = 1;
  c.powerpc().emit_stub_symbols = true;
  c.add_input(path("tlspic.o"));
  c.add_input(path("tlslib.so"));
  link_client::layout t = table();
  t.sections.push_back({".tdata", std::nullopt, 0, {{"*", {".tdata"}}}});
  ASSERT_TRUE(c.link(t, path("tls.so"))) << testing::PrintToString(c.events());
  const std::string ours = path("tls.so");
  final_link_testing::expect_readelf_clean(ours);
  const std::vector<dyn_rel> rels = dynamic_relocations(ours);
  const uint64_t slot = jmp_slot_of(rels, "__tls_get_addr_opt");
  const std::vector<file_section> secs = sections_of(ours);
  const file_section* data = section_named(secs, ".data");
  ASSERT_NE(data, nullptr);
  const uint64_t d = slot - (data->address + 0x8000);
  ASSERT_LT(d + 0x8000, 0x10000u);
  const uint64_t stub = symbol_value(ours, "00008000.got2.plt_pic32.__tls_get_addr_opt");
  EXPECT_EQ(words_at_address(ours, stub, 12),
            (words{0x81630000, 0x81830004, 0x7c601b78, 0x2c0b0000, 0x7c6c1214, 0x4d820020,
                   0x7c030378, 0x60000000, 0x817e0000 + lo32(d), 0x7d6903a6, 0x4e800420,
                   0x60000000}));
  // One stub of 48 bytes before the branch table.
  EXPECT_EQ(symbol_value(ours, "__glink") - stub, 48u);
}

}  // namespace
