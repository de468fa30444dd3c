// Link orders and the pieces of the generic final link: fills, the output
// symbol array, the output decision for local symbols, and relocation
// pieces of a relocatable generic link.
#include "obx/link-order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/core/test-support.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-write-test-support.h"
#include "obx/link.h"
#include "obx/link/generic-final-link.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;
using obx_testing::llvm_tool;
using obx_testing::scratch_dir;

TEST(LinkOrder, NewPiecesGoAtTheEnd) {
  obx_testing::obx_ptr out(obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "o"));
  // The section starts with null map_head and map_tail, which is the empty list that the first
  // call has to recognise.
  obx_section sec{};
  obx_link_order* a = obx_new_link_order(out.get(), &sec);
  obx_link_order* b = obx_new_link_order(out.get(), &sec);
  obx_link_order* c = obx_new_link_order(out.get(), &sec);
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  EXPECT_EQ(sec.map_head, a);
  EXPECT_EQ(sec.map_tail, c);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, c);
  EXPECT_EQ(c->next, nullptr);
  // A fresh piece has a kind that no handler accepts, so a caller must choose one before writing
  // it.
  EXPECT_EQ(a->kind, obx_undefined_link_order);
  EXPECT_EQ(a->offset, 0u);
  EXPECT_EQ(a->size, 0u);

  EXPECT_EQ(_obx_count_link_order_relocs(a), 0u);
  // The kinds are set after linking, as the count reads them on each call. With a as data and b
  // and c as relocations, counting from a gives 2, and from c, the last piece, gives 1.
  b->kind = obx_section_reloc_link_order;
  c->kind = obx_symbol_reloc_link_order;
  a->kind = obx_data_link_order;
  EXPECT_EQ(_obx_count_link_order_relocs(a), 2u);
  EXPECT_EQ(_obx_count_link_order_relocs(c), 1u);
}

std::vector<uint8_t> bytes_of(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// Fill pieces written into a PowerPC object and read back by llvm-objcopy.
TEST(LinkOrder, FillPieces) {
  scratch_dir dir("link-fill");
  const std::string path = dir.path("fill.o");
  elf_write_test::Output out(path);
  constexpr uint32_t data = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
  // The sizes are picked against the patterns: 10 is no multiple of 4, so the last copy is
  // partial, and 10 is less than 16, so the long pattern is cut short.
  obx_section* four = out.section(".four", data, 10);
  obx_section* sixteen = out.section(".sixteen", data, 10);
  obx_section* one = out.section(".one", data, 6);
  // SEC_CODE matters here, because the handler passes it on to the architecture's fill for a piece
  // that has no pattern.
  obx_section* code = out.section(".text", data | SEC_CODE | SEC_READONLY, 12);

  const uint8_t pattern4[] = {0x11, 0x22, 0x33, 0x44};
  uint8_t pattern16[16];
  for (int k = 0; k < 16; ++k) pattern16[k] = static_cast<uint8_t>(0xa0 + k);
  const uint8_t pattern1[] = {0x5a};
  struct piece {
    obx_section* sec;
    const uint8_t* fill;
    uint32_t fill_size;
    obx_size_type size;
  };
  obx_link_info info{};
  // Each section gets one piece at offset 0 covering its whole size. The last one has a null
  // pattern of size 0, which selects the architecture's padding.
  for (const piece& p : {piece{four, pattern4, 4, 10}, piece{sixteen, pattern16, 16, 10},
                         piece{one, pattern1, 1, 6}, piece{code, nullptr, 0, 12}}) {
    obx_link_order* lo = obx_new_link_order(out.get(), p.sec);
    lo->kind = obx_data_link_order;
    lo->size = p.size;
    lo->data.fill = p.fill;
    lo->data.fill_size = p.fill_size;
    EXPECT_TRUE(_obx_default_link_order(out.get(), &info, p.sec, lo)) << p.sec->name;
  }
  // The PowerPC architecture's code fill.
  void* arch_fill = out.get()->arch_info->fill(12, true, true);
  const std::vector<uint8_t> code_fill(static_cast<uint8_t*>(arch_fill),
                                       static_cast<uint8_t*>(arch_fill) + 12);
  std::free(arch_fill);
  // The object must be closed before the external tool opens it by path.
  ASSERT_TRUE(out.close());

  auto dump = [&](const char* name) {
    const std::string bin = dir.path(std::string(name) + ".bin");
    // The tool's output object goes to a scratch name so that fill.o stays as written for the next
    // dump; the section bytes land in the .bin file.
    const auto r = link_client::run_tool(llvm_tool("llvm-objcopy") + " --dump-section " + name +
                                         "=" + bin + " " + path + " " + dir.path("scratch"));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string s = obx_testing::read_file(bin);
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  // Two whole copies of the pattern make 8 bytes, and its first two bytes complete the 10.
  EXPECT_EQ(dump(".four"), bytes_of({0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22}));
  // Only the first ten of the sixteen pattern bytes are used, 0xa0 to 0xa9.
  EXPECT_EQ(dump(".sixteen"),
            bytes_of({0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9}));
  EXPECT_EQ(dump(".one"), bytes_of({0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a}));
  EXPECT_EQ(dump(".text"), code_fill);
}

TEST(LinkOrderDeathTest, OtherKindsAreInternalErrors) {
  obx_testing::obx_ptr out(obx_testing::new_fake_obx(&obx_elf32_amigaos_vec, OBX_DIR_WRITE, "o"));
  obx_section sec{};
  obx_link_order lo{};
  // A relocation piece has no case in the default handler, so the call ends in its abort before
  // any other field of the zeroed records is read.
  lo.kind = obx_symbol_reloc_link_order;
  obx_link_info info{};
  // The death test runs the call in a child process, so the abort ends that process only, and the
  // text is matched against what it wrote to stderr.
  EXPECT_DEATH(_obx_default_link_order(out.get(), &info, &sec, &lo), "internal error");
}

// The array of output symbols grows to 124 entries, then doubles; the
// terminating null entry is stored but not counted, so exactly 124
// symbols make it grow once more.
TEST(GenericOutputSymbols, ArrayGrowth) {
  obx_testing::obx_ptr out(
      obx_testing::new_fake_obx(&obx_elf32_little_generic_vec, OBX_DIR_WRITE, "o"));
  std::vector<obx_symbol> syms(124);
  // The caller keeps the capacity between calls. Starting from zero makes the first call allocate
  // the array.
  uint32_t allocated = 0;
  for (size_t k = 0; k < syms.size(); ++k) {
    ASSERT_TRUE(generic_add_output_symbol(out.get(), &allocated, &syms[k]));
    // The capacity reaches 124 with the very first symbol and holds through the 124th, which fills
    // index 123.
    EXPECT_EQ(allocated, 124u);
  }
  EXPECT_EQ(out->symbol_count, 124u);
  // The terminator needs index 124, one past the last slot, so the capacity doubles to 248 while
  // the symbol count stays at 124.
  ASSERT_TRUE(generic_add_output_symbol(out.get(), &allocated, nullptr));
  EXPECT_EQ(allocated, 248u);
  EXPECT_EQ(out->symbol_count, 124u);
  EXPECT_EQ(out->output_symbols[124], nullptr);
  // Growing may move the array, so every earlier entry is checked again afterwards.
  for (size_t k = 0; k < syms.size(); ++k) EXPECT_EQ(out->output_symbols[k], &syms[k]);
}

// A canonical symbol takes what the link symbol says.
TEST(GenericOutputSymbols, SymbolFromLinkSymbol) {
  obx_section sec{};
  sec.name = ".data";
  struct row {
    obx_link_symbol_kind kind;
    obx_section* section;
    obx_vma value;
    uint32_t flags;
  };
  // Each row names the link kind and the section, value and flags that the symbol must end with.
  // The weak kinds differ from their strong partners only in SYM_WEAK, and an entry still new
  // turns into an absolute constructor symbol.
  const row rows[] = {
      {obx_link_hash_undefined, obx_und_section_ptr, 0, 0},
      {obx_link_hash_undefweak, obx_und_section_ptr, 0, SYM_WEAK},
      {obx_link_hash_defined, &sec, 0x20, 0},
      {obx_link_hash_defweak, &sec, 0x20, SYM_WEAK},
      {obx_link_hash_common, obx_com_section_ptr, 48, 0},
      {obx_link_hash_new, obx_abs_section_ptr, 0, SYM_CONSTRUCTOR},
  };
  // The common record points at .data, yet the expected section is the common one: a symbol that
  // is still common isn't moved to the section recorded for it.
  obx_link_common_info common{4, &sec};
  for (const row& r : rows) {
    SCOPED_TRACE(r.kind);
    obx_link_hash_symbol h{};
    h.kind = r.kind;
    // Only the fields that belong to the kind are filled in; the rest of the link symbol stays
    // zero.
    if (r.kind == obx_link_hash_defined || r.kind == obx_link_hash_defweak) {
      h.def_section = &sec;
      h.def_value = 0x20;
    } else if (r.kind == obx_link_hash_common) {
      h.common_info = &common;
      h.common_size = 48;
    }
    obx_symbol sym{};
    // The stale value 7 appears in no row, so a kind that failed to overwrite it would show.
    sym.value = 7;
    // The common row begins as an undefined reference, so the test sees it change from the
    // undefined to the common section.
    if (r.kind == obx_link_hash_common) sym.section = obx_und_section_ptr;
    set_symbol_from_hash(&sym, &h);
    EXPECT_EQ(sym.section, r.section);
    EXPECT_EQ(sym.value, r.value);
    EXPECT_EQ(sym.flags, r.flags);
  }
}

// The generic link into a plain image format drops local labels when
// local labels are discarded, and keeps other locals.
TEST(GenericOutputSymbols, LocalLabelsUnderDiscardMode2) {
  elf_test::TempDir dir;
  const std::string in = dir.yaml("labels.o", R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2LSB
  Type: ET_REL
  Machine: EM_386
Sections:
  - Name: .text
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: "c3c3c3c3"
Symbols:
  - Name: .Llabel
    Section: .text
    Value: 1
  - Name: plain_local
    Section: .text
    Value: 2
  - Name: start
    Section: .text
    Binding: STB_GLOBAL
)");
  // The same input is linked under both modes, so any difference in the surviving names comes from
  // discard_mode alone.
  for (unsigned mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    // The input through "elf32-little", the output an S-record file.
    LinkClient client(&obx_elf32_little_generic_vec, output_kind::executable);
    client.output_target(&symbolsrec_vec);
    client.info().discard_mode = mode;
    client.add_input(in);
    link_client::layout table;
    table.sections = {{".text", 0x100, 0, {{"*", {".text"}}}}};
    table.entry = "start";
    std::vector<std::string> names;
    // The callback runs the generic final link itself and copies the names into strings while the
    // output is still open.
    ASSERT_TRUE(client.partial(table, dir.file("out.srec"), [&](LinkClient& c) {
      if (!_obx_generic_final_link(c.output(), &c.info())) return false;
      for (uint32_t k = 0; k < c.output()->symbol_count; ++k)
        names.push_back(c.output()->output_symbols[k]->name);
      return true;
    })) << testing::PrintToString(client.events());
    // The order in which symbols are written isn't under test, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    // Both .Llabel and plain_local are local symbols in .text; mode 2 removes only the one whose
    // name marks it as a local label, and mode 1 keeps both.
    if (mode == 2)
      EXPECT_EQ(names, (std::vector<std::string>{"plain_local", "start"}));
    else
      EXPECT_EQ(names, (std::vector<std::string>{".Llabel", "plain_local", "start"}));
  }
}

// A relocatable generic link with relocation pieces of its own.
class RelocPieces : public testing::Test {
 protected:
  // This prepares by hand what the relocation handler needs: a generic link hash table, the output
  // recorded in the link information, and a section with slots for its relocations.
  void SetUp() override {
    client_.info().hash = _obx_generic_link_hash_table_create(out_.get());
    ASSERT_NE(client_.info().hash, nullptr);
    client_.info().output_obx = out_.get();
    sec_ = out_.section(".data", SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS, 16);
    // The handler stores results in this array and counts them in reloc_count. It has four slots,
    // so a test must not write more than four relocations to the section.
    sec_->relocs_out = slots_;
    sec_->reloc_count = 0;
  }
  void TearDown() override { _obx_generic_link_hash_table_free(client_.info().hash); }

  // Builds a piece at offset 4, four bytes long, and appends it to the section. The relocation
  // details live in the single reloc_ member, so a piece has to be used before the next call
  // overwrites them.
  obx_link_order* piece(obx_link_order_kind kind, obx_reloc_code_real code, const char* name,
                        obx_signed_vma addend) {
    obx_link_order* lo = obx_new_link_order(out_.get(), sec_);
    lo->kind = kind;
    lo->offset = 4;
    lo->size = 4;
    reloc_ = obx_link_order_reloc{};
    reloc_.code = code;
    // The kind decides the target: a section piece refers to the output section itself, while a
    // symbol piece carries a name to be looked up in the link table.
    if (kind == obx_section_reloc_link_order)
      reloc_.section = sec_;
    else
      reloc_.name = name;
    reloc_.addend = addend;
    lo->reloc = &reloc_;
    return lo;
  }

  elf_test::TempDir dir_;
  LinkClient client_{&obx_elf32_little_generic_vec, output_kind::relocatable};
  // The output file's path comes from dir_, so dir_ has to be declared, and thus constructed,
  // before this member.
  elf_write_test::Output out_{dir_.file("r.o"), false, "elf32-little"};
  obx_section* sec_ = nullptr;
  obx_reloc* slots_[4] = {};
  obx_link_order_reloc reloc_{};
};

TEST_F(RelocPieces, UnwrittenSymbolFailsWhateverTheClientSays) {
  obx_link_order* lo = piece(obx_symbol_reloc_link_order, OBX_RELOC_CTOR, "nowhere", 8);
  // Clearing the error first proves that the value checked afterwards was set by this call.
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(_obx_generic_reloc_link_order(out_.get(), &client_.info(), sec_, lo));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(client_.events(), std::vector<std::string>{"unattached_reloc: nowhere"});

  // A symbol in the table that was not written is no better.
  obx_link_hash_lookup(client_.info().hash, "unwritten", true, true, false);
  // Now the client refuses in its callback. The call fails as before, but the error stays clear,
  // whereas the first failure ended in a bad value.
  client_.refuse("unattached_reloc", 2);
  obx_set_error(obx_error_no_error);
  lo = piece(obx_symbol_reloc_link_order, OBX_RELOC_CTOR, "unwritten", 8);
  EXPECT_FALSE(_obx_generic_reloc_link_order(out_.get(), &client_.info(), sec_, lo));
  EXPECT_EQ(obx_get_error(), obx_error_no_error);
  EXPECT_EQ(client_.events().back(), "unattached_reloc: unwritten");
  // Neither failed piece may leave a counted relocation behind.
  EXPECT_EQ(sec_->reloc_count, 0u);
}

TEST_F(RelocPieces, WrittenSymbolAndSectionPieces) {
  // The cast relies on the table made in SetUp, whose entries are the generic linker's larger
  // records; written and sym exist only there.
  auto* h = reinterpret_cast<obx_generic_link_hash_symbol*>(
      obx_link_hash_lookup(client_.info().hash, "there", true, true, false));
  obx_symbol there{};
  there.name = "there";
  // A symbol piece is accepted once its entry is marked written and names the output symbol,
  // because the relocation has to point at that symbol.
  h->written = 1;
  h->sym = &there;
  // Each piece is built inside the call that consumes it, so sharing one reloc_ between the two
  // calls does no harm.
  ASSERT_TRUE(_obx_generic_reloc_link_order(
      out_.get(), &client_.info(), sec_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_CTOR, "there", 8)));
  ASSERT_TRUE(_obx_generic_reloc_link_order(
      out_.get(), &client_.info(), sec_,
      piece(obx_section_reloc_link_order, OBX_RELOC_CTOR, nullptr, -4)));
  ASSERT_EQ(sec_->reloc_count, 2u);
  const obx_reloc* r0 = sec_->relocs_out[0];
  // The address is the piece's offset, 4, and the addend of 8 is kept in the relocation record.
  EXPECT_EQ(r0->address, 4u);
  EXPECT_EQ(*r0->sym_ptr, &there);
  EXPECT_EQ(r0->addend, 8);
  EXPECT_EQ(r0->howto, obx_reloc_type_lookup(out_.get(), OBX_RELOC_CTOR));
  // The generic little-endian target resolves the constructor code to a four-byte relocation, the
  // same size as the piece.
  EXPECT_EQ(obx_get_reloc_size(r0->howto), 4u);
  const obx_reloc* r1 = sec_->relocs_out[1];
  // A section piece needs no table entry: it uses the section's own symbol pointer, and its
  // negative addend comes through unchanged.
  EXPECT_EQ(r1->sym_ptr, sec_->symbol_ptr);
  EXPECT_EQ(r1->addend, -4);
  EXPECT_TRUE(client_.events().empty());
}

TEST_F(RelocPieces, CodeWithoutAMethodIsABadValue) {
  obx_set_error(obx_error_no_error);
  // The section target is valid, so the failure comes from the code alone: the little-endian
  // generic output has no method for a PowerPC branch. No relocation is counted.
  EXPECT_FALSE(_obx_generic_reloc_link_order(
      out_.get(), &client_.info(), sec_,
      piece(obx_section_reloc_link_order, OBX_RELOC_PPC_B26, nullptr, 0)));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(sec_->reloc_count, 0u);
}

}  // namespace
