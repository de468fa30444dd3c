// Target-vector operations of the ELF write path: section contents, empty
// symbols and the clean-up at close.
//
// Contents go straight to the file. The first write lays the whole output
// out, so every later write knows its section's offset; nothing is kept in
// memory that the producer already holds.
#include <cstdio>
#include <cstdlib>

#include "obx/dwarf/dwarf2.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

bool _obx_elf_set_section_contents(obx* aobx, obx_section* section, const void* location,
                                   file_ptr offset, obx_size_type count) {
  if (!aobx->output_begun && !_obx_elf_compute_section_file_positions(aobx, nullptr)) return false;
  if (count == 0) return true;

  elf_section_info* sdata = elf_section_info_of(section);
  if (section->owner != aobx || sdata == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  // Such a section has no bytes in the file: its offset is shared with
  // whatever follows it, which these bytes would overwrite.
  const elf_internal_section_header* hdr = &sdata->header;
  if (hdr->sh_type == SHT_NOBITS) {
    obx_set_error(obx_error_no_contents);
    return false;
  }

  const file_ptr pos = hdr->sh_offset + offset;
  return obx_seek(aobx, pos, SEEK_SET) == 0 &&
         obx_bwrite(location, static_cast<file_ptr>(count), aobx) == static_cast<file_ptr>(count);
}

obx_symbol* _obx_elf_make_empty_symbol(obx* aobx) {
  auto* rec = static_cast<elf_symbol_record*>(obx_zalloc(aobx, sizeof(elf_symbol_record)));
  if (rec == nullptr) return nullptr;
  rec->symbol.owner = aobx;
  return &rec->symbol;
}

bool _obx_elf_close_and_cleanup(obx* aobx) {
  // Core files are written with a section-name table too.
  if (aobx->format == OBX_FORMAT_OBJECT || aobx->format == OBX_FORMAT_CORE) {
    elf_file_data* tdata = elf_file_data_of(aobx);
    if (tdata != nullptr) {
      if (tdata->shstrtab_builder != nullptr) {
        _obx_elf_strtab_free(tdata->shstrtab_builder);
        tdata->shstrtab_builder = nullptr;
      }
      _obx_dwarf2_cleanup_debug_info(aobx, &tdata->dwarf2_state);
      // The link's sorted copy of the symbols, kept for comparing groups.
      std::free(tdata->symbol_buffer);
      tdata->symbol_buffer = nullptr;
    }
  }
  return true;
}
