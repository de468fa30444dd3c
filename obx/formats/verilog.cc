// The Verilog hex target vector: write-only memory dumps; it never
// recognises a file.
#include "obx/formats/plain-target.h"

// Verilog hex images are only written: the link operations stay stubs.
constexpr obx_target verilog_vec = [] {
  obx_target t = obx_plain_vector("verilog", obx_target_verilog_flavour, 0x1bf, 0x177, 0, false);
  t.get_relocated_section_contents = obx_nullvoidptr;
  t.relax_section = obx_false;
  t.link_hash_table_create = obx_nullvoidptr;
  t.link_hash_table_free = obx_void;
  t.link_add_symbols = obx_false;
  t.link_just_syms = obx_void;
  t.copy_link_hash_symbol_type = obx_void;
  t.gc_sections = obx_true;
  t.lookup_section_flags = obx_true;
  t.merge_sections = obx_true;
  return t;
}();
