// Descriptor queries: relocation access, file flags, address sizes and
// printing, the ELF-only settings over a fake ELF vector with a back-end
// record of its own, page sizes and demangling.
#include "obx/queries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"
#include "obx/core/test-support.h"

namespace {

using obx_testing::obx_ptr;

// What the fake slots saw.
struct seen_args {
  int calls = 0;
  obx* aobx = nullptr;
  obx_section* section = nullptr;
  obx_reloc** relocs = nullptr;
  obx_symbol** symbols = nullptr;
  obx_link_info* info = nullptr;
  obx_link_order* order = nullptr;
  uint8_t* data = nullptr;
  bool relocatable = false;
};
// The slots are plain function pointers and cannot carry a fixture along, so they record into this
// one global. SetUp resets it, which lets a test count calls from 0.
seen_args seen;

// The 40 here and the 3 below are arbitrary results; finding them in the caller shows that the
// slot's return value is passed through.
int64_t fake_reloc_upper_bound(obx* aobx, obx_section* sec) {
  ++seen.calls;
  seen.aobx = aobx;
  seen.section = sec;
  return 40;
}

int64_t fake_canonicalize_reloc(obx* aobx, obx_section* sec, obx_reloc** relocs,
                                obx_symbol** symbols) {
  ++seen.calls;
  seen.aobx = aobx;
  seen.section = sec;
  seen.relocs = relocs;
  seen.symbols = symbols;
  return 3;
}

// Only the address matters: a test compares pointers to see that the call came back from the fake
// slot.
uint8_t relocated_result[4];

uint8_t* fake_relocated_contents(obx* aobx, obx_link_info* info, obx_link_order* order,
                                 uint8_t* data, bool relocatable, obx_symbol** symbols) {
  ++seen.calls;
  seen.aobx = aobx;
  seen.info = info;
  seen.order = order;
  seen.data = data;
  seen.relocatable = relocatable;
  seen.symbols = symbols;
  return relocated_result;
}

// The vector is a member of the fixture rather than a constant, so a test can change a name, a
// slot or the leading character. Descriptors refer to it by pointer, so a change made after make()
// is seen as well.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = seen_args{};
    vec = obx_testing::stub_vector("fake-link");
    vec.object_flags = OBX_HAS_RELOCS | OBX_HAS_SYMBOLS;
    vec.get_reloc_upper_bound = fake_reloc_upper_bound;
    vec.canonicalize_reloc = fake_canonicalize_reloc;
  }

  // A null target stands for the fixture's own vector. The check is an EXPECT because the ASSERT
  // macros return without a value and cannot be used in a function that returns one.
  obx_ptr make(obx_direction direction = OBX_DIR_READ, const obx_target* target = nullptr) {
    obx_ptr aobx(obx_testing::new_fake_obx(target != nullptr ? target : &vec, direction, "q.o"));
    EXPECT_NE(aobx, nullptr);
    return aobx;
  }

  obx_target vec{};
};

TEST_F(QueryTest, RelocationAccessNeedsAnObject) {
  obx_ptr aobx = make();
  obx_section sec{};
  obx_reloc* relocs[4];
  obx_symbol* syms[1] = {nullptr};
  EXPECT_EQ(obx_get_reloc_upper_bound(aobx.get(), &sec), 40);
  EXPECT_EQ(obx_canonicalize_reloc(aobx.get(), &sec, relocs, syms), 3);
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.aobx, aobx.get());
  EXPECT_EQ(seen.section, &sec);
  EXPECT_EQ(seen.relocs, relocs);
  EXPECT_EQ(seen.symbols, syms);

  for (obx_format format : {OBX_FORMAT_ARCHIVE, OBX_FORMAT_UNKNOWN, OBX_FORMAT_CORE}) {
    SCOPED_TRACE(format);
    aobx->format = format;
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(obx_get_reloc_upper_bound(aobx.get(), &sec), -1);
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(obx_canonicalize_reloc(aobx.get(), &sec, relocs, syms), -1);
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  }
  // Still 2 after three refused formats: the format is checked before the slot is reached, so a
  // vector's relocation code does not see an archive or core file.
  EXPECT_EQ(seen.calls, 2);

  // The descriptor still has the format of the loop's last round, OBX_FORMAT_CORE. That does not
  // matter here, as obx_set_reloc ignores the descriptor and only fills in the section.
  obx_set_reloc(aobx.get(), &sec, relocs, 4);
  EXPECT_EQ(sec.relocs_out, relocs);
  EXPECT_EQ(sec.reloc_count, 4u);
}

// The rows follow the order of the checks in obx_set_file_flags: format first, then direction,
// then the store, then the mask. Hence the archive row gives obx_error_wrong_format, and only a
// refusal by the mask leaves the new flags behind.
TEST_F(QueryTest, FileFlags) {
  const struct {
    const char* what;
    obx_format format;
    obx_direction direction;
    uint32_t flags;
    bool ok;
    obx_error error;
    // Whether the descriptor ends up with the requested flags, which is separate from ok:
    // OBX_DYNAMIC is outside the vector's object_flags, so that row fails and is stored all the
    // same.
    bool stored;
  } rows[] = {
      {"within the mask", OBX_FORMAT_OBJECT, OBX_DIR_WRITE, OBX_HAS_RELOCS, true,
       obx_error_no_error, true},
      {"outside the mask", OBX_FORMAT_OBJECT, OBX_DIR_WRITE, OBX_HAS_RELOCS | OBX_DYNAMIC, false,
       obx_error_invalid_operation, true},
      {"opened for reading", OBX_FORMAT_OBJECT, OBX_DIR_READ, OBX_HAS_RELOCS, false,
       obx_error_invalid_operation, false},
      {"opened both ways", OBX_FORMAT_OBJECT, OBX_DIR_BOTH, OBX_HAS_RELOCS, false,
       obx_error_invalid_operation, false},
      {"an archive", OBX_FORMAT_ARCHIVE, OBX_DIR_WRITE, OBX_HAS_RELOCS, false,
       obx_error_wrong_format, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    obx_ptr aobx = make(r.direction);
    aobx->format = r.format;
    // A value that no row asks for, so that flags left alone can be told from flags stored.
    aobx->flags = OBX_HAS_SYMBOLS;
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(obx_set_file_flags(aobx.get(), r.flags), r.ok);
    EXPECT_EQ(obx_get_error(), r.error);
    EXPECT_EQ(aobx->flags, r.stored ? r.flags : OBX_HAS_SYMBOLS);
  }
}

// The result has three values: 1 for sign extension, 0 for none and -1 for a format that cannot
// tell. The names must match as a whole: "pe-i386-extra" and "coff-go" give -1 although they
// resemble known ones.
TEST_F(QueryTest, SignExtensionByVectorName) {
  const struct {
    const char* name;
    int result;
  } rows[] = {
      {"coff-go32", 1},        {"coff-go32-exe", 1}, {"pe-i386", 1},  {"pei-i386", 1},
      {"pe-x86-64", 1},        {"pei-x86-64", 1},    {"pe-arm-wince-little", 1},
      {"pei-arm-wince-little", 1}, {"aixcoff-rs6000", 1}, {"mach-o-be", 0}, {"mach-o", 0},
      {"pe-i386-extra", -1},   {"coff-go", -1},      {"fake-link", -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    vec.name = r.name;
    obx_ptr aobx = make();
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(obx_get_sign_extend_vma(aobx.get()), r.result);
    // Only -1 comes with an error; 0 is a proper answer and must leave the last error alone.
    EXPECT_EQ(obx_get_error(), r.result == -1 ? obx_error_wrong_format : obx_error_no_error);
  }
  obx_ptr srec = make(OBX_DIR_READ, &srec_vec);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_get_sign_extend_vma(srec.get()), -1);
  EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
  EXPECT_EQ(obx_get_arch_size(srec.get()), -1);
}

// The global pointer settings have no place in a format other than ELF: the setters are silently
// ignored and the getters give 0. A program header request still reports success, while a change
// of machine code reports failure.
TEST_F(QueryTest, StartAddressAndGlobalPointerOfOtherFormats) {
  obx_ptr aobx = make(OBX_DIR_WRITE);
  EXPECT_TRUE(obx_set_start_address(aobx.get(), 0x1234));
  EXPECT_EQ(aobx->start_address, 0x1234u);
  obx_set_gp_size(aobx.get(), 8);
  _obx_set_gp_value(aobx.get(), 0x8000);
  EXPECT_EQ(obx_get_gp_size(aobx.get()), 0u);
  EXPECT_EQ(_obx_get_gp_value(aobx.get()), 0u);
  EXPECT_TRUE(obx_record_phdr(aobx.get(), 1, false, 0, false, 0, false, false, 0, nullptr));
  EXPECT_FALSE(obx_alt_mach_code(aobx.get(), 0));
}

// Base 16 accepts an optional 0x, and base 0 takes the base from the prefix, so "017" is octal, 1
// * 8 + 7 = 15. Scanning stops at the first character that is no digit of the base; "zz" has none,
// so the value is 0 and the end is the start of the text.
TEST_F(QueryTest, ScanVma) {
  const struct {
    const char* text;
    int base;
    obx_vma value;
    size_t consumed;
  } rows[] = {
      {"1f", 16, 0x1f, 2},
      {"0x10010000 rest", 16, 0x10010000, 10},
      {"ffffffffffffffff", 16, ~obx_vma{0}, 16},
      {"123abc", 10, 123, 3},
      {"017", 0, 15, 3},
      {"0x20", 0, 0x20, 4},
      {"zz", 16, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const char* end = nullptr;
    EXPECT_EQ(obx_scan_vma(r.text, &end, r.base), r.value);
    EXPECT_EQ(static_cast<size_t>(end - r.text), r.consumed);
  }
  // The end pointer is optional; null skips the store.
  EXPECT_EQ(obx_scan_vma("42", nullptr, 10), 42u);
}

// Catches what obx_fprintf_vma writes in memory. The text and length are certain only once the
// stream is closed, so fclose comes before they are read, and the buffer is then the caller's to
// free.
std::string fprinted(obx* aobx, obx_vma value) {
  char* text = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  obx_fprintf_vma(aobx, f, value);
  std::fclose(f);
  std::string out(text, len);
  std::free(text);
  return out;
}

TEST_F(QueryTest, AddressPrinting) {
  // A copy of the default architecture that differs in address_bits alone, so any difference in
  // the output comes from that field.
  obx_arch_info wide = obx_default_arch_struct;
  wide.address_bits = 64;
  const struct {
    const char* what;
    const obx_arch_info* arch;
    obx_vma value;
    const char* text;
  } rows[] = {
      {"32-bit high bits dropped", &obx_default_arch_struct, obx_vma{1} << 32, "00000000"},
      {"32-bit small", &obx_default_arch_struct, 255, "000000ff"},
      {"32-bit full", &obx_default_arch_struct, 0xfedcba9876543210, "76543210"},
      {"64-bit", &wide, 0xfedcba9876543210, "fedcba9876543210"},
      {"64-bit small", &wide, 255, "00000000000000ff"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    obx_ptr aobx = make();
    aobx->arch_info = r.arch;
    EXPECT_EQ(is32bit(aobx.get()), r.arch == &obx_default_arch_struct);
    // Room for the widest case, 16 hex digits and the terminating null.
    char buf[17];
    obx_sprintf_vma(aobx.get(), buf, r.value);
    EXPECT_STREQ(buf, r.text);
    EXPECT_EQ(fprinted(aobx.get(), r.value), r.text);
  }
}

TEST_F(QueryTest, RelocatedContentsGoToTheInputsVector) {
  // Copied before the fake slot is set, so at first only the input's vector has it. Reaching the
  // fake therefore proves which vector was chosen.
  obx_target other = vec;
  other.get_relocated_section_contents = fake_relocated_contents;
  obx_ptr output = make(OBX_DIR_WRITE);
  obx_ptr input = make(OBX_DIR_READ, &other);
  obx_section sec{};
  sec.owner = input.get();
  obx_link_order order{};
  order.kind = obx_indirect_link_order;
  order.section = &sec;
  obx_link_info link{};
  obx_link_info* info = &link;
  uint8_t data[4];
  obx_symbol* syms[1] = {nullptr};

  EXPECT_EQ(obx_get_relocated_section_contents(output.get(), info, &order, data, true, syms),
            relocated_result);
  EXPECT_EQ(seen.calls, 1);
  // The arguments pass unchanged; only the vector is the input's.
  EXPECT_EQ(seen.aobx, output.get());
  EXPECT_EQ(seen.info, info);
  EXPECT_EQ(seen.order, &order);
  EXPECT_EQ(seen.data, data);
  EXPECT_TRUE(seen.relocatable);
  EXPECT_EQ(seen.symbols, syms);

  // A section without an owner, or another kind of piece, uses the
  // output's vector.
  vec.get_relocated_section_contents = fake_relocated_contents;
  // The roles are now swapped: the output's vector has the fake slot and the input's does not, so
  // a call sent to the wrong vector would not be counted.
  other.get_relocated_section_contents = obx_nullvoidptr;
  sec.owner = nullptr;
  EXPECT_EQ(obx_get_relocated_section_contents(output.get(), info, &order, data, false, syms),
            relocated_result);
  // The owner is back, so the kind of the link order is now the only thing that sends the call to
  // the output's vector.
  sec.owner = input.get();
  order.kind = obx_data_link_order;
  EXPECT_EQ(obx_get_relocated_section_contents(output.get(), info, &order, data, false, syms),
            relocated_result);
  EXPECT_EQ(seen.calls, 3);
}

// A fake ELF vector pair whose back-end records the tests own; the page
// sizes are written through the vectors, as the real records are.
class QueryElfTest : public QueryTest {
 protected:
  // The base SetUp has to run first, since elf_a starts as a copy of vec. elf_b and elf_c are then
  // copied from elf_a and must have their name, record and alternative replaced, or they would
  // share those of elf_a. The result is a ring, a to b and back to a, with c standing alone.
  void SetUp() override {
    QueryTest::SetUp();
    cls.address_bits = 32;
    cls.class_code = ELFCLASS32;
    for (elf_backend_record* r : {&rec_a, &rec_b, &rec_c}) {
      r->class_info = &cls;
      r->e_machine_value = 20;
      r->max_page_size = 0x10000;
      r->common_page_size = 0x1000;
    }
    // Only rec_a gets an alternative machine value, and only the first one; the machine code test
    // relies on the second staying 0.
    rec_a.alt_machine_1 = 17;
    elf_a = vec;
    elf_a.name = "fake-elf-a";
    elf_a.flavour = obx_target_elf_flavour;
    elf_a.backend_data = &rec_a;
    elf_a.alternative_target = &elf_b;
    elf_b = elf_a;
    elf_b.name = "fake-elf-b";
    elf_b.backend_data = &rec_b;
    elf_b.alternative_target = &elf_a;
    elf_c = elf_a;
    elf_c.name = "fake-elf-c";
    elf_c.backend_data = &rec_c;
    elf_c.alternative_target = nullptr;
    list[0] = &elf_a;
    list[1] = &elf_b;
    list[2] = &elf_c;
    // A vector without a back-end record, listed so that looking up "srec" by name finds a format
    // that has no page sizes.
    list[3] = &srec_vec;
    list[4] = nullptr;
    saved_vectors = obx_target_vector;
    obx_target_vector = list;
  }

  // The list is a member of this fixture and ends with it, so the global pointer must be put back
  // before later tests look up a target.
  void TearDown() override { obx_target_vector = saved_vectors; }

  obx_ptr make_elf_object(obx_direction direction = OBX_DIR_WRITE) {
    obx_ptr aobx = make(direction, &elf_a);
    // The per-file data is the fixture's, not the descriptor's own. The fixture outlives the
    // descriptors local to a test, and the tests can read the data directly.
    aobx->private_data = &file_data;
    return aobx;
  }

  elf_class_info cls{};
  elf_backend_record rec_a{}, rec_b{}, rec_c{};
  obx_target elf_a{}, elf_b{}, elf_c{};
  elf_file_data file_data{};
  // Four vectors and the null that ends the list.
  const obx_target* list[5] = {};
  const obx_target* const* saved_vectors = nullptr;
};

TEST_F(QueryElfTest, SizesComeFromTheBackEndRecord) {
  obx_ptr aobx = make_elf_object();
  EXPECT_EQ(obx_get_arch_size(aobx.get()), 32);
  EXPECT_TRUE(is32bit(aobx.get()));
  EXPECT_EQ(obx_get_sign_extend_vma(aobx.get()), 0);
  // Set after the descriptor was made: the answer is read through the vector's record at the time
  // of the call, not kept in the descriptor.
  rec_a.feature_bits.sign_extend_addresses = 1;
  EXPECT_EQ(obx_get_sign_extend_vma(aobx.get()), 1);
  cls.address_bits = 64;
  cls.class_code = 2;
  EXPECT_EQ(obx_get_arch_size(aobx.get()), 64);
  EXPECT_FALSE(is32bit(aobx.get()));
  char buf[17];
  // This value needs 33 bits. With the class now 64 bits wide its high digit is printed; at 32
  // bits it would have been dropped.
  obx_sprintf_vma(aobx.get(), buf, 0x100000000);
  EXPECT_STREQ(buf, "0000000100000000");
}

// Here the same calls that do nothing for other formats reach elf_file_data. Both the ELF vector
// and the object format are needed, so turning the descriptor into an archive makes the getter
// give 0 and the setter leave the stored 8 alone.
TEST_F(QueryElfTest, GlobalPointerOfElfObjects) {
  obx_ptr aobx = make_elf_object();
  obx_set_gp_size(aobx.get(), 8);
  _obx_set_gp_value(aobx.get(), 0x18000);
  EXPECT_EQ(file_data.gp_size, 8u);
  EXPECT_EQ(file_data.gp_value, 0x18000u);
  EXPECT_EQ(obx_get_gp_size(aobx.get()), 8u);
  EXPECT_EQ(_obx_get_gp_value(aobx.get()), 0x18000u);
  // Not for an archive of the same vector.
  aobx->format = OBX_FORMAT_ARCHIVE;
  EXPECT_EQ(obx_get_gp_size(aobx.get()), 0u);
  obx_set_gp_size(aobx.get(), 99);
  EXPECT_EQ(file_data.gp_size, 8u);
}

// Index 0 selects the record's own e_machine_value, 20, and index 1 its alt_machine_1, 17. A
// refused index must leave the header as it was, which is why 17 is checked again after index 2.
TEST_F(QueryElfTest, AlternativeMachineCodes) {
  obx_ptr aobx = make_elf_object();
  EXPECT_TRUE(obx_alt_mach_code(aobx.get(), 1));
  EXPECT_EQ(file_data.header.e_machine, 17);
  // No second alternative.
  EXPECT_FALSE(obx_alt_mach_code(aobx.get(), 2));
  EXPECT_EQ(file_data.header.e_machine, 17);
  EXPECT_TRUE(obx_alt_mach_code(aobx.get(), 0));
  EXPECT_EQ(file_data.header.e_machine, 20);
  EXPECT_FALSE(obx_alt_mach_code(aobx.get(), 3));
  EXPECT_FALSE(obx_alt_mach_code(aobx.get(), -1));
  // An archive of the vector has no ELF header of its own.
  aobx->format = OBX_FORMAT_ARCHIVE;
  EXPECT_FALSE(obx_alt_mach_code(aobx.get(), 0));
}

// Requests are kept as a linked list in the order they were made. Each plan has its own section
// list and count, and the flags and address carry separate marks that say whether they were given.
TEST_F(QueryElfTest, ProgramHeaderRequestsAppendSegmentPlans) {
  obx_ptr aobx = make_elf_object();
  obx_section* secs[2] = {obx_make_section(aobx.get(), ".a"), obx_make_section(aobx.get(), ".b")};
  ASSERT_TRUE(secs[0] != nullptr && secs[1] != nullptr);
  EXPECT_TRUE(obx_record_phdr(aobx.get(), PT_LOAD, true, PF_R | PF_X, true, 0x1000, true, true, 2,
                              secs));
  // Passes the tail of the array as a list of one section, so the second plan must hold .b alone.
  EXPECT_TRUE(obx_record_phdr(aobx.get(), PT_NOTE, false, 0, false, 0, false, false, 1, &secs[1]));
  const elf_segment_plan* first = file_data.segment_map;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->p_type, PT_LOAD);
  EXPECT_EQ(first->p_flags, PF_R | PF_X);
  EXPECT_EQ(first->p_paddr, 0x1000u);
  EXPECT_TRUE(first->flags_valid && first->paddr_valid && first->holds_file_header &&
              first->holds_program_headers);
  ASSERT_EQ(first->count, 2u);
  EXPECT_EQ(first->sections[0], secs[0]);
  EXPECT_EQ(first->sections[1], secs[1]);
  const elf_segment_plan* second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->p_type, PT_NOTE);
  EXPECT_FALSE(second->flags_valid || second->paddr_valid || second->holds_file_header ||
               second->holds_program_headers);
  ASSERT_EQ(second->count, 1u);
  EXPECT_EQ(second->sections[0], secs[1]);
  EXPECT_EQ(second->next, nullptr);

  // Without its per-file data an ELF descriptor has nowhere to keep them.
  aobx->private_data = nullptr;
  obx_set_error(obx_error_no_error);
  EXPECT_FALSE(obx_record_phdr(aobx.get(), PT_LOAD, false, 0, false, 0, false, false, 0, nullptr));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  aobx->private_data = &file_data;
}

// Vectors are found by name in the fixture's list. A getter gives 0 both for an unknown name and
// for a format without a record; only the unknown name is checked to set an error.
TEST_F(QueryElfTest, PageSizes) {
  EXPECT_EQ(obx_emul_get_maxpagesize("fake-elf-a"), 0x10000u);
  EXPECT_EQ(obx_emul_get_commonpagesize("fake-elf-b"), 0x1000u);
  // Formats without a back-end record have none.
  EXPECT_EQ(obx_emul_get_maxpagesize("srec"), 0u);
  EXPECT_EQ(obx_emul_get_commonpagesize("srec"), 0u);
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_emul_get_maxpagesize("no-such-target"), 0u);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_target);

  // The alternative follows; the walk stops back at the first vector.
  obx_emul_set_maxpagesize("fake-elf-a", 0x2000);
  EXPECT_EQ(rec_a.max_page_size, 0x2000u);
  EXPECT_EQ(rec_b.max_page_size, 0x2000u);
  EXPECT_EQ(rec_c.max_page_size, 0x10000u);
  // Starting from b shows that the ring is walked from either member: b is changed, then a, and
  // the walk ends on meeting b again.
  obx_emul_set_commonpagesize("fake-elf-b", 0x400);
  EXPECT_EQ(rec_a.common_page_size, 0x400u);
  EXPECT_EQ(rec_b.common_page_size, 0x400u);
  // The two sizes are set independently, so the maximum from the earlier call is still there.
  EXPECT_EQ(rec_a.max_page_size, 0x2000u);
  // A vector without an alternative changes alone.
  obx_emul_set_maxpagesize("fake-elf-c", 0x100);
  EXPECT_EQ(rec_c.max_page_size, 0x100u);
  EXPECT_EQ(rec_a.max_page_size, 0x2000u);
  // Unknown names and formats without a record change nothing.
  obx_emul_set_maxpagesize("no-such-target", 1);
  obx_emul_set_maxpagesize("srec", 1);
  EXPECT_EQ(obx_emul_get_maxpagesize("fake-elf-a"), 0x2000u);
}

// Uses the library's own vector list instead of the fake one. Setting a size has nowhere to be
// stored, so it is ignored and the getter still gives 0.
TEST_F(QueryTest, PageSizesOfThePlainFormats) {
  for (const char* name : {"srec", "binary", "ihex", "tekhex", "verilog"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(obx_emul_get_maxpagesize(name), 0u);
    EXPECT_EQ(obx_emul_get_commonpagesize(name), 0u);
    obx_emul_set_maxpagesize(name, 0x4000);
    EXPECT_EQ(obx_emul_get_maxpagesize(name), 0u);
  }
}

// Without a descriptor there is no vector to ask for a leading character, so leading_char then has
// no effect on the result.
struct demangle_row {
  const char* what;
  char leading_char;
  bool with_descriptor;
  const char* name;
  int options;
  const char* result;  // null: none
};

// For "._Z3barv@V2" the dot and "@V2" are set aside, "_Z3barv" becomes "bar()", and the parts are
// joined to ".bar()@V2". When nothing demangles the result depends on the leading character:
// "_main" has lost its '_' and comes back as a copy, "main", while plain "main" gives null.
// "_.main@V" likewise keeps everything after the '_'.
TEST_F(QueryTest, Demangling) {
  constexpr int params = 1 | 2;  // arguments and qualifiers
  const demangle_row rows[] = {
      {"plain mangled", 0, true, "_Z3foov", params, "foo()"},
      {"without arguments", 0, true, "_Z3fooi", 0, "foo"},
      {"not mangled", 0, true, "main", params, nullptr},
      {"not mangled, no descriptor", 0, false, "main", params, nullptr},
      {"version kept", 0, true, "_Z3fooi@@VERS_1.2", params, "foo(int)@@VERS_1.2"},
      {"hidden version kept", 0, true, "_Z3fooi@VERS_1", params, "foo(int)@VERS_1"},
      {"prefix and version", 0, true, "._Z3barv@V2", params, ".bar()@V2"},
      {"dollar prefix", 0, true, "$._Z3barv", params, "$.bar()"},
      {"unmangled with version", 0, true, "main@GLIBC_2.0", params, nullptr},
      {"leading char skipped", '_', true, "__Z3foov", params, "foo()"},
      {"leading char, not mangled", '_', true, "_main", params, "main"},
      {"leading char, prefix and version kept", '_', true, "_.main@V", params, ".main@V"},
      {"leading char ignored without descriptor", '_', false, "__Z3foov", params, nullptr},
      {"empty", '_', true, "", params, nullptr},
      {"empty without leading char", 0, true, "", params, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    vec.symbol_leading_char = r.leading_char;
    obx_ptr aobx = make();
    char* out = obx_demangle(r.with_descriptor ? aobx.get() : nullptr, r.name, r.options);
    if (r.result == nullptr) {
      // The message is built only when the check fails, and then out is not null.
      EXPECT_EQ(out, nullptr) << out;
    } else {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out, r.result);
    }
    // The result belongs to the caller, even when it is a plain copy of the name; free accepts the
    // null of the rows without one.
    std::free(out);
  }
}

}  // namespace
