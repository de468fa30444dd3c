// Section garbage collection: the roots, marking through relocations and
// call-frame entries, the sweep, the virtual-table pruning and the GOT
// offsets of reference-counting back ends.
//
// Nothing here trusts an input's symbol links: an index the input has no
// link symbol for is reported and fails the collection, and the walks over
// an input's link symbols pass over empty entries.
#include "obx/link/elf-gc.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/link/eh-frame.h"
#include "obx/link/elf-dynamic.h"
#include "obx/link/elf-relocs.h"
#include "obx/link/elf-versions.h"
#include "obx/section.h"

namespace {

// Weak definitions count as well as strong ones. Callers test this before they read
// root.def_section or root.def_value.
bool defined(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak;
}

// The cast works because the generic entry, root, lies at the start of the ELF symbol, so both
// pointers hold the same address.
elf_link_hash_symbol* elf_symbol(obx_link_hash_symbol* h) {
  return reinterpret_cast<elf_link_hash_symbol*>(h);
}

// The result is a shift count: 2 means 4-byte entries, 3 means 8-byte ones. A missing file, back
// end or class record falls back to 2.
uint32_t file_align_log2(const obx* aobx) {
  const elf_backend_record* bed = aobx != nullptr ? elf_backend_of(aobx) : nullptr;
  return bed != nullptr && bed->class_info != nullptr ? bed->class_info->file_align_log2 : 2;
}

// The table's entries are as wide as an address of the file that defines
// the symbol, or of the one that first referred to it.
uint32_t vtable_align_log2(const elf_link_hash_symbol* h) {
  if (defined(h)) return file_align_log2(h->root.def_section->owner);
  if (h->root.kind == obx_link_hash_undefined || h->root.kind == obx_link_hash_undefweak)
    return file_align_log2(h->root.undef_owner);
  return 2;
}

elf_section_info* section_data(const obx_section* sec) { return elf_section_info_of(sec); }

// Null stands both for a section outside any group and for one that has no ELF data.
obx_section* next_in_group(const obx_section* sec) {
  const elf_section_info* esdo = section_data(sec);
  return esdo != nullptr ? esdo->next_in_group : nullptr;
}

// The section a relocation keeps; *bad is set when the input has no link
// symbol for the relocation's global index.
obx_section* mark_rsec(obx_link_info* info, obx_section* sec, elf_gc_mark_hook_fn mark_hook,
                       elf_reloc_cursor* cursor, bool* bad) {
  elf_internal_reloc* rel = cursor->current;
  const uint64_t index = elf_cursor_symbol_index(cursor, rel);
  // Index 0 names no symbol, so nothing is kept. elf_gc_smash_unused_vtentry_relocs relies on
  // this: the entries it clears end here and no longer hold their targets.
  if (index == 0) return nullptr;
  if (elf_internal_symbol* sym = elf_cursor_local_symbol(cursor, index))
    return mark_hook(sec, info, rel, nullptr, sym);

  elf_link_hash_symbol* h = elf_cursor_link_symbol(cursor, index);
  if (h == nullptr) {
    char info_text[24];
    std::snprintf(info_text, sizeof info_text, "%016" PRIx64, rel->r_info);
    // The arguments for %B and %A are passed before the one for %s, whatever their place in the
    // text; the removal message in elf_gc_sweep follows the same order.
    _obx_error_handler(_obx_msg("error: %B contains a reloc (0x%s) for section %A that "
                                "references a non-existent global symbol"),
                       cursor->input, sec, info_text);
    obx_set_error(obx_error_bad_value);
    *bad = true;
    return nullptr;
  }
  h = elf_follow_link_symbol(h);
  // The mark goes on the symbol at the end of the link chain, since elf_gc_sweep_symbol strips the
  // reference flags from undefined symbols that lack it.
  h->gc_mark = 1;
  // A weak alias and the definition it is tied to are kept together, otherwise the sweep could
  // hide one while the other is still referenced.
  if (h->weak_definition != nullptr) h->weak_definition->gc_mark = 1;
  return mark_hook(sec, info, rel, h, nullptr);
}

// A section already marked is no root, which is what lets the repeated walk in obx_elf_gc_sections
// come to an end. Notes are roots without SEC_KEEP, but a note inside a group has to be reached
// through its group.
bool is_root(const obx_section* sec) {
  if (sec->gc_mark || (sec->flags & SEC_EXCLUDE) != 0) return false;
  if ((sec->flags & SEC_KEEP) != 0) return true;
  const elf_section_info* esdo = section_data(sec);
  return esdo != nullptr && esdo->header.sh_type == SHT_NOTE && esdo->next_in_group == nullptr;
}

struct dynamic_ref_walk {
  const elf_backend_record* bed;
  obx_link_info* info;
};

bool mark_dynamic_ref_step(obx_link_hash_symbol* h, void* data) {
  auto* walk = static_cast<dynamic_ref_walk*>(data);
  return walk->bed->gc_mark_dynamic_ref(elf_symbol(h), walk->info);
}

// The propagation of one table; visiting holds the tables whose parents
// are being handled, so that a circle of parents ends.
void propagate_vtable(elf_link_hash_symbol* h,
                      std::unordered_set<const elf_link_hash_symbol*>* visiting) {
  elf_vtable_info* vt = h->vtable;
  // A null parent means that no inheritance was recorded, and the no-parent marker means a table
  // at the top of its hierarchy. Neither has anything to inherit, and the marker must not be
  // followed as a symbol.
  if (vt == nullptr || vt->parent == nullptr || vt->parent == elf_vtable_no_parent()) return;
  // The word before the first flag records that this table has been merged.
  // obx_elf_gc_record_vtentry reserves it by pointing used one word into its block.
  if (vt->used != nullptr && vt->used[-1] != 0) return;
  if (!visiting->insert(h).second) return;

  elf_link_hash_symbol* parent = vt->parent;
  // The parent is completed first, so flags from remote ancestors arrive through it and one merge
  // per level is enough.
  propagate_vtable(parent, visiting);
  // A parent that no entry relocation named has no flags to give.
  const elf_vtable_info* pvt = parent->vtable;
  // A table with no flags of its own borrows the parent's array and size rather than copying them,
  // so from here on both symbols point to the same flags.
  if (vt->used == nullptr) {
    if (pvt != nullptr) {
      vt->used = pvt->used;
      vt->size = pvt->size;
    }
  } else {
    vt->used[-1] = 1;
    if (pvt != nullptr && pvt->used != nullptr) {
      const uint32_t log = vtable_align_log2(h);
      // Never past the end of this table's own flags.
      obx_size_type n = pvt->size >> log;
      // With 8-byte entries, a 32-byte parent has 4 flags and a 16-byte child has 2, so n drops
      // from 4 to 2 and the writes stay inside the child's array.
      if (n > (vt->size >> log)) n = vt->size >> log;
      for (obx_size_type k = 0; k < n; ++k)
        if (pvt->used[k] != 0) vt->used[k] = 1;
    }
  }
  visiting->erase(h);
}

}  // namespace

obx_section* _obx_elf_gc_mark_rsec(obx_link_info* info, obx_section* sec,
                                   elf_gc_mark_hook_fn mark_hook, elf_reloc_cursor* cursor) {
  // The flag is dropped here, so a null result may mean either no section to keep or a bad symbol
  // index. _obx_elf_gc_mark_reloc tells the two apart.
  bool bad = false;
  return mark_rsec(info, sec, mark_hook, cursor, &bad);
}

bool _obx_elf_gc_mark_reloc(obx_link_info* info, obx_section* sec, elf_gc_mark_hook_fn mark_hook,
                            elf_reloc_cursor* cursor) {
  bool bad = false;
  obx_section* rsec = mark_rsec(info, sec, mark_hook, cursor, &bad);
  if (bad) return false;
  if (rsec == nullptr || rsec->gc_mark) return true;
  obx* owner = rsec->owner;
  // Sections of shared libraries and of non-ELF inputs are marked but not entered: their
  // relocations are not followed.
  if (!is_elf_descriptor(owner) || (owner->flags & OBX_DYNAMIC) != 0) {
    rsec->gc_mark = 1;
    return true;
  }
  return _obx_elf_gc_mark(info, rsec, mark_hook);
}

bool _obx_elf_gc_mark(obx_link_info* info, obx_section* sec, elf_gc_mark_hook_fn mark_hook) {
  // The mark is set before anything is followed. Sections that refer to each other, and the ring
  // of group members, would otherwise recurse without end.
  sec->gc_mark = 1;
  // A group is kept whole.
  obx_section* next = next_in_group(sec);
  if (next != nullptr && !next->gc_mark && !_obx_elf_gc_mark(info, next, mark_hook)) return false;

  bool ok = true;
  obx* input = sec->owner;
  if (!is_elf_descriptor(input)) return true;
  obx_section* eh_frame = elf_file_data_of(input)->eh_frame_section;
  // The relocations of .eh_frame are not followed as a whole, because its entries refer to the
  // code they describe and would keep that code alive. The block below follows just the entries
  // that belong to this section.
  if ((sec->flags & SEC_RELOC) != 0 && sec->reloc_count != 0 && sec != eh_frame) {
    elf_reloc_cursor cursor;
    if (!init_reloc_cookie_for_section(&cursor, info, sec)) {
      ok = false;
    } else {
      for (; cursor.current < cursor.end; ++cursor.current) {
        if (!_obx_elf_gc_mark_reloc(info, sec, mark_hook, &cursor)) {
          ok = false;
          break;
        }
      }
      fini_reloc_cookie_for_section(&cursor, sec);
    }
  }

  const elf_section_info* esdo = section_data(sec);
  // fde_list holds the call-frame entries that describe this section. Marking through them keeps
  // what they refer to, using a cursor over the relocations of .eh_frame instead of the section's
  // own.
  if (ok && eh_frame != nullptr && esdo != nullptr && esdo->fde_list != nullptr) {
    elf_reloc_cursor cursor;
    if (!init_reloc_cookie_for_section(&cursor, info, eh_frame)) {
      ok = false;
    } else {
      if (!_obx_elf_gc_mark_fdes(info, sec, eh_frame, mark_hook, &cursor)) ok = false;
      fini_reloc_cookie_for_section(&cursor, eh_frame);
    }
  }
  return ok;
}

obx_section* _obx_elf_gc_mark_hook(obx_section* sec, obx_link_info* info, elf_internal_reloc*,
                                   elf_link_hash_symbol* h, elf_internal_symbol* sym) {
  if (sym != nullptr) {
    // Reserved indexes, such as those for absolute and common symbols, are not section header
    // numbers and so lead to no section.
    if (sym->st_shndx >= SHN_LORESERVE) return nullptr;
    return obx_section_from_elf_index(sec->owner, sym->st_shndx);
  }
  if (h == nullptr) return nullptr;
  switch (h->root.kind) {
    case obx_link_hash_defined:
    case obx_link_hash_defweak:
      return h->root.def_section;
    case obx_link_hash_common:
      return h->root.common_info != nullptr ? h->root.common_info->section : nullptr;
    case obx_link_hash_undefined:
    case obx_link_hash_undefweak: {
      const char* name = h->root.root.string;
      const char* sec_name = nullptr;
      if (name == nullptr) return nullptr;
      if (std::strncmp(name, "__start_", 8) == 0)
        sec_name = name + 8;
      else if (std::strncmp(name, "__stop_", 7) == 0)
        sec_name = name + 7;
      // A bare __start_ or __stop_ leaves an empty section name and keeps nothing.
      if (sec_name == nullptr || *sec_name == '\0') return nullptr;
      // Several inputs may hold a section of this name, and one return value can't name them all.
      // They are flagged SEC_KEEP instead, and the root walk in obx_elf_gc_sections picks them up
      // on this pass or the next. For example, __start_foo flags foo in the inputs that have it.
      for (obx* input = info->input_obxs; input != nullptr; input = input->link_next) {
        obx_section* s = obx_get_section_by_name(input, sec_name);
        if (s != nullptr) s->flags |= SEC_KEEP;
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

bool _obx_elf_gc_mark_extra_sections(obx_link_info* info, elf_gc_mark_hook_fn) {
  for (obx* input = info->input_obxs; input != nullptr; input = input->link_next) {
    if (!is_elf_descriptor(input)) continue;
    bool some_kept = false;
    for (obx_section* s = input->sections; s != nullptr; s = s->next) {
      // Linker-created sections are marked here but don't set some_kept, so they alone don't keep
      // an input's debugging data.
      if ((s->flags & SEC_LINKER_CREATED) != 0)
        s->gc_mark = 1;
      else if (s->gc_mark)
        some_kept = true;
    }
    if (!some_kept) continue;
    for (obx_section* s = input->sections; s != nullptr; s = s->next) {
      obx_section* next = next_in_group(s);
      // A member of a larger group is left to the fate of its group. A section whose next_in_group
      // is itself is alone in its group and is treated like an ungrouped one.
      if (s->gc_mark || (next != nullptr && next != s)) continue;
      // Debugging sections, and those that are neither allocated, loaded nor relocated, are marked
      // directly without following their relocations, so debugging data does not keep the code it
      // describes.
      if ((s->flags & SEC_DEBUGGING) != 0 || (s->flags & (SEC_ALLOC | SEC_LOAD | SEC_RELOC)) == 0)
        s->gc_mark = 1;
    }
  }
  return true;
}

void _obx_elf_gc_keep(obx_link_info* info) {
  for (const obx_sym_chain* name = info->gc_keep_list; name != nullptr; name = name->next) {
    // The lookup is asked not to create an entry, so a name on the list that no input mentions is
    // passed over. Absolute symbols have no input section to keep.
    obx_link_hash_symbol* h = obx_link_hash_lookup(info->hash, name->name, false, false, false);
    if (h != nullptr && (h->kind == obx_link_hash_defined || h->kind == obx_link_hash_defweak) &&
        !obx_is_abs_section(h->def_section))
      h->def_section->flags |= SEC_KEEP;
  }
}

bool obx_elf_gc_mark_dynamic_ref_symbol(elf_link_hash_symbol* h, void* data) {
  auto* info = static_cast<obx_link_info*>(data);
  // True is returned for passed-over symbols too, because a false return would end the table walk
  // early.
  if (!defined(h) || obx_is_abs_section(h->root.def_section)) return true;
  const char* name = h->root.root.string;
  const uint8_t visibility = elf_st_visibility(h->st_other);
  // A definition is kept if a shared library refers to it, or if the output can export it: a
  // regular definition, neither internal nor hidden, whose name carries a version or is not hidden
  // by the version script. An executable exports this way only with export_all_dynamic.
  if (h->referenced_dynamic ||
      ((!info->output_executable || info->export_all_dynamic) && h->defined_regular &&
       visibility != STV_INTERNAL && visibility != STV_HIDDEN &&
       (std::strchr(name, '@') != nullptr || !obx_hide_sym_by_version(info->version_info, name))))
    h->root.def_section->flags |= SEC_KEEP;
  return true;
}

bool obx_elf_gc_sections(obx* output, obx_link_info* info) {
  const elf_backend_record* bed = elf_backend_of(output);
  elf_link_hash_table* htab = elf_hash_table(info);
  if (bed == nullptr || !bed->feature_bits.can_gc_sections || htab == nullptr) {
    _obx_error_handler(_obx_msg("Warning: gc-sections option ignored"));
    // Leaving the option unhonoured is not an error: the link goes on with its sections untouched.
    return true;
  }
  const elf_gc_mark_hook_fn mark_hook =
      bed->gc_mark_hook != nullptr ? bed->gc_mark_hook : _obx_elf_gc_mark_hook;

  // This has to precede the root walk, which recognises the kept symbols' sections by SEC_KEEP.
  if (bed->gc_keep != nullptr) bed->gc_keep(info);

  // The call-frame entries, so that code reaches its FDEs.
  _obx_elf_begin_eh_frame_parsing(info);
  for (obx* input = info->input_obxs; input != nullptr; input = input->link_next) {
    if (!is_elf_descriptor(input)) continue;
    for (obx_section* sec = obx_get_section_by_name(input, ".eh_frame"); sec != nullptr;
         sec = obx_get_next_section_by_name(sec)) {
      elf_reloc_cursor cursor;
      if (!init_reloc_cookie_for_section(&cursor, info, sec)) break;
      _obx_elf_parse_eh_frame(input, info, sec, &cursor);
      // _obx_elf_gc_mark reads eh_frame_section to follow call-frame entries, so it must be set
      // before marking starts. If several sections qualify, the last one stays.
      if (section_data(sec)->sec_info != nullptr && (sec->flags & SEC_LINKER_CREATED) == 0)
        elf_file_data_of(input)->eh_frame_section = sec;
      fini_reloc_cookie_for_section(&cursor, sec);
    }
  }
  _obx_elf_end_eh_frame_parsing(info);

  bool ok = true;
  // The order matters. Flags must have reached the derived tables before unused entries are
  // dropped, and the drop must come before marking, or the cleared relocations would already have
  // kept their targets.
  obx_link_hash_traverse(&htab->root, elf_gc_propagate_vtable_entries_used, &ok);
  obx_link_hash_traverse(&htab->root, elf_gc_smash_unused_vtentry_relocs, &ok);
  if (!ok) return false;

  if (htab->dynamic_sections_created && bed->gc_mark_dynamic_ref != nullptr) {
    dynamic_ref_walk walk{bed, info};
    obx_link_hash_traverse(&htab->root, mark_dynamic_ref_step, &walk);
  }

  // A reference to __start_ or __stop_ keeps sections of inputs the walk
  // may have passed already: walk again until no new root turns up.
  for (bool again = true; again;) {
    again = false;
    for (obx* input = info->input_obxs; input != nullptr; input = input->link_next) {
      if (!is_elf_descriptor(input)) continue;
      for (obx_section* sec = input->sections; sec != nullptr; sec = sec->next) {
        if (!is_root(sec)) continue;
        // Marking sets gc_mark even on a section without relocations, so is_root rejects it next
        // time. Each further pass therefore needs a newly flagged section, and the loop ends.
        if (!_obx_elf_gc_mark(info, sec, mark_hook)) return false;
        again = true;
      }
    }
  }

  // This runs after the marking has settled, as it decides by whether an input has any kept
  // section.
  if (bed->gc_mark_extra_sections != nullptr) bed->gc_mark_extra_sections(info, mark_hook);
  return elf_gc_sweep(output, info);
}

bool elf_gc_sweep(obx* output, obx_link_info* info) {
  const elf_backend_record* bed = elf_backend_of(output);
  for (obx* input = info->input_obxs; input != nullptr; input = input->link_next) {
    if (!is_elf_descriptor(input)) continue;
    for (obx_section* sec = input->sections; sec != nullptr; sec = sec->next) {
      // A group section stands or falls with its members.
      if ((sec->flags & SEC_GROUP) != 0) {
        if (obx_section* first = next_in_group(sec)) sec->gc_mark = first->gc_mark;
      }
      // Sections excluded earlier are skipped, so they are neither reported as removed nor passed
      // to the sweep hook again.
      if (sec->gc_mark || (sec->flags & SEC_EXCLUDE) != 0) continue;
      sec->flags |= SEC_EXCLUDE;
      if (info->print_removed_sections && sec->size != 0)
        _obx_error_handler(_obx_msg("Removing unused section '%s' in file '%B'"), input, sec->name);

      // The hook lets the back end take back what it counted for the dropped relocations. Sections
      // assigned to the absolute output section are left out.
      if (bed->gc_sweep_hook != nullptr && (sec->flags & SEC_RELOC) != 0 && sec->reloc_count != 0 &&
          (sec->output_section == nullptr || !obx_is_abs_section(sec->output_section))) {
        elf_internal_reloc* relocs =
            _obx_elf_link_read_relocs(input, sec, nullptr, nullptr, info->keep_input_data);
        if (relocs == nullptr) return false;
        const bool hooked = bed->gc_sweep_hook(input, info, sec, relocs);
        // The relocations may be the copy cached in the section data, which must not be freed
        // here.
        if (relocs != section_data(sec)->relocs) std::free(relocs);
        if (!hooked) return false;
      }
    }
  }

  elf_gc_sweep_symbol_info sweep{info, bed->hide_symbol};
  obx_link_hash_traverse(info->hash, elf_gc_sweep_symbol, &sweep);

  uint64_t section_sym_count = 0;
  // Renumbering comes last so that it sees the symbols the walk above has hidden.
  _obx_elf_link_renumber_dynsyms(output, info, &section_sym_count);
  return true;
}

bool elf_gc_sweep_symbol(obx_link_hash_symbol* hh, void* data) {
  elf_link_hash_symbol* h = elf_symbol(hh);
  auto* sweep = static_cast<elf_gc_sweep_symbol_info*>(data);
  if (h->gc_mark) return true;
  const bool undefined = hh->kind == obx_link_hash_undefined || hh->kind == obx_link_hash_undefweak;
  // Undefined symbols no marked relocation named are stripped, and so are definitions that come
  // from no regular file or whose section was dropped. A regular definition in a kept section
  // stays even when nothing refers to it. Other kinds, such as common symbols, are left alone.
  if (undefined || (defined(h) && !(h->defined_regular && hh->def_section->gc_mark))) {
    if (sweep->hide_symbol != nullptr) sweep->hide_symbol(sweep->info, h, true);
    h->defined_regular = 0;
    h->referenced_regular = 0;
    h->referenced_regular_nonweak = 0;
  }
  return true;
}

bool elf_gc_propagate_vtable_entries_used(obx_link_hash_symbol* h, void*) {
  // The set is fresh for each symbol because it guards a single chain of parents. Work finished in
  // earlier calls is remembered by used[-1].
  std::unordered_set<const elf_link_hash_symbol*> visiting;
  propagate_vtable(elf_symbol(h), &visiting);
  return true;
}

bool elf_gc_smash_unused_vtentry_relocs(obx_link_hash_symbol* hh, void* okp) {
  elf_link_hash_symbol* h = elf_symbol(hh);
  const elf_vtable_info* vt = h->vtable;
  // Without a recorded inheritance the table's relations are unknown, so its relocations are left
  // as they are. A top-level table carries the no-parent marker and goes on.
  if (vt == nullptr || vt->parent == nullptr) return true;
  if (!defined(h)) {
    OBX_FAIL();
    return true;
  }
  obx_section* sec = hh->def_section;
  // A table whose section has no relocations has none to drop.
  if (sec->reloc_count == 0 || !is_elf_descriptor(sec->owner)) return true;
  const obx_vma start = hh->def_value;
  const obx_vma end = start + vt->size;
  // The entries are edited in place, so the last argument asks for them to be kept in memory,
  // where the marking can find the changes.
  elf_internal_reloc* relocs = _obx_elf_link_read_relocs(sec->owner, sec, nullptr, nullptr, true);
  if (relocs == nullptr) {
    *static_cast<bool*>(okp) = false;
    return false;
  }
  const elf_backend_record* bed = elf_backend_of(sec->owner);
  const uint32_t log = bed->class_info->file_align_log2;
  // One external relocation may expand to several internal ones: 10 external at 3 each give 30
  // entries to visit.
  elf_internal_reloc* relend =
      relocs + uint64_t{sec->reloc_count} * bed->class_info->relocs_per_external_reloc;
  for (elf_internal_reloc* rel = relocs; rel < relend; ++rel) {
    if (rel->r_offset < start || rel->r_offset >= end) continue;
    if (vt->used != nullptr && rel->r_offset - start < vt->size &&
        vt->used[(rel->r_offset - start) >> log] != 0)
      continue;
    // Clearing r_info gives symbol index 0, which mark_rsec ignores. In a table of 8-byte entries
    // at 0x1000, a relocation at 0x1018 belongs to flag 3 and is cleared if that flag is 0.
    rel->r_offset = 0;
    rel->r_info = 0;
    rel->r_addend = 0;
  }
  return true;
}

bool obx_elf_gc_record_vtinherit(obx* input, obx_section* sec, elf_link_hash_symbol* parent,
                                 obx_vma offset) {
  const elf_file_data* tdata = is_elf_descriptor(input) ? elf_file_data_of(input) : nullptr;
  const elf_backend_record* bed = elf_backend_of(input);
  elf_link_hash_symbol* child = nullptr;
  if (tdata != nullptr && tdata->symbol_hashes != nullptr && bed->class_info != nullptr &&
      bed->class_info->symbol_size != 0) {
    // symbol_hashes normally covers just the globals, which follow the sh_info local symbols: 240
    // bytes of 24-byte symbols with sh_info 4 give 10 - 4 = 6 entries. With bad_symtab it covers
    // the whole table.
    uint64_t count = tdata->symtab_header.sh_size / bed->class_info->symbol_size;
    if (!tdata->bad_symtab)
      count = count > tdata->symtab_header.sh_info ? count - tdata->symtab_header.sh_info : 0;
    for (uint64_t i = 0; i < count && child == nullptr; ++i) {
      elf_link_hash_symbol* h = tdata->symbol_hashes[i];
      if (h != nullptr && defined(h) && h->root.def_section == sec && h->root.def_value == offset)
        child = h;
    }
  }
  if (child == nullptr) {
    _obx_error_handler("%B: %A+%lu: No symbol found for INHERIT", input, sec,
                       static_cast<unsigned long>(offset));
    obx_set_error(obx_error_invalid_operation);
    return false;
  }
  if (child->vtable == nullptr) {
    child->vtable = static_cast<elf_vtable_info*>(obx_zalloc(input, sizeof(elf_vtable_info)));
    if (child->vtable == nullptr) return false;
  }
  // A null parent is stored as the marker, because a null field means that no inheritance was
  // recorded at all.
  child->vtable->parent = parent != nullptr ? parent : elf_vtable_no_parent();
  return true;
}

// Records that the entry at byte offset addend is used, growing the flag array when the offset
// lies beyond it. The size kept in the record is a multiple of the entry width.
bool obx_elf_gc_record_vtentry(obx* input, obx_section*, elf_link_hash_symbol* h, obx_vma addend) {
  if (h->vtable == nullptr) {
    h->vtable = static_cast<elf_vtable_info*>(obx_zalloc(input, sizeof(elf_vtable_info)));
    if (h->vtable == nullptr) return false;
  }
  elf_vtable_info* vt = h->vtable;
  const uint32_t log = file_align_log2(input);
  const obx_vma align = obx_vma{1} << log;
  // A table lies in the input's address space: a 32-bit object's entry
  // offset beyond 32 bits (a negative addend, sign-extended) names none,
  // and would size the table of used entries from it.
  const uint32_t address_bits = 8u << log;
  if (address_bits < 64 && (addend >> address_bits) != 0) {
    obx_set_error(obx_error_bad_value);
    return false;
  }
  if (addend >= vt->size) {
    obx_vma size;
    // An undefined table has no known size yet, so it grows just far enough for this entry.
    // Otherwise the symbol's size is used, unless the entry lies beyond it. With 8-byte entries,
    // addend 24 in an undefined table gives size 32, which takes 4 flags and the leading word, or
    // 20 bytes.
    if (h->root.kind == obx_link_hash_undefined) {
      size = addend + align;
    } else {
      size = h->size;
      if (addend >= size) size = addend + align;
    }
    // An addend no table can reach would wrap the size below it.
    obx_size_type bytes;
    // The first test catches addend + align wrapping round, the second a wrap in the rounding
    // below, and the third an overflow in the byte count.
    if (size < addend || size > ~obx_vma{0} - (align - 1) ||
        obx_mul_overflows(((size + align - 1) >> log) + 1, sizeof(uint32_t), &bytes)) {
      obx_set_error(obx_error_bad_value);
      return false;
    }
    size = (size + align - 1) & ~(align - 1);
    auto* block = static_cast<uint32_t*>(obx_zalloc(input, bytes));
    if (block == nullptr) return false;
    // The copy starts one word early to bring the leading word along, hence the extra element. The
    // new size exceeds the old one, so the old flags fit.
    if (vt->used != nullptr)
      std::memcpy(block, vt->used - 1, ((vt->size >> log) + 1) * sizeof(uint32_t));
    vt->used = block + 1;
    vt->size = size;
  }
  vt->used[addend >> log] = 1;
  return true;
}

bool obx_elf_gc_common_finalize_got_offsets(obx* output, obx_link_info* info) {
  OBX_ASSERT(output == info->output_obx);
  elf_link_hash_table* htab = elf_hash_table(info);
  const elf_backend_record* bed = elf_backend_of(output);
  if (htab == nullptr || bed == nullptr) return false;

  // The header takes space at the front of .got unless the back end has a separate .got.plt.
  obx_vma offset = bed->feature_bits.want_got_plt ? 0 : bed->got_header_size;
  for (obx* input = info->input_obxs; input != nullptr; input = input->link_next) {
    if (!is_elf_descriptor(input)) continue;
    elf_file_data* tdata = elf_file_data_of(input);
    int64_t* counts = tdata->local_got.refcounts;
    if (counts == nullptr) continue;
    const elf_class_info* cls = elf_backend_of(input)->class_info;
    // The counts cover the input's local symbols, sh_info of them, or the whole symbol table when
    // bad_symtab is set.
    const uint64_t local_count = tdata->bad_symtab
                                     ? (cls != nullptr && cls->symbol_size != 0
                                            ? tdata->symtab_header.sh_size / cls->symbol_size
                                            : 0)
                                     : tdata->symtab_header.sh_info;
    for (uint64_t j = 0; j < local_count; ++j) {
      // With a start of 24 and 8-byte entries, counts of 2, 0 and 1 give offsets 24, all ones and
      // 32. All ones marks a symbol without an entry.
      if (counts[j] > 0) {
        tdata->local_got.offsets[j] = offset;
        offset += bed->got_elt_size(output, info, nullptr, input, j);
      } else {
        tdata->local_got.offsets[j] = ~obx_vma{0};
      }
    }
  }
  // Global entries continue where the local ones ended, so the two ranges don't overlap.
  elf_gc_got_offsets_state state{offset, output, info};
  obx_link_hash_traverse(&htab->root, elf_gc_allocate_got_offsets, &state);
  return true;
}

bool elf_gc_allocate_got_offsets(obx_link_hash_symbol* hh, void* data) {
  elf_link_hash_symbol* h = elf_symbol(hh);
  auto* state = static_cast<elf_gc_got_offsets_state*>(data);
  if (h->got.refcount > 0) {
    const elf_backend_record* bed = elf_backend_of(state->output);
    h->got.offset = state->offset;
    // The size is asked for per symbol, since one symbol may need more than one slot.
    state->offset += bed->got_elt_size(state->output, state->info, h, nullptr, 0);
  } else {
    h->got.offset = ~uint64_t{0};
  }
  return true;
}
