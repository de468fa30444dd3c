// The vectors of the plain image formats are one builder's output: each
// differs from the others only in identity, in whether it can be put into an
// archive, and (Verilog, which is only written) in its link operations.
#include <gtest/gtest.h>

#include "obx/formats/plain-target.h"

namespace {

struct plain_row {
  const obx_target* vector;
  bool writes_archives;
  bool links;
};

const plain_row rows[] = {
    {&srec_vec, true, true},   {&symbolsrec_vec, true, true}, {&verilog_vec, false, false},
    {&tekhex_vec, true, true}, {&binary_vec, false, true},    {&ihex_vec, true, true},
};

TEST(PlainVectors, ArchivesAndLinkOperations) {
  for (const plain_row& row : rows) {
    const obx_target& v = *row.vector;
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(obx_target_slots_filled(v));
    EXPECT_TRUE(v.set_format[OBX_FORMAT_ARCHIVE] ==
                (row.writes_archives ? _obx_generic_mkarchive : obx_false<obx*>));
    EXPECT_TRUE(v.write_contents[OBX_FORMAT_ARCHIVE] ==
                (row.writes_archives ? _obx_write_archive_contents : obx_false<obx*>));
    EXPECT_TRUE(v.link_hash_table_create ==
                (row.links ? _obx_generic_link_hash_table_create
                           : obx_nullvoidptr<obx_link_hash_table, obx*>));
    EXPECT_TRUE(v.link_add_symbols ==
                (row.links ? _obx_generic_link_add_symbols : obx_false<obx*, obx_link_info*>));
    EXPECT_TRUE(v.gc_sections ==
                (row.links ? obx_generic_gc_sections : obx_true<obx*, obx_link_info*>));
    EXPECT_TRUE(v.copy_link_hash_symbol_type ==
                (row.links ? _obx_generic_copy_link_hash_symbol_type
                           : obx_void<obx*, obx_link_hash_symbol*, obx_link_hash_symbol*>));
  }
}

// What none of them has: a recogniser, archive reading, symbols, relocations,
// core files or dynamic symbols of its own.
TEST(PlainVectors, SharedSlots) {
  for (const plain_row& row : rows) {
    const obx_target& v = *row.vector;
    SCOPED_TRACE(v.name);
    for (size_t f = 0; f < OBX_FORMAT_END; f++)
      EXPECT_TRUE(v.check_format[f] == _obx_dummy_target) << f;
    EXPECT_TRUE(v.set_format[OBX_FORMAT_OBJECT] == obx_false<obx*>);
    EXPECT_TRUE(v.close_and_cleanup == obx_true<obx*>);
    EXPECT_TRUE(v.free_cached_info == _obx_free_cached_info);
    EXPECT_TRUE(v.get_section_contents == _obx_generic_get_section_contents);
    EXPECT_TRUE(v.init_private_section_data == _obx_generic_init_private_section_data);
    EXPECT_TRUE(v.core_file_failing_command == _obx_nocore_core_file_failing_command);
    EXPECT_TRUE(v.slurp_armap == obx_false<obx*>);
    EXPECT_TRUE(v.read_ar_hdr == (obx_nullvoidptr<void, obx*>));
    EXPECT_TRUE(v.stat_arch_elt == obx_generic_stat_arch_elt);
    EXPECT_TRUE(v.update_armap_timestamp == obx_false<obx*>);
    EXPECT_TRUE(v.get_symtab_upper_bound == (_obx_n1<int64_t, obx*>));
    EXPECT_TRUE(v.make_empty_symbol == _obx_generic_make_empty_symbol);
    EXPECT_TRUE(v.find_line == _obx_generic_find_line);
    EXPECT_TRUE(v.get_reloc_upper_bound == _obx_norelocs_get_reloc_upper_bound);
    EXPECT_TRUE(v.canonicalize_reloc == _obx_norelocs_canonicalize_reloc);
    EXPECT_TRUE(v.reloc_type_lookup ==
                (obx_nullvoidptr<const obx_howto, obx*, obx_reloc_code_real>));
    EXPECT_TRUE(v.set_arch_mach == obx_default_set_arch_mach);
    EXPECT_TRUE(v.set_section_contents ==
                (obx_false<obx*, obx_section*, const void*, file_ptr, obx_size_type>));
    EXPECT_TRUE(v.sizeof_headers == (obx_0<obx*, obx_link_info*>));
    EXPECT_TRUE(v.final_link == (obx_false<obx*, obx_link_info*>));
    EXPECT_TRUE(v.discard_group == obx_generic_discard_group);
    EXPECT_TRUE(v.get_synthetic_symtab ==
                (_obx_n1<int64_t, obx*, int64_t, obx_symbol**, int64_t, obx_symbol**,
                         obx_symbol**>));
    EXPECT_EQ(v.alternative_target, nullptr);
    EXPECT_EQ(v.backend_data, nullptr);
  }
}

}  // namespace
