// The first half of the ELF writer: a header for every section, the section
// numbers, the contents of group sections and the order of the symbol
// table. The second half (elf-layout.cc) places everything in the file.
//
// Numbering follows one rule that readers of these objects can rely on:
// group sections come first, every other section is followed directly by
// its relocation section, and the four tables without a section of their
// own (".shstrtab", ".symtab", ".symtab_shndx", ".strtab") come last.
//
// Section names go into the section-name builder as soon as a header is
// made, but only the names of headers that are numbered keep a reference,
// so a name that is never written takes no bytes.
//
// The symbol table holds every local symbol before every global one, as
// ELF asks; within each kind the producer's order is kept, and a section
// symbol is added for every section the producer gave none, so that
// relocations can always name a section.
#include "obx/elf/elf-write.h"

#include <libintl.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "obx/elf/elf-backend.h"
#include "obx/elf/elf-data.h"
#include "obx/elf/elf-sections.h"
#include "obx/elf/elf-strtab.h"
#include "obx/elf/elf.h"
#include "obx/link-order.h"
#include "obx/link.h"
#include "obx/obx.h"
#include "obx/section.h"
#include "obx/symbol.h"
#include "obx/target.h"

namespace {

// When the numbers through ".symtab" go beyond this, sections may stand
// at indices that a symbol's 16-bit field cannot hold, and ".symtab_shndx"
// is written.
constexpr uint32_t last_plain_symtab_number = 65278;

// info_kind of merged sections and of symbols-only link inputs.
constexpr unsigned info_kind_merge = 2;
constexpr unsigned info_kind_just_syms = 4;

// Goes by the header type, not by SEC_GROUP, so the answer is meaningful once elf_fake_sections
// has settled the type.
bool is_group_header(const obx_section* sec) {
  return elf_section_info_of(sec)->header.sh_type == SHT_GROUP;
}

// A null link means that no linker is at work: the output comes from a producer or a copy. That
// meaning of null holds throughout the writer.
bool keeps_relocations(const obx_link_info* link) { return link != nullptr && link->relocatable; }

// The size that a thread-local section without contents reaches in a link:
// the end of its last piece.
uint64_t link_order_end(const obx_section* sec) {
  // The pieces are in order of offset, so the last one gives the extent: offset 16 with size 8
  // ends at 24. Without any piece the size is 0.
  const auto* last = static_cast<const obx_link_order*>(sec->map_tail);
  return last != nullptr ? last->offset + last->size : 0;
}

// Sets the entry size that goes with a header's type; types not listed keep what the header had.
// It has to run after the type is settled and before add_flags, which puts a merge section's own
// entry size over this one.
void set_entry_size(obx* aobx, elf_internal_section_header* hdr) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  const elf_class_info* cls = elf_class_of(aobx);
  const elf_file_data* tdata = elf_file_data_of(aobx);
  switch (hdr->sh_type) {
    case SHT_HASH:
      hdr->sh_entsize = cls->hash_entry_size;
      break;
    case SHT_DYNSYM:
      hdr->sh_entsize = cls->symbol_size;
      break;
    case SHT_DYNAMIC:
      hdr->sh_entsize = cls->dynamic_entry_size;
      break;
    case SHT_RELA:
      // Without a back end record both relocation forms are taken as allowed; with one, the entry
      // size is set just for the forms it supports.
      if (bed == nullptr || bed->feature_bits.may_use_rela) hdr->sh_entsize = cls->rela_size;
      break;
    case SHT_REL:
      if (bed == nullptr || bed->feature_bits.may_use_rel) hdr->sh_entsize = cls->rel_size;
      break;
    case SHT_GNU_versym:
      hdr->sh_entsize = sizeof(elf_external_versym);
      break;
    case SHT_GNU_verdef:
      hdr->sh_entsize = 0;
      // For the two version sections sh_info counts the records. A header that has no count yet
      // takes the one in the file data; one that already has a count keeps it, and a disagreement
      // with a nonzero count in the file data raises an assertion.
      if (hdr->sh_info == 0)
        hdr->sh_info = tdata->version_definition_count;
      else if (tdata->version_definition_count != 0 &&
               hdr->sh_info != tdata->version_definition_count)
        obx_assert(elf_source_name, __LINE__);
      break;
    case SHT_GNU_verneed:
      hdr->sh_entsize = 0;
      if (hdr->sh_info == 0)
        hdr->sh_info = tdata->version_reference_count;
      else if (tdata->version_reference_count != 0 &&
               hdr->sh_info != tdata->version_reference_count)
        obx_assert(elf_source_name, __LINE__);
      break;
    case SHT_GROUP:
      hdr->sh_entsize = 4;
      break;
    case SHT_GNU_HASH:
      // The 64-bit GNU hash table mixes 8-byte filter words with 4-byte buckets and chains, so no
      // single entry size describes it.
      hdr->sh_entsize = cls->address_bits == 64 ? 0 : 4;
      break;
    default:
      break;
  }
}

void add_flags(const obx_section* sec, const elf_section_info* sdata,
               elf_internal_section_header* hdr) {
  // The bits are added to those already in the header, and none is cleared. The write bit is the
  // inverted case: it comes from the absence of SEC_READONLY.
  const uint32_t flags = sec->flags;
  if ((flags & SEC_ALLOC) != 0) hdr->sh_flags |= SHF_ALLOC;
  if ((flags & SEC_READONLY) == 0) hdr->sh_flags |= SHF_WRITE;
  if ((flags & SEC_CODE) != 0) hdr->sh_flags |= SHF_EXECINSTR;
  if ((flags & SEC_MERGE) != 0) {
    hdr->sh_flags |= SHF_MERGE;
    hdr->sh_entsize = sec->entry_size;
    if ((flags & SEC_STRINGS) != 0) hdr->sh_flags |= SHF_STRINGS;
  }
  // Members of a group carry SHF_GROUP, but the group section itself does not, although it may
  // have a group name too.
  if ((flags & SEC_GROUP) == 0 && sdata->group_name != nullptr) hdr->sh_flags |= SHF_GROUP;
  if ((flags & SEC_THREAD_LOCAL) != 0) {
    hdr->sh_flags |= SHF_TLS;
    // In a link, a thread-local section without contents may still show size 0 here while its
    // pieces have an extent. The header then takes the extent, and a nonzero one makes the type
    // SHT_NOBITS so that it uses no file space. The section's own size is not touched.
    if (sec->size == 0 && (flags & SEC_HAS_CONTENTS) == 0) {
      hdr->sh_size = link_order_end(sec);
      if (hdr->sh_size != 0) hdr->sh_type = SHT_NOBITS;
    }
  }
  // The mask compares both bits at once: SEC_EXCLUDE must be set and SEC_GROUP clear, so a group
  // section does not get the flag.
  if ((flags & (SEC_EXCLUDE | SEC_GROUP)) == SEC_EXCLUDE) hdr->sh_flags |= SHF_EXCLUDE;
}

bool make_reloc_headers(obx* aobx, obx_section* sec, elf_section_info* sdata, obx_link_info* link) {
  // A relocatable link has counted the relocations by kind, and one section may have both kinds.
  // Each kind with a nonzero count gets a header unless it already has one. With both counts 0 the
  // plain case below applies.
  if (keeps_relocations(link) && sdata->rel.count + sdata->rela.count != 0) {
    if (sdata->rel.count != 0 && sdata->rel.header == nullptr &&
        !_obx_elf_init_reloc_shdr(aobx, &sdata->rel, sec, false))
      return false;
    if (sdata->rela.count != 0 && sdata->rela.header == nullptr &&
        !_obx_elf_init_reloc_shdr(aobx, &sdata->rela, sec, true))
      return false;
    return true;
  }
  // Outside that case a section has one kind of relocation, chosen by use_rela.
  return _obx_elf_init_reloc_shdr(aobx, sec->use_rela ? &sdata->rela : &sdata->rel, sec,
                                  sec->use_rela);
}

// Takes a section out of the descriptor's list (not out of its name table).
void unlink_section(obx* aobx, obx_section* sec) {
  if (sec->prev != nullptr)
    sec->prev->next = sec->next;
  else
    aobx->sections = sec->next;
  if (sec->next != nullptr)
    sec->next->prev = sec->prev;
  else
    aobx->section_last = sec->prev;
  // The links are cleared, so a loop that unlinks sections must have fetched the next one
  // beforehand, as assign_section_numbers does.
  sec->next = sec->prev = nullptr;
  // The count goes down but the other sections keep their index, so an index may be larger than
  // the count. This is why elf_map_symbols sizes its table by the greatest index.
  --aobx->section_count;
}

// Useful once the sections are numbered. Callers take a negative result as "no such section" and
// then leave the header field as it was.
int32_t elf_index_of_named(obx* aobx, const char* name) {
  obx_section* sec = obx_get_section_by_name(aobx, name);
  return sec != nullptr ? elf_section_info_of(sec)->elf_index : -1;
}

bool ends_with(const char* s, const char* tail) {
  const size_t n = std::strlen(s);
  const size_t m = std::strlen(tail);
  // The length comparison comes first so that the pointer is not moved to before the start of a
  // short name.
  return n >= m && std::memcmp(s + n - m, tail, m) == 0;
}

// sh_link of an SHF_LINK_ORDER header; false when the section it names has
// been removed or discarded for good.
bool set_link_order_link(obx* aobx, obx_section* sec, elf_section_info* sdata,
                         obx_link_info* link) {
  obx_section* target = sdata->linked_to;
  if (target == nullptr) {
    const elf_backend_record* bed = elf_backend_of(aobx);
    obx_error_handler_type report =
        bed != nullptr && bed->error_handler != nullptr ? bed->error_handler : _obx_error_handler;
    // A missing target is no failure: the header keeps the sh_link it has and the output goes on
    // with a warning.
    report(_obx_msg("%B: warning: sh_link not set for section `%A'"), aobx, sec);
    return true;
  }

  if (link != nullptr) {
    // A discarded input section is recognised by having been sent to the absolute section. Merged
    // sections and symbols-only inputs are excepted, since for them that mapping does not mean
    // that they were thrown away.
    const bool discarded = !obx_is_abs_section(target) && target->output_section != nullptr &&
                           obx_is_abs_section(target->output_section) &&
                           target->info_kind != info_kind_merge &&
                           target->info_kind != info_kind_just_syms;
    if (discarded) {
      _obx_error_handler(
          _obx_msg("%B: sh_link of section `%A' points to discarded section `%A' of `%B'"), aobx, sec,
          target, target->owner);
      // When duplicates were dropped, the surviving copy can stand in for the discarded target. If
      // there is none, the link order cannot be expressed and the write fails.
      obx_section* kept = _obx_elf_check_kept_section(target, link);
      if (kept == nullptr) {
        obx_set_error(obx_error_bad_value);
        return false;
      }
      target = kept;
    }
    // By now a target should have a place in the output. If it has none, an assertion is raised,
    // but the link goes on with sh_link unchanged.
    if (target->output_section == nullptr) {
      obx_assert(elf_source_name, __LINE__);
      return true;
    }
    target = target->output_section;
  } else {
    // Without a link, a target that has no output section was removed from the output, which would
    // leave sh_link pointing at nothing.
    if (target->output_section == nullptr) {
      _obx_error_handler(_obx_msg("%B: sh_link of section `%A' points to removed section `%A' of `%B'"),
                         aobx, sec, target, target->owner);
      obx_set_error(obx_error_bad_value);
      return false;
    }
    target = target->output_section;
  }
  // The number is read from the output section, so the numbering of the sections must be complete
  // before this function is called.
  sdata->header.sh_link = static_cast<uint32_t>(elf_section_info_of(target)->elf_index);
  return true;
}

// The links that a header's type asks for.
void set_type_links(obx* aobx, obx_section* sec, elf_section_info* sdata) {
  elf_internal_section_header* hdr = &sdata->header;
  const elf_file_data* tdata = elf_file_data_of(aobx);
  int32_t index;
  switch (hdr->sh_type) {
    case SHT_REL:
    case SHT_RELA: {
      // These are relocation sections that exist as sections of their own, such as dynamic ones;
      // headers made for a section's relocations are linked in assign_section_numbers. They refer
      // to the dynamic symbols.
      if ((index = elf_index_of_named(aobx, ".dynsym")) >= 0)
        hdr->sh_link = static_cast<uint32_t>(index);
      // The section that the relocations apply to is found by cutting the prefix off the name:
      // ".rela.plt" without its first 5 characters gives ".plt", and ".rel.plt" without 4 gives
      // the same.
      const size_t prefix = hdr->sh_type == SHT_REL ? 4 : 5;
      if (std::strlen(sec->name) >= prefix &&
          (index = elf_index_of_named(aobx, sec->name + prefix)) >= 0)
        hdr->sh_info = static_cast<uint32_t>(index);
      break;
    }
    case SHT_STRTAB:
      if (std::strncmp(sec->name, ".stab", 5) == 0 && ends_with(sec->name, "str")) {
        // The link goes the other way here: from the string section's name the stab section is
        // found (".stabstr" gives ".stab"), and its header, not this one, receives the link.
        const std::string stab(sec->name, std::strlen(sec->name) - 3);
        obx_section* s = obx_get_section_by_name(aobx, stab.c_str());
        if (s != nullptr) {
          elf_section_info* sd = elf_section_info_of(s);
          sd->header.sh_link = static_cast<uint32_t>(sdata->elf_index);
          // A stab entry has 4 bytes of small fields and offset plus two address-sized parts: 4 +
          // 2 * 32 / 8 = 12 bytes for 32-bit files and 20 for 64-bit ones. An entry size already
          // set is kept.
          if (sd->header.sh_entsize == 0)
            sd->header.sh_entsize = 4 + 2 * elf_class_of(aobx)->address_bits / 8;
        }
      }
      break;
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
      if ((index = elf_index_of_named(aobx, ".dynstr")) >= 0)
        hdr->sh_link = static_cast<uint32_t>(index);
      break;
    case SHT_GNU_LIBLIST:
      // A library list that is loaded at run time takes its strings from the dynamic string table;
      // one that is not loaded has a string section of its own.
      if ((index = elf_index_of_named(
               aobx, (sec->flags & SEC_ALLOC) != 0 ? ".dynstr" : ".gnu.libstr")) >= 0)
        hdr->sh_link = static_cast<uint32_t>(index);
      break;
    case SHT_HASH:
    case SHT_GNU_HASH:
    case SHT_GNU_versym:
      if ((index = elf_index_of_named(aobx, ".dynsym")) >= 0)
        hdr->sh_link = static_cast<uint32_t>(index);
      break;
    case SHT_GROUP:
      // A group's signature is a symbol, so the group links to the symbol table, and sh_info gives
      // the symbol's number in it.
      hdr->sh_link = tdata->symtab_index;
      break;
    default:
      break;
  }
}

// The output section a group member went to, when the group's contents
// are made here (a copy or a link); none for a dropped member.
obx_section* member_output(obx_section* elt) {
  obx_section* member = elt->output_section;
  return member != nullptr && !obx_is_abs_section(member) ? member : nullptr;
}

// A member's relocations must go wherever the member goes: a later link
// that drops the group drops them with it. So the relocation sections of
// the members' output sections join the group, which the reader had made
// smaller by their words.
void add_member_relocs_to_groups(obx* aobx, const obx_link_info* link) {
  // A final link keeps no groups, so there is nothing to enlarge. A copy or producer (null link)
  // and a relocatable link go on.
  if (link != nullptr && !link->relocatable) return;
  for (obx_section* sec = aobx->sections; sec != nullptr; sec = sec->next) {
    // A group that already has contents is left alone: the producer settled both its words and its
    // size.
    if ((sec->flags & (SEC_GROUP | SEC_LINKER_CREATED)) != SEC_GROUP || sec->contents != nullptr)
      continue;
    elf_section_info* sdata = elf_section_info_of(sec);
    obx_section* first = sdata->next_in_group;
    // The members form a ring, so the walk ends when it is back at the first one; a null pointer,
    // as in an empty group, ends it too.
    for (obx_section* elt = first; elt != nullptr;) {
      if (obx_section* member = member_output(elt)) {
        elf_section_info* msdata = elf_section_info_of(member);
        for (elf_reloc_header_record* r : {&msdata->rel, &msdata->rela}) {
          if (r->header == nullptr) continue;
          r->header->sh_flags |= SHF_GROUP;
          // One more index word for each relocation section. A group of two members has 4 + 2 * 4
          // = 12 bytes; if both have relocations it grows to 20. obx_elf_set_group_contents counts
          // on exactly this size.
          sec->size += 4;
          // elf_fake_sections copied the old size into the header, so the header has to follow
          // before file positions are given out.
          sdata->header.sh_size = sec->size;
        }
      }
      elt = elf_section_info_of(elt)->next_in_group;
      if (elt == first) break;
    }
  }
}

}  // namespace

// The mask works for powers of two, and the alignment must not be 0. With alignment 4, offset 13
// becomes (13 + 3) & ~3 = 16, and 16 stays 16.
file_ptr align_file_position(file_ptr offset, uint64_t alignment) {
  const auto off = static_cast<uint64_t>(offset);
  return static_cast<file_ptr>((off + alignment - 1) & ~(alignment - 1));
}

file_ptr _obx_elf_assign_file_position_for_section(elf_internal_section_header* hdr,
                                                   file_ptr offset, bool align) {
  // Alignments of 0 and 1 both mean no constraint. Rounding is by division, so it does not rely on
  // a power of two.
  if (align && hdr->sh_addralign > 1) {
    const auto off = static_cast<uint64_t>(offset);
    const uint64_t a = hdr->sh_addralign;
    // Where rounding up would wrap round to a small offset near the start of the file, the offset
    // becomes the largest value instead.
    offset = off > ~uint64_t{0} - (a - 1) ? static_cast<file_ptr>(~uint64_t{0})
                                          : static_cast<file_ptr>(((off + a - 1) / a) * a);
  }
  hdr->sh_offset = offset;
  // Tables without a section of their own, such as the symbol table, have no section to tell.
  if (hdr->section != nullptr) hdr->section->file_pos = offset;
  // A section without file contents is given an offset but uses no space, so the next section may
  // start at the same place.
  if (hdr->sh_type == SHT_NOBITS) return offset;
  return static_cast<file_ptr>(static_cast<uint64_t>(offset) + hdr->sh_size);
}

// Runs the whole preparation of an output in a fixed order: headers, groups grown by relocation
// sections, numbers, symbols, group contents, then file positions. Each step uses results of the
// earlier ones, so they cannot be swapped freely.
bool _obx_elf_compute_section_file_positions(obx* aobx, obx_link_info* link) {
  // The work is done once. Later calls succeed at once, so sections or relocations changed after
  // the first success are not taken into account.
  if (aobx->output_begun) return true;

  const elf_backend_record* bed = elf_backend_of(aobx);
  elf_file_data* tdata = elf_file_data_of(aobx);
  if (tdata == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    return false;
  }

  if (bed != nullptr && bed->begin_write_processing != nullptr)
    bed->begin_write_processing(aobx, link);
  if (!prep_headers(aobx)) return false;
  if (bed != nullptr && bed->set_osabi != nullptr) bed->set_osabi(aobx, link);

  elf_fake_sections_state state{false, link};
  // The walk has no return value for the callback, so a failure is noted in the state, where later
  // callbacks see it and do nothing.
  obx_map_over_sections(aobx, elf_fake_sections, &state);
  if (state.failed) return false;
  // Needs the relocation headers made just above, and must come before positions are assigned
  // because it changes the groups' sizes.
  add_member_relocs_to_groups(aobx, link);

  if (!assign_section_numbers(aobx, link)) return false;

  const uint32_t kind = aobx->flags & (OBX_HAS_RELOCS | OBX_EXECUTABLE | OBX_DYNAMIC);
  // A link is left out here. Otherwise a symbol table is needed when there are symbols, and also
  // for an object that has relocations and is neither executable nor dynamic, even without
  // symbols, because its relocation sections link to that table.
  const bool need_symtab = link == nullptr && (aobx->symbol_count != 0 || kind == OBX_HAS_RELOCS);
  obx_stringtab* strtab = nullptr;
  if (need_symtab &&
      !swap_out_syms(aobx, &strtab, (aobx->flags & (OBX_EXECUTABLE | OBX_DYNAMIC)) == 0))
    return false;

  // From here on the string table may exist, so each failure has to pass through this helper to
  // free it.
  auto fail = [&] {
    if (strtab != nullptr) _obx_stringtab_free(strtab);
    return false;
  };

  // Group contents hold section numbers and need the signature's symbol number from target_data.i,
  // which elf_map_symbols sets, so they wait until numbering and symbols are done.
  if (link == nullptr) {
    bool failed = false;
    obx_map_over_sections(aobx, obx_elf_set_group_contents, &failed);
    if (failed) return fail();
  }

  elf_internal_section_header* shstrtab = &tdata->shstrtab_header;
  shstrtab->sh_type = SHT_STRTAB;
  shstrtab->sh_flags = 0;
  shstrtab->sh_addr = 0;
  // The size is final by now: assign_section_numbers finalized the builder after the last name
  // went in.
  shstrtab->sh_size = _obx_elf_strtab_size(tdata->shstrtab_builder);
  shstrtab->sh_entsize = 0;
  shstrtab->sh_link = 0;
  shstrtab->sh_info = 0;
  shstrtab->sh_addralign = 1;

  if (!assign_file_positions_except_relocs(aobx, link)) return fail();

  if (need_symtab) {
    // The symbol tables take the space after everything placed so far, in the order of their
    // numbers, and next_file_position moves past them for whatever is placed later.
    file_ptr off = tdata->next_file_position;
    off = _obx_elf_assign_file_position_for_section(&tdata->symtab_header, off, true);
    if (tdata->symtab_shndx_header.sh_size != 0)
      off = _obx_elf_assign_file_position_for_section(&tdata->symtab_shndx_header, off, true);
    off = _obx_elf_assign_file_position_for_section(&tdata->strtab_header, off, true);
    tdata->next_file_position = off;

    // The strings are written at once from the temporary table, which is then freed; no failure
    // exit follows that free, so it cannot happen twice.
    if (obx_seek(aobx, tdata->strtab_header.sh_offset, SEEK_SET) != 0 ||
        !_obx_stringtab_emit(aobx, strtab))
      return fail();
    _obx_stringtab_free(strtab);
  }

  // Set after the last step that can fail, so a failed attempt is not taken for a finished one.
  aobx->output_begun = 1;
  return true;
}

// Fills in the ELF header of one section from its library flags and makes the header for its
// relocations. It has no result of its own: failure goes into the state, and the remaining
// sections are then skipped.
void elf_fake_sections(obx* aobx, obx_section* sec, void* data) {
  auto* state = static_cast<elf_fake_sections_state*>(data);
  if (state->failed) return;

  const elf_backend_record* bed = elf_backend_of(aobx);
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_section_info* sdata = elf_section_info_of(sec);
  if (sdata == nullptr) {
    obx_set_error(obx_error_invalid_operation);
    state->failed = true;
    return;
  }
  elf_internal_section_header* hdr = &sdata->header;

  const uint64_t name = _obx_elf_strtab_add(tdata->shstrtab_builder, sec->name, false);
  if (name == elf_strtab_failed) {
    state->failed = true;
    return;
  }
  // At this stage sh_name is the builder's handle for the name, not a byte offset.
  // assign_section_numbers replaces it once the builder is finalized.
  hdr->sh_name = static_cast<uint32_t>(name);

  // The flags already in the header stay: ELF directives may have set
  // processor or OS bits that no section flag stands for.
  hdr->sh_addr = (sec->flags & SEC_ALLOC) != 0 || sec->user_set_vma ? sec->vma : 0;
  hdr->sh_offset = 0;
  hdr->sh_size = sec->size;
  hdr->sh_link = 0;
  // An alignment power of 3 gives 1 << 3 = 8. Shifting a 64-bit value by 64 or more is undefined
  // in C++, so such powers yield 0, which ELF reads as no constraint.
  hdr->sh_addralign = sec->alignment_power < 64 ? uint64_t{1} << sec->alignment_power : 0;
  // The way back from header to section lets the position code record the file offset in the
  // section as well.
  hdr->section = sec;
  hdr->contents = nullptr;

  const uint32_t default_type =
      (sec->flags & SEC_GROUP) != 0 ? SHT_GROUP : obx_elf_get_default_section_type(sec->flags);
  // A type that is already set wins over the default. The exception is a loaded section marked as
  // having no file contents whose flags now call for some: it becomes SHT_PROGBITS, with a
  // warning, so that the contents get space in the file.
  if (hdr->sh_type == SHT_NULL) {
    hdr->sh_type = default_type;
  } else if (hdr->sh_type == SHT_NOBITS && default_type == SHT_PROGBITS &&
             (sec->flags & SEC_ALLOC) != 0) {
    _obx_error_handler(_obx_msg("warning: section `%A' type changed to PROGBITS"), sec);
    hdr->sh_type = SHT_PROGBITS;
  }

  set_entry_size(aobx, hdr);
  add_flags(sec, sdata, hdr);

  if ((sec->flags & SEC_RELOC) != 0 && !make_reloc_headers(aobx, sec, sdata, state->link)) {
    state->failed = true;
    return;
  }

  // The back end may change the type, so the earlier one is remembered for the check that follows
  // the hook.
  const uint32_t type_before_hook = hdr->sh_type;
  if (bed != nullptr && bed->fake_sections != nullptr && !bed->fake_sections(aobx, hdr, sec))
    state->failed = true;
  // A section that takes no file space must not start to take some because
  // the back end renamed its type.
  if (type_before_hook == SHT_NOBITS && sec->size != 0) hdr->sh_type = SHT_NOBITS;
}

// Numbers the sections in passes, then builds the table of header pointers by number and fills in
// the links. Links are set in a separate walk because a header may refer to a section that comes
// later in the list.
bool assign_section_numbers(obx* aobx, obx_link_info* link) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_strtab_hash* names = tdata->shstrtab_builder;
  // Entry 0 of an ELF section table is the reserved null entry, so real sections start at 1.
  uint32_t number = 1;

  // Starts the reference counts afresh; each header that receives a number below adds a reference
  // to its name again.
  _obx_elf_strtab_clear_all_refs(names);

  if (link == nullptr || link->relocatable) {
    for (obx_section* sec = aobx->sections; sec != nullptr;) {
      // Fetched before the section may be unlinked, since unlinking clears its next pointer.
      obx_section* next = sec->next;
      if (is_group_header(sec)) {
        // Groups made by the linker for its own use are not written. Taking them out of the list
        // also hides them from the later walks.
        if ((sec->flags & SEC_LINKER_CREATED) != 0)
          unlink_section(aobx, sec);
        else
          elf_section_info_of(sec)->elf_index = static_cast<int32_t>(number++);
      }
      sec = next;
    }
  }

  for (obx_section* sec = aobx->sections; sec != nullptr; sec = sec->next) {
    elf_section_info* sdata = elf_section_info_of(sec);
    // An example: one group, .text with RELA relocations and .data get the numbers 1 for the
    // group, 2 for .text, 3 for its relocations and 4 for .data; .shstrtab is 5, .symtab 6 and
    // .strtab 7.
    if (!is_group_header(sec)) sdata->elf_index = static_cast<int32_t>(number++);
    _obx_elf_strtab_addref(names, sdata->header.sh_name);
    for (elf_reloc_header_record* r : {&sdata->rel, &sdata->rela}) {
      if (r->header != nullptr) {
        r->index = number++;
        _obx_elf_strtab_addref(names, r->header->sh_name);
      } else {
        // Index 0 marks the absence of a relocation section, and the walk that fills the header
        // table relies on it.
        r->index = 0;
      }
    }
  }

  tdata->shstrtab_index = number++;
  tdata->header.e_shstrndx = tdata->shstrtab_index;
  _obx_elf_strtab_addref(names, tdata->shstrtab_header.sh_name);

  const uint32_t kind = aobx->flags & (OBX_HAS_RELOCS | OBX_EXECUTABLE | OBX_DYNAMIC);
  // Unlike need_symtab in the caller, this also holds for a link that has symbols: the link's
  // symbol table needs numbers here even though the caller does not build it.
  const bool has_symtab = aobx->symbol_count != 0 || (link == nullptr && kind == OBX_HAS_RELOCS);
  if (has_symtab) {
    tdata->symtab_index = number++;
    _obx_elf_strtab_addref(names, tdata->symtab_header.sh_name);
    if (number > last_plain_symtab_number) {
      tdata->symtab_shndx_index = number++;
      // The name is added here and not earlier because few outputs need the table.
      const uint64_t name = _obx_elf_strtab_add(names, ".symtab_shndx", false);
      if (name == elf_strtab_failed) return false;
      tdata->symtab_shndx_header.sh_name = static_cast<uint32_t>(name);
    }
    tdata->strtab_index = number++;
    _obx_elf_strtab_addref(names, tdata->strtab_header.sh_name);
  }

  // By now the number is one past the last section, so it counts the null entry too: 8 in the
  // example with 7 sections.
  if (number >= SHN_LORESERVE) {
    _obx_error_handler(_obx_msg("%B: too many sections: %u"), aobx, number);
    return false;
  }

  // No names may be added after this. Finalizing fixes where each string lies, which gives the
  // size used here and the offsets used at the end.
  _obx_elf_strtab_finalize(names);
  tdata->shstrtab_header.sh_size = _obx_elf_strtab_size(names);
  tdata->section_count = number;
  tdata->header.e_shnum = number;

  // Zeroed so that an entry nobody fills stays null and can be recognised in the last loop.
  auto** headers = static_cast<elf_internal_section_header**>(
      obx_zalloc2(aobx, number, sizeof(elf_internal_section_header*)));
  if (headers == nullptr) return false;
  auto* zero_header = static_cast<elf_internal_section_header*>(
      obx_zalloc(aobx, sizeof(elf_internal_section_header)));
  if (zero_header == nullptr) {
    obx_release(aobx, headers);
    return false;
  }
  tdata->section_headers = headers;

  headers[0] = zero_header;
  headers[tdata->shstrtab_index] = &tdata->shstrtab_header;
  if (has_symtab) {
    headers[tdata->symtab_index] = &tdata->symtab_header;
    if (tdata->section_count > SHN_LORESERVE_FILE) {
      headers[tdata->symtab_shndx_index] = &tdata->symtab_shndx_header;
      tdata->symtab_shndx_header.sh_link = tdata->symtab_index;
    }
    headers[tdata->strtab_index] = &tdata->strtab_header;
    tdata->symtab_header.sh_link = tdata->strtab_index;
  }

  for (obx_section* sec = aobx->sections; sec != nullptr; sec = sec->next) {
    elf_section_info* sdata = elf_section_info_of(sec);
    // A group section that a link left unnumbered must not take entry 0.
    if (sdata->elf_index > 0) headers[sdata->elf_index] = &sdata->header;
    for (elf_reloc_header_record* r : {&sdata->rel, &sdata->rela}) {
      if (r->index == 0) continue;
      headers[r->index] = r->header;
      // A relocation section links to the symbol table it uses, and its info field names the
      // section it applies to.
      r->header->sh_link = tdata->symtab_index;
      r->header->sh_info = static_cast<uint32_t>(sdata->elf_index);
    }

    // A back end or producer may have asked for link order on this section; a target that cannot
    // be found ends the write.
    if ((sdata->header.sh_flags & SHF_LINK_ORDER) != 0 &&
        !set_link_order_link(aobx, sec, sdata, link))
      return false;
    set_type_links(aobx, sec, sdata);
  }

  // Turns the builder's handles into byte offsets. Each real header stands at one index, which
  // matters because a second translation would take an offset for a handle. Entries left null
  // share the zero header and need no name.
  for (uint32_t i = 1; i < number; ++i) {
    if (headers[i] == nullptr)
      headers[i] = zero_header;
    else
      headers[i]->sh_name =
          static_cast<uint32_t>(_obx_elf_strtab_offset(names, headers[i]->sh_name));
  }
  return true;
}

// Completes a group section: the signature's symbol number in sh_info, then the words of the
// contents, a flag word followed by section numbers. It reports failure through data, and later
// calls then return at once.
void obx_elf_set_group_contents(obx* aobx, obx_section* sec, void* data) {
  bool* failed = static_cast<bool*>(data);
  if (*failed || (sec->flags & (SEC_GROUP | SEC_LINKER_CREATED)) != SEC_GROUP) return;

  elf_file_data* tdata = elf_file_data_of(aobx);
  elf_section_info* sdata = elf_section_info_of(sec);
  elf_internal_section_header* hdr = &sdata->header;

  // Zero means that no signature was recorded yet. The symbol named as signature is tried first;
  // if it has no number, the group's own section symbol serves instead.
  if (hdr->sh_info == 0) {
    uint64_t symindx = 0;
    if (sdata->group_signature_symbol != nullptr)
      symindx = sdata->group_signature_symbol->target_data.i;
    if (symindx == 0) {
      const auto index = static_cast<uint32_t>(sec->index);
      if (tdata->section_symbols != nullptr && index < tdata->section_symbol_count &&
          tdata->section_symbols[index] != nullptr)
        symindx = tdata->section_symbols[index]->target_data.i;
      else
        obx_assert(elf_source_name, __LINE__);
    }
    hdr->sh_info = static_cast<uint32_t>(symindx);
  } else if (hdr->sh_info == static_cast<uint32_t>(-2)) {
    // A link wrote the global signature symbol after the group's members.
    const uint64_t symindx = _obx_elf_link_group_signature_index(sec);
    // Symbol numbers start at 1, so 0 says that the link gave the signature no entry.
    if (symindx == 0) {
      obx_set_error(obx_error_bad_value);
      *failed = true;
      return;
    }
    hdr->sh_info = static_cast<uint32_t>(symindx);
  }

  // Contents the producer supplied name its own sections; contents made
  // here belong to a copy or a link and name the output sections.
  bool producer_contents = sec->contents != nullptr;
  if (!producer_contents) {
    // The size already includes the words for the members' relocation sections, which
    // add_member_relocs_to_groups added.
    sec->contents = static_cast<uint8_t*>(obx_alloc(aobx, sec->size));
    if (sec->contents == nullptr) {
      *failed = true;
      return;
    }
    hdr->contents = sec->contents;
  }

  // Filled from the end: the first member of the list takes the last word.
  // A group too small for its members fails instead of writing before its
  // start; one too large would leave words nobody wrote.
  const obx_size_type size = sec->size;
  obx_size_type pos = size;
  auto group_size_wrong = [&] {
    obx_set_error(obx_error_bad_value);
    *failed = true;
  };
  obx_section* first = sdata->next_in_group;
  for (obx_section* elt = first; elt != nullptr;) {
    // A producer's members are the output's own sections; otherwise the number of the section they
    // were copied or linked into is wanted. Members without a place in the output are passed over.
    obx_section* member = producer_contents ? elt : member_output(elt);
    if (member != nullptr && !obx_is_abs_section(member)) {
      // Each member is followed by its relocation sections, which joined
      // the group when its contents are made here.
      const elf_section_info* msdata = elf_section_info_of(member);
      if (!producer_contents) {
        // Since filling goes backwards, the relocation words are written before the member's own
        // word and so end up after it. With 12 bytes, a member numbered 4 and its RELA section 5,
        // the 5 goes to offset 8 and the 4 to offset 4, leaving offset 0 for the flags.
        for (const elf_reloc_header_record* r : {&msdata->rela, &msdata->rel}) {
          if (r->header == nullptr) continue;
          if (pos < 8) return group_size_wrong();
          pos -= 4;
          aobx->target->header_put32(r->index, sec->contents + pos);
        }
      }
      // At least 8 bytes must be left before a word is taken: 4 for the word itself and 4 for the
      // flag word at the start.
      if (pos < 8) return group_size_wrong();
      pos -= 4;
      aobx->target->header_put32(static_cast<uint32_t>(msdata->elf_index), sec->contents + pos);
    }
    elt = elf_section_info_of(elt)->next_in_group;
    if (elt == first) break;
  }
  // Exactly the flag word must remain. A larger rest means that the group's size counts sections
  // that the list does not have.
  if (pos != 4) return group_size_wrong();
  // GRP_COMDAT tells a linker to keep one group among those with the same signature; other groups
  // have a flag word of 0.
  aobx->target->header_put32((sec->flags & SEC_LINK_ONCE) != 0 ? GRP_COMDAT : 0, sec->contents);
}

// Decides in which part of the symbol table a symbol goes. A back end's own rule replaces the
// general one entirely.
bool sym_is_global(obx* aobx, obx_symbol* sym) {
  const elf_backend_record* bed = elf_backend_of(aobx);
  if (bed != nullptr && bed->symbol_is_global != nullptr) return bed->symbol_is_global(aobx, sym);
  // Undefined and common symbols count as global even without a flag that says so, since they are
  // to be resolved against other objects.
  return (sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) != 0 ||
         (sym->section != nullptr &&
          (obx_is_und_section(sym->section) || obx_is_com_section(sym->section)));
}

// Tells whether a section symbol is to be left out of the table. Symbols of other kinds are not
// its concern and get false.
bool ignore_section_sym(obx* aobx, obx_symbol* sym) {
  if ((sym->flags & SYM_SECTION_SYM) == 0) return false;
  obx_section* sec = sym->section;
  if (sec == nullptr) return true;
  // A symbol for an ELF section that has no section of its own.
  if (elf_symbol_with_data(sym) && elf_symbol_of(sym)->internal.st_shndx != 0 &&
      obx_is_abs_section(sec))
    return true;
  // A section symbol is kept if its section is in this output, is absolute, or lies at the very
  // start of an output section, where it can stand for that section. An input section placed at
  // offset 0x20 does not qualify, because its symbol would mean a different address.
  return !(sec->owner == aobx ||
           (sec->output_section != nullptr && sec->output_section->owner == aobx &&
            sec->output_offset == 0) ||
           obx_is_abs_section(sec));
}

// Builds the output order of the symbols, numbers them and records which symbol stands for each
// section. It counts first and places second, because the first global's position depends on the
// number of locals.
bool elf_map_symbols(obx* aobx) {
  elf_file_data* tdata = elf_file_data_of(aobx);
  obx_symbol** syms = aobx->output_symbols;
  const uint32_t symcount = syms != nullptr ? aobx->symbol_count : 0;

  uint32_t max_index = 0;
  for (obx_section* sec = aobx->sections; sec != nullptr; sec = sec->next)
    if (sec->index > 0 && static_cast<uint32_t>(sec->index) > max_index)
      max_index = static_cast<uint32_t>(sec->index);
  // Section indices may have gaps after sections were removed, so the table spans the greatest
  // index and not the count of sections.
  const uint32_t slots = max_index + 1;
  auto** sect_syms = static_cast<obx_symbol**>(obx_zalloc2(aobx, slots, sizeof(obx_symbol*)));
  if (sect_syms == nullptr) return false;
  tdata->section_symbols = sect_syms;
  tdata->section_symbol_count = slots;

  auto slot_of = [&](obx_section* sec) -> obx_symbol** {
    if (sec == nullptr || sec->index < 0 || static_cast<uint32_t>(sec->index) >= slots)
      return nullptr;
    return &sect_syms[sec->index];
  };

  for (uint32_t i = 0; i < symcount; ++i) {
    obx_symbol* sym = syms[i];
    // Finds the section symbols the producer supplied. One with a nonzero value does not mark the
    // section's start, so it cannot stand for the section, though it may still be written as a
    // symbol.
    if ((sym->flags & SYM_SECTION_SYM) == 0 || sym->value != 0 || ignore_section_sym(aobx, sym) ||
        obx_is_abs_section(sym->section))
      continue;
    obx_section* sec = sym->section;
    // A symbol of an input section that begins an output section is recorded for the output
    // section.
    if (sec->owner != aobx) sec = sec->output_section;
    if (obx_symbol** slot = slot_of(sec)) *slot = sym;
  }

  uint32_t num_locals = 0;
  uint32_t num_globals = 0;
  for (uint32_t i = 0; i < symcount; ++i) {
    // These tests must match the ones in the placing loop below: the new array has exactly as many
    // slots as are counted here. A global symbol is counted without asking ignore_section_sym.
    if (sym_is_global(aobx, syms[i]))
      ++num_globals;
    else if (!ignore_section_sym(aobx, syms[i]))
      ++num_locals;
  }
  for (obx_section* sec = aobx->sections; sec != nullptr; sec = sec->next) {
    // Skips sections whose symbol came from the producer, so that a section does not get two, and
    // sections that have no symbol to add.
    if (*slot_of(sec) != nullptr || sec->symbol == nullptr) continue;
    if (sym_is_global(aobx, sec->symbol))
      ++num_globals;
    else
      ++num_locals;
  }

  // Summed in 64 bits so that two large counts cannot wrap round to a small allocation.
  const uint64_t total = uint64_t{num_locals} + num_globals;
  auto** new_syms = static_cast<obx_symbol**>(obx_alloc2(aobx, total, sizeof(obx_symbol*)));
  if (new_syms == nullptr && total != 0) return false;

  uint32_t next_local = 0;
  uint32_t next_global = 0;
  auto place = [&](obx_symbol* sym, bool global) {
    // Globals start right after the last local. With 3 locals, the first global goes to slot 3 and
    // gets the number 4.
    const uint32_t slot = global ? num_locals + next_global++ : next_local++;
    new_syms[slot] = sym;
    // One more than the slot, because entry 0 of an ELF symbol table is the reserved null symbol.
    // It also leaves 0 free to mean "no number", which obx_elf_set_group_contents tests for.
    sym->target_data.i = uint64_t{slot} + 1;
  };
  for (uint32_t i = 0; i < symcount; ++i) {
    obx_symbol* sym = syms[i];
    if (sym_is_global(aobx, sym))
      place(sym, true);
    else if (!ignore_section_sym(aobx, sym))
      place(sym, false);
  }
  // Added section symbols follow the producer's symbols within their kind. They are entered in the
  // slot table too, so a lookup by section finds them like the others.
  for (obx_section* sec = aobx->sections; sec != nullptr; sec = sec->next) {
    obx_symbol** slot = slot_of(sec);
    if (*slot != nullptr || sec->symbol == nullptr) continue;
    *slot = sec->symbol;
    place(sec->symbol, sym_is_global(aobx, sec->symbol));
  }

  // The descriptor now lists the reordered symbols, so both its array and its symbol count may
  // differ from what the producer set.
  if (!obx_set_symtab(aobx, new_syms, static_cast<uint32_t>(total))) return false;
  // The null symbol is not included in either count.
  tdata->local_symbol_count = num_locals;
  tdata->global_symbol_count = num_globals;
  return true;
}
