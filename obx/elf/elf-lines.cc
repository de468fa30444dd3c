// The nearest source line of an address, for ELF files.
//
// Debug information is asked in a fixed order of preference: DWARF 1,
// DWARF 2-4, then stabs. What they leave open (a function name, or every
// answer when the file has no debug information) comes from the symbol
// table: the function symbol that encloses the address, with the file
// symbol that precedes it.
#include <cstdint>

#include "obx/dwarf/dwarf.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

// How far the walk over the symbols has come: file symbols seen after the
// first other symbol name only the local symbols that follow them.
enum class walk_state { nothing_seen, symbol_seen, file_after_symbol_seen };

// Adds the function name when the debug information gave none. A file name already found is kept:
// passing null for it stops elf_find_function from overwriting it with the one from the symbol
// table.
void fill_function(obx* aobx, obx_symbol** symbols, obx_section* section, obx_vma offset,
                   const char** filename_ptr, const char** functionname_ptr) {
  if (*functionname_ptr != nullptr) return;
  elf_find_function(aobx, symbols, section, offset,
                    *filename_ptr != nullptr ? nullptr : filename_ptr, functionname_ptr);
}

}  // namespace

// Finds the function for an offset in a section and keeps the result in the file's cache, so that
// a run of lookups inside one function walks the symbols once. symbols must end with a null
// pointer. Either output pointer may be null if the caller does not want that answer.
obx_symbol* elf_find_function(obx* aobx, obx_symbol** symbols, obx_section* section,
                              obx_vma offset, const char** filename_ptr,
                              const char** functionname_ptr) {
  if (symbols == nullptr) return nullptr;
  elf_file_data* tdata = elf_file_data_of(aobx);
  // The cache starts zeroed, and its null func makes the first lookup a miss.
  if (tdata->function_cache == nullptr) {
    tdata->function_cache =
        static_cast<elf_function_cache*>(obx_zalloc(aobx, sizeof(elf_function_cache)));
    if (tdata->function_cache == nullptr) return nullptr;
  }
  elf_function_cache* cache = tdata->function_cache;

  // A function at 0x100 of size 0x40 answers offsets 0x100 to 0x13f from the cache; 0x140 starts a
  // new walk. The lower bound is tested first so that the unsigned subtraction cannot wrap. The
  // symbol table is not part of the key, so a file must be queried with one table throughout.
  const bool cached = cache->last_section == section && cache->func != nullptr &&
                      offset >= cache->func->value &&
                      offset - cache->func->value < cache->func_size;
  if (!cached) {
    const elf_backend_record* bed = elf_backend_of(aobx);
    auto* maybe_function = bed != nullptr && bed->maybe_function_sym != nullptr
                               ? bed->maybe_function_sym
                               : _obx_elf_maybe_function_sym;
    const obx_symbol* file = nullptr;
    obx_vma low_func = 0;
    walk_state state = walk_state::nothing_seen;
    // Cleared before the walk, so that a walk that finds nothing does not leave the previous
    // function behind.
    cache->filename = nullptr;
    cache->func = nullptr;
    cache->func_size = 0;
    cache->last_section = section;

    for (obx_symbol** p = symbols; *p != nullptr; ++p) {
      obx_symbol* sym = *p;
      if ((sym->flags & SYM_FILE) != 0) {
        file = sym;
        // A file symbol that comes before all others does not change the state; one that follows
        // an ordinary symbol does.
        if (state == walk_state::symbol_seen) state = walk_state::file_after_symbol_seen;
        continue;
      }
      if (state == walk_state::nothing_seen) state = walk_state::symbol_seen;

      obx_vma code_off = 0;
      const obx_size_type size = maybe_function(sym, section, &code_off);
      // Size 0 means the symbol is no function of this section. Functions that start after the
      // offset cannot contain it.
      if (size == 0 || code_off > offset) continue;
      // The highest start wins, and at equal starts the larger size. low_func and func_size both
      // begin at 0, so a function at 0 is taken through the second test. The end is not compared:
      // with functions at 0x10 (size 0x100) and 0x40 (size 8), offset 0x80 selects the one at
      // 0x40.
      if (!(code_off > low_func || (code_off == low_func && size > cache->func_size))) continue;
      cache->func = sym;
      cache->func_size = size;
      cache->filename = nullptr;
      low_func = code_off;
      // A local function belongs to the file symbol before it. Global symbols follow the locals of
      // all files, so the last file symbol says nothing about them unless every file symbol so far
      // preceded the first other symbol. Otherwise the file name stays null.
      if (file != nullptr &&
          ((sym->flags & SYM_LOCAL) != 0 || state != walk_state::file_after_symbol_seen))
        cache->filename = file->name;
    }
  }

  if (cache->func == nullptr) return nullptr;
  if (filename_ptr != nullptr) *filename_ptr = cache->filename;
  if (functionname_ptr != nullptr) *functionname_ptr = cache->func->name;
  return cache->func;
}

bool _obx_elf_find_nearest_line(obx* aobx, obx_section* section, obx_symbol** symbols,
                                obx_vma offset, const char** filename_ptr,
                                const char** functionname_ptr, unsigned* line_ptr) {
  return _obx_elf_find_nearest_line_discriminator(aobx, section, symbols, offset, filename_ptr,
                                                  functionname_ptr, line_ptr, nullptr);
}

// Asks each reader in turn and stops at the first that answers. filename_ptr, functionname_ptr and
// line_ptr must be valid; only discriminator_ptr may be null. It is cleared first because only the
// DWARF 2 reader receives it.
bool _obx_elf_find_nearest_line_discriminator(obx* aobx, obx_section* section,
                                              obx_symbol** symbols, obx_vma offset,
                                              const char** filename_ptr,
                                              const char** functionname_ptr, unsigned* line_ptr,
                                              unsigned* discriminator_ptr) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  if (discriminator_ptr != nullptr) *discriminator_ptr = 0;

  if (_obx_dwarf1_find_nearest_line(aobx, section, symbols, offset, filename_ptr,
                                    functionname_ptr, line_ptr,
                                    tdata != nullptr ? &tdata->dwarf1_state : nullptr)) {
    fill_function(aobx, symbols, section, offset, filename_ptr, functionname_ptr);
    return true;
  }

  if (_obx_dwarf2_find_nearest_line(aobx, dwarf_debug_sections, section, symbols, offset,
                                    filename_ptr, functionname_ptr, line_ptr, discriminator_ptr,
                                    0, &tdata->dwarf2_state)) {
    fill_function(aobx, symbols, section, offset, filename_ptr, functionname_ptr);
    return true;
  }

  bool found = false;
  // A false return here is an error in the reader and ends the search. Having no stabs for the
  // address is reported through found instead, and the symbol table is still tried.
  if (!_obx_stab_section_find_nearest_line(aobx, symbols, section, offset, &found, filename_ptr,
                                           functionname_ptr, line_ptr, &tdata->stabs_line_state))
    return false;
  // A stabs answer with neither a function nor a line is too little, so the symbol table is asked
  // as well.
  if (found && (*functionname_ptr != nullptr || *line_ptr != 0)) return true;

  if (symbols == nullptr) return false;
  if (elf_find_function(aobx, symbols, section, offset, filename_ptr, functionname_ptr) ==
      nullptr)
    return false;
  *line_ptr = 0;
  return true;
}

bool _obx_elf_find_line(obx* aobx, obx_symbol** symbols, obx_symbol* symbol,
                        const char** filename_ptr, unsigned* line_ptr) {
  return _obx_elf_find_line_discriminator(aobx, symbols, symbol, filename_ptr, line_ptr, nullptr);
}

// Goes from a symbol to its line using DWARF 2 data alone. It shares dwarf2_state with the address
// lookup, so both work from one parsed copy of the debug information.
bool _obx_elf_find_line_discriminator(obx* aobx, obx_symbol** symbols, obx_symbol* symbol,
                                      const char** filename_ptr, unsigned* line_ptr,
                                      unsigned* discriminator_ptr) {
  return _obx_dwarf2_find_line(aobx, symbols, symbol, filename_ptr, line_ptr, discriminator_ptr, 0,
                               &elf_file_data_of(aobx)->dwarf2_state);
}

// No address is passed, so the answer depends on what the preceding nearest-line lookup left in
// dwarf2_state. Call it after such a lookup on the same file.
bool _obx_elf_find_inliner_info(obx* aobx, const char** filename_ptr,
                                const char** functionname_ptr, unsigned* line_ptr) {
  return _obx_dwarf2_find_inliner_info(aobx, filename_ptr, functionname_ptr, line_ptr,
                                       &elf_file_data_of(aobx)->dwarf2_state);
}
