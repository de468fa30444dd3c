// The relocation engine: overflow rules, the three application roads on small
// hand-made howtos, code names and lookups, the generic link slots, and the
// relocated-contents readers over a fake object whose symbol and relocation
// slots hand out hand-made tables.
#include "obx/reloc.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "obx/core/archinfo.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"
#include "obx/core/test-support.h"

namespace {

// ---------------------------------------------------------------------------
// The fake object.

struct reloc_spec {
  uint32_t symbol;  // index into the symbol table the reader passes
  obx_size_type address;
  obx_signed_vma addend;
  const obx_howto* howto;
};

// The target hooks are plain functions, so a test steers them through one global. make_obx resets
// it, which means the specs and flags have to be filled in after the object is made, and making a
// second object wipes what was set up for the first.
struct fake_state {
  // Handed out by fake_canonicalize_symtab in this order, so a reloc_spec index counts along this
  // list when the reader fetches the symbols itself.
  std::vector<obx_symbol*> symbols;
  bool symtab_fails = false;
  // Lets a test tell whether a read went to the object for symbols or used the caller's table.
  int symtab_calls = 0;

  // Only this section reports relocations; any other section, or any at all while this is null,
  // gets an empty list.
  obx_section* reloc_section = nullptr;
  // Has to be complete before the first canonicalisation. Once cached is set, a spec added here no
  // longer reaches the reader, though the upper bound still counts it.
  std::vector<reloc_spec> specs;
  // Made on the first canonicalisation and handed out again afterwards, as
  // object formats do.
  std::vector<obx_reloc> cache;
  // A flag of its own rather than a test for an empty cache, so an empty spec list also counts as
  // canonicalised.
  bool cached = false;
  int64_t reloc_bound = 0;  // used when not 0
  bool canonicalize_fails = false;

  // The two lookup hooks leave their arguments here, so a test can see that code, name and object
  // arrive unchanged.
  obx_reloc_code_real looked_up_code = OBX_RELOC_UNINITIALIZED;
  obx* looked_up_in = nullptr;
  std::string looked_up_name;
};
fake_state fake;

int64_t fake_symtab_upper_bound(obx*) {
  // One slot more than there are symbols, for the null that ends the table: four symbols need five
  // pointers.
  return static_cast<int64_t>((fake.symbols.size() + 1) * sizeof(obx_symbol*));
}

int64_t fake_canonicalize_symtab(obx*, obx_symbol** table) {
  ++fake.symtab_calls;
  if (fake.symtab_fails) {
    obx_set_error(obx_error_no_symbols);
    return -1;
  }
  for (size_t i = 0; i < fake.symbols.size(); ++i) table[i] = fake.symbols[i];
  // The closing null takes the extra slot of the upper bound and is not part of the returned
  // count.
  table[fake.symbols.size()] = nullptr;
  return static_cast<int64_t>(fake.symbols.size());
}

int64_t fake_reloc_upper_bound(obx*, obx_section* sec) {
  // A test sets a negative bound to make the reader fail before it allocates or canonicalises
  // anything.
  if (fake.reloc_bound != 0) return fake.reloc_bound;
  size_t n = sec == fake.reloc_section ? fake.specs.size() : 0;
  return static_cast<int64_t>((n + 1) * sizeof(obx_reloc*));
}

// The cached relocations hold addresses of slots in the symbol table of the first caller, not
// symbols. A later call with another table still gets the old addresses, so the first table must
// live as long as the relocations are used.
int64_t fake_canonicalize_reloc(obx*, obx_section* sec, obx_reloc** out, obx_symbol** symbols) {
  // Fails without touching the output array.
  if (fake.canonicalize_fails) return -1;
  if (sec != fake.reloc_section) {
    out[0] = nullptr;
    return 0;
  }
  if (!fake.cached) {
    for (const reloc_spec& s : fake.specs)
      fake.cache.push_back({&symbols[s.symbol], s.address, s.addend, s.howto});
    fake.cached = true;
  }
  // Hands out the cache entries themselves. What a reader changes in a relocation therefore stays
  // visible to the test and to the next read. The addresses hold because the vector no longer
  // grows once cached is set.
  for (size_t i = 0; i < fake.cache.size(); ++i) out[i] = &fake.cache[i];
  out[fake.cache.size()] = nullptr;
  return static_cast<int64_t>(fake.cache.size());
}

// Declared ahead because the template takes their addresses, while their bodies need the howtos
// defined further down.
const obx_howto* fake_type_lookup(obx* aobx, obx_reloc_code_real code);
const obx_howto* fake_name_lookup(obx* aobx, const char* name);

// The stub vector with the reader, the lookups and the generic link
// operations the relocation code reaches.
obx_target fake_template(obx_endian order) {
  // Slots that are not assigned below keep whatever the stub vector put there.
  obx_target v = obx_testing::stub_vector("fake-reloc", order);
  v.get_symtab_upper_bound = fake_symtab_upper_bound;
  v.canonicalize_symtab = fake_canonicalize_symtab;
  v.is_local_label_name = obx_generic_is_local_label_name;
  v.get_reloc_upper_bound = fake_reloc_upper_bound;
  v.canonicalize_reloc = fake_canonicalize_reloc;
  v.reloc_type_lookup = fake_type_lookup;
  v.reloc_name_lookup = fake_name_lookup;
  v.get_relocated_section_contents = obx_generic_get_relocated_section_contents;
  v.relax_section = obx_generic_relax_section;
  v.link_just_syms = obx_void;
  v.copy_link_hash_symbol_type = obx_void;
  v.gc_sections = obx_generic_gc_sections;
  v.lookup_section_flags = obx_generic_lookup_section_flags;
  v.merge_sections = obx_generic_merge_sections;
  return v;
}

// The two vectors differ in the byte order handed to the stub, and big endian is what make_obx
// takes by default.
const obx_target fake_big = fake_template(OBX_BIG_ENDIAN);
const obx_target fake_little = fake_template(OBX_LITTLE_ENDIAN);

using obx_testing::obx_ptr;

obx_ptr make_obx(obx_direction direction = OBX_DIR_READ, const obx_target* target = &fake_big) {
  // Starts from a clean state, so the hooks carry nothing over from the test before. It also means
  // that the order of construction matters when a test needs two objects.
  fake = fake_state{};
  obx_ptr aobx(obx_testing::new_fake_obx(target, direction));
  EXPECT_NE(aobx, nullptr);
  // The simple reader relocates only files with this flag, and the test of plain contents takes it
  // away again.
  aobx->flags = OBX_HAS_RELOCS;
  return aobx;
}

// A section whose contents live in memory at buf; it is its own output
// section.
obx_section* make_section(obx* aobx, const char* name, uint8_t* buf, obx_size_type size,
                          uint32_t flags = SEC_HAS_CONTENTS | SEC_IN_MEMORY, obx_vma vma = 0) {
  obx_section* sec = obx_make_section_with_flags(aobx, name, flags);
  EXPECT_NE(sec, nullptr);
  // The section borrows the caller's array, which has to outlive each read of the section.
  sec->contents = buf;
  sec->size = size;
  sec->vma = vma;
  // With the section as its own output, an address comes out as its own vma plus output_offset
  // plus the symbol's value. Tests of discarded or relocatable output point this elsewhere.
  sec->output_section = sec;
  return sec;
}

// The name is kept as a pointer, so it has to be a literal or otherwise outlive the symbol. Flags
// default to a global symbol, which makes an undefined one a strong reference.
obx_symbol* make_symbol(obx* aobx, const char* name, obx_section* sec, obx_vma value,
                        uint32_t flags = SYM_GLOBAL) {
  obx_symbol* sym = _obx_generic_make_empty_symbol(aobx);
  EXPECT_NE(sym, nullptr);
  sym->name = name;
  sym->section = sec;
  sym->value = value;
  sym->flags = flags;
  return sym;
}

// Only the properties a test cares about need to be spelled out. The default src_mask of 0 means
// that nothing already in the field is added, so the addend comes from the relocation alone. A REL
// howto sets src_mask and partial_in_place together.
constexpr obx_howto howto(const char* name, int32_t size_code, uint32_t bit_size,
                          uint32_t right_shift, uint32_t bit_pos, obx_overflow_rule rule,
                          uint64_t dst_mask, bool pc_relative = false, bool pcrel_offset = false,
                          uint64_t src_mask = 0, bool partial_in_place = false,
                          obx_reloc_special_function special = nullptr) {
  return obx_howto{
      .type = 1,
      .right_shift = right_shift,
      .size_code = size_code,
      .bit_size = bit_size,
      .pc_relative = pc_relative,
      .bit_pos = bit_pos,
      .overflow_rule = rule,
      .special_function = special,
      .name = name,
      .partial_in_place = partial_in_place,
      .src_mask = src_mask,
      .dst_mask = dst_mask,
      .pcrel_offset = pcrel_offset,
  };
}

// The plain RELA word: all 32 bits are replaced and the old contents do not count.
constexpr obx_howto addr32 = howto("ADDR32", 2, 32, 0, 0, obx_overflow_bitfield, 0xffffffff);
constexpr obx_howto addr16 = howto("ADDR16", 1, 16, 0, 0, obx_overflow_bitfield, 0xffff);
// The mask 0x3fffffc leaves out the top six bits and the lowest two, so an instruction such as
// 0x48000001 keeps its opcode and its link bit while the displacement changes.
constexpr obx_howto rel24 = howto("REL24", 2, 26, 0, 0, obx_overflow_signed, 0x3fffffc, true, true);
// REL style: the source mask takes an addend from the contents, and pcrel_offset has the place's
// own offset subtracted as well.
constexpr obx_howto rel32_rel = howto("REL32", 2, 32, 0, 0, obx_overflow_none, 0xffffffff, true,
                                      true, 0xffffffff, true);
// The absolute REL counterpart of addr32, for the cases where the value must land in the contents.
constexpr obx_howto abs32_rel = howto("ABS32", 2, 32, 0, 0, obx_overflow_bitfield, 0xffffffff,
                                      false, false, 0xffffffff, true);

// Reads big endian whatever the object's order is, so it suits only tests on the big-endian
// target.
uint32_t be32(const uint8_t* p) { return obx_getb32(p); }

// A small rig for one relocation: a 16-byte data section at vma 0x2000 with
// output offset 0x100 (its own output section), and a symbol "target" in a
// text section at vma 0x4000 with output offset 0x10.
struct rig {
  obx_ptr aobx;
  uint8_t data[16] = {};
  uint8_t text[16] = {};
  obx_section* sec = nullptr;
  obx_section* text_sec = nullptr;
  obx_symbol* sym = nullptr;
  // Holds the address of the member sym, so a rig has to stay where it was built; a copied or
  // moved one would point into the old object.
  obx_reloc reloc{};

  // Builds the object first, and with it resets the fake state, because the sections and the
  // symbol are made in that object.
  explicit rig(obx_direction direction = OBX_DIR_READ, const obx_target* target = &fake_big)
      : aobx(make_obx(direction, target)) {
    sec = make_section(aobx.get(), ".data", data, sizeof data,
                       SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_RELOC, 0x2000);
    // Output offsets that are not zero make it visible when a road forgets them or adds them
    // twice.
    sec->output_offset = 0x100;
    text_sec = make_section(aobx.get(), ".text", text, sizeof text,
                            SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_CODE, 0x4000);
    text_sec->output_offset = 0x10;
    sym = make_symbol(aobx.get(), "target", text_sec, 0x20);
    // Place 4, addend 4. A reader thus computes 0x4000 + 0x10 + 0x20 + 4 = 0x4034, the value most
    // of the expected bytes below are derived from.
    reloc = {&sym, 4, 4, &addr32};
  }
  // No output object means the reader's road, where the value goes into data. Passing one asks for
  // relocatable output, which adjusts the relocation instead.
  obx_reloc_result perform(obx* output = nullptr, char** message = nullptr) {
    return obx_perform_relocation(aobx.get(), &reloc, data, sec, output, message);
  }
};

// The value the rig's relocation computes for a reader: S + A with the
// symbol's output vma and offset.
constexpr obx_vma rig_value = 0x4000 + 0x10 + 0x20 + 4;

// ---------------------------------------------------------------------------
// Overflow rules.

TEST(RelocOverflow, RulesOverWidthsSignednessAndEdges) {
  struct row {
    obx_overflow_rule rule;
    // The value is first cut to addrbits. So 0x100000000 in an unsigned 32-bit field fits with
    // 32-bit addresses, where it is 0, and overflows with 64-bit ones.
    uint32_t bits, shift, addrbits;
    obx_vma value;
    // The bit-field rule wants the bits above the field all clear or all set: 0xffff0000 passes
    // for 16 bits, 0xfffeffff does not. The signed rule counts the field's top bit in with them,
    // so 0xffff8000 passes and 0xffff7fff fails. The unsigned rule wants them clear.
    bool overflows;
  } const rows[] = {
      // 16 bits in a 32-bit address space.
      {obx_overflow_bitfield, 16, 0, 32, 0xffff8000, false},
      {obx_overflow_bitfield, 16, 0, 32, 0x12345, true},
      {obx_overflow_bitfield, 16, 0, 32, 0xffff, false},
      {obx_overflow_bitfield, 16, 0, 32, 0x10000, true},
      {obx_overflow_bitfield, 16, 0, 32, 0xffff0000, false},  // -2^16 still fits
      {obx_overflow_bitfield, 16, 0, 32, 0xfffeffff, true},
      {obx_overflow_signed, 16, 0, 32, 0x7fff, false},
      {obx_overflow_signed, 16, 0, 32, 0x8000, true},
      {obx_overflow_signed, 16, 0, 32, 0xffff8000, false},
      {obx_overflow_signed, 16, 0, 32, 0xffff7fff, true},
      {obx_overflow_unsigned, 16, 0, 32, 0xffff, false},
      {obx_overflow_unsigned, 16, 0, 32, 0x10000, true},
      {obx_overflow_unsigned, 16, 0, 32, 0xffffffff, true},
      {obx_overflow_none, 16, 0, 32, 0x123456789, false},
      // 8 bits.
      {obx_overflow_signed, 8, 0, 32, 0x7f, false},
      {obx_overflow_signed, 8, 0, 32, 0x80, true},
      {obx_overflow_signed, 8, 0, 32, 0xffffff80, false},
      {obx_overflow_signed, 8, 0, 32, 0xffffff7f, true},
      {obx_overflow_unsigned, 8, 0, 32, 0xff, false},
      {obx_overflow_unsigned, 8, 0, 32, 0x100, true},
      {obx_overflow_bitfield, 8, 0, 32, 0xffffff00, false},
      {obx_overflow_bitfield, 8, 0, 32, 0x100, true},
      // The 24-bit branch field holds a 26-bit byte displacement.
      {obx_overflow_signed, 26, 0, 32, 0x1fffffc, false},
      {obx_overflow_signed, 26, 0, 32, 0x2000000, true},
      {obx_overflow_signed, 26, 0, 32, 0xfe000000, false},
      {obx_overflow_signed, 26, 0, 32, 0xfdfffffc, true},
      // 32 bits: the address width decides whether the top half wraps.
      {obx_overflow_signed, 32, 0, 32, 0x80000000, false},
      {obx_overflow_signed, 32, 0, 64, 0x80000000, true},
      {obx_overflow_signed, 32, 0, 64, 0xffffffff80000000, false},
      {obx_overflow_unsigned, 32, 0, 64, 0x100000000, true},
      {obx_overflow_unsigned, 32, 0, 32, 0x100000000, false},
      {obx_overflow_bitfield, 32, 0, 64, 0xffffffff, false},
      // A right shift moves the field up.
      {obx_overflow_signed, 16, 16, 32, 0x7fff0000, false},
      {obx_overflow_signed, 16, 16, 32, 0x80000000, false},  // negative in 32 bits
      {obx_overflow_signed, 16, 16, 64, 0x80000000, true},
      {obx_overflow_unsigned, 16, 16, 64, 0xffff0000, false},
      {obx_overflow_unsigned, 16, 16, 64, 0x100000000, true},
      {obx_overflow_unsigned, 16, 16, 32, 0x100000000, false},
      // 64 bits, and a bit size of 0 that means all bits.
      {obx_overflow_signed, 64, 0, 64, 0x8000000000000000, false},
      {obx_overflow_unsigned, 64, 0, 64, ~uint64_t{0}, false},
      {obx_overflow_bitfield, 0, 0, 32, ~uint64_t{0}, false},
      // Shift counts of 64 and more must not be undefined.
      {obx_overflow_unsigned, 16, 64, 64, ~uint64_t{0}, false},
  };
  for (const row& r : rows) {
    // The rows share one expectation line, so the trace is what tells which of them failed.
    SCOPED_TRACE(testing::Message() << "rule " << r.rule << " bits " << r.bits << " shift "
                                    << r.shift << " addrbits " << r.addrbits << " value 0x"
                                    << std::hex << r.value);
    EXPECT_EQ(obx_check_overflow(r.rule, r.bits, r.shift, r.addrbits, r.value),
              r.overflows ? obx_reloc_overflow : obx_reloc_ok);
  }
}

TEST(RelocOverflow, UnknownRuleAborts) {
  // The check ends the process, so it runs in a child. The expected text carries the number
  // printed in the message, and this test has to change whenever that number does.
  EXPECT_EXIT(obx_check_overflow(static_cast<obx_overflow_rule>(4), 16, 0, 32, 0),
              testing::ExitedWithCode(1), "obx/reloc line 537 in obx_check_overflow");
}

TEST(RelocSize, BySizeCode) {
  struct row {
    // The code is not a byte count: 2 stands for four bytes, 4 for eight, 8 for sixteen and 3 for
    // no field at all. A negative code has the width of its positive twin and marks a value that
    // is subtracted.
    int32_t code;
    uint32_t bytes;
  } const rows[] = {{0, 1}, {1, 2}, {-1, 2}, {2, 4}, {-2, 4}, {3, 0}, {4, 8}, {8, 16}};
  for (const row& r : rows) {
    obx_howto h = howto("X", r.code, 8, 0, 0, obx_overflow_none, 0);
    EXPECT_EQ(obx_get_reloc_size(&h), r.bytes) << "size code " << r.code;
  }
  obx_howto bad = howto("X", 5, 8, 0, 0, obx_overflow_none, 0);
  // Code 5 belongs to no width and ends the process instead of returning a size.
  EXPECT_EXIT(obx_get_reloc_size(&bad), testing::ExitedWithCode(1),
              "obx/reloc line 444 in obx_get_reloc_size");
}

// ---------------------------------------------------------------------------
// The reader's road: obx_perform_relocation without an output descriptor.

TEST(RelocPerform, FieldBySizeCode) {
  struct row {
    int32_t code;
    // Each row starts from 0x4034 in big-endian order. One byte keeps 0x34, two bytes keep 40 34,
    // and eight bytes put them at the far end. Code -1 stores the negated value: 0x10000 - 0x4034
    // = 0xbfcc.
    std::vector<uint8_t> expected;  // bytes 4 to 11 of the section
    obx_reloc_result result;
  } const rows[] = {
      {0, {0x34, 0, 0, 0, 0, 0, 0, 0}, obx_reloc_ok},
      {1, {0x40, 0x34, 0, 0, 0, 0, 0, 0}, obx_reloc_ok},
      {2, {0, 0, 0x40, 0x34, 0, 0, 0, 0}, obx_reloc_ok},
      {-1, {0xbf, 0xcc, 0, 0, 0, 0, 0, 0}, obx_reloc_ok},
      {-2, {0xff, 0xff, 0xbf, 0xcc, 0, 0, 0, 0}, obx_reloc_ok},
      {4, {0, 0, 0, 0, 0, 0, 0x40, 0x34}, obx_reloc_ok},
      {3, {0, 0, 0, 0, 0, 0, 0, 0}, obx_reloc_ok},
      {8, {0, 0, 0, 0, 0, 0, 0, 0}, obx_reloc_other},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    rig t;
    // A full mask and no overflow rule leave the size code as the only thing that decides how much
    // is written.
    obx_howto h = howto("X", r.code, 64, 0, 0, obx_overflow_none, ~uint64_t{0});
    t.reloc.howto = &h;
    // A sixteen-byte field fits the sixteen-byte section only at 0. At 4 the range check would
    // answer first, and the unsupported width would never be reached.
    t.reloc.address = r.code == 8 ? 0 : 4;
    EXPECT_EQ(t.perform(), r.result);
    std::vector<uint8_t> got(t.data + 4, t.data + 12);
    // Look where the field would begin, since this row is placed at 0 instead of 4.
    if (r.code == 8) got.assign(t.data, t.data + 8);
    EXPECT_EQ(got, r.expected);
  }
}

// The value is shifted right, then moved up to its bit position, added to the old bits under
// src_mask and stored under dst_mask; the other bits stay. For the POS row 0x5a moves up to
// 0x5a00, and 0x11000022 becomes 0x11005a22.
TEST(RelocPerform, ShiftPositionAndMasks) {
  struct row {
    obx_howto h;
    uint32_t before;
    // Written as the wanted result minus rig_value plus 0x20, which cancels the rig's section
    // address, offset and addend. With 0x100 wanted, S + A comes out as exactly 0x100; the
    // unsigned wrap-around on the way does no harm.
    obx_vma symbol_value;
    uint32_t after;
  } const rows[] = {
      // A branch keeps its opcode and link bit; the displacement is word aligned.
      {howto("B", 2, 26, 2, 2, obx_overflow_none, 0x3fffffc), 0x48000001, 0x100 - rig_value + 0x20,
       0x48000101},
      // The high half only.
      {howto("HI", 2, 16, 16, 0, obx_overflow_none, 0xffff), 0xaaaa0000, 0x12348000 - rig_value + 0x20,
       0xaaaa1234},
      // Moved up by a bit position.
      {howto("POS", 2, 8, 0, 8, obx_overflow_none, 0xff00), 0x11000022, 0x5a - rig_value + 0x20,
       0x11005a22},
      // An in-place addend under src_mask is added.
      {howto("SRC", 2, 16, 0, 0, obx_overflow_none, 0xffff, false, false, 0xffff), 0x00010010,
       0x20 - rig_value + 0x20, 0x00010030},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.h.name);
    rig t;
    t.sym->value = r.symbol_value;
    t.reloc.howto = &r.h;
    obx_putb32(r.before, t.data + 4);
    EXPECT_EQ(t.perform(), obx_reloc_ok);
    // In the SRC row the old low half 0x0010 counts as an addend: 0x10 + 0x20 = 0x30, while the
    // upper half 0x0001 lies outside the mask and stays.
    EXPECT_EQ(be32(t.data + 4), r.after);
  }
}

TEST(RelocPerform, WritesInTheTargetsDataOrder) {
  rig t(OBX_DIR_READ, &fake_little);
  EXPECT_EQ(t.perform(), obx_reloc_ok);
  // The bytes are 34 40 00 00 here, so reading them with be32 would give another number.
  EXPECT_EQ(obx_getl32(t.data + 4), rig_value);
}

TEST(RelocPerform, PcRelativeSubtractsThePlace) {
  rig t;
  t.reloc.howto = &rel24;
  t.reloc.address = 8;
  obx_putb32(0x48000001, t.data + 8);
  EXPECT_EQ(t.perform(), obx_reloc_ok);
  // S + A - (output vma + output offset of the section) - offset.
  obx_vma expected = rig_value - (0x2000 + 0x100) - 8;
  // The numbers are 0x4034 - 0x2100 - 8 = 0x1f2c, so the instruction ends up as 0x48001f2d with
  // opcode and link bit kept.
  EXPECT_EQ(be32(t.data + 8), 0x48000001 | (expected & 0x3fffffc));

  // The same place without pcrel_offset: only the section's output address is subtracted, and the
  // field, which starts out as zero, becomes 0x1f34, eight more than above.
  rig u;
  obx_howto no_offset = rel24;
  no_offset.pcrel_offset = false;
  u.reloc.howto = &no_offset;
  u.reloc.address = 8;
  EXPECT_EQ(u.perform(), obx_reloc_ok);
  EXPECT_EQ(be32(u.data + 8), (rig_value - 0x2100) & 0x3fffffc);
}

TEST(RelocPerform, PlaceOutsideTheSectionIsOutOfRange) {
  struct row {
    obx_direction direction;
    obx_size_type raw_size;
    // A four-byte field in sixteen bytes fits up to place 12. For the place just below the top of
    // the type, adding 4 would wrap round to 2 and look valid, so that row fails if the check
    // simply adds.
    obx_size_type address;
    obx_reloc_result result;
  } const rows[] = {
      {OBX_DIR_READ, 0, 12, obx_reloc_ok},
      {OBX_DIR_READ, 0, 13, obx_reloc_outofrange},  // begins in the last 4 bytes
      {OBX_DIR_READ, 0, 15, obx_reloc_outofrange},
      {OBX_DIR_READ, 0, 16, obx_reloc_outofrange},
      {OBX_DIR_READ, 0, ~obx_size_type{0} - 1, obx_reloc_outofrange},  // no wrap-around
      // Readers measure by raw_size when it is set, writers by size.
      {OBX_DIR_READ, 8, 4, obx_reloc_ok},
      {OBX_DIR_READ, 8, 5, obx_reloc_outofrange},
      {OBX_DIR_WRITE, 8, 12, obx_reloc_ok},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "address " << r.address << " raw " << r.raw_size);
    rig t(r.direction);
    // With raw_size 8 a reader may place four bytes at 4 at the latest, while a writer still goes
    // by size 16 and accepts 12.
    t.sec->raw_size = r.raw_size;
    t.reloc.address = r.address;
    uint8_t before[16];
    // A refused relocation must leave the contents alone, which a result code on its own would not
    // show.
    std::memcpy(before, t.data, sizeof before);
    EXPECT_EQ(t.perform(), r.result);
    if (r.result != obx_reloc_ok) EXPECT_EQ(std::memcmp(before, t.data, sizeof before), 0);
  }

  // A section shorter than the field.
  rig t;
  // Subtracting the field size from the section size would wrap here, 3 - 4 being a huge unsigned
  // number, so the short section needs a case of its own.
  t.sec->size = 3;
  t.reloc.address = 0;
  EXPECT_EQ(t.perform(), obx_reloc_outofrange);
}

TEST(RelocPerform, UndefinedSymbols) {
  rig weak;
  // A weak undefined symbol counts as address 0 and is no error, so only the addend 4 is stored.
  weak.sym->section = obx_und_section_ptr;
  weak.sym->value = 0;
  weak.sym->flags = SYM_WEAK;
  EXPECT_EQ(weak.perform(), obx_reloc_ok);
  EXPECT_EQ(be32(weak.data + 4), 4u);  // the addend alone

  rig strong;
  strong.sym->section = obx_und_section_ptr;
  strong.sym->value = 0;
  // The symbol has the default global flag and not the weak one, so the same bytes come with an
  // error. A caller has to go by the result and cannot tell the two cases apart from the contents.
  EXPECT_EQ(strong.perform(), obx_reloc_undefined);
  EXPECT_EQ(be32(strong.data + 4), 4u);  // written all the same
}

TEST(RelocPerform, CommonSymbolsContributeNoValue) {
  rig t;
  t.sym->section = obx_com_section_ptr;
  t.sym->value = 64;  // the size of a common symbol, not an address
  EXPECT_EQ(t.perform(), obx_reloc_ok);
  // The addend alone: adding the size would have given 68.
  EXPECT_EQ(be32(t.data + 4), 4u);
}

TEST(RelocPerform, OverflowIsReportedAndTheFieldWritten) {
  rig t;
  t.reloc.howto = &addr16;
  t.sym->value = 0x123456;
  EXPECT_EQ(t.perform(), obx_reloc_overflow);
  // The full sum is 0x123456 + 0x4000 + 0x10 + 4 = 0x12746a; it does not fit, and its low half
  // 0x746a is stored nevertheless.
  EXPECT_EQ(obx_getb16(t.data + 4), (0x123456 + rig_value - 0x20) & 0xffff);
}

// Special functions in the style of a high-adjusted howto: adjust the
// addend and let the generic code go on.
obx_reloc_result carry_adjust(obx*, obx_reloc* reloc, obx_symbol* symbol, void*, obx_section*,
                              obx*, char**) {
  // Looks at the symbol's value and the addend only, not at section addresses. Tests that use it
  // therefore give the symbol's section address 0, so that the carry is judged on the number that
  // is really relocated.
  obx_vma value = symbol->value + static_cast<obx_vma>(reloc->addend);
  // Moves bit 15 up to bit 16, which rounds the high half up when the low half will be read as
  // negative. For 0x12348000 it adds 0x10000; the sum 0x12358000 shifted right by 16 gives 0x1235.
  // The change is made in the relocation itself.
  reloc->addend += static_cast<obx_signed_vma>((value & 0x8000) << 1);
  // Hands control back to the generic code, which then works with the adjusted addend.
  return obx_reloc_continue;
}
obx_reloc_result settles_alone(obx*, obx_reloc*, obx_symbol*, void* data, obx_section*, obx*,
                               char**) {
  // Marks the first byte of whatever data it was given, so the test sees both that it ran and
  // which pointer it got. Returning ok ends the work there.
  static_cast<uint8_t*>(data)[0] = 0xee;
  return obx_reloc_ok;
}
// A writable array because the message travels through a char pointer. The callers compare the
// pointer itself, so there has to be exactly one such text.
char dangerous_text[] = "generic linker can't handle TEST";
obx_reloc_result refuses(obx*, obx_reloc*, obx_symbol*, void*, obx_section*, obx*,
                         char** message) {
  // The message slot is optional; the rig passes null unless a test asks for the text.
  if (message != nullptr) *message = dangerous_text;
  return obx_reloc_dangerous;
}

// A two-byte field that takes bits 16 to 31 of the sum, after carry_adjust has corrected the
// addend.
constexpr obx_howto ha16 =
    howto("HA16", 1, 16, 16, 0, obx_overflow_none, 0xffff, false, false, 0, false, carry_adjust);

TEST(RelocPerform, SpecialFunctions) {
  rig t;
  // The shared howtos are constants, so a test that needs another special function changes a copy,
  // which has to live until the relocation has been performed.
  obx_howto own = addr32;
  own.special_function = settles_alone;
  t.reloc.howto = &own;
  EXPECT_EQ(t.perform(), obx_reloc_ok);
  EXPECT_EQ(t.data[0], 0xee);
  EXPECT_EQ(be32(t.data + 4), 0u);  // the generic code did not run

  rig d;
  obx_howto refusing = addr32;
  refusing.special_function = refuses;
  d.reloc.howto = &refusing;
  char* message = nullptr;
  EXPECT_EQ(d.perform(nullptr, &message), obx_reloc_dangerous);
  EXPECT_EQ(message, dangerous_text);

  rig h;
  // Without a section address S + A is just the symbol's value, the same number that carry_adjust
  // looks at.
  h.text_sec->vma = 0;
  h.text_sec->output_offset = 0;
  h.sym->value = 0x12348000;
  h.reloc = {&h.sym, 2, 0, &ha16};
  EXPECT_EQ(h.perform(), obx_reloc_ok);
  // A plain high half would be 0x1234; the set bit 15 of 0x12348000 carries it up by one.
  EXPECT_EQ(obx_getb16(h.data + 2), 0x1235u);
}

TEST(RelocPerform, ReaderLeavesTheRelocationAsItFoundIt) {
  rig t;
  t.text_sec->vma = 0;
  t.text_sec->output_offset = 0;
  t.sym->value = 0x12348000;
  obx_reloc ha = {&t.sym, 2, 0x10, &ha16};
  obx_reloc plain = {&t.sym, 8, 0x24, &addr32};
  // Two passes over the same relocations show whether an adjusted addend leaks. If the 0x10000 of
  // the first pass stayed, the second would start from 0x12358010, carry again and store 0x1236.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // Cleared for each pass, so the second cannot pass on bytes left by the first.
    std::memset(t.data, 0, sizeof t.data);
    EXPECT_EQ(obx_perform_relocation(t.aobx.get(), &ha, t.data, t.sec, nullptr, nullptr),
              obx_reloc_ok);
    EXPECT_EQ(obx_perform_relocation(t.aobx.get(), &plain, t.data, t.sec, nullptr, nullptr),
              obx_reloc_ok);
    EXPECT_EQ(obx_getb16(t.data + 2), 0x1235u);
    EXPECT_EQ(be32(t.data + 8), 0x12348024u);
    EXPECT_EQ(ha.addend, 0x10);
    EXPECT_EQ(plain.addend, 0x24);
    EXPECT_EQ(ha.address, 2u);
  }
}

TEST(RelocPerform, RelocatableOutput) {
  // Only its presence matters to the rigs below: a non-null output object selects relocatable
  // output.
  obx_ptr out = make_obx(OBX_DIR_WRITE);

  // Against the absolute section only the place moves.
  rig a;
  obx_symbol* abs_sym = make_symbol(a.aobx.get(), "abs", obx_abs_section_ptr, 0x55);
  a.reloc.sym_ptr = &abs_sym;
  EXPECT_EQ(a.perform(out.get()), obx_reloc_ok);
  // The place is now counted from the start of the output section, where this input begins at
  // 0x100.
  EXPECT_EQ(a.reloc.address, 4u + 0x100);
  EXPECT_EQ(a.reloc.addend, 4);

  // RELA style: the value becomes the addend (without the output vma), the
  // contents stay untouched.
  rig r;
  EXPECT_EQ(r.perform(out.get()), obx_reloc_ok);
  EXPECT_EQ(r.reloc.address, 4u + 0x100);
  // The sum is 0x34. The output vma 0x4000 stays out of it, because the relocation goes on into
  // the output and the address is added when that is linked.
  EXPECT_EQ(r.reloc.addend, 0x10 + 0x20 + 4);
  EXPECT_EQ(be32(r.data + 4), 0u);

  // A non-weak undefined symbol is no error when the output stays relocatable.
  rig u;
  u.sym->section = obx_und_section_ptr;
  EXPECT_EQ(u.perform(out.get()), obx_reloc_ok);

  // REL style: also stored in the contents, at the place before it moved.
  rig p;
  p.reloc.howto = &abs32_rel;
  // An addend already in the field, which the source mask of this howto brings into the sum.
  obx_putb32(0x100, p.data + 4);
  EXPECT_EQ(p.perform(out.get()), obx_reloc_ok);
  EXPECT_EQ(p.reloc.address, 4u + 0x100);
  EXPECT_EQ(p.reloc.addend, static_cast<obx_signed_vma>(rig_value));
  // The stored word is 0x100 + 0x4034 = 0x4134. It has to be written before the place moves, since
  // 0x104 would lie far outside these sixteen bytes. Unlike RELA, the value here includes the
  // output vma.
  EXPECT_EQ(be32(p.data + 4), 0x100 + rig_value);
}

// ---------------------------------------------------------------------------
// The assembler's road.

TEST(RelocInstall, AbsoluteSymbolsOnlyMoveThePlace) {
  rig t(OBX_DIR_WRITE);
  obx_symbol* abs_sym = make_symbol(t.aobx.get(), "abs", obx_abs_section_ptr, 0x55);
  t.reloc.sym_ptr = &abs_sym;
  // The 0 is the section offset of the first byte of the block passed in; here the block is the
  // whole section.
  EXPECT_EQ(obx_install_relocation(t.aobx.get(), &t.reloc, t.data, 0, t.sec, nullptr),
            obx_reloc_ok);
  // The place is moved by the section's output offset, and neither the addend nor the contents
  // take part.
  EXPECT_EQ(t.reloc.address, 0x104u);
  EXPECT_EQ(t.reloc.addend, 4);
}

TEST(RelocInstall, RelaStyleKeepsTheValueInTheAddend) {
  rig t(OBX_DIR_WRITE);
  EXPECT_EQ(obx_install_relocation(t.aobx.get(), &t.reloc, t.data, 0, t.sec, nullptr),
            obx_reloc_ok);
  EXPECT_EQ(t.reloc.address, 0x104u);
  EXPECT_EQ(t.reloc.addend, 0x10 + 0x20 + 4);  // no output vma
  EXPECT_EQ(be32(t.data + 4), 0u);

  // pc-relative: the section's output place is subtracted, the offset is not.
  rig p(OBX_DIR_WRITE);
  p.reloc.howto = &rel24;
  EXPECT_EQ(obx_install_relocation(p.aobx.get(), &p.reloc, p.data, 0, p.sec, nullptr),
            obx_reloc_ok);
  // This gives -0x20cc. The howto has pcrel_offset set, but the place 4 is not subtracted while
  // the value travels in the addend.
  EXPECT_EQ(p.reloc.addend, static_cast<obx_signed_vma>(0x34 - 0x2100));

  // Even overflowing values are no business of the assembler here.
  rig o(OBX_DIR_WRITE);
  // A value far too wide for 16 bits, yet the result is ok: nothing is stored in the field, so no
  // overflow rule is applied.
  o.reloc.howto = &addr16;
  o.sym->value = 0x123456;
  EXPECT_EQ(obx_install_relocation(o.aobx.get(), &o.reloc, o.data, 0, o.sec, nullptr),
            obx_reloc_ok);
}

TEST(RelocInstall, RelStyleWritesIntoTheBlock) {
  // The block holds section bytes 8 to 15.
  rig t(OBX_DIR_WRITE);
  t.reloc.howto = &abs32_rel;
  t.reloc.address = 10;
  // The place stays relative to the section, so place 10 lies at offset 10 - 8 = 2 of this block.
  // Passing a start that does not match the block would shift each write.
  uint8_t* block = t.data + 8;
  obx_putb32(0x1000, t.data + 10);
  EXPECT_EQ(obx_install_relocation(t.aobx.get(), &t.reloc, block, 8, t.sec, nullptr),
            obx_reloc_ok);
  // The old 0x1000 in the field is added to 0x4034 and gives 0x5034.
  EXPECT_EQ(be32(t.data + 10), 0x1000 + rig_value);
  EXPECT_EQ(t.reloc.address, 10u + 0x100);
  EXPECT_EQ(t.reloc.addend, static_cast<obx_signed_vma>(rig_value));

  // pc-relative with pcrel_offset subtracts the offset for REL style.
  rig p(OBX_DIR_WRITE);
  p.reloc.howto = &rel32_rel;
  p.reloc.address = 8;
  EXPECT_EQ(obx_install_relocation(p.aobx.get(), &p.reloc, p.data, 0, p.sec, nullptr),
            obx_reloc_ok);
  // Here the place is subtracted too: 0x4034 - 0x2100 - 8 = 0x1f2c, to be compared with the RELA
  // case, which leaves it out.
  EXPECT_EQ(be32(p.data + 8), static_cast<uint32_t>(rig_value - 0x2100 - 8));

  // Overflow is tested here.
  rig o(OBX_DIR_WRITE);
  // Width, bit size and both masks have to shrink together. The size code decides the bytes
  // written, the bit size the overflow check, and the masks which bits are read and replaced.
  obx_howto narrow = abs32_rel;
  narrow.size_code = 1;
  narrow.bit_size = 16;
  narrow.dst_mask = narrow.src_mask = 0xffff;
  o.reloc.howto = &narrow;
  o.sym->value = 0x123456;
  EXPECT_EQ(obx_install_relocation(o.aobx.get(), &o.reloc, o.data, 0, o.sec, nullptr),
            obx_reloc_overflow);
  // As on the reader's road, the cut value 0x746a is stored although overflow is reported.
  EXPECT_EQ(obx_getb16(o.data + 4), (0x123456 + rig_value - 0x20) & 0xffff);
}

TEST(RelocInstall, RefusedPlacesAndSizes) {
  // Outside the section.
  rig t(OBX_DIR_WRITE);
  t.reloc.howto = &abs32_rel;
  // Four bytes from 13 would end at 17, one past the section.
  t.reloc.address = 13;
  EXPECT_EQ(obx_install_relocation(t.aobx.get(), &t.reloc, t.data, 0, t.sec, nullptr),
            obx_reloc_outofrange);

  // Before the caller's block.
  rig b(OBX_DIR_WRITE);
  b.reloc.howto = &abs32_rel;
  // Place 2 is inside the section but six bytes before the block, which starts at 8. Without its
  // own test the write would land in front of the caller's buffer.
  b.reloc.address = 2;
  EXPECT_EQ(obx_install_relocation(b.aobx.get(), &b.reloc, b.data + 8, 8, b.sec, nullptr),
            obx_reloc_outofrange);

  // Negated two-byte fields are not written on this road.
  rig n(OBX_DIR_WRITE);
  obx_howto neg = abs32_rel;
  // The reader's road accepts this size code, so the two roads differ here; the place itself is
  // valid and only the width is refused.
  neg.size_code = -1;
  n.reloc.howto = &neg;
  EXPECT_EQ(obx_install_relocation(n.aobx.get(), &n.reloc, n.data, 0, n.sec, nullptr),
            obx_reloc_other);
  EXPECT_EQ(be32(n.data + 4), 0u);
}

// What the last special function call was given. The function is a plain pointer without a
// context, so the record has to be global, and a test clears it before use.
struct special_call {
  void* data = nullptr;
  obx* output = nullptr;
};
special_call last_special;
obx_reloc_result records_call(obx*, obx_reloc*, obx_symbol*, void* data, obx_section*,
                              obx* output, char**) {
  last_special = {data, output};
  return obx_reloc_ok;
}

TEST(RelocInstall, SpecialFunctionSeesTheSectionStart) {
  rig t(OBX_DIR_WRITE);
  obx_howto h = addr32;
  h.special_function = records_call;
  t.reloc.howto = &h;
  last_special = {};
  // The block begins at section byte 8, so the pointer passed on is t.data + 8 - 8. A special
  // function can then index with the relocation's place, as it does on the reader's road.
  EXPECT_EQ(obx_install_relocation(t.aobx.get(), &t.reloc, t.data + 8, 8, t.sec, nullptr),
            obx_reloc_ok);
  EXPECT_EQ(last_special.data, static_cast<void*>(t.data));
  // The object itself is passed as the output, not null, so a special function takes the call for
  // relocatable output.
  EXPECT_EQ(last_special.output, t.aobx.get());
  EXPECT_EQ(t.reloc.address, 4u);  // settled by the special function alone
}

// ---------------------------------------------------------------------------
// The link road.

TEST(RelocFinalLink, RelocatesOnePlace) {
  rig t;
  // The last two arguments are the value and the addend, already resolved by the linker, so
  // neither a symbol nor a relocation record is needed.
  EXPECT_EQ(_obx_final_link_relocate(&addr32, t.aobx.get(), t.sec, t.data, 4, 0x1000, 0x20),
            obx_reloc_ok);
  EXPECT_EQ(be32(t.data + 4), 0x1020u);

  EXPECT_EQ(_obx_final_link_relocate(&rel24, t.aobx.get(), t.sec, t.data, 8, 0x3000, 0),
            obx_reloc_ok);
  // The field becomes 0x3000 - 0x2100 - 8 = 0xef8, with the section's output address and the place
  // both subtracted.
  EXPECT_EQ(be32(t.data + 8), (0x3000 - 0x2100 - 8) & 0x3fffffc);

  EXPECT_EQ(_obx_final_link_relocate(&addr32, t.aobx.get(), t.sec, t.data, 13, 0x1000, 0),
            obx_reloc_outofrange);
  // 0x12345 has a stray bit above 16, neither all clear nor all set, so the bit-field rule refuses
  // it.
  EXPECT_EQ(_obx_final_link_relocate(&addr16, t.aobx.get(), t.sec, t.data, 0, 0x12345, 0),
            obx_reloc_overflow);
}

TEST(RelocContents, OverflowWithTheFieldsOwnAddend) {
  struct row {
    obx_howto h;
    // The old field is an addend only in the rows with a source mask. There the sum is what must
    // fit: signed 0xffff is -1, and adding 1 gives 0 without overflow, while 0x7fff plus 1 leaves
    // the range.
    uint16_t before;
    obx_vma value;
    obx_reloc_result result;
    // The field is expected to be written in each row, overflow or not, with the sum cut to 16
    // bits.
    uint16_t after;
  } const rows[] = {
      // Signed: 0x7fff in place plus 1 leaves the signed range.
      {howto("S", 1, 16, 0, 0, obx_overflow_signed, 0xffff, false, false, 0xffff), 0x7fff, 1,
       obx_reloc_overflow, 0x8000},
      {howto("S", 1, 16, 0, 0, obx_overflow_signed, 0xffff, false, false, 0xffff), 0xffff, 1,
       obx_reloc_ok, 0x0000},
      {howto("S", 1, 16, 0, 0, obx_overflow_signed, 0xffff, false, false, 0xffff), 0x8000,
       ~obx_vma{0}, obx_reloc_overflow, 0x7fff},
      // Unsigned: the sum must fit as well.
      {howto("U", 1, 16, 0, 0, obx_overflow_unsigned, 0xffff, false, false, 0xffff), 0xfff0, 0xf,
       obx_reloc_ok, 0xffff},
      {howto("U", 1, 16, 0, 0, obx_overflow_unsigned, 0xffff, false, false, 0xffff), 0xfff0, 0x10,
       obx_reloc_overflow, 0x0000},
      // Bit-field: a value out of the field overflows, a wrapped negative does not.
      {howto("F", 1, 16, 0, 0, obx_overflow_bitfield, 0xffff), 0, 0x10000, obx_reloc_overflow, 0},
      {howto("F", 1, 16, 0, 0, obx_overflow_bitfield, 0xffff), 0, 0xffff8000, obx_reloc_ok, 0x8000},
      // No rule: masked, never reported.
      {howto("N", 1, 16, 0, 0, obx_overflow_none, 0xffff), 0, 0x123456, obx_reloc_ok, 0x3456},
      // A negative size code negates first.
      {howto("NEG", -1, 16, 0, 0, obx_overflow_none, 0xffff), 0, 2, obx_reloc_ok, 0xfffe},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.h.name << " 0x" << std::hex << r.before << " + 0x"
                                    << r.value);
    rig t;
    obx_putb16(r.before, t.data);
    EXPECT_EQ(_obx_relocate_contents(&r.h, t.aobx.get(), r.value, t.data), r.result);
    EXPECT_EQ(obx_getb16(t.data), r.after);
  }
  rig t;
  // Size code 3 ends the process here, whereas obx_perform_relocation answers ok and writes
  // nothing. A linker has to sort out such howtos before this call.
  obx_howto none = howto("NONE", 3, 0, 0, 0, obx_overflow_none, 0);
  EXPECT_EXIT(_obx_relocate_contents(&none, t.aobx.get(), 0, t.data), testing::ExitedWithCode(1),
              "obx/reloc line 1400 in _obx_relocate_contents");
  obx_howto bad_rule = addr32;
  // An unknown rule is fatal on this road too, as it is in obx_check_overflow.
  bad_rule.overflow_rule = static_cast<obx_overflow_rule>(9);
  EXPECT_EXIT(_obx_relocate_contents(&bad_rule, t.aobx.get(), 0, t.data),
              testing::ExitedWithCode(1), "obx/reloc line 1510 in _obx_relocate_contents");
}

TEST(RelocContents, ClearKeepsRangeListsOpen) {
  struct row {
    const char* section;
    // Only the bits under the mask are cleared: 0x4bfffffd with mask 0x03fffffc leaves 0x48000001.
    uint64_t dst_mask;
    uint32_t before;
    // In a DWARF range list a pair of zeros ends the list, so a cleared entry there becomes 1 and
    // later entries stay reachable. With mask 0xfffffffe bit 0 is not part of the field, so the 1
    // cannot be stored and the word stays 0.
    uint32_t after;
  } const rows[] = {
      {".debug_info", 0xffffffff, 0x4bfffffd, 0},
      {".debug_ranges", 0xffffffff, 0x4bfffffc, 1},
      {".debug_ranges", 0xfffffffe, 0x4bfffffc, 0},
      {".text", 0x03fffffc, 0x4bfffffd, 0x48000001},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.section << " " << std::hex << r.dst_mask);
    obx_ptr aobx = make_obx();
    uint8_t buf[4];
    obx_putb32(r.before, buf);
    obx_section* sec = make_section(aobx.get(), r.section, buf, 4);
    obx_howto h = howto("X", 2, 32, 0, 0, obx_overflow_none, r.dst_mask);
    _obx_clear_contents(&h, aobx.get(), sec, buf);
    EXPECT_EQ(be32(buf), r.after);
  }
  obx_ptr aobx = make_obx();
  uint8_t buf[4] = {};
  obx_section* sec = make_section(aobx.get(), ".debug_info", buf, 4);
  obx_howto none = howto("NONE", 3, 0, 0, 0, obx_overflow_none, 0);
  // As with relocating contents, a howto without a field is fatal here.
  EXPECT_EXIT(_obx_clear_contents(&none, aobx.get(), sec, buf), testing::ExitedWithCode(1),
              "obx/reloc line 1568 in _obx_clear_contents");
}

// ---------------------------------------------------------------------------
// Codes, names and lookups.

TEST(RelocCodeNames, NamedCodesKeepTheirNumbers) {
  struct row {
    // The numbers are written out rather than taken from the enumerators. An entry inserted or
    // dropped in the middle shifts those behind it and shows up here.
    uint32_t code;
    const char* name;
  } const rows[] = {
      {1, "OBX_RELOC_64"}, {2, "OBX_RELOC_32"}, {3, "OBX_RELOC_26"}, {4, "OBX_RELOC_24"},
      {5, "OBX_RELOC_16"}, {6, "OBX_RELOC_14"}, {7, "OBX_RELOC_8"},
      {9, "OBX_RELOC_32_PCREL"}, {11, "OBX_RELOC_16_PCREL"}, {19, "OBX_RELOC_16_GOTOFF"},
      {20, "OBX_RELOC_LO16_GOTOFF"}, {21, "OBX_RELOC_HI16_GOTOFF"},
      {22, "OBX_RELOC_HI16_S_GOTOFF"}, {25, "OBX_RELOC_32_PLT_PCREL"},
      {26, "OBX_RELOC_24_PLT_PCREL"}, {30, "OBX_RELOC_32_PLTOFF"}, {32, "OBX_RELOC_LO16_PLTOFF"},
      {33, "OBX_RELOC_HI16_PLTOFF"}, {34, "OBX_RELOC_HI16_S_PLTOFF"},
      {55, "OBX_RELOC_16_BASEREL"}, {56, "OBX_RELOC_LO16_BASEREL"},
      {57, "OBX_RELOC_HI16_BASEREL"}, {58, "OBX_RELOC_HI16_S_BASEREL"}, {67, "OBX_RELOC_GPREL16"},
      {70, "OBX_RELOC_NONE"}, {195, "OBX_RELOC_HI16"}, {196, "OBX_RELOC_HI16_S"},
      {197, "OBX_RELOC_LO16"}, {198, "OBX_RELOC_HI16_PCREL"}, {199, "OBX_RELOC_HI16_S_PCREL"},
      {200, "OBX_RELOC_LO16_PCREL"}, {411, "OBX_RELOC_PPC_B26"}, {412, "OBX_RELOC_PPC_BA26"},
      {413, "OBX_RELOC_PPC_TOC16"}, {414, "OBX_RELOC_PPC_B16"}, {415, "OBX_RELOC_PPC_B16_BRTAKEN"},
      {416, "OBX_RELOC_PPC_B16_BRNTAKEN"}, {417, "OBX_RELOC_PPC_BA16"},
      {418, "OBX_RELOC_PPC_BA16_BRTAKEN"}, {419, "OBX_RELOC_PPC_BA16_BRNTAKEN"},
      {420, "OBX_RELOC_PPC_COPY"}, {421, "OBX_RELOC_PPC_GLOB_DAT"},
      {424, "OBX_RELOC_PPC_LOCAL24PC"}, {425, "OBX_RELOC_PPC_EMB_NADDR32"},
      {426, "OBX_RELOC_PPC_EMB_NADDR16"}, {427, "OBX_RELOC_PPC_EMB_NADDR16_LO"},
      {428, "OBX_RELOC_PPC_EMB_NADDR16_HI"}, {429, "OBX_RELOC_PPC_EMB_NADDR16_HA"},
      {430, "OBX_RELOC_PPC_EMB_SDAI16"}, {431, "OBX_RELOC_PPC_EMB_SDA2I16"},
      {432, "OBX_RELOC_PPC_EMB_SDA2REL"}, {433, "OBX_RELOC_PPC_EMB_SDA21"},
      {434, "OBX_RELOC_PPC_EMB_MRKREF"}, {435, "OBX_RELOC_PPC_EMB_RELSEC16"},
      {436, "OBX_RELOC_PPC_EMB_RELST_LO"}, {437, "OBX_RELOC_PPC_EMB_RELST_HI"},
      {438, "OBX_RELOC_PPC_EMB_RELST_HA"}, {439, "OBX_RELOC_PPC_EMB_BIT_FLD"},
      {440, "OBX_RELOC_PPC_EMB_RELSDA"}, {441, "OBX_RELOC_PPC_MORPHOS_DREL"},
      {442, "OBX_RELOC_PPC_MORPHOS_DREL_LO"}, {443, "OBX_RELOC_PPC_MORPHOS_DREL_HI"},
      {444, "OBX_RELOC_PPC_MORPHOS_DREL_HA"}, {445, "OBX_RELOC_PPC_VLE_REL8"},
      {446, "OBX_RELOC_PPC_VLE_REL15"}, {447, "OBX_RELOC_PPC_VLE_REL24"},
      {448, "OBX_RELOC_PPC_VLE_LO16A"}, {449, "OBX_RELOC_PPC_VLE_LO16D"},
      {450, "OBX_RELOC_PPC_VLE_HI16A"}, {451, "OBX_RELOC_PPC_VLE_HI16D"},
      {452, "OBX_RELOC_PPC_VLE_HA16A"}, {453, "OBX_RELOC_PPC_VLE_HA16D"},
      {454, "OBX_RELOC_PPC_VLE_SDA21"}, {455, "OBX_RELOC_PPC_VLE_SDA21_LO"},
      {456, "OBX_RELOC_PPC_VLE_SDAREL_LO16A"}, {457, "OBX_RELOC_PPC_VLE_SDAREL_LO16D"},
      {458, "OBX_RELOC_PPC_VLE_SDAREL_HI16A"}, {459, "OBX_RELOC_PPC_VLE_SDAREL_HI16D"},
      {460, "OBX_RELOC_PPC_VLE_SDAREL_HA16A"}, {461, "OBX_RELOC_PPC_VLE_SDAREL_HA16D"},
      {462, "OBX_RELOC_PPC64_HIGHER"}, {473, "OBX_RELOC_PPC64_PLTGOT16_HA"},
      {474, "OBX_RELOC_PPC64_ADDR16_DS"}, {475, "OBX_RELOC_PPC64_ADDR16_LO_DS"},
      {476, "OBX_RELOC_PPC64_GOT16_DS"}, {477, "OBX_RELOC_PPC64_GOT16_LO_DS"},
      {478, "OBX_RELOC_PPC64_PLT16_LO_DS"}, {479, "OBX_RELOC_PPC64_SECTOFF_DS"},
      {480, "OBX_RELOC_PPC64_SECTOFF_LO_DS"}, {481, "OBX_RELOC_PPC64_TOC16_DS"},
      {485, "OBX_RELOC_PPC_TLS"}, {486, "OBX_RELOC_PPC_TLSGD"}, {487, "OBX_RELOC_PPC_TLSLD"},
      {488, "OBX_RELOC_PPC_DTPMOD"}, {489, "OBX_RELOC_PPC_TPREL16"},
      {490, "OBX_RELOC_PPC_TPREL16_LO"}, {491, "OBX_RELOC_PPC_TPREL16_HI"},
      {492, "OBX_RELOC_PPC_TPREL16_HA"}, {493, "OBX_RELOC_PPC_TPREL"},
      {494, "OBX_RELOC_PPC_DTPREL16"}, {495, "OBX_RELOC_PPC_DTPREL16_LO"},
      {496, "OBX_RELOC_PPC_DTPREL16_HI"}, {497, "OBX_RELOC_PPC_DTPREL16_HA"},
      {498, "OBX_RELOC_PPC_DTPREL"}, {499, "OBX_RELOC_PPC_GOT_TLSGD16"},
      {500, "OBX_RELOC_PPC_GOT_TLSGD16_LO"}, {501, "OBX_RELOC_PPC_GOT_TLSGD16_HI"},
      {502, "OBX_RELOC_PPC_GOT_TLSGD16_HA"}, {503, "OBX_RELOC_PPC_GOT_TLSLD16"},
      {504, "OBX_RELOC_PPC_GOT_TLSLD16_LO"}, {505, "OBX_RELOC_PPC_GOT_TLSLD16_HI"},
      {506, "OBX_RELOC_PPC_GOT_TLSLD16_HA"}, {507, "OBX_RELOC_PPC_GOT_TPREL16"},
      {508, "OBX_RELOC_PPC_GOT_TPREL16_LO"}, {509, "OBX_RELOC_PPC_GOT_TPREL16_HI"},
      {510, "OBX_RELOC_PPC_GOT_TPREL16_HA"}, {511, "OBX_RELOC_PPC_GOT_DTPREL16"},
      {512, "OBX_RELOC_PPC_GOT_DTPREL16_LO"}, {513, "OBX_RELOC_PPC_GOT_DTPREL16_HI"},
      {514, "OBX_RELOC_PPC_GOT_DTPREL16_HA"}, {515, "OBX_RELOC_PPC64_TPREL16_DS"},
      {516, "OBX_RELOC_PPC64_TPREL16_LO_DS"}, {521, "OBX_RELOC_PPC64_DTPREL16_DS"},
      {522, "OBX_RELOC_PPC64_DTPREL16_LO_DS"}, {526, "OBX_RELOC_PPC64_DTPREL16_HIGHESTA"},
      {527, "OBX_RELOC_PPC_AMIGAOS_BREL"}, {528, "OBX_RELOC_PPC_AMIGAOS_BREL_LO"},
      {529, "OBX_RELOC_PPC_AMIGAOS_BREL_HI"}, {530, "OBX_RELOC_PPC_AMIGAOS_BREL_HA"},
      {532, "OBX_RELOC_CTOR"}, {1129, "OBX_RELOC_VTABLE_INHERIT"},
      {1130, "OBX_RELOC_VTABLE_ENTRY"},
  };
  for (const row& r : rows) {
    const char* name = obx_get_reloc_code_name(static_cast<obx_reloc_code_real>(r.code));
    // Stops at a null name, which the string comparison below is not meant to receive.
    ASSERT_NE(name, nullptr) << r.code;
    EXPECT_STREQ(name, r.name) << r.code;
  }
  // Ties the enumerators to the same numbers as the name table at compile time, so the two cannot
  // drift apart unnoticed.
  static_assert(OBX_RELOC_32 == 2 && OBX_RELOC_PPC_AMIGAOS_BREL_HA == 530 &&
                OBX_RELOC_CTOR == 532 && OBX_RELOC_VTABLE_ENTRY == 1130 &&
                OBX_RELOC_UNUSED == 1755);
}

TEST(RelocCodeNames, EndsAndGaps) {
  EXPECT_STREQ(obx_get_reloc_code_name(static_cast<obx_reloc_code_real>(0)),
               "@@uninitialized@@");
  // The end marker 1755 still has a name; the next number is the first without one.
  EXPECT_STREQ(obx_get_reloc_code_name(OBX_RELOC_UNUSED), "@@overflow: OBX_RELOC_UNUSED@@");
  EXPECT_EQ(obx_get_reloc_code_name(static_cast<obx_reloc_code_real>(1756)), nullptr);
  // The largest number checks that the bound holds for huge values too and not only for the one
  // just past the end.
  EXPECT_EQ(obx_get_reloc_code_name(static_cast<obx_reloc_code_real>(~0u)), nullptr);

  // Unused numbers keep their place: every code has a name of its own.
  std::set<std::string> names;
  for (uint32_t code = 0; code < obx_reloc_code_count; ++code) {
    const char* name = obx_reloc_code_real_names[code];
    ASSERT_NE(name, nullptr) << code;
    // The set refuses a name it already holds, so a line copied without being changed is reported
    // with its text.
    EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
  }
  // Placeholders carry their own index, so a gap that has moved shows in its name.
  EXPECT_STREQ(obx_reloc_code_real_names[531], "OBX_RELOC_UNASSIGNED_531");
  EXPECT_STREQ(obx_reloc_code_real_names[1754], "OBX_RELOC_UNASSIGNED_1754");
}

// Knows a single code. A null answer for the others shows whether the caller passes a failed
// lookup on.
const obx_howto* fake_type_lookup(obx* aobx, obx_reloc_code_real code) {
  fake.looked_up_code = code;
  fake.looked_up_in = aobx;
  return code == OBX_RELOC_32 ? &addr32 : nullptr;
}

const obx_howto* fake_name_lookup(obx* aobx, const char* name) {
  fake.looked_up_name = name;
  fake.looked_up_in = aobx;
  return std::strcmp(name, "ADDR16") == 0 ? &addr16 : nullptr;
}

TEST(RelocLookup, GoesThroughTheTarget) {
  obx_ptr aobx = make_obx();
  EXPECT_EQ(obx_reloc_type_lookup(aobx.get(), OBX_RELOC_32), &addr32);
  EXPECT_EQ(fake.looked_up_code, OBX_RELOC_32);
  EXPECT_EQ(fake.looked_up_in, aobx.get());
  EXPECT_EQ(obx_reloc_type_lookup(aobx.get(), OBX_RELOC_PPC_AMIGAOS_BREL_HA), nullptr);
  // The recorded code proves that the null came from the target's hook and not from a shortcut
  // before it.
  EXPECT_EQ(fake.looked_up_code, OBX_RELOC_PPC_AMIGAOS_BREL_HA);

  EXPECT_EQ(obx_reloc_name_lookup(aobx.get(), "ADDR16"), &addr16);
  EXPECT_EQ(fake.looked_up_name, "ADDR16");
  EXPECT_EQ(obx_reloc_name_lookup(aobx.get(), "R_PPC_NOTHING"), nullptr);
}

// A global, since the assert handler is a plain function. Lines are kept in the order in which the
// assertions were raised.
std::vector<int> asserted_lines;
void record_assert(const char*, const char*, const char* file, int line) {
  // A difference in the file name does not stop the test, so the line is recorded in either case.
  EXPECT_STREQ(file, "/amiga/Morlane/tarvik/repo/obx/reloc");
  asserted_lines.push_back(line);
}

TEST(RelocLookup, DefaultLookupKnowsOnlyConstructors) {
  obx_assert_handler_type old = obx_set_assert_handler(record_assert);
  obx_ptr aobx = make_obx();
  // A copy, so that the address width can change from row to row without touching the shared
  // default. The object keeps a pointer to it and sees each change at once.
  obx_arch_info arch = obx_default_arch_struct;
  aobx->arch_info = &arch;

  struct row {
    int32_t address_bits;
    obx_reloc_code_real code;
    const obx_howto* result;
    // A failed assertion reports and goes on, so one lookup can raise several. With 64 bits the
    // 32-bit howto is still returned after one report; with 16 bits three are raised and the
    // answer is null.
    std::vector<int> asserts;
  } const rows[] = {
      {32, OBX_RELOC_CTOR, &obx_howto_32, {}},
      {64, OBX_RELOC_CTOR, &obx_howto_32, {6623}},
      {16, OBX_RELOC_CTOR, nullptr, {6628, 6631, 6635}},
      {8, OBX_RELOC_CTOR, nullptr, {6631, 6635}},
      {32, OBX_RELOC_32, nullptr, {6635}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.address_bits << " bits, code " << r.code);
    arch.address_bits = r.address_bits;
    // Cleared for each row, because the comparison below covers the whole list and its order.
    asserted_lines.clear();
    EXPECT_EQ(obx_default_reloc_type_lookup(aobx.get(), r.code), r.result);
    EXPECT_EQ(asserted_lines, r.asserts);
  }
  // The loop uses only expectations that do not end the test, so the old handler is put back even
  // after a failed row.
  obx_set_assert_handler(old);

  EXPECT_STREQ(obx_howto_32.name, "VRT32");
  EXPECT_EQ(obx_get_reloc_size(&obx_howto_32), 4u);
  EXPECT_EQ(obx_howto_32.dst_mask, 0xffffffffu);
  EXPECT_TRUE(obx_howto_32.pcrel_offset);
  EXPECT_STREQ(none_howto.name, "unused");
  EXPECT_EQ(none_howto.dst_mask, 0u);
}

// ---------------------------------------------------------------------------
// Link slots of formats without a linker, and the generic relocated reader.

struct callback_log {
  // Names of the callbacks in the order of the calls, which also makes the order of the
  // relocations visible.
  std::vector<std::string> calls;
  std::string last_name;
  std::string last_howto;
  obx_vma last_address = 0;
  obx_vma last_addend = 0;
  bool last_fatal = false;
  std::string last_message;
  obx* einfo_output = nullptr;
  obx_section* einfo_section = nullptr;
  obx_reloc* einfo_reloc = nullptr;
  // What the undefined, overflow and dangerous callbacks return. False asks the reader to give up.
  bool answer = true;
};
// Shared by the callbacks, which have no context of their own. reader_rig resets it, so a test
// must set answer after building the rig.
callback_log cb_log;

void log_einfo(const char* fmt, ...) {
  cb_log.calls.push_back(std::string("einfo:") + fmt);
  // The arguments are read only for the out-of-range message, the one format here known to carry
  // an output object, a section and a relocation in this order. Reading them for another format
  // would be undefined.
  if (std::strstr(fmt, "%R") != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    cb_log.einfo_output = va_arg(ap, obx*);
    cb_log.einfo_section = va_arg(ap, obx_section*);
    cb_log.einfo_reloc = va_arg(ap, obx_reloc*);
    va_end(ap);
  }
}

// The lambdas capture nothing, so they turn into plain function pointers, and all they record goes
// to cb_log. The slots filled with obx_true let the link go on and leave no trace in the log.
constexpr obx_link_callbacks logging_callbacks = {
    .add_archive_element = obx_true,
    .multiple_definition = obx_true,
    .multiple_common = obx_true,
    .add_to_set = obx_true,
    .constructor = obx_true,
    .warning = obx_true,
    .undefined_symbol =
        [](obx_link_info*, const char* name, obx*, obx_section*, obx_vma address, bool fatal) {
          cb_log.calls.push_back("undefined_symbol");
          cb_log.last_name = name;
          cb_log.last_address = address;
          cb_log.last_fatal = fatal;
          return cb_log.answer;
        },
    .reloc_overflow =
        [](obx_link_info*, obx_link_hash_symbol*, const char* name, const char* reloc_name,
           obx_vma addend, obx*, obx_section*, obx_vma address) {
          cb_log.calls.push_back("reloc_overflow");
          cb_log.last_name = name;
          cb_log.last_howto = reloc_name;
          cb_log.last_addend = addend;
          cb_log.last_address = address;
          return cb_log.answer;
        },
    .reloc_dangerous =
        [](obx_link_info*, const char* message, obx*, obx_section*, obx_vma address) {
          cb_log.calls.push_back("reloc_dangerous");
          cb_log.last_message = message;
          cb_log.last_address = address;
          return cb_log.answer;
        },
    .unattached_reloc = obx_true,
    .notice = obx_true,
    .einfo = log_einfo,
};

std::string reported_error;
// Keeps the format as it is, without filling in arguments, so the comparison is with the raw text.
void record_error(const char* fmt, ...) { reported_error = fmt; }

TEST(RelocLinkSlots, RelaxGcFlagsAndMerge) {
  obx_ptr aobx = make_obx();
  uint8_t buf[4] = {};
  obx_section* sec = make_section(aobx.get(), ".text", buf, 4);
  obx_link_info info{};
  info.callbacks = &logging_callbacks;
  cb_log = {};

  // Starts as true, so that false afterwards shows that the function really wrote it.
  bool again = true;
  EXPECT_TRUE(obx_generic_relax_section(aobx.get(), sec, &info, &again));
  EXPECT_FALSE(again);
  EXPECT_TRUE(cb_log.calls.empty());

  info.relocatable = 1;
  again = true;
  // The conflict is only reported through einfo. Since this logging einfo returns, the function
  // goes on and still answers true.
  EXPECT_TRUE(obx_generic_relax_section(aobx.get(), sec, &info, &again));
  EXPECT_FALSE(again);
  ASSERT_EQ(cb_log.calls.size(), 1u);
  EXPECT_EQ(cb_log.calls[0], "einfo:%P%F: --relax and -r may not be used together\n");

  EXPECT_TRUE(obx_generic_gc_sections(aobx.get(), &info));
  EXPECT_TRUE(obx_generic_merge_sections(aobx.get(), &info));
  EXPECT_TRUE(obx_generic_lookup_section_flags(&info, nullptr, sec));

  reported_error.clear();
  obx_error_handler_type old = obx_set_error_handler(record_error);
  // Null flags were accepted above, and any other pointer is refused. The address of again serves
  // only as something that is not null; no flag list lies there.
  EXPECT_FALSE(obx_generic_lookup_section_flags(
      &info, reinterpret_cast<obx_flag_info*>(&again), sec));
  obx_set_error_handler(old);
  EXPECT_EQ(reported_error, "INPUT_SECTION_FLAGS are not supported.\n");
}

// An input object with a 16-byte ".debug_info" section carrying the
// relocations of fake.specs, and a text section with a function symbol.
struct reader_rig {
  obx_ptr aobx;
  uint8_t info_bytes[16] = {};
  uint8_t text_bytes[16] = {};
  obx_section* info_sec = nullptr;
  obx_section* text_sec = nullptr;
  obx_symbol* func = nullptr;
  // Slot 0 is the function, 1 the section symbol, 2 is free for a test's own symbol, and 3 stays
  // null and ends the table. Cached relocations point into these slots, so the rig has to outlive
  // them.
  obx_symbol* table[4] = {};
  obx_link_info link{};
  obx_link_order order{};

  // Resets both the fake state and the callback log. Specs and callback answers belong after the
  // construction of the rig.
  reader_rig() : aobx(make_obx()) {
    info_sec = make_section(aobx.get(), ".debug_info", info_bytes, sizeof info_bytes,
                            SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_RELOC | SEC_DEBUGGING);
    text_sec = make_section(aobx.get(), ".text", text_bytes, sizeof text_bytes,
                            SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_CODE | SEC_ALLOC, 0x100);
    func = make_symbol(aobx.get(), "func", text_sec, 0x10);
    table[0] = func;
    // The section symbol stands for the start of .text, so it resolves to the bare vma 0x100.
    table[1] = text_sec->symbol;
    fake.reloc_section = info_sec;
    link.callbacks = &logging_callbacks;
    link.output_obx = aobx.get();
    // An indirect order takes its contents from an input section, here the whole of .debug_info.
    order.kind = obx_indirect_link_order;
    order.size = info_sec->size;
    order.section = info_sec;
    cb_log = {};
  }
  // Without an output object the input stands in for it, which is enough when the result is only
  // read and not linked.
  uint8_t* read(uint8_t* buf, bool relocatable = false, obx* output = nullptr) {
    return obx_generic_get_relocated_section_contents(output ? output : aobx.get(), &link, &order,
                                                      buf, relocatable, table);
  }
};

TEST(RelocGenericContents, AppliesEveryRelocation) {
  reader_rig t;
  obx_putb32(0x11111111, t.info_bytes + 12);
  // Each spec reads symbol slot, place, addend and howto. The second one goes through the section
  // symbol: 0x100 + 0x30 = 0x130.
  fake.specs = {{0, 0, 4, &addr32}, {1, 8, 0x30, &addr32}};
  uint8_t buf[16];
  EXPECT_EQ(t.read(buf), buf);
  EXPECT_EQ(be32(buf + 0), 0x100u + 0x10 + 4);
  EXPECT_EQ(be32(buf + 8), 0x100u + 0x30);
  EXPECT_EQ(be32(buf + 12), 0x11111111u);  // the section's own bytes
  EXPECT_TRUE(cb_log.calls.empty());
  EXPECT_EQ(be32(t.info_bytes), 0u);  // the section itself is not changed

  // Without a buffer the reader makes one.
  uint8_t* made = t.read(nullptr);
  ASSERT_NE(made, nullptr);
  // The same 0x114 as in the first read although the relocations now come from the cache, so the
  // first read did not change their addends.
  EXPECT_EQ(be32(made + 0), 0x114u);
  // The caller owns a buffer that the reader made and releases it with free.
  std::free(made);
}

TEST(RelocGenericContents, ResultsGoToTheCallbacks) {
  reader_rig t;
  obx_symbol* undef = make_symbol(t.aobx.get(), "missing", obx_und_section_ptr, 0);
  t.table[2] = undef;
  obx_howto refusing = addr32;
  refusing.special_function = refuses;
  // One relocation for each kind of trouble: an undefined symbol, the sum 0x10110 in a 16-bit
  // field, and a special function that refuses. The log starts with answer true, so the reader
  // goes on after each and still returns the buffer.
  fake.specs = {{2, 0, 0, &addr32}, {0, 4, 0x10000, &addr16}, {0, 8, 0, &refusing}};
  uint8_t buf[16];
  EXPECT_EQ(t.read(buf), buf);
  ASSERT_EQ(cb_log.calls,
            (std::vector<std::string>{"undefined_symbol", "reloc_overflow", "reloc_dangerous"}));
  EXPECT_EQ(cb_log.last_message, dangerous_text);
  EXPECT_EQ(cb_log.last_address, 8u);

  // A callback that says no ends the read.
  reader_rig u;
  obx_symbol* undef2 = make_symbol(u.aobx.get(), "missing", obx_und_section_ptr, 0);
  u.table[2] = undef2;
  fake.specs = {{2, 4, 0, &addr32}, {0, 8, 0, &addr32}};
  // Must come after the rig, whose constructor sets the answer back to true.
  cb_log.answer = false;
  // The caller's buffer stays the caller's on failure; null only says that its contents are not to
  // be used.
  EXPECT_EQ(u.read(buf), nullptr);
  EXPECT_EQ(cb_log.calls, std::vector<std::string>{"undefined_symbol"});
  EXPECT_EQ(cb_log.last_name, "missing");
  EXPECT_EQ(cb_log.last_address, 4u);
  EXPECT_TRUE(cb_log.last_fatal);
}

TEST(RelocGenericContents, OutOfRangeFailsWithoutTouchingMemory) {
  reader_rig t;
  // Four bytes from 14 would end at 18, two past the section.
  fake.specs = {{0, 14, 0, &addr32}};
  // Exactly the section's size, so that a write past the place would show.
  auto* made = static_cast<uint8_t*>(std::malloc(16));
  EXPECT_EQ(t.read(made), nullptr);
  // The reader must not have freed a buffer it was given, so it is released here, once.
  std::free(made);
  ASSERT_EQ(cb_log.calls.size(), 1u);
  EXPECT_EQ(cb_log.calls[0],
            "einfo:%X%P: %B(%A): relocation \"%R\" goes out of range\n");
  EXPECT_EQ(cb_log.einfo_output, t.aobx.get());
  EXPECT_EQ(cb_log.einfo_section, t.info_sec);
  // The message gets the very relocation that was canonicalised and not a copy of it.
  EXPECT_EQ(cb_log.einfo_reloc, &fake.cache[0]);

  // A buffer made by the reader itself is freed on failure.
  reader_rig u;
  // Near the top of the type, so that place plus field size wraps round to 1 and would pass a
  // check that simply adds.
  fake.specs = {{0, ~obx_size_type{0} - 2, 0, &addr32}};
  EXPECT_EQ(u.read(nullptr), nullptr);
}

TEST(RelocGenericContents, DiscardedSectionsAreCleared) {
  struct row {
    const char* section;
    uint32_t after;
  } const rows[] = {{".debug_info", 0}, {".debug_ranges", 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.section);
    reader_rig t;
    // The choice between 0 and 1 goes by the section's name, so the same section is tried under
    // both.
    obx_rename_section(t.aobx.get(), t.info_sec, r.section);
    uint8_t gone_bytes[4] = {};
    obx_section* gone = make_section(t.aobx.get(), ".text.gone", gone_bytes, 4);
    // A section whose output is the absolute section, without being that section itself, counts as
    // discarded by the link.
    gone->output_section = obx_abs_section_ptr;
    obx_symbol* dropped = make_symbol(t.aobx.get(), "dropped", gone, 0);
    t.table[2] = dropped;
    // Old contents that are not zero, so clearing the field is visible. Neither they nor the
    // addend 0x44 may survive.
    obx_putb32(0xdeadbeef, t.info_bytes + 4);
    fake.specs = {{2, 4, 0x44, &addr32}};
    uint8_t buf[16];
    EXPECT_EQ(t.read(buf), buf);
    EXPECT_EQ(be32(buf + 4), r.after);
    obx_reloc& rel = fake.cache[0];
    EXPECT_EQ(*rel.sym_ptr, obx_abs_section_ptr->symbol);
    EXPECT_EQ(rel.addend, 0);
    // The relocation is rewritten as one that does nothing: absolute symbol, no addend, and a
    // howto with an empty mask. As the cache hands out the entry itself, the change lasts beyond
    // this read.
    EXPECT_EQ(rel.howto, &none_howto);
  }

  // Merged (2) and symbols-only (4) sections are not discarded.
  reader_rig m;
  uint8_t merged_bytes[4] = {};
  obx_section* merged = make_section(m.aobx.get(), ".rodata.str", merged_bytes, 4);
  merged->output_section = obx_abs_section_ptr;
  // The output section alone looks just like a discarded one; this kind is what keeps the symbol
  // alive.
  merged->info_kind = 2;
  obx_symbol* str = make_symbol(m.aobx.get(), "str", merged, 8);
  m.table[2] = str;
  fake.specs = {{2, 4, 0, &addr32}};
  uint8_t buf[16];
  EXPECT_EQ(m.read(buf), buf);
  // The symbol's own value 8 is stored, with nothing added by the absolute output section.
  EXPECT_EQ(be32(buf + 4), 8u);
  EXPECT_EQ(fake.cache[0].howto, &addr32);

  // A discarded place outside the section is out of range.
  reader_rig o;
  uint8_t gone_bytes[4] = {};
  obx_section* gone = make_section(o.aobx.get(), ".text.gone", gone_bytes, 4);
  gone->output_section = obx_abs_section_ptr;
  obx_symbol* dropped = make_symbol(o.aobx.get(), "dropped", gone, 0);
  o.table[2] = dropped;
  fake.specs = {{2, 13, 0, &addr32}};
  EXPECT_EQ(o.read(buf), nullptr);
  // The untouched howto shows that the range is checked before the relocation is rewritten or
  // anything is cleared.
  EXPECT_EQ(fake.cache[0].howto, &addr32);
}

TEST(RelocGenericContents, RelocatableOutputCollectsTheRelocations) {
  // Made before the rig, because each new object resets the fake state. The other way round, the
  // rig's relocation section would be lost.
  obx_ptr out = make_obx(OBX_DIR_WRITE);
  reader_rig t;
  uint8_t out_bytes[32] = {};
  obx_section* osec = make_section(out.get(), ".debug_info", out_bytes, sizeof out_bytes);
  // Room for exactly the two relocations below. The reader appends to the array and counts in
  // reloc_count, so whoever sets relocs_out has to size it beforehand.
  obx_reloc* slots[2] = {};
  osec->relocs_out = slots;
  t.info_sec->output_section = osec;
  t.info_sec->output_offset = 8;
  fake.specs = {{0, 0, 4, &addr32}, {1, 4, 0, &addr32}};
  uint8_t buf[16];
  EXPECT_EQ(t.read(buf, true, out.get()), buf);
  EXPECT_EQ(osec->reloc_count, 2u);
  // The output section collects pointers to the cached relocations, so these have to live until
  // the output has been written.
  EXPECT_EQ(slots[0], &fake.cache[0]);
  EXPECT_EQ(slots[1], &fake.cache[1]);
  // Place 0 of the input lies at 8 in the output section.
  EXPECT_EQ(fake.cache[0].address, 8u);
  // Function offset plus addend, 0x14; the vma 0x100 stays out, as in the other relocatable cases.
  EXPECT_EQ(fake.cache[0].addend, 0x10 + 4);
}

TEST(RelocGenericContents, RelocationAccessFailures) {
  reader_rig t;
  fake.specs = {{0, 0, 4, &addr32}};
  uint8_t buf[16];
  fake.reloc_bound = -1;
  EXPECT_EQ(t.read(buf), nullptr);
  // Back to the computed bound, so the next read gets as far as the canonicalisation and fails
  // there.
  fake.reloc_bound = 0;
  fake.canonicalize_fails = true;
  EXPECT_EQ(t.read(buf), nullptr);
  EXPECT_EQ(t.read(nullptr), nullptr);  // its own buffer is freed

  // A section without relocations is plain contents.
  fake.canonicalize_fails = false;
  // No section matches null, so the hook reports zero relocations, which is not an error.
  fake.reloc_section = nullptr;
  obx_putb32(0xcafef00d, t.info_bytes);
  EXPECT_EQ(t.read(buf), buf);
  EXPECT_EQ(be32(buf), 0xcafef00du);
}

// ---------------------------------------------------------------------------
// The simple reader of debug sections.

// A relocatable object: ".debug_info" with four relocations, against a
// function, a common symbol, an absolute value through a high-adjusted
// howto, and a section symbol; plus a ".data" section whose output fields
// were set by someone else and must come back.
struct simple_rig {
  obx_ptr aobx;
  uint8_t info_bytes[16] = {};
  uint8_t text_bytes[32] = {};
  uint8_t data_bytes[8] = {};
  obx_section* info_sec = nullptr;
  obx_section* text_sec = nullptr;
  obx_section* data_sec = nullptr;
  obx_section* elsewhere = nullptr;

  simple_rig() : aobx(make_obx()) {
    info_sec = make_section(aobx.get(), ".debug_info", info_bytes, sizeof info_bytes,
                            SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_RELOC | SEC_DEBUGGING);
    // An object that has not been linked has no output sections. The reader has to supply them for
    // the time of the read and take them back afterwards.
    info_sec->output_section = nullptr;
    text_sec = make_section(aobx.get(), ".text", text_bytes, sizeof text_bytes,
                            SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_CODE | SEC_ALLOC, 0x100);
    text_sec->output_section = nullptr;
    data_sec = make_section(aobx.get(), ".data", data_bytes, sizeof data_bytes);
    elsewhere = make_section(aobx.get(), ".elsewhere", nullptr, 0, 0);
    // Values the reader would never choose itself, so the tests can tell a real restore from a
    // reset to defaults.
    data_sec->output_section = elsewhere;
    data_sec->output_offset = 0x40;
    elsewhere->output_section = nullptr;

    obx* a = aobx.get();
    // The order is what the first number in the specs refers to: 0 for func, 1 for shared, 2 for
    // far and 3 for the section symbol.
    fake.symbols = {
        make_symbol(a, "func", text_sec, 0x10),
        make_symbol(a, "shared", obx_com_section_ptr, 8),
        make_symbol(a, "far", obx_abs_section_ptr, 0x12348000),
        text_sec->symbol,
    };
    fake.reloc_section = info_sec;
    fake.specs = {
        {0, 0, 4, &addr32},
        {1, 4, 0, &addr32},
        {2, 8, 0, &ha16},
        {3, 12, 0x20, &addr32},
    };
    // The high-adjusted relocation writes only bytes 8 and 9. The ffff in bytes 10 and 11 shows
    // that the neighbouring half is left alone.
    obx_putb32(0x0000ffff, info_bytes + 8);
  }
};

void expect_relocated(const uint8_t* buf) {
  EXPECT_EQ(be32(buf + 0), 0x100u + 0x10 + 4);  // func + 4, at the section's own vma
  EXPECT_EQ(be32(buf + 4), 0u);                 // a common symbol has no address yet
  EXPECT_EQ(be32(buf + 8), 0x12350000u | 0xffff);  // high half, carried; low half kept
  EXPECT_EQ(be32(buf + 12), 0x120u);
}

TEST(RelocSimpleReader, RelocatesAndRestoresTheSections) {
  simple_rig t;
  // Two nulls: the reader makes the buffer, and it fetches the symbols from the object itself.
  uint8_t* got = obx_simple_get_relocated_section_contents(t.aobx.get(), t.info_sec, nullptr,
                                                           nullptr);
  ASSERT_NE(got, nullptr);
  expect_relocated(got);
  std::free(got);

  // Adding the common symbol made a section of the call's own; it is left
  // as it was made, and every other section has its output fields back.
  obx_section* common = obx_get_section_by_name(t.aobx.get(), "COMMON");
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->output_section, nullptr);
  EXPECT_EQ(common->output_offset, 0u);
  EXPECT_EQ(t.info_sec->output_section, nullptr);
  EXPECT_EQ(t.text_sec->output_section, nullptr);
  EXPECT_EQ(t.data_sec->output_section, t.elsewhere);
  EXPECT_EQ(t.data_sec->output_offset, 0x40u);
  EXPECT_EQ(t.elsewhere->output_section, nullptr);
  EXPECT_EQ(fake.symtab_calls, 2);  // once to add the symbols, once for the relocations
}

TEST(RelocSimpleReader, ReadingTwiceGivesTheSameBytes) {
  simple_rig t;
  uint8_t first[16];
  uint8_t second[16];
  ASSERT_EQ(obx_simple_get_relocated_section_contents(t.aobx.get(), t.info_sec, first, nullptr),
            first);
  // The second read gets the cached relocations, still pointing into the
  // first read's symbol table.
  ASSERT_EQ(obx_simple_get_relocated_section_contents(t.aobx.get(), t.info_sec, second, nullptr),
            second);
  expect_relocated(first);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 16), std::vector<uint8_t>(second, second + 16));
  EXPECT_EQ(fake.cache[0].addend, 4);
  // Had the carry of the first read stayed in the relocation, this would be 0x10000 and the second
  // read would have produced 0x1236 in the high half.
  EXPECT_EQ(fake.cache[2].addend, 0);
  EXPECT_EQ(fake.cache[3].addend, 0x20);
}

TEST(RelocSimpleReader, WithTheCallersSymbolTable) {
  simple_rig t;
  std::vector<obx_symbol*> table = fake.symbols;
  // A table passed in has to end with a null, as the one from fake_canonicalize_symtab does.
  table.push_back(nullptr);
  uint8_t buf[16];
  ASSERT_EQ(obx_simple_get_relocated_section_contents(t.aobx.get(), t.info_sec, buf,
                                                      table.data()),
            buf);
  expect_relocated(buf);
  // With a table from the caller, the object's symbols are neither read nor added to a link, so no
  // section for common symbols appears either.
  EXPECT_EQ(fake.symtab_calls, 0);
  EXPECT_EQ(obx_get_section_by_name(t.aobx.get(), "COMMON"), nullptr);
}

TEST(RelocSimpleReader, PlainContentsUnlessARelocatableObject) {
  struct row {
    // Relocating takes all of these together: a file with relocations that is neither executable
    // nor dynamic, and a section with SEC_RELOC. Each row breaks just one of the conditions.
    uint32_t file_flags;
    uint32_t section_flags;
  } const rows[] = {
      {OBX_HAS_RELOCS | OBX_EXECUTABLE, SEC_RELOC},
      {OBX_HAS_RELOCS | OBX_DYNAMIC, SEC_RELOC},
      {0, SEC_RELOC},
      {OBX_HAS_RELOCS, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.file_flags << " " << r.section_flags);
    simple_rig t;
    t.aobx->flags = r.file_flags;
    t.info_sec->flags = (t.info_sec->flags & ~SEC_RELOC) | r.section_flags;
    uint8_t* got = obx_simple_get_relocated_section_contents(t.aobx.get(), t.info_sec, nullptr,
                                                             nullptr);
    ASSERT_NE(got, nullptr);
    // The bytes come back as stored, including the 0000ffff at 8 that a relocated read would have
    // turned into 1235ffff.
    EXPECT_EQ(std::vector<uint8_t>(got, got + 16),
              std::vector<uint8_t>(t.info_bytes, t.info_bytes + 16));
    std::free(got);
    EXPECT_EQ(fake.symtab_calls, 0);
  }
}

TEST(RelocSimpleReader, FailuresLeaveNothingBehind) {
  // No symbols: nothing is relocated, the sections come back.
  simple_rig s;
  // Set after the rig, whose construction clears the flag along with the rest of the state.
  fake.symtab_fails = true;
  EXPECT_EQ(obx_simple_get_relocated_section_contents(s.aobx.get(), s.info_sec, nullptr, nullptr),
            nullptr);
  // The failure comes after the output fields were taken over for the read, so they have to be
  // restored on this way out as well.
  EXPECT_EQ(s.info_sec->output_section, nullptr);
  EXPECT_EQ(s.data_sec->output_section, s.elsewhere);

  // A relocation outside the section fails the read and writes nothing
  // past the reader's own buffer, which is exactly the section's size.
  simple_rig o;
  // Added before the first read, while the cache is still empty. The field would end at 17, one
  // past the section, after four relocations that are in order.
  fake.specs.push_back({0, 13, 0, &addr32});
  EXPECT_EQ(obx_simple_get_relocated_section_contents(o.aobx.get(), o.info_sec, nullptr, nullptr),
            nullptr);
  uint8_t buf[16] = {};
  EXPECT_EQ(obx_simple_get_relocated_section_contents(o.aobx.get(), o.info_sec, buf, nullptr),
            nullptr);
  EXPECT_EQ(o.data_sec->output_offset, 0x40u);
}

}  // namespace
