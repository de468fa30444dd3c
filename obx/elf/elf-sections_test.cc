// Special sections by name and suffix rule, the new-section hook and the
// section helpers, on an ELF vector whose back-end record the tests steer.
#include "obx/elf/elf-sections.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf.h"
#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

// Checks the section hook and its helpers by building real sections on a descriptor and reading
// back what was stored. The fixture copies an existing vector, puts the ELF hook and a back-end
// record of its own into it, and hangs a new descriptor on the copy. Making a section then runs
// the hook through the vector, and the tests read the header in the attached record. Later tests
// enter one helper at a time: relocation headers with a name builder, symbol lookups over an
// in-memory image, and two helpers that need no fixture at all. Assertions raised by the library
// are counted by swapping the handler for a scope.
constexpr uint64_t A = SHF_ALLOC;
constexpr uint64_t AW = SHF_ALLOC | SHF_WRITE;
constexpr uint64_t AX = SHF_ALLOC | SHF_EXECINSTR;

// The PowerPC records use RELA by default; byte 1 bits 3 to 5.
constexpr elf_backend_feature_bits rela_features = elf_feature_bytes(0x38, 0x20, 0x0c);

// The descriptor points at vec and vec points at backend, so a test may change either after
// construction and the next section made sees the change. Working on a copy of the vector keeps
// such changes out of the shared one and out of other tests.
struct ElfFixture {
  explicit ElfFixture(obx_direction direction, elf_backend_feature_bits features = rela_features) {
    backend.private_data_id = 19;
    backend.class_info = &_obx_elf32_size_info;
    backend.feature_bits = features;
    vec = obx_elf32_amigaos_vec;
    vec.new_section_hook = _obx_elf_new_section_hook;
    vec.backend_data = &backend;
    aobx = _obx_new_obx();
    aobx->target = &vec;
    aobx->direction = direction;
    aobx->format = OBX_FORMAT_OBJECT;
  }
  // The stream is set only where a test attached a memory image; elsewhere it is null and the
  // branch is skipped. The image has to go first, because its address is reached through the
  // descriptor that the last call deletes.
  ~ElfFixture() {
    if (auto* image = static_cast<obx_memory_image*>(aobx->stream)) {
      free(image->buffer);
      free(image);
    }
    _obx_delete_obx(aobx);
  }
  // A copy would hold the same descriptor and delete it twice, and its descriptor would still
  // point at the vec inside the original.
  ElfFixture(const ElfFixture&) = delete;
  ElfFixture& operator=(const ElfFixture&) = delete;

  // The "anyway" call makes another section even when the name is already in use, which the
  // back-end row test needs for its second ".bss". The default of no flags matters too: with flags
  // given, an output section mostly does not take its type from its name.
  obx_section* make(const char* name, uint32_t flags = 0) {
    return obx_make_section_anyway_with_flags(aobx, name, flags);
  }

  // Value-initialised, so its table and hook pointers are null until a test sets them, and lookups
  // then end in the generic rows.
  elf_backend_record backend{};
  obx_target vec{};
  obx* aobx;
};

// Valid only for a section that has been through the hook, since the record it reads is attached
// there.
const elf_internal_section_header& header_of(const obx_section* sec) {
  return elf_section_info_of(sec)->header;
}

struct NameCase {
  const char* name;
  // The 0 works for both checks made with it: it equals SHT_NULL, the type an untouched header
  // keeps, and it tells the test to expect a null row.
  uint32_t type;  // 0: no row
  uint64_t flags;
};

// Every generic row by its own name, then the suffix rules.
const NameCase name_cases[] = {
    {".bss", SHT_NOBITS, AW},
    {".comment", SHT_PROGBITS, 0},
    {".data", SHT_PROGBITS, AW},
    {".data1", SHT_PROGBITS, AW},
    {".debug", SHT_PROGBITS, 0},
    {".debug_line", SHT_PROGBITS, 0},
    {".debug_info", SHT_PROGBITS, 0},
    {".debug_abbrev", SHT_PROGBITS, 0},
    {".debug_aranges", SHT_PROGBITS, 0},
    {".dynamic", SHT_DYNAMIC, A},
    {".dynstr", SHT_STRTAB, A},
    {".dynsym", SHT_DYNSYM, A},
    {".fini", SHT_PROGBITS, AX},
    {".fini_array", SHT_FINI_ARRAY, AW},
    {".gnu.linkonce.b", SHT_NOBITS, AW},
    {".gnu.lto_", SHT_PROGBITS, SHF_EXCLUDE},
    {".got", SHT_PROGBITS, AW},
    {".gnu.version", SHT_GNU_versym, 0},
    {".gnu.version_d", SHT_GNU_verdef, 0},
    {".gnu.version_r", SHT_GNU_verneed, 0},
    {".gnu.liblist", SHT_GNU_LIBLIST, A},
    {".gnu.conflict", SHT_RELA, A},
    {".gnu.hash", SHT_GNU_HASH, A},
    {".hash", SHT_HASH, A},
    {".init", SHT_PROGBITS, AX},
    {".init_array", SHT_INIT_ARRAY, AW},
    {".interp", SHT_PROGBITS, 0},
    {".line", SHT_PROGBITS, 0},
    {".note.GNU-stack", SHT_PROGBITS, 0},
    {".note", SHT_NOTE, 0},
    {".preinit_array", SHT_PREINIT_ARRAY, AW},
    {".plt", SHT_PROGBITS, AX},
    {".rodata", SHT_PROGBITS, A},
    {".rodata1", SHT_PROGBITS, A},
    {".rela", SHT_RELA, 0},
    {".rel", SHT_REL, 0},
    {".shstrtab", SHT_STRTAB, 0},
    {".strtab", SHT_STRTAB, 0},
    {".symtab", SHT_SYMTAB, 0},
    {".stabstr", SHT_STRTAB, 0},
    {".text", SHT_PROGBITS, AX},
    {".tbss", SHT_NOBITS, AW | SHF_TLS},
    {".tdata", SHT_PROGBITS, AW | SHF_TLS},
    {".zdebug_line", SHT_PROGBITS, 0},
    {".zdebug_info", SHT_PROGBITS, 0},
    {".zdebug_abbrev", SHT_PROGBITS, 0},
    {".zdebug_aranges", SHT_PROGBITS, 0},
    // -2: nothing, or a '.' and anything.
    {".bss.foo", SHT_NOBITS, AW},
    {".bssx", 0, 0},
    {".text.hot", SHT_PROGBITS, AX},
    {".textfoo", 0, 0},
    {".data.rel.ro", SHT_PROGBITS, AW},
    {".datax", 0, 0},
    {".gnu.linkonce.b.x", SHT_NOBITS, AW},
    {".tdata.v", SHT_PROGBITS, AW | SHF_TLS},
    // -1: anything.
    {".note.foo", SHT_NOTE, 0},
    {".notes", SHT_NOTE, 0},
    {".gnu.lto_main", SHT_PROGBITS, SHF_EXCLUDE},
    {".rela.text", SHT_RELA, 0},
    {".relax", SHT_RELA, 0},
    {".rel.text", SHT_REL, 0},
    // 0: exact names only.
    {".debug_str", 0, 0},
    {".got2", 0, 0},
    {".comment.x", 0, 0},
    // A positive suffix length: ".stab" then anything ending "str".
    {".stab.indexstr", SHT_STRTAB, 0},
    {".stabxstr", SHT_STRTAB, 0},
    {".stab", 0, 0},
    {".stabst", 0, 0},
    {".stabs.str.x", 0, 0},
    // No table for the name.
    {"Text", 0, 0},
    {".", 0, 0},
    {".Text", 0, 0},
    {".abc", 0, 0},
    {".eh_frame", 0, 0},
    {".{", 0, 0},
    {"text", 0, 0},
};

// Each name is checked by two routes that must agree: the header the hook filled in while the
// section was made, and a direct lookup afterwards. All sections share one descriptor, so the
// result must not depend on the sections made before.
TEST(ElfSections, TypeAndFlagsByNameForNewOutputSections) {
  ElfFixture f(OBX_DIR_WRITE);
  for (const NameCase& c : name_cases) {
    SCOPED_TRACE(c.name);
    obx_section* sec = f.make(c.name);
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(header_of(sec).sh_type, c.type);
    EXPECT_EQ(header_of(sec).sh_flags, c.flags);
    const elf_special_section* row = _obx_elf_get_sec_type_attr(f.aobx, sec);
    if (c.type == 0) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->section_type, c.type);
      EXPECT_EQ(row->attributes, c.flags);
      // Only prefix_length characters are compared, because a row with a positive suffix length
      // keeps its suffix in the same string. ".stab.indexstr" shares just the first five
      // characters with its row.
      EXPECT_EQ(std::strncmp(c.name, row->prefix, row->prefix_length), 0);
    }
  }
}

// A name such as ".rela.text" also starts with ".rel", and that row accepts any ending when the
// section uses REL. Expecting SHT_RELA there with use_rela off therefore pins the order of the
// generic rows: ".rela" has to be tried before ".rel".
TEST(ElfSections, RelRowsAndTheSectionsRelocationStyle) {
  const struct {
    const char* name;
    bool use_rela;
    uint32_t type;
  } cases[] = {
      {".rel.text", true, SHT_REL},   {".rel.text", false, SHT_REL},
      {".relx", true, 0},             {".relx", false, SHT_REL},
      {".rela.text", false, SHT_RELA}, {".rel", true, SHT_REL},
  };
  ElfFixture f(OBX_DIR_WRITE);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.use_rela ? " rela" : " rel"));
    obx_section* sec = f.make(c.name);
    ASSERT_NE(sec, nullptr);
    // The hook has already set this from the back end's default, so it is overwritten here and the
    // lookup repeated. The header still holds the type found while the section was made, which is
    // why the row is checked instead.
    sec->use_rela = c.use_rela;
    const elf_special_section* row = _obx_elf_get_sec_type_attr(f.aobx, sec);
    EXPECT_EQ(row != nullptr ? row->section_type : 0u, c.type);
  }
}

// Comparing addresses shows that the lookup returns a pointer into the caller's table, so a table
// has to outlive the rows taken from it.
TEST(ElfSections, LookupInATableOfItsOwn) {
  static constexpr elf_special_section table[] = {
      {".sdata", 6, -2, SHT_PROGBITS, AW},
      {".tags", 5, 0, SHT_NOTE, 0},
      {".xyz_lo", 4, 3, SHT_STRTAB, 0},
      {".abbc", 3, 2, SHT_PROGBITS, 0},
      {nullptr, 0, 0, 0, 0},
  };
  EXPECT_EQ(_obx_elf_get_special_section(".sdata.x", table, true), &table[0]);
  EXPECT_EQ(_obx_elf_get_special_section(".tags", table, true), &table[1]);
  EXPECT_EQ(_obx_elf_get_special_section(".tagsx", table, true), nullptr);
  EXPECT_EQ(_obx_elf_get_special_section(".xyz_lo", table, true), &table[2]);
  // The first four characters match ".xyz" and the last three match "_lo"; the ".a" between them
  // is free.
  EXPECT_EQ(_obx_elf_get_special_section(".xyz.a_lo", table, true), &table[2]);
  // Six characters, while this row needs at least 4 + 3 = 7.
  EXPECT_EQ(_obx_elf_get_special_section(".xyz_l", table, true), nullptr);
  // At least prefix plus suffix long: ".ab" and "bc" may not overlap.
  EXPECT_EQ(_obx_elf_get_special_section(".abc", table, true), nullptr);
  // The shortest name this row takes: ".ab" and "bc" side by side, 3 + 2 = 5 characters.
  EXPECT_EQ(_obx_elf_get_special_section(".abbc", table, true), &table[3]);
  EXPECT_EQ(_obx_elf_get_special_section("", table, true), nullptr);
}

// The unflagged ".text" would get a type on a descriptor open for writing, so here it is the read
// direction that keeps the header at SHT_NULL.
TEST(ElfSections, SectionsBeingReadKeepTheirHeaders) {
  ElfFixture f(OBX_DIR_READ);
  obx_section* bss = f.make(".bss", SEC_ALLOC);
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(header_of(bss).sh_type, SHT_NULL);
  obx_section* plain = f.make(".text");
  EXPECT_EQ(header_of(plain).sh_type, SHT_NULL);
  // Linker-created sections are output sections even in an input.
  obx_section* made = f.make(".got", SEC_LINKER_CREATED | SEC_ALLOC);
  EXPECT_EQ(header_of(made).sh_type, SHT_PROGBITS);
  EXPECT_EQ(header_of(made).sh_flags, AW);
}

// With flags given, the header stays SHT_NULL so that the type can be chosen later. ".init_array"
// and ".fini_array" are typed from their rows all the same, while ".preinit_array" is not, so the
// exception covers less than the names suggest.
TEST(ElfSections, ExplicitFlagsLeaveTheTypeToTheWriterExceptForArrays) {
  ElfFixture f(OBX_DIR_WRITE);
  const uint32_t flags = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;
  EXPECT_EQ(header_of(f.make(".text", flags | SEC_CODE)).sh_type, SHT_NULL);
  EXPECT_EQ(header_of(f.make(".bss", SEC_ALLOC)).sh_type, SHT_NULL);
  obx_section* init = f.make(".init_array", flags);
  EXPECT_EQ(header_of(init).sh_type, SHT_INIT_ARRAY);
  // These are the attributes of the table row; the SEC flags passed in do not replace them.
  EXPECT_EQ(header_of(init).sh_flags, AW);
  EXPECT_EQ(header_of(f.make(".fini_array", flags)).sh_type, SHT_FINI_ARRAY);
  EXPECT_EQ(header_of(f.make(".preinit_array", flags)).sh_type, SHT_NULL);
}

TEST(ElfSections, HookAttachesDataRelocationStyleAndSectionSymbol) {
  for (bool rela : {true, false}) {
    SCOPED_TRACE(rela ? "rela" : "rel");
    // 0x04 sets none of bits 3 to 5, so this fixture defaults to REL, whereas 0x38 sets all three.
    ElfFixture f(OBX_DIR_WRITE, rela ? rela_features : elf_feature_bytes(0x04, 0, 0));
    obx_section* sec = f.make(".data");
    ASSERT_NE(sec, nullptr);
    ASSERT_NE(sec->format_data, nullptr);
    EXPECT_EQ(sec->use_rela, rela ? 1u : 0u);
    ASSERT_NE(sec->symbol, nullptr);
    EXPECT_EQ(sec->symbol->section, sec);
    EXPECT_EQ(sec->symbol->flags, SYM_SECTION_SYM);
    EXPECT_STREQ(sec->symbol->name, ".data");
    // Each pass has a new descriptor, so its first section gets index 0.
    EXPECT_EQ(sec->index, 0);
  }
}

TEST(ElfSections, HookKeepsARecordTheBackEndAttached) {
  ElfFixture f(OBX_DIR_WRITE);
  // As a back end does: a larger record first, then the generic hook.
  static void* larger;
  // The hook is a plain function pointer, so the lambda cannot capture; that is why larger is
  // static.
  f.vec.new_section_hook = [](obx* aobx, obx_section* sec) {
    larger = obx_zalloc(aobx, sizeof(elf_section_info) + 16);
    // This has to be set before the generic hook runs, as a record already in place is what tells
    // it not to attach its own. The larger record must begin with an elf_section_info, because the
    // generic code fills in the header through that type.
    sec->format_data = larger;
    return _obx_elf_new_section_hook(aobx, sec);
  };
  obx_section* sec = f.make(".text");
  ASSERT_NE(sec, nullptr);
  EXPECT_EQ(sec->format_data, larger);
  EXPECT_EQ(header_of(sec).sh_type, SHT_PROGBITS);
}

TEST(ElfSections, BackEndRowsComeFirst) {
  static constexpr elf_special_section own[] = {
      {".text", 5, -2, SHT_PROGBITS, AX | SHF_WRITE},
      {".got2", 5, 0, SHT_PROGBITS, AW},
      {nullptr, 0, 0, 0, 0},
  };
  ElfFixture f(OBX_DIR_WRITE);
  // Set after construction, which works because the rows are looked up when a section is made.
  // ".text" then shows an own row beating the generic one, ".got2" a name that has no generic row,
  // and ".bss" the fall back to the generic rows.
  f.backend.special_section_table = own;
  obx_section* text = f.make(".text");
  EXPECT_EQ(header_of(text).sh_flags, AX | SHF_WRITE);
  EXPECT_EQ(header_of(f.make(".got2")).sh_type, SHT_PROGBITS);
  EXPECT_EQ(header_of(f.make(".bss")).sh_type, SHT_NOBITS);

  // A back end's hook decides alone.
  f.backend.get_sec_type_attr = [](obx*, obx_section*) -> const elf_special_section* {
    return &own[1];
  };
  obx_section* any = f.make(".bss");
  EXPECT_EQ(header_of(any).sh_type, SHT_PROGBITS);
  EXPECT_EQ(header_of(any).sh_flags, AW);
}

// SHT_NOBITS takes SEC_ALLOC with neither SEC_LOAD nor SEC_HAS_CONTENTS. Other flags such as
// SEC_READONLY do not change that, and without SEC_ALLOC the answer is SHT_PROGBITS.
TEST(ElfSections, DefaultSectionType) {
  const struct {
    uint32_t flags;
    uint32_t type;
  } cases[] = {
      {0, SHT_PROGBITS},
      {SEC_ALLOC, SHT_NOBITS},
      {SEC_ALLOC | SEC_HAS_CONTENTS, SHT_PROGBITS},
      {SEC_ALLOC | SEC_LOAD, SHT_PROGBITS},
      {SEC_ALLOC | SEC_READONLY | SEC_DATA, SHT_NOBITS},
      {SEC_HAS_CONTENTS, SHT_PROGBITS},
  };
  for (const auto& c : cases)
    EXPECT_EQ(obx_elf_get_default_section_type(c.flags), c.type) << std::hex << c.flags;
}

// Counts library assertions while it is in scope and puts the previous handler back at the end.
// The handler is a plain function pointer, so the count and file name are static; the constructor
// resets the count, which means two live objects would disturb each other.
struct AssertCount {
  AssertCount() {
    n = 0;
    old = obx_set_assert_handler([](const char*, const char*, const char* file, int) {
      ++n;
      last_file = file;
    });
  }
  ~AssertCount() { obx_set_assert_handler(old); }
  static inline int n = 0;
  static inline std::string last_file;
  obx_assert_handler_type old;
};

TEST(ElfSections, SingleRelocationHeader) {
  ElfFixture f(OBX_DIR_WRITE);
  obx_section* sec = f.make(".text");
  elf_section_info* sdata = elf_section_info_of(sec);
  elf_internal_section_header rel{}, rela{};
  EXPECT_EQ(_obx_elf_single_rel_hdr(sec), nullptr);
  sdata->rela.header = &rela;
  EXPECT_EQ(_obx_elf_single_rel_hdr(sec), &rela);
  sdata->rela.header = nullptr;
  sdata->rel.header = &rel;
  EXPECT_EQ(_obx_elf_single_rel_hdr(sec), &rel);
  // Installed only now, so that the one assertion counted belongs to the call with both headers
  // set. That call still returns the REL header.
  AssertCount asserts;
  sdata->rela.header = &rela;
  EXPECT_EQ(_obx_elf_single_rel_hdr(sec), &rel);
  EXPECT_EQ(AssertCount::n, 1);
  EXPECT_EQ(AssertCount::last_file, "/amiga/Morlane/tarvik/repo/obx/elf");
}

TEST(ElfSections, RelocationHeadersForTheWriter) {
  ElfFixture f(OBX_DIR_WRITE);
  ASSERT_TRUE(obx_elf_make_object(f.aobx));
  elf_file_data* tdata = elf_file_data_of(f.aobx);
  // The file data exists only after obx_elf_make_object, and the relocation header helper takes
  // its name table from there, so both steps come before the first header is made.
  tdata->shstrtab_builder = _obx_elf_strtab_init();
  ASSERT_NE(tdata->shstrtab_builder, nullptr);
  // Declared after the fixture, so the builder is freed before the descriptor is deleted, also
  // when an ASSERT leaves the test early.
  std::unique_ptr<elf_strtab_hash, decltype(&_obx_elf_strtab_free)> owner(
      tdata->shstrtab_builder, _obx_elf_strtab_free);

  obx_section* text = f.make(".text");
  obx_section* data = f.make(".data");
  // Entered before the two relocation names, which therefore get indices 2 and 3 below.
  const uint64_t text_name = _obx_elf_strtab_add(tdata->shstrtab_builder, ".text", false);
  elf_section_info* ts = elf_section_info_of(text);
  elf_section_info* ds = elf_section_info_of(data);
  ASSERT_TRUE(_obx_elf_init_reloc_shdr(f.aobx, &ts->rela, text, true));
  ASSERT_TRUE(_obx_elf_init_reloc_shdr(f.aobx, &ds->rel, data, false));

  const elf_internal_section_header* rela = ts->rela.header;
  ASSERT_NE(rela, nullptr);
  EXPECT_EQ(rela->sh_type, SHT_RELA);
  // A 32-bit RELA entry is three 4-byte words: offset, info and addend. REL has no addend, hence 8
  // further down.
  EXPECT_EQ(rela->sh_entsize, 12u);
  EXPECT_EQ(rela->sh_addralign, 4u);
  // Or-ing the fields gives zero only if each of them is zero.
  EXPECT_EQ(rela->sh_flags | rela->sh_addr | rela->sh_size, 0u);
  EXPECT_EQ(rela->sh_offset, 0);
  EXPECT_EQ(rela->sh_link | rela->sh_info, 0u);
  const elf_internal_section_header* rel = ds->rel.header;
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(rel->sh_type, SHT_REL);
  EXPECT_EQ(rel->sh_entsize, 8u);
  EXPECT_EQ(rel->sh_addralign, 4u);

  // The names went into the builder as indices; ".text" shares the bytes of
  // ".rela.text" once the table is finished.
  EXPECT_EQ(rela->sh_name, 2u);
  EXPECT_EQ(rel->sh_name, 3u);
  _obx_elf_strtab_finalize(tdata->shstrtab_builder);
  // One byte for the leading empty string, 11 for ".rela.text" and 10 for ".rel.data", both with
  // their terminators. ".text" adds nothing: it starts five characters into ".rela.text", at 1 + 5
  // = 6, and ".rel.data" follows at 1 + 11 = 12.
  EXPECT_EQ(_obx_elf_strtab_size(tdata->shstrtab_builder), 1u + 11 + 10);
  EXPECT_EQ(_obx_elf_strtab_offset(tdata->shstrtab_builder, rela->sh_name), 1u);
  EXPECT_EQ(_obx_elf_strtab_offset(tdata->shstrtab_builder, text_name), 6u);
  EXPECT_EQ(_obx_elf_strtab_offset(tdata->shstrtab_builder, rel->sh_name), 12u);

  AssertCount asserts;
  obx_section* bss = f.make(".bss");
  elf_section_info* bs = elf_section_info_of(bss);
  elf_internal_section_header taken{};
  // The call below meets two broken preconditions, a header slot already filled and a finalized
  // builder, and two assertions are expected. Assertions do not stop the call here, so the failure
  // has to show in the return value.
  bs->rela.header = &taken;
  // The builder is finalized: the name cannot be entered.
  EXPECT_FALSE(_obx_elf_init_reloc_shdr(f.aobx, &bs->rela, bss, true));
  EXPECT_EQ(AssertCount::n, 2);
}

// The file data is made but no name builder is put into it, and the helper must report that as an
// error instead of using the null pointer.
TEST(ElfSections, RelocationHeaderWithoutNameTableFails) {
  ElfFixture f(OBX_DIR_WRITE);
  ASSERT_TRUE(obx_elf_make_object(f.aobx));
  obx_section* text = f.make(".text");
  EXPECT_FALSE(_obx_elf_init_reloc_shdr(f.aobx, &elf_section_info_of(text)->rela, text, true));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
}

// An input whose symbol table is the whole image: 40 symbols, symbol i has
// the value 0x1000 + i.
struct SymbolImage : ElfFixture {
  // The fixture's destructor frees the image, as it is reached through the stream. The buffer is
  // zeroed, so symbol fields other than the value read as 0. A failed setup is reported with
  // EXPECT because the fatal ASSERT forms cannot be used in a constructor.
  SymbolImage() : ElfFixture(OBX_DIR_READ) {
    auto* image = static_cast<obx_memory_image*>(obx_malloc(sizeof(obx_memory_image)));
    image->size = 40 * 16;
    image->buffer = static_cast<uint8_t*>(calloc(image->size, 1));
    for (unsigned i = 0; i < 40; ++i) set_value(image->buffer, i, 0x1000 + i);
    aobx->stream = image;
    aobx->iovec = &_obx_memory_iovec;
    aobx->flags |= OBX_IN_MEMORY;
    EXPECT_TRUE(obx_elf_make_object(aobx));
    elf_file_data* tdata = elf_file_data_of(aobx);
    tdata->symtab_header.sh_type = SHT_SYMTAB;
    // Size over entry size, 640 / 16 = 40, bounds the valid indices to 0 to 39; the cache test
    // relies on 41 and 73 lying outside.
    tdata->symtab_header.sh_size = image->size;
    tdata->symtab_header.sh_entsize = 16;
  }
  static void set_value(uint8_t* buffer, unsigned i, uint32_t value) {
    // The value follows the 4-byte name field in a 16-byte symbol entry.
    obx_putb32(value, buffer + i * 16 + 4);
  }
  uint8_t* bytes() { return static_cast<obx_memory_image*>(aobx->stream)->buffer; }
};

TEST(ElfSections, SymbolCacheByIndex) {
  SymbolImage in;
  SymbolImage other;
  // Zeroed, so the owner is null and the slots hold 0, not the all-ones mark for empty. The first
  // successful lookup sees a new owner and marks the slots empty; without that, index 0 would look
  // cached. Slot 6 below checks it.
  elf_symbol_cache cache{};

  elf_internal_symbol* s5 = obx_sym_from_r_symndx(&cache, in.aobx, 5);
  ASSERT_NE(s5, nullptr);
  EXPECT_EQ(s5->st_value, 0x1005u);
  EXPECT_EQ(cache.cache_owner, in.aobx);
  EXPECT_EQ(cache.cached_indices[5], 5u);
  EXPECT_EQ(cache.cached_indices[6], ~uint64_t{0});

  // A hit does not read the file again.
  SymbolImage::set_value(in.bytes(), 5, 0xdead);
  EXPECT_EQ(obx_sym_from_r_symndx(&cache, in.aobx, 5), s5);
  EXPECT_EQ(s5->st_value, 0x1005u);

  // Index 37 shares the slot of 5 and pushes it out.
  elf_internal_symbol* s37 = obx_sym_from_r_symndx(&cache, in.aobx, 37);
  // The result points into the cache: 37 % 32 = 5, so both calls return the same address and what
  // s5 pointed to has been replaced. A caller must not keep the pointer across another lookup.
  EXPECT_EQ(s37, s5);
  EXPECT_EQ(s37->st_value, 0x1025u);
  // Symbol 5 was pushed out, so it is read from the image again and now shows the changed bytes.
  EXPECT_EQ(obx_sym_from_r_symndx(&cache, in.aobx, 5)->st_value, 0xdeadu);

  // A symbol beyond the table is none and changes nothing.
  obx_sym_from_r_symndx(&cache, in.aobx, 9);
  // 41 % 32 and 73 % 32 are both 9, so these failures aim at the slot just filled. The slot and
  // the owner must survive, even when the failing call names another descriptor.
  EXPECT_EQ(obx_sym_from_r_symndx(&cache, in.aobx, 41), nullptr);
  EXPECT_EQ(obx_sym_from_r_symndx(&cache, other.aobx, 73), nullptr);
  EXPECT_EQ(cache.cache_owner, in.aobx);
  EXPECT_EQ(cache.cached_indices[9], 9u);
  EXPECT_EQ(cache.cached_symbols[9].st_value, 0x1009u);

  // Another descriptor empties every slot first.
  elf_internal_symbol* o2 = obx_sym_from_r_symndx(&cache, other.aobx, 2);
  ASSERT_NE(o2, nullptr);
  EXPECT_EQ(o2->st_value, 0x1002u);
  EXPECT_EQ(cache.cache_owner, other.aobx);
  EXPECT_EQ(cache.cached_indices[5], ~uint64_t{0});
  EXPECT_EQ(cache.cached_indices[9], ~uint64_t{0});
  EXPECT_EQ(cache.cached_indices[2], 2u);
}

TEST(ElfSections, GenericRelocSpecialFunction) {
  obx_howto rel_style{};
  rel_style.partial_in_place = 1;
  obx_howto rela_style{};
  obx_section input{};
  input.output_offset = 0x40;
  obx_symbol plain{};
  obx_symbol section_sym{};
  section_sym.flags = SYM_SECTION_SYM;
  obx output{};

  // The address moves by the section's output offset, 0x10 + 0x40 = 0x50, only if there is an
  // output, the symbol is not a section symbol, and the howto is not partial_in_place or the
  // addend is 0. Otherwise obx_reloc_continue leaves the entry untouched.
  const struct {
    const char* what;
    bool has_output;
    obx_symbol* sym;
    const obx_howto* howto;
    int64_t addend;
    obx_reloc_result result;
    uint64_t address;
  } cases[] = {
      {"final relocation", false, &plain, &rela_style, 0, obx_reloc_continue, 0x10},
      {"moves with its section", true, &plain, &rela_style, 8, obx_reloc_ok, 0x50},
      {"rel style without addend", true, &plain, &rel_style, 0, obx_reloc_ok, 0x50},
      {"rel style with addend", true, &plain, &rel_style, 8, obx_reloc_continue, 0x10},
      {"section symbol", true, &section_sym, &rela_style, 0, obx_reloc_continue, 0x10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, since a successful call changes the address in place.
    obx_reloc reloc{};
    reloc.address = 0x10;
    reloc.addend = c.addend;
    reloc.howto = c.howto;
    char* message = nullptr;
    EXPECT_EQ(obx_elf_generic_reloc(nullptr, &reloc, c.sym, nullptr, &input,
                                    c.has_output ? &output : nullptr, &message),
              c.result);
    EXPECT_EQ(reloc.address, c.address);
  }
}

TEST(ElfSections, StringTableStartsWithTheEmptyString) {
  obx_stringtab* tab = _obx_elf_stringtab_init();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(_obx_stringtab_size(tab), 1u);
  EXPECT_EQ(_obx_stringtab_add(tab, "main", true, false), 1u);
  EXPECT_EQ(_obx_stringtab_add(tab, "", true, false), 0u);
  // 1 byte for the first entry plus "main" and its terminator, 1 + 5 = 6; adding the empty string
  // again returned offset 0 and took no room.
  EXPECT_EQ(_obx_stringtab_size(tab), 6u);
  _obx_stringtab_free(tab);
}

}  // namespace
