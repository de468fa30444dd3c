// Reading ELF symbols, relocations and symbol versions, and the small
// target-vector and back-end operations that answer questions about a
// file that was read.
//
// Canonical symbols are made afresh on every read, in file order without
// the null symbol; relocations are read once per section and kept. Sizes
// and counts come from section headers that were checked only for their
// own consistency, so each reader checks them against the file before it
// allocates or reads anything.
#include <libintl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-segments.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/queries.h"
#include "obx/reloc.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

// Passed to obx_assert by the relocation readers, so their assertions report this name together
// with the line number.
constexpr const char* elfcode_source_name = "/amiga/Morlane/tarvik/repo/obx/elfcode";

// The back end is tested as well as the format, because callers of the public program header
// queries may pass a descriptor of another kind.
bool is_elf(const obx* aobx) {
  return is_elf_descriptor(aobx) && elf_backend_of(aobx) != nullptr;
}

// A section's table must lie inside the file before its size is trusted.
bool table_fits(obx* aobx, const elf_internal_section_header* hdr) {
  // The error is set here, so callers only have to return their own failure value.
  if (_obx_elf_fits_in_file(aobx, hdr->sh_offset, hdr->sh_size)) return true;
  obx_set_error(obx_error_file_truncated);
  return false;
}

// Reads the whole table into a buffer the caller owns, released with free. A null result means the
// bounds check, the allocation or the read failed; an empty table still yields a buffer.
std::unique_ptr<uint8_t, decltype(&free)> read_table(obx* aobx,
                                                     const elf_internal_section_header* hdr) {
  std::unique_ptr<uint8_t, decltype(&free)> buf(nullptr, free);
  if (!table_fits(aobx, hdr)) return buf;
  // At least one byte is asked for, so a table of size zero does not look like a failed
  // allocation.
  buf.reset(static_cast<uint8_t*>(obx_malloc(hdr->sh_size != 0 ? hdr->sh_size : 1)));
  if (buf != nullptr && !_obx_elf_read_at(aobx, hdr->sh_offset, buf.get(), hdr->sh_size))
    buf.reset();
  return buf;
}

// Builds the canonical flags in two independent steps, binding first and then type, so a weak
// function ends up with SYM_WEAK and SYM_FUNCTION together. Bindings and types not listed add
// nothing.
uint32_t flags_of(const elf_internal_symbol& isym, bool dynamic) {
  uint32_t flags = 0;
  switch (elf_st_bind(isym.st_info)) {
    case STB_LOCAL:
      flags |= SYM_LOCAL;
      break;
    case STB_GLOBAL:
      // An undefined or common global gets no binding flag; its section pointer carries that fact.
      // The synthetic symbol builder relies on this when it adds SYM_GLOBAL itself.
      if (isym.st_shndx != SHN_UNDEF && isym.st_shndx != SHN_COMMON) flags |= SYM_GLOBAL;
      break;
    case STB_WEAK:
      flags |= SYM_WEAK;
      break;
    case STB_GNU_UNIQUE:
      flags |= SYM_UNIQUE;
      break;
    default:
      break;
  }
  switch (elf_st_type(isym.st_info)) {
    case STT_OBJECT:
    case STT_COMMON:
      flags |= SYM_OBJECT;
      break;
    case STT_FUNC:
      flags |= SYM_FUNCTION;
      break;
    case STT_SECTION:
      // Section and file symbols are also marked as debugging symbols, so their flags alone set
      // them apart from symbols that name code or data.
      flags |= SYM_SECTION_SYM | SYM_DEBUGGING;
      break;
    case STT_FILE:
      flags |= SYM_FILE | SYM_DEBUGGING;
      break;
    case STT_TLS:
      flags |= SYM_THREAD_LOCAL;
      break;
    case STT_RELC:
      flags |= SYM_RELC;
      break;
    case STT_SRELC:
      flags |= SYM_SRELC;
      break;
    case STT_GNU_IFUNC:
      flags |= SYM_INDIRECT_FUNCTION;
      break;
    default:
      break;
  }
  if (dynamic) flags |= SYM_DYNAMIC;
  return flags;
}

// Finds the section by name before making it, so the common symbols of one plugin file share a
// single section however often the table is read. Returns null if the section cannot be made.
obx_section* plugin_common_section(obx* aobx) {
  obx_section* sec = obx_get_section_by_name(aobx, "COMMON");
  if (sec == nullptr)
    sec = obx_make_section_with_flags(aobx, "COMMON",
                                      SEC_ALLOC | SEC_IS_COMMON | SEC_EXCLUDE | SEC_KEEP);
  return sec;
}

// A section can have a REL header, a RELA header, both or neither. Null covers both a section
// without ELF information and one without this kind of relocation.
elf_internal_section_header* rel_header(obx_section* sec) {
  elf_section_info* info = elf_section_info_of(sec);
  return info != nullptr ? info->rel.header : nullptr;
}

elf_internal_section_header* rela_header(obx_section* sec) {
  elf_section_info* info = elf_section_info_of(sec);
  return info != nullptr ? info->rela.header : nullptr;
}

// A null header or a zero entry size counts as no entries, which also avoids dividing by zero. A
// trailing partial entry is dropped: 100 bytes of 12-byte entries count as 8.
uint64_t entry_count(const elf_internal_section_header* hdr) {
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

// Dynamic relocation sections: relocation sections linked to the dynamic
// symbol table.
bool is_dynamic_reloc_section(const obx* aobx, const obx_section* s) {
  // The link to the dynamic symbol table is what matters: a relocation section linked to the
  // ordinary symbol table is not selected. Callers test dynsymtab_index for zero first, since zero
  // means there is no dynamic table.
  const elf_section_info* info = elf_section_info_of(s);
  return info != nullptr && info->header.sh_link == elf_file_data_of(aobx)->dynsymtab_index &&
         (info->header.sh_type == SHT_REL || info->header.sh_type == SHT_RELA);
}

// Pointer and count are reset together so nobody walks a half-filled array. A null pointer also
// tells the symbol reader that the table has still to be read. The memory itself is not released
// here.
void clear_references(elf_file_data* tdata) {
  tdata->version_references = nullptr;
  tdata->version_reference_count = 0;
}

void clear_definitions(elf_file_data* tdata) {
  tdata->version_definitions = nullptr;
  tdata->version_definition_count = 0;
}

// The version references; the largest vna_other seen goes to *highest.
bool read_version_references(obx* aobx, uint64_t* highest) {
  // Records and their auxiliary entries form chains of relative offsets. Each offset is checked
  // against the bytes left before it is followed, and the entries are stored in arrays whose next
  // pointers follow the order of reading.
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_internal_section_header* hdr = &tdata->dynverref_header;
  constexpr uint64_t need_size = sizeof(elf_external_verneed);
  constexpr uint64_t aux_size = sizeof(elf_external_vernaux);
  const uint64_t size = hdr->sh_size;
  const uint32_t count = hdr->sh_info;

  // The array is attached to the file data before it is filled, so every later failure has to
  // detach it again.
  auto fail = [&] {
    clear_references(tdata);
    return false;
  };
  // Each reference takes a record of its own, so a count the section
  // cannot hold is damage, refused before anything is allocated.
  if (count != 0 && (size < need_size || count > size / need_size)) {
    obx_set_error(obx_error_bad_value);
    return fail();
  }
  // One element is allocated even for a count of zero, because a non-null pointer is the sign that
  // the table has been read.
  auto* refs = static_cast<elf_internal_verneed*>(
      obx_zalloc2(aobx, count != 0 ? count : 1, sizeof(elf_internal_verneed)));
  if (refs == nullptr) return fail();
  tdata->version_references = refs;
  tdata->version_reference_count = count;
  auto contents = read_table(aobx, hdr);
  if (contents == nullptr) return fail();
  const uint8_t* base = contents.get();

  uint64_t off = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // From here on, off is at most size - need_size, and the subtractions further down depend on
    // that to stay above zero.
    if (off > size - need_size) return fail();
    elf_internal_verneed* ref = &refs[i];
    _obx_elf_swap_verneed_in(aobx, reinterpret_cast<const elf_external_verneed*>(base + off), ref);
    ref->vn_owner = aobx;
    // The string lookup takes a 32-bit offset. A larger one is refused, as truncating it would
    // pick some other string.
    ref->vn_filename = ref->vn_file > UINT32_MAX
                           ? nullptr
                           : obx_elf_string_from_elf_section(aobx, hdr->sh_link,
                                                             static_cast<uint32_t>(ref->vn_file));
    if (ref->vn_filename == nullptr) return fail();

    if (ref->vn_cnt != 0) {
      // The entry count comes from the file too, so it is limited by what the section could hold
      // before memory is allocated for it.
      if (ref->vn_cnt > size / aux_size) return fail();
      ref->vn_auxptr = static_cast<elf_internal_vernaux*>(
          obx_zalloc2(aobx, ref->vn_cnt, sizeof(elf_internal_vernaux)));
      if (ref->vn_auxptr == nullptr) return fail();
    }
    // The first auxiliary entry must lie wholly in the section. With 16-byte entries, size 64 and
    // off 16, vn_aux may be at most 32, which places the entry in the last 16 bytes.
    if (ref->vn_aux > size - aux_size - off) return fail();
    uint64_t aux = off + ref->vn_aux;
    for (uint32_t j = 0; j < ref->vn_cnt; ++j) {
      elf_internal_vernaux* a = &ref->vn_auxptr[j];
      _obx_elf_swap_vernaux_in(aobx, reinterpret_cast<const elf_external_vernaux*>(base + aux), a);
      a->vna_nodename = a->vna_name > UINT32_MAX
                            ? nullptr
                            : obx_elf_string_from_elf_section(aobx, hdr->sh_link,
                                                              static_cast<uint32_t>(a->vna_name));
      if (a->vna_nodename == nullptr) return fail();
      // This maximum lets the definitions reader choose an index for the default version that no
      // reference uses.
      if (a->vna_other > *highest) *highest = a->vna_other;
      a->vna_nextptr = j + 1 < ref->vn_cnt ? a + 1 : nullptr;
      // The step of the last entry is neither checked nor followed: the count ends the chain, not
      // a zero vna_next.
      if (j + 1 < ref->vn_cnt) {
        if (a->vna_next > size - aux_size - aux) return fail();
        aux += a->vna_next;
      }
    }
    ref->vn_nextref = i + 1 < count ? ref + 1 : nullptr;
    if (i + 1 < count) {
      if (ref->vn_next > size - need_size - off) return fail();
      off += ref->vn_next;
    }
  }
  return true;
}

// Works in two passes. The first walks the chain to check its offsets and find the highest version
// index; the second stores each definition at index - 1. Indexes without a definition keep a
// zeroed slot, and of two definitions with the same index the later one stays.
bool read_version_definitions(obx* aobx, bool make_default, uint64_t highest_ref) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_internal_section_header* hdr = &tdata->dynverdef_header;
  constexpr uint64_t def_size = sizeof(elf_external_verdef);
  constexpr uint64_t aux_size = sizeof(elf_external_verdaux);
  const uint64_t size = hdr->sh_size;
  const uint32_t count = hdr->sh_info;

  auto fail = [&] {
    clear_definitions(tdata);
    return false;
  };
  // As with the references, this guards size - def_size against wrapping as well as refusing a
  // count that cannot fit.
  if (count != 0 && (size < def_size || count > size / def_size)) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  auto contents = read_table(aobx, hdr);
  if (contents == nullptr) return false;
  const uint8_t* base = contents.get();

  uint64_t maxidx = 0;
  uint64_t off = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (off > size - def_size) return fail();
    elf_internal_verdef def;
    _obx_elf_swap_verdef_in(aobx, reinterpret_cast<const elf_external_verdef*>(base + off), &def);
    // The mask drops the top bit of the 16-bit value, which is a flag and not part of the index.
    if ((def.vd_ndx & VERSYM_VERSION) > maxidx) maxidx = def.vd_ndx & VERSYM_VERSION;
    if (i + 1 < count) {
      if (def.vd_next > size - def_size - off) return fail();
      off += def.vd_next;
    }
  }
  // Adds one slot past every index in use. With definitions up to 2 and references up to 5, the
  // array gets 6 slots and the default version takes index 6.
  if (make_default) maxidx = (highest_ref > maxidx ? highest_ref : maxidx) + 1;

  // Again never zero elements, so that the pointer is non-null once the table has been read.
  auto* defs = static_cast<elf_internal_verdef*>(
      obx_zalloc2(aobx, maxidx != 0 ? maxidx : 1, sizeof(elf_internal_verdef)));
  if (defs == nullptr) return fail();
  tdata->version_definitions = defs;
  tdata->version_definition_count = static_cast<uint32_t>(maxidx);

  // The second pass takes the same steps as the first, so the offsets it follows have already been
  // checked.
  off = 0;
  for (uint32_t i = 0; i < count; ++i) {
    elf_internal_verdef mem;
    _obx_elf_swap_verdef_in(aobx, reinterpret_cast<const elf_external_verdef*>(base + off), &mem);
    const uint32_t idx = mem.vd_ndx & VERSYM_VERSION;
    // Index 0 has no slot, as idx - 1 would fall before the array. The upper end needs no test
    // because maxidx was taken over these same records.
    if (idx == 0) return fail();
    elf_internal_verdef* def = &defs[idx - 1];
    *def = mem;
    def->vd_owner = aobx;

    if (def->vd_cnt != 0) {
      if (def->vd_cnt > size / aux_size) return fail();
      def->vd_auxptr = static_cast<elf_internal_verdaux*>(
          obx_zalloc2(aobx, def->vd_cnt, sizeof(elf_internal_verdaux)));
      if (def->vd_auxptr == nullptr) return fail();
      // The first auxiliary entry must fit in what follows off. A definition without auxiliary
      // entries skips this test, and its offset is never read through.
      if (def->vd_aux > size - aux_size - off) return fail();
    }
    uint64_t aux = off + def->vd_aux;
    for (uint32_t j = 0; j < def->vd_cnt; ++j) {
      elf_internal_verdaux* a = &def->vd_auxptr[j];
      _obx_elf_swap_verdaux_in(aobx, reinterpret_cast<const elf_external_verdaux*>(base + aux), a);
      a->vda_nodename = a->vda_name > UINT32_MAX
                            ? nullptr
                            : obx_elf_string_from_elf_section(aobx, hdr->sh_link,
                                                              static_cast<uint32_t>(a->vda_name));
      if (a->vda_nodename == nullptr) return fail();
      a->vda_nextptr = j + 1 < def->vd_cnt ? a + 1 : nullptr;
      // Only steps that lead to another entry are checked and followed, which keeps aux at or
      // below size - aux_size.
      if (j + 1 < def->vd_cnt) {
        if (a->vda_next > size - aux_size - aux) return fail();
        aux += a->vda_next;
      }
    }
    // The first auxiliary entry supplies the version's own name; a definition without any stays
    // nameless.
    def->vd_nodename = def->vd_cnt != 0 ? def->vd_auxptr[0].vda_nodename : nullptr;
    // The entry after it in the array, which the array always has room for.
    def->vd_nextdef = idx < maxidx ? def + 1 : nullptr;
    off += mem.vd_next;
  }
  return true;
}

// Fills the last slot of the definitions array with a version named after the file's soname. It
// must run after the array is in place with its extra slot, since it takes the index from the
// array's size.
bool make_default_definition(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const uint32_t count = tdata->version_definition_count;
  // Both paths that lead here allocate at least one slot, so count - 1 is a valid position.
  elf_internal_verdef* def = &tdata->version_definitions[count - 1];
  const char* soname = obx_elf_get_dt_soname(aobx);
  auto* aux = static_cast<elf_internal_verdaux*>(obx_zalloc(aobx, sizeof(elf_internal_verdaux)));
  // Without a soname there is nothing to name the version after. All definitions are then dropped
  // and the version read fails.
  if (soname == nullptr || aux == nullptr) {
    clear_definitions(tdata);
    return false;
  }
  def->vd_version = VER_DEF_CURRENT;
  def->vd_flags = 0;
  // Slots are numbered from 1, so the last of count slots has index count, in line with the idx -
  // 1 placement used for definitions from the file.
  def->vd_ndx = static_cast<uint16_t>(count);
  def->vd_cnt = 1;
  def->vd_owner = aobx;
  def->vd_nodename = soname;
  def->vd_nextdef = nullptr;
  def->vd_auxptr = aux;
  aux->vda_nodename = soname;
  return true;
}

}  // namespace

// Returns the number of symbols without the null entry, or -1. If symptrs is given it needs room
// for as many pointers as the table has entries: the place saved by leaving out the null symbol
// holds the terminating null pointer.
int64_t obx_elf32_slurp_symbol_table(obx* aobx, obx_symbol** symptrs, bool dynamic) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  elf_internal_section_header* hdr = dynamic ? &tdata->dynsymtab_header : &tdata->symtab_header;
  const elf_internal_section_header* verhdr = nullptr;
  if (dynamic) {
    // Only the dynamic symbol table has a parallel version table, so verhdr stays null for the
    // ordinary one.
    if (tdata->dynversym_index != 0) verhdr = &tdata->dynversym_header;
    // A table with a section index but a null pointer has not been read yet. Later dynamic reads
    // find the pointers set and skip this.
    if (((tdata->dynverdef_index != 0 && tdata->version_definitions == nullptr) ||
         (tdata->dynverref_index != 0 && tdata->version_references == nullptr)) &&
        !_obx_elf_slurp_version_tables(aobx, false))
      return -1;
  }

  const uint64_t symcount = hdr->sh_size / sizeof(elf32_external_sym);
  // This return comes before the bounds check, so a file without this table yields an empty list
  // and not an error.
  if (symcount == 0) {
    if (symptrs != nullptr) *symptrs = nullptr;
    return 0;
  }
  // This must come before the two allocations below, whose sizes follow from symcount.
  if (!table_fits(aobx, hdr)) return -1;

  // The raw symbols are only needed during the conversion and are freed on return. The records are
  // allocated on the descriptor, because the pointers handed to the caller point into them.
  std::unique_ptr<elf_internal_symbol, decltype(&free)> isyms(
      obx_elf_get_elf_syms(aobx, hdr, symcount, 0, nullptr, nullptr, nullptr), free);
  if (isyms == nullptr) return -1;
  auto* records = static_cast<elf_symbol_record*>(
      obx_zalloc2(aobx, symcount, sizeof(elf_symbol_record)));
  if (records == nullptr) return -1;

  std::unique_ptr<uint8_t, decltype(&free)> versions(nullptr, free);
  if (verhdr != nullptr) {
    const uint64_t vercount = verhdr->sh_size / sizeof(elf_external_versym);
    // With unequal counts, entries could not be matched to symbols by index. The mismatch is
    // reported and the symbols are still read, with version_entry left at zero.
    if (vercount != symcount) {
      _obx_error_handler(_obx_msg("%s: version count (%ld) does not match symbol count (%ld)"),
                         aobx->filename, static_cast<long>(vercount), static_cast<long>(symcount));
    } else {
      versions = read_table(aobx, verhdr);
      if (versions == nullptr) return -1;
    }
  }

  // In linked files st_value is an address, while canonical values are relative to their section.
  // A symbol at 0x8010 in a section with vma 0x8000 gets the value 0x10. In relocatable files
  // st_value is already relative.
  const bool section_relative = (aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) != 0;
  elf_symbol_record* sym = records;
  // Starts at 1 to leave out the null symbol, so ELF symbol i lands in records[i - 1]. The
  // relocation reader depends on this shift by one.
  for (uint64_t i = 1; i < symcount; ++i, ++sym) {
    const elf_internal_symbol& isym = isyms.get()[i];
    sym->internal = isym;
    sym->symbol.owner = aobx;
    sym->symbol.name = obx_elf_sym_name(aobx, hdr, &isym, nullptr);
    sym->symbol.value = isym.st_value;

    if (isym.st_shndx == SHN_UNDEF) {
      sym->symbol.section = obx_und_section_ptr;
    } else if (isym.st_shndx == SHN_ABS) {
      sym->symbol.section = obx_abs_section_ptr;
    } else if (isym.st_shndx == SHN_COMMON) {
      sym->symbol.section = obx_com_section_ptr;
      // Commons from plugin files go into a real section of that file instead of the shared common
      // section.
      if ((aobx->flags & OBX_PLUGIN) != 0) {
        sym->symbol.section = plugin_common_section(aobx);
        if (sym->symbol.section == nullptr) return -1;
      }
      // A canonical common symbol carries its size as its value. The original st_value remains
      // available in sym->internal.
      sym->symbol.value = isym.st_size;
    } else {
      // An index that matches no section falls back to the absolute section, so the section
      // pointer is set either way and the subtraction below can use it.
      obx_section* sec = obx_section_from_elf_index(aobx, isym.st_shndx);
      sym->symbol.section = sec != nullptr ? sec : obx_abs_section_ptr;
    }
    if (section_relative) sym->symbol.value -= sym->symbol.section->vma;

    sym->symbol.flags = flags_of(isym, dynamic);
    // The version table includes the null symbol, so it is indexed with i and not i - 1. The cast
    // comes before the addition, which makes + i step by whole entries: symbol 5 uses bytes 10 and
    // 11.
    if (versions != nullptr) {
      elf_internal_versym iversym;
      _obx_elf_swap_versym_in(
          aobx, reinterpret_cast<const elf_external_versym*>(versions.get()) + i, &iversym);
      sym->version_entry = iversym.vs_vers;
    }
    // The hook runs last, when section, value, flags and version are filled in, so it can read or
    // override them.
    if (bed->symbol_hook != nullptr) bed->symbol_hook(aobx, &sym->symbol);
  }

  // symcount is at least 1 here, so this cannot go below zero. A table with just the null symbol
  // gives 0.
  const uint32_t filled = static_cast<uint32_t>(symcount - 1);
  // The back end sees the whole table before the caller's array is written, and a refusal fails
  // the read.
  if (bed->symbol_table_hook != nullptr && !bed->symbol_table_hook(aobx, records, filled)) return -1;
  if (symptrs != nullptr) {
    for (uint32_t i = 0; i < filled; ++i) symptrs[i] = &records[i].symbol;
    symptrs[filled] = nullptr;
  }
  return filled;
}

int64_t _obx_elf_get_symtab_upper_bound(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_internal_section_header* hdr = &tdata->symtab_header;
  // The caller allocates this much before the table is read: a size that
  // cannot be in the file is refused here.
  if (!table_fits(aobx, hdr)) return -1;
  // One pointer per table entry is exactly enough: a 64-byte table has 4 entries of 16 bytes,
  // giving 3 symbols and the terminator. An empty table still needs one slot for the terminator.
  const uint64_t symcount = hdr->sh_size / sizeof(elf32_external_sym);
  return static_cast<int64_t>((symcount != 0 ? symcount : 1) * sizeof(obx_symbol*));
}

int64_t _obx_elf_canonicalize_symtab(obx* aobx, obx_symbol** allocation) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  int64_t count = bed->class_info->slurp_symbol_table(aobx, allocation, false);
  // The relocation reader checks symbol indexes against this count, so the symbols must be read
  // before any relocations that refer to them. A failed read leaves the old count.
  if (count >= 0) aobx->symbol_count = static_cast<uint32_t>(count);
  return count;
}

int64_t _obx_elf_get_dynamic_symtab_upper_bound(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  // Unlike an empty ordinary table, a missing dynamic table is an error, so callers can tell a
  // file without one from a file whose table is empty.
  if (tdata->dynsymtab_index == 0) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  const elf_internal_section_header* hdr = &tdata->dynsymtab_header;
  if (!table_fits(aobx, hdr)) return -1;
  const uint64_t symcount = hdr->sh_size / sizeof(elf32_external_sym);
  return static_cast<int64_t>((symcount != 0 ? symcount : 1) * sizeof(obx_symbol*));
}

int64_t _obx_elf_canonicalize_dynamic_symtab(obx* aobx, obx_symbol** allocation) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  if (elf_file_data_of(aobx)->dynsymtab_index == 0) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  int64_t count = bed->class_info->slurp_symbol_table(aobx, allocation, true);
  // Kept apart from symbol_count because dynamic relocations index the dynamic table, and the
  // check on them has to use its size.
  if (count >= 0) aobx->dynamic_symbol_count = static_cast<uint32_t>(count);
  return count;
}

// Decodes reloc_count entries of one REL or RELA table into relents, which the caller has
// allocated. An entry with a bad symbol index is reported and tied to the absolute section; it
// does not stop the read.
bool elf_slurp_reloc_table_from_section(obx* aobx, obx_section* sec,
                                        elf_internal_section_header* rel_hdr,
                                        obx_size_type reloc_count, obx_reloc* relents,
                                        obx_symbol** symbols, bool dynamic) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  const uint64_t entsize = rel_hdr->sh_entsize;
  // REL and RELA entries are 8 and 12 bytes, and no other size can be decoded. This also rules out
  // a zero entry size before the division below.
  if (entsize != sizeof(elf32_external_rel) && entsize != sizeof(elf32_external_rela)) {
    obx_assert(elfcode_source_name, __LINE__);
    return false;
  }
  // Keeps p inside the buffer for the whole loop.
  if (reloc_count > rel_hdr->sh_size / entsize) {
    obx_assert(elfcode_source_name, __LINE__);
    return false;
  }
  auto contents = read_table(aobx, rel_hdr);
  if (contents == nullptr) return false;

  // The entry size, not the section type, decides which layout is read.
  const bool rela = entsize == sizeof(elf32_external_rela);
  const uint64_t symcount = dynamic ? aobx->dynamic_symbol_count : aobx->symbol_count;
  // In linked files r_offset is an address, made relative to the section the relocations apply to.
  // Dynamic relocations keep the address, because there sec is the relocation section itself and
  // its vma would be the wrong thing to subtract.
  const bool subtract_vma = (aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) != 0 && !dynamic;
  const uint8_t* p = contents.get();
  for (obx_size_type i = 0; i < reloc_count; ++i, p += entsize) {
    obx_reloc* relent = &relents[i];
    elf_internal_reloc rel;
    if (rela)
      bed->class_info->swap_reloca_in(aobx, p, &rel);
    else
      bed->class_info->swap_reloc_in(aobx, p, &rel);

    relent->address = rel.r_offset;
    if (subtract_vma) relent->address -= sec->vma;

    const uint64_t symndx = elf32_r_sym(rel.r_info);
    // Relocations without a symbol, or read without a symbol array, refer to the absolute
    // section's symbol, so sym_ptr can be followed without a test for a missing symbol.
    if (symndx == STN_UNDEF || symbols == nullptr) {
      relent->sym_ptr = obx_abs_section_ptr->symbol_ptr;
    } else if (symndx > symcount) {
      _obx_error_handler(_obx_msg("%s(%s): relocation %d has invalid symbol index %ld"),
                         aobx->filename, sec->name, static_cast<int>(i),
                         static_cast<long>(symndx));
      relent->sym_ptr = obx_abs_section_ptr->symbol_ptr;
    } else {
      // This points at a slot of the caller's array, not at the symbol. The relocations are kept
      // on the section, so the array must live as long as they are used.
      relent->sym_ptr = symbols + symndx - 1;
    }
    relent->addend = rel.r_addend;
    relent->howto = nullptr;

    // The decoder for the entry's own kind is preferred. A back end that supplies only one of the
    // two has it used for both kinds.
    auto* decode = rela ? bed->info_to_howto : bed->info_to_howto_rel;
    if (decode == nullptr) decode = rela ? bed->info_to_howto_rel : bed->info_to_howto;
    if (decode != nullptr) decode(aobx, relent, &rel);
    // Readers walk every relocation's howto; an entry the back end could
    // not decode stays harmless.
    if (relent->howto == nullptr) relent->howto = &none_howto;
  }
  return true;
}

// Reads a section's relocations once and keeps them in relocs_in. Later calls return at once,
// whatever symbols and dynamic they pass. Success can leave relocs_in null when there is nothing
// to read, so callers test for that.
bool obx_elf32_slurp_reloc_table(obx* aobx, obx_section* sec, obx_symbol** symbols,
                                 bool dynamic) {
  if (sec->relocs_in != nullptr) return true;

  elf_internal_section_header* rel_hdr = nullptr;
  elf_internal_section_header* rel_hdr2 = nullptr;
  uint64_t count = 0, count2 = 0;
  if (!dynamic) {
    if ((sec->flags & SEC_RELOC) == 0 || sec->reloc_count == 0) return true;
    // An ordinary section may have both kinds of table. They share one array, with the REL entries
    // first and the RELA entries from relents + count on.
    rel_hdr = rel_header(sec);
    rel_hdr2 = rela_header(sec);
    count = entry_count(rel_hdr);
    count2 = entry_count(rel_hdr2);
    if (count + count2 != sec->reloc_count) {
      obx_assert(elfcode_source_name, __LINE__);
      sec->reloc_count = static_cast<uint32_t>(count + count2);
    }
    if (!((rel_hdr != nullptr && sec->reloc_file_pos == rel_hdr->sh_offset) ||
          (rel_hdr2 != nullptr && sec->reloc_file_pos == rel_hdr2->sh_offset)))
      obx_assert(elfcode_source_name, __LINE__);
  } else {
    // In the dynamic case sec is itself the relocation section, so its own header describes the
    // table.
    elf_section_info* info = elf_section_info_of(sec);
    if (info == nullptr) return false;
    if (sec->size == 0) return true;
    rel_hdr = &info->header;
    count = entry_count(rel_hdr);
  }

  // Both tables are checked before anything is allocated, since the size of the array follows from
  // their headers.
  for (elf_internal_section_header* hdr : {rel_hdr, rel_hdr2})
    if (hdr != nullptr && !table_fits(aobx, hdr)) return false;
  if (count + count2 == 0) return true;

  auto* relents = static_cast<obx_reloc*>(obx_alloc2(aobx, count + count2, sizeof(obx_reloc)));
  if (relents == nullptr) return false;
  if (rel_hdr != nullptr &&
      !elf_slurp_reloc_table_from_section(aobx, sec, rel_hdr, count, relents, symbols, dynamic))
    return false;
  if (rel_hdr2 != nullptr && !elf_slurp_reloc_table_from_section(aobx, sec, rel_hdr2, count2,
                                                                 relents + count, symbols, dynamic))
    return false;
  // Set only after both tables have been decoded. A failure part-way leaves relocs_in null, so a
  // later call tries again and never sees a partial array.
  sec->relocs_in = relents;
  return true;
}

int64_t _obx_elf_get_reloc_upper_bound(obx* aobx, obx_section* sec) {
  // The tables are checked here because the caller allocates from this answer before reading them.
  for (elf_internal_section_header* hdr : {rel_header(sec), rela_header(sec)})
    if (hdr != nullptr && !table_fits(aobx, hdr)) return -1;
  return static_cast<int64_t>((uint64_t{sec->reloc_count} + 1) * sizeof(obx_reloc*));
}

int64_t _obx_elf_canonicalize_reloc(obx* aobx, obx_section* sec, obx_reloc** relptr,
                                    obx_symbol** symbols) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  if (!bed->class_info->slurp_reloc_table(aobx, sec, symbols, false)) return -1;
  // The reader may succeed without making an array, for example when the section lacks SEC_RELOC;
  // the count is then taken as zero.
  uint32_t n = sec->relocs_in != nullptr ? sec->reloc_count : 0;
  // The pointers lead into the array kept on the section, so repeated calls give the same
  // relocations and the caller must not free them.
  for (uint32_t i = 0; i < n; ++i) relptr[i] = &sec->relocs_in[i];
  relptr[n] = nullptr;
  return n;
}

int64_t _obx_elf_get_dynamic_reloc_upper_bound(obx* aobx) {
  if (elf_file_data_of(aobx)->dynsymtab_index == 0) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  // Starts with the slot for the terminating null pointer; each matching section then adds one
  // pointer per entry.
  uint64_t total = sizeof(obx_reloc*);
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(aobx, s)) continue;
    const elf_internal_section_header* hdr = &elf_section_info_of(s)->header;
    if (!table_fits(aobx, hdr)) return -1;
    total += entry_count(hdr) * sizeof(obx_reloc*);
  }
  return static_cast<int64_t>(total);
}

int64_t _obx_elf_canonicalize_dynamic_reloc(obx* aobx, obx_reloc** storage, obx_symbol** syms) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  if (elf_file_data_of(aobx)->dynsymtab_index == 0) {
    obx_set_error(obx_error_invalid_operation);
    return -1;
  }
  // Uses the same section test and entry count as the upper bound, so the sections' relocations
  // and one terminator fit in storage of that size. The symbols in syms must come from the dynamic
  // table.
  int64_t ret = 0;
  for (obx_section* s = aobx->sections; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(aobx, s)) continue;
    if (!bed->class_info->slurp_reloc_table(aobx, s, syms, true)) return -1;
    // An empty relocation section reads successfully without an array and adds nothing.
    if (s->relocs_in == nullptr) continue;
    const uint64_t n = entry_count(&elf_section_info_of(s)->header);
    for (uint64_t i = 0; i < n; ++i) *storage++ = &s->relocs_in[i];
    ret += static_cast<int64_t>(n);
  }
  *storage = nullptr;
  return ret;
}

// References are read before definitions, because the highest index they use helps size the
// definitions array when a default version is wanted.
bool _obx_elf_slurp_version_tables(obx* aobx, bool default_imported_symver) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  uint64_t highest_ref = 0;
  if (tdata->dynverref_index != 0 && !read_version_references(aobx, &highest_ref)) return false;

  if (tdata->dynverdef_index != 0) {
    if (!read_version_definitions(aobx, default_imported_symver, highest_ref)) return false;
  } else if (default_imported_symver) {
    // Without a definitions table the array exists only to hold the default version in its last
    // slot. A highest reference of 0 to 2 gives 3 slots, and 5 gives 6, so the default's index is
    // above every reference.
    const uint64_t count = highest_ref < 3 ? 3 : highest_ref + 1;
    tdata->version_definitions =
        static_cast<elf_internal_verdef*>(obx_zalloc2(aobx, count, sizeof(elf_internal_verdef)));
    if (tdata->version_definitions == nullptr) return false;
    tdata->version_definition_count = static_cast<uint32_t>(count);
  }

  return !default_imported_symver || make_default_definition(aobx);
}

void _obx_elf_get_symbol_info(obx*, obx_symbol* symbol, obx_symbol_info_record* ret) {
  obx_symbol_info(symbol, ret);
}

bool _obx_elf_is_local_label_name(obx*, const char* name) {
  // Matches names such as ".L12", "..x" and "_.L_5", but not ".text". Each test stops at the first
  // character that differs, so a short name is not read past its end.
  return (name[0] == '.' && (name[1] == 'L' || name[1] == '.')) ||
         (name[0] == '_' && name[1] == '.' && name[2] == 'L' && name[3] == '_');
}

// Aborts when called; it returns nothing to its caller.
void* _obx_elf_get_lineno(obx*, obx_symbol*) {
  _obx_abort(elf_source_name, __LINE__, "_obx_elf_get_lineno");
}

// Makes one symbol named like "puts@plt" for each PLT relocation whose entry the back end can
// locate. The first pass measures and the second fills a single block: the symbols, then their
// names. The caller frees the block as a whole. Returns 0 if the file offers nothing to work from,
// and -1 on failure.
int64_t _obx_elf_get_synthetic_symtab(obx* aobx, int64_t, obx_symbol**, int64_t dynsymcount,
                                      obx_symbol** dynsyms, obx_symbol** ret) {
  *ret = nullptr;
  const elf_backend_record* bed = elf_backend_of(aobx);
  elf_file_data* tdata = elf_file_data_of(aobx);
  if ((aobx->flags & (OBX_DYNAMIC | OBX_EXECUTABLE)) == 0 || dynsymcount <= 0 ||
      bed->plt_sym_val == nullptr)
    return 0;

  const char* relplt_name = bed->relplt_name != nullptr
                                ? bed->relplt_name
                                : bed->feature_bits.rela_for_plt_and_copies ? ".rela.plt"
                                                                            : ".rel.plt";
  obx_section* relplt = obx_get_section_by_name(aobx, relplt_name);
  if (relplt == nullptr || elf_section_info_of(relplt) == nullptr) return 0;
  const elf_internal_section_header* hdr = &elf_section_info_of(relplt)->header;
  // The relocations are resolved against dynsyms, so the section must really be linked to the
  // dynamic symbol table.
  if (hdr->sh_link != tdata->dynsymtab_index ||
      (hdr->sh_type != SHT_REL && hdr->sh_type != SHT_RELA))
    return 0;
  obx_section* plt = obx_get_section_by_name(aobx, ".plt");
  if (plt == nullptr) return 0;

  if (!bed->class_info->slurp_reloc_table(aobx, relplt, dynsyms, true)) return -1;
  const uint64_t count = relplt->relocs_in != nullptr ? entry_count(hdr) : 0;

  // Skips leading zeros but keeps at least one digit, so "00000010" becomes "10". The result
  // points into buf, which has to outlive it; both passes use this so that their lengths agree.
  auto addend_text = [&](const obx_reloc* p, char* buf) {
    obx_sprintf_vma(aobx, buf, static_cast<obx_vma>(p->addend));
    const char* digits = buf;
    while (digits[0] == '0' && digits[1] != '\0') ++digits;
    return digits;
  };
  uint64_t size = count * sizeof(obx_symbol);
  for (uint64_t i = 0; i < count; ++i) {
    const obx_reloc* p = &relplt->relocs_in[i];
    // The sizeof counts the final null, so "puts@plt" takes 4 + 5 = 9 bytes. With an addend of
    // 0x10, "puts+0x10@plt" takes 5 more, 14 in all.
    size += strlen((*p->sym_ptr)->name) + sizeof("@plt");
    if (p->addend != 0) {
      char buf[30];
      size += sizeof("+0x") - 1 + strlen(addend_text(p, buf));
    }
  }

  auto* block = static_cast<obx_symbol*>(obx_malloc(size != 0 ? size : 1));
  if (block == nullptr) return -1;
  // The names start after room for count symbols, not n, because n is not known until the loop
  // ends. Skipped entries simply leave part of the block unused.
  char* names = reinterpret_cast<char*>(block + count);
  int64_t n = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const obx_reloc* p = &relplt->relocs_in[i];
    // The back end gets the relocation's position in the table, so i must also advance for entries
    // that are skipped. An address of all ones means this relocation has no PLT entry.
    const obx_vma addr = bed->plt_sym_val(i, plt, p);
    if (addr == ~obx_vma{0}) continue;
    obx_symbol* s = &block[n++];
    *s = **p->sym_ptr;
    // The copied symbol is often undefined, and such symbols were given no SYM_GLOBAL. The copy is
    // defined in the PLT, so the flag is added here.
    if ((s->flags & SYM_LOCAL) == 0) s->flags |= SYM_GLOBAL;
    // These are bare obx_symbol objects with no ELF record around them. The flag stops
    // _obx_elf_maybe_function_sym from reading a size that is not there.
    s->flags |= SYM_SYNTHETIC;
    s->section = plt;
    s->value = addr - plt->vma;
    s->name = names;
    s->target_data.p = nullptr;
    size_t len = strlen((*p->sym_ptr)->name);
    memcpy(names, (*p->sym_ptr)->name, len);
    names += len;
    if (p->addend != 0) {
      char buf[30];
      const char* digits = addend_text(p, buf);
      memcpy(names, "+0x", 3);
      names += 3;
      len = strlen(digits);
      memcpy(names, digits, len);
      names += len;
    }
    // Copies the terminating null too, so names moves on to the start of the next string.
    memcpy(names, "@plt", sizeof("@plt"));
    names += sizeof("@plt");
  }
  *ret = block;
  return n;
}

bool _obx_elf_validate_reloc(obx* aobx, obx_reloc* areloc) {
  const obx_symbol* sym = *areloc->sym_ptr;
  // If the symbol comes from a file of the same target, the relocation type already belongs to
  // this format and is left alone.
  if (sym->owner != nullptr && sym->owner->target == aobx->target) return true;

  const obx_howto* howto = areloc->howto;
  // A foreign type is translated through a generic code chosen by width and by whether it is
  // pc-relative; the target is then asked for its own type with that code. A width not listed
  // counts as unsupported.
  obx_reloc_code_real code = OBX_RELOC_NONE;
  bool mapped = true;
  if (howto->pc_relative) {
    switch (howto->bit_size) {
      case 8: code = OBX_RELOC_8_PCREL; break;
      case 12: code = OBX_RELOC_12_PCREL; break;
      case 16: code = OBX_RELOC_16_PCREL; break;
      case 24: code = OBX_RELOC_24_PCREL; break;
      case 32: code = OBX_RELOC_32_PCREL; break;
      case 64: code = OBX_RELOC_64_PCREL; break;
      default: mapped = false; break;
    }
  } else {
    switch (howto->bit_size) {
      case 8: code = OBX_RELOC_8; break;
      case 14: code = OBX_RELOC_14; break;
      case 16: code = OBX_RELOC_16; break;
      case 26: code = OBX_RELOC_26; break;
      case 32: code = OBX_RELOC_32; break;
      case 64: code = OBX_RELOC_64; break;
      default: mapped = false; break;
    }
  }
  const obx_howto* replacement = mapped ? obx_reloc_type_lookup(aobx, code) : nullptr;
  if (replacement == nullptr) {
    _obx_error_handler(_obx_msg("%B: unsupported relocation type %s"), aobx, howto->name);
    obx_set_error(obx_error_bad_value);
    return false;
  }
  // The two types may disagree on whether the relocation's address is already part of the addend.
  // If only the replacement has pcrel_offset set, the address is added: with address 0x10, an
  // addend of -4 becomes 12. In the opposite case it is subtracted.
  if (howto->pc_relative && replacement->pcrel_offset != howto->pcrel_offset) {
    if (replacement->pcrel_offset)
      areloc->addend += static_cast<obx_signed_vma>(areloc->address);
    else
      areloc->addend -= static_cast<obx_signed_vma>(areloc->address);
  }
  areloc->howto = replacement;
  return true;
}

// Has the shape of a relocation decoder but aborts when called, so it suits a back end whose
// relocations are never decoded this way.
void _obx_elf_no_info_to_howto(obx*, obx_reloc*, elf_internal_reloc*) {
  _obx_abort(elf_source_name, __LINE__, "_obx_elf_no_info_to_howto");
}

// Reports success and changes nothing, leaving the section contents as they were.
obx_reloc_result _obx_elf_rel_vtable_reloc_fn(obx*, obx_reloc*, obx_symbol*, void*, obx_section*,
                                              obx*, char**) {
  return obx_reloc_ok;
}

int _obx_elf_sizeof_headers(obx* aobx, obx_link_info* info) {
  int ret = sizeof(elf32_external_ehdr);
  if (info != nullptr && info->relocatable) return ret;
  // A descriptor that is not an ELF file yet has no program headers.
  elf_file_data* tdata = elf_file_data_of(aobx);
  if (tdata == nullptr) return ret;
  // All ones means the size has not been worked out yet. It is computed once and kept, so later
  // changes to the segment plan do not alter the answer. With 3 planned segments it is 3 * 32 = 96
  // bytes, 148 together with the 52-byte ELF header.
  if (tdata->program_header_size == ~obx_size_type{0}) {
    const obx_size_type plans = elf_segment_plan_count(tdata);
    tdata->program_header_size = plans != 0 ? plans * sizeof(elf32_external_phdr)
                                            : get_program_header_size(aobx, info);
  }
  return ret + static_cast<int>(tdata->program_header_size);
}

bool _obx_elf_set_arch_mach(obx* aobx, uint32_t arch, uint64_t machine) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  // Only two known and different architectures conflict; if either is unknown, the request goes on
  // to the default handler.
  if (bed != nullptr && arch != obx_arch_unknown && bed->architecture != obx_arch_unknown &&
      bed->architecture != arch)
    return false;
  return obx_default_set_arch_mach(aobx, arch, machine);
}

void _obx_elf_set_osabi(obx* aobx, obx_link_info*) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  uint8_t osabi = static_cast<uint8_t>(bed->os_abi_value);
  // The GNU value replaces only an unspecified one, so a back end that names its own ABI keeps it.
  if (osabi == ELFOSABI_NONE && tdata->uses_os_extensions) osabi = ELFOSABI_GNU;
  tdata->header.e_ident[EI_OSABI] = osabi;
}

bool _obx_elf_is_function_type(uint32_t type) { return type == STT_FUNC || type == STT_GNU_IFUNC; }

obx_size_type _obx_elf_maybe_function_sym(const obx_symbol* sym, obx_section* sec,
                                          obx_vma* code_off) {
  // Symbols without any type are not excluded, so untyped labels in code still count as possible
  // functions.
  constexpr uint32_t not_functions =
      SYM_SECTION_SYM | SYM_FILE | SYM_OBJECT | SYM_THREAD_LOCAL | SYM_RELC | SYM_SRELC;
  if ((sym->flags & not_functions) != 0 || sym->section != sec) return 0;
  *code_off = sym->value;
  obx_size_type size = 0;
  // Reading the size needs the full ELF record that the table reader puts around each symbol, so
  // synthetic symbols must not take this path.
  if ((sym->flags & SYM_SYNTHETIC) == 0)
    size = reinterpret_cast<const elf_symbol_record*>(sym)->internal.st_size;
  // Zero means "not a function", so a candidate of unknown size is reported as 1 byte.
  return size != 0 ? size : 1;
}

elf_reloc_type_class _obx_elf_reloc_type_class(const obx_link_info*, const obx_section*,
                                               const elf_internal_reloc*) {
  return reloc_class_normal;
}

int64_t obx_get_elf_phdr_upper_bound(obx* aobx) {
  if (!is_elf(aobx)) {
    obx_set_error(obx_error_wrong_format);
    return -1;
  }
  // Sized for the internal form of the headers, which is what obx_get_elf_phdrs copies out. There
  // is no terminating entry.
  return static_cast<int64_t>(uint64_t{elf_file_data_of(aobx)->header.e_phnum} *
                              sizeof(elf_internal_program_header));
}

int obx_get_elf_phdrs(obx* aobx, void* phdrs) {
  if (!is_elf(aobx)) {
    obx_set_error(obx_error_wrong_format);
    return -1;
  }
  const elf_file_data* tdata = elf_file_data_of(aobx);
  const uint32_t num = tdata->header.e_phnum;
  if (num != 0 && tdata->program_headers != nullptr)
    memcpy(phdrs, tdata->program_headers, num * sizeof(elf_internal_program_header));
  return static_cast<int>(num);
}

obx* obx_elf_obx_from_remote_memory(obx* templ, obx_vma ehdr_vma, obx_vma* loadbasep,
                                    elf_target_read_memory_fn target_read_memory) {
  // The work depends on the ELF class, so it is left to the back end; a back end without this
  // operation gives an invalid-operation error.
  const elf_backend_record* bed = elf_backend_of(templ);
  if (bed == nullptr || bed->from_remote_memory == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return nullptr;
  }
  return bed->from_remote_memory(templ, ehdr_vma, loadbasep, target_read_memory);
}

// Rebuilds a file image from a loaded ELF32 object. It reads the ELF header and program headers,
// works out the image size and load base from the PT_LOAD entries, copies those segments in, and
// wraps the result in a new in-memory descriptor with the template's target.
obx* _obx_elf32_obx_from_remote_memory(obx* templ, obx_vma ehdr_vma, obx_vma* loadbasep,
                                       elf_target_read_memory_fn target_read_memory) {
  elf32_external_ehdr x_ehdr;
  int err = target_read_memory(ehdr_vma, reinterpret_cast<uint8_t*>(&x_ehdr), sizeof x_ehdr);
  // The callback returns zero or an errno value, which is passed on as a system call error.
  if (err != 0) {
    errno = err;
    obx_set_error(obx_error_system_call);
    return nullptr;
  }
  // The headers are converted with the template's routines, so the class and byte order found in
  // memory must match the template.
  const uint8_t data = x_ehdr.e_ident[EI_DATA];
  const obx_endian order = templ->target->header_byte_order;
  if (!elf_file_p(&x_ehdr) || x_ehdr.e_ident[EI_VERSION] != EV_CURRENT ||
      x_ehdr.e_ident[EI_CLASS] != ELFCLASS32 ||
      !((data == ELFDATA2MSB && order == OBX_BIG_ENDIAN) ||
        (data == ELFDATA2LSB && order == OBX_LITTLE_ENDIAN))) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }
  elf_internal_header i_ehdr;
  elf_swap_ehdr_in(templ, &x_ehdr, &i_ehdr);
  // The table is read as an array of fixed-size entries, so another entry size cannot be handled,
  // and without program headers there would be nothing to copy.
  if (i_ehdr.e_phentsize != sizeof(elf32_external_phdr) || i_ehdr.e_phnum == 0) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }

  const uint64_t phbytes = uint64_t{i_ehdr.e_phnum} * sizeof(elf32_external_phdr);
  std::unique_ptr<elf32_external_phdr[], decltype(&free)> x_phdrs(
      static_cast<elf32_external_phdr*>(obx_malloc(phbytes)), free);
  std::unique_ptr<elf_internal_program_header[], decltype(&free)> i_phdrs(
      static_cast<elf_internal_program_header*>(
          obx_malloc2(i_ehdr.e_phnum, sizeof(elf_internal_program_header))),
      free);
  if (x_phdrs == nullptr || i_phdrs == nullptr) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  // The program headers are fetched relative to the ELF header's address, so they must be mapped
  // at the same distance from it as in the file.
  err = target_read_memory(ehdr_vma + static_cast<obx_vma>(i_ehdr.e_phoff),
                           reinterpret_cast<uint8_t*>(x_phdrs.get()), phbytes);
  if (err != 0) {
    errno = err;
    obx_set_error(obx_error_system_call);
    return nullptr;
  }

  // Both roundings expect a power of two, with 0 and 1 meaning no alignment. For 0x1234 and 0x1000
  // they give 0x1000 and 0x2000.
  auto align_down = [](uint64_t v, uint64_t a) { return a > 1 ? v & ~(a - 1) : v; };
  auto align_up = [](uint64_t v, uint64_t a) { return a > 1 ? (v + a - 1) & ~(a - 1) : v; };
  uint64_t contents_size = 0, last_end = 0, loadbase = ehdr_vma;
  bool loadbase_set = false, any_load = false;
  for (uint32_t i = 0; i < i_ehdr.e_phnum; ++i) {
    obx_elf32_swap_phdr_in(templ, &x_phdrs[i], &i_phdrs[i]);
    const elf_internal_program_header& p = i_phdrs[i];
    if (p.p_type != PT_LOAD) continue;
    any_load = true;
    const uint64_t end = static_cast<uint64_t>(p.p_offset) + p.p_filesz;
    // Memory is mapped in whole units of the alignment, so bytes after the segment's file data, up
    // to the rounded end, may be available too.
    const uint64_t rounded = align_up(end, p.p_align);
    if (rounded > contents_size) contents_size = rounded;
    // The first segment whose file offset rounds down to 0 holds the ELF header, so comparing
    // addresses gives the load base. With the header at 0x40000000, p_vaddr 0x8034 and alignment
    // 0x1000, it is 0x40000000 - 0x8000 = 0x3fff8000.
    if (!loadbase_set && align_down(static_cast<uint64_t>(p.p_offset), p.p_align) == 0) {
      loadbase = ehdr_vma - align_down(p.p_vaddr, p.p_align);
      loadbase_set = true;
    }
    last_end = end;
  }
  if (!any_load) {
    obx_set_error(obx_error_wrong_format);
    return nullptr;
  }

  const uint64_t shdr_end = static_cast<uint64_t>(i_ehdr.e_shoff) +
                            uint64_t{i_ehdr.e_shnum} * i_ehdr.e_shentsize;
  // The section header table is kept if it falls in the rounded part. With last_end 0x1234 and a
  // rounded size of 0x2000, a table ending at 0x1400 gives a size of 0x1400, while one ending at
  // 0x2100 is left out and the size is 0x1234.
  if (i_ehdr.e_shoff != 0 && contents_size >= shdr_end)
    contents_size = last_end > shdr_end ? last_end : shdr_end;
  else
    contents_size = last_end;
  // The ELF header is copied to the start of the buffer further down, so there must be room for
  // it.
  if (contents_size < sizeof x_ehdr) contents_size = sizeof x_ehdr;

  // Zeroed, so gaps between segments read as zeros.
  auto* contents = static_cast<uint8_t*>(obx_zmalloc(contents_size));
  if (contents == nullptr) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  for (uint32_t i = 0; i < i_ehdr.e_phnum; ++i) {
    const elf_internal_program_header& p = i_phdrs[i];
    if (p.p_type != PT_LOAD) continue;
    const uint64_t start = align_down(static_cast<uint64_t>(p.p_offset), p.p_align);
    uint64_t end = align_up(static_cast<uint64_t>(p.p_offset) + p.p_filesz, p.p_align);
    // The rounded end can pass the size chosen above, so it is cut to the buffer.
    if (end > contents_size) end = contents_size;
    if (start >= end) continue;
    err = target_read_memory(align_down(loadbase + p.p_vaddr, p.p_align), contents + start,
                             end - start);
    if (err != 0) {
      free(contents);
      errno = err;
      obx_set_error(obx_error_system_call);
      return nullptr;
    }
  }

  // If the section header table is not in the image, the header must not point to it, or readers
  // would look for sections past the end.
  if (i_ehdr.e_shoff == 0 || contents_size < shdr_end) {
    i_ehdr.e_shoff = 0;
    i_ehdr.e_shnum = 0;
    i_ehdr.e_shstrndx = 0;
  }
  elf_swap_ehdr_out(templ, &i_ehdr, &x_ehdr);
  memcpy(contents, &x_ehdr, sizeof x_ehdr);

  // The image record takes over contents, and the new descriptor takes over the image. Until that
  // is done, each failure has to free both here.
  auto* image = static_cast<obx_memory_image*>(obx_malloc(sizeof(obx_memory_image)));
  obx* nobx = image != nullptr ? _obx_new_obx() : nullptr;
  if (nobx == nullptr) {
    free(image);
    free(contents);
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  image->buffer = contents;
  image->size = contents_size;
  nobx->filename = "<in-memory>";
  nobx->target = templ->target;
  nobx->stream = image;
  nobx->iovec = &_obx_memory_iovec;
  nobx->flags |= OBX_IN_MEMORY;
  nobx->direction = OBX_DIR_READ;
  nobx->mtime = time(nullptr);
  nobx->mtime_known = 1;
  if (loadbasep != nullptr) *loadbasep = loadbase;
  return nobx;
}

// Returns the symbol's output address. For a section symbol in a merged section it also rewrites
// the addend, so that the returned address plus r_addend gives the place where the merged data
// ended up.
obx_vma _obx_elf_rela_local_sym(obx* aobx, elf_internal_symbol* sym, obx_section** psec,
                                elf_internal_reloc* rel) {
  obx_section* sec = *psec;
  obx_vma relocation =
      sec->output_section->vma + sec->output_offset + sym->st_value;
  if (elf_st_type(sym->st_info) == STT_SECTION && (sec->flags & SEC_MERGE) != 0 &&
      sec->info_kind == 2) {
    obx_section* msec = sec;
    // The lookup needs the full offset, value plus addend, since that selects the merged item. It
    // may also change *psec to the section that holds the kept copy.
    rel->r_addend = static_cast<int64_t>(_obx_merged_section_offset(
        aobx, psec, elf_section_info_of(sec)->sec_info,
        sym->st_value + static_cast<obx_vma>(rel->r_addend)));
    if (sec != *psec) {
      if ((sec->flags & SEC_EXCLUDE) != 0) (*psec)->kept_section = sec;
      msec = *psec;
    }
    // The caller will add relocation again, so it is taken out here. With relocation 0x2000 and
    // the data kept at offset 8 of a section placed at 0x3000, the addend becomes 0x1008 and the
    // sum is 0x3008.
    rel->r_addend -= static_cast<int64_t>(relocation);
    rel->r_addend += static_cast<int64_t>(msec->output_section->vma + msec->output_offset);
  }
  return relocation;
}

// The counterpart for addends not held in the relocation entry. The result is an offset relative
// to *psec, not an address, and *psec may have changed, so the caller must use the section as it
// stands afterwards.
obx_vma _obx_elf_rel_local_sym(obx* aobx, elf_internal_symbol* sym, obx_section** psec,
                               obx_vma addend) {
  obx_section* sec = *psec;
  if ((sec->flags & SEC_MERGE) == 0 || sec->info_kind != 2)
    return sym->st_value + addend;
  return _obx_merged_section_offset(aobx, psec, elf_section_info_of(sec)->sec_info,
                                    sym->st_value + addend);
}

obx_vma _obx_elf_section_offset(obx* aobx, obx_link_info* info, obx_section* sec,
                                obx_vma offset) {
  // Maps an offset in an input section to its place after the section's contents were edited.
  // info_kind says what sec_info holds, so it must be tested before sec_info is passed on.
  switch (sec->info_kind) {
    case 1:
      return _obx_stab_section_offset(sec, elf_section_info_of(sec)->sec_info, offset);
    case 3:
      return _obx_elf_eh_frame_section_offset(aobx, info, sec, offset);
    default:
      // Such a section is laid out back to front in address-sized slots. With size 0x20 and 4-byte
      // addresses, offset 0 maps to 0x1c and offset 4 to 0x18.
      if ((sec->flags & SEC_FLAVOUR_SPECIAL) != 0) {
        const obx_vma address_size = obx_arch_bits_per_address(aobx) / 8;
        return sec->size - offset - address_size;
      }
      return offset;
  }
}
