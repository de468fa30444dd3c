// Relocation cursors and the discarding of dead stabs and .eh_frame entries.
//
// A cursor never trusts a symbol index: an index past the symbol table, or
// one whose link-symbol entry adding left empty, names no symbol, and the
// deleted-symbol test answers false for it; the final link reports such a
// relocation when it meets it.
#include "obx/link/reloc-cursors.h"

#include <cstdlib>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-read.h"
#include "obx/link/eh-frame-hdr.h"
#include "obx/link/eh-frame.h"
#include "obx/link/elf-relocs.h"
#include "obx/link/stabs-link.h"
#include "obx/section.h"

namespace {

// Pairs one input section's relocations with the symbols they name, so that the editing passes can
// ask whether the code at an offset still has a live target. The symbol half of a cursor is set up
// once per input, and the relocation half is set up and released for each section on top of it.
// Lookups try the local symbols first and then the link symbols, following links to the final
// definition. The discard pass at the end drives all of this, handing the deleted-symbol test and
// the cursor to the stabs and call-frame editors.
const elf_class_info* class_of(const obx* input) {
  const elf_backend_record* bed = elf_backend_of(input);
  return bed != nullptr ? bed->class_info : nullptr;
}

// Entries of the input's symbol table.
uint64_t symbol_count(const obx* input) {
  // The zero-size test guards the division below. A result of 0 makes every link-symbol lookup
  // return null. With 16-byte symbols, a table of 160 bytes gives 10.
  const elf_class_info* cls = class_of(input);
  if (cls == nullptr || cls->symbol_size == 0 || input->private_data == nullptr) return 0;
  return elf_file_data_of(input)->symtab_header.sh_size / cls->symbol_size;
}

// Expects a non-null symbol whose indirect and warning links were already followed; a symbol still
// of those kinds counts as not defined.
bool defined(const elf_link_hash_symbol* h) {
  return h->root.kind == obx_link_hash_defined || h->root.kind == obx_link_hash_defweak;
}

}  // namespace

elf_link_hash_symbol* elf_follow_link_symbol(elf_link_hash_symbol* h) {
  // A null link passes straight through, so callers can feed in a failed lookup and test the
  // result once.
  while (h != nullptr &&
         (h->root.kind == obx_link_hash_indirect || h->root.kind == obx_link_hash_warning))
    h = reinterpret_cast<elf_link_hash_symbol*>(h->root.link);
  return h;
}

// A section with no output section at all counts as not discarded here, unlike in the discard pass
// below, which treats it as absent from the output. An input section that is itself the absolute
// section is not discarded either.
bool elf_section_discarded(const obx_section* section) {
  return section != nullptr && !obx_is_abs_section(section) && section->output_section != nullptr &&
         obx_is_abs_section(section->output_section) && section->info_kind != 2 &&
         section->info_kind != 4;
}

// A null result sends the caller on to the link symbols. With sh_info 5 in an ordinary table,
// index 4 is answered here and index 5 becomes symbol_links[0].
elf_internal_symbol* elf_cursor_local_symbol(const elf_reloc_cursor* cursor, uint64_t index) {
  if (index >= cursor->local_symbol_count || cursor->local_symbols == nullptr) return nullptr;
  elf_internal_symbol* sym = &cursor->local_symbols[index];
  if (!cursor->mixed_symbol_table) return sym;
  return elf_st_bind(sym->st_info) == STB_LOCAL ? sym : nullptr;
}

elf_link_hash_symbol* elf_cursor_link_symbol(const elf_reloc_cursor* cursor, uint64_t index) {
  // The lower bound keeps the unsigned subtraction below from wrapping, and the upper bound keeps
  // a corrupt index out of the array.
  if (cursor->symbol_links == nullptr || index < cursor->global_offset ||
      index >= symbol_count(cursor->input))
    return nullptr;
  return cursor->symbol_links[index - cursor->global_offset];
}

// Clears the whole cursor first, so the relocation half starts out empty. On failure it reports
// through einfo, returns false and leaves no symbols held.
bool init_reloc_cookie(elf_reloc_cursor* cursor, obx_link_info* info, obx* input) {
  *cursor = elf_reloc_cursor{};
  const elf_class_info* cls = class_of(input);
  if (!is_elf_descriptor(input) || cls == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    info->callbacks->einfo(_obx_msg("%P%X: can not read symbols: %E\n"));
    return false;
  }
  elf_file_data* tdata = elf_file_data_of(input);
  elf_internal_section_header* symtab_hdr = &tdata->symtab_header;
  cursor->input = input;
  cursor->symbol_links = tdata->symbol_hashes;
  cursor->mixed_symbol_table = tdata->bad_symtab;
  // In a mixed table both lookups must span every index, so the local count is the whole table and
  // the link symbols start at index 0.
  if (cursor->mixed_symbol_table) {
    cursor->local_symbol_count = symbol_count(input);
    cursor->global_offset = 0;
  } else {
    cursor->local_symbol_count = symtab_hdr->sh_info;
    cursor->global_offset = symtab_hdr->sh_info;
  }
  // ELF32 keeps the symbol index above an 8-bit type and ELF64 above a 32-bit one: an ELF32 info
  // of 0x50a shifts down to symbol 5.
  cursor->symbol_shift = cls->class_code == ELFCLASS32 ? 8 : 32;

  cursor->local_symbols = reinterpret_cast<elf_internal_symbol*>(symtab_hdr->contents);
  if (cursor->local_symbols == nullptr && cursor->local_symbol_count != 0) {
    elf_internal_symbol* buf = nullptr;
    obx_size_type bytes;
    bool ok = true;
    // Without keep_input_data buf stays null and the reader supplies the memory, which
    // fini_reloc_cookie later frees.
    if (info->keep_input_data) {
      // Kept for the later passes, in the input's own memory.
      ok = !obx_mul_overflows(cursor->local_symbol_count, sizeof(elf_internal_symbol), &bytes) &&
           (buf = static_cast<elf_internal_symbol*>(obx_alloc(input, bytes))) != nullptr;
      // The message below prints the current error, so a failure that recorded none is given one.
      if (!ok && obx_get_error() == obx_error_no_error) obx_set_error(obx_error_no_memory);
    }
    if (ok)
      cursor->local_symbols = obx_elf_get_elf_syms(input, symtab_hdr, cursor->local_symbol_count, 0,
                                                   buf, nullptr, nullptr);
    // Also reached when the allocation above failed, since local_symbols is then still null.
    if (cursor->local_symbols == nullptr) {
      if (buf != nullptr) obx_release(input, buf);
      info->callbacks->einfo(_obx_msg("%P%X: can not read symbols: %E\n"));
      return false;
    }
    // Recording the buffer as the input's cache is what stops fini_reloc_cookie from passing
    // obx_alloc memory to free.
    if (info->keep_input_data) symtab_hdr->contents = reinterpret_cast<uint8_t*>(buf);
  }
  return true;
}

void fini_reloc_cookie(elf_reloc_cursor* cursor, obx* input) {
  const elf_file_data* tdata = is_elf_descriptor(input) ? elf_file_data_of(input) : nullptr;
  if (cursor->local_symbols != nullptr &&
      (tdata == nullptr ||
       reinterpret_cast<uint8_t*>(cursor->local_symbols) != tdata->symtab_header.contents))
    std::free(cursor->local_symbols);
  cursor->local_symbols = nullptr;
}

bool init_reloc_cookie_rels(elf_reloc_cursor* cursor, obx_link_info* info, obx* input,
                            obx_section* section) {
  const elf_class_info* cls = class_of(input);
  // A section without relocations is a success with an empty range, for which the deleted-symbol
  // test answers false at every offset.
  if (section->reloc_count == 0 || cls == nullptr) {
    cursor->relocs = nullptr;
    cursor->end = nullptr;
  } else {
    cursor->relocs =
        _obx_elf_link_read_relocs(input, section, nullptr, nullptr, info->keep_input_data);
    if (cursor->relocs == nullptr) return false;
    // One relocation in the file may expand to several internal records: 4 relocations at 3
    // records each put the end 12 past the start.
    cursor->end = cursor->relocs + uint64_t{section->reloc_count} * cls->relocs_per_external_reloc;
  }
  cursor->current = cursor->relocs;
  return true;
}

void fini_reloc_cookie_rels(elf_reloc_cursor* cursor, obx_section* section) {
  const elf_section_info* esdo = elf_section_info_of(section);
  if (cursor->relocs != nullptr && (esdo == nullptr || cursor->relocs != esdo->relocs))
    std::free(cursor->relocs);
  // Clearing all three pointers lets the same cursor take the next section while its symbols stay
  // loaded.
  cursor->relocs = cursor->current = cursor->end = nullptr;
}

bool init_reloc_cookie_for_section(elf_reloc_cursor* cursor, obx_link_info* info,
                                   obx_section* section) {
  if (!init_reloc_cookie(cursor, info, section->owner)) return false;
  // On failure the symbols are released here, so a false return leaves the caller nothing to
  // release.
  if (!init_reloc_cookie_rels(cursor, info, section->owner, section)) {
    fini_reloc_cookie(cursor, section->owner);
    return false;
  }
  return true;
}

void fini_reloc_cookie_for_section(elf_reloc_cursor* cursor, obx_section* section) {
  fini_reloc_cookie_rels(cursor, section);
  fini_reloc_cookie(cursor, section->owner);
}

// The first relocation found at the offset decides. With relocations at 0, 8 and 16, asking for 12
// stops on 16 and answers false, and asking for 16 then finds it. Asking for 8 after that would
// miss, because an ordinary cursor does not move back. A match is not stepped over, so repeating
// an offset gives the same answer.
bool obx_elf_reloc_symbol_deleted_p(obx_vma offset, void* cookie) {
  auto* cursor = static_cast<elf_reloc_cursor*>(cookie);
  // The relocations of a mixed table are not taken to be sorted.
  if (cursor->mixed_symbol_table) cursor->current = cursor->relocs;
  for (; cursor->current < cursor->end; ++cursor->current) {
    const elf_internal_reloc* rel = cursor->current;
    if (!cursor->mixed_symbol_table && rel->r_offset > offset) return false;
    if (rel->r_offset != offset) continue;

    const uint64_t index = elf_cursor_symbol_index(cursor, rel);
    // A relocation that names no symbol counts as deleted.
    if (index == 0) return true;
    if (const elf_internal_symbol* sym = elf_cursor_local_symbol(cursor, index)) {
      const obx_section* sec = obx_section_from_elf_index(cursor->input, sym->st_shndx);
      return sec != nullptr && elf_section_discarded(sec);
    }
    elf_link_hash_symbol* h = elf_follow_link_symbol(elf_cursor_link_symbol(cursor, index));
    // The kind is checked before def_section is read, so an undefined symbol is never taken for a
    // deleted one.
    return h != nullptr && defined(h) && elf_section_discarded(h->root.def_section);
  }
  return false;
}

bool obx_elf_discard_info(obx* output, obx_link_info* info) {
  if (info->traditional_format || elf_hash_table(info) == nullptr) return false;

  bool changed = false;
  _obx_elf_begin_eh_frame_parsing(info);
  for (obx* input = info->input_obxs; input != nullptr; input = input->link_next) {
    if (!is_elf_descriptor(input)) continue;
    const elf_backend_record* bed = elf_backend_of(input);

    // A section that goes nowhere (an input the mapping never saw) is not
    // in the output either.
    auto in_output = [](const obx_section* s) {
      return s->output_section != nullptr && !obx_is_abs_section(s->output_section);
    };
    obx_section* eh = nullptr;
    // A relocatable link leaves eh null, so its call frames are neither parsed nor edited.
    if (!info->relocatable) {
      for (eh = obx_get_section_by_name(input, ".eh_frame"); eh != nullptr;
           eh = obx_get_next_section_by_name(eh))
        if (eh->size != 0 && in_output(eh)) break;
    }
    obx_section* stab = obx_get_section_by_name(input, ".stab");
    // The info_kind test matters because sec_info is handed to the stabs editor below as its own
    // record.
    if (stab != nullptr && (stab->size == 0 || !in_output(stab) || stab->info_kind != 1))
      stab = nullptr;
    // Skips reading the symbol table for an input that has nothing to edit.
    if (eh == nullptr && stab == nullptr && bed->discard_info == nullptr) continue;

    elf_reloc_cursor cursor;
    if (!init_reloc_cookie(&cursor, info, input)) return false;

    if (stab != nullptr && stab->reloc_count != 0 &&
        init_reloc_cookie_rels(&cursor, info, input, stab)) {
      if (_obx_discard_section_stabs(input, stab, elf_section_info_of(stab)->sec_info,
                                     obx_elf_reloc_symbol_deleted_p, &cursor))
        changed = true;
      // The relocation half must be released before the .eh_frame loop refills it.
      fini_reloc_cookie_rels(&cursor, stab);
    }

    for (; eh != nullptr && init_reloc_cookie_rels(&cursor, info, input, eh);
         eh = obx_get_next_section_by_name(eh)) {
      _obx_elf_parse_eh_frame(input, info, eh, &cursor);
      if (_obx_elf_discard_section_eh_frame(input, info, eh, obx_elf_reloc_symbol_deleted_p,
                                            &cursor))
        changed = true;
      fini_reloc_cookie_rels(&cursor, eh);
    }

    // The backend hook gets a cursor with its symbols loaded but no relocations; it must run
    // before the symbols are released.
    if (bed->discard_info != nullptr && bed->discard_info(input, &cursor, info)) changed = true;
    fini_reloc_cookie(&cursor, input);
  }
  _obx_elf_end_eh_frame_parsing(info);

  // Runs after the loop, once the entries of all inputs have been edited.
  if (info->build_eh_frame_hdr && !info->relocatable &&
      _obx_elf_discard_section_eh_frame_hdr(output, info))
    changed = true;
  return changed;
}
