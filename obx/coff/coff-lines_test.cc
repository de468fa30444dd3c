// Nearest-line lookup in COFF objects: DWARF against llvm-addr2line, stabs
// before DWARF, and the COFF line numbers that the helpers wrote.
#include <gtest/gtest.h>

#include "obx/coff/coff-objects-test-support.h"

namespace coff_testing {
namespace {

// Asks COFF objects for the function, file and line at chosen offsets of .text and compares the
// answers with llvm-addr2line or with written-out values. lookup turns the target's out-parameters
// into an answer spelled as the tool spells it, so both sides compare as text. Each source of line
// data has its own input: clang objects for DWARF, hand-packed records for stabs, and an object
// written through the library for COFF line numbers. COFF lookups in one section share a cache, so
// the order of those probes is part of the test.
struct answer {
  std::string function;
  std::string location;  // "file:line"
};

answer lookup(obx* aobx, obx_section* sec, obx_symbol** syms, obx_vma offset) {
  const char* file = nullptr;
  const char* func = nullptr;
  unsigned line = 0;
  unsigned discriminator = 7;
  const bool found = aobx->target->find_nearest_line_discriminator(aobx, sec, syms, offset, &file,
                                                                   &func, &line, &discriminator);
  if (!found) return {"??", "??:0"};
  return {func != nullptr ? func : "??",
          std::string(file != nullptr ? file : "??") + ":" + std::to_string(line)};
}

// getline drops the newlines and yields no empty line after the last one, so the tool's output
// stays in pairs of function and location.
std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(CoffLines, DwarfAnswersEqualLlvmAddr2line) {
  clang_objects objs;
  const std::string path = objs.cd_obj();
  coff_ptr obj = open_coff(path);
  ASSERT_NE(obj, nullptr);
  std::vector<obx_symbol*> syms = canonical_symbols(obj.get());
  ASSERT_FALSE(syms.empty());
  obx_section* text = obx_get_section_by_name(obj.get(), ".text");
  ASSERT_NE(text, nullptr);

  // In f, in the caller, and twice inside the inlined static function mix.
  for (const obx_vma address : {0x3, 0x40, 0x54, 0x5f, 0x66, 0x90}) {
    SCOPED_TRACE(address);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(address));
    // Plain -f would name the symbol table's "_f" where DWARF says "f".
    const std::vector<std::string> theirs = output_lines(run_tool(
        objs.dir().dir(), "llvm-addr2line", "--functions=short -i -e '" + path + "' " + hex));
    // Each frame takes two lines, the innermost frame first, so there must be at least one pair
    // before the first two elements are read.
    ASSERT_GE(theirs.size(), 2u);
    // This lookup must come before the find_inliner_info calls below, which continue from the
    // DWARF state that it leaves in the object.
    const answer ours = lookup(obj.get(), text, syms.data(), address);
    EXPECT_EQ(ours.function, theirs[0]);
    EXPECT_EQ(ours.location, theirs[1]);

    // The inlining chain, one caller at a time.
    for (size_t frame = 2; frame + 1 < theirs.size(); frame += 2) {
      // The pair at 0 and 1 was the innermost frame, checked above. Six lines of output thus mean
      // two callers, read at 2 and at 4.
      const char* file = nullptr;
      const char* func = nullptr;
      unsigned line = 0;
      ASSERT_TRUE(obj->target->find_inliner_info(obj.get(), &file, &func, &line));
      EXPECT_EQ(func != nullptr ? func : "??", theirs[frame]);
      EXPECT_EQ(std::string(file) + ":" + std::to_string(line), theirs[frame + 1]);
    }
  }
}

// Writes the 12-byte stab records and their strings as yaml2obj hex.
std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a plain char of 0x80 or more could be negative and index before the
  // start of digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Fields are little-endian: string index at byte 0, type at 4, desc at 6 and value at 8, with byte
// 5 left zero. A desc of 10 puts 0x0A in byte 6 and 0 in byte 7.
std::string stab(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
  std::string s(12, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(strx >> (8 * i));
  s[4] = static_cast<char>(type);
  s[6] = static_cast<char>(desc);
  s[7] = static_cast<char>(desc >> 8);
  for (int i = 0; i < 4; ++i) s[8 + i] = static_cast<char>(value >> (8 * i));
  return s;
}

// One file, stabs.c, with one function, main, at 0: line 10 at 0, line 11
// at 4.
const std::string stab_strings = std::string("\0stabs.c\0main:F1\0", 17);
// The first record is a header: 5 records follow it, and the strings take 17 bytes. String index 1
// is "stabs.c"; index 9 is "main:F1", since the leading null, seven letters and their null fill
// bytes 0 to 8. A change to the strings or to the number of records must be carried into these
// values.
const std::string stab_records = stab(0, 0, 5, 17) + stab(1, 0x64, 0, 0) + stab(9, 0x24, 0, 0) +
                                 stab(0, 0x44, 10, 0) + stab(0, 0x44, 11, 4) + stab(0, 0x24, 0, 8);

TEST(CoffLines, StabsAnswerFirst) {
  clang_objects objs;
  const std::string yaml_path = objs.yaml("stabs.obj", R"(--- !COFF
header:
  Machine: IMAGE_FILE_MACHINE_I386
  Characteristics: []
sections:
  - Name: .text
    Characteristics: [ IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_READ ]
    Alignment: 4
    SectionData: '9090909090909090C3'
  - Name: .stab
    Characteristics: [ IMAGE_SCN_MEM_READ ]
    Alignment: 4
    SectionData: ')" + hex_of(stab_records) + R"('
  - Name: .stabstr
    Characteristics: [ IMAGE_SCN_MEM_READ ]
    Alignment: 1
    SectionData: ')" + hex_of(stab_strings) + R"('
symbols:
  - Name: _main
    Value: 0
    SectionNumber: 1
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_FUNCTION
    StorageClass: IMAGE_SYM_CLASS_EXTERNAL
)");
  // cd.obj with the same stabs added: they answer before its DWARF does.
  objs.dir().file("stab.bin", stab_records);
  // The objcopy command names both files without a path, so they must stand in the directory that
  // run_tool is given.
  objs.dir().file("stabstr.bin", stab_strings);
  const std::string both = objs.path("cd-stabs.obj");
  run_tool(objs.dir().dir(), "llvm-objcopy",
           "--add-section .stab=stab.bin --add-section .stabstr=stabstr.bin '" + objs.cd_obj() +
               "' '" + both + "'");

  // The first object has stabs and no DWARF; the second has both, and the expected answers are the
  // same.
  for (const std::string& path : {yaml_path, both}) {
    SCOPED_TRACE(path);
    coff_ptr obj = open_coff(path);
    ASSERT_NE(obj, nullptr);
    std::vector<obx_symbol*> syms = canonical_symbols(obj.get());
    obx_section* text = obx_get_section_by_name(obj.get(), ".text");
    const answer at2 = lookup(obj.get(), text, syms.data(), 2);
    // The name comes from the stab string, up to its colon. The COFF symbol in the first object is
    // "_main", so this also shows which source answered.
    EXPECT_EQ(at2.function, "main");
    EXPECT_EQ(at2.location, "stabs.c:10");
    const answer at5 = lookup(obj.get(), text, syms.data(), 5);
    EXPECT_EQ(at5.function, "main");
    EXPECT_EQ(at5.location, "stabs.c:11");
  }
}

// A COFF symbol of the output with a native entry and auxiliary entries.
coff_symbol_record* native_symbol(obx* out, const char* name, obx_section* sec, obx_vma value,
                                  uint32_t flags, uint8_t sclass, uint16_t type, unsigned numaux) {
  // The call returns the general symbol at the start of a COFF record, and the cast goes back to
  // the whole record to reach its native field.
  auto* rec = reinterpret_cast<coff_symbol_record*>(coff_make_empty_symbol(out));
  // One entry for the symbol itself and numaux more behind it, where readers expect the auxiliary
  // entries.
  auto* native =
      static_cast<coff_native_entry*>(obx_zalloc(out, (numaux + 1) * sizeof(coff_native_entry)));
  EXPECT_TRUE(rec != nullptr && native != nullptr);
  rec->symbol.name = name;
  rec->symbol.section = sec;
  rec->symbol.value = value;
  rec->symbol.flags = flags;
  native->is_sym = 1;
  native->u.syment.n_sclass = sclass;
  native->u.syment.n_type = type;
  // This must agree with the room allocated above, since a walk over the table steps by 1 +
  // n_numaux.
  native->u.syment.n_numaux = static_cast<uint8_t>(numaux);
  rec->native = native;
  return rec;
}

coff_line_entry* lines_of(obx* out, coff_symbol_record* function,
                          std::initializer_list<std::pair<obx_vma, uint32_t>> lines) {
  // Two entries more than there are lines: the function entry in front and an untouched one that
  // ends the list.
  auto* l =
      static_cast<coff_line_entry*>(obx_zalloc(out, (lines.size() + 2) * sizeof(coff_line_entry)));
  // line_number stays 0, which marks a function entry: the lookup then reads sym where a line
  // entry has its offset.
  l[0].sym = &function->symbol;
  size_t i = 1;
  for (const auto& [offset, line] : lines) l[i++] = {nullptr, offset, line};
  function->lineno = l;
  return l;
}

// An object whose line numbers the helpers write: lines.c with _alpha at
// 0x10 (a ".bf" entry puts its lines after line 20), other.c with _beta at
// 0x40 (lines as they are); .text is 0x200 bytes.
std::string write_lines_object(const std::string& path) {
  obx* out = obx_openw(path.c_str(), "binary");
  EXPECT_NE(out, nullptr);
  // The target is changed before the format is set, so the format call already works on the COFF
  // target and not on "binary".
  out->target = &i386_vec;
  EXPECT_TRUE(obx_set_format(out, OBX_FORMAT_OBJECT));
  obx_section* text =
      obx_make_section_with_flags(out, ".text", SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS);
  // 0x200 bytes leave room for the probes at 0x140 and 0x141, past the last function. The section
  // keeps a pointer to the array, which is static.
  static uint8_t code[0x200];
  text->size = sizeof code;
  text->contents = code;

  coff_symbol_record* file1 = native_symbol(out, "lines.c", obx_abs_section_ptr, 0,
                                            SYM_FILE | SYM_DEBUGGING, C_FILE, T_NULL, 1);
  // The function type is needed as well as the flags: nearest_file passes over symbols whose
  // native type is not a function.
  coff_symbol_record* alpha = native_symbol(out, "_alpha", text, 0x10, SYM_GLOBAL | SYM_FUNCTION,
                                            C_EXT, DT_FCN << N_BTSHFT, 1);
  // ".bf" has to follow _alpha directly in the symbol list, because function_base_line looks for
  // it right after the function's auxiliary entries.
  coff_symbol_record* bf = native_symbol(out, ".bf", text, 0x10, SYM_LOCAL, C_FCN, T_NULL, 1);
  bf->native[1].u.auxent.x_sym.lnno = 20;
  coff_symbol_record* file2 = native_symbol(out, "other.c", obx_abs_section_ptr, 0,
                                            SYM_FILE | SYM_DEBUGGING, C_FILE, T_NULL, 1);
  // No ".bf" entry follows _beta, so its base is 0 and its line numbers are used as they stand.
  coff_symbol_record* beta = native_symbol(out, "_beta", text, 0x40, SYM_GLOBAL | SYM_FUNCTION,
                                           C_EXT, DT_FCN << N_BTSHFT, 0);
  lines_of(out, alpha, {{0x14, 2}, {0x1c, 4}});
  lines_of(out, beta, {{0x40, 7}, {0x48, 9}});

  static obx_symbol* syms[6];
  obx_symbol* list[] = {&file1->symbol, &alpha->symbol, &bf->symbol,
                        &file2->symbol, &beta->symbol,  nullptr};
  std::copy(std::begin(list), std::end(list), syms);
  // The count of 5 leaves out the null that ends the array.
  EXPECT_TRUE(obx_set_symtab(out, syms, 5));
  EXPECT_TRUE(obx_close(out));
  return path;
}

TEST(CoffLines, WrittenLineNumbersAnswerThroughTheCoffPath) {
  clang_objects objs;
  coff_ptr obj = open_coff(write_lines_object(objs.path("lines.obj")));
  ASSERT_NE(obj, nullptr) << obx_errmsg(obx_get_error());
  std::vector<obx_symbol*> syms = canonical_symbols(obj.get());
  ASSERT_EQ(syms.size(), 6u);
  obx_section* text = obx_get_section_by_name(obj.get(), ".text");
  ASSERT_NE(text, nullptr);
  // Each function gives one function entry and two line entries, so _alpha has entries 0 to 2 and
  // _beta 3 to 5.
  ASSERT_EQ(text->line_number_count, 6u);
  auto* line_table = static_cast<coff_line_entry*>(text->line_numbers);
  EXPECT_EQ(obj->target->get_lineno(obj.get(), syms[1]), &line_table[0]);
  EXPECT_EQ(obj->target->get_lineno(obj.get(), syms[4]), &line_table[3]);
  EXPECT_EQ(obj->target->get_lineno(obj.get(), syms[0]), nullptr);

  struct probe {
    obx_vma offset;
    const char* function;
    const char* location;
  };
  const probe probes[] = {
      {0x00, "??", "lines.c:0"},       // before the first function: the first file
      {0x10, "_alpha", "lines.c:20"},  // the function's own line, from ".bf"
      {0x14, "_alpha", "lines.c:21"},
      {0x30, "_alpha", "lines.c:23"},
      {0x41, "_beta", "other.c:7"},
      {0x4a, "_beta", "other.c:9"},
      {0x40 + 0x100, "_beta", "other.c:9"},  // 256 bytes past the last function
      {0x40 + 0x101, "??", "other.c:0"},     // beyond it
  };
  for (const probe& p : probes) {
    SCOPED_TRACE(p.offset);
    const answer a = lookup(obj.get(), text, syms.data(), p.offset);
    EXPECT_EQ(a.function, p.function);
    EXPECT_EQ(a.location, p.location);
  }

  // The cache: a later offset resumes at the last function entry, an
  // earlier one walks from the start. A changed line before the cached
  // entry shows which.
  EXPECT_EQ(lookup(obj.get(), text, syms.data(), 0x4a).location, "other.c:9");
  const coff_section_data* sdata = coff_section_data_of(text, false);
  ASSERT_NE(sdata, nullptr);
  EXPECT_TRUE(sdata->line_cached);
  // Entry 3 is the function entry of _beta, not the place where the walk ended. Resuming there
  // sets the function and its base again before its lines are read.
  EXPECT_EQ(sdata->line_index, 3u);
  EXPECT_EQ(sdata->line_offset, 0x4au);
  auto* lines = static_cast<coff_line_entry*>(text->line_numbers);
  lines[1].line_number = 99;
  // 0x60 is later than the cached 0x4a, so the walk starts at entry 3 and does not read the
  // changed entry 1.
  EXPECT_EQ(lookup(obj.get(), text, syms.data(), 0x60).location, "other.c:9");
  // 0x14 is earlier than the cached 0x60, so the walk starts at entry 0 and meets the changed
  // line: 99 + 20 - 1 = 118.
  EXPECT_EQ(lookup(obj.get(), text, syms.data(), 0x14).location, "lines.c:118");
}

TEST(CoffLines, PrintedLineNumbers) {
  clang_objects objs;
  coff_ptr obj = open_coff(write_lines_object(objs.path("lines.obj")));
  ASSERT_NE(obj, nullptr);
  std::vector<obx_symbol*> syms = canonical_symbols(obj.get());
  ASSERT_EQ(syms.size(), 6u);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  coff_print_symbol(obj.get(), f, syms[1], obx_print_symbol_all);
  std::rewind(f);
  char buf[512] = {};
  // At most 511 bytes are read, so the count that fread returns is a valid index for the
  // terminating null.
  buf[std::fread(buf, 1, sizeof buf - 1, f)] = '\0';
  std::fclose(f);
  // The index is 2 because "lines.c" and its auxiliary entry take 0 and 1. The lines are printed
  // as stored, 2 and 4, without the ".bf" base that a lookup adds.
  EXPECT_STREQ(buf,
               "[  2](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 1) 0x00000010 _alpha\n"
               "AUX tagndx 0 ttlsiz 0x0 lnnos 572 next 0\n"
               "_alpha :\n"
               "   2 : 00000014\n"
               "   4 : 0000001c");
}

}  // namespace
}  // namespace coff_testing
