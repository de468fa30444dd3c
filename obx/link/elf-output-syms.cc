// Writing the output symbol table of an ELF final link.
//
// Every .symtab entry, local or global, goes through one writer that
// converts it into a small buffer and flushes the buffer straight into
// .symtab's place in the file, so the table is never held whole in memory.
// The global symbols come from a walk over the link table. That walk is
// also the last point where some link errors can show (a reference from a
// shared object that nothing satisfies, a hidden symbol nobody defines),
// and where a dynamic symbol gets its .dynsym entry, its place at the head
// of its .hash chain and its .gnu.version word.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-write.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-add-symbols.h"
#include "obx/link/elf-final-link.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

constexpr const char* source_name = "/amiga/Morlane/tarvik/repo/obx/elflink";

// Section-information kinds that keep a section's symbols although its
// output section is the absolute one.
constexpr unsigned info_kind_merge = 2;
constexpr unsigned info_kind_just_syms = 4;

// An index .dynsym cannot hold: it would need an extended index table.
constexpr uint32_t dynsym_index_limit = 0xff00;

elf_link_hash_symbol* elf_entry(obx_link_hash_symbol* h) {
  return reinterpret_cast<elf_link_hash_symbol*>(h);
}

elf_link_hash_symbol* follow_indirect(elf_link_hash_symbol* h) {
  while (h->root.kind == obx_link_hash_indirect) h = elf_entry(h->root.link);
  return h;
}

bool is_defined(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak;
}

bool is_undefined(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_undefined || h->root.kind == obx_link_hash_undefweak;
}

// Its output section is the absolute section, and it is not a merged or
// just-symbols section whose symbols stay.
bool is_discarded_section(const obx_section* sec) {
  return !obx_is_abs_section(sec) && sec->output_section != nullptr &&
         obx_is_abs_section(sec->output_section) && sec->info_kind != info_kind_merge &&
         sec->info_kind != info_kind_just_syms;
}

bool is_plugin_input(const obx* aobx) { return aobx != nullptr && (aobx->flags & OBX_PLUGIN) != 0; }

bool is_big_endian(const obx* aobx) { return aobx->target->data_byte_order == OBX_BIG_ENDIAN; }

// A failure of the walk: the final link fails with it.
bool walk_fails(output_extsym_context* eoinfo) {
  eoinfo->walk_failed = true;
  return false;
}

// Whether [offset, offset + size) lies in the section's contents.
bool fits_in_contents(const obx_section* sec, uint64_t offset, uint64_t size) {
  return sec->contents != nullptr && size <= sec->size && offset <= sec->size - size;
}

// The .hash chains: the symbol becomes the head of its bucket's chain and
// the old head its successor.
bool insert_into_hash_chain(final_link_context* flinfo, const elf_link_hash_table* htab,
                            const elf_link_hash_symbol* h) {
  obx_section* hash_sec = flinfo->hash_section;
  const elf_section_info* data = elf_section_info_of(hash_sec);
  const uint64_t word_size = data != nullptr ? data->header.sh_entsize : 0;
  if (word_size != 1 && word_size != 2 && word_size != 4 && word_size != 8)
    _obx_abort(source_name, __LINE__, __func__);
  const uint64_t nbucket = htab->bucket_count;
  const uint64_t dynindx = static_cast<uint64_t>(h->dynamic_index);
  // Sizing laid the section out for these counts; a symbol outside it
  // would write past the contents.
  const uint64_t limit = hash_sec->size / word_size;
  if (hash_sec->contents == nullptr || nbucket == 0 || limit < 2 || nbucket > limit - 2 ||
      dynindx >= limit - 2 - nbucket) {
    obx_assert(source_name, __LINE__);
    obx_set_error(obx_error_bad_value);
    return false;
  }
  const int bits = static_cast<int>(word_size * 8);
  const bool big = is_big_endian(flinfo->output);
  uint8_t* bucket_word = hash_sec->contents + (h->elf_hash_value % nbucket + 2) * word_size;
  const uint64_t chain = obx_get_bits(bucket_word, bits, big);
  obx_put_bits(dynindx, bucket_word, bits, big);
  obx_put_bits(chain, hash_sec->contents + (nbucket + 2 + dynindx) * word_size, bits, big);
  return true;
}

// The .gnu.version word of a dynamic symbol.
uint16_t version_word(const obx_link_info* info, const elf_link_hash_symbol* h) {
  uint16_t vers;
  if (h->defined_regular) {
    vers = h->version_node != nullptr ? static_cast<uint16_t>(h->version_node->vernum + 1) : 1;
    if (info->create_default_version) ++vers;
  } else {
    vers = h->version_definition != nullptr
               ? static_cast<uint16_t>(h->version_definition->vd_exp_refno + 1)
               : 0;
  }
  if (h->hidden) vers |= VERSYM_HIDDEN;
  return vers;
}

// Its .dynsym entry, hash chain and version word.
bool output_dynamic_entry(output_extsym_context* eoinfo, elf_link_hash_symbol* h,
                          elf_internal_symbol* sym) {
  final_link_context* flinfo = eoinfo->context;
  obx* output = flinfo->output;
  const elf_link_hash_table* htab = elf_hash_table(flinfo->info);
  const elf_backend_record* bed = elf_backend_of(output);
  const char* name = h->root.root.string;

  if (h->version_definition == nullptr) {
    const char* at = std::strrchr(name, '@');
    if (at != nullptr && at[1] != '\0') {
      _obx_error_handler(_obx_msg("%B: No symbol version section for versioned symbol `%s'"),
                         output, name);
      return walk_fails(eoinfo);
    }
  }

  sym->st_name = h->dynstr_offset;
  if (!check_dynsym(output, sym)) return walk_fails(eoinfo);
  const uint64_t symsize = bed->class_info->symbol_size;
  const uint64_t dynindx = static_cast<uint64_t>(h->dynamic_index);
  obx_section* dynsym = flinfo->dynsym_section;
  if (dynindx > UINT64_MAX / symsize || !fits_in_contents(dynsym, dynindx * symsize, symsize)) {
    obx_assert(source_name, __LINE__);
    obx_set_error(obx_error_bad_value);
    return walk_fails(eoinfo);
  }
  bed->class_info->swap_symbol_out(output, sym, dynsym->contents + dynindx * symsize, nullptr);

  if (flinfo->hash_section != nullptr && !insert_into_hash_chain(flinfo, htab, h))
    return walk_fails(eoinfo);

  obx_section* versym = flinfo->version_section;
  if (versym != nullptr && versym->contents != nullptr) {
    if (dynindx > UINT64_MAX / 2 ||
        !fits_in_contents(versym, dynindx * 2, sizeof(elf_external_versym))) {
      obx_assert(source_name, __LINE__);
      obx_set_error(obx_error_bad_value);
      return walk_fails(eoinfo);
    }
    const elf_internal_versym iversym{version_word(flinfo->info, h)};
    _obx_elf_swap_versym_out(
        output, &iversym, reinterpret_cast<elf_external_versym*>(versym->contents + dynindx * 2));
  }
  return true;
}

// Reports a reference from a shared object to a symbol the output keeps
// local, by the visibility that made it local.
void report_local_referenced_by_dso(obx* output, elf_link_hash_symbol* h) {
  elf_link_hash_symbol* hi = follow_indirect(h);
  obx* def_obx = output;
  if (is_defined(hi) && hi->root.def_section != nullptr &&
      !obx_is_abs_section(hi->root.def_section) && hi->root.def_section->owner != nullptr)
    def_obx = hi->root.def_section->owner;
  const char* msg;
  switch (elf_st_visibility(h->st_other)) {
    case STV_INTERNAL:
      msg = _obx_msg("%B: internal symbol `%s' in %B is referenced by DSO");
      break;
    case STV_HIDDEN:
      msg = _obx_msg("%B: hidden symbol `%s' in %B is referenced by DSO");
      break;
    default:
      msg = _obx_msg("%B: local symbol `%s' in %B is referenced by DSO");
      break;
  }
  _obx_error_handler(msg, output, def_obx, h->root.root.string);
}

// The strip decision of a link symbol, first rule that applies.
bool strip_symbol(const obx_link_info* info, const elf_link_hash_symbol* h) {
  if (h->output_index == -2) return false;
  if ((h->defined_dynamic || h->referenced_dynamic || h->root.kind == obx_link_hash_new) &&
      !h->defined_regular && !h->referenced_regular)
    return true;
  if (info->strip_mode == 3) return true;
  if (info->strip_mode == 2 &&
      (info->keep_names == nullptr ||
       obx_hash_lookup(info->keep_names, h->root.root.string, false, false) == nullptr))
    return true;
  if (is_defined(h)) {
    const obx_section* sec = h->root.def_section;
    if ((info->strip_discarded_symbols && is_discarded_section(sec)) || is_plugin_input(sec->owner))
      return true;
  }
  if (is_undefined(h) && is_plugin_input(h->root.undef_owner)) return true;
  return false;
}

}  // namespace

int elf_link_output_sym(final_link_context* flinfo, const char* name, elf_internal_symbol* elfsym,
                        obx_section* input_sec, elf_link_hash_symbol* h) {
  obx* output = flinfo->output;
  const elf_backend_record* bed = elf_backend_of(output);

  if (bed->link_output_symbol_hook != nullptr) {
    const int ret = bed->link_output_symbol_hook(flinfo->info, name, elfsym, input_sec, h);
    if (ret != 1) return ret;
  }

  if (name == nullptr || *name == '\0' ||
      (input_sec != nullptr && (input_sec->flags & SEC_EXCLUDE) != 0)) {
    elfsym->st_name = 0;
  } else {
    // Not copied: the name lives as long as the link, past the .strtab
    // write.
    const uint64_t indx = _obx_stringtab_add(flinfo->symbol_strings, name, true, false);
    if (indx == static_cast<uint64_t>(-1)) return 0;
    elfsym->st_name = indx;
  }

  if (flinfo->symbol_buffer_count >= flinfo->symbol_buffer_size &&
      !elf_link_flush_output_syms(flinfo, bed))
    return 0;

  uint32_t* destshndx = nullptr;
  if (flinfo->shndx_buffer != nullptr) {
    if (output->symbol_count >= flinfo->shndx_buffer_size) {
      const size_t old = flinfo->shndx_buffer_size;
      const size_t grown = old != 0 ? old * 2 : 64;
      if (grown <= old || grown <= output->symbol_count) {
        obx_set_error(obx_error_no_memory);
        return 0;
      }
      void* p = obx_realloc2(flinfo->shndx_buffer, grown, sizeof(uint32_t));
      if (p == nullptr) return 0;
      flinfo->shndx_buffer = static_cast<uint32_t*>(p);
      std::memset(flinfo->shndx_buffer + old, 0, (grown - old) * sizeof(uint32_t));
      flinfo->shndx_buffer_size = grown;
    }
    destshndx = flinfo->shndx_buffer + output->symbol_count;
  }

  const size_t symsize = bed->class_info->symbol_size;
  bed->class_info->swap_symbol_out(
      output, elfsym, flinfo->symbol_buffer + flinfo->symbol_buffer_count * symsize, destshndx);
  ++flinfo->symbol_buffer_count;
  ++output->symbol_count;
  return 1;
}

bool elf_link_flush_output_syms(final_link_context* flinfo, const elf_backend_record* bed) {
  if (flinfo->symbol_buffer_count == 0) return true;
  elf_internal_section_header* hdr = &elf_file_data_of(flinfo->output)->symtab_header;
  const file_ptr pos = hdr->sh_offset + static_cast<file_ptr>(hdr->sh_size);
  const file_ptr amt =
      static_cast<file_ptr>(flinfo->symbol_buffer_count * bed->class_info->symbol_size);
  if (obx_seek(flinfo->output, pos, SEEK_SET) != 0 ||
      obx_bwrite(flinfo->symbol_buffer, amt, flinfo->output) != amt)
    return false;
  hdr->sh_size += static_cast<uint64_t>(amt);
  flinfo->symbol_buffer_count = 0;
  return true;
}

bool check_dynsym(obx* output, const elf_internal_symbol* sym) {
  if (sym->st_shndx >= dynsym_index_limit && sym->st_shndx < SHN_LORESERVE) {
    _obx_error_handler(_obx_msg("%B: Too many sections: %d (>= %d)"), output,
                       static_cast<int>(elf_file_data_of(output)->section_count),
                       static_cast<int>(dynsym_index_limit));
    obx_set_error(obx_error_nonrepresentable_section);
    return false;
  }
  return true;
}

bool elf_link_check_versioned_symbol(obx_link_info* info, const elf_backend_record* bed,
                                     elf_link_hash_symbol* h) {
  const elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  h = follow_indirect(h);

  obx* def_obx = nullptr;
  switch (h->root.kind) {
    case obx_link_hash_undefined:
    case obx_link_hash_undefweak:
      def_obx = h->root.undef_owner;
      if (def_obx == nullptr || (def_obx->flags & OBX_DYNAMIC) == 0 ||
          !is_elf_descriptor(def_obx) || (obx_elf_get_dyn_lib_class(def_obx) & DYN_DT_NEEDED) == 0)
        return false;
      break;
    case obx_link_hash_defined:
    case obx_link_hash_defweak:
      def_obx = h->root.def_section->owner;
      break;
    case obx_link_hash_common:
      def_obx = h->root.common_info->section->owner;
      break;
    default:
      obx_assert(source_name, __LINE__);
      break;
  }

  const uint64_t symsize = bed->class_info->symbol_size;
  for (const elf_link_loaded_list* loaded = htab->loaded; loaded != nullptr;
       loaded = loaded->next) {
    obx* input = loaded->owner;
    if (input == def_obx || (input->flags & OBX_DYNAMIC) == 0 || !is_elf_descriptor(input))
      continue;
    elf_file_data* tdata = elf_file_data_of(input);
    if (tdata->dynversym_index == 0) continue;

    elf_internal_section_header* hdr = &tdata->dynsymtab_header;
    const uint64_t symcount = symsize != 0 ? hdr->sh_size / symsize : 0;
    const uint64_t extsymoff = tdata->bad_symtab ? 0 : std::min<uint64_t>(hdr->sh_info, symcount);
    const uint64_t extsymcount = symcount - extsymoff;
    if (extsymcount == 0) continue;

    // The version words are indexed by dynamic symbol: a short section
    // gives no version for the last symbols, and the object is left out.
    const elf_internal_section_header* vhdr = &tdata->dynversym_header;
    const uint64_t version_count = vhdr->sh_size / sizeof(elf_external_versym);
    if (version_count < symcount) {
      _obx_error_handler(_obx_msg("%B: .gnu.version has %lu entries for %lu dynamic symbols"),
                         input, static_cast<unsigned long>(version_count),
                         static_cast<unsigned long>(symcount));
      continue;
    }

    obx_host_ptr<elf_internal_symbol> isymbuf(
        obx_elf_get_elf_syms(input, hdr, extsymcount, extsymoff, nullptr, nullptr, nullptr));
    if (isymbuf == nullptr) return false;
    if (!_obx_elf_fits_in_file(input, vhdr->sh_offset, vhdr->sh_size)) {
      obx_set_error(obx_error_file_truncated);
      return false;
    }
    obx_host_ptr<elf_external_versym> extversym(
        static_cast<elf_external_versym*>(obx_malloc(vhdr->sh_size != 0 ? vhdr->sh_size : 1)));
    if (extversym == nullptr ||
        !_obx_elf_read_at(input, vhdr->sh_offset, extversym.get(), vhdr->sh_size))
      return false;

    for (uint64_t i = 0; i < extsymcount; ++i) {
      const elf_internal_symbol* isym = isymbuf.get() + i;
      if (elf_st_bind(isym->st_info) == STB_LOCAL || isym->st_shndx == SHN_UNDEF) continue;
      const char* name = obx_elf_string_from_elf_section(input, hdr->sh_link,
                                                         static_cast<uint32_t>(isym->st_name));
      if (name == nullptr) return false;
      if (std::strcmp(name, h->root.root.string) != 0) continue;

      elf_internal_versym iver;
      _obx_elf_swap_versym_in(input, extversym.get() + extsymoff + i, &iver);
      // A visible definition under a version would have satisfied the
      // reference when the object was added, unless the symbol is a
      // regular one forced local.
      if ((iver.vs_vers & VERSYM_HIDDEN) == 0 && !(h->defined_regular && h->forced_local))
        _obx_abort(source_name, __LINE__, __func__);
      const uint16_t version = iver.vs_vers & VERSYM_VERSION;
      if (version == 1 || version == 2) return true;
    }
  }
  return false;
}

bool elf_link_output_extsym(elf_link_hash_symbol* h, void* data) {
  auto* eoinfo = static_cast<output_extsym_context*>(data);
  final_link_context* flinfo = eoinfo->context;
  obx_link_info* info = flinfo->info;
  obx* output = flinfo->output;
  const elf_backend_record* bed = elf_backend_of(output);
  const elf_link_hash_table* htab = elf_hash_table(info);
  const bool dynamic_sections = htab != nullptr && htab->dynamic_sections_created != 0;

  // 1.
  if (h->root.kind == obx_link_hash_warning) {
    h = elf_entry(h->root.link);
    if (h->root.kind == obx_link_hash_new) return true;
  }

  // 2. Forced-local symbols come first, in their own passes.
  if (eoinfo->local_pass) {
    if (!h->forced_local) return true;
    if (eoinfo->in_second_pass &&
        !(is_defined(h) && h->root.def_section->output_section != nullptr))
      return true;
  } else if (h->forced_local) {
    return true;
  }

  const char* name = h->root.root.string;

  // 3. A shared object's reference that nothing satisfies.
  if (h->root.kind == obx_link_hash_undefined) {
    const bool ignore = bed->ignore_undef_symbol != nullptr && bed->ignore_undef_symbol(h);
    if (!ignore && h->referenced_dynamic && (!h->referenced_regular || info->gc_sections_on) &&
        !elf_link_check_versioned_symbol(info, bed, h) && info->unresolved_in_shared_libs != 1) {
      obx* owner = h->referenced_regular ? nullptr : h->root.undef_owner;
      if (!info->callbacks->undefined_symbol(info, name, owner, nullptr, 0,
                                             info->unresolved_in_shared_libs == 3)) {
        obx_set_error(obx_error_bad_value);
        return walk_fails(eoinfo);
      }
    }
  }

  // 4. A shared object needs a symbol the executable keeps local.
  if (!info->relocatable && info->output_executable && h->forced_local && h->referenced_dynamic &&
      h->defined_regular && !h->dynamic_definition && h->referenced_dynamic_nonweak &&
      !elf_link_check_versioned_symbol(info, bed, h)) {
    report_local_referenced_by_dso(output, h);
    obx_set_error(obx_error_bad_value);
    return walk_fails(eoinfo);
  }

  // 5-6.
  const bool strip = strip_symbol(info, h);
  if (strip && h->dynamic_index == -1 && h->elf_type != STT_GNU_IFUNC && !h->forced_local)
    return true;

  // 7.
  elf_internal_symbol sym{};
  sym.st_size = h->size;
  sym.st_other = h->st_other;
  sym.target_internal = h->target_internal;
  uint8_t bind;
  if (h->forced_local) {
    bind = STB_LOCAL;
    sym.st_other &= ~0x3u;
  } else if (h->unique_global) {
    bind = STB_GNU_UNIQUE;
  } else if (h->root.kind == obx_link_hash_undefweak || h->root.kind == obx_link_hash_defweak) {
    bind = STB_WEAK;
  } else {
    bind = STB_GLOBAL;
  }
  sym.st_info = elf_st_info(bind, h->elf_type);

  // 8.
  obx_section* input_sec;
  switch (h->root.kind) {
    // Still new: a symbol the link made for its relocations (a small-data
    // base) that no input and no script defined. It is what an undefined
    // reference is, not a reason to end the process.
    case obx_link_hash_new:
    case obx_link_hash_undefined:
    case obx_link_hash_undefweak:
      input_sec = obx_und_section_ptr;
      sym.st_shndx = SHN_UNDEF;
      break;

    case obx_link_hash_defined:
    case obx_link_hash_defweak: {
      input_sec = h->root.def_section;
      obx_section* osec = input_sec->output_section;
      if (osec != nullptr) {
        // With one input FILE symbol, the link's own symbols go after it,
        // in a pass of their own.
        if (eoinfo->local_pass && flinfo->file_symbol_count == 1) {
          const obx* owner = input_sec->owner;
          const bool second = owner == output || owner == nullptr ||
                              (input_sec->flags & SEC_LINKER_CREATED) != 0 ||
                              (owner->flags & OBX_LINKER_CREATED) != 0;
          if (second) eoinfo->second_pass_needed = true;
          if (eoinfo->in_second_pass != second) return true;
        }
        sym.st_shndx = _obx_elf_section_from_obx_section(output, osec);
        if (sym.st_shndx == SHN_BAD) {
          _obx_error_handler(_obx_msg("%B: could not find output section %A for input section %A"),
                             output, osec, input_sec);
          obx_set_error(obx_error_nonrepresentable_section);
          return walk_fails(eoinfo);
        }
        sym.st_value = h->root.def_value + input_sec->output_offset;
        if (!info->relocatable) {
          sym.st_value += osec->vma;
          if (h->elf_type == STT_TLS) {
            const obx_section* tls = htab != nullptr ? htab->tls_section : nullptr;
            // Without a TLS segment the value stays as it is, after the
            // report.
            if (tls != nullptr)
              sym.st_value -= tls->vma;
            else if (!info->gc_sections_on || input_sec->gc_mark)
              obx_assert(source_name, __LINE__);
          }
        }
      } else {
        if (input_sec->owner != nullptr && (input_sec->owner->flags & OBX_DYNAMIC) == 0)
          obx_assert(source_name, __LINE__);
        sym.st_shndx = SHN_UNDEF;
        input_sec = obx_und_section_ptr;
      }
      break;
    }

    case obx_link_hash_common: {
      input_sec = h->root.common_info->section;
      sym.st_shndx =
          bed->common_section_index != nullptr ? bed->common_section_index(input_sec) : SHN_COMMON;
      // The alignment, as a signed 32-bit number.
      const uint32_t power = h->root.common_info->alignment_power;
      const int32_t alignment = power < 32 ? static_cast<int32_t>(uint32_t{1} << power) : 0;
      sym.st_value = static_cast<obx_vma>(static_cast<int64_t>(alignment));
      break;
    }

    case obx_link_hash_indirect:
      return true;

    default:
      _obx_error_handler(_obx_msg("Unexpected type (%d) of symbol %s"),
                         static_cast<int>(h->root.kind), name);
      _obx_abort(source_name, __LINE__, __func__);
  }

  // 9.
  if (bed->finish_dynamic_symbol != nullptr &&
      ((h->elf_type == STT_GNU_IFUNC && h->defined_regular && !info->relocatable) ||
       ((h->dynamic_index != -1 || h->forced_local) &&
        ((info->output_shared && (elf_st_visibility(h->st_other) == STV_DEFAULT ||
                                  h->root.kind != obx_link_hash_undefweak)) ||
         !h->forced_local) &&
        dynamic_sections))) {
    if (!bed->finish_dynamic_symbol(output, info, h, &sym)) return walk_fails(eoinfo);
  }

  // 10. An undefined symbol binds as the regular objects referenced it.
  if (sym.st_shndx == SHN_UNDEF && h->referenced_regular &&
      (elf_st_bind(sym.st_info) == STB_GLOBAL || elf_st_bind(sym.st_info) == STB_WEAK)) {
    uint8_t type = elf_st_type(sym.st_info);
    if (type == STT_GNU_IFUNC) type = STT_FUNC;
    sym.st_info = elf_st_info(h->referenced_regular_nonweak ? STB_GLOBAL : STB_WEAK, type);
  }

  // 11. A shared object's size is not the output's to carry.
  if (sym.st_shndx == SHN_UNDEF && !h->defined_regular && h->defined_dynamic) sym.st_size = 0;

  // 12. A non-weak symbol that must bind locally but has no definition.
  if (!info->relocatable && elf_st_visibility(sym.st_other) != STV_DEFAULT &&
      elf_st_bind(sym.st_info) != STB_WEAK && h->root.kind == obx_link_hash_undefined &&
      !h->defined_regular) {
    const char* msg;
    switch (elf_st_visibility(sym.st_other)) {
      case STV_PROTECTED:
        msg = _obx_msg("%B: protected symbol `%s' isn't defined");
        break;
      case STV_INTERNAL:
        msg = _obx_msg("%B: internal symbol `%s' isn't defined");
        break;
      default:
        msg = _obx_msg("%B: hidden symbol `%s' isn't defined");
        break;
    }
    _obx_error_handler(msg, output, name);
    obx_set_error(obx_error_bad_value);
    return walk_fails(eoinfo);
  }

  // 13.
  if (flinfo->dynsym_section != nullptr && h->dynamic_index != -1 && dynamic_sections) {
    elf_internal_symbol dynsym = sym;
    if (!output_dynamic_entry(eoinfo, h, &dynsym)) return false;
  }

  // 14.
  if (strip || (input_sec->flags & SEC_EXCLUDE) != 0) return true;

  // 15.
  const uint32_t indx = output->symbol_count;
  const int ret = elf_link_output_sym(flinfo, name, &sym, input_sec, h);
  if (ret == 0) return walk_fails(eoinfo);
  if (ret == 1)
    h->output_index = indx;
  else if (h->output_index == -2)
    _obx_abort(source_name, __LINE__, __func__);
  return true;
}
