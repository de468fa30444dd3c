// The nearest source line of an address in a COFF object.
//
// Stabs come first and DWARF 2 second, since a COFF file that carries
// either has better information there. What is left is COFF's own: the
// file entries of the symbol table give the file (the one whose functions
// come closest below the address), and the section's line numbers give the
// function and the line. Line numbers are relative to the line of the
// function's ".bf" entry when it has one. A lookup resumes where the last
// one in the same section stopped when it asks for the same offset or a
// later one; an address more than 256 bytes past the last function of the
// section is taken to lie beyond it.
#include "obx/coff/coff.h"
#include "obx/dwarf/dwarf.h"

namespace {

// Past its last function, a section's code is not longer than this.
constexpr obx_vma last_function_slop = 0x100;

// The file whose function symbols come closest below the address, else the
// first file of the table, else none.
const char* nearest_file(obx* aobx, const coff_file_data* cf, obx_section* section,
                         obx_vma address) {
  const coff_native_entry* table = cf->raw_native;
  const uint64_t count = cf->raw_syment_count;
  const char* first = nullptr;
  const char* current = nullptr;
  const char* best = nullptr;
  obx_vma best_distance = 0;
  for (uint64_t i = 0; i < count; i += 1 + table[i].u.syment.n_numaux) {
    const coff_internal_syment& s = table[i].u.syment;
    if (s.n_sclass == C_FILE) {
      current = s.n_ptr;
      if (first == nullptr) first = current;
      continue;
    }
    if (current == nullptr || s.n_scnum <= 0 || !coff_is_function_type(aobx, s.n_type) ||
        coff_section_from_obx_index(aobx, s.n_scnum) != section)
      continue;
    // A symbol's value includes its section's address.
    if (s.n_value > address) continue;
    const obx_vma distance = address - s.n_value;
    if (best == nullptr || distance <= best_distance) {
      best = current;
      best_distance = distance;
    }
  }
  return best != nullptr ? best : first;
}

// The line of the function's ".bf" entry, to which its line numbers are
// relative; 0 when it has none and its line numbers are the lines.
uint32_t function_base_line(const obx* aobx, const coff_symbol_record* function) {
  const coff_native_entry* s = function->native;
  const coff_file_data* cf = coff_file_data_of(aobx);
  if (s == nullptr || cf == nullptr || cf->raw_native == nullptr || s < cf->raw_native ||
      s >= cf->raw_native + cf->raw_syment_count)
    return 0;
  const coff_native_entry* end = cf->raw_native + cf->raw_syment_count;
  const coff_native_entry* bf = s + 1 + s->u.syment.n_numaux;
  if (bf < end && bf->u.syment.n_scnum == N_DEBUG) bf += 1 + bf->u.syment.n_numaux;
  if (bf >= end || bf->u.syment.n_sclass != C_FCN || bf->u.syment.n_numaux == 0) return 0;
  return bf[1].u.auxent.x_sym.lnno;
}

uint32_t line_in_function(uint32_t line_number, uint32_t base) {
  return base != 0 ? line_number + base - 1 : line_number;
}

}  // namespace

static bool find_nearest_line(obx* aobx, obx_symbol** symbols, obx_section* section, obx_vma offset,
                              const char** filename_ptr, const char** functionname_ptr,
                              unsigned* line_ptr, unsigned* discriminator_ptr,
                              const dwarf_debug_section* debug_sections) {
  coff_file_data* cf = coff_file_data_of(aobx);
  *filename_ptr = nullptr;
  *functionname_ptr = nullptr;
  *line_ptr = 0;
  if (cf == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  bool found = false;
  if (!_obx_stab_section_find_nearest_line(aobx, symbols, section, offset, &found, filename_ptr,
                                           functionname_ptr, line_ptr, &cf->line_info))
    return false;
  if (found) return true;

  if (_obx_dwarf2_find_nearest_line(aobx, debug_sections, section, symbols, offset, filename_ptr,
                                    functionname_ptr, line_ptr, discriminator_ptr, 0,
                                    &cf->dwarf2_find_line_info))
    return true;

  *filename_ptr = nullptr;
  *functionname_ptr = nullptr;
  *line_ptr = 0;
  // The symbol table also brings the line numbers in.
  if (cf->raw_native == nullptr && !coff_backend_of(aobx)->read_symbol_table_hook(aobx))
    return false;
  if (cf->raw_native == nullptr) return false;

  *filename_ptr = nearest_file(aobx, cf, section, offset + section->vma);

  coff_section_data* sdata = coff_section_data_of(section, section->owner == aobx);
  const auto* lines = static_cast<const coff_line_entry*>(section->line_numbers);
  const uint32_t line_count = section->line_number_count;
  uint32_t i = 0;
  uint32_t line_base = 0;
  obx_vma function_value = 0;
  bool in_function = false;
  if (sdata != nullptr && sdata->line_cached && offset >= sdata->line_offset &&
      sdata->line_index < line_count) {
    i = sdata->line_index;
    *functionname_ptr = sdata->line_function;
    line_base = sdata->line_base;
    function_value = sdata->line_function_value;
    in_function = *functionname_ptr != nullptr;
  }

  // The entry the walk stopped before, or line_count when it ran off the end.
  uint32_t resume = i;
  if (lines != nullptr) {
    for (; i < line_count; ++i) {
      const coff_line_entry& l = lines[i];
      if (l.line_number == 0) {
        const auto* function = reinterpret_cast<const coff_symbol_record*>(l.sym);
        if (function == nullptr) break;
        if (function->symbol.value > offset) break;
        resume = i;
        *functionname_ptr = function->symbol.name;
        function_value = function->symbol.value;
        in_function = true;
        line_base = function_base_line(aobx, function);
        *line_ptr = line_base;
      } else {
        if (l.offset > offset) break;
        *line_ptr = line_in_function(l.line_number, line_base);
      }
    }
    if (i >= line_count && in_function && offset - function_value > last_function_slop) {
      *functionname_ptr = nullptr;
      *line_ptr = 0;
      in_function = false;
    }
  }

  if (sdata != nullptr) {
    sdata->line_cached = true;
    sdata->line_offset = offset;
    // Resuming at the last function entry reads the lines after it again.
    sdata->line_index = resume;
    sdata->line_function = *functionname_ptr;
    sdata->line_base = line_base;
    sdata->line_function_value = function_value;
  }
  return *filename_ptr != nullptr || *functionname_ptr != nullptr || *line_ptr != 0;
}

bool coff_find_nearest_line_with_names(obx* aobx, obx_symbol** symbols, obx_section* section,
                                       obx_vma offset, const char** filename_ptr,
                                       const char** functionname_ptr, unsigned* line_ptr,
                                       const dwarf_debug_section* debug_sections) {
  return find_nearest_line(aobx, symbols, section, offset, filename_ptr, functionname_ptr, line_ptr,
                           nullptr, debug_sections);
}

bool coff_find_nearest_line(obx* aobx, obx_section* section, obx_symbol** symbols, obx_vma offset,
                            const char** filename_ptr, const char** functionname_ptr,
                            unsigned* line_ptr) {
  return coff_find_nearest_line_with_names(aobx, symbols, section, offset, filename_ptr,
                                           functionname_ptr, line_ptr, dwarf_debug_sections);
}

bool coff_find_nearest_line_discriminator(obx* aobx, obx_section* section, obx_symbol** symbols,
                                          obx_vma offset, const char** filename_ptr,
                                          const char** functionname_ptr, unsigned* line_ptr,
                                          unsigned* discriminator_ptr) {
  if (discriminator_ptr != nullptr) *discriminator_ptr = 0;
  return find_nearest_line(aobx, symbols, section, offset, filename_ptr, functionname_ptr, line_ptr,
                           discriminator_ptr, dwarf_debug_sections);
}

bool coff_find_inliner_info(obx* aobx, const char** filename_ptr, const char** functionname_ptr,
                            unsigned* line_ptr) {
  coff_file_data* cf = coff_file_data_of(aobx);
  if (cf == nullptr) return false;
  return _obx_dwarf2_find_inliner_info(aobx, filename_ptr, functionname_ptr, line_ptr,
                                       &cf->dwarf2_find_line_info);
}
