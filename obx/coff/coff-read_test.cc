// Reading COFF objects through the test back end: clang's objects against
// llvm-readobj and llvm-nm, and the malformed files that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "obx/coff/coff-objects-test-support.h"

namespace coff_testing {
namespace {

using obx_testing::read_file;
using obx_testing::write_file;

// Builds the value byte by byte, so neither the host's byte order nor alignment matters. The cast
// through uint8_t keeps a byte of 0x80 or more from sign-extending over the others: 00 01 00 80
// gives 0x80000100. There is no bounds check, so at + 3 must lie inside b.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
// Overwrites four bytes in place, low byte first, so 0x0fffffff is stored as ff ff ff 0f. The
// length stays the same, which keeps offsets taken earlier from the same bytes valid.
void put_le32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where the tables of a COFF object are.
struct layout {
  uint32_t symptr;
  // Counts 18-byte entries, auxiliary ones included, so it can be larger than the number of
  // symbols.
  uint32_t nsyms;
  uint32_t strtab;
  // The size word counts its own four bytes, so 4 is the smallest valid value and also the offset
  // of the first name.
  uint32_t strsize;
};
layout layout_of(const std::string& b) {
  layout l{le32(b, 8), le32(b, 12), 0, 0};
  // The header has no pointer to the string table; it is found only by stepping over the symbol
  // entries, 18 bytes each.
  l.strtab = l.symptr + l.nsyms * 18;
  l.strsize = le32(b, l.strtab);
  return l;
}

// The raw entry of the symbol with that name (inline or in the string table).
size_t raw_symbol_named(const std::string& b, const std::string& name) {
  const layout l = layout_of(b);
  for (uint32_t i = 0; i < l.nsyms; ++i) {
    const size_t at = l.symptr + i * 18;
    std::string n;
    // Four zero bytes mean that the next four hold an offset counted from the start of the string
    // table, size word included. Otherwise the name is inline, and one of exactly eight characters
    // has no NUL, hence the strnlen.
    if (le32(b, at) == 0)
      n = b.c_str() + l.strtab + le32(b, at + 4);
    else
      n = std::string(b.data() + at, strnlen(b.data() + at, 8));
    if (n == name) return at;
    // Byte 17 is the number of auxiliary entries. They are stepped over so that their contents are
    // not taken for names: with i at 3 and two of them, i becomes 5 and the loop goes on at 6.
    i += static_cast<uint8_t>(b[at + 17]);
  }
  // A missing name fails the test without stopping it, and the caller carries on with offset 0.
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

TEST(CoffRead, SectionsEqualLlvmReadobj) {
  clang_objects objs;
  for (const std::string& path : {objs.c_obj(), objs.cf_obj(), objs.cd_obj()}) {
    SCOPED_TRACE(path);
    coff_ptr obj = open_coff(path);
    ASSERT_NE(obj, nullptr) << obx_errmsg(obx_get_error());
    EXPECT_EQ(obj->target, &i386_vec);
    // Comparing with the whole mask needs all four flags set; a test for non-zero would pass with
    // just one.
    EXPECT_EQ(obj->flags & (OBX_HAS_RELOCS | OBX_HAS_SYMBOLS | OBX_HAS_LOCALS | OBX_HAS_LINENO),
              OBX_HAS_RELOCS | OBX_HAS_SYMBOLS | OBX_HAS_LOCALS | OBX_HAS_LINENO);
    const auto blocks =
        readobj_blocks(run_tool(objs.dir().dir(), "llvm-readobj", "--sections " + path), "Section");
    // The loop walks only the tool's list, so this count is what catches a section that obx has in
    // excess.
    ASSERT_EQ(blocks.size(), obj->section_count);
    for (const readobj_block& b : blocks) {
      obx_section* sec = section_numbered(obj.get(), static_cast<int>(number(b.at("Number"))));
      ASSERT_NE(sec, nullptr);
      SCOPED_TRACE(sec->name);
      EXPECT_EQ(sec->name, first_word(b.at("Name")));
      EXPECT_EQ(sec->vma, number(b.at("VirtualAddress")));
      EXPECT_EQ(sec->size, number(b.at("RawDataSize")));
      EXPECT_EQ(static_cast<uint64_t>(sec->file_pos), number(b.at("PointerToRawData")));
      EXPECT_EQ(static_cast<uint64_t>(sec->reloc_file_pos), number(b.at("PointerToRelocations")));
      EXPECT_EQ(static_cast<uint64_t>(sec->line_file_pos), number(b.at("PointerToLineNumbers")));
      EXPECT_EQ(sec->reloc_count, number(b.at("RelocationCount")));
      EXPECT_EQ(sec->line_number_count, number(b.at("LineNumberCount")));

      const auto c = static_cast<uint32_t>(parenthesised_number(b.at("Characteristics")));
      // The field holds the power of two plus one, and 0 when no alignment is given. A field of 3
      // means power 2, that is 4 bytes; the zero case is kept apart because subtracting one would
      // wrap.
      const uint32_t align_field = (c & scn_align_mask) >> 20;
      EXPECT_EQ(sec->alignment_power, align_field == 0 ? 0 : align_field - 1);
      // rfind with position 0 can match only at the start, so this is a prefix test.
      const bool debug = std::string(sec->name).rfind(".debug", 0) == 0;
      EXPECT_EQ((sec->flags & SEC_DEBUGGING) != 0, debug);
      EXPECT_EQ((sec->flags & SEC_CODE) != 0, (c & scn_cnt_code) != 0);
      // Debug sections carry a content bit in the file as well, so the name has to overrule the
      // characteristics here.
      EXPECT_EQ((sec->flags & SEC_ALLOC) != 0,
                !debug && (c & (scn_cnt_code | scn_cnt_initialized_data |
                                scn_cnt_uninitialized_data)) != 0);
      EXPECT_EQ((sec->flags & SEC_LINK_ONCE) != 0, (c & scn_lnk_comdat) != 0);
      EXPECT_EQ((sec->flags & SEC_EXCLUDE) != 0, (c & scn_lnk_remove) != 0);
      // The last two flags are compared with the section's own fields, which were checked against
      // the tool's output above.
      EXPECT_EQ((sec->flags & SEC_RELOC) != 0, sec->reloc_count != 0);
      EXPECT_EQ((sec->flags & SEC_HAS_CONTENTS) != 0, sec->file_pos != 0);
    }
  }
}

TEST(CoffRead, SymbolsEqualLlvmReadobj) {
  clang_objects objs;
  for (const std::string& path : {objs.c_obj(), objs.cf_obj(), objs.cd_obj()}) {
    SCOPED_TRACE(path);
    coff_ptr obj = open_coff(path);
    ASSERT_NE(obj, nullptr);
    // This has to come before raw_native is used, since asking for the canonical symbols is what
    // gets the table normalised.
    const std::vector<obx_symbol*> syms = canonical_symbols(obj.get());
    ASSERT_FALSE(syms.empty()) << obx_errmsg(obx_get_error());
    const coff_file_data* cf = coff_file_data_of(obj.get());
    const coff_native_entry* table = cf->raw_native;
    // Normalising let go of the raw entries and kept the strings.
    EXPECT_EQ(cf->raw_syments, nullptr);
    EXPECT_NE(cf->strings, nullptr);

    const auto blocks =
        readobj_blocks(run_tool(objs.dir().dir(), "llvm-readobj", "--symbols " + path), "Symbol");
    // Two counters run side by side: i over the raw entries, k over the canonical symbols. A
    // symbol with one auxiliary entry moves i by 2 and k by 1.
    uint64_t i = 0;
    size_t k = 0;
    for (const readobj_block& b : blocks) {
      ASSERT_LT(i, cf->raw_syment_count);
      const coff_native_entry& e = table[i];
      // The entry's union holds either a symbol or an auxiliary entry, so this must hold before
      // u.syment is read. It also shows that i has not drifted into auxiliary entries.
      ASSERT_TRUE(e.is_sym);
      const coff_internal_syment& s = e.u.syment;
      SCOPED_TRACE(b.at("Name"));
      EXPECT_EQ(s.n_value, number(b.at("Value")));
      EXPECT_EQ(s.n_scnum, parenthesised_number(b.at("Section")));
      EXPECT_EQ(s.n_sclass, parenthesised_number(b.at("StorageClass")));
      EXPECT_EQ(s.n_numaux, number(b.at("AuxSymbolCount")));
      EXPECT_EQ(coff_is_function_type(obj.get(), s.n_type),
                b.at("ComplexType").rfind("Function", 0) == 0);
      if (s.n_sclass == C_FILE) {
        // The file entry is named by its file.
        EXPECT_EQ(b.at("Name"), ".file");
        EXPECT_STREQ(s.n_ptr, b.at("AuxFileRecord.FileName").c_str());
      } else {
        EXPECT_STREQ(s.n_ptr, b.at("Name").c_str());
      }
      // Only symbols that define a section have this record. It is the first auxiliary entry,
      // directly after the symbol's own.
      if (b.count("AuxSectionDef.Length") != 0) {
        const auto& a = table[i + 1].u.auxent.x_scn;
        EXPECT_EQ(a.x_scnlen, number(b.at("AuxSectionDef.Length")));
        EXPECT_EQ(a.x_nreloc, number(b.at("AuxSectionDef.RelocationCount")));
        EXPECT_EQ(a.x_nlinno, number(b.at("AuxSectionDef.LineNumberCount")));
        EXPECT_EQ(a.x_checksum, number(b.at("AuxSectionDef.Checksum")));
        EXPECT_EQ(a.x_associated, number(b.at("AuxSectionDef.Number")));
        EXPECT_EQ(a.x_comdat, number(b.at("AuxSectionDef.Selection")));
      }

      // The canonical symbol of the entry, and what the accessors copy.
      ASSERT_LT(k, syms.size() - 1);
      coff_internal_syment copy;
      ASSERT_TRUE(obx_coff_get_syment(obj.get(), syms[k], &copy));
      EXPECT_EQ(copy.n_value, s.n_value);
      EXPECT_EQ(copy.n_sclass, s.n_sclass);
      EXPECT_STREQ(syms[k]->name, s.n_ptr);
      for (int j = 0; j < s.n_numaux; ++j) {
        coff_internal_auxent aux;
        ASSERT_TRUE(obx_coff_get_auxent(obj.get(), syms[k], j, &aux));
        EXPECT_EQ(aux.x_scn.x_checksum, table[i + 1 + j].u.auxent.x_scn.x_checksum);
      }
      // Auxiliary indices run from 0 to n_numaux - 1, so n_numaux is the first one out of range.
      // For a symbol without auxiliary entries that is already index 0.
      coff_internal_auxent none;
      EXPECT_FALSE(obx_coff_get_auxent(obj.get(), syms[k], s.n_numaux, &none));
      EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
      i += 1 + s.n_numaux;
      ++k;
    }
    // Ending exactly on the count means the tool's symbols and their auxiliary entries account for
    // the whole raw table.
    EXPECT_EQ(i, cf->raw_syment_count);
    EXPECT_EQ(k, obj->symbol_count);
    // The list holds one slot more than there are symbols, and a null pointer ends it.
    EXPECT_EQ(syms[k], nullptr);
  }
}

TEST(CoffRead, RelocationsEqualLlvmReadobj) {
  clang_objects objs;
  // The tool prints type names while the records hold numbers. A name not listed here fails the
  // count check below, before at() could throw.
  const std::map<std::string, uint16_t> types = {{"IMAGE_REL_I386_DIR32", 6},
                                                 {"IMAGE_REL_I386_DIR32NB", 7},
                                                 {"IMAGE_REL_I386_SECTION", 10},
                                                 {"IMAGE_REL_I386_SECREL", 11},
                                                 {"IMAGE_REL_I386_REL32", 20}};
  for (const std::string& path : {objs.c_obj(), objs.cf_obj(), objs.cd_obj()}) {
    SCOPED_TRACE(path);
    coff_ptr obj = open_coff(path);
    ASSERT_NE(obj, nullptr);
    ASSERT_FALSE(canonical_symbols(obj.get()).empty());
    const coff_native_entry* table = coff_file_data_of(obj.get())->raw_native;

    std::istringstream listing(run_tool(objs.dir().dir(), "llvm-readobj", "-r " + path));
    std::string line;
    obx_section* sec = nullptr;
    const coff_internal_reloc* relocs = nullptr;
    uint32_t n = 0;
    uint64_t seen = 0;
    while (std::getline(listing, line)) {
      const std::string t = trim(line);
      if (t.rfind("Section (", 0) == 0) {
        // A section's tally can be checked only once the next heading appears; the last section
        // has no heading after it and is checked after the loop.
        if (sec != nullptr) EXPECT_EQ(n, sec->reloc_count);
        // "Section (" is nine characters long, and stoi stops at the closing parenthesis, so
        // "Section (1) .text {" gives 1.
        sec = section_numbered(obj.get(), std::stoi(t.substr(9)));
        ASSERT_NE(sec, nullptr);
        relocs = _obx_coff_read_internal_relocs(obj.get(), sec, true, nullptr, false, nullptr);
        ASSERT_NE(relocs, nullptr);
        // Cached: the second read gives the same records.
        EXPECT_EQ(_obx_coff_read_internal_relocs(obj.get(), sec, true, nullptr, false, nullptr),
                  relocs);
        n = 0;
        continue;
      }
      // Relocation lines are the ones that start with an address; brackets and other lines of the
      // listing are passed over.
      if (t.rfind("0x", 0) != 0) continue;
      ASSERT_NE(sec, nullptr);
      ASSERT_LT(n, sec->reloc_count);
      std::istringstream fields(t);
      std::string addr, type, name, index;
      fields >> addr >> type >> name >> index;
      const coff_internal_reloc& r = relocs[n++];
      EXPECT_EQ(r.r_vaddr, number(addr));
      ASSERT_EQ(types.count(type), 1u) << type;
      EXPECT_EQ(r.r_type, types.at(type));
      EXPECT_EQ(r.r_symndx, parenthesised_number(index));
      // r_symndx counts auxiliary entries too, so it indexes the raw table and not the list of
      // canonical symbols.
      EXPECT_STREQ(table[r.r_symndx].u.syment.n_ptr, name.c_str());
      ++seen;
    }
    if (sec != nullptr) EXPECT_EQ(n, sec->reloc_count);
    // Without this, a listing in which no relocation line was recognised would pass with nothing
    // compared.
    EXPECT_GT(seen, 0u);
  }
}

TEST(CoffRead, SymbolClassesEqualLlvmNm) {
  clang_objects objs;
  for (const std::string& path : {objs.c_obj(), objs.cf_obj(), objs.cd_obj()}) {
    SCOPED_TRACE(path);
    coff_ptr obj = open_coff(path);
    ASSERT_NE(obj, nullptr);
    // A multiset ignores the order of the two listings but still counts lines that occur twice.
    std::multiset<std::string> ours;
    for (obx_symbol* sym : canonical_symbols(obj.get())) {
      // The null that ends the list is skipped here, along with the debugging and section symbols,
      // which llvm-nm does not list by default.
      if (sym == nullptr || (sym->flags & (SYM_DEBUGGING | SYM_SECTION_SYM)) != 0) continue;
      const char c = obx_decode_symclass(sym);
      // Eight blanks and a NUL. Undefined symbols keep the blanks, as in the tool's value column;
      // others get eight hex digits, so 0x10 becomes "00000010". The symbol's value is relative to
      // its section, so the vma is added.
      char value[9] = "        ";
      if (!obx_is_undefined_symclass(c))
        std::snprintf(value, sizeof value, "%08llx",
                      static_cast<unsigned long long>(sym->value + sym->section->vma));
      ours.insert(std::string(value) + " " + c + " " + sym->name);
    }
    std::multiset<std::string> theirs;
    std::istringstream listing(run_tool(objs.dir().dir(), "llvm-nm", path));
    std::string line;
    while (std::getline(listing, line))
      if (!line.empty()) theirs.insert(line);
    EXPECT_EQ(ours, theirs);
  }
}

TEST(CoffRead, SectionNumbersName) {
  clang_objects objs;
  coff_ptr obj = open_coff(objs.c_obj());
  ASSERT_NE(obj, nullptr);
  // Positive numbers count sections from 1, while 0, -1 and -2 have fixed meanings. Numbers that
  // name nothing, such as 99 and -3, give the undefined section and not null, so callers may use
  // the result directly.
  EXPECT_EQ(coff_section_from_obx_index(obj.get(), 0), obx_und_section_ptr);
  EXPECT_EQ(coff_section_from_obx_index(obj.get(), -1), obx_abs_section_ptr);
  EXPECT_EQ(coff_section_from_obx_index(obj.get(), -2), obx_abs_section_ptr);
  EXPECT_STREQ(coff_section_from_obx_index(obj.get(), 2)->name, ".data");
  EXPECT_EQ(coff_section_from_obx_index(obj.get(), 99), obx_und_section_ptr);
  EXPECT_EQ(coff_section_from_obx_index(obj.get(), -3), obx_und_section_ptr);
}

// A change to clang's c.obj, the error it must give, and whether the
// recogniser already refuses it.
struct malformed_case {
  const char* what;
  // Edits a copy of the good bytes in place. The cases share offsets measured on the good file, so
  // a patch must not move anything.
  std::function<void(std::string&)> patch;
  obx_error error;
  // When false, the object opens and the error comes only once its symbol table is read.
  bool at_recognition;
};

TEST(CoffRead, MalformedObjectsAreRefused) {
  clang_objects objs;
  const std::string good = read_file(objs.c_obj());
  ASSERT_FALSE(good.empty());
  const layout l = layout_of(good);
  // Section 4 is ".llvm_addrsig", named "/N" through the string table.
  const size_t addrsig_name = 20 + 3 * 40;
  // The file header takes 20 bytes and each section header 40, beginning with its name, so the
  // fourth name is at 20 + 120 = 140.
  ASSERT_EQ(good[addrsig_name], '/');

  const malformed_case cases[] = {
      {"string table size beyond the file",
       [&](std::string& b) { put_le32(b, l.strtab, static_cast<uint32_t>(b.size())); },
       obx_error_bad_value, true},
      {"string table size below 4", [&](std::string& b) { put_le32(b, l.strtab, 2); },
       obx_error_bad_value, true},
      {"symbol count whose table runs past the file",
       [&](std::string& b) { put_le32(b, 12, 0x0fffffff); }, obx_error_bad_value, true},
      {"section name at the end of the string table",
       [&](std::string& b) {
         // An offset equal to the table's size is the first one outside it; the last valid offset
         // is one less.
         const std::string n = "/" + std::to_string(l.strsize);
         // The field is cleared first so that no character of the old name is left behind the new
         // one.
         b.replace(addrsig_name, 8, std::string(8, '\0'));
         b.replace(addrsig_name, n.size(), n);
       },
       obx_error_bad_value, true},
      {"symbol name at the end of the string table",
       [&](std::string& b) {
         // The name is longer than eight characters, so its entry holds four zero bytes and then
         // the offset, which is what gets replaced.
         put_le32(b, raw_symbol_named(b, "_a_very_long_function_name") + 4, l.strsize);
       },
       obx_error_bad_value, false},
      {"symbol name past the end of the string table",
       [&](std::string& b) {
         // An offset this large also catches a check that adds in 32 bits: 0xfffffff0 + 0x20 wraps
         // round to 0x10 and would look valid.
         put_le32(b, raw_symbol_named(b, "_a_very_long_function_name") + 4, 0xfffffff0);
       },
       obx_error_bad_value, false},
      {"auxiliary entries past the symbol table",
       [&](std::string& b) { b[raw_symbol_named(b, "_a_global_counter_variable") + 17] = 5; },
       obx_error_bad_value, false},
      {"a file entry's names past the symbol table",
       [&](std::string& b) { b[raw_symbol_named(b, ".file") + 17] = 2; }, obx_error_bad_value,
       false},
  };

  for (const malformed_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.patch(bytes);
    const std::string path = objs.dir().file("bad.obj", bytes);

    // Opened step by step because the handle is needed after a refusal, to see what state it was
    // left in.
    obx* aobx = obx_openr(path.c_str(), nullptr);
    ASSERT_NE(aobx, nullptr);
    // A value other than zero, so that the check below can tell a restored field from one that was
    // merely cleared.
    aobx->start_address = 0x1234;
    const uint32_t flags = aobx->flags;
    // With a single target to try, the error can come from no other back end.
    const obx_target* vectors[] = {&i386_vec, nullptr};
    const obx_target* none[] = {nullptr};
    const obx_error_handler_type saved = obx_set_error_handler(null_error_handler);
    const bool recognised = _obx_check_format_matches_over(aobx, OBX_FORMAT_OBJECT, nullptr,
                                                           {vectors, &i386_vec, none});
    obx_set_error_handler(saved);
    EXPECT_EQ(recognised, !c.at_recognition);
    if (!recognised) {
      EXPECT_EQ(obx_get_error(), c.error);
      // Left as it was found.
      EXPECT_EQ(aobx->format, OBX_FORMAT_UNKNOWN);
      EXPECT_EQ(aobx->private_data, nullptr);
      EXPECT_EQ(aobx->sections, nullptr);
      EXPECT_EQ(aobx->section_count, 0u);
      EXPECT_EQ(aobx->flags, flags);
      EXPECT_EQ(aobx->start_address, 0x1234u);
      EXPECT_EQ(aobx->symbol_count, 0u);
    } else {
      // One slot per symbol and one for the closing null. The call is expected to fail, but the
      // buffer must be large enough if it does not.
      std::vector<obx_symbol*> syms(aobx->symbol_count + 1);
      EXPECT_EQ(aobx->target->get_symtab_upper_bound(aobx), -1);
      EXPECT_EQ(obx_get_error(), c.error);
      EXPECT_EQ(aobx->target->canonicalize_symtab(aobx, syms.data()), -1);
      EXPECT_EQ(obx_get_error(), c.error);
    }
    EXPECT_TRUE(obx_close(aobx));
  }
}

TEST(CoffRead, BadStringTableSizeIsReported) {
  clang_objects objs;
  std::string bytes = read_file(objs.c_obj());
  // 3 is less than the four bytes that the size word itself takes up.
  put_le32(bytes, layout_of(bytes).strtab, 3);
  const std::string path = objs.dir().file("small.obj", bytes);
  testing::internal::CaptureStderr();
  // The message goes to stderr through the default handler, so that handler must be in place, and
  // the capture running, before the file is opened.
  const obx_error_handler_type saved = obx_set_error_handler(_obx_default_error_handler);
  EXPECT_EQ(open_coff(path), nullptr);
  obx_set_error_handler(saved);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_NE(err.find(path + ": bad string table size 3\n"), std::string::npos) << err;
}

TEST(CoffRead, LastNameWithoutItsNulEndsAtTheTable) {
  clang_objects objs;
  std::string bytes = read_file(objs.c_obj());
  const layout l = layout_of(bytes);
  // The string table must be the last thing in the file; only then is the file's last byte the NUL
  // of the last name.
  ASSERT_EQ(bytes.size(), size_t{l.strtab} + l.strsize);
  ASSERT_EQ(bytes.back(), '\0');
  // The last name of the table.
  const size_t start = bytes.rfind('\0', bytes.size() - 2) + 1;
  // The search starts before the final NUL and so finds the one in front of the last name. In
  // "ab\0cd\0", six bytes, it finds 2, start is 3, and the length 6 - 1 - 3 = 2 gives "cd".
  std::string last = bytes.substr(start, bytes.size() - 1 - start);
  // Names of up to eight characters fit in the symbol entry, so a longer one has to be read from
  // the string table.
  ASSERT_GT(last.size(), 8u);
  // With the NUL gone, the reader has to end the name at the table's end itself, and the name it
  // gives is one character longer.
  bytes.back() = 'Z';
  coff_ptr obj = open_coff(objs.dir().file("unterminated.obj", bytes));
  ASSERT_NE(obj, nullptr);
  std::set<std::string> names;
  for (obx_symbol* sym : canonical_symbols(obj.get()))
    if (sym != nullptr) names.insert(sym->name);
  EXPECT_EQ(names.count(last), 0u);
  EXPECT_EQ(names.count(last + "Z"), 1u) << last;
}

// A yaml2obj object with one function whose auxiliary entry holds the
// given tag and end indices.
std::string function_yaml(unsigned tag, unsigned next) {
  // The text is split in two places to insert the numbers. FunctionDefinition is what gives _f its
  // auxiliary entry, and so makes _g entry 2 and not 1.
  return R"(--- !COFF
header:
  Machine: IMAGE_FILE_MACHINE_I386
  Characteristics: []
sections:
  - Name: .text
    Characteristics: [ IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_READ ]
    Alignment: 4
    SectionData: 'C3C3C3C3'
symbols:
  - Name: _f
    Value: 0
    SectionNumber: 1
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_FUNCTION
    StorageClass: IMAGE_SYM_CLASS_EXTERNAL
    FunctionDefinition:
      TagIndex: )" +
         std::to_string(tag) + R"(
      TotalSize: 4
      PointerToLinenumber: 0
      PointerToNextFunction: )" +
         std::to_string(next) + R"(
  - Name: _g
    Value: 2
    SectionNumber: 1
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_FUNCTION
    StorageClass: IMAGE_SYM_CLASS_EXTERNAL
)";
}

TEST(CoffRead, TagAndEndIndicesMustNameEntries) {
  clang_objects objs;
  // An index is accepted when it is 0, meaning no link, or below the entry count of 3. So 3 is the
  // first bad value, and 0xffffffff is the largest the field can hold.
  struct index_case {
    unsigned tag, next;
    bool ok;
  };
  // Three entries: _f, its auxiliary entry, _g.
  for (const index_case& c :
       {index_case{2, 2, true}, index_case{0, 0, true}, index_case{3, 2, false},
        index_case{2, 3, false}, index_case{1000, 0, false}, index_case{0, 0xffffffff, false}}) {
    SCOPED_TRACE(std::to_string(c.tag) + " " + std::to_string(c.next));
    coff_ptr obj = open_coff(objs.yaml("fn.obj", function_yaml(c.tag, c.next)));
    ASSERT_NE(obj, nullptr);
    // Opening succeeds even with bad indices; they are checked here, when the table is normalised.
    coff_native_entry* table = coff_get_normalized_symtab(obj.get());
    if (!c.ok) {
      EXPECT_EQ(table, nullptr);
      EXPECT_EQ(obx_get_error(), obx_error_bad_value);
      continue;
    }
    ASSERT_NE(table, nullptr);
    const coff_native_entry& aux = table[1];
    // The flag tells that the index has been replaced by a pointer into the table. A zero index
    // stays a number, so its flag must stay clear or readers would follow a null link.
    EXPECT_EQ(aux.fix_tag, c.tag != 0);
    EXPECT_EQ(aux.fix_end, c.next != 0);
    if (c.tag != 0) EXPECT_EQ(aux.u.auxent.x_sym.tagndx.entry, &table[c.tag]);
    if (c.next != 0) EXPECT_EQ(aux.u.auxent.x_sym.endndx.entry, &table[c.next]);
  }
}

TEST(CoffRead, DebugNameWithoutDebugSectionIsError15) {
  clang_objects objs;
  const std::string path = objs.yaml("dbg.obj", R"(--- !COFF
header:
  Machine: IMAGE_FILE_MACHINE_I386
  Characteristics: []
sections:
  - Name: .text
    Characteristics: [ IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_READ ]
    Alignment: 4
    SectionData: 'C3'
symbols:
  - Name: a_debugging_symbol_with_a_long_name
    Value: 0
    SectionNumber: -2
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_NULL
    StorageClass: IMAGE_SYM_CLASS_STATIC
)");
  // Where names stay in the string table, the name reads.
  coff_ptr plain = open_coff(path);
  ASSERT_NE(plain, nullptr);
  const std::vector<obx_symbol*> syms = canonical_symbols(plain.get());
  // One symbol and the null that ends the list.
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_STREQ(syms[0]->name, "a_debugging_symbol_with_a_long_name");

  // The same file, read by a target that looks for such names in a debug section. The object has
  // only .text, so the lookup must fail with its own error.
  coff_ptr obj = open_coff(path, &i386_debug_names_vec);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->target->get_symtab_upper_bound(obj.get()), -1);
  EXPECT_EQ(obx_get_error(), obx_error_no_debug_section);
  EXPECT_STREQ(obx_errmsg(obx_get_error()), "Symbol needs debug section which does not exist");
}

TEST(CoffRead, NoSymbolTableIsError7) {
  clang_objects objs;
  const std::string yaml = R"(--- !COFF
header:
  Machine: IMAGE_FILE_MACHINE_I386
  Characteristics: []
sections:
  - Name: .text
    Characteristics: [ IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_READ ]
    Alignment: 4
    SectionData: 'C3'
symbols:
)";
  coff_ptr obj = open_coff(objs.yaml("nosyms.obj", yaml));
  ASSERT_NE(obj, nullptr);
  // The string table is located from the symbol table, so without one there is nowhere to read it
  // from.
  EXPECT_EQ(_obx_coff_read_string_table(obj.get()), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_no_symbols);
  // A table of no symbols reads as one.
  EXPECT_EQ(obj->target->get_symtab_upper_bound(obj.get()),
            static_cast<int64_t>(sizeof(obx_symbol*)));

  // A long section name needs the string table, so recognition stops there.
  std::string bytes = read_file(obj->filename);
  // Offset 4 is the first one behind the size word, so the name is well formed and only the absent
  // table can stop it. It goes into the first section header, right after the 20 bytes of file
  // header.
  const std::string n = "/4";
  bytes.replace(20, 8, std::string(8, '\0'));
  bytes.replace(20, n.size(), n);
  EXPECT_EQ(open_coff(objs.dir().file("nosyms-long.obj", bytes)), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_no_symbols);
}

TEST(CoffRead, OtherFilesAreNotCoff) {
  clang_objects objs;
  struct other_case {
    const char* what;
    std::string bytes;
  };
  std::string wrong_machine = read_file(objs.c_obj());
  // The machine is the first 16-bit field of the header, low byte first, so 64 86 reads as 0x8664.
  wrong_machine[0] = 0x64;  // the AMD64 machine
  wrong_machine[1] = char(0x86);
  // The short header has the right machine but only 4 of its 20 bytes; its length is given because
  // the literal contains a NUL. Cutting at 60 leaves the file header and one section header, 20 +
  // 40, where the header counts more sections.
  const other_case cases[] = {
      {"short header", std::string("\x4c\x01\x01\x00", 4)},
      {"other machine", wrong_machine},
      {"section table past the end", read_file(objs.c_obj()).substr(0, 60)},
  };
  for (const other_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_coff(objs.dir().file("other.obj", c.bytes)), nullptr);
    EXPECT_EQ(obx_get_error(), obx_error_file_not_recognized);
  }
}

TEST(CoffRead, LongSectionNamesCanBeTurnedOff) {
  clang_objects objs;
  const std::string path = objs.c_obj();
  obx_testing::obx_ptr any(obx_testing::new_fake_obx(&i386_vec));
  // The setting belongs to the back end and not to the object passed in: it is made through one
  // object and takes effect on another opened later.
  ASSERT_TRUE(i386_backend.set_long_section_names(any.get(), false));
  coff_ptr literal = open_coff(path);
  // Turned on again before the first assertion on the result, so that a failure cannot leave it
  // off for later tests.
  ASSERT_TRUE(i386_backend.set_long_section_names(any.get(), true));
  ASSERT_NE(literal, nullptr);
  EXPECT_STREQ(section_numbered(literal.get(), 4)->name, "/21");
  coff_ptr named = open_coff(path);
  ASSERT_NE(named, nullptr);
  EXPECT_STREQ(section_numbered(named.get(), 4)->name, ".llvm_addrsig");
}

// A back end may link a symbol's value to another entry; the accessors
// then give that entry's index, the symbol information its distance in
// bytes from the table's start.
TEST(CoffRead, ValueThatNamesAnEntry) {
  clang_objects objs;
  coff_ptr obj = open_coff(objs.c_obj());
  ASSERT_NE(obj, nullptr);
  std::vector<obx_symbol*> syms = canonical_symbols(obj.get());
  ASSERT_GT(syms.size(), 2u);
  coff_native_entry* table = coff_file_data_of(obj.get())->raw_native;
  // The canonical symbol is the leading part of the back end's own record, which is what makes
  // this cast valid.
  coff_native_entry* native = reinterpret_cast<coff_symbol_record*>(syms[0])->native;
  // The flag has to go with the pointer: it tells readers that the value is a link to an entry and
  // not a number.
  native->fix_value = 1;
  native->u.syment.n_value_entry = &table[4];
  coff_internal_syment s;
  ASSERT_TRUE(obx_coff_get_syment(obj.get(), syms[0], &s));
  EXPECT_EQ(s.n_value, 4u);
  obx_symbol_info_record info;
  obj->target->get_symbol_info(obj.get(), syms[0], &info);
  // The same link in bytes: entry 4 lies four whole in-memory entries after the start of the
  // table, not four 18-byte file entries.
  EXPECT_EQ(info.value, 4 * sizeof(coff_native_entry));
  EXPECT_EQ(info.type, 't');
  EXPECT_STREQ(info.name, ".text");
}

TEST(CoffRead, HeadersSizeAndRelocationBound) {
  clang_objects objs;
  coff_ptr obj = open_coff(objs.c_obj());
  ASSERT_NE(obj, nullptr);
  obx_link_info info{};
  info.relocatable = 1;
  EXPECT_EQ(coff_sizeof_headers(obj.get(), &info), 20 + 4 * 40);
  info.relocatable = 0;
  // A final link adds the 28-byte optional header: 20 + 28 + 160 = 208, against 180 for
  // relocatable output.
  EXPECT_EQ(coff_sizeof_headers(obj.get(), &info), 20 + 28 + 4 * 40);
  // The bound for this section has room for its one relocation and the closing null, hence two
  // pointers.
  obx_section* text = section_numbered(obj.get(), 1);
  EXPECT_EQ(coff_get_reloc_upper_bound(obj.get(), text),
            static_cast<int64_t>(2 * sizeof(obx_reloc*)));
  // Only a leading ".L" makes a name local; "L12" lacks the dot, and "._L" has another character
  // in between.
  EXPECT_TRUE(_obx_coff_is_local_label_name(obj.get(), ".L12"));
  EXPECT_FALSE(_obx_coff_is_local_label_name(obj.get(), "L12"));
  EXPECT_FALSE(_obx_coff_is_local_label_name(obj.get(), "._L"));
}

}  // namespace
}  // namespace coff_testing
