// Line lookup in stabs.
//
// ".stab" is an array of 12-byte records; ".stabstr" the strings of one or
// more objects back to back, each object's stabs beginning with an N_UNDF
// record that gives the size of its strings. The first query builds an
// index with one entry per function (and one per source file without
// functions), sorted by address; a query then finds its entry by binary
// search and scans the line records from there to the next entry. A
// one-entry cache serves runs of queries between the same two lines.
//
// The sections are read whole into the descriptor's arena, and ".stab" is
// relocated by hand: its relocations are plain 32-bit words. Every string
// offset is checked against the string section (which gets a NUL after its
// end), and a relocation is applied only inside the section.
#include <libintl.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "obx/dwarf/dwarf.h"
#include "obx/queries.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

// libiberty's host file-name comparisons; its header is not installed.
extern "C" int filename_ncmp(const char* s1, const char* s2, size_t n);

namespace {

constexpr uint8_t N_UNDF = 0x00;
constexpr uint8_t N_FUN = 0x24;
constexpr uint8_t N_SLINE = 0x44;
constexpr uint8_t N_DSLINE = 0x46;
constexpr uint8_t N_BSLINE = 0x48;
constexpr uint8_t N_SO = 0x64;
constexpr uint8_t N_SOL = 0x84;

constexpr size_t STRDXOFF = 0;
constexpr size_t TYPEOFF = 4;
constexpr size_t DESCOFF = 6;
constexpr size_t VALOFF = 8;
constexpr size_t STABSIZE = 12;

struct stab_index_entry {
  obx_vma val;
  const uint8_t* stab;
  const uint8_t* str;
  const char* directory_name;
  const char* file_name;
  const char* function_name;
};
// cmpindexentry compares the first 64-bit field.
static_assert(offsetof(stab_index_entry, val) == 0);

struct obx_stab_line_index {
  obx_section* stabsec;
  obx_section* strsec;
  uint8_t* stabs;
  uint8_t* strs;
  stab_index_entry* indextable;
  int indextablesize;
  stab_index_entry* cached_indexentry;
  obx_vma cached_offset;
  const uint8_t* cached_stab;
  const char* cached_file_name;
  char* filename;
  // Whole records only: a torn last record is not read.
  uint8_t* stabs_end;
  obx_size_type strsize;
};

// The string at offset from base, or none when it starts outside the
// string section; it always ends within it, thanks to the NUL put after it.
const char* stab_string(const obx_stab_line_index* info, const uint8_t* base, uint64_t offset) {
  const uint64_t used = static_cast<uint64_t>(base - info->strs);
  if (used > info->strsize || offset >= info->strsize - used) return nullptr;
  return reinterpret_cast<const char*>(base + offset);
}

bool is_absolute_path(const char* name) {
  return name[0] == '/' || name[0] == '\\' ||
         (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':');
}

bool read_whole_section(obx* aobx, obx_section* sec, obx_size_type size, uint8_t* buf) {
  return size == 0 || obx_get_section_contents(aobx, sec, buf, 0, size);
}

bool relocate_stabs(obx* aobx, obx_symbol** symbols, obx_stab_line_index* info,
                    obx_size_type stabsize) {
  const int64_t reloc_size = obx_get_reloc_upper_bound(aobx, info->stabsec);
  if (reloc_size < 0) return false;
  auto** relocs = static_cast<obx_reloc**>(obx_malloc(reloc_size != 0 ? reloc_size : 1));
  if (relocs == nullptr) return false;
  const int64_t reloc_count = obx_canonicalize_reloc(aobx, info->stabsec, relocs, symbols);
  if (reloc_count < 0) {
    std::free(relocs);
    return false;
  }

  const obx_target* t = aobx->target;
  for (int64_t i = 0; i < reloc_count; ++i) {
    const obx_reloc* r = relocs[i];
    // The NONE relocations.
    if (r->howto != nullptr && r->howto->dst_mask == 0) continue;
    if (r->howto == nullptr || r->howto->right_shift != 0 || obx_get_reloc_size(r->howto) != 4 ||
        r->howto->bit_size != 32 || r->howto->pc_relative != 0 || r->howto->bit_pos != 0 ||
        r->howto->dst_mask != 0xffffffff) {
      _obx_error_handler(dgettext("obx", "Unsupported .stab relocation"));
      obx_set_error(obx_error_invalid_operation);
      std::free(relocs);
      return false;
    }
    if (stabsize < 4 || r->address > stabsize - 4) continue;
    const obx_symbol* sym = r->sym_ptr != nullptr ? *r->sym_ptr : nullptr;
    if (sym == nullptr || sym->section == nullptr) continue;

    uint8_t* word = info->stabs + r->address;
    uint64_t val = t->data_get32(word) & r->howto->src_mask;
    val += sym->value + sym->section->vma + static_cast<uint64_t>(r->addend);
    t->data_put32(val, word);
  }
  std::free(relocs);
  return true;
}

// One pass over the records: the number of index entries the records ask
// for, which decides whether there is an index at all, and a bound that the
// filling pass cannot exceed (at most one entry per N_SO and N_FUN, one for
// the last file), which sizes it. The first alone would be too small for
// some malformed runs of N_SO records.
struct index_count {
  uint64_t entries;
  uint64_t bound;
};

index_count count_index_entries(obx* aobx, const obx_stab_line_index* info) {
  index_count count{0, 1};
  bool saw_fun = true;
  for (const uint8_t* stab = info->stabs; stab < info->stabs_end; stab += STABSIZE) {
    if (stab[TYPEOFF] == N_SO) {
      ++count.bound;
      if (aobx->target->data_get32(stab + STRDXOFF) == 0) continue;
      if (!saw_fun) ++count.entries;
      saw_fun = false;
      // A directory and then a file name.
      if (info->stabs_end - stab > static_cast<ptrdiff_t>(STABSIZE) &&
          stab[STABSIZE + TYPEOFF] == N_SO) {
        stab += STABSIZE;
        ++count.bound;
      }
    } else if (stab[TYPEOFF] == N_FUN) {
      saw_fun = true;
      ++count.entries;
      ++count.bound;
    }
  }
  if (!saw_fun) ++count.entries;
  return count;
}

void build_index(obx* aobx, obx_stab_line_index* info, uint64_t size) {
  const obx_target* t = aobx->target;
  stab_index_entry* table = info->indextable;
  // The last slot is the sentinel's.
  const uint64_t limit = size - 1;
  uint64_t i = 0;
  bool saw_fun = true;
  const char* directory_name = nullptr;
  const char* file_name = nullptr;
  const uint8_t* last_stab = nullptr;
  const uint8_t* str = info->strs;
  uint64_t stroff = 0;

  auto add_file_entry = [&] {
    if (last_stab == nullptr || i >= limit) return;
    table[i++] = {t->data_get32(last_stab + VALOFF), last_stab, str, directory_name, file_name,
                  nullptr};
  };

  for (const uint8_t* stab = info->stabs; stab < info->stabs_end && i < limit;
       stab += STABSIZE) {
    switch (stab[TYPEOFF]) {
      case N_UNDF:
        // The header of the next object's stabs: its strings follow the
        // previous object's.
        if (stroff > info->strsize - static_cast<uint64_t>(str - info->strs)) break;
        str += stroff;
        stroff = t->data_get32(stab + VALOFF);
        break;

      case N_SO:
        if (!saw_fun) add_file_entry();
        saw_fun = false;
        file_name = stab_string(info, str, t->data_get32(stab + STRDXOFF));
        if (file_name == nullptr || *file_name == '\0') {
          // The end of a file.
          directory_name = nullptr;
          file_name = nullptr;
          saw_fun = true;
        } else {
          last_stab = stab;
          if (info->stabs_end - stab > static_cast<ptrdiff_t>(STABSIZE) &&
              stab[STABSIZE + TYPEOFF] == N_SO) {
            stab += STABSIZE;
            directory_name = file_name;
            file_name = stab_string(info, str, t->data_get32(stab + STRDXOFF));
          } else {
            directory_name = nullptr;
          }
        }
        break;

      case N_SOL:
        file_name = stab_string(info, str, t->data_get32(stab + STRDXOFF));
        break;

      case N_FUN: {
        saw_fun = true;
        const char* name = stab_string(info, str, t->data_get32(stab + STRDXOFF));
        if (name == nullptr || *name == '\0') break;
        table[i++] = {t->data_get32(stab + VALOFF), stab, str, directory_name, file_name, name};
        break;
      }

      default:
        break;
    }
  }
  if (!saw_fun) add_file_entry();
  table[i++] = {~obx_vma{0}, info->stabs_end, str, nullptr, nullptr, nullptr};
  info->indextablesize = static_cast<int>(i);
  std::qsort(table, i, sizeof(stab_index_entry), cmpindexentry);
}

// Reads and indexes the stabs; false leaves *pinfo unset, so that the next
// query tries again.
bool load_stabs(obx* aobx, obx_symbol** symbols, void** pinfo) {
  auto* info = static_cast<obx_stab_line_index*>(obx_zalloc(aobx, sizeof(obx_stab_line_index)));
  if (info == nullptr) return false;

  info->stabsec = obx_get_section_by_name(aobx, ".stab");
  info->strsec = obx_get_section_by_name(aobx, ".stabstr");
  if (info->stabsec == nullptr || info->strsec == nullptr) {
    info->stabsec = obx_get_section_by_name(aobx, "$GDB_SYMBOLS$");
    info->strsec = obx_get_section_by_name(aobx, "$GDB_STRINGS$");
  }
  if (info->stabsec == nullptr || info->strsec == nullptr) {
    *pinfo = info;
    return true;
  }

  const obx_size_type stabsize =
      info->stabsec->raw_size != 0 ? info->stabsec->raw_size : info->stabsec->size;
  const obx_size_type strsize =
      info->strsec->raw_size != 0 ? info->strsec->raw_size : info->strsec->size;
  if (stabsize == ~obx_size_type{0} || strsize == ~obx_size_type{0}) {
    obx_set_error(obx_error_no_memory);
    return false;
  }
  if (!_obx_debug_section_fits_file(aobx, info->stabsec, stabsize) ||
      !_obx_debug_section_fits_file(aobx, info->strsec, strsize)) {
    obx_set_error(obx_error_file_truncated);
    return false;
  }
  info->stabs = static_cast<uint8_t*>(obx_alloc(aobx, stabsize + 1));
  info->strs = static_cast<uint8_t*>(obx_alloc(aobx, strsize + 1));
  if (info->stabs == nullptr || info->strs == nullptr) return false;
  if (!read_whole_section(aobx, info->stabsec, stabsize, info->stabs) ||
      !read_whole_section(aobx, info->strsec, strsize, info->strs))
    return false;
  info->strs[strsize] = '\0';
  info->strsize = strsize;
  info->stabs_end = info->stabs + stabsize / STABSIZE * STABSIZE;

  if (!relocate_stabs(aobx, symbols, info, stabsize)) return false;

  const index_count count = count_index_entries(aobx, info);
  if (count.entries == 0) {
    *pinfo = info;
    return true;
  }
  // The index is searched with int positions.
  if (count.bound >= INT_MAX) {
    obx_set_error(obx_error_file_too_big);
    return false;
  }
  // One more for the sentinel.
  info->indextable = static_cast<stab_index_entry*>(
      obx_alloc2(aobx, count.bound + 1, sizeof(stab_index_entry)));
  if (info->indextable == nullptr) return false;
  build_index(aobx, info, count.bound + 1);
  *pinfo = info;
  return true;
}

}  // namespace

bool _obx_stab_section_find_nearest_line(obx* aobx, obx_symbol** symbols, obx_section* section,
                                         obx_vma offset, bool* found, const char** filename,
                                         const char** functionname, unsigned* line,
                                         void** pinfo) {
  *found = false;
  *filename = aobx->filename;
  *functionname = nullptr;
  *line = 0;

  if (*pinfo == nullptr && !load_stabs(aobx, symbols, pinfo)) return false;
  auto* info = static_cast<obx_stab_line_index*>(*pinfo);
  if (info->stabsec == nullptr || info->strsec == nullptr || info->indextablesize == 0)
    return true;

  const obx_target* t = aobx->target;
  // The stabs hold absolute addresses.
  offset += section->vma;

  const stab_index_entry* indexentry = nullptr;
  const uint8_t* stab;
  const char* file_name;
  if (info->cached_indexentry != nullptr && offset >= info->cached_offset &&
      offset < (info->cached_indexentry + 1)->val) {
    stab = info->cached_stab;
    indexentry = info->cached_indexentry;
    file_name = info->cached_file_name;
  } else {
    int low = 0;
    int high = info->indextablesize - 1;
    while (low != high) {
      const int mid = (high + low) / 2;
      if (offset >= info->indextable[mid].val && offset < info->indextable[mid + 1].val) {
        indexentry = &info->indextable[mid];
        break;
      }
      if (info->indextable[mid].val > offset)
        high = mid;
      else
        low = mid + 1;
    }
    if (indexentry == nullptr) return true;
    stab = indexentry->stab + STABSIZE;
    file_name = indexentry->file_name;
  }

  const char* directory_name = indexentry->directory_name;
  const uint8_t* str = indexentry->str;
  bool saw_line = false;
  bool saw_func = false;
  for (; stab < (indexentry + 1)->stab; stab += STABSIZE) {
    bool done = false;
    switch (stab[TYPEOFF]) {
      case N_SOL:
        if (t->data_get32(stab + VALOFF) <= offset) {
          file_name = stab_string(info, str, t->data_get32(stab + STRDXOFF));
          *line = 0;
        }
        break;

      case N_SLINE:
      case N_DSLINE:
      case N_BSLINE: {
        // Relative to the function when there is one.
        const obx_vma val = (indexentry->function_name != nullptr ? indexentry->val : 0) +
                            t->data_get32(stab + VALOFF);
        // The first line of a function is taken even when it lies beyond
        // the address: some compilers put it late.
        if (!saw_line || val <= offset) {
          *line = static_cast<unsigned>(t->data_get16(stab + DESCOFF));
          info->cached_stab = stab;
          info->cached_offset = val;
          info->cached_file_name = file_name;
          info->cached_indexentry = const_cast<stab_index_entry*>(indexentry);
        }
        if (val > offset) done = true;
        saw_line = true;
        break;
      }

      case N_FUN:
      case N_SO:
        if (saw_func || saw_line) done = true;
        saw_func = true;
        break;

      default:
        break;
    }
    if (done) break;
  }

  *found = true;

  if (file_name == nullptr || is_absolute_path(file_name) || directory_name == nullptr) {
    *filename = file_name;
  } else {
    const size_t dirlen = std::strlen(directory_name);
    if (info->filename == nullptr || filename_ncmp(info->filename, directory_name, dirlen) != 0 ||
        filename_cmp(info->filename + dirlen, file_name) != 0) {
      const size_t len = std::strlen(file_name) + 1;
      auto* joined = static_cast<char*>(obx_alloc(aobx, dirlen + len));
      if (joined == nullptr) return false;
      std::memcpy(joined, directory_name, dirlen);
      std::memcpy(joined + dirlen, file_name, len);
      info->filename = joined;
    }
    *filename = info->filename;
  }

  if (indexentry->function_name != nullptr) {
    // "main:F1" names the function main.
    char* name = const_cast<char*>(indexentry->function_name);
    if (char* colon = std::strchr(name, ':')) *colon = '\0';
    *functionname = name;
  }
  return true;
}
