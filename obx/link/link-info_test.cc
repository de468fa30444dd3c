// The link context: its flag bits sit where linker clients expect them, and
// its segment-override callback has the last word on where segments start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "obx/core/test-support.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-segments.h"
#include "obx/elf/elf-write-test-support.h"
#include "obx/link.h"
#include "obx/section.h"

namespace {

// The bit a flag occupies, found by setting it alone.
template <typename Set>
int bit_of(Set set) {
  // The record starts zeroed, so whatever bits are found afterwards were put there by the one
  // assignment that the callback makes.
  obx_link_info info{};
  set(info);
  uint64_t words = 0;
  // Copying the first eight bytes reads the flags without aliasing trouble. A flag that lay beyond
  // them would leave the word zero, and the search below would end at -1.
  std::memcpy(&words, &info, sizeof words);
  // The word must equal one power of two exactly, so a setter that turns on two bits, or none,
  // gives -1 and not the lowest bit found.
  for (int k = 0; k < 64; ++k)
    if (words == uint64_t{1} << k) return k;
  return -1;
}

TEST(LinkInfo, FlagBits) {
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.output_shared = 1; }), 0);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.output_executable = 1; }), 1);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.output_pie = 1; }), 2);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.relocatable = 1; }), 3);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.bind_symbolic = 1; }), 4);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.export_all_dynamic = 1; }), 6);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.create_default_version = 1; }), 7);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.gc_sections_on = 1; }), 8);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.notice_all = 1; }), 9);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.loading_plugin_outputs = 1; }), 10);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.strip_discarded_symbols = 1; }), 11);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.all_data_dynamic = 1; }), 12);
  // A value of 1 shows the low bit of a multi-bit field and a value of 2 the next one, so this
  // pair places strip_mode at bits 13 and 14; the discard_mode pair does the same for 15 and 16.
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.strip_mode = 1; }), 13);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.strip_mode = 2; }), 14);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.discard_mode = 1; }), 15);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.discard_mode = 2; }), 16);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.unresolved_in_objects = 1; }), 19);
  // The value 2 sets the field's second bit, so bit 22 here means that the field itself begins at
  // bit 21.
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.unresolved_in_shared_libs = 2; }), 22);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.keep_input_data = 1; }), 24);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.emit_relocations = 1; }), 25);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.build_eh_frame_hdr = 1; }), 27);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.warn_textrel_in_shared = 1; }), 28);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.textrel_is_error = 1; }), 29);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.want_sysv_hash = 1; }), 30);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.want_gnu_hash = 1; }), 31);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.reduce_memory = 1; }), 32);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.traditional_format = 1; }), 33);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.combine_relocs = 1; }), 34);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.version_imported_by_default = 1; }), 35);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.no_generated_unwind_info = 1; }), 37);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.dynamic_list_given = 1; }), 41);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.print_removed_sections = 1; }), 45);
  EXPECT_EQ(bit_of([](obx_link_info& i) { i.warn_alternate_machine = 1; }), 46);
}

// Two sections in one page make one segment; the override can split them.
TEST(LinkInfo, SegmentOverride) {
  elf_write_test::TempDir dir;
  for (bool split : {false, true}) {
    SCOPED_TRACE(split);
    elf_write_test::Output out(dir.file(split ? "split" : "one"));
    out.get()->flags |= OBX_EXECUTABLE | OBX_DEMAND_PAGED;
    constexpr uint32_t data = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
    obx_section* a = out.section(".a", data, 16);
    obx_section* b = out.section(".b", data, 16);
    // The addresses touch: .a covers 0x10000100 to 0x1000010f and .b begins at 0x10000110. Nothing
    // in the layout itself asks for a second segment.
    a->vma = a->lma = 0x10000100;
    b->vma = b->lma = 0x10000110;
    obx_link_info info{};
    // The lambda captures nothing, so its counter needs static storage; that also makes it outlive
    // a loop turn, hence the reset to zero.
    static int calls;
    calls = 0;
    if (split)
      info.override_segment_assignment = [](obx_link_info*, obx*, obx_section* sec,
                                            obx_section* previous, bool new_segment) {
        // The mapper asks once, about .b following .a, and offers its own answer, false. Returning
        // true replaces it, which is what raises the load count from 1 to 2.
        ++calls;
        EXPECT_STREQ(sec->name, ".b");
        EXPECT_STREQ(previous->name, ".a");
        EXPECT_FALSE(new_segment);
        return true;
      };
    ASSERT_TRUE(_obx_elf_map_sections_to_segments(out.get(), &info));
    // Only PT_LOAD entries count, so other kinds of segment in the plan can't disturb the result.
    int loads = 0;
    for (const elf_segment_plan* m = elf_file_data_of(out.get())->segment_map; m != nullptr;
         m = m->next)
      if (m->p_type == PT_LOAD) ++loads;
    EXPECT_EQ(loads, split ? 2 : 1);
    EXPECT_EQ(calls, split ? 1 : 0);
  }
}

}  // namespace
