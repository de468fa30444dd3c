/*
 * Pins down the registry of target vectors and the lookups over it. One table of expected vectors
 * drives the checks of order, identity fields, byte-order operations and filled slots; further
 * tables list names, triplets and environment values with the vector they must select. Tests that
 * depend on OXELTARGET or change the default vector hold a scoped object that restores the old
 * state, because both are shared by the whole process. Where the error state matters, a test sets
 * it to a known value first, since a successful lookup does not clear it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/core/test-support.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

// Sets or unsets OXELTARGET for one test and puts the old value back.
class scoped_oxeltarget {
 public:
  // A null value unsets the variable for the scope.
  explicit scoped_oxeltarget(const char* value) {
    // The old value is copied into a string at once, because the setenv below may invalidate the
    // pointer from getenv.
    if (const char* old = getenv("OXELTARGET")) old_ = old;
    if (value != nullptr)
      setenv("OXELTARGET", value, 1);
    else
      unsetenv("OXELTARGET");
  }
  ~scoped_oxeltarget() {
    // An empty optional means the variable was not set, which differs from set to an empty string,
    // so it is unset again.
    if (old_)
      setenv("OXELTARGET", old_->c_str(), 1);
    else
      unsetenv("OXELTARGET");
  }

 private:
  std::optional<std::string> old_;
};

// Keeps a test's change of the default vector from leaking into others.
class scoped_default_vector {
 public:
  // Only slot 0 is saved, the one that obx_set_default_target writes. Construct this before the
  // first change, or the changed value is what gets restored.
  scoped_default_vector() : saved_(obx_default_vector[0]) {}
  ~scoped_default_vector() { obx_default_vector[0] = saved_; }

 private:
  const obx_target* saved_;
};

// Turns a null result into the text "(none)", so the tables can state an expected failure as a
// plain string and a mismatch prints readable names.
std::string name_of(const obx_target* target) {
  return target != nullptr ? target->name : "(none)";
}

// What one vector must look like from outside. There is a single byte order, which the tests
// compare with both the data and the header order.
struct identity_row {
  const obx_target* vector;
  const char* name;
  obx_flavour flavour;
  obx_endian byte_order;
  uint32_t object_flags;
  uint32_t section_flags;
  char pad;
  uint8_t name_max;
  uint8_t priority;
  const obx_target* alternative;
};

// The first twelve rows follow the order of _obx_target_vector, and tests index them by position,
// so a newly registered vector needs its row at the same place. The last two vectors exist but are
// not registered: the per-vector tests cover them, while lookups by name must not find them.
const identity_row identity_rows[] = {
    {&obx_elf32_amigaos_vec, "elf32-amigaos", obx_target_elf_flavour, OBX_BIG_ENDIAN, 0x181ff,
     0x3c1a13f, '/', 15, 1, nullptr},
    {&obx_elf32_powerpc_vec, "elf32-powerpc", obx_target_elf_flavour, OBX_BIG_ENDIAN, 0x181ff,
     0x3c1a13f, '/', 15, 1, &obx_elf32_powerpcle_vec},
    {&obx_elf32_powerpcle_vec, "elf32-powerpcle", obx_target_elf_flavour, OBX_LITTLE_ENDIAN,
     0x181ff, 0x3c1a13f, '/', 15, 1, &obx_elf32_powerpc_vec},
    {&obx_elf32_little_generic_vec, "elf32-little", obx_target_elf_flavour, OBX_LITTLE_ENDIAN,
     0x181ff, 0x3c1a13f, '/', 15, 2, &obx_elf32_big_generic_vec},
    {&obx_elf32_big_generic_vec, "elf32-big", obx_target_elf_flavour, OBX_BIG_ENDIAN, 0x181ff,
     0x3c1a13f, '/', 15, 2, &obx_elf32_little_generic_vec},
    {&plugin_vec, "plugin", obx_target_unknown_flavour, OBX_LITTLE_ENDIAN, 0x1ff, 0x177, '/', 15,
     0, nullptr},
    {&srec_vec, "srec", obx_target_srec_flavour, OBX_UNKNOWN_ENDIAN, 0x1bf, 0x177, ' ', 16, 0,
     nullptr},
    {&symbolsrec_vec, "symbolsrec", obx_target_srec_flavour, OBX_UNKNOWN_ENDIAN, 0x1bf, 0x177,
     ' ', 16, 0, nullptr},
    {&verilog_vec, "verilog", obx_target_verilog_flavour, OBX_UNKNOWN_ENDIAN, 0x1bf, 0x177, ' ',
     16, 0, nullptr},
    {&tekhex_vec, "tekhex", obx_target_tekhex_flavour, OBX_UNKNOWN_ENDIAN, 0x1bf, 0x177, ' ', 16,
     0, nullptr},
    {&binary_vec, "binary", obx_target_unknown_flavour, OBX_UNKNOWN_ENDIAN, 0x2, 0x17b, ' ', 16,
     255, nullptr},
    {&ihex_vec, "ihex", obx_target_ihex_flavour, OBX_UNKNOWN_ENDIAN, 0, 0x103, ' ', 16, 0,
     nullptr},
    {&obx_elf32_powerpc_freebsd_vec, "elf32-powerpc-freebsd", obx_target_elf_flavour,
     OBX_BIG_ENDIAN, 0x181ff, 0x3c1a13f, '/', 15, 0, nullptr},
    {&obx_elf32_powerpc_vxworks_vec, "elf32-powerpc-vxworks", obx_target_elf_flavour,
     OBX_BIG_ENDIAN, 0x181ff, 0x3c1a13f, '/', 15, 1, nullptr},
};

TEST(TargetVectors, RegisteredListInRecognitionOrder) {
  // Twelve vectors and the closing null. This is an ASSERT because the indexing below relies on
  // the size.
  ASSERT_EQ(_obx_target_vector_entries, 13u);
  EXPECT_EQ(obx_target_vector, _obx_target_vector);
  for (size_t i = 0; i < 12; i++) EXPECT_EQ(_obx_target_vector[i], identity_rows[i].vector) << i;
  EXPECT_EQ(_obx_target_vector[12], nullptr);
  EXPECT_EQ(obx_default_vector[0], &obx_elf32_amigaos_vec);
  EXPECT_EQ(obx_default_vector[1], nullptr);
  EXPECT_EQ(obx_associated_vector[0], nullptr);
}

// Compares the vectors with the table, including the two unregistered ones.
TEST(TargetVectors, IdentityFields) {
  for (const identity_row& row : identity_rows) {
    const obx_target* v = row.vector;
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(v->name, row.name);
    EXPECT_EQ(v->flavour, row.flavour);
    EXPECT_EQ(v->data_byte_order, row.byte_order);
    EXPECT_EQ(v->header_byte_order, row.byte_order);
    EXPECT_EQ(v->object_flags, row.object_flags);
    EXPECT_EQ(v->section_flags, row.section_flags);
    // No vector here prefixes symbols, which is why the target-info test expects an underscoring
    // of 0 and can tell it from the -1 of a failed lookup.
    EXPECT_EQ(v->symbol_leading_char, 0);
    EXPECT_EQ(v->archive_pad_char, row.pad);
    EXPECT_EQ(v->archive_name_max, row.name_max);
    EXPECT_EQ(v->match_priority, row.priority);
    EXPECT_EQ(v->alternative_target, row.alternative);
  }
}

// Unknown byte order reads big-endian, like the headers of those formats.
TEST(TargetVectors, ByteOrderSlotsFollowTheVector) {
  // The first byte has its top bit set so that the signed read shows sign extension: big-endian
  // 0x8102 is 33026 - 65536 = -32510, or -0x7efe, while little-endian 0x0281 stays positive.
  const unsigned char bytes[8] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  for (const identity_row& row : identity_rows) {
    const obx_target* v = row.vector;
    SCOPED_TRACE(row.name);
    bool little = row.byte_order == OBX_LITTLE_ENDIAN;
    EXPECT_EQ(v->data_get16(bytes), little ? 0x0281u : 0x8102u);
    EXPECT_EQ(v->header_get32(bytes), little ? 0x04030281u : 0x81020304u);
    EXPECT_EQ(v->data_get64(bytes), little ? 0x0807060504030281u : 0x8102030405060708u);
    EXPECT_EQ(v->header_get_signed16(bytes), little ? 0x0281 : -0x7efe);
    unsigned char out[4] = {};
    // The first byte written is enough to tell the orders apart: 0x44, the low byte, for
    // little-endian and 0x11, the high byte, for big-endian.
    v->data_put32(0x11223344, out);
    EXPECT_EQ(out[0], little ? 0x44 : 0x11);
    v->header_put16(0xa1b2, out);
    EXPECT_EQ(out[0], little ? 0xb2 : 0xa1);
  }
}

// The library's vectors, the test vector in each byte order and the vector
// of stubs.
struct named_vector {
  std::string label;
  obx_target vector;
};

// Holds copies, so the vectors built here on the fly can stand beside the library's own. The label
// names the failing vector, since the value-initialized one has no name.
std::vector<named_vector> every_vector() {
  std::vector<named_vector> out;
  for (const identity_row& row : identity_rows) out.push_back({row.name, *row.vector});
  for (obx_endian order : {OBX_BIG_ENDIAN, OBX_LITTLE_ENDIAN, OBX_UNKNOWN_ENDIAN})
    out.push_back({"test vector, order " + std::to_string(order),
                   obx_testing::stub_vector("stub", order)});
  out.push_back({"obx_target{}", obx_target{}});
  return out;
}

TEST(TargetVectors, EverySlotIsFilled) {
  for (const named_vector& named : every_vector()) {
    const obx_target& v = named.vector;
    SCOPED_TRACE(named.label);
    // By layout, so that a slot declared outside the list would be seen too.
    const auto* first = reinterpret_cast<const unsigned char*>(&v.data_get64);
    // Reads obx_target_slot_count pointers in a row starting at data_get64, so that member must
    // stay the first slot and the slots must lie next to each other.
    for (size_t slot = 0; slot < obx_target_slot_count; slot++) {
      void* fn;
      // Slots have different function pointer types, so the bytes are copied into a void pointer
      // instead of being read through a cast.
      memcpy(&fn, first + slot * sizeof(void*), sizeof(fn));
      EXPECT_NE(fn, nullptr) << "slot " << slot;
    }
    // By name, through the slot list.
#define EXPECT_SLOT_FILLED(name, ...) EXPECT_TRUE(v.name != nullptr) << #name;
// Slots indexed by format are arrays, so each element up to OBX_FORMAT_END is checked by itself.
#define EXPECT_FORMAT_SLOT_FILLED(name, ...)  \
  for (size_t f = 0; f < OBX_FORMAT_END; f++) \
    EXPECT_TRUE(v.name[f] != nullptr) << #name "[" << f << "]";
    // The list applies the first macro to single slots and the second to the per-format arrays, so
    // a slot added to the list is covered here without a change to this test.
    OBX_TARGET_SLOTS(EXPECT_SLOT_FILLED, EXPECT_FORMAT_SLOT_FILLED)
#undef EXPECT_SLOT_FILLED
#undef EXPECT_FORMAT_SLOT_FILLED
    EXPECT_TRUE(obx_target_slots_filled(v));
  }
}

// The refusals differ in their error: recognition reports a wrong format, while setting and
// writing report an invalid operation. The error is reset before each call so that a value left by
// the previous one cannot pass the check.
TEST(TargetVectors, FormatUnknownIsNeverRecognisedSetOrWritten) {
  for (const identity_row& row : identity_rows) {
    const obx_target* v = row.vector;
    SCOPED_TRACE(row.name);
    obx aobx{};
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(v->check_format[OBX_FORMAT_UNKNOWN](&aobx), nullptr);
    EXPECT_EQ(obx_get_error(), obx_error_wrong_format);
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(v->set_format[OBX_FORMAT_UNKNOWN](&aobx));
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
    obx_set_error(obx_error_no_error);
    EXPECT_FALSE(v->write_contents[OBX_FORMAT_UNKNOWN](&aobx));
    EXPECT_EQ(obx_get_error(), obx_error_invalid_operation);
  }
}

// A slot a vector leaves out holds the stub the slot list names for it.
TEST(TargetVectors, SlotsLeftOutHoldTheirStubs) {
  // Being constexpr, this also requires the default slot values to be constant expressions.
  constexpr obx_target stubs{};
  for (size_t f = 0; f < OBX_FORMAT_END; f++) {
    EXPECT_TRUE(stubs.check_format[f] == _obx_dummy_target) << f;
    EXPECT_TRUE(stubs.set_format[f] == obx_false<obx*>) << f;
    EXPECT_TRUE(stubs.write_contents[f] == obx_false<obx*>) << f;
  }
  EXPECT_TRUE(stubs.close_and_cleanup == obx_true<obx*>);
  // The extra parentheses keep the commas between template arguments from splitting the macro
  // argument.
  EXPECT_TRUE(stubs.copy_private_section_data ==
              (obx_true<obx*, obx_section*, obx*, obx_section*>));
  EXPECT_TRUE(stubs.core_file_pid == _obx_nocore_core_file_pid);
  EXPECT_TRUE(stubs.stat_arch_elt == (_obx_n1<int, obx*, struct stat*>));
  EXPECT_TRUE(stubs.read_ar_hdr == (obx_nullvoidptr<void, obx*>));
  EXPECT_TRUE(stubs.truncate_arname == (obx_void<obx*, const char*, char*>));
  EXPECT_TRUE(stubs.get_symtab_upper_bound == (_obx_n1<int64_t, obx*>));
  EXPECT_TRUE(stubs.sizeof_headers == (obx_0<obx*, obx_link_info*>));
  EXPECT_TRUE(stubs.final_link == (obx_false<obx*, obx_link_info*>));
  EXPECT_TRUE(stubs.canonicalize_dynamic_reloc ==
              (_obx_n1<int64_t, obx*, obx_reloc**, obx_symbol**>));
  // The plain data pointers, unlike the slots, default to null.
  EXPECT_EQ(stubs.name, nullptr);
  EXPECT_EQ(stubs.alternative_target, nullptr);
  EXPECT_EQ(stubs.backend_data, nullptr);

  // The byte-order operations follow each of the two orders on its own.
  EXPECT_TRUE(stubs.data_get32 == obx_getb32 && stubs.header_put16 == obx_putb16);
  // Sets the data order alone. The header operations must stay big-endian, which shows that the
  // two groups are chosen independently.
  constexpr obx_target little_data{.data_byte_order = OBX_LITTLE_ENDIAN};
  EXPECT_TRUE(little_data.data_get32 == obx_getl32);
  EXPECT_TRUE(little_data.data_get_signed64 == obx_getl_signed_64);
  EXPECT_TRUE(little_data.header_get32 == obx_getb32);
  // The reverse case: little-endian headers with data left big-endian.
  constexpr obx_target little_header{.header_byte_order = OBX_LITTLE_ENDIAN};
  EXPECT_TRUE(little_header.data_put64 == obx_putb64);
  EXPECT_TRUE(little_header.header_put64 == obx_putl64);
  EXPECT_TRUE(little_header.header_get_signed16 == obx_getl_signed_16);
}

// The test vector's own choices, which the tests that copy it rely on.
TEST(TargetVectors, TestVectorSlots) {
  const obx_target v = obx_testing::stub_vector("stub", OBX_LITTLE_ENDIAN);
  EXPECT_STREQ(v.name, "stub");
  EXPECT_TRUE(v.data_get16 == obx_getl16 && v.header_put32 == obx_putl32);
  EXPECT_TRUE(v.check_format[OBX_FORMAT_OBJECT] == (obx_nullvoidptr<const obx_target, obx*>));
  EXPECT_TRUE(v.set_format[OBX_FORMAT_OBJECT] == obx_true<obx*>);
  EXPECT_TRUE(v.write_contents[OBX_FORMAT_OBJECT] == obx_true<obx*>);
  // stub_vector lets only the object format be set and written; the archive entry keeps refusing.
  EXPECT_TRUE(v.write_contents[OBX_FORMAT_ARCHIVE] == obx_false<obx*>);
  EXPECT_TRUE(v.free_cached_info == obx_true<obx*>);
  EXPECT_TRUE(v.new_section_hook == _obx_generic_new_section_hook);
  EXPECT_TRUE(v.get_section_contents ==
              (obx_false<obx*, obx_section*, void*, file_ptr, obx_size_type>));
  EXPECT_TRUE(v.core_file_failing_command == (obx_nullvoidptr<char, obx*>));
  // stub_vector overrides this slot with a stub returning 0, where the default is
  // _obx_nocore_core_file_pid.
  EXPECT_TRUE(v.core_file_pid == obx_0<obx*>);
  EXPECT_TRUE(v.slurp_armap == obx_true<obx*>);
  EXPECT_TRUE(v.stat_arch_elt == (obx_0<obx*, struct stat*>));
  EXPECT_TRUE(v.get_symtab_upper_bound == obx_0l<obx*>);
  EXPECT_TRUE(v.make_empty_symbol == _obx_generic_make_empty_symbol);
  // stub_vector does not name this slot, so the stub of the slot list must show through.
  EXPECT_TRUE(v.get_reloc_upper_bound == (_obx_n1<int64_t, obx*, obx_section*>));
  EXPECT_TRUE(v.set_arch_mach == (obx_true<obx*, uint32_t, uint64_t>));
  EXPECT_TRUE(v.set_section_contents ==
              (obx_true<obx*, obx_section*, const void*, file_ptr, obx_size_type>));
  EXPECT_TRUE(v.get_relocated_section_contents ==
              (obx_nullvoidptr<uint8_t, obx*, obx_link_info*, obx_link_order*, uint8_t*, bool,
                               obx_symbol**>));
  EXPECT_TRUE(v.gc_sections == (obx_false<obx*, obx_link_info*>));
  EXPECT_TRUE(v.is_group_section == obx_generic_is_group_section);
  EXPECT_EQ(v.archive_pad_char, ' ');
  EXPECT_EQ(v.archive_name_max, 16);
}

// Covers the twelve registered rows only, and checks that a successful lookup leaves the error
// state untouched.
TEST(FindTarget, ByVectorName) {
  for (size_t i = 0; i < 12; i++) {
    obx_set_error(obx_error_no_error);
    EXPECT_EQ(find_target(identity_rows[i].name), identity_rows[i].vector);
    EXPECT_EQ(obx_get_error(), obx_error_no_error);
  }
}

// Covers both stages of find_target. "powerpc-x-netbsd" fits row 1, which has no vector, and takes
// that of row 8; "powerpcle-x-eabi" goes from row 16 to row 19. Matching is case-sensitive,
// unregistered vectors are not found, and "default" fails because only obx_find_target gives that
// word a meaning.
TEST(FindTarget, NamesAndTriplets) {
  struct {
    const char* name;
    const char* expected;
  } rows[] = {
      {"powerpc-unknown-amigaos", "elf32-amigaos"},
      {"powerpc-x-amigaos4", "elf32-amigaos"},
      {"powerpc-x-linux-y", "elf32-powerpc"},
      {"powerpc-unknown-linux-gnu", "elf32-powerpc"},
      {"powerpc-x-netbsd", "elf32-powerpc"},
      {"powerpc-x-elf", "elf32-powerpc"},
      {"powerpc-x-eabi", "elf32-powerpc"},
      {"powerpc-x-rtems4", "elf32-powerpc"},
      {"powerpc-x-nto", "elf32-powerpc"},
      {"powerpcle-x-eabi", "elf32-powerpcle"},
      {"powerpcle-x-linux-gnu", "elf32-powerpcle"},
      {"powerpcle-x-nto", "elf32-powerpcle"},
      {"powerpcle-x-vxworks", "elf32-powerpcle"},
      // Patterns are whole-name matches: linux needs a system part.
      {"powerpc-x-linux", "(none)"},
      {"powerpcle-x-amigaos", "(none)"},
      {"i386-pc-linux-gnu", "(none)"},
      {"m68k-unknown-amigaos", "(none)"},
      {"ELF32-AMIGAOS", "(none)"},
      {"Elf32-powerpc", "(none)"},
      {"elf32-powerpc-freebsd", "(none)"},
      {"elf32-powerpc-vxworks", "(none)"},
      {"default", "(none)"},
      {"", "(none)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    obx_set_error(obx_error_no_error);
    const obx_target* target = find_target(row.name);
    EXPECT_EQ(name_of(target), row.expected);
    // The error must follow the result: set on a miss, untouched on a hit.
    EXPECT_EQ(obx_get_error(),
              target == nullptr ? obx_error_invalid_target : obx_error_no_error);
  }
}

TEST(FindTarget, TripletTableRows) {
  size_t rows = 0;
  while (obx_target_match[rows].triplet != nullptr) rows++;
  // Counts the rows before the null terminator. The indices below are positions in the table, so
  // inserting a row means adjusting them.
  EXPECT_EQ(rows, 20u);
  EXPECT_STREQ(obx_target_match[6].triplet, "powerpc-*-linux-*");
  // A null here is intended: lookups that stop at this row borrow the vector of row 8.
  EXPECT_EQ(obx_target_match[6].vector, nullptr);
  EXPECT_STREQ(obx_target_match[16].triplet, "powerpcle-*-eabi*");
  EXPECT_EQ(obx_target_match[19].vector, &obx_elf32_powerpcle_vec);
}

// Crosses the environment with the argument. With OXELTARGET set to "srec", a null name gives
// srec, "ihex" gives ihex, and "default" gives the default vector, flagged as defaulted.
TEST(ObxFindTarget, DefaultAndEnvironment) {
  struct {
    const char* env;
    const char* name;
    const char* expected;
    bool defaulted;
  } rows[] = {
      {nullptr, nullptr, "elf32-amigaos", true},
      {"srec", nullptr, "srec", false},
      {"powerpc-x-linux-y", nullptr, "elf32-powerpc", false},
      {"default", nullptr, "elf32-amigaos", true},
      {"srec", "default", "elf32-amigaos", true},
      {"srec", "ihex", "ihex", false},
      {nullptr, "elf32-big", "elf32-big", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.env ? row.env : "(unset)") + " " +
                 (row.name ? row.name : "(none)"));
    scoped_oxeltarget env(row.env);
    obx aobx{};
    // Starts the flag at the opposite of the expected value, so the call has to write it to pass.
    aobx.target_defaulted = !row.defaulted;
    EXPECT_EQ(name_of(obx_find_target(row.name, &aobx)), row.expected);
    EXPECT_EQ(name_of(aobx.target), row.expected);
    EXPECT_EQ(aobx.target_defaulted, row.defaulted ? 1u : 0u);
    // The same selection must work without a descriptor to fill in.
    EXPECT_EQ(name_of(obx_find_target(row.name, nullptr)), row.expected);
  }
}

// The unknown name comes from the environment. The failed lookup keeps the earlier target but
// still clears the defaulted flag, because a name was given.
TEST(ObxFindTarget, UnknownNameLeavesTargetAlone) {
  scoped_oxeltarget env("no-such-target");
  obx aobx{};
  aobx.target = &ihex_vec;
  aobx.target_defaulted = 1;
  obx_set_error(obx_error_no_error);
  EXPECT_EQ(obx_find_target(nullptr, &aobx), nullptr);
  EXPECT_EQ(obx_get_error(), obx_error_invalid_target);
  EXPECT_EQ(aobx.target, &ihex_vec);
  EXPECT_EQ(aobx.target_defaulted, 0u);
}

TEST(ObxFindTarget, EmptyDefaultCellGivesFirstRegisteredVector) {
  scoped_default_vector keep;
  scoped_oxeltarget env(nullptr);
  // With the cell empty, the fallback is the first entry of the registry, and the scoped object
  // puts the old default back afterwards.
  obx_default_vector[0] = nullptr;
  EXPECT_EQ(obx_find_target(nullptr, nullptr), _obx_target_vector[0]);
}

TEST(DefaultTarget, SetByNameOrTriplet) {
  scoped_default_vector keep;
  scoped_oxeltarget env(nullptr);

  // An arbitrary error serves as a marker: naming the vector that is already the default must
  // succeed without disturbing it.
  obx_set_error(obx_error_no_memory);
  EXPECT_TRUE(obx_set_default_target("elf32-amigaos"));
  EXPECT_EQ(obx_get_error(), obx_error_no_memory);

  // A triplet is resolved before it is stored, so the cell holds the vector, and "default" then
  // selects it.
  EXPECT_TRUE(obx_set_default_target("powerpcle-x-eabi"));
  EXPECT_EQ(obx_default_vector[0], &obx_elf32_powerpcle_vec);
  obx aobx{};
  EXPECT_EQ(obx_find_target("default", &aobx), &obx_elf32_powerpcle_vec);
  EXPECT_EQ(aobx.target_defaulted, 1u);

  obx_set_error(obx_error_no_error);
  // A failed change reports the error and leaves the previous default in force.
  EXPECT_FALSE(obx_set_default_target("vax-dec-ultrix"));
  EXPECT_EQ(obx_get_error(), obx_error_invalid_target);
  EXPECT_EQ(obx_default_vector[0], &obx_elf32_powerpcle_vec);

  EXPECT_TRUE(obx_set_default_target("powerpc-unknown-amigaos"));
  EXPECT_EQ(obx_default_vector[0], &obx_elf32_amigaos_vec);
}

// The first vector is registered once, so nothing is skipped and all twelve names appear in
// registry order.
TEST(TargetList, TwelveNamesInOrder) {
  const char** names = obx_target_list();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  // The names are copied into strings, so the array can be freed before the comparison.
  for (const char** n = names; *n != nullptr; n++) got.push_back(*n);
  free(names);
  EXPECT_EQ(got, (std::vector<std::string>{"elf32-amigaos", "elf32-powerpc", "elf32-powerpcle",
                                           "elf32-little", "elf32-big", "plugin", "srec",
                                           "symbolsrec", "verilog", "tekhex", "binary", "ihex"}));
}

// The first little-endian vector in registry order is elf32-powerpcle, ahead of elf32-little and
// plugin, so the result shows that the walk stops at the first hit.
TEST(SearchForTarget, FirstAcceptedVector) {
  // The lambda captures nothing, which lets it convert to the plain function pointer that the
  // search takes.
  auto little = [](const obx_target* t, void*) -> int {
    return t->data_byte_order == OBX_LITTLE_ENDIAN;
  };
  EXPECT_EQ(obx_search_for_target(little, nullptr), &obx_elf32_powerpcle_vec);
  auto named = [](const obx_target* t, void* data) -> int {
    return strcmp(t->name, static_cast<const char*>(data)) == 0;
  };
  // The cast only fits the void* parameter; the callback just reads the text.
  EXPECT_EQ(obx_search_for_target(named, const_cast<char*>("tekhex")), &tekhex_vec);
  EXPECT_EQ(obx_search_for_target(named, const_cast<char*>("elf32-powerpc-freebsd")), nullptr);
}

// "powerpc" taken from "elf32-powerpc" yields no architecture, because a match needs a whole entry
// or the whole part after a colon. "plugin" has no dash and fits an entry as it stands.
TEST(TargetInfo, ByteOrderUnderscoreAndArchitecture) {
  scoped_oxeltarget env(nullptr);
  struct {
    const char* name;
    const char* expected;
    bool big;
    const char* arch;
  } rows[] = {
      {"elf32-powerpc", "elf32-powerpc", true, "(none)"},
      {"elf32-powerpcle", "elf32-powerpcle", false, "(none)"},
      {nullptr, "elf32-amigaos", true, "(none)"},
      {"plugin", "plugin", false, "plugin"},
      {"srec", "srec", false, "(none)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    // The outputs start with wrong values, so one that the call does not write shows up as a
    // failure.
    bool big = !row.big;
    int underscoring = 7;
    const char* arch = "stale";
    EXPECT_EQ(name_of(obx_get_target_info(row.name, nullptr, &big, &underscoring, &arch)),
              row.expected);
    EXPECT_EQ(big, row.big);
    EXPECT_EQ(underscoring, 0);
    EXPECT_EQ(std::string(arch ? arch : "(none)"), row.arch);
  }

  bool big = true;
  int underscoring = 7;
  const char* arch = "stale";
  // An unknown name must still overwrite the stale outputs with false, -1 and null.
  EXPECT_EQ(obx_get_target_info("no-such", nullptr, &big, &underscoring, &arch), nullptr);
  EXPECT_FALSE(big);
  EXPECT_EQ(underscoring, -1);
  EXPECT_EQ(arch, nullptr);
  // Each output pointer may be null.
  EXPECT_EQ(obx_get_target_info("ihex", nullptr, nullptr, nullptr, nullptr), &ihex_vec);
}

TEST(TargetInfo, CutsTheNameUntilAnArchitectureFits) {
  scoped_default_vector keep;
  scoped_oxeltarget env(nullptr);
  // A copy of a real vector under a made-up name. It is not registered, so the test reaches it
  // through the default cell.
  obx_target fake = ihex_vec;
  fake.name = "x-603-y-z";
  obx_default_vector[0] = &fake;
  const char* arch = nullptr;
  // The part after the first dash is "603-y-z". Cutting from the right tries "603-y" and then
  // "603", which fits the entry "powerpc:603".
  EXPECT_EQ(obx_get_target_info(nullptr, nullptr, nullptr, nullptr, &arch), &fake);
  EXPECT_STREQ(arch, "powerpc:603");
}

// "common" must not stop at "common64", and "mon" fails because the character before it in
// "powerpc:common" is no colon. "powerpc" and "plug" start an entry but do not reach its end.
TEST(FindArchMatch, WholeVariantOrFamilyName) {
  const char* list[] = {"rs6000:rs1", "powerpc:common", "powerpc:common64", "plugin", nullptr};
  struct {
    const char* text;
    const char* expected;
  } rows[] = {
      {"common", "powerpc:common"}, {"common64", "powerpc:common64"},
      {"rs1", "rs6000:rs1"},        {"plugin", "plugin"},
      {"mon", "(none)"},            {"powerpc", "(none)"},
      {"plug", "(none)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // The marker shows that a failed search leaves the output as it was; obx_get_target_info
    // relies on this when it tries shorter names.
    const char* out = "untouched";
    bool found = _obx_find_arch_match(row.text, list, &out);
    EXPECT_EQ(found, strcmp(row.expected, "(none)") != 0);
    EXPECT_EQ(std::string(found ? out : "(none)"), row.expected);
    if (!found) EXPECT_STREQ(out, "untouched");
  }
}

}  // namespace
