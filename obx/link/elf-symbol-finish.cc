// Symbol finishing, the binding predicates, thread-local set-up, the
// relocation-compatibility tests of the back-end records and the final
// .dynstr offsets.
//
// The flags a symbol carries after all inputs are added still miss what
// only the whole link shows: a common symbol that the link allocated is a
// regular definition, a symbol seen only in non-ELF inputs has its flags
// from the section it landed in, a PLT entry that symbolic binding makes
// useless goes. Whoever asks a back end's hook about a symbol asks the
// dynamic object's back end, the one that made the dynamic sections.
#include "obx/link/elf-symbol-finish.h"

#include <cstdint>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/target.h"

namespace {

bool is_elf_vector(const obx_target* vec) {
  return vec != nullptr && vec->flavour == obx_target_elf_flavour && vec->backend_data != nullptr;
}

bool is_elf_owned(const obx_section* sec) {
  return sec->owner != nullptr && is_elf_vector(sec->owner->target);
}

bool is_defined(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak;
}

// A common symbol that the link allocated: defined, yet defined neither by
// a regular object nor by a dynamic one.
bool is_link_common(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_defined && !h->defined_regular && !h->defined_dynamic;
}

uint8_t visibility(const elf_link_hash_symbol* h) { return elf_st_visibility(h->st_other); }

// References to the symbol bind to the output's own definition.
bool symbolic_binding(const elf_link_hash_symbol* h, const obx_link_info* info) {
  return !h->unique_global &&
         (info->bind_symbolic || (info->dynamic_list_given && !h->forced_dynamic));
}

// The record of the dynamic object, or the output's while the link has no
// dynamic object yet.
const elf_backend_record* dynamic_backend(const obx_link_info* info) {
  const elf_link_hash_table* htab = elf_hash_table(info);
  if (htab != nullptr && htab->dynamic_object != nullptr &&
      is_elf_vector(htab->dynamic_object->target))
    return elf_backend_of(htab->dynamic_object);
  if (info->output_obx != nullptr && is_elf_vector(info->output_obx->target))
    return elf_backend_of(info->output_obx);
  return nullptr;
}

bool is_function_type(const obx_link_info* info, uint8_t type) {
  const elf_backend_record* bed = dynamic_backend(info);
  if (bed != nullptr && bed->is_function_type != nullptr) return bed->is_function_type(type);
  return _obx_elf_is_function_type(type);
}

void hide_symbol(obx_link_info* info, elf_link_hash_symbol* h, bool force_local) {
  const elf_backend_record* bed = dynamic_backend(info);
  if (bed != nullptr && bed->hide_symbol != nullptr) bed->hide_symbol(info, h, force_local);
}

// size rounded up to 2^power; all ones when that would wrap around.
uint64_t align_up(uint64_t size, uint32_t power) {
  const uint64_t mask = (uint64_t{1} << power) - 1;
  return size > UINT64_MAX - mask ? UINT64_MAX : (size + mask) & ~mask;
}

// The .dynamic tags whose value is a .dynstr index.
bool is_string_tag(uint64_t tag) {
  switch (tag) {
    case DT_NEEDED:
    case DT_SONAME:
    case DT_RPATH:
    case DT_RUNPATH:
    case DT_AUDIT:
    case DT_DEPAUDIT:
    case DT_AUXILIARY:
    case DT_FILTER:
      return true;
    default:
      return false;
  }
}

void finalize_dynamic_entries(obx* dynobj, elf_strtab_hash* dynstr, uint64_t strsz) {
  obx_section* sdyn = obx_get_linker_section(dynobj, ".dynamic");
  OBX_ASSERT(sdyn != nullptr);
  if (sdyn == nullptr || sdyn->contents == nullptr) return;
  const elf_class_info* cls = elf_backend_of(dynobj)->class_info;
  const uint64_t entsize = cls->dynamic_entry_size;
  for (uint64_t pos = 0; entsize != 0 && pos <= sdyn->size && entsize <= sdyn->size - pos;
       pos += entsize) {
    elf_internal_dynamic dyn;
    cls->swap_dyn_in(dynobj, sdyn->contents + pos, &dyn);
    if (dyn.d_tag == DT_STRSZ)
      dyn.d_val = strsz;
    else if (is_string_tag(dyn.d_tag))
      dyn.d_val = _obx_elf_strtab_offset(dynstr, dyn.d_val);
    else
      continue;
    cls->swap_dyn_out(dynobj, &dyn, sdyn->contents + pos);
  }
}

// The contents of a linker-made section of the dynamic object, or null
// (with an assertion report) when it is missing.
obx_section* version_section(obx* dynobj, const char* name) {
  obx_section* s = obx_get_linker_section(dynobj, name);
  OBX_ASSERT(s != nullptr && (s->contents != nullptr || s->size == 0));
  return s != nullptr && s->contents != nullptr ? s : nullptr;
}

// Verdef records follow one another directly; the auxiliaries of one whose
// vd_aux points right behind it follow it, the others are left alone.
void finalize_version_definitions(obx* output, obx* dynobj, elf_strtab_hash* dynstr) {
  obx_section* s = version_section(dynobj, ".gnu.version_d");
  if (s == nullptr) return;
  constexpr uint64_t def_size = sizeof(elf_external_verdef);
  constexpr uint64_t aux_size = sizeof(elf_external_verdaux);
  uint64_t pos = 0;
  elf_internal_verdef def{};
  do {
    if (pos > s->size || def_size > s->size - pos) return;
    _obx_elf_swap_verdef_in(output, reinterpret_cast<elf_external_verdef*>(s->contents + pos),
                            &def);
    pos += def_size;
    if (def.vd_aux != def_size) continue;
    for (uint32_t i = 0; i < def.vd_cnt; ++i) {
      if (pos > s->size || aux_size > s->size - pos) return;
      auto* ext = reinterpret_cast<elf_external_verdaux*>(s->contents + pos);
      elf_internal_verdaux aux{};
      _obx_elf_swap_verdaux_in(output, ext, &aux);
      aux.vda_name = _obx_elf_strtab_offset(dynstr, aux.vda_name);
      _obx_elf_swap_verdaux_out(output, &aux, ext);
      pos += aux_size;
    }
  } while (def.vd_next != 0);
}

void finalize_version_needs(obx* output, obx* dynobj, elf_strtab_hash* dynstr) {
  obx_section* s = version_section(dynobj, ".gnu.version_r");
  if (s == nullptr) return;
  constexpr uint64_t need_size = sizeof(elf_external_verneed);
  constexpr uint64_t aux_size = sizeof(elf_external_vernaux);
  uint64_t pos = 0;
  elf_internal_verneed need{};
  do {
    if (pos > s->size || need_size > s->size - pos) return;
    auto* ext = reinterpret_cast<elf_external_verneed*>(s->contents + pos);
    _obx_elf_swap_verneed_in(output, ext, &need);
    need.vn_file = _obx_elf_strtab_offset(dynstr, need.vn_file);
    _obx_elf_swap_verneed_out(output, &need, ext);
    pos += need_size;
    for (uint32_t i = 0; i < need.vn_cnt; ++i) {
      if (pos > s->size || aux_size > s->size - pos) return;
      auto* ext_aux = reinterpret_cast<elf_external_vernaux*>(s->contents + pos);
      elf_internal_vernaux aux{};
      _obx_elf_swap_vernaux_in(output, ext_aux, &aux);
      aux.vna_name = _obx_elf_strtab_offset(dynstr, aux.vna_name);
      _obx_elf_swap_vernaux_out(output, &aux, ext_aux);
      pos += aux_size;
    }
  } while (need.vn_next != 0);
}

}  // namespace

bool _obx_elf_fix_symbol_flags(elf_link_hash_symbol* h, elf_symbol_walk_state* state) {
  obx_link_info* info = state->info;

  if (h->non_elf) {
    while (h->root.kind == obx_link_hash_indirect)
      h = reinterpret_cast<elf_link_hash_symbol*>(h->root.link);
    if (!is_defined(h) || is_elf_owned(h->root.def_section)) {
      h->referenced_regular = 1;
      h->referenced_regular_nonweak = 1;
    } else {
      h->defined_regular = 1;
    }
    if (h->dynamic_index == -1 && (h->defined_dynamic || h->referenced_dynamic) &&
        !obx_elf_link_record_dynamic_symbol(info, h)) {
      state->failed = true;
      return false;
    }
  } else if (is_defined(h) && !h->defined_regular) {
    const obx_section* sec = h->root.def_section;
    if (sec->owner != nullptr ? !is_elf_vector(sec->owner->target)
                              : obx_is_abs_section(sec) && !h->defined_dynamic)
      h->defined_regular = 1;
  }

  const elf_backend_record* bed = dynamic_backend(info);
  if (bed != nullptr && bed->fixup_symbol != nullptr && !bed->fixup_symbol(info, h)) return false;

  if (h->root.kind == obx_link_hash_defined && h->referenced_regular && !h->defined_regular &&
      !h->defined_dynamic) {
    const obx* owner = h->root.def_section->owner;
    if (owner == nullptr || (owner->flags & OBX_DYNAMIC) == 0) h->defined_regular = 1;
  }

  // A regular definition in a shared object that binds to itself needs no
  // PLT entry.
  if (h->needs_plt && h->defined_regular && info->output_shared && elf_hash_table(info) != nullptr &&
      (symbolic_binding(h, info) || visibility(h) != STV_DEFAULT))
    hide_symbol(info, h, visibility(h) == STV_INTERNAL || visibility(h) == STV_HIDDEN);

  if (h->root.kind == obx_link_hash_undefweak && visibility(h) != STV_DEFAULT)
    hide_symbol(info, h, true);

  // A weak symbol of a dynamic object whose strong twin a regular object
  // defines is no alias any more; otherwise the strong one takes the weak
  // one's references.
  if (h->weak_definition != nullptr) {
    elf_link_hash_symbol* strong = h->weak_definition;
    if (strong->defined_regular) {
      h->weak_definition = nullptr;
    } else {
      elf_link_hash_symbol* real = h;
      while (real->root.kind == obx_link_hash_indirect)
        real = reinterpret_cast<elf_link_hash_symbol*>(real->root.link);
      OBX_ASSERT(is_defined(real));
      OBX_ASSERT(strong->defined_dynamic && is_defined(strong));
      if (bed != nullptr && bed->copy_indirect_symbol != nullptr)
        bed->copy_indirect_symbol(info, strong, real);
    }
  }
  return true;
}

bool _obx_elf_adjust_dynamic_symbol(obx_link_hash_symbol* entry, void* data) {
  auto* state = static_cast<elf_symbol_walk_state*>(data);
  obx_link_info* info = state->info;
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(entry);
  if (h->root.kind == obx_link_hash_indirect) return true;

  if (!_obx_elf_fix_symbol_flags(h, state)) return false;

  // Nothing to provide at run time: the output defines the symbol, or no
  // dynamic object does, or nothing regular refers to it or to its alias.
  if (!h->needs_plt && h->elf_type != STT_GNU_IFUNC &&
      (h->defined_regular || !h->defined_dynamic ||
       (!h->referenced_regular &&
        (h->weak_definition == nullptr || h->weak_definition->dynamic_index == -1)))) {
    h->plt = htab->initial_plt_offset;
    return true;
  }

  if (h->dynamic_adjusted) return true;
  h->dynamic_adjusted = 1;

  // The back end sees the strong definition before its weak alias.
  if (h->weak_definition != nullptr) {
    h->weak_definition->referenced_regular = 1;
    if (!_obx_elf_adjust_dynamic_symbol(&h->weak_definition->root, data)) return false;
  }

  if (h->size == 0 && h->elf_type == STT_NOTYPE && !h->needs_plt)
    _obx_error_handler(_obx_msg("warning: type and size of dynamic symbol `%s' are not defined"),
                       h->root.root.string);

  const elf_backend_record* bed = dynamic_backend(info);
  if (bed != nullptr && bed->adjust_dynamic_symbol != nullptr &&
      !bed->adjust_dynamic_symbol(info, h)) {
    state->failed = true;
    return false;
  }
  return true;
}

bool _obx_elf_adjust_dynamic_copy(elf_link_hash_symbol* h, obx_section* dynbss) {
  const obx_section* sec = h->root.def_section;
  // The symbol's own alignment: its section's, as far as its value keeps it.
  uint32_t power = sec->alignment_power < 64 ? sec->alignment_power : 63;
  while (power > 0 && (h->root.def_value & ((uint64_t{1} << power) - 1)) != 0) --power;

  if (power > dynbss->alignment_power) dynbss->alignment_power = power;
  dynbss->size = align_up(dynbss->size, power);

  h->root.def_section = dynbss;
  h->root.def_value = dynbss->size;
  dynbss->size = dynbss->size > UINT64_MAX - h->size ? UINT64_MAX : dynbss->size + h->size;
  return true;
}

bool _obx_elf_link_sec_merge_syms(obx_link_hash_symbol* entry, void* data) {
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(entry);
  if (!is_defined(h)) return true;
  obx_section* sec = h->root.def_section;
  if ((sec->flags & SEC_MERGE) == 0 || sec->info_kind != 2 || sec->format_data == nullptr)
    return true;
  h->root.def_value =
      _obx_merged_section_offset(static_cast<obx*>(data), &h->root.def_section,
                                 elf_section_info_of(sec)->sec_info, h->root.def_value);
  return true;
}

bool _obx_elf_dynamic_symbol_p(elf_link_hash_symbol* h, obx_link_info* info,
                               bool not_local_protected) {
  if (h == nullptr) return false;
  h = elf_follow_links(h);
  if (h->dynamic_index == -1 || h->forced_local) return false;

  bool stays_local = info->output_executable || symbolic_binding(h, info);
  switch (visibility(h)) {
    case STV_INTERNAL:
    case STV_HIDDEN:
      return false;
    case STV_PROTECTED:
      if (elf_hash_table(info) == nullptr) return false;
      if (!not_local_protected || !is_function_type(info, h->elf_type)) stays_local = true;
      break;
    default:
      break;
  }

  // Defined outside the output: whatever defines it at run time wins.
  if (!h->defined_regular && !is_link_common(h)) return true;
  return !stays_local;
}

bool _obx_elf_symbol_refs_local_p(elf_link_hash_symbol* h, obx_link_info* info,
                                  bool local_protected) {
  if (h == nullptr) return true;
  if (visibility(h) == STV_HIDDEN || visibility(h) == STV_INTERNAL) return true;
  if (!is_link_common(h) && !h->defined_regular) return false;
  if (h->forced_local || h->dynamic_index == -1) return true;
  if (info->output_executable || symbolic_binding(h, info)) return true;
  if (visibility(h) == STV_DEFAULT) return false;
  // Protected.
  if (elf_hash_table(info) == nullptr || !is_function_type(info, h->elf_type)) return true;
  return local_protected;
}

obx_section* _obx_elf_tls_setup(obx* output, obx_link_info* info) {
  obx_section* tls = output->sections;
  while (tls != nullptr && (tls->flags & SEC_THREAD_LOCAL) == 0) tls = tls->next;
  if (tls != nullptr) {
    // The segment starts with the first section and must suit them all.
    uint32_t power = tls->alignment_power;
    for (const obx_section* s = tls->next; s != nullptr && (s->flags & SEC_THREAD_LOCAL) != 0;
         s = s->next)
      if (s->alignment_power > power) power = s->alignment_power;
    tls->alignment_power = power;
  }
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab != nullptr) htab->tls_section = tls;
  return tls;
}

bool _obx_elf_link_hash_fixup_symbol(obx_link_info* info, elf_link_hash_symbol* h) {
  if (info->output_pie && h->root.kind == obx_link_hash_undefweak && h->dynamic_index == -1)
    return obx_elf_link_record_dynamic_symbol(info, h);
  return true;
}

bool _obx_elf_default_relocs_compatible(const obx_target* input, const obx_target* output) {
  return input == output;
}

bool _obx_elf_relocs_compatible(const obx_target* input, const obx_target* output) {
  if (input == output) return true;
  if (!is_elf_vector(input) || !is_elf_vector(output)) return false;
  const auto* ibed = static_cast<const elf_backend_record*>(input->backend_data);
  const auto* obed = static_cast<const elf_backend_record*>(output->backend_data);
  return ibed->architecture == obed->architecture &&
         ibed->relocs_compatible == obed->relocs_compatible;
}

bool elf_adjust_dynstr_offsets(obx_link_hash_symbol* entry, void* data) {
  auto* h = reinterpret_cast<elf_link_hash_symbol*>(entry);
  if (h->dynamic_index != -1)
    h->dynstr_offset = _obx_elf_strtab_offset(static_cast<elf_strtab_hash*>(data), h->dynstr_offset);
  return true;
}

bool elf_finalize_dynstr(obx* output, obx_link_info* info) {
  elf_link_hash_table* htab = elf_hash_table(info);
  if (htab == nullptr) return true;
  elf_strtab_hash* dynstr = htab->dynstr;
  obx* dynobj = htab->dynamic_object;
  // Only a link whose dynamic sections exist has something to finalise.
  if (dynstr == nullptr || dynobj == nullptr || !is_elf_vector(dynobj->target)) {
    OBX_FAIL();
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  _obx_elf_strtab_finalize(dynstr);
  const uint64_t size = _obx_elf_strtab_size(dynstr);

  finalize_dynamic_entries(dynobj, dynstr, size);

  for (local_dynamic_symbol* entry = htab->local_dynamic_symbols; entry != nullptr;
       entry = entry->next)
    entry->isym.st_name = _obx_elf_strtab_offset(dynstr, entry->isym.st_name);

  obx_link_hash_traverse(&htab->root, elf_adjust_dynstr_offsets, dynstr);

  const elf_file_data* tdata = is_elf_descriptor(output) ? elf_file_data_of(output) : nullptr;
  if (tdata != nullptr && tdata->version_definition_count != 0)
    finalize_version_definitions(output, dynobj, dynstr);
  if (tdata != nullptr && tdata->version_reference_count != 0)
    finalize_version_needs(output, dynobj, dynstr);
  return true;
}
