// The small-data, TOC, base-relative and VLE relocation classes.
//
// PpcSdataRelocs calls the classes directly: a yaml2obj input is linked by
// the client up to the layout (so the PowerPC table, the base symbols of
// the script and the pointer slots of the scan are real), and each case
// hands the class one relocation over a buffer of the section's size, then
// applies the howto as the driver would. PpcSdataLinks links whole
// executables through the driver and sets them beside ld.lld's link of a
// transliterated copy (plain ADDR types against script symbols) where lld
// has an equivalent. Expected words come from section addresses, lld and
// decoded instruction fields, never from the classes' own helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-relocate.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/link/final-link-test-support.h"
#include "obx/powerpc/ppc-link-test-support.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/target.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;

constexpr uint64_t text_size = 64;

// Every area the classes tell apart, and a .data big enough for the
// base-relative halves to carry.
// text: the 64 bytes of .text in hex, or empty for zeros; extra: more
// symbol rows.
std::string areas_yaml(const std::string& relocations, const std::string& text = "",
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
)" + (text.empty() ? std::string("    Size: 64\n") : "    Content: " + text + "\n") + R"(  - Name: .sdata
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 32
  - Name: .sdata2
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC ]
    AddressAlign: 4
    Size: 32
  - Name: .sdata.more
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 16
  - Name: .PPC.EMB.sdata0
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 16
  - Name: .ctors
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 8
  - Name: .cgot
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 16
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 0x18010
)" + (relocations.empty() ? std::string()
                          : "  - Name: .rela.text\n    Type: SHT_RELA\n    Info: .text\n"
                            "    Relocations:\n" +
                                relocations) +
         R"(Symbols:
  - Name: lsd
    Section: .sdata
    Value: 4
  - Name: _start
    Section: .text
    Binding: STB_GLOBAL
  - Name: in_text
    Section: .text
    Value: 0x20
    Binding: STB_GLOBAL
  - Name: in_sdata
    Section: .sdata
    Value: 0x10
    Binding: STB_GLOBAL
  - Name: in_sdata2
    Section: .sdata2
    Value: 8
    Binding: STB_GLOBAL
  - Name: in_more
    Section: .sdata.more
    Value: 4
    Binding: STB_GLOBAL
  - Name: in_sdata0
    Section: .PPC.EMB.sdata0
    Value: 8
    Binding: STB_GLOBAL
  - Name: in_ctors
    Section: .ctors
    Value: 4
    Binding: STB_GLOBAL
  - Name: in_cgot
    Section: .cgot
    Value: 12
    Binding: STB_GLOBAL
  - Name: far_data
    Section: .data
    Value: 0x18000
    Binding: STB_GLOBAL
  - Name: near_data
    Section: .data
    Value: 0x17ffc
    Binding: STB_GLOBAL
  - Name: undef
    Binding: STB_GLOBAL
)" + extra;
}

std::string reloc_row(uint64_t offset, const char* symbol, uint32_t type, int64_t addend = 0) {
  return "      - Offset: " + std::to_string(offset) + "\n        Symbol: " + symbol +
         "\n        Type: " + std::to_string(type) + "\n        Addend: " +
         std::to_string(addend) + "\n";
}

// The scan makes both base symbols and the pointer slots from these: two
// SDAI16 of in_sdata share one slot; lsd is local symbol 1.
std::string scanned_relocations() {
  return reloc_row(2, "in_sdata", R_PPC_EMB_SDAI16) + reloc_row(6, "in_sdata", R_PPC_EMB_SDAI16) +
         reloc_row(10, "in_sdata2", R_PPC_EMB_SDA2I16) + reloc_row(14, "lsd", R_PPC_EMB_SDAI16) +
         reloc_row(18, "in_sdata", R_PPC_SDAREL16) + reloc_row(20, "in_sdata2", R_PPC_EMB_SDA21);
}

struct area_layout_options {
  bool base_symbols = true;
  // The output section the input's .data goes to.
  std::string data_name = ".data";
};

link_client::layout areas_table(const area_layout_options& o = {}) {
  link_client::layout t;
  t.sections = {
      // r0-relative data must lie within reach of a signed immediate.
      {".PPC.EMB.sdata0", 0x1000, 0, {{"*", {".PPC.EMB.sdata0"}}}},
      {".text", 0x10000000, 0, {{"*", {".text"}}}},
      {".sdata", 0x10002000, 0, {{"*", {".sdata"}}}},
      {".sdata2", 0x10003000, 0, {{"*", {".sdata2"}}}},
      {".sdata.more", std::nullopt, 0, {{"*", {".sdata.more"}}}},
      {".ctors", std::nullopt, 0, {{"*", {".ctors"}}}},
      {".cgot", std::nullopt, 0, {{"*", {".cgot"}}}},
      {o.data_name, 0x10010000, 0, {{"*", {".data"}}}},
  };
  if (o.base_symbols) {
    using link_client::term;
    t.assignments = {
        {"_SDA_BASE_", {term::kind::addr, ".sdata", 0}, '+', {term::kind::number, "", 0x8000}},
        {"_SDA2_BASE_", {term::kind::addr, ".sdata2", 0}, '+', {term::kind::number, "", 0x8000}},
    };
  }
  return t;
}

bool event_contains(const std::vector<std::string>& events, const std::string& text) {
  return std::any_of(events.begin(), events.end(),
                     [&](const std::string& e) { return e.find(text) != std::string::npos; });
}

uint32_t get32(const std::vector<uint8_t>& b, uint64_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
void put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}
uint32_t get16(const std::vector<uint8_t>& b, uint64_t at) {
  return uint32_t{b[at]} << 8 | b[at + 1];
}

int64_t sign16(uint64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// The 20-bit immediate of an e_li, read back field by field.
int64_t li20_of(uint32_t insn) {
  const uint32_t v = ((insn >> 11) & 0xf) << 16 | ((insn >> 16) & 0x1f) << 11 | (insn & 0x7ff);
  return (v & 0x80000) != 0 ? int64_t{v} - 0x100000 : int64_t{v};
}

// The 16-bit value of a split-16 field: form A has its top 5 bits at 21,
// above rA, as the assembler's e_add2i. operand; form D at 16.
uint32_t split16_of(uint32_t insn, bool form_a) {
  const uint32_t top = (insn >> (form_a ? 21 : 16)) & 0x1f;
  return top << 11 | (insn & 0x7ff);
}

class PpcSdataRelocs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new obx_testing::scratch_dir("ppc-sdata-relocs");
    ppc_link_testing::yaml_object(*dir_, "areas", areas_yaml(scanned_relocations()));
    ppc_link_testing::yaml_object(*dir_, "plain", areas_yaml(""));
    elf32_amigaos::ppc_elf_howto_init();
    elf32_ppc::ppc_elf_howto_init();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A link of one fixture up to the layout.
  void prepare(const std::string& object, const area_layout_options& o = {},
               const obx_target* vec = &obx_elf32_amigaos_vec) {
    // One client at a time: each takes over the library's error handler.
    client_.reset();
    client_ = std::make_unique<LinkClient>(vec, output_kind::executable);
    client_->add_input(dir_->path(object + ".o"));
    table_ = areas_table(o);
    ASSERT_TRUE(client_->prepare(table_, dir_->path(object + ".out")))
        << testing::PrintToString(client_->events());
    input_ = client_->input(object + ".o");
    ASSERT_NE(input_, nullptr);
    text_ = obx_get_section_by_name(input_, ".text");
    ASSERT_NE(text_, nullptr);
    ASSERT_EQ(text_->size, text_size);
    htab_ = ppc_hash_table(&client_->info());
    ASSERT_NE(htab_, nullptr);
    amigaos_ = vec == &obx_elf32_amigaos_vec;
    buf_.assign(text_size, 0);
  }

  elf_link_hash_symbol* global(const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(client_->info().hash, name, false, false, true));
  }

  // The output address of a defined global.
  obx_vma address(const char* name) {
    elf_link_hash_symbol* h = global(name);
    EXPECT_NE(h, nullptr) << name;
    if (h == nullptr) return 0;
    const obx_section* s = h->root.def_section;
    return h->root.def_value + s->output_offset + s->output_section->vma;
  }

  obx_vma output_vma(const char* name) {
    obx_section* s = client_->output_section(name);
    EXPECT_NE(s, nullptr) << name;
    return s != nullptr ? s->vma : 0;
  }

  // The driver's record for a relocation against a global symbol.
  ppc_relocate_context context(uint32_t type, const char* symbol, uint64_t offset,
                               int64_t addend = 0) {
    rel_ = {.r_offset = offset, .r_info = uint64_t{1} << 8 | type,
            .r_addend = addend};
    const obx_howto* const* table =
        amigaos_ ? elf32_amigaos::ppc_elf_howto_table : elf32_ppc::ppc_elf_howto_table;
    ppc_relocate_context c{};
    c.output = client_->output();
    c.info = &client_->info();
    c.input = input_;
    c.section = text_;
    c.contents = buf_.data();
    c.contents_size = buf_.size();
    c.htab = htab_;
    c.howto_table = table;
    c.amigaos = amigaos_;
    c.d_offset = 2;
    c.rel = &rel_;
    c.relend = &rel_ + 1;
    c.type = type;
    c.howto = table[type];
    c.h = global(symbol);
    c.sym_name = symbol;
    if (c.h != nullptr && (c.h->root.kind == obx_link_hash_defined ||
                           c.h->root.kind == obx_link_hash_defweak)) {
      c.sym_sec = c.h->root.def_section;
      c.relocation = address(symbol);
    }
    c.addend = static_cast<obx_vma>(addend);
    c.ok = true;
    return c;
  }

  // The class, then what the driver does with "apply": the high-adjusted
  // carry of the negated-address type and the howto.
  ppc_reloc_step run(ppc_relocate_context& c) {
    const ppc_reloc_step step = ppc_relocate_small_data(&c);
    if (step == ppc_reloc_step::apply && !c.unresolved) {
      if (c.type == R_PPC_EMB_NADDR16_HA && c.sym_sec != nullptr) c.addend += 0x8000;
      const obx_reloc_result r = _obx_final_link_relocate(
          c.howto, c.input, c.section, c.contents, c.rel->r_offset, c.relocation, c.addend);
      EXPECT_EQ(r, obx_reloc_ok) << c.howto->name;
    }
    return step;
  }

  const std::vector<std::string>& events() const { return client_->events(); }

  static inline obx_testing::scratch_dir* dir_ = nullptr;
  std::unique_ptr<LinkClient> client_;
  link_client::layout table_;
  obx* input_ = nullptr;
  obx_section* text_ = nullptr;
  ppc_link_symbol_table* htab_ = nullptr;
  bool amigaos_ = true;
  std::vector<uint8_t> buf_;
  elf_internal_reloc rel_{};
};

// R_PPC_SDAREL16 and R_PPC_EMB_SDA2REL: the distance from the area's base
// in the 16-bit field; a target outside the area still gets it, with the
// warning. ".sdata.more" belongs to area 0 (a dot after the name).
TEST_F(PpcSdataRelocs, AreaRelativeValuesAndWrongSectionWarnings) {
  prepare("areas");
  const obx_vma sda = output_vma(".sdata") + 0x8000;
  const obx_vma sda2 = output_vma(".sdata2") + 0x8000;
  EXPECT_EQ(address("_SDA_BASE_"), sda);
  struct row {
    uint32_t type;
    const char* symbol;
    int64_t addend;
    obx_vma base;
    bool warns;
  };
  const row rows[] = {
      {R_PPC_SDAREL16, "in_sdata", 0, sda, false},
      {R_PPC_SDAREL16, "in_sdata", 6, sda, false},
      {R_PPC_SDAREL16, "in_more", 0, sda, false},
      {R_PPC_SDAREL16, "in_sdata2", 0, sda, true},
      {R_PPC_SDAREL16, "in_ctors", 0, sda, true},
      {R_PPC_EMB_SDA2REL, "in_sdata2", 0, sda2, false},
      {R_PPC_EMB_SDA2REL, "in_sdata", 0x1000, sda2, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.symbol) + " " + std::to_string(r.type));
    const size_t before = events().size();
    buf_.assign(text_size, 0);
    ppc_relocate_context c = context(r.type, r.symbol, 6, r.addend);
    const std::string osec = c.sym_sec->output_section->name;
    EXPECT_EQ(run(c), ppc_reloc_step::apply);
    EXPECT_TRUE(c.ok);
    EXPECT_FALSE(c.unresolved);
    const int64_t want = static_cast<int64_t>(address(r.symbol) + r.addend - r.base);
    EXPECT_EQ(sign16(get16(buf_, 6)), want);
    if (!r.warns) {
      EXPECT_EQ(events().size(), before) << testing::PrintToString(events());
    } else {
      ASSERT_EQ(events().size(), before + 1);
      EXPECT_EQ(events().back(), std::string("einfo: link-client: ") + input_->filename +
                                     ": the target (" + r.symbol + ") of a " + c.howto->name +
                                     " relocation is in the wrong output section (" + osec + ")");
    }
  }
}

// The SDA21 family picks the register from where the target landed; a
// load with RA 0 against .sdata2 gets RA 2 and its distance from
// _SDA2_BASE_. The embedded area has no base: r0 reads as zero.
TEST_F(PpcSdataRelocs, Sda21RewritesTheBaseRegister) {
  prepare("areas");
  const obx_vma sda = output_vma(".sdata") + 0x8000;
  const obx_vma sda2 = output_vma(".sdata2") + 0x8000;
  struct row {
    uint32_t type;
    const char* symbol;
    uint32_t insn;
    uint32_t ra;
    obx_vma base;
    // The 16-bit field is written (the SDA21_LO howto writes nothing).
    bool field;
  };
  const row rows[] = {
      {R_PPC_EMB_SDA21, "in_sdata2", 0x80600000, 2, sda2, true},   // lwz 3,0(0)
      {R_PPC_EMB_SDA21, "in_sdata", 0x80650000, 13, sda, true},    // lwz 3,0(5)
      {R_PPC_EMB_SDA21, "in_more", 0x38800000, 13, sda, true},     // li 4,0
      {R_PPC_EMB_SDA21, "in_sdata0", 0x806d0000, 0, 0, true},      // lwz 3,0(13)
      {R_PPC_VLE_SDA21, "in_sdata", 0x1c600000, 13, sda, true},    // e_add16i 3,0,0
      {R_PPC_VLE_SDA21_LO, "in_sdata2", 0x1c60abcd, 2, sda2, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.symbol) + " " + std::to_string(r.type));
    buf_.assign(text_size, 0xee);
    put32(buf_, 8, r.insn);
    ppc_relocate_context c = context(r.type, r.symbol, 8);
    EXPECT_EQ(run(c), ppc_reloc_step::apply);
    EXPECT_TRUE(c.ok);
    EXPECT_FALSE(c.unresolved);
    const uint32_t insn = get32(buf_, 8);
    EXPECT_EQ(insn & 0xffe00000, r.insn & 0xffe00000);
    EXPECT_EQ((insn >> 16) & 0x1f, r.ra);
    if (r.field)
      EXPECT_EQ(sign16(insn), static_cast<int64_t>(address(r.symbol) - r.base));
    else
      EXPECT_EQ(insn & 0xffff, r.insn & 0xffff);
    // Nothing around the instruction moved.
    EXPECT_EQ(get32(buf_, 4), 0xeeeeeeeeu);
    EXPECT_EQ(get32(buf_, 12), 0xeeeeeeeeu);
  }

  // R_PPC_EMB_RELSDA has the same bases but no RA field of its own.
  buf_.assign(text_size, 0);
  put32(buf_, 8, 0x80600000);
  ppc_relocate_context c = context(R_PPC_EMB_RELSDA, "in_sdata2", 10, 2);
  EXPECT_EQ(run(c), ppc_reloc_step::apply);
  EXPECT_EQ(get32(buf_, 8) >> 16, 0x8060u);
  EXPECT_EQ(sign16(get16(buf_, 10)), static_cast<int64_t>(address("in_sdata2") + 2 - sda2));
}

// With register 0 the VLE SDA21 types become e_li rD,address: the address
// plus the addend as a signed 20-bit immediate, rD kept.
TEST_F(PpcSdataRelocs, VleSda21WithRegisterZeroWritesAnE_li) {
  prepare("areas");
  for (const uint32_t type : {R_PPC_VLE_SDA21, R_PPC_VLE_SDA21_LO}) {
    for (const int64_t addend : {int64_t{0}, int64_t{0x7e000}, int64_t{-0x1010}}) {
      SCOPED_TRACE(std::to_string(type) + " " + std::to_string(addend));
      buf_.assign(text_size, 0);
      put32(buf_, 12, 0x1ca00000);  // e_add16i 5,0,0
      ppc_relocate_context c = context(type, "in_sdata0", 12, addend);
      EXPECT_EQ(run(c), ppc_reloc_step::next);
      EXPECT_TRUE(c.ok);
      const uint32_t insn = get32(buf_, 12);
      EXPECT_EQ(insn >> 26, 0x1cu);             // e_li
      EXPECT_EQ((insn >> 21) & 0x1f, 5u);       // rD
      EXPECT_EQ((insn >> 15) & 1, 0u);
      EXPECT_EQ(li20_of(insn), static_cast<int64_t>(address("in_sdata0")) + addend);
    }
  }
  EXPECT_EQ(address("in_sdata0"), 0x1008u);
  buf_.assign(text_size, 0);
  put32(buf_, 12, 0x1ca00000);
  ppc_relocate_context c = context(R_PPC_VLE_SDA21, "in_sdata0", 12);
  run(c);
  EXPECT_EQ(get32(buf_, 12), 0x70a20008u);

  // Beyond the immediate's reach: an overflow, and nothing written.
  buf_.assign(text_size, 0);
  put32(buf_, 12, 0x1ca00000);
  c = context(R_PPC_VLE_SDA21, "in_sdata0", 12, 0x7f000);
  EXPECT_EQ(run(c), ppc_reloc_step::next);
  EXPECT_EQ(get32(buf_, 12), 0x1ca00000u);
  EXPECT_EQ(events().back(), "reloc_overflow: in_sdata0 R_PPC_VLE_SDA21 0x7f000");
}

// A target outside every small-data area is an error for the SDA21 family
// and the VLE small-data types (the library's bad-value code), and
// nothing is written; R_PPC_SDAREL16 against the same symbol only warns.
TEST_F(PpcSdataRelocs, Sda21AndVleSdarelOutsideTheAreasAreErrors) {
  prepare("areas");
  struct row {
    uint32_t type;
    const char* symbol;
    const char* event;
  };
  const std::string file = input_->filename;
  const row rows[] = {
      {R_PPC_EMB_SDA21, "in_ctors", "einfo: link-client: "},
      {R_PPC_EMB_RELSDA, "in_text", "einfo: link-client: "},
      {R_PPC_VLE_SDA21, "in_ctors", "einfo: link-client: "},
      {R_PPC_VLE_SDA21_LO, "far_data", "einfo: link-client: "},
      {R_PPC_VLE_SDAREL_LO16A, "far_data", "error_handler: "},
      {R_PPC_VLE_SDAREL_HA16D, "in_sdata0", "error_handler: "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.symbol) + " " + std::to_string(r.type));
    buf_.assign(text_size, 0x5a);
    obx_set_error(obx_error_no_error);
    ppc_relocate_context c = context(r.type, r.symbol, 16);
    const std::string osec = c.sym_sec->output_section->name;
    const size_t before = events().size();
    EXPECT_EQ(run(c), ppc_reloc_step::next);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_EQ(buf_, std::vector<uint8_t>(text_size, 0x5a));
    ASSERT_EQ(events().size(), before + 1);
    EXPECT_EQ(events().back(), std::string(r.event) + file + ": the target (" + r.symbol +
                                   ") of a " + c.howto->name +
                                   " relocation is in the wrong output section (" + osec + ")");
  }

  buf_.assign(text_size, 0);
  ppc_relocate_context c = context(R_PPC_SDAREL16, "in_ctors", 18);
  EXPECT_EQ(run(c), ppc_reloc_step::apply);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(sign16(get16(buf_, 18)),
            static_cast<int64_t>(address("in_ctors") - address("_SDA_BASE_")));
  EXPECT_TRUE(event_contains(events(), "(in_ctors) of a R_PPC_SDAREL16 relocation"));
}

// Two R_PPC_EMB_SDAI16 of one symbol and addend share a slot, written once
// with the symbol's address; the field is the slot's distance from the
// area's base. SDA2I16 uses area 1's slots, a local symbol its input's.
TEST_F(PpcSdataRelocs, PointerSlotsAreSharedAndWrittenOnce) {
  prepare("areas");
  small_data_area& a0 = htab_->sdata[0];
  small_data_area& a1 = htab_->sdata[1];
  ASSERT_NE(a0.section, nullptr);
  ASSERT_NE(a1.section, nullptr);
  ASSERT_NE(a0.section->contents, nullptr);
  ASSERT_EQ(a0.section->size, 8u);
  ASSERT_EQ(a1.section->size, 4u);
  auto slot_address = [](const small_data_area& a, uint64_t offset) {
    return a.section->output_section->vma + a.section->output_offset + offset;
  };
  const obx_vma sda = address("_SDA_BASE_");
  const obx_vma sda2 = address("_SDA2_BASE_");
  const small_data_pointer_slot* gslot = ppc_symbol(global("in_sdata"))->small_data_pointers;
  ASSERT_NE(gslot, nullptr);
  EXPECT_EQ(gslot->next, nullptr);
  const uint64_t goff = gslot->offset;

  ppc_relocate_context c = context(R_PPC_EMB_SDAI16, "in_sdata", 2);
  EXPECT_EQ(run(c), ppc_reloc_step::apply);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(sign16(get16(buf_, 2)), static_cast<int64_t>(slot_address(a0, goff) - sda));
  EXPECT_EQ(gslot->offset, goff | 1);
  std::vector<uint8_t> slots(a0.section->contents, a0.section->contents + 8);
  EXPECT_EQ(get32(slots, goff), address("in_sdata"));

  // The second relocation finds the same slot and leaves its word alone.
  c = context(R_PPC_EMB_SDAI16, "in_sdata", 6);
  c.relocation += 0x100;
  EXPECT_EQ(run(c), ppc_reloc_step::apply);
  EXPECT_EQ(sign16(get16(buf_, 6)), static_cast<int64_t>(slot_address(a0, goff) - sda));
  slots.assign(a0.section->contents, a0.section->contents + 8);
  EXPECT_EQ(get32(slots, goff), address("in_sdata"));

  c = context(R_PPC_EMB_SDA2I16, "in_sdata2", 10);
  EXPECT_EQ(run(c), ppc_reloc_step::apply);
  EXPECT_EQ(sign16(get16(buf_, 10)), static_cast<int64_t>(slot_address(a1, 0) - sda2));
  std::vector<uint8_t> slots1(a1.section->contents, a1.section->contents + 4);
  EXPECT_EQ(get32(slots1, 0), address("in_sdata2"));

  // The local symbol lsd (index 1) has its slot in the input's list.
  c = context(R_PPC_EMB_SDAI16, "lsd", 14);
  c.h = nullptr;
  c.symbol_index = 1;
  c.sym_sec = obx_get_section_by_name(input_, ".sdata");
  c.relocation = c.sym_sec->output_section->vma + c.sym_sec->output_offset + 4;
  const obx_vma lsd = c.relocation;
  const uint64_t loff = goff == 0 ? 4 : 0;
  EXPECT_EQ(run(c), ppc_reloc_step::apply);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(sign16(get16(buf_, 14)), static_cast<int64_t>(slot_address(a0, loff) - sda));
  slots.assign(a0.section->contents, a0.section->contents + 8);
  EXPECT_EQ(get32(slots, loff), lsd);
  EXPECT_EQ(get32(slots, goff), address("in_sdata"));
}

// A pointer relocation the scan never saw has no slot (another addend),
// or no pointer section at all: reported, nothing written, the hook fails.
TEST_F(PpcSdataRelocs, PointerRelocationWithoutSlotIsReported) {
  prepare("areas");
  std::vector<uint8_t> slots(htab_->sdata[0].section->contents,
                             htab_->sdata[0].section->contents + 8);
  ppc_relocate_context c = context(R_PPC_EMB_SDAI16, "in_sdata", 2, 8);
  EXPECT_EQ(run(c), ppc_reloc_step::next);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(buf_, std::vector<uint8_t>(text_size, 0));
  EXPECT_EQ(std::vector<uint8_t>(htab_->sdata[0].section->contents,
                                 htab_->sdata[0].section->contents + 8),
            slots);

  prepare("plain");
  EXPECT_EQ(htab_->sdata[0].section, nullptr);
  c = context(R_PPC_EMB_SDAI16, "in_sdata", 2);
  EXPECT_EQ(run(c), ppc_reloc_step::next);
  EXPECT_FALSE(c.ok);
  c = context(R_PPC_EMB_SDA2I16, "in_sdata2", 2);
  EXPECT_EQ(run(c), ppc_reloc_step::next);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(buf_, std::vector<uint8_t>(text_size, 0));
}

// Without the script's base symbols, or for a symbol without a section,
// the area types are unresolvable (the driver reports them).
TEST_F(PpcSdataRelocs, MissingBasesAndSectionsAreUnresolved) {
  prepare("areas", {.base_symbols = false});
  for (const auto& [type, symbol] : std::vector<std::pair<uint32_t, const char*>>{
           {R_PPC_SDAREL16, "in_sdata"},
           {R_PPC_EMB_SDA2REL, "in_sdata2"},
           {R_PPC_EMB_SDA21, "in_sdata"},
           {R_PPC_EMB_SDAI16, "in_sdata"},
           {R_PPC_VLE_SDAREL_LO16D, "in_sdata2"},
       }) {
    SCOPED_TRACE(type);
    ppc_relocate_context c = context(type, symbol, 8);
    EXPECT_EQ(ppc_relocate_small_data(&c), ppc_reloc_step::apply);
    EXPECT_TRUE(c.unresolved);
    EXPECT_TRUE(c.ok);
  }
  prepare("areas");
  buf_.assign(text_size, 0);
  for (const uint32_t type : {R_PPC_SDAREL16, R_PPC_EMB_SDA2REL, R_PPC_EMB_SDA21,
                              R_PPC_VLE_SDAREL_HI16A, R_PPC_TOC16}) {
    SCOPED_TRACE(type);
    ppc_relocate_context c = context(type, "undef", 8);
    ASSERT_EQ(c.sym_sec, nullptr);
    EXPECT_EQ(ppc_relocate_small_data(&c), ppc_reloc_step::apply);
    EXPECT_TRUE(c.unresolved);
  }
  EXPECT_EQ(buf_, std::vector<uint8_t>(text_size, 0));
}

// Negated addresses: the applied value is addend - symbol.
TEST_F(PpcSdataRelocs, NegatedAddresses) {
  prepare("areas");
  const obx_vma s = address("far_data");
  ppc_relocate_context c = context(R_PPC_EMB_NADDR32, "far_data", 0, 0x40);
  EXPECT_EQ(run(c), ppc_reloc_step::apply);
  EXPECT_EQ(get32(buf_, 0), static_cast<uint32_t>(0x40 - s));
  c = context(R_PPC_EMB_ADDR16_LO, "far_data", 6, 0x40);
  run(c);
  EXPECT_EQ(get16(buf_, 6), (0x40 - s) & 0xffff);
  c = context(R_PPC_EMB_NADDR16_HI, "far_data", 10);
  run(c);
  EXPECT_EQ(get16(buf_, 10), ((0 - s) >> 16) & 0xffff);
  c = context(R_PPC_EMB_NADDR16_HA, "far_data", 14);
  run(c);
  const uint64_t v = 0 - s;
  EXPECT_EQ(get16(buf_, 14), ((v + 0x8000) >> 16) & 0xffff);
}

// R_PPC_TOC16 counts from the GOT's base (its address + 0x8000); a symbol
// in any other section has no TOC and is reported.
TEST_F(PpcSdataRelocs, Toc16NeedsAGotSection) {
  prepare("areas");
  ppc_relocate_context c = context(R_PPC_TOC16, "in_cgot", 2);
  EXPECT_EQ(run(c), ppc_reloc_step::apply);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(sign16(get16(buf_, 2)), 12 - 0x8000);
  buf_.assign(text_size, 0);
  c = context(R_PPC_TOC16, "in_sdata", 2);
  EXPECT_EQ(run(c), ppc_reloc_step::next);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(buf_, std::vector<uint8_t>(text_size, 0));
}

// The base-relative halves count from the output's .data: .data+0x18000
// gives addis 2 / addi -32768, .data+0x17ffc a high-adjusted half of 1.
TEST_F(PpcSdataRelocs, BaseRelativeValues) {
  prepare("plain");
  const obx_vma data = output_vma(".data");
  ASSERT_EQ(address("far_data"), data + 0x18000);
  struct row {
    uint32_t type;
    const char* symbol;
    uint64_t offset;
    uint32_t want;
    int bytes;
  };
  const row rows[] = {
      {R_PPC_AMIGAOS_BREL_HA, "far_data", 2, 2, 2},
      {R_PPC_AMIGAOS_BREL_LO, "far_data", 6, 0x8000, 2},
      {R_PPC_AMIGAOS_BREL_HI, "far_data", 10, 1, 2},
      {R_PPC_AMIGAOS_BREL_HA, "near_data", 14, 1, 2},
      {R_PPC_AMIGAOS_BREL_LO, "near_data", 18, 0x7ffc, 2},
      {R_PPC_AMIGAOS_BREL, "far_data", 20, 0x18000, 4},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.symbol) + " " + std::to_string(r.type));
    ppc_relocate_context c = context(r.type, r.symbol, r.offset);
    EXPECT_EQ(run(c), ppc_reloc_step::apply);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(r.bytes == 2 ? get16(buf_, r.offset) : get32(buf_, r.offset), r.want);
  }
  EXPECT_TRUE(events().empty()) << testing::PrintToString(events());
}

// Outside .data, .bss, the exact small-data names and .ctors/.dtors the
// base-relative types warn (naming the input file) and still apply.
TEST_F(PpcSdataRelocs, BaseRelativeWrongSectionWarnings) {
  prepare("plain");
  const obx_vma data = output_vma(".data");
  struct row {
    const char* symbol;
    bool warns;
  };
  for (const row& r : {row{"in_text", true}, row{"in_more", true}, row{"in_sdata2", true},
                       row{"in_ctors", false}, row{"in_sdata", false}, row{"near_data", false}}) {
    SCOPED_TRACE(r.symbol);
    buf_.assign(text_size, 0);
    const size_t before = events().size();
    ppc_relocate_context c = context(R_PPC_AMIGAOS_BREL_LO, r.symbol, 2);
    const std::string osec = c.sym_sec->output_section->name;
    EXPECT_EQ(run(c), ppc_reloc_step::apply);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(get16(buf_, 2), (address(r.symbol) - data) & 0xffff);
    if (!r.warns) {
      EXPECT_EQ(events().size(), before);
      continue;
    }
    ASSERT_EQ(events().size(), before + 1);
    EXPECT_EQ(events().back(), std::string("error_handler: ") + input_->filename +
                                   ": The target (" + r.symbol +
                                   ") of a R_PPC_AMIGAOS_BREL_LO relocation is in the wrong "
                                   "output section (" +
                                   osec + ")");
  }
}

// An output without .data gives the base-relative types no base: they are
// unresolvable. The generic back end does not know them at all.
TEST_F(PpcSdataRelocs, BaseRelativeWithoutDataOrOnTheGenericBackEnd) {
  prepare("plain", {.data_name = ".mydata"});
  for (const uint32_t type : {R_PPC_AMIGAOS_BREL, R_PPC_AMIGAOS_BREL_HA}) {
    ppc_relocate_context c = context(type, "far_data", 0);
    EXPECT_EQ(ppc_relocate_small_data(&c), ppc_reloc_step::apply);
    EXPECT_TRUE(c.unresolved);
    EXPECT_TRUE(c.data_section_looked_up);
    EXPECT_EQ(c.data_section, nullptr);
  }

  prepare("plain", {}, &obx_elf32_powerpc_vec);
  ppc_relocate_context c = context(R_PPC_AMIGAOS_BREL_LO, "far_data", 2);
  EXPECT_EQ(ppc_relocate_small_data(&c), ppc_reloc_step::next);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(events().back(), std::string("einfo: link-client: ") + input_->filename +
                                 ": unknown relocation type 211 for symbol far_data");
  EXPECT_EQ(buf_, std::vector<uint8_t>(text_size, 0));
}

// The VLE split-16 types: the low, high or high-adjusted half, its top 5
// bits at bit 20 (A) or 16 (D), the low 11 in place, the other bits kept.
TEST_F(PpcSdataRelocs, VleSplit16Halves) {
  prepare("areas");
  const obx_vma s = address("far_data");
  struct row {
    uint32_t type;
    bool form_a;
    int half;  // 0 low, 1 high, 2 high-adjusted
  };
  const row rows[] = {
      {R_PPC_VLE_LO16A, true, 0}, {R_PPC_VLE_LO16D, false, 0}, {R_PPC_VLE_HI16A, true, 1},
      {R_PPC_VLE_HI16D, false, 1}, {R_PPC_VLE_HA16A, true, 2}, {R_PPC_VLE_HA16D, false, 2},
  };
  for (const int64_t addend : {int64_t{0}, int64_t{0x7abc}}) {
    const uint64_t v = s + addend;
    for (const row& r : rows) {
      SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(addend));
      // The opcode and register bits around an empty field stay.
      const uint32_t base = r.form_a ? 0x700b8800 : 0x7060e000;
      buf_.assign(text_size, 0);
      put32(buf_, 4, base);
      ppc_relocate_context c = context(r.type, "far_data", 4, addend);
      EXPECT_EQ(run(c), ppc_reloc_step::next);
      EXPECT_TRUE(c.ok);
      const uint32_t insn = get32(buf_, 4);
      const uint64_t want = r.half == 0   ? v & 0xffff
                            : r.half == 1 ? (v >> 16) & 0xffff
                                          : ((v + 0x8000) >> 16) & 0xffff;
      EXPECT_EQ(split16_of(insn, r.form_a), want);
      // Form A's rA (11 here) is bits 16-20; its field lies above them.
      const uint32_t field = r.form_a ? 0x03e007ff : 0x001f07ff;
      EXPECT_EQ(insn & ~field, base);
    }
  }
  // One word spelled out: e_lis 3,ha(0x10028000) in form D.
  buf_.assign(text_size, 0);
  put32(buf_, 4, 0x7060e000);
  ppc_relocate_context c = context(R_PPC_VLE_HA16D, "far_data", 4);
  ASSERT_EQ(s, 0x10028000u);
  run(c);
  EXPECT_EQ(get32(buf_, 4), 0x7062e003u);
}

// The VLE small-data halves are the distance from the chosen area's base.
TEST_F(PpcSdataRelocs, VleSdarelHalves) {
  prepare("areas");
  const obx_vma sda = address("_SDA_BASE_");
  const obx_vma sda2 = address("_SDA2_BASE_");
  struct row {
    uint32_t type;
    const char* symbol;
    obx_vma base;
    bool form_a;
    int half;
  };
  const row rows[] = {
      {R_PPC_VLE_SDAREL_LO16A, "in_sdata", sda, true, 0},
      {R_PPC_VLE_SDAREL_LO16D, "in_more", sda, false, 0},
      {R_PPC_VLE_SDAREL_HI16A, "in_sdata2", sda2, true, 1},
      {R_PPC_VLE_SDAREL_HI16D, "in_sdata", sda, false, 1},
      {R_PPC_VLE_SDAREL_HA16A, "in_sdata2", sda2, true, 2},
      {R_PPC_VLE_SDAREL_HA16D, "in_sdata", sda, false, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.type));
    buf_.assign(text_size, 0);
    ppc_relocate_context c = context(r.type, r.symbol, 24, 4);
    EXPECT_EQ(run(c), ppc_reloc_step::next);
    EXPECT_TRUE(c.ok);
    const uint64_t v = address(r.symbol) + 4 - r.base;
    const uint64_t want = r.half == 0   ? v & 0xffff
                          : r.half == 1 ? (v >> 16) & 0xffff
                                        : ((v + 0x8000) >> 16) & 0xffff;
    EXPECT_EQ(split16_of(get32(buf_, 24), r.form_a), want);
  }
  // in_sdata lies below _SDA_BASE_: the halves of a negative distance.
  EXPECT_LT(address("in_sdata"), sda);
}

// Instructions that do not lie inside the contents (offsets at the end,
// past it, and near the top of the address range) are reported as out of
// range and nothing is read or written.
TEST_F(PpcSdataRelocs, InstructionsOutsideTheContentsAreNotTouched) {
  prepare("areas");
  struct row {
    uint32_t type;
    const char* symbol;
  };
  const row rows[] = {
      {R_PPC_EMB_SDA21, "in_sdata"},        {R_PPC_VLE_SDA21, "in_sdata2"},
      {R_PPC_VLE_SDA21_LO, "in_sdata0"},    {R_PPC_VLE_SDA21, "in_sdata0"},
      {R_PPC_VLE_LO16A, "far_data"},        {R_PPC_VLE_HA16D, "far_data"},
      {R_PPC_VLE_SDAREL_HI16D, "in_sdata"},
  };
  for (const row& r : rows) {
    for (const uint64_t offset : {text_size - 2, text_size - 3, text_size, text_size + 4,
                                  ~uint64_t{0} - 1}) {
      SCOPED_TRACE(std::to_string(r.type) + " at " + std::to_string(offset));
      buf_.assign(text_size, 0x77);
      ppc_relocate_context c = context(r.type, r.symbol, offset);
      EXPECT_EQ(ppc_relocate_small_data(&c), ppc_reloc_step::next);
      EXPECT_FALSE(c.ok);
      EXPECT_EQ(buf_, std::vector<uint8_t>(text_size, 0x77));
    }
    // The last whole instruction is still inside.
    buf_.assign(text_size, 0);
    ppc_relocate_context c = context(r.type, r.symbol, text_size - 4);
    EXPECT_NE(ppc_relocate_small_data(&c), ppc_reloc_step::stop);
    EXPECT_TRUE(c.ok);
  }

  // The split-16 helper itself.
  buf_.assign(text_size, 0);
  ppc_relocate_context c = context(R_PPC_VLE_LO16A, "far_data", 0);
  EXPECT_FALSE(ppc_elf_vle_split16(&c, text_size - 3, 0xffff, vle_split16_form::a));
  EXPECT_FALSE(ppc_elf_vle_split16(&c, ~uint64_t{0} - 2, 0xffff, vle_split16_form::d));
  EXPECT_EQ(buf_, std::vector<uint8_t>(text_size, 0));
  EXPECT_TRUE(ppc_elf_vle_split16(&c, text_size - 4, 0xffff, vle_split16_form::a));
  EXPECT_EQ(get32(buf_, text_size - 4), 0x03e007ffu);
  EXPECT_TRUE(ppc_elf_vle_split16(&c, 0, 0xffff, vle_split16_form::d));
  EXPECT_EQ(get32(buf_, 0), 0x001f07ffu);
}

// End to end: the same classes through the driver in whole links by the
// client, set beside ld.lld's link of a transliterated copy where lld has
// an equivalent (lld refuses the embedded, VLE and base-relative types),
// and checked against the section addresses of llvm-nm otherwise.
struct spec_reloc {
  uint64_t offset;
  const char* symbol;
  uint32_t type;
  int64_t addend = 0;
};

std::string rows_of(const std::vector<spec_reloc>& relocs) {
  std::string r;
  for (const spec_reloc& x : relocs) r += reloc_row(x.offset, x.symbol, x.type, x.addend);
  return r;
}

std::string text_hex(const std::vector<uint32_t>& words) {
  std::string out;
  char buf[16];
  for (size_t k = 0; k < text_size / 4; ++k) {
    std::snprintf(buf, sizeof buf, "%08x", k < words.size() ? words[k] : 0u);
    out += buf;
  }
  return out;
}

// The info low byte of every relocation of .rela.text, by offset, as
// llvm-readelf shows it (it names few of these types).
std::vector<std::pair<uint64_t, uint32_t>> fixture_types(const std::string& object) {
  const auto r = link_client::run_tool(obx_testing::llvm_tool("llvm-readelf") + " -r -W " + object);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<uint64_t, uint32_t>> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string offset, info;
    if (!(words >> offset >> info) || offset.size() != 8 || info.size() != 8) continue;
    if (offset.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    out.emplace_back(std::stoull(offset, nullptr, 16), std::stoul(info, nullptr, 16) & 0xff);
  }
  return out;
}

void expect_fixture_types(const std::string& object, const std::vector<spec_reloc>& relocs) {
  std::vector<std::pair<uint64_t, uint32_t>> want;
  for (const spec_reloc& x : relocs) want.emplace_back(x.offset, x.type);
  EXPECT_EQ(fixture_types(object), want);
}

uint32_t word_at(const std::string& bytes, uint64_t at) {
  if (at + 4 > bytes.size()) {
    ADD_FAILURE() << "no word at " << at;
    return 0;
  }
  return uint32_t{static_cast<uint8_t>(bytes[at])} << 24 |
         uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16 |
         uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

std::string hex_of(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (const char ch : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<uint8_t>(ch));
    out += buf;
  }
  return out;
}

class PpcSdataLinks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new obx_testing::scratch_dir("ppc-sdata-links"); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The fixture and, when a type map is given, its transliterated copy
  // (name-lld.o): each type mapped, each symbol renamed with the suffix
  // and left undefined for the script to define.
  static std::string fixture(const std::string& name, const std::vector<uint32_t>& words,
                             const std::vector<spec_reloc>& relocs) {
    ppc_link_testing::yaml_object(*dir_, name, areas_yaml(rows_of(relocs), text_hex(words)));
    return dir_->path(name + ".o");
  }
  static std::string copy(const std::string& name, const std::vector<uint32_t>& words,
                          std::vector<spec_reloc> relocs, uint32_t (*map)(uint32_t),
                          const char* suffix, std::vector<std::string>* renamed) {
    std::vector<std::string> names;
    for (spec_reloc& x : relocs) {
      const std::string n = std::string(x.symbol) + suffix;
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
      x.type = map(x.type);
    }
    std::vector<std::string> storage;
    storage.reserve(relocs.size());
    for (spec_reloc& x : relocs) {
      storage.push_back(std::string(x.symbol) + suffix);
      x.symbol = storage.back().c_str();
    }
    std::string extra;
    for (const std::string& n : names) extra += "  - Name: " + n + "\n    Binding: STB_GLOBAL\n";
    ppc_link_testing::yaml_object(*dir_, name + "-lld",
                                  areas_yaml(rows_of(relocs), text_hex(words), extra));
    *renamed = names;
    return dir_->path(name + "-lld.o");
  }

  // Our link of the fixture; the client stays for its events.
  bool link_ours(const std::string& object, const link_client::layout& table,
                 const std::string& out) {
    client_.reset();
    client_ = std::make_unique<LinkClient>(&obx_elf32_amigaos_vec, output_kind::executable);
    client_->add_input(object);
    return client_->link(table, dir_->path(out));
  }

  std::string lld_link(const link_client::layout& table, const std::string& extra_script,
                       const std::string& object, const std::string& out) {
    const std::string script =
        dir_->file(out + ".ld", client_->lld_script(table) + "\n" + extra_script);
    return final_link_testing::lld_link_inputs(*dir_, script, {object}, out);
  }

  std::string text_of(const std::string& file, const std::string& tag,
                      const std::string& name = ".text") {
    return final_link_testing::dump_section(*dir_, file, name, tag);
  }

  std::vector<std::string> events() const { return client_->events(); }

  static inline obx_testing::scratch_dir* dir_ = nullptr;
  std::unique_ptr<LinkClient> client_;
};

uint32_t brel_to_addr(uint32_t type) {
  switch (type) {
    case R_PPC_AMIGAOS_BREL:
      return R_PPC_ADDR32;
    case R_PPC_AMIGAOS_BREL_LO:
      return R_PPC_ADDR16_LO;
    case R_PPC_AMIGAOS_BREL_HI:
      return R_PPC_ADDR16_HI;
    default:
      return R_PPC_ADDR16_HA;
  }
}

const std::vector<uint32_t> brel_words = {
    0x3c6d0000,  // addis 3,13,0
    0x38630000,  // addi 3,3,0
    0x3c6d0000, 0x38630000,
    0x3c800000,  // lis 4,0
    0x00000000,  // .long 0
    0x38a00000,  // li 5,0
    0x38a00000, 0x38a00000, 0x3cad0000, 0x00000000,
};
const std::vector<spec_reloc> brel_relocs = {
    {2, "far_data", R_PPC_AMIGAOS_BREL_HA},  {6, "far_data", R_PPC_AMIGAOS_BREL_LO},
    {10, "near_data", R_PPC_AMIGAOS_BREL_HA}, {14, "near_data", R_PPC_AMIGAOS_BREL_LO},
    {18, "far_data", R_PPC_AMIGAOS_BREL_HI},  {20, "far_data", R_PPC_AMIGAOS_BREL, 8},
    {26, "in_text", R_PPC_AMIGAOS_BREL_LO},   {30, "in_ctors", R_PPC_AMIGAOS_BREL_LO},
    {34, "in_more", R_PPC_AMIGAOS_BREL_LO},   {38, "in_sdata", R_PPC_AMIGAOS_BREL_HA},
    {40, "in_sdata2", R_PPC_AMIGAOS_BREL, -4},
};

// Base-relative words equal lld's ADDR words against S_brel = S - ADDR(.data):
// .data+0x18000 gives addis 3,13,2 / addi 3,3,-32768, .data+0x17ffc a
// high-adjusted half of 1. Targets in .text, .sdata.more and .sdata2 warn
// (naming the input) and are written all the same; .ctors and .sdata do
// not warn.
TEST_F(PpcSdataLinks, BaseRelativeWordsEqualLldsTransliteratedCopy) {
  const std::string ours_in = fixture("brel", brel_words, brel_relocs);
  expect_fixture_types(ours_in, brel_relocs);
  std::vector<std::string> renamed;
  const std::string lld_in = copy("brel", brel_words, brel_relocs, brel_to_addr, "_brel", &renamed);

  const link_client::layout table = areas_table();
  ASSERT_TRUE(link_ours(ours_in, table, "brel.out")) << testing::PrintToString(events());
  std::string defs;
  for (const std::string& n : renamed)
    defs += n + " = " + n.substr(0, n.size() - 5) + " - ADDR(.data);\n";
  const std::string theirs = lld_link(table, defs, lld_in, "brel-lld.out");
  const std::string ours = dir_->path("brel.out");

  const std::string mine = text_of(ours, "ours");
  EXPECT_EQ(hex_of(mine), hex_of(text_of(theirs, "theirs")));
  EXPECT_EQ(word_at(mine, 0), 0x3c6d0002u);
  EXPECT_EQ(word_at(mine, 4), 0x38638000u);
  EXPECT_EQ(word_at(mine, 8), 0x3c6d0001u);
  EXPECT_EQ(word_at(mine, 20), 0x18008u);
  final_link_testing::expect_readelf_clean(ours);

  const std::string file = client_->input("brel.o")->filename;
  std::vector<std::string> warnings;
  for (const std::string& e : events())
    if (e.find("wrong output section") != std::string::npos) warnings.push_back(e);
  const auto line = [&](const char* symbol, const char* howto, const char* section) {
    return "error_handler: " + file + ": The target (" + symbol + ") of a " + howto +
           " relocation is in the wrong output section (" + section + ")";
  };
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          line("in_text", "R_PPC_AMIGAOS_BREL_LO", ".text"),
                          line("in_more", "R_PPC_AMIGAOS_BREL_LO", ".sdata.more"),
                          line("in_sdata2", "R_PPC_AMIGAOS_BREL", ".sdata2"),
                      }));
}

// An output without .data: the base-relative relocations are unresolvable
// and the link fails.
TEST_F(PpcSdataLinks, BaseRelativeWithoutDataIsUnresolvable) {
  const std::string in = fixture("brel-nodata", brel_words, brel_relocs);
  EXPECT_FALSE(link_ours(in, areas_table({.data_name = ".mydata"}), "brel-nodata.out"));
  const std::string file = client_->input("brel-nodata.o")->filename;
  EXPECT_TRUE(event_contains(events(), "einfo: link-client: " + file +
                                           "(.text+0x2): unresolvable R_PPC_AMIGAOS_BREL_HA "
                                           "relocation against symbol `far_data'"))
      << testing::PrintToString(events());
}

uint32_t sdarel_to_addr(uint32_t) { return R_PPC_ADDR16_LO; }

// R_PPC_SDAREL16 and R_PPC_EMB_SDA2REL with the script's bases: the low
// halves equal lld's R_PPC_ADDR16_LO against S_sda = S - _SDA_BASE_ (and
// S - _SDA2_BASE_); the target in .sdata2 warns for R_PPC_SDAREL16.
TEST_F(PpcSdataLinks, SdarelHalvesEqualLldsTransliteratedCopy) {
  const std::vector<uint32_t> words = {0x806d0000, 0x806d0000, 0x806d0000, 0x80620000,
                                       0x806d0000};
  const std::vector<spec_reloc> relocs = {
      {2, "in_sdata", R_PPC_SDAREL16},       {6, "in_more", R_PPC_SDAREL16},
      {10, "in_sdata", R_PPC_SDAREL16, 6},   {14, "in_sdata2", R_PPC_EMB_SDA2REL, -2},
      {18, "in_sdata2", R_PPC_SDAREL16},
  };
  const std::string ours_in = fixture("sdarel", words, relocs);
  expect_fixture_types(ours_in, relocs);
  // The SDA2REL row's symbol is renamed apart: it counts from the other base.
  std::vector<spec_reloc> for_copy = relocs;
  for_copy[3].symbol = "in_sdata2_2";
  std::vector<std::string> renamed;
  const std::string lld_in = copy("sdarel", words, for_copy, sdarel_to_addr, "_sda", &renamed);
  const link_client::layout table = areas_table();
  ASSERT_TRUE(link_ours(ours_in, table, "sdarel.out")) << testing::PrintToString(events());
  const std::string theirs = lld_link(table,
                                      "in_sdata_sda = in_sdata - _SDA_BASE_;\n"
                                      "in_more_sda = in_more - _SDA_BASE_;\n"
                                      "in_sdata2_sda = in_sdata2 - _SDA_BASE_;\n"
                                      "in_sdata2_2_sda = in_sdata2 - _SDA2_BASE_;\n",
                                      lld_in, "sdarel-lld.out");
  const std::string ours = dir_->path("sdarel.out");
  EXPECT_EQ(hex_of(text_of(ours, "ours")), hex_of(text_of(theirs, "theirs")));
  final_link_testing::expect_readelf_clean(ours);
  const std::string file = client_->input("sdarel.o")->filename;
  std::vector<std::string> warnings;
  for (const std::string& e : events())
    if (e.find("wrong output section") != std::string::npos) warnings.push_back(e);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "einfo: link-client: " + file +
                          ": the target (in_sdata2) of a R_PPC_SDAREL16 relocation is in the "
                          "wrong output section (.sdata2)"}));
}

// The classes lld has no equivalent for, through the driver, against the
// addresses llvm-nm reads from our output: shared pointer slots written
// once, SDA21 base registers, e_li for register 0, VLE split halves, a
// negated address.
TEST_F(PpcSdataLinks, PointerSlotsSda21AndVleInAWholeLink) {
  const std::vector<uint32_t> words = {
      0x38600000, 0x38800000, 0x38a00000, 0x38c00000,  // li 3..6,0
      0x80600000,                                      // lwz 3,0(0)
      0x80650000,                                      // lwz 3,0(5)
      0x806d0000,                                      // lwz 3,0(13)
      0x1ca00000,                                      // e_add16i 5,0,0
      0x7060e000,                                      // e_lis 3,0
      0x700b8800, 0x7060e000, 0x00000000,
  };
  const std::vector<spec_reloc> relocs = {
      {2, "in_sdata", R_PPC_EMB_SDAI16},        {6, "in_sdata", R_PPC_EMB_SDAI16},
      {10, "in_sdata2", R_PPC_EMB_SDA2I16},     {14, "lsd", R_PPC_EMB_SDAI16},
      {16, "in_sdata2", R_PPC_EMB_SDA21},       {20, "in_sdata", R_PPC_EMB_SDA21, 4},
      {24, "in_sdata0", R_PPC_EMB_SDA21},       {28, "in_sdata0", R_PPC_VLE_SDA21},
      {32, "far_data", R_PPC_VLE_HA16D},        {36, "far_data", R_PPC_VLE_LO16A, 0x7abc},
      {40, "in_sdata2", R_PPC_VLE_SDAREL_HA16D}, {44, "far_data", R_PPC_EMB_NADDR32, 0x40},
  };
  const std::string in = fixture("classes", words, relocs);
  expect_fixture_types(in, relocs);
  ASSERT_TRUE(link_ours(in, areas_table(), "classes.out")) << testing::PrintToString(events());
  const std::string out = dir_->path("classes.out");
  final_link_testing::expect_readelf_clean(out);
  const auto nm = final_link_testing::defined_symbols(out);
  const auto at = [&](const std::string& name) -> uint64_t {
    const auto it = nm.find(name);
    if (it == nm.end()) {
      ADD_FAILURE() << name;
      return 0;
    }
    return std::stoull(it->second, nullptr, 16);
  };
  const std::string text = text_of(out, "classes");
  const std::string sdata = text_of(out, "classes", ".sdata");
  const std::string sdata2 = text_of(out, "classes", ".sdata2");
  // The input's 32 bytes, then one slot per symbol and addend.
  ASSERT_EQ(sdata.size(), 40u);
  ASSERT_EQ(sdata2.size(), 36u);
  const uint64_t sda = at("_SDA_BASE_");
  const uint64_t sda2 = at("_SDA2_BASE_");
  const uint64_t sdata_vma = sda - 0x8000;
  const uint64_t sdata2_vma = sda2 - 0x8000;
  const auto field = [&](uint64_t k) { return sign16(word_at(text, 4 * k)); };
  const auto slot = [&](const std::string& bytes, uint64_t vma, int64_t distance, uint64_t base) {
    return word_at(bytes, base + distance - vma);
  };

  EXPECT_EQ(field(0), field(1));
  EXPECT_EQ(slot(sdata, sdata_vma, field(0), sda), at("in_sdata"));
  EXPECT_EQ(slot(sdata2, sdata2_vma, field(2), sda2), at("in_sdata2"));
  EXPECT_NE(field(3), field(0));
  EXPECT_EQ(slot(sdata, sdata_vma, field(3), sda), sdata_vma + 4);  // lsd

  const auto expect_sda21 = [&](uint64_t k, uint32_t ra, int64_t value) {
    const uint32_t w = word_at(text, 4 * k);
    EXPECT_EQ(w >> 21, words[k] >> 21) << k;
    EXPECT_EQ((w >> 16) & 0x1f, ra) << k;
    EXPECT_EQ(sign16(w), value) << k;
  };
  expect_sda21(4, 2, static_cast<int64_t>(at("in_sdata2") - sda2));
  expect_sda21(5, 13, static_cast<int64_t>(at("in_sdata") + 4 - sda));
  expect_sda21(6, 0, static_cast<int64_t>(at("in_sdata0")));
  EXPECT_EQ(word_at(text, 28), 0x70a20008u);  // e_li 5,0x1008
  ASSERT_EQ(at("far_data"), 0x10028000u);
  EXPECT_EQ(word_at(text, 32), 0x7062e003u);  // ha 0x1003, form D
  const uint64_t lo = (0x10028000 + 0x7abc) & 0xffff;
  EXPECT_EQ(word_at(text, 36), 0x700b8800u | static_cast<uint32_t>((lo >> 11) << 21 | (lo & 0x7ff)));
  const uint64_t v = at("in_sdata2") - sda2;
  EXPECT_EQ(split16_of(word_at(text, 40), false), ((v + 0x8000) >> 16) & 0xffff);
  EXPECT_EQ(word_at(text, 44), static_cast<uint32_t>(0x40 - at("far_data")));
}

// Wrong output sections for the error kinds, fields that do not lie inside
// the section, and a pointer relocation in a section the scan skipped:
// each is reported and the link fails, with nothing written out of place.
TEST_F(PpcSdataLinks, ErrorsAndFieldsOutsideTheSection) {
  struct fault {
    const char* name;
    std::vector<spec_reloc> relocs;
    std::string event;
  };
  const std::vector<fault> faults = {
      {"wrong-sda21", {{4, "far_data", R_PPC_EMB_SDA21}},
       ": the target (far_data) of a R_PPC_EMB_SDA21 relocation is in the wrong output section "
       "(.data)"},
      {"wrong-vle", {{4, "in_text", R_PPC_VLE_SDAREL_LO16D}},
       ": the target (in_text) of a R_PPC_VLE_SDAREL_LO16D relocation is in the wrong output "
       "section (.text)"},
      {"end-sda21", {{62, "in_sdata", R_PPC_EMB_SDA21}},
       "(.text+0x3e): R_PPC_EMB_SDA21 reloc against `in_sdata': error 2"},
      {"end-vle-sda21", {{61, "in_sdata0", R_PPC_VLE_SDA21}},
       "(.text+0x3d): R_PPC_VLE_SDA21 reloc against `in_sdata0': error 2"},
      {"end-split16", {{62, "far_data", R_PPC_VLE_HA16A}},
       "(.text+0x3e): R_PPC_VLE_HA16A reloc against `far_data': error 2"},
      {"end-vle-sdarel", {{62, "in_sdata", R_PPC_VLE_SDAREL_HI16A}},
       "(.text+0x3e): R_PPC_VLE_SDAREL_HI16A reloc against `in_sdata': error 2"},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.name);
    const std::string in = fixture(f.name, {}, f.relocs);
    EXPECT_FALSE(link_ours(in, areas_table(), std::string(f.name) + ".out"));
    const std::string file = client_->input(std::string(f.name) + ".o")->filename;
    EXPECT_TRUE(event_contains(events(), file + f.event)) << testing::PrintToString(events());
  }

  // Offset 0 is an ordinary place.
  const std::string in = fixture("start-sda21", {0x80600000}, {{0, "in_sdata2", R_PPC_EMB_SDA21}});
  ASSERT_TRUE(link_ours(in, areas_table(), "start-sda21.out")) << testing::PrintToString(events());
  const std::string text = text_of(dir_->path("start-sda21.out"), "start");
  EXPECT_EQ(word_at(text, 0) >> 16, 0x8062u);
}

// A pointer relocation in a non-allocated section: the scan made no slot,
// so the relocation is reported (error 5) instead of being written.
TEST_F(PpcSdataLinks, PointerRelocationInANonAllocatedSection) {
  std::string y = areas_yaml("");
  const std::string note = R"(  - Name: .note.x
    Type: SHT_PROGBITS
    Size: 8
  - Name: .rela.note.x
    Type: SHT_RELA
    Info: .note.x
    Relocations:
)" + reloc_row(2, "in_sdata", R_PPC_EMB_SDAI16);
  y.insert(y.find("Symbols:"), note);
  ppc_link_testing::yaml_object(*dir_, "nonalloc", y);
  link_client::layout table = areas_table();
  table.sections.push_back({".note.x", std::nullopt, 0, {{"*", {".note.x"}}}});
  EXPECT_FALSE(link_ours(dir_->path("nonalloc.o"), table, "nonalloc.out"));
  const std::string file = client_->input("nonalloc.o")->filename;
  EXPECT_TRUE(event_contains(events(), file + "(.note.x+0x2): R_PPC_EMB_SDAI16 reloc against "
                                              "`in_sdata': error 5"))
      << testing::PrintToString(events());
}

}  // namespace
