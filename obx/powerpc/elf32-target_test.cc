// The seven ELF32 vectors share their operations and differ in the few
// slots that depend on the relocation table and the back end: each of those,
// vector by vector, and a sample of the shared ones.
#include <gtest/gtest.h>

#include "obx/archive/archive.h"
#include "obx/elf/elf-copy.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-notes.h"
#include "obx/elf/elf-print.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf32-gen.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/powerpc/elf32-ppc-attrs.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc-plt.h"
#include "obx/powerpc/elf32-ppc-relax.h"
#include "obx/powerpc/elf32-ppc-relocs.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

// One vector with the values expected in its varying slots. The decltype members take their types
// from obx_target, so they follow a changed slot signature, and they give the template stubs in
// the rows a type to deduce from.
struct elf32_row {
  const obx_target* vector;
  const void* backend;
  decltype(obx_target::reloc_type_lookup) type_lookup;
  decltype(obx_target::reloc_name_lookup) name_lookup;
  decltype(obx_target::set_private_flags) set_private_flags;
  decltype(obx_target::get_synthetic_symtab) synthetic_symtab;
  // Spelled out because set_format is an array with one entry per format; decltype of the member
  // would name the whole array, not one function.
  bool (*make_object)(obx*);
  // PowerPC vectors merge, relax and link in their link back end.
  bool powerpc;
};

// The expectations are written out per vector instead of being computed from a relocation key, so
// a wrong choice in the vector builder shows up as a mismatch. Both tests visit only the vectors
// listed here, so a new vector needs a row.
const elf32_row rows[] = {
    {&obx_elf32_amigaos_vec, &elf32_amigaos::elf32_bed, elf32_amigaos::ppc_elf_reloc_type_lookup,
     elf32_amigaos::ppc_elf_reloc_name_lookup, elf32_amigaos::ppc_elf_set_private_flags,
     elf32_amigaos::ppc_elf_get_synthetic_symtab, elf32_amigaos::ppc_elf_mkobject, true},
    {&obx_elf32_powerpc_vec, &elf32_ppc::elf32_bed, elf32_ppc::ppc_elf_reloc_type_lookup,
     elf32_ppc::ppc_elf_reloc_name_lookup, elf32_ppc::ppc_elf_set_private_flags,
     elf32_ppc::ppc_elf_get_synthetic_symtab, elf32_ppc::ppc_elf_mkobject, true},
    {&obx_elf32_powerpcle_vec, &elf32_ppc::elf32_bed, elf32_ppc::ppc_elf_reloc_type_lookup,
     elf32_ppc::ppc_elf_reloc_name_lookup, elf32_ppc::ppc_elf_set_private_flags,
     elf32_ppc::ppc_elf_get_synthetic_symtab, elf32_ppc::ppc_elf_mkobject, true},
    {&obx_elf32_little_generic_vec, &elf32_gen::elf32_bed, obx_default_reloc_type_lookup,
     obx_nullvoidptr, obx_true, _obx_elf_get_synthetic_symtab, obx_elf_make_object, false},
    {&obx_elf32_big_generic_vec, &elf32_gen::elf32_bed, obx_default_reloc_type_lookup,
     obx_nullvoidptr, obx_true, _obx_elf_get_synthetic_symtab, obx_elf_make_object, false},
    {&obx_elf32_powerpc_freebsd_vec, &elf32_ppc::elf32_powerpc_fbsd_bed,
     elf32_ppc::ppc_elf_reloc_type_lookup, elf32_ppc::ppc_elf_reloc_name_lookup,
     elf32_ppc::ppc_elf_set_private_flags, elf32_ppc::ppc_elf_get_synthetic_symtab,
     elf32_ppc::ppc_elf_mkobject, true},
    // VxWorks lays its PLT out its own way and takes the generic answer.
    {&obx_elf32_powerpc_vxworks_vec, &elf32_ppc::ppc_elf_vxworks_bed,
     elf32_ppc::ppc_elf_reloc_type_lookup, elf32_ppc::ppc_elf_reloc_name_lookup,
     elf32_ppc::ppc_elf_set_private_flags, _obx_elf_get_synthetic_symtab,
     elf32_ppc::ppc_elf_mkobject, true},
};

// Walks the rows and compares each varying slot with its expected function. The EXPECT checks are
// not fatal, so one run reports every mismatch in every vector.
TEST(Elf32Vectors, SlotsThatDependOnTheRelocationTable) {
  for (const elf32_row& row : rows) {
    const obx_target& v = *row.vector;
    // EXPECT_TRUE on a pointer comparison prints just the expression, which is the same for each
    // row; the trace adds the vector's name to the failure.
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(obx_target_slots_filled(v));
    // Compared as an address: the two powerpc byte orders must point at the very same record, and
    // so must the two generic ones.
    EXPECT_EQ(v.backend_data, row.backend);
    EXPECT_TRUE(v.reloc_type_lookup == row.type_lookup);
    EXPECT_TRUE(v.reloc_name_lookup == row.name_lookup);
    EXPECT_TRUE(v.set_private_flags == row.set_private_flags);
    // Tells VxWorks from the other powerpc rows: its row expects _obx_elf_get_synthetic_symtab
    // although its lookups are those of elf32_ppc.
    EXPECT_TRUE(v.get_synthetic_symtab == row.synthetic_symtab);
    EXPECT_TRUE(v.set_format[OBX_FORMAT_OBJECT] == row.make_object);
    // The stub needs its template arguments here, since a comparison offers no target type to
    // deduce them from. The AmigaOS row expects the same merge function as the powerpc rows.
    EXPECT_TRUE(v.merge_private_file_data ==
                (row.powerpc ? ppc_elf_merge_private_obx_data : obx_true<obx*, obx*>));
    EXPECT_TRUE(v.relax_section ==
                (row.powerpc ? ppc_elf_relax_section : obx_generic_relax_section));
    // VxWorks has a table creator of its own.
    EXPECT_TRUE(v.link_hash_table_create ==
                (!row.powerpc ? _obx_generic_link_hash_table_create
                 : row.backend == &elf32_ppc::ppc_elf_vxworks_bed
                     ? ppc_elf_vxworks_link_hash_table_create
                     : ppc_elf_link_hash_table_create));
    // Follows the same flag as the hash table creator above, so a vector that builds one kind of
    // table and adds symbols the other way fails one of the two checks.
    EXPECT_TRUE(v.link_add_symbols == (row.powerpc ? obx_elf_link_add_symbols
                                                   : elf32_gen::elf32_generic_link_add_symbols));
  }
}

// Guards the slots that do not vary by row, apart from the final link, which depends on the
// powerpc flag.
TEST(Elf32Vectors, SharedSlots) {
  for (const elf32_row& row : rows) {
    const obx_target& v = *row.vector;
    SCOPED_TRACE(v.name);
    // These four checks also tie the order of the check_format initializer to the format
    // constants: swapping two entries there would compile, as they have the same type.
    EXPECT_TRUE(v.check_format[OBX_FORMAT_UNKNOWN] == _obx_dummy_target);
    EXPECT_TRUE(v.check_format[OBX_FORMAT_OBJECT] == obx_elf32_object_p);
    EXPECT_TRUE(v.check_format[OBX_FORMAT_ARCHIVE] == obx_generic_archive_p);
    EXPECT_TRUE(v.check_format[OBX_FORMAT_CORE] == obx_elf32_core_file_p);
    EXPECT_TRUE(v.set_format[OBX_FORMAT_ARCHIVE] == _obx_generic_mkarchive);
    EXPECT_TRUE(v.write_contents[OBX_FORMAT_OBJECT] == _obx_elf_write_object_contents);
    EXPECT_TRUE(v.write_contents[OBX_FORMAT_CORE] == _obx_elf_write_corefile_contents);
    EXPECT_TRUE(v.close_and_cleanup == _obx_elf_close_and_cleanup);
    EXPECT_TRUE(v.core_file_pid == obx_elf32_core_file_pid);
    EXPECT_TRUE(v.write_armap == coff_write_armap);
    EXPECT_TRUE(v.update_armap_timestamp == obx_true<obx*>);
    EXPECT_TRUE(v.canonicalize_symtab == _obx_elf_canonicalize_symtab);
    // This slot is not named in the vector builder, so the check covers the default from
    // obx_target. The inner parentheses keep the comma between the template arguments from
    // splitting the macro's argument.
    EXPECT_TRUE(v.is_reserved_target_symbol == (obx_false<obx*, obx_symbol*>));
    // Also a default. The first template argument is the pointed-to result type, the rest are the
    // parameters.
    EXPECT_TRUE(v.make_debug_symbol == (obx_nullvoidptr<obx_symbol, obx*, void*, unsigned long>));
    EXPECT_TRUE(v.canonicalize_reloc == _obx_elf_canonicalize_reloc);
    EXPECT_TRUE(v.set_section_contents == _obx_elf_set_section_contents);
    EXPECT_TRUE(v.copy_link_hash_symbol_type == _obx_elf_copy_link_hash_symbol_type);
    // The generic ELF vectors link through the generic final link.
    EXPECT_TRUE(v.final_link ==
                (row.powerpc ? obx_elf_final_link : _obx_generic_final_link));
    // From here on the link slots are the same for generic and PowerPC vectors, even though their
    // final links differ.
    EXPECT_TRUE(v.link_split_section == _obx_generic_link_split_section);
    EXPECT_TRUE(v.gc_sections == obx_elf_gc_sections);
    EXPECT_TRUE(v.lookup_section_flags == obx_elf_lookup_section_flags);
    EXPECT_TRUE(v.is_group_section == obx_elf_is_group_section);
    EXPECT_TRUE(v.section_already_linked == _obx_elf_section_already_linked);
    EXPECT_TRUE(v.define_common_symbol == obx_generic_define_common_symbol);
    EXPECT_TRUE(v.canonicalize_dynamic_reloc == _obx_elf_canonicalize_dynamic_reloc);
  }
}

}  // namespace
