// The final link's pass over one input object.
//
// Every ELF object of the link comes through here once, at the first
// piece of an output section that names one of its sections. Its local
// symbols that belong in the output are written first, so that their
// output indices are known when the relocations of its sections are
// rewritten; then every section that takes part in the link is read,
// checked for references into discarded duplicates, handed to the back
// end's relocate_section, has its relocations rewritten for the output
// when the link keeps them, and is written into its output section.
//
// A reference from a kept section to a symbol of a discarded duplicate
// (a link-once or group section dropped in favour of another input's
// copy) is reported, and redirected to the kept copy when that copy has
// the same symbols and size, so that debugging sections still describe
// code that exists.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "obx/core/archinfo.h"
#include "obx/core/debuglink.h"
#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/complex-relocs.h"
#include "obx/link/eh-frame-hdr.h"
#include "obx/link/elf-final-link.h"
#include "obx/link/elf-link.h"
#include "obx/link/elf-relocs.h"
#include "obx/link/excluded-sections.h"
#include "obx/link/sec-merge.h"
#include "obx/link/stabs-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

constexpr const char* elflink_source = "/amiga/Morlane/tarvik/repo/obx/elflink";

// Kinds of a section's rewritten-contents data.
constexpr unsigned info_kind_stabs = 1;
constexpr unsigned info_kind_merge = 2;
constexpr unsigned info_kind_eh_frame = 3;
constexpr unsigned info_kind_just_syms = 4;

constexpr uint32_t action_complain = 1;
constexpr uint32_t action_pretend = 2;

// The reverse-copy flag of .ctors and .dtors placed in .init_array and
// .fini_array, which run in the opposite order.
constexpr uint32_t SEC_ELF_REVERSE_COPY = SEC_FLAVOUR_SPECIAL;

// A place that an edited section (.stab, .eh_frame) no longer has.
constexpr obx_vma deleted_place = ~obx_vma{0} - 1;

bool is_discarded(const obx_section* sec) {
  return !obx_is_abs_section(sec) && sec->output_section != nullptr &&
         obx_is_abs_section(sec->output_section) && sec->info_kind != info_kind_merge &&
         sec->info_kind != info_kind_just_syms;
}

// Whether an output section was taken out of the output's list after the
// input sections were given to it; no output section counts as taken out.
bool removed_from_list(const obx* output, const obx_section* osec) {
  if (osec == nullptr) return true;
  return osec->next != nullptr ? osec->next->prev != osec : output->section_last != osec;
}

uint64_t entry_count(const elf_internal_section_header* hdr) {
  return hdr != nullptr && hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
}

// What the pass knows of the input's symbol table.
struct input_symbols {
  obx* input;
  elf_internal_section_header* symtab_hdr;
  elf_internal_symbol* locals;
  uint64_t local_count;
  // Index of the first symbol that symbol_hashes covers.
  uint64_t global_offset;
  uint64_t global_count;
  elf_link_hash_symbol** hashes;
  bool mixed;

  // A symbol index that names a link symbol rather than a local one.
  bool is_global(const final_link_context* flinfo, uint64_t index) const {
    return index >= local_count || (mixed && flinfo->local_sections[index] == nullptr);
  }
  // The link symbol of a global index; null when adding left none.
  elf_link_hash_symbol* link_symbol(uint64_t index) const {
    if (hashes == nullptr || index < global_offset || index - global_offset >= global_count)
      return nullptr;
    return hashes[index - global_offset];
  }
  const char* name(const elf_internal_symbol* sym) const {
    return obx_elf_string_from_elf_section(input, symtab_hdr->sh_link,
                                           static_cast<uint32_t>(sym->st_name));
  }
};

// The value of a local symbol in the output: its place in its section's
// output section, and in a final link its address (thread-local ones
// from the start of the TLS segment).
obx_vma output_value(const final_link_context* flinfo, const elf_internal_symbol* sym,
                     const obx_section* sec) {
  obx_vma value = sym->st_value + sec->output_offset;
  if (flinfo->info->relocatable) return value;
  value += sec->output_section->vma;
  if (elf_st_type(sym->st_info) == STT_TLS) {
    const elf_link_hash_table* htab = elf_hash_table(flinfo->info);
    if (htab != nullptr && htab->tls_section != nullptr)
      value -= htab->tls_section->vma;
    else
      obx_assert(elflink_source, __LINE__);
  }
  return value;
}

// Writes local symbol index of the input at the point where something
// needs it: a relocation or a group's signature.
bool output_needed_local(final_link_context* flinfo, const input_symbols& syms, uint64_t index) {
  obx_section* sec = flinfo->local_sections[index];
  if (sec == nullptr || sec->output_section == nullptr) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  elf_internal_symbol sym = syms.locals[index];
  const char* name = syms.name(&sym);
  if (name == nullptr) return false;
  sym.st_shndx = _obx_elf_section_from_obx_section(flinfo->output, sec->output_section);
  if (sym.st_shndx == SHN_BAD) return false;
  sym.st_value = output_value(flinfo, &sym, sec);
  const int64_t indx = flinfo->output->symbol_count;
  const int ret = elf_link_output_sym(flinfo, name, &sym, sec, nullptr);
  if (ret == 0) return false;
  if (ret != 1) _obx_abort(elflink_source, __LINE__, __func__);
  flinfo->local_indices[index] = indx;
  return true;
}

// The input's local symbols that the output keeps, before anything of its
// sections, so that relocations find their output indices.
bool output_local_symbols(final_link_context* flinfo, input_symbols& syms) {
  obx* output = flinfo->output;
  obx* input = syms.input;
  obx_link_info* info = flinfo->info;
  bool have_file_sym = false;

  for (uint64_t i = 0; i < syms.local_count; ++i) {
    elf_internal_symbol* isym = &syms.locals[i];
    flinfo->local_indices[i] = -1;
    flinfo->local_sections[i] = nullptr;
    if (syms.mixed && elf_st_bind(isym->st_info) != STB_LOCAL) continue;

    obx_section* isec;
    if (isym->st_shndx == SHN_UNDEF) {
      isec = obx_und_section_ptr;
    } else if (isym->st_shndx == SHN_ABS) {
      isec = obx_abs_section_ptr;
    } else if (isym->st_shndx == SHN_COMMON) {
      isec = obx_com_section_ptr;
    } else {
      isec = obx_section_from_elf_index(input, isym->st_shndx);
      if (isec == nullptr) continue;
      if (isec->info_kind == info_kind_merge && elf_st_type(isym->st_info) != STT_SECTION)
        isym->st_value = _obx_merged_section_offset(output, &isec,
                                                    elf_section_info_of(isec)->sec_info,
                                                    isym->st_value);
    }
    flinfo->local_sections[i] = isec;

    if (i == 0 || elf_st_type(isym->st_info) == STT_SECTION) continue;
    // Symbols that only relocations need are written when they are met.
    if (info->strip_mode == 3 || info->discard_mode == 3) continue;
    if (isym->st_shndx != SHN_UNDEF && isym->st_shndx < SHN_LORESERVE &&
        removed_from_list(output, isec->output_section))
      continue;

    const char* name = syms.name(isym);
    if (name == nullptr) return false;
    if (info->strip_mode == 2 &&
        (info->keep_names == nullptr ||
         obx_hash_lookup(info->keep_names, name, false, false) == nullptr))
      continue;
    if (input->target->is_local_label_name(input, name) &&
        (info->discard_mode == 2 ||
         (info->discard_mode == 0 && (isec->flags & SEC_MERGE) != 0 && !info->relocatable)))
      continue;

    if (elf_st_type(isym->st_info) == STT_FILE) {
      have_file_sym = true;
      ++flinfo->file_symbol_count;
    } else if (!have_file_sym) {
      // Every input's locals follow a FILE symbol, so that a reader can
      // tell which file a local came from.
      elf_internal_symbol fsym{};
      fsym.st_info = elf_st_info(STB_LOCAL, STT_FILE);
      fsym.st_shndx = SHN_ABS;
      if (elf_link_output_sym(flinfo, input->filename, &fsym, obx_abs_section_ptr, nullptr) ==
          0)
        return false;
      have_file_sym = true;
      ++flinfo->file_symbol_count;
    }

    elf_internal_symbol osym = *isym;
    if (isec->output_section == nullptr) {
      obx_set_error(obx_error_nonrepresentable_section);
      return false;
    }
    osym.st_shndx = _obx_elf_section_from_obx_section(output, isec->output_section);
    if (osym.st_shndx == SHN_BAD) return false;
    osym.st_value = output_value(flinfo, isym, isec);

    const int64_t indx = output->symbol_count;
    const int ret = elf_link_output_sym(flinfo, name, &osym, isec, nullptr);
    if (ret == 0) return false;
    if (ret == 1) flinfo->local_indices[i] = indx;
  }
  return true;
}

// In a relocatable link the output group section learns its signature
// symbol.
bool set_group_signature(final_link_context* flinfo, const input_symbols& syms,
                         obx_section* group) {
  obx_section* osec = group->output_section;
  if (osec == nullptr || obx_is_abs_section(osec) || osec->format_data == nullptr) return true;
  elf_internal_section_header* ohdr = &elf_section_info_of(osec)->header;
  const uint64_t k = elf_section_info_of(group)->header.sh_info;

  if (k >= syms.local_count + syms.global_count || syms.is_global(flinfo, k)) {
    elf_link_hash_symbol* h = syms.link_symbol(k);
    if (h == nullptr) {
      // Adding the input left no link symbol at that index (a local among
      // the globals, or an index past the table).
      _obx_error_handler(
          _obx_msg("error: %B: the signature symbol of group section %A is not in the link"),
          syms.input, group);
      obx_set_error(obx_error_bad_value);
      return false;
    }
    h = elf_follow_links(h);
    h->output_index = -2;
    // The group writer puts the symbol's output index here.
    ohdr->sh_info = static_cast<uint32_t>(-2);
    return true;
  }

  obx_section* sec = flinfo->local_sections[k];
  if (sec == nullptr || sec->output_section == nullptr) {
    _obx_error_handler(
        _obx_msg("error: %B: the signature symbol of group section %A is not in the link"),
        syms.input, group);
    obx_set_error(obx_error_bad_value);
    return false;
  }
  if (elf_st_type(syms.locals[k].st_info) == STT_SECTION) {
    ohdr->sh_info = static_cast<uint32_t>(sec->output_section->target_index);
    return true;
  }
  // Written with its own section: the group section is excluded from the
  // output, and the writer drops the names of such sections' symbols.
  if (flinfo->local_indices[k] == -1 && !output_needed_local(flinfo, syms, k)) return false;
  ohdr->sh_info = static_cast<uint32_t>(flinfo->local_indices[k]);
  return true;
}

// .ctors in .init_array and .dtors in .fini_array are copied word by word
// in reverse: the array runs forwards, the old sections backwards.
bool check_reverse_copy(obx* input, obx_section* o, uint64_t address_size,
                        uint64_t per_external) {
  if (o->size <= address_size) return true;
  const char* out_name = o->output_section->name;
  const bool ctors =
      std::strncmp(o->name, ".ctors", 6) == 0 && std::strcmp(out_name, ".init_array") == 0;
  const bool dtors =
      std::strncmp(o->name, ".dtors", 6) == 0 && std::strcmp(out_name, ".fini_array") == 0;
  if (!(ctors || dtors) || (o->name[6] != '\0' && o->name[6] != '.')) return true;
  if (o->size * per_external != uint64_t{o->reloc_count} * address_size) {
    _obx_error_handler(_obx_msg("error: %B: size of section %A is not multiple of address size"),
                       input, o);
    obx_set_error(obx_error_on_input, input, obx_error_wrong_format);
    return false;
  }
  o->flags |= SEC_ELF_REVERSE_COPY;
  return true;
}

// References to symbols of discarded duplicates, and the values of
// complex relocation symbols.
bool check_discarded_references(final_link_context* flinfo, input_symbols& syms, obx_section* o,
                                elf_internal_reloc* relocs, uint64_t count, unsigned sym_shift) {
  obx_link_info* info = flinfo->info;
  obx* input = syms.input;
  const elf_backend_record* bed = elf_backend_of(flinfo->output);
  int64_t action = -1;
  if (!elf_section_ignore_discarded_relocs(o))
    action = bed->action_discarded != nullptr ? bed->action_discarded(o)
                                              : _obx_elf_default_action_discarded(o);

  for (uint64_t r = 0; r < count; ++r) {
    elf_internal_reloc* rel = &relocs[r];
    const uint64_t r_symndx = rel->r_info >> sym_shift;
    if (r_symndx == 0) continue;

    uint8_t s_type;
    obx_section** ps = nullptr;
    const char* sym_name;
    if (syms.is_global(flinfo, r_symndx)) {
      elf_link_hash_symbol* h = syms.link_symbol(r_symndx);
      if (h == nullptr) {
        char info_hex[17];
        std::snprintf(info_hex, sizeof info_hex, "%016lx", static_cast<unsigned long>(rel->r_info));
        _obx_error_handler(_obx_msg("error: %B contains a reloc (0x%s) for section %A that "
                                    "references a non-existent global symbol"),
                           input, o, info_hex);
        obx_set_error(obx_error_bad_value);
        return false;
      }
      h = elf_follow_links(h);
      s_type = h->elf_type;
      if (h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak)
        ps = &h->root.def_section;
      sym_name = h->root.root.string;
    } else {
      const elf_internal_symbol* sym = &syms.locals[r_symndx];
      s_type = elf_st_type(sym->st_info);
      ps = &flinfo->local_sections[r_symndx];
      sym_name = obx_elf_sym_name(input, syms.symtab_hdr, sym, *ps);
    }

    if ((s_type == STT_RELC || s_type == STT_SRELC) && !info->relocatable) {
      const obx_vma dot = rel->r_offset + o->output_offset + o->output_section->vma;
      const char* cursor = sym_name != nullptr ? sym_name : "";
      obx_vma value;
      if (!eval_symbol(&value, &cursor, input, flinfo, dot, syms.locals, syms.local_count,
                       s_type == STT_SRELC))
        return false;
      set_symbol_value(input, syms.locals, syms.local_count, r_symndx, value);
      continue;
    }

    if (action == -1 || ps == nullptr || *ps == nullptr || !is_discarded(*ps)) continue;
    obx_section* def_section = *ps;
    if ((action & action_complain) != 0)
      info->callbacks->einfo(_obx_msg("%X`%s' referenced in section `%A' of %B: defined in "
                                      "discarded section `%A' of %B\n"),
                             sym_name != nullptr ? sym_name : "", o, input, def_section,
                             def_section->owner);
    if ((action & action_pretend) != 0) {
      obx_section* kept = _obx_elf_check_kept_section(def_section, info);
      if (kept != nullptr) *ps = kept;
    }
  }
  return true;
}

// One part (REL or RELA) of the output section's relocation data, from
// the slot where this input section's relocations go.
elf_link_hash_symbol** hash_slots(elf_reloc_header_record* part, uint64_t entries) {
  if (entries == 0) return nullptr;
  const uint64_t room = entry_count(part->header);
  if (part->link_symbols == nullptr || part->count > room || entries > room - part->count) {
    OBX_FAIL();
    obx_set_error(obx_error_bad_value);
    return nullptr;
  }
  return part->link_symbols + part->count;
}

// The relocations kept for the output: offsets into the output section,
// and symbol indices of the output's symbol table (global ones once every
// symbol has its index).
bool rewrite_relocs(final_link_context* flinfo, input_symbols& syms, obx_section* o,
                    elf_internal_reloc* relocs, uint64_t count, unsigned sym_shift,
                    uint64_t type_mask, uint64_t per_external) {
  obx* output = flinfo->output;
  obx_link_info* info = flinfo->info;
  const elf_backend_record* bed = elf_backend_of(output);
  elf_section_info* esdi = elf_section_info_of(o);
  elf_section_info* esdo = elf_section_info_of(o->output_section);

  const uint64_t rel_entries = entry_count(esdi->rel.header);
  const uint64_t rela_entries = entry_count(esdi->rela.header);
  // Relocation sections with more entries than the section's count were
  // refused by the reader; the REL ones come first.
  const uint64_t rel_records = rel_entries * per_external < count ? rel_entries * per_external
                                                                  : count;
  elf_link_hash_symbol** rel_hash = nullptr;
  elf_link_hash_symbol** rela_hash = nullptr;
  if (rel_entries != 0 && (rel_hash = hash_slots(&esdo->rel, rel_entries)) == nullptr)
    return false;
  if (rela_entries != 0 && (rela_hash = hash_slots(&esdo->rela, rela_entries)) == nullptr)
    return false;

  obx_vma last_offset = o->output_offset;
  if (!info->relocatable) last_offset += o->output_section->vma;

  elf_link_hash_symbol** hash = rel_hash;
  uint64_t hash_limit = rel_entries;
  uint64_t hash_index = 0;
  uint64_t next_erel = 0;
  bool rela_normal = false;
  for (uint64_t r = 0; r < count; ++r, ++next_erel) {
    elf_internal_reloc* irela = &relocs[r];
    if (next_erel == per_external) {
      ++hash_index;
      next_erel = 0;
    }
    if (r == rel_records) {
      hash = rela_hash;
      hash_limit = rela_entries;
      hash_index = 0;
      next_erel = 0;
      rela_normal = bed->feature_bits.rela_addends_normal != 0;
    }
    elf_link_hash_symbol** slot = hash != nullptr && hash_index < hash_limit ? &hash[hash_index]
                                                                              : nullptr;

    obx_vma offset = _obx_elf_section_offset(output, info, o, irela->r_offset);
    if (offset >= deleted_place) {
      // A null relocation at the previous place keeps the offsets in order.
      irela->r_offset = last_offset;
      irela->r_info = 0;
      irela->r_addend = 0;
      continue;
    }
    offset += o->output_offset;
    if (!info->relocatable) offset += o->output_section->vma;
    irela->r_offset = offset;
    last_offset = offset;

    uint64_t r_symndx = irela->r_info >> sym_shift;
    if (r_symndx == 0) continue;

    if (syms.is_global(flinfo, r_symndx)) {
      elf_link_hash_symbol* h = syms.link_symbol(r_symndx);
      if (h == nullptr) {
        // The back end pointed the relocation at a symbol adding skipped.
        obx_set_error(obx_error_bad_value);
        return false;
      }
      h = elf_follow_links(h);
      if (h->output_index >= 0) obx_assert(elflink_source, __LINE__);
      // The symbol goes into .symtab; its index is put in once every
      // symbol has one.
      h->output_index = -2;
      if (slot != nullptr) *slot = h;
      continue;
    }

    if (slot != nullptr) *slot = nullptr;
    const elf_internal_symbol* sym = &syms.locals[r_symndx];
    obx_section* sec = flinfo->local_sections[r_symndx];
    if (elf_st_type(sym->st_info) == STT_SECTION) {
      r_symndx = 0;
      if (sec != nullptr && obx_is_abs_section(sec)) {
        // An absolute section symbol stays symbol 0.
      } else if (sec == nullptr || sec->owner == nullptr) {
        obx_set_error(obx_error_bad_value);
        return false;
      } else {
        obx_section* osec = sec->output_section;
        // A discarded duplicate (a merged section's, say) stands for its
        // kept copy.
        if (osec != nullptr && obx_is_abs_section(osec) && sec->kept_section != nullptr &&
            sec->kept_section->output_section != nullptr) {
          osec = sec->kept_section->output_section;
          irela->r_addend -= static_cast<int64_t>(osec->vma);
        }
        if (osec != nullptr && !obx_is_abs_section(osec)) {
          r_symndx = static_cast<uint32_t>(osec->target_index);
          if (r_symndx == 0) {
            // The section has no symbol of its own in the output.
            irela->r_addend += static_cast<int64_t>(osec->vma);
            osec = _obx_nearby_section(output, osec, osec->vma);
            irela->r_addend -= static_cast<int64_t>(osec->vma);
            r_symndx = static_cast<uint32_t>(osec->target_index);
          }
        }
      }
      if (rela_normal) irela->r_addend += static_cast<int64_t>(sec->output_offset);
    } else {
      if (flinfo->local_indices[r_symndx] == -1) {
        if (info->strip_mode == 3) {
          // A relocation needs a symbol that stripping everything forbids.
          obx_set_error(obx_error_invalid_operation);
          return false;
        }
        if (!output_needed_local(flinfo, syms, r_symndx)) return false;
      }
      r_symndx = static_cast<uint64_t>(flinfo->local_indices[r_symndx]);
    }
    irela->r_info = (r_symndx << sym_shift) | (irela->r_info & type_mask);
  }

  if (count == 0) return true;
  // The back end writes each part into the output's relocation section.
  if (bed->emit_relocs == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  elf_internal_reloc* next = relocs;
  if (esdi->rel.header != nullptr && esdi->rel.header->sh_size != 0) {
    if (!bed->emit_relocs(output, o, esdi->rel.header, next, rel_hash)) return false;
    next += rel_records;
  }
  if (esdi->rela.header != nullptr && esdi->rela.header->sh_size != 0 &&
      !bed->emit_relocs(output, o, esdi->rela.header, next, rela_hash))
    return false;
  return true;
}

// The section's contents into its output section.
bool write_contents(final_link_context* flinfo, obx_section* o, uint8_t* contents,
                    uint64_t address_size) {
  obx* output = flinfo->output;
  obx_link_info* info = flinfo->info;
  const elf_backend_record* bed = elf_backend_of(output);
  if (bed->write_section != nullptr && bed->write_section(output, info, o, contents)) return true;

  elf_section_info* esd = elf_section_info_of(o);
  switch (o->info_kind) {
    case info_kind_stabs: {
      elf_link_hash_table* htab = elf_hash_table(info);
      if (htab == nullptr) {
        obx_set_error(obx_error_invalid_operation);
        return false;
      }
      return _obx_write_section_stabs(output, &htab->stab_info, o, &esd->sec_info, contents);
    }
    case info_kind_merge:
      return _obx_write_merged_section(output, o, esd->sec_info);
    case info_kind_eh_frame:
      return _obx_elf_write_section_eh_frame(output, info, o, contents);
    default:
      break;
  }
  if ((o->flags & SEC_EXCLUDE) != 0) return true;

  const uint64_t octets = obx_octets_per_byte(output);
  const file_ptr base = static_cast<file_ptr>(o->output_offset * octets);
  if ((o->flags & SEC_ELF_REVERSE_COPY) == 0)
    return obx_set_section_contents(output, o->output_section, contents, base, o->size);

  const uint64_t words = o->size / address_size;
  for (uint64_t j = 0; j < words; ++j) {
    const uint8_t* from = contents + (words - 1 - j) * address_size;
    if (!obx_set_section_contents(output, o->output_section, from,
                                  base + static_cast<file_ptr>(j * address_size), address_size))
      return false;
  }
  return true;
}

}  // namespace

bool elf_link_input_obx(final_link_context* flinfo, obx* input) {
  obx* output = flinfo->output;
  obx_link_info* info = flinfo->info;
  if ((input->flags & OBX_DYNAMIC) != 0) return true;

  const elf_backend_record* bed = elf_backend_of(output);
  const elf_backend_record* ibed = elf_backend_of(input);
  if (bed == nullptr || bed->class_info == nullptr || ibed == nullptr ||
      ibed->class_info == nullptr || !is_elf_descriptor(input)) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  elf_file_data* tdata = elf_file_data_of(input);

  input_symbols syms{};
  syms.input = input;
  syms.symtab_hdr = &tdata->symtab_header;
  syms.mixed = tdata->bad_symtab;
  syms.hashes = tdata->symbol_hashes;
  const uint64_t symsize = ibed->class_info->symbol_size;
  const uint64_t symcount = symsize != 0 ? syms.symtab_hdr->sh_size / symsize : 0;
  if (syms.mixed) {
    syms.local_count = symcount;
    syms.global_offset = 0;
  } else {
    syms.local_count = syms.symtab_hdr->sh_info < symcount ? syms.symtab_hdr->sh_info : symcount;
    syms.global_offset = syms.local_count;
  }
  syms.global_count = symcount - syms.global_offset;

  // The local symbols, cached by an earlier pass or read now.
  std::unique_ptr<elf_internal_symbol, decltype(&std::free)> own_locals(nullptr, std::free);
  if (syms.local_count != 0) {
    if (flinfo->local_indices == nullptr || flinfo->local_sections == nullptr) {
      // The driver sized its arrays for fewer locals than this input has.
      OBX_FAIL();
      obx_set_error(obx_error_invalid_operation);
      return false;
    }
    syms.locals = reinterpret_cast<elf_internal_symbol*>(syms.symtab_hdr->contents);
    if (syms.locals == nullptr) {
      syms.locals = obx_elf_get_elf_syms(
          input, syms.symtab_hdr, syms.local_count, 0, flinfo->internal_symbols_buffer,
          flinfo->external_symbols_buffer,
          reinterpret_cast<elf_external_sym_shndx*>(flinfo->local_shndx_buffer));
      if (syms.locals == nullptr) return false;
      if (syms.locals != flinfo->internal_symbols_buffer) own_locals.reset(syms.locals);
    }
  }

  if (!output_local_symbols(flinfo, syms)) return false;

  const bool elf32 = bed->class_info->address_bits == 32;
  const uint64_t type_mask = elf32 ? 0xff : 0xffffffff;
  const unsigned sym_shift = elf32 ? 8 : 32;
  const uint64_t address_size = elf32 ? 4 : 8;
  const uint64_t per_external = bed->class_info->relocs_per_external_reloc;

  for (obx_section* o = input->sections; o != nullptr; o = o->next) {
    if (!o->linker_mark || o->output_section == nullptr) continue;

    if (info->relocatable && (o->flags & (SEC_LINKER_CREATED | SEC_GROUP)) == SEC_GROUP &&
        !set_group_signature(flinfo, syms, o))
      return false;

    if ((o->flags & SEC_HAS_CONTENTS) == 0 || (o->size == 0 && (o->flags & SEC_RELOC) == 0) ||
        (o->flags & SEC_LINKER_CREATED) != 0)
      continue;

    uint8_t* contents = elf_section_info_of(o)->header.contents;
    if (contents == nullptr) {
      contents = flinfo->contents_buffer;
      if (!obx_get_full_section_contents(input, o, &contents)) return false;
    }
    // Contents the reader had to allocate itself are freed with the section.
    std::unique_ptr<uint8_t, decltype(&std::free)> own_contents(
        contents != flinfo->contents_buffer && contents != elf_section_info_of(o)->header.contents
            ? contents
            : nullptr,
        std::free);

    if ((o->flags & SEC_RELOC) != 0) {
      elf_internal_reloc* relocs = _obx_elf_link_read_relocs(
          input, o, flinfo->external_relocs_buffer, flinfo->internal_relocs_buffer, false);
      if (relocs == nullptr && o->reloc_count > 0) return false;
      std::unique_ptr<elf_internal_reloc, decltype(&std::free)> own_relocs(
          relocs != flinfo->internal_relocs_buffer && relocs != elf_section_info_of(o)->relocs
              ? relocs
              : nullptr,
          std::free);
      uint64_t count = relocs != nullptr ? uint64_t{o->reloc_count} * per_external : 0;

      if (!check_reverse_copy(input, o, address_size, per_external)) return false;
      if (!check_discarded_references(flinfo, syms, o, relocs, count, sym_shift)) return false;

      if (bed->relocate_section == nullptr) {
        // No back end of this link can apply relocations yet.
        obx_set_error(obx_error_invalid_operation);
        return false;
      }
      const int ret = bed->relocate_section(output, info, input, o, contents, relocs,
                                            syms.locals, flinfo->local_sections);
      if (ret == 0) return false;
      // The back end may have deleted relocations against discarded sections.
      count = relocs != nullptr ? uint64_t{o->reloc_count} * per_external : 0;
      if ((ret == 2 || info->relocatable || info->emit_relocations) &&
          !rewrite_relocs(flinfo, syms, o, relocs, count, sym_shift, type_mask, per_external))
        return false;
    }

    if (!write_contents(flinfo, o, contents, address_size)) return false;
  }
  return true;
}

bool elf_section_ignore_discarded_relocs(obx_section* sec) {
  if (sec->info_kind == info_kind_stabs || sec->info_kind == info_kind_eh_frame) return true;
  const elf_backend_record* bed = sec->owner != nullptr ? elf_backend_of(sec->owner) : nullptr;
  return bed != nullptr && bed->ignore_discarded_relocs != nullptr &&
         bed->ignore_discarded_relocs(sec);
}

uint32_t _obx_elf_default_action_discarded(obx_section* sec) {
  if ((sec->flags & SEC_DEBUGGING) != 0) return action_pretend;
  if (std::strcmp(sec->name, ".eh_frame") == 0 || std::strcmp(sec->name, ".gcc_except_table") == 0)
    return 0;
  return action_complain | action_pretend;
}

obx_section* match_group_member(obx_section* sec, obx_section* group, obx_link_info* info) {
  const elf_section_info* esd = elf_section_info_of(group);
  obx_section* first = esd != nullptr ? esd->next_in_group : nullptr;
  for (obx_section* s = first; s != nullptr;) {
    if (obx_elf_match_symbols_in_sections(s, sec, info)) return s;
    esd = elf_section_info_of(s);
    s = esd != nullptr ? esd->next_in_group : nullptr;
    if (s == first) break;
  }
  return nullptr;
}

obx_section* _obx_elf_check_kept_section(obx_section* sec, obx_link_info* info) {
  obx_section* kept = sec->kept_section;
  if (kept == nullptr) return nullptr;
  if ((kept->flags & SEC_GROUP) != 0) kept = match_group_member(sec, kept, info);
  if (kept != nullptr) {
    const obx_size_type size = sec->raw_size != 0 ? sec->raw_size : sec->size;
    const obx_size_type kept_size = kept->raw_size != 0 ? kept->raw_size : kept->size;
    if (size != kept_size) kept = nullptr;
  }
  sec->kept_section = kept;
  return kept;
}

uint64_t _obx_elf_link_group_signature_index(obx_section* osec) {
  // The output group's first member is an input section, whose group
  // section names the signature in its own input's symbol table.
  const elf_section_info* esdo = elf_section_info_of(osec);
  obx_section* member = esdo != nullptr ? esdo->next_in_group : nullptr;
  const elf_section_info* esdm = member != nullptr ? elf_section_info_of(member) : nullptr;
  obx_section* igroup = esdm != nullptr ? esdm->group_section : nullptr;
  obx* input = igroup != nullptr ? igroup->owner : nullptr;
  if (input == nullptr || !is_elf_descriptor(input)) return 0;
  const elf_file_data* tdata = elf_file_data_of(input);
  const elf_backend_record* bed = elf_backend_of(input);
  const uint64_t symsize = bed->class_info != nullptr ? bed->class_info->symbol_size : 0;
  const uint64_t symcount = symsize != 0 ? tdata->symtab_header.sh_size / symsize : 0;
  const uint64_t offset = tdata->bad_symtab ? 0 : tdata->symtab_header.sh_info;
  const uint64_t k = elf_section_info_of(igroup)->header.sh_info;
  if (tdata->symbol_hashes == nullptr || k < offset || k >= symcount) return 0;
  elf_link_hash_symbol* h = tdata->symbol_hashes[k - offset];
  if (h == nullptr) return 0;
  h = elf_follow_links(h);
  return h->output_index > 0 ? static_cast<uint64_t>(h->output_index) : 0;
}
