// ELF32 records: conversions in both byte orders, the escapes of large
// counts, the reserved section-index mapping, the class table and its
// writers. Written files are checked with llvm-readelf as an independent
// reader.
#include "obx/elf/elf.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/obx.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

namespace fs = std::filesystem;

// Checks the ELF32 converters and writers against bytes it decodes itself. In the round-trip tests
// an internal record is swapped out, its raw bytes are read with field(), and the record is
// swapped back in and compared through fields(). Converter tests mostly borrow a vector through
// Descriptor, while writer tests use Output, whose section headers must be set up with
// make_sections before the headers are written. LimitedSink takes the place of the memory image
// where a write has to fall short. ElfRelocTable runs add, then install, then
// obx_elf32_write_relocs, with a header from make_header attached to the section.
constexpr elf_backend_record test_backend(elf_backend_feature_bits features) {
  elf_backend_record bed{};
  bed.private_data_id = 31;
  bed.class_info = &_obx_elf32_size_info;
  bed.feature_bits = features;
  return bed;
}

const elf_backend_record plain_bed = test_backend(elf_feature_bytes(0x38, 0x20, 0x2c));
// Used with a big-endian vector to show that addresses with bit 31 set are widened with ones.
const elf_backend_record sign_extending_bed = test_backend(elf_feature_bytes(0x80, 0, 0));
// Makes the program header writer store zero for p_paddr, whatever the internal record holds.
const elf_backend_record paddr_zero_bed = test_backend(elf_feature_bytes(0, 0, 0x10));

// Works on a copy, so the library's own vector keeps its back end. The copy stores the pointer, so
// the back-end record must outlive it; here both are namespace constants.
obx_target vector_with(const obx_target& base, const elf_backend_record* bed) {
  obx_target vec = base;
  vec.backend_data = bed;
  return vec;
}

// These constants copy the address of the records above, which are defined first in this same
// file.
const obx_target big_vec = vector_with(obx_elf32_big_generic_vec, &plain_bed);
const obx_target little_vec = vector_with(obx_elf32_little_generic_vec, &plain_bed);
const obx_target sign_extending_vec = vector_with(obx_elf32_big_generic_vec, &sign_extending_bed);
const obx_target paddr_zero_vec = vector_with(obx_elf32_big_generic_vec, &paddr_zero_bed);

// A descriptor that only lends its vector to the converters.
class Descriptor {
 public:
  // Nothing but the vector is set, so this suits functions that convert records in memory. Code
  // that reads or writes a file needs Output instead.
  explicit Descriptor(const obx_target* vec) : aobx_(_obx_new_obx()) { aobx_->target = vec; }
  ~Descriptor() { _obx_delete_obx(aobx_); }
  // The destructor releases aobx_, so a copy would release the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  obx* get() const { return aobx_; }

 private:
  obx* aobx_;
};

// vec tells the converter which order to use and big tells field() which order to expect, so the
// two must agree in each row.
struct ByteOrder {
  const char* name;
  const obx_target* vec;
  bool big;
};
const ByteOrder byte_orders[] = {{"big", &big_vec, true}, {"little", &little_vec, false}};

// The value of an n-byte field in the given order.
uint64_t field(const void* p, size_t n, bool big) {
  // Decoding by hand keeps the check independent of the library's own get functions. For the bytes
  // 12 34, big order gives (0x12 << 8) | 0x34 = 0x1234, while little order takes b[1] first and
  // gives 0x3412.
  const auto* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[big ? i : n - 1 - i];
  return v;
}

// The records have padding, so they are compared field by field.
auto fields(const elf_internal_header& h) {
  // e_ident is an array, which make_tuple would store as a pointer, comparing addresses instead of
  // bytes. The explicit length keeps the zero bytes that would otherwise end the string early.
  return std::make_tuple(std::string(reinterpret_cast<const char*>(h.e_ident), EI_NIDENT),
                         h.e_entry, h.e_phoff, h.e_shoff, h.e_version, h.e_flags, h.e_type,
                         h.e_machine, h.e_ehsize, h.e_phentsize, h.e_phnum, h.e_shentsize,
                         h.e_shnum, h.e_shstrndx);
}
auto fields(const elf_internal_section_header& h) {
  // section and contents are compared as pointers, which is how a test notices that reading has
  // cleared them.
  return std::make_tuple(h.sh_name, h.sh_type, h.sh_flags, h.sh_addr, h.sh_offset, h.sh_size,
                         h.sh_link, h.sh_info, h.sh_addralign, h.sh_entsize, h.section,
                         h.contents);
}
auto fields(const elf_internal_program_header& h) {
  return std::make_tuple(h.p_type, h.p_flags, h.p_offset, h.p_vaddr, h.p_paddr, h.p_filesz,
                         h.p_memsz, h.p_align);
}
auto fields(const elf_internal_symbol& s) {
  return std::make_tuple(s.st_value, s.st_size, s.st_name, s.st_info, s.st_other,
                         s.target_internal, s.st_shndx);
}
auto fields(const elf_internal_reloc& r) {
  return std::make_tuple(r.r_offset, r.r_info, r.r_addend);
}
// Picks the fields() overload for T, so a further record type needs an overload of its own. A
// member left out of that overload is silently not compared.
template <typename T>
bool same_fields(const T& a, const T& b) {
  return fields(a) == fields(b);
}

// The counts sit just below the point where they must be escaped, so they have to survive
// unchanged: e_phnum is one less than 0xffff, e_shnum one less than 0xff00, and e_shstrndx names
// the last of those sections. Entry and flags have bit 31 set to expose unwanted sign extension.
elf_internal_header sample_header() {
  elf_internal_header h{};
  // The data byte says big-endian even when the little-endian vector is tested. The converters
  // take the order from the descriptor's vector and copy these bytes as they are.
  const uint8_t ident[EI_NIDENT] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, ELFCLASS32, ELFDATA2MSB,
                                    EV_CURRENT, ELFOSABI_FREEBSD, 0, 1, 2, 3, 4, 5, 6, 7};
  memcpy(h.e_ident, ident, sizeof(ident));
  h.e_type = ET_EXEC;
  h.e_machine = EM_PPC;
  h.e_version = 1;
  h.e_entry = 0x80001234;
  h.e_phoff = 0x34;
  h.e_shoff = 0x12345678;
  h.e_flags = 0x80008000;
  h.e_ehsize = 52;
  h.e_phentsize = 32;
  h.e_phnum = 0xfffe;
  h.e_shentsize = 40;
  h.e_shnum = 0xfeff;
  h.e_shstrndx = 0xfefe;
  return h;
}

TEST(ElfSwap, HeaderRoundTripsInBothOrders) {
  for (const ByteOrder& order : byte_orders) {
    SCOPED_TRACE(order.name);
    Descriptor d(order.vec);
    elf_internal_header in = sample_header();
    elf32_external_ehdr ext;
    elf_swap_ehdr_out(d.get(), &in, &ext);

    EXPECT_EQ(memcmp(ext.e_ident, in.e_ident, EI_NIDENT), 0);
    EXPECT_EQ(field(ext.e_type, 2, order.big), ET_EXEC);
    EXPECT_EQ(field(ext.e_entry, 4, order.big), 0x80001234u);
    EXPECT_EQ(field(ext.e_shoff, 4, order.big), 0x12345678u);
    EXPECT_EQ(field(ext.e_flags, 4, order.big), 0x80008000u);
    EXPECT_EQ(field(ext.e_phnum, 2, order.big), 0xfffeu) << "below the escape";
    EXPECT_EQ(field(ext.e_shnum, 2, order.big), 0xfeffu);
    EXPECT_EQ(field(ext.e_shstrndx, 2, order.big), 0xfefeu);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&ext);
    // EM_PPC fits in one byte, so its place shows the order directly: offset 18 follows 16 ident
    // bytes and the 2-byte e_type, and the low byte comes second in big order.
    EXPECT_EQ(bytes[order.big ? 19 : 18], EM_PPC) << "e_machine sits at offset 18";

    elf_internal_header out{};
    elf_swap_ehdr_in(d.get(), &ext, &out);
    EXPECT_TRUE(same_fields(in, out));
  }
}

TEST(ElfSwap, SectionHeaderRoundTripsAndForgetsMemoryFields) {
  for (const ByteOrder& order : byte_orders) {
    SCOPED_TRACE(order.name);
    Descriptor d(order.vec);
    // sh_info is wider than 16 bits and sh_addr has its top bit set, so a narrowed or
    // sign-extended field would show. The two null pointers are the values expected after reading
    // back.
    elf_internal_section_header in{.sh_name = 0x11,
                                   .sh_type = SHT_GNU_versym,
                                   .sh_flags = SHF_ALLOC | SHF_EXCLUDE,
                                   .sh_addr = 0xfedcba98,
                                   .sh_offset = 0x1000,
                                   .sh_size = 0xabcdef,
                                   .sh_link = 7,
                                   .sh_info = 0x10001,
                                   .sh_addralign = 16,
                                   .sh_entsize = 2,
                                   .section = nullptr,
                                   .contents = nullptr};
    elf32_external_shdr ext;
    elf_swap_shdr_out(d.get(), &in, &ext);
    EXPECT_EQ(field(ext.sh_type, 4, order.big), SHT_GNU_versym);
    EXPECT_EQ(field(ext.sh_addr, 4, order.big), 0xfedcba98u);
    EXPECT_EQ(field(ext.sh_info, 4, order.big), 0x10001u);
    EXPECT_EQ(field(ext.sh_entsize, 4, order.big), 2u);

    // Both memory-only fields start non-null, so the comparison below passes only if the reader
    // resets them.
    uint8_t marker = 0;
    elf_internal_section_header out{};
    out.contents = &marker;
    out.section = obx_abs_section_ptr;
    elf_swap_shdr_in(d.get(), &ext, &out);
    EXPECT_TRUE(same_fields(in, out)) << "section and contents are reset when read";
  }
}

TEST(ElfSwap, ProgramHeaderFieldsFollowTheFileOrder) {
  for (const ByteOrder& order : byte_orders) {
    SCOPED_TRACE(order.name);
    Descriptor d(order.vec);
    // The virtual and physical addresses differ, and so do the file and memory sizes, so exchanged
    // fields cannot go unnoticed.
    elf_internal_program_header in{.p_type = PT_LOAD,
                                   .p_flags = PF_R | PF_X,
                                   .p_offset = 0x100,
                                   .p_vaddr = 0x10000100,
                                   .p_paddr = 0x20000100,
                                   .p_filesz = 0x300,
                                   .p_memsz = 0x400,
                                   .p_align = 0x10000};
    elf32_external_phdr ext;
    obx_elf32_swap_phdr_out(d.get(), &in, &ext);
    // The flags come after the sizes in ELF32.
    EXPECT_EQ(field(&ext.p_flags, 4, order.big), PF_R | PF_X);
    // Six 4-byte fields come first: type, offset, two addresses and two sizes, 6 * 4 = 24. ELF64
    // has p_flags right after p_type, so the layouts cannot share one struct.
    EXPECT_EQ(offsetof(elf32_external_phdr, p_flags), 24u);
    EXPECT_EQ(field(&ext.p_paddr, 4, order.big), 0x20000100u);
    elf_internal_program_header out{};
    obx_elf32_swap_phdr_in(d.get(), &ext, &out);
    EXPECT_TRUE(same_fields(in, out));
  }
}

TEST(ElfSwap, BackEndBitsChangeAddressesAndPhysicalAddresses) {
  elf32_external_sym esym{};
  // The put and get helpers used here are big-endian, which matches the three vectors in this
  // test.
  obx_putb32(0x80000000, esym.st_value);
  elf_internal_symbol sym{};

  Descriptor plain(&big_vec);
  ASSERT_TRUE(obx_elf32_swap_symbol_in(plain.get(), &esym, nullptr, &sym));
  EXPECT_EQ(sym.st_value, 0x80000000u) << "zero-extended by default";

  Descriptor sign(&sign_extending_vec);
  ASSERT_TRUE(obx_elf32_swap_symbol_in(sign.get(), &esym, nullptr, &sym));
  // Bit 31 is set, so the upper 32 bits are filled with ones. The same bytes gave 0x80000000 with
  // the plain back end.
  EXPECT_EQ(sym.st_value, 0xffffffff80000000u);
  elf32_external_ehdr ehdr{};
  obx_putb32(0x80000000, ehdr.e_entry);
  obx_putb32(0x80000000, ehdr.e_shoff);
  elf_internal_header h{};
  elf_swap_ehdr_in(sign.get(), &ehdr, &h);
  EXPECT_EQ(h.e_entry, 0xffffffff80000000u);
  EXPECT_EQ(h.e_shoff, 0x80000000) << "offsets are never addresses";

  // The same record is written through two back ends, so the difference in p_paddr can only come
  // from the vector.
  elf_internal_program_header ph{.p_type = PT_LOAD, .p_paddr = 0x1234};
  elf32_external_phdr ext;
  Descriptor zero(&paddr_zero_vec);
  obx_elf32_swap_phdr_out(zero.get(), &ph, &ext);
  EXPECT_EQ(obx_getb32(ext.p_paddr), 0u);
  obx_elf32_swap_phdr_out(plain.get(), &ph, &ext);
  EXPECT_EQ(obx_getb32(ext.p_paddr), 0x1234u);
}

TEST(ElfSwap, ReservedIndicesMapBothWays) {
  // A file index is 16 bits wide. From 0xff00 up it maps to the top of the 32-bit range, as in
  // 0xfffe to 0xfffffffe, which leaves internal values such as 0xff00 free to mean real sections.
  struct Case {
    uint32_t file;
    uint32_t internal;
  } cases[] = {
      {0, SHN_UNDEF},          {1, 1},
      {0xfeff, 0xfeff},        {0xff00, SHN_LORESERVE},
      {0xfff1, SHN_ABS},       {0xfff2, SHN_COMMON},
      {0xfffe, 0xfffffffe},    {0xffff, SHN_XINDEX},
  };
  // Each pair is checked in both directions, so the mapping must lose nothing for these values.
  for (const Case& c : cases) {
    EXPECT_EQ(elf_shndx_from_file(c.file), c.internal) << std::hex << c.file;
    EXPECT_EQ(elf_shndx_to_file(c.internal), c.file) << std::hex << c.internal;
  }
  // Real indices beside the reserved range escape to the extended table.
  for (uint32_t real : {0xff00u, 0xfff1u, 0x10000u, 0x123456u, SHN_BAD})
    EXPECT_EQ(elf_shndx_to_file(real), SHN_XINDEX_FILE) << std::hex << real;
}

TEST(ElfSwap, SymbolsRoundTripWithExtendedIndices) {
  for (const ByteOrder& order : byte_orders) {
    SCOPED_TRACE(order.name);
    Descriptor d(order.vec);
    // field is the 16-bit value expected in st_shndx, and escaped says whether the real index goes
    // to the extended word. SHN_XINDEX is the odd row: it is written as 0xffff without being an
    // escape.
    struct Case {
      uint32_t internal;
      uint32_t field;
      bool escaped;
    } cases[] = {
        {5, 5, false},
        {SHN_ABS, 0xfff1, false},
        {SHN_COMMON, 0xfff2, false},
        {SHN_XINDEX, 0xffff, false},
        {0xff00, 0xffff, true},
        {0x10000, 0xffff, true},
        {0xfffffeff, 0xffff, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.internal);
      elf_internal_symbol in{.st_value = 0x1000,
                             .st_size = 24,
                             .st_name = 99,
                             .st_info = elf_st_info(STB_WEAK, STT_FUNC),
                             .st_other = STV_HIDDEN,
                             .target_internal = 0,
                             .st_shndx = c.internal};
      elf32_external_sym ext;
      elf_external_sym_shndx word;
      // The fill pattern makes an untouched word recognisable. A zeroed word could not be told
      // from one that had been written with zero.
      memset(&word, 0xaa, sizeof(word));
      obx_elf32_swap_symbol_out(d.get(), &in, &ext, &word);
      EXPECT_EQ(field(ext.st_shndx, 2, order.big), c.field);
      EXPECT_EQ(field(ext.st_name, 4, order.big), 99u);
      // The binding goes in the high four bits and the type in the low four: STB_WEAK is 2 and
      // STT_FUNC is 2, giving 0x22.
      EXPECT_EQ(ext.st_info[0], 0x22);
      EXPECT_EQ(ext.st_other[0], STV_HIDDEN);
      if (c.escaped)
        EXPECT_EQ(field(&word, 4, order.big), c.internal);
      else
        EXPECT_EQ(field(&word, 4, order.big), 0xaaaaaaaau) << "only escapes write the word";

      elf_internal_symbol out{};
      // A non-zero start shows that the reader clears this field, which is not part of the
      // external symbol.
      out.target_internal = 9;
      // Only the SHN_XINDEX row gets here. Its 0xffff tells the reader to look in an extended
      // word, and as none was written for it, there is nothing to round-trip.
      if (c.field == SHN_XINDEX_FILE && !c.escaped) {
        // SHN_XINDEX itself reads back as an escape.
        EXPECT_FALSE(obx_elf32_swap_symbol_in(d.get(), &ext, nullptr, &out));
        continue;
      }
      // Unescaped symbols are read without a word, which shows that a null pointer is accepted as
      // long as st_shndx is not 0xffff.
      ASSERT_TRUE(obx_elf32_swap_symbol_in(d.get(), &ext, c.escaped ? &word : nullptr, &out));
      EXPECT_EQ(out.target_internal, 0);
      EXPECT_TRUE(same_fields(in, out));
    }
  }
}

// The two directions fail differently. Reading an escape without its word returns false, because
// the input file may be at fault, while writing one without a place for the index ends the
// process.
TEST(ElfSwap, SymbolEscapeNeedsItsWord) {
  Descriptor d(&big_vec);
  elf32_external_sym ext{};
  obx_putb16(0xffff, ext.st_shndx);
  elf_internal_symbol out{};
  EXPECT_FALSE(obx_elf32_swap_symbol_in(d.get(), &ext, nullptr, &out));

  elf_internal_symbol in{};
  in.st_shndx = 0x10000;
  // The statement runs in a child process, so the exit does not stop the other tests. The message
  // is matched too, so rewording the abort text or renaming the function breaks this check.
  EXPECT_EXIT(obx_elf32_swap_symbol_out(d.get(), &in, &ext, nullptr), testing::ExitedWithCode(1),
              "aborting at /amiga/Morlane/tarvik/repo/obx/elfcode line [0-9]+ in "
              "obx_elf32_swap_symbol_out");
}

TEST(ElfSwap, RelocationsAndDynamicEntries) {
  for (const ByteOrder& order : byte_orders) {
    SCOPED_TRACE(order.name);
    Descriptor d(order.vec);
    // elf32_r_info puts the symbol above an 8-bit type: (0x123456 << 8) | 26 is 0x1234561a. The
    // addend -8 is stored as 0xfffffff8 and must come back negative.
    elf_internal_reloc in{.r_offset = 0x10, .r_info = elf32_r_info(0x123456, 26), .r_addend = -8};

    elf32_external_rela rela;
    obx_elf32_swap_reloca_out(d.get(), &in, &rela);
    EXPECT_EQ(field(rela.r_info, 4, order.big), 0x1234561au);
    EXPECT_EQ(field(rela.r_addend, 4, order.big), 0xfffffff8u);
    elf_internal_reloc out{};
    obx_elf32_swap_reloca_in(d.get(), &rela, &out);
    EXPECT_TRUE(same_fields(in, out)) << "the addend is read signed";
    EXPECT_EQ(elf32_r_sym(out.r_info), 0x123456u);

    elf32_external_rel rel;
    obx_elf32_swap_reloc_out(d.get(), &in, &rel);
    // A stale addend is planted so that the check proves the reader sets it to zero and does not
    // merely leave it alone.
    out.r_addend = 77;
    obx_elf32_swap_reloc_in(d.get(), &rel, &out);
    EXPECT_EQ(out.r_offset, 0x10u);
    EXPECT_EQ(out.r_info, in.r_info);
    EXPECT_EQ(out.r_addend, 0) << "Rel entries have no addend";

    // The top bit of the value is set, so sign extension would turn it into 0xfffffffffffffff0 and
    // fail the d_ptr check.
    elf_internal_dynamic dyn{.d_tag = DT_VERNEEDNUM, .d_val = 0xfffffff0};
    elf32_external_dyn edyn;
    obx_elf32_swap_dyn_out(d.get(), &dyn, &edyn);
    EXPECT_EQ(field(edyn.d_tag, 4, order.big), DT_VERNEEDNUM);
    elf_internal_dynamic dout{};
    obx_elf32_swap_dyn_in(d.get(), &edyn, &dout);
    EXPECT_EQ(dout.d_tag, DT_VERNEEDNUM);
    EXPECT_EQ(dout.d_ptr, 0xfffffff0u) << "both read unsigned";
  }
}

TEST(ElfSwap, ClassTable) {
  // Generic code takes sizes and functions from this table, so each size has to match the external
  // record the converters handle, such as 12 for a Rela entry of three 4-byte words.
  const elf_class_info& c = _obx_elf32_size_info;
  EXPECT_EQ(c.header_size, 52);
  EXPECT_EQ(c.program_header_size, 32);
  EXPECT_EQ(c.section_header_size, 40);
  EXPECT_EQ(c.rel_size, 8);
  EXPECT_EQ(c.rela_size, 12);
  EXPECT_EQ(c.symbol_size, 16);
  EXPECT_EQ(c.dynamic_entry_size, 8);
  EXPECT_EQ(c.note_header_size, 13);
  EXPECT_EQ(c.hash_entry_size, 4);
  EXPECT_EQ(c.relocs_per_external_reloc, 1);
  EXPECT_EQ(c.address_bits, 32);
  // Stored as a power of two: 1 << 2 gives an alignment of 4 bytes.
  EXPECT_EQ(c.file_align_log2, 2);
  EXPECT_EQ(c.class_code, ELFCLASS32);
  EXPECT_EQ(c.version_code, EV_CURRENT);
  // Comparing addresses catches an entry that holds another function of the same type, which the
  // compiler would accept.
  EXPECT_EQ(c.swap_symbol_in, &obx_elf32_swap_symbol_in);
  EXPECT_EQ(c.swap_symbol_out, &obx_elf32_swap_symbol_out);
  EXPECT_EQ(c.write_shdrs_and_ehdr, &obx_elf32_write_shdrs_and_ehdr);
  EXPECT_EQ(c.write_out_relocs, &obx_elf32_write_relocs);
  EXPECT_EQ(c.swap_reloca_out, &obx_elf32_swap_reloca_out);
  EXPECT_NE(c.slurp_symbol_table, nullptr);
  EXPECT_NE(c.slurp_reloc_table, nullptr);
}

// The rest of the header stays zero, so a true result shows that the four magic bytes alone
// decide, without class, data order or version.
TEST(ElfSwap, MagicTest) {
  elf32_external_ehdr h{};
  EXPECT_FALSE(elf_file_p(&h));
  memcpy(h.e_ident, "\177ELF", 4);
  EXPECT_TRUE(elf_file_p(&h));
  h.e_ident[3] = 'f';
  EXPECT_FALSE(elf_file_p(&h));
}

TEST(ElfBackend, FeatureBytesOfTheRecords) {
  // The three bytes are unpacked into named flags. Checking flags that are off as well as on
  // catches a bit that lands in a neighbouring field.
  const elf_backend_feature_bits ppc = elf_feature_bytes(0x78, 0x28, 0x2f);
  EXPECT_FALSE(ppc.collect);
  EXPECT_FALSE(ppc.may_use_rel);
  EXPECT_TRUE(ppc.may_use_rela);
  EXPECT_TRUE(ppc.rela_by_default);
  EXPECT_TRUE(ppc.rela_for_plt_and_copies);
  EXPECT_TRUE(ppc.rela_addends_normal);
  EXPECT_FALSE(ppc.sign_extend_addresses);
  EXPECT_FALSE(ppc.want_got_plt);
  EXPECT_TRUE(ppc.plt_not_loaded);
  EXPECT_EQ(ppc.plt_alignment_log2, 2);
  EXPECT_TRUE(ppc.can_gc_sections);
  EXPECT_TRUE(ppc.can_refcount);
  EXPECT_TRUE(ppc.want_got_symbol);
  EXPECT_TRUE(ppc.want_dynbss);
  EXPECT_FALSE(ppc.paddr_to_zero);
  EXPECT_TRUE(ppc.executable_stack_by_default);

  // Differs from the ppc value above only in the middle byte, 0x27 against 0x28. That turns
  // want_got_plt on and plt_not_loaded off, while the PLT alignment stays at 2.
  const elf_backend_feature_bits vxworks = elf_feature_bytes(0x78, 0x27, 0x2f);
  EXPECT_TRUE(vxworks.want_got_plt);
  EXPECT_TRUE(vxworks.plt_read_only);
  EXPECT_TRUE(vxworks.want_plt_symbol);
  EXPECT_FALSE(vxworks.plt_not_loaded);
  EXPECT_EQ(vxworks.plt_alignment_log2, 2);

  // The same bytes as plain_bed, so these are the flags that most tests in this file run under.
  const elf_backend_feature_bits generic = elf_feature_bytes(0x38, 0x20, 0x2c);
  EXPECT_FALSE(generic.rela_addends_normal);
  EXPECT_FALSE(generic.can_gc_sections);
  EXPECT_FALSE(generic.can_refcount);
  EXPECT_TRUE(generic.want_got_symbol);

  // With all bits set the alignment reads 15, the largest value of a four-bit field.
  const elf_backend_feature_bits all = elf_feature_bytes(0xff, 0xff, 0xff);
  EXPECT_TRUE(all.collect && all.type_change_ok && all.sign_extend_addresses &&
              all.paddr_to_zero);
  EXPECT_EQ(all.plt_alignment_log2, 15);
}

// A memory image that holds what the writers produce.
class Output {
 public:
  // The vector is set before the two calls that prepare the descriptor for writing ELF data.
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  explicit Output(const obx_target* vec) : aobx_(_obx_new_obx()) {
    aobx_->target = vec;
    EXPECT_TRUE(obx_make_writable(aobx_));
    EXPECT_TRUE(obx_elf_make_object(aobx_));
  }
  // Members are destroyed after this body, so the header pointers given to the descriptor are
  // still valid while it is closed.
  ~Output() { obx_close_all_done(aobx_); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  obx* get() const { return aobx_; }
  elf_file_data* data() const { return elf_file_data_of(aobx_); }
  // Returns a copy of the image as it stands now, so call it after the last write. The cast relies
  // on the stream being the memory image set up by the constructor.
  std::vector<uint8_t> bytes() const {
    auto* image = static_cast<obx_memory_image*>(aobx_->stream);
    return std::vector<uint8_t>(image->buffer, image->buffer + image->size);
  }

  // count section headers: 0 is the null one, the last the name table.
  void make_sections(uint32_t count, uint32_t shstrndx) {
    // The descriptor borrows pointers_ and headers_, so this object must outlive its use of them.
    // Calling this again may move the storage and invalidates references obtained from header().
    elf_file_data* t = data();
    headers_.assign(count, elf_internal_section_header{});
    pointers_.clear();
    // Taken after assign has sized the vector, since a later reallocation would leave these
    // pointers dangling.
    for (auto& h : headers_) pointers_.push_back(&h);
    t->section_headers = pointers_.data();
    t->section_count = count;
    // The count is kept in two places, which must agree: section_count for the table and e_shnum
    // for the file header.
    t->header.e_shnum = count;
    t->header.e_shstrndx = shstrndx;
  }
  // The index is not checked; it must be below the count passed to make_sections.
  elf_internal_section_header& header(uint32_t i) { return headers_[i]; }

 private:
  obx* aobx_;
  std::vector<elf_internal_section_header> headers_;
  std::vector<elf_internal_section_header*> pointers_;
};

// Sets the magic, class, order, version and record sizes. The offsets, counts, type and machine
// are left to each test.
void fill_ident(elf_internal_header* h, bool big) {
  memcpy(h->e_ident, "\177ELF", 4);
  h->e_ident[EI_CLASS] = ELFCLASS32;
  h->e_ident[EI_DATA] = big ? ELFDATA2MSB : ELFDATA2LSB;
  h->e_ident[EI_VERSION] = EV_CURRENT;
  h->e_version = EV_CURRENT;
  // The converter writes these sizes as it finds them, so they have to be filled in for the file
  // to be readable.
  h->e_ehsize = 52;
  h->e_shentsize = 40;
  h->e_phentsize = 32;
}

TEST(ElfSwap, WrittenHeadersEscapeLargeCounts) {
  for (const ByteOrder& order : byte_orders) {
    SCOPED_TRACE(order.name);
    Output out(order.vec);
    elf_internal_header& h = out.data()->header;
    fill_ident(&h, order.big);
    h.e_type = ET_REL;
    h.e_shoff = 64;
    // Both values are past 0xfeff, the largest that fits plainly, so the count and the name table
    // index are each escaped.
    out.make_sections(70000, 0xff05);
    // 0xffff is itself the PN_XNUM marker, so even this count, which fits in 16 bits, has to go
    // through header 0. The test sets the count alone and supplies no program headers.
    h.e_phnum = 0xffff;
    ASSERT_TRUE(obx_elf32_write_shdrs_and_ehdr(out.get()));

    std::vector<uint8_t> file = out.bytes();
    // The table starts at e_shoff, 64, and holds 70000 entries of 40 bytes, so the file ends
    // exactly after the last one.
    ASSERT_EQ(file.size(), 64u + 70000u * 40u);
    EXPECT_EQ(field(&file[48], 2, order.big), 0u) << "e_shnum escaped";
    EXPECT_EQ(field(&file[50], 2, order.big), 0xffffu) << "e_shstrndx escaped";
    EXPECT_EQ(field(&file[44], 2, order.big), 0xffffu) << "PN_XNUM";
    // Header 0 starts at file offset 64, and sh_size, sh_link and sh_info lie at 20, 24 and 28
    // within it. They carry the section count, the name table index and the program header count.
    EXPECT_EQ(field(&file[64 + 20], 4, order.big), 70000u) << "header 0 sh_size";
    EXPECT_EQ(field(&file[64 + 24], 4, order.big), 0xff05u) << "header 0 sh_link";
    EXPECT_EQ(field(&file[64 + 28], 4, order.big), 0xffffu) << "header 0 sh_info";
    EXPECT_EQ(out.header(0).sh_size, 70000u) << "the real counts stay in header 0";

    // Reading the header back and undoing the escapes gives the counts.
    elf_internal_header back{};
    elf_swap_ehdr_in(out.get(), reinterpret_cast<const elf32_external_ehdr*>(file.data()), &back);
    elf_internal_section_header shdr0{};
    elf_swap_shdr_in(out.get(), reinterpret_cast<const elf32_external_shdr*>(&file[64]), &shdr0);
    // Changes back in place: the 0, 0xffff and 0xffff read from the file header are replaced by
    // the values held in header 0.
    ASSERT_TRUE(_obx_elf_undo_count_escapes(&back, &shdr0));
    EXPECT_EQ(back.e_shnum, 70000u);
    EXPECT_EQ(back.e_shstrndx, 0xff05u);
    EXPECT_EQ(back.e_phnum, 0xffffu);
  }
}

TEST(ElfSwap, CountsBelowTheEscapesAreWrittenPlainly) {
  Output out(&big_vec);
  elf_internal_header& h = out.data()->header;
  fill_ident(&h, true);
  h.e_shoff = 52;
  out.make_sections(3, 2);
  // Header 0's sh_info is borrowed for the program header count only when that count is escaped,
  // so a value already there must survive.
  out.header(0).sh_info = 5;
  h.e_phnum = 0xfffe;
  ASSERT_TRUE(obx_elf32_write_shdrs_and_ehdr(out.get()));
  std::vector<uint8_t> file = out.bytes();
  EXPECT_EQ(obx_getb16(&file[44]), 0xfffeu);
  EXPECT_EQ(obx_getb16(&file[48]), 3u);
  EXPECT_EQ(obx_getb16(&file[50]), 2u);
  EXPECT_EQ(obx_getb32(&file[52 + 28]), 5u) << "header 0 keeps its sh_info";

  // More program headers than the field can hold are written as PN_XNUM.
  h.e_phnum = 0x10000;
  elf32_external_ehdr ext;
  // Cutting 0x10000 down to 16 bits would give 0 and hide that there are program headers at all,
  // so the converter writes 0xffff.
  elf_swap_ehdr_out(out.get(), &h, &ext);
  EXPECT_EQ(obx_getb16(ext.e_phnum), 0xffffu);
}

TEST(ElfSwap, UndoingEscapesRefusesUnusableCounts) {
  elf_internal_header h{};
  elf_internal_section_header shdr0{};
  EXPECT_FALSE(_obx_elf_undo_count_escapes(&h, &shdr0)) << "no count at all";
  // The limit lies between these two values: 0xffffff00 is refused and 0xfffffeff accepted, as
  // larger counts would reach into the internal reserved indices.
  shdr0.sh_size = 0xffffff00;
  EXPECT_FALSE(_obx_elf_undo_count_escapes(&h, &shdr0));
  shdr0.sh_size = 0xfffffeff;
  EXPECT_TRUE(_obx_elf_undo_count_escapes(&h, &shdr0));
  EXPECT_EQ(h.e_shnum, 0xfffffeffu);

  // PN_XNUM with an empty sh_info stays as it is.
  elf_internal_header p{};
  // A non-zero e_shnum is a plain count, so the zero sh_size in header 0 is not an error here,
  // unlike in the first case.
  p.e_shnum = 4;
  p.e_phnum = PN_XNUM;
  p.e_shstrndx = 3;
  elf_internal_section_header zero{};
  EXPECT_TRUE(_obx_elf_undo_count_escapes(&p, &zero));
  EXPECT_EQ(p.e_phnum, PN_XNUM);
  EXPECT_EQ(p.e_shstrndx, 3u);
  EXPECT_EQ(p.e_shnum, 4u);
}

// Runs a command and returns its standard output; -1 status on failure.
std::string run(const std::string& command, int* status) {
  // Collects standard output alone; a caller that wants error messages as well adds 2>&1 to the
  // command.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  // The pipe is read to its end before pclose, so a command with long output cannot block on a
  // full pipe while this side waits for it to exit.
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer. The resulting
    // name is copied into path_ before tmpl goes away.
    std::string tmpl = (fs::temp_directory_path() / "obx-elf-swap-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~ScratchDir() { fs::remove_all(path_); }
  // An existing file of the same name is replaced, which lets a loop reuse one name for each
  // round.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::string p = path_ + "/" + name;
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// llvm-readelf reads the headers the writer made, escapes included.
TEST(ElfSwap, LlvmReadsTheWrittenHeaders) {
  ScratchDir dir;
  // 65300 is above 0xff00 (65280), and so is its last index 65299, so the second round escapes
  // both the count and the name table index. The first round needs neither.
  for (uint32_t count : {4u, 65300u}) {
    for (const ByteOrder& order : byte_orders) {
      SCOPED_TRACE(std::string(order.name) + " " + std::to_string(count));
      Output out(order.vec);
      elf_internal_header& h = out.data()->header;
      fill_ident(&h, order.big);
      h.e_type = ET_REL;
      h.e_machine = EM_PPC;
      h.e_flags = 0x8000;
      // The names start right after the 52-byte file header and take 17 bytes, ending at 69, so a
      // table at 80 does not overlap them.
      h.e_shoff = 80;
      uint32_t shstrndx = count - 1;
      out.make_sections(count, shstrndx);
      // The strings start at offsets 1 and 11, which are the sh_name values used below. sizeof
      // also counts the final zero byte, which ends the last name.
      static const char names[] = "\0.shstrtab\0.text";
      elf_internal_section_header& text = out.header(1);
      text.sh_name = 11;
      text.sh_type = SHT_PROGBITS;
      text.sh_flags = SHF_ALLOC | SHF_EXECINSTR;
      text.sh_addralign = 4;
      // The section has no size, so sharing offset 52 with the name table puts no bytes in
      // conflict.
      text.sh_offset = 52;
      elf_internal_section_header& strtab = out.header(shstrndx);
      strtab.sh_name = 1;
      strtab.sh_type = SHT_STRTAB;
      strtab.sh_offset = 52;
      strtab.sh_size = sizeof(names);
      strtab.sh_addralign = 1;
      ASSERT_EQ(obx_seek(out.get(), 52, SEEK_SET), 0);
      ASSERT_EQ(obx_bwrite(names, sizeof(names), out.get()), static_cast<file_ptr>(sizeof(names)));
      ASSERT_TRUE(obx_elf32_write_shdrs_and_ehdr(out.get()));

      std::string file = dir.write("out.o", out.bytes());
      int status;
      // Error output is merged in so that the search for "warning" below also sees messages sent
      // there.
      std::string text_out =
          run(std::string(LLVM_BIN) + "/llvm-readelf -h -S " + file + " 2>&1", &status);
      EXPECT_EQ(status, 0) << text_out;
      EXPECT_EQ(text_out.find("warning"), std::string::npos) << text_out;
      EXPECT_NE(text_out.find(order.big ? "big endian" : "little endian"), std::string::npos);
      EXPECT_NE(text_out.find("PowerPC"), std::string::npos) << text_out;
      if (count < 0xff00) {
        // The match includes the tool's column spacing, so a change of its output layout fails
        // here even if the file is right.
        EXPECT_NE(text_out.find("Number of section headers:         4"), std::string::npos)
            << text_out;
        EXPECT_NE(text_out.find("Section header string table index: 3"), std::string::npos);
      } else {
        // For an escaped field the tool prints the raw value and then, in brackets, the one taken
        // from header 0. Seeing both shows that the escape was written and could be followed.
        EXPECT_NE(text_out.find("Number of section headers:         0 (65300)"),
                  std::string::npos)
            << text_out.substr(0, 2000);
        EXPECT_NE(text_out.find("Section header string table index: 65535 (65299)"),
                  std::string::npos)
            << text_out.substr(0, 2000);
      }
      EXPECT_NE(text_out.find(".text"), std::string::npos);
      EXPECT_NE(text_out.find(".shstrtab"), std::string::npos);
    }
  }
}

// An I/O vector that accepts only a number of bytes in all, then writes
// short.
struct LimitedSink {
  // Static because the I/O table holds plain function pointers. It carries over between calls, so
  // set it anew before each write under test.
  static int64_t budget;
  static file_ptr bwrite(obx*, const void*, file_ptr n) {
    // Takes what is left of the budget and reports that amount. With a budget of 40, a first write
    // of 32 is taken whole and a second of 32 returns 8.
    file_ptr taken = n < budget ? n : budget;
    budget -= taken;
    return taken;
  }
  static file_ptr bread(obx*, void*, file_ptr) { return 0; }
  static file_ptr btell(obx*) { return 0; }
  // Seeking reports success and costs nothing, so the budget counts written bytes alone, wherever
  // they were meant to go.
  static int bseek(obx*, file_ptr, int) { return 0; }
  static int bclose(obx*) { return 0; }
  static int bflush(obx*) { return 0; }
  static int bstat(obx*, struct stat*) { return -1; }
  static void* bmmap(obx*, void*, obx_size_type, int, int, file_ptr, void**, obx_size_type*) {
    // The value mmap itself returns on failure, so callers see that mapping is not available.
    return reinterpret_cast<void*>(-1);
  }
};
int64_t LimitedSink::budget = 0;
// Entries are matched by position. bclose and bflush have the same type, so the compiler would not
// notice if they were exchanged.
const obx_iovec limited_iovec = {LimitedSink::bread,  LimitedSink::bwrite, LimitedSink::btell,
                                 LimitedSink::bseek,  LimitedSink::bclose, LimitedSink::bflush,
                                 LimitedSink::bstat,  LimitedSink::bmmap};

TEST(ElfSwap, ProgramHeadersAreWrittenUntilAWriteIsShort) {
  Output out(&big_vec);
  elf_internal_program_header phdrs[2] = {
      {.p_type = PT_LOAD, .p_flags = PF_R, .p_offset = 0, .p_vaddr = 0x1000},
      {.p_type = PT_NOTE, .p_flags = PF_R, .p_offset = 0x80, .p_vaddr = 0x1080},
  };
  // The program header writer starts at the current position, so the caller has to seek past the
  // file header first.
  ASSERT_EQ(obx_seek(out.get(), 52, SEEK_SET), 0);
  EXPECT_EQ(obx_elf32_write_out_phdrs(out.get(), phdrs, 2), 0);
  std::vector<uint8_t> file = out.bytes();
  ASSERT_EQ(file.size(), 52u + 64u);
  EXPECT_EQ(obx_getb32(&file[52]), PT_LOAD);
  EXPECT_EQ(obx_getb32(&file[52 + 32]), PT_NOTE);
  // p_vaddr lies 8 bytes into a record, here in the second one, which starts 32 bytes after the
  // first.
  EXPECT_EQ(obx_getb32(&file[52 + 32 + 8]), 0x1080u);

  // Built by hand instead of through Output, because it needs its own I/O table in place of the
  // memory image.
  obx* sink = _obx_new_obx();
  sink->target = &big_vec;
  sink->iovec = &limited_iovec;
  sink->direction = OBX_DIR_WRITE;
  // Enough for the first 32-byte header and 8 bytes of the second, so the failure comes in the
  // middle of the table.
  LimitedSink::budget = 40;
  EXPECT_EQ(obx_elf32_write_out_phdrs(sink, phdrs, 2), -1);

  // The file header is written whole or the headers fail.
  ASSERT_TRUE(obx_elf_make_object(sink));
  elf_file_data* t = elf_file_data_of(sink);
  elf_internal_section_header shdr0{};
  elf_internal_section_header* headers[1] = {&shdr0};
  t->section_headers = headers;
  t->section_count = 1;
  t->header.e_shnum = 1;
  // One byte less than the 52-byte file header needs.
  LimitedSink::budget = 51;
  EXPECT_FALSE(obx_elf32_write_shdrs_and_ehdr(sink));
  // Room for the file header, but one byte short for the single 40-byte section header.
  LimitedSink::budget = 52 + 39;
  EXPECT_FALSE(obx_elf32_write_shdrs_and_ehdr(sink));
  // Exactly both records, which shows that the two failures above came from the missing byte and
  // not from the setup.
  LimitedSink::budget = 52 + 40;
  EXPECT_TRUE(obx_elf32_write_shdrs_and_ehdr(sink));
  obx_close_all_done(sink);
}

// Relocation tables are built in memory for the later contents write.
class ElfRelocTable : public testing::Test {
 protected:
  void SetUp() override {
    out_ = std::make_unique<Output>(&big_vec);
    sec_ = obx_make_section_anyway(out_->get(), ".text");
    ASSERT_NE(sec_, nullptr);
    // Allocated zeroed if creating the section did not supply it, so neither relocation header is
    // set yet. info_ has to be taken after this.
    if (sec_->format_data == nullptr) sec_->format_data = obx_zalloc(out_->get(), sizeof(elf_section_info));
    info_ = elf_section_info_of(sec_);
    sec_->flags |= SEC_RELOC;
    // Non-zero so that section-relative offsets and addresses can be told apart in the written
    // entries.
    sec_->vma = 0x1000;
  }

  void add(obx_size_type address, uint32_t type, int64_t addend) {
    // Each howto is allocated on its own, so its address stays the same when the vector grows; the
    // relocation keeps a raw pointer to it.
    howtos_.push_back(std::make_unique<obx_howto>());
    howtos_.back()->type = type;
    relocs_.push_back({&abs_symbol_, address, addend, howtos_.back().get()});
  }

  // Call after the last add: growing relocs_ may move the entries and leave pointers_ pointing at
  // old storage. It also resets reloc_count to the full number.
  void install() {
    pointers_.clear();
    for (auto& r : relocs_) pointers_.push_back(&r);
    sec_->relocs_out = pointers_.data();
    sec_->reloc_count = static_cast<uint32_t>(pointers_.size());
  }

  // Returns the same object each time, wiped clean, so a header attached earlier changes with it.
  // Null contents and a zero sh_size are what the tests compare against.
  elf_internal_section_header* make_header(uint32_t type, uint64_t entsize) {
    header_ = elf_internal_section_header{};
    header_.sh_type = type;
    header_.sh_entsize = entsize;
    return &header_;
  }

  std::unique_ptr<Output> out_;
  obx_section* sec_ = nullptr;
  elf_section_info* info_ = nullptr;
  elf_internal_section_header header_{};
  // Relocations store the address of this member, not the symbol itself, so the fixture has to
  // live as long as they do.
  obx_symbol* abs_symbol_ = &global_syms[2];
  std::vector<std::unique_ptr<obx_howto>> howtos_;
  std::vector<obx_reloc> relocs_;
  std::vector<obx_reloc*> pointers_;
};

TEST_F(ElfRelocTable, RelaEntriesAgainstTheAbsoluteZeroSymbol) {
  ASSERT_EQ(abs_symbol_->section, obx_abs_section_ptr);
  add(0x10, 1, 0x1234);
  add(0x20, 10, -4);
  install();
  info_->rela.header = make_header(SHT_RELA, 12);
  bool failed = false;
  obx_elf32_write_relocs(out_->get(), sec_, &failed);
  ASSERT_FALSE(failed);
  // Two entries of 12 bytes each: offset, info and addend.
  ASSERT_EQ(header_.sh_size, 24u);
  ASSERT_NE(header_.contents, nullptr);
  const uint8_t* c = header_.contents;
  EXPECT_EQ(obx_getb32(c + 0), 0x10u) << "offsets stay section-relative";
  EXPECT_EQ(obx_getb32(c + 4), 1u) << "symbol index 0 without a lookup";
  EXPECT_EQ(obx_getb32(c + 8), 0x1234u);
  EXPECT_EQ(obx_getb32(c + 12), 0x20u);
  EXPECT_EQ(obx_getb32(c + 16), 10u);
  // The addend -4 as a 32-bit two's complement value.
  EXPECT_EQ(obx_getb32(c + 20), 0xfffffffcu);
}

TEST_F(ElfRelocTable, RelEntriesOfAnExecutableGetAddresses) {
  add(0x10, 1, 99);
  install();
  info_->rel.header = make_header(SHT_REL, 8);
  // In an executable the entry holds an address instead of a section offset: 0x10 plus the
  // section's vma 0x1000 gives 0x1010. The addend 99 has no place in an 8-byte entry.
  out_->get()->flags |= OBX_EXECUTABLE;
  bool failed = false;
  obx_elf32_write_relocs(out_->get(), sec_, &failed);
  ASSERT_FALSE(failed);
  ASSERT_EQ(header_.sh_size, 8u);
  EXPECT_EQ(obx_getb32(header_.contents), 0x1010u);
  EXPECT_EQ(obx_getb32(header_.contents + 4), 1u);
}

TEST_F(ElfRelocTable, SectionsWithoutWorkAreLeftAlone) {
  add(0x10, 1, 0);
  install();
  info_->rela.header = make_header(SHT_RELA, 12);
  // Set before the call to act as a failure left by an earlier section, since the flag is shared
  // across a walk over many sections.
  bool failed = true;
  obx_elf32_write_relocs(out_->get(), sec_, &failed);
  EXPECT_EQ(header_.contents, nullptr) << "an earlier failure stops the walk";

  failed = false;
  // Three ways to have no work follow, one at a time: no SEC_RELOC flag, no output relocations and
  // a zero count. Each is undone before the next, so that a single condition causes the skip.
  sec_->flags &= ~SEC_RELOC;
  obx_elf32_write_relocs(out_->get(), sec_, &failed);
  sec_->flags |= SEC_RELOC;
  sec_->relocs_out = nullptr;
  obx_elf32_write_relocs(out_->get(), sec_, &failed);
  install();
  // Must follow install, which sets the count back to 1.
  sec_->reloc_count = 0;
  obx_elf32_write_relocs(out_->get(), sec_, &failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(header_.contents, nullptr);
  EXPECT_EQ(header_.sh_size, 0u);
}

TEST_F(ElfRelocTable, MalformedHeadersFailTheWalk) {
  add(0x10, 1, 0);
  install();
  bool failed = false;
  obx_elf32_write_relocs(out_->get(), sec_, &failed);
  EXPECT_TRUE(failed) << "no relocation header";

  // An entry size below the entry written would overrun the table.
  info_->rela.header = make_header(SHT_RELA, 8);
  failed = false;
  obx_elf32_write_relocs(out_->get(), sec_, &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(obx_get_error(), obx_error_bad_value);
  EXPECT_EQ(header_.contents, nullptr);

  // The size is right but the type is neither SHT_REL nor SHT_RELA. This ends the process instead
  // of setting failed, so it runs as an exit test.
  info_->rela.header = make_header(SHT_PROGBITS, 12);
  failed = false;
  EXPECT_EXIT(obx_elf32_write_relocs(out_->get(), sec_, &failed), testing::ExitedWithCode(1),
              "in obx_elf32_write_relocs");
}

// Stores each call as a separate copy, so the test can check how many pieces came, in which order,
// and what each held, even if the caller reuses its buffer.
void collect(const void* bytes, size_t length, void* arg) {
  auto* feed = static_cast<std::vector<std::vector<uint8_t>>*>(arg);
  const auto* b = static_cast<const uint8_t*>(bytes);
  feed->emplace_back(b, b + length);
}

TEST(ElfSwap, ChecksumFeedsHeadersAndContentsInOrder) {
  Output out(&big_vec);
  elf_file_data* t = out.data();
  fill_ident(&t->header, true);
  t->header.e_phoff = 52;
  t->header.e_shoff = 0x400;
  elf_internal_program_header phdr{.p_type = PT_LOAD, .p_offset = 0x100};
  t->program_headers = &phdr;
  t->header.e_phnum = 1;
  out.make_sections(4, 3);

  uint8_t names[] = "\0.a\0.b";
  out.header(1).sh_type = SHT_PROGBITS;
  out.header(1).sh_offset = 0x200;
  out.header(1).sh_size = 8;
  out.header(2).sh_type = SHT_NOBITS;
  // Has a size but occupies no bytes in the file, so it must add its header to the feed and
  // nothing more.
  out.header(2).sh_size = 0x100;
  out.header(3).sh_type = SHT_STRTAB;
  out.header(3).sh_offset = 0x300;
  out.header(3).sh_size = sizeof(names);
  // This section's bytes hang on the header itself, while section 1 leaves contents null and is
  // reached through its section. Both sources are covered.
  out.header(3).contents = names;

  // Section 1's bytes come from its section, which (as a group section
  // whose relocation members were dropped) has shrunk below sh_size.
  obx_section* sec = obx_make_section_anyway(out.get(), ".a");
  uint8_t bytes[4] = {1, 2, 3, 4};
  sec->contents = bytes;
  sec->size = 4;
  out.header(1).section = sec;

  std::vector<std::vector<uint8_t>> feed;
  ASSERT_TRUE(obx_elf32_checksum_contents(out.get(), collect, &feed));
  // The file header, one program header, four section headers and the contents of sections 1 and
  // 3. Each section's contents follow its own header.
  ASSERT_EQ(feed.size(), 1u + 1u + 4u + 2u);

  // The expected header is a copy with both table offsets cleared, since the checksum leaves them
  // out.
  elf_internal_header ehdr = t->header;
  ehdr.e_phoff = 0;
  ehdr.e_shoff = 0;
  elf32_external_ehdr x_ehdr;
  elf_swap_ehdr_out(out.get(), &ehdr, &x_ehdr);
  EXPECT_EQ(feed[0], std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&x_ehdr),
                                          reinterpret_cast<uint8_t*>(&x_ehdr) + 52));
  ASSERT_EQ(feed[1].size(), 32u);
  // A program header keeps its p_offset of 0x100, unlike the section headers, whose sh_offset is
  // fed as zero.
  EXPECT_EQ(obx_getb32(&feed[1][4]), 0x100u);
  EXPECT_EQ(feed[2], std::vector<uint8_t>(40, 0)) << "header 0";
  ASSERT_EQ(feed[3].size(), 40u);
  EXPECT_EQ(obx_getb32(&feed[3][16]), 0u) << "offsets are left out";
  // The header still says 8 although the section has shrunk to 4 bytes; the piece after it holds
  // just those 4.
  EXPECT_EQ(obx_getb32(&feed[3][20]), 8u);
  EXPECT_EQ(feed[4], std::vector<uint8_t>(bytes, bytes + 4));
  EXPECT_EQ(obx_getb32(&feed[5][4]), SHT_NOBITS) << "no bytes for SHT_NOBITS";
  EXPECT_EQ(obx_getb32(&feed[6][4]), SHT_STRTAB);
  EXPECT_EQ(feed[7], std::vector<uint8_t>(names, names + sizeof(names)));
  // The array is a local that is gone by the time out is closed, so the section must not keep
  // pointing at it.
  sec->contents = nullptr;
}

}  // namespace
