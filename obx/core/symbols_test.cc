// Canonical symbols: class letters and their precedence, local labels,
// printing, the output symbol table and minisymbols.
#include "obx/symbol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/section.h"
#include "obx/target.h"
#include "obx/core/test-support.h"

namespace {

using obx_testing::obx_ptr;

// Renewed for every descriptor, so that a test can swap single slots.
obx_target fake_vector;

// Resets the shared vector as a whole, so a test must call this first and replace slots
// afterwards. It uses EXPECT because a fatal ASSERT can't be used in a function that returns a
// value.
obx_ptr make_obx(obx_direction direction = OBX_DIR_WRITE) {
  fake_vector = obx_testing::stub_vector("fake-symbols");
  obx_ptr aobx(obx_testing::new_fake_obx(&fake_vector, direction));
  EXPECT_NE(aobx, nullptr);
  return aobx;
}

// Fields not given here stay zero, so a section has only the flags its row names.
obx_section plain_section(const char* name, uint32_t flags, obx_vma vma = 0) {
  obx_section sec{};
  sec.name = name;
  sec.flags = flags;
  sec.vma = vma;
  return sec;
}

// The symbol keeps the section's address, so the section must outlive it.
obx_symbol symbol_in(obx_section* sec, uint32_t flags, obx_vma value = 0,
                     const char* name = "sym") {
  obx_symbol sym{};
  sym.name = name;
  sym.flags = flags;
  sym.section = sec;
  sym.value = value;
  return sym;
}

constexpr uint32_t text_section_flags = SEC_CODE | SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;

// Many rows set flags that a later test would also accept, so moving a test in obx_decode_symclass
// changes a letter here. For example, an undefined symbol with the ifunc flag must stay 'U'.
TEST(SymbolClass, PrecedenceOfTheTests) {
  obx_section text = plain_section(".text", text_section_flags);
  // A section separate from the standard common one, so its row expects 'C' from the SEC_IS_COMMON
  // flag rather than from the section's address.
  obx_section common = plain_section("COMMON", SEC_IS_COMMON);
  const struct {
    const char* what;
    obx_section* sec;
    uint32_t flags;
    char letter;
  } rows[] = {
      {"standard common", obx_com_section_ptr, SYM_GLOBAL, 'C'},
      {"common beats weak and ifunc", obx_com_section_ptr,
       SYM_WEAK | SYM_INDIRECT_FUNCTION | SYM_LOCAL, 'C'},
      {"any common section", &common, 0, 'C'},
      {"undefined", obx_und_section_ptr, 0, 'U'},
      {"undefined global", obx_und_section_ptr, SYM_GLOBAL, 'U'},
      {"undefined beats ifunc", obx_und_section_ptr, SYM_INDIRECT_FUNCTION, 'U'},
      {"weak undefined function", obx_und_section_ptr, SYM_WEAK | SYM_FUNCTION, 'w'},
      {"weak undefined object", obx_und_section_ptr, SYM_WEAK | SYM_OBJECT, 'v'},
      {"indirect", obx_ind_section_ptr, SYM_GLOBAL, 'I'},
      {"indirect beats weak", obx_ind_section_ptr, SYM_WEAK, 'I'},
      {"ifunc", &text, SYM_GLOBAL | SYM_INDIRECT_FUNCTION, 'i'},
      {"ifunc beats weak", &text, SYM_WEAK | SYM_INDIRECT_FUNCTION, 'i'},
      {"weak defined", &text, SYM_WEAK | SYM_FUNCTION, 'W'},
      {"weak defined object", &text, SYM_WEAK | SYM_OBJECT, 'V'},
      {"weak beats unique", &text, SYM_WEAK | SYM_UNIQUE, 'W'},
      {"unique", &text, SYM_GLOBAL | SYM_UNIQUE, 'u'},
      {"neither local nor global", &text, SYM_FUNCTION, '?'},
      {"neither, absolute", obx_abs_section_ptr, 0, '?'},
      {"local absolute", obx_abs_section_ptr, SYM_LOCAL, 'a'},
      {"global absolute", obx_abs_section_ptr, SYM_GLOBAL, 'A'},
      {"local text", &text, SYM_LOCAL, 't'},
      {"global text", &text, SYM_GLOBAL, 'T'},
      {"both bindings count as global", &text, SYM_GLOBAL | SYM_LOCAL, 'T'},
      {"no section", nullptr, SYM_GLOBAL, '?'},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    obx_symbol sym = symbol_in(r.sec, r.flags);
    EXPECT_EQ(obx_decode_symclass(&sym), r.letter);
  }
}

// Names found in the prefix table decide by themselves, while ".mysec" and "my.text" match nothing
// and fall back to their flags. "codeword" shows that a prefix needs no separator after it.
TEST(SymbolClass, SectionNamesBeforeFlags) {
  const struct {
    const char* name;
    uint32_t flags;
    uint32_t sym_flags;
    char letter;
  } rows[] = {
      {".rodata.str1.1", SEC_HAS_CONTENTS | SEC_READONLY, SYM_GLOBAL, 'R'},
      {".text.startup", text_section_flags, SYM_LOCAL, 't'},
      {".mysec", SEC_CODE | SEC_HAS_CONTENTS, SYM_GLOBAL, 'T'},
      // The name wins over contradicting flags.
      {".bss", SEC_CODE | SEC_HAS_CONTENTS, SYM_LOCAL, 'b'},
      {".data", SEC_HAS_CONTENTS, SYM_GLOBAL, 'D'},
      {".sdata2", SEC_HAS_CONTENTS, SYM_LOCAL, 'g'},
      {".debug_info", SEC_HAS_CONTENTS, SYM_GLOBAL, 'N'},
      {"code", 0, SYM_LOCAL, 't'},
      {"codeword", 0, SYM_LOCAL, 't'},
      {"zerovars", SEC_HAS_CONTENTS, SYM_LOCAL, 'b'},
      // A prefix must start the name.
      {"my.text", SEC_DATA | SEC_HAS_CONTENTS, SYM_LOCAL, 'd'},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    obx_section sec = plain_section(r.name, r.flags);
    obx_symbol sym = symbol_in(&sec, r.sym_flags);
    EXPECT_EQ(obx_decode_symclass(&sym), r.letter);
  }
}

// Repeats the prefix table by hand, so a row added or changed in symbols.cc must be carried over
// here as well.
TEST(SymbolClass, EveryPrefixRow) {
  const struct {
    const char* prefix;
    char letter;
  } rows[] = {
      {".bss", 'b'},    {"code", 't'},     {".data", 'd'},   {"*DEBUG*", 'N'}, {".debug", 'N'},
      {".drectve", 'i'}, {".edata", 'e'},  {".fini", 't'},   {".idata", 'i'},  {".init", 't'},
      {".pdata", 'p'},  {".rdata", 'r'},   {".rodata", 'r'}, {".sbss", 's'},   {".scommon", 'c'},
      {".sdata", 'g'},  {".text", 't'},    {"vars", 'd'},    {"zerovars", 'b'},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.prefix);
    EXPECT_EQ(coff_section_type(r.prefix), r.letter);
    // The added suffix shows that rows match as prefixes: ".bss.x" must give the same letter as
    // ".bss".
    const std::string longer = std::string(r.prefix) + ".x";
    EXPECT_EQ(coff_section_type(longer.c_str()), r.letter);
    // Section flags that would say otherwise are not consulted.
    obx_section sec = plain_section(r.prefix, SEC_DEBUGGING | SEC_HAS_CONTENTS);
    obx_symbol sym = symbol_in(&sec, SYM_LOCAL);
    EXPECT_EQ(obx_decode_symclass(&sym), r.letter);
  }
  // None of these can match: the first is unknown, the second is empty, and ".bs" ends before its
  // prefix does.
  EXPECT_EQ(coff_section_type(".mysec"), '?');
  EXPECT_EQ(coff_section_type(""), '?');
  EXPECT_EQ(coff_section_type(".bs"), '?');
}

// Rows combine flags to fix the order of the tests. Small data gives 'g' when SEC_DATA is set, 's'
// when the section has no contents, and '?' when it has contents but no data flag.
TEST(SymbolClass, LettersFromSectionFlags) {
  const struct {
    uint32_t flags;
    char letter;
  } rows[] = {
      {SEC_CODE, 't'},
      {SEC_CODE | SEC_DATA | SEC_READONLY, 't'},
      {SEC_DATA | SEC_READONLY | SEC_SMALL_DATA, 'r'},
      {SEC_DATA | SEC_SMALL_DATA, 'g'},
      {SEC_DATA, 'd'},
      {SEC_SMALL_DATA, 's'},
      {SEC_ALLOC, 'b'},
      {0, 'b'},
      {SEC_HAS_CONTENTS | SEC_DEBUGGING | SEC_READONLY, 'N'},
      {SEC_HAS_CONTENTS | SEC_READONLY, 'n'},
      {SEC_HAS_CONTENTS | SEC_SMALL_DATA, '?'},
      {SEC_HAS_CONTENTS, '?'},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.flags);
    // This name matches no prefix, so obx_decode_symclass has to take its letter from the flags.
    obx_section sec = plain_section(".mysec", r.flags);
    EXPECT_EQ(decode_section_type(&sec), r.letter);
    obx_symbol local = symbol_in(&sec, SYM_LOCAL);
    obx_symbol global = symbol_in(&sec, SYM_GLOBAL);
    EXPECT_EQ(obx_decode_symclass(&local), r.letter);
    // Works out the expected capital without calling the code under test. 'N' and '?' have no
    // other form and stay the same for global symbols.
    const char upper = r.letter >= 'a' && r.letter <= 'z' ? r.letter - 'a' + 'A' : r.letter;
    EXPECT_EQ(obx_decode_symclass(&global), upper);
  }
}

TEST(SymbolClass, UndefinedLetters) {
  // Stays within 0 to 127, where the conversion to char keeps the value whether char is signed or
  // not.
  for (int c = 0; c < 128; ++c) {
    const bool undefined = c == 'U' || c == 'w' || c == 'v';
    EXPECT_EQ(obx_is_undefined_symclass(static_cast<char>(c)), undefined) << c;
  }
}

// Each symbol carries 0x10. The data rows add the section's 0x1000, the absolute and common rows
// expect 0x10 unchanged, and the undefined rows expect 0 in spite of the stored value.
TEST(SymbolInfo, ValueAndLetter) {
  obx_section data = plain_section(".data", SEC_DATA | SEC_HAS_CONTENTS, 0x1000);
  const struct {
    obx_section* sec;
    uint32_t flags;
    char letter;
    obx_vma value;
  } rows[] = {
      {obx_und_section_ptr, 0, 'U', 0},
      {obx_und_section_ptr, SYM_WEAK, 'w', 0},
      {obx_und_section_ptr, SYM_WEAK | SYM_OBJECT, 'v', 0},
      {&data, SYM_GLOBAL, 'D', 0x1010},
      {&data, SYM_LOCAL, 'd', 0x1010},
      {&data, SYM_WEAK, 'W', 0x1010},
      {obx_abs_section_ptr, SYM_GLOBAL, 'A', 0x10},
      {obx_com_section_ptr, SYM_GLOBAL, 'C', 0x10},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.letter);
    obx_symbol sym = symbol_in(r.sec, r.flags, 0x10, "name");
    obx_symbol_info_record info{};
    obx_symbol_info(&sym, &info);
    EXPECT_EQ(info.type, r.letter);
    EXPECT_EQ(info.value, r.value);
    // Compares pointers, not text: the record must share the symbol's name instead of copying it.
    EXPECT_EQ(info.name, sym.name);
    // Not written by obx_symbol_info; it is null because the record was zeroed above.
    EXPECT_EQ(info.stab_name, nullptr);
  }
}

TEST(Symbols, MakeEmptySymbol) {
  obx_ptr aobx = make_obx();
  obx_symbol* sym = _obx_generic_make_empty_symbol(aobx.get());
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->owner, aobx.get());
  EXPECT_EQ(sym->name, nullptr);
  EXPECT_EQ(sym->value, 0u);
  EXPECT_EQ(sym->flags, 0u);
  EXPECT_EQ(sym->section, nullptr);
  EXPECT_EQ(sym->target_data.p, nullptr);
  // A second call must return a new symbol, not the one handed out before.
  EXPECT_NE(_obx_generic_make_empty_symbol(aobx.get()), sym);
}

// The refusal names the read and both directions, so a descriptor with no direction is accepted as
// long as its format is object.
TEST(Symbols, SetSymtabOnlyOnWritableObjects) {
  const struct {
    obx_format format;
    obx_direction direction;
    bool ok;
  } rows[] = {
      {OBX_FORMAT_OBJECT, OBX_DIR_WRITE, true},   {OBX_FORMAT_OBJECT, OBX_DIR_NONE, true},
      {OBX_FORMAT_OBJECT, OBX_DIR_READ, false},   {OBX_FORMAT_OBJECT, OBX_DIR_BOTH, false},
      {OBX_FORMAT_UNKNOWN, OBX_DIR_WRITE, false}, {OBX_FORMAT_ARCHIVE, OBX_DIR_WRITE, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.format << "/" << r.direction);
    obx_ptr aobx = make_obx(r.direction);
    aobx->format = r.format;
    obx_symbol a{}, b{};
    obx_symbol* table[] = {&a, &b, nullptr};
    // Clears the error left by an earlier row, so that a success can be seen to set none.
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(obx_set_symtab(aobx.get(), table, 2), r.ok);
    EXPECT_EQ(obx_get_error(), r.ok ? obx_error_no_error : obx_error_invalid_operation);
    // The descriptor must hold the caller's own array after a success and stay untouched after a
    // refusal.
    EXPECT_EQ(aobx->output_symbols, r.ok ? table : nullptr);
    EXPECT_EQ(aobx->symbol_count, r.ok ? 2u : 0u);
  }
}

// Counts how often the target was asked; each row sets it back to zero.
int local_label_calls;

// Reads the name without a null check, so it relies on obx_is_local_label to hold back symbols
// that have no name.
bool counting_is_local_label_name(obx*, const char* name) {
  ++local_label_calls;
  return name[0] == '.' && name[1] == 'L';
}

// The result and the question to the target are checked apart. "main" is asked about and turned
// down, while a global ".L1" must be turned down without asking.
TEST(Symbols, IsLocalLabel) {
  const struct {
    const char* what;
    uint32_t flags;
    const char* name;
    bool local;
    bool asks_target;
  } rows[] = {
      {"local .L1", SYM_LOCAL, ".L1", true, true},
      {"no binding .L1", 0, ".L1", true, true},
      {"debugging .L1", SYM_LOCAL | SYM_DEBUGGING, ".L1", true, true},
      {"local plain name", SYM_LOCAL, "main", false, true},
      {"global .L1", SYM_GLOBAL, ".L1", false, false},
      {"weak .L1", SYM_WEAK, ".L1", false, false},
      {"section symbol", SYM_SECTION_SYM, ".L1", false, false},
      {"file symbol", SYM_FILE | SYM_LOCAL, ".L1", false, false},
      {"no name", SYM_LOCAL, nullptr, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    obx_ptr aobx = make_obx();
    // Has to follow make_obx, which would overwrite the slot with the stub again.
    fake_vector.is_local_label_name = counting_is_local_label_name;
    local_label_calls = 0;
    obx_symbol sym = symbol_in(nullptr, r.flags, 0, r.name);
    EXPECT_EQ(obx_is_local_label(aobx.get(), &sym), r.local);
    EXPECT_EQ(local_label_calls, r.asks_target ? 1 : 0);
  }
}

// Captures the printed text in memory. The buffer and its length are reliable only once the stream
// is flushed or closed, so the string is built after fclose; the buffer then belongs to the caller
// and is freed here.
std::string print_vandf(obx* aobx, obx_symbol* sym) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return {};
  obx_print_symbol_vandf(aobx, f, sym);
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// The columns are binding, weak, constructor, warning, indirect, debugging and kind. Rows with
// competing flags show which one wins a shared column: 'I' over 'i', 'd' over 'D', and 'F' over
// 'f' over 'O'.
TEST(SymbolPrint, FlagLetters) {
  const struct {
    uint32_t flags;
    const char* letters;
  } rows[] = {
      {0, "       "},
      {SYM_LOCAL | SYM_FUNCTION, "l     F"},
      {SYM_LOCAL | SYM_GLOBAL, "!      "},
      {SYM_GLOBAL | SYM_UNIQUE, "g      "},
      {SYM_UNIQUE, "u      "},
      {SYM_WEAK | SYM_OBJECT, " w    O"},
      {SYM_CONSTRUCTOR, "  C    "},
      {SYM_WARNING, "   W   "},
      {SYM_INDIRECT | SYM_INDIRECT_FUNCTION, "    I  "},
      {SYM_INDIRECT_FUNCTION, "    i  "},
      {SYM_DEBUGGING | SYM_DYNAMIC, "     d "},
      {SYM_DYNAMIC, "     D "},
      {SYM_FUNCTION | SYM_FILE | SYM_OBJECT, "      F"},
      {SYM_FILE | SYM_OBJECT, "      f"},
      {SYM_OBJECT, "      O"},
      {SYM_LOCAL | SYM_WEAK | SYM_CONSTRUCTOR | SYM_WARNING | SYM_INDIRECT | SYM_DEBUGGING |
           SYM_FUNCTION,
       "lwCWIdF"},
  };
  obx_ptr aobx = make_obx();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.letters);
    obx_symbol sym = symbol_in(nullptr, r.flags, 0x100);
    const std::string out = print_vandf(aobx.get(), &sym);
    // Keeps the subtraction below from wrapping around when the output is too short.
    ASSERT_GE(out.size(), 8u);
    // Compares only the last eight characters, a space and seven columns, so the width of the
    // address doesn't matter.
    EXPECT_EQ(out.substr(out.size() - 8), std::string(" ") + r.letters);
  }
}

// The printed number is the symbol's value plus its section's address: 0x34 in a section at 0x2000
// prints as 00002034. Without a section the value stands alone. Trailing blanks belong to the
// expected text.
TEST(SymbolPrint, ValueIsSectionRelative) {
  obx_ptr aobx = make_obx();
  obx_section at0 = plain_section(".text", text_section_flags, 0);
  obx_section high = plain_section(".data", SEC_DATA, 0x2000);
  obx_symbol func = symbol_in(&at0, SYM_LOCAL | SYM_FUNCTION, 0x100);
  obx_symbol var = symbol_in(&high, SYM_GLOBAL | SYM_OBJECT, 0x34);
  obx_symbol bare = symbol_in(nullptr, SYM_GLOBAL, 0x34);
  EXPECT_EQ(print_vandf(aobx.get(), &func), "00000100 l     F");
  EXPECT_EQ(print_vandf(aobx.get(), &var), "00002034 g     O");
  EXPECT_EQ(print_vandf(aobx.get(), &bare), "00000034 g      ");
}

// Script for the two stub table readers below: storage and count are what they return, syms is
// what they hand out, and the counters record how often each was called.
struct minisym_plan {
  int64_t storage;
  int64_t count;
  int upper_calls;
  int canon_calls;
  obx_symbol* syms[3];
};
// Shared because the target's slots are plain function pointers and can't carry state of their
// own.
minisym_plan plan;

int64_t plan_upper(obx*) {
  ++plan.upper_calls;
  return plan.storage;
}
// A negative count plays a failed read and leaves the output alone. Otherwise the closing null
// needs one slot beyond the count, so a row's storage must cover count + 1 pointers: 3 * 8 bytes
// for two symbols, 8 for none.
int64_t plan_canon(obx*, obx_symbol** out) {
  ++plan.canon_calls;
  if (plan.count >= 0) {
    for (int64_t i = 0; i < plan.count; ++i) out[i] = plan.syms[i];
    out[plan.count] = nullptr;
  }
  return plan.count;
}

// Covers both tables and each way out of the reader: a negative bound, a zero bound, a failed
// read, and a read that finds symbols or none.
TEST(Minisymbols, ReadThroughTheChosenTable) {
  obx_symbol a{}, b{};
  const struct {
    const char* what;
    bool dynamic;
    int64_t storage;
    int64_t count;
    int64_t result;
    bool error;
  } rows[] = {
      {"static", false, 3 * 8, 2, 2, false},
      {"dynamic", true, 3 * 8, 2, 2, false},
      {"empty table", false, 0, 0, 0, false},
      {"no table", false, -1, 0, -1, true},
      {"dynamic, no table", true, -1, 0, -1, true},
      {"reading fails", false, 3 * 8, -1, -1, true},
      {"no symbols read", false, 8, 0, 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    obx_ptr aobx = make_obx(OBX_DIR_READ);
    // A fresh plan for each row also sets the call counters back to zero.
    plan = minisym_plan{r.storage, r.count, 0, 0, {&a, &b, nullptr}};
    // Only the pair for the requested table is replaced, so a reader that asked the other table
    // would leave the counters at zero.
    if (r.dynamic) {
      fake_vector.get_dynamic_symtab_upper_bound = plan_upper;
      fake_vector.canonicalize_dynamic_symtab = plan_canon;
    } else {
      fake_vector.get_symtab_upper_bound = plan_upper;
      fake_vector.canonicalize_symtab = plan_canon;
    }
    // Recognizable starting values, so the checks at the end can prove that a failed or empty read
    // wrote neither output.
    void* minisyms = reinterpret_cast<void*>(0x1);
    unsigned size = 99;
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(aobx->target->read_minisymbols(aobx.get(), r.dynamic, &minisyms, &size), r.result);
    EXPECT_EQ(plan.upper_calls, 1);
    // A bound of zero or less must end the read before the symbols are asked for.
    EXPECT_EQ(plan.canon_calls, r.storage > 0 ? 1 : 0);
    EXPECT_EQ(obx_get_error(), r.error ? obx_error_no_symbols : obx_error_no_error);
    if (r.storage > 0 && !r.error) {
      EXPECT_EQ(size, sizeof(obx_symbol*));
      auto* syms = static_cast<obx_symbol**>(minisyms);
      for (int64_t i = 0; i < r.count; ++i) {
        // Stepping by one pointer matches the element size reported above, and converting each
        // element must give back the planned symbol.
        EXPECT_EQ(aobx->target->minisymbol_to_symbol(aobx.get(), r.dynamic, syms + i, nullptr),
                  plan.syms[i]);
      }
      // The array belongs to the caller, also in the row where no symbols were read.
      std::free(minisyms);
    } else {
      EXPECT_EQ(minisyms, reinterpret_cast<void*>(0x1));
      EXPECT_EQ(size, 99u);
    }
  }
}

// The key with only its top bit set would be negative if read as signed and sort before 1. For 1
// against UINT64_MAX, a subtraction would wrap to 2 and give the wrong sign.
TEST(StabsIndexOrder, ComparesTheFirstFieldUnsigned) {
  struct entry {
    uint64_t key;
    int payload;
  };
  const struct {
    uint64_t a, b;
    int result;
  } rows[] = {
      {1, 2, -1},
      {2, 1, 1},
      {5, 5, 0},
      {0x8000000000000000u, 1, 1},
      {1, UINT64_MAX, -1},
  };
  for (const auto& r : rows) {
    // The payloads differ on purpose: equal keys must still compare as 0.
    const entry ea{r.a, 1}, eb{r.b, 2};
    EXPECT_EQ(cmpindexentry(&ea, &eb), r.result) << r.a << " vs " << r.b;
  }
  // Sorts whole records, so the comparison also has to work as a qsort callback on elements larger
  // than the key.
  std::vector<entry> v = {{UINT64_MAX, 0}, {3, 1}, {0x8000000000000000u, 2}, {0, 3}};
  std::qsort(v.data(), v.size(), sizeof(entry), cmpindexentry);
  EXPECT_EQ(v[0].key, 0u);
  EXPECT_EQ(v[1].key, 3u);
  EXPECT_EQ(v[2].key, 0x8000000000000000u);
  EXPECT_EQ(v[3].key, UINT64_MAX);
}

}  // namespace
