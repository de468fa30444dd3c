// The second half of the ELF writer: the ELF header, the symbol table and
// its string table, the file offset of every part, and the final write at
// close.
//
// Offsets only ever grow: sections, the section-name table and the
// section header table first, then the symbol tables, then the relocation
// sections, whose sizes are known only when their entries are made at
// close. The symbol string table is written during the layout because
// nothing that comes later can change it.
//
// Common symbols carry their size in their value, as the library keeps
// them; in the file the size goes to st_size and st_value states the
// alignment the block needs.
#include <libintl.h>

#include <cstdlib>

#include "obx/core/archinfo.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf-segments.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/core/hash.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

// Upper bound on the alignment swap_out_syms derives from the size of a common block when its
// record states none.
constexpr uint64_t largest_common_alignment = 16;

// Core files carry neither flag, so the format has to be tested too; otherwise they would be laid
// out section by section instead of by segments.
bool is_relocatable_object(const obx* aobx) {
  return (aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) == 0 && aobx->format != OBX_FORMAT_CORE;
}

bool is_reloc_type(uint32_t type) { return type == SHT_REL || type == SHT_RELA; }

// Picks the STT_ code from the flags. The tests run from the most specific flag down, so a symbol
// flagged both SYM_INDIRECT_FUNCTION and SYM_FUNCTION becomes STT_GNU_IFUNC. With no matching flag
// it stays STT_NOTYPE.
uint8_t symbol_type(const obx_symbol* sym) {
  const uint32_t flags = sym->flags;
  uint8_t type = STT_NOTYPE;
  if ((flags & SYM_THREAD_LOCAL) != 0)
    type = STT_TLS;
  else if ((flags & SYM_INDIRECT_FUNCTION) != 0)
    type = STT_GNU_IFUNC;
  else if ((flags & SYM_FUNCTION) != 0)
    type = STT_FUNC;
  else if ((flags & SYM_OBJECT) != 0)
    type = STT_OBJECT;
  else if ((flags & SYM_RELC) != 0)
    type = STT_RELC;
  else if ((flags & SYM_SRELC) != 0)
    type = STT_SRELC;
  // A symbol in a thread-local section is STT_TLS whatever its own flags said, because its value
  // is an offset into the TLS block and not an address. A null section is allowed here.
  if (sym->section != nullptr && (sym->section->flags & SEC_THREAD_LOCAL) != 0) type = STT_TLS;
  return type;
}

// The order of the tests decides when several flags are set: SYM_LOCAL beats all others, and a
// symbol flagged both SYM_UNIQUE and SYM_GLOBAL becomes STB_GNU_UNIQUE. A symbol with none of
// these flags is written as local.
uint8_t symbol_binding(const obx_symbol* sym) {
  const uint32_t flags = sym->flags;
  if ((flags & SYM_LOCAL) != 0) return STB_LOCAL;
  if ((flags & SYM_UNIQUE) != 0) return STB_GNU_UNIQUE;
  if ((flags & SYM_WEAK) != 0) return STB_WEAK;
  if ((flags & SYM_GLOBAL) != 0) return STB_GLOBAL;
  return STB_LOCAL;
}

// Joins binding and type into st_info, binding in the high four bits: STB_GLOBAL (1) with STT_FUNC
// (2) gives 0x12. Section symbols are tested first and ignore the type passed in; they are local
// unless flagged global.
uint8_t symbol_info(const obx_symbol* sym, uint8_t type) {
  const uint32_t flags = sym->flags;
  const obx_section* sec = sym->section;
  if ((flags & SYM_SECTION_SYM) != 0)
    return elf_st_info((flags & SYM_GLOBAL) != 0 ? STB_GLOBAL : STB_LOCAL, STT_SECTION);
  // A common symbol is global whatever its flags say, since the linker has to merge it with blocks
  // of the same name in other files.
  if (sec != nullptr && obx_is_com_section(sec)) return elf_st_info(STB_GLOBAL, type);
  // An undefined symbol must be resolved from another file, so it is written as weak or global and
  // never as local, even when the flags name no binding.
  if (sec != nullptr && obx_is_und_section(sec))
    return elf_st_info((flags & SYM_WEAK) != 0 ? STB_WEAK : STB_GLOBAL, type);
  if ((flags & SYM_FILE) != 0) return elf_st_info(STB_LOCAL, STT_FILE);
  return elf_st_info(symbol_binding(sym), type);
}

// The section index of a symbol defined in sec; SHN_BAD after a report.
uint32_t defined_symbol_shndx(obx* aobx, const obx_symbol* sym, obx_section* sec,
                              const elf_symbol_record* rec) {
  const elf_file_data* tdata = elf_file_data_of(aobx);
  // An absolute symbol whose record holds a mark refers to one of the file's own tables, which
  // have no obx_section. The mark is turned into the index that table has in this output, which
  // can differ from its index in the file the symbol came from. Other nonzero values fall back to
  // SHN_ABS.
  if (obx_is_abs_section(sec) && rec != nullptr && rec->internal.st_shndx != 0) {
    switch (rec->internal.st_shndx) {
      case mark_symtab:
        return tdata->symtab_index;
      case mark_dynsymtab:
        return tdata->dynsymtab_index;
      case mark_strtab:
        return tdata->strtab_index;
      case mark_shstrtab:
        return tdata->shstrtab_index;
      case mark_symtab_shndx:
        return tdata->symtab_shndx_index;
      default:
        return SHN_ABS;
    }
  }

  uint32_t shndx = _obx_elf_section_from_obx_section(aobx, sec);
  if (shndx != SHN_BAD) return shndx;

  // A section of another file that was never given an output section: a
  // section of this file with the same name stands in for it.
  obx_section* same_name = obx_get_section_by_name(aobx, sec->name);
  // The name is printed for the user, so a null one is replaced. The error is set after the
  // report, and SHN_BAD makes swap_out_syms give up the whole table.
  if (same_name == nullptr) {
    _obx_error_handler(
        _obx_msg("Unable to find equivalent output section for symbol '%s' from section '%s'"),
        sym->name != nullptr ? sym->name : "<Local sym>", sec->name);
    obx_set_error(obx_error_invalid_operation);
    return SHN_BAD;
  }
  shndx = _obx_elf_section_from_obx_section(aobx, same_name);
  // The section was found in this file, so it should have an index. The assertion reports the
  // broken state, and SHN_BAD still goes back to the caller.
  if (shndx == SHN_BAD) obx_assert(elf_source_name, __LINE__);
  return shndx;
}

// Writes the bytes held in memory for a header at its sh_offset, so that offset must be final. A
// short write counts as failure. The caller checks that contents is not null.
bool write_header_contents(obx* aobx, const elf_internal_section_header* hdr) {
  return obx_seek(aobx, hdr->sh_offset, SEEK_SET) == 0 &&
         obx_bwrite(hdr->contents, static_cast<file_ptr>(hdr->sh_size), aobx) ==
             static_cast<file_ptr>(hdr->sh_size);
}

}  // namespace

// Fills the ELF header as far as it is known before layout and starts the section-name table. The
// tables that belong to no obx_section get their names here.
bool prep_headers(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  const elf_class_info* cls = elf_class_of(aobx);
  elf_internal_header* ehdr = &tdata->header;

  // A layout that failed and is tried again starts with fresh names.
  if (tdata->shstrtab_builder != nullptr) _obx_elf_strtab_free(tdata->shstrtab_builder);
  tdata->shstrtab_builder = _obx_elf_strtab_init();
  if (tdata->shstrtab_builder == nullptr) return false;

  ehdr->e_ident[EI_MAG0] = ELFMAG0;
  ehdr->e_ident[EI_MAG1] = ELFMAG1;
  ehdr->e_ident[EI_MAG2] = ELFMAG2;
  ehdr->e_ident[EI_MAG3] = ELFMAG3;
  ehdr->e_ident[EI_CLASS] = cls->class_code;
  ehdr->e_ident[EI_DATA] =
      aobx->target->data_byte_order == OBX_BIG_ENDIAN ? ELFDATA2MSB : ELFDATA2LSB;
  ehdr->e_ident[EI_VERSION] = cls->version_code;

  // OBX_DYNAMIC is tested before OBX_EXECUTABLE, so a file with both flags, such as a
  // position-independent executable, becomes ET_DYN.
  if ((aobx->flags & OBX_DYNAMIC) != 0)
    ehdr->e_type = ET_DYN;
  else if ((aobx->flags & OBX_EXECUTABLE) != 0)
    ehdr->e_type = ET_EXEC;
  else if (aobx->format == OBX_FORMAT_CORE)
    ehdr->e_type = ET_CORE;
  else
    ehdr->e_type = ET_REL;

  // An unknown architecture is written as EM_NONE even if the back end has a machine number.
  ehdr->e_machine = obx_get_arch(aobx) != obx_arch_unknown && bed != nullptr
                        ? static_cast<uint16_t>(bed->e_machine_value)
                        : EM_NONE;
  ehdr->e_version = cls->version_code;
  ehdr->e_ehsize = cls->header_size;
  // Zero means no program headers, which is the final state for a relocatable object.
  ehdr->e_phoff = 0;
  ehdr->e_phentsize = 0;
  ehdr->e_phnum = 0;
  ehdr->e_entry = aobx->start_address;
  ehdr->e_shentsize = cls->section_header_size;

  elf_strtab_hash* names = tdata->shstrtab_builder;
  const uint64_t symtab_name = _obx_elf_strtab_add(names, ".symtab", false);
  const uint64_t strtab_name = _obx_elf_strtab_add(names, ".strtab", false);
  const uint64_t shstrtab_name = _obx_elf_strtab_add(names, ".shstrtab", false);
  // The failure value is checked at full width, before the results are narrowed to 32 bits for
  // sh_name.
  if (symtab_name == elf_strtab_failed || strtab_name == elf_strtab_failed ||
      shstrtab_name == elf_strtab_failed)
    return false;
  tdata->symtab_header.sh_name = static_cast<uint32_t>(symtab_name);
  tdata->strtab_header.sh_name = static_cast<uint32_t>(strtab_name);
  tdata->shstrtab_header.sh_name = static_cast<uint32_t>(shstrtab_name);
  return true;
}

// Builds the external symbol table in memory and collects the names in a new string table. On
// success the string table passes to the caller through sttp; on failure it is freed and sttp is
// left alone. The symbols must be mapped first, because the local count used below depends on it.
bool swap_out_syms(obx* aobx, obx_stringtab** sttp, bool relocatable) {
  if (!elf_map_symbols(aobx)) return false;
  obx_stringtab* stt = _obx_elf_stringtab_init();
  if (stt == nullptr) return false;
  auto fail = [&] {
    _obx_stringtab_free(stt);
    return false;
  };

  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  const elf_class_info* cls = elf_class_of(aobx);
  // One more than the symbols, for the null entry that ELF requires at index 0. Three symbols give
  // four entries, and output_symbols[i] lands at entry i + 1. The sum is made in 64 bits so that
  // it cannot wrap.
  const uint64_t entries = uint64_t{aobx->symbol_count} + 1;

  elf_internal_section_header* symtab = &tdata->symtab_header;
  symtab->sh_type = SHT_SYMTAB;
  symtab->sh_entsize = cls->symbol_size;
  symtab->sh_size = entries * cls->symbol_size;
  // ELF wants the index of the first symbol that is not local: two locals fill entries 1 and 2, so
  // sh_info is 3. This holds only while the locals come first in output_symbols.
  symtab->sh_info = tdata->local_symbol_count + 1;
  symtab->sh_addralign = uint64_t{1} << cls->file_align_log2;
  tdata->strtab_header.sh_type = SHT_STRTAB;

  auto* outbound = static_cast<uint8_t*>(obx_alloc2(aobx, entries, cls->symbol_size));
  if (outbound == nullptr) return fail();
  symtab->contents = outbound;

  uint8_t* outbound_shndx = nullptr;
  elf_internal_section_header* shndx = &tdata->symtab_shndx_header;
  // A name on this header is the sign that the layout wants an extended index table. It runs
  // parallel to the symbol table, one entry per symbol, for section numbers too large for the
  // 16-bit st_shndx.
  if (shndx->sh_name != 0) {
    outbound_shndx =
        static_cast<uint8_t*>(obx_zalloc2(aobx, entries, sizeof(elf_external_sym_shndx)));
    if (outbound_shndx == nullptr) return fail();
    shndx->contents = outbound_shndx;
    shndx->sh_type = SHT_SYMTAB_SHNDX;
    shndx->sh_size = entries * sizeof(elf_external_sym_shndx);
    shndx->sh_addralign = sizeof(elf_external_sym_shndx);
    shndx->sh_entsize = sizeof(elf_external_sym_shndx);
  }

  // Both cursors move together, so entry n of the index table always belongs to symbol n. Each
  // pass of the loop below must call this exactly once.
  auto swap_out = [&](const elf_internal_symbol& sym) {
    cls->swap_symbol_out(aobx, &sym, outbound, outbound_shndx);
    outbound += cls->symbol_size;
    if (outbound_shndx != nullptr) outbound_shndx += sizeof(elf_external_sym_shndx);
  };

  swap_out(elf_internal_symbol{});

  for (uint32_t idx = 0; idx < aobx->symbol_count; ++idx) {
    obx_symbol* asym = aobx->output_symbols[idx];
    const uint32_t flags = asym->flags;
    elf_internal_symbol sym{};

    // No back end here names its local section symbols.
    if ((flags & (SYM_SECTION_SYM | SYM_GLOBAL)) != SYM_SECTION_SYM) {
      sym.st_name = _obx_stringtab_add(stt, asym->name != nullptr ? asym->name : "", true, false);
      if (sym.st_name == ~uint64_t{0}) return fail();
    }

    // Symbols made by another format have no ELF record, so rec can be null and each use below has
    // to allow for that.
    elf_symbol_record* rec = elf_symbol_with_data(asym) ? elf_symbol_of(asym) : nullptr;
    obx_section* sec = asym->section;
    if (sec == nullptr) {
      obx_set_error(obx_error_invalid_operation);
      return fail();
    }

    if ((flags & SYM_SECTION_SYM) == 0 && obx_is_com_section(sec)) {
      const obx_vma size = asym->value;
      sym.st_size = size;
      // For a common symbol the record's st_value is an alignment and takes precedence. Without
      // one the size decides: 8 bytes give an alignment of 8, and 100 bytes are held to 16.
      if (rec != nullptr && rec->internal.st_value != 0)
        sym.st_value = rec->internal.st_value;
      else
        sym.st_value = size >= largest_common_alignment ? largest_common_alignment
                                                       : uint64_t{1} << obx_log2(size);
      sym.st_shndx = _obx_elf_section_from_obx_section(aobx, sec);
    } else {
      obx_vma value = asym->value;
      // During a link the symbol still points at its input section, so its value is moved into the
      // output section. Value 0x10 at output offset 0x200 becomes 0x210, and with a section
      // address of 0x400000 the file gets 0x400210. Relocatable output keeps 0x210, because there
      // st_value is relative to the section.
      if (sec->output_section != nullptr) {
        value += sec->output_offset;
        sec = sec->output_section;
      }
      if (!relocatable) value += sec->vma;
      sym.st_value = value;
      sym.st_size = rec != nullptr ? rec->internal.st_size : 0;
      sym.st_shndx = defined_symbol_shndx(aobx, asym, sec, rec);
      if (sym.st_shndx == SHN_BAD) return fail();
    }

    // The back end may replace the generic type, but only for symbols with an ELF record, since
    // the hook reads that record.
    int type = symbol_type(asym);
    if (bed != nullptr && bed->symbol_type_hook != nullptr && rec != nullptr)
      type = bed->symbol_type_hook(&rec->internal, type);
    sym.st_info = symbol_info(asym, static_cast<uint8_t>(type));
    if (rec != nullptr) {
      sym.st_other = rec->internal.st_other;
      sym.target_internal = rec->internal.target_internal;
    }
    swap_out(sym);
  }

  *sttp = stt;
  elf_internal_section_header* strtab = &tdata->strtab_header;
  strtab->sh_type = SHT_STRTAB;
  // The size is taken after the last name went in. The offset is not set here; the string table
  // has to be placed and written by whoever receives it.
  strtab->sh_size = _obx_stringtab_size(stt);
  strtab->sh_flags = 0;
  strtab->sh_addr = 0;
  strtab->sh_entsize = 0;
  strtab->sh_link = 0;
  strtab->sh_info = 0;
  strtab->sh_addralign = 1;
  return true;
}

// Gives file offsets to all but the parts that must wait, then puts the section header table
// behind them. On return next_file_position is the first free byte after that table, where later
// parts continue.
bool assign_file_positions_except_relocs(obx* aobx, obx_link_info* link) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_internal_header* ehdr = &tdata->header;

  file_ptr off = ehdr->e_ehsize;
  if (is_relocatable_object(aobx)) {
    // Index 0 is the null section header, which has no bytes in the file.
    for (uint32_t i = 1; i < tdata->section_count; ++i) {
      elf_internal_section_header* hdr = tdata->section_headers[i];
      // The -1 marks a header that has no place yet. A relocation header without an obx_section
      // describes relocations this writer makes at close, so its size is still unknown. One with
      // an obx_section holds ordinary contents and is placed now.
      if ((is_reloc_type(hdr->sh_type) && hdr->section == nullptr) || i == tdata->symtab_index ||
          i == tdata->symtab_shndx_index || i == tdata->strtab_index) {
        hdr->sh_offset = -1;
        continue;
      }
      off = _obx_elf_assign_file_position_for_section(hdr, off, true);
    }
  } else {
    // Executables, shared objects and core files are placed by segments.
    // Their program headers are final once every section has its place,
    // so they are written right away, just after the ELF header.
    const elf_backend_record* bed = elf_backend_of(aobx);
    // Loadable sections go first because their offsets must agree with their addresses modulo the
    // page size; the others fill in behind them.
    if (!assign_file_positions_for_load_sections(aobx, link) ||
        !assign_file_positions_for_non_load_sections(aobx, link))
      return false;
    if (bed != nullptr && bed->modify_program_headers != nullptr &&
        !bed->modify_program_headers(aobx, link))
      return false;
    if (!_obx_elf_write_program_headers(aobx)) return false;
    off = tdata->next_file_position;
  }

  // With file_align_log2 of 3, an end at 0x1235 puts the table at 0x1238. Ten headers of 64 bytes
  // then move next_file_position to 0x14b8. e_shnum must already be final, or later parts would
  // overlap the table.
  ehdr->e_shoff = align_file_position(off, uint64_t{1} << elf_class_of(aobx)->file_align_log2);
  tdata->next_file_position =
      ehdr->e_shoff + static_cast<file_ptr>(uint64_t{ehdr->e_shnum} * ehdr->e_shentsize);
  return true;
}

// Places the relocation sections that the first pass marked with -1. It must run after
// write_out_relocs, which settles their sizes. Testing the type as well as the mark leaves alone
// any other header still at -1.
void _obx_elf_assign_file_positions_for_relocs(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  file_ptr off = tdata->next_file_position;
  for (uint32_t i = 1; i < tdata->section_count; ++i) {
    elf_internal_section_header* hdr = tdata->section_headers[i];
    if (is_reloc_type(hdr->sh_type) && hdr->sh_offset == -1)
      off = _obx_elf_assign_file_position_for_section(hdr, off, true);
  }
  tdata->next_file_position = off;
}

// Completes the file at close. The order matters: relocation entries first, then their offsets,
// the contents, the section names, and the headers last. If nothing has started the output yet,
// the layout is run here without link information.
bool _obx_elf_write_object_contents(obx* aobx) {
  if (!aobx->output_begun && !_obx_elf_compute_section_file_positions(aobx, nullptr)) return false;

  elf_file_data* tdata = elf_file_data_of(aobx);
  const elf_backend_record* bed = elf_backend_of(aobx);
  const elf_class_info* cls = elf_class_of(aobx);

  // The callback cannot return a result through the section walk, so it reports through this flag,
  // which has to start out false.
  bool failed = false;
  obx_map_over_sections(aobx, cls->write_out_relocs, &failed);
  if (failed) return false;
  _obx_elf_assign_file_positions_for_relocs(aobx);

  for (uint32_t i = 1; i < tdata->section_count; ++i) {
    elf_internal_section_header* hdr = tdata->section_headers[i];
    // The back end sees each header before its contents are written, so it can still adjust it.
    // Headers with null contents are skipped because their bytes are not held here.
    if (bed != nullptr && bed->section_processing != nullptr) bed->section_processing(aobx, hdr);
    if (hdr->contents != nullptr && !write_header_contents(aobx, hdr)) return false;
  }

  if (tdata->shstrtab_builder != nullptr &&
      (obx_seek(aobx, tdata->shstrtab_header.sh_offset, SEEK_SET) != 0 ||
       !_obx_elf_strtab_emit(aobx, tdata->shstrtab_builder)))
    return false;

  // The last chance for the back end to change header fields, since the headers go out right after
  // this.
  if (bed != nullptr && bed->final_write_processing != nullptr)
    bed->final_write_processing(aobx, tdata->linker_output);

  if (!cls->write_shdrs_and_ehdr(aobx)) return false;

  // Last, because writing the headers may still change section header 0.
  if (tdata->after_write != nullptr) return tdata->after_write(aobx);
  return true;
}

bool _obx_elf_write_corefile_contents(obx* aobx) { return _obx_elf_write_object_contents(aobx); }

// Translates a section into an ELF index: first the index the layout gave it, then the reserved
// numbers for the three special sections, otherwise SHN_BAD. Index 0 counts as not assigned.
// format_data is read as ELF data only if the owner is an ELF file.
uint32_t _obx_elf_section_from_obx_section(obx* aobx, obx_section* sec) {
  uint32_t index;
  const obx* owner = sec->owner;
  const bool elf_section = owner != nullptr && owner->target != nullptr &&
                           owner->target->flavour == obx_target_elf_flavour &&
                           sec->format_data != nullptr;
  if (elf_section && elf_section_info_of(sec)->elf_index != 0)
    index = static_cast<uint32_t>(elf_section_info_of(sec)->elf_index);
  else if (obx_is_abs_section(sec))
    index = SHN_ABS;
  else if (obx_is_com_section(sec))
    index = SHN_COMMON;
  else if (obx_is_und_section(sec))
    index = SHN_UNDEF;
  else
    index = SHN_BAD;

  const elf_backend_record* bed = elf_backend_of(aobx);
  // The hook runs even when an index was found, so a back end can replace it as well as supply one
  // for its own special sections. The error is therefore set only after the hook.
  if (bed != nullptr && bed->section_index_hook != nullptr) {
    int hooked = static_cast<int>(index);
    if (bed->section_index_hook(aobx, sec, &hooked)) index = static_cast<uint32_t>(hooked);
  }

  if (index == SHN_BAD) obx_set_error(obx_error_nonrepresentable_section);
  return index;
}

// Returns the symbol's index in the output table, kept in target_data.i, or -1 after a report.
// Index 0 is the null entry, so it can serve as the sign that the symbol was never mapped. The
// indices must be assigned before this is called.
int32_t _obx_elf_symbol_from_obx_symbol(obx* aobx, obx_symbol** asym_ptr_ptr) {
  obx_symbol* sym = *asym_ptr_ptr;
  const elf_file_data* tdata = elf_file_data_of(aobx);

  // A section symbol that the producer never handed over stands for the
  // one the layout added for its section.
  if (sym->target_data.i == 0 && (sym->flags & SYM_SECTION_SYM) != 0 && sym->section != nullptr) {
    obx_section* sec = sym->section;
    // A section of an input file has no symbol of its own in this table; the symbol of its output
    // section stands in for it.
    if (sec->owner != aobx && sec->output_section != nullptr) sec = sec->output_section;
    // The owner is tested first because section_symbols is indexed by the section numbers of this
    // file only. The index found is stored in the symbol, so the next lookup is direct.
    if (sec->owner == aobx && sec->index >= 0 &&
        static_cast<uint32_t>(sec->index) < tdata->section_symbol_count &&
        tdata->section_symbols[sec->index] != nullptr)
      sym->target_data.i = tdata->section_symbols[sec->index]->target_data.i;
  }

  const uint64_t idx = sym->target_data.i;
  if (idx == 0) {
    _obx_error_handler(_obx_msg("%B: symbol `%s' required but not present"), aobx,
                       sym->name != nullptr ? sym->name : "");
    obx_set_error(obx_error_no_symbols);
    return -1;
  }
  return static_cast<int32_t>(idx);
}

// Fills a gap of count bytes at pos. For 150000 bytes it writes 65536, 65536 and 18928 from the
// same buffer.
bool write_zeros(obx* aobx, file_ptr pos, obx_size_type count) {
  if (obx_seek(aobx, pos, SEEK_SET) != 0) return false;
  // An empty gap still moves the file position to pos, but allocates nothing.
  if (count == 0) return true;
  // A gap can be as large as a segment's alignment; the zeros go out in
  // blocks of bounded size.
  constexpr obx_size_type zero_block_size = 64 * 1024;
  const obx_size_type block = count < zero_block_size ? count : zero_block_size;
  void* buf = obx_zmalloc(block);
  if (buf == nullptr) return false;
  bool ok = true;
  for (obx_size_type left = count; ok && left != 0;) {
    const obx_size_type n = left < block ? left : block;
    ok = obx_bwrite(buf, static_cast<file_ptr>(n), aobx) == static_cast<file_ptr>(n);
    left -= n;
  }
  free(buf);
  return ok;
}
