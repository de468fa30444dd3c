// The symbol resolution rules of an ELF link.
//
// _obx_elf_merge_symbol only prepares what the generic add-one-symbol is
// given: it may skip the symbol, reduce a shared object's definition to a
// reference, turn the table's entry back into an undefined symbol so that a
// regular definition can replace a shared one, or let a type or size
// change pass silently. The rules run in a fixed order, and the order
// decides which definition wins: later rules read the terms (weak,
// definition, common-like) as the earlier ones left them.
//
// A shared object that defines a name with a default version enters it
// twice: the versioned name holds the definition and the plain name is an
// indirect symbol leading to it. When a regular object then defines the
// plain name, the two swap roles ("the flip"), so that the versioned head
// ends up holding the regular definition.
#include "obx/link/elf-merge-symbol.h"

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf.h"
#include "obx/link.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"

namespace {

elf_link_hash_symbol* elf_entry(obx_link_hash_symbol* h) {
  return reinterpret_cast<elf_link_hash_symbol*>(h);
}

bool is_function(const elf_backend_record* bed, uint32_t type) {
  return type != STT_NOTYPE && bed->is_function_type != nullptr && bed->is_function_type(type);
}

// Whether the symbol is on the table's undefined list.
bool on_undefined_list(const obx_link_info* info, const obx_link_hash_symbol* h) {
  return h->undef_next != nullptr || info->hash->undefs_tail == h;
}

void hide(const elf_backend_record* bed, obx_link_info* info, elf_link_hash_symbol* h) {
  if (bed->hide_symbol != nullptr) bed->hide_symbol(info, h, true);
}

void copy_indirect(const elf_backend_record* bed, obx_link_info* info, elf_link_hash_symbol* dir,
                   elf_link_hash_symbol* ind) {
  if (bed->copy_indirect_symbol != nullptr) bed->copy_indirect_symbol(info, dir, ind);
}

// A shared object's definition that a regular object's hidden or
// protected symbol removes.
void drop_shared_definition(const elf_backend_record* bed, obx_link_info* info,
                            elf_link_hash_symbol* h, bool protected_sym) {
  if (protected_sym) {
    h->referenced_dynamic = 1;
  } else {
    hide(bed, info, h);
    h->forced_local = 0;
    h->referenced_dynamic = 0;
  }
  h->defined_dynamic = 0;
  h->size = 0;
  h->elf_type = 0;
}

// The four thread-local mismatch reports; the TLS side first.
void report_tls_mismatch(const char* name, obx* tobx, obx_section* tsec, bool tdef, obx* ntobx,
                         obx_section* ntsec, bool ntdef) {
  if (tdef && ntdef)
    _obx_error_handler("%s: TLS definition in %B section %A mismatches non-TLS definition in %B "
                       "section %A",
                       tobx, tsec, ntobx, ntsec, name);
  else if (!tdef && !ntdef)
    _obx_error_handler("%s: TLS reference in %B mismatches non-TLS reference in %B", tobx, ntobx,
                       name);
  else if (tdef)
    _obx_error_handler("%s: TLS definition in %B section %A mismatches non-TLS reference in %B",
                       tobx, tsec, ntobx, name);
  else
    _obx_error_handler("%s: TLS reference in %B mismatches non-TLS definition in %B section %A",
                       tobx, ntobx, ntsec, name);
}

}  // namespace

bool _obx_elf_merge_symbol(obx* aobx, obx_link_info* info, const char* name,
                           elf_internal_symbol* sym, obx_section** psec, obx_vma* pvalue,
                           bool* pold_weak, uint32_t* pold_alignment,
                           elf_link_hash_symbol** sym_hash, bool* skip, bool* override,
                           bool* type_change_ok, bool* size_change_ok) {
  // The rules read and write ELF entries only.
  if (elf_hash_table(info) == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  // 1.
  *skip = false;
  *override = false;
  obx_section* sec = *psec;
  const uint8_t bind = elf_st_bind(sym->st_info);
  const uint8_t type = elf_st_type(sym->st_info);
  if (type == STT_TLS && sec->info_kind == 4) {
    *skip = true;
    return true;
  }

  // 2.
  obx_link_hash_symbol* found =
      obx_is_und_section(sec) ? obx_wrapped_link_hash_lookup(aobx, info, name, true, false, false)
                              : obx_link_hash_lookup(info->hash, name, true, false, false);
  if (found == nullptr) return false;
  elf_link_hash_symbol* hdir = elf_entry(found);
  *sym_hash = hdir;

  // 3.
  const elf_backend_record* bed = elf_backend_of(aobx);
  if (bed == nullptr || info->output_obx == nullptr) return true;
  if (bed->relocs_compatible != nullptr &&
      !bed->relocs_compatible(aobx->target, info->output_obx->target))
    return true;

  // 4.
  elf_link_hash_symbol* h = elf_follow_links(hdir);
  obx_elf_link_mark_dynamic_symbol(info, h, sym);

  // 5.
  bool newdyn = (aobx->flags & OBX_DYNAMIC) != 0;
  if (newdyn) {
    if (!obx_is_und_section(sec)) {
      h->dynamic_definition = 1;
      hdir->dynamic_definition = 1;
    } else if (bind != STB_WEAK) {
      h->referenced_dynamic_nonweak = 1;
      hdir->referenced_dynamic_nonweak = 1;
    }
  }

  // 6.
  if (h->root.kind == obx_link_hash_new) {
    h->non_elf = 0;
    return true;
  }

  // 7.
  obx* oldobx = nullptr;
  obx_section* oldsec = nullptr;
  switch (h->root.kind) {
    case obx_link_hash_undefined:
    case obx_link_hash_undefweak:
      oldobx = h->root.undef_owner;
      break;
    case obx_link_hash_defined:
    case obx_link_hash_defweak:
      oldsec = h->root.def_section;
      oldobx = oldsec->owner;
      break;
    case obx_link_hash_common:
      oldsec = h->root.common_info->section;
      oldobx = oldsec->owner;
      break;
    default:
      break;
  }

  bool oldweak =
      h->root.kind == obx_link_hash_defweak || h->root.kind == obx_link_hash_undefweak;
  bool newweak = bind == STB_WEAK;
  if (pold_weak != nullptr) *pold_weak = oldweak;
  // The symbol meets itself.
  if (oldobx == aobx && (newweak || oldweak) && (!newdyn || !h->defined_regular)) return true;

  bool olddyn = false;
  if (oldobx != nullptr)
    olddyn = (oldobx->flags & OBX_DYNAMIC) != 0;
  else if (oldsec != nullptr && oldsec->symbol != nullptr)
    olddyn = (oldsec->symbol->flags & SYM_DYNAMIC) != 0;

  bool newdef = !obx_is_und_section(sec) && !obx_is_com_section(sec);
  bool olddef = h->root.kind != obx_link_hash_undefined &&
                h->root.kind != obx_link_hash_undefweak && h->root.kind != obx_link_hash_common;
  const bool newfunc = is_function(bed, type);
  const bool oldfunc = is_function(bed, h->elf_type);

  // 8. A shared object's default version of a name that a regular object
  // defines with another type: the regular one stands alone.
  if (pold_alignment == nullptr && !info->output_shared && !info->export_all_dynamic &&
      !h->referenced_dynamic && newdyn && newdef && !olddyn &&
      (olddef || h->root.kind == obx_link_hash_common) && type != STT_NOTYPE &&
      h->elf_type != STT_NOTYPE && type != h->elf_type && !(newfunc && oldfunc)) {
    *skip = true;
    return true;
  }

  // 9.
  if (oldobx != nullptr && (oldobx->flags & OBX_PLUGIN) != 0) {
    *type_change_ok = true;
  } else if (oldobx != nullptr && type != h->elf_type &&
             (type == STT_TLS || h->elf_type == STT_TLS)) {
    if (h->elf_type != STT_TLS)
      report_tls_mismatch(name, aobx, sec, newdef, oldobx, oldsec, olddef);
    else
      report_tls_mismatch(name, oldobx, oldsec, olddef, aobx, sec, newdef);
    obx_set_error(obx_error_bad_value);
    return false;
  }

  // 10.
  if (newdyn && !obx_is_und_section(sec) &&
      elf_st_visibility(h->st_other) != STV_DEFAULT) {
    // A shared object cannot define what a regular object made hidden or
    // protected.
    *skip = true;
    h->referenced_dynamic = 1;
    hdir->referenced_dynamic = 1;
    if (elf_st_visibility(h->st_other) == STV_PROTECTED)
      return obx_elf_link_record_dynamic_symbol(info, h);
    return true;
  }
  if (!newdyn && elf_st_visibility(sym->st_other) != STV_DEFAULT && h->defined_dynamic) {
    const bool protected_sym = elf_st_visibility(sym->st_other) == STV_PROTECTED;
    if (hdir->root.kind == obx_link_hash_indirect) {
      if (h->referenced_regular) {
        elf_link_hash_symbol* hi = h;
        h = hdir;
        h->root.kind = hi->root.kind;
        hi->root.kind = obx_link_hash_indirect;
        copy_indirect(bed, info, h, hi);
        hi->root.link = &h->root;
        drop_shared_definition(bed, info, hi, protected_sym);
      } else {
        h = hdir;
      }
    }
    if (on_undefined_list(info, &h->root)) {
      h->root.kind = obx_link_hash_undefined;
      h->root.undef_owner = aobx;
    } else {
      h->root.kind = obx_link_hash_new;
      h->root.undef_owner = nullptr;
    }
    drop_shared_definition(bed, info, h, protected_sym);
    return true;
  }

  // 11.
  if (bind == STB_GNU_UNIQUE) h->unique_global = 1;

  // 12. A regular definition is strong against a shared object.
  if (newdef && !newdyn && olddyn) newweak = false;
  if (olddef && newdyn) oldweak = false;

  // 13.
  if (newfunc && oldfunc) *type_change_ok = true;
  if (oldweak || newweak || (newdef && h->root.kind == obx_link_hash_undefined))
    *type_change_ok = true;
  if (*type_change_ok || h->root.kind == obx_link_hash_undefined) *size_change_ok = true;

  // 14. Uninitialised variables of shared objects count as commons.
  bool newdyncommon = newdyn && newdef && !newweak && (sec->flags & SEC_ALLOC) != 0 &&
                      (sec->flags & SEC_LOAD) == 0 && sym->st_size > 0 && !newfunc;
  bool olddyncommon = olddyn && olddef && h->root.kind == obx_link_hash_defined &&
                      h->defined_dynamic && (oldsec->flags & SEC_ALLOC) != 0 &&
                      (oldsec->flags & SEC_LOAD) == 0 && h->size > 0 && !oldfunc;

  // 15.
  if (bed->merge_symbol != nullptr) {
    if (!bed->merge_symbol(info, sym_hash, h, sym, psec, pvalue, pold_alignment, skip, override,
                           type_change_ok, size_change_ok, &newdyn, &newdef, &newdyncommon,
                           &newweak, aobx, &sec, &olddyn, &olddef, &olddyncommon, &oldweak,
                           oldobx, &oldsec))
      return false;
    sec = *psec;
  }

  // 16. Two shared objects with the same uninitialised variable.
  if (olddyncommon && newdyncommon && sym->st_size != h->size) {
    if (!info->callbacks->multiple_common(info, &h->root, aobx, obx_link_hash_common,
                                          sym->st_size))
      return false;
    if (sym->st_size > h->size) h->size = sym->st_size;
    *size_change_ok = true;
  }

  // 17. A shared object's definition never displaces an existing one.
  if (newdyn && newdef &&
      (olddef || (h->root.kind == obx_link_hash_common && (newweak || newfunc)))) {
    *override = true;
    newdef = false;
    newdyncommon = false;
    *psec = sec = obx_und_section_ptr;
    *size_change_ok = true;
    if (h->root.kind == obx_link_hash_common) *type_change_ok = true;
  }

  // 18. A shared object's uninitialised variable merges with a common.
  if (newdyncommon && h->root.kind == obx_link_hash_common) {
    *override = true;
    newdef = false;
    newdyncommon = false;
    *pvalue = sym->st_size;
    *psec = sec = bed->common_section != nullptr ? bed->common_section(oldsec)
                                                 : _obx_elf_common_section(oldsec);
    *size_change_ok = true;
  }

  // 19. A weak definition does not replace an existing one, except that a
  // real object's replaces a plug-in's.
  if (newdef && olddef && newweak) {
    const bool plugin_old = oldobx != nullptr && (oldobx->flags & OBX_PLUGIN) != 0;
    if (!(plugin_old && (aobx->flags & OBX_PLUGIN) == 0)) *skip = true;
  }
  elf_merge_st_other(aobx, h, sym, newdef, newdyn);
  if (h->dynamic_index != -1 && (elf_st_visibility(h->st_other) == STV_INTERNAL ||
                                 elf_st_visibility(h->st_other) == STV_HIDDEN))
    hide(bed, info, h);

  // 20. A regular symbol replaces a shared object's definition.
  elf_link_hash_symbol* flip = nullptr;
  if (!newdyn && (newdef || (obx_is_com_section(sec) && (oldweak || oldfunc))) && olddyn &&
      olddef && h->defined_dynamic) {
    obx* owner = h->root.def_section->owner;
    h->root.kind = obx_link_hash_undefined;
    h->root.undef_owner = owner;
    *size_change_ok = true;
    olddef = false;
    olddyncommon = false;
    if (obx_is_com_section(sec)) {
      if (oldfunc) {
        h->defined_dynamic = 0;
        h->elf_type = 0;
      }
      *type_change_ok = true;
    }
    if (hdir->root.kind == obx_link_hash_indirect)
      flip = hdir;
    else
      h->version_definition = nullptr;
  }

  // 21. A regular common against a shared object's uninitialised variable.
  if (!newdyn && obx_is_com_section(sec) && olddyncommon) {
    if (!info->callbacks->multiple_common(info, &h->root, aobx, obx_link_hash_common,
                                          sym->st_size))
      return false;
    if (h->size > *pvalue) *pvalue = h->size;
    if (pold_alignment != nullptr) *pold_alignment = h->root.def_section->alignment_power;
    olddef = false;
    olddyncommon = false;
    obx* owner = h->root.def_section->owner;
    h->root.kind = obx_link_hash_undefined;
    h->root.undef_owner = owner;
    *size_change_ok = true;
    *type_change_ok = true;
    if (hdir->root.kind == obx_link_hash_indirect)
      flip = hdir;
    else
      h->version_definition = nullptr;
  }

  // 22. The flip.
  if (flip != nullptr) {
    flip->root.kind = h->root.kind;
    flip->root.undef_owner = h->root.undef_owner;
    h->root.kind = obx_link_hash_indirect;
    h->root.link = &flip->root;
    copy_indirect(bed, info, flip, h);
    if (h->defined_dynamic) {
      h->defined_dynamic = 0;
      flip->referenced_dynamic = 1;
    }
  }

  // 23.
  return true;
}

void elf_merge_st_other(obx* aobx, elf_link_hash_symbol* h, elf_internal_symbol* sym,
                        bool definition, bool dynamic) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  if (bed != nullptr && bed->merge_symbol_attribute != nullptr)
    bed->merge_symbol_attribute(h, sym, definition, dynamic);

  const bool no_export =
      aobx->no_export ||
      (aobx->containing_archive != nullptr && aobx->containing_archive->no_export);
  if (definition && !dynamic && no_export && elf_st_visibility(sym->st_other) != STV_INTERNAL)
    sym->st_other = static_cast<uint8_t>((sym->st_other & ~3) | STV_HIDDEN);

  // A shared object's visibility is never merged.
  const uint8_t symvis = elf_st_visibility(sym->st_other);
  if (dynamic || symvis == STV_DEFAULT) return;
  const uint8_t hvis = elf_st_visibility(h->st_other);
  const uint8_t merged = hvis == STV_DEFAULT ? symvis : (hvis < symvis ? hvis : symvis);
  h->st_other = static_cast<uint8_t>((h->st_other & ~3) | merged);
}
