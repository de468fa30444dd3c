// Complex relocation symbols: the expressions of RELC and SRELC symbols of
// a yaml2obj object evaluated over output sections the test link client
// laid out, the refused texts, the value stored back into the symbol, and
// the complex relocation with its geometries, sound and not.
#include "obx/link/complex-relocs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read-test-support.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/section.h"
#include "tests/link-client/link-client.h"

namespace {

using link_client::LinkClient;
using link_client::output_kind;

// One expression: its text, whether it is signed (SRELC), and its value.
struct expression_case {
  const char* text;
  bool signed_p;
  obx_vma value;
};

constexpr obx_vma text_vma = 0x10000;
constexpr obx_vma text_size = 0x40;
constexpr obx_vma data_vma = 0x20000;
constexpr obx_vma data_size = 0x20;
constexpr obx_vma foo = text_vma + 0x10;
constexpr obx_vma dot_symbol = text_vma + 0x4;  // the local symbol named ".text"
constexpr obx_vma bar = data_vma + 0x8;
constexpr obx_vma wk = data_vma + 0xc;
constexpr obx_vma place = text_vma + 0x20;
constexpr obx_vma all = ~obx_vma{0};

constexpr expression_case expressions[] = {
    {".", false, place},
    {"#ff", false, 255},
    {"#FF", true, 255},
    // A number stops at the first character that is no hexadecimal digit.
    {"+#1g#2", false, 3},
    {"+s3:foo:#10", false, foo + 16},
    {"+:s3:foo,#10", true, foo + 16},
    {"s3:bar", false, bar},
    {"s2:wk", false, wk},
    // "S" takes the section first, "s" the symbol.
    {"S5:.text", false, text_vma},
    {"s5:.text", false, dot_symbol},
    {"S5:.data", false, data_vma},
    {"S9:.text.end", false, text_vma + text_size},
    {"s9:.data.end", false, data_vma + data_size},
    {"-.:S5:.text", false, place - text_vma},
    // ">>" is arithmetic when signed, logical when not.
    {">>0-#10:#2", true, all - 3},
    {">>0-#10:#2", false, 0x3ffffffffffffffc},
    {"<<#1:#3f", false, 0x8000000000000000},
    // "0-" is negation; "-" is a difference.
    {"0-#5", true, all - 4},
    {"0-:#5", false, all - 4},
    {"-#5:#3", false, 2},
    {"-#3:#5", true, all - 1},
    {"==#3:#3", false, 1},
    {"==#3:#4", false, 0},
    {"!=#3:#4", false, 1},
    {"<=0-#1:#1", true, 1},
    {"<=0-#1:#1", false, 0},
    {">=0-#1:#1", true, 0},
    {">=0-#1:#1", false, 1},
    {"<0-#1:#0", true, 1},
    {"<0-#1:#0", false, 0},
    {">0-#1:#0", true, 0},
    {">0-#1:#0", false, 1},
    {"<#1:#1", false, 0},
    {">#2:#1", false, 1},
    {"&&#2:#3", false, 1},
    {"&&#0:s3:bar", false, 0},
    {"||#0:#3", false, 1},
    {"||#0:#0", false, 0},
    {"~#0", false, all},
    {"~:#f", true, all - 15},
    {"!#0", false, 1},
    {"!:#7", false, 0},
    {"*#3:0-#2", true, all - 5},
    {"/0-#7:#2", true, all - 2},
    {"/0-#7:#2", false, 0x7ffffffffffffffc},
    {"%0-#7:#2", true, all},
    {"%0-#7:#2", false, 1},
    // The most negative value over -1 is itself, and leaves nothing.
    {"/#8000000000000000:0-#1", true, 0x8000000000000000},
    {"%#8000000000000000:0-#1", true, 0},
    {"^#f0:#ff", false, 0x0f},
    {"|#f0:#0f", false, 0xff},
    {"&#f0:#3c", false, 0x30},
    {"+*#2:s3:foo:&#ff:.", false, 2 * foo + (place & 0xff)},
};

// The object: foo, a local symbol named ".text", the global bar and the
// weak wk, then one RELC or SRELC symbol per row, named by its text.
std::string object_yaml() {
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
    Size: 0x40
  - Name: .data
    Type: SHT_PROGBITS
    Flags: [ SHF_ALLOC, SHF_WRITE ]
    AddressAlign: 4
    Size: 0x20
Symbols:
  - Name: foo
    Section: .text
    Value: 0x10
  - Name: .text
    Section: .text
    Value: 0x4
)";
  // Identical texts of the two kinds are two symbols of the same name:
  // yaml2obj drops the " (n)" that keeps its names apart.
  int n = 0;
  for (const expression_case& e : expressions) {
    std::string quoted;
    for (const char* p = e.text; *p != '\0'; ++p) quoted += *p == '\'' ? "''" : std::string(1, *p);
    y += "  - Name: '" + quoted + " (" + std::to_string(++n) + ")'\n    Type: " +
         (e.signed_p ? "9" : "8") + "\n    Index: SHN_ABS\n";
  }
  y += R"(  - Name: bar
    Section: .data
    Value: 0x8
    Binding: STB_GLOBAL
  - Name: wk
    Section: .data
    Value: 0xc
    Binding: STB_WEAK
)";
  return y;
}

// The input's local symbols with their sections, as the final link's pass
// over an input sets them up.
struct local_symbols {
  std::vector<elf_internal_symbol> syms;
  std::vector<obx_section*> sections;
};

local_symbols read_locals(obx* input) {
  local_symbols l;
  elf_file_data* tdata = elf_file_data_of(input);
  elf_internal_section_header* hdr = &tdata->symtab_header;
  const size_t count = tdata->bad_symtab ? hdr->sh_size / hdr->sh_entsize : hdr->sh_info;
  l.syms.resize(count);
  if (obx_elf_get_elf_syms(input, hdr, count, 0, l.syms.data(), nullptr, nullptr) == nullptr) {
    ADD_FAILURE() << "cannot read the local symbols";
    return l;
  }
  for (const elf_internal_symbol& s : l.syms) {
    obx_section* sec = nullptr;
    if (s.st_shndx == SHN_UNDEF)
      sec = obx_und_section_ptr;
    else if (s.st_shndx == SHN_ABS)
      sec = obx_abs_section_ptr;
    else if (s.st_shndx == SHN_COMMON)
      sec = obx_com_section_ptr;
    else
      sec = obx_section_from_elf_index(input, s.st_shndx);
    l.sections.push_back(sec);
  }
  return l;
}

const char* symbol_name(obx* input, const elf_internal_symbol& s) {
  const elf_file_data* tdata = elf_file_data_of(input);
  return obx_elf_string_from_elf_section(input, static_cast<uint32_t>(tdata->symtab_header.sh_link),
                                         static_cast<uint32_t>(s.st_name));
}

// The object linked by the client up to the layout: .text at 0x10000,
// .data at 0x20000, the global symbols in the link table.
class ComplexRelocs : public elf_test::FilesSuite<ComplexRelocs> {
 protected:
  static void SetUpTestSuite() {
    FilesSuite::SetUpTestSuite();
    object_ = new std::string(yaml("relc.o", object_yaml()));
  }
  static void TearDownTestSuite() {
    delete object_;
    object_ = nullptr;
    FilesSuite::TearDownTestSuite();
  }

  void SetUp() override {
    client_ = std::make_unique<LinkClient>(&obx_elf32_big_generic_vec, output_kind::executable);
    client_->add_input(*object_);
    link_client::layout table;
    table.sections = {
        {".text", text_vma, 0, {{"*", {".text"}}}},
        {".data", data_vma, 0, {{"*", {".data"}}}},
    };
    ASSERT_TRUE(client_->prepare(table, path("out"))) << testing::PrintToString(client_->events());
    input_ = client_->input("relc.o");
    ASSERT_NE(input_, nullptr);
    locals_ = read_locals(input_);
    flinfo_.info = &client_->info();
    flinfo_.output = client_->output();
    flinfo_.local_sections = locals_.sections.data();
    // The client reports into its events; these tests read the reports.
    obx_set_error_handler(elf_test::capture_report);
    elf_test::reports().clear();
  }

  bool eval(const char* text, bool signed_p, obx_vma* value, const char** end = nullptr) {
    const char* cursor = text;
    const bool ok = eval_symbol(value, &cursor, input_, &flinfo_, place, locals_.syms.data(),
                                locals_.syms.size(), signed_p);
    if (end != nullptr) *end = cursor;
    return ok;
  }

  static inline std::string* object_ = nullptr;
  std::unique_ptr<LinkClient> client_;
  obx* input_ = nullptr;
  local_symbols locals_;
  final_link_context flinfo_{};
};

TEST_F(ComplexRelocs, ExpressionsOfTheRelcAndSrelcSymbols) {
  std::map<std::pair<std::string, bool>, obx_vma> wanted;
  for (const expression_case& e : expressions) wanted[{e.text, e.signed_p}] = e.value;

  size_t evaluated = 0;
  for (const elf_internal_symbol& s : locals_.syms) {
    const uint8_t type = elf_st_type(s.st_info);
    if (type != STT_RELC && type != STT_SRELC) continue;
    const char* text = symbol_name(input_, s);
    ASSERT_NE(text, nullptr);
    const bool signed_p = type == STT_SRELC;
    auto it = wanted.find({text, signed_p});
    ASSERT_NE(it, wanted.end()) << text;
    obx_vma value = 0;
    const char* end = nullptr;
    EXPECT_TRUE(eval(text, signed_p, &value, &end)) << text;
    EXPECT_EQ(value, it->second) << text << (signed_p ? " signed" : " unsigned");
    EXPECT_EQ(end, text + std::strlen(text)) << text;
    ++evaluated;
  }
  EXPECT_EQ(evaluated, wanted.size());
  EXPECT_TRUE(elf_test::reports().empty()) << testing::PrintToString(elf_test::reports());
}

// The cursor stops after one expression; what follows is the caller's.
TEST_F(ComplexRelocs, TheCursorStopsAfterTheExpression) {
  obx_vma value = 0;
  const char* end = nullptr;
  const char* text = "+#1:#2:rest";
  ASSERT_TRUE(eval(text, false, &value, &end));
  EXPECT_EQ(value, 3u);
  EXPECT_STREQ(end, ":rest");
}

TEST_F(ComplexRelocs, TextsOfTheLongestLengths) {
  // 4096 characters are read; 4097 are refused before anything is parsed.
  const std::string longest = "#" + std::string(4094, '0') + "7";
  ASSERT_EQ(longest.size(), 4096u);
  obx_vma value = 0;
  EXPECT_TRUE(eval(longest.c_str(), false, &value));
  EXPECT_EQ(value, 7u);

  obx_set_error(obx_error_no_error);
  const std::string too_long = longest + "0";
  EXPECT_FALSE(eval(too_long.c_str(), false, &value));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_TRUE(elf_test::reports().empty());

  // The longest name a text can hold names nothing here; one character
  // more runs past the end of the text.
  const std::string name(4090, 'n');
  const std::string named = "s4090:" + name;
  ASSERT_EQ(named.size(), 4096u);
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(eval(named.c_str(), false, &value));
  EXPECT_EQ(obx_get_error(), obx_error_no_error);
  EXPECT_TRUE(elf_test::any_report_contains("undefined symbol reference in complex symbol: nnn"));

  const std::string past_the_end = "s4091:" + name;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(eval(past_the_end.c_str(), false, &value));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

// The deepest expression the longest text holds: every operator nests one
// level further.
TEST_F(ComplexRelocs, DeeplyNestedExpression) {
  std::string text(4095, '~');
  text += "#";
  obx_vma value = 0;
  ASSERT_TRUE(eval(text.c_str(), false, &value));
  EXPECT_EQ(value, all);
  text.replace(0, 2, "0-");
  ASSERT_TRUE(eval(text.c_str(), true, &value));
  EXPECT_EQ(value, 1u);
}

// A refused text: its error (no error for an unresolved name, which only
// prints) and the report it gives, if any.
struct refused_case {
  const char* text;
  bool signed_p;
  obx_error error;
  const char* report;
};

constexpr refused_case refused[] = {
    {"", false, obx_error_invalid_operation, nullptr},
    {"?#1", false, obx_error_invalid_operation, "unknown operator '?' in complex symbol"},
    {"+#1:?", false, obx_error_invalid_operation, "unknown operator '?' in complex symbol"},
    // The name or its separator would run past the end of the text.
    {"s3", false, obx_error_invalid_operation, nullptr},
    {"s", false, obx_error_invalid_operation, nullptr},
    {"S5:foo", false, obx_error_invalid_operation, nullptr},
    {"+s3:foo:s4:bar", false, obx_error_invalid_operation, nullptr},
    {"s99999999999999999999999:foo", false, obx_error_invalid_operation, nullptr},
    // A binary operator whose first operand ends the text.
    {"+#1", false, obx_error_invalid_operation, nullptr},
    {"+#1:", false, obx_error_invalid_operation, nullptr},
    {"~", false, obx_error_invalid_operation, nullptr},
    // Shift counts outside 0-63.
    {"<<#1:#40", false, obx_error_invalid_operation, nullptr},
    {">>#1:#ffffffffffffffff", false, obx_error_invalid_operation, nullptr},
    {">>#1:0-#1", true, obx_error_invalid_operation, nullptr},
    {"<<0-#1:#40", true, obx_error_invalid_operation, nullptr},
    // Division by zero.
    {"/#1:#0", false, obx_error_invalid_operation,
     "relc.o: division by zero in complex symbol: /#1:#0"},
    {"%0-#1:-#2:#2", true, obx_error_invalid_operation,
     "relc.o: division by zero in complex symbol: %0-#1:-#2:#2"},
    // Unresolved names.
    {"s3:zzz", false, obx_error_no_error, "undefined symbol reference in complex symbol: zzz"},
    {"S4:.bss", false, obx_error_no_error, "undefined section reference in complex symbol: .bss"},
    {"S8:.bss.end", false, obx_error_no_error,
     "undefined section reference in complex symbol: .bss.end"},
    // Both operands of "&&" and "||" are evaluated.
    {"&&#0:s3:zzz", false, obx_error_no_error, "undefined symbol reference in complex symbol: zzz"},
    {"||#1:s3:zzz", false, obx_error_no_error, "undefined symbol reference in complex symbol: zzz"},
};

TEST_F(ComplexRelocs, RefusedTexts) {
  for (const refused_case& r : refused) {
    elf_test::reports().clear();
    obx_set_error(obx_error_no_error);
    obx_vma value = 0x5a5a;
    EXPECT_FALSE(eval(r.text, r.signed_p, &value)) << r.text;
    EXPECT_EQ(obx_get_error(), r.error) << r.text;
    if (r.report == nullptr) {
      EXPECT_TRUE(elf_test::reports().empty())
          << r.text << ": " << testing::PrintToString(elf_test::reports());
    } else {
      EXPECT_EQ(elf_test::reports().size(), 1u) << r.text;
      EXPECT_TRUE(elf_test::any_report_contains(r.report))
          << r.text << ": " << testing::PrintToString(elf_test::reports());
    }
  }
}

TEST_F(ComplexRelocs, ResolveSection) {
  obx_section* sections = client_->output()->sections;
  obx_vma v = 0;
  EXPECT_TRUE(resolve_section(".data", sections, &v));
  EXPECT_EQ(v, data_vma);
  EXPECT_TRUE(resolve_section(".text.end", sections, &v));
  EXPECT_EQ(v, text_vma + text_size);
  EXPECT_FALSE(resolve_section(".tex", sections, &v));
  EXPECT_FALSE(resolve_section(".text.en", sections, &v));
  EXPECT_FALSE(resolve_section("", sections, &v));
  EXPECT_FALSE(resolve_section(".text", nullptr, &v));
}

TEST_F(ComplexRelocs, ResolveSymbol) {
  obx_vma v = 0;
  EXPECT_TRUE(resolve_symbol("foo", input_, &flinfo_, &v, locals_.syms.data(),
                             locals_.syms.size()));
  EXPECT_EQ(v, foo);
  EXPECT_TRUE(resolve_symbol("bar", input_, &flinfo_, &v, locals_.syms.data(),
                             locals_.syms.size()));
  EXPECT_EQ(v, bar);
  // An undefined link symbol does not resolve.
  obx_link_hash_symbol* h =
      obx_link_hash_lookup(client_->info().hash, "undef", true, true, false);
  ASSERT_NE(h, nullptr);
  h->kind = obx_link_hash_undefined;
  EXPECT_FALSE(resolve_symbol("undef", input_, &flinfo_, &v, locals_.syms.data(),
                              locals_.syms.size()));
  // The local symbols searched are only the ones given.
  EXPECT_FALSE(resolve_symbol("foo", input_, &flinfo_, &v, locals_.syms.data(), 1));
  // A local symbol the final link gave no section has no address.
  size_t foo_index = 0;
  for (size_t i = 0; i < locals_.syms.size(); ++i)
    if (std::strcmp(symbol_name(input_, locals_.syms[i]), "foo") == 0) foo_index = i;
  ASSERT_NE(foo_index, 0u);
  locals_.sections[foo_index] = nullptr;
  EXPECT_FALSE(resolve_symbol("foo", input_, &flinfo_, &v, locals_.syms.data(),
                              locals_.syms.size()));
}

TEST(ComplexRelocAddend, Decoded) {
  complex_addend f;
  const uint64_t encoded = 5u | (17u << 6) | (32u << 12) | (4u << 18) | (2u << 22) | (1u << 26) |
                           (1u << 27) | (1u << 29) | (uint64_t{1} << 40);
  decode_complex_addend(&f, encoded);
  EXPECT_EQ(f.bit_start, 5u);
  EXPECT_EQ(f.bit_length, 17u);
  EXPECT_EQ(f.operand_length, 32u);
  EXPECT_EQ(f.word_size, 4u);
  EXPECT_EQ(f.chunk_size, 2u);
  EXPECT_TRUE(f.lsb_first);
  EXPECT_FALSE(f.signed_check);
  EXPECT_TRUE(f.no_check);
  decode_complex_addend(&f, 63u | (63u << 6) | (63u << 12) | (15u << 18) | (15u << 22) | (1u << 28));
  EXPECT_EQ(f.bit_start, 63u);
  EXPECT_EQ(f.bit_length, 63u);
  EXPECT_EQ(f.operand_length, 63u);
  EXPECT_EQ(f.word_size, 15u);
  EXPECT_EQ(f.chunk_size, 15u);
  EXPECT_FALSE(f.lsb_first);
  EXPECT_TRUE(f.signed_check);
  EXPECT_FALSE(f.no_check);
}

// The value stored back: a local symbol becomes absolute, a global one's
// link symbol becomes defined in the absolute section.
class ComplexSymbolValue : public elf_test::FilesSuite<ComplexSymbolValue> {
 protected:
  // Symbols: 0 null, 1 local a, 2 global RELC g (among the locals: Info
  // is past it), 3 local b, then the globals c and d.
  static constexpr const char* yaml_text = R"(--- !ELF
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
    Size: 0x10
  - Name: .symtab
    Type: SHT_SYMTAB
    Info: 4
Symbols:
  - Name: a
    Type: 8
    Section: .text
  - Name: g
    Type: 8
    Binding: STB_GLOBAL
    Section: .text
  - Name: b
    Section: .text
  - Name: c
    Binding: STB_GLOBAL
    Section: .text
  - Name: d
    Binding: STB_GLOBAL
)";

  void SetUp() override {
    file_ = yaml("value.o", yaml_text);
    input_ = std::make_unique<elf_test::Opened>(file_, &elf_test::amigaos_vec);
    ASSERT_TRUE(input_->ok());
    tdata_ = input_->tdata();
    ASSERT_EQ(tdata_->symtab_header.sh_info, 4u);
    ASSERT_EQ(tdata_->symtab_header.sh_size / tdata_->symtab_header.sh_entsize, 6u);
    syms_.resize(6);
    ASSERT_NE(obx_elf_get_elf_syms(input_->get(), &tdata_->symtab_header, 6, 0, syms_.data(),
                                   nullptr, nullptr),
              nullptr);
    ASSERT_EQ(elf_st_bind(syms_[2].st_info), STB_GLOBAL);

    output_.reset(obx_testing::new_fake_obx(&elf_test::amigaos_vec, OBX_DIR_WRITE, "out"));
    table_ = _obx_elf_link_hash_table_create(output_.get());
    ASSERT_NE(table_, nullptr);
    c_ = entry("c");
    d_ = entry("d");
    c_->root.kind = obx_link_hash_undefined;
    d_->root.kind = obx_link_hash_undefined;
  }
  void TearDown() override {
    if (table_ != nullptr) output_->target->link_hash_table_free(table_);
  }

  elf_link_hash_symbol* entry(const char* name) {
    return reinterpret_cast<elf_link_hash_symbol*>(
        obx_link_hash_lookup(table_, name, true, true, false));
  }
  // The link symbols of the globals, from the first global on (or from
  // symbol 0 for a table that mixes).
  void link_symbols(std::vector<elf_link_hash_symbol*> hashes) {
    hashes_ = std::move(hashes);
    tdata_->symbol_hashes = hashes_.data();
  }

  std::string file_;
  std::unique_ptr<elf_test::Opened> input_;
  elf_file_data* tdata_ = nullptr;
  std::vector<elf_internal_symbol> syms_;
  obx_testing::obx_ptr output_;
  obx_link_hash_table* table_ = nullptr;
  elf_link_hash_symbol* c_ = nullptr;
  elf_link_hash_symbol* d_ = nullptr;
  std::vector<elf_link_hash_symbol*> hashes_;
};

TEST_F(ComplexSymbolValue, LocalSymbolBecomesAbsolute) {
  link_symbols({c_, d_});
  set_symbol_value(input_->get(), syms_.data(), 4, 1, 0x1234);
  EXPECT_EQ(syms_[1].st_shndx, SHN_ABS);
  EXPECT_EQ(syms_[1].st_value, 0x1234u);
  EXPECT_EQ(c_->root.kind, obx_link_hash_undefined);
  EXPECT_EQ(d_->root.kind, obx_link_hash_undefined);
}

// A global-binding RELC symbol before the first global of a table that
// keeps its locals first is a local symbol to the final link; it has no
// link symbol, and none is written through a negative index.
TEST_F(ComplexSymbolValue, GlobalBindingAmongTheLocalsBecomesAbsolute) {
  link_symbols({c_, d_});
  set_symbol_value(input_->get(), syms_.data(), 4, 2, 0xfeed);
  EXPECT_EQ(syms_[2].st_shndx, SHN_ABS);
  EXPECT_EQ(syms_[2].st_value, 0xfeedu);
  EXPECT_EQ(c_->root.kind, obx_link_hash_undefined);
  EXPECT_EQ(d_->root.kind, obx_link_hash_undefined);
}

TEST_F(ComplexSymbolValue, GlobalSymbolsLinkSymbolBecomesDefined) {
  link_symbols({c_, d_});
  set_symbol_value(input_->get(), syms_.data(), 4, 5, 0x42);
  EXPECT_EQ(d_->root.kind, obx_link_hash_defined);
  EXPECT_EQ(d_->root.def_section, obx_abs_section_ptr);
  EXPECT_EQ(d_->root.def_value, 0x42u);
  EXPECT_EQ(c_->root.kind, obx_link_hash_undefined);
  EXPECT_EQ(syms_[5].st_shndx, SHN_UNDEF);
}

TEST_F(ComplexSymbolValue, FollowsIndirectAndWarningSymbols) {
  elf_link_hash_symbol* real = entry("real");
  elf_link_hash_symbol* warn = entry("warn");
  real->root.kind = obx_link_hash_undefined;
  warn->root.kind = obx_link_hash_warning;
  warn->root.link = &real->root;
  c_->root.kind = obx_link_hash_indirect;
  c_->root.link = &warn->root;
  link_symbols({c_, d_});
  set_symbol_value(input_->get(), syms_.data(), 4, 4, 0x99);
  EXPECT_EQ(real->root.kind, obx_link_hash_defined);
  EXPECT_EQ(real->root.def_value, 0x99u);
  EXPECT_EQ(c_->root.kind, obx_link_hash_indirect);
  EXPECT_EQ(warn->root.kind, obx_link_hash_warning);
}

// In a table that mixes locals and globals every symbol counts as local
// by index, and a non-local one's link symbol is found by its own index.
TEST_F(ComplexSymbolValue, MixedTableUsesTheIndexItself) {
  tdata_->bad_symtab = true;
  elf_link_hash_symbol* g = entry("g");
  g->root.kind = obx_link_hash_undefined;
  link_symbols({nullptr, nullptr, g, nullptr, c_, d_});
  set_symbol_value(input_->get(), syms_.data(), 6, 2, 0x77);
  EXPECT_EQ(g->root.kind, obx_link_hash_defined);
  EXPECT_EQ(g->root.def_value, 0x77u);
  EXPECT_NE(syms_[2].st_shndx, SHN_ABS);
  set_symbol_value(input_->get(), syms_.data(), 6, 3, 0x78);
  EXPECT_EQ(syms_[3].st_shndx, SHN_ABS);
  EXPECT_EQ(syms_[3].st_value, 0x78u);
  tdata_->bad_symtab = false;
}

// An index with no link symbol (none made yet, or past the table) leaves
// everything as it was.
TEST_F(ComplexSymbolValue, MissingLinkSymbolChangesNothing) {
  link_symbols({nullptr, d_});
  set_symbol_value(input_->get(), syms_.data(), 4, 4, 0x1);
  set_symbol_value(input_->get(), syms_.data(), 4, 6, 0x1);
  set_symbol_value(input_->get(), syms_.data(), 4, 1000, 0x1);
  EXPECT_EQ(d_->root.kind, obx_link_hash_undefined);
  tdata_->symbol_hashes = nullptr;
  set_symbol_value(input_->get(), syms_.data(), 4, 5, 0x1);
  EXPECT_EQ(d_->root.kind, obx_link_hash_undefined);
}

// The complex relocation: a row gives the addend's fields, the offset,
// the word before, the value, and the word after with the status.
struct complex_case {
  const char* what;
  uint32_t bit_start;
  uint32_t bit_length;
  uint32_t word_size;
  uint32_t chunk_size;
  bool lsb_first;
  bool signed_check;
  bool no_check;
  bool little_endian;
  obx_vma offset;
  std::vector<uint8_t> before;
  obx_vma value;
  std::vector<uint8_t> after;
  obx_reloc_status status;
};

uint64_t encode(const complex_case& c) {
  return c.bit_start | (c.bit_length << 6) | (uint64_t{c.bit_length} << 12) |
         (uint64_t{c.word_size} << 18) | (uint64_t{c.chunk_size} << 22) |
         (uint64_t{c.lsb_first} << 27) | (uint64_t{c.signed_check} << 28) |
         (uint64_t{c.no_check} << 29);
}

using bytes = std::vector<uint8_t>;
const bytes aa4 = {0xaa, 0xaa, 0xaa, 0xaa};
const bytes aa8 = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};

const complex_case complex_cases[] = {
    {"top half, numbered from the top", 0, 16, 4, 4, false, false, false, false, 0, aa4, 0x1234,
     {0x12, 0x34, 0xaa, 0xaa}, obx_reloc_ok},
    {"low half, numbered from the bottom", 15, 16, 4, 4, true, false, false, false, 0, aa4, 0x1234,
     {0xaa, 0xaa, 0x12, 0x34}, obx_reloc_ok},
    {"middle byte", 8, 8, 4, 4, false, false, false, false, 0, aa4, 0x5c,
     {0xaa, 0x5c, 0xaa, 0xaa}, obx_reloc_ok},
    {"one byte word", 7, 4, 1, 1, true, false, false, false, 0, {0xaa}, 0x3, {0x3a}, obx_reloc_ok},
    // Units of two bytes, each little-endian, the first most significant.
    {"little-endian halves", 15, 16, 4, 2, true, false, false, true, 0, aa4, 0x1234,
     {0xaa, 0xaa, 0x34, 0x12}, obx_reloc_ok},
    {"little-endian word", 15, 16, 4, 4, true, false, false, true, 0, aa4, 0x1234,
     {0x34, 0x12, 0xaa, 0xaa}, obx_reloc_ok},
    {"eight bytes in two units", 39, 8, 8, 4, true, false, false, false, 0, aa8, 0x11,
     {0xaa, 0xaa, 0xaa, 0x11, 0xaa, 0xaa, 0xaa, 0xaa}, obx_reloc_ok},
    {"eight bytes in one unit", 63, 8, 8, 8, true, false, false, true, 0, aa8, 0x11,
     {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0x11}, obx_reloc_ok},
    {"at an offset, to the section's end", 7, 8, 2, 1, true, false, false, false, 2, aa4, 0x77,
     {0xaa, 0xaa, 0xaa, 0x77}, obx_reloc_ok},
    // Overflow is reported and the field written all the same.
    {"unsigned overflow", 7, 8, 4, 4, true, false, false, false, 0, aa4, 0x1ff,
     {0xaa, 0xaa, 0xaa, 0xff}, obx_reloc_overflow},
    {"signed fits", 7, 8, 4, 4, true, true, false, false, 0, aa4, ~obx_vma{0},
     {0xaa, 0xaa, 0xaa, 0xff}, obx_reloc_ok},
    {"signed overflow", 7, 8, 4, 4, true, true, false, false, 0, aa4, 0x80,
     {0xaa, 0xaa, 0xaa, 0x80}, obx_reloc_overflow},
    {"no check", 7, 8, 4, 4, true, false, true, false, 0, aa4, 0x1ff, {0xaa, 0xaa, 0xaa, 0xff},
     obx_reloc_ok},
    // A field of no length (a mask of all 64 bits) at the top of the word.
    {"no length at the top", 0, 0, 8, 8, false, false, false, false, 0, aa8, 0x1234, aa8,
     obx_reloc_ok},
    // Geometries refused: nothing is written.
    {"negative shift", 3, 8, 4, 4, true, false, false, false, 0, aa4, 0xff, aa4, obx_reloc_other},
    {"field longer than the word", 0, 40, 4, 4, false, false, false, false, 0, aa4, 0xff, aa4,
     obx_reloc_other},
    {"field past the top of the word", 20, 4, 2, 2, true, false, false, false, 0, aa4, 0xf, aa4,
     obx_reloc_other},
    {"word size 0", 7, 8, 0, 1, true, false, false, false, 0, aa4, 0xf, aa4, obx_reloc_other},
    {"word size 9", 7, 8, 9, 1, true, false, false, false, 0, bytes(16, 0xaa), 0xf,
     bytes(16, 0xaa), obx_reloc_other},
    {"chunk size 3", 7, 8, 3, 3, true, false, false, false, 0, aa4, 0xf, aa4, obx_reloc_other},
    {"chunk size 0", 7, 8, 4, 0, true, false, false, false, 0, aa4, 0xf, aa4, obx_reloc_other},
    {"word not a multiple of the chunk", 7, 8, 6, 4, true, false, false, false, 0, aa8, 0xf, aa8,
     obx_reloc_other},
    {"word past the section's end", 7, 8, 4, 4, true, false, false, false, 2, aa4, 0xf, aa4,
     obx_reloc_other},
    {"offset past the section's end", 7, 8, 1, 1, true, false, false, false, 5, aa4, 0xf, aa4,
     obx_reloc_other},
};

TEST(ComplexRelocation, Geometries) {
  obx_testing::obx_ptr big(obx_testing::new_fake_obx(&elf_test::powerpc_vec));
  obx_testing::obx_ptr little(obx_testing::new_fake_obx(&elf_test::powerpcle_vec));
  for (const complex_case& c : complex_cases) {
    obx_section sec{};
    sec.name = ".text";
    sec.size = c.before.size();
    // Exactly the section's bytes, so that a stray access shows in the
    // sanitizer build.
    auto contents = std::make_unique<uint8_t[]>(c.before.size());
    std::memcpy(contents.get(), c.before.data(), c.before.size());
    elf_internal_reloc rel{};
    rel.r_offset = c.offset;
    rel.r_addend = static_cast<int64_t>(encode(c));
    const obx_reloc_status status = obx_elf_perform_complex_relocation(
        c.little_endian ? little.get() : big.get(), &sec, contents.get(), &rel, c.value);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(bytes(contents.get(), contents.get() + c.before.size()), c.after) << c.what;
  }
}

TEST(ComplexRelocation, ValuesInUnits) {
  obx_testing::obx_ptr big(obx_testing::new_fake_obx(&elf_test::powerpc_vec));
  obx_testing::obx_ptr little(obx_testing::new_fake_obx(&elf_test::powerpcle_vec));
  const uint8_t word[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(get_value(8, 1, big.get(), word), 0x0102030405060708u);
  EXPECT_EQ(get_value(8, 1, little.get(), word), 0x0102030405060708u);
  EXPECT_EQ(get_value(8, 2, little.get(), word), 0x0201040306050807u);
  EXPECT_EQ(get_value(8, 4, little.get(), word), 0x0403020108070605u);
  EXPECT_EQ(get_value(8, 8, little.get(), word), 0x0807060504030201u);
  EXPECT_EQ(get_value(4, 2, big.get(), word), 0x01020304u);

  uint8_t out[8] = {};
  put_value(8, 2, little.get(), 0x0201040306050807u, out);
  EXPECT_EQ(bytes(out, out + 8), bytes(word, word + 8));
  put_value(8, 8, big.get(), 0x1112131415161718u, out);
  EXPECT_EQ(bytes(out, out + 8), (bytes{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
  put_value(2, 1, big.get(), 0xabcd, out);
  EXPECT_EQ(bytes(out, out + 3), (bytes{0xab, 0xcd, 0x13}));
}

}  // namespace
