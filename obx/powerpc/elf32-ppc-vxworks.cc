// The VxWorks record's special sections, output-symbol hook, final write
// and relocation copying.
#include "obx/powerpc/elf32-ppc-vxworks.h"

#include <cstdint>
#include <cstring>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf-write.h"
#include "obx/link.h"
#include "obx/link/elf-link.h"
#include "obx/powerpc/elf32-ppc-link.h"
#include "obx/powerpc/elf32-ppc.h"
#include "obx/section.h"

// Adjusts what the shared PowerPC and generic ELF code would produce at four points of writing an
// output: a section's type, a symbol's binding, the headers of the unloaded PLT relocations, and
// the relocations copied from an input. The functions keep no state between calls; they work on
// the arguments and on the section data of the output. Where the VxWorks rule does not apply,
// values are left as they came or the PowerPC or generic routine decides.
const elf_special_section* ppc_elf_vxworks_get_sec_type_attr(obx* aobx, obx_section* sec) {
  if (sec->name == nullptr) return nullptr;
  // The PowerPC row would make an unloaded .plt NOBITS; the VxWorks one
  // always holds code.
  if (std::strcmp(sec->name, ".plt") == 0) return _obx_elf_get_sec_type_attr(aobx, sec);
  return elf32_ppc::ppc_elf_get_sec_type_attr(aobx, sec);
}

int elf_vxworks_link_output_symbol_hook(obx_link_info*, const char*, elf_internal_symbol* sym,
                                        obx_section*, elf_link_hash_symbol* h) {
  // A local symbol comes with a null h and is left alone. Binding is the high nibble of st_info
  // and type the low one, so a weak object, 0x21, becomes 0x11.
  if (h != nullptr && sym != nullptr && h->root.kind == obx_link_hash_undefweak &&
      h->root.root.string != nullptr &&
      elf_vxworks_gott_symbol_p(hash_entry_obx(&h->root), h->root.root.string))
    sym->st_info = static_cast<uint8_t>((STB_GLOBAL << 4) | (sym->st_info & 0xf));
  return 1;
}

void elf_vxworks_final_write_processing(obx* aobx, bool) {
  // The .rela name is tried only when the .rel one is absent, so with both present just the .rel
  // section is updated.
  obx_section* unloaded = obx_get_section_by_name(aobx, ".rel.plt.unloaded");
  if (unloaded == nullptr) unloaded = obx_get_section_by_name(aobx, ".rela.plt.unloaded");
  elf_section_info* data = unloaded != nullptr ? elf_section_info_of(unloaded) : nullptr;
  const elf_file_data* tdata = elf_file_data_of(aobx);
  if (data == nullptr || tdata == nullptr) return;
  // Set before .plt is looked up: without a .plt, sh_info keeps its earlier value. Both indices
  // must already be assigned when this runs.
  data->header.sh_link = tdata->symtab_index;
  if (const obx_section* plt = obx_get_section_by_name(aobx, ".plt"); plt != nullptr) {
    if (const elf_section_info* plt_data = elf_section_info_of(plt); plt_data != nullptr)
      data->header.sh_info = static_cast<uint32_t>(plt_data->elf_index);
  }
}

void ppc_elf_vxworks_final_write_processing(obx* aobx, bool linker_output) {
  // This order lets the VxWorks sh_link and sh_info stand over whatever the PowerPC step leaves
  // there.
  elf32_ppc::ppc_elf_final_write_processing(aobx, linker_output);
  elf_vxworks_final_write_processing(aobx, linker_output);
}

bool elf_vxworks_emit_relocs(obx* output, obx_section* input_section,
                             elf_internal_section_header* input_rel_hdr,
                             elf_internal_reloc* internal_relocs, elf_link_hash_symbol** rel_hash) {
  if ((output->flags & (OBX_DYNAMIC | OBX_EXECUTABLE)) != 0 && rel_hash != nullptr &&
      internal_relocs != nullptr) {
    const uint64_t per_entry = elf_class_of(output)->relocs_per_external_reloc;
    // An entry size of 0 gives no entries instead of a division by zero; the writer below still
    // runs and reports the result.
    const uint64_t count =
        input_rel_hdr->sh_entsize != 0 ? input_rel_hdr->sh_size / input_rel_hdr->sh_entsize : 0;
    for (uint64_t i = 0; i < count; ++i) {
      elf_link_hash_symbol* h = rel_hash[i];
      if (h == nullptr || !h->defined_dynamic || h->defined_regular) continue;
      // def_section and def_value are read only once the kind says that the symbol is defined.
      if (h->root.kind != obx_link_hash_defined && h->root.kind != obx_link_hash_defweak) continue;
      const obx_section* def = h->root.def_section;
      const obx_section* osec = def != nullptr ? def->output_section : nullptr;
      if (osec == nullptr) continue;
      // rel_hash has one pointer per external entry, internal_relocs has per_entry records for it:
      // with 3 per entry, entry 2 starts at record 6.
      elf_internal_reloc* group = internal_relocs + i * per_entry;
      for (uint64_t j = 0; j < per_entry; ++j) {
        // The type in the low byte stays and the symbol index is replaced. With target_index 5,
        // type 1, addend 4, value 0x10 and output offset 0x40, info becomes 0x501 and the addend
        // 0x54.
        group[j].r_info =
            elf32_r_info(static_cast<uint32_t>(osec->target_index), group[j].r_info & 0xff);
        // Wrapping addition, as the addend field does.
        group[j].r_addend = static_cast<int64_t>(static_cast<uint64_t>(group[j].r_addend) +
                                                 h->root.def_value + def->output_offset);
      }
      // Null is also what a relocation against a local symbol has, so the writer gets no link
      // symbol to go with the section index just stored.
      rel_hash[i] = nullptr;
    }
  }
  return _obx_elf_link_output_relocs(output, input_section, input_rel_hdr, internal_relocs,
                                     rel_hash);
}
