// The vectors of the plain image formats are one builder's output: each
// differs from the others only in identity, in its own reader and writer
// operations, in whether it can be put into an archive, and (Verilog, which
// is only written) in its link operations.
#include <gtest/gtest.h>

#include "obx/formats/binary.h"
#include "obx/formats/ihex.h"
#include "obx/formats/plain-target.h"
#include "obx/formats/srec.h"
#include "obx/formats/tekhex.h"
#include "obx/formats/verilog.h"

namespace {

// Expected traits of one vector. The first two tests loop over these rows and use the flags to
// choose which function pointer a slot must hold; the last test keeps its own, wider table.
struct plain_row {
  const obx_target* vector;
  // True expects _obx_generic_mkarchive and _obx_write_archive_contents in the archive slots;
  // false expects obx_false in both.
  bool writes_archives;
  // Chooses between the generic link operations and do-nothing defaults. Both tests that use this
  // table read it, so changing it for one vector moves expectations in each.
  bool links;
};

// Fields are positional: vector, writes_archives, links. The flags are independent: binary_vec
// cannot write archives yet still has the link operations, while verilog_vec has neither. The
// loops visit just what is listed, so a new format needs a row here and another in OwnOperations.
const plain_row rows[] = {
    {&srec_vec, true, true},   {&symbolsrec_vec, true, true}, {&verilog_vec, false, false},
    {&tekhex_vec, true, true}, {&binary_vec, false, true},    {&ihex_vec, true, true},
};

TEST(PlainVectors, ArchivesAndLinkOperations) {
  for (const plain_row& row : rows) {
    const obx_target& v = *row.vector;
    // The assertion text is the same for every row and a failed EXPECT does not stop the loop, so
    // the vector's name is what tells failures apart.
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(obx_target_slots_filled(v));
    // Both arms of the conditional must have one function pointer type, so the template argument
    // is spelled out to name the obx_false that matches this slot's signature.
    EXPECT_TRUE(v.set_format[OBX_FORMAT_ARCHIVE] ==
                (row.writes_archives ? _obx_generic_mkarchive : obx_false<obx*>));
    EXPECT_TRUE(v.write_contents[OBX_FORMAT_ARCHIVE] ==
                (row.writes_archives ? _obx_write_archive_contents : obx_false<obx*>));
    // The parentheses around the conditional also keep the commas in the template argument list
    // from splitting the macro's argument.
    EXPECT_TRUE(v.link_hash_table_create ==
                (row.links ? _obx_generic_link_hash_table_create
                           : obx_nullvoidptr<obx_link_hash_table, obx*>));
    EXPECT_TRUE(v.link_add_symbols ==
                (row.links ? _obx_generic_link_add_symbols : obx_false<obx*, obx_link_info*>));
    // The default here is obx_true, unlike link_add_symbols above, so a vector without link
    // operations cannot have its link slots filled with one common stub.
    EXPECT_TRUE(v.gc_sections ==
                (row.links ? obx_generic_gc_sections : obx_true<obx*, obx_link_info*>));
    EXPECT_TRUE(v.copy_link_hash_symbol_type ==
                (row.links ? _obx_generic_copy_link_hash_symbol_type
                           : obx_void<obx*, obx_link_hash_symbol*, obx_link_hash_symbol*>));
  }
}

// What none of them has: archive reading, relocations, core files or
// dynamic symbols of its own.
TEST(PlainVectors, SharedSlots) {
  // The links flag matters here for final_link and link_split_section alone; the other
  // expectations are the same for all rows.
  for (const plain_row& row : rows) {
    const obx_target& v = *row.vector;
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(v.close_and_cleanup == obx_true<obx*>);
    EXPECT_TRUE(v.free_cached_info == _obx_free_cached_info);
    // OBX_FORMAT_OBJECT is left out because its recogniser differs by format and is compared in
    // OwnOperations. The archive entry is the dummy even for vectors that write archives: srec_vec
    // can create an archive but does not recognise one.
    for (size_t f : {OBX_FORMAT_UNKNOWN, OBX_FORMAT_ARCHIVE, OBX_FORMAT_CORE})
      EXPECT_TRUE(v.check_format[f] == _obx_dummy_target) << f;
    // The archive entry of set_format depends on writes_archives and the object entry on the
    // format, so the other two tests cover those.
    EXPECT_TRUE(v.set_format[OBX_FORMAT_UNKNOWN] == obx_false<obx*>);
    EXPECT_TRUE(v.set_format[OBX_FORMAT_CORE] == obx_false<obx*>);
    EXPECT_TRUE(v.init_private_section_data == _obx_generic_init_private_section_data);
    EXPECT_TRUE(v.core_file_failing_command == _obx_nocore_core_file_failing_command);
    EXPECT_TRUE(v.slurp_armap == obx_false<obx*>);
    EXPECT_TRUE(v.read_ar_hdr == (obx_nullvoidptr<void, obx*>));
    EXPECT_TRUE(v.stat_arch_elt == obx_generic_stat_arch_elt);
    EXPECT_TRUE(v.update_armap_timestamp == obx_false<obx*>);
    EXPECT_TRUE(v.find_line == _obx_generic_find_line);
    EXPECT_TRUE(v.get_reloc_upper_bound == _obx_norelocs_get_reloc_upper_bound);
    EXPECT_TRUE(v.canonicalize_reloc == _obx_norelocs_canonicalize_reloc);
    EXPECT_TRUE(v.reloc_type_lookup ==
                (obx_nullvoidptr<const obx_howto, obx*, obx_reloc_code_real>));
    EXPECT_TRUE(v.sizeof_headers == (obx_0<obx*, obx_link_info*>));
    // Verilog hex images are never linked.
    EXPECT_TRUE(v.final_link ==
                (row.links ? _obx_generic_final_link : obx_false<obx*, obx_link_info*>));
    EXPECT_TRUE(v.link_split_section == (row.links ? _obx_generic_link_split_section
                                                   : obx_false<obx*, obx_section*>));
    // This slot and the next two hold the generic functions for Verilog as well, so they must not
    // be made conditional on row.links.
    EXPECT_TRUE(v.discard_group == obx_generic_discard_group);
    EXPECT_TRUE(v.section_already_linked == _obx_generic_section_already_linked);
    EXPECT_TRUE(v.define_common_symbol == obx_generic_define_common_symbol);
    // The first template argument is the result type and the other six are the parameter types.
    EXPECT_TRUE(v.get_synthetic_symtab ==
                (_obx_n1<int64_t, obx*, int64_t, obx_symbol**, int64_t, obx_symbol**,
                         obx_symbol**>));
    EXPECT_EQ(v.alternative_target, nullptr);
    EXPECT_EQ(v.backend_data, nullptr);
  }
}

// Each format's own operations, and the defaults where it has none.
TEST(PlainVectors, OwnOperations) {
  using contents_op = bool (*)(obx*, obx_section*, void*, file_ptr, obx_size_type);
  using set_op = bool (*)(obx*, obx_section*, const void*, file_ptr, obx_size_type);
  using count_op = int64_t (*)(obx*);
  using table_op = int64_t (*)(obx*, obx_symbol**);
  using print_op = void (*)(obx*, void*, obx_symbol*, obx_print_symbol_type);
  using info_op = void (*)(obx*, obx_symbol*, obx_symbol_info_record*);
  // The typed fields make the compiler check each entry's signature, but mkobject and write share
  // one type: swapping those two in a row still compiles and shows up only as failed expectations.
  struct own {
    const obx_target* vector;
    const obx_target* (*object_p)(obx*);
    bool (*mkobject)(obx*);
    bool (*write)(obx*);
    contents_op get;
    set_op set;
    bool (*arch)(obx*, uint32_t, uint64_t);
    count_op upper_bound;
    table_op canonicalize;
    obx_symbol* (*empty_symbol)(obx*);
    print_op print;
    info_op info;
  };
  const contents_op generic_get = _obx_generic_get_section_contents;
  // Verilog alone uses this and no_table. The ihex row expects obx_0l in the same two slots, so
  // the two defaults are not interchangeable.
  const count_op no_count = _obx_n1<int64_t, obx*>;
  const table_op no_table = _obx_n1<int64_t, obx*, obx_symbol**>;
  const print_op no_print = obx_void<obx*, void*, obx_symbol*, obx_print_symbol_type>;
  const info_op no_info = obx_void<obx*, obx_symbol*, obx_symbol_info_record*>;
  // Hides the file-level rows inside this test. The symbolsrec row differs from the srec row only
  // in its recogniser and its writer; everything else is shared, so a change to a common srec
  // operation must be made in both rows.
  const own rows[] = {
      {&srec_vec, srec_object_p, srec_mkobject, srec_write_object_contents,
       srec_get_section_contents, srec_set_section_contents, srec_set_arch_mach,
       srec_get_symtab_upper_bound, srec_canonicalize_symtab, _obx_generic_make_empty_symbol,
       srec_print_symbol, _obx_plain_get_symbol_info},
      {&symbolsrec_vec, symbolsrec_object_p, srec_mkobject, symbolsrec_write_object_contents,
       srec_get_section_contents, srec_set_section_contents, srec_set_arch_mach,
       srec_get_symtab_upper_bound, srec_canonicalize_symtab, _obx_generic_make_empty_symbol,
       srec_print_symbol, _obx_plain_get_symbol_info},
      {&verilog_vec, _obx_dummy_target, verilog_mkobject, verilog_write_object_contents,
       generic_get, verilog_set_section_contents, verilog_set_arch_mach, no_count, no_table,
       _obx_generic_make_empty_symbol, no_print, no_info},
      {&tekhex_vec, tekhex_object_p, tekhex_mkobject, tekhex_write_object_contents,
       tekhex_get_section_contents, tekhex_set_section_contents, obx_default_set_arch_mach,
       tekhex_get_symtab_upper_bound, tekhex_canonicalize_symtab, tekhex_make_empty_symbol,
       tekhex_print_symbol, _obx_plain_get_symbol_info},
      {&binary_vec, binary_object_p, binary_mkobject, obx_true<obx*>, binary_get_section_contents,
       binary_set_section_contents, obx_default_set_arch_mach, binary_get_symtab_upper_bound,
       binary_canonicalize_symtab, _obx_generic_make_empty_symbol, no_print,
       _obx_plain_get_symbol_info},
      {&ihex_vec, ihex_object_p, ihex_mkobject, ihex_write_object_contents,
       ihex_get_section_contents, ihex_set_section_contents, ihex_set_arch_mach, obx_0l<obx*>,
       obx_0l<obx*, obx_symbol**>, _obx_generic_make_empty_symbol, no_print, no_info},
  };
  for (const own& o : rows) {
    const obx_target& v = *o.vector;
    SCOPED_TRACE(v.name);
    // Fills the gap left by SharedSlots: with the object entry compared here, all four
    // check_format entries are covered.
    EXPECT_TRUE(v.check_format[OBX_FORMAT_OBJECT] == o.object_p);
    EXPECT_TRUE(v.set_format[OBX_FORMAT_OBJECT] == o.mkobject);
    EXPECT_TRUE(v.write_contents[OBX_FORMAT_OBJECT] == o.write);
    EXPECT_TRUE(v.get_section_contents == o.get);
    EXPECT_TRUE(v.set_section_contents == o.set);
    EXPECT_TRUE(v.set_arch_mach == o.arch);
    EXPECT_TRUE(v.get_symtab_upper_bound == o.upper_bound);
    EXPECT_TRUE(v.canonicalize_symtab == o.canonicalize);
    EXPECT_TRUE(v.make_empty_symbol == o.empty_symbol);
    EXPECT_TRUE(v.print_symbol == o.print);
    EXPECT_TRUE(v.get_symbol_info == o.info);
  }
}

}  // namespace
