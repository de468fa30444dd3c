// Relocation link orders on a hand-made output with an ELF link table, and
// the SHF_LINK_ORDER sort: on hand-made pieces of real input sections, and
// through partial links of the test link client, whose output ld.lld's
// link of the same inputs and layout must equal.
#include "obx/link/elf-link-order-sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-reloc-sort.h"
#include "obx/link/elf-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using elf_test::any_report_contains;
using elf_test::reports;
using link_client::LinkClient;
using link_client::output_kind;
using link_client::run_tool;
using obx_testing::llvm_tool;
using obx_testing::scratch_dir;

// Relocation methods of the output: one RELA-style word, one REL-style
// halfword that keeps its addend in place and overflows past 16 signed
// bits.
const obx_howto word_howto = {.type = 1,
                              .size_code = 2,
                              .bit_size = 32,
                              .overflow_rule = obx_overflow_none,
                              .name = "R_TEST_WORD",
                              .src_mask = 0,
                              .dst_mask = 0xffffffff};
const obx_howto half_howto = {.type = 3,
                              .size_code = 1,
                              .bit_size = 16,
                              .overflow_rule = obx_overflow_signed,
                              .name = "R_TEST_HALF",
                              .partial_in_place = 1,
                              .src_mask = 0xffff,
                              .dst_mask = 0xffff};

const obx_howto* test_lookup(obx*, obx_reloc_code_real code) {
  switch (code) {
    case OBX_RELOC_32:
      return &word_howto;
    case OBX_RELOC_16:
      return &half_howto;
    default:
      return nullptr;
  }
}

// What the relocation pieces write into the output section.
struct section_write {
  std::string section;
  file_ptr offset;
  std::vector<uint8_t> bytes;
};
std::vector<section_write>& writes() {
  static std::vector<section_write> w;
  return w;
}

bool record_write(obx*, obx_section* sec, const void* data, file_ptr offset,
                  obx_size_type count) {
  const auto* b = static_cast<const uint8_t*>(data);
  writes().push_back({sec->name, offset, std::vector<uint8_t>(b, b + count)});
  return true;
}

std::vector<std::string>& callback_calls() {
  static std::vector<std::string> c;
  return c;
}
bool answer_unattached = true;
bool answer_overflow = true;

struct written_reloc {
  uint64_t offset;
  uint64_t symbol;
  uint32_t type;
  int64_t addend;
  bool operator==(const written_reloc&) const = default;
};

std::ostream& operator<<(std::ostream& os, const written_reloc& r) {
  return os << "{0x" << std::hex << r.offset << ", " << std::dec << r.symbol << ", " << r.type
            << ", 0x" << std::hex << r.addend << std::dec << "}";
}

// An output of the PowerPC vector, its vector copied with the test
// methods and a recording contents writer, and an ELF link table holding
// a defined, an undefined and a weak undefined symbol.
class RelocLinkOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    vec_ = obx_elf32_amigaos_vec;
    vec_.reloc_type_lookup = test_lookup;
    vec_.set_section_contents = record_write;
    path_ = dir_.path("out");
    out_ = obx_openw(path_.c_str(), "elf32-amigaos");
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(obx_set_format(out_, OBX_FORMAT_OBJECT));
    out_->target = &vec_;
    table_ = _obx_elf_link_hash_table_create(out_);
    ASSERT_NE(table_, nullptr);

    text_ = obx_make_section_anyway_with_flags(out_, ".text", SEC_ALLOC | SEC_HAS_CONTENTS);
    data_ = obx_make_section_anyway_with_flags(out_, ".data", SEC_ALLOC | SEC_HAS_CONTENTS);
    ASSERT_NE(text_, nullptr);
    ASSERT_NE(data_, nullptr);
    text_->vma = 0x1000;
    text_->target_index = 2;
    data_->vma = 0x2000;
    data_->size = 0x100;
    data_->target_index = 3;
    input_text_.name = ".text";
    input_text_.output_section = text_;
    input_text_.output_offset = 0x10;

    defined_ = symbol("defined");
    defined_->root.kind = obx_link_hash_defined;
    defined_->root.def_section = &input_text_;
    defined_->root.def_value = 8;
    undefined_ = symbol("undefined");
    undefined_->root.kind = obx_link_hash_undefined;
    weak_ = symbol("weak");
    weak_->root.kind = obx_link_hash_undefweak;

    callbacks_.unattached_reloc = [](obx_link_info*, const char* name, obx* aobx,
                                     obx_section* sec, obx_vma offset) {
      callback_calls().push_back(std::string("unattached ") + name +
                                 (aobx == nullptr && sec == nullptr && offset == 0 ? "" : " ?"));
      return answer_unattached;
    };
    callbacks_.reloc_overflow = [](obx_link_info*, obx_link_hash_symbol* h, const char* name,
                                   const char* reloc_name, obx_vma addend, obx* aobx,
                                   obx_section* sec, obx_vma offset) {
      std::ostringstream s;
      s << "overflow " << name << " " << reloc_name << " 0x" << std::hex << addend
        << (h == nullptr && aobx == nullptr && sec == nullptr && offset == 0 ? "" : " ?");
      callback_calls().push_back(s.str());
      return answer_overflow;
    };
    info_.callbacks = &callbacks_;
    info_.hash = table_;
    writes().clear();
    callback_calls().clear();
    answer_unattached = true;
    answer_overflow = true;
  }
  void TearDown() override {
    for (obx_section* s : {text_, data_}) {
      if (s == nullptr) continue;
      std::free(elf_section_info_of(s)->rel.link_symbols);
      std::free(elf_section_info_of(s)->rela.link_symbols);
    }
    if (table_ != nullptr) obx_elf32_amigaos_vec.link_hash_table_free(table_);
    obx_close_all_done(out_);
  }

  elf_link_hash_symbol* symbol(const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(table_, name, true, true, false));
  }

  // Gives the output section a REL or RELA part sized for count entries.
  elf_reloc_header_record* part(obx_section* osec, bool rela, uint32_t count) {
    elf_section_info* esd = elf_section_info_of(osec);
    elf_internal_section_header& hdr = headers_.emplace_back();
    hdr.sh_type = rela ? SHT_RELA : SHT_REL;
    hdr.sh_entsize = rela ? 12 : 8;
    elf_reloc_header_record* r = rela ? &esd->rela : &esd->rel;
    *r = {&hdr, count, 0, nullptr};
    EXPECT_TRUE(_obx_elf_link_size_reloc_section(out_, r));
    r->count = 0;
    return r;
  }

  obx_link_order* piece(obx_link_order_kind kind, obx_reloc_code_real code, const char* name,
                        obx_section* target, obx_signed_vma addend, obx_vma offset) {
    obx_link_order_reloc& r = relocs_.emplace_back();
    r.code = code;
    if (kind == obx_section_reloc_link_order)
      r.section = target;
    else
      r.name = name;
    r.addend = addend;
    obx_link_order& lo = orders_.emplace_back();
    lo.kind = kind;
    lo.offset = offset;
    lo.size = 4;
    lo.reloc = &r;
    return &lo;
  }

  std::vector<written_reloc> written(const elf_reloc_header_record* r) {
    std::vector<written_reloc> out;
    const bool rela = r->header->sh_type == SHT_RELA;
    const size_t size = rela ? 12 : 8;
    for (uint32_t i = 0; i < r->count; ++i) {
      const uint8_t* e = r->header->contents + i * size;
      const uint32_t info = obx_getb32(e + 4);
      out.push_back({obx_getb32(e), info >> 8, info & 0xff,
                     rela ? int64_t{static_cast<int32_t>(obx_getb32(e + 8))} : 0});
    }
    return out;
  }

  scratch_dir dir_{"link-reloc-order"};
  std::string path_;
  obx_target vec_{};
  obx* out_ = nullptr;
  obx_link_hash_table* table_ = nullptr;
  obx_link_info info_{};
  obx_link_callbacks callbacks_{};
  obx_section* text_ = nullptr;
  obx_section* data_ = nullptr;
  obx_section input_text_{};
  elf_link_hash_symbol* defined_ = nullptr;
  elf_link_hash_symbol* undefined_ = nullptr;
  elf_link_hash_symbol* weak_ = nullptr;
  std::deque<elf_internal_section_header> headers_;
  std::deque<obx_link_order_reloc> relocs_;
  std::deque<obx_link_order> orders_;
  elf_test::CaptureReports capture_;
};

// A defined symbol becomes its output section's section symbol, the
// addend growing by the output section's address and the input section's
// offset (8 at 0x10 of a section at 0x1000: + 0x1010); a symbol that is
// not defined is marked for output and gets index 0 until its final index
// is put in; a section relocation names the section's symbol. Offsets are
// addresses in a final link.
TEST_F(RelocLinkOrder, RelaPiecesOfAFinalLink) {
  elf_reloc_header_record* rela = part(data_, true, 5);
  ASSERT_TRUE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_32, "defined", nullptr, 8 + 4, 0x4)));
  ASSERT_TRUE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_32, "undefined", nullptr, 3, 0x8)));
  ASSERT_TRUE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_32, "weak", nullptr, 0, 0xc)));
  ASSERT_TRUE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_section_reloc_link_order, OBX_RELOC_32, nullptr, text_, 0x20, 0x10)));
  EXPECT_EQ(undefined_->output_index, -2);
  EXPECT_EQ(weak_->output_index, -2);
  EXPECT_EQ(defined_->output_index, -1) << "a defined symbol need not be written";
  EXPECT_EQ(rela->link_symbols[0], nullptr);
  EXPECT_EQ(rela->link_symbols[1], undefined_);
  EXPECT_EQ(rela->link_symbols[2], weak_);
  EXPECT_EQ(rela->link_symbols[3], nullptr);
  EXPECT_EQ(written(rela), (std::vector<written_reloc>{{0x2004, 2, 1, 0x101c},
                                                       {0x2008, 0, 1, 3},
                                                       {0x200c, 0, 1, 0},
                                                       {0x2010, 2, 1, 0x20}}));
  EXPECT_TRUE(writes().empty()) << "RELA addends stay in the entries";

  // Once every symbol has its index, the undefined ones get theirs.
  undefined_->output_index = 7;
  weak_->output_index = 9;
  elf_link_adjust_relocs(out_, rela);
  EXPECT_EQ(written(rela), (std::vector<written_reloc>{{0x2004, 2, 1, 0x101c},
                                                       {0x2008, 7, 1, 3},
                                                       {0x200c, 9, 1, 0},
                                                       {0x2010, 2, 1, 0x20}}));
  EXPECT_TRUE(reports().empty());
}

// In a relocatable link the offset stays the piece's own; a REL part is
// used in preference to a RELA one.
TEST_F(RelocLinkOrder, RelPartPreferredInARelocatableLink) {
  info_.relocatable = 1;
  elf_reloc_header_record* rela = part(data_, true, 1);
  elf_reloc_header_record* rel = part(data_, false, 1);
  ASSERT_TRUE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_32, "undefined", nullptr, 0x44, 0x18)));
  EXPECT_EQ(rela->count, 0u);
  EXPECT_EQ(written(rel), (std::vector<written_reloc>{{0x18, 0, 1, 0}}));
  EXPECT_EQ(rel->link_symbols[0], undefined_);
}

// A REL-style method puts the addend into the contents at the piece's
// offset; an addend that does not fit goes to the overflow report, whose
// refusal fails the piece. The report names the symbol, or the section of
// a section relocation.
TEST_F(RelocLinkOrder, InPlaceAddendsAndOverflow) {
  elf_reloc_header_record* rel = part(data_, false, 4);
  ASSERT_TRUE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_16, "undefined", nullptr, 0x1234, 0x20)));
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(writes()[0].section, ".data");
  EXPECT_EQ(writes()[0].offset, 0x20);
  EXPECT_EQ(writes()[0].bytes, (std::vector<uint8_t>{0x12, 0x34}));
  EXPECT_EQ(written(rel), (std::vector<written_reloc>{{0x2020, 0, 3, 0}}));

  ASSERT_TRUE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_section_reloc_link_order, OBX_RELOC_16, nullptr, text_, 0x12345, 0x24)));
  EXPECT_EQ(callback_calls(), std::vector<std::string>{"overflow .text R_TEST_HALF 0x12345"});
  EXPECT_EQ(writes().size(), 2u) << "an accepted overflow is still written";
  EXPECT_EQ(rel->count, 2u);

  callback_calls().clear();
  answer_overflow = false;
  EXPECT_FALSE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_16, "weak", nullptr, -0x9000, 0x28)));
  EXPECT_EQ(callback_calls().size(), 1u);
  EXPECT_EQ(callback_calls()[0].rfind("overflow weak R_TEST_HALF", 0), 0u) << callback_calls()[0];
  EXPECT_EQ(rel->count, 2u);
  EXPECT_EQ(writes().size(), 2u);

  // A zero addend writes nothing into the contents.
  writes().clear();
  ASSERT_TRUE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_16, "defined", nullptr, -0x1010, 0x2c)));
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(written(rel).back(), (written_reloc{0x202c, 2, 3, 0}));
}

// A name the table does not hold goes to the unattached report: accepted,
// the relocation is written against index 0; refused, the piece fails and
// nothing is written. A code without a method is error 16.
TEST_F(RelocLinkOrder, UnknownSymbolsAndCodes) {
  elf_reloc_header_record* rela = part(data_, true, 3);
  ASSERT_TRUE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_32, "nowhere", nullptr, 5, 0)));
  EXPECT_EQ(callback_calls(), std::vector<std::string>{"unattached nowhere"});
  EXPECT_EQ(written(rela), (std::vector<written_reloc>{{0x2000, 0, 1, 5}}));
  EXPECT_EQ(rela->link_symbols[0], nullptr);

  answer_unattached = false;
  EXPECT_FALSE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_32, "nowhere", nullptr, 5, 4)));
  EXPECT_EQ(rela->count, 1u);

  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_8, "defined", nullptr, 0, 8)));
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(rela->count, 1u);

  // A table of another kind has no output indices: the symbol piece is
  // refused before its entries are touched.
  table_->kind = obx_generic_link_hash_table;
  EXPECT_FALSE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_symbol_reloc_link_order, OBX_RELOC_32, "undefined", nullptr, 0, 8)));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_EQ(undefined_->output_index, -1);
  EXPECT_EQ(rela->count, 1u);
  table_->kind = obx_elf_link_hash_table;
}

// A part that is full, or an output section without any part, is a
// consistency failure: nothing is written past the part.
TEST_F(RelocLinkOrder, NoRoomIsRefused) {
  elf_reloc_header_record* rela = part(data_, true, 1);
  ASSERT_TRUE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_section_reloc_link_order, OBX_RELOC_32, nullptr, text_, 0, 0)));
  EXPECT_FALSE(elf_reloc_link_order(
      out_, &info_, data_,
      piece(obx_section_reloc_link_order, OBX_RELOC_32, nullptr, text_, 0, 4)));
  EXPECT_EQ(rela->count, 1u);
  EXPECT_TRUE(any_report_contains("assertion"));
  reports().clear();
  EXPECT_FALSE(elf_reloc_link_order(
      out_, &info_, text_,
      piece(obx_section_reloc_link_order, OBX_RELOC_32, nullptr, text_, 0, 0)));
  EXPECT_TRUE(any_report_contains("assertion"));
}

// The objects of the SHF_LINK_ORDER tests.
std::string assemble(const scratch_dir& dir, const std::string& name, const std::string& source) {
  const std::string s = dir.file(name + ".s", source);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("llvm-mc") + " -triple=powerpc-unknown-linux-gnu -filetype=obj " +
                          s + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

std::string yaml_object(const scratch_dir& dir, const std::string& name, const std::string& text) {
  const std::string y = dir.file(name + ".yaml", text);
  const std::string o = dir.path(name + ".o");
  const auto r = run_tool(llvm_tool("yaml2obj") + " " + y + " -o " + o);
  EXPECT_EQ(r.status, 0) << r.err;
  return o;
}

// Sorts the link-ordered pieces of every output section and writes each
// piece's input bytes at the piece's place.
bool sort_and_write(LinkClient& c) {
  obx* out = c.output();
  for (obx_section* osec = out->sections; osec != nullptr; osec = osec->next) {
    if (!elf_fixup_link_order(out, osec)) return false;
    for (auto* lo = static_cast<obx_link_order*>(osec->map_head); lo != nullptr; lo = lo->next) {
      if (lo->kind != obx_indirect_link_order) {
        if (!_obx_default_link_order(out, &c.info(), osec, lo)) return false;
        continue;
      }
      obx_section* isec = lo->section;
      EXPECT_EQ(isec->output_offset, lo->offset);
      if (isec->size == 0) continue;
      uint8_t* bytes = nullptr;
      if (!obx_malloc_and_get_section(isec->owner, isec, &bytes)) return false;
      const bool ok = obx_set_section_contents(out, osec, bytes, lo->offset, isec->size);
      std::free(bytes);
      if (!ok) return false;
    }
  }
  return true;
}

std::string events(const LinkClient& c) {
  std::string s;
  for (const std::string& e : c.events()) s += e + "\n";
  return s;
}

class LinkOrderSort : public ::testing::Test {
 protected:
  // .text.b is placed before .text.a, each followed by the other's
  // metadata in input order.
  static link_client::layout table() {
    link_client::layout t;
    t.sections.push_back({.name = ".text",
                          .address = 0x10000000,
                          .rules = {{.sections = {".text.b"}}, {.sections = {".text.a"}}}});
    t.sections.push_back({.name = ".meta", .rules = {{.sections = {".meta"}}}});
    return t;
  }

  // Our partial link and ld.lld's of the same inputs, both read back.
  void link_both(const std::vector<std::string>& inputs, const link_client::layout& t,
                 const std::function<bool(LinkClient&)>& write, std::string* ours,
                 std::string* lld) {
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    for (const std::string& in : inputs) client.add_input(in);
    const std::string out = dir_.path("ours");
    ASSERT_TRUE(client.partial(t, out, write)) << events(client);
    const std::string script = dir_.file("layout.ld", client.lld_script(t));
    const std::string lld_out = dir_.path("lld");
    const auto r = run_tool(client.lld_command(script, lld_out));
    ASSERT_EQ(r.status, 0) << r.err;
    *ours = link_client::readelf_section_hex(out, ".meta");
    *lld = link_client::readelf_section_hex(lld_out, ".meta");
    EXPECT_EQ(link_client::readelf_section_hex(out, ".text"), link_client::readelf_section_hex(lld_out, ".text"));
  }

  scratch_dir dir_{"link-order-sort"};
};

// The metadata follows the order of the code it describes, as ld.lld
// orders it: bbbbbbbb before aaaaaaaa.
TEST_F(LinkOrderSort, FollowsTheLinkedSectionsLikeLld) {
  const std::string o = assemble(dir_, "meta", R"(
    .section .text.a,"ax",@progbits
    .long 0x11111111
    .section .text.b,"ax",@progbits
    .long 0x22222222
    .section .meta,"ao",@progbits,.text.a
    .long 0xaaaaaaaa
    .section .meta,"ao",@progbits,.text.b
    .long 0xbbbbbbbb
)");
  std::string ours, lld;
  link_both({o}, table(), sort_and_write, &ours, &lld);
  EXPECT_EQ(lld, "bbbbbbbbaaaaaaaa");
  EXPECT_EQ(ours, lld);
}

// Link-ordered pieces of three inputs whose sizes leave the running offset
// unaligned: each goes at the offset rounded up to its alignment, after
// the previous piece, where ld.lld puts it too. The client's alignment
// fills are taken out first, as they would mix unordered pieces in.
TEST_F(LinkOrderSort, UnalignedPiecesMoveUp) {
  auto source = [](const char* text, int value) {
    std::ostringstream s;
    s << "  .section " << text << ",\"ax\",@progbits\n  .long " << value << "\n"
      << "  .section .meta,\"ao\",@progbits," << text << "\n  .p2align 2\n"
      << "  .byte " << value << ", " << value << ", " << value << "\n";
    return s.str();
  };
  const std::string a = assemble(dir_, "a", source(".text.a", 0xa1));
  const std::string b = assemble(dir_, "b", source(".text.b", 0xb2));
  const std::string c = assemble(dir_, "c", source(".text.c", 0xc3));
  link_client::layout t = table();
  t.sections[0].rules = {{.sections = {".text.c"}}, {.sections = {".text.b"}},
                         {.sections = {".text.a"}}};
  auto drop_fills_then_write = [](LinkClient& client) {
    obx_section* meta = client.output_section(".meta");
    auto* lo = static_cast<obx_link_order*>(meta->map_head);
    obx_link_order* kept = nullptr;
    meta->map_head = nullptr;
    for (; lo != nullptr; lo = lo->next) {
      if (lo->kind != obx_indirect_link_order) continue;
      if (kept != nullptr)
        kept->next = lo;
      else
        meta->map_head = lo;
      kept = lo;
    }
    kept->next = nullptr;
    meta->map_tail = kept;
    return sort_and_write(client);
  };
  std::string ours, lld;
  link_both({a, b, c}, t, drop_fills_then_write, &ours, &lld);
  EXPECT_EQ(lld, "c3c3c300b2b2b200a1a1a1");
  EXPECT_EQ(ours, lld);
}

// An output section with link-ordered pieces and an unordered input
// section names both; with a fill piece instead, only the output section.
// Either is error 16. (Sorted right after the layout: a failed link leaves
// the output unwritten.)
TEST_F(LinkOrderSort, MixedPiecesAreRefused) {
  const std::string o = assemble(dir_, "mixed", R"(
    .section .text.a,"ax",@progbits
    .long 0
    .section .text.b,"ax",@progbits
    .long 0
    .section .meta,"ao",@progbits,.text.a
    .long 1
    .section .meta.plain,"a",@progbits
    .long 2
)");
  auto reported = [](const LinkClient& c, const std::string& text) {
    for (const std::string& e : c.events())
      if (e == "error_handler: " + text) return true;
    return false;
  };
  {
    link_client::layout t = table();
    t.sections[1].rules[0].sections.push_back(".meta.plain");
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.add_input(o);
    ASSERT_TRUE(client.prepare(t, dir_.path("mixed-out"))) << events(client);
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(elf_fixup_link_order(client.output(), client.output_section(".meta")));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_TRUE(reported(client, ".meta has both ordered [`.meta' in " + o +
                                     "] and unordered [`.meta.plain' in " + o + "] sections"))
        << events(client);
  }
  {
    link_client::layout t = table();
    t.sections.push_back({.name = ".plain", .rules = {{.sections = {".meta.plain"}}}});
    LinkClient client(&obx_elf32_amigaos_vec, output_kind::executable);
    client.add_input(o);
    ASSERT_TRUE(client.prepare(t, dir_.path("fill-out"))) << events(client);
    obx_section* meta = client.output_section(".meta");
    ASSERT_TRUE(elf_fixup_link_order(client.output(), meta)) << "link-ordered pieces only";
    static const uint8_t fill[4] = {};
    obx_link_order* lo = obx_new_link_order(client.output(), meta);
    ASSERT_NE(lo, nullptr);
    lo->kind = obx_data_link_order;
    lo->offset = meta->size;
    lo->data.fill = fill;
    lo->data.fill_size = 4;
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(elf_fixup_link_order(client.output(), meta));
    EXPECT_EQ(obx_get_error(), obx_error_bad_value);
    EXPECT_TRUE(reported(client, ".meta has both ordered and unordered sections"))
        << events(client);
  }
}

// Hand-made pieces of real input sections: three whose linked sections lie
// at 0x300, 0x100 and 0x200 come out second, third, first, one after the
// other; a piece whose link field is 0 warns and sorts as address 0.
class LinkOrderPieces : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string yaml = R"(--- !ELF
FileHeader:
  Class: ELFCLASS32
  Data: ELFDATA2MSB
  Type: ET_REL
  Machine: EM_PPC
Sections:
  - Name: .text.x
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: '00000000'
  - Name: .text.y
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: '00000000'
  - Name: .text.z
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: '00000000'
  - Name: .meta.x
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_LINK_ORDER ]
    Link: .text.x
    AddressAlign: 4
    Content: '11111111'
  - Name: .meta.y
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_LINK_ORDER ]
    Link: .text.y
    AddressAlign: 4
    Content: '2222222222222222'
  - Name: .meta.z
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_LINK_ORDER ]
    Link: .text.z
    AddressAlign: 4
    Content: '333333333333333333333333'
  - Name: .meta.none
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_LINK_ORDER ]
    AddressAlign: 4
    Content: '44444444'
)";
    path_ = yaml_object(dir_, "pieces", yaml);
    testing::internal::CaptureStderr();
    input_ = std::make_unique<elf_test::Opened>(path_, &obx_elf32_amigaos_vec);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(input_->ok());
    out_ = obx_openw(dir_.path("out").c_str(), "elf32-amigaos");
    ASSERT_NE(out_, nullptr);
    meta_ = obx_make_section_anyway_with_flags(out_, ".meta", SEC_ALLOC | SEC_HAS_CONTENTS);
    code_ = obx_make_section_anyway_with_flags(out_, ".text", SEC_ALLOC | SEC_HAS_CONTENTS);
    code_->vma = 0x100;
  }
  void TearDown() override {
    if (out_ != nullptr) obx_close_all_done(out_);
  }

  obx_section* in(const char* name) { return obx_get_section_by_name(input_->get(), name); }

  // Places the code section at the output offset and appends a piece for
  // the metadata section at the running offset.
  obx_link_order* add(const char* meta, const char* text, obx_vma text_offset) {
    if (text != nullptr) {
      in(text)->output_section = code_;
      in(text)->output_offset = text_offset;
    }
    obx_section* isec = in(meta);
    obx_link_order* lo = obx_new_link_order(out_, meta_);
    lo->kind = obx_indirect_link_order;
    lo->offset = running_;
    lo->size = isec->size;
    lo->section = isec;
    isec->output_section = meta_;
    isec->output_offset = running_;
    running_ += isec->size;
    return lo;
  }

  // The pieces by their offsets; the list itself keeps its order.
  std::vector<std::pair<std::string, obx_vma>> order() const {
    std::vector<std::pair<std::string, obx_vma>> o;
    for (auto* lo = static_cast<obx_link_order*>(meta_->map_head); lo != nullptr; lo = lo->next)
      o.emplace_back(lo->section->name, lo->offset);
    std::sort(o.begin(), o.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return o;
  }

  scratch_dir dir_{"link-order-pieces"};
  std::string path_;
  std::unique_ptr<elf_test::Opened> input_;
  obx* out_ = nullptr;
  obx_section* meta_ = nullptr;
  obx_section* code_ = nullptr;
  obx_vma running_ = 0;
};

TEST_F(LinkOrderPieces, SortedByLinkedAddress) {
  obx_link_order* x = add(".meta.x", ".text.x", 0x200);
  obx_link_order* y = add(".meta.y", ".text.y", 0);
  obx_link_order* z = add(".meta.z", ".text.z", 0x100);
  EXPECT_EQ(elf_get_linked_section_vma(x), 0x300u);
  EXPECT_EQ(elf_get_linked_section_vma(y), 0x100u);
  EXPECT_EQ(elf_get_linked_section_vma(z), 0x200u);
  EXPECT_EQ(compare_link_order(y, z), -1);
  EXPECT_EQ(compare_link_order(x, z), 1);
  EXPECT_EQ(compare_link_order(x, x), 0);
  ASSERT_TRUE(elf_fixup_link_order(out_, meta_));
  // Sizes 8, 12 and 4.
  using placed = std::vector<std::pair<std::string, obx_vma>>;
  EXPECT_EQ(order(), (placed{{".meta.y", 0}, {".meta.z", 8}, {".meta.x", 20}}));
  EXPECT_EQ(in(".meta.y")->output_offset, 0u);
  EXPECT_EQ(in(".meta.z")->output_offset, 8u);
  EXPECT_EQ(in(".meta.x")->output_offset, 20u);
  EXPECT_EQ(x->offset, 20u);
  EXPECT_EQ(static_cast<obx_link_order*>(meta_->map_head), x) << "the list keeps its order";
}

TEST_F(LinkOrderPieces, UnsetLinkSortsAsZero) {
  add(".meta.x", ".text.x", 0x10);
  add(".meta.none", nullptr, 0);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(elf_fixup_link_order(out_, meta_));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(path_ + ": warning: sh_link not set for section `.meta.none'"),
            std::string::npos)
      << err;
  using placed = std::vector<std::pair<std::string, obx_vma>>;
  EXPECT_EQ(order(), (placed{{".meta.none", 0}, {".meta.x", 4}}));
}

// Sections without SHF_LINK_ORDER, or an output section without pieces,
// are left as they are.
TEST_F(LinkOrderPieces, NothingToSort) {
  EXPECT_TRUE(elf_fixup_link_order(out_, meta_));
  obx_section* plain = code_;
  for (const char* name : {".text.z", ".text.x"}) {
    obx_section* isec = in(name);
    obx_link_order* lo = obx_new_link_order(out_, plain);
    lo->kind = obx_indirect_link_order;
    lo->offset = running_;
    lo->size = isec->size;
    lo->section = isec;
    isec->output_offset = running_;
    running_ += isec->size;
  }
  ASSERT_TRUE(elf_fixup_link_order(out_, plain));
  EXPECT_EQ(in(".text.z")->output_offset, 0u);
  EXPECT_EQ(in(".text.x")->output_offset, 4u);
}

}  // namespace
