// Writing COFF objects through the test back end: the symbol and string
// tables the helpers write, read back by llvm-readobj and by the reader;
// renumbering and the indices it fixes; names kept in ".debug"; and the
// failures that return false instead of ending the process.
#include <gtest/gtest.h>

#include "obx/coff/coff-objects-test-support.h"

namespace coff_testing {
namespace {

// An output of the test vector; the tests hand it sections and symbols,
// the close writes it.
obx* new_output(const std::string& path, const obx_target* vec = &i386_vec) {
  obx* out = obx_openw(path.c_str(), "binary");
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return nullptr;
  // The name is copied into the output's own arena, because out->filename outlives the caller's
  // string.
  auto* name = static_cast<char*>(obx_alloc(out, path.size() + 1));
  std::memcpy(name, path.c_str(), path.size() + 1);
  out->filename = name;
  // The vector is replaced before the format is set, so that the format call works on the COFF
  // vector instead of "binary". Callers rely on the per-file data this leaves behind:
  // write_whole_object sets its pe flag right after.
  out->target = vec;
  EXPECT_TRUE(obx_set_format(out, OBX_FORMAT_OBJECT));
  return out;
}

// The flags decide whether the section gets a buffer. A size alone, as for ".bss", reserves
// nothing in memory.
obx_section* add_section(obx* out, const char* name, uint32_t flags, obx_size_type size,
                         obx_vma vma = 0) {
  obx_section* sec = obx_make_section_with_flags(out, name, flags);
  EXPECT_NE(sec, nullptr);
  sec->size = size;
  sec->vma = sec->lma = vma;
  // A debugging section gets no buffer here, since its bytes come from the symbol writer, which
  // puts the long names there. Its size still has to be right in advance.
  if ((flags & SEC_HAS_CONTENTS) != 0 && (flags & SEC_DEBUGGING) == 0)
    sec->contents = static_cast<uint8_t*>(obx_zalloc(out, size));
  return sec;
}

// The owner's vector makes the symbol, so the owner decides its kind: one made by a COFF output is
// a coff_symbol_record without a native entry, one made by another format's descriptor is alien.
// The section may belong to a different descriptor than the owner.
obx_symbol* add_symbol(obx* owner, const char* name, obx_section* sec, obx_vma value,
                       uint32_t flags) {
  obx_symbol* sym = owner->target->make_empty_symbol(owner);
  EXPECT_NE(sym, nullptr);
  sym->name = name;
  sym->section = sec;
  sym->value = value;
  sym->flags = flags;
  return sym;
}

// A native entry of the given class, with zeroed auxiliary entries.
obx_symbol* add_native(obx* out, const char* name, obx_section* sec, obx_vma value, uint32_t flags,
                       uint8_t sclass, unsigned numaux = 0) {
  obx_symbol* sym = add_symbol(out, name, sec, value, flags);
  // The cast holds because obx_symbol is the first member of coff_symbol_record. It needs a symbol
  // made by a COFF vector, so out must not be an alien descriptor.
  auto* rec = reinterpret_cast<coff_symbol_record*>(sym);
  rec->native =
      static_cast<coff_native_entry*>(obx_zalloc(out, (numaux + 1) * sizeof(coff_native_entry)));
  // Only entry 0 is marked as a symbol; the zeroed entries behind it count as auxiliary ones. The
  // entry's value and section number stay 0 here, and renumbering fills them in from the symbol.
  rec->native->is_sym = 1;
  rec->native->u.syment.n_sclass = sclass;
  rec->native->u.syment.n_numaux = static_cast<uint8_t>(numaux);
  return sym;
}

// The table lies in the output's arena because the output keeps using it until the close. It has
// one slot more than there are symbols, for the closing null, which the count passed on leaves
// out.
bool set_symbols(obx* out, std::vector<obx_symbol*> syms) {
  auto** table = static_cast<obx_symbol**>(obx_alloc(out, (syms.size() + 1) * sizeof(obx_symbol*)));
  std::copy(syms.begin(), syms.end(), table);
  table[syms.size()] = nullptr;
  return obx_set_symtab(out, table, static_cast<uint32_t>(syms.size()));
}

// One symbol as it should stand in the file. The section is a header number from 1 up, or 0 for
// undefined and common, -1 for absolute and -2 for debugging symbols.
struct expected_symbol {
  std::string name;
  uint64_t value;
  int section;
  int sclass;
  unsigned numaux;
};

// Compares by position, so the expected list has to be in output order, after renumbering.
// Auxiliary entries are not listed on their own; they show only in the count of their symbol.
void expect_readobj_symbols(const clang_objects& objs, const std::string& path,
                            const std::vector<expected_symbol>& expected) {
  const auto blocks = readobj_blocks(
      run_tool(objs.dir().dir(), "llvm-readobj", "--symbols '" + path + "'"), "Symbol");
  // A failed assertion leaves only this helper, not the calling test. It keeps the loop from
  // indexing past the shorter list.
  ASSERT_EQ(blocks.size(), expected.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const readobj_block& b = blocks[i];
    const expected_symbol& e = expected[i];
    SCOPED_TRACE(e.name);
    if (e.sclass == C_FILE) {
      // A name longer than one entry is in the string table, where
      // llvm-readobj does not look for file names; the reader checks it.
      if (e.name.size() <= coff_max_file_name_length)
        EXPECT_EQ(b.at("AuxFileRecord.FileName"), e.name);
    } else if (!e.name.empty()) {
      // An entry of zeroes has no name, where llvm-readobj reads one at
      // string-table offset 0.
      EXPECT_EQ(b.at("Name"), e.name);
    }
    EXPECT_EQ(number(b.at("Value")), e.value);
    EXPECT_EQ(parenthesised_number(b.at("Section")), e.section);
    EXPECT_EQ(parenthesised_number(b.at("StorageClass")), e.sclass);
    EXPECT_EQ(number(b.at("AuxSymbolCount")), e.numaux);
  }
}

// Symbols of every road: native ones, COFF ones without a native entry,
// symbols of another format, short and long names, a long file name, and
// the classes alien symbols get.
struct whole_object {
  std::string path;
  std::vector<expected_symbol> expected;
};

// Writes and closes one object with 14 symbols and returns what a reader should find in it. The pe
// flag changes two things in the result: the values of symbols in ".data" and the storage class of
// the alien weak symbol.
whole_object write_whole_object(const clang_objects& objs, const std::string& name, bool pe) {
  const std::string path = objs.path(name);
  obx* out = new_output(path);
  coff_file_data_of(out)->pe = pe;
  obx_section* text =
      add_section(out, ".text", SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_HAS_CONTENTS, 16);
  // The address 0x100 is not 0, so the symbol values show whether the section's address was added
  // to them.
  obx_section* data =
      add_section(out, ".data", SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS, 8, 0x100);
  obx_section* bss = add_section(out, ".bss", SEC_ALLOC, 16);
  add_section(out, ".rdata$a_long_section_name",
              SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_READONLY | SEC_HAS_CONTENTS, 4);

  // Another format's symbols, and one of a section a link dropped.
  static const obx_target other = obx_testing::stub_vector("other");
  obx* alien = obx_testing::new_fake_obx(&other, OBX_DIR_WRITE, "alien.o");
  obx_section* dropped = obx_make_section_with_flags(alien, ".text.dropped", SEC_ALLOC | SEC_CODE);
  // The absolute section as output section marks the section as dropped. A symbol in it still
  // takes an entry, so the indices behind it do not shift, but the entry is all zeroes.
  dropped->output_section = obx_abs_section_ptr;

  // The name has 25 characters, more than the 18 an auxiliary entry can hold, so it has to go to
  // the string table.
  obx_symbol* file = add_native(out, "a_rather_long_file_name.c", obx_abs_section_ptr, 0,
                                SYM_FILE | SYM_DEBUGGING, C_FILE, 1);
  obx_symbol* local = add_native(out, "_local", data, 4, SYM_LOCAL, C_STAT);
  obx_symbol* main = add_native(out, "_main", text, 0, SYM_GLOBAL | SYM_FUNCTION, C_EXT);
  obx_symbol* long_global = add_native(out, "_a_long_global_name", data, 0, SYM_GLOBAL, C_EXT);
  // Exactly eight characters: the longest name that stays inline, filling the field with no NUL
  // after it.
  obx_symbol* eight = add_native(out, "_eightch", data, 2, SYM_GLOBAL, C_EXT);
  obx_symbol* no_native = add_symbol(out, "_no_native_entry", bss, 8, SYM_GLOBAL);
  obx_symbol* absolute = add_symbol(out, "_abs", obx_abs_section_ptr, 0x1234, SYM_GLOBAL);
  obx_symbol* a_global = add_symbol(alien, "_alien_global_symbol", text, 2, SYM_GLOBAL);
  obx_symbol* a_local = add_symbol(alien, "_alien_local", data, 6, SYM_LOCAL);
  obx_symbol* a_weak = add_symbol(alien, "_alien_weak", obx_und_section_ptr, 0, SYM_WEAK);
  obx_symbol* a_undef = add_symbol(alien, "_extern", obx_und_section_ptr, 0, 0);
  // For a common symbol the value is its size. The entry gets section number 0 like an undefined
  // symbol, and the value 24 is what tells them apart.
  obx_symbol* a_common = add_symbol(alien, "_common", obx_com_section_ptr, 24, SYM_GLOBAL);
  obx_symbol* a_file = add_symbol(alien, "alien.c", obx_abs_section_ptr, 0, SYM_FILE | SYM_LOCAL);
  obx_symbol* a_dropped = add_symbol(alien, "_in_a_dropped_section", dropped, 0, SYM_GLOBAL);

  // Given out of order: renumbering puts locals and functions first, the
  // other definitions and commons next, undefined symbols last.
  EXPECT_TRUE(set_symbols(out, {a_undef, long_global, file, a_weak, local, eight, no_native, main,
                                absolute, a_global, a_local, a_common, a_file, a_dropped}));
  // The close reads the alien symbols while writing, so their descriptor may be let go of only
  // afterwards.
  EXPECT_TRUE(obx_close(out));
  obx_close_all_done(alien);

  // "_local" at offset 4 of ".data" is written as 4 for PE and as 0x100 + 4 = 0x104 for the other
  // variants.
  const uint64_t data_base = pe ? 0 : 0x100;
  // Inside each of the three groups the symbols keep the order they were given in.
  // "_a_long_global_name" was passed before "_eightch" and stays before it, and "_extern" stays
  // before "_alien_weak". The file symbols were given the absolute section but are written with
  // the debugging number -2.
  return {path,
          {
              {"a_rather_long_file_name.c", 0, -2, C_FILE, 1},
              {"_local", data_base + 4, 2, C_STAT, 0},
              {"_main", 0, 1, C_EXT, 0},
              {"_alien_local", data_base + 6, 2, C_STAT, 0},
              {"alien.c", 0, -2, C_FILE, 1},
              {"_a_long_global_name", data_base, 2, C_EXT, 0},
              {"_eightch", data_base + 2, 2, C_EXT, 0},
              {"_no_native_entry", 8, 3, C_EXT, 0},
              {"_abs", 0x1234, -1, C_EXT, 0},
              {"_alien_global_symbol", 2, 1, C_EXT, 0},
              {"_common", 24, 0, C_EXT, 0},
              // An entry of zeroes.
              {"", 0, 0, C_NULL, 0},
              {"_extern", 0, 0, C_EXT, 0},
              {"_alien_weak", 0, 0, pe ? C_NT_WEAK : C_WEAKEXT, 0},
          }};
}

TEST(CoffWrite, WholeObjectReadsBackInLlvmReadobj) {
  clang_objects objs;
  for (const bool pe : {true, false}) {
    SCOPED_TRACE(pe ? "PE" : "other COFF");
    const whole_object w = write_whole_object(objs, pe ? "pe.obj" : "coff.obj", pe);
    expect_readobj_symbols(objs, w.path, w.expected);

    const auto sections = readobj_blocks(
        run_tool(objs.dir().dir(), "llvm-readobj", "--sections '" + w.path + "'"), "Section");
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(first_word(sections[0].at("Name")), ".text");
    EXPECT_EQ(first_word(sections[1].at("Name")), ".data");
    EXPECT_EQ(number(sections[1].at("VirtualAddress")), 0x100u);
    EXPECT_EQ(first_word(sections[2].at("Name")), ".bss");
    // The long section name comes first in the string table.
    EXPECT_EQ(first_word(sections[3].at("Name")), ".rdata$a_long_section_name");
    // The bytes 2F 34 are "/4", the header's reference to string-table offset 4. Offsets count the
    // table's own 4-byte size field, so 4 is the first name.
    EXPECT_NE(sections[3].at("Name").find("(2F 34 00"), std::string::npos);

    // The reader sees the same names.
    coff_ptr back = open_coff(w.path);
    ASSERT_NE(back, nullptr);
    std::vector<obx_symbol*> syms = canonical_symbols(back.get());
    // canonical_symbols returns one element more than there are symbols. Auxiliary entries are not
    // among them, so the positions match the expected list.
    ASSERT_EQ(syms.size(), w.expected.size() + 1);
    // This also covers what the llvm-readobj comparison leaves out: the long file name and the
    // empty name of the zeroed entry.
    for (size_t i = 0; i < w.expected.size(); ++i) EXPECT_EQ(syms[i]->name, w.expected[i].name);
  }
}

TEST(CoffWrite, RenumberingOrdersSymbolsAndChainsFiles) {
  clang_objects objs;
  obx* out = new_output(objs.path("order.obj"));
  obx_section* text = add_section(out, ".text", SEC_ALLOC | SEC_CODE | SEC_HAS_CONTENTS, 4);
  obx_symbol* undef = add_native(out, "_u", obx_und_section_ptr, 0, 0, C_EXT);
  obx_symbol* global = add_native(out, "_g", text, 0, SYM_GLOBAL, C_EXT);
  obx_symbol* file1 = add_native(out, "one.c", obx_abs_section_ptr, 0, SYM_FILE, C_FILE, 1);
  // Undefined like "_u", but with flag 0x400 it is expected to stay in the first group, between
  // the two files, instead of moving to the end.
  obx_symbol* at_end = add_native(out, "_kept", obx_und_section_ptr, 0, 0x400, C_EXT);
  obx_symbol* file2 = add_native(out, "two.c", obx_abs_section_ptr, 0, SYM_FILE, C_FILE, 1);
  obx_symbol* function = add_native(out, "_fn", text, 2, SYM_GLOBAL | SYM_FUNCTION, C_EXT, 1);
  ASSERT_TRUE(set_symbols(out, {undef, global, file1, at_end, file2, function}));

  uint32_t first_global = 0;
  ASSERT_TRUE(coff_renumber_symbols(out, &first_global));
  // Renumbering leaves its new order in the output's own symbol table, which is why the order is
  // read back from there and not from the list passed in.
  const std::vector<obx_symbol*> order(out->output_symbols, out->output_symbols + 6);
  EXPECT_EQ(order, (std::vector<obx_symbol*>{file1, at_end, file2, function, global, undef}));
  // This is a position in the symbol list, not an entry index: four symbols come before "_g",
  // while its entry index is 7 because three of them have an auxiliary entry.
  EXPECT_EQ(first_global, 4u);
  auto native = [](obx_symbol* s) { return reinterpret_cast<coff_symbol_record*>(s)->native; };
  // Indices count auxiliary entries too: one.c takes 0 and 1, "_kept" 2, two.c 3 and 4, "_fn" 5
  // and 6, "_g" 7 and "_u" 8.
  EXPECT_EQ(native(file1)->offset, 0u);
  EXPECT_EQ(native(file1)[1].offset, 1u);
  EXPECT_EQ(native(at_end)->offset, 2u);
  EXPECT_EQ(native(file2)->offset, 3u);
  EXPECT_EQ(native(function)->offset, 5u);
  EXPECT_EQ(native(global)->offset, 7u);
  EXPECT_EQ(native(undef)->offset, 8u);
  // Each file entry's value is the next file's index.
  EXPECT_EQ(native(file1)->u.syment.n_value, 3u);
  // Values and section numbers of the output.
  EXPECT_EQ(native(function)->u.syment.n_value, 2u);
  // The native entry was made with section number 0; renumbering took the number from the symbol's
  // section.
  EXPECT_EQ(native(function)->u.syment.n_scnum, text->target_index);
  EXPECT_EQ(native(undef)->u.syment.n_scnum, N_UNDEF);
  EXPECT_TRUE(obx_close(out));
}

TEST(CoffWrite, CopiedNativeSymbolsKeepTheirLinks) {
  clang_objects objs;
  // _data comes first in the input; renumbering moves it behind the
  // functions, and the tag, end and weak-default indices follow.
  coff_ptr in = open_coff(objs.yaml("links.obj", R"(--- !COFF
header:
  Machine: IMAGE_FILE_MACHINE_I386
  Characteristics: []
sections:
  - Name: .text
    Characteristics: [ IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_READ ]
    Alignment: 4
    SectionData: 'C3C3C3C3'
symbols:
  - Name: _data
    Value: 3
    SectionNumber: 1
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_NULL
    StorageClass: IMAGE_SYM_CLASS_EXTERNAL
  - Name: _f
    Value: 0
    SectionNumber: 1
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_FUNCTION
    StorageClass: IMAGE_SYM_CLASS_EXTERNAL
    FunctionDefinition:
      TagIndex: 5
      TotalSize: 2
      PointerToLinenumber: 0
      PointerToNextFunction: 3
  - Name: _g
    Value: 2
    SectionNumber: 1
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_FUNCTION
    StorageClass: IMAGE_SYM_CLASS_EXTERNAL
  - Name: .bf
    Value: 0
    SectionNumber: 1
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_NULL
    StorageClass: IMAGE_SYM_CLASS_FUNCTION
    FunctionDefinition:
      TagIndex: 0
      TotalSize: 0
      PointerToLinenumber: 0
      PointerToNextFunction: 4
  - Name: _w
    Value: 0
    SectionNumber: 0
    SimpleType: IMAGE_SYM_TYPE_NULL
    ComplexType: IMAGE_SYM_DTYPE_NULL
    StorageClass: IMAGE_SYM_CLASS_WEAK_EXTERNAL
    WeakExternal:
      TagIndex: 1
      Characteristics: IMAGE_WEAK_EXTERN_SEARCH_ALIAS
)"));
  ASSERT_NE(in, nullptr);
  std::vector<obx_symbol*> syms = canonical_symbols(in.get());
  // Five symbols and the extra last element.
  ASSERT_EQ(syms.size(), 6u);

  const std::string path = objs.path("copied.obj");
  obx* out = new_output(path);
  obx_section* text = add_section(out, ".text", SEC_ALLOC | SEC_CODE | SEC_HAS_CONTENTS, 4);
  // The symbols still point at the input's ".text". Its output section leads the writer to the new
  // section for their numbers and values.
  obx_get_section_by_name(in.get(), ".text")->output_section = text;
  // The last element is left out because set_symbols adds its own closing null. The symbols still
  // belong to the input, which has to stay open until the output is closed.
  ASSERT_TRUE(set_symbols(out, {syms.begin(), syms.end() - 1}));
  ASSERT_TRUE(obx_close(out));

  const auto blocks = readobj_blocks(
      run_tool(objs.dir().dir(), "llvm-readobj", "--symbols '" + path + "'"), "Symbol");
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].at("Name"), "_f");
  // In the input the entries are _data 0, _f 1 and 2, _g 3, .bf 4 and 5, _w 6 and 7. In the output
  // they are _f 0 and 1, _g 2, .bf 3 and 4, _data 5, _w 6 and 7. Tag 5, the auxiliary entry of
  // .bf, therefore becomes 4.
  EXPECT_EQ(number(blocks[0].at("AuxFunctionDef.TagIndex")), 4u);
  // The link to _g, index 3 in the input and 2 in the output.
  EXPECT_EQ(number(blocks[0].at("AuxFunctionDef.PointerToNextFunction")), 2u);
  EXPECT_EQ(blocks[1].at("Name"), "_g");
  EXPECT_EQ(blocks[2].at("Name"), ".bf");
  EXPECT_EQ(blocks[3].at("Name"), "_data");
  EXPECT_EQ(number(blocks[3].at("Value")), 3u);
  EXPECT_EQ(blocks[4].at("Name"), "_w");
  // The weak symbol's default is _f, which moved from index 1 to 0.
  EXPECT_EQ(parenthesised_number(blocks[4].at("AuxWeakExternal.Linked")), 0);
  EXPECT_EQ(parenthesised_number(blocks[4].at("StorageClass")), C_NT_WEAK);
}

// Debugging symbols of the second back end keep their long names in
// ".debug", each behind its length (and NUL) in 2 bytes.
TEST(CoffWrite, DebugNamesWithTwoBytePrefix) {
  clang_objects objs;
  const std::string path = objs.path("debug.obj");
  const std::string long_name = "a_debugging_name_longer_than_eight";
  obx* out = new_output(path, &i386_debug_names_vec);
  add_section(out, ".text", SEC_ALLOC | SEC_CODE | SEC_HAS_CONTENTS, 4);
  // The size must be exact before writing: 2 bytes of length, 34 characters and a NUL make 37.
  add_section(out, ".debug", SEC_HAS_CONTENTS | SEC_DEBUGGING, 2 + long_name.size() + 1);
  obx_symbol* dbg = coff_obx_make_debug_symbol(out, nullptr, 0);
  ASSERT_NE(dbg, nullptr);
  dbg->name = long_name.c_str();
  EXPECT_EQ(dbg->section, obx_abs_section_ptr);
  obx_symbol* global =
      add_native(out, "_a_long_global_name", obx_abs_section_ptr, 5, SYM_GLOBAL, C_EXT);
  ASSERT_TRUE(set_symbols(out, {dbg, global}));
  ASSERT_TRUE(obx_close(out));

  const std::string bytes = obx_testing::read_file(path);
  const size_t at = bytes.find(long_name);
  ASSERT_NE(at, std::string::npos);
  // The two length bytes before the name are read next, so the name must not start earlier than
  // byte 2.
  ASSERT_GE(at, 2u);
  // The stored length counts the NUL: 35 in the low byte, with 0 in the high byte after it.
  EXPECT_EQ(static_cast<uint8_t>(bytes[at - 2]), long_name.size() + 1);
  EXPECT_EQ(bytes[at - 1], '\0');
  EXPECT_EQ(bytes[at + long_name.size()], '\0');
  // The global's long name is in the string table, which llvm-readobj reads.
  const auto blocks = readobj_blocks(
      run_tool(objs.dir().dir(), "llvm-readobj", "--symbols '" + path + "'"), "Symbol");
  ASSERT_EQ(blocks.size(), 2u);
  // The symbol sits in the absolute section, but its entry says N_DEBUG. Its name is not compared
  // here, since it is in ".debug" and not in the string table; the reader checks it below.
  EXPECT_EQ(parenthesised_number(blocks[0].at("Section")), N_DEBUG);
  EXPECT_EQ(blocks[1].at("Name"), "_a_long_global_name");

  // Reopened with the same vector, because the back end's hook decides that a long name is to be
  // looked up in ".debug".
  coff_ptr back = open_coff(path, &i386_debug_names_vec);
  ASSERT_NE(back, nullptr);
  std::vector<obx_symbol*> syms = canonical_symbols(back.get());
  ASSERT_EQ(syms.size(), 3u);
  EXPECT_EQ(syms[0]->name, long_name);
  EXPECT_STREQ(syms[1]->name, "_a_long_global_name");
}

// Globals, because the assert handler is a plain function pointer and is given no context to count
// in.
int internal_checks;
int last_check_line;
// Returns to the caller, so the write goes on after a failed check and the test can look at its
// result.
void count_check(const char*, const char*, const char*, int line) {
  ++internal_checks;
  last_check_line = line;
}

TEST(CoffWrite, DebugWriteFailuresReturnFalse) {
  clang_objects objs;
  const std::string long_name = "another_debugging_name";
  struct debug_case {
    const char* what;
    uint32_t flags;  // of ".debug"; 0 for none
    obx_error error;
  };
  const debug_case cases[] = {
      {"no .debug section", 0, obx_error_no_debug_section},
      {".debug without contents", SEC_DEBUGGING, obx_error_no_contents},
  };
  for (const debug_case& c : cases) {
    SCOPED_TRACE(c.what);
    obx* out = new_output(objs.path("fail.obj"), &i386_debug_names_vec);
    // With 64 bytes the section has room for the 22-character name, its prefix and its NUL, so the
    // missing contents flag is the only reason to fail.
    if (c.flags != 0) add_section(out, ".debug", c.flags, 64);
    obx_symbol* dbg = coff_obx_make_debug_symbol(out, nullptr, 0);
    dbg->name = long_name.c_str();
    ASSERT_TRUE(set_symbols(out, {dbg}));
    // coff_write_symbols is called directly here, so the test first does what it depends on:
    // renumbering the symbols and giving the symbol table a file position.
    ASSERT_TRUE(coff_renumber_symbols(out, nullptr));
    coff_file_data_of(out)->sym_filepos = 20;
    EXPECT_FALSE(coff_write_symbols(out));
    EXPECT_EQ(obx_get_error(), c.error);
    // The close writes the symbols again and fails the same way; the
    // descriptor is still there to be let go of.
    EXPECT_FALSE(obx_close(out));
    EXPECT_EQ(obx_get_error(), c.error);
    // The vector's cleanup works on the descriptor, so it has to run before obx_close_all_done
    // ends it.
    EXPECT_TRUE(out->target->close_and_cleanup(out));
    EXPECT_TRUE(obx_close_all_done(out));
  }
}

TEST(CoffWrite, DebugSizeMismatchFailsAnInternalCheck) {
  clang_objects objs;
  const std::string long_name = "a_debugging_name_longer_than_eight";
  // The name needs 37 bytes. With extra 0 the section fits and no check fires; with extra 1 it has
  // 38 and one check does.
  for (const obx_size_type extra : {0, 1}) {
    obx* out = new_output(objs.path("mismatch.obj"), &i386_debug_names_vec);
    add_section(out, ".debug", SEC_HAS_CONTENTS | SEC_DEBUGGING, 2 + long_name.size() + 1 + extra);
    obx_symbol* dbg = coff_obx_make_debug_symbol(out, nullptr, 0);
    dbg->name = long_name.c_str();
    ASSERT_TRUE(set_symbols(out, {dbg}));
    internal_checks = 0;
    const obx_assert_handler_type saved = obx_set_assert_handler(count_check);
    // A wrong size is reported through the handler but does not fail the close, so both rounds
    // expect true.
    EXPECT_TRUE(obx_close(out));
    // The old handler is put back before the expectations, so later code does not report to the
    // counter.
    obx_set_assert_handler(saved);
    EXPECT_EQ(internal_checks, extra != 0 ? 1 : 0);
    // The reported source line identifies which check fired. It has to be adjusted here when that
    // check moves in its source file.
    if (extra != 0) EXPECT_EQ(last_check_line, 1353);
  }
}

TEST(CoffWrite, SymbolClassOfSymbolsWithoutNativeEntries) {
  clang_objects objs;
  obx* out = new_output(objs.path("class.obj"));
  obx_section* data = add_section(out, ".data", SEC_ALLOC | SEC_DATA | SEC_HAS_CONTENTS, 8);
  // A COFF symbol without a native entry: there is nothing for obx_coff_get_syment to return until
  // a class has been set.
  obx_symbol* sym = add_symbol(out, "_x", data, 4, SYM_GLOBAL);
  coff_internal_syment s;
  EXPECT_FALSE(obx_coff_get_syment(out, sym, &s));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  // Setting a class supplies the missing native entry, value included, which is why the same query
  // now succeeds and gives 4.
  ASSERT_TRUE(obx_coff_set_symbol_class(out, sym, C_LABEL));
  ASSERT_TRUE(obx_coff_get_syment(out, sym, &s));
  EXPECT_EQ(s.n_sclass, C_LABEL);
  EXPECT_EQ(s.n_value, 4u);
  // The second call finds a native entry already there and changes its class.
  ASSERT_TRUE(obx_coff_set_symbol_class(out, sym, C_STAT));
  ASSERT_TRUE(obx_coff_get_syment(out, sym, &s));
  EXPECT_EQ(s.n_sclass, C_STAT);

  static const obx_target other = obx_testing::stub_vector("other");
  obx_testing::obx_ptr alien(obx_testing::new_fake_obx(&other));
  // Made by the generic routine for a descriptor of another format, so there is no COFF record
  // that could hold a class, and the call must refuse it.
  obx_symbol* foreign = _obx_generic_make_empty_symbol(alien.get());
  EXPECT_FALSE(obx_coff_set_symbol_class(out, foreign, C_EXT));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  EXPECT_TRUE(obx_close(out));
}

}  // namespace
}  // namespace coff_testing
