// The ELF final link driver.
//
// One counting pass over every output section's pieces sizes the buffers
// once, for the largest input; then the file is laid out, the input
// objects are linked one at a time (each at its first piece, for all its
// sections), and the symbols go straight into .symtab's place in the file
// in batches. The output relocations stay in memory until every symbol has
// its index, since the global ones come after all locals. Dynamic links
// then get their .dynamic entries filled from the final layout and the
// linker-made dynamic sections written.
#include "obx/link/elf-final-link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "obx/core/hash.h"
#include "obx/elf/elf-attrs.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/link/eh-frame-hdr.h"
#include "obx/link/elf-gc.h"
#include "obx/link/elf-link-order-sort.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-reloc-sort.h"
#include "obx/link/elf-relocs.h"
#include "obx/link/elf-symbol-finish.h"
#include "obx/link/stabs-link.h"
#include "obx/obx.h"
#include "obx/section.h"

namespace {

constexpr const char* elflink_source = "/amiga/Morlane/tarvik/repo/obx/elflink";

// More ELF sections than this and symbols need the extended index table.
constexpr uint32_t plain_section_limit = 0xff00;
// Floor for the symbol batch buffer, counted in symbols rather than bytes. The driver raises it
// only when input data is kept in memory and some input has at least this many symbols.
constexpr size_t first_symbol_buffer_size = 20;

obx_link_order* first_order(const obx_section* o) {
  return static_cast<obx_link_order*>(o->map_head);
}

// Both kinds stand for exactly one relocation requested by the link itself, with no input section
// behind them, so `p->section` must not be read for them.
bool is_reloc_piece(const obx_link_order* p) {
  return p->kind == obx_section_reloc_link_order || p->kind == obx_symbol_reloc_link_order;
}

// Entry count of a relocation header, 0 for none or an entry size of 0.
uint64_t header_entries(const elf_internal_section_header* hdr) {
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

uint64_t header_size(const elf_internal_section_header* hdr) {
  return hdr != nullptr ? hdr->sh_size : 0;
}

// a += b for the 32-bit relocation counts; false when it would not fit.
bool add_count(uint32_t* a, uint64_t b) {
  // The comparison is made against the room left, so the sum itself never wraps: with *a at
  // 0xfffffff0 there is room for 15 more, and a b of 16 is refused with *a unchanged.
  if (b > UINT32_MAX - *a) {
    obx_set_error(obx_error_file_too_big);
    return false;
  }
  *a += static_cast<uint32_t>(b);
  return true;
}

// The largest sizes of the inputs, found before anything is written.
struct input_maxima {
  // Each field is a maximum of its own, so the values may come from different inputs. A field left
  // at 0 means the driver makes no buffer for it.
  uint64_t contents_size = 0;
  uint64_t external_reloc_size = 0;
  uint64_t internal_reloc_count = 0;
  uint64_t symbol_count = 0;
  uint64_t shndx_symbol_count = 0;
};

// Whether the bytes the input section is read from can lie in its file; a
// header that names more is refused before a buffer that large is made.
bool input_contents_fit(const obx_section* sec) {
  obx* input = sec->owner;
  // Only plain bytes that will be read from an ELF file are checked. Sections without contents,
  // made by the linker, held in memory, compressed or already loaded pass, because their size does
  // not describe a range of the file.
  if ((sec->flags & (SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_LINKER_CREATED)) != SEC_HAS_CONTENTS ||
      sec->compress_status != COMPRESS_SECTION_NONE || !is_elf_descriptor(input) ||
      elf_section_info_of(sec) == nullptr || elf_section_info_of(sec)->header.contents != nullptr)
    return true;
  // The raw size is the length in the file when the input is read that way and one is recorded;
  // otherwise `size` is. The check has to use the same length as the later read.
  const uint64_t size =
      obx_reads_use_raw_size(input) && sec->raw_size != 0 ? sec->raw_size : sec->size;
  return _obx_elf_fits_in_file(input, sec->file_pos, size);
}

// The same for the section's relocations, whose count sizes the buffers
// the per-input pass reads them into.
bool input_relocs_fit(const obx_section* sec) {
  obx* input = sec->owner;
  if ((sec->flags & SEC_LINKER_CREATED) != 0 || !is_elf_descriptor(input) ||
      (input->flags & OBX_DYNAMIC) != 0 || elf_section_info_of(sec) == nullptr)
    return true;
  // An input section can carry a REL and a RELA table at once, so both headers are tried. A
  // missing header or one whose contents are already in memory needs no room in the file.
  for (const elf_internal_section_header* hdr :
       {elf_section_info_of(sec)->rel.header, elf_section_info_of(sec)->rela.header})
    if (hdr != nullptr && hdr->contents == nullptr &&
        !_obx_elf_fits_in_file(input, static_cast<file_ptr>(hdr->sh_offset), hdr->sh_size))
      return false;
  return true;
}

void note_input_section(const obx_section* sec, input_maxima* max) {
  // Both sizes count because a section may shrink or grow between its input and its output form,
  // and the one buffer has to hold the larger. This is done before the ELF test, so inputs of
  // other formats count too.
  max->contents_size = std::max({max->contents_size, uint64_t{sec->raw_size}, uint64_t{sec->size}});
  const obx* input = sec->owner;
  if (!is_elf_descriptor(input) || (input->flags & OBX_DYNAMIC) != 0) return;
  const elf_section_info* esd = elf_section_info_of(sec);
  if (esd != nullptr) {
    // The two tables are added, not compared, so the buffer can hold both at once: a section with
    // 48 bytes of REL and 72 of RELA asks for 120.
    max->external_reloc_size = std::max(
        max->external_reloc_size, header_size(esd->rel.header) + header_size(esd->rela.header));
  }
  max->internal_reloc_count = std::max(max->internal_reloc_count, uint64_t{sec->reloc_count});
  const elf_file_data* tdata = elf_file_data_of(input);
  const elf_class_info* cls = elf_class_of(input);
  // Normally sh_info gives the number of local symbols, since ELF puts locals first. When the
  // table is marked bad that order can't be relied on, so every symbol is counted as a possible
  // local: 240 bytes at 24 each give 10.
  const uint64_t locals =
      tdata->bad_symtab
          ? (cls->symbol_size != 0 ? tdata->symtab_header.sh_size / cls->symbol_size : 0)
          : tdata->symtab_header.sh_info;
  max->symbol_count = std::max(max->symbol_count, locals);
  if (tdata->symtab_shndx_index != 0)
    max->shndx_symbol_count = std::max(max->shndx_symbol_count, locals);
}

// count × size bytes of host memory, or null with error 6 (also when the
// product does not fit).
void* host_array(uint64_t count, uint64_t size, bool zero) {
  // The division tests the product without computing it. With a 64-bit size_t, 2^61 entries of 8
  // bytes would wrap to 0 and yield a tiny buffer; here that count exceeds SIZE_MAX / 8 and is
  // refused.
  if (size != 0 && count > SIZE_MAX / size) {
    obx_set_error(obx_error_no_memory);
    return nullptr;
  }
  return zero ? obx_zmalloc(count * size) : obx_malloc(count * size);
}

// Frees everything the context owns, whether the link failed or finished. It may run at any point
// after the context is zeroed, as freeing null does nothing, and a second run is harmless because
// each pointer is cleared.
void release_context(final_link_context* flinfo) {
  if (flinfo->symbol_strings != nullptr) _obx_stringtab_free(flinfo->symbol_strings);
  flinfo->symbol_strings = nullptr;
  std::free(flinfo->contents_buffer);
  std::free(flinfo->external_relocs_buffer);
  std::free(flinfo->internal_relocs_buffer);
  std::free(flinfo->external_symbols_buffer);
  std::free(flinfo->local_shndx_buffer);
  std::free(flinfo->internal_symbols_buffer);
  std::free(flinfo->local_indices);
  std::free(flinfo->local_sections);
  std::free(flinfo->symbol_buffer);
  std::free(flinfo->shndx_buffer);
  flinfo->contents_buffer = flinfo->external_relocs_buffer = nullptr;
  flinfo->internal_relocs_buffer = nullptr;
  flinfo->external_symbols_buffer = flinfo->symbol_buffer = nullptr;
  flinfo->local_shndx_buffer = flinfo->shndx_buffer = nullptr;
  flinfo->internal_symbols_buffer = nullptr;
  flinfo->local_indices = nullptr;
  flinfo->local_sections = nullptr;
  // The per-relocation symbol arrays hang off the output sections, not the context. They must live
  // until elf_link_adjust_relocs has run for each section, so the driver releases them only after
  // that or on failure.
  for (obx_section* o = flinfo->output->sections; o != nullptr; o = o->next) {
    if ((o->flags & SEC_RELOC) == 0 || o->format_data == nullptr) continue;
    elf_section_info* esdo = elf_section_info_of(o);
    std::free(esdo->rel.link_symbols);
    std::free(esdo->rela.link_symbols);
    esdo->rel.link_symbols = nullptr;
    esdo->rela.link_symbols = nullptr;
  }
}

// The symbol writer as the back ends' extra-symbol hooks call it.
int output_sym_callback(void* context, const char* name, elf_internal_symbol* sym,
                        obx_section* section, elf_link_hash_symbol* h) {
  return elf_link_output_sym(static_cast<final_link_context*>(context), name, sym, section, h);
}

bool output_extsym_step(obx_link_hash_symbol* h, void* data) {
  // The cast relies on the generic hash entry being the first member of the ELF one, so that both
  // have the same address.
  return elf_link_output_extsym(reinterpret_cast<elf_link_hash_symbol*>(h), data);
}

// A definition of hidden or internal visibility is local to the output
// (the ELF rule for executables and shared objects); a shared output
// already forced it local when it was made dynamic, a static one not.
bool localise_hidden_definition(obx_link_hash_symbol* entry, void*) {
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(entry);
  const uint32_t visibility = elf_st_visibility(h->st_other);
  // Undefined and common entries are left alone whatever their visibility, because only a
  // definition can be bound inside the output. The return value stays true so that the traversal
  // reaches every symbol.
  if ((h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak) &&
      (visibility == STV_HIDDEN || visibility == STV_INTERNAL))
    h->forced_local = 1;
  return true;
}

// Walks the link symbols for one pass; false when the walk failed.
bool output_extsyms(final_link_context* flinfo, output_extsym_context* eoinfo) {
  // The traversal gives no result here, so a failure inside a step travels back through
  // `walk_failed` in the shared context.
  obx_link_hash_traverse(flinfo->info->hash, output_extsym_step, eoinfo);
  return !eoinfo->walk_failed;
}

// Reports a missing section by name and returns null; the caller turns that into a failed link.
obx_section* output_section_named(obx* output, const char* name) {
  obx_section* o = obx_get_section_by_name(output, name);
  if (o == nullptr)
    _obx_error_handler(_obx_msg("%B: could not find output section %s"), output, name);
  return o;
}

// The new value of one .dynamic entry; false fails the link. *changed
// says whether the entry is written back.
// The entries that take the size or the address of an output section.
struct dynamic_section_tag {
  uint64_t tag;
  const char* name;
  bool size;
};
// These tags need nothing but a section name, so a new tag of this sort takes a row here and no
// code. Tags that need more work are handled in the switch of rewrite_dynamic_entry.
constexpr dynamic_section_tag dynamic_section_tags[] = {
    {DT_PREINIT_ARRAYSZ, ".preinit_array", true},
    {DT_INIT_ARRAYSZ, ".init_array", true},
    {DT_FINI_ARRAYSZ, ".fini_array", true},
    {DT_PREINIT_ARRAY, ".preinit_array", false},
    {DT_INIT_ARRAY, ".init_array", false},
    {DT_FINI_ARRAY, ".fini_array", false},
    {DT_HASH, ".hash", false},
    {DT_GNU_HASH, ".gnu.hash", false},
    {DT_STRTAB, ".dynstr", false},
    {DT_SYMTAB, ".dynsym", false},
    {DT_VERDEF, ".gnu.version_d", false},
    {DT_VERNEED, ".gnu.version_r", false},
    {DT_VERSYM, ".gnu.version", false},
};

struct dynamic_rewrite_state {
  obx* output;
  obx_link_info* info;
  // Shared by all entries of one .dynamic walk. The count drops to 0 once it has been stored,
  // which keeps a second spare entry from taking it again.
  uint64_t relative_count;
  obx_section* sorted_section;
};

// Tries the section table first and the switch second. Returning true with *changed false leaves
// the entry's bytes as they were; returning false stops the walk and the link.
bool rewrite_dynamic_entry(dynamic_rewrite_state* st, elf_internal_dynamic* dyn, bool last,
                           bool* changed) {
  obx* output = st->output;
  obx_link_info* info = st->info;
  *changed = false;
  for (const dynamic_section_tag& row : dynamic_section_tags) {
    if (row.tag != dyn->d_tag) continue;
    obx_section* o = output_section_named(output, row.name);
    if (o == nullptr) return false;
    if (row.size) {
      // An empty array is only warned about, and the 0 is still stored as the size.
      if (o->size == 0) _obx_error_handler(_obx_msg("warning: %s section has zero size"), row.name);
      dyn->d_val = o->size;
    } else {
      obx_section* out = o->output_section != nullptr ? o->output_section : o;
      if (out->format_data != nullptr && elf_section_info_of(out)->header.sh_type == SHT_NOTE) {
        _obx_error_handler(_obx_msg("warning: section '%s' is being made into a note"), row.name);
        obx_set_error(obx_error_nonrepresentable_section);
        return false;
      }
      dyn->d_ptr = o->vma;
    }
    *changed = true;
    return true;
  }
  switch (dyn->d_tag) {
    case DT_NULL: {
      // A DT_NULL that isn't the last entry is a spare slot and can hold the count of relative
      // relocations. The last one must stay null, since it ends the array for the loader. With two
      // nulls and a count of 12, the first becomes DT_RELACOUNT 12 (or DT_RELCOUNT) and the second
      // stays.
      if (st->relative_count == 0 || last || st->sorted_section == nullptr) return true;
      const obx_section* sorted = st->sorted_section;
      const uint32_t type =
          sorted->format_data != nullptr ? elf_section_info_of(sorted)->header.sh_type : 0;
      if (type == SHT_RELA)
        dyn->d_tag = DT_RELACOUNT;
      else if (type == SHT_REL)
        dyn->d_tag = DT_RELCOUNT;
      else
        return true;
      dyn->d_val = st->relative_count;
      st->relative_count = 0;
      *changed = true;
      return true;
    }

    case DT_INIT:
    case DT_FINI: {
      const char* sym_name =
          dyn->d_tag == DT_INIT ? info->init_symbol_name : info->fini_symbol_name;
      if (sym_name == nullptr) return true;
      // The lookup doesn't create the symbol, so a missing init or fini function leaves the entry
      // untouched. Indirect and warning entries are followed first, because they only point to the
      // symbol that holds the definition.
      obx_link_hash_symbol* h = obx_link_hash_lookup(info->hash, sym_name, false, false, true);
      while (h != nullptr &&
             (h->kind == obx_link_hash_indirect || h->kind == obx_link_hash_warning))
        h = h->link;
      if (h == nullptr || (h->kind != obx_link_hash_defined && h->kind != obx_link_hash_defweak))
        return true;
      const obx_section* sec = h->def_section;
      // The run-time address is the offset in the input section, plus that section's place in its
      // output section, plus the output address: 0x10 + 0x40 + 0x1000 gives 0x1050. A definition
      // whose section has no output gets 0.
      if (sec->output_section != nullptr)
        dyn->d_val = h->def_value + sec->output_section->vma + sec->output_offset;
      else
        dyn->d_val = 0;
      *changed = true;
      return true;
    }

    case DT_RELA:
    case DT_REL:
    case DT_RELASZ:
    case DT_RELSZ: {
      const uint32_t type = dyn->d_tag == DT_RELA || dyn->d_tag == DT_RELASZ ? SHT_RELA : SHT_REL;
      const bool want_size = dyn->d_tag == DT_RELASZ || dyn->d_tag == DT_RELSZ;
      const elf_file_data* tdata = elf_file_data_of(output);
      uint64_t value = 0;
      bool any = false;
      // Works from the final section headers, starting at 1 because header 0 is the reserved null
      // one. Sizes are summed and the lowest address is taken: tables at 0x400 of 0x30 bytes and
      // at 0x430 of 0x18 give DT_RELA 0x400 and DT_RELASZ 0x48. Tables that aren't allocated are
      // left out, as the loader doesn't see them.
      for (uint32_t i = 1; i < tdata->section_count; ++i) {
        const elf_internal_section_header* hdr = tdata->section_headers[i];
        if (hdr == nullptr || hdr->sh_type != type || (hdr->sh_flags & SHF_ALLOC) == 0) continue;
        if (want_size)
          value += hdr->sh_size;
        else if (!any || hdr->sh_addr < value)
          value = hdr->sh_addr;
        // Needed because 0 is a possible address: the first match must set the value even though
        // nothing compares below the initial 0.
        any = true;
      }
      dyn->d_val = value;
      *changed = true;
      return true;
    }

    default:
      return true;
  }
}

// Rewrites every entry of the dynamic object's .dynamic.
bool rewrite_dynamic(obx* output, obx_link_info* info, obx* dynobj, uint64_t relative_count,
                     obx_section* sorted_section) {
  obx_section* dyn_sec = obx_get_linker_section(dynobj, ".dynamic");
  if (dyn_sec == nullptr) {
    obx_assert(elflink_source, __LINE__);
    return true;
  }
  const elf_class_info* cls = elf_class_of(output);
  const uint64_t entsize = cls->dynamic_entry_size;
  if (entsize == 0 || dyn_sec->contents == nullptr) return true;
  dynamic_rewrite_state st{output, info, relative_count, sorted_section};
  // Whole entries only; leftover bytes shorter than an entry are never read or written.
  const uint64_t count = dyn_sec->size / entsize;
  for (uint64_t k = 0; k < count; ++k) {
    uint8_t* at = dyn_sec->contents + k * entsize;
    elf_internal_dynamic dyn{};
    cls->swap_dyn_in(dynobj, at, &dyn);
    bool changed = false;
    if (!rewrite_dynamic_entry(&st, &dyn, k + 1 == count, &changed)) return false;
    // The edit is made in the dynamic object's memory, not in the file. write_dynobj_sections
    // writes these bytes out later, so this walk has to come before it.
    if (changed) cls->swap_dyn_out(output, &dyn, at);
  }
  return true;
}

// The DT_TEXTREL diagnostics, at the first such entry.
void check_textrel(obx* output, obx_link_info* info, obx* dynobj) {
  // Nothing is read unless a message could follow: either the error was asked for, or the warning
  // was and the output is shared.
  if (!((info->warn_textrel_in_shared && info->output_shared) || info->textrel_is_error)) return;
  obx_section* dyn_sec = obx_get_linker_section(dynobj, ".dynamic");
  if (dyn_sec == nullptr || dyn_sec->contents == nullptr) return;
  const elf_class_info* cls = elf_class_of(output);
  const uint64_t entsize = cls->dynamic_entry_size;
  if (entsize == 0) return;
  for (uint64_t off = 0; off + entsize <= dyn_sec->size; off += entsize) {
    elf_internal_dynamic dyn{};
    cls->swap_dyn_in(dynobj, dyn_sec->contents + off, &dyn);
    if (dyn.d_tag != DT_TEXTREL) continue;
    if (info->callbacks != nullptr && info->callbacks->einfo != nullptr) {
      // The error form wins when both options are set. This function returns nothing, so the
      // callback is the only way the problem is made known from here.
      if (info->textrel_is_error)
        info->callbacks->einfo(_obx_msg("%P%X: read-only segment has dynamic relocations.\n"));
      else
        info->callbacks->einfo(
            _obx_msg("%P: warning: creating a DT_TEXTREL in a shared object.\n"));
    }
    // One message is enough for the link, however many such entries there are.
    break;
  }
}

// Writes one local .dynsym entry at its dynamic index.
bool put_local_dynsym(final_link_context* flinfo, int64_t index, const elf_internal_symbol* sym) {
  obx* output = flinfo->output;
  obx_section* dynsym = flinfo->dynsym_section;
  const elf_class_info* cls = elf_class_of(output);
  if (!check_dynsym(output, sym)) return false;
  const uint64_t size = cls->symbol_size;
  // The index must fall inside the space already set aside for .dynsym: 96 bytes at 24 per symbol
  // allow 0 to 3. One outside it is reported by the assertion and not written, so neighbouring
  // memory stays intact.
  if (index < 0 || dynsym->contents == nullptr ||
      static_cast<uint64_t>(index) >= dynsym->size / size) {
    obx_assert(elflink_source, __LINE__);
    return true;
  }
  cls->swap_symbol_out(output, sym, dynsym->contents + static_cast<uint64_t>(index) * size,
                       nullptr);
  return true;
}

bool output_local_dynsyms(final_link_context* flinfo) {
  obx* output = flinfo->output;
  obx_link_info* info = flinfo->info;
  elf_link_hash_table* htab = elf_hash_table(info);
  int64_t last_local = 0;

  // Section symbols go into .dynsym only when the output can be loaded at another address, where
  // dynamic relocations may refer to them.
  if (info->output_shared || htab->relocatable_executable) {
    for (obx_section* s = output->sections; s != nullptr; s = s->next) {
      const elf_section_info* esd = elf_section_info_of(s);
      // Index 0 belongs to the null symbol, so a value of 0 or below means that the section has no
      // dynamic symbol.
      if (esd->dynamic_index <= 0) continue;
      elf_internal_symbol sym{};
      sym.st_info = (STB_LOCAL << 4) | STT_SECTION;
      if (esd->elf_index <= 0) obx_assert(elflink_source, __LINE__);
      sym.st_shndx = static_cast<uint32_t>(esd->elf_index);
      sym.st_value = s->vma;
      if (!put_local_dynsym(flinfo, esd->dynamic_index, &sym)) return false;
      last_local = std::max<int64_t>(last_local, esd->dynamic_index);
    }
  }

  for (local_dynamic_symbol* e = htab->local_dynamic_symbols; e != nullptr; e = e->next) {
    // Works on a copy, so the list keeps the input's own section index and value; both are needed
    // below to find the output place.
    elf_internal_symbol sym = e->isym;
    // Clears the two visibility bits, which leaves the default visibility. The other bits of
    // st_other are kept.
    sym.st_other &= ~uint8_t{3};
    obx_section* s = obx_section_from_elf_index(e->input, e->isym.st_shndx);
    // When the symbol's section has an output, index and value are translated to it. Otherwise the
    // symbol goes out with the index and value it had in the input.
    if (s != nullptr && s->output_section != nullptr) {
      obx_section* o = s->output_section;
      const int32_t index = o->format_data != nullptr ? elf_section_info_of(o)->elf_index : 0;
      sym.st_shndx = static_cast<uint32_t>(index);
      sym.st_value = o->vma + s->output_offset + e->isym.st_value;
    }
    if (!put_local_dynsym(flinfo, e->dynamic_index, &sym)) return false;
    last_local = std::max(last_local, e->dynamic_index);
  }

  obx_section* dynsym_out = flinfo->dynsym_section->output_section;
  // ELF wants sh_info to be the index of the first symbol that isn't local. If the highest local
  // index is 3 this stores 4; with no locals it stores 1, as the null symbol still comes first.
  if (dynsym_out != nullptr && dynsym_out->format_data != nullptr)
    elf_section_info_of(dynsym_out)->header.sh_info = static_cast<uint32_t>(last_local + 1);
  return true;
}

// Writes what the linker made in the dynamic object.
bool write_dynobj_sections(obx* output, obx_link_info* info, obx* dynobj) {
  elf_link_hash_table* htab = elf_hash_table(info);
  for (obx_section* s = dynobj->sections; s != nullptr; s = s->next) {
    // Writes only sections that the linker made, that have bytes, and that landed in a real output
    // section. A section dropped from the output has none or the absolute one, so there is no
    // place to put it.
    if ((s->flags & SEC_HAS_CONTENTS) == 0 || s->size == 0 || s->output_section == nullptr ||
        obx_is_abs_section(s->output_section) || (s->flags & SEC_LINKER_CREATED) == 0)
      continue;
    // These two have writers of their own, which the driver calls after this function.
    if (s == htab->stab_info.stabstr || s == htab->eh_info.hdr_sec) continue;
    // An edited .eh_frame of the back end's (.glink's unwind entry) was
    // written through the frame writer when the back end finished the
    // dynamic sections; its contents are the unedited bytes.
    if (s->info_kind == 3) continue;
    if (std::strcmp(s->name, ".dynstr") == 0) {
      // The names come from the string table object rather than from the section's contents, so
      // they are emitted straight at the output section's file offset.
      const file_ptr at = elf_section_info_of(s->output_section)->header.sh_offset;
      if (obx_seek(output, at, SEEK_SET) != 0 || !_obx_elf_strtab_emit(output, htab->dynstr))
        return false;
      continue;
    }
    if (s->contents == nullptr) continue;
    if (!obx_set_section_contents(output, s->output_section, s->contents,
                                  static_cast<file_ptr>(s->output_offset), s->size))
      return false;
  }
  return true;
}

const char* class_name(uint8_t class_code) {
  return class_code == ELFCLASS64 ? "ELFCLASS64" : "ELFCLASS32";
}

}  // namespace

// Returns false on any failure, and after the context is set up every failure must free it. The
// order is strict: count, lay out the file, write locals, fix sh_info, write globals, place the
// string table, then patch relocations and dynamic data that depend on final indexes and
// addresses.
bool obx_elf_final_link(obx* output, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr || !is_elf_descriptor(output)) return false;

  const elf_backend_record* bed = elf_backend_of(output);
  const elf_class_info* cls = elf_class_of(output);
  elf_file_data* tdata = elf_file_data_of(output);

  if (info->output_shared) output->flags |= OBX_DYNAMIC;
  const bool dynamic = htab->dynamic_sections_created != 0;
  obx* dynobj = htab->dynamic_object;
  // Relocations are kept both when the output will be linked again and when a final link was asked
  // to retain them.
  const bool emit_relocs = info->relocatable || info->emit_relocations;

  // Zeroed here so that release_context can be called before any buffer has been made.
  final_link_context flinfo{};
  flinfo.info = info;
  flinfo.output = output;
  flinfo.symbol_strings = _obx_elf_stringtab_init();
  if (flinfo.symbol_strings == nullptr) return false;
  if (dynamic && dynobj != nullptr) {
    flinfo.dynsym_section = obx_get_linker_section(dynobj, ".dynsym");
    flinfo.hash_section = obx_get_linker_section(dynobj, ".hash");
    flinfo.version_section = obx_get_linker_section(dynobj, ".gnu.version");
  }

  auto fail = [&] {
    release_context(&flinfo);
    return false;
  };

  // The attributes are made from the output's own record, not copied from
  // the inputs.
  obx_section* attr_section = nullptr;
  obx_size_type attr_size = 0;
  for (obx_section* o = output->sections; o != nullptr; o = o->next) {
    const bool named = (bed->attrs_section_name != nullptr &&
                        std::strcmp(o->name, bed->attrs_section_name) == 0) ||
                       std::strcmp(o->name, ".gnu.attributes") == 0;
    if (!named) continue;
    // The inputs' attribute bytes must not be copied, so the pieces are marked as having no
    // contents. When there is something to write, the piece list is emptied as well, which makes
    // the later passes skip this section; the bytes are written at the very end.
    for (obx_link_order* p = first_order(o); p != nullptr; p = p->next)
      if (p->kind == obx_indirect_link_order) p->section->flags &= ~SEC_HAS_CONTENTS;
    attr_size = obx_elf_obj_attr_size(output);
    if (attr_size != 0) {
      o->size = attr_size;
      attr_section = o;
      o->map_head = o->map_tail = nullptr;
    } else {
      o->flags |= SEC_EXCLUDE;
    }
  }

  input_maxima max;
  bool merged = false;
  bool reloc_pieces = false;
  for (obx_section* o = output->sections; o != nullptr; o = o->next) {
    o->reloc_count = 0;
    elf_section_info* esdo = elf_section_info_of(o);
    for (obx_link_order* p = first_order(o); p != nullptr; p = p->next) {
      uint64_t count = 0;
      if (is_reloc_piece(p)) {
        count = 1;
        reloc_pieces = true;
      } else if (p->kind == obx_indirect_link_order) {
        obx_section* sec = p->section;
        sec->linker_mark = 1;
        if ((sec->flags & SEC_MERGE) != 0) merged = true;
        // An output section that is itself a relocation table holds its inputs' entries as plain
        // contents. Relocations on top of it aren't counted.
        const uint32_t otype = esdo->header.sh_type;
        if (otype == SHT_REL || otype == SHT_RELA)
          count = 0;
        else if (emit_relocs)
          count = sec->reloc_count;
        else if (bed->count_relocs != nullptr)
          count = bed->count_relocs(info, sec);
        // Checked before the sizes enter the maxima, so a damaged header ends the link here
        // instead of causing a huge allocation.
        if (!input_contents_fit(sec) || !input_relocs_fit(sec)) {
          obx_set_error(obx_error_file_truncated);
          return fail();
        }
        note_input_section(sec, &max);
      }
      if (count == 0) continue;
      if (!add_count(&o->reloc_count, count)) return fail();
      // For kept relocations the REL and RELA headers are counted apart, since an input may have
      // both: 48 bytes of 8-byte entries add 6 to the REL side. Everything else goes to the single
      // side that the output section uses.
      if (p->kind == obx_indirect_link_order && emit_relocs &&
          is_elf_descriptor(p->section->owner)) {
        const elf_section_info* esdi = elf_section_info_of(p->section);
        if (!add_count(&esdo->rel.count, header_entries(esdi->rel.header)) ||
            !add_count(&esdo->rela.count, header_entries(esdi->rela.header)))
          return fail();
      } else if (!add_count(o->use_rela ? &esdo->rela.count : &esdo->rel.count, count)) {
        return fail();
      }
    }
    if (o->reloc_count != 0)
      o->flags |= SEC_RELOC;
    else
      o->flags &= ~SEC_RELOC;
    // A section that takes no memory at run time has address 0 unless the user placed it.
    if ((o->flags & SEC_ALLOC) == 0 && !o->user_set_vma) o->vma = 0;
  }

  if (!info->relocatable && merged)
    obx_link_hash_traverse(info->hash, _obx_elf_link_sec_merge_syms, output);

  // A symbol table is made whenever symbols will be written: relocations
  // must name symbols of a table that has a section header.
  const bool write_symbols = info->strip_mode != 3 || emit_relocs || reloc_pieces;
  // Only a flag for the layout that follows, not a real count. It is set back to 0 before the
  // first symbol is written, because the count then serves as the next symbol's index.
  output->symbol_count = write_symbols ? 1 : 0;
  if (output->output_begun) obx_assert(elflink_source, __LINE__);
  if (!_obx_elf_compute_section_file_positions(output, info)) return fail();

  for (obx_section* o = output->sections; o != nullptr; o = o->next) {
    if ((o->flags & SEC_RELOC) == 0) continue;
    elf_section_info* esdo = elf_section_info_of(o);
    if (esdo->rel.header != nullptr && !_obx_elf_link_size_reloc_section(output, &esdo->rel))
      return fail();
    if (esdo->rela.header != nullptr && !_obx_elf_link_size_reloc_section(output, &esdo->rela))
      return fail();
  }
  for (obx_section* o = output->sections; o != nullptr; o = o->next) {
    elf_section_info* esdo = elf_section_info_of(o);
    // The totals have served their purpose once the tables are sized, so they are cleared here;
    // doing it any earlier would lose the sizes.
    esdo->rel.count = 0;
    esdo->rela.count = 0;
  }
  _obx_elf_assign_file_positions_for_relocs(output);

  elf_internal_section_header* symtab_hdr = &tdata->symtab_header;
  output->symbol_count = 0;
  symtab_hdr->sh_type = SHT_SYMTAB;
  symtab_hdr->sh_entsize = cls->symbol_size;
  symtab_hdr->sh_addralign = uint64_t{1} << cls->file_align_log2;
  symtab_hdr->sh_size = 0;
  // The symbol table is placed with size 0 because the number of symbols isn't known yet. It grows
  // at this offset as batches are written, so nothing else may be given a place behind it until
  // the last flush.
  file_ptr off =
      _obx_elf_assign_file_position_for_section(symtab_hdr, tdata->next_file_position, true);

  flinfo.symbol_buffer_size = first_symbol_buffer_size;
  if (info->keep_input_data && max.symbol_count >= first_symbol_buffer_size)
    flinfo.symbol_buffer_size = max.symbol_count;
  flinfo.symbol_buffer =
      static_cast<uint8_t*>(host_array(flinfo.symbol_buffer_size, cls->symbol_size, false));
  if (flinfo.symbol_buffer == nullptr) return fail();
  if (tdata->section_count > plain_section_limit) {
    // Room for an estimate, not an exact count, made in advance and zeroed: with 5000 as the
    // largest input's symbol count and 66000 sections it comes to 77000 entries. The extended
    // index table is written from this buffer after the last symbol.
    const uint64_t entries = 2 * max.symbol_count + tdata->section_count + 1000;
    flinfo.shndx_buffer = static_cast<uint32_t*>(host_array(entries, sizeof(uint32_t), true));
    if (flinfo.shndx_buffer == nullptr) return fail();
    flinfo.shndx_buffer_size = entries;
  }

  if (write_symbols) {
    elf_internal_symbol null_sym{};
    null_sym.st_shndx = SHN_UNDEF;
    // Must be the first symbol written, since ELF reserves index 0 for the null symbol.
    if (elf_link_output_sym(&flinfo, nullptr, &null_sym, obx_und_section_ptr, nullptr) != 1)
      return fail();
    for (uint32_t i = 1; i < tdata->section_count; ++i) {
      obx_section* o = obx_section_from_elf_index(output, i);
      if (o == nullptr) continue;
      // The count is read before the symbol is written, so it is the index this section symbol is
      // about to get. Relocations against the section can use it later.
      o->target_index = static_cast<int32_t>(output->symbol_count);
      elf_internal_symbol sym{};
      sym.st_info = (STB_LOCAL << 4) | STT_SECTION;
      // In a relocatable file symbol values are offsets within their section, so a section symbol
      // is 0 there; in a final image it is the address.
      sym.st_value = info->relocatable ? 0 : o->vma;
      sym.st_shndx = i;
      if (elf_link_output_sym(&flinfo, nullptr, &sym, o, nullptr) != 1) return fail();
    }
  }

  if (max.contents_size != 0) {
    flinfo.contents_buffer = static_cast<uint8_t*>(host_array(max.contents_size, 1, false));
    if (flinfo.contents_buffer == nullptr) return fail();
  }
  if (max.external_reloc_size != 0) {
    flinfo.external_relocs_buffer =
        static_cast<uint8_t*>(host_array(max.external_reloc_size, 1, false));
    if (flinfo.external_relocs_buffer == nullptr) return fail();
  }
  if (max.internal_reloc_count != 0) {
    flinfo.internal_relocs_buffer = static_cast<elf_internal_reloc*>(
        host_array(max.internal_reloc_count * cls->relocs_per_external_reloc,
                   sizeof(elf_internal_reloc), false));
    if (flinfo.internal_relocs_buffer == nullptr) return fail();
  }
  if (max.symbol_count != 0) {
    flinfo.external_symbols_buffer =
        static_cast<uint8_t*>(host_array(max.symbol_count, cls->symbol_size, false));
    flinfo.internal_symbols_buffer = static_cast<elf_internal_symbol*>(
        host_array(max.symbol_count, sizeof(elf_internal_symbol), false));
    flinfo.local_indices =
        static_cast<int64_t*>(host_array(max.symbol_count, sizeof(int64_t), false));
    flinfo.local_sections =
        static_cast<obx_section**>(host_array(max.symbol_count, sizeof(obx_section*), false));
    // The four arrays are checked together; if only some were made, release_context frees those.
    if (flinfo.external_symbols_buffer == nullptr || flinfo.internal_symbols_buffer == nullptr ||
        flinfo.local_indices == nullptr || flinfo.local_sections == nullptr)
      return fail();
  }
  if (max.shndx_symbol_count != 0) {
    flinfo.local_shndx_buffer =
        static_cast<uint32_t*>(host_array(max.shndx_symbol_count, sizeof(uint32_t), false));
    if (flinfo.local_shndx_buffer == nullptr) return fail();
  }

  if (htab->tls_section != nullptr) {
    obx_section* tls = htab->tls_section;
    obx_vma end = tls->vma;
    // Walks the run of thread-local sections that follow each other, so the last one sets the end.
    // An empty-looking section without contents (.tbss) takes its size from its last piece, as
    // offset plus size.
    for (obx_section* o = tls; o != nullptr && (o->flags & SEC_THREAD_LOCAL) != 0; o = o->next) {
      obx_size_type size = o->size;
      if (size == 0 && (o->flags & SEC_HAS_CONTENTS) == 0) {
        const auto* last = static_cast<const obx_link_order*>(o->map_tail);
        if (last != nullptr) size = last->offset + last->size;
      }
      end = o->vma + size;
    }
    if (bed->static_tls_alignment == 1 && tls->alignment_power < 64) {
      // Rounds the end up to the first TLS section's alignment. For a start of 0x1000, an end of
      // 0x1024 and a power of 4, the mask is 0xf, the end becomes 0x1030 and the TLS size 0x30.
      const obx_vma mask = (obx_vma{1} << tls->alignment_power) - 1;
      end = (end + mask) & ~mask;
    }
    htab->tls_size = end - tls->vma;
  }

  // Must precede the linking of the inputs: once contents have been written, the order of the
  // pieces can no longer change.
  for (obx_section* o = output->sections; o != nullptr; o = o->next)
    if (!elf_fixup_link_order(output, o)) return fail();

  // For the inputs this flag now means "already linked", so any earlier value has to be cleared
  // first.
  for (obx* sub = info->input_obxs; sub != nullptr; sub = sub->link_next) sub->output_begun = 0;

  for (obx_section* o = output->sections; o != nullptr; o = o->next) {
    for (obx_link_order* p = first_order(o); p != nullptr; p = p->next) {
      if (p->kind == obx_indirect_link_order) {
        obx* input = p->section->owner;
        if (is_elf_descriptor(input) && elf_class_of(input)->class_code == cls->class_code) {
          // An object usually has pieces in several output sections. If its .text piece comes
          // first, the whole object is linked there, and its .data piece is passed over when the
          // loop reaches it.
          if (!input->output_begun) {
            if (!elf_link_input_obx(&flinfo, input)) return fail();
            input->output_begun = 1;
          }
          continue;
        }
      }
      if (is_reloc_piece(p)) {
        if (!elf_reloc_link_order(output, info, o, p)) return fail();
        continue;
      }
      // Takes data and fill pieces, and also inputs that aren't ELF or are of the other ELF class.
      // The last case fails here, and the error is then replaced by one naming both classes.
      if (!_obx_default_link_order(output, info, o, p)) {
        if (p->kind == obx_indirect_link_order) {
          obx* input = p->section->owner;
          if (is_elf_descriptor(input)) {
            obx_set_error(obx_error_wrong_format);
            const bool out64 = cls->class_code == ELFCLASS64;
            _obx_error_handler(_obx_msg("%B: file class %s incompatible with %s"), input,
                               out64 ? "ELFCLASS32" : "ELFCLASS64", class_name(cls->class_code));
          }
        }
        return fail();
      }
    }
  }

  if (!info->reduce_memory) {
    for (obx* sub = info->input_obxs; sub != nullptr; sub = sub->link_next) {
      if (!is_elf_descriptor(sub)) continue;
      elf_file_data* sdata = elf_file_data_of(sub);
      // The inputs' cached symbols are no longer needed once all objects are linked. The pointer
      // is cleared so that nobody uses or frees the buffer again.
      std::free(sdata->symbol_buffer);
      sdata->symbol_buffer = nullptr;
    }
  }

  {
    elf_internal_symbol file_sym{};
    file_sym.st_info = (STB_LOCAL << 4) | STT_FILE;
    file_sym.st_shndx = SHN_ABS;
    // A nameless file symbol ends the group of the last input file. Without it, tools would take
    // the forced-local symbols that follow as belonging to that file.
    if (flinfo.file_symbol_count > 1 &&
        elf_link_output_sym(&flinfo, nullptr, &file_sym, obx_abs_section_ptr, nullptr) != 1)
      return fail();
    // Has to come before the walk below, which writes the local symbols; a hidden definition
    // marked later would miss its place among them.
    if (!info->relocatable)
      obx_link_hash_traverse(info->hash, localise_hidden_definition, nullptr);
    output_extsym_context eoinfo{false, true, false, false, &flinfo};
    if (!output_extsyms(&flinfo, &eoinfo)) return fail();
    if (flinfo.file_symbol_count == 1 &&
        elf_link_output_sym(&flinfo, nullptr, &file_sym, obx_abs_section_ptr, nullptr) != 1)
      return fail();
    // The first walk may put off some symbols, and says so through this flag. The second walk
    // still happens before sh_info is taken, so whatever it writes lands among the locals.
    if (eoinfo.second_pass_needed) {
      eoinfo.in_second_pass = true;
      if (!output_extsyms(&flinfo, &eoinfo)) return fail();
    }
  }

  if (bed->output_arch_local_syms != nullptr &&
      !bed->output_arch_local_syms(output, info, &flinfo, output_sym_callback))
    return fail();

  // Everything written so far is local, so the count is the index of the first global: locals 0 to
  // 4 give 5. A local symbol written after this point would break the ELF rule.
  symtab_hdr->sh_info = output->symbol_count;

  if (dynamic && flinfo.dynsym_section != nullptr &&
      flinfo.dynsym_section->output_section != nullptr &&
      !obx_is_abs_section(flinfo.dynsym_section->output_section) && !output_local_dynsyms(&flinfo))
    return fail();

  {
    output_extsym_context eoinfo{false, false, false, false, &flinfo};
    if (!output_extsyms(&flinfo, &eoinfo)) return fail();
  }
  if (bed->output_arch_syms != nullptr &&
      !bed->output_arch_syms(output, info, &flinfo, output_sym_callback))
    return fail();
  // Writes out the last, partly filled batch. Only then is sh_size final, and the next offset is
  // computed from it.
  if (!elf_link_flush_output_syms(&flinfo, bed)) return fail();

  off = static_cast<file_ptr>(static_cast<uint64_t>(off) + symtab_hdr->sh_size);
  elf_internal_section_header* shndx_hdr = &tdata->symtab_shndx_header;
  // The header has a name only if the layout decided that this table is needed. It holds one
  // 4-byte entry per symbol, so 70000 symbols take 280000 bytes, and the buffer is checked to hold
  // them all before writing.
  if (shndx_hdr->sh_name != 0) {
    shndx_hdr->sh_type = SHT_SYMTAB_SHNDX;
    shndx_hdr->sh_entsize = 4;
    shndx_hdr->sh_addralign = 4;
    shndx_hdr->sh_size = uint64_t{output->symbol_count} * 4;
    off = _obx_elf_assign_file_position_for_section(shndx_hdr, off, true);
    if (flinfo.shndx_buffer == nullptr || output->symbol_count > flinfo.shndx_buffer_size) {
      obx_assert(elflink_source, __LINE__);
      obx_set_error(obx_error_invalid_operation);
      return fail();
    }
    if (obx_seek(output, shndx_hdr->sh_offset, SEEK_SET) != 0 ||
        obx_bwrite(flinfo.shndx_buffer, static_cast<file_ptr>(shndx_hdr->sh_size), output) !=
            static_cast<file_ptr>(shndx_hdr->sh_size))
      return fail();
  }

  elf_internal_section_header* strtab_hdr = &tdata->strtab_header;
  strtab_hdr->sh_type = SHT_STRTAB;
  strtab_hdr->sh_flags = 0;
  strtab_hdr->sh_addr = 0;
  strtab_hdr->sh_size = _obx_stringtab_size(flinfo.symbol_strings);
  strtab_hdr->sh_entsize = 0;
  strtab_hdr->sh_link = 0;
  strtab_hdr->sh_info = 0;
  strtab_hdr->sh_addralign = 1;
  // The string table comes last because its size depends on every symbol name. Its end becomes the
  // next free file position.
  tdata->next_file_position = _obx_elf_assign_file_position_for_section(strtab_hdr, off, true);
  if (output->symbol_count != 0 && (obx_seek(output, strtab_hdr->sh_offset, SEEK_SET) != 0 ||
                                    !_obx_stringtab_emit(output, flinfo.symbol_strings)))
    return fail();

  for (obx_section* o = output->sections; o != nullptr; o = o->next) {
    if ((o->flags & SEC_RELOC) == 0) continue;
    elf_section_info* esdo = elf_section_info_of(o);
    // By now every symbol has its index, so relocations against global symbols can be given their
    // final symbol numbers. This needs the arrays that release_context frees.
    if (esdo->rel.header != nullptr) elf_link_adjust_relocs(output, &esdo->rel);
    if (esdo->rela.header != nullptr) elf_link_adjust_relocs(output, &esdo->rela);
    // The relocations are in their sections' contents already.
    o->reloc_count = 0;
  }

  uint64_t relative_count = 0;
  obx_section* sorted_section = nullptr;
  if (dynamic && info->combine_relocs && dynobj != nullptr)
    relative_count = elf_link_sort_relocs(output, info, &sorted_section);

  if (dynamic) {
    if (dynobj == nullptr) {
      obx_assert(elflink_source, __LINE__);
    } else if (!rewrite_dynamic(output, info, dynobj, relative_count, sorted_section)) {
      return fail();
    }
  }

  if (dynobj != nullptr) {
    // The back end runs after the general rewrite and before the sections go to the file, so its
    // changes to the contents in memory are still picked up.
    if (bed->finish_dynamic_sections != nullptr && !bed->finish_dynamic_sections(output, info))
      return fail();
    check_textrel(output, info, dynobj);
    if (!write_dynobj_sections(output, info, dynobj)) return fail();
  }

  if (info->relocatable) {
    bool failed = false;
    // The callback can't return a result, so it reports failure through this flag.
    obx_map_over_sections(output, obx_elf_set_group_contents, &failed);
    if (failed) return fail();
  }
  if (htab->stab_info.stabstr != nullptr && !_obx_write_stab_strings(output, &htab->stab_info))
    return fail();
  if (info->build_eh_frame_hdr && !_obx_elf_write_section_eh_frame_hdr(output, info)) return fail();

  // From here on the context is gone, so the attribute step below returns directly and frees only
  // its own buffer.
  release_context(&flinfo);
  tdata->linker_output = true;

  // A failed write of the attributes fails the link: the output would
  // otherwise go out with a section of unwritten bytes.
  if (attr_section != nullptr) {
    auto* contents = static_cast<uint8_t*>(obx_malloc(attr_size));
    if (contents == nullptr) return false;
    const bool ok = obx_elf_set_obj_attr_contents(output, contents, attr_size) &&
                    obx_set_section_contents(output, attr_section, contents, 0, attr_size);
    std::free(contents);
    if (!ok) return false;
  }
  return true;
}

bool obx_elf_gc_common_final_link(obx* output, obx_link_info* info) {
  // The GOT offsets must be settled first, because the final link uses them when it relocates the
  // inputs. If that fails, nothing is linked.
  if (!obx_elf_gc_common_finalize_got_offsets(output, info)) return false;
  return obx_elf_final_link(output, info);
}
